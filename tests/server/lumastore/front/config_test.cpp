// Configuration entries and progress records through the session's side of
// the protocol, against the real program.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "lumastorekit.h"
#include "server/lumastore/dbconfigurationmanager.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/storage/base.h"

namespace configtest {

using lumatest::DbPeer;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// The value of the first line "name=..." of text; "" when none.
std::string lineValue(const std::string& text, const std::string& name) {
  const std::string key = "\n" + name + "=", t = "\n" + text;
  const size_t at = t.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size(), end = t.find('\n', from);
  return t.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// The number of meta-information objects among the first ids.
int metaInfoCount(const LumastoreHome& home) {
  const std::string n = lumatest::inspectDatabase(home, [](DBServerEngine&) {
    int count = 0;
    for (uint32_t id = 1; id < 60; ++id) {
      DBObjectPtr p;
      if (DBObjectPtr::Get(p, ObjectID(id)) && p->isMetaInfo()) ++count;
    }
    DBRequestState::current().db_error_code = 0;
    return std::to_string(count);
  });
  return n == "<failed>" ? -1 : std::stoi(n);
}

class ConfigTest : public ::testing::Test {
 protected:
  void start() {
    ASSERT_TRUE(server.start(home)) << home.log();
    ASSERT_TRUE(peer.connect(server.port(), true));
    ASSERT_EQ(lumatest::identifyTrusted(peer, home, "boss", "system"), "0x00000000 boss(system)");
  }
  DbReply ask(int32_t code, std::initializer_list<DbArg> args) {
    DbReply r;
    EXPECT_TRUE(lumatest::roundTrip(peer, code, args, r)) << code;
    return r;
  }
  DbReply insert(uint32_t root, uint32_t major, uint32_t minor, const char* comment) {
    return ask(DbCode::ZR_INSERT_CONFIGURATION,
               {DbArg::u(root), DbArg::u(major), DbArg::u(minor), DbArg::c(comment)});
  }

  LumastoreHome home;
  LumastoreProgram server;
  DbPeer peer;
};

// Insertion hands out ids from 0xff000001 and never twice; the history is
// the records of the session's history text, byte for byte, with their
// lengths; deletion answers the id and drops the entry with its
// meta-information object.
TEST_F(ConfigTest, InsertHistoryDelete) {
  ASSERT_TRUE(lumatest::seedObjects(
      home, {{"TType=LinkDest\nTLinkDest=Collection\nName=empty\n", "Parent=0x00000002\n"}}));
  start();
  // Errors first: no such root, not a collection, an existing version.
  struct Refused {
    uint32_t root;
    int32_t error;
  };
  for (const Refused& c : std::vector<Refused>{{999, 8}, {0, 8}, {1, 11}}) {
    const DbReply r = insert(c.root, 1, 0, "x");
    EXPECT_EQ(r.error, c.error) << c.root;
    EXPECT_EQ(r.id, ObjectID()) << c.root;
  }
  DbReply first = insert(2, 1, 0, "first save\nsecond line");
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(first.id.value(), 0xff000001u);
  DbReply second = insert(2, 1, 10, "");
  EXPECT_EQ(second.id.value(), 0xff000002u);
  EXPECT_EQ(insert(2, 1, 0, "again").error, 9);

  DbReply h = ask(DbCode::ZR_GET_CONFIGURATION_HISTORY, {DbArg::u(2)});
  ASSERT_EQ(h.error, 0);
  ASSERT_EQ(h.count, 2);
  const std::string text = str(h.text);
  const std::string time = lineValue(text, "ZR_ConfigurationTime");
  EXPECT_FALSE(time.empty()) << text;
  const std::string one =
      "ZR_RootID=0x00000002\nZR_ConfigurationID=0xff000001\nZR_Version=1.0\n"
      "ZR_ConfigurationOwner=system\nZR_ConfigurationTime=" +
      time + "\nZR_ConfigurationComment=first save second line\n\n";
  const std::string two =
      "ZR_RootID=0x00000002\nZR_ConfigurationID=0xff000002\nZR_Version=1.10\n"
      "ZR_ConfigurationOwner=system\nZR_ConfigurationTime=" +
      lineValue(text.substr(one.size()), "ZR_ConfigurationTime") + "\n\n";
  EXPECT_EQ(text, one + two);
  EXPECT_EQ(h.lengths[0], static_cast<int32_t>(one.size()));
  EXPECT_EQ(h.lengths[1], static_cast<int32_t>(two.size()));
  // The session reads the first "ZR_Version" line and splits it at the
  // first ".".
  const std::string v = lineValue(text, "ZR_Version");
  EXPECT_EQ(v.substr(0, v.find('.')), "1");
  EXPECT_EQ(v.substr(v.find('.') + 1), "0");

  // A root without entries: error 0 and count 0; an unknown root: 8.
  DbReply none = ask(DbCode::ZR_GET_CONFIGURATION_HISTORY, {DbArg::u(4)});
  EXPECT_EQ(none.error, 0);
  EXPECT_EQ(none.count, 0);
  EXPECT_FALSE(none.hasText);
  EXPECT_EQ(ask(DbCode::ZR_GET_CONFIGURATION_HISTORY, {DbArg::u(999)}).error, 8);

  DbReply gone = ask(DbCode::ZR_DELETE_CONFIGURATION, {DbArg::u(2), DbArg::u(1), DbArg::u(0)});
  EXPECT_EQ(gone.error, 0);
  EXPECT_EQ(gone.id.value(), 0xff000001u);
  EXPECT_EQ(ask(DbCode::ZR_DELETE_CONFIGURATION, {DbArg::u(2), DbArg::u(1), DbArg::u(0)}).error, 8);
  // The deleted entry's id is not handed out again.
  EXPECT_EQ(insert(2, 1, 0, "").id.value(), 0xff000003u);
  h = ask(DbCode::ZR_GET_CONFIGURATION_HISTORY, {DbArg::u(2)});
  EXPECT_EQ(h.count, 2);
  EXPECT_EQ(str(h.text).find("0xff000001"), std::string::npos);

  // Anonymous may not write the root.
  DbPeer anonymous;
  ASSERT_TRUE(anonymous.connect(server.port(), false));
  DbReply refused;
  ASSERT_TRUE(lumatest::roundTrip(anonymous, DbCode::ZR_INSERT_CONFIGURATION,
                                  {DbArg::u(2), DbArg::u(5), DbArg::u(0), DbArg::c("")}, refused));
  EXPECT_EQ(refused.error, 1);
  ASSERT_EQ(server.stop(), 0);

  EXPECT_EQ(metaInfoCount(home), 2);
  const std::string root = lumatest::inspectDatabase(home, [](DBServerEngine&) {
    DBObjectPtr p;
    return DBObjectPtr::Get(p, ObjectID(2)) ? str(p->getClientText()) : std::string();
  });
  EXPECT_NE(root.find("ZR_ArchiveType=Configuration\n"), std::string::npos) << root;
}

// An insertion that fails after its meta-information object was made (no
// configuration id left) leaves neither the object nor a row.
TEST_F(ConfigTest, AbortedInsertionLeavesNothing) {
  // A row holding the last configuration id, written by the table layer.
  const std::string seeded = lumatest::inspectDatabase(home, [](DBServerEngine& engine) {
    DBConfigurationManager* m = DBRequestState::current().current_managers.configurations;
    const ZRTableInterfacePtr& table = m->table();
    ZRTablePtr row(new ZRTable(*table->definition()));
    const ZRUnsigned64 root(0, 2), meta(0, 0);
    const ZRUnsigned32 last(0xffffffffu), zero(0);
    row->setValue(DBConfigurationManager::kRoot, root);
    row->setValue(DBConfigurationManager::kCid, last);
    row->setValue(DBConfigurationManager::kMajor, zero);
    row->setValue(DBConfigurationManager::kMinor, zero);
    row->setValue(DBConfigurationManager::kMetaInfo, meta);
    row->setValue(DBConfigurationManager::kFlags, zero);
    engine.database()->beginTransaction(17);
    const bool ok = table->insertRecord(row);
    engine.database()->commitTransaction();
    return std::string(ok ? "ok" : "refused");
  });
  ASSERT_EQ(seeded, "ok");
  start();
  const DbReply r = insert(2, 3, 0, "too late");
  EXPECT_EQ(r.error, 9);
  EXPECT_EQ(r.id, ObjectID());
  DbReply h = ask(DbCode::ZR_GET_CONFIGURATION_HISTORY, {DbArg::u(2)});
  EXPECT_EQ(str(h.text).find("ZR_Version=3.0"), std::string::npos);
  ASSERT_EQ(server.stop(), 0);
  EXPECT_EQ(metaInfoCount(home), 0);
}

// Progress records as a job's two connections use them: start, updates,
// reads by anyone, end; other users may neither update nor end.
TEST_F(ConfigTest, ProgressRecords) {
  start();
  DbPeer other;
  ASSERT_TRUE(other.connect(server.port(), false));
  ASSERT_EQ(lumatest::identifyTrusted(other, home, "anne", ""), "0x00000000 anne");
  const DbReply started = ask(DbCode::ZR_START_PROGRESS, {});
  ASSERT_EQ(started.error, 0);
  const uint32_t id = started.id.value();
  EXPECT_EQ(id, 1u);
  auto read = [&](DbPeer& who, uint32_t n, std::string& text) {
    DbReply r;
    EXPECT_TRUE(lumatest::roundTrip(who, DbCode::ZR_GET_PROGRESS_STATUS, {DbArg::u(n)}, r));
    text = str(r.text);
    return r.error;
  };
  auto errorOf = [&](DbPeer& who, int32_t code, std::initializer_list<DbArg> args) {
    DbReply r;
    EXPECT_TRUE(lumatest::roundTrip(who, code, args, r)) << code;
    return r.error;
  };
  std::string text = "unset";
  EXPECT_EQ(read(other, id, text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(errorOf(peer, DbCode::ZR_UPDATE_PROGRESS_STATUS,
                    {DbArg::u(id), DbArg::c("50% done\nstep 2")}),
            0);
  EXPECT_EQ(read(other, id, text), 0);
  EXPECT_EQ(text, "50% done\nstep 2");
  // Another user: 1, and nothing changes.
  EXPECT_EQ(errorOf(other, DbCode::ZR_UPDATE_PROGRESS_STATUS, {DbArg::u(id), DbArg::c("hijacked")}),
            1);
  EXPECT_EQ(errorOf(other, DbCode::ZR_END_PROGRESS, {DbArg::u(id)}), 1);
  EXPECT_EQ(read(peer, id, text), 0);
  EXPECT_EQ(text, "50% done\nstep 2");
  EXPECT_EQ(errorOf(peer, DbCode::ZR_UPDATE_PROGRESS_STATUS, {DbArg::u(id), DbArg::c("")}), 0);
  EXPECT_EQ(read(other, id, text), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(errorOf(peer, DbCode::ZR_END_PROGRESS, {DbArg::u(id)}), 0);
  // Unknown numbers: 8 for each request.
  for (uint32_t n : {id, 0u, 77u}) {
    EXPECT_EQ(read(peer, n, text), 8) << n;
    EXPECT_EQ(errorOf(peer, DbCode::ZR_UPDATE_PROGRESS_STATUS, {DbArg::u(n), DbArg::c("x")}), 8)
        << n;
    EXPECT_EQ(errorOf(peer, DbCode::ZR_END_PROGRESS, {DbArg::u(n)}), 8) << n;
  }
  EXPECT_EQ(ask(DbCode::ZR_START_PROGRESS, {}).id.value(), 2u);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace configtest
