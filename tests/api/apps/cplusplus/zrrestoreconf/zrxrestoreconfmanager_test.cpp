// The restore manager against the recording fake API: the decision per
// version, the small adapting operations, the identity lookup and
// comparison, the OID map of identical versions, the removal of newer
// versions and of unlisted members, and the reconciliation of version
// histories and anchors with the server.
#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/tmprecords.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "restorekit.h"

namespace {

using zrtest::historyOf;
using zrtest::lines;
using zrtest::mapText;
using zrtest::obj;
using zrtest::RestoreSetup;
using zrtest::versionsOf;
typedef ZRXRestoreConfManager M;

// Every id in this file shares the server word 0x0000002a. In the GOid(id, server) form used
// below, kParent is GOid(1, 0x2a) and kHere is GOid(2, 0x2a), as the check of unmatchedAnchors
// against GOid(0x12, 0x2a) bears out.
const char* const kObj = "0x0000002a 0x00000010";     // the exported object, adapted
const char* const kParent = "0x0000002a 0x00000001";  // its parent in the file
const char* const kHere = "0x0000002a 0x00000002";    // that parent here
// A third object of the same server. It serves as a parent other than kHere and as the holder of a
// name that is already taken.
const char* const kElsewhere = "0x0000002a 0x00000003";

// One getState case: the version's record, what the server holds, the
// decision and what it leaves behind.
struct StateCase {
  // Shown by SCOPED_TRACE, so a failing expectation names its row.
  const char* name;
  ZR_API_Object object;
  // Fills the recording API before getState runs. It may also replace the history pointer, which
  // otherwise stays an empty ZRXObject, meaning no history on the server.
  std::function<void(RestoreSetup&, ZRXObjectPtr&)> server;
  // The value getState must return for this row.
  int decision;
  const char* target;     // the GOid of target, "" for an empty one
  const char* linkMap;    // mapText of the link map
  const char* writes;     // lines(api.writes)
  // Rows that set 2 here make a failing parent check end in ZRX_ERROR instead of going on.
  int32_t errorMode = 1;  // ignore all
};

// The lookup getState makes for kObj. It holds the birth place with the blank between the two
// words turned into '_', joined by && with TimeCreated, and closed by '|'. Failing this find makes
// getState return ZRX_ERROR.
const char* const kQuery = "ZR_BirthPlaceID=0x0000002a_0x00000010&&TimeCreated=T1|";

// A record without ZR_Version, so getState takes the branch for objects not under version control.
ZR_API_Object plain() { return obj({{"GOid", kObj}, {"TimeCreated", "T1"}, {"Name", "doc"}}); }
// The same record under version control. A non-empty linked adds ZR_LinkedVersion, which moves the
// decisions to their LINK variants.
ZR_API_Object version(const char* number, const char* linked = "") {
  ZR_API_Object o =
      obj({{"GOid", kObj}, {"TimeCreated", "T1"}, {"Name", "doc"}, {"ZR_Version", number}});
  // An empty linked adds nothing, since *linked is then the terminating zero.
  if (*linked) o.insert(ZR_API_Attribute(ZR_API_String("ZR_LinkedVersion"), ZR_API_String(linked)));
  return o;
}
// A server version record of the object.
std::string serverVersion(const char* number, const char* time, const char* name) {
  return std::string("GOid=") + kObj + "\nTimeCreated=" + time + "\nName=" + name +
         "\nZR_Version=" + number + "\n";
}
// The name query "Name=doc|" answers with an object of another id, so the file's name counts as
// taken.
void nameTaken(RestoreSetup& s) { s.api.finds["Name=doc|"] = {obj({{"GOid", kElsewhere}})}; }
// Puts an object at kObj's id with the file's TimeCreated, so the lookup by id matches. A
// non-empty version puts it under version control. Its only parent is kHere, where kParent is
// mapped, so no link entry arises.
void found(RestoreSetup& s, const char* version, const char* name = "doc") {
  s.api.objects[kObj] = obj({{"GOid", kObj}, {"TimeCreated", "T1"}, {"Name", name}});
  if (*version)
    s.api.objects[kObj].insert(
        ZR_API_Attribute(ZR_API_String("ZR_Version"), ZR_API_String(version)));
  // kHere, not kParent: getState compares the found object's parents with the adapted parent.
  s.api.parentsOf[kObj] = {obj({{"GOid", kHere}})};
}

// Each row runs on a fresh setup and checks four results: the decision, the target's GOid, the
// linked map and the recorded writes.
TEST(RestoreGetStateTest, DecisionsFollowWhatTheServerHolds) {
  // The linked map expected when the found object sits under another parent: the object's id
  // mapped to the parent here.
  const std::string linkHere = std::string(kObj) + " -> " + kHere + "\n";
  const StateCase cases[] = {
      // Not under version control.
      {"missing", plain(), [](RestoreSetup&, ZRXObjectPtr&) {}, M::ZRX_INSERT, "", "", ""},
      {"missing, name taken", plain(), [](RestoreSetup& s, ZRXObjectPtr&) { nameTaken(s); },
       M::ZRX_INSERT_NONAME, "", "", ""},
      {"found; its own name does not count", plain(),
       [](RestoreSetup& s, ZRXObjectPtr&) { found(s, ""); }, M::ZRX_REPLACE, kObj, "", ""},
      {"found, name held by another", plain(),
       [](RestoreSetup& s, ZRXObjectPtr&) {
         // The server's object is named "old" and "doc" belongs to kElsewhere, so the replace must
         // go without the name.
         found(s, "", "old");
         nameTaken(s);
       },
       M::ZRX_REPLACE_NONAME, kObj, "", ""},
      {"found under version control: deleted first", plain(),
       [](RestoreSetup& s, ZRXObjectPtr&) { found(s, "1.0"); }, M::ZRX_INSERT, "", "",
       "remove 0x0000002a 0x00000010  1\n"},
      {"found under version control, delete refused", plain(),
       [](RestoreSetup& s, ZRXObjectPtr&) {
         // A versioned object at the id is removed before the insert. The "remove <id>  1" write
         // in the expected column is that removal.
         found(s, "1.0");
         // The removal fails but is still recorded, and the decision becomes ZRX_ERROR with no
         // target.
         s.api.failingWrites.insert(std::string("remove ") + kObj);
       },
       M::ZRX_ERROR, "", "", "remove 0x0000002a 0x00000010  1\n"},
      {"found in another parent", plain(),
       [](RestoreSetup& s, ZRXObjectPtr&) {
         // Only the parent differs from the previous row. getState still replaces, and records
         // kObj -> kHere in the linked map so the object is linked under the parent here.
         found(s, "");
         s.api.parentsOf[kObj] = {obj({{"GOid", kElsewhere}})};
       },
       M::ZRX_REPLACE, kObj, linkHere.c_str(), ""},
      {"parent check fails, ignored", plain(),
       [](RestoreSetup& s, ZRXObjectPtr&) {
         // With error mode 1 a failing parents query is passed over: ZRX_REPLACE, kObj as target,
         // and no link entry.
         found(s, "");
         s.api.failing.insert(std::string("parents ") + kObj);
       },
       M::ZRX_REPLACE, kObj, "", ""},
      {"parent check fails, aborted", plain(),
       [](RestoreSetup& s, ZRXObjectPtr&) {
         // The same failure as the row above, but error mode 2 stops the decision with ZRX_ERROR
         // and leaves the target empty.
         found(s, "");
         s.api.failing.insert(std::string("parents ") + kObj);
       },
       M::ZRX_ERROR, "", "", "", 2},
      {"lookup fails", plain(),
       [](RestoreSetup& s, ZRXObjectPtr&) { s.api.failing.insert(std::string("find ") + kQuery); },
       M::ZRX_ERROR, "", "", ""},
      {"name lookup fails", plain(),
       [](RestoreSetup& s, ZRXObjectPtr&) { s.api.failing.insert("find Name=doc|"); }, M::ZRX_ERROR,
       "", "", ""},
      // Under version control.
      {"no history here", version("2.0"), [](RestoreSetup&, ZRXObjectPtr&) {},
       M::ZRX_INSERT_INITIALVERSION, "", "", ""},
      {"no history here, name taken", version("2.0"),
       [](RestoreSetup& s, ZRXObjectPtr&) { nameTaken(s); }, M::ZRX_INSERT_INITIALVERSION_NONAME,
       "", "", ""},
      {"no history here, linked", version("2.0", "1"), [](RestoreSetup&, ZRXObjectPtr&) {},
       M::ZRX_INSERT_LINK_INITIALVERSION, "", "", ""},
      {"no history here, linked, name taken", version("2.0", "1"),
       [](RestoreSetup& s, ZRXObjectPtr&) { nameTaken(s); },
       M::ZRX_INSERT_LINK_INITIALVERSION_NONAME, "", "", ""},
      {"version missing", version("2.0"),
       [](RestoreSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("1.0", "T1", "x")}); },
       M::ZRX_INSERT_VERSION, "", "", ""},
      {"version missing, name held by the history", version("2.0"),
       [](RestoreSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("1.0", "T1", "doc")}); },
       M::ZRX_INSERT_VERSION_NONAME, "", "", ""},
      {"version missing, linked", version("2.0", "1"),
       [](RestoreSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("1.0", "T1", "x")}); },
       M::ZRX_INSERT_LINK_VERSION, "", "", ""},
      {"version missing, linked, name held by another", version("2.0", "1"),
       [](RestoreSetup& s, ZRXObjectPtr& h) {
         // History 1.0 lacks the file's 2.0, the version is linked, and kElsewhere holds "doc".
         // The result is ZRX_INSERT_LINK_VERSION_NONAME.
         h = historyOf({serverVersion("1.0", "T1", "x")});
         nameTaken(s);
       },
       M::ZRX_INSERT_LINK_VERSION_NONAME, "", "", ""},
      {"identical", version("2.0"),
       [](RestoreSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("2.0", "T1", "doc")}); },
       M::ZRX_IGNORE_VERSION, "", "", ""},
      {"identical, linked", version("2.0", "1"),
       [](RestoreSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("2.0", "T1", "doc")}); },
       M::ZRX_LINK_VERSION, "", "", ""},
      {"experimental is never identical", version("experimental"),
       [](RestoreSetup&, ZRXObjectPtr& h) {
         // The version numbers and times are equal, yet "experimental" is never identical.
         // getState replaces kObj's record, so kObj becomes the target.
         h = historyOf({serverVersion("experimental", "T1", "x")});
       },
       M::ZRX_REPLACE, kObj, "", ""},
      {"experimental, name held by the history", version("experimental"),
       [](RestoreSetup&, ZRXObjectPtr& h) {
         // Here the history's own "doc" is enough to drop the name, with no name query answered.
         h = historyOf({serverVersion("experimental", "T1", "doc")});
       },
       M::ZRX_REPLACE_NONAME, kObj, "", ""},
      {"different", version("2.0"),
       [](RestoreSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("2.0", "T0", "x")}); },
       M::ZRX_REPLACE_VERSION, "", "", ""},
      {"different, name held by the history", version("2.0"),
       [](RestoreSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("2.0", "T0", "doc")}); },
       M::ZRX_REPLACE_VERSION_NONAME, "", "", ""},
      {"linked and different", version("2.0", "1"),
       [](RestoreSetup&, ZRXObjectPtr& h) { h = historyOf({serverVersion("2.0", "T0", "doc")}); },
       M::ZRX_INSERT_LINK_INITIALVERSION, "", "", ""},
      {"linked and different, name held by another", version("2.0", "1"),
       [](RestoreSetup& s, ZRXObjectPtr& h) {
         // A linked version whose server record differs (T0 against T1) becomes a new initial
         // version instead of a replace. The taken name adds NONAME.
         h = historyOf({serverVersion("2.0", "T0", "doc")});
         nameTaken(s);
       },
       M::ZRX_INSERT_LINK_INITIALVERSION_NONAME, "", "", ""},
      {"version missing, name lookup fails", version("2.0"),
       [](RestoreSetup& s, ZRXObjectPtr& h) {
         // The version is missing, so the name is looked up. The failing name query turns the
         // decision into ZRX_ERROR.
         h = historyOf({serverVersion("1.0", "T1", "x")});
         s.api.failing.insert("find Name=doc|");
       },
       M::ZRX_ERROR, "", "", ""},
  };
  // A new RestoreSetup per row keeps the fake server's tables and the manager's maps from carrying
  // over between rows.
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreSetup s;
    s.callback.setErrorMode(c.errorMode);
    // Stands for a parent restored earlier: kParent's id maps to kHere. The parent checks and the
    // expected link entry rely on this mapping.
    s.manager->addToOidMap(GOid(1, 0x2a), GOid(2, 0x2a));  // the parent
    ZRXObjectPtr history(new ZRXObject);
    // The row may swap in a history; otherwise the empty ZRXObject means the server holds no
    // history.
    c.server(s, history);
    // src and target start empty. firstValue of an untouched target gives "", which the "" rows
    // expect.
    ZR_API_Object parent = obj({{"GOid", kParent}}), object = c.object, src, target;
    ZR_API_ObjectArray dest;
    // dest is empty, so no anchor enters the OID map in this test.
    EXPECT_EQ(s.manager->getState(parent, object, src, dest, history, target), c.decision);
    EXPECT_EQ(zrtest::firstValue(target, "GOid"), c.target);
    EXPECT_EQ(mapText(s.manager->linkedMap()), c.linkMap);
    EXPECT_EQ(lines(s.api.writes), c.writes);
  }
}

// The reasons a decision leaves: the per-version message, the parent check
// failure, and a lookup's own reasons before nothing else.
TEST(RestoreGetStateTest, MessagesAndReasons) {
  // A found plain object whose parents query fails, in error mode 1, so the decision goes on as
  // ZRX_REPLACE.
  RestoreSetup s;
  s.callback.setErrorMode(1);
  found(s, "");
  s.api.failing.insert(std::string("parents ") + kObj);
  s.manager->addToOidMap(GOid(1, 0x2a), GOid(2, 0x2a));
  ZR_API_Object parent = obj({{"GOid", kParent}}), object = plain(), src, target;
  ZR_API_ObjectArray dest;
  ZRXObjectPtr history(new ZRXObject);
  EXPECT_EQ(s.manager->getState(parent, object, src, dest, history, target), M::ZRX_REPLACE);
  // The one message shown for the version carries the object's id and its name.
  EXPECT_EQ(lines(s.callback.shown()), "30016/50 - 0x0000002a 0x00000010 doc\n");
  // The failed parent check leaves two reasons, in this order, though getState went on.
  // handleVersions leaves the same pair for the same failure.
  EXPECT_EQ(lines(s.callback.errors()), "1/8\n30016/14\n");
}

// Names found for one version never count for the next one.
TEST(RestoreGetStateTest, TheNameMapIsClearedAtEveryCall) {
  // The first call sees "doc" taken and records it in the name map.
  RestoreSetup s;
  nameTaken(s);
  // parent stays empty here; only the name decides.
  ZR_API_Object parent, object = plain(), src, target;
  ZR_API_ObjectArray dest;
  ZRXObjectPtr history(new ZRXObject);
  EXPECT_EQ(s.manager->getState(parent, object, src, dest, history, target), M::ZRX_INSERT_NONAME);
  EXPECT_EQ(s.manager->nameMap().size(), 1u);
  // With the answer gone the name is free again.
  s.api.finds.clear();
  EXPECT_EQ(s.manager->getState(parent, object, src, dest, history, target), M::ZRX_INSERT);
  // The map is emptied at the start of the call, not just left unfilled: the earlier entry is gone
  // too.
  EXPECT_TRUE(s.manager->nameMap().empty());
}

// An identical version maps itself and its destination anchors; the
// An identical version is kept as it is; the names of the file that it
// lacks (an earlier restore left them out while another object held them)
// go to the name list with the server's record, for the second phase.
TEST(RestoreGetStateTest, AnIdenticalVersionWithoutItsNamesGetsThemBack) {
  // Each row gives the server's version a different set of Name lines; the file's version is
  // always named "doc".
  const struct {
    const char* what;
    std::string serverNames;  // "Name=..." lines of the server's version
    const char* deferred;     // the record in the name list, or ""
  } cases[] = {
      {"all names there", "Name=doc\nName=more\n", ""},
      {"one missing", "Name=more\n",
       "GOid=0x0000002a 0x00000010;Name=doc;Name=more;TimeCreated=T1;ZR_Version=2.0"},
      {"none", "", "GOid=0x0000002a 0x00000010;Name=doc;TimeCreated=T1;ZR_Version=2.0"},
  };
  // TimeCreated T1 and ZR_Version 2.0 match the file, so every row is identical and returns
  // ZRX_IGNORE_VERSION.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreSetup s;
    // The names sit between TimeCreated and ZR_Version, exactly as the row gives them.
    ZRXObjectPtr history = historyOf(
        {std::string("GOid=") + kObj + "\nTimeCreated=T1\n" + c.serverNames + "ZR_Version=2.0\n"});
    ZR_API_Object parent, object = version("2.0"), src, target;
    ZR_API_ObjectArray dest;
    EXPECT_EQ(s.manager->getState(parent, object, src, dest, history, target),
              M::ZRX_IGNORE_VERSION);
    ZR_API_Object deferred;
    // Read before the count is checked. When the list is empty, deferred stays empty and flat
    // gives "", as the "all names there" row expects.
    s.manager->noNameObjects().object(0, deferred);
    // One record is deferred only when the server lacks "doc". It is the server's record with
    // "doc" added, and flat lists the attributes in key order.
    EXPECT_EQ(s.manager->noNameObjects().count(), *c.deferred ? 1 : 0);
    EXPECT_EQ(zrtest::flat(deferred), c.deferred);
    // An identical version is not written in this phase, whatever its names.
    EXPECT_EQ(lines(s.api.writes), "");
  }
}

// server's anchors are read from the version's GOid.
TEST(RestoreGetStateTest, AnIdenticalVersionEntersTheOidMap) {
  // The server's version has its own id, 0x99, with kObj as its birth place. The two are the same
  // object, so kObj maps to 0x99.
  RestoreSetup s;
  const char* const server = "0x0000002a 0x00000099";
  ZRXObjectPtr history =
      historyOf({"GOid=" + std::string(server) + "\nTimeCreated=T1\nZR_BirthPlaceID=" + kObj +
                 "\nZR_Version=2.0\n"});
  // The server anchor 0xa1 has the same TimeCreated as the file's anchor 0x11, whose birth place
  // is 0xa1. isSameObject pairs them, so 0x11 maps to 0xa1.
  s.api.dstAnchorsOf[server] = {obj({{"GOid", "0x0000002a 0x000000a1"}, {"TimeCreated", "A"}})};
  ZR_API_ObjectArray dest;
  dest.insert(obj({{"GOid", "0x0000002a 0x00000011"},
                   {"TimeCreated", "A"},
                   {"ZR_BirthPlaceID", "0x0000002a 0x000000a1"}}));
  ZR_API_Object parent, object = version("2.0"), src, target;
  EXPECT_EQ(s.manager->getState(parent, object, src, dest, history, target), M::ZRX_IGNORE_VERSION);
  EXPECT_EQ(mapText(s.manager->oidMap()),
            "0x0000002a 0x00000010 -> 0x0000002a 0x00000099\n"
            "0x0000002a 0x00000011 -> 0x0000002a 0x000000a1\n");
}

// One manager serves all rows, since these operations only rewrite the record passed in.
TEST(RestoreManagerTest, AdaptingAndBirthPlaces) {
  RestoreSetup s;
  struct Case {
    const char* name;
    ZR_API_Object in;
    int op;  // 0 adaptObject, 1 setBirthPlace, 2 setBirthPlaceIfMoved (server 0x...99)
    const char* out;
  } cases[] = {
      {"nothing to adapt",
       obj({{"Name", "a"}, {"ZR_Configuration", "x"}, {"ZR_ConfigurationVersion", "1"}}), 0,
       "Name=a"},
      {"the server part of GOid and of a destination in the tree",
       obj({{"GOid", "0x00000007 0x0000ABCD"},
            {"GDest", "0x00000007 0x00000005"},
            {"ZR_Configuration", "0x00000003 0x00000010"}}),
       0, "GDest=0x0000002a 0x00000005;GOid=0x0000002a 0x0000abcd"},
      // A destination outside the saved tree names an object of its own
      // server: it keeps that server.
      {"a destination outside the tree keeps its server",
       obj({{"GOid", "0x00000007 0x00000001"}, {"GDest", "0x0a000001 0x00000012"}}), 0,
       "GDest=0x0a000001 0x00000012;GOid=0x0000002a 0x00000001"},
      {"no GOid text", obj({{"GOid", "junk"}}), 0, "GOid=0x0000002a 0x00000000"},
      {"birth place set", obj({{"GOid", "0x0000002a 0x00000001"}}), 1,
       "GOid=0x0000002a 0x00000001;ZR_BirthPlaceID=0x0000002a 0x00000001"},
      {"birth place kept", obj({{"GOid", "0x0000002a 0x00000001"}, {"ZR_BirthPlaceID", "b"}}), 1,
       "GOid=0x0000002a 0x00000001;ZR_BirthPlaceID=b"},
      {"moved", obj({{"GOid", "0x0000002a 0x00000001"}}), 2,
       "GOid=0x0000002a 0x00000001;ZR_BirthPlaceID=0x0000002a 0x00000001"},
      {"not moved", obj({{"GOid", "0x0000002a 0x00000099"}}), 2, "GOid=0x0000002a 0x00000099"},
      {"moved, birth place kept",
       obj({{"GOid", "0x0000002a 0x00000001"}, {"ZR_BirthPlaceID", "b"}}), 2,
       "GOid=0x0000002a 0x00000001;ZR_BirthPlaceID=b"},
  };
  // The server object for op 2. A record whose GOid equals its GOid counts as not moved.
  const ZR_API_Object server = obj({{"GOid", "0x0000002a 0x00000099"}});
  // Worked example, row two: GOid "0x00000007 0x0000ABCD" becomes "0x0000002a 0x0000abcd" (server
  // word replaced, hex in lower case). GDest of the same server 7 follows it, and both
  // ZR_Configuration attributes are dropped.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each op changes c.in in place, and the result is compared after flattening.
    const bool ok = c.op == 0   ? s.manager->adaptObject(c.in)
                    : c.op == 1 ? s.manager->setBirthPlace(c.in)
                                : s.manager->setBirthPlaceIfMoved(c.in, server);
    // Every row returns true, even the unreadable "junk" GOid, which becomes id 0 on server 0x2a.
    EXPECT_TRUE(ok);
    EXPECT_EQ(zrtest::flat(c.in), c.out);
  }
  // A user record gets ZRX_AUTH_IGNORE and leaves out without attributes.
  ZR_API_Object user = obj({{"UName", "u"}}), out;
  EXPECT_EQ(s.manager->authObjectState(user, out), M::ZRX_AUTH_IGNORE);
  EXPECT_EQ(out.count(), 0);
}

// The lookup: which requests it makes and what it answers.
TEST(RestoreFindIDTest, LookupsByIdAndByBirthPlace) {
  // A GOid whose server word is not 0x2a. For it findID skips the lookup by id.
  const char* const kOther = "0x0a000001 0x00000012";  // another server's object
  struct Case {
    const char* name;
    ZR_API_Object record;
    std::function<void(RestoreSetup&)> server;
    int result;
    const char* found;  // its "Name"
    // The fake API's read calls in order. They show which lookups findID made.
    const char* calls;
  } cases[] = {
      {"another server's id: only the birth place, blanks as '_'",
       obj({{"GOid", kOther}, {"TimeCreated", "T 1"}}),
       [&](RestoreSetup& s) {
         // The birth place comes from the GOid with its blank turned into '_', but the time "T 1"
         // keeps its blank in the query.
         s.api.finds["ZR_BirthPlaceID=0x0a000001_0x00000012&&TimeCreated=T 1|"] = {
             obj({{"Name", "moved"}})};
       },
       M::ZRX_ID_FOUND, "moved", "find ZR_BirthPlaceID=0x0a000001_0x00000012&&TimeCreated=T 1|\n"},
      {"a birth id written with a blank",
       obj({{"GOid", kObj}, {"ZR_BirthPlaceID", "0x0a000001 0x00000012"}, {"TimeCreated", "T"}}),
       [](RestoreSetup&) {}, M::ZRX_ID_NOTFOUND, "",
       "object 0x0000002a 0x00000010\n"
       "find ZR_BirthPlaceID=0x0a000001_0x00000012&&TimeCreated=T|\n"},
      {"found by id with the same time", obj({{"GOid", kObj}, {"TimeCreated", "T"}}),
       [](RestoreSetup& s) {
         // The id and the time both match: one read, and the record found by id is the answer.
         s.api.objects[kObj] = obj({{"Name", "here"}, {"TimeCreated", "T"}});
       },
       M::ZRX_ID_FOUND, "here", "object 0x0000002a 0x00000010\n"},
      // Only shares the number: not taken, and nothing else holds the
      // identity.
      {"found by id with another time", obj({{"GOid", kObj}, {"TimeCreated", "T"}}),
       [](RestoreSetup& s) {
         // Same id but time U against T: the object by id is not taken. The birth place query then
         // finds nothing, so the result is ZRX_ID_NOTFOUND.
         s.api.objects[kObj] = obj({{"Name", "here"}, {"TimeCreated", "U"}});
       },
       M::ZRX_ID_NOTFOUND, "",
       "object 0x0000002a 0x00000010\n"
       "find ZR_BirthPlaceID=0x0000002a_0x00000010&&TimeCreated=T|\n"},
      {"another time, the birth place finds it", obj({{"GOid", kObj}, {"TimeCreated", "T"}}),
       [](RestoreSetup& s) {
         // The same mismatch, but the birth place query answers, so its object "copy" is returned
         // after both calls.
         s.api.objects[kObj] = obj({{"Name", "here"}, {"TimeCreated", "U"}});
         s.api.finds["ZR_BirthPlaceID=0x0000002a_0x00000010&&TimeCreated=T|"] = {
             obj({{"Name", "copy"}})};
       },
       M::ZRX_ID_FOUND, "copy",
       "object 0x0000002a 0x00000010\n"
       "find ZR_BirthPlaceID=0x0000002a_0x00000010&&TimeCreated=T|\n"},
      // The second pass asks with a bare GOid: the object by id is the one.
      {"a record without a time takes the object by id", obj({{"GOid", kObj}}),
       [](RestoreSetup& s) {
         // No TimeCreated in the request: the object by id is taken whatever its time, and no
         // query follows.
         s.api.objects[kObj] = obj({{"Name", "here"}, {"TimeCreated", "U"}});
       },
       M::ZRX_ID_FOUND, "here", "object 0x0000002a 0x00000010\n"},
      {"a record without a time, gone: no query", obj({{"GOid", kObj}}), [](RestoreSetup&) {},
       M::ZRX_ID_NOTFOUND, "", "object 0x0000002a 0x00000010\n"},
      {"not found by id, then the query fails", obj({{"GOid", kObj}, {"TimeCreated", "T"}}),
       [](RestoreSetup& s) {
         // The object is absent by id and the fallback query fails, so the result is ZRX_ID_ERROR
         // and no object.
         s.api.failing.insert("find ZR_BirthPlaceID=0x0000002a_0x00000010&&TimeCreated=T|");
       },
       M::ZRX_ID_ERROR, "",
       "object 0x0000002a 0x00000010\n"
       "find ZR_BirthPlaceID=0x0000002a_0x00000010&&TimeCreated=T|\n"},
      {"lookup by id denied", obj({{"GOid", kObj}, {"TimeCreated", "T"}}),
       [](RestoreSetup& s) { s.api.denied.insert(kObj); }, M::ZRX_ID_ACCESSDENIED, "",
       "object 0x0000002a 0x00000010\n"},
      // Values that would change the query's meaning: no query at all.
      {"a birth place with operators",
       obj({{"GOid", kOther}, {"ZR_BirthPlaceID", "x||Name=target"}, {"TimeCreated", "T"}}),
       [](RestoreSetup&) {}, M::ZRX_ID_NOTFOUND, "", ""},
      {"a time with operators", obj({{"GOid", kOther}, {"TimeCreated", "T)||(Name=target"}}),
       [](RestoreSetup&) {}, M::ZRX_ID_NOTFOUND, "", ""},
      {"a birth place with '&' or '!'",
       obj({{"GOid", kOther}, {"ZR_BirthPlaceID", "a&&!b"}, {"TimeCreated", "T"}}),
       [](RestoreSetup&) {}, M::ZRX_ID_NOTFOUND, "", ""},
  };
  // The last three rows carry '|', parentheses, '&' or '!' in the birth place or time. For them
  // findID makes no call at all and reports ZRX_ID_NOTFOUND.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreSetup s;
    c.server(s);
    // found starts as "stale". Rows expecting "" show that findID clears it when nothing or an
    // error comes back.
    ZR_API_Object found = obj({{"Name", "stale"}});
    EXPECT_EQ(s.manager->findID(c.record, found, true), c.result);
    EXPECT_EQ(zrtest::firstValue(found, "Name"), c.found);
    EXPECT_EQ(lines(s.api.calls), c.calls);
  }
}

// Rows one to six: equal GOid and time match; one record's GOid equal to the other's birth place
// matches; equal birth places match. In every case a different TimeCreated breaks the match.
TEST(RestoreManagerTest, SameObjectRules) {
  struct Case {
    ZR_API_Object a, b;
    bool same;
  } cases[] = {
      {obj({{"GOid", "g"}, {"TimeCreated", "t"}}), obj({{"GOid", "g"}, {"TimeCreated", "t"}}),
       true},
      {obj({{"GOid", "g"}, {"TimeCreated", "t"}}), obj({{"GOid", "g"}, {"TimeCreated", "u"}}),
       false},
      {obj({{"GOid", "g"}, {"TimeCreated", "t"}}),
       obj({{"GOid", "h"}, {"ZR_BirthPlaceID", "g"}, {"TimeCreated", "t"}}), true},
      {obj({{"GOid", "g"}, {"ZR_BirthPlaceID", "h"}, {"TimeCreated", "t"}}),
       obj({{"GOid", "h"}, {"TimeCreated", "t"}}), true},
      {obj({{"GOid", "g"}, {"ZR_BirthPlaceID", "b"}, {"TimeCreated", "t"}}),
       obj({{"GOid", "h"}, {"ZR_BirthPlaceID", "b"}, {"TimeCreated", "t"}}), true},
      {obj({{"GOid", "g"}, {"ZR_BirthPlaceID", "b"}, {"TimeCreated", "t"}}),
       obj({{"GOid", "h"}, {"ZR_BirthPlaceID", "b"}, {"TimeCreated", "u"}}), false},
      // Two records without birth places and with different ids.
      {obj({{"GOid", "g"}, {"TimeCreated", "t"}}), obj({{"GOid", "h"}, {"TimeCreated", "t"}}),
       false},
  };
  // isSameObject reads only its arguments, so one setup serves all rows.
  RestoreSetup s;
  for (Case& c : cases) {
    SCOPED_TRACE(zrtest::flat(c.a) + " / " + zrtest::flat(c.b));
    EXPECT_EQ(s.manager->isSameObject(c.a, c.b), c.same);
  }
}

// Server anchor 0xa1 has the file anchor 0x11's birth place as its GOid, and 0xa2 has 0x11 as its
// birth place. Both match 0x11, so the map holds two entries under the same key.
TEST(RestoreManagerTest, UpdateObjectMapMatchesEveryServerAnchor) {
  RestoreSetup s;
  const char* const server = "0x0000002a 0x00000099";
  // Only the version's GOid is needed: the server anchors are read through it.
  ZRXVersion v(RString((std::string("GOid=") + server + "\n").c_str()));
  s.api.dstAnchorsOf[server] = {obj({{"GOid", "0x0000002a 0x000000a1"}, {"TimeCreated", "A"}}),
                                obj({{"GOid", "0x0000002a 0x000000a2"},
                                     {"ZR_BirthPlaceID", "0x0000002a 0x00000011"},
                                     {"TimeCreated", "A"}})};
  ZR_API_ObjectArray dest;
  dest.insert(obj({{"GOid", "0x0000002a 0x00000011"},
                   {"ZR_BirthPlaceID", "0x0000002a 0x000000a1"},
                   {"TimeCreated", "A"}}));
  dest.insert(obj({{"GOid", "0x0000002a 0x00000012"}, {"TimeCreated", "B"}}));
  ZR_API_Object object = obj({{"GOid", kObj}});
  // The object's own id is mapped to the version's server id as well.
  EXPECT_TRUE(s.manager->updateObjectMap(object, v, dest));
  EXPECT_EQ(mapText(s.manager->oidMap()),
            "0x0000002a 0x00000010 -> 0x0000002a 0x00000099\n"
            "0x0000002a 0x00000011 -> 0x0000002a 0x000000a1\n"
            "0x0000002a 0x00000011 -> 0x0000002a 0x000000a2\n");
  // 0x12 has time B and no birth place, so no server anchor matches it and it is listed as
  // unmatched.
  ASSERT_EQ(s.manager->unmatchedAnchors().size(), 1u);
  EXPECT_EQ(s.manager->unmatchedAnchors()[0], GOid(0x12, 0x2a));

  // A separate setup, so the map starts empty for the failure.
  RestoreSetup failing;
  failing.api.failing.insert(std::string("dstAnchors ") + server);
  // The failed anchor read adds no entry, not even the object's own, and leaves two reasons.
  EXPECT_FALSE(failing.manager->updateObjectMap(object, v, dest));
  EXPECT_TRUE(failing.manager->oidMap().empty());
  EXPECT_EQ(lines(failing.callback.errors()), "1/8\n30016/2\n");
}

TEST(RestoreManagerTest, NewerVersionsAreRemoved) {
  // Five server versions with ids 0x01 to 0x05. The id is built by appending one digit, which only
  // holds while i + 1 stays below 10.
  auto serverHistory = [] {
    std::vector<std::string> records;
    const char* numbers[] = {"1.5", "2.0", "2.1", "3.0", "experimental"};
    for (int i = 0; i < 5; ++i)
      records.push_back("GOid=0x0000002a 0x0000000" + std::to_string(i + 1) +
                        "\nZR_Version=" + numbers[i] + "\n");
    return historyOf(records);
  };
  struct Case {
    const char* name;
    std::vector<std::string> exported;
    // A write prefix the fake API refuses, or "" for none.
    const char* failing;
    bool ok;
    const char* writes;
    // The numbers left in the history afterwards, in their order.
    const char* left;
  } cases[] = {
      {"2.0",
       {"ZR_Version=2.0\n"},
       "",
       true,
       "removeVersion 0x0000002a 0x00000003 2.1 0\n"
       "removeVersion 0x0000002a 0x00000004 3.0 0\n"
       "removeVersion 0x0000002a 0x00000005 ZR_VERSION_EXPERIMENTAL 0\n",
       "1.5 2.0"},
      {"experimental", {"ZR_Version=experimental\n"}, "", true, "", "1.5 2.0 2.1 3.0 experimental"},
      {"two exported versions",
       {"ZR_Version=1.5\n", "ZR_Version=2.0\n"},
       "",
       false,
       "",
       "1.5 2.0 2.1 3.0 experimental"},
      {"a removal fails",
       {"ZR_Version=2.0\n"},
       "removeVersion 0x0000002a 0x00000004",
       false,
       "removeVersion 0x0000002a 0x00000003 2.1 0\n"
       "removeVersion 0x0000002a 0x00000004 3.0 0\n",
       "1.5 2.0 2.1 3.0 experimental"},
  };
  // Case "2.0": 2.1, 3.0 and experimental are newer and removed in order, the last written as
  // ZR_VERSION_EXPERIMENTAL. Case "experimental": nothing is newer. Two exported versions make the
  // call fail with no writes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreSetup s;
    s.callback.setErrorMode(1);
    // The failing case refuses 3.0's removal. 2.1's removal is recorded, writing stops there, and
    // the history still lists all five.
    if (*c.failing) s.api.failingWrites.insert(c.failing);
    ZRXObjectPtr exported, history = serverHistory(), versions = historyOf(c.exported);
    EXPECT_EQ(s.manager->checkVersionToDelete(exported, history, versions), c.ok);
    EXPECT_EQ(lines(s.api.writes), c.writes);
    EXPECT_EQ(versionsOf(history), c.left);
  }
}

// kObj maps to 0x20 here, so the members of 0x20 on the server are compared with the listed ones.
TEST(RestoreManagerTest, UnlistedMembersGoToTheDeleteMap) {
  RestoreSetup s;
  s.manager->addToOidMap(GOid(0x10, 0x2a), GOid(0x20, 0x2a));
  s.api.childrenOf["0x0000002a 0x00000020"] = {obj({{"GOid", "0x0000002a 0x00000031"}}),
                                               obj({{"GOid", "0x0000002a 0x00000032"}})};
  ZR_API_Object container = obj({{"GOid", kObj}});
  // 0x31 is listed and 0x32 is not, so 0x32 goes to the delete map, keyed by its id, with the
  // container here as value.
  EXPECT_TRUE(s.manager->checkObjectsToDelete(container, {GOid(0x31, 0x2a)}));
  EXPECT_EQ(mapText(s.manager->deleteMap()), "0x0000002a 0x00000032 -> 0x0000002a 0x00000020\n");

  // kElsewhere has no entry in the OID map: the call fails and prints its message on stderr.
  ZR_API_Object unmapped = obj({{"GOid", kElsewhere}});
  zrtest::StderrCapture err;
  EXPECT_FALSE(s.manager->checkObjectsToDelete(unmapped, {}));
  EXPECT_EQ(err.text(), "---> No parent specifies or no access\n");

  // A failing children query returns false. It neither clears nor grows the delete map, which
  // keeps the entry from the first call.
  s.api.failing.insert("children 0x0000002a 0x00000020");
  EXPECT_FALSE(s.manager->checkObjectsToDelete(container, {}));
  EXPECT_EQ(s.manager->deleteMap().size(), 1u);
}

// handleVersions: what it removes, moves and fetches.
TEST(RestoreHandleVersionsTest, HistoryAndParentOfTheServerObject) {
  // The file's entry below has server word 7. The lookup query in the last row uses
  // 0x0000002a_0x00000040, showing that it is adapted to this id first.
  const char* const kVersioned = "0x0000002a 0x00000040";
  // The file's version, adapted to the server object's identity.
  const std::string entry =
      std::string("GOid=0x00000007 0x00000040\nTimeCreated=T\nZR_Version=1.0\n");
  // Sets up an object under version control at the id with the entry's time, a history of 1.0 and
  // 1.1, and the given parents.
  auto versioned = [&](RestoreSetup& s, std::vector<ZR_API_Object> parents) {
    s.api.objects[kVersioned] =
        obj({{"GOid", kVersioned}, {"TimeCreated", "T"}, {"ZR_Version", "1.0"}});
    s.api.historyOf[kVersioned] = {obj({{"GOid", kVersioned}, {"ZR_Version", "1.0"}}),
                                   obj({{"GOid", kVersioned}, {"ZR_Version", "1.1"}})};
    s.api.parentsOf[kVersioned] = parents;
  };
  const ZR_API_Object inParent = obj({{"GOid", kHere}}), other = obj({{"GOid", kElsewhere}});
  struct Case {
    const char* name;
    const char* linked;
    std::function<void(RestoreSetup&)> server;
    bool ok;
    const char* writes;
    const char* linkMap;
    const char* history;
    const char* errors;
    // Rows with 2 stop on a failing parent check; with 1 it is passed over with its reasons
    // recorded.
    int32_t errorMode = 1;
  } cases[] = {
      {"nothing here", "", [](RestoreSetup&) {}, true, "", "", "", ""},
      {"an object without version control holds the identity", "",
       [&](RestoreSetup& s) {
         // Not under version control: the object is removed ("remove <id>  1") and no history is
         // fetched.
         s.api.objects[kVersioned] = obj({{"GOid", kVersioned}, {"TimeCreated", "T"}});
       },
       true, "remove 0x0000002a 0x00000040  1\n", "", "", ""},
      {"in the parent", "", [&](RestoreSetup& s) { versioned(s, {inParent}); }, true, "", "",
       "1.0 1.1", ""},
      {"in another parent", "", [&](RestoreSetup& s) { versioned(s, {other}); }, true, "",
       "0x0000002a 0x00000040 -> 0x0000002a 0x00000002\n", "1.0 1.1", ""},
      {"in another parent, linked", "1", [&](RestoreSetup& s) { versioned(s, {other}); }, true, "",
       "", "1.0 1.1", ""},
      {"linked, in the parent only: held aside first", "1",
       [&](RestoreSetup& s) { versioned(s, {inParent}); }, true,
       "link 0x0000002a 0x00000040 zr_temporary_objects\n"
       "remove 0x0000002a 0x00000040 0x0000002a 0x00000002 0\n",
       "", "1.0 1.1", ""},
      {"linked, in two parents", "1",
       [&](RestoreSetup& s) {
         // Linked and also under another parent: it is only taken out of kHere, with no temporary
         // link first.
         versioned(s, {inParent, other});
       },
       true, "remove 0x0000002a 0x00000040 0x0000002a 0x00000002 0\n", "", "1.0 1.1", ""},
      {"linked, holding aside fails", "1",
       [&](RestoreSetup& s) {
         // Refusing the link to zr_temporary_objects stops the call before the remove, with an
         // empty history and two reasons.
         versioned(s, {inParent});
         s.api.failingWrites.insert(std::string("link ") + kVersioned);
       },
       false, "link 0x0000002a 0x00000040 zr_temporary_objects\n", "", "", "1/8\n30016/11\n"},
      {"empty history", "",
       [&](RestoreSetup& s) {
         // An empty server history makes the call fail with a reason naming the object's id.
         versioned(s, {inParent});
         s.api.historyOf[kVersioned] = {};
       },
       false, "", "", "", "30016/6 0x0000002a 0x00000040\n"},
      {"parent check fails, ignored", "",
       [&](RestoreSetup& s) {
         // With error mode 1 the failed check leaves its two reasons, and the history is still
         // fetched.
         versioned(s, {inParent});
         s.api.failing.insert(std::string("parents ") + kVersioned);
       },
       true, "", "", "1.0 1.1", "1/8\n30016/14\n"},
      {"parent check fails, aborted", "",
       [&](RestoreSetup& s) {
         // Error mode 2: the same reasons, but false and no history.
         versioned(s, {inParent});
         s.api.failing.insert(std::string("parents ") + kVersioned);
       },
       false, "", "", "", "1/8\n30016/14\n", 2},
      {"lookup fails", "",
       [&](RestoreSetup& s) {
         // The birth place lookup fails: false, with one reason and nothing written.
         s.api.failing.insert("find ZR_BirthPlaceID=0x0000002a_0x00000040&&TimeCreated=T|");
       },
       false, "", "", "", "1/8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreSetup s;
    s.callback.setErrorMode(c.errorMode);
    // kParent maps to kHere. A row with the object under kElsewhere gets a link entry to kHere,
    // unless the version is linked.
    s.manager->addToOidMap(GOid(1, 0x2a), GOid(2, 0x2a));
    c.server(s);
    std::string record = entry;
    // A linked version only adds ZR_LinkedVersion to the same entry.
    if (*c.linked) record += std::string("ZR_LinkedVersion=") + c.linked + "\n";
    // history starts empty and is filled with the server's versions when the call goes on.
    ZRXObjectPtr versions = historyOf({record}), history(new ZRXObject);
    ZR_API_Object parent = obj({{"GOid", kParent}});
    EXPECT_EQ(s.manager->handleVersions(parent, versions, history), c.ok);
    EXPECT_EQ(lines(s.api.writes), c.writes);
    EXPECT_EQ(mapText(s.manager->linkedMap()), c.linkMap);
    EXPECT_EQ(versionsOf(history), c.history);
    EXPECT_EQ(lines(s.callback.errors()), c.errors);
  }
}

// handleAnchors: destination anchors written at once, source anchors
// parked for the second pass; the options words follow the server.
TEST(RestoreHandleAnchorsTest, AnchorsAreMadeEqualToTheFile) {
  // The same file runs against a 2.40 and a 2.39 server. Only the options words in the writes
  // differ: 0 for the older server, 32 for a replace and 8 for an insert on the newer one.
  const char* const kDoc = "0x0000002a 0x00000050";
  for (const char* version : {"kvserver 2.40", "kvserver 2.39"}) {
    SCOPED_TRACE(version);
    const bool old = std::string(version) == "kvserver 2.39";
    RestoreSetup s(version);
    // The server has destination anchors 61, 62 and 63, and source anchors 71 and 72.
    s.api.dstAnchorsOf[kDoc] = {obj({{"GOid", "0x0000002a 0x00000061"}, {"TimeCreated", "1"}}),
                                obj({{"GOid", "0x0000002a 0x00000062"}, {"TimeCreated", "2"}}),
                                obj({{"GOid", "0x0000002a 0x00000063"}, {"TimeCreated", "3"}})};
    s.api.srcAnchorsOf[kDoc] = {obj({{"GOid", "0x0000002a 0x00000071"}, {"TimeCreated", "1"}}),
                                obj({{"GOid", "0x0000002a 0x00000072"}, {"TimeCreated", "2"}})};
    ZR_API_ObjectArray dest, src;
    // Changed (written), unchanged without content (not written), new.
    dest.insert(obj({{"GOid", "0x0000002a 0x00000061"}, {"TimeCreated", "1"}, {"Pos", "a"}}));
    dest.insert(obj(
        {{"GOid", "0x0000002a 0x00000063"}, {"TimeCreated", "3"}, {"ZR_AnchorContent", "false"}}));
    dest.insert(obj({{"GOid", "0x0000002a 0x00000064"}, {"TimeCreated", "4"}}));
    // Changed (parked for replacing), new (parked for inserting).
    src.insert(obj({{"GOid", "0x0000002a 0x00000071"}, {"TimeCreated", "1"}, {"Pos", "b"}}));
    src.insert(obj({{"GOid", "0x0000002a 0x00000073"}, {"TimeCreated", "3"}}));
    ZR_API_Object doc = obj({{"GOid", kDoc}});
    EXPECT_TRUE(s.manager->handleAnchors(doc, src, dest));
    // Write order: replace 61, remove 62 (absent from the file), insert 64, then remove 72, the
    // server source anchor the file lacks.
    const std::string replace = old ? " 0\n" : " 32\n", insert = old ? " 0\n" : " 8\n";
    EXPECT_EQ(lines(s.api.writes),
              "replace 0x0000002a 0x00000061 | GOid=0x0000002a 0x00000061;Pos=a;TimeCreated=1" +
                  replace + "remove 0x0000002a 0x00000062  0\n" +
                  "insert Doc=0x0000002a 0x00000050 | GOid=0x0000002a 0x00000064;TimeCreated=4;"
                  "ZR_BirthPlaceID=0x0000002a 0x00000064" +
                  insert + "remove 0x0000002a 0x00000072  0\n");
    // 64 maps to 0x100, the id its insert got. Unchanged 61 and 63 map to themselves.
    EXPECT_EQ(mapText(s.manager->oidMap()),
              "0x0000002a 0x00000061 -> 0x0000002a 0x00000061\n"
              "0x0000002a 0x00000063 -> 0x0000002a 0x00000063\n"
              "0x0000002a 0x00000064 -> 0x0000002a 0x00000100\n");
    EXPECT_EQ(s.manager->srcAnchorsToInsert().count(), 1);
    EXPECT_EQ(s.manager->srcAnchorsToReplace().count(), 1);
    // The parked files are closed before they are read back. The && closes the replace file only
    // after the insert file closed.
    ASSERT_TRUE(s.manager->closeSrcAnchorsToInsert() && s.manager->closeSrcAnchorsToReplace());
    std::vector<zrtest::TmpRecord> toInsert, toReplace;
    ASSERT_TRUE(
        zrtest::readTmpRecords(zrtest::str(s.manager->srcAnchorsToInsert().fileName()), &toInsert));
    ASSERT_TRUE(zrtest::readTmpRecords(zrtest::str(s.manager->srcAnchorsToReplace().fileName()),
                                       &toReplace));
    // The parked insert gains its own GOid as birth place and the document's id as ZR_DocID.
    EXPECT_EQ(toInsert,
              std::vector<zrtest::TmpRecord>({{{"GOid", "0x0000002a 0x00000073"},
                                               {"TimeCreated", "3"},
                                               {"ZR_BirthPlaceID", "0x0000002a 0x00000073"},
                                               {"ZR_DocID", kDoc}}}));
    // The parked replace gains ZR_AnchorID with its own GOid.
    EXPECT_EQ(toReplace,
              std::vector<zrtest::TmpRecord>({{{"GOid", "0x0000002a 0x00000071"},
                                               {"Pos", "b"},
                                               {"TimeCreated", "1"},
                                               {"ZR_AnchorID", "0x0000002a 0x00000071"}}}));
  }
}

// Each row adds one failure to a base setup. handleAnchors returns false and leaves "1/8" plus a
// reason naming the failing read or the anchor involved.
TEST(RestoreHandleAnchorsTest, FailuresStopWithTheirReasons) {
  const char* const kDoc = "0x0000002a 0x00000050";
  struct Case {
    const char* name;
    std::function<void(RestoreSetup&)> fail;
    const char* errors;
  } cases[] = {
      {"source anchors",
       [&](RestoreSetup& s) { s.api.failing.insert(std::string("srcAnchors ") + kDoc); },
       "1/8\n30016/1 0x0000002a 0x00000050\n"},
      {"destination anchors",
       [&](RestoreSetup& s) { s.api.failing.insert(std::string("dstAnchors ") + kDoc); },
       "1/8\n30016/2 0x0000002a 0x00000050\n"},
      {"deleting a destination anchor",
       [](RestoreSetup& s) { s.api.failingWrites.insert("remove 0x0000002a 0x00000062"); },
       "1/8\n30016/4 0x0000002a 0x00000062\n"},
      {"inserting a destination anchor",
       [](RestoreSetup& s) { s.api.failingWrites.insert("insert 0x0000002a 0x00000064"); },
       "1/8\n30016/5 0x0000002a 0x00000064\n"},
      // A link whose destination went is a hint on the server now, which
      // no replace takes away: it goes, and the file's anchor is parked
      // for inserting.
      {"deleting a source anchor that lost its destination",
       [&](RestoreSetup& s) {
         // Server source anchor 72 gets a Hint, so it must be removed even though the file lists
         // 72. The removal is refused.
         s.api.srcAnchorsOf[kDoc][0].insert(
             ZR_API_Attribute(ZR_API_String("Hint"), ZR_API_String("h")));
         s.api.failingWrites.insert("remove 0x0000002a 0x00000072");
       },
       "1/8\n30016/3 0x0000002a 0x00000072\n"},
      {"deleting a source anchor",
       [&](RestoreSetup& s) {
         // The server's source anchor is now 75, which the file lacks. Its removal is refused.
         s.api.srcAnchorsOf[kDoc][0] =
             obj({{"GOid", "0x0000002a 0x00000075"}, {"TimeCreated", "5"}});
         s.api.failingWrites.insert("remove 0x0000002a 0x00000075");
       },
       "1/8\n30016/3 0x0000002a 0x00000075\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreSetup s;
    // The base setup: server destination 62 is absent from the file (removed) and 64 is new
    // (inserted). Source 72 is on both sides, the file's copy with a GDest.
    s.api.dstAnchorsOf[kDoc] = {obj({{"GOid", "0x0000002a 0x00000062"}, {"TimeCreated", "2"}})};
    s.api.srcAnchorsOf[kDoc] = {obj({{"GOid", "0x0000002a 0x00000072"}, {"TimeCreated", "2"}})};
    ZR_API_ObjectArray dest, src;
    dest.insert(obj({{"GOid", "0x0000002a 0x00000064"}, {"TimeCreated", "4"}}));
    src.insert(obj({{"GOid", "0x0000002a 0x00000072"},
                    {"TimeCreated", "2"},
                    {"GDest", "0x0000002a 0x00000090"}}));
    c.fail(s);
    ZR_API_Object doc = obj({{"GOid", kDoc}});
    // Every row stops with false, whatever step fails.
    EXPECT_FALSE(s.manager->handleAnchors(doc, src, dest));
    EXPECT_EQ(lines(s.callback.errors()), c.errors);
  }
}

// A saved collection with a member of another server (LINKED EXTERNAL),
// restored whole: the collection is inserted here and the member is linked
// into it in the second phase, through its stand-in here or, without one,
// by its id there. The collection is looked up in the OID map as the
// restore adapted it (this server's id), as every object of the file.
TEST(RestoreImportTest, AMemberOfAnotherServerIsLinkedIntoItsCollection) {
  // A collection with one LINKED EXTERNAL member, whose GOid carries server word 0x2b, not this
  // server's 0x2a.
  const std::string file =
      "<?xml version=\"1.0\"?>\n<ZRX>\n<OUTLINE>\n<CONTAINER>\n<OBJECT>\n"
      "<VERSION GOID=\"ff000001:0000000a\">\n<META>\n"
      "<ATTRIBUTE NAME=\"GOid\" VALUE=\"0xff000001 0x0000000a\"/>\n"
      "<ATTRIBUTE NAME=\"Type\" VALUE=\"Document\"/>\n"
      "<ATTRIBUTE NAME=\"DocumentType\" VALUE=\"collection\"/>\n"
      "<ATTRIBUTE NAME=\"Name\" VALUE=\"top\"/>\n"
      "<ATTRIBUTE NAME=\"TimeCreated\" VALUE=\"T1\"/>\n"
      "</META>\n</VERSION>\n</OBJECT>\n<CHILDREN>\n"
      "<LINKED GOID=\"0000002b:00000005\" TYPE=\"EXTERNAL\"/>\n"
      "</CHILDREN>\n</CONTAINER>\n</OUTLINE>\n</ZRX>\n";
  // Run twice: once with the RemoteID query answering 0x50, once with nothing found.
  for (const bool standIn : {true, false}) {
    SCOPED_TRACE(standIn ? "with a stand-in here" : "without one");
    RestoreSetup s;
    s.manager->setScope(2);
    // The manager reads its input from this MemoryIO, so the driver parses the string above.
    static_cast<zrtest::MemoryIO*>(s.manager->input().ptr())->input = file;
    // The import target kParent exists here as a collection.
    s.api.objects[kParent] = obj({{"GOid", kParent}, {"DocumentType", "collection"}});
    if (standIn)
      s.api.finds["RemoteID=0x0000002b 0x00000005|"] = {obj({{"GOid", "0x0000002a 0x00000050"}})};
    ZRExchangeIn driver;
    // import must leave no reasons; on failure the callback's errors are printed too.
    EXPECT_EQ(zrtest::apiReasons(driver.import(*s.manager, kParent, false)), "")
        << lines(s.callback.errors());
    // remaining runs the second phase, where the member is linked.
    EXPECT_EQ(zrtest::apiReasons(driver.remaining(*s.manager)), "");
    // Both runs map the member's id to 0x100, the id of the collection inserted here.
    EXPECT_EQ(mapText(s.manager->linkedMap()), "0x0000002b 0x00000005 -> 0x0000002a 0x00000100\n");
    // Exactly one link is made in both runs, and it names the member's own id and the collection's
    // new id.
    EXPECT_EQ(s.api.callsOf("link"),
              std::vector<std::string>{"link 0x0000002b 0x00000005 0x0000002a 0x00000100"});
  }
}

}  // namespace
