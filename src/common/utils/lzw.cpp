#include "common/utils/lzw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

namespace {

// mask[i] keeps the i low bits / the bits from bit i upwards.
const uint8_t kLowMask[9] = {0x00, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f, 0xff};
const uint8_t kHighMask[9] = {0xff, 0xfe, 0xfc, 0xf8, 0xf0, 0xe0, 0xc0, 0x80, 0x00};

int fail(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  return 1;
}

// ---- byte sources and sinks ------------------------------------------------

class LzwByteSource {
 public:
  virtual bool getByte(char& c) = 0;
  virtual bool good() const = 0;
  virtual bool exhausted() const = 0;
  virtual int32_t read(char* buf, int32_t n) = 0;
  virtual int32_t lastCount() const { return lastCount_; }
  virtual ~LzwByteSource() {}
  int64_t total() const { return total_; }

 protected:
  int64_t total_ = 0;
  int32_t lastCount_ = 0;
};

class LzwMemorySource final : public LzwByteSource {
 public:
  LzwMemorySource(const char* p, int32_t n) : p_(p), remaining_(n) {}
  bool getByte(char& c) override {
    if (remaining_ > 0) {
      c = *p_++;
      --remaining_;
      lastCount_ = 1;
      ++total_;
    } else {
      lastCount_ = 0;
      remaining_ = -1;
    }
    return lastCount_ == 1;
  }
  bool good() const override { return p_ != nullptr && remaining_ >= 0; }
  bool exhausted() const override { return remaining_ < 0; }
  int32_t read(char* buf, int32_t n) override {
    int32_t k = std::max<int32_t>(0, std::min(n, remaining_));
    if (k > 0) std::memcpy(buf, p_, static_cast<size_t>(k));
    p_ += k;
    remaining_ -= k;
    if (k < n) remaining_ = -1;
    lastCount_ = k;
    total_ += k;
    return k;
  }

 private:
  const char* p_;
  int32_t remaining_;
};

class LzwStreamSource final : public LzwByteSource {
 public:
  LzwStreamSource(std::istream& in, int32_t chunk)
      : in_(in), chunk_(std::max<int32_t>(chunk, 1)), buf_(new char[static_cast<size_t>(chunk_)]) {
    fill_();
  }
  ~LzwStreamSource() override { delete[] buf_; }
  bool getByte(char& c) override {
    if (pos_ >= have_ && !in_.fail() && !in_.eof()) fill_();
    if (pos_ < have_) {
      c = buf_[pos_++];
      lastCount_ = 1;
      ++total_;
      return true;
    }
    lastCount_ = 0;
    return false;
  }
  bool good() const override { return !in_.bad(); }
  bool exhausted() const override { return in_.eof() && pos_ >= have_; }
  int32_t read(char* buf, int32_t n) override {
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
    lastCount_ = k;
    total_ += k;
    return k;
  }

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
};

class LzwByteSink {
 public:
  virtual ~LzwByteSink() {}
  virtual void putByte(char c) = 0;
  virtual bool good() const = 0;
  virtual void write(const char* p, int32_t n) = 0;
  int64_t total() const { return total_; }

 protected:
  int64_t total_ = 0;
};

// Heap buffer of size bytes, capacity size - 1: one byte stays free for a NUL.
class LzwMemorySink final : public LzwByteSink {
 public:
  LzwMemorySink(char* buf, int32_t size) {
    if (buf == nullptr || size < 2) {
      delete[] buf;
      buf = new char[2];
      size = 2;
    }
    buf_ = buf;
    capacity_ = size - 1;
  }
  void putByte(char c) override {
    if (count_ + 1 > capacity_) grow_(count_ + 1);
    buf_[count_++] = c;
    ++total_;
  }
  bool good() const override { return buf_ != nullptr && count_ <= capacity_; }
  void write(const char* p, int32_t n) override {
    if (n <= 0) return;
    if (static_cast<int64_t>(count_) + n > capacity_) grow_(static_cast<int64_t>(count_) + n);
    std::memcpy(buf_ + count_, p, static_cast<size_t>(n));
    count_ += n;
    total_ += n;
  }
  // Hands the buffer to the caller (NUL after the bytes).
  char* release(int32_t& count, int32_t& capacity) {
    buf_[count_] = '\0';
    count = count_;
    capacity = capacity_;
    char* b = buf_;
    buf_ = nullptr;
    return b;
  }
  ~LzwMemorySink() override { delete[] buf_; }

 private:
  void grow_(int64_t need) {
    int64_t cap = capacity_;
    while (cap < need) cap = 2 * cap;
    char* nb = new char[static_cast<size_t>(cap + 1)];
    std::memcpy(nb, buf_, static_cast<size_t>(count_));
    delete[] buf_;
    buf_ = nb;
    capacity_ = static_cast<int32_t>(cap);
  }
  char* buf_;
  int32_t capacity_;
  int32_t count_ = 0;
};

class LzwStreamSink final : public LzwByteSink {
 public:
  LzwStreamSink(std::ostream& out, int32_t chunk)
      : out_(out), chunk_(std::max<int32_t>(chunk, 1)), buf_(new char[static_cast<size_t>(chunk_)]) {}
  ~LzwStreamSink() override {
    flush();
    delete[] buf_;
  }
  void putByte(char c) override {
    if (used_ == chunk_) flush();
    buf_[used_++] = c;
    ++total_;
  }
  bool good() const override { return buf_ != nullptr && !out_.fail(); }
  void write(const char* p, int32_t n) override {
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
  void flush() {
    if (used_ > 0) out_.write(buf_, used_);
    used_ = 0;
  }

 private:
  std::ostream& out_;
  int32_t chunk_;
  char* buf_;
  int32_t used_ = 0;
};

// ---- dictionaries -------------------------------------------------------------

enum LzwLookup { kFound, kAdded, kFull };

// The encoder's hashed dictionary: key (c << maxBits) + w -> code.
class LzwCodeTable {
 public:
  LzwCodeTable(int32_t maxBits, int32_t hashSize, void* memory)
      : maxBits_(maxBits), codeLimit_(1 << maxBits), hashSize_(hashSize), borrowed_(memory != nullptr) {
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
      : maxBits_(maxBits), codeLimit_(1 << maxBits), hashSize_(hashSize), borrowed_(memory != nullptr) {
    if (borrowed_) {
      suffix_ = static_cast<uint8_t*>(memory);
      stack_ = suffix_ + hashSize;
      prefix_ = reinterpret_cast<uint16_t*>(stack_ + hashSize);
    } else {
      suffix_ = new uint8_t[static_cast<size_t>(hashSize)];
      stack_ = new uint8_t[static_cast<size_t>(hashSize)];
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

// ---- bit writer and reader --------------------------------------------------

class LzwBitBuffer {
 public:
  explicit LzwBitBuffer(int32_t maxBits)
      : maxBits_(maxBits), codeLimit_(1 << maxBits), blockBytes_(std::max(maxBits, LZW_INIT_BITS)) {
    // Three spare bytes: a code is read or written three bytes at a time.
    block_ = new uint8_t[static_cast<size_t>(blockBytes_ + 3)]();
    setWidth(LZW_INIT_BITS);
  }
  ~LzwBitBuffer() { delete[] block_; }
  LzwBitBuffer(const LzwBitBuffer&) = delete;
  LzwBitBuffer& operator=(const LzwBitBuffer&) = delete;

  void setWidth(int32_t w) {
    width = w;
    maxCode = w >= maxBits_ ? codeLimit_ : (1 << w) - 1;
  }

  int32_t width = LZW_INIT_BITS;
  int32_t maxCode = 0;
  int32_t bitOffset = 0;

 protected:
  int32_t maxBits_;
  int32_t codeLimit_;
  int32_t blockBytes_;
  uint8_t* block_;
};

class LzwBitWriter final : public LzwBitBuffer {
 public:
  LzwBitWriter(LzwByteSink& sink, int32_t maxBits) : LzwBitBuffer(maxBits), sink_(sink) {}

  // Packs one code; false when a full block could not be written.
  bool put(int32_t code) {
    uint8_t* bp = block_ + (bitOffset >> 3);
    const int32_t r = bitOffset & 7;
    bp[0] = static_cast<uint8_t>((bp[0] & kLowMask[r]) | ((code << r) & 0xff));
    int32_t bits = width - (8 - r);
    code >>= 8 - r;
    while (bits > 0) {
      *++bp = static_cast<uint8_t>(code & 0xff);
      code >>= 8;
      bits -= 8;
    }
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
  bool sinkGood() const { return sink_.good(); }

 private:
  bool send_(int32_t n) {
    sink_.write(reinterpret_cast<const char*>(block_), n);
    std::memset(block_, 0, static_cast<size_t>(blockBytes_ + 3));
    bitOffset = 0;
    return sink_.good();
  }
  LzwByteSink& sink_;
};

class LzwBitReader final : public LzwBitBuffer {
 public:
  LzwBitReader(LzwByteSource& source, int32_t maxBits) : LzwBitBuffer(maxBits), source_(source) {}

  // Next code, false when no whole code remains.
  bool get(int32_t& code) {
    if (bitOffset >= bitsAvailable) {
      if (!source_.good() || source_.exhausted()) return false;
      int32_t n = source_.read(reinterpret_cast<char*>(block_), width);
      if (n <= 0) return false;
      bitOffset = 0;
      bitsAvailable = 8 * n + 1 - width;
      if (bitsAvailable <= 0) return false;  // a partial code at the cut
      std::memset(block_ + n, 0, static_cast<size_t>(blockBytes_ + 3 - n));
    }
    const uint8_t* bp = block_ + (bitOffset >> 3);
    const int32_t r = bitOffset & 7;
    int32_t c = (bp[0] & kHighMask[r]) >> r;
    int32_t got = 8 - r;
    int32_t bits = width - got;
    while (bits > 0) {
      c |= static_cast<int32_t>(*++bp) << got;
      got += 8;
      bits -= 8;
    }
    code = c & ((1 << width) - 1);
    bitOffset += width;
    return true;
  }
  // Drops the rest of the current block; the next code starts a new one.
  void skipBlock() { bitOffset = bitsAvailable = 0; }

  int32_t bitsAvailable = 0;

 private:
  LzwByteSource& source_;
};

// Width after a dictionary switch: that of the full table (never below 9).
int32_t switchWidth(int32_t nextCode) { return std::max(LZW_INIT_BITS, lzw_log2(nextCode)); }

// ---- the coders ---------------------------------------------------------------

int lzw_encode_(LzwByteSource& source, LzwByteSink& sink, uint16_t maxBits, int32_t mode,
                void* tableMemory) {
  if (!source.good() || !sink.good()) return fail("lzw E006: fehlerhafter Input");
  char first;
  if (!source.getByte(first)) return fail("lzw E007: fehlerhafter Input");
  const int32_t hashSize = lzw_hash_size(maxBits);
  if (hashSize == 0) return fail("lzw E008: nicht genug Hauptspeicher");
  const int32_t bits = maxBits;

  LzwCodeTable tableA(bits, hashSize, tableMemory);
  LzwCodeTable* table = &tableA;
  LzwCodeTable* shadow = nullptr;
  LzwCodeTable* tableB = mode == 2 ? new LzwCodeTable(bits, hashSize, nullptr) : nullptr;
  LzwBitWriter writer(sink, bits);
  struct Cleanup {
    LzwCodeTable* t;
    ~Cleanup() { delete t; }
  } cleanup{tableB};

  int32_t ent = static_cast<uint8_t>(first);
  int32_t ent2 = 0;
  bool restart = false;  // after a switch the next byte starts both strings
  int64_t in = 1;
  char buf[4096];
  int32_t n;
  while ((n = source.read(buf, static_cast<int32_t>(sizeof buf))) > 0) {
    for (int32_t k = 0; k < n; ++k) {
      const int32_t c = static_cast<uint8_t>(buf[k]);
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
            if (!writer.close(writer.width + 1)) return fail("lzw E015: problem with output stream");
          }
          ent = c;
          break;
        case kFull:
          if (!writer.put(ent)) return fail("lzw E014: problem with output stream");
          ent = c;
          if (mode == 0) {
            if (table->clearDue(in, sink.total())) {
              if (!writer.put(LZW_CLEAR)) return fail("lzw E014: problem with output stream");
              table->clear();
              if (!writer.close(LZW_INIT_BITS)) return fail("lzw E015: problem with output stream");
            }
          } else if (mode == 2 && shadow == nullptr) {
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

int lzw_decode_(LzwByteSource& source, LzwByteSink& sink, uint16_t maxBits, int32_t mode,
                void* tableMemory) {
  const int32_t hashSize = lzw_hash_size(maxBits);
  if (hashSize == 0) return fail("lzw E009: nicht genug Hauptspeicher");
  const int32_t bits = maxBits;
  LzwStringTable table(bits, hashSize, tableMemory);
  LzwCodeTable* shadow = mode == 2 ? new LzwCodeTable(bits, hashSize, nullptr) : nullptr;
  struct Cleanup {
    LzwCodeTable* t;
    ~Cleanup() { delete t; }
  } cleanup{shadow};
  LzwBitReader reader(source, bits);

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
    sink.write(reinterpret_cast<const char*>(s), len);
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
    output = new char[static_cast<size_t>(inLength) + 1];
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
                          int32_t& outCapacity, uint16_t maxBits, int32_t mode,
                          void* tableMemory) {
  if (input == nullptr || inLength < 0) return fail("lzw E001: kein Input");
  int32_t size;
  if (output == nullptr) {
    if (outCapacity > 0) {
      size = outCapacity;
    } else {
      size = inLength;
      outCapacity = inLength;
    }
    output = new char[static_cast<size_t>(std::max(size, 2))];
    size = std::max(size, 2);
  } else if (outCapacity <= 0) {
    delete[] output;
    size = std::max(inLength, 2);
    output = new char[static_cast<size_t>(size)];
  } else {
    size = outCapacity;
  }
  LzwMemorySource source(input, inLength);
  LzwMemorySink sink(output, size);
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
                          int32_t& bytesWritten, uint16_t maxBits, int32_t mode,
                          void* tableMemory, int32_t chunkSize) {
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
  if (output == nullptr) output = new char[static_cast<size_t>(std::max(outLength, 2))];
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
  LzwMemorySink sink(new char[static_cast<size_t>(outCapacity) + 1], outCapacity + 1);
  int rc = lzw_decode_(source, sink, maxBits, mode, tableMemory);
  output = sink.release(outCount, outCapacity);
  bytesRead = static_cast<int32_t>(source.total());
  return rc;
}
