// Moving, copying and unlinking documents (22) and collections (23) in a
// session against the scripted fake database: the checks before any
// request, one request per group of this server, removal from the source
// only while other parents remain, the dismantling of an object that loses
// its last parent (anchors, hints in slices of three, texts, saved
// configurations with their files, the pool update), and groups of other
// servers that cannot be reached.
#include "server/kvserver/kvsexec_move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit/capture.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvsopstest.h"
#include "server/kvserver/sessionkit.h"

namespace movetest {
namespace {

using namespace fakedb;
using kvsopstest::idField;
using kvsopstest::objByQuery;
using sessionkit::Session;
using sessionkit::Wire;

const uint32_t kDistributed = 0x80000000u;

std::string mvcpRequest(const Wire& w, uint32_t ref, int32_t code, uint32_t flag, uint32_t from,
                        uint32_t to, const std::vector<uint32_t>& ids) {
  std::string args =
      w.u32(flag) + w.u32(from) + w.u32(to) + w.i32(static_cast<int32_t>(ids.size()));
  for (uint32_t id : ids) args += w.u32(id);
  return w.request(ref, code, args);
}

// The error of the next reply, which must carry code.
int32_t errorOf(Session& s, int32_t code) {
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.code, code);
  return s.wire.getI32(r);
}

std::string ok(int32_t code, const std::vector<std::string>& args) {
  return expect(code, 740, args) + reply(code, 740, {i(0)});
}
std::string mvcp(int32_t code, int32_t flag, uint32_t from, uint32_t to,
                 const std::vector<uint32_t>& ids, int32_t error = 0) {
  return expect(code, 740, {i(flag), u(from), u(to), idField(ids)}) + reply(code, 740, {i(error)});
}
// A count-and-ids reply (parents, anchors).
std::string countIds(int32_t code, uint32_t id, const std::vector<uint32_t>& ids) {
  std::vector<std::string> f{i(static_cast<int32_t>(ids.size()))};
  for (uint32_t x : ids) f.push_back(i(static_cast<int32_t>(x)));
  return expect(code, 740, {u(id)}) + reply(code, 740, f);
}
// An error-count-ids reply (versions, sources of a destination).
std::string errorIds(int32_t code, uint32_t id, const std::vector<uint32_t>& ids,
                     int32_t error = 0) {
  std::vector<std::string> f{i(error), i(static_cast<int32_t>(ids.size()))};
  for (uint32_t x : ids) f.push_back(i(static_cast<int32_t>(x)));
  return expect(code, 740, {u(id)}) + reply(code, 740, f);
}
std::string getObject(uint32_t id, const std::string& record) {
  return expect(3, 740, {u(id)}) + reply(3, 740, {i(0), s(record)});
}
std::string getObjectFails(uint32_t id) { return expect(3, 740, {u(id)}) + reply(3, 740, {i(8)}); }
std::string command(const std::string& text, const std::string& answer) {
  return expect(24, 740, {i(1), s(text)}) + reply(24, 740, {s(answer)});
}

using sessionkit::ConfigurationScope;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Every check answers before a database request, in the order of the
// checks: unknown ids 38, another server's root as destination 6, a
// collection of another server 37, an empty list 2 (documents) or 6
// (collections).
TEST(MoveCopyTest, ChecksAnswerBeforeAnyRequest) {
  zrtest::FreshLoop loop;
  Session s;  // no database request at all
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t own = map.toLocal(GlobalOid(0, 5));
  const uint32_t own2 = map.toLocal(GlobalOid(0, 6));
  const uint32_t remoteRoot = map.toLocal(GlobalOid(0x0a000007, 0));
  const uint32_t remoteColl = map.toLocal(GlobalOid(0x0a000007, 9));
  struct Row {
    const char* what;
    int32_t code;
    uint32_t from, to;
    std::vector<uint32_t> ids;
    int32_t error;
  };
  const std::vector<Row> rows = {
      {"unknown document", 22, own, own2, {own, 999}, 38},
      {"unknown source", 23, 999, own2, {own}, 38},
      {"unknown destination before the root test", 22, own, 998, {}, 38},
      {"another server's root as destination", 22, own, remoteRoot, {own}, 6},
      {"the root test before the server test", 23, remoteColl, remoteRoot, {own}, 6},
      {"source on another server", 22, remoteColl, own2, {own}, 37},
      {"destination on another server", 23, own, remoteColl, {own}, 37},
      {"no documents", 22, own, own2, {}, 2},
      {"no collections", 23, own, 0, {}, 6},
  };
  std::string requests = s.ready(740 | kDistributed);
  for (size_t k = 0; k < rows.size(); ++k)
    requests += mvcpRequest(s.wire, static_cast<uint32_t>(k + 1), rows[k].code, 1, rows[k].from,
                            rows[k].to, rows[k].ids);
  s.run(requests);
  ASSERT_EQ(s.reply().code, 25);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(errorOf(s, row.code), row.error);
  }
  EXPECT_EQ(s.finish(), "ok");
}

// This server's group: one request for a copy or a move with destination
// (its failure is the reply), also a copy without destination; an unlink of
// an object with another parent only removes it from the source.
TEST(MoveCopyTest, OwnGroupInOneRequestAndUnlinkWhileOtherParentsRemain) {
  zrtest::FreshLoop loop;
  Session s(mvcp(20, 0, 1, 2, {3, 4}) + mvcp(20, 1, 1, 2, {3}, 13) + mvcp(20, 0, 1, 0, {3}) +
            countIds(9, 3, {1, 7}) + mvcp(20, 1, 1, 0, {3}) + mvcp(21, 1, 1, 2, {5}) +
            countIds(7, 5, {1, 2}) + mvcp(21, 1, 1, 0, {5}, 1));
  ASSERT_TRUE(s.ok);
  s.run(mvcpRequest(s.wire, 1, 22, 0, 1, 2, {4, 3}) + mvcpRequest(s.wire, 2, 22, 1, 1, 2, {3}) +
        mvcpRequest(s.wire, 3, 22, 0, 1, 0, {3}) + mvcpRequest(s.wire, 4, 22, 1, 1, 0, {3}) +
        mvcpRequest(s.wire, 5, 23, 7, 1, 2, {5}) + mvcpRequest(s.wire, 6, 23, 1, 1, 0, {5}));
  EXPECT_EQ(errorOf(s, 22), 0);
  EXPECT_EQ(errorOf(s, 22), 13);
  EXPECT_EQ(errorOf(s, 22), 0);
  EXPECT_EQ(errorOf(s, 22), 0);
  EXPECT_EQ(errorOf(s, 23), 0);  // any non-zero flag is a move
  EXPECT_EQ(errorOf(s, 23), 1);
  EXPECT_EQ(s.finish(), "ok");
}

// A document losing its last parent: records of every version read first,
// then per version its anchors deleted (a failed deletion passed over) and
// the links to it turned into hints, seven source anchors in slices at 0,
// 3 and 6; the final unlink; then each version's text removed. A refused
// unlink access ends the work with the database's code: the next document
// is not touched.
TEST(MoveCopyTest, DismantlingADocumentThatLosesItsLastParent) {
  ConfigurationScope config(false);
  const std::string v3 =
      "ObjectID=0x00000003\nType=Document\nDocumentType=Text\nPath=DC0x00000010\n";
  const std::string v8 =
      "ObjectID=0x00000008\nType=Document\nDocumentType=Text\nPath=DC0x00000011\n";
  const std::string hint = "Hint=Title=en:Three\n";
  std::string script = countIds(9, 3, {1}) + ok(88, {u(3), u(1)}) + errorIds(47, 3, {3, 8}) +
                       getObject(3, v3) + getObject(8, v8) + countIds(5, 3, {20, 21}) +
                       expect(34, 740, {u(20)}) + reply(34, 740, {i(0), i(0)}) +
                       expect(34, 740, {u(21)}) + reply(34, 740, {i(12)}) +
                       errorIds(86, 3, {30, 31, 32, 33, 34, 35, 36}) + expect(85, 740, {u(3)}) +
                       reply(85, 740, {i(0), s(hint)});
  for (const std::vector<uint32_t>& slice : {std::vector<uint32_t>{30, 31, 32}, {33, 34, 35}, {36}})
    script += ok(87, {u(3), c(hint), idField(slice)});
  script += countIds(5, 8, {}) + errorIds(86, 8, {}, 12) + mvcp(20, 1, 1, 0, {3});
  // The second request: document 4 may not be unlinked; 5 stays untouched.
  script += countIds(9, 4, {1}) + expect(88, 740, {u(4), u(1)}) + reply(88, 740, {i(1)});
  zrtest::FreshLoop loop;
  Session s(script);
  ASSERT_TRUE(s.ok);
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  s.run(mvcpRequest(s.wire, 1, 22, 1, 1, 0, {3}) + mvcpRequest(s.wire, 2, 22, 1, 1, 0, {5, 4}));
  EXPECT_EQ(errorOf(s, 22), 0);
  EXPECT_EQ(errorOf(s, 22), 1);
  EXPECT_EQ(s.finish(), "ok");
  const std::string text = err.text();
  for (const char* line :
       {"UNLINK ACCESS GRANTED", "[CNDA]", "PARTITION: start = 0; size = 3",
        "PARTITION: start = 3; size = 3", "PARTITION: start = 6; size = 3",
        "ERROR: Could not get sources for this destination", "*** NO UNLINK ACCESS ***"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // Both versions' texts go from the full-text server (which this session
  // cannot reach: each attempt leaves its line), after the final unlink.
  size_t failures = 0;
  for (size_t at = text.find("removing from ft failed"); at != std::string::npos;
       at = text.find("removing from ft failed", at + 1))
    ++failures;
  EXPECT_EQ(failures, 2u);
}

// With "poolupdate" on: a real object asks whether it is on the surface and
// hands the dummies it touches to the pool update; a dummy object is handed
// over itself. A history that answers no version ids leaves the document
// alone: its own record is read and tested (here a dummy).
TEST(MoveCopyTest, PoolUpdateOfADismantledDocument) {
  ConfigurationScope config(true);
  const std::string real = "ObjectID=0x00000003\nType=Document\nDocumentType=Text\n";
  const std::string dummy = "ObjectID=0x00000004\nType=Document\nRemoteID=0x0a000007 0x00000009\n";
  const std::string script =
      countIds(9, 3, {1}) + ok(88, {u(3), u(1)}) + errorIds(47, 3, {3}) + getObject(3, real) +
      countIds(5, 3, {}) + errorIds(86, 3, {}) + command("onSurface 0x00000003", "true") +
      command("getRemoteSurface 0x00000003", "0x00000031\n0x00000032") + getObjectFails(0x31) +
      getObjectFails(0x32) + mvcp(20, 1, 1, 0, {3}) +
      // The document without version ids.
      countIds(9, 4, {}) + ok(88, {u(4), u(1)}) + errorIds(47, 4, {}) + getObject(4, dummy) +
      countIds(5, 4, {}) + errorIds(86, 4, {}) + getObjectFails(4) + mvcp(20, 1, 1, 0, {4}) +
      // Not on the surface: nothing more is asked.
      countIds(9, 6, {1}) + ok(88, {u(6), u(1)}) + errorIds(47, 6, {6}, 8) + getObject(6, real) +
      countIds(5, 6, {}) + errorIds(86, 6, {}) + command("onSurface 0x00000006", "false") +
      mvcp(20, 1, 1, 0, {6});
  zrtest::FreshLoop loop;
  Session s(script);
  ASSERT_TRUE(s.ok);
  s.run(mvcpRequest(s.wire, 1, 22, 1, 1, 0, {3, 4, 6}));
  EXPECT_EQ(errorOf(s, 22), 0);
  EXPECT_EQ(s.finish(), "ok");
}

// A collection losing its last parent: anchors and hints as for a document
// version, then every saved configuration whose version reads "major.minor"
// is deleted and its file goes from the configuration directory (other
// files stay); entries without a usable version and failed deletions are
// passed over and never change the reply; the pool update tests the
// collection's own record; no text clean-up.
TEST(MoveCopyTest, DismantlingACollectionDeletesItsSavedConfigurations) {
  zrtest::TempDir dir;
  const std::string deleted = dir.path() + "/ZRConfiguration_0000005a.zrx";
  const std::string other = dir.path() + "/ZRConfiguration_0000005b.zrx";
  zrtest::writeFile(deleted, "saved");
  zrtest::writeFile(other, "saved");
  ConfigurationScope config(true, dir.path());
  const std::vector<std::string> entries = {"Name=a\nZR_Version=2.5\n", "ZR_Version=.5\n",
                                            "Title=en:none\n", "Comment=x\nZR_Version=0x10.010\n"};
  std::vector<std::string> history{i(0), i(static_cast<int32_t>(entries.size()))};
  std::string all;
  for (const std::string& e : entries) {
    history.push_back(i(static_cast<int32_t>(e.size())));
    all += e;
  }
  history.push_back(s(all));
  const std::string script =
      countIds(7, 3, {1}) + ok(88, {u(3), u(1)}) + countIds(5, 3, {}) + errorIds(86, 3, {}) +
      expect(63, 740, {u(3)}) + reply(63, 740, history) + expect(62, 740, {u(3), u(2), u(5)}) +
      reply(62, 740, {i(0), i(0x5a)}) + expect(62, 740, {u(3), u(16), u(8)}) +
      reply(62, 740, {i(8)}) +
      getObject(3, "ObjectID=0x00000003\nType=Document\nDocumentType=collection\n") +
      command("onSurface 0x00000003", "false") + mvcp(21, 1, 1, 0, {3});
  zrtest::FreshLoop loop;
  Session ses(script);
  ASSERT_TRUE(ses.ok);
  ses.run(mvcpRequest(ses.wire, 1, 23, 1, 1, 0, {3}));
  EXPECT_EQ(errorOf(ses, 23), 0);
  EXPECT_EQ(ses.finish(), "ok");
  EXPECT_FALSE(exists(deleted));
  EXPECT_TRUE(exists(other));
}

TEST(MoveCopyTest, ConfigurationVersionsAndFileNames) {
  struct Row {
    const char* text;
    bool ok;
    uint32_t major, minor;
  } rows[] = {{"2.5", true, 2, 5}, {"0x10.010", true, 16, 8}, {"12.0", true, 12, 0},
              {".5", false, 0, 0}, {"7", false, 0, 0},        {"", false, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    uint32_t major = 0, minor = 0;
    EXPECT_EQ(kvsexec::parseConfigurationVersion(row.text, major, minor), row.ok);
    EXPECT_EQ(major, row.major);
    EXPECT_EQ(minor, row.minor);
  }
  EXPECT_STREQ(kvsexec::configurationFileName("/cfg", 0xABCDEF01u).chars(),
               "/cfg/ZRConfiguration_abcdef01.zrx");
}

// Groups in server order, this server's first; a group whose server cannot
// be reached ends the work with 34 and the next group is not touched (no
// dummy lookup for it).
TEST(MoveCopyTest, GroupsOfOtherServersInOrderAndTheirFailures) {
  ConfigurationScope config(false);
  const uint32_t unreachable = 0x7f000002u;  // nothing listens on port 418 there
  const uint32_t third = 0x7f000003u;
  const std::string script =
      mvcp(20, 0, 1, 2, {3}) + objByQuery("RemoteID=0x7f000002 0x00000009", {}) +
      objByQuery("RemoteID=0x7f000002 0x00000009", {40}) + mvcp(20, 0, 0, 2, {40});
  zrtest::FreshLoop loop;
  Session s(script);
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t one = map.toLocal(GlobalOid(0, 1));
  const uint32_t two = map.toLocal(GlobalOid(0, 2));
  const uint32_t three = map.toLocal(GlobalOid(0, 3));
  const uint32_t remote = map.toLocal(GlobalOid(unreachable, 9));
  const uint32_t remote3 = map.toLocal(GlobalOid(third, 9));
  s.run(s.ready(740 | kDistributed) +
        mvcpRequest(s.wire, 1, 22, 0, one, two, {remote3, remote, three}) +
        mvcpRequest(s.wire, 2, 22, 0, one, two, {remote}) +
        mvcpRequest(s.wire, 3, 22, 1, one, 0, {remote3}));
  ASSERT_EQ(s.reply().code, 25);
  EXPECT_EQ(errorOf(s, 22), 34);  // no dummy: the record is needed from there
  EXPECT_EQ(errorOf(s, 22), 34);  // the dummy is linked, then the server is needed
  EXPECT_EQ(errorOf(s, 22), 34);  // an unlink connects before anything else
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace movetest
