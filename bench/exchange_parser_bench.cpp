// The sequential parser of exchange files against two XML readers of the
// same file: `xmllint --stream --noout` and Python's expat (ParseFile,
// reading ISO-8859-1, no handlers), interleaved in each iteration.
//
// The file (100 MB, a smoke run 64 KiB) is written with the format's
// classes: objects with a version, a parent list, two attributes and a
// document of 256 KiB in base64, so it is mostly CONTENT text. The parser
// reads it with read() in pieces of 4096 bytes, as the import does, into a
// fresh string per piece, and feeds a callback that accepts every event;
// its time is the CPU time of this thread. Each tool's time is the user +
// system time of its whole process (wait4, start and file reading
// included).
//
// Counters: parser_MBps, xmllint_MBps, expat_MBps, and ratio = parser time
// / expat time. The file lives in a private directory under /tmp, removed
// at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/exchange/utils/zrbase64filter.h"
#include "common/exchange/utils/zrxelement.h"
#include "common/exchange/utils/zrxsequentialparser.h"
#include "common/exchange/utils/zrxul32.h"
#include "kit/interleave.h"
#include "kit/smoke.h"
#include "kit/tool.h"

namespace {

const int32_t kPiece = 4096;

std::string tagOf(ZRXElementDictionary& d, const char* name,
                  const std::vector<std::pair<const char*, std::string>>& values, bool end) {
  ZRXElementPtr e = new ZRXElement(d.find(name));
  for (const auto& v : values) e->setAttribute(v.first, v.second.c_str());
  const RString t = end ? e->endTag() : e->startTag();
  return std::string(t.chars(), static_cast<size_t>(t.length()));
}

// An exchange file of at least size bytes, mostly base64 bodies.
void writeExchangeFile(const std::string& path, size_t size) {
  ZRXElementDictionary d;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::mt19937 rng(107);
  std::string body(256 * 1024, '\0');
  size_t written = 0;
  auto put = [&](const std::string& s) {
    f.write(s.data(), static_cast<std::streamsize>(s.size()));
    written += s.size();
  };
  put(kZRXDeclaration);
  put(tagOf(d, "ZRX", {}, false));
  put(tagOf(d, "OUTLINE", {}, false));
  for (uint32_t i = 1; written < size; ++i) {
    const std::string id = std::string("0000001a:") + ZRXUL32::text(i).chars();
    put(tagOf(d, "OBJECT", {}, false));
    put(tagOf(d, "VERSION", {{"GOID", id}, {"MAJOR", "00000001"}, {"MINOR", "00000000"}}, false));
    put(tagOf(d, "PARENTS", {}, false) + "0000001a:00000001" + tagOf(d, "PARENTS", {}, true));
    put(tagOf(d, "META", {}, false));
    put(tagOf(d, "ATTRIBUTE", {{"NAME", "Name"}, {"VALUE", "document " + id}}, false));
    put(tagOf(d, "ATTRIBUTE", {{"NAME", "Title"}, {"VALUE", "en:a &#60;title&#62;"}}, false));
    put(tagOf(d, "META", {}, true));
    for (char& c : body) c = static_cast<char>(rng());
    Ref<ZRByteString> block = new ZRByteString(body.data(), static_cast<int32_t>(body.size()));
    ZRBase64Filter filter;
    filter.encode(block, true);
    put(tagOf(d, "CONTENT", {{"SIZE", ZRXUL32::text(static_cast<uint32_t>(body.size())).chars()}},
              false));
    put(std::string(block->data(), static_cast<size_t>(block->length())));
    put(tagOf(d, "CONTENT", {}, true) + tagOf(d, "VERSION", {}, true) +
        tagOf(d, "OBJECT", {}, true));
  }
  put(tagOf(d, "OUTLINE", {}, true) + tagOf(d, "ZRX", {}, true));
}

// Reads the file in pieces into the parser; false unless every call waited.
bool parseFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  ZRXSequentialParser parser;
  parser.pushCallback(new ZRXCallback);
  char buffer[kPiece];
  bool ok = true;
  for (ssize_t n; ok && (n = read(fd, buffer, kPiece)) > 0;) {
    RString piece(buffer, static_cast<int>(n));
    ok = parser.parseString(piece) == ZRX_WAIT;
    while (ok && parser.hasBufferedInput()) {
      RString empty;
      ok = parser.parseString(empty) == ZRX_WAIT;
    }
  }
  close(fd);
  return ok;
}

void BM_SequentialParserVsXmlReaders(benchmark::State& state) {
  const size_t size = static_cast<size_t>(zrbench::scaled(100 << 20, 65536));
  char tmpl[] = "/tmp/exchange_parser_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl, path = dir + "/file.zrx";
  writeExchangeFile(path, size);
  const std::vector<const char*> xmllint = {"xmllint", "--stream", "--noout", path.c_str()};
  const std::vector<const char*> expat = {
      "python3", "-c",
      "import sys, xml.parsers.expat\n"
      "p = xml.parsers.expat.ParserCreate(encoding='ISO-8859-1')\n"
      "p.ParseFile(open(sys.argv[1], 'rb'))\n",
      path.c_str()};
  double mine = 0, lint = 0, py = 0;
  for (auto _ : state) {
    const double t0 = zrbench::threadCpuSeconds();
    const bool ok = parseFile(path);
    const double t = zrbench::threadCpuSeconds() - t0;
    const double l = zrbench::runTool(xmllint, "/dev/null", "/dev/null");
    const double e = zrbench::runTool(expat, "/dev/null", "/dev/null");
    if (!ok || l < 0 || e < 0) {
      state.SkipWithError(!ok ? "the parser failed" : "a reference tool did not run");
      break;
    }
    mine += t;
    lint += l;
    py += e;
    state.SetIterationTime(t);
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const double mb = static_cast<double>(in.tellg()) / (1 << 20);
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["parser_MBps"] = mine > 0 ? mb * n / mine : 0;
  state.counters["xmllint_MBps"] = lint > 0 ? mb * n / lint : 0;
  state.counters["expat_MBps"] = py > 0 ? mb * n / py : 0;
  state.counters["ratio"] = py > 0 ? mine / py : 0;
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

BENCHMARK(BM_SequentialParserVsXmlReaders)
    ->UseManualTime()
    ->Iterations(zrbench::scaled(3, 1))
    ->Unit(benchmark::kMillisecond);
