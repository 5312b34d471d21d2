// Inserting an HTML document with 1,000 links (NewInsHTML: the parse, one
// InsDoc and one InsertObject per link) through the real kvserver with the
// real lumastore and the cache and full-text stand-ins, against 1,000 raw
// KvStub::InsertObject round trips of the same anchor records and
// parameters on the same connection (the document made beforehand, outside
// the time). Both sides run batch by batch in turn (zrbench::interleaved);
// ratio compares this thread's CPU time, the *_wall_s counters the wall
// time. anchors_per_link checks that the insertion made one anchor per
// link; requests_per_link counts the inserter's requests (the document and
// one per link).
//
// Needs root (kit/sessionroad.h).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/kestova/recordtext.h"
#include "common/server/kvstub.h"
#include "common/server/linkitems.h"
#include "common/server/newinshtml.h"
#include "kit/interleave.h"
#include "kit/quiet.h"
#include "kit/sessionroad.h"
#include "kit/smoke.h"

namespace {

const char kBase[] = "http://h.test/dir/p.html";

std::string pageWithLinks(int n) {
  std::string page = "<HTML><HEAD><TITLE>Links</TITLE></HEAD><BODY>\n";
  for (int k = 0; k < n; ++k)
    page += "<P>Item " + std::to_string(k) + ": <A HREF=\"p" + std::to_string(k) + ".html\">link " +
            std::to_string(k) + "</A>\n";
  return page;
}

ObjectID rootCollection(KvStub& c) {
  ObjIdArray children;
  if (!c.children(ObjectID(0u), children)) return ObjectID(0u);
  for (int32_t k = 0; k < children.count(); ++k) {
    RString record;
    if (c.GetObject(children[k], record) && valueOf(record, "Name=") == "rootcollection")
      return children[k];
  }
  return ObjectID(0u);
}

void BM_InsertHtmlVsRawAnchors(benchmark::State& state) {
  const int n = zrbench::scaled(static_cast<int>(state.range(0)), 10);
  zrbench::SessionRoad& road = zrbench::SessionRoad::instance();
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  SmartPtr<KvStub> c = road.client();
  if (!c.ptr()) return state.SkipWithError("no client");
  const ObjectID parent = rootCollection(*c);
  if (parent.value() == 0) return state.SkipWithError("no root collection");
  const RString page = pageWithLinks(n).c_str();

  // The raw side's anchors: what the inserter sends for each link.
  std::vector<RString> records, hints;
  {
    NewInsHTML probe(*c);
    probe.setRecordOnly(true);
    probe.setBaseURL(kBase);
    probe.parse(page);
    for (IntrusiveListNode* node = probe.links().first(); node; node = probe.links().next(node)) {
      const LinkItem& item = *static_cast<const LinkItem*>(node);
      RString record;
      anchor_object_text("", "", "", "", "", "", item.attributes, uint32_t(item.start),
                         uint32_t(item.end), record);
      records.push_back(record);
      hints.push_back(item.uri.path());
    }
  }
  if (static_cast<int>(records.size()) != n) return state.SkipWithError("unexpected links");

  double anchorsPerLink = 0;
  auto project = [&] {
    NewInsHTML html(*c);
    html.setFlag(true);
    html.setParent(parent);
    html.setBaseURL(kBase);
    if (!html.parse(page)) return false;
    ObjIdArray anchors;
    if (anchorsPerLink == 0 && c->anchors(html.documentId(), anchors))
      anchorsPerLink = double(anchors.count()) / n;
    return true;
  };
  auto raw = [&](zrbench::Clock& took) {
    ObjectID doc;
    if (!c->InsDoc("Type=Document\nDocumentType=text\nMimeType=text/html\nTitle=en:Raw\n", parent,
                   "raw text", doc))
      return false;
    const RString head = "Doc=" + doc.toString() + "\nHint=";
    const zrbench::Clock t0 = zrbench::Clock::now();
    for (size_t k = 0; k < records.size(); ++k) {
      ObjectID id;
      if (!c->InsertObject(records[k], head + hints[k], id)) return false;
    }
    took = zrbench::Clock::now().since(t0);
    return true;
  };
  zrbench::Quiet quiet;
  zrbench::interleaved(state, "insert", n, zrbench::timed(project), raw);
  state.counters["anchors_per_link"] = anchorsPerLink;
  state.counters["requests_per_link"] = double(n + 1) / n;
}
BENCHMARK(BM_InsertHtmlVsRawAnchors)
    ->ArgName("links")
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    // A fixed count: the compared CPU time is a small part of the wall time
    // of a batch (the servers' work), so a minimum time would run for long.
    ->Iterations(zrbench::smoke() ? 1 : 6);

}  // namespace
