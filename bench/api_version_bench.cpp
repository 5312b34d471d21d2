// The API's version insertion: ZR_API_KVCSP::insertVersion of 100 MB from
// a file content (the document's lookup, request 65, the upload through
// spool_content into a passive port of the bench's own on loopback, and
// request 73, answered once the port holds every byte), against a plain
// write() loop of 4096-byte blocks over a loopback connection to the same
// port after the same data header negotiation. A session peer of the
// bench's own answers the lookup, "dcstat" and the version requests.
// Counters: MB/s of both (wall time) and the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/spoolcontent.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/kestova/zrdcheader.h"
#include "kit/interleave.h"
#include "kit/quiet.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"
#include "kit/uploadpeers.h"

namespace {

// The header bytes of an upload of n bytes.
int64_t headerLength(int32_t n) {
  ZRDcHeader h(0);
  h.refno(kUploadRefno);
  h.size(n);
  OBuffer b(64);
  h.write(b);
  return b.length();
}

void BM_InsertVersionVsWriteLoop(benchmark::State& state) {
  const int32_t n = zrbench::scaled(100, 1) * (1 << 20);
  std::string bytes(size_t(n), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + (i >> 12));
  char dir[] = "/tmp/versionbenchXXXXXX";
  if (!mkdtemp(dir)) return state.SkipWithError("no temporary directory");
  const std::string path = std::string(dir) + "/content";
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(n));
  const int64_t header = headerLength(n);

  zrbench::PassiveSink sink;
  std::atomic<int64_t> wanted{0};
  // The lookup of "/" (one id), the new version's id, and the store
  // request answered once the upload has arrived.
  zrbench::DcstatPeer session(sink.port(), [&](int32_t code) -> std::string {
    if (code == 9) return "0 1 2 ";
    if (code == 65) return "0 77 ";
    if (code == 73)
      for (int i = 0; i < 600000 && sink.received() < wanted; ++i) usleep(50);
    return "0 ";
  });
  ZR_API_KVCSP api("127.0.0.1", session.port());
  if (api.server_()->error().error()) return state.SkipWithError("no session peer");

  auto project = [&] {
    wanted = sink.received() + header + n;
    ZR_API_insertVersion_In in;
    in.version = "1.0";
    in.options = 1;
    in.attributes.insert(ZR_API_Attribute("Type", "Document"));
    in.attributes.insert(ZR_API_Attribute("DocumentType", "Generic"));
    in.attributes.insert(ZR_API_Attribute("Title", "en:bench"));
    in.content =
        ZR_API_Content(ContentPrivate(ContentImplPtr(new ContentImpl_File(path.c_str())), nullptr));
    // The new version is not read back by the peer: only the upload's
    // reasons matter here.
    const ZR_API_insertVersion_Out out = api.insertVersion(in);
    return sink.received() >= wanted;
  };
  auto baseline = [&] {
    const int64_t before = sink.received();
    const int fd = zrbench::connectLoopbackPort(sink.port());
    if (fd < 0) return false;
    OBuffer hello(64);
    ZRDcHeader(0).write(hello);
    bool ok = zrbench::sendAll(fd, std::string(hello.data(), size_t(hello.length())));
    char c = 1;
    while (ok && c != 0) ok = ::read(fd, &c, 1) == 1;
    std::string head(size_t(header), 'h');
    ok = ok && zrbench::sendAll(fd, head);
    for (int32_t at = 0; ok && at < n; at += 4096) {
      const size_t len = size_t(std::min(4096, n - at));
      ok = ::write(fd, bytes.data() + at, len) == ssize_t(len);
    }
    close(fd);
    while (ok && sink.received() < before + header + n) usleep(100);
    return ok;
  };
  zrbench::interleaved(state, "upload", 1, zrbench::timed(project), zrbench::timed(baseline));
  const double mb = double(n) / (1 << 20);
  state.counters["upload_MB_per_s"] = mb / state.counters["upload_wall_s"];
  state.counters["raw_MB_per_s"] = mb / state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = state.counters["upload_wall_s"] / state.counters["raw_wall_s"];
  unlink(path.c_str());
  rmdir(dir);
}
BENCHMARK(BM_InsertVersionVsWriteLoop)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
