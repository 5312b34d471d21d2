// Cache keys of object records as clients send them (and of key texts): the
// first byte chooses the maker, the rest is the text. Every key is empty or
// begins with a kind character; a key of this system's own documents is
// "h", an object id, a blank and a reference number or a valid path; remote
// keys carry their protocol's character. Classifying and splitting remote
// records runs along the way.
#include <string>

#include "common/doccache/common/cachekey.h"
#include "common/doccache/common/remote.h"
#include "common/kestova/objid.h"
#include "kit/fuzzkit.h"

namespace {

// "0x" and eight lower-case hex digits.
bool isIdText(const RString& t) { return t.length() == 10 && ObjectID(t).toString() == t; }

void checkLocal(const CacheKey& key) {
  const RString& t = key.text();
  if (t.length() < 13 || t[0] != 'h' || !isIdText(t.substr(1, 10)) || t[11] != ' ')
    __builtin_trap();
  const RString reference = t.substrFrom(12);
  const LRN lrn(reference);
  if (lrn.isSet()) {
    if (!(lrn.toShortString() == reference)) __builtin_trap();
    return;
  }
  // A valid path's text: a usable name, ":", offset, blank, length.
  const int32_t n = reference.length();
  if (n < 23) __builtin_trap();
  const RString file = reference.substr(0, n - 23);
  const RString tail = reference.substrFrom(n - 22);
  if (!QuentaPath::usableName(file) || tail[0] != ':' || tail[11] != ' ') __builtin_trap();
  const RString offset = tail.substr(1, 10);
  const RString length = tail.substrFrom(12);
  if (!isIdText(offset) || !isIdText(length) ||
      static_cast<int32_t>(ObjectID(offset).value()) < 0 ||
      static_cast<int32_t>(ObjectID(length).value()) < 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const std::string rest = in.rest();
  const RString text(rest.data(), static_cast<int>(rest.size()));

  CacheKey key;
  switch (mode % 3) {
    case 0: {
      key = CacheKey::fromRecord(text);
      const int32_t kind = Remote::type(text);
      if (kind == Remote::kGopher || kind == Remote::kHttp || kind == Remote::kFtp) {
        if (key.empty() || CacheKey::type(key.get_type_()) != kind) __builtin_trap();
      } else if (!key.empty()) {
        if (kind != Remote::kNotRemote) __builtin_trap();
        checkLocal(key);
      }
      dc_document_type(text);
      break;
    }
    case 1:
      key = text;
      if (!key.empty() && !(key.text() == text)) __builtin_trap();
      break;
    default:
      key = CacheKey(ObjectID(mode), text);
      if (!key.empty()) checkLocal(key);
      break;
  }
  if (key.empty()) return 0;
  const int32_t kind = key.get_type_();
  if (kind < CacheKey::kLocal || kind > CacheKey::kFtp) __builtin_trap();
  if (CacheKey::kindChar(kind) != key.text()[0]) __builtin_trap();
  CacheKey copy(key.text());
  if (copy != key) __builtin_trap();
  return 0;
}
