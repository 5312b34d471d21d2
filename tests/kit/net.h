// Loopback network helpers shared by the suites that need real sockets.
//
// Everything here uses the system calls directly (not the library's socket
// classes), so a suite can build its fixtures without depending on the code
// it tests. Every address is 127.0.0.1; ports are chosen by the system.
// Results are raw descriptors owned by the caller (-1 on failure).
//
// Ports under ctest -j: a port that a test learns and then lets go of can be
// taken by a test running in parallel before it is used. So a port is never
// handed out free: a server the test starts gets the listening descriptor
// itself (listenLoopback, passed to a child process as an inherited
// descriptor), or the port stays held by a socket of the test until the
// server has it (ReservedPort); a port meant to refuse connections stays
// bound, not listening, for as long as it is needed (RefusingPort).
#ifndef ZR_TESTS_KIT_NET_H
#define ZR_TESTS_KIT_NET_H

#include <string>
#include <vector>

namespace zrtest {

// A listening TCP socket on 127.0.0.1, port chosen by the system and stored
// in *port. The descriptor is inherited across fork and exec.
int listenLoopback(int backlog, int* port);

// A blocking TCP connection to 127.0.0.1:port.
int connectLoopback(int port);

// A connected TCP pair over loopback: *client is the connecting end, *server
// the accepted one. False (and nothing open) on failure.
bool loopbackPair(int* client, int* server);

// Whether fd becomes readable (writable) within ms milliseconds.
bool readableWithin(int fd, int ms);
bool writableWithin(int fd, int ms);

// Everything that can be received on the socket fd without waiting.
std::string receivedSoFar(int fd);

// Whether the peer ends the connection fd (end of data or a reset) within
// ms milliseconds; whatever arrives before the end is read and dropped.
bool endsWithin(int fd, int ms);

// A loopback port that refuses every connection while the object lives: a
// TCP socket is bound to it and never listens. Linux answers a connect to
// such a port with a reset (ECONNREFUSED), and no other socket can bind the
// port meanwhile, so no test running in parallel can start listening there.
// port() is -1 when no socket could be bound.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

// A loopback port kept for a server that another process will bind with
// SO_REUSEADDR (as servers do): a socket bound to it with SO_REUSEADDR that
// never listens. Until the server listens, connections are refused; a test
// that asks the system for a free port never gets this one, while the
// server's own bind succeeds. release() (or the destructor) closes the
// socket once the server has taken the port; port() stays valid.
class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  int port() const { return port_; }
  void release();

 private:
  int fd_;
  int port_;
};

// A loopback listener that never accepts and whose queue has been filled,
// so that the system drops the SYNs of a further connect, which then hangs
// until its time-out. full() tells whether the queue could be filled.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  bool full() const { return full_; }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
  bool full_;
  std::vector<int> fillers_;
};

}  // namespace zrtest

#endif
