// HTTP response heads from a server, fed as a client reads them: in chunks
// of sizes the input chooses, under a head limit it chooses. The outcome
// must not depend on the chunk sizes; a complete head fits the limit, ends
// in a line feed, has a three-digit status and, written back with the usual
// separators, parses to the same words and fields (cookies compared as a
// "Cookie" line cuts them).
#include <string>

#include "common/http/httpresponse.h"
#include "kit/fuzzkit.h"
#include "kit/httphead.h"

using zrfuzz::text;

namespace {

bool sameWords(const HTTPResponse& a, const HTTPResponse& b) {
  return text(a.version()) == text(b.version()) && text(a.status()) == text(b.status()) &&
         text(a.reason()) == text(b.reason());
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint32_t limitChoice = in.word();
  const std::string sizes = in.bytes(in.byte() % 8);
  const std::string wire = in.rest();
  const int32_t limit =
      (limitChoice & 1) ? 1 + static_cast<int32_t>((limitChoice >> 1) % 2048) : kHttpHeadLimit;

  HTTPResponse chunked, whole;
  zrfuzz::readBothWays(chunked, whole, wire, sizes, limit, sameWords);
  if (!chunked.complete()) return 0;

  const std::string status = text(chunked.status());
  if (status.size() != 3 || !isDigit(status[0]) || !isDigit(status[1]) || !isDigit(status[2]))
    __builtin_trap();
  if (text(chunked.version()).compare(0, 5, "HTTP/") != 0 || chunked.version().length() < 6)
    __builtin_trap();
  zrfuzz::readWrittenBack(chunked, chunked.text(" ", " ", "\r\n", ": ", "\r\n", "\r\n"), sameWords);
  return 0;
}
