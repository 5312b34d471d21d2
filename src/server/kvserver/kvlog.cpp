/*
 * Writes log lines to descriptor 2, each text with its newline in one writev call, with event
 * lines carrying the connection serial and the time as eight-digit hexadecimal. A failed or short
 * write drops the line and sets g_logFailed so perror runs only once. The STOP-line functions
 * build their text by hand in a stack buffer with putHex and memcpy, and writeStopLine sends it
 * with a single write.
 */
#include "server/kvserver/kvlog.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/kvserver/serversettings.h"

namespace {

// Set on the first failed line and never cleared.
bool g_logFailed = false;

// One write of the whole text, repeated while a signal interrupts it
// before anything was written; true when every byte went out.
bool writeAll(const char* p, size_t n) {
  for (;;) {
    const ssize_t w = ::write(2, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A short write counts as failure; the rest of the text is not retried.
    return w == static_cast<ssize_t>(n);
  }
}

// One write of the text and its line end together, repeated likewise.
bool writeLine(const char* p, size_t n) {
  iovec parts[2] = {{const_cast<char*>(p), n}, {const_cast<char*>("\n"), 1}};
  for (;;) {
    const ssize_t w = ::writev(2, parts, 2);
    if (w < 0 && errno == EINTR) continue;
    return w == static_cast<ssize_t>(n + 1);
  }
}

// Appends "0x%08x" of value at p; returns the new end.
char* putHex(char* p, uint32_t value) {
  static const char kDigits[] = "0123456789abcdef";
  *p++ = '0';
  *p++ = 'x';
  // Eight nibbles from the highest down, so 0x1A becomes "0x0000001a".
  for (int shift = 28; shift >= 0; shift -= 4) *p++ = kDigits[(value >> shift) & 0xF];
  return p;
}

uint32_t now32() { return static_cast<uint32_t>(::time(nullptr)); }

}  // namespace

void doLogString(const char* text, int32_t length) {
  // A negative length writes only the newline.
  if (length < 0) length = 0;
  if (!writeLine(text, static_cast<size_t>(length))) {
    if (!g_logFailed) std::perror("doLogString");
    g_logFailed = true;
  }
}

void doLogString(const RString& text) { doLogString(text.chars(), text.length()); }

void logLimit(const char* what, const char* limit, const RString& peer) {
  doLogString(RString(what) + ": " + limit + " reached, peer " + peer);
}

void logEvent(const RString& text) { logEvent_detail(text, RString()); }

void logEvent_detail(const RString& text, const RString& detail) {
  char middle[32];
  std::snprintf(middle, sizeof middle, " 0x%08x 0x%08x",
                ServerSettings::instance().connectionSerial, now32());
  RString line(text);
  line += middle;
  line += detail;
  doLogString(line);
}

void logAndExit(const RString& text, int code) {
  doLogString(text);
  _exit(code);
}

int32_t formatStopLine(char* buf, size_t size, uint32_t serial, uint32_t time, const char* tail) {
  if (size == 0) return 0;
  char line[96];
  char* p = line;
  std::memcpy(p, "STOP ", 5);
  p += 5;
  p = putHex(p, serial);
  *p++ = ' ';
  p = putHex(p, time);
  // "STOP " plus two ten-character numbers and a blank take 26 bytes, so at most 69 tail
  // characters fit before the NUL.
  const size_t room = sizeof line - static_cast<size_t>(p - line) - 1;
  size_t t = 0;
  while (tail[t] != '\0' && t < room) {
    *p++ = tail[t];
    ++t;
  }
  size_t n = static_cast<size_t>(p - line);
  // The caller's size then cuts further, keeping room for the terminating NUL.
  if (n > size - 1) n = size - 1;
  std::memcpy(buf, line, n);
  buf[n] = '\0';
  return static_cast<int32_t>(n);
}

void writeStopLine(uint32_t serial, const char* tail) {
  char line[96];
  // Passing one byte less than the buffer leaves n at most 94, so the newline can replace the NUL
  // without overflowing.
  const int32_t n = formatStopLine(line, sizeof line - 1, serial, now32(), tail);
  line[n] = '\n';
  writeAll(line, static_cast<size_t>(n) + 1);
}
