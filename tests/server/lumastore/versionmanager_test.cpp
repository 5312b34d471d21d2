// The version manager's row operations and the memo behind getVersionInfo:
// what a transaction changed reads back at once, an abort takes it back for
// the memo as for the table, and the rows of a sequence come by ZR_INITIAL.
#include <gtest/gtest.h>

#include <vector>

#include "objectfixture.h"
#include "server/lumastore/dbversionmanager.h"

namespace versionmanagertest {

DBVersionInfo row(uint32_t id, uint32_t major, uint32_t minor, uint32_t initial,
                  uint32_t committed) {
  DBVersionInfo r;
  r.objectId = id;
  r.major = major;
  r.minor = minor;
  r.initial = initial;
  r.committed = r.final = committed;
  return r;
}

TEST(VersionManagerTest, RowsReadBackAndAbortsTakeThemBack) {
  objecttest::World w(false);
  DBVersionManager& v = *w.engine.versions;
  DBDatabaseManager& db = *w.engine.database;
  DBVersionInfo info;
  // A miss is remembered too, and must not hide a row inserted later.
  EXPECT_FALSE(v.getVersionInfo(ObjectID(40), info));
  db.beginTransaction(10);
  ASSERT_TRUE(v.insertRow(row(40, 1, 0, 40, 40)));
  ASSERT_TRUE(v.insertRow(row(41, 1, 1, 40, 40)));
  ASSERT_TRUE(v.getVersionInfo(ObjectID(40), info));
  EXPECT_EQ(info.minor, 0u);
  db.commitTransaction();

  // An aborted change, an aborted removal and an aborted insertion: the
  // committed rows again.
  db.beginTransaction(16);
  ASSERT_TRUE(v.changeRow(row(40, 1, 0, 40, 41)));
  ASSERT_TRUE(v.removeRow(ObjectID(41)));
  ASSERT_TRUE(v.insertRow(row(42, 2, 0, 40, 42)));
  ASSERT_TRUE(v.getVersionInfo(ObjectID(40), info));
  EXPECT_EQ(info.committed, 41u);
  EXPECT_FALSE(v.getVersionInfo(ObjectID(41), info));
  EXPECT_TRUE(v.getVersionInfo(ObjectID(42), info));
  db.abortTransaction();
  ASSERT_TRUE(v.getVersionInfo(ObjectID(40), info));
  EXPECT_EQ(info.committed, 40u);
  EXPECT_TRUE(v.getVersionInfo(ObjectID(41), info));
  EXPECT_FALSE(v.getVersionInfo(ObjectID(42), info));

  std::vector<DBVersionInfo> sequence;
  EXPECT_EQ(v.getSequence(ObjectID(40), sequence), 2);
  EXPECT_EQ(v.getSequence(ObjectID(41), sequence), 0);
  ASSERT_EQ(sequence.size(), 2u);
  EXPECT_EQ(sequence[0].objectId + sequence[1].objectId, 81u);
}

}  // namespace versionmanagertest
