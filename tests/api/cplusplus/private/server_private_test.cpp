// The API connection's server information against a session-server peer of
// the test's own: the stub's settings, the "stat" and "ftstat" commands sent
// once, the type table and index names read from "CustomIndex=" lines, and
// what a failed connection or a failed start leaves.
#include "api/cplusplus/private/server_private.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/objectarray_private.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"
#include "kit/net.h"

namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

// The type table when stat yields no usable CustomIndex lines, sorted by name.
const char kBuiltInTypes[] =
    "Keyword=LangKeyword\nName=NameKey\nSequence=Integer\nTimeCreated=Time\nTimeExpire=Time\n"
    "TimeModified=Time\nTimeOpen=Time\nTitle=LangKeyword\nZR_BirthTimeCreated=Time\n"
    "ZR_Version=Float\n";

// Joins the names with single spaces and no leading space; an empty set gives "".
std::string joined(const RStringSet& s) {
  std::string out;
  for (int32_t i = 0; i < s.count(); ++i) out += std::string(i ? " " : "") + s[i].chars();
  return out;
}

class ServerInfoTest : public ::testing::Test {
 protected:
  // Both variables are cleared for the test's lifetime, so the stub's defaults are the ones
  // checked below.
  ServerInfoTest() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {}

  // A binary peer that identifies the automatic login as "guest" and answers
  // "stat" and "ftstat" with the given texts.
  void startPeer(const std::string& stat, const std::string& ftstat,
                 const std::string& readyText = "") {
    KvPeer::Ready ready;
    // A non-empty ready text is what FailedStartSendsNothingFurther uses to make the start fail
    // with code 40.
    ready.text = readyText;
    peer_.reset(new KvPeer(true, ready));
    peer_->on(24, [](const KvRequest& q) {
      // The automatic login is answered with id 9 and the name guest.
      return std::vector<KvReply>{{q.number, 24, KvPeer::str("0x00000009 guest"), 0, false}};
    });
    peer_->on(26, [stat, ftstat](const KvRequest& q) {
      // One handler serves both commands and picks the text by whether the body contains "ftstat".
      const std::string& text = q.body.find("ftstat") != std::string::npos ? ftstat : stat;
      return std::vector<KvReply>{{q.number, 26, KvPeer::str(text), 0, false}};
    });
  }
  // The command texts the peer received, in order.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const KvRequest& r : peer_->requests()) {
      if (r.code != 26) continue;
      out.push_back(r.body.find("ftstat") != std::string::npos ? "ftstat" : "stat");
    }
    return out;
  }

  // Declared first, so it is destroyed last, after the peer and the environment scopes.
  zrtest::FreshLoop loop_;
  zrtest::EnvScope distributed_;
  zrtest::EnvScope compress_;
  std::unique_ptr<KvPeer> peer_;
};

TEST_F(ServerInfoTest, CustomIndexesJoinTheBuiltInTypesOnce) {
  // Worked parse: Location:Keyword gives Location=Keyword, Title:Time adds a second Title typed
  // Time, NoColon gets an empty type, and leading colons are skipped so Lead=Integer while :more
  // is dropped. The empty line adds nothing, and CustomIndexes=3 is no CustomIndex= line.
  startPeer(
      "Objects=12\nCustomIndex=Location:Keyword\nCustomIndex=Title:Time\n"
      "CustomIndex=NoColon\nCustomIndex=::Lead:Integer:more\nCustomIndex=\nCustomIndexes=3\n",
      "");
  ZR_Server server("127.0.0.1", peer_->port());
  ASSERT_EQ(server.error().count(), 0);
  ASSERT_TRUE(server.stub().ok());
  // Binary, distributed by default, no compression by default, protocol 740.
  EXPECT_TRUE(peer_->binary());
  // The low 14 bits carry protocol 740. Of the two top bits, the highest must be set and the next
  // clear.
  EXPECT_EQ(peer_->clientWord() & 0x3FFF, 740u);
  EXPECT_EQ(peer_->clientWord() & 0xC0000000u, 0x80000000u);

  const AttributeList& types = server.typeInfo();
  EXPECT_EQ(types.toRecord(),
            "Keyword=LangKeyword\nLead=Integer\nLocation=Keyword\nName=NameKey\nNoColon=\n"
            "Sequence=Integer\nTimeCreated=Time\nTimeExpire=Time\nTimeModified=Time\n"
            "TimeOpen=Time\nTitle=LangKeyword\nTitle=Time\nZR_BirthTimeCreated=Time\n"
            "ZR_Version=Float\n");
  EXPECT_EQ(joined(server.customIdx()), "Lead Location NoColon Title");
  EXPECT_EQ(joined(server.languages()), "en");
  EXPECT_EQ(server.systemIdx().count(), 23);
  // A second call sends no second stat.
  server.typeInfo();
  EXPECT_EQ(commands(), (std::vector<std::string>{"stat"}));

  // The sort takes Title by its first type in byte order: a language keyword.
  ZR_Private_Object o{RString("Title=en:Zoo")};
  o.MainKey("(Title::+)", RStringArray(), types);
  EXPECT_EQ(o.key(), "zoo\x01");
}

TEST_F(ServerInfoTest, StatAnswersWithoutCustomIndexes) {
  // An empty answer, an error text, and lines with no CustomIndex= each leave only the built-in
  // types, after exactly one stat.
  const char* answers[] = {"", "ERROR:no database connection", "Objects=12\nIndex=Title\n"};
  for (const char* answer : answers) {
    startPeer(answer, "");
    ZR_Server server("127.0.0.1", peer_->port());
    ASSERT_EQ(server.error().count(), 0) << answer;
    EXPECT_EQ(server.typeInfo().toRecord(), kBuiltInTypes) << answer;
    EXPECT_EQ(server.customIdx().count(), 0) << answer;
    EXPECT_EQ(commands(), (std::vector<std::string>{"stat"})) << answer;
  }
}

TEST_F(ServerInfoTest, FulltextStatusFetchedOnce) {
  startPeer("", "Documents=4\nWords=17\n");
  ZR_Server server("127.0.0.1", peer_->port());
  EXPECT_EQ(server.ftstat(), "Documents=4\nWords=17\n");
  EXPECT_EQ(server.ftstat(), "Documents=4\nWords=17\n");
  EXPECT_EQ(commands(), (std::vector<std::string>{"ftstat"}));
}

// What every failed connection leaves: the interface error of the stub's
// code, the built-in lists and nothing sent.
void expectOnlyBuiltIns(ZR_Server& server, int code) {
  // The single reason is the interface's (source 1), and its code equals the stub's error.
  ASSERT_EQ(server.error().count(), 1);
  const Reason& r = server.error().impl_()->reasons()[0];
  EXPECT_EQ(r.source, 1);
  EXPECT_EQ(r.sourcename, "Orbelline Interface");
  EXPECT_EQ(r.code, code);
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(server.typeInfo().toRecord(), kBuiltInTypes);
  EXPECT_EQ(joined(server.languages()), "en");
  // These 23 names are the same count that the connected case reports.
  EXPECT_EQ(joined(server.systemIdx()),
            "Author Group Hint Host Keyword Name ObjectID ROid RemoteID Repl TimeCreated "
            "TimeModified Title UGroup UName UServer ZR_BirthPlaceHint ZR_BirthPlaceID "
            "ZR_BirthTimeCreated ZR_DC_ClassName ZR_DC_InstanceOf ZR_LockedObject ZR_Subscriber");
  EXPECT_EQ(server.customIdx().count(), 0);
  // Without a connection ftstat gives "" on each call.
  EXPECT_EQ(server.ftstat(), "");
  EXPECT_EQ(server.ftstat(), "");
}

TEST_F(ServerInfoTest, RefusedConnection) {
  zrtest::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  // At verbosity 1 with this topic the connect failure and the info calls are written to stderr.
  zrtest::VerboseScope verbose(1);
  Verbose::instance()->setTopics("DEB_FIELDINFO");
  zrtest::StderrCapture err;
  ZR_Server server("127.0.0.1", refusing.port());
  ASSERT_TRUE(server.stub().ok());
  EXPECT_EQ(server.stub()->error(), 7);
  std::string connectLines = err.text();
  EXPECT_NE(connectLines.find("ZR_Server::connect() failed: 7\n"), std::string::npos)
      << connectLines;

  server.languages();
  server.typeInfo();
  // Only the lines after the connect are compared: values are retrieved once, between languages()
  // and typeInfo().
  std::string infoLines = err.text().substr(connectLines.size());
  EXPECT_EQ(infoLines,
            "ZR_Server::languages() called\n"
            "ZR_Server::getinfos() retrieves values\n"
            "ZR_Server::typeInfo() called\n");
  expectOnlyBuiltIns(server, 7);
}

TEST_F(ServerInfoTest, FailedStartSendsNothingFurther) {
  startPeer("CustomIndex=Location:Keyword\n", "status", "Reorganization");
  ZR_Server server("127.0.0.1", peer_->port());
  EXPECT_NE(peer_->clientWord(), 0u);  // the ready request did arrive
  expectOnlyBuiltIns(server, 40);
  // A short wait shows that no request arrives after the failed start.
  EXPECT_FALSE(peer_->waitForRequests(1, 300));
  EXPECT_TRUE(peer_->requests().empty());
}

}  // namespace
