// The import's content stream and temporary object file against raw
// baselines.
//
// BM_ContentStreamVsTools: one CONTENT element of 100 MB of base64 text is
// parsed from a file in 4096-byte pieces by the sequential parser; at its
// first text a ZRXTIO is made and drained by blocking reads of 64 KiB that
// drop the bytes. Beside it, in the same run, "base64 -d" and "cat" of the
// same text to /dev/null (their CPU time from rusage). Counters: MB/s of
// each and the ratios stream/base64 and stream/cat.
//
// BM_TmpObjectWriterVsRaw: 100,000 anchor records of ten attributes
// appended to a temporary object file, against the same lines written with
// a raw buffered write (zrbench::interleaved).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxtio.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxtmpobjectwriter.h"
#include "common/exchange/utils/zrbase64filter.h"
#include "kit/interleave.h"
#include "kit/smoke.h"
#include "kit/tool.h"

namespace {

// Failing to open the file is not reported here; the benchmark loop's check that the drained byte
// count equals the body size is what notices an empty or missing file.
void putFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// At the first text of CONTENT: hands it to a new stream, pushes the stream
// and drains it; the bytes are counted and dropped.
class Drainer : public ZRXCallback {
 public:
  // The parser is not owned; in importOnce it is a local declared before the Drainer's pointer, so
  // it outlives the Drainer.
  Drainer(const TransparentIOPtr& input, ZRXSequentialParser* parser)
      : input_(input), parser_(parser) {}
  int64_t drained = 0;
  bool handleStartCallback(ZRXElement* e) override {
    // Set again at every element start, so any element opened after CONTENT clears the flag and
    // only text that directly follows a CONTENT start triggers a stream.
    open_ = e->name() == RString("CONTENT");
    return true;
  }
  bool handleContentCallback(RString& text) override {
    if (!open_) return true;
    // Cleared before draining, so only the first text piece of a CONTENT element starts a stream.
    open_ = false;
    ZRXTIOPtr stream = new ZRXTIO(input_, parser_);
    // The parser has already delivered this first piece here, so it is passed to the stream by
    // hand before the stream is pushed and takes the callbacks that follow.
    stream->handleContentCallback(text);
    stream->setState(ZRXTIO::S_BLOCK_DATA);
    parser_->pushCallback(ZRXCallbackPtr(stream.ptr()));
    std::vector<char> buffer(65536);
    // The whole content is read inside this one callback; the loop ends at the first read that
    // returns zero or less.
    for (int n; (n = stream->read(buffer.data(), 65536)) > 0;) {
      benchmark::DoNotOptimize(buffer.data());
      drained += n;
    }
    return true;
  }

 private:
  TransparentIOPtr input_;
  ZRXSequentialParser* parser_;
  bool open_ = false;
};

// Returns the decoded byte count, or -1 when the parser leaves ZRX_WAIT (any other status counts
// as failure).
int64_t importOnce(const std::string& path) {
  KvFilePtr file = new PlainFile(path.c_str(), O_RDONLY, 0);
  TransparentIOPtr input = new TransparentFileIO(file);
  ZRXSequentialParser parser;
  SmartPtr<Drainer> drainer = new Drainer(input, &parser);
  parser.pushCallback(ZRXCallbackPtr(drainer.ptr()));
  std::vector<char> piece(4096);
  ZRXSequentialParserStatus status = ZRX_WAIT;
  // input is the same object the Drainer hands to its stream. After each 4096-byte piece, empty
  // strings are parsed while the parser still holds buffered input, so each piece is consumed
  // fully before the next read.
  for (int n; status == ZRX_WAIT && (n = input->read(piece.data(), 4096)) > 0;) {
    RString text(piece.data(), n);
    status = parser.parseString(text);
    RString none;
    while (status == ZRX_WAIT && parser.hasBufferedInput()) status = parser.parseString(none);
  }
  return status == ZRX_WAIT ? drainer->drained : -1;
}

void BM_ContentStreamVsTools(benchmark::State& state) {
  // With range 100 this is 100 << 20 = 104857600 bytes of random body; a smoke run uses 65536.
  const size_t size =
      static_cast<size_t>(zrbench::scaled(static_cast<int>(state.range(0)) << 20, 65536));
  char tmpl[] = "/tmp/import_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl;
  std::string body(size, '\0');
  std::mt19937 rng(7);
  for (char& c : body) c = static_cast<char>(rng());
  ZRBase64Filter filter;
  ZRByteStringPtr block = new ZRByteString(body.data(), static_cast<int32_t>(body.size()));
  // One encode call with last set turns the whole body into its base64 text in the same block.
  filter.encode(block, true);
  const std::string text(block->data(), static_cast<size_t>(block->length()));
  putFile(dir + "/text", text);
  // SIZE carries the decoded length, and the text sits between the CONTENT tags exactly as
  // encoded.
  putFile(dir + "/file.zrx",
          "<?xml version=\"1.0\"?>\n<VERSION GOID=\"00000001:00000002\">\n<CONTENT SIZE=\"" +
              std::to_string(size) + "\">\n" + text + "</CONTENT>\n</VERSION>\n");
  double mine = 0, b64 = 0, cat = 0;
  for (auto _ : state) {
    const double t0 = zrbench::threadCpuSeconds();
    const int64_t got = importOnce(dir + "/file.zrx");
    const double t = zrbench::threadCpuSeconds() - t0;
    const double d = zrbench::runTool({"base64", "-d"}, dir + "/text", "/dev/null");
    const double c = zrbench::runTool({"cat"}, dir + "/text", "/dev/null");
    // The stream must yield exactly the body's length. A short drain or a tool that did not run
    // ends the run.
    if (got != static_cast<int64_t>(size) || d < 0 || c < 0) {
      state.SkipWithError("a side failed");
      break;
    }
    mine += t;
    b64 += d;
    cat += c;
    // Only the stream's CPU time becomes the iteration time; the tools appear only in the
    // counters.
    state.SetIterationTime(t);
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  // Rates are of the base64 text, which is larger than the body, so all three MB/s figures count
  // encoded bytes; a ratio above 1 means the stream took more CPU than the tool.
  const double mb = static_cast<double>(text.size()) / (1 << 20);
  state.counters["stream_MBps"] = mine > 0 ? mb * n / mine : 0;
  state.counters["base64_MBps"] = b64 > 0 ? mb * n / b64 : 0;
  state.counters["cat_MBps"] = cat > 0 ? mb * n / cat : 0;
  state.counters["ratio_base64"] = b64 > 0 ? mine / b64 : 0;
  state.counters["ratio_cat"] = cat > 0 ? mine / cat : 0;
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Each of the ten values contains '<' and '&', for example "v<5&x" for i = 5, so both sides pay
// for escaping on every attribute.
ZR_API_Object anchor(int i) {
  static const char* const kKeys[] = {"GOid",       "GDest",    "Position",    "Type",
                                      "Name",       "ZR_DocID", "TimeCreated", "Title",
                                      "Visibility", "Author"};
  ZR_API_Object o;
  for (const char* k : kKeys)
    o.insert(ZR_API_Attribute(ZR_API_String(k),
                              ZR_API_String(("v<" + std::to_string(i) + "&x").c_str())));
  return o;
}

void BM_TmpObjectWriterVsRaw(benchmark::State& state) {
  const int records = zrbench::scaled(100000, 100);
  std::vector<ZR_API_Object> objects;
  for (int i = 0; i < records; ++i) objects.push_back(anchor(i));
  char tmpl[] = "/tmp/tmpobj_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl;
  const std::string rawPath = dir + "/raw";
  zrbench::interleaved(state, "writer", records, zrbench::timed([&] {
                         ZRXTmpObjectWriter writer;
                         // A failed open makes this side return false, and the result of finish is
                         // the side's result.
                         if (!writer.open((dir + "/tmp").c_str())) return false;
                         for (const ZR_API_Object& o : objects) writer.append(o);
                         return writer.finish();
                       }),
                       zrbench::timed([&] {
                         // The same lines, escaped, through one buffered stream.
                         FILE* f = std::fopen(rawPath.c_str(), "w");
                         if (f == nullptr) return false;
                         // A 64 KiB fully buffered stream, so the baseline is buffered writes
                         // without any per-line system call.
                         std::setvbuf(f, nullptr, _IOFBF, 65536);
                         std::fputs("<?xml version=\"1.0\"?>\n<TMP_OBJECTS>\n", f);
                         ZR_API_Attribute a;
                         ZR_API_String v;
                         for (const ZR_API_Object& o : objects) {
                           std::fputs("<OBJECT>\n", f);
                           // attribute and string return false past the last entry; each value of
                           // an attribute gets its own line.
                           for (int i = 0; o.attribute(i, a); ++i) {
                             const ZR_API_StringArray values = a.values();
                             for (int j = 0; values.string(j, v); ++j)
                               std::fprintf(f, "<A N=\"%s\" V=\"%s\"/>\n",
                                            zrxEscape(a.key().rstring_()).chars(),
                                            zrxEscape(v.rstring_()).chars());
                           }
                           std::fputs("</OBJECT>\n", f);
                         }
                         std::fputs("</TMP_OBJECTS>\n", f);
                         return std::fclose(f) == 0;
                       }));
  // Removes the directory with both the writer's file and the raw file.
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

BENCHMARK(BM_ContentStreamVsTools)
    ->ArgNames({"MB"})
    ->Args({100})
    ->UseManualTime()
    ->Iterations(zrbench::scaled(3, 1));
// A fixed iteration count: 10, or 1 in a smoke run.
BENCHMARK(BM_TmpObjectWriterVsRaw)->UseManualTime()->Iterations(zrbench::scaled(10, 1));
