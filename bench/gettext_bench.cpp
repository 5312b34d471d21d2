// Document text (GETTEXT, code 12) of own documents of 1 MB and 50 MB
// through the real kvserver (its database the real lumastore, its cache the
// stashkeep stand-in) to a KvStub client in this process, against the raw
// way to the same bytes: DcStub::get_text at the same stand-in from this
// process plus one loopback write and read of the bytes (what the session
// adds: its reply to the client). Both sides run batch by batch in turn
// (zrbench::interleaved); ratio compares this thread's CPU time, the
// *_wall_s counters the wall time of each side.
//
// Needs root: the database and the session server run in a network
// namespace of the bench's own (kvserver refuses a loopback database host,
// so both are reached at 192.0.2.10 on that namespace's lo).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/doccache/stub/dcstub.h"
#include "common/kestova/zrdcheader.h"
#include "common/server/kvstub.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/pairs.h"
#include "kit/quiet.h"
#include "kit/rawpeer.h"
#include "kit/sessionserver.h"
#include "kit/smoke.h"
#include "kit/standinsession.h"

namespace {

// An own document of size bytes (made once): its text in the cache, its
// record (with the text's reference number as "Path") in the database.
struct Document {
  uint32_t id = 0;
  RString path;
};
const Document& document(int64_t size) {
  static std::map<int64_t, Document> documents;
  Document& d = documents[size];
  if (d.id != 0) return d;
  std::string bytes(static_cast<size_t>(size), '\0');
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 131 + 7);
  DcStubPtr dc = new DcStub("", RString(zrbench::StandInSession::instance().registry().c_str()),
                            false, 60, true);
  LRN lrn;
  RString checksum;
  if (dc->put(RString(bytes.data(), static_cast<int>(bytes.size())), 0, lrn, checksum).failed())
    return d;
  zrbench::BenchClient c;
  if (!zrbench::BenchServer::instance().login(c, "bench", true)) return d;
  const std::string record = "Type=Document\nDocumentType=text\nName=text" + std::to_string(size) +
                             "\nPath=" + lrn.toString().chars() + "\n";
  DbReply r;
  if (!c.call(DbCode::INSDOC, {DbArg::u(2), DbArg::s(record.c_str())}, r) || r.error != 0) return d;
  d.path = lrn.toString();
  d.id = r.id.value();
  return d;
}

void BM_GetTextVsRaw(benchmark::State& state) {
  const int64_t size = static_cast<int64_t>(state.range(0)) * zrbench::scaled(1 << 20, 1 << 10);
  zrbench::StandInSession& road = zrbench::StandInSession::instance();
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  const Document& doc = document(size);
  SmartPtr<KvStub> c = road.client();
  if (doc.id == 0 || !c.ptr()) return state.SkipWithError("no document or client");
  char head[16];
  std::snprintf(head, sizeof head, "0x%08x", doc.id);
  const RString record = RString("ObjectID=") + head + "\n";
  DcStubPtr dc = new DcStub("", RString(road.registry().c_str()), false, 60, true);
  int writeEnd = -1, readEnd = -1;
  if (!zrbench::connectedPair(true, &writeEnd, &readEnd))
    return state.SkipWithError("no loopback pair");
  std::vector<char> received(static_cast<size_t>(size));

  auto project = [&] {
    ZRDcHeader header;
    RString text;
    const TextRange whole;
    return c->getText(record, whole, header, text) && text.length() == size;
  };
  auto raw = [&] {
    ZRDcHeader header;
    RString text;
    if (dc->get_text(header, text, doc.path, ZRRangeSpec(0, 0, -1)).failed() ||
        text.length() != size)
      return false;
    // The session's reply to its client: written by another party, read here.
    bool written = false;
    std::thread writer(
        [&] { written = zrbench::writeAll(writeEnd, text.chars(), static_cast<size_t>(size)); });
    const bool read = zrbench::readAll(readEnd, received.data(), received.size());
    writer.join();
    return written && read;
  };
  zrbench::Quiet quiet;
  zrbench::interleaved(state, "gettext", 1, zrbench::timed(project), zrbench::timed(raw));
  state.SetBytesProcessed(state.iterations() * size);
  close(writeEnd);
  close(readEnd);
}
BENCHMARK(BM_GetTextVsRaw)
    ->ArgName("MB")
    ->Arg(1)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
