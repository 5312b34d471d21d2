/*
 * Gives the char instance of the sorted vector its ways of being built from text, and gives the
 * char and int32_t instances their printing. Each text form copies the characters into a fresh
 * array and hands it to adopt, which sorts it and drops repeats, so "banana" yields the set a, b,
 * n.
 */
#include "common/doccache/common/rsortedvector.h"

#include <cstring>
#include <ostream>

namespace {

// A new array of the n bytes at p, for adoption (which sorts it and drops
// repeated characters).
void adoptChars(RSortedVector<char>& set, const char* p, int32_t n) {
  // Null or empty text gives the empty set through clear, rather than adopting a zero-length
  // array.
  if (p == nullptr || n <= 0) {
    set.clear();
    return;
  }
  // The array holds exactly n entries, so adopt starts with count and capacity both n, and from
  // then on the vector owns it.
  char* buffer = new char[static_cast<size_t>(n)]();
  std::memcpy(buffer, p, static_cast<size_t>(n));
  set.adopt(n, buffer, n);
}

}  // namespace

template <>
RSortedVector<char>::RSortedVector(const char* s) {
  if (s != nullptr) adoptChars(*this, s, static_cast<int32_t>(std::strlen(s)));
}

template <>
RSortedVector<char>::RSortedVector(const RString& s) {
  adoptChars(*this, s.chars(), s.length());
}

template <>
RSortedVector<char>::RSortedVector(const RVector<char>& v, const RSortedVector<char>& s) {
  // insert skips characters already present, so a character repeated in v is added only once; the
  // order comes from insert, not from v.
  for (int32_t i = 0; i < v.count(); ++i)
    if (!s.contains(v[i])) insert(v[i]);
}

template <>
RSortedVector<char>& RSortedVector<char>::operator=(const char* s) {
  // A null pointer passes length 0, which empties the set.
  adoptChars(*this, s, s != nullptr ? static_cast<int32_t>(std::strlen(s)) : 0);
  return *this;
}

template <>
void RArrayBase<char>::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i) os << elems_[i] << ' ';
  os << std::endl;
}

template <>
void RArrayBase<int32_t>::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i) os << elems_[i] << ' ';
  os << std::endl;
}

template <>
void RSortedVector<char>::printFile(FILE* f) const {
  for (int32_t i = 0; i < count_; ++i) {
    std::fprintf(f, "%c", elems_[i]);
    std::fprintf(f, "%c", ' ');
  }
  std::fprintf(f, "\n");
  std::fflush(f);
}

template <>
void RSortedVector<int32_t>::printFile(FILE* f) const {
  for (int32_t i = 0; i < count_; ++i) {
    std::fprintf(f, "%d", elems_[i]);
    std::fprintf(f, "%c", ' ');
  }
  std::fprintf(f, "\n");
  std::fflush(f);
}
