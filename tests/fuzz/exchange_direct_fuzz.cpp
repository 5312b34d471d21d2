// Direct access over a file made of the input, as a session asks a saved
// configuration: the counts, the head, the keys of GOID_OFFSET_INDEX, then
// for a few of those keys (and two fixed ids) the offsets, the object, its
// lists, its content through the receiver and through the reader to the
// end, and a name lookup of a word taken from the input. Every operation
// must end (damaged indexes, cycles and offsets past the end included),
// and a query that is not "Name=..." must be refused without a change.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/exchange/utils/zrxdirectaccess.h"
#include "kit/fuzzkit.h"

namespace {

class Receiver : public ZRXContentReceiver {
 public:
  void receive(const Ref<ZRByteString>& block) override { bytes += block->length(); }
  int64_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = zrfuzz::freshDir("exchange_direct") + "/f.zrx";
  if (!zrfuzz::writeFile(path, data, size)) std::abort();
  ZRXInputFileManager manager(16);
  ZRXDirectAccess access(&manager);
  const RString file = path.c_str();

  uint32_t auth = 0, objects = 0;
  access.countObjects(file, auth, objects);
  ZRXContents contents;
  access.initContents(file, contents);
  GOidArray keys;
  access.initContentsArray(file, keys);

  std::vector<GOid> ids = {GOid(1, 0xff000001u), GOid(0, 0)};
  for (int32_t i = 0; i < keys.count() && i < 6; ++i) ids.push_back(keys[i]);
  for (const GOid& id : ids) {
    access.objectOffset(file, id);
    access.contentOffset(file, id);
    access.retrieveObject(file, id);
    GOidVector list;
    access.getParents(file, id, list);
    access.getChildContainers(file, id, list);
    access.getChildDocuments(file, id, list);
    access.getAnchors(file, id, list);
    Receiver receiver;
    access.retrieveContent(file, id, &receiver);
    Ref<ZRXDirectContent> content = access.getContent(file, id);
    if (content.ok()) {
      char buffer[512];
      int32_t reads = 0;
      while (content->read(buffer, sizeof buffer) > 0) {
        if (++reads > (1 << 20)) std::abort();  // a reader that never ends
      }
    }
  }

  // A name: the input's first word of up to 40 characters.
  std::string word;
  for (size_t i = 0; i < size && word.size() < 40 && data[i] > ' ' && data[i] != '='; ++i)
    word += static_cast<char>(data[i]);
  GOidVector named;
  access.getObjectByName(file, ("Name=" + word).c_str(), named);
  if (named.count() > 1) std::abort();
  GOidVector refused;
  if (access.getObjectByName(file, ("name=" + word).c_str(), refused) || refused.count() != 0)
    std::abort();
  return 0;
}
