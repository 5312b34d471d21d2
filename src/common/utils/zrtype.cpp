/*
 * Implements the column value types declared in zrtype.h, each turning its value into and out of
 * display text, stored (SQL) text and raw bytes. The helpers in the unnamed namespace do the
 * shared work: big-endian packing, hex and decimal conversion, quoting, and text comparison. Every
 * raw() rebuilds its member buffer from the current value on each call, so the buffer always
 * reflects the latest value. assign() and compare() check the type id before any static_cast, so a
 * mismatched object is never cast. Type ids come from the local enum, and typeNameOf maps them to
 * names for typeOfName, nameOfType and each typeName().
 */
#include "common/utils/zrtype.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/utils/environ.h"

// On-disk widths of the raw forms.
static_assert(sizeof(uint32_t) == 4, "32-bit raw numbers");
static_assert(sizeof(uint8_t) == 1, "one-byte booleans");

namespace {

// Byte widths of the raw forms; they become the size() of the fixed-size types.
const int32_t kU32Size = 4;
const int32_t kU64Size = 8;
const int32_t kBoolSize = 1;
const int32_t kHashNumberSize = static_cast<int32_t>(sizeof(uint32_t));
static_assert(kHashNumberSize == 4, "ZRVarCharHash keeps a 4-byte number");

// These ids must agree with the list in zrtype.h and with the positions in the names table below.
enum : int32_t {
  kIdU32 = 1,
  kIdVarChar = 2,
  kIdU64 = 3,
  kIdTimeStamp = 4,
  kIdBoolean = 5,
  kIdVarCharHash = 6,
};

// Type names indexed by type id; built on first use so they are ready
// whatever the static initialisation order.
const RString& typeNameOf(int id) {
  // Slot 0 holds the empty name, and every id outside 1..6 maps to it; for example, typeNameOf(9)
  // returns the empty string.
  static const RString names[7] = {RString(),
                                   RString("ZRUnsigned32"),
                                   RString("ZRVarChar"),
                                   RString("ZRUnsigned64"),
                                   RString("ZRTimeStamp"),
                                   RString("ZRBoolean"),
                                   RString("ZRVarCharHash")};
  return names[(id >= 1 && id <= 6) ? id : 0];
}

// Most significant byte first: 0x01020304 becomes 01 02 03 04, so comparing two raw forms byte by
// byte gives the same order as comparing the numbers.
void putBE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// The inverse of putBE32; it reads exactly 4 bytes.
uint32_t getBE32(const void* bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

template <class T>
int cmp3(T a, T b) {
  // Compares rather than subtracts, because a difference of two uint32_t values would wrap instead
  // of going negative.
  return a > b ? 1 : (a < b ? -1 : 0);
}

// A NUL also gives -1, so parseHex32 stops at the end of a short string instead of reading past
// it.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number read as the 32-bit C library's strtoul(text, 0, 10):
// leading white space and a sign, stops at the first non-digit, no digits
// give 0, an overflowing magnitude saturates, a minus sign negates.
uint32_t parseDecimal32(const RString& text) {
  // Examples: "-5" gives 0u - 5 = 4294967291, "4294967296" saturates to UINT32_MAX (a minus sign
  // is then ignored), and "x1" or "" gives 0.
  const char* p = text.chars();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  uint64_t v = 0;
  bool overflow = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping at each step keeps v at or below UINT32_MAX before the next multiply, so v * 10 + 9
    // always fits in 64 bits.
    if (v > UINT32_MAX) {
      overflow = true;
      v = UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  uint32_t r = static_cast<uint32_t>(v);
  return negative ? static_cast<uint32_t>(0u - r) : r;
}

RString decimal32(uint32_t v) {
  // 16 bytes hold the at most 10 digits of a 32-bit value plus the NUL.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(v));
  return RString(buf);
}

// A single quote, the text with every single quote doubled, a single quote.
RString quoted(const RString& text) {
  // Copies each run of text up to and including a quote, then adds a second quote: "it's" becomes
  // "'it''s'", and "" becomes "''".
  RString out("'");
  const char* p = text.chars();
  int n = text.length();
  int start = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] == '\'') {
      out.append(p + start, i + 1 - start);
      out += '\'';
      start = i + 1;
    }
  }
  out.append(p + start, n - start);
  out += '\'';
  return out;
}

int compareTexts(const RString& a, const RString& b) {
  // The order is the one RString's operator< defines.
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

int commonPrefixOf(const RString& a, const RString& b) {
  // Bounded by the shorter text: "abc" and "abd" give 2, "ab" and "abc" give 2.
  int n = a.length() < b.length() ? a.length() : b.length();
  const char* x = a.chars();
  const char* y = b.chars();
  int i = 0;
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

// Text bytes and a NUL into buf (resized to exactly size bytes).
void textRaw(std::vector<unsigned char>& buf, const RString& text, int32_t size) {
  // The buffer is zero-filled before the copy, so any byte past the text stays 0. That supplies
  // the NUL and the zeroed slot for a hash number. size must be at least text.length().
  buf.assign(static_cast<size_t>(size), 0);
  std::memcpy(buf.data(), text.chars(), static_cast<size_t>(text.length()));
}

}  // namespace

// Reads at most p[0..9], and lower-case 'x' only. "0x0000001F" gives 31. out is written only on
// success, so a failing setDisplay keeps the old value.
bool parseHex32(const char* p, uint32_t& out) {
  if (p[0] != '0' || p[1] != 'x') return false;
  uint32_t v = 0;
  for (int i = 2; i < 10; ++i) {
    int d = hexDigit(p[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

RString hexText32(uint32_t n) {
  char buf[16];
  // %08x zero-pads, so the result is always 10 characters and passes the length check of
  // setDisplay.
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned int>(n));
  return RString(buf);
}

// ---------------------------------------------------------------------------
// ZRType

ZRType::~ZRType() {}

int ZRType::typeOfName(const RString& name) {
  // The names are matched exactly, so an empty or unknown name returns 0.
  static const int order[] = {kIdU32, kIdU64, kIdBoolean, kIdVarChar, kIdVarCharHash, kIdTimeStamp};
  for (int id : order) {
    if (name == typeNameOf(id)) return id;
  }
  return 0;
}

RString ZRType::nameOfType(int typeId) { return typeNameOf(typeId); }

// The text types start empty with extra 0, so their size() is 1 or 5.
ZRType* ZRType::create(int typeId) {
  switch (typeId) {
    case kIdU32:
      return new ZRUnsigned32();
    case kIdVarChar:
      return new ZRVarChar(0);
    case kIdU64:
      return new ZRUnsigned64();
    case kIdTimeStamp:
      return new ZRTimeStamp();
    case kIdBoolean:
      return new ZRBoolean();
    case kIdVarCharHash:
      return new ZRVarCharHash(0);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// ZRUnsigned32

ZRUnsigned32::ZRUnsigned32() : ZRType(kIdU32, kU32Size), value_(0), raw_() {}
ZRUnsigned32::ZRUnsigned32(uint32_t value) : ZRType(kIdU32, kU32Size), value_(value), raw_() {}

bool ZRUnsigned32::setDisplay(const RString& text) {
  // Only the exact form hexText32 writes is accepted, e.g. "0x0000001f"; "0x1f" fails.
  if (text.length() != 10) return false;
  return parseHex32(text.chars(), value_);
}

RString ZRUnsigned32::display() const { return hexText32(value_); }

bool ZRUnsigned32::setStored(const RString& text) {
  // Never fails: text without digits sets 0.
  value_ = parseDecimal32(text);
  return true;
}

RString ZRUnsigned32::stored() const { return decimal32(value_); }

void ZRUnsigned32::setRaw(const void* bytes) { value_ = getBE32(bytes); }

const unsigned char* ZRUnsigned32::raw() const {
  // Refilled on every call, which is why raw_ is mutable and raw() can stay const.
  putBE32(raw_, value_);
  return raw_;
}

void ZRUnsigned32::assign(const ZRType& other) {
  // The id check guards the static_cast: only an object of the same id is read as a ZRUnsigned32.
  if (other.typeId() != typeId_) return;
  value_ = static_cast<const ZRUnsigned32&>(other).value_;
}

int ZRUnsigned32::compare(const ZRType& other) const {
  if (other.typeId() != typeId_) return 0;
  return cmp3(value_, static_cast<const ZRUnsigned32&>(other).value_);
}

const RString& ZRUnsigned32::typeName() const { return typeNameOf(kIdU32); }

// ---------------------------------------------------------------------------
// ZRUnsigned64

ZRUnsigned64::ZRUnsigned64() : ZRType(kIdU64, kU64Size), high_(0), low_(0), raw_() {}
ZRUnsigned64::ZRUnsigned64(uint32_t high, uint32_t low)
    : ZRType(kIdU64, kU64Size), high_(high), low_(low), raw_() {}

bool ZRUnsigned64::setDisplay(const RString& text) {
  // 21 = 10 hex characters + one separator + 10 hex characters. Either ' ' or '_' is accepted, but
  // display() writes ' '.
  if (text.length() != 21) return false;
  const char* p = text.chars();
  if (p[10] != ' ' && p[10] != '_') return false;
  uint32_t h, l;
  // Parsing into temporaries means a bad low half leaves both words unchanged.
  if (!parseHex32(p, h) || !parseHex32(p + 11, l)) return false;
  high_ = h;
  low_ = l;
  return true;
}

RString ZRUnsigned64::display() const { return hexText32(high_) + " " + hexText32(low_); }

bool ZRUnsigned64::setStored(const RString& text) {
  // The high word is cleared, so a value with a nonzero high word does not survive a round trip
  // through stored().
  high_ = 0;
  low_ = parseDecimal32(text);
  return true;
}

RString ZRUnsigned64::stored() const { return decimal32(low_); }

void ZRUnsigned64::setRaw(const void* bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  // High word from bytes 0..3, low word from bytes 4..7, matching raw().
  high_ = getBE32(p);
  low_ = getBE32(p + 4);
}

const unsigned char* ZRUnsigned64::raw() const {
  putBE32(raw_, high_);
  putBE32(raw_ + 4, low_);
  return raw_;
}

void ZRUnsigned64::assign(const ZRType& other) {
  if (other.typeId() != typeId_) return;
  const ZRUnsigned64& o = static_cast<const ZRUnsigned64&>(other);
  high_ = o.high_;
  low_ = o.low_;
}

int ZRUnsigned64::compare(const ZRType& other) const {
  if (other.typeId() != typeId_) return 0;
  const ZRUnsigned64& o = static_cast<const ZRUnsigned64&>(other);
  // High words decide the order; low words are compared only on a tie.
  int c = cmp3(high_, o.high_);
  return c != 0 ? c : cmp3(low_, o.low_);
}

const RString& ZRUnsigned64::typeName() const { return typeNameOf(kIdU64); }

// ---------------------------------------------------------------------------
// ZRTimeStamp

ZRTimeStamp::ZRTimeStamp() : ZRType(kIdTimeStamp, kU32Size), value_(0), raw_() {}
ZRTimeStamp::ZRTimeStamp(uint32_t encoded)
    : ZRType(kIdTimeStamp, kU32Size), value_(encoded), raw_() {}
ZRTimeStamp::ZRTimeStamp(const RString& display)
    : ZRType(kIdTimeStamp, kU32Size), value_(0), raw_() {
  // The conversion is left to Environ::encodeTimeGMT; this setDisplay always returns true.
  setDisplay(display);
}

bool ZRTimeStamp::setDisplay(const RString& text) {
  value_ = Environ::encodeTimeGMT(text.chars());
  return true;
}

RString ZRTimeStamp::display() const {
  RString out;
  Environ::decodeTimeGMT(out, value_);
  return out;
}

bool ZRTimeStamp::setStored(const RString& text) {
  value_ = parseDecimal32(text);
  return true;
}

RString ZRTimeStamp::stored() const { return decimal32(value_); }

void ZRTimeStamp::setRaw(const void* bytes) { value_ = getBE32(bytes); }

const unsigned char* ZRTimeStamp::raw() const {
  putBE32(raw_, value_);
  return raw_;
}

void ZRTimeStamp::assign(const ZRType& other) {
  if (other.typeId() != typeId_) return;
  value_ = static_cast<const ZRTimeStamp&>(other).value_;
}

int ZRTimeStamp::compare(const ZRType& other) const {
  if (other.typeId() != typeId_) return 0;
  return cmp3(value_, static_cast<const ZRTimeStamp&>(other).value_);
}

const RString& ZRTimeStamp::typeName() const { return typeNameOf(kIdTimeStamp); }

// ---------------------------------------------------------------------------
// ZRBoolean

ZRBoolean::ZRBoolean() : ZRType(kIdBoolean, kBoolSize), value_(0), raw_() {}
ZRBoolean::ZRBoolean(bool value) : ZRType(kIdBoolean, kBoolSize), value_(value ? 1 : 0), raw_() {}

bool ZRBoolean::setDisplay(const RString& text) {
  // Exact, case-sensitive matches: "True" or "1" is rejected here.
  if (text == "true") {
    value_ = 1;
  } else if (text == "false") {
    value_ = 0;
  } else {
    return false;
  }
  return true;
}

RString ZRBoolean::display() const { return RString(value_ ? "true" : "false"); }

bool ZRBoolean::setStored(const RString& text) {
  // Only "1" and "0" are accepted; "true" is rejected.
  if (text == "1") {
    value_ = 1;
  } else if (text == "0") {
    value_ = 0;
  } else {
    return false;
  }
  return true;
}

RString ZRBoolean::stored() const { return RString(value_ ? "1" : "0"); }

void ZRBoolean::setRaw(const void* bytes) {
  // Any nonzero byte becomes 1, so raw() only ever writes 0 or 1.
  value_ = *static_cast<const unsigned char*>(bytes) != 0 ? 1 : 0;
}

const unsigned char* ZRBoolean::raw() const {
  raw_[0] = value_;
  return raw_;
}

void ZRBoolean::assign(const ZRType& other) {
  if (other.typeId() != typeId_) return;
  value_ = static_cast<const ZRBoolean&>(other).value_;
}

int ZRBoolean::compare(const ZRType& other) const {
  if (other.typeId() != typeId_) return 0;
  return cmp3(value_, static_cast<const ZRBoolean&>(other).value_);
}

const RString& ZRBoolean::typeName() const { return typeNameOf(kIdBoolean); }

// ---------------------------------------------------------------------------
// ZRVarChar

ZRVarChar::ZRVarChar(int extra) : ZRType(kIdVarChar, 1), text_(), extra_(extra) {}
// One byte more than the text for the NUL of the raw form.
ZRVarChar::ZRVarChar(const RString& text, int extra)
    : ZRType(kIdVarChar, text.length() + 1), text_(text), extra_(extra) {}

void ZRVarChar::setText(const RString& text) {
  text_ = text;
  // size_ must stay in step with the text, because raw() sizes its buffer from it.
  size_ = text_.length() + 1;
}

bool ZRVarChar::setDisplay(const RString& text) {
  setText(text);
  return true;
}

RString ZRVarChar::display() const { return text_; }

bool ZRVarChar::setStored(const RString& text) {
  setText(text);
  return true;
}

// "it's" is written as 'it''s'; setStored takes the text unchanged, so this form does not read
// back as the same text.
RString ZRVarChar::stored() const { return quoted(text_); }

// Reads up to the first NUL; a text holding a NUL byte is cut there.
void ZRVarChar::setRaw(const void* bytes) { setText(RString(static_cast<const char*>(bytes))); }

const unsigned char* ZRVarChar::raw() const {
  // Resizes and refills raw_ on every call, so an earlier returned pointer may no longer be valid.
  textRaw(raw_, text_, size_);
  return raw_.data();
}

void ZRVarChar::assign(const ZRType& other) {
  if (other.typeId() != typeId_) return;
  setText(static_cast<const ZRVarChar&>(other).text_);
}

int ZRVarChar::compare(const ZRType& other) const {
  if (other.typeId() != typeId_) return 0;
  return compareTexts(text_, static_cast<const ZRVarChar&>(other).text_);
}

const RString& ZRVarChar::typeName() const { return typeNameOf(kIdVarChar); }

int ZRVarChar::commonPrefix(const ZRVarChar& other) const {
  return commonPrefixOf(text_, other.text_);
}

// ---------------------------------------------------------------------------
// ZRVarCharHash

ZRVarCharHash::ZRVarCharHash(int extra)
    : ZRType(kIdVarCharHash, 1 + kHashNumberSize), text_(), number_(0), extra_(extra) {}
// Text bytes, the NUL and the 4-byte number: "ab" gives a size of 7.
ZRVarCharHash::ZRVarCharHash(const RString& text, int extra)
    : ZRType(kIdVarCharHash, text.length() + 1 + kHashNumberSize),
      text_(text),
      number_(0),
      extra_(extra) {}

void ZRVarCharHash::setText(const RString& text) {
  text_ = text;
  // number_ is kept; only setDisplay and setStored reset it.
  size_ = text_.length() + 1 + kHashNumberSize;
}

bool ZRVarCharHash::setDisplay(const RString& text) {
  setText(text);
  number_ = 0;
  return true;
}

RString ZRVarCharHash::display() const { return text_; }

bool ZRVarCharHash::setStored(const RString& text) {
  setText(text);
  number_ = 0;
  return true;
}

RString ZRVarCharHash::stored() const { return quoted(text_); }

void ZRVarCharHash::setRaw(const void* bytes) {
  const char* p = static_cast<const char*>(bytes);
  size_t n = std::strlen(p);
  setText(RString(p, static_cast<int>(n)));
  // memcpy reads the number from any alignment. It starts right after the NUL, at offset n + 1.
  std::memcpy(&number_, p + n + 1, sizeof number_);  // host byte order
}

const unsigned char* ZRVarCharHash::raw() const {
  textRaw(raw_, text_, size_);
  // The number sits at offset length + 1, right after the NUL that textRaw left in place, in the
  // same host order setRaw reads.
  std::memcpy(raw_.data() + text_.length() + 1, &number_, sizeof number_);
  return raw_.data();
}

void ZRVarCharHash::assign(const ZRType& other) {
  if (other.typeId() != typeId_) return;
  const ZRVarCharHash& o = static_cast<const ZRVarCharHash&>(other);
  setText(o.text_);
  number_ = o.number_;
}

int ZRVarCharHash::compare(const ZRType& other) const {
  if (other.typeId() != typeId_) return 0;
  const ZRVarCharHash& o = static_cast<const ZRVarCharHash&>(other);
  int c = compareTexts(text_, o.text_);
  // Equal texts fall back to the numbers: "a"/1 against "a"/2 gives -1.
  return c != 0 ? c : cmp3(number_, o.number_);
}

int ZRVarCharHash::compareText(const ZRType& other) const {
  if (other.typeId() != typeId_) return 0;
  // The number is ignored, so "a"/1 and "a"/2 compare equal here.
  return compareTexts(text_, static_cast<const ZRVarCharHash&>(other).text_);
}

const RString& ZRVarCharHash::typeName() const { return typeNameOf(kIdVarCharHash); }

int ZRVarCharHash::commonPrefix(const ZRVarCharHash& other) const {
  return commonPrefixOf(text_, other.text_);
}
