// Tests of the header field list (case-blind order, spelling rules, text
// form, set operations) and of the character-driven header parser: a table
// of wire forms fed whole, byte by byte and in random pieces, its error
// lines, the size bound on parsed headers, cookie splitting and the
// assertions that guard a finished or copied parser.
#include "common/http/hdrfields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/http/httphdr.h"
#include "kit/capture.h"
#include "kit/strings.h"

namespace {

using zrtest::StderrCapture;
using zrtest::str;
using zrtest::VerboseScope;

// Each entry pairs a field's stored spelling with its values in list order, so comparing two lists
// checks order, spelling and values together.
typedef std::vector<std::pair<std::string, std::vector<std::string>>> FieldList;

// The list as (stored name, values) pairs in list order.
FieldList dump(const HeaderFields& f) {
  FieldList out;
  for (int32_t i = 0; i < f.count(); ++i) {
    std::vector<std::string> values;
    // Each value goes through str so the dump compares with plain std::string literals in the
    // expectations.
    for (int32_t k = 0; k < f[i].values.count(); ++k) values.push_back(str(f[i].values[k]));
    out.emplace_back(str(f[i].name), values);
  }
  return out;
}

// Returns how many bytes add_data took. The table's accepted column is checked against this count,
// which stops before the byte that completes or breaks the header.
int32_t feed(HttpHeader& h, const std::string& data) {
  return h.add_data(data.data(), static_cast<int32_t>(data.size()));
}

// Builds the regex EXPECT_DEATH matches. Every metacharacter in the message is escaped so it
// matches literally, and the line number is left as [0-9]+. For example, "All()" becomes
// "All\(\)".
std::string assertion(const std::string& message, const char* unit) {
  std::string quoted;
  for (char c : message) {
    if (std::string("()[]{}.*+?|^$\\").find(c) != std::string::npos) quoted += '\\';
    quoted += c;
  }
  return "Orbelline assertion failed: " + quoted + "; file: src/common/http/" + unit +
         "; line: [0-9]+";
}

// ---------------------------------------------------------------------------
// HeaderFields

TEST(HeaderFieldsTest, NamesAreCaseBlindAndKeepTheirFirstSpelling) {
  HeaderFields f;
  // The three spellings of X-A all land in one field that keeps "X-A". The list sorts by
  // lower-cased name, so it reads Accept, content-type, X-A whatever order the fields were added
  // in.
  f.add("X-A", "1");
  f.add("x-a", "2");
  f.addField(HeaderField("X-a", "3"));
  f.add("content-type", "text/plain");
  f.add("Accept", "*/*");
  EXPECT_EQ(
      dump(f),
      (FieldList{{"Accept", {"*/*"}}, {"content-type", {"text/plain"}}, {"X-A", {"1", "2", "3"}}}));
  // With several values, value() gives the first one added.
  EXPECT_EQ(str(f.value("x-A")), "1");
  EXPECT_TRUE(f.contains("CONTENT-TYPE"));

  // set replaces values and spelling at once.
  f.set("Content-Type", "text/html");
  f.set("X-A", "only");
  EXPECT_EQ(dump(f),
            (FieldList{{"Accept", {"*/*"}}, {"Content-Type", {"text/html"}}, {"X-A", {"only"}}}));

  // insert refuses a name that is already present under any case and leaves its value as it was.
  EXPECT_FALSE(f.insert(HeaderField("accept", "x")));
  EXPECT_EQ(str(f.value("Accept")), "*/*");
  // The first remove finds the field and the second finds nothing, so the count drops from three
  // to two.
  EXPECT_TRUE(f.remove("ACCEPT"));
  EXPECT_FALSE(f.remove("Accept"));
  EXPECT_EQ(f.count(), 2);
}

TEST(HeaderFieldsTest, FindGivesTheInsertionPointAndOrderIsByLowerCasedBytes) {
  HeaderFields f;
  // "_" (0x5F) sorts after the letters upper-cased but before them lower-cased.
  for (const char* n : {"b", "A_", "Ab", "C", "a-"}) f.add(n, "v");
  std::vector<std::string> names;
  for (int32_t i = 0; i < f.count(); ++i) names.push_back(str(f[i].name));
  EXPECT_EQ(names, (std::vector<std::string>{"a-", "A_", "Ab", "b", "C"}));
  // find sets pos to the match or to where the name would go. "AB" is at index 2. "ba" would
  // follow "b" and precede "C", giving 4. The empty name sorts before everything, giving 0.
  int32_t pos = -1;
  EXPECT_TRUE(f.find("AB", pos));
  EXPECT_EQ(pos, 2);
  EXPECT_FALSE(f.find("Ba", pos));
  EXPECT_EQ(pos, 4);
  EXPECT_FALSE(f.find("", pos));
  EXPECT_EQ(pos, 0);
}

TEST(HeaderFieldsTest, LookupsOnAbsentNamesGiveEmptyResults) {
  HeaderFields f;
  f.add("Via", "long-value");
  f.add("Via", "ab");
  f.add("Via", "cd");
  // "ab" beats "long-value" on length.
  EXPECT_EQ(str(f.shortestValue("via")), "ab");
  EXPECT_EQ(f.values("VIA").count(), 3);
  EXPECT_EQ(str(f.field("via").name), "Via");

  // An absent name gives an empty value, an empty array and a field with an empty name and no
  // values, not a failure.
  EXPECT_EQ(str(f.value("Host")), "");
  EXPECT_EQ(f.values("Host").count(), 0);
  EXPECT_EQ(str(f.field("Host").name), "");
  EXPECT_EQ(f.field("Host").values.count(), 0);
  EXPECT_EQ(str(f.shortestValue("Host")), "");

  // Results are copies: changing the list later leaves them alone.
  RStringArray held = f.values("Via");
  f.set("Via", "x");
  EXPECT_EQ(held.count(), 3);
  EXPECT_EQ(str(held[0]), "long-value");
}

TEST(HeaderFieldsTest, TextFormHasOneLinePerValueAndItsLengthIsAll) {
  HeaderFields mail;
  mail.add("X-Mailer", "y");
  mail.add("To", "x");
  // Lines follow the list's name order, so To comes before X-Mailer although it was added second.
  EXPECT_EQ(str(mail.all(": ", "\r\n", "")), "To: x\r\nX-Mailer: y\r\n");

  HeaderFields f;
  f.add("Cookie", "a=1");
  f.add("Cookie", "b=2");
  f.add("Host", "h");
  f.add("X-Empty", "");
  struct Case {
    const char* sep;
    const char* end;
    const char* trailer;
    const char* text;
  } cases[] = {
      {": ", "\r\n", "\r\n", "Cookie: a=1\r\nCookie: b=2\r\nHost: h\r\nX-Empty: \r\n\r\n"},
      {"=", ";", "", "Cookie=a=1;Cookie=b=2;Host=h;X-Empty=;"},
      {"", "", "END", "Cookiea=1Cookieb=2HosthX-EmptyEND"},
  };
  // Each value gets its own line and the trailer is added once at the end. All() returns the same
  // length as the text all() builds, for every separator choice.
  for (const Case& c : cases) {
    RString text = f.all(c.sep, c.end, c.trailer);
    EXPECT_EQ(str(text), c.text);
    EXPECT_EQ(f.All(c.sep, c.end, c.trailer), text.length());
  }
  // On an empty list only the trailer is written, and with an empty trailer the length is 0.
  HeaderFields empty;
  EXPECT_EQ(empty.All(": ", "\r\n", ""), 0);
  EXPECT_EQ(str(empty.all(": ", "\r\n", "\r\n")), "\r\n");
}

TEST(HeaderFieldsTest, SetOperationsWorkOnNamesOnly) {
  HeaderFields a, b;
  a.add("Host", "mine");
  a.add("Date", "d");
  b.add("HOST", "theirs");
  b.add("Server", "s");

  // unite keeps a's Host value over b's and adds Server, which only b has.
  HeaderFields u(a);
  u.unite(b);
  EXPECT_EQ(dump(u), (FieldList{{"Date", {"d"}}, {"Host", {"mine"}}, {"Server", {"s"}}}));

  // intersect keeps only the names both lists share, with the values from a.
  HeaderFields i(a);
  i.intersect(b);
  EXPECT_EQ(dump(i), (FieldList{{"Host", {"mine"}}}));

  // subtract drops every name b also has, whatever b's value is.
  HeaderFields s(a);
  s.subtract(b);
  EXPECT_EQ(dump(s), (FieldList{{"Date", {"d"}}}));

  HeaderFields other;
  other.add("host", "different value");
  // i holds "Host: mine" and other holds "host: different value", yet the two compare equal. a has
  // a second name, so it does not.
  EXPECT_TRUE(i == other);
  EXPECT_FALSE(a == other);
  // The copy taken before is untouched by the operations.
  EXPECT_EQ(a.count(), 2);
}

TEST(HeaderFieldsTest, SubRangesAreClamped) {
  HeaderFields f;
  for (const char* n : {"A", "B", "C", "D"}) f.add(n, n);
  struct Case {
    int32_t from, n;
    std::vector<std::string> names;
  } cases[] = {
      {1, 2, {"B", "C"}}, {-3, 2, {"A", "B"}}, {2, 99, {"C", "D"}},
      {4, 1, {}},         {0, 0, {}},          {1, -1, {}},
  };
  for (const Case& c : cases) {
    // Traced through the cases: a negative start is moved to 0 and still takes n fields (-3,2
    // gives A,B). A count past the end is cut (2,99 gives C,D). A start at the end or a count of
    // zero or below gives an empty list.
    HeaderFields part(f, c.from, c.n);
    std::vector<std::string> names;
    for (int32_t i = 0; i < part.count(); ++i) names.push_back(str(part[i].name));
    EXPECT_EQ(names, c.names) << c.from << "," << c.n;
  }
}

TEST(HeaderFieldsTest, PrintListsNamesThenValues) {
  HeaderFields f;
  f.add("B", "2");
  f.add("A", "1");
  f.add("A", "one");
  std::ostringstream os;
  f.print(os);
  // Each name sits on its own line, followed by a line of its values, each value with a space
  // after it.
  EXPECT_EQ(os.str(), "A\n1 one \nB\n2 \n");
}

TEST(HeaderFieldsDeathTest, FieldWithoutValuesCannotBeWritten) {
  HeaderFields f;
  // A field built from a name alone has no values, and writing the text form then trips the
  // assertion.
  f.insert(HeaderField("X-Bare"));
  EXPECT_DEATH(f.all(": ", "\r\n", ""),
               assertion("HeaderFields::All(): there is a key without value", "hdrfields"));
}

// ---------------------------------------------------------------------------
// HttpHeader parser

struct ParseCase {
  const char* name;
  std::string wire;
  // True once the blank line ending the header has been taken.
  bool complete;
  // False once a byte has broken the header; an unfinished but valid header stays ok.
  bool ok;
  int32_t accepted;
  FieldList fields;
};

// The accepted counts show where parsing stops. "Ho st" takes "Ho " and fails on 's'. "folded
// words" takes 12 bytes and fails on 'w'. A line of blanks ends the header like an empty line
// does. A line starting with a blank is parsed as a new field, so " a: b" adds b under A.
const ParseCase kParseCases[] = {
    {"crlf", "Host: a\r\n\r\n", true, true, 11, {{"Host", {"a"}}}},
    {"bare lf", "Host: a\n\n", true, true, 9, {{"Host", {"a"}}}},
    {"mixed line ends", "A: 1\nB: 2\r\n\n", true, true, 12, {{"A", {"1"}}, {"B", {"2"}}}},
    {"empty header crlf", "\r\n", true, true, 2, {}},
    {"empty header lf", "\n", true, true, 1, {}},
    {"blank before colon", "Host : a\r\n\r\n", true, true, 12, {{"Host", {"a"}}}},
    {"tabs around colon", "Host\t:\tx y\r\n\r\n", true, true, 14, {{"Host", {"x y"}}}},
    {"empty value", "X-Empty:\r\n\r\n", true, true, 12, {{"X-Empty", {""}}}},
    {"trailing blanks kept", "X-A:   v  \r\n\r\n", true, true, 14, {{"X-A", {"v  "}}}},
    {"repeated name keeps first spelling",
     "X-A: 1\r\nx-a: 2\r\n\r\n",
     true,
     true,
     18,
     {{"X-A", {"1", "2"}}}},
    {"value keeps colons and high bytes",
     "X: a:b \x01\xe9\r\n\r\n",
     true,
     true,
     13,
     {{"X", {"a:b \x01\xe9"}}}},
    {"continuation line becomes a field",
     "A: 1\r\n a: b\r\n\r\n",
     true,
     true,
     15,
     {{"A", {"1", "b"}}}},
    {"blank line ends the header", "A: 1\r\n  \r\nB: 2", true, true, 10, {{"A", {"1"}}}},
    {"body left unread", "A: b\r\n\r\nBODY", true, true, 8, {{"A", {"b"}}}},
    {"name without colon", "Host\r\n", false, false, 4, {}},
    {"blank inside name", "Ho st: a\r\n", false, false, 3, {}},
    {"name then blank then letter", "A b", false, false, 2, {}},
    {"folded words", "A: 1\r\n more words\r\n", false, false, 12, {{"A", {"1"}}}},
    {"folded single word", "A: 1\r\n more\r\n", false, false, 11, {{"A", {"1"}}}},
    {"cr without lf in value", "A: 1\rB", false, false, 5, {{"A", {"1"}}}},
    {"cr without lf at end", "A: 1\r\n\rX", false, false, 7, {{"A", {"1"}}}},
    {"separator starts a line", "A: 1\n(x: 2\n", false, false, 5, {{"A", {"1"}}}},
    {"high byte starts a line", "\xe9: a\r\n", false, false, 0, {}},
    {"control starts a line", "\x01: a\r\n", false, false, 0, {}},
    {"incomplete", "Host: a\r\n", false, true, 9, {{"Host", {"a"}}}},
};

TEST(HttpHeaderTest, ParsesTheTableWholeByteByByteAndInPieces) {
  // A fixed seed makes the random piece sizes the same on every run.
  std::mt19937 rng(7);
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.name);
    HttpHeader whole;
    EXPECT_EQ(feed(whole, c.wire), c.accepted);
    EXPECT_EQ(whole.complete(), c.complete);
    EXPECT_EQ(whole.ok(), c.ok);
    EXPECT_EQ(dump(whole.fields()), c.fields);

    HttpHeader bytewise;
    int32_t accepted = 0;
    for (char ch : c.wire) {
      // The byte-by-byte loop stops once the header is finished or failed, because add() after
      // either is fatal.
      if (bytewise.complete() || !bytewise.ok()) break;
      // add() returns true for each byte it takes, so the count should equal what add_data reports
      // for the whole input.
      if (bytewise.add(ch)) ++accepted;
    }
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(dump(bytewise.fields()), c.fields);

    for (int round = 0; round < 5; ++round) {
      HttpHeader pieces;
      size_t at = 0;
      accepted = 0;
      while (at < c.wire.size()) {
        size_t n = std::uniform_int_distribution<size_t>(1, 4)(rng);
        // The last piece is cut to what is left of the input.
        if (n > c.wire.size() - at) n = c.wire.size() - at;
        // After the header finishes or fails, add_data takes 0 bytes, so later pieces add nothing
        // to the count.
        accepted += pieces.add_data(c.wire.data() + at, static_cast<int32_t>(n));
        at += n;
      }
      EXPECT_EQ(accepted, c.accepted);
      EXPECT_EQ(pieces.complete(), c.complete);
      EXPECT_EQ(dump(pieces.fields()), c.fields);
    }
  }
}

TEST(HttpHeaderTest, AddDataFeedsNothingOnceDoneOrFailed) {
  HttpHeader done;
  // The empty line finishes the header, so the fields that follow are neither taken nor stored.
  ASSERT_EQ(feed(done, "\n"), 1);
  EXPECT_EQ(feed(done, "A: b\n\n"), 0);
  EXPECT_EQ(done.fields().count(), 0);

  HttpHeader failed;
  // '@' cannot start a line, so not even the first byte is taken.
  ASSERT_EQ(feed(failed, "@"), 0);
  EXPECT_EQ(feed(failed, "A: b\n\n"), 0);
  EXPECT_FALSE(failed.ok());
}

// Each error line names the parser state in parentheses and gives the bad byte as an int. Byte
// 0xE9 is expected as -23, which is that byte read as a signed char.
TEST(HttpHeaderTest, ErrorsWriteOneLineWithTheCharacterCodeWhenVerbose) {
  struct Case {
    std::string wire;
    std::string line;
  } cases[] = {
      {"@", "HttpHeader::add(char) (INIT): unexpected char (int)64\n"},
      {"A\r", "HttpHeader::add(char) (NAME): unexpected char (int)13\n"},
      {"A b", "HttpHeader::add(char) (WS1): unexpected char (int)98\n"},
      {"A: 1\rx", "HttpHeader::add(char) (CR): unexpected char (int)120 (\\n expected)\n"},
      {"A: 1\n\xe9", "HttpHeader::add(char) (LF): unexpected char (int)-23\n"},
      {"\r\r", "HttpHeader::add(char) (CRTERM): unexpected char (int)13(\\n expected)\n"},
  };
  for (const Case& c : cases) {
    std::string quiet, loud;
    {
      StderrCapture capture;
      HttpHeader h;
      feed(h, c.wire);
      EXPECT_FALSE(h.ok());
      quiet = capture.text();
    }
    {
      // Without the verbose scope the same input writes nothing to stderr, so the error line is
      // printed only when verbose.
      VerboseScope verbose(1);
      StderrCapture capture;
      HttpHeader h;
      feed(h, c.wire);
      loud = capture.text();
    }
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(loud, c.line);
  }
}

// A header whose one value runs on and on: the parser must stop at its
// bound instead of buffering whatever a peer sends.
TEST(HttpHeaderTest, HeadersLongerThanTheLimitFail) {
  std::string prefix = "X-Long: ";
  // The value never ends, so after exactly kHttpHeadLimit bytes the parser fails and no field is
  // stored.
  std::string endless = prefix + std::string(kHttpHeadLimit * 2, 'v');
  HttpHeader h;
  // 65536 is the default bound when none has been set.
  EXPECT_EQ(h.headLimit(), 65536);
  EXPECT_EQ(feed(h, endless), kHttpHeadLimit);
  EXPECT_FALSE(h.ok());
  EXPECT_EQ(h.fields().count(), 0);

  // Exactly at the limit is still fine; one character more is not.
  std::string fits = prefix + std::string(kHttpHeadLimit - prefix.size() - 2, 'v') + "\n\n";
  // fits is 8 prefix bytes, then limit - 10 v's, then "\n\n", which is exactly the limit. The
  // leading blank in over makes it one byte longer, so over takes the limit and then fails.
  HttpHeader atLimit;
  EXPECT_EQ(feed(atLimit, fits), kHttpHeadLimit);
  EXPECT_TRUE(atLimit.complete());
  HttpHeader over;
  EXPECT_EQ(feed(over, " " + fits), kHttpHeadLimit);
  EXPECT_FALSE(over.ok());

  // The limit is settable, and the error is traced when verbose.
  HttpHeader small;
  // "A: 12345\r\n" is exactly 10 bytes and is taken. The closing "\r\n" would pass the limit, so
  // the header fails.
  small.setHeadLimit(10);
  VerboseScope verbose(1);
  StderrCapture capture;
  EXPECT_EQ(feed(small, "A: 12345\r\n\r\n"), 10);
  EXPECT_FALSE(small.ok());
  EXPECT_EQ(capture.text(), "HttpHeader::add(char): header longer than the limit of 10\n");
}

// The most fields a bounded head can carry, each name sorting before all
// the ones already stored, and a name repeated on every line: both end up
// stored in order (the cost of this head is measured in bench_http).
TEST(HttpHeaderTest, ManyShortLinesParseInAnyOrder) {
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  std::string descending, repeated;
  int32_t lines = 0;
  // The index counts down from "zzz", so each three-letter name sorts before all the names already
  // stored. Every line is 5 bytes, and the loop stops while one more line plus the final "\n"
  // still fits. That gives 13106 lines and a head of 65531 bytes.
  for (int i = 26 * 26 * 26 - 1; descending.size() + 6 < static_cast<size_t>(kHttpHeadLimit);
       --i, ++lines) {
    descending += {letters[i / 676], letters[i / 26 % 26], letters[i % 26], ':', '\n'};
    // "a: b\n" is also 5 bytes, so both heads have the same number of lines.
    repeated += "a: b\n";
  }
  descending += "\n";
  repeated += "\n";
  HttpHeader byName, sameName;
  EXPECT_EQ(feed(byName, descending), static_cast<int32_t>(descending.size()));
  EXPECT_EQ(feed(sameName, repeated), static_cast<int32_t>(repeated.size()));
  ASSERT_TRUE(byName.complete());
  ASSERT_EQ(byName.fields().count(), lines);
  // Strictly ascending neighbours show that every name was stored once and in order.
  for (int32_t i = 1; i < lines; ++i)
    ASSERT_LT(
        header_name_compare(byName.fields()[i - 1].name.chars(), byName.fields()[i].name.chars()),
        0);
  // Each repeat of "a" adds one more value to the same field, and the lookup by "A" finds it.
  EXPECT_EQ(sameName.fields().values("A").count(), lines);
}

TEST(HttpHeaderTest, MessageHeaderSplitsCookieLinesOnly) {
  struct Case {
    const char* wire;
    FieldList fields;
  } cases[] = {
      {"Cookie: a=1;b=2; c=3\n\n", {{"Cookie", {"a=1", "b=2", "c=3"}}}},
      {"cookie: a=1; b=2\n\n", {{"cookie", {"a=1; b=2"}}}},
      {"Cookie: a=1;\n\n", {{"Cookie", {"a=1"}}}},
      {"Cookie: a=1\nCookie: b=2;c=3\n\n", {{"Cookie", {"a=1", "b=2", "c=3"}}}},
      {"Cookie: ; ;\nHost: h\n\n", {{"Host", {"h"}}}},
  };
  for (const Case& c : cases) {
    // Here the line spelled "Cookie" is split on ';', with the blanks after ';' trimmed. Empty
    // parts are dropped, and a line with no non-empty parts stores no field at all. The line
    // spelled "cookie" is kept whole.
    HttpMessageHeader m;
    feed(m, c.wire);
    EXPECT_TRUE(m.complete()) << c.wire;
    EXPECT_EQ(dump(m.fields()), c.fields) << c.wire;
  }
  // The plain header keeps the line as it came.
  HttpHeader plain;
  feed(plain, "Cookie: a=1;b=2\n\n");
  EXPECT_EQ(dump(plain.fields()), (FieldList{{"Cookie", {"a=1;b=2"}}}));
}

TEST(HttpHeaderTest, CookieOperationsAndListSplitting) {
  HttpHeader h;
  // Leading blanks and tabs of each part are dropped, the empty part between ";;" goes away, and
  // the trailing blank on "c=3 " stays.
  h.setCookies(" a=1;\tb=2;;c=3 ");
  EXPECT_EQ(str(h.cookieText()), "a=1;b=2;c=3 ");
  EXPECT_EQ(str(h.cookie()), "a=1");
  h.addCookies("d=4");
  EXPECT_EQ(h.cookies().count(), 4);
  h.setCookies("e=5");
  EXPECT_EQ(str(h.cookieText()), "e=5");
  // When no part is left, the Cookie field is removed rather than kept empty.
  h.setCookies(" ; ");
  EXPECT_FALSE(h.fields().contains("Cookie"));
  EXPECT_EQ(str(h.cookieText()), "");

  RStringArray list;
  list.append("x=1");
  list.append("y=2");
  h.setCookieList(list);
  EXPECT_EQ(str(h.cookieText()), "x=1;y=2");
  h.setCookieList(RStringArray());
  EXPECT_FALSE(h.fields().contains("Cookie"));

  // addList splits on ',' and trims the blanks. The second call's "accept" joins the existing
  // field, which keeps its first spelling.
  h.addList(',', "Accept", "text/html, text/plain", false);
  h.addList(',', "accept", "*/*", false);
  EXPECT_EQ(dump(h.fields()), (FieldList{{"Accept", {"text/html", "text/plain", "*/*"}}}));
}

TEST(HttpHeaderTest, KnownNameAccessorsUseTheSystemSpelling) {
  HttpHeader h;
  // The setters below store the fixed spellings shown in the expected text. addHost joins the
  // existing field, so it keeps the wire spelling "host", and getHost still returns the first
  // value, "a".
  feed(h, "content-length: 1\r\nhost: a\r\n\r\n");
  h.setContentLength("42");
  h.addHost("b");
  h.setContentType("text/plain");
  h.setMimeVersion("1.0");
  h.setWwwAuthenticate("Basic realm=\"r\"");
  EXPECT_EQ(str(h.getContentLength()), "42");
  EXPECT_EQ(str(h.getHost()), "a");
  EXPECT_EQ(str(h.getSetCookie()), "");
  EXPECT_EQ(str(h.fields().all(": ", "\n", "")),
            "Content-length: 42\nContent-type: text/plain\nhost: a\nhost: b\nMIME-Version: 1.0\n"
            "WWW-Authenticate: Basic realm=\"r\"\n");
}

TEST(HttpHeaderTest, CopiesTakeFieldsAndState) {
  HttpHeader h;
  feed(h, "A: 1\n\n");
  // The copy takes the finished state as well as the fields.
  HttpHeader copy(h);
  EXPECT_TRUE(copy.complete());
  HttpHeader assigned;
  assigned = h;
  // The assigned header has its own fields: changing them leaves h's value at "1".
  assigned.fields().set("A", "2");
  EXPECT_EQ(str(assigned.fields().value("A")), "2");
  EXPECT_EQ(str(h.fields().value("A")), "1");
}

TEST(HttpHeaderDeathTest, MisuseIsFatal) {
  // "\n" finishes the header, so any further add() is fatal.
  EXPECT_DEATH(
      {
        HttpHeader h;
        feed(h, "\n");
        h.add('A');
      },
      assertion("HttpHeader::add(char) (TERM): already seen end of header", "httphdr"));
  // '@' fails the header, and an add() after that failure is fatal.
  EXPECT_DEATH(
      {
        HttpHeader h;
        feed(h, "@");
        h.add('A');
      },
      assertion("HttpHeader::add(char) (HTTPERROR): already encountered an error; didn't seen 'em?",
                "httphdr"));
  // "Host: a" has no line end, so h is still parsing. Assigning onto it is fatal, and so is
  // copying from it in the next case.
  EXPECT_DEATH(
      {
        HttpHeader h;
        HttpHeader other;
        feed(h, "Host: a");
        h = other;
      },
      assertion("HttpHeader::operator=(const HttpHeader&): caught me during parsing", "httphdr"));
  EXPECT_DEATH(
      {
        HttpHeader h;
        feed(h, "Host: a");
        HttpHeader copy(h);
      },
      assertion("HttpHeader::HttpHeader(const HttpHeader&): source in the middle of parsing",
                "httphdr"));
}

}  // namespace
