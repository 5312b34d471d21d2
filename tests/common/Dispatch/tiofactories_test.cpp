/*
 * Tests the connection-factory chain: a TIOINETFactories list asks its factories in order for each
 * request, a TIOINETFactoryDeny refuses or passes on by an address rule, and a
 * TIOINETFactoryDirect opens TCP connections either at once or later from the loop.
 * ScriptedFactory answers with a fixed code and logs each call, so the order of start, connect,
 * stop, cancel and destruction can be compared with an expected list. A request made without a
 * user is answered from inside connect(); one with a user may be answered later through that user,
 * and only such a request can be cancelled. The codes the tests rely on are 0 for connected, 1 for
 * passed on to the next factory, 2 for failed or end of list, and 4 for refused by a rule.
 */
#include "common/Dispatch/tiofactories.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "kit/capture.h"
#include "kit/inet.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/tio.h"

namespace {

// Reference-counted handle; releasing the last one destroys the list and, with it, its factories,
// as the destroyed entries in the logs show.
typedef SmartPtr<TIOINETFactories> ListPtr;

using zrtest::Clock;
using zrtest::hostRule;
using zrtest::loopback;
using zrtest::runUntil;
using zrtest::secondsSince;

// A factory with a fixed answer (-1: nil, i.e. "pending") that logs what
// happens to it.
class ScriptedFactory : public TIOINETFactory {
 public:
  // The log is not owned and must outlive the factory, because the destructor still writes to it;
  // each test declares its log before the list so that the list goes first.
  ScriptedFactory(const std::string& name, int code, std::vector<std::string>* log)
      : name_(name), code_(code), log_(log) {}
  ~ScriptedFactory() override { log_->push_back(name_ + ".destroyed"); }
  void start() override { log_->push_back(name_ + ".start"); }
  void stop() override { log_->push_back(name_ + ".stop"); }
  // Logs the bare name, so a log holding only names lists exactly the factories that were asked,
  // in order; a negative code yields a nil response, which the list treats as pending.
  TIOINETResponsePtr connect(TIOINETRequestPtr request) override {
    log_->push_back(name_);
    if (code_ < 0) return TIOINETResponsePtr();
    return new TIOINETResponse(request.ptr(), code_);
  }
  // Only logged, so cancelling through the list can be traced to the factory that holds the
  // request.
  void do_cancel_(TIOINETRequest*) override { log_->push_back(name_ + ".cancel"); }

 private:
  std::string name_;
  int code_;
  std::vector<std::string>* log_;
};

using zrtest::ResponseCollector;

// Appends in the given order and starts the list; the caller must stop it before the last
// reference goes, since destroying a running list is fatal.
ListPtr makeList(const std::vector<TIOINETFactoryPtr>& factories) {
  ListPtr list = new TIOINETFactories();
  for (const TIOINETFactoryPtr& f : factories) list->list().append(f);
  list->start();
  return list;
}

// Ids come from a running counter, so b's id is one above a's only because no other request is
// made in between.
TEST(TIOINETRequestTest, ConsecutiveIdsAndConstructors) {
  TIOINETRequestPtr a = new TIOINETRequest(loopback(1), nullptr);
  ResponseCollector user;
  TIOINETRequestPtr b = new TIOINETRequest(loopback(2), 7, &user);
  EXPECT_GE(a->id(), 0);
  EXPECT_EQ(b->id(), a->id() + 1);
  EXPECT_EQ(a->connectTimeout(), 0);
  EXPECT_EQ(a->user(), nullptr);
  EXPECT_EQ(a->worker(), nullptr);
  EXPECT_EQ(b->connectTimeout(), 7);
  EXPECT_EQ(b->user(), &user);
  EXPECT_EQ(b->target(), loopback(2));

  // A response built from a code alone carries no stream and no addresses, and it keeps its
  // request as issuer.
  TIOINETResponsePtr failed = new TIOINETResponse(a.ptr(), 2);
  EXPECT_EQ(failed->error(), 2);
  EXPECT_FALSE(failed->io().ok());
  EXPECT_FALSE(failed->attributes().thisAddress.ok());
  EXPECT_FALSE(failed->attributes().thatAddress.ok());
  EXPECT_EQ(failed->issuer(), a.ptr());
}

TEST(TIOINETFactoriesTest, AsksInOrderUntilAFactoryAnswers) {
  struct Case {
    const char* what;
    std::vector<int> codes;  // -1: the factory answers nil
    int expected;            // -1: nil response
    int asked;
  };
  // Worked case {1, 4, 0}: A answers 1 and is passed over, B answers 4, which is final, so C is
  // never asked and two names are logged. An empty list answers 2 without asking anyone.
  const Case cases[] = {
      {"empty list refuses", {}, 2, 0},
      {"all decline: end of list", {1, 1}, 2, 2},
      {"first final answer wins", {1, 0, 2}, 0, 2},
      {"failure is not passed on", {2, 0}, 2, 1},
      {"refusal is not passed on", {1, 4, 0}, 4, 2},
      {"code 3 reaches the caller", {3}, 3, 1},
      {"nil (pending) ends the search", {1, -1, 0}, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    std::vector<TIOINETFactoryPtr> factories;
    for (size_t i = 0; i < c.codes.size(); ++i) {
      // Factories are named A, B, C and so on by position, which matches the names built for the
      // expected log below.
      factories.push_back(
          new ScriptedFactory(std::string(1, static_cast<char>('A' + i)), c.codes[i], &log));
    }
    ListPtr list = makeList(factories);
    // Drops the start entries logged by makeList, so only connect calls are compared.
    log.clear();
    TIOINETRequestPtr request = new TIOINETRequest(loopback(1), nullptr);
    TIOINETResponsePtr response = list->connect(request);
    if (c.expected < 0) {
      EXPECT_FALSE(response.ok());
    } else {
      ASSERT_TRUE(response.ok());
      EXPECT_EQ(response->error(), c.expected);
      EXPECT_EQ(response->issuer(), request.ptr());
    }
    std::vector<std::string> asked;
    for (int i = 0; i < c.asked; ++i) asked.push_back(std::string(1, static_cast<char>('A' + i)));
    EXPECT_EQ(log, asked);
    // The scripted factories never take the request over.
    EXPECT_EQ(request->worker(), list.ptr());
    // Stopped explicitly, because destroying a running list at the end of the iteration would be
    // fatal.
    list->stop();
  }
}

TEST(TIOINETFactoriesTest, StartAndStopReachEveryFactoryInOrder) {
  std::vector<std::string> log;
  ListPtr list = new TIOINETFactories();
  list->list().append(new ScriptedFactory("A", 1, &log));
  list->list().append(new ScriptedFactory("B", 1, &log));
  EXPECT_FALSE(list->running());
  list->start();
  EXPECT_TRUE(list->running());
  list->stop();
  EXPECT_FALSE(list->running());
  EXPECT_EQ(log, (std::vector<std::string>{"A.start", "B.start", "A.stop", "B.stop"}));
  list = nullptr;  // releases its factories
  // Two start entries, two stop entries and, now, one destroyed entry for each factory.
  EXPECT_EQ(log.size(), 6u);
}

TEST(TIOINETFactoryDenyTest, RuleSenseDecidesRefusal) {
  struct Case {
    TCPMatch::AddrOp op;
    const char* target;
    int expected;
  };
  const Case cases[] = {
      {TCPMatch::TA_POS, "10.1.2.3", 4},
      {TCPMatch::TA_POS, "192.168.1.1", 1},
      {TCPMatch::TA_NEG, "10.1.2.3", 1},
      {TCPMatch::TA_NEG, "192.168.1.1", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TCPMatch::addrOpAcronym(c.op)) + " " + c.target);
    TIOINETFactoryPtr deny = new TIOINETFactoryDeny(
        TCPMatch(inet_addr("10.0.0.0"), inet_addr("255.0.0.0"), 0, c.op, TCPMatch::TP_GE));
    TIOINETRequestPtr request = new TIOINETRequest(INETAddress(c.target, 80), nullptr);
    TIOINETResponsePtr response = deny->connect(request);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->error(), c.expected);
    EXPECT_FALSE(response->io().ok());
    EXPECT_EQ(request->worker(), nullptr);  // a deny factory never takes a request over
  }
}

TEST(TIOINETFactoryDenyTest, TraceLinesAndCancelIgnored) {
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  TIOINETFactoryPtr deny = new TIOINETFactoryDeny(TCPMatch(
      inet_addr("10.1.2.3"), inet_addr("255.255.0.0"), 99, TCPMatch::TA_NEG, TCPMatch::TP_NE));
  TIOINETRequestPtr request = new TIOINETRequest(INETAddress("10.1.9.9", 25), nullptr);
  EXPECT_EQ(deny->connect(request)->error(), 1);
  // Cancelling on a deny factory only writes a trace line, with a real request or with null, and
  // neither call is fatal.
  deny->do_cancel_(request.ptr());
  deny->do_cancel_(nullptr);
  const std::string text = err.text();
  EXPECT_NE(text.find("TIOINETFactoryDeny::TIOINETFactoryDeny(): address: 10.1.0.0, mask: "
                      "255.255.0.0, addrop: TA_NEG, portop: TP_NE\n"),
            std::string::npos);
  EXPECT_NE(text.find("TIOINETFactoryDeny::connect(): address 10.1.9.9, port 25, user nil\n"
                      "TIOINETFactoryDeny::connect(): grant\n"),
            std::string::npos);
  EXPECT_NE(text.find("TIOINETFactoryDeny::do_cancel_(nil): ignoring (should abort, though "
                      "@#$%*)\n"),
            std::string::npos);
}

TEST(TIOINETFactoriesTest, DenyRuleShieldsTheFactoriesBehindIt) {
  int port = 0;
  // listenLoopback writes the chosen port into port and returns the listening socket, which is
  // negative on failure.
  int l = zrtest::listenLoopback(8, &port);
  ASSERT_GE(l, 0);
  std::vector<std::string> log;
  const INETAddress target = loopback(port);
  {
    // Matching rule: refused with 4, the factory behind it is never asked.
    ListPtr list = makeList({new TIOINETFactoryDeny(hostRule("127.0.0.1", TCPMatch::TA_POS)),
                             new ScriptedFactory("behind", 0, &log)});
    log.clear();
    // No user, so the answer comes from connect itself; a response of 4 means the rule ended the
    // search before the factory behind it.
    TIOINETResponsePtr r = list->connect(new TIOINETRequest(target, nullptr));
    EXPECT_EQ(r->error(), 4);
    EXPECT_TRUE(log.empty());
    list->stop();
  }
  {
    // Not matching: the direct factory behind it connects.
    ListPtr list = makeList({new TIOINETFactoryDeny(hostRule("10.9.9.9", TCPMatch::TA_POS)),
                             new TIOINETFactoryDirect()});
    TIOINETRequestPtr request = new TIOINETRequest(target, nullptr);
    TIOINETResponsePtr r = list->connect(request);
    ASSERT_EQ(r->error(), 0);
    EXPECT_TRUE(r->io().ok());
    EXPECT_EQ(r->attributes().thatAddress, target);
    // The worker is the factory that took the request over, which is the direct one at index 1 and
    // not the list.
    EXPECT_EQ(request->worker(), list->list()[1].ptr());
    list->stop();
  }
  {
    // Only a deny rule that does not match: end of the list, 2 and not 1.
    ListPtr list = makeList({new TIOINETFactoryDeny(hostRule("10.9.9.9", TCPMatch::TA_POS))});
    // A rule that does not match answers 1, so the list runs past its end and answers 2.
    EXPECT_EQ(list->connect(new TIOINETRequest(target, nullptr))->error(), 2);
    list->stop();
  }
  close(l);
}

TEST(TIOINETFactoryDirectTest, BlockingConnectAnswersAtOnce) {
  int port = 0;
  int l = zrtest::listenLoopback(8, &port);
  ASSERT_GE(l, 0);
  TIOINETFactoryPtr direct = new TIOINETFactoryDirect();

  // No user, so the connect blocks and answers in the return value; 2 is passed as the connect
  // time-out.
  TIOINETRequestPtr request = new TIOINETRequest(loopback(port), 2, nullptr);
  TIOINETResponsePtr r = direct->connect(request);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->error(), 0);
  EXPECT_EQ(request->worker(), direct.ptr());
  EXPECT_EQ(r->issuer(), request.ptr());
  EXPECT_EQ(r->attributes().thatAddress, loopback(port));
  // The local end is what the peer sees.
  sockaddr_in peer;
  socklen_t len = sizeof peer;
  // Accepting the connection shows the address the peer sees, which must equal the response's
  // local address.
  int a = accept(l, reinterpret_cast<sockaddr*>(&peer), &len);
  ASSERT_GE(a, 0);
  EXPECT_EQ(r->attributes().thisAddress, INETAddress(peer));
  // The stream is connected to the accepted end.
  ASSERT_EQ(r->io()->write("hi", 2), 2);
  char buf[2] = {0, 0};
  ASSERT_EQ(read(a, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");
  close(a);
  close(l);

  // Nobody listens: failed.
  const zrtest::RefusingPort closed;
  ASSERT_GT(closed.port(), 0);
  // Timed only to make sure that a refused blocking connect returns and does not hang.
  const Clock::time_point t0 = Clock::now();
  TIOINETResponsePtr refused =
      direct->connect(new TIOINETRequest(loopback(closed.port()), nullptr));
  EXPECT_EQ(refused->error(), 2);
  EXPECT_FALSE(refused->io().ok());
  EXPECT_LT(secondsSince(t0), 10.0);  // hang guard
}

TEST(TIOINETFactoryDirectTest, NonBlockingRequestsAreAnsweredFromTheLoop) {
  int port = 0;
  int l = zrtest::listenLoopback(8, &port);
  ASSERT_GE(l, 0);
  // Kept as a raw pointer for pendingCount; the list's reference owns it and keeps it valid until
  // the list is released.
  TIOINETFactoryDirect* direct = new TIOINETFactoryDirect();
  ListPtr list = makeList({direct});
  ResponseCollector user;

  // Two requests to the same target, the caller keeping no reference: the
  // factory's reference keeps them alive, and each answer names its own.
  TIOINETRequest* first = new TIOINETRequest(loopback(port), &user);
  TIOINETRequest* second = new TIOINETRequest(loopback(port), &user);
  const int firstId = first->id();
  const int secondId = second->id();
  EXPECT_FALSE(list->connect(first).ok());
  EXPECT_FALSE(list->connect(second).ok());
  EXPECT_EQ(direct->pendingCount(), 2);
  EXPECT_TRUE(user.responses.empty());  // never from inside connect

  // Here runUntil takes seconds, so this waits up to three seconds; the answers may arrive in
  // either order, which is why the ids are sorted below.
  ASSERT_TRUE(runUntil([&] { return user.responses.size() == 2; }, 3.0));
  for (const TIOINETResponsePtr& r : user.responses) {
    EXPECT_EQ(r->error(), 0);
    EXPECT_TRUE(r->io().ok());
    EXPECT_EQ(r->attributes().thatAddress, loopback(port));
    EXPECT_TRUE(r->attributes().thisAddress.ok());
  }
  EXPECT_EQ(user.workers, (std::vector<TIOINETFactory*>{direct, direct}));
  std::vector<int> ids = user.ids;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{firstId, secondId}));
  EXPECT_EQ(direct->pendingCount(), 0);

  // Refused later (or at once, by return value): code 2, exactly once.
  ResponseCollector refusedUser;
  const zrtest::RefusingPort closed;
  ASSERT_GT(closed.port(), 0);
  TIOINETRequestPtr refused = new TIOINETRequest(loopback(closed.port()), &refusedUser);
  // The refusal may be detected inside connect, giving a response at once, or only later in the
  // loop; either way it must be reported exactly once.
  TIOINETResponsePtr now = list->connect(refused);
  if (now.ok()) {
    EXPECT_EQ(now->error(), 2);
  } else {
    ASSERT_TRUE(runUntil([&] { return !refusedUser.responses.empty(); }, 3.0));
    EXPECT_EQ(refusedUser.responses[0]->error(), 2);
    EXPECT_EQ(refusedUser.responses[0]->issuer(), refused.ptr());
  }
  // Runs the loop a little longer so that a second, late answer would be caught by the next check.
  runUntil([] { return false; }, 0.2);
  EXPECT_LE(refusedUser.responses.size(), now.ok() ? 0u : 1u);

  user.responses.clear();  // closes the streams
  list->stop();
  close(l);
}

TEST(TIOINETFactoryDirectTest, CancelledRequestGetsNoAnswer) {
  int port = 0;
  int l = zrtest::listenLoopback(8, &port);
  ASSERT_GE(l, 0);
  TIOINETFactoryDirect* direct = new TIOINETFactoryDirect();
  ListPtr list = makeList({direct});
  ResponseCollector user;
  ResponseCollector other;
  TIOINETRequestPtr cancelled = new TIOINETRequest(loopback(port), &user);
  TIOINETRequestPtr kept = new TIOINETRequest(loopback(port), &other);
  ASSERT_FALSE(list->connect(cancelled).ok());
  ASSERT_FALSE(list->connect(kept).ok());
  // The connecter's count of pending connects is taken before the cancel, to show that cancelling
  // removes exactly one.
  const int32_t connecting = Connecter::instance()->count();

  // Cancelling by the issuing user reaches the direct factory, which drops the request from its
  // pending set and from the connecter.
  cancelled->cancel(&user);
  EXPECT_EQ(direct->pendingCount(), 1);
  EXPECT_EQ(Connecter::instance()->count(), connecting - 1);

  ASSERT_TRUE(runUntil([&] { return !other.responses.empty(); }, 3.0));
  // Gives a late answer to the cancelled request time to appear, so that an empty collector means
  // none was sent.
  runUntil([] { return false; }, 0.2);
  EXPECT_TRUE(user.responses.empty());
  ASSERT_EQ(other.responses.size(), 1u);
  EXPECT_EQ(other.responses[0]->issuer(), kept.ptr());
  other.responses.clear();
  list->stop();
  close(l);
}

TEST(TIOINETFactoriesTest, DefaultInstanceAndReplacement) {
  // Clears any list installed by an earlier test, so the next call has to build the default.
  TIOINETFactories::instance(nullptr);  // whatever an earlier test left
  TIOINETFactories* first;
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    // The first call creates and traces the default list; the second call returns the same list
    // without a second trace line.
    first = TIOINETFactories::instance();
    EXPECT_EQ(TIOINETFactories::instance(), first);
    const std::string text = err.text();
    const std::string line =
        "TIOINETFactories::instance(): not yet initialized, creating default\n";
    EXPECT_EQ(text.find(line), 0u);
    EXPECT_EQ(text.find(line, 1), std::string::npos);  // only once
  }
  EXPECT_TRUE(first->running());
  ASSERT_EQ(first->list().count(), 1);
  // The default list is started and holds a single direct factory.
  EXPECT_NE(dynamic_cast<TIOINETFactoryDirect*>(first->list()[0].ptr()), nullptr);

  // The default connects directly.
  int port = 0;
  int l = zrtest::listenLoopback(8, &port);
  ASSERT_GE(l, 0);
  EXPECT_EQ(first->connect(new TIOINETRequest(loopback(port), nullptr))->error(), 0);
  close(l);

  // A new list replaces it as it is; the old one is stopped and destroyed.
  std::vector<std::string> log;
  TIOINETFactories* mine = new TIOINETFactories();
  mine->list().append(new ScriptedFactory("A", 1, &log));
  mine->start();
  // Replacing the current list stops and destroys the old one, which gives the A.stop and
  // A.destroyed entries.
  TIOINETFactories::instance(mine);
  EXPECT_EQ(TIOINETFactories::instance(), mine);
  TIOINETFactories* unstarted = new TIOINETFactories();
  unstarted->list().append(new ScriptedFactory("B", 1, &log));
  // A list that has not been started is installed as it is, not started.
  TIOINETFactories::instance(unstarted);
  EXPECT_EQ(log, (std::vector<std::string>{"A.start", "A.stop", "A.destroyed"}));
  EXPECT_EQ(TIOINETFactories::instance(), unstarted);
  EXPECT_FALSE(unstarted->running());
  unstarted->start();
  // Installing null stops and destroys the current list; its factory is the last to log.
  TIOINETFactories::instance(nullptr);
  EXPECT_EQ(log.back(), "B.destroyed");
}

// Each block runs in a child process that must die with the matching assertion text.
TEST(TIOINETFactoriesDeathTest, Misuse) {
  ResponseCollector user;
  // makeList has already started the list, so the second start is fatal.
  EXPECT_DEATH(
      {
        ListPtr list = makeList({});
        list->start();
      },
      "TIOINETFactories::start\\(\\): already running; file: src/common/Dispatch/tifs;");
  EXPECT_DEATH(
      {
        ListPtr list = new TIOINETFactories();
        list->connect(new TIOINETRequest(loopback(1), nullptr));
      },
      "TIOINETFactories::connect\\(\\): not yet running");
  // The started list is released without stop, so the destructor aborts.
  EXPECT_DEATH({ ListPtr list = makeList({}); },
               "TIOINETFactories::~TIOINETFactories\\(\\): still active");
  EXPECT_DEATH(
      {
        ListPtr list = new TIOINETFactories();
        list->list().append(TIOINETFactoryPtr());
        list->start();
      },
      "TIOINETFactories::start\\(\\): element 0 is nil");
  // A request without a user is blocking and can never be cancelled.
  EXPECT_DEATH(
      {
        TIOINETRequestPtr r = new TIOINETRequest(loopback(1), nullptr);
        r->cancel(&user);
      },
      "cannot cancel a blocking request");
  // The request was never passed to connect, so it has no worker to cancel it.
  EXPECT_DEATH(
      {
        TIOINETRequestPtr r = new TIOINETRequest(loopback(1), &user);
        r->cancel(&user);
      },
      "TIOINETRequest::cancel\\(\\): no worker yet set");
  // Only the user given to the constructor may cancel its request.
  EXPECT_DEATH(
      {
        ResponseCollector stranger;
        TIOINETRequestPtr r = new TIOINETRequest(loopback(1), &user);
        r->cancel(&stranger);
      },
      "TIOINETRequest::cancel\\(\\): cancellor is not my issuer");
  // Answered at once by the list: its worker is still the list.
  EXPECT_DEATH(
      {
        ListPtr list = makeList({});
        TIOINETRequestPtr r = new TIOINETRequest(loopback(1), &user);
        list->connect(r);
        r->cancel(&user);
      },
      "TIOINETFactories::do_cancel_\\(0x[0-9a-f]+\\): I do not work any requests myself");
  // The direct factory never took this request over, so it is missing from its pending map; keep
  // lets the reference count own the factory.
  EXPECT_DEATH(
      {
        TIOINETFactoryDirect* direct = new TIOINETFactoryDirect();
        TIOINETFactoryPtr keep = direct;
        TIOINETRequest r(loopback(1), &user);
        direct->do_cancel_(&r);
      },
      "TIOINETFactoryDirect::do_cancel_\\(\\): not found in my map");
}

}  // namespace
