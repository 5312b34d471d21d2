#include "common/utils/intrusivelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

int g_comparisons = 0;

// A list element ordered by value; tag tells equal values apart.
class Item : public IntrusiveListNode {
 public:
  Item(int v, char t = ' ', int* deaths = nullptr) : value(v), tag(t), deaths_(deaths) {}
  ~Item() override {
    if (deaths_) ++*deaths_;
  }
  bool lessThan(const IntrusiveListNode* other) const override {
    ++g_comparisons;
    return value < static_cast<const Item*>(other)->value;
  }
  int value;
  char tag;

 private:
  int* deaths_;
};

// An element that keeps the default order (nothing is less).
class Plain : public IntrusiveListNode {
 public:
  explicit Plain(int v) : value(v) {}
  int value;
};

// The values front to back; also checks that the backward links and the
// count agree with the forward walk.
template <class T = Item>
std::vector<int> values(const IntrusiveList& l) {
  std::vector<int> forward, backward;
  for (IntrusiveListNode* n = l.first(); n; n = l.next(n))
    forward.push_back(static_cast<T*>(n)->value);
  for (IntrusiveListNode* n = l.last(); n; n = l.prev(n))
    backward.push_back(static_cast<T*>(n)->value);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(static_cast<int>(forward.size()), l.count());
  return forward;
}

std::string tags(const IntrusiveList& l) {
  std::string s;
  for (IntrusiveListNode* n = l.first(); n; n = l.next(n)) s += static_cast<Item*>(n)->tag;
  return s;
}

TEST(IntrusiveListTest, LinkingOperationsPlaceNodes) {
  IntrusiveList l;
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.first(), nullptr);
  EXPECT_EQ(l.last(), nullptr);
  Item a(1), b(2), c(3), d(4), e(5), f(6), g(7), h(8);
  l.append(&b);
  l.prepend(&a);
  l.append(&d);
  l.insertBefore(&c, &d);
  l.insertAfter(&e, &d);
  EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, 4, 5}));
  l.insertAt(&f, -1);         // prepends
  l.insertAt(&g, l.count());  // appends
  l.insertAt(&h, 0);          // before the first element
  EXPECT_EQ(values(l), (std::vector<int>{8, 6, 1, 2, 3, 4, 5, 7}));
  l.remove(&h);
  l.remove(&f);
  l.remove(&g);
  Item mid(9);
  l.insertAt(&mid, 2);  // becomes element 2
  EXPECT_EQ(values(l), (std::vector<int>{1, 2, 9, 3, 4, 5}));
  l.remove(&mid);
  l.insertAfter(&mid, &e);  // after the last element
  EXPECT_EQ(l.last(), &mid);
  EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3, 4, 5, 9}));
}

TEST(IntrusiveListTest, RemovingFromEitherEnd) {
  IntrusiveList l;
  EXPECT_EQ(l.removeFirst(), nullptr);
  EXPECT_EQ(l.removeLast(), nullptr);
  EXPECT_EQ(l.count(), 0);
  Item a(1), b(2), c(3);
  l.append(&a);
  l.append(&b);
  l.append(&c);
  EXPECT_EQ(l.removeLast(), &c);
  EXPECT_EQ(l.removeFirst(), &a);
  EXPECT_EQ(values(l), std::vector<int>{2});
  EXPECT_EQ(l.removeFirst(), &b);
  EXPECT_EQ(l.removeLast(), nullptr);
  EXPECT_EQ(l.count(), 0);
  EXPECT_TRUE(values(l).empty());
  l.append(&c);  // usable again after running empty
  EXPECT_EQ(l.first(), &c);
  EXPECT_EQ(l.last(), &c);
}

TEST(IntrusiveListTest, AtFindsEveryPositionFromEitherEnd) {
  for (int n : {1, 2, 5, 6}) {
    SCOPED_TRACE(n);
    IntrusiveList l;
    std::vector<Item> items;
    items.reserve(n);
    for (int i = 0; i < n; ++i) items.emplace_back(i);
    for (auto& it : items) l.append(&it);
    for (int i = 0; i < n; ++i) EXPECT_EQ(l.at(i), &items[i]);
    EXPECT_EQ(l.at(-1), nullptr);
    EXPECT_EQ(l.at(n), nullptr);
    EXPECT_EQ(l.at(n - 1), l.last());
  }
  IntrusiveList empty;
  EXPECT_EQ(empty.at(0), nullptr);
}

TEST(IntrusiveListTest, ClearDeletesEachElementOnce) {
  int deaths = 0;
  IntrusiveList l;
  for (int i = 0; i < 4; ++i) l.append(new Item(i, ' ', &deaths));
  l.clear();
  EXPECT_EQ(deaths, 4);
  EXPECT_EQ(l.count(), 0);
  EXPECT_EQ(l.first(), nullptr);
  l.clear();  // nothing left to delete
  EXPECT_EQ(deaths, 4);
}

TEST(IntrusiveListTest, SortOrdersAscending) {
  const std::vector<std::vector<int>> cases = {
      {},
      {5},
      {3, 1, 2},
      {2, 1},
      {5, 4, 3, 2, 1},
      {1, 3, 2, 3, 1, 2},
      {7, 7, 7, 1},
      {9, 1, 8, 2, 7, 3, 6, 4, 5, 0, 5, 9},
  };
  for (const auto& input : cases) {
    SCOPED_TRACE(::testing::PrintToString(input));
    int deaths = 0;
    IntrusiveList l;
    for (int v : input) l.append(new Item(v, ' ', &deaths));
    l.sort();
    std::vector<int> expected = input;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(values(l), expected);
    l.clear();
    EXPECT_EQ(deaths, static_cast<int>(input.size()));  // nothing lost or doubled
  }
}

TEST(IntrusiveListTest, SortOfALongShuffledList) {
  IntrusiveList l;
  std::vector<int> expected;
  unsigned x = 12345;
  for (int i = 0; i < 500; ++i) {
    x = x * 1103515245u + 12345u;
    const int v = static_cast<int>((x >> 16) % 100);  // many duplicates
    expected.push_back(v);
    l.append(new Item(v));
  }
  g_comparisons = 0;
  l.sort();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(values(l), expected);
  // At most three comparisons per heap level: n log n, far below n squared.
  EXPECT_LT(g_comparisons, 500 * 3 * 10 + 500);
  l.clear();
}

TEST(IntrusiveListTest, OrderedListIsLeftAsItIsAfterOnePass) {
  IntrusiveList l;
  Item a(1, 'a'), b(2, 'b'), c(2, 'c'), d(3, 'd');
  for (Item* i : {&a, &b, &c, &d}) l.append(i);
  g_comparisons = 0;
  l.sort();
  EXPECT_EQ(g_comparisons, 3);
  EXPECT_EQ(tags(l), "abcd");  // equal elements keep their places

  IntrusiveList plain;
  Plain p[4] = {Plain(4), Plain(2), Plain(3), Plain(1)};
  for (auto& n : p) plain.append(&n);
  plain.sort();  // the default order: nothing is less
  EXPECT_EQ(values<Plain>(plain), (std::vector<int>{4, 2, 3, 1}));
}

TEST(IntrusiveListTest, HeapTakesTheLeftOfTwoEqualChildren) {
  // Heap {2x, 1a, 1b}: both children are less than the root and equal to
  // each other, so the left one (1a) rises and comes out first.
  IntrusiveList l;
  Item x(2, 'x'), a(1, 'a'), b(1, 'b');
  for (Item* i : {&x, &a, &b}) l.append(i);
  l.sort();
  EXPECT_EQ(tags(l), "abx");
}

}  // namespace
