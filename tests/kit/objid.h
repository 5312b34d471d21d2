// Object ids as plain numbers, for the suites that use the kestova library.
// Header-only: the kit library itself does not link that library.
#ifndef ZR_TESTS_KIT_OBJID_H
#define ZR_TESTS_KIT_OBJID_H

#include <cstdint>
#include <vector>

#include "common/kestova/objid.h"

namespace zrtest {

// The values of the ids of a (sorted or plain) id array, in its order.
inline std::vector<uint32_t> idsOf(const RArrayBase<ObjectID>& ids) {
  std::vector<uint32_t> v;
  for (int32_t i = 0; i < ids.count(); ++i) v.push_back(ids[i].value());
  return v;
}

}  // namespace zrtest

#endif
