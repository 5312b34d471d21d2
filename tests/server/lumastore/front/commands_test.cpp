// The database server's commands over the wire: pushed messages, "stat",
// "who l", the surface commands and the server-pool to-do entry, with the
// rights of ordinary and "system" sessions; and replies held until the
// change they acknowledge has its end record on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "lumastorekit.h"

namespace {

using lumatest::commandAnswer;
using lumatest::DbPeer;
using lumatest::identifyTrusted;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;

// The next pushed message (code 23 with a text); "" when none came.
std::string pushedMessage(DbPeer& peer) {
  RpcHdr h;
  DbReply r;
  if (!peer.receive(h, r, 20) || h.request != DbCode::MESSAGE || h.reference != 740 || !r.hasText)
    return "";
  return r.text.chars();
}

// The own reader id, from the "*" line of "who l".
uint32_t ownReaderId(DbPeer& peer) {
  std::istringstream lines(commandAnswer(peer, "who l"));
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] == '*') return static_cast<uint32_t>(std::stoul(line.substr(1)));
  return 0;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// "message ALL" reaches every other reader in the "TO ALL" form, for
// "system" only; "message <id>" reaches that reader alone; a pushed message
// never takes the place of the receiver's next reply.
TEST(LumastoreCommandsTest, PushedMessages) {
  LumastoreHome home;
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer boss, anne, guest;
  ASSERT_TRUE(boss.connect(server.port(), true));
  ASSERT_TRUE(anne.connect(server.port(), false));
  ASSERT_TRUE(guest.connect(server.port(), true));
  ASSERT_EQ(identifyTrusted(boss, home, "boss", "system"), "0x00000000 boss(system)");
  ASSERT_EQ(identifyTrusted(anne, home, "anne", ""), "0x00000000 anne");
  const uint32_t bossId = ownReaderId(boss), anneId = ownReaderId(anne);
  ASSERT_NE(bossId, 0u);
  ASSERT_NE(anneId, 0u);

  EXPECT_EQ(commandAnswer(anne, "message ALL hello"), "access denied");
  EXPECT_EQ(commandAnswer(guest, "message ALL hello"), "access denied");
  EXPECT_TRUE(boss.silentFor(100));

  EXPECT_EQ(commandAnswer(boss, "message ALL KV_STAT"), "sent");
  const std::regex toAll("MSG \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\nFROM boss\\[" +
                         std::to_string(bossId) + "\\]\nTO ALL\nDATA KV_STAT");
  for (DbPeer* peer : {&anne, &guest}) {
    const std::string m = pushedMessage(*peer);
    EXPECT_TRUE(std::regex_match(m, toAll)) << m;
    // The reply of the next request is still its own.
    ASSERT_TRUE(peer->send(DbCode::MESSAGE, {}));
    RpcHdr h;
    DbReply r;
    ASSERT_TRUE(peer->receive(h, r));
    EXPECT_EQ(h.request, DbCode::MESSAGE);
    EXPECT_FALSE(r.hasText);
  }
  EXPECT_TRUE(boss.silentFor(200));  // not to the sender

  // The session's answer to a status query: flag 0, no reply, pushed to the
  // asking reader alone.
  const std::string status = "RUNNING 1\nTIMEOUT 0\nREQUEST 3\n";
  anne.stream() << RpcHdr(740, DbCode::COMMAND) << int32_t(0)
                << ("message " + std::to_string(bossId) + " " + status).c_str();
  anne.stream().flush();
  const std::regex toOne("MSG [^\n]+\nFROM anne\\[" + std::to_string(anneId) + "\\]\nDATA " +
                         status);
  const std::string m = pushedMessage(boss);
  EXPECT_TRUE(std::regex_match(m, toOne)) << m;
  EXPECT_TRUE(anne.silentFor(200));
  EXPECT_TRUE(guest.silentFor(100));

  struct Case {
    std::string text, answer;
  };
  const std::vector<Case> cases = {
      {"message 9999 hi", "no reader 9999"},
      {"message x hi", "syntax error in command"},
      {"message " + std::to_string(anneId), "syntax error in command"},
      {"message " + std::to_string(anneId) + " hi", "sent"},
  };
  for (const Case& c : cases) EXPECT_EQ(commandAnswer(guest, c.text), c.answer) << c.text;
  EXPECT_NE(pushedMessage(anne).find("\nDATA hi"), std::string::npos);
  EXPECT_EQ(server.stop(), 0);
  const std::string trusted = zrtest::readFile(home.database() + "/.trusted");
  EXPECT_EQ(home.log().find(trusted), std::string::npos);
}

// "stat" lists the configured custom indexes as the client library reads
// them back (name and kind split at ":"); "who l" has the layout the client
// library parses.
TEST(LumastoreCommandsTest, StatAndWho) {
  LumastoreHome home("LUMASTORE::CUSTOMINDEX = Department:NameKey Price:Keyword Region\n");
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer first, second;
  ASSERT_TRUE(first.connect(server.port(), true));
  ASSERT_TRUE(second.connect(server.port(), false));
  ASSERT_EQ(identifyTrusted(first, home, "Anne", ""), "0x00000000 anne");

  std::vector<std::pair<std::string, std::string>> custom;
  for (const std::string& line : splitLines(commandAnswer(second, "stat"))) {
    if (line.rfind("CustomIndex=", 0) != 0) continue;
    const std::string value = line.substr(12);
    const size_t colon = value.find(':');
    custom.emplace_back(value.substr(0, colon),
                        colon == std::string::npos ? "" : value.substr(colon + 1));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Department", "NameKey"}, {"Price", "Keyword"}, {"Region", "Keyword"}};
  EXPECT_EQ(custom, expected);

  const std::vector<std::string> who = splitLines(commandAnswer(second, "who l"));
  ASSERT_GE(who.size(), 4u);
  EXPECT_FALSE(who[0].empty());
  EXPECT_TRUE(who[1].empty());
  // id, user, host, date, time, idle, client, version
  const std::regex line(
      "([* ])(\\d+) (\\S+) (\\S+) (\\d{4}/\\d\\d/\\d\\d) (\\d\\d:\\d\\d:\\d\\d) "
      "(\\d\\d:\\d\\d:\\d\\d) (\\S+) (\\S+)");
  int self = 0, anne = 0;
  for (size_t i = 2; i < who.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(who[i], m, line)) << who[i];
    if (m[1] == "*") {
      ++self;
      EXPECT_EQ(m[3], "anonymous");
      EXPECT_EQ(m[4], "127.0.0.1");  // not identified: the peer address
    }
    if (m[3] == "anne") {
      ++anne;
      EXPECT_EQ(m[1], " ");
      EXPECT_EQ(m[4], "localhost");
      EXPECT_EQ(m[8], "test");
      EXPECT_EQ(m[9], "1.0");
    }
  }
  EXPECT_EQ(self, 1);
  EXPECT_EQ(anne, 1);
  EXPECT_EQ(server.stop(), 0);
}

// The surface commands see the dummy objects found at start; the server
// pool entry is refused for an address without a server collection and for
// texts that are not an address and a time (nothing of them reaches the
// query).
TEST(LumastoreCommandsTest, SurfaceAndServerPool) {
  LumastoreHome home;
  // 4: a collection; 5: a dummy collection below it (an object of another
  // server); 6: an object of a server that is not a server collection.
  ASSERT_TRUE(lumatest::seedObjects(
      home, {{"TType=LinkDest\nTLinkDest=Collection\nName=pool\n", "Parent=0x00000002\n"},
             {"TType=LinkDest\nTLinkDest=Collection\nName=remote\nRemoteID=0x0a000007 0x00000009\n",
              "Parent=0x00000004\n"},
             {"TType=LinkDest\nTLinkDest=Collection\nName=notserver\nUServer=10.0.0.9\n",
              "Parent=0x00000002\n"}}))
      << home.log();
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer anne;
  ASSERT_TRUE(anne.connect(server.port(), true));
  ASSERT_EQ(identifyTrusted(anne, home, "anne", ""), "0x00000000 anne");

  struct Case {
    const char* text;
    const char* answer;
  };
  const Case cases[] = {
      {"onSurface 0x00000004", "true"},
      {"onSurface 0x00000002", "false"},
      {"onSurface 0x00000999", "false"},
      {"onSurface 4", "syntax error in command"},
      {"getRemoteSurface 0x00000004", "0x00000005"},
      {"getRemoteSurface 0x00000002", ""},
      {"getRemoteSurface 0x0000000", "syntax error in command"},
      {"server_pool_todo_list_entry send 10.0.0.9 0x5a000003", "no server collection for 10.0.0.9"},
      {"server_pool_todo_list_entry send 10.0.0.10 0x5a000003",
       "no server collection for 10.0.0.10"},
      {"server_pool_todo_list_entry send 10.0.0.* 0x5a000003", "syntax error in command"},
      {"server_pool_todo_list_entry send 10.0.0.9 now", "syntax error in command"},
      {"server_pool_todo_list_entry send 10.0.0.9", "syntax error in command"},
      {"who", "unknown command"},
      {"stat now", "unknown command"},
  };
  for (const Case& c : cases) EXPECT_EQ(commandAnswer(anne, c.text), c.answer) << c.text;
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(lumatest::storedRecord(home, 6).find("TS_Update"), std::string::npos);
}

// With complex transactions (the default), a change is acknowledged only
// once its end record is on disk: killed right after the answer, the
// server's next start still has every acknowledged change. Replies of one
// reader keep their order behind a held one.
TEST(LumastoreCommandsTest, AcknowledgedChangeSurvivesKill) {
  LumastoreHome home("LUMASTORE::SYNC_INTERVAL = 3600\n");
  ASSERT_TRUE(lumatest::seedObjects(
      home, {{"TType=LinkDest\nTLinkDest=Collection\nName=target\n", "Parent=0x00000002\n"}}));
  for (int round = 0; round < 3; ++round) {
    LumastoreProgram server;
    ASSERT_TRUE(server.start(home)) << home.log();
    DbPeer peer;
    ASSERT_TRUE(peer.connect(server.port(), true));
    ASSERT_EQ(identifyTrusted(peer, home, "boss", "system"), "0x00000000 boss(system)");
    const std::string keyword = "round" + std::to_string(round);
    // The change, then an announcement in the same write: the replies come
    // in request order, the change's first.
    ASSERT_TRUE(peer.send(DbCode::CHANGEOBJECT,
                          {DbArg::u(4), DbArg::s(("add Keyword=" + keyword).c_str())}));
    ASSERT_TRUE(peer.send(DbCode::MESSAGE, {}));
    RpcHdr h;
    DbReply r;
    ASSERT_TRUE(peer.receive(h, r));
    ASSERT_EQ(h.request, DbCode::CHANGEOBJECT);
    ASSERT_EQ(r.error, 0);
    server.child().signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(server.child().waitExit(60, &status));
    const std::string record = lumatest::storedRecord(home, 4);
    for (int earlier = 0; earlier <= round; ++earlier)
      EXPECT_NE(record.find("Keyword=round" + std::to_string(earlier) + "\n"), std::string::npos)
          << "round " << round << ": " << record;
  }
}

}  // namespace
