/*
 * Keeps a header's fields as an array of pointers to HeaderField, sorted by name under
 * header_name_compare, with every look-up and change going through the binary search in find.
 * insert, remove, addField, add and set keep the order by placing or shifting pointers at the
 * position find reports. all sizes its output first with All, then fills one buffer of exactly
 * that size. unite, intersect and subtract each walk this list and o side by side, so both lists
 * must already be sorted the way find expects.
 */
#include "common/http/hdrfields.h"

#include <cstring>
#include <ostream>

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/http/hdrfields";

inline unsigned char asciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

// Lower-cases both bytes before subtracting, so "Host" and "HOST" give 0; the loop stops at the
// first difference, or at the end of a when nothing differs.
int header_name_compare(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    int d = asciiLower(*x) - asciiLower(*y);
    if (d != 0 || *x == '\0') return d;
  }
}

HeaderFields::HeaderFields(const HeaderFields& o) : HeaderFields() { assign_(o, 0, o.count_); }

HeaderFields::HeaderFields(const HeaderFields& o, int32_t from, int32_t n) : HeaderFields() {
  assign_(o, from, n);
}

HeaderFields& HeaderFields::operator=(const HeaderFields& o) {
  if (this != &o) assign_(o, 0, o.count_);
  return *this;
}

HeaderFields::~HeaderFields() { clear(); }

void HeaderFields::clear() {
  for (int32_t i = 0; i < count_; ++i) delete elems_[i];
  delete[] elems_;
  elems_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

// Builds the copies before clear() runs, then takes them over; for example from -3 and n 10 on a
// 4-field list become from 0 and n 4, giving all four fields.
void HeaderFields::assign_(const HeaderFields& o, int32_t from, int32_t n) {
  if (from < 0) from = 0;
  if (from >= o.count_ || n < 1) n = 0;
  if (n > o.count_ - from) n = o.count_ - from;
  HeaderField** fresh = n > 0 ? new HeaderField*[n] : nullptr;
  for (int32_t i = 0; i < n; ++i) fresh[i] = new HeaderField(*o.elems_[from + i]);
  clear();
  elems_ = fresh;
  count_ = n;
  capacity_ = n;
}

// Grows the capacity 0, 1, 2, 4, 8 and so on; only pointers are copied, and the fields themselves
// stay where they are.
void HeaderFields::grow_() {
  if (count_ < capacity_) return;
  int32_t cap = capacity_ == 0 ? 1 : capacity_ * 2;
  HeaderField** fresh = new HeaderField*[cap];
  if (count_ > 0) std::memcpy(fresh, elems_, sizeof(HeaderField*) * count_);
  delete[] elems_;
  elems_ = fresh;
  capacity_ = cap;
}

// On a miss, low ends at the first field that sorts after name, which is the slot insert needs to
// keep the order.
bool HeaderFields::find(const RString& name, int32_t& pos) const {
  int32_t low = 0, high = count_;
  while (low != high) {
    int32_t middle = (low + high) / 2;
    const char* there = elems_[middle]->name.chars();
    if (header_name_compare(there, name.chars()) == 0) {
      pos = middle;
      return true;
    }
    // The direction comes from comparing name against the middle field's name, so the search
    // assumes the array is sorted by this same comparison.
    if (header_name_compare(name.chars(), there) < 0)
      high = middle;
    else
      low = middle + 1;
  }
  pos = low;
  return false;
}

bool HeaderFields::insert(const HeaderField& f) {
  int32_t pos;
  if (find(f.name, pos)) return false;
  HeaderField* fresh = new HeaderField(f);
  grow_();
  // Moves the pointers from pos to the end up by one slot; grow_ has already made room for that
  // extra slot.
  std::memmove(elems_ + pos + 1, elems_ + pos, sizeof(HeaderField*) * (count_ - pos));
  elems_[pos] = fresh;
  ++count_;
  return true;
}

bool HeaderFields::remove(const RString& name) {
  int32_t pos;
  if (!find(name, pos)) return false;
  delete elems_[pos];
  std::memmove(elems_ + pos, elems_ + pos + 1, sizeof(HeaderField*) * (count_ - pos - 1));
  // Clears the slot left free at the end so it no longer holds the pointer that was moved down.
  elems_[--count_] = nullptr;
  return true;
}

void HeaderFields::addField(const HeaderField& f) {
  int32_t pos;
  if (!find(f.name, pos)) {
    insert(f);
    return;
  }
  // One value at a time: the array doubles as it grows, so a name repeated
  // on many lines costs linear time in all.
  RStringArray& values = elems_[pos]->values;
  for (int32_t i = 0; i < f.values.count(); ++i) values.append(f.values[i]);
}

void HeaderFields::add(const RString& name, const RString& value) {
  addField(HeaderField(name, value));
}

// The remove comes first, so the insert always succeeds and stores this spelling of the name, not
// the old one.
void HeaderFields::set(const RString& name, const RString& value) {
  remove(name);
  insert(HeaderField(name, value));
}

RString HeaderFields::value(const RString& name) const {
  int32_t pos;
  if (!find(name, pos) || elems_[pos]->values.count() == 0) return RString();
  return elems_[pos]->values[0];
}

RStringArray HeaderFields::values(const RString& name) const {
  int32_t pos;
  if (!find(name, pos)) return RStringArray();
  return elems_[pos]->values;
}

HeaderField HeaderFields::field(const RString& name) const {
  int32_t pos;
  if (!find(name, pos)) return HeaderField();
  return *elems_[pos];
}

// The strict < keeps the earlier of two values of equal length; a field with no values gives an
// empty result.
RString HeaderFields::shortestValue(const RString& name) const {
  int32_t pos;
  if (!find(name, pos)) return RString();
  const RStringArray& v = elems_[pos]->values;
  int32_t best = -1;
  for (int32_t i = 0; i < v.count(); ++i)
    if (best < 0 || v[i].length() < v[best].length()) best = i;
  return best < 0 ? RString() : v[best];
}

bool HeaderFields::contains(const RString& name) const {
  int32_t pos;
  return find(name, pos);
}

// Each value counts as its own line; for example "To" with value "x", ": " and "\r\n" gives 2 + 2
// + 1 + 2 = 7 bytes, plus the trailer.
int32_t HeaderFields::All(const RString& sep, const RString& end, const RString& trailer) const {
  int32_t total = trailer.length();
  for (int32_t i = 0; i < count_; ++i) {
    const HeaderField& f = *elems_[i];
    ZR_ASSERT(f.values.count() > 0, "HeaderFields::All(): there is a key without value", kPath);
    for (int32_t k = 0; k < f.values.count(); ++k)
      total += f.name.length() + sep.length() + f.values[k].length() + end.length();
  }
  return total;
}

RString HeaderFields::all(const RString& sep, const RString& end, const RString& trailer) const {
  int32_t total = All(sep, end, trailer);
  // The extra byte holds the NUL; the string adopts the whole buffer, NUL included, which is why
  // it is given total + 1.
  char* buf = new char[total + 1];
  char* w = buf;
  auto put = [&w](const RString& s) {
    std::memcpy(w, s.chars(), s.length());
    w += s.length();
  };
  for (int32_t i = 0; i < count_; ++i) {
    const HeaderField& f = *elems_[i];
    for (int32_t k = 0; k < f.values.count(); ++k) {
      put(f.name);
      put(sep);
      put(f.values[k]);
      put(end);
    }
  }
  put(trailer);
  ZR_ASSERT(w - buf == total, "HeaderFields::all() something strange happened", kPath);
  *w = '\0';
  return RString(EAT_ADOPT, buf, total + 1);
}

void HeaderFields::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i) {
    os << elems_[i]->name << '\n';
    elems_[i]->values.print(os);
  }
}

// Merges the two sorted arrays into a new array; this list keeps its own field pointers, and only
// o's fields are copied. For example {A, C} united with {B, C} gives A, then a copy of B, then
// this list's C.
void HeaderFields::unite(const HeaderFields& o) {
  int32_t n = count_, m = o.count_;
  if (m == 0) return;
  HeaderField** fresh = new HeaderField*[n + m];
  int32_t i = 0, j = 0, k = 0;
  while (i < n || j < m) {
    int c = i == n   ? 1
            : j == m ? -1
                     : header_name_compare(elems_[i]->name.chars(), o.elems_[j]->name.chars());
    // When both lists have the name, this list's field is taken and o's field is skipped.
    if (c <= 0) {
      fresh[k++] = elems_[i++];
      if (c == 0) ++j;
    } else {
      fresh[k++] = new HeaderField(*o.elems_[j++]);
    }
  }
  delete[] elems_;
  elems_ = fresh;
  count_ = k;
  // The capacity is n + m even when duplicates leave count_ smaller.
  capacity_ = n + m;
}

// Both lists are sorted, so j only moves forward. It passes o's names that sort before the current
// name, then stops at an equal name (c == 0) or at a later one (c < 0).
void HeaderFields::filter_(const HeaderFields& o, bool keepCommon) {
  int32_t i = 0, j = 0, w = 0;
  while (i < count_) {
    int c = 1;
    while (j < o.count_ &&
           (c = header_name_compare(elems_[i]->name.chars(), o.elems_[j]->name.chars())) > 0)
      ++j;
    // Once o is used up, no later name can be common to both lists, so the field is treated as
    // absent from o.
    if (j == o.count_) c = 1;
    bool common = c == 0;
    if (common == keepCommon)
      elems_[w++] = elems_[i];
    else
      delete elems_[i];
    ++i;
  }
  for (int32_t k = w; k < count_; ++k) elems_[k] = nullptr;
  count_ = w;
}

// Only the names are compared, position by position and without regard to case, so two lists whose
// values differ can still be equal.
bool HeaderFields::operator==(const HeaderFields& o) const {
  if (count_ != o.count_) return false;
  for (int32_t i = 0; i < count_; ++i)
    if (header_name_compare(elems_[i]->name.chars(), o.elems_[i]->name.chars()) != 0) return false;
  return true;
}
