// Fatal assertions and the process-wide verbose flag.
//
// A failed assertion is a programming error: it writes exactly one line to
// standard error,
//   "Orbelline assertion failed: <message>; file: <path>; line: <n>\n"
// flushes, and calls abort() (no exit handlers run). The path is the unit's
// fixed source path (for example "src/common/utils/str"), not __FILE__, so the
// line reads the same whatever the build directory.
//
// verbose_flag: 0 at start; while it is not 0 the library writes plain trace
// lines (text, newline, flush) to standard error. Trace lines never change the
// outcome of an operation.
#ifndef ZR_COMMON_UTILS_ZRASSERT_H
#define ZR_COMMON_UTILS_ZRASSERT_H

#include <cstdarg>
#include <cstdint>
#include <string>

extern int32_t verbose_flag;

// Writes the assertion line and aborts.
[[noreturn]] void zr_assert_fail(const char* message, const char* path, int line);

// Checks cond; on failure reports message at path and the current line.
#define ZR_ASSERT(cond, message, path)                          \
  do {                                                          \
    if (!(cond)) ::zr_assert_fail((message), (path), __LINE__); \
  } while (0)

// Writes one trace line to standard error when verbose_flag is set.
void zr_trace(const char* text);
// As zr_trace, with the text followed by a decimal number.
void zr_trace_num(const char* text, long number);
// As zr_trace, with the line built from a printf format.
__attribute__((format(printf, 1, 2))) void zr_tracef(const char* format, ...);
// As zr_tracef, written also while on is set (a subsystem's own trace switch).
__attribute__((format(printf, 2, 3))) void zr_tracef_or(bool on, const char* format, ...);
// "%p" of an address for trace lines, or "nil" for null.
std::string zr_pointer_text(const void* p);
// Writes the formatted line unconditionally (callers test their own flag).
void zr_vtracef(const char* format, va_list args);

#endif
