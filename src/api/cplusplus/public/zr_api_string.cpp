/*
 * Wraps the foundation string and sorted string set in handles that each own exactly one heap
 * object. Constructors allocate it and the destructor deletes it. Copy construction and assignment
 * go through the foundation type's own copy and assignment, so a handle never takes another
 * handle's pointer. Comparison and union are handed to the foundation helpers (str_compare,
 * unite), with a null text read as empty.
 */
#include "api/cplusplus/public/zr_api_string.h"

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

ZR_API_String::ZR_API_String() : rep_(new RString) {}

ZR_API_String::ZR_API_String(const ZR_API_String& o) : rep_(new RString(*o.rep_)) {}

ZR_API_String::ZR_API_String(const char* text) : rep_(new RString(text)) {}

ZR_API_String::ZR_API_String(const char* p, int n) : rep_(new RString(p, n)) {}

ZR_API_String::ZR_API_String(const RString& r) : rep_(new RString(r)) {}

ZR_API_String::~ZR_API_String() { delete rep_; }

ZR_API_String& ZR_API_String::operator=(const ZR_API_String& o) {
  // The test skips the foundation assignment when a handle is assigned to itself; in every case
  // the handle keeps its own heap object.
  if (this != &o) *rep_ = *o.rep_;
  return *this;
}

int ZR_API_String::length() const { return rep_->length(); }

const char* ZR_API_String::string() const { return rep_->chars(); }

ZR_API_String& ZR_API_String::append(const ZR_API_String& o) {
  *rep_ += *o.rep_;
  return *this;
}

ZR_API_String& ZR_API_String::append(const char* text) {
  *rep_ += text;
  return *this;
}

ZR_API_String& ZR_API_String::append(const char* p, int n) {
  rep_->append(p, n);
  return *this;
}

ZR_API_String& ZR_API_String::append(char c) {
  *rep_ += c;
  return *this;
}

int ZR_API_String::compare(const ZR_API_String& a, const ZR_API_String& b) {
  return str_compare(a.string(), b.string());
}

int ZR_API_String::compare(const char* a, const ZR_API_String& b) {
  // str_compare is never given a null pointer: a null text becomes "", so compare(nullptr, "") is
  // 0.
  return str_compare(a != nullptr ? a : "", b.string());
}

int ZR_API_String::compare(const ZR_API_String& a, const char* b) {
  return str_compare(a.string(), b != nullptr ? b : "");
}

ZR_API_String operator+(const ZR_API_String& a, const ZR_API_String& b) {
  ZR_API_String sum;
  // Built on a fresh empty string so neither operand changes; with a = "ab" and b = "c" the two
  // appends give "abc".
  sum.append(a).append(b);
  return sum;
}

ZR_API_StringArray::ZR_API_StringArray() : set_rep_(new RStringSet) {}

ZR_API_StringArray::ZR_API_StringArray(const ZR_API_StringArray& o)
    : set_rep_(new RStringSet(*o.set_rep_)) {}

ZR_API_StringArray::ZR_API_StringArray(const char* const* list) : set_rep_(new RStringSet) {
  // A null list gives the empty set. Otherwise entries are inserted until the first null pointer,
  // and a repeated text is kept once because the set refuses an equal string.
  if (list == nullptr) return;
  for (; *list != nullptr; ++list) set_rep_->insert(RString(*list));
}

ZR_API_StringArray::ZR_API_StringArray(const RStringSet& set) : set_rep_(new RStringSet(set)) {}

ZR_API_StringArray::~ZR_API_StringArray() { delete set_rep_; }

ZR_API_StringArray& ZR_API_StringArray::operator=(const ZR_API_StringArray& o) {
  if (this != &o) *set_rep_ = *o.set_rep_;
  return *this;
}

int ZR_API_StringArray::count() const { return set_rep_->count(); }

bool ZR_API_StringArray::string(int i, ZR_API_String& out) const {
  if (i < 0 || i >= set_rep_->count()) return false;
  out = ZR_API_String((*set_rep_)[i]);
  return true;
}

bool ZR_API_StringArray::insert(const ZR_API_String& s) { return set_rep_->insert(s.rstring_()); }

bool ZR_API_StringArray::remove(const ZR_API_String& s) { return set_rep_->remove(s.rstring_()); }

ZR_API_StringArray operator+(const ZR_API_StringArray& a, const ZR_API_StringArray& b) {
  ZR_API_StringArray sum(a);
  // The copy of a is merged with b in place; a and b stay unchanged, and a string present in both
  // appears once.
  sum.set_rep_->unite(*b.set_rep_);
  return sum;
}

bool operator==(const ZR_API_StringArray& a, const ZR_API_StringArray& b) {
  return *a.set_rep_ == *b.set_rep_;
}
