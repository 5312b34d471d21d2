// Object lookup, retrieval and attribute changes against the real pair in a
// network namespace of the test's own: an ordinary user and a user with
// system rights, a collection and a document of their own, read by name
// and by global id, with the computed and the access and lock attributes;
// changed strictly and not strictly, each change read back, and the
// version selections of a checked-out document with a change of its
// version.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "api/cplusplus/private/changeobject.h"
#include "api/cplusplus/private/getobject.h"
#include "api/cplusplus/private/objectid.h"
#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

namespace lookupe2e {
namespace {

std::string str(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

std::string reasonsOf(const ErrorPrivate& e) {
  std::string out;
  for (int32_t i = 0; i < e.reasons().count(); ++i) {
    const Reason& r = e.reasons()[i];
    out += (i ? "; " : "") + std::to_string(r.source) + ":" + std::to_string(r.code) + ":" +
           r.quote.chars();
  }
  return out;
}

RStringSet selectorOf(std::initializer_list<const char*> names) {
  RStringSet s;
  for (const char* n : names) s.insert(n);
  return s;
}

// The object's record as the API reads it (empty selector), for reading
// changes back; fails the test when it cannot be read.
RString readBack(KvStub& c, ObjectID id) {
  RString record;
  const ErrorPrivate e = get_object_by_id(c, id, RStringSet(), record);
  EXPECT_EQ(reasonsOf(e), "");
  return record;
}

std::string values(const RString& record, const char* key) {
  const AttributeList list(record);
  AttributeEntry e;
  if (!list.lookup(key, e)) return "-";
  std::string out;
  for (int32_t i = 0; i < e.values().count(); ++i) out += (i ? "," : "") + str(e.values()[i]);
  return out;
}

}  // namespace

TEST(LookupEndToEnd, ReadAndChangeAsOrdinaryAndSystemUser) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec spec;
  spec.standins = true;
  roadkit::Road road(ns, spec);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;

  const std::string password = roadkit::Road::freshPassword();
  SmartPtr<KvStub> admin = road.systemClient();
  ASSERT_TRUE(admin.ptr() != nullptr) << road.kvLog();
  ASSERT_TRUE(road.addOrdinaryAndSystemUsers(password)) << road.dbLog();
  const ObjectID root = admin->collectionByName("rootcollection");
  ASSERT_NE(root.value(), 0u);
  ObjectID home;
  ASSERT_TRUE(admin->InsertObject(
      "Type=Document\nDocumentType=collection\nName=lookup-home\nRights=W:u olga\n",
      ("Parent=" + str(root.toString()) + "\n").c_str(), home))
      << admin->error();

  SmartPtr<KvStub> olga = road.client(true, false, false);
  SmartPtr<KvStub> sam = road.client(true, false, false);
  ASSERT_TRUE(olga.ptr() && olga->Identify("olga", password.c_str(), false)) << road.kvLog();
  ASSERT_TRUE(sam.ptr() && sam->Identify("sam", password.c_str(), false)) << road.kvLog();
  EXPECT_FALSE(UserIdentity(olga->identity()).isSystem) << str(olga->identity());
  EXPECT_TRUE(UserIdentity(sam->identity()).isSystem) << str(sam->identity());
  EXPECT_EQ(UserIdentity(sam->identity()).name, "sam");

  // Olga's collection and document, inserted on a connection of her own.
  ObjectID homeId, coll, doc;
  ASSERT_EQ(reasonsOf(get_objectid(*olga, "lookup-home", homeId, "")), "");
  ASSERT_TRUE(olga->InsertObject("Type=Document\nDocumentType=collection\nName=lookup-coll\n",
                                 ("Parent=" + str(homeId.toString()) + "\n").c_str(), coll))
      << olga->error() << road.kvLog();
  ASSERT_TRUE(olga->InsertObject(
      "Type=Document\nDocumentType=text\nName=lookup-doc\nTitle=en:Doc\nKeyword=a\nKeyword=b\n",
      ("Parent=" + str(coll.toString()) + "\n").c_str(), doc))
      << olga->error() << road.kvLog();

  // By name, by global id (a blank and "_"), the root and a missing name.
  ObjectID id;
  ASSERT_EQ(reasonsOf(get_objectid(*olga, "lookup-doc", id, "")), "");
  EXPECT_EQ(id, doc);
  RString record;
  ASSERT_EQ(reasonsOf(get_object(*olga, "lookup-doc", RStringSet(), record, "")), "");
  EXPECT_EQ(str(record), str(AttributeList(record).toRecord()));  // lines in name order
  const std::string goid = str(valueOf(record, "GOid="));
  ASSERT_EQ(goid.size(), 21u) << str(record);
  std::string underscored = goid;
  underscored[10] = '_';
  for (const std::string& text : {goid, underscored}) {
    ObjectID byGoid;
    EXPECT_EQ(reasonsOf(get_objectid(*olga, text.c_str(), byGoid, "")), "") << text;
    EXPECT_EQ(byGoid, doc) << text;
  }
  // The empty identifier is the root collection, which its name also names.
  ObjectID empty, named;
  EXPECT_EQ(reasonsOf(get_objectid(*olga, "", empty, "")), "");
  EXPECT_EQ(reasonsOf(get_objectid(*olga, "rootcollection", named, "")), "");
  EXPECT_EQ(empty, named);
  EXPECT_EQ(reasonsOf(get_objectid(*olga, "no-such-name", id, "")), "50001:2:no-such-name");
  EXPECT_EQ(reasonsOf(get_objectid(*olga, "lookup-doc extra", id, "")), "50001:2:lookup-doc extra");
  EXPECT_EQ(reasonsOf(get_objectid(*olga, "lookup*", id, "")), "50001:2:lookup*");
  // An unversioned document has no experimental version: the stub's code,
  // and the document's own id out.
  id = ObjectID(0u);
  const ErrorPrivate noVersion = get_objectid(*olga, "lookup-doc", id, "ZR_VERSION_EXPERIMENTAL");
  ASSERT_EQ(noVersion.reasons().count(), 1);
  EXPECT_EQ(noVersion.reasons()[0].source, 1);
  EXPECT_TRUE(noVersion.error());
  EXPECT_EQ(id, doc);

  // The computed attributes, and the access and lock attributes in the
  // same request.
  const RStringSet counted =
      selectorOf({"ZR_RealParentCount", "ZR_RealChildrenCount", "ZR_UserLock"});
  ASSERT_EQ(reasonsOf(get_object(*olga, "lookup-coll", counted, record, "")), "");
  EXPECT_EQ(values(record, "ZR_RealParentCount"), "1") << str(record);
  EXPECT_EQ(values(record, "ZR_RealChildrenCount"), "1") << str(record);
  EXPECT_NE(values(record, "ZR_EffectiveAccess"), "-") << str(record);
  EXPECT_EQ(values(record, "ZR_UserLock"), "-") << str(record);
  ASSERT_TRUE(olga->setUserLock(doc)) << olga->error();
  ASSERT_EQ(reasonsOf(get_object(*olga, goid.c_str(), counted, record, "")), "");
  EXPECT_EQ(values(record, "ZR_RealParentCount"), "1") << str(record);
  EXPECT_EQ(values(record, "ZR_RealChildrenCount"), "-") << str(record);
  EXPECT_NE(values(record, "ZR_UserLock"), "-") << str(record);
  ASSERT_TRUE(olga->releaseUserLock(doc)) << olga->error();
  ASSERT_EQ(reasonsOf(get_object(*olga, "lookup-doc", RStringSet(), record, "")), "");
  EXPECT_EQ(values(record, "ZR_RealParentCount"), "-");

  // Lists: the filter keeps the document; the ids follow the records.
  ObjIdArray ids;
  ids.insert(coll);
  ids.insert(doc);
  RArray<SortedObject> objects;
  ASSERT_EQ(reasonsOf(get_objects(*olga, ids, "", counted, objects, 0)), "");
  ASSERT_EQ(objects.count(), 2);
  ids.insert(coll);
  ASSERT_EQ(reasonsOf(get_objects(*olga, ids, "Name=lookup-doc", counted, objects, 0)), "");
  ASSERT_EQ(objects.count(), 1);
  ASSERT_EQ(ids.count(), 1);
  EXPECT_EQ(ids[0], doc);
  EXPECT_EQ(str(objects[0].attributes().value("Name")), "lookup-doc");
  EXPECT_EQ(str(objects[0].attributes().value("ZR_RealParentCount")), "1");

  // Changes, each read back. Olga, strictly: "Title" goes, "Keyword"
  // changes, her "Author" stays whatever she asks for.
  const RString before = readBack(*olga, doc);
  const std::string author = values(before, "Author");
  ASSERT_NE(author, "-") << str(before);
  AttributeList wanted(before);
  wanted.remove("Title");
  wanted.setValue("Keyword", "c");
  wanted.setValue("Author", "sam");
  ASSERT_EQ(reasonsOf(change_object(*olga, before, AttributeList(before), wanted, true, false,
                                    false, false)),
            "");
  RString after = readBack(*olga, doc);
  EXPECT_EQ(values(after, "Title"), "-") << str(after);
  EXPECT_EQ(values(after, "Keyword"), "c");
  EXPECT_EQ(values(after, "Author"), author);
  // Not strictly: only the named attributes change.
  ASSERT_EQ(reasonsOf(change_object(*olga, after, AttributeList(after),
                                    AttributeList(RString("Title=en:Back\n")), false, false, false,
                                    false)),
            "");
  after = readBack(*olga, doc);
  EXPECT_EQ(values(after, "Title"), "en:Back");
  EXPECT_EQ(values(after, "Keyword"), "c");
  // A value with a line break never becomes a command of its own.
  RStringSet smuggled;
  smuggled.insert("d\nadd Author=sam");
  AttributeList withBreak(after);
  withBreak.addEntry(AttributeEntry("Keyword", smuggled));
  EXPECT_EQ(reasonsOf(change_object(*olga, after, AttributeList(after), withBreak, true, false,
                                    false, false)),
            "1:38:");
  EXPECT_EQ(str(readBack(*olga, doc)), str(after));

  // Sam, with system rights: a different "Author" is exchanged, a missing
  // one kept.
  RString samBefore = readBack(*sam, doc);
  wanted = AttributeList(samBefore);
  wanted.setValue("Author", "sam");
  ASSERT_EQ(reasonsOf(change_object(*sam, samBefore, AttributeList(samBefore), wanted, true, false,
                                    false, false)),
            "");
  after = readBack(*sam, doc);
  EXPECT_EQ(values(after, "Author"), "sam") << str(after);
  wanted = AttributeList(after);
  wanted.remove("Author");
  wanted.setValue("Keyword", "e");
  ASSERT_EQ(reasonsOf(change_object(*sam, after, AttributeList(after), wanted, true, false, false,
                                    false)),
            "");
  after = readBack(*sam, doc);
  EXPECT_EQ(values(after, "Author"), "sam");
  EXPECT_EQ(values(after, "Keyword"), "e");
  // "TimeModified" only with its flag.
  wanted = AttributeList(after);
  wanted.setValue("TimeModified", "2001/02/03 04:05:06");
  ASSERT_EQ(
      reasonsOf(change_object(*sam, after, AttributeList(after), wanted, true, false, true, false)),
      "");
  EXPECT_EQ(values(readBack(*sam, doc), "TimeModified"), "2001/02/03 04:05:06");

  // Versions: the selections find the versions the stub names, and a change
  // with the version flag (request 74) reaches the checked-out version.
  // (A document with text: a version is checked out with its content.)
  const uint32_t kAny = 0xFFFFFFFFu;
  ObjectID versioned;
  ASSERT_TRUE(sam->InsDoc("Type=Document\nDocumentType=text\nName=lookup-versioned\n", coll,
                          "some text", versioned))
      << sam->error() << road.kvLog();
  ASSERT_TRUE(sam->checkInVersion(versioned, kAny, kAny, "first", false)) << sam->error();
  ObjectID experimental, committed;
  ASSERT_TRUE(sam->checkOutVersion(versioned, experimental)) << sam->error();
  ASSERT_TRUE(sam->getCommittedVersion(versioned, committed)) << sam->error();
  ASSERT_NE(experimental, committed);
  struct Selection {
    const char* text;
    ObjectID id;
  } selections[] = {{"ZR_VERSION_EXPERIMENTAL", experimental}, {"ZR_VERSION_COMMITTED", committed}};
  for (const Selection& sel : selections) {
    ObjectID version;
    EXPECT_EQ(reasonsOf(get_objectid(*sam, "lookup-versioned", version, sel.text)), "") << sel.text;
    EXPECT_EQ(version, sel.id) << sel.text;
  }
  RString versionRecord;
  ASSERT_EQ(reasonsOf(get_object(*sam, "lookup-versioned", RStringSet(), versionRecord,
                                 "ZR_VERSION_EXPERIMENTAL")),
            "");
  wanted = AttributeList(versionRecord);
  wanted.setValue("Keyword", "version");
  ASSERT_EQ(reasonsOf(change_object(*sam, versionRecord, AttributeList(versionRecord), wanted, true,
                                    false, false, true)),
            "");
  EXPECT_EQ(values(readBack(*sam, experimental), "Keyword"), "version");
}

}  // namespace lookupe2e
