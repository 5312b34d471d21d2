// The configuration save's own cost, over the scripted API of the tests
// (tests/kit/fakeapi.h), so that the figures are the exporter's alone:
//
// - SaveTree: a tree of 2,000 documents of 4 KB with three source anchors
//   each, saved to a file, against the floor: the same sequence of API
//   requests (children, lock, parents, anchors, content read whole,
//   unlock) made without writing anything.
// - SaveContent: one document of 100 MB read as stored, encoded and
//   written, against `base64 -w 76` of the same bytes from a file (a
//   program: compare the wall-time counters).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"
#include "kit/fakeapi.h"
#include "kit/interleave.h"
#include "kit/smoke.h"

namespace {

using zrtest::FakeApi;
using zrtest::obj;

std::string goid(unsigned low) {
  char text[32];
  snprintf(text, sizeof(text), "0x00000003 0x%08x", low);
  return text;
}

struct Tree {
  FakeApi api;
  std::string root = goid(1);
  Tree(int documents, size_t bytes, int anchors) {
    api.status = obj({{"Version", "2.40"}, {"Sid", "0x00000003"}});
    api.objects[root] = obj({{"GOid", root.c_str()}, {"Name", "root"},
                             {"DocumentType", "collection"}, {"Type", "Collection"}});
    const std::string body(bytes, 'b');
    unsigned next = 16;
    for (int d = 0; d < documents; ++d) {
      const std::string g = goid(next++);
      ZR_API_Object doc =
          obj({{"GOid", g.c_str()}, {"Name", "doc"}, {"DocumentType", "text/plain"},
               {"Type", "Document"}, {"MimeType", "text/plain"}, {"Path", "/p"}});
      api.objects[g] = doc;
      api.childrenOf[root].push_back(doc);
      api.parentsOf[g] = {api.objects[root]};
      api.contents[g] = zrtest::exactContent(body);
      for (int a = 0; a < anchors; ++a) {
        const std::string ag = goid(next++);
        api.srcAnchorsOf[g].push_back(obj({{"GOid", ag.c_str()}, {"Type", "Anchor"},
                                           {"TAnchor", "Src"}, {"Hint", "URL:x"}}));
      }
    }
  }
};

bool save(FakeApi& api, const std::string& root, const std::string& file) {
  ZR_API_saveconf_In in;
  in.file = ZR_API_String(file.c_str());
  in.version = "1.0";
  in.configuration = "0x0000002a";
  in.objects.insert(ZR_API_String(root.c_str()));
  ZR_API_saveconf application(&api);
  const bool ok = !application.saveconf(in).error.error();
  ::unlink(file.c_str());
  return ok;
}

// The requests of a save, without the file.
bool floor(FakeApi& api, const std::string& root) {
  ZR_API_object_In o;
  o.object = ZR_API_String(root.c_str());
  api.object(o);
  for (int pass = 0; pass < 2; ++pass) {
    ZR_API_children_In c;
    c.object = o.object;
    ZR_API_children_Out kids = api.children(c);
    for (int i = 0; i < kids.objects.count() && pass == 1; ++i) {
      ZR_API_Object d;
      kids.objects.object(i, d);
      ZR_API_String g;
      d.value("GOid", g);
      ZR_API_lock_In l;
      l.object = g;
      api.lock(l);
      ZR_API_parents_In p;
      p.object = g;
      api.parents(p);
      ZR_API_srcAnchors_In s;
      s.object = g;
      api.srcAnchors(s);
      ZR_API_dstAnchors_In t;
      t.object = g;
      api.dstAnchors(t);
      ZR_API_content_In ci;
      ci.object = g;
      ZR_API_content_Out content = api.content(ci);
      char buffer[4096];
      while (!content.content.eof() && content.content.read(buffer, sizeof buffer) > 0) {
      }
      ZR_API_unlock_In u;
      u.object = g;
      api.unlock(u);
    }
  }
  api.calls.clear();
  return true;
}

void BM_SaveTree(benchmark::State& state) {
  const int documents = zrbench::scaled(2000, 20);
  Tree tree(documents, 4096, 3);
  const std::string file = "/tmp/zr_bench_save_" + std::to_string(getpid()) + ".zrx";
  zrbench::interleaved(
      state, "save", documents * 4,
      zrbench::timed([&] {
        const bool ok = save(tree.api, tree.root, file);
        tree.api.calls.clear();
        return ok;
      }),
      zrbench::timed([&] { return floor(tree.api, tree.root); }));
}
BENCHMARK(BM_SaveTree)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(zrbench::minTime<2>);

void BM_SaveContent(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(zrbench::scaled(100, 1)) << 20;
  Tree tree(1, bytes, 0);
  const std::string dir = "/tmp/zr_bench_content_" + std::to_string(getpid());
  const std::string in = dir + ".bytes", out = dir + ".b64", file = dir + ".zrx";
  FILE* f = fopen(in.c_str(), "wb");
  const std::string body(bytes, 'b');
  fwrite(body.data(), 1, body.size(), f);
  fclose(f);
  const std::string command = "base64 -w 76 " + in + " > " + out;
  zrbench::interleaved(
      state, "save", 1, zrbench::timed([&] { return save(tree.api, tree.root, file); }),
      zrbench::timed([&] { return std::system(command.c_str()) == 0; }));
  state.counters["MB"] = static_cast<double>(bytes) / (1 << 20);
  ::unlink(in.c_str());
  ::unlink(out.c_str());
}
BENCHMARK(BM_SaveContent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
