// The session's object operations against the scripted fake database: the
// destination rewrite of records, record lists in batches, the lock list,
// deletion with its hint partitions, the children of the root in
// distributed mode, the root record of another server, and the remote
// server pool update.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/utils/environ.h"
#include "kit/capture.h"
#include "kvsopstest.h"
#include "server/kvserver/serverupdate.h"

using namespace kvsopstest;

namespace kvsops_test_helpers {

// Formats an id the way records write it, "0x" and eight lowercase hex digits, so hex8(17) gives
// "0x00000011"; the ten characters and the terminator fit the 16-byte buffer.
std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

}  // namespace kvsops_test_helpers

using namespace kvsops_test_helpers;

// Every row rewrites one record in distributed mode; "@" in the expected
// text stands for the next fresh local id.
TEST(KvsOpsTest, DestinationLinesBecomeSessionIds) {
  SettingsScope settings;
  OpsSession ses("");
  ASSERT_SESSION(ses);
  // Distributed mode is what makes both rewrites allocate fresh local ids; the script is empty, so
  // any database request during the rewrites would make close() report something other than "ok".
  ses.r().oidMap().setDistributed();
  struct Row {
    const char* what;
    bool global;      // mapGDestToLocal, else mapDestToLocal
    uint32_t server;  // of mapDestToLocal
    std::string in;
    std::string out;
  };
  // A well-formed GDest line: server 0x0a000007 with object 0x11. It is shared by two rows and by
  // the check after the loop, so all three refer to the same global id.
  const std::string gdest17 = "GDest=0x0a000007 0x00000011\n";
  const std::vector<Row> rows = {
      {"own server: local id, then the global id with the server id", false, 0,
       "ObjectID=0x00000005\nDest=0x00000011\nTitle=t\n",
       "ObjectID=0x00000005\nDest=@\nGDest=0x0a000001 0x00000011\nTitle=t\n"},
      {"another server keeps its address", false, 0x0a000002u,
       "ObjectID=0x00000005\nDest=0x00000011\n",
       "ObjectID=0x00000005\nDest=@\nGDest=0x0a000002 0x00000011\n"},
      {"no Dest in 0x form: untouched", false, 0, "ObjectID=0x00000005\nDest=17\n",
       "ObjectID=0x00000005\nDest=17\n"},
      {"Dest of 0 and a value without 0x are written back", false, 0,
       "ObjectID=0x00000005\nDest=0x00000000\nDest=x17\n",
       "ObjectID=0x00000005\nDest=0x00000000\nDest=x17\n"},
      {"the rebuilding stops at a line without =", false, 0,
       "ObjectID=0x00000005\nDest=0x00000013\nbroken\nTitle=t\n",
       "ObjectID=0x00000005\nDest=@\nGDest=0x0a000001 0x00000013\n"},
      {"GDest names the object", true, 0, "ObjectID=0x00000005\nDest=0x00000099\n" + gdest17,
       "ObjectID=0x00000005\nDest=@\n" + gdest17},
      {"a malformed GDest leaves the record alone", true, 0,
       "ObjectID=0x00000005\nDest=0x00000099\nGDest=0x0a000007 0x000011\n",
       "ObjectID=0x00000005\nDest=0x00000099\nGDest=0x0a000007 0x000011\n"},
      {"one malformed GDest among good ones", true, 0,
       "ObjectID=0x00000005\nDest=0x00000099\n" + gdest17 + "GDest=junk\n",
       "ObjectID=0x00000005\nDest=0x00000099\n" + gdest17 + "GDest=junk\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string expected = row.out;
    // The fresh local id is read before the rewrite consumes it. Only the first "@" is replaced;
    // no row has more than one. Rows that leave the record untouched have none, so nothing is
    // asked of the map for them.
    const size_t at = expected.find('@');
    if (at != std::string::npos) expected.replace(at, 1, hex8(ses.r().oidMap().nextLocal()));
    RString record(row.in.c_str());
    if (row.global)
      ses.r().mapGDestToLocal(record);
    else
      ses.r().mapDestToLocal(row.server, record);
    EXPECT_EQ(dbtest::str(record), expected);
  }
  // The same global id keeps its local id.
  RString again("ObjectID=0x00000006\nDest=0x00000099\nGDest=0x0a000007 0x00000011\n");
  // The GDest here matches the earlier "GDest names the object" row, so the map already holds a
  // local id for it. nextLocal staying put shows no second id was handed out.
  const LocalOid before = ses.r().oidMap().nextLocal();
  ses.r().mapGDestToLocal(again);
  EXPECT_EQ(ses.r().oidMap().nextLocal(), before);
  EXPECT_EQ(ses.close(), "ok");
}

TEST(KvsOpsTest, RecordListsComeInBatchesOfMaxReceive) {
  // MAXRECEIVE 2 sets the batch size. The flag 1 in each scripted GETOBJECTS matches the last
  // argument given to fetchObjectList.
  SettingsScope settings(2);
  // 8 is not delivered; the records of 5..9 in batches 5 6, 7 8, 9.
  OpsSession ses(getObjects({5, 6}, {5, 6}, {recordOf(5), recordOf(6)}, 1) +
                 getObjects({7, 8}, {7}, {recordOf(7)}, 1) +
                 getObjects({9}, {9}, {recordOf(9, "Dest=0x00000011\n")}, 1));
  ASSERT_SESSION(ses);
  ses.r().oidMap().setDistributed();
  // Id 0 is the root. Its record comes without a database request, so only 5..9 appear in the
  // script. Id 8 is asked for but not delivered, which drops it from both the list and the wanted
  // array.
  ObjIdArray wanted = idArray({0, 5, 6, 7, 8, 9});
  ObjectRecordList list;
  EXPECT_EQ(ses.r().fetchObjectList("", wanted, list, 1), 0);
  EXPECT_EQ(listIds(list), (std::vector<uint32_t>{0, 5, 6, 7, 9}));
  EXPECT_EQ(dbtest::values(wanted), (std::vector<uint32_t>{0, 5, 6, 7, 9}));
  // The root's record in the list is the fixed kKvsRootRecord and not anything from the fake.
  EXPECT_EQ(dbtest::str(static_cast<ObjectRecordItem*>(list.first())->record), kKvsRootRecord);
  // Records pass through the destination rewrite.
  EXPECT_NE(dbtest::str(static_cast<ObjectRecordItem*>(list.last())->record)
                .find("GDest=0x0a000001 0x00000011\n"),
            std::string::npos);
  EXPECT_EQ(ses.close(), "ok");
}

TEST(KvsOpsTest, RecordListsInDefaultModeFilteredAndBroken) {
  {
    SCOPED_TRACE("default-server mode drops the root; the query keeps what it accepts");
    SettingsScope settings;
    // Without setDistributed the root id 0 is neither fetched nor listed. Of the two fetched
    // records, only the one matching "Title=keep" survives in both outputs.
    OpsSession ses(
        getObjects({5, 9}, {5, 9}, {recordOf(5, "Title=keep\n"), recordOf(9, "Title=drop\n")}));
    ASSERT_SESSION(ses);
    ObjIdArray wanted = idArray({0, 5, 9});
    ObjectRecordList list;
    EXPECT_EQ(ses.r().fetchObjectList("Title=keep", wanted, list, 0), 0);
    EXPECT_EQ(listIds(list), (std::vector<uint32_t>{5}));
    EXPECT_EQ(dbtest::values(wanted), (std::vector<uint32_t>{5}));
    EXPECT_EQ(ses.close(), "ok");
  }
  {
    SCOPED_TRACE("a break stops before the first batch");
    SettingsScope settings;
    OpsSession ses("");
    ASSERT_SESSION(ses);
    ses.r().oidMap().setDistributed();
    // With the break flag set, fetchObjectList returns 36 and lists only the root, which needs no
    // database request. The empty script proves no GETOBJECTS went out.
    ses.r().setBreakFlag(true);
    ObjIdArray wanted = idArray({0, 5});
    ObjectRecordList list;
    EXPECT_EQ(ses.r().fetchObjectList("", wanted, list, 0), 36);
    EXPECT_EQ(listIds(list), (std::vector<uint32_t>{0}));
    EXPECT_EQ(ses.close(), "ok");
  }
  {
    SCOPED_TRACE("a filter too deep to read whole is refused before the database is asked");
    // 513 terms as the API joins them: the first would be read as false.
    std::string filter = "(Title=keep)";
    // Each pass wraps the filter one level deeper and adds one term. After 512 passes there are
    // 513 nested terms.
    for (int i = 1; i < 513; ++i) filter = "(" + filter + "||(Title=other))";
    for (const bool retrieve : {false, true}) {
      SettingsScope settings;
      OpsSession ses("");
      ASSERT_SESSION(ses);
      ObjIdArray wanted = idArray({5, 9});
      ObjectRecordList list;
      const RString text(filter.c_str());
      // Both the plain and the retrieve form refuse with 23. They leave the list empty, clear the
      // wanted ids and, with an empty script, send no request.
      EXPECT_EQ(retrieve ? ses.r().fetchObjectList_retrieve(text, wanted, list, 0)
                         : ses.r().fetchObjectList(text, wanted, list, 0),
                23);
      EXPECT_EQ(list.count(), 0);
      EXPECT_EQ(dbtest::values(wanted), std::vector<uint32_t>());
      EXPECT_EQ(ses.close(), "ok");
    }
  }
  for (int32_t bad : {0, -3}) {
    SCOPED_TRACE("MAXRECEIVE below 1 fetches one record at a time: " + std::to_string(bad));
    // The bad value goes to both MAXRECEIVE and MAXINCOLL. Each scripted GETOBJECTS then holds a
    // single id.
    SettingsScope settings(bad, bad);
    OpsSession ses(getObjects({5}, {5}, {recordOf(5)}) + getObjects({6}, {6}, {recordOf(6)}));
    ASSERT_SESSION(ses);
    ObjIdArray wanted = idArray({5, 6});
    ObjectRecordList list;
    EXPECT_EQ(ses.r().fetchObjectList("", wanted, list, 0), 0);
    EXPECT_EQ(listIds(list), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(ses.close(), "ok");
  }
}

TEST(KvsOpsTest, LockListAgreesWithTheDatabase) {
  SettingsScope settings;
  // One lock request (27) for id 5, answered with 0 and the record. It is scripted twice because
  // each GetAndLock sends it, even when the id is already in lockList.
  const std::string lock5 = expect(27, 740, {u(5)}) + reply(27, 740, {i(0), s(recordOf(5))});
  OpsSession ses(lock5 + lock5 +
                 // unlockIfNotHeld(5) sends nothing; unlock(5) does.
                 expect(28, 740, {u(5)}) + reply(28, 740, {i(0)}) +
                 // the update form leaves the list alone and is released
                 expect(27, 740, {u(6)}) + reply(27, 740, {i(0), s(recordOf(6))}) +
                 expect(28, 740, {u(6)}) + reply(28, 740, {i(0)}) +
                 // a refused lock changes nothing
                 expect(74, 740, {u(7)}) + reply(74, 740, {i(12)}));
  ASSERT_SESSION(ses);
  RString record;
  EXPECT_TRUE(ses.r().GetAndLock(5u, record));
  EXPECT_TRUE(ses.r().GetAndLock(5u, record));
  // Two successful locks of the same id still leave a single entry.
  EXPECT_EQ(dbtest::values(ses.r().lockList), (std::vector<uint32_t>{5}));
  ses.r().unlockIfNotHeld(5u);
  ses.r().unlock(5u);
  EXPECT_EQ(ses.r().lockList.count(), 0);
  EXPECT_TRUE(ses.r().GetAndLockForUpdate(6u, record));
  // The update form gets its lock from the database, as the 27 request for 6 shows, but does not
  // enter it in lockList. That is why unlockIfNotHeld(6) then sends the release (28).
  EXPECT_EQ(ses.r().lockList.count(), 0);
  ses.r().unlockIfNotHeld(6u);
  // The refusal code 12 from request 74 makes lockVersion return false without touching lockList.
  EXPECT_FALSE(ses.r().lockVersion(7u, record));
  EXPECT_EQ(ses.r().lockList.count(), 0);
  EXPECT_EQ(ses.close(), "ok");
}

// Below database version 7 an anchor record gets its kind from its link;
// when the link's record cannot be read the lock is released again.
TEST(KvsOpsTest, AnchorKindOfOldServersAndReleaseOnFailure) {
  SettingsScope settings;
  // The version goes both into the script's requests and into the handshake reply that OpsSession
  // scripts, so the reader works below version 7.
  const uint32_t v = 6;
  const std::string anchor = recordOf(5, "Type=Anchor\n");
  OpsSession ses(expect(27, v, {u(5)}) + reply(27, v, {i(0), s(anchor)}) + expect(0, v, {u(5)}) +
                     reply(0, v, {i(1), i(40), i(5), i(9), i(0)}) +
                     // the link has no destination and its record is missing
                     expect(27, v, {u(5)}) + reply(27, v, {i(0), s(anchor)}) +
                     expect(0, v, {u(5)}) + reply(0, v, {i(1), i(41), i(5), i(0), i(0)}) +
                     expect(3, v, {u(41)}) + reply(3, v, {u(0)}) + expect(28, v, {u(5)}),
                 v);
  ASSERT_SESSION(ses);
  RString record;
  EXPECT_TRUE(ses.r().GetAndLock(5u, record));
  // The first lock returns the anchor record with TAnchor and Dest lines appended from the answer
  // to request 0.
  EXPECT_EQ(dbtest::str(record), anchor + "TAnchor=Src\nDest=0x00000009\n");
  // On the second pass the record request (3) for 41 is answered with 0 only. GetAndLock then
  // sends the release (28) for 5, which has no scripted reply, and returns false with lockList
  // empty.
  EXPECT_FALSE(ses.r().GetAndLock(5u, record));
  EXPECT_EQ(ses.r().lockList.count(), 0);
  EXPECT_EQ(ses.close(), "ok");
}

TEST(KvsOpsTest, DeletionTurnsLinksIntoHintsInPartitionsOfThree) {
  SettingsScope settings;
  const std::string hint = "Hint=Title=target\n";
  // The order is fixed by the script: 55, versions (47), the list from request 5 holding 30,
  // members (37), then 34 for 30, the seven links (86), the hint text (85), and last the deletion
  // (34) of 5 itself.
  std::string script =
      expect(55, 740, {u(5)}) + reply(55, 740, {i(0)}) + expect(47, 740, {u(5)}) +
      reply(47, 740, {i(0), i(0)}) +  // no versions: the object alone
      expect(5, 740, {u(5)}) + reply(5, 740, {i(1), i(30)}) +
      // Something to lose: whether it still has members is asked first.
      expect(37, 740, {u(5)}) + reply(37, 740, {i(0), i(0)}) + expect(34, 740, {u(30)}) +
      reply(34, 740, {i(0), i(0)}) + expect(86, 740, {u(5)}) +
      reply(86, 740, {i(0), i(7), i(11), i(12), i(13), i(14), i(15), i(16), i(17)}) +
      expect(85, 740, {u(5)}) + reply(85, 740, {i(0), s(hint)});
  // Each partition becomes one request 87 carrying the object id, the hint text and at most three
  // link ids. Seven links therefore give 3 + 3 + 1.
  for (const std::vector<uint32_t>& part : {std::vector<uint32_t>{11, 12, 13}, {14, 15, 16}, {17}})
    script += expect(87, 740, {u(5), c(hint), idField(part)}) + reply(87, 740, {i(0)});
  script +=
      expect(34, 740, {u(5)}) +
      reply(34, 740,
            dbtest::operator+({i(0)}, dbtest::records({5}, {recordOf(5, "Type=Collection\n")})));
  OpsSession ses(script);
  ASSERT_SESSION(ses);
  EXPECT_EQ(ses.r().deleteObjectFt(5u), 0);
  EXPECT_EQ(ses.close(), "ok");

  // An answer of 3 to the first request makes deleteObjectFt return 1. The script stops there, so
  // nothing more may be asked.
  OpsSession refused(expect(55, 740, {u(6)}) + reply(55, 740, {i(3)}));
  ASSERT_SESSION(refused);
  EXPECT_EQ(refused.r().deleteObjectFt(6u), 1);
  EXPECT_EQ(refused.close(), "ok");

  // A collection with a member and a link to it: 12 before the link goes.
  OpsSession full(expect(55, 740, {u(6)}) + reply(55, 740, {i(0)}) + expect(47, 740, {u(6)}) +
                  reply(47, 740, {i(0), i(0)}) + expect(5, 740, {u(6)}) +
                  reply(5, 740, {i(0)}) + expect(86, 740, {u(6)}) +
                  reply(86, 740, {i(0), i(1), i(11)}) + expect(37, 740, {u(6)}) +
                  reply(37, 740, {i(0), i(1), i(8)}));
  ASSERT_SESSION(full);
  EXPECT_EQ(full.r().deleteObjectFt(6u), 12);
  EXPECT_EQ(full.close(), "ok");
  // The server's own objects are never asked for.
  OpsSession own("");
  ASSERT_SESSION(own);
  // Ids 1 and 0 give 1 and 8 straight away; the empty script shows the database is not contacted.
  EXPECT_EQ(own.r().deleteObjectFt(1u), 1);
  EXPECT_EQ(own.r().deleteObjectFt(0u), 8);
  EXPECT_EQ(own.close(), "ok");
}

// Only documents other than "Remote" and "CGI" are removed from the index
// and the cache; here both stubs reach no server, so each attempt leaves
// its trace line.
TEST(KvsOpsTest, CacheCleanUpOnlyForStoredDocuments) {
  SettingsScope settings;
  OpsSession ses("");
  ASSERT_SESSION(ses);
  zrtest::TempDir dir;
  struct Row {
    std::string record;
    bool cleaned;
  };
  // Only the first row, a Text document with a Path line, is cleaned. The other rows each differ
  // from it by document type, a missing Path or the object type.
  const std::vector<Row> rows = {
      {"Type=Document\nDocumentType=Text\nPath=DC0x0000002a\n", true},
      {"Type=Document\nDocumentType=Remote\nPath=DC0x0000002a\n", false},
      {"Type=Document\nDocumentType=CGI\nPath=DC0x0000002a\n", false},
      {"Type=Document\nDocumentType=Text\n", false},
      {"Type=Collection\nPath=DC0x0000002a\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.record);
    // Verbosity 1 makes the stubs print their failures. Both stubs point at nothing listening (ft
    // port 1, dc ".dcport"), so each cleaning attempt leaves both trace lines.
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    ses.r().deleteDcFt(row.record.c_str());
    const std::string text = err.text();
    EXPECT_EQ(text.find("removing from ft failed") != std::string::npos, row.cleaned);
    EXPECT_EQ(text.find("removing from dc failed") != std::string::npos, row.cleaned);
  }
  EXPECT_EQ(ses.close(), "ok");
}

TEST(KvsOpsTest, RootChildrenInDistributedModeLeaveOutLongDeadServers) {
  SettingsScope settings;
  RString nowText;
  Environ::timeString_now(nowText);
  // The Dead times are derived from the current encoded time. "recent" is a minute old and "old"
  // two hours old, so the outcome does not depend on when the test runs.
  const uint32_t now = Environ::encodeTimeGMT(nowText.chars());
  const std::string recent = "Dead=" + hex8(now - 60) + "\n";
  const std::string old = "Dead=" + hex8(now - 7200) + "\n";
  OpsSession ses(objByQuery("Name=rootcollection", {3}) +
                 objByQuery("UServer=*", {20, 21, 22, 23, 24}) +
                 getObjects({20, 21, 22, 23, 24}, {20, 21, 22, 23, 24},
                            {recordOf(20, "UServer=10.0.0.7\nSString=A\n"),
                             recordOf(21, "UServer=10.0.0.8\nSString=B\n" + recent),
                             recordOf(22, "UServer=10.0.0.9\nSString=C\n" + old),
                             recordOf(23, "UServer=host.example\nSString=D\n"),
                             recordOf(24, "UServer=10.0.0.10\nSString=\n")}));
  ASSERT_SESSION(ses);
  ses.r().oidMap().setDistributed();
  GlobalOid root(0, 0);
  ObjIdArray children;
  EXPECT_EQ(ses.r().PrepGetChildColl(root, children), 0);
  std::vector<GlobalOid> globals;
  for (int32_t k = 0; k < children.count(); ++k) {
    GlobalOid g;
    ASSERT_TRUE(ses.r().oidMap().toGlobal(children[k].value(), g));
    globals.push_back(g);
  }
  // The local root collection (id 3) comes first, then one entry per remote server with object 0.
  // 21 stays despite its recent Dead line. 22 (long dead), 23 (a host name instead of an address)
  // and 24 (empty SString) are left out.
  const std::vector<GlobalOid> expected = {GlobalOid(0, 3), GlobalOid(0x0a000007u, 0),
                                           GlobalOid(0x0a000008u, 0)};
  EXPECT_EQ(globals, expected);
  EXPECT_EQ(ses.close(), "ok");
}

TEST(KvsOpsTest, LocalChildrenAndTheirFailure) {
  SettingsScope settings;
  // Request 6 answers two children, 7 and 8, for PrepGetChildColl. Request 37 answers error 8,
  // which PrepGetChildren returns with no children added.
  OpsSession ses(expect(6, 740, {u(4)}) + reply(6, 740, {i(0), i(2), i(7), i(8)}) +
                 expect(37, 740, {u(4)}) + reply(37, 740, {i(8), i(0)}));
  ASSERT_SESSION(ses);
  GlobalOid coll(0, 4);
  ObjIdArray children;
  EXPECT_EQ(ses.r().PrepGetChildColl(coll, children), 0);
  EXPECT_EQ(dbtest::values(children), (std::vector<uint32_t>{7, 8}));
  children.clear();
  EXPECT_EQ(ses.r().PrepGetChildren(coll, children), 8);
  EXPECT_EQ(children.count(), 0);
  EXPECT_EQ(ses.close(), "ok");
}

TEST(KvsOpsTest, RootRecordOfAnotherServer) {
  SettingsScope settings;
  struct Row {
    std::string local;
    std::string root;  // empty: not found (8)
  };
  // The expected root record of another server: ObjectID 0, a collection titled with the SString
  // and named by the address. DocCount, when present, adds a Subdocs line.
  const std::string head =
      "ObjectID=0x00000000\nType=Document\nDocumentType=collection\nTitle=en:Library\nName=10.0.0."
      "7\n";
  const std::vector<Row> rows = {
      {recordOf(20, "UServer=10.0.0.7\nSString=Library\nDocCount=12\n"), head + "Subdocs=12\n"},
      {recordOf(20, "UServer=10.0.0.7\nSString=Library\n"), head},
      {recordOf(20, "UServer=10.0.0.7\n"), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.local);
    OpsSession ses(objByQuery("UServer=10.0.0.7", {20}) + expect(3, 740, {u(20)}) +
                   reply(3, 740, {i(0), s(row.local)}));
    ASSERT_SESSION(ses);
    RString record;
    const int32_t code = ses.r().remoteRootRecord(0x0a000007u, record);
    if (row.root.empty()) {
      EXPECT_EQ(code, 8);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(dbtest::str(record), row.root);
    }
    EXPECT_EQ(ses.close(), "ok");
  }
  // When the query finds no object, the code is 8 and no record request follows.
  OpsSession none(objByQuery("UServer=10.0.0.9", {}));
  ASSERT_SESSION(none);
  RString record;
  EXPECT_EQ(none.r().remoteRootRecord(0x0a000009u, record), 8);
  EXPECT_EQ(none.close(), "ok");
}

// ---- remote server pool update ------------------------------------------

namespace kvsops_test_helpers {

// The script of the update's requests: the records of the dummy objects
// (and, with children, GETCHILDREN answers), then one command per address
// with the encoded time of the current second.
std::string poolScript(const std::vector<std::pair<uint32_t, std::string>>& objects,
                       const std::vector<std::pair<uint32_t, int>>& children,
                       const std::vector<std::string>& addresses, uint32_t encodedTime) {
  std::string script;
  // Each object's record request (3) is followed, only when children lists an entry for that
  // object, by a member request (37). Its reply holds the count and ids 100, 101, and so on.
  for (const auto& o : objects) {
    script += expect(3, 740, {u(o.first)}) + reply(3, 740, {i(0), s(o.second)});
    for (const auto& c : children)
      if (c.first == o.first) {
        std::vector<std::string> f{i(0), i(c.second)};
        for (int k = 0; k < c.second; ++k) f.push_back(i(100 + k));
        script += expect(37, 740, {u(o.first)}) + reply(37, 740, f);
      }
  }
  for (const std::string& a : addresses)
    script += expect(24, 740,
                     {i(1), s("server_pool_todo_list_entry send " + a + " " + hex8(encodedTime))}) +
              reply(24, 740, {s(a == "9.1.1.1" ? "failed" : "successful")});
  return script;
}

uint32_t encodedNow() {
  // The current time text, encoded the same way the commands encode it, so it can be compared with
  // what the script expects.
  RString now;
  Environ::timeString_now(now);
  return Environ::encodeTimeGMT(now.chars());
}

}  // namespace kvsops_test_helpers

TEST(KvsOpsTest, PoolUpdateSendsOneCommandPerServerInAddressOrder) {
  const std::string dummy = "Type=Document\nDocumentType=collection\n";
  // Objects 5 and 7 share server 0x09010101 yet yield one command. Object 8's malformed RemoteID
  // yields none.
  const std::vector<std::pair<uint32_t, std::string>> objects = {
      {5, recordOf(5, dummy + "RemoteID=0x09010101 0x00000002\n")},
      {6, recordOf(6, dummy + "RemoteID=0x0a000002 0x00000003\n")},
      {7, recordOf(7, dummy + "RemoteID=0x09010101 0x00000004\n")},
      {8, recordOf(8, dummy + "RemoteID=junk\n")},
  };
  struct Row {
    const char* what;
    bool checkChildren;
    std::vector<std::pair<uint32_t, int>> children;
    std::vector<std::string> addresses;
  };
  const std::vector<Row> rows = {
      {"two servers, byte order of the addresses", false, {}, {"10.0.0.2", "9.1.1.1"}},
      {"a dummy collection with a child holds its server back",
       true,
       {{5, 0}, {6, 0}, {7, 1}},
       {"10.0.0.2"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The commands carry the current second: a run that crosses a second
    // boundary is repeated.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A time read before and after the run. When they differ and the fake objected, the mismatch
      // may come only from the second in the command, so the attempt is repeated, up to three
      // times.
      const uint32_t before = encodedNow();
      zrtest::FreshLoop loop;
      FakeDb fake;
      ASSERT_TRUE(fake.start(negotiate("T l") + handshake() +
                             poolScript(objects, row.children, row.addresses, before)));
      DBStubPtr db = new DBStub("127.0.0.1", fake.port(), true, 740);
      EXPECT_TRUE(
          SimpleServerUpdate::processDummyObjects(*db, idArray({5, 6, 7, 8}), row.checkChildren));
      const uint32_t after = encodedNow();
      // The stub is released before asking for the verdict, the same order close() uses in
      // OpsSession.
      db = nullptr;
      const std::string verdict = fake.finish();
      if (before != after && verdict != "ok") continue;
      EXPECT_EQ(verdict, "ok");
      break;
    }
  }
  zrtest::FreshLoop loop;
  FakeDb fake;
  ASSERT_TRUE(fake.start(negotiate("T l") + handshake()));
  DBStubPtr db = new DBStub("127.0.0.1", fake.port(), true, 740);
  // An empty id list needs only negotiation and handshake: no record request, no command, and the
  // call still returns true.
  EXPECT_TRUE(SimpleServerUpdate::processDummyObjects(*db, ObjIdArray(), true));
  db = nullptr;
  EXPECT_EQ(fake.finish(), "ok");
}
