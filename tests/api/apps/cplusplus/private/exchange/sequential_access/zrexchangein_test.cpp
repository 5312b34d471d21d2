// The import driver: the target and the initial parent, the pieces it
// feeds, how a stopped, failed or aborted parse ends the import, and the
// second phase's order.
#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importmanager.h"

namespace {

using zrtest::ImportManager;
using zrtest::TextImport;
using zrtest::zrxFile;
typedef std::vector<std::string> Lines;

// One document without content in the outline: its version's "GOid" is
// 0xff000001 id, a local document (Path) so that inserting it goes through
// the document insert.
std::string plainDocument(const std::string& id) {
  return "<OBJECT>\n<VERSION GOID=\"ff000001:" + id +
         "\" MAJOR=\"00000001\" MINOR=\"00000000\">\n<PARENTS>\n</PARENTS>\n<META>\n"
         "<ATTRIBUTE NAME=\"GOid\" VALUE=\"0xff000001 0x" +
         id +
         "\"/>\n<ATTRIBUTE NAME=\"Path\" VALUE=\"/d\"/>\n"
         "<ATTRIBUTE NAME=\"DocumentType\" VALUE=\"Text\"/>\n</META>\n</VERSION>\n</OBJECT>\n";
}

std::string inOutline(const std::string& body) { return "<OUTLINE>\n" + body + "</OUTLINE>\n"; }

TEST(ZRExchangeInTest, TheTargetBecomesTheInitialParentMappedToItself) {
  struct Case {
    const char* target;
    const char* sid;  // the server status's id; null: none
    const char* parentId;
    std::vector<std::string> apiCalls;
  } cases[] = {
      // A known server id: the root needs no read.
      {"_____zr_server_root_____", "0x0000002a", "0x0000002a 0x00000000", {}},
      // No id from the status: "rootcollection" gives it.
      {"_____zr_server_root_____", nullptr, "0x00000007 0x00000000", {"object rootcollection"}},
      {"coll", "0x0000002a", "0x0000002a 0x00000005", {"object coll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TextImport t(
        zrxFile(inOutline("<CONTAINER>\n<OBJECT>\n<VERSION_HISTORY>\n"
                          "<HISTORY_OBJECT GOID=\"ff000001:00000009\" MAJOR=\"00000001\" "
                          "MINOR=\"00000000\"/>\n</VERSION_HISTORY>\n</OBJECT>\n"
                          "</CONTAINER>\n")));
    if (c.sid == nullptr) {
      t.api.status = zrtest::obj({{"Version", "kvserver 2.40"}});
      t.manager.reset(new ImportManager(&t.api, t.inputPtr));
    }
    t.api.objects["rootcollection"] = zrtest::obj({{"GOid", "0x00000007 0x00000002"}});
    t.api.calls.clear();
    t.run(c.target);
    EXPECT_EQ(c.apiCalls, t.api.callsOf("object"));
    // The parent that handleVersions compares against is the initial one.
    ASSERT_FALSE(t.manager->adapted.empty());
    const ZR_API_Object& parent = t.manager->adapted.front();
    EXPECT_EQ(c.parentId, ImportManager::idOf(parent));
    ZR_API_String flag;
    ASSERT_TRUE(parent.value(ZR_API_String("ZR_InitialParent"), flag));
    EXPECT_STREQ("true", flag.string());
    GOid id;
    ASSERT_TRUE(id.fromString(c.parentId));
    EXPECT_EQ(id, t.manager->lookupOidMap(id));
    EXPECT_EQ(1u, t.manager->oidMap().size());
    EXPECT_EQ(c.target == std::string("coll") ? 0 : 1, t.manager->intoRoot());
  }
}

TEST(ZRExchangeInTest, AnUnreadableTargetEndsBeforeAnythingIsRead) {
  for (const char* target : {"missing", "_____zr_server_root_____"}) {
    SCOPED_TRACE(target);
    TextImport t(zrxFile(inOutline(plainDocument("00000010"))));
    t.api.status = zrtest::obj({{"Version", "kvserver 2.40"}});  // no server id
    t.manager.reset(new ImportManager(&t.api, t.inputPtr));
    // The API's reason (object not found), then the driver's.
    EXPECT_EQ((Lines{"1/8", "30014/1"}), t.run(target));
    EXPECT_TRUE(t.input->reads.empty());
  }
}

TEST(ZRExchangeInTest, WithAuthenticationImportAMissingTargetGivesAnInvalidParent) {
  TextImport t(zrxFile(inOutline(plainDocument("00000010"))));
  t.manager->setAuthImport(true);
  EXPECT_EQ(Lines{}, t.run("missing"));
  // The document's version was decided under the invalid parent.
  ASSERT_EQ(1u, t.manager->versionsOfState.size());
  EXPECT_TRUE(t.manager->oidMap().empty());
}

TEST(ZRExchangeInTest, TheInputGoesInPiecesOf4096BytesUpToAnEmptyOne) {
  const std::string head = "<?xml version=\"1.0\"?>\n<ZRX>\n", tail = "</ZRX>\n";
  struct Case {
    size_t size;
    std::vector<int> reads;
  } cases[] = {{0, {0}}, {4096, {4096, 0}}, {4097, {4096, 1, 0}}, {9000, {4096, 4096, 808, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string text;
    if (c.size > 0) text = head + std::string(c.size - head.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(c.size, text.size());
    TextImport t(text);
    EXPECT_EQ(Lines{}, t.run());
    EXPECT_EQ(c.reads, t.input->reads);
  }
}

TEST(ZRExchangeInTest, TheStartMessageIsAPriorityMessageNotAnError) {
  zrtest::ListingCallback shown;
  TextImport t(zrxFile(""), &shown);
  EXPECT_EQ(Lines{}, t.run());
  EXPECT_EQ(Lines{"30014/20"}, shown.shown());
}

// A stop, a failure or an abort ends the import at once with its reason.
TEST(ZRExchangeInTest, AStoppedOrFailedParseEndsTheImportWithItsReason) {
  const std::string padding(3 * 4096, ' ');  // the file goes on after the second document
  const std::string twoDocuments =
      zrxFile(inOutline(plainDocument("00000010") + plainDocument("00000011") + padding));
  struct Case {
    const char* name;
    int decision;      // for the second document
    bool ownCallback;  // else an application's callback in error mode abort
    std::string text;
    Lines result;
    size_t reads;  // pieces read before the import ended
  } cases[] = {
      // The insert fails (the API's reason, then 30012/7); the manager's
      // silent callback aborts.
      {"insert refused, own callback",
       ImportManager::ZRX_INSERT,
       true,
       twoDocuments,
       {"1/8", "30012/7", "30014/2"},
       1},
      // The application's callback showed the version's reasons itself.
      {"insert refused, application's callback",
       ImportManager::ZRX_INSERT,
       false,
       twoDocuments,
       {"30014/2"},
       1},
      {"decision error", ImportManager::ZRX_ERROR, true, twoDocuments, {"30012/3", "30014/2"}, 1},
      {"syntax error",
       ImportManager::ZRX_IGNORE,
       true,
       zrxFile("</OUTLINE>\n</X>\n") + padding,
       {"30014/3"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::ListingCallback application;
    application.setErrorMode(ZR_API_APPS_Callback::kAbort);
    TextImport t(c.text, c.ownCallback ? nullptr : &application);
    t.manager->state["0xff000001 0x00000011"] = c.decision;
    t.api.failing.insert("insert 0xff000001 0x00000011");
    EXPECT_EQ(c.result, t.run());
    EXPECT_EQ(c.reads, t.input->reads.size());
    if (!c.ownCallback) {
      EXPECT_EQ((Lines{"1/8", "30012/7"}), application.errors());
    }
  }
}

TEST(ZRExchangeInTest, AFailingReadEndsTheImport) {
  TextImport t(zrxFile(inOutline(plainDocument("00000010") + std::string(9000, ' '))));
  t.input->failAt = 1;
  EXPECT_EQ(Lines{"30014/4"}, t.run());
  EXPECT_EQ((std::vector<int>{4096, -1}), t.input->reads);
}

// The children flag: the single object ends the parse on purpose, which is
// no failure; nothing after it is read.
TEST(ZRExchangeInTest, AStopWithoutErrorsReturnsNoReason) {
  TextImport t(plainDocument("00000010") + std::string(3 * 4096, ' ') + plainDocument("00000011"));
  EXPECT_EQ(Lines{}, t.run("coll", true));
  EXPECT_EQ(1u, t.input->reads.size());
  EXPECT_EQ(Lines{"getState 0xff000001 0x00000010"}, t.manager->callsOf("getState"));
}

// A link that the server refuses: the second phase's shortcuts fail.
class RefusingLinks : public zrtest::FakeApi {
 public:
  ZR_API_link_Out link(const ZR_API_link_In&) override {
    calls.push_back("link");
    ZR_API_link_Out out;
    out.error = failure(8);
    return out;
  }
};

TEST(ZRExchangeInTest, RemainingStopsAtTheFirstFailingStep) {
  struct Case {
    const char* name;
    bool srcAnchors, refuseLink, aborted;
    Lines result;
    Lines apiCalls;
    Lines decided;  // what the callback decided on (its error mode aborts)
  } cases[] = {
      {"all done", true, false, false, {}, {"link", "remove"}, {}},
      {"source anchors fail", false, false, false, {"30014/5"}, {}, {}},
      // The shortcut's reasons abort the callback, which showed them; the
      // step's own reason still reaches the result; removals are not run.
      {"shortcuts fail", true, true, false, {"30014/6"}, {"link"}, {"1/8", "30013/4"}},
      {"aborted before", true, false, true, {}, {}, {"1/1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingLinks refusing;
    zrtest::FakeApi plain;
    zrtest::FakeApi& api = c.refuseLink ? refusing : plain;
    zrtest::ListingCallback callback;
    TransparentIOPtr input = new zrtest::MemoryIO;
    ImportManager manager(&api, input, &callback);
    manager.srcAnchorsAnswer = c.srcAnchors;
    manager.addToLinkedMap(GOid(3, 0x2a), GOid(4, 0x2a));
    manager.addToDeleteMap(GOid(5, 0x2a), GOid(6, 0x2a));
    if (c.aborted) {
      callback.setErrorMode(ZR_API_APPS_Callback::kAbort);
      callback.pushErrors(make_apps_error(1, 1));
    }
    api.calls.clear();
    ZRExchangeIn in;
    std::vector<std::string> result = zrtest::reasonLines(*in.remaining(manager).impl_());
    // The shortcut's reason may carry the object's text; compare codes.
    for (std::string& line : result) line = line.substr(0, line.find(' '));
    EXPECT_EQ(c.result, result);
    std::vector<std::string> calls;
    for (const std::string& call : api.calls)
      if (call == "link" || call == "remove") calls.push_back(call);
    EXPECT_EQ(c.apiCalls, calls);
    std::vector<std::string> decided = callback.errors();
    for (std::string& line : decided) line = line.substr(0, line.find(' '));
    EXPECT_EQ(c.decided, decided);
    EXPECT_EQ(c.aborted ? 0u : 1u, manager.callsOf("handleSrcAnchors").size());
  }
}

}  // namespace
