// Tests of the LZW coder: the exact code stream, round trips across block
// and width boundaries in every mode, the error results, and a decoder that
// survives malformed and cut streams.
#include "common/utils/lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// Inputs of the pinned code streams below (mt19937 gives the same numbers
// everywhere): word text, noise, runs, NUL-rich bytes and a mix of them.
std::vector<std::pair<std::string, std::string>> pinnedInputs() {
  std::mt19937 g(2024);
  auto next = [&g] { return static_cast<uint32_t>(g()); };
  std::vector<std::string> vocab;
  for (int i = 0; i < 1500; ++i) {
    std::string w;
    for (uint32_t k = 0, n = 2 + next() % 9; k < n; ++k) w += static_cast<char>('a' + next() % 26);
    vocab.push_back(w);
  }
  std::string words;
  while (words.size() < 200000) {
    uint32_t r = next() % 1500;
    words += vocab[r * r / 1500];
    words += next() % 16 == 0 ? ".\n" : " ";
  }
  std::string noise(60000, '\0');
  for (char& c : noise) c = static_cast<char>(next());
  std::string runs;
  while (runs.size() < 60000) runs.append(1 + next() % 200, static_cast<char>(next() % 3));
  // (1, 16) takes the string (0, 0)'s first slot, so (0, 0) lands where a
  // later string overwrites it.
  std::string zeros = std::string("\x10\x01", 2) + std::string(2, '\0');
  for (int i = 0; i < 20000; ++i) zeros += static_cast<char>(next() % 4 == 0 ? 0 : next());
  return {{"words", words},
          {"noise", noise},
          {"runs", runs},
          {"zeros", zeros},
          {"mixed", noise.substr(0, 9000) + words.substr(0, 30000) + runs.substr(0, 9000)}};
}

// FNV-1a, 64 bits.
uint64_t fnv(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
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
  static const char* words[] = {"object", "type",   "title", "document", "en",    "de",   "=", "\n",
                                "0x0000", "folder", "name",  "size",     "owner", "date", " "};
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

// Word text with NUL-rich stretches between: the string (0, 0) first comes
// when the dictionary already holds hundreds or thousands of strings (at
// every width), comes again after clears, and is overwritten later on.
std::vector<std::pair<std::string, std::string>> lateZeroInputs() {
  std::mt19937 g(77);
  auto zeroRich = [&g](size_t n) {
    std::string s;
    while (s.size() < n)
      s += g() % 3 == 0 ? std::string(1 + g() % 3, '\0') : std::string(1, static_cast<char>(g()));
    return s;
  };
  std::string segments;
  for (uint32_t k = 0; k < 16; ++k) {
    segments += wordText(700 + (k * 2900) % 11000, 100 + k);
    segments += zeroRich(200 + 150 * (k % 4));
  }
  std::vector<std::pair<std::string, std::string>> r = {{"segments", segments}};
  // Runs of NULs after text that filled the dictionary to every width (and,
  // at 9 bits, over it), then more text.
  for (size_t before : {150u, 900u, 3200u, 8000u, 21000u}) {
    r.push_back({"pair after " + std::to_string(before),
                 wordText(before, 5) + std::string(3, '\0') + wordText(30000, 6) +
                     std::string(2, '\0') + wordText(4000, 7)});
  }
  return r;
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
      {"A", "4100"},         // one 9-bit code in 2 bytes
      {"abab", "61c40404"},  // 97, 98, 257: 27 bits in 4 bytes
      {"aaa", "610202"},     // 97, 257 (the string made by the same step)
  };
  for (const auto& c : cases) {
    Result r = compress(c.in);
    ASSERT_EQ(r.rc, 0) << c.in;
    EXPECT_EQ(hexOf(r.bytes), c.hex) << c.in;
    EXPECT_EQ(decompress(r.bytes).bytes, c.in);
  }
}

TEST(Lzw, WidthChangesAndBlockSizesFollowTheCodeCount) {
  for (size_t n :
       {1u, 3u, 8u, 9u, 255u, 256u, 257u, 263u, 768u, 769u, 1792u, 1793u, 1800u, 3000u, 3841u}) {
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
  ASSERT_EQ(lzw_decompress(packed.data(), static_cast<int32_t>(packed.size()), buf, count, capacity,
                           12, 0, nullptr),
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
      {{300}, 1, ""},         // first code above 255
      {{97, 258}, 1, "a"},    // above the next free code (257)
      {{97, 257}, 0, "aaa"},  // equal to it: previous string + its first byte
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

// A code stream pinned by its length and digest: the input's name in
// pinnedInputs(), the width limit and the mode.
struct Pin {
  const char* input;
  int bits, mode;
  int32_t length;
  uint64_t digest;
};

// The bytes of the pin's input among inputs; null if none has its name.
const std::string* inputOf(const std::vector<std::pair<std::string, std::string>>& inputs,
                           const Pin& pin) {
  for (const auto& [name, bytes] : inputs)
    if (name == pin.input) return &bytes;
  return nullptr;
}

// Code streams of inputs long enough to cross every width change, fill the
// dictionary, clear it (mode 0) and switch it (mode 2), pinned by length
// and digest. The "zeros" input makes the dictionary overwrite the string
// (0, 0), which the encoder's lookup index must follow.
TEST(LzwCodeStream, PinnedOnLongInputs) {
  const Pin pins[] = {
      {"words", 9, 0, 161968, 0xc1145490de31d935ull},
      {"words", 9, 1, 159606, 0x9186a0375a429e6full},
      {"words", 9, 2, 165865, 0x063b40fbfcba038bull},
      {"words", 12, 0, 119984, 0xb21dc26f5e313364ull},
      {"words", 12, 1, 118415, 0xd928e3ec67ea4110ull},
      {"words", 12, 2, 118198, 0x10f1a9ec94521bdcull},
      {"words", 16, 0, 82284, 0x5f234cbc0ffcf113ull},
      {"noise", 9, 0, 67232, 0x6b7adc9d34efb124ull},
      {"noise", 9, 1, 67235, 0xfad5b8c1cf8a7064ull},
      {"noise", 9, 2, 68818, 0x0e49f3715165030dull},
      {"noise", 12, 0, 84650, 0xc212f4deade63ceeull},
      {"noise", 12, 1, 85061, 0xf01a4bb0a02dd859ull},
      {"noise", 12, 2, 85003, 0xb2f8e9da066c9c92ull},
      {"noise", 16, 0, 85470, 0x90ad662ac419ebedull},
      {"runs", 9, 0, 1338, 0xe12bfa4864a95290ull},
      {"runs", 9, 2, 1381, 0x3c0bb452a117d991ull},
      {"runs", 12, 0, 1069, 0x085d380261ec7a71ull},
      {"zeros", 9, 0, 20265, 0x5251c8ee56c39f16ull},
      {"zeros", 9, 1, 20257, 0xa05076738e1d22f6ull},
      {"zeros", 9, 2, 20482, 0x747853629e3aa593ull},
      {"zeros", 12, 0, 22490, 0xd21317f1b832d54eull},
      {"zeros", 12, 1, 22481, 0x7956c18dc0ac5662ull},
      {"zeros", 12, 2, 22484, 0xb8b6ac2b8a41b179ull},
      {"zeros", 16, 0, 23725, 0x84fc01d2ceb76f74ull},
      {"mixed", 9, 0, 48066, 0x8be51a2189b9617full},
      {"mixed", 9, 1, 53942, 0x4684f58e32cd24e9ull},
      {"mixed", 9, 2, 41807, 0xdb4233fcf89f162aull},
      {"mixed", 12, 0, 53493, 0x3768ef2c96985804ull},
      {"mixed", 12, 1, 68629, 0x705dd2483ba7412eull},
      {"mixed", 12, 2, 48617, 0xcd38a5f6994ae2a0ull},
      {"mixed", 16, 0, 33297, 0xa99ed8243aa40959ull},
  };
  const auto inputs = pinnedInputs();
  for (const Pin& pin : pins) {
    SCOPED_TRACE(std::string(pin.input) + " bits " + std::to_string(pin.bits) + " mode " +
                 std::to_string(pin.mode));
    const std::string* text = inputOf(inputs, pin);
    ASSERT_NE(text, nullptr);
    const Result packed = compress(*text, pin.mode, static_cast<uint16_t>(pin.bits));
    ASSERT_EQ(packed.rc, 0);
    EXPECT_EQ(static_cast<int32_t>(packed.bytes.size()), pin.length);
    EXPECT_EQ(fnv(packed.bytes), pin.digest);
    // The stream entry, in small chunks, gives the same bytes.
    std::istringstream is(*text);
    std::ostringstream os;
    int32_t read = 0, written = 0;
    ASSERT_EQ(lzw_compress_stream(is, os, read, written, static_cast<uint16_t>(pin.bits), pin.mode,
                                  nullptr, 7),
              0);
    EXPECT_EQ(os.str(), packed.bytes);
    const Result back = decompress(packed.bytes, pin.mode, static_cast<uint16_t>(pin.bits));
    EXPECT_EQ(back.rc, 0);
    EXPECT_TRUE(back.bytes == *text);
  }
}

// The string (0, 0) arriving late, when the encoder must fill its hashed
// dictionary from the strings so far: pinned as the earlier coder wrote
// them. One caller table memory serves every call (each call starts from
// whatever the last one left in it).
TEST(LzwCodeStream, LateNulPairsKeepTheStream) {
  const Pin pins[] = {
      {"segments", 9, 0, 37578, 0x8a550006974b82a9ull},
      {"segments", 9, 1, 38633, 0x9193c62c5360467bull},
      {"segments", 12, 0, 28863, 0xea81d0c8f110be32ull},
      {"segments", 12, 1, 28286, 0x165372e41d3d954full},
      {"pair after 150", 9, 0, 10007, 0x2ee2af6c01b88926ull},
      {"pair after 150", 12, 0, 8015, 0xb6c9807cec5d6f16ull},
      {"pair after 900", 9, 0, 10562, 0x394972284b8444a0ull},
      {"pair after 900", 12, 0, 8177, 0xfb4b705bfdf2adf6ull},
      {"pair after 3200", 9, 0, 11249, 0xa84a6af84a17b249ull},
      {"pair after 3200", 12, 0, 8593, 0xc3285605639fc6d0ull},
      {"pair after 8000", 9, 0, 12680, 0x9ff5842b8d5d5593ull},
      {"pair after 8000", 12, 0, 9629, 0xb8456ec81dad3486ull},
      {"pair after 21000", 9, 0, 16526, 0xe9989760b6a3fa40ull},
      {"pair after 21000", 12, 0, 12437, 0xc437c760da746297ull},
  };
  const auto inputs = lateZeroInputs();
  char* mem = lzw_new_tables(12);
  for (const Pin& pin : pins) {
    SCOPED_TRACE(std::string(pin.input) + " bits " + std::to_string(pin.bits) + " mode " +
                 std::to_string(pin.mode));
    const std::string* text = inputOf(inputs, pin);
    ASSERT_NE(text, nullptr);
    const uint16_t bits = static_cast<uint16_t>(pin.bits);
    const Result packed = compress(*text, pin.mode, bits);
    ASSERT_EQ(packed.rc, 0);
    EXPECT_EQ(static_cast<int32_t>(packed.bytes.size()), pin.length);
    EXPECT_EQ(fnv(packed.bytes), pin.digest);
    EXPECT_EQ(compress(*text, pin.mode, bits, mem).bytes, packed.bytes);
    EXPECT_TRUE(decompress(packed.bytes, pin.mode, bits).bytes == *text);
  }
  delete[] mem;
}

// Output buffers given by the caller, too small from the start: the encoder
// grows them by doubling wherever the stream happens to be (before, at and
// after each width change), the decoder likewise, and the bytes never
// change. The decoder reports the first size less one, doubled as often as
// the decoded bytes need.
TEST(LzwCodeStream, GivenBuffersGrowAnywhereInTheStream) {
  const std::string in = distinctPairs(3841);  // one code per byte: 9..12 bits
  const std::string packed = compress(in).bytes;
  ASSERT_EQ(packed.size(), expectedSize(3841));
  for (int32_t size : {2, 3, 9, 17, 100, 577, 700, 1500, 2400, 3000, 5000}) {
    char* out = new char[static_cast<size_t>(size)];
    int32_t inLen = static_cast<int32_t>(in.size()), outLen = size;
    ASSERT_EQ(lzw_compress(in.data(), inLen, out, outLen, 12, 0, nullptr), 0);
    EXPECT_TRUE(std::string(out, static_cast<size_t>(outLen)) == packed) << "size " << size;
    delete[] out;
  }

  // Long strings (a run) and short ones; capacities around the text's
  // length, where the last strings just fit or just do not.
  const std::string text = std::string(6000, 'x') + wordText(3000, 8) + std::string(300, 'y');
  const std::string code = compress(text).bytes;
  const int32_t n = static_cast<int32_t>(text.size());
  for (int32_t size : {1, 2, 3, 15, 16, 17, 33, 4095, 4096, 4097, n - 17, n - 1, n, n + 1, n + 2,
                       n + 16, n + 17, n + 40}) {
    char* out = new char[static_cast<size_t>(size)];
    int32_t count = 0, capacity = size;
    ASSERT_EQ(lzw_decompress(code.data(), static_cast<int32_t>(code.size()), out, count, capacity,
                             12, 0, nullptr),
              0);
    EXPECT_TRUE(std::string(out, static_cast<size_t>(count)) == text) << "size " << size;
    EXPECT_EQ(out[count], '\0');
    int64_t expected = std::max(size, 2) - 1;
    while (expected < count) expected *= 2;
    EXPECT_EQ(capacity, expected) << "size " << size;
    delete[] out;
  }
  // The stream entry with chunks of every size around a piece of 16 bytes.
  for (int32_t chunk : {1, 2, 15, 16, 17, 31, 4096}) {
    std::istringstream is(code);
    std::ostringstream os;
    int32_t read = 0, written = 0;
    ASSERT_EQ(lzw_decompress_stream(is, os, read, written, 12, 0, nullptr, chunk), 0);
    EXPECT_TRUE(os.str() == text) << "chunk " << chunk;
    EXPECT_EQ(written, n);
  }
}

// An input whose code stream outgrows the buffer the encoder makes for it
// (noise: about 1.4 bytes out per byte in), several MiB long so that the
// buffer is grown while its pages are being mapped ahead of the writes.
TEST(LzwCodeStream, LargeIncompressibleInputsGrowTheirBuffer) {
  const std::string noise = randomBytes(9u << 20, 31);
  const Result packed = compress(noise);
  ASSERT_EQ(packed.rc, 0);
  EXPECT_GT(packed.bytes.size(), noise.size());
  const Result back = decompress(packed.bytes);
  ASSERT_EQ(back.rc, 0);
  EXPECT_TRUE(back.bytes == noise);
}

// A stream that takes limit bytes and then fails.
class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(size_t limit) : limit_(limit) {}

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    if (taken_ + static_cast<size_t>(n) > limit_) return 0;
    taken_ += static_cast<size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    return xsputn(nullptr, 1) == 1 ? c : traits_type::eof();
  }

 private:
  size_t limit_;
  size_t taken_ = 0;
};

// The encoder keeps lookup state per thread between calls: a call never
// sees what an earlier one (finished, failed half-way, or of another width)
// left behind.
TEST(LzwCodeStream, CallsDoNotShareState) {
  const auto inputs = pinnedInputs();
  const std::string& words = inputs[0].second;
  const std::string& zeros = inputs[3].second;
  const std::string first = compress(words).bytes;
  {
    zrtest::StderrCapture quiet;
    FailingBuf fb(1000);
    std::ostream failing(&fb);
    std::istringstream is(zeros);
    int32_t read = 0, written = 0;
    EXPECT_EQ(lzw_compress_stream(is, failing, read, written, 12, 0, nullptr), 1);
  }
  EXPECT_EQ(fnv(compress(zeros, 0, 12).bytes), 0xd21317f1b832d54eull);
  EXPECT_EQ(compress(words, 0, 16).bytes.size(), 82284u);
  EXPECT_EQ(compress(words).bytes, first);
  EXPECT_EQ(compress("abababab").bytes, compress("abababab").bytes);
}

// Outputs above the allocator's mapping threshold (32 MiB): the coder's
// buffer grows from the input's size by doubling, the capacity it reports
// follows that rule, and the bytes are whole.
TEST(LzwCodeStream, LargeOutputsGrowByDoubling) {
  std::string text;
  std::mt19937 g(9);
  while (text.size() < (34u << 20)) text.append(1 + g() % 4000, static_cast<char>('a' + g() % 3));
  const Result packed = compress(text);
  ASSERT_EQ(packed.rc, 0);
  char* out = nullptr;
  int32_t count = 0, capacity = 0;
  ASSERT_EQ(lzw_decompress(packed.bytes.data(), static_cast<int32_t>(packed.bytes.size()), out,
                           count, capacity, 12, 0, nullptr),
            0);
  int64_t expected = static_cast<int64_t>(packed.bytes.size()) - 1;
  while (expected < count) expected *= 2;
  EXPECT_EQ(capacity, expected);
  EXPECT_EQ(out[count], '\0');
  EXPECT_TRUE(std::string(out, static_cast<size_t>(count)) == text);
  delete[] out;
}

}  // namespace
