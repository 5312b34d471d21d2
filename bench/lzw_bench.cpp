// LZW coder against zlib level 1 on the data the server compresses: 1 KB
// record texts and 10 MB text-like bodies. Reports MB/s of input (compress)
// or output (decompress) and, as counters, the compressed size ratio.
//
// LzwVsTool: the coder against the 12-bit `compress` tool (Debian's
// ncompress) on 10 MB and 50 MB of word text, interleaved in each
// iteration. The coder's side is the CPU time of this thread; the tool's is
// the user + system time of its whole process (wait4). Two forms:
//   - buffer: lzw_compress / lzw_decompress in memory (output buffer made by
//     the coder, as the callers do) against `compress -b12 -c file` (and
//     `compress -d -c`) writing to /dev/null;
//   - stream: lzw_compress_stream / lzw_decompress_stream from a file to a
//     file against the tool from the same file to a file.
// Counters: lzw_s and tool_s per iteration, ratio = lzw / tool. The tool's
// time includes its start (about a millisecond). Files live in a private
// directory under /tmp, removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/utils/lzw.h"
#include "kit/interleave.h"
#include "kit/smoke.h"
#include "kit/tool.h"

namespace {

// Attribute-line records of about 1 KB, varied by seed.
std::string recordText(uint32_t seed) {
  static const char* titles[] = {"Quarterly report", "Meeting notes", "Design draft",
                                 "Invoice 2024",     "Project plan",  "Holiday photos"};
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

// ---- against the compress tool ------------------------------------------------

using zrbench::threadCpuSeconds;

using zrbench::runTool;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Arguments: megabytes, expand (1) or compress (0), stream (1) or buffer (0).
void BM_LzwVsTool(benchmark::State& state) {
  const size_t size =
      static_cast<size_t>(zrbench::scaled(static_cast<int>(state.range(0)) << 20, 65536));
  const bool expand = state.range(1) != 0;
  const bool stream = state.range(2) != 0;
  char tmpl[] = "/tmp/lzw_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl;
  const std::string plain = dir + "/plain", packed = dir + "/packed", out = dir + "/out";
  writeFile(plain, body(size));
  // The tool's stream has a 3-byte header before the codes; the coder's has
  // none. The tool packs its own file; the coder packs the plain text.
  if (runTool({"compress", "-b12", "-c"}, plain, dir + "/tool.Z") < 0) {
    state.SkipWithError("compress -b12 did not run (package ncompress)");
    std::system(("rm -rf '" + dir + "'").c_str());
    return;
  }
  const std::string text = readFile(plain);
  {
    int32_t inLen = static_cast<int32_t>(text.size()), outLen = 0;
    char* buf = nullptr;
    lzw_compress(text.data(), inLen, buf, outLen, 12, 0, nullptr);
    writeFile(packed, std::string(buf, static_cast<size_t>(outLen)));
    delete[] buf;
  }
  const std::string code = readFile(packed);
  const std::string toolIn = expand ? dir + "/tool.Z" : plain;
  const std::string toolOut = stream ? out + ".tool" : "/dev/null";
  const std::vector<const char*> toolArgs =
      expand ? std::vector<const char*>{"compress", "-d", "-c"}
             : std::vector<const char*>{"compress", "-b12", "-c"};
  double lzwTotal = 0, toolTotal = 0;
  for (auto _ : state) {
    const double t0 = threadCpuSeconds();
    int rc;
    if (stream) {
      std::ifstream in(expand ? packed : plain, std::ios::binary);
      std::ofstream o(out, std::ios::binary | std::ios::trunc);
      int32_t r = 0, w = 0;
      rc = expand ? lzw_decompress_stream(in, o, r, w, 12, 0, nullptr)
                  : lzw_compress_stream(in, o, r, w, 12, 0, nullptr);
      o.close();
    } else if (expand) {
      char* buf = nullptr;
      int32_t count = 0, cap = 0;
      rc = lzw_decompress(code.data(), static_cast<int32_t>(code.size()), buf, count, cap, 12, 0,
                          nullptr);
      benchmark::DoNotOptimize(buf);
      delete[] buf;
    } else {
      char* buf = nullptr;
      int32_t inLen = static_cast<int32_t>(text.size()), outLen = 0;
      rc = lzw_compress(text.data(), inLen, buf, outLen, 12, 0, nullptr);
      benchmark::DoNotOptimize(buf);
      delete[] buf;
    }
    const double mine = threadCpuSeconds() - t0;
    const double tool = runTool(toolArgs, toolIn, toolOut);
    if (rc != 0 || tool < 0) {
      state.SkipWithError("a coder failed");
      break;
    }
    lzwTotal += mine;
    toolTotal += tool;
    state.SetIterationTime(mine);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["lzw_s"] = lzwTotal / n;
  state.counters["tool_s"] = toolTotal / n;
  state.counters["ratio"] = toolTotal > 0 ? lzwTotal / toolTotal : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  std::system(("rm -rf '" + dir + "'").c_str());
}

void toolArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"MB", "expand", "stream"});
  for (int mb : {10, 50})
    for (int stream : {0, 1})
      for (int expand : {0, 1}) b->Args({mb, expand, stream});
}

}  // namespace

BENCHMARK(BM_LzwVsTool)
    ->Apply(toolArgs)
    ->UseManualTime()
    ->Iterations(zrbench::scaled(5, 1))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwCompressRecords);
BENCHMARK(BM_ZlibCompressRecords);
BENCHMARK(BM_LzwDecompressRecords);
BENCHMARK(BM_ZlibDecompressRecords);
BENCHMARK(BM_LzwCompressBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompressBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwDecompressBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDecompressBody)->Unit(benchmark::kMillisecond);
