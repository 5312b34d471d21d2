#include "common/exchange/utils/zrxvalues.h"

#include "common/exchange/utils/zrxul32.h"

ZRXUL64::ZRXUL64(const RString& text) : high_(0), low_(0) {
  // A refused text may have stored its high word: fall back to (0, 0).
  if (!parse(text)) set(0, 0);
}

bool ZRXUL64::parse(const RString& text) {
  if (text.length() != kLength) return false;
  const char* p = text.chars();
  const size_t half = static_cast<size_t>(ZRXUL32::kDigits);
  // The high word is kept as soon as it reads, whatever follows.
  if (!ZRXUL32::parse(p, half, high_)) return false;
  if (p[half] != ':') return false;
  return ZRXUL32::parse(p + half + 1, half, low_);
}

RString ZRXUL64::text() const {
  char out[kLength];
  ZRXUL32::print(high_, out);
  out[ZRXUL32::kDigits] = ':';
  ZRXUL32::print(low_, out + ZRXUL32::kDigits + 1);
  return RString(out, kLength);
}
