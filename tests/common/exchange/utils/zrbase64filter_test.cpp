#include "common/exchange/utils/zrbase64filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"

namespace {

struct Piece {
  std::string bytes;
  bool last;
};

// Runs the pieces through one half of the filter, one call each, and joins
// what the calls leave in their blocks.
std::string run(ZRBase64Filter& f, bool encode, const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) {
    Ref<ZRByteString> block =
        new ZRByteString(p.bytes.data(), static_cast<int32_t>(p.bytes.size()));
    EXPECT_TRUE(encode ? f.encode(block, p.last) : f.decode(block, p.last));
    if (block->length() > 0) out.append(block->data(), static_cast<size_t>(block->length()));
  }
  return out;
}

std::string encodePieces(const std::vector<Piece>& pieces) {
  ZRBase64Filter f;
  return run(f, true, pieces);
}

std::string decodePieces(const std::vector<Piece>& pieces) {
  ZRBase64Filter f;
  return run(f, false, pieces);
}

// How a body is cut into calls.
enum class Cut {
  kWhole,          // one call with last
  kOnes,           // pieces of 1 byte, last on the final one
  kTwos,           // pieces of 2 bytes, last on the final one
  kPage,           // pieces of 4096 bytes, last on the final one
  kRandom,         // random sizes (empty pieces too), last on the final one
  kRandomThenEnd,  // random sizes without last, then an empty call with last
};

std::vector<Piece> cut(const std::string& s, Cut how, std::mt19937& rng) {
  std::vector<Piece> pieces;
  size_t at = 0;
  while (at < s.size()) {
    size_t n = s.size() - at;
    switch (how) {
      case Cut::kWhole:
        break;
      case Cut::kOnes:
        n = 1;
        break;
      case Cut::kTwos:
        n = 2;
        break;
      case Cut::kPage:
        n = 4096;
        break;
      case Cut::kRandom:
      case Cut::kRandomThenEnd:
        n = rng() % 4 == 0 ? rng() % 8 : rng() % 9000;
        break;
    }
    if (n > s.size() - at) n = s.size() - at;
    pieces.push_back({s.substr(at, n), false});
    at += n;
  }
  if (how == Cut::kRandomThenEnd || pieces.empty())
    pieces.push_back({"", true});
  else
    pieces.back().last = true;
  return pieces;
}

std::string randomBytes(size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Inserts bytes that the decoder skips (line ends, blanks, other bytes
// outside the alphabet, bytes 128-255) at random places.
std::string withNoise(const std::string& text, std::mt19937& rng) {
  static const std::string kNoise = std::string("\n\r \t*-.\x80\xa0\xff", 11) + '\0';
  std::string out;
  for (char c : text) {
    while (rng() % 5 == 0) out += kNoise[rng() % kNoise.size()];
    out += c;
  }
  out += kNoise[rng() % kNoise.size()];
  return out;
}

// The encoder's text as `base64 -w 76` prints it: with a line feed at the
// end unless it is empty or already ends in one.
std::string asTool(std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

// Runs `cmd < dir/i.in > dir/i.out` in dir for i = 0 .. count-1 in one shell.
bool toolOverFiles(const std::string& dir, const std::string& cmd, size_t count) {
  std::string out;
  const std::string script = "cd '" + dir + "' && i=0; while [ $i -lt " + std::to_string(count) +
                             " ]; do " + cmd + " < $i.in > $i.out || exit 1; i=$((i+1)); done";
  return zrtest::runShell(script, &out) == 0;
}

std::string file(const std::string& dir, size_t i, const char* ext) {
  return dir + "/" + std::to_string(i) + ext;
}

TEST(ZRBase64FilterTest, EncodesAsTheToolForEveryLengthUpTo300AndEveryCut) {
  zrtest::TempDir dir;
  std::mt19937 rng(300);
  std::vector<std::string> bodies;
  for (size_t n = 0; n <= 300; ++n) {
    bodies.push_back(randomBytes(n, rng));
    zrtest::writeFile(file(dir.path(), n, ".in"), bodies.back());
  }
  ASSERT_TRUE(toolOverFiles(dir.path(), "base64 -w 76", bodies.size()));

  for (size_t n = 0; n < bodies.size(); ++n) {
    const std::string expected = zrtest::readFile(file(dir.path(), n, ".out"));
    for (Cut how : {Cut::kWhole, Cut::kOnes, Cut::kTwos, Cut::kRandom, Cut::kRandomThenEnd}) {
      const std::string text = encodePieces(cut(bodies[n], how, rng));
      ASSERT_EQ(asTool(text), expected) << n << " bytes, cut " << static_cast<int>(how);
    }
    // The tool's text decodes back, also in pieces with noise inserted.
    EXPECT_EQ(decodePieces(cut(withNoise(expected, rng), Cut::kRandom, rng)), bodies[n]) << n;
    EXPECT_EQ(decodePieces(cut(expected, Cut::kOnes, rng)), bodies[n]) << n;
  }

  // And the tool reads the encoder's text back.
  for (size_t n = 0; n < bodies.size(); ++n)
    zrtest::writeFile(file(dir.path(), n, ".in"), encodePieces(cut(bodies[n], Cut::kWhole, rng)));
  ASSERT_TRUE(toolOverFiles(dir.path(), "base64 -d", bodies.size()));
  for (size_t n = 0; n < bodies.size(); ++n)
    EXPECT_EQ(zrtest::readFile(file(dir.path(), n, ".out")), bodies[n]) << n;
}

TEST(ZRBase64FilterTest, OneMegabyteInRandomPiecesMatchesTheToolBothWays) {
  zrtest::TempDir dir;
  std::mt19937 rng(1 << 20);
  const std::string body = randomBytes(1 << 20, rng);
  zrtest::writeFile(file(dir.path(), 0, ".in"), body);
  ASSERT_TRUE(toolOverFiles(dir.path(), "base64 -w 76", 1));
  const std::string expected = zrtest::readFile(file(dir.path(), 0, ".out"));

  for (Cut how : {Cut::kPage, Cut::kRandom, Cut::kRandomThenEnd})
    ASSERT_TRUE(asTool(encodePieces(cut(body, how, rng))) == expected) << static_cast<int>(how);

  const std::string text = encodePieces(cut(body, Cut::kRandom, rng));
  zrtest::writeFile(file(dir.path(), 0, ".in"), text);
  ASSERT_TRUE(toolOverFiles(dir.path(), "base64 -d", 1));
  EXPECT_TRUE(zrtest::readFile(file(dir.path(), 0, ".out")) == body);

  EXPECT_TRUE(decodePieces(cut(text, Cut::kPage, rng)) == body);
  EXPECT_TRUE(decodePieces(cut(withNoise(text, rng), Cut::kRandom, rng)) == body);
}

struct EncodeCase {
  const char* what;
  std::vector<Piece> pieces;
  std::string text;
};

TEST(ZRBase64FilterTest, EncodesTheShortGroupsLineEndsAndLastCalls) {
  const std::string line = [] {
    std::string s;
    for (int k = 0; k < 19; ++k) s += "YWFh";  // "aaa" 19 times: one whole line
    return s;
  }();
  const std::string a56(56, 'a'), a57(57, 'a'), a58(58, 'a');
  const EncodeCase cases[] = {
      {"three bytes: no pad", {{"abc", true}}, "YWJj"},
      {"two bytes: one pad", {{"ab", true}}, "YWI="},
      {"one byte: two pads", {{"a", true}}, "YQ=="},
      {"empty block with last", {{"", true}}, ""},
      {"57 bytes: one line and its line feed", {{a57, true}}, line + "\n"},
      {"58 bytes: then a padded group, no line feed", {{a58, true}}, line + "\nYQ=="},
      {"56 bytes: the padded group ends the line", {{a56, true}}, line.substr(0, 72) + "YWE=\n"},
      {"two bytes wait without last", {{"ab", false}}, ""},
      // An empty call with last writes what waits from earlier calls.
      {"waiting two bytes, then an empty last call", {{"ab", false}, {"", true}}, "YWI="},
      {"waiting byte, then an empty last call", {{"a", false}, {"", true}}, "YQ=="},
      {"nothing waiting, then an empty last call", {{"abc", false}, {"", true}}, "YWJj"},
      {"56 bytes, then an empty last call",
       {{a56, false}, {"", true}},
       line.substr(0, 72) + "YWE=\n"},
      {"the group is completed across calls", {{"a", false}, {"b", false}, {"c", true}}, "YWJj"},
      {"a line is completed across calls",
       {{a56, false}, {"a", false}, {"ab", true}},
       line + "\nYWI="},
  };
  for (const EncodeCase& c : cases) EXPECT_EQ(encodePieces(c.pieces), c.text) << c.what;
}

struct DecodeCase {
  const char* what;
  std::vector<std::string> pieces;
  std::string bytes;
};

TEST(ZRBase64FilterTest, DecodingStopsAtThePadOfACallAndLeavesUnclosedGroupsUnemitted) {
  const DecodeCase cases[] = {
      {"whole group", {"QUJD"}, "ABC"},
      {"skipped bytes anywhere",
       {std::string("Q U\r\nJ\t\x80"
                    "D\xff",
                    9)},
       "ABC"},
      {"a NUL is skipped too", {std::string("QU\0JD", 5)}, "ABC"},
      {"two pads", {"QQ=="}, "A"},
      {"one pad", {"QUI="}, "AB"},
      {"the rest of the call after a pad is dropped", {"QQ==QUJD"}, "A"},
      {"also after a pad that closes a whole group", {"QUJD=QUJD"}, "ABC"},
      {"a cut between the pads", {"QQ=", "="}, "A"},
      {"a pad opening a call closes nothing and drops the call", {"QQ=", "=QUJD"}, "A"},
      {"dropping ends with the call", {"QUJD", "=QUJD", "QUJD"}, "ABCABC"},
      {"a pad after one character gives no byte", {"QUJDQ=QUJD"}, "ABC"},
      {"one unclosed character", {"QUJDR"}, "ABC"},
      {"two unclosed characters", {"QUJDRA"}, "ABC"},
      {"three unclosed characters", {"QUJDRUZ"}, "ABC"},
      {"a pad in a later call closes them", {"QUJDRA", "=="}, "ABCD"},
      {"only skipped bytes", {"\r\n \xc3\xa9"}, ""},
      {"empty", {""}, ""},
  };
  for (const DecodeCase& c : cases) {
    std::vector<Piece> pieces;
    for (const std::string& p : c.pieces) pieces.push_back({p, true});  // last changes nothing
    EXPECT_EQ(decodePieces(pieces), c.bytes) << c.what;
  }
}

TEST(ZRBase64FilterTest, DecodingGivesTheSameBytesWhereverTheTextIsCut) {
  std::mt19937 rng(64);
  // Bodies whose texts end in no pad, two pads and one pad, over a line end.
  for (size_t n : {60, 61, 62}) {
    const std::string body = randomBytes(n, rng);
    const std::string text = encodePieces({{body, true}});
    for (const std::string& t : {text, withNoise(text, rng)}) {
      for (size_t at = 0; at <= t.size(); ++at) {
        const std::string got = decodePieces({{t.substr(0, at), false}, {t.substr(at), true}});
        ASSERT_TRUE(got == body) << n << " bytes, cut at " << at << " of " << t.size();
      }
    }
  }
}

TEST(ZRBase64FilterTest, ResetStartsANewBody) {
  ZRBase64Filter f;
  // A waiting group and a half-full line are forgotten.
  EXPECT_EQ(run(f, true, {{std::string(41, 'a'), false}}).size(), 52u);
  f.reset();
  EXPECT_EQ(run(f, true, {{std::string(57, 'a'), true}}),
            encodePieces({{std::string(57, 'a'), true}}));
  // So are waiting characters of the decoder.
  EXPECT_EQ(run(f, false, {{"QUJDRA", false}}), "ABC");
  f.reset();
  EXPECT_EQ(run(f, false, {{"QUJD", true}}), "ABC");
}

TEST(ZRBase64FilterTest, EncoderAndDecoderHalvesKeepSeparateState) {
  std::mt19937 rng(2);
  const std::string body = randomBytes(5000, rng);
  const std::string other = randomBytes(4000, rng);
  const std::string otherText = encodePieces({{other, true}});
  const std::vector<Piece> ins = cut(body, Cut::kRandom, rng);
  const std::vector<Piece> outs = cut(otherText, Cut::kTwos, rng);

  ZRBase64Filter f;
  std::string text, bytes;
  for (size_t k = 0; k < ins.size() || k < outs.size(); ++k) {
    if (k < ins.size()) text += run(f, true, {ins[k]});
    if (k < outs.size()) bytes += run(f, false, {outs[k]});
  }
  EXPECT_EQ(text, encodePieces({{body, true}}));
  EXPECT_TRUE(bytes == other);
}

}  // namespace
