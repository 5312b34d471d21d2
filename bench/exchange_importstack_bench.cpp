// The import's callback stack over a saved-configuration-shaped file of
// 100 MB (a smoke run: about 1 MB), written with the test kit's writer
// (tests/kit/savedconf.h): collections of 100 documents, each document
// with a few META attributes and about 2 KB of content, every tenth with a
// second version and a history, every fifth with a source anchor.
//
// BM_ImportStackVsBareParse: ZRExchangeIn::import with the tests' manager
// that ignores every version (tests/.../testmanager.h) over the tests'
// scripted API, which answers at once (tests/kit/fakeapi.h), against the
// bare sequential parse of the same file in 4096-byte pieces with a
// callback that does nothing (zrbench::interleaved: ratio = import / bare
// parse in CPU time). Counters: import_MBps, parse_MBps.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/testmanager.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"
#include "kit/fakeapi.h"
#include "kit/interleave.h"
#include "kit/savedconf.h"
#include "kit/smoke.h"

namespace {

const uint32_t kConf = 0xff000001u;

zrtest::SavedVersion versionOf(uint32_t id, bool document, const std::string& content) {
  zrtest::SavedVersion v;
  v.id = id;
  v.document = document;
  v.parents = {1};
  const std::string goid = GOid(id, kConf).toString().chars();
  v.meta = {{"GOid", goid},
            {"Type", "Document"},
            {"Name", "name-" + std::to_string(id)},
            {"Title", "en:Title of " + std::to_string(id)},
            {"TimeCreated", "2026/12/15 03:00:00"},
            {"Author", "olga"}};
  if (document) {
    v.meta.push_back({"Path", "/d/" + std::to_string(id)});
    v.hasContent = true;
    v.content = content;
  }
  return v;
}

// Writes the file of about bytes bytes into path.
bool writeFile(const std::string& path, size_t bytes) {
  zrtest::SavedConfiguration c(kConf);
  std::mt19937 rng(11);
  std::string content(2048, '\0');
  uint32_t id = 1;
  size_t written = 0;
  while (written < bytes) {
    zrtest::SavedObject collection;
    collection.collection = true;
    collection.versions.push_back(versionOf(id++, false, ""));
    for (int k = 0; k < 100 && written < bytes; ++k) {
      for (char& ch : content) ch = static_cast<char>(rng());
      zrtest::SavedObject d;
      if (k % 10 == 0) {
        d.history = {id, id + 1};
        d.versions.push_back(versionOf(id++, true, content));
      }
      d.versions.push_back(versionOf(id++, true, content));
      if (k % 5 == 0) {
        zrtest::SavedObject anchor;
        anchor.versions.push_back(versionOf(id++, false, ""));
        d.versions.back().sourceAnchors.push_back(anchor);
      }
      written += d.versions.size() * (content.size() * 4 / 3 + 600);
      collection.children.push_back(d);
    }
    c.outline.push_back(collection);
  }
  return c.write(path);
}

bool importOnce(const std::string& path, zrtest::FakeApi* api) {
  KvFilePtr file = new PlainFile(path.c_str(), O_RDONLY, 0);
  TransparentIOPtr input = new TransparentFileIO(file);
  zrtest::TestManager manager(api, input);
  if (!manager.ok()) return false;
  ZRExchangeIn in;
  return in.import(manager, "coll", false).count() == 0;
}

bool parseOnce(const std::string& path) {
  KvFilePtr file = new PlainFile(path.c_str(), O_RDONLY, 0);
  TransparentIOPtr input = new TransparentFileIO(file);
  ZRXSequentialParser parser;
  parser.pushCallback(ZRXCallbackPtr(new ZRXCallback));
  std::vector<char> piece(4096);
  ZRXSequentialParserStatus status = ZRX_WAIT;
  for (int n = 1; status == ZRX_WAIT && n > 0;) {
    n = input->read(piece.data(), 4096);
    RString text(piece.data(), n < 0 ? 0 : n);
    status = parser.parseString(text);
    RString none;
    while (status == ZRX_WAIT && parser.hasBufferedInput()) status = parser.parseString(none);
  }
  return status == ZRX_WAIT;
}

void BM_ImportStackVsBareParse(benchmark::State& state) {
  char tmpl[] = "/tmp/import_stack_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl;
  const std::string path = dir + "/conf.zrx";
  if (!writeFile(path, static_cast<size_t>(zrbench::scaled(100, 1)) << 20)) {
    state.SkipWithError("the file was not written");
    return;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    state.SkipWithError("the file was not written");
    return;
  }
  const double mb = static_cast<double>(st.st_size) / (1 << 20);
  zrtest::FakeApi api;
  api.status = zrtest::obj({{"Version", "kvserver 2.40"}, {"Sid", "0x0000002a"}});
  api.objects["coll"] = zrtest::obj({{"GOid", "0x0000002a 0x00000005"}});
  zrbench::interleaved(state, "import", 1, zrbench::timed([&] { return importOnce(path, &api); }),
                       zrbench::timed([&] { return parseOnce(path); }));
  const double importS = state.counters["import_s"], parseS = state.counters["raw_s"];
  state.counters["MB"] = mb;
  state.counters["import_MBps"] = importS > 0 ? mb / importS : 0;
  state.counters["parse_MBps"] = parseS > 0 ? mb / parseS : 0;
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

BENCHMARK(BM_ImportStackVsBareParse)->UseManualTime()->Iterations(zrbench::scaled(3, 1));
