// The engine's managers over real tables and a real soup: definitions, each
// manager's operations, transactions through the database manager, and the
// hierarchy graph built from the tables against the graph changed row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/utils/environ.h"
#include "enginefixture.h"
#include "kit/capture.h"
#include "kit/strings.h"
#include "server/lumastore/storage/dbconst.h"

using enginetest::Engine;
using zrtest::str;

namespace {

// Copies the ids in array order, so each comparison below checks the order of the results as well
// as the ids themselves.
std::vector<uint32_t> idsOf(const ObjIdArray& a) {
  std::vector<uint32_t> v;
  for (int32_t i = 0; i < a.count(); ++i) v.push_back(a[i].value());
  return v;
}

// Renders each column as name:typeId, adds [indexName] or [indexName unique] when the column is
// indexed, and ends every column with a space. That trailing space is why each expected string
// below ends in a space.
std::string columnsOf(const ZRTableDefinition& d) {
  std::string out;
  for (int32_t i = 0; i < d.columnCount(); ++i) {
    out += str(d.name(i)) + ":" + std::to_string(d.typeId(i));
    if (d.indexed(i)) out += "[" + str(d.indexName(i)) + (d.unique(i) ? " unique" : "") + "]";
    out += " ";
  }
  return out;
}

// The expected strings fix the column order of every table as well as its type ids, and they fix
// which columns carry an index.
TEST(DefinitionsTest, TheSixTables) {
  DbConfiguration& c = DbConfiguration::instance();
  const struct {
    const char* table;
    const char* columns;
  } cases[] = {
      {"ZRContainerTable",
       "ZR_CONTAINER:3[ZRContainerTable_CONTAINER_INDEX] "
       "ZR_PARENT:3[ZRContainerTable_PARENT_INDEX] ZR_SEARCHABLE:1 "
       "ZR_FLAGS:1 "},
      {"ZRDocumentTable",
       "ZR_DOCUMENT:3[ZRDocumentTable_DOCUMENT_INDEX] ZR_PARENT:3[ZRDocumentTable_PARENT_INDEX] "
       "ZR_MAJOR:1 "
       "ZR_MINOR:1 ZR_FLAGS1:1 ZR_FLAGS2:1 "},
      {"ZRAnchorTable",
       "ZR_ANCHOR:3[ZRAnchorTable_ANCHOR_INDEX] ZR_DOCUMENT:3[ZRAnchorTable_DOCUMENT_INDEX] "
       "ZR_TYPE:1 ZR_FLAGS:1 "},
      {"ZRLinkTable",
       "ZR_LINK:3[ZRLinkTable_LINK_INDEX] ZR_SOURCE:3[ZRLinkTable_SOURCE_INDEX] "
       "ZR_DESTINATION:3[ZRLinkTable_DESTINATION_INDEX] "},
      {"ZRVersionTable",
       "ZR_OID:3[ZRVersionTable_OID_INDEX] ZR_MAJOR:1 ZR_MINOR:1 ZR_NEXT:3 ZR_PREVIOUS:3 "
       "ZR_INITIAL:3[ZRVersionTable_INITIAL_INDEX] ZR_COMMITTED:3 ZR_EXPERIMENTAL:3 ZR_FINAL:3 "
       "ZR_BRANCH_LEFT:3 "
       "ZR_BRANCH_RIGHT:3 ZR_MAX_VERSIONS:1 ZR_ACTIVE_VERSIONS:1 ZR_FLAGS:1 "},
      {"ZRConfigurationTable",
       "ZR_ROOT:3[ZRConfigurationTable_ROOT_INDEX] ZR_CID:1[ZRConfigurationTable_CID_INDEX] "
       "ZR_MAJOR:1 ZR_MINOR:1 "
       "ZR_METAINFO:3 ZR_FLAGS:1 "},
  };
  for (const auto& t : cases) {
    ZRTableDefinitionPtr d = c.getTableDefinition(t.table);
    ASSERT_TRUE(d.ok()) << t.table;
    EXPECT_EQ(columnsOf(*d), t.columns) << t.table;
    // A second lookup of the same name must return the same pointer, so each definition is built
    // once and then handed out again.
    EXPECT_EQ(c.getTableDefinition(t.table), d) << "built once";
  }
  // Table and soup definitions are looked up separately: a soup name is no table, and a table name
  // is no soup.
  EXPECT_FALSE(c.getTableDefinition("ZRObjectSoup").ok());
  EXPECT_FALSE(c.getSoupDefinition("ZRContainerTable").ok());
}

TEST(DefinitionsTest, TheSoupHoldsTheSystemFieldsThenTheCustomOnesInFileOrder) {
  zrtest::TempDir dir;
  const std::string rc = std::string(dir.path()) + "/.db.contr.rc";
  // The expected output traces each entry. Zeta:NameKey is kept. Alpha:time is kept, with its kind
  // read as Time. Price has no kind and gets Keyword. Title, a system field, and ZR_X are rejected
  // as invalid names. Bad:Nothing is an unknown kind. The second Zeta is dropped without a warning
  // and keeps its first kind.
  std::ofstream(rc) << "LUMASTORE::CUSTOMINDEX = Zeta:NameKey Alpha:time Price Title:Keyword "
                       "Bad:Nothing ZR_X:Keyword "
                       "Zeta:Time\n";
  // Stderr is captured so the three warnings can be compared exactly and in file order.
  zrtest::StderrCapture err;
  DbConfiguration::instance().load(rc.c_str());
  EXPECT_EQ(err.text(),
            "WARNING: Invalid name of custom index ignored: Title:Keyword\n"
            "WARNING: Unknown kind of custom index ignored: Bad:Nothing\n"
            "WARNING: Invalid name of custom index ignored: ZR_X:Keyword\n");
  ZRSoupDefinitionPtr d = DbConfiguration::instance().getSoupDefinition("ZRObjectSoup");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(DBObjectManager::soupDefinition(), d);
  const char* const system[] = {"Hint",
                                "UName",
                                "UGroup",
                                "UServer",
                                "Host",
                                "Group",
                                "Title",
                                "Name",
                                "TimeCreated",
                                "TimeModified",
                                "RemoteID",
                                "Repl",
                                "Author",
                                "Keyword",
                                "ZR_LockedObject",
                                "ZR_Subscriber",
                                "ZR_DC_ClassName",
                                "ZR_BirthPlaceID",
                                "ZR_BirthPlaceHint",
                                "ZR_BirthTimeCreated",
                                "ZR_DC_InstanceOf"};
  const char* const kinds[] = {
      "Hint",      "NameKey", "NameKey", "NameKey", "NameKey", "NameKey", "LangKeyword",
      "NameKey",   "Time",    "Time",    "DB_GOID", "DB_GOID", "NameKey", "LangKeyword",
      "ObjectRef", "NameKey", "NameKey", "DB_GOID", "DB_GOID", "Time",    "NameKey"};
  // There are 21 system fields plus the three custom fields that survived the load.
  ASSERT_EQ(d->count(), 24);
  for (int32_t i = 0; i < 21; ++i) {
    const ZRSoupIndexDefinition& e = d->entry(i);
    EXPECT_EQ(str(e.name()), system[i]);
    EXPECT_EQ(e.order(), i);
    EXPECT_EQ(str(e.kind()), kinds[i]);
    EXPECT_TRUE(e.isSystem());
    EXPECT_FALSE(e.unique());
    // The key type follows from the kind alone: Time gives 4, DB_GOID gives 3, ObjectRef gives 1,
    // and every other kind gives 2. That includes Hint, NameKey and LangKeyword.
    const int32_t expectedType = std::string(kinds[i]) == "Time"        ? 4
                                 : std::string(kinds[i]) == "DB_GOID"   ? 3
                                 : std::string(kinds[i]) == "ObjectRef" ? 1
                                                                        : 2;
    EXPECT_EQ(e.keyType(), expectedType) << system[i];
  }
  const struct {
    const char* name;
    int32_t order;
    const char* kind;
    int32_t type;
  } custom[] = {{"Zeta", 0x10000, "NameKey", 2},
                {"Alpha", 0x10001, "Time", 4},
                {"Price", 0x10002, "Keyword", 2}};
  // Custom orders start at 0x10000, well above the system orders 0 to 20, and rise by one in file
  // order.
  for (int32_t i = 0; i < 3; ++i) {
    const ZRSoupIndexDefinition& e = d->entry(21 + i);
    EXPECT_EQ(str(e.name()), custom[i].name);
    EXPECT_EQ(e.order(), custom[i].order);
    EXPECT_EQ(str(e.kind()), custom[i].kind);
    EXPECT_EQ(e.keyType(), custom[i].type);
    EXPECT_FALSE(e.isSystem());
  }
  // Accepted custom names are also registered as user index fields, so other code can look them up
  // by name.
  EXPECT_TRUE(DbConst::userIndexFields().hasField("Alpha"));
  EXPECT_NE(DbConst::userIndexFields().getFieldByName("Price"), nullptr);
}

// Each installer must succeed on a fresh engine. The objects only become readable through
// getObject after the soup commits.
TEST(ManagersTest, InstallersGiveAnEmptySoupItsFirstThreeObjects) {
  Engine e;
  ASSERT_TRUE(e.objects->installSystemUser());
  ASSERT_TRUE(e.objects->installRootCollection());
  ASSERT_TRUE(e.objects->installSystemGroup());
  ASSERT_TRUE(e.soup()->commit());
  const char* const classes[] = {"User", "Collection", "Group"};
  // Ids follow the install order: user 1, root collection 2, group 3.
  for (uint32_t id = 1; id <= 3; ++id) {
    Base* r = nullptr;
    ASSERT_TRUE(e.soup()->getObject(id, r)) << id;
    // getObject hands over ownership of the record, so the unique_ptr deletes it.
    std::unique_ptr<Base> record(r);
    EXPECT_EQ(str(record->className()), classes[id - 1]);
  }
  Base* r = nullptr;
  ASSERT_TRUE(e.soup()->getObject(2, r));
  std::unique_ptr<Base> root(r);
  const std::string text = str(root->storedText());
  // rfind with position 0 checks for a prefix. The stored text must start with these lines, with
  // the creation time left open.
  EXPECT_EQ(text.rfind("TType=LinkDest\nAuthor=system\nTimeCreated=", 0), 0u) << text;
  EXPECT_NE(text.find("\nTitle=en:Root Collection\nTLinkDest=Collection\nName=rootcollection\n"),
            std::string::npos)
      << text;

  ASSERT_TRUE(e.soup()->getObject(1, r));
  std::unique_ptr<Base> user(r);
  const std::string userText = str(user->storedText());
  // The stored user text must not hold a password field, even though getpw returns one.
  EXPECT_EQ(userText.find("Passwd"), std::string::npos);
  EXPECT_NE(userText.find("\nGroup=system\n"), std::string::npos);
  EXPECT_NE(userText.find("Author=system\nTimeCreated="), std::string::npos);

  RString account;
  RString password;
  Environ::getpw(account, password);
  // The account is folded to ASCII before it is used as a query value.
  account.foldToAscii();
  auto find = [&](const std::string& q) {
    RString cont;
    ObjIdArray ids;
    e.soup()->getObjByQuery(q.c_str(), cont, ids);
    return idsOf(ids);
  };
  // Each query goes through one soup index. Group=system finds only the user, because the group
  // object holds system under UGroup, not Group.
  EXPECT_EQ(find("UName=" + str(account)), std::vector<uint32_t>{1});
  EXPECT_EQ(find("Name=rootcollection"), std::vector<uint32_t>{2});
  EXPECT_EQ(find("UGroup=system"), std::vector<uint32_t>{3});
  EXPECT_EQ(find("Group=system"), std::vector<uint32_t>{1});
}

TEST(ManagersTest, HierarchyOperations) {
  Engine e;
  DBHierarchyManager& h = *e.hierarchy;
  // The root is stored with parent 0, which is why its parents come back as {0} below.
  ASSERT_TRUE(h.insertCollection(2, 0, true));  // the root names the parent 0
  ASSERT_TRUE(h.insertCollection(10, 2, true));
  ASSERT_TRUE(h.insertCollection(11, 2, false));
  ASSERT_TRUE(h.insertCollection(12, 10, true));
  // Inserting 12 under a second parent adds a second row rather than replacing the first. The
  // select further down counts two rows for 12.
  ASSERT_TRUE(h.insertCollection(12, 11, true));  // two parents
  ASSERT_TRUE(h.insertDocument(100, 10));
  ASSERT_TRUE(h.insertDocument(100, 11));
  ASSERT_TRUE(h.insertDocument(101, 10));
  // The changes are committed before they are read back.
  e.database->commitTransaction();

  const struct {
    const char* what;
    uint32_t id;
    std::vector<uint32_t> parents, children, documents;
    int32_t count;
  } cases[] = {
      {"root", 2, {0}, {10, 11}, {}, 0},
      {"a collection with two documents", 10, {2}, {12}, {100, 101}, 2},
      {"a collection with one", 11, {2}, {12}, {100}, 1},
      {"two parents", 12, {10, 11}, {}, {}, 0},
      {"no such collection", 99, {}, {}, {}, 0},
  };
  // getDocumentCount counts only direct documents, so the root reports 0 even though its children
  // hold documents. An unknown id such as 99 gives empty arrays and a count of 0, not a failure.
  for (const auto& c : cases) {
    ObjIdArray parents, children, documents;
    h.getParentCollections(c.id, parents);
    h.getChildCollections(c.id, children);
    h.getChildDocuments(c.id, documents);
    EXPECT_EQ(idsOf(parents), c.parents) << c.what;
    EXPECT_EQ(idsOf(children), c.children) << c.what;
    EXPECT_EQ(idsOf(documents), c.documents) << c.what;
    EXPECT_EQ(h.getDocumentCount(c.id), c.count) << c.what;
  }
  ObjIdArray docParents;
  h.getDocumentParents(100, docParents);
  EXPECT_EQ(idsOf(docParents), (std::vector<uint32_t>{10, 11}));

  EXPECT_FALSE(h.isSearchable(11));
  ASSERT_TRUE(h.setSearchable(12, false));
  ASSERT_TRUE(h.setSearchable(11, true));
  // removeDocument takes 100 out of both of its parents, so 10 drops to one document and 11 to
  // none.
  ASSERT_TRUE(h.removeDocument(100));
  e.database->commitTransaction();
  EXPECT_FALSE(h.isSearchable(12));
  EXPECT_TRUE(h.isSearchable(11));
  EXPECT_EQ(h.getDocumentCount(10), 1);
  EXPECT_EQ(h.getDocumentCount(11), 0);
  ObjIdArray none;
  h.getDocumentParents(100, none);
  EXPECT_EQ(none.count(), 0);
  // The searchable mark reached every row of the collection.
  ZRQuery ofTwelve;
  // The query matches the 64-bit value 12 in column 0. Column 2 of each row that comes back holds
  // the searchable mark, which must read 0 on both rows of 12.
  const ZRUnsigned64 twelve(0, 12);
  ofTwelve.setTerm(0, 0, &twelve);
  ZRTableResultPtr rows = e.native(0)->select(ofTwelve);
  EXPECT_EQ(rows->count(), 2);
  for (ZRTablePtr row = rows->first(); row.ok(); row = rows->next())
    EXPECT_EQ(static_cast<ZRUnsigned32*>(row->value(2))->value(), 0u);

  // Removing 12 deletes both of its rows, so 10 loses its only child and 12 has no parents left.
  ASSERT_TRUE(h.removeCollection(12));
  e.database->commitTransaction();
  ObjIdArray children;
  h.getChildCollections(10, children);
  EXPECT_EQ(children.count(), 0);
  ObjIdArray parents;
  h.getParentCollections(12, parents);
  EXPECT_EQ(parents.count(), 0);
}

TEST(ManagersTest, HyperlinkOperations) {
  Engine e;
  DBHyperlinkManager& l = *e.hyperlinks;
  ObjectID document(77);
  // A miss returns false and leaves the output untouched: it still holds 77.
  EXPECT_FALSE(l.getDocumentOfAnchor(5, document));
  EXPECT_EQ(document.value(), 77u);
  // Setting the type of an anchor that does not exist fails instead of creating the anchor.
  EXPECT_FALSE(l.setAnchorType(5, 2));
  ASSERT_TRUE(l.insertAnchor(5, 40));
  ASSERT_TRUE(l.insertAnchor_type(6, 40, 3));
  ASSERT_TRUE(l.insertAnchor(7, 41));
  EXPECT_TRUE(l.getDocumentOfAnchor(5, document));
  EXPECT_EQ(document.value(), 40u);
  ObjIdArray anchors;
  // getAnchorsOfDocument appends to the array and returns only the number added. Here it adds 5
  // and 6 after the existing 1 and returns 2.
  anchors.insert(ObjectID(1));
  EXPECT_EQ(l.getAnchorsOfDocument(40, anchors), 2);
  EXPECT_EQ(idsOf(anchors), (std::vector<uint32_t>{1, 5, 6}));
  EXPECT_TRUE(l.setAnchorType(5, 2));
  ZRQuery q;
  ZRUnsigned64 five(0, 5);
  // The anchor id is used as the query column so that exactly one row comes back, and its type
  // column must show the new value 2.
  q.setTerm(DBHyperlinkManager::kAnchorId, 0, &five);
  ZRTableResultPtr rows = e.table(2)->select(q);
  ASSERT_EQ(rows->count(), 1);
  EXPECT_EQ(
      static_cast<ZRUnsigned32*>(rows->first()->value(DBHyperlinkManager::kAnchorType))->value(),
      2u);
  ASSERT_TRUE(l.removeAnchor(7));
  ObjIdArray gone;
  EXPECT_EQ(l.getAnchorsOfDocument(41, gone), 0);

  LinkEntry entry;
  entry.link = 99;
  // As with anchors, a missing link leaves the entry as it was, so link still reads 99.
  EXPECT_FALSE(l.getLink(20, entry));
  EXPECT_EQ(entry.link.value(), 99u);
  ASSERT_TRUE(l.insertLink(20, 5, 50));
  // A destination of 0 marks an open link. The open links are found again below by querying
  // destination 0.
  ASSERT_TRUE(l.insertLink(21, 5, 0));  // an open link
  ASSERT_TRUE(l.insertLink(22, 6, 0));
  EXPECT_TRUE(l.getLink(20, entry));
  EXPECT_EQ(entry.source.value(), 5u);
  EXPECT_EQ(entry.destination.value(), 50u);
  EXPECT_EQ(entry.reserved, 0u);

  LinkEntry* bySource = nullptr;
  // The array is allocated with new[], and the caller owns it and frees it with delete[]. Its
  // order is not fixed, so the ids are sorted before comparing.
  ASSERT_EQ(l.getLinksBySource(5, bySource), 2);
  std::vector<uint32_t> linkIds = {bySource[0].link.value(), bySource[1].link.value()};
  std::sort(linkIds.begin(), linkIds.end());
  EXPECT_EQ(linkIds, (std::vector<uint32_t>{20, 21}));
  delete[] bySource;
  // The pointer is first set to something that is not null. This proves that a search with no hits
  // resets it to nullptr.
  LinkEntry* noneFound = reinterpret_cast<LinkEntry*>(&entry);
  EXPECT_EQ(l.getLinksBySource(8, noneFound), 0);
  EXPECT_EQ(noneFound, nullptr);
  LinkEntry* byDestination = nullptr;
  ASSERT_EQ(l.getLinksByDestination(50, byDestination), 1);
  EXPECT_EQ(byDestination[0].link.value(), 20u);
  delete[] byDestination;

  ObjIdArray open;
  // Querying destination 0 returns every open link, here 21 and 22. After 21 is removed, only one
  // is left.
  EXPECT_EQ(l.getLinkIdsByDestination(0, open), 2);
  EXPECT_EQ(idsOf(open), (std::vector<uint32_t>{21, 22}));
  ASSERT_TRUE(l.removeLink(21));
  ObjIdArray stillOpen;
  EXPECT_EQ(l.getLinkIdsByDestination(0, stillOpen), 1);

  const struct {
    const char* text;
    int32_t code;
  } types[] = {{"", 0},       {"intag", 1},  {"htmllink", 2}, {"background", 3}, {"annotation", 4},
               {"inline", 5}, {"applet", 6}, {"Inline", 0},   {"frame", 0}};
  for (const auto& t : types) EXPECT_EQ(DBHyperlinkManager::linkTypeCode(t.text), t.code) << t.text;
}

TEST(ManagersTest, VersionAndConfigurationTables) {
  Engine e;
  DBVersionInfo info;
  info.major = 12345;
  // A missing object leaves the info struct unchanged, so major keeps 12345.
  EXPECT_FALSE(e.versions->getVersionInfo(30, info));
  EXPECT_EQ(info.major, 12345u);

  // The row is built from the version table's own definition and inserted directly, without going
  // through the manager, so getVersionInfo is tested only as a reader.
  ZRTablePtr row(new ZRTable(*e.table(4)->definition()));
  // The entries are indexed by column. Columns 1 and 2, major and minor, are set separately. The
  // rest give OID 30, next 31, previous 29, initial 28, committed 29, experimental 30 and final 0.
  const uint32_t ids[] = {30, 0, 0, 31, 29, 28, 29, 30, 0};
  for (int32_t c : {0, 3, 4, 5, 6, 7, 8}) row->setValue(c, ZRUnsigned64(0, ids[c]));
  row->setValue(DBVersionManager::kMajor, ZRUnsigned32(DBVersionInfo::kExperimental));
  row->setValue(DBVersionManager::kMinor, ZRUnsigned32(DBVersionInfo::kExperimental));
  ASSERT_TRUE(e.table(4)->insertRecord(row));
  ASSERT_TRUE(e.versions->getVersionInfo(30, info));
  EXPECT_EQ(info.objectId, 30u);
  // kExperimental reads back as 4294967295, the largest 32-bit value.
  EXPECT_EQ(info.major, 4294967295u);
  EXPECT_EQ(info.minor, 4294967295u);
  EXPECT_EQ(info.next, 31u);
  EXPECT_EQ(info.previous, 29u);
  EXPECT_EQ(info.initial, 28u);
  EXPECT_EQ(info.committed, 29u);
  EXPECT_EQ(info.experimental, 30u);
  EXPECT_EQ(info.final, 0u);

  EXPECT_FALSE(e.configurations->hasConfiguration(2));
  uint32_t cid = 0;
  // Each insertion gets the next cid from one counter that runs across all roots. Root 9 receives
  // 0xff000003, not a new sequence of its own.
  ASSERT_TRUE(e.configurations->insertConfiguration(2, 1, 0, 40, cid));
  EXPECT_EQ(cid, 0xff000001u);
  ASSERT_TRUE(e.configurations->insertConfiguration(2, 1, 1, 41, cid));
  EXPECT_EQ(cid, 0xff000002u);
  ASSERT_TRUE(e.configurations->insertConfiguration(9, 2, 5, 42, cid));
  EXPECT_EQ(cid, 0xff000003u);
  EXPECT_TRUE(e.configurations->hasConfiguration(2));
  EXPECT_TRUE(e.configurations->hasConfiguration(9));
  EXPECT_FALSE(e.configurations->hasConfiguration(3));
}

// A random mix of changes of collections and documents, the same for every
// run of the seed.
void randomChanges(DBHierarchyManager& h, std::mt19937& rng, int n) {
  // Ids a and b both fall in 10 to 29 and may be equal, which produces rows where a collection is
  // its own parent. Return values are ignored, because many of the operations are meant to fail.
  for (int i = 0; i < n; ++i) {
    const uint32_t a = 10 + rng() % 20, b = 10 + rng() % 20;
    // Cases 0 and 1 both insert, so collection inserts come up twice as often as any other change.
    switch (rng() % 6) {
      case 0:
      case 1:
        h.insertCollection(a, b, rng() % 2 == 0);
        break;
      case 2:
        h.removeCollection(a);
        break;
      case 3:
        // Document ids fall in 100 to 129, so the same document is often placed under several
        // collections.
        h.insertDocument(100 + rng() % 30, a);
        break;
      case 4:
        h.removeDocument(100 + rng() % 30);
        break;
      case 5:
        h.setSearchable(a, rng() % 2 == 0);
        break;
    }
  }
}

TEST(ManagersTest, CommitKeepsAndAbortUndoesTablesAndGraphAlike) {
  // Every seed gives a repeatable sequence of changes, so a failure can be reproduced from the
  // seed in the message.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    Engine e;
    std::mt19937 rng(seed);
    randomChanges(*e.hierarchy, rng, 40);
    e.database->commitTransaction();
    // Building a graph writes progress text, which is captured here to keep the test output quiet.
    zrtest::StderrCapture quiet;
    DBHierarchyCache committed;
    // A graph built from the container and document tables must equal the cache the manager kept
    // up to date one change at a time.
    ASSERT_TRUE(committed.build(e.table(0), e.table(1), "Native"));
    ASSERT_TRUE(committed == e.cache()) << "seed " << seed << ": the graph changed row by row";

    randomChanges(*e.hierarchy, rng, 40);
    // The abort must undo the second batch in two places: in the cache, checked directly, and in
    // the tables, checked by building a fresh graph from them.
    e.database->abortTransaction();
    EXPECT_TRUE(committed == e.cache()) << "seed " << seed << ": undo restores the graph";
    DBHierarchyCache afterAbort;
    ASSERT_TRUE(afterAbort.build(e.table(0), e.table(1), "Native"));
    EXPECT_TRUE(committed == afterAbort) << "seed " << seed << ": abort restores the tables";

    // A third batch is committed on top of the restored state. This confirms that an abort leaves
    // the engine able to commit again.
    randomChanges(*e.hierarchy, rng, 40);
    e.database->commitTransaction();
    DBHierarchyCache afterCommit;
    ASSERT_TRUE(afterCommit.build(e.table(0), e.table(1), "Native"));
    EXPECT_TRUE(afterCommit == e.cache()) << "seed " << seed;
  }
}

TEST(ManagersTest, TheGraphBuiltAfterReorganisationEqualsTheOneChanged) {
  Engine e;
  std::mt19937 rng(99);
  // Five committed rounds of 60 changes leave a large, irregular hierarchy for reorganize to
  // rewrite.
  for (int round = 0; round < 5; ++round) {
    randomChanges(*e.hierarchy, rng, 60);
    e.database->commitTransaction();
  }
  zrtest::StderrCapture quiet;
  // Both native tables are reorganized and then reopened before the graph is read from them.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(e.native(i)->reorganize());
    ASSERT_TRUE(e.native(i)->open(false));
  }
  DBHierarchyCache rebuilt;
  ASSERT_TRUE(rebuilt.build(e.table(0), e.table(1), "Native"));
  EXPECT_GT(rebuilt.size(), 0);
  EXPECT_TRUE(rebuilt == e.cache());
  // The build's first output must be this progress line.
  EXPECT_EQ(quiet.text().find("Building container graph...\n"), 0u);

  DBHierarchyCache other;
  // Only the Native backend is accepted. Any other name makes build fail and leaves the graph
  // empty.
  EXPECT_FALSE(other.build(e.table(0), e.table(1), "Oracle"));
  EXPECT_EQ(other.size(), 0);
}

TEST(ManagersTest, RowsThatFormACycleDoNotHang) {
  Engine e;
  ASSERT_TRUE(e.hierarchy->insertCollection(10, 11, true));
  ASSERT_TRUE(e.hierarchy->insertCollection(11, 10, true));
  // A collection can be stored as its own parent without the insert failing.
  ASSERT_TRUE(e.hierarchy->insertCollection(12, 12, true));
  e.database->commitTransaction();
  ObjIdArray parents;
  e.hierarchy->getParentCollections(12, parents);
  // Reading parents does not filter out the self-reference, so 12 lists itself.
  EXPECT_EQ(idsOf(parents), std::vector<uint32_t>{12});
  zrtest::StderrCapture quiet;
  DBHierarchyCache rebuilt;
  // Building over rows that contain the cycle 10 to 11 to 10 and a self-loop must finish, and must
  // give the same graph as the cache.
  ASSERT_TRUE(rebuilt.build(e.table(0), e.table(1), "Native"));
  EXPECT_TRUE(rebuilt == e.cache());
}

}  // namespace
