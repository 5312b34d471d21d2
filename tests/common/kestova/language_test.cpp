// Languages (codes, names, code lists) and the user-interface language table
// with the program message printers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/kestova/uilanguage.h"
#include "common/kestova/zrlanguage.h"
#include "kit/capture.h"

namespace {

// Returns what ZRLanguageArray::print writes, which is each code followed by a blank and then one
// newline, as in "de en fr \n".
std::string codes(const ZRLanguageArray& a) {
  std::ostringstream os;
  a.print(os);
  return os.str();
}

// Old codes map to their ISO forms. Any text that is not exactly two lowercase letters from the
// table gives an empty language, so does "iw", "in" or "ji", while "he", "id" and "yi" stay as
// they are.
TEST(ZRLanguage, CodesNormaliseOrBecomeEmpty) {
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {
      {"ge", "de"}, {"jp", "ja"}, {"sp", "es"}, {"kr", "ko"},  // old codes
      {"de", "de"}, {"ja", "ja"}, {"es", "es"}, {"ko", "ko"},  // ISO codes stay
      {"st", "st"},                                            // Sesotho, not Styrian
      {"GE", ""},   {"De", ""},   {"eng", ""},  {"e", ""},    {"", ""},     {"iw", ""},
      {"in", ""},   {"ji", ""},   {"he", "he"}, {"id", "id"}, {"yi", "yi"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRLanguage(c.text).code(), c.code) << c.text;
  EXPECT_TRUE(ZRLanguage(static_cast<const char*>(nullptr)).empty());
  // Two characters then a NUL inside a longer buffer count as two characters;
  // a text with more characters does not.
  EXPECT_TRUE(ZRLanguage("de\0xx").code() == "de");
  // Only the first two characters before a NUL count, so "dex" is refused outright rather than cut
  // to "de".
  EXPECT_TRUE(ZRLanguage("dex").empty());
}

// isValid accepts both old and ISO codes, isISO accepts only ISO codes, and both refuse null.
// normalize maps only lowercase old codes and hands back any other text unchanged.
TEST(ZRLanguage, ValidAcceptsOldCodesIsoDoesNot) {
  EXPECT_TRUE(ZRLanguage::isValid("ge"));
  EXPECT_FALSE(ZRLanguage::isISO("ge"));
  EXPECT_TRUE(ZRLanguage::isValid("de"));
  EXPECT_TRUE(ZRLanguage::isISO("de"));
  EXPECT_FALSE(ZRLanguage::isValid(nullptr));
  EXPECT_FALSE(ZRLanguage::isISO(nullptr));
  EXPECT_FALSE(ZRLanguage::isValid("xx"));
  EXPECT_STREQ(ZRLanguage::normalize("kr"), "ko");
  EXPECT_STREQ(ZRLanguage::normalize("KR"), "KR");
}

// An old code finds the name of its ISO form. An unknown code or a default-constructed language
// gives an empty name, not a null.
TEST(ZRLanguage, NamesComeFromTheTable) {
  EXPECT_EQ(ZRLanguage("ps").name(), "Pashto, Pushto");
  EXPECT_EQ(ZRLanguage("ge").name(), "German");
  EXPECT_EQ(ZRLanguage("zu").name(), "Zulu");
  EXPECT_EQ(ZRLanguage("aa").name(), "Afar");
  EXPECT_EQ(ZRLanguage("xx").name(), "");
  EXPECT_EQ(ZRLanguage().name(), "");
}

// The integer constructor reads a user-interface language number in the range 0 to 8. Numbers 1
// and 2 both give "de" because the table holds two German entries, and 2 is the one named
// "Styrian" below.
TEST(ZRLanguage, UserInterfaceNumbers) {
  const char* expected[] = {"en", "de", "de", "fr", "it", "es", "ko", "ja", "hu"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ZRLanguage(i).code(), expected[i]) << i;
  EXPECT_TRUE(ZRLanguage(-1).empty());
  EXPECT_TRUE(ZRLanguage(9).empty());
}

// Equality compares normalised codes, so "ge" equals "de". An empty language sorts before every
// code.
TEST(ZRLanguage, OrderAndEquality) {
  EXPECT_TRUE(ZRLanguage("ge") == ZRLanguage("de"));
  EXPECT_TRUE(ZRLanguage("de") < ZRLanguage("en"));
  EXPECT_TRUE(ZRLanguage() < ZRLanguage("aa"));
  ZRLanguage copy = ZRLanguage("jp");
  EXPECT_EQ(copy.code(), "ja");
}

TEST(ZRLanguageArray, ReadsListsSortedWithoutDuplicates) {
  // Commas, blanks and tabs all separate codes. Empty items and "xx" are dropped, and "ge" merges
  // with "de", which leaves three sorted codes.
  ZRLanguageArray a(RString("ge, fr\tde,, xx en"));
  EXPECT_EQ(codes(a), "de en fr \n");
  EXPECT_TRUE(a.contains("ge"));
  EXPECT_TRUE(a.contains("fr"));
  EXPECT_FALSE(a.contains("xx"));
  EXPECT_FALSE(a.contains(static_cast<const char*>(nullptr)));
  a.add(RString("en,it"));
  EXPECT_EQ(codes(a), "de en fr it \n");

  ZRLanguageArray b(RString("de ja"));
  // remove normalises its list as well, so "jp" takes out "ja". A list made only of separators
  // removes nothing.
  b.remove(RString("jp"));
  EXPECT_EQ(codes(b), "de \n");
  b.remove(RString(" , \t"));
  EXPECT_EQ(b.count(), 1);
  EXPECT_EQ(ZRLanguageArray(RString("")).count(), 0);
}

// ---------------------------------------------------------------------------
// User-interface languages

TEST(UiLanguage, OfCode) {
  // Only old codes are recognised here, optionally followed by ':' and any further text. ISO codes
  // such as "de", "ko" or "ja" fall back to the default passed as the second argument.
  EXPECT_EQ(uiLanguageOfCode("ge", -1), 1);
  EXPECT_EQ(uiLanguageOfCode("ge:Zeph Root", -1), 1);
  EXPECT_EQ(uiLanguageOfCode("hu:", -1), 8);
  EXPECT_EQ(uiLanguageOfCode("en", -1), 0);
  EXPECT_EQ(uiLanguageOfCode("jp", -1), 7);
  for (const char* text : {"de", "ger", "Ge", "g", "", "ko", "ja"})
    EXPECT_EQ(uiLanguageOfCode(text, -1), -1) << text;
  EXPECT_EQ(uiLanguageOfCode(nullptr, 4), 4);
}

TEST(UiLanguage, OfNameAndNames) {
  // Names match without regard to case. uiLanguageName(a, b) gives the name of language a in the
  // encoding of language b, and returns null when either number is out of range.
  EXPECT_EQ(uiLanguageOfName("Styrian", -1), 2);
  EXPECT_EQ(uiLanguageOfName("sTYRIAN", -1), 2);
  EXPECT_EQ(uiLanguageOfName("Deutsch", -1), -1);
  EXPECT_EQ(uiLanguageOfName(nullptr, 3), 3);
  // The Japanese name of German, in Shift_JIS (half-width katakana).
  EXPECT_STREQ(uiLanguageName(1, 7), "\xc4\xde\xb2\xc2\x8c\xea");
  // The Korean name of Korean, in EUC-KR; Latin-1 elsewhere.
  EXPECT_STREQ(uiLanguageName(6, 6), "\xc7\xd1\xb1\xdb");
  EXPECT_STREQ(uiLanguageName(0, 5), "Ingl\xe9s");
  EXPECT_STREQ(uiLanguageName(8, 8), "Magyar");
  EXPECT_EQ(uiLanguageName(9, 0), nullptr);
  EXPECT_EQ(uiLanguageName(0, 9), nullptr);
}

// A warning printed before setProgramName gets an empty name, giving ": w0". After that, warnings
// use "name: " and errors use "name. Error: ".
TEST(ProgramMessages, LinesBeforeAndAfterTheNameIsSet) {
  zrtest::StderrCapture capture;
  printWarning("w0");
  setProgramName("kvserver", nullptr);
  printWarning("careful");
  printError("broken");
  EXPECT_EQ(capture.text(), ": w0\nkvserver: careful\nkvserver. Error: broken\n");
}

// Writes to stderr so that the expected pattern below can pin down when the hook runs.
void exitHook() { std::cerr << "hook ran" << std::endl; }

// fatalError prints its message, then runs the hook given to setProgramName, if any, and only then
// prints the termination line and exits with the given code.
TEST(ProgramMessagesDeathTest, FatalErrorExitsWithItsCode) {
  EXPECT_EXIT(
      {
        setProgramName("kvserver", nullptr);
        fatalError("M", 101);
      },
      ::testing::ExitedWithCode(101),
      "^kvserver\\. Fatal error: M\nkvserver terminated with exit code 101\\.\n$");
  EXPECT_EXIT(
      {
        setProgramName("api", exitHook);
        fatalError("gone", 3);
      },
      ::testing::ExitedWithCode(3),
      "^api\\. Fatal error: gone\nhook ran\napi terminated with exit code 3\\.\n$");
}

}  // namespace
