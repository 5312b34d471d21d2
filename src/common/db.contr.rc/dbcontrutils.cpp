// Section tests, boolean words and the connection-rule parsers.
#include "common/db.contr.rc/dbcontrutils.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/utils/zrassert.h"

namespace {

// Only space and tab are blanks here; newlines, carriage returns and other whitespace count as
// ordinary characters in every parser of this file.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Folds ASCII A to Z only, without the locale, so keyword tests ignore case for ASCII letters and
// every other byte must match exactly.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int skipBlanks(const char* s, int pos, int len) {
  while (pos < len && isBlank(s[pos])) ++pos;
  return pos;
}

// Whether the lower-case word stands at s[pos] in any case.
bool wordAt(const char* s, int pos, int len, const char* word) {
  // This is a prefix test, so "directx" matches "direct"; each caller checks what follows the word
  // itself.
  const int n = static_cast<int>(std::strlen(word));
  if (pos + n > len) return false;
  for (int i = 0; i < n; ++i)
    if (lowerAscii(s[pos + i]) != word[i]) return false;
  return true;
}

RString upperCopy(const RString& s) {
  RString u(s);
  u.toUpper();
  return u;
}

// A text that a C library call would read up to its length (no NUL inside).
bool plainText(const RString& s) {
  // An RString carries its own length, while strlen stops at the first NUL: a 10-byte text with a
  // NUL at index 8 gives 8 here and is refused, so inet_addr or INETAddress never sees only a
  // prefix of it.
  return std::strlen(s.chars()) == static_cast<size_t>(s.length());
}

// The diagnostic shape: text, the offending text in double quotes, ")".
void diag(const char* text, const RString& what) {
  if (!verbose_flag) return;
  RString line = RString(text) + "\"" + what + "\")";
  zr_trace(line.chars());
}

// BLANKS WORD BLANKS "(" INNER ")" BLANKS, the whole value; INNER is not
// empty and holds neither ")" nor a backslash.
bool keywordParen(const RString& value, const char* word, RString& inner) {
  const char* s = value.chars();
  const int len = value.length();
  int p = skipBlanks(s, 0, len);
  if (!wordAt(s, p, len, word)) return false;
  p = skipBlanks(s, p + static_cast<int>(std::strlen(word)), len);
  if (p >= len || s[p] != '(') return false;
  int q = p + 1;
  while (q < len && s[q] != ')' && s[q] != '\\') ++q;
  if (q >= len || s[q] != ')' || q == p + 1) return false;
  if (skipBlanks(s, q + 1, len) != len) return false;
  inner = RString(s + p + 1, q - p - 1);
  return true;
}

// The non-blank runs of s[pos, len); false when there are not exactly n.
bool splitRuns(const char* s, int pos, int len, RString* runs, int n) {
  int found = 0;
  pos = skipBlanks(s, pos, len);
  while (pos < len) {
    int end = pos;
    while (end < len && !isBlank(s[end])) ++end;
    // Stops at the first run beyond n, so runs is never written past its n entries.
    if (found == n) return false;
    runs[found++] = RString(s + pos, end - pos);
    pos = skipBlanks(s, end, len);
  }
  return found == n;
}

// An IPv4 address word in network order; the all-ones address is accepted.
bool addressWord(const RString& word, uint32_t& out) {
  if (!plainText(word)) return false;
  const in_addr_t a = inet_addr(word.chars());
  if (a == INADDR_NONE && word != "255.255.255.255") return false;
  out = a;
  return true;
}

struct PortWord {
  const char* word;
  TCPMatch::PortOp op;
};
// Searched linearly after the operator word is lower-cased, so "EQ" and "Eq" both find TP_EQ.
const PortWord kPortWords[] = {
    {"gt", TCPMatch::TP_G},  {"lt", TCPMatch::TP_L},  {"ge", TCPMatch::TP_GE},
    {"eq", TCPMatch::TP_EQ}, {"le", TCPMatch::TP_LE}, {"neq", TCPMatch::TP_NE},
};

// WORD(MATCH): the rule, or a diagnostic (complaint) when the match part
// does not parse; false without one when the value has another form.
bool parenMatch(const RString& value, const char* word, const char* complaint, TCPMatch& match) {
  RString inner;
  // Another form gives no diagnostic, so a caller can try several forms in turn; match stays
  // unchanged on every failure.
  if (!keywordParen(value, word, inner)) return false;
  TCPMatch rule;
  if (!DbContrUtils::TCP::isTCPMatch(inner, rule)) {
    diag(complaint, inner);
    return false;
  }
  match = rule;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sections and words

bool DbContrUtils::isMain(const RString& section) {
  const RString u = upperCopy(section);
  // Nothing is trimmed: "main" counts as MAIN but " MAIN" does not.
  return u.length() == 0 || u == "MAIN";
}

bool DbContrUtils::isVaultkeep(const RString& section) {
  const RString u = upperCopy(section);
  return u == "VAULTKEEP" || u == "LUMASTORE" || u == "LUMAORACLE";
}

bool DbContrUtils::isKvserver(const RString& section) { return upperCopy(section) == "KVSERVER"; }

bool DbContrUtils::isSeekwell(const RString& section) { return upperCopy(section) == "SEEKWELL"; }

bool DbContrUtils::isStashkeep(const RString& section) { return upperCopy(section) == "STASHKEEP"; }

bool DbContrUtils::toBool(const RString& value, bool& result) {
  RString v(value);
  v.toLower();
  // Compared after lower-casing only: "YES" is true, " yes" is refused.
  if (v == "on" || v == "true" || v == "t" || v == "1" || v == "yes") {
    result = true;
    return true;
  }
  if (v == "off" || v == "false" || v == "f" || v == "0" || v == "no") {
    result = false;
    return true;
  }
  return false;
}

bool DbContrUtils::isSecretKey(const RString& name) {
  const char* s = name.chars();
  const int len = name.length();
  // Slides a five-letter window over the name: "ORACLE::PASSWD" matches at index 8, and a name
  // shorter than five characters is never secret.
  for (int i = 0; i + 5 <= len; ++i)
    if (wordAt(s, i, len, "passw")) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Connection rules

bool DbContrUtils::TCP::isTCP(const RString& value, RString& host, int& port) {
  const char* s = value.chars();
  const int len = value.length();
  int end = len;
  while (end > 0 && isBlank(s[end - 1])) --end;
  const int start = skipBlanks(s, 0, end);
  // The host is the first non-blank run; glued to the port it leaves the
  // port its last digit only.
  int hostEnd = start;
  while (hostEnd < end && !isBlank(s[hostEnd])) ++hostEnd;
  int portStart;
  if (hostEnd == end) {
    // One run only: e.g. "host80" gives host "host8" and port 0; a run of one character leaves the
    // host empty and fails below, as does an empty value.
    portStart = end - 1;
    hostEnd = portStart;
  } else {
    portStart = skipBlanks(s, hostEnd, end);
  }
  bool ok = hostEnd > start && portStart < end;
  // Every port character must be a digit, so a sign or "80x" is refused.
  for (int i = portStart; ok && i < end; ++i) ok = s[i] >= '0' && s[i] <= '9';
  if (!ok) {
    diag("DbContrUtils::TCP::isTCP(const RString&,RString&,int&): not a TCP endpoint (was: ",
         value);
    return false;
  }
  const RString digits(s + portStart, end - portStart);
  // The copy holds only digits, so strtol reads all of it; an overlong port saturates at LONG_MAX
  // and is clamped to INT_MAX below.
  const long n = std::strtol(digits.chars(), nullptr, 10);
  host = RString(s + start, hostEnd - start);
  port = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  return true;
}

bool DbContrUtils::TCP::isTCP(const RString& value, INETAddress& address) {
  RString host;
  int port = 0;
  if (!isTCP(value, host, port)) {
    diag("DbContrUtils::TCP::isTCP(const RString&,INETAddress&): cannot be a TCP endpoint (was: ",
         value);
    return false;
  }
  INETAddress a;
  // A host holding a NUL byte is not handed to INETAddress; a then stays default-constructed and
  // its ok() decides.
  if (plainText(host)) a = INETAddress(host.chars(), port);
  if (!a.ok()) {
    diag("DbContrUtils::TCP::isTCP(const RString&,INETAddress&): not an IP address (was: ", host);
    return false;
  }
  address = a;
  return true;
}

bool DbContrUtils::TCP::isTCPMatch(const RString& value, TCPMatch& match) {
  if (value.length() == 0) {
    // The empty value gets a plain trace line rather than the quoted diagnostic.
    zr_trace("DbContrUtils::TCP::isTCPMatch(): null length string");
    return false;
  }
  const char* s = value.chars();
  const int len = value.length();
  const int p = skipBlanks(s, 0, len);
  const bool neg = wordAt(s, p, len, "neg");
  RString runs[4];  // address, mask, operator, port
  // "pos" or "neg" in any case, then exactly four runs counted from just after those three
  // letters.
  if ((!neg && !wordAt(s, p, len, "pos")) || !splitRuns(s, p + 3, len, runs, 4)) {
    diag("DbContrUtils::TCP::isTCPMatch(): no match (string was: ", value);
    return false;
  }
  // Port: an optional sign and at least one digit; the rest is ignored.
  const char* w = runs[3].chars();
  const char* d = (*w == '+' || *w == '-') ? w + 1 : w;
  if (*d < '0' || *d > '9') {
    diag("DbContrUtils::TCP::isTCPMatch(): bad integer (was: ", runs[3]);
    return false;
  }
  // strtol keeps the leading sign and digits and ignores any tail, so "80x" reads as 80.
  const long n = std::strtol(w, nullptr, 10);
  // Only the low 16 bits are kept: "-1" gives 65535 and "65616" gives 80.
  const int port = static_cast<int>(static_cast<unsigned long>(n) & 0xffffu);
  uint32_t addr = 0;
  // The port is checked before the address and mask, so a bad port is the one reported when
  // several parts are bad.
  if (!addressWord(runs[0], addr)) {
    diag("DbContrUtils::TCP::isTCPMatch(): bad IP address (was: ", runs[0]);
    return false;
  }
  uint32_t mask = 0;
  if (!addressWord(runs[1], mask)) {
    diag("DbContrUtils::TCP::isTCPMatch(): bad IP address mask (was: ", runs[1]);
    return false;
  }
  RString opWord(runs[2]);
  opWord.toLower();
  for (const PortWord& pw : kPortWords) {
    if (opWord == pw.word) {
      // Negation picks TA_NEG, otherwise TA_POS; match is written only here.
      match = TCPMatch(addr, mask, port, neg ? TCPMatch::TA_NEG : TCPMatch::TA_POS, pw.op);
      return true;
    }
  }
  diag("DbContrUtils::TCP::isTCPMatch(): invalid port operator (was: ", runs[2]);
  return false;
}

bool DbContrUtils::TCP::isSOCKS4(const RString& value, INETAddress& proxy, TCPMatch& match) {
  // BLANKS SOCKS[4] BLANKS "(" ENDPOINT "," MATCH ")" BLANKS: the endpoint
  // holds no ",", the match neither ")" nor a backslash.
  const char* s = value.chars();
  const int len = value.length();
  int p = skipBlanks(s, 0, len);
  if (!wordAt(s, p, len, "socks")) return false;
  p += 5;
  // The "4" is optional: "SOCKS(" and "socks4 (" are both accepted.
  if (p < len && s[p] == '4') ++p;
  p = skipBlanks(s, p, len);
  if (p >= len || s[p] != '(') return false;
  int comma = p + 1;
  while (comma < len && s[comma] != ',') ++comma;
  if (comma >= len || comma == p + 1) return false;
  int close = comma + 1;
  while (close < len && s[close] != ')' && s[close] != '\\') ++close;
  if (close >= len || s[close] != ')' || close == comma + 1) return false;
  // These shape tests fail without a diagnostic; only a bad endpoint or match part below is
  // traced.
  if (skipBlanks(s, close + 1, len) != len) return false;

  INETAddress endpoint;
  if (!isTCP(RString(s + p + 1, comma - p - 1), endpoint)) {
    diag("DbContrUtils::TCP::isSOCKS4(): not a valid SOCKS4 line (was: ", value);
    return false;
  }
  const RString matchPart(s + comma + 1, close - comma - 1);
  TCPMatch rule;
  if (!isTCPMatch(matchPart, rule)) {
    diag("DbContrUtils::TCP::isSOCKS4(): not TCP match (was: ", matchPart);
    return false;
  }
  proxy = endpoint;
  match = rule;
  return true;
}

bool DbContrUtils::TCP::isDIRECT(const RString& value) {
  const char* s = value.chars();
  const int len = value.length();
  const int p = skipBlanks(s, 0, len);
  // Only blanks may follow the word, so "DIRECT(...)" is false here and is left to isDIRECT_match.
  return wordAt(s, p, len, "direct") && skipBlanks(s, p + 6, len) == len;
}

bool DbContrUtils::TCP::isDIRECT_match(const RString& value, TCPMatch& match) {
  return parenMatch(value, "direct",
                    "DbContrUtils::TCP::isDIRECT(const RString&,TCPMatch&): not a valid TCP "
                    "match (was: ",
                    match);
}

bool DbContrUtils::TCP::isDENY(const RString& value, TCPMatch& match) {
  return parenMatch(value, "deny",
                    "DbContrUtils::TCP::isDENY(const RString&,TCPMatch&): not a valid TCP match "
                    "(was: ",
                    match);
}
