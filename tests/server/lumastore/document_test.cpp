// Documents through the real soup and tables: the three ways in, names,
// prices, version lines and rules, changes, Erase with a user lock, and
// duplicate with anchors.
#include <gtest/gtest.h>

#include <string>

#include "kit/capture.h"
#include "objectfixture.h"
#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dbdocument.h"
#include "server/lumastore/dbversionmanager.h"

namespace doctests {

using objecttest::World;

// Builds the std::string from exactly length() characters of s, so the copy does not depend on
// where a terminator sits.
std::string text(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// Prefixing "\n" lets the first line match, and the trailing "\n" in the pattern stops prefixes
// from matching. For t "A=1\nB=2\n", "B=2" is found but "B=" is not. A last line only matches when
// t ends in a newline.
bool hasLine(const std::string& t, const std::string& line) {
  return ("\n" + t).find("\n" + line + "\n") != std::string::npos;
}

// Each helper except versionRow opens and commits its own transaction, so the tests call them
// outside any transaction. coll holds the collection every ordinary document is put in.
class Docs {
 public:
  // The record starts with "TType=", so created() uses it as stored text. It is made as "system"
  // with Parent=0x00000002, and coll stays 0 if CreateNew refuses it.
  Docs() : w(false) {
    // "open": anne owns it, kim and the group readers may read, lee write.
    coll = created(
        "TType=LinkDest\nTLinkDest=Collection\nName=open\nAuthor=anne\n"
        "Rights=R:u kim,g readers;W:u lee\n",
        "system", "Parent=0x00000002\n");
  }
  void begin() { w.engine.database->beginTransaction(17); }
  void commit() { w.engine.database->commitTransaction(); }

  // CreateNew in a committed transaction; the id, 0 when refused (code()).
  ObjectID created(const std::string& stored, const RString& user, const std::string& params) {
    // The code is cleared first so that World::code() afterwards reflects only this CreateNew.
    World::setCode(0);
    begin();
    DBAccessCache cache;
    DBObjectPtr p;
    // Text beginning with "Type=" is client form and goes through transform(); anything else, such
    // as the constructor's "TType=..." text, is passed as stored form unchanged.
    const bool client = stored.compare(0, 5, "Type=") == 0;
    BaseObject clientForm(stored.c_str());
    if (client) clientForm.transform();
    const BaseObject storedForm(0, stored.c_str(), false);
    const BaseObject& record = client ? clientForm : storedForm;
    // The transaction is committed whether or not CreateNew succeeds; on refusal the empty
    // ObjectID is returned and the reason is left in World::code().
    const bool ok = DBObjectPtr::CreateNew(p, record, params.c_str(), cache, 1, user, none, none);
    commit();
    return ok ? p->objectId() : ObjectID();
  }
  ObjectID doc(const std::string& more, const RString& user = "system",
               const std::string& params = "") {
    // A non-empty params replaces the default Parent line entirely, so the RemoteID and version
    // calls name their own parent or none.
    return created("Type=Document\nDocumentType=text\n" + more, user,
                   params.empty() ? "Parent=" + text(coll.toString()) + "\n" : params);
  }
  // Returns null when Get fails. change() and the tests dereference the result directly, so the id
  // must name an existing document.
  DBDocument* get(ObjectID id) {
    DBDocumentPtr p;
    return DBDocumentPtr::Get(p, id) ? static_cast<DBDocument*>(p.ptr()) : nullptr;
  }
  // Applies one change line as "system" in its own transaction; 0 means accepted, otherwise the
  // code World records.
  int32_t change(ObjectID id, const std::string& line) {
    World::setCode(0);
    begin();
    const bool ok = get(id)->changeObject("system", line.c_str(), true);
    commit();
    return ok ? 0 : World::code();
  }
  // Builds a row from table 4's definition, zeroes columns 0 and 3 to 8, then fills the object,
  // experimental link and major/minor numbers before inserting it.
  void versionRow(ObjectID id, uint32_t major, uint32_t minor, ObjectID experimental) {
    ZRTablePtr row(new ZRTable(*w.engine.table(4)->definition()));
    for (int32_t c : {0, 3, 4, 5, 6, 7, 8}) row->setValue(c, ZRUnsigned64(0, 0));
    row->setValue(DBVersionManager::kOid, ZRUnsigned64(0, id.value()));
    row->setValue(DBVersionManager::kExperimental, ZRUnsigned64(0, experimental.value()));
    row->setValue(DBVersionManager::kMajor, ZRUnsigned32(major));
    row->setValue(DBVersionManager::kMinor, ZRUnsigned32(minor));
    w.engine.table(4)->insertRecord(row);
    commit();
  }

  World w;
  RStringSet none;
  ObjectID coll;
};

TEST(DocumentTest, InsertDocumentRequest) {
  Docs d;
  // Naming this id as parent makes Create fail with code 11, unlike the unknown id 0x7777, which
  // gives 8.
  const ObjectID group = 3;  // the system group: no collection
  const struct {
    const char* text;
    ObjectID parent;
    int32_t code;
  } cases[] = {
      {"Type=Document\nDocumentType=collection\nName=a\n", d.coll, 25},
      {"Type=Document\nName=a\n", d.coll, 25},
      {"Type=Anchor\nDocumentType=text\n", d.coll, 25},
      {"Type=Document\nDocumentType=text\nName=a\n", ObjectID(0x7777u), 8},
      {"Type=Document\nDocumentType=text\nName=a\n", group, 11},
      {"Type=Document\nDocumentType=text\nName=0xab\n", d.coll, 17},
      {"Type=Document\nDocumentType=text\nName=open\n", d.coll, 17},  // the collection's
      {"Type=Document\nDocumentType=text\nName=first\n", d.coll, 0},
  };
  for (const auto& c : cases) {
    // Holds back what Create prints on stderr for refused cases.
    zrtest::StderrCapture quiet;
    World::setCode(0);
    d.begin();
    DBDocumentPtr p;
    const bool ok = DBDocumentPtr::Create(p, c.text, c.parent);
    d.commit();
    // Success is mapped to 0, so accepted and refused cases compare against the same code column.
    EXPECT_EQ(ok ? 0 : World::code(), c.code) << c.text;
    if (ok) {
      ObjIdArray parents;
      d.w.engine.hierarchy->getDocumentParents(p->objectId(), parents);
      EXPECT_EQ(parents.count(), 1);
    }
  }
}

TEST(DocumentTest, TheThreeCreateNewPaths) {
  Docs d;
  // A remote dummy: no parent row; refused for "anonymous".
  EXPECT_EQ(d.doc("Name=dummy\n", "anonymous", "RemoteID=0x00000001 0x00000002\n"), 0u);
  // Code 1 is the refusal of the anonymous user for the remote dummy.
  EXPECT_EQ(World::code(), 1);
  const ObjectID dummy = d.doc("Name=dummy\n", "kim", "RemoteID=0x00000001 0x00000002\n");
  ASSERT_NE(dummy, 0u);
  ObjIdArray parents;
  d.w.engine.hierarchy->getDocumentParents(dummy, parents);
  // A document made with RemoteID gets no hierarchy row, so it has no parent.
  EXPECT_EQ(parents.count(), 0);
  EXPECT_TRUE(d.get(dummy)->isRemote());

  // A version: no parent even when one is named; anonymous refused.
  const std::string version = "ZR_Version=1.1\nZR_VersionOwner=kim\nZR_VersionComment=c\nParent=" +
                              text(d.coll.toString()) + "\n";
  EXPECT_EQ(d.doc("Name=v0\n", "anonymous", version), 0u);
  EXPECT_EQ(World::code(), 1);
  const ObjectID v1 = d.doc("Name=v1\n", "kim", version);
  ASSERT_NE(v1, 0u);
  d.w.engine.hierarchy->getDocumentParents(v1, parents);
  EXPECT_EQ(parents.count(), 0);
  // Version attributes are dropped from the stored text unless keep_version_attributes_flag is
  // set. The flag is cleared again right after v2 so later documents are stored without them.
  EXPECT_FALSE(hasLine(d.w.stored(v1), "ZR_VersionOwner=kim"));
  DBRequestState::current().keep_version_attributes_flag = true;
  const ObjectID v2 = d.doc("Name=v2\n", "kim", version);
  DBRequestState::current().keep_version_attributes_flag = false;
  EXPECT_TRUE(hasLine(d.w.stored(v2), "ZR_VersionOwner=kim"));
  EXPECT_TRUE(hasLine(d.w.stored(v2), "ZR_VersionComment=c"));

  // An ordinary document needs the parent's write check.
  EXPECT_EQ(d.doc("Name=o1\n", "kim"), 0u);
  EXPECT_EQ(World::code(), 1);
  const ObjectID o2 = d.doc("Name=o2\n", "lee");
  ASSERT_NE(o2, 0u);
  d.w.engine.hierarchy->getDocumentParents(o2, parents);
  EXPECT_EQ(parents.count(), 1);
  // A second document named o2 in the same collection is refused with 17.
  EXPECT_EQ(d.doc("Name=o2\n", "lee"), 0u);  // name taken
  EXPECT_EQ(World::code(), 17);
}

TEST(DocumentTest, PriceFor) {
  RStringSet staff;
  staff.insert("staff");
  const struct {
    const char* price;
    const char* user;
    uint32_t amount;
  } cases[] = {
      {"0x00000005", "kim", 5},
      {"0x00000064;0x0000000a:u guest1 guest2,g staff", "guest2", 10},
      {"0x00000064;0x0000000a:u guest1 guest2,g staff", "zed", 100},   // largest
      {"0x00000064;0x0000000a:u guest1 guest2,g staff", "carla", 10},  // in staff
      {"0x00000064;0x0000000a:g staff", "Guest1", 100},
      {"0x00000064:u kim;0x00000032:u kim", "ann", 100},  // all name others
      {"0x00000064:u kim;0x00000032:u kim", "kim", 50},
      {"0x00000064;0x0000000a:users kim", "kim", 10},  // any word beginning with u
      {"0x00000064;0x0000000a:x kim", "kim", 100},     // names nobody
      {"0x5;0x0000000a:u kim", "zed", 0},              // 0x5 is 0, for all
      {"0x5:u zed;0x0000000a:u kim", "zed", 0},
      {"0X0000000A;;0x00000003:", "zed", 3},
      {"junk", "zed", 0},
      {"", "zed", 0},
  };
  for (const auto& c : cases) {
    // Starts at a non-zero value so that every case, including the ones expecting 0, shows that
    // priceFor always writes amount. Its result is true exactly when that amount is non-zero.
    uint32_t amount = 12345;
    EXPECT_EQ(DBDocument::priceFor(c.price, c.user,
                                   c.user == std::string("carla") ? staff : RStringSet(), amount),
              c.amount != 0)
        << c.price << " " << c.user;
    EXPECT_EQ(amount, c.amount) << c.price << " " << c.user;
  }
}

TEST(DocumentTest, ReadChecksChargeAndTextsShowIt) {
  Docs d;
  const ObjectID p =
      d.doc("Name=priced\nAuthor=anne\nRights=R:u kim,g readers;W:u lee\nPrice=0x00000005\n");
  const struct {
    const char* user;
    bool writeLevel;
    bool granted;
    uint32_t cost;
  } cases[] = {
      {"kim", false, true, 5},                              // level 1
      {"lee", false, true, 0},                              // write rights
      {"anne", false, true, 0},                             // owner
      {"system", false, true, 0}, {"kim", true, false, 0},  // write level asked: no price
      {"zed", false, false, 0},
  };
  // Loads the document once before the loop, so each case works on the same cached object.
  d.get(p);  // cached
  for (const auto& c : cases) {
    DBAccessCache cache;
    // Set to -1 so that the check has to write the code itself: 0 when granted, 1 when refused.
    World::setCode(-1);
    EXPECT_EQ(d.get(p)->checkRead(cache, c.user, RStringSet(), RStringSet(), c.writeLevel),
              c.granted)
        << c.user;
    EXPECT_EQ(World::code(), c.granted ? 0 : 1);
    // price() keeps the cost of the latest checkRead, and the client text carries a Cost line only
    // while that cost is non-zero.
    EXPECT_EQ(d.get(p)->price(), c.cost) << c.user;
    EXPECT_EQ(hasLine(text(d.get(p)->getClientText()), "Cost=0x00000005"), c.cost != 0) << c.user;
  }
  // A group of either list is charged by its clause.
  ASSERT_EQ(d.change(p, "rem Price"), 0);
  ASSERT_EQ(d.change(p, "add Price=0x00000009;0x00000002:g readers"), 0);
  // While a Price line exists, adding another is refused with 22, so the old line is removed
  // first.
  EXPECT_EQ(d.change(p, "add Price=0x00000001"), 22);
  RStringSet readers;
  readers.insert("readers");
  DBAccessCache cache;
  // carla is in readers only through the second group set, and is charged 2 by the readers clause
  // instead of 9.
  ASSERT_TRUE(d.get(p)->checkRead(cache, "carla", RStringSet(), readers, false));
  EXPECT_EQ(d.get(p)->price(), 2u);
  // A write check clears the cost.
  DBAccessCache other;
  // Any write check, whatever its outcome, resets the stored cost to 0.
  d.get(p)->checkWrite(other, 1, "anne", RStringSet(), RStringSet());
  EXPECT_EQ(d.get(p)->price(), 0u);
}

TEST(DocumentTest, VersionLinesAndRules) {
  Docs d;
  const ObjectID committed = d.doc("Name=c1\nAuthor=anne\n");
  const ObjectID experimental = d.doc("Name=c2\nAuthor=anne\n");
  // The committed row is version 1.2 and points at the experimental document. The experimental row
  // carries kExperimental as both its major and its minor number.
  d.versionRow(committed, 1, 2, experimental);
  d.versionRow(experimental, DBVersionInfo::kExperimental, DBVersionInfo::kExperimental,
               experimental);
  EXPECT_TRUE(hasLine(text(d.get(committed)->getClientText()), "ZR_Version=1.2"));
  EXPECT_TRUE(hasLine(text(d.get(experimental)->getClientText()), "ZR_Version=experimental"));
  DBAccessCache cache;
  World::setCode(0);
  // A committed version refuses the plain write check with code 1 and leaves no access level in
  // the cache, while checkWriteUnversioned lets the same user write.
  EXPECT_FALSE(d.get(committed)->checkWrite(cache, 1, "anne", d.none, d.none));
  EXPECT_EQ(World::code(), 1);
  EXPECT_EQ(cache.count(), 0);  // no level cached
  EXPECT_TRUE(d.get(committed)->checkWriteUnversioned(cache, 1, "anne", d.none, d.none));
  EXPECT_TRUE(d.get(experimental)->checkWrite(cache, 1, "anne", d.none, d.none));
  // isWritable skips the lock and version rules, not the write stop.
  d.get(committed)->setLockHolder(99);
  DBAccessCache fresh;
  EXPECT_TRUE(d.get(committed)->isWritable(fresh, 1, "anne", d.none, d.none));
  EXPECT_FALSE(d.get(committed)->checkWriteUnversioned(fresh, 1, "anne", d.none, d.none));
  EXPECT_EQ(World::code(), 19);
  DBRequestState::current().write_stop_flag = true;
  // With write_stop_flag set, isWritable fails with code 18. The flag is cleared afterwards so
  // later requests can write.
  EXPECT_FALSE(d.get(committed)->isWritable(fresh, 1, "anne", d.none, d.none));
  EXPECT_EQ(World::code(), 18);
  DBRequestState::current().write_stop_flag = false;
}

TEST(DocumentTest, NameChanges) {
  Docs d;
  const ObjectID a = d.doc("Name=alpha\nName=alphabet\nName=beta\n");
  d.doc("Name=taken\n");
  const struct {
    const char* line;
    int32_t code;
    const char* trace;
  } cases[] = {
      {"add Name=taken", 17, "NAME NOT UNIQUE"},
      {"add Name=beta", 17, "NAME NOT UNIQUE"},  // its own name too
      {"add Name=0xbad", 17, "!synCheckName"},
      {"add Name=a b", 17, "!synCheckName"},
      {"add Name=star*", 17, "!synCheckName"},
      {"add Name=plus+", 17, "!synCheckName"},
      {"add Name=hat^", 17, "!synCheckName"},
      {"rem Name~alph", 21, ""},  // matches only the start of names
      {"rem Name~alpha.*", 0, ""},
      {"rem Name=nothing", 21, ""},
      {"add Name=gamma", 0, ""},
      {"rem Name", 0, ""},  // every name
      {"rem Name", 21, ""},
  };
  for (const auto& c : cases) {
    // Verbose level 1 makes the name checks print their reasons, which the captured stderr is
    // searched for.
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    EXPECT_EQ(d.change(a, c.line), c.code) << c.line;
    // An empty trace means the case prints nothing worth checking.
    if (*c.trace != 0) {
      EXPECT_NE(err.text().find(std::string(c.trace) + "\n"), std::string::npos);
    }
  }
  // Once "rem Name" has removed all three names and gamma, no Name line is left in the stored
  // text.
  EXPECT_EQ(d.w.stored(a).find("Name="), std::string::npos);
}

TEST(DocumentTest, EraseTakesTheUserLockFirst) {
  Docs d;
  const ObjectID doc = d.doc("Name=locked\nAuthor=anne\n");
  // The lock names the document in ZR_LockedObject and is created with no Parent line.
  const ObjectID lock = d.created(
      "TType=UserLock\nZR_LockedObject=" + text(doc.toString()) + "\nAuthor=anne\n", "system", "");
  ASSERT_NE(lock, 0u);
  DBAccessCache cache;
  DBRequestState::current().effective_user = "system";
  // While the user lock exists, even "system" is refused the write with code 43.
  EXPECT_FALSE(d.get(doc)->checkWrite(cache, 1, "system", d.none, d.none));
  EXPECT_EQ(World::code(), 43);
  d.begin();
  DBDocumentPtr held;
  ASSERT_TRUE(DBDocumentPtr::Get(held, doc));
  EXPECT_TRUE(held->Erase());
  // The first Erase removes the document together with its lock; a second Erase on the same held
  // pointer fails.
  EXPECT_FALSE(held->Erase());
  d.commit();
  EXPECT_EQ(d.w.stored(lock), "");
  EXPECT_EQ(d.w.stored(doc), "");
}

TEST(DocumentTest, DuplicateCopiesAnchors) {
  Docs d;
  const ObjectID doc = d.doc("Name=orig\n");
  d.begin();
  DBAnchorPtr a1;
  ASSERT_TRUE(DBAnchorPtr::CreateNew(a1, "Type=Anchor\n", doc));
  d.commit();
  DBAccessCache cache;
  d.begin();
  const ObjectID copy = d.get(doc)->duplicate(RString("Parent=") + d.coll.toString() + "\n", cache,
                                              1, "system", d.none, d.none, false);
  d.commit();
  ASSERT_NE(copy, 0u);
  ObjIdArray anchors;
  EXPECT_EQ(d.w.engine.hyperlinks->getAnchorsOfDocument(copy, anchors), 1);
  // The copy gets its own anchor: exactly one row, with an id different from the original
  // anchor's.
  EXPECT_NE(anchors[0], a1->objectId());
}

}  // namespace doctests
