// Tests of the HTTP request and response heads: tables of request and
// status lines fed whole and in pieces, error lines, the size bound on a
// head read from the network, Basic credentials, the assertions that guard
// a finished parser; a real client's requests (curl over loopback) read by
// the request parser, and the written heads read back by Python's parsers.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/http/base64.h"
#include "common/http/httprequest.h"
#include "common/http/httpresponse.h"
#include "common/utils/file.h"
#include "kit/capture.h"
#include "kit/net.h"
#include "kit/strings.h"

namespace {

using zrtest::rstring;
using zrtest::StderrCapture;
using zrtest::str;
using zrtest::VerboseScope;

typedef std::vector<std::pair<std::string, std::string>> Lines;

const char kCRLF[] = "\r\n";

template <class Message>
int32_t feed(Message& m, const std::string& data) {
  // Passes the whole string in one call and returns the count add_data reports. The tables compare
  // that count with the bytes the parser took, which can be fewer than data.size() when the head
  // ends or fails early.
  return m.add_data(data.data(), static_cast<int32_t>(data.size()));
}

// Feeds data in pieces of 1 to 7 bytes, as a socket may hand them over.
template <class Message>
int32_t feedInPieces(Message& m, const std::string& data, std::mt19937& rng) {
  // The sum over all calls must equal the whole-feed count in each table row. So once the head has
  // ended or failed, the calls for the bytes after it, such as a trailing body, must add nothing.
  int32_t accepted = 0;
  size_t at = 0;
  while (at < data.size()) {
    size_t n = std::uniform_int_distribution<size_t>(1, 7)(rng);
    // Clamps the last piece to what is left. With 3 bytes left and a draw of 7, n becomes 3.
    if (n > data.size() - at) n = data.size() - at;
    accepted += m.add_data(data.data() + at, static_cast<int32_t>(n));
    at += n;
  }
  return accepted;
}

// Each (name, value) of a field list, one per value, in list order.
Lines fieldLines(const HeaderFields& f) {
  // A field with several values gives one pair per value under the same name. For example, Cookie
  // holding a=1 and b=2 gives two Cookie pairs, which is how the tables write split cookies.
  Lines out;
  for (int32_t i = 0; i < f.count(); ++i)
    for (int32_t k = 0; k < f[i].values.count(); ++k)
      out.emplace_back(str(f[i].name), str(f[i].values[k]));
  return out;
}

// Basic credentials made at run time: a user, and a password longer than
// the 48 bytes a fixed buffer would hold, with a colon inside.
std::string makeUser() { return std::string("u") + "ser" + std::to_string(getpid() % 10); }
// Builds 60 letters from (i * 7 + 3) % 26, so i = 0 gives 'd' and i = 1 gives 'k'. A colon then
// goes in at index 20, making 61 bytes. A parser that splits user from password at the first colon
// must keep everything after it.
std::string makeSecret() {
  std::string s;
  for (int i = 0; i < 60; ++i) s += static_cast<char>('a' + (i * 7 + 3) % 26);
  s.insert(20, ":");
  return s;
}

// The vector is zero-filled and one byte longer than the encoded length. So coded.data() always
// ends in a NUL when it is read back as a C string.
std::string basicValue(const std::string& credentials) {
  std::vector<char> coded(
      static_cast<size_t>(base64_encoded_length(static_cast<int32_t>(credentials.size()))) + 1);
  base64_encode(credentials.data(), static_cast<int32_t>(credentials.size()), coded.data());
  return std::string("Basic ") + coded.data();
}

// Runs argv with input on its standard input; returns its standard output
// and sets *status to the wait status.
std::string runWithInput(const std::vector<std::string>& argv, const std::string& input,
                         int* status) {
  // Output is read only after all the input has been written and in[1] closed. The child sees end
  // of input only when every copy of the write end is closed.
  int in[2], out[2];
  // On a pipe failure the empty result returns before fork, and *status keeps the caller's value.
  if (pipe(in) != 0 || pipe(out) != 0) return "";
  signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
  pid_t pid = fork();
  // In the child, stdin and stdout are moved onto the pipes and all four original ends are closed.
  // Without that, the child's own copy of in[1] would keep its read from ever seeing end of input.
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a full path. Exit code 127 marks a failed
    // exec, and callers see it through the wait status.
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  // The parent drops the ends it does not use. Keeping out[1] open would stop the read loop below
  // from ever reaching end of file.
  close(out[1]);
  // The heads are small: the child reads them all before it writes much.
  size_t at = 0;
  while (at < input.size()) {
    ssize_t n = write(in[1], input.data() + at, input.size() - at);
    // Stops on a write error as well as on a short or zero write, leaving the child with whatever
    // input got through.
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(in[1]);
  std::string result;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, status, 0);
  return result;
}

// One row of a parser table: the three words of the first line as parsed
// (method, URI, version or version, status, reason) and the fields.
struct HeadCase {
  // Label shown by SCOPED_TRACE so a failing row can be found.
  const char* name;
  std::string wire;
  // complete is true only once the head has ended. ok stays true for a head that is unfinished but
  // so far valid, as the "incomplete" rows show.
  bool complete;
  bool ok;
  // Bytes the parser took. On an error it stops before the byte that failed, so "GET\r\n" gives 3.
  int32_t accepted;
  // Words the parser had finished before it stopped. A word still being read when the error came
  // stays empty.
  std::vector<std::string> words;
  Lines fields;
};

// Overloads put request and response first lines into one three-word form so expectParses can
// compare either message type.
std::vector<std::string> wordsOf(const HTTPRequest& r) {
  return {str(r.method()), str(r.uri()), str(r.version())};
}
std::vector<std::string> wordsOf(const HTTPResponse& r) {
  return {str(r.version()), str(r.status()), str(r.reason())};
}

// Feeds every row whole, then three times in random pieces.
template <class Message>
void expectParses(const std::vector<HeadCase>& cases, unsigned seed) {
  // A fixed seed makes the piece sizes the same on every run, so a failure in a piece round can be
  // repeated.
  std::mt19937 rng(seed);
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Round 0 feeds whole and rounds 1 to 3 feed in random pieces, each on a fresh parser. The
    // same expected row must hold for all four.
    for (int round = 0; round < 4; ++round) {
      Message m;
      int32_t accepted = round == 0 ? feed(m, c.wire) : feedInPieces(m, c.wire, rng);
      EXPECT_EQ(accepted, c.accepted);
      EXPECT_EQ(m.complete(), c.complete);
      EXPECT_EQ(m.ok(), c.ok);
      EXPECT_EQ(wordsOf(m), c.words);
      EXPECT_EQ(fieldLines(m.header().fields()), c.fields);
    }
  }
}

// What feeding wire writes to standard error with verbose_flag at verbose.
template <class Message>
std::string traceOf(const std::string& wire, int32_t verbose) {
  // Both scopes end only after capture.text() has been taken, so the text covers just this one
  // feed at this verbosity.
  VerboseScope scope(verbose);
  StderrCapture capture;
  Message m;
  feed(m, wire);
  return capture.text();
}

// ---------------------------------------------------------------------------
// Request parser

const std::vector<HeadCase> kRequestCases = {
    {"full head and body",
     "GET /x HTTP/1.0\r\nHost: a\r\n\r\nBODY",
     true,
     true,
     28,
     {"GET", "/x", "HTTP/1.0"},
     {{"Host", "a"}}},
    {"one-line request", "GET /x\r\n", true, true, 8, {"GET", "/x", ""}, {}},
    {"one-line with blank", "GET /x \r\n", true, true, 9, {"GET", "/x", ""}, {}},
    {"one-line bare lf then more", "GET /x\nHost: a\n\n", true, true, 7, {"GET", "/x", ""}, {}},
    {"many blanks, bare lf",
     "GET  /x  HTTP/1.0  \n\n",
     true,
     true,
     21,
     {"GET", "/x", "HTTP/1.0"},
     {}},
    {"tabs as blanks",
     "POST\t/p\tHTTP/1.1\r\n\r\n",
     true,
     true,
     20,
     {"POST", "/p", "HTTP/1.1"},
     {}},
    {"nothing normalised", "get /x http/1.0\n\n", true, true, 17, {"get", "/x", "http/1.0"}, {}},
    {"uri kept raw",
     "GET /a%20b?c=d&e=%ZZ#f HTTP/1.0\n\n",
     true,
     true,
     33,
     {"GET", "/a%20b?c=d&e=%ZZ#f", "HTTP/1.0"},
     {}},
    {"cookie split",
     "GET / HTTP/1.0\nCookie: a=1;b=2\n\n",
     true,
     true,
     32,
     {"GET", "/", "HTTP/1.0"},
     {{"Cookie", "a=1"}, {"Cookie", "b=2"}}},
    {"method with dash", "M-SEARCH * HTTP/1.1", false, false, 1, {"", "", ""}, {}},
    {"leading blank", " GET /", false, false, 0, {"", "", ""}, {}},
    {"cr in method", "GET\r\n", false, false, 3, {"", "", ""}, {}},
    {"cr after method", "GET \r\n", false, false, 4, {"GET", "", ""}, {}},
    {"cr alone after uri", "GET /x\rZ", false, false, 7, {"GET", "/x", ""}, {}},
    {"second word after version",
     "GET / HTTP/1.0 x\r\n",
     false,
     false,
     15,
     {"GET", "/", "HTTP/1.0"},
     {}},
    {"cr alone after version", "GET / V\rZ", false, false, 8, {"GET", "/", "V"}, {}},
    {"bad header line",
     "GET / HTTP/1.0\r\nHo st: a\r\n\r\n",
     false,
     false,
     19,
     {"GET", "/", "HTTP/1.0"},
     {}},
    {"incomplete",
     "GET / HTTP/1.0\r\nHost: a\r\n",
     false,
     true,
     25,
     {"GET", "/", "HTTP/1.0"},
     {{"Host", "a"}}},
};

// Row counts trace the rule. In "full head and body", the line (15) plus CRLF, "Host: a" (7) plus
// CRLF, and the blank CRLF make 28, so BODY is left over. "one-line bare lf then more" stops at 7,
// because a line without a version ends the head.
TEST(HTTPRequestTest, ParsesTheTableWholeAndInPieces) {
  expectParses<HTTPRequest>(kRequestCases, 5);
}

// Each wire stops the parser in a different state. At verbose 0 nothing is written, and at verbose
// 1 exactly one line names the state and the reason. The last case fails in the header parser,
// which prints the bad byte as a number.
TEST(HTTPRequestTest, ErrorsAreTracedOnlyWhenVerbose) {
  struct Case {
    std::string wire;
    std::string line;
  } cases[] = {
      {"1", "HTTPRequest::add() (INIT): not a token char\n"},
      {"GE/", "HTTPRequest::add() (METH): unexpected character\n"},
      {"GET \n", "HTTPRequest::add() (WS1): unexpected character\n"},
      {"GET /\rx", "HTTPRequest::add() (CRSIMPLE): unexpected character\n"},
      {"GET / V x", "HTTPRequest::add() (WS3): unexpected character\n"},
      {"GET / V\rx", "HTTPRequest::add() (CRFULL): unexpected character\n"},
      {"GET / V\n@", "HttpHeader::add(char) (INIT): unexpected char (int)64\n"},
  };
  for (const Case& c : cases) {
    // verbose 0 must give no output at all.
    EXPECT_EQ(traceOf<HTTPRequest>(c.wire, 0), "") << c.wire;
    EXPECT_EQ(traceOf<HTTPRequest>(c.wire, 1), c.line) << c.wire;
  }
}

// A peer that never ends its head: the parser stops at the bound, whether
// the flood is in the request line or in the header.
TEST(HTTPRequestTest, HeadsLongerThanTheLimitFail) {
  struct Case {
    const char* name;
    std::string wire;
  } cases[] = {
      {"endless uri", "GET /" + std::string(200000, 'u')},
      {"endless header", "GET / HTTP/1.0\r\nX-A: " + std::string(200000, 'v')},
      {"endless field list", "GET / HTTP/1.0\r\n" +
                                 [] {
                                   std::string s;
                                   for (int i = 0; i < 20000; ++i)
                                     s += "X-" + std::to_string(i) + ": v\r\n";
                                   return s;
                                 }()},
  };
  // Every wire here is far longer than the bound and never ends its head. The field list alone is
  // 20000 lines of at least 9 bytes. The parser takes exactly kHttpHeadLimit bytes and then fails.
  for (const Case& c : cases) {
    HTTPRequest r;
    EXPECT_EQ(feed(r, c.wire), kHttpHeadLimit) << c.name;
    EXPECT_FALSE(r.ok()) << c.name;
  }

  // A head of exactly the limit is accepted.
  std::string head = "GET / HTTP/1.0\r\nX-A: ";
  // head.size() plus the filler (limit - head.size() - 4) plus the closing "\r\n\r\n" (4) comes to
  // exactly kHttpHeadLimit.
  std::string fits = head + std::string(kHttpHeadLimit - head.size() - 4, 'v') + "\r\n\r\n";
  HTTPRequest atLimit;
  // BODY lies past the head and is not taken. The bound counts head bytes only, and a head ending
  // on it exactly is complete.
  EXPECT_EQ(feed(atLimit, fits + "BODY"), kHttpHeadLimit);
  EXPECT_TRUE(atLimit.complete());

  HTTPRequest small;
  small.setHeadLimit(20);
  VerboseScope verbose(1);
  StderrCapture capture;
  // "GET / HTTP/1.0\r\n" is 16 bytes, so a bound of 20 ends just after "Host". The ':' that would
  // be byte 21 fails the parse.
  EXPECT_EQ(feed(small, "GET / HTTP/1.0\r\nHost: a\r\n\r\n"), 20);
  EXPECT_FALSE(small.ok());
  EXPECT_EQ(capture.text(), "HTTPRequest::add(): head longer than the limit of 20\n");
}

TEST(HTTPRequestTest, BasicCredentialsAreSplitAndNeverCutShort) {
  const std::string user = makeUser();
  const std::string secret = makeSecret();
  // In "other scheme, extra blanks", substr(6) drops "Basic " from the encoded value. The rows
  // then show that the scheme word is kept as sent, blanks after it are skipped, and a trailing
  // CRLF does not spoil the decoding.
  struct Case {
    const char* name;
    std::string text;
    bool result;
    std::string scheme, user, password;
  } cases[] = {
      {"user and password", basicValue(user + ":" + secret.substr(0, 8)), true, "Basic", user,
       secret.substr(0, 8)},
      {"long password with colon", basicValue(user + ":" + secret), true, "Basic", user, secret},
      {"no colon", basicValue(user), true, "Basic", user, ""},
      {"empty user", basicValue(":" + secret), true, "Basic", "", secret},
      {"no blank", "Basic", true, "Basic", "", ""},
      {"other scheme, extra blanks", "Digest   " + basicValue(user + ":x").substr(6) + "\r\n", true,
       "Digest", user, "x"},
      {"empty", "", false, "", "", ""},
  };
  for (const Case& c : cases) {
    // The outputs start non-empty so each row proves they are overwritten, including with an empty
    // user or password.
    RString scheme("s0"), u("u0"), p("p0");
    EXPECT_EQ(HTTPRequest::parseAuthorization(rstring(c.text), scheme, u, p), c.result) << c.name;
    // When parsing fails, the outputs are not checked.
    if (!c.result) continue;
    EXPECT_EQ(str(scheme), c.scheme) << c.name;
    EXPECT_EQ(str(u), c.user) << c.name;
    EXPECT_EQ(str(p), c.password) << c.name;
  }

  HTTPRequest r;
  RString scheme, u, p;
  // A request with no Authorization field and one with an empty value both report false.
  EXPECT_FALSE(r.authorization(scheme, u, p));
  r.header().setAuthorization("");
  EXPECT_FALSE(r.authorization(scheme, u, p));
  // The field name is sent in lower case, so the lookup behind authorization() must ignore case.
  std::string wire =
      "GET / HTTP/1.0\r\nauthorization: " + basicValue(user + ":" + secret) + "\r\n\r\n";
  HTTPRequest parsed;
  feed(parsed, wire);
  ASSERT_TRUE(parsed.authorization(scheme, u, p));
  EXPECT_EQ(str(u), user);
  EXPECT_EQ(str(p), secret);
}

TEST(HTTPRequestTest, TextWritesTheFieldsInCaseBlindOrder) {
  HTTPRequest r("GET", "/x", "HTTP/1.0");
  r.header().setHost("a");
  r.header().setContentLength("0");
  // The six arguments go after the method, after the URI, after the version, between name and
  // value, after each field, and after the header. Content-length is written before Host even
  // though Host was set first, because fields come out in case-blind name order.
  EXPECT_EQ(str(r.text(" ", " ", kCRLF, ": ", kCRLF, kCRLF)),
            "GET /x HTTP/1.0\r\nContent-length: 0\r\nHost: a\r\n\r\n");
  // Same head with other separators. The empty third and sixth arguments leave nothing after the
  // version or after the last field's ';'.
  EXPECT_EQ(str(r.text("|", "|", "", "=", ";", "")), "GET|/x|HTTP/1.0Content-length=0;Host=a;");

  // What is written parses back to the same head.
  HTTPRequest back;
  std::string text = str(r.text(" ", " ", kCRLF, ": ", kCRLF, kCRLF));
  EXPECT_EQ(feed(back, text), static_cast<int32_t>(text.size()));
  EXPECT_TRUE(back.complete());
  // The parsed field list must compare equal to the built one, not just print the same.
  EXPECT_TRUE(back.header().fields() == r.header().fields());
}

TEST(HTTPRequestDeathTest, FeedingAFinishedRequestIsFatal) {
  // Adding a byte after a complete request ("GET /\n") must assert. The number in the message is
  // the parser's state at that point, 10 here. The parentheses are escaped because EXPECT_DEATH
  // matches a regular expression.
  EXPECT_DEATH(
      {
        HTTPRequest r;
        feed(r, "GET /\n");
        r.add('x');
      },
      "Orbelline assertion failed: HTTPRequest::add\\(\\): invalid state: 10; file: "
      "src/common/http/httprequest; "
      "line: [0-9]+");
  // Same as above for a parser that has already failed on "1". It reports state 11.
  EXPECT_DEATH(
      {
        HTTPRequest r;
        feed(r, "1");
        r.add('x');
      },
      "Orbelline assertion failed: HTTPRequest::add\\(\\): invalid state: 11; file: "
      "src/common/http/httprequest; "
      "line: [0-9]+");
}

// ---------------------------------------------------------------------------
// Response parser

const std::vector<HeadCase> kResponseCases = {
    {"usual",
     "HTTP/1.0 200 OK\r\nContent-length: 2\r\n\r\nok",
     true,
     true,
     38,
     {"HTTP/1.0", "200", "OK"},
     {{"Content-length", "2"}}},
    {"lower case, inner blanks",
     "http/1.0 404 Not  Found\r\n\r\n",
     true,
     true,
     27,
     {"HTTP/1.0", "404", "Not  Found"},
     {}},
    {"no reason", "HTTP/1.0 200\r\n\r\n", true, true, 16, {"HTTP/1.0", "200", ""}, {}},
    {"empty reason", "HTTP/1.0 200 \r\n\r\n", true, true, 17, {"HTTP/1.0", "200", ""}, {}},
    {"bare lf, tab, blanks before status",
     "HtTp/1.1  \t301\tMoved\n\n",
     true,
     true,
     22,
     {"HTTP/1.1", "301", "Moved"},
     {}},
    {"set-cookie not split",
     "HTTP/1.0 200 OK\nSet-Cookie: a=1; path=/\nCookie: x=1;y=2\n\n",
     true,
     true,
     57,
     {"HTTP/1.0", "200", "OK"},
     {{"Cookie", "x=1"}, {"Cookie", "y=2"}, {"Set-Cookie", "a=1; path=/"}}},
    {"two status digits", "HTTP/1.0 20 OK", false, false, 11, {"HTTP/1.0", "", ""}, {}},
    {"four status digits", "HTTP/1.0 2000", false, false, 12, {"HTTP/1.0", "", ""}, {}},
    {"second blank before reason",
     "HTTP/1.0 200  OK",
     false,
     false,
     13,
     {"HTTP/1.0", "200", ""},
     {}},
    {"blank after slash", "HTTP/ 1.0", false, false, 5, {"", "", ""}, {}},
    {"no status", "HTTP/1.0\r\n", false, false, 8, {"", "", ""}, {}},
    {"letter in status", "HTTP/1.0 2x0", false, false, 10, {"HTTP/1.0", "", ""}, {}},
    {"not http", "HTTQ/1.0 200", false, false, 3, {"", "", ""}, {}},
    {"cr without lf", "HTTP/1.0 200 OK\rX", false, false, 16, {"HTTP/1.0", "200", "OK"}, {}},
    {"bad header", "HTTP/1.0 200 OK\r\n:\r\n", false, false, 17, {"HTTP/1.0", "200", "OK"}, {}},
    {"incomplete", "HTTP/1.0 200 OK\r\n", false, true, 17, {"HTTP/1.0", "200", "OK"}, {}},
};

// Unlike requests, the response version is upper-cased ("http/1.0" and "HtTp/1.1" are stored as
// "HTTP/1.x"). Exactly three status digits are needed: "HTTP/1.0 20 OK" takes 11 bytes and fails
// on the blank. Only one blank may come before the reason. Cookie values are split at ';' but
// Set-Cookie is kept whole, and fields come out sorted by name.
TEST(HTTPResponseTest, ParsesTheTableWholeAndInPieces) {
  expectParses<HTTPResponse>(kResponseCases, 9);
}

// Errors in the status line, such as "2x", are silent even at verbose 1. Only the header's outcome
// is traced, after any line the header parser itself writes.
TEST(HTTPResponseTest, OnlyTheHeaderOutcomeIsTraced) {
  struct Case {
    std::string wire;
    std::string line;
  } cases[] = {
      {"HTTP/1.0 200 OK\n\n", "HTTPResponse::add(char) (HDR): header complete\n"},
      {"HTTP/1.0 200 OK\n@",
       "HttpHeader::add(char) (INIT): unexpected char (int)64\n"
       "HTTPResponse::add(char) (HDR): header not ok\n"},
      {"HTTP/1.0 2x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(traceOf<HTTPResponse>(c.wire, 1), c.line) << c.wire;
}

TEST(HTTPResponseTest, HeadsLongerThanTheLimitFail) {
  HTTPResponse endlessReason;
  // A reason or a header line that never ends stops at the bound, just as in the request tests.
  EXPECT_EQ(feed(endlessReason, "HTTP/1.0 200 " + std::string(200000, 'r')), kHttpHeadLimit);
  EXPECT_FALSE(endlessReason.ok());
  HTTPResponse endlessHeader;
  EXPECT_EQ(feed(endlessHeader, "HTTP/1.0 200 OK\nX: " + std::string(200000, 'v')), kHttpHeadLimit);
  EXPECT_FALSE(endlessHeader.ok());

  HTTPResponse small;
  small.setHeadLimit(17);
  // "HTTP/1.0 200 OK\n\n" is 15 + 1 + 1 = 17 bytes. A bound of 17 takes the whole head and leaves
  // BODY, while a bound of 16 fails on the final LF.
  EXPECT_EQ(feed(small, "HTTP/1.0 200 OK\n\nBODY"), 17);
  EXPECT_TRUE(small.complete());
  HTTPResponse smaller;
  smaller.setHeadLimit(16);
  EXPECT_EQ(feed(smaller, "HTTP/1.0 200 OK\n\nBODY"), 16);
  EXPECT_FALSE(smaller.ok());
}

TEST(HTTPResponseTest, CopiesTakeWordsHeaderAndState) {
  HTTPResponse r;
  feed(r, "HTTP/1.0 302 Found\r\nLocation: /y\r\n\r\n");
  // The copy takes the parse state as well as the words and fields, so a copy of a complete
  // response is complete.
  HTTPResponse copy(r);
  EXPECT_TRUE(copy.complete());
  EXPECT_EQ(str(copy.reason()), "Found");
  EXPECT_EQ(str(copy.header().getLocation()), "/y");

  HTTPResponse built("HTTP/1.0", "200", "OK");
  built = copy;  // never fed: assignment is allowed
  EXPECT_EQ(str(built.status()), "302");
  EXPECT_TRUE(built.complete());
}

TEST(HTTPResponseDeathTest, MisuseIsFatal) {
  // Feeding a finished response asserts with state 15.
  EXPECT_DEATH(
      {
        HTTPResponse r;
        feed(r, "HTTP/1.0 200 OK\n\n");
        r.add('x');
      },
      "Orbelline assertion failed: HTTPResponse::add\\(char\\): invalid state: 15; file: "
      "src/common/http/httpresponse; line: [0-9]+");
  // A failed response ("HTTQ") asserts with state 16.
  EXPECT_DEATH(
      {
        HTTPResponse r;
        feed(r, "HTTQ");
        r.add('x');
      },
      "HTTPResponse::add\\(char\\): invalid state: 16");
  // Assigning onto a response that is still in the middle of a parse asserts. The case before
  // shows that assigning onto one never fed is allowed.
  EXPECT_DEATH(
      {
        HTTPResponse r;
        HTTPResponse other;
        feed(r, "H");
        r = other;
      },
      "Orbelline assertion failed: HTTPResponse::operator=\\(const HTTPResponse&\\): caught me "
      "during parsing; "
      "file: src/common/http/httpresponse; line: [0-9]+");
}

// ---------------------------------------------------------------------------
// Real peers

// Parses a head from standard input with Python's own HTTP parsers and
// prints the first line's parts, then one "name<TAB>value" line per field,
// then the defects found and the bytes left after the head.
const char kPythonReader[] = R"PY(
import sys, io, http.client, http.server
mode = sys.argv[1]
data = sys.stdin.buffer.read()
out = []
if mode == "request":
    class Reader(http.server.BaseHTTPRequestHandler):
        def __init__(self, data):
            self.rfile = io.BytesIO(data)
            self.wfile = io.BytesIO()
            self.client_address = ("127.0.0.1", 0)
            self.raw_requestline = self.rfile.readline(65537)
        def log_message(self, *args):
            pass
    r = Reader(data)
    if not r.parse_request():
        print("REJECTED")
        sys.exit(0)
    out.append(("LINE", r.command + " " + r.path + " " + r.request_version))
    headers = r.headers
    rest = r.rfile.read()
else:
    class Sock:
        def makefile(self, mode):
            return io.BytesIO(data)
    r = http.client.HTTPResponse(Sock())
    r.begin()
    out.append(("LINE", "%d %d %s" % (r.version, r.status, r.reason)))
    headers = r.msg
    rest = r.read()
for name, value in headers.items():
    out.append((name, value))
out.append(("DEFECTS", str(len(headers.defects))))
out.append(("REST", rest.decode("latin-1")))
for name, value in out:
    sys.stdout.write(name + "\t" + value + "\n")
)PY";

// Runs the script with mode as its argument. Each output line is split at its first tab, and a
// line without a tab, such as "REJECTED", gets an empty value and so fails the comparison.
Lines pythonReads(const char* mode, const std::string& wire) {
  int status = -1;
  std::string text = runWithInput({"/usr/bin/python3", "-c", kPythonReader, mode}, wire, &status);
  // EXPECT rather than ASSERT, so the output is still parsed and printed when Python fails.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  Lines lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    lines.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  return lines;
}

TEST(HTTPMessageWriterTest, PythonReadsTheWrittenHeadsBack) {
  // Skipped, not failed, where the interpreter is absent.
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string credentials = basicValue(makeUser() + ":" + makeSecret());

  HTTPRequest req("POST", "/dir/a%20b?x=1", "HTTP/1.0");
  req.header().setHost("127.0.0.1:8080");
  req.header().setContentLength("4");
  req.header().setContentType("text/plain; charset=utf-8");
  req.header().setCookies("a=1; b=2");
  req.header().setAuthorization(rstring(credentials));
  req.header().fields().add("X-Trace", "one two");
  std::string wire = str(req.text(" ", " ", kCRLF, ": ", kCRLF, kCRLF)) + "BODY";

  // Python's items() gives one entry per header line in wire order. This list matches only if the
  // writer puts out fields in list order, one line per value.
  Lines expected{{"LINE", "POST /dir/a%20b?x=1 HTTP/1.0"}};
  for (const auto& f : fieldLines(req.header().fields())) expected.push_back(f);
  expected.emplace_back("DEFECTS", "0");
  expected.emplace_back("REST", "BODY");
  EXPECT_EQ(pythonReads("request", wire), expected);
  // Two "Cookie" lines, one per value, in the order they were set.
  EXPECT_NE(wire.find("Cookie: a=1\r\nCookie: b=2\r\n"), std::string::npos);

  HTTPResponse resp("HTTP/1.0", "404", "Not Found");
  resp.header().setContentType("text/html");
  resp.header().addSetCookie("s=1; path=/");
  resp.header().addSetCookie("t=2");
  resp.header().setDate("Thu, 01 Jan 1970 00:00:00 GMT");
  wire = str(resp.text(" ", " ", kCRLF, ": ", kCRLF, kCRLF)) + "gone";
  // http.client reports HTTP/1.0 as the number 10.
  expected = {{"LINE", "10 404 Not Found"}};
  for (const auto& f : fieldLines(resp.header().fields())) expected.push_back(f);
  expected.emplace_back("DEFECTS", "0");
  expected.emplace_back("REST", "gone");
  EXPECT_EQ(pythonReads("response", wire), expected);

  // And the response parser reads the same bytes as Python does.
  HTTPResponse back;
  // Only the trailing "gone" is left, so the parser takes wire.size() - 4 bytes, the same split
  // Python makes.
  EXPECT_EQ(feed(back, wire), static_cast<int32_t>(wire.size() - 4));
  EXPECT_TRUE(back.complete());
  EXPECT_EQ(fieldLines(back.header().fields()), fieldLines(resp.header().fields()));
}

// Waits up to ms for fd to become readable.
bool readable(int fd, int ms) {
  // Returns false on timeout (0) and on error (-1).
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

TEST(HTTPRequestRealClientTest, ReadsTheRequestsCurlSends) {
  RString curl;
  // Skipped where curl is not on the PATH. Otherwise curl holds the full path that execv needs.
  if (!find_in_path("curl", curl)) GTEST_SKIP() << "curl is not installed";
  const std::string user = makeUser();
  const std::string secret = makeSecret();

  int port = 0;
  // The listener's port is set through the pointer and goes into the URL.
  int listener = zrtest::listenLoopback(4, &port);
  ASSERT_GE(listener, 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The query keeps a %20 so the test can check the URI is stored without decoding.
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/path/x?q=1&r=%20";
  const std::string userArg = user + ":" + secret;
  // The curl options: -q skips the config file, --noproxy * keeps a proxy setting from taking the
  // loopback request, and -u makes curl send Basic credentials. -o /dev/null drops the body, and
  // -w prints only the status code to standard output, which is the pipe.
  std::vector<std::string> argv = {str(curl),
                                   "-q",
                                   "-s",
                                   "--max-time",
                                   "5",
                                   "--noproxy",
                                   "*",
                                   "-H",
                                   "X-Test: one  two",
                                   "-H",
                                   "Cookie: a=1; b=2",
                                   "-u",
                                   userArg,
                                   "-o",
                                   "/dev/null",
                                   "-w",
                                   "%{http_code}",
                                   url};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // The child drops its copy of the listening socket and the pipe ends it does not need. The
    // parent keeps the only listener and sees end of file once curl exits.
    close(listener);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);

  // Read what the client sends, parsing as the bytes arrive.
  HTTPRequest live;
  std::string received;
  ASSERT_TRUE(readable(listener, 5000));
  int conn = accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  // Stops when the head is complete, the parse fails, or nothing arrives for 5 seconds. received
  // keeps the raw bytes so they can be fed again in pieces below.
  while (!live.complete() && live.ok() && readable(conn, 5000)) {
    char buf[512];
    ssize_t n = read(conn, buf, sizeof buf);
    if (n <= 0) break;
    received.append(buf, static_cast<size_t>(n));
    live.add_data(buf, static_cast<int32_t>(n));
  }
  // Answer with a head written by the response writer, then close.
  HTTPResponse answer("HTTP/1.0", "200", "OK");
  answer.header().setContentLength("2");
  std::string reply = str(answer.text(" ", " ", kCRLF, ": ", kCRLF, kCRLF)) + "ok";
  ASSERT_EQ(send(conn, reply.data(), reply.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(reply.size()));
  // Half-closing the socket tells curl the response is over, so it can exit and close the pipe
  // that the next loop reads to its end.
  shutdown(conn, SHUT_WR);
  std::string curlOut;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) curlOut.append(buf, static_cast<size_t>(n));
  close(out[0]);
  close(conn);
  close(listener);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // "200" is the -w output and shows that curl accepted the written response.
  EXPECT_EQ(curlOut, "200");

  ASSERT_TRUE(live.complete());
  // The same bytes fed in small pieces give the same head.
  std::mt19937 rng(3);
  HTTPRequest pieces;
  // The GET carries no body, so every received byte belongs to the head and all of them are taken.
  EXPECT_EQ(feedInPieces(pieces, received, rng), static_cast<int32_t>(received.size()));
  for (HTTPRequest* r : {&live, &pieces}) {
    ASSERT_TRUE(r->complete());
    EXPECT_EQ(str(r->method()), "GET");
    EXPECT_EQ(str(r->uri()), "/path/x?q=1&r=%20");
    EXPECT_EQ(str(r->version()), "HTTP/1.1");
    EXPECT_EQ(str(r->header().getHost()), "127.0.0.1:" + std::to_string(port));
    // The name is looked up in lower case, and the double blank in the sent value is kept.
    EXPECT_EQ(str(r->header().fields().value("x-test")), "one  two");
    // Cookie values are joined with ';' and no blank, though curl sent "a=1; b=2".
    EXPECT_EQ(str(r->header().cookieText()), "a=1;b=2");
    EXPECT_TRUE(r->header().getUserAgent().startsWith("curl/"));
    RString scheme, u, p;
    ASSERT_TRUE(r->authorization(scheme, u, p));
    EXPECT_EQ(str(scheme), "Basic");
    EXPECT_EQ(str(u), user);
    EXPECT_EQ(str(p), secret);
  }
}

}  // namespace
