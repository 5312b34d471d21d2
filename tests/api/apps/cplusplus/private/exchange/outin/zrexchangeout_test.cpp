// The generic exporter over the scripted API, with a plain subclass (no
// filter): the authentication modes and their order, where the reasons
// go, the export map, list mode 0 for anchors, and versions written as
// references only (content mode other than 1).
#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/faketree.h"

namespace {

using zrtest::FakeApi;
using zrtest::FakeTree;
using zrtest::obj;

class PlainExporter : public ZRExchangeOut {
 public:
  PlainExporter(ZR_API* api, ZR_API_APPS_Callback* cb) : ZRExchangeOut(api, cb) {}
  int32_t mode = 1;
  using ZRExchangeOut::hasExportMapOffset;
  using ZRExchangeOut::setExportMapOffset;

 protected:
  void typeTag(ZRXElementPtr& e) override { e = element("EXPORT"); }
  int32_t contentMode(const ZR_API_Object&) override { return mode; }
  void versionAttributes(const ZR_API_Object& o, ZRXElementPtr& e) override {
    e->replaceAttribute("TIMECREATED", zrxEscape(zrxValue(o, "TimeCreated")));
  }
  bool filterObject(ZR_API_Object&) override { return true; }
};

// Keeps "kind source/code[ quote]" of everything it is handed.
class Recorder : public ZR_API_APPS_Callback {
 public:
  std::vector<std::string> seen;
  int32_t errorAnswer = 1;

 protected:
  void note(const char* kind, const ErrorPrivate& list) {
    for (int32_t i = 0; i < list.reasons().count(); ++i) {
      const Reason& r = list.reasons()[i];
      std::string s =
          std::string(kind) + " " + std::to_string(r.source) + "/" + std::to_string(r.code);
      if (r.quote.length() > 0) s += " " + std::string(r.quote.chars());
      seen.push_back(s);
    }
  }
  void messages() override { note("m", messages_); }
  int32_t askWarnings() override { return 1; }
  void ignoreWarnings() override { note("w", warnings_); }
  void abortWarnings() override { note("w", warnings_); }
  int32_t askErrors() override {
    note("e", errors_);
    return errorAnswer;
  }
  void ignoreErrors() override { note("e", errors_); }
  void abortErrors(bool) override { note("e", errors_); }
};

std::string sequence(const std::string& file, const std::vector<std::string>& tags) {
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t best = std::string::npos;
    std::string which;
    for (const std::string& t : tags) {
      const size_t at = file.find("<" + t, from);
      if (at < best) {
        best = at;
        which = t;
      }
    }
    if (best == std::string::npos) return out;
    out += which + " ";
    from = best + 1;
  }
}

TEST(ExchangeOutTest, AuthenticationModesWriteInTheirOrder) {
  FakeApi api;
  api.status = obj({{"Version", "2.40"}, {"Sid", "0x00000003"}});
  const std::string ug = zrtest::fakeGoid(3, 200), uu = zrtest::fakeGoid(3, 201),
                    sub = zrtest::fakeGoid(3, 202);
  ZR_API_Object group = obj({{"GOid", ug.c_str()}, {"UGroup", "staff"}});
  ZR_API_Object user = obj({{"GOid", uu.c_str()}, {"UName", "sam"}});
  ZR_API_Object subgroup = obj({{"GOid", sub.c_str()}, {"UGroup", "sub"}});
  api.finds["UGroup=*|"] = api.finds["UGroup=staff|"] = {group};
  api.finds["UName=*|"] = api.finds["UName=sam|"] = {user};
  api.finds["Group=staff|UName=*"] = {user};
  api.finds["Group=staff|UGroup=*"] = {subgroup};
  struct Case {
    int32_t mode;
    const char* order;
  } cases[] = {{0, "GROUP USER "}, {1, "GROUP USER "}, {2, "USER GROUP USER SUBGROUPS GROUP "}};
  for (const Case& c : cases) {
    zrtest::TempDir dir;
    Recorder cb;
    PlainExporter x(&api, &cb);
    x.setAuthObjectMode(c.mode);
    x.setFileName((dir.path() + "/a.zrx").c_str());
    ZR_API_StringArray users, groups;
    users.insert("sam");
    groups.insert("staff");
    ZR_API_Error e = x.exportFile(ZR_API_StringArray(), users, groups, false, "");
    ASSERT_FALSE(e.error()) << c.mode;
    const std::string file = zrtest::readFile(dir.path() + "/a.zrx");
    EXPECT_EQ(sequence(file.substr(file.find("<AUTHENTICATION")),
                       {"USER>", "GROUP>", "SUBGROUPS>", "LINKED"}),
              std::string(c.mode == 2 ? "USER> GROUP> LINKED SUBGROUPS> GROUP> " : "GROUP> USER> "))
        << c.mode << file;
    EXPECT_TRUE(file.find("<UNAME") == std::string::npos);
    EXPECT_EQ(cb.seen.front(), "m 30007/51") << c.mode;
    EXPECT_FALSE(file.find("<OUTLINE>") != std::string::npos);  // no roots, no outline
  }
  // A user that is not there: error 30007/19 to the callback; ignored, the
  // export goes on; aborted, it fails with 30007/3.
  for (int32_t answer : {1, 2}) {
    zrtest::TempDir dir;
    Recorder cb;
    cb.setErrorMode(0);
    cb.errorAnswer = answer;
    PlainExporter x(&api, &cb);
    x.setFileName((dir.path() + "/b.zrx").c_str());
    ZR_API_StringArray users;
    users.insert("nobody");
    ZR_API_Error e = x.exportFile(ZR_API_StringArray(), users, ZR_API_StringArray(), false, "");
    EXPECT_EQ(e.error(), answer == 2);
    EXPECT_NE(std::find(cb.seen.begin(), cb.seen.end(), "e 30007/19 nobody"), cb.seen.end());
  }
}

TEST(ExchangeOutTest, ReasonsGoWhereTheyBelong) {
  zrtest::TempDir dir;
  FakeApi api;
  FakeTree t;
  t.build(api);
  Recorder cb;
  PlainExporter x(&api, &cb);
  x.setFileName((dir.path() + "/r.zrx").c_str());
  ZR_API_StringArray roots;
  roots.insert(t.root.c_str());
  ASSERT_FALSE(x.exportFile(roots, ZR_API_StringArray(), ZR_API_StringArray(), true, "").error());
  // 52 then the scan's 50/57, 53 then the outline's 50.
  std::string all;
  for (const std::string& s : cb.seen) all += s + "|";
  EXPECT_EQ(all.find("m 30007/52|m 30007/50 - " + t.root + " Root|m 30007/57|"), 0u) << all;
  EXPECT_NE(all.find("m 30007/53|m 30007/50 - " + t.root + " Root|m 30007/50 - " + t.a),
            std::string::npos)
      << all;
  // The scan saw 4 collections, D1, D2 and V's three versions (mode ALL);
  // the outline met three anchors it wrote (list mode 0 drops N2).
  EXPECT_EQ(x.getObjectCount(), 4 + 2 + 3 + 3);
}

TEST(ExchangeOutTest, ExportMapOperations) {
  FakeApi api;
  FakeTree t;
  t.build(api);
  Recorder cb;
  PlainExporter x(&api, &cb);
  EXPECT_FALSE(x.hasExportMapEntry(t.d1.c_str()));
  EXPECT_FALSE(x.hasExportMapOffset(t.d1.c_str()));  // enters it with 0
  EXPECT_TRUE(x.hasExportMapEntry(t.d1.c_str()));
  EXPECT_EQ(x.getObjectCount(), 1);
  x.setExportMapOffset(t.d1.c_str(), 100);
  x.setExportMapOffset(t.d1.c_str(), 200);
  EXPECT_TRUE(x.hasExportMapOffset(t.d1.c_str()));
  EXPECT_EQ(x.getObjectCount(), 1);
  EXPECT_DEATH(x.hasExportMapEntry(""), "No GOid identifier");
  EXPECT_DEATH(x.setExportMapOffset("", 1), "No GOid identifier");
  EXPECT_DEATH(x.hasExportMapOffset(""), "No GOid identifier");
  EXPECT_DEATH(PlainExporter(nullptr, &cb), "ZR_API\\* not set");
  EXPECT_DEATH(PlainExporter(&api, nullptr), "ZR_API_APPS_Callback\\* not set");
}

// List mode 0: a source anchor is written only when hinted "URL:" or when
// its destination's document is exported; every anchor enters
// ANCHOR_DOCUMENT_INDEX. Content mode other than 1: CONTENT="FALSE", no
// META, and versionAttributes' TIMECREATED escaped.
TEST(ExchangeOutTest, ListModeZeroAndReferenceOnlyVersions) {
  zrtest::TempDir dir;
  FakeApi api;
  FakeTree t;
  t.build(api);
  api.objects[t.d1].remove("TimeCreated");
  api.objects[t.d1].insert(ZR_API_Attribute("TimeCreated", "a\"<b>"));
  api.childrenOf[t.a] = {api.objects[t.d1], api.objects[t.s]};
  Recorder cb;
  PlainExporter x(&api, &cb);
  x.mode = 0;
  const std::string path = dir.path() + "/z.zrx";
  x.setFileName(path.c_str());
  ZR_API_StringArray roots;
  roots.insert(t.root.c_str());
  ASSERT_FALSE(x.exportFile(roots, ZR_API_StringArray(), ZR_API_StringArray(), true, "").error());
  const std::string file = zrtest::readFile(path);
  // N1 (destination anchor of D2, in the export) and N3 (URL:) written,
  // N2 (to O, outside) not.
  EXPECT_NE(file.find("GOID=\"00000003:00000030\""), std::string::npos);
  EXPECT_EQ(file.find("<VERSION CONTENT=\"FALSE\" GOID=\"00000003:00000031\""), std::string::npos);
  EXPECT_NE(file.find("GOID=\"00000003:00000032\""), std::string::npos);
  EXPECT_EQ(file.find("<META>"), std::string::npos);
  EXPECT_NE(file.find("TIMECREATED=\"a&#34;&#60;b&#62;\""), std::string::npos);
  int code = 0;
  std::string out;
  code = zrtest::runShell("xmllint --noout " + path + " 2>&1", &out);
  EXPECT_EQ(code, 0) << out;
}

}  // namespace
