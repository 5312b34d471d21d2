// User-interface languages and the program message printers.
//
// The nine user-interface languages, by number: 0 "en" English, 1 "ge"
// German, 2 "st" Styrian, 3 "fr" French, 4 "it" Italian, 5 "sp" Spanish,
// 6 "kr" Korean, 7 "jp" Japanese, 8 "hu" Hungarian. The numbers index the
// error texts and the filter lists of multi-language values; the codes are
// the older two-letter forms that prefix such values ("ge:Haus"). Each
// language has a name in each of the nine languages, as byte strings: the
// Korean names in EUC-KR, the Japanese names in Shift_JIS, all others in
// ISO 8859-1. (ZRLanguage maps the numbers onto ISO 639 codes.)
//
// Program messages go to std::cerr under one process-wide program name
// (empty until setProgramName), one flushed line each:
//   "<name>: <message>"                 printWarning
//   "<name>. Error: <message>"          printError
//   "<name>. Fatal error: <message>"    fatalError, then the exit hook (if
//   "<name> terminated with exit code <code>."   any), this line, exit(code)
// The record is built on first use and lives until the process ends.
#ifndef ZR_COMMON_KESTOVA_UILANGUAGE_H
#define ZR_COMMON_KESTOVA_UILANGUAGE_H

#include "common/utils/str.h"

const int kUiLanguageCount = 9;

// The language whose code the text is: exactly the two letters, or the two
// letters and ':' (a prefixed value). Case-sensitive; fallback otherwise
// and for a null text.
int uiLanguageOfCode(const char* text, int fallback);
// The language whose English name equals name ignoring case; else fallback.
int uiLanguageOfName(const char* name, int fallback);
// The name of language in inLanguage; null when either is above 8.
const char* uiLanguageName(unsigned language, unsigned inLanguage);

// Called by fatalError before the process ends.
typedef void (*ProgramExitHook)();

// Sets the program name and the exit hook (none when null).
void setProgramName(const RString& name, ProgramExitHook hook);
void printWarning(const RString& message);
void printError(const RString& message);
// Writes the two fatal lines, runs the hook and exits with code.
[[noreturn]] void fatalError(const RString& message, int code);

#endif
