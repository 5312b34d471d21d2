// The reader of the suite configuration file.
#include "common/db.contr.rc/dbcontrrc.h"

#include <cctype>
#include <istream>

#include "common/db.contr.rc/dbcontrutils.h"
#include "common/utils/environ.h"
#include "common/utils/nstring.h"
#include "common/utils/zrassert.h"

namespace {

const char kHidden[] = "********";

// The HOME directory used for "$HOME", read once.
struct HomeCache {
  RString dir;
  bool read = false;
};

HomeCache& homeCache() {
  static HomeCache cache;
  return cache;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int skipBlanks(const char* s, int pos, int len) {
  while (pos < len && isBlank(s[pos])) ++pos;
  return pos;
}

RString trimmed(const RString& s, bool leading) {
  const char* p = s.chars();
  int b = 0;
  int e = s.length();
  if (leading)
    while (b < e && isSpace(p[b])) ++b;
  while (e > b && isSpace(p[e - 1])) --e;
  return (b == 0 && e == s.length()) ? s : RString(p + b, e - b);
}

bool isComment(const RString& line) {
  const int p = skipBlanks(line.chars(), 0, line.length());
  return p < line.length() && line[p] == '#';
}

// Position of the only backslash of line when nothing but blanks and tabs
// follow it; -1 when the line does not continue.
int continuation(const RString& line) {
  const int b = line.index('\\');
  if (b < 0) return -1;
  for (int i = b + 1; i < line.length(); ++i)
    if (!isBlank(line[i])) return -1;
  return b;
}

// Whether the setting part of a line (before its first "=") names a password.
bool namesSecret(const RString& text) {
  const int eq = text.index('=');
  return DbContrUtils::isSecretKey(eq < 0 ? text : RString(text.chars(), eq));
}

// A line as the trace may show it: a password line keeps its name only.
RString shown(const RString& text, bool secret) {
  if (!secret) return text;
  const int eq = text.index('=');
  return eq < 0 ? RString(kHidden) : RString(text.chars(), eq + 1) + " " + kHidden;
}

void trace(const RString& text) { zr_trace(text.chars()); }

// SCOPE::REST with the scope the longest run of non-blanks that is followed
// (after optional blanks) by "::" and at least one more character.
bool splitScope(const RString& var, RString& scope, RString& rest) {
  const char* s = var.chars();
  const int len = var.length();
  const int p = skipBlanks(s, 0, len);
  int e = p;
  while (e < len && !isBlank(s[e])) ++e;
  if (e == p) return false;
  // Candidate ends of the run, longest first: e (then blanks), else the
  // start of a "::" inside the run.
  for (int k = e; k > p; --k) {
    int colons;
    if (k == e) {
      colons = skipBlanks(s, e, len);
    } else {
      if (k + 1 >= e) continue;
      colons = k;
    }
    if (colons + 1 >= len || s[colons] != ':' || s[colons + 1] != ':') continue;
    const int after = colons + 2;
    if (after >= len) continue;
    int r = skipBlanks(s, after, len);
    if (r == len) r = len - 1;  // the blanks leave the last character
    scope = RString(s + p, k - p);
    rest = RString(s + r, len - r);
    return true;
  }
  return false;
}

// NAME [ PARAMETER ] with optional blanks around each part; what follows
// the "]" is ignored.
bool splitParameter(const RString& var, RString& name, RString& parameter) {
  const char* s = var.chars();
  const int len = var.length();
  const int p = skipBlanks(s, 0, len);
  int n = p;
  while (n < len && s[n] != '[' && !isBlank(s[n])) ++n;
  if (n == p) return false;
  int q = skipBlanks(s, n, len);
  if (q >= len || s[q] != '[') return false;
  const int ps = skipBlanks(s, q + 1, len);
  int pe = ps;
  while (pe < len && s[pe] != ']' && !isBlank(s[pe])) ++pe;
  if (pe == ps) return false;
  q = skipBlanks(s, pe, len);
  if (q >= len || s[q] != ']') return false;
  name = RString(s + p, n - p);
  parameter = RString(s + ps, pe - ps);
  return true;
}

}  // namespace

DbContrRC::~DbContrRC() {}

void DbContrRC::forgetHome() {
  homeCache().dir = RString();
  homeCache().read = false;
}

void DbContrRC::parse(std::istream& in, bool substituteHome) {
  RString pending;
  int counter = 0;
  bool eofReported = false;
  for (;;) {
    const RString line = RString::readLine(in, '\n');
    if (!in.good()) {
      if (pending.length() > 0 && !eofReported) {
        zr_trace_num("DbContrRC::parse(): unexpected eof, line ", counter);
        error("unexpected end of file", counter);
        eofReported = true;
      }
      if (line.length() == 0) break;
    }
    ++counter;
    if (verbose_flag) {
      // A continued line is judged with the text before it: a password
      // setting's name may be cut by the continuation.
      const bool secret = namesSecret(pending + line);
      const RString text = pending.length() > 0 && secret ? RString(kHidden) : shown(line, secret);
      trace(RString("DbContrRC::parse(): line #") + NString(counter, "%d") + " is: " + text);
    }
    if (isComment(line)) {
      zr_trace_num("DbContrRC::parse(): comment, line ", counter);
      comment(line, counter);
      continue;
    }
    // The text pending before holds no backslash (the one that continued
    // it was cut off), so the new line alone decides.
    const int b = continuation(line);
    if (b >= 0) {
      pending += RString(line.chars(), b);
      zr_trace_num("DbContrRC::parse(): to be continued, line ", counter);
      continue;
    }
    pending += line;
    const RString logical = pending;
    pending = RString();
    if (verbose_flag)
      trace(RString("DbContrRC::parse(): got a full line: ") +
            shown(logical, namesSecret(logical)));
    parseLine(logical, substituteHome, counter);
  }
}

void DbContrRC::parseLine(const RString& line, bool substituteHome, int lineNumber) {
  const char* s = line.chars();
  const int len = line.length();
  RString var;
  RString value;
  const int eq = line.index('=');
  if (eq >= 0) {
    zr_trace("DbContrRC::parse(): variable=value");
    if (eq > 0) {
      const int vs = skipBlanks(s, 0, eq);
      var = RString(s + vs, eq - vs);
      const int ws = skipBlanks(s, eq + 1, len);
      value = RString(s + ws, len - ws);
    }
  } else {
    zr_trace("DbContrRC::parse(): only a variable, no value");
    const int vs = skipBlanks(s, 0, len);
    var = RString(s + vs, len - vs);
  }
  // A variable part that names a password may hold it (a missing "=").
  const bool secret = DbContrUtils::isSecretKey(var);
  if (verbose_flag) trace(RString("DbContrRC::parse(): var is up to now: ") + shown(var, secret));

  RString scope;
  RString rest;
  if (splitScope(var, scope, rest)) {
    var = rest;
    zr_trace_num("DbContrRC::parse(): scoped variable, line ", lineNumber);
    if (verbose_flag) trace(RString("DbContrRC::parse(): var is up to now: ") + shown(var, secret));
  }

  RString name;
  RString parameter;
  if (splitParameter(var, name, parameter)) {
    var = name;
    zr_trace_num("DbContrRC::parse(): parameterized variable, line ", lineNumber);
    if (verbose_flag)
      trace(RString("DbContrRC::parse(): var: ") + var + ", param: " + shown(parameter, secret));
  } else if (var.index('[') >= 0 || var.index(']') >= 0) {
    zr_trace_num("DbContrRC::parse(): angle bracketing error, line ", lineNumber);
    error("invalid angle bracketing", lineNumber);
    return;
  } else {
    zr_trace_num("DbContrRC::parse(): non-parameterized variable, line ", lineNumber);
  }

  value = trimmed(value, true);
  var = trimmed(var, false);
  scope.toUpper();
  if (scope != "ENVIRONMENT") var.toUpper();

  if (substituteHome && value.index(RString("$HOME")) >= 0) {
    HomeCache& home = homeCache();
    if (!home.read) {
      if (!Environ::getenv("HOME", home.dir)) {
        error("cannot substitute $HOME in configuration value (seem to be homeless)", lineNumber);
        return;
      }
      home.read = true;
    }
    if (verbose_flag) trace(RString("DbContrRC::parse(): substituting $HOME with ") + home.dir);
    value.replaceAll("$HOME", home.dir, true);
  }
  set_(scope, var, parameter, value, lineNumber);
}
