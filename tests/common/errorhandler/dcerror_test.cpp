// Error values and classes, DcError, their stream forms and the error texts.
#include "common/errorhandler/dcerror.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/Dispatch/iostreamb.h"
#include "common/errorhandler/errortexts.h"
#include "kit/capture.h"

namespace {

typedef DcErrorBase::DcCode DcCode;

// The table pins the split of a value: the code is the low byte, so 511 gives 255. The class comes
// from the bits above it, so 0x10400 and 0x7fff0400 still read as class 4. Every class of 5 or
// more, as for -1, 0x500 or 0x10500, reads as 5.
TEST(ErrorValue, ClassAndCode) {
  struct Case {
    int32_t value;
    int cls;
    int code;
  };
  const Case cases[] = {
      {0, 0, 0},          {37, 0, 37},    {511, 1, 255},   {512, 2, 0},     {1024, 4, 0},
      {1279, 4, 255},     {1280, 5, 0},   {-1, 5, 255},    {0x10400, 4, 0}, {0x3ff, 3, 255},
      {0x7fff0400, 4, 0}, {0x0500, 5, 0}, {0x10500, 5, 0},
  };
  for (const Case& c : cases) {
    Error e(c.value);
    EXPECT_EQ(e.errorClass(), c.cls) << c.value;
    EXPECT_EQ(e.code(), c.code) << c.value;
  }
  // A default Error holds -1, so it starts in the invalid class 5 with code 255 and is never ok().
  EXPECT_EQ(Error().value(), -1);
  EXPECT_EQ(Error().errorClass(), 5);
}

// ok() needs a class below 5 and a code of 0. 0x10400 passes because its high bits are not part of
// the class. 1280 fails although its code is 0, because class 5 is invalid.
TEST(ErrorValue, OkMeansValidClassAndCodeZero) {
  for (int32_t v : {0, 512, 1024, 0x10400}) EXPECT_TRUE(Error(v).ok()) << v;
  for (int32_t v : {1, 1025, -1, 1280, 0x500}) EXPECT_FALSE(Error(v).ok()) << v;
}

// While verbose, ok() traces the class name on stderr. Unregistered class 4 still answers true but
// logs "not a used error class". The invalid class of -1 logs "not a valid error class", one line
// per call in call order.
TEST(ErrorValue, OkTracesTheClassNameWhileVerbose) {
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  EXPECT_TRUE(Error(1024).ok());
  EXPECT_FALSE(Error(-1).ok());
  EXPECT_EQ(
      err.text(),
      "Error::ok(): class not a used error class\nError::ok(): class not a valid error class\n");
}

// The language argument does not change these answers. They hold only while classes 0 and 4 are
// not passed to Error::use; the class 2 registered later in this file leaves them alone.
TEST(ErrorValue, FixedAnswersWithoutRegisteredClasses) {
  EXPECT_STREQ(Error(1024).className(0), "not a used error class");
  EXPECT_STREQ(Error(0).className(1), "not a used error class");
  EXPECT_STREQ(Error(-1).className(0), "not a valid error class");
  EXPECT_STREQ(Error(1036).description(0), "not a used error class");
  EXPECT_STREQ(Error(1280).description(0), "not a valid error class");
}

// A class that answers with its own texts, to see the registry at work.
class FulltextClass : public ErrorClass {
 public:
  // Defaults build a class that Error::use accepts. The death test builds one with a nonzero
  // okValue and one with id 5 to make use() abort.
  explicit FulltextClass(int id = 2, int okValue = 0) : id_(id), ok_(okValue) {}
  int classId() const override { return id_; }
  const char* className(int language) const override {
    return language == 1 ? "Volltext" : "Fulltext";
  }
  // Only the low byte counts and the language is ignored, so 515 (0x203) gives "three".
  const char* getDescription(int32_t value, int) const override {
    return (value & 0xff) == 3 ? "three" : "other";
  }
  // Matches the rule Error::ok() checks on its side: the code byte must be zero.
  bool ok(int32_t value) const override { return (value & 0xff) == 0; }
  int okValue() const override { return ok_; }

 private:
  int id_;
  int ok_;
};

// Registration is process-wide and lasts for the rest of the run. After it, class 2 values (512,
// and 515 = 0x203) are answered by the registered object. Class 4 and class 5 keep their fixed
// answers.
TEST(ErrorValue, RegisteredClassAnswersForItsValues) {
  static FulltextClass fulltext;  // registered classes live to the end
  Error::use(fulltext);
  EXPECT_STREQ(Error(512).className(0), "Fulltext");
  EXPECT_STREQ(Error(515).className(1), "Volltext");
  EXPECT_STREQ(Error(515).description(0), "three");
  EXPECT_STREQ(Error(1024).className(0), "not a used error class");
  EXPECT_STREQ(Error(-1).className(0), "not a valid error class");
}

// Death tests run in a child process, so even a use() that succeeded there could not register
// anything for later tests. The objects are static because registered classes must live to the
// end.
TEST(ErrorValueDeath, UseRefusesBrokenClasses) {
  static FulltextClass badOk(2, 1);
  static FulltextClass badId(5, 0);
  EXPECT_DEATH(Error::use(badOk), "Error::use\\(\\): OK is not zero");
  EXPECT_DEATH(Error::use(badId), "Error::use\\(\\): not a valid error class");
}

// DcError puts its code into class 4: DcCode(12) becomes 0x400 + 12 = 0x40c = 1036. == and !=
// compare codes, not whole values.
TEST(DcErrorValue, FromCode) {
  DcError e(DcCode(12));
  EXPECT_EQ(e.value(), 0x40c);
  EXPECT_FALSE(e.ok());
  EXPECT_TRUE(e.failed());
  EXPECT_TRUE(e == DcCode(12));
  EXPECT_FALSE(e != DcCode(12));
  EXPECT_TRUE(e != DcErrorBase::kNoError);
  EXPECT_EQ(e.classId(), 4);
  EXPECT_STREQ(e.className(3), "Document Cache Error");
  EXPECT_STREQ(e.getDescription(0), "Bad path");

  // kNoError is code 0 in class 4, so it is 0x400 and ok(). Assigning another DcError copies its
  // value. Assigning a code rebuilds the value, so kBadByteRange (57) gives 0x439.
  DcError fine(DcErrorBase::kNoError);
  EXPECT_EQ(fine.value(), 0x400);
  EXPECT_TRUE(fine.ok());
  fine = e;
  EXPECT_EQ(fine.value(), 0x40c);
  fine = DcErrorBase::kBadByteRange;
  EXPECT_EQ(fine.value(), 0x400 + 57);
}

// The integer form stores the value untouched, high bits included, but comparison goes through
// dcCode(). dcCode() folds every code above 57 into 58 (kNoDescription): 0x400 + 200 and 0x400 +
// 255 both compare as 58. 0x10407 still equals code 7, and 0x20400 is ok() as class 4 with code 0.
TEST(DcErrorValue, FromIntegerKeepsTheWholeValue) {
  DcError e(0x400 + 200);
  EXPECT_TRUE(e == DcErrorBase::kNoDescription);  // codes above 57 read as 58
  EXPECT_EQ(DcErrorBase::dcCode(e.value()), 58);
  e = 0x10400 + 7;
  EXPECT_EQ(e.value(), 0x10407);
  EXPECT_TRUE(e == DcErrorBase::kLocalStoreWrite);
  EXPECT_TRUE(DcError(0x20400).ok());
  EXPECT_EQ(DcErrorBase::dcCode(0x400 + 57), 57);
  EXPECT_EQ(DcErrorBase::dcCode(0x400 + 255), 58);
}

// The constructors report through the operator= messages, so they route through assignment. Any
// value outside class 4 aborts: 512 is class 2, and -1 is invalid. Codes above 255 abort in
// construction and in both comparisons. getDescription aborts on language 9, and on a two-argument
// call whose value is in class 2.
TEST(DcErrorValueDeath, MisuseIsFatal) {
  EXPECT_DEATH({ DcError e(512); }, "DcError::operator=\\(int\\): classid != DC");
  EXPECT_DEATH(
      {
        DcError e(DcErrorBase::kNoError);
        e = -1;
      },
      "DcError::operator=\\(int\\): classid != DC");
  EXPECT_DEATH({ DcError e(DcCode(256)); },
               "DcError::operator=\\(DcErrorBase::DcCode\\): code too large");
  EXPECT_DEATH(DcErrorBase::dcCode(-1),
               "DcErrorBase::dcCode\\(int code\\): error class of code not DC");
  DcError e(DcErrorBase::kBadPath);
  EXPECT_DEATH((void)(e == DcCode(256)),
               "DcError::operator==\\(DcErrorBase::DcCode\\): code too large");
  EXPECT_DEATH((void)(e != DcCode(300)),
               "DcError::operator!=\\(DcErrorBase::DcCode\\): code too large");
  EXPECT_DEATH(e.getDescription(9), "DcErrorBase::getDescription\\(\\): invalid language");
  EXPECT_DEATH(e.getDescription(0x200, 0), "DcErrorBase::getDescription\\(\\): error class not DC");
}

// A value stream over an in-memory buffer.
struct Mem {
  // sb is declared before s, so the buffer is built before the stream that points at it and is
  // destroyed after it.
  explicit Mem(bool binary) : s(&sb) { s.setBinary(binary); }
  explicit Mem(const std::string& input, bool binary) : sb(input), s(&sb) { s.setBinary(binary); }
  std::stringbuf sb;
  iostreamb s;
};

// Text mode writes each value as a decimal followed by one space: 1036, 1036 for kBadPath, -1,
// 66560 for 0x10400, then 7, giving 21 characters. Binary mode writes five 4-byte integers, 20
// bytes. Reading back restores each value exactly, including the high bits of 0x10400 in a
// DcError.
TEST(ErrorStreams, ValuesTravelAsOneInteger) {
  for (bool binary : {false, true}) {
    Mem out(binary);
    out.s << Error(1036) << DcError(DcErrorBase::kBadPath) << Error(-1) << DcError(0x10400)
          << int32_t(7);
    EXPECT_EQ(out.sb.str(), binary ? out.sb.str().substr(0, 20) : "1036 1036 -1 66560 7 ");
    EXPECT_EQ(out.sb.str().size(), binary ? 20u : 21u);

    Mem in(out.sb.str(), binary);
    Error a, c;
    DcError b(DcErrorBase::kNoError), d(DcErrorBase::kNoError);
    int32_t tail = 0;
    in.s >> a >> b >> c >> d >> tail;
    ASSERT_FALSE(in.s.fail()) << binary;
    EXPECT_EQ(a.value(), 1036);
    EXPECT_EQ(b.value(), 0x40c);
    EXPECT_EQ(c.value(), -1);
    EXPECT_EQ(d.value(), 0x10400);
    EXPECT_EQ(tail, 7);
  }
}

// Reading from an empty buffer fails the stream. The second read runs on an already failed stream.
// Neither target is touched: 5 and 0x40c remain.
TEST(ErrorStreams, FailedReadLeavesTheValue) {
  Mem in("", false);
  Error e(5);
  DcError d(DcErrorBase::kBadPath);
  in.s >> e;
  in.s >> d;
  EXPECT_TRUE(in.s.fail());
  EXPECT_EQ(e.value(), 5);
  EXPECT_EQ(d.value(), 0x40c);
}

// A DcError read that meets a value outside class 4 does not fail the stream. Instead it stores
// kRemoteStrange, 0x400 + 51 = 1075, and writes a warning that starts with the peer prefix and
// contains that code's English text.
TEST(ErrorStreams, ForeignClassFromPeerReadsAsRemoteStrange) {
  for (const char* input : {"512 ", "-1 ", "37 ", "1280 "}) {
    Mem in(input, false);
    DcError d(DcErrorBase::kNoError);
    zrtest::StderrCapture err;
    in.s >> d;
    EXPECT_FALSE(in.s.fail());
    EXPECT_TRUE(d == DcErrorBase::kRemoteStrange) << input;
    EXPECT_EQ(d.value(), 0x400 + 51);
    std::string log = err.text();
    EXPECT_EQ(log.rfind("WARNING: DcError: peer sent ", 0), 0u) << log;
    EXPECT_NE(log.find("Remote server talking strange"), std::string::npos) << log;
  }
}

// errorDescription accepts any value. Classes 0 and 1 come from a table that has gaps (32, 44,
// 300), so 511 is the last entry. Class 3 and invalid values have no text. Every class 2 value
// gets one fixed text. Class 4 prefixes the DC text, and codes from 58 up share the no-description
// text with its stored spelling.
TEST(ErrorTexts, DescriptionOfAnyValue) {
  struct Case {
    int32_t value;
    const char* text;
  };
  const Case cases[] = {
      {0, "no error"},
      {1, "access denied"},
      {40, "reorganization in progress, try again later"},
      {43, "object is user-locked by someone else"},
      {511, "undefined error"},
      {32, "no description for this error available"},
      {44, "no description for this error available"},
      {300, "no description for this error available"},
      {-1, "no description for this error available"},
      {768, "no description for this error available"},
      {1280, "no description for this error available"},
      {512, "Fulltext error: no descriptions yet"},
      {520, "Fulltext error: no descriptions yet"},
      {1024, "Document Cache error: No Error"},
      {1036, "Document Cache error: Bad path"},
      {1024 + 51, "Document Cache error: Remote server talking strange"},
      {1024 + 58, "Document Cache error: No decription available"},
      {1024 + 255, "Document Cache error: No decription available"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorDescription(c.value), c.text) << c.value;
}

// Outside the server range, class 2 and class 4 values get a text naming their server. Other
// values, such as -1 or the gap at 33, get the no-description text.
TEST(ErrorTexts, ServerTextsOutsideTheServerRange) {
  EXPECT_EQ(serverErrorText(512), "error in fulltext server");
  EXPECT_EQ(serverErrorText(1024), "error in document server");
  EXPECT_EQ(serverErrorText(-1), "no description for this error available");
  EXPECT_EQ(serverErrorText(33), "no description for this error available");
}

// Language 1 selects German, and every other language tried (2, 4, 7, 8) falls back to English.
// The fallback only applies to a missing text: code 37's German entry is an empty string and comes
// back as is.
TEST(ErrorTexts, DocCacheTextsPerLanguageFallBackToEnglish) {
  struct Case {
    int code;
    int language;
    const char* text;
  };
  const Case cases[] = {
      {12, 0, "Bad path"},
      {12, 1, "Ungueltiger Pfad"},
      {12, 2, "Bad path"},
      {12, 8, "Bad path"},
      {0, 1, "Kein Fehler"},
      {5, 1, "Nix verstehen"},
      {26, 1, "Verbindung abgebrochen"},
      {29, 1, "Job gestorben weil nix getan"},
      {57, 1, "Bad byte range"},
      {58, 1, "Keine Beschreibung vorhanden"},
      {37, 0, "Do not know what to read"},
      {37, 1, ""},  // an empty German text is a text: no fallback
      {37, 4, "Do not know what to read"},
      {45, 0, "Ain't no children"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(DcError(0x400 + c.code).getDescription(c.language), c.text)
        << c.code << "/" << c.language;
  }
  // Codes 58 to 255 all map to row 58, so each returns the same English text.
  for (int code = 58; code <= 255; ++code) {
    EXPECT_STREQ(DcError(0x400 + code).getDescription(0), "No decription available") << code;
  }
  // Every row has an English and a German text.
  for (int code = 0; code < DcErrorBase::kCodeCount; ++code) {
    EXPECT_NE(dcErrorText(code, 0), nullptr);
    EXPECT_NE(dcErrorText(code, 1), nullptr);
    EXPECT_GT(std::string(dcErrorText(code, 0)).size(), 0u) << code;
    EXPECT_STREQ(dcErrorText(code, 7), dcErrorText(code, 0)) << code;
  }
}

}  // namespace
