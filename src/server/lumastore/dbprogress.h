// DBProgressTable: the progress records of the database server, small
// texts through which background jobs (configuration save, load and
// restore) report how far they have come, read by their clients.
//
// Records live in memory only and are gone after a restart. Each has a
// number (from 1 upward; 0 names none, and a number in use is never handed
// out again while its record lives), an owner (the identified user of the
// request that started it) and a status text, empty until the first
// update, replaced whole by each update.
//
// Answers are database error codes: 0 done; 8 no record of that number;
// 1 an end or update by a user other than the owner or "system". Any user
// may read a record. A job's two connections identify as the same user, so
// the job may update what its session started.
//
// One process-wide instance (instance()); the server's one thread.
#ifndef ZR_SERVER_LUMASTORE_DBPROGRESS_H
#define ZR_SERVER_LUMASTORE_DBPROGRESS_H

#include <cstdint>
#include <map>

#include "common/utils/str.h"

class DBProgressTable {
 public:
  DBProgressTable() : next_(1) {}
  DBProgressTable(const DBProgressTable&) = delete;
  DBProgressTable& operator=(const DBProgressTable&) = delete;

  static DBProgressTable& instance();

  // A new record owned by owner with an empty text; its number to id.
  int32_t start(const RString& owner, uint32_t& id);
  int32_t end(uint32_t id, const RString& user);
  int32_t update(uint32_t id, const RString& user, const RString& status);
  // The record's text (empty before the first update).
  int32_t get(uint32_t id, RString& status) const;

  int32_t count() const { return static_cast<int32_t>(records_.size()); }
  // Forgets every record and numbers from 1 again.
  void clear();

 private:
  struct Record {
    RString owner;
    RString status;
  };
  // 0 when the record may be changed by user, else 8 or 1.
  int32_t mayChange_(uint32_t id, const RString& user) const;

  std::map<uint32_t, Record> records_;
  uint32_t next_;  // where the search for the next free number begins
};

#endif
