// The numbers of the directory protocol: inside values ("Count=", integers,
// reason fields) and in the header fields of its messages.
//
// Written as "%ld" of the number; read as base-10 strtol reads the text
// (leading blanks and a sign taken, the digits up to the first other byte, no
// digits giving 0), held to the 32-bit range as on a 32-bit long: a text
// beyond it reads as the nearest 32-bit limit.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_ZRDAPNUMBER_H
#define ZR_API_CPLUSPLUS_ZRDAP_ZRDAPNUMBER_H

#include <cstdint>
#include <cstdio>

#include "api/cplusplus/private/object_private.h"
#include "common/utils/str.h"

inline RString zrdap_number_text(int32_t n) {
  char text[24];
  const int length = std::snprintf(text, sizeof text, "%ld", static_cast<long>(n));
  return RString(text, length);
}

inline int32_t zrdap_read_number(const RString& text) { return strtol32(text, 10); }

#endif
