// Directory protocol requests as the session hands them to the engine: the
// request driver over the bytes, with a version-1 upper protocol that
// records its calls. The first byte chooses a piece size; the rest is the
// request. Checked: every reply is "HTTP/1.0 200 Ok" with a Content-length
// equal to its body's bytes, and the same request handed out in pieces of
// that size gives the same reply (nothing depends on where the stream was
// cut). No request may reach a fatal assertion.
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/zrdap.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string answer(const std::string& request, size_t piece) {
  std::vector<size_t> cuts;
  for (size_t at = piece; piece > 0 && at < request.size(); at += piece) cuts.push_back(at);
  zrtest::RecordingV1::Script script;
  script.filled = true;
  SmartPtr<zrtest::VersionUser> user = new zrtest::VersionUser({0, 1}, script);
  return zrtest::runRequest(user.ptr(), new zrtest::PieceContent(request, cuts));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = data[0] % 64 + 1;
  const std::string request(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string reply = answer(request, 0);
  const size_t end = reply.find("\r\n\r\n");
  check(reply.rfind("HTTP/1.0 200 Ok\r\n", 0) == 0 && end != std::string::npos);
  const std::string length =
      "\r\nContent-length: " + std::to_string(reply.size() - end - 4) + "\r\n";
  check(reply.find(length) < end);
  check(answer(request, piece) == reply);
  return 0;
}
