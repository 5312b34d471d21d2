// The database server's configuration entries (61, 62, 63) and progress
// records (77, 78, 79, 80). The work is done by dbconfigurationentries.h
// and dbprogress.h; these handlers only take the arguments, name the
// requesting reader and fill the reply of the code's form.
//
//   61 ZR_INSERT_CONFIGURATION  root u, major u, minor u, comment c -> error+id
//                               (the new configuration id)
//   62 ZR_DELETE_CONFIGURATION  root u, major u, minor u -> error+id (the
//                               deleted entry's configuration id)
//   63 ZR_GET_CONFIGURATION_HISTORY root u -> error+lengths+text
//   77 ZR_START_PROGRESS        -> error+id (the record's number)
//   78 ZR_END_PROGRESS          id u -> error
//   79 ZR_UPDATE_PROGRESS_STATUS id u, status c -> error
//   80 ZR_GET_PROGRESS_STATUS   id u -> error+record (the status text)
// A failure goes out as the failure reply of the form with its code. The
// progress records' limits (dbprogress.h) are logged once per connection
// (ServReader::logRefusal_); a record started by an anonymous reader is
// that connection's alone and ends with it; a record whose last writer
// closes while "INPROGRESS" ends "ERROR".
#include <cstdint>
#include <iostream>
#include <vector>

#include "server/lumastore/dbconfigurationentries.h"
#include "server/lumastore/dbprogress.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/front/dbhandlers.h"
#include "server/lumastore/front/servreader.h"

namespace {

DBRequester requester(ServReader& reader) {
  return DBRequester{reader.accessCache(), reader.id(), reader.user(), reader.groups(),
                     reader.allGroups()};
}

DbOutcome failed(DbReply& reply, int32_t code) {
  reply.error = code;
  return DbOutcome::kFailed;
}

DbOutcome onInsertConfiguration(ServReader& reader, const DbRequest& q, DbReply& reply) {
  uint32_t cid = 0;
  const int32_t code = insertConfigurationEntry(*reader.database(), requester(reader),
                                                ObjectID(q.u(0)), q.u(1), q.u(2), q.s(3), cid);
  if (code != 0) return failed(reply, code);
  reply.id = ObjectID(cid);
  return DbOutcome::kOk;
}

DbOutcome onDeleteConfiguration(ServReader& reader, const DbRequest& q, DbReply& reply) {
  uint32_t cid = 0;
  const int32_t code = deleteConfigurationEntry(*reader.database(), requester(reader),
                                                ObjectID(q.u(0)), q.u(1), q.u(2), cid);
  if (code != 0) return failed(reply, code);
  reply.id = ObjectID(cid);
  return DbOutcome::kOk;
}

DbOutcome onConfigurationHistory(ServReader& reader, const DbRequest& q, DbReply& reply) {
  std::vector<uint32_t> lengths;
  RString text;
  const int32_t code = configurationHistory(requester(reader), ObjectID(q.u(0)), lengths, text);
  if (code != 0) return failed(reply, code);
  for (uint32_t length : lengths) reply.lengths.append(static_cast<int32_t>(length));
  reply.count = reply.lengths.count();
  reply.text = text;
  reply.hasText = !lengths.empty();
  return DbOutcome::kOk;
}

DbOutcome onStartProgress(ServReader& reader, const DbRequest& /*q*/, DbReply& reply) {
  DBProgressTable& table = DBProgressTable::instance();
  uint32_t id = 0;
  // A connection without an identity of its own keeps its records only
  // while it lasts.
  const bool tied = reader.user() == RString("anonymous");
  const int32_t code = table.start(reader.user(), id, reader.id(), tied);
  if (code == DBProgressTable::kTooManyEntries)
    reader.logRefusal_("PROGRESS_ENTRIES", table.entriesPerOwner(), "entries");
  if (code != 0) return failed(reply, code);
  reply.id = ObjectID(id);
  return DbOutcome::kOk;
}

// 78 and 79 answer the error form, whose failure reply is the code alone.
DbOutcome errorOnly(DbReply& reply, int32_t code, const char* what, ServReader& reader,
                    uint32_t id) {
  if (code != 0)
    std::cerr << what << " of progress record " << id << " refused (" << code << ") for "
              << reader.user().chars() << " (reader " << reader.id() << ")" << std::endl;
  reply.error = code;
  return DbOutcome::kOk;
}

DbOutcome onEndProgress(ServReader& reader, const DbRequest& q, DbReply& reply) {
  return errorOnly(reply, DBProgressTable::instance().end(q.u(0), reader.user(), reader.id()),
                   "ZR_END_PROGRESS",
                   reader, q.u(0));
}

DbOutcome onUpdateProgress(ServReader& reader, const DbRequest& q, DbReply& reply) {
  DBProgressTable& table = DBProgressTable::instance();
  const int32_t code = table.update(q.u(0), reader.user(), q.s(1), reader.id());
  if (code != DBProgressTable::kTextTooLong)
    return errorOnly(reply, code, "ZR_UPDATE_PROGRESS_STATUS", reader, q.u(0));
  // A limit is logged once per connection, not at every refusal.
  reader.logRefusal_("PROGRESS_TEXT_LIMIT", table.textLimit(), "bytes");
  reply.error = code;
  return DbOutcome::kOk;
}

DbOutcome onGetProgress(ServReader& /*reader*/, const DbRequest& q, DbReply& reply) {
  RString status;
  const int32_t code = DBProgressTable::instance().get(q.u(0), status);
  if (code != 0) return failed(reply, code);
  reply.text = status;
  reply.hasText = true;
  return DbOutcome::kOk;
}

}  // namespace

void registerConfigurationHandlers(DbHandlers& table) {
  table.set(DbCode::ZR_INSERT_CONFIGURATION, onInsertConfiguration);
  table.set(DbCode::ZR_DELETE_CONFIGURATION, onDeleteConfiguration);
  table.set(DbCode::ZR_GET_CONFIGURATION_HISTORY, onConfigurationHistory);
  table.set(DbCode::ZR_START_PROGRESS, onStartProgress);
  table.set(DbCode::ZR_END_PROGRESS, onEndProgress);
  table.set(DbCode::ZR_UPDATE_PROGRESS_STATUS, onUpdateProgress);
  table.set(DbCode::ZR_GET_PROGRESS_STATUS, onGetProgress);
}
