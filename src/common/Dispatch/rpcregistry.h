// RpcRegistry: where a service records the host and port it listens on.
//
// The registry file of a service (its path is the service name; callers pass
// complete paths) holds exactly: the host name of the machine that recorded
// it, one NUL byte, the port in decimal; no newline. It is created with mode
// 0664 (subject to the umask). A host name recorded by this machine is read
// back as "localhost".
//
// Operations only, no state; failures answer false.
#ifndef ZR_COMMON_DISPATCH_RPCREGISTRY_H
#define ZR_COMMON_DISPATCH_RPCREGISTRY_H

class RpcRegistry {
 public:
  // Size of the host buffer find allocates (at most 63 characters + NUL).
  static constexpr int kHostSize = 64;

  RpcRegistry() = delete;

  // Replaces any file at path by this machine's host name, NUL and port.
  static bool record(const char* path, int port);
  static bool erase(const char* path);
  // Reads host and port. When host is null a kHostSize buffer is allocated
  // with new[] and stored in it (the caller deletes it); otherwise host must
  // point to at least kHostSize bytes. A missing file answers false
  // silently; unreadable contents also print "RpcRegistry::find: error
  // reading <path>".
  static bool find(const char* path, char*& host, int& port);
};

#endif
