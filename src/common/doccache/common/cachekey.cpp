/*
 * Builds the text keys of the document cache server and reads them back. Every constructor ends in
 * local_, which makes an "h" key from an object id and a local reference, or remote_, which makes
 * a kind letter plus host, port and path; init_ tries the text as an LRN and then as a stored
 * path. fromRecord reads the attribute lines of an object record through valueOf and picks the
 * remote or local route. Any failure leaves text_ empty, which callers test with empty(). kindChar
 * and kindOf map kinds to first letters and back.
 */
#include "common/doccache/common/cachekey.h"

#include <string>

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/doccache/common/cachekey";

// Gives the digit's value in either case and -1 for anything else, so callers also use it as the
// digit test.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x" and one to eight hex digits at p; p is left after them.
bool readHexWord(const char*& p, uint32_t& out) {
  if (p[0] != '0' || p[1] != 'x' || hexDigit(p[2]) < 0) return false;
  const char* q = p + 2;
  uint32_t v = 0;
  int n = 0;
  for (; n < 8 && hexDigit(*q) >= 0; ++n, ++q) v = (v << 4) | static_cast<uint32_t>(hexDigit(*q));
  if (hexDigit(*q) >= 0) return false;  // more than 32 bits
  out = v;
  p = q;
  return true;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The server word of a "GOid=" value: two object ids parted by blanks.
bool goidHigh(const RString& value, uint32_t& high) {
  const char* p = value.chars();
  uint32_t first = 0, second = 0;
  if (!readHexWord(p, first) || !isBlank(*p)) return false;
  while (isBlank(*p)) ++p;
  if (!readHexWord(p, second)) return false;
  high = first;
  return true;
}

// The key passed in includes its "=", as in "Path=".
bool lookUp(const RString& record, const char* key, RString& value) {
  return valueOf(record, RString(key), value);
}

}  // namespace

CacheKey::CacheKey(ObjectID number, const LRN& lrn) { local_(number, lrn.toShortString()); }

CacheKey::CacheKey(ObjectID number, const QuentaPath& path) {
  // An invalid path leaves the key empty.
  if (path.valid()) local_(number, path.toString());
}

CacheKey::CacheKey(ObjectID number, const RString& text) { init_(number, text); }

CacheKey::CacheKey(const GopherArgs& args) {
  // A gopher argument record with extra text gives the empty key.
  if (args.extra.length() == 0) remote_(kindChar(kGopher), args.host, args.port, args.selector);
}

CacheKey::CacheKey(const WWWArgs& args) {
  remote_(kindChar(kWww), args.host, args.port, args.path);
}

CacheKey::CacheKey(const FTPArgs& args) {
  remote_(kindChar(kFtp), args.host, args.port, args.path);
}

void CacheKey::init_(ObjectID number, const RString& text) {
  zr_trace("CacheKey::init_(ObjectID,RString)");
  // Cleared first, so a text that is neither an LRN nor a valid path leaves this key empty even if
  // it held a key before.
  text_ = RString();
  const LRN lrn(text);
  if (lrn.isSet()) {
    local_(number, lrn.toShortString());
    return;
  }
  const QuentaPath path(text);
  if (path.valid()) {
    local_(number, path.toString());
    return;
  }
  zr_trace("CacheKey::init_(ObjectID,RString): non of them");
}

void CacheKey::local_(ObjectID number, const RString& reference) {
  const char kind = kindChar(kLocal);
  // Example: number 42 gives "h0x0000002a " followed by the reference text.
  text_ = RString(&kind, 1) + number.toString() + " " + reference;
}

void CacheKey::remote_(char kind, const RString& host, int32_t port, const RString& path) {
  // The port goes between single blanks in decimal: kind 'g', host "srv", port 70 and selector
  // "/a" give "gsrv 70 /a".
  const std::string portText = " " + std::to_string(port) + " ";
  text_ = RString(&kind, 1) + host + portText.c_str() + path;
}

CacheKey CacheKey::fromRecord(const RString& record) {
  // Starts empty and is returned as it is on every failure below.
  CacheKey key;
  RString v;
  // Only a value of exactly "Document" goes on.
  if (!lookUp(record, "Type=", v) || v != RString("Document")) return key;
  RString documentType;
  if (!lookUp(record, "DocumentType=", documentType)) return key;
  if (documentType == RString("Remote")) {
    zr_trace("CacheKey::init_(Object): remote object");
    // Kinds other than gopher, HTTP and FTP, SQL among them, give the empty key.
    switch (Remote::type(record)) {
      case Remote::kGopher:
        return CacheKey(GopherArgs(record, RString()));
      case Remote::kHttp:
        return CacheKey(WWWArgs(record));
      case Remote::kFtp:
        return CacheKey(FTPArgs(record));
      default:
        return key;
    }
  }
  zr_trace("CacheKey::init_(Object): Kestova object");
  RString path;
  if (!lookUp(record, "Path=", path)) {
    zr_trace("CacheKey::init_(Object): (KV) no path");
    return key;
  }
  RString goid;
  if (!lookUp(record, "GOid=", goid)) {
    zr_trace("CacheKey::init_(Object): (KV) no GOid");
    return key;
  }
  uint32_t high = 0;
  // Only the high word of GOid becomes the number of the "h" key.
  if (!goidHigh(goid, high)) return key;
  key.init_(ObjectID(high), path);
  return key;
}

CacheKey& CacheKey::operator=(const RString& text) {
  zr_tracef("CacheKey::operator=(const RString&): string: %s", text.chars());
  // Only a text whose first letter is one of "hgwsf" is kept.
  if (text.length() == 0 || kindOf(text[0]) == kInvalid) {
    text_ = RString();
  } else {
    text_ = text;
  }
  return *this;
}

int32_t CacheKey::get_type_() const {
  ZR_ASSERT(!empty(), "CacheKey::get_type_(): zero length", kPath);
  return kindOf(text_[0]);
}

int32_t CacheKey::type(int32_t kind) {
  ZR_ASSERT(kind >= 0 && kind <= kInvalid, "CacheKey::type(): invalid value", kPath);
  // Example: kLocal gives 0 and kFtp gives 5.
  return (kind == kNone || kind == kLocal || kind == kInvalid) ? 0 : kind;
}

char CacheKey::kindChar(int32_t kind) {
  switch (kind) {
    case kLocal:
      return 'h';
    case kGopher:
      return 'g';
    case kWww:
      return 'w';
    case kSql:
      return 's';
    case kFtp:
      return 'f';
    default:
      return '\0';
  }
}

int32_t CacheKey::kindOf(char c) {
  switch (c) {
    case 'h':
      return kLocal;
    case 'g':
      return kGopher;
    case 'w':
      return kWww;
    case 's':
      return kSql;
    case 'f':
      return kFtp;
    default:
      return kInvalid;
  }
}
