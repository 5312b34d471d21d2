// Section tests, boolean words and the connection-rule parsers of MAIN::TCP.
#include "common/db.contr.rc/dbcontrutils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kit/capture.h"
#include "kit/inet.h"

namespace {

using zrtest::dotted;

// Section names are compared without regard to letter case but as whole words, so a leading blank
// or a trailing letter makes a name fail; isMain also takes the empty section as MAIN.
TEST(DbContrUtilsTest, SectionsAndWords) {
  EXPECT_TRUE(DbContrUtils::isMain(""));
  EXPECT_TRUE(DbContrUtils::isMain("main"));
  EXPECT_FALSE(DbContrUtils::isMain(" MAIN"));
  EXPECT_FALSE(DbContrUtils::isMain("MAINX"));
  // Three different spellings all count as the VAULTKEEP section, while the empty name, ORACLE and
  // a name with a trailing blank do not.
  for (const char* s : {"VAULTKEEP", "lumastore", "LumaOracle"})
    EXPECT_TRUE(DbContrUtils::isVaultkeep(s)) << s;
  for (const char* s : {"", "ORACLE", "LUMASTORE "})
    EXPECT_FALSE(DbContrUtils::isVaultkeep(s)) << s;
  EXPECT_TRUE(DbContrUtils::isKvserver("kvserver"));
  EXPECT_TRUE(DbContrUtils::isSeekwell("SeekWell"));
  EXPECT_TRUE(DbContrUtils::isStashkeep("STASHKEEP"));
  EXPECT_FALSE(DbContrUtils::isStashkeep("MAIN"));

  struct BoolCase {
    const char* word;
    bool known;
    bool value;
  };
  // Each word is either known, and then sets the result to its truth value, or unknown; the
  // blank-padded forms show that the lookup trims nothing.
  const BoolCase cases[] = {
      {"on", true, true},     {"TRUE", true, true},   {"t", true, true},
      {"1", true, true},      {"Yes", true, true},    {"off", true, false},
      {"False", true, false}, {"F", true, false},     {"0", true, false},
      {"NO", true, false},    {"", false, false},     {"maybe", false, false},
      {" on", false, false},  {"yes ", false, false},
  };
  for (const BoolCase& c : cases) {
    // Seeding b with the opposite of the expected value makes a missing write visible: for a known
    // word b must flip to c.value, and for an unknown word it must keep !c.value, so toBool leaves
    // its output alone when it returns false.
    bool b = !c.value;
    EXPECT_EQ(DbContrUtils::toBool(c.word, b), c.known) << c.word;
    EXPECT_EQ(b, c.known ? c.value : !c.value) << c.word;
  }

  // Each accepted name holds PASSWD or PASSWORD in some letter case, even behind a section prefix
  // or an underscore; shorter or misspelt stems such as PASS and PASWD are not secret keys.
  for (const char* s : {"PASSWD", "passwd", "Password", "ORACLE::PASSWD", "DB_PASSWORD"})
    EXPECT_TRUE(DbContrUtils::isSecretKey(s)) << s;
  for (const char* s : {"", "PASS", "USER", "PASWD"})
    EXPECT_FALSE(DbContrUtils::isSecretKey(s)) << s;
}

// One row of the rule table holds either the expected fields after a successful parse or the exact
// stderr line of a failing one; the defaults let failing rows give only the value and the
// diagnostic.
struct MatchCase {
  const char* value;
  const char* diagnostic;  // null: parses
  const char* base = nullptr;
  const char* mask = nullptr;
  int port = 0;
  TCPMatch::AddrOp addrOp = TCPMatch::TA_NEG;
  TCPMatch::PortOp portOp = TCPMatch::TP_EQ;
};

const TCPMatch::AddrOp POS = TCPMatch::TA_POS;
const TCPMatch::AddrOp NEG = TCPMatch::TA_NEG;

TEST(DbContrUtilsTest, MatchRules) {
  const MatchCase cases[] = {
      {"pos 10.0.0.0 255.0.0.0 EQ 80", nullptr, "10.0.0.0", "255.0.0.0", 80, POS, TCPMatch::TP_EQ},
      {"pos 10.1.2.3 255.255.0.0 gt 1", nullptr, "10.1.0.0", "255.255.0.0", 1, POS, TCPMatch::TP_G},
      {"NEG 0.0.0.0 0.0.0.0 neq 0", nullptr, "0.0.0.0", "0.0.0.0", 0, NEG, TCPMatch::TP_NE},
      {"POS 10.0.0.1 255.255.255.255 ge 1024", nullptr, "10.0.0.1", "255.255.255.255", 1024, POS,
       TCPMatch::TP_GE},
      {"POS10.0.0.1 255.255.255.255 ge 1024", nullptr, "10.0.0.1", "255.255.255.255", 1024, POS,
       TCPMatch::TP_GE},
      {"\t Pos\t1.2.3.4\t255.255.255.0 lt 5 \t", nullptr, "1.2.3.0", "255.255.255.0", 5, POS,
       TCPMatch::TP_L},
      {"POS 1.2.3.4 0.0.0.0 le +9", nullptr, "0.0.0.0", "0.0.0.0", 9, POS, TCPMatch::TP_LE},
      {"POS 10.0.0.1 255.255.255.0 eq 80x", nullptr, "10.0.0.0", "255.255.255.0", 80, POS,
       TCPMatch::TP_EQ},
      {"POS 10.0.0.1 255.255.255.0 eq -1", nullptr, "10.0.0.0", "255.255.255.0", 65535, POS,
       TCPMatch::TP_EQ},
      {"POS 10.0.0.1 255.255.255.0 eq 70000", nullptr, "10.0.0.0", "255.255.255.0", 4464, POS,
       TCPMatch::TP_EQ},
      {"", "DbContrUtils::TCP::isTCPMatch(): null length string"},
      {"POS 10.0.0.1 255.255.255.0 ne 80",
       "DbContrUtils::TCP::isTCPMatch(): invalid port operator (was: \"ne\")"},
      {"POS 10.0.0.1 255.255.255.0 eq port",
       "DbContrUtils::TCP::isTCPMatch(): bad integer (was: \"port\")"},
      {"POS 10.0.0.1 255.255.255.0 eq -",
       "DbContrUtils::TCP::isTCPMatch(): bad integer (was: \"-\")"},
      {"POS 10.0.0.300 255.255.255.0 eq x",
       "DbContrUtils::TCP::isTCPMatch(): bad integer (was: \"x\")"},
      {"POS 10.0.0.300 255.255.255.0 eq 1",
       "DbContrUtils::TCP::isTCPMatch(): bad IP address (was: \"10.0.0.300\")"},
      {"POS host 255.255.255.0 eq 1",
       "DbContrUtils::TCP::isTCPMatch(): bad IP address (was: \"host\")"},
      {"POS 10.0.0.1 mask eq 1",
       "DbContrUtils::TCP::isTCPMatch(): bad IP address mask (was: \"mask\")"},
      {"POS 10.0.0.1 255.0.0.0 eq 1 2",
       "DbContrUtils::TCP::isTCPMatch(): no match (string was: \"POS 10.0.0.1 255.0.0.0 eq 1 2\")"},
      {"10.0.0.1 255.0.0.0 eq 1",
       "DbContrUtils::TCP::isTCPMatch(): no match (string was: \"10.0.0.1 255.0.0.0 eq 1\")"},
      {"   ", "DbContrUtils::TCP::isTCPMatch(): no match (string was: \"   \")"},
  };
  zrtest::VerboseScope verbose(1);
  for (const MatchCase& c : cases) {
    // This rule has values that no case produces. After a failed parse its base and mask must
    // still be these, so a failing isTCPMatch leaves at least those two fields of its output
    // unchanged.
    const TCPMatch untouched(inet_addr("9.9.9.9"), 0xffffffffu, 9, NEG, TCPMatch::TP_LE);
    TCPMatch m = untouched;
    std::string err;
    bool ok;
    {
      // The capture is scoped so that err holds exactly what this one call printed; each
      // diagnostic is a single line ending in a newline.
      zrtest::StderrCapture cap;
      ok = DbContrUtils::TCP::isTCPMatch(c.value, m);
      err = cap.text();
    }
    if (c.diagnostic) {
      EXPECT_FALSE(ok) << c.value;
      EXPECT_EQ(err, std::string(c.diagnostic) + "\n") << c.value;
      EXPECT_EQ(m.base(), untouched.base()) << c.value;
      EXPECT_EQ(m.mask(), untouched.mask()) << c.value;
      continue;
    }
    ASSERT_TRUE(ok) << c.value << ": " << err;
    EXPECT_EQ(err, "") << c.value;
    // base() carries both the masked address, read from its raw sockaddr for dotted(), and the
    // port checked two lines below.
    EXPECT_EQ(dotted(m.base().raw().sin_addr.s_addr), c.base) << c.value;
    EXPECT_EQ(dotted(m.mask()), c.mask) << c.value;
    EXPECT_EQ(m.base().port(), c.port) << c.value;
    EXPECT_EQ(m.addrOp(), c.addrOp) << c.value;
    EXPECT_EQ(m.portOp(), c.portOp) << c.value;
  }
}

TEST(DbContrUtilsTest, ParsedRulesSelectDestinations) {
  TCPMatch net;
  ASSERT_TRUE(DbContrUtils::TCP::isTCPMatch("pos 10.0.0.0 255.0.0.0 EQ 80", net));
  EXPECT_TRUE(net.match(INETAddress("10.2.3.4", 80)));
  EXPECT_FALSE(net.match(INETAddress("11.0.0.1", 80)));
  EXPECT_FALSE(net.match(INETAddress("10.0.0.1", 81)));
  TCPMatch none;
  // NEG reverses the outcome: its mask takes every address and 80 passes neq 0, yet the rule does
  // not match.
  ASSERT_TRUE(DbContrUtils::TCP::isTCPMatch("NEG 0.0.0.0 0.0.0.0 neq 0", none));
  EXPECT_FALSE(none.match(INETAddress("10.2.3.4", 80)));
  TCPMatch all;
  // gt is strict, so port 1 passes and port 0 does not, even though the mask takes every address.
  ASSERT_TRUE(DbContrUtils::TCP::isTCPMatch("POS 0.0.0.0 0.0.0.0 gt 0", all));
  EXPECT_TRUE(all.match(INETAddress("192.0.2.1", 1)));
  EXPECT_FALSE(all.match(INETAddress("192.0.2.1", 0)));
}

TEST(DbContrUtilsTest, Endpoints) {
  struct EndpointCase {
    const char* value;
    bool ok;
    const char* host = nullptr;
    int port = 0;
  };
  const EndpointCase cases[] = {
      {"10.1.1.1 1080", true, "10.1.1.1", 1080},
      {" \t10.1.1.1\t 1080 \t", true, "10.1.1.1", 1080},
      {"10.1.1.1080", true, "10.1.1.108", 0},
      {"proxyhost 1080", true, "proxyhost", 1080},
      {"h 99999999999999999999", true, "h", 2147483647},
      {"10.1.1.1", true, "10.1.1.", 1},
      {"10.1.1.1 1080x", false},
      {"10.1.1.1 10 80", false},
      {"1", false},
      {"", false},
      {"   ", false},
  };
  for (const EndpointCase& c : cases) {
    // On failure isTCP must leave both outputs as they were, which the values unchanged and -5
    // make visible.
    RString host("unchanged");
    int port = -5;
    EXPECT_EQ(DbContrUtils::TCP::isTCP(c.value, host, port), c.ok) << c.value;
    EXPECT_EQ(std::string(host.chars()), c.ok ? c.host : "unchanged") << c.value;
    EXPECT_EQ(port, c.ok ? c.port : -5) << c.value;
  }

  zrtest::VerboseScope verbose(1);
  // Unlike the host-and-port overload, this overload accepts only a numeric IP address for the
  // host.
  INETAddress a;
  ASSERT_TRUE(DbContrUtils::TCP::isTCP("10.1.1.1 1080", a));
  EXPECT_EQ(std::string(a.ipString()), "10.1.1.1");
  EXPECT_EQ(a.port(), 1080);
  ASSERT_TRUE(DbContrUtils::TCP::isTCP("0.0.0.0 1", a));
  {
    zrtest::StderrCapture cap;
    EXPECT_FALSE(DbContrUtils::TCP::isTCP("proxyhost 1080", a));
    EXPECT_NE(cap.text().find("DbContrUtils::TCP::isTCP(const RString&,INETAddress&): not an IP "
                              "address (was: \"proxyhost\")\n"),
              std::string::npos);
  }
  {
    zrtest::StderrCapture cap;
    EXPECT_FALSE(DbContrUtils::TCP::isTCP("0.0.0.0 0", a));
    EXPECT_FALSE(DbContrUtils::TCP::isTCP("x", a));
    EXPECT_EQ(cap.text(),
              "DbContrUtils::TCP::isTCP(const RString&,INETAddress&): not an IP address (was: "
              "\"0.0.0.0\")\n"
              "DbContrUtils::TCP::isTCP(const RString&,RString&,int&): not a TCP endpoint (was: "
              "\"x\")\n"
              "DbContrUtils::TCP::isTCP(const RString&,INETAddress&): cannot be a TCP endpoint "
              "(was: \"x\")\n");
  }
  // Neither failed call touched a, so it still holds the last success.
  EXPECT_EQ(std::string(a.ipString()), "0.0.0.0");
  EXPECT_EQ(a.port(), 1);
}

// The forms of MAIN::TCP, tried in the servers' order.
TEST(DbContrUtilsTest, RuleForms) {
  // Each case names the first of the four parsers, tried in the loop's order, that accepted it;
  // none means all four refused.
  struct FormCase {
    const char* value;
    const char* form;  // "socks", "direct", "direct-match", "deny" or "none"
  };
  // Keywords ignore letter case and surrounding blanks, and socks counts as SOCKS4. An empty
  // DENY(), text after the closing parenthesis, an escaped parenthesis, a wrong keyword or a
  // missing comma between proxy and rule are refused by every parser.
  const FormCase cases[] = {
      {"SOCKS4(10.1.1.1 1080, POS 0.0.0.0 0.0.0.0 gt 0)", "socks"},
      {"socks(10.1.1.1 1080, POS 0.0.0.0 0.0.0.0 gt 0)", "socks"},
      {" Socks4 ( 10.1.1.1 1080 ,POS 0.0.0.0 0.0.0.0 gt 0) \t", "socks"},
      {" Direct ", "direct"},
      {"DIRECT", "direct"},
      {"DIRECT(POS 10.0.0.0 255.0.0.0 eq 80)", "direct-match"},
      {"direct ( POS 10.0.0.0 255.0.0.0 eq 80 )", "direct-match"},
      {"DENY(NEG 10.0.0.0 255.0.0.0 ge 0)", "deny"},
      {"DENY()", "none"},
      {"DENY(POS 10.0.0.0 255.0.0.0 eq 80) x", "none"},
      {"DENY(POS 10.0.0.0 255.0.0.0 eq 80\\)", "none"},
      {"SOCKS44(10.1.1.1 1080, POS 0.0.0.0 0.0.0.0 gt 0)", "none"},
      {"SOCKS4(10.1.1.1 1080 POS 0.0.0.0 0.0.0.0 gt 0)", "none"},
      {"DIRECTLY", "none"},
      {"", "none"},
  };
  for (const FormCase& c : cases) {
    INETAddress proxy;
    TCPMatch m;
    std::string form = "none";
    // Because of the else chain, a value that isDIRECT accepts never reaches isDIRECT_match.
    if (DbContrUtils::TCP::isSOCKS4(c.value, proxy, m))
      form = "socks";
    else if (DbContrUtils::TCP::isDIRECT(c.value))
      form = "direct";
    else if (DbContrUtils::TCP::isDIRECT_match(c.value, m))
      form = "direct-match";
    else if (DbContrUtils::TCP::isDENY(c.value, m))
      form = "deny";
    EXPECT_EQ(form, c.form) << c.value;
    if (form == "socks") {
      EXPECT_EQ(std::string(proxy.ipString()), "10.1.1.1");
      EXPECT_EQ(proxy.port(), 1080);
      EXPECT_TRUE(m.match(INETAddress("192.0.2.7", 25)));
    }
    if (form == "deny") {
      EXPECT_FALSE(m.match(INETAddress("10.9.9.9", 1)));
    }
  }
}

TEST(DbContrUtilsTest, RuleDiagnostics) {
  zrtest::VerboseScope verbose(1);
  INETAddress proxy("1.1.1.1", 1);
  TCPMatch m;
  {
    zrtest::StderrCapture cap;
    // A failing SOCKS4 line logs each layer from the innermost out: the address constructor, then
    // the endpoint parser, then the SOCKS4 parser quoting the whole line.
    EXPECT_FALSE(
        DbContrUtils::TCP::isSOCKS4("SOCKS4(proxyhost 1080, POS 0.0.0.0 0.0.0.0 gt 0)", proxy, m));
    EXPECT_EQ(cap.text(),
              "INETAddress::INETAddress(const char*,int): ::inet_addr() failed\n"
              "DbContrUtils::TCP::isTCP(const RString&,INETAddress&): not an IP address (was: "
              "\"proxyhost\")\n"
              "DbContrUtils::TCP::isSOCKS4(): not a valid SOCKS4 line (was: \"SOCKS4(proxyhost "
              "1080, POS 0.0.0.0 0.0.0.0 gt 0)\")\n");
  }
  {
    zrtest::StderrCapture cap;
    // The rule part is handed on with the blank after the comma still in it, as the quoted text
    // shows. The port operator is refused before the unreadable address 1 and mask 2 are looked
    // at.
    EXPECT_FALSE(DbContrUtils::TCP::isSOCKS4("SOCKS4(10.1.1.1 1080, POS 1 2 ne 3)", proxy, m));
    EXPECT_EQ(cap.text(),
              "DbContrUtils::TCP::isTCPMatch(): invalid port operator (was: \"ne\")\n"
              "DbContrUtils::TCP::isSOCKS4(): not TCP match (was: \" POS 1 2 ne 3\")\n");
  }
  // Neither failed SOCKS4 call changed the proxy argument.
  EXPECT_EQ(std::string(proxy.ipString()), "1.1.1.1");
  {
    zrtest::StderrCapture cap;
    // Only the two calls with rule x print anything; DENY() and a DIRECT line given to isSOCKS4
    // fail silently, so the four expected lines come as two pairs.
    EXPECT_FALSE(DbContrUtils::TCP::isDIRECT_match("DIRECT(x)", m));
    EXPECT_FALSE(DbContrUtils::TCP::isDENY("DENY(x)", m));
    EXPECT_FALSE(DbContrUtils::TCP::isDENY("DENY()", m));
    EXPECT_FALSE(DbContrUtils::TCP::isSOCKS4("DIRECT", proxy, m));
    EXPECT_EQ(cap.text(),
              "DbContrUtils::TCP::isTCPMatch(): no match (string was: \"x\")\n"
              "DbContrUtils::TCP::isDIRECT(const RString&,TCPMatch&): not a valid TCP match (was: "
              "\"x\")\n"
              "DbContrUtils::TCP::isTCPMatch(): no match (string was: \"x\")\n"
              "DbContrUtils::TCP::isDENY(const RString&,TCPMatch&): not a valid TCP match (was: "
              "\"x\")\n");
  }
  // At verbosity 0, the line that printed three diagnostics above prints nothing.
  zrtest::VerboseScope quiet(0);
  zrtest::StderrCapture cap;
  EXPECT_FALSE(
      DbContrUtils::TCP::isSOCKS4("SOCKS4(proxyhost 1080, POS 0.0.0.0 0.0.0.0 gt 0)", proxy, m));
  EXPECT_EQ(cap.text(), "");
}

// Random values over the characters the parsers care about never crash.
TEST(DbContrUtilsTest, NastyValues) {
  // The alphabet holds the parsers' keywords, digits, separators, a backslash, an embedded NUL and
  // byte 0xff. Subtracting one from sizeof drops only the terminating NUL, so the embedded one can
  // still be drawn.
  const char alphabet[] = "SOCKS4DIRECTDENYposneg()., \t\\0123456789\0\xff:";
  uint32_t seed = 777;
  // The fixed seed makes the 3000 rounds repeat exactly. Odd rounds start with SOCKS4( so that the
  // bracket parser gets past its keyword.
  for (int round = 0; round < 3000; ++round) {
    std::string text = round % 2 ? "SOCKS4(" : "";
    // The length is taken from the seed before this round's draws, giving 0 to 47 characters.
    const int n = static_cast<int>(seed % 48);
    for (int i = 0; i < n; ++i) {
      // This is a linear congruential step. Only bits 16 and up are used, since the low bits of
      // such a generator repeat with short periods.
      seed = seed * 1103515245u + 12345u;
      text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    // One extra step keeps the next round's length from being the value that picked this round's
    // last character.
    seed = seed * 1103515245u + 12345u;
    // The explicit length keeps embedded NUL bytes inside the RString instead of ending the text
    // there.
    const RString value(text.data(), static_cast<int>(text.size()));
    INETAddress a;
    TCPMatch m;
    RString host;
    int port = 0;
    // The results are ignored; the calls only have to return for any input.
    DbContrUtils::TCP::isTCP(value, host, port);
    DbContrUtils::TCP::isTCP(value, a);
    DbContrUtils::TCP::isTCPMatch(value, m);
    DbContrUtils::TCP::isSOCKS4(value, a, m);
    DbContrUtils::TCP::isDIRECT(value);
    DbContrUtils::TCP::isDIRECT_match(value, m);
    DbContrUtils::TCP::isDENY(value, m);
  }
  // A NUL inside an address is no address.
  TCPMatch m;
  // 26 and 12 are the full lengths including the NUL, so the parsers get the bytes after it and
  // must still refuse the address.
  EXPECT_FALSE(DbContrUtils::TCP::isTCPMatch(RString("POS 1.2.3.4\0x 0.0.0.0 eq 1", 26), m));
  INETAddress a;
  EXPECT_FALSE(DbContrUtils::TCP::isTCP(RString("1.2.3.4\0x 80", 12), a));
}

}  // namespace
