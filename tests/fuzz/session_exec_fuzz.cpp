// The session's executors fed both sides: a whole session (kit/sessionrun.h)
// whose client sends the input's requests and whose database answers with
// the input's replies, in order, as the executors' requests read them.
//
// Input: one byte for the client's encoding (even: binary, odd: text), two
// bytes (little-endian) for the length of the client's requests, those
// requests, then the database's replies (after its negotiation and version
// answer, which the target writes). Checked: the run loop returns with the
// queue drained.
#include "kit/fuzzkit.h"
#include "kit/sessionrun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > zrfuzz::kSessionInputLimit) return 0;
  zrfuzz::Input in(data, size);
  const bool binary = in.byte() % 2 == 0;
  const size_t clientLength = in.byte() | (static_cast<size_t>(in.byte()) << 8);
  const std::string requests = in.bytes(clientLength);
  zrfuzz::runSession(binary, requests, in.rest());
  return 0;
}
