// The link graph: collections and their members, link destinations, links,
// anchors and open links, through the real tables and soup, each change in
// a transaction of the database manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectfixture.h"
#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dblink.h"
#include "server/lumastore/userlockbase.h"

using objecttest::World;

namespace {

// Copies exactly length() characters from chars(), so the result needs no terminator in the
// RString and keeps any embedded nul.
std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// True only when line is a whole line of text. A newline goes in front of text and on both sides
// of line, so has("A=1\nB=2\n", "B=2") finds "\nB=2\n". has("AB=2\n", "B=2") is false, and so is a
// last line that lacks its newline.
bool has(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Harness over one World. It wraps the engine's transactions and the CreateNew and Get paths for
// collections, anchors and links, and hands back plain ids so tests can compare them with
// integers.
class Graph {
 public:
  // The process-wide id sets start empty, as in a fresh server.
  Graph() : w(false) { objecttest::clearIdSets(); }

  // Every change a test makes runs between begin and commit or abort. Tests commit before reading
  // tables or sets back, because queries see committed objects only.
  void begin() { w.engine.database->beginTransaction(17); }
  void commit() { w.engine.database->commitTransaction(); }
  void abort() { w.engine.database->abortTransaction(); }

  // A collection made as DBObjectPtr::CreateNew makes it; 0 on failure.
  ObjectID coll(const std::string& stored, const std::string& params,
                const RString& user = "system") {
    DBObjectPtr p;
    // The type lines come first and the caller's attributes follow. For example, "Name=a\n" is
    // stored as "TType=LinkDest\nTLinkDest=Collection\nName=a\n".
    const std::string text = "TType=LinkDest\nTLinkDest=Collection\n" + stored;
    // The params text chooses the creation path: Parent=, RemoteID= or SpecialColl=. The user is
    // the one acting for the checks, and the two empty sets fill the remaining set arguments.
    if (!DBObjectPtr::CreateNew(p, BaseObject(0, text.c_str(), false), params.c_str(), cache, 1,
                                user, none, none))
      return ObjectID();
    return p->objectId();
  }
  // Places the collection under parent 2 unless another parent is given. The tests treat 2 as the
  // top collection: it is the parent listed among related objects, and it is what isBelow is asked
  // about after the restart.
  ObjectID named(const std::string& name, ObjectID parent = 2) {
    return coll("Name=" + name + "\n", "Parent=" + str(parent.toString()) + "\n");
  }
  ObjectID anchor(ObjectID document, const std::string& more = "") {
    DBAnchorPtr p;
    // The anchor belongs to document, and more can add lines such as LinkType=. An unknown
    // document id gives 0.
    const std::string text = "Type=Anchor\n" + more;
    return DBAnchorPtr::CreateNew(p, text.c_str(), document) ? p->objectId() : ObjectID();
  }
  ObjectID link(ObjectID source, ObjectID destination, const std::string& hint = "") {
    DBLinkPtr p;
    std::string text = "Type=Link\n";
    // Hint= is written only for a non-empty hint. With destination 0 the link is open, and the
    // hint is what later names and attributes are matched against to close it.
    if (!hint.empty()) text += "Hint=" + hint + "\n";
    return DBLinkPtr::CreateNew(p, text.c_str(), source, destination) ? p->objectId() : ObjectID();
  }
  LinkEntry row(ObjectID l) {
    LinkEntry e;
    // All three ids are pre-filled with 0xdead. A link still equal to 0xdead after getLink means
    // no row was filled in, which the tests read as the row being gone.
    e.link = e.source = e.destination = 0xdead;
    w.engine.hyperlinks->getLink(l, e);
    return e;
  }
  template <class Ptr>
  static DBObject* get(ObjectID id) {
    // The smart pointer is local, so once it goes out of scope the raw pointer lives only through
    // the cache. After DBObjectPtr::clearCache a test must fetch the object again.
    Ptr p;
    return Ptr::Get(p, id) ? p.ptr() : nullptr;  // the cache keeps it alive
  }
  DBCollection* collection(ObjectID id) {
    // Returns nullptr when the id cannot be loaded; otherwise the object is taken to be a
    // collection, as the caller asks.
    return static_cast<DBCollection*>(get<DBCollectionPtr>(id));
  }
  DBAnchor* anchorObject(ObjectID id) { return static_cast<DBAnchor*>(get<DBAnchorPtr>(id)); }
  DBLink* linkObject(ObjectID id) { return static_cast<DBLink*>(get<DBLinkPtr>(id)); }
  std::string text(ObjectID id) {
    DBObjectPtr p;
    // Returns the client text, or an empty string when Get fails, so a test can tell a missing
    // object from one that is present.
    return DBObjectPtr::Get(p, id) ? str(p->getClientText()) : "";
  }
  bool change(ObjectID id, const std::string& lines, const RString& user = "system") {
    DBObjectPtr p;
    if (!DBObjectPtr::Get(p, id)) return false;
    // Clears the request's time_modified_set_flag before each change, so no earlier change decides
    // whether this one stamps TimeModified.
    DBRequestState::current().time_modified_set_flag = false;
    // The changes text holds "add"/"rem" lines. The result is false when any line is refused, and
    // World::code() then holds the reason code.
    return p->changeObject(user, lines.c_str(), true);
  }
  std::vector<uint32_t> ids(const ObjIdArray& a) {
    std::vector<uint32_t> v;
    // Keeps the array's order, so comparisons with a vector also check order.
    for (int32_t i = 0; i < a.count(); ++i) v.push_back(a[i].value());
    return v;
  }

  // The world holding the engine: database, tables, soup, hierarchy and hyperlink managers.
  World w;
  // One access cache shared by every CreateNew that goes through coll.
  DBAccessCache cache;
  // An empty set, passed for both set arguments of CreateNew, checkRead and checkWrite.
  RStringSet none;
};

// ---------------------------------------------------------------------------
// Collections

TEST(CollectionTest, TheThreeCreationPathsAndTheInsertRequest) {
  Graph g;
  g.begin();
  // "SpecialColl=dummyparent": no parent, no checks, empty Author.
  const ObjectID dummy = g.coll("", "SpecialColl=dummyparent\n", "anne");
  // The dummy parent is created with no Name line of its own, yet its stored record is later
  // expected to hold Name=dummyparent and no Author line.
  ASSERT_NE(dummy, 0u);
  g.commit();  // queries see committed objects only
  g.begin();
  // "RemoteID=": under "dummyparent", without checks on the parent.
  const ObjectID remote = g.coll("Name=far\n", "RemoteID=0x00000007 0x00000009\n", "anne");
  ASSERT_NE(remote, 0u);
  // "Parent=": checkWrite of the parent and the owner check.
  const ObjectID a = g.named("alpha");
  ASSERT_NE(a, 0u);
  // Each refusal is checked by resetting the code to 0 first, so the code read afterwards comes
  // from that call alone.
  World::setCode(0);
  // "anne" creating under a, whose recorded Author is "system", is refused with code 1.
  EXPECT_EQ(g.coll("Name=beta\n", "Parent=" + str(a.toString()) + "\n", "anne"), 0u);
  EXPECT_EQ(World::code(), 1);
  // Params with no creation path at all are refused with a different code, 11.
  EXPECT_EQ(g.coll("Name=beta\n", ""), 0u);  // no parent at all
  EXPECT_EQ(World::code(), 11);
  g.commit();

  const std::string d = g.w.stored(dummy);
  EXPECT_TRUE(has(d, "Name=dummyparent")) << d;
  EXPECT_EQ(d.find("Author="), std::string::npos) << d;
  ObjIdArray parents;
  // The dummy parent has no parents. The RemoteID collection has exactly one parent, the dummy
  // parent, although its params never named it.
  EXPECT_EQ(g.collection(dummy)->getParents(parents), 0);
  EXPECT_EQ(g.collection(remote)->getParents(parents), 1);
  EXPECT_EQ(g.ids(parents), std::vector<uint32_t>{dummy.value()});
  // The remote collection joins the dummy id set, and its parent joins the surface set.
  EXPECT_TRUE(DBObject::dummyIds().contains(remote));
  EXPECT_TRUE(DBObject::surfaceIds().contains(dummy)) << "the dummy's related objects";
  EXPECT_TRUE(has(g.w.stored(a), "Author=system"));

  // The insert-collection request's constructor, from client text.
  g.begin();
  DBCollectionPtr made;
  World::setCode(0);
  // Client text of Type=Document without DocumentType=collection is refused with 25. The same text
  // with a non-collection parent is refused with 11.
  EXPECT_FALSE(DBCollectionPtr::CreateNew(made, "Type=Document\nName=x\n", a));
  EXPECT_EQ(World::code(), 25);
  const ObjectID notACollection = g.anchor(a);
  EXPECT_FALSE(DBCollectionPtr::CreateNew(made, "Type=Document\nDocumentType=collection\nName=x\n",
                                          notACollection));
  EXPECT_EQ(World::code(), 11);
  ASSERT_TRUE(
      DBCollectionPtr::CreateNew(made, "Type=Document\nDocumentType=collection\nName=x\n", a));
  g.commit();
  ObjIdArray children;
  // The request-made collection is a's only child collection once the transaction is committed.
  EXPECT_EQ(g.collection(a)->getChildCollections(children), 1);
  EXPECT_EQ(g.ids(children), std::vector<uint32_t>{made->objectId().value()});
}

TEST(CollectionTest, TextsShowSubdocsAndTheParentName) {
  Graph g;
  g.begin();
  // A collection with two names, "apples" and "ab". Its children's Parent= line below shows "ab".
  const ObjectID a = g.coll("Name=apples\nName=ab\n", "Parent=0x00000002\n");
  const ObjectID b = g.named("bee");
  const ObjectID one = g.named("one", a);
  const ObjectID two = g.named("two", a);
  // A second parent, told to the loaded object as the move request would.
  ASSERT_TRUE(g.w.engine.hierarchy->insertCollection(two, b, true));
  g.collection(two)->addParent(b);
  g.commit();
  struct {
    ObjectID id;
    const char* parentLine;
  } cases[] = {{one, "Parent=ab"}, {two, "Parent=ab+"}};
  for (const auto& c : cases) {
    // The Parent= line appears only after preparePath: the top collection a is never prepared and
    // its text has no Parent= line.
    g.collection(c.id)->preparePath();
    const std::string t = g.text(c.id);
    EXPECT_TRUE(has(t, "Subdocs=0")) << t;
    EXPECT_TRUE(has(t, c.parentLine)) << t;
  }
  const std::string top = g.text(a);
  EXPECT_EQ(top.find("Parent="), std::string::npos) << "not prepared: " << top;
}

TEST(CollectionTest, NamesAndAttributeChangesAsATable) {
  Graph g;
  g.begin();
  const ObjectID taken = g.named("taken");
  const ObjectID c = g.coll("Name=solo\nAuthor=anne\nTitle=en:Solo\n", "Parent=0x00000002\n");
  const ObjectID two = g.coll("Name=bb\nName=bc\n", "Parent=0x00000002\n");
  const ObjectID pair = g.coll("Name=aa\nName=ab\n", "Parent=0x00000002\n");
  ASSERT_NE(taken, 0u);
  ASSERT_NE(c, 0u);
  g.commit();

  // Insertions refused by their names.
  const struct {
    const char* stored;
    int32_t code;
  } inserts[] = {{"Name=TAKEN\n", 17},
                 {"Name=0xab\n", 17},
                 {"Name=star*\n", 17},
                 {"Name=two words\n", 17},
                 {"Title=en:No name\n", 3}};
  g.begin();
  for (const auto& i : inserts) {
    World::setCode(0);
    EXPECT_EQ(g.coll(i.stored, "Parent=0x00000002\n"), 0u) << i.stored;
    EXPECT_EQ(World::code(), i.code) << i.stored;
  }
  // Aborted, so none of the insert attempts leaves a record behind for the changes table.
  g.abort();

  // Changes: object, line, user -> result, code, what the record then holds.
  const struct {
    // Each row runs in its own transaction, committed on success and aborted on refusal. Later
    // rows therefore see what earlier accepted rows left. For example, "kim" is refused Rights=,
    // then "anne" adds "R:u kim", and so a later add for lee is refused while "Rights=R:u kim" is
    // still held.
    ObjectID id;
    const char* line;
    const char* user;
    bool ok;
    int32_t code;
    const char* holds;  // a stored line afterwards ("" none)
  } changes[] = {
      {c, "rem Name", "system", false, 20, "Name=solo"},
      {c, "rem Name=other", "system", false, 20, "Name=solo"},
      {c, "add Name=taken", "system", false, 17, ""},
      {c, "add Title=en:Again", "system", false, 22, "Title=en:Solo"},
      {c, "add Title=Plain", "system", false, 24, ""},
      {c, "add Title=qq:Unknown", "system", false, 24, ""},
      {c, "add Title=de:Allein", "system", true, 0, "Title=de:Allein"},
      {c, "rem Title=en:Missing", "system", false, 21, ""},
      {c, "add Author=bob", "system", false, 22, "Author=anne"},
      {c, "rem Author", "anne", false, 1, "Author=anne"},
      {c, "add Rights=R:u kim", "kim", false, 1, ""},
      {c, "add Rights=R:u kim", "anne", true, 0, "Rights=R:u kim"},
      {c, "add Rights=R:u lee", "anne", false, 22, "Rights=R:u kim"},
      {c, "add CollectionType=Cluster", "system", true, 0, "TCollection=Cluster"},
      {c, "add CollectionType=Other", "system", false, 22, ""},
      {c, "rem CollectionType=Other", "system", false, 21, "TCollection=Cluster"},
      {two, "rem Name~b.", "system", true, 0, "Name=bb"},
      {two, "rem Name", "system", false, 20, "Name=bb"},
      {pair, "rem Name", "system", true, 0, "Name=aa"},
  };
  for (const auto& ch : changes) {
    g.begin();
    World::setCode(0);
    EXPECT_EQ(g.change(ch.id, ch.line, ch.user), ch.ok) << ch.line;
    EXPECT_EQ(World::code(), ch.code) << ch.line;
    if (ch.ok)
      g.commit();
    else
      g.abort();
    // An empty holds string means the row checks no stored line.
    if (*ch.holds) {
      EXPECT_TRUE(has(g.w.stored(ch.id), ch.holds)) << ch.line << "\n" << g.w.stored(ch.id);
    }
  }
  // The pattern matched "bb" and "bc": only the later one went; the plain
  // removal kept the first name in sorted order.
  EXPECT_FALSE(has(g.w.stored(two), "Name=bc"));
  EXPECT_FALSE(has(g.w.stored(pair), "Name=ab"));
  // The cluster mark reached the hierarchy at the update.
  EXPECT_FALSE(g.w.engine.hierarchy->isSearchable(c));
}

TEST(CollectionTest, InsertionChecksTimesAuthorAndTimeModified) {
  Graph g;
  g.begin();
  // With kim as the identified and effective user, the insertion records Author=kim even though
  // Graph's default user argument is "system".
  DBRequestState::current().identified_user = "kim";
  DBRequestState::current().effective_user = "kim";
  // TimeOpen is given with a two-digit year and is expected back as 1999/01/02. TimeCreated is
  // stamped with a year starting "20".
  const ObjectID a = g.coll(
      "Name=a\nRepl=0x00000001 0x00000002\nZR_BirthPlaceID=0x00000003 0x00000004\n"
      "TimeOpen=99/01/02 00:00:00\n",
      "Parent=0x00000002\n");
  ASSERT_NE(a, 0u);
  g.commit();
  const std::string t = g.w.stored(a);
  EXPECT_TRUE(has(t, "Author=kim")) << t;
  EXPECT_TRUE(has(t, "TimeOpen=1999/01/02 00:00:00")) << t;
  EXPECT_NE(t.find("TimeCreated=20"), std::string::npos) << t;
  g.begin();
  // A second collection that reuses a's Repl value, or its ZR_BirthPlaceID value, is refused with
  // code 9.
  for (const char* twin : {"Name=b\nRepl=0x00000001 0x00000002\n",
                           "Name=b\nZR_BirthPlaceID=0x00000003 0x00000004\n"}) {
    World::setCode(0);
    EXPECT_EQ(g.coll(twin, "Parent=0x00000002\n"), 0u) << twin;
    EXPECT_EQ(World::code(), 9) << twin;
  }
  // Switched back to "system" before the commit, so the changes that follow run as system.
  DBRequestState::current().identified_user = "system";
  DBRequestState::current().effective_user = "system";
  g.commit();

  // A change that sets TimeModified keeps it; any other sets the time now.
  g.begin();
  // Removing and re-adding TimeModified in one change keeps the given 1990 time. The next change,
  // which leaves TimeModified alone, replaces it.
  ASSERT_TRUE(g.change(a, "rem TimeModified\nadd TimeModified=1990/05/05 00:00:00"));
  g.commit();
  EXPECT_TRUE(has(g.w.stored(a), "TimeModified=1990/05/05 00:00:00"));
  g.begin();
  ASSERT_TRUE(g.change(a, "add Keyword=fruit"));
  g.commit();
  EXPECT_FALSE(has(g.w.stored(a), "TimeModified=1990/05/05 00:00:00"));
}

TEST(CollectionTest, EraseOfANonEmptyCollectionChangesNothing) {
  Graph g;
  g.begin();
  const ObjectID a = g.named("a");
  const ObjectID b = g.named("b", a);
  g.commit();
  const std::string before = g.w.stored(a);
  g.begin();
  World::setCode(0);
  // Refused while child b is still under a; the commit that follows leaves a's stored record
  // exactly as before.
  EXPECT_FALSE(g.collection(a)->Erase());
  EXPECT_EQ(World::code(), 12);
  g.commit();
  EXPECT_EQ(g.w.stored(a), before);
  ObjIdArray parents;
  EXPECT_EQ(g.collection(b)->getParents(parents), 1);
  g.begin();
  // The child must go first; only then can the now-empty parent be erased.
  EXPECT_TRUE(g.collection(b)->Erase());
  EXPECT_TRUE(g.collection(a)->Erase());
  g.commit();
  EXPECT_EQ(g.w.stored(a), "");
}

TEST(CollectionTest, IsBelowRecordsItsAnswersAndVisitsEachCollectionOnce) {
  Graph g;
  g.begin();
  const ObjectID target = g.named("target");
  const ObjectID mid = g.named("mid", target);
  const ObjectID low = g.named("low", mid);
  const ObjectID other = g.named("other");
  const ObjectID twice = g.named("twice", other);
  // twice gets a second parent, low, so it can be reached both through other and through the
  // target chain.
  ASSERT_TRUE(g.w.engine.hierarchy->insertCollection(twice, low, true));
  g.collection(twice)->addParent(low);
  g.commit();
  ObjIdArray yes, no;
  yes.insert(target);
  // yes gathers every collection found on the way down from target, including low, mid and twice
  // themselves.
  EXPECT_TRUE(g.collection(twice)->isBelow(yes, no));
  EXPECT_TRUE(yes.contains(low) && yes.contains(mid) && yes.contains(twice));
  // other's walk never meets target, so other is recorded in no.
  EXPECT_FALSE(g.collection(other)->isBelow(yes, no));
  EXPECT_TRUE(no.contains(other));
  // Answers recorded are answers given: a walk that meets them stops.
  ObjIdArray yes2, no2;
  yes2.insert(target);
  // mid is preset as a "no" answer. low's walk stops at mid and records low as no, although mid
  // really is below target.
  no2.insert(mid);
  EXPECT_FALSE(g.collection(low)->isBelow(yes2, no2));
  EXPECT_TRUE(no2.contains(low));
}

TEST(CollectionTest, IsBelowInClusterReportsTheClustersOnTheWay) {
  Graph g;
  g.begin();
  const ObjectID target = g.named("target");
  // A cluster under target, marked by CollectionType=Cluster in its stored text. It is committed
  // before members are added.
  const ObjectID cluster =
      g.coll("CollectionType=Cluster\n", "Parent=" + str(target.toString()) + "\n");
  g.commit();
  g.begin();
  const ObjectID onlyInCluster = g.named("x", cluster);
  const ObjectID both = g.named("y", cluster);
  // both also hangs directly under target; onlyInCluster reaches target only through the cluster.
  ASSERT_TRUE(g.w.engine.hierarchy->insertCollection(both, target, true));
  g.collection(both)->addParent(target);
  g.commit();
  ASSERT_TRUE(g.collection(cluster)->isCluster());
  EXPECT_FALSE(g.w.engine.hierarchy->isSearchable(cluster));
  struct {
    ObjectID id;
    bool below;
  } cases[] = {{onlyInCluster, false}, {both, true}};
  for (const auto& c : cases) {
    ObjIdArray yes, no, out;
    yes.insert(target);
    // out receives the cluster in both cases. Only the collection with target as a direct parent
    // counts as below.
    EXPECT_EQ(g.collection(c.id)->isBelowInCluster(yes, no, out), c.below) << c.id;
    EXPECT_EQ(g.ids(out), std::vector<uint32_t>{cluster.value()}) << c.id;
  }
}

// ---------------------------------------------------------------------------
// Links

TEST(LinkTest, ObjectAndRowTogetherOpenLinksAndTheSurface) {
  Graph g;
  g.begin();
  const ObjectID a = g.named("a");
  const ObjectID dummy = g.coll("Name=far\n", "RemoteID=0x00000001 0x00000001\n");
  // A RemoteID creation fails until a dummy parent exists.
  ASSERT_EQ(dummy, 0u) << "no dummyparent yet";
  ASSERT_NE(g.coll("", "SpecialColl=dummyparent\n"), 0u);
  g.commit();
  g.begin();
  const ObjectID far = g.coll("Name=far\n", "RemoteID=0x00000001 0x00000001\n");
  const ObjectID src = g.anchor(a);
  const ObjectID to = g.link(src, a);
  // Destination 0 with a hint makes an open link.
  const ObjectID open = g.link(src, 0, "somewhere");
  const ObjectID remote = g.link(src, far);
  ASSERT_NE(to, 0u);
  ASSERT_NE(open, 0u);
  ASSERT_NE(remote, 0u);
  World::setCode(0);
  EXPECT_EQ(g.link(1, a), 0u) << "a user is no link destination";
  DBLinkPtr bad;
  World::setCode(0);
  // Text without Type=Link is refused with 25, the same code as a document text without
  // DocumentType=collection.
  EXPECT_FALSE(DBLinkPtr::CreateNew(bad, "Hint=x\n", src, a));
  EXPECT_EQ(World::code(), 25);
  g.commit();

  EXPECT_EQ(g.row(to).destination, a);
  EXPECT_EQ(g.row(open).destination, 0u);
  // The open link is listed in openLinks. The link to a remote collection, and the source anchor
  // of that link, join the surface set.
  EXPECT_TRUE(DBObject::openLinks().contains(open));
  EXPECT_TRUE(DBObject::surfaceIds().contains(remote));
  EXPECT_TRUE(DBObject::surfaceIds().contains(src));

  // "anonymous" may not make links through CreateNew; links pass only
  // "system"'s checks.
  DBObjectPtr p;
  World::setCode(0);
  const std::string params = "Src=" + str(src.toString()) + "\nDest=" + str(a.toString()) + "\n";
  // Through the generic CreateNew, "anonymous" is refused with code 1.
  EXPECT_FALSE(DBObjectPtr::CreateNew(p, BaseObject(0, "TType=Link\n", false), params.c_str(),
                                      g.cache, 1, "anonymous", g.none, g.none));
  EXPECT_EQ(World::code(), 1);
  DBLink* l = g.linkObject(to);
  ASSERT_NE(l, nullptr);
  DBAccessCache forAnne, forSystem;
  // Each check gets a fresh access cache, so neither answer comes from an earlier one.
  EXPECT_FALSE(l->checkRead(forAnne, "anne", g.none, g.none, false));
  EXPECT_TRUE(l->checkWrite(forSystem, 1, "system", g.none, g.none));

  g.begin();
  // Erasing an open link takes it out of openLinks, deletes its table row (the row then keeps the
  // sentinel) and deletes its record.
  EXPECT_TRUE(g.linkObject(open)->Erase());
  g.commit();
  EXPECT_FALSE(DBObject::openLinks().contains(open));
  EXPECT_EQ(g.row(open).link, 0xdeadu);
  EXPECT_EQ(g.w.stored(open), "");
}

TEST(LinkTest, AHintIsAddedOnceAndARefusalIsNoSuccess) {
  Graph g;
  g.begin();
  const ObjectID a = g.named("a");
  const ObjectID l = g.link(g.anchor(a), 0, "first");
  g.commit();
  g.begin();
  World::setCode(0);
  // A second Hint is refused while the first is present, and the abort keeps "Hint=first".
  EXPECT_FALSE(g.change(l, "add Hint=second"));
  EXPECT_EQ(World::code(), 22);
  g.abort();
  EXPECT_TRUE(has(g.w.stored(l), "Hint=first"));
  g.begin();
  // Removing and adding in the same change passes, since the old hint is gone when the new one
  // arrives.
  EXPECT_TRUE(g.change(l, "rem Hint\nadd Hint=second"));
  g.commit();
  EXPECT_TRUE(has(g.w.stored(l), "Hint=second"));
}

// ---------------------------------------------------------------------------
// Link destinations

TEST(LinkDestTest, RelatedObjectsAndSurfaceWithAnEntryWithoutALinkObject) {
  Graph g;
  g.begin();
  const ObjectID a = g.named("a");
  const ObjectID b = g.named("b");
  const ObjectID src = g.anchor(b);
  const ObjectID l = g.link(src, a);
  // A row whose link id is its source id: no link object of its own.
  ASSERT_TRUE(g.w.engine.hyperlinks->insertLink(src, src, a));
  g.commit();
  DBCollection* c = g.collection(a);
  // dropIncoming comes before getRelatedObjects, which then lists the link, its source anchor and
  // parent 2.
  c->dropIncoming();
  ObjIdArray related;
  c->getRelatedObjects(related);
  EXPECT_TRUE(related.contains(l));
  EXPECT_TRUE(related.contains(src));
  EXPECT_TRUE(related.contains(2u)) << "the parent";
  // False while none of a's anchors or links is a dummy or on the surface.
  EXPECT_FALSE(c->onSurface(false));
  DBObject::surfaceIds().insert(a);
  EXPECT_TRUE(c->onSurface(true));
  EXPECT_FALSE(c->onSurface(false)) << "judged by its anchors and links";
  // Marking the source anchor as a dummy puts a on the surface, and getRemoteSurface then returns
  // just that anchor.
  DBObject::dummyIds().insert(src);
  EXPECT_TRUE(c->onSurface(false));
  ObjIdArray surface;
  c->getRemoteSurface(surface);
  EXPECT_EQ(g.ids(surface), std::vector<uint32_t>{src.value()});
  // Empties both sets, which were filled by hand above.
  DBObject::dummyIds().clear();
  DBObject::surfaceIds().clear();
}

TEST(LinkDestTest, EraseOpensIncomingLinksErasesAnchorsAndDropsDanglingLinks) {
  Graph g;
  g.begin();
  const ObjectID target = g.coll("Name=target\nKeyword=kw\n", "Parent=0x00000002\n");
  const ObjectID a = g.named("a");
  const ObjectID own = g.anchor(target);  // an anchor of the destination
  const ObjectID s1 = g.anchor(a);
  const ObjectID s2 = g.anchor(a);
  const ObjectID l1 = g.link(s1, target);
  const ObjectID l2 = g.link(s2, target);
  const ObjectID gone = g.anchor(a);
  const ObjectID dangling = g.link(gone, target);
  g.commit();
  // The source of one link disappears behind the graph's back.
  g.begin();
  // The anchor's record is taken straight out of the soup. The link row to target and the link's
  // record stay behind, dangling.
  ASSERT_TRUE(g.w.engine.soup()->remove(g.anchorObject(gone)->record()));
  g.commit();
  // The cache is cleared so the erase loads every object afresh from storage.
  DBObjectPtr::clearCache();

  g.begin();
  // The erase succeeds and leaves code 0 in spite of the dangling link.
  ASSERT_TRUE(g.collection(target)->Erase());
  EXPECT_EQ(World::code(), 0);
  g.commit();
  // Target's own anchor is erased. The dangling link loses its record and its row. l1 and l2 are
  // opened, with the target's name as their hint and a place in openLinks.
  EXPECT_EQ(g.w.stored(own), "");
  EXPECT_EQ(g.w.stored(dangling), "");
  EXPECT_EQ(g.row(dangling).link, 0xdeadu);
  for (ObjectID l : {l1, l2}) {
    EXPECT_EQ(g.row(l).destination, 0u);
    EXPECT_TRUE(has(g.w.stored(l), "Hint=target")) << g.w.stored(l);
    EXPECT_TRUE(DBObject::openLinks().contains(l));
  }
  // The source anchor's text now reads as a Src anchor carrying the same hint.
  const std::string t = g.text(s1);
  EXPECT_TRUE(has(t, "TAnchor=Src")) << t;
  EXPECT_TRUE(has(t, "Hint=target")) << t;
}

TEST(LinkDestTest, ErasingDummiesUpdatesTheSurface) {
  Graph g;
  g.begin();
  // The dummy parent is committed before any RemoteID creation, each of which runs in its own
  // transaction.
  const ObjectID dp = g.coll("", "SpecialColl=dummyparent\n");
  g.commit();
  g.begin();
  const ObjectID far1 = g.coll("Name=far1\n", "RemoteID=0x00000001 0x00000001\n");
  g.commit();
  g.begin();
  const ObjectID far2 = g.coll("Name=far2\n", "RemoteID=0x00000001 0x00000002\n");
  g.commit();
  ASSERT_NE(far2, 0u);
  // The dummy parent is on the surface while it has a dummy child. After far1 is erased it stays
  // there for far2, and it leaves only when the last dummy goes.
  EXPECT_TRUE(DBObject::surfaceIds().contains(dp));
  g.begin();
  ASSERT_TRUE(g.collection(far1)->Erase());
  g.commit();
  EXPECT_FALSE(DBObject::dummyIds().contains(far1));
  EXPECT_FALSE(DBObject::surfaceIds().contains(far1));
  EXPECT_TRUE(DBObject::surfaceIds().contains(dp)) << "still the parent of another dummy";
  g.begin();
  ASSERT_TRUE(g.collection(far2)->Erase());
  g.commit();
  EXPECT_FALSE(DBObject::surfaceIds().contains(dp));
}

TEST(LinkDestTest, SourcesOfDestinationAndDropSource) {
  Graph g;
  g.begin();
  const ObjectID target = g.named("target");
  const ObjectID a = g.named("a");
  const ObjectID s1 = g.anchor(a);
  const ObjectID l1 = g.link(s1, target);
  const ObjectID dangling = g.link(g.anchor(a), target);
  // The dangling link's source anchor is read from the row before its record is removed from the
  // soup.
  const ObjectID goneAnchor = g.row(dangling).source;
  ASSERT_TRUE(g.w.engine.soup()->remove(g.anchorObject(goneAnchor)->record()));
  g.commit();
  DBObjectPtr::clearCache();
  // "ZR_SOURCES_OF_DESTINATION" drops dangling links: it runs in a
  // transaction of type 27 with the destination's id, as
  // "ZR_REMOVE_DESTINATIONS" does.
  g.w.engine.database->beginTransaction_oid(27, target);
  ObjIdArray sources;
  g.collection(target)->sourcesOfDestination(sources);
  // Only the live source is listed. The dangling link's row is gone by the time the call returns.
  EXPECT_EQ(g.ids(sources), std::vector<uint32_t>{s1.value()});
  EXPECT_EQ(g.row(dangling).link, 0xdeadu);
  // dropSource opens s1's link to target, with "target" as its hint.
  g.collection(target)->dropSource(s1, "target");
  g.commit();
  EXPECT_EQ(g.row(l1).destination, 0u);
  EXPECT_TRUE(has(g.w.stored(l1), "Hint=target"));
}

// ---------------------------------------------------------------------------
// Anchors

TEST(AnchorTest, TextsOfAnchorsWithoutWithOpenAndWithTwoLinks) {
  Graph g;
  g.begin();
  const ObjectID a = g.named("a");
  const ObjectID b = g.named("b");
  const ObjectID plain = g.anchor(a);
  const ObjectID open = g.anchor(a);
  // open's only link has no destination; both has links to b and then to a.
  g.link(open, 0, "word");
  const ObjectID both = g.anchor(a);
  g.link(both, b);
  g.link(both, a);
  World::setCode(0);
  DBAnchorPtr bad;
  // Text of Type=Link is refused for an anchor with 25. The unknown document 9999 is refused with
  // 8.
  EXPECT_FALSE(DBAnchorPtr::CreateNew(bad, "Type=Link\n", a));
  EXPECT_EQ(World::code(), 25);
  EXPECT_EQ(g.anchor(9999), 0u);
  EXPECT_EQ(World::code(), 8);
  g.commit();
  std::string t = g.text(plain);
  // Ends with the 13 characters "TAnchor=Dest\n": an anchor with no links is a destination anchor.
  EXPECT_EQ(t.substr(t.size() - 13), "TAnchor=Dest\n") << t;
  t = g.text(open);
  // The last 22 characters: "TAnchor=Src\n" (12) followed by "Hint=word\n" (10).
  EXPECT_EQ(t.substr(t.size() - 22), "TAnchor=Src\nHint=word\n") << t;
  t = g.text(both);
  // Only one destination is shown, b, which is the destination of the first link made; a does not
  // appear.
  EXPECT_TRUE(has(t, "Dest=" + str(b.toString()))) << t;
  EXPECT_EQ(t.find("Dest=" + str(a.toString())), std::string::npos) << t;
}

TEST(AnchorTest, RegistrationLinkTypeAndDummyAnchors) {
  Graph g;
  g.begin();
  const ObjectID a = g.named("a");
  ObjIdArray anchors;
  // The count grows as anchors are made in the same open transaction, because the loaded list
  // gains each new anchor.
  EXPECT_EQ(g.collection(a)->getAnchors(anchors), 0);
  const ObjectID first = g.anchor(a);
  EXPECT_EQ(g.collection(a)->getAnchors(anchors), 1);
  const ObjectID second = g.anchor(a, "LinkType=inline\n");
  EXPECT_EQ(g.collection(a)->getAnchors(anchors), 2) << "the loaded list gains the new anchor";
  // LinkType=inline is stored as type code 5; "applet" gives 6, and removing the line gives 0.
  EXPECT_EQ(g.anchorObject(second)->linkTypeCode(), 5);
  // A dummy anchor needs "dummyparent".
  DBObjectPtr p;
  World::setCode(0);
  // A dummy anchor is refused while there is no dummy parent. Once one is committed, the same
  // creation succeeds with the dummy parent as the anchor's member.
  EXPECT_FALSE(DBObjectPtr::CreateNew(
      p, BaseObject(0, "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\n", false),
      "RemoteID=0x00000005 0x00000006\n", g.cache, 1, "system", g.none, g.none));
  const ObjectID dp = g.coll("", "SpecialColl=dummyparent\n");
  g.commit();
  g.begin();
  ASSERT_TRUE(DBObjectPtr::CreateNew(
      p, BaseObject(0, "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\n", false),
      "RemoteID=0x00000005 0x00000006\n", g.cache, 1, "system", g.none, g.none));
  EXPECT_EQ(static_cast<DBAnchor*>(p.ptr())->getMemberId(), dp);
  EXPECT_TRUE(DBObject::dummyIds().contains(p->objectId()));
  g.commit();

  g.begin();
  ASSERT_TRUE(g.change(first, "add LinkType=applet"));
  g.commit();
  // The type column of the anchor's row.
  auto typeOf = [&](ObjectID id) {
    ZRQuery q;
    // The 64-bit key holds 0 in its first part and the id in its second.
    ZRUnsigned64 key(0, id.value());
    q.setTerm(DBHyperlinkManager::kAnchorId, 0, &key);
    ZRTableResultPtr rows = g.w.engine.table(2)->select(q);
    if (rows->count() != 1) return -1;
    return static_cast<int32_t>(
        static_cast<ZRUnsigned32*>(rows->first()->value(DBHyperlinkManager::kAnchorType))->value());
  };
  EXPECT_EQ(typeOf(first), 6);
  g.begin();
  ASSERT_TRUE(g.change(first, "rem LinkType"));
  g.commit();
  EXPECT_EQ(typeOf(first), 0);
}

TEST(AnchorTest, ReadAndWriteChecksComeFromTheDocument) {
  Graph g;
  g.begin();
  const ObjectID open =
      g.coll("Name=open\nAuthor=anne\nRights=R:u kim;W:u lee\n", "Parent=0x00000002\n");
  const ObjectID an = g.anchor(open);
  const ObjectID dp = g.coll("", "SpecialColl=dummyparent\n");
  (void)dp;
  g.commit();
  const struct {
    const char* user;
    bool read, write;
  } cases[] = {
      {"anne", true, true}, {"kim", true, false}, {"lee", true, true}, {"zed", false, false}};
  for (const auto& c : cases) {
    // A fresh cache for each check, so one answer cannot leak into another.
    DBAccessCache cache;
    EXPECT_EQ(g.anchorObject(an)->checkRead(cache, c.user, g.none, g.none, false), c.read)
        << c.user;
    DBAccessCache cache2;
    EXPECT_EQ(g.anchorObject(an)->checkWrite(cache2, 1, c.user, g.none, g.none), c.write) << c.user;
  }
  // An anchor without document and without RemoteID is refused.
  g.begin();
  const ObjectID loose = g.anchor(open);
  // Removing the anchor's row leaves an anchor object with no document and no RemoteID. It is
  // reloaded after clearCache so it is read without that row.
  ASSERT_TRUE(g.w.engine.hyperlinks->removeAnchor(loose));
  g.commit();
  DBObjectPtr::clearCache();
  DBAccessCache cache;
  World::setCode(0);
  // Refused even for "system", with code 1.
  EXPECT_FALSE(g.anchorObject(loose)->checkRead(cache, "system", g.none, g.none, false));
  EXPECT_EQ(World::code(), 1);
}

TEST(AnchorTest, DestRemovedAndConnectOpenLink) {
  Graph g;
  g.begin();
  const ObjectID a = g.named("a");
  const ObjectID b = g.named("b");
  const ObjectID c = g.named("c");
  const ObjectID lone = g.anchor(a);
  g.link(lone, b);
  const ObjectID multi = g.anchor(a);
  const ObjectID m1 = g.link(multi, b);
  const ObjectID m2 = g.link(multi, b);
  const ObjectID m3 = g.link(multi, c);
  g.commit();

  g.begin();
  // lone's only link points to b and the hint is empty, so the anchor itself is erased.
  g.anchorObject(lone)->destRemoved(b, "");
  // multi's two links to b are opened with hint "bee"; its link to c is left alone.
  g.anchorObject(multi)->destRemoved(b, "bee");
  g.commit();
  EXPECT_EQ(g.w.stored(lone), "") << "last destination without hint: the anchor goes";
  for (ObjectID l : {m1, m2}) {
    EXPECT_EQ(g.row(l).destination, 0u);
    EXPECT_TRUE(DBObject::openLinks().contains(l));
    EXPECT_TRUE(has(g.w.stored(l), "Hint=bee"));
  }
  EXPECT_EQ(g.row(m3).destination, c);

  g.begin();
  // Closing m1 to c sets its row's destination, removes its hint and takes it out of openLinks. m3
  // is not open, so asking to connect it to a leaves it pointing at c.
  g.anchorObject(multi)->connectOpenLink(m1, c);
  g.anchorObject(multi)->connectOpenLink(m3, a);  // not open: unchanged
  g.commit();
  EXPECT_EQ(g.row(m1).destination, c);
  EXPECT_FALSE(DBObject::openLinks().contains(m1));
  EXPECT_FALSE(has(g.w.stored(m1), "Hint=bee"));
  EXPECT_EQ(g.row(m3).destination, c);
}

TEST(AnchorTest, TheLockOwnerSeesTheExperimentalVersion) {
  Graph g;
  // The probe factory is registered before any lock is read for these objects.
  UserLockBase::registerFactory(objecttest::probeFactory);
  g.begin();
  const ObjectID committedDoc = g.named("committed");
  const ObjectID experimentalDoc = g.named("experimental");
  const ObjectID home = g.named("home");
  const ObjectID inCommitted = g.anchor(committedDoc);
  const ObjectID inExperimental = g.anchor(experimentalDoc);
  const ObjectID src = g.anchor(home);
  g.link(src, inExperimental);
  g.link(src, inCommitted);
  g.commit();
  // A UserLock record naming src as locked, with anne as its Author.
  g.w.store("TType=UserLock\nZR_LockedObject=" + str(src.toString()) + "\nAuthor=anne\n");
  DBAnchor* an = g.anchorObject(src);
  // Resets the anchor's lock state so the lock record stored above is taken into account.
  an->resetUserLock();
  DBVersionInfo info;
  // The committed and experimental versions are the two documents; each holds one of src's
  // destination anchors.
  info.committed = committedDoc.value();
  info.experimental = experimentalDoc.value();
  const struct {
    const char* user;
    uint32_t experimental;
    ObjectID dest;
  } cases[] = {{"anne", info.experimental, inExperimental},
               {"bob", info.experimental, inCommitted},
               // A committed version without an experimental one: the
               // committed version, for the lock owner too.
               {"anne", 0, inCommitted}};
  for (const auto& c : cases) {
    // Only the effective user and the experimental version change between cases.
    DBRequestState::current().effective_user = c.user;
    info.experimental = c.experimental;
    const std::string t = str(an->getVersionedText(&info));
    EXPECT_TRUE(has(t, "Dest=" + str(c.dest.toString()))) << c.user << "\n" << t;
    // find and rfind agree only when exactly one Dest= line is present.
    EXPECT_EQ(t.find("Dest="), t.rfind("Dest=")) << "one Dest= line\n" << t;
  }
  DBRequestState::current().effective_user = "system";
  // Without version information: the first entry.
  const std::string t = str(an->getVersionedText(nullptr));
  // Either destination is accepted without version information.
  EXPECT_TRUE(has(t, "Dest=" + str(inCommitted.toString())) ||
              has(t, "Dest=" + str(inExperimental.toString())));
}

// An anchor with two links to the destination, the first without its link
// object: the anchor is erased once, and the second link does not come
// back from its still readable record.
TEST(AnchorTest, AnErasedAnchorsLinksDoNotComeBack) {
  Graph g;
  g.begin();
  const ObjectID a = g.named("a");
  const ObjectID b = g.named("b");
  const ObjectID an = g.anchor(a);
  // A row with link id 0x7000 and no link object, made before the real second link.
  ASSERT_TRUE(g.w.engine.hyperlinks->insertLink(0x7000, an, b));  // no link object
  g.commit();
  g.begin();
  const ObjectID second = g.link(an, b);
  g.commit();
  // The cache is cleared so destRemoved works from the stored rows and records.
  DBObjectPtr::clearCache();
  g.begin();
  g.anchorObject(an)->destRemoved(b, "bee");
  g.commit();
  // The anchor and the second link are both gone, and no row is left as an open link or under the
  // anchor as a source.
  EXPECT_EQ(g.w.stored(an), "");
  EXPECT_EQ(g.w.stored(second), "");
  EXPECT_EQ(g.row(second).link, 0xdeadu);
  EXPECT_FALSE(DBObject::openLinks().contains(second));
  ObjIdArray open;
  g.w.engine.hyperlinks->getLinkIdsByDestination(0, open);
  EXPECT_EQ(open.count(), 0);
  LinkEntry* rows = nullptr;
  EXPECT_EQ(g.w.engine.hyperlinks->getLinksBySource(an, rows), 0);
  // getLinksBySource hands back an array that the caller frees with delete[].
  delete[] rows;
}

// The same through the destination's Erase: the second entry belongs to
// the anchor the first one erased.
TEST(AnchorTest, AnErasedAnchorIsNotMadeAgainByTheDestinationsNextEntry) {
  Graph g;
  g.begin();
  const ObjectID a = g.named("a");
  const ObjectID b = g.named("b");
  const ObjectID an = g.anchor(a);
  ASSERT_TRUE(g.w.engine.hyperlinks->insertLink(0x7000, an, b));  // no link object
  g.commit();
  g.begin();
  const ObjectID second = g.link(an, b);
  g.commit();
  DBObjectPtr::clearCache();
  g.begin();
  // b's Erase meets both entries. After it, no row remains for b or for the anchor, and a has no
  // anchors left.
  ASSERT_TRUE(g.collection(b)->Erase());
  g.commit();
  EXPECT_EQ(g.w.stored(an), "");
  EXPECT_EQ(g.w.stored(second), "");
  LinkEntry* rows = nullptr;
  EXPECT_EQ(g.w.engine.hyperlinks->getLinksByDestination(b, rows), 0);
  delete[] rows;
  EXPECT_EQ(g.w.engine.hyperlinks->getLinksBySource(an, rows), 0);
  delete[] rows;
  ObjIdArray anchors;
  EXPECT_EQ(g.w.engine.hyperlinks->getAnchorsOfDocument(a, anchors), 0);
}

// ---------------------------------------------------------------------------
// Open links

TEST(OpenLinksTest, ClosingByNameTitleAndKeyword) {
  Graph g;
  g.begin();
  const ObjectID lib = g.named("library");
  const ObjectID elsewhere = g.named("elsewhere");
  const ObjectID from = g.anchor(elsewhere);
  // Hints, in order: a single name; two words; a name with a Title; a name with a Keyword.
  const ObjectID byName = g.link(from, 0, "Annual");
  const ObjectID twoWords = g.link(from, 0, "annual report");
  const ObjectID byTitle = g.link(from, 0, "library (Title)en:Report");
  const ObjectID byKeyword = g.link(from, 0, "library (Keyword)finance");
  g.commit();
  EXPECT_EQ(DBObject::openLinks().count(), 4);

  ObjIdArray asked;
  // The lookup ignores case ("ANNUAL" finds "Annual") and only lists the links; their rows are
  // unchanged.
  DBAnchor::openLinksByName("ANNUAL", asked);
  EXPECT_EQ(g.ids(asked), std::vector<uint32_t>{byName.value()});
  EXPECT_EQ(g.row(byName).destination, 0u) << "asking changes nothing";

  g.begin();
  const ObjectID named = g.named("annual");
  // Same title and keyword, but not below "library": stays open.
  g.coll("Name=x1\nTitle=en:Report\nKeyword=en:finance\n",
         "Parent=" + str(elsewhere.toString()) + "\n");
  g.commit();
  // Creating "annual" closes the single-name link at commit. The two-word hint is not matched by
  // any name here.
  EXPECT_EQ(g.row(byName).destination, named);
  EXPECT_EQ(g.row(twoWords).destination, 0u);
  EXPECT_EQ(g.row(byTitle).destination, 0u);
  EXPECT_EQ(g.row(byKeyword).destination, 0u);

  g.begin();
  // Under library, the title hint and the keyword hint both close to x2. The keyword hint has no
  // prefix, and the stored keyword has "en:".
  const ObjectID below = g.coll("Name=x2\nTitle=en:Report\nKeyword=en:finance\n",
                                "Parent=" + str(lib.toString()) + "\n");
  g.commit();
  EXPECT_EQ(g.row(byTitle).destination, below);
  EXPECT_EQ(g.row(byKeyword).destination, below) << "the default prefix either way";
  EXPECT_EQ(g.ids(DBObject::openLinks()), std::vector<uint32_t>{twoWords.value()});

  // Listed closing leaves a link with a destination alone.
  g.begin();
  ObjIdArray listed;
  listed.insert(byName);
  // byName is listed but already has a destination, so it keeps it.
  DBAnchor::closeListedLinksByName("annual", lib, listed);
  g.commit();
  EXPECT_EQ(g.row(byName).destination, named);

  // The insert-request flag keeps names from closing links.
  g.begin();
  const ObjectID l = g.link(from, 0, "quiet");
  // The flag is set only while "quiet" is made and is cleared before the commit, so the "quiet"
  // link stays open.
  DBRequestState::current().insert_request_flag = true;
  g.named("quiet");
  DBRequestState::current().insert_request_flag = false;
  g.commit();
  EXPECT_EQ(g.row(l).destination, 0u);
}

TEST(OpenLinksTest, LoadedFromTheTableAndDropLinkWithoutItsObject) {
  Graph g;
  g.begin();
  const ObjectID a = g.named("a");
  const ObjectID an = g.anchor(a);
  const ObjectID l = g.link(an, 0, "x");
  // An open row, 0x7100, with no link object of its own.
  ASSERT_TRUE(g.w.engine.hyperlinks->insertLink(0x7100, an, 0));
  g.commit();
  // After clearCache openLinks is empty until something loads it again.
  DBObjectPtr::clearCache();
  EXPECT_EQ(DBObject::openLinks().count(), 0);
  ObjIdArray some;
  some.insert(l);
  some.insert(a);
  // Of l and a, only l is an open link, so 1 is returned. The call also loads openLinks from the
  // table, now holding both open rows.
  EXPECT_EQ(DBAnchor::restrictToOpenLinks(some), 1);
  EXPECT_EQ(DBObject::openLinks().count(), 2);
  g.begin();
  // dropLink removes the row with no object and also the link with an object, emptying openLinks.
  DBAnchor::dropLink(0x7100);
  DBAnchor::dropLink(l);
  g.commit();
  EXPECT_EQ(DBObject::openLinks().count(), 0);
  EXPECT_EQ(g.row(0x7100).link, 0xdeadu);
  EXPECT_EQ(g.w.stored(l), "");
}

// ---------------------------------------------------------------------------
// End to end, restart and aborts

class EndToEnd : public ::testing::Test {
 protected:
  // What the rows, the anchor texts and openLinks say, in one text.
  std::string state() {
    // For each anchor: its text from TAnchor= onward, a "|", each row destination followed by a
    // space, and another "|". The openLinks count comes last, for example
    // "TAnchor=Src\nHint=target\n|0x00000000 |...|2".
    std::string s;
    for (ObjectID an : {s1, s2}) {
      const std::string t = g.text(an);
      const size_t at = t.find("TAnchor=");
      s += t.substr(at) + "|";
      LinkEntry* rows = nullptr;
      const int32_t n = g.w.engine.hyperlinks->getLinksBySource(an, rows);
      for (int32_t i = 0; i < n; ++i) s += str(rows[i].destination.toString()) + " ";
      delete[] rows;
      s += "|";
    }
    // Reloads openLinks from the table before counting, so the count holds after a clearCache or
    // an abort too.
    DBAnchor::loadOpenLinks();
    s += std::to_string(DBObject::openLinks().count());
    return s;
  }
  // Two anchors in different documents, each with one link to target, committed together.
  void build() {
    g.begin();
    a = g.named("a");
    b = g.named("b");
    target = g.named("target");
    s1 = g.anchor(a);
    s2 = g.anchor(b);
    l1 = g.link(s1, target);
    l2 = g.link(s2, target);
    g.commit();
  }
  Graph g;
  // Ids filled in by build; the tests read them after it.
  ObjectID a, b, target, s1, s2, l1, l2;
};

TEST_F(EndToEnd, EraseAndCloseAgainThroughACleanRestart) {
  build();
  const std::string linked = state();
  EXPECT_NE(linked.find("Dest=" + str(target.toString())), std::string::npos) << linked;

  g.begin();
  ASSERT_TRUE(g.collection(target)->Erase());
  g.commit();
  const std::string open = state();
  // After the erase, both anchors are Src anchors with the hint, both rows point to 0, and two
  // links are open.
  EXPECT_EQ(open,
            "TAnchor=Src\nHint=target\n|0x00000000 |TAnchor=Src\nHint=target\n|0x00000000 |2");
  EXPECT_TRUE(has(g.w.stored(l1), "Hint=target"));

  g.begin();
  // A new collection named "Target" closes both links: the hint "target" matches regardless of
  // case.
  const ObjectID again = g.named("Target");
  g.commit();
  const std::string closed = state();
  const std::string dest =
      "TAnchor=Src\nDest=" + str(again.toString()) + "\n|" + str(again.toString()) + " |";
  EXPECT_EQ(closed, dest + dest + "0");

  // A clean restart: everything closed and opened again, the caches empty,
  // the hierarchy graph built from the tables.
  DBObjectPtr::clearCache();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(g.w.engine.native(i)->close(false));
    ASSERT_TRUE(g.w.engine.native(i)->open(false));
  }
  ASSERT_TRUE(g.w.engine.soup()->close());
  ASSERT_TRUE(g.w.engine.soup()->open());
  DBHierarchyCache graph;
  // A new hierarchy graph is built from tables 0 and 1 and put into the request state, so isBelow
  // uses the rebuilt graph.
  ASSERT_TRUE(graph.build(g.w.engine.table(0), g.w.engine.table(1), "Native"));
  DBHierarchyManager hierarchy(g.w.engine.table(0), g.w.engine.table(1),
                               new DBHierarchyCacheInterface(&graph));
  DBRequestState::current().current_managers.hierarchy = &hierarchy;
  EXPECT_EQ(state(), closed);
  ObjIdArray yes, no;
  yes.insert(2);
  EXPECT_TRUE(g.collection(again)->isBelow(yes, no));
  // Restores the engine's own hierarchy manager, so the local one is not used after it goes out of
  // scope.
  DBRequestState::current().current_managers.hierarchy = g.w.engine.hierarchy.get();
}

TEST_F(EndToEnd, AnAbortAfterClosingAndAfterErasingShowsTheStoredState) {
  build();
  g.begin();
  ASSERT_TRUE(g.collection(target)->Erase());
  g.commit();
  const std::string open = state();
  ObjIdArray children;
  // The children of 2 are recorded after the erase, to compare with after each abort.
  g.collection(2)->getChildCollections(children);
  const std::vector<uint32_t> storedChildren = g.ids(children);

  // Closing, then abort.
  g.begin();
  const ObjectID again = g.named("target");
  ASSERT_NE(again, 0u);
  // Inside the open transaction the state already shows the closing; the abort returns to the open
  // state.
  EXPECT_NE(state(), open);
  g.abort();
  EXPECT_EQ(state(), open);
  DBObjectPtr gone;
  // The aborted collection cannot be loaded, and the child list of 2 is as it was.
  EXPECT_FALSE(DBObjectPtr::Get(gone, again)) << "the new collection is gone";
  g.collection(2)->getChildCollections(children);
  EXPECT_EQ(g.ids(children), storedChildren);

  // Erasing a destination, then abort.
  g.begin();
  // This time the collection is committed, closing both links, and its state is kept.
  ASSERT_TRUE(g.named("target") != 0);
  g.commit();
  const std::string closed = state();
  g.collection(2)->getChildCollections(children);
  const std::vector<uint32_t> before = g.ids(children);
  g.begin();
  ObjIdArray sources;
  // The collection to erase is found through l1's row, which now points to the collection just
  // made.
  DBCollection* c = g.collection(ObjectID(g.row(l1).destination));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->Erase());
  // The erase shows in the state before the abort and is gone from it after.
  EXPECT_NE(state(), closed);
  g.abort();
  EXPECT_EQ(state(), closed);
  g.collection(2)->getChildCollections(children);
  EXPECT_EQ(g.ids(children), before);
}

}  // namespace
