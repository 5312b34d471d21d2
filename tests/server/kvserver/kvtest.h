// What the kvserver suites share beyond the road kit: the namespace of one
// started server, a connection that sends nothing, and counting in logs.
// The home directory, the program started in a namespace and the sockets
// made there (kNsAddress, KvHome, KvProcess, listenIn, openConnectionIn)
// live in this namespace in kit/roadkit.h.
#ifndef ZR_TESTS_SERVER_KVSERVER_KVTEST_H
#define ZR_TESTS_SERVER_KVSERVER_KVTEST_H

#include <sys/socket.h>

#include <string>

#include "kit/netns.h"
#include "kit/roadkit.h"

namespace kvtest {

// The namespace of a started server: its lo with the test address.
inline zrtest::NetnsSpec plainNs() {
  zrtest::NetnsSpec spec;
  spec.addresses = {kNsAddress};
  return spec;
}

// A blocking connection to address:port made in the namespace, its sending
// side shut; -1 on failure.
inline int connectIn(const zrtest::NetNamespace& ns, const char* address, int port) {
  const int fd = openConnectionIn(ns, address, port);
  // The client sends nothing: its session's negotiation sees the end and
  // the session ends at once.
  if (fd >= 0) shutdown(fd, SHUT_WR);
  return fd;
}

// How many times needle occurs in text.
inline int occurrences(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace kvtest

#endif
