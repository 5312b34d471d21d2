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

int header_name_compare(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    int d = asciiLower(*x) - asciiLower(*y);
    if (d != 0 || *x == '\0') return d;
  }
}

bool HeaderField::operator==(const HeaderField& o) const {
  return header_name_compare(name.chars(), o.name.chars()) == 0;
}

bool HeaderField::operator<(const HeaderField& o) const {
  return header_name_compare(name.chars(), o.name.chars()) < 0;
}

bool HeaderFields::find(const RString& name, int32_t& pos) const {
  return fields_.find(HeaderField(name), pos);
}

bool HeaderFields::insert(const HeaderField& f) { return fields_.insert(f); }

bool HeaderFields::remove(const RString& name) { return fields_.remove(HeaderField(name)); }

void HeaderFields::addField(const HeaderField& f) {
  int32_t pos;
  if (!find(f.name, pos)) {
    fields_.insert(f);
    return;
  }
  // The sorted array hands out const elements only: rebuild the one field
  // and put it back, keeping the stored spelling.
  HeaderField merged(fields_[pos]);
  merged.values += f.values;
  fields_.remove(merged);
  fields_.insert(merged);
}

void HeaderFields::add(const RString& name, const RString& value) {
  addField(HeaderField(name, value));
}

void HeaderFields::set(const RString& name, const RString& value) {
  HeaderField f(name, value);
  fields_.remove(f);
  fields_.insert(f);
}

RString HeaderFields::value(const RString& name) const {
  int32_t pos;
  if (!find(name, pos) || fields_[pos].values.count() == 0) return RString();
  return fields_[pos].values[0];
}

RStringArray HeaderFields::values(const RString& name) const {
  int32_t pos;
  if (!find(name, pos)) return RStringArray();
  return fields_[pos].values;
}

HeaderField HeaderFields::field(const RString& name) const {
  int32_t pos;
  if (!find(name, pos)) return HeaderField();
  return fields_[pos];
}

RString HeaderFields::shortestValue(const RString& name) const {
  int32_t pos;
  if (!find(name, pos)) return RString();
  const RStringArray& v = fields_[pos].values;
  int32_t best = -1;
  for (int32_t i = 0; i < v.count(); ++i)
    if (best < 0 || v[i].length() < v[best].length()) best = i;
  return best < 0 ? RString() : v[best];
}

bool HeaderFields::contains(const RString& name) const {
  int32_t pos;
  return find(name, pos);
}

int32_t HeaderFields::All(const RString& sep, const RString& end, const RString& trailer) const {
  int32_t total = trailer.length();
  for (int32_t i = 0; i < fields_.count(); ++i) {
    const HeaderField& f = fields_[i];
    ZR_ASSERT(f.values.count() > 0, "HeaderFields::All(): there is a key without value", kPath);
    for (int32_t k = 0; k < f.values.count(); ++k)
      total += f.name.length() + sep.length() + f.values[k].length() + end.length();
  }
  return total;
}

RString HeaderFields::all(const RString& sep, const RString& end, const RString& trailer) const {
  int32_t total = All(sep, end, trailer);
  char* buf = new char[total + 1];
  char* w = buf;
  auto put = [&w](const RString& s) {
    std::memcpy(w, s.chars(), s.length());
    w += s.length();
  };
  for (int32_t i = 0; i < fields_.count(); ++i) {
    const HeaderField& f = fields_[i];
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
  for (int32_t i = 0; i < fields_.count(); ++i) {
    os << fields_[i].name << '\n';
    fields_[i].values.print(os);
  }
}
