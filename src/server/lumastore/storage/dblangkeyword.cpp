// Language keywords: the filter table, the key preparation and stop lists.
#include "server/lumastore/storage/dblangkeyword.h"

#include <fcntl.h>

#include "common/utils/file.h"
#include "common/utils/zrassert.h"

namespace {

// One language's own filter list; ordered and compared by the language.
struct LanguageFilters {
  LanguageFilters() {}
  LanguageFilters(const ZRLanguage& l, const FieldFilterList& f) : language(l), filters(f) {}
  // Equality and order look only at the language, so a probe built with an empty list finds a
  // language's entry in filterList and addFilter.
  bool operator==(const LanguageFilters& o) const { return language == o.language; }
  bool operator<(const LanguageFilters& o) const { return language < o.language; }

  ZRLanguage language;
  FieldFilterList filters;
};

struct LanguageFilterTable {
  // The default list serves every language without its own entry, untagged English text included
  // unless English gets its own list.
  LanguageFilterTable() { defaultList.append(new SGMLISOToLowerASCIIFilter); }

  RSortedArray<LanguageFilters> languages;
  FieldFilterList defaultList;
};

// Built on first use, never freed.
LanguageFilterTable& filterTable() {
  static LanguageFilterTable* table = new LanguageFilterTable;
  return *table;
}

const ZRLanguage& english() {
  static const ZRLanguage* en = new ZRLanguage("en");
  return *en;
}

// Only ASCII capitals change; any other byte stays as it is, so such a tag misses the letterCodes
// fast path.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The language of every code of two letters a-z, at (first - 'a') * 26 +
// (second - 'a'), so that a tag costs no search of the language table.
// Built on first use, never freed.
const ZRLanguage* letterCodes() {
  static const ZRLanguage* const codes = [] {
    // There are 676 entries; for example "de" sits at 3 * 26 + 4 = 82.
    ZRLanguage* fresh = new ZRLanguage[26 * 26];
    for (int a = 0; a < 26; ++a)
      for (int b = 0; b < 26; ++b) {
        const char code[3] = {static_cast<char>('a' + a), static_cast<char>('a' + b), '\0'};
        fresh[a * 26 + b] = ZRLanguage(code);
      }
    return fresh;
  }();
  return codes;
}

bool isLetter(char c) { return c >= 'a' && c <= 'z'; }

// The language of a value "ll:text": its first two characters, lower-cased.
ZRLanguage languageTag(const RString& value) {
  // The caller has checked a length of at least three, so both reads are in range; "DE:x" gives
  // "de" and index 82, while "1x:y" builds ZRLanguage("1x") on every call.
  const char code[3] = {lowerAscii(value[0]), lowerAscii(value[1]), '\0'};
  if (isLetter(code[0]) && isLetter(code[1]))
    return letterCodes()[(code[0] - 'a') * 26 + (code[1] - 'a')];
  return ZRLanguage(code);
}

const int kChunk = 4096;

}  // namespace

const FieldFilterList& DBLangKeywordField::filterList(const ZRLanguage& language) {
  LanguageFilterTable& t = filterTable();
  int32_t pos;
  // A language without an entry falls back to the default list.
  if (t.languages.count() != 0 &&
      t.languages.find(LanguageFilters(language, FieldFilterList()), pos))
    return t.languages[pos].filters;
  return t.defaultList;
}

void DBLangKeywordField::addFilter(const ZRLanguage& language, const FieldFilterPtr& filter) {
  LanguageFilterTable& t = filterTable();
  LanguageFilters entry(language, FieldFilterList());
  int32_t pos;
  // The array is ordered by language only, so the old list is copied out, the entry removed, and
  // the entry reinserted with the longer list instead of being changed in place.
  if (t.languages.find(entry, pos)) {
    entry.filters = t.languages[pos].filters;
    t.languages.remove(entry);
  }
  entry.filters.append(filter);
  t.languages.insert(entry);
}

void DBLangKeywordField::addFilterList(const ZRLanguage& language, const FieldFilterList& list) {
  filterTable().languages.insert(LanguageFilters(language, list));
}

DBLangKeywordField_Init::DBLangKeywordField_Init() {
  zr_trace("DBLangKeywordField_Init::DBLangKeywordField_Init");
  // Touching the table here makes sure it exists before other static objects of the unit use it.
  filterTable();
}

int32_t DBLangKeywordField::IndexPrepValue(const RString& value, RStringSet& keys) const {
  if (verbose_flag) zr_trace("DBLangKeywordField::IndexPrepValue()");
  // "de:Haus" is tagged and gives language de with the text "Haus"; "Hello" or "x:y" (third
  // character 'y') is treated as English with the whole value as text.
  const bool tagged = value.length() >= 3 && value[2] == ':';
  const ZRLanguage language = tagged ? languageTag(value) : english();
  const RString text = tagged ? value.substrFrom(3) : value;
  const RString& prefix = language.code();
  // A bare tag such as "de:" adds no keys but still returns the set's current count.
  if (text.length() == 0) return keys.count();
  if (verbose_flag)
    zr_trace((RString("DBLangKeywordField::IndexPrepValue(): mltext = ") + text).chars());

  RString filtered;
  // A failing filter list leaves keys untouched.
  if (!filterList(language).doIt(text, filtered)) {
    if (verbose_flag)
      zr_trace((RString("DBLangKeywordField::IndexPrepValue(): filter list failed for language ") +
                prefix)
                   .chars());
    return keys.count();
  }
  // No stop list applies when stop lists are off or the code has none; each key is the code
  // followed by a word.
  const DBStopList* stop = DbConst::stopListsEnabled() ? DbConst::stopList(prefix) : nullptr;
  insertPrefixedWords(filtered, DbConst::separatorSet(), prefix, keys,
                      stop ? &stop->words() : nullptr);
  return keys.count();
}

bool DBStopList::read(const RString& path) {
  PlainFile file;
  if (!file.open(path.chars(), O_RDONLY, 0666)) return false;
  RStringArray lines;
  RString partial;  // the start of a line that a chunk cut off
  char buffer[kChunk];
  bool ok = true;
  for (;;) {
    int n = file.read(buffer, kChunk);
    // After a read error the unfinished partial line is dropped, but the complete lines are still
    // added below.
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    int start = 0;
    for (int i = 0; i < n; ++i) {
      if (buffer[i] != '\n') continue;
      // For example, the chunks "foo\nba" and "r\n" give "foo", then keep "ba" in partial until
      // the next chunk completes it as "bar".
      if (partial.length() != 0) {
        partial.append(buffer + start, i - start);
        lines.append(partial);
        partial = RString();
      } else {
        lines.append(RString(buffer + start, i - start));
      }
      start = i + 1;
    }
    if (start < n) partial.append(buffer + start, n - start);
  }
  if (ok && partial.length() != 0) lines.append(partial);  // no line feed after the last line
  file.close();
  // Sorted once rather than inserted one by one.
  int32_t count = lines.count();
  // An empty file adds no words but still returns true.
  if (count != 0) {
    RString* array = new RString[count];
    for (int32_t i = 0; i < count; ++i) array[i] = lines[i];
    RStringSet fresh;
    fresh.adopt(count, array, count);
    // unite merges with the words already held, so several read() calls add up.
    words_.unite(fresh);
  }
  return ok;
}
