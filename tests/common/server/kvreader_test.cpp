// The reply reader through KvStub against the tests' peer: each reply form
// by negotiated version, compression, skipped slots, and replies whose
// counts or lengths run past their data.
#include "common/server/kvreader.h"

#include <gtest/gtest.h>

#include <string>

#include "common/server/kvstub.h"
#include "kit/kvstubkit.h"

namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

class KvReaderTest : public zrtest::KvStubTestBase {};

TEST_F(KvReaderTest, ReplyFormsByVersion) {
  RString record;
  ObjIdArray ids;

  start(704);  // slot 7 below 705: a success flag
  answer(7, [](const KvRequest&) { return std::string("0 "); });
  EXPECT_FALSE(stub->GetObject(ObjectID(1u), record));
  EXPECT_EQ(stub->error(), 8);
  stub->unref();
  stub = nullptr;

  start(703);  // slot 9 from 702 to 704: an overflow flag, the ids still read
  answer(9, [](const KvRequest&) { return std::string("0 1 4 "); });
  EXPECT_FALSE(stub->getObjByQuery("a=b", ids));
  EXPECT_EQ(stub->error(), 35);
  ASSERT_EQ(ids.count(), 1);
  // slot 4 below 705: no error field
  answer(4, [](const KvRequest&) { return std::string("3 7 3 7 "); });
  EXPECT_TRUE(stub->parents(ObjectID(1u), ids));
  ASSERT_EQ(ids.count(), 2);
  EXPECT_EQ(ids[0].value(), 3u);
  EXPECT_EQ(ids[1].value(), 7u);
  stub->unref();
  stub = nullptr;

  start(740);  // slot 2 with a signed id; slot 11 with no records
  answer(2, [](const KvRequest&) { return std::string("0 -1 "); });
  answer(11, [](const KvRequest&) { return std::string("0 0 "); });
  ObjectID doc;
  EXPECT_TRUE(stub->docByAnchor(ObjectID(1u), doc));
  EXPECT_EQ(doc.value(), 0xffffffffu);
  ids.clear();
  ids.insert(ObjectID(3u));
  RStringArray records;
  EXPECT_TRUE(stub->ObjectByIdQuery(ids, "", records, 0));
  EXPECT_EQ(ids.count(), 0);
  EXPECT_EQ(records.count(), 0);
}

TEST_F(KvReaderTest, CompressedRepliesAreDecodedWhereMarked) {
  start(740 | (1u << 30), true);
  ASSERT_TRUE(stub->compress());
  const std::string recs = "ObjectID=0x00000001\n" + std::string(300, 'a') + "R2";
  answer(11, [this, recs](const KvRequest&) {
    return peer->i32(0) + peer->i32(2) + peer->u32(1) + peer->u32(2) +
           peer->i32(int32_t(recs.size() - 2)) + peer->i32(2) + KvPeer::lzw(recs);
  });
  answer(12, [this](const KvRequest&) {  // from 720 never compressed
    const std::string header("KVHDR\nver=1\ntype=7\nZ=0\n\0", 24);
    return peer->i32(0) + peer->u32(24) + header + peer->u32(3) + "xyz";
  });
  answer(39, [this](const KvRequest&) {  // the data with the NUL the sender adds
    const std::string z = KvPeer::lzw(std::string("data\0bytes\0", 11));
    return peer->i32(0) + peer->i32(int32_t(z.size())) + z;
  });
  ObjIdArray ids;
  ids.insert(ObjectID(1u));
  ids.insert(ObjectID(2u));
  RStringArray records;
  EXPECT_TRUE(stub->ObjectByIdQuery(ids, "", records, 0));
  ASSERT_EQ(records.count(), 2);
  EXPECT_EQ(records[0].length(), int32_t(recs.size() - 2));
  EXPECT_STREQ(records[1].chars(), "R2");
  RString text;
  EXPECT_TRUE(stub->getText_whole("r", text));
  EXPECT_STREQ(text.chars(), "xyz");
  RString data;
  EXPECT_TRUE(stub->getRemote("r", "", data));
  EXPECT_EQ(std::string(data.chars(), size_t(data.length())), std::string("data\0bytes", 10));
}

TEST_F(KvReaderTest, EmptySlotsAreSkippedAndDocumentListsRead) {
  start(740);
  peer->on(34, [](const KvRequest& q) {
    KvReply skipped{q.number, 64, "1 2 3 ", 0, false};
    KvReply list{q.number, 34, "0 3 5 0.5 2 9 1 6 0 0 5 1.5 0 ", 0, false};
    return std::vector<KvReply>{skipped, list};
  });
  FtDocList docs(1.0f);
  EXPECT_TRUE(stub->getObjByFtQuery("word", docs));
  ASSERT_EQ(docs.count(), 2);  // the weight-0 document is dropped
  EXPECT_TRUE(docs.unnormalised());
  docs.normalise();
  EXPECT_EQ(docs.count(), 1);
  EXPECT_EQ(docs.first()->doc->features.positions(), nullptr);
}

TEST_F(KvReaderTest, CountsPastTheDataFailTheRequest) {
  const std::string bodies[] = {
      "0 1000000000 1 ",  // slot 11: more ids than bytes
      "0 1 5 -3 abc",     // negative length
      "0 1 5 100 abc",    // length past the records
      "0 -1 ",            // negative id count
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    start(740);
    answer(11, [body](const KvRequest&) { return body; });
    ObjIdArray ids;
    ids.insert(ObjectID(5u));
    RStringArray records;
    EXPECT_FALSE(stub->ObjectByIdQuery(ids, "", records, 0));
    EXPECT_EQ(stub->error(), 7);
    EXPECT_EQ(records.count(), 0);
    stub->unref();
    stub = nullptr;
  }
  start(740);
  answer(34, [](const KvRequest&) { return std::string("0 2000000000 5 1 0 "); });
  FtDocList docs(1.0f);
  EXPECT_FALSE(stub->getObjByFtQuery("w", docs));
  EXPECT_EQ(docs.count(), 0);
}

}  // namespace
