// zrtestconf in the tables/ directory of a database whose configurations
// were inserted and deleted by the server's own configuration requests:
// every row the table file holds is counted, deleted ones too, and the
// server's next id stays above every id the tool saw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conftabletest.h"
#include "server/lumastore/dbconfigurationentries.h"
#include "server/lumastore/objectfixture.h"

namespace {

DBObject* metaInfoProbe(Base* record, const DBObjectPtr::CreateArgs&) {
  objecttest::ProbeObject* o = new objecttest::ProbeObject(record, DBObject::kNewObject);
  o->CheckAndInsert();
  return o;
}

TEST(ZrTestConfDatabaseTest, DeletedConfigurationsAreCounted) {
  objecttest::World w;
  DBObjectPtr::registerCreator("MetaInfo", metaInfoProbe);
  const ObjectID root = w.store("TType=LinkDest\nTLinkDest=Collection\nAuthor=alice\n");
  DBAccessCache cache;
  const RString user("alice");
  const RStringSet none;
  DBRequestState::current().identified_user = user;
  const DBRequester who{cache, 3, user, none, none};
  DBDatabaseManager& db = *w.engine.database;

  uint32_t cid = 0;
  for (uint32_t minor = 0; minor < 4; ++minor)
    ASSERT_EQ(insertConfigurationEntry(db, who, root, 1, minor, "", cid), 0);
  ASSERT_EQ(deleteConfigurationEntry(db, who, root, 1, 1, cid), 0);
  ASSERT_EQ(deleteConfigurationEntry(db, who, root, 1, 3, cid), 0);
  EXPECT_EQ(cid, 0xff000004u);
  // The server writes the table's counter at its sync points.
  ASSERT_TRUE(w.engine.native(5)->flush());

  const std::string tables = w.engine.dir() + "/tables";
  conftabletest::Run r = runTool(tables, {});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.err, conftabletest::report(4, 0));

  // An id seen by the tool, even a deleted one, is not handed out again.
  ASSERT_EQ(insertConfigurationEntry(db, who, root, 1, 3, "", cid), 0);
  EXPECT_EQ(cid, 0xff000005u);
  ASSERT_TRUE(w.engine.native(5)->flush());
  r = runTool(tables, {"-v"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.err, conftabletest::report(5, 0));
}

}  // namespace
