// Helpers for the suites that test the Dispatch library's streams: users
// that do nothing or collect answers, a fixture with a socket stream over a
// socket pair, a request stream with a raw peer, and the host's byte order
// for the RPC encoding. Header-only, as the kit library itself does not
// link the Dispatch library.
//
// SocketIOTest: fds[0] is this end (socketIO() wraps it in a
// TransparentSocketIO, which then owns and closes it), fds[1] the raw peer
// the test reads and writes; a fresh process-wide loop lives as long as the
// fixture.
#ifndef ZR_TESTS_KIT_TIO_H
#define ZR_TESTS_KIT_TIO_H

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/Dispatch/iostreamb.h"
#include "common/Dispatch/rpcstream.h"
#include "common/Dispatch/tiofactories.h"
#include "common/Dispatch/transparentio.h"
#include "kit/loop.h"
#include "kit/net.h"

namespace zrtest {

// A registered user of a stream that ignores every event.
class IdleUser : public TransparentIOUser {
 public:
  void inputReady(TransparentIO*) override {}
  void outputReady(TransparentIO*) override {}
};

// Keeps every answer to a connection request, with the id and the worker of
// its request (read at the answer: the response does not own the request).
class ResponseCollector : public TIOINETRequestUser {
 public:
  void tioInetResponse(TIOINETResponsePtr response) override {
    responses.push_back(response);
    ids.push_back(response->issuer()->id());
    workers.push_back(response->issuer()->worker());
  }
  std::vector<TIOINETResponsePtr> responses;
  std::vector<int> ids;
  std::vector<TIOINETFactory*> workers;
};

class SocketIOTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    if (fds[1] >= 0) close(fds[1]);
  }
  static void cycles(int n) { runCycles(n); }
  TransparentIOPtr socketIO() {
    SocketPtr s(new Socket(fds[0]));
    return TransparentIOPtr(new TransparentSocketIO(s));
  }
  // Replaces the pair (the old io owns and closes fds[0]).
  void freshPair() {
    if (fds[1] >= 0) close(fds[1]);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  }
  void peerWrite(const std::string& b) {
    ASSERT_EQ(write(fds[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // Reads from the peer end until n bytes came or the stream ended.
  std::string peerRead(size_t n) {
    std::string got;
    char buf[256];
    while (got.size() < n) {
      ssize_t m = read(fds[1], buf, sizeof buf);
      if (m <= 0) break;
      got.append(buf, static_cast<size_t>(m));
    }
    return got;
  }

  int fds[2] = {-1, -1};
  FreshLoop fresh_;  // constructed before SetUp, gone after TearDown
};

// An rpcstream s on one end of a socket pair (fd[0]), a raw peer on the
// other (fd[1]). The encoding is set directly, as a negotiation would leave
// it.
struct RpcLink {
  explicit RpcLink(bool binary = false, bool swap = false) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    EXPECT_TRUE(s.attach(fd[0]));
    s.setBinary(binary);
    s.setSwap(swap);
  }
  ~RpcLink() {
    s.close();
    ::close(fd[0]);
    ::close(fd[1]);
  }
  void peerSends(const std::string& b) {
    ASSERT_EQ(write(fd[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // Whatever has arrived at the peer, without waiting.
  std::string peerReceived() { return receivedSoFar(fd[1]); }
  // Header reads until one is complete or the stream fails (bounded).
  bool readHeader(RpcHdr& h) {
    for (int i = 0; i < 100; ++i) {
      s >> h;
      if (!s.good()) return false;
      if (!s.incomplete_request()) return true;
    }
    return false;
  }

  int fd[2];
  rpcstream s;
};

// Whether this host writes binary RPC numbers little-endian.
inline bool littleEndian() { return iosb::byteOrderLetter() == 'l'; }

}  // namespace zrtest

#endif
