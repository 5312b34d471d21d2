// The load manager against the recording fake API: the decision per
// version, the walk of the file's version history, and the operations that
// delete nothing. A load never writes to the server while it decides.
#include "api/apps/cplusplus/zrloadconf/zrxloadconfmanager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/apps/cplusplus/zrrestoreconf/restorekit.h"
#include "common/utils/zrassert.h"
#include "kit/capture.h"

// LoadSetup builds its manager through this specialization, handing over the fake API, the input
// and the recording callback.
template <>
ZRXLoadConfManager* zrtest::ManagerSetup<ZRXLoadConfManager>::make(ZR_API* api,
                                                                   const TransparentIOPtr& input,
                                                                   ZR_API_APPS_Callback* cb) {
  return new ZRXLoadConfManager(api, input, cb);
}

namespace {

using zrtest::historyOf;
using zrtest::lines;
using zrtest::mapText;
using zrtest::obj;
using zrtest::versionsOf;
typedef zrtest::ManagerSetup<ZRXLoadConfManager> LoadSetup;
typedef ZRXLoadConfManager M;

// GOids of the server whose id word is 0x2a. The file's entries use another id word, and lookups
// go through the adapted form given here.
const char* const kObj = "0x0000002a 0x00000010";     // the exported object, adapted
const char* const kParent = "0x0000002a 0x00000001";  // its parent in the file
const char* const kHere = "0x0000002a 0x00000002";    // that parent here
const char* const kElsewhere = "0x0000002a 0x00000003";
// The find query the manager sends to look up the object by birth place and creation time. A "find
// " key with this text makes that lookup fail.
const char* const kQuery = "ZR_BirthPlaceID=0x0000002a_0x00000010&&TimeCreated=T1|";

// Without ZR_Version the object is not under version control.
ZR_API_Object plain() { return obj({{"GOid", kObj}, {"TimeCreated", "T1"}, {"Name", "doc"}}); }
// An empty linked leaves out ZR_LinkedVersion, so the version is unlinked.
ZR_API_Object version(const char* number, const char* linked = "") {
  ZR_API_Object o =
      obj({{"GOid", kObj}, {"TimeCreated", "T1"}, {"Name", "doc"}, {"ZR_Version", number}});
  if (*linked) o.insert(ZR_API_Attribute(ZR_API_String("ZR_LinkedVersion"), ZR_API_String(linked)));
  return o;
}
// One key=value record per line, as historyOf parses it into a server history entry.
std::string serverVersion(const char* number, const char* time, const char* name) {
  return std::string("GOid=") + kObj + "\nTimeCreated=" + time + "\nName=" + name +
         "\nZR_Version=" + number + "\n";
}
// The name query finds an object elsewhere, which selects the NONAME variant of an insert.
void nameTaken(LoadSetup& s) { s.api.finds["Name=doc|"] = {obj({{"GOid", kElsewhere}})}; }
// The object here, a member of parents; with a version when version is set.
void found(LoadSetup& s, const char* version, std::vector<ZR_API_Object> parents) {
  s.api.objects[kObj] = obj({{"GOid", kObj}, {"TimeCreated", "T1"}, {"Name", "doc"}});
  // With an empty version the object here is unversioned.
  if (*version)
    s.api.objects[kObj].insert(
        ZR_API_Attribute(ZR_API_String("ZR_Version"), ZR_API_String(version)));
  s.api.parentsOf[kObj] = parents;
  // The server's history always holds one version 1.0, whatever version was given.
  s.api.historyOf[kObj] = {obj({{"GOid", kObj}, {"TimeCreated", "T1"}, {"ZR_Version", "1.0"}})};
}
// handleVersions over a file history of the object (linked when linked is
// set), as the object callback calls it before the object's versions.
bool walk(LoadSetup& s, const char* linked, ZRXObjectPtr& history) {
  // The file's GOid carries another id word (0x00000007). The manager adapts it to kObj before it
  // queries, as the "lookup fails" keys show.
  std::string record = std::string("GOid=0x00000007 0x00000010\nTimeCreated=T1\nZR_Version=1.0\n");
  if (*linked) record += std::string("ZR_LinkedVersion=") + linked + "\n";
  ZRXObjectPtr versions = historyOf({record});
  // kParent is resolved to kHere through the oid map entry that each test adds.
  ZR_API_Object parent = obj({{"GOid", kParent}});
  return s.manager->handleVersions(parent, versions, history);
}

// A parent list that holds the resolved import parent, as opposed to one elsewhere.
const ZR_API_Object inParent() { return obj({{"GOid", kHere}}); }
const ZR_API_Object inOther() { return obj({{"GOid", kElsewhere}}); }

// Every decision: what the server holds (and what handleVersions noted
// before), the answer, the target and the link map; never a write, and one
// message 30015/30 per version whatever the answer.
TEST(LoadGetStateTest, DecisionsAddButNeverReplace) {
  // The link map text expected when the object sits in another parent: the object is to be linked
  // into kHere.
  const std::string linkHere = std::string(kObj) + " -> " + kHere + "\n";
  struct Case {
    const char* name;
    ZR_API_Object object;
    // Prepares the fake server. It may also fill history, the server's history as handleVersions
    // would have handed it over.
    std::function<void(LoadSetup&, ZRXObjectPtr&)> server;
    int decision;
    const char* target;   // the GOid of target, "" for an empty one
    const char* linkMap;  // mapText of the link map
  } cases[] = {
      // Not under version control.
      {"missing", plain(), [](LoadSetup&, ZRXObjectPtr&) {}, M::ZRX_INSERT, "", ""},
      {"missing, name taken", plain(), [](LoadSetup& s, ZRXObjectPtr&) { nameTaken(s); },
       M::ZRX_INSERT_NONAME, "", ""},
      {"here, in the parent", plain(),
       [](LoadSetup& s, ZRXObjectPtr&) { found(s, "", {inParent()}); }, M::ZRX_IGNORE, kObj, ""},
      {"here, in another parent: linked later", plain(),
       [](LoadSetup& s, ZRXObjectPtr&) { found(s, "", {inOther()}); }, M::ZRX_IGNORE, kObj,
       linkHere.c_str()},
      {"here, parent check fails", plain(),
       [](LoadSetup& s, ZRXObjectPtr&) {
         found(s, "", {inParent()});
         // The parent check fails after the object was found, so target already holds kObj when
         // the decision is ZRX_ERROR.
         s.api.failing.insert(std::string("parents ") + kObj);
       },
       M::ZRX_ERROR, kObj, ""},
      {"lookup fails", plain(),
       [](LoadSetup& s, ZRXObjectPtr&) { s.api.failing.insert(std::string("find ") + kQuery); },
       M::ZRX_ERROR, "", ""},
      {"name lookup fails", plain(),
       [](LoadSetup& s, ZRXObjectPtr&) { s.api.failing.insert("find Name=doc|"); }, M::ZRX_ERROR,
       "", ""},
      // Under version control, no history here.
      {"no history", version("2.0"), [](LoadSetup&, ZRXObjectPtr&) {}, M::ZRX_INSERT_INITIALVERSION,
       "", ""},
      {"no history, name taken", version("2.0"), [](LoadSetup& s, ZRXObjectPtr&) { nameTaken(s); },
       M::ZRX_INSERT_INITIALVERSION_NONAME, "", ""},
      {"no history, linked", version("2.0", "1"), [](LoadSetup&, ZRXObjectPtr&) {},
       M::ZRX_INSERT_LINK_INITIALVERSION, "", ""},
      {"no history, linked, name taken", version("2.0", "1"),
       [](LoadSetup& s, ZRXObjectPtr&) { nameTaken(s); }, M::ZRX_INSERT_LINK_INITIALVERSION_NONAME,
       "", ""},
      {"no history, an entry here without a version", version("2.0"),
       [](LoadSetup& s, ZRXObjectPtr& h) {
         found(s, "", {inParent()});
         // The walk notes an unversioned entry here. A versioned object without a history then
         // becomes an error rather than an initial-version insert.
         EXPECT_TRUE(walk(s, "", h));
         EXPECT_TRUE(s.manager->unversionedFound());
       },
       M::ZRX_ERROR, "", ""},
      // A history here.
      {"version missing", version("2.0"),
       [](LoadSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("1.0", "T1", "x")}); },
       M::ZRX_INSERT_VERSION, "", ""},
      {"version missing, name held by the history", version("2.0"),
       [](LoadSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("1.0", "T1", "doc")}); },
       M::ZRX_INSERT_VERSION_NONAME, "", ""},
      {"version missing, linked", version("2.0", "1"),
       [](LoadSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("1.0", "T1", "x")}); },
       M::ZRX_INSERT_LINK_VERSION, "", ""},
      {"version missing, linked, already linked", version("2.0", "1"),
       [](LoadSetup& s, ZRXObjectPtr& h) {
         found(s, "1.0", {inParent()});
         // The walk notes the linked version as already linked in the parent, which turns a linked
         // insert into an error.
         EXPECT_TRUE(walk(s, "1", h));
         EXPECT_TRUE(s.manager->alreadyLinked());
       },
       M::ZRX_ERROR, "", ""},
      {"identical", version("1.0"),
       [](LoadSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("1.0", "T1", "doc")}); },
       M::ZRX_IGNORE, "", ""},
      {"identical, linked", version("1.0", "1"),
       [](LoadSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("1.0", "T1", "doc")}); },
       M::ZRX_LINK_VERSION, "", ""},
      {"identical, linked, already linked", version("1.0", "1"),
       [](LoadSetup& s, ZRXObjectPtr& h) {
         found(s, "1.0", {inParent()});
         // The server's history has the same creation time as the file version. Even this
         // identical linked version is refused because the link already exists.
         s.api.historyOf[kObj] = {
             obj({{"GOid", kObj}, {"TimeCreated", "T1"}, {"ZR_Version", "1.0"}})};
         EXPECT_TRUE(walk(s, "1", h));
       },
       M::ZRX_ERROR, "", ""},
      {"experimental is never identical", version("experimental"),
       [](LoadSetup&, ZRXObjectPtr& h) {
         // Without a link, matching and differing versions are both ignored. So this row checks
         // only that an experimental version with equal fields leads to no insert.
         h = historyOf({serverVersion("experimental", "T1", "doc")});
       },
       M::ZRX_IGNORE, "", ""},
      {"different", version("1.0"),
       [](LoadSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("1.0", "T0", "x")}); },
       M::ZRX_IGNORE, "", ""},
      {"different, linked: a branch", version("1.0", "1"),
       [](LoadSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("1.0", "T0", "x")}); },
       M::ZRX_INSERT_LINK_INITIALVERSION, "", ""},
      {"different, linked, name taken", version("1.0", "1"),
       [](LoadSetup& s, ZRXObjectPtr& h) {
         h = historyOf({serverVersion("1.0", "T0", "x")});
         // A branch whose name is taken elsewhere gets the NONAME variant.
         nameTaken(s);
       },
       M::ZRX_INSERT_LINK_INITIALVERSION_NONAME, "", ""},
      {"different, linked, already linked", version("1.0", "1"),
       [](LoadSetup& s, ZRXObjectPtr& h) {
         found(s, "1.0", {inParent()});
         // A differing creation time (T0) together with a link already in place ends in ZRX_ERROR
         // instead of a branch.
         s.api.historyOf[kObj] = {
             obj({{"GOid", kObj}, {"TimeCreated", "T0"}, {"ZR_Version", "1.0"}})};
         EXPECT_TRUE(walk(s, "1", h));
       },
       M::ZRX_ERROR, "", ""},
      {"version missing, name lookup fails", version("2.0"),
       [](LoadSetup& s, ZRXObjectPtr& h) {
         h = historyOf({serverVersion("1.0", "T1", "x")});
         // When the name lookup fails, a missing version cannot be inserted and the decision is
         // ZRX_ERROR.
         s.api.failing.insert("find Name=doc|");
       },
       M::ZRX_ERROR, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadSetup s;
    // Error mode 1 answers every pushed error with ignore, so no row aborts the callback before
    // getState runs.
    s.callback.setErrorMode(1);
    s.manager->addToOidMap(GOid(1, 0x2a), GOid(2, 0x2a));  // the parent
    ZRXObjectPtr history(new ZRXObject);
    c.server(s, history);
    // The link map after the setup, so the check counts only the entry getState itself adds.
    const std::string walked = mapText(s.manager->linkedMap());
    ZR_API_Object parent = obj({{"GOid", kParent}}), object = c.object, src, target;
    ZR_API_ObjectArray dest;
    EXPECT_EQ(s.manager->getState(parent, object, src, dest, history, target), c.decision);
    EXPECT_EQ(zrtest::firstValue(target, "GOid"), c.target);
    EXPECT_EQ(mapText(s.manager->linkedMap()), walked + c.linkMap);
    // Deciding must never write to the server, whatever the answer.
    EXPECT_EQ(lines(s.api.writes), "");
    // Each call reports exactly one 30015/30 message naming the object, including when the
    // decision is ZRX_ERROR.
    EXPECT_EQ(lines(s.callback.shown()), std::string("30015/30 - ") + kObj + "\n");
  }
}

// handleVersions: the first entry of the file's history found here with a
// version gives the server's history and decides the link map; entries
// after it are not looked up. Nothing is written.
TEST(LoadHandleVersionsTest, TheFirstEntryFoundHereDecides) {
  // The adapted GOid of the file's second entry. Any recorded call containing 0x00000020 counts as
  // looking that entry up.
  const char* const kSecond = "0x0000002a 0x00000020";
  const std::string first = "GOid=0x00000007 0x00000010\nTimeCreated=T1\nZR_Version=1.0\n";
  const std::string second = "GOid=0x00000007 0x00000020\nTimeCreated=T2\nZR_Version=1.1\n";
  struct Case {
    const char* name;
    const char* linked;  // ZR_LinkedVersion of the second entry
    std::function<void(LoadSetup&)> server;
    bool ok;
    const char* linkMap;
    const char* history;
    bool alreadyLinked, unversioned;
    const char* errors;
    bool secondLookedUp;
  } cases[] = {
      {"nothing here", "", [](LoadSetup&) {}, true, "", "", false, false, "", true},
      {"the first here, in the parent", "", [](LoadSetup& s) { found(s, "1.0", {inParent()}); },
       true, "", "1.0", false, false, "", false},
      {"the first here, in another parent", "", [](LoadSetup& s) { found(s, "1.0", {inOther()}); },
       true, "0x0000002a 0x00000010 -> 0x0000002a 0x00000002\n", "1.0", false, false, "", false},
      // A check-in leaves the older versions outside the collection.
      {"the first here outside the parent, a later version in it", "",
       [](LoadSetup& s) {
         const char* const kLater = "0x0000002a 0x00000030";
         // The first entry is found outside every parent. The walk then finds a later version,
         // 1.1, inside the import parent, so no link map entry is made and the full history is
         // returned.
         found(s, "1.0", {});
         s.api.historyOf[kObj].push_back(obj({{"GOid", kLater}, {"ZR_Version", "1.1"}}));
         s.api.parentsOf[kLater] = {inParent()};
       },
       true, "", "1.0 1.1", false, false, "", false},
      {"the first without a version: noted, the walk goes on", "",
       [](LoadSetup& s) { found(s, "", {inParent()}); }, true, "", "", false, true, "", true},
      {"the first without a version, the second here", "",
       [&](LoadSetup& s) {
         // The first entry here has no version, so it is only noted. The second entry here
         // supplies the history, and the walk had to look it up.
         found(s, "", {inParent()});
         s.api.objects[kSecond] =
             obj({{"GOid", kSecond}, {"TimeCreated", "T2"}, {"ZR_Version", "1.1"}});
         s.api.parentsOf[kSecond] = {inParent()};
         s.api.historyOf[kSecond] = {obj({{"GOid", kSecond}, {"ZR_Version", "1.0"}}),
                                     obj({{"GOid", kSecond}, {"ZR_Version", "1.1"}})};
       },
       true, "", "1.0 1.1", false, true, "", true},
      {"history fails", "",
       [](LoadSetup& s) {
         found(s, "1.0", {inParent()});
         // A failing history call pushes reason 1/8 and handleVersions answers false.
         s.api.failing.insert(std::string("history ") + kObj);
       },
       false, "", "", false, false, "1/8\n", false},
      {"history empty", "",
       [](LoadSetup& s) {
         found(s, "1.0", {inParent()});
         // An empty history pushes 30015/1 quoting the object and fails the walk.
         s.api.historyOf[kObj] = {};
       },
       false, "", "", false, false, "30015/1 0x0000002a 0x00000010\n", false},
      {"parent check fails", "",
       [](LoadSetup& s) {
         found(s, "1.0", {inParent()});
         s.api.failing.insert(std::string("parents ") + kObj);
       },
       false, "", "", false, false, "1/8\n", false},
      {"lookup fails", "",
       [](LoadSetup& s) {
         // When the very first lookup fails, the walk stops and the second entry is never looked
         // up.
         s.api.failing.insert("find ZR_BirthPlaceID=0x0000002a_0x00000010&&TimeCreated=T1|");
       },
       false, "", "", false, false, "1/8\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadSetup s;
    s.callback.setErrorMode(1);
    s.manager->addToOidMap(GOid(1, 0x2a), GOid(2, 0x2a));
    c.server(s);
    std::string secondRecord = second;
    // No row sets linked, so the second entry stays unlinked here.
    if (*c.linked) secondRecord += std::string("ZR_LinkedVersion=") + c.linked + "\n";
    ZRXObjectPtr versions = historyOf({first, secondRecord}), history(new ZRXObject);
    ZR_API_Object parent = obj({{"GOid", kParent}});
    EXPECT_EQ(s.manager->handleVersions(parent, versions, history), c.ok);
    EXPECT_EQ(mapText(s.manager->linkedMap()), c.linkMap);
    EXPECT_EQ(versionsOf(history), c.history);
    EXPECT_EQ(s.manager->alreadyLinked(), c.alreadyLinked);
    EXPECT_EQ(s.manager->unversionedFound(), c.unversioned);
    EXPECT_EQ(lines(s.callback.errors()), c.errors);
    EXPECT_EQ(lines(s.api.writes), "");
    // Scans every recorded call, not only writes, because lookups of the second entry are reads.
    bool second = false;
    for (const std::string& call : s.api.calls)
      second = second || call.find("0x00000020") != std::string::npos;
    EXPECT_EQ(second, c.secondLookedUp) << lines(s.api.calls);
  }
}

// The linked version text is that of the entries looked at: a linked
// object found in its parent is noted as already linked, in another parent
// it gets no link map entry; the notes are reset at the next walk.
TEST(LoadHandleVersionsTest, LinkedVersionsAreOnlyNoted) {
  for (bool member : {true, false}) {
    SCOPED_TRACE(member ? "in the parent" : "in another parent");
    LoadSetup s;
    s.manager->addToOidMap(GOid(1, 0x2a), GOid(2, 0x2a));
    // The object is versioned and linked. It is either in the import parent or only in another
    // parent.
    found(s, "1.0", {member ? inParent() : inOther()});
    ZRXObjectPtr history(new ZRXObject);
    EXPECT_TRUE(walk(s, "1", history));
    // Only membership in the parent marks the object as already linked. In both cases the link map
    // stays empty.
    EXPECT_EQ(s.manager->alreadyLinked(), member);
    EXPECT_EQ(mapText(s.manager->linkedMap()), "");
    EXPECT_EQ(versionsOf(history), "1.0");
    ZRXObjectPtr again(new ZRXObject);
    // With the object gone and the record unlinked, a second walk must clear both notes left by
    // the first.
    s.api.objects.clear();
    EXPECT_TRUE(walk(s, "", again));
    EXPECT_FALSE(s.manager->alreadyLinked());
    EXPECT_FALSE(s.manager->unversionedFound());
  }
}

// Nothing is ever deleted or touched: the deletion checks and handleAnchors
// answer true; under the global verbose flag the checks name themselves.
TEST(LoadManagerTest, DeletionChecksAndAnchorsDoNothing) {
  LoadSetup s;
  ZRXObjectPtr a = historyOf({serverVersion("1.0", "T1", "x"), serverVersion("2.0", "T1", "x")}),
               b(new ZRXObject), c(new ZRXObject);
  ZR_API_Object collection = obj({{"GOid", kHere}}), doc = plain();
  ZR_API_ObjectArray src, dest;
  dest.insert(obj({{"GOid", "0x0000002a 0x00000011"}}));
  // verbose_flag is global, so its value is saved here and put back after the loop for later
  // tests.
  const int32_t flag = verbose_flag;
  for (int32_t on : {0, 1}) {
    verbose_flag = on;
    // Captures standard error for this pass only, so each pass checks its own output.
    zrtest::StderrCapture err;
    EXPECT_TRUE(s.manager->checkVersionToDelete(a, b, c));
    // Returns true even though a member GOid is listed, because the load deletes nothing.
    EXPECT_TRUE(s.manager->checkObjectsToDelete(collection, {GOid(0x10, 0x2a)}));
    EXPECT_TRUE(s.manager->handleAnchors(doc, src, dest));
    EXPECT_EQ(err.text(), on ? "ZRXLoadConfManager::checkVersionToDelete()\n"
                               "ZRXLoadConfManager::checkObjectsToDelete()\n"
                             : "");
  }
  verbose_flag = flag;
  // None of these operations asks the server anything.
  EXPECT_TRUE(s.api.calls.empty()) << lines(s.api.calls);
  EXPECT_TRUE(s.manager->deleteMap().empty());
  // checkVersionToDelete leaves the file history it was given unchanged.
  EXPECT_EQ(versionsOf(a), "1.0 2.0");
}

}  // namespace
