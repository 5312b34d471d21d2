// DcStub against the stashkeep stand-in: the engine (lazy connection,
// handshake, versions, one request at a time, lost connections, the
// IAMHERE deadline, unknown references), the request actions' replies, and
// the operations on stored and remote documents.
#include "common/doccache/stub/dcstub.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/doccache/stub/dcstubaction.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/stashkeep.h"

namespace dcstubtest {

using zrtest::StashKeep;

// Copies exactly length() bytes from chars(), so the comparison never depends on a terminating NUL
// and keeps any embedded NULs.
std::string s(const RString& r) { return std::string(r.chars(), static_cast<size_t>(r.length())); }

bool contains(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

// Reduces a DcError to the plain number that every check below compares with the DcErrorBase
// constants.
int code(const DcError& e) { return DcErrorBase::dcCode(e.value()); }

// A stub in the registry form as the session makes it, with a short
// IAMHERE time-out.
DcStubPtr stubFor(const StashKeep& sk, int32_t timeout = 5) {
  // The session text carries ServId=0x0000002a; that line shows up again appended to each remote
  // child in RemoteChildrenCarryTheSessionsLinesFromVersionTen. The timeout is the IAMHERE wait,
  // and the deadline tests pass 1 to keep it short.
  return new DcStub("ServId=0x0000002a\n", RString(sk.registry().c_str()), false, timeout, true);
}

// Truncates and rewrites the file in binary mode, so the registry bytes built below keep their
// embedded NUL.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Each test gets a fresh loop and an unstarted StashKeep; tests that need other server options or
// versions build their own StashKeep locally.
class DcStubTest : public ::testing::Test {
 protected:
  // Declared before sk_, so the loop outlives the server object during teardown.
  zrtest::FreshLoop loop_;
  StashKeep sk_;
};

// ---- The engine ----

TEST_F(DcStubTest, ConnectsLazilyAndSendsInitBeforeTheFirstRequest) {
  ASSERT_TRUE(sk_.start());
  DcStubPtr stub = stubFor(sk_);
  // The loop runs for a few cycles, but nothing reaches the server because the stub connects only
  // when an operation needs it.
  zrtest::runCycles(5);
  EXPECT_TRUE(sk_.requests().empty());
  EXPECT_EQ(code(stub->error()), DcErrorBase::kNoConnection);

  LRN lrn;
  RString sum;
  // The first operation opens the connection, sends INIT and only then sends PUT, which is why two
  // log lines appear.
  ASSERT_EQ(code(stub->put("hello", 0, lrn, sum)), 0);
  const std::vector<std::string> r = sk_.requests();
  ASSERT_EQ(r.size(), 2u);
  // The first action of the process takes reference 1, the next 2.
  EXPECT_EQ(r[0], "req=0 ref=1 version=19");
  EXPECT_TRUE(contains(r[1], "req=3 ref=2 type=0 size=5")) << r[1];
  EXPECT_TRUE(lrn.isSet());
  EXPECT_EQ(sum.length(), 8);  // version 19 carries the checksum text
  // The two references already taken are INIT's 1 and PUT's 2, so the next action gets 3.
  EXPECT_EQ(DcStubAction::nextReference(), 3);

  ZRDcHeader h;
  RString data;
  ASSERT_EQ(code(stub->get(h, data, lrn, ZRRangeSpec())), 0);
  EXPECT_EQ(s(data), "hello");
  // The GET reuses the connection: the log still holds a single request 0.
  EXPECT_EQ(sk_.requests(0).size(), 1u);  // one connection, one INIT
}

TEST_F(DcStubTest, AnnouncedVersionPicksTheProtocol) {
  struct Case {
    int announced;
    int spoken;
  } cases[] = {{25, 19}, {19, 19}, {12, 12}, {8, 8}, {7, 1}};
  for (const Case& c : cases) {
    // A separate server per row, so each stub makes its own first connection and its own INIT.
    StashKeep sk;
    ASSERT_TRUE(sk.start({"-version", std::to_string(c.announced)}));
    DcStubPtr stub = stubFor(sk);
    int32_t v = -1;
    ASSERT_EQ(code(stub->version(v)), 0) << c.announced;
    EXPECT_EQ(v, c.spoken) << c.announced;
    EXPECT_EQ(sk.requests(0).size(), 1u) << "INIT is sent to every version";
  }
}

TEST_F(DcStubTest, BaseProtocolRefusesEveryRequestWithoutWriting) {
  ASSERT_TRUE(sk_.start({"-version", "7"}));
  DcStubPtr stub = stubFor(sk_);
  // Sentinel values show that a refused request writes nothing back to the caller.
  LRN lrn(9, 9);
  RString sum("kept");
  EXPECT_EQ(code(stub->put("x", 0, lrn, sum)), DcErrorBase::kWrongVersion);
  RString stat("kept");
  EXPECT_EQ(code(stub->getStat(stat)), DcErrorBase::kWrongVersion);
  EXPECT_EQ(lrn, LRN(9, 9));
  EXPECT_EQ(s(sum), "kept");
  EXPECT_EQ(s(stat), "kept");
  const std::vector<std::string> r = sk_.requests();
  // Only the INIT line is logged, so neither PUT nor GETSTAT was sent at version 1.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(contains(r[0], "req=0 "));
}

TEST_F(DcStubTest, SecondIamhereSwitchesTheProtocolOnTheSameConnection) {
  ASSERT_TRUE(sk_.start({"-second-iamhere", "12"}));
  DcStubPtr stub = stubFor(sk_);
  int32_t v = 0;
  // The first call connects and answers with the version of the first announcement.
  ASSERT_EQ(code(stub->version(v)), 0);
  // The second announcement arrives after INIT's OK; the next open sees it.
  ASSERT_TRUE(zrtest::runUntil(
      [&] {
        stub->version(v);
        return v == 12;
      },
      10.0));
  int32_t frozen = -7;
  // The check is made locally against the current version, and the caller's variable stays -7.
  EXPECT_EQ(code(stub->freezeLocal(frozen)), DcErrorBase::kWrongVersion);  // needs 13
  EXPECT_EQ(frozen, -7);
  LRN lrn;
  RString sum;
  EXPECT_EQ(code(stub->put("abc", 0, lrn, sum)), 0);
  // The protocol changed without a reconnect: still one INIT in the log.
  EXPECT_EQ(sk_.requests(0).size(), 1u);  // still the first connection
}

TEST_F(DcStubTest, InitRefusedWithWrongVersionIsFinal) {
  ASSERT_TRUE(sk_.start({"-init-error", "3"}));
  DcStubPtr stub = stubFor(sk_);
  RString stat;
  // An INIT refused with code 3 is kept as the answer for every later call and for every
  // operation.
  EXPECT_EQ(code(stub->getStat(stat)), DcErrorBase::kWrongVersion);
  EXPECT_EQ(code(stub->getStat(stat)), DcErrorBase::kWrongVersion);
  LRN lrn;
  RString sum;
  EXPECT_EQ(code(stub->put("x", 0, lrn, sum)), DcErrorBase::kWrongVersion);
  EXPECT_EQ(sk_.requests().size(), 1u) << "no traffic after the refusal";
}

// Any other refusal code is returned to the caller as it stands, and the next operation tries
// again with a new connection and INIT.
TEST_F(DcStubTest, InitRefusedWithAnotherCodeReconnectsAtTheNextOperation) {
  ASSERT_TRUE(sk_.start({"-init-error", "7"}));
  DcStubPtr stub = stubFor(sk_);
  RString stat;
  EXPECT_EQ(code(stub->getStat(stat)), 7);
  EXPECT_EQ(code(stub->getStat(stat)), 7);
  // Two INITs were sent, and neither GETSTAT (request 11) went out.
  EXPECT_EQ(sk_.requests(0).size(), 2u);
  EXPECT_EQ(sk_.requests(11).size(), 0u);
}

TEST_F(DcStubTest, LostConnectionAnswersTwoAndTheNextOperationFindsTheServerAgain) {
  // The server closes the connection when it gets PUT (request 3), so the put ends with
  // kNoConnection and leaves the LRN as it was.
  ASSERT_TRUE(sk_.start({"-close-on", "3"}));
  DcStubPtr stub = stubFor(sk_);
  LRN lrn(5, 5);
  RString sum("kept");
  EXPECT_EQ(code(stub->put("x", 0, lrn, sum)), DcErrorBase::kNoConnection);
  EXPECT_EQ(lrn, LRN(5, 5));

  // A new server elsewhere, found through the registry file read anew.
  sk_.stop();
  // A second server writes the same registry path; the stub reads that file again on its next
  // operation and reaches the new server.
  StashKeep moved(sk_.registry());
  ASSERT_TRUE(moved.start());
  EXPECT_EQ(code(stub->put("x", 0, lrn, sum)), 0);
  EXPECT_EQ(moved.requests(3).size(), 1u);
}

TEST_F(DcStubTest, NoRegistryFileOrNoServerAnswersTwo) {
  // sk_ is never started here, so the registry file does not exist.
  DcStubPtr stub = stubFor(sk_);
  RString stat;
  EXPECT_EQ(code(stub->getStat(stat)), DcErrorBase::kNoConnection);
  // A registry that names a port where nobody listens.
  zrtest::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  // The registry is written by hand as the address text, a NUL, then the port in decimal.
  std::string bytes("127.0.0.1");
  bytes += '\0';
  bytes += std::to_string(refusing.port());
  writeFile(sk_.registry(), bytes);
  EXPECT_EQ(code(stub->getStat(stat)), DcErrorBase::kNoConnection);
}

// Keeps the loop busy while it lives: one end of a socket pair that stays
// readable, linked to the process's loop.
class Busy : public DispatchHandler {
 public:
  // One byte is written into the pair and never read, so pair_[0] stays readable and the
  // dispatcher calls inputReady on every cycle. The socket is linked only when both steps succeed.
  Busy() {
    linked_ = socketpair(AF_UNIX, SOCK_STREAM, 0, pair_) == 0 && write(pair_[1], "x", 1) == 1;
    if (linked_) Dispatcher::instance()->link(pair_[0], 0, this);
  }
  ~Busy() override {
    // The socket is unlinked before its descriptors are closed, and only if it was linked.
    if (linked_) Dispatcher::instance()->unlink(pair_[0]);
    if (pair_[0] >= 0) close(pair_[0]);
    if (pair_[1] >= 0) close(pair_[1]);
  }
  bool linked() const { return linked_; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  // The method only counts calls. Leaving the byte unread is what keeps the loop busy.
  int inputReady(int) override {
    ++calls;
    return 0;
  }
  int calls = 0;

 private:
  // Starts at -1 so the destructor skips close when socketpair failed.
  int pair_[2] = {-1, -1};
  bool linked_ = false;
};

TEST_F(DcStubTest, IamhereDeadlineHoldsWhileOtherEventsKeepArriving) {
  // The server never announces IAMHERE. The stub's one-second deadline must still end the wait
  // even though Busy wakes the loop on every cycle.
  ASSERT_TRUE(sk_.start({"-no-iamhere", "1"}));
  Busy busy;
  ASSERT_TRUE(busy.linked());

  DcStubPtr stub = stubFor(sk_, 1);
  RString stat("kept");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(code(stub->getStat(stat)), DcErrorBase::kNoConnection);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(took, 15.0);  // hang guard only
  // More than one Busy call shows the loop kept dispatching other events during the wait.
  EXPECT_GT(busy.calls, 1);
  EXPECT_EQ(s(stat), "kept");
  // Nothing was logged: the INIT goes out only after the announcement.
  EXPECT_TRUE(sk_.requests().empty());
}

TEST_F(DcStubTest, ReplyDeadlineDropsTheConnectionAndTheNextOperationConnectsAnew) {
  // GETSTAT (11) is never answered; everything else is.
  ASSERT_TRUE(sk_.start({"-no-reply-on", "11"}));
  Busy busy;
  ASSERT_TRUE(busy.linked());
  // Hang guard: without a deadline only the server's end would end the wait.
  zrtest::Later guard(20000, [] { return true; }, [this] { sk_.stop(); });

  DcStubPtr stub = stubFor(sk_, 1);
  RString stat("kept");
  EXPECT_EQ(code(stub->getStat(stat)), DcErrorBase::kServerNoResponse);
  EXPECT_GT(busy.calls, 1);
  EXPECT_EQ(s(stat), "kept");
  // After a reply time-out the stub has dropped its connection, so error() reports kNoConnection.
  EXPECT_EQ(code(stub->error()), DcErrorBase::kNoConnection);

  // The next operation runs on a new connection (a second INIT).
  LRN lrn;
  RString sum;
  ASSERT_EQ(code(stub->put("after", 0, lrn, sum)), 0);
  EXPECT_TRUE(lrn.isSet());
  // Two INITs but one GETSTAT: the put ran on a fresh connection.
  EXPECT_EQ(sk_.requests(0).size(), 2u);
  EXPECT_EQ(sk_.requests(11).size(), 1u);
}

// Starts an operation of the stub from a timer while another one waits.
class Intruder : public DispatchHandler {
 public:
  explicit Intruder(DcStub* stub) : stub_(stub) {}
  // Runs from a timer while getStat is still waiting. It records the put's result and whether the
  // put left its out parameters alone.
  void timerExpired(long, long) override {
    LRN lrn(3, 3);
    RString sum("kept");
    result = code(stub_->put("late", 0, lrn, sum));
    untouched = lrn == LRN(3, 3) && s(sum) == "kept";
    fired = true;
  }
  DcStub* stub_;
  bool fired = false;
  bool untouched = false;
  int result = -1;
};

// Kills the server once the intruder has run.
class Killer : public DispatchHandler {
 public:
  Killer(StashKeep* sk, Intruder* in) : sk_(sk), in_(in) {}
  // Re-arms itself every 50000 until the intruder has run, then stops the server. That ends the
  // unanswered getStat, so the order is fixed: intruder first, then the kill.
  void timerExpired(long, long) override {
    if (in_->fired) {
      sk_->stop();
    } else {
      Dispatcher::instance()->startTimer(0, 50000, this);
    }
  }
  StashKeep* sk_;
  Intruder* in_;
};

TEST_F(DcStubTest, OperationFromAHandlerWhileAnotherWaitsAnswersOne) {
  ASSERT_TRUE(sk_.start({"-no-reply-on", "11"}));
  DcStubPtr stub = stubFor(sk_);
  int32_t v = 0;
  // Connects first, so the later getStat is the request that waits.
  ASSERT_EQ(code(stub->version(v)), 0);
  Intruder intruder(stub.ptr());
  Killer killer(&sk_, &intruder);
  Dispatcher::instance()->startTimer(0, 100000, &intruder);
  Dispatcher::instance()->startTimer(0, 200000, &killer);
  RString stat("kept");
  EXPECT_EQ(code(stub->getStat(stat)), DcErrorBase::kNoConnection);
  EXPECT_TRUE(intruder.fired);
  // A second operation while one is pending is refused with kRequestPending and sends nothing,
  // which the empty PUT log confirms.
  EXPECT_EQ(intruder.result, DcErrorBase::kRequestPending);
  EXPECT_TRUE(intruder.untouched);
  EXPECT_EQ(s(stat), "kept");
  EXPECT_TRUE(sk_.requests(3).empty());
}

TEST_F(DcStubTest, ReplyForAReferenceNotPendingEndsTheProcessWithOne) {
  // The server answers GETSTAT with a reference the stub has not sent. That ends the process, so
  // the stub runs in a child whose stderr goes to a file.
  ASSERT_TRUE(sk_.start({"-bad-ref-on", "11"}));
  zrtest::TempDir dir;
  const std::string errFile = dir.path() + "/stderr";
  const std::string registry = sk_.registry();
  const int status = zrtest::runInChild([&]() -> int {
    const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // stderr is redirected before the stub exists, so its message lands in errFile.
    dup2(fd, 2);
    zrtest::FreshLoop loop;
    DcStubPtr stub = new DcStub("", RString(registry.c_str()), false, 5, true);
    RString stat;
    stub->getStat(stat);
    return 0;  // not reached
  });
  // The child ended with exit status 1 from inside getStat, never reaching its own return 0.
  EXPECT_EQ(status, 1);
  std::ifstream in(errFile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(contains(text, "DcStub::zrRpcIReady(): bad request: 4")) << text;
}

// ---- Replies ----

TEST_F(DcStubTest, UnexpectedOrMalformedRepliesEndTheRequestAndTouchNothing) {
  // Reply INT to GETSTAT: no function for it, code 51 at once.
  {
    StashKeep sk;
    // The server answers GETSTAT with a reply type the request has no function for.
    ASSERT_TRUE(sk.start({"-bad-reply-on", "11"}));
    DcStubPtr stub = stubFor(sk);
    RString stat("kept");
    EXPECT_EQ(code(stub->getStat(stat)), DcErrorBase::kRemoteStrange);
    EXPECT_EQ(s(stat), "kept");
    // The connection stays usable.
    LRN lrn;
    RString sum;
    // A strange reply ends only that request; the same connection still serves a put.
    EXPECT_EQ(code(stub->put("x", 0, lrn, sum)), 0);
  }
  // THELRN without fields to PUT: code 5, the caller's LRN untouched.
  {
    StashKeep sk;
    // The server answers PUT with a THELRN reply that lacks its fields.
    ASSERT_TRUE(sk.start({"-malformed-on", "3"}));
    DcStubPtr stub = stubFor(sk);
    LRN lrn(4, 4);
    RString sum("kept");
    EXPECT_EQ(code(stub->put("x", 0, lrn, sum)), DcErrorBase::kBadRequest);
    EXPECT_EQ(lrn, LRN(4, 4));
    EXPECT_EQ(s(sum), "kept");
  }
}

TEST_F(DcStubTest, ErrorRepliesLeaveTheCallersVariablesAlone) {
  ASSERT_TRUE(sk_.start());
  DcStubPtr stub = stubFor(sk_);
  ZRDcHeader h(0);
  h.refno(77);
  RString data("kept");
  // LRN 1234 was never stored. The error reply leaves both the header's refno and the data
  // unchanged.
  EXPECT_EQ(code(stub->get(h, data, LRN(1234), ZRRangeSpec())), DcErrorBase::kBadDocNumber);
  EXPECT_EQ(h.refno(), 77);
  EXPECT_EQ(s(data), "kept");

  bool cached = true;
  RString text("kept");
  int32_t value = 99;
  // The server does not implement isCached, and all three out values keep their sentinels.
  EXPECT_EQ(code(stub->isCached(CacheKey("hx"), 1, cached, text, value)),
            DcErrorBase::kNotImplemented);
  EXPECT_TRUE(cached);
  EXPECT_EQ(s(text), "kept");
  EXPECT_EQ(value, 99);
}

// ---- Stored documents ----

TEST_F(DcStubTest, GetByVersionWholeOrRange) {
  const std::string doc = "0123456789abcdef";
  struct Case {
    const char* version;
    bool chunk;
  } cases[] = {{"17", false}, {"18", true}, {"19", true}};
  for (const Case& c : cases) {
    StashKeep sk;
    ASSERT_TRUE(sk.start({"-version", c.version}));
    DcStubPtr stub = stubFor(sk);
    LRN lrn;
    RString sum("before");
    // Builds the RString with an explicit length instead of relying on a terminator.
    ASSERT_EQ(code(stub->put(RString(doc.data(), static_cast<int>(doc.size())), 0, lrn, sum)), 0);
    // Below 19 the checksum text is the caller's.
    EXPECT_EQ(s(sum) == "before", std::string(c.version) != "19") << c.version;

    ZRDcHeader h;
    RString data;
    // Range (0, 4, 7) on the 16-byte document gives offsets 4 to 7 inclusive: "4567", with
    // begOffset 4, endOffset 7 and size still 16.
    ASSERT_EQ(code(stub->get(h, data, lrn, ZRRangeSpec(0, 4, 7))), 0) << c.version;
    const std::vector<std::string> gets = sk.requests(4);
    ASSERT_EQ(gets.size(), 1u);
    if (c.chunk) {
      EXPECT_EQ(s(data), "4567") << c.version;
      EXPECT_EQ(h.begOffset(), 4);
      EXPECT_EQ(h.endOffset(), 7);
      EXPECT_EQ(h.size(), 16);
      EXPECT_TRUE(contains(gets[0], "range=0,4,7")) << gets[0];
    } else {
      EXPECT_EQ(s(data), doc) << "no range below 18: the whole document";
      // Below 18 the request carries 0,0,-1 and the reply is the whole document.
      EXPECT_TRUE(contains(gets[0], "range=0,0,-1")) << gets[0];
    }
  }
}

TEST_F(DcStubTest, TextFormsChooseReferenceNumberOrStoredPath) {
  ASSERT_TRUE(sk_.start());
  DcStubPtr stub = stubFor(sk_);
  // remove_text: an LRN text without a second number removes (42, -1).
  EXPECT_EQ(code(stub->remove_text("DC0x0000002a")), DcErrorBase::kBadDocNumber);
  ASSERT_EQ(sk_.requests(1).size(), 1u);
  EXPECT_TRUE(contains(sk_.requests(1)[0], "lrn=42 second=-1")) << sk_.requests(1)[0];
  // Path forms are checked by the stub itself: empty paths and paths that climb with ".." are
  // refused with kBadPath before any request is sent.
  const size_t before = sk_.requests().size();
  EXPECT_EQ(code(stub->remove_text("some/file")), 0);
  EXPECT_EQ(code(stub->remove_text("")), DcErrorBase::kBadPath);
  EXPECT_EQ(code(stub->remove_text("../etc/passwd")), DcErrorBase::kBadPath);
  ZRDcHeader h;
  RString data("kept");
  EXPECT_EQ(code(stub->get_text(h, data, "a/../../x", ZRRangeSpec())), DcErrorBase::kBadPath);
  bool stored = true;
  EXPECT_EQ(code(stub->isStored_text("..", stored)), DcErrorBase::kBadPath);
  EXPECT_EQ(sk_.requests().size(), before) << "nothing sent for paths";

  // get_text: the document is unknown, a file of that name is stored.
  writeFile(sk_.files() + "/DC0x0000002a", "from the file");
  ASSERT_EQ(code(stub->get_text(h, data, "DC0x0000002a", ZRRangeSpec())), 0);
  EXPECT_EQ(s(data), "from the file");
  EXPECT_EQ(sk_.requests(5).size(), 1u);

  // isStored_text by reference number and by path.
  EXPECT_EQ(code(stub->isStored_text("DC0x0000002a", stored)), 0);
  EXPECT_FALSE(stored);
  // The colon form with two more numbers names a part of that stored file and counts as stored,
  // while the bare number does not.
  EXPECT_EQ(code(stub->isStored_text("DC0x0000002a:0x00000000 0x00000004", stored)), 0);
  EXPECT_TRUE(stored);  // a part of the stored file
}

TEST_F(DcStubTest, DuplicateMakeLinkIncorporateAndVersionLimits) {
  ASSERT_TRUE(sk_.start());
  DcStubPtr stub = stubFor(sk_);
  LRN first, copy;
  RString sum;
  ASSERT_EQ(code(stub->put("doc", 0, first, sum)), 0);
  // duplicate stores a copy under a new LRN, which isStored then finds.
  ASSERT_EQ(code(stub->duplicate(first, copy, sum)), 0);
  EXPECT_NE(copy, first);
  bool stored = false;
  EXPECT_EQ(code(stub->isStored(copy, stored)), 0);
  EXPECT_TRUE(stored);
  LRN link;
  EXPECT_EQ(code(stub->incorporate("some/path", 3, link)), 0);
  EXPECT_TRUE(link.isSet());

  StashKeep v8;
  ASSERT_TRUE(v8.start({"-version", "8"}));
  DcStubPtr old = stubFor(v8);
  LRN made;
  // makeLink works at version 8 and goes out as request 2.
  EXPECT_EQ(code(old->makeLink("a/link", made)), 0);
  EXPECT_TRUE(made.isSet());
  ASSERT_EQ(v8.requests(2).size(), 1u);
  // The trailing numbers are the versions these requests need. Both are refused without traffic,
  // so the log holds only INIT and the makeLink.
  EXPECT_EQ(code(old->isStored(made, stored)), DcErrorBase::kWrongVersion);      // 9
  EXPECT_EQ(code(old->duplicate(made, copy, sum)), DcErrorBase::kWrongVersion);  // 17
  EXPECT_EQ(v8.requests().size(), 2u);
}

// Serves one data connection of the stand-in: accepts, then either reads
// what the server sends, or writes a header and bytes for it.
class DataEnd : public DispatchHandler {
 public:
  // An empty toSend_ picks the reading mode. Any other text makes the end write a refno-0 header
  // followed by that text.
  DataEnd(int listenFd, const std::string& toSend) : fd_(listenFd), toSend_(toSend) {
    Dispatcher::instance()->link(fd_, 0, this);
  }
  ~DataEnd() override { Dispatcher::instance()->unlink(fd_); }
  int inputReady(int) override {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return 0;
    if (toSend_.empty()) {
      char buf[4096];
      ssize_t n;
      while ((n = read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    } else {
      ZRDcHeader h(0);
      OBuffer b;
      h.write(b);
      std::string bytes(b.data(), static_cast<size_t>(b.length()));
      bytes += toSend_;
      EXPECT_EQ(write(c, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closing marks the end of the bytes for the server in the writing mode.
    close(c);
    ++served;
    return 0;
  }
  std::string got;
  int served = 0;

 private:
  int fd_;
  std::string toSend_;
};

TEST_F(DcStubTest, SendDeliversAndReceiveStoresOverDataConnections) {
  ASSERT_TRUE(sk_.start());
  DcStubPtr stub = stubFor(sk_);
  LRN lrn;
  RString sum;
  ASSERT_EQ(code(stub->put("delivered bytes", 0, lrn, sum)), 0);

  int port = 0;
  const int lfd = zrtest::listenLoopback(4, &port);
  ASSERT_GE(lfd, 0);
  {
    DataEnd end(lfd, "");
    // Sends the stored document to the listening port with refno 17, then waits until DataEnd has
    // read it all.
    ASSERT_EQ(code(stub->send("localhost", port, lrn, ZRRangeSpec(), 17)), 0);
    ASSERT_TRUE(zrtest::runUntil([&] { return end.served == 1; }, 10.0));
    ZRDcHeader h;
    // add() reports how many bytes the header took; the rest of the stream is the document.
    const int32_t taken = h.add(end.got.data(), static_cast<int32_t>(end.got.size()));
    ASSERT_TRUE(h.complete());
    EXPECT_EQ(h.refno(), 17);
    EXPECT_EQ(end.got.substr(static_cast<size_t>(taken)), "delivered bytes");
    // The stub resolved "localhost" before sending request 6.
    EXPECT_TRUE(contains(sk_.requests(6)[0], "host=127.0.0.1")) << sk_.requests(6)[0];
  }
  {
    DataEnd end(lfd, "received bytes");
    LRN got;
    // The server fetches from DataEnd and stores what it reads. Request 8 carries type=1, and a
    // get then returns those bytes.
    ASSERT_EQ(code(stub->receive("127.0.0.1", port, got, sum)), 0);
    ASSERT_EQ(sk_.requests(8).size(), 1u);
    EXPECT_TRUE(contains(sk_.requests(8)[0], "type=1")) << sk_.requests(8)[0];
    ZRDcHeader h;
    RString data;
    ASSERT_EQ(code(stub->get(h, data, got, ZRRangeSpec())), 0);
    EXPECT_EQ(s(data), "received bytes");
  }
  // Closed only after both DataEnds have unlinked it.
  close(lfd);
}

TEST_F(DcStubTest, UnresolvableHostsAnswerFiftyAndSendNothing) {
  ASSERT_TRUE(sk_.start());
  DcStubPtr stub = stubFor(sk_);
  // Name resolution fails before the stub even connects, so the server logs nothing.
  EXPECT_EQ(code(stub->send("nosuchhost.invalid", 1, LRN(1), ZRRangeSpec(), -1)),
            DcErrorBase::kInvalidHostName);
  EXPECT_TRUE(sk_.requests().empty()) << "not even connected";
  INETAddress out;
  EXPECT_EQ(code(stub->proxy_hosts("nosuchhost.invalid", 1, "127.0.0.1", 2, 0, out)),
            DcErrorBase::kInvalidHostName);
  EXPECT_TRUE(sk_.requests().empty());
}

TEST_F(DcStubTest, MakeAddrKeepsDottedTextsAndRewritesOnlyTheHostValue) {
  DcStubPtr stub = stubFor(sk_);
  RString dotted;
  // make_addr_ needs no server: dotted text is kept as it is, names are resolved, and a failure
  // leaves the output unchanged.
  EXPECT_EQ(code(stub->make_addr_("10.1.2.3", dotted)), 0);
  EXPECT_EQ(s(dotted), "10.1.2.3");
  EXPECT_EQ(code(stub->make_addr_("localhost", dotted)), 0);
  EXPECT_EQ(s(dotted), "127.0.0.1");
  dotted = "kept";
  EXPECT_EQ(code(stub->make_addr_("nosuchhost.invalid", dotted)), DcErrorBase::kInvalidHostName);
  EXPECT_EQ(s(dotted), "kept");

  struct Case {
    const char* in;
    int code;
    const char* out;
  } cases[] = {
      {"Type=Document\nHost=localhost\nPort=70\n", 0, "Type=Document\nHost=127.0.0.1\nPort=70\n"},
      {"Host=localhost", 0, "Host=127.0.0.1"},
      {"Type=Document\nHost=10.0.0.1\n", 0, "Type=Document\nHost=10.0.0.1\n"},
      {"Type=Document\nPath=x\n", 0, "Type=Document\nPath=x\n"},
      {"Type=Document\nVHost=localhost\n", 0, "Type=Document\nVHost=localhost\n"},
      {"Host=nosuchhost.invalid\n", DcErrorBase::kInvalidHostName, "kept"},
  };
  for (const Case& c : cases) {
    RString out("kept");
    EXPECT_EQ(code(stub->make_addr_in_object_(c.in, out)), c.code) << c.in;
    EXPECT_EQ(s(out), c.out) << c.in;
  }
}

// ---- Remote documents, the cache and administration ----

TEST_F(DcStubTest, RemoteRouteDependsOnTheVersion) {
  const char* gopher =
      "Type=Document\nDocumentType=Remote\nProtocol=gopher\nHost=localhost\n"
      "GopherType=0\nPath=sel\n";
  const char* www = "Type=Document\nDocumentType=Remote\nProtocol=http\nHost=localhost\nPath=/\n";
  {
    StashKeep v9;
    ASSERT_TRUE(v9.start({"-version", "9"}));
    DcStubPtr stub = stubFor(v9);
    RString out("kept");
    // At version 9 getRemote goes out as request 13. The host is resolved and port 70 is sent
    // though the object names none, and the line ends with an empty extra, so "ignored" is not
    // sent.
    EXPECT_EQ(code(stub->getRemote(out, gopher, "ignored")), DcErrorBase::kNotImplemented);
    EXPECT_EQ(s(out), "kept");
    ASSERT_EQ(v9.requests(13).size(), 1u);
    const std::string line = v9.requests(13)[0];
    EXPECT_TRUE(contains(line, "host=127.0.0.1 port=70 ")) << line;
    EXPECT_TRUE(contains(line, " extra=")) << line;
    EXPECT_EQ(line.substr(line.size() - 7), " extra=") << line;
    DcObjects children;
    const size_t before = v9.requests().size();
    // getRemoteChildren is refused by the stub at version 9 with kInvalidObject, sending nothing.
    EXPECT_EQ(code(stub->getRemoteChildren(children, www, "")), DcErrorBase::kInvalidObject);
    EXPECT_EQ(v9.requests().size(), before);
    EXPECT_TRUE(v9.requests(23).empty());
  }
  {
    StashKeep v10;
    ASSERT_TRUE(v10.start({"-version", "10"}));
    DcStubPtr stub = stubFor(v10);
    RString out;
    // From version 10 the whole object goes out as request 23. Its lines are joined by "|" after
    // the host rewrite, followed by the additional text.
    EXPECT_EQ(code(stub->getRemote(out, gopher, "more")), DcErrorBase::kNotImplemented);
    ASSERT_EQ(v10.requests(23).size(), 1u);
    const std::string line = v10.requests(23)[0];
    EXPECT_TRUE(contains(line, "Host=127.0.0.1|GopherType=0")) << line;
    EXPECT_TRUE(contains(line, "additional=more")) << line;
    EXPECT_TRUE(v10.requests(13).empty());
  }
}

TEST_F(DcStubTest, RemoteChildrenCarryTheSessionsLinesFromVersionTen) {
  const std::string answer = sk_.dir() + "/answer";
  // The answer holds two objects separated by an empty line.
  writeFile(answer, "Name=a\nType=Document\n\nName=b\n");
  ASSERT_TRUE(sk_.start({"-remote-answer", answer}));
  DcStubPtr stub = stubFor(sk_);
  DcObjects children;
  ASSERT_EQ(code(stub->getRemoteChildren(children, "Type=Collection\nHost=127.0.0.1\n", "")), 0);
  ASSERT_EQ(children.count(), 2);
  // Each child gets the session's ServId line appended, and the empty separator line is gone.
  EXPECT_EQ(s(children.text()),
            "Name=a\nType=Document\nServId=0x0000002a\nName=b\nServId=0x0000002a\n");
  RString doc;
  ASSERT_EQ(code(stub->getRemote(doc, "Host=127.0.0.1\n")), 0);
  // getRemote returns the answer bytes unchanged, without splitting them into objects.
  EXPECT_EQ(s(doc), "Name=a\nType=Document\n\nName=b\n") << "a document is not a list";
}

TEST_F(DcStubTest, FreezeThawAndRequestsByVersion) {
  ASSERT_TRUE(sk_.start());
  DcStubPtr stub = stubFor(sk_);
  int32_t n = 0;
  ASSERT_EQ(code(stub->freezeLocal(n)), 0);
  // The first freeze reports a count of 1.
  EXPECT_EQ(n, 1);
  LRN lrn(8, 8);
  RString sum;
  // The stub never retries on a frozen store.
  EXPECT_EQ(code(stub->put("x", 0, lrn, sum)), DcErrorBase::kFreezeLock);
  // The PUT was sent once and refused with kFreezeLock, with no second attempt and the LRN
  // unchanged.
  EXPECT_EQ(sk_.requests(3).size(), 1u);
  EXPECT_EQ(lrn, LRN(8, 8));
  ASSERT_EQ(code(stub->thawLocal(n)), 0);
  EXPECT_EQ(code(stub->put("x", 0, lrn, sum)), 0);

  RString stat;
  ASSERT_EQ(code(stub->getStat(stat)), 0);
  // The server's status names its passive address and port;
  // PassivePortAnswersEndpointsAndCarriesADelivery connects to that port.
  EXPECT_TRUE(contains(s(stat), "PassiveAddr=127.0.0.1\n")) << s(stat);
  EXPECT_TRUE(contains(s(stat), "PassivePort=")) << s(stat);
  EXPECT_EQ(code(stub->flush()), DcErrorBase::kNotImplemented);

  StashKeep v10;
  ASSERT_TRUE(v10.start({"-version", "10"}));
  DcStubPtr old = stubFor(v10);
  // The trailing numbers are the versions each call needs. Every call is refused locally at
  // version 10, so only INIT reaches the server.
  EXPECT_EQ(code(old->insertCache("data", 0, CacheKey("hx"), 1)), DcErrorBase::kWrongVersion);
  EXPECT_EQ(code(old->setWriteLock()), DcErrorBase::kWrongVersion);                        // 11
  EXPECT_EQ(code(old->getCGI(stat, "Host=127.0.0.1\n", "")), DcErrorBase::kWrongVersion);  // 12
  EXPECT_EQ(code(old->what(stat)), DcErrorBase::kWrongVersion);                            // 15
  INETAddress out;
  EXPECT_EQ(code(old->proxy(INETAddress("127.0.0.1", 1), INETAddress("127.0.0.1", 2), 0, out)),
            DcErrorBase::kWrongVersion);  // 16
  EXPECT_EQ(v10.requests().size(), 1u) << "INIT only";
}

// Reads a header byte by byte from a blocking descriptor.
bool readHeader(int fd, ZRDcHeader& h) {
  char c;
  while (!h.complete() && h.good()) {
    if (read(fd, &c, 1) != 1) return false;
    h.add(c);
  }
  return h.complete();
}

// Serialises a header to the exact bytes a peer would send.
std::string headerBytes(const ZRDcHeader& h) {
  OBuffer b;
  h.write(b);
  return std::string(b.data(), static_cast<size_t>(b.length()));
}

TEST_F(DcStubTest, PassivePortAnswersEndpointsAndCarriesADelivery) {
  ASSERT_TRUE(sk_.start());
  DcStubPtr stub = stubFor(sk_);
  RString stat;
  ASSERT_EQ(code(stub->getStat(stat)), 0);
  const std::string text = s(stat);
  const size_t at = text.find("PassivePort=");
  ASSERT_NE(at, std::string::npos) << text;
  // 12 is the length of "PassivePort=", so atoi reads the number that follows it.
  const int passive = std::atoi(text.c_str() + at + 12);
  ASSERT_GT(passive, 0);

  const int fd = zrtest::connectLoopback(passive);
  ASSERT_GE(fd, 0);
  const std::string hello = headerBytes(ZRDcHeader(0));
  // A refno-0 header opens the exchange; the server answers with a header of endpoints.
  ASSERT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  ZRDcHeader answer;
  ASSERT_TRUE(zrtest::readableWithin(fd, 10000));
  ASSERT_TRUE(readHeader(fd, answer));
  sockaddr_in own{};
  socklen_t n = sizeof own;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&own), &n), 0);
  // yourTCP is this client's own socket address as the server sees it, and myTCP carries the
  // passive port.
  EXPECT_EQ(answer.yourTCP(), INETAddress(own));
  EXPECT_EQ(answer.myTCP().port(), passive);

  // A delivery to this endpoint goes into the kept connection.
  LRN lrn;
  RString sum;
  ASSERT_EQ(code(stub->put("through the passive port", 0, lrn, sum)), 0);
  // Sending to this socket's own address and port makes the server use the kept passive connection
  // instead of dialling out.
  ASSERT_EQ(code(stub->send("127.0.0.1", ntohs(own.sin_port), lrn, ZRRangeSpec(), 9)), 0);
  ASSERT_TRUE(zrtest::readableWithin(fd, 10000));
  ZRDcHeader h;
  ASSERT_TRUE(readHeader(fd, h));
  EXPECT_EQ(h.refno(), 9);
  char buf[64];
  std::string got;
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
  EXPECT_EQ(got, "through the passive port");
  close(fd);
}

// The second address of a relay: answers the server's header, then sends
// the bytes to relay and closes.
class RelayEnd : public DispatchHandler {
 public:
  // The listening socket is linked so the loop calls inputReady when the server dials in.
  explicit RelayEnd(int listenFd) : fd_(listenFd) { Dispatcher::instance()->link(fd_, 0, this); }
  ~RelayEnd() override { Dispatcher::instance()->unlink(fd_); }
  int inputReady(int) override {
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    const int c = accept(fd_, reinterpret_cast<sockaddr*>(&peer), &n);
    if (c < 0) return 0;
    ZRDcHeader theirs;
    // Reads the server's header on the accepted socket, blocking, before replying with its own
    // header and the bytes to relay.
    headerRead = readHeader(c, theirs);
    const std::string mine = headerBytes(ZRDcHeader(0)) + "relayed bytes";
    EXPECT_EQ(write(c, mine.data(), mine.size()), static_cast<ssize_t>(mine.size()));
    close(c);
    // The accepting side sees the server's address here, and proxy_hosts must return the same one.
    serverEnd = INETAddress(peer);
    return 0;
  }
  bool headerRead = false;
  INETAddress serverEnd;

 private:
  int fd_;
};

TEST_F(DcStubTest, ProxyAnswersTheServersEndAndRelaysToTheFirstAddress) {
  ASSERT_TRUE(sk_.start());
  DcStubPtr stub = stubFor(sk_);
  int firstPort = 0, secondPort = 0;
  const int first = zrtest::listenLoopback(4, &firstPort);
  const int second = zrtest::listenLoopback(4, &secondPort);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  RelayEnd end(second);
  INETAddress out;
  // proxy_hosts returns only after the second address has answered, so RelayEnd has already run
  // when the checks below start.
  ASSERT_EQ(code(stub->proxy_hosts("localhost", firstPort, "127.0.0.1", secondPort, 3, out)), 0);
  EXPECT_TRUE(end.headerRead);
  EXPECT_EQ(out, end.serverEnd);
  // The server then dials the first address and relays what RelayEnd sent after its header.
  ASSERT_TRUE(zrtest::readableWithin(first, 10000));
  const int c = accept(first, nullptr, nullptr);
  ASSERT_GE(c, 0);
  ASSERT_TRUE(zrtest::readableWithin(c, 10000));
  char buf[64];
  std::string got;
  ssize_t r;
  while ((r = read(c, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(r));
  EXPECT_EQ(got, "relayed bytes");
  // The number argument 3 reaches the server in request 35.
  EXPECT_TRUE(contains(sk_.requests(35)[0], "number=3")) << sk_.requests(35)[0];
  close(c);
  close(first);
  close(second);
}

}  // namespace dcstubtest
