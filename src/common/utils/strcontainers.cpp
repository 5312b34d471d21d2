/*
 * Compares RStringPair by key alone, so map look-ups and duplicate checks ignore values, and
 * prints string arrays separated by blanks.
 */
#include "common/utils/strcontainers.h"

#include <ostream>

bool RStringPair::operator==(const RStringPair& o) const { return key == o.key; }

bool RStringPair::operator!=(const RStringPair& o) const { return !(key == o.key); }

bool RStringPair::operator<(const RStringPair& o) const { return key < o.key; }

template <>
void RArrayBase<RString>::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i) os << elems_[i] << ' ';
  os << std::endl;
}
