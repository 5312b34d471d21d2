// The executors of the database server's job entries: progress records
// (codes 86-89: start, end, set and read a status text) and configuration
// entries (codes 70-72: insert, delete and list the entries of a root
// collection).
//
// Each forwards one request to the session's database connection and sends
// exactly one reply. The frame: the trace and the event tag first; then,
// for configuration entries, 38 when the root's id could not be mapped;
// 36 (without a database request) when the request was broken off; for
// configuration entries, 37 when the root lies on another server. A refused
// request answers the database's error state (8 when it left none). Progress ids are the
// database's own numbers and are never mapped; configuration entries are
// passed on as the database gives them (no id inside is mapped).
//
// Deleting a configuration entry also removes its saved-configuration file
// from the configuration directory; a file that was never written (or
// cannot be removed) changes nothing.
#include <cstdio>
#include <vector>

#include "server/kvserver/dbstub.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsexec_move.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/writer.h"

using namespace kvsexec;

namespace {

// The names one executor traces under.
struct Names {
  const char* executor;  // "KVSReader::r_StartProgress"
  const char* tag;       // "TSPS"
  const char* dbCall;    // "DBStub::startProgress"
};

void trace(const char* format, const char* name) {
  if (verbose_flag) {
    std::fprintf(stderr, format, name);
    std::fputc('\n', stderr);
  }
}

// Runs the frame around the database request `call` (which returns 0 or
// the database's error state) and returns the code to answer. With
// `rooted`, the request's object is a root that must be mapped and own.
template <class Call>
int32_t runFrame(KVSReader& r, const KvsRequest* q, const Names& n, bool rooted, Call call) {
  trace("%s:", n.executor);
  logEvent(n.tag);
  int32_t err = 0;
  if (rooted && !q->idsKnown)
    err = 38;
  else if (r.breakFlag())
    err = 36;
  else if (rooted && !isOwnServer(q->object.server))
    err = 37;  // another server's root
  if (err == 0) {
    trace("    ...before %s(...)", n.dbCall);
    err = call(*r.dbStub());
    trace("    ...after %s(...)", n.dbCall);
  }
  trace("%s: end", n.executor);
  return err;
}

// A refused request's code: the database's state, or 8 when the failure
// left none (a failure never answers 0).
int32_t refused(const DBStub& db) { return db.error() != 0 ? db.error() : 8; }

}  // namespace

void KVSReader::r_StartProgress(KvsRequest* q) {
  ObjectID id;
  const int32_t err =
      runFrame(*this, q, {"KVSReader::r_StartProgress", "TSPS", "DBStub::startProgress"}, false,
               [&](DBStub& db) { return db.startProgress(id) ? 0 : refused(db); });
  writer()->sendHdrErrId(q->clientRequestNumber, 86, err, id.value());
}

void KVSReader::r_EndProgress(KvsRequest* q) {
  const int32_t err =
      runFrame(*this, q, {"KVSReader::r_EndProgress", "TEPS", "DBStub::endProgress"}, false,
               [&](DBStub& db) { return db.endProgress(ObjectID(q->number1)) ? 0 : refused(db); });
  writer()->sendHdrErr(q->clientRequestNumber, 87, err);
}

void KVSReader::r_UpdateProgressStatus(KvsRequest* q) {
  const int32_t err = runFrame(
      *this, q, {"KVSReader::r_UpdateProgressStatus", "TUPS", "DBStub::updateProgressStatus"},
      false, [&](DBStub& db) {
        return db.updateProgressStatus(ObjectID(q->number1), q->text1) ? 0 : refused(db);
      });
  writer()->sendHdrErr(q->clientRequestNumber, 88, err);
}

void KVSReader::r_GetProgressStatus(KvsRequest* q) {
  RString status;
  const int32_t err =
      runFrame(*this, q, {"KVSReader::r_GetProgressStatus", "TGPS", "DBStub::getProgressStatus"},
               false, [&](DBStub& db) {
                 return db.getProgressStatus(ObjectID(q->number1), status) ? 0 : refused(db);
               });
  writer()->sendHdrErrString(q->clientRequestNumber, 89, err, status);
}

void KVSReader::r_InsertConfiguration(KvsRequest* q) {
  ObjectID id;
  const int32_t err = runFrame(
      *this, q, {"KVSReader::r_InsertConfiguration", "TICN", "DBStub::InsertConfiguration"}, true,
      [&](DBStub& db) {
        return db.insertConfiguration(ObjectID(q->object.id), q->number1, q->number2, q->text1, id)
                   ? 0
                   : refused(db);
      });
  writer()->sendHdrErrId(q->clientRequestNumber, 70, err, id.value());
}

void KVSReader::r_DeleteConfiguration(KvsRequest* q) {
  ObjectID id;
  const int32_t err = runFrame(
      *this, q, {"KVSReader::r_DeleteConfiguration", "TDCN", "DBStub::DeleteConfiguration"}, true,
      [&](DBStub& db) {
        if (!db.deleteConfiguration(ObjectID(q->object.id), q->number1, q->number2, id))
          return refused(db);
        removeConfigurationFile(KvConfiguration::instance()->configurationDirectory(), id.value());
        return 0;
      });
  writer()->sendHdrErrId(q->clientRequestNumber, 71, err, id.value());
}

void KVSReader::r_GetConfigurationHistory(KvsRequest* q) {
  int32_t count = 0;
  DbLengths lengths;
  RString text;
  const int32_t err = runFrame(
      *this, q, {"KVSReader::r_GetConfigurationHistory", "TGCH", "DBStub::GetConfigurationHistory"},
      true, [&](DBStub& db) {
        return db.getConfigurationHistory(ObjectID(q->object.id), count, lengths, text)
                   ? 0
                   : refused(db);
      });
  // The lengths as the database gave them; never more of them than it sent.
  std::vector<int32_t> values;
  for (int32_t i = 0; i < lengths.count(); ++i) values.push_back(lengths[i]);
  if (count > lengths.count()) count = lengths.count();
  writer()->sendHdrErrRecords(q->clientRequestNumber, 72, err, count, values.data(), text);
}
