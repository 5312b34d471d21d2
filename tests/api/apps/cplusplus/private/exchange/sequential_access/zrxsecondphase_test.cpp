// The parse manager's lookups (names, parents, times) and the steps after
// the parse (group memberships, links, removals, deferred names) over a
// scripted API: which calls they make, the messages and reasons they hand
// to the callback, their progress runs and their answer to an abort.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "kit/capture.h"
#include "kit/fakeapi.h"
#include "kit/memio.h"
#include "kit/strings.h"
#include "testmanager.h"

namespace {

using zrtest::obj;
using zrtest::TestManager;

// The fake API with the writing calls recorded ("op object [target]") and
// failing by "op object"; denied find keys answer "access denied".
class WritingApi : public zrtest::FakeApi {
 public:
  // Keys have the form "keyQuery|objectQuery". A denied key is recorded like any find and answers
  // with failure(1); every other find goes on to the scripted FakeApi.
  std::set<std::string> deniedFinds;
  // Holds the attributes passed to replace and replaceVersion, in call order, so tests can inspect
  // what was written.
  std::vector<ZR_API_Object> written;

  ZR_API_find_Out find(const ZR_API_find_In& in) override {
    const std::string key = std::string(in.keyQuery.string()) + "|" + in.objectQuery.string();
    if (!deniedFinds.count(key)) return FakeApi::find(in);
    calls.push_back("find " + key);
    ZR_API_find_Out out;
    out.error = failure(1);
    return out;
  }
  // The call is recorded with its destination as the target.
  ZR_API_link_Out link(const ZR_API_link_In& in) override {
    ZR_API_link_Out out;
    out.error = write("link", in.object, in.destination.string());
    return out;
  }
  // The call is recorded with the parent as the target.
  ZR_API_remove_Out remove(const ZR_API_remove_In& in) override {
    ZR_API_remove_Out out;
    out.error = write("remove", in.object, in.parent.string());
    return out;
  }
  ZR_API_replace_Out replace(const ZR_API_replace_In& in) override {
    written.push_back(in.attributes);
    ZR_API_replace_Out out;
    out.error = write("replace", in.object, "");
    return out;
  }
  ZR_API_replaceVersion_Out replaceVersion(const ZR_API_replaceVersion_In& in) override {
    written.push_back(in.attributes);
    ZR_API_replaceVersion_Out out;
    out.error = write("replaceVersion", in.object, in.version.string());
    return out;
  }

 private:
  // The record is "op object" plus the target when there is one, but only "op object" is looked up
  // in failing. So a failure can be scripted without knowing the target, and a failing write
  // answers failure(8).
  ZR_API_Error write(const char* op, const ZR_API_String& object, const std::string& target) {
    const std::string id = std::string(op) + " " + object.string();
    calls.push_back(target.empty() ? id : id + " " + target);
    return failing.count(id) ? failure(8) : ZR_API_Error();
  }
};

// Members are built in declaration order, so the API, callback and progress exist before the
// manager takes their addresses, and TMPDIR is set before the manager makes its temporary files.
struct Phase {
  zrtest::TempDir dir;
  zrtest::EnvScope tmpdir{"TMPDIR", dir.path().c_str()};
  WritingApi api;
  zrtest::ListingCallback callback;
  zrtest::RecordingProgress progress;
  TestManager manager{&api, TransparentIOPtr(new zrtest::MemoryIO), &callback};
  Phase() {
    // Clearing the calls drops the serverStat made by the manager's constructor, so tests see only
    // the calls of the step they run.
    api.calls.clear();
    manager.setProgress(&progress);
  }
};

const char* const kNotFound = "1/8";  // the fake API's failure

// Builds an object with one version per entry, each carrying the given attributes under an empty
// GOid and zero numbers.
ZRXObjectPtr history(
    const std::vector<std::vector<std::pair<const char*, const char*>>>& versions) {
  ZRXObjectPtr h = new ZRXObject;
  for (const auto& v : versions) {
    ZRXVersion* version = new ZRXVersion(GOid(), 0, 0);
    for (const auto& a : v) version->addAttribute(a.first, a.second);
    h->addVersion(version);
  }
  return h;
}

// Name is one attribute holding all the names; with no names it is left out altogether.
ZR_API_Object named(const char* goid, std::vector<const char*> names) {
  ZR_API_Object o = obj({{"GOid", goid}});
  ZR_API_StringArray values;
  for (const char* n : names) values.insert(ZR_API_String(n));
  if (!names.empty()) o.insert(ZR_API_Attribute(ZR_API_String("Name"), values));
  return o;
}

// Walking the rows: the candidate's own names are never searched; a found name maps to the
// finder's GOid; a name held by a version in the history maps to that version's GOid without a
// search, while the others are still searched. A denied search counts as found with nothing
// mapped, and a failed search ends the walk with the API's reason, so "later" is never searched.
TEST(ZRXLookupTest, FindNameCases) {
  struct Case {
    const char* what;
    std::vector<const char*> names;
    std::vector<const char*> candidateNames;  // empty: no candidate
    bool withHistory;                         // a version holding "held" (GOid 0x1 0x7)
    std::vector<std::string> searches;
    int result;
    std::vector<std::pair<std::string, std::string>> nameMap;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"no Name: no search", {}, {}, false, {}, ZRXParseManager::ZRX_NAME_NOTFOUND, {}, {}},
      {"the candidate's own name",
       {"mine"},
       {"mine"},
       false,
       {},
       ZRXParseManager::ZRX_NAME_NOTFOUND,
       {},
       {}},
      {"a name in use elsewhere",
       {"mine", "taken"},
       {"mine"},
       false,
       {"find Name=taken|"},
       ZRXParseManager::ZRX_NAME_FOUND,
       {{"taken", "0x00000009 0x00000003"}},
       {}},
      {"free names",
       {"a", "b"},
       {},
       false,
       {"find Name=a|", "find Name=b|"},
       ZRXParseManager::ZRX_NAME_NOTFOUND,
       {},
       {}},
      {"a name of the version history",
       {"held", "free"},
       {},
       true,
       {"find Name=free|"},
       ZRXParseManager::ZRX_NAME_FOUND,
       {{"held", "0x00000001 0x00000007"}},
       {}},
      {"access denied counts as found",
       {"secret"},
       {},
       false,
       {"find Name=secret|"},
       ZRXParseManager::ZRX_NAME_FOUND,
       {},
       {}},
      {"a failed search",
       {"broken", "later"},
       {},
       false,
       {"find Name=broken|"},
       ZRXParseManager::ZRX_NAME_ERROR,
       {},
       {kNotFound}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Phase e;
    // Each case gets the same script: "taken" exists, "secret" is denied and "broken" fails.
    e.api.finds["Name=taken|"] = {obj({{"GOid", "0x00000009 0x00000003"}})};
    e.api.deniedFinds.insert("Name=secret|");
    e.api.failing.insert("find Name=broken|");
    ZR_API_Object object = named("0x00000001 0x00000002", c.names);
    ZR_API_Object candidate = c.candidateNames.empty()
                                  ? ZR_API_Object()
                                  : named("0x00000002 0x00000002", c.candidateNames);
    ZRXObjectPtr versions = c.withHistory
                                ? history({{{"GOid", "0x00000001 0x00000007"}, {"Name", "held"}}})
                                : ZRXObjectPtr();
    EXPECT_EQ(e.manager.findName(object, candidate, versions), c.result);
    EXPECT_EQ(e.api.calls, c.searches);
    std::vector<std::pair<std::string, std::string>> map;
    for (const auto& m : e.manager.nameMap())
      map.emplace_back(zrtest::str(m.first), zrtest::str(m.second));
    EXPECT_EQ(map, c.nameMap);
    EXPECT_EQ(e.callback.errors(), c.errors);
  }
}

// findParent looks up the exported object's GOid in the OID map and checks the result against the
// server's parents of the object. With no mapping it answers ERROR without a message, though the
// parents are already fetched. A mapping found among the parents gives FOUND and fills mapped, one
// not among them gives NOTFOUND, and a failing parents call gives ERROR with the API's reason.
TEST(ZRXLookupTest, FindParentAndCheckTime) {
  Phase e;
  const ZR_API_Object object = obj({{"GOid", "0x0000002a 0x00000005"}});
  e.api.parentsOf["0x0000002a 0x00000005"] = {obj({{"GOid", "0x0000002a 0x00000003"}})};
  ZR_API_Object o = object, exported = obj({{"GOid", "0x00000007 0x00000010"}});
  ZR_API_ObjectArray parents;
  GOid mapped;
  // Not in the OID map: an error with nothing recorded, the parents filled.
  EXPECT_EQ(e.manager.findParent(o, exported, parents, mapped), ZRXParseManager::ZRX_PARENT_ERROR);
  EXPECT_EQ(parents.count(), 1);
  EXPECT_TRUE(e.callback.errors().empty());
  // GOid(0x10, 7) is the exported "0x00000007 0x00000010", mapped to 3 on server 0x2a, the listed
  // parent.
  e.manager.addToOidMap(GOid(0x10, 7), GOid(3, 0x2a));
  EXPECT_EQ(e.manager.findParent(o, exported, parents, mapped), ZRXParseManager::ZRX_PARENT_FOUND);
  EXPECT_EQ(mapped, GOid(3, 0x2a));
  e.manager.addToOidMap(GOid(0x11, 7), GOid(4, 0x2a));
  ZR_API_Object other = obj({{"GOid", "0x00000007 0x00000011"}});
  EXPECT_EQ(e.manager.findParent(o, other, parents, mapped), ZRXParseManager::ZRX_PARENT_NOTFOUND);
  e.api.failing.insert("parents 0x0000002a 0x00000005");
  EXPECT_EQ(e.manager.findParent(o, exported, parents, mapped), ZRXParseManager::ZRX_PARENT_ERROR);
  EXPECT_EQ(e.callback.errors(), std::vector<std::string>({kNotFound}));

  // With the time check off, checkTime always answers false. With it on, it answers true only when
  // TimeModified and TimeCreated agree on both sides; both absent counts as equal, and one present
  // against one absent does not.
  struct Times {
    std::vector<std::pair<const char*, const char*>> a, b;
    bool same;
  } times[] = {
      {{{"TimeModified", "5"}}, {{"TimeModified", "5"}}, true},
      {{{"TimeModified", "5"}}, {{"TimeModified", "6"}}, false},
      {{{"TimeCreated", "1"}}, {{"TimeCreated", "1"}}, true},
      {{{"TimeCreated", "1"}}, {{"TimeCreated", "2"}}, false},
      {{}, {}, true},
      {{{"TimeModified", "5"}, {"TimeCreated", "1"}}, {{"TimeCreated", "1"}}, false},
  };
  for (const Times& t : times) {
    ZR_API_Object a, b;
    for (const auto& kv : t.a)
      a.insert(ZR_API_Attribute(ZR_API_String(kv.first), ZR_API_String(kv.second)));
    for (const auto& kv : t.b)
      b.insert(ZR_API_Attribute(ZR_API_String(kv.first), ZR_API_String(kv.second)));
    e.manager.setTimeCheck(false);
    EXPECT_FALSE(e.manager.checkTime(a, b));
    e.manager.setTimeCheck(true);
    EXPECT_EQ(e.manager.checkTime(a, b), t.same);
  }
}

// Only the entries of 5 reach the API. The link to the root's pseudo GOid 0, the link of 7 into
// itself and both removals of 6 are skipped. Each step shows its run message first, then one
// 30013/40 line per call made.
TEST(ZRXSecondPhaseTest, ShortcutsAndRemovalsSkipPseudoCollections) {
  Phase e;
  e.manager.addToLinkedMap(GOid(5, 42), GOid(3, 42));
  e.manager.addToLinkedMap(GOid(6, 42), GOid(0, 42));  // the server root's pseudo GOid
  e.manager.addToLinkedMap(GOid(7, 42), GOid(7, 42));  // into itself
  e.manager.addToDeleteMap(GOid(5, 42), GOid(4, 42));
  e.manager.addToDeleteMap(GOid(6, 42), GOid(2, 42));
  e.manager.addToDeleteMap(GOid(6, 42), GOid(0, 42));
  EXPECT_TRUE(e.manager.shortcuts());
  EXPECT_TRUE(e.manager.removals());
  EXPECT_EQ(e.api.calls,
            std::vector<std::string>({"link 0x0000002a 0x00000005 0x0000002a 0x00000003",
                                      "remove 0x0000002a 0x00000005 0x0000002a 0x00000004"}));
  EXPECT_EQ(e.callback.shown(),
            std::vector<std::string>(
                {"30013/43", "30013/40 - 0x0000002a 0x00000005 -> 0x0000002a 0x00000003",
                 "30013/44", "30013/40 - 0x0000002a 0x00000005 -> 0x0000002a 0x00000004"}));
  // A step per entry, skipped ones included: 0, 0 (message set), 1/3 ...
  ASSERT_EQ(e.progress.sets.size(), 10u);
  EXPECT_FLOAT_EQ(e.progress.sets[4], 1.0f);
  EXPECT_FLOAT_EQ(e.progress.sets[9], 1.0f);
  EXPECT_EQ(e.progress.runMessages, std::vector<std::string>({"30013/43", "30013/44"}));
}

// With nothing queued, every step returns true without a call, a message or a progress run.
TEST(ZRXSecondPhaseTest, EmptyListsGiveNoMessageAndNoRun) {
  Phase e;
  EXPECT_TRUE(e.manager.shortcuts() && e.manager.removals() && e.manager.insertNames() &&
              e.manager.handleAuthentication());
  EXPECT_TRUE(e.api.calls.empty());
  EXPECT_TRUE(e.callback.shown().empty());
  EXPECT_TRUE(e.progress.sets.empty());
}

// A failing call: the API's reasons first, then the step's own reason;
// abort (error mode 2) stops the step, ignore (mode 1) goes on.
TEST(ZRXSecondPhaseTest, FailuresAreReportedAndAbortStops) {
  // In mode 2 (abort) the step returns false after the first failure, and in mode 1 it goes on and
  // returns true. Reasons are the API's failure followed by the step's own code and object id, and
  // deferred names report them as warnings. Group memberships fail on their second call, since the
  // group search comes first; a failing search reports 30013/6 with no object.
  struct Case {
    const char* what;
    std::function<void(Phase&)> fill;
    std::function<bool(Phase&)> step;
    const char* failing;
    std::vector<std::string> reasons;  // errors, or warnings for names
    bool warning;
    size_t callsAfterAbort;  // calls made when the first fails and aborts
  };
  const std::vector<Case> cases = {
      {"link",
       [](Phase& e) {
         e.manager.addToLinkedMap(GOid(5, 42), GOid(3, 42));
         e.manager.addToLinkedMap(GOid(6, 42), GOid(3, 42));
       },
       [](Phase& e) { return e.manager.shortcuts(); },
       "link 0x0000002a 0x00000005",
       {kNotFound, "30013/4 0x0000002a 0x00000005"},
       false,
       1},
      {"removal",
       [](Phase& e) {
         e.manager.addToDeleteMap(GOid(5, 42), GOid(3, 42));
         e.manager.addToDeleteMap(GOid(6, 42), GOid(3, 42));
       },
       [](Phase& e) { return e.manager.removals(); },
       "remove 0x0000002a 0x00000005",
       {kNotFound, "30013/5 0x0000002a 0x00000005"},
       false,
       1},
      {"deferred name",
       [](Phase& e) {
         e.manager.addNoNameObject(named("0x0000002a 0x00000005", {"n"}));
         e.manager.addNoNameObject(named("0x0000002a 0x00000006", {"m"}));
       },
       [](Phase& e) { return e.manager.insertNames(); },
       "replace 0x0000002a 0x00000005",
       {kNotFound, "30013/22 0x0000002a 0x00000005"},
       true,
       1},
      {"group memberships",
       [](Phase& e) {
         e.api.finds["UGroup=*|"] = {obj({{"UGroup", "staff"}})};
         e.manager.addGroupObject(obj({{"GOid", "0x0000002a 0x00000005"}, {"Group", "staff"}}));
         e.manager.addGroupObject(obj({{"GOid", "0x0000002a 0x00000006"}, {"Group", "staff"}}));
       },
       [](Phase& e) { return e.manager.handleAuthentication(); },
       "replace 0x0000002a 0x00000005",
       {kNotFound, "30013/7 0x0000002a 0x00000005"},
       false,
       2},
      {"group search",
       [](Phase& e) {
         e.manager.addGroupObject(obj({{"GOid", "0x0000002a 0x00000005"}, {"Group", "staff"}}));
       },
       [](Phase& e) { return e.manager.handleAuthentication(); },
       "find UGroup=*|",
       {kNotFound, "30013/6"},
       false,
       1},
  };
  for (const Case& c : cases) {
    for (int mode : {2, 1}) {
      SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
      Phase e;
      e.callback.setErrorMode(mode);
      e.callback.setWarningMode(mode);
      e.api.failing.insert(c.failing);
      c.fill(e);
      // Only ignore (mode 1) lets the step return true, even though a call failed.
      EXPECT_EQ(c.step(e), mode == 1);
      EXPECT_EQ(c.warning ? e.callback.warnings() : e.callback.errors(), c.reasons);
      if (mode == 2) {
        EXPECT_EQ(e.api.calls.size(), c.callsAfterAbort);
      }
    }
  }
}

// Unversioned objects get replace, and versioned ones get replaceVersion with their ZR_Version
// value as the target. Groups are searched once, and each object's Group list is written back with
// only the groups that still exist: dev, gone and staff become dev and staff. An object left with
// no known group gets no replace.
TEST(ZRXSecondPhaseTest, NamesAndGroupsAreWrittenBack) {
  Phase e;
  ZR_API_Object versioned = named("0x0000002a 0x00000006", {"v"});
  versioned.insert(ZR_API_Attribute(ZR_API_String("ZR_Version"), ZR_API_String("1.2")));
  e.manager.addNoNameObject(named("0x0000002a 0x00000005", {"n"}));
  e.manager.addNoNameObject(versioned);
  EXPECT_TRUE(e.manager.insertNames());
  EXPECT_EQ(e.api.calls, std::vector<std::string>({"replace 0x0000002a 0x00000005",
                                                   "replaceVersion 0x0000002a 0x00000006 1.2"}));
  EXPECT_EQ(e.callback.shown(),
            std::vector<std::string>({"30013/45", "30013/40 - 0x0000002a 0x00000005 n",
                                      "30013/40 - 0x0000002a 0x00000006 v"}));
  // Calls and written attributes are cleared between the two steps, but the progress record is
  // kept, which is why only its last entries are checked.
  e.api.calls.clear();
  e.api.written.clear();
  e.api.finds["UGroup=*|"] = {obj({{"UGroup", "staff"}}), obj({{"UGroup", "dev"}})};
  ZR_API_Object user = obj({{"GOid", "0x0000002a 0x00000010"}});
  ZR_API_StringArray groups;
  for (const char* g : {"dev", "gone", "staff"}) groups.insert(ZR_API_String(g));
  user.insert(ZR_API_Attribute(ZR_API_String("Group"), groups));
  e.manager.addGroupObject(user);
  e.manager.addGroupObject(
      obj({{"GOid", "0x0000002a 0x00000011"}, {"Group", "gone"}}));  // not written
  EXPECT_TRUE(e.manager.handleAuthentication());
  EXPECT_EQ(e.api.calls,
            std::vector<std::string>({"find UGroup=*|", "replace 0x0000002a 0x00000010"}));
  ASSERT_EQ(e.api.written.size(), 1u);
  ZR_API_Attribute written;
  ASSERT_TRUE(e.api.written[0].attribute_by_key(ZR_API_String("Group"), written));
  // Of the three groups, "gone" is not among those found, leaving two values.
  EXPECT_EQ(written.values().count(), 2);
  EXPECT_EQ(e.progress.runMessages.back(), "30013/41");
  EXPECT_FLOAT_EQ(e.progress.sets.back(), 1.0f);
}

}  // namespace
