// Direct access to a saved-configuration-shaped exchange file of 10^5
// objects (a smoke run: 2000), written with the test kit's writer
// (tests/kit/savedconf.h): every object a document of one version with a
// "Name" and a short content, the trailer with its four indexes.
//
// Lookups by global id (objectOffset: the trailer, then one node line per
// tree level) and by name (getObjectByName), each against a lookup of the
// same keys in an in-memory std::map (zrbench::interleaved: ratio = direct
// access / map in CPU time). "warm" keeps one file manager (its file and
// page cache stay); "cold" makes a new manager for each lookup (the file
// opened again, every page read again, from the system's page cache).
// Counters: lookups per second (items_per_second), pages_per_lookup (pages
// read from the file, one read call each).
//
// Content: ZRXDirectContent::read of one document of 16 MiB (smoke: 64
// KiB) in pieces of 4096 file characters, against `base64 -d` of the same
// text (its whole process, start included): direct_MBps, base64_MBps of
// decoded bytes, ratio = read time / base64 -d time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/exchange/utils/zrxdirectaccess.h"
#include "kit/interleave.h"
#include "kit/savedconf.h"
#include "kit/smoke.h"
#include "kit/tool.h"

namespace {

const uint32_t kConf = 0xff000001u;

std::string nameOf(uint32_t id) { return "document-" + std::to_string(id * 7919u % 1000003u); }

// The file of n documents in a private directory under /tmp, removed at
// the end of the run.
class Fixture {
 public:
  explicit Fixture(uint32_t n) : n_(n) {
    char tmpl[] = "/tmp/exchange_direct_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    zrtest::SavedConfiguration c(kConf);
    c.outline.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
      zrtest::SavedVersion v;
      v.id = k + 1;
      v.document = true;
      v.parents = {1};
      v.meta = {{"Type", "Document"}, {"Name", nameOf(k + 1)}, {"Title", "en:Title"}};
      v.hasContent = true;
      v.content = "content of " + nameOf(k + 1);
      c.outline[k].versions = {v};
    }
    ok_ = c.write(path());
  }
  ~Fixture() {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool ok() const { return ok_; }
  std::string path() const {
    return dir_ + "/" + std::string(ZRXConfigurationAccess::fileName(kConf).chars());
  }
  const std::string& dir() const { return dir_; }
  uint32_t count() const { return n_; }

 private:
  uint32_t n_;
  std::string dir_;
  bool ok_ = false;
};

Fixture& fixture() {
  static Fixture f(static_cast<uint32_t>(zrbench::scaled(100000, 2000)));
  return f;
}

// Keys to look up: 1000 random ids of the file.
std::vector<uint32_t> keys(uint32_t n) {
  std::mt19937 rng(61);
  std::vector<uint32_t> k(static_cast<size_t>(zrbench::scaled(1000, 50)));
  for (uint32_t& id : k) id = rng() % n + 1;
  return k;
}

// One batch of lookups through direct access; pages counts the page reads.
template <class Lookup>
bool directBatch(const std::vector<uint32_t>& ids, bool cold, ZRXInputFileManager*& warm,
                 Lookup lookup, double& pages) {
  const RString file = fixture().path().c_str();
  for (uint32_t id : ids) {
    ZRXInputFileManager* manager = cold ? new ZRXInputFileManager(16) : warm;
    ZRXDirectAccess access(manager);
    if (!lookup(access, file, id)) return false;
    const ZRPageCache* cache = manager->getFile(file)->pageFile().cache();
    if (cold) {
      pages += cache->loads();
      delete manager;
    }
  }
  return true;
}

void lookups(benchmark::State& state, bool byName) {
  Fixture& f = fixture();
  if (!f.ok()) {
    state.SkipWithError("no fixture file");
    return;
  }
  const bool cold = state.range(0) == 1;
  const std::vector<uint32_t> ids = keys(f.count());
  std::map<GOid, uint32_t> offsets;
  std::map<std::string, GOid> names;
  for (uint32_t id = 1; id <= f.count(); ++id) {
    offsets[GOid(id, kConf)] = id * 100;
    names[nameOf(id)] = GOid(id, kConf);
  }
  ZRXInputFileManager* warm = new ZRXInputFileManager(16);
  double pages = 0;
  uint32_t warmLoads = 0;
  auto lookup = [&](ZRXDirectAccess& access, const RString& file, uint32_t id) {
    if (!byName) return access.objectOffset(file, GOid(id, kConf)) != 0;
    GOidVector out;
    return access.getObjectByName(file, ("Name=" + nameOf(id)).c_str(), out) && out.count() == 1;
  };
  uint64_t sink = 0;
  zrbench::interleaved(state, "direct", static_cast<int64_t>(ids.size()),
                       zrbench::timed([&] { return directBatch(ids, cold, warm, lookup, pages); }),
                       zrbench::timed([&] {
                         for (uint32_t id : ids) {
                           if (byName) {
                             sink += names.find(nameOf(id))->second.low;
                           } else {
                             sink += offsets.find(GOid(id, kConf))->second;
                           }
                         }
                         return sink != 0;
                       }));
  if (!cold) {
    ZRXInputFile* file = warm->getFile(f.path().c_str());
    warmLoads = file != nullptr ? file->pageFile().cache()->loads() : 0;
    pages = warmLoads;
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1)) *
                   static_cast<double>(ids.size());
  state.counters["pages_per_lookup"] = pages / n;
  delete warm;
}

void BM_LookupByGOid(benchmark::State& state) { lookups(state, false); }
void BM_LookupByName(benchmark::State& state) { lookups(state, true); }

// One document of size bytes in a file of its own, and its CONTENT text
// alone for base64 -d.
void BM_ContentRead(benchmark::State& state) {
  const size_t size = static_cast<size_t>(zrbench::scaled(16 << 20, 65536));
  char tmpl[] = "/tmp/exchange_content_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl;
  zrtest::SavedConfiguration c(kConf);
  c.outline.resize(1);
  zrtest::SavedVersion v;
  v.id = 1;
  v.document = true;
  v.hasContent = true;
  v.content.resize(size);
  std::mt19937 rng(3);
  for (char& ch : v.content) ch = static_cast<char>(rng());
  c.outline[0].versions = {v};
  const std::string path = dir + "/" + c.fileName();
  if (!c.write(path)) {
    state.SkipWithError("no fixture file");
    return;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t start = c.contentOffsets[1];
  const std::string text = bytes.substr(start, bytes.find("</CONTENT>", start) - start);
  std::ofstream(dir + "/text.b64", std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  ZRXConfigurationFileManager manager(dir.c_str(), 16);
  ZRXConfigurationAccess access(&manager);
  const std::vector<const char*> base64 = {"base64", "-d"};
  std::vector<char> buffer(4096);
  double mine = 0, tool = 0;
  for (auto _ : state) {
    const double t0 = zrbench::threadCpuSeconds();
    Ref<ZRXDirectContent> content = access.getContent(GOid(1, kConf));
    size_t got = 0;
    int32_t n;
    while (content.ok() && (n = content->read(buffer.data(), 4096)) > 0)
      got += static_cast<size_t>(n);
    const double t = zrbench::threadCpuSeconds() - t0;
    const double b = zrbench::runTool(base64, dir + "/text.b64", "/dev/null");
    if (got != size || b < 0) {
      state.SkipWithError(got != size ? "the content did not read whole" : "base64 did not run");
      break;
    }
    mine += t;
    tool += b;
    state.SetIterationTime(t);
  }
  const double mb = static_cast<double>(size) / (1 << 20);
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["direct_MBps"] = mine > 0 ? mb * n / mine : 0;
  state.counters["base64_MBps"] = tool > 0 ? mb * n / tool : 0;
  state.counters["ratio"] = tool > 0 ? mine / tool : 0;
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

BENCHMARK(BM_LookupByGOid)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Apply(zrbench::minTime<2>);
BENCHMARK(BM_LookupByName)
    ->ArgName("cold")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Apply(zrbench::minTime<2>);
BENCHMARK(BM_ContentRead)
    ->UseManualTime()
    ->Iterations(zrbench::scaled(5, 1))
    ->Unit(benchmark::kMillisecond);
