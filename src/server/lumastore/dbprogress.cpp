/*
 * Keeps the process-wide table of progress records. start numbers a record and counts it against
 * its owner or its tied connection; update and end first pass mayChange_; dropReader cleans up
 * after a closed connection. records_ holds the records by number, and the counters owned_ and
 * written_ are kept in step with it by erase_ and countDown, which drop a key once its count
 * reaches zero.
 */
#include "server/lumastore/dbprogress.h"

#include <iterator>

namespace {
const int32_t kNoAccess = 1;
const int32_t kNotFound = 8;

const char kInProgressLine[] = "ZR_State=INPROGRESS";
const char kErrorValue[] = "ERROR";

// The text with its line "ZR_State=INPROGRESS" (whole, at the start of a
// line) reading "ZR_State=ERROR"; false when it holds no such line.
bool endInError(RString& status) {
  const std::string text(status.chars(), static_cast<size_t>(status.length()));
  const std::string line(kInProgressLine);
  // Every occurrence is tried, but only one that fills a whole line is rewritten, so
  // "ZR_State=INPROGRESSX" or a match in mid-line is passed over; only the first such line
  // changes.
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
    const size_t after = at + line.size();
    if ((at == 0 || text[at - 1] == '\n') && (after == text.size() || text[after] == '\n')) {
      // The text up to and including '=' is kept: "a\nZR_State=INPROGRESS\nb" becomes
      // "a\nZR_State=ERROR\nb".
      const size_t value = line.find('=') + 1;
      const std::string ended =
          text.substr(0, at + value) + kErrorValue + text.substr(after);
      status = RString(ended.c_str());
      return true;
    }
  }
  return false;
}

void countDown(std::unordered_map<uint32_t, int32_t>& counts, uint32_t key) {
  const auto it = counts.find(key);
  // A missing key is left alone. A key whose count falls to 0 is removed, so dropReader's early
  // check finds nothing for it.
  if (it != counts.end() && --it->second <= 0) counts.erase(it);
}

}  // namespace

DBProgressTable& DBProgressTable::instance() {
  static DBProgressTable* table = new DBProgressTable;
  return *table;
}

std::string DBProgressTable::countKey_(const RString& owner, uint32_t tiedTo) {
  // A tied record counts for its connection: a character no user name
  // holds keeps the two kinds of key apart.
  if (tiedTo != 0) return "\n" + std::to_string(tiedTo);
  return std::string(owner.chars(), static_cast<size_t>(owner.length()));
}

int32_t DBProgressTable::start(const RString& owner, uint32_t& id, uint32_t reader, bool tied) {
  const uint32_t tiedTo = tied ? reader : 0;
  // The counter is held by reference, so the increment further down lands in the table.
  int32_t& owned = owned_[countKey_(owner, tiedTo)];
  if (owned >= entriesPerOwner_) return kTooManyEntries;
  // Numbers run upward and wrap past 0xffffffff, skipping 0 and the
  // numbers of records that still live.
  while (next_ == 0 || records_.count(next_) != 0) ++next_;
  id = next_++;
  Record& r = records_[id];
  r.owner = owner;
  r.reader = tiedTo;
  r.maker = reader;
  r.writer = 0;
  ++owned;
  if (tiedTo != 0) ++written_[tiedTo];
  return 0;
}

int32_t DBProgressTable::mayChange_(uint32_t id, const RString& user, uint32_t reader) const {
  const auto it = records_.find(id);
  if (it == records_.end()) return kNotFound;
  // "system" may end or update any record, tied or not.
  if (user == "system") return 0;
  if (user != it->second.owner) return kNoAccess;
  // For a tied record the owner "anonymous" alone is not enough: the same name over another
  // connection gets 1.
  if (it->second.reader != 0 && it->second.reader != reader) return kNoAccess;
  return 0;
}

void DBProgressTable::erase_(std::map<uint32_t, Record>::iterator it) {
  const auto owned = owned_.find(countKey_(it->second.owner, it->second.reader));
  // The key is rebuilt from owner and reader, which for a tied record gives the same connection
  // key that start counted against.
  if (owned != owned_.end() && --owned->second <= 0) owned_.erase(owned);
  if (it->second.reader != 0) countDown(written_, it->second.reader);
  if (it->second.writer != 0) countDown(written_, it->second.writer);
  records_.erase(it);
}

int32_t DBProgressTable::end(uint32_t id, const RString& user, uint32_t reader) {
  const int32_t code = mayChange_(id, user, reader);
  if (code == 0) erase_(records_.find(id));
  return code;
}

int32_t DBProgressTable::update(uint32_t id, const RString& user, const RString& status,
                                uint32_t reader) {
  int32_t code = mayChange_(id, user, reader);
  // The access check comes first, so a stranger with an overlong text gets 1, not 38. A refused
  // text leaves the old status in place.
  if (code == 0 && status.length() > textLimit_) code = kTextTooLong;
  if (code != 0) return code;
  Record& r = records_[id];
  r.status = status;
  // A tied record stays with its connection; another follows the last
  // connection but its maker that wrote it.
  if (r.reader == 0 && reader != 0 && reader != r.maker && r.writer != reader) {
    if (r.writer != 0) countDown(written_, r.writer);
    ++written_[reader];
    r.writer = reader;
  }
  return 0;
}

int32_t DBProgressTable::get(uint32_t id, RString& status) const {
  const auto it = records_.find(id);
  if (it == records_.end()) return kNotFound;
  status = it->second.status;
  return 0;
}

void DBProgressTable::dropReader(uint32_t reader) {
  // written_ counts every record tied to or followed by a connection, so no entry means there is
  // nothing to walk.
  if (reader == 0 || written_.find(reader) == written_.end()) return;
  for (auto it = records_.begin(); it != records_.end();) {
    // The next iterator is taken before erase_ can invalidate the current one.
    auto next = std::next(it);
    Record& r = it->second;
    if (r.reader == reader) {
      erase_(it);
    } else if (r.writer == reader) {
      // The record lives on without a writer; a text with no whole INPROGRESS line is left
      // unchanged.
      endInError(r.status);
      countDown(written_, reader);
      r.writer = 0;
    }
    it = next;
  }
}

void DBProgressTable::clear() {
  records_.clear();
  owned_.clear();
  written_.clear();
  next_ = 1;
}
