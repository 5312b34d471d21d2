// The configuration save over a scripted API: the written file read back
// with xmllint, ElementTree, base64 and the direct-access readers; the
// save's settings (id, version, type tag, filter); the content streams;
// the failures that must remove the file; the escaping of values that
// come from object attributes. And the save of a tree made through the
// client API on the real pair.
#include "api/apps/cplusplus/zrsaveconf/zrsaveconf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/utils/zrconfprogress.h"
#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/exchange/utils/zrxdirectaccess.h"
#include "common/exchange/utils/zrxinputfile.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/faketree.h"
#include "kit/insertkit.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

namespace {

using zrtest::FakeApi;
using zrtest::FakeTree;

std::string run(const std::string& command, int* code) {
  std::string output;
  *code = zrtest::runShell(command + " 2>&1", &output);
  return output;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

ZR_API_saveconf_Out save(FakeApi& api, const std::string& file, const std::string& root,
                         const char* cid = "0x0000002a", const char* version = "1.0",
                         ZRProgress* progress = nullptr) {
  ZR_API_saveconf_In in;
  in.file = ZR_API_String(file.c_str());
  in.version = version;
  in.configuration = cid;
  in.objects.insert(ZR_API_String(root.c_str()));
  in.progress = progress;
  ZR_API_saveconf application(&api);
  return application.saveconf(in);
}

// "source/code" of every reason.
std::string codes(const ZR_API_Error& e) {
  std::string s;
  for (int i = 0; i < e.count(); ++i) {
    ZR_API_Reason r;
    e.reason(i, r);
    s += (s.empty() ? "" : " ") + std::to_string(r.source()) + "/" + std::to_string(r.code());
  }
  return s;
}

std::string base64Of(const std::string& bytes, const std::string& dir) {
  zrtest::writeFile(dir + "/bytes", bytes);
  int code = 0;
  return run("base64 -w 76 " + dir + "/bytes", &code);
}

// The text of the CONTENT element that starts at or after from.
std::string contentText(const std::string& file, size_t at) {
  const size_t end = file.find("</CONTENT>", at);
  return file.substr(at, end - at);
}

class Receiver : public ZRXContentReceiver {
 public:
  std::string bytes;
  void receive(const Ref<ZRByteString>& block) override {
    bytes.append(block->data(), static_cast<size_t>(block->length()));
  }
};

GOid inConfiguration(unsigned low) { return GOid(low, 42); }

TEST(SaveConfTest, TheSavedTreeReadsBackThroughEveryReader) {
  zrtest::TempDir dir;
  FakeApi api;
  FakeTree t;
  t.build(api);
  const std::string path = dir.path() + "/ZRConfiguration_0000002a.zrx";
  ZRSaveConfProgress progress(&api, 5);
  int dateCode = 0;
  const std::string before = run("date -u +%s", &dateCode);
  ZR_API_saveconf_Out out = save(api, path, t.root, "0x0000002a", "1.0", &progress);
  ASSERT_FALSE(out.error.error()) << codes(out.error);
  const std::string file = zrtest::readFile(path);

  int code = 0;
  EXPECT_EQ(run("xmllint --noout " + path, &code), "");
  EXPECT_EQ(code, 0);
  const std::string layout = run("python3 " SAVECONF_TEST_DIR "/check_saved.py " + path, &code);
  ASSERT_EQ(code, 0) << layout;
  EXPECT_TRUE(has(layout, "TOP CONFIGURATION CR_OFFSET\n")) << layout;
  EXPECT_TRUE(has(layout, "CONF CONTENTS OUTLINE TRAILER\n")) << layout;
  EXPECT_TRUE(has(layout,
                  "REF ANCHOR_DOCUMENT_INDEX\nREF GOID_CONTENT_INDEX\n"
                  "REF GOID_OFFSET_INDEX\nREF NAME_GOID_INDEX\n"))
      << layout;
  EXPECT_EQ(layout.find("REF GOID_OFFSET_INDEX"), layout.rfind("REF GOID_OFFSET_INDEX"));
  // Only the root carries its version; every version names its
  // configuration.
  EXPECT_TRUE(has(layout, "ROOTVERSION 0000002a:00000010 1.0\n")) << layout;
  EXPECT_EQ(layout.find("ROOTVERSION"), layout.rfind("ROOTVERSION"));
  EXPECT_FALSE(has(layout, "NOCONF")) << layout;
  // The history: ascending, experimental last, LINKEDVERSION on 1.1; only
  // the current version is saved (ACTUAL), the others keep their ids.
  EXPECT_TRUE(has(layout,
                  "H 00000003:00000023 00000001 00000000 '2026/01/02 10:00:00' None\n"
                  "H 0000002a:00000022 00000001 00000001 '2026/01/02 10:00:00' '1.1'\n"
                  "H 00000003:00000024 ffffffff ffffffff"))
      << layout;
  EXPECT_TRUE(has(file, "<CONFIGURATION CID=\"0000002a\" MAJOR=\"00000001\" MINOR=\"00000000\">"));
  EXPECT_TRUE(has(file, "<CONTENTS AUTH_OBJECT_MODE=\"LIST\" DATE=\""));
  EXPECT_TRUE(has(file, "VERSION_MODE=\"ACTUAL\""));
  EXPECT_TRUE(has(file, "<OBJECTS>\n0000002a:00000010</OBJECTS>") ||
              has(file, "<OBJECTS>\n0000002a:00000010\n</OBJECTS>") ||
              has(file, "0000002a:00000010"));
  // The title's markup is escaped.
  EXPECT_TRUE(has(file, "VALUE=\"T &#38; &#60;a&#62; &#34;q&#34;\""));
  // X lies on another server; the pool document is left out; S is
  // written once and linked once.
  EXPECT_TRUE(has(file, "<LINKED GOID=\"00000009:00000050\" TYPE=\"EXTERNAL\"/>"));
  EXPECT_TRUE(has(file, "<LINKED GOID=\"00000003:00000012\" TYPE=\"INTERNAL\"/>")) << file;
  EXPECT_FALSE(has(file, "0000002a:00000060"));
  EXPECT_FALSE(has(file, "GOID=\"00000003:00000060\""));

  // DATE within a few seconds of now.
  const size_t d = file.find("DATE=\"") + 6;
  std::string date = file.substr(d, 19);
  const std::string when = run("date -u -d '" + date + "' +%s", &code);
  EXPECT_LE(std::abs(std::stol(when) - std::stol(before)), 5) << date;

  // Contents: base64 -w 76 with a line feed appended, SIZE the count.
  ZRXInputFileManager files(16);
  ZRXDirectAccess access(&files);
  struct Doc {
    unsigned low;
    std::string bytes;
  } docs[] = {{32, t.text}, {33, t.binary}, {34, "version 1.1\n"}};
  for (const Doc& doc : docs) {
    const uint32_t at = access.contentOffset(path.c_str(), inConfiguration(doc.low));
    ASSERT_NE(at, 0u) << doc.low;
    std::string text = contentText(file, at);
    if (!text.empty() && text.back() != '\n') text += "\n";
    EXPECT_EQ(text, base64Of(doc.bytes, dir.path())) << doc.low;
    char size[32];
    snprintf(size, sizeof(size), "SIZE=\"%08zx\"", doc.bytes.size());
    EXPECT_TRUE(has(file.substr(file.rfind("<CONTENT ", at), 60), size)) << doc.low;
    Receiver r;
    EXPECT_TRUE(access.retrieveContent(path.c_str(), inConfiguration(doc.low), &r));
    EXPECT_EQ(r.bytes, doc.bytes) << doc.low;
  }

  // GOID_OFFSET_INDEX: every key leads to the element whose VERSION
  // carries it.
  GOidArray keys;
  ASSERT_TRUE(access.initContentsArray(path.c_str(), keys));
  EXPECT_EQ(keys.count(), 11);  // 4 collections, 3 documents, 4 anchors
  for (int32_t i = 0; i < keys.count(); ++i) {
    const uint32_t at = access.objectOffset(path.c_str(), keys[i]);
    const std::string head = file.substr(at, 11);
    EXPECT_TRUE(head == "<OBJECT>\n<V" || head == "<CONTAINER>") << keys[i].toString();
    char goid[18];
    snprintf(goid, sizeof(goid), "%08x:%08x", keys[i].high, keys[i].low);
    EXPECT_TRUE(has(file.substr(at, 4096), goid)) << goid;
    EXPECT_EQ(keys[i].high, 42u);
  }
  uint32_t auth = 9, count = 0;
  ASSERT_TRUE(access.countObjects(path.c_str(), auth, count));
  EXPECT_EQ(auth, 0u);
  EXPECT_EQ(count, static_cast<uint32_t>(keys.count()));

  // Lists: children, parents (S has two), the document's anchors.
  GOidVector list;
  ASSERT_TRUE(access.getChildContainers(path.c_str(), inConfiguration(16), list));
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list[0], inConfiguration(17));
  EXPECT_EQ(list[1], inConfiguration(19));
  ASSERT_TRUE(access.getParents(path.c_str(), inConfiguration(18), list));
  EXPECT_EQ(list.count(), 2);
  ASSERT_TRUE(access.getChildDocuments(path.c_str(), inConfiguration(19), list));
  ASSERT_EQ(list.count(), 2);  // X (its own id) and the pool document, listed
  EXPECT_EQ(list[0], GOid(80, 9));
  ASSERT_TRUE(access.getAnchors(path.c_str(), inConfiguration(32), list));
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list[0], inConfiguration(48));

  // Locks: every object and version locked, then unlocked in ascending order.
  const std::vector<std::string> unlocks = api.callsOf("unlock");
  ASSERT_FALSE(unlocks.empty());
  for (size_t i = 1; i < unlocks.size(); ++i) EXPECT_LT(unlocks[i - 1], unlocks[i]);
  EXPECT_EQ(api.callsOf("lock").size() - 1, unlocks.size());  // S locked twice
  // The progress ran from INPROGRESS to FINISHED at 100.
  ASSERT_FALSE(api.progress.empty());
  ZR_API_String state, percent;
  api.progress.back().object.value("ZR_State", state);
  api.progress.back().object.value("ZR_Progress", percent);
  EXPECT_STREQ(state.string(), "FINISHED");
  EXPECT_STREQ(percent.string(), "100");
}

// Anchors and GDest: an anchor is always rewritten; its GDest only when
// the destination (for a destination anchor, its document) is in the tree.
TEST(SaveConfTest, FilterRewritesIntoTheConfigurationSpace) {
  FakeApi api;
  FakeTree t;
  t.build(api);
  ZR_SaveConf_API_APPS_Callback cb;
  ZRSaveConf s(&api, &cb);
  s.setCID("0x0000002a");
  s.setVersion("1.2");
  s.addRootForTest(api.objects[t.root]);
  s.enterForTest(t.root.c_str());
  s.enterForTest(t.d2.c_str());
  struct Case {
    std::string object;
    std::string goid;
    std::string gdest;
    bool rootVersion;
  } cases[] = {
      {t.root, "0x0000002a 0x00000010", "", true},
      {t.o, t.o, "", false},                                            // outside: own id
      {t.n1, "0x0000002a 0x00000030", "0x0000002a 0x00000033", false},  // dest anchor of D2
      {t.n2, "0x0000002a 0x00000031", t.o, false},                      // leaves the tree
  };
  for (const Case& c : cases) {
    ZR_API_Object o = api.objects[c.object];
    EXPECT_TRUE(s.filterObject(o));
    EXPECT_EQ(zrxValue(o, "GOid").chars(), c.goid) << c.object;
    EXPECT_EQ(zrxValue(o, "GDest").chars(), c.gdest) << c.object;
    EXPECT_EQ(zrxValue(o, "ZR_Configuration").chars(), t.root) << c.object;
    EXPECT_EQ(zrxValue(o, "ZR_ConfigurationVersion").chars(),
              std::string(c.rootVersion ? "1.2" : ""))
        << c.object;
  }
  // A destination that cannot be read: access denied keeps GDest and goes
  // on; any other failure answers false.
  api.denied.insert(t.m1);
  ZR_API_Object n1 = api.objects[t.n1];
  EXPECT_TRUE(s.filterObject(n1));
  EXPECT_EQ(std::string(zrxValue(n1, "GDest").chars()), t.m1);
  api.denied.clear();
  api.failing.insert("object " + t.m1);
  n1 = api.objects[t.n1];
  EXPECT_FALSE(s.filterObject(n1));
  EXPECT_EQ(std::string(zrxValue(n1, "GDest").chars()), t.m1);
}

TEST(SaveConfTest, VersionIdAndTypeTag) {
  FakeApi api;
  ZR_SaveConf_API_APPS_Callback cb;
  ZRSaveConf s(&api, &cb);
  struct V {
    const char* text;
    uint32_t major, minor;
  } versions[] = {{"1.0", 1, 0},   {"1.2.3", 1, 2}, {".5", 0, 5},
                  {"2.10", 2, 10}, {"1.010", 1, 8}, {"0x10.3", 16, 3}};
  for (const V& v : versions) {
    s.setVersion(v.text);
    EXPECT_EQ(s.major(), v.major) << v.text;
    EXPECT_EQ(s.minor(), v.minor) << v.text;
  }
  EXPECT_DEATH(s.setVersion("12"), "version string not valid");
  struct C {
    const char* text;
    bool ok;
    uint32_t cid;
  } ids[] = {{"0x0000002a", true, 42}, {"0xABCDEF01", true, 0xabcdef01}, {"0X0000002a", false, 0},
             {"0x2a", false, 0},       {"0x0000002a1", false, 0},        {"0x0000002g", false, 0}};
  for (const C& c : ids) {
    ZRSaveConf fresh(&api, &cb);
    EXPECT_EQ(fresh.setCID(c.text), c.ok) << c.text;
    EXPECT_EQ(fresh.cid(), c.cid) << c.text;
  }
  s.setCID("0x0000002a");
  s.setVersion("1.0");
  ZRXElementPtr tag;
  s.typeTag(tag);
  EXPECT_EQ(std::string(tag->startTag().chars()),
            "<CONFIGURATION CID=\"0000002a\" MAJOR=\"00000001\" MINOR=\"00000000\">\n");
}

// Content streams: the text is encoded whole with its pads at the end
// only; a stream that fails or ends before its length fails the save and
// leaves no file.
TEST(SaveConfTest, ContentStreams) {
  const std::string bytes(5000, 'z');  // two blocks, the last group short
  struct Case {
    const char* what;
    std::string delivered;
    int32_t length;
    bool failAtEnd;
    bool ok;
    const char* size;
    std::string encoded;  // "" : base64 of delivered
  } cases[] = {
      {"exact", bytes, 5000, false, true, "00001388", ""},
      {"more than its length", bytes, 4000, false, true, "00000fa0", ""},
      {"no length", bytes, -1, false, true, "ffffffff", ""},
      {"empty", "", 0, false, true, "00000000", ""},
      {"fewer than its length", bytes, 6000, false, false, "", ""},
      {"a failing read", bytes, 5000, true, false, "", ""},
  };
  for (const Case& c : cases) {
    zrtest::TempDir dir;
    FakeApi api;
    FakeTree t;
    t.build(api);
    zrtest::ContentScript s;
    s.bytes = c.delivered;
    s.length = c.length;
    s.failAtEnd = c.failAtEnd;
    api.contents[t.d1] = s;
    const std::string path = dir.path() + "/c.zrx";
    ZR_API_saveconf_Out out = save(api, path, t.root);
    EXPECT_EQ(out.error.error(), !c.ok) << c.what << " " << codes(out.error);
    EXPECT_EQ(exists(path), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_TRUE(has(codes(out.error), "30007/15 30007/17")) << c.what << codes(out.error);
      continue;
    }
    const std::string file = zrtest::readFile(path);
    ZRXInputFileManager files(16);
    ZRXDirectAccess access(&files);
    const uint32_t at = access.contentOffset(path.c_str(), inConfiguration(32));
    std::string text = contentText(file, at);
    EXPECT_TRUE(
        has(file.substr(file.rfind("<CONTENT ", at), 60), std::string("SIZE=\"") + c.size + "\""))
        << c.what;
    // "=" only at the end.
    const size_t pad = text.find('=');
    EXPECT_TRUE(pad == std::string::npos || text.find_first_not_of("=\n", pad) == std::string::npos)
        << c.what;
    if (!text.empty() && text.back() != '\n') text += "\n";
    EXPECT_EQ(text, c.delivered.empty() ? "" : base64Of(c.delivered, dir.path())) << c.what;
  }
}

// Failures of API calls end the save with the table's reasons after the
// API's own; the unfinished file is gone. Access denied on a link
// destination is passed over.
TEST(SaveConfTest, FailuresRemoveTheFile) {
  FakeTree t;
  struct Case {
    std::string failing;
    std::string reasons;  // the tail of the error
  } cases[] = {
      {"object " + t.root, "1/8 30007/2"},
      {"children " + t.s, "1/8 30007/7 30007/16"},
      {"parents " + t.d1, "1/8 30007/8 30007/17"},
      {"history " + t.v, "1/8 30007/9 30007/17"},
      {"srcAnchors " + t.d1, "1/8 30007/11 30007/17"},
      {"dstAnchors " + t.d2, "1/8 30007/12 30007/17"},
      {"content " + t.d2, "1/8 30007/15 30007/17"},
      {"object " + t.m1, "1/8 30007/13 30007/17"},  // a source anchor's destination
      {"object " + t.o, "1/8 30007/13 30007/17"},
      {"denied " + t.m1, ""},  // access denied: the anchor points nowhere
      {"denied " + t.o, ""},
  };
  for (const Case& c : cases) {
    zrtest::TempDir dir;
    FakeApi api;
    t.build(api);
    if (c.failing.compare(0, 7, "denied ") == 0) {
      api.denied.insert(c.failing.substr(7));
    } else {
      api.failing.insert(c.failing);
    }
    const std::string path = dir.path() + "/f.zrx";
    ZR_API_saveconf_Out out = save(api, path, t.root);
    const std::string got = codes(out.error);
    if (c.reasons.empty()) {
      EXPECT_FALSE(out.error.error()) << c.failing << " " << got;
      EXPECT_TRUE(exists(path)) << c.failing;
      continue;
    }
    EXPECT_TRUE(out.error.error()) << c.failing;
    EXPECT_EQ(got.substr(got.size() - std::min(got.size(), c.reasons.size())), c.reasons)
        << c.failing;
    EXPECT_FALSE(exists(path)) << c.failing;
  }
  // A file that cannot be opened: 30007/1.
  FakeApi api;
  t.build(api);
  EXPECT_EQ(codes(save(api, "/nonexistent-dir/x.zrx", t.root).error), "30007/1");
}

// A file-size limit below the tree's size: the export fails with 30007/1
// and no file is left; the progress never says FINISHED.
TEST(SaveConfTest, AFileThatCannotBeWrittenCompletelyFails) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/limited.zrx";
  const int code = zrtest::runInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {2000, 2000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 77;
    FakeApi api;
    FakeTree t;
    t.build(api);
    api.contents[t.d1] = zrtest::exactContent(std::string(100000, 'q'));
    ZRSaveConfProgress progress(&api, 1);
    ZR_API_saveconf_Out out = save(api, path, t.root, "0x0000002a", "1.0", &progress);
    CHILD_CHECK(out.error.error());
    CHILD_CHECK(codes(out.error) == "30007/1");
    CHILD_CHECK(progress.state == ZRProgress::INPROGRESS);
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "no file-size limit";
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(exists(path));
}

// Values from an object's attributes cannot close a tag: TimeCreated on
// a version history entry, MimeType as TYPE of CONTENT.
TEST(SaveConfTest, AttributeTextsAreEscapedInTags) {
  zrtest::TempDir dir;
  FakeApi api;
  FakeTree t;
  t.build(api);
  const char* time = "x\"/><CONTAINER>";
  const char* mime = "text/plain; charset=\"a>b\"";
  for (std::string* g : {&t.v, &t.v10, &t.vx}) {
    api.objects[*g].remove("TimeCreated");
    api.objects[*g].insert(ZR_API_Attribute("TimeCreated", time));
  }
  api.historyOf[t.v] = {api.objects[t.vx], api.objects[t.v], api.objects[t.v10]};
  api.objects[t.d1].remove("MimeType");
  api.objects[t.d1].insert(ZR_API_Attribute("MimeType", mime));
  api.childrenOf[t.a] = {api.objects[t.d1], api.objects[t.s]};
  const std::string path = dir.path() + "/e.zrx";
  ZR_API_saveconf_Out out = save(api, path, t.root);
  ASSERT_FALSE(out.error.error()) << codes(out.error);
  int code = 0;
  EXPECT_EQ(run("xmllint --noout " + path, &code), "");
  const std::string layout = run("python3 " SAVECONF_TEST_DIR "/check_saved.py " + path, &code);
  ASSERT_EQ(code, 0) << layout;
  EXPECT_TRUE(has(layout, "'x\"/><CONTAINER>'")) << layout;
  EXPECT_TRUE(has(layout, "C 00000016 'text/plain; charset=\"a>b\"'")) << layout;
  EXPECT_FALSE(has(zrtest::readFile(path), time));
  // The exchange parser sees the one container it should.
  ZRXInputFileManager files(16);
  ZRXDirectAccess access(&files);
  Receiver r;
  EXPECT_TRUE(access.retrieveContent(path.c_str(), inConfiguration(32), &r));
  EXPECT_EQ(r.bytes, t.text);
}

// The older generation (2.39): nothing locked or unlocked; a version mode
// ALL is written as NO, the document as one object with its version kept
// in ZR_BirthPlaceVersion. A failed status request counts as older.
TEST(SaveConfTest, OlderServersAndTheServerId) {
  struct Case {
    const char* version;
    bool older;
  } cases[] = {{"kvserver 2.39", true}, {"kvserver 2.40", false}, {"3.0", false}, {"", true}};
  for (const Case& c : cases) {
    FakeApi api;
    FakeTree t;
    t.build(api);
    api.status = zrtest::obj({{"Version", c.version}});  // no Sid: from the first root
    ZR_SaveConf_API_APPS_Callback cb;
    ZRSaveConf s(&api, &cb);
    EXPECT_EQ(s.isServer4x(), c.older) << c.version;
    s.setCID("0x0000002a");
    s.setVersion("1.0");
    s.setVersionMode(0);
    zrtest::TempDir dir;
    const std::string path = dir.path() + "/o.zrx";
    s.setFileName(path.c_str());
    ZR_API_StringArray roots;
    roots.insert(t.root.c_str());
    ZR_API_Error e = s.exportFile(roots, ZR_API_StringArray(), ZR_API_StringArray(), true, "");
    ASSERT_FALSE(e.error()) << codes(e);
    EXPECT_EQ(s.getServerId(), 3u);
    const std::string file = zrtest::readFile(path);
    EXPECT_EQ(api.callsOf("lock").empty(), c.older) << c.version;
    EXPECT_EQ(api.callsOf("unlock").empty(), c.older) << c.version;
    EXPECT_EQ(has(file, "VERSION_MODE=\"NO\""), c.older) << c.version;
    EXPECT_EQ(
        has(file, "VALUE=\"ZR_BirthPlaceVersion\"") || has(file, "NAME=\"ZR_BirthPlaceVersion\""),
        c.older)
        << c.version;
    // ALL on a newer server: every version written.
    EXPECT_EQ(has(file, "<VERSION CONTENT=\"TRUE\" GOID=\"0000002a:00000023\""), !c.older)
        << c.version;
  }
}

// Refused locks become warning 30007/40 (or 41 for a version); the save
// callback ignores warnings, so the object is written and not unlocked.
TEST(SaveConfTest, RefusedLocksAreWarningsAndTheObjectIsStillWritten) {
  zrtest::TempDir dir;
  FakeApi api;
  FakeTree t;
  t.build(api);
  api.failing.insert("lock " + t.d1);
  const std::string path = dir.path() + "/l.zrx";
  ZR_API_saveconf_Out out = save(api, path, t.root);
  ASSERT_FALSE(out.error.error()) << codes(out.error);
  for (const std::string& u : api.callsOf("unlock")) EXPECT_NE(u, "unlock " + t.d1);
  EXPECT_TRUE(has(zrtest::readFile(path), "GOID=\"0000002a:00000020\""));
}

// The save on the real pair: a tree made through the client API (nested
// collections, one with two parents; a plain-text and a binary document; a
// document checked in as 1.0 and 1.1 and one with an experimental version;
// source anchors to a destination inside and one outside the tree, one with
// a "URL:" hint; markup in "Title" and "MimeType"; a user and a group),
// saved as the session's save runs it and read back through every reader.
class SaveConfRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
    roadkit::RoadSpec spec;
    spec.standins = true;
    road.reset(new roadkit::Road(ns, spec));
    ASSERT_TRUE(road->start()) << road->dbLog() << road->kvLog();
    const std::string password = roadkit::Road::freshPassword();
    ASSERT_TRUE(road->addOrdinaryAndSystemUsers(password)) << road->dbLog();
    ns.inside([&] { api.reset(new ZR_API_KVServer(road->address().c_str(), road->port())); });
    ZR_API_identify_In who;
    who.user = "sam";
    who.password = password.c_str();
    ASSERT_EQ(zrtest::apiReasons(api->identify(who).error), "");
  }
  void TearDown() override { api.reset(); }

  static ZR_API_Object object(const AttributeList& list) {
    return ZR_API_Object(ZR_Private_Object(list));
  }
  static std::string valueOf(const ZR_API_Object& o, const char* key) {
    ZR_API_String v;
    return o.value(key, v) ? zrtest::apiText(v) : "";
  }
  // The "GOid" of a collection named name below parent.
  std::string collection(const std::string& name, const char* parent, const char* title = "") {
    ZR_API_insertCollection_In in;
    in.object = object(zrtest::listOf(
        {{"Name", name}, {"Title", std::string("en:") + (*title ? title : name.c_str())}}));
    in.parent = parent;
    ZR_API_insertCollection_Out out;
    ns.inside([&] { out = api->insertCollection(in); });
    EXPECT_EQ(zrtest::apiReasons(out.error), "") << name;
    return valueOf(out.object, "GOid");
  }
  // The "GOid" of the document inserted with attributes, parent and bytes
  // (options: 1 checked in as 1.0, 1|2 with an experimental version too).
  std::string document(const AttributeList& attributes, const char* parent,
                       const std::string& bytes, int32_t options = 0) {
    ZR_API_insert_In in;
    in.object = object(attributes);
    in.parameters = object(zrtest::listOf({{"Parent", parent}}));
    in.content = ZR_API_Content(ZR_API_String(bytes.data(), int(bytes.size())));
    in.options = options;
    ZR_API_insert_Out out;
    ns.inside([&] { out = api->insert(in); });
    EXPECT_EQ(zrtest::apiReasons(out.error), "");
    return valueOf(out.object, "GOid");
  }
  std::string anchor(const AttributeList& attributes, const std::string& document,
                     const std::string& destination = "") {
    ZR_API_insertAnchor_In in;
    in.object = object(attributes);
    in.document = document.c_str();
    if (!destination.empty()) in.destination = destination.c_str();
    ZR_API_insertAnchor_Out out;
    ns.inside([&] { out = api->insertAnchor(in); });
    EXPECT_EQ(zrtest::apiReasons(out.error), "") << document;
    return valueOf(out.object, "GOid");
  }
  // The bytes as content with options 2 gives them.
  std::string stored(const std::string& goid) {
    ZR_API_content_In in;
    in.object = goid.c_str();
    in.options = 2;
    std::string out;
    ns.inside([&] {
      ZR_API_content_Out got = api->content(in);
      EXPECT_EQ(zrtest::apiReasons(got.error), "") << goid;
      RString text;
      EXPECT_FALSE(eat_content(*got.content.impl_(), text).error());
      out = std::string(text.chars(), size_t(text.length()));
    });
    return out;
  }

  zrtest::NetNamespace ns;
  zrtest::EnvScope noDistributed{"KVDISTRIBUTED", nullptr};
  zrtest::EnvScope noCompress{"KVCOMPRESS", nullptr};
  std::unique_ptr<roadkit::Road> road;
  zrtest::FreshLoop loop;
  std::unique_ptr<ZR_API_KVServer> api;
};

TEST_F(SaveConfRoadTest, TheFixtureTreeSavedOnTheRealServersReadsBack) {
  const std::string top = collection("sv-top", "rootcollection", "T & <a> \"q\"");
  const std::string a = collection("sv-a", "sv-top");
  collection("sv-b", "sv-top");
  const std::string shared = collection("sv-shared", "sv-a");
  {
    ZR_API_link_In in;
    in.object = shared.c_str();
    in.destination = "sv-b";
    ZR_API_link_Out out;
    ns.inside([&] { out = api->link(in); });
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
  }
  std::string binary(3000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 7 + 3);
  auto doc = [](const char* name, const char* type) {
    return zrtest::listOf({{"Type", "Document"},
                           {"DocumentType", type},
                           {"Name", name},
                           {"Title", std::string("en:") + name}});
  };
  AttributeList textAttributes = doc("sv-text", "text");
  textAttributes.addValue("MimeType", "text/plain");
  const std::string text = document(textAttributes, "sv-a", "plain text\nof two lines\n");
  AttributeList binaryAttributes = doc("sv-bin", "Generic");
  binaryAttributes.addValue("MimeType", "text/plain; charset=\"a>b\"");
  const std::string bin = document(binaryAttributes, "sv-shared", binary);
  const std::string versioned = document(doc("sv-ver", "Generic"), "sv-b", "version 1.0\n", 1);
  {
    ZR_API_checkOut_In out;
    out.object = versioned.c_str();
    ZR_API_checkIn_In in;
    in.object = versioned.c_str();
    in.version = "1.1";
    ns.inside([&] {
      ASSERT_EQ(zrtest::apiReasons(api->checkOut(out).error), "");
      ASSERT_EQ(zrtest::apiReasons(api->checkIn(in).error), "");
    });
  }
  const std::string experimental =
      document(doc("sv-exp", "Generic"), "sv-b", "experimental\n", 1 | 2);
  const std::string outside = document(doc("sv-out", "Generic"), "rootcollection", "out\n");
  const std::string inDst = anchor(zrtest::listOf({{"Position", "1 2"}, {"TAnchor", "Dst"}}), bin);
  const std::string outDst =
      anchor(zrtest::listOf({{"Position", "1 2"}, {"TAnchor", "Dst"}}), outside);
  anchor(zrtest::listOf({{"Position", "1 2"}, {"TAnchor", "Src"}}), text, inDst);
  anchor(zrtest::listOf({{"Position", "3 4"}, {"TAnchor", "Src"}}), text, outDst);
  anchor(zrtest::listOf({{"Position", "5 6"}, {"TAnchor", "Src"}, {"Hint", "URL:http://x.test/"}}),
         text);
  for (const auto& kind : {std::make_pair("User", "UName"), std::make_pair("Group", "UGroup")}) {
    ZR_API_insert_In in;
    in.object = object(zrtest::listOf({{"TType", kind.first}, {kind.second, "sv-member"}}));
    ZR_API_insert_Out out;
    ns.inside([&] { out = api->insert(in); });
    EXPECT_EQ(zrtest::apiReasons(out.error), "") << kind.first;
  }

  zrtest::TempDir dir;
  const std::string path = dir.path() + "/ZRConfiguration_0000002a.zrx";
  ZR_API_saveconf_In in;
  in.file = ZR_API_String(path.c_str());
  in.version = "1.0";
  in.configuration = "0x0000002a";
  in.objects.insert(ZR_API_String(top.c_str()));
  ZR_API_saveconf_Out out;
  ns.inside([&] {
    ZR_API_saveconf application(api.get());
    out = application.saveconf(in);
  });
  ASSERT_FALSE(out.error.error()) << codes(out.error) << road->kvLog();
  const std::string file = zrtest::readFile(path);

  int code = 0;
  EXPECT_EQ(run("xmllint --noout " + path, &code), "");
  EXPECT_EQ(code, 0);
  const std::string layout = run("python3 " SAVECONF_TEST_DIR "/check_saved.py " + path, &code);
  ASSERT_EQ(code, 0) << layout;
  EXPECT_TRUE(has(layout, "TOP CONFIGURATION CR_OFFSET\n")) << layout;
  EXPECT_TRUE(has(layout, "CONF CONTENTS OUTLINE TRAILER\n")) << layout;
  EXPECT_EQ(layout.find("ROOTVERSION"), layout.rfind("ROOTVERSION")) << layout;
  EXPECT_FALSE(has(layout, "NOCONF")) << layout;
  EXPECT_TRUE(has(layout, "C 00000bb8 'text/plain; charset=\"a>b\"'\n")) << layout;
  EXPECT_TRUE(has(file, "VALUE=\"en:T &#38; &#60;a&#62; &#34;q&#34;\"")) << file;
  // The 1.1 history names 1.0; the experimental version is listed too.
  EXPECT_TRUE(has(layout, " 00000001 00000001 ")) << layout;
  EXPECT_TRUE(has(layout, " ffffffff ffffffff ")) << layout;
  // Users and groups are listed, not written, in a save.
  EXPECT_TRUE(has(file, "AUTH_OBJECT_MODE=\"LIST\"")) << file;
  EXPECT_FALSE(has(file, "sv-member")) << file;

  // Every document's content against base64 -w 76 of its stored bytes, and
  // back byte for byte through direct access.
  ZRXInputFileManager files(16);
  ZRXDirectAccess access(&files);
  auto inSave = [](const std::string& goid) {
    GOid g;
    g.fromString(goid.c_str());
    return GOid(g.low, 42);
  };
  // Each document is saved as the version its name selects: 1.1 of the
  // versioned one, 1.0 (not the experimental version) of the other.
  auto current = [&](const char* name, const char* version) {
    ZR_API_object_In in;
    in.object = name;
    ZR_API_object_Out got;
    ns.inside([&] { got = api->object(in); });
    EXPECT_EQ(zrtest::apiReasons(got.error), "") << name;
    EXPECT_EQ(valueOf(got.object, "ZR_Version"), version) << name;
    return valueOf(got.object, "GOid");
  };
  EXPECT_NE(current("sv-ver", "1.1"), versioned);
  EXPECT_NE(current("sv-exp", "1.0"), experimental);
  for (const std::string& goid : {text, bin, current("sv-ver", "1.1"), current("sv-exp", "1.0")}) {
    SCOPED_TRACE(goid);
    const std::string bytes = stored(goid);
    const uint32_t at = access.contentOffset(path.c_str(), inSave(goid));
    ASSERT_NE(at, 0u);
    std::string content = contentText(file, at);
    if (!content.empty() && content.back() != '\n') content += "\n";
    EXPECT_EQ(content, base64Of(bytes, dir.path()));
    Receiver r;
    EXPECT_TRUE(access.retrieveContent(path.c_str(), inSave(goid), &r));
    EXPECT_EQ(r.bytes, bytes);
  }
  EXPECT_EQ(stored(bin), binary);

  GOidArray keys;
  ASSERT_TRUE(access.initContentsArray(path.c_str(), keys));
  for (int32_t i = 0; i < keys.count(); ++i) {
    const std::string head = file.substr(access.objectOffset(path.c_str(), keys[i]), 11);
    EXPECT_TRUE(head == "<OBJECT>\n<V" || head == "<CONTAINER>") << keys[i].toString();
  }
  uint32_t auth = 9, count = 0;
  ASSERT_TRUE(access.countObjects(path.c_str(), auth, count));
  EXPECT_EQ(count, static_cast<uint32_t>(keys.count()));
  GOidVector list;
  ASSERT_TRUE(access.getChildContainers(path.c_str(), inSave(top), list));
  EXPECT_EQ(list.count(), 2);
  ASSERT_TRUE(access.getParents(path.c_str(), inSave(shared), list));
  EXPECT_EQ(list.count(), 2);
  ASSERT_TRUE(access.getChildContainers(path.c_str(), inSave(a), list));
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list[0], inSave(shared));
  // All three source anchors of the text document, written as listMode 1
  // has it.
  ASSERT_TRUE(access.getAnchors(path.c_str(), inSave(text), list));
  EXPECT_EQ(list.count(), 3);
  // The outside document is not in the file.
  EXPECT_EQ(access.objectOffset(path.c_str(), inSave(outside)), 0u);
}

}  // namespace
