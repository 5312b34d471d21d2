// The configuration save on the real pair (kvserver beside the bench's
// lumastore, with the cache stand-in on its passive port, since content is
// read as stored, and the full-text one; needs root for the network
// namespace), against the floor it cannot beat: the same client API
// requests, in the same order, made without writing anything.
//
// BM_SaveTreeOnTheServers: a collection of 2,000 documents (scaled) of
// 4 KB, each with three anchors (a destination, a source linked to the
// previous document's destination and a source with a "URL:" hint), built
// once through the client API. One untimed save through a recording API
// notes every request the save makes; then the save of the tree to a file
// runs in turn with the replay of those requests over the same connection
// (content read whole in blocks of the save's size).
//
// Counters: items_per_second (objects of the tree saved per second of this
// thread's CPU) and objects_per_wall_s; ratio (CPU) and wall_ratio; and
// exporter_share, the save's CPU time beyond the floor's as a part of the
// save's wall time: the exporter's own share of a save. The servers work
// in other processes and their answers dominate the wall time, so
// wall_ratio moves with the machine's load; exporter_share does not.
//
// BM_SaveLargeTreeWholeOrInPlace: a collection of 400 documents (scaled)
// of 256 KiB, about 100 MiB of content, saved in turn as the save writes
// (an unnamed file, fsynced, linked under its name, the directory fsynced)
// and as the file was written before (under its name, truncated, no
// fsync; ZRXWriter::setInPlace). wall_ratio is the figure that counts: the
// fsync waits on the disk, not the CPU.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/apps/cplusplus/zrsaveconf/zr_api_saveconf.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/exchange/utils/zrxwriter.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/smoke.h"
#include "kit/standinsession.h"

namespace {

// Forwards every operation to inner; while recording, each request the
// save makes is also kept as a call that makes it again (a content is then
// read whole, as the save reads it).
class RecordingApi : public ZR_API {
 public:
  explicit RecordingApi(ZR_API* inner) : inner_(inner) {}

  bool recording = false;
  std::vector<std::function<bool()>> requests;

  // Makes the recorded requests again, in order; false when one failed.
  bool replay() const {
    for (const std::function<bool()>& r : requests)
      if (!r()) return false;
    return true;
  }

#define ZRBENCH_RECORDED(op)                                                \
  ZR_API_##op##_Out op(const ZR_API_##op##_In& in) override {               \
    if (recording) {                                                        \
      ZR_API* api = inner_;                                                 \
      requests.push_back([api, in] { return !api->op(in).error.error(); }); \
    }                                                                       \
    return inner_->op(in);                                                  \
  }
  ZRBENCH_RECORDED(serverStat)
  ZRBENCH_RECORDED(find)
  ZRBENCH_RECORDED(lock)
  ZRBENCH_RECORDED(unlock)
  ZRBENCH_RECORDED(children)
  ZRBENCH_RECORDED(history)
  ZRBENCH_RECORDED(parents)
  ZRBENCH_RECORDED(srcAnchors)
  ZRBENCH_RECORDED(dstAnchors)
  ZRBENCH_RECORDED(object)
  ZRBENCH_RECORDED(docOfAnchor)
  ZRBENCH_RECORDED(setProgress)
#undef ZRBENCH_RECORDED

  ZR_API_content_Out content(const ZR_API_content_In& in) override {
    if (recording) {
      ZR_API* api = inner_;
      requests.push_back([api, in] {
        ZR_API_content_Out out = api->content(in);
        if (out.error.error()) return false;
        char buffer[4096];
        while (!out.content.eof()) {
          const int n = out.content.read(buffer, sizeof buffer);
          if (n < 0) return false;
          if (n == 0) break;
        }
        return true;
      });
    }
    return inner_->content(in);
  }

#define ZRBENCH_FORWARDED(op) \
  ZR_API_##op##_Out op(const ZR_API_##op##_In& in) override { return inner_->op(in); }
  ZRBENCH_FORWARDED(identify)
  ZRBENCH_FORWARDED(user)
  ZRBENCH_FORWARDED(move)
  ZRBENCH_FORWARDED(link)
  ZRBENCH_FORWARDED(copy)
  ZRBENCH_FORWARDED(remove)
  ZRBENCH_FORWARDED(replace)
  ZRBENCH_FORWARDED(insert)
  ZRBENCH_FORWARDED(checkIn)
  ZRBENCH_FORWARDED(checkOut)
  ZRBENCH_FORWARDED(revert)
  ZRBENCH_FORWARDED(linkVersion)
  ZRBENCH_FORWARDED(insertVersion)
  ZRBENCH_FORWARDED(replaceVersion)
  ZRBENCH_FORWARDED(removeVersion)
  ZRBENCH_FORWARDED(freeVersion)
  ZRBENCH_FORWARDED(configurationHistory)
  ZRBENCH_FORWARDED(saveConfiguration)
  ZRBENCH_FORWARDED(restoreConfiguration)
  ZRBENCH_FORWARDED(loadConfiguration)
  ZRBENCH_FORWARDED(removeConfiguration)
  ZRBENCH_FORWARDED(cacheStat)
  ZRBENCH_FORWARDED(databaseStat)
  ZRBENCH_FORWARDED(fulltextStat)
  ZRBENCH_FORWARDED(dstOfSrc)
  ZRBENCH_FORWARDED(srcsOfDst)
  ZRBENCH_FORWARDED(endProgress)
  ZRBENCH_FORWARDED(getProgress)
  ZRBENCH_FORWARDED(zrdap)
#undef ZRBENCH_FORWARDED
  ZR_API_info_Out info() override { return inner_->info(); }
  ZR_API_who_Out who() override { return inner_->who(); }
  ZR_API_startProgress_Out startProgress() override { return inner_->startProgress(); }

 private:
  ZR_API* inner_;
};

ZR_API_Object object(std::initializer_list<std::pair<const char*, std::string>> values) {
  AttributeList list;
  for (const auto& v : values) list.addValue(v.first, v.second.c_str());
  return ZR_API_Object(ZR_Private_Object(list));
}

std::string goidOf(const ZR_API_Object& o) {
  ZR_API_String v;
  return o.value("GOid", v) ? std::string(v.string()) : std::string();
}

// A collection below "rootcollection" holding documents documents of bytes
// bytes, each with three anchors; made through api once per process and
// size. Answers the collection's "GOid" (empty on failure).
std::string tree(ZR_API& api, int documents, size_t bytes) {
  static std::map<std::pair<int, size_t>, std::string> trees;
  std::string& made = trees[std::make_pair(documents, bytes)];
  if (!made.empty()) return made;
  const std::string name =
      "savebench-" + std::to_string(getpid()) + "-" + std::to_string(trees.size());
  ZR_API_insertCollection_In c;
  c.object = object({{"Name", name}, {"Title", "en:" + name}});
  c.parent = "rootcollection";
  ZR_API_insertCollection_Out top = api.insertCollection(c);
  if (top.error.error()) return "";
  std::string body(bytes, '\0');
  std::string previous;  // the destination anchor of the document before
  for (int d = 0; d < documents; ++d) {
    for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>(k * 31 + size_t(d));
    const std::string doc = name + "-d" + std::to_string(d);
    ZR_API_insert_In in;
    in.object = object({{"Type", "Document"},
                        {"DocumentType", "text"},
                        {"Name", doc},
                        {"Title", "en:" + doc},
                        {"MimeType", "text/plain"}});
    in.parameters = object({{"Parent", name}});
    in.content = ZR_API_Content(ZR_API_String(body.data(), int(body.size())));
    ZR_API_insert_Out inserted = api.insert(in);
    if (inserted.error.error()) return "";
    const std::string g = goidOf(inserted.object);
    auto anchor = [&](ZR_API_Object attributes, const std::string& destination) {
      ZR_API_insertAnchor_In a;
      a.object = attributes;
      a.document = g.c_str();
      if (!destination.empty()) a.destination = destination.c_str();
      ZR_API_insertAnchor_Out out = api.insertAnchor(a);
      return out.error.error() ? std::string() : goidOf(out.object);
    };
    const std::string dst = anchor(object({{"Position", "1 2"}, {"TAnchor", "Dst"}}), "");
    if (dst.empty() ||
        anchor(object({{"Position", "3 4"}, {"TAnchor", "Src"}}), previous.empty() ? dst : previous)
            .empty() ||
        anchor(object({{"Position", "5 6"},
                       {"TAnchor", "Src"},
                       {"Hint", "URL:http://x.test/" + std::to_string(d)}}),
               "")
            .empty())
      return "";
    previous = dst;
  }
  return made = goidOf(top.object);
}

// Identifies the connection as the bench's user; false when it cannot.
bool identified(ZR_API& server) {
  ZR_API_identify_In who;
  who.user = "bench";
  const std::string trusted =
      zrbench::BenchSession::trustedPassword(zrbench::BenchServer::instance().database(), "bench");
  who.password = trusted.c_str();
  return !server.identify(who).error.error();
}

bool save(ZR_API& api, const std::string& root, const std::string& file) {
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

void BM_SaveTreeOnTheServers(benchmark::State& state) {
  const int documents = zrbench::scaled(2000, 20);
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  ZR_API_KVCSP server(zrbench::StandInSession::kAddress, road.port());
  if (!identified(server)) return state.SkipWithError("no API identification");
  const zrbench::Clock building = zrbench::Clock::now();
  const std::string root = tree(server, documents, 4096);
  if (root.empty()) return state.SkipWithError("could not make the tree");
  const double built = zrbench::Clock::now().since(building).wall;

  RecordingApi api(&server);
  const std::string file = zrbench::BenchServer::instance().database() + "/../save.zrx";
  api.recording = true;
  const bool recorded = save(api, root, file);
  api.recording = false;
  if (!recorded) return state.SkipWithError("the recorded save failed");

  zrbench::interleaved(state, "save", 1 + 4 * int64_t(documents),
                       zrbench::timed([&] { return save(api, root, file); }),
                       zrbench::timed([&] { return api.replay(); }));
  const double saveWall = state.counters["save_wall_s"], rawWall = state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = rawWall > 0 ? saveWall / rawWall : 0;
  state.counters["exporter_share"] =
      saveWall > 0 ? (state.counters["save_s"] - state.counters["raw_s"]) / saveWall : 0;
  state.counters["objects_per_wall_s"] = saveWall > 0 ? (1 + 4.0 * documents) / saveWall : 0;
  char label[96];
  std::snprintf(label, sizeof label, "%d documents, %zu requests, tree built in %.1f s", documents,
                api.requests.size(), built);
  state.SetLabel(label);
}
BENCHMARK(BM_SaveTreeOnTheServers)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(8, 1));

void BM_SaveLargeTreeWholeOrInPlace(benchmark::State& state) {
  const int documents = zrbench::scaled(400, 4);
  const size_t bytes = 256 * 1024;
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  ZR_API_KVCSP server(zrbench::StandInSession::kAddress, road.port());
  if (!identified(server)) return state.SkipWithError("no API identification");
  const zrbench::Clock building = zrbench::Clock::now();
  const std::string root = tree(server, documents, bytes);
  if (root.empty()) return state.SkipWithError("could not make the tree");
  const double built = zrbench::Clock::now().since(building).wall;
  const std::string file = zrbench::BenchServer::instance().database() + "/../large.zrx";
  const auto saveWith = [&](bool inPlace) {
    ZRXWriter::setInPlace(inPlace);
    const bool ok = save(server, root, file);
    ZRXWriter::setInPlace(false);
    return ok;
  };
  zrbench::interleaved(state, "save", 1 + 4 * int64_t(documents),
                       zrbench::timed([&] { return saveWith(false); }),
                       zrbench::timed([&] { return saveWith(true); }));
  const double saveWall = state.counters["save_wall_s"], rawWall = state.counters["raw_wall_s"];
  state.counters["wall_ratio"] = rawWall > 0 ? saveWall / rawWall : 0;
  char label[96];
  std::snprintf(label, sizeof label, "%d documents of %zu KiB, tree built in %.1f s", documents,
                bytes / 1024, built);
  state.SetLabel(label);
}
BENCHMARK(BM_SaveLargeTreeWholeOrInPlace)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zrbench::scaled(4, 1));

}  // namespace
