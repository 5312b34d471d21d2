#include "server/lumastore/dbclock.h"

#include <ctime>

uint32_t DBClock::remembered_ = 0;
DBClock::Source DBClock::source_ = nullptr;

uint32_t DBClock::systemNow() {
  const time_t t = ::time(nullptr);
  const uint32_t seconds = t < 0 ? 0u : (t > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(t));
  return 0x80000000u | seconds;
}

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
