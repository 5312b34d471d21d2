/*
 * Tests a treap map whose traits compare int keys and merge a value given for a key that is
 * already stored. A subclass exposes the root so checkOrder can walk the nodes, check search order
 * and count them. A visitor records the keys it receives in pre-, in- and post-order. One long
 * random run is checked against std::map. Other tests cover merging, the empty tree, removing the
 * root, traversal order, find's raising of priority, single rotations and the text that
 * printStatistics writes.
 */
#include "common/utils/treap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Values given again for a stored key are appended to it.
struct ConcatTraits {
  // Three-way comparison: -1, 0 or 1.
  static int compare(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }
  // Inserting 5 "a" and then 5 "c" stores "a+c": the stored value comes first, then the given one.
  static std::string mergeDataList(const std::string& given, const std::string& stored) {
    return stored + "+" + given;
  }
};

typedef Treap<int, std::string, ConcatTraits> IntTreap;

// Exposes the root so tests can check the tree's shape and order.
class InspectTreap : public IntTreap {
 public:
  // Reads the base class's protected root.
  TreapNode* top() const { return root; }
  typedef IntTreap::Node N;
};

struct Recorder : TreapVisitor<int, std::string> {
  std::string pre, in, post;
  void preorder(const int& k, const std::string&) override { pre += std::to_string(k) + ","; }
  void inorder(const int& k, const std::string&) override { in += std::to_string(k) + ","; }
  void postorder(const int& k, const std::string&) override { post += std::to_string(k) + ","; }
};

// Checks search order and returns the number of nodes.
int checkOrder(const TreapNode* n, const int* lo, const int* hi) {
  if (!n) return 0;
  // Only the node type carries the key; TreapNode holds just the links.
  int k = static_cast<const InspectTreap::N*>(n)->key;
  if (lo) {
    EXPECT_LT(*lo, k);
  }
  if (hi) {
    EXPECT_GT(*hi, k);
  }
  return 1 + checkOrder(n->left, lo, &k) + checkOrder(n->right, &k, hi);
}

TEST(TreapTest, RandomOperationsAgreeWithStdMap) {
  // Both generators are seeded, so every run performs the same sequence of operations.
  srandom(12345);
  std::mt19937 gen(777);
  InspectTreap t;
  std::map<int, std::string> ref;
  for (int step = 0; step < 6000; step++) {
    // Keys are limited to 0..499 so that repeats are common, which exercises merging on insert and
    // removal of keys that are present.
    int key = static_cast<int>(gen() % 500);
    std::string v;
    // Insert has two of the six choices, so the tree keeps growing while removals keep hitting
    // stored keys.
    switch (gen() % 6) {
      case 0:
      case 1: {
        std::string val = std::to_string(step);
        t.insert(key, val);
        auto it = ref.find(key);
        if (it == ref.end()) {
          ref[key] = val;
        } else {
          // Mirrors ConcatTraits: the older value, then "+", then the new one.
          it->second = it->second + "+" + val;
        }
        break;
      }
      case 2: {
        bool got = t.remove(key, v);
        auto it = ref.find(key);
        ASSERT_EQ(got, it != ref.end()) << "step " << step;
        if (got) {
          EXPECT_EQ(v, it->second);
          ref.erase(it);
        }
        break;
      }
      case 3: {
        bool got = t.get(key, v);
        auto it = ref.find(key);
        ASSERT_EQ(got, it != ref.end()) << "step " << step;
        if (got) {
          EXPECT_EQ(v, it->second);
        }
        // find must agree with get about whether the key is present.
        InspectTreap::N* n = t.find(key);
        EXPECT_EQ(n != nullptr, got);
        break;
      }
      case 4: {
        int k = -1;
        bool got = (gen() % 2) ? t.removeFirst(k, v) : t.removeLast(k, v);
        ASSERT_EQ(got, !ref.empty());
        if (got) {
          // The returned key tells which end was removed. With one element both ends are the same
          // entry.
          auto it = (k == ref.begin()->first) ? ref.begin() : std::prev(ref.end());
          EXPECT_EQ(k, it->first);
          EXPECT_EQ(v, it->second);
          ref.erase(it);
        }
        break;
      }
      case 5: {
        int k = -1;
        ASSERT_EQ(t.firstPair(k, v), !ref.empty());
        if (!ref.empty()) {
          EXPECT_EQ(k, ref.begin()->first);
          ASSERT_TRUE(t.lastPair(k, v));
          EXPECT_EQ(k, ref.rbegin()->first);
          EXPECT_EQ(v, ref.rbegin()->second);
        }
        break;
      }
    }
    // The full in-order and shape check is costly, so it runs every 500 steps and once more on the
    // last step.
    if (step % 500 == 0 || step == 5999) {
      Recorder r;
      t.traverse(r);
      std::string expect;
      for (auto& kv : ref) expect += std::to_string(kv.first) + ",";
      ASSERT_EQ(r.in, expect) << "step " << step;
      ASSERT_EQ(checkOrder(t.top(), nullptr, nullptr), static_cast<int>(ref.size()));
    }
  }
}

TEST(TreapTest, InsertOfAStoredKeyMergesWithoutANewNode) {
  InspectTreap t;
  t.insert(5, "a");
  t.insert(3, "b");
  t.insert(5, "c");
  std::string v;
  ASSERT_TRUE(t.get(5, v));
  EXPECT_EQ(v, "a+c");
  EXPECT_EQ(checkOrder(t.top(), nullptr, nullptr), 2);

  // The default traits keep the given value.
  Treap<std::string, int> plain;
  plain.insert("k", 1);
  plain.insert("k", 2);
  int n = 0;
  ASSERT_TRUE(plain.get("k", n));
  EXPECT_EQ(n, 2);
}

TEST(TreapTest, EmptyTreeAndMissingKeys) {
  InspectTreap t;
  int k = 7;
  std::string v = "unchanged";
  EXPECT_FALSE(t.removeFirst(k, v));
  EXPECT_FALSE(t.removeLast(k, v));
  EXPECT_FALSE(t.firstPair(k, v));
  EXPECT_FALSE(t.lastPair(k, v));
  EXPECT_FALSE(t.get(1, v));
  EXPECT_EQ(t.find(1), nullptr);
  EXPECT_FALSE(t.remove(1, v));
  EXPECT_EQ(k, 7);
  EXPECT_EQ(v, "unchanged");
  // first and last on a null subtree give null rather than crashing.
  EXPECT_EQ(TreapBase::first(nullptr), nullptr);
  EXPECT_EQ(TreapBase::last(nullptr), nullptr);
  Recorder r;
  t.traverse(r);
  EXPECT_EQ(r.pre + r.in + r.post, "");

  t.insert(1, "x");
  t.insert(3, "y");
  // A missing key that lies between stored keys must also leave v untouched.
  EXPECT_FALSE(t.remove(2, v));
  EXPECT_EQ(v, "unchanged");
  EXPECT_EQ(checkOrder(t.top(), nullptr, nullptr), 2);
}

TEST(TreapTest, RemovingTheRootWithTwoChildrenBringsTheRightChildUp) {
  // Priorities are random: rebuild until 2 is the root (then 1 and 3 are
  // its children).
  std::unique_ptr<InspectTreap> holder;
  // Priorities are random, so the tree is rebuilt until 2 is at the root. With keys 1 and 3 it
  // then has two children.
  do {
    holder.reset(new InspectTreap);
    holder->insert(2, "two");
    holder->insert(1, "one");
    holder->insert(3, "three");
  } while (static_cast<InspectTreap::N*>(holder->top())->key != 2);
  InspectTreap& t = *holder;
  TreapNode* root = t.top();
  ASSERT_NE(root->left, nullptr);
  ASSERT_NE(root->right, nullptr);
  TreapNode* right = root->right;
  std::string v;
  ASSERT_TRUE(t.remove(2, v));
  EXPECT_EQ(v, "two");
  // The same node object, not a copy, becomes the new root.
  EXPECT_EQ(t.top(), right);
  EXPECT_EQ(static_cast<InspectTreap::N*>(t.top())->key, 3);
  EXPECT_EQ(checkOrder(t.top(), nullptr, nullptr), 2);
}

TEST(TreapTest, TraverseCallsTheVisitorInThreeOrders) {
  InspectTreap t;
  // Only the in-order result is fixed; the shape depends on the random priorities, so pre- and
  // post-order are checked only at their ends.
  for (int k : {4, 2, 6, 1, 3, 5, 7}) t.insert(k, "");
  Recorder r;
  t.traverse(r);
  EXPECT_EQ(r.in, "1,2,3,4,5,6,7,");
  // Preorder starts at the root, postorder ends there.
  std::string rootKey = std::to_string(static_cast<InspectTreap::N*>(t.top())->key) + ",";
  EXPECT_EQ(r.pre.substr(0, rootKey.size()), rootKey);
  EXPECT_EQ(r.post.substr(r.post.size() - rootKey.size()), rootKey);
}

TEST(TreapTest, FindRaisesPriorityAndKeepsHeapOrderOnItsPath) {
  srandom(99);
  InspectTreap t;
  for (int k = 0; k < 200; k++) t.insert(k, "");
  // Repeated lookups pull a key towards the root.
  for (int i = 0; i < 60; i++) t.find(137);
  TreapNode* n = t.top();
  int depth = 0;
  while (static_cast<InspectTreap::N*>(n)->key != 137) {
    n = (137 < static_cast<InspectTreap::N*>(n)->key) ? n->left : n->right;
    depth++;
  }
  // After 60 lookups key 137 lies within two levels of the root, and every node is still present
  // in search order.
  EXPECT_LE(depth, 2);
  EXPECT_EQ(checkOrder(t.top(), nullptr, nullptr), 200);
}

TEST(TreapTest, RotationsReturnTheNodeMovedDown) {
  InspectTreap t;
  InspectTreap::N a(1, ""), b(2, "");
  a.right = &b;
  TreapNode* link = &a;
  // link stands for the parent's pointer slot. rotateLeft makes it point to b and returns a, the
  // node moved down; rotateRight then restores the original shape.
  EXPECT_EQ(TreapBase::rotateLeft(t, link), &a);
  EXPECT_EQ(link, &b);
  EXPECT_EQ(b.left, &a);
  EXPECT_EQ(a.right, nullptr);
  EXPECT_EQ(TreapBase::rotateRight(t, link), &b);
  EXPECT_EQ(link, &a);
  EXPECT_EQ(a.right, &b);
  EXPECT_EQ(b.left, nullptr);
  a.right = nullptr;  // the stack nodes must not delete each other
}

TEST(TreapTest, StatisticsOfAnAscendingInsertion) {
  // Even with keys inserted in ascending order, random priorities keep the tree shallow. The level
  // count is bounded between 10 and 59.
  srandom(1);
  IntTreap t;
  for (int k = 1; k <= 1000; k++) t.insert(k, "");
  std::ostringstream os;
  printStatistics(os, t);
  std::string out = os.str();
  // The Maximum column is 2^level, so level 0 holds at most 1 node and level 1 at most 2.
  const std::string head =
      "\nTreapNodes per Level\n====================\n\n     Level   Maximum    Actual\n"
      "         0         1         1\n"
      "         1         2         2\n";
  ASSERT_EQ(out.substr(0, head.size()), head);
  EXPECT_NE(out.find("\nTotal:                    1000\n\nMean # of compares:"), std::string::npos);
  // Count the level lines: far fewer than 1000.
  size_t levels = 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // A level line is three right-aligned columns of width 10, 30 characters in all, and index 9
    // is the last digit of the level number.
    if (line.size() == 30 && line[9] >= '0' && line[9] <= '9') levels++;
  }
  EXPECT_GT(levels, 9u);
  EXPECT_LT(levels, 60u);
  // The stream's format state is left as it was.
  EXPECT_EQ(os.fill(), ' ');
  EXPECT_EQ(os.width(), 0);
}

TEST(TreapTest, StatisticsOfAnEmptyTreap) {
  IntTreap t;
  std::ostringstream os;
  printStatistics(os, t);
  // An empty treap prints no level lines, a total of 0 and a mean of 0.
  EXPECT_EQ(os.str(),
            "\nTreapNodes per Level\n====================\n\n     Level   Maximum    Actual\n"
            "\nTotal:                       0\n\nMean # of compares:0\n");
}

TEST(TreapTest, StatisticsMeanCompares) {
  InspectTreap t;
  t.insert(1, "");
  std::ostringstream os;
  printStatistics(os, t);
  // A single node sits at level 0, so finding it takes one compare on average.
  EXPECT_EQ(os.str(),
            "\nTreapNodes per Level\n====================\n\n     Level   Maximum    Actual\n"
            "         0         1         1\n"
            "\nTotal:                       1\n\nMean # of compares:1\n");
}

}  // namespace
