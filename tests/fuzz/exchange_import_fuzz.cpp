// A whole exchange file through the import driver (ZRExchangeIn) and its
// element callbacks, as the restore and load applications read a saved
// configuration from the configuration directory, against the recording
// fake API. The fake's inserts and replaces read the document's content (the
// import's content stream over the file) to its end, as the server does,
// and answer the object under a fresh id, so that the file's references
// (LINKED members, anchors) meet imported objects.
//
// Input: the first byte chooses the manager (bits 0-1: restore; load;
// restore with the file's name and an input file manager, so that a LINKED
// member written later in the file is imported by a second parse from its
// offset), whether an error stops the import (bit 2: abort, else ignore)
// and whether the second phase runs after an import without reasons
// (bit 3); the rest is the file. Every import must end, whatever the file
// holds.
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "api/apps/cplusplus/zrloadconf/zrxloadconfmanager.h"
#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"
#include "common/Dispatch/transparentio.h"
#include "common/exchange/utils/zrxinputfile.h"
#include "common/utils/file.h"
#include "kit/fakeapi.h"
#include "kit/fuzzkit.h"

namespace {

const char kServer[] = "0x0000000a";
const char kTarget[] = "0x0000000a 0x00000001";

// The fake API whose writing operations take the content and answer the
// object they were given under a fresh id of this server.
class ImportApi : public zrtest::FakeApi {
 public:
  ImportApi() {
    status = zrtest::obj({{"Version", "kvserver 2.40"}, {"Sid", kServer}});
    objects[kTarget] = zrtest::obj({{"GOid", kTarget},
                                    {"Type", "Document"},
                                    {"DocumentType", "collection"},
                                    {"Name", "target"}});
  }
  ZR_API_insert_Out insert(const ZR_API_insert_In& in) override {
    calls.push_back("insert");
    ZR_API_insert_Out out;
    out.object = stored(in.object, in.content);
    return out;
  }
  ZR_API_insertVersion_Out insertVersion(const ZR_API_insertVersion_In& in) override {
    calls.push_back("insertVersion");
    ZR_API_insertVersion_Out out;
    out.object = stored(in.attributes, in.content);
    return out;
  }
  ZR_API_replace_Out replace(const ZR_API_replace_In& in) override {
    calls.push_back("replace");
    ZR_API_replace_Out out;
    out.object = stored(in.attributes, in.content);
    return out;
  }
  ZR_API_replaceVersion_Out replaceVersion(const ZR_API_replaceVersion_In& in) override {
    calls.push_back("replaceVersion");
    ZR_API_replaceVersion_Out out;
    out.object = stored(in.attributes, in.content);
    return out;
  }

 private:
  ZR_API_Object stored(const ZR_API_Object& given, const ZR_API_Content& content) {
    if (content.impl_() != nullptr && content.impl_()->impl().ptr() != nullptr) {
      RString bytes;
      eat_content(*content.impl_(), bytes);
    }
    char id[32];
    std::snprintf(id, sizeof id, "%s 0x%08x", kServer, ++last_);
    ZR_API_Object object(given);
    object.remove(ZR_API_String("GOid"));
    ZR_API_StringArray values;
    values.insert(ZR_API_String(id));
    object.insert(ZR_API_Attribute(ZR_API_String("GOid"), values));
    return object;
  }

  uint32_t last_ = 0x1000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input input(data, size);
  const uint8_t mode = input.byte();
  const std::string text = input.rest();
  const std::string path = zrfuzz::freshDir("exchange_import") + "/f.zrx";
  if (!zrfuzz::writeFile(path, text.data(), text.size())) std::abort();

  PlainFile* plain = new PlainFile;
  KvFilePtr file(plain);
  if (!plain->open(path.c_str(), O_RDONLY, 0666)) std::abort();
  const TransparentIOPtr stream(new TransparentFileIO(file));
  ImportApi api;
  ZRXInputFileManager files(16);
  std::unique_ptr<ZRXRestoreConfManager> manager;
  switch (mode & 3) {
    case 1:
      manager.reset(new ZRXLoadConfManager(&api, stream, nullptr));
      break;
    case 2:
      manager.reset(new ZRXRestoreConfManager(&api, stream, path.c_str(), &files, nullptr));
      break;
    default:
      manager.reset(new ZRXRestoreConfManager(&api, stream, RString(), nullptr, nullptr));
      break;
  }
  if (!manager->ok()) std::abort();
  manager->setScope(2);
  if ((mode & 4) == 0) manager->callback()->setErrorMode(ZR_API_APPS_Callback::kIgnoreAll);
  ZRExchangeIn driver;
  const ZR_API_Error imported = driver.import(*manager, kTarget, false);
  if ((mode & 8) != 0 && imported.count() == 0) driver.remaining(*manager);
  return 0;
}
