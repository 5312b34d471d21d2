// LZW coder against zlib level 1 on the data the server compresses: 1 KB
// record texts and 10 MB text-like bodies. Reports MB/s of input (compress)
// or output (decompress) and, as counters, the compressed size ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/utils/lzw.h"

namespace {

// Attribute-line records of about 1 KB, varied by seed.
std::string recordText(uint32_t seed) {
  static const char* titles[] = {"Quarterly report", "Meeting notes", "Design draft",
                                 "Invoice 2024", "Project plan", "Holiday photos"};
  static const char* types[] = {"Document", "Folder", "Image", "Mail"};
  std::mt19937 g(seed);
  auto u = [&g] { return static_cast<unsigned>(g()); };
  std::string s;
  char line[160];
  while (s.size() < 1024) {
    std::snprintf(line, sizeof line,
                  "ObjectID=0x%08X\nType=%s\nTitle=en:%s %u\nOwner=user%u\nSize=%u\n"
                  "Created=2024/%02u/%02u 10:%02u:00\n",
                  u() & 0xffffff, types[u() % 4], titles[u() % 6], u() % 1000, u() % 50,
                  u() % 100000, 1 + u() % 12, 1 + u() % 28, u() % 60);
    s += line;
  }
  s.resize(1024);
  return s;
}

// Text-like body: words of a vocabulary with punctuation and line ends.
std::string body(size_t n) {
  std::mt19937 g(17);
  std::vector<std::string> vocab;
  for (int i = 0; i < 2000; ++i) {
    std::string w;
    size_t len = 2 + g() % 9;
    for (size_t k = 0; k < len; ++k) w += static_cast<char>('a' + g() % 26);
    vocab.push_back(w);
  }
  std::string s;
  s.reserve(n + 64);
  while (s.size() < n) {
    // Zipf-like choice: frequent words dominate.
    size_t r = g() % 2000;
    s += vocab[(r * r) / 2000];
    uint32_t p = g() % 20;
    s += p == 0 ? ".\n" : p == 1 ? ", " : " ";
  }
  s.resize(n);
  return s;
}

const std::vector<std::string>& records() {
  static const std::vector<std::string> r = [] {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < 64; ++i) v.push_back(recordText(i));
    return v;
  }();
  return r;
}

const std::string& bigBody() {
  static const std::string b = body(10 * 1024 * 1024);
  return b;
}

std::string lzwPack(const std::string& in, char* mem) {
  int32_t inLen = static_cast<int32_t>(in.size());
  char* out = nullptr;
  int32_t outLen = 0;
  lzw_compress(in.data(), inLen, out, outLen, 12, 0, mem);
  std::string r(out, static_cast<size_t>(outLen));
  delete[] out;
  return r;
}

std::string zPack(const std::string& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(in.data()),
            static_cast<uLong>(in.size()), 1);
  out.resize(n);
  return out;
}

void setRates(benchmark::State& state, size_t bytesPerIter, size_t in, size_t out) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytesPerIter));
  state.counters["size_ratio"] = static_cast<double>(out) / static_cast<double>(in);
}

void BM_LzwCompressRecords(benchmark::State& state) {
  const auto& rs = records();
  char* mem = lzw_new_tables(12);
  size_t i = 0, in = 0, out = 0;
  for (auto _ : state) {
    const std::string& r = rs[i++ % rs.size()];
    std::string p = lzwPack(r, mem);
    in += r.size();
    out += p.size();
    benchmark::DoNotOptimize(p.data());
  }
  delete[] mem;
  setRates(state, 1024, in, out);
}

void BM_ZlibCompressRecords(benchmark::State& state) {
  const auto& rs = records();
  size_t i = 0, in = 0, out = 0;
  for (auto _ : state) {
    const std::string& r = rs[i++ % rs.size()];
    std::string p = zPack(r);
    in += r.size();
    out += p.size();
    benchmark::DoNotOptimize(p.data());
  }
  setRates(state, 1024, in, out);
}

void BM_LzwDecompressRecords(benchmark::State& state) {
  const auto& rs = records();
  std::vector<std::string> packed;
  for (const auto& r : rs) packed.push_back(lzwPack(r, nullptr));
  char* mem = lzw_new_tables(12);
  char* buf = new char[2048];
  int32_t cap = 2047;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& p = packed[i++ % packed.size()];
    int32_t count = 0;
    lzw_decompress(p.data(), static_cast<int32_t>(p.size()), buf, count, cap, 12, 0, mem);
    benchmark::DoNotOptimize(buf);
  }
  delete[] buf;
  delete[] mem;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void BM_ZlibDecompressRecords(benchmark::State& state) {
  const auto& rs = records();
  std::vector<std::string> packed;
  for (const auto& r : rs) packed.push_back(zPack(r));
  std::string out(2048, '\0');
  size_t i = 0;
  for (auto _ : state) {
    const std::string& p = packed[i++ % packed.size()];
    uLongf n = out.size();
    uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(p.data()),
               static_cast<uLong>(p.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void BM_LzwCompressBody(benchmark::State& state) {
  const std::string& b = bigBody();
  size_t out = 0;
  for (auto _ : state) {
    std::string p = lzwPack(b, nullptr);
    out = p.size();
    benchmark::DoNotOptimize(p.data());
  }
  setRates(state, b.size(), b.size(), out);
}

void BM_ZlibCompressBody(benchmark::State& state) {
  const std::string& b = bigBody();
  size_t out = 0;
  for (auto _ : state) {
    std::string p = zPack(b);
    out = p.size();
    benchmark::DoNotOptimize(p.data());
  }
  setRates(state, b.size(), b.size(), out);
}

void BM_LzwDecompressBody(benchmark::State& state) {
  const std::string& b = bigBody();
  std::string p = lzwPack(b, nullptr);
  for (auto _ : state) {
    char* buf = nullptr;
    int32_t count = 0, cap = static_cast<int32_t>(b.size()) + 1;
    lzw_decompress(p.data(), static_cast<int32_t>(p.size()), buf, count, cap, 12, 0, nullptr);
    benchmark::DoNotOptimize(buf);
    delete[] buf;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(b.size()));
}

void BM_ZlibDecompressBody(benchmark::State& state) {
  const std::string& b = bigBody();
  std::string p = zPack(b);
  for (auto _ : state) {
    std::string out(b.size(), '\0');
    uLongf n = out.size();
    uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(p.data()),
               static_cast<uLong>(p.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(b.size()));
}

}  // namespace

BENCHMARK(BM_LzwCompressRecords);
BENCHMARK(BM_ZlibCompressRecords);
BENCHMARK(BM_LzwDecompressRecords);
BENCHMARK(BM_ZlibDecompressRecords);
BENCHMARK(BM_LzwCompressBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompressBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwDecompressBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDecompressBody)->Unit(benchmark::kMillisecond);
