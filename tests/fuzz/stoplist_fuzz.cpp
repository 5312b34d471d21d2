// A stop-list file ("stoplists/stoplist.<code>"), written from the input and
// read by DBStopList::read as the engine's start reads it.
//
// Checked against the file format of dblangkeyword.h: the read succeeds,
// and the words are exactly the file's lines, byte for byte (a carriage
// return stays, an empty line is the empty word, a last line without its
// line feed counts, the line feed that ends the file adds nothing). With
// NUL bytes in the file only the read is checked: RString's order takes a
// text and the same text followed by a NUL byte and more as equal, while
// its equality does not, so a sorted set of such texts may keep a word
// twice or miss one (words of filtered text hold no NUL).
#include <cstdlib>
#include <set>
#include <string>

#include "kit/fuzzkit.h"
#include "server/lumastore/storage/dblangkeyword.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  static const std::string file = zrfuzz::scratchDir() + "/stoplist.en";
  check(zrfuzz::writeFile(file, data, size));
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::set<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    lines.insert(bytes.substr(start, end - start));
    start = end + 1;
  }
  DBStopList list;
  check(list.read(RString(file.c_str())));
  if (bytes.find('\0') != std::string::npos) return 0;
  check(list.words().count() == static_cast<int32_t>(lines.size()));
  for (const std::string& w : lines)
    check(list.isStopWord(RString(w.data(), static_cast<int>(w.size()))));
  return 0;
}
