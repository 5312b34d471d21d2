// ZR_API_Attribute, ZR_API_Object, ZR_API_ObjectArray, ZR_API_SortParams:
// the object values of the client API.
//
// An attribute is a key with a set of values (sorted by unsigned bytes, a
// proper prefix first, each value once). A value of at least three bytes
// whose third byte is ':' is language-tagged: its first two bytes name the
// language, the rest is its text. An object holds its attributes sorted by
// key, each key once; positions 0 to count()-1 follow that order. An array
// holds objects in the order they were appended, with the sort settings that
// the operation which built it found (kept through copies); sort() reorders
// the objects and leaves those settings.
//
// Value for a language list (ZR_API_Attribute::value(languages),
// ZR_API_Object::title): the list is split into words (runs of bytes
// 0x41-0x7F); for each word in list order the values are scanned in value
// order, and the first tagged value whose two-byte prefix equals the word
// byte for byte wins; with no hit the first value is taken; a tagged result
// loses its prefix. No value gives the empty string.
//
// Settings of ZR_API_ObjectArray::sort: for each of sort order, languages
// and type information, the caller's setting is used when it is not empty
// and either the array's own setting has flag 0 or the caller's has flag 1;
// otherwise the array's own.
//
// Every handle owns one private record through one pointer; copies are deep.
// Nothing fails: a position out of range answers false and leaves the out
// argument alone.
#ifndef ZR_API_CPLUSPLUS_PUBLIC_ZR_API_OBJECT_H
#define ZR_API_CPLUSPLUS_PUBLIC_ZR_API_OBJECT_H

#include "api/cplusplus/public/zr_api_string.h"

class AttributeEntry;
class ZR_Private_Object;
class ZR_Private_ObjectField;
class ZR_Private_SortParams;

class ZR_API_Attribute {
 public:
  ZR_API_Attribute();
  ZR_API_Attribute(const ZR_API_Attribute& o);
  explicit ZR_API_Attribute(const ZR_API_String& key);
  // The one value loses every carriage return and line feed.
  ZR_API_Attribute(const ZR_API_String& key, const ZR_API_String& value);
  // The values as they are.
  ZR_API_Attribute(const ZR_API_String& key, const ZR_API_StringArray& values);
  // For the implementation: a copy of entry.
  explicit ZR_API_Attribute(const AttributeEntry& entry);
  virtual ~ZR_API_Attribute();
  ZR_API_Attribute& operator=(const ZR_API_Attribute& o);

  ZR_API_String key() const;
  // The first value in value order, prefix kept; empty without values.
  ZR_API_String value() const;
  // The value chosen for the language list, prefix cut.
  ZR_API_String value(const ZR_API_String& languages) const;
  ZR_API_StringArray values() const;

  // For the implementation.
  const AttributeEntry& entry_() const { return *entry_ptr_; }

 private:
  AttributeEntry* entry_ptr_;
};

class ZR_API_Object {
 public:
  ZR_API_Object();
  ZR_API_Object(const ZR_API_Object& o);
  // For the implementation: takes a copy of p.
  explicit ZR_API_Object(const ZR_Private_Object& p);
  virtual ~ZR_API_Object();
  ZR_API_Object& operator=(const ZR_API_Object& o);

  // Values of a present key are merged (union).
  void insert(const ZR_API_Attribute& a);
  bool remove(const ZR_API_String& key);
  // True with the first value when the key is present and that value is not
  // empty; out unchanged otherwise.
  bool value(const ZR_API_String& key, ZR_API_String& out) const;
  int count() const;
  bool attribute(int i, ZR_API_Attribute& out) const;
  bool attribute_by_key(const ZR_API_String& key, ZR_API_Attribute& out) const;
  // Whether user may change the attribute of this object (see
  // ZR_Private_Object::changeable).
  bool changeable(const ZR_API_Attribute& a, const ZR_API_String& user, int privileged) const;
  bool changeable(const ZR_API_String& key, const ZR_API_String& user, int privileged) const;
  // "Title" for the language list; empty without a title.
  ZR_API_String title(const ZR_API_String& languages) const;

  // For the implementation.
  const ZR_Private_Object& private_() const { return *rep_; }
  ZR_Private_Object& private_() { return *rep_; }

 private:
  ZR_Private_Object* rep_;
};

class ZR_API_SortParams {
 public:
  ZR_API_SortParams();
  ZR_API_SortParams(const ZR_API_SortParams&) = delete;
  ZR_API_SortParams& operator=(const ZR_API_SortParams&) = delete;
  ~ZR_API_SortParams();

  void setSortOrder(const ZR_API_String& order, int flag);
  // Split into language words; traced under "DEB_SORTPARAMS".
  void setLanguages(const ZR_API_String& languages, int flag);
  // The object's attributes as the table of attribute name to type name.
  void setTypeInfo(const ZR_API_Object& typeInfo, int flag);

  // For the implementation.
  const ZR_Private_SortParams& private_() const { return *rep_; }

 private:
  ZR_Private_SortParams* rep_;
};

class ZR_API_ObjectArray {
 public:
  ZR_API_ObjectArray();
  ZR_API_ObjectArray(const ZR_API_ObjectArray& o);
  ~ZR_API_ObjectArray();
  ZR_API_ObjectArray& operator=(const ZR_API_ObjectArray& o);

  int count() const;
  bool object(int i, ZR_API_Object& out) const;
  // Appends a copy; no order, no duplicate test.
  void insert(const ZR_API_Object& o);
  bool sort(const ZR_API_SortParams& params);

  // For the implementation.
  const ZR_Private_ObjectField& private_() const { return *rep_; }
  ZR_Private_ObjectField& private_() { return *rep_; }

 private:
  ZR_Private_ObjectField* rep_;
};

#endif
