// The element callbacks of an import below the version callback: the root
// and outline callbacks (the stack they build, what they pass over), the
// container callback (members checked, one id reported upward), the object
// callback (history records, what a version callback is given, the
// manager's checks, the results handed down) and the children callback's
// LINKED references. Files are hand-made texts, imported through the
// driver with a recording manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxmaincallback.h"
#include "common/exchange/utils/zrxelement.h"
#include "importmanager.h"
#include "kit/capture.h"

namespace {

using zrtest::ImportManager;
using zrtest::TextImport;
using zrtest::zrxFile;
typedef std::vector<std::string> Lines;

std::string outline(const std::string& body) { return "<OUTLINE>\n" + body + "</OUTLINE>\n"; }

// A HISTORY_OBJECT of object word id, with more attributes as given.
std::string hist(const std::string& id, const std::string& more = "",
                 const std::string& major = "00000001", const std::string& minor = "00000000") {
  return "<HISTORY_OBJECT GOID=\"ff000001:" + id + "\" MAJOR=\"" + major + "\" MINOR=\"" + minor +
         "\" " + more + "/>\n";
}
std::string history(const std::string& records) {
  return "<VERSION_HISTORY>\n" + records + "</VERSION_HISTORY>\n";
}
// A VERSION with content of object word id; its META holds its "GOid".
std::string version(const std::string& id, const std::string& more = "") {
  return "<VERSION GOID=\"ff000001:" + id + "\" MAJOR=\"00000001\" MINOR=\"00000000\" " + more +
         ">\n<META>\n<ATTRIBUTE NAME=\"GOid\" VALUE=\"0xff000001 0x" + id +
         "\"/>\n</META>\n</VERSION>\n";
}
std::string object(const std::string& body) { return "<OBJECT>\n" + body + "</OBJECT>\n"; }
std::string container(const std::string& id, const std::string& children,
                      const std::string& before = "") {
  return "<CONTAINER>\n" + before + object(version(id)) + children + "</CONTAINER>\n";
}
std::string children(const std::string& body) { return "<CHILDREN>\n" + body + "</CHILDREN>\n"; }
std::string gid(const std::string& id) { return "0xff000001 0x" + id; }
std::string escaped(const std::string& value) {
  const RString e = zrxEscape(RString(value.data(), static_cast<int>(value.size())));
  return std::string(e.chars(), static_cast<size_t>(e.length()));
}

// The top of the parser's stack after each piece: the callback's element
// name, "main" for the root callback, "-" for an empty stack.
TEST(ZRXMainCallbackTest, TheStackFollowsTheNestingOfTheFile) {
  const std::string v1 = version("00000001"), v2 = version("00000002");
  const char* const kVersion1 = v1.c_str();
  const char* const kVersion2 = v2.c_str();
  struct Step {
    const char* input;
    const char* top;
  } steps[] = {
      {"<?xml version=\"1.0\"?>\n<ZRX>", "main"},
      {"<CONFIGURATION CID=\"ff000001\">", "main"},
      {"<CONTENTS DATE=\"x\"><OBJECTS>ff000001:00000010</OBJECTS></CONTENTS>", "main"},
      {"<AUTHENTICATION>", "AUTHENTICATION"},
      {"</AUTHENTICATION>", "main"},
      {"<OUTLINE>", "OUTLINE"},
      {"<CONTAINER>", "CONTAINER"},
      {"<OBJECT>", "OBJECT"},
      {kVersion1, "OBJECT"},
      {"</OBJECT>", "CONTAINER"},
      {"<CHILDREN>", "CHILDREN"},
      {"<OBJECT>", "OBJECT"},
      {kVersion2, "OBJECT"},
      {"</OBJECT>", "CHILDREN"},
      {"</CHILDREN>", "CONTAINER"},
      {"</CONTAINER>", "OUTLINE"},
      {"<LINKED GOID=\"ff000001:00000099\"/>", "OUTLINE"},
      {"</OUTLINE>", "main"},
      {"<TRAILER><CROSS_REFERENCES></CROSS_REFERENCES></TRAILER></CONFIGURATION>", "main"},
      {"</ZRX>", "-"},
  };
  TextImport t("");
  ZRXObjectPtr parent = new ZRXObject;
  parent->addVersion(new ZRXVersion(RString("GOid=0x0000002a 0x00000005\n")));
  ZRXSequentialParser parser;
  parser.pushCallback(ZRXCallbackPtr(new ZRXMainCallback(&parser, t.manager.get(), parent)));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.input);
    RString piece(s.input);
    ASSERT_EQ(ZRX_WAIT, parser.parseString(piece));
    ZRXCallbackPtr top;
    std::string name = "-";
    if (parser.topCallback(top)) name = top->name().length() ? top->name().chars() : "main";
    EXPECT_EQ(s.top, name);
  }
  EXPECT_EQ((Lines{"getState " + gid("00000001"), "getState " + gid("00000002")}),
            t.manager->callsOf("getState"));
}

TEST(ZRXMainCallbackTest, ARootOnlyFileImportsNothingAndTracesBeginAndEnd) {
  zrtest::VerboseScope verbose(1);
  TextImport t(zrxFile(""));
  zrtest::StderrCapture err;
  EXPECT_EQ(Lines{}, t.run());
  const std::string text = err.text();
  EXPECT_NE(std::string::npos, text.find("ZRX file begin...\n"));
  EXPECT_NE(std::string::npos, text.find("ZRX file end...\n"));
  EXPECT_LT(text.find("ZRX file begin..."), text.find("ZRX file end..."));
  EXPECT_TRUE(t.manager->calls.empty());
}

TEST(ZRXMainCallbackTest, SectionsAreFoundInsidePassedOverElementsAndTheRestHasNoEffect) {
  // OUTLINE inside CONTENTS is still the outline; LINKED directly in the
  // outline and text in the root do nothing; CONTENTS' attributes are not
  // read.
  const std::string body =
      "some text\n<CONTENTS DATE=\"x\" OBJECTMODE=\"PARTIAL\" VERSIONMODE=\"NO\">\n" +
      outline("<LINKED GOID=\"ff000001:00000030\" TYPE=\"INTERNAL\"/>\n" +
              object(version("00000010"))) +
      "</CONTENTS>\n<TRAILER>\n</TRAILER>\n";
  TextImport t(zrxFile(body));
  t.manager->setScope(2);
  EXPECT_EQ(Lines{}, t.run());
  EXPECT_EQ(Lines{"getState " + gid("00000010")}, t.manager->callsOf("getState"));
  EXPECT_TRUE(t.manager->linkedMap().empty());
  EXPECT_TRUE(t.api.callsOf("find").empty());
}

TEST(ZRXOutlineCallbackTest, TheOutlinesEndFinishesBothSourceAnchorFiles) {
  for (bool withOutline : {false, true}) {
    SCOPED_TRACE(withOutline);
    TextImport t(zrxFile(withOutline ? outline("") : ""));
    t.run();
    const std::string first = zrtest::readFile(t.manager->srcAnchorsToInsert().fileName().chars());
    const std::string second =
        zrtest::readFile(t.manager->srcAnchorsToReplace().fileName().chars());
    const bool ended = first.find("</TMP_OBJECTS>") != std::string::npos;
    EXPECT_EQ(withOutline, ended);
    EXPECT_EQ(withOutline, second.find("</TMP_OBJECTS>") != std::string::npos);
  }
}

// The container's checks, and the one id a member container reports.
TEST(ZRXContainerCallbackTest, MembersAreCheckedAndAMemberContainerReportsItsId) {
  const std::string inner = container("00000003", children(object(version("00000004"))));
  TextImport t(
      zrxFile(outline(container("00000001", children(object(version("00000002")) + inner)))));
  // The collections and documents already imported, by exported id.
  for (uint32_t id : {2u, 3u, 4u})
    t.manager->addToOidMap(GOid(id, 0xff000001), GOid(id + 0x100, 0x2a));
  t.manager->markAdapted = true;
  EXPECT_EQ(Lines{}, t.run());
  // Inner members first; the inner container reports after its own check.
  EXPECT_EQ((Lines{"checkObjectsToDelete " + gid("00000003") + " [0x0000002a 0x00000104]",
                   "checkObjectsToDelete " + gid("00000001") +
                       " [0x0000002a 0x00000102,0x0000002a 0x00000103]"}),
            t.manager->callsOf("checkObjectsToDelete"));
  // Every adapt got a fresh object, never one adapted before.
  for (const ZR_API_Object& o : t.manager->adapted) {
    ZR_API_String mark;
    EXPECT_FALSE(o.value(ZR_API_String("ZR_Adapted"), mark));
  }
  // The member container is adapted once more than the same container at
  // the top: once before its check and once before its report.
  TextImport top(zrxFile(outline(inner)));
  EXPECT_EQ(Lines{}, top.run());
  EXPECT_EQ(top.manager->adaptCount[gid("00000003")] + 1, t.manager->adaptCount[gid("00000003")]);
}

TEST(ZRXContainerCallbackTest, AContainerWithoutChildrenPassesAnEmptyList) {
  TextImport t(zrxFile(outline(container("00000001", ""))));
  EXPECT_EQ(Lines{}, t.run());
  EXPECT_EQ(Lines{"checkObjectsToDelete " + gid("00000001") + " []"},
            t.manager->callsOf("checkObjectsToDelete"));
}

TEST(ZRXContainerCallbackTest, RefusalsArePushedAndOnlyAnAbortEndsTheImport) {
  struct Case {
    const char* name;
    bool refuseAdapt, refuseCheck;
    int32_t mode;  // the application's error mode
    Lines decided, result;
    size_t checks;
  } cases[] = {
      {"adapt refused, ignored", true, false, ZR_API_APPS_Callback::kIgnoreAll, {"30010/1"}, {}, 1},
      {"adapt refused, abort",
       true,
       false,
       ZR_API_APPS_Callback::kAbort,
       {"30010/1"},
       {"30014/2"},
       0},
      {"check failed, ignored",
       false,
       true,
       ZR_API_APPS_Callback::kIgnoreAll,
       {"30010/2 " + gid("00000001")},
       {},
       1},
      {"check failed, abort",
       false,
       true,
       ZR_API_APPS_Callback::kAbort,
       {"30010/2 " + gid("00000001")},
       {"30014/2"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::ListingCallback callback;
    callback.setErrorMode(c.mode);
    // The container's own object has no VERSION_HISTORY: its only adapt is
    // the container's.
    TextImport t(zrxFile(outline(container("00000001", "") + object(version("00000009")))),
                 &callback);
    if (c.refuseAdapt) {
      // The container's adapt is the last one of its object.
      TextImport probe(zrxFile(outline(container("00000001", ""))));
      probe.run();
      t.manager->refuseAdaptAt[gid("00000001")] = {probe.manager->adaptCount[gid("00000001")] - 1};
    }
    t.manager->objectsDeleteAnswer = !c.refuseCheck;
    EXPECT_EQ(c.result, t.run());
    EXPECT_EQ(c.decided, callback.errors());
    EXPECT_EQ(c.checks, t.manager->callsOf("checkObjectsToDelete").size());
    // An abort ends the parse: the following document is not decided.
    EXPECT_EQ(c.result.empty() ? 1u : 0u, t.manager->callsOf("getState " + gid("00000009")).size());
  }
}

TEST(ZRXContainerCallbackTest, AContainerWithoutOneVersionEndsTheImportWithAnError) {
  zrtest::StderrCapture err;
  struct Case {
    const char* name;
    std::string file;
    Lines result;
  } cases[] = {
      {"no OBJECT", outline("<CONTAINER>\n</CONTAINER>\n"), {"30010/3", "30014/2"}},
      // A member container whose OBJECT holds two versions.
      {"two versions",
       outline(container("00000001", children("<CONTAINER>\n" +
                                              object(version("00000002") + version("00000003")) +
                                              "</CONTAINER>\n"))),
       {"30010/4", "30014/2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextImport t(zrxFile(c.file));
    EXPECT_EQ(c.result, t.run());
  }
  EXPECT_NE(std::string::npos,
            err.text().find("ZRXContainerCallback::handleEndCallback(): Ambigous objects"));
}

// The driver's children flag: the single container below the top callback
// ends the parse at its end tag, with no reason.
TEST(ZRXContainerCallbackTest, TheStopFlagEndsTheParseAfterTheContainer) {
  TextImport t(container("00000001", "") + container("00000002", ""));
  EXPECT_EQ(Lines{}, t.run("coll", true));
  EXPECT_EQ(Lines{"checkObjectsToDelete " + gid("00000001") + " []"},
            t.manager->callsOf("checkObjectsToDelete"));
}

// The records of HISTORY_OBJECT elements, as handleVersions gets them.
TEST(ZRXObjectCallbackTest, HistoryObjectsBecomeVersionRecords) {
  const std::string tricky = "x\"/><CONTAINER>";
  struct Case {
    const char* name;
    std::string element;
    std::string record;
  } cases[] = {
      {"experimental", hist("00000010", "", "ffffffff", "ffffffff"),
       "GOid=" + gid("00000010") + "\nZR_Version=experimental\n"},
      {"1.10", hist("00000010", "", "00000001", "0000000a"),
       "GOid=" + gid("00000010") + "\nZR_Version=1.10\n"},
      {"signed", hist("00000010", "", "ffffffff", "00000000"),
       "GOid=" + gid("00000010") + "\nZR_Version=-1.0\n"},
      {"names sorted, each once", hist("00000010", "NAME=\"b a b\""),
       "GOid=" + gid("00000010") + "\nZR_Version=1.0\nName=a\nName=b\n"},
      {"leading blank", hist("00000010", "NAME=\" a\""),
       "GOid=" + gid("00000010") + "\nZR_Version=1.0\nName=a\n"},
      {"two blanks", hist("00000010", "NAME=\"a  b\""),
       "GOid=" + gid("00000010") + "\nZR_Version=1.0\nName=\nName=a\nName=b\n"},
      // Escaped values read back exactly; the markup in them stays text.
      {"escaped time and link",
       hist("00000010", "TIMECREATED=\"" + escaped(tricky) +
                            "\" LINKEDVERSION=\"a&#38;b\" ZR_BIRTHPLACEID=\"0000002b:00000007\" "
                            "ZR_BIRTHTIMECREATED=\"t0\""),
       "GOid=" + gid("00000010") + "\nZR_Version=1.0\nTimeCreated=" + tricky +
           "\nZR_LinkedVersion=a&b\nZR_BirthPlaceID=0x0000002b 0x00000007\n"
           "ZR_BirthTimeCreated=t0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextImport t(zrxFile(outline(object(history(c.element)))));
    EXPECT_EQ(Lines{}, t.run());
    ASSERT_EQ(1u, t.manager->histories.size());
    EXPECT_EQ(c.record + "--\n", t.manager->histories[0]);
    EXPECT_TRUE(t.manager->callsOf("getState").empty());  // no CONTAINER was read
  }
}

// What a version without content passes to its version callback.
TEST(ZRXObjectCallbackTest, AVersionWithoutContentPassesTheAttributesOfItsTag) {
  const std::string tags =
      "TIMECREATED=\"a&#60;b\" NAME=\"n2 n1\" LINKEDVERSION=\"l&#38;\" "
      "ZR_BIRTHPLACEID=\"0000002b:00000007\" ZR_BIRTHPLACEHINT=\"0000002c:00000008\" "
      "ZR_BIRTHTIMECREATED=\"bt\"";
  struct Case {
    const char* name;
    std::string content;
    Lines values;  // "key=value" of the object getState got, less "GOid"
  } cases[] = {
      {"CONTENT=FALSE",
       "CONTENT=\"FALSE\"",
       {"Name=n1", "Name=n2", "TimeCreated=a<b", "ZR_BirthPlaceHint=0x0000002c 0x00000008",
        "ZR_BirthPlaceID=0x0000002b 0x00000007", "ZR_BirthTimeCreated=bt", "ZR_LinkedVersion=l&",
        "ZR_Version=1.0"}},
      // With content the tag's attributes are not read.
      {"with content", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string element =
        "<VERSION GOID=\"ff000001:00000010\" MAJOR=\"00000001\" "
        "MINOR=\"00000000\" " +
        tags + " " + c.content + ">\n</VERSION>\n";
    TextImport t(zrxFile(outline(object(element))));
    EXPECT_EQ(Lines{}, t.run());
    ASSERT_EQ(1u, t.manager->versionsOfState.size());
    const ZR_API_Object& o = t.manager->versionsOfState[0];
    Lines values;
    for (int i = 0; i < o.count(); ++i) {
      ZR_API_Attribute a;
      ASSERT_TRUE(o.attribute(i, a));
      if (std::string(a.key().string()) == "GOid") continue;
      const ZR_API_StringArray all = a.values();
      for (int j = 0; j < all.count(); ++j) {
        ZR_API_String v;
        all.string(j, v);
        values.push_back(std::string(a.key().string()) + "=" + v.string());
      }
    }
    EXPECT_EQ(c.values, values);
  }
}

TEST(ZRXObjectCallbackTest, TheManagersChecksRunWhenTheirInputIsThere) {
  struct Case {
    const char* name;
    std::string body;
    bool current;  // handleVersions fills a current history
    Lines calls;
  } cases[] = {
      {"no history", version("00000010"), true, {}},
      {"history, nothing on the server",
       history(hist("00000010")) + version("00000010"),
       false,
       {"handleVersions 0x0000002a 0x00000005 1"}},
      {"history and current",
       history(hist("00000010") + hist("00000011")) + version("00000011"),
       true,
       {"handleVersions 0x0000002a 0x00000005 2", "checkVersionToDelete 2 2 1"}},
      // A linked version in the history: no check for deletion.
      {"linked history",
       history(hist("00000010", "LINKEDVERSION=\"x\"")) + version("00000010"),
       true,
       {"handleVersions 0x0000002a 0x00000005 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextImport t(zrxFile(outline(object(c.body))));
    if (c.current)
      t.manager->current[gid("00000010")] = {"0x0000002a 0x00000070", "0x0000002a 0x00000071"};
    EXPECT_EQ(Lines{}, t.run());
    Lines calls = t.manager->callsOf("handleVersions");
    for (const std::string& l : t.manager->callsOf("checkVersionToDelete")) calls.push_back(l);
    EXPECT_EQ(c.calls, calls);
  }
}

TEST(ZRXObjectCallbackTest, RefusalsArePushedWithTheirCodes) {
  struct Case {
    const char* name;
    bool adapt, versions, versionDelete;
    Lines decided;
  } cases[] = {
      {"checkVersionToDelete", true, true, false, {"30011/1"}},
      {"adaptObject", false, true, true, {"30011/2"}},
      {"handleVersions", true, false, true, {"30011/3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t mode : {ZR_API_APPS_Callback::kIgnoreAll, ZR_API_APPS_Callback::kAbort}) {
      zrtest::ListingCallback callback;
      callback.setErrorMode(mode);
      TextImport t(zrxFile(outline(object(history(hist("00000010")) + version("00000010")) +
                                   object(version("00000020")))),
                   &callback);
      t.manager->current[gid("00000010")] = {"0x0000002a 0x00000070"};
      // The end of VERSION_HISTORY adapts the parent before any version does.
      if (!c.adapt) t.manager->refuseAdaptAt["0x0000002a 0x00000005"] = {0};
      t.manager->versionsAnswer = c.versions;
      t.manager->versionDeleteAnswer = c.versionDelete;
      const Lines result = t.run();
      EXPECT_EQ(c.decided, callback.errors());
      const bool aborted = mode == ZR_API_APPS_Callback::kAbort;
      EXPECT_EQ(aborted ? Lines{"30014/2"} : Lines{}, result);
      // An abort ends the parse: the next object is not read.
      EXPECT_EQ(aborted ? 0u : 1u, t.manager->callsOf("getState " + gid("00000020")).size());
    }
  }
}

// What an OBJECT among the members of a collection reports.
TEST(ZRXObjectCallbackTest, AMemberReportsItsIdsOnThisServer) {
  struct Case {
    const char* name;
    std::string member;
    bool current;
    std::string ids;
  } cases[] = {
      // Version controlled: the current history's ids, in order.
      {"current history", object(history(hist("00000010")) + version("00000010")), true,
       "[0x0000002a 0x00000070,0x0000002a 0x00000071]"},
      // Else the mapped id of the version (zero when not in the map).
      {"mapped", object(version("00000011")), false, "[0x0000002a 0x00000081]"},
      {"not mapped", object(version("00000012")), false, "[0x00000000 0x00000000]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextImport t(zrxFile(outline(container("00000001", children(c.member)))));
    t.manager->addToOidMap(GOid(0x11, 0xff000001), GOid(0x81, 0x2a));
    if (c.current)
      t.manager->current[gid("00000010")] = {"0x0000002a 0x00000070", "0x0000002a 0x00000071"};
    EXPECT_EQ(Lines{}, t.run());
    EXPECT_EQ(Lines{"checkObjectsToDelete " + gid("00000001") + " " + c.ids},
              t.manager->callsOf("checkObjectsToDelete"));
  }
}

// Input that leaves the callback without a record to read must not crash.
TEST(ZRXObjectCallbackTest, MembersWithoutARecordToReadArePushedAsErrors) {
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      // CHILDREN before the OBJECT of its collection: an empty parent list.
      {"empty parent list",
       outline(container("00000001", "",
                         children(object(history(hist("00000010")) + version("00000010")))))},
      // A member with neither history nor versions.
      {"empty member", outline(container("00000001", children(object(""))))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::ListingCallback callback;
    callback.setErrorMode(ZR_API_APPS_Callback::kIgnoreAll);
    TextImport t(zrxFile(c.file), &callback);
    EXPECT_EQ(Lines{}, t.run());
    EXPECT_EQ(Lines{"30011/4"}, callback.errors());
  }
}

// LINKED members found in the OID map, and remote ones.
TEST(ZRXChildrenCallbackTest, LinkedMembersAreReportedOrLeftToTheSecondPhase) {
  const std::string collectionHere = "0x0000002a 0x00000101";
  const std::string memberHere = "0x0000002a 0x00000120";
  struct Case {
    const char* name;
    std::string linked;
    int scope;
    bool member;        // the server lists the collection among the member's parents
    const char* dummy;  // the RemoteID query's answer, if any
    std::string ids;
    std::vector<std::pair<std::string, std::string>> linkedMap;
    Lines finds;
  } cases[] = {
      {"already a member",
       "TYPE=\"INTERNAL\" GOID=\"ff000001:00000020\"",
       2,
       true,
       nullptr,
       "[" + memberHere + "]",
       {},
       {}},
      {"not yet a member",
       "GOID=\"ff000001:00000020\"",
       2,
       false,
       nullptr,
       "[]",
       {{memberHere, collectionHere}},
       {}},
      // Remote objects: only in global scope; keyed by the exported id.
      {"external outside global scope",
       "TYPE=\"EXTERNAL\" GOID=\"0000002b:00000005\"",
       0,
       false,
       nullptr,
       "[]",
       {},
       {}},
      {"external without dummy",
       "TYPE=\"EXTERNAL\" GOID=\"0000002b:00000005\"",
       2,
       false,
       nullptr,
       "[]",
       {{"0x0000002b 0x00000005", collectionHere}},
       {"find RemoteID=0x0000002b 0x00000005|"}},
      {"external dummy already a member",
       "TYPE=\"EXTERNAL\" GOID=\"0000002b:00000005\"",
       2,
       true,
       "0x0000002a 0x00000120",
       "[0x0000002b 0x00000005]",
       {},
       {"find RemoteID=0x0000002b 0x00000005|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextImport t(zrxFile(outline(container("00000001", children("<LINKED " + c.linked + "/>\n")))));
    t.manager->setScope(c.scope);
    t.manager->addToOidMap(GOid(1, 0xff000001), GOid(0x101, 0x2a));
    t.manager->addToOidMap(GOid(0x20, 0xff000001), GOid(0x120, 0x2a));
    t.api.parentsOf[memberHere] = {
        zrtest::obj({{"GOid", c.member ? collectionHere.c_str() : "0x0000002a 0x00000999"}})};
    if (c.dummy != nullptr)
      t.api.finds["RemoteID=0x0000002b 0x00000005|"] = {zrtest::obj({{"GOid", c.dummy}})};
    EXPECT_EQ(Lines{}, t.run());
    EXPECT_EQ(Lines{"checkObjectsToDelete " + gid("00000001") + " " + c.ids},
              t.manager->callsOf("checkObjectsToDelete"));
    std::vector<std::pair<std::string, std::string>> linkedMap;
    for (const auto& e : t.manager->linkedMap())
      linkedMap.emplace_back(e.first.toString().chars(), e.second.toString().chars());
    EXPECT_EQ(c.linkedMap, linkedMap);
    EXPECT_EQ(c.finds, t.api.callsOf("find"));
  }
}

TEST(ZRXChildrenCallbackTest, FailedLookupsArePushedWithTheirReasons) {
  struct Case {
    const char* name;
    std::string linked;
    Lines decided;
  } cases[] = {
      // The parents request fails: its reason, then 1 and 2.
      {"parents", "GOID=\"ff000001:00000020\"", {"1/8", "30022/1", "30022/2"}},
      // The RemoteID query fails: its reason, then 5.
      {"remote", "TYPE=\"EXTERNAL\" GOID=\"0000002b:00000005\"", {"1/8", "30022/5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t mode : {ZR_API_APPS_Callback::kIgnoreAll, ZR_API_APPS_Callback::kAbort}) {
      zrtest::ListingCallback callback;
      callback.setErrorMode(mode);
      TextImport t(zrxFile(outline(container("00000001", children("<LINKED " + c.linked + "/>\n")) +
                                   object(version("00000030")))),
                   &callback);
      t.manager->setScope(2);
      t.manager->addToOidMap(GOid(1, 0xff000001), GOid(0x101, 0x2a));
      t.manager->addToOidMap(GOid(0x20, 0xff000001), GOid(0x120, 0x2a));
      t.api.failing.insert("parents 0x0000002a 0x00000120");
      t.api.failing.insert("find RemoteID=0x0000002b 0x00000005|");
      const bool aborted = mode == ZR_API_APPS_Callback::kAbort;
      EXPECT_EQ(aborted ? Lines{"30014/2"} : Lines{}, t.run());
      EXPECT_EQ(c.decided, callback.errors());
      EXPECT_EQ(aborted ? 0u : 1u, t.manager->callsOf("getState " + gid("00000030")).size());
    }
  }
}

// Without a file name and input file manager (as the configuration
// applications run) an INTERNAL reference to an object not yet imported
// is skipped.
TEST(ZRXChildrenCallbackTest, AnInternalReferenceWithoutDirectAccessIsSkipped) {
  TextImport t(
      zrxFile(outline(container("00000001", children("<LINKED GOID=\"ff000001:00000020\"/>\n")))));
  EXPECT_EQ(Lines{}, t.run());
  EXPECT_TRUE(t.manager->linkedMap().empty());
  EXPECT_EQ(Lines{"checkObjectsToDelete " + gid("00000001") + " []"},
            t.manager->callsOf("checkObjectsToDelete"));
}

}  // namespace
