/*
 * Checks the container templates RVector, RStack, RArray and RSortedArray, and their string and
 * DataPtr instances: capacity growth steps, bounds assertions, arguments that alias the
 * container's own storage, sorting and set operations against standard-library references, and the
 * reference counts of smart pointers held in entries. Small helpers build containers from lists
 * (make), read them back as std::vector (ints), count element copies (Tracked), tell equal
 * elements apart (Keyed) and produce a fixed pseudo-random sequence (Lcg). Data::instances() is
 * sampled before and after several tests so that a leaked block shows as a changed count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/utils/data.h"
#include "common/utils/rarray.h"
#include "common/utils/strcontainers.h"
#include "kestova/utils/RStack.h"
#include "kestova/utils/RVector.h"
#include "kit/strings.h"

namespace {

// Builds any container that has append by appending the listed values in order; for RSortedArray
// this is the unchecked append, so the lists passed here are already ascending.
template <class A, class T>
A make(std::initializer_list<T> xs) {
  A a;
  for (const T& x : xs) a.append(x);
  return a;
}

// Copies count() entries through operator[] into a std::vector<int>, so EXPECT_EQ compares whole
// contents and prints both sides on failure.
template <class A>
std::vector<int> ints(const A& a) {
  std::vector<int> v;
  for (int32_t i = 0; i < a.count(); ++i) v.push_back(a[i]);
  return v;
}

using zrtest::texts;

typedef std::vector<int> Ints;
typedef std::vector<std::string> Strs;

// An element that counts its copies, so tests can see whether an operation
// touched the elements at all.
struct Tracked {
  Tracked() : v(0) {}
  Tracked(int x) : v(x) {}  // NOLINT
  // The copy constructor and copy assignment both bump the shared counter; tests reset copies to 0
  // just before the operation under test.
  Tracked(const Tracked& o) : v(o.v) { ++copies; }
  Tracked& operator=(const Tracked& o) {
    v = o.v;
    ++copies;
    return *this;
  }
  bool operator<(const Tracked& o) const { return v < o.v; }
  bool operator==(const Tracked& o) const { return v == o.v; }
  int v;
  static int copies;
};
int Tracked::copies = 0;

// Ordered and compared by key; tag tells which of two equal elements survived.
struct Keyed {
  int key = 0;
  // Left out of both comparisons, so it shows which of two equal-key elements an operation kept.
  int tag = 0;
  bool operator<(const Keyed& o) const { return key < o.key; }
  bool operator==(const Keyed& o) const { return key == o.key; }
};

// A deterministic sequence of pseudo-random numbers in [0, range).
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : x_(seed) {}
  int next(int range) {
    // Linear congruential step modulo 2^32 through unsigned wraparound; the same seed always
    // yields the same sequence, so a failing case repeats.
    x_ = x_ * 1664525u + 1013904223u;
    // Drops the low 8 bits, which cycle quickly in a power-of-two-modulus generator, before
    // reducing to [0, range); range must be positive.
    return static_cast<int>((x_ >> 8) % static_cast<uint32_t>(range));
  }

 private:
  uint32_t x_;
};

// One-byte block whose only holder is the returned DataPtr, so its count starts at 1 and
// Data::instances() rises by one.
DataPtr block(char c) {
  char* p = new char[1];
  p[0] = c;
  return DataPtr(new Data(p, 1));
}

// ---------------------------------------------------------------- RVector

TEST(RVector, AppendIndexAndGrowthByFour) {
  RVector<int> v;
  EXPECT_EQ(v.count(), 0);
  EXPECT_EQ(v.capacity(), 0);
  // Capacity starts at 4 on the first append and is multiplied by four when full: 4 to 16 at the
  // fifth append, 16 to 64 at the seventeenth.
  const int32_t expectCap[] = {4, 4, 4, 4, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 64};
  for (int i = 0; i < 17; ++i) {
    v.append(i * 10);
    EXPECT_EQ(v.count(), i + 1);
    EXPECT_EQ(v.capacity(), expectCap[i]) << "after " << i + 1 << " appends";
  }
  for (int i = 0; i < 17; ++i) EXPECT_EQ(v[i], i * 10);
  EXPECT_EQ(v[v.count() - 1], 160);
  v[3] = 7;
  v.append(7);
  // index returns the first position holding the value: 7 is now at 3 and at 17, and 3 is
  // reported.
  EXPECT_EQ(v.index(7), 3);
  EXPECT_EQ(v.index(160), 16);
  EXPECT_EQ(v.index(5), -1);
}

TEST(RVector, AppendOfOwnElementSurvivesGrowth) {
  RVector<std::string> v;
  for (int i = 0; i < 4; ++i) v.append(std::string(40, static_cast<char>('a' + i)));
  v.append(v[0]);  // full: the array is replaced while x refers into it
  EXPECT_EQ(v.count(), 5);
  // The 40-character strings are too long for small-string storage, so a copy read from the
  // released old array would show as wrong bytes or a sanitizer error.
  EXPECT_EQ(v[4], std::string(40, 'a'));
}

TEST(RVectorDeathTest, IndexOutOfBounds) {
  const char* re =
      "Orbelline assertion failed: RVector<T>::operator\\[\\] : index out of bounds; "
      "file: installed/include/kestova/utils/RVector; line: [0-9]+";
  RVector<int> v;
  // An empty vector rejects even index 0.
  EXPECT_DEATH(v[0], re);
  v.append(1);
  v.append(2);
  EXPECT_DEATH(v[2], re);
  // Negative indices fail the same check as those past count.
  EXPECT_DEATH(v[-1], re);
  const RVector<int>& cv = v;
  // The const overload carries the same assertion.
  EXPECT_DEATH(cv[2], re);
}

// ----------------------------------------------------------------- RStack

TEST(RStack, PushPopOrderAndEmptyPop) {
  RStack<int> s;
  s.push(1);
  s.push(2);
  EXPECT_EQ(s.count(), 2);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[1], 2);
  int out = 0;
  // pop takes from the top, the last value pushed.
  EXPECT_TRUE(s.pop(out));
  EXPECT_EQ(out, 2);
  EXPECT_TRUE(s.pop(out));
  EXPECT_EQ(out, 1);
  out = 99;
  // On an empty stack pop returns false and leaves out at 99.
  EXPECT_FALSE(s.pop(out));
  EXPECT_EQ(out, 99);
  EXPECT_EQ(s.count(), 0);
}

TEST(RStack, GrowthAndClear) {
  RStack<int> s;
  for (int i = 0; i < 5; ++i) s.push(i);
  // Five pushes outgrow the first capacity of 4.
  EXPECT_EQ(s.capacity(), 16);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], i);
  // clear frees the array: capacity drops to 0, and the next push allocates 4 again.
  s.clear();
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.capacity(), 0);
  s.push(8);
  EXPECT_EQ(s.capacity(), 4);
  EXPECT_EQ(s[0], 8);
}

// A popped smart pointer stays counted in its entry until it is overwritten,
// cleared or destroyed.
TEST(RStack, PopLeavesValueInEntry) {
  int32_t base = Data::instances();
  {
    DataPtr a = block('a');
    RStack<DataPtr> s;
    s.push(a);
    EXPECT_EQ(a->count(), 2);
    {
      DataPtr out;
      EXPECT_TRUE(s.pop(out));
      EXPECT_EQ(out.ptr(), a.ptr());
      // Three holders now: a, the stack entry and out.
      EXPECT_EQ(a->count(), 3);
    }
    EXPECT_EQ(a->count(), 2);  // the vacated entry still holds it
    s.push(block('b'));
    // Pushing b overwrites the vacated entry, which drops its hold on a.
    EXPECT_EQ(a->count(), 1);
    s.clear();
    // clear destroyed b's block, whose only holder was the entry; a's block is still alive.
    EXPECT_EQ(Data::instances(), base + 1);
    // Left in the stack so the destructor has an entry to release before the final count check.
    s.push(a);
  }  // the destructor of the stack releases its entries
  EXPECT_EQ(Data::instances(), base);
}

TEST(RStackDeathTest, IndexOutOfBounds) {
  const char* re =
      "Orbelline assertion failed: RStack<T>::operator\\[\\] : index out of bounds; "
      "file: installed/include/kestova/utils/RStack; line: [0-9]+";
  RStack<int> s;
  s.push(1);
  EXPECT_DEATH(s[1], re);
  EXPECT_DEATH(s[-1], re);
  int out;
  // count falls to 0 though the entry still holds its value.
  s.pop(out);
  EXPECT_DEATH(s[0], re);  // popped entries are outside the stack
}

// ----------------------------------------------------------------- RArray

TEST(RArray, GrowthDoublesFromOne) {
  RArray<int> a;
  EXPECT_EQ(a.capacity(), 0);
  // Doubling from 1 when full: 1, 2, then 4 at the third append, 8 at the fifth and 16 at the
  // ninth.
  const int32_t expectCap[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
  for (int i = 0; i < 9; ++i) {
    a.append(i);
    EXPECT_EQ(a.capacity(), expectCap[i]) << "after " << i + 1 << " appends";
  }
  EXPECT_EQ(ints(a), (Ints{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RArray, InsertAndRemoveBounds) {
  RArray<int> a = make<RArray<int>>({1, 2, 3});
  // Insert positions run from 0 to count inclusive; -1 and 4, with count 3, are refused.
  EXPECT_FALSE(a.insert(-1, 9));
  EXPECT_FALSE(a.insert(4, 9));
  EXPECT_TRUE(a.insert(3, 4));  // at count: appends
  EXPECT_TRUE(a.insert(0, 0));
  EXPECT_TRUE(a.insert(2, 7));
  EXPECT_EQ(ints(a), (Ints{0, 1, 7, 2, 3, 4}));

  EXPECT_FALSE(a.remove(-1));
  EXPECT_FALSE(a.remove(6));
  EXPECT_TRUE(a.remove(2));
  EXPECT_TRUE(a.remove(4));  // the last one
  EXPECT_TRUE(a.remove(0));
  EXPECT_EQ(ints(a), (Ints{1, 2, 3}));
  // Removal never shrinks: six elements had grown capacity from 4 to 8, and it stays 8.
  EXPECT_EQ(a.capacity(), 8);

  RArray<int> e;
  EXPECT_TRUE(e.insert(0, 5));
  EXPECT_EQ(ints(e), (Ints{5}));
  int out = -1;
  // removeFirst takes element 0 and hands it back through out.
  EXPECT_TRUE(e.removeFirst(out));
  EXPECT_EQ(out, 5);
  out = -1;
  // On an empty array it returns false and leaves out at -1.
  EXPECT_FALSE(e.removeFirst(out));
  EXPECT_EQ(out, -1);
}

TEST(RArray, InsertOfOwnElement) {
  RArray<std::string> a;
  a.append(std::string(40, 'x'));
  a.append(std::string(40, 'y'));
  a.insert(0, a[1]);  // full: grows, then shifts over the source
  a.insert(1, a[2]);  // room left: the shift overwrites the source
  // Trace: [x, y] becomes [y, x, y] after the first insert and [y, y, x, y] after the second, so
  // each inserted copy must be the y that was passed.
  ASSERT_EQ(a.count(), 4);
  EXPECT_EQ(a[0], std::string(40, 'y'));
  EXPECT_EQ(a[1], std::string(40, 'y'));
  EXPECT_EQ(a[2], std::string(40, 'x'));
  EXPECT_EQ(a[3], std::string(40, 'y'));
}

TEST(RArray, Slices) {
  const RArray<int> src = make<RArray<int>>({0, 1, 2, 3, 4});
  struct Case {
    int32_t from, n;
    Ints want;
  } cases[] = {
      {2, 10, {2, 3, 4}}, {5, 1, {}},  {0, 5, {0, 1, 2, 3, 4}}, {-3, 2, {0, 1}}, {1, 0, {}},
      {1, -4, {}},        {4, 1, {4}}, {3, 2147483647, {3, 4}},
  };
  // A negative from counts as 0 with n kept ({-3, 2} gives {0, 1}); n is cut at the end of the
  // source, a nonpositive n or from at count gives an empty result, and n of 2147483647 still
  // yields just the tail {3, 4}.
  for (const Case& c : cases) {
    RArray<int> made(src, c.from, c.n);
    EXPECT_EQ(ints(made), c.want) << "from " << c.from << " n " << c.n;
    // A slice's capacity equals its count exactly, with no spare room.
    EXPECT_EQ(made.capacity(), static_cast<int32_t>(c.want.size()));
    RArray<int> assigned = make<RArray<int>>({9, 9});
    // assign drops the old {9, 9} and ends with the same slice as the constructor.
    assigned.assign(src, c.from, c.n);
    EXPECT_EQ(ints(assigned), c.want) << "from " << c.from << " n " << c.n;
    EXPECT_EQ(assigned.capacity(), static_cast<int32_t>(c.want.size()));
  }
  RArray<int> self = src;
  // Slicing from itself: the source entries are still read correctly while the array is replaced.
  self.assign(self, 1, 3);
  EXPECT_EQ(ints(self), (Ints{1, 2, 3}));
}

TEST(RArray, CopyAssignmentAndSum) {
  RArray<int> a = make<RArray<int>>({1, 2, 3});  // capacity 4
  RArray<int> b(a);
  // The copy constructor allocates exactly count, 3, not the source's capacity of 4.
  EXPECT_EQ(b.capacity(), 3);
  RArray<int>& alias = a;
  a = alias;
  EXPECT_EQ(ints(a), (Ints{1, 2, 3}));
  EXPECT_EQ(a.capacity(), 4);  // self-assignment changes nothing

  RArray<int> c = make<RArray<int>>({7});
  // Assigning an empty array leaves capacity 0: assignment sizes to the source rather than keeping
  // the old array.
  c = RArray<int>();
  EXPECT_EQ(c.count(), 0);
  EXPECT_EQ(c.capacity(), 0);

  c += b;
  EXPECT_EQ(ints(c), (Ints{1, 2, 3}));
  c += make<RArray<int>>({4, 5});
  EXPECT_EQ(ints(c), (Ints{1, 2, 3, 4, 5}));
  // Appending two onto three grew the capacity to exactly 5.
  EXPECT_EQ(c.capacity(), 5);
  // Appending itself adds the five elements present at the call once, not repeatedly.
  c += c;
  EXPECT_EQ(ints(c), (Ints{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
}

TEST(RArray, EqualityAndOrder) {
  // Order is lexicographic with a shorter prefix first: {0, 9, 9} < {1} because 0 < 1, {1, 3} >
  // {1, 2, 9} because 3 > 2, and {} < {0}.
  struct Case {
    Ints a, b;
    bool eq, less, greater;
  } cases[] = {
      {{}, {}, true, false, false},         {{1, 2}, {1, 2}, true, false, false},
      {{1}, {1, 2}, false, true, false},    {{1, 3}, {1, 2, 9}, false, false, true},
      {{0, 9, 9}, {1}, false, true, false}, {{}, {0}, false, true, false},
  };
  for (const Case& c : cases) {
    RArray<int> a, b;
    for (int x : c.a) a.append(x);
    for (int x : c.b) b.append(x);
    EXPECT_EQ(a == b, c.eq);
    EXPECT_EQ(a < b, c.less);
    EXPECT_EQ(b < a, c.greater);
  }
}

// The merge sort against the standard one, on many sizes and value ranges.
TEST(RArray, SortMatchesReference) {
  // Fixed seed; ranges 2 and 5 give many duplicates, 1000 mostly distinct values, over every size
  // from 0 to 70.
  Lcg rng(12345);
  for (int n = 0; n <= 70; ++n) {
    for (int range : {2, 5, 1000}) {
      RArray<int> a;
      Ints ref;
      for (int i = 0; i < n; ++i) {
        int x = rng.next(range);
        a.append(x);
        ref.push_back(x);
      }
      a.sort();
      std::sort(ref.begin(), ref.end());
      EXPECT_EQ(ints(a), ref) << "n " << n << " range " << range;
    }
  }
  // Strictly descending input, the exact reverse of the result.
  RArray<int> rev = make<RArray<int>>({5, 4, 3, 2, 1, 0});
  rev.sort();
  EXPECT_EQ(ints(rev), (Ints{0, 1, 2, 3, 4, 5}));
}

TEST(RArray, SortLeavesAscendingArrayUntouched) {
  RArray<Tracked> a = make<RArray<Tracked>>({1, 2, 3, 4, 5});
  Tracked::copies = 0;
  a.sort();
  // A strictly ascending array is left without a single element copy.
  EXPECT_EQ(Tracked::copies, 0);
  a.append(5);  // a duplicate: not strictly ascending any more
  Tracked::copies = 0;
  a.sort();
  // With a duplicate at the end, sort copies elements even though the order was already right.
  EXPECT_GT(Tracked::copies, 0);
  EXPECT_EQ(a.count(), 6);
}

TEST(RArray, AdoptTakesOwnership) {
  RArray<int> a = make<RArray<int>>({1});
  int* arr = new int[8]();
  arr[0] = 4;
  arr[1] = 5;
  // adopt takes arr with count 2 and capacity 8 in place of the old contents.
  a.adopt(2, arr, 8);
  EXPECT_EQ(ints(a), (Ints{4, 5}));
  EXPECT_EQ(a.capacity(), 8);
  a.append(6);
  // The third element fits the adopted capacity: no reallocation.
  EXPECT_EQ(a.capacity(), 8);
  a.adopt(3, new int[3]{1, 2, 3}, 0);  // capacity raised to the count
  EXPECT_EQ(a.capacity(), 3);
  a.clear();
  EXPECT_EQ(a.count(), 0);
  // clear frees the array; the next append starts over at capacity 1.
  EXPECT_EQ(a.capacity(), 0);
  a.append(1);
  EXPECT_EQ(a.capacity(), 1);
}

// ----------------------------------------------------------- RSortedArray

TEST(RSortedArray, AdoptRestoresOrderMatchingReference) {
  Lcg rng(777);
  for (int n = 0; n <= 70; ++n) {
    for (int range : {1, 3, 1000}) {
      // n + 2 zeroed entries; values are drawn from 1 upward, so a 0 found later in a spare entry
      // shows it held no kept element.
      int* arr = new int[n + 2]();
      std::set<int> ref;
      for (int i = 0; i < n; ++i) ref.insert(arr[i] = rng.next(range) + 1);
      RSortedArray<int> s;
      // adopt sorts and removes duplicates to match std::set, and the capacity given is kept.
      s.adopt(n, arr, n + 2);
      EXPECT_EQ(ints(s), Ints(ref.begin(), ref.end())) << "n " << n << " range " << range;
      EXPECT_EQ(s.capacity(), n + 2);
      // Every entry from count up, including those vacated by dropped duplicates, holds 0
      // afterwards.
      for (int32_t i = s.count(); i < n + 2; ++i) EXPECT_EQ(arr[i], 0) << "spare entry " << i;
    }
  }
}

TEST(RSortedArray, AdoptOfAscendingArrayIsNotSorted) {
  Tracked* arr = new Tracked[3];
  arr[0] = 1;
  arr[1] = 2;
  arr[2] = 3;
  RSortedArray<Tracked> s;
  // Filling arr with assignments counted copies, so the counter is reset only now.
  Tracked::copies = 0;
  s.adopt(3, arr, 3);
  // Already ascending: adopt copies nothing.
  EXPECT_EQ(Tracked::copies, 0);
  EXPECT_EQ(s.count(), 3);
}

TEST(RSortedArray, FindPositions) {
  RSortedArray<int> s = make<RSortedArray<int>>({10, 20, 30, 40});
  struct Case {
    int x;
    bool found;
    int32_t pos;
  } cases[] = {{5, false, 0}, {10, true, 0},  {15, false, 1}, {30, true, 2},
               {40, true, 3}, {45, false, 4}, {25, false, 2}};
  // When absent, find reports the insertion position: 5 at 0, 15 at 1 between 10 and 20, 25 at 2,
  // 45 at 4 past the end.
  for (const Case& c : cases) {
    int32_t pos = -7;
    EXPECT_EQ(s.find(c.x, pos), c.found) << c.x;
    EXPECT_EQ(pos, c.pos) << c.x;
    EXPECT_EQ(s.contains(c.x), c.found) << c.x;
  }
  RSortedArray<int> empty;
  int32_t pos = -7;
  EXPECT_FALSE(empty.find(1, pos));
  // Empty set: not found, position 0.
  EXPECT_EQ(pos, 0);
}

TEST(RSortedArray, InsertRemoveAndAppend) {
  RSortedArray<int> s;
  EXPECT_TRUE(s.insert(2));
  EXPECT_TRUE(s.insert(1));
  EXPECT_TRUE(s.insert(3));
  // A duplicate is refused and not stored.
  EXPECT_FALSE(s.insert(1));
  EXPECT_EQ(ints(s), (Ints{1, 2, 3}));
  EXPECT_EQ(s.capacity(), 4);
  // Removing an absent value returns false.
  EXPECT_FALSE(s.remove(5));
  EXPECT_TRUE(s.remove(2));
  EXPECT_EQ(ints(s), (Ints{1, 3}));
  s.append(0);  // unchecked
  EXPECT_EQ(ints(s), (Ints{1, 3, 0}));
}

TEST(RSortedArray, SetOperations) {
  typedef RSortedArray<int> Set;
  struct Case {
    Ints a, b, unite, intersect, subtract;
  } cases[] = {
      {{1, 3}, {2, 3, 4}, {1, 2, 3, 4}, {3}, {1}},
      {{}, {1, 2}, {1, 2}, {}, {}},
      {{1, 2}, {}, {1, 2}, {}, {1, 2}},
      {{}, {}, {}, {}, {}},
      {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {}},
      {{1, 5, 9}, {2, 6}, {1, 2, 5, 6, 9}, {}, {1, 5, 9}},
      {{2, 4, 6, 8}, {1, 4, 8, 9}, {1, 2, 4, 6, 8, 9}, {4, 8}, {2, 6}},
  };
  for (const Case& c : cases) {
    Set a, b;
    for (int x : c.a) a.insert(x);
    for (int x : c.b) b.insert(x);
    // Each operation runs on its own copy of a.
    Set u = a, i = a, s = a;
    u.unite(b);
    i.intersect(b);
    s.subtract(b);
    EXPECT_EQ(ints(u), c.unite);
    EXPECT_EQ(ints(i), c.intersect);
    EXPECT_EQ(ints(s), c.subtract);
    EXPECT_EQ(ints(b), c.b);  // the other set is left alone
  }
  Set self = make<Set>({1, 2, 3});
  // On itself, union and intersection change nothing and subtraction empties the set.
  self.unite(self);
  EXPECT_EQ(ints(self), (Ints{1, 2, 3}));
  self.intersect(self);
  EXPECT_EQ(ints(self), (Ints{1, 2, 3}));
  self.subtract(self);
  EXPECT_EQ(self.count(), 0);
}

TEST(RSortedArray, UniteKeepsOwnElementOnTie) {
  RSortedArray<Keyed> a, b;
  a.insert(Keyed{1, 100});
  a.insert(Keyed{3, 100});
  b.insert(Keyed{1, 200});
  b.insert(Keyed{2, 200});
  a.unite(b);
  ASSERT_EQ(a.count(), 3);
  // Key 1 is in both sets; a's own element, tag 100, is the one kept.
  EXPECT_EQ(a[0].tag, 100);
  EXPECT_EQ(a[1].tag, 200);
  EXPECT_EQ(a[2].tag, 100);
  EXPECT_EQ(a.capacity(), 4);
}

TEST(RSortedArray, AssignmentAndSlices) {
  typedef RSortedArray<int> Set;
  Set s = make<Set>({1, 2, 3, 4, 5});
  Set& alias = s;
  s = alias;
  EXPECT_EQ(ints(s), (Ints{1, 2, 3, 4, 5}));
  Set t;
  t = s;
  EXPECT_TRUE(t == s);
  // Assignment sizes the capacity to the source count, 5.
  EXPECT_EQ(t.capacity(), 5);
  // From 3 with n past the end keeps the tail {4, 5}, still a sorted set that contains can search.
  Set slice(s, 3, 10);
  EXPECT_EQ(ints(slice), (Ints{4, 5}));
  EXPECT_TRUE(slice.contains(5));
  // A negative from counts as 0 here too, giving {1, 2}.
  t.assign(t, -1, 2);
  EXPECT_EQ(ints(t), (Ints{1, 2}));
  EXPECT_FALSE(t == s);
}

// --------------------------------------------------------- string instances

TEST(RStringSet, InsertFindAndPrint) {
  RStringSet s;
  EXPECT_TRUE(s.insert("b"));
  EXPECT_TRUE(s.insert("a"));
  EXPECT_TRUE(s.insert("c"));
  EXPECT_FALSE(s.insert("a"));
  EXPECT_EQ(texts(s), (Strs{"a", "b", "c"}));
  s.remove("c");
  int32_t pos = -1;
  EXPECT_FALSE(s.find("bb", pos));
  // "bb" would go after "a" and "b": position 2.
  EXPECT_EQ(pos, 2);
  RStringSet ac = make<RStringSet>({RString("a"), RString("c")});
  EXPECT_FALSE(ac.find("bb", pos));
  // In {"a", "c"} it falls between them: position 1.
  EXPECT_EQ(pos, 1);

  std::ostringstream out;
  s.print(out);
  // print writes each element followed by a space, then a newline; an empty set prints only the
  // newline.
  EXPECT_EQ(out.str(), "a b \n");
  std::ostringstream none;
  RStringSet().print(none);
  EXPECT_EQ(none.str(), "\n");
}

TEST(RStringSet, OrderIsByUnsignedBytes) {
  RStringSet s;
  s.insert("\xe9t\xe9");
  s.insert("zz");
  s.insert("z");
  s.insert("");
  // Bytes compare as unsigned, so the high byte sorts after "z"; the empty string comes first and
  // "z" precedes "zz" as its prefix.
  EXPECT_EQ(texts(s), (Strs{"", "z", "zz", "\xe9t\xe9"}));
  EXPECT_TRUE(s.contains(""));
}

TEST(RStringSet, AdoptUnsortedStrings) {
  RString* arr = new RString[5];
  arr[0] = "c";
  arr[1] = "a";
  arr[2] = "c";
  arr[3] = "b";
  RStringSet s;
  // Four of the five entries are adopted; the second "c" is dropped, leaving three, and capacity
  // stays 5.
  s.adopt(4, arr, 5);
  EXPECT_EQ(s.count(), 3);
  EXPECT_EQ(s.capacity(), 5);
  EXPECT_EQ(texts(s), (Strs{"a", "b", "c"}));
  EXPECT_EQ(arr[3].length(), 0);  // the dropped entry holds an empty string
}

TEST(RStringSet, SetOperationsOnStrings) {
  const RStringSet a = make<RStringSet>({RString("a"), RString("c")});
  const RStringSet b = make<RStringSet>({RString("b"), RString("c"), RString("d")});
  RStringSet u = a, i = a, s = a;
  u.unite(b);
  i.intersect(b);
  s.subtract(b);
  EXPECT_EQ(texts(u), (Strs{"a", "b", "c", "d"}));
  EXPECT_EQ(texts(i), (Strs{"c"}));
  EXPECT_EQ(texts(s), (Strs{"a"}));
}

// Copies share the string representations: counts, not bytes.
TEST(RStringArray, CopiesShareStrings) {
  RStringArray a;
  a.append("one");
  a.append("two");
  RStringArray b = a;
  // The same chars() pointer: the copy took a count on the representation.
  EXPECT_EQ(b[0].chars(), a[0].chars());
  RStringArray slice(a, 1, 1);
  EXPECT_EQ(slice[0].chars(), a[1].chars());
  b[0] += "!";  // writing unshares only b's copy
  EXPECT_EQ(texts(a), (Strs{"one", "two"}));
  EXPECT_EQ(texts(b), (Strs{"one!", "two"}));

  std::ostringstream out;
  b.print(out);
  EXPECT_EQ(out.str(), "one! two \n");
}

TEST(RStringArray, SortKeepsDuplicates) {
  RStringArray a;
  for (const char* s : {"pear", "apple", "fig", "apple", "Zoo"}) a.append(s);
  a.sort();
  // Bytewise order puts uppercase "Zoo" before lowercase words, and both "apple" entries stay.
  EXPECT_EQ(texts(a), (Strs{"Zoo", "apple", "apple", "fig", "pear"}));
}

TEST(RStringMap, KeyedByKeyOnly) {
  RStringMap m;
  EXPECT_TRUE(m.insert(RStringPair("host", "alpha")));
  EXPECT_TRUE(m.insert(RStringPair("port", "80")));
  // An existing key is refused even with a different value; "host" keeps "alpha".
  EXPECT_FALSE(m.insert(RStringPair("host", "beta")));
  ASSERT_EQ(m.count(), 2);
  int32_t pos = -1;
  ASSERT_TRUE(m.find(RStringPair("host"), pos));
  EXPECT_STREQ(m[pos].value.chars(), "alpha");
  // Lookups compare keys only; the probe's value is ignored.
  EXPECT_TRUE(m.contains(RStringPair("port", "anything")));
  EXPECT_TRUE(m.remove(RStringPair("port")));
  EXPECT_FALSE(m.contains(RStringPair("port")));

  RStringMap other;
  other.insert(RStringPair("host", "gamma"));
  EXPECT_TRUE(m == other);  // equal keys make equal maps
  other.insert(RStringPair("a", "1"));
  m.unite(other);
  ASSERT_EQ(m.count(), 2);
  // unite added key "a" and kept m's own "host" entry, so its value is still "alpha", not "gamma".
  EXPECT_STREQ(m[0].key.chars(), "a");
  EXPECT_STREQ(m[1].value.chars(), "alpha");
}

// -------------------------------------------------------------- DataPtrArray

// Every copy into an entry takes a count; every overwrite or removal (the
// vacated entry reset to null included) releases one.
TEST(DataPtrArray, CountsTakenAndReleased) {
  int32_t base = Data::instances();
  {
    DataPtr x = block('x'), y = block('y'), z = block('z');
    EXPECT_EQ(Data::instances(), base + 3);
    DataPtrArray a;
    a.append(x);
    a.append(y);
    a.append(z);
    EXPECT_EQ(x->count(), 2);
    {
      DataPtrArray copy = a;
      DataPtrArray slice(a, 1, 5);
      // x is held by x, a and copy; y also by slice, which starts at index 1.
      EXPECT_EQ(x->count(), 3);
      EXPECT_EQ(y->count(), 4);
      EXPECT_TRUE(copy == a);
      // The slice holds only y and z, so it differs from a.
      EXPECT_FALSE(slice == a);
    }
    // copy and slice are gone, leaving y held by y and a.
    EXPECT_EQ(y->count(), 2);

    EXPECT_TRUE(a.remove(1));
    EXPECT_EQ(y->count(), 1);
    EXPECT_EQ(z->count(), 2);  // moved down; its old entry no longer holds it

    DataPtr first;
    EXPECT_TRUE(a.removeFirst(first));
    EXPECT_EQ(first.ptr(), x.ptr());
    EXPECT_EQ(x->count(), 2);  // x and first
    EXPECT_EQ(a.count(), 1);

    // a holds only z; appending itself gives two entries of z, so three counts with the local z.
    a += a;
    EXPECT_EQ(z->count(), 3);
    a.clear();
    // clear releases both entries.
    EXPECT_EQ(z->count(), 1);

    a.append(block('t'));
    EXPECT_EQ(Data::instances(), base + 4);
    // The entry was t's only holder, so removing it destroys the block.
    a.remove(0);
    EXPECT_EQ(Data::instances(), base + 3);
    // Left in a so the destructor's release is covered by the final instance check.
    a.append(x);
  }
  EXPECT_EQ(Data::instances(), base);
}

TEST(DataPtrArray, SortAndCompareByPointer) {
  DataPtr d[4] = {block('a'), block('b'), block('c'), block('d')};
  std::vector<Data*> ref;
  DataPtrArray a;
  for (int i : {2, 0, 3, 1}) {
    a.append(d[i]);
    ref.push_back(d[i].ptr());
  }
  // Entries sort by pointer value, checked against std::less on the raw pointers.
  a.sort();
  std::sort(ref.begin(), ref.end(), std::less<Data*>());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i].ptr(), ref[i]);
  // Sorting left no extra counts: each block is held only by d and a.
  for (const DataPtr& p : d) EXPECT_EQ(p->count(), 2);

  DataPtrArray b(a, 0, 3);
  // A strict prefix is less, and no array is less than itself.
  EXPECT_TRUE(b < a);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a < a);
}

// Set operations on counted elements release what they drop at once.
TEST(DataPtrArray, SortedSetOperationsReleaseDroppedEntries) {
  DataPtr x = block('x'), y = block('y'), z = block('z');
  RSortedArray<DataPtr> all, mid;
  for (const DataPtr& p : {x, y, z}) all.insert(p);
  // mid holds the middle element in pointer order, not necessarily y.
  mid.insert(all[1]);
  RSortedArray<DataPtr> kept = all;
  kept.intersect(mid);
  EXPECT_EQ(kept.count(), 1);
  EXPECT_EQ(all[0]->count(), 2);  // local and `all`
  EXPECT_EQ(all[2]->count(), 2);
  EXPECT_EQ(all[1]->count(), 4);  // local, all, mid, kept
  RSortedArray<DataPtr> rest = all;
  rest.subtract(mid);
  EXPECT_EQ(rest.count(), 2);
  // Copying into rest took a count on the middle block and subtract released it again, leaving 4.
  EXPECT_EQ(all[1]->count(), 4);

  // A duplicate dropped by adopt is released: one count is left for it.
  DataPtr* arr = new DataPtr[3];
  arr[0] = all[2];
  arr[1] = all[0];
  arr[2] = all[2];
  // The count before arr held all[2] twice.
  int32_t before = all[2]->count() - 2;
  RSortedArray<DataPtr> adopted;
  adopted.adopt(3, arr, 3);
  EXPECT_EQ(adopted.count(), 2);
  EXPECT_EQ(all[2]->count(), before + 1);
  // all is sorted by pointer the same way, so all[0] comes before all[2] here.
  EXPECT_EQ(adopted[0].ptr(), all[0].ptr());
  EXPECT_EQ(adopted[1].ptr(), all[2].ptr());
}

}  // namespace
