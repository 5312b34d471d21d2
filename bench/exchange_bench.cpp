// The exchange file writer and the trailer index, each beside a raw
// baseline in the same run (zrbench::interleaved; ratio = project CPU time
// over the baseline's).
//
// BM_WriterVsRaw: 100 MB handed to ZRXWriter as an export writes it (tags
// of 20 to 100 bytes between base64 lines of 77 bytes), against a loop of
// 64 KiB write calls of the same bytes. Both write a file in the temporary
// directory. copy_s is the time of copying the pieces once into a 64 KiB
// array: the floor of what the writer adds, as the baseline copies nothing.
//
// BM_TrailerIndexVsMultimap: 10^6 GOid inserts and one write of the tree
// as node lines, against std::multimap inserts and an in-order walk that
// prints lines of the same length through the same writer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/outin/zrxindex.h"
#include "common/exchange/utils/zrxwriter.h"
#include "kit/interleave.h"
#include "kit/smoke.h"

namespace {

std::string tempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

// The bytes of an export-like stream and where each piece ends.
struct Stream {
  std::string bytes;
  std::vector<size_t> ends;
};

const Stream& exportStream() {
  static const Stream s = [] {
    Stream out;
    const size_t total = static_cast<size_t>(zrbench::scaled(100, 1)) * 1000 * 1000;
    std::mt19937 random(68);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.bytes.reserve(total + 200);
    while (out.bytes.size() < total) {
      const size_t tag = 20 + random() % 81;
      out.bytes += '<';
      for (size_t i = 2; i < tag; ++i) out.bytes += static_cast<char>('A' + random() % 26);
      out.bytes += '\n';
      out.ends.push_back(out.bytes.size());
      for (int line = random() % 40; line > 0; --line) {
        for (int i = 0; i < 76; ++i) out.bytes += alphabet[random() % 64];
        out.bytes += '\n';
        out.ends.push_back(out.bytes.size());
      }
    }
    return out;
  }();
  return s;
}

bool writerSide(zrbench::Clock& took) {
  const Stream& s = exportStream();
  const std::string path = tempPath("zrx_writer");
  const zrbench::Clock t0 = zrbench::Clock::now();
  bool ok;
  {
    ZRXWriter w;
    ok = w.open(path.c_str(), 0);
    size_t from = 0;
    for (size_t end : s.ends) {
      ok = w.write(s.bytes.data() + from, static_cast<int32_t>(end - from)) && ok;
      from = end;
    }
    ok = w.close() && ok && w.offset() == static_cast<int32_t>(s.bytes.size());
  }
  took = zrbench::Clock::now().since(t0);
  ::unlink(path.c_str());
  return ok;
}

bool rawSide(zrbench::Clock& took) {
  const Stream& s = exportStream();
  const std::string path = tempPath("zrx_raw");
  const zrbench::Clock t0 = zrbench::Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  bool ok = fd >= 0;
  for (size_t at = 0; ok && at < s.bytes.size(); at += 65536) {
    const size_t n = std::min<size_t>(65536, s.bytes.size() - at);
    ok = ::write(fd, s.bytes.data() + at, n) == static_cast<ssize_t>(n);
  }
  ok = fd >= 0 && ::close(fd) == 0 && ok;
  took = zrbench::Clock::now().since(t0);
  ::unlink(path.c_str());
  return ok;
}

void BM_WriterVsRaw(benchmark::State& state) {
  const double bytes = static_cast<double>(exportStream().bytes.size());
  zrbench::interleaved(state, "writer", static_cast<int64_t>(exportStream().ends.size()),
                       writerSide, rawSide);
  const double p = state.counters["writer_s"], r = state.counters["raw_s"];
  state.counters["writer_MBps"] = p > 0 ? bytes / p / 1e6 : 0;
  state.counters["raw_MBps"] = r > 0 ? bytes / r / 1e6 : 0;
  // The floor of the writer's extra cost: copying the same pieces once
  // into a 64 KiB array, without any file.
  const Stream& s = exportStream();
  std::vector<char> buffer(ZRXWriter::kCapacity);
  size_t used = 0, from = 0;
  const double t0 = zrbench::threadCpuSeconds();
  for (size_t end : s.ends) {
    if (used + (end - from) > buffer.size()) used = 0;
    std::memcpy(buffer.data() + used, s.bytes.data() + from, end - from);
    benchmark::DoNotOptimize(buffer.data());
    used += end - from;
    from = end;
  }
  state.counters["copy_s"] = zrbench::threadCpuSeconds() - t0;
}
BENCHMARK(BM_WriterVsRaw)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<3>);

const std::vector<GOid>& indexKeys() {
  static const std::vector<GOid> keys = [] {
    std::vector<GOid> k;
    std::mt19937 random(4);
    const int n = zrbench::scaled(1000000, 1000);
    for (int i = 0; i < n; ++i) k.emplace_back(random(), random() % 16);
    return k;
  }();
  return keys;
}

bool indexSide(zrbench::Clock& took) {
  const std::string path = tempPath("zrx_index");
  const zrbench::Clock t0 = zrbench::Clock::now();
  bool ok;
  {
    ZRXElementDictionary dictionary;
    ZRXWriter w;
    ok = w.open(path.c_str(), 0);
    ZRXIndexPtr index = new ZRXGOidIndex("", "GOID", "OFFSET");
    char key[32];
    uint32_t n = 0;
    for (const GOid& id : indexKeys()) {
      std::snprintf(key, sizeof key, "0x%08x 0x%08x", id.high, id.low);
      index->insert(key, new ZRXNumberValue(++n));
    }
    ok = index->write(w, dictionary) && w.close() && ok;
  }
  took = zrbench::Clock::now().since(t0);
  ::unlink(path.c_str());
  return ok;
}

bool multimapSide(zrbench::Clock& took) {
  const std::string path = tempPath("zrx_multimap");
  const zrbench::Clock t0 = zrbench::Clock::now();
  bool ok;
  {
    ZRXWriter w;
    ok = w.open(path.c_str(), 0);
    std::multimap<GOid, ZRXIndexValuePtr> tree;
    char key[32];
    uint32_t n = 0;
    for (const GOid& id : indexKeys()) {
      // The same key text is made and read back, as the index does.
      std::snprintf(key, sizeof key, "0x%08x 0x%08x", id.high, id.low);
      GOid parsed;
      parsed.fromString(key);
      tree.emplace(parsed, new ZRXNumberValue(++n));
    }
    char line[64];
    for (auto& entry : tree) {
      entry.second->setOffset(static_cast<uint32_t>(w.offset()));
      const int len = std::snprintf(line, sizeof line, "%08x:%08x %08x %08x %08x\n",
                                    entry.first.high, entry.first.low, 0u, 0u, 0u);
      w.write(line, len);
    }
    ok = w.close() && ok;
  }
  took = zrbench::Clock::now().since(t0);
  ::unlink(path.c_str());
  return ok;
}

void BM_TrailerIndexVsMultimap(benchmark::State& state) {
  zrbench::interleaved(state, "index", static_cast<int64_t>(indexKeys().size()), indexSide,
                       multimapSide);
}
BENCHMARK(BM_TrailerIndexVsMultimap)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<3>);

}  // namespace
