/*
 * Keeps lists of tag attribute specifications and a table of tag specifications, each unique by
 * name. add removes the entry equal to the new one, then inserts the new one. Lookups build their
 * key from the name alone, or compare names directly.
 */
#include "common/server/tags.h"

#include <cstdio>

#include "common/server/event.h"

// Example: name "href", type 3 and empty extras print as
// "Name=href\nType=3\nAddInfo1=\nAddInfo2=\n".
RString TagAttrSpec::printed() const {
  char type[16];
  std::snprintf(type, sizeof type, "%d", static_cast<int>(type_));
  RString out("Name=");
  out += name_;
  out += "\nType=";
  out += type;
  out += "\nAddInfo1=";
  out += addInfo1_;
  out += "\nAddInfo2=";
  out += addInfo2_;
  out += "\n";
  return out;
}

void TagAttrSpecList::add(const RString& name, int32_t type, const RString& addInfo1,
                          const RString& addInfo2) {
  TagAttrSpec spec(name, type, addInfo1, addInfo2);
  specs_.remove(spec);
  specs_.insert(spec);
}

bool TagAttrSpecList::has(const RString& name) const {
  // The key row carries only the name, with type 0 and empty extras.
  return specs_.contains(TagAttrSpec(name, 0, RString(), RString()));
}

TagAttrSpec TagAttrSpecList::get(const RString& name) const {
  int32_t pos;
  if (specs_.find(TagAttrSpec(name, 0, RString(), RString()), pos)) return specs_[pos];
  return TagAttrSpec();
}

// The event name is the tag name itself; the end name is TagEvent's end-tag prefix followed by the
// name.
TagSpec::TagSpec(const RString& name, TagAttrSpecList* attrs, int32_t mode, int32_t kind,
                 bool keepTag)
    : name_(name),
      attrs_(attrs),
      mode_(mode),
      kind_(kind),
      keepTag_(keepTag),
      eventName_(name),
      endName_(TagEvent::getEndTagPrefix() + name) {}

void TagTable::add(const RString& name, TagAttrSpecList* attrs, int32_t mode, int32_t kind,
                   bool keepTag) {
  TagSpec row(name, attrs, mode, kind, keepTag);
  rows_.remove(row);
  rows_.insert(row);
}

// A binary search that relies on rows_ being sorted by name under RString's operator<; a hit
// points into the table's own row.
const TagSpec* TagTable::find(const RString& name) const {
  // By name alone, without building a key row.
  int32_t lo = 0, hi = rows_.count();
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    const RString& have = rows_[mid].name();
    if (have == name) return &rows_[mid];
    if (name < have)
      hi = mid;
    else
      lo = mid + 1;
  }
  return nullptr;
}
