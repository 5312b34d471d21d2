// The event log of every kvserver process: lines written to descriptor 2,
// which main has made the log file (opened for appending, shared by the
// listener and every session).
//
// Line forms (hexadecimal numbers as "0x%08x", lower-case):
//   event line         "<text> <serial> <time>"
//   with detail        "<text> <serial> <time><detail>" (details begin with
//                      their own blank)
//   STOP lines         "STOP <serial> <time> child" / " main" / " TERM" /
//                      " <signal number>"
//   plain line         any text ("CONNECT 10.0.0.7", error messages)
// <serial> is the process's ServerSettings::connectionSerial, <time> the
// seconds since 1970.
//
// Each line is one write of the text with its newline (writev), so lines of
// different processes never interleave in the file, which is opened for
// appending; a request's event line costs one system call. A write
// interrupted by a signal is repeated. When the log cannot be written (a
// failed write, or one that stores fewer bytes than the line), the process
// says so once with perror("doLogString") and drops the line -- and every
// later line that fails -- but goes on serving: a full disk must not end
// sessions in the middle of their requests.
//
// The STOP-line writers used by signal handlers (writeStopLine) format into
// a local buffer and call only write: they are safe in a signal handler.
#ifndef ZR_SERVER_KVSERVER_KVLOG_H
#define ZR_SERVER_KVSERVER_KVLOG_H

#include <cstddef>
#include <cstdint>

#include "common/utils/str.h"

void doLogString(const char* text, int32_t length);
void doLogString(const RString& text);
void logEvent(const RString& text);
void logEvent_detail(const RString& text, const RString& detail);
// A limit reached, once per connection: "<what>: <limit> reached, peer
// <peer>" (the limit's setting name, the peer's address).
void logLimit(const char* what, const char* limit, const RString& peer);
// Writes text as a plain line and ends the process at once with _exit(code):
// no destructors, no stream flushing.
[[noreturn]] void logAndExit(const RString& text, int code);

// "STOP <serial> <time><tail>" into buf (no newline, NUL-terminated,
// truncated to size - 1); returns the length. Signal-safe.
int32_t formatStopLine(char* buf, size_t size, uint32_t serial, uint32_t time, const char* tail);
// Writes that line with the current time and the process's connection
// serial (0 for the listener's " main" line is passed by the caller).
// Signal-safe; a failed write is dropped without a message.
void writeStopLine(uint32_t serial, const char* tail);

#endif
