// Server objects, server collections, query collections, class objects,
// methods and meta information through the real soup and tables: who may
// create them, their uniqueness and attribute rules, their rights and the
// lines they write.
#include <gtest/gtest.h>

#include <string>

#include "kit/capture.h"
#include "objectfixture.h"
#include "server/lumastore/dbclass.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbmetainfo.h"
#include "server/lumastore/dbmethod.h"
#include "server/lumastore/dbquery.h"
#include "server/lumastore/dbserv.h"
#include "server/lumastore/dbservcoll.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"

namespace peripherytests {

using objecttest::World;

// Copies exactly length() characters from the RString, so the result never depends on a terminator
// after the text.
std::string text(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// Stored records: the collection's own lines (Name, Author) come before the
// subtype line, the subclass's after it.
std::string servColl(const std::string& own, const std::string& more = "") {
  return "TType=LinkDest\nTLinkDest=Collection\n" + own + "TCollection=ServColl\n" + more;
}
std::string query(const std::string& own, const std::string& more = "") {
  // Same layout as servColl, but the subtype line is TContainer=Query, which makes the record a
  // query collection.
  return "TType=LinkDest\nTLinkDest=Collection\n" + own + "TContainer=Query\n" + more;
}
// Same layout again with TContainer=Class, so the record becomes a class object whose
// ZR_DC_ClassName goes in the trailing part.
std::string dcClass(const std::string& own, const std::string& more = "") {
  return "TType=LinkDest\nTLinkDest=Collection\n" + own + "TContainer=Class\n" + more;
}
// Client-form method header: it starts with "Type=", so created() takes the transform path for it
// instead of passing it on as stored text.
const char kMethod[] = "Type=Document\nDocumentType=Method\n";

// Test fixture around one World: every helper below opens and commits its own transaction, and the
// constructor creates the collection "open" that most creations use as their parent.
class Periphery {
 public:
  // "open" is created by system under 0x00000002 with author boss, so neither anne nor kim owns it
  // and only its Rights line grants them access.
  Periphery() : w(false) {
    // "open": anne may write into it, kim only read.
    open = created(
        "TType=LinkDest\nTLinkDest=Collection\nName=open\nAuthor=boss\nRights=R:u kim;W:u anne\n",
        "system", "Parent=0x00000002\n");
  }
  // Each helper brackets its work with begin() and commit(), so every creation or change here runs
  // in a transaction of its own.
  void begin() { w.engine.database->beginTransaction(17); }
  void commit() { w.engine.database->commitTransaction(); }

  // CreateNew in a committed transaction; the id, 0 when refused (code()).
  ObjectID created(const std::string& record, const RString& user, const std::string& params) {
    // Resets the code first, so World::code() afterwards reports only what this creation set.
    World::setCode(0);
    begin();
    DBAccessCache cache;
    DBObjectPtr p;
    // Records that start with "TType=" are already in stored form and go to CreateNew as they are,
    // with id 0.
    BaseObject form(0, record.c_str(), false);
    // Client-form records such as kMethod are rebuilt through the one-argument constructor and
    // then transform() before creation.
    if (record.compare(0, 5, "Type=") == 0) {
      form = BaseObject(record.c_str());
      form.transform();
    }
    // params carries the Parent line, or nothing for parentless kinds such as server objects; the
    // two empty sets are passed for both set arguments.
    const bool ok = DBObjectPtr::CreateNew(p, form, params.c_str(), cache, 1, user, none, none);
    // The transaction is committed whether or not creation succeeded, so a refused creation leaves
    // no transaction open.
    commit();
    // A refused creation yields the default ObjectID, which the tests compare with 0u, and leaves
    // the reason in World::code().
    return ok ? p->objectId() : ObjectID();
  }
  // Formats create parameters that place the new object below parent, in the same "Parent=0x…\n"
  // form the constructor writes by hand.
  std::string under(ObjectID parent) { return "Parent=" + text(parent.toString()) + "\n"; }
  // Returns nullptr when no object has that id, and change() dereferences the result without
  // checking, so change() needs an existing id.
  DBObject* get(ObjectID id) {
    DBObjectPtr p;
    if (!DBObjectPtr::Get(p, id)) return nullptr;
    // held keeps the most recently fetched object referenced after this call returns; each later
    // get() replaces it.
    held = p;
    return p.ptr();
  }
  // One change line in a committed transaction: 0, or the error code.
  int32_t change(ObjectID id, const RString& user, const std::string& line) {
    World::setCode(0);
    begin();
    const bool ok = get(id)->changeObject(user, line.c_str(), true);
    commit();
    // The result is 0 on success and otherwise the code the refusal left, so tests can compare it
    // with the expected error number.
    return ok ? 0 : World::code();
  }
  // The container rows of id: "parent:searchable" each.
  std::string containerRows(ObjectID id) {
    std::string out;
    // Selects the rows of container table 0 whose kContainerId is id; an erased object has none
    // and yields "".
    ZRTableResultPtr rows = selectById(*w.engine.table(0), kContainerId, id);
    // Each row adds "parent:searchable ", e.g. a row with parent 5 and searchable 1 adds "5:1 ",
    // so one parent gives a single space-terminated item.
    for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
      out += std::to_string(idAt(*row, kContainerParent).value()) + ":" +
             std::to_string(numberAt(*row, kContainerSearchable)) + " ";
    return out;
  }
  int32_t queryCount(const std::string& query) {
    ObjIdArray ids;
    RString continuation;
    // The continuation is ignored: only the ids of the first answer are counted.
    w.engine.soup()->getObjByQuery(query.c_str(), continuation, ids);
    return ids.count();
  }

  // The engine, database, soup and tables that every helper and test works through.
  World w;
  // An empty set, passed wherever the calls take their two set arguments.
  RStringSet none;
  // Id of the fixture collection; anne may write into it and kim may only read it.
  ObjectID open;
  DBObjectPtr held;
};

TEST(ServerObjectTest, CreationRightsAndUniqueness) {
  Periphery t;
  // A server collection already carries 10.0.0.2.
  ASSERT_NE(
      t.created(servColl("Name=pool2\n", "UServer=10.0.0.2\n"), "system", "Parent=0x00000002\n"),
      0u);
  struct Case {
    const char* record;
    const char* user;
    int32_t code;
  };
  const Case cases[] = {
      {"TType=Server\nUServer=10.0.0.1\n", "anne", 1},
      {"TType=Server\nUServer=10.0.0.1\n", "system", 0},
      {"TType=Server\nUServer=10.0.0.1\n", "system", 9},  // a second one
      {"TType=Server\nUServer=10.0.0.2\n", "system", 9},  // the server collection's address
  };
  for (const Case& c : cases) {
    const ObjectID id = t.created(c.record, c.user, "");
    EXPECT_EQ(World::code(), c.code) << c.record << " by " << c.user;
    // An id is returned exactly when the expected code is 0.
    EXPECT_EQ(id != 0, c.code == 0) << c.record;
  }
  // The two refused creations wrote no record, so only one server object carries 10.0.0.1.
  EXPECT_EQ(t.queryCount("UServer=10.0.0.1"), 1);
}

TEST(ServerObjectTest, RightsAttributesEraseAndDuplicate) {
  Periphery t;
  const ObjectID id = t.created("TType=Server\nUServer=10.0.0.1\nComment=a\n", "system", "");
  ASSERT_NE(id, 0u);
  DBObject* s = t.get(id);
  // A server object is neither a collection nor placed in the hierarchy, so DBCollectionPtr::Get
  // fails and getParents yields 0.
  ASSERT_TRUE(s->isServer());
  DBCollectionPtr asCollection;
  EXPECT_FALSE(DBCollectionPtr::Get(asCollection, id));
  ObjIdArray parents;
  EXPECT_EQ(s->getParents(parents), 0);

  DBAccessCache cache;
  // Anyone reads a server object, but anne may not write it; the refusal sets code 1 and is stored
  // in the cache as level 1 for this id.
  EXPECT_TRUE(s->checkRead(cache, "anne", t.none, t.none, false));
  EXPECT_FALSE(s->checkWrite(cache, 1, "anne", t.none, t.none));
  EXPECT_EQ(World::code(), 1);
  int32_t level = -1;
  ASSERT_TRUE(cache.find(id, level));  // answered from the cache from now on
  EXPECT_EQ(level, 1);
  // A fresh cache for system, so that anne's cached answer for this id does not decide system's
  // check.
  DBAccessCache systemCache;
  EXPECT_TRUE(s->checkWrite(systemCache, 1, "system", t.none, t.none));

  // The user test comes before the UServer rule.
  EXPECT_EQ(t.change(id, "system", "rem UServer=10.0.0.1"), 20);
  EXPECT_EQ(t.change(id, "anne", "rem UServer=10.0.0.1"), 1);
  EXPECT_EQ(t.change(id, "system", "add UServer=10.0.0.3"), 20);
  EXPECT_EQ(t.change(id, "anne", "add Comment=b"), 1);
  EXPECT_EQ(t.change(id, "system", "add Comment=b"), 0);
  EXPECT_NE(t.w.stored(id).find("Comment=b\n"), std::string::npos);

  // The copy carries the same address.
  for (const char* user : {"system", "anne"}) {
    World::setCode(0);
    t.begin();
    DBAccessCache c;
    EXPECT_EQ(t.get(id)->duplicate("", c, 1, user, t.none, t.none, false), 0u) << user;
    EXPECT_EQ(World::code(), std::string(user) == "system" ? 9 : 1) << user;
    t.commit();
  }

  // This reader id appears as "0x00000007" right after "ESER" in the erase line.
  DBRequestState::current().current_reader_id = 7;
  std::string log;
  {
    zrtest::StderrCapture capture;
    t.begin();
    EXPECT_TRUE(t.get(id)->Erase());
    t.commit();
    EXPECT_FALSE(s->Erase());  // no longer active: no second line
    log = capture.text();
  }
  char expected[64];
  std::snprintf(expected, sizeof expected, "ESER 0x00000007 0x");
  // rfind with position 0 only matches at the start, so the captured log must begin with the ESER
  // prefix.
  EXPECT_EQ(log.rfind(expected, 0), 0u) << log;
  // Takes the id's text without its leading "0x" and expects it as the last field of the line,
  // after " 0x".
  EXPECT_NE(log.find(" 0x" + std::string(text(id.toString())).substr(2) + "\n"), std::string::npos)
      << log;
  // No further "ESER" after position 0 means the whole capture holds exactly one erase line.
  EXPECT_EQ(log.find("ESER", 1), std::string::npos) << log;
  EXPECT_EQ(t.w.stored(id), "");
}

// The server object made here serves as a parent that is not a collection, which the cases show is
// refused like a missing parent (11).
TEST(ServerCollectionTest, CreationSteps) {
  Periphery t;
  const ObjectID server = t.created("TType=Server\nUServer=10.0.0.9\n", "system", "");
  const std::string u = "UServer=10.0.0.1\n";
  struct Case {
    std::string record;
    const char* user;
    std::string params;
    int32_t code;
  };
  // Order of checks, as the cases show: rights, parent present, parent exists (8), parent is a
  // collection, name present (3), name valid, name not already taken (17).
  const Case cases[] = {
      {servColl("Name=s1\n", u), "anne", t.under(t.open), 1},  // before the parent is looked at
      {servColl("Name=s1\n", u), "system", "", 11},
      {servColl("Name=s1\n", u), "system", "Parent=0x00000999\n", 8},
      {servColl("Name=s1\n", u), "system", t.under(server), 11},
      {servColl("", u), "system", t.under(t.open), 3},
      {servColl("Name=bad name\n", u), "system", t.under(t.open), 17},
      {servColl("Name=open\n", u), "system", t.under(t.open), 17},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.created(c.record, c.user, c.params), 0u) << c.record << c.params;
    EXPECT_EQ(World::code(), c.code) << c.record << c.params;
  }
  // UServer is not unique among server collections, so s1 and s2 both carry 10.0.0.1.
  const ObjectID a = t.created(servColl("Name=s1\n", u), "system", t.under(t.open));
  const ObjectID b = t.created(servColl("Name=s2\n", u), "system", t.under(t.open));
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);  // UServer need not be unique among server collections
  // The new collection gets one container row below "open", marked searchable with 1, and the
  // hierarchy manager agrees.
  EXPECT_EQ(t.containerRows(a), std::to_string(t.open.value()) + ":1 ");
  EXPECT_TRUE(t.w.engine.hierarchy->isSearchable(a));
  // Author is filled in from the creating user when the record names none.
  EXPECT_NE(t.w.stored(a).find("Author=system\n"), std::string::npos);
  // A server object may not take an address any of them carries.
  EXPECT_EQ(t.created("TType=Server\nUServer=10.0.0.1\n", "system", ""), 0u);
  EXPECT_EQ(World::code(), 9);

  // Clearing the object cache makes the next Get build the collection from its stored record
  // instead of reusing the cached one.
  DBObjectCache::instance().clearList();  // loaded again from its record
  DBServCollPtr p;
  ASSERT_TRUE(DBServCollPtr::Get(p, a));
  // A server collection read back is a collection but not a cluster.
  EXPECT_FALSE(static_cast<DBServColl*>(p.ptr())->isCluster());
  EXPECT_TRUE(p->isCollection());
}

// This collection is created without any UServer line.
TEST(ServerCollectionTest, ServerFixedAndTracesOnlyWhenVerbose) {
  Periphery t;
  const ObjectID a = t.created(servColl("Name=s1\n"), "system", t.under(t.open));
  ASSERT_NE(a, 0u);
  std::string quiet;
  {
    zrtest::StderrCapture capture;
    // Adding a UServer is refused with 20 even when the collection has none yet, while other
    // attributes such as Keyword still change.
    EXPECT_EQ(t.change(a, "system", "add UServer=10.0.0.1"), 20);  // none set yet
    EXPECT_EQ(t.change(a, "system", "add Keyword=pool"), 0);
    quiet = capture.text();
  }
  // Without a verbose scope neither the refusal nor the change writes anything to stderr.
  EXPECT_EQ(quiet, "");
  std::string loud;
  {
    // With verbosity 1, both the refused removal and the erase write their trace lines.
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture capture;
    EXPECT_EQ(t.change(a, "system", "rem UServer=10.0.0.1"), 20);
    t.begin();
    EXPECT_TRUE(t.get(a)->Erase());
    t.commit();
    loud = capture.text();
  }
  EXPECT_NE(loud.find("DBServColl::removeField\n"), std::string::npos);
  EXPECT_NE(loud.find("ERASE DBServColl\n"), std::string::npos);
  // After erase the collection's container row below "open" is gone.
  EXPECT_EQ(t.containerRows(a), "");
}

// The request's identified user is the creating user.
void identified(const char* user) { DBRequestState::current().identified_user = user; }

TEST(QueryCollectionTest, CreationSteps) {
  Periphery t;
  // The identified user of the request is anne; the cases then vary the user passed to CreateNew.
  identified("anne");
  struct Case {
    std::string record;
    const char* user;
    std::string params;
    int32_t code;
  };
  const std::string k = "ZR_KeyQuery=Title=x\n";
  // Order of checks: a record without any query attribute fails with 3 before the parent is
  // examined, then rights (1), then the Parent line (11), then the name (3).
  const Case cases[] = {
      {query("Name=q0\n"), "anne", "Parent=0x00000999\n", 3},           // before the parent
      {query("Name=q0\n", k), "kim", t.under(t.open), 1},               // kim only reads "open"
      {query("Name=q0\nAuthor=lee\n", k), "anne", t.under(t.open), 1},  // isSystemOrOwner
      {query("Name=q0\n", k), "anne", "", 11},
      {query("", k), "anne", t.under(t.open), 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.created(c.record, c.user, c.params), 0u) << c.record << c.user;
    EXPECT_EQ(World::code(), c.code) << c.record << c.user;
  }
  // One query collection may carry a key query, the other a content query with a subscriber; both
  // are accepted.
  const ObjectID key = t.created(query("Name=q1\n", k), "anne", t.under(t.open));
  const ObjectID content = t.created(
      query("Name=q2\n", "ZR_ContentQuery=hello\nZR_Subscriber=kim\n"), "anne", t.under(t.open));
  ASSERT_NE(key, 0u) << World::code();
  ASSERT_NE(content, 0u);
  // Author is filled in as anne, and the container row below "open" is searchable like a server
  // collection's.
  EXPECT_NE(t.w.stored(key).find("Author=anne\n"), std::string::npos);
  EXPECT_EQ(t.containerRows(key), std::to_string(t.open.value()) + ":1 ");
  // Found by subscriber, not by query text.
  EXPECT_EQ(t.queryCount("ZR_Subscriber=kim"), 1);
  EXPECT_EQ(t.queryCount("ZR_ContentQuery=hello"), 0);
}

// Each of ZR_Subscriber and ZR_KeyQuery holds at most one value.
TEST(QueryCollectionTest, SingleValuedAttributes) {
  Periphery t;
  const ObjectID id =
      t.created(query("Name=q1\n", "ZR_KeyQuery=Title=x\n"), "system", t.under(t.open));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(t.change(id, "system", "add ZR_Subscriber=kim"), 0);
  // A second value for an attribute that already has one is refused with 22, whatever the new
  // value.
  EXPECT_EQ(t.change(id, "system", "add ZR_Subscriber=lee"), 22);
  EXPECT_EQ(t.change(id, "system", "add ZR_KeyQuery=Title=y"), 22);
  // Removal clears whatever value is named, and succeeds when nothing is set.
  EXPECT_EQ(t.change(id, "system", "rem ZR_KeyQuery=Title=other"), 0);
  EXPECT_EQ(t.change(id, "system", "rem ZR_ContentQuery=none"), 0);
  EXPECT_EQ(World::code(), 0);
  const std::string stored = t.w.stored(id);
  EXPECT_NE(stored.find("ZR_Subscriber=kim\n"), std::string::npos) << stored;
  // Although the collection then holds no query at all, the change is accepted; a new key query
  // can be added afterwards.
  EXPECT_EQ(stored.find("ZR_KeyQuery"), std::string::npos) << stored;  // no query left: allowed
  EXPECT_EQ(t.change(id, "system", "add ZR_KeyQuery=Title=z"), 0);
  EXPECT_NE(t.w.stored(id).find("ZR_KeyQuery=Title=z\n"), std::string::npos);
}

TEST(ClassObjectTest, CreationAndFixedClassName) {
  Periphery t;
  identified("anne");
  struct Case {
    std::string record;
    int32_t code;
  };
  // Checks run as: name validity (17) before the class name, then a missing ZR_DC_ClassName (3),
  // then a missing Name (3).
  const Case cases[] = {
      {dcClass("Name=bad name\n"), 17},  // names before the class name
      {dcClass("Name=memo\n"), 3},
      {dcClass("", "ZR_DC_ClassName=Memo\n"), 3},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(t.created(k.record, "anne", t.under(t.open)), 0u) << k.record;
    EXPECT_EQ(World::code(), k.code) << k.record;
  }
  const ObjectID id =
      t.created(dcClass("Name=memo\n", "ZR_DC_ClassName=Memo\n"), "anne", t.under(t.open));
  ASSERT_NE(id, 0u);
  // Class names are unique: a second class with ZR_DC_ClassName=Memo is refused with 17 even under
  // another name.
  EXPECT_EQ(t.created(dcClass("Name=memo2\n", "ZR_DC_ClassName=Memo\n"), "anne", t.under(t.open)),
            0u);
  EXPECT_EQ(World::code(), 17);
  // Naming another author than the creating user is refused with 1 even for a new class name.
  EXPECT_EQ(t.created(dcClass("Name=memo3\nAuthor=lee\n", "ZR_DC_ClassName=Note\n"), "anne",
                      t.under(t.open)),
            0u);
  EXPECT_EQ(World::code(), 1);
  // The class name is fixed after creation: system's add and remove both give 20, and exactly one
  // object is still found under Memo.
  EXPECT_EQ(t.change(id, "system", "add ZR_DC_ClassName=Memo"), 20);
  EXPECT_EQ(t.change(id, "system", "rem ZR_DC_ClassName=Memo"), 20);
  EXPECT_EQ(t.queryCount("ZR_DC_ClassName=Memo"), 1);
  DBClassPtr p;
  ASSERT_TRUE(DBClassPtr::Get(p, id));
  EXPECT_EQ(text(static_cast<DBClass*>(p.ptr())->dcClassName()), "Memo");
}

TEST(MethodTest, MethodRules) {
  Periphery t;
  const std::string params = t.under(t.open);
  // A method record without ZR_DC_MethodName is refused with 3.
  EXPECT_EQ(t.created(std::string(kMethod) + "Name=m0\n", "system", params), 0u);
  EXPECT_EQ(World::code(), 3);
  // The refused creation left no record at the id right after "open".
  EXPECT_EQ(t.w.stored(ObjectID(t.open.value() + 1)), "");
  const ObjectID id =
      t.created(std::string(kMethod) + "Name=m1\nZR_DC_MethodName=run\n", "system", params);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(t.get(id)->isMethod());
  EXPECT_TRUE(t.get(id)->isDocument());
  // The method name is fixed: adding another or removing the current one both give 20, while a
  // Name change follows the document rules.
  for (const char* line : {"add ZR_DC_MethodName=go", "rem ZR_DC_MethodName=run"})
    EXPECT_EQ(t.change(id, "system", line), 20) << line;
  EXPECT_EQ(t.change(id, "system", "add Name=m1b"), 0);  // the document's rules
  EXPECT_NE(t.w.stored(id).find("ZR_DC_MethodName=run\n"), std::string::npos);

  // A plain text document is not reachable as a DBMethod, whereas the method document is.
  const ObjectID plain = t.created("Type=Document\nDocumentType=text\nName=d1\n", "system", params);
  DBMethodPtr m;
  EXPECT_FALSE(DBMethodPtr::Get(m, plain));
  EXPECT_TRUE(DBMethodPtr::Get(m, id));

  std::string trace;
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture capture;
    // With verbosity on, only the first Erase traces "ERASE DBMethod"; the second, on the inactive
    // method, returns false and traces nothing.
    t.begin();
    EXPECT_TRUE(m->Erase());
    t.commit();
    EXPECT_FALSE(m->Erase());
    trace = capture.text();
  }
  EXPECT_NE(trace.find("ERASE DBMethod\n"), std::string::npos);
  // The first and last occurrence being the same position means the trace line appears exactly
  // once.
  EXPECT_EQ(trace.find("ERASE DBMethod\n"),
            trace.rfind("ERASE DBMethod\n"));  // not for the inactive one
}

// A method inserted through the insert-document request is a method at
// once, while it stays in the cache.
TEST(MethodTest, InsertDocumentRequestMakesAMethod) {
  // Creates through DBDocumentPtr::Create instead of CreateNew, inside one transaction.
  Periphery t;
  World::setCode(0);
  t.begin();
  DBDocumentPtr refused;
  // Without ZR_DC_MethodName the request is refused with 3, the same rule as for CreateNew.
  EXPECT_FALSE(
      DBDocumentPtr::Create(refused, (std::string(kMethod) + "Name=m0\n").c_str(), t.open));
  EXPECT_EQ(World::code(), 3);
  DBDocumentPtr p;
  ASSERT_TRUE(DBDocumentPtr::Create(
      p, (std::string(kMethod) + "Name=m1\nZR_DC_MethodName=run\n").c_str(), t.open));
  t.commit();
  const ObjectID id = p->objectId();
  // The object is a method at once, and GetCached finds it as a DBMethod from the cache, so its
  // method name is already fixed (20).
  EXPECT_TRUE(p->isMethod());
  DBMethodPtr m;
  EXPECT_TRUE(DBMethodPtr::GetCached(m, id));
  EXPECT_EQ(t.change(id, "system", "add ZR_DC_MethodName=go"), 20);
  // A plain document still is one.
  t.begin();
  DBDocumentPtr d;
  ASSERT_TRUE(DBDocumentPtr::Create(d, "Type=Document\nDocumentType=text\nName=d1\n", t.open));
  t.commit();
  // A plain text document created the same way is not made a method.
  EXPECT_FALSE(d->isMethod());
}

TEST(MetaInfoTest, CreationFillsTimeAndAuthor) {
  Periphery t;
  DBRequestState& r = DBRequestState::current();
  struct Case {
    const char* record;
    const char* identified;
    const char* author;  // expected line, "" none
    bool keepsTime;
  };
  // Cases: given TimeCreated and Author are kept; without an Author one comes from the identified
  // user (the creating user "whoever" is never used); with no identified user none is written.
  const Case cases[] = {
      {"TType=MetaInfo\nTimeCreated=2001/02/03 04:05:06\nAuthor=kim\n", "anne", "Author=kim\n",
       true},
      {"TType=MetaInfo\nZR_ConfigurationComment=c\n", "anne", "Author=anne\n", false},
      {"TType=MetaInfo\nZR_ConfigurationComment=c\n", "", "", false},
  };
  for (const Case& c : cases) {
    // Sets the identified user before each creation, since that is where the Author comes from.
    r.identified_user = c.identified;
    const ObjectID id = t.created(c.record, "whoever", "");
    ASSERT_NE(id, 0u) << c.record;
    const std::string stored = t.w.stored(id);
    if (*c.author != '\0')
      EXPECT_NE(stored.find(c.author), std::string::npos) << stored;
    else
      EXPECT_EQ(stored.find("Author="), std::string::npos) << stored;
    // TimeCreated is present in every case, given or filled in.
    const size_t time = stored.find("TimeCreated=");
    ASSERT_NE(time, std::string::npos) << stored;
    if (c.keepsTime)
      EXPECT_NE(stored.find("TimeCreated=2001/02/03 04:05:06\n"), std::string::npos) << stored;
    else
      EXPECT_EQ(stored.substr(time + 12, 2), "20") << stored;  // four-digit year
  }
  // Another record class: nothing inserted.
  World::setCode(0);
  // A DBMetaInfo built from a Server record does not become active: GetActive fails with 25 and no
  // record is written.
  DBMetaInfo other("TType=Server\nUServer=10.0.0.1\n");
  EXPECT_FALSE(other.GetActive());
  EXPECT_EQ(World::code(), 25);
  EXPECT_EQ(t.queryCount("UServer=10.0.0.1"), 0);
}

TEST(MetaInfoTest, RightsAndChanges) {
  Periphery t;
  const ObjectID id = t.created("TType=MetaInfo\nAuthor=anne\n", "system", "");
  ASSERT_NE(id, 0u);
  DBObject* m = t.get(id);
  struct Case {
    const char* user;
    bool writes;
  };
  // Only the author and system may write; the check compares names exactly, so "Anne" is refused
  // like kim, with code 1.
  const Case cases[] = {{"anne", true}, {"system", true}, {"kim", false}, {"Anne", false}};
  for (const Case& c : cases) {
    // A fresh cache per user, so no cached answer carries over from one case to the next.
    DBAccessCache cache;
    EXPECT_TRUE(m->checkRead(cache, c.user, t.none, t.none, true)) << c.user;
    EXPECT_EQ(m->checkWrite(cache, 1, c.user, t.none, t.none), c.writes) << c.user;
    EXPECT_EQ(World::code(), c.writes ? 0 : 1) << c.user;
  }
  // The author writes it but may not change its attributes.
  EXPECT_EQ(t.change(id, "anne", "add ZR_ConfigurationComment=x"), 1);
  EXPECT_EQ(t.change(id, "system", "add ZR_ConfigurationComment=x"), 0);
  DBMetaInfoPtr p;
  ASSERT_TRUE(DBMetaInfoPtr::Get(p, id));
  t.begin();
  // The first Erase succeeds and a second on the same object returns false.
  EXPECT_TRUE(p->Erase());
  t.commit();
  EXPECT_FALSE(p->Erase());
}

}  // namespace peripherytests
