/*
 * Exercises URI: loading absolute and relative references, printing, component access, flags,
 * hints, object ids in paths, tracing, and agreement with Python's urllib.parse.urljoin. A URI is
 * its own base: each load of a relative reference resolves against what the last successful load
 * left. A failed parse leaves the URI invalid, so only an absolute reference loads next. Failures
 * show up as warnings in the process-wide ErrorCollector. The fixture keeps and clears warnings
 * around every test, and warnings() checks and drains them, so each case sees only its own.
 */
#include "common/server/uri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"

namespace {

using zrtest::str;

// Keeps the warnings of the process-wide collector for one test.
class UriTest : public testing::Test {
 protected:
  void SetUp() override {
    // The collector is a process-wide instance, so clearing first drops anything earlier tests or
    // suites left behind.
    ErrorCollector::instance()->clear();
    ErrorCollector::instance()->setKeepWarnings(true);
  }
  void TearDown() override {
    ErrorCollector::instance()->clear();
    // Sets keepWarnings back to false and empties the collector, so tests outside this fixture do
    // not inherit URI warnings.
    ErrorCollector::instance()->setKeepWarnings(false);
  }
  // The quoted texts of the warnings so far; each must be a URI warning.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    const ReasonVector& w = ErrorCollector::instance()->warnings();
    for (int32_t i = 0; i < w.count(); ++i) {
      EXPECT_EQ(w[i].source, 30002);
      EXPECT_EQ(str(w[i].sourcename), "URI");
      EXPECT_EQ(w[i].code, 2);
      EXPECT_EQ(w[i].type, Reason::kWarning);
      out.push_back(str(w[i].quote));
    }
    ErrorCollector::instance()->clear();
    return out;
  }
};

// base (or "" for a new URI) then ref; what the URI holds afterwards.
struct LoadCase {
  const char* base;
  const char* ref;
  bool ok;
  const char* printed;  // toString when ok, else the last warning
  // The path is held without its leading "/". Only http and kestova split out a host: for ftp the
  // whole "//h/b" is the path and host stays empty.
  const char* path;
  const char* host;
  const char* port;
  const char* search;
  const char* params;
};

// The default port is dropped from both toString and port(): 80 for http, 443 for https, 418 for
// kestova. Any other port is kept, including 80 on https. "%7E" decodes to "~" and "%41" to "A",
// but "%2f" and "%20" stay escaped, and an escaped ";" still starts the params.
TEST_F(UriTest, LoadResolveAndPrint) {
  const char* base = "http://Host:80/a/b.html";
  const char* b8080 = "http://h:8080/a/b";
  const LoadCase cases[] = {
      {"", base, true, "http://Host/a/b.html", "a/b.html", "Host", "", "", ""},
      {base, "c.html", true, "http://Host/a/c.html", "a/c.html", "Host", "", "", ""},
      {base, "?q=1", true, "http://Host/a/b.html?q=1", "a/b.html", "Host", "", "q=1", ""},
      {base, "#top", true, "http://Host/a/b.html#top", "a/b.html", "Host", "", "", ""},
      {base, "/x/y", true, "http://Host/x/y", "x/y", "Host", "", "", ""},
      {b8080, "/x/y", true, "http://h:8080/x/y", "x/y", "h", "8080", "", ""},
      // A reference that names a host brings its own port, or none.
      {b8080, "//other/x", true, "http://other/x", "x", "other", "", "", ""},
      {b8080, "//other:80/x", true, "http://other/x", "x", "other", "", "", ""},
      {b8080, "//other:81/x", true, "http://other:81/x", "x", "other", "81", "", ""},
      {b8080, "kestova://k/0x00000001", true, "kestova://k/0x00000001", "0x00000001", "k", "", "",
       ""},
      {"", "HTTP://h/x", true, "http://h/x", "x", "h", "", "", ""},
      {"", "http://h:80/", true, "http://h/", "", "h", "", "", ""},
      // The default port of https is 443.
      {"", "https://h:80/x", true, "https://h:80/x", "x", "h", "80", "", ""},
      {"", "https://h:443/x", true, "https://h/x", "x", "h", "", "", ""},
      {"", "kestova://h:418/0x0000002a", true, "kestova://h/0x0000002a", "0x0000002a", "h", "", "",
       ""},
      {"", "kestova://h:80/0x0000002a", true, "kestova://h:80/0x0000002a", "0x0000002a", "h", "80",
       "", ""},
      {"", "http://h", true, "http://h/", "", "h", "", "", ""},
      {"", "http: //h / a b", true, "http://h/ab", "ab", "h", "", "", ""},  // blanks removed
      {"", "http://10.0.0.1:8000/x", true, "http://10.0.0.1:8000/x", "x", "10.0.0.1", "8000", "",
       ""},
      {"", "http://h/%7Ejoe/x", true, "http://h/~joe/x", "~joe/x", "h", "", "", ""},
      {"", "http://h/~joe", true, "http://h/~joe", "~joe", "h", "", "", ""},
      {"", "http://h/a%3bv=1", true, "http://h/a", "a", "h", "", "", "v=1"},
      {"", "http://h/%3Bv=1", true, "http://h/", "", "h", "", "", "v=1"},
      {"", "http://h/p;a=%41;b/c?s=%41", true, "http://h/p?s=%41", "p", "h", "", "s=%41",
       "a=A;b/c"},
      {"", "http://h/%41%2f%20", true, "http://h/A%2f%20", "A%2f%20", "h", "", "", ""},
      {"", "http://h/a/b/../c", true, "http://h/a/c", "a/c", "h", "", "", ""},
      {"", "http://h/../../x", true, "http://h/x", "x", "h", "", "", ""},
      {"", "http://h/a/./b/.", true, "http://h/a/b/", "a/b/", "h", "", "", ""},
      {"", "http://h/.", true, "http://h/", "", "h", "", "", ""},
      {"", "ftp://h/a/../b", true, "ftp://h/b", "//h/b", "", "", "", ""},
      {"", "news:comp.lang", true, "news:comp.lang", "comp.lang", "", "", "", ""},
      {"", "mailto:joe@example.org", true, "mailto:joe@example.org", "", "", "", "", ""},
      // Failures: the warning text.
      {"", "http:x", false, "uri:http: x", "", "", "", "", ""},
      {"", "c.html", false, "pUri: no defaults", "", "", "", "", ""},
      {"ftp://h/x", "y", false, "pUri: only http scheme relative", "", "", "", "", ""},
      {"", "1http://h/", false, "uri:scheme: 1http://h/", "", "", "", "", ""},
      {"", ":x", false, "uri:scheme: :x", "", "", "", "", ""},
      {"", "http://h:8x/", false, "uri:http:hostport: //h:8x/", "", "", "", "", ""},
      {"", "http://-h/", false, "uri:http:hostport: //-h/", "", "", "", "", ""},
      {"", "http://h.1/", false, "uri:http:hostport: //h.1/", "", "", "", "", ""},
      {"", "http://h/%7E/x", false, "uri:http:path: /%7E/x", "", "", "", "", ""},
      {"", "http://h/a<b", false, "uri:http:path: /a<b", "", "", "", "", ""},
      {"", "http://h/a%zz", false, "uri:http:path: /a%zz", "", "", "", "", ""},
      {"", "http://h/p;a<b", false, "uri:http:params: /p;a<b", "", "", "", "", ""},
      {"", "http://h/p?a<b", false, "uri:http:search: /p?a<b", "", "", "", "", ""},
      {"", "http://h/p?a%", false, "uri:http:search: /p?a%", "", "", "", "", ""},
      {"", "ftp://h/a<b", false, "uri: //h/a<b", "", "", "", "", ""},
      {"", "http://h/x#a<b", false, "uri:fragment: a<b", "", "", "", "", ""},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
    URI uri;
    // An empty base means a fresh URI with nothing to resolve against, so a relative reference
    // then fails with "pUri: no defaults".
    if (*c.base) {
      ASSERT_TRUE(uri.load(c.base));
    }
    // Drains the base's warnings so that w below holds only those from the reference.
    warnings();
    EXPECT_EQ(uri.load(c.ref), c.ok);
    // A bad fragment fails before the reference is read and leaves valid() as it was, so validity
    // is compared only in the other rows.
    if (std::string(c.printed).rfind("uri:fragment", 0) != 0) {
      EXPECT_EQ(uri.valid(), c.ok);
    }
    const std::vector<std::string> w = warnings();
    if (!c.ok) {
      ASSERT_FALSE(w.empty());
      // Only the last warning is compared with the expected text.
      EXPECT_EQ(w.back(), c.printed);
      continue;
    }
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(str(uri.toString()), c.printed);
    EXPECT_EQ(str(uri.path()), c.path);
    EXPECT_EQ(str(uri.host()), c.host);
    EXPECT_EQ(str(uri.port()), c.port);
    EXPECT_EQ(str(uri.search()), c.search);
    EXPECT_EQ(str(uri.params()), c.params);
  }
}

// absolute() is true for a full URI and for a root path, false for a page-relative one.
// sameServer() compares with what the previous load left, so the first load has nothing to match.
TEST_F(UriTest, FlagsAfterEachLoad) {
  URI uri;
  ASSERT_TRUE(uri.load("http://h/a/b.html"));
  EXPECT_TRUE(uri.absolute());
  EXPECT_FALSE(uri.sameServer());  // nothing to compare with
  ASSERT_TRUE(uri.load("c.html"));
  EXPECT_FALSE(uri.absolute());
  EXPECT_TRUE(uri.sameServer());
  ASSERT_TRUE(uri.load("/x"));
  EXPECT_TRUE(uri.absolute());
  EXPECT_TRUE(uri.sameServer());
  ASSERT_TRUE(uri.load("http://h/other"));  // names the base's scheme, host and port
  EXPECT_TRUE(uri.absolute());
  EXPECT_TRUE(uri.sameServer());
  ASSERT_TRUE(uri.load("http://elsewhere/"));
  EXPECT_FALSE(uri.sameServer());
  ASSERT_TRUE(uri.load("#frag"));
  EXPECT_TRUE(uri.localFragment());
  EXPECT_EQ(str(uri.fragment()), "frag");
  ASSERT_TRUE(uri.load("x#a%20b%3c"));  // decoded within the class: the blank, not "<"
  EXPECT_FALSE(uri.localFragment());
  EXPECT_EQ(str(uri.fragment()), "a b%3c");
  EXPECT_TRUE(uri.isHttpScheme());
  EXPECT_FALSE(uri.isKestovaScheme());

  // A failed parse leaves the URI invalid: only an absolute reference loads.
  EXPECT_FALSE(uri.load("http://h/a<b"));
  // After a failed parse there is no base, so the relative "c.html" that follows is refused too.
  EXPECT_FALSE(uri.valid());
  EXPECT_FALSE(uri.load("c.html"));
  EXPECT_TRUE(uri.load("http://h/a"));
  // A bad fragment fails before the reference is read; valid stays as it was.
  EXPECT_FALSE(uri.load("y#<"));
  // This failed load keeps both validity and the previous path "a".
  EXPECT_TRUE(uri.valid());
  EXPECT_EQ(str(uri.path()), "a");
  warnings();
}

// The hint of an address of this server is the path as names are written:
// no leading "/", none trailing, "/" for an empty path and nothing for the
// path "/"; only the system's own scheme keeps its search part in it.
TEST_F(UriTest, HintsAreThePathAsNamesAreWritten) {
  const struct {
    const char* base;
    const char* ref;
    const char* hint;
  } cases[] = {
      {"http://h.test/", "apib", "apib"},
      {"http://h.test/d/p.html", "/apic", "apic"},
      {"http://h.test/d/p.html", "sub/page.html?s=1#f", "d/sub/page.html"},
      {"http://h.test/d/p.html", "/dir/", "dir"},
      {"http://h.test/d/p.html", "/", "/"},
      {"http://h.test/d/p.html", "/.//", ""},  // the path "/"
      {"", "kestova://srv.test/docs/a.html?q=1", "docs/a.html q=1"},
      {"", "kestova:docs", "docs"},
  };
  // Each row uses a fresh URI, so no hint depends on an earlier row's state.
  for (const auto& c : cases) {
    URI uri;
    if (*c.base) {
      ASSERT_TRUE(uri.load(c.base));
    }
    ASSERT_TRUE(uri.load(c.ref)) << c.ref;
    EXPECT_EQ(str(uri.hint()), c.hint) << c.ref;
  }
}

// An object id is "0x" plus exactly eight hex digits, and a global id is two of these joined by
// "_" or directly. Under kestova, opaque() is true for the form without "//". An http path counts
// as an id only when resolved against a base and without a search part. "0xFFFFFFFF" reads as -1
// in int32.
TEST_F(UriTest, ObjectIdsInPaths) {
  struct Case {
    const char* base;
    const char* ref;
    bool ok;
    const char* printedOrWarning;
    const char* path;
    int32_t serverId;
    int32_t objectId;
    bool opaque;
  } cases[] = {
      {"", "kestova://srv/0x0000002a", true, "kestova://srv/0x0000002a", "0x0000002a", 0, 42,
       false},
      {"", "kestova:0x00000001_0x0000002a", true, "kestova:0x00000001_0x0000002a",
       "0x00000001_0x0000002a", 1, 42, true},
      {"", "kestova:/0x000000010x0000002a", true, "kestova:0x00000001_0x0000002a",
       "0x00000001_0x0000002a", 1, 42, true},
      {"", "kestova:/", true, "kestova:/", "", 0, 0, true},
      {"", "kestova://srv/docs/a%41", true, "kestova://srv/docs/aA", "docs/aA", 0, 0, false},
      {"", "kestova://srv/0xFFFFFFFF", true, "kestova://srv/0xFFFFFFFF", "0xFFFFFFFF", 0, -1,
       false},
      {"", "kestova://srv/p ? a%20b%3F ", true, "kestova://srv/p?a b?", "p", 0, 0, false},
      {"kestova://srv/0x00000001", "0x00000002", true, "kestova:0x00000002", "0x00000002", 0, 2,
       true},
      {"", "http://h/0x0000002a", true, "http://h/0x0000002a", "0x0000002a", 0, 0,
       false},  // no base
      {"http://h/", "/0x0000002a", true, "http://h/0x0000002a", "0x0000002a", 0, 42, false},
      {"http://h/", "http://h/0x00000001_0x0000002a", true, "http://h/0x00000001_0x0000002a",
       "0x00000001_0x0000002a", 1, 42, false},
      {"http://h/", "/0x0000002a?q", true, "http://h/0x0000002a?q", "0x0000002a", 0, 0, false},
      {"http://h/", "/0x0000002az", true, "http://h/0x0000002az", "0x0000002az", 0, 0, false},
      // Failures.
      {"", "kestova://srv/0x0000002a?abc", false,
       "pKestova: no query for local oid: //srv/0x0000002a?abc", "", 0, 0, false},
      {"", "kestova://srv/0x0000002", false, "pKestova: no object id: //srv/0x0000002", "", 0, 0,
       false},
      {"", "kestova://srv/0x0000002ax", false, "pKestova: no local oid: //srv/0x0000002ax", "", 0,
       0, false},
      {"", "kestova:0x00000001_0x2a", false, "pKestova: no global oid: 0x00000001_0x2a", "", 0, 0,
       false},
      {"", "kestova:0x00000001_0x0000002a?q", false,
       "pKestova: no query for global oid: 0x00000001_0x0000002a?q", "", 0, 0, false},
      {"", "kestova:0x000000010y0000002a", false, "pKestova: no global oid: 0x000000010y0000002a",
       "", 0, 0, false},
      {"", "kestova:///x", false, "pKestova:hostport: ///x", "", 0, 0, false},
      {"", "kestova://srv/a<b", false, "pKestova:path: a<b", "", 0, 0, false},
      {"", "kestova://srv/x;a<b", false, "pKestova:params: a<b", "", 0, 0, false},
      {"", "kestova://srv/x?a<b", false, "pKestova:kvquery: a<b", "", 0, 0, false},
      {"", "kestova://srv/x?a%2", false, "pKestova:kvquery: a%2", "", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
    URI uri;
    if (*c.base) {
      ASSERT_TRUE(uri.load(c.base));
    }
    warnings();
    // ASSERT, not EXPECT: a row whose success differs would make the field checks below
    // meaningless.
    ASSERT_EQ(uri.load(c.ref), c.ok);
    const std::vector<std::string> w = warnings();
    if (!c.ok) {
      if (*c.printedOrWarning) {
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.back(), c.printedOrWarning);
      }
      continue;
    }
    EXPECT_EQ(str(uri.toString()), c.printedOrWarning);
    EXPECT_EQ(str(uri.path()), c.path);
    EXPECT_EQ(uri.serverId(), c.serverId);
    EXPECT_EQ(uri.objectId(), c.objectId);
    EXPECT_EQ(uri.opaque(), c.opaque);
  }
}

// idParam reads the first "id=" param as eight hex digits, so "0000002A" gives 42. A first piece
// that is not hex, or is shorter, gives 0 even when a later piece is valid.
TEST_F(UriTest, IdsFromTexts) {
  URI uri;
  ASSERT_TRUE(uri.load("http://h/p;x=1;id=0000002A"));
  EXPECT_EQ(uri.idParam(), 42);
  ASSERT_TRUE(uri.load("http://h/p;id=00zz0000;id=00000001"));
  EXPECT_EQ(uri.idParam(), 0);  // the first "id=" piece decides
  ASSERT_TRUE(uri.load("http://h/p;id=12"));
  EXPECT_EQ(uri.idParam(), 0);
  ASSERT_TRUE(uri.load("http://h/p"));
  EXPECT_EQ(uri.idParam(), 0);

  ASSERT_TRUE(uri.load("http://h/0x1234abcd"));
  // kvLOid needs hex digits after "0x"; a bare "0x" is refused.
  EXPECT_TRUE(uri.kvLOid());
  ASSERT_TRUE(uri.load("http://h/0x"));
  EXPECT_FALSE(uri.kvLOid());

  struct Case {
    const char* text;
    bool ok;
    int32_t serverId, objectId;
  } cases[] = {
      {"0x0000002a", true, 0, 42},
      {"0x00000001_0x0000002a", true, 1, 42},
      {"0x00000001 0x0000002a", true, 1, 42},
      {"0x000000010x0000002a", true, 1, 42},
      {"0x00000001_0x0000002a ", false, 7, 7},
      {"0x0000002", false, 7, 7},
      {"0x00000001-0x0000002a", false, 7, 7},
      {"", false, 7, 7},
  };
  for (const auto& c : cases) {
    // Both outputs start at 7, so the failing rows show that parseOid leaves them untouched. "_",
    // a blank or nothing may join the two ids, but "-" or a trailing blank may not.
    int32_t s = 7, o = 7;
    EXPECT_EQ(URI::parseOid(c.text, s, o), c.ok) << c.text;
    EXPECT_EQ(s, c.serverId) << c.text;
    EXPECT_EQ(o, c.objectId) << c.text;
  }
}

TEST_F(UriTest, TracesOnlyWithTheSwitch) {
  URI uri;
  {
    // While the switch is off, even a load that cleans "a/../b" writes nothing to stderr.
    zrtest::StderrCapture quiet;
    uri.load("http://h/a/../b");
    EXPECT_EQ(quiet.text(), "");
  }
  // debug is a static switch shared by every URI, so it is turned off again before the capture
  // ends, keeping later tests quiet.
  URI::debug(true);
  zrtest::StderrCapture capture;
  uri.load("http://h/a/../b");
  uri.load("c");
  uri.load("http:x");
  URI::debug(false);
  const std::string log = capture.text();
  // With the switch on, the failure text is also echoed to stderr as "URI: ...".
  for (const char* line : {"URI::pUri(): absolute\n", "URI::pUri(): relative\n",
                           "URI::cleanPath(): no more match; stop\n", "URI: uri:http: x\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
  warnings();
}

// Resolutions checked against Python's urllib.parse.urljoin. The URI treats
// some things otherwise on purpose, so no case here uses them:
//   - the URI is its own base (loaded first, then the reference);
//   - blanks are removed from references;
//   - "http:x" (a scheme without "//") is refused;
//   - params are parsed but not printed;
//   - components are unescaped within their class;
//   - a base's search is not kept by an empty or fragment-only reference;
//   - dot segments are removed from absolute references too;
//   - a URI without a path prints its root "/" ("http://h/", "http://h/#f").
TEST_F(UriTest, ResolutionAgreesWithPython) {
  const char* bases[] = {"http://h/a/b", "http://h:8080/a/b/", "http://h", "https://h/a/b/c"};
  const char* refs[] = {
      "c",          "./c",        "../c", "../../c",    "../../../../c", ".",      "./",
      "..",         "../",        "/c",   "//o/c",      "//o:81/c",      "?q",     "c?q",
      "#f",         "c#f",        "",     "g/./h/../i", "/./g",          "/../g",  "g.",
      ".g",         "..g",        "g..",  "./../g",     "./g/.",         "g/../h", "https://o/",
      "http://o/x", "http://o?q", "//o?q"};
  // One python3 program prints urljoin for every pair, in the same nested order as the loops, so
  // its lines match ours by index.
  std::string script = "from urllib.parse import urljoin\nfor b, r in [";
  std::vector<std::string> ours;
  for (const char* b : bases) {
    for (const char* r : refs) {
      script += std::string("('") + b + "','" + r + "'),";
      URI uri;
      EXPECT_TRUE(uri.load(b));
      EXPECT_TRUE(uri.load(r)) << b << " + " << r;
      ours.push_back(str(uri.toString()));
    }
  }
  script += "]:\n  print(urljoin(b, r))\n";
  std::string out;
  // The script is wrapped in double quotes for the shell and each pair in single quotes for
  // Python, so no base or ref may contain a quote, "$" or a backquote.
  ASSERT_EQ(zrtest::runShell("python3 -c \"" + script + "\"", &out), 0) << script;
  std::vector<std::string> theirs;
  // Every result printed ends in a line feed, so splitting at each one yields exactly one entry
  // per pair.
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
    theirs.push_back(out.substr(at, nl - at));
  ASSERT_EQ(theirs.size(), ours.size());
  size_t i = 0;
  for (const char* b : bases) {
    for (const char* r : refs) {
      std::string want = theirs[i];
      const size_t host = want.find("://") + 3;
      const size_t end = want.find_first_of("/?#", host);
      if (end == std::string::npos || want[end] != '/')
        want.insert(end == std::string::npos ? want.size() : end, "/");
      EXPECT_EQ(ours[i], want) << b << " + " << r;
      ++i;
    }
  }
  warnings();
}

}  // namespace
