// Language keywords (index field kind 2) and stop lists.
//
// DBLangKeywordField::IndexPrepValue turns a language-tagged value into
// keys. A value of at least three characters with ':' third is "ll:text":
// the two letters, lower-cased, become a ZRLanguage (old codes map to ISO,
// so "ge:" and "de:" both give "de"; an unknown code gives the empty
// language and thus keys without prefix); any other value is English text.
// The text runs through the language's filter list, is split at the word
// separators of DbConst, and each word that is not a stop word of the
// language (when stop lists are enabled) gives the key code + word. An
// empty text or a failing filter list gives no keys.
//
// The language filter table, one per process, built on first use and never
// freed: filter lists by language, and a default list (one
// SGMLISOToLowerASCIIFilter) for languages without their own. It is changed
// only during start-up (addFilter, addFilterList).
//
// DBStopList: a set of stop words. The file "stoplists/stoplist.<code>"
// holds one word per line, ended by a line feed; the bytes of a line are the
// word, unchanged (a carriage return stays part of it, an empty line is the
// empty word). read() takes lines of any length, a last line without a line
// feed, and stops at the end of the file or at a read error (reported as
// false, the words read so far kept). Words are compared byte-wise with the
// words of the filtered text.
#ifndef ZR_SERVER_LUMASTORE_STORAGE_DBLANGKEYWORD_H
#define ZR_SERVER_LUMASTORE_STORAGE_DBLANGKEYWORD_H

#include <cstdint>

#include "common/kestova/fieldfilter.h"
#include "common/kestova/zrlanguage.h"
#include "server/lumastore/storage/dbconst.h"

class DBLangKeywordField : public DBIndexField {
 public:
  explicit DBLangKeywordField(const RString& attribute) : DBIndexField(attribute, kLangKeyword) {}
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override;

  // The list of language, or the default list. The reference holds until
  // the table is next changed.
  static const FieldFilterList& filterList(const ZRLanguage& language);
  // Appends filter to the language's list; a language without a list gets
  // one holding only this filter.
  static void addFilter(const ZRLanguage& language, const FieldFilterPtr& filter);
  // Gives the language a copy of list, unless it has a list already.
  static void addFilterList(const ZRLanguage& language, const FieldFilterList& list);
};

// Builds the language filter table when it does not exist yet; every unit
// that includes this header holds one.
class DBLangKeywordField_Init {
 public:
  DBLangKeywordField_Init();
};
static DBLangKeywordField_Init dbLangKeywordFieldInit_;

class DBStopList {
 public:
  DBStopList() {}
  virtual ~DBStopList() {}
  DBStopList(const DBStopList&) = delete;
  DBStopList& operator=(const DBStopList&) = delete;

  // Adds the lines of the file at path. False when it cannot be opened or
  // a read fails.
  bool read(const RString& path);
  void add(const RString& word) { words_.insert(word); }
  bool isStopWord(const RString& word) const { return words_.contains(word); }
  const RStringSet& words() const { return words_; }

 private:
  RStringSet words_;
};

#endif
