// Registry: where the document cache server publishes its address, and
// where its clients find it.
//
// The file holds exactly the host name of the machine that wrote it, one NUL
// byte and the port in decimal (no sign, no padding, no line end); it is
// created with mode 0664 (the umask applies). The bytes are written and read
// by RpcRegistry (Dispatch/rpcregistry.h), so either side reads what the
// other writes. What find gives back differs: the host exactly as written
// (RpcRegistry reads this machine's own name as "localhost"; here that
// becomes this machine's name again, as does a file that says "localhost",
// so the answer is never "localhost"), and on any failure the outputs keep
// what they held.
//
// Every operation answers false at once, touching no file, for an empty file
// name or one with a NUL byte in it.
#ifndef ZR_COMMON_DOCCACHE_COMMON_REGISTRY_H
#define ZR_COMMON_DOCCACHE_COMMON_REGISTRY_H

#include <cstdint>

#include "common/utils/str.h"

class Registry {
 public:
  Registry() = delete;

  // Replaces any file of that name by this host's name and the port.
  static bool record(const RString& file, int32_t port);
  // The host and port of the file; false when it is missing or unreadable,
  // or its contents are not a host name (up to 63 characters), a NUL and a
  // port of decimal digits up to 65535.
  static bool find(const RString& file, RString& host, int32_t& port);
  // Removes the file; true when it was removed.
  static bool erase(const RString& file);
};

#endif
