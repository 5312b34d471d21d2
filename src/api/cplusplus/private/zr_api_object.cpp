// The members of the API's object values over their private records.
#include "api/cplusplus/public/zr_api_object.h"

#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/objectarray_private.h"
#include "common/server/attributelist.h"
#include "common/utils/verbose.h"

// ZR_API_Attribute

ZR_API_Attribute::ZR_API_Attribute() : entry_ptr_(new AttributeEntry) {}

// Deep copy: the new attribute gets its own entry built from o's, so a later change to either one
// leaves the other unchanged.
ZR_API_Attribute::ZR_API_Attribute(const ZR_API_Attribute& o)
    : entry_ptr_(new AttributeEntry(*o.entry_ptr_)) {}

ZR_API_Attribute::ZR_API_Attribute(const ZR_API_String& key)
    : entry_ptr_(new AttributeEntry(key.rstring_())) {}

ZR_API_Attribute::ZR_API_Attribute(const ZR_API_String& key, const ZR_API_String& value)
    : entry_ptr_(new AttributeEntry(key.rstring_(), value.rstring_())) {}

// Every string in the array goes into the entry as its value set, through the array's set form.
ZR_API_Attribute::ZR_API_Attribute(const ZR_API_String& key, const ZR_API_StringArray& values)
    : entry_ptr_(new AttributeEntry(key.rstring_(), values.set_())) {}

ZR_API_Attribute::ZR_API_Attribute(const AttributeEntry& entry)
    : entry_ptr_(new AttributeEntry(entry)) {}

ZR_API_Attribute::~ZR_API_Attribute() { delete entry_ptr_; }

// Assignment copies o's entry into the entry this attribute already owns, so no entry is shared
// and none is freed here; the self check skips copying an entry onto itself.
ZR_API_Attribute& ZR_API_Attribute::operator=(const ZR_API_Attribute& o) {
  if (this != &o) *entry_ptr_ = *o.entry_ptr_;
  return *this;
}

ZR_API_String ZR_API_Attribute::key() const { return ZR_API_String(entry_ptr_->key()); }

// Only the first stored value is returned, or the empty string when the entry has none; values
// {"a", "b"} give "a".
ZR_API_String ZR_API_Attribute::value() const {
  const RStringSet& v = entry_ptr_->values();
  return v.count() > 0 ? ZR_API_String(v[0]) : ZR_API_String();
}

// The language text is split into a list, and language_value picks from all the entry's values by
// that list.
ZR_API_String ZR_API_Attribute::value(const ZR_API_String& languages) const {
  return ZR_API_String(
      language_value(entry_ptr_->values(), split_language_list(languages.rstring_())));
}

ZR_API_StringArray ZR_API_Attribute::values() const {
  return ZR_API_StringArray(entry_ptr_->values());
}

// ZR_API_Object

ZR_API_Object::ZR_API_Object() : rep_(new ZR_Private_Object) {}

// Like the attribute, each object owns its own record: copying duplicates it, and assignment below
// writes into the existing one.
ZR_API_Object::ZR_API_Object(const ZR_API_Object& o) : rep_(new ZR_Private_Object(*o.rep_)) {}

ZR_API_Object::ZR_API_Object(const ZR_Private_Object& p) : rep_(new ZR_Private_Object(p)) {}

ZR_API_Object::~ZR_API_Object() { delete rep_; }

ZR_API_Object& ZR_API_Object::operator=(const ZR_API_Object& o) {
  if (this != &o) *rep_ = *o.rep_;
  return *this;
}

void ZR_API_Object::insert(const ZR_API_Attribute& a) { rep_->insert(a.entry_()); }

bool ZR_API_Object::remove(const ZR_API_String& key) { return rep_->remove(key.rstring_()); }

// out changes only when the key is found; on false it keeps whatever it held before.
bool ZR_API_Object::value(const ZR_API_String& key, ZR_API_String& out) const {
  RString v;
  if (!rep_->value(key.rstring_(), v)) return false;
  out = ZR_API_String(v);
  return true;
}

int ZR_API_Object::count() const { return rep_->count(); }

// The index is checked against the count before the record is asked, so a negative or too large i
// answers false, and out changes only on success.
bool ZR_API_Object::attribute(int i, ZR_API_Attribute& out) const {
  AttributeEntry e;
  if (i < 0 || i >= rep_->count() || !rep_->attribute(i, e)) return false;
  out = ZR_API_Attribute(e);
  return true;
}

bool ZR_API_Object::attribute_by_key(const ZR_API_String& key, ZR_API_Attribute& out) const {
  AttributeEntry e;
  if (!rep_->attribute_by_key(key.rstring_(), e)) return false;
  out = ZR_API_Attribute(e);
  return true;
}

bool ZR_API_Object::changeable(const ZR_API_Attribute& a, const ZR_API_String& user,
                               int privileged) const {
  return rep_->changeable(a.entry_(), user.rstring_(), privileged);
}

// Builds an entry holding only the key, so the same check as the overload above runs without any
// values.
bool ZR_API_Object::changeable(const ZR_API_String& key, const ZR_API_String& user,
                               int privileged) const {
  return rep_->changeable(AttributeEntry(key.rstring_()), user.rstring_(), privileged);
}

ZR_API_String ZR_API_Object::title(const ZR_API_String& languages) const {
  return ZR_API_String(rep_->title(split_language_list(languages.rstring_())));
}

// ZR_API_SortParams

ZR_API_SortParams::ZR_API_SortParams() : rep_(new ZR_Private_SortParams) {}

ZR_API_SortParams::~ZR_API_SortParams() { delete rep_; }

// Any nonzero flag counts as true; flag 2 acts like 1.
void ZR_API_SortParams::setSortOrder(const ZR_API_String& order, int flag) {
  rep_->setSortOrder(order.rstring_(), flag != 0);
}

void ZR_API_SortParams::setLanguages(const ZR_API_String& languages, int flag) {
  rep_->setLanguages(split_language_list(languages.rstring_()), flag != 0);
  ZR_VERBOSE("DEB_SORTPARAMS", "ZR_API_SortParams::setLanguages()");
}

// Only the type object's attribute list is handed on, not the object itself.
void ZR_API_SortParams::setTypeInfo(const ZR_API_Object& typeInfo, int flag) {
  rep_->setTypeInfo(typeInfo.private_().attributes(), flag != 0);
}

// ZR_API_ObjectArray

ZR_API_ObjectArray::ZR_API_ObjectArray() : rep_(new ZR_Private_ObjectField) {}

ZR_API_ObjectArray::ZR_API_ObjectArray(const ZR_API_ObjectArray& o)
    : rep_(new ZR_Private_ObjectField(*o.rep_)) {}

ZR_API_ObjectArray::~ZR_API_ObjectArray() { delete rep_; }

ZR_API_ObjectArray& ZR_API_ObjectArray::operator=(const ZR_API_ObjectArray& o) {
  if (this != &o) *rep_ = *o.rep_;
  return *this;
}

int ZR_API_ObjectArray::count() const { return rep_->objects().count(); }

// Same bounds rule as attribute: an i outside 0 to count-1 answers false and leaves out unchanged;
// otherwise out gets a copy of the object at i.
bool ZR_API_ObjectArray::object(int i, ZR_API_Object& out) const {
  if (i < 0 || i >= rep_->objects().count()) return false;
  out = ZR_API_Object(rep_->objects()[i]);
  return true;
}

// Appends after the objects already held; nothing reorders them until sort is called.
void ZR_API_ObjectArray::insert(const ZR_API_Object& o) { rep_->objects().append(o.private_()); }

// The private record does the sorting with the parameters' own record, and its result is returned
// unchanged.
bool ZR_API_ObjectArray::sort(const ZR_API_SortParams& params) {
  return rep_->sort(params.private_());
}
