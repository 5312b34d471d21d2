#include "common/utils/japan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>

#include "kit/capture.h"
#include "kit/strings.h"

namespace {

typedef JapanConvertWizard W;

const char kNkf[] = "/usr/bin/nkf";

// Kanji of both JIS row parities, rows above 0x5e (Shift-JIS leads 0xe0 and
// up), second bytes on both sides of 0x60, kana, full-width punctuation,
// ASCII, LF and CRLF; it ends inside kanji.
const char kText[] =
    "日本語のテキスト、漢字とかな。ABC abc\n"
    "第二行です：鰯腕堯黒鷹齢漾熙「括弧」\r\n"
    "末尾";

// Every half-width katakana, then every character that takes a voiced or
// semi-voiced mark with it, and marks after letters that take none.
const char kHalfWidth[] =
    "ｦｧｨｩｪｫｬｭｮｯｰｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝﾞﾟ｡｢｣､･\n"
    "ｳﾞｶﾞｷﾞｸﾞｹﾞｺﾞｻﾞｼﾞｽﾞｾﾞｿﾞﾀﾞﾁﾞﾂﾞﾃﾞﾄﾞﾊﾞﾋﾞﾌﾞﾍﾞﾎﾞﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ\n"
    "ｱﾞｱﾟﾝﾟｶﾟABC ﾃｽﾄ";

std::string hex(const std::string& s) { return zrtest::hex(s, " "); }

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Runs the tool argv[0] (fixed arguments) with its standard input read from
// inputPath; out gets what it wrote. False when it could not run or failed.
bool runTool(const char* const argv[], const std::string& inputPath, std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int fd = open(inputPath.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0 || dup2(fds[1], 1) < 0) _exit(126);
    close(fds[0]);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(fds[1]);
  out.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int convert(const std::string& input, int from, int to, int halfToFull, std::string& out) {
  std::istringstream in(input);
  std::ostringstream os;
  W w(&in, false);
  w.setInputCode(from);
  w.setOutputCode(to);
  w.setHalfToFull(halfToFull);
  const int code = w.convert(&os);
  out = os.str();
  return code;
}

std::string converted(const std::string& input, int from, int to, int halfToFull = 0) {
  std::string out;
  convert(input, from, to, halfToFull, out);
  return out;
}

// One conversion and the bytes it must give.
struct Conversion {
  const char* input;
  int from, to;
  const char* expected;
};

template <size_t N>
void expectConversions(const Conversion (&cases)[N], int halfToFull) {
  for (const auto& c : cases)
    EXPECT_EQ(hex(converted(c.input, c.from, c.to, halfToFull)), hex(c.expected))
        << hex(c.input) << " from " << W::codeName(c.from) << " to " << W::codeName(c.to);
}

int detect(const std::string& input) {
  std::istringstream in(input);
  W w(&in, false);
  return w.detectCode();
}

// A stream buffer over a string that cannot seek, like a pipe.
class OneWayBuf : public std::streambuf {
 public:
  explicit OneWayBuf(const std::string& s) : s_(s) {
    char* p = &s_[0];
    setg(p, p, p + s_.size());
  }

 private:
  std::string s_;
};

// The reference encodings come from the system's converter, run on the
// UTF-8 texts above.
class JapanToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kNkf, X_OK) != 0) GTEST_SKIP() << kNkf << " is not installed";
  }

  // The file's bytes converted by the tool with one fixed option set.
  std::string tool(const char* const argv[], const std::string& bytes) {
    const std::string path = dir_.path() + "/input";
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string out;
    EXPECT_TRUE(runTool(argv, path, out)) << argv[1];
    return out;
  }
  // The UTF-8 text in one encoding: JIS, or EUC and Shift-JIS with the
  // half-width katakana kept (x) or made full-width (X).
  enum Form { kJis, kEuc, kSjis, kEucFull, kSjisFull };
  std::string encode(Form form, const std::string& utf8) {
    static const char* const kArgs[5][5] = {
        {kNkf, "-W", "-j", nullptr, nullptr}, {kNkf, "-W", "-e", "-x", nullptr},
        {kNkf, "-W", "-s", "-x", nullptr},    {kNkf, "-W", "-e", "-X", nullptr},
        {kNkf, "-W", "-s", "-X", nullptr},
    };
    return tool(kArgs[form], utf8);
  }
  // The tool's name for the encoding of bytes, without the line-end note.
  std::string guess(const std::string& bytes) {
    static const char* const kArgs[] = {kNkf, "--guess", nullptr};
    const std::string out = tool(kArgs, bytes);
    return out.substr(0, out.find_first_of(" \n"));
  }

  zrtest::TempDir dir_;
};

// The tool writes New-JIS with ESC ( B as shift-out; the JIS forms here
// shift out with ESC ( J (ESC H for NEC-JIS) and differ in the shift-in.
std::string jisForm(const std::string& newJis, int code) {
  static const char* const kIn[3] = {"\x1b$B", "\x1b$@", "\x1bK"};
  static const char* const kOut[3] = {"\x1b(J", "\x1b(J", "\x1bH"};
  return replaceAll(replaceAll(newJis, "\x1b$B", kIn[code]), "\x1b(B", kOut[code]);
}

TEST_F(JapanToolTest, ConvertsEveryPairOfEncodingsLikeTheSystemConverter) {
  const std::string jis = encode(kJis, kText);
  const std::string forms[5] = {jisForm(jis, W::NEW_JIS), jisForm(jis, W::OLD_JIS),
                                jisForm(jis, W::NEC_JIS), encode(kEuc, kText),
                                encode(kSjis, kText)};
  ASSERT_FALSE(forms[W::EUC].empty());
  ASSERT_NE(forms[W::NEW_JIS], forms[W::OLD_JIS]);
  for (int from = W::NEW_JIS; from <= W::SJIS; ++from) {
    for (int to = W::NEW_JIS; to <= W::SJIS; ++to) {
      std::string out;
      EXPECT_EQ(convert(forms[from], from, to, 0, out), to);
      EXPECT_EQ(hex(out), hex(forms[to])) << W::codeName(from) << " to " << W::codeName(to);
      // Detected input gives the same bytes.
      EXPECT_EQ(convert(forms[from], W::AUTO_DETECT, to, 0, out), to);
      EXPECT_EQ(hex(out), hex(forms[to])) << "detected " << W::codeName(from);
    }
  }
}

TEST_F(JapanToolTest, DetectsWhatTheSystemConverterGuesses) {
  struct {
    std::string bytes;
    const char* guessed;
    int code;
  } cases[] = {
      {encode(kJis, kText), "ISO-2022-JP", W::NEW_JIS},
      {encode(kEuc, kText), "EUC-JP", W::EUC},
      {encode(kSjis, kText), "Shift_JIS", W::SJIS},
      {encode(kSjis, kHalfWidth), "Shift_JIS", W::SJIS},
      {std::string("plain text\n"), "ASCII", W::ASCII},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guess(c.bytes), c.guessed) << hex(c.bytes);
    EXPECT_EQ(detect(c.bytes), c.code) << hex(c.bytes);
  }
  EXPECT_EQ(detect(jisForm(encode(kJis, kText), W::OLD_JIS)), W::OLD_JIS);
  EXPECT_EQ(detect(jisForm(encode(kJis, kText), W::NEC_JIS)), W::NEC_JIS);
}

TEST_F(JapanToolTest, HalfWidthKatakanaLikeTheSystemConverter) {
  const std::string euc = encode(kEuc, kHalfWidth);
  const std::string sjis = encode(kSjis, kHalfWidth);
  const std::string eucFull = encode(kEucFull, kHalfWidth);
  const std::string sjisFull = encode(kSjisFull, kHalfWidth);
  const std::string jis = jisForm(encode(kJis, kHalfWidth), W::NEW_JIS);
  ASSERT_NE(sjis, sjisFull);
  struct {
    const std::string& input;
    int from, to, halfToFull;
    const std::string& expected;
  } cases[] = {
      // Kept half-width where the output has a form for it.
      {sjis, W::SJIS, W::EUC, 0, euc},
      {euc, W::EUC, W::SJIS, 0, sjis},
      {sjis, W::SJIS, W::SJIS, 0, sjis},
      {euc, W::EUC, W::EUC, 0, euc},
      // Full-width on request, marks joined.
      {sjis, W::SJIS, W::EUC, 1, eucFull},
      {euc, W::EUC, W::SJIS, 1, sjisFull},
      {sjis, W::SJIS, W::SJIS, 1, sjisFull},
      {euc, W::EUC, W::EUC, 1, eucFull},
      // Always full-width in JIS.
      {sjis, W::SJIS, W::NEW_JIS, 0, jis},
      {euc, W::EUC, W::NEW_JIS, 0, jis},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(converted(c.input, c.from, c.to, c.halfToFull)), hex(c.expected))
        << W::codeName(c.from) << " to " << W::codeName(c.to) << " halfToFull " << c.halfToFull;
}

TEST(JapanDetect, SettlesOnTheFirstTellingByte) {
  struct {
    const char* bytes;
    int code;
  } cases[] = {
      {"", W::ASCII},
      {"plain \x1b(B text", W::ASCII},
      {"\xa4\xa2", W::AMBIGUOUS},               // fits EUC and Shift-JIS
      {"\xa4\xa2\x1b$B\x24\x22", W::NEW_JIS},   // ambiguous does not stop the scan
      {"a\x1b$B\xa4\xa2\x82\xa0", W::NEW_JIS},  // the escape comes first
      {"\x1b$@", W::OLD_JIS},
      {"\x1bK", W::NEC_JIS},
      {"\x82\xa0", W::SJIS},
      {"\x8e\x40", W::SJIS},       // 0x8e with a Shift-JIS trail
      {"\x8e\xb1", W::AMBIGUOUS},  // EUC kana or two Shift-JIS kana
      {"\xb1\xf0", W::EUC},
      {"\xb1\x41", W::SJIS},              // half-width kana, then ASCII
      {"\xb1\xe0\xa1\xa1\x81", W::SJIS},  // decided further on
      {"\xb1\xe0\xa1\xfd", W::EUC},
      {"\xb1\xe0\xa1 A", W::AMBIGUOUS},  // a byte below 0x40 ends the look
      {"\xe0\x40", W::SJIS},
      {"\xe0\xfd", W::EUC},
      {"\xe0\xa1", W::AMBIGUOUS},
      {"\xf5", W::EUC},
  };
  for (const auto& c : cases) EXPECT_EQ(detect(c.bytes), c.code) << hex(c.bytes);

  W none(nullptr, false);
  EXPECT_EQ(none.detectCode(), W::ASCII);
}

TEST(JapanConvert, RefusesWhatItCannotConvert) {
  std::string out = "unchanged";
  EXPECT_EQ(convert("plain ASCII\n", W::AUTO_DETECT, W::EUC, 0, out), W::NOT_SET);
  EXPECT_EQ(out, "");
  EXPECT_EQ(convert("\xa4\xa2", W::NOT_SET, W::EUC, 0, out), W::NOT_SET);
  EXPECT_EQ(out, "");
  EXPECT_EQ(convert("\xa4\xa2", W::AMBIGUOUS, W::EUC, 0, out), W::NOT_SET);
  EXPECT_EQ(convert("\xa4\xa2", 42, W::EUC, 0, out), W::NOT_SET);

  std::ostringstream os;
  W noInput(nullptr, false);
  EXPECT_EQ(noInput.convert(&os), W::NOT_SET);
  std::istringstream in("\xa4\xa2");
  W noOutput(&in, false);
  noOutput.setInputCode(W::EUC);
  EXPECT_EQ(noOutput.convert(nullptr), W::NOT_SET);
}

TEST(JapanConvert, UnsetOrUnknownOutputCodeMeansShiftJis) {
  std::string out;
  EXPECT_EQ(convert("\xa4\xa2", W::EUC, W::NOT_SET, 0, out), W::SJIS);
  EXPECT_EQ(hex(out), hex("\x82\xa0"));
  EXPECT_EQ(convert("\xa4\xa2", W::EUC, -3, 0, out), W::SJIS);
  EXPECT_EQ(hex(out), hex("\x82\xa0"));
}

TEST(JapanConvert, JisInputEscapesAndLineEnds) {
  const Conversion cases[] = {
      // A repeated escape changes nothing and is dropped; the others are
      // written in the output's own form.
      {"\x1b$B\x1b$B\x24\x22\x1b(B\x1b(JA", W::NEW_JIS, W::NEW_JIS, "\x1b$B\x24\x22\x1b(JA"},
      {"\x1b$B\x24\x22\x1b(BA", W::NEW_JIS, W::NEC_JIS, "\x1bK\x24\x22\x1bHA"},
      {"\x1bK\x24\x22\x1bHA", W::NEC_JIS, W::OLD_JIS, "\x1b$@\x24\x22\x1b(JA"},
      // A line end ends kanji mode in the input and shifts the output out.
      {"\x1b$B\x24\x22\nA", W::NEW_JIS, W::NEW_JIS, "\x1b$B\x24\x22\x1b(J\nA"},
      {"\x1b$B\x24\x22\r\nA", W::NEW_JIS, W::EUC, "\xa4\xa2\r\nA"},
      {"\x1b$B\x24\x22\nA", W::NEW_JIS, W::SJIS, "\x82\xa0\nA"},
      // An escape that shifts in nothing leaves the output alone.
      {"\x1b$B\x1b(B", W::NEW_JIS, W::EUC, ""},
      // A pair cut off by the end is dropped.
      {"\x1b$B\x24\x22\x24", W::NEW_JIS, W::EUC, "\xa4\xa2"},
      {"\x1b$B\x24", W::NEW_JIS, W::NEW_JIS, "\x1b$B\x1b(J"},
      {"A\x1b", W::NEW_JIS, W::SJIS, "A"},
  };
  expectConversions(cases, 0);
}

TEST(JapanConvert, MalformedEightBitInput) {
  const Conversion cases[] = {
      // A lead byte without its second byte at the end is dropped.
      {"A\xa4", W::EUC, W::SJIS, "A"},
      {"A\x82", W::SJIS, W::EUC, "A"},
      {"A\x8e", W::EUC, W::EUC, "A"},
      // A second byte out of range: copied with its lead ...
      {"\xa4\x41", W::EUC, W::SJIS, "\xa4\x41"},
      {"\xa4\n", W::EUC, W::NEW_JIS, "\xa4\n"},
      {"\x82\x30", W::SJIS, W::EUC, "\x82\x30"},
      {"\x82\x30", W::SJIS, W::NEW_JIS, "\x82\x30"},
      {"\x8e\x41", W::EUC, W::SJIS, "\x8e\x41"},
      // ... or, converting to the same encoding, the lead alone is dropped
      // and the other byte kept.
      {"\xa4\nB", W::EUC, W::EUC, "\nB"},
      {"\xa4\x8e\xb1", W::EUC, W::EUC, "\x8e\xb1"},
      {"\x82\nB", W::SJIS, W::SJIS, "\nB"},
      {"\x82 \x82\xa0", W::SJIS, W::SJIS, " \x82\xa0"},
      // JIS output leaves kanji before a copied single byte.
      {"\xa4\xa2\xa4\x41", W::EUC, W::NEW_JIS, "\x1b$B\x24\x22\x1b(J\xa4\x41"},
      // Bytes of no character pass through.
      {"\x80\xa0\xff\t", W::SJIS, W::SJIS, "\x80\xa0\xff\t"},
  };
  expectConversions(cases, 0);
}

TEST(JapanConvert, HalfWidthMarksAreOnlyTakenWhereTheyJoin) {
  const Conversion cases[] = {
      // Shift-JIS 0xb6 0xde (ka, voiced mark) to EUC: the EUC form of 0x83 0x4b.
      {"\xb6\xde", W::SJIS, W::EUC, "\xa5\xac"},
      {"\xb3\xde", W::SJIS, W::SJIS, "\x83\x94"},          // u with the voiced mark
      {"\xb1\xde", W::SJIS, W::SJIS, "\x83\x41\x81\x4a"},  // a takes no mark
      {"\xb6\xdf", W::SJIS, W::SJIS, "\x83\x4a\x81\x4b"},  // ka takes no semi-voiced mark
      {"\xb6\x41", W::SJIS, W::SJIS, "\x83\x4a\x41"},      // the byte looked at is kept
      {"\xb6", W::SJIS, W::SJIS, "\x83\x4a"},
      {"\x8e\xca\x8e\xdf", W::EUC, W::SJIS, "\x83\x70"},
      {"\x8e\xca\x8e\xb1", W::EUC, W::SJIS, "\x83\x6e\x83\x41"},  // both bytes put back
      {"\x8e\xca\xa4\xa2", W::EUC, W::SJIS, "\x83\x6e\x82\xa0"},
      {"\x8e\xca\x8e", W::EUC, W::SJIS, "\x83\x6e"},
  };
  expectConversions(cases, 1);
}

TEST(JapanConvert, DetectionStartsOverOnAStreamThatCannotSeek) {
  // The kana pair is ambiguous; the Shift-JIS byte after it settles it.
  const std::string text = "AB\xb1\xb2\n\x82\xa0";
  OneWayBuf buf(text);
  std::istream in(&buf);
  ASSERT_EQ(in.seekg(0).fail(), true);
  in.clear();
  W w(&in, false);
  std::ostringstream os;
  w.setOutputCode(W::EUC);
  EXPECT_EQ(w.convert(&os), W::EUC);
  EXPECT_EQ(w.inputCode(), W::SJIS);
  EXPECT_EQ(hex(os.str()), hex("AB\x8e\xb1\x8e\xb2\n\xa4\xa2"));
}

TEST(JapanConvert, ConvertAfterAnExplicitDetectionReadsEverything) {
  std::istringstream in("AB\x82\xa0\x43");
  W w(&in, false);
  EXPECT_EQ(w.detectCode(), W::SJIS);
  std::ostringstream os;
  w.setOutputCode(W::EUC);
  EXPECT_EQ(w.convert(&os), W::EUC);
  EXPECT_EQ(hex(os.str()), hex("AB\xa4\xa2\x43"));
}

TEST(JapanConvert, FailedInputReadsAsItsEnd) {
  std::istringstream in("\xa4\xa2");
  in.setstate(std::ios::failbit);
  W w(&in, false);
  w.setInputCode(W::EUC);
  std::ostringstream os;
  EXPECT_EQ(w.convert(&os), W::SJIS);
  EXPECT_EQ(os.str(), "");
}

TEST(JapanConvert, OwnedInputIsDeletedWithTheWizard) {
  // A leak here is reported by the sanitizer.
  JapanConvertWizardPtr w = new JapanConvertWizard(new std::istringstream("\x82\xa0"), true);
  std::ostringstream os;
  w->setOutputCode(W::EUC);
  EXPECT_EQ(w->convert(&os), W::EUC);
  EXPECT_EQ(hex(os.str()), hex("\xa4\xa2"));
}

TEST(JapanConvert, LongInputCrossesTheOutputBuffer) {
  std::string euc, sjis;
  for (int i = 0; i < 20000; ++i) {
    euc += i % 64 == 63 ? "\n" : "\xc6\xfc";
    sjis += i % 64 == 63 ? "\n" : "\x93\xfa";
  }
  EXPECT_TRUE(converted(euc, W::AUTO_DETECT, W::SJIS) == sjis);
  EXPECT_TRUE(converted(sjis, W::AUTO_DETECT, W::EUC) == euc);
}

TEST(JapanConvert, CodeNames) {
  const char* const names[] = {"New-JIS",
                               "Old-JIS",
                               "NEC-JIS",
                               "EUC",
                               "Shift-JIS",
                               "ambiguous (Shift-JIS or EUC)",
                               "ASCII (no Japanese)",
                               "unknown",
                               "unknown"};
  for (int code = 0; code < 9; ++code) EXPECT_EQ(W::codeName(code), names[code]);
  EXPECT_EQ(W::codeName(-1), "unknown");
  EXPECT_EQ(W::codeName(9), "unknown");
}

}  // namespace
