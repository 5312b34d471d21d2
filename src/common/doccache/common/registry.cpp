/*
 * Checks every file name before passing it to RpcRegistry as a C string, because an empty name or
 * one with an embedded NUL would stop short at that byte and name a different file. find copies
 * the host out of a fixed buffer into an RString.
 */
#include "common/doccache/common/registry.h"

#include <cstring>

#include "common/Dispatch/rpcregistry.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

namespace {

bool usableFileName(const RString& file) {
  const int32_t n = file.length();
  return n > 0 && std::memchr(file.chars(), '\0', static_cast<size_t>(n)) == nullptr;
}

}  // namespace

bool Registry::record(const RString& file, int32_t port) {
  if (!usableFileName(file)) return false;
  if (!RpcRegistry::record(file.chars(), port)) {
    zr_trace("Registry::record(): file not ok");
    return false;
  }
  return true;
}

bool Registry::find(const RString& file, RString& host, int32_t& port) {
  if (!usableFileName(file)) return false;
  // The buffer is sized by RpcRegistry::kHostSize, and host and port are written only after every
  // check passes, so on failure the outputs keep their previous values.
  char buffer[RpcRegistry::kHostSize];
  char* name = buffer;
  int found = 0;
  if (!RpcRegistry::find(file.chars(), name, found)) return false;
  // A NUL first is no host name.
  if (name[0] == '\0') return false;
  // RpcRegistry's "localhost" stands for this machine's own name.
  host = std::strcmp(name, "localhost") == 0 ? Environ::hostName_local() : RString(name);
  port = found;
  return true;
}

bool Registry::erase(const RString& file) {
  if (!usableFileName(file)) return false;
  return RpcRegistry::erase(file.chars());
}
