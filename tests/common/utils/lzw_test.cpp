// Tests of the LZW coder: the exact code stream, round trips across block
// and width boundaries in every mode, the error results, and a decoder that
// survives malformed and cut streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/utils/lzw.h"
#include "kit/capture.h"

namespace {

struct Result {
  int rc;
  std::string bytes;
};

Result compress(const std::string& in, int mode = 0, uint16_t maxBits = 12, void* mem = nullptr) {
  int32_t inLen = static_cast<int32_t>(in.size());
  char* out = nullptr;
  int32_t outLen = 0;
  int rc = lzw_compress(in.data(), inLen, out, outLen, maxBits, mode, mem);
  Result r{rc, std::string(out, static_cast<size_t>(outLen))};
  delete[] out;
  return r;
}

Result decompress(const std::string& in, int mode = 0, uint16_t maxBits = 12, void* mem = nullptr) {
  char* out = nullptr;
  int32_t count = -1, capacity = 0;
  int rc = lzw_decompress(in.data(), static_cast<int32_t>(in.size()), out, count, capacity, maxBits,
                          mode, mem);
  EXPECT_NE(out, nullptr);
  EXPECT_GE(capacity, count);
  EXPECT_EQ(out[count], '\0');  // always NUL-terminated
  Result r{rc, std::string(out, static_cast<size_t>(count))};
  delete[] out;
  return r;
}

std::string hexOf(const std::string& s) {
  std::string h;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}

std::string randomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g() % static_cast<uint32_t>(alphabet));
  return s;
}

// Text-like data: words from a small vocabulary.
std::string wordText(size_t n, uint32_t seed) {
  static const char* words[] = {"object", "type", "title", "document", "en", "de", "=", "\n",
                                "0x0000", "folder", "name", "size", "owner", "date", " "};
  std::mt19937 g(seed);
  std::string s;
  while (s.size() < n) s += words[g() % (sizeof words / sizeof *words)];
  s.resize(n);
  return s;
}

// Bytes in which no adjacent pair repeats: every step of the encoder adds a
// string and every byte travels as its own code.
std::string distinctPairs(size_t n) {
  std::string s;
  for (int d = 1; s.size() < n; d += 2)
    for (int i = 0; i < 256 && s.size() < n; ++i) s += static_cast<char>((i * d) & 0xff);
  return s;
}

// Size of a stream of n codes without clear: widths 9..12 change after the
// 256th, 768th and 1792nd codes; full blocks hold eight codes; the last block
// is cut to its used bytes.
size_t expectedSize(size_t n) {
  const size_t limits[] = {256, 768, 1792, SIZE_MAX};
  size_t bytes = 0, done = 0;
  for (int w = 9; done < n; ++w) {
    size_t group = std::min(n, limits[w - 9]) - done;
    bytes += (group / 8) * static_cast<size_t>(w) + (group % 8 * static_cast<size_t>(w) + 7) / 8;
    done += group;
  }
  return bytes;
}

TEST(Lzw, ExactCodeStreamOfSmallInputs) {
  const struct {
    std::string in;
    std::string hex;
  } cases[] = {
      {"A", "4100"},          // one 9-bit code in 2 bytes
      {"abab", "61c40404"},   // 97, 98, 257: 27 bits in 4 bytes
      {"aaa", "610202"},      // 97, 257 (the string made by the same step)
  };
  for (const auto& c : cases) {
    Result r = compress(c.in);
    ASSERT_EQ(r.rc, 0) << c.in;
    EXPECT_EQ(hexOf(r.bytes), c.hex) << c.in;
    EXPECT_EQ(decompress(r.bytes).bytes, c.in);
  }
}

TEST(Lzw, WidthChangesAndBlockSizesFollowTheCodeCount) {
  for (size_t n : {1u, 3u, 8u, 9u, 255u, 256u, 257u, 263u, 768u, 769u, 1792u, 1793u, 1800u,
                   3000u, 3841u}) {
    std::string in = distinctPairs(n);
    Result r = compress(in);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes.size(), expectedSize(n)) << n << " codes";
    EXPECT_EQ(decompress(r.bytes).bytes, in) << n;
  }
}

TEST(Lzw, RoundTripsInEveryMode) {
  std::vector<std::string> inputs;
  for (size_t n : {1u, 2u, 7u, 8u, 9u, 17u, 100u, 1000u, 4096u, 5000u, 70000u})
    inputs.push_back(randomBytes(n, static_cast<uint32_t>(n)));
  for (size_t n : {10u, 1024u, 50000u, 300000u}) {
    inputs.push_back(wordText(n, static_cast<uint32_t>(n)));
    inputs.push_back(randomBytes(n, 7, 4));
  }
  inputs.push_back(std::string(100000, 'x'));
  std::string all;
  for (int i = 0; i < 256 * 4; ++i) all += static_cast<char>(i & 0xff);
  inputs.push_back(all);
  // Text first, noise after: the ratio falls once the dictionary is full.
  inputs.push_back(wordText(60000, 3) + randomBytes(60000, 4) + wordText(60000, 5));

  for (int mode : {0, 1, 2})
    for (uint16_t bits : {12, 9, 16})
      for (const auto& in : inputs) {
        Result c = compress(in, mode, bits);
        ASSERT_EQ(c.rc, 0) << "mode " << mode << " bits " << bits << " size " << in.size();
        Result d = decompress(c.bytes, mode, bits);
        ASSERT_EQ(d.rc, 0);
        ASSERT_TRUE(d.bytes == in) << "mode " << mode << " bits " << bits << " size " << in.size();
      }
}

TEST(Lzw, ClearCodeAndSwitchChangeTheStream) {
  // Mode 0 clears after the ratio falls, mode 1 never does, mode 2 switches:
  // all three streams differ once the dictionary has filled up.
  std::string in = wordText(60000, 3) + randomBytes(60000, 4) + wordText(60000, 5);
  Result m0 = compress(in, 0), m1 = compress(in, 1), m2 = compress(in, 2);
  EXPECT_NE(m0.bytes, m1.bytes);
  EXPECT_NE(m2.bytes, m1.bytes);
  // A short input never fills the dictionary: all modes agree.
  std::string shortIn = wordText(3000, 1);
  EXPECT_EQ(compress(shortIn, 0).bytes, compress(shortIn, 1).bytes);
  EXPECT_EQ(compress(shortIn, 0).bytes, compress(shortIn, 2).bytes);
}

TEST(Lzw, SmallDictionaryWritesEveryByteAsNineBits) {
  std::string in = wordText(5000, 9);
  Result r = compress(in, 1, 8);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.bytes.size(), (in.size() / 8) * 9 + (in.size() % 8 * 9 + 7) / 8);
  EXPECT_EQ(decompress(r.bytes, 1, 8).bytes, in);
}

TEST(Lzw, CallerTableMemoryGivesTheSameStream) {
  char* mem = lzw_new_tables(12);
  ASSERT_NE(mem, nullptr);
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::string in = wordText(40000, seed) + randomBytes(20000, seed);
    Result plain = compress(in);
    Result borrowed = compress(in, 0, 12, mem);
    EXPECT_EQ(plain.bytes, borrowed.bytes);
    EXPECT_EQ(decompress(borrowed.bytes, 0, 12, mem).bytes, in);
  }
  delete[] mem;
  EXPECT_EQ(lzw_hash_size(12), 5003);
  EXPECT_EQ(lzw_hash_size(16), 69001);
  char* d = lzw_new_decode_tables(12);
  char* e = lzw_new_encode_tables(12);
  delete[] d;
  delete[] e;
}

TEST(Lzw, GivenBuffersAreReplacedOrGrown) {
  std::string in = wordText(20000, 2);
  // A 1-byte buffer is freed and a new one made.
  int32_t inLen = -1;  // NUL-terminated
  char* out = new char[1];
  int32_t outLen = 1;
  ASSERT_EQ(lzw_compress(in.c_str(), inLen, out, outLen, 12, 0, nullptr), 0);
  EXPECT_EQ(inLen, static_cast<int32_t>(in.size()));
  std::string packed(out, static_cast<size_t>(outLen));
  delete[] out;
  EXPECT_EQ(packed, compress(in).bytes);

  // Decoding into a small given buffer grows it.
  char* buf = new char[4];
  int32_t count = 0, capacity = 4;
  ASSERT_EQ(lzw_decompress(packed.data(), static_cast<int32_t>(packed.size()), buf, count,
                           capacity, 12, 0, nullptr),
            0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(count)), in);
  EXPECT_GE(capacity, count);
  delete[] buf;
}

TEST(Lzw, ErrorsAreReportedByMessageAndResult) {
  zrtest::StderrCapture cap;
  Result empty = compress("");
  EXPECT_EQ(empty.rc, 1);
  int32_t len = 3;
  char* out = nullptr;
  int32_t outLen = 0;
  EXPECT_EQ(lzw_compress(nullptr, len, out, outLen, 12, 0, nullptr), 1);
  EXPECT_EQ(compress("abc", 0, 17).rc, 1);
  int32_t count = 0, capacity = 0;
  EXPECT_EQ(lzw_decompress("ab", -1, out, count, capacity, 12, 0, nullptr), 1);
  Result bad = decompress(std::string("\x41\x00", 2), 0, 17);
  EXPECT_EQ(bad.rc, 1);
  EXPECT_EQ(cap.text(),
            "lzw E007: fehlerhafter Input\n"
            "lzw E004: kein Input\n"
            "lzw E013: dictionary size not supported\n"
            "lzw E008: nicht genug Hauptspeicher\n"
            "lzw E001: kein Input\n"
            "lzw E013: dictionary size not supported\n"
            "lzw E009: nicht genug Hauptspeicher\n");
  delete[] out;
}

TEST(Lzw, EmptyStreamDecodesToEmptyText) {
  Result r = decompress("");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.bytes, "");
}

// Packs 9-bit codes into one stream (fewer than eight codes: one block).
std::string pack9(const std::vector<int>& codes) {
  std::string s((codes.size() * 9 + 7) / 8, '\0');
  size_t bit = 0;
  for (int c : codes)
    for (int k = 0; k < 9; ++k, ++bit)
      if (c & (1 << k)) s[bit / 8] = static_cast<char>(s[bit / 8] | (1 << (bit % 8)));
  return s;
}

TEST(Lzw, MalformedStreamsAreRejected) {
  const struct {
    std::vector<int> codes;
    int rc;
    const char* out;
  } cases[] = {
      {{300}, 1, ""},                 // first code above 255
      {{97, 258}, 1, "a"},            // above the next free code (257)
      {{97, 257}, 0, "aaa"},          // equal to it: previous string + its first byte
      {{97, 98, 257, 260}, 1, "abab"},
  };
  for (const auto& c : cases) {
    zrtest::StderrCapture cap;
    Result r = decompress(pack9(c.codes));
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.bytes, c.out);
    if (c.rc == 1) {
      EXPECT_NE(cap.text().find("lzw E019"), std::string::npos);
    }
  }
}

TEST(Lzw, CutStreamsDecodeTheirWholeCodes) {
  std::string in = wordText(6000, 11);
  for (int mode : {0, 2}) {
    std::string packed = compress(in, mode).bytes;
    for (size_t cut = 0; cut <= packed.size(); ++cut) {
      Result r = decompress(packed.substr(0, cut), mode);
      ASSERT_EQ(r.rc, 0) << cut;
      ASSERT_EQ(in.compare(0, r.bytes.size(), r.bytes), 0) << "not a prefix at cut " << cut;
    }
  }
}

TEST(Lzw, CorruptStreamsNeverCrashTheDecoder) {
  zrtest::StderrCapture cap;  // rejected streams write messages
  std::mt19937 g(42);
  std::vector<std::string> bases = {compress(wordText(20000, 1), 0).bytes,
                                    compress(wordText(150000, 2) + randomBytes(40000, 3), 0).bytes,
                                    compress(wordText(150000, 4), 2).bytes};
  for (int round = 0; round < 300; ++round) {
    std::string s = bases[static_cast<size_t>(round) % bases.size()];
    int flips = 1 + static_cast<int>(g() % 8);
    for (int k = 0; k < flips; ++k) s[g() % s.size()] = static_cast<char>(g());
    for (int mode : {0, 1, 2}) {
      Result r = decompress(s, mode);
      EXPECT_TRUE(r.rc == 0 || r.rc == 1);
    }
  }
  for (int round = 0; round < 300; ++round) {
    std::string s = randomBytes(1 + g() % 3000, g());
    for (uint16_t bits : {9, 12, 16}) {
      EXPECT_LE(decompress(s, round % 3, bits).rc, 1);
    }
  }
}

TEST(Lzw, StreamEntriesProduceTheSameBytes) {
  std::string in = wordText(50000, 6);
  std::string packed = compress(in).bytes;

  std::istringstream is(in);
  std::ostringstream os;
  int32_t rd = 0, wr = 0;
  ASSERT_EQ(lzw_compress_stream(is, os, rd, wr, 12, 0, nullptr, 1000), 0);
  EXPECT_EQ(os.str(), packed);
  EXPECT_EQ(rd, static_cast<int32_t>(in.size()));
  EXPECT_EQ(wr, static_cast<int32_t>(packed.size()));

  std::istringstream ps(packed);
  std::ostringstream back;
  ASSERT_EQ(lzw_decompress_stream(ps, back, rd, wr, 12, 0, nullptr, 100), 0);
  EXPECT_EQ(back.str(), in);

  std::ostringstream os2;
  ASSERT_EQ(lzw_compress_to_stream(in.data(), static_cast<int32_t>(in.size()), os2, rd, wr, 12, 0,
                                   nullptr),
            0);
  EXPECT_EQ(os2.str(), packed);

  std::istringstream is3(in);
  char* out = nullptr;
  int32_t outLen = 16;
  ASSERT_EQ(lzw_compress_from_stream(is3, rd, out, outLen, 12, 0, nullptr), 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(outLen)), packed);
  delete[] out;

  std::ostringstream back2;
  ASSERT_EQ(lzw_decompress_to_stream(packed.data(), static_cast<int32_t>(packed.size()), back2, rd,
                                     wr, 12, 0, nullptr),
            0);
  EXPECT_EQ(back2.str(), in);

  std::istringstream ps2(packed);
  out = nullptr;
  int32_t count = 0, capacity = 10;
  ASSERT_EQ(lzw_decompress_from_stream(ps2, rd, out, count, capacity, 12, 0, nullptr), 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(count)), in);
  delete[] out;
}

}  // namespace
