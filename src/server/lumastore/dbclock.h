// DBClock: the current time of the access checks, as an encoded time (the
// clock's seconds since the epoch with the top bit set, the form of
// Environ::encodeTimeGMT), so that it compares directly with the encoded
// TimeOpen and TimeExpire values of records and with the boundaries kept in
// the access caches.
//
// The value read last is remembered. reached(t) answers "has the time t
// come?" from the remembered value when that already says yes, and reads
// the clock otherwise: a stale remembered value can only say "not yet",
// never the reverse, so neither an opening nor an expiry is missed.
//
// The source is the system clock unless a test installs its own (setSource).
// Process-wide state; one thread.
#ifndef ZR_SERVER_LUMASTORE_DBCLOCK_H
#define ZR_SERVER_LUMASTORE_DBCLOCK_H

#include <cstdint>

class DBClock {
 public:
  typedef uint32_t (*Source)();

  // Reads the source and remembers the value.
  static uint32_t now();
  // The value read last (0 before the first read).
  static uint32_t remembered() { return remembered_; }
  // Whether the current time is at least t.
  static bool reached(uint32_t t) { return remembered_ >= t || now() >= t; }
  // Installs a source (null: the system clock) and forgets the remembered
  // value; returns the previous source.
  static Source setSource(Source source);
  // The system clock in encoded form.
  static uint32_t systemNow();

 private:
  static uint32_t remembered_;
  static Source source_;
};

#endif
