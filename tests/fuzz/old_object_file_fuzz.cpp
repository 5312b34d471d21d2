// "Object.db" of the previous server generation, as the old-database
// upgrade walks it (DBObjectFile_2_6): any bytes the old server, a crash or
// a copy may have left.
//
// Oracle: the walk ends (every live or deleted frame moves the offset
// forward by 37 bytes plus its length, nothing else moves it); a live frame
// hands out exactly the number and the text its head declares, and only
// when its head is well formed.
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/fuzzkit.h"
#include "server/lumastore/dbobjectfile26.h"

namespace {

const size_t kMaxInput = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string dir = zrfuzz::freshDir("old") + "/";
  if (!zrfuzz::writeFile(dir + "Object.db", data, size)) std::abort();
  DBObjectFile_2_6 file("Object.db", dir.c_str());
  if (!file.open() || file.size() != static_cast<int64_t>(size)) std::abort();
  int64_t offset = DBObjectFile_2_6::kFirstFrame;
  while (offset < file.size()) {
    const int64_t at = offset;
    BaseObject object;
    const DBObjectFile_2_6::ReadResult r = file.readObject(offset, object);
    if (r == DBObjectFile_2_6::kEnd || r == DBObjectFile_2_6::kError) {
      if (offset != at) std::abort();
      break;
    }
    uint32_t number = 0, length = 0;
    const size_t a = static_cast<size_t>(at);
    if (!zrfuzz::hex8(bytes, a + 9, number) || !zrfuzz::hex8(bytes, a + 25, length)) std::abort();
    if (offset != at + 37 + static_cast<int64_t>(length)) std::abort();
    if (r == DBObjectFile_2_6::kLive) {
      if (bytes.compare(a, 9, "ObjectID=") != 0 || object.id() != ObjectID(number)) std::abort();
      if (a + 36 + length > size) std::abort();
    } else if (bytes.compare(a, 9, "DbjectID=") != 0) {
      std::abort();
    }
  }
  file.close();
  return 0;
}
