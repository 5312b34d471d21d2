// Attribute-name constants and the session server's index keys.
//
// kvconst() holds the constants that the programs use to read and write
// object records (type names, attribute names, "Name=" style line prefixes,
// the deleted-record mark "DbjectID="), the word separators, the 15 indexed
// attribute names and one IndexField per indexed attribute. It is built on
// first use (kvconst_init, or the KvConstInit object that every including
// unit holds) and never changed or freed.
//
// Index keys. IndexPrepAttrValue turns one value of an attribute into keys;
// IndexPrepAttrValues all values of it (the key set emptied first). Keys go
// into an RStringSet (sorted, unique; keys already there stay) and the
// functions return the set's count; an attribute that is not indexed (names
// are case-sensitive) or an empty value adds nothing and returns 0. Keys by
// attribute ("folded" = RString::foldToAscii, "first word" = first run of
// non-blanks, "words" = maximal runs of non-separators):
//   Author        first word of folded value, unless "system"
//   Description,  FMultiLanguageText: "<ll>" + each word of the filtered
//   Title         text (see below)
//   Group/UGroup/UName/UServer  "S"/"G"/"U"/"W" + first word of folded value
//   Host          "H" + first token of folded value (ends at blank or '@')
//   Keyword       each word of the folded value
//   Name          first word of folded value
//   RemoteID      "R" + the 16 digits of "0x%08x 0x%08x"
//   Repl, TimeCreated, TimeModified   the value itself
//   Hint          "<LL>" + words of a language-tagged remainder, else words
// keyFieldName: "UName" for the six one-letter-prefixed attributes,
// "TimeCreated" for TimeModified, else the attribute name.
//
// Multi-language values ("en:Zeph Root"): with at least four characters and
// ':' third, the first two (lower-cased) are the code and the rest is the
// text; otherwise the code is "en" and the whole value is the text; three
// characters or fewer give no keys. The code picks the filter list of its
// user-interface language (uiLanguageOfCode, else list 0): lists 0-5 and 8
// fold to lower-case ASCII, 6 ("kr") decodes entities, 7 ("jp") decodes
// entities and lower-cases ASCII words. The key is the code as written
// (lower-cased) and the word, so "ge:" and "de:" keys differ.
//
// Input: values may hold any bytes; a NUL byte ends the text as in every
// RString scan, and nothing reads past a value.
//
// The database server's index keys are built by storage/dbconst.h with its
// own tables; the two share the separators and the filters, no state.
#ifndef ZR_COMMON_KESTOVA_KVCONST_H
#define ZR_COMMON_KESTOVA_KVCONST_H

#include <cstdint>

#include "common/kestova/fieldfilter.h"
#include "common/utils/rarray.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// The 22 word separators, in this order. Tab and line feed are not among them.
const char kWordSeparators[] = " .,\\;-():%?\"'!<>=@[]`|";
const int kWordSeparatorCount = 22;

// Inserts prefix + word into keys for every word of text (maximal runs of
// bytes that are not delimiters; a NUL ends the text). Words that are in
// exclude (when given) are left out.
void insertPrefixedWords(const RString& text, const DelimiterSet& delims, const RString& prefix,
                         RStringSet& keys, const RStringSet* exclude = nullptr);

// One indexed attribute: turns one of its values into index keys.
class IndexField {
 public:
  virtual ~IndexField() {}
  // The attribute's name.
  virtual const RString& getFieldName() const = 0;
  // Inserts the keys of value; returns the set's count. Default: the folded
  // value, when not empty.
  virtual int32_t IndexPrepValue(const RString& value, RStringSet& keys) const;
  // The keys to look a possibly incomplete value up by; default as above.
  virtual int32_t IndexPrepQueryValue(const RString& value, RStringSet& keys) const;
  // The index that holds the keys; default the attribute name.
  virtual RString keyFieldName() const;
};

// A field pointer in a set ordered by field name. Null elements equal
// nothing and order before nothing.
template <class F>
struct FieldByName {
  FieldByName() : field(nullptr) {}
  FieldByName(F* f) : field(f) {}  // NOLINT: a set element is its pointer
  bool operator==(const FieldByName& o) const {
    return field && o.field && field->getFieldName() == o.field->getFieldName();
  }
  bool operator<(const FieldByName& o) const {
    return field && o.field && field->getFieldName() < o.field->getFieldName();
  }
  F* field;
};

typedef RSortedArray<FieldByName<IndexField>> IndexFieldSet;

// The field names, each followed by a blank, then newline and flush.
template <>
void RArrayBase<FieldByName<IndexField>>::print(std::ostream& os) const;

// The field of the multi-language attributes "Title" and "Description".
class FMultiLanguageText : public IndexField {
 public:
  explicit FMultiLanguageText(const RString& attribute) : attribute_(attribute) {}
  ~FMultiLanguageText() override {}
  const RString& getFieldName() const override { return attribute_; }
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override;

  // Appends a filter to the list of user-interface language n (0..8);
  // false, changing nothing, for another n.
  static bool addFilter(int n, const FieldFilterPtr& filter);
  // Makes the list of language n a copy of list; false for n outside 0..8.
  static bool setFilterList(int n, const FieldFilterList& list);
  // The list of language n. REQUIRES: 0 <= n <= 8.
  static const FieldFilterList& filterList(int n);

 private:
  RString attribute_;
};

// Builds the filter-list table when it does not exist yet.
class FMultiLanguageText_Init {
 public:
  FMultiLanguageText_Init();
};

// The constants. Members are named after their text ("Title" -> title,
// "Name=" -> nameEq).
struct KvConstants {
  KvConstants();

  RString separators;  // kWordSeparators
  DelimiterSet separatorSet;
  // Object types.
  RString anchor, link, document, user, group, server;
  RString objectId, deletedObjectIdEq;  // "ObjectID", "DbjectID="
  RString systemUser, anonymousUser;    // "system", "anonymous"
  // Attributes.
  RString type, documentType, rights, parent, subdocs, title, description, hint, uname, account,
      price, ugroup, userver, host, passwd, timeCreated, timeModified, remoteId, repl, timeOpen,
      timeExpire, author, name, keyword, path, size;
  // Record line prefixes.
  RString sizeEq, nameEq, hintEq, unameEq, accountEq, priceEq, ugroupEq, userverEq, hostEq, groupEq,
      serverEq, passwdEq, keywordEq;
  // The 15 indexed attribute names; indexFields[i] belongs to indexedAttributes[i].
  RStringSet indexedAttributes;
  IndexFieldSet indexFields;
};

// The constants, built on first use.
const KvConstants& kvconst();
// Builds the constants (once).
void kvconst_init();

// The keys of one value of attribute (see above).
int32_t IndexPrepAttrValue(const RString& attribute, const RString& value, RStringSet& keys);
// Empties keys, then adds the keys of every non-empty value.
int32_t IndexPrepAttrValues(const RString& attribute, const RStringArray& values, RStringSet& keys);
// The indexed field of attribute, or null.
const IndexField* indexFieldOf(const RString& attribute);

// Every including unit holds one: the first builds the constants before the
// unit's own static objects need them.
class KvConstInit {
 public:
  KvConstInit();
  ~KvConstInit();
};
static KvConstInit kvConstInit_;
static FMultiLanguageText_Init fMultiLanguageTextInit_;

#endif
