#include <gtest/gtest.h>
#include <chrono>
#include <iostream>
#include "objectfixture.h"
#include "server/lumastore/dbcollection.h"
using objecttest::World;
TEST(Deep, Timing) {
  World w(false);
  auto t0 = std::chrono::steady_clock::now();
  w.engine.database->beginTransaction(17);
  std::vector<ObjectID> ids;
  for (int i = 0; i < 200000; ++i) {
    BaseObject text(ObjectID(), RString("TType=LinkDest\nTLinkDest=Collection\n"), false);
    Base* record = Base::create(&text);
    w.engine.soup()->insert(record);
    ids.push_back(record->objectId());
    delete record;
  }
  auto t1 = std::chrono::steady_clock::now();
  for (size_t i = 1; i < ids.size(); ++i) w.engine.cache().link(ids[i], ids[i - 1]);
  w.engine.database->commitTransaction();
  auto t2 = std::chrono::steady_clock::now();
  std::cerr << "soup " << std::chrono::duration<double>(t1 - t0).count() << " link+commit "
            << std::chrono::duration<double>(t2 - t1).count() << "\n";
  ObjIdArray yes, no;
  yes.insert(ids[0]);
  DBCollectionPtr p;
  ASSERT_TRUE(DBCollectionPtr::Get(p, ids.back()));
  EXPECT_TRUE(p->isBelow(yes, no));
  auto t3 = std::chrono::steady_clock::now();
  std::cerr << "walk " << std::chrono::duration<double>(t3 - t2).count() << " yes " << yes.count() << "\n";
}
