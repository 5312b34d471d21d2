/*
 * Exercises a TCP address-and-port matching rule that holds a base address, a mask and one
 * operator each for the address and the port. A table of cases calls match() on probe addresses
 * and checks each result. Further tests check that both constructors store the base already ANDed
 * with the mask, that the operator names come back right, and that operators outside their
 * enumerations abort or fail the match. The death and bad-operator cases show that the address is
 * tested first and the port only after it passes.
 */
#include "common/utils/tcpmatch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "kit/inet.h"

namespace {

using zrtest::dotted;

// inet_addr yields network byte order, the same order as sin_addr, so rules built from it compare
// directly with INETAddress values.
uint32_t ip(const char* dotted) { return inet_addr(dotted); }

INETAddress at(const char* dotted, int port) { return INETAddress(dotted, port); }

// One row of the table: a label shown by SCOPED_TRACE when the row fails, the rule under test, the
// probe address and port, and the expected match() result.
struct MatchCase {
  const char* what;
  TCPMatch rule;
  const char* addr;
  int port;
  bool expected;
};

TEST(TCPMatchTest, MatchTable) {
  const uint32_t all = 0xffffffffu;
  const TCPMatch net10neg(ip("10.1.0.0"), ip("255.255.0.0"), 80, TCPMatch::TA_NEG, TCPMatch::TP_NE);
  // A full mask limits the rule to exactly one host; port 0 with TP_GE lets every port pass, from
  // 1 to 65535.
  const TCPMatch host(ip("192.168.7.9"), all, 0, TCPMatch::TA_POS, TCPMatch::TP_GE);
  // With mask 0 the base reduces to 0 and every address ANDs to 0, so TA_POS matches any address
  // and TA_NEG matches none.
  const MatchCase cases[] = {
      {"mask 0 positive matches any address",
       TCPMatch(ip("1.2.3.4"), 0, 0, TCPMatch::TA_POS, TCPMatch::TP_GE), "200.100.50.25", 9, true},
      {"mask 0 negative matches no address",
       TCPMatch(ip("1.2.3.4"), 0, 0, TCPMatch::TA_NEG, TCPMatch::TP_GE), "200.100.50.25", 9, false},
      {"host rule, same host, any port", host, "192.168.7.9", 1, true},
      {"host rule, same host, high port", host, "192.168.7.9", 65535, true},
      {"host rule, neighbour host", host, "192.168.7.8", 1, false},
      {"negative net rule, inside the net", net10neg, "10.1.2.3", 8080, false},
      {"negative net rule, outside, port differs", net10neg, "192.168.1.1", 8080, true},
      {"negative net rule, outside, port equal", net10neg, "192.168.1.1", 80, false},
      // Ports compare in host order: 256 is 0x0100, whose network form
      // would compare as 1.
      {"TP_G above", TCPMatch(ip("127.0.0.1"), all, 1023, TCPMatch::TA_POS, TCPMatch::TP_G),
       "127.0.0.1", 1024, true},
      {"TP_G equal", TCPMatch(ip("127.0.0.1"), all, 1023, TCPMatch::TA_POS, TCPMatch::TP_G),
       "127.0.0.1", 1023, false},
      {"TP_G host order", TCPMatch(ip("127.0.0.1"), all, 2, TCPMatch::TA_POS, TCPMatch::TP_G),
       "127.0.0.1", 256, true},
      {"TP_L below", TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_L),
       "127.0.0.1", 99, true},
      {"TP_L equal", TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_L),
       "127.0.0.1", 100, false},
      {"TP_GE equal", TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_GE),
       "127.0.0.1", 100, true},
      {"TP_GE below", TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_GE),
       "127.0.0.1", 99, false},
      {"TP_EQ equal", TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_EQ),
       "127.0.0.1", 100, true},
      {"TP_EQ above", TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_EQ),
       "127.0.0.1", 101, false},
      {"TP_LE equal", TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_LE),
       "127.0.0.1", 100, true},
      {"TP_LE above", TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_LE),
       "127.0.0.1", 101, false},
      {"TP_NE equal", TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_NE),
       "127.0.0.1", 100, false},
      {"TP_NE below", TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_NE),
       "127.0.0.1", 1, true},
      {"port passes but address fails",
       TCPMatch(ip("127.0.0.1"), all, 100, TCPMatch::TA_POS, TCPMatch::TP_NE), "127.0.0.2", 1,
       false},
      {"address rule built from an INETAddress keeps its port",
       TCPMatch(at("10.9.8.7", 443), ip("255.0.0.0"), TCPMatch::TA_POS, TCPMatch::TP_EQ),
       "10.200.1.1", 443, true},
      {"address rule from an INETAddress, other port",
       TCPMatch(at("10.9.8.7", 443), ip("255.0.0.0"), TCPMatch::TA_POS, TCPMatch::TP_EQ),
       "10.200.1.1", 444, false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each probe is built as an INETAddress from the row's dotted text and port.
    EXPECT_EQ(c.rule.match(at(c.addr, c.port)), c.expected);
  }
}

TEST(TCPMatchTest, ConstructorsReduceTheBaseByTheMask) {
  const TCPMatch byWord(ip("10.1.2.3"), ip("255.255.0.0"), 8080, TCPMatch::TA_POS, TCPMatch::TP_EQ);
  const TCPMatch byAddr(at("10.1.2.3", 8080), ip("255.255.0.0"), TCPMatch::TA_POS, TCPMatch::TP_EQ);
  for (const TCPMatch* m : {&byWord, &byAddr}) {
    EXPECT_EQ(dotted(m->base().raw().sin_addr.s_addr), "10.1.0.0");
    EXPECT_EQ(m->base().port(), 8080);
    EXPECT_EQ(m->base().raw().sin_family, AF_INET);
    EXPECT_EQ(m->mask(), ip("255.255.0.0"));
    // Any member of the net compares equal with the reduced base.
    EXPECT_TRUE(m->match(at("10.1.250.1", 8080)));
    EXPECT_FALSE(m->match(at("10.2.2.3", 8080)));
  }
  // The reduced value is what a copy carries.
  TCPMatch copy = byWord;
  EXPECT_EQ(copy.base(), byWord.base());
  EXPECT_EQ(copy.addrOp(), TCPMatch::TA_POS);
  EXPECT_EQ(copy.portOp(), TCPMatch::TP_EQ);
}

TEST(TCPMatchTest, Acronyms) {
  // An operator's name is exactly its enumerator's spelling.
  EXPECT_STREQ(TCPMatch::addrOpAcronym(TCPMatch::TA_NEG), "TA_NEG");
  EXPECT_STREQ(TCPMatch::addrOpAcronym(TCPMatch::TA_POS), "TA_POS");
  // The loop casts 0..5, so it relies on the port operators being numbered in this order, starting
  // at 0.
  const char* const ports[] = {"TP_G", "TP_L", "TP_GE", "TP_EQ", "TP_LE", "TP_NE"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(TCPMatch::portOpAcronym(static_cast<TCPMatch::PortOp>(i)), ports[i]);
  }
}

// The death message is a regular expression, so the parentheses are escaped; values just past
// either end of an enumeration, and -1, must abort.
TEST(TCPMatchDeathTest, OperatorsOutsideTheEnumerationsAreFatal) {
  EXPECT_DEATH(TCPMatch::addrOpAcronym(static_cast<TCPMatch::AddrOp>(2)),
               "TCPMatch::addrOpAcronym\\(\\): sucks");
  EXPECT_DEATH(TCPMatch::portOpAcronym(static_cast<TCPMatch::PortOp>(6)),
               "TCPMatch::portOpAcronym\\(\\): sucks");
  EXPECT_DEATH(TCPMatch::portOpAcronym(static_cast<TCPMatch::PortOp>(-1)),
               "TCPMatch::portOpAcronym\\(\\): sucks");
  // Constructing a rule with an unknown port operator does not abort; only match() does, once it
  // reaches the port test.
  const TCPMatch badPort(inet_addr("127.0.0.1"), 0xffffffffu, 1, TCPMatch::TA_POS,
                         static_cast<TCPMatch::PortOp>(9));
  EXPECT_DEATH(badPort.match(INETAddress("127.0.0.1", 1)), "TCPMatch::match\\(\\): sucks");
  // Reached only after the address part has passed.
  EXPECT_FALSE(badPort.match(INETAddress("127.0.0.2", 1)));
  // An address operator outside the table passes nothing.
  const TCPMatch badAddr(inet_addr("127.0.0.1"), 0xffffffffu, 1, static_cast<TCPMatch::AddrOp>(7),
                         TCPMatch::TP_EQ);
  // With an unknown address operator, match() returns false for both the base host and another
  // host, and it does not abort.
  EXPECT_FALSE(badAddr.match(INETAddress("127.0.0.1", 1)));
  EXPECT_FALSE(badAddr.match(INETAddress("127.0.0.2", 1)));
}

}  // namespace
