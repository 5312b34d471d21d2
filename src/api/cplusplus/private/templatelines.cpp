/*
 * Scans every key and value of an attribute list for a carriage return or line feed and turns the
 * first hit into interface error 38.
 */
#include "api/cplusplus/private/templatelines.h"

#include <cstring>

#include "common/utils/zrassert.h"

namespace {

bool holdsLineBreak(const RString& s) {
  const size_t n = static_cast<size_t>(s.length());
  return std::memchr(s.chars(), '\n', n) != nullptr || std::memchr(s.chars(), '\r', n) != nullptr;
}

}  // namespace

ErrorPrivate check_template_lines(const AttributeList& list, const char* who) {
  for (int32_t i = 0; i < list.count(); ++i) {
    const AttributeEntry& entry = list[i];
    bool broken = holdsLineBreak(entry.key());
    // The loop stops at the first broken value of an entry, and the function at the first broken
    // entry.
    for (int32_t v = 0; !broken && v < entry.values().count(); ++v)
      broken = holdsLineBreak(entry.values()[v]);
    if (broken) {
      if (verbose_flag) zr_tracef("%s: line break in \"%s\"", who, entry.key().chars());
      return make_interface_error(38);
    }
  }
  return ErrorPrivate();
}
