#include "server/lumastore/dbprogress.h"

#include <iterator>

namespace {
const int32_t kNoAccess = 1;
const int32_t kNotFound = 8;

std::string key(const RString& owner) {
  return std::string(owner.chars(), static_cast<size_t>(owner.length()));
}
}  // namespace

DBProgressTable& DBProgressTable::instance() {
  static DBProgressTable* table = new DBProgressTable;
  return *table;
}

int32_t DBProgressTable::start(const RString& owner, uint32_t& id, uint32_t reader) {
  int32_t& owned = owned_[key(owner)];
  if (owned >= entriesPerOwner_) return kTooManyEntries;
  // Numbers run upward and wrap past 0xffffffff, skipping 0 and the
  // numbers of records that still live.
  while (next_ == 0 || records_.count(next_) != 0) ++next_;
  id = next_++;
  Record& r = records_[id];
  r.owner = owner;
  r.reader = reader;
  ++owned;
  if (reader != 0) ++tied_;
  return 0;
}

int32_t DBProgressTable::mayChange_(uint32_t id, const RString& user) const {
  const auto it = records_.find(id);
  if (it == records_.end()) return kNotFound;
  if (user != it->second.owner && user != "system") return kNoAccess;
  return 0;
}

void DBProgressTable::erase_(std::map<uint32_t, Record>::iterator it) {
  const auto owned = owned_.find(key(it->second.owner));
  if (owned != owned_.end() && --owned->second <= 0) owned_.erase(owned);
  if (it->second.reader != 0) --tied_;
  records_.erase(it);
}

int32_t DBProgressTable::end(uint32_t id, const RString& user) {
  const int32_t code = mayChange_(id, user);
  if (code == 0) erase_(records_.find(id));
  return code;
}

int32_t DBProgressTable::update(uint32_t id, const RString& user, const RString& status) {
  int32_t code = mayChange_(id, user);
  if (code == 0 && status.length() > textLimit_) code = kTextTooLong;
  if (code == 0) records_[id].status = status;
  return code;
}

int32_t DBProgressTable::get(uint32_t id, RString& status) const {
  const auto it = records_.find(id);
  if (it == records_.end()) return kNotFound;
  status = it->second.status;
  return 0;
}

void DBProgressTable::dropReader(uint32_t reader) {
  if (reader == 0 || tied_ == 0) return;
  for (auto it = records_.begin(); it != records_.end();) {
    auto next = std::next(it);
    if (it->second.reader == reader) erase_(it);
    it = next;
  }
}

void DBProgressTable::clear() {
  records_.clear();
  owned_.clear();
  tied_ = 0;
  next_ = 1;
}
