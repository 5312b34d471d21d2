/*
 * Reads and writes the text forms of reference numbers and stored-document paths. Reading an LRN
 * checks the fixed prefixes and reads each number as exactly eight hex digits. Reading a path
 * first refuses any text with a ".." segment. It then looks for a file-part match with one
 * compiled pattern shared by every read, and otherwise takes the whole text as a file name.
 */
#include "common/doccache/common/storedpath.h"

#include <cstdio>
#include <cstring>

#include "common/kestova/objid.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"

namespace {

const char kPath[] = "src/common/doccache/common/storedpath";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly eight hex digits at p.
bool readWord(const char* p, uint32_t& out) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const int d = hexDigit(p[i]);
    if (d < 0) return false;
    // Each digit shifts in four bits, so "0000001a" gives 26; a non-digit, including the NUL that
    // ends a short text, stops the read before any further byte.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

RString lrnPrefix(uint32_t number) {
  char buf[16];
  // The short form, 12 characters: number 26 gives "DC0x0000001a".
  std::snprintf(buf, sizeof buf, "DC0x%08x", static_cast<unsigned>(number));
  return RString(buf);
}

// Part of a file: a name without colons, a colon, then two runs of hex
// digits and 'x' parted by one blank. Built on first use, read-only
// afterwards.
POSIXRegexp& partPattern() {
  static POSIXRegexp pattern(
      "\\([^:]\\{1,\\}\\):\\([x0-9a-fA-F]\\{1,\\}\\) \\([x0-9a-fA-F]\\{1,\\}\\)");
  ZR_ASSERT(pattern.isOk(), "QuentaPath::QuentaPath(): path pattern not compiled", kPath);
  return pattern;
}

// True for values below 2^31: 0x7fffffff passes, while 0x80000000 reads as negative and fails.
bool topBitClear(uint32_t v) { return static_cast<int32_t>(v) >= 0; }

// A ".." segment: bounded by the text's ends or by slashes.
bool hasDotDotSegment(const char* p, int32_t n) {
  int32_t start = 0;
  // Running on to i == n closes the last segment, so a trailing ".." counts; "a/../b" finds "..",
  // while "..." and "..a" do not.
  for (int32_t i = 0; i <= n; ++i) {
    if (i == n || p[i] == '/') {
      if (i - start == 2 && p[start] == '.' && p[start + 1] == '.') return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

LRN::LRN(const RString& text) : number(0), second(-1) {
  const char* p = text.chars();
  uint32_t n = 0;
  if (text.length() == kShortLength) {
    if (std::memcmp(p, "DC0x", 4) == 0 && readWord(p + 4, n)) number = n;
  } else if (text.length() == kLongLength) {
    uint32_t s = 0;
    // The two eight-digit runs sit at offsets 4 and 15, with " 0x" at 12 to 14; any mismatch
    // leaves (0, -1).
    if (std::memcmp(p, "DC0x", 4) == 0 && readWord(p + 4, n) &&
        std::memcmp(p + 12, " 0x", 3) == 0 && readWord(p + 15, s)) {
      number = n;
      // The unsigned value is reinterpreted, so "ffffffff" reads back as -1.
      second = static_cast<int32_t>(s);
    }
  }
}

RString LRN::toString() const {
  char buf[16];
  // A second number of -1 prints as "ffffffff", which the reader turns back into -1.
  std::snprintf(buf, sizeof buf, " 0x%08x", static_cast<unsigned>(static_cast<uint32_t>(second)));
  return lrnPrefix(number) + buf;
}

RString LRN::toShortString() const { return lrnPrefix(number); }

bool QuentaPath::usableName(const RString& name) {
  const int32_t n = name.length();
  // The length counts every byte, so memchr finds a NUL anywhere inside the name, not only at its
  // end.
  if (n == 0 || std::memchr(name.chars(), '\0', static_cast<size_t>(n)) != nullptr) return false;
  return !hasDotDotSegment(name.chars(), n);
}

QuentaPath::QuentaPath(const RString& file, uint32_t offset, uint32_t length, bool valid)
    : file_(file),
      offset_(offset),
      length_(length),
      valid_(valid && usableName(file) && topBitClear(offset) && topBitClear(length)) {}

QuentaPath::QuentaPath(const RString& text) : offset_(0), length_(0), valid_(false) {
  // A text that climbs out anywhere, even past the part that names the file,
  // is refused as a whole.
  if (!usableName(text)) return;
  POSIXRegMatches m(3);
  // A result of 0 is taken as a match; the first match is used, and text outside it is not part of
  // the path.
  if (partPattern().match_sub(text, m) == 0) {
    zr_trace("QuentaPath::QuentaPath(): part of a file");
    file_ = m[1];
    offset_ = ObjectID(m[2]).value();
    length_ = ObjectID(m[3]).value();
    zr_tracef("QuentaPath::QuentaPath(): filename = %s", file_.chars());
    zr_tracef("QuentaPath::QuentaPath(): offset = %u", static_cast<unsigned>(offset_));
    zr_tracef("QuentaPath::QuentaPath(): length = %u", static_cast<unsigned>(length_));
    // The name taken from the match is checked again, together with the top bits of the offset and
    // the length.
    valid_ = usableName(file_) && topBitClear(offset_) && topBitClear(length_);
    return;
  }
  zr_trace("QuentaPath::QuentaPath(): whole file");
  // The whole text was already found usable above, so as a file name it is valid.
  file_ = text;
  valid_ = true;
}

RString QuentaPath::toString() const {
  return file_ + ":" + ObjectID(offset_).toString() + " " + ObjectID(length_).toString();
}
