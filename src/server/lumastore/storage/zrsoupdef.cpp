/*
 * Keeps a soup definition's index entries in the order they were added, owning each one, beside a
 * map from entry name to position so an entry can be found by name; addIndex keeps the two in
 * step.
 */
#include "server/lumastore/storage/zrsoupdef.h"

#include "common/utils/zrassert.h"

namespace {
const char kPath[] = "src/server/lumastore/storage/zrsoupdef";
}  // namespace

ZRSoupDefinition::ZRSoupDefinition() {}

ZRSoupDefinition::~ZRSoupDefinition() {
  for (ZRSoupIndexDefinition* e : entries_) delete e;
}

bool ZRSoupDefinition::addIndex(const RString& name, int32_t order, int32_t keyType,
                                const RString& kind, bool isSystem, bool unique) {
  if (positions_.count(name) != 0) return false;
  // The position is count() taken before the append, so it is the new entry's own index: the third
  // entry added gets position 2.
  positions_[name] = count();
  entries_.push_back(new ZRSoupIndexDefinition(name, keyType, order, kind, isSystem, unique));
  return true;
}

const ZRSoupIndexDefinition& ZRSoupDefinition::entry(int32_t i) const {
  ZR_ASSERT(i >= 0 && i < count(), "RVector<T>::operator[] : index out of bounds", kPath);
  return *entries_[static_cast<size_t>(i)];
}

bool ZRSoupDefinition::positionOf(const RString& name, int32_t& position) const {
  std::map<RString, int32_t>::const_iterator it = positions_.find(name);
  if (it == positions_.end()) return false;
  position = it->second;
  return true;
}
