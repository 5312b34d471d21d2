// The index registry file of the last run, read at start as the engine
// reads it, then written back and read again: the entries survive the trip
// field by field, the second write gives the same bytes, and the read keeps
// exactly the lines of eight or more fields.
//
// The first input byte chooses the file: odd, the registry's own header
// line followed by the rest of the input (the header names the file's path,
// which the input cannot know); even, the rest of the input alone.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "kit/fuzzkit.h"
#include "server/lumastore/storage/zrindexregistry.h"

namespace {

const size_t kMaxInput = 64 * 1024;

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines after the header that make an entry: eight blank-separated
// fields or more.
int32_t entryLines(const std::string& body) {
  int32_t n = 0;
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    size_t blanks = 0;
    for (size_t i = at; i < end; ++i) blanks += body[i] == ' ';
    if (blanks >= 7) ++n;
    at = end + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  zrfuzz::Input in(data, size);
  const bool withHeader = (in.byte() & 1) != 0;
  const std::string body = in.rest();
  const std::string base = zrfuzz::freshDir("indexregistry") + "/ZRObjectSoup";

  ZRSoupIndexRegistryPtr registry = new ZRSoupIndexRegistry(base.c_str());
  const RString header = registry->header();
  const std::string head(header.chars(), static_cast<size_t>(header.length()));
  const std::string file = withHeader ? head + body : body;
  if (!zrfuzz::writeFile(std::string(registry->path().chars()), file.data(), file.size()))
    __builtin_trap();

  const bool headed = file.compare(0, head.size(), head) == 0;
  if (registry->read() != headed) __builtin_trap();
  if (!headed) {
    if (registry->count() != 0) __builtin_trap();
    return 0;
  }
  if (registry->count() != entryLines(file.substr(head.size()))) __builtin_trap();

  // No field read from a line can hold a blank or a newline: every entry
  // can be written.
  if (!registry->write()) __builtin_trap();
  const std::string written = contentOf(registry->path().chars());
  ZRSoupIndexRegistryPtr again = new ZRSoupIndexRegistry(base.c_str());
  if (!again->read() || !again->sameIndexes(*registry) || !registry->sameIndexes(*again))
    __builtin_trap();
  if (!again->write() || contentOf(again->path().chars()) != written) __builtin_trap();
  for (const ZRSoupIndexRegistryEntry* e = again->first(); e != nullptr; e = again->next(e)) {
    if (again->entryByName(e->name) == nullptr || again->entryById(e->id) == nullptr)
      __builtin_trap();
  }
  return 0;
}
