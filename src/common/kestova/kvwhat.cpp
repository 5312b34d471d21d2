// What-string parsing: one compiled expression for the process.
#include "common/kestova/kvwhat.h"

#include "common/utils/zrregex.h"

namespace {

// POSIX basic syntax with the "\|" alternation. Inside a bracket expression
// a backslash is an ordinary member; "\t" below is a real tab character.
const char kWhatPattern[] =
    "@(#)\\[\\(Kestova\\|OrbelLine\\|Orbelline\\)\\][ \t]\\{1,\\}"
    "\\[\\([-A-Za-z_]\\{1,\\}\\)\\][ \t]\\{1,\\}"
    "\\([-A-Za-z_()\\.]\\{1,\\}\\)[ \t]\\{1,\\}"
    "\\([0-9]\\{1,\\}\\.[0-9]\\{1,\\}\\)"
    "\\([ A-Za-z0-9\\.\t]*\\)[ \t]\\{1,\\}"
    "\\[\\([-&,;A-Za-z0-9_ \t\\./]\\{1,\\}\\)\\][ \t]\\{1,\\}"
    "\\[\\([-@&,;A-Za-z0-9_ \t\\./]\\{1,\\}\\)\\]";

const int kWhatParts = 7;

// Compiled on first use; destroyed at exit.
POSIXRegexp& whatPattern() {
  static POSIXRegexp pattern(kWhatPattern);
  return pattern;
}

// Compiles the expression before main runs, as the programs expect.
struct WhatPatternInit {
  WhatPatternInit() { whatPattern(); }
} whatPatternInit;

}  // namespace

KVWhat::KVWhat(const RString& text) : text_(text), ok_(false) {
  POSIXRegexp& re = whatPattern();
  if (!re.isOk()) return;
  POSIXRegMatches m(kWhatParts);
  if (re.match_sub(text_.chars(), text_.length(), m) != 0) return;
  RString* parts[kWhatParts] = {&product_, &tag_,         &name_,   &version_,
                                &suffix_,  &description_, &authors_};
  for (int i = 0; i < kWhatParts; ++i) m.get(i + 1, *parts[i]);
  ok_ = true;
}
