// Walks over chains of stored objects far deeper than the stack they run on
// (20,000 levels on a 1 MiB stack, which a walk that recursed once per level
// overflows; ZR_TEST_WHOLE=1 makes the chains 200,000 levels long),
// built straight into the soup, the hierarchy cache and the anchor table in
// one transaction; and over cycles in the stored graph, which must end.
// Chains: collections (isBelow), clusters (isBelowInCluster) and anchors
// that belong to anchors (isBelow, the parent name, onSurface and Erase).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/smallstack.h"
#include "kit/sweep.h"
#include "objectfixture.h"
#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbcollection.h"

using objecttest::World;

namespace {

// The length of the long chains.
int32_t depth() { return zrtest::wholeSweeps() ? 200000 : 20000; }

const char kCollection[] = "TType=LinkDest\nTLinkDest=Collection\n";
const char kCluster[] = "TType=LinkDest\nTLinkDest=Collection\nCollectionType=Cluster\n";
const char kDocument[] = "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\n";
const char kAnchor[] = "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\n";

class Store {
 public:
  // The process-wide id sets start empty, as in a fresh server.
  Store() : w(false) { objecttest::clearIdSets(); }
  ~Store() { objecttest::clearIdSets(); }

  void begin() { w.engine.database->beginTransaction(17); }
  void commit() { w.engine.database->commitTransaction(); }

  // n records of text in the soup (inside the caller's transaction); their
  // ids in insertion order.
  std::vector<ObjectID> records(int32_t n, const std::string& text) {
    std::vector<ObjectID> ids;
    ids.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
      BaseObject lines(ObjectID(), RString(text.data(), int(text.size())), false);
      Base* record = Base::create(&lines);
      EXPECT_TRUE(w.engine.soup()->insert(record));
      ids.push_back(record->objectId());
      delete record;
    }
    return ids;
  }
  ObjectID record(const std::string& text) { return records(1, text)[0]; }
  // A collection edge, in the hierarchy cache only (all the walks read).
  void link(ObjectID child, ObjectID parent) { w.engine.cache().link(child, parent); }
  // Each collection of ids below the one before it.
  void chain(const std::vector<ObjectID>& ids) {
    for (size_t i = 1; i < ids.size(); ++i) link(ids[i], ids[i - 1]);
  }
  void anchorOf(ObjectID anchor, ObjectID document) {
    ASSERT_TRUE(w.engine.hyperlinks->insertAnchor(anchor, document));
  }

  // The object of id, held: a walk over more objects than the cache keeps
  // would drop it otherwise (a request holds the objects it works on).
  template <class Object, class Ptr>
  Object* get(ObjectID id) {
    Ptr p;
    if (!Ptr::Get(p, id)) return nullptr;
    held.push_back(p);
    return static_cast<Object*>(p.ptr());
  }
  DBCollection* collection(ObjectID id) { return get<DBCollection, DBCollectionPtr>(id); }
  DBAnchor* anchor(ObjectID id) { return get<DBAnchor, DBAnchorPtr>(id); }
  DBObject* object(ObjectID id) { return get<DBObject, DBObjectPtr>(id); }

  World w;
  std::vector<DBObjectPtr> held;
};

TEST(DeepChainTest, CollectionsAnsweredAndRecordedOnTheWay) {
  Store s;
  s.begin();
  const std::vector<ObjectID> ids = s.records(depth(), kCollection);
  const ObjectID other = s.record(kCollection);
  s.chain(ids);
  s.commit();
  struct {
    ObjectID target;
    bool below;
  } cases[] = {{ids.front(), true}, {other, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.below);
    ObjIdArray yes, no;
    yes.insert(c.target);
    bool below = !c.below;
    ASSERT_TRUE(
        zrtest::runOnSmallStack([&] { below = s.collection(ids.back())->isBelow(yes, no); }));
    ASSERT_EQ(below, c.below);
    // Every collection of the chain is recorded with its answer.
    EXPECT_EQ((c.below ? yes : no).count(), depth());
    EXPECT_EQ((c.below ? no : yes).count(), c.below ? 0 : 1);
  }
}

TEST(DeepChainTest, ClustersOnTheWayAreReported) {
  // x sits in the plain collection top and in the first of a chain of
  // clusters; only the last cluster sits in top.
  Store s;
  s.begin();
  const ObjectID top = s.record(kCollection);
  const ObjectID x = s.record(kCollection);
  const std::vector<ObjectID> clusters = s.records(depth(), kCluster);
  s.chain(std::vector<ObjectID>(clusters.rbegin(), clusters.rend()));
  s.link(clusters.back(), top);
  s.link(x, clusters.front());
  s.link(x, top);
  s.commit();
  ASSERT_TRUE(s.collection(clusters.front())->isCluster());
  ObjIdArray yes, no, out;
  yes.insert(top);
  bool below = false;
  ASSERT_TRUE(
      zrtest::runOnSmallStack([&] { below = s.collection(x)->isBelowInCluster(yes, no, out); }));
  EXPECT_TRUE(below);
  ASSERT_EQ(out.count(), 1);
  EXPECT_EQ(out[0], clusters.back());
}

// The document sits in the collection "top"; the first anchor belongs to
// the document, each further anchor to the one before it.
struct AnchorChain {
  AnchorChain(Store& s, int32_t depth) {
    s.begin();
    top = s.record(std::string(kCollection) + "Name=top\n");
    document = s.record(kDocument);
    EXPECT_TRUE(s.w.engine.hierarchy->insertDocument(document, top));
    anchors = s.records(depth, kAnchor);
    for (size_t i = 0; i < anchors.size(); ++i)
      s.anchorOf(anchors[i], i ? anchors[i - 1] : document);
    s.commit();
  }
  ObjectID top, document;
  std::vector<ObjectID> anchors;
};

// Each walk of an anchor up or down the chain, on a chain of its own.
TEST(DeepChainTest, AnchorsOfAnchorsAskTheirOwners) {
  struct {
    const char* walk;
    std::function<void(Store&, const AnchorChain&)> check;
  } cases[] = {
      {"isBelow",
       [](Store& s, const AnchorChain& chain) {
         ObjIdArray yes, no;
         yes.insert(chain.top);
         EXPECT_TRUE(s.anchor(chain.anchors.back())->isBelow(yes, no));
       }},
      {"the parent name",
       [](Store& s, const AnchorChain& chain) {
         RString name;
         EXPECT_TRUE(s.anchor(chain.anchors.back())->getParentName(name));
         EXPECT_STREQ(name.chars(), "top");
       }},
      {"the surface, found only at the last anchor",
       [](Store& s, const AnchorChain& chain) {
         DBObject* doc = s.object(chain.document);
         EXPECT_FALSE(doc->onSurface(false));
         DBObject::surfaceIds().insert(chain.anchors.back());
         EXPECT_TRUE(doc->onSurface(false));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.walk);
    Store s;
    const AnchorChain chain(s, depth());
    ASSERT_TRUE(zrtest::runOnSmallStack([&] { c.check(s, chain); }));
  }
}

// Erasing the document erases every anchor of the chain. The table's
// pending deletions grow with each anchor erased in one transaction, so the
// chain is shorter: 5,000 levels on a quarter of the small stack, as many
// levels per byte of stack as the other chains (a recursion per level
// overflows it); ZR_TEST_WHOLE=1 makes it 20,000 on the whole small stack.
TEST(DeepChainTest, AnchorsOfAnchorsGoWithTheirDocument) {
  const bool whole = zrtest::wholeSweeps();
  Store s;
  const AnchorChain chain(s, whole ? 20000 : 5000);
  DBObject* doc = s.object(chain.document);
  s.begin();
  bool erased = false;
  ASSERT_TRUE(zrtest::runOnSmallStack([&] { erased = doc->Erase(); },
                                      whole ? zrtest::kSmallStack : zrtest::kSmallStack / 4));
  EXPECT_TRUE(erased);
  s.commit();
  const std::vector<ObjectID>& a = chain.anchors;
  for (ObjectID id : {a.front(), a[a.size() / 2], a.back(), chain.document})
    EXPECT_EQ(s.w.stored(id), "") << id.toString().chars();
  ObjIdArray rows;
  EXPECT_EQ(s.w.engine.hyperlinks->getAnchorsOfDocument(a[a.size() / 2], rows), 0);
}

TEST(DeepChainTest, CyclesInTheStoredGraphEnd) {
  Store s;
  s.begin();
  const ObjectID top = s.record(std::string(kCollection) + "Name=top\n");
  // Collections a and b hold each other; c also sits in top.
  const ObjectID a = s.record(kCollection), b = s.record(kCollection), c = s.record(kCollection);
  s.link(a, b);
  s.link(b, a);
  s.link(c, a);
  s.link(c, top);
  // Clusters k1 and k2 hold each other; x sits in k1.
  const ObjectID k1 = s.record(kCluster), k2 = s.record(kCluster), x = s.record(kCollection);
  s.link(k1, k2);
  s.link(k2, k1);
  s.link(x, k1);
  // Anchors p and q belong to each other.
  const ObjectID p = s.record(kAnchor), q = s.record(kAnchor);
  s.anchorOf(p, q);
  s.anchorOf(q, p);
  s.commit();

  // No way up from the cycle: no for both, recorded.
  ObjIdArray yes, no;
  yes.insert(top);
  EXPECT_FALSE(s.collection(a)->isBelow(yes, no));
  EXPECT_TRUE(no.contains(a) && no.contains(b));
  // A way out of it through another parent.
  EXPECT_TRUE(s.collection(c)->isBelow(yes, no));
  ObjIdArray out;
  EXPECT_FALSE(s.collection(x)->isBelowInCluster(yes, no, out));
  EXPECT_EQ(out.count(), 0);

  DBAnchor* anchor = s.anchor(p);
  ASSERT_NE(anchor, nullptr);
  EXPECT_FALSE(anchor->isBelow(yes, no));
  RString name;
  EXPECT_FALSE(anchor->getParentName(name));
  EXPECT_FALSE(anchor->onSurface(true));
  s.begin();
  EXPECT_TRUE(anchor->Erase());
  s.commit();
  EXPECT_EQ(s.w.stored(p), "");
  EXPECT_EQ(s.w.stored(q), "");
}

}  // namespace
