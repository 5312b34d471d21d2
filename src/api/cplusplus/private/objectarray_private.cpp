/*
 * Builds the byte-string sort key of each object and sorts an object array by it. MainKey walks
 * the sort order text one character at a time: each one-letter key appends one terminated
 * component, and each parenthesised key goes to parenthesised, which shares a map of already
 * chosen values with later keys of the same name. ZR_Private_ObjectField::sort takes each
 * parameter from the caller or the array, computes every key, sorts (key, position) pairs and then
 * moves each object once into its place. split_at_char splits both the fields of a parenthesised
 * key and the language lists of E keys.
 */
#include "api/cplusplus/private/objectarray_private.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

// The ascending terminator is below every printable byte, so a text sorts before its longer
// extensions: "ab" then 0x01 comes before "abc" then 0x01.
const char kAscending = '\x01';
const char kDescendingLetter = '\xAD';
// After a complemented text, 0xFF is above the complement of every byte from 0x02 on, so a shorter
// text sorts after its extensions, as descending order needs.
const char kDescendingText = '\xFF';

// The attribute names that the letters read, made once.
struct KeyNames {
  RString sequence{"Sequence"}, author{"Author"}, timeCreated{"TimeCreated"},
      timeExpire{"TimeExpire"}, timeModified{"TimeModified"}, name{"Name"}, timeOpen{"TimeOpen"},
      parent{"Parent"}, score{"Score"}, ttype{"TType"}, ugroup{"UGroup"}, uname{"UName"},
      version{"ZR_Version"}, documentType{"DocumentType"}, collectionType{"CollectionType"};
};

const KeyNames& names() {
  // Allocated once and never freed, like the name sets in object_private.cpp.
  static const KeyNames* n = new KeyNames;
  return *n;
}

// Numbers as printf writes them; format takes one unsigned long long.
RString formatted(const char* format, unsigned long long v) {
  char buf[32];
  // snprintf returns the length it wrote, so the RString holds just the digits.
  int n = std::snprintf(buf, sizeof buf, format, v);
  return RString(buf, n);
}

// "%08ld" of a signed number.
RString eightDigits(long long v) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%08lld", v);
  return RString(buf, n);
}

// A two-digit year gets its century: "yy/..." or a bare "yy".
RString withCentury(const RString& v) {
  if ((v.length() > 1 && v[2] == '/') || v.length() == 2) return RString("19") + v;
  return v;
}

RString created(const AttributeList& a) {
  RString v = a.value(names().timeCreated);
  // A 17-character creation time gets "19" put in front so that it lines up with full-year values.
  return v.length() == 17 ? RString("19") + v : v;
}

RString sequenceText(const AttributeList& a) {
  RString v = a.value(names().sequence);
  long long n = std::strtoll(v.chars(), nullptr, 10);  // atol; empty is 0
  if (n >= 0) return eightDigits(n);
  // A negative sequence keeps its magnitude in eight digits, then complements it after the "-" so
  // that larger magnitudes sort first. For -5, "00000005" becomes "-" followed by the complement
  // of each digit byte.
  RString magnitude = formatted("%08llu", 0ULL - static_cast<unsigned long long>(n));
  return RString("-") + magnitude.negate();
}

RString versionText(const AttributeList& a) {
  RString v = a.value(names().version);
  // "experimental" is kept as text; any other version becomes 16 digits, for example "3.12" gives
  // "0000000300000012".
  if (v == "experimental") return v;
  int32_t major, minor;
  parse_version(v, major, minor);
  return eightDigits(major) + eightDigits(minor);
}

RString documentClass(const AttributeList& a) {
  RString type = a.value(names().documentType);
  if (type == "Image") return "A";
  if (type == "text") return "B";
  if (type == "collection") return a.value(names().collectionType) == "Cluster" ? "C" : "D";
  return "D";
}

RString documentKind(const AttributeList& a) {
  RString type = a.value(names().documentType);
  if (type == "collection") return a.value(names().collectionType) == "Cluster" ? "C" : "A";
  if (type.length() == 0) return RString();
  char c = type[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return RString(&c, 1);
}

RString userOrGroup(const AttributeList& a) {
  RString type = a.value(names().ttype);
  // The type is compared in lower case, so "Group" and "GROUP" both select the group branch.
  type.toLower();
  if (type == "group") return RString("B") + a.value(names().ugroup);
  if (type == "user") return RString("A") + a.value(names().uname);
  return RString();
}

// Appends text ended by the terminator of the direction.
void put(RString& key, RString text, bool descending, char descendingTerminator) {
  // Descending text is complemented byte by byte, so for example 'a' (0x61) becomes 0x9F, which
  // reverses the unsigned order. The caller chooses the terminator.
  if (descending) {
    key += text.negate();
    key += descendingTerminator;
  } else {
    key += text;
    key += kAscending;
  }
}

char typeLetter(const RString& typeField, const RString& name, const AttributeList& typeInfo) {
  if (typeField.length() > 0) {
    signed char c = static_cast<signed char>(typeField[0]);
    // A lower-case type letter is upper-cased, so "(Size:i:+)" is treated as I.
    return static_cast<char>(c > 96 ? c - 32 : c);
  }
  RString type = typeInfo.value(name);
  if (type == "Integer") return 'I';
  if (type == "Time") return 'D';
  if (type == "Float") return 'F';
  if (type == "LangKeyword") return 'L';
  return 'S';
}

RString adjusted(char letter, const RString& v) {
  if (letter == 'D') return withCentury(v);
  if (letter == 'L' && v.length() > 1 && v[2] == ':') return v.substrFrom(3);
  return v;
}

// One parenthesised key: text is what stood between the parentheses.
void parenthesised(RString& key, const RString& text, const AttributeList& attributes,
                   const RStringArray& languages, const AttributeList& typeInfo,
                   RStringMap& chosen) {
  RStringArray fields = split_at_char(text, ':');
  // Exactly three fields and a non-empty name are required; otherwise the key appends nothing.
  if (fields.count() != 3 || fields[0].length() == 0) return;
  const RString& name = fields[0];
  const RString& direction = fields[2];

  RStringSet values;
  int32_t at;
  // If an earlier parenthesised key of this name already chose a value, that value alone is used,
  // so that every key of the name describes the same value.
  const bool remembered = chosen.find(RStringPair(name), at);
  if (remembered) {
    values.insert(chosen[at].value);
  } else {
    int32_t pos;
    if (attributes.find(name, pos)) values = attributes[pos].values();
  }

  const char letter = typeLetter(fields[1], name, typeInfo);
  // An empty direction appends nothing, even though the type letter has been worked out.
  if (direction.length() == 0) return;
  bool descending = false;
  if (letter != 'E') {
    // For E the direction is a language list, so it needs no "+" or "-".
    if (direction[0] != '+' && direction[0] != '-') return;
    descending = direction[0] == '-';
  }

  int32_t pick = -1;  // the value chosen for the name, an index into values
  RString text_;
  switch (letter) {
    case 'D':
    case 'F':
    case 'L':
    case 'S': {
      RString best;
      for (int32_t i = 0; i < values.count(); ++i) {
        RString a = adjusted(letter, values[i]);
        // Keeps the greatest adjusted value; on ties the earlier value in set order stays picked.
        if (pick < 0 || best < a) {
          best = a;
          pick = i;
        }
      }
      text_ = best.foldToAscii();
      ZR_VERBOSE("DEB_SORTKEY", "SortedObject::MainKey()   " << letter << ": " << text_ << "@");
      put(key, text_, descending, kDescendingText);
      break;
    }
    case 'I': {
      int32_t best = 0;
      for (int32_t i = 0; i < values.count(); ++i) {
        int32_t n = strtol32(values[i]);
        if (pick < 0 || n > best) {
          best = n;
          pick = i;
        }
      }
      // Signed order onto unsigned order, inverted for descending.
      uint32_t u = static_cast<uint32_t>(best) + 0x80000000u;
      if (descending) u = ~u;
      text_ = formatted("%08llX", u);
      ZR_VERBOSE("DEB_SORTKEY", "SortedObject::MainKey()   I: " << text_ << "@");
      // The hex text already carries the direction, so it is always appended as ascending.
      put(key, text_, false, kAscending);
      break;
    }
    case 'E': {
      RStringArray wanted;
      RStringArray listed = split_at_char(direction, ';');
      for (int32_t i = 0; i < listed.count(); ++i) {
        if (listed[i] == "%lang")
          wanted += languages;
        else
          wanted.append(listed[i]);
      }
      int32_t position = 0xFFFF;
      for (int32_t l = 0; l < wanted.count() && pick < 0; ++l) {
        const RString& lang = wanted[l];
        if (lang.length() == 0) continue;
        for (int32_t i = 0; i < values.count(); ++i) {
          // Compares the value's first lang.length() bytes with the language. With wanted
          // ["de","en"] and values {"en:Hi"}, the first match is at index 1, so the key text is
          // "0001".
          if (values[i].substr(0, lang.length() - 1) == lang) {
            // The position counts wanted entries, empty ones included, so an empty entry still
            // moves the positions of later languages.
            position = l;
            pick = i;
            break;
          }
        }
      }
      text_ = formatted("%04llX", static_cast<unsigned long long>(position));
      ZR_VERBOSE("DEB_SORTKEY", "SortedObject::MainKey()   E: " << text_);
      put(key, text_, false, kAscending);
      break;
    }
    default:
      return;
  }
  // The raw value picked, not its adjusted or folded form, is remembered for later keys of the
  // name.
  if (!remembered && pick >= 0) chosen.insert(RStringPair(name, values[pick]));
}

}  // namespace

RStringArray split_at_char(const RString& text, char separator) {
  RStringArray fields;
  const char* s = text.chars();
  const int len = text.length();
  int start = 0;
  // Going up to len closes the last field, so "a: b:" gives "a", "b" and an empty field.
  for (int i = 0; i <= len; ++i) {
    if (i < len && s[i] != separator) continue;
    int b = start, e = i;
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    fields.append(RString(s + b, e - b));
    start = i + 1;
  }
  return fields;
}

void ZR_Private_Object::MainKey(const RString& sortOrder, const RStringArray& languages,
                                const AttributeList& typeInfo) {
  const KeyNames& n = names();
  const AttributeList& a = attributes_;
  RString key;
  RStringMap chosen;
  bool descending = false;
  const char* s = sortOrder.chars();
  const int len = sortOrder.length();
  for (int i = 0; i < len; ++i) {
    const char c = s[i];
    // A "-" only marks the next one-letter key as descending; it is cleared after that key and is
    // neither used nor cleared by parenthesised keys.
    if (c == '-') {
      descending = true;
      continue;
    }
    if (c == '(') {
      int close = sortOrder.index(')', i + 1);
      // Without a closing ")", the rest of the sort order is not read.
      if (close < 0) break;  // swallows the rest
      parenthesised(key, sortOrder.substr(i + 1, close - 1), a, languages, typeInfo, chosen);
      i = close;
      continue;
    }
    RString text;
    switch (c) {
      case '#':
        text = sequenceText(a);
        break;
      case 'A':
        text = a.value(n.author);
        text.toLower();
        break;
      case 'C':
        text = created(a);
        break;
      case 'E':
        text = withCentury(a.value(n.timeExpire));
        break;
      case 'M':
        text = a.value(n.timeModified);
        if (text.length() == 0) text = created(a);
        break;
      case 'N':
        text = a.value(n.name);
        break;
      case 'O':
        text = withCentury(a.value(n.timeOpen));
        break;
      case 'P':
        text = a.value(n.parent);
        text.toLower();
        break;
      case 'S':
        text = a.value(n.score);
        break;
      case 'T':
        text = title(languages);
        text.foldToAscii();
        break;
      case '%':
        text = userOrGroup(a);
        break;
      case '$':
        text = versionText(a);
        break;
      case '@':
        text = documentClass(a);
        break;
      case 't':
        text = documentKind(a);
        break;
      default:
        break;  // the terminator alone
    }
    // Every character that reaches this point appends a terminator, even when its text is empty,
    // so keys stay aligned component by component.
    put(key, text, descending, kDescendingLetter);
    descending = false;
  }
  key_ = key;
}

namespace {

// A sort element: an object's key and its position before the sort. It
// compares as the object does, so the merge sort moves these exactly as it
// would move the objects.
struct KeySlot {
  // A copy of the object's key; sorting these pairs avoids moving whole attribute lists.
  RString key;
  int32_t position = 0;
  bool operator<(const KeySlot& o) const { return key < o.key; }
  bool operator==(const KeySlot& o) const { return key == o.key; }
};

// Joins the languages with commas for the trace.
RString listText(const RStringArray& list) {
  RString t;
  for (int32_t i = 0; i < list.count(); ++i) {
    if (i) t += ',';
    t += list[i];
  }
  return t;
}

// Writes one "name=value" pair per value of the table, separated by blanks, for the trace.
RString tableText(const AttributeList& table) {
  RString t;
  for (int32_t i = 0; i < table.count(); ++i) {
    const RStringSet& v = table[i].values();
    for (int32_t j = 0; j < v.count(); ++j) {
      if (t.length()) t += ' ';
      t += table[i].key();
      t += '=';
      t += v[j];
    }
  }
  return t;
}

}  // namespace

bool ZR_Private_ObjectField::sort(const ZR_Private_SortParams& caller) {
  const ZR_Private_SortParams& own = params_;
  ZR_VERBOSE("DEB_SORTPARAMS", "ZR_Private_ObjectField::sort(): [system/user]sortOrder="
                                   << static_cast<int>(own.sortOrderPriority()) << "/"
                                   << static_cast<int>(caller.sortOrderPriority()));
  // The caller's value wins only when it is not empty and either the array's flag is clear or the
  // caller's flag is set. With the array's flag set and the caller's clear, the array's own value
  // is used even if the caller gave one.
  const RString& order =
      caller.sortOrder().length() > 0 && (!own.sortOrderPriority() || caller.sortOrderPriority())
          ? caller.sortOrder()
          : own.sortOrder();
  const RStringArray& languages =
      caller.languages().count() > 0 && (!own.languagesPriority() || caller.languagesPriority())
          ? caller.languages()
          : own.languages();
  const AttributeList& typeInfo =
      caller.typeInfo().count() > 0 && (!own.typeInfoPriority() || caller.typeInfoPriority())
          ? caller.typeInfo()
          : own.typeInfo();
  ZR_VERBOSE("DEB_SORTPARAMS", "ZR_Private_ObjectField::sort(): sortOrder=" << order << "@");
  ZR_VERBOSE("DEB_SORTPARAMS",
             "ZR_Private_ObjectField::sort(): languages=" << listText(languages) << "@");
  ZR_VERBOSE("DEB_SORTPARAMS",
             "ZR_Private_ObjectField::sort(): typeInfo=" << tableText(typeInfo) << "@");

  const int32_t n = objects_.count();
  // An empty array has nothing to sort, so no keys are computed.
  if (n == 0) return true;
  KeySlot* slots = new KeySlot[n]();
  for (int32_t i = 0; i < n; ++i) {
    objects_[i].MainKey(order, languages, typeInfo);
    slots[i].key = objects_[i].key();
    slots[i].position = i;
  }
  RArray<KeySlot> order_;
  order_.adopt(n, slots, n);
  order_.sort();
  bool moved = false;
  // If every slot kept its position, the objects are already in order, so nothing is moved.
  for (int32_t i = 0; i < n && !moved; ++i) moved = order_[i].position != i;
  if (!moved) return true;
  SortedObject* placed = new SortedObject[n]();
  // Each object is swapped out of objects_ into its sorted place, so no attribute list is copied;
  // the old entries are left empty before objects_ takes the placed array.
  for (int32_t i = 0; i < n; ++i) placed[i].swap(objects_[order_[i].position]);
  objects_.adopt(n, placed, n);
  return true;
}

void assign_records(RArray<SortedObject>& objects, const RStringArray& records) {
  objects.clear();
  // Each record becomes one object with its synthetic attributes dropped.
  for (int32_t i = 0; i < records.count(); ++i) objects.append(SortedObject(records[i]));
}
