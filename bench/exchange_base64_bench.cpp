// The exchange base64 filter against coreutils `base64`, on 100 MB of random
// bytes (a document body), interleaved in each iteration.
//
// The filter's side encodes the body, or decodes its text, in pieces of 4096
// bytes as the content writer and readers do: each piece is copied into a
// block (ZRByteString::set) and passed through one filter call, with last
// on the final piece. Its time is the CPU time of this thread. The tool's
// side is `base64 -w 76` of the body file, or `base64 -d` of the text file,
// written to /dev/null; its time is the user + system time of its whole
// process (wait4, its start and file reading included).
//
// Counters: filter_s and tool_s per iteration, filter_MBps and tool_MBps of
// the input (the body when encoding, the text when decoding), and
// ratio = filter / tool. Files live in a private directory under /tmp,
// removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/exchange/utils/zrbase64filter.h"
#include "kit/interleave.h"
#include "kit/smoke.h"
#include "kit/tool.h"

namespace {

const int32_t kPiece = 4096;

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Passes input through one filter half in pieces; the length of the output.
int64_t filterPieces(ZRBase64Filter& f, bool encode, const std::string& input,
                     std::string* output) {
  f.reset();
  Ref<ZRByteString> block = new ZRByteString();
  int64_t total = 0;
  const size_t size = input.size();
  for (size_t at = 0; at < size || at == 0; at += kPiece) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(kPiece, size - at));
    const bool last = at + static_cast<size_t>(n) >= size;
    block->set(input.data() + at, n);
    if (encode)
      f.encode(block, last);
    else
      f.decode(block, last);
    total += block->length();
    if (output != nullptr && block->length() > 0)
      output->append(block->data(), static_cast<size_t>(block->length()));
    benchmark::DoNotOptimize(block->data());
    if (last) break;
  }
  return total;
}

// Arguments: megabytes, decode (1) or encode (0).
void BM_Base64VsTool(benchmark::State& state) {
  const size_t size =
      static_cast<size_t>(zrbench::scaled(static_cast<int>(state.range(0)) << 20, 65536));
  const bool decode = state.range(1) != 0;
  char tmpl[] = "/tmp/base64_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl;
  std::string body(size, '\0');
  std::mt19937 rng(76);
  for (char& c : body) c = static_cast<char>(rng());
  ZRBase64Filter filter;
  std::string text;
  filterPieces(filter, true, body, &text);
  writeFile(dir + "/body", body);
  writeFile(dir + "/text", text);

  const std::string& input = decode ? text : body;
  const std::vector<const char*> toolArgs = decode ? std::vector<const char*>{"base64", "-d"}
                                                   : std::vector<const char*>{"base64", "-w", "76"};
  const std::string toolIn = dir + (decode ? "/text" : "/body");
  // The filter's output must be what the tool reads back or writes.
  std::string check;
  filterPieces(filter, !decode, input, &check);
  if (check != (decode ? body : text)) {
    state.SkipWithError("the filter does not give back its input");
    std::system(("rm -rf '" + dir + "'").c_str());
    return;
  }

  double mineTotal = 0, toolTotal = 0;
  for (auto _ : state) {
    const double t0 = zrbench::threadCpuSeconds();
    const int64_t out = filterPieces(filter, !decode, input, nullptr);
    const double mine = zrbench::threadCpuSeconds() - t0;
    const double tool = zrbench::runTool(toolArgs, toolIn, "/dev/null");
    if (out <= 0 || tool < 0) {
      state.SkipWithError("base64 did not run");
      break;
    }
    mineTotal += mine;
    toolTotal += tool;
    state.SetIterationTime(mine);
  }
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  const double mb = static_cast<double>(input.size()) / (1 << 20);
  state.counters["filter_s"] = mineTotal / n;
  state.counters["tool_s"] = toolTotal / n;
  state.counters["filter_MBps"] = mineTotal > 0 ? mb * n / mineTotal : 0;
  state.counters["tool_MBps"] = toolTotal > 0 ? mb * n / toolTotal : 0;
  state.counters["ratio"] = toolTotal > 0 ? mineTotal / toolTotal : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

BENCHMARK(BM_Base64VsTool)
    ->ArgNames({"MB", "decode"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->UseManualTime()
    ->Iterations(zrbench::scaled(5, 1))
    ->Unit(benchmark::kMillisecond);
