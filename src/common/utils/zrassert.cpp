/*
 * Reports failed assertions and writes trace lines to standard error. Every function that writes
 * flushes before it returns, so each line is complete even when the process aborts right after it.
 * Most trace helpers return at once while verbose_flag is 0; zr_vtracef leaves that test to its
 * callers.
 */
#include "common/utils/zrassert.h"

#include <cstdio>
#include <cstdlib>

int32_t verbose_flag = 0;

void zr_assert_fail(const char* message, const char* path, int line) {
  std::fprintf(stderr, "%s", "Orbelline assertion failed: ");
  std::fprintf(stderr, "%s", message);
  std::fprintf(stderr, "%s", "; file: ");
  std::fprintf(stderr, "%s", path);
  std::fprintf(stderr, "%s", "; line: ");
  std::fprintf(stderr, "%d", line);
  std::fprintf(stderr, "\n");
  // abort() runs no exit handlers, so the report is flushed here or it could be lost.
  std::fflush(stderr);
  std::abort();
}

void zr_trace(const char* text) {
  if (!verbose_flag) return;
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void zr_vtracef(const char* format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

std::string zr_pointer_text(const void* p) {
  // Null is spelled "nil" here rather than left to the platform's "%p" spelling of a null pointer.
  if (!p) return "nil";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

void zr_tracef(const char* format, ...) {
  if (!verbose_flag) return;
  va_list args;
  va_start(args, format);
  zr_vtracef(format, args);
  va_end(args);
}

void zr_tracef_or(bool on, const char* format, ...) {
  // Either switch is enough: on=false with verbose_flag=0 writes nothing, and either one set
  // writes the line.
  if (!on && !verbose_flag) return;
  va_list args;
  va_start(args, format);
  zr_vtracef(format, args);
  va_end(args);
}

void zr_trace_num(const char* text, long number) {
  if (!verbose_flag) return;
  std::fprintf(stderr, "%s%ld\n", text, number);
  std::fflush(stderr);
}
