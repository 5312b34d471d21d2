// Document lists: normalising through the treap, the heap sort by weight
// (pinned against a hand-run of its steps, equal weights included), restrict
// and truncate, union and intersection, and the stream form on both request
// stream kinds with the counts a peer must not be able to use.
#include "common/fulltext/common/doclist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/Dispatch/tiorpcstream.h"
#include "kit/capture.h"
#include "kit/memio.h"
#include "kit/tio.h"

namespace {

// One test document as listOf takes it; an empty positions vector gives the document no position
// list at all (a null pointer), which is not the same as an empty list.
struct Doc {
  uint32_t id;
  float weight;
  std::vector<int32_t> positions;
};

// Builds a heap list of weight 1 through add(), one node per Doc in the given order with
// duplicates kept, so the result starts unnormalised; the caller releases it with unref().
FtDocList* listOf(const std::vector<Doc>& docs) {
  FtDocList* l = new FtDocList(1.0f);
  for (const Doc& d : docs) {
    PositionList p;
    for (int32_t x : d.positions) p.insert(x);
    // A fresh PositionList is filled for each Doc, and its address is passed only when the Doc has
    // positions.
    l->add(new FtDocListNode(
        new FtDocument(d.id, Features(d.weight, d.positions.empty() ? nullptr : &p))));
  }
  return l;
}

// Ids in list order, walking first() and next() until next() returns null.
std::vector<uint32_t> idsIn(const FtDocList& l) {
  std::vector<uint32_t> out;
  for (FtDocListNode* n = l.first(); n; n = l.next(n)) out.push_back(n->doc->id.value());
  return out;
}

// Node addresses rather than ids, so a test can tell that a sort left every node where it was and
// did not just rebuild equal ids.
std::vector<const FtDocListNode*> nodesIn(const FtDocList& l) {
  std::vector<const FtDocListNode*> out;
  for (FtDocListNode* n = l.first(); n; n = l.next(n)) out.push_back(n);
  return out;
}

typedef std::vector<uint32_t> Ids;

// Ids 9, 5 and 7 each come more than once. The weights of id 9 fold pairwise in arrival order,
// with combine taking the root of the mean of squares: combine(1, 1) is 1, then combine(1, 4) is
// sqrt((1 + 16) / 2), which is sqrt(8.5). Folding all three at once would give sqrt(6) instead.
TEST(FtDocListTest, NormaliseFoldsDuplicatesPairwiseInArrivalOrder) {
  FtDocList* l = listOf({{9, 1.0f, {}},
                         {5, 2.0f, {4}},
                         {9, 1.0f, {}},
                         {0x80000000u, 1.0f, {}},
                         {9, 4.0f, {}},
                         {5, 2.0f, {}},
                         {7, 1.0f, {1}},
                         {7, 1.0f, {3, 1}}});
  // add() alone leaves the list unnormalised until normalise() runs.
  EXPECT_TRUE(l->unnormalised());
  l->normalise();
  EXPECT_FALSE(l->unnormalised());
  EXPECT_EQ(l->count(), 4);
  // 0x80000000 sorts last, so ids are compared as unsigned and not as int32.
  EXPECT_EQ(idsIn(*l), (Ids{5, 7, 9, 0x80000000u}));  // unsigned order
  FtDocListNode* n5 = l->first();
  FtDocListNode* n7 = l->next(n5);
  FtDocListNode* n9 = l->next(n7);
  EXPECT_NEAR(n9->doc->features.weight(), std::sqrt(8.5), 1e-5);  // about 2.92
  // Combining one document that has positions with one that has none gives no list, as in the
  // Features tests.
  EXPECT_EQ(n5->doc->features.positions(), nullptr);              // only one had positions
  ASSERT_NE(n7->doc->features.positions(), nullptr);
  EXPECT_EQ(n7->doc->features.positions()->count(), 2);  // {1} and {1, 3}
  l->unref();
}

// sort(1) orders by descending weight. The expected orders are hand runs of the heap sort, so
// equal weights (ids 2, 3 and 6 in the first case) come out in the order the sift-downs leave
// them. Any other sort algorithm changes these expectations.
TEST(FtDocListTest, SortByWeightFollowsTheHeapSortSteps) {
  // Orders worked by hand through the sift-down steps; a stable sort would
  // give 4 2 3 6 1 5 7 and 4 1 2 3.
  struct Case {
    std::vector<Doc> docs;
    Ids expected;
  } cases[] = {
      {{{1, 1, {}}, {2, 2, {}}, {3, 2, {}}, {4, 3, {}}, {5, 1, {}}, {6, 2, {}}, {7, 0.5f, {}}},
       {4, 2, 6, 3, 1, 5, 7}},
      {{{1, 1, {}}, {2, 1, {}}, {3, 1, {}}, {4, 2, {}}}, {4, 2, 3, 1}},
      {{{1, 5, {}}}, {1}},
  };
  for (Case& c : cases) {
    FtDocList* l = listOf(c.docs);
    l->sort(1);
    EXPECT_EQ(l->sortOrder(), 1);
    EXPECT_EQ(idsIn(*l), c.expected);
    // The weight sort uses a shared document order, and the test requires it to be back at 0 once
    // sort returns.
    EXPECT_EQ(FtDocument::order(), 0);  // restored after the sort
    // Again: nothing moves.
    const std::vector<const FtDocListNode*> before = nodesIn(*l);
    // Sorting an already weight-sorted list again must keep every node at its address.
    l->sort(1);
    EXPECT_EQ(nodesIn(*l), before);
    // By id again: ascending.
    l->sort(0);
    Ids sorted = c.expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(idsIn(*l), sorted);
    l->unref();
  }
}

// append() does not mark the list unnormalised, and the weights 2, 2, 2, 1 already descend, so
// sort(1) must neither fold nor move a single node.
TEST(FtDocListTest, AlreadySortedListKeepsEveryNode) {
  FtDocList l(1.0f);
  for (uint32_t id : {3u, 1u, 2u}) l.append(ObjectID(id), Features(2.0f));  // equal weights
  l.append(ObjectID(9), Features(1.0f));
  const std::vector<const FtDocListNode*> before = nodesIn(l);
  l.sort(1);  // not unnormalised: no folding, no reorder needed
  EXPECT_EQ(nodesIn(l), before);
}

// restrictTo keeps only ids found in keep and leaves them in list order (4 before 2), not in
// keep's order.
TEST(FtDocListTest, RestrictTruncateIdsAndCopies) {
  ObjIdArray keep;
  for (uint32_t id : {2u, 4u, 9u}) keep.insert(ObjectID(id));
  FtDocList l(0.5f);
  for (uint32_t id : {4u, 1u, 2u, 3u}) l.append(ObjectID(id), Features(1.0f));
  l.restrictTo(keep);
  EXPECT_EQ(idsIn(l), (Ids{4, 2}));

  // The copy takes the weight and gets documents of its own, so its doc pointers differ from the
  // original's.
  FtDocList copy(l);
  EXPECT_FLOAT_EQ(copy.weight(), 0.5f);
  EXPECT_EQ(idsIn(copy), (Ids{4, 2}));
  EXPECT_NE(copy.first()->doc, l.first()->doc);
  // ids() gives 2 first although the list holds 4 first.
  const ObjIdArray ids = l.ids();
  ASSERT_EQ(ids.count(), 2);
  EXPECT_EQ(ids[0].value(), 2u);

  // A list built from an id array starts normalised with one entry per id. truncate(0) still
  // leaves the first entry (id 2), and truncate on an empty list leaves it empty.
  FtDocList three(ObjIdArray{keep});
  EXPECT_FALSE(three.unnormalised());
  EXPECT_EQ(three.count(), 3);
  three.truncate(0);
  EXPECT_EQ(idsIn(three), (Ids{2}));
  three.clear();
  three.truncate(5);
  EXPECT_EQ(three.count(), 0);
}

// Returns nothing for every unmatched document.
class DropAction : public DocAction {
 public:
  FtDocument* doIt(const FtDocument*, const FtDocument*) override { return nullptr; }
};

// In all three cases merge empties both inputs into the result. With a null second action,
// documents found in one list only are kept and id 3's weights add to 1 + 2 = 3. DropAction keeps
// only id 3, and the two-argument merge intersects, giving 1 + 1.5 = 2.5.
TEST(FtDocListTest, UnionAndIntersection) {
  DocAction both;
  DropAction drop;
  {
    FtDocList* a = listOf({{3, 1, {}}, {1, 1, {}}});
    FtDocList* b = listOf({{3, 2, {}}, {2, 1, {}}});
    FtDocList* u = a->merge(*b, &both, nullptr);
    EXPECT_EQ(idsIn(*u), (Ids{1, 2, 3}));
    EXPECT_FLOAT_EQ(u->next(u->next(u->first()))->doc->features.weight(), 3.0f);
    EXPECT_EQ(a->count() + b->count(), 0);
    u->unref();
    a->unref();
    b->unref();
  }
  {
    FtDocList* a = listOf({{1, 1, {}}, {3, 1, {}}});
    FtDocList* b = listOf({{2, 1, {}}, {3, 1, {}}, {7, 1, {}}});
    FtDocList* u = a->merge(*b, &both, &drop);
    EXPECT_EQ(idsIn(*u), (Ids{3}));
    EXPECT_FALSE(u->unnormalised());
    u->unref();
    a->unref();
    b->unref();
  }
  {
    FtDocList* a = listOf({{1, 1, {}}, {3, 1, {}}});
    FtDocList* b = listOf({{2, 1, {}}, {3, 1.5f, {}}});
    // Merging a weight-sorted input must still give a result in id order.
    b->sort(1);  // brought back to id order by the merge
    FtDocList* i = a->merge(*b, &both);
    EXPECT_EQ(idsIn(*i), (Ids{3}));
    EXPECT_FLOAT_EQ(i->first()->doc->features.weight(), 2.5f);
    EXPECT_EQ(a->count() + b->count(), 0);
    i->unref();
    a->unref();
    b->unref();
  }
}

// Each misuse must abort with its own message: a missing action, a sort order other than 0 or 1,
// documents with different ids, and a combined weight that comes out null.
TEST(FtDocListDeathTest, ProgrammingErrors) {
  FtDocList a(1.0f), b(1.0f);
  EXPECT_DEATH(a.merge(b, nullptr, nullptr), "no DocAction \\(1\\) specified");
  EXPECT_DEATH(a.merge(b, nullptr), "no DocAction for merging specified");
  a.append(ObjectID(1), Features(1.0f));
  a.append(ObjectID(2), Features(1.0f));
  EXPECT_DEATH(a.sort(2), "unknown value of sort order");
  DocAction act;
  FtDocument x(1, Features(1.0f)), y(2, Features(1.0f)), z(1, Features(-1.0f));
  EXPECT_DEATH(act.doIt(&x, &y), "documents with different ids");
  EXPECT_DEATH(act.doIt(&x, &z), "null weight");
}

// ---- the stream form ----------------------------------------------------

std::string le32(uint32_t v) {
  // The four bytes of v, least significant first.
  std::string b(4, '\0');
  for (int k = 0; k < 4; ++k) b[size_t(k)] = static_cast<char>((v >> (8 * k)) & 0xff);
  return b;
}

// Both request stream kinds: write a list in one request, read one back.
struct SocketKind {
  SocketKind(bool binary, bool swap) : link(binary, swap) {}
  rpcstream& out() { return link.s; }
  std::string sent() { return link.peerReceived(); }
  bool receive(const std::string& bytes) {
    link.peerSends(bytes);
    RpcHdr h;
    return link.readHeader(h);
  }
  template <typename T>
  bool read(T& v) {
    link.s >> v;
    return !link.s.fail();
  }
  zrtest::RpcLink link;
};

// Request stream over an in-memory transport, taking the same calls as SocketKind so one typed
// test runs on both.
struct TransparentKind {
  TransparentKind(bool binary, bool swap) : io(new zrtest::MemoryIO) {
    s.attach(TransparentIOPtr(io));
    s.setBinary(binary);
    s.setSwap(swap);
  }
  TIOrpcstream& out() { return s; }
  // Returns what was written since the last call and clears it, so each call sees only new bytes.
  std::string sent() {
    std::string b = io->written;
    io->written.clear();
    return b;
  }
  // The header read is retried while the stream reports an incomplete request. It gives false if
  // the stream goes bad or the request is still incomplete after 10 tries.
  bool receive(const std::string& bytes) {
    io->input += bytes;
    RpcHdr h;
    for (int i = 0; i < 10; ++i) {
      s >> h;
      if (!s.good()) return false;
      if (!s.incomplete_request()) return true;
    }
    return false;
  }
  template <typename T>
  bool read(T& v) {
    s >> v;
    return !s.fail();
  }
  zrtest::MemoryIO* io;  // owned by the stream's reference
  TIOrpcstream s;
};

// Every TYPED_TEST below runs once with each stream kind.
template <typename Kind>
class DocListStreamTest : public ::testing::Test {};
typedef ::testing::Types<SocketKind, TransparentKind> Kinds;
TYPED_TEST_SUITE(DocListStreamTest, Kinds);

// A text request around body: a length field 10 columns wide, a blank, then "1 2 " for RpcHdr(1,
// 2). The length counts those 11 characters, so an empty body gives rest "1 2 " of size 4 and a
// length of 15.
std::string textRequest(const std::string& body) {
  const std::string rest = "1 2 " + body;
  char len[16];
  std::snprintf(len, sizeof len, "%10zu ", 11 + rest.size());
  return len + rest;
}

// In text, the count comes first, then id, weight and position count for each document, then the
// positions. The ids print unsigned (4294967294), the positions ascending (3 7) whatever order
// they were given in, and the documents stay in the order they were added.
TYPED_TEST(DocListStreamTest, TextBytesAndRoundTrips) {
  {
    TypeParam k(false, false);
    FtDocList* l = listOf({{0xfffffffeu, 0.5f, {7, 3}}, {4, 1.25f, {}}});
    k.out() << RpcHdr(1, 2) << *l << std::flush;
    EXPECT_EQ(k.sent(), textRequest("2 4294967294 0.5 2 3 7 4 1.25 0 "));
    l->unref();
  }
  for (bool swap : {false, true}) {
    TypeParam writer(true, swap);
    FtDocList* l = listOf({{0x80000001u, 2.5f, {9, 1}}, {4, 1.0f, {}}});
    writer.out() << RpcHdr(1, 2) << *l << std::flush;
    // The bytes go back into a reader of the same binary encoding; a
    // swapped writer's bytes are read by a host of the other order, so
    // only the unswapped bytes round-trip here.
    if (swap) {
      l->unref();
      continue;
    }
    TypeParam reader(true, false);
    ASSERT_TRUE(reader.receive(writer.sent()));
    FtDocList back(1.0f);
    ASSERT_TRUE(reader.read(back));
    // A list read from the stream is unnormalised, like one filled by add().
    EXPECT_TRUE(back.unnormalised());
    EXPECT_EQ(idsIn(back), (Ids{0x80000001u, 4}));
    EXPECT_FLOAT_EQ(back.first()->doc->features.weight(), 2.5f);
    EXPECT_EQ(back.first()->doc->features.positions()->count(), 2);
    l->unref();
  }
}

// The body holds four documents: 5 with weight 0.5 and positions 7 3 7, 6 with weight 0, 8 with
// nan and 9 with -inf. The repeated 7 is read once, and 6, 8 and 9 are skipped, so only 5 is left.
// The entry 77 added beforehand does not survive the read, and only the message for 6 is checked.
TYPED_TEST(DocListStreamTest, ReadsPositionsAsASetAndSkipsBadWeights) {
  TypeParam k(false, false);
  ASSERT_TRUE(k.receive(textRequest("4 5 0.5 3 7 3 7 6 0 0 8 nan 1 2 9 -inf 0 ")));
  FtDocList l(1.0f);
  l.append(ObjectID(77), Features(1.0f));  // emptied by the read
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  ASSERT_TRUE(k.read(l));
  EXPECT_EQ(idsIn(l), (Ids{5}));
  const PositionList* p = l.first()->doc->features.positions();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count(), 2);
  EXPECT_EQ((*p)[0], 3);
  EXPECT_EQ((*p)[1], 7);
  EXPECT_NE(err.text().find("document 0x00000006 skipped"), std::string::npos);
}

// Each body has a negative count, a count larger than the bytes left, or a document missing. The
// read must fail and leave the list empty.
TYPED_TEST(DocListStreamTest, CountsThatDoNotFitFailBeforeAllocating) {
  const std::string bodies[] = {
      "-1 ",                   // negative count
      "1000000000 1 1 0 ",     // far more documents than bytes
      "1 5 0.5 -3 ",           // negative position count
      "1 5 0.5 200000000 1 ",  // more positions than bytes
      "2 5 0.5 0 ",            // the second document is missing
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    TypeParam k(false, false);
    ASSERT_TRUE(k.receive(textRequest(body)));
    FtDocList l(1.0f);
    EXPECT_FALSE(k.read(l));
    EXPECT_EQ(l.count(), 0);
  }
  // In binary a huge count is refused the same way.
  TypeParam k(true, false);
  // In binary, numbers go in host order, so the little-endian bytes are reversed on a big-endian
  // host.
  const bool little = zrtest::littleEndian();
  auto num = [little](uint32_t v) {
    std::string b = le32(v);
    return little ? b : std::string(b.rbegin(), b.rend());
  };
  const std::string body = num(0x7fffffffu);
  // In binary, the length field counts itself and the two header numbers (12 bytes) plus the body;
  // the body is a single document count of 0x7fffffff.
  ASSERT_TRUE(k.receive(num(12 + uint32_t(body.size())) + num(1) + num(2) + body));
  FtDocList l(1.0f);
  EXPECT_FALSE(k.read(l));
}

}  // namespace
