// URIs from documents and requests: the first byte chooses a base (none, or
// one of six loaded first), the rest is a list of references separated by
// line feeds, loaded in turn into the same URI (each the base of the next).
// After each load the URI prints itself and answers its id questions; a
// kept port is never the scheme's default, a valid http URI has a host, and
// object ids are only read from paths that hold them.
#include <string>

#include "common/errorhandler/errorcollector.h"
#include "common/server/uri.h"
#include "kit/fuzzkit.h"

namespace {

const char* const kBases[] = {"http://Host:8080/a/b.html?q", "https://h/a/",
                              "kestova://srv/0x0000002a",    "kestova:0x00000001_0x0000002a",
                              "mailto:joe@example.org",      "ftp://h/a/b"};

void check(const URI& uri) {
  uri.toString();
  uri.idParam();
  uri.kvLOid();
  if (!uri.valid()) return;
  const std::string port(uri.port().chars());
  if ((uri.scheme() == "http" && port == "80") || (uri.scheme() == "https" && port == "443") ||
      (uri.scheme() == "kestova" && port == "418"))
    __builtin_trap();
  if (uri.isHttpScheme() && uri.host().length() == 0) __builtin_trap();
  if ((uri.objectId() != 0 || uri.serverId() != 0) && uri.path().index("0x") != 2) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  ErrorCollector::instance()->setKeepWarnings(false);
  zrfuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  const std::string rest = in.rest();
  URI uri;
  if (choice % 7 != 0 && !uri.load(kBases[choice % 7 - 1])) __builtin_trap();
  size_t at = 0;
  for (int n = 0; n < 16 && at <= rest.size(); ++n) {
    size_t lf = rest.find('\n', at);
    if (lf == std::string::npos) lf = rest.size();
    uri.load(RString(rest.data() + at, static_cast<int>(lf - at)));
    check(uri);
    at = lf + 1;
  }
  int32_t serverId = 0, objectId = 0;
  URI::parseOid(RString(rest.data(), static_cast<int>(rest.size())), serverId, objectId);
  return 0;
}
