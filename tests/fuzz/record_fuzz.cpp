// Object records from clients and files: the text parsed into a record,
// both conversions, the typed record classes (parse, write back, keys) and
// the record stream reader over the same bytes.
#include <memory>
#include <sstream>
#include <string>

#include "kit/fuzzkit.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/base.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  registerRecordClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // records are at most 4095 bytes
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const RString text(bytes.data(), static_cast<int>(bytes.size()));

  BaseObject client(text);
  client.transform();
  std::unique_ptr<Base> typed(Base::create(&client));
  IndexKeyMap keys;
  typed->getKeys(keys);
  typed->getUserKeys(keys);
  const RString stored = typed->storedText();
  typed->clientText();
  // What was written back parses again (to the same fields for any record
  // the server writes; a hostile text may move lines between layers).
  BaseObject again(typed->objectId(), stored, false);
  std::unique_ptr<Base> reparsed(Base::create(&again));
  reparsed->storedText();

  BaseObject raw(1, text, false);
  raw.reTransform();
  raw.convertVersionTime();

  std::istringstream in(bytes);
  for (int i = 0; i < 64 && in.good(); ++i) {
    BaseObject* record = nullptr;
    in >> record;
    if (record != nullptr && record->rest().length() > 4096) __builtin_trap();
    delete record;
  }
  return 0;
}
