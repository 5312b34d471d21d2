// COMMAND (24) and SETVERBOSE (11): the server's commands and who may run
// them.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "common/kestova/recordtext.h"
#include "common/kestova/uilanguage.h"
#include "common/utils/environ.h"
#include "common/utils/verbose.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/front/dbfrontserver.h"
#include "server/lumastore/front/dbhandlers.h"
#include "server/lumastore/front/servcommandtext.h"
#include "server/lumastore/front/servreader.h"
#include "server/lumastore/storage/dbconst.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

// COMMAND: flag i, text s. Flag 1 answers one text, flag 0 nothing.
DbOutcome onCommand(ServReader& reader, const DbRequest& q, DbReply& reply) {
  const RString answer = reader.command(q.s(1));
  if (q.i(0) != 1) return DbOutcome::kNoReply;
  reply.text = answer;
  reply.hasText = true;
  return DbOutcome::kOk;
}

// SETVERBOSE: level i; one-way, for "system" only.
DbOutcome onSetVerbose(ServReader& reader, const DbRequest& q, DbReply& /*reply*/) {
  if (reader.isSystem()) {
    verbose_flag = q.i(0);
  } else {
    std::cerr << "SETVERBOSE refused for " << reader.user().chars() << " (reader " << reader.id()
              << ")" << std::endl;
  }
  return DbOutcome::kNoReply;
}

// Whether text starts with prefix; rest receives what follows it.
bool startsWith(const RString& text, const char* prefix, RString& rest) {
  const int32_t n = static_cast<int32_t>(std::strlen(prefix));
  if (text.length() < n || std::strncmp(text.chars(), prefix, static_cast<size_t>(n)) != 0)
    return false;
  rest = RString(text.chars() + n, text.length() - n);
  return true;
}

// "0x" and exactly 8 hexadecimal digits, the whole text.
bool parseHexId(const RString& text, uint32_t& out) {
  if (text.length() != 10 || text.chars()[0] != '0' ||
      (text.chars()[1] != 'x' && text.chars()[1] != 'X'))
    return false;
  uint32_t v = 0;
  for (int32_t i = 2; i < 10; ++i) {
    const char c = text.chars()[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

// A decimal reader id of at most 10 digits (the whole text).
bool parseReaderId(const RString& text, uint32_t& out) {
  if (text.length() == 0 || text.length() > 10) return false;
  uint64_t v = 0;
  for (int32_t i = 0; i < text.length(); ++i) {
    const char c = text.chars()[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v == 0 || v > 0xffffffffu) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

RString hexId(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(id));
  return RString(text);
}

// A token of the who list: blanks would split it, so they become "_"; an
// empty token is "-".
RString whoToken(const RString& text) {
  if (text.length() == 0) return RString("-");
  RString out;
  for (int32_t i = 0; i < text.length(); ++i) {
    const char c = text.chars()[i];
    out += (c == ' ' || c == '\t' || c == '\n' || c == '\r') ? '_' : c;
  }
  return out;
}

}  // namespace

void registerCommandHandlers(DbHandlers& table) {
  table.set(DbCode::COMMAND, onCommand);
  table.set(DbCode::SETVERBOSE, onSetVerbose);
}

void parseServCommand(const RString& text, ServCommand& out) {
  out = ServCommand();
  static const struct {
    const char* text;
    ServCommand::Kind kind;
  } kPlain[] = {{"stopwrite", ServCommand::kStopWrite}, {"contwrite", ServCommand::kContWrite},
                {"sync", ServCommand::kSync},           {"beginBackup", ServCommand::kBeginBackup},
                {"stat", ServCommand::kStat},           {"who l", ServCommand::kWho}};
  for (const auto& plain : kPlain) {
    if (text == RString(plain.text)) {
      out.kind = plain.kind;
      return;
    }
  }
  RString rest;
  if (startsWith(text, "message ALL ", rest)) {
    out.kind = ServCommand::kMessageAll;
    out.text = rest;
    return;
  }
  if (startsWith(text, "message ", rest)) {
    const char* blank = static_cast<const char*>(
        std::memchr(rest.chars(), ' ', static_cast<size_t>(rest.length())));
    out.kind = ServCommand::kSyntax;
    if (blank == nullptr ||
        !parseReaderId(RString(rest.chars(), static_cast<int32_t>(blank - rest.chars())),
                       out.number))
      return;
    out.text = RString(blank + 1, rest.length() - static_cast<int32_t>(blank + 1 - rest.chars()));
    out.kind = ServCommand::kMessage;
    return;
  }
  const bool surface = startsWith(text, "onSurface ", rest);
  if (surface || startsWith(text, "getRemoteSurface ", rest)) {
    out.kind = parseHexId(rest, out.number)
                   ? (surface ? ServCommand::kOnSurface : ServCommand::kRemoteSurface)
                   : ServCommand::kSyntax;
    return;
  }
  if (startsWith(text, "server_pool_todo_list_entry send ", rest)) {
    out.kind = ServCommand::kSyntax;
    const char* blank = static_cast<const char*>(
        std::memchr(rest.chars(), ' ', static_cast<size_t>(rest.length())));
    if (blank == nullptr) return;
    const RString address(rest.chars(), static_cast<int32_t>(blank - rest.chars()));
    const RString timeText(blank + 1,
                           rest.length() - static_cast<int32_t>(blank + 1 - rest.chars()));
    struct in_addr parsed;
    // The address goes into a soup query: only a dotted address, with no
    // byte that inet_pton did not read (a NUL inside the text included).
    if (static_cast<int32_t>(std::strlen(address.chars())) != address.length() ||
        ::inet_pton(AF_INET, address.chars(), &parsed) != 1 || !parseHexId(timeText, out.number))
      return;
    out.address = address;
    out.kind = ServCommand::kPoolEntry;
  }
}

RString ServReader::command(const RString& text) {
  DBRequestState& state = DBRequestState::current();
  ServCommand c;
  parseServCommand(text, c);
  switch (c.kind) {
    case ServCommand::kUnknown:
      return "unknown command";
    case ServCommand::kSyntax:
      return "syntax error in command";
    case ServCommand::kMessageAll:
      if (!isSystem()) {
        std::cerr << "COMMAND: message ALL refused for " << user_.chars() << " (reader " << id_
                  << ")" << std::endl;
        return "access denied";
      }
      return commandMessage_(c, true);
    case ServCommand::kMessage:
      return commandMessage_(c, false);
    case ServCommand::kOnSurface:
    case ServCommand::kRemoteSurface:
      return commandSurface_(c.number, c.kind == ServCommand::kRemoteSurface);
    case ServCommand::kPoolEntry:
      return commandPoolEntry_(c);
    case ServCommand::kStat:
      return commandStat_();
    case ServCommand::kWho:
      return commandWho_();
    default:
      break;
  }
  const bool stop = c.kind == ServCommand::kStopWrite, cont = c.kind == ServCommand::kContWrite;
  const bool sync = c.kind == ServCommand::kSync;
  if (!isSystem()) {
    std::cerr << "COMMAND: " << text.chars() << " refused for " << user_.chars() << " (reader "
              << id_ << ")" << std::endl;
    return "access denied";
  }
  std::cerr << "COMMAND: " << text.chars() << " (reader " << id_ << ")" << std::endl;
  if (stop || cont) {
    state.write_stop_flag = stop;
    return stop ? "write stopped" : "write allowed";
  }
  DBServerEngine* e = server_->engine();
  SVLog* log = e->log();
  if (log->isPending()) {
    if (log->inComplexTransaction()) log->logSVCplxTransEnd();
    if (!e->core()->sync()) fatalError("Database core: sync failed", -10);
    if (!log->logSVSync()) fatalError("SVLog:fsync", -10);
  }
  if (sync) return "synced";
  log->logSVBackup();
  char stamp[64];
  const time_t now = ::time(nullptr);
  struct tm parts;
  ::localtime_r(&now, &parts);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  std::cerr << "### backup point marked " << stamp << std::endl;
  return RString("### backup point marked ") + stamp;
}

// "message <id> <text>" (toAll false) or "message ALL <text>": pushes
// "MSG <time>\nFROM <user>[<reader id>]", then "\nTO ALL" for the message
// to all, and "\nDATA <text>".
RString ServReader::commandMessage_(const ServCommand& c, bool toAll) {
  RString now;
  Environ::timeString(now, ::time(nullptr), true);
  RString message = RString("MSG ") + now + "\nFROM " + effectiveUser_;
  char from[24];
  std::snprintf(from, sizeof from, "[%u]", static_cast<unsigned>(id_));
  message += from;
  if (toAll) {
    message += "\nTO ALL\nDATA ";
    message += c.text;
    int32_t sent = 0;
    for (const auto& entry : server_->readers())
      if (entry.second != this && entry.second->pushMessage(message)) ++sent;
    std::cerr << "COMMAND: message ALL from reader " << id_ << " to " << sent << " readers"
              << std::endl;
    return "sent";
  }
  message += "\nDATA ";
  message += c.text;
  ServReader* to = server_->reader(c.number);
  if (to == nullptr || !to->pushMessage(message)) {
    std::cerr << "COMMAND: message from reader " << id_ << ": no reader " << c.number << std::endl;
    char answer[40];
    std::snprintf(answer, sizeof answer, "no reader %u", static_cast<unsigned>(c.number));
    return answer;
  }
  return "sent";
}

// "onSurface 0x%08x" ("true" or "false") and "getRemoteSurface 0x%08x" (the
// dummy objects the object touches, one id a line; empty for none).
RString ServReader::commandSurface_(uint32_t id, bool remote) {
  DBObjectPtr object;
  const bool found = id != 0 && DBObjectPtr::Get(object, ObjectID(id));
  if (!remote) return found && object->onSurface(true) ? "true" : "false";
  ObjIdArray surface;
  if (found) object->getRemoteSurface(surface);
  RString answer;
  for (int32_t i = 0; i < surface.count(); ++i) {
    if (i > 0) answer += "\n";
    answer += hexId(surface[i].value());
  }
  return answer;
}

// "server_pool_todo_list_entry send <address> <time>": marks the server
// collection of the server at the dotted address for an update, in a
// transaction of type 1: TS_Update_Request becomes the time given (the
// encoded time, "0x%08x") and TS_Update, the mark of the last update done,
// is removed.
RString ServReader::commandPoolEntry_(const ServCommand& c) {
  const RString& address = c.address;
  const uint32_t stamp = c.number;
  ZRSoupInterface* soup = DBRequestState::current().soup();
  RString continuation;
  ObjIdArray hits;
  if (soup == nullptr || !soup->getObjByQuery(RString("UServer=") + address, continuation, hits))
    return "query failed";
  DBObjectPtr server;
  bool found = false;
  for (int32_t i = 0; i < hits.count() && i < 2 && !found; ++i) {
    DBObjectPtr candidate;
    if (!DBObjectPtr::Get(candidate, hits[i])) continue;
    if (valueOf(candidate->record()->storedText(), "TCollection=") == RString("ServColl")) {
      server = candidate;
      found = true;
    }
  }
  if (!found) {
    std::cerr << "COMMAND: no server collection for " << address.chars() << " (reader " << id_
              << ")" << std::endl;
    return RString("no server collection for ") + address;
  }
  const RString stored = server->record()->storedText();
  RString change;
  RString old;
  if (valueOf(stored, "TS_Update_Request=", old)) change += "rem TS_Update_Request\n";
  change += RString("add TS_Update_Request=") + hexId(stamp) + "\n";
  if (valueOf(stored, "TS_Update=", old)) change += "rem TS_Update\n";
  DBRequestState::current().db_error_code = 0;
  database_->beginTransaction_oid(1, server->objectId());
  if (!server->changeObject(user_, change, true)) {
    database_->abortTransaction();
    const int32_t code = DBRequestState::current().db_error_code;
    std::cerr << "COMMAND: server_pool_todo_list_entry for " << address.chars() << " failed (error "
              << code << ")" << std::endl;
    char answer[64];
    std::snprintf(answer, sizeof answer, "change failed (error %d)", static_cast<int>(code));
    return answer;
  }
  database_->commitTransaction();
  return "successful";
}

// "stat": one "CustomIndex=<attribute>:<kind>" line per custom index of the
// configuration, in its order, then "Readers=", "ComplexTransactions=",
// "SyncInterval=" and "WriteStop=" lines.
RString ServReader::commandStat_() {
  RString answer;
  for (const DbConfiguration::CustomIndex& index : DbConfiguration::instance().customIndexes()) {
    answer +=
        RString("CustomIndex=") + index.first + ":" + DBIndexField::kindName(index.second) + "\n";
  }
  int32_t readers = 0;
  for (const auto& entry : server_->readers())
    if (entry.second->open()) ++readers;
  char lines[160];
  std::snprintf(
      lines, sizeof lines, "Readers=%d\nComplexTransactions=%s\nSyncInterval=%d\nWriteStop=%s\n",
      static_cast<int>(readers), server_->engine()->log()->complexTransactions() ? "true" : "false",
      static_cast<int>(server_->syncInterval()),
      DBRequestState::current().write_stop_flag ? "true" : "false");
  answer += lines;
  // The loop's work since the start: its passes and the descriptors its
  // waits reported or checked (what a pass costs grows with these, not with
  // readers).
  std::snprintf(lines, sizeof lines, "LoopPasses=%llu\nLoopLooked=%llu\n",
                static_cast<unsigned long long>(server_->passes()),
                static_cast<unsigned long long>(server_->looked()));
  answer += lines;
  return answer;
}

// "who l": a heading, an empty line, then per open reader "*" (the asking
// one) or a blank, id, user, host, login date and time, idle "hh:mm:ss",
// client and client version. The client is the first word of the
// identification's client information, the version its last word ("-" for
// what is missing); the host is the identification's, else the peer
// address.
RString ServReader::commandWho_() {
  RString answer("  Id User Host Login Idle Client Version\n\n");
  const time_t now = ::time(nullptr);
  for (const auto& entry : server_->readers()) {
    const ServReader* r = entry.second;
    if (!r->open()) continue;
    RString login;
    Environ::timeString(login, r->loginTime(), true);
    long idle = static_cast<long>(now - r->lastRequest());
    if (idle < 0) idle = 0;
    // The asking reader's own request is not idle time.
    if (r == this) idle = 0;
    char head[48], idleText[32];
    std::snprintf(head, sizeof head, "%s%u ", r == this ? "*" : " ",
                  static_cast<unsigned>(r->id()));
    std::snprintf(idleText, sizeof idleText, "%02ld:%02ld:%02ld", idle / 3600, (idle / 60) % 60,
                  idle % 60);
    RString client, version;
    const RString& info = r->clientInfo();
    const char* first = std::strchr(info.chars(), ' ');
    const char* last = std::strrchr(info.chars(), ' ');
    if (first == nullptr) {
      client = info;
    } else {
      client = RString(info.chars(), static_cast<int32_t>(first - info.chars()));
      version = RString(last + 1, info.length() - static_cast<int32_t>(last + 1 - info.chars()));
    }
    const RString host = r->clientHost().length() > 0 ? r->clientHost() : r->peer();
    answer += RString(head) + whoToken(r->effectiveUser()) + " " + whoToken(host) + " " +
              (login.length() > 0 ? login : RString("- -")) + " " + idleText + " " +
              whoToken(client) + " " + whoToken(version) + "\n";
  }
  return answer;
}
