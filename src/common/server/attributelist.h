// Attribute lists: the in-memory form of an object record.
//
// A record text is one attribute value a line: the attribute name, "=" and
// the value, lines ended by a line feed. An AttributeList holds it as one
// AttributeEntry per attribute name (the key), ordered by key in unsigned
// byte order (a proper prefix first, so "TType" sorts before "Title"), each
// entry with the set of its values in the same order, each value once. The
// order of the lines in the text is not kept.
//
// Reading (AttributeList(text)): every line, the last one too when it lacks
// a line feed, is split at its first "="; a line without "=" is ignored, the
// key may be empty and the value is kept whole (further "=", blanks). Every
// value added (from text or singly) loses its carriage returns and line
// feeds first.
// Writing (toRecord): "TType=" and the smallest "TType" value first (its
// other values are not written), then every other key in order with each of
// its values, one line each, every line ended by a line feed; an empty list
// gives the empty text.
//
// The set operations of the template (insert, find, remove, merge =
// unite, intersect, subtract, ==) look at keys only; intersectValues and
// subtractValues combine values key by key. AttributeListSet orders lists
// by their first "SelPos" value (text order, so "10" before "9"; a list
// without it counts as ""), and lists with equal "SelPos" values are equal
// for every set operation.
//
// Attributes classifies attribute names (exact, case-sensitive): system
// (32 names, maintained by the servers), single-valued (28), multi-valued
// (5) and privileged (2).
//
// Plain values, copied whole; no virtual operations; nothing is shared.
#ifndef ZR_COMMON_SERVER_ATTRIBUTELIST_H
#define ZR_COMMON_SERVER_ATTRIBUTELIST_H

#include <cstdint>
#include <cstdio>
#include <iosfwd>

#include "common/doccache/common/rsortedvector.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class AttributeEntry {
 public:
  AttributeEntry() {}
  explicit AttributeEntry(const RString& key) : key_(key) {}
  // The key with one value, carriage returns and line feeds removed.
  AttributeEntry(const RString& key, const RString& value);
  // The key with a copy of the set, unchanged.
  AttributeEntry(const RString& key, const RStringSet& values) : key_(key), values_(values) {}

  const RString& key() const { return key_; }
  const RStringSet& values() const { return values_; }

  // Removes every carriage return and line feed from value and adds it
  // (nothing when it is present).
  void addValue(const RString& value);
  // Removes oldValue when present, then adds newValue as addValue does.
  void exchangeValue(const RString& oldValue, const RString& newValue);
  // Adds every value of other.
  void addValues(const AttributeEntry& other);
  // Removes one value; false when it was absent.
  bool removeValue(const RString& value) { return values_.remove(value); }
  // The smallest value, "" when there is none.
  RString firstValue() const;
  // False and out = "" without values; else the shortest value (the first
  // in value order among equally short ones) and true.
  bool shortestValue(RString& out) const;

  // Entries compare by key alone.
  bool operator==(const AttributeEntry& o) const { return key_ == o.key_; }
  bool operator<(const AttributeEntry& o) const { return key_ < o.key_; }

 private:
  friend class AttributeList;
  RString key_;
  RStringSet values_;
};

class AttributeList : public RSortedVector<AttributeEntry> {
 public:
  AttributeList() {}
  // Parses a record text (see above).
  explicit AttributeList(const RString& record);

  // The record text (see above).
  RString toRecord() const;

  using RSortedVector<AttributeEntry>::find;
  using RSortedVector<AttributeEntry>::contains;
  using RSortedVector<AttributeEntry>::remove;
  using RSortedVector<AttributeEntry>::insert;
  bool find(const RString& key, int32_t& pos) const { return find(AttributeEntry(key), pos); }
  bool contains(const RString& key) const { return contains(AttributeEntry(key)); }
  bool has(const RString& key) const { return contains(AttributeEntry(key)); }
  // Drops the key's entry; false when there was none.
  bool remove(const RString& key) { return remove(AttributeEntry(key)); }

  // A copy of the key's entry; when absent an empty entry (empty key).
  AttributeEntry get(const RString& key) const;
  // Copies the key's entry into out; false (out untouched) when absent.
  bool lookup(const RString& key, AttributeEntry& out) const;
  // The key's first value and true; false, out untouched, when the key is
  // absent or has no values.
  bool firstValue(const RString& key, RString& out) const;
  // The key's first value, "" when absent or without values.
  RString value(const RString& key) const;
  // The key's shortest value, "" when absent or without values.
  RString shortestValue(const RString& key) const;

  // Adds one value to the key's entry (made when absent).
  void addValue(const RString& key, const RString& value);
  // Inserts the entry, or adds its values to the entry of the same key.
  void addEntry(const AttributeEntry& entry);
  // The key then holds exactly this value.
  void setValue(const RString& key, const RString& value);
  // Exchanges a value of the key; an absent key gets (key, newValue).
  void exchangeValue(const RString& key, const RString& oldValue, const RString& newValue);

  // All keys of both lists; on equal keys this list's entry is kept whole.
  void merge(const AttributeList& other) { unite(other); }
  // For every key of other that this list has too, the values both hold;
  // every other key disappears, as do keys without a common value.
  void intersectValues(const AttributeList& other);
  // Every value that other holds under the same key is removed; entries
  // left without values disappear; keys other lacks stay whole.
  void subtractValues(const AttributeList& other);

  // A debugging aid: per entry the key and a line feed, each value followed
  // by a blank and a line end, then one blank; a line end after the last.
  void print(std::ostream& os) const;
  void printFile(FILE* f) const;

  // Preparing a change command (defined in attributecommands.cpp).
  // Drops what a change must not carry: system attributes, the extra names,
  // "Author"/"Account" unless privileged ("Author" only with keepAuthor
  // too), "Path" unless keepPath, "TimeModified" unless keepTimeModified;
  // single-valued attributes keep their first value, "Title" one title per
  // language (the first two characters; the title from the fourth on).
  void removeUnchangeable(const RStringSet& extra, bool keepPath, bool keepAuthor, bool privileged,
                          bool keepTimeModified);
  // This list is the new one: attributes it lacks come from old; with both,
  // the new values stand for single-valued attributes or exactValues, else
  // the old values are added ("Title": the languages the new list lacks).
  void mergeUpdate(const AttributeList& old, bool exactValues);
  // Per key of to, the values of to that from lacks; no empty entries.
  static AttributeList difference(const AttributeList& from, const AttributeList& to);

 private:
  // The entry of key for changing its values in place (the key, and so the
  // order, stays); null when absent.
  AttributeEntry* entry_(const RString& key);
};

// An AttributeList as the element of an AttributeListSet: ordered and equal
// by its first "SelPos" value.
class SelectionAttributes : public AttributeList {
 public:
  SelectionAttributes() {}
  SelectionAttributes(const AttributeList& list) : AttributeList(list) {}  // NOLINT: a set element
  bool operator==(const SelectionAttributes& o) const {
    return value(selPos()) == o.value(selPos());
  }
  bool operator<(const SelectionAttributes& o) const { return value(selPos()) < o.value(selPos()); }
  // "SelPos".
  static const RString& selPos();
};

typedef RSortedVector<SelectionAttributes> AttributeListSet;

class KvStub;

// The attribute classes; each test looks at the entry's key only.
class Attributes {
 public:
  Attributes() = delete;
  static bool isSystem(const AttributeEntry& entry);
  static bool isSingleValued(const AttributeEntry& entry);
  static bool isMultiValued(const AttributeEntry& entry);
  static bool isPrivileged(const AttributeEntry& entry);

  // Change command lines (defined in attributecommands.cpp), each a line
  // feed and "add " or "rem ", the key, "=" and the value, in key and value
  // order. addLines/remLines leave out system attributes, "Name", "Author"
  // unless authorAllowed and "Path" unless pathAllowed; the Name forms
  // write the "Name" values only.
  static RString addLines(const AttributeList& list, bool pathAllowed, bool authorAllowed);
  static RString remLines(const AttributeList& list, bool pathAllowed, bool authorAllowed);
  static RString addNameLines(const AttributeList& list);
  static RString remNameLines(const AttributeList& list);
  // Brings the object of the current record text to the new attributes
  // (see ChangeAttr): true when the command went through or nothing had
  // to change.
  static bool updateAttributes(KvStub& stub, const RString& current, const AttributeList& wanted,
                               const RStringSet& extra, bool keepPath, bool exactValues,
                               bool keepAuthor, bool privileged, bool versionFlag);
};

#endif
