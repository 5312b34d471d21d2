// ClientConnectionPool over loopback connections: the answer header, peers
// that send their header in pieces, without a NUL or close early, lookups,
// the connection time-out, accept failures, make() and the attributes.
#include "server/stashkeep/conn/clconnpool.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "server/stashkeep/config/config.h"

namespace {

// Returns the port the kernel bound to this end of the socket; the pool knows each client by its
// address and this port, so both the expected answer and the lookups below are built from it.
int localPort(int fd) {
  sockaddr_in sa{};
  socklen_t n = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
  return ntohs(sa.sin_port);
}

std::string answerFor(int port) {
  return "KVHDR\nver=1\ntype=7\nZ=0\nyourtcp=127.0.0.1," + std::to_string(port) + "\n" +
         std::string(1, '\0');
}

// A fatal assertion in a helper only leaves the helper, so a short write marks the test failed but
// the caller goes on.
void send(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Members are built in declaration order and destroyed in reverse, so the fresh loop exists before
// the pool and outlives it; port 0 lets the system pick a free port.
class PoolTest : public ::testing::Test {
 protected:
  // A client connected to the pool and accepted by it.
  int connectClient() {
    // Connects, then runs the loop until the pool's count grows, so the returned client has been
    // accepted; on a time-out only an expectation fails and the descriptor is still returned.
    const int fd = zrtest::connectLoopback(pool_.listeningPort());
    const int32_t before = pool_.count();
    EXPECT_TRUE(zrtest::runUntil([&] { return pool_.count() > before; }, 10.0));
    return fd;
  }
  zrtest::FreshLoop loop_;
  ClientConnectionPool pool_{0};
};

INETAddress loopback(int port) { return INETAddress("127.0.0.1", port); }

TEST_F(PoolTest, ListensOnAFreePortAndAnswersAHeaderOnce) {
  ASSERT_TRUE(pool_.listening());
  ASSERT_GT(pool_.listeningPort(), 0);
  EXPECT_EQ(pool_.connectionTimeout(), 180);
  const int c = connectClient();
  // Everything after the first NUL is not part of the header and must not show up in the answer.
  send(c, std::string("KVHDR\nver=1\ntype=7\nZ=0\n") + '\0' + "trailing bytes dropped");
  ASSERT_TRUE(zrtest::runUntil([&] { return zrtest::readableWithin(c, 0); }, 10.0));
  // This comparison and the empty one below show that receivedSoFar consumes what it returns.
  EXPECT_EQ(zrtest::receivedSoFar(c), answerFor(localPort(c)));
  // Answered: no longer read, so a second header gets no answer.
  send(c, std::string("KVHDR\n") + '\0');
  zrtest::runCycles(10);
  EXPECT_EQ(zrtest::receivedSoFar(c), "");
  // An answered connection stays in the pool until someone takes it.
  EXPECT_EQ(pool_.count(), 1);
  ::close(c);
}

TEST_F(PoolTest, HeaderInPiecesIsAnsweredAfterTheNul) {
  const int c = connectClient();
  send(c, "KVHDR\nver=");
  zrtest::runCycles(5);
  send(c, "1\ntype=7\n");
  zrtest::runCycles(5);
  EXPECT_EQ(zrtest::receivedSoFar(c), "");
  ClientConnectionPtr conn;
  EXPECT_FALSE(pool_.get(loopback(localPort(c)), conn));
  // get reports false for an unanswered connection but still hands it out, so the test can wait on
  // its answered() flag.
  ASSERT_TRUE(conn.ok());  // found, but not answered: it stays
  EXPECT_EQ(pool_.count(), 1);
  send(c, std::string("Z=0\n") + '\0');
  ASSERT_TRUE(zrtest::runUntil([&] { return conn->answered(); }, 10.0));
  EXPECT_EQ(zrtest::receivedSoFar(c), answerFor(localPort(c)));
  ::close(c);
}

TEST_F(PoolTest, BytesWithoutNulAreDroppedWithoutWaiting) {
  const int c = connectClient();
  // Far more than any header, never a NUL: read and dropped as it comes.
  const std::string junk(200000, 'j');
  // The loop has no time limit: it ends only if the pool keeps reading, because otherwise the
  // socket buffers fill and send makes no progress.
  size_t at = 0;
  while (at < junk.size()) {
    const ssize_t n = ::send(c, junk.data() + at, junk.size() - at, MSG_DONTWAIT);
    if (n > 0) at += static_cast<size_t>(n);
    zrtest::runCycles(1, 1000);
  }
  zrtest::runCycles(20, 1000);
  EXPECT_EQ(zrtest::receivedSoFar(c), "");
  send(c, std::string(1, '\0'));
  ASSERT_TRUE(zrtest::runUntil([&] { return zrtest::readableWithin(c, 0); }, 10.0));
  EXPECT_EQ(zrtest::receivedSoFar(c), answerFor(localPort(c)));
  ::close(c);
}

TEST_F(PoolTest, PeerThatClosesOrResetsEarlyLeavesThePool) {
  const int c = connectClient();
  send(c, "KVHDR\n");
  ::close(c);
  EXPECT_TRUE(zrtest::runUntil([&] { return pool_.count() == 0; }, 10.0));

  // Reset before the pool has even accepted it.
  const int r = zrtest::connectLoopback(pool_.listeningPort());
  // Linger on with a zero time makes close send a reset instead of a normal close.
  const linger abort{1, 0};
  ::setsockopt(r, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(r);
  zrtest::runCycles(20, 5000);
  EXPECT_TRUE(zrtest::runUntil([&] { return pool_.count() == 0; }, 10.0));
  // The pool goes on accepting and answering.
  const int next = connectClient();
  send(next, std::string(1, '\0'));
  EXPECT_TRUE(zrtest::runUntil([&] { return zrtest::readableWithin(next, 0); }, 10.0));
  EXPECT_EQ(zrtest::receivedSoFar(next), answerFor(localPort(next)));
  // A connection reset before or during accept must not count as an accept failure.
  EXPECT_EQ(pool_.acceptFailures(), 0);
  ::close(next);
}

TEST_F(PoolTest, GetByAddressAndPort) {
  const int a = connectClient();
  const int b = connectClient();
  send(a, std::string(1, '\0'));
  send(b, std::string(1, '\0'));
  ASSERT_TRUE(zrtest::runUntil(
      [&] { return zrtest::readableWithin(a, 0) && zrtest::readableWithin(b, 0); }, 10.0));
  INETSocketPtr sock;
  // The right address with a port no peer has: none.
  EXPECT_FALSE(pool_.get(loopback(pool_.listeningPort()), sock));
  EXPECT_FALSE(sock.ok());
  EXPECT_FALSE(pool_.get(INETAddress("127.0.0.2", localPort(a)), sock));
  ASSERT_TRUE(pool_.get(loopback(localPort(b)), sock));
  ASSERT_TRUE(sock.ok());
  // Taking b removes it, leaving only a.
  EXPECT_EQ(pool_.count(), 1);
  INETSocketPtr again;
  EXPECT_FALSE(pool_.get(loopback(localPort(b)), again));  // gone from the pool
  // The socket handed out is the connection: bytes reach the peer.
  zrtest::receivedSoFar(b);
  // Blocking mode makes the four-byte write complete in one call.
  sock->setBlocking(true);
  EXPECT_EQ(sock->write("data", 4), 4);
  ASSERT_TRUE(zrtest::readableWithin(b, 10000));
  EXPECT_EQ(zrtest::receivedSoFar(b), "data");
  ::close(a);
  ::close(b);
}

TEST_F(PoolTest, ConnectionsNobodyTakesLeaveAtTheTimeOut) {
  // One second, down from the default of 180, so the test does not wait for minutes.
  pool_.setConnectionTimeout(1);
  const int waiting = connectClient();  // never sends its header
  const int unclaimed = connectClient();
  const int taken = connectClient();
  send(unclaimed, std::string(1, '\0'));
  send(taken, std::string(1, '\0'));
  ASSERT_TRUE(zrtest::runUntil(
      [&] { return zrtest::readableWithin(taken, 0) && zrtest::readableWithin(unclaimed, 0); },
      10.0));
  INETSocketPtr sock;
  ASSERT_TRUE(pool_.get(loopback(localPort(taken)), sock));
  // The waiting and unclaimed connections time out; taken left the pool already and does not
  // count.
  ASSERT_TRUE(zrtest::runUntil([&] { return pool_.count() == 0; }, 15.0));
  // Both left connections are closed; the one taken is not.
  zrtest::receivedSoFar(unclaimed);
  char byte;
  EXPECT_TRUE(zrtest::readableWithin(waiting, 5000));
  EXPECT_EQ(::read(waiting, &byte, 1), 0);
  EXPECT_TRUE(zrtest::readableWithin(unclaimed, 5000));
  EXPECT_EQ(::read(unclaimed, &byte, 1), 0);
  zrtest::receivedSoFar(taken);
  // Nothing arrives on the taken socket, so the pool did not close it.
  EXPECT_FALSE(zrtest::readableWithin(taken, 200));
  ::close(waiting);
  ::close(unclaimed);
  ::close(taken);
}

TEST(ClientConnectionPoolTest, PoolWhoseListenFailsIsInert) {
  zrtest::FreshLoop loop;
  int port = 0;
  // Holding the port with another listener makes the pool's own listen fail.
  const int held = zrtest::listenLoopback(4, &port);
  ASSERT_GE(held, 0);
  ClientConnectionPool pool(port);
  EXPECT_FALSE(pool.listening());
  EXPECT_EQ(pool.count(), 0);
  zrtest::runCycles(2);
  ::close(held);
  // A pool built without a port does not listen at all.
  ClientConnectionPool none;
  EXPECT_FALSE(none.listening());
}

TEST(ClientConnectionPoolTest, RunningOutOfDescriptorsLeavesThePoolListening) {
  zrtest::StderrCapture err;
  // Runs in a child process because it lowers the descriptor limit; the exit code 77 means the
  // limit could not be lowered.
  const int code = zrtest::runInChild([] {
    zrtest::FreshLoop loop;
    ClientConnectionPool pool(0);
    // One connection taken while descriptors are plenty, and one warning
    // written, so that every code path below has run once before (the
    // sanitizers' own checks need descriptors the first time round).
    const int first = zrtest::connectLoopback(pool.listeningPort());
    CHILD_CHECK(zrtest::runUntil([&] { return pool.count() == 1; }, 10.0));
    prog_warning("descriptor test: warming up");
    // The client socket is made before the limit drops, so connecting needs no new descriptor.
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    // No descriptor left for the pool to accept with.
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    // dup returns the lowest free descriptor number; with a limit equal to it, no further
    // descriptor can be opened, e.g. with 0 to 6 in use the limit becomes 7 and accept fails with
    // EMFILE.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return 77;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(pool.listeningPort()));
    CHILD_CHECK(::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0);
    // The result is not checked here; the counts are read before the limit is restored, while
    // accept still fails.
    zrtest::runUntil([&] { return pool.acceptFailures() > 0; }, 10.0);
    const int32_t failures = pool.acceptFailures();
    const int32_t count = pool.count();
    ::setrlimit(RLIMIT_NOFILE, &old);
    CHILD_CHECK(failures > 0);
    // Only the first connection is in the pool.
    CHILD_CHECK(count == 1);
    // Listening again: the queued connection is taken and answered.
    CHILD_CHECK(zrtest::runUntil([&] { return pool.count() == 2; }, 10.0));
    CHILD_CHECK(::write(c, "\0", 1) == 1);
    CHILD_CHECK(zrtest::runUntil([&] { return zrtest::readableWithin(c, 0); }, 10.0));
    // At most three failures: after one the pool pauses instead of retrying on every cycle.
    CHILD_CHECK(pool.acceptFailures() <= 3);  // paused, not spinning
    ::close(first);
    return 0;
  });
  ASSERT_NE(code, 77) << "the system would not lower the descriptor limit";
  EXPECT_EQ(code, 0) << err.text();
  EXPECT_NE(err.text().find(
                "ClientConnectionPool::inputReady(): could not accept a new connection (errno " +
                std::to_string(EMFILE) + ", global KvFile instances: "),
            std::string::npos)
      << err.text();
}

TEST(ClientConnectionPoolTest, MakeConnectsWithTheConfiguredTimeOut) {
  DcBaseConfiguration::instance(new DcBaseConfiguration("STASHKEEP", "stashkeep"));
  ClientConnectionPool pool;
  int port = 0;
  const int listener = zrtest::listenLoopback(4, &port);
  INETSocketPtr out;
  // Succeeds against a listener that never accepts, since the connection completes in its backlog.
  EXPECT_TRUE(pool.make(loopback(port), out));
  EXPECT_TRUE(out.ok());
  zrtest::RefusingPort refusing;
  // A refused connect fails and leaves the out pointer empty.
  EXPECT_FALSE(pool.make(loopback(refusing.port()), out));
  EXPECT_FALSE(out.ok());
  EXPECT_TRUE(pool.release());
  ::close(listener);
}

TEST(ClientConnectionPoolDeathTest, MisuseIsFatal) {
  // The threadsafe style starts a fresh copy of the test program for each death test, so the
  // configuration instance set by an earlier test is not there in the first block.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ClientConnectionPool pool;
        INETSocketPtr out;
        pool.make(INETAddress("127.0.0.1", 1), out);
      },
      "DcBaseConfiguration::instance\\(\\): no instance yet");
  EXPECT_DEATH(
      {
        DcBaseConfiguration::instance(new DcBaseConfiguration("STASHKEEP", "stashkeep"));
        ClientConnectionPool pool;
        INETSocketPtr out;
        pool.make(INETAddress(), out);
      },
      "ClientConnectionPool::make\\(\\): address not ok");
  EXPECT_DEATH(ClientConnectionPool::instance(),
               "ClientConnectionPool::instance\\(\\): instance not yet set");
  EXPECT_DEATH(
      {
        zrtest::FreshLoop loop;
        ClientConnectionPool pool(0);
        pool.inputReady(pool.listener()->fd() + 100);
      },
      "ClientConnectionPool::inputReady\\(\\): completely wrong");
}

TEST(ClientConnAttributesTest, FromText) {
  struct Case {
    const char* text;
    int32_t stayopen;
  };
  // Keys match in any case and may sit on any line; true, 1, false, 0 and no are recognised; any
  // other value, an empty text or a key not at the start of an entry leaves the setting unset as
  // -1.
  const Case cases[] = {
      {"StayOpen=TRUE", 1},    {"stayopen=1", 1},  {"stayopen=false", 0},
      {"stayopen=0", 0},       {"stayopen=no", 0}, {"stayopen=2", -1},
      {"stayopen=-1", -1},     {"", -1},           {"other=1\nSTAYOPEN=true\n", 1},
      {"x stayopen=true", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClientConnAttributes(c.text).stayopen(), c.stayopen) << c.text;

  ClientConnAttributes a("stayopen=true");
  // Merging only copies settings that are set, so an unset one keeps 1 and a set false overrides
  // it.
  a.merge(ClientConnAttributes());  // unset settings copy nothing
  EXPECT_EQ(a.stayopen(), 1);
  a.merge(ClientConnAttributes("stayopen=false"));
  EXPECT_EQ(a.stayopen(), 0);
}

}  // namespace
