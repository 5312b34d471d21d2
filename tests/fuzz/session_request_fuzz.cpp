// Client requests as a session reads them: a whole session (kit/sessionrun.h)
// whose client input is the input, while the database answers nothing after
// its version, so the first request an executor sends it meets the end of
// the stream, and every later one a fresh connection to the stand-in
// database that answers nothing either.
//
// The first input byte chooses the encoding (even: binary, odd: text); the
// rest are requests. Checked: the run loop returns with the queue drained
// (every decoded request was executed and deleted).
#include "kit/fuzzkit.h"
#include "kit/sessionrun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > zrfuzz::kSessionInputLimit) return 0;
  zrfuzz::Input in(data, size);
  const bool binary = in.byte() % 2 == 0;
  zrfuzz::runSession(binary, in.rest(), std::string());
  return 0;
}
