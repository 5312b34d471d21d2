// COMMAND (24) and SETVERBOSE (11): the server's commands and who may run
// them.
#include <cstdio>
#include <ctime>
#include <iostream>

#include "common/kestova/uilanguage.h"
#include "common/utils/verbose.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/front/dbfrontserver.h"
#include "server/lumastore/front/dbhandlers.h"
#include "server/lumastore/front/servreader.h"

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
    std::cerr << "SETVERBOSE refused for " << reader.user().chars() << " (reader " << reader.id() << ")"
              << std::endl;
  }
  return DbOutcome::kNoReply;
}

}  // namespace

void registerCommandHandlers(DbHandlers& table) {
  table.set(DbCode::COMMAND, onCommand);
  table.set(DbCode::SETVERBOSE, onSetVerbose);
}

RString ServReader::command(const RString& text) {
  DBRequestState& state = DBRequestState::current();
  const bool stop = text == RString("stopwrite"), cont = text == RString("contwrite");
  const bool sync = text == RString("sync"), backup = text == RString("beginBackup");
  if (!(stop || cont || sync || backup)) return "unknown command";
  if (!isSystem()) {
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
