// Rendering stored HTML, side by side with its raw baseline in one run
// (zrbench::interleaved).
//
// BM_MergeTagInsertions: 100,000 link insertions (50,000 anchors, start and
// end) merged into a 10 MB text (scaled), the sort and the nesting repair
// included, against copying the text and every insertion text into one
// buffer sized in advance.
//
// BM_RenderPage: EditStub::getHTMLText of a document with 1,000 source
// anchors (scaled) to distinct destination objects, through the real
// kvserver beside the bench's lumastore with the cache and full-text
// stand-ins (192.0.2.10 of the bench's network namespace; needs root), for
// the system's own clients (no image maps): the text, the anchor ids, their
// records and one destination query per anchor. Against the same number of
// KvStub::ObjectByIdQuery round trips of one id on the same connection.
//
// Counters: ratio (CPU time of this thread), wall_ratio (wall time; for the
// page the figure that counts, the servers work in other processes) and
// requests (round trips of one rendering).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/kestova/recordtext.h"
#include "common/server/editstub.h"
#include "common/server/taginsertion.h"
#include "kit/interleave.h"
#include "kit/smoke.h"
#include "kit/standinsession.h"

namespace {

const char kAddress[] = "192.0.2.10";

void BM_MergeTagInsertions(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(zrbench::scaled(10 << 20, 1 << 16));
  const int anchors = zrbench::scaled(50000, 500);
  std::string bytes(size, 'x');
  for (uint32_t k = 0; k < size; k += 61) bytes[k] = '\n';
  const RString text(bytes.data(), static_cast<int>(size));
  std::mt19937 random(7);
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (int a = 0; a < anchors; ++a) {
    const uint32_t start = random() % size;
    spans.push_back({start, std::min<uint32_t>(size, start + 1 + random() % 40)});
  }
  auto fill = [&](IntrusiveList& list) {
    for (size_t a = 0; a < spans.size(); ++a) {
      const ObjectID id(static_cast<uint32_t>(a + 1));
      list.prepend(
          new AnchorHrefInsertion(spans[a].first, id, RString("/docs/target"), RString(), true));
      list.append(new AnchorEndInsertion(spans[a].second, id, true));
    }
  };
  size_t merged = 0;
  auto project = [&](zrbench::Clock& took) {
    IntrusiveList list;
    fill(list);
    uint32_t body = 0;
    const zrbench::Clock t0 = zrbench::Clock::now();
    const RString out = mergeTagInsertions(text, list, RString(), body);
    took = zrbench::Clock::now().since(t0);
    merged = static_cast<size_t>(out.length());
    return out.length() > text.length();
  };
  auto raw = [&](zrbench::Clock& took) {
    IntrusiveList list;
    fill(list);
    const zrbench::Clock t0 = zrbench::Clock::now();
    size_t total = static_cast<size_t>(text.length()) + 1;
    for (IntrusiveListNode* n = list.first(); n; n = list.next(n))
      total += static_cast<size_t>(static_cast<TagInsertion*>(n)->text.length());
    RString out;
    out.reserve(static_cast<int>(total));
    out.append(text.chars(), text.length());
    for (IntrusiveListNode* n = list.first(); n; n = list.next(n)) {
      const RString& t = static_cast<TagInsertion*>(n)->text;
      out.append(t.chars(), t.length());
    }
    took = zrbench::Clock::now().since(t0);
    list.clear();
    return out.length() > text.length();
  };
  zrbench::interleaved(state, "merge", 2 * anchors, project, raw);
  state.SetLabel(std::to_string(2 * anchors) + " insertions into " + std::to_string(size >> 20) +
                 " MiB (" + std::to_string(merged) + " bytes merged)");
}
BENCHMARK(BM_MergeTagInsertions)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(10, 1))
    ->UseManualTime();

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// The page (made once): its record; empty on failure.
std::string page(KvStub& c, int anchors) {
  static std::string record;
  if (!record.empty()) return record;
  ObjIdArray tops;
  if (!c.getObjByQuery("Name=rootcollection", tops) || tops.count() < 1) return "";
  const std::string parent = "Parent=" + idText(tops[0].value()) + "\n";
  std::string text = "<SCRIPT>x</SCRIPT>\n";
  const size_t body = text.size();
  for (int a = 0; a < anchors; ++a) text += "link" + std::to_string(10000 + a) + " ";
  text += "\n";
  const std::string name = "renderbench";
  FILE* out =
      std::fopen((zrbench::StandInSession::instance(true).files() + "/" + name).c_str(), "wb");
  if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size()) return "";
  if (std::fclose(out) != 0) return "";
  ObjectID doc;
  if (!c.InsertObject(
          ("Type=Document\nDocumentType=text\nMimeType=text/html\nName=" + name + "\nPath=" + name +
           "\nTitle=en:Bench\nBodyOffset=" + idText(static_cast<uint32_t>(body)) + "\n")
              .c_str(),
          parent.c_str(), doc))
    return "";
  for (int a = 0; a < anchors; ++a) {
    ObjectID dest, anchor;
    if (!c.InsertObject(
            ("Type=Document\nDocumentType=text\nName=/render/" + std::to_string(a) + "\n").c_str(),
            parent.c_str(), dest))
      return "";
    const size_t start = body + static_cast<size_t>(a) * 10;
    const std::string position = "Position=" + idText(static_cast<uint32_t>(start)) + " " +
                                 idText(static_cast<uint32_t>(start + 9)) + "\n";
    if (!c.insertAnchorWithDest(("Type=Anchor\n" + position).c_str(), doc, anchor, dest)) return "";
  }
  RString r;
  if (!c.GetObject(doc, r)) return "";
  return record = std::string(r.chars(), static_cast<size_t>(r.length()));
}

void BM_RenderPage(benchmark::State& state) {
  const int anchors = zrbench::scaled(1000, 20);
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  EditStubPtr stub = new EditStub(kAddress, road.port(), true, false, false);
  if (stub->error() != 0 || !zrbench::StandInSession::identify(*stub))
    return state.SkipWithError("no client");
  const std::string record = page(*stub, anchors);
  if (record.empty()) return state.SkipWithError("could not make the page");
  ObjIdArray one;
  const int32_t requests = 3 + anchors;
  size_t length = 0;

  auto project = zrbench::timed([&] {
    RString out;
    if (!stub->getHTMLText(record.c_str(), out, true)) return false;
    length = static_cast<size_t>(out.length());
    return std::string(out.chars()).find("/render/" + std::to_string(anchors - 1)) !=
           std::string::npos;
  });
  ObjectID docId;
  objectIDOf(record.c_str(), docId);
  auto raw = zrbench::timed([&] {
    for (int32_t k = 0; k < requests; ++k) {
      ObjIdArray ids;
      ids.append(docId);
      RStringArray records;
      if (!stub->ObjectByIdQuery(ids, RString(), records, 1) || records.count() != 1) return false;
    }
    return true;
  });
  zrbench::interleaved(state, "page", 1, project, raw);
  const double rawWall = state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = rawWall > 0 ? state.counters["page_wall_s"] / rawWall : 0;
  state.counters["requests"] = requests;
  state.SetLabel(std::to_string(anchors) + " links, page of " + std::to_string(length) + " bytes");
}
BENCHMARK(BM_RenderPage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(10, 1))
    ->UseManualTime();

}  // namespace
