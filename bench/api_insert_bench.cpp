// The API's insert side.
//
// Upload: 100 MB from an in-memory content through spool_content and
// Spooler::begin into a passive port of the bench's own on loopback (the
// data header negotiation included, one connection per batch), against a
// plain write() loop of 4096-byte blocks over a loopback connection to the
// same port after the same negotiation. A session peer of the bench's own
// names the port in its "dcstat" answer. Counters: MB/s of both (wall
// time) and the CPU ratio.
//
// Inserts: ins_coll and ins_anchor (20 inserts a batch) through the real
// kvserver and lumastore, against KvStub::InsertObject of the record the
// routine sends; the anchor's "Doc" is a name, so ins_anchor adds its
// get_objectid lookup (one request) to the insert.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "api/cplusplus/private/insanchor.h"
#include "api/cplusplus/private/inscoll.h"
#include "api/cplusplus/private/spoolcontent.h"
#include "common/Dispatch/dispatcher.h"
#include "common/kestova/zrdcheader.h"
#include "common/server/kvstub.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/quiet.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"
#include "kit/uploadpeers.h"

namespace {

typedef zrbench::BenchSession Session;

// The header bytes of an upload of n bytes.
int64_t headerLength(int32_t n) {
  ZRDcHeader h(0);
  h.refno(kUploadRefno);
  h.size(n);
  OBuffer b(64);
  h.write(b);
  return b.length();
}

// Runs the loop until the sink holds want bytes (bounded); false if not.
bool loopUntil(const zrbench::PassiveSink& sink, int64_t want) {
  for (int i = 0; i < 2000000 && sink.received() < want; ++i) {
    long s = 0, u = 10000;
    Dispatcher::instance()->dispatch_timeout(s, u);
  }
  return sink.received() >= want;
}

void BM_UploadVsWriteLoop(benchmark::State& state) {
  const int32_t n = zrbench::scaled(100, 1) * (1 << 20);
  zrbench::PassiveSink sink;
  zrbench::DcstatPeer session(sink.port());
  KvStub::Options o;
  o.binary = false;
  o.distributed = false;
  o.compress = false;
  o.identify = false;
  SmartPtr<KvStub> stub = new KvStub("127.0.0.1", session.port(), o);
  if (stub->error() != 0) return state.SkipWithError("no session peer");
  std::string bytes(size_t(n), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + (i >> 12));
  const RString text(bytes.data(), n);
  const int64_t header = headerLength(n);

  auto project = [&] {
    const int64_t before = sink.received();
    const ContentPrivate content(ContentImplPtr(new ContentImpl_RString(text)), nullptr);
    SpoolerPtr spooler;
    INETAddress address;
    if (spool_content(*stub, content, spooler, address).error()) return false;
    spooler->begin();
    return loopUntil(sink, before + header + n);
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
}
BENCHMARK(BM_UploadVsWriteLoop)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

// The name of the anchors' document.
std::string docName() { return "insbenchdoc" + std::to_string(getpid()); }

void BM_InsertVsInsertObject(benchmark::State& state) {
  const bool anchor = state.range(0) != 0;
  const int batch = zrbench::scaled(20, 2);
  Session& s = Session::instance();
  if (!s.ok()) return state.SkipWithError("no session (needs root for a network namespace)");
  SmartPtr<KvStub> raw = s.client();
  SmartPtr<KvStub> api = s.client();
  if (!raw.ptr() || !api.ptr()) return state.SkipWithError("no client");
  const ObjectID top(2u);
  // The anchors' document, made once.
  static ObjectID doc;
  if (doc.value() == 0 &&
      !raw->InsertObject(
          ("Type=Document\nDocumentType=text\nMimeType=text/plain\nName=" + docName() + "\n")
              .c_str(),
          "Parent=0x00000002\n", doc))
    return state.SkipWithError("no document");
  // Names are unique in the database, which may outlive a run and sees
  // this function more than once in one.
  const std::string prefix = "insbench-" + std::to_string(getpid()) + "-";
  static int serial = 0;

  auto project = [&] {
    for (int k = 0; k < batch; ++k) {
      ObjectID id;
      ErrorPrivate e;
      if (anchor) {
        AttributeList t, p;
        t.addValue("Position", "0x00000000 0x00000001");
        p.addValue("Doc", docName().c_str());
        p.addValue("Hint", "h");
        e = ins_anchor(*api, t, p, id);
      } else {
        AttributeList t;
        t.addValue("Type", "Document");
        t.addValue("DocumentType", "collection");
        const std::string name = prefix + std::to_string(serial++);
        t.addValue("Name", name.c_str());
        t.addValue("Title", ("en:" + name).c_str());
        e = ins_coll(*api, t, top, id);
      }
      if (e.error()) return false;
    }
    return true;
  };
  auto baseline = [&] {
    for (int k = 0; k < batch; ++k) {
      ObjectID id;
      bool ok;
      if (anchor) {
        ok = raw->InsertObject(
            "Author=bench\nPosition=0x00000000 0x00000001\nTAnchor=Src\nType=Anchor\n",
            RString("Doc=") + doc.toString() + "\nHint=h\n", id);
      } else {
        const std::string name = prefix + std::to_string(serial++);
        const std::string record = "Author=bench\nDocumentType=collection\nName=" + name +
                                   "\nTitle=en:" + name + "\nType=Document\n";
        ok = raw->InsertObject(record.c_str(), "Parent=0x00000002", id);
      }
      if (!ok) return false;
    }
    return true;
  };
  zrbench::Quiet quiet;
  zrbench::interleaved(state, anchor ? "ins_anchor" : "ins_coll", batch, zrbench::timed(project),
                       zrbench::timed(baseline));
}
BENCHMARK(BM_InsertVsInsertObject)
    ->ArgName("anchor")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
