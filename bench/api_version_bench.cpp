// The API's version insertion: the version inserter behind
// ZR_API_KVCSP::insertVersion (ins_version) with 100 MB from a file
// content (request 65, the upload through spool_content into a passive
// port of the bench's own on loopback, and request 73, answered once the
// port holds every byte) over a text-encoded client stub, against a plain
// write() loop of 4096-byte blocks over a loopback connection to the same
// port after the same data header negotiation. A session peer of the
// bench's own answers "dcstat" and the version requests (it speaks the
// text encoding only, so the API's own binary connection, and with it the
// document's lookup and the read-back, are left out).
// Counters: MB/s of both (wall time) and the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "api/cplusplus/private/insversion.h"
#include "api/cplusplus/private/spoolcontent.h"
#include "common/kestova/zrdcheader.h"
#include "common/server/kvstub.h"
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
  // The new version's id, and the store request answered once the upload
  // has arrived.
  zrbench::DcstatPeer session(sink.port(), [&](int32_t code) -> std::string {
    if (code == 65) return "0 77 ";
    if (code == 73)
      for (int i = 0; i < 600000 && sink.received() < wanted; ++i) usleep(50);
    return "0 ";
  });
  KvStub::Options o;
  o.binary = false;
  o.distributed = false;
  o.compress = false;
  o.identify = false;
  SmartPtr<KvStub> stub = new KvStub("127.0.0.1", session.port(), o);
  if (stub->error() != 0) return state.SkipWithError("no session peer");
  AttributeList attributes;
  attributes.addValue("Type", "Document");
  attributes.addValue("DocumentType", "Generic");
  attributes.addValue("Title", "en:bench");

  auto project = [&] {
    wanted = sink.received() + header + n;
    const ContentPrivate content(ContentImplPtr(new ContentImpl_File(path.c_str())), nullptr);
    ObjectID id;
    if (ins_version(*stub, attributes, AttributeList(), ObjectID(2u), 1, 0, "", content, true, id)
            .error())
      return false;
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
