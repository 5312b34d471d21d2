// Server process descriptions and the expansion of their values.
#include "common/db.contr.rc/dbcontrprocess.h"

#include <ctime>

#include "common/utils/environ.h"

namespace {

// A function-local static, created on first use. Empty means not read yet, so while HOME is unset
// or empty each constructor reads it again.
RString& homeDir() {
  static RString dir;
  return dir;
}

}  // namespace

DbContrProcess::DbContrProcess(const RString& name, bool flag)
    : name_(name), flag_(flag), interval_("daily") {
  Environ::timeString(start_, std::time(nullptr), true);
  if (homeDir().length() == 0) Environ::getenv("HOME", homeDir());
}

// Clears the cache; the next constructor reads HOME afresh.
void DbContrProcess::forgetHome() { homeDir() = RString(); }

void DbContrProcess::setCommand(const RString& command) {
  command_ = command;
  // Dropping the cached expansion makes the next command(true) rebuild it from the new text.
  expandedCommand_ = RString();
}

void DbContrProcess::setLog(const RString& log, const RString& note) {
  setExpanded_(log_, log);
  logNote_ = note;
}

void DbContrProcess::setPort(const RString& port) { setExpanded_(port_, port); }

void DbContrProcess::setErrors(const RString& errors, const RString& note) {
  setExpanded_(errors_, errors);
  errorsNote_ = note;
}

void DbContrProcess::setWdir(const RString& wdir) { setExpanded_(wdir_, wdir); }

void DbContrProcess::setExpanded_(RString& field, const RString& value) {
  field = value;
  expand(field);
  // Log, port, errors and wdir are inputs to the expanded command, so its cache is dropped.
  expandedCommand_ = RString();
}

void DbContrProcess::setStart(const RString& start, const RString& interval) {
  RString now;
  Environ::timeString_now(now);
  // An empty start means now.
  if (start.length() == 0) {
    start_ = now;
  } else if (start.index(' ') < 0) {
    // A time of day: today's date, GMT.
    start_ = now.substrUntil(0, ' ') + " " + start;
  } else {
    start_ = start;
  }
  // A one-digit hour gets its leading zero: "9:30" -> "09:30".
  const int blank = start_.index(' ');
  if (blank >= 0) {
    int colon = start_.index(':', blank + 1);
    if (colon < 0) colon = start_.length();
    // Counts the digits between the blank and the colon: "9:30" gives a count of 1, so a "0" is
    // inserted and the result is "09:30".
    if (colon - blank - 1 <= 1)
      start_ = start_.substr(0, blank) + "0" + start_.substrFrom(blank + 1);
  }
  // An empty interval keeps the previous one, which is "daily" from the constructor.
  if (interval.length() > 0) interval_ = interval;
}

RString DbContrProcess::command(bool expanded) {
  if (!expanded) return command_;
  // An empty cache means not computed, so a command that expands to empty text is rebuilt on every
  // call.
  if (expandedCommand_.length() == 0) {
    RString text = command_;
    // The markers are replaced first, so any "$HOME" or "$ENV{...}" in the command itself is also
    // expanded by expand() below.
    text.replaceAll("$PORT", port_, true);
    text.replaceAll("$LOG", log_, true);
    text.replaceAll("$ERRORS", errors_, true);
    text.replaceAll("$WDIR", wdir_, true);
    expand(text);
    expandedCommand_ = text;
  }
  return expandedCommand_;
}

void DbContrProcess::expand(RString& text) {
  // "$HOME" is replaced before the "$ENV{" scan, so HOME's own text is not scanned for "$ENV{"
  // references.
  text.replaceAll("$HOME", homeDir(), true);
  static const char kOpen[] = "$ENV{";
  const int openLength = static_cast<int>(sizeof kOpen - 1);
  int from = 0;
  for (;;) {
    const int nameStart = text.index(kOpen, from);  // just after "$ENV{"
    if (nameStart < 0) break;
    const int close = text.index('}', nameStart);
    // A reference without a closing brace ends the scan and stays as written.
    if (close < 0) break;
    RString value;
    Environ::getenv(text.substr(nameStart, close - 1), value);
    const int refStart = nameStart - openLength;
    text = text.substr(0, refStart - 1) + value + text.substrFrom(close + 1);
    // The next search starts past the inserted value, so a value that contains "$ENV{" is not
    // expanded again.
    from = refStart + value.length();
  }
}
