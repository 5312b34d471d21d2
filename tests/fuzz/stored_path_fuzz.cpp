// Stored-document paths as a client may set them ("Path=" values): a valid
// path never names a file through a ".." segment, a NUL or an empty name,
// never has an offset or length with the top bit set, and its text form
// reads back to the same path when the name holds no colon. A cache key of
// the text exists exactly when the text is a reference number or a valid
// path.
#include <string>

#include "common/doccache/common/cachekey.h"
#include "common/doccache/common/storedpath.h"
#include "kit/fuzzkit.h"

namespace {

bool hasDotDot(const std::string& s) {
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/') {
      if (i - start == 2 && s[start] == '.' && s[start + 1] == '.') return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const RString text(input.data(), static_cast<int>(input.size()));
  const QuentaPath path(text);
  const std::string file(path.file().chars(), static_cast<size_t>(path.file().length()));

  const CacheKey key(0x2a, text);
  if (key.empty() != (!LRN(text).isSet() && !path.valid())) __builtin_trap();
  if (!key.empty() && key.get_type_() != CacheKey::kLocal) __builtin_trap();

  if (!path.valid()) return 0;
  if (file.empty() || file.find('\0') != std::string::npos || hasDotDot(file) || hasDotDot(input))
    __builtin_trap();
  if (static_cast<int32_t>(path.offset()) < 0 || static_cast<int32_t>(path.length()) < 0)
    __builtin_trap();
  if (input.find(file) == std::string::npos) __builtin_trap();
  if (file == input && (path.offset() != 0 || path.length() != 0)) __builtin_trap();

  const RString written = path.toString();
  if (written.length() != path.file().length() + 22) __builtin_trap();
  if (file.find(':') != std::string::npos) return 0;
  const QuentaPath again(written);
  if (!again.valid() || !(again.file() == path.file()) || again.offset() != path.offset() ||
      again.length() != path.length())
    __builtin_trap();
  return 0;
}
