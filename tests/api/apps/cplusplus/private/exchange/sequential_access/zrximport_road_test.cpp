// The parse manager's lookups and the steps after the parse against the
// real pair in a network namespace of the test's own: the objects are made
// through the client stub, the manager works on an API connection of the
// ordinary user "olga", and every change is read back through the API.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/fakeapi.h"
#include "kit/memio.h"
#include "kit/roadkit.h"
#include "testmanager.h"

namespace {

using zrtest::obj;

std::string str(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

std::string valueOf(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  return o.value(key, v) ? zrtest::apiText(v) : "-";
}

std::string lines(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& l : v) out += l + "\n";
  return out;
}

class ImportRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ZR_NETNS_OR_SKIP(ns_, roadkit::pairsNs());
    roadkit::RoadSpec spec;
    spec.standins = true;
    road_.reset(new roadkit::Road(ns_, spec));
    ASSERT_TRUE(road_->start()) << road_->dbLog() << road_->kvLog();
    ASSERT_TRUE(road_->addOrdinaryAndSystemUsers(password_)) << road_->dbLog();
    SmartPtr<KvStub> admin = road_->systemClient();
    ASSERT_TRUE(admin.ptr() != nullptr) << road_->kvLog();
    const ObjectID root = admin->collectionByName("rootcollection");
    ASSERT_NE(root.value(), 0u);
    ObjectID home;
    ASSERT_TRUE(admin->InsertObject(
        "Type=Document\nDocumentType=collection\nName=imp-home\nRights=W:u olga\n",
        ("Parent=" + str(root.toString()) + "\n").c_str(), home))
        << admin->error();
    connect("olga");
  }
  // Makes the API connection and the manager for user.
  void connect(const char* user) {
    manager_.reset();
    ns_.inside([&] { api_.reset(new ZR_API_KVCSP(road_->address().c_str(), road_->port())); });
    ZR_API_identify_In who;
    who.user = user;
    who.password = password_.c_str();
    ASSERT_EQ(zrtest::apiReasons(api_->identify(who).error), "");
    manager_.reset(
        new zrtest::TestManager(api_.get(), TransparentIOPtr(new zrtest::MemoryIO), &callback_));
  }
  void TearDown() override {
    manager_.reset();
    api_.reset();
  }

  // The "Group" values of a user, joined by blanks.
  std::string groupsOf(const std::string& user) {
    ZR_API_find_In in;
    in.keyQuery = ("UName=" + user).c_str();
    in.languages.insert(ZR_API_String("en"));
    const ZR_API_find_Out out = api_->find(in);
    ZR_API_Object o;
    if (out.error.error() || !out.objects.object(0, o)) return zrtest::apiReasons(out.error);
    ZR_API_Attribute a;
    std::string groups;
    if (o.attribute_by_key("Group", a))
      for (int i = 0; i < a.values().count(); ++i) {
        const ZR_API_StringArray values = a.values();
        ZR_API_String v;
        values.string(i, v);
        groups += (i ? " " : "") + zrtest::apiText(v);
      }
    return groups;
  }
  // Inserts a member of parent (by name) and answers its GOid.
  GOid insert(const std::string& name, const char* type, const std::string& parent) {
    ObjectID id;
    KvStub& stub = *api_->server_()->stub();
    const std::string record =
        "Type=Document\nDocumentType=" + std::string(type) + "\nName=" + name + "\n";
    EXPECT_TRUE(stub.InsertObject(record.c_str(), ("Parent=" + idOf(parent) + "\n").c_str(), id))
        << stub.error() << road_->kvLog();
    return goidOf(name);
  }
  std::string idOf(const std::string& name) { return read(name, "ObjectID"); }
  GOid goidOf(const std::string& name) {
    GOid g;
    EXPECT_TRUE(g.fromString(read(name, "GOid").c_str())) << name;
    return g;
  }
  std::string read(const std::string& name, const char* key) {
    ZR_API_object_In in;
    in.object = name.c_str();
    in.selector.insert(key);
    const ZR_API_object_Out out = api_->object(in);
    return out.error.error() ? zrtest::apiReasons(out.error) : valueOf(out.object, key);
  }
  std::string parents(const std::string& object) {
    ZR_API_parents_In in;
    in.object = object.c_str();
    const ZR_API_parents_Out out = api_->parents(in);
    if (out.error.error()) return zrtest::apiReasons(out.error);
    std::string names;
    ZR_API_Object o;
    for (int i = 0; out.objects.object(i, o); ++i) names += (i ? " " : "") + valueOf(o, "Name");
    return names;
  }

  zrtest::NetNamespace ns_;
  std::unique_ptr<roadkit::Road> road_;
  std::unique_ptr<ZR_API_KVCSP> api_;
  zrtest::ListingCallback callback_;
  std::unique_ptr<zrtest::TestManager> manager_;
  const std::string password_ = roadkit::Road::freshPassword();
};

// A link-map entry makes the object a member of the collection; a
// delete-map entry takes it out of one of two parents, and deletes an
// object whose only parent that was.
TEST_F(ImportRoad, LinksAndRemovalsChangeTheServer) {
  const GOid a = insert("imp-a", "collection", "imp-home");
  const GOid b = insert("imp-b", "collection", "imp-home");
  const GOid doc = insert("imp-doc", "Generic", "imp-a");
  const GOid lone = insert("imp-lone", "Generic", "imp-b");

  manager_->addToLinkedMap(doc, b);
  ASSERT_TRUE(manager_->shortcuts()) << lines(callback_.errors());
  EXPECT_EQ(callback_.errors(), std::vector<std::string>());
  EXPECT_EQ(parents("imp-doc"), "imp-a imp-b");

  manager_->addToDeleteMap(doc, a);
  manager_->addToDeleteMap(lone, b);
  ASSERT_TRUE(manager_->removals()) << lines(callback_.errors());
  EXPECT_EQ(callback_.errors(), std::vector<std::string>());
  EXPECT_EQ(parents("imp-doc"), "imp-b");
  EXPECT_EQ(read("imp-lone", "Name"), "50001:2:imp-lone");
}

// A deferred name is written back with replace, and with replaceVersion
// for an object given with its version (a document under version control).
TEST_F(ImportRoad, DeferredNamesAreWrittenBack) {
  const std::string plainId = str(insert("imp-plain", "Generic", "imp-home").toString());
  const std::string versionedId = str(insert("imp-versioned", "Generic", "imp-home").toString());
  ZR_API_checkIn_In checkIn;
  checkIn.object = versionedId.c_str();
  checkIn.version = "1.0";
  checkIn.options = 2;
  ASSERT_EQ(zrtest::apiReasons(api_->checkIn(checkIn).error), "") << road_->kvLog();

  // The import's objects are whole: the replace is strict.
  manager_->addNoNameObject(obj({{"GOid", plainId.c_str()},
                                 {"Type", "Document"},
                                 {"DocumentType", "Generic"},
                                 {"Name", "imp-renamed"}}));
  manager_->addNoNameObject(obj({{"GOid", versionedId.c_str()},
                                 {"Type", "Document"},
                                 {"DocumentType", "Generic"},
                                 {"ZR_Version", "1.0"},
                                 {"Name", "imp-renamed-1"}}));
  ASSERT_TRUE(manager_->insertNames()) << lines(callback_.warnings());
  EXPECT_EQ(callback_.warnings(), std::vector<std::string>());
  EXPECT_EQ(read(plainId, "Name"), "imp-renamed");
  ZR_API_object_In in;
  in.object = versionedId.c_str();
  in.version = "1.0";
  const ZR_API_object_Out version = api_->object(in);
  EXPECT_EQ(zrtest::apiReasons(version.error), "");
  EXPECT_EQ(valueOf(version.object, "Name"), "imp-renamed-1");
}

// findName finds a name held on the server (and records the holder) and
// not a free one; findParent tells a mapped parent that holds the object
// from one that does not; checkTime compares the server's time values.
TEST_F(ImportRoad, LookupsAgainstServerObjects) {
  const GOid a = insert("imp-pa", "collection", "imp-home");
  const GOid b = insert("imp-pb", "collection", "imp-home");
  const GOid doc = insert("imp-held", "Generic", "imp-pa");

  ZR_API_Object none;
  ZRXObjectPtr noVersions;
  ZR_API_Object held = obj({{"Name", "imp-held"}});
  EXPECT_EQ(manager_->findName(held, none, noVersions), ZRXParseManager::ZRX_NAME_FOUND);
  EXPECT_EQ(str(manager_->nameMap()[RString("imp-held")]), str(doc.toString()));
  ZR_API_Object free = obj({{"Name", "imp-free"}});
  EXPECT_EQ(manager_->findName(free, none, noVersions), ZRXParseManager::ZRX_NAME_NOTFOUND);

  const GOid exportedA(0x10, 7), exportedB(0x11, 7);
  manager_->addToOidMap(exportedA, a);
  manager_->addToOidMap(exportedB, b);
  const std::string docId = str(doc.toString()), ea = str(exportedA.toString()),
                    eb = str(exportedB.toString());
  ZR_API_Object object = obj({{"GOid", docId.c_str()}});
  ZR_API_Object parentA = obj({{"GOid", ea.c_str()}}), parentB = obj({{"GOid", eb.c_str()}});
  ZR_API_ObjectArray found;
  GOid mapped;
  EXPECT_EQ(manager_->findParent(object, parentA, found, mapped),
            ZRXParseManager::ZRX_PARENT_FOUND);
  EXPECT_EQ(mapped, a);
  EXPECT_EQ(found.count(), 1);
  EXPECT_EQ(manager_->findParent(object, parentB, found, mapped),
            ZRXParseManager::ZRX_PARENT_NOTFOUND);
  EXPECT_EQ(mapped, b);
  EXPECT_EQ(callback_.errors(), std::vector<std::string>());

  // checkTime over the server's own time values: the object read twice
  // matches itself (with the check on only); a copy with another
  // "TimeModified" does not.
  ZR_API_object_In in;
  in.object = docId.c_str();
  ZR_API_Object first = api_->object(in).object, second = api_->object(in).object;
  ASSERT_NE(valueOf(first, "TimeModified"), "-");
  EXPECT_FALSE(manager_->checkTime(first, second));
  manager_->setTimeCheck(true);
  EXPECT_TRUE(manager_->checkTime(first, second));
  second.remove(ZR_API_String("TimeModified"));
  second.insert(
      ZR_API_Attribute(ZR_API_String("TimeModified"), ZR_API_String("1999/01/02 03:04:05")));
  EXPECT_FALSE(manager_->checkTime(first, second));
}

// The users and groups of a file's authentication section are inserted
// through the callbacks; the held-back memberships are written after the
// section, reduced to the groups that exist (the file's own group
// included, one not on the server dropped).
TEST_F(ImportRoad, UsersAndGroupsAreInsertedWithTheirMemberships) {
  connect("sam");
  manager_->authDefault = ZRXParseManager::ZRX_AUTH_INSERT;
  const std::string section =
      "<GROUP>\n<AUTH_OBJECT GOID=\"00000007:00000021\">\n<META>\n"
      "<ATTRIBUTE NAME=\"TType\" VALUE=\"Group\"/>\n"
      "<ATTRIBUTE NAME=\"UGroup\" VALUE=\"imp-team\"/>\n"
      "<ATTRIBUTE NAME=\"GOid\" VALUE=\"0x00000007 0x00000021\"/>\n"
      "</META>\n</AUTH_OBJECT>\n</GROUP>\n"
      "<USER>\n<AUTH_OBJECT GOID=\"00000007:00000022\">\n<META>\n"
      "<ATTRIBUTE NAME=\"TType\" VALUE=\"User\"/>\n"
      "<ATTRIBUTE NAME=\"UName\" VALUE=\"imp-ulla\"/>\n"
      "<ATTRIBUTE NAME=\"Group\" VALUE=\"imp-team\"/>\n"
      "<ATTRIBUTE NAME=\"Group\" VALUE=\"staff\"/>\n"
      "<ATTRIBUTE NAME=\"Group\" VALUE=\"imp-nowhere\"/>\n"
      "<ATTRIBUTE NAME=\"GOid\" VALUE=\"0x00000007 0x00000022\"/>\n"
      "</META>\n</AUTH_OBJECT>\n</USER>\n";
  EXPECT_EQ(zrtest::parseAuthSection(manager_.get(), section), ZRX_WAIT)
      << lines(callback_.errors()) << road_->kvLog();
  EXPECT_EQ(callback_.errors(), std::vector<std::string>());
  EXPECT_EQ(callback_.warnings(), std::vector<std::string>());
  EXPECT_EQ(manager_->calls,
            (std::vector<std::string>{
                "adaptObject 0x00000007 0x00000021", "authObjectState 0x00000007 0x00000021",
                "adaptObject 0x00000007 0x00000022", "authObjectState 0x00000007 0x00000022"}));
  EXPECT_EQ(groupsOf("imp-ulla"), "imp-team staff");
  ZR_API_find_In in;
  in.keyQuery = "UGroup=imp-team";
  in.languages.insert(ZR_API_String("en"));
  EXPECT_EQ(api_->find(in).objects.count(), 1);
}

}  // namespace
