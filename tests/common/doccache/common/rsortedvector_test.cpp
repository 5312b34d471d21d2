#include "common/doccache/common/rsortedvector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"

// The array form of nothrow new, failing on demand so that a vector's growth
// can meet an allocation failure. Unarmed it is the standard behaviour, on
// the standard allocator (so the standard delete[] frees what it returns).
namespace {
bool failAllocations = false;
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failAllocations) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

typedef RSortedVector<int32_t> Ints;

Ints ints(std::initializer_list<int32_t> values) {
  Ints v;
  for (int32_t x : values) v.insert(x);
  return v;
}

std::vector<int32_t> elems(const Ints& v) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < v.count(); ++i) out.push_back(v[i]);
  return out;
}

std::string chars(const RSortedVector<char>& v) {
  std::string out;
  for (int32_t i = 0; i < v.count(); ++i) out += v[i];
  return out;
}

// An adopted copy of values (duplicates and disorder allowed).
Ints adopted(const std::vector<int32_t>& values, int32_t extraCapacity = 0) {
  const int32_t n = static_cast<int32_t>(values.size());
  int32_t* buffer = new int32_t[static_cast<size_t>(n + extraCapacity)]();
  for (int32_t i = 0; i < n; ++i) buffer[i] = values[static_cast<size_t>(i)];
  Ints v;
  v.adopt(n, buffer, n + extraCapacity);
  return v;
}

TEST(RSortedVectorTest, RemoveAndClear) {
  Ints v = ints({3, 5, 9});
  EXPECT_TRUE(v.remove(5));
  EXPECT_FALSE(v.remove(5));
  EXPECT_FALSE(v.contains(5));
  EXPECT_EQ(elems(v), (std::vector<int32_t>{3, 9}));
  EXPECT_TRUE(v.remove(3));
  EXPECT_TRUE(v.remove(9));
  EXPECT_FALSE(v.remove(9));
  EXPECT_EQ(v.count(), 0);
  v.insert(1);
  v.clear();
  EXPECT_EQ(v.count(), 0);
  EXPECT_EQ(v.capacity(), 0);
}

TEST(RSortedVectorTest, GrowsFromOneByDoubling) {
  Ints v;
  std::vector<int32_t> capacities;
  for (int32_t x = 0; x < 9; ++x) {
    v.append(x);
    capacities.push_back(v.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
  Ints copy(v);
  EXPECT_EQ(copy.capacity(), 9);  // a copy holds exactly its count
  EXPECT_TRUE(copy == v);
}

// The worked cases: insertion, search, adoption, the set operations,
// slices and the set of characters, in one table of printed results.
TEST(RSortedVectorTest, WorkedCases) {
  auto printed = [](const Ints& v) {
    std::string out;
    for (int32_t x : elems(v)) out += std::to_string(x) + " ";
    return out;
  };
  auto found = [](const Ints& v, int32_t x) {
    int32_t pos = -1;
    const bool hit = v.find(x, pos);
    return std::string(hit ? "true" : "false") + " at " + std::to_string(pos);
  };
  Ints inserted;
  std::string results;
  for (int32_t x : {5, 3, 5, 9}) results += inserted.insert(x) ? "t" : "f";
  const Ints three = ints({3, 5, 9});
  Ints u = ints({1, 4});
  u.unite(ints({2, 4, 8}));
  Ints i = ints({1, 4, 6});
  i.intersect(ints({4, 6, 7}));
  Ints d = ints({1, 4, 6});
  d.subtract(ints({4, 7}));
  Ints rest = ints({1, 4, 6});
  rest.subtract(ints({0, 2}));  // the other runs out first: the rest is kept
  Ints emptyUnion;
  emptyUnion.unite(ints({3, 1}));
  Ints emptyIntersection;
  emptyIntersection.intersect(ints({1}));
  const Ints oneTwoThree = ints({1, 2, 3});
  Ints assigned = ints({7});
  assigned.assign(oneTwoThree, 1, 99);
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"insert 5, 3, 5, 9", printed(inserted), "3 5 9 "},
      {"results of the inserts", results, "ttft"},
      {"find 4 in {3, 5, 9}", found(three, 4), "false at 1"},
      {"find 10", found(three, 10), "false at 3"},
      {"find 9", found(three, 9), "true at 2"},
      {"adopt 4 4 1 9 1", printed(adopted({4, 4, 1, 9, 1})), "1 4 9 "},
      {"adopt two equal", printed(adopted({7, 7})), "7 "},
      {"adopt two in reverse", printed(adopted({8, 2})), "2 8 "},
      {"adopt sorted", printed(adopted({1, 2, 3})), "1 2 3 "},
      {"union", printed(u), "1 2 4 8 "},
      {"intersection", printed(i), "4 6 "},
      {"difference", printed(d), "1 6 "},
      {"difference, other shorter", printed(rest), "1 4 6 "},
      {"union into empty", printed(emptyUnion), "1 3 "},
      {"intersection of empty", printed(emptyIntersection), ""},
      {"slice -3, 2", printed(Ints(oneTwoThree, -3, 2)), "1 2 "},
      {"slice 3", printed(Ints(oneTwoThree, 3, 1)), ""},
      {"slice 1, 0", printed(Ints(oneTwoThree, 1, 0)), ""},
      {"slice assignment 1, 99", printed(assigned), "2 3 "},
      {"characters of banana", chars(RSortedVector<char>("banana")), "abn"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(u.capacity(), 5);  // the union's array holds both counts
  EXPECT_EQ(adopted({4, 4, 1, 9, 1}).count(), 3);
}

TEST(RSortedVectorTest, AdoptingNothingKeepsNoStorage) {
  Ints v = ints({1, 2});
  v.adopt(0, new int32_t[1](), 0);  // a buffer of no capacity is released
  EXPECT_EQ(v.count(), 0);
  EXPECT_EQ(v.capacity(), 0);
  v.adopt(0, nullptr, 0);
  EXPECT_EQ(v.capacity(), 0);
  Ints roomy = adopted({}, 4);  // empty but with room: kept
  EXPECT_EQ(roomy.capacity(), 4);
  roomy.insert(3);
  EXPECT_EQ(roomy.capacity(), 4);
}

// Adoption sorts and drops duplicates like a set of the same values, for
// arrays of every small length (each parity of the halves) and random ones.
TEST(RSortedVectorTest, AdoptionAgreesWithASetModel) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const size_t n = round < 40 ? static_cast<size_t>(round % 12) : rng() % 200;
    std::vector<int32_t> values;
    for (size_t k = 0; k < n; ++k) values.push_back(static_cast<int32_t>(rng() % (n + 1)) - 5);
    const std::set<int32_t> model(values.begin(), values.end());
    Ints v = adopted(values);
    EXPECT_EQ(elems(v), std::vector<int32_t>(model.begin(), model.end())) << "round " << round;
    // The set operations agree with the model too.
    Ints other = adopted({0, 1, 2, 3, -5});
    const std::set<int32_t> o = {0, 1, 2, 3, -5};
    Ints un(v), in(v), di(v);
    un.unite(other);
    in.intersect(other);
    di.subtract(other);
    std::vector<int32_t> wantU, wantI, wantD;
    for (int32_t x : model) (o.count(x) ? wantI : wantD).push_back(x);
    std::set<int32_t> all(model);
    all.insert(o.begin(), o.end());
    wantU.assign(all.begin(), all.end());
    EXPECT_EQ(elems(un), wantU);
    EXPECT_EQ(elems(in), wantI);
    EXPECT_EQ(elems(di), wantD);
  }
}

TEST(RSortedVectorTest, AssignmentAndEquality) {
  Ints a = ints({1, 2});
  Ints b = ints({1, 2});
  EXPECT_TRUE(a == b);
  b.insert(3);
  EXPECT_TRUE(a != b);
  a = b;
  EXPECT_EQ(elems(a), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(a.capacity(), 3);
  a = a;  // same storage: nothing happens
  EXPECT_EQ(elems(a), (std::vector<int32_t>{1, 2, 3}));
  a = Ints();
  EXPECT_EQ(a.count(), 0);
}

TEST(RSortedVectorTest, CharacterSets) {
  EXPECT_EQ(chars(RSortedVector<char>("banana")), "abn");
  EXPECT_EQ(chars(RSortedVector<char>(RString("banana"))), "abn");
  EXPECT_EQ(chars(RSortedVector<char>(static_cast<const char*>(nullptr))), "");
  EXPECT_EQ(chars(RSortedVector<char>(RString("a\0b\0a", 5))), std::string("\0ab", 3));
  RSortedVector<char> s("xyz");
  s = "zebra";
  EXPECT_EQ(chars(s), "aberz");
  // char is signed: bytes from 0x80 sort first.
  EXPECT_EQ(chars(RSortedVector<char>("a\xe9")),
            "\xe9"
            "a");

  RVector<char> v;
  for (char c : std::string("hello world")) v.append(c);
  EXPECT_EQ(chars(RSortedVector<char>(v, RSortedVector<char>("lo "))), "dehrw");
}

TEST(RSortedVectorTest, PrintsEachElementAndABlank) {
  std::ostringstream ints;
  adopted({12, -3}).print(ints);
  EXPECT_EQ(ints.str(), "-3 12 \n");
  std::ostringstream letters;
  RSortedVector<char>("cab").print(letters);
  EXPECT_EQ(letters.str(), "a b c \n");

  zrtest::StderrCapture capture;
  adopted({7, 5}).printFile(stderr);
  RSortedVector<char>("ba").printFile(stderr);
  Ints().printFile(stderr);
  EXPECT_EQ(capture.text(), "5 7 \na b \n\n");
}

// A vector that cannot grow stops the process with the system's assertion
// instead of going on without the element (or without the ones it held).
TEST(RSortedVectorDeathTest, GrowthThatCannotAllocateIsFatal) {
  EXPECT_DEATH(
      {
        Ints v = ints({1, 2});  // full: capacity 2
        failAllocations = true;
        v.insert(3);
      },
      "^Orbelline assertion failed: RSortedVector::grow\\(\\): out of memory; file: "
      "src/common/doccache/common/rsortedvector; line: [0-9]+\n$");
  EXPECT_DEATH(
      {
        RSortedVector<RString> v;
        failAllocations = true;
        v.append("x");
      },
      "RSortedVector::grow\\(\\): out of memory");
  // With room left nothing is allocated, so nothing can fail.
  Ints roomy = adopted({1}, 3);
  failAllocations = true;
  EXPECT_TRUE(roomy.insert(2));
  failAllocations = false;
  EXPECT_EQ(elems(roomy), (std::vector<int32_t>{1, 2}));
}

}  // namespace
