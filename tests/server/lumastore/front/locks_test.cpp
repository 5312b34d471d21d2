// Edit locks of the database server's readers: held by one reader against
// every other until it unlocks or disconnects, and kept while the object
// cache evicts far more objects than it holds.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "kit/child.h"
#include "lumastorekit.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

using lumatest::DbPeer;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;
using lumatest::roundTrip;

// Makes count documents "doc<i>" of anne under a new collection of hers in
// the database of home (a child process opens the engine there); their ids
// are first .. first + count - 1 after the collection's id, which is
// answered (0 on failure).
uint32_t seedDocuments(const LumastoreHome& home, int count) {
  const int code = zrtest::runInChild(
      [&]() -> int {
        DBServerEngine engine;
        lumatest::openEngineAsSystem(home, engine);
        engine.database()->beginTransaction(17);
        DBCollectionPtr coll;
        CHILD_CHECK(DBCollectionPtr::CreateNew(
            coll, "Type=Document\nDocumentType=collection\nName=many\nAuthor=anne\n", 2));
        for (int i = 0; i < count; ++i) {
          DBDocumentPtr d;
          const std::string text =
              "Type=Document\nDocumentType=text\nAuthor=anne\nName=doc" + std::to_string(i) + "\n";
          CHILD_CHECK(DBDocumentPtr::Create(d, text.c_str(), coll->objectId()));
        }
        engine.database()->commitTransaction();
        const uint32_t id = coll->objectId().value();
        coll.reset();
        engine.stop();
        return static_cast<int>(id);
      },
      300);
  return code > 3 && code < 100 ? static_cast<uint32_t>(code) : 0;
}

int32_t call(DbPeer& p, int32_t code, uint32_t id) {
  DbReply r;
  r.error = -1;
  if (!roundTrip(p, code, {DbArg::u(id)}, r)) return -2;
  return r.error;
}

class LockWorld : public ::testing::Test {
 protected:
  void connect(DbPeer& p, const char* user) {
    ASSERT_TRUE(p.connect(server.port(), true));
    ASSERT_EQ(p.identify(0, "", lumatest::trustedPassword(home, user)),
              std::string("0x00000000 ") + user);
  }
  LumastoreHome home;
  LumastoreProgram server;
};

// A second reader gets 19 until the first unlocks; then it may lock; when
// the holder disconnects, its locks are gone. UNLOCK of an object nobody
// holds answers 0; the holder may lock again.
TEST_F(LockWorld, SecondReaderWaitsForUnlockOrDisconnect) {
  const uint32_t coll = seedDocuments(home, 2);
  ASSERT_NE(coll, 0u);
  const uint32_t doc = coll + 1, other = coll + 2;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer first, second;
  connect(first, "anne");
  connect(second, "anne");
  DbReply locked;
  ASSERT_TRUE(roundTrip(first, DbCode::GETANDLOCK, {DbArg::u(doc)}, locked));
  EXPECT_EQ(locked.error, 0);
  EXPECT_NE(std::string(locked.text.chars()).find("Name=doc0"), std::string::npos)
      << locked.text.chars();
  EXPECT_EQ(call(first, DbCode::GETANDLOCK, doc), 0) << "the holder may lock again";
  EXPECT_EQ(call(second, DbCode::GETANDLOCK, doc), 19);
  EXPECT_EQ(call(second, DbCode::UNLOCK, doc), 19);
  EXPECT_EQ(call(second, DbCode::UNLOCK, other), 0) << "nobody holds it";
  EXPECT_EQ(call(first, DbCode::UNLOCK, doc), 0);
  EXPECT_EQ(call(second, DbCode::GETANDLOCK, doc), 0);
  EXPECT_EQ(call(first, DbCode::GETANDLOCK, doc), 19);
  EXPECT_EQ(call(second, DbCode::ZR_LOCK_VERSION, other), 0) << "no version row: the object itself";
  EXPECT_EQ(call(first, DbCode::ZR_LOCK_VERSION, other), 19);
  EXPECT_EQ(call(first, DbCode::ZR_UNLOCK_VERSION, other), 19);
  // The holder goes away: both locks are released.
  const int fd = second.stream().rdbuf()->fd();
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  bool freed = false;
  for (int i = 0; i < 200 && !freed; ++i) {
    freed = call(first, DbCode::GETANDLOCK, doc) == 0;
    if (!freed) ::usleep(20000);
  }
  EXPECT_TRUE(freed);
  EXPECT_EQ(call(first, DbCode::ZR_LOCK_VERSION, other), 0);
  EXPECT_EQ(call(first, DbCode::ZR_UNLOCK_VERSION, other), 0);
  EXPECT_EQ(server.stop(), 0);
}

// The lock holder lives in the object: a lock survives 5,000 other objects
// passing through a cache of 2,000.
TEST_F(LockWorld, LockSurvivesCacheEviction) {
  const int count = 5001;
  const uint32_t coll = seedDocuments(home, count);
  ASSERT_NE(coll, 0u);
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer holder, other;
  connect(holder, "anne");
  connect(other, "anne");
  const uint32_t locked = coll + 1;
  EXPECT_EQ(call(holder, DbCode::GETANDLOCK, locked), 0);
  // Every other document through the cache (pipelined write checks).
  for (int i = 1; i < count; ++i)
    ASSERT_TRUE(other.send(DbCode::ZR_CHECK_WRITE_ACCESS, {DbArg::u(coll + 1 + i)}));
  for (int i = 1; i < count; ++i) {
    RpcHdr h;
    DbReply r;
    ASSERT_TRUE(other.receive(h, r)) << i;
    ASSERT_EQ(r.error, 0) << i;
  }
  EXPECT_EQ(call(other, DbCode::GETANDLOCK, locked), 19);
  EXPECT_EQ(call(other, DbCode::ZR_CHECK_WRITE_ACCESS, locked), 19);
  EXPECT_EQ(call(holder, DbCode::UNLOCK, locked), 0);
  EXPECT_EQ(call(other, DbCode::GETANDLOCK, locked), 0);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
