// The element vocabulary of exchange files (".zrx") and of the import's
// temporary object files, and the printing of tags. This header is the one
// home of the format's words: element names, attribute names, list values
// and defaults live in the dictionary built by zrxelement.cpp, and the
// escaping of values and the layout of id lists live here too, so that the
// export, the temporary-object writer and the readers share them.
//
// Definitions: ZRXElementDictionary owns one ZRXElementDefinition per element
// (42, in a fixed order), each owning its attribute definitions. A
// dictionary is built whole by its constructor and never changed; each
// writer and parser builds its own.
//
// ZRXElement: one element instance, counted (held through ZRXElementPtr). It
// points at its definition (not owned: the dictionary outlives it) and holds
// its attribute values in byte order of the names; values of one name keep
// the order in which they were set. Defaulted attributes are present from
// construction. A start tag is
//   "<" NAME { " " ATTR "=\"" value "\"" } (">" | "/>") "\n"
// (">" for a container element, "/>" for an empty one); an end tag is
// "</" NAME ">\n". Values are printed as they are: a writer escapes with
// zrxEscape before it sets a value that may hold markup characters.
//
// Not XML: no encoding is declared and values are raw bytes; only "&", "<",
// ">" and the double quote are escaped; a file carries byte offsets and must
// never be reformatted.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXELEMENT_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXELEMENT_H

#include <cstdint>
#include <map>
#include <vector>

#include "common/exchange/utils/ref.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// The declaration line that opens every file the writers produce.
extern const char* const kZRXDeclaration;  // "<?xml version=\"1.0\"?>\n"

// One attribute of an element: its name (upper case), kind and use.
class ZRXAttributeDefinition {
 public:
  enum Kind { kFree = 0, kList = 1 };
  enum Use { kRequired = 0, kOptional = 1, kDefaulted = 2 };

  virtual ~ZRXAttributeDefinition();
  ZRXAttributeDefinition(const ZRXAttributeDefinition&) = delete;
  ZRXAttributeDefinition& operator=(const ZRXAttributeDefinition&) = delete;

  const RString& name() const { return name_; }
  int32_t kind() const { return kind_; }
  int32_t use() const { return use_; }
  // The value every new element carries when the use is kDefaulted.
  const RString& defaultValue() const { return default_; }
  // Whether value may be set: any value for a free attribute, a value of
  // the list for a list attribute.
  virtual bool allows(const RString& value) const = 0;

 protected:
  ZRXAttributeDefinition(const RString& name, int32_t kind, int32_t use)
      : name_(name), kind_(kind), use_(use) {}
  RString default_;

 private:
  RString name_;
  int32_t kind_;
  int32_t use_;
};

// A free value; the default is empty unless the use is kDefaulted.
class ZRXTextAttributeDefinition : public ZRXAttributeDefinition {
 public:
  ZRXTextAttributeDefinition(const RString& name, int32_t use, const RString& defaultValue = "");
  bool allows(const RString&) const override { return true; }
};

// A value from a sorted list of words.
class ZRXEnumAttributeDefinition : public ZRXAttributeDefinition {
 public:
  ZRXEnumAttributeDefinition(const RString& name, int32_t use);
  void addValue(const RString& value) { values_.insert(value); }
  // False, nothing changed, for a value not in the list.
  bool setDefault(const RString& value);
  bool allows(const RString& value) const override { return values_.contains(value); }
  const RStringSet& values() const { return values_; }

 private:
  RStringSet values_;
};

class ZRXElementDefinition {
 public:
  // container: 1 for an element with content and an end tag, 0 for an empty one.
  ZRXElementDefinition(const RString& name, int32_t container);
  ~ZRXElementDefinition();
  ZRXElementDefinition(const ZRXElementDefinition&) = delete;
  ZRXElementDefinition& operator=(const ZRXElementDefinition&) = delete;

  // Takes ownership; false (the definition stays the caller's) for null or
  // a name already present.
  bool addAttribute(ZRXAttributeDefinition* definition);
  // The definition of that exact name, or null.
  const ZRXAttributeDefinition* findAttribute(const RString& name) const;

  const RString& name() const { return name_; }
  int32_t container() const { return container_; }
  // In byte order of the names.
  const std::map<RString, ZRXAttributeDefinition*>& attributes() const { return attributes_; }

 private:
  RString name_;
  int32_t container_;
  std::map<RString, ZRXAttributeDefinition*> attributes_;
};

class ZRXElementDictionary {
 public:
  static const int32_t kDefinitions = 42;

  ZRXElementDictionary();
  ~ZRXElementDictionary();
  ZRXElementDictionary(const ZRXElementDictionary&) = delete;
  ZRXElementDictionary& operator=(const ZRXElementDictionary&) = delete;

  // Exact byte-wise match ("zrx" is not "ZRX"); null when absent.
  ZRXElementDefinition* find(const RString& name) const;
  // The definitions in the order of the format's table (0 .. count-1).
  int32_t count() const { return static_cast<int32_t>(order_.size()); }
  ZRXElementDefinition* at(int32_t i) const;

 private:
  ZRXElementDefinition* define_(const char* name, int32_t container);

  std::map<RString, ZRXElementDefinition*> byName_;
  std::vector<ZRXElementDefinition*> order_;
};

class ZRXElement : public RefCounted {
 public:
  // REQUIRES: definition not null (fatal assertion "No element definition
  // specified"); it must outlive the element.
  explicit ZRXElement(const ZRXElementDefinition* definition);
  ~ZRXElement() override;

  // False, nothing changed, for a name the definition lacks or a list value
  // outside its list. A list attribute keeps one value, the new one; a free
  // attribute set again gets a second value, printed after the first.
  bool setAttribute(const RString& name, const RString& value);
  // As setAttribute, but value becomes the only value of name (a default
  // included). The readers set the first value of each name in a tag this
  // way, so that a value read from the file takes the place of the default.
  bool replaceAttribute(const RString& name, const RString& value);
  // The earliest value set under name (a default counts as set at
  // construction), or "" when there is none.
  RString attribute(const RString& name) const;
  const RString& name() const { return definition_->name(); }
  const ZRXElementDefinition* definition() const { return definition_; }
  // Every value, in byte order of the names (a name set twice appears twice).
  const std::multimap<RString, RString>& values() const { return values_; }

  RString startTag() const;
  // "" for an empty element, which has no end tag.
  RString endTag() const;

 private:
  const ZRXElementDefinition* definition_;
  std::multimap<RString, RString> values_;
};

typedef Ref<ZRXElement> ZRXElementPtr;

// The escaping of values that may hold markup characters (attribute names
// and values of objects, and the index keys taken from them): "&" becomes
// "&#38;" first, then "<" "&#60;", ">" "&#62;" and the double quote "&#34;".
// No other byte changes.
RString zrxEscape(const RString& value);
// The reverse, in one pass: each of the four references becomes its
// character and what a replacement produced is never read again, so
// zrxUnescape(zrxEscape(v)) == v for any bytes v. Other "&" texts stay.
RString zrxUnescape(const RString& text);

// Id lists (OBJECTS, USERS, GROUPS, PARENTS, ...) are written four to a
// line: an item whose position is not a multiple of four is preceded by a
// blank, and the item at every fourth position (3, 7, ...) is followed by a
// newline. The caller gives the position (from 0), as it decides which
// places of its list count; the result is the text to write for the item.
RString zrxListItem(const RString& item, int32_t position);

#endif
