#include "common/server/rpcstuff.h"

#include <ios>
#include <istream>

namespace {

template <typename Array>
ostreamb& putIds(ostreamb& s, const Array& ids) {
  s << static_cast<int32_t>(ids.count());
  for (int32_t i = 0; i < ids.count(); ++i) s << ids[i].value();
  return s;
}

// Count, then the ids into a fresh buffer that the array adopts (an
// ObjIdArray sorts it and drops repeats, an ObjectIDVector keeps it).
template <typename Stream, typename Array>
Stream& getIds(Stream& s, Array& ids) {
  ids.clear();
  int32_t count = 0;
  s >> count;
  if (s.fail() || count == 0) return s;
  if (!rpcstuff::countFits(s, count, 1, s.remaining())) {
    s.setstate(std::ios::failbit);
    return s;
  }
  ObjectID* buffer = new ObjectID[count]();
  for (int32_t i = 0; i < count && !s.fail(); ++i) rpcstuff::getId(s, buffer[i]);
  if (s.fail()) {
    delete[] buffer;
    return s;
  }
  ids.adopt(count, buffer, count);
  return s;
}

}  // namespace

namespace rpcstuff {

istreamb& getId(istreamb& s, ObjectID& id) {
  if (s.binary()) {
    uint32_t v = 0;
    if (s >> v) id = v;
    return s;
  }
  // The sentry skips the blanks before the number, as the number reads do.
  std::istream::sentry ok(s);
  if (!ok) {
    s.setstate(std::ios::failbit);
    return s;
  }
  if (s.rdbuf()->sgetc() == '-') {
    int32_t v = 0;
    if (s >> v) id = static_cast<uint32_t>(v);
  } else {
    uint32_t v = 0;
    if (s >> v) id = v;
  }
  return s;
}

bool countFits(const iosb& s, int64_t count, int64_t fieldsEach, int64_t remaining) {
  // The smallest field: 4 bytes in binary, a digit and its blank in text.
  const int64_t least = s.binary() ? 4 : 2;
  return count >= 0 && remaining >= 0 && count * fieldsEach * least <= remaining;
}

}  // namespace rpcstuff

ostreamb& operator<<(ostreamb& s, const ObjIdArray& ids) { return putIds(s, ids); }
ostreamb& operator<<(ostreamb& s, const ObjectIDVector& ids) { return putIds(s, ids); }
ostreamb& operator<<(ostreamb& s, const RString& text) { return s << text.chars(); }

rpcstream& operator>>(rpcstream& s, ObjIdArray& ids) { return getIds(s, ids); }
rpcstream& operator>>(rpcstream& s, ObjectIDVector& ids) { return getIds(s, ids); }
TIOrpcstream& operator>>(TIOrpcstream& s, ObjIdArray& ids) { return getIds(s, ids); }
TIOrpcstream& operator>>(TIOrpcstream& s, ObjectIDVector& ids) { return getIds(s, ids); }

// An unsigned field here, a signed one on TIOrpcstream: getId stores the
// same bits for either form.
rpcstream& operator>>(rpcstream& s, ObjectID& id) {
  rpcstuff::getId(s, id);
  return s;
}

TIOrpcstream& operator>>(TIOrpcstream& s, ObjectID& id) {
  rpcstuff::getId(s, id);
  return s;
}
