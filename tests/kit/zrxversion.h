// Stand-ins of the saved-configuration access build their objects here: a
// version with its own global id whose attributes are the "name=value"
// lines of a record text, in order (split at the first "=" of each line).
// Header only, so that the test kit needs no exchange library.
#ifndef ZR_TESTS_KIT_ZRXVERSION_H
#define ZR_TESTS_KIT_ZRXVERSION_H

#include <string>

#include "common/exchange/utils/zrxrecords.h"

namespace zrtest {

inline ZRXVersion* versionOfRecord(const GOid& goid, const std::string& record) {
  ZRXVersion* v = new ZRXVersion(goid, 0, 0);
  std::string::size_type from = 0;
  while (from < record.size()) {
    std::string::size_type end = record.find('\n', from);
    if (end == std::string::npos) end = record.size();
    const std::string line = record.substr(from, end - from);
    const std::string::size_type eq = line.find('=');
    if (eq != std::string::npos)
      v->addAttribute(RString(line.c_str(), static_cast<int>(eq)), line.c_str() + eq + 1);
    from = end + 1;
  }
  return v;
}

// A new object of one such version.
inline ZRXObject* objectOfRecord(const GOid& goid, const std::string& record) {
  ZRXObject* o = new ZRXObject;
  o->addVersion(versionOfRecord(goid, record));
  return o;
}

}  // namespace zrtest

#endif
