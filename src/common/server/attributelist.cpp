/*
 * Turns record text into a sorted AttributeList and back, and does lookups, in-place value changes
 * and key-by-key value set operations on it. It also builds the tables that classify attribute
 * names. Parsing keeps byte ranges into the record text, sorts them by key and value, and drops
 * duplicates. It then fills one array of entries that adopt hands to the sorted vector. Changes to
 * an existing key go through entry_, which edits the stored entry without moving it. New keys go
 * through the vector's insert, which keeps key order. The name tables are built once, on first
 * use, and never freed.
 */
#include "common/server/attributelist.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "common/kestova/kvconst.h"

namespace {

// value without its carriage returns and line feeds (no copy when it has
// none).
RString withoutLineBreaks(const RString& value) {
  const char* p = value.chars();
  const int n = value.length();
  if (std::memchr(p, '\r', static_cast<size_t>(n)) == nullptr &&
      std::memchr(p, '\n', static_cast<size_t>(n)) == nullptr)
    return value;
  // Example: "a\r\nb" (4 bytes) keeps only 'a' and 'b' and gives "ab".
  std::string kept;
  kept.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    if (p[i] != '\r' && p[i] != '\n') kept += p[i];
  return RString(kept.data(), static_cast<int>(kept.size()));
}

// A byte range of the text being parsed.
struct Span {
  const char* p;
  int n;
};

// Unsigned byte order, a proper prefix first: the order of RString for
// texts without NUL bytes (the parser stops at the first NUL).
bool spanLess(const Span& a, const Span& b) {
  // memcmp compares the common prefix as unsigned bytes; when that prefix is equal the shorter
  // span comes first, so "ab" sorts before "abc" (memcmp over 2 bytes gives 0, then 2 < 3).
  const int m = a.n < b.n ? a.n : b.n;
  const int c = std::memcmp(a.p, b.p, static_cast<size_t>(m));
  return c != 0 ? c < 0 : a.n < b.n;
}

bool spanEqual(const Span& a, const Span& b) {
  // Lengths are checked first, so memcmp reads only as many bytes as both spans hold.
  return a.n == b.n && std::memcmp(a.p, b.p, static_cast<size_t>(a.n)) == 0;
}

struct Line {
  Span key;
  Span value;
};

}  // namespace

// ---------------------------------------------------------------------------
// AttributeEntry

AttributeEntry::AttributeEntry(const RString& key, const RString& value) : key_(key) {
  values_.insert(withoutLineBreaks(value));
}

void AttributeEntry::addValue(const RString& value) { values_.insert(withoutLineBreaks(value)); }

void AttributeEntry::exchangeValue(const RString& oldValue, const RString& newValue) {
  values_.remove(oldValue);
  addValue(newValue);
}

void AttributeEntry::addValues(const AttributeEntry& other) {
  // An empty set takes a copy of the other set; otherwise the sets are united, and each value is
  // still held once.
  if (values_.count() == 0) {
    values_ = other.values_;
  } else {
    values_.unite(other.values_);
  }
}

// The set is ordered, so index 0 is the smallest value.
RString AttributeEntry::firstValue() const { return values_.count() > 0 ? values_[0] : RString(); }

bool AttributeEntry::shortestValue(RString& out) const {
  if (values_.count() == 0) {
    out = RString();
    return false;
  }
  // The strict < keeps the earliest index among ties: {"ab","cd","e"} gives "e", and {"ab","cd"}
  // gives "ab".
  int32_t best = 0;
  for (int32_t i = 1; i < values_.count(); ++i)
    if (values_[i].length() < values_[best].length()) best = i;
  out = values_[best];
  return true;
}

// ---------------------------------------------------------------------------
// AttributeList

// The lines are collected, sorted by key and value and then stored in order,
// which gives the same list as adding them one by one without moving
// entries around for every line.
AttributeList::AttributeList(const RString& record) {
  const char* text = record.chars();
  // Only the bytes before the first NUL are parsed: "a=1\0b=2" is read as the 3 bytes "a=1".
  const char* nul =
      static_cast<const char*>(std::memchr(text, '\0', static_cast<size_t>(record.length())));
  const int length = nul ? static_cast<int>(nul - text) : record.length();

  std::vector<Line> lines;
  // A deque does not move its strings when it grows, so value spans pointing into earlier cleaned
  // strings stay valid.
  std::deque<std::string> cleaned;  // values that held carriage returns
  int pos = 0;
  while (pos < length) {
    // Line feeds between lines, including empty lines, are skipped here.
    if (text[pos] == '\n') {
      ++pos;
      continue;
    }
    const char* start = text + pos;
    const char* lf =
        static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(length - pos)));
    // pos stops on the line feed itself, not after it, so the next pass skips it at the check
    // above; a last line without a line feed runs to the end.
    const int n = lf ? static_cast<int>(lf - start) : length - pos;
    pos += n;
    // The split is at the first "=": "a=b=c" gives key "a" and value "b=c", "=x" gives an empty
    // key, and "a=" gives an empty value.
    const char* eq = static_cast<const char*>(std::memchr(start, '=', static_cast<size_t>(n)));
    if (eq == nullptr) continue;
    Line line;
    line.key = Span{start, static_cast<int>(eq - start)};
    line.value = Span{eq + 1, n - line.key.n - 1};
    // Carriage returns are removed from the value only; the key is used as it stands.
    if (std::memchr(line.value.p, '\r', static_cast<size_t>(line.value.n)) != nullptr) {
      std::string v;
      for (int i = 0; i < line.value.n; ++i)
        if (line.value.p[i] != '\r') v += line.value.p[i];
      cleaned.push_back(v);
      line.value = Span{cleaned.back().data(), static_cast<int>(cleaned.back().size())};
    }
    lines.push_back(line);
  }
  // Sorting by key, then value, puts equal keys next to each other with their values in ascending
  // order. That lets the loop below drop duplicates by looking at the previous line and append
  // values without re-sorting.
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    if (spanLess(a.key, b.key)) return true;
    if (spanLess(b.key, a.key)) return false;
    return spanLess(a.value, b.value);
  });

  // Entries go into an array of their final count, their value sets moved
  // by swapping: growing by appends would copy every value set again.
  size_t keys = 0;
  // The number of distinct keys equals the number of runs of equal keys in the sorted lines.
  for (size_t k = 0; k < lines.size(); ++k)
    if (k == 0 || !spanEqual(lines[k].key, lines[k - 1].key)) ++keys;
  // Text with no line holding "=" leaves the list empty and allocates nothing.
  if (keys == 0) return;
  AttributeEntry* entries = new AttributeEntry[keys]();
  int32_t n = 0;
  size_t i = 0;
  while (i < lines.size()) {
    AttributeEntry& entry = entries[n++];
    entry.key_ = RString(lines[i].key.p, lines[i].key.n);
    size_t j = i;
    for (; j < lines.size() && spanEqual(lines[j].key, lines[i].key); ++j) {
      // Duplicates are adjacent after the sort, so "k=1\nk=1\nk=2" gives k = {1, 2}.
      if (j > i && spanEqual(lines[j].value, lines[j - 1].value)) continue;
      entry.values_.append(RString(lines[j].value.p, lines[j].value.n));
    }
    i = j;
  }
  // n ends equal to keys, since each run of one key fills exactly one entry.
  adopt(n, entries, n);
}

RString AttributeList::toRecord() const {
  static const RString kTType("TType");
  int32_t ttype = -1;
  // The first pass measures the exact output: key, value and 2 bytes ("=" and line feed) per line.
  // "TType" counts only its first value. Example: TType {"a","b"} and Name {"x"} give 8 + 7 = 15
  // bytes, plus 1 for the NUL.
  size_t size = 0;
  for (int32_t i = 0; i < count_; ++i) {
    const AttributeEntry& e = elems_[i];
    if (e.key_ == kTType) {
      ttype = i;
      if (e.values_.count() > 0)
        size += static_cast<size_t>(e.key_.length() + e.values_[0].length() + 2);
      continue;
    }
    for (int32_t v = 0; v < e.values_.count(); ++v)
      size += static_cast<size_t>(e.key_.length() + e.values_[v].length() + 2);
  }
  // Entries that have no values add nothing, so a list made only of such entries also gives the
  // empty text.
  if (size == 0) return RString();

  char* buffer = new char[size + 1];
  char* out = buffer;
  auto put = [&out](const RString& key, const RString& value) {
    std::memcpy(out, key.chars(), static_cast<size_t>(key.length()));
    out += key.length();
    *out++ = '=';
    std::memcpy(out, value.chars(), static_cast<size_t>(value.length()));
    out += value.length();
    *out++ = '\n';
  };
  // "TType" is written first, wherever its key sorts among the others.
  if (ttype >= 0 && elems_[ttype].values_.count() > 0)
    put(elems_[ttype].key_, elems_[ttype].values_[0]);
  for (int32_t i = 0; i < count_; ++i) {
    if (i == ttype) continue;
    const AttributeEntry& e = elems_[i];
    for (int32_t v = 0; v < e.values_.count(); ++v) put(e.key_, e.values_[v]);
  }
  *out = '\0';
  return RString(EAT_ADOPT, buffer, static_cast<int>(size + 1));
}

AttributeEntry* AttributeList::entry_(const RString& key) {
  int32_t pos;
  // Entries compare by key alone, so a probe entry with no values finds the stored entry. The
  // pointer stays usable only until the list next inserts or removes.
  if (!find(AttributeEntry(key), pos)) return nullptr;
  return &elems_[pos];
}

AttributeEntry AttributeList::get(const RString& key) const {
  int32_t pos;
  // The fallback entry has an empty key, so it looks the same as a stored empty-key entry with no
  // values; lookup tells the two apart.
  if (!find(AttributeEntry(key), pos)) return AttributeEntry();
  return elems_[pos];
}

bool AttributeList::lookup(const RString& key, AttributeEntry& out) const {
  int32_t pos;
  if (!find(AttributeEntry(key), pos)) return false;
  out = elems_[pos];
  return true;
}

bool AttributeList::firstValue(const RString& key, RString& out) const {
  int32_t pos;
  if (!find(AttributeEntry(key), pos) || elems_[pos].values_.count() == 0) return false;
  out = elems_[pos].values_[0];
  return true;
}

RString AttributeList::value(const RString& key) const {
  RString out;
  firstValue(key, out);
  return out;
}

RString AttributeList::shortestValue(const RString& key) const {
  int32_t pos;
  RString out;
  // The entry's shortestValue sets out to "" when it has no values.
  if (find(AttributeEntry(key), pos)) elems_[pos].shortestValue(out);
  return out;
}

void AttributeList::addValue(const RString& key, const RString& value) {
  AttributeEntry* e = entry_(key);
  if (e != nullptr) {
    e->addValue(value);
  } else {
    insert(AttributeEntry(key, value));
  }
}

void AttributeList::addEntry(const AttributeEntry& entry) {
  AttributeEntry* e = entry_(entry.key_);
  if (e == nullptr) {
    insert(entry);
  } else if (e != &entry) {
    e->addValues(entry);
  }
}

void AttributeList::setValue(const RString& key, const RString& value) {
  AttributeEntry* e = entry_(key);
  if (e != nullptr) {
    // Clearing first and then going through addValue leaves exactly one value, with its line
    // breaks removed.
    e->values_.clear();
    e->addValue(value);
  } else {
    insert(AttributeEntry(key, value));
  }
}

void AttributeList::exchangeValue(const RString& key, const RString& oldValue,
                                  const RString& newValue) {
  AttributeEntry* e = entry_(key);
  if (e != nullptr) {
    // newValue is added even when oldValue was absent.
    e->exchangeValue(oldValue, newValue);
  } else {
    insert(AttributeEntry(key, newValue));
  }
}

void AttributeList::intersectValues(const AttributeList& other) {
  AttributeList result;
  int32_t j = 0;
  // Both lists are sorted by key, so j only moves forward. With this {a,b,c} and other {b,c,d}: a
  // finds b and is skipped, while b and c are intersected. Once other is used up no later key can
  // match, hence the break.
  for (int32_t i = 0; i < count_; ++i) {
    while (j < other.count_ && other.elems_[j] < elems_[i]) ++j;
    if (j == other.count_) break;
    if (!(other.elems_[j] == elems_[i])) continue;
    AttributeEntry e(elems_[i]);
    e.values_.intersect(other.elems_[j].values_);
    if (e.values_.count() > 0) result.append(e);
  }
  // Results are appended in key order, so result is already sorted before it replaces this list.
  swap(result);
}

void AttributeList::subtractValues(const AttributeList& other) {
  AttributeList result;
  int32_t j = 0;
  // Example: this a={1,2} and other a={1} give a={2}; other a={1,2} removes a entirely.
  for (int32_t i = 0; i < count_; ++i) {
    while (j < other.count_ && other.elems_[j] < elems_[i]) ++j;
    if (j < other.count_ && other.elems_[j] == elems_[i]) {
      AttributeEntry e(elems_[i]);
      e.values_.subtract(other.elems_[j].values_);
      if (e.values_.count() > 0) result.append(e);
    } else {
      result.append(elems_[i]);
    }
  }
  swap(result);
}

void AttributeList::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i) {
    os << elems_[i].key_ << '\n';
    // std::endl flushes the stream after every value.
    for (int32_t v = 0; v < elems_[i].values_.count(); ++v)
      os << elems_[i].values_[v] << ' ' << std::endl;
    os << ' ';
  }
  os << std::endl;
}

void AttributeList::printFile(FILE* f) const {
  for (int32_t i = 0; i < count_; ++i) {
    std::fwrite(elems_[i].key_.chars(), 1, static_cast<size_t>(elems_[i].key_.length()), f);
    std::fputc('\n', f);
    for (int32_t v = 0; v < elems_[i].values_.count(); ++v) {
      const RString& value = elems_[i].values_[v];
      std::fwrite(value.chars(), 1, static_cast<size_t>(value.length()), f);
      std::fputs(" \n", f);
    }
    std::fputc(' ', f);
  }
  std::fputc('\n', f);
  // The flush makes the dump visible even if the process stops right after.
  std::fflush(f);
}

// ---------------------------------------------------------------------------
// AttributeListSet

const RString& SelectionAttributes::selPos() {
  // The name is heap-allocated and never deleted, so the returned reference stays valid for the
  // whole run, even during static destruction.
  static const RString* name = new RString("SelPos");
  return *name;
}

// ---------------------------------------------------------------------------
// Attributes

namespace {

struct AttributeClasses {
  AttributeClasses() {
    const KvConstants& k = kvconst();
    // clang-format off
    const RString system[] = {
        k.objectId, k.type, k.documentType, k.parent, k.subdocs, k.timeCreated, k.remoteId, k.repl,
        "GOid", "Serv", "TAnchor", "Dest", "GDest", "ZR_RealChildrenCount", "ZR_RealParentCount",
        "ZR_ArchiveType", "ZR_ConfigurationComment", "ZR_Configuration", "ZR_Version",
        "ZR_VersionComment", "ZR_VersionTime", "ZR_VersionOwner", "ZR_EffectiveAccess",
        "ZR_ExtendedAccess", "ZR_UserLock", "ZR_SessionLock", "ZR_Checksum", "Cost", "TType",
        "UGroup", "UName", "Score"};
    const RString single[] = {
        "Arguments", "Database", "Layout", "Port", "PresentationHints", "Protocol", "Pwd",
        "Sequence", "SortOrder", "SubType", "Uid", "MimeType", "CollectionType", "Position",
        k.author, "Template", "Generator", k.price, k.path, k.host, k.description, k.rights,
        k.timeExpire, k.timeOpen, "VANTETemplate", "ZR_BirthPlaceID", "ZR_BirthPlaceHint",
        "ZR_BirthTimeCreated"};
    const RString multi[] = {"SQLStmt", "UserAttr", k.title, k.keyword, k.name};
    // "Author" is in both the single-valued and privileged tables; a name can belong to several
    // classes.
    const RString privileged[] = {k.author, k.account};
    // clang-format on
    for (const RString& s : system) systemNames.insert(s);
    for (const RString& s : single) singleNames.insert(s);
    for (const RString& s : multi) multiNames.insert(s);
    for (const RString& s : privileged) privilegedNames.insert(s);
  }
  RStringSet systemNames, singleNames, multiNames, privilegedNames;
};

const AttributeClasses& classes() {
  // Built on the first call only and never destroyed, like selPos.
  static const AttributeClasses* c = new AttributeClasses();
  return *c;
}

}  // namespace

// Membership is an exact, case-sensitive match of the key; the entry's values play no part.
bool Attributes::isSystem(const AttributeEntry& entry) {
  return classes().systemNames.contains(entry.key());
}

bool Attributes::isSingleValued(const AttributeEntry& entry) {
  return classes().singleNames.contains(entry.key());
}

bool Attributes::isMultiValued(const AttributeEntry& entry) {
  return classes().multiNames.contains(entry.key());
}

bool Attributes::isPrivileged(const AttributeEntry& entry) {
  return classes().privilegedNames.contains(entry.key());
}
