// The import of plain documents on the real pair (kvserver beside the
// bench's lumastore, with the cache stand-in taking the uploads on its
// passive port): an exchange file of 1,000 documents ("Generic", 4 KB of
// content each, base64 in lines of 76) imported by ZRExchangeIn into an
// empty collection, every version decided ZRX_INSERT (so each one goes
// through ZRXVersionCallback::insertDocument), against 1,000 ZR_API::insert
// calls of the same objects and contents into another collection, in the
// same run. The file is written before its side is timed; the import's
// side includes the manager (its server status request and temporary
// files), the parse and the decoding.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/exchange/utils/zrbase64filter.h"
#include "common/exchange/utils/zrxvalues.h"
#include "common/utils/file.h"
#include "kit/benchsession.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/quiet.h"
#include "kit/smoke.h"
#include "kit/standinsession.h"

namespace {

// Decides ZRX_INSERT for every version; everything else accepts.
class InsertManager : public ZRXParseManager {
 public:
  // Hands the API and the input stream to the base manager and leaves its other three arguments
  // empty.
  InsertManager(ZR_API* api, const TransparentIOPtr& input)
      : ZRXParseManager(api, input, "", nullptr, nullptr) {}
  int getState(ZR_API_Object&, ZR_API_Object&, ZR_API_Object&, ZR_API_ObjectArray&, ZRXObjectPtr&,
               ZR_API_Object&) override {
    // Every argument is ignored, so each version gets the same decision whatever the file or the
    // server holds.
    return ZRX_INSERT;
  }
  // These hooks answer success without making a call, so none of them adds server work to the
  // import's timed side.
  int authObjectState(ZR_API_Object&, ZR_API_Object&) override { return ZRX_AUTH_IGNORE; }
  bool adaptObject(ZR_API_Object&) override { return true; }
  bool setBirthPlace(ZR_API_Object&) override { return true; }
  bool setBirthPlaceIfMoved(ZR_API_Object&, const ZR_API_Object&) override { return true; }
  bool handleAnchors(ZR_API_Object&, ZR_API_ObjectArray&, ZR_API_ObjectArray&) override {
    return true;
  }
  bool handleVersions(ZR_API_Object&, ZRXObjectPtr&, ZRXObjectPtr&) override { return true; }
  bool checkVersionToDelete(ZRXObjectPtr&, ZRXObjectPtr&, ZRXObjectPtr&) override { return true; }
  bool checkObjectsToDelete(ZR_API_Object&, const std::vector<GOid>&) override { return true; }
  bool handleSrcAnchors() override { return true; }
};

// The filter encodes the block in place, so the block's bytes after encode() are the base64 text
// that goes between the CONTENT tags as it is.
std::string base64Lines(const std::string& bytes) {
  Ref<ZRByteString> block = new ZRByteString(bytes.data(), static_cast<int32_t>(bytes.size()));
  ZRBase64Filter filter;
  filter.encode(block, true);
  return std::string(block->data(), static_cast<size_t>(block->length()));
}

// One OBJECT of a plain document with its content.
std::string documentElement(uint32_t id, const std::string& name, const std::string& b64) {
  // The META GOid is written as two hex words, e.g. id 0x100 gives "0xff000001 0x00000100", 21
  // characters that fit in 32; the VERSION's GOID uses the ZRXUL64 text of the same pair instead.
  char goid[32];
  snprintf(goid, sizeof(goid), "0xff000001 0x%08x", id);
  const ZRXUL64 word(0xff000001u, id);
  // The CONTENT SIZE is fixed text and does not follow the length of b64 or of the bytes it came
  // from.
  return "<OBJECT>\n<VERSION GOID=\"" + std::string(word.text().chars()) +
         "\" MAJOR=\"00000000\" MINOR=\"00000000\">\n<META>\n"
         "<ATTRIBUTE NAME=\"GOid\" VALUE=\"" +
         goid +
         "\"/>\n<ATTRIBUTE NAME=\"Type\" VALUE=\"Document\"/>\n"
         "<ATTRIBUTE NAME=\"DocumentType\" VALUE=\"Generic\"/>\n"
         "<ATTRIBUTE NAME=\"Path\" VALUE=\"/d\"/>\n"
         "<ATTRIBUTE NAME=\"Name\" VALUE=\"" +
         name + "\"/>\n<ATTRIBUTE NAME=\"Title\" VALUE=\"en:" + name +
         "\"/>\n</META>\n<CONTENT SIZE=\"00001000\">\n" + b64 +
         "</CONTENT>\n</VERSION>\n</OBJECT>\n";
}

void BM_ImportVsInsert(benchmark::State& state) {
  // Both sides put batch documents per run (5 in a smoke run), and batch is also the item count
  // given to interleaved.
  const int batch = zrbench::scaled(1000, 5);
  zrbench::StandInSession& road = zrbench::StandInSession::instance(true);
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  // The raw stub only makes the target collections, so their creation does not go through the API
  // being measured.
  SmartPtr<KvStub> raw = road.client();
  if (!raw.ptr()) return state.SkipWithError("no client");
  ZR_API_KVCSP api(zrbench::StandInSession::kAddress, road.port());
  ZR_API_identify_In who;
  who.user = "bench";
  const std::string trusted =
      zrbench::BenchSession::trustedPassword(zrbench::BenchServer::instance().database(), "bench");
  who.password = trusted.c_str();
  // Every later API call on either side runs as this identified user; without it the benchmark is
  // skipped.
  if (api.identify(who).error.error()) return state.SkipWithError("no API identification");
  std::string bytes(4096, '\0');
  // The content repeats 'a' to 'z'; it is encoded once, and the same bytes go to the import's file
  // and to the baseline's inserts.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 26);
  const std::string b64 = base64Lines(bytes);
  const std::string file = "/tmp/zrbench-import-" + std::to_string(getpid()) + ".zrx";
  // Static so collection names stay distinct across every call in the process, since the pid alone
  // is the same for each batch.
  static int serial = 0;

  // A fresh collection per batch and side; its GOid text.
  auto collection = [&]() {
    const std::string name =
        "impbench-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    ObjectID id;
    // Makes the collection under parent 0x00000002 and answers its name, which both sides use as
    // the target; an empty string means the insert failed.
    if (!raw->InsertObject(
            ("Type=Document\nDocumentType=collection\nName=" + name + "\nTitle=en:c\n").c_str(),
            "Parent=0x00000002", id))
      return std::string();
    return name;
  };
  auto project = [&](zrbench::Clock& took) {
    const std::string target = collection();
    if (target.empty()) return false;
    // The whole file is built and written before t0, so only the manager, parse, decoding and
    // inserts are timed.
    std::string text = "<?xml version=\"1.0\"?>\n<ZRX>\n<OUTLINE>\n";
    for (int k = 0; k < batch; ++k)
      text += documentElement(uint32_t(0x100 + k), target + "-i" + std::to_string(k), b64);
    text += "</OUTLINE>\n</ZRX>\n";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const zrbench::Clock t0 = zrbench::Clock::now();
    KvFilePtr kv = new PlainFile(file.c_str(), O_RDONLY, 0);
    InsertManager manager(&api, TransparentIOPtr(new TransparentFileIO(kv)));
    ZRExchangeIn in;
    // Success needs the manager ready, an import without error and one oid map entry beyond the
    // documents, e.g. 1,001 for a batch of 1,000.
    const bool ok = manager.ok() && !in.import(manager, target.c_str(), false).error() &&
                    manager.oidMap().size() == size_t(batch) + 1;
    took = zrbench::Clock::now().since(t0);
    return ok;
  };
  auto baseline = [&](zrbench::Clock& took) {
    const std::string target = collection();
    if (target.empty()) return false;
    const zrbench::Clock t0 = zrbench::Clock::now();
    // The baseline looks the collection up by name inside its timing to get the GOid each insert
    // names as its parent.
    ZR_API_object_In parentIn;
    parentIn.object = target.c_str();
    ZR_API_object_Out parent = api.object(parentIn);
    if (parent.error.error()) return false;
    ZR_API_String parentGoid;
    parent.object.value("GOid", parentGoid);
    for (int k = 0; k < batch; ++k) {
      const std::string name = target + "-r" + std::to_string(k);
      AttributeList t;
      t.addValue("Type", "Document");
      t.addValue("DocumentType", "Generic");
      t.addValue("Path", "/d");
      t.addValue("Name", name.c_str());
      t.addValue("Title", ("en:" + name).c_str());
      AttributeList p;
      p.addValue("Parent", parentGoid.string());
      ZR_API_insert_In in;
      in.object = ZR_API_Object(ZR_Private_Object(t));
      in.parameters = ZR_API_Object(ZR_Private_Object(p));
      in.content = ZR_API_Content(ZR_API_String(bytes.data(), int(bytes.size())));
      in.options = 12;
      if (api.insert(in).error.error()) return false;
    }
    took = zrbench::Clock::now().since(t0);
    return true;
  };
  // Stays in scope for both sides of every iteration.
  zrbench::Quiet quiet;
  // Each iteration runs the import and the insert baseline in turn, each on a fresh collection,
  // and takes the times they report.
  zrbench::interleaved(state, "import", batch, project, baseline);
  // The file is rewritten by every import run and removed once here.
  unlink(file.c_str());
}
BENCHMARK(BM_ImportVsInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
