// Attribute constants, the session server's index fields and the
// multi-language field with its filter-list table.
#include "common/kestova/kvconst.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>

#include "common/kestova/uilanguage.h"
#include "common/utils/japan.h"
#include "common/utils/nstring.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/kestova/kvconst";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

RString folded(const RString& value) {
  RString copy(value);
  copy.foldToAscii();
  return copy;
}

// ---------------------------------------------------------------------------
// The fields. Each keeps its own copies of its names, so the constants can
// be built without reading themselves back.

class NamedField : public IndexField {
 public:
  NamedField(const char* attribute, const char* keyField)
      : attribute_(attribute), keyField_(keyField) {}
  const RString& getFieldName() const override { return attribute_; }
  RString keyFieldName() const override { return keyField_; }

 private:
  RString attribute_;
  RString keyField_;
};

// Author, Group, UGroup, UName, UServer, Name: a one-letter prefix (or none)
// and the first folded word; Host: the first folded token ending at a blank
// or '@'. A word equal to except (when given) gives no key.
class FirstWordField : public NamedField {
 public:
  FirstWordField(const char* attribute, const char* keyField, const char* prefix,
                 const char* delims, const char* except = nullptr)
      : NamedField(attribute, keyField), prefix_(prefix), except_(except) {
    delims_.set(delims, static_cast<int>(std::strlen(delims)));
  }
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override {
    RString word;
    int pos = 0;
    if (folded(value).nextToken(pos, delims_, word) && (except_.length() == 0 || word != except_))
      keys.insert(prefix_ + word);
    return keys.count();
  }

 private:
  RString prefix_;
  RString except_;
  DelimiterSet delims_;
};

// Keyword: every folded word.
class KeywordField : public NamedField {
 public:
  KeywordField() : NamedField("Keyword", "Keyword") {}
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override {
    insertPrefixedWords(folded(value), kvconst().separatorSet, RString(), keys);
    return keys.count();
  }
};

// Repl, TimeCreated, TimeModified: the value itself.
class VerbatimField : public NamedField {
 public:
  VerbatimField(const char* attribute, const char* keyField) : NamedField(attribute, keyField) {}
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override {
    if (value.length() != 0) keys.insert(value);
    return keys.count();
  }
};

// RemoteID: "0x%08x 0x%08x" gives "R" and the sixteen digits.
class RemoteIDField : public NamedField {
 public:
  RemoteIDField() : NamedField("RemoteID", "UName") {}
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override {
    if (value.length() == 21 && marked(value))
      keys.insert(RString("R") + value.substr(2, 9) + value.substr(13, 20));
    return keys.count();
  }
  // Also a cut-off remote id: the first number alone, or a partial second.
  int32_t IndexPrepQueryValue(const RString& value, RStringSet& keys) const override {
    if (value.length() >= 21 && marked(value))
      keys.insert(RString("R") + value.substr(2, 9) + value.substrFrom(13));
    else if (value.length() >= 10 && value[0] == '0' && value[1] == 'x')
      keys.insert(RString("R") + value.substrFrom(2));
    return keys.count();
  }

 private:
  // REQUIRES: at least 21 characters.
  static bool marked(const RString& v) {
    return v[0] == '0' && v[1] == 'x' && v[10] == ' ' && v[11] == '0' && v[12] == 'x';
  }
};

// Decodes a Japanese text and converts it to EUC when it is in another
// Japanese encoding.
void japaneseToEUC(RString& text) {
  text.decodeEntities();
  std::string bytes(text.chars(), static_cast<size_t>(text.length()));
  std::istringstream probe(bytes);
  JapanConvertWizardPtr detector = new JapanConvertWizard(&probe, false);
  int code = detector->detectCode();
  switch (code) {
    case JapanConvertWizard::EUC:
      zr_trace("JapaneseConvertFilter::doIt(): type was EUC, ignoring");
      return;
    case JapanConvertWizard::AMBIGUOUS:
      zr_trace("JapaneseConvertFilter::doIt(): ambiguous encoding type");
      return;
    case JapanConvertWizard::ASCII:
      zr_trace("JapaneseConvertFilter::doIt(): type was ASCII, ignoring");
      return;
    default:
      break;
  }
  zr_trace_num("JapaneseConvertFilter::doIt(): type was: ", code);
  std::istringstream in(bytes);
  std::ostringstream out;
  JapanConvertWizardPtr converter = new JapanConvertWizard(&in, false);
  converter->setInputCode(code);
  converter->setOutputCode(JapanConvertWizard::EUC);
  converter->convert(&out);
  std::string euc = out.str();
  text = RString(euc.data(), static_cast<int>(euc.size()));
}

// Hint: "<first word> <remainder>"; a remainder "ll:text" gives "LL" + the
// words of the text, any other remainder its folded words, none the folded
// first word.
class HintField : public NamedField {
 public:
  HintField() : NamedField("Hint", "Hint") {}
  int32_t IndexPrepValue(const RString& value, RStringSet& keys) const override {
    const KvConstants& k = kvconst();
    RString word;
    int pos = 0;
    if (!value.nextToken(pos, ' ', word)) return keys.count();
    while (pos < value.length() && value[pos] == ' ') ++pos;
    RString rest = value.substrFrom(pos);
    if (rest.length() > 3 && rest[2] == ':') {
      char tag[2] = {upperAscii(rest[0]), upperAscii(rest[1])};
      RString language(tag, 2);
      RString text = rest.substrFrom(3);
      if (language == "KR")
        text.decodeEntities();
      else if (language == "JP")
        japaneseToEUC(text);
      else
        text.foldToAscii();
      insertPrefixedWords(text, k.separatorSet, language, keys);
    } else if (rest.length() == 0) {
      word.foldToAscii();
      if (word.length() != 0) keys.insert(word);
    } else {
      insertPrefixedWords(folded(rest), k.separatorSet, RString(), keys);
    }
    return keys.count();
  }
};

// ---------------------------------------------------------------------------
// The filter-list table of the multi-language field, by user-interface
// language number.

FieldFilterList* filterTable() {
  static FieldFilterList* table = [] {
    FieldFilterList* lists = new FieldFilterList[kUiLanguageCount];
    FieldFilterPtr fold = new SGMLISOToLowerASCIIFilter;
    FieldFilterPtr decode = new SGMLToISOFilter;
    for (int i = 0; i < kUiLanguageCount; ++i) {
      if (i == 6) {
        lists[i].append(decode);
      } else if (i == 7) {
        lists[i].append(decode);
        lists[i].append(new ASCIILowerFilter);
      } else {
        lists[i].append(fold);
      }
    }
    return lists;
  }();
  return table;
}

int kvconstUsers = 0;

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// A word of a text: where it starts, how many bytes (one or more, never a
// NUL) it has, and its first eight bytes as a big-endian number padded
// with zeros, which orders as the bytes do.
struct WordSpan {
  const unsigned char* p;
  int len;
  uint64_t head;
};

// The word of len bytes at p. end bounds what may be read (the text's NUL
// included); where eight bytes fit before it, the head is one load.
WordSpan wordAt(const unsigned char* p, int len, const unsigned char* end) {
  const int m = len < 8 ? len : 8;
  uint64_t head = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (end - p >= 8) {
    std::memcpy(&head, p, 8);
    head = __builtin_bswap64(head);
    if (m < 8) head &= ~(~uint64_t{0} >> (8 * m));
    return WordSpan{p, len, head};
  }
#else
  (void)end;
#endif
  for (int k = 0; k < m; ++k) head = (head << 8) | p[k];
  return WordSpan{p, len, head << (8 * (8 - m))};
}

// Byte order of two words (unsigned, a proper prefix first): the order of
// two keys that add the same prefix to them.
int compareWords(const WordSpan& a, const WordSpan& b) {
  if (a.head != b.head) return a.head < b.head ? -1 : 1;
  // The same first bytes: a word of eight bytes or fewer is all in its head.
  if (a.len <= 8 || b.len <= 8) return a.len - b.len;
  const int n = a.len < b.len ? a.len : b.len;
  const int c = std::memcmp(a.p + 8, b.p + 8, static_cast<size_t>(n - 8));
  return c != 0 ? c : a.len - b.len;
}

// Sorts words[0..n) by insertion.
void insertionSort(WordSpan* words, int n) {
  for (int i = 1; i < n; ++i) {
    WordSpan w = words[i];
    int k = i;
    while (k > 0 && compareWords(w, words[k - 1]) < 0) {
      words[k] = words[k - 1];
      --k;
    }
    words[k] = w;
  }
}

// Sorts words[0..n) and drops repeats; returns the number kept. A few words
// (the usual value) are placed by the rank of their heads, the number of
// heads below each, which costs n * n comparisons of numbers but no branch
// that depends on the words' order. Words with equal heads (repeats, or
// words sharing their first eight bytes) then stand next to each other in
// text order, and a pass by insertion over the nearly sorted words puts them
// right. More words are sorted by insertion alone.
int sortUniqueWords(WordSpan* words, int n) {
  const int kRanked = 8;
  if (n <= kRanked) {
    uint64_t heads[kRanked];
    for (int i = 0; i < n; ++i) heads[i] = words[i].head;
    WordSpan sorted[kRanked];
    int ties = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t h = heads[i];
      int below = 0;
      int same = 0;
      for (int j = 0; j < n; ++j) below += heads[j] < h;
      for (int j = 0; j < i; ++j) same += heads[j] == h;
      ties += same;
      sorted[below + same] = words[i];
    }
    for (int i = 0; i < n; ++i) words[i] = sorted[i];
    if (ties != 0) insertionSort(words, n);
  } else {
    insertionSort(words, n);
  }
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (kept == 0 || compareWords(words[kept - 1], words[i]) != 0) words[kept++] = words[i];
  return kept;
}

// Makes the keys prefix + word. A short key is assembled on the stack
// after the prefix, which is written there once, and copied once.
class KeyMaker {
 public:
  KeyMaker(const char* prefix, int plen) : prefix_(prefix), plen_(plen) {
    if (plen_ <= kRoom) std::memcpy(buffer_, prefix_, static_cast<size_t>(plen_));
  }
  RString operator()(const WordSpan& w) {
    const char* word = reinterpret_cast<const char*>(w.p);
    if (plen_ == 0) return RString(word, w.len);
    if (plen_ + w.len <= kRoom) {
      std::memcpy(buffer_ + plen_, word, static_cast<size_t>(w.len));
      return RString(buffer_, plen_ + w.len);
    }
    RString key(prefix_, plen_);
    key.append(word, w.len);
    return key;
  }

 private:
  static const int kRoom = 256;
  const char* const prefix_;
  const int plen_;
  char buffer_[kRoom];
};

// Adds the keys of words[0..n). An empty set receives them sorted, in one
// array of their exact number (adopted empty, then appended to in order)
// rather than growing and searching key by key.
void addKeys(WordSpan* words, int n, KeyMaker& key, RStringSet& keys) {
  if (keys.count() != 0) {
    for (int i = 0; i < n; ++i) keys.insert(key(words[i]));
    return;
  }
  n = sortUniqueWords(words, n);
  if (n == 0) return;
  keys.adopt(0, new RString[n], n);
  for (int i = 0; i < n; ++i) keys.append(key(words[i]));
}

// Whether set holds the len bytes at p: the set's own search (equal, else
// ordered as RString orders, its terminating NUL compared too) on the bytes
// where they are, rather than on a string made of them for every word.
bool containsWord(const RStringSet& set, const unsigned char* p, int len) {
  int32_t lo = 0, hi = set.count();
  while (lo != hi) {
    const int32_t mid = (lo + hi) / 2;
    const unsigned char* e = reinterpret_cast<const unsigned char*>(set[mid].chars());
    const int elen = set[mid].length();
    const int m = len < elen ? len : elen;
    const int c = std::memcmp(p, e, static_cast<size_t>(m));
    if (c == 0 && len == elen) return true;
    // The byte after the common length: a string's own NUL where it ends.
    const bool less = c != 0 ? c < 0 : (len > m ? p[m] : 0) < (elen > m ? e[m] : 0);
    if (less)
      hi = mid;
    else
      lo = mid + 1;
  }
  return false;
}

// insertPrefixedWords with the prefix given as plen bytes.
//
// The text is looked at in blocks of 64 bytes: one table step per byte
// makes a mask of the bytes inside words, and the words' starts and ends
// are read off the mask's edges. No branch then depends on the bytes, where
// a loop over the bytes takes two per word that the processor guesses
// wrong. A NUL ends the text, as in every scan of an RString.
void insertKeys(const RString& text, const DelimiterSet& delims, const char* prefix, int plen,
                RStringSet& keys, const RStringSet* exclude) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.chars());
  const unsigned char* const readable = s + text.length() + 1;  // the NUL after the text included
  int n = text.length();
  if (const void* nul = std::memchr(s, 0, static_cast<size_t>(n)))
    n = static_cast<int>(static_cast<const unsigned char*>(nul) - s);
  // The words are gathered in batches, then added.
  const int kBatch = 32;
  WordSpan words[kBatch];
  KeyMaker key(prefix, plen);
  int count = 0;
  auto take = [&](int start, int end) {
    if (exclude != nullptr && containsWord(*exclude, s + start, end - start)) return;
    if (count == kBatch) {
      addKeys(words, count, key, keys);
      count = 0;
    }
    words[count++] = wordAt(s + start, end - start, readable);
  };
  int open = -1;  // the start of a word that runs on past the block looked at
  for (int base = 0; base < n; base += 64) {
    const int m = n - base < 64 ? n - base : 64;
    const unsigned char* b = s + base;
    // Eight bytes at a time with fixed shifts, then the rest.
    uint64_t separators = 0;
    int j = 0;
    for (; j + 8 <= m; j += 8) {
      const uint64_t eight = static_cast<uint64_t>(delims.isDelimiter(b[j])) |
                             static_cast<uint64_t>(delims.isDelimiter(b[j + 1])) << 1 |
                             static_cast<uint64_t>(delims.isDelimiter(b[j + 2])) << 2 |
                             static_cast<uint64_t>(delims.isDelimiter(b[j + 3])) << 3 |
                             static_cast<uint64_t>(delims.isDelimiter(b[j + 4])) << 4 |
                             static_cast<uint64_t>(delims.isDelimiter(b[j + 5])) << 5 |
                             static_cast<uint64_t>(delims.isDelimiter(b[j + 6])) << 6 |
                             static_cast<uint64_t>(delims.isDelimiter(b[j + 7])) << 7;
      separators |= eight << j;
    }
    for (; j < m; ++j) separators |= static_cast<uint64_t>(delims.isDelimiter(b[j])) << j;
    uint64_t inWord = ~separators;
    if (m < 64) inWord &= (uint64_t{1} << m) - 1;
    // Bit j of before: byte j - 1 is in a word (bit 0: a word is open).
    const uint64_t before = (inWord << 1) | (open >= 0 ? 1u : 0u);
    uint64_t starts = inWord & ~before;
    // Bit j: a word ended just before byte j. A word reaching the block's
    // last byte has no end here.
    uint64_t ends = ~inWord & before;
    if (m < 64) ends &= (uint64_t{1} << m) - 1;
    for (;;) {
      if (open < 0) {
        if (starts == 0) break;
        open = base + __builtin_ctzll(starts);
        starts &= starts - 1;
      }
      if (ends == 0) break;
      const int end = base + __builtin_ctzll(ends);
      ends &= ends - 1;
      take(open, end);
      open = -1;
    }
  }
  if (open >= 0) take(open, n);
  addKeys(words, count, key, keys);
}

}  // namespace

void insertPrefixedWords(const RString& text, const DelimiterSet& delims, const RString& prefix,
                         RStringSet& keys, const RStringSet* exclude) {
  insertKeys(text, delims, prefix.chars(), prefix.length(), keys, exclude);
}

int32_t IndexField::IndexPrepValue(const RString& value, RStringSet& keys) const {
  RString key = folded(value);
  if (key.length() != 0) keys.insert(key);
  return keys.count();
}

int32_t IndexField::IndexPrepQueryValue(const RString& value, RStringSet& keys) const {
  return IndexPrepValue(value, keys);
}

RString IndexField::keyFieldName() const { return getFieldName(); }

template <>
void RArrayBase<FieldByName<IndexField>>::print(std::ostream& os) const {
  for (int32_t i = 0; i < count_; ++i)
    if (elems_[i].field) os << elems_[i].field->getFieldName() << ' ';
  os << std::endl;
}

// ---------------------------------------------------------------------------
// FMultiLanguageText

int32_t FMultiLanguageText::IndexPrepValue(const RString& value, RStringSet& keys) const {
  if (verbose_flag) zr_trace("FMultiLanguageText::IndexPrepValue()");
  if (value.length() <= 3) return keys.count();
  const bool tagged = value[2] == ':';
  const char code[3] = {tagged ? lowerAscii(value[0]) : 'e', tagged ? lowerAscii(value[1]) : 'n',
                        '\0'};
  const int list = tagged ? uiLanguageOfCode(code, 0) : 0;
  const RString text = tagged ? value.substrFrom(3) : value;
  RString out;
  if (filterTable()[list].doIt(text, out)) {
    insertKeys(out, kvconst().separatorSet, code, 2, keys, nullptr);
  } else if (verbose_flag) {
    RString line =
        RString("FMultiLanguageText::IndexPrepValue(): filter list failed for language ") +
        RString(code, 2) + NString(list, " (%d)");
    zr_trace(line.chars());
  }
  return keys.count();
}

bool FMultiLanguageText::addFilter(int n, const FieldFilterPtr& filter) {
  if (n < 0 || n >= kUiLanguageCount) return false;
  filterTable()[n].append(filter);
  return true;
}

bool FMultiLanguageText::setFilterList(int n, const FieldFilterList& list) {
  if (n < 0 || n >= kUiLanguageCount) return false;
  filterTable()[n] = list;
  return true;
}

const FieldFilterList& FMultiLanguageText::filterList(int n) {
  ZR_ASSERT(n >= 0 && n < kUiLanguageCount, "FMultiLanguageText::filterList: language out of range",
            kPath);
  return filterTable()[n];
}

FMultiLanguageText_Init::FMultiLanguageText_Init() {
  zr_trace("FMultiLanguageText_Init::FMultiLanguageText_Init");
  filterTable();
}

// ---------------------------------------------------------------------------
// The constants

KvConstants::KvConstants()
    : separators(kWordSeparators),
      anchor("Anchor"),
      link("Link"),
      document("Document"),
      user("User"),
      group("Group"),
      server("Server"),
      objectId("ObjectID"),
      deletedObjectIdEq("DbjectID="),
      systemUser("system"),
      anonymousUser("anonymous"),
      type("Type"),
      documentType("DocumentType"),
      rights("Rights"),
      parent("Parent"),
      subdocs("Subdocs"),
      title("Title"),
      description("Description"),
      hint("Hint"),
      uname("UName"),
      account("Account"),
      price("Price"),
      ugroup("UGroup"),
      userver("UServer"),
      host("Host"),
      passwd("Passwd"),
      timeCreated("TimeCreated"),
      timeModified("TimeModified"),
      remoteId("RemoteID"),
      repl("Repl"),
      timeOpen("TimeOpen"),
      timeExpire("TimeExpire"),
      author("Author"),
      name("Name"),
      keyword("Keyword"),
      path("Path"),
      size("Size"),
      sizeEq("Size="),
      nameEq("Name="),
      hintEq("Hint="),
      unameEq("UName="),
      accountEq("Account="),
      priceEq("Price="),
      ugroupEq("UGroup="),
      userverEq("UServer="),
      hostEq("Host="),
      groupEq("Group="),
      serverEq("Server="),
      passwdEq("Passwd="),
      keywordEq("Keyword=") {
  separatorSet.set(kWordSeparators, kWordSeparatorCount);
  IndexField* fields[] = {
      new FirstWordField("Author", "Author", "", " ", "system"),
      new FMultiLanguageText("Description"),
      new FirstWordField("Group", "UName", "S", " "),
      new HintField,
      new FirstWordField("Host", "UName", "H", " @"),
      new KeywordField,
      new FirstWordField("Name", "Name", "", " "),
      new RemoteIDField,
      new VerbatimField("Repl", "Repl"),
      new VerbatimField("TimeCreated", "TimeCreated"),
      new VerbatimField("TimeModified", "TimeCreated"),
      new FMultiLanguageText("Title"),
      new FirstWordField("UGroup", "UName", "G", " "),
      new FirstWordField("UName", "UName", "U", " "),
      new FirstWordField("UServer", "UName", "W", " "),
  };
  for (IndexField* f : fields) {
    indexedAttributes.insert(f->getFieldName());
    indexFields.insert(f);
  }
  ZR_ASSERT(indexedAttributes.count() == 15 && indexFields.count() == 15,
            "KvConstants: indexed attributes and fields out of step", kPath);
}

const KvConstants& kvconst() {
  static const KvConstants* constants = new KvConstants;
  return *constants;
}

void kvconst_init() { kvconst(); }

KvConstInit::KvConstInit() {
  if (kvconstUsers++ == 0) kvconst_init();
}

KvConstInit::~KvConstInit() { --kvconstUsers; }

const IndexField* indexFieldOf(const RString& attribute) {
  const KvConstants& k = kvconst();
  int32_t pos;
  if (!k.indexedAttributes.find(attribute, pos)) return nullptr;
  return k.indexFields[pos].field;
}

int32_t IndexPrepAttrValue(const RString& attribute, const RString& value, RStringSet& keys) {
  const IndexField* field = indexFieldOf(attribute);
  if (field == nullptr || value.length() == 0) return 0;
  return field->IndexPrepValue(value, keys);
}

int32_t IndexPrepAttrValues(const RString& attribute, const RStringArray& values,
                            RStringSet& keys) {
  keys.clear();
  const IndexField* field = indexFieldOf(attribute);
  if (field == nullptr) return 0;
  for (int32_t i = 0; i < values.count(); ++i)
    if (values[i].length() != 0) field->IndexPrepValue(values[i], keys);
  return keys.count();
}
