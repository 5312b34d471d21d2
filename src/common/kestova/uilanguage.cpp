// User-interface language table and program message printers.
#include "common/kestova/uilanguage.h"

#include <strings.h>

#include <cstdlib>
#include <iostream>

namespace {

// Indexed by language number; uiLanguageOfCode compares only the two letters of each code.
const char* const kUiCodes[kUiLanguageCount] = {"en", "ge", "st", "fr", "it",
                                                "sp", "kr", "jp", "hu"};

// kUiNames[language][inLanguage]. Korean column EUC-KR, Japanese column
// Shift_JIS, the others ISO 8859-1.
const char* const kUiNames[kUiLanguageCount][kUiLanguageCount] = {
    {"English", "Englisch", "Englisch", "Anglais", "Inglese", "Ingl\xe9s", "\xbf\xb5\xbe\xee",
     "\x89p\x8c\xea", "Angol"},
    {"German", "Deutsch", "Deitsch", "Allemand", "Tedesco", "Alem\xe1n", "\xb5\xb6\xbe\xee",
     "\xc4\xde\xb2\xc2\x8c\xea", "N\xe9met"},
    {"Styrian", "Steirisch", "Stoasteirisch", "Styrie", "Stiriano", "Styresco",
     "\xbd\xba\xc6\xbc\xb8\xae\xbe\xc6\xbe\xee", "\xb5\xb0\xbd\xc4\xd8\xb1\xc4\xde\xb2\xc2\x8c\xea",
     "St\xe1jer"},
    {"French", "Franz\xf6sisch", "Franzesisch", "Francais", "Francese", "Franc\xe9s",
     "\xba\xd2\xbe\xee", "\xcc\xd7\xdd\xbd\x8c\xea", "Francia"},
    {"Italian", "Italienisch", "Italienisch", "Italie", "Italiano", "Italiano",
     "\xc0\xcc\xc5\xbb\xb8\xae\xbe\xc6\xbe\xee", "\xb2\xc0\xd8\xb1\x8c\xea", "Olasz"},
    {"Spanish", "Spanisch", "Schpanisch", "Espagne", "Spagnolo", "Espa\xf1ol",
     "\xbd\xba\xc6\xe4\xc0\xce\xbe\xee", "\xbd\xcd\xdf\xb2\xdd\x8c\xea", "Spanyol"},
    {"Korean", "Koreanisch", "Koreanisch",
     "Cor\xe9"
     "en",
     "Korean", "Korean", "\xc7\xd1\xb1\xdb", "\x8a\xd8\x8d\x91\x8c\xea", "Korean"},
    {"Japanese", "Japanisch", "Japanisch", "Japonais", "Giapponese", "Japon\xe9s",
     "\xc0\xcf\xba\xbb\xbe\xee", "\x93\xfa\x96{\x8c\xea", "Japanese"},
    {"Hungarian", "Ungarisch", "Ungarisch", "Hongrois", "Hungarian", "Hungarian",
     "\xc7\xeb\xb0\xa1\xb8\xae\xbe\xc6\xbe\xee", "Hungarian", "Magyar"},
};

// The process-wide program name and exit hook that setProgramName fills in and every printer
// reads.
struct ProgramRecord {
  RString name;
  ProgramExitHook hook = nullptr;
};

ProgramRecord& program() {
  // The record is never deleted, so messages printed from other static destructors during exit
  // still find it.
  static ProgramRecord* record = new ProgramRecord;
  return *record;
}

void programLine(const char* tag, const RString& message) {
  // std::endl flushes the line, so it is written out before a following exit.
  std::cerr << program().name << tag << message << std::endl;
}

}  // namespace

int uiLanguageOfCode(const char* text, int fallback) {
  // The two-character check has to come first, because text[2] may be read only when text[0] and
  // text[1] are present: "g" gives fallback, "ge" and "ge:Haus" give 1, and "gex" gives fallback.
  if (text == nullptr || text[0] == '\0' || text[1] == '\0') return fallback;
  if (text[2] != '\0' && text[2] != ':') return fallback;
  for (int i = 0; i < kUiLanguageCount; ++i)
    if (text[0] == kUiCodes[i][0] && text[1] == kUiCodes[i][1]) return i;
  return fallback;
}

int uiLanguageOfName(const char* name, int fallback) {
  if (name == nullptr) return fallback;
  for (int i = 0; i < kUiLanguageCount; ++i)
    if (strcasecmp(name, kUiNames[i][0]) == 0) return i;
  return fallback;
}

const char* uiLanguageName(unsigned language, unsigned inLanguage) {
  // The parameters are unsigned, so a negative number passed in becomes large and gets null as
  // well.
  if (language >= kUiLanguageCount || inLanguage >= kUiLanguageCount) return nullptr;
  return kUiNames[language][inLanguage];
}

void setProgramName(const RString& name, ProgramExitHook hook) {
  // Both fields are replaced, so a later call with a null hook removes the earlier hook.
  program().name = name;
  program().hook = hook;
}

void printWarning(const RString& message) { programLine(": ", message); }

void printError(const RString& message) { programLine(". Error: ", message); }

void fatalError(const RString& message, int code) {
  programLine(". Fatal error: ", message);
  // The hook runs after the fatal line and before the exit-code line.
  if (program().hook) program().hook();
  std::cerr << program().name << " terminated with exit code " << code << "." << std::endl;
  // std::exit runs atexit handlers and static destructors, so the exit-code line is the last text
  // these printers produce.
  std::exit(code);
}
