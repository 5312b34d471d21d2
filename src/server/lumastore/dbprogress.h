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
// Limits (settings of the server, LUMASTORE::PROGRESS_ENTRIES and
// PROGRESS_TEXT_LIMIT): an owner has at most entriesPerOwner live records
// (a start beyond answers 35), and a status text has at most textLimit
// bytes (an update with a longer one answers 38 and leaves the record as it
// was). A record started by a connection without an identity of its own
// (the user "anonymous") is tied to that connection: it counts for that
// connection alone, only that connection (or "system") changes it, and it
// ends when the connection does (dropReader), so such records cannot pile
// up and strangers do not share them.
//
// A record that a connection other than the one that started it has
// updated (a background job reporting into the entry its session made
// through a connection of its own) follows its last such writer: when that
// connection closes while the record's text says "ZR_State=INPROGRESS" (a
// line of its own), the line becomes "ZR_State=ERROR", as the job that
// reported through it is gone and nobody else would end the record. The
// rest of the text is kept. The connection that started a record does not
// count: a job's entry is made over a connection that closes at once.
//
// Answers are database error codes: 0 done; 8 no record of that number;
// 1 an end or update by a user other than the owner or "system" (for a
// tied record: by another connection); 35 and 38 the limits above. Any
// user may read a record. A job's connections identify as the same user,
// so the job may update what its session started.
//
// One process-wide instance (instance()); the server's one thread.
#ifndef ZR_SERVER_LUMASTORE_DBPROGRESS_H
#define ZR_SERVER_LUMASTORE_DBPROGRESS_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "common/utils/str.h"

class DBProgressTable {
 public:
  static const int32_t kDefaultEntriesPerOwner = 256;
  static const int32_t kDefaultTextLimit = 64 * 1024;
  // The answers of a start beyond the owner's records and of an update
  // with too long a text.
  static const int32_t kTooManyEntries = 35;
  static const int32_t kTextTooLong = 38;

  DBProgressTable()
      : next_(1),
        entriesPerOwner_(kDefaultEntriesPerOwner),
        textLimit_(kDefaultTextLimit) {}
  DBProgressTable(const DBProgressTable&) = delete;
  DBProgressTable& operator=(const DBProgressTable&) = delete;

  static DBProgressTable& instance();

  void setLimits(int32_t entriesPerOwner, int32_t textLimit) {
    entriesPerOwner_ = entriesPerOwner;
    textLimit_ = textLimit;
  }
  int32_t entriesPerOwner() const { return entriesPerOwner_; }
  int32_t textLimit() const { return textLimit_; }

  // A new record owned by owner with an empty text; its number to id.
  // reader: the requesting connection (0: none); tied: the record belongs
  // to that connection alone and ends with it.
  int32_t start(const RString& owner, uint32_t& id, uint32_t reader = 0, bool tied = false);
  int32_t end(uint32_t id, const RString& user, uint32_t reader = 0);
  int32_t update(uint32_t id, const RString& user, const RString& status, uint32_t reader = 0);
  // The record's text (empty before the first update).
  int32_t get(uint32_t id, RString& status) const;
  // The connection reader has closed: ends every record tied to it and
  // marks "ERROR" those it follows while they are "INPROGRESS".
  void dropReader(uint32_t reader);

  int32_t count() const { return static_cast<int32_t>(records_.size()); }
  // Forgets every record and numbers from 1 again.
  void clear();

 private:
  struct Record {
    RString owner;
    RString status;
    uint32_t reader;  // the connection the record is tied to; 0: none
    uint32_t maker;   // the connection that started it
    uint32_t writer;  // the last other connection that updated it; 0: none
  };
  // 0 when the record may be changed by user over the connection reader,
  // else 8 or 1.
  int32_t mayChange_(uint32_t id, const RString& user, uint32_t reader) const;
  void erase_(std::map<uint32_t, Record>::iterator it);
  // What a record counts against: its owner, or for a tied record its
  // connection.
  static std::string countKey_(const RString& owner, uint32_t tiedTo);

  std::map<uint32_t, Record> records_;
  // Live records per count key.
  std::unordered_map<std::string, int32_t> owned_;
  // Records per connection they follow (writer), or tied to it.
  std::unordered_map<uint32_t, int32_t> written_;
  uint32_t next_;  // where the search for the next free number begins
  int32_t entriesPerOwner_;
  int32_t textLimit_;
};

#endif
