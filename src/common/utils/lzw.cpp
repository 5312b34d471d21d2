#include "common/utils/lzw.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

#include "common/utils/zrassert.h"

namespace {

// mask[i] keeps the i low bits / the bits from bit i upwards.
const uint8_t kLowMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f, 0xff};
const uint8_t kHighMask[9] = {0xff, 0xfe, 0xfc, 0xf8, 0xf0, 0xe0, 0xc0, 0x80, 0x00};

int fail(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  return 1;
}

// Decoded strings and code blocks are mostly a few bytes long: the sinks
// copy them in fixed 16-byte pieces (no call per string), which reads up to
// the next multiple of 16 bytes from the start and writes as far while there
// is room; the bytes written past the end are overwritten later or lie
// beyond the count.
constexpr int32_t kCopySlack = 16;

inline void copyPieces(char* dst, const uint8_t* src, int32_t n) {
  for (int32_t i = 0; i < n; i += kCopySlack) std::memcpy(dst + i, src + i, kCopySlack);
}

// A large output buffer is a fresh mapping on every call, and the first
// touch of each of its pages costs a fault (dear under virtualisation: about
// half a second per 50 MB). Asking for huge pages over its aligned middle
// makes that one fault per 2 MiB. Only a hint: memory and bytes are the same.
char* newOutputBuffer(size_t n) {
  char* p = new char[n];
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (n >= 4 * kHuge) {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  return p;
}

// ---- byte sources and sinks ------------------------------------------------
//
// The coders are templates over these classes (no virtual calls per block or
// per string): a source hands out its bytes as spans (memory: the caller's
// bytes in place) or copies a few into a block; a sink takes whole blocks or
// decoded strings.

// The caller's bytes, read in place.
class LzwMemorySource {
 public:
  LzwMemorySource(const char* p, int32_t n) : p_(p), remaining_(n) {}
  bool getByte(char& c) {
    if (remaining_ > 0) {
      c = *p_++;
      --remaining_;
      ++total_;
      return true;
    }
    remaining_ = -1;
    return false;
  }
  bool good() const { return p_ != nullptr && remaining_ >= 0; }
  bool exhausted() const { return remaining_ < 0; }
  // The rest of the input in one span; 0 (and exhausted) once it is taken.
  int32_t span(const uint8_t*& p) {
    if (remaining_ <= 0) {
      remaining_ = -1;
      return 0;
    }
    const int32_t k = remaining_;
    p = reinterpret_cast<const uint8_t*>(p_);
    p_ += k;
    remaining_ = 0;
    total_ += k;
    return k;
  }
  int32_t read(char* buf, int32_t n) {
    int32_t k = std::max<int32_t>(0, std::min(n, remaining_));
    if (k > 0) std::memcpy(buf, p_, static_cast<size_t>(k));
    p_ += k;
    remaining_ -= k;
    if (k < n) remaining_ = -1;
    total_ += k;
    return k;
  }
  int64_t total() const { return total_; }

 private:
  const char* p_;
  int32_t remaining_;
  int64_t total_ = 0;
};

// An input stream read in chunks of the caller's size.
class LzwStreamSource {
 public:
  LzwStreamSource(std::istream& in, int32_t chunk)
      : in_(in), chunk_(std::max<int32_t>(chunk, 1)), buf_(new char[static_cast<size_t>(chunk_)]) {
    fill_();
  }
  ~LzwStreamSource() { delete[] buf_; }
  LzwStreamSource(const LzwStreamSource&) = delete;
  LzwStreamSource& operator=(const LzwStreamSource&) = delete;
  bool getByte(char& c) {
    if (pos_ >= have_ && !in_.fail() && !in_.eof()) fill_();
    if (pos_ < have_) {
      c = buf_[pos_++];
      ++total_;
      return true;
    }
    return false;
  }
  bool good() const { return !in_.bad(); }
  bool exhausted() const { return in_.eof() && pos_ >= have_; }
  // The rest of the current chunk (reading the next when it is used up).
  int32_t span(const uint8_t*& p) {
    if (pos_ >= have_) {
      if (in_.fail() || in_.eof()) return 0;
      fill_();
    }
    const int32_t k = have_ - pos_;
    p = reinterpret_cast<const uint8_t*>(buf_ + pos_);
    pos_ = have_;
    total_ += k;
    return k;
  }
  int32_t read(char* buf, int32_t n) {
    int32_t k = std::min(n, have_ - pos_);
    std::memcpy(buf, buf_ + pos_, static_cast<size_t>(k));
    pos_ += k;
    int32_t rest = n - k;
    if (rest > 0 && !in_.fail() && !in_.eof()) {
      if (rest > chunk_) {
        in_.read(buf + k, rest);
        k += static_cast<int32_t>(in_.gcount());
      } else {
        fill_();
        int32_t more = std::min(rest, have_);
        std::memcpy(buf + k, buf_, static_cast<size_t>(more));
        pos_ = more;
        k += more;
      }
    }
    total_ += k;
    return k;
  }
  int64_t total() const { return total_; }

 private:
  void fill_() {
    in_.read(buf_, chunk_);
    have_ = static_cast<int32_t>(in_.gcount());
    pos_ = 0;
  }
  std::istream& in_;
  int32_t chunk_;
  char* buf_;
  int32_t have_ = 0;
  int32_t pos_ = 0;
  int64_t total_ = 0;
};

// Heap buffer of size bytes, capacity size - 1: one byte stays free for a NUL.
// The capacity grows by doubling, so its final value depends only on the
// final count. The buffer may be made larger than size (room), so that the
// usual expansion of a code stream needs no new buffer and copy; the
// capacity reported stays the doubled one (the buffer is at least that big).
class LzwMemorySink {
 public:
  LzwMemorySink(char* buf, int32_t size, int64_t room = 0) {
    if (buf == nullptr || size < 2) {
      delete[] buf;
      buf = new char[2];
      size = 2;
      room = 0;
    }
    buf_ = buf;
    capacity_ = size - 1;
    room_ = std::max<int64_t>(room - 1, capacity_);
    ready_ = room_ < kPrefaultFrom ? room_ : 0;
  }
  ~LzwMemorySink() { delete[] buf_; }
  LzwMemorySink(const LzwMemorySink&) = delete;
  LzwMemorySink& operator=(const LzwMemorySink&) = delete;
  void putByte(char c) {
    if (count_ + 1 > room_) grow_(count_ + 1);
    buf_[count_++] = c;
  }
  bool good() const { return buf_ != nullptr && count_ <= room_; }
  void write(const char* p, int32_t n) {
    if (n <= 0) return;
    if (static_cast<int64_t>(count_) + n > room_) grow_(static_cast<int64_t>(count_) + n);
    std::memcpy(buf_ + count_, p, static_cast<size_t>(n));
    count_ += n;
  }
  // A decoded string or block; p must be readable up to the next multiple
  // of kCopySlack bytes.
  void writeString(const uint8_t* p, int32_t n) {
    const int64_t end = static_cast<int64_t>(count_) + n + kCopySlack;
    if (end > ready_) {
      if (end > room_) return write(reinterpret_cast<const char*>(p), n);
      prefault_(end);
    }
    copyPieces(buf_ + count_, p, n);
    count_ += n;
  }
  int64_t total() const { return count_; }
  // Hands the buffer to the caller (NUL after the bytes).
  char* release(int32_t& count, int32_t& capacity) {
    buf_[count_] = '\0';
    int64_t cap = capacity_;
    while (cap < count_) cap = 2 * cap;
    count = count_;
    capacity = static_cast<int32_t>(cap);
    char* b = buf_;
    buf_ = nullptr;
    return b;
  }

 private:
  void grow_(int64_t need) {
    int64_t room = room_;
    while (room < need) room = 2 * room;
    char* nb = newOutputBuffer(static_cast<size_t>(room + 1));
    std::memcpy(nb, buf_, static_cast<size_t>(count_));
    delete[] buf_;
    buf_ = nb;
    room_ = room;
    ready_ = room_ < kPrefaultFrom ? room_ : count_;
  }
  // A large buffer is usually a fresh mapping, and taking its pages one
  // fault at a time is dear (above all under virtualisation). The part about
  // to be written is mapped a window at a time with one call instead. Only a
  // hint: a failure leaves the pages to fault as usual; contents unchanged.
  void prefault_(int64_t need) {
    const int64_t to = std::min(room_, std::max(need, ready_) + kPrefaultWindow);
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t a = (reinterpret_cast<uintptr_t>(buf_ + ready_) + page - 1) & ~(page - 1);
    const uintptr_t b = reinterpret_cast<uintptr_t>(buf_ + to) & ~(page - 1);
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
#endif
    ready_ = to;
  }
  static constexpr int64_t kPrefaultFrom = int64_t(4) << 20;
  static constexpr int64_t kPrefaultWindow = int64_t(2) << 20;
  char* buf_;
  int32_t capacity_;  // as reported: the given size less one, doubled as the count needs
  int64_t room_;      // the buffer's size less one (at least capacity_)
  int64_t ready_;     // writeString copies without further checks up to here
  int32_t count_ = 0;
};

// An output stream written in chunks of the caller's size.
class LzwStreamSink {
 public:
  LzwStreamSink(std::ostream& out, int32_t chunk)
      : out_(out),
        chunk_(std::max<int32_t>(chunk, 1)),
        buf_(new char[static_cast<size_t>(chunk_) + kCopySlack]) {}
  ~LzwStreamSink() {
    flush();
    delete[] buf_;
  }
  LzwStreamSink(const LzwStreamSink&) = delete;
  LzwStreamSink& operator=(const LzwStreamSink&) = delete;
  void putByte(char c) {
    if (used_ == chunk_) flush();
    buf_[used_++] = c;
    ++total_;
  }
  bool good() const { return buf_ != nullptr && !out_.fail(); }
  void write(const char* p, int32_t n) {
    if (n <= 0) return;
    if (n > chunk_ - used_) {
      flush();
      if (n > chunk_) {
        out_.write(p, n);
        total_ += n;
        return;
      }
    }
    std::memcpy(buf_ + used_, p, static_cast<size_t>(n));
    used_ += n;
    total_ += n;
  }
  // A decoded string or block; p must be readable up to the next multiple
  // of kCopySlack bytes.
  void writeString(const uint8_t* p, int32_t n) {
    if (n <= chunk_ - used_) {
      copyPieces(buf_ + used_, p, n);
      used_ += n;
      total_ += n;
    } else {
      write(reinterpret_cast<const char*>(p), n);
    }
  }
  void flush() {
    if (used_ > 0) out_.write(buf_, used_);
    used_ = 0;
  }
  int64_t total() const { return total_; }

 private:
  std::ostream& out_;
  int32_t chunk_;
  char* buf_;
  int32_t used_ = 0;
  int64_t total_ = 0;
};

// ---- dictionaries -------------------------------------------------------------

enum LzwLookup { kFound, kAdded, kFull };

// The encoder's hashed dictionary: key (c << maxBits) + w -> code.
class LzwCodeTable {
 public:
  LzwCodeTable(int32_t maxBits, int32_t hashSize, void* memory)
      : maxBits_(maxBits),
        codeLimit_(1 << maxBits),
        hashSize_(hashSize),
        borrowed_(memory != nullptr) {
    if (borrowed_) {
      keys_ = static_cast<int32_t*>(memory);
      codes_ = reinterpret_cast<uint16_t*>(keys_ + hashSize);
    } else {
      keys_ = new int32_t[static_cast<size_t>(hashSize)];
      codes_ = new uint16_t[static_cast<size_t>(hashSize)];
    }
    int32_t doublings = 0;
    for (int32_t h = hashSize; h < 65536; h *= 2) ++doublings;
    hashShift_ = 8 - doublings;
    clear();
  }
  ~LzwCodeTable() {
    if (!borrowed_) {
      delete[] keys_;
      delete[] codes_;
    }
  }
  LzwCodeTable(const LzwCodeTable&) = delete;
  LzwCodeTable& operator=(const LzwCodeTable&) = delete;

  void clear() {
    std::memset(keys_, 0xff, sizeof(int32_t) * static_cast<size_t>(hashSize_));
    restart();
  }
  // A clear that leaves the slots as they are (for an encoder that fills
  // them later from its own record of the strings).
  void restart() {
    nextCode = LZW_FIRST;
    bestRatio = 0;
  }

  LzwLookup lookup(int32_t w, int32_t c, int32_t& code) {
    const int32_t key = (c << maxBits_) + w;
    int32_t i = (c << hashShift_) ^ w;
    if (keys_[i] == key) {
      code = codes_[i];
      return kFound;
    }
    if (keys_[i] >= 0) {
      const int32_t d = i == 0 ? 1 : hashSize_ - i;
      for (;;) {
        i -= d;
        if (i < 0) i += hashSize_;
        if (keys_[i] == key) {
          code = codes_[i];
          return kFound;
        }
        if (keys_[i] <= 0) break;
      }
    }
    if (nextCode < codeLimit_) {
      // A probe stops at a slot holding key 0 as at an empty one, so the
      // string (0, 0) can be overwritten here and leaves the dictionary.
      overwroteZero = keys_[i] == 0;
      keys_[i] = key;
      codes_[i] = static_cast<uint16_t>(nextCode);
      code = nextCode++;
      return kAdded;
    }
    return kFull;
  }

  // Ratio check at a full step: true when a clear code is due.
  bool clearDue(int64_t in, int64_t out) {
    if (in < 1 || out < 1 || in < checkpoint) return false;
    checkpoint = in + LZW_CHECK_GAP;
    int64_t r;
    if (in <= 0x7fffff) {
      r = in * 256 / out;
    } else {
      int64_t o = out / 256;
      r = o == 0 ? 0x7fffffff : in / o;
    }
    if (r > bestRatio) {
      bestRatio = r;
      return false;
    }
    return true;
  }

  int32_t hashSize() const { return hashSize_; }
  int32_t key(int32_t i) const { return keys_[i]; }
  int32_t code(int32_t i) const { return codes_[i]; }

  int32_t nextCode = LZW_FIRST;
  int64_t bestRatio = 0;
  int64_t checkpoint = LZW_CHECK_GAP;
  bool overwroteZero = false;  // set by the last kAdded lookup

 private:
  int32_t maxBits_;
  int32_t codeLimit_;
  int32_t hashSize_;
  bool borrowed_;
  int32_t* keys_;
  uint16_t* codes_;
  int32_t hashShift_;
};

// The decoder's dictionary: prefix code and last byte of every string.
class LzwStringTable {
 public:
  LzwStringTable(int32_t maxBits, int32_t hashSize, void* memory)
      : maxBits_(maxBits),
        codeLimit_(1 << maxBits),
        hashSize_(hashSize),
        borrowed_(memory != nullptr) {
    if (borrowed_) {
      suffix_ = static_cast<uint8_t*>(memory);
      stack_ = suffix_ + hashSize;
      prefix_ = reinterpret_cast<uint16_t*>(stack_ + hashSize);
    } else {
      suffix_ = new uint8_t[static_cast<size_t>(hashSize)];
      // Readable slack after the stack for the sinks' short copies (in
      // caller memory the prefixes follow it).
      stack_ = new uint8_t[static_cast<size_t>(hashSize) + kCopySlack]();
      prefix_ = new uint16_t[static_cast<size_t>(hashSize)];
    }
    std::memset(prefix_, 0, sizeof(uint16_t) * static_cast<size_t>(hashSize));
    std::memset(suffix_, 0, static_cast<size_t>(hashSize));
    for (int32_t i = 0; i < 256; ++i) suffix_[i] = static_cast<uint8_t>(i);
  }
  ~LzwStringTable() {
    if (!borrowed_) {
      delete[] suffix_;
      delete[] stack_;
      delete[] prefix_;
    }
  }
  LzwStringTable(const LzwStringTable&) = delete;
  LzwStringTable& operator=(const LzwStringTable&) = delete;

  void resetRoots() {
    for (int32_t i = 0; i < 256; ++i) prefix_[i] = 0;
  }

  // Assembles the string of code (or, when extend is set, the string of
  // code followed by extra) at the end of the stack; returns its start, or
  // -1 when the prefix chain is longer than the stack (a malformed stream).
  int32_t assemble(int32_t code, bool extend, uint8_t extra) {
    int32_t top = hashSize_;
    if (extend) stack_[--top] = extra;
    while (code >= 256) {
      if (top <= 1 || code >= hashSize_) return -1;
      stack_[--top] = suffix_[code];
      code = prefix_[code];
    }
    stack_[--top] = static_cast<uint8_t>(code);
    stackTop = top;
    return top;
  }
  const uint8_t* stack() const { return stack_; }
  int32_t stackEnd() const { return hashSize_; }

  void add(int32_t prefix, uint8_t suffix) {
    prefix_[nextCode] = static_cast<uint16_t>(prefix);
    suffix_[nextCode] = suffix;
    ++nextCode;
  }

  // Takes the strings of a shadow code table as the dictionary.
  void rebuildFrom(const LzwCodeTable& t) {
    resetRoots();
    int32_t highest = LZW_CLEAR;
    for (int32_t i = 0; i < t.hashSize(); ++i) {
      int32_t key = t.key(i);
      if (key < 0) continue;
      int32_t code = t.code(i);
      int32_t s = key >> maxBits_;
      suffix_[code] = static_cast<uint8_t>(s);
      prefix_[code] = static_cast<uint16_t>(key - (s << maxBits_));
      highest = std::max(highest, code);
    }
    nextCode = highest + 1;
  }

  int32_t codeLimit() const { return codeLimit_; }
  int32_t nextCode = LZW_FIRST;
  int32_t stackTop = 0;

 private:
  int32_t maxBits_;
  int32_t codeLimit_;
  int32_t hashSize_;
  bool borrowed_;
  uint8_t* suffix_;
  uint8_t* stack_;
  uint16_t* prefix_;
};

// A sparse index over the keys of an LzwCodeTable of at most 12 bits, for
// the encoder's lookups: the table keeps 5003 slots for up to 3839 strings,
// so a string it lacks costs several probes; here 32768 slots of 4 bytes
// (key << 12 | code; all ones is empty, since no string extends code 4095)
// stay under an eighth full and a lookup mostly ends on its first probe. It
// holds exactly the keys the table holds: the table still decides where every
// string goes (and when (0, 0) is overwritten), so the code stream stays the
// same. One per thread, kept between calls and emptied after each.
class LzwSparseIndex {
 public:
  static constexpr int32_t kMaxBits = 12;
  static constexpr uint32_t kEmpty = 0xffffffffu;
  static constexpr int32_t kSlotBits = 15;
  static constexpr uint32_t kMask = (1u << kSlotBits) - 1;

  static LzwSparseIndex& forThread() {
    thread_local LzwSparseIndex index;
    return index;
  }

  // Home slot of the string (e, c): e (below 4096) xor-ed into a spread of
  // c, which the encoder computes from the next input byte before e is
  // known, so a lookup's chain of dependent steps is one xor and one load.
  static uint32_t spread(int32_t c) {
    return (static_cast<uint32_t>(c) * 2654435761u) >> (32 - kSlotBits);
  }
  static uint32_t slot(uint32_t spreadC, int32_t e) {
    return (spreadC ^ static_cast<uint32_t>(e)) & kMask;
  }
  // Code of key (c << bits) + e in slots, or -1.
  static int32_t find(const uint32_t* slots, uint32_t spreadC, int32_t e, int32_t key) {
    const uint32_t want = static_cast<uint32_t>(key);
    for (uint32_t i = slot(spreadC, e);; i = (i + 1) & kMask) {
      const uint32_t v = slots[i];
      if ((v >> 12) == want) return static_cast<int32_t>(v & 0xfff);
      if (v == kEmpty) return -1;
    }
  }
  const uint32_t* slots() const { return slots_; }

  void insert(int32_t key, int32_t code, int32_t bits) {
    uint32_t i = slot(spread(key >> bits), key & ((1 << bits) - 1));
    while (slots_[i] != kEmpty) i = (i + 1) & kMask;
    slots_[i] = static_cast<uint32_t>(key) << 12 | static_cast<uint32_t>(code);
    used_[count_++] = static_cast<uint16_t>(i);
  }
  // Puts the keys into an emptied table in the order they were inserted
  // here, which gives the table the slots it would have had from the start.
  // Only valid while every insert went through insert() (no rebuildFrom).
  void replayInto(LzwCodeTable& t, int32_t bits) const {
    t.clear();
    const int32_t low = (1 << bits) - 1;
    for (int32_t k = 0; k < count_; ++k) {
      const uint32_t v = slots_[used_[k]];
      const int32_t key = static_cast<int32_t>(v >> 12);
      int32_t code;
      const LzwLookup added = t.lookup(key & low, key >> bits, code);
      ZR_ASSERT(added == kAdded && code == static_cast<int32_t>(v & 0xfff),
                "lzw: replay out of order", nullptr);
    }
  }
  // Empties the slots in use (cheaper than the whole array for short inputs).
  void clear() {
    for (int32_t k = 0; k < count_; ++k) slots_[used_[k]] = kEmpty;
    count_ = 0;
  }
  // Takes the table's keys again (after the table dropped one).
  void rebuildFrom(const LzwCodeTable& t, int32_t bits) {
    clear();
    for (int32_t i = 0; i < t.hashSize(); ++i)
      if (t.key(i) >= 0) insert(t.key(i), t.code(i), bits);
  }

 private:
  static constexpr int32_t kSlots = kMask + 1;
  LzwSparseIndex() : slots_(new uint32_t[kSlots]), used_(new uint16_t[kSlots]) {
    std::memset(slots_, 0xff, sizeof(uint32_t) * kSlots);
  }
  ~LzwSparseIndex() {
    delete[] slots_;
    delete[] used_;
  }
  uint32_t* slots_;
  uint16_t* used_;
  int32_t count_ = 0;
};

// ---- bit writer and reader --------------------------------------------------

class LzwBitBuffer {
 public:
  explicit LzwBitBuffer(int32_t maxBits)
      : maxBits_(maxBits), codeLimit_(1 << maxBits), blockBytes_(std::max(maxBits, LZW_INIT_BITS)) {
    // Three spare bytes: a code is read or written three bytes at a time.
    ZR_ASSERT(blockBytes_ + 3 <= kBlockRoom, "lzw: code width beyond the block", nullptr);
    std::memset(block_, 0, sizeof block_);
    setWidth(LZW_INIT_BITS);
  }

  void setWidth(int32_t w) {
    width = w;
    maxCode = w >= maxBits_ ? codeLimit_ : (1 << w) - 1;
  }

  int32_t width = LZW_INIT_BITS;
  int32_t maxCode = 0;
  int32_t bitOffset = 0;

 protected:
  static constexpr int32_t kBlockRoom = 24;
  int32_t maxBits_;
  int32_t codeLimit_;
  int32_t blockBytes_;
  uint8_t block_[kBlockRoom];
};

template <class Sink>
class LzwBitWriter final : public LzwBitBuffer {
 public:
  LzwBitWriter(Sink& sink, int32_t maxBits) : LzwBitBuffer(maxBits), sink_(sink) {}

  // Packs one code (below 2^width); false when a full block could not be
  // written. The bytes above bitOffset are zero, so the code is or-ed in.
  bool put(int32_t code) {
    uint8_t* bp = block_ + (bitOffset >> 3);
    const uint32_t v = static_cast<uint32_t>(code) << (bitOffset & 7);
    bp[0] = static_cast<uint8_t>(bp[0] | (v & 0xff));
    bp[1] = static_cast<uint8_t>(v >> 8);
    bp[2] = static_cast<uint8_t>(v >> 16);
    bitOffset += width;
    if (bitOffset == 8 * width) return send_(width);
    return true;
  }
  // Sends a block holding codes whole (padded), then switches to newWidth.
  bool close(int32_t newWidth) {
    bool ok = true;
    if (bitOffset > 0) ok = send_(width);
    setWidth(newWidth);
    return ok;
  }
  // Sends the used bytes of the last block.
  bool finish() { return bitOffset > 0 ? send_((bitOffset + 7) / 8) : true; }

 private:
  bool send_(int32_t n) {
    static_assert(kBlockRoom >= kCopySlack, "the block is copied in one piece");
    sink_.writeString(block_, n);
    std::memset(block_, 0, sizeof block_);
    bitOffset = 0;
    return sink_.good();
  }
  Sink& sink_;
};

template <class Source>
class LzwBitReader final : public LzwBitBuffer {
 public:
  LzwBitReader(Source& source, int32_t maxBits) : LzwBitBuffer(maxBits), source_(source) {}

  // Next code, false when no whole code remains.
  bool get(int32_t& code) {
    if (bitOffset >= bitsAvailable) {
      if (!source_.good() || source_.exhausted()) return false;
      int32_t n = source_.read(reinterpret_cast<char*>(block_), width);
      if (n <= 0) return false;
      bitOffset = 0;
      bitsAvailable = 8 * n + 1 - width;
      if (bitsAvailable <= 0) return false;  // a partial code at the cut
      std::memset(block_ + n, 0, static_cast<size_t>(kBlockRoom - n));
    }
    // Bytes past the block's data are zero; bits above the width are masked.
    const uint8_t* bp = block_ + (bitOffset >> 3);
    const uint32_t v = static_cast<uint32_t>(bp[0]) | static_cast<uint32_t>(bp[1]) << 8 |
                       static_cast<uint32_t>(bp[2]) << 16;
    code = static_cast<int32_t>(v >> (bitOffset & 7)) & ((1 << width) - 1);
    bitOffset += width;
    return true;
  }
  // Drops the rest of the current block; the next code starts a new one.
  void skipBlock() { bitOffset = bitsAvailable = 0; }

  int32_t bitsAvailable = 0;

 private:
  Source& source_;
};

// Width after a dictionary switch: that of the full table (never below 9).
int32_t switchWidth(int32_t nextCode) { return std::max(LZW_INIT_BITS, lzw_log2(nextCode)); }

// ---- the coders ---------------------------------------------------------------

// Modes 0 and 1: one dictionary, cleared (mode 0) when the ratio falls.
// The loop every reply goes through, so it keeps to one table and no
// switch state.
template <class Source, class Sink>
int encodeOneTable_(Source& source, Sink& sink, int32_t bits, int32_t hashSize, int32_t mode,
                    void* tableMemory, int32_t first) {
  LzwCodeTable table(bits, hashSize, tableMemory);
  LzwBitWriter<Sink> writer(sink, bits);
  int32_t ent = first;
  int64_t in = 1;
  const uint8_t* p = nullptr;
  int32_t n;
  while ((n = source.span(p)) > 0) {
    const uint8_t* const end = p + n;
    for (; p != end; ++p) {
      const int32_t c = *p;
      ++in;
      int32_t code;
      const LzwLookup found = table.lookup(ent, c, code);
      if (found == kFound) {
        ent = code;
        continue;
      }
      if (!writer.put(ent)) return fail("lzw E014: problem with output stream");
      if (found == kAdded) {
        if (code > (1 << writer.width) - 1 && writer.width < bits) {
          if (!writer.close(writer.width + 1)) return fail("lzw E015: problem with output stream");
        }
      } else if (mode == 0 && table.clearDue(in, sink.total())) {
        if (!writer.put(LZW_CLEAR)) return fail("lzw E014: problem with output stream");
        table.clear();
        if (!writer.close(LZW_INIT_BITS)) return fail("lzw E015: problem with output stream");
      }
      ent = c;
    }
  }
  if (!writer.put(ent)) return fail("lzw E014: problem with output stream");
  if (!writer.finish()) return fail("lzw E016: trouble with output stream");
  return 0;
}

// Follows the dictionary from ent over [p, end) while the strings are found;
// returns where the first string ends that is not (or end).
inline const uint8_t* followStrings(const uint32_t* slots, int32_t bits, int32_t& ent,
                                    const uint8_t* p, const uint8_t* end) {
  int32_t e = ent;
  for (; p != end; ++p) {
    const int32_t c = *p;
    const int32_t code = LzwSparseIndex::find(slots, LzwSparseIndex::spread(c), e, (c << bits) + e);
    if (code < 0) break;
    e = code;
  }
  ent = e;
  return p;
}

// The same with lookups through the thread's sparse index (maxBits <= 12).
// The found strings go through a tight loop of their own; the rest is the
// loop above, byte for byte.
template <class Source, class Sink>
int encodeIndexed_(Source& source, Sink& sink, int32_t bits, int32_t hashSize, int32_t mode,
                   void* tableMemory, int32_t first) {
  LzwCodeTable table(bits, hashSize, tableMemory);
  LzwSparseIndex& index = LzwSparseIndex::forThread();
  struct Emptied {
    LzwSparseIndex& index;
    ~Emptied() { index.clear(); }
  } emptied{index};
  const uint32_t* const slots = index.slots();
  LzwBitWriter<Sink> writer(sink, bits);
  const int32_t codeLimit = 1 << bits;
  // The table's slots matter only once the string (0, 0) is in it (a probe
  // stops at it and may overwrite it); until then the index alone holds
  // the strings and the table only counts codes.
  bool tableLive = false;
  int32_t ent = first;
  int64_t consumed = 1;  // bytes before the current span
  const uint8_t* p = nullptr;
  int32_t n;
  while ((n = source.span(p)) > 0) {
    const uint8_t* const start = p;
    const uint8_t* const end = p + n;
    for (;;) {
      p = followStrings(slots, bits, ent, p, end);
      if (p == end) break;
      const int32_t c = *p;
      const int64_t in = consumed + (p - start) + 1;
      ++p;
      if (!writer.put(ent)) return fail("lzw E014: problem with output stream");
      if (table.nextCode < codeLimit) {
        const int32_t key = (c << bits) + ent;
        int32_t code;
        if (!tableLive && key == 0) {
          // The string (0, 0) from here on can be overwritten, and where
          // depends on the table's slots: fill them now.
          index.replayInto(table, bits);
          tableLive = true;
        }
        if (tableLive) {
          const LzwLookup added = table.lookup(ent, c, code);
          ZR_ASSERT(added == kAdded, "lzw: index and dictionary disagree", nullptr);
          if (table.overwroteZero) {
            index.rebuildFrom(table, bits);
          } else {
            index.insert(key, code, bits);
          }
        } else {
          code = table.nextCode++;
          index.insert(key, code, bits);
        }
        if (code > (1 << writer.width) - 1 && writer.width < bits) {
          if (!writer.close(writer.width + 1)) return fail("lzw E015: problem with output stream");
        }
      } else if (mode == 0 && table.clearDue(in, sink.total())) {
        if (!writer.put(LZW_CLEAR)) return fail("lzw E014: problem with output stream");
        table.restart();
        tableLive = false;
        index.clear();
        if (!writer.close(LZW_INIT_BITS)) return fail("lzw E015: problem with output stream");
      }
      ent = c;
    }
    consumed += n;
  }
  if (!writer.put(ent)) return fail("lzw E014: problem with output stream");
  if (!writer.finish()) return fail("lzw E016: trouble with output stream");
  return 0;
}

template <class Source, class Sink>
int lzw_encode_(Source& source, Sink& sink, uint16_t maxBits, int32_t mode, void* tableMemory) {
  if (!source.good() || !sink.good()) return fail("lzw E006: fehlerhafter Input");
  char first;
  if (!source.getByte(first)) return fail("lzw E007: fehlerhafter Input");
  const int32_t hashSize = lzw_hash_size(maxBits);
  if (hashSize == 0) return fail("lzw E008: nicht genug Hauptspeicher");
  const int32_t bits = maxBits;
  if (mode != 2 && bits <= LzwSparseIndex::kMaxBits)
    return encodeIndexed_(source, sink, bits, hashSize, mode, tableMemory,
                          static_cast<uint8_t>(first));
  if (mode != 2)
    return encodeOneTable_(source, sink, bits, hashSize, mode, tableMemory,
                           static_cast<uint8_t>(first));

  // Mode 2: a second dictionary learnt in the background once the first is
  // full, switched to when it fills in turn.
  LzwCodeTable tableA(bits, hashSize, tableMemory);
  LzwCodeTable* table = &tableA;
  LzwCodeTable* shadow = nullptr;
  LzwCodeTable* tableB = new LzwCodeTable(bits, hashSize, nullptr);
  LzwBitWriter<Sink> writer(sink, bits);
  struct Cleanup {
    LzwCodeTable* t;
    ~Cleanup() { delete t; }
  } cleanup{tableB};

  int32_t ent = static_cast<uint8_t>(first);
  int32_t ent2 = 0;
  bool restart = false;  // after a switch the next byte starts both strings
  int64_t in = 1;
  const uint8_t* buf = nullptr;
  int32_t n;
  while ((n = source.span(buf)) > 0) {
    for (int32_t k = 0; k < n; ++k) {
      const int32_t c = buf[k];
      ++in;
      if (restart) {
        ent = ent2 = c;
        restart = false;
        continue;
      }
      int32_t code;
      bool shadowStarted = false;
      switch (table->lookup(ent, c, code)) {
        case kFound:
          ent = code;
          break;
        case kAdded:
          if (!writer.put(ent)) return fail("lzw E014: problem with output stream");
          if (code > (1 << writer.width) - 1 && writer.width < bits) {
            if (!writer.close(writer.width + 1))
              return fail("lzw E015: problem with output stream");
          }
          ent = c;
          break;
        case kFull:
          if (!writer.put(ent)) return fail("lzw E014: problem with output stream");
          ent = c;
          if (shadow == nullptr) {
            if (!writer.put(LZW_CLEAR)) return fail("lzw E014: problem with output stream");
            shadow = tableB;
            ent2 = c;
            shadowStarted = true;
          }
          break;
      }
      if (shadow != nullptr && !shadowStarted) {
        switch (shadow->lookup(ent2, c, code)) {
          case kFound:
            ent2 = code;
            break;
          case kAdded:
            ent2 = c;
            break;
          case kFull:
            if (!writer.put(ent) || !writer.put(LZW_CLEAR))
              return fail("lzw E014: problem with output stream");
            if (!writer.close(switchWidth(shadow->nextCode)))
              return fail("lzw E015: problem with output stream");
            std::swap(table, shadow);
            shadow->clear();
            restart = true;
            break;
        }
      }
    }
  }
  if (!restart && !writer.put(ent)) return fail("lzw E014: problem with output stream");
  if (!writer.finish()) return fail("lzw E016: trouble with output stream");
  return 0;
}

template <class Source, class Sink>
int lzw_decode_(Source& source, Sink& sink, uint16_t maxBits, int32_t mode, void* tableMemory) {
  const int32_t hashSize = lzw_hash_size(maxBits);
  if (hashSize == 0) return fail("lzw E009: nicht genug Hauptspeicher");
  const int32_t bits = maxBits;
  LzwStringTable table(bits, hashSize, tableMemory);
  LzwCodeTable* shadow = mode == 2 ? new LzwCodeTable(bits, hashSize, nullptr) : nullptr;
  struct Cleanup {
    LzwCodeTable* t;
    ~Cleanup() { delete t; }
  } cleanup{shadow};
  LzwBitReader<Source> reader(source, bits);

  int32_t code;
  if (!reader.get(code)) return 0;
  if (code > 255) return fail("lzw E019: fehlerhafter Code im Input");
  sink.putByte(static_cast<char>(code));
  if (!sink.good()) return fail("lzw E010: problem with output stream");

  int32_t prev = code;
  bool hasPrev = true;
  uint8_t firstByte = static_cast<uint8_t>(code);
  bool shadowActive = false;
  bool shadowHasPending = false;
  int32_t pending2 = 0;

  while (reader.get(code)) {
    if (code == LZW_CLEAR) {
      if (mode != 2) {
        table.resetRoots();
        table.nextCode = LZW_CLEAR;
        reader.setWidth(LZW_INIT_BITS);
        reader.skipBlock();
      } else if (!shadowActive) {
        shadowActive = true;
        shadowHasPending = false;
      } else {
        table.rebuildFrom(*shadow);
        reader.setWidth(switchWidth(table.nextCode));
        reader.skipBlock();
        shadow->clear();
        hasPrev = false;
        shadowHasPending = false;
      }
      continue;
    }
    // A code beyond the dictionary, or the next free code with nothing to
    // extend, cannot come from the encoder.
    if (code > table.nextCode || (code == table.nextCode && !hasPrev))
      return fail("lzw E019: fehlerhafter Code im Input");
    const bool extend = hasPrev && code >= table.nextCode;
    const int32_t top = table.assemble(extend ? prev : code, extend, firstByte);
    if (top < 0) return fail("lzw E019: fehlerhafter Code im Input");
    const uint8_t* s = table.stack() + top;
    const int32_t len = table.stackEnd() - top;
    sink.writeString(s, len);
    if (!sink.good()) return fail("lzw E012: problem with output stream");
    firstByte = s[0];
    if (shadowActive) {
      for (int32_t k = 0; k < len; ++k) {
        if (!shadowHasPending) {
          pending2 = s[k];
          shadowHasPending = true;
          continue;
        }
        int32_t found;
        pending2 = shadow->lookup(pending2, s[k], found) == kFound ? found : s[k];
      }
    }
    if (hasPrev && table.nextCode < table.codeLimit()) {
      table.add(prev, firstByte);
      if (table.nextCode > reader.maxCode && table.nextCode < table.codeLimit()) {
        reader.setWidth(reader.width + 1);
        reader.skipBlock();
      }
    }
    prev = code;
    hasPrev = true;
  }
  if (!sink.good()) return fail("lzw E011: trouble with output stream");
  return 0;
}

int32_t cstrLength(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

}  // namespace

// ---- helpers ---------------------------------------------------------------------

int32_t lzw_hash_size(uint16_t maxBits) {
  if (maxBits <= 12) return 5003;
  switch (maxBits) {
    case 13:
      return 9001;
    case 14:
      return 18013;
    case 15:
      return 35023;
    case 16:
      return 69001;
    default:
      fail("lzw E013: dictionary size not supported");
      return 0;
  }
}

int32_t lzw_log2(int32_t n) {
  if (n < 1) {
    fail("lzw E017: Logarithmus einer nichtpositiven Zahl!");
    return -1;
  }
  int32_t r = 0;
  while (n > 1) {
    n >>= 1;
    ++r;
  }
  return r;
}

char* lzw_new_encode_tables(uint16_t maxBits) {
  int32_t h = lzw_hash_size(maxBits);
  return h == 0 ? nullptr : new char[static_cast<size_t>(6 * h)];
}

char* lzw_new_decode_tables(uint16_t maxBits) {
  int32_t h = lzw_hash_size(maxBits);
  return h == 0 ? nullptr : new char[static_cast<size_t>(4 * h)];
}

char* lzw_new_tables(uint16_t maxBits) { return lzw_new_encode_tables(maxBits); }

// ---- entries -----------------------------------------------------------------------

int lzw_compress(const char* input, int32_t& inLength, char*& output, int32_t& outLength,
                 uint16_t maxBits, int32_t mode, void* tableMemory) {
  return lzw_compress_buffer(input, inLength, output, outLength, maxBits, mode, tableMemory);
}

int lzw_decompress(const char* input, int32_t inLength, char*& output, int32_t& outCount,
                   int32_t& outCapacity, uint16_t maxBits, int32_t mode, void* tableMemory) {
  return lzw_decompress_buffer(input, inLength, output, outCount, outCapacity, maxBits, mode,
                               tableMemory);
}

int lzw_compress_buffer(const char* input, int32_t& inLength, char*& output, int32_t& outLength,
                        uint16_t maxBits, int32_t mode, void* tableMemory) {
  if (input == nullptr) return fail("lzw E004: kein Input");
  if (inLength < 0) inLength = cstrLength(input);
  if (output == nullptr) {
    output = newOutputBuffer(static_cast<size_t>(inLength) + 1);
    outLength = inLength;
  } else if (outLength < 0) {
    outLength = cstrLength(output);
  }
  LzwMemorySource source(input, inLength);
  LzwMemorySink sink(output, outLength);
  output = nullptr;  // the sink owns it now
  int rc = lzw_encode_(source, sink, maxBits, mode, tableMemory);
  int32_t capacity;
  output = sink.release(outLength, capacity);
  inLength = static_cast<int32_t>(source.total());
  return rc;
}

int lzw_decompress_buffer(const char* input, int32_t inLength, char*& output, int32_t& outCount,
                          int32_t& outCapacity, uint16_t maxBits, int32_t mode, void* tableMemory) {
  if (input == nullptr || inLength < 0) return fail("lzw E001: kein Input");
  int32_t size;
  int64_t room = 0;
  if (output == nullptr) {
    if (outCapacity > 0) {
      size = outCapacity;
    } else {
      // Sized for the input, which text outgrows two or three times: the
      // buffer gets room for four times it (untouched room costs nothing).
      size = inLength;
      outCapacity = inLength;
      room = std::min<int64_t>(4 * static_cast<int64_t>(inLength), INT32_MAX - 1);
    }
    size = std::max(size, 2);
    room = std::max<int64_t>(room, size);
    output = newOutputBuffer(static_cast<size_t>(room));
  } else if (outCapacity <= 0) {
    delete[] output;
    size = std::max(inLength, 2);
    output = newOutputBuffer(static_cast<size_t>(size));
  } else {
    size = outCapacity;
  }
  LzwMemorySource source(input, inLength);
  LzwMemorySink sink(output, size, room);
  output = nullptr;
  int rc = lzw_decode_(source, sink, maxBits, mode, tableMemory);
  output = sink.release(outCount, outCapacity);
  return rc;
}

int lzw_compress_stream(std::istream& in, std::ostream& out, int32_t& bytesRead,
                        int32_t& bytesWritten, uint16_t maxBits, int32_t mode, void* tableMemory,
                        int32_t chunkSize) {
  if (!in.good()) return fail("lzw E018: Problem mit Eingabestrom");
  if (!out.good()) return fail("lzw E018: Problem mit Ausgabestrom");
  LzwStreamSource source(in, chunkSize);
  int rc;
  {
    LzwStreamSink sink(out, chunkSize);
    rc = lzw_encode_(source, sink, maxBits, mode, tableMemory);
    bytesWritten = static_cast<int32_t>(sink.total());
  }
  bytesRead = static_cast<int32_t>(source.total());
  return rc;
}

int lzw_decompress_stream(std::istream& in, std::ostream& out, int32_t& bytesRead,
                          int32_t& bytesWritten, uint16_t maxBits, int32_t mode, void* tableMemory,
                          int32_t chunkSize) {
  if (!in.good()) return fail("lzw E018: Problem mit Eingabestrom");
  if (!out.good()) return fail("lzw E018: Problem mit Ausgabestrom");
  LzwStreamSource source(in, chunkSize);
  int rc;
  {
    LzwStreamSink sink(out, chunkSize);
    rc = lzw_decode_(source, sink, maxBits, mode, tableMemory);
    bytesWritten = static_cast<int32_t>(sink.total());
  }
  bytesRead = static_cast<int32_t>(source.total());
  return rc;
}

int lzw_compress_to_stream(const char* input, int32_t inLength, std::ostream& out,
                           int32_t& bytesRead, int32_t& bytesWritten, uint16_t maxBits,
                           int32_t mode, void* tableMemory) {
  if (!out.good()) return fail("lzw E018: Problem mit Ausgabestrom");
  if (input == nullptr) return fail("lzw E004: kein Input");
  if (inLength < 0) inLength = cstrLength(input);
  LzwMemorySource source(input, inLength);
  int rc;
  {
    LzwStreamSink sink(out, 4096);
    rc = lzw_encode_(source, sink, maxBits, mode, tableMemory);
    bytesWritten = static_cast<int32_t>(sink.total());
  }
  bytesRead = static_cast<int32_t>(source.total());
  return rc;
}

int lzw_compress_from_stream(std::istream& in, int32_t& bytesRead, char*& output,
                             int32_t& outLength, uint16_t maxBits, int32_t mode,
                             void* tableMemory) {
  if (output == nullptr) output = newOutputBuffer(static_cast<size_t>(std::max(outLength, 2)));
  if (!in.good()) return fail("lzw E018: Problem mit Eingabestrom");
  LzwStreamSource source(in, 4096);
  LzwMemorySink sink(output, std::max(outLength, 2));
  output = nullptr;
  int rc = lzw_encode_(source, sink, maxBits, mode, tableMemory);
  int32_t capacity;
  output = sink.release(outLength, capacity);
  bytesRead = static_cast<int32_t>(source.total());
  return rc;
}

int lzw_decompress_to_stream(const char* input, int32_t inLength, std::ostream& out,
                             int32_t& bytesRead, int32_t& bytesWritten, uint16_t maxBits,
                             int32_t mode, void* tableMemory) {
  if (input == nullptr || inLength < 0) return fail("lzw E001: kein Input");
  if (!out.good()) return fail("lzw E018: Problem mit Ausgabestrom");
  LzwMemorySource source(input, inLength);
  int rc;
  {
    LzwStreamSink sink(out, 4096);
    rc = lzw_decode_(source, sink, maxBits, mode, tableMemory);
    bytesWritten = static_cast<int32_t>(sink.total());
  }
  bytesRead = static_cast<int32_t>(source.total());
  return rc;
}

int lzw_decompress_from_stream(std::istream& in, int32_t& bytesRead, char*& output,
                               int32_t& outCount, int32_t& outCapacity, uint16_t maxBits,
                               int32_t mode, void* tableMemory) {
  delete[] output;
  output = nullptr;
  if (outCapacity <= 0) return fail("lzw E003: Output-String zu kurz");
  if (!in.good()) return fail("lzw E018: Problem mit Eingabestrom");
  LzwStreamSource source(in, 4096);
  LzwMemorySink sink(newOutputBuffer(static_cast<size_t>(outCapacity) + 1), outCapacity + 1);
  int rc = lzw_decode_(source, sink, maxBits, mode, tableMemory);
  output = sink.release(outCount, outCapacity);
  bytesRead = static_cast<int32_t>(source.total());
  return rc;
}
