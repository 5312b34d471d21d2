// RString and StringRep: counted strings with copy-on-write.
//
// Layout of this unit: the entity table; the character tables derived from
// it (built once in function-local statics, so that they are ready whatever
// the order of static initialisers, and never destroyed); the output builder
// of the operations that build a new text; StringRep; RString (construction,
// comparison, appending, searching, substrings, transformations, entity
// decoding and folding, tokenizing, reading lines); findEntity.
//
// Copy-on-write: every operation that changes a string in place first calls
// unshare_(), which replaces a representation whose count is 2 or more by a
// private copy of capacity length + 1. The shared empty representation is
// held by a static reference besides its strings, so its count is 2 or more
// whenever a string holds it and it is never changed in place.
//
// Allocation: representations built from bytes come from StringRep::create,
// one block each. The output builder keeps short texts on the stack and
// hands them over as one created block; a long text built on the heap is
// adopted when its array is exact or not too slack, else copied.
#include "common/utils/str.h"

#include <cstddef>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>

#include "common/utils/zrassert.h"

// The entity table: name, Latin-1 code, folded ASCII text ("" for symbols).
// Sorted by name in unsigned byte order, so capitals come first.
const EntityRow kEntityTable[100] = {
    {"AElig", 198, "ae"}, {"Aacute", 193, "a"}, {"Acirc", 194, "a"},  {"Agrave", 192, "a"},
    {"Aring", 197, "a"},  {"Atilde", 195, "a"}, {"Auml", 196, "ae"},  {"Ccedil", 199, "c"},
    {"Dstrok", 208, "d"}, {"Eacute", 201, "e"}, {"Ecirc", 202, "e"},  {"Egrave", 200, "e"},
    {"Euml", 203, "e"},   {"Iacute", 205, "i"}, {"Icirc", 206, "i"},  {"Igrave", 204, "i"},
    {"Iuml", 207, "i"},   {"Ntilde", 209, "n"}, {"Oacute", 211, "o"}, {"Ocirc", 212, "o"},
    {"Ograve", 210, "o"}, {"Oslash", 216, "o"}, {"Otilde", 213, "o"}, {"Ouml", 214, "oe"},
    {"THORN", 222, ""},   {"Uacute", 218, "u"}, {"Ucirc", 219, "u"},  {"Ugrave", 217, "u"},
    {"Uuml", 220, "ue"},  {"Yacute", 221, "y"}, {"aacute", 225, "a"}, {"acirc", 226, "a"},
    {"acute", 180, ""},   {"aelig", 230, "ae"}, {"agrave", 224, "a"}, {"amp", 38, "&"},
    {"aring", 229, "a"},  {"atilde", 227, "a"}, {"auml", 228, "ae"},  {"brkbar", 166, ""},
    {"ccedil", 231, "c"}, {"cedil", 184, ""},   {"cent", 162, ""},    {"copy", 169, ""},
    {"curren", 164, ""},  {"deg", 176, ""},     {"divide", 247, ""},  {"eacute", 233, "e"},
    {"ecirc", 234, "e"},  {"egrave", 232, "e"}, {"eth", 240, ""},     {"euml", 235, "e"},
    {"frac12", 189, ""},  {"frac14", 188, ""},  {"frac34", 190, ""},  {"gt", 62, ">"},
    {"hibar", 175, ""},   {"iacute", 237, "i"}, {"icirc", 238, "i"},  {"iexcl", 161, ""},
    {"igrave", 236, "i"}, {"iquest", 191, ""},  {"iuml", 239, "i"},   {"laquo", 171, ""},
    {"lt", 60, "<"},      {"micro", 181, ""},   {"middot", 183, ""},  {"nbsp", 160, " "},
    {"not", 172, ""},     {"ntilde", 241, "n"}, {"oacute", 243, "o"}, {"ocirc", 244, "o"},
    {"ograve", 242, "o"}, {"ordf", 170, ""},    {"ordm", 186, ""},    {"oslash", 248, "o"},
    {"otilde", 245, "o"}, {"ouml", 246, "oe"},  {"para", 182, ""},    {"plusmn", 177, ""},
    {"pound", 163, ""},   {"quot", 34, "\""},   {"raquo", 187, ""},   {"reg", 174, ""},
    {"sect", 167, ""},    {"shy", 173, ""},     {"sup1", 185, ""},    {"sup2", 178, ""},
    {"sup3", 179, ""},    {"szlig", 223, "ss"}, {"thorn", 254, ""},   {"times", 215, ""},
    {"uacute", 250, "u"}, {"ucirc", 251, "u"},  {"ugrave", 249, "u"}, {"uml", 168, ""},
    {"uuml", 252, "ue"},  {"yacute", 253, "y"}, {"yen", 165, ""},     {"yuml", 255, "y"},
};

namespace {

const char* const kPath = "src/common/utils/str";

// The largest grown capacity that StringRep::create places in one block;
// a longer text grows an array of its own, as a buffer does.
const int64_t kLargestGrownBlock = 4096;

// Longest name in the entity table; longer names cannot be found.
const int kMaxEntityName = 6;

// Decimal references that decoding accepts: tab, 32 to 126, 160 to 255.
inline bool acceptedCode(long v) {
  return v == 9 || (v >= 32 && v <= 126) || (v >= 160 && v <= 255);
}

// Plain characters: 32 to 126 except '&'; all others are non-plain.
inline bool plainChar(unsigned c) { return c >= 32 && c <= 126 && c != '&'; }

// Lower-casing in the C locale: only A to Z change.
inline unsigned char lowerC(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
inline unsigned char upperC(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

const uint32_t kSpecial = 1u << 24;

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define ZR_STR_SWAR 1
// Eight bytes x at once. Returns true when one of them is '&' or NUL.
// Otherwise sets bad to 0 when all eight are plain characters, and lowered
// to x with A to Z lower-cased (exact when bad is 0).
inline bool scan8(uint64_t x, uint64_t* lowered, uint64_t* bad) {
  const uint64_t ones = 0x0101010101010101ULL;
  const uint64_t high = 0x8080808080808080ULL;
  uint64_t amp = x ^ (ones * '&');
  uint64_t special = ((x - ones) & ~x) | ((amp - ones) & ~amp);
  if (special & high) return true;
  uint64_t del = x ^ (ones * 0x7f);
  // 128 to 255, 0 to 31, 127
  *bad = (x | ((x - ones * 0x20) & ~x) | ((del - ones) & ~del)) & high;
  uint64_t upper = (x + ones * (0x80 - 'A')) & ~(x + ones * (0x80 - 'Z' - 1)) & high;
  *lowered = x | (upper >> 2);  // bit 7 of a byte to its bit 5
  return false;
}
#else
#define ZR_STR_SWAR 0
#endif

// The fold table and the tables of the fast path of foldToAscii.
struct FoldTables {
  const char* text[256];       // the fold table: folded text, or null
  unsigned char textLen[256];  // length of text (0 when null)
  // One step of foldToAscii per byte: the output bytes (bits 0-15), their
  // number 0 to 2 (bits 16-23), and kSpecial for '&' and NUL.
  uint32_t step[256];
  // 1 for the bytes that end an entity name: NUL, blank, tab, line feed, ';'.
  unsigned char nameEnd[256];
};

FoldTables buildFoldTables() {
  FoldTables t;
  for (int c = 0; c < 256; ++c) {
    t.text[c] = nullptr;
    t.textLen[c] = 0;
    if (c == 0 || c == '&') {
      t.step[c] = kSpecial;
    } else if (plainChar(static_cast<unsigned>(c))) {
      t.step[c] = lowerC(static_cast<unsigned char>(c)) | (1u << 16);
    } else {
      t.step[c] = 0;  // dropped, unless the fold table has a text (below)
    }
    t.nameEnd[c] = (c == 0 || c == ' ' || c == '\t' || c == '\n' || c == ';') ? 1 : 0;
  }
  for (int i = 0; i < kEntityCount; ++i) {
    const EntityRow& row = kEntityTable[i];
    if (row.fold[0] != '\0') {
      t.text[row.code] = row.fold;
      t.textLen[row.code] = static_cast<unsigned char>(std::strlen(row.fold));
      if (row.code == '&') continue;  // '&' starts an entity: it stays special
      uint32_t second = row.fold[1] != '\0' ? static_cast<unsigned char>(row.fold[1]) : 0u;
      t.step[row.code] = static_cast<unsigned char>(row.fold[0]) | (second << 8) |
                         (static_cast<uint32_t>(t.textLen[row.code]) << 16);
    }
  }
  return t;
}

// Built on first use (also by RString::initFoldTable), never destroyed.
const FoldTables& foldTables() {
  static const FoldTables* const tables = new FoldTables(buildFoldTables());
  return *tables;
}

// strcmp order between the name (n bytes, read as a C string) and s.
int compareName(const char* p, int n, const char* s) {
  for (int i = 0;; ++i) {
    unsigned char a = i < n ? static_cast<unsigned char>(p[i]) : 0;
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (a != b) return static_cast<int>(a) - static_cast<int>(b);
    if (a == 0) return 0;
  }
}

// findEntity on a name given as n bytes.
bool findEntityRaw(const char* p, int n, int& pos) {
  int low = 0;
  int high = kEntityCount;
  while (low != high) {
    int middle = (low + high) / 2;
    int cmp = compareName(p, n, kEntityTable[middle].name);
    if (cmp == 0) {
      pos = middle;
      return true;
    }
    if (cmp < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  pos = low;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Private helpers of the operations that build a new text

namespace {

inline bool inside(const char* p, const char* base, int32_t size) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t b = reinterpret_cast<uintptr_t>(base);
  return base != nullptr && a >= b && a < b + static_cast<uintptr_t>(size);
}

// Output text of the operations that build a new text: an array growing by
// doubling, always with room for the final NUL; up to kLocal bytes it is a
// member array (no allocation), beyond that one from new[]. finish() turns
// it into a representation, without copying a large heap array.
class TextBuilder {
 public:
  TextBuilder() : buf_(local_), cap_(kLocal), len_(0) {}
  explicit TextBuilder(int32_t capacity) : TextBuilder() { start(capacity); }
  ~TextBuilder() { free_(); }
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;

  // Starts afresh with room for capacity bytes.
  void start(int32_t capacity) {
    free_();
    len_ = 0;
    if (capacity <= kLocal) {
      buf_ = local_;
      cap_ = kLocal;
    } else {
      cap_ = capacity;
      buf_ = new char[cap_];
    }
  }
  // Room for n more bytes (and the NUL); returns where they go.
  char* room(int32_t n) {
    if (static_cast<int64_t>(len_) + n + 1 > cap_) grow_(n);
    return buf_ + len_;
  }
  void put(const char* p, int32_t n) {
    if (n <= 0) return;
    std::memcpy(room(n), p, static_cast<size_t>(n));
    len_ += n;
  }
  void putc(char c) {
    *room(1) = c;
    ++len_;
  }
  // Raw access for tight loops: write from end(), then commit with setEnd().
  char* end() { return buf_ + len_; }
  char* arrayEnd() { return buf_ + cap_; }
  void setEnd(char* p) { len_ = static_cast<int32_t>(p - buf_); }

  // The text as a new representation (count 0), or null when it is empty.
  // A heap array that is exact, or large with moderate slack, is adopted
  // with its capacity; anything else is copied into a created block of
  // exact capacity.
  StringRep* finish() {
    if (len_ == 0) return nullptr;
    buf_[len_] = '\0';
    if (buf_ != local_ && (len_ + 1 == cap_ || (len_ >= 1024 && cap_ / 2 <= len_ + 1))) {
      StringRep* rep = new StringRep(EAT_ADOPT, buf_, len_ + 1);
      rep->adopt(len_ + 1, buf_, cap_);  // the same array: only the capacity changes
      buf_ = local_;
      cap_ = kLocal;
      len_ = 0;
      return rep;
    }
    return StringRep::create(buf_, len_, len_ + 1);
  }

 private:
  static const int32_t kLocal = 256;

  void free_() {
    if (buf_ != local_) delete[] buf_;
  }
  void grow_(int32_t n) {
    int64_t cap = cap_;
    while (cap < static_cast<int64_t>(len_) + n + 1) cap *= 2;
    char* fresh = new char[cap];
    if (len_ > 0) std::memcpy(fresh, buf_, static_cast<size_t>(len_));
    free_();
    buf_ = fresh;
    cap_ = static_cast<int32_t>(cap);
  }

  char* buf_;
  int32_t cap_;
  int32_t len_;
  char local_[kLocal];
};

int32_t rangeSize(const char* p, int32_t n) { return (p != nullptr && n > 0) ? n : 0; }
int32_t cstrSize(const char* s) { return s != nullptr ? static_cast<int32_t>(std::strlen(s)) : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// StringRep

// Adopts buf (length and capacity size); null or size 0 gives the empty text.
StringRep::StringRep(EAT e, char* buf, int32_t size) : OBuffer(0) {
  ZR_ASSERT(!buf || size <= 0 || buf[size - 1] == '\0',
            "StringRep::StringRep(EAT) string is not 0 terminated!", kPath);
  ZR_ASSERT(e == EAT_ADOPT, "StringRep::StringRep(EAT) enum is not set properly", kPath);
  if (buf != nullptr && size > 0) {
    adopt(size, buf, size);
  } else {
    delete[] buf;
    append_char('\0');
  }
}

StringRep::StringRep(const char* s) : OBuffer(0) {
  int32_t n = cstrSize(s);
  reserve(n + 1);
  OBuffer::append(s, n);
  append_char('\0');
}

StringRep::StringRep(const char* p, int32_t n) : OBuffer(rangeSize(p, n) + 1) {
  OBuffer::append(p, rangeSize(p, n));
  append_char('\0');
}

StringRep* StringRep::create(const char* p, int32_t n, int32_t capacity) {
  n = rangeSize(p, n);
  ZR_ASSERT(n < INT32_MAX, "StringRep::create() size exceeds 2 Gb", kPath);
  if (capacity == 0) {
    int64_t grown = grownCapacity_(0, static_cast<int64_t>(n) + 1);
    if (grown > kLargestGrownBlock) {
      // Grown as an OBuffer, with its warnings: from 16, then to fit.
      StringRep* rep = new StringRep(static_cast<const char*>(nullptr));
      rep->append_(p, n);
      return rep;
    }
    capacity = static_cast<int32_t>(grown);
  }
  if (capacity < n + 1) capacity = n + 1;
  void* block = ::operator new(sizeof(StringRep) + static_cast<size_t>(capacity));
  StringRep* rep = ::new (block) StringRep(static_cast<char*>(block) + sizeof(StringRep), capacity);
  if (n > 0) std::memcpy(rep->data(), p, static_cast<size_t>(n));
  rep->data()[n] = '\0';
  rep->setLength_(n + 1);
  return rep;
}

// ---------------------------------------------------------------------------
// RString: construction and assignment

StringRep* RString::nilRep_() {
  // Created on first need by any constructor; the static reference keeps
  // its count at 1 or more for the life of the process.
  static StringRep* const nil = [] {
    StringRep* r = StringRep::create(nullptr, 0, 1);
    r->ref();
    return r;
  }();
  return nil;
}

void RString::initNilRep() { nilRep_(); }

void RString::initFoldTable() { foldTables(); }

RString::RString() : rep_(nilRep_()) { rep_->ref(); }

RString::RString(const char* s)
    : rep_(s != nullptr && *s != '\0' ? StringRep::create(s, cstrSize(s), 0) : nilRep_()) {
  rep_->ref();
}

RString::RString(const char* p, int n)
    : rep_(p != nullptr && n > 0 ? StringRep::create(p, n, n + 1) : nilRep_()) {
  rep_->ref();
}

// Adopts buf; the marker is checked after the representation is made.
RString::RString(EAT e, char* buf, int size) {
  if (buf != nullptr && size > 0) {
    rep_ = new StringRep(e, buf, size);
  } else {
    delete[] buf;
    rep_ = nilRep_();
  }
  rep_->ref();
  ZR_ASSERT(e == EAT_ADOPT, "RString::RString(EAT) enum is not set properly", kPath);
}

// Changing a representation in place (after the copy-on-write rule).

void StringRep::assign_(const char* p, int32_t n) {
  n = rangeSize(p, n);
  char* d = data();
  if (n > 0 && p == d && n + 1 <= capacity()) {
    setLength_(n);
    append_char('\0');
    return;
  }
  if (n > 0 && inside(p, d, capacity()) && n + 1 > capacity()) {
    // The source is our own array, which is about to be replaced.
    char* copy = new char[n];
    std::memcpy(copy, p, static_cast<size_t>(n));
    clear();
    reserve(n + 1);
    OBuffer::append(copy, n);
    delete[] copy;
  } else {
    clear();
    reserve(n + 1);
    OBuffer::append(p, n);  // memmove: a source inside the array is fine
  }
  append_char('\0');
}

void StringRep::append_(const char* p, int32_t n) {
  if (n <= 0 || p == nullptr) return;
  int32_t len = length();
  if (len + n > capacity()) {
    // Keep a source inside our own array valid across the enlargement.
    if (inside(p, data(), capacity())) {
      ptrdiff_t offset = p - data();
      reserve(n);
      p = data() + offset;
    } else {
      reserve(n);
    }
  }
  setLength_(len - 1);
  OBuffer::append(p, n);  // memmove: reads the bytes as they were
  append_char('\0');
}

RString& RString::operator=(const RString& o) {
  if (rep_ == o.rep_) return *this;
  o.rep_->ref();
  rep_->unref();
  rep_ = o.rep_;
  return *this;
}

RString& RString::operator=(const char* s) {
  return assign(s, s == nullptr ? 0 : static_cast<int32_t>(std::strlen(s)));
}

RString& RString::assign(const char* p, int n) {
  if (p == nullptr || n <= 0) {
    StringRep* nil = nilRep_();
    if (rep_ != nil) {
      nil->ref();
      rep_->unref();
      rep_ = nil;
    }
    return *this;
  }
  if (rep_->count() < 2) {
    rep_->assign_(p, n);  // reuses the array
  } else {
    StringRep* fresh = StringRep::create(p, n, n + 1);
    fresh->ref();
    rep_->unref();
    rep_ = fresh;
  }
  return *this;
}

RString& RString::reserve(int n) {
  if (n <= length()) return *this;
  if (rep_->count() >= 2) {
    StringRep* fresh = StringRep::create(rep_->data(), rep_->size(), n + 1);
    fresh->ref();
    rep_->unref();
    rep_ = fresh;
  } else {
    rep_->reserve(n + 1 - rep_->OBuffer::length());
  }
  return *this;
}

void RString::unshare_() {
  if (rep_->count() >= 2) {
    StringRep* copy = StringRep::create(rep_->data(), rep_->size(), rep_->size() + 1);
    copy->ref();
    rep_->unref();
    rep_ = copy;
  }
}

// ---------------------------------------------------------------------------
// Comparison

namespace {

// The n bytes compared, then the lengths a and b (not equal) when the bytes
// are. Out of line, so that the paths of operator< for strings of one length
// keep no frame.
__attribute__((noinline)) bool lessThrough(const unsigned char* x, const unsigned char* y,
                                           int32_t n, int32_t a, int32_t b) {
  const int c = std::memcmp(x, y, static_cast<size_t>(n));
  // Equal through the shorter one's NUL: the longer holds a NUL there.
  return c != 0 ? c < 0 : a < b;
}

}  // namespace

int str_compare(const char* x, const char* y) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(x);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(y);
  while (*a == *b) {
    if (*a == 0) return 0;
    ++a;
    ++b;
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

bool RString::operator==(const RString& o) const {
  if (rep_ == o.rep_) return true;
  int32_t n = rep_->size();
  if (n != o.rep_->size()) return false;
  return std::memcmp(rep_->data(), o.rep_->data(), static_cast<size_t>(n)) == 0;
}

bool RString::operator==(const char* s) const {
  if (s == nullptr) return length() == 0;
  return str_compare(chars(), s) == 0;
}

// Byte order (unsigned), a string before every longer one that begins with
// it, so that two strings are equivalent exactly when they are equal (NULs
// inside included). The first byte decides most comparisons (an empty
// string's is its NUL).
bool RString::operator<(const RString& o) const {
  if (rep_ == o.rep_) return false;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(rep_->data());
  const unsigned char* y = reinterpret_cast<const unsigned char*>(o.rep_->data());
  if (x[0] != y[0]) return x[0] < y[0];
  int32_t a = rep_->size();
  int32_t b = o.rep_->size();
  int32_t n = (a < b ? a : b) + 1;  // the shorter one's characters and its NUL
#if ZR_STR_SWAR
  // Keys often share a prefix: eight bytes, read as big-endian numbers,
  // compare as the bytes do.
  if (n >= 8) {
    uint64_t hx;
    uint64_t hy;
    std::memcpy(&hx, x, 8);
    std::memcpy(&hy, y, 8);
    if (hx != hy) return __builtin_bswap64(hx) < __builtin_bswap64(hy);
  }
#endif
  if (__builtin_expect(a == b, 1)) return std::memcmp(x, y, static_cast<size_t>(n)) < 0;
  return lessThrough(x, y, n, a, b);
}

bool RString::operator<(const char* s) const {
  if (s == nullptr) return false;
  return str_compare(chars(), s) < 0;
}

bool operator==(const char* s, const RString& a) { return a == s; }

bool operator!=(const char* s, const RString& a) { return !(a == s); }

bool operator<(const char* s, const RString& a) {
  if (s == nullptr) return a.length() != 0;
  return str_compare(s, a.chars()) < 0;
}

std::ostream& operator<<(std::ostream& os, const RString& s) {
  return os.write(s.chars(), s.length());
}

// ---------------------------------------------------------------------------
// Concatenation and appending

// The concatenating constructors of StringRep: exact capacity.

StringRep::StringRep(const char* a, const char* b) : OBuffer(cstrSize(a) + cstrSize(b) + 1) {
  OBuffer::append(a, cstrSize(a));
  OBuffer::append(b, cstrSize(b));
  append_char('\0');
}

StringRep::StringRep(const StringRep& a, const StringRep& b) : OBuffer(a.size() + b.size() + 1) {
  OBuffer::append(a.data(), a.size());
  OBuffer::append(b.data(), b.size());
  append_char('\0');
}

RString operator+(const RString& a, const RString& b) {
  if (a.length() == 0 && b.length() == 0) return RString();
  // Exact capacity, one block.
  StringRep* rep = StringRep::create(a.chars(), a.length(), a.length() + b.length() + 1);
  rep->append_(b.chars(), b.length());
  return RString(rep);
}

RString& RString::operator+=(const RString& t) {
  if (t.length() == 0) return *this;
  unshare_();
  // When t is this string, its bytes are read as they were (see append_).
  rep_->append_(t.chars(), t.length());
  return *this;
}

RString& RString::operator+=(const char* s) {
  if (s == nullptr || *s == '\0') return *this;
  int32_t n = static_cast<int32_t>(std::strlen(s));
  unshare_();
  rep_->append_(s, n);
  return *this;
}

RString& RString::operator+=(char c) {
  unshare_();
  rep_->append_(&c, 1);
  return *this;
}

RString& RString::append(const char* p, int n) {
  if (p == nullptr || n <= 0) return *this;
  unshare_();
  rep_->append_(p, n);
  return *this;
}

// ---------------------------------------------------------------------------
// Searching

int RString::index(char c, int from) const {
  int len = length();
  if (from < 0) from = 0;
  if (from >= len) return -1;
  const char* d = chars();
  const void* hit = std::memchr(d + from, c, static_cast<size_t>(len - from));
  return hit ? static_cast<int>(static_cast<const char*>(hit) - d) : -1;
}

namespace {
// End of the first occurrence of the m bytes at p in the len bytes at d that
// starts at or after from; -1 when there is none.
int findEnd(const char* d, int len, const char* p, int m, int from) {
  if (from < 0) from = 0;
  if (from > len) from = len;
  if (m <= 0 || from == len || m > len - from) return -1;
  const char first = p[0];
  const char* cur = d + from;
  const char* last = d + (len - m);  // the last place where a match can start
  while (cur <= last) {
    const char* hit =
        static_cast<const char*>(std::memchr(cur, first, static_cast<size_t>(last - cur + 1)));
    if (hit == nullptr) return -1;
    if (std::memcmp(hit + 1, p + 1, static_cast<size_t>(m - 1)) == 0)
      return static_cast<int>(hit - d) + m;
    cur = hit + 1;
  }
  return -1;
}
}  // namespace

int RString::index(const RString& p, int from) const {
  return findEnd(chars(), length(), p.chars(), p.length(), from);
}

int RString::index(const char* p, int from) const {
  if (p == nullptr) return -1;
  return findEnd(chars(), length(), p, static_cast<int>(std::strlen(p)), from);
}

bool RString::startsWith(const RString& p) const {
  int m = p.length();
  return length() >= m && std::memcmp(chars(), p.chars(), static_cast<size_t>(m)) == 0;
}

// ---------------------------------------------------------------------------
// Substrings

RString RString::substr(int from, int to) const {
  int len = length();
  if (len == 0 || to < from || from >= len || to < 0) return RString();
  if (from < 0) from = 0;
  if (to > len - 1) to = len - 1;
  return RString(chars() + from, to - from + 1);
}

RString RString::substrFrom(int from) const {
  int len = length();
  if (len == 0 || from >= len) return RString();
  if (from < 0) from = 0;
  return RString(chars() + from, len - from);
}

RString RString::substrUntil(int from, char c) const {
  int len = length();
  if (from > len) return RString();
  if (from < 0) from = 0;
  int at = index(c, from);
  if (at >= 0) return RString(chars() + from, at - from);
  return RString(chars() + from);  // the rest read as a C string
}

// ---------------------------------------------------------------------------
// In-place transformations

RString& RString::toLower() {
  if (length() == 0) return *this;
  unshare_();
  for (unsigned char* p = reinterpret_cast<unsigned char*>(rep_->data()); *p; ++p) *p = lowerC(*p);
  return *this;
}

RString& RString::toUpper() {
  if (length() == 0) return *this;
  unshare_();
  for (unsigned char* p = reinterpret_cast<unsigned char*>(rep_->data()); *p; ++p) *p = upperC(*p);
  return *this;
}

RString& RString::replaceChar(char from, char to) {
  int len = length();
  if (len == 0) return *this;
  unshare_();
  char* d = rep_->data();
  for (int i = 0; i < len; ++i)
    if (d[i] == from) d[i] = to;
  return *this;
}

RString& RString::negate() {
  int len = length();
  if (len == 0) return *this;
  unshare_();
  unsigned char* d = reinterpret_cast<unsigned char*>(rep_->data());
  for (int i = 0; i < len; ++i) d[i] = static_cast<unsigned char>(256 - d[i]);
  return *this;
}

RString& RString::squeeze(char c) {
  int len = length();
  if (len == 0) return *this;
  unshare_();
  char* d = rep_->data();
  int w = 0;
  for (int r = 0; r < len; ++r) {
    if (d[r] == c && w > 0 && d[w - 1] == c) continue;
    d[w++] = d[r];
  }
  if (w != len) rep_->assign_(d, w);
  return *this;
}

namespace {
// The text of d with every byte c replaced by the n bytes at with, or null
// when it has no c (nothing to change, no copy made). *empty tells a result
// that came out empty.
StringRep* replaceByte(const char* d, int len, char c, const char* with, int n, bool* empty) {
  const char* hit = static_cast<const char*>(std::memchr(d, c, static_cast<size_t>(len)));
  *empty = false;
  if (hit == nullptr) return nullptr;
  int count = 0;
  for (int i = 0; i < len; ++i) count += d[i] == c;
  TextBuilder out(len + count * (n - 1) + 1);
  int start = 0;
  while (hit != nullptr) {
    int at = static_cast<int>(hit - d);
    out.put(d + start, at - start);
    out.put(with, n);
    start = at + 1;
    hit = static_cast<const char*>(std::memchr(d + start, c, static_cast<size_t>(len - start)));
  }
  out.put(d + start, len - start);
  StringRep* rep = out.finish();
  *empty = rep == nullptr;
  return rep;
}
}  // namespace

RString& RString::stripCR() {
  bool empty;
  StringRep* rep = replaceByte(chars(), length(), '\r', "", 0, &empty);
  if (rep || empty) install_(rep ? RString(rep) : RString());
  return *this;
}

RString& RString::addCR() {
  bool empty;
  StringRep* rep = replaceByte(chars(), length(), '\n', "\r\n", 2, &empty);
  if (rep || empty) install_(rep ? RString(rep) : RString());
  return *this;
}

namespace {
// s with every byte lower-cased; unlike toLower, past NULs too.
RString lowerAll(const RString& s) {
  const int n = s.length();
  if (n <= 0) return s;
  char* buf = new char[static_cast<size_t>(n) + 1];
  for (int i = 0; i < n; ++i) buf[i] = static_cast<char>(lowerC(static_cast<unsigned char>(s[i])));
  buf[n] = '\0';
  return RString(EAT_ADOPT, buf, n + 1);
}

// The loop of replaceAll (wordsOnly false) and replaceWord (wordsOnly true):
// searches a working copy W (lower-cased for ignoreCase) and takes the text
// between matches from self. False (out untouched) when nothing matched.
bool replaceLoop(const RString& self, const RString& from, const RString& to,
                 const RString& delimiters, bool ignoreCase, bool wordsOnly, TextBuilder& out) {
  int len = self.length();
  int m = from.length();
  if (len == 0 || m == 0) return false;
  // The search runs over all bytes, so the lower-casing must too.
  const RString w = ignoreCase ? lowerAll(self) : self;
  const RString f = ignoreCase ? lowerAll(from) : from;
  const RString d = ignoreCase && wordsOnly ? lowerAll(delimiters) : delimiters;
  int e = w.index(f, 0);
  if (e < 0) return false;
  DelimiterSet delims;
  if (wordsOnly) delims.set(d.chars(), d.length());
  const char* text = self.chars();
  const unsigned char* wt = reinterpret_cast<const unsigned char*>(w.chars());
  out.start(len + 1);
  int c = 0;
  while (e >= 0) {
    int s = e - m;
    bool replace = !wordsOnly || ((s == 0 || delims.isDelimiter(wt[s - 1])) &&
                                  (e == len || delims.isDelimiter(wt[e])));
    if (replace) {
      out.put(text + c, s - c);  // the text before the match
      out.put(to.chars(), to.length());
    } else {
      out.put(text + c, e - c);  // up to and including the match, unchanged
    }
    c = e;
    e = w.index(f, c);
  }
  if (c <= len) out.put(text + c, len - c);
  return true;
}
}  // namespace

RString& RString::replaceAll(const RString& from, const RString& to, bool ignoreCase) {
  TextBuilder out;
  if (replaceLoop(*this, from, to, RString(), ignoreCase, false, out)) {
    StringRep* rep = out.finish();
    install_(rep ? RString(rep) : RString());
  }
  return *this;
}

RString& RString::replaceWord(const RString& from, const RString& to, const RString& delimiters,
                              bool ignoreCase) {
  TextBuilder out;
  if (replaceLoop(*this, from, to, delimiters, ignoreCase, true, out)) {
    StringRep* rep = out.finish();
    install_(rep ? RString(rep) : RString());
  }
  return *this;
}

namespace {

// What the text after an '&' stands for.
struct EntityRef {
  enum Kind { kNone, kNumber, kByte, kNamed } kind;
  long value;    // kNumber: the accepted code; kByte: the byte; kNamed: the row
  int32_t next;  // position after the entity (past ';' when that ends it)
};

// Reads the entity whose '&' is at amp in s (len characters, s[len] NUL).
// termCache remembers the last terminator found: the terminator of a later
// '&' before it is the same, which keeps runs of '&' linear.
EntityRef readEntity(const unsigned char* s, int32_t len, int32_t amp, int32_t& termCache,
                     bool foldRule) {
  const FoldTables& t = foldTables();
  EntityRef r{EntityRef::kNone, 0, amp + 1};
  int32_t start = amp + 1;
  int32_t end;
  if (termCache >= start) {
    end = termCache;
  } else {
    end = start;
    while (end < len && !t.nameEnd[s[end]]) ++end;
    termCache = end;
  }
  int32_t n = end - start;
  int32_t next = (end < len && s[end] == ';') ? end + 1 : end;
  const unsigned char* name = s + start;
  if (n > 0 && name[0] == '#') {
    // The remainder read as strtol does in base 10: white space, a sign, digits.
    const unsigned char* p = name + 1;
    const unsigned char* e = name + n;
    const unsigned char* q = p;
    while (q < e && (*q == ' ' || (*q >= '\t' && *q <= '\r'))) ++q;
    bool negative = false;
    if (q < e && (*q == '+' || *q == '-')) {
      negative = *q == '-';
      ++q;
    }
    const unsigned char* digits = q;
    long v = 0;
    while (q < e && *q >= '0' && *q <= '9') {
      if (v < 100000000L) v = v * 10 + (*q - '0');  // saturates: such values are never accepted
      ++q;
    }
    bool number = (q == digits) ? (p == e) : (q == e);
    if (number) {
      if (negative) v = -v;
      if (acceptedCode(v)) r = EntityRef{EntityRef::kNumber, v, next};
    } else if (n == 4 && std::memcmp(name, "#TAB", 4) == 0) {
      r = EntityRef{EntityRef::kByte, '\t', next};
    } else if (n == 6 && std::memcmp(name, "#SPACE", 6) == 0) {
      r = EntityRef{EntityRef::kByte, ' ', next};
    }
    return r;
  }
  if (foldRule && end >= len) return r;  // a name running to the end is not folded
  int row = 0;
  if (n > 0 && n <= kMaxEntityName && findEntityRaw(reinterpret_cast<const char*>(name), n, row))
    r = EntityRef{EntityRef::kNamed, row, next};
  return r;
}

}  // namespace

RString& RString::decodeEntities() {
  int32_t len = length();
  const char* text = chars();
  if (std::memchr(text, '&', static_cast<size_t>(len)) == nullptr) return *this;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  TextBuilder out(len + 1);  // decoding never lengthens the text
  int32_t termCache = -1;
  int32_t pos = 0;
  for (;;) {
    unsigned char c = s[pos];
    if (c == '\0') break;  // the end, or an embedded NUL (nextToken ends there)
    if (c != '&') {
      // The run up to the next '&', NUL or the end.
      const void* amp = std::memchr(text + pos, '&', static_cast<size_t>(len - pos));
      int32_t end = amp ? static_cast<int32_t>(static_cast<const char*>(amp) - text) : len;
      const void* nul = std::memchr(text + pos, '\0', static_cast<size_t>(end - pos));
      if (nul) end = static_cast<int32_t>(static_cast<const char*>(nul) - text);
      out.put(text + pos, end - pos);
      pos = end;
      continue;
    }
    EntityRef r = readEntity(s, len, pos, termCache, false);
    switch (r.kind) {
      case EntityRef::kNone:
        out.putc('&');
        ++pos;
        continue;
      case EntityRef::kNumber:
      case EntityRef::kByte:
        out.putc(static_cast<char>(r.value));
        break;
      case EntityRef::kNamed:
        out.putc(static_cast<char>(kEntityTable[r.value].code));
        break;
    }
    pos = r.next;
  }
  StringRep* rep = out.finish();
  install_(rep ? RString(rep) : RString());
  return *this;
}

RString& RString::foldToAscii() {
  const FoldTables& t = foldTables();
  int32_t len = length();
  if (len == 0) return *this;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(chars());
  // Room for the text with some expansions (two letters for one) before growing.
  TextBuilder out(len + len / 8 + 16);
  int32_t termCache = -1;
  int32_t pos = 0;
  for (;;) {
    // The fast path, written straight into the array: every byte but '&'
    // and NUL goes through one table step (plain characters lower-cased,
    // Latin-1 letters to their fold text, other non-plain characters
    // dropped); where the machine allows, eight bytes are looked at first,
    // and eight plain ones are lower-cased and copied at once.
    char* o = out.end();
    char* limit = out.arrayEnd() - 17;  // sixteen bytes and the final NUL fit
#if ZR_STR_SWAR
    while (pos + 8 <= len) {
      if (o > limit) {
        out.setEnd(o);
        o = out.room((len - pos) / 4 + 32);
        limit = out.arrayEnd() - 17;
      }
      uint64_t x;
      std::memcpy(&x, s + pos, 8);
      uint64_t lowered;
      uint64_t bad;
      if (scan8(x, &lowered, &bad)) break;  // an '&' or a NUL among them
      if (bad == 0) {
        std::memcpy(o, &lowered, 8);
        o += 8;
      } else {
        for (int i = 0; i < 8; ++i) {
          uint32_t step = t.step[s[pos + i]];
          o[0] = static_cast<char>(step);
          o[1] = static_cast<char>(step >> 8);
          o += (step >> 16) & 0xff;
        }
      }
      pos += 8;
    }
#endif
    for (;;) {
      if (o > limit) {
        out.setEnd(o);
        o = out.room((len - pos) / 4 + 32);
        limit = out.arrayEnd() - 17;
      }
      uint32_t step = t.step[s[pos]];
      if (step & kSpecial) break;
      o[0] = static_cast<char>(step);
      o[1] = static_cast<char>(step >> 8);
      o += (step >> 16) & 0xff;
      ++pos;
    }
    out.setEnd(o);
    if (s[pos] == '\0') break;  // the end, or an embedded NUL
    // An '&': an entity, or an '&' of the text.
    EntityRef r = readEntity(s, len, pos, termCache, true);
    switch (r.kind) {
      case EntityRef::kNone:
        out.putc('&');
        ++pos;
        continue;
      case EntityRef::kNumber:
        if (t.text[r.value] != nullptr) {
          out.put(t.text[r.value], t.textLen[r.value]);
        } else if (plainChar(static_cast<unsigned>(r.value))) {
          out.putc(static_cast<char>(lowerC(static_cast<unsigned char>(r.value))));
        }  // else a non-plain character: dropped
        break;
      case EntityRef::kByte:
        out.putc(static_cast<char>(r.value));
        break;
      case EntityRef::kNamed: {
        const char* fold = kEntityTable[r.value].fold;
        out.put(fold, static_cast<int32_t>(std::strlen(fold)));
        break;
      }
    }
    pos = r.next;
  }
  StringRep* rep = out.finish();
  install_(rep ? RString(rep) : RString());
  return *this;
}

// ---------------------------------------------------------------------------
// Tokenizing

DelimiterSet::DelimiterSet() : source_() { std::memset(flags_, 0, sizeof flags_); }

void DelimiterSet::set(const char* chars, int n) {
  if (chars == nullptr || n < 0) n = 0;
  if (n == source_.length() && std::memcmp(chars == nullptr ? "" : chars, source_.chars(), n) == 0)
    return;
  source_ = RString(chars, n);
  std::memset(flags_, 0, sizeof flags_);
  for (int i = 0; i < n; ++i) flags_[static_cast<unsigned char>(chars[i])] = 1;
}

bool RString::nextToken(int& pos, const DelimiterSet& delims, RString& token) const {
  int len = length();
  if (pos < 0 || pos >= len) return false;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(chars());
  int p = pos;
  while (p < len && delims.isDelimiter(s[p])) ++p;
  if (p >= len || s[p] == 0) return false;
  int start = p;
  while (p < len && s[p] != 0 && !delims.isDelimiter(s[p])) ++p;
  token = RString(chars() + start, p - start);
  pos = p;
  return true;
}

bool RString::nextToken(int& pos, const RString& delims, DelimiterSet& cache,
                        RString& token) const {
  cache.set(delims.chars(), delims.length());
  return nextToken(pos, cache, token);
}

bool RString::nextToken(int& pos, const char* delims, DelimiterSet& cache, RString& token) const {
  cache.set(delims, delims != nullptr ? static_cast<int>(std::strlen(delims)) : 0);
  return nextToken(pos, cache, token);
}

bool RString::nextToken(int& pos, char delim, RString& token) const {
  int len = length();
  if (pos < 0 || pos >= len) return false;
  const char* s = chars();
  int p = pos;
  while (p < len && s[p] == delim) ++p;
  if (p >= len || s[p] == 0) return false;
  int start = p;
  while (p < len && s[p] != 0 && s[p] != delim) ++p;
  token = RString(s + start, p - start);
  pos = p;
  return true;
}

// ---------------------------------------------------------------------------
// Reading lines

RString RString::readLine(std::istream& in, char delim) {
  RString result;
  char buf[511];
  while (in.good()) {
    in.get(buf, sizeof buf, delim);  // at most 510 characters, stops before delim
    std::streamsize got = in.gcount();
    if (got == 0 && in.fail() && !in.eof()) {
      // get extracts nothing from an empty line and fails; the delimiter is
      // still there, to be consumed below.
      in.clear(in.rdstate() & ~std::ios::failbit);
    }
    if (!in.good()) {
      result.append(buf, static_cast<int>(got));
      break;
    }
    int c = in.get();
    if (!in.good() || c == std::char_traits<char>::eof() || static_cast<char>(c) == delim) {
      result.append(buf, static_cast<int>(got));
      break;
    }
    result.append(buf, static_cast<int>(got));
    result += static_cast<char>(c);
  }
  return result;
}

// ---------------------------------------------------------------------------
// The entity table

bool findEntity(const RString& name, int& pos) {
  return findEntityRaw(name.chars(), name.length(), pos);
}
