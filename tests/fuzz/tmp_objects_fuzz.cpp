// The temporary object files of an import as its second pass reads them
// back (ZRXRestoreConfManager::handleSrcAnchors: the source anchors to
// insert, then those to replace), against the recording fake API. The two
// files are the input's: each of the manager's files gets one record
// appended and is closed as the import leaves it, then its bytes are
// replaced by a part of the input, as a disk or another process could
// have changed them.
//
// Input: the first byte chooses where the input is cut (at byte n * 16 of
// the rest) and whether an error stops the pass (bit 7: abort, else
// ignore); the two parts are the two files. Every pass must end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"
#include "kit/fakeapi.h"
#include "kit/fuzzkit.h"
#include "kit/memio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const std::string rest = in.rest();
  const size_t cut = std::min(rest.size(), static_cast<size_t>(mode & 0x7f) * 16);

  zrtest::FakeApi api;
  api.status = zrtest::obj({{"Version", "kvserver 2.40"}, {"Sid", "0x0000000a"}});
  api.objects["0x0000000a 0x00000002"] =
      zrtest::obj({{"GOid", "0x0000000a 0x00000002"}, {"TimeCreated", "20240101000000"}});
  ZRXRestoreConfManager manager(&api, TransparentIOPtr(new zrtest::MemoryIO), RString(), nullptr,
                                nullptr);
  if (!manager.ok()) std::abort();
  manager.setScope(2);
  if ((mode & 0x80) == 0) manager.callback()->setErrorMode(ZR_API_APPS_Callback::kIgnoreAll);
  const ZR_API_Object anchor = zrtest::obj({{"Type", "Anchor"}, {"TAnchor", "Src"}});
  manager.addSrcAnchorToInsert("0x0000000a 0x00000001", anchor, false);
  manager.addSrcAnchorToReplace("0x0000000a 0x00000003", anchor);
  if (!manager.closeSrcAnchorsToInsert() || !manager.closeSrcAnchorsToReplace()) std::abort();
  const std::string first = rest.substr(0, cut), second = rest.substr(cut);
  if (!zrfuzz::writeFile(manager.srcAnchorsToInsert().fileName().chars(), first.data(),
                         first.size()) ||
      !zrfuzz::writeFile(manager.srcAnchorsToReplace().fileName().chars(), second.data(),
                         second.size()))
    std::abort();
  manager.handleSrcAnchors();
  return 0;
}
