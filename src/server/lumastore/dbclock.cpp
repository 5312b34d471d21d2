/*
 * now reads the installed source, or the system clock, and remembers the value. setSource swaps
 * the source and zeroes that value so reached reads afresh.
 */
#include "server/lumastore/dbclock.h"

#include "common/kestova/accessrights.h"

uint32_t DBClock::remembered_ = 0;
DBClock::Source DBClock::source_ = nullptr;

uint32_t DBClock::systemNow() { return accessRightsClock(); }

uint32_t DBClock::now() {
  remembered_ = source_ != nullptr ? source_() : systemNow();
  return remembered_;
}

DBClock::Source DBClock::setSource(Source source) {
  Source old = source_;
  source_ = source;
  remembered_ = 0;
  return old;
}
