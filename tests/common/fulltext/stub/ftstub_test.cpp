// FtStub: every request and reply byte for byte in both encodings against a
// scripted peer, and the connection's life against the seekwell stand-in.
#include "common/fulltext/stub/ftstub.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/capture.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/seekwell.h"

namespace {

// The request-stream encoding of one message, built independently of the
// library: text (length in 10 columns and a blank) or binary (host order).
struct Enc {
  // True gives the binary encoding, false the text one.
  bool binary;
  // Text writes the decimal and a blank; binary writes the four bytes of v in host order.
  std::string num(int32_t v) const {
    if (!binary) return std::to_string(v) + " ";
    return std::string(reinterpret_cast<const char*>(&v), 4);
  }
  // Strings go with a terminating NUL byte.
  static std::string str(const std::string& s) { return s + std::string(1, '\0'); }
  // A message is a 0, the code and the args. In binary the length counts its own four bytes, and
  // in text it counts the 10 columns and the blank. For example, query 19 with "en" and "hello"
  // has a body of 2 + 3 + 3 + 6 = 14 characters, so its length is 11 + 14 = 25.
  std::string msg(int32_t code, const std::string& args) const {
    const std::string body = num(0) + num(code) + args;
    if (binary) return num(static_cast<int32_t>(4 + body.size())) + body;
    char field[16];
    std::snprintf(field, sizeof field, "%10d ", static_cast<int>(11 + body.size()));
    return field + body;
  }
};

// A peer on a thread of its own: accepts one connection, negotiates in the
// client's encoding, sends READY 1, then for each step reads exactly the
// bytes expected and sends the step's reply. Every wait is bounded.
class ScriptedPeer {
 public:
  struct Step {
    size_t expect;      // bytes of the request
    std::string reply;  // sent after they arrived ("" sends nothing)
  };
  // The thread starts right away, so the port is listening before any stub connects to it.
  explicit ScriptedPeer(std::vector<Step> steps) : steps_(std::move(steps)) {
    fd_ = zrtest::listenLoopback(4, &port_);
    thread_ = std::thread([this] { run_(); });
  }
  ~ScriptedPeer() {
    // stop_ is set before the join so that the thread's bounded wait loops end.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // The request bytes of every step, once all arrived (or the time is up).
  std::vector<std::string> requests() {
    for (int i = 0; i < 1000 && !done_; ++i) usleep(10000);
    return got_;
  }

 private:
  // Makes at most 400 waits of 25 ms each, and never asks for more than the bytes still missing,
  // so the next request stays in the socket for the next step. It fails on end of file or a read
  // error, and succeeds only with exactly n bytes.
  bool readExactly(int c, size_t n, std::string& out) {
    for (int i = 0; i < 400 && out.size() < n && !stop_; ++i) {
      if (!zrtest::readableWithin(c, 25)) continue;
      char b[4096];
      const ssize_t r = read(c, b, std::min(sizeof b, n - out.size()));
      if (r <= 0) return false;
      out.append(b, static_cast<size_t>(r));
    }
    return out.size() == n;
  }
  void run_() {
    int c = -1;
    for (int i = 0; i < 400 && c < 0 && !stop_; ++i)
      if (zrtest::readableWithin(fd_, 25)) c = accept(fd_, nullptr, nullptr);
    std::string letter;
    if (c >= 0 && readExactly(c, 1, letter)) {
      // The letter "T" selects binary. The peer echoes the letter, adds its own byte order in
      // binary, and then takes one order byte from the client.
      const bool binary = letter == "T";
      std::string hello = letter;
      if (binary) {
        const uint16_t one = 1;
        hello += *reinterpret_cast<const uint8_t*>(&one) ? 'l' : 'B';
      }
      std::string order;
      // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
      // process.
      send(c, hello.data(), hello.size(), MSG_NOSIGNAL);
      if (!binary || readExactly(c, 1, order)) {
        const std::string ready = Enc{binary}.msg(0, Enc{binary}.num(1));
        send(c, ready.data(), ready.size(), MSG_NOSIGNAL);
        for (const Step& s : steps_) {
          std::string req;
          // A request that came up short is still recorded, so the test shows which bytes arrived.
          readExactly(c, s.expect, req);
          got_.push_back(req);
          if (!s.reply.empty()) send(c, s.reply.data(), s.reply.size(), MSG_NOSIGNAL);
        }
      }
    }
    // done_ is set before draining, so requests() can return while the connection stays open.
    done_ = true;
    // The connection is held until the client closes it or the destructor sets stop_.
    while (c >= 0 && !stop_) {
      if (!zrtest::readableWithin(c, 25)) continue;
      char b[64];
      if (read(c, b, sizeof b) <= 0) break;
    }
    if (c >= 0) close(c);
  }

  std::vector<Step> steps_;
  // Filled by the peer thread only. requests() reads it once the atomic done_ is set.
  std::vector<std::string> got_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The reply is a DOCLIST (code 1) with a count of 0.
TEST(FtStubTest, TheTwentyFiveByteQuery) {
  const std::string expected("        25 0 19 en\0hello\0", 25);
  EXPECT_EQ(Enc{false}.msg(19, Enc::str("en") + Enc::str("hello")), expected);  // the model itself
  zrtest::FreshLoop loop;
  ScriptedPeer peer({{25, Enc{false}.msg(1, "0 ")}});
  FtStubPtr stub = new FtStub("127.0.0.1", peer.port(), false, false);
  FtDocList out;
  EXPECT_TRUE(stub->queryCompound("hello", out, "en"));
  EXPECT_EQ(out.count(), 0);
  EXPECT_EQ(peer.requests(), std::vector<std::string>({expected}));
}

TEST(FtStubTest, EveryRequestAndReplyInBothEncodings) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    const Enc e{binary};
    const std::string record = "ObjectID=0x00000005\nTitle=Hello world";
    struct Op {
      const char* name;
      std::string request;
      std::string reply;
      std::function<void(FtStub&)> check;
    };
    // A DOCLIST of documents 7 (weight 2.5, positions 1 4) and 3 (weight 1).
    const std::string docs =
        e.num(2) + e.num(7) + "2.5 " + e.num(2) + e.num(1) + e.num(4) + e.num(3) + "1 " + e.num(0);
    // The operations run in order on one connection, and each step's request size tells the peer
    // how many bytes to read. The list covers a reply the stub does not wait for (verbose), an
    // error reply, a DONE where a DOCLIST was expected and the reverse, and an unknown reply code
    // skipped ahead of the DONE.
    std::vector<Op>
        ops =
            {
                {"query", e.msg(19, Enc::str("de") + Enc::str("haus OR maus")), e.msg(1, docs),
                 [](FtStub& s) {
                   FtDocList out;
                   ASSERT_TRUE(s.queryCompound("haus OR maus", out, "de"));
                   ASSERT_EQ(out.count(), 2);
                   EXPECT_EQ(out.first()->doc->id, 7u);  // arrival order
                   EXPECT_FLOAT_EQ(out.first()->doc->features.weight(), 2.5f);
                   EXPECT_EQ(out.next(out.first())->doc->id, 3u);
                 }},
                {"insert", e.msg(16, e.num(static_cast<int32_t>(record.size())) + record),
                 e.msg(2, ""), [&](FtStub& s) { EXPECT_TRUE(s.insertNoText(record.c_str())); }},
                {"remove empty record", e.msg(17, e.num(0)), e.msg(2, ""),
                 [](FtStub& s) { EXPECT_TRUE(s.removeNoText("")); }},
                {"exchange", e.msg(18, e.num(static_cast<int32_t>(record.size())) + record),
                 e.msg(2, ""), [&](FtStub& s) { EXPECT_TRUE(s.exchangeNoText(record.c_str())); }},
                {"verbose, no reply", e.msg(6, e.num(1)), "",
                 [](FtStub& s) { EXPECT_TRUE(s.setVerbose(true)); }},
                {"stat", e.msg(8, ""), e.msg(4, Enc::str("3 documents")),
                 [](FtStub& s) {
                   RString text;
                   ASSERT_TRUE(s.getStat(text));
                   EXPECT_EQ(std::string(text.chars()), "3 documents");
                 }},
                {"flush", e.msg(11, ""), e.msg(2, ""), [](FtStub& s) { EXPECT_TRUE(s.flush()); }},
                {"protocol version", e.msg(14, ""), e.msg(5, e.num(1)),
                 [](FtStub& s) {
                   int32_t v = 0;
                   ASSERT_TRUE(s.protVersion(v));
                   EXPECT_EQ(v, 1);
                 }},
                {"ready again", e.msg(0, ""), e.msg(0, e.num(1)),
                 [](FtStub& s) { EXPECT_TRUE(s.ready()); }},
                {"server error", e.msg(19, Enc::str("en") + Enc::str("x")), e.msg(3, e.num(42)),
                 [](FtStub& s) {
                   FtDocList out;
                   EXPECT_FALSE(s.queryCompound("x", out, "en"));
                   EXPECT_EQ(s.error(), 42);
                 }},
                {"DONE to a query", e.msg(19, Enc::str("en") + Enc::str("y")), e.msg(2, ""),
                 [](FtStub& s) {
                   FtDocList out;
                   out.append(99, Features(1.0f));  // replaced by the answer
                   EXPECT_TRUE(s.queryCompound("y", out, "en"));
                   EXPECT_EQ(out.count(), 0);
                 }},
                {"DOCLIST to an insert", e.msg(16, e.num(1) + "x"), e.msg(1, e.num(0)),
                 [](FtStub& s) {
                   EXPECT_FALSE(s.insertNoText("x"));
                   EXPECT_EQ(s.error(), 0);
                 }},
                {"unknown reply is skipped", e.msg(11, ""), e.msg(9, e.num(5)) + e.msg(2, ""),
                 [](FtStub& s) { EXPECT_TRUE(s.flush()); }},
            };
    std::vector<ScriptedPeer::Step> steps;
    for (const Op& op : ops) steps.push_back({op.request.size(), op.reply});
    zrtest::FreshLoop loop;
    ScriptedPeer peer(steps);
    FtStubPtr stub = new FtStub("127.0.0.1", peer.port(), false, binary);
    // Each check sends its request and reads its reply before the next one starts, in the order of
    // steps.
    for (const Op& op : ops) {
      SCOPED_TRACE(op.name);
      op.check(*stub);
    }
    // After the stub's checks, every request must match the independently built bytes, step by
    // step.
    const std::vector<std::string> got = peer.requests();
    ASSERT_EQ(got.size(), ops.size());
    for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(got[i], ops[i].request) << ops[i].name;
  }
}

class FtStubStandInTest : public ::testing::Test {
 protected:
  // A short READY wait for these tests; TearDown puts back the 15, 0 setting so later tests run
  // with it.
  void SetUp() override { FtStub::setReadyWait(0, 300000); }
  void TearDown() override { FtStub::setReadyWait(15, 0); }
  FtStubPtr stubOn(int port) { return new FtStub("127.0.0.1", port, false, false); }
  zrtest::FreshLoop loop_;
};

// The stub connects only on first use: ready() on a stub that was never opened returns false
// without connecting. Later calls then share a single connection, and exactly one query request
// (code 19) arrives.
TEST_F(FtStubStandInTest, ConnectsOnFirstUseAndReusesTheConnection) {
  zrtest::Seekwell sw;
  ASSERT_TRUE(sw.start());
  FtStubPtr stub = stubOn(sw.port());
  EXPECT_FALSE(stub->ready());  // never opened: no connection made
  EXPECT_EQ(sw.count("connect"), 0);
  EXPECT_TRUE(stub->insertNoText("ObjectID=0x00000011\nTitle=Blue whale"));
  EXPECT_TRUE(stub->insertNoText("ObjectID=0x00000012\nTitle=Blue sky over the blue sea"));
  FtDocList out;
  ASSERT_TRUE(stub->queryCompound("blue", out, "en"));
  ASSERT_EQ(out.count(), 2);
  EXPECT_EQ(out.first()->doc->id, 0x12u);  // the heavier first
  EXPECT_TRUE(stub->ready());
  EXPECT_EQ(sw.count("connect"), 1);
  EXPECT_EQ(sw.count("19"), 1);
}

// Error codes as the stub reports them: 1 when the connection is refused or lost, 2 when no READY
// arrives, 9 for another server version (the connection is kept), and otherwise the server's own
// code. After errors 1 and 2 the next call connects again.
TEST_F(FtStubStandInTest, ConnectionFailures) {
  {
    SCOPED_TRACE("nothing listens");
    zrtest::RefusingPort refusing;
    FtStubPtr stub = stubOn(refusing.port());
    EXPECT_FALSE(stub->flush());
    EXPECT_EQ(stub->error(), 1);
    EXPECT_FALSE(stub->ready());
  }
  {
    SCOPED_TRACE("no READY: error 2, closed, connected again next time");
    zrtest::Seekwell sw;
    ASSERT_TRUE(sw.start({"-noready"}));
    FtStubPtr stub = stubOn(sw.port());
    EXPECT_FALSE(stub->flush());
    EXPECT_EQ(stub->error(), 2);
    EXPECT_FALSE(stub->flush());
    EXPECT_EQ(stub->error(), 2);
    EXPECT_EQ(sw.count("connect"), 2);
    EXPECT_EQ(sw.count("11"), 0);  // nothing sent on a half-open connection
  }
  {
    SCOPED_TRACE("another version: error 9, then the connection is used");
    zrtest::Seekwell sw;
    ASSERT_TRUE(sw.start({"-readyversion", "2"}));
    FtStubPtr stub = stubOn(sw.port());
    EXPECT_FALSE(stub->flush());
    EXPECT_EQ(stub->error(), 9);
    EXPECT_EQ(stub->serverVersion(), 2);
    EXPECT_TRUE(stub->flush());
    EXPECT_EQ(sw.count("connect"), 1);
    EXPECT_EQ(sw.count("11"), 1);
  }
  {
    SCOPED_TRACE("lost while waiting: error 1, connected again next time");
    zrtest::Seekwell sw;
    ASSERT_TRUE(sw.start({"-closeinwait"}));
    FtStubPtr stub = stubOn(sw.port());
    FtDocList out;
    EXPECT_FALSE(stub->queryCompound("a", out, "en"));
    EXPECT_EQ(stub->error(), 1);
    EXPECT_FALSE(stub->flush());
    EXPECT_EQ(stub->error(), 1);
    EXPECT_EQ(sw.count("connect"), 2);
  }
  {
    SCOPED_TRACE("server's error code");
    zrtest::Seekwell sw;
    ASSERT_TRUE(sw.start({"-error", "77"}));
    FtStubPtr stub = stubOn(sw.port());
    EXPECT_FALSE(stub->insertNoText("ObjectID=0x00000001\n"));
    EXPECT_EQ(stub->error(), 77);
    EXPECT_TRUE(stub->setVerbose(false));  // no reply awaited
    EXPECT_EQ(sw.count("connect"), 1);
  }
}

// Under -zeroweight the query still yields the single inserted document, and later requests still
// succeed.
TEST_F(FtStubStandInTest, ZeroWeightDocumentIsSkipped) {
  zrtest::Seekwell sw;
  ASSERT_TRUE(sw.start({"-zeroweight"}));
  FtStubPtr stub = stubOn(sw.port());
  ASSERT_TRUE(stub->insertNoText("ObjectID=0x00000021\nTitle=needle"));
  FtDocList out;
  ASSERT_TRUE(stub->queryCompound("needle", out, "en"));
  ASSERT_EQ(out.count(), 1);
  EXPECT_EQ(out.first()->doc->id, 0x21u);
  EXPECT_TRUE(stub->flush());  // the session goes on
}

// The refusal trace must reach stderr when verbose is 1 and must not when it is 0.
TEST_F(FtStubStandInTest, TracesOnlyWhileVerbose) {
  zrtest::RefusingPort refusing;
  for (int verbose : {0, 1}) {
    zrtest::StderrCapture err;
    {
      zrtest::VerboseScope v(verbose);
      FtStubPtr stub = stubOn(refusing.port());
      stub->flush();
    }
    const std::string text = err.text();
    EXPECT_EQ(text.find("FtStub::open_if_appropriate_(): connection refused") != std::string::npos,
              verbose == 1)
        << text;
  }
}

}  // namespace
