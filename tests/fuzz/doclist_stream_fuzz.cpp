// Document lists read from a request body as the full-text client and the
// client stub read them: the first byte chooses text or binary, the rest is
// the body of one request. A list that reads is then normalised and sorted.
#include <sys/socket.h>

#include <string>

#include "common/Dispatch/tiorpcstream.h"
#include "common/Dispatch/transparentio.h"
#include "common/fulltext/common/doclist.h"
#include "kit/fuzzkit.h"
#include "kit/memio.h"

namespace {

using zrtest::MemoryIO;

std::string le32(uint32_t v) {
  std::string b(4, '\0');
  for (int k = 0; k < 4; ++k) b[size_t(k)] = static_cast<char>((v >> (8 * k)) & 0xff);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const bool binary = in.byte() & 1;
  const std::string body = in.rest();
  MemoryIO* io = new MemoryIO;
  if (binary) {
    const bool little = iosb::byteOrderLetter() == 'l';
    auto num = [little](uint32_t v) {
      std::string b = le32(v);
      return little ? b : std::string(b.rbegin(), b.rend());
    };
    io->input = num(uint32_t(12 + body.size())) + num(1) + num(34) + body;
  } else {
    const std::string rest = "1 34 " + body;
    char len[16];
    std::snprintf(len, sizeof len, "%10zu ", 11 + rest.size());
    io->input = len + rest;
  }
  TIOrpcstream s;
  s.attach(TransparentIOPtr(io));
  s.setBinary(binary);
  RpcHdr h;
  for (int i = 0; i < 4 && s.good(); ++i) {
    s >> h;
    if (!s.incomplete_request()) break;
  }
  if (!s.good() || s.incomplete_request()) return 0;
  FtDocList list(1.0f);
  if (s >> list) {
    list.sort(1);
    list.sort(0);
  }
  return 0;
}
