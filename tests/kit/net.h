// Loopback network helpers shared by the suites that need real sockets.
//
// Everything here uses the system calls directly (not the library's socket
// classes), so a suite can build its fixtures without depending on the code
// it tests. Every address is 127.0.0.1; ports are chosen by the system.
// Results are raw descriptors owned by the caller (-1 on failure).
#ifndef ZR_TESTS_KIT_NET_H
#define ZR_TESTS_KIT_NET_H

namespace zrtest {

// A listening TCP socket on 127.0.0.1, port chosen by the system and stored
// in *port.
int listenLoopback(int backlog, int* port);

// A blocking TCP connection to 127.0.0.1:port.
int connectLoopback(int port);

// A connected TCP pair over loopback: *client is the connecting end, *server
// the accepted one. False (and nothing open) on failure.
bool loopbackPair(int* client, int* server);

// A loopback port nobody listens on: bound by the system, then released.
int unusedLoopbackPort();

}  // namespace zrtest

#endif
