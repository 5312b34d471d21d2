// ZRLanguage: a language as a two-letter ISO 639 code, or no language.
//
// Every code read from a client or a stored record goes through the C string
// constructor, which accepts exactly two characters that stand in the
// language table (139 codes with their English names), after mapping the
// older codes the system used before it followed ISO 639: "ge" -> "de",
// "jp" -> "ja", "sp" -> "es", "kr" -> "ko" (exact, case-sensitive). Anything
// else (unknown, malformed, null, upper case) is the empty language; nothing
// is reported.
//
// Values compare and order by their code, byte-wise. The user-interface
// language numbers 0..8 of the program messages map onto codes: 0 en,
// 1 and 2 de (German and Styrian), 3 fr, 4 it, 5 es, 6 ko, 7 ja, 8 hu.
//
// ZRLanguageArray: the sorted, duplicate-free set of languages (the
// RSortedArray operations), filled from code lists: tokens separated by any
// run of blanks, tabs and commas; invalid tokens and duplicates are skipped.
//
// Start-up: the language table is built on first use (a function-local
// static), so it exists whatever the order of static initialisation; the
// ZRLanguageInit object below builds it before the including unit's own
// code runs. The table is never changed or freed. No threads.
#ifndef ZR_COMMON_KESTOVA_ZRLANGUAGE_H
#define ZR_COMMON_KESTOVA_ZRLANGUAGE_H

#include <cstdint>
#include <iosfwd>

#include "common/utils/rarray.h"
#include "common/utils/str.h"

class ZRLanguage {
 public:
  // The empty language.
  ZRLanguage() {}
  // The normalised code when isValid(code) holds, else the empty language.
  ZRLanguage(const char* code);  // NOLINT: codes convert implicitly
  // The user-interface language of number n (0..8), else the empty language.
  explicit ZRLanguage(int32_t uiLanguage);

  const RString& code() const { return code_; }
  bool empty() const { return code_.length() == 0; }
  // The English name; a process-wide empty string for the empty language.
  const RString& name() const;

  bool operator==(const ZRLanguage& o) const { return code_ == o.code_; }
  bool operator!=(const ZRLanguage& o) const { return code_ != o.code_; }
  bool operator<(const ZRLanguage& o) const { return code_ < o.code_; }

  // Not null, exactly two characters, and the normalised code is known.
  static bool isValid(const char* code);
  // Not null, exactly two characters, and known as given (old codes fail).
  static bool isISO(const char* code);
  // The ISO code for an old code, else the characters of code (whose
  // lifetime the result shares).
  static const char* normalize(const RString& code);
  // Builds the table and the user-interface values once.
  static void init();

 private:
  RString code_;
};

// The codes, each followed by one blank, then newline and flush.
template <>
void RArrayBase<ZRLanguage>::print(std::ostream& os) const;

class ZRLanguageArray : public RSortedArray<ZRLanguage> {
 public:
  ZRLanguageArray() {}
  explicit ZRLanguageArray(const RString& list) { add(list); }

  using RSortedArray<ZRLanguage>::remove;
  using RSortedArray<ZRLanguage>::contains;

  // Inserts every valid language of the list, in order, once.
  void add(const RString& list);
  // Removes every language of the list.
  void remove(const RString& list);
  // Whether the (normalised) code is a member; an invalid code never is.
  bool contains(const char* code) const { return contains(ZRLanguage(code)); }
};

class ZRLanguageInit {
 public:
  ZRLanguageInit() { ZRLanguage::init(); }
};
static ZRLanguageInit zrLanguageInit_;

#endif
