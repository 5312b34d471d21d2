/*
 * Turns server record text into ZR_Private_Object attribute lists and answers questions about
 * them: single values, entries, whether a user may change an attribute, and the title for a
 * language list. Two lazily built name sets, the synthetic attributes and the access and lock
 * attributes, decide in parse_ which record lines are kept, and are also used by
 * selects_access_lock_attributes. Free helpers pick a language-tagged value, split a language list
 * into words, read 32-bit numbers with clamping and split a "major.minor" version; MainKey in
 * objectarray_private.cpp uses title, strtol32 and parse_version.
 */
#include "api/cplusplus/private/object_private.h"

#include <cstdlib>
#include <cstring>

namespace {

// Builds a set on the heap from n C strings; callers keep it through a static pointer.
const RStringSet* makeSet(const char* const* names, int n) {
  RStringSet* set = new RStringSet;
  for (int i = 0; i < n; ++i) set->insert(names[i]);
  return set;
}

}  // namespace

const RStringSet& synthetic_attributes() {
  static const char* const kNames[] = {"Parent",      "ObjectID",           "FullTextQuery",
                                       "KeyQuery",    "ZR_EffectiveAccess", "ZR_ExtendedAccess",
                                       "ZR_UserLock", "ZR_SessionLock"};
  // Never freed: records may be parsed while other statics are destroyed.
  static const RStringSet* set = makeSet(kNames, 8);
  return *set;
}

const RStringSet& access_lock_attributes() {
  static const char* const kNames[] = {"ZR_EffectiveAccess", "ZR_ExtendedAccess", "ZR_UserLock",
                                       "ZR_SessionLock"};
  // Built on first call and never freed, for the same reason as the synthetic set above.
  static const RStringSet* set = makeSet(kNames, 4);
  return *set;
}

// Calling the accessor once is enough to build the set before first real use.
void init_synthetic_attributes() { synthetic_attributes(); }

void init_access_lock_attributes() { access_lock_attributes(); }

bool selects_access_lock_attributes(const RStringSet& selector) {
  const RStringSet& names = access_lock_attributes();
  // Stops at the first selector name found in the set; an empty selector gives false.
  for (int32_t i = 0; i < selector.count(); ++i)
    if (names.contains(selector[i])) return true;
  return false;
}

ZR_Private_Object::ZR_Private_Object(const RString& record) { parse_(record, false, nullptr); }

ZR_Private_Object::ZR_Private_Object(const RString& record, int keepSynthetic) {
  // Only the low byte counts, so 0x100 drops the synthetic attributes like 0 does.
  parse_(record, (keepSynthetic & 0xff) != 0, nullptr);
}

ZR_Private_Object::ZR_Private_Object(const RString& record, const RStringSet* selector) {
  parse_(record, false, selector);
}

ZR_Private_Object::ZR_Private_Object(const AttributeList& attributes) : attributes_(attributes) {}

void ZR_Private_Object::parse_(const RString& record, bool keepAll, const RStringSet* selector) {
  const RStringSet& synthetic = synthetic_attributes();
  int pos = 0;
  const int len = record.length();
  while (pos < len) {
    RString line;
    // Each call moves pos past one line; consecutive line feeds yield no token, which is why empty
    // lines add nothing.
    if (!record.nextToken(pos, '\n', line)) {
      // Only line feeds (or a NUL) are left.
      pos = len;
      continue;
    }
    int eq = line.index('=');
    // A line without "=" carries no attribute and is skipped.
    if (eq < 0) continue;
    // The name is the text before the first "="; the value is everything after it, including any
    // further "=".
    RString name = line.substr(0, eq - 1);
    // A line is kept unless it is synthetic and neither keepAll nor the selector allows it:
    // "ObjectID=5" is dropped by the plain constructor, but kept when the selector contains
    // "ObjectID".
    if (keepAll || !synthetic.contains(name) || (selector && selector->contains(name)))
      attributes_.addValue(name, line.substrFrom(eq + 1));
  }
}

bool ZR_Private_Object::value(const RString& name, RString& out) const {
  RString v = attributes_.value(name);
  // An empty first value is reported as absent, so callers cannot tell an empty value from a
  // missing name.
  if (v.length() == 0) return false;
  out = v;
  return true;
}

bool ZR_Private_Object::attribute(int32_t i, AttributeEntry& out) const {
  if (i < 0 || i >= attributes_.count()) return false;
  // Entries with an empty name, made from lines that start with "=", are hidden from callers here.
  if (attributes_[i].key().length() == 0) return false;
  out = attributes_[i];
  return true;
}

bool ZR_Private_Object::changeable(const AttributeEntry& entry, const RString& user,
                                   int privileged) const {
  // Only the low byte of privileged counts.
  const bool priv = (privileged & 0xff) != 0;
  const RString& name = entry.key();
  if (Attributes::isSystem(entry)) return false;
  // Only the first "DC_" in the name is checked; at offset 3 it matches names such as "ZR_DC_x".
  const char* dc = std::strstr(name.chars(), "DC_");
  if (dc && dc - name.chars() == 3) return false;
  static const char* const kFixed[] = {
      "TimeModified", "ZR_BirthPlaceID", "ZR_BirthPlaceHint", "ZR_BirthTimeCreated",
      "Hint",         "Position"};
  for (const char* fixed : kFixed)
    if (name == fixed) return false;
  if (name == "Path") {
    RString type = attributes_.value("DocumentType");
    // Path may be changed only for these two document types; for any other type, or without one,
    // it is fixed.
    return type == "CGI" || type == "Remote";
  }
  if (name == "Author" || name == "Account") return priv;
  // The record's author may change "Rights" without privilege; anyone else needs privilege.
  if (name == "Rights") return attributes_.value("Author") == user || priv;
  return true;
}

RString ZR_Private_Object::title(const RStringArray& languages) const {
  int32_t pos;
  if (!attributes_.find(RString("Title"), pos)) return RString();
  return language_value(attributes_[pos].values(), languages);
}

RString language_value(const RStringSet& values, const RStringArray& languages) {
  if (values.count() == 0) return RString();
  const RString* chosen = nullptr;
  // Languages are tried in preference order and values in set order. With languages ["de","en"]
  // and values {"en:Hello","fr:Salut"}, "de" finds nothing, "en" picks "en:Hello", and the result
  // is "Hello".
  for (int32_t l = 0; l < languages.count() && !chosen; ++l) {
    for (int32_t i = 0; i < values.count(); ++i) {
      const RString& t = values[i];
      // The tag is the first two characters, compared whole with the language, and it must be
      // followed by ":".
      if (t.length() > 2 && t[2] == ':' && t.substr(0, 1) == languages[l]) {
        chosen = &t;
        break;
      }
    }
  }
  // With no match, the first value in set order is used; its tag is still cut when it has one.
  if (!chosen) chosen = &values[0];
  if (chosen->length() > 2 && (*chosen)[2] == ':') return chosen->substrFrom(3);
  return *chosen;
}

void ZR_Private_Object::swap(ZR_Private_Object& o) {
  // key_ is exchanged by copying the short key text, while the attribute lists are exchanged
  // without copying.
  RString k = key_;
  key_ = o.key_;
  o.key_ = k;
  attributes_.swap(o.attributes_);
}

RStringArray split_language_list(const RString& text) {
  RStringArray words;
  const char* s = text.chars();
  const int len = text.length();
  int start = -1;
  for (int i = 0; i <= len; ++i) {
    // A byte counts as a letter when it is above 64 as a signed char. Bytes 0x80 and above are
    // negative, so they act as separators, and "en, de-DE" gives "en", "de", "DE".
    const bool letter = i<len&& static_cast<signed char>(s[i])> 64;
    if (letter && start < 0) start = i;
    if (!letter && start >= 0) {
      words.append(RString(s + start, i - start));
      start = -1;
    }
  }
  return words;
}

int32_t strtol32(const RString& text) { return strtol32(text.chars()); }

int32_t strtol32(const char* text) {
  long v = std::strtol(text, nullptr, 0);
  // Values beyond the 32-bit range are clamped to its ends rather than truncated.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void parse_version(const RString& text, int32_t& major, int32_t& minor) {
  int pos = 0;
  RString majorText;
  // nextToken leaves pos at the dot that ends the major token, so the minor text starts one byte
  // later. For "3.12" this gives major 3 and minor 12.
  text.nextToken(pos, '.', majorText);
  major = strtol32(majorText);
  minor = strtol32(text.substrFrom(pos + 1));
}
