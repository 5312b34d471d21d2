// The progress and configuration entry executors end to end: a KvStub
// client, the real kvserver and lumastore. A progress entry is started,
// given a status, read and ended; configuration entries of the root
// collection are inserted, listed and deleted, the deletion removing the
// entry's saved-configuration file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kit/capture.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace entriesroad {
namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string fileOf(const std::string& dir, uint32_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "/ZRConfiguration_%08x.zrx", id);
  return dir + buf;
}

}  // namespace

TEST(EntriesRoadTest, ProgressEntryAndConfigurationEntries) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  roadkit::Road road(ns);
  road.kvConfig("CONFIGURATION_DIRECTORY = " + saved.path() + "\n");
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  SmartPtr<KvStub> c = road.client(true, false, false);
  ASSERT_TRUE(c.ptr() != nullptr) << road.kvLog();
  ASSERT_TRUE(c->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));

  // A progress entry through its life.
  ObjectID progress;
  ASSERT_TRUE(c->startProgress(progress)) << c->error();
  EXPECT_NE(progress.value(), 0u);
  RString status;
  ASSERT_TRUE(c->getProgressStatus(progress, status)) << c->error();
  EXPECT_EQ(str(status), "");
  ASSERT_TRUE(c->updateProgressStatus(progress, "ZR_State=INPROGRESS\nZR_Progress=40\n"))
      << c->error();
  ASSERT_TRUE(c->getProgressStatus(progress, status)) << c->error();
  EXPECT_EQ(str(status), "ZR_State=INPROGRESS\nZR_Progress=40\n");
  ASSERT_TRUE(c->endProgress(progress)) << c->error();

  // Configuration entries of the root collection.
  ObjIdArray tops;
  ASSERT_TRUE(c->getObjByQuery("Name=rootcollection", tops));
  ASSERT_EQ(tops.count(), 1);
  const ObjectID root = tops[0];
  ObjectID first;
  ObjectID second;
  ASSERT_TRUE(c->insertConfiguration(root, 1, 0, "the first", first)) << c->error();
  ASSERT_TRUE(c->insertConfiguration(root, 2, 0, "the second", second)) << c->error();
  EXPECT_NE(first, second);
  RStringArray records;
  ASSERT_TRUE(c->getConfigurationHistory(root, records)) << c->error();
  ASSERT_EQ(records.count(), 2);
  std::string all;
  for (int32_t k = 0; k < records.count(); ++k) all += str(records[k]);
  EXPECT_NE(all.find("ZR_Version=1.0\n"), std::string::npos) << all;
  EXPECT_NE(all.find("ZR_Version=2.0\n"), std::string::npos) << all;
  EXPECT_NE(all.find("ZR_ConfigurationComment=the first"), std::string::npos) << all;

  // The first entry's file, as a save would have written it; the second
  // entry never had one.
  zrtest::writeFile(fileOf(saved.path(), first.value()), "saved");
  ObjectID deleted;
  ASSERT_TRUE(c->deleteConfiguration(root, 1, 0, deleted)) << c->error();
  EXPECT_EQ(deleted, first);
  EXPECT_FALSE(exists(fileOf(saved.path(), first.value())));
  ASSERT_TRUE(c->deleteConfiguration(root, 2, 0, deleted)) << c->error();
  EXPECT_EQ(deleted, second);
  ASSERT_TRUE(c->getConfigurationHistory(root, records)) << c->error();
  EXPECT_EQ(records.count(), 0);
}

}  // namespace entriesroad
