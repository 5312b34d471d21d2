// Global object ids: text forms, order and the sorted id set.
#include "common/kestova/goid.h"

#include <istream>
#include <ostream>

#include "common/kestova/objid.h"
#include "common/kestova/recordtext.h"
#include "common/utils/zrtype.h"

namespace {

const int kGOidTextLength = 21;

// "0x" and exactly eight hex digits (either case) at p; false for anything
// else (the display form of a 32-bit column value).
bool readWord(const char* p, uint32_t& out) {
  ZRUnsigned32 word;
  if (!word.setDisplay(RString(p, 10))) return false;
  out = word.value();
  return true;
}

RString pairText(uint32_t high, uint32_t low) { return hexText32(high) + " " + hexText32(low); }

// Splits text at the first sep after any leading seps; both parts read as
// object ids. A text without a separator after the leading ones has an
// empty second part.
ObjectGOid splitPair(const RString& text, char sep) {
  int start = 0;
  while (start < text.length() && text[start] == sep) ++start;
  int at = text.index(sep, start);
  RString firstText = at < 0 ? text.substrFrom(start) : text.substr(start, at - 1);
  RString secondText = at < 0 ? RString() : text.substrFrom(at + 1);
  return ObjectGOid(ObjectID(firstText).value(), ObjectID(secondText).value());
}

}  // namespace

bool GOid::fromString(const RString& text) {
  if (text.length() != kGOidTextLength) return false;
  const char* p = text.chars();
  uint32_t h, l;
  if (!readWord(p, h)) return false;
  high = h;
  if (p[10] != ' ' && p[10] != '_') return false;
  if (!readWord(p + 11, l)) return false;
  low = l;
  return true;
}

RString GOid::toString() const { return pairText(high, low); }

std::ostream& operator<<(std::ostream& os, const GOid& id) {
  return os.write(id.toString().chars(), kGOidTextLength);
}

std::istream& operator>>(std::istream& is, GOid& id) {
  char buf[kGOidTextLength];
  is.read(buf, kGOidTextLength);
  uint32_t h, l;
  if (is.gcount() == kGOidTextLength && buf[10] == ' ' && readWord(buf, h) &&
      readWord(buf + 11, l)) {
    id.high = h;
    id.low = l;
  } else {
    id.high = 0;
    id.low = 0;
  }
  return is;
}

ObjectGOid::ObjectGOid(const RString& text) : first(0), second(0) {
  char sep;
  if (text.index('_') >= 0)
    sep = '_';
  else if (text.index(' ') >= 0)
    sep = ' ';
  else
    return;
  *this = splitPair(text, sep);
}

ObjectGOid ObjectGOid::fromRecord(const RString& record) {
  RString value;
  if (!valueOf(record, recordKeys().goidEq, value)) return ObjectGOid();
  int start = 0;
  while (start < value.length() && value[start] == ' ') ++start;
  if (value.index(' ', start) < 0) return ObjectGOid();
  return splitPair(value, ' ');
}

RString ObjectGOid::toString() const { return pairText(first, second); }

void ObjectGOid::print(FILE* f) const { std::fputs(toString().chars(), f); }

std::ostream& operator<<(std::ostream& os, const ObjectGOid& id) {
  return os.write(id.toString().chars(), kGOidTextLength);
}

template <>
void RArrayBase<GOid>::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i) os << elems_[i] << ' ';
  os << std::endl;
}

void GOidArray::printFile(FILE* f) const {
  for (int32_t i = 0; i < count(); ++i) {
    std::fputs((*this)[i].toString().chars(), f);
    std::fputc(' ', f);
  }
  std::fputc('\n', f);
  std::fflush(f);
}
