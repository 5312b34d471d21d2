/*
 * Tests the SOCKS4 connection factory against scripted fake proxies on loopback threads and, when
 * it is installed, a real proxy run by zrtest::Danted. FakeProxy runs on a ThreadedListener
 * thread: it accepts one connection, records the CONNECT request under a mutex, then sends its
 * scripted reply pieces. The fixture's exchange drives one request either blocking or through the
 * event loop. For a loop request it checks that exactly one answer arrives and that the factory's
 * three wait counts and the Connecter count are back where they started. readFromStream reads
 * tunnel bytes, including any the factory put back after the reply.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/connector.h"
#include "common/Dispatch/tifsocks4.h"
#include "kit/capture.h"
#include "kit/danted.h"
#include "kit/inet.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/process.h"
#include "kit/strings.h"
#include "kit/tio.h"

namespace {

using zrtest::bytes;
using zrtest::Clock;
using zrtest::hostRule;
using zrtest::loopback;
using zrtest::readableWithin;
using zrtest::runUntil;
using zrtest::secondsSince;

typedef SmartPtr<TIOINETFactorySOCKS4> Socks4Ptr;

// A SOCKS4 reply granting the request: reply version 0, status 0x5a, then port and address bytes
// left zero; 8 bytes in all.
const std::string kGranted = bytes({0, 0x5a, 0, 0, 0, 0, 0, 0});

// Reads n bytes from a stream the factory handed out (a socket stream, or a
// put-back stream over one), never blocking longer than the time given.
std::string readFromStream(const TransparentIOPtr& io, int n, double seconds) {
  const Clock::time_point t0 = Clock::now();
  std::string got;
  // Each pass polls for at most 100 ms, so the deadline is checked again even while the socket
  // stays silent.
  while (static_cast<int>(got.size()) < n && secondsSince(t0) < seconds) {
    TransparentIO* beneath = io.ptr();
    TransparentBReadIO* breader = dynamic_cast<TransparentBReadIO*>(beneath);
    // A put-back stream with nothing queued is looked through to the stream beneath, whose socket
    // can be polled.
    if (breader && breader->queued() == 0) beneath = breader->io().ptr();
    TransparentSocketIO* sock = dynamic_cast<TransparentSocketIO*>(beneath);
    // Queued put-back bytes are already in memory, so they are read without polling; a stream that
    // is neither kind is read directly.
    if (!(breader && breader->queued() > 0) && sock && !readableWithin(sock->socket()->fd(), 100)) {
      continue;
    }
    char buf[64];
    // Never asks for more than the bytes still wanted, nor more than the buffer holds; a result of
    // 0 or less ends the loop early.
    const int r = io->read(buf, std::min(n - static_cast<int>(got.size()), 64));
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// A loopback listener served by a thread of its own until stop().
class ThreadedListener {
 public:
  // fd_ stays -1 if the listener cannot be set up, and the thread bodies check for that before
  // using it.
  ThreadedListener() { fd_ = zrtest::listenLoopback(4, &port_); }
  ~ThreadedListener() {
    // The thread is joined before the listener is closed, so it never polls a descriptor that has
    // been closed.
    stop();
    if (fd_ >= 0) close(fd_);
  }
  void start(const std::function<void()>& body) { thread_ = std::thread(body); }
  // Asks the thread to end and waits for it.
  void stop() {
    // The thread bodies check stopping() after each bounded wait, so join returns within one wait
    // period.
    stop_ = true;
    // stop() may run twice, once from the owner's destructor and once from this one; the second
    // call finds nothing joinable.
    if (thread_.joinable()) thread_.join();
  }
  bool stopping() const { return stop_; }
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the test thread writes it while the worker thread reads it.
  std::atomic<bool> stop_{false};
};

// A loopback peer posing as a SOCKS4 proxy, on its own thread: it accepts
// one connection, records the CONNECT request, then plays its script. Every
// wait is bounded, so the thread always ends within a few seconds.
class FakeProxy {
 public:
  struct Script {
    bool closeAtOnce = false;         // close before reading anything
    std::vector<std::string> pieces;  // sent after the request, 50 ms apart
    bool closeAfterPieces = false;    // else wait for the client to close
  };

  explicit FakeProxy(const Script& script) : script_(script) {
    // The thread starts in the constructor body, after every member it touches exists; script_ is
    // declared before peer_, so it is set even before peer_ is built.
    peer_.start([this] { run_(); });
  }
  // Joining here, before any member is destroyed, keeps run_ from touching request_ or mutex_
  // after they are gone.
  ~FakeProxy() { peer_.stop(); }

  int port() const { return peer_.port(); }
  bool accepted() const { return accepted_; }
  bool finished() const { return finished_; }
  bool waitFinished(double seconds) const {
    const Clock::time_point t0 = Clock::now();
    while (!finished_ && secondsSince(t0) < seconds) usleep(10000);
    return finished_;
  }
  std::string request() {
    std::lock_guard<std::mutex> g(mutex_);
    return request_;
  }

 private:
  bool waitIn_(int fd, const Clock::time_point& t0) {
    // t0 is the start of run_, so the 5 s is one budget for the whole script, not a limit per
    // wait.
    while (!peer_.stopping() && secondsSince(t0) < 5.0) {
      if (readableWithin(fd, 50)) return true;
    }
    return false;
  }

  void run_() {
    const Clock::time_point t0 = Clock::now();
    int c = -1;
    // accept runs only once the listener is readable, so a stop request never leaves the thread
    // blocked in accept.
    if (peer_.fd() >= 0 && waitIn_(peer_.fd(), t0)) c = accept(peer_.fd(), nullptr, nullptr);
    if (c >= 0) {
      accepted_ = true;
      if (!script_.closeAtOnce) play_(c, t0);
      close(c);
    }
    // Set even when nothing was accepted, so waitFinished returns once the thread is done either
    // way.
    finished_ = true;
  }

  void play_(int c, const Clock::time_point& t0) {
    // The request: 8 bytes, the user id, a NUL.
    std::string got;
    // The shortest request is 9 bytes (8 fixed plus the NUL of an empty user id), and it ends at
    // the first trailing NUL.
    while (got.size() < 9 || got.back() != '\0') {
      char buf[64];
      if (!waitIn_(c, t0)) return;
      const ssize_t r = read(c, buf, sizeof buf);
      if (r <= 0) return;
      got.append(buf, static_cast<size_t>(r));
      std::lock_guard<std::mutex> g(mutex_);
      // Updated after every read, so a test can see how far the request got, e.g. 0 bytes when
      // cancelled before writing.
      request_ = got;
    }
    for (const std::string& piece : script_.pieces) {
      if (send(c, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) {
        return;
      }
      // The 50 ms gap lets the client see each piece in a separate read.
      usleep(50000);
    }
    // Returning closes the connection in run_ right after the pieces.
    if (script_.closeAfterPieces) return;
    char buf[64];
    // Drains until the client closes (read returns 0), a stop is asked for, or the budget runs
    // out.
    while (waitIn_(c, t0) && read(c, buf, sizeof buf) > 0) {
    }
  }

  Script script_;
  ThreadedListener peer_;
  std::atomic<bool> accepted_{false};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  std::string request_;
};

using zrtest::ResponseCollector;

class Socks4FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A peer that has gone away must fail a write, not end the process.
    signal(SIGPIPE, SIG_IGN);
    // Baseline for the Connecter count, which every loop exchange must return to.
    connecting_ = Connecter::instance()->count();
  }

  Socks4Ptr factory(int proxyPort, const char* ruleHost, const char* user = "abc") {
    // Only targets matching the rule host go through the proxy; others are answered with error 1.
    return new TIOINETFactorySOCKS4(loopback(proxyPort), hostRule(ruleHost), user);
  }

  // One request through the factory, blocking or answered from the loop.
  // For a non-blocking request: exactly one answer, and nothing left in
  // flight afterwards. beforeLoop runs between connect and the first cycle.
  TIOINETResponsePtr exchange(const Socks4Ptr& f, const INETAddress& target, bool blocking,
                              const std::function<void()>& beforeLoop = nullptr) {
    // A request with no user is served blocking, and its answer is the return value.
    if (blocking) return f->connect(new TIOINETRequest(target, nullptr));
    ResponseCollector user;
    TIOINETRequestPtr request = new TIOINETRequest(target, &user);
    TIOINETResponsePtr now = f->connect(request);
    // A loop request may still be answered at once, e.g. when the target falls outside the rule;
    // that answer is returned without running the loop.
    if (now.ok()) return now;
    if (beforeLoop) beforeLoop();
    EXPECT_TRUE(runUntil([&] { return !user.responses.empty(); }, 4.0));
    // Three more cycles give a second, wrong answer the chance to show up before the count is
    // checked.
    zrtest::runCycles(3);
    EXPECT_EQ(user.responses.size(), 1u);
    EXPECT_EQ(f->serverWaitCount() + f->outWaitCount() + f->inWaitCount(), 0);
    EXPECT_EQ(Connecter::instance()->count(), connecting_);
    // A null response makes the caller's ASSERT_TRUE(r.ok()) fail instead of reading past an empty
    // vector.
    if (user.responses.empty()) return TIOINETResponsePtr();
    EXPECT_EQ(user.responses[0]->issuer(), request.ptr());
    return user.responses[0];
  }

  zrtest::FreshLoop loop_;
  int32_t connecting_ = 0;
};

TEST_F(Socks4FactoryTest, WritesTheConnectRequestAndHandsOutTheTunnel) {
  struct Case {
    const char* user;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", bytes({4, 1, 0, 0x50, 10, 0, 0, 1, 'a', 'b', 'c', 0})},
      {"", bytes({4, 1, 0, 0x50, 10, 0, 0, 1, 0})},
  };
  // The target is only named inside the request to the loopback peer.
  const INETAddress target("10.0.0.1", 80);
  for (const Case& c : cases) {
    for (bool blocking : {true, false}) {
      SCOPED_TRACE(std::string("user \"") + c.user + (blocking ? "\", blocking" : "\", loop"));
      FakeProxy::Script script;
      script.pieces = {kGranted};
      FakeProxy proxy(script);
      Socks4Ptr f = factory(proxy.port(), "10.0.0.1", c.user);
      TIOINETResponsePtr r = exchange(f, target, blocking);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->error(), 0);
      EXPECT_TRUE(r->io().ok());
      EXPECT_EQ(r->attributes().thatAddress, target);
      // Only the far end is filled in; the local address is left unset.
      EXPECT_FALSE(r->attributes().thisAddress.ok());
      EXPECT_EQ(proxy.request(), c.expected);
      if (r->io().ok()) {
        // Handed out without registered users.
        EXPECT_EQ(r->io()->reader(), nullptr);
        EXPECT_EQ(r->io()->writer(), nullptr);
      }
    }
  }
}

TEST_F(Socks4FactoryTest, ReplyOutcomes) {
  struct Case {
    const char* what;
    FakeProxy::Script script;
    int expected;
    const char* blockingTrace;
    const char* loopTrace;
  };
  FakeProxy::Script twoPieces, rejected, badVersion, closeBeforeReply, partialReply, closeAtOnce;
  // The 8-byte grant split 3 + 5, sent as two pieces.
  twoPieces.pieces = {kGranted.substr(0, 3), kGranted.substr(3)};
  rejected.pieces = {bytes({0, 0x5b, 0, 0, 0, 0, 0, 0})};
  // Status granted, but the first byte is 4 where a reply carries 0.
  badVersion.pieces = {bytes({4, 0x5a, 0, 0, 0, 0, 0, 0})};
  // No pieces at all: the proxy closes right after reading the request.
  closeBeforeReply.closeAfterPieces = true;
  partialReply.pieces = {kGranted.substr(0, 3)};
  partialReply.closeAfterPieces = true;
  closeAtOnce.closeAtOnce = true;
  // An empty trace matches anywhere, because find("") returns 0, so those cases check no trace.
  const Case cases[] = {
      {"granted in two pieces", twoPieces, 0, "",
       "TIOINETFactorySOCKS4::inputReady(): funny: response not complete after one read\n"},
      {"rejected", rejected, 2,
       "TIOINETFactorySOCKS4::make_blocking_(): SOCKS error: Request rejected or failed\n",
       "TIOINETFactorySOCKS4::inputReady(): request denied for the following reason: "
       "\"Request rejected or failed\"\n"},
      {"bad version byte", badVersion, 2, "SOCKS error: Error not yet set\n",
       "TIOINETFactorySOCKS4::inputReady(): SOCKS protocol error\n"},
      {"closed before the reply", closeBeforeReply, 2,
       "TIOINETFactorySOCKS4::make_blocking_(): read 0 bytes blockingly (?)\n",
       "TIOINETFactorySOCKS4::inputReady(): eof while watching out for (pieces of) reply\n"},
      {"closed inside the reply", partialReply, 2, "read 0 bytes blockingly (?)\n",
       "eof while watching out for (pieces of) reply\n"},
      {"closed before the request was written", closeAtOnce, 2, "",
       "TIOINETFactorySOCKS4::inputReady(): eof or data input while watching out for output\n"},
  };
  const INETAddress target("127.0.0.1", 7);
  for (const Case& c : cases) {
    for (bool blocking : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (blocking ? ", blocking" : ", loop"));
      FakeProxy proxy(c.script);
      Socks4Ptr f = factory(proxy.port(), "127.0.0.1");
      zrtest::VerboseScope verbose(1);
      zrtest::StderrCapture err;
      // A proxy that closes at once has done so before the loop runs.
      TIOINETResponsePtr r = exchange(f, target, blocking, [&] {
        // Waiting for the proxy thread to end makes sure the close has happened before the loop's
        // first cycle.
        if (c.script.closeAtOnce) proxy.waitFinished(3.0);
      });
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->error(), c.expected);
      EXPECT_EQ(r->io().ok(), c.expected == 0);
      EXPECT_NE(err.text().find(blocking ? c.blockingTrace : c.loopTrace), std::string::npos);
    }
  }
}

TEST_F(Socks4FactoryTest, TargetBytesAfterTheReplyAreReadFirst) {
  // The second piece ends the reply and brings the first bytes of the
  // target; one read of 8 takes the reply's last 5 and "hel".
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "loop");
    FakeProxy::Script script;
    script.pieces = {kGranted.substr(0, 3), kGranted.substr(3) + "hello"};
    FakeProxy proxy(script);
    Socks4Ptr f = factory(proxy.port(), "127.0.0.1");
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    TIOINETResponsePtr r = exchange(f, INETAddress("127.0.0.1", 7), blocking);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->error(), 0);
    // In loop mode "hel" comes from the put-back bytes and "lo" from the socket.
    EXPECT_EQ(readFromStream(r->io(), 5, 3.0), "hello");
    if (!blocking) {
      EXPECT_NE(err.text().find("TIOINETFactorySOCKS4::inputReady(): have to put back 3 bytes\n"),
                std::string::npos);
    }
  }
}

TEST_F(Socks4FactoryTest, SilentProxyTimesOut) {
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "loop");
    FakeProxy proxy(FakeProxy::Script{});
    Socks4Ptr f = factory(proxy.port(), "127.0.0.1");
    // The default limit is 60 s; 300 ms keeps the test short.
    EXPECT_EQ(f->timeout().sec(), 60);
    f->setTimeout(TimeVal(0, 300000));
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    const Clock::time_point t0 = Clock::now();
    TIOINETResponsePtr r = exchange(f, INETAddress("127.0.0.1", 7), blocking);
    const double took = secondsSince(t0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->error(), 2);
    // The lower bound allows for timer slack below the 300 ms limit.
    EXPECT_GE(took, 0.25);
    EXPECT_LT(took, 30.0);  // only guards against a hang
    EXPECT_NE(err.text().find(blocking ? "TIOINETFactorySOCKS4::make_blocking_(): timed out "
                                         "waiting for the reply\n"
                                       : "TIOINETFactorySOCKS4::timerExpired(): timed out while "
                                         "waiting for the reply of the SOCKS server\n"),
              std::string::npos);
    // The proxy connection is closed, so the peer sees the end.
    EXPECT_TRUE(proxy.waitFinished(2.0));
    // The full request was written before the wait began: 8 fixed bytes, "abc" and a NUL make 12.
    EXPECT_EQ(proxy.request().size(), 12u);
  }
}

TEST_F(Socks4FactoryTest, ImmediateTimeOutEndsTheRequestOnce) {
  // A zero limit expires in the first cycle, whether the proxy connect has
  // completed by then or not: one answer, nothing left connecting.
  FakeProxy proxy(FakeProxy::Script{});
  Socks4Ptr f = factory(proxy.port(), "127.0.0.1");
  // A zero limit makes the timer expire in the first loop cycle.
  f->setTimeout(TimeVal(0, 0));
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  TIOINETResponsePtr r = exchange(f, INETAddress("127.0.0.1", 7), false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->error(), 2);
  EXPECT_NE(err.text().find("TIOINETFactorySOCKS4::timerExpired(): timed out while "),
            std::string::npos);
}

TEST_F(Socks4FactoryTest, CancelInEachStateCallsNobody) {
  // Each state is reached by waiting for its count: CONNECTING right after connect, WRITING once
  // outWaitCount is 1, READING once inWaitCount is 1.
  enum State { CONNECTING, WRITING, READING };
  for (State state : {CONNECTING, WRITING, READING}) {
    SCOPED_TRACE(state == CONNECTING ? "connecting" : state == WRITING ? "writing" : "reading");
    FakeProxy proxy(FakeProxy::Script{});
    Socks4Ptr f = factory(proxy.port(), "127.0.0.1");
    f->setTimeout(TimeVal(0, 200000));
    ResponseCollector user;
    TIOINETRequestPtr request = new TIOINETRequest(INETAddress("127.0.0.1", 7), &user);
    ASSERT_FALSE(f->connect(request).ok());
    ASSERT_EQ(f->serverWaitCount(), 1);
    if (state == WRITING) {
      ASSERT_TRUE(runUntil([&] { return f->outWaitCount() == 1; }, 3.0));
    } else if (state == READING) {
      ASSERT_TRUE(runUntil([&] { return f->inWaitCount() == 1; }, 3.0));
    }

    // Cancelling must drop the request from every wait list and the Connecter at once.
    request->cancel(&user);
    EXPECT_EQ(f->serverWaitCount() + f->outWaitCount() + f->inWaitCount(), 0);
    EXPECT_EQ(Connecter::instance()->count(), connecting_);
    // Past the time-out: the timer was stopped with the request.
    runUntil([] { return false; }, 0.4);
    EXPECT_TRUE(user.responses.empty());
    if (state != CONNECTING) {
      // The proxy stream was released and so closed.
      EXPECT_TRUE(proxy.waitFinished(2.0));
    }
    // Only in READING was the 12-byte request written before the cancel.
    EXPECT_EQ(proxy.request().size(), state == READING ? 12u : 0u);
  }
}

TEST_F(Socks4FactoryTest, TargetOutsideTheRuleIsPassedOn) {
  int port = 0;
  const int listener = zrtest::listenLoopback(4, &port);
  ASSERT_GE(listener, 0);
  Socks4Ptr f = factory(port, "127.0.0.1");
  ResponseCollector user;
  // Tried once with no user and once with one; both are answered at once with error 1, and no
  // worker is left attached.
  for (TIOINETRequestUser* u :
       {static_cast<TIOINETRequestUser*>(nullptr), static_cast<TIOINETRequestUser*>(&user)}) {
    TIOINETRequestPtr request = new TIOINETRequest(INETAddress("127.0.0.2", 80), u);
    TIOINETResponsePtr r = f->connect(request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->error(), 1);
    EXPECT_EQ(request->worker(), nullptr);
  }
  runUntil([] { return false; }, 0.1);
  EXPECT_TRUE(user.responses.empty());
  // No connect was attempted, since a pending connection would make the listener readable.
  EXPECT_FALSE(readableWithin(listener, 100));  // nobody connected to the proxy
  close(listener);
}

TEST_F(Socks4FactoryTest, ProxyNotReachable) {
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "loop");
    const zrtest::RefusingPort closed;
    ASSERT_GT(closed.port(), 0);
    Socks4Ptr f = factory(closed.port(), "127.0.0.1");
    // Nothing listens on the refused port, so both modes end with error 2.
    TIOINETResponsePtr r = exchange(f, INETAddress("127.0.0.1", 7), blocking);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->error(), 2);
  }
}

TEST_F(Socks4FactoryTest, DestroyedWithARequestInFlightIsFatal) {
  int port = 0;
  const int listener = zrtest::listenLoopback(4, &port);
  ASSERT_GE(listener, 0);
  ResponseCollector user;
  // The loop never runs, so the connect to the listener is still counted as waiting when the
  // factory is destroyed inside the death block.
  EXPECT_DEATH(
      {
        Socks4Ptr f = factory(port, "127.0.0.1");
        f->connect(new TIOINETRequest(INETAddress("127.0.0.1", 7), &user));
      },
      "TIOINETFactorySOCKS4::~TIOINETFactorySOCKS4\\(\\): still waiting for server connections "
      "to get ready; file: src/common/Dispatch/tifsocks4;");
  close(listener);
}

// ---- through a real SOCKS4 proxy

// A loopback listener that echoes, one connection after the other.
class EchoServer {
 public:
  EchoServer() {
    peer_.start([this] { run_(); });
  }
  ~EchoServer() { peer_.stop(); }
  int port() const { return peer_.port(); }

 private:
  void run_() {
    while (!peer_.stopping() && peer_.fd() >= 0) {
      // Polling 50 ms at a time lets the thread notice stop() between connections.
      if (!readableWithin(peer_.fd(), 50)) continue;
      const int c = accept(peer_.fd(), nullptr, nullptr);
      if (c < 0) continue;
      for (;;) {
        if (peer_.stopping()) break;
        if (!readableWithin(c, 50)) continue;
        char buf[256];
        const ssize_t r = read(c, buf, sizeof buf);
        // A closed or failed connection, or a short send, ends this connection and the server goes
        // back to accepting.
        if (r <= 0 || send(c, buf, static_cast<size_t>(r), MSG_NOSIGNAL) != r) break;
      }
      close(c);
    }
  }

  ThreadedListener peer_;
};

TEST_F(Socks4FactoryTest, RelaysThroughARealProxy) {
  // Skipped when the proxy program is not executable at its expected path.
  if (access(zrtest::Danted::kPath, X_OK) != 0)
    GTEST_SKIP() << zrtest::Danted::kPath << " is not installed";
  zrtest::Danted proxy;
  ASSERT_TRUE(proxy.start()) << proxy.log();
  EchoServer echo;
  const INETAddress target = loopback(echo.port());
  Socks4Ptr f = factory(proxy.port(), "127.0.0.1", "zr-test");
  f->setTimeout(TimeVal(5, 0));
  // The same factory serves both modes; each iteration's response goes out of scope before the
  // next, so the one-at-a-time echo server can take the second connection.
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "loop");
    TIOINETResponsePtr r = exchange(f, target, blocking);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->error(), 0) << proxy.log();
    EXPECT_EQ(r->attributes().thatAddress, target);
    const std::string text = blocking ? "through the tunnel" : "and once more from the loop";
    ASSERT_EQ(r->io()->write(text.data(), static_cast<int>(text.size())),
              static_cast<int>(text.size()));
    EXPECT_EQ(readFromStream(r->io(), static_cast<int>(text.size()), 3.0), text);
  }
  proxy.stop();
}

}  // namespace
