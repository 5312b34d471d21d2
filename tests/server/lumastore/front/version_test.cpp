// Versions of documents through the session's side of the protocol,
// against the real program: the client flows of check-in, check-out and
// revert, purge and free, insertion of versions, linking a version into a
// collection, and restarts after a kill between the two transactions of a
// request. After every test a checker of the version invariants runs on the
// stopped database.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "lumastorekit.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/storage/base.h"

namespace versiontest {

using lumatest::DbPeer;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;

const uint32_t kX = 4294967295u;
// The seeded objects: two collections and two documents of the first.
const uint32_t kColl = 4, kOther = 5, kDoc = 6, kPlain = 7;

// Copies exactly length() characters, so the result needs no terminator and keeps any embedded
// NUL.
std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// Prefixing a newline lets the first line match, and the full-line search keeps "Name=vdoc" from
// matching "Name=vdoc2". A line matches only if a newline follows it: hasLine("A=1\nB=2\n", "B=2")
// is true, but hasLine("A=1\nB=2", "B=2") is false.
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Runs in SetUp before any server start. The constants kColl, kOther, kDoc and kPlain assume these
// four objects get ids 4 to 7 in this order. Both documents name kColl (0x00000004) as their
// parent.
void seed(const LumastoreHome& home) {
  ASSERT_TRUE(lumatest::seedObjects(
      home,
      {{"TType=LinkDest\nTLinkDest=Collection\nName=vcoll\n", "Parent=0x00000002\n"},
       {"TType=LinkDest\nTLinkDest=Collection\nName=othercoll\n", "Parent=0x00000002\n"},
       {"TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nTDocument=text\nName=vdoc\n"
        "Title=en:Versioned\n",
        "Parent=0x00000004\n"},
       {"TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nTDocument=text\nName=plain\n",
        "Parent=0x00000004\n"}}))
      << home.log();
}

// The version invariants over the objects 1..maxId of the open database:
// one "damage: ..." line per violation, one "leftover: <id>" line per
// parentless document without row (what a crash between the two
// transactions of a check-out or insert-version leaves).
std::string checkVersions(uint32_t maxId) {
  // The managers come from the current request state, so this works only inside an inspectDatabase
  // callback. snapshot is its only caller, and it calls it there.
  DBVersionManager* versions = DBRequestState::current().current_managers.versions;
  DBHierarchyManager* hierarchy = DBRequestState::current().current_managers.hierarchy;
  std::ostringstream out;
  // Version rows grouped by their initial id, giving one entry per versioned document.
  std::map<uint32_t, std::vector<DBVersionInfo>> sequences;
  for (uint32_t id = 1; id <= maxId; ++id) {
    DBVersionInfo info;
    DBObjectPtr object;
    const bool exists = DBObjectPtr::Get(object, ObjectID(id));
    std::vector<DBHierarchyManager::DocumentRow> rows;
    hierarchy->getDocumentRows(ObjectID(id), rows);
    // An object without a version row is checked only as a possible leftover: an existing document
    // that has no document-table row at all.
    if (!versions->getVersionInfo(ObjectID(id), info)) {
      if (exists && object->isDocument() && rows.empty()) out << "leftover: " << id << "\n";
      continue;
    }
    if (!exists) out << "damage: row of missing object " << id << "\n";
    sequences[info.initial].push_back(info);
  }
  for (const auto& entry : sequences) {
    const std::vector<DBVersionInfo>& rows = entry.second;
    // committed, experimental and final belong to the whole sequence, so every row is compared
    // against the first row's values.
    const DBVersionInfo& first = rows.front();
    // Tracks the lowest object id in the sequence. The map key (the initial id) must equal it.
    uint32_t smallest = first.objectId;
    std::vector<DBVersionInfo> numbered;
    for (const DBVersionInfo& r : rows) {
      smallest = std::min(smallest, r.objectId);
      if (r.committed != first.committed || r.experimental != first.experimental ||
          r.final != first.final)
        out << "damage: sequence " << entry.first << " disagrees at " << r.objectId << "\n";
      // Both numbers kX mark the experimental row. It must be the id that the sequence names as
      // experimental, and it may not be chained to other rows.
      if (r.major == kX && r.minor == kX) {
        if (r.objectId != first.experimental)
          out << "damage: stray experimental " << r.objectId << "\n";
        if (r.next != 0 || r.previous != 0)
          out << "damage: experimental chained " << r.objectId << "\n";
      } else {
        // Only rows with real numbers take part in the chain and duplicate checks below.
        numbered.push_back(r);
      }
    }
    if (entry.first != smallest)
      out << "damage: initial " << entry.first << " is not the first version\n";
    // final is the experimental id if there is one, otherwise the committed id. For example,
    // committed 6 and experimental 0 give final 6; with experimental 9, final must be 9.
    if (first.final != (first.experimental != 0 ? first.experimental : first.committed))
      out << "damage: final of " << entry.first << "\n";
    // Sorting by major, then minor, gives the expected chain. For 1.0, 1.5, 2.0 with ids 6, 10, 9
    // the links must be 6:(0,10), 10:(6,9), 9:(10,0), with 0 at both ends.
    std::sort(numbered.begin(), numbered.end(), [](const DBVersionInfo& a, const DBVersionInfo& b) {
      return a.major != b.major ? a.major < b.major : a.minor < b.minor;
    });
    bool committedFound = false;
    for (size_t i = 0; i < numbered.size(); ++i) {
      // The committed id must be one of the numbered rows, not the experimental one.
      committedFound = committedFound || numbered[i].objectId == first.committed;
      const uint32_t previous = i > 0 ? numbered[i - 1].objectId : 0;
      const uint32_t next = i + 1 < numbered.size() ? numbered[i + 1].objectId : 0;
      if (numbered[i].previous != previous || numbered[i].next != next)
        out << "damage: chain at " << numbered[i].objectId << "\n";
      // After sorting, a duplicate number shows up as two equal neighbours.
      if (i > 0 && numbered[i].major == numbered[i - 1].major &&
          numbered[i].minor == numbered[i - 1].minor)
        out << "damage: number twice in " << entry.first << "\n";
    }
    if (!committedFound) out << "damage: committed " << first.committed << " not numbered\n";
    // Floating rows belong to the committed version only.
    for (const DBVersionInfo& r : rows) {
      // Only the committed version may hold a 0.0 (floating) collection row. Other versions may
      // appear in collections only with their own numbers, as a pinned link does.
      if (r.objectId == first.committed) continue;
      std::vector<DBHierarchyManager::DocumentRow> docRows;
      hierarchy->getDocumentRows(ObjectID(r.objectId), docRows);
      for (const auto& d : docRows)
        if (d.major == 0 && d.minor == 0) out << "damage: floating row of " << r.objectId << "\n";
    }
  }
  // Leaves no error code from failed lookups of absent ids for the caller of the inspection.
  DBRequestState::current().db_error_code = 0;
  return out.str();
}

// Keeps only lines that start with "damage:". "leftover:" lines are dropped, because a kill
// between transactions may leave them; KillBetweenTheTwoTransactions checks those separately.
std::string damageOf(const std::string& report) {
  std::string damage;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("damage:", 0) == 0) damage += line + "\n";
  return damage;
}

// What the tests read of the stopped database in one child: the checker's
// report, client texts of objects, and document-table rows of collections.
struct Snapshot {
  // The checker's report: the part before the first \x1e separator.
  std::string report;
  std::map<uint32_t, std::string> texts;
  std::map<uint32_t, std::string> rows;  // "doc:major.minor " per row, by collection
};

// maxId bounds the checker's scan. The default of 40 covers the seeded objects and the few
// versions of small tests. TearDown passes 800 because GetObjectsShowsEachOwnVersion creates 407
// objects plus up to 100 checked-out copies.
Snapshot snapshot(const LumastoreHome& home, const std::vector<uint32_t>& objects,
                  const std::vector<uint32_t>& collections, uint32_t maxId = 40) {
  // Everything is read in one inspection of the stopped database. The result is the report
  // followed by "key\x1fvalue" parts, each part ended by \x1e.
  const std::string all = lumatest::inspectDatabase(home, [&](DBServerEngine&) {
    std::ostringstream out;
    // The report comes first and is closed by \x1e, so one getline reads it back.
    out << checkVersions(maxId) << "\x1e";
    for (uint32_t id : objects) {
      DBObjectPtr p;
      out << id << "\x1f"
          << (DBObjectPtr::Get(p, ObjectID(id)) ? str(p->getClientText()) : "<none>") << "\x1e";
    }
    DBHierarchyManager* h = DBRequestState::current().current_managers.hierarchy;
    for (uint32_t c : collections) {
      std::vector<DBHierarchyManager::DocumentRow> rows;
      // Rows are sorted by document id, so the compared string does not depend on table order,
      // e.g. "6:0.0 7:0.0 ".
      h->getChildDocumentRows(ObjectID(c), rows);
      std::sort(
          rows.begin(), rows.end(),
          [](const DBHierarchyManager::DocumentRow& a, const DBHierarchyManager::DocumentRow& b) {
            return a.document.value() < b.document.value();
          });
      // The "c" prefix keeps collection keys apart from object-id keys when the string is parsed
      // below.
      out << "c" << c << "\x1f";
      for (const auto& r : rows)
        out << r.document.value() << ":" << r.major << "." << r.minor << " ";
      out << "\x1e";
    }
    DBRequestState::current().db_error_code = 0;
    return out.str();
  });
  Snapshot s;
  std::istringstream in(all);
  std::string part;
  std::getline(in, s.report, '\x1e');
  while (std::getline(in, part, '\x1e')) {
    const size_t sep = part.find('\x1f');
    // Parts without a key separator are ignored.
    if (sep == std::string::npos) continue;
    const std::string key = part.substr(0, sep), value = part.substr(sep + 1);
    // Keys starting with 'c' are collection ids whose rows follow. Any other key is a numeric
    // object id.
    if (key[0] == 'c')
      s.rows[static_cast<uint32_t>(std::stoul(key.substr(1)))] = value;
    else
      s.texts[static_cast<uint32_t>(std::stoul(key))] = value;
  }
  return s;
}

class VersionTest : public ::testing::Test {
 protected:
  // Seeding happens before the test body runs. Tests that seed more objects, as
  // GetObjectsShowsEachOwnVersion does, therefore get ids after kPlain, starting at 8.
  void SetUp() override { seed(home); }
  // Every request helper goes through peer, so each test calls start before asking. The session is
  // trusted and identified as boss in system.
  void start() {
    ASSERT_TRUE(server.start(home)) << home.log();
    peer.reset(new DbPeer);
    ASSERT_TRUE(peer->connect(server.port(), true));
    ASSERT_EQ(lumatest::identifyTrusted(*peer, home, "boss", "system"), "0x00000000 boss(system)");
  }
  // Closes the connection first, then requires the server to stop with exit status 0.
  void stop() {
    peer.reset();
    ASSERT_EQ(server.stop(), 0) << home.log();
  }
  // A failed round trip is reported but does not end the test; the helper then returns the default
  // reply.
  DbReply ask(int32_t code, std::initializer_list<DbArg> args) {
    DbReply r;
    EXPECT_TRUE(lumatest::roundTrip(*peer, code, args, r)) << code;
    return r;
  }
  // The comment goes out as the fourth argument. Only the error code is returned; 0 means checked
  // in.
  int32_t checkIn(uint32_t id, uint32_t major, uint32_t minor, const char* comment = "") {
    return ask(DbCode::CHECKINVERSION,
               {DbArg::u(id), DbArg::u(major), DbArg::u(minor), DbArg::c(comment)})
        .error;
  }
  // The id answered, or 0x80000000 + error.
  uint32_t idOf(int32_t code, std::initializer_list<DbArg> args) {
    const DbReply r = ask(code, args);
    // Ids and errors share one value: errors are shifted above 0x80000000, e.g. error 44 becomes
    // 0x8000002C. A success therefore tests as below 0x80000000.
    return r.error == 0 ? r.id.value() : 0x80000000u + static_cast<uint32_t>(r.error);
  }
  uint32_t lookup(int32_t code, uint32_t id) { return idOf(code, {DbArg::u(id)}); }
  // Ids come back in reply order. The error is passed out only when asked for.
  std::vector<uint32_t> history(uint32_t id, int32_t* error = nullptr) {
    const DbReply r = ask(DbCode::GETVERSIONHISTORY, {DbArg::u(id)});
    if (error != nullptr) *error = r.error;
    std::vector<uint32_t> ids;
    for (int32_t i = 0; i < r.ids.count(); ++i) ids.push_back(r.ids[i].value());
    return ids;
  }
  // After every test: stop the server if it still runs, then scan ids up to 800 on the stopped
  // database. Any damage line fails the test; leftovers are allowed.
  void TearDown() override {
    if (server.child().running()) stop();
    const std::string report = snapshot(home, {}, {}, 800).report;
    EXPECT_EQ(damageOf(report), "") << report;
  }

  // Builds expected values in the same encoding that idOf uses for errors.
  static uint32_t err(int32_t e) { return 0x80000000u + static_cast<uint32_t>(e); }

  LumastoreHome home;
  LumastoreProgram server;
  std::unique_ptr<DbPeer> peer;
};

// The client flow: the forced first check-in, check-out, changes, check-in
// with the next and with given numbers, revert, and the lookups with 44 and
// 46 where the client expects them.
TEST_F(VersionTest, CheckInCheckOutRevert) {
  // Starts with no version history: kDoc is a plain seeded document.
  start();
  // Never checked in: 44 everywhere but the actual version (its own id).
  for (int32_t code : {DbCode::GETCOMMITTEDVERSION, DbCode::GETEXPERIMENTALVERSION,
                       DbCode::GETFINALVERSION, DbCode::CHECKOUTVERSION})
    EXPECT_EQ(lookup(code, kDoc), err(44)) << code;
  // The actual version of an unversioned document is the document itself.
  EXPECT_EQ(lookup(DbCode::GETACTUALVERSION, kDoc), kDoc);
  int32_t error = 0;
  EXPECT_TRUE(history(kDoc, &error).empty());
  EXPECT_EQ(error, 44);
  // An id that names no object answers 8.
  EXPECT_EQ(lookup(DbCode::GETCOMMITTEDVERSION, 999), err(8));

  // The session server sends the comment as its attribute line.
  ASSERT_EQ(checkIn(kDoc, kX, kX, "ZR_VersionComment=first\n"), 0);
  // The first check-in turns kDoc itself into the committed version, numbered 1.0 in the later
  // snapshot.
  EXPECT_EQ(lookup(DbCode::GETCOMMITTEDVERSION, kDoc), kDoc);
  EXPECT_EQ(lookup(DbCode::GETEXPERIMENTALVERSION, kDoc), err(46));
  EXPECT_EQ(idOf(DbCode::GETVERSION, {DbArg::u(kDoc), DbArg::u(kX), DbArg::u(kX)}), err(46));
  EXPECT_EQ(checkIn(kDoc, kX, kX), 46);  // no experimental version to check in

  // Check-out creates a new object, the experimental version, and answers its id.
  const uint32_t e1 = lookup(DbCode::CHECKOUTVERSION, kDoc);
  ASSERT_LT(e1, 0x80000000u);
  EXPECT_EQ(lookup(DbCode::CHECKOUTVERSION, kDoc), err(26));  // one experimental version at a time
  EXPECT_EQ(checkIn(kDoc, kX, kX), 26);                       // not the experimental version
  for (int32_t code :
       {DbCode::GETEXPERIMENTALVERSION, DbCode::GETFINALVERSION, DbCode::GETACTUALVERSION})
    EXPECT_EQ(lookup(code, kDoc), e1) << code;
  EXPECT_EQ(idOf(DbCode::GETVERSION, {DbArg::u(kDoc), DbArg::u(kX), DbArg::u(kX)}), e1);
  // GETVERSION accepts any member of the sequence: asked through e1, version 1.0 is kDoc.
  EXPECT_EQ(idOf(DbCode::GETVERSION, {DbArg::u(e1), DbArg::u(1), DbArg::u(0)}), kDoc);
  EXPECT_EQ(idOf(DbCode::GETVERSION, {DbArg::u(kDoc), DbArg::u(9), DbArg::u(9)}), err(8));
  // Ordinary attributes may be added to the experimental version.
  EXPECT_EQ(ask(DbCode::ZR_CHANGE_VERSION, {DbArg::u(e1), DbArg::s("add Title=de:Neu")}).error, 0);
  // "ZR_Version" stays protected.
  EXPECT_EQ(ask(DbCode::ZR_CHANGE_VERSION, {DbArg::u(e1), DbArg::s("add ZR_Version=3.0")}).error,
            20);

  // Passing kX numbers takes the next minor number after 1.0. The snapshot shows the newline in
  // the comment stored as a space.
  ASSERT_EQ(checkIn(e1, kX, kX, "second\nline"), 0);  // 1.1
  EXPECT_EQ(lookup(DbCode::GETCOMMITTEDVERSION, kDoc), e1);
  EXPECT_EQ(lookup(DbCode::GETFINALVERSION, e1), e1);
  EXPECT_EQ(history(kDoc), (std::vector<uint32_t>{kDoc, e1}));
  // e1 is now committed, so a new check-out is allowed and gives e2.
  const uint32_t e2 = lookup(DbCode::CHECKOUTVERSION, kDoc);
  ASSERT_LT(e2, 0x80000000u);
  // Over the wire: the experimental version reads so and can be changed;
  // the committed one cannot be changed (1) but can be locked.
  DbReply read = ask(DbCode::GETOBJECT, {DbArg::u(e2)});
  EXPECT_TRUE(hasLine(str(read.text), "ZR_Version=experimental")) << str(read.text);
  EXPECT_EQ(ask(DbCode::CHANGEOBJECT, {DbArg::u(e2), DbArg::s("add Keyword=draft")}).error, 0);
  EXPECT_EQ(ask(DbCode::CHANGEOBJECT, {DbArg::u(e1), DbArg::s("add Keyword=draft")}).error, 1);
  EXPECT_EQ(ask(DbCode::GETANDLOCK, {DbArg::u(e1)}).error, 0);
  EXPECT_EQ(ask(DbCode::UNLOCK, {DbArg::u(e1)}).error, 0);
  stop();

  // The collection lists the committed version, which carries the names;
  // the experimental version reads so; only it passes the write check.
  Snapshot s = snapshot(home, {kDoc, e1, e2}, {kColl});
  // The collection row has moved from kDoc to the committed e1. The leading "7" is kPlain, whose
  // id sorts first.
  EXPECT_EQ(s.rows[kColl], "7:0.0 " + std::to_string(e1) + ":0.0 ");
  EXPECT_TRUE(hasLine(s.texts[e1], "Name=vdoc")) << s.texts[e1];
  EXPECT_TRUE(hasLine(s.texts[e1], "ZR_Version=1.1")) << s.texts[e1];
  EXPECT_TRUE(hasLine(s.texts[e1], "Title=de:Neu")) << s.texts[e1];
  EXPECT_TRUE(hasLine(s.texts[e1], "ZR_VersionComment=second line")) << s.texts[e1];
  EXPECT_TRUE(hasLine(s.texts[e1], "ZR_VersionOwner=boss")) << s.texts[e1];
  // The names went with the collection row to e1. kDoc keeps only its own version lines.
  EXPECT_FALSE(hasLine(s.texts[kDoc], "Name=vdoc")) << s.texts[kDoc];
  EXPECT_TRUE(hasLine(s.texts[kDoc], "ZR_Version=1.0")) << s.texts[kDoc];
  EXPECT_TRUE(hasLine(s.texts[kDoc], "ZR_VersionComment=first")) << s.texts[kDoc];
  EXPECT_TRUE(hasLine(s.texts[e2], "ZR_Version=experimental")) << s.texts[e2];
  EXPECT_FALSE(hasLine(s.texts[e2], "ZR_VersionComment=second line")) << s.texts[e2];
  EXPECT_TRUE(hasLine(s.texts[e2], "Title=de:Neu")) << s.texts[e2];
  // Calls checkWrite directly in the database: e1 (committed) must fail with error 1, and e2
  // (experimental) must pass, giving "1 w ".
  const std::string checks = lumatest::inspectDatabase(home, [&](DBServerEngine&) {
    std::string out;
    const RStringSet none;
    for (uint32_t id : {e1, e2}) {
      DBObjectPtr p;
      DBAccessCache cache;
      // Resets the error before each check, so the code read afterwards belongs to that check
      // alone.
      DBRequestState::current().db_error_code = 0;
      const bool ok =
          DBObjectPtr::Get(p, ObjectID(id)) && p->checkWrite(cache, 1, "system", none, none);
      out += ok ? "w" : std::to_string(DBRequestState::current().db_error_code);
      out += " ";
    }
    return out;
  });
  EXPECT_EQ(checks, "1 w ");

  start();
  // Given numbers must lie above the committed 1.1. Both 1.1 and 1.0 are refused, and 2.0 is
  // accepted.
  EXPECT_EQ(checkIn(e2, 1, 1), 26);  // not above the committed 1.1
  EXPECT_EQ(checkIn(e2, 1, 0), 26);
  EXPECT_EQ(checkIn(e2, 2, 0, "big step"), 0);
  EXPECT_EQ(idOf(DbCode::GETVERSION, {DbArg::u(kDoc), DbArg::u(2), DbArg::u(0)}), e2);
  // Revert to the committed version without experimental one: refused.
  EXPECT_EQ(ask(DbCode::REVERTTOVERSION, {DbArg::u(kDoc), DbArg::u(2), DbArg::u(0)}).error, 26);
  // Reverting to a number absent from the history answers 8.
  EXPECT_EQ(ask(DbCode::REVERTTOVERSION, {DbArg::u(kDoc), DbArg::u(5), DbArg::u(0)}).error, 8);
  // Check-out through e2, which now holds the committed 2.0, gives the experimental e3.
  const uint32_t e3 = lookup(DbCode::CHECKOUTVERSION, e2);
  ASSERT_LT(e3, 0x80000000u);
  // Reverting to 1.0 erases every later version. The reply names the kept version as id, and lists
  // the erased ids in the order 1.1, 2.0, experimental, with their texts concatenated.
  const DbReply reverted = ask(DbCode::REVERTTOVERSION, {DbArg::u(e2), DbArg::u(1), DbArg::u(0)});
  ASSERT_EQ(reverted.error, 0);
  EXPECT_EQ(reverted.id.value(), kDoc);
  ASSERT_EQ(reverted.count, 3);
  EXPECT_EQ(reverted.ids[0].value(), e1);
  EXPECT_EQ(reverted.ids[1].value(), e2);
  EXPECT_EQ(reverted.ids[2].value(), e3);
  const std::string texts = str(reverted.text);
  const std::string t1 = texts.substr(0, reverted.lengths[0]);
  const std::string t2 = texts.substr(reverted.lengths[0], reverted.lengths[1]);
  const std::string t3 = texts.substr(reverted.lengths[0] + reverted.lengths[1]);
  EXPECT_TRUE(hasLine(t1, "ZR_Version=1.1")) << t1;
  EXPECT_TRUE(hasLine(t2, "ZR_Version=2.0")) << t2;
  EXPECT_TRUE(hasLine(t3, "ZR_Version=experimental")) << t3;
  EXPECT_EQ(static_cast<int32_t>(t3.size()), reverted.lengths[2]);
  // Only kDoc is left in the history, and it is committed again.
  EXPECT_EQ(history(kDoc), (std::vector<uint32_t>{kDoc}));
  EXPECT_EQ(lookup(DbCode::GETCOMMITTEDVERSION, kDoc), kDoc);
  EXPECT_EQ(lookup(DbCode::GETCOMMITTEDVERSION, e1), err(8));  // erased
  stop();
  s = snapshot(home, {kDoc, e1}, {kColl});
  // The collection row is back on kDoc. It sorts before kPlain because 6 < 7.
  EXPECT_EQ(s.rows[kColl], std::to_string(kDoc) + ":0.0 " + std::to_string(kPlain) + ":0.0 ");
  EXPECT_TRUE(hasLine(s.texts[kDoc], "Name=vdoc")) << s.texts[kDoc];
  EXPECT_EQ(s.texts[e1], "<none>");
}

// Rights: a session that may not write the document changes nothing; the
// reading requests need the read right.
TEST_F(VersionTest, AnonymousMayNotChangeVersions) {
  start();
  // One committed version exists, so each of the requests below would otherwise have something to
  // act on.
  ASSERT_EQ(checkIn(kDoc, kX, kX), 0);
  DbPeer anonymous;
  // This second peer connects without the trusted flag and is never identified.
  ASSERT_TRUE(anonymous.connect(server.port(), false));
  struct Case {
    int32_t code;
    std::vector<uint32_t> args;
  };
  for (const Case& c : std::vector<Case>{{DbCode::CHECKOUTVERSION, {kDoc}},
                                         {DbCode::CHECKINVERSION, {kPlain, kX, kX}},
                                         {DbCode::COMMITVERSION, {kDoc, 1, 0}},
                                         {DbCode::ZR_LINKDOCUMENTVERSION, {kDoc, 1, 0, kOther}},
                                         {DbCode::ZR_FREE_VERSION, {kDoc, 1, 0}}}) {
    // Requests are written by hand on the raw stream, each with header 740 and its own code,
    // followed by its arguments.
    rpcstream& out = anonymous.stream();
    out << RpcHdr(740, c.code);
    for (uint32_t a : c.args) out << a;
    // CHECKINVERSION carries two more fields after the three ids, written here as 1 and an empty
    // string.
    if (c.code == DbCode::CHECKINVERSION) out << uint32_t(1) << "";
    out.flush();
    ASSERT_TRUE(out.good());
    RpcHdr h;
    DbReply r;
    // The reply header repeats the request code, and every case must answer error 1.
    ASSERT_TRUE(anonymous.receive(h, r));
    EXPECT_EQ(h.request, c.code);
    EXPECT_EQ(r.error, 1) << c.code;
  }
  // Nothing changed: kDoc still has one version, and kPlain was never versioned.
  EXPECT_EQ(history(kDoc), (std::vector<uint32_t>{kDoc}));
  EXPECT_EQ(history(kPlain).size(), 0u);
}

// The purge and free flow of the session: history, one delete per version,
// then free of the kept one: an ordinary document again.
TEST_F(VersionTest, PurgeAndFree) {
  start();
  ASSERT_EQ(checkIn(kDoc, kX, kX), 0);
  const uint32_t e1 = lookup(DbCode::CHECKOUTVERSION, kDoc);
  ASSERT_EQ(checkIn(e1, kX, kX), 0);  // 1.1, committed
  const uint32_t e2 = lookup(DbCode::CHECKOUTVERSION, kDoc);
  // The history lists 1.0, 1.1 and the experimental e2.
  ASSERT_EQ(history(kDoc), (std::vector<uint32_t>{kDoc, e1, e2}));
  // Free is refused (26) while the sequence still has three versions. Id 0 answers 8.
  EXPECT_EQ(ask(DbCode::ZR_FREE_VERSION, {DbArg::u(e1), DbArg::u(1), DbArg::u(1)}).error, 26);
  EXPECT_EQ(ask(DbCode::ZR_FREE_VERSION, {DbArg::u(0), DbArg::u(1), DbArg::u(1)}).error, 8);
  // There is no 7.0 in the history, so the answer is 8.
  EXPECT_EQ(ask(DbCode::ZR_DELETE_VERSION, {DbArg::u(kDoc), DbArg::u(7), DbArg::u(0)}).error, 8);
  // The session skips nothing here: experimental, then 1.0; 1.1 is kept.
  DbReply d = ask(DbCode::ZR_DELETE_VERSION, {DbArg::u(kDoc), DbArg::u(kX), DbArg::u(kX)});
  EXPECT_EQ(d.error, 0);
  EXPECT_TRUE(hasLine(str(d.text), "ZR_Version=experimental")) << str(d.text);
  // Deleting through e1 still finds 1.0 (kDoc) in the same sequence.
  d = ask(DbCode::ZR_DELETE_VERSION, {DbArg::u(e1), DbArg::u(1), DbArg::u(0)});
  EXPECT_EQ(d.error, 0);
  EXPECT_TRUE(hasLine(str(d.text), "ZR_Version=1.0")) << str(d.text);
  EXPECT_EQ(ask(DbCode::ZR_DELETE_VERSION, {DbArg::u(e1), DbArg::u(1), DbArg::u(1)}).error,
            26);  // the only one
  // Only e1 (1.1) remains, so it is the whole history.
  EXPECT_EQ(history(e1), (std::vector<uint32_t>{e1}));
  // Freeing the last version ends the history, and later history requests answer 44.
  EXPECT_EQ(ask(DbCode::ZR_FREE_VERSION, {DbArg::u(e1), DbArg::u(1), DbArg::u(1)}).error, 0);
  int32_t error = 0;
  EXPECT_TRUE(history(e1, &error).empty());
  EXPECT_EQ(error, 44);
  stop();
  const Snapshot s = snapshot(home, {e1, kDoc, e2}, {kColl});
  // The freed e1 keeps its names but no longer has a ZR_Version line.
  EXPECT_EQ(s.texts.at(e1).find("ZR_Version="), std::string::npos) << s.texts.at(e1);
  EXPECT_TRUE(hasLine(s.texts.at(e1), "Name=vdoc"));
  EXPECT_EQ(s.texts.at(kDoc), "<none>");
  EXPECT_EQ(s.texts.at(e2), "<none>");
  // e1's row sorts after kPlain's because its id is larger than 7.
  EXPECT_EQ(s.rows.at(kColl), std::to_string(kPlain) + ":0.0 " + std::to_string(e1) + ":0.0 ");
}

// Deleting the committed version makes its predecessor the committed one,
// with the collection rows and names.
TEST_F(VersionTest, DeleteCommittedVersion) {
  start();
  ASSERT_EQ(checkIn(kDoc, kX, kX), 0);
  const uint32_t e1 = lookup(DbCode::CHECKOUTVERSION, kDoc);
  ASSERT_EQ(checkIn(e1, kX, kX), 0);
  // Deleting the committed 1.1 (e1) moves committed status, the names and the collection row back
  // to kDoc.
  const DbReply d = ask(DbCode::ZR_DELETE_VERSION, {DbArg::u(kDoc), DbArg::u(1), DbArg::u(1)});
  ASSERT_EQ(d.error, 0);
  EXPECT_TRUE(hasLine(str(d.text), "ZR_Version=1.1"));
  EXPECT_EQ(lookup(DbCode::GETCOMMITTEDVERSION, kDoc), kDoc);
  stop();
  const Snapshot s = snapshot(home, {kDoc}, {kColl});
  EXPECT_TRUE(hasLine(s.texts.at(kDoc), "Name=vdoc"));
  EXPECT_EQ(s.rows.at(kColl), std::to_string(kDoc) + ":0.0 " + std::to_string(kPlain) + ":0.0 ");
}

// Versions inserted with numbers above and below the committed one and as
// the experimental version; their version lines stay in the record.
TEST_F(VersionTest, InsertVersion) {
  start();
  const char* text = "Type=Document\nDocumentType=text\nTitle=en:Imported\nZR_Version=9.9\n";
  // Returns the new id, or an error encoded as in idOf.
  auto insert = [&](uint32_t seq, uint32_t major, uint32_t minor, const char* params) {
    return idOf(DbCode::ZR_INSERT_VERSION, {DbArg::u(seq), DbArg::u(major), DbArg::u(minor),
                                            DbArg::c(text), DbArg::c(params)});
  };
  EXPECT_EQ(insert(kDoc, 2, 0, ""), err(44));  // only into an existing history
  ASSERT_EQ(checkIn(kDoc, kX, kX), 0);
  const uint32_t v2 =
      insert(kDoc, 2, 0, "ZR_VersionComment=imported\nZR_VersionOwner=anne\nOther=x\n");
  ASSERT_LT(v2, 0x80000000u);
  EXPECT_EQ(lookup(DbCode::GETCOMMITTEDVERSION, kDoc), v2);
  // A version between 1.0 and 2.0 leaves the committed version at v2.
  const uint32_t v15 = insert(kDoc, 1, 5, "ZR_VersionComment=between\n");
  ASSERT_LT(v15, 0x80000000u);
  EXPECT_EQ(lookup(DbCode::GETCOMMITTEDVERSION, kDoc), v2);
  // A number already in use answers 9, and 0.0 answers 26.
  EXPECT_EQ(insert(kDoc, 2, 0, ""), err(9));
  EXPECT_EQ(insert(kDoc, 0, 0, ""), err(26));
  // The experimental version may be inserted through any member, here v15. A second one is refused
  // with 26.
  const uint32_t vx = insert(v15, kX, kX, "");
  ASSERT_LT(vx, 0x80000000u);
  EXPECT_EQ(insert(kDoc, kX, kX, ""), err(26));
  EXPECT_EQ(lookup(DbCode::GETEXPERIMENTALVERSION, kDoc), vx);
  // The history lists kDoc, v2, v15, vx in this order, not sorted by number.
  EXPECT_EQ(history(v2), (std::vector<uint32_t>{kDoc, v2, v15, vx}));
  // The version chain: 1.0, 1.5, 2.0.
  EXPECT_EQ(idOf(DbCode::GETVERSION, {DbArg::u(kDoc), DbArg::u(1), DbArg::u(5)}), v15);
  stop();
  const Snapshot s = snapshot(home, {v2, v15, vx}, {kColl});
  EXPECT_TRUE(hasLine(s.texts.at(v2), "ZR_VersionComment=imported")) << s.texts.at(v2);
  EXPECT_TRUE(hasLine(s.texts.at(v2), "ZR_VersionOwner=anne")) << s.texts.at(v2);
  EXPECT_TRUE(hasLine(s.texts.at(v2), "ZR_Version=2.0")) << s.texts.at(v2);
  EXPECT_EQ(s.texts.at(v2).find("ZR_Version=9.9"), std::string::npos);
  EXPECT_EQ(s.texts.at(v2).find("Other=x"), std::string::npos);
  EXPECT_TRUE(hasLine(s.texts.at(v2), "Name=vdoc")) << s.texts.at(v2);
  EXPECT_TRUE(hasLine(s.texts.at(v15), "ZR_VersionComment=between"));
  EXPECT_TRUE(hasLine(s.texts.at(vx), "ZR_Version=experimental"));
  // The collection row went to the new committed v2.
  EXPECT_EQ(s.rows.at(kColl), std::to_string(kPlain) + ":0.0 " + std::to_string(v2) + ":0.0 ");
}

// A version linked into a collection stays there, with its own numbers,
// after a later check-in.
TEST_F(VersionTest, LinkDocumentVersion) {
  start();
  ASSERT_EQ(checkIn(kDoc, kX, kX), 0);
  auto link = [&](uint32_t id, uint32_t major, uint32_t minor, uint32_t destination) {
    return ask(DbCode::ZR_LINKDOCUMENTVERSION,
               {DbArg::u(id), DbArg::u(major), DbArg::u(minor), DbArg::u(destination)})
        .error;
  };
  EXPECT_EQ(link(kDoc, 1, 0, kOther), 0);
  EXPECT_EQ(link(kDoc, 1, 0, kOther), 0);  // kept once
  // The destination kPlain is a document, not a collection; the answer is 11.
  EXPECT_EQ(link(kDoc, 1, 0, kPlain), 11);
  // A missing number answers 8. The unversioned kPlain answers 44.
  EXPECT_EQ(link(kDoc, 7, 7, kOther), 8);
  EXPECT_EQ(link(kPlain, 1, 0, kOther), 44);
  // The next check-in moves kColl's floating row to e1, while kOther keeps kDoc pinned at 1.0.
  const uint32_t e1 = lookup(DbCode::CHECKOUTVERSION, kDoc);
  ASSERT_EQ(checkIn(e1, kX, kX), 0);
  // The one-request listing names the pinned member's version.
  const DbReply children = ask(DbCode::ZR_RETRIEVE_CHILDREN, {DbArg::u(kOther)});
  ASSERT_EQ(children.error, 0);
  // The kOther listing names the pinned member with ZR_LinkedVersion=1.0. kColl's floating rows
  // carry no such line.
  EXPECT_EQ(str(children.text),
            "ObjectID=0x00000006\nZR_GOID=0x00000000 0x00000006\nZR_LinkedVersion=1.0\n");
  const DbReply own = ask(DbCode::ZR_RETRIEVE_CHILDREN, {DbArg::u(kColl)});
  EXPECT_EQ(str(own.text).find("ZR_LinkedVersion"), std::string::npos) << str(own.text);
  stop();
  const Snapshot s = snapshot(home, {}, {kColl, kOther});
  EXPECT_EQ(s.rows.at(kOther), std::to_string(kDoc) + ":1.0 ");
  EXPECT_EQ(s.rows.at(kColl), std::to_string(kPlain) + ":0.0 " + std::to_string(e1) + ":0.0 ");
}

// A kill between the two transactions of a request leaves a database that
// restarts with the version invariants intact; a check-out or insert-version
// may leave its parentless copy without row, which the checker lists.
TEST_F(VersionTest, KillBetweenTheTwoTransactions) {
  struct Case {
    int32_t code;
    // Whether the kill is expected to leave a parentless copy, which the checker reports as
    // "leftover:".
    bool leavesCopy;
  };
  for (const Case& c : std::vector<Case>{{DbCode::CHECKOUTVERSION, true},
                                         {DbCode::REVERTTOVERSION, false},
                                         {DbCode::ZR_INSERT_VERSION, true},
                                         {DbCode::ZR_DELETE_VERSION, false}}) {
    SCOPED_TRACE(c.code);
    // Each case gets its own home whose configuration names the request to kill at. The server is
    // expected to die by SIGKILL while that request runs.
    LumastoreHome crash("LUMASTORE::VERSION_KILL_POINT = " + std::to_string(c.code) + "\n");
    seed(crash);
    LumastoreProgram program;
    ASSERT_TRUE(program.start(crash)) << crash.log();
    DbPeer p;
    ASSERT_TRUE(p.connect(program.port(), true));
    ASSERT_EQ(lumatest::identifyTrusted(p, crash, "boss", "system"), "0x00000000 boss(system)");
    DbReply r;
    // Makes kDoc version 1.0. The reply's error is not checked.
    ASSERT_TRUE(lumatest::roundTrip(p, DbCode::CHECKINVERSION,
                                    {DbArg::u(kDoc), DbArg::u(kX), DbArg::u(kX), DbArg::c("")}, r));
    // Revert and delete need a later version to act on. Inserting 1.1 gives revert to 1.0 and
    // deletion of 1.1 something to erase.
    if (c.code != DbCode::CHECKOUTVERSION && c.code != DbCode::ZR_INSERT_VERSION) {
      ASSERT_TRUE(
          lumatest::roundTrip(p, DbCode::ZR_INSERT_VERSION,
                              {DbArg::u(kDoc), DbArg::u(1), DbArg::u(1),
                               DbArg::c("Type=Document\nDocumentType=text\n"), DbArg::c("")},
                              r));
      ASSERT_EQ(r.error, 0);
    }
    switch (c.code) {
      case DbCode::CHECKOUTVERSION:
        // Sends without waiting for a reply, since the server is expected to die before it
        // answers.
        ASSERT_TRUE(p.send(c.code, {DbArg::u(kDoc)}));
        break;
      case DbCode::REVERTTOVERSION:
        ASSERT_TRUE(p.send(c.code, {DbArg::u(kDoc), DbArg::u(1), DbArg::u(0)}));
        break;
      case DbCode::ZR_INSERT_VERSION:
        ASSERT_TRUE(p.send(c.code, {DbArg::u(kDoc), DbArg::u(kX), DbArg::u(kX),
                                    DbArg::c("Type=Document\nDocumentType=text\n"), DbArg::c("")}));
        break;
      default:
        ASSERT_TRUE(p.send(c.code, {DbArg::u(kDoc), DbArg::u(1), DbArg::u(1)}));
    }
    int status = 0;
    ASSERT_TRUE(program.child().waitExit(60, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Restart without the kill point: recovery, then a clean stop.
    std::ofstream(crash.home() + "/.db.contr.rc") << "LUMASTORE::SYNC_INTERVAL = 1\n";
    LumastoreProgram again;
    ASSERT_TRUE(again.start(crash)) << crash.log();
    DbPeer q;
    ASSERT_TRUE(q.connect(again.port(), true));
    ASSERT_EQ(lumatest::identifyTrusted(q, crash, "boss", "system"), "0x00000000 boss(system)");
    ASSERT_TRUE(lumatest::roundTrip(q, DbCode::GETCOMMITTEDVERSION, {DbArg::u(kDoc)}, r));
    EXPECT_EQ(r.error, 0);
    // The committed id after recovery; the collection must list it with a floating 0.0 row.
    const uint32_t committed = r.id.value();
    EXPECT_EQ(again.stop(), 0);
    const Snapshot s = snapshot(crash, {}, {kColl});
    EXPECT_EQ(damageOf(s.report), "") << s.report;
    // A leftover must appear exactly in the cases marked leavesCopy: check-out and insert-version.
    EXPECT_EQ(s.report.find("leftover:") != std::string::npos, c.leavesCopy) << s.report;
    // The collection holds the committed version.
    EXPECT_NE(s.rows.at(kColl).find(std::to_string(committed) + ":0.0"), std::string::npos)
        << s.rows.at(kColl);
    // Whether or not the killed request reached its second transaction, revert to 1.0 and deletion
    // of 1.1 both leave kDoc committed.
    if (c.code == DbCode::REVERTTOVERSION || c.code == DbCode::ZR_DELETE_VERSION) {
      EXPECT_EQ(committed, kDoc);
    }
  }
}

// GETOBJECTS of many versioned documents (and of the anchors copied with
// them) gives each document the version line of its own row.
TEST_F(VersionTest, GetObjectsShowsEachOwnVersion) {
  // Each document is seeded right before its anchor, so documents get even ids and anchors odd
  // ones: i = 0 gives 8 and 9, and i = 199 gives 406 and 407.
  const int kDocs = 200;
  std::vector<std::pair<std::string, std::string>> objects;
  for (int i = 0; i < kDocs; ++i) {
    const uint32_t doc = kPlain + 1 + 2 * static_cast<uint32_t>(i);
    objects.push_back(
        {"TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nTDocument=text\nName=d" +
             std::to_string(i) + "\n",
         "Parent=0x00000004\n"});
    // The anchor's Doc line points at the document seeded just before it.
    objects.push_back({"TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\n",
                       "Doc=" + str(ObjectID(doc).toString()) + "\n"});
  }
  ASSERT_TRUE(lumatest::seedObjects(home, objects));
  start();
  ObjIdArray asked;
  std::map<uint32_t, std::string> expected;
  for (int i = 0; i < kDocs; ++i) {
    const uint32_t doc = kPlain + 1 + 2 * static_cast<uint32_t>(i);
    // Every document is checked in as 1.0. Odd i also checks out an experimental copy, which gives
    // 100 copies.
    ASSERT_EQ(checkIn(doc, kX, kX), 0) << doc;
    asked.insert(ObjectID(doc));
    asked.insert(ObjectID(doc + 1));  // its anchor
    expected[doc] = "ZR_Version=1.0";
    // Documents with even i keep only their committed version.
    if (i % 2 == 0) continue;
    const uint32_t copy = lookup(DbCode::CHECKOUTVERSION, doc);
    ASSERT_LT(copy, 0x80000000u);
    asked.insert(ObjectID(copy));
    expected[copy] = "ZR_Version=experimental";
  }
  // The reply concatenates one record per id. lengths[k] gives each record's size, and ids[k]
  // gives its object.
  const DbReply r = ask(DbCode::GETOBJECTS, {DbArg::i(1), DbArg::a(asked)});
  ASSERT_EQ(r.count, asked.count());
  const std::string text = str(r.text);
  size_t at = 0;
  for (int32_t k = 0; k < r.count; ++k) {
    const std::string record = text.substr(at, static_cast<size_t>(r.lengths[k]));
    at += static_cast<size_t>(r.lengths[k]);
    const uint32_t id = r.ids[k].value();
    const auto e = expected.find(id);
    // Ids with no expected line are the anchors. They must have no version line and must read
    // TAnchor=Dest.
    if (e == expected.end()) {
      EXPECT_EQ(record.find("ZR_Version="), std::string::npos) << id << "\n"
                                                               << record;  // an anchor
      EXPECT_TRUE(hasLine(record, "TAnchor=Dest")) << id << "\n" << record;
    } else {
      EXPECT_TRUE(hasLine(record, e->second)) << id << "\n" << record;
    }
  }
}

// Revert and delete-version do not erase a version that another reader
// holds locked for editing.
TEST_F(VersionTest, LockedVersionsAreNotErased) {
  start();
  ASSERT_EQ(checkIn(kDoc, kX, kX), 0);
  const uint32_t e1 = lookup(DbCode::CHECKOUTVERSION, kDoc);
  ASSERT_LT(e1, 0x80000000u);
  // A second trusted session, identified as carl, takes the lock on e1.
  DbPeer other;
  ASSERT_TRUE(other.connect(server.port(), true));
  ASSERT_EQ(lumatest::identifyTrusted(other, home, "carl", "system"), "0x00000000 carl(system)");
  DbReply r;
  ASSERT_TRUE(lumatest::roundTrip(other, DbCode::GETANDLOCK, {DbArg::u(e1)}, r));
  ASSERT_EQ(r.error, 0);
  // While carl holds the lock, neither deleting the experimental version nor reverting to 1.0 may
  // succeed. The history must stay as it was.
  EXPECT_NE(ask(DbCode::ZR_DELETE_VERSION, {DbArg::u(kDoc), DbArg::u(kX), DbArg::u(kX)}).error, 0);
  EXPECT_NE(ask(DbCode::REVERTTOVERSION, {DbArg::u(kDoc), DbArg::u(1), DbArg::u(0)}).error, 0);
  EXPECT_EQ(history(kDoc), (std::vector<uint32_t>{kDoc, e1}));
  // After unlocking, the same deletion succeeds and leaves only kDoc.
  ASSERT_TRUE(lumatest::roundTrip(other, DbCode::UNLOCK, {DbArg::u(e1)}, r));
  EXPECT_EQ(ask(DbCode::ZR_DELETE_VERSION, {DbArg::u(kDoc), DbArg::u(kX), DbArg::u(kX)}).error, 0);
  EXPECT_EQ(history(kDoc), (std::vector<uint32_t>{kDoc}));
}

}  // namespace versiontest
