// HTTP request heads from a peer, fed as a server reads them: in chunks of
// sizes the input chooses, under a head limit it chooses, stopping at the
// first chunk that completes or fails the head. The outcome must not depend
// on the chunk sizes; a complete head fits the limit, ends in a line feed,
// and written back with the usual separators parses to the same words and
// fields (cookies compared as a "Cookie" line cuts them). Basic credentials
// in it split as the standalone parser splits them.
#include <string>

#include "common/http/httprequest.h"
#include "kit/fuzzkit.h"
#include "kit/httphead.h"

using zrfuzz::text;

namespace {

bool sameWords(const HTTPRequest& a, const HTTPRequest& b) {
  return text(a.method()) == text(b.method()) && text(a.uri()) == text(b.uri()) &&
         text(a.version()) == text(b.version());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint32_t limitChoice = in.word();
  const std::string sizes = in.bytes(in.byte() % 8);
  const std::string wire = in.rest();
  // Odd choices set a small limit, so that the bound is met often.
  const int32_t limit =
      (limitChoice & 1) ? 1 + static_cast<int32_t>((limitChoice >> 1) % 2048) : kHttpHeadLimit;

  HTTPRequest chunked, whole;
  zrfuzz::readBothWays(chunked, whole, wire, sizes, limit, sameWords);
  if (!chunked.complete()) return 0;

  // Written back and read again. A one-line request has no version and no
  // header; the blank after its URI still makes a one-line request.
  const bool full = chunked.version().length() > 0;
  if (!full && chunked.header().fields().count() != 0) __builtin_trap();
  zrfuzz::readWrittenBack(chunked, chunked.text(" ", " ", "\r\n", ": ", "\r\n", full ? "\r\n" : ""),
                          sameWords);

  RString scheme, user, password;
  const bool has = chunked.authorization(scheme, user, password);
  const RString value = chunked.header().getAuthorization();
  if (has != (value.length() > 0)) __builtin_trap();
  if (has) {
    RString s2, u2, p2;
    if (!HTTPRequest::parseAuthorization(value, s2, u2, p2)) __builtin_trap();
    if (text(s2) != text(scheme) || text(u2) != text(user) || text(p2) != text(password))
      __builtin_trap();
  }
  return 0;
}
