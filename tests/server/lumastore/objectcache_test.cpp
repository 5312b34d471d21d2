// The object cache and the typed object pointers over a real soup: hits,
// misses and their log lines, eviction and unlisted objects, the cache-only
// read, typed reads, CreateNew's dispatch, the destructor's map guard, what
// an aborted transaction leaves in the cache, and client input of any bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"
#include "objectfixture.h"

using objecttest::ProbeObject;
using objecttest::World;
using zrtest::str;

namespace {

// The stored text most tests insert with World::store; HitsAndMisses expects getStoredText to
// return it unchanged and getClientText to put an ObjectID line in front of it.
const char kStoredMeta[] = "TType=MetaInfo\nAuthor=anne\nNote=stored\n";

// Shorthand for the process-wide cache, whose listed and mapped counts and membership the tests
// inspect directly.
DBObjectCache& objectCache() { return DBObjectCache::instance(); }

// Stores n meta-information objects; their ids.
std::vector<ObjectID> storeMany(World& w, int n) {
  std::vector<ObjectID> ids;
  for (int i = 0; i < n; ++i) {
    // Each text differs only in its Note value, so i=3 gives Note=3 and no two records are alike.
    BaseObject text(
        ObjectID(),
        RString(("TType=MetaInfo\nAuthor=anne\nNote=" + std::to_string(i) + "\n").c_str()), false);
    // The id is read only after the soup insert, as World::store does; the record itself is
    // deleted because only its id is kept.
    Base* record = Base::create(&text);
    w.engine.soup()->insert(record);
    ids.push_back(record->objectId());
    delete record;
  }
  // One commit covers all n inserts, so every id is stored before any Get runs.
  w.engine.database->commitTransaction();
  return ids;
}

TEST(ObjectCacheTest, HitsAndMisses) {
  World w;
  const ObjectID id = w.store(kStoredMeta);
  DBObjectPtr a, b;
  // A sentinel code: the failed Get on id 0 must leave it at 31, unlike a soup miss, which sets 8.
  World::setCode(31);
  EXPECT_FALSE(DBObjectPtr::Get(a, 0));
  EXPECT_EQ(World::code(), 31);

  ASSERT_TRUE(DBObjectPtr::Get(a, id));
  EXPECT_EQ(World::code(), 31);  // a successful Get sets no code
  EXPECT_TRUE(a->GetActive());
  EXPECT_EQ(a->refCount(), 2);  // the pointer and the list
  ASSERT_TRUE(DBObjectPtr::Get(b, id));
  // The second Get is a hit and returns the same object, adding one reference.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refCount(), 3);
  EXPECT_EQ(str(a->getClientText()),
            "ObjectID=" + str(id.toString()) + "\nTType=MetaInfo\nAuthor=anne\nNote=stored\n");
  EXPECT_EQ(str(a->getStoredText()), "TType=MetaInfo\nAuthor=anne\nNote=stored\n");

  // 0x2a was never stored, so both passes are soup misses; only the trace level differs.
  for (int verbose : {0, 1}) {
    zrtest::VerboseScope v(verbose);
    zrtest::StderrCapture err;
    World::setCode(0);
    EXPECT_FALSE(DBObjectPtr::Get(a, 0x2a));
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(World::code(), 8);
    // One line; with the flag set, lower layers trace around it.
    const std::string text = err.text();
    const std::string line = "[OBJ::NOT_FOUND: 0x0000002a]\n";
    // Only the quiet pass pins the whole stderr text; the verbose pass checks that the line occurs
    // exactly once.
    if (verbose == 0) {
      EXPECT_EQ(text, line);
    }
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
  }
  // A record class without a factory makes no object.
  const ObjectID server = w.store("TType=Server\nUServer=host:1\n");
  EXPECT_FALSE(DBObjectPtr::Get(a, server));
  EXPECT_EQ(World::code(), 25);
  // The failed construction must leave no map entry behind.
  EXPECT_FALSE(objectCache().isMapped(server));
  // The soup answers "found" without a record.
  w.useFaultySoup(0x2b);
  {
    zrtest::StderrCapture err;
    // FaultySoup::getObject answers true with a null record for 0x2b, so this path logs NO_BASE
    // instead of NOT_FOUND while still setting 8.
    EXPECT_FALSE(DBObjectPtr::Get(a, 0x2b));
    EXPECT_EQ(World::code(), 8);
    EXPECT_EQ(err.text(), "[OBJ::NO_BASE: 0x0000002b]\n");
  }
}

TEST(ObjectCacheTest, TheTraceNamesHitsAndMisses) {
  World w;
  const ObjectID id = w.store(kStoredMeta);
  DBObjectPtr p;
  std::string text;
  {
    zrtest::VerboseScope v(1);
    zrtest::StderrCapture err;
    // The first Get misses and makes the object, and the second hits, so the trace holds both
    // cache lines.
    ASSERT_TRUE(DBObjectPtr::Get(p, id));
    ASSERT_TRUE(DBObjectPtr::Get(p, id));
    text = err.text();
  }
  EXPECT_NE(text.find("DBObjectPtr::Get:GetObject:"), std::string::npos) << text;
  EXPECT_NE(text.find("DBObjectPtr::Get:makeObject:MetaInfo\n"), std::string::npos) << text;
  EXPECT_NE(text.find("not from Cache MetaInfo\n"), std::string::npos) << text;
  // The leading newline keeps this from matching inside the earlier "not from Cache" line.
  EXPECT_NE(text.find("\nfrom Cache MetaInfo\n"), std::string::npos) << text;
}

TEST(ObjectCacheTest, TheLimitEvictsTheLeastRecentlyUsed) {
  World w;
  // 2001 records against the fixture's limit of 2000, so only the last miss evicts, and only once.
  const std::vector<ObjectID> ids = storeMany(w, 2001);
  const int32_t before = ProbeObject::destroyed();
  {
    DBObjectPtr p;
    // Each reassignment of p drops its previous object; after the block no pointer holds any, so
    // the evicted object is deleted.
    for (ObjectID id : ids) ASSERT_TRUE(DBObjectPtr::Get(p, id));
  }
  EXPECT_EQ(objectCache().listedCount(), 2000);
  EXPECT_EQ(objectCache().mappedCount(), 2000);
  // Only ids[0], the least recently used, was evicted, and its object destroyed.
  EXPECT_EQ(ProbeObject::destroyed() - before, 1);
  EXPECT_FALSE(objectCache().isMapped(ids[0]));
  EXPECT_TRUE(objectCache().isListed(ids[1]));

  // A hit moves to the front: the next miss evicts ids[2], not ids[1].
  DBObjectPtr p;
  // The hit moves ids[1] to the front, which leaves ids[2] at the tail.
  ASSERT_TRUE(DBObjectPtr::Get(p, ids[1]));
  // ids[0] is a miss again; it reloads and evicts the tail, ids[2].
  ASSERT_TRUE(DBObjectPtr::Get(p, ids[0]));
  EXPECT_TRUE(objectCache().isListed(ids[1]));
  EXPECT_FALSE(objectCache().isMapped(ids[2]));
  EXPECT_EQ(objectCache().listedCount(), 2000);
}

TEST(ObjectCacheTest, AnEvictedObjectStillHeldStaysUnlisted) {
  World w;
  // Replaces the fixture's limit of 2000 so that four ids are enough to force evictions.
  DBObjectPtr::setCacheSize(2);
  const std::vector<ObjectID> ids = storeMany(w, 4);
  DBObjectPtr held, p;
  ASSERT_TRUE(DBObjectPtr::Get(held, ids[0]));
  ASSERT_TRUE(DBObjectPtr::Get(p, ids[1]));
  ASSERT_TRUE(DBObjectPtr::Get(p, ids[2]));  // evicts ids[0]
  // Eviction drops the list node, but the map entry stays while held keeps the object alive.
  EXPECT_TRUE(objectCache().isMapped(ids[0]));
  EXPECT_FALSE(objectCache().isListed(ids[0]));
  // Only held references it now; the list's reference went with the node.
  EXPECT_EQ(held->refCount(), 1);
  DBObjectPtr again;
  ASSERT_TRUE(DBObjectPtr::Get(again, ids[0]));  // listed anew, nothing evicted
  EXPECT_EQ(again, held);
  EXPECT_TRUE(objectCache().isListed(ids[0]));
  // The list now exceeds the limit of 2 by one.
  EXPECT_EQ(objectCache().listedCount(), 3);
  // held, again and the new list node.
  EXPECT_EQ(held->refCount(), 3);
  ASSERT_TRUE(DBObjectPtr::Get(p, ids[3]));  // one eviction per miss
  // The miss on ids[3] evicts one tail node and lists one, so the count stays at 3, above the
  // limit.
  EXPECT_EQ(objectCache().listedCount(), 3);

  // setCacheSize takes effect at the next miss; clearCache drops the list.
  DBObjectPtr::setCacheSize(1);
  EXPECT_EQ(objectCache().listedCount(), 3);
  // A stray open-link id, so the test can see clearCache empty that set as well.
  DBObject::openLinks().insert(7);
  const int32_t before = ProbeObject::destroyed();
  // p holds ids[3] and again holds ids[0]; after these resets only the list keeps ids[2] and
  // ids[3] alive.
  p.reset();
  again.reset();
  DBObjectPtr::clearCache();
  EXPECT_EQ(objectCache().listedCount(), 0);
  EXPECT_EQ(DBObject::openLinks().count(), 0);
  EXPECT_EQ(ProbeObject::destroyed() - before, 2);  // ids[2] and ids[3]; ids[0] is held
  EXPECT_TRUE(objectCache().isMapped(ids[0]));
  EXPECT_EQ(held->refCount(), 1);
  held.reset();
  // With its last pointer gone, the unlisted object's destruction removes its map entry.
  EXPECT_FALSE(objectCache().isMapped(ids[0]));
}

TEST(ObjectCacheTest, GetCachedNeverReadsTheSoupAndRefusesInactiveObjects) {
  World w;
  const ObjectID id = w.store(kStoredMeta);
  DBObjectPtr p;
  // Sentinel: GetCached must neither log nor change the code when it finds nothing.
  World::setCode(12);
  {
    zrtest::StderrCapture err;
    // Nothing is cached yet, though the id is stored in the soup.
    EXPECT_FALSE(DBObjectPtr::GetCached(p, id));
    EXPECT_FALSE(DBObjectPtr::GetCached(p, 0));
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_EQ(World::code(), 12);
  ASSERT_TRUE(DBObjectPtr::Get(p, id));
  DBObjectPtr q;
  ASSERT_TRUE(DBObjectPtr::GetCached(q, id));
  EXPECT_EQ(p, q);
  // Deactivates the cached object in place; GetCached then refuses it and leaves q empty.
  ProbeObject::of(p)->deactivate();
  EXPECT_FALSE(DBObjectPtr::GetCached(q, id));
  EXPECT_FALSE(q.ok());
  EXPECT_EQ(World::code(), 12);
}

TEST(ObjectCacheTest, TypedPointersRefuseOtherClasses) {
  World w;
  const ObjectID meta = w.store(kStoredMeta);
  const ObjectID coll = 2;  // the root collection
  DBMetaInfoPtr m;
  EXPECT_TRUE(DBMetaInfoPtr::Get(m, meta));
  EXPECT_TRUE(m.ok());
  DBLinkPtr l;
  World::setCode(0);
  // A MetaInfo record is no link destination; the typed refusal sets no code, unlike a miss.
  EXPECT_FALSE(DBLinkPtr::Get(l, meta));
  EXPECT_FALSE(l.ok());
  EXPECT_EQ(World::code(), 0);
  DBCollectionPtr c;
  EXPECT_FALSE(DBCollectionPtr::Get(c, meta));
  EXPECT_TRUE(DBCollectionPtr::Get(c, coll));
  DBLinkDestPtr d;
  // The collection fetched by Get above is cached and passes the link-destination test.
  EXPECT_TRUE(DBLinkDestPtr::GetCached(d, coll));
  EXPECT_FALSE(DBLinkDestPtr::GetCached(d, meta));
  DBUserLockPtr u;
  EXPECT_FALSE(DBUserLockPtr::GetCached(u, meta));
  EXPECT_FALSE(u.ok());
  // 0x999 was never stored, so this is a miss, and it sets 8.
  EXPECT_FALSE(DBUserLockPtr::Get(u, 0x999));
  EXPECT_EQ(World::code(), 8);
  DBObjectPtr any;
  EXPECT_TRUE(DBObjectPtr::GetCached(any, meta));  // the refused reads left it cached
}

TEST(ObjectCacheTest, InitFillsTheNameSetsOnce) {
  World w;
  // World's constructor has already called Init once; these are the sizes of the filled sets.
  EXPECT_EQ(DBObject::changeProtectedNames().count(), 17);
  EXPECT_EQ(DBObject::insertionDroppedNames().count(), 9);
  EXPECT_EQ(DBObject::versionNames().count(), 6);
  // A second Init adds nothing, so each count stays as it was.
  DBObjectPtr::Init();
  EXPECT_EQ(DBObject::changeProtectedNames().count(), 17);
  EXPECT_TRUE(DBObject::changeProtectedNames().contains("Cost"));
  EXPECT_TRUE(DBObject::insertionDroppedNames().contains("GDest"));
  EXPECT_TRUE(DBObject::versionNames().contains("ZR_VersionLabel"));
  EXPECT_FALSE(DBObject::changeProtectedNames().contains("Title"));
}

TEST(ObjectCacheTest, HeldObjectsStayFoundThroughManyEvictions) {
  World w;
  // A limit of 37 against 1500 ids and 20000 random steps keeps evicting while many objects are
  // held.
  DBObjectPtr::setCacheSize(37);
  const std::vector<ObjectID> ids = storeMany(w, 1500);
  // A fixed seed makes any failure reproducible.
  std::mt19937 rng(9);
  std::vector<DBObjectPtr> held(ids.size());
  for (int step = 0; step < 20000; ++step) {
    // A random id; the next draw picks one of four actions, two of which fetch and hold.
    const size_t i = rng() % ids.size();
    DBObjectPtr p;
    switch (rng() % 4) {
      case 0:  // fetch and hold
      case 1:
        ASSERT_TRUE(DBObjectPtr::Get(p, ids[i]));
        if (held[i].ok()) {
          ASSERT_EQ(p, held[i]) << "two objects for one id";
        }
        held[i] = p;
        break;
      case 2:  // release
        held[i].reset();
        break;
      default:  // fetch without holding
        ASSERT_TRUE(DBObjectPtr::Get(p, ids[i]));
        if (held[i].ok()) {
          ASSERT_EQ(p, held[i]);
        }
    }
    // Every 500 steps, each held object must still be found by GetCached and be the very object
    // held.
    if (step % 500 == 0) {
      int32_t holding = 0;
      for (size_t k = 0; k < ids.size(); ++k) {
        if (!held[k].ok()) continue;
        ++holding;
        DBObjectPtr q;
        ASSERT_TRUE(DBObjectPtr::GetCached(q, ids[k])) << k;
        ASSERT_EQ(q, held[k]);
      }
      // An unlisted entry survives only while a pointer holds its object, so mapped entries never
      // exceed listed nodes plus held objects.
      EXPECT_LE(objectCache().mappedCount(), objectCache().listedCount() + holding);
    }
  }
  // With every pointer released, clearCache must leave both counts at zero, so no entry leaks.
  for (DBObjectPtr& p : held) p.reset();
  DBObjectPtr::clearCache();
  EXPECT_EQ(objectCache().mappedCount(), 0);
  EXPECT_EQ(objectCache().listedCount(), 0);
}

// ---------------------------------------------------------------------------
// Making objects

DBObject* idleCreator(Base* record, const DBObjectPtr::CreateArgs&) {
  // Makes the object without inserting it, so CreateNew sees a constructor that did not insert.
  return new ProbeObject(record, DBObject::kNewObject);
}

TEST(CreateNewTest, DispatchByClassName) {
  World w;
  DBAccessCache cache;
  const RStringSet none;
  // registerCreator refuses all three names; "metainfo" is refused even though the fixture
  // registered "MetaInfo".
  EXPECT_FALSE(DBObjectPtr::registerCreator("LinkDest", idleCreator));
  EXPECT_FALSE(DBObjectPtr::registerCreator("Base", idleCreator));
  EXPECT_FALSE(DBObjectPtr::registerCreator("metainfo", idleCreator));

  DBObjectPtr p;
  // The fixture's probeCreator for MetaInfo inserts, so the new object is active and listed.
  ASSERT_TRUE(DBObjectPtr::CreateNew(p, BaseObject(0, "TType=MetaInfo\nAuthor=anne\n", false), "",
                                     cache, 1, "anne", none, none));
  const ObjectID made = p->objectId();
  EXPECT_TRUE(p->GetActive());
  EXPECT_TRUE(objectCache().isListed(made));
  // Committed so that w.stored can read the record from the soup.
  w.engine.database->commitTransaction();
  EXPECT_EQ(w.stored(made), "TType=MetaInfo\nAuthor=anne\n");

  // Names outside the table (every class of the table has its
  // constructor: their own tests refuse what they refuse).
  const char* const refused[] = {
      "TType=LinkDest\nAuthor=anne\n",
      "TType=LinkDest\nTLinkDest=CollMember\nAuthor=anne\n",
      "TType=Nothing\n",
      "Type=Document\nDocumentType=text\n",  // client form: a plain record
      "",
  };
  // None of these texts names a registered creator, so CreateNew fails with 25 each time.
  for (const char* text : refused) {
    World::setCode(0);
    EXPECT_FALSE(
        DBObjectPtr::CreateNew(p, BaseObject(0, text, false), "", cache, 1, "anne", none, none))
        << text;
    EXPECT_EQ(World::code(), 25) << text;
    EXPECT_EQ(p->objectId(), made) << "the pointer is left as it was: " << text;
  }
  // A constructor that did not insert: its code stands, else 25; the
  // pointer holds the inactive object, which is not cached.
  DBRequestState::current().write_stop_flag = true;
  EXPECT_FALSE(DBObjectPtr::CreateNew(p, BaseObject(0, "TType=MetaInfo\n", false), "", cache, 1,
                                      "anne", none, none));
  EXPECT_EQ(World::code(), 18);
  EXPECT_TRUE(p.ok());
  EXPECT_FALSE(p->GetActive());
  DBRequestState::current().write_stop_flag = false;
  // Query is accepted; idleCreator never inserts and sets no code, so CreateNew falls back to 25.
  ASSERT_TRUE(DBObjectPtr::registerCreator("Query", idleCreator));
  World::setCode(0);
  EXPECT_FALSE(DBObjectPtr::CreateNew(
      p,
      BaseObject(0, "TType=LinkDest\nTLinkDest=Collection\nTCollection=Query\nZR_KeyQuery=x\n",
                 false),
      "", cache, 1, "anne", none, none));
  EXPECT_EQ(World::code(), 25);
  // Even after the failure, p still holds the object with its Query record.
  EXPECT_EQ(str(p->record()->className()), "Query");
  const int32_t before = ProbeObject::destroyed();
  p.reset();
  // The object was never cached, so releasing p deletes it at once.
  EXPECT_EQ(ProbeObject::destroyed() - before, 1);
}

// ---------------------------------------------------------------------------
// The map entry of an id names the newest object

TEST(ObjectCacheTest, AnOlderObjectOfTheSameIdDiesWithoutTakingTheNewerEntry) {
  World w;
  // With a limit of 3, the list holds old's node, newer's node and ids[1]; the miss on ids[2] then
  // evicts old's node.
  DBObjectPtr::setCacheSize(3);
  const std::vector<ObjectID> ids = storeMany(w, 4);
  const ObjectID id = ids[0];
  DBObjectPtr old;
  ASSERT_TRUE(DBObjectPtr::Get(old, id));
  // Erase followed by an abort: the record stays in the soup, but old is inactive, so the next Get
  // makes a new object.
  ASSERT_TRUE(old->Erase());
  w.engine.database->abortTransaction();  // the record stays
  DBObjectPtr newer;
  ASSERT_TRUE(DBObjectPtr::Get(newer, id));
  EXPECT_NE(newer, old);
  EXPECT_FALSE(old->GetActive());
  EXPECT_TRUE(newer->GetActive());
  // The old object's node reaches the end of the list and is evicted, and
  // the old object is deleted: the newer entry and its node survive.
  DBObjectPtr p;
  ASSERT_TRUE(DBObjectPtr::Get(p, ids[1]));
  ASSERT_TRUE(DBObjectPtr::Get(p, ids[2]));
  EXPECT_TRUE(objectCache().isListed(id));
  const int32_t before = ProbeObject::destroyed();
  old.reset();
  EXPECT_EQ(ProbeObject::destroyed() - before, 1);
  // Deleting old must not remove the map entry, which now names newer.
  EXPECT_TRUE(objectCache().isMapped(id));
  EXPECT_TRUE(objectCache().isListed(id));
  DBObjectPtr again;
  ASSERT_TRUE(DBObjectPtr::GetCached(again, id));
  EXPECT_EQ(again, newer);
}

// ---------------------------------------------------------------------------
// After an abort

TEST(AfterAbortTest, ChangedObjectsShowTheirStoredRecordAgain) {
  World w;
  const ObjectID id = w.store(kStoredMeta);
  DBObjectPtr held;
  ASSERT_TRUE(DBObjectPtr::Get(held, id));
  // A lock holder and a loaded value, to see which of them survive the refresh.
  held->setLockHolder(7);
  ProbeObject::of(held)->loaded = 5;
  // In memory and written back, then aborted.
  ASSERT_TRUE(held->changeObject("system", "add Note=aborted\nrem Note=stored", true));
  // The stored text already shows the change before the abort.
  EXPECT_EQ(str(held->getStoredText()), "TType=MetaInfo\nAuthor=anne\nNote=aborted\n");
  w.engine.database->abortTransaction();
  DBObjectPtr p;
  // The Get after the abort refreshes the same object from the soup.
  ASSERT_TRUE(DBObjectPtr::Get(p, id));
  EXPECT_EQ(p, held);  // in place: pointers held elsewhere stay valid
  EXPECT_EQ(str(p->getStoredText()), "TType=MetaInfo\nAuthor=anne\nNote=stored\n");
  // The refresh clears loaded through resetLoadedState but keeps the lock holder 7.
  EXPECT_EQ(ProbeObject::of(p)->loaded, 0);
  EXPECT_EQ(p->lockHolder(), 7u);

  // Changed in memory only, then aborted; GetCached makes it current too.
  ProbeObject::of(p)->loaded = 3;
  ASSERT_TRUE(p->addField("system", "Note", "in memory"));
  w.engine.database->abortTransaction();
  DBObjectPtr q;
  ASSERT_TRUE(DBObjectPtr::GetCached(q, id));
  EXPECT_EQ(str(q->getStoredText()), "TType=MetaInfo\nAuthor=anne\nNote=stored\n");
  EXPECT_EQ(ProbeObject::of(q)->loaded, 0);

  // A later change does not write the aborted one.
  ASSERT_TRUE(p->addField("system", "Note", "aborted again"));
  w.engine.database->abortTransaction();
  // The Get refreshes p before the committed change, so the soup ends with Label and without
  // either aborted Note.
  ASSERT_TRUE(DBObjectPtr::Get(p, id));
  ASSERT_TRUE(p->changeObject("system", "add Label=later", true));
  w.engine.database->commitTransaction();
  EXPECT_EQ(w.stored(id), "TType=MetaInfo\nAuthor=anne\nNote=stored\nLabel=later\n");
}

TEST(AfterAbortTest, AnObjectInsertedByTheAbortedTransactionIsGone) {
  World w;
  DBAccessCache cache;
  const RStringSet none;
  DBObjectPtr kept, made;
  // kept is committed first, so the abort can only undo made.
  ASSERT_TRUE(DBObjectPtr::CreateNew(kept, BaseObject(0, "TType=MetaInfo\nNote=kept\n", false), "",
                                     cache, 1, "system", none, none));
  w.engine.database->commitTransaction();
  ASSERT_TRUE(DBObjectPtr::CreateNew(made, BaseObject(0, "TType=MetaInfo\nNote=aborted\n", false),
                                     "", cache, 1, "system", none, none));
  const ObjectID id = made->objectId();
  ASSERT_TRUE(objectCache().isMapped(id));
  w.engine.database->abortTransaction();
  EXPECT_FALSE(made->GetActive());
  // The abort removes the inserted object's map entry and leaves it inactive.
  EXPECT_FALSE(objectCache().isMapped(id));
  EXPECT_TRUE(kept->GetActive());
  EXPECT_TRUE(objectCache().isMapped(kept->objectId()));
  DBObjectPtr p;
  EXPECT_FALSE(DBObjectPtr::GetCached(p, id));
  {
    zrtest::StderrCapture err;
    World::setCode(0);
    // The record is gone from the soup too, so Get misses with 8; the capture swallows its log
    // line.
    EXPECT_FALSE(DBObjectPtr::Get(p, id));
    EXPECT_EQ(World::code(), 8);
  }
  EXPECT_FALSE(made->update());  // never written back
  EXPECT_EQ(World::code(), 18);
}

TEST(AfterAbortTest, ErasedObjectsReturnAndCachesAreEmptied) {
  World w;
  const ObjectID id = w.store(kStoredMeta);
  DBObjectPtr p;
  ASSERT_TRUE(DBObjectPtr::Get(p, id));
  ASSERT_TRUE(p->Erase());
  // An open-link id and two access caches, one of them unrelated to id; the abort must empty all
  // three.
  DBObject::openLinks().insert(5);
  DBAccessCache readerA, readerB;
  readerA.insert(id, 2);
  readerB.insert(9, 1);
  w.engine.database->abortTransaction();
  EXPECT_EQ(DBObject::openLinks().count(), 0);
  EXPECT_EQ(readerA.count(), 0);
  EXPECT_EQ(readerB.count(), 0);
  DBObjectPtr q;
  // The erased object returns active with its former stored text.
  ASSERT_TRUE(DBObjectPtr::Get(q, id));
  EXPECT_TRUE(q->GetActive());
  EXPECT_EQ(str(q->getStoredText()), str(p->getStoredText()));
  // The user-lock state is loaded again.
  const ObjectID other = w.store(kStoredMeta);
  DBObjectPtr o;
  ASSERT_TRUE(DBObjectPtr::Get(o, other));
  EXPECT_FALSE(o->hasUserLock());
  // w.store commits the lock record; the abort that follows only makes o reload its user-lock
  // state.
  w.store("TType=UserLock\nAuthor=anne\nZR_LockedObject=" + str(other.toString()) + "\n");
  w.engine.database->abortTransaction();
  ASSERT_TRUE(DBObjectPtr::Get(o, other));
  EXPECT_TRUE(o->hasUserLock());
}

// ---------------------------------------------------------------------------
// Client input of any bytes

TEST(NastyInputTest, ChangeTextsRightsAndRecordTextsOfAnyBytes) {
  World w;
  // Embedded NULs through explicit lengths, unbalanced and nested patterns, very long names and
  // values, CR/LF endings, and strings shaped like Rights values.
  const std::string nasty[] = {
      std::string("add \0Title=x", 12),
      std::string("rem Keyword~\0(", 14),
      std::string("add Ti\0tle=a\0b", 14),
      "\\\\\\\n\n\\",
      "rem",
      "rem =",
      "add ~~~",
      "add =",
      "rem Keyword~[",
      "rem Keyword~*",
      "rem Keyword~\\",
      "rem Keyword~(((((((((((((((((((((((((((((((a)))))))))))))))))))))))))))))))",
      "rem Keyword~a{2,",
      "rem Keyword~",
      "add Title=" + std::string(5000, 'x'),
      "add " + std::string(3000, 'N') + "=v",
      "\xff\xfe add Title=x",
      "add\tTitle=x",
      "add Title=x\r\nrem Title=x\r",
      "W:",
      "R:",
      ":",
      "|",
      ";;;",
      "W:u",
      "R:g",
      ",,,,",
      std::string("W:u \0bob", 8),
      "R:g staff,g,u,,g ,u  ,W:u",
      "W:;R:",
      "R:u anne;W:g " + std::string(4000, 'g'),
      "RW::;;||",
  };
  DBAccessCache cache;
  // Group sets that contain the empty name as well as staff.
  const RStringSet staff = [] {
    RStringSet s;
    s.insert("staff");
    s.insert("");
    return s;
  }();
  for (const std::string& input : nasty) {
    const RString text = zrtest::rstring(input);
    // As a change text, in both forms, on a stored object.
    for (bool newlineOnly : {true, false}) {
      // A fresh stored object for each form, so one input's change cannot affect the next.
      const ObjectID id = w.store(kStoredMeta);
      DBObjectPtr o;
      ASSERT_TRUE(DBObjectPtr::Get(o, id));
      World::setCode(0);
      const bool changed = o->changeObject("carl", text, newlineOnly);
      const int32_t code = World::code();
      // A success must leave code 0; a refusal may leave 0 or set only 20, 21 or 23.
      EXPECT_TRUE(changed ? code == 0 : (code == 0 || code == 20 || code == 21 || code == 23))
          << input << " " << code;
      // Undoes any change before the next input.
      w.engine.database->abortTransaction();
    }
    // As a Rights value, an unlink text and an author.
    BaseObject record(ObjectID(90),
                      RString("TType=LinkDest\nTimeOpen=") + text + "\nRights=" + text + "\n",
                      false);
    // Id 90 and a LinkDest record, so the probe uses the link-destination checks; the same bytes
    // fill both TimeOpen and Rights.
    DBObjectPtr d(new ProbeObject(Base::create(&record)));
    for (const char* user : {"carl", "anonymous", "", "bob"}) {
      // Any level outside 0 to 2 fails the test.
      const int32_t level = d->accessLevel(user, staff, staff);
      EXPECT_TRUE(level >= 0 && level <= 2) << input;
      DBAccessCache fresh;
      // Results are ignored here; these calls need only return.
      d->checkUnlink(fresh, user, text, staff, staff, false);
      d->checkWrite(fresh, 1, user, staff, staff);
    }
    // As a record text and a parameter text for CreateNew.
    DBObjectPtr p;
    // Result ignored; the call need only return for any bytes as record text and parameter text.
    DBObjectPtr::CreateNew(p, BaseObject(text), text, cache, 1, "carl", staff, staff);
    BaseObject stored(0, text, false);
    DBObjectPtr q(new ProbeObject(Base::create(&stored), DBObject::kNewObject));
    // A probe inserted directly, without CreateNew; the abort that follows discards it.
    q->CheckAndInsert();
    w.engine.database->abortTransaction();
  }
  // Random bytes as change texts.
  std::mt19937 rng(5);
  const ObjectID id = w.store(kStoredMeta);
  for (int round = 0; round < 300; ++round) {
    // Lengths from 0 to 63; about one byte in four is random, the rest come from an alphabet of
    // change-text tokens.
    std::string bytes(rng() % 64, '\0');
    const char alphabet[] = "addrem =~\\\n TitleKeyword.*(x";
    for (char& c : bytes)
      c = rng() % 4 == 0 ? static_cast<char>(rng()) : alphabet[rng() % (sizeof alphabet - 1)];
    DBObjectPtr o;
    ASSERT_TRUE(DBObjectPtr::Get(o, id));
    // Only that the call returns matters; the abort restores the object each round.
    o->changeObject("carl", zrtest::rstring(bytes), rng() % 2 == 0);
    w.engine.database->abortTransaction();
  }
}

}  // namespace
