// SGMLTagParser: pieces, tag names, line numbers, raw mode, stopping, the
// "no tag" error, the stream's blocks, and a text and a stream of the same
// bytes giving the same calls.
#include "common/server/sgmltagparser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"

namespace sgmlscan {

using zrtest::rstring;
using zrtest::str;

// Records every call as "<kind>@<line>[ <name>]:<piece>". Tags may leave
// the text after their first '>' (leaveRest); a tag named rawName sets
// rawMode, and raw clears it at a piece holding "-->". failAt makes the
// call of that index answer false.
class ScanRecorder : public SGMLTagParser {
 public:
  std::vector<std::string> calls;
  bool leaveRest = false;
  std::string rawName;
  int failAt = -1;
  virtual ~ScanRecorder() {}

 protected:
  bool text(RString& piece) override { return record("text", "", piece); }
  bool raw(RString& piece) override {
    if (str(piece).find("-->") != std::string::npos) rawMode = false;
    return record("raw", "", piece);
  }
  bool tag(const RString& name, RString& piece) override {
    const RString whole = piece;
    if (!record("tag", " " + str(name), piece)) return false;
    if (str(name) == rawName) rawMode = true;
    const int gt = whole.index('>');
    if (leaveRest && gt >= 0) piece = whole.substrFrom(gt + 1);
    return true;
  }
  bool end() override {
    calls.push_back(std::string("end") + (atEnd ? "" : "?"));
    return true;
  }

 private:
  bool record(const char* kind, const std::string& name, RString& piece) {
    const std::string p = str(piece);
    calls.push_back(std::string(kind) + "@" + std::to_string(lineNumber) + name + ":" + p);
    if (static_cast<int>(calls.size()) - 1 == failAt) return false;
    piece = RString();
    return true;
  }
};

typedef std::vector<std::string> Calls;

struct ScanCase {
  const char* input;
  bool leaveRest;
  Calls calls;
};

Calls scanText(const std::string& input, bool leaveRest, bool* answer = nullptr) {
  ScanRecorder r;
  r.leaveRest = leaveRest;
  const bool ok = r.parseText(rstring(input));
  if (answer) *answer = ok;
  return r.calls;
}

Calls scanStream(const std::string& input, bool leaveRest, bool* answer = nullptr) {
  ScanRecorder r;
  r.leaveRest = leaveRest;
  std::istringstream in(input);
  const bool ok = r.parseStream(in);
  if (answer) *answer = ok;
  return r.calls;
}

TEST(SGMLTagParser, PiecesNamesAndLinesFromTextAndStreamAlike) {
  const ScanCase cases[] = {
      {"abc", false, {"text@1:abc", "end"}},
      {"<B>x", false, {"tag@1 b:<B>x", "end"}},
      // What a handler leaves goes on as a new piece, before reading on.
      {"<B>x<i>", true, {"tag@1 b:<B>x", "text@1:x", "tag@1 i:<i>", "end"}},
      {"<!--hello-->", false, {"tag@1 !--:<!--hello-->", "end"}},
      {"<!-", false, {"tag@1 !-:<!-", "end"}},
      {"<!--x>", false, {"tag@1 !--:<!--x>", "end"}},
      {"a<>b", false, {"text@1:a", "tag@1 b:<>b", "end"}},
      {"< \tP\nq>r", false, {"tag@1 p:< \tP\nq>r", "end"}},
      // Carriage returns removed; the line moves on once the piece is handled.
      {"x\r\ny<b>\n\n<i>z", false, {"text@1:x\ny", "tag@2 b:<b>\n\n", "tag@4 i:<i>z", "end"}},
      // A rest keeps its own line: the newlines the handler consumed count.
      {"<b\n>\nx\ny<i>", true, {"tag@1 b:<b\n>\nx\ny", "text@2:\nx\ny", "tag@4 i:<i>", "end"}},
      // A one-character piece directly before '<' is read on by both scans.
      {"\n<html>x", false, {"text@1:\n", "tag@2 html:<html>x", "end"}},
      {"a<b>c<d>", false, {"text@1:a", "tag@1 b:<b>c", "tag@1 d:<d>", "end"}},
      {"\r<b>", false, {"text@1:", "tag@1 b:<b>", "end"}},
      {"", false, {"end"}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.input);
    bool textOk = false, streamOk = false;
    zrtest::StderrCapture err;
    EXPECT_EQ(scanText(c.input, c.leaveRest, &textOk), c.calls);
    EXPECT_EQ(scanStream(c.input, c.leaveRest, &streamOk), c.calls);
    EXPECT_TRUE(textOk);
    EXPECT_TRUE(streamOk);
    EXPECT_EQ(err.text(), "");
  }
}

TEST(SGMLTagParser, PieceWithoutTagNameStopsWithTheErrorText) {
  struct {
    const char* input;
    Calls calls;
    const char* error;
  } cases[] = {
      {"a<>", {"text@1:a"}, "Error:1:SGMLTagParser: no tag: <>\n\n"},
      {"x\n\ny< \n><b>", {"text@1:x\n\ny"}, "Error:3:SGMLTagParser: no tag: < \n>\n\n"},
      {"<<b>", {}, "Error:1:SGMLTagParser: no tag: <\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    for (bool stream : {false, true}) {
      zrtest::StderrCapture err;
      bool ok = true;
      const Calls calls = stream ? scanStream(c.input, false, &ok) : scanText(c.input, false, &ok);
      EXPECT_FALSE(ok);
      EXPECT_EQ(calls, c.calls);  // no call of end() after the error
      EXPECT_EQ(err.text(), c.error);
    }
  }
}

TEST(SGMLTagParser, FalseAnswerStopsAtOnceWithoutEnd) {
  for (int failAt = 0; failAt < 3; ++failAt) {
    SCOPED_TRACE(failAt);
    ScanRecorder r;
    r.failAt = failAt;
    EXPECT_FALSE(r.parseText("a<b>c<i>d<u>"));
    EXPECT_EQ(r.calls.size(), static_cast<size_t>(failAt + 1));
    EXPECT_FALSE(r.atEnd);
  }
  ScanRecorder r;
  r.failAt = 1;
  std::istringstream in("a<b>c<i>d");
  EXPECT_FALSE(r.parseStream(in));
  EXPECT_EQ(r.calls, (Calls{"text@1:a", "tag@1 b:<b>c"}));
}

TEST(SGMLTagParser, RawModeTakesEveryPieceUntilTheSubclassClearsIt) {
  ScanRecorder r;
  r.rawName = "!--";
  EXPECT_TRUE(r.parseText("<!-- a <b> c\n --> d<i>"));
  EXPECT_EQ(r.calls, (Calls{"tag@1 !--:<!-- a ", "raw@1:<b> c\n --> d", "tag@2 i:<i>", "end"}));
  // A parse starts with rawMode cleared whatever the last one left.
  r.calls.clear();
  r.rawMode = true;
  EXPECT_TRUE(r.parseText("<b>x"));
  EXPECT_EQ(r.calls, (Calls{"tag@1 b:<b>x", "end"}));
}

TEST(SGMLTagParser, TextScanLeavesALastCharacterPieceUnread) {
  // The text scan never reads a piece that would start on the last
  // character; the stream scan reads it.
  EXPECT_EQ(scanText("x", false), (Calls{"end"}));
  EXPECT_EQ(scanStream("x", false), (Calls{"text@1:x", "end"}));
  EXPECT_EQ(scanText("ab<", false), (Calls{"text@1:ab", "end"}));
  zrtest::StderrCapture err;
  bool ok = true;
  EXPECT_EQ(scanStream("ab<", false, &ok), (Calls{"text@1:ab"}));
  EXPECT_FALSE(ok);
  EXPECT_EQ(err.text(), "Error:1:SGMLTagParser: no tag: <\n\n");
}

TEST(SGMLTagParser, StreamCollectsLongPiecesAcrossBlocks) {
  const int block = SGMLTagParser::kStreamBlock - 1;
  for (int n : {block - 1, block, block + 1, 2 * block, 2 * block + 1, 3 * block + 7}) {
    SCOPED_TRACE(n);
    std::string body(static_cast<size_t>(n), 'x');
    for (size_t i = 100; i < body.size(); i += 1000) body[i] = '\n';
    const std::string input = "<p>" + body + "<b>\r\n<i>" + body;
    const Calls calls = scanStream(input, false);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "tag@1 p:<p>" + body);
    EXPECT_EQ(calls, scanText(input, false));
  }
}

TEST(SGMLTagParser, ScansOneStreamAfterAnotherWithTheSameObject) {
  ScanRecorder r;
  std::istringstream first("a\n<b>");
  EXPECT_TRUE(r.parseStream(first));
  r.calls.clear();
  std::istringstream second("<i>\n<u>");
  EXPECT_TRUE(r.parseStream(second));
  EXPECT_EQ(r.calls, (Calls{"tag@1 i:<i>\n", "tag@2 u:<u>", "end"}));
}

}  // namespace sgmlscan
