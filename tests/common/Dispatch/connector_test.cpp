/*
 * Tests the shared Connecter: beginRequest starts a connect to the record's target, and the result
 * comes back in a later loop cycle through connected or connectError, with the caller's record
 * handed back unchanged. count() rises by one per pending request and falls back when the request
 * is reported, times out or is cancelled; the timer of a finished request must not fire
 * afterwards. Targets are a loopback listener, a port that refuses connections and a listener
 * whose queue is full, so connects there time out.
 */
#include "common/Dispatch/connector.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "kit/capture.h"
#include "kit/inet.h"
#include "kit/loop.h"
#include "kit/net.h"

namespace {

using zrtest::Clock;
using zrtest::FullListener;
using zrtest::loopback;
using zrtest::runUntil;
using zrtest::secondsSince;

// A condition that is never true: runs the loop for the whole time, to show that no late callbacks
// come.
void runFor(double seconds) {
  runUntil([] { return false; }, seconds);
}

// Records every callback; optionally runs an action inside connectError.
class ConnectRecorder : public ConnecterUser {
 public:
  void connected(const ConnectRecord& record, INETSocketPtr socket) override {
    records.push_back(record);
    // Kept so the test can read through the connected socket.
    sockets.push_back(socket);
    ++connects;
  }
  void connectError(const ConnectRecord& record) override {
    records.push_back(record);
    ++errors;
    // Runs inside the callback, so a test can begin a request from there.
    if (onError) onError();
  }
  int calls() const { return connects + errors; }

  std::vector<ConnectRecord> records;
  std::vector<INETSocketPtr> sockets;
  int connects = 0;
  int errors = 0;
  std::function<void()> onError;
};

TEST(ConnecterTest, ConnectsToALoopbackListenerFromTheLoop) {
  int port = 0;
  int l = zrtest::listenLoopback(8, &port);
  ASSERT_GE(l, 0);
  ConnectRecorder user;
  Connecter* c = Connecter::instance();
  // Counted from the current value, since the Connecter is shared by all tests in the process.
  const int32_t before = c->count();
  // Target, tag 5 and a 3 s time-out, as checked in the returned record below.
  ASSERT_TRUE(c->beginRequest(&user, ConnectRecord(loopback(port), 5, 3)));
  EXPECT_EQ(c->count(), before + 1);
  // Never called from inside beginRequest, even when loopback completes at once.
  EXPECT_EQ(user.calls(), 0);

  ASSERT_TRUE(runUntil([&] { return user.calls() > 0; }, 3.0));
  ASSERT_EQ(user.connects, 1);
  EXPECT_EQ(user.records[0].tag, 5);
  EXPECT_EQ(user.records[0].timeout, 3);
  EXPECT_EQ(user.records[0].target, loopback(port));
  // Back to the starting count: the request is gone once reported.
  EXPECT_EQ(c->count(), before);
  ASSERT_TRUE(user.sockets[0].ok());
  ASSERT_TRUE(user.sockets[0]->isOpen());
  EXPECT_EQ(*user.sockets[0]->thatAddress(), loopback(port));

  // The socket is really connected: the listener hands out its peer.
  int a = accept(l, nullptr, nullptr);
  ASSERT_GE(a, 0);
  // A byte written by the accepted peer and read through the user's socket shows the two ends are
  // joined.
  ASSERT_EQ(write(a, "x", 1), 1);
  char ch = 0;
  EXPECT_EQ(user.sockets[0]->read(&ch, 1), 1);
  EXPECT_EQ(ch, 'x');
  close(a);
  close(l);

  // The timer of the finished request was stopped: nothing fires later.
  runFor(0.2);
  // Still one callback 0.2 s later.
  EXPECT_EQ(user.calls(), 1);
}

TEST(ConnecterTest, RefusedConnectIsReportedQuietlyWithTheRecord) {
  const zrtest::RefusingPort closed;
  const int port = closed.port();
  ASSERT_GT(port, 0);
  ConnectRecorder user;
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  // A connect refused at once makes beginRequest fail, and then no callback is ever made.
  if (!Connecter::instance()->beginRequest(&user, ConnectRecord(loopback(port), 9, 1))) {
    // The system may refuse at once; then the user is never called.
    runFor(0.1);
    EXPECT_EQ(user.calls(), 0);
    return;
  }
  ASSERT_TRUE(runUntil([&] { return user.calls() > 0; }, 3.0));
  // One error and no connect for the refused port.
  ASSERT_EQ(user.errors, 1);
  EXPECT_EQ(user.records[0].tag, 9);
  EXPECT_EQ(user.records[0].timeout, 1);
  EXPECT_EQ(user.records[0].target, loopback(port));
  // Past the time-out: its timer was stopped with the request.
  runFor(1.3);
  EXPECT_EQ(user.calls(), 1);
  const std::string text = err.text();
  // Refused, not timed out: the answer came with the descriptor's readiness.
  EXPECT_NE(text.find("ConnectRequest::outputReady()\n"), std::string::npos);
  EXPECT_EQ(text.find("getpeername"), std::string::npos);
  EXPECT_EQ(text.find("timerExpired"), std::string::npos);
}

TEST(ConnecterTest, TimeOutReportsAnErrorAndFreesTheDescriptor) {
  FullListener listener;
  // The queue is full, so the connect never completes and only the time-out can end the request.
  ASSERT_TRUE(listener.full()) << "the listen queue never filled";
  ConnectRecorder user;
  Connecter* c = Connecter::instance();
  const int32_t before = c->count();
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  // The descriptor the request will get is the lowest free one.
  const int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  const Clock::time_point t0 = Clock::now();
  ASSERT_TRUE(c->beginRequest(&user, ConnectRecord(loopback(listener.port()), 3, 1)));
  ASSERT_TRUE(runUntil([&] { return user.calls() > 0; }, 10.0));
  // The time-out is 1 s; 0.9 allows for clock granularity.
  EXPECT_GE(secondsSince(t0), 0.9);
  ASSERT_EQ(user.errors, 1);
  EXPECT_EQ(user.records[0].tag, 3);
  EXPECT_EQ(c->count(), before);
  // EBADF shows the request closed its socket when it timed out.
  EXPECT_TRUE(fcntl(probe, F_GETFD) < 0 && errno == EBADF);
  EXPECT_NE(err.text().find("ConnectRequest::timerExpired()\n"), std::string::npos);
}

TEST(ConnecterTest, CancelByTagOrAllAndNoCallbacks) {
  FullListener listener;
  ASSERT_TRUE(listener.full()) << "the listen queue never filled";
  const INETAddress target = loopback(listener.port());
  ConnectRecorder a;
  ConnectRecorder b;
  Connecter* c = Connecter::instance();
  const int32_t before = c->count();
  // Requests to the full listener stay pending: a has two with tag 1 and one with tag 2, b has one
  // with tag 1.
  ASSERT_TRUE(c->beginRequest(&a, ConnectRecord(target, 1, 1)));
  ASSERT_TRUE(c->beginRequest(&a, ConnectRecord(target, 1, 1)));
  ASSERT_TRUE(c->beginRequest(&a, ConnectRecord(target, 2, 1)));
  ASSERT_TRUE(c->beginRequest(&b, ConnectRecord(target, 1, 1)));
  EXPECT_EQ(c->count(), before + 4);

  // Cancels both of a's tag-1 requests but not b's, so the count falls by two.
  EXPECT_TRUE(c->cancel(&a, 1));
  EXPECT_EQ(c->count(), before + 2);
  // Nothing matches any more, so cancel returns false; tag 7 never existed.
  EXPECT_FALSE(c->cancel(&a, 1));
  EXPECT_FALSE(c->cancel(&a, 7));
  // -1 cancels all of a's remaining requests.
  EXPECT_TRUE(c->cancel(&a, -1));
  EXPECT_EQ(c->count(), before + 1);
  EXPECT_FALSE(c->cancel(&a, -1));

  // b's request still runs into its time-out; a's timers are gone.
  ASSERT_TRUE(runUntil([&] { return b.calls() > 0; }, 10.0));
  runFor(0.3);
  // Cancelled requests call their user no more, even past their time-out.
  EXPECT_EQ(a.calls(), 0);
  EXPECT_EQ(b.errors, 1);
  EXPECT_EQ(c->count(), before);
}

TEST(ConnecterTest, CallbackMayBeginANewRequest) {
  int port = 0;
  int l = zrtest::listenLoopback(8, &port);
  ASSERT_GE(l, 0);
  const zrtest::RefusingPort closed;
  const int refused = closed.port();
  ASSERT_GT(refused, 0);
  ConnectRecorder user;
  user.onError = [&] {
    // Only after the first error, so the new request's own outcome starts no further request.
    if (user.errors == 1) {
      EXPECT_TRUE(Connecter::instance()->beginRequest(&user, ConnectRecord(loopback(port), 2)));
    }
  };
  // Refused at once means no callback, so there is nothing to begin from.
  if (!Connecter::instance()->beginRequest(&user, ConnectRecord(loopback(refused), 1))) {
    close(l);
    GTEST_SKIP() << "refused at once; no callback to begin from";
  }
  ASSERT_TRUE(runUntil([&] { return user.connects > 0; }, 3.0));
  EXPECT_EQ(user.errors, 1);
  // The last record is the one begun from the callback.
  EXPECT_EQ(user.records.back().tag, 2);
  close(l);
}

TEST(ConnecterDeathTest, InvalidRecordOrMissingUser) {
  ConnectRecorder user;
  // A default INETAddress is rejected as invalid.
  EXPECT_DEATH(Connecter::instance()->beginRequest(&user, ConnectRecord(INETAddress(), 1)),
               "Connecter::beginRequest\\(\\): invalid address; file: "
               "src/common/Dispatch/connect;");
  // A null user is fatal too.
  EXPECT_DEATH(Connecter::instance()->beginRequest(nullptr, ConnectRecord(loopback(1), 1)),
               "Connecter::beginRequest\\(\\): no callback specified");
}

}  // namespace
