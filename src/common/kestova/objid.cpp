/*
 * Converts ObjectID to and from text and prints ids and id containers. parseId reads the "0x" form
 * for both text constructors, while operator>> lets the stream pick the base from the number's own
 * prefix. Both printers write toString(), and the two container printFile methods share printIds.
 */
#include "common/kestova/objid.h"

#include <cctype>
#include <cstdlib>
#include <istream>
#include <ostream>

#include "common/utils/zrtype.h"

namespace {

// "0x" and up to eight hex digits of either case; 0 for anything else.
uint32_t parseId(const char* text) {
  if (text == nullptr || text[0] != '0' || text[1] != 'x') return 0;
  // Room for eight digits and the terminator; copying stops at the eighth, so "0x123456789" reads
  // as 0x12345678.
  char digits[9];
  int n = 0;
  while (n < 8 && std::isxdigit(static_cast<unsigned char>(text[2 + n]))) {
    digits[n] = text[2 + n];
    ++n;
  }
  digits[n] = '\0';
  // Zero digits after "0x" leave an empty buffer, which strtoul reads as 0.
  return static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
}

}  // namespace

ObjectID::ObjectID(const char* text) : id(parseId(text)) {}

ObjectID::ObjectID(const RString& text) : id(parseId(text.chars())) {}

RString ObjectID::toString() const { return hexText32(id); }

std::ostream& operator<<(std::ostream& os, const ObjectID& id) {
  return os << id.toString().chars();
}

void printObjectID(FILE* f, const ObjectID& id) { std::fputs(id.toString().chars(), f); }

std::istream& operator>>(std::istream& is, ObjectID& id) {
  // With basefield cleared, "0x2a", "052" and "42" each read as 42; on a failed read the id keeps
  // its old value.
  is.unsetf(std::ios::basefield);
  unsigned long n = 0;
  if (is >> n) id.id = static_cast<uint32_t>(n);
  return is;
}

template <>
void RArrayBase<ObjectID>::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i) os << elems_[i] << ' ';
  os << std::endl;
}

namespace {

// Each id is followed by one blank, then a newline, and the stream is flushed.
void printIds(const RArrayBase<ObjectID>& a, FILE* f) {
  for (int32_t i = 0; i < a.count(); ++i) {
    printObjectID(f, a[i]);
    std::fputc(' ', f);
  }
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

void ObjIdArray::printFile(FILE* f) const { printIds(*this, f); }

void ObjectIDVector::printFile(FILE* f) const { printIds(*this, f); }
