/*
 * Keeps a doubly linked list of owned documents between two sentinel nodes, and provides the
 * order-dependent comparisons of FtDocument. normalise folds duplicate ids through a treap and
 * refills the list in ascending id order. sort switches the process-wide order only while it runs.
 * The two merges first bring both inputs to id order through idOrder_, then walk them in step,
 * emptying both into a new list. The stream readers check each count against the bytes left in the
 * request before reading any document, and they mark what they read as unnormalised.
 */
#include "common/fulltext/common/doclist.h"

#include <cmath>
#include <ios>
#include <vector>

#include "common/utils/treap.h"
#include "common/utils/zrassert.h"

namespace {

// Passed to every assertion in this file as its location.
const char kPath[] = "src/common/fulltext/common/doclist";

// The order FtDocument's comparisons follow; switched only inside sort().
int32_t gDocOrder = 0;

// Duplicate ids met while normalising fold their features together.
struct FoldTraits {
  // Three-way comparison of the unsigned ids, giving -1, 0 or 1.
  static int compare(uint32_t a, uint32_t b) { return a < b ? -1 : (b < a ? 1 : 0); }
  // The treap calls this for an id it already holds. Combining 0.6 and 0.8 gives sqrt((0.36 +
  // 0.64) / 2), about 0.707.
  static Features mergeDataList(const Features& given, const Features& stored) {
    return Features::combine(stored, given);
  }
};
// Keyed by the unsigned id, so normalise meets each id once however often it appears in the list.
typedef Treap<uint32_t, Features, FoldTraits> FoldTreap;

class AppendVisitor : public TreapVisitor<uint32_t, Features> {
 public:
  explicit AppendVisitor(FtDocList& list) : list_(list) {}
  // Called once per id during the traversal, re-appending the folded document to the list being
  // normalised.
  void inorder(const uint32_t& id, const Features& f) override { list_.append(ObjectID(id), f); }

 private:
  FtDocList& list_;
};

}  // namespace

bool FtDocument::operator<(const FtDocument& o) const {
  // Under order 0 the comparison uses the unsigned id value, so ids compare as unsigned numbers.
  if (gDocOrder == 0) return id.value() < o.id.value();
  return features.weight() > o.features.weight();
}

bool FtDocument::operator==(const FtDocument& o) const {
  // Under order 1, two documents with different ids but equal weights compare equal.
  if (gDocOrder == 0) return id.value() == o.id.value();
  return features.weight() == o.features.weight();
}

int32_t FtDocument::order() { return gDocOrder; }

FtDocument* DocAction::doIt(const FtDocument* a, const FtDocument* b) {
  // Asserts that both documents are present and share an id. The positions of either are not
  // carried over; 0.25 and 0.5 give 0.75, and weights that sum to 0 reach the null-weight
  // assertion in Features.
  ZR_ASSERT(a && b && a->id == b->id, "DocAction:::doIt(): documents with different ids", kPath);
  return new FtDocument(a->id, Features(a->features.weight() + b->features.weight()));
}

FtDocList::FtDocList(float weight)
    : weight_(weight), count_(0), unnormalised_(false), sortOrder_(0) {
  // Links the sentinels to each other, so an empty list has first() null and count 0.
  head_.next = &tail_;
  tail_.prev = &head_;
}

FtDocList::FtDocList(const ObjIdArray& ids) : FtDocList(1.0f) {
  for (int32_t i = 0; i < ids.count(); ++i) append(ids[i], Features(1.0f));
}

// Delegates to the weight constructor first, so that the sentinels are linked before operator=
// calls clear() on them.
FtDocList::FtDocList(const FtDocList& o) : FtDocList(o.weight_) { *this = o; }

FtDocList& FtDocList::operator=(const FtDocList& o) {
  if (this == &o) return *this;
  clear();
  weight_ = o.weight_;
  unnormalised_ = o.unnormalised_;
  sortOrder_ = o.sortOrder_;
  // Rebuilds the list with deep copies of each document, in the same order.
  for (FtDocListNode* n = o.first(); n; n = o.next(n)) append(n->doc->id, n->doc->features);
  return *this;
}

FtDocList::~FtDocList() { clear(); }

void FtDocList::append(FtDocListNode* node) { insertBefore(node, &tail_); }

void FtDocList::add(FtDocListNode* node) {
  unnormalised_ = true;
  append(node);
}

void FtDocList::insertBefore(FtDocListNode* node, FtDocListNode* position) {
  // A node cannot go before head_; inserting before tail_ is an append.
  ZR_ASSERT(node && position && position != &head_, "FtDocList::insertBefore(): bad node", kPath);
  node->next = position;
  node->prev = position->prev;
  position->prev->next = node;
  position->prev = node;
  ++count_;
}

FtDocListNode* FtDocList::popFirst() {
  FtDocListNode* n = first();
  if (n) unlink(n);
  return n;
}

void FtDocList::unlink(FtDocListNode* node) {
  ZR_ASSERT(node && node != &head_ && node != &tail_, "FtDocList::unlink(): bad node", kPath);
  node->prev->next = node->next;
  node->next->prev = node->prev;
  // Clears the links so that the node carries no pointers into this list.
  node->prev = node->next = nullptr;
  --count_;
}

void FtDocList::clear() {
  while (FtDocListNode* n = popFirst()) delete n;
}

// Empties the list into the treap, deleting each node as it goes, and then refills the list from
// the treap's in-order visit. The result has one document per id in ascending id, and its sort
// order is 0.
void FtDocList::normalise() {
  sortOrder_ = 0;
  FoldTreap treap;
  while (FtDocListNode* n = popFirst()) {
    treap.insert(n->doc->id.value(), n->doc->features);
    delete n;
  }
  AppendVisitor visitor(*this);
  treap.traverse(visitor);
  unnormalised_ = false;
}

void FtDocList::sort(int32_t order) {
  // A normalised list is already in id order, so a request for order 0 needs nothing more.
  if (unnormalised_) {
    normalise();
    if (order == 0) return;
  }
  if (order == sortOrder_) return;
  ZR_ASSERT(order == 0 || order == 1, "FtDocList::sort(): unknown value of sort order", kPath);
  sortOrder_ = order;
  // The previous order is restored at the end, so outside sort the order stays as it was.
  const int32_t saved = gDocOrder;
  gDocOrder = order;
  if (count_ >= 2) {
    // The heap sort works on an array of slots that carry the compared
    // value beside the node, so that comparisons touch no node; the steps
    // (and so the order of equal documents) are those on the nodes.
    struct Slot {
      float weight;
      uint32_t id;
      FtDocListNode* node;
    };
    const bool byWeight = order == 1;
    auto before = [byWeight](const Slot& x, const Slot& y) {
      return byWeight ? x.weight > y.weight : x.id < y.id;
    };
    const int32_t n = count_;
    // Index 0 is unused, so that the children of slot i are 2i and 2i + 1.
    std::vector<Slot> a(size_t(n) + 1);  // a[1..n]
    bool outOfOrder = false;
    for (int32_t i = 1; i <= n; ++i) {
      // Pops every node off the list, so count_ falls to 0 while the slots hold the nodes; n keeps
      // the original count.
      FtDocListNode* node = popFirst();
      a[size_t(i)] = Slot{node->doc->features.weight(), node->doc->id.value(), node};
      // Only an adjacent pair whose later element must come first marks the list as out of order.
      // Weights 0.9, 0.5, 0.5 under order 1 pass this check and are re-appended unchanged.
      if (i > 1 && before(a[size_t(i)], a[size_t(i - 1)])) outOfOrder = true;
    }
    if (!outOfOrder) {
      for (int32_t i = 1; i <= n; ++i) append(a[size_t(i)].node);
    } else {
      // Moves slot i down below the child that must come first, so that the root of slots 1..m
      // becomes the document that comes first. On a tie between the children, the left child is
      // taken.
      auto siftDown = [&a, &before](int32_t i, int32_t m) {
        for (;;) {
          const int32_t l = 2 * i;
          if (l > m) return;
          if (before(a[size_t(l)], a[size_t(i)])) {
            if (l == m) {
              std::swap(a[size_t(i)], a[size_t(l)]);
              return;
            }
            if (before(a[size_t(l + 1)], a[size_t(i)]) && before(a[size_t(l + 1)], a[size_t(l)])) {
              std::swap(a[size_t(i)], a[size_t(l + 1)]);
              i = l + 1;
            } else {
              std::swap(a[size_t(i)], a[size_t(l)]);
              i = l;
            }
          } else {
            if (l == m) return;
            if (!before(a[size_t(l + 1)], a[size_t(i)])) return;
            std::swap(a[size_t(i)], a[size_t(l + 1)]);
            i = l + 1;
          }
        }
      };
      // Builds the heap bottom-up from the last parent.
      for (int32_t i = n / 2; i >= 1; --i) siftDown(i, n);
      // Each pass takes the root, moves the last slot to the top and sifts it down, so the
      // documents are appended in order. When m is 1, siftDown(1, 0) returns at once.
      for (int32_t m = n; m >= 1; --m) {
        FtDocListNode* taken = a[1].node;
        a[1] = a[size_t(m)];
        siftDown(1, m - 1);
        append(taken);
      }
    }
  }
  gDocOrder = saved;
}

void FtDocList::restrictTo(const ObjIdArray& ids) {
  FtDocListNode* n = first();
  while (n) {
    // The successor is read before unlink, which clears the node's links.
    FtDocListNode* following = next(n);
    if (!ids.contains(n->doc->id)) {
      unlink(n);
      delete n;
    }
    n = following;
  }
}

void FtDocList::truncate(int32_t n) {
  // Even truncate(0) keeps one document; an empty list stays empty.
  if (n < 1) n = 1;
  while (count_ > n) {
    FtDocListNode* last = tail_.prev;
    unlink(last);
    delete last;
  }
}

ObjIdArray FtDocList::ids() const {
  ObjIdArray out;
  if (count_ == 0) return out;
  ObjectID* buffer = new ObjectID[size_t(count_)]();
  int32_t i = 0;
  // Fills the array in list order.
  for (FtDocListNode* n = first(); n; n = next(n)) buffer[i++] = n->doc->id;
  out.adopt(count_, buffer, count_);
  return out;
}

// After this call the list holds one document per id in id order when it was unnormalised;
// otherwise a weight-sorted list is re-sorted by id.
void FtDocList::idOrder_() {
  if (unnormalised_)
    normalise();
  else if (sortOrder_ != 0)
    sort(0);
}

// A document without a partner: through the single action, or moved as it is.
void FtDocList::appendOrMove_(FtDocListNode* node, DocAction* single, bool left) {
  // A single action may return null, which drops the document; either way the old node is deleted.
  // Without an action the node itself is moved, and no document is copied.
  if (single) {
    FtDocument* d = left ? single->doIt(node->doc, nullptr) : single->doIt(nullptr, node->doc);
    if (d) append(d);
    delete node;
  } else {
    append(node);
  }
}

FtDocList* FtDocList::merge(FtDocList& other, DocAction* both, DocAction* single) {
  ZR_ASSERT(both != nullptr, "FtDocList::merge(): no DocAction (1) specified", kPath);
  FtDocList* result = new FtDocList(1.0f);
  idOrder_();
  other.idOrder_();
  // Union in id order. With this = 2,5 and other = 1,5,7: 1 is moved as a right-side single, 2 as
  // a left-side single, 5 goes to both, and the remaining 7 is moved as a right-side single,
  // giving 1,2,5,7.
  while (FtDocListNode* a = first()) {
    FtDocListNode* b;
    while ((b = other.first()) && b->doc->id.value() < a->doc->id.value()) {
      other.unlink(b);
      result->appendOrMove_(b, single, false);
    }
    unlink(a);
    // A document that both doIt returns null for is dropped; both input nodes are deleted either
    // way.
    if (b && b->doc->id == a->doc->id) {
      other.unlink(b);
      if (FtDocument* d = both->doIt(a->doc, b->doc)) result->append(d);
      delete a;
      delete b;
    } else {
      result->appendOrMove_(a, single, true);
    }
  }
  while (FtDocListNode* b = other.popFirst()) result->appendOrMove_(b, single, false);
  return result;
}

FtDocList* FtDocList::merge(FtDocList& other, DocAction* action) {
  ZR_ASSERT(action != nullptr, "FtDocList::merge(): no DocAction for merging specified", kPath);
  FtDocList* result = new FtDocList(1.0f);
  idOrder_();
  other.idOrder_();
  // Intersection. With this = 2,5 and other = 1,5,7, only 5 reaches the action; 1 is deleted in
  // the inner loop and 7 by the final clear.
  while (FtDocListNode* a = popFirst()) {
    FtDocListNode* b;
    while ((b = other.first()) && b->doc->id.value() < a->doc->id.value()) {
      other.unlink(b);
      delete b;
    }
    if (b && b->doc->id == a->doc->id) {
      other.unlink(b);
      if (FtDocument* d = action->doIt(a->doc, b->doc)) result->append(d);
      delete b;
    }
    delete a;
  }
  other.clear();
  return result;
}

ostreamb& operator<<(ostreamb& s, const FtDocList& list) {
  // Writes the same layout that readList reads: count, then id, weight, k and the positions for
  // each document.
  s << list.count();
  for (FtDocListNode* n = list.first(); n; n = list.next(n)) {
    const Features& f = n->doc->features;
    const PositionList* p = f.positions();
    s << n->doc->id.value() << f.weight() << static_cast<int32_t>(p ? p->count() : 0);
    if (p)
      for (int32_t i = 0; i < p->count(); ++i) s << (*p)[i];
  }
  return s;
}

namespace {

// The least bytes one document takes: id, weight ("1 ") and k.
int64_t leastDocBytes(const iosb& s) { return s.binary() ? 4 + 2 + 4 : 2 + 2 + 2; }
// The least bytes one position can take in this stream's form.
int64_t leastIntBytes(const iosb& s) { return s.binary() ? 4 : 2; }

template <typename Stream>
Stream& readList(Stream& s, FtDocList& list) {
  list.clear();
  int32_t n = 0;
  s >> n;
  if (s.fail()) return s;
  // The 64-bit product cannot overflow for any int32 count. In text form with 100 bytes left, a
  // count of 20 needs 120 bytes and fails the stream.
  if (n < 0 || int64_t(n) * leastDocBytes(s) > s.remaining()) {
    zr_tracef("FtDocList: document count %d does not fit the reply", int(n));
    s.setstate(std::ios::failbit);
    return s;
  }
  for (int32_t i = 0; i < n; ++i) {
    uint32_t id = 0;
    float weight = 0;
    int32_t k = 0;
    s >> id >> weight >> k;
    if (s.fail()) break;
    // The same bound is applied to the position count of each document before its positions are
    // read.
    if (k < 0 || int64_t(k) * leastIntBytes(s) > s.remaining()) {
      zr_tracef("FtDocList: position count %d does not fit the reply", int(k));
      s.setstate(std::ios::failbit);
      break;
    }
    PositionList positions;
    for (int32_t j = 0; j < k && !s.fail(); ++j) {
      int32_t p = 0;
      // Positions go into the sorted vector one by one, so they end up ascending whatever order
      // they arrive in.
      if (s >> p) positions.insert(p);
    }
    if (s.fail()) break;
    // The positions have already been read, so the stream stays in step. A weight of 0 would
    // otherwise reach the fatal assertion in Features.
    if (weight == 0.0f || !std::isfinite(weight)) {
      zr_tracef("FtDocList: document 0x%08x skipped: weight %g", unsigned(id), double(weight));
      continue;
    }
    list.append(ObjectID(id), Features(weight, k > 0 ? &positions : nullptr));
  }
  if (s.fail()) {
    // Documents read before the failure are discarded, so a failed read leaves an empty list.
    list.clear();
    return s;
  }
  // A read list may hold duplicate ids in any order.
  list.markUnnormalised();
  return s;
}

}  // namespace

// Both stream kinds share the one template reader.
rpcstream& operator>>(rpcstream& s, FtDocList& list) { return readList(s, list); }
TIOrpcstream& operator>>(TIOrpcstream& s, FtDocList& list) { return readList(s, list); }
