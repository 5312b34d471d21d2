// The program the upgrade tests start (and kill with strace):
//
//   lumastore_upgradeload start <db>        one start of the database in <db>
//                                           (upgrades included); exit 0
//   lumastore_upgradeload dump <db> <maxid> the database's content as text:
//                                           the live rows of the five tables
//                                           the upgrades fill, in record
//                                           order, then the stored text of
//                                           every object up to maxid
//
// A failing start ends with the engine's own exit code.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/lumastore/dbdatabasecore.h"
#include "server/lumastore/dbnativedatabasecore.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbstart.h"
#include "server/lumastore/storage/dbconst.h"
#include "server/lumastore/storage/zrnativetable.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

void dumpTable(const char* name) {
  ZRNativeTablePtr t(new ZRNativeTable(name, new ZRTableDefinition(0), "tables/", "indexes/"));
  std::printf("[%s]\n", name);
  if (!t->open(true)) {
    std::printf("missing\n");
    return;
  }
  for (uint32_t id = 1; id <= t->recordCount(); ++id) {
    ZRTablePtr r = t->readRecord(id);
    if (r->state() != ZRTable::kValid) continue;
    std::string line;
    for (int32_t i = 0; i < r->columnCount(); ++i) {
      if (i > 0) line += "|";
      line += r->value(i) != nullptr ? r->value(i)->stored().chars() : "null";
    }
    std::printf("%s\n", line.c_str());
  }
  t->close(false);
}

int dump(uint32_t maxId) {
  for (const char* name :
       {"ZRContainerTable", "ZRDocumentTable", "ZRAnchorTable", "ZRLinkTable", "ZRVersionTable"})
    dumpTable(name);
  DBNativeDatabaseCore core("lumastore");
  DBDatabaseCore::setInstance(&core);
  ZRSoupInterfacePtr soup = core.getSoup(DBDatabaseCore::kSoupName);
  std::printf("[soup]\n");
  if (!soup->open()) return 3;
  for (uint32_t id = 1; id <= maxId; ++id) {
    Base* record = nullptr;
    if (soup->getObject(ObjectID(id), record) && record != nullptr)
      std::printf("%u:%s", id, record->storedText().chars());
    delete record;
  }
  soup->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || ::chdir(argv[2]) != 0) return 2;
  const std::string mode = argv[1];
  DbConst::enableStopLists("false");
  DBObjectPtr::Init();
  if (mode == "dump" && argc == 4)
    return dump(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  if (mode != "start") return 2;
  DBNativeDatabaseCore core("lumastore");
  DBDatabaseCore::setInstance(&core);
  startDatabase(nullptr);
  return 0;
}
