// A saved configuration as a session reads it: a configuration directory
// holding the input as the file of configuration 0xff000001, read through
// the session's ConfigurationStore over a ZRXConfigurationAccess and the
// process's kind of file manager. For the objects that the file's offset
// index names (a few of them) and two fixed ids: the object, the record
// list with its end offsets, anchors, parents of both kinds, children of
// every kind, the content read to its end, and a name lookup of a word
// taken from the input.
//
// Checked: every operation ends (a content read stops), the record list's
// offsets rise and end at the text's length, and nothing asserts.
#include <cstdlib>
#include <string>
#include <vector>

#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/exchange/utils/zrxconfigurationfilemanager.h"
#include "common/exchange/utils/zrxdirectaccess.h"
#include "kit/fuzzkit.h"
#include "server/kvserver/configurationstore.h"

namespace {

const uint32_t kConfiguration = 0xff000001u;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = zrfuzz::freshDir("saved_configuration");
  const RString name = ZRXConfigurationAccess::fileName(kConfiguration);
  if (!zrfuzz::writeFile(dir + "/" + name.chars(), data, size)) std::abort();
  ZRXConfigurationFileManager manager(RString(dir.c_str()), 4);
  ZRXConfigurationAccess access(&manager);
  ConfigurationStore store(&access);

  // The ids the file's offset index names, as the session would be asked.
  GOidArray keys;
  {
    ZRXInputFileManager files(4);
    ZRXDirectAccess direct(&files);
    direct.initContentsArray(RString((dir + "/" + name.chars()).c_str()), keys);
  }
  std::vector<GOid> ids = {GOid(1, kConfiguration), GOid(0, kConfiguration)};
  for (int32_t i = 0; i < keys.count() && i < 6; ++i) ids.push_back(keys[i]);

  GOidVector all;
  for (const GOid& id : ids) {
    all.append(id);
    RString record;
    store.retrieveObject(id, record);
    GOidVector list;
    store.getAnchors(id, list);
    store.getParentColl(id, list);
    store.getParentDocColl(id, list);
    store.getChildContainers(id, list);
    store.getChildDocuments(id, list);
    store.getChildren(id, list);
    ZRXDirectContentPtr content = store.content(id);
    if (content.ok()) {
      char buffer[512];
      int32_t reads = 0;
      while (content->read(buffer, sizeof buffer) > 0) check(++reads <= (1 << 20));
    }
  }
  int32_t* offsets = nullptr;
  RString text;
  const int32_t found = store.retrieveObjects(all, offsets, text);
  for (int32_t k = 0; k < found; ++k)
    check((k == 0 ? 0 : offsets[k - 1]) <= offsets[k] && offsets[k] <= text.length());
  check(found == 0 || offsets[found - 1] == text.length());
  delete[] offsets;

  // A name: the input's first word of up to 40 characters.
  std::string word;
  for (size_t i = 0; i < size && word.size() < 40 && data[i] > ' ' && data[i] != '='; ++i)
    word += static_cast<char>(data[i]);
  RString query;
  GOidVector named;
  store.getObjectByName(kConfiguration, word.c_str(), query, named);
  return 0;
}
