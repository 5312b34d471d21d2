// Fatal assertions of the API's implementation whose message carries values.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_APIASSERT_H
#define ZR_API_CPLUSPLUS_PRIVATE_APIASSERT_H

#include <cstdarg>
#include <cstdio>

#include "common/utils/zrassert.h"

// Formats the message as printf does and fails as ZR_ASSERT does.
[[noreturn]] __attribute__((format(printf, 3, 4))) inline void api_fail(const char* path, int line,
                                                                        const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  zr_assert_fail(message, path, line);
}

#endif
