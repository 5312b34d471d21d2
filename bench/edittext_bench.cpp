// Edited text, side by side with its raw baseline in one run
// (zrbench::interleaved).
//
// BM_StoreEditedText: EditStub::storeText of an edited text of 1 MB with
// 1,000 anchors (scaled) that replaces its document, through the real
// kvserver beside the bench's lumastore with the cache and full-text
// stand-ins (192.0.2.10 of the bench's network namespace; needs root). The
// document and its anchors are made once beforehand from the same text; the
// text stored is its checked-out form, so no anchor moves: each costs one
// KvStub::GetObject and nothing else. Against the same number of raw
// KvStub::GetObject round trips of the anchors on the same connection.
// requests_per_anchor counts the store's requests (the collection check,
// lock, text, unlock, anchor list and one per anchor); unchanged is 1 when
// the anchors kept their ids.
//
// BM_ParseDocument: EditStub::parseDocument of the same text (no
// connection needed), against a scan of the text for '<' with memchr.
//
// Counters: ratio (CPU time of this thread), wall_ratio (wall time; for the
// store the figure that counts, the servers work in other processes).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/kestova/recordtext.h"
#include "common/server/anchortextparser.h"
#include "common/server/editstub.h"
#include "kit/interleave.h"
#include "kit/smoke.h"
#include "kit/standinsession.h"

namespace {

const char kAddress[] = "192.0.2.10";

// A new document's edited text: a title, then per anchor about a kilobyte
// of text with the anchor around ten characters of it, alternately a
// destination and a link by address.
std::string editedText(int anchors, int bytes) {
  const int segment = bytes / anchors;
  std::string filler;
  for (int k = 0; static_cast<int>(filler.size()) < segment - 10; ++k)
    filler += k % 60 == 59 ? '\n' : static_cast<char>('a' + k % 26);
  std::string text = "<title>Bench document\n";
  for (int a = 1; a <= anchors; ++a) {
    const std::string id = std::to_string(a);
    text += filler;
    text += a % 2 ? "<as id=\"" + id + "\" key=\"en:Key " + id + "\">"
                  : "<as id=\"" + id + "\" dhint=\"URL:http://example.invalid/" + id + "\">";
    text += "0123456789<ae id=\"" + id + "\">";
  }
  return text + "\nend\n";
}

ObjectID rootCollection(KvStub& c) {
  ObjIdArray ids;
  if (!c.getObjByQuery("Name=rootcollection", ids) || ids.count() != 1) return ObjectID();
  return ids[0];
}

void BM_StoreEditedText(benchmark::State& state) {
  const int anchors = zrbench::scaled(1000, 20);
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  EditStubPtr stub = new EditStub(kAddress, road.port(), true, false, false);
  if (stub->error() != 0 || !zrbench::StandInSession::identify(*stub))
    return state.SkipWithError("no client");
  stub->buildNewDocumentRecord();
  const ObjectID parent = rootCollection(*stub);
  if (parent.value() == 0) return state.SkipWithError("no root collection");
  if (!stub->storeText(editedText(anchors, 1 << 20).c_str(), parent, "en"))
    return state.SkipWithError("could not store the document");
  const ObjectID doc = stub->lastDocument();
  RString edited;
  if (!stub->checkOutText(doc, edited, true) || !stub->Unlock(doc))
    return state.SkipWithError("could not check the document out");
  ObjIdArray before;
  if (!stub->anchors(doc, before) || before.count() != anchors)
    return state.SkipWithError("unexpected anchors");

  MessageReporter toStderr;
  // The stored text's place ("Path=") changes with every replacement, so
  // the checked-out entry names it only once: each batch names the
  // document with setDocument, which takes the place from the record.
  auto project = [&](zrbench::Clock& took) {
    EditStub::setDocument(doc);
    const zrbench::Clock t0 = zrbench::Clock::now();
    const bool ok = stub->storeText(edited, parent, "en", &toStderr);
    took = zrbench::Clock::now().since(t0);
    return ok;
  };
  auto raw = zrbench::timed([&] {
    for (int32_t k = 0; k < before.count(); ++k) {
      RString record;
      if (!stub->GetObject(before[k], record)) return false;
    }
    return true;
  });
  zrbench::interleaved(state, "store", anchors, project, raw);
  const double rawWall = state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = rawWall > 0 ? state.counters["store_wall_s"] / rawWall : 0;
  state.counters["requests_per_anchor"] = double(anchors + 5) / anchors;
  ObjIdArray after;
  state.counters["unchanged"] = stub->anchors(doc, after) && after == before ? 1 : 0;
  state.SetLabel(std::to_string(anchors) + " anchors, " + std::to_string(edited.length()) +
                 " bytes");
}
BENCHMARK(BM_StoreEditedText)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(10, 1))
    ->UseManualTime();

void BM_ParseDocument(benchmark::State& state) {
  const int anchors = zrbench::scaled(1000, 20);
  const RString text = editedText(anchors, zrbench::scaled(1 << 20, 1 << 14)).c_str();
  // parseDocument needs no connection: a stub whose connection failed.
  EditStubPtr stub = new EditStub("127.0.0.1", 1, true, false, false);
  int32_t found = 0;
  auto project = zrbench::timed([&] {
    AnchorTextParser parser;
    int32_t pos = 0;
    if (!stub->parseDocument(text, pos, parser, false)) return false;
    return parser.anchors.count() == anchors;
  });
  auto raw = zrbench::timed([&] {
    found = 0;
    const char* p = text.chars();
    const char* end = p + text.length();
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
      ++found;
      ++p;
    }
    benchmark::DoNotOptimize(found);
    return found > 0;
  });
  zrbench::interleaved(state, "parse", text.length(), project, raw);
  state.SetLabel(std::to_string(text.length()) + " bytes, " + std::to_string(found) + " tags");
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
