#include "common/utils/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/utils/data.h"
#include "common/utils/str.h"
#include "kit/capture.h"

namespace {

std::string bytes(const OBuffer& b) { return std::string(b.data(), b.length()); }

int countOf(const std::string& text, const std::string& line) {
  int n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// ----------------------------------------------------------------- OBuffer

TEST(OBuffer, GrowthFromSixteenThenDoubling) {
  struct Case {
    int32_t initial, appended, capacity;
  } cases[] = {{0, 1, 16}, {0, 16, 16}, {0, 17, 32}, {0, 100, 128},
               {8, 8, 8},  {8, 9, 16},  {20, 21, 40}};
  const std::string src(200, 'q');
  for (const Case& c : cases) {
    OBuffer b(c.initial);
    EXPECT_EQ(b.capacity(), c.initial);
    EXPECT_EQ(b.data() == nullptr, c.initial == 0);
    b.append(src.data(), c.appended);
    EXPECT_EQ(b.capacity(), c.capacity) << c.initial << " + " << c.appended;
    EXPECT_EQ(b.length(), c.appended);
  }

  OBuffer b;
  for (int i = 0; i < 17; ++i) b.append_char(static_cast<char>('a' + i));
  EXPECT_EQ(b.capacity(), 32);
  EXPECT_EQ(bytes(b), "abcdefghijklmnopq");  // the bytes survive each move
}

TEST(OBuffer, AppendVariants) {
  OBuffer b;
  b.append("xy", 0);
  b.append_cstr(nullptr);
  b.append_cstr("");
  EXPECT_EQ(b.capacity(), 0);
  EXPECT_TRUE(b.isEmpty());
  EXPECT_FALSE(b.notEmpty());
  b.append_cstr("ab");
  b.append("c\0d", 3);
  b.append_char('\0');
  EXPECT_EQ(bytes(b), std::string("abc\0d\0", 6));
  EXPECT_TRUE(b.notEmpty());
  b.append_rstring(RString("e\0f", 3));
  EXPECT_EQ(bytes(b), std::string("abc\0d\0e\0f", 9));
  b.reserve(7);  // room without a change of length
  EXPECT_EQ(b.length(), 9);
  EXPECT_EQ(b.capacity(), 16);
  b.reserve(8);
  EXPECT_EQ(b.capacity(), 32);
  char* kept = b.data();
  b.clear();
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.data(), kept);
  EXPECT_EQ(b.capacity(), 32);
}

// Each enlargement beyond 1 MB writes the warning once, however many times
// the capacity doubles on the way.
TEST(OBuffer, WarnsOncePerEnlargementBeyondOneMegabyte) {
  const std::string warning = "OBuffer::do_enlarge_(): size exceeds 1 Mb!\n";
  zrtest::StderrCapture err;
  OBuffer b;
  b.reserve(1048576);
  EXPECT_EQ(b.capacity(), 1048576);
  EXPECT_EQ(err.text(), "");

  std::string mb(1048576, 'm');
  b.append(mb.data(), 1048576);
  EXPECT_EQ(b.capacity(), 1048576);
  b.append_char('!');
  EXPECT_EQ(b.capacity(), 2097152);
  EXPECT_EQ(countOf(err.text(), warning), 1);
  EXPECT_EQ(err.text(), warning);

  b.reserve(2097152 - b.length() + 1);
  EXPECT_EQ(b.capacity(), 4194304);
  EXPECT_EQ(countOf(err.text(), warning), 2);
  EXPECT_EQ(b.data()[1048576], '!');

  OBuffer big;
  big.reserve(3 * 1048576);  // 16 doubled eighteen times: one enlargement
  EXPECT_EQ(big.capacity(), 4194304);
  EXPECT_EQ(countOf(err.text(), warning), 3);
}

TEST(OBuffer, FixupOverwritesAndExtends) {
  OBuffer b;
  b.fixup(0, "zz", 0);  // pos and n both 0: nothing
  EXPECT_EQ(b.length(), 0);
  b.append_cstr("abc");
  b.fixup(0, "Q", 1);
  EXPECT_EQ(bytes(b), "Qbc");
  b.fixup(2, "XYZ", 3);  // from the last position in use
  EXPECT_EQ(bytes(b), "QbXYZ");

  OBuffer full;
  const std::string sixteen = "0123456789abcdef";
  full.append(sixteen.data(), 16);
  EXPECT_EQ(full.capacity(), 16);
  full.fixup(15, "ABCDEFGHIJ", 10);
  EXPECT_EQ(full.capacity(), 32);
  EXPECT_EQ(bytes(full), "0123456789abcdeABCDEFGHIJ");
}

// Bytes taken from the buffer itself stay valid when the call grows it.
TEST(OBuffer, SourceInsideTheBufferSurvivesGrowth) {
  OBuffer b;
  b.append("0123456789abcdef", 16);
  b.append(b.data(), 16);  // the array is replaced while copying from it
  EXPECT_EQ(bytes(b), "0123456789abcdef0123456789abcdef");
  b.fixup(31, b.data() + 2, 4);
  EXPECT_EQ(bytes(b), "0123456789abcdef0123456789abcde2345");
}

TEST(OBufferDeathTest, FixupOutOfRange) {
  const char* re =
      "Orbelline assertion failed: OBuffer::fixup\\(\\) pos is not in range; "
      "file: src/common/utils/buffer; line: [0-9]+";
  OBuffer b;
  EXPECT_DEATH(b.fixup(0, "x", 1), re);
  b.append_cstr("abc");
  EXPECT_DEATH(b.fixup(3, "x", 1), re);
  EXPECT_DEATH(b.fixup(-1, "x", 1), re);
}

TEST(OBuffer, ReleaseResetAndAdopt) {
  OBuffer b;
  EXPECT_EQ(b.release(), nullptr);
  b.append_cstr("abc");
  char* p = b.release();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 3), "abc");
  delete[] p;
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.capacity(), 0);
  EXPECT_EQ(b.length(), 0);
  b.append_char('x');
  EXPECT_EQ(b.capacity(), 16);

  b.reset();
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.capacity(), 0);
  EXPECT_EQ(b.length(), 0);

  char* arr = new char[8];
  std::memcpy(arr, "hello", 5);
  b.adopt(5, arr, 8);
  EXPECT_EQ(b.data(), arr);
  EXPECT_EQ(b.capacity(), 8);
  EXPECT_EQ(bytes(b), "hello");
  b.append_cstr("!!!");
  EXPECT_EQ(b.data(), arr);  // fits: no copy
  b.append_char('?');
  EXPECT_EQ(bytes(b), "hello!!!?");
  EXPECT_EQ(b.capacity(), 16);

  b.adopt(2, b.data(), b.capacity());  // its own array is kept, not freed
  EXPECT_EQ(bytes(b), "he");
  char* small = new char[4];
  std::memcpy(small, "wxyz", 4);
  b.adopt(4, small, 0);  // capacity raised to the length
  EXPECT_EQ(b.capacity(), 4);
  b.adopt(0, nullptr, 0);
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.capacity(), 0);
}

// A buffer on storage it does not own, as a StringRep created in one block
// uses the bytes after itself.
class LentBuffer : public OBuffer {
 public:
  LentBuffer(char* storage, int32_t capacity) : OBuffer(storage, capacity) {}
};

// The storage is on the stack: freeing it by mistake fails under the
// address sanitizer.
TEST(OBuffer, LentStorageIsUsedButNeverFreed) {
  char storage[8];
  {
    LentBuffer b(storage, 8);
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(b.capacity(), 8);
    EXPECT_TRUE(b.isEmpty());
    b.append("abcdefgh", 8);
    EXPECT_EQ(b.data(), storage);
    b.append(b.data() + 6, 2);  // from its own lent bytes, across the move
    EXPECT_NE(b.data(), storage);
    EXPECT_EQ(b.capacity(), 16);
    EXPECT_EQ(bytes(b), "abcdefghgh");
  }
  {
    LentBuffer b(storage, 8);
    b.append_cstr("xyz");
    char* p = b.release();  // a copy the caller owns
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, storage);
    EXPECT_EQ(std::string(p, 3), "xyz");
    delete[] p;
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 0);
    b.append_char('q');
    EXPECT_EQ(b.capacity(), 16);
  }
  {
    LentBuffer b(storage, 8);
    b.append_cstr("ab");
    b.adopt(1, b.data(), b.capacity());  // its own array: still lent
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(bytes(b), "a");
    b.reset();
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(b.capacity(), 0);
  }
  {
    LentBuffer b(storage, 8);
    char* arr = new char[4];
    std::memcpy(arr, "wxyz", 4);
    b.adopt(4, arr, 4);  // owned, freed by the buffer
    EXPECT_EQ(b.data(), arr);
    b.fixup(0, "W", 1);
    EXPECT_EQ(bytes(b), "Wxyz");
  }
}

// -------------------------------------------------------------------- Data

DataPtr digits() {
  char* p = new char[10];
  std::memcpy(p, "0123456789", 10);
  return DataPtr(new Data(p, 10));
}

enum Got { kNull, kSame, kCopy };

// Checks one result of split or slice against the source block.
void expectPart(const DataPtr& part, const DataPtr& src, Got got, const std::string& want,
                const std::string& what) {
  SCOPED_TRACE(what);
  switch (got) {
    case kNull:
      EXPECT_FALSE(part.ok());
      break;
    case kSame:
      EXPECT_EQ(part.ptr(), src.ptr());
      break;
    case kCopy:
      ASSERT_TRUE(part.ok());
      EXPECT_NE(part.ptr(), src.ptr());
      EXPECT_EQ(std::string(part->data(), part->size()), want);
      break;
  }
}

TEST(Data, Split) {
  struct Case {
    int32_t pos;
    bool result;
    Got head;
    std::string headBytes;
    Got tail;
    std::string tailBytes;
  } cases[] = {
      {4, true, kCopy, "0123", kCopy, "456789"}, {1, true, kCopy, "0", kCopy, "123456789"},
      {9, true, kCopy, "012345678", kCopy, "9"}, {0, true, kNull, "", kSame, ""},
      {10, true, kSame, "", kNull, ""},          {11, false, kSame, "", kNull, ""},
  };
  int32_t base = Data::instances();
  for (const Case& c : cases) {
    DataPtr src = digits();
    DataPtr head = digits(), tail = digits();  // overwritten by split
    EXPECT_EQ(src->split(c.pos, head, tail), c.result) << c.pos;
    std::string at = "pos " + std::to_string(c.pos);
    expectPart(head, src, c.head, c.headBytes, at + " head");
    expectPart(tail, src, c.tail, c.tailBytes, at + " tail");
  }
  EXPECT_EQ(Data::instances(), base);
}

TEST(Data, Slice) {
  struct Case {
    int32_t n;
    int which;
    bool result;
    Got out;
    std::string outBytes;
  } cases[] = {
      {3, 0, true, kCopy, "012"},
      {10, 0, true, kSame, ""},
      {11, 0, false, kSame, ""},
      {0, 0, true, kNull, ""},
      {3, 1, true, kCopy, "3456789"},
      {10, 1, true, kNull, ""},
      {11, 1, false, kNull, ""},
      {0, 1, true, kSame, ""},
      // A negative count reads nothing outside the block: it counts as 0.
      {-1, 0, true, kNull, ""},
      {-1, 1, true, kSame, ""},
  };
  int32_t base = Data::instances();
  for (const Case& c : cases) {
    DataPtr src = digits();
    DataPtr out = digits();
    EXPECT_EQ(src->slice(c.n, out, c.which), c.result) << c.n << "/" << c.which;
    expectPart(out, src, c.out, c.outBytes,
               "n " + std::to_string(c.n) + " which " + std::to_string(c.which));
  }
  DataPtr src = digits();
  DataPtr out = digits();
  Data* before = out.ptr();
  EXPECT_TRUE(src->slice(3, out, 2));  // any other which: nothing
  EXPECT_EQ(out.ptr(), before);
  src = nullptr;
  out = nullptr;
  EXPECT_EQ(Data::instances(), base);
}

// A block can be cut down in place: the pointer being assigned may be the
// one that holds the block.
TEST(Data, SliceIntoItsOwnHolder) {
  int32_t base = Data::instances();
  DataPtr d = digits();
  EXPECT_TRUE(d->slice(4, d, 1));
  EXPECT_EQ(std::string(d->data(), d->size()), "456789");
  EXPECT_TRUE(d->slice(2, d, 0));
  EXPECT_EQ(std::string(d->data(), d->size()), "45");
  DataPtr head;
  EXPECT_TRUE(d->split(1, head, d));
  EXPECT_EQ(std::string(head->data(), 1), "4");
  EXPECT_EQ(std::string(d->data(), 1), "5");
  head = nullptr;
  d = nullptr;
  EXPECT_EQ(Data::instances(), base);
}

// The outputs may alias the only holder of the block in every branch: the
// block stays alive until the outputs are set (ASan catches a use after free).
TEST(Data, OutputsMayBeTheOnlyHolder) {
  int32_t base = Data::instances();
  DataPtr d = digits();
  DataPtr tail;
  EXPECT_TRUE(d->split(4, d, tail));
  EXPECT_EQ(std::string(d->data(), d->size()), "0123");
  EXPECT_EQ(std::string(tail->data(), tail->size()), "456789");

  DataPtr t;
  EXPECT_TRUE(tail->split(0, tail, t));  // head null, tail the block itself
  EXPECT_FALSE(tail.ok());
  EXPECT_EQ(t->size(), 6);

  EXPECT_TRUE(t->slice(6, t, 1));  // the whole block sliced off: nothing left
  EXPECT_FALSE(t.ok());
  d = nullptr;
  EXPECT_EQ(Data::instances(), base);
}

TEST(Data, InstancesCountsLiveBlocks) {
  int32_t base = Data::instances();
  {
    DataPtr a = digits();
    EXPECT_EQ(Data::instances(), base + 1);
    {
      DataPtr b = digits();
      DataPtr c = a;
      EXPECT_EQ(Data::instances(), base + 2);
    }
    EXPECT_EQ(Data::instances(), base + 1);
    EXPECT_EQ(a->size(), 10);
  }
  EXPECT_EQ(Data::instances(), base);
}

TEST(DataDeathTest, NullSize) {
  EXPECT_DEATH(new Data(new char[1], 0),
               "Orbelline assertion failed: Data::Data\\(\\): null size; "
               "file: src/common/utils/data; line: [0-9]+");
}

}  // namespace
