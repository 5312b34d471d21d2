/*
 * Checks how CacheKey turns its inputs into one key text whose first character gives the kind: h
 * for a local document, and g, w, s and f for the remote kinds. A local key joins a server number
 * with either a reference number, written as DC and eight hex digits, or a stored path with two
 * offsets. Remote keys join host, port and path from gopher, www or ftp arguments. Keys can also
 * be built from an object record's fields or taken as raw text. Rejected input yields the empty
 * key rather than an error, traces appear only under verbosity, and misuse aborts.
 */
#include "common/doccache/common/cachekey.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "kit/capture.h"
#include "kit/strings.h"

namespace cachekey_test {

using zrtest::rstring;
using zrtest::str;

// Turning the key text into a std::string lets failures print, and the empty key compares equal to
// "".
std::string keyOf(const CacheKey& k) { return str(k.text()); }

TEST(CacheKeyTest, LocalKeysFromReferenceNumbersAndPaths) {
  // The key is h, the server number as 0x and eight hex digits, a blank, then the reference number
  // as DC0x and eight digits: 1 + 10 + 1 + 12 = 24 characters.
  const CacheKey k(1, LRN(42, -1));
  EXPECT_EQ(keyOf(k), "h0x00000001 DC0x0000002a");
  EXPECT_EQ(k.text().length(), 24);
  EXPECT_EQ(k.get_type_(), CacheKey::kLocal);

  struct Case {
    uint32_t number;
    std::string text;
    const char* key;  // "" for the empty key
  };
  // Hex digits come out lower-case and padded to eight. A reference number of 0 is not taken as
  // one, so DC0x00000000 becomes a path with two zero offsets, as does any plain word. The empty
  // text, a first offset of 0x80000000 and any path with a .. part give the empty key.
  const Case cases[] = {
      // The second number never shows.
      {1, "DC0x0000002a 0x00000007", "h0x00000001 DC0x0000002a"},
      {1, "DC0x0000002A", "h0x00000001 DC0x0000002a"},
      {0xdeadbeef, "DC0xffffffff", "h0xdeadbeef DC0xffffffff"},
      // Not a reference number (0 names none): a stored path.
      {7, "DC0x00000000", "h0x00000007 DC0x00000000:0x00000000 0x00000000"},
      {7, "store/doc:0x10 0x20", "h0x00000007 store/doc:0x00000010 0x00000020"},
      {7, "plain", "h0x00000007 plain:0x00000000 0x00000000"},
      // Neither.
      {1, "", ""},
      {1, "f:0x80000000 0x0", ""},
      {1, "../etc/passwd", ""},
      {1, "store/../../etc/passwd:0x0 0x100", ""},
      {1, "..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(keyOf(CacheKey(c.number, rstring(c.text))), c.key);
  }

  // A QuentaPath keeps its two offsets in the key, and the same 0x80000000 limit and an empty path
  // give the empty key.
  EXPECT_EQ(keyOf(CacheKey(2, QuentaPath(RString("d/f"), 1, 2, true))),
            "h0x00000002 d/f:0x00000001 0x00000002");
  EXPECT_TRUE(CacheKey(2, QuentaPath(RString("d/f"), 0x80000000u, 2, true)).empty());
  EXPECT_TRUE(CacheKey(2, QuentaPath()).empty());
}

TEST(CacheKeyTest, KeyTextsAreCheckedByTheirFirstCharacter) {
  struct Case {
    std::string text;
    bool kept;
    int32_t kind;
  };
  // The kind comes from the first character alone: h, g, w, s or f, lower-case only, and the rest
  // of the text is kept as given. An empty text, a capital H, a leading blank or a leading NUL
  // byte give the empty key.
  const Case cases[] = {
      {"h0x00000001 DC0x0000002a", true, CacheKey::kLocal},
      {"gany", true, CacheKey::kGopher},
      {"w", true, CacheKey::kWww},
      {"s?", true, CacheKey::kSql},
      {"ff", true, CacheKey::kFtp},
      {"", false, 0},
      {"H0x1", false, 0},
      {"xyz", false, 0},
      {" h", false, 0},
      {std::string("\0h", 2), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CacheKey fromText(rstring(c.text));
    CacheKey assigned(1, LRN(5));
    // Assignment from text must act like construction, replacing the earlier local key even when
    // the new text is refused.
    assigned = rstring(c.text);
    const CacheKey* both[] = {&fromText, &assigned};
    for (const CacheKey* k : both) {
      EXPECT_EQ(keyOf(*k), c.kept ? c.text : "");
      if (c.kept) {
        EXPECT_EQ(k->get_type_(), c.kind);
      }
    }
    EXPECT_TRUE(fromText == assigned);
  }
  CacheKey fromC("gx");
  EXPECT_EQ(keyOf(fromC), "gx");
  // q is no kind letter, so assigning it empties a key that held gx.
  fromC = "q";
  EXPECT_TRUE(fromC.empty());
  EXPECT_TRUE(CacheKey("ga") != CacheKey("gb"));
}

TEST(CacheKeyTest, KindsCharactersAndRemoteCodes) {
  // The tables are indexed by kind from 0 to kInvalid, so their seven entries hold NUL at both
  // ends, where kind 0 and kInvalid have no character. The local kind h maps to remote code 0.
  const char chars[] = {'\0', 'h', 'g', 'w', 's', 'f', '\0'};
  const int32_t remoteCodes[] = {0, 0, Remote::kGopher, Remote::kHttp, Remote::kSql, Remote::kFtp,
                                 0};
  for (int32_t kind = 0; kind <= CacheKey::kInvalid; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(CacheKey::kindChar(kind), chars[kind]);
    EXPECT_EQ(CacheKey::type(kind), remoteCodes[kind]);
    if (chars[kind] != '\0') {
      EXPECT_EQ(CacheKey::kindOf(chars[kind]), kind);
    }
  }
  // kindChar returns NUL outside the range, whereas type() aborts for -1 and 7 in the death test
  // below.
  EXPECT_EQ(CacheKey::kindChar(-1), '\0');
  EXPECT_EQ(CacheKey::kindChar(7), '\0');
  for (char c : {'\0', 'x', 'H', ' '}) EXPECT_EQ(CacheKey::kindOf(c), CacheKey::kInvalid);
}

TEST(CacheKeyTest, KeysOfObjectRecords) {
  struct Case {
    std::string record;
    const char* key;
  };
  const std::string remote = "Type=Document\nDocumentType=Remote\n";
  // Remote records give kind, host, port and path separated by blanks. The protocol word ignores
  // case, and a missing Port becomes 80, 21 or 70; sql, news or no protocol give no key. For local
  // documents the GOid's first hex word becomes the server number and Path supplies the rest.
  // Field order and the whitespace between the GOid words do not matter, but both words must be 0x
  // numbers of at most eight digits. Type must be Document, and DocumentType must be present.
  const Case cases[] = {
      {remote + "Protocol=http\nHost=www.example.org\nPath=/index.html\n",
       "wwww.example.org 80 /index.html"},
      {remote + "Protocol=HTTP\nHost=w\nPort=8080\nPath=/\n", "ww 8080 /"},
      {remote + "Protocol=ftp\nHost=ftp.example.org\nPath=/pub/f\n", "fftp.example.org 21 /pub/f"},
      {remote + "Protocol=gopher\nHost=g.example.org\nGopherType=1\nPath=/sel\n",
       "gg.example.org 70 /sel"},
      // The split's error is not looked at: the fields as it left them.
      {remote + "Protocol=http\nPath=/x\n", "w -1 "},
      {remote + "Protocol=http\nHost=w\n", "ww 80 "},
      {remote + "Protocol=gopher\nHost=g\n", "gg 70 "},
      // Remote kinds without a key.
      {remote + "Protocol=sql\nHost=db\n", ""},
      {remote + "Protocol=news\nHost=n\n", ""},
      {remote, ""},
      // Documents of this system: the server word of the GOid and the path.
      {"Type=Document\nDocumentType=text\nPath=DC0x0000002a 0xffffffff\nGOid=0x00000007 "
       "0x00000010\n",
       "h0x00000007 DC0x0000002a"},
      {"GOid=0x0000000A 0x10\nPath=store/f\nDocumentType=image\nType=Document",
       "h0x0000000a store/f:0x00000000 0x00000000"},
      {"Type=Document\nDocumentType=text\nPath=f:0x1 0x2\nGOid=0x1\t 0x2\n",
       "h0x00000001 f:0x00000001 0x00000002"},
      {"Type=Document\nDocumentType=text\nGOid=0x7 0x10\n", ""},
      {"Type=Document\nDocumentType=text\nPath=DC0x0000002a\n", ""},
      {"Type=Document\nDocumentType=text\nPath=DC0x0000002a\nGOid=7 16\n", ""},
      {"Type=Document\nDocumentType=text\nPath=DC0x0000002a\nGOid=0x7\n", ""},
      {"Type=Document\nDocumentType=text\nPath=DC0x0000002a\nGOid=0x7 16\n", ""},
      {"Type=Document\nDocumentType=text\nPath=DC0x0000002a\nGOid=0x7-0x10\n", ""},
      {"Type=Document\nDocumentType=text\nPath=DC0x0000002a\nGOid=0x123456789 0x1\n", ""},
      {"Type=Document\nDocumentType=text\nPath=../../etc/passwd\nGOid=0x7 0x10\n", ""},
      {"Type=Document\nDocumentType=text\nPath=\nGOid=0x7 0x10\n", ""},
      // Not a document, or no document type.
      {"Type=Collection\nDocumentType=text\nPath=DC0x0000002a\nGOid=0x7 0x10\n", ""},
      {"Type=Document\nPath=DC0x0000002a\nGOid=0x7 0x10\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(keyOf(CacheKey::fromRecord(rstring(c.record))), c.key);
  }
}

TEST(CacheKeyTest, RemoteKeysAreNeverCut) {
  // A 5000-character host and a 70001-character path must come back whole in the key.
  const std::string host(5000, 'h');
  const std::string path = "/" + std::string(70000, 'p');
  GopherArgs g;
  g.host = rstring(host);
  g.port = 70;
  g.selector = rstring(path);
  EXPECT_EQ(keyOf(CacheKey(g)), "g" + host + " 70 " + path);
  // Any gopher extra text makes the arguments unkeyable.
  g.extra = "+";
  EXPECT_TRUE(CacheKey(g).empty());

  WWWArgs w;
  w.host = rstring(host);
  // Ports print as signed decimals, at both ends of the int32 range.
  w.port = INT32_MIN;
  w.path = rstring(path);
  EXPECT_EQ(keyOf(CacheKey(w)), "w" + host + " -2147483648 " + path);
  FTPArgs f;
  f.host = rstring(host);
  f.port = INT32_MAX;
  f.path = rstring(path);
  EXPECT_EQ(keyOf(CacheKey(f)), "f" + host + " 2147483647 " + path);

  const std::string file = std::string(9000, 'd') + "/f";
  EXPECT_EQ(keyOf(CacheKey(3, rstring(file))), "h0x00000003 " + file + ":0x00000000 0x00000000");
}

TEST(CacheKeyTest, TracesOnlyWhileVerbose) {
  {
    // Without verbosity, a record with no path and no GOid prints nothing.
    zrtest::StderrCapture quiet;
    CacheKey::fromRecord(RString("Type=Document\nDocumentType=text\n"));
    EXPECT_EQ(quiet.text(), "");
  }
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture cap;
  CacheKey k(1, RString(".."));
  k = "gkey";
  CacheKey::fromRecord(RString("Type=Document\nDocumentType=text\nGOid=0x1 0x2\n"));
  CacheKey::fromRecord(RString("Type=Document\nDocumentType=text\nPath=f\n"));
  const std::string log = cap.text();
  // Lines are looked up with find, so their order and any other lines do not matter. The .. path
  // gives the none-of-them trace, and each partial record names the field it lacks.
  for (const char* line :
       {"CacheKey::init_(ObjectID,RString)\n", "CacheKey::init_(ObjectID,RString): non of them\n",
        "CacheKey::operator=(const RString&): string: gkey\n",
        "CacheKey::init_(Object): Kestova object\n", "CacheKey::init_(Object): (KV) no path\n",
        "CacheKey::init_(Object): (KV) no GOid\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(CacheKeyDeathTest, MisuseIsFatal) {
  // get_type_ on a default-built, empty key aborts with a message naming the function, its source
  // file and a line number. type() aborts for -1 and 7, just outside the kinds the loop above
  // covers.
  EXPECT_EXIT(CacheKey().get_type_(), testing::KilledBySignal(SIGABRT),
              "^Orbelline assertion failed: CacheKey::get_type_\\(\\): zero length; "
              "file: src/common/doccache/common/cachekey; line: [0-9]+\n$");
  EXPECT_EXIT(CacheKey::type(7), testing::KilledBySignal(SIGABRT),
              "CacheKey::type\\(\\): invalid value");
  EXPECT_EXIT(CacheKey::type(-1), testing::KilledBySignal(SIGABRT),
              "CacheKey::type\\(\\): invalid value");
}

}  // namespace cachekey_test
