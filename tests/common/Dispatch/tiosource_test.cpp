/*
 * Tests active INET sources over loopback TCP: blocking and callback connects, cancelling,
 * destruction, a SOCKS4 factory chosen by rule, and fatal misuse. Each test installs a
 * process-wide factory list through SourceTest::install, and TearDown clears it; the deny and
 * SOCKS4 cases show that the source connects through that list. Users records the callbacks of
 * both user kinds in order and can drop the test's reference to the source from inside one.
 * ObservedSource reports its own destruction through a flag. A make with a user returns 0 while
 * pending, and its callbacks arrive only from loop cycles, which runUntil and runCycles drive.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/Dispatch/connector.h"
#include "common/Dispatch/tifsocks4.h"
#include "common/Dispatch/tioinetsrc_a.h"
#include "kit/inet.h"
#include "kit/loop.h"
#include "kit/net.h"

namespace {

using zrtest::hostRule;
using zrtest::loopback;
using zrtest::readableWithin;
using zrtest::runUntil;

// Records the callbacks of both kinds, in order; optionally releases the
// source from inside the first one.
class Users : public TIOSourceActiveUser, public TIOSourceActiveUser_INET {
 public:
  void tioSrcAError(TIOSourceActive*) override { called("error"); }
  // The stream is kept so the test can still use it after the source that made it is gone.
  void tioSrcAReady(TIOSourceActive*, TransparentIOPtr stream) override {
    io = stream;
    called("ready");
  }
  void tioSrcAINETError(TIOSourceActive_INET*) override { called("inet-error"); }
  // The attributes are copied so the addresses can be checked after the callback has returned.
  void tioSrcAINETReady(TIOSourceActive_INET*, TransparentIOPtr stream,
                        const TIOINETAttributes& attrs) override {
    io = stream;
    attributes = attrs;
    called("inet-ready");
  }

  std::vector<std::string> events;
  TransparentIOPtr io;
  TIOINETAttributes attributes;
  // When set, the source pointer it points to is nulled on every callback, dropping the test's
  // reference from inside the callback.
  TIOSourceActive_INETPtr* releaseOnCall = nullptr;

 private:
  void called(const char* what) {
    events.push_back(what);
    if (releaseOnCall) *releaseOnCall = nullptr;
  }
};

// Tells when it is destroyed.
class ObservedSource : public TIOSourceActive_INET {
 public:
  ObservedSource(const INETAddress& target, bool* destroyed)
      : TIOSourceActive_INET(target, -1), destroyed_(destroyed) {}
  // The flag belongs to the test, so it must outlive the source.
  ~ObservedSource() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

class SourceTest : public ::testing::Test {
 protected:
  // Connecter's count is taken before the test so that later checks count only the connections
  // this test starts.
  void SetUp() override { connecting_ = Connecter::instance()->count(); }
  // Clears the process-wide list so that no factory carries over into the next test.
  void TearDown() override { TIOINETFactories::instance(nullptr); }

  // Installs a started list of these factories as the process-wide one.
  void install(const std::vector<TIOINETFactoryPtr>& factories) {
    TIOINETFactories* list = new TIOINETFactories();
    for (const TIOINETFactoryPtr& f : factories) list->list().append(f);
    list->start();
    TIOINETFactories::instance(list);
  }

  // A direct factory as the only element; returned for its pending count.
  TIOINETFactoryDirect* installDirect() {
    // The raw pointer is returned so the test can read its pending count while the list holds it.
    TIOINETFactoryDirect* direct = new TIOINETFactoryDirect();
    install({direct});
    return direct;
  }

  zrtest::FreshLoop loop_;
  int32_t connecting_ = 0;
};

TEST_F(SourceTest, BlockingMake) {
  int port = 0;
  const int listener = zrtest::listenLoopback(4, &port);
  ASSERT_GE(listener, 0);
  const zrtest::RefusingPort closed;
  const int unused = closed.port();
  ASSERT_GT(unused, 0);
  struct Case {
    const char* what;
    bool deny;
    int port;
    int expected;
  };
  // Each case expects 1 when connected and -1 otherwise. In the third case a listener exists, but
  // the deny rule placed ahead of the direct factory still yields -1.
  const Case cases[] = {
      {"connected", false, port, 1},
      {"nobody listens", false, unused, -1},
      {"refused by a deny rule", true, port, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.deny) {
      install({new TIOINETFactoryDeny(hostRule("127.0.0.1")), new TIOINETFactoryDirect()});
    } else {
      installDirect();
    }
    TIOSourceActive_INETPtr source = new TIOSourceActive_INET(loopback(c.port), -1);
    EXPECT_EQ(source->spare(), -1);
    TransparentIOPtr io;
    TIOINETAttributes attributes;
    // The attributes are pre-filled with a marker so a failed make can be shown to leave them
    // untouched.
    const INETAddress untouched("127.0.0.9", 9);
    attributes.thisAddress = untouched;
    // With no users the make blocks and answers at once, so nothing is left pending either way.
    ASSERT_EQ(source->make(io, attributes, nullptr, nullptr), c.expected);
    EXPECT_EQ(source->pendingCount(), 0);
    if (c.expected < 0) {
      EXPECT_FALSE(io.ok());
      EXPECT_EQ(attributes.thisAddress, untouched);
      continue;
    }
    ASSERT_TRUE(io.ok());
    EXPECT_EQ(attributes.thatAddress, loopback(port));
    EXPECT_TRUE(attributes.thisAddress.ok());
    EXPECT_NE(attributes.thisAddress, untouched);
    // The stream reaches the listener.
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(io->write("x", 1), 1);
    char b = 0;
    ASSERT_TRUE(readableWithin(peer, 2000));
    EXPECT_EQ(read(peer, &b, 1), 1);
    EXPECT_EQ(b, 'x');
    close(peer);
    // The generic form answers the same way.
    TransparentIOPtr second;
    // Given only a null generic user, the make blocks as well and returns 1 for the same target.
    EXPECT_EQ(source->make(second, nullptr), 1);
    EXPECT_TRUE(second.ok());
  }
  close(listener);
}

TEST_F(SourceTest, CallbackMakeAnswersOnceAndMayReleaseTheSource) {
  int port = 0;
  const int listener = zrtest::listenLoopback(8, &port);
  ASSERT_GE(listener, 0);
  const zrtest::RefusingPort closed;
  const int unused = closed.port();
  ASSERT_GT(unused, 0);
  struct Case {
    const char* what;
    int port;
    bool generic;
    bool inet;
    // When both users are given, the generic one is called before the INET one.
    std::vector<std::string> expected;  // when the attempt is pending
  };
  const Case cases[] = {
      {"INET user, connected", port, false, true, {"inet-ready"}},
      {"generic user, connected", port, true, false, {"ready"}},
      {"both users, connected", port, true, true, {"ready", "inet-ready"}},
      {"INET user, refused", unused, false, true, {"inet-error"}},
      {"both users, refused", unused, true, true, {"error", "inet-error"}},
  };
  TIOINETFactoryDirect* direct = installDirect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool destroyed = false;
    TIOSourceActive_INETPtr source = new ObservedSource(loopback(c.port), &destroyed);
    Users users;
    // The first callback drops the only reference, so the source must be destroyed by the time the
    // events are compared.
    users.releaseOnCall = &source;
    TransparentIOPtr io;
    TIOINETAttributes attributes;
    const int r =
        source->make(io, attributes, c.generic ? &users : nullptr, c.inet ? &users : nullptr);
    // A loopback refusal can be known during make itself; then -1 comes back and no callback is
    // made.
    if (r == -1 && c.port == unused) {
      // Refused before the loop ran: nobody is called, nothing is pending.
      EXPECT_EQ(source->pendingCount(), 0);
      // The predicate never holds, so this just runs the loop for 0.1 s to show that no late
      // callback arrives.
      runUntil([] { return false; }, 0.1);
      EXPECT_TRUE(users.events.empty());
      continue;
    }
    ASSERT_EQ(r, 0);
    EXPECT_FALSE(io.ok());
    EXPECT_EQ(source->pendingCount(), 1);
    EXPECT_TRUE(users.events.empty());  // never from inside make
    ASSERT_TRUE(runUntil([&] { return !users.events.empty(); }, 3.0));
    // Extra cycles give room for a second callback or a deferred destruction before the events are
    // compared.
    zrtest::runCycles(3);
    EXPECT_EQ(users.events, c.expected);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(direct->pendingCount(), 0);
    if (c.port == port) {
      ASSERT_TRUE(users.io.ok());
      if (c.inet) {
        EXPECT_EQ(users.attributes.thatAddress, loopback(port));
      }
    }
  }
  close(listener);
}

TEST_F(SourceTest, CancelWithdrawsEveryAttemptOfThatUserOnly) {
  int port = 0;
  const int listener = zrtest::listenLoopback(8, &port);
  ASSERT_GE(listener, 0);
  TIOINETFactoryDirect* direct = installDirect();
  TIOSourceActive_INETPtr source = new TIOSourceActive_INET(loopback(port), -1);
  Users cancelled, inetCancelled, other;
  TransparentIOPtr io;
  TIOINETAttributes attributes;
  ASSERT_EQ(source->make(io, &cancelled), 0);
  ASSERT_EQ(source->make(io, &cancelled), 0);
  ASSERT_EQ(source->make(io, attributes, nullptr, &inetCancelled), 0);
  ASSERT_EQ(source->make(io, attributes, nullptr, &other), 0);
  // All four pending attempts are passed on to the direct factory.
  EXPECT_EQ(direct->pendingCount(), 4);

  // The cast picks the generic-user overload. It withdraws both of that user's attempts (4 to 2);
  // the INET overload then removes one more, leaving only other's attempt in the Connecter.
  source->cancel(static_cast<TIOSourceActiveUser*>(&cancelled));
  EXPECT_EQ(source->pendingCount(), 2);
  source->cancel(static_cast<TIOSourceActiveUser_INET*>(&inetCancelled));
  EXPECT_EQ(source->pendingCount(), 1);
  EXPECT_EQ(direct->pendingCount(), 1);
  EXPECT_EQ(Connecter::instance()->count(), connecting_ + 1);

  ASSERT_TRUE(runUntil([&] { return !other.events.empty(); }, 3.0));
  zrtest::runCycles(5);
  // The cancelled users stay silent even after the remaining attempt completes.
  EXPECT_TRUE(cancelled.events.empty());
  EXPECT_TRUE(inetCancelled.events.empty());
  EXPECT_EQ(other.events, std::vector<std::string>{"inet-ready"});
  close(listener);
}

TEST_F(SourceTest, DestructionTellsGenericUsersAndCancels) {
  int port = 0;
  const int listener = zrtest::listenLoopback(8, &port);
  ASSERT_GE(listener, 0);
  TIOINETFactoryDirect* direct = installDirect();
  TIOSourceActive_INETPtr source = new TIOSourceActive_INET(loopback(port), -1);
  Users generic, inet;
  TransparentIOPtr io;
  TIOINETAttributes attributes;
  ASSERT_EQ(source->make(io, &generic), 0);
  ASSERT_EQ(source->make(io, attributes, nullptr, &inet), 0);

  // Dropping the last reference calls the generic user's error callback at once, tells INET users
  // nothing, and withdraws every attempt from the factory and the Connecter.
  source = nullptr;
  EXPECT_EQ(generic.events, std::vector<std::string>{"error"});
  EXPECT_TRUE(inet.events.empty());
  EXPECT_EQ(direct->pendingCount(), 0);
  EXPECT_EQ(Connecter::instance()->count(), connecting_);
  // Running the loop afterwards shows that no further callback arrives.
  runUntil([] { return false; }, 0.2);
  EXPECT_EQ(generic.events.size(), 1u);
  EXPECT_TRUE(inet.events.empty());
  close(listener);
}

TEST_F(SourceTest, ConnectsThroughTheSocksFactoryInTheList) {
  // The proxy is the test itself: a loopback listener whose side of the
  // exchange runs between the cycles of the loop.
  int proxyPort = 0;
  const int proxy = zrtest::listenLoopback(4, &proxyPort);
  ASSERT_GE(proxy, 0);
  int directPort = 0;
  const int directListener = zrtest::listenLoopback(4, &directPort);
  ASSERT_GE(directListener, 0);
  // Only the port 4711 of 127.0.0.1 is reached through the proxy; nothing
  // ever connects to it.
  const INETAddress target = loopback(4711);
  TIOINETFactorySOCKS4* socks = new TIOINETFactorySOCKS4(
      loopback(proxyPort),
      TCPMatch(inet_addr("127.0.0.1"), 0xffffffffu, 4711, TCPMatch::TA_POS, TCPMatch::TP_EQ),
      "tio-test");
  socks->setTimeout(TimeVal(3, 0));
  install({socks, new TIOINETFactoryDirect()});

  TIOSourceActive_INETPtr source = new TIOSourceActive_INET(target, -1);
  Users users;
  TransparentIOPtr io;
  TIOINETAttributes attributes;
  ASSERT_EQ(source->make(io, attributes, nullptr, &users), 0);
  // The loop must run for the factory to connect, so the proxy listener is polled between cycles.
  ASSERT_TRUE(runUntil([&] { return readableWithin(proxy, 0); }, 3.0));
  const int peer = accept(proxy, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::string request;
  ASSERT_TRUE(runUntil(
      [&] {
        char buf[64];
        if (readableWithin(peer, 0)) {
          const ssize_t n = read(peer, buf, sizeof buf);
          if (n > 0) request.append(buf, static_cast<size_t>(n));
        }
        // A SOCKS4 connect request here is 8 header bytes plus the 8-byte user id and its
        // terminating zero: 17 bytes.
        return request.size() >= 17;
      },
      3.0));
  EXPECT_EQ(request, std::string("\x04\x01\x12\x67\x7f\x00\x00\x01tio-test", 16) + '\0');
  // Granted, with the target's first bytes right behind the reply.
  const std::string reply = std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8) + "hi";
  ASSERT_EQ(write(peer, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  ASSERT_TRUE(runUntil([&] { return !users.events.empty(); }, 3.0));
  ASSERT_EQ(users.events, std::vector<std::string>{"inet-ready"});
  EXPECT_EQ(users.attributes.thatAddress, target);
  // A connection through the proxy reports no local address.
  EXPECT_FALSE(users.attributes.thisAddress.ok());
  char buf[8] = {0};
  // The two bytes that came after the reply arrive here, showing the handshake did not swallow
  // them.
  EXPECT_EQ(users.io->read(buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");
  ASSERT_EQ(users.io->write("yo", 2), 2);
  ASSERT_TRUE(readableWithin(peer, 2000));
  EXPECT_EQ(read(peer, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "yo");

  // A target outside the rule goes on to the direct factory.
  TIOSourceActive_INETPtr plain = new TIOSourceActive_INET(loopback(directPort), -1);
  TransparentIOPtr direct;
  // The blocking make returns 1 through the direct factory, and the proxy never sees a connection.
  EXPECT_EQ(plain->make(direct, nullptr), 1);
  EXPECT_FALSE(readableWithin(proxy, 0));
  EXPECT_TRUE(readableWithin(directListener, 1000));
  close(peer);
  close(directListener);
  close(proxy);
}

TEST_F(SourceTest, Misuse) {
  EXPECT_DEATH(TIOSourceActive_INETPtr s = new TIOSourceActive_INET(INETAddress(), -1),
               "TIOSourceActive_INET::TIOSourceActive_INET\\(\\): invalid address; file: "
               "src/common/Dispatch/tioinetsrc_a;");
  TIOSourceActive_INETPtr anyAddress = new TIOSourceActive_INET(INETAddress("0.0.0.0", 80), -1);
  EXPECT_EQ(anyAddress->target().port(), 80);
  Users nobody;
  // Cancelling a user that has no attempt pending is fatal.
  EXPECT_DEATH(anyAddress->cancel(static_cast<TIOSourceActiveUser*>(&nobody)),
               "TIOSourceActive_INET::cancel_\\(\\): no such user found in my list");
}

}  // namespace
