// The source-anchor pass against the recording fake API: the records of the
// two temporary files applied in order, the progress they move, and how a
// pass ends (a stop by the user, a file cut short, a parse error).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"
#include "api/apps/cplusplus/zrrestoreconf/zrxsrcanchorcallbacks.h"
#include "kit/capture.h"
#include "restorekit.h"

namespace {

using zrtest::lines;
using zrtest::obj;
using zrtest::RestoreSetup;

// A source anchor of document D as handleAnchors or the version callback
// parks it.
ZR_API_Object anchor(const char* goid,
                     std::initializer_list<std::pair<const char*, const char*>> more) {
  // Every anchor carries Pos=p next to its GOid, so Pos=p shows up on the right-hand side of every
  // expected write record.
  ZR_API_Object o = obj({{"GOid", goid}, {"Pos", "p"}});
  for (const auto& a : more)
    o.insert(ZR_API_Attribute(ZR_API_String(a.first), ZR_API_String(a.second)));
  return o;
}

// The document handed to addSrcAnchorToInsert, which comes back as Doc= on the left-hand side of
// every expected insert record.
const char* const kDoc = "0x0000002a 0x00000050";

// One insert record: what is inserted, or which reason comes instead.
TEST(SrcAnchorPassTest, InsertRecordsByTheirDestination) {
  // Each case prepares the fake server through server before the anchor is added and sets the
  // manager's scope. The expected writes, warnings and errors are compared as newline-joined text,
  // where an empty string means none were recorded.
  struct Case {
    const char* name;
    ZR_API_Object anchor;
    bool versionControl;
    std::function<void(RestoreSetup&)> server;
    int scope;
    const char* writes;
    const char* warnings;
    const char* errors;
  } cases[] = {
      {"a hint goes first, GDest stays on the anchor",
       anchor("0x0000002a 0x00000071", {{"Hint", "h"}, {"GDest", "0x0000002a 0x00000090"}}), false,
       [](RestoreSetup&) {}, 2,
       "insert Doc=0x0000002a 0x00000050;Hint=h | GDest=0x0000002a 0x00000090;GOid=0x0000002a "
       "0x00000071;Hint=h;Pos=p 8\n",
       "", ""},
      {"version control becomes a parameter", anchor("0x0000002a 0x00000071", {{"Hint", "h"}}),
       true, [](RestoreSetup&) {}, 2,
       "insert Doc=0x0000002a 0x00000050;Hint=h;ZR_AccessMode=VersionControl | GOid=0x0000002a "
       "0x00000071;Hint=h;Pos=p 8\n",
       "", ""},
      {"no destination", anchor("0x0000002a 0x00000071", {}), false, [](RestoreSetup&) {}, 2, "",
       "", ""},
      {"a destination without a counterpart",
       anchor("0x0000002a 0x00000071", {{"GDest", "0x0000002a 0x00000090"}}), false,
       [](RestoreSetup& s) {
         // An identical version whose anchor 0x90 the server does not hold.
         ZRXVersion v(RString("GOid=0x0000002a 0x00000099\n"));
         // The object map gets an entry for 0x10 whose destination list holds 0x90. The anchor's
         // 0x90 therefore has a counterpart recorded, yet nothing is written for it.
         ZR_API_ObjectArray dest;
         dest.insert(obj({{"GOid", "0x0000002a 0x00000090"}}));
         ZR_API_Object o = obj({{"GOid", "0x0000002a 0x00000010"}});
         s.manager->updateObjectMap(o, v, dest);
         // Drops the calls that this setup recorded on the fake API, so the log holds only what
         // the pass itself does.
         s.api.calls.clear();
       },
       2, "", "", ""},
      // Mapped, even though the destination's server part is this server.
      {"a destination of the same file",
       anchor("0x0000002a 0x00000071", {{"GDest", "0x0000002a 0x00000090"}}), false,
       [](RestoreSetup& s) {
         // Maps 0x90 to 0x1234 under the same server part. The expected insert then names 0x1234
         // on its left-hand side while the anchor keeps 0x90, and this holds even at scope 0,
         // where an unmapped destination here writes nothing.
         s.manager->addToOidMap(GOid(0x90, 0x2a), GOid(0x1234, 0x2a));
         // The fake server also holds an object under 0x90, so the mapped id is preferred over the
         // server's own copy.
         s.api.objects["0x0000002a 0x00000090"] = obj({{"GOid", "x"}});
       },
       0,
       "insert Doc=0x0000002a 0x00000050;GDest=0x0000002a 0x00001234 | GDest=0x0000002a "
       "0x00000090;GOid=0x0000002a 0x00000071;Pos=p 8\n",
       "", ""},
      {"a destination here", anchor("0x0000002a 0x00000071", {{"GDest", "0x0000002a 0x00000090"}}),
       false,
       [](RestoreSetup& s) {
         // The server holds 0x90 under its own GOid. At scope 1 the insert therefore keeps GDest
         // at 0x90 unchanged.
         s.api.objects["0x0000002a 0x00000090"] = obj({{"GOid", "0x0000002a 0x00000090"}});
       },
       1,
       "insert Doc=0x0000002a 0x00000050;GDest=0x0000002a 0x00000090 | GDest=0x0000002a "
       "0x00000090;GOid=0x0000002a 0x00000071;Pos=p 8\n",
       "", ""},
      {"a destination here that is missing",
       anchor("0x0000002a 0x00000071", {{"GDest", "0x0000002a 0x00000090"}}), false,
       [](RestoreSetup&) {}, 2, "", "30026/30\n", ""},
      {"a destination here that is denied",
       anchor("0x0000002a 0x00000071", {{"GDest", "0x0000002a 0x00000090"}}), false,
       [](RestoreSetup& s) { s.api.denied.insert("0x0000002a 0x00000090"); }, 2, "", "30026/31\n",
       "1/1\n"},
      {"a destination here that cannot be looked up",
       anchor("0x0000002a 0x00000071", {{"GDest", "0x0000002a 0x00000090"}}), false,
       [](RestoreSetup& s) { s.api.brokenLookups.insert("0x0000002a 0x00000090"); }, 2, "", "",
       "1/9\n30026/2 0x0000002a 0x00000090\n"},
      {"a destination here while the scope admits none",
       anchor("0x0000002a 0x00000071", {{"GDest", "0x0000002a 0x00000090"}}), false,
       [](RestoreSetup&) {}, 0, "", "", ""},
      {"another server's destination",
       anchor("0x0000002a 0x00000071", {{"GDest", "0x0a000001 0x00000012"}}), false,
       [](RestoreSetup&) {}, 2,
       "insert Doc=0x0000002a 0x00000050;Host=10.0.0.1;RDest=0x00000012 | GDest=0x0a000001 "
       "0x00000012;GOid=0x0000002a 0x00000071;Pos=p 8\n",
       "", ""},
      {"another server's destination in scope 1",
       anchor("0x0000002a 0x00000071", {{"GDest", "0x0a000001 0x00000012"}}), false,
       [](RestoreSetup&) {}, 1, "", "", ""},
      // Half a GOid text would name another object.
      {"a destination that is no GOid text",
       anchor("0x0000002a 0x00000071", {{"GDest", "0x0a000001 junk"}}), false, [](RestoreSetup&) {},
       2, "", "", ""},
  };
  // A fresh RestoreSetup for each case keeps the temporary files, maps and fake-server state from
  // leaking between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreSetup s;
    // With both modes set to 1, the cases that record warnings or errors still expect
    // handleSrcAnchors to return true.
    s.callback.setErrorMode(1);
    s.callback.setWarningMode(1);
    s.manager->setScope(c.scope);
    c.server(s);
    // Both files are closed before the pass, including the empty replace file, because
    // handleSrcAnchors reads them back from disk.
    s.manager->addSrcAnchorToInsert(kDoc, c.anchor, c.versionControl);
    ASSERT_TRUE(s.manager->closeSrcAnchorsToInsert() && s.manager->closeSrcAnchorsToReplace());
    EXPECT_TRUE(s.manager->handleSrcAnchors());
    EXPECT_EQ(lines(s.api.writes), c.writes);
    EXPECT_EQ(lines(s.callback.warnings()), c.warnings);
    EXPECT_EQ(lines(s.callback.errors()), c.errors);
  }
}

// Both files, the insert file first; each record moves the progress by a
// quarter; the messages name each record; an older server gets the plain
// options.
TEST(SrcAnchorPassTest, BothFilesInOrderWithProgress) {
  // The same records go to two server versions. Only the trailing number on each expected write
  // differs between them.
  for (const char* version : {"kvserver 2.40", "kvserver 2.39"}) {
    SCOPED_TRACE(version);
    // On the 2.39 server every record ends in 0. On 2.40 inserts end in 8 and the replace ends in
    // 32.
    const bool old = std::string(version) == "kvserver 2.39";
    RestoreSetup s(version);
    zrtest::RecordingProgress progress;
    s.manager->setProgress(&progress);
    for (const char* id :
         {"0x0000002a 0x00000071", "0x0000002a 0x00000072", "0x0000002a 0x00000073"})
      s.manager->addSrcAnchorToInsert(kDoc, anchor(id, {{"Hint", "h"}}), false);
    // A replace record is keyed by the id being replaced, 0x74, while the new anchor carries GOid
    // 0x04.
    s.manager->addSrcAnchorToReplace("0x0000002a 0x00000074", anchor("0x0000002a 0x00000004", {}));
    ASSERT_TRUE(s.manager->closeSrcAnchorsToInsert() && s.manager->closeSrcAnchorsToReplace());
    EXPECT_TRUE(s.manager->handleSrcAnchors());
    const std::string ins = old ? " 0\n" : " 8\n";
    EXPECT_EQ(
        lines(s.api.writes),
        "insert Doc=0x0000002a 0x00000050;Hint=h | GOid=0x0000002a 0x00000071;Hint=h;Pos=p" + ins +
            "insert Doc=0x0000002a 0x00000050;Hint=h | GOid=0x0000002a 0x00000072;Hint=h;Pos=p" +
            ins +
            "insert Doc=0x0000002a 0x00000050;Hint=h | GOid=0x0000002a 0x00000073;Hint=h;Pos=p" +
            ins + "replace 0x0000002a 0x00000074 | GOid=0x0000002a 0x00000004;Pos=p" +
            (old ? " 0\n" : " 32\n"));
    // After two opening 0.0 sets, each of the four records adds a quarter: 0.25, 0.5 and 0.75
    // after the three inserts, then 1.0 after the replace.
    EXPECT_EQ(progress.sets, std::vector<float>({0.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
    // The pass reports a single run message, no matter how many records it holds.
    EXPECT_EQ(progress.runMessages, std::vector<std::string>({"30016/51"}));
    // The pass message is shown first, then one line per record. Inserts show under 30026/50 with
    // the anchor's GOid, and the replace shows under 30027/50 with the new anchor's 0x04 rather
    // than the replaced 0x74.
    EXPECT_EQ(lines(s.callback.shown()),
              "30016/51\n30026/50 - 0x0000002a 0x00000071\n30026/50 - 0x0000002a 0x00000072\n"
              "30026/50 - 0x0000002a 0x00000073\n30027/50 - 0x0000002a 0x00000004\n");
  }
}

// With nothing parked, the pass succeeds without showing a message, setting progress or calling
// the server.
TEST(SrcAnchorPassTest, NothingParkedNothingDone) {
  RestoreSetup s;
  zrtest::RecordingProgress progress;
  s.manager->setProgress(&progress);
  ASSERT_TRUE(s.manager->closeSrcAnchorsToInsert() && s.manager->closeSrcAnchorsToReplace());
  EXPECT_TRUE(s.manager->handleSrcAnchors());
  EXPECT_TRUE(s.callback.shown().empty());
  EXPECT_TRUE(progress.sets.empty());
  EXPECT_TRUE(s.api.calls.empty());

  // Only the replace file: the insert file is not read (it is gone).
  RestoreSetup r;
  r.manager->addSrcAnchorToReplace("0x0000002a 0x00000074", anchor("0x0000002a 0x00000004", {}));
  ASSERT_TRUE(r.manager->closeSrcAnchorsToInsert() && r.manager->closeSrcAnchorsToReplace());
  // Deleting the insert file shows the pass does not open it when no insert was added. The pass
  // still succeeds and applies the single replace.
  ASSERT_EQ(::unlink(r.manager->srcAnchorsToInsert().fileName().chars()), 0);
  EXPECT_TRUE(r.manager->handleSrcAnchors());
  EXPECT_EQ(r.api.writes.size(), 1u);
}

// How a pass ends. A record whose failure the user answers with abort
// stops the pass: the later records are not applied, the progress does not
// move for it, and the pass fails, so that the steps after it do not run.
TEST(SrcAnchorPassTest, APassThatDoesNotEndCleanlyFails) {
  // setup runs after both files are closed, so it can refuse writes on the fake server or damage
  // the files already written.
  struct Case {
    const char* name;
    std::function<void(RestoreSetup&)> setup;
    const char* writes;
    const char* errors;
  } cases[] = {
      {"an insert refused, the user aborts",
       [](RestoreSetup& s) { s.api.failingWrites.insert("insert 0x0000002a 0x00000072"); },
       "insert 2\n", "1/8\n30026/1 0x0000002a 0x00000072\n"},
      {"a replace refused, the user aborts",
       [](RestoreSetup& s) { s.api.failingWrites.insert("replace 0x0000002a 0x00000074"); },
       "insert 3\nreplace 1\n", "1/8\n30027/1\n"},
      // The file ends inside the list: a disk that filled up.
      {"the insert file cut short",
       [](RestoreSetup& s) {
         // The file is cut just before the closing tag of the list. The three inserts are still
         // applied, the replace file is never reached, and two errors are recorded.
         const std::string path = zrtest::str(s.manager->srcAnchorsToInsert().fileName());
         const std::string text = zrtest::readFile(path);
         ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(text.find("</TMP_OBJECTS>"))), 0);
       },
       "insert 3\n", "30016/13\n30016/9\n"},
      {"the replace file unreadable as a list",
       [](RestoreSetup& s) {
         // The replace file is overwritten with text that does not parse as a list. All three
         // inserts are applied and no replace is.
         const std::string path = zrtest::str(s.manager->srcAnchorsToReplace().fileName());
         FILE* f = fopen(path.c_str(), "w");
         ASSERT_NE(f, nullptr);
         fputs("<TMP_OBJECTS>\n<OBJECT>\n<A N=\"x\" V=\"y\"\n>>><</\n", f);
         fclose(f);
       },
       "insert 3\n", "30016/13\n30016/12\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback keeps its default modes here, so an error is answered with abort.
    RestoreSetup s;  // errors abort
    zrtest::RecordingProgress progress;
    s.manager->setProgress(&progress);
    for (const char* id :
         {"0x0000002a 0x00000071", "0x0000002a 0x00000072", "0x0000002a 0x00000073"})
      s.manager->addSrcAnchorToInsert(kDoc, anchor(id, {{"Hint", "h"}}), false);
    s.manager->addSrcAnchorToReplace("0x0000002a 0x00000074", anchor("0x0000002a 0x00000004", {}));
    ASSERT_TRUE(s.manager->closeSrcAnchorsToInsert() && s.manager->closeSrcAnchorsToReplace());
    // setup must come after the close calls, because it changes the finished files or makes the
    // server refuse a write.
    c.setup(s);
    // Every way of ending short makes the pass return false.
    EXPECT_FALSE(s.manager->handleSrcAnchors());
    std::string writes;
    int inserts = 0, replaces = 0;
    // Writes are counted by their prefix, with "insert " being seven characters. In the first case
    // the refused second insert is counted too, giving "insert 2", while the third insert and the
    // replace never appear.
    for (const std::string& w : s.api.writes)
      (w.compare(0, 7, "insert ") == 0 ? inserts : replaces)++;
    if (inserts) writes += "insert " + std::to_string(inserts) + "\n";
    if (replaces) writes += "replace " + std::to_string(replaces) + "\n";
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(lines(s.callback.errors()), c.errors);
    // The callback is aborted in every case, including the cut-short and unparseable files.
    EXPECT_TRUE(s.callback.isAborted());
    if (std::string(c.name) == "an insert refused, the user aborts") {
      // The refused second record does not move the progress, so the last value set stays at the
      // first record's quarter.
      EXPECT_EQ(progress.sets.back(), 0.25f);  // only the first record counted
    }
  }
}

}  // namespace
