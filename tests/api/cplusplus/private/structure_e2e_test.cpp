// Progress entries, configuration entries and the structure operations of
// ZR_API_KVCSP against the real pair in a network namespace of the test's
// own: an entry written on one connection and read on another (and raw,
// as the stub reads it), another user's update refused; members of a
// collection tree moved, linked, copied and removed, each change read back;
// the history of configuration entries with their comments.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

namespace structuree2e {
namespace {

std::string str(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

std::string valueOf(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  return o.value(key, v) ? zrtest::apiText(v) : "-";
}

std::string names(const ZR_API_ObjectArray& a) {
  std::string out;
  ZR_API_ObjectArray sorted = a;
  ZR_API_SortParams byName;
  byName.setSortOrder("N", 1);
  sorted.sort(byName);
  for (int i = 0; i < sorted.count(); ++i) {
    ZR_API_Object o;
    sorted.object(i, o);
    out += (i ? " " : "") + valueOf(o, "Name");
  }
  return out;
}

ZR_API_Error reasonList(std::initializer_list<Reason> reasons) {
  ErrorPrivate e;
  for (const Reason& r : reasons) e.add(r);
  return toApiError(e);
}

Reason reason(int32_t source, int32_t code, const char* quote) {
  Reason r(code);
  r.source = source;
  r.quote = quote;
  return r;
}

// The road with its users (olga and otto of "staff", sam of "system") and
// olga's home collection under the root.
class StructureEndToEnd : public ::testing::Test {
 protected:
  StructureEndToEnd()
      : noDistributed_("KVDISTRIBUTED", nullptr), noCompress_("KVCOMPRESS", nullptr) {}

  void SetUp() override {
    ZR_NETNS_OR_SKIP(ns_, roadkit::pairsNs());
    roadkit::RoadSpec spec;
    spec.standins = true;
    road_.reset(new roadkit::Road(ns_, spec));
    ASSERT_TRUE(road_->start()) << road_->dbLog() << road_->kvLog();
    loop_.reset(new zrtest::FreshLoop);
    SmartPtr<KvStub> admin = road_->systemClient();
    ASSERT_TRUE(admin.ptr() != nullptr) << road_->kvLog();
    ASSERT_TRUE(road_->addOrdinaryAndSystemUsers(password_)) << road_->dbLog();
    ASSERT_TRUE(road_->addUser("otto", "staff", password_)) << road_->dbLog();
    const ObjectID root = admin->collectionByName("rootcollection");
    ASSERT_NE(root.value(), 0u);
    ObjectID home;
    ASSERT_TRUE(admin->InsertObject(
        "Type=Document\nDocumentType=collection\nName=tree-home\nRights=W:u olga\n",
        ("Parent=" + str(root.toString()) + "\n").c_str(), home))
        << admin->error();
  }
  void TearDown() override { loop_.reset(); }

  // A connection identified as user.
  std::unique_ptr<ZR_API_KVServer> connect(const char* user) {
    std::unique_ptr<ZR_API_KVServer> api;
    ns_.inside([&] { api.reset(new ZR_API_KVServer(road_->address().c_str(), road_->port())); });
    ZR_API_identify_In who;
    who.user = user;
    who.password = password_.c_str();
    EXPECT_EQ(zrtest::apiReasons(api->identify(who).error), "") << user;
    return api;
  }
  // Inserts a member of parent (by name) on api's connection.
  void insert(ZR_API_KVCSP& api, const std::string& name, const char* type,
              const std::string& parent) {
    const std::string parentId = idOf(api, parent);
    ASSERT_NE(parentId, "-") << parent;
    ObjectID id;
    KvStub& stub = *api.server_()->stub();
    const std::string record =
        "Type=Document\nDocumentType=" + std::string(type) + "\nName=" + name + "\n";
    // A text document with a body, which a copy duplicates.
    const bool done =
        std::string(type) == "text"
            ? stub.InsDoc(record.c_str(), ObjectID(parentId.c_str()), "some text", id)
            : stub.InsertObject(record.c_str(), ("Parent=" + parentId + "\n").c_str(), id);
    ASSERT_TRUE(done) << stub.error() << road_->kvLog();
  }
  // The object's local id text, "-" when it cannot be read.
  std::string idOf(ZR_API_KVCSP& api, const std::string& name) {
    ZR_API_object_In in;
    in.object = name.c_str();
    in.selector.insert("ObjectID");
    return valueOf(api.object(in).object, "ObjectID");
  }
  std::string parents(ZR_API_KVCSP& api, const char* object) {
    ZR_API_parents_In in;
    in.object = object;
    const ZR_API_parents_Out out = api.parents(in);
    return out.error.error() ? zrtest::apiReasons(out.error) : names(out.objects);
  }
  std::string children(ZR_API_KVCSP& api, const char* object) {
    ZR_API_children_In in;
    in.object = object;
    const ZR_API_children_Out out = api.children(in);
    return out.error.error() ? zrtest::apiReasons(out.error) : names(out.objects);
  }

  zrtest::NetNamespace ns_;
  zrtest::EnvScope noDistributed_;
  zrtest::EnvScope noCompress_;
  std::unique_ptr<roadkit::Road> road_;
  std::unique_ptr<zrtest::FreshLoop> loop_;
  const std::string password_ = roadkit::Road::freshPassword();
};

TEST_F(StructureEndToEnd, ProgressWrittenByOneConnectionReadByAnother) {
  std::unique_ptr<ZR_API_KVServer> writer = connect("olga");
  std::unique_ptr<ZR_API_KVServer> reader = connect("olga");
  std::unique_ptr<ZR_API_KVServer> other = connect("otto");
  SmartPtr<KvStub> raw = road_->client(true, false, false);
  ASSERT_TRUE(raw.ptr() && raw->Identify("olga", password_.c_str(), false)) << road_->kvLog();

  const ZR_API_startProgress_Out started = writer->startProgress();
  ASSERT_EQ(zrtest::apiReasons(started.error), "") << road_->kvLog();
  const std::string id = zrtest::apiText(started.progress);
  ASSERT_EQ(id.size(), 10u) << id;
  ASSERT_EQ(id.find_first_not_of("0123456789abcdef", 2), std::string::npos) << id;

  ZR_API_setProgress_In set;
  set.progress = id.c_str();
  set.object.insert(ZR_API_Attribute("ZR_State", "INPROGRESS"));
  set.object.insert(ZR_API_Attribute("ZR_Progress", "40"));
  set.messages = reasonList({reason(50001, 28, ""), reason(1, 15, "a;b")});
  ASSERT_EQ(zrtest::apiReasons(writer->setProgress(set).error), "");
  // The text as the server keeps it.
  RString text;
  ASSERT_TRUE(raw->getProgressStatus(ObjectID(id.c_str()), text)) << raw->error();
  EXPECT_EQ(str(text),
            "ZR_Message0=50001;28;\nZR_Message1=1;15;a;b\nZR_Progress=40\n"
            "ZR_State=INPROGRESS\n");
  ZR_API_getProgress_In get;
  get.progress = id.c_str();
  ZR_API_getProgress_Out got = reader->getProgress(get);
  EXPECT_EQ(zrtest::apiReasons(got.error), "");
  EXPECT_EQ(valueOf(got.object, "ZR_State"), "INPROGRESS");
  EXPECT_EQ(valueOf(got.object, "ZR_Progress"), "40");
  EXPECT_EQ(got.object.count(), 2);
  EXPECT_EQ(zrtest::apiReasons(got.messages), "50001:28:; 1:15:a;b");

  // Another user reads the entry but may not change or end it.
  EXPECT_EQ(valueOf(other->getProgress(get).object, "ZR_State"), "INPROGRESS");
  ZR_API_setProgress_In foreign;
  foreign.progress = id.c_str();
  foreign.object.insert(ZR_API_Attribute("ZR_State", "FINISHED"));
  EXPECT_EQ(zrtest::apiReasons(other->setProgress(foreign).error), "1:1:");
  ZR_API_endProgress_In end;
  end.progress = id.c_str();
  EXPECT_EQ(zrtest::apiReasons(other->endProgress(end).error), "1:1:");
  EXPECT_EQ(valueOf(reader->getProgress(get).object, "ZR_State"), "INPROGRESS");

  // Errors make the reader's request fail with them.
  set.object = ZR_API_Object();
  set.object.insert(ZR_API_Attribute("ZR_State", "ERROR"));
  set.errors = reasonList({reason(4, 12, "text")});
  ASSERT_EQ(zrtest::apiReasons(writer->setProgress(set).error), "");
  ASSERT_TRUE(raw->getProgressStatus(ObjectID(id.c_str()), text)) << raw->error();
  EXPECT_EQ(str(text),
            "ZR_Error0=4;12;text\nZR_Message0=50001;28;\nZR_Message1=1;15;a;b\n"
            "ZR_State=ERROR\n");
  got = reader->getProgress(get);
  EXPECT_EQ(zrtest::apiReasons(got.error), "4:12:text");
  EXPECT_EQ(got.object.count(), 0);
  EXPECT_EQ(got.messages.count(), 0);

  // Ended by its owner: gone for everyone; a text that is no id names
  // entry 0, which the server does not know.
  EXPECT_EQ(zrtest::apiReasons(writer->endProgress(end).error), "");
  got = reader->getProgress(get);
  EXPECT_TRUE(got.error.error());
  EXPECT_EQ(got.error.count(), 1);
  get.progress = "1";
  EXPECT_TRUE(reader->getProgress(get).error.error());
}

TEST_F(StructureEndToEnd, MoveLinkCopyAndRemoveMembers) {
  std::unique_ptr<ZR_API_KVServer> api = connect("olga");
  insert(*api, "tree-a", "collection", "tree-home");
  insert(*api, "tree-b", "collection", "tree-home");
  insert(*api, "tree-sub", "collection", "tree-a");
  insert(*api, "tree-doc", "text", "tree-a");
  insert(*api, "tree-inner", "text", "tree-sub");
  ASSERT_EQ(children(*api, "tree-a"), "tree-doc tree-sub");

  // Move a document and a collection.
  ZR_API_move_In move;
  move.object = "tree-doc";
  move.source = "tree-a";
  move.destination = "tree-b";
  EXPECT_EQ(zrtest::apiReasons(api->move(move).error), "") << road_->kvLog();
  EXPECT_EQ(parents(*api, "tree-doc"), "tree-b");
  move.object = "tree-sub";
  EXPECT_EQ(zrtest::apiReasons(api->move(move).error), "") << road_->kvLog();
  EXPECT_EQ(children(*api, "tree-a"), "");
  EXPECT_EQ(children(*api, "tree-b"), "tree-doc tree-sub");
  // An unresolvable destination or source changes nothing.
  move.object = "tree-doc";
  move.source = "tree-b";
  move.destination = "tree-nowhere";
  EXPECT_EQ(zrtest::apiReasons(api->move(move).error), "50001:2:tree-nowhere");
  move.source = "tree-nowhere";
  move.destination = "tree-a";
  EXPECT_EQ(zrtest::apiReasons(api->move(move).error), "50001:2:tree-nowhere");
  EXPECT_EQ(parents(*api, "tree-doc"), "tree-b");

  // Link: one more membership, the old one kept.
  ZR_API_link_In link;
  link.object = "tree-doc";
  link.destination = "tree-a";
  EXPECT_EQ(zrtest::apiReasons(api->link(link).error), "") << road_->kvLog();
  EXPECT_EQ(parents(*api, "tree-doc"), "tree-a tree-b");

  // Copy: a new object in the destination, read back with the selector.
  ZR_API_copy_In copy;
  copy.object = "tree-inner";
  copy.destination = "tree-a";
  copy.selector.insert("ObjectID");
  const ZR_API_copy_Out copied = api->copy(copy);
  ASSERT_EQ(zrtest::apiReasons(copied.error), "") << road_->kvLog();
  EXPECT_NE(valueOf(copied.object, "ObjectID"), "-");
  EXPECT_NE(valueOf(copied.object, "ObjectID"), idOf(*api, "tree-inner"));
  EXPECT_EQ(children(*api, "tree-sub"), "tree-inner");
  ZR_API_children_In inA;
  inA.object = "tree-a";
  const ZR_API_children_Out inAOut = api->children(inA);
  EXPECT_EQ(inAOut.objects.count(), 2);  // the document linked, the copy

  // Remove without a parent: the document has two and stays in both.
  ZR_API_remove_In remove;
  remove.object = "tree-doc";
  const ZR_API_remove_Out kept = api->remove(remove);
  EXPECT_EQ(parents(*api, "tree-doc"), "tree-a tree-b") << zrtest::apiReasons(kept.error);
  // From one parent: unlinked there only.
  remove.parent = "tree-a";
  EXPECT_FALSE(api->remove(remove).error.error()) << zrtest::apiReasons(api->remove(remove).error);
  EXPECT_EQ(parents(*api, "tree-doc"), "tree-b");
  // A collection with its content, deleted.
  remove.object = "tree-sub";
  remove.parent = "tree-b";
  remove.options = 1;
  const ZR_API_remove_Out removed = api->remove(remove);
  EXPECT_FALSE(removed.error.error()) << zrtest::apiReasons(removed.error);
  EXPECT_EQ(children(*api, "tree-b"), "tree-doc");
  ZR_API_object_In gone;
  gone.object = "tree-inner";
  EXPECT_EQ(zrtest::apiReasons(api->object(gone).error), "50001:2:tree-inner");
  // Refused options remove nothing.
  remove.object = "tree-doc";
  remove.options = 4;
  EXPECT_EQ(zrtest::apiReasons(api->remove(remove).error), "50001:85:");
  EXPECT_EQ(parents(*api, "tree-doc"), "tree-b");
}

// Configuration entries made as the server's own jobs make them, listed
// and removed through the client's operations: the comment that arrives
// as its attribute line is stored once.
TEST_F(StructureEndToEnd, ConfigurationHistoryAndRemove) {
  std::unique_ptr<ZR_API_KVServer> sam = connect("sam");
  insert(*sam, "conf-root", "collection", "tree-home");
  ZR_API_configurationHistory_In history;
  history.object = "conf-root";
  ZR_API_configurationHistory_Out listed = sam->configurationHistory(history);
  EXPECT_EQ(zrtest::apiReasons(listed.error), "") << road_->kvLog();
  EXPECT_EQ(listed.configurations.count(), 0);

  struct Entry {
    const char* version;
    const char* comment;
  } entries[] = {{"1.0", "ZR_ConfigurationComment=first"}, {"1.1", "second"}, {"2.0", ""}};
  for (const Entry& e : entries) {
    ZR_API_insertConfiguration_In in;
    in.object = "conf-root";
    in.version = e.version;
    in.comment = e.comment;
    ASSERT_EQ(zrtest::apiReasons(sam->insertConfiguration(in).error), "") << road_->kvLog();
  }
  listed = sam->configurationHistory(history);
  ASSERT_EQ(zrtest::apiReasons(listed.error), "");
  ASSERT_EQ(listed.configurations.count(), 3);
  std::string seen;
  for (int i = 0; i < 3; ++i) {
    ZR_API_Object o;
    listed.configurations.object(i, o);
    seen += valueOf(o, "ZR_Version") + "=" + valueOf(o, "ZR_ConfigurationComment") + " ";
    EXPECT_EQ(valueOf(o, "ObjectID"), "-");
  }
  EXPECT_NE(seen.find("1.0=first "), std::string::npos) << seen;
  EXPECT_NE(seen.find("1.1=second "), std::string::npos) << seen;
  EXPECT_NE(seen.find("2.0=- "), std::string::npos) << seen;
  EXPECT_TRUE(listed.configurations.private_().params().typeInfoPriority());

  ZR_API_removeConfiguration_In remove;
  remove.object = "conf-root";
  remove.version = "1.1";
  EXPECT_EQ(zrtest::apiReasons(sam->removeConfiguration(remove).error), "") << road_->kvLog();
  EXPECT_TRUE(sam->removeConfiguration(remove).error.error());
  EXPECT_EQ(sam->configurationHistory(history).configurations.count(), 2);
  remove.version = "";
  EXPECT_EQ(zrtest::apiReasons(sam->removeConfiguration(remove).error), "50001:28:");
}

}  // namespace
}  // namespace structuree2e
