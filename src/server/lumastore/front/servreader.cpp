#include "server/lumastore/front/servreader.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>

#include "common/kestova/uilanguage.h"
#include "common/utils/verbose.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/dbuser.h"
#include "server/lumastore/front/dbfrontargs.h"
#include "server/lumastore/front/dbfrontserver.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

const char kAnonymous[] = "anonymous";
const char kSystem[] = "system";
// Bound on each read of the encoding exchange (seconds).
const int kNegotiationSeconds = 5;

void setReceiveTimeout(int fd, int seconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

RString folded(const RString& text) {
  RString out(text);
  out.toLower();
  return out;
}

// Equal texts, in a time that depends only on the lengths.
bool sameSecret(const RString& a, const RString& b) {
  if (a.length() != b.length()) return false;
  unsigned char diff = 0;
  const char* p = a.chars();
  const char* q = b.chars();
  for (int i = 0; i < a.length(); ++i) diff |= static_cast<unsigned char>(p[i] ^ q[i]);
  return diff == 0;
}

// The first user that the soup query finds; 0 when none.
ObjectID findUser(const RString& query) {
  ZRSoupInterface* soup = DBRequestState::current().soup();
  if (soup == nullptr) return ObjectID(0u);
  RString continuation;
  ObjIdArray ids;
  if (!soup->getObjByQuery(query, continuation, ids) || ids.count() == 0) return ObjectID(0u);
  return ids[0];
}

ServReader* servReader(RpcReader* r) { return static_cast<ServReader*>(r); }

// Code 23 from a session: its version announcement.
void onAnnouncement(RpcReader* r, RpcHdr& /*h*/, rpcstream& /*s*/) {
  ServReader* reader = servReader(r);
  reader->enterRequest_();
  reader->replyEmpty_(DBWire::MESSAGE);
}

void onIdentify(RpcReader* r, RpcHdr& /*h*/, rpcstream& s) {
  ServReader* reader = servReader(r);
  reader->enterRequest_();
  IdentifyArgs args;
  if (!readIdentifyArgs(s, args)) {
    // Malformed arguments: the failure answer of the form; the connection
    // goes on with its next request.
    std::cerr << "IDENTIFY: malformed arguments from reader " << reader->id() << std::endl;
    s.end_request();
    s.clear();
    reader->replyText_(DBWire::IDENTIFY, reader->identify(-1, RString(), RString(), RString(), RString()));
    return;
  }
  reader->replyText_(DBWire::IDENTIFY,
                     reader->identify(args.flag, args.user, args.password, args.info, args.host));
}

// The shapes of the failure replies, by the form of each code's reply.
enum class Failure {
  kNone,         // no reply: never sent, or one-way
  kCount,        // links, records, ids, id array: count 0; id: id 0
  kError,        // error alone
  kErrorCount,   // children, error+ids, error+count+ids, error+vector
  kQuery,        // flag 0, count 0, empty text
  kCommand,      // a text saying why
};

Failure failureOf(int32_t code) {
  switch (code) {
    case 0: case 1: case 2: case 4: case 5: case 7: case 9: case 25: case 30: case 40: case 71:
      return Failure::kCount;
    case 6: case 8: case 36: case 37: case 47: case 81: case 86:
      return Failure::kErrorCount;
    case 10:
      return Failure::kQuery;
    case 24:
      return Failure::kCommand;
    case 3: case 12: case 13: case 14: case 15: case 20: case 21: case 26: case 27: case 28: case 29:
    case 34: case 38: case 39: case 41: case 42: case 43: case 44: case 45: case 46: case 48: case 49:
    case 50: case 51: case 52: case 53: case 54: case 55: case 56: case 57: case 61: case 62: case 63:
    case 65: case 70: case 72: case 73: case 74: case 75: case 76: case 77: case 78: case 79: case 80:
    case 82: case 84: case 85: case 87: case 88:
      return Failure::kError;
    default:  // 11 (one-way), 22 and 23 (served), and the codes no session sends
      return Failure::kNone;
  }
}

// A request that this server does not serve yet: a session waits for its
// reply without a time limit, so it gets the failure reply of its form
// (error 23). The codes that no session sends are skipped by their length
// with one log line and get nothing.
void onNotServed(RpcReader* r, RpcHdr& h, rpcstream& s) {
  ServReader* reader = servReader(r);
  reader->enterRequest_();
  const Failure form = failureOf(h.request);
  if (h.request == 24) {
    int32_t flag = 0;
    s >> flag;
    if (!s.good() || flag != 1) return;  // one-way
  }
  std::cerr << "request " << h.request << " not served (reader " << reader->id() << ")" << std::endl;
  if (form != Failure::kNone) reader->replyFailure_(h.request, 23);
}

// COMMAND (24): flag i, text s. Flag 1 answers one text, flag 0 nothing.
void onCommand(RpcReader* r, RpcHdr& /*h*/, rpcstream& s) {
  ServReader* reader = servReader(r);
  reader->enterRequest_();
  int32_t flag = 0;
  s >> flag;
  if (!s.good()) return;  // not even the flag: nobody waits for an answer
  RString text;
  s.getString(text, s.remaining());
  if (!s.good()) {
    std::cerr << "COMMAND: malformed arguments from reader " << reader->id() << std::endl;
    if (flag == 1) reader->replyText_(DBWire::COMMAND, "syntax error in command");
    return;
  }
  const RString answer = reader->command(text);
  if (flag == 1) reader->replyText_(DBWire::COMMAND, answer);
}

}  // namespace

ServReader::ServReader(DBFrontServer* server, int fd, uint32_t id, const char* peer)
    : server_(server),
      stream_(new rpcstream),
      fd_(fd),
      id_(id),
      negotiated_(false),
      closed_(false),
      peer_(peer),
      lastRequest_(::time(nullptr)) {
  becomeAnonymous_();
  database_.reset(server_->engine()->core()->createDatabaseManager());
  database_->setLog(server_->engine()->log());
  Dispatcher::instance()->link(fd_, 0, this);
}

ServReader::~ServReader() {
  // The base unlinks the descriptor once the stream is set up; before that
  // the negotiation link is removed here.
  if (!negotiated_ && fd_ >= 0) Dispatcher::instance()->unlink(fd_);
  if (fd_ >= 0) ::close(fd_);
}

void ServReader::becomeAnonymous_() {
  user_ = kAnonymous;
  effectiveUser_ = kAnonymous;
  groupsA_ = RStringSet();
  groupsB_ = RStringSet();
}

bool ServReader::negotiate_() {
  setReceiveTimeout(fd_, kNegotiationSeconds);
  bool ok = stream_->attach(fd_);
  if (ok) {
    stream_->negotiate(true);
    ok = stream_->good();
  }
  setReceiveTimeout(fd_, 0);
  return ok;
}

int ServReader::inputReady(int fd) {
  if (negotiated_) return RpcReader::inputReady(fd);
  Dispatcher::instance()->unlink(fd_);
  if (!negotiate_()) {
    std::cerr << "reader " << id_ << " (" << peer_.chars() << "): negotiation failed" << std::endl;
    closed_ = true;
    negotiated_ = true;  // nothing linked any more
    ::close(fd_);
    fd_ = -1;
    return 0;
  }
  negotiated_ = true;
  setup_(stream_.get(), false, DBWire::kSlots);
  for (int code = 0; code < DBWire::kSlots; ++code) setFunction(code, onNotServed);
  setFunction(DBWire::MESSAGE, onAnnouncement);
  setFunction(DBWire::IDENTIFY, onIdentify);
  setFunction(DBWire::COMMAND, onCommand);
  if (verbose_flag) std::cerr << "reader " << id_ << " connected from " << peer_.chars() << std::endl;
  return 0;
}

void ServReader::connectionClosed(int /*fd*/) {
  if (verbose_flag) std::cerr << "reader " << id_ << " closed" << std::endl;
  closed_ = true;
}

void ServReader::enterRequest_() {
  lastRequest_ = ::time(nullptr);
  DBRequestState& state = DBRequestState::current();
  state.db_error_code = 0;
  state.current_reader_id = id_;
  state.identified_user = user_;
  state.effective_user = effectiveUser_;
  DBServerEngine* e = server_->engine();
  state.current_managers.objects = e->objects();
  state.current_managers.hierarchy = e->hierarchy();
  state.current_managers.hyperlinks = e->hyperlinks();
  state.current_managers.versions = e->versions();
  state.current_managers.configurations = e->configurations();
}

bool ServReader::replyEmpty_(int32_t code) {
  rpcstream& s = *stream();
  s << RpcHdr(DBWire::kServerVersion, code);
  s.flush();
  return s.good();
}

RString ServReader::command(const RString& text) {
  DBRequestState& state = DBRequestState::current();
  const bool system = user_ == RString(kSystem);
  const bool stop = text == RString("stopwrite"), cont = text == RString("contwrite");
  const bool sync = text == RString("sync"), backup = text == RString("beginBackup");
  if (!(stop || cont || sync || backup)) return "unknown command";
  if (!system) {
    std::cerr << "COMMAND: " << text.chars() << " refused for " << user_.chars() << " (reader " << id_ << ")"
              << std::endl;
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

bool ServReader::replyFailure_(int32_t code, int32_t error) {
  rpcstream& s = *stream();
  s << RpcHdr(DBWire::kServerVersion, code);
  switch (failureOf(code)) {
    case Failure::kCount:
      s << int32_t(0);
      break;
    case Failure::kError:
      s << error;
      break;
    case Failure::kErrorCount:
      s << error << int32_t(0);
      break;
    case Failure::kQuery:
      s << uint32_t(0) << int32_t(0) << "";
      break;
    case Failure::kCommand:
      s << (error == 1 ? "access denied" : "unknown command");
      break;
    case Failure::kNone:
      break;
  }
  s.flush();
  return s.good();
}

bool ServReader::replyText_(int32_t code, const RString& text) {
  rpcstream& s = *stream();
  s << RpcHdr(DBWire::kServerVersion, code) << text.chars();
  s.flush();
  return s.good();
}

RString ServReader::identify(int32_t flag, const RString& name, const RString& password,
                             const RString& info, const RString& host) {
  access_.clear();
  clientInfo_ = info;
  clientHost_ = host;
  becomeAnonymous_();
  const RString anonymousAnswer("0x00000000 anonymous");

  RString authType;
  credentialLine(password, "AuthType=", authType);
  const bool trustedForm = authType == RString("trusted") || authType == RString("setuid");

  RString userName;
  ObjectID userId(0u);
  RStringSet first, all;
  if (trustedForm) {
    RString value, uname;
    if (!credentialLine(password, "Value=", value) || !server_->trustedMatches(value) ||
        !credentialLine(password, "UName=", uname)) {
      std::cerr << "IDENTIFY: trusted identification refused (reader " << id_ << ")" << std::endl;
      return anonymousAnswer;
    }
    userName = folded(uname);
    if (userName.length() == 0 || userName == RString(kAnonymous)) return anonymousAnswer;
    credentialLines(password, "Group=", first);
    all = first;
    userId = findUser(RString("UName=") + userName);
    DBUserPtr u;
    if (userId.value() != 0 && DBUserPtr::Get(u, userId)) {
      DBUser* du = static_cast<DBUser*>(u.operator->());
      RStringSet own, nested;
      du->getGroups(own, nested);
      for (int i = 0; i < own.count(); ++i) first.insert(own[i]);
      for (int i = 0; i < nested.count(); ++i) all.insert(nested[i]);
    } else {
      userId = ObjectID(0u);
    }
  } else if (flag == 0 || flag == 1) {
    const RString key(folded(name));
    if (key.length() == 0 || password.length() == 0) return anonymousAnswer;
    userId = findUser(RString(flag == 0 ? "UName=" : "Host=") + key);
    DBUserPtr u;
    if (userId.value() == 0 || !DBUserPtr::Get(u, userId)) {
      std::cerr << "IDENTIFY: no such user (reader " << id_ << ")" << std::endl;
      return anonymousAnswer;
    }
    DBUser* du = static_cast<DBUser*>(u.operator->());
    bool accepted = false;
    if (flag == 0) {
      accepted = du->checkPassword(password);
    } else {
      const RStringSet& stored = du->passwords();
      for (int i = 0; i < stored.count(); ++i)
        if (sameSecret(stored[i], password)) accepted = true;
    }
    if (!accepted) {
      std::cerr << "IDENTIFY: wrong password for " << du->name().chars() << " (reader " << id_ << ")"
                << std::endl;
      return anonymousAnswer;
    }
    userName = du->name();
    du->getGroups(first, all);
  } else {
    return anonymousAnswer;
  }

  const bool systemSession = all.contains(RString(kSystem));
  user_ = systemSession ? RString(kSystem) : userName;
  effectiveUser_ = userName;
  groupsA_ = first;
  groupsB_ = all;
  std::cerr << "IDENTIFY: reader " << id_ << " is " << userName.chars()
            << (systemSession ? " (system)" : "") << std::endl;
  char head[16];
  std::snprintf(head, sizeof head, "0x%08x ", static_cast<unsigned>(userId.value()));
  RString answer(head);
  answer += userName;
  if (systemSession) answer += "(system)";
  return answer;
}
