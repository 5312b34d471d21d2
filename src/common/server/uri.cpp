/*
 * Parses and prints URIs. load() strips the fragment, pUri splits the reference into scheme,
 * authority, path, params and search, and cleanPath then removes dot segments; kestova references
 * go to pKestova and mailto text is copied as it stands. Each component is checked by checkChars
 * against per-byte character classes, which also decodes the escapes whose byte belongs to that
 * component's class. A relative reference reuses the fields the previous successful load left, so
 * the base must be loaded before the reference. Failures go through warn_, which records a warning
 * and returns false, so callers return its result directly.
 */
#include "common/server/uri.h"

#include <cstring>
#include <string>

#include "common/errorhandler/errorcollector.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"

namespace {

// The character classes of the URL grammar, as bits per byte. Bytes 0x80
// to 0xFF are national.
enum : uint16_t {
  // A byte may belong to several classes, so callers test it with a mask of every class the
  // component allows.
  kAlpha = 1 << 0,
  kDigit = 1 << 1,
  kHex = 1 << 2,
  kSafe = 1 << 3,
  kExtra = 1 << 4,
  kNational = 1 << 5,
  kXalpha = 1 << 6,
  kPchar = 1 << 7,
  kXchar = 1 << 8,
  kBlank = 1 << 9,   // a blank: allowed in fragments and kestova queries
  kSlash = 1 << 10,  // "/": allowed in params
};

struct CharClasses {
  uint16_t bits[256];
  CharClasses() {
    std::memset(bits, 0, sizeof bits);
    auto add = [this](const char* chars, uint16_t b) {
      for (const char* p = chars; *p; ++p) bits[static_cast<unsigned char>(*p)] |= b;
    };
    for (int c = 'A'; c <= 'Z'; ++c) bits[c] |= kAlpha | kXalpha;
    for (int c = 'a'; c <= 'z'; ++c) bits[c] |= kAlpha | kXalpha;
    for (int c = '0'; c <= '9'; ++c) bits[c] |= kDigit | kHex | kXalpha;
    add("ABCDEFabcdef", kHex);
    add("$+-._", kSafe);
    add("!'()*,", kExtra);
    add("\">[\\]^`{|}~", kNational);
    for (int c = 0x80; c <= 0xFF; ++c) bits[c] |= kNational;
    add("!\"$&'()*,-.@_", kXalpha);
    // Every byte of the base classes becomes both pchar and xchar. Each of the two then gets its
    // own punctuation: kPchar adds ':&=@', and kXchar also adds '/', ';' and '?'.
    for (int c = 0; c < 256; ++c) {
      if (bits[c] & (kAlpha | kDigit | kSafe | kExtra | kNational)) bits[c] |= kPchar | kXchar;
    }
    add(":&=@", kPchar);
    add("&/:;=?@", kXchar);
    add(" ", kBlank);
    add("/", kSlash);
  }
};

uint16_t classOf(char c) {
  // Built on first use and never freed; C++ runs the initialisation of a function-local static
  // only once.
  static const CharClasses* classes = new CharClasses();
  return classes->bits[static_cast<unsigned char>(c)];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks n bytes at p: each must be of a class in allowed, or an escape
// ("%" and two hex digits); an escape whose character is of a class in
// decodable becomes that character in out, the others stay as written.
// False at the first byte outside the classes or a bad escape.
bool checkChars(const char* p, int n, uint16_t allowed, uint16_t decodable, std::string& out) {
  out.clear();
  for (int i = 0; i < n; ++i) {
    const char c = p[i];
    // '%' is in no class, so an escape is accepted only by this branch, and '%25' always stays
    // escaped.
    if (c == '%') {
      // Both hex digits must lie within the n bytes, so 'a%2' fails.
      if (i + 2 >= n) return false;
      const int hi = hexValue(p[i + 1]), lo = hexValue(p[i + 2]);
      if (hi < 0 || lo < 0) return false;
      const char d = static_cast<char>(hi * 16 + lo);
      // With kXchar|kBlank as both masks, 'a%20b' gives 'a b'. With decodable 0 it stays 'a%20b'.
      // The decoded byte is not checked again against allowed.
      if (classOf(d) & decodable) {
        out += d;
      } else {
        out.append(p + i, 3);
      }
      i += 2;
      continue;
    }
    if (!(classOf(c) & allowed)) return false;
    out += c;
  }
  return true;
}

// On failure out keeps its old value.
bool checkChars(const RString& text, uint16_t allowed, uint16_t decodable, RString& out) {
  std::string decoded;
  if (!checkChars(text.chars(), text.length(), allowed, decodable, decoded)) return false;
  out = RString(decoded.data(), static_cast<int>(decoded.size()));
  return true;
}

// text without any blank.
RString withoutBlanks(const RString& text) {
  // Text without a blank is returned unchanged.
  if (text.index(' ') < 0) return text;
  std::string kept;
  for (int i = 0; i < text.length(); ++i)
    if (text[i] != ' ') kept += text[i];
  return RString(kept.data(), static_cast<int>(kept.size()));
}

// Eight hex digits at text[at..at+7].
bool hex8(const RString& text, int at, uint32_t& number) {
  // Exactly eight digits are read and anything after them is ignored; number keeps its value on
  // failure. Example: '0000002a' gives 42.
  if (at < 0 || text.length() - at < 8) return false;
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const int h = hexValue(text[at + i]);
    if (h < 0) return false;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  number = v;
  return true;
}

// The three characters at text[at] are the escape of c (either case).
bool isEscapeOf(const RString& text, int at, const char* escape) {
  // escape is given in lower case. Its digit is compared exactly and its letter in either case, so
  // '%3B' and '%3b' both match '%3b'.
  if (at < 0 || text.length() - at < 3 || text[at] != '%') return false;
  return text[at + 1] == escape[1] &&
         (text[at + 2] == escape[2] || text[at + 2] == escape[2] - 'a' + 'A');
}

// Case-sensitive; returns false rather than reading past the end when too few characters remain.
bool startsWithText(const RString& text, int at, const char* prefix) {
  const int n = static_cast<int>(std::strlen(prefix));
  return at >= 0 && text.length() - at >= n &&
         std::memcmp(text.chars() + at, prefix, static_cast<size_t>(n)) == 0;
}

RString lowerCased(const RString& text) {
  std::string s(text.chars(), static_cast<size_t>(text.length()));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return RString(s.data(), static_cast<int>(s.size()));
}

// The patterns, compiled once per process.
struct Patterns {
  // POSIX basic syntax; in this file match() and match_sub() return 0 for a match. loid is '0x' or
  // '0X' followed by hex digits; dotdot is a segment followed by '/..', found at the start or
  // after '/' and ending at '/' or the end.
  POSIXRegexpPtr loid = new POSIXRegexp("^0[xX][0-9a-fA-F]\\{1,\\}$");
  POSIXRegexpPtr dotdot = new POSIXRegexp("\\(^\\|/\\)[^/]\\{1,\\}/\\.\\.\\(/\\|$\\)");
  POSIXRegexpPtr dotted =
      new POSIXRegexp("^[0-9]\\{1,\\}\\.[0-9]\\{1,\\}\\.[0-9]\\{1,\\}\\.[0-9]\\{1,\\}$");
  POSIXRegexpPtr hostName = new POSIXRegexp("^[^\\.]\\{1,\\}\\(\\.[^\\.]\\{1,\\}\\)*$");
  POSIXRegexpPtr dots = new POSIXRegexp("^\\.\\{1,\\}$");
  POSIXRegexpPtr port = new POSIXRegexp("^[0-9]\\{1,\\}$");
};

// Compiled on the first call and kept for the life of the process.
const Patterns& patterns() {
  static const Patterns* p = new Patterns();
  return *p;
}

bool uriDebug = false;

const char kHttp[] = "http";
const char kHttps[] = "https";
const char kKestova[] = "kestova";
const char kMailto[] = "mailto";

// Example: 'https' gives '443'. Any scheme other than kestova and https, mailto included, gives
// '80'.
RString defaultPort(const RString& scheme) {
  if (scheme == kKestova) return "418";
  if (scheme == kHttps) return "443";
  return "80";
}

}  // namespace

// Not valid, so the first load must be absolute: pUri refuses a relative reference that has no
// base.
URI::URI()
    : valid_(false),
      absolute_(false),
      sameServer_(false),
      localFragment_(false),
      opaque_(false),
      serverId_(0),
      objectId_(0) {}

void URI::debug(bool on) { uriDebug = on; }

// The message becomes the quoted text of reason code 2, recorded under 30002 'URI'.
bool URI::warn_(const RString& message) const {
  zr_tracef_or(uriDebug, "URI: %s", message.chars());
  Reason r(2);
  r.quote = message;
  ErrorCollector::addWarningRecord(r, 30002, "URI");
  return false;
}

bool URI::isHttpScheme() const { return scheme_ == kHttp || scheme_ == kHttps; }

bool URI::isKestovaScheme() const { return scheme_ == kKestova; }

// ---------------------------------------------------------------------------
// Loading

bool URI::load(const RString& text) {
  // The ids, the opaque flag and the fragment belong to the new reference alone. Scheme, host,
  // port and path stay, to serve as the base.
  serverId_ = 0;
  objectId_ = 0;
  opaque_ = false;
  fragment_ = RString();
  localFragment_ = false;

  RString reference = text;
  const int hash = text.index('#');
  if (hash >= 0) {
    // substr takes an inclusive end. For 'a/b#top' hash is 3, the reference is 'a/b' and the
    // candidate is 'top'.
    reference = text.substr(0, hash - 1);
    const RString candidate = text.substrFrom(hash + 1);
    if (hash == 0) localFragment_ = true;
    if (candidate.length() > 0) {
      RString decoded;
      // The fragment may hold blanks and xchar bytes, and their escapes are decoded. A failure
      // here returns before valid_ is touched.
      if (!checkChars(candidate, kXchar | kBlank, kXchar | kBlank, decoded))
        return warn_(RString("uri:fragment: ") + candidate);
      fragment_ = decoded;
    }
  }
  valid_ = pUri(reference);
  if (valid_) cleanPath();
  return valid_;
}

bool URI::pUri(const RString& reference) {
  // The base's state is saved before anything is overwritten, so the end of pUri can tell when a
  // reference resolved to the base's own server.
  const bool hadBase = valid_;
  const RString defaultScheme = scheme_, defaultHost = host_, defaultPortText = port_;
  RString s = reference;

  const int colon = s.index(':');
  const int slash = s.index('/');
  // A colon separates a scheme only when no '/' comes before it: 'a/b:c' is relative, 'mailto:x'
  // is absolute.
  const bool relative = colon < 0 || (slash >= 0 && slash < colon);
  if (relative) {
    zr_tracef_or(uriDebug, "URI::pUri(): relative");
    absolute_ = false;
    sameServer_ = true;
    // A relative reference follows the base's scheme. Kestova and mailto have their own forms; of
    // the other schemes only http and https resolve.
    if (!valid_) return warn_("pUri: no defaults");
    if (scheme_ == kKestova) return pKestova(s);
    if (scheme_ == kMailto) {
      mailto_ = s;
      return true;
    }
    if (!isHttpScheme()) return warn_("pUri: only http scheme relative");
  } else {
    zr_tracef_or(uriDebug, "URI::pUri(): absolute");
    absolute_ = true;
    sameServer_ = false;
    // Blanks are dropped and the name is lower-cased before it is checked, so ' HTTP' gives
    // 'http'. The first byte must be a letter, the rest xalpha.
    const RString name = lowerCased(withoutBlanks(s.substr(0, colon - 1)));
    RString checked;
    bool ok = name.length() > 0;
    if (ok && (!(classOf(name[0]) & kAlpha) ||
               !checkChars(name.substrFrom(1), kXalpha, kXalpha, checked))) {
      warn_(RString("scheme:ialpha: ") + name);
      ok = false;
    }
    if (!ok) return warn_(RString("uri:scheme: ") + reference);
    // The first byte is taken from name because checked holds only the checked rest.
    scheme_ = RString(name.chars(), 1) + checked;
    // An absolute reference keeps nothing of the base's authority, path, search or params.
    host_ = port_ = path_ = search_ = params_ = RString();
    s = s.substrFrom(colon + 1);
    if (scheme_ == kKestova) return pKestova(s);
    if (scheme_ == kMailto) {
      mailto_ = s;
      return true;
    }
  }

  s = withoutBlanks(s);
  if (!isHttpScheme()) {
    RString checked;
    // For other schemes the text after the colon is checked as xchar bytes and escapes, then
    // stored as written; nothing is decoded.
    if (s.length() > 0 && !checkChars(s, kXchar, 0, checked)) return warn_(RString("uri: ") + s);
    path_ = s;
    search_ = RString();
    return true;
  }

  const RString prefix = RString("uri:") + scheme_;
  if (!relative && !startsWithText(s, 0, "//")) return warn_(prefix + RString(": ") + s);

  if (startsWithText(s, 0, "//")) {
    absolute_ = true;
    sameServer_ = false;
    int at = 2;
    while (at < s.length() && s[at] == '/') ++at;
    // The authority ends at the path or, when there is none, at the search.
    int end = at;
    while (end < s.length() && s[end] != '/' && s[end] != '?') ++end;
    const RString hostPortText = end < s.length() ? s.substr(at, end - 1) : s.substrFrom(at);
    if (!hostPort(hostPortText)) return warn_(prefix + RString(":hostport: ") + s);
    if (end >= s.length())
      s = RString("/");
    else
      s = s[end] == '/' ? s.substrFrom(end) : RString("/") + s.substrFrom(end);
  }

  if (relative && startsWithText(s, 0, "/")) {
    // Host and port stay the base's; only the path is replaced.
    absolute_ = true;
  } else if (relative) {
    // An escaped ';' at the start is taken as the start of params, so the branch below keeps the
    // whole base path.
    if (isEscapeOf(s, 0, "%3b")) s = RString(";") + s.substrFrom(3);
    if (s.length() > 0 && s[0] != ';' && s[0] != '?') {
      // Joined to the base's directory: its path up to its last "/".
      int last = path_.length() - 1;
      while (last >= 0 && path_[last] != '/') --last;
      // path_ has no leading '/'. Base 'a/b.html' with 'c.html' gives '/a/c.html'; a base without
      // '/' gives '/c.html'.
      s = RString("/") + (last >= 0 ? path_.substr(0, last) : RString()) + s;
    } else {
      // Params, a search or an empty reference keep the whole base path: base 'a/b.html' with '?q'
      // gives '/a/b.html?q'.
      s = RString("/") + path_ + s;
    }
  }

  // The path, after the "/".
  int at = 1;
  if (isEscapeOf(s, at, "%3b")) s = s.substr(0, at - 1) + RString(";") + s.substrFrom(at + 3);
  int pathEnd = at;
  while (pathEnd < s.length() && s[pathEnd] != ';' && s[pathEnd] != '?') ++pathEnd;
  RString path = s.substr(at, pathEnd - 1);
  const int percent = path.index('%');
  // Only the first escape in the path is examined. If it is '%3b' the path ends there, so
  // '/a%3bx=1' gives path 'a' and params 'x=1'.
  if (percent >= 0 && isEscapeOf(path, percent, "%3b")) {
    pathEnd = at + percent;
    s = s.substr(0, pathEnd - 1) + RString(";") + s.substrFrom(pathEnd + 3);
    path = path.substr(0, percent - 1);
  }
  RString tilde;
  // A leading tilde, whether literal or escaped, is set aside and put back unchecked. An escaped
  // tilde alone or before '/' is refused.
  if (isEscapeOf(path, 0, "%7e")) {
    if (path.length() == 3 || path[3] == '/') return warn_(prefix + RString(":path: ") + s);
    tilde = "~";
    path = path.substrFrom(3);
  } else if (path.length() > 1 && path[0] == '~' && path[1] != '/') {
    tilde = "~";
    path = path.substrFrom(1);
  }
  RString checkedPath;
  if (path.length() > 0) {
    if ((!(classOf(path[0]) & kPchar) && path[0] != '%') || !checkPath_(path, checkedPath))
      return warn_(prefix + RString(":path: ") + s);
  }

  // Params, then search; nothing may follow.
  int pos = pathEnd;
  RString params, search;
  // Params run from ';' to '?'. The search is checked as xchar but stored undecoded.
  if (pos < s.length() && s[pos] == ';') {
    int end = pos + 1;
    while (end < s.length() && s[end] != '?') ++end;
    if (!checkParams_(s.substr(pos + 1, end - 1), params))
      return warn_(prefix + RString(":params: ") + s);
    pos = end;
  }
  if (pos < s.length() && s[pos] == '?') {
    int end = pos + 1;
    while (end < s.length() && s[end] != '#') ++end;
    search = s.substr(pos + 1, end - 1);
    RString unused;
    if (search.length() > 0 && !checkChars(search, kXchar, 0, unused))
      return warn_(prefix + RString(":search: ") + s);
    pos = end;
  }
  if (pos < s.length()) return warn_(prefix + RString(":unknown: ") + s);

  // These are stored only after every check has passed; hostPort has already set host and port.
  path_ = tilde + checkedPath;
  search_ = search;
  params_ = params;
  serverId_ = 0;
  objectId_ = 0;
  // A reference written absolute still counts as the same server when it resolves to the base's
  // scheme, host and port.
  if (!sameServer_ && hadBase && scheme_ == defaultScheme && host_ == defaultHost &&
      port_ == defaultPortText)
    sameServer_ = true;
  uint32_t unused;
  // Ids are read only from a same-server path that has no search and starts with '0x' and eight
  // hex digits.
  if (sameServer_ && search_.length() == 0 && startsWithText(path_, 0, "0x") &&
      hex8(path_, 2, unused))
    readOids_(path_);
  return true;
}

bool URI::hostPort(const RString& text) {
  int at = 0;
  while (at < text.length() && text[at] == ':') ++at;
  // Leading colons are skipped, and the first colon after them separates the port: 'h:8080' gives
  // host 'h' and port '8080'.
  const int colon = text.index(':', at);
  const RString host = colon >= 0 ? text.substr(at, colon - 1) : text.substrFrom(at);
  RString checked;
  if (!httpHost(host, checked)) return false;
  // A reference that names a host brings its own port, or none.
  port_ = RString();
  if (colon >= 0) {
    const RString port = text.substrFrom(colon + 1);
    if (!httpPort(port)) return warn_(RString("uri:") + scheme_ + RString(":port: ") + port);
    // A default port is not stored: 'h:80' under http leaves port_ empty.
    if (port != defaultPort(scheme_)) port_ = port;
  }
  host_ = checked;
  return true;
}

bool URI::httpHost(const RString& host, RString& checked) {
  const Patterns& p = patterns();
  // A dotted quad of digit runs of any length, or one to three dots, is accepted as it stands.
  if (p.dotted->match(host) == 0 || (host.length() <= 3 && p.dots->match(host) == 0)) {
    checked = host;
    return true;
  }
  const RString failure = RString("uri:") + scheme_ + RString(":host: ") + host;
  // Any other host must be non-empty labels between single dots, so '', '.a' and 'a..b' fail.
  if (p.hostName->match(host) != 0) return warn_(failure);
  std::string joined;
  int start = 0;
  for (;;) {
    const int dot = host.index('.', start);
    const bool last = dot < 0;
    const int end = last ? host.length() : dot;
    const char first = host[start];
    const uint16_t head = last ? kAlpha : (kAlpha | kDigit);
    const uint16_t body = last ? kXalpha : (kXalpha | kDigit);
    std::string label;
    if (end == start || !(classOf(first) & head) ||
        !checkChars(host.chars() + start + 1, end - start - 1, body, body, label))
      return warn_(failure);
    if (!joined.empty()) joined += '.';
    joined += first;
    joined += label;
    if (last) break;
    start = dot + 1;
  }
  checked = RString(joined.data(), static_cast<int>(joined.size()));
  return true;
}

bool URI::httpPort(const RString& port) const { return patterns().port->match(port) == 0; }

// Slashes are copied, so runs of '/' survive. Each segment is pchar bytes and escapes, and escapes
// of pchar bytes are decoded. On failure out stays unchanged.
bool URI::checkPath_(const RString& path, RString& out) const {
  std::string result;
  const char* p = path.chars();
  const int n = path.length();
  int i = 0;
  while (i < n) {
    if (p[i] == '/') {
      result += '/';
      ++i;
      continue;
    }
    const char* slash =
        static_cast<const char*>(std::memchr(p + i, '/', static_cast<size_t>(n - i)));
    const int end = slash ? static_cast<int>(slash - p) : n;
    std::string segment;
    if (!checkChars(p + i, end - i, kPchar, kPchar, segment))
      return warn_(RString("path:pchars: ") + RString(p + i, end - i));
    result += segment;
    i = end;
  }
  out = RString(result.data(), static_cast<int>(result.size()));
  return true;
}

// Empty pieces pass, since checkChars accepts zero bytes, and the separators are kept, so 'a;;b'
// stays 'a;;b'. An escaped ';' is neither pchar nor '/', so it stays escaped and never splits a
// piece.
bool URI::checkParams_(const RString& params, RString& out) {
  std::string result;
  const char* p = params.chars();
  const int n = params.length();
  int i = 0;
  for (;;) {
    const char* semi =
        static_cast<const char*>(std::memchr(p + i, ';', static_cast<size_t>(n - i)));
    const int end = semi ? static_cast<int>(semi - p) : n;
    std::string piece;
    if (!checkChars(p + i, end - i, kPchar | kSlash, kPchar | kSlash, piece)) return false;
    result += piece;
    if (semi == nullptr) break;
    result += ';';
    i = end + 1;
  }
  out = RString(result.data(), static_cast<int>(result.size()));
  return true;
}

bool URI::pKestova(const RString& s) {
  // Host and port are kept from the base unless the reference names its own authority.
  serverId_ = 0;
  objectId_ = 0;
  opaque_ = false;
  path_ = search_ = params_ = RString();

  const int semi = s.index(';');
  const int question = s.index('?');
  RString main, params, queryText;
  // When '?' comes before ';' nothing is split off, and the whole text is parsed as the main part.
  if (semi >= 0 && question >= 0 && question < semi) {
    main = s;
  } else {
    int mainEnd = s.length();
    if (semi >= 0) mainEnd = semi;
    if (question >= 0 && question < mainEnd) mainEnd = question;
    main = s.substr(0, mainEnd - 1);
    // Otherwise main ends at the first ';' or '?', params run from ';' to '?' or the end, and the
    // query is what follows '?'.
    if (semi >= 0)
      params = question > semi ? s.substr(semi + 1, question - 1) : s.substrFrom(semi + 1);
    if (question >= 0) queryText = s.substrFrom(question + 1);
  }
  // The query loses only its outer blanks, because inner blanks are allowed there.
  main = withoutBlanks(main);
  params = withoutBlanks(params);
  {
    int a = 0, b = queryText.length();
    while (a < b && queryText[a] == ' ') ++a;
    while (b > a && queryText[b - 1] == ' ') --b;
    queryText = queryText.substr(a, b - 1);
  }

  // The authority must be non-empty. main becomes what follows its '/', without that slash.
  if (startsWithText(main, 0, "//")) {
    const int end = main.index('/', 2);
    const RString hostPortText = end >= 0 ? main.substr(2, end - 1) : main.substrFrom(2);
    if (hostPortText.length() == 0 || !hostPort(hostPortText))
      return warn_(RString("pKestova:hostport: ") + s);
    main = end >= 0 ? main.substrFrom(end + 1) : RString();
  } else {
    // Without '//' the reference is opaque, as in 'kestova:0x0000002a', and one leading '/' is
    // dropped.
    opaque_ = true;
    if (startsWithText(main, 0, "/")) main = main.substrFrom(1);
  }

  if (!startsWithText(main, 0, "0x")) {
    if (main.length() > 0) {
      RString checked;
      if (!checkPath_(main, checked)) return warn_(RString("pKestova:path: ") + main);
      path_ = checked;
    }
  } else {
    uint32_t first = 0, second = 0;
    if (!hex8(main, 2, first)) return warn_(RString("pKestova: no object id: ") + s);
    const int n = main.length();
    // Separated global id, exactly 21 characters: '0x00000001_0x0000002a' gives server 1 and
    // object 42. A global or local id may carry no query.
    if (n > 10 && main[10] == '_') {
      if (n != 21 || !startsWithText(main, 11, "0x") || !hex8(main, 13, second))
        return warn_(RString("pKestova: no global oid: ") + s);
      if (queryText.length() > 0) return warn_(RString("pKestova: no query for global oid: ") + s);
      path_ = main;
      serverId_ = static_cast<int32_t>(first);
      objectId_ = static_cast<int32_t>(second);
    } else if (n > 10 && main[10] == '0') {
      if (n != 20 || main[11] != 'x' || !hex8(main, 12, second))
        return warn_(RString("pKestova: no global oid: ") + s);
      if (queryText.length() > 0) return warn_(RString("pKestova: no query for global oid: ") + s);
      // The joined form is rewritten to the separated one (first ten characters, '_', then the
      // rest), so both spellings store the same path.
      path_ = main.substr(0, 9) + RString("_") + main.substrFrom(10);
      serverId_ = static_cast<int32_t>(first);
      objectId_ = static_cast<int32_t>(second);
    } else if (n == 10) {
      if (queryText.length() > 0) return warn_(RString("pKestova: no query for local oid: ") + s);
      path_ = main;
      objectId_ = static_cast<int32_t>(first);
    } else {
      return warn_(RString("pKestova: no local oid: ") + s);
    }
  }

  if (params.length() > 0) {
    RString checked;
    if (!checkParams_(params, checked)) return warn_(RString("pKestova:params: ") + params);
    params_ = checked;
  }
  if (queryText.length() > 0) {
    RString checked;
    if (!checkChars(queryText, kXchar | kBlank, kXchar | kBlank, checked))
      return warn_(RString("pKestova:kvquery: ") + queryText);
    search_ = checked;
  }
  return true;
}

// Accepts the three id forms pKestova does, without warning and without rewriting the path.
// Anything else leaves both ids at 0, as pUri set them.
void URI::readOids_(const RString& main) {
  uint32_t first = 0, second = 0;
  if (!startsWithText(main, 0, "0x") || !hex8(main, 2, first)) return;
  const int n = main.length();
  if (n == 10) {
    objectId_ = static_cast<int32_t>(first);
  } else if ((n == 21 && main[10] == '_' && startsWithText(main, 11, "0x") &&
              hex8(main, 13, second)) ||
             (n == 20 && main[10] == '0' && main[11] == 'x' && hex8(main, 12, second))) {
    serverId_ = static_cast<int32_t>(first);
    objectId_ = static_cast<int32_t>(second);
  }
}

// ---------------------------------------------------------------------------
// Dot segments

void URI::cleanPath() {
  // Works on path_ without its leading '/'. './a' becomes 'a', 'a/.' becomes 'a/', '.' becomes
  // empty, and each '/./' collapses to '/'.
  RString p = path_;
  while (p.length() > 1 && startsWithText(p, 0, "./")) p = p.substrFrom(2);
  if (p.length() > 1 && p[p.length() - 2] == '/' && p[p.length() - 1] == '.')
    p = p.substr(0, p.length() - 2);
  if (p == ".") p = RString();
  while (p.index("/./") >= 0) p.replaceAll("/./", "/", false);

  const POSIXRegexpPtr& dotdot = patterns().dotdot;
  for (;;) {
    // A leading '..' cannot climb above the root and is dropped together with its '/'; a name such
    // as '..x' is kept.
    while (startsWithText(p, 0, "..")) {
      if (p.length() == 2) {
        p = RString();
      } else if (p[2] == '/') {
        p = p.substrFrom(3);
      } else {
        break;
      }
    }
    POSIXRegMatches m(2);
    // Each pass removes the leftmost segment followed by '/..': 'a/b/../../c' becomes 'a/../c',
    // then 'c'.
    if (dotdot->match_sub(p, m) != 0) {
      zr_tracef_or(uriDebug, "URI::cleanPath(): no more match; stop");
      break;
    }
    int start = 0, end = 0;
    m.range(0, start, end);
    // A match at the start takes its whole segment. A match elsewhere begins at a '/', and that
    // '/' is kept.
    if (start == 0) {
      p = p.substrFrom(end);
    } else {
      p = p.substr(0, start) + p.substrFrom(end);
    }
  }
  path_ = p;
}

// ---------------------------------------------------------------------------
// Output and ids

RString URI::hint() const {
  // Path 'docs/' gives 'docs' and an empty path gives '/'; a kestova URI with search 'q' gives
  // 'docs q'.
  RString out = path_;
  if (out.length() == 0)
    out = "/";
  else if (out[out.length() - 1] == '/')
    out = RString(out.chars(), out.length() - 1);
  if (isKestovaScheme() && search_.length() > 0) out += RString(" ") + search_;
  return out;
}

RString URI::toString() const {
  RString out = scheme_ + RString(":");
  // An opaque URI prints no authority: 'kestova:0x0000002a'.
  if (opaque_) {
    out += path_.length() > 0 ? path_ : RString("/");
  } else if (isHttpScheme() || isKestovaScheme()) {
    out += RString("//") + host_;
    if (port_.length() > 0) out += RString(":") + port_;
    out += RString("/") + path_;
  } else if (scheme_ == kMailto) {
    out += mailto_;
  } else {
    out += path_;
  }
  // Search and fragment are appended for every scheme; params never are.
  if (search_.length() > 0) out += RString("?") + search_;
  if (fragment_.length() > 0) out += RString("#") + fragment_;
  return out;
}

bool URI::kvLOid() const {
  // '0x' or '0X' followed by any number of hex digits passes, not only eight.
  if (patterns().loid->match(path_) == 0) return true;
  zr_tracef_or(uriDebug, "URI::kvLOid(): no match against re_loid (was: %s)", path_.chars());
  return false;
}

int32_t URI::idParam() const {
  int pos = 0;
  RString piece;
  // Only the first 'id=' piece counts, and anything after its eight digits is ignored, so
  // 'id=0000002aZZ' gives 42.
  while (params_.nextToken(pos, ';', piece)) {
    if (!startsWithText(piece, 0, "id=")) continue;
    uint32_t id = 0;
    return hex8(piece, 3, id) ? static_cast<int32_t>(id) : 0;
  }
  return 0;
}

bool URI::parseOid(const RString& text, int32_t& serverId, int32_t& objectId) {
  uint32_t first = 0, second = 0;
  if (!startsWithText(text, 0, "0x") || !hex8(text, 2, first)) return false;
  const int n = text.length();
  if (n == 10) {
    serverId = 0;
    objectId = static_cast<int32_t>(first);
    return true;
  }
  // hex8 has succeeded, so at least ten characters exist, and with n not 10, text[10] is in range.
  const bool separated = (text[10] == '_' || text[10] == ' ') && startsWithText(text, 11, "0x");
  const bool joined = text[10] == '0' && n > 11 && text[11] == 'x';
  const int at = separated ? 13 : 12;
  // The second number must end the text. '0x00000001 0x0000002a' and '0x000000010x0000002a' both
  // give server 1 and object 42.
  if ((separated || joined) && n == at + 8 && hex8(text, at, second)) {
    serverId = static_cast<int32_t>(first);
    objectId = static_cast<int32_t>(second);
    return true;
  }
  return false;
}
