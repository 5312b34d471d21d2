// lumastore_crashload: the program the crash tests start, kill and start
// again. Every mode runs in the database directory given.
//
//   init  <dir>                          opens a new database for service and
//                                        stops it cleanly
//   load  <dir> <seed> <count> <complex> opens the database, runs the seeded
//                                        workload (crashworkload.h) and stops;
//                                        writes "T <k>\n" to standard output
//                                        when the commit of transaction k has
//                                        returned, with complex transactions
//                                        "D <k>\n" when it ended the
//                                        collapsed transaction after k
//   start <dir>                          the start procedure alone
//   check <dir>                          the start procedure, then checks the
//                                        files (see below) and prints the
//                                        state text; exit 0 when all holds
//
// The checks: the soup file reads frame by frame to its end (read here,
// independently of the soup's own reader, and through readFrame); each
// live id has one live frame; the object-id index maps exactly the live ids
// to their frames; every attribute index holds exactly the keys a fresh soup
// gets for the live records; db5.3_verify passes every index file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/bsd-db/bsd-db.h"
#include "crashworkload.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/dbstart.h"
#include "server/lumastore/hierarchy/dbrowvalues.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

using crashtest::Transaction;

int failed(const std::string& what) {
  std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
  return 3;
}

void report(char kind, int32_t k) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "%c %d\n", kind, static_cast<int>(k));
  if (::write(1, text, static_cast<size_t>(n)) != n) std::_Exit(4);
}

std::string readWhole(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::string shellOutput(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

// An index file's entries as db5.3_dump -p prints them: key line -> data lines.
typedef std::map<std::string, std::multiset<std::string>> Dump;

bool dumpOf(const std::string& path, Dump& dump) {
  int status = 0;
  std::string out = shellOutput("/usr/bin/db5.3_dump -p '" + path + "' 2>/dev/null", &status);
  size_t begin = out.find("HEADER=END\n"), end = out.find("DATA=END");
  if (status != 0 || begin == std::string::npos || end == std::string::npos) return false;
  std::vector<std::string> lines;
  for (size_t at = begin + 11; at < end;) {
    size_t nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() % 2 != 0) return false;
  for (size_t i = 0; i < lines.size(); i += 2) dump[lines[i]].insert(lines[i + 1]);
  return true;
}

// An index file's entries read through the B-tree library itself, in the
// same form (raw bytes as keys and data).
bool entriesOf(const std::string& path, Dump& dump) {
  BSD_BtreeInfo info;
  info.params.flags = BSD_BtreeParams::kDup;
  BSD_DB db;
  if (db.open(path.c_str(), O_RDONLY, 0, BSD_DB::kBTree, &info) != 0) return false;
  BSD_DBT key, data;
  for (int r = db.first(key, data); r == 0; r = db.next(key, data))
    dump[std::string(static_cast<const char*>(key.data), key.size)].insert(
        std::string(static_cast<const char*>(data.data), data.size));
  db.close();
  return true;
}

// The bytes of a -p dump line (" " then printable characters, "\hh" for the rest).
std::string bytesOf(const std::string& line) {
  std::string out;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (line[i] == '\\' && i + 2 < line.size()) {
      out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += line[i];
    }
  }
  return out;
}

uint32_t bigEndian(const std::string& b) {
  if (b.size() != 4) return 0xffffffffu;
  return (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) |
         (uint32_t(uint8_t(b[2])) << 8) | uint8_t(b[3]);
}

struct Frame {
  uint32_t offset, id;
  bool live;
  std::string text;
};

// The soup file, read here: header, then frames up to the end or a NUL.
bool framesOf(const std::string& file, std::vector<Frame>& out, std::string& why) {
  if (file.compare(0, 19, "Version:0x00000001\n") != 0) {
    why = "soup header";
    return false;
  }
  size_t at = 19;
  while (at < file.size() && file[at] != 0) {
    if (file.size() - at < 48) {
      why = "short frame at " + std::to_string(at);
      return false;
    }
    Frame f;
    f.offset = static_cast<uint32_t>(at);
    f.live = file.compare(at, 9, "ObjectID=") == 0;
    if (!f.live && file.compare(at, 9, "DelObjID=") != 0) {
      why = "bad mark at " + std::to_string(at);
      return false;
    }
    f.id = static_cast<uint32_t>(std::strtoul(file.substr(at + 20, 10).c_str(), nullptr, 16));
    uint32_t size =
        static_cast<uint32_t>(std::strtoul(file.substr(at + 36, 10).c_str(), nullptr, 16));
    if (file.compare(at + 31, 5, "Size=") != 0 || at + 48 + size > file.size() ||
        file[at + 47 + size] != '\n') {
      why = "bad frame at " + std::to_string(at);
      return false;
    }
    f.text = file.substr(at + 47, size);
    out.push_back(f);
    at += 48 + size;
  }
  return true;
}

void initEngine() { DbConst::enableStopLists("false"); }

int runLoad(uint32_t seed, int32_t count, bool complex) {
  DBServerEngine engine;
  initEngine();
  engine.open(complex);
  // The generator draws from the objects of the database as opened.
  crashtest::Model model = crashtest::modelOf(engine);
  std::mt19937 rng(seed);
  report('S', 0);  // the workload begins
  DBDatabaseManager* dbm = engine.database();
  for (int32_t k = 1; k <= count; ++k) {
    Transaction t = model.next(rng);
    std::string why;
    if (!crashtest::execute(dbm, t, &why)) return failed(why);
    if (!t.abort && !complex) report('T', k);
    model.apply(t);
    if (t.syncAfter || k == count) {
      // What the event loop does when it falls idle.
      SVLog* log = engine.log();
      if (complex) {
        if (log->inComplexTransaction()) log->logSVCplxTransEnd();
        report('D', k);
      }
      if (!engine.core()->sync()) return failed("core sync");
      if (!log->logSVSync()) return failed("sync mark");
    }
  }
  engine.stop();
  return 0;
}

// Checks the database after a start; prints its state.
int runCheck() {
  initEngine();
  DBObjectPtr::Init();
  std::unique_ptr<DBNativeDatabaseCore> core(new DBNativeDatabaseCore("lumastore"));
  DBDatabaseCore::setInstance(core.get());
  startDatabase(nullptr);
  if (!core->hasDBOK()) return failed("no DBOK after the start");

  // The soup file, frame by frame.
  std::vector<Frame> frames;
  std::string why;
  if (!framesOf(readWhole("soups/ZRObjectSoup.obj"), frames, why))
    return failed("soup file: " + why);
  std::map<uint32_t, std::string> objects;
  std::map<uint32_t, uint32_t> offsets;
  for (const Frame& f : frames) {
    if (!f.live) continue;
    if (objects.count(f.id)) return failed("two live frames of " + std::to_string(f.id));
    objects[f.id] = f.text;
    offsets[f.id] = f.offset;
  }
  // The same through the soup's own reader.
  ZRNativeSoupPtr soup = core->nativeSoup();
  if (!soup->open(true)) return failed("soup open");
  uint32_t pos = 19;
  size_t seen = 0;
  for (;;) {
    Base* record = nullptr;
    int32_t r = soup->readFrame(pos, record);
    delete record;
    if (r == ZRNativeSoup::kFrameEnd) break;
    if (r == ZRNativeSoup::kFrameError) return failed("readFrame error at " + std::to_string(pos));
    ++seen;
  }
  soup->close();
  if (seen != frames.size()) return failed("readFrame frame count");

  // The object-id index.
  Dump oid;
  if (!dumpOf("indexes/ZRObjectSoup_ObjectID_INDEX.idx", oid))
    return failed("dump of the object-id index");
  std::map<uint32_t, uint32_t> indexed;
  for (const auto& kv : oid)
    for (const std::string& d : kv.second) {
      uint32_t id = bigEndian(bytesOf(kv.first));
      if (indexed.count(id)) return failed("object-id index holds id twice");
      indexed[id] = bigEndian(bytesOf(d));
    }
  if (indexed != offsets) return failed("object-id index differs from the live frames");

  // Attribute indexes against a fresh soup of the live records.
  const std::string ref = "../ref-" + std::to_string(::getpid());
  ::mkdir(ref.c_str(), 0755);
  ::mkdir((ref + "/soups").c_str(), 0755);
  ::mkdir((ref + "/indexes").c_str(), 0755);
  {
    ZRNativeSoupPtr fresh =
        new ZRNativeSoup("ZRObjectSoup", core->soupDefinition(), RString((ref + "/soups/").c_str()),
                         RString((ref + "/indexes/").c_str()));
    if (!fresh->create() || !fresh->open(false)) return failed("reference soup");
    for (const Frame& f : frames) {
      if (!f.live) continue;
      const BaseObject stored(ObjectID(f.id), RString(f.text.c_str()), false);
      Base* record = Base::create(&stored);
      fresh->insert(record);
      delete record;
    }
    fresh->commit();
    fresh->close();
  }
  const ZRSoupDefinitionPtr& definition = core->soupDefinition();
  for (int32_t i = 0; i < definition->count(); ++i) {
    const std::string file =
        "ZRObjectSoup_" + std::string(definition->entry(i).name().chars()) + "_INDEX.idx";
    Dump got, want;
    if (!entriesOf("indexes/" + file, got) || !entriesOf(ref + "/indexes/" + file, want))
      return failed("dump of " + file);
    if (got != want) return failed("index " + file + " differs from the live records' keys");
  }
  int status = 0;
  shellOutput("rm -rf '" + ref + "'", &status);
  // Every index file verifies (soup key order is checked above, by content).
  // Key order is checked with plain byte order, which the hashed text keys
  // do not follow: -o leaves it out (the content is compared above).
  std::string out = shellOutput(
      "cd indexes && /usr/bin/db5.3_verify -q -o ZRObjectSoup_*.idx 2>&1 && "
      "/usr/bin/db5.3_verify -q $(ls *.idx | grep -v '^ZRObjectSoup_') 2>&1",
      &status);
  if (status != 0) return failed("db5.3_verify: " + out);

  // Live rows of every table.
  std::multiset<std::string> rows[6];
  for (int32_t t = 0; t < DBDatabaseCore::kTableCount; ++t) {
    const ZRNativeTablePtr& table = core->nativeTable(t);
    if (!table->open(true)) return failed("table open");
    for (uint32_t id = 1; id <= table->recordCount(); ++id) {
      ZRTablePtr row = table->readRecord(id);
      if (row->state() != ZRTable::kValid) continue;
      std::vector<uint32_t> values;
      for (int32_t c = 0; c < row->columnCount(); ++c)
        values.push_back(table->definition()->typeId(c) == kTypeUnsigned64 ? idAt(*row, c).value()
                                                                           : numberAt(*row, c));
      rows[t].insert(crashtest::rowText(values));
    }
    table->close(false);
  }
  std::fputs(crashtest::renderState(objects, rows).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: lumastore_crashload init|load|start|check <dir> ...\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  if (::chdir(argv[2]) != 0) {
    std::perror("chdir");
    return 2;
  }
  registerRecordClasses();
  if (mode == "init") {
    DBServerEngine engine;
    initEngine();
    engine.open(false);
    engine.stop();
    return 0;
  }
  if (mode == "load" && argc == 6)
    return runLoad(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), std::atoi(argv[4]),
                   std::atoi(argv[5]) != 0);
  if (mode == "start") {
    initEngine();
    DBObjectPtr::Init();
    std::unique_ptr<DBNativeDatabaseCore> core(new DBNativeDatabaseCore("lumastore"));
    DBDatabaseCore::setInstance(core.get());
    startDatabase(nullptr);
    DBDatabaseCore::setInstance(nullptr);
    return 0;
  }
  if (mode == "check") return runCheck();
  std::fputs("lumastore_crashload: unknown mode\n", stderr);
  return 2;
}
