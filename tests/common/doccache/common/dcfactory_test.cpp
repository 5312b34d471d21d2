// The data connection factory against peers of the test's own on
// 127.0.0.1, the document cache stand-in's passive port and a real SOCKS4
// proxy.
#include "common/doccache/common/dcfactory.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/tifsocks4.h"
#include "kit/danted.h"
#include "kit/inet.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/stashkeep.h"

namespace {

using zrtest::loopback;

// The 24 bytes a factory-made connection is expected to send, closing NUL included. Peer reads
// exactly this many.
const std::string kClientHeader("KVHDR\nver=1\ntype=7\nZ=0\n\0", 24);

std::string answerHeader(const std::string& extra = "") {
  return std::string("KVHDR\nver=1\ntype=7\nZ=0\n") + extra + '\0';
}

// A loopback peer on a thread of its own: accepts one connection, reads the
// client's 24 header bytes (kept in received), sends its answer, then holds
// the connection until the client closes or stop(). Every wait is bounded.
class Peer {
 public:
  // kAnswer reads the client header, then sends the answer. kCloseAtOnce accepts and closes
  // without reading. kSilent reads the header but never answers, which keeps the client
  // negotiating.
  enum Mode { kAnswer, kCloseAtOnce, kSilent };
  // The socket is listening before the thread starts, so port() is usable as soon as construction
  // returns.
  explicit Peer(Mode mode, const std::string& answer = "") : mode_(mode), answer_(answer) {
    fd_ = zrtest::listenLoopback(4, &port_);
    thread_ = std::thread([this] { run_(); });
  }
  // stop_ ends each of the thread's 50 ms polling loops. The join comes before the listening
  // socket is closed, so the thread never polls a closed descriptor.
  ~Peer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // Waiting for done_ means received_ is read only after the thread has stopped appending to it.
  // For kCloseAtOnce this returns an empty string.
  std::string received() const {
    while (!done_) usleep(1000);
    return received_;
  }

 private:
  void run_() {
    int c = -1;
    // The accept wait is bounded at 200 polls of 50 ms.
    for (int i = 0; i < 200 && c < 0 && !stop_; ++i)
      if (zrtest::readableWithin(fd_, 50)) c = accept(fd_, nullptr, nullptr);
    if (c >= 0 && mode_ != kCloseAtOnce) {
      for (int i = 0; i < 200 && received_.size() < 24 && !stop_; ++i) {
        if (!zrtest::readableWithin(c, 50)) continue;
        char b[64];
        // Each read asks only for what is missing of the 24 bytes, so nothing the client sends
        // after its header is consumed here.
        const ssize_t n = read(c, b, 24 - received_.size());
        if (n <= 0) break;
        received_.append(b, static_cast<size_t>(n));
      }
      // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test.
      if (mode_ == kAnswer) send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    }
    // done_ is set before the holding loop, so received() does not wait for the client to close.
    done_ = true;
    if (c >= 0 && mode_ == kCloseAtOnce) {
      close(c);
      c = -1;
    }
    // The connection is held open, and anything sent on it is discarded, until the client closes
    // or stop() is called.
    while (c >= 0 && !stop_) {
      if (!zrtest::readableWithin(c, 50)) continue;
      char b[64];
      if (read(c, b, sizeof b) <= 0) break;
    }
    if (c >= 0) close(c);
  }

  Mode mode_;
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::string received_;
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The recorded pointers keep the delivered connections alive after the callback returns.
struct MadeRecorder : DcConnectionFactoryUser {
  int dcConnectionMade(DcConnectionPtr c, DcConnectionFactory* f) override {
    made.push_back(c);
    factory = f;
    return 0;
  }
  std::vector<DcConnectionPtr> made;
  DcConnectionFactory* factory = nullptr;
};

// Reads until n bytes have arrived, or stops early at the first end or error.
std::string readAll(DcConnection& c, size_t n) {
  std::string got;
  char buf[256];
  while (got.size() < n) {
    const int r = c.read(buf, static_cast<int>(std::min(sizeof buf, n - got.size())));
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

class DcFactoryTest : public ::testing::Test {
 protected:
  // The SOCKS4 test installs a process-wide factory list. Resetting it here keeps that list from
  // affecting later tests.
  void TearDown() override { TIOINETFactories::instance(nullptr); }
  zrtest::FreshLoop loop_;
  DcConnectionFactory factory_;
};

TEST_F(DcFactoryTest, BlockingOutcomes) {
  {
    SCOPED_TRACE("nothing listens");
    zrtest::RefusingPort refusing;
    // In blocking form, make always returns a connection. A failure shows up as MYOWNERROR with a
    // kind: 1 when nothing accepts, 3 when the peer closes.
    DcConnectionPtr c = factory_.make(loopback(refusing.port()), nullptr);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->state(), DcConnection::MYOWNERROR);
    EXPECT_EQ(c->errorKind(), 1);
    EXPECT_STREQ(DcConnection::errorText(c->errorKind()), "Could not connect");
  }
  {
    SCOPED_TRACE("accepts and closes");
    Peer peer(Peer::kCloseAtOnce);
    DcConnectionPtr c = factory_.make(loopback(peer.port()), nullptr);
    EXPECT_EQ(c->state(), DcConnection::MYOWNERROR);
    EXPECT_EQ(c->errorKind(), 3);
  }
  {
    SCOPED_TRACE("valid header with yourtcp, then data");
    const std::string data(1000, 'd');
    Peer peer(Peer::kAnswer, answerHeader("yourtcp=192.0.2.44,6000\n") + data);
    DcConnectionPtr c = factory_.make(loopback(peer.port()), nullptr);
    ASSERT_EQ(c->state(), DcConnection::NEGOTIATED);
    EXPECT_EQ(peer.received(), kClientHeader);
    EXPECT_EQ(c->attributes().thisAddress, INETAddress("192.0.2.44", 6000));
    // thatAddress stays the address dialled, while the answer's yourtcp= replaces thisAddress.
    EXPECT_EQ(c->attributes().thatAddress, loopback(peer.port()));
    EXPECT_EQ(readAll(*c, data.size()), data);
  }
  // A blocking make leaves nothing pending in the factory.
  EXPECT_EQ(factory_.connectingCount(), 0);
  EXPECT_EQ(factory_.negotiatingCount(), 0);
}

TEST_F(DcFactoryTest, EventDrivenDeliversOnceAfterNegotiation) {
  Peer peer(Peer::kAnswer, answerHeader("mytcp=192.0.2.45,4712\n") + "hello");
  MadeRecorder user;
  DcConnectionPtr immediate = factory_.make(loopback(peer.port()), &user);
  // With a user, make returns no connection and delivers it later from the loop.
  EXPECT_FALSE(immediate.ok());
  EXPECT_TRUE(user.made.empty());  // never from inside make
  ASSERT_TRUE(zrtest::runUntil([&] { return !user.made.empty(); }, 10.0));
  // Running a few more cycles after the first delivery shows that no second delivery follows.
  zrtest::runCycles(3);
  ASSERT_EQ(user.made.size(), 1u);
  EXPECT_EQ(user.factory, &factory_);
  DcConnectionPtr c = user.made[0];
  ASSERT_EQ(c->state(), DcConnection::NEGOTIATED);
  EXPECT_EQ(c->attributes().thatAddress, INETAddress("192.0.2.45", 4712));
  EXPECT_EQ(peer.received(), kClientHeader);
  EXPECT_EQ(readAll(*c, 5), "hello");
  EXPECT_EQ(factory_.connectingCount(), 0);
  EXPECT_EQ(factory_.negotiatingCount(), 0);
}

TEST_F(DcFactoryTest, EventDrivenFailuresComeBackAsConnections) {
  {
    SCOPED_TRACE("peer closes during the header exchange");
    Peer peer(Peer::kCloseAtOnce);
    MadeRecorder user;
    EXPECT_FALSE(factory_.make(loopback(peer.port()), &user).ok());
    ASSERT_TRUE(zrtest::runUntil([&] { return !user.made.empty(); }, 10.0));
    EXPECT_EQ(user.made[0]->state(), DcConnection::MYOWNERROR);
    EXPECT_EQ(user.made[0]->errorKind(), 3);
  }
  {
    SCOPED_TRACE("nothing listens");
    zrtest::RefusingPort refusing;
    MadeRecorder user;
    // Either outcome is accepted here: a refused connection returned at once with no callback, or
    // none returned and exactly one delivered later. Both must carry kind 1.
    DcConnectionPtr at = factory_.make(loopback(refusing.port()), &user);
    if (!at.ok()) {
      ASSERT_TRUE(zrtest::runUntil([&] { return !user.made.empty(); }, 10.0));
    }
    DcConnectionPtr c = at.ok() ? at : user.made[0];
    EXPECT_EQ(c->errorKind(), 1);
    EXPECT_LE(user.made.size(), at.ok() ? 0u : 1u);
  }
  EXPECT_EQ(factory_.connectingCount(), 0);
  EXPECT_EQ(factory_.negotiatingCount(), 0);
}

TEST_F(DcFactoryTest, CancelWhileConnectingAndWhileNegotiating) {
  Peer silent(Peer::kSilent);
  MadeRecorder connecting, negotiating;
  factory_.make(loopback(silent.port()), &connecting);
  // Right after make, the connection may be in either phase, but it is counted in exactly one.
  EXPECT_EQ(factory_.connectingCount() + factory_.negotiatingCount(), 1);
  factory_.cancel(&connecting);

  Peer silent2(Peer::kSilent);
  factory_.make(loopback(silent2.port()), &negotiating);
  // Against a kSilent peer the header is never answered, so the connection stays negotiating until
  // it is cancelled.
  ASSERT_TRUE(zrtest::runUntil([&] { return factory_.negotiatingCount() == 1; }, 10.0));
  EXPECT_EQ(factory_.connectingCount(), 0);
  factory_.cancel(&negotiating);
  EXPECT_EQ(factory_.negotiatingCount(), 0);
  // After the loop has run, neither cancelled user has been called.
  zrtest::runCycles(5);
  EXPECT_TRUE(connecting.made.empty());
  EXPECT_TRUE(negotiating.made.empty());
}

TEST(DcTwoWayMapTest, KeysAreUniqueOnBothSides) {
  int a, b, x, y;
  DcTwoWayMap m;
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(m.insert(&a, &x));
  // A failed insert leaves the map unchanged. After insert(&b, &x) fails, no entry for &b remains.
  EXPECT_FALSE(m.insert(&a, &y));  // user held
  EXPECT_FALSE(m.insert(&b, &x));  // object held: the user side is taken back
  const void* out = nullptr;
  EXPECT_FALSE(m.findByUser(&b, out));
  EXPECT_TRUE(m.insert(&b, &y));
  EXPECT_TRUE(m.findByObject(&y, out));
  EXPECT_EQ(out, &b);
  EXPECT_TRUE(m.removeByUser(&a, out));
  EXPECT_EQ(out, &x);
  EXPECT_FALSE(m.findByObject(&x, out));
  EXPECT_TRUE(m.removeByObject(&y, out));
  EXPECT_EQ(out, &b);
  EXPECT_TRUE(m.empty());
  // Pointers that differ only above the low 32 bits stay apart.
  const void* low = reinterpret_cast<const void*>(uintptr_t{0x1000});
  const void* high = reinterpret_cast<const void*>((uintptr_t{1} << 40) | 0x1000);
  EXPECT_TRUE(m.insert(low, &x));
  EXPECT_TRUE(m.insert(high, &y));
  EXPECT_EQ(m.count(), 2);
}

TEST_F(DcFactoryTest, MisuseIsFatal) {
  // The cases are: the same user twice; cancel by a user that was never registered; cancel after
  // delivery, once the user is no longer held; and deleting the factory while a make is still
  // pending.
  EXPECT_DEATH(
      {
        Peer silent(Peer::kSilent);
        MadeRecorder user;
        DcConnectionFactory f;
        f.make(loopback(silent.port()), &user);
        f.make(loopback(silent.port()), &user);
      },
      "could not insert a new");
  EXPECT_DEATH(
      {
        MadeRecorder user;
        DcConnectionFactory f;
        f.cancel(&user);
      },
      "neither connecting nor negotiating");
  EXPECT_DEATH(
      {
        Peer peer(Peer::kAnswer, answerHeader());
        MadeRecorder user;
        DcConnectionFactory f;
        f.make(loopback(peer.port()), &user);
        zrtest::runUntil([&] { return !user.made.empty(); }, 10.0);
        f.cancel(&user);
      },
      "neither connecting nor negotiating");
  EXPECT_DEATH(
      {
        Peer silent(Peer::kSilent);
        MadeRecorder user;
        DcConnectionFactory* f = new DcConnectionFactory;
        f->make(loopback(silent.port()), &user);
        delete f;
      },
      "there are still some people registered");
}

TEST_F(DcFactoryTest, NegotiatesWithTheCacheStandInsPassivePort) {
  zrtest::ReservedPort passive;
  zrtest::StashKeep sk;
  ASSERT_TRUE(sk.start({"-passive-port", std::to_string(passive.port())}));
  passive.release();
  DcConnectionPtr c;
  ASSERT_TRUE(zrtest::waitFor(
      [&] {
        c = factory_.make(loopback(passive.port()), nullptr);
        return c->state() == DcConnection::NEGOTIATED;
      },
      20.0));
  // The stand-in names the client's endpoint and its own.
  EXPECT_EQ(c->attributes().thatAddress, loopback(passive.port()));
  EXPECT_EQ(std::string(c->attributes().thisAddress.ipString()), "127.0.0.1");
  EXPECT_NE(c->attributes().thisAddress.port(), 0);
}

TEST_F(DcFactoryTest, ConnectsThroughARealSocks4Proxy) {
  // The test is skipped, not failed, where the proxy program is absent.
  if (access(zrtest::Danted::kPath, X_OK) != 0)
    GTEST_SKIP() << zrtest::Danted::kPath << " is not installed";
  zrtest::Danted proxy;
  ASSERT_TRUE(proxy.start()) << proxy.log();
  // The connection is routed through a SOCKS4 proxy on loopback, set up as the process-wide
  // factory list. TearDown removes it again.
  TIOINETFactories* list = new TIOINETFactories;
  TIOINETFactorySOCKS4* socks =
      new TIOINETFactorySOCKS4(loopback(proxy.port()), zrtest::hostRule("127.0.0.1"), "zr-test");
  socks->setTimeout(TimeVal(5, 0));
  list->list().append(TIOINETFactoryPtr(socks));
  list->start();
  TIOINETFactories::instance(list);
  const std::string data = "through the proxy";
  Peer peer(Peer::kAnswer, answerHeader() + data);
  DcConnectionPtr c = factory_.make(loopback(peer.port()), nullptr);
  ASSERT_EQ(c->state(), DcConnection::NEGOTIATED) << proxy.log();
  EXPECT_EQ(peer.received(), kClientHeader);
  EXPECT_EQ(readAll(*c, data.size()), data);
  // The connection is dropped while the peer and the proxy are still running.
  c = nullptr;
}

}  // namespace
