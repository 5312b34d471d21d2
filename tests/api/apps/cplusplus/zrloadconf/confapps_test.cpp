// The restore and load applications over the recording fake API, on a
// small saved configuration (kit/savedconf.h): the file that cannot be
// read, the count for the reporter, the reporter's first two reports, the
// manager that cannot serve, and the second phase, which runs only after an
// import without reasons and whose failures reach the result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "api/apps/cplusplus/zrloadconf/zr_api_loadconf.h"
#include "api/apps/cplusplus/zrrestoreconf/restorekit.h"
#include "api/apps/cplusplus/zrrestoreconf/zr_api_restoreconf.h"
#include "kit/capture.h"
#include "kit/savedconf.h"

namespace {

using zrtest::lines;
typedef std::vector<std::string> Lines;

std::string reasons(const ZR_API_Error& e) {
  std::string out;
  for (int i = 0; i < e.count(); ++i) {
    ZR_API_Reason r;
    e.reason(i, r);
    out += std::to_string(r.source()) + "/" + std::to_string(r.code());
    if (r.quote().length() > 0) out += " " + std::string(r.quote().string());
    out += "\n";
  }
  return out;
}

// One run of either application over api.
ZR_API_Error run(bool restore, ZR_API* api, const std::string& file, const std::string& parent,
                 ZRProgress* progress) {
  if (restore) {
    ZR_API_restoreconf_In in;
    in.file = ZR_API_String(file.c_str());
    in.parent = ZR_API_String(parent.c_str());
    in.progress = progress;
    return ZR_API_restoreconf(api).restoreconf(in).error;
  }
  ZR_API_loadconf_In in;
  in.file = ZR_API_String(file.c_str());
  in.parent = ZR_API_String(parent.c_str());
  in.progress = progress;
  return ZR_API_loadconf(api).loadconf(in).error;
}

// A saved configuration of one collection, "Root" (object word 0x10, as
// the save writes its GOid in the configuration's id space).
std::string saveRoot(const std::string& dir) {
  zrtest::SavedConfiguration c;
  zrtest::SavedObject root;
  root.collection = true;
  zrtest::SavedVersion v;
  v.id = 0x10;
  v.meta = {{"GOid", "0xff000001 0x00000010"},
            {"Name", "Root"},
            {"TimeCreated", "T"},
            {"DocumentType", "collection"},
            {"Type", "Collection"}};
  root.versions.push_back(v);
  c.outline.push_back(root);
  const std::string path = dir + "/" + c.fileName();
  EXPECT_TRUE(c.write(path));
  return path;
}

// A server 0x2a holding the import parent "coll" and, when here, the root
// of saveRoot in another collection.
struct Server {
  zrtest::RestoreApi api;
  explicit Server(bool rootHere) {
    api.status = zrtest::obj({{"Version", "kvserver 2.40 (test)"}, {"Sid", "0x0000002a"}});
    api.objects["coll"] = zrtest::obj({{"GOid", "0x0000002a 0x00000005"}});
    if (rootHere) {
      api.objects["0x0000002a 0x00000010"] =
          zrtest::obj({{"GOid", "0x0000002a 0x00000010"}, {"Name", "Root"}, {"TimeCreated", "T"}});
      api.parentsOf["0x0000002a 0x00000010"] = {zrtest::obj({{"GOid", "0x0000002a 0x00000009"}})};
    }
  }
};

// A file that cannot be read: one reason 1 quoting it, nothing asked of
// the server, with and without a reporter.
TEST(ConfAppsTest, AnUnreadableFileIsTheOneReason) {
  zrtest::TempDir dir;
  const std::string missing = dir.path() + "/ZRConfiguration_ff000009.zrx";
  for (bool restore : {true, false})
    for (bool reporting : {true, false}) {
      SCOPED_TRACE(std::string(restore ? "restore" : "load") + (reporting ? ", reporting" : ""));
      Server s(true);
      zrtest::RecordingProgress progress;
      const ZR_API_Error e = run(restore, &s.api, missing, "coll", reporting ? &progress : nullptr);
      EXPECT_EQ(reasons(e), (restore ? "30019/1 " : "30018/1 ") + missing + "\n");
      EXPECT_EQ(lines(s.api.calls), "");
      EXPECT_TRUE(progress.sets.empty());
    }
}

// A file without its trailer ends with reason 2 before anything is
// imported, with a reporter or without one. With a reporter and a whole
// file, the reporter is published at 0 and then, at the same fraction,
// with the message 50 before the first object.
TEST(ConfAppsTest, TheReporterCountsAndIsToldTheImportStarts) {
  zrtest::TempDir dir;
  zrtest::EnvScope tmpdir("TMPDIR", dir.path().c_str());
  const std::string whole = saveRoot(dir.path());
  const std::string text = zrtest::readFile(whole);
  const std::string cut = dir.path() + "/cut.zrx";
  zrtest::writeFile(cut, text.substr(0, text.find("<TRAILER")));
  for (bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "restore" : "load");
    const std::string source = restore ? "30019" : "30018";
    for (bool reporting : {true, false}) {
      SCOPED_TRACE(reporting ? "reporting" : "not reporting");
      Server s(false);
      zrtest::RecordingProgress progress;
      EXPECT_EQ(reasons(run(restore, &s.api, cut, "coll", reporting ? &progress : nullptr)),
                source + "/2 " + cut + "\n");
      EXPECT_EQ(lines(s.api.writes), "");
    }
    {
      Server s(false);
      zrtest::RecordingProgress progress;
      EXPECT_EQ(reasons(run(restore, &s.api, whole, "coll", &progress)), "");
      ASSERT_GE(progress.sets.size(), 2u);
      EXPECT_EQ(progress.sets[0], 0.0f);
      EXPECT_EQ(progress.sets[1], 0.0f);
      ASSERT_FALSE(progress.runMessages.empty());
      EXPECT_EQ(progress.runMessages[0], source + "/50");
      EXPECT_EQ(progress.sets.back(), 1.0f);  // one object
    }
  }
}

// The second phase runs only after an import without reasons, and its
// failures reach the result: the root that is here, but not in the import
// parent, is linked there by the second phase; a refused link fails the
// run. A manager that cannot make its temporary files ends the run with
// reason 3 before anything is parsed.
TEST(ConfAppsTest, TheSecondPhaseFailsTheRun) {
  zrtest::TempDir dir;
  zrtest::EnvScope tmpdir("TMPDIR", dir.path().c_str());
  const std::string file = saveRoot(dir.path());
  const std::string link = "link 0x0000002a 0x00000010 0x0000002a 0x00000005\n";
  {
    Server s(true);
    EXPECT_EQ(reasons(run(false, &s.api, file, "coll", nullptr)), "");
    EXPECT_EQ(lines(s.api.writes), link);
  }
  {
    Server s(true);
    s.api.failingWrites.insert("link 0x0000002a 0x00000010");
    const ZR_API_Error e = run(false, &s.api, file, "coll", nullptr);
    EXPECT_TRUE(e.error());
    EXPECT_NE(reasons(e).find("1/8\n"), std::string::npos) << reasons(e);
    EXPECT_EQ(lines(s.api.writes), link);
  }
  {
    // An import with a reason: the root's lookup fails; no link is made.
    Server s(true);
    s.api.denied.insert("0x0000002a 0x00000010");
    const ZR_API_Error e = run(false, &s.api, file, "coll", nullptr);
    EXPECT_TRUE(e.error());
    EXPECT_EQ(lines(s.api.writes), "");
  }
  {
    zrtest::EnvScope nowhere("TMPDIR", (dir.path() + "/none").c_str());
    for (bool restore : {true, false}) {
      Server s(true);
      EXPECT_EQ(reasons(run(restore, &s.api, file, "coll", nullptr)),
                restore ? "30019/3\n" : "30018/3\n");
      EXPECT_EQ(lines(s.api.writes), "");
    }
  }
}

}  // namespace
