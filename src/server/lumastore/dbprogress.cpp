#include "server/lumastore/dbprogress.h"

namespace {
const int32_t kNoAccess = 1;
const int32_t kNotFound = 8;
}  // namespace

DBProgressTable& DBProgressTable::instance() {
  static DBProgressTable* table = new DBProgressTable;
  return *table;
}

int32_t DBProgressTable::start(const RString& owner, uint32_t& id) {
  // Numbers run upward and wrap past 0xffffffff, skipping 0 and the
  // numbers of records that still live.
  while (next_ == 0 || records_.count(next_) != 0) ++next_;
  id = next_++;
  Record& r = records_[id];
  r.owner = owner;
  return 0;
}

int32_t DBProgressTable::mayChange_(uint32_t id, const RString& user) const {
  const auto it = records_.find(id);
  if (it == records_.end()) return kNotFound;
  if (user != it->second.owner && user != "system") return kNoAccess;
  return 0;
}

int32_t DBProgressTable::end(uint32_t id, const RString& user) {
  const int32_t code = mayChange_(id, user);
  if (code == 0) records_.erase(id);
  return code;
}

int32_t DBProgressTable::update(uint32_t id, const RString& user, const RString& status) {
  const int32_t code = mayChange_(id, user);
  if (code == 0) records_[id].status = status;
  return code;
}

int32_t DBProgressTable::get(uint32_t id, RString& status) const {
  const auto it = records_.find(id);
  if (it == records_.end()) return kNotFound;
  status = it->second.status;
  return 0;
}

void DBProgressTable::clear() {
  records_.clear();
  next_ = 1;
}
