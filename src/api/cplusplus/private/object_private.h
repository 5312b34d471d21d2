// ZR_Private_Object: the record behind every API object, built from the
// object-record text that the server sends (one "name=value" line a value).
//
// Fields: key_, the main key that the object-array sort writes (empty until
// then, see objectarray_private.h, where the record is called SortedObject),
// and attributes_, an AttributeList (names in byte order, each with a sorted
// set of values without duplicates; carriage returns and line feeds leave a
// value when it is added). A plain value: copying copies both, the list
// deeply; no virtual operations.
//
// Synthetic attributes are computed by the server for one request rather
// than stored: "Parent", "ObjectID", "FullTextQuery", "KeyQuery" and the four
// access and lock names "ZR_EffectiveAccess", "ZR_ExtendedAccess",
// "ZR_UserLock", "ZR_SessionLock". The constructors from record text drop
// them unless told to keep them (all of them, or those a selector names); the
// constructor from an AttributeList copies it unchanged.
//
// Parsing a record text: lines are separated by line feeds and empty lines
// are skipped; each line is split at its first "=" (a line without one adds
// nothing); neither name nor value is trimmed, the value may hold further
// "=". A line starting with "=" gives an entry with an empty name: count()
// includes it, attribute() answers false for it.
//
// The two name sets are built on first use and never change, so they exist
// before any record is parsed whatever the order of static initialisation.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_OBJECT_PRIVATE_H
#define ZR_API_CPLUSPLUS_PRIVATE_OBJECT_PRIVATE_H

#include <cstdint>

#include "common/server/attributelist.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class ZR_Private_Object {
 public:
  // Empty: no attributes.
  ZR_Private_Object() {}
  // Synthetic attributes dropped.
  explicit ZR_Private_Object(const RString& record);
  // Synthetic attributes kept when keepSynthetic is not 0 (low byte only).
  ZR_Private_Object(const RString& record, int keepSynthetic);
  // Synthetic attributes kept when selector (may be null) names them.
  ZR_Private_Object(const RString& record, const RStringSet* selector);
  // A copy of the list, nothing dropped.
  explicit ZR_Private_Object(const AttributeList& attributes);

  // AttributeList::addEntry: a new name is added, values of a present name
  // join its set.
  void insert(const AttributeEntry& entry) { attributes_.addEntry(entry); }
  // True when the entry existed.
  bool remove(const RString& name) { return attributes_.remove(name); }
  // The name's first value (the smallest in byte order) into out and true;
  // false, out untouched, when the name is absent or that value is empty.
  bool value(const RString& name, RString& out) const;
  int32_t count() const { return attributes_.count(); }
  // Entry i in name order; false (out untouched) when i is out of range or
  // the entry's name is empty.
  bool attribute(int32_t i, AttributeEntry& out) const;
  // The entry of the name; false (out untouched) when there is none.
  bool attribute_by_key(const RString& name, AttributeEntry& out) const {
    return attributes_.lookup(name, out);
  }
  // Whether user may change the attribute named by entry; the first rule
  // that matches decides: system attributes and the "ZR_DC_" ones no;
  // "TimeModified", "ZR_BirthPlaceID", "ZR_BirthPlaceHint",
  // "ZR_BirthTimeCreated", "Hint", "Position" no; "Path" only for a
  // "DocumentType" of "CGI" or "Remote"; "Author" and "Account" only when
  // privileged; "Rights" for the record's "Author" or when privileged; all
  // others yes. privileged counts by its low byte.
  bool changeable(const AttributeEntry& entry, const RString& user, int privileged) const;
  // The "Title" value of the first language in languages that has one
  // ("en:..."), else the first value; a two-letter prefix and ":" are cut.
  // Empty without a title.
  RString title(const RStringArray& languages) const;

  const AttributeList& attributes() const { return attributes_; }
  const RString& key() const { return key_; }

  // The main key for a sort order text, the preferred languages and the
  // attribute type table, into key_ (defined in objectarray_private.cpp).
  void MainKey(const RString& sortOrder, const RStringArray& languages,
               const AttributeList& typeInfo);
  // As the element of an object array: ordered and equal by key_ alone
  // (unsigned bytes, a proper prefix first).
  bool operator<(const ZR_Private_Object& o) const { return key_ < o.key_; }
  bool operator==(const ZR_Private_Object& o) const { return key_ == o.key_; }

  // Exchanges the contents with o without copying the attributes.
  void swap(ZR_Private_Object& o);
  // Exchanges the attribute list with list without copying either.
  void swapAttributes(AttributeList& list) { attributes_.swap(list); }

 private:
  void parse_(const RString& record, bool keepAll, const RStringSet* selector);

  RString key_;
  AttributeList attributes_;
};

// The synthetic attribute names (eight) and the access and lock names
// (four); built on first use, never changed.
const RStringSet& synthetic_attributes();
const RStringSet& access_lock_attributes();
// Make sure the sets exist (they are also made on first use).
void init_synthetic_attributes();
void init_access_lock_attributes();
// True when the selector names at least one access or lock attribute.
bool selects_access_lock_attributes(const RStringSet& selector);

// The words of a language list text: runs of bytes 0x41 to 0x7F; every other
// byte ends a word and is dropped. Text order, duplicates kept.
RStringArray split_language_list(const RString& text);
// The value chosen for a language list: for each language in order the
// first tagged value ("en:...") of that language in value order, else the
// first value; a tag is cut. Empty without values.
RString language_value(const RStringSet& values, const RStringArray& languages);

// strtol of the text with base (0 by default: a leading "0x" reads
// hexadecimal, a leading "0" octal; no leading digits give 0), held to the
// 32-bit range as a 32-bit long would hold it.
int32_t strtol32(const RString& text, int base = 0);
// The same of a C string (reading stops at the first byte that is not part
// of the number).
int32_t strtol32(const char* text, int base = 0);

// A version text "major.minor": major is the first "."-separated token
// (leading dots skipped), minor the text after the dot that ends it; both
// read as strtol does with base 0 ("010" is 8, "08" is 0, no digits 0).
void parse_version(const RString& text, int32_t& major, int32_t& minor);

#endif
