// Session reader in-process: the client is a socket pair end driven by an
// independent framing client, the database a scripted fake. Requests are
// decoded into the queue (layouts by code and version, id mapping, skipped
// codes, malformed counts), the run loop executes them, READY negotiates,
// BREAK marks the queue, pushed messages are handled, and a lost database
// connection (or an identification the new one refuses) ends the session as
// it should.
#include "server/kvserver/kvsreader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/cplusplus/public/zr_api.h"
#include "common/Dispatch/dispatcher.h"
#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/clientwire.h"
#include "kit/fakedb.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/sessionkit.h"

using clientwire::Wire;
using namespace zrtest;
using namespace fakedb;

namespace {

const uint32_t kDistributed = 0x80000000u;
const uint32_t kCompress = 0x40000000u;

typedef sessionkit::Session Session;

const char kReaderModes[] = {'l', 'B', 'F'};

}  // namespace

// Every layout: a row per code with the version it is decoded at, its
// argument bytes and the fields it must give.
TEST(KvsReaderTest, RequestLayoutsByCodeAndVersion) {
  struct Row {
    int32_t version;
    int32_t code;
    std::function<std::string(const Wire&)> args;
    std::function<void(KvsRequest*)> check;
  };
  auto obj = [](uint32_t id) { return GlobalOid(0, id); };
  auto ct = [](const Wire& w, const std::string& t) {
    return w.u32(static_cast<uint32_t>(t.size() + 1)) + Wire::str(t);
  };
  auto cb = [](const Wire& w, const std::string& t) {
    return w.u32(static_cast<uint32_t>(t.size())) + t;
  };
  std::vector<Row> rows = {
      {740, 0, [](const Wire& w) { return w.u32(5); },
       [&](KvsRequest* q) { EXPECT_EQ(q->object, obj(5)); }},
      {740, 7, [](const Wire& w) { return w.u32(6); },
       [&](KvsRequest* q) {
         EXPECT_EQ(q->object, obj(6));
         EXPECT_EQ(q->number1, 6u);
       }},
      {740, 79, [](const Wire& w) { return w.u32(2) + w.u32(6); },
       [&](KvsRequest* q) {
         EXPECT_EQ(q->selection, 2u);
         EXPECT_EQ(q->number1, 6u);
       }},
      {740, 9, [](const Wire&) { return Wire::str("Title=x"); },
       [](KvsRequest* q) { EXPECT_EQ(q->text1, "Title=x"); }},
      {740, 34, [](const Wire&) { return std::string(); },
       [](KvsRequest* q) { EXPECT_EQ(q->text1, ""); }},
      {740, 10,
       [](const Wire& w) {
         return w.ids({9, 3, 9});
       },
       [&](KvsRequest* q) {
         ASSERT_EQ(q->ids.count(), 2);
         EXPECT_EQ(q->ids[0], obj(3));
         EXPECT_EQ(q->text1, "");
       }},
      {740, 11, [](const Wire& w) { return w.u32(1) + w.ids({4}) + Wire::str("q"); },
       [](KvsRequest* q) {
         EXPECT_TRUE(q->flag);
         EXPECT_EQ(q->ids.count(), 1);
         EXPECT_EQ(q->text1, "q");
       }},
      {740, 80,
       [](const Wire& w) {
         return w.u32(3) + w.ids({4, 5});
       },
       [](KvsRequest* q) {
         EXPECT_EQ(q->selection, 3u);
         EXPECT_EQ(q->ids.count(), 2);
       }},
      {719, 12, [](const Wire&) { return Wire::str("Rec=1"); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->text1, "Rec=1");
         EXPECT_EQ(q->rangeEnd, -1);
       }},
      {720, 12, [&](const Wire& w) { return cb(w, "Rec=1") + w.u32(2) + w.i32(10) + w.i32(20); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->text1, "Rec=1");
         EXPECT_EQ(q->rangeType, 2u);
         EXPECT_EQ(q->rangeBegin, 10);
         EXPECT_EQ(q->rangeEnd, 20);
       }},
      {720, 12, [&](const Wire& w) { return cb(w, "Rec=1") + w.u32(3) + w.i32(10) + w.i32(20); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->rangeType, 0u);
         EXPECT_EQ(q->rangeBegin, 0);
         EXPECT_EQ(q->rangeEnd, -1);
       }},
      {740, 14, [](const Wire& w) { return w.u32(1) + Wire::str("Rec") + Wire::str("doc"); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->text1, "Rec");
         EXPECT_EQ(q->text2, "doc");
       }},
      // An empty record takes no document text; the unread text is skipped.
      {740, 14, [](const Wire& w) { return w.u32(1) + Wire::str("") + Wire::str("doc"); },
       [](KvsRequest* q) { EXPECT_EQ(q->text2, ""); }},
      {740, 16, [](const Wire& w) { return w.u32(1) + w.u32(2) + w.u32(77) + Wire::str("L"); },
       [&](KvsRequest* q) {
         EXPECT_EQ(q->object2, obj(2));
         EXPECT_EQ(q->text1, "L");
       }},
      {740, 18, [](const Wire& w) { return w.u32(8); },
       [&](KvsRequest* q) { EXPECT_EQ(q->object, obj(8)); }},
      {5, 18,
       [](const Wire& w) {
         return w.ids({8, 2});
       },
       [&](KvsRequest* q) {
         EXPECT_EQ(q->ids.count(), 2);
         EXPECT_TRUE(q->executor == &KVSReader::call_r_DelDocs);
       }},
      {6, 18, [](const Wire& w) { return w.u32(8); },
       [&](KvsRequest* q) { EXPECT_TRUE(q->executor == &KVSReader::call_r_DestBySrc); }},
      {5, 19, [](const Wire& w) { return w.u32(8); },
       [&](KvsRequest* q) { EXPECT_TRUE(q->executor == &KVSReader::call_r_DelAnch); }},
      {740, 22,
       [](const Wire& w) {
         return w.u32(1) + w.u32(11) + w.u32(12) + w.ids({30, 20, 30});
       },
       [](KvsRequest* q) {
         EXPECT_TRUE(q->flag);
         EXPECT_EQ(q->number1, 11u);
         EXPECT_EQ(q->number2, 12u);
         ASSERT_EQ(q->localIds.count(), 2);
         EXPECT_EQ(q->localIds[0].value(), 20u);
       }},
      {740, 24,
       [](const Wire& w) {
         return w.u32(1) + Wire::str("user") + Wire::str("pw") + Wire::str("cl") + Wire::str("x") +
                Wire::str("y");
       },
       [](KvsRequest* q) {
         EXPECT_EQ(q->text1, "user");
         EXPECT_EQ(q->text2, "pw");
         EXPECT_EQ(q->text3, "cl");
       }},
      {740, 28, [](const Wire& w) { return w.u32(1) + Wire::str("a"); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->text1, "a");
         EXPECT_EQ(q->text2, "");
         EXPECT_EQ(q->text3, "");
       }},
      {5, 31, [](const Wire& w) { return w.u32(1) + w.ids({1}) + w.ids({2}); },
       [](KvsRequest* q) {
         EXPECT_TRUE(q->flag);
         EXPECT_EQ(q->ids2.count(), 1);
       }},
      {719, 36, [](const Wire& w) { return w.u32(3) + w.i32(99) + Wire::str("addr"); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->port, 99);
         EXPECT_EQ(q->text1, "addr");
       }},
      {720, 36,
       [&](const Wire& w) {
         return w.u32(3) + w.i32(99) + cb(w, "addr") + w.u32(1) + w.i32(0) + w.i32(5) + cb(w, "");
       },
       [](KvsRequest* q) {
         EXPECT_EQ(q->text1, "addr");
         EXPECT_EQ(q->rangeType, 1u);
         EXPECT_EQ(q->rangeEnd, 5);
         EXPECT_EQ(q->text2, "");
       }},
      {715, 39, [](const Wire&) { return Wire::str("R"); },
       [](KvsRequest* q) { EXPECT_EQ(q->text2, ""); }},
      {716, 39, [](const Wire&) { return Wire::str("R") + Wire::str("S"); },
       [](KvsRequest* q) { EXPECT_EQ(q->text2, "S"); }},
      {717, 40, [&](const Wire& w) { return Wire::str("R") + cb(w, "ab"); },
       [](KvsRequest* q) { EXPECT_EQ(q->text2, "ab"); }},
      {717, 39, [&](const Wire& w) { return Wire::str("R") + w.u32(0); },
       [](KvsRequest* q) { EXPECT_EQ(q->text2, ""); }},
      {715, 41, [](const Wire& w) { return Wire::str("h") + w.i32(7) + Wire::str("R") + w.i32(4); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->text3, "");
         EXPECT_EQ(q->refNo, 4);
       }},
      {715, 46,
       [](const Wire& w) {
         return Wire::str("h") + w.i32(7) + Wire::str("R") + Wire::str("P") + w.i32(4);
       },
       [](KvsRequest* q) {
         EXPECT_EQ(q->text3, "P");
         EXPECT_EQ(q->refNo, 4);
       }},
      {716, 45, [](const Wire&) { return Wire::str("R") + Wire::str("P"); },
       [](KvsRequest* q) { EXPECT_EQ(q->text2, "P"); }},
      {717, 45, [&](const Wire& w) { return Wire::str("R") + cb(w, "PQ"); },
       [](KvsRequest* q) { EXPECT_EQ(q->text2, "PQ"); }},
      {740, 43, [](const Wire& w) { return w.u32(0x0a000009) + w.u32(77); },
       [](KvsRequest* q) { EXPECT_EQ(q->object, GlobalOid(0x0a000009, 77)); }},
      {726, 50, [&](const Wire& w) { return w.u32(1) + w.u32(2) + w.u32(3) + ct(w, "c"); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->number2, 3u);
         EXPECT_EQ(q->text1, "c");
         EXPECT_FALSE(q->flag);
       }},
      {727, 50,
       [&](const Wire& w) { return w.u32(1) + w.u32(2) + w.u32(3) + ct(w, "c") + w.u32(1); },
       [](KvsRequest* q) { EXPECT_TRUE(q->flag); }},
      {740, 62, [&](const Wire& w) { return ct(w, "u") + ct(w, "g1 g2"); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->text1, "u");
         EXPECT_EQ(q->text2, "g1 g2");
       }},
      {740, 63, [](const Wire& w) { return w.u32(1) + w.u32(2) + w.u32(3) + w.u32(4); },
       [&](KvsRequest* q) { EXPECT_EQ(q->object2, obj(4)); }},
      {732, 70, [](const Wire& w) { return w.u32(1) + w.u32(2) + w.u32(3); },
       [](KvsRequest* q) { EXPECT_EQ(q->text1, ""); }},
      {733, 70, [&](const Wire& w) { return w.u32(1) + w.u32(2) + w.u32(3) + ct(w, "cm"); },
       [](KvsRequest* q) { EXPECT_EQ(q->text1, "cm"); }},
      {740, 76,
       [&](const Wire& w) { return w.u32(1) + w.u32(2) + w.u32(3) + w.u32(4) + ct(w, "cm"); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->number3, 4u);
         EXPECT_EQ(q->text1, "cm");
       }},
      {740, 86, [](const Wire&) { return std::string(); },
       [](KvsRequest* q) { EXPECT_EQ(q->code, 86); }},
      {740, 88, [&](const Wire& w) { return w.u32(5) + ct(w, "half"); },
       [](KvsRequest* q) {
         EXPECT_EQ(q->number1, 5u);
         EXPECT_EQ(q->text1, "half");
       }},
      {740, 92, [&](const Wire& w) { return ct(w, "dap"); },
       [](KvsRequest* q) { EXPECT_EQ(q->text1, "dap"); }},
  };
  for (char mode : kReaderModes) {
    for (size_t k = 0; k < rows.size(); ++k) {
      const Row& row = rows[k];
      SCOPED_TRACE(testing::Message() << "mode " << mode << " row " << k << " code " << row.code
                                      << " v" << row.version);
      zrtest::FreshLoop loop;
      Session s("", mode);
      ASSERT_TRUE(s.ok);
      if (row.version != 740) s.readyAndDrain(static_cast<uint32_t>(row.version));
      // The request, then a marker request that must be read correctly.
      s.send(s.wire.request(1000 + row.code, row.code, row.args(s.wire)) +
             s.wire.request(5, 86, ""));
      ASSERT_TRUE(s.queued(2));
      KvsRequest* q = s.at(0);
      EXPECT_EQ(q->code, row.code);
      EXPECT_EQ(q->clientRequestNumber, static_cast<uint32_t>(1000 + row.code));
      EXPECT_TRUE(q->idsKnown);
      row.check(q);
      EXPECT_EQ(s.at(1)->code, 86);
      // Decoding kept the connection: the reader's stream has no end or
      // failure, which would have closed the session.
      EXPECT_TRUE(s.reader->stream()->good());
      EXPECT_TRUE(s.writer->ok());
    }
  }
}

TEST(KvsReaderTest, UnknownIdsInDistributedMode) {
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  s.readyAndDrain(740 | kDistributed);
  // 0, 1 and 2 are known; 9 is not.
  s.send(1, 10, s.wire.ids({2, 9, 1}));
  s.send(2, 16, s.wire.u32(1) + s.wire.u32(9) + s.wire.u32(0));
  s.send(3, 58, s.wire.u32(9) + s.wire.u32(1));
  s.send(4, 33, s.wire.ids({1}) + s.wire.ids({2}));
  ASSERT_TRUE(s.queued(4));
  EXPECT_FALSE(s.at(0)->idsKnown);
  EXPECT_EQ(s.at(0)->ids.count(), 2);  // the known ones stay
  EXPECT_FALSE(s.at(1)->idsKnown);
  EXPECT_EQ(s.at(1)->object, GlobalOid(0, 1));
  EXPECT_EQ(s.at(1)->object2, GlobalOid(0, 0));
  EXPECT_FALSE(s.at(2)->idsKnown);
  EXPECT_TRUE(s.at(3)->idsKnown);
}

TEST(KvsReaderTest, SkippedCodesKeepTheStreamAligned) {
  for (char mode : kReaderModes) {
    SCOPED_TRACE(mode);
    zrtest::FreshLoop loop;
    Session s("", mode);
    ASSERT_TRUE(s.ok);
    std::string bytes;
    for (int32_t code : {64, 68, 69, 90, 91, 93, 94, 95, 96, 97, 98, 120, -1})
      bytes += s.wire.request(static_cast<uint32_t>(code), code, s.wire.u32(1) + Wire::str("junk"));
    bytes += s.wire.request(7, 0, s.wire.u32(5));
    s.send(bytes);
    ASSERT_TRUE(s.queued(1));
    EXPECT_EQ(s.at(0)->clientRequestNumber, 7u);
    EXPECT_FALSE(readableWithin(s.client, 0));  // nothing answered
  }
}

// A count that the request cannot hold makes it malformed: nothing is
// queued or allocated for it, and the session treats the connection as
// closed after running what was queued before.
TEST(KvsReaderTest, MalformedCountsCloseTheConnection) {
  struct Case {
    const char* what;
    std::function<std::string(const Wire&)> request;
  } cases[] = {
      {"id list count too large",
       [](const Wire& w) { return w.request(2, 49, w.i32(1000000) + w.u32(1)); }},
      {"negative id list count", [](const Wire& w) { return w.request(2, 10, w.i32(-3)); }},
      {"counted text too long",
       [](const Wire& w) { return w.request(2, 92, w.u32(0x7fffffff) + "ab"); }},
      {"counted bytes too long", [](const Wire& w) { return w.request(2, 12, w.u32(500) + "ab"); }},
      {"text without NUL", [](const Wire& w) { return w.request(2, 9, "no terminator"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zrtest::FreshLoop loop;
    Session s;
    ASSERT_TRUE(s.ok);
    // Code 92 of a session not identified is refused (1) at once (no
    // database request).
    const std::string zrdap = s.wire.u32(2) + Wire::str("q");
    s.send(s.wire.request(1, 92, zrdap) + c.request(s.wire) + s.wire.request(3, 92, zrdap));
    s.reader->run();
    EXPECT_FALSE(s.reader->running());
    s.endServer();
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.ref, 1u);
    EXPECT_EQ(r.code, 92);
    EXPECT_EQ(s.wire.getI32(r), 1);
    EXPECT_EQ(s.reply().code, -1000);  // neither the malformed one nor the one after it
  }
}

TEST(KvsReaderTest, RunLoopExecutesQueuedRequestsAfterClientLeaves) {
  zrtest::FreshLoop loop;
  // The version deletion's database request, refused with 8.
  Session s(expect(57, 740, {u(1), u(1), u(0)}) + reply(57, 740, {i(8)}), 'B');
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(s.reader->statusText(), "RUNNING 0\nTIMEOUT 43200\nREQUEST 0\n");
  // Three requests in one segment, then the client closes. The first and
  // the last (directory requests of a session not identified) answer 1
  // without the database, the second the database's 8.
  s.send(s.wire.request(1, 92, s.wire.u32(2) + Wire::str("q")) +
         s.wire.request(2, 66, s.wire.u32(1) + s.wire.u32(1) + s.wire.u32(0)) +
         s.wire.request(3, 92, s.wire.u32(2) + Wire::str("r")));
  s.closeClient();
  StderrCapture log;
  s.reader->run();
  for (uint32_t ref : {1u, 2u, 3u}) {
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.ref, ref);
    EXPECT_EQ(s.wire.getI32(r), ref == 2u ? 8 : 1);
    EXPECT_EQ(Wire::rest(r), "");
  }
  std::string text = log.text();
  EXPECT_NE(text.find("TEHD "), std::string::npos);
  EXPECT_NE(text.find("TDVN "), std::string::npos);
  EXPECT_NE(text.find("TEHD ", text.find("TEHD ") + 1), std::string::npos);
  EXPECT_EQ(s.reader->requestStopwatch().totalElapsed() >= 0, true);
  EXPECT_EQ(s.finish(), "ok");
}

namespace {

// Closes the client's side from inside the loop once something has reached
// the client, and tells whether it held text (looked at without taking it).
// It waits on the client's descriptor, so the session's loop has no round
// before that arrival; a 20 s timer is the hang guard (closing anyway, the
// test's checks then fail).
class LeaveOnArrival : public DispatchHandler {
 public:
  LeaveOnArrival(Session& s, const std::string& text) : s_(s), text_(text) {}
  void start() {
    Dispatcher::instance()->link(s_.client, 0, this);  // mask 0: reading
    Dispatcher::instance()->startTimer(20, 0, this);
  }
  int inputReady(int) override {
    char buf[4096];
    const ssize_t n = ::recv(s_.client, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    arrived = n > 0 && std::string(buf, static_cast<size_t>(n)).find(text_) != std::string::npos;
    leave();
    return 0;
  }
  void timerExpired(long, long) override { leave(); }
  bool arrived = false;

 private:
  void leave() {
    if (left_) return;
    left_ = true;
    Dispatcher::instance()->unlink(s_.client);
    Dispatcher::instance()->stopTimer(this);
    s_.closeClient();
  }
  Session& s_;
  std::string text_;
  bool left_ = false;
};

// Writes a request (and closes) from inside the loop when its timer fires.
class LateClient : public DispatchHandler {
 public:
  explicit LateClient(Session& s) : s_(s) {}
  void timerExpired(long, long) override {
    fired = true;
    s_.send(s_.wire.request(9, 87, s_.wire.u32(1)));
    s_.closeClient();
  }
  bool fired = false;

 private:
  Session& s_;
};

}  // namespace

// A round that ends with only a timer expired (time remaining) must not end
// the session: the request sent afterwards is still served.
TEST(KvsReaderTest, TimerRoundDoesNotEndSession) {
  zrtest::FreshLoop loop;
  KVSReader::setIdleTimeout(30);
  Session s(expect(78, 740, {u(1)}) + reply(78, 740, {i(0)}));
  ASSERT_TRUE(s.ok);
  LateClient late(s);
  Dispatcher::instance()->startTimer(0, 100000, &late);
  s.reader->run();
  EXPECT_TRUE(late.fired);
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, 9u);
  EXPECT_EQ(s.wire.getI32(r), 0);
  EXPECT_EQ(s.finish(), "ok");
}

TEST(KvsReaderTest, IdleSessionEndsWhenTheTimeRunsOut) {
  zrtest::FreshLoop loop;
  KVSReader::setIdleTimeout(1);
  Session s;
  ASSERT_TRUE(s.ok);
  s.reader->run();  // returns: nothing arrived within the idle time
  EXPECT_TRUE(s.reader->running());
}

TEST(KvsReaderTest, BreakMarksQueuedRequestsOnly) {
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  StderrCapture log;
  s.send(s.wire.request(1, 0, s.wire.u32(1)) + s.wire.request(2, 0, s.wire.u32(1)) +
         s.wire.request(3, 42, "") + s.wire.request(4, 0, s.wire.u32(1)));
  ASSERT_TRUE(s.queued(3));
  EXPECT_TRUE(s.at(0)->broken);
  EXPECT_TRUE(s.at(1)->broken);
  EXPECT_FALSE(s.at(2)->broken);
  EXPECT_TRUE(s.reader->breakFlag());
  EXPECT_NE(log.text().find("TBRK "), std::string::npos);
}

// A client that floods the session without reading its replies: once the
// queue is full the reader stops reading (loop rounds, as an executor's
// nested waits run them, leave the queue at the bound and read no BREAK
// behind it), and as run() drains the queue it reads again; every request
// is answered once, in the order sent.
TEST(KvsReaderTest, FloodStopsReadingAtTheQueueBound) {
  zrtest::FreshLoop loop;
  ServerSettings& settings = ServerSettings::instance();
  const int32_t saved = settings.maxQueuedRequests;
  settings.maxQueuedRequests = 20;
  {
    Session s;
    ASSERT_TRUE(s.ok);
    StderrCapture log;
    // Code 92 of a session not identified is refused (1) at once (no
    // database request); 36 for those the break reaches.
    const std::string zrdap = s.wire.u32(2) + Wire::str("q");
    const uint32_t kRequests = 300;
    std::string flood;
    for (uint32_t ref = 1; ref <= kRequests; ++ref) {
      flood += s.wire.request(ref, 92, zrdap);
      if (ref == 100) flood += s.wire.request(ref, 42, "");
    }
    s.send(flood);
    ASSERT_TRUE(s.queued(20));
    runCycles(kRequests, 1000);
    EXPECT_EQ(s.reader->queue().count(), 20);
    EXPECT_TRUE(s.reader->inputPaused());
    EXPECT_FALSE(s.reader->breakFlag());
    for (int k = 0; k < 20; ++k) EXPECT_FALSE(s.at(k)->broken);
    EXPECT_NE(log.text().find("request queue full: MAX_QUEUED_REQUESTS reached, peer 127.0.0.1"),
              std::string::npos);

    s.closeClient();
    s.reader->run();
    EXPECT_FALSE(s.reader->running());
    s.endServer();
    for (uint32_t ref = 1; ref <= kRequests; ++ref) {
      Wire::Reply r = s.reply();
      ASSERT_EQ(r.ref, ref);
      EXPECT_EQ(r.code, 92);
      const int32_t err = s.wire.getI32(r);
      EXPECT_TRUE(err == 1 || err == 36) << ref << ": " << err;
    }
    EXPECT_EQ(s.reply().code, -1000);
    EXPECT_NE(log.text().find("TBRK "), std::string::npos);
    EXPECT_EQ(s.finish(), "ok");
  }
  settings.maxQueuedRequests = saved;
}

TEST(KvsReaderTest, SetVerboseActsAtOnce) {
  zrtest::FreshLoop loop;
  Session s("", 'F');
  ASSERT_TRUE(s.ok);
  StderrCapture log;
  int32_t before = verbose_flag;
  s.send(1, 13, s.wire.i32(1));
  ASSERT_TRUE(zrtest::runUntil([] { return verbose_flag != 0; }, 20.0));
  s.send(2, 13, s.wire.i32(0));
  ASSERT_TRUE(zrtest::runUntil([] { return verbose_flag == 0; }, 20.0));
  verbose_flag = before;
  EXPECT_EQ(s.reader->queue().count(), 0);
  EXPECT_NE(log.text().find("TVBS "), std::string::npos);
}

TEST(KvsReaderTest, ReadyNegotiatesOnce) {
  for (char mode : kReaderModes) {
    SCOPED_TRACE(mode);
    zrtest::FreshLoop loop;
    Session s("", mode);
    ASSERT_TRUE(s.ok);
    StderrCapture log;
    s.sendReady(720 | kDistributed | kCompress);
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, 25);
    EXPECT_EQ(r.ref, 720u | kCompress);
    EXPECT_EQ(s.wire.getI32(r), 0);
    EXPECT_EQ(Wire::rest(r), "");
    EXPECT_FALSE(s.reader->oidMap().isDefaultServer());
    // Later: bits no longer honoured, version only lowered.
    s.sendReady(730);
    r = s.reply();
    EXPECT_EQ(r.ref, 720u | kCompress);
    {
      VerboseScope verbose(1);  // the negotiated version is traced
      s.sendReady(712);
      r = s.reply();
    }
    EXPECT_EQ(r.ref, 712u | kCompress);
    EXPECT_EQ(Wire::rest(r), "");  // below 713: no error field, no text
    EXPECT_NE(log.text().find("Version: 712\n"), std::string::npos);
    EXPECT_EQ(log.text().find("Version: 720"), std::string::npos);
    EXPECT_NE(log.text().find("TRDY "), std::string::npos);
    EXPECT_NE(log.text().find(" DST CPR 0x000002d0 0x000002d0"), std::string::npos);
    EXPECT_NE(log.text().find(" ABS 0x000002c8 0x000002c8"), std::string::npos);
  }
}

TEST(KvsReaderTest, GreetingHandedOutOnceAndOldClientEnds) {
  zrtest::FreshLoop loop;
  Session s(reply(23, 740, {fakedb::s("ServerString$host$3.08")}) +
            reply(23, 740, {fakedb::s("ServerString")}));
  ASSERT_TRUE(s.ok);
  zrtest::runUntil([&] { return s.db->greeting().length() > 0; }, 20.0);
  zrtest::runCycles(5);
  EXPECT_EQ(s.db->greeting(), "ServerString$host$3.08");
  s.sendReady(740);
  Wire::Reply r = s.reply();
  EXPECT_EQ(s.wire.getI32(r), 0);
  EXPECT_EQ(s.wire.getStr(r), "ServerString$host$3.08");
  s.sendReady(4);
  r = s.reply();
  EXPECT_EQ(r.ref, 4u);
  EXPECT_EQ(Wire::rest(r), "");
  s.send(3, 0, s.wire.u32(1));
  s.reader->run();  // the session ends after the answer
  s.endServer();
  EXPECT_EQ(s.reply().code, -1000);
}

TEST(KvsReaderTest, StatusQueryAnsweredToTheDatabase) {
  zrtest::FreshLoop loop;
  ZR_API_init_In in;
  in.whatString = "@(#)[Orbelline] [KVS-LS] kvserver\t3.08 [Server module] [Development team]";
  ZR_API::init(in);
  // The status shows the idle time left, the whole default one here (no
  // round of the loop comes before the query).
  KVSReader::setIdleTimeout(KVSReader::kIdleSeconds);
  std::string status =
      "message 17 RUNNING 1\nTIMEOUT 43200\nREQUEST 0\n@(#)[Orbelline] [KVS-LS] kvserver\t3.08 "
      "[Server module] [Development team]";
  // The database pushes once the client's READY has been answered (a text
  // pushed before it would not be forwarded).
  TempDir marks;
  const std::string answered = marks.path() + "/ready-answered";
  Session s("await " + answered + "\n" +
            reply(23, 740, {fakedb::s("MSG 12:00\nFROM admin[17]\nTO ALL\nDATA KV_STAT")}) +
            expect(24, 740, {i(0), fakedb::s(status)}) +
            reply(23, 740, {fakedb::s("MSG 12:01\nFROM bob[3]\nTO ALL\nDATA hello")}));
  ASSERT_TRUE(s.ok);
  s.readyAndDrain(740);
  writeFile(answered, "");
  // The client leaves once the second push has reached it.
  LeaveOnArrival leave(s, "DATA hello");
  leave.start();
  s.reader->run();
  EXPECT_TRUE(leave.arrived);
  s.endServer();
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.code, 25);
  EXPECT_EQ(s.wire.getI32(r), 0);
  EXPECT_EQ(s.wire.getStr(r), "MSG 12:01\nFROM bob[3]\nTO ALL\nDATA hello");
  EXPECT_EQ(s.reply().code, -1000);
  s.reader.reset();
  s.db = nullptr;
  EXPECT_EQ(s.fake.finish(), "ok");
}

TEST(KvDbStubTest, PushedTextPieces) {
  EXPECT_EQ(KVDBStub::senderOf("MSG 1\nFROM admin[17]\nTO ALL\nDATA x"), "admin[17]");
  EXPECT_EQ(KVDBStub::queryIdOf("admin[17]"), "17");
  EXPECT_EQ(KVDBStub::queryIdOf("admin"), "admin");
  EXPECT_EQ(KVDBStub::queryIdOf("adm]in"), "adm");
  EXPECT_EQ(KVDBStub::dataOf("MSG 1\nDATA a DATA b"), "a DATA b");
  EXPECT_EQ(KVDBStub::dataOf("MSG 1\nFROM x"), "");
}

// A lost database connection is made again once per request; failing that
// the session ends (exit 6) with its log lines, after the reorganisation
// notice for clients above 707; a NORESTART file ends it without trying.
TEST(KvsReaderTest, LostDatabaseConnection) {
  for (bool norestart : {false, true}) {
    SCOPED_TRACE(norestart);
    zrtest::FreshLoop loop;
    Session s("close\n");
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(zrtest::runUntil([&] { return s.db->error() == DBStub::kConnection; }, 20.0));
    RefusingPort refusing;
    ServerSettings::instance().dbHost = "127.0.0.1";
    ServerSettings::instance().dbPort = refusing.port();
    ServerSettings::instance().connectionSerial = 0x2a;
    s.readyAndDrain(740);
    s.send(1, 0, s.wire.u32(1));
    s.closeClient();
    TempDir dir;
    if (norestart) {
      FILE* f = std::fopen((dir.path() + "/NORESTART").c_str(), "w");
      std::fclose(f);
    }
    std::string expected =
        norestart ? "0x0000002a vaultkeep CONNECTION CLOSED\n\n0x0000002a NORESTART"
                  : "0x0000002a vaultkeep CONNECTION CLOSED\n\n.*0x0000002a CONNECTION TIMED OUT";
    EXPECT_EXIT(
        {
          if (::chdir(dir.path().c_str()) != 0) _exit(99);
          s.reader->run();
        },
        testing::ExitedWithCode(6), expected);
    s.endServer();
    Wire::Reply r = s.reply();
    if (norestart) {
      EXPECT_EQ(r.code, -1000);
    } else {
      EXPECT_EQ(r.code, 25);
      EXPECT_EQ(s.wire.getI32(r), 40);
    }
  }
}

// The database closed the connection while requests waited in the queue
// (as lumastore closes its reader idle longest when it runs out of
// descriptors), before the session's loop has seen the end: the session
// notices before it sends the next request and connects again, instead of
// sending it on the closed connection and answering the client error 7.
TEST(KvsReaderTest, DatabaseClosedBehindQueuedRequests) {
  zrtest::FreshLoop loop;
  TempDir dir;
  const std::string go = dir.path() + "/go";
  Session s("await " + go + "\nclose\n");
  ASSERT_TRUE(s.ok);
  s.readyAndDrain(740);
  s.send(1, 87, s.wire.u32(1));
  ASSERT_TRUE(s.queued(1));
  writeFile(go, "");
  EXPECT_EQ(s.fake.finish(), "ok");  // the database's side is closed
  RefusingPort refusing;
  ServerSettings::instance().dbHost = "127.0.0.1";
  ServerSettings::instance().dbPort = refusing.port();
  ServerSettings::instance().connectionSerial = 0x2a;
  s.closeClient();
  // The reconnection is tried (and fails here: nothing listens), which
  // ends the session with 6 before the request goes anywhere.
  EXPECT_EXIT(s.reader->run(), testing::ExitedWithCode(6),
              "0x0000002a vaultkeep CONNECTION CLOSED\n\n.*0x0000002a CONNECTION TIMED OUT");
}

// The database reset the connection under a client's request without
// reading it (as lumastore resets a connection it closes for idleness while
// the request is on its way): the session connects again, identifies as
// before and sends the request there, and the client gets its record, not
// error 7. When the database read the request and then ended the
// connection, it is not sent again: the client gets 7.
TEST(KvsReaderTest, RequestSentAgainAfterAResetUnderIt) {
  for (bool read : {false, true}) {
    SCOPED_TRACE(read ? "read, then an orderly end" : "reset unread");
    zrtest::FreshLoop loop;
    const std::string pw = "pw-" + std::to_string(getpid() % 1000) + "-r4";
    const std::string record = "ObjectID=0x00000005\nTitle=en:X\n";
    FakeDb again;  // started only where the session must connect again
    ASSERT_TRUE(read ||
                again.start(negotiate("T l") + handshake() +
                            expect(22, 740,
                                   {i(0), fakedb::s("anna"), fakedb::s(pw), fakedb::s("c"),
                                    fakedb::s("h")}) +
                            reply(22, 740, {fakedb::s("0x00000007 anna")}) +
                            expect(3, 740, {u(5)}) + reply(3, 740, {i(0), fakedb::s(record)})));
    Session s(read ? expect(3, 740, {u(5)}) + "close\n" : std::string("arrived\nreset\n"));
    ASSERT_TRUE(s.ok);
    s.reader->userName = "anna";
    s.reader->password = pw.c_str();
    s.reader->clientInfo = "c";
    s.reader->hostText = "h";
    ServerSettings::instance().dbHost = "127.0.0.1";
    RefusingPort refusing;
    ServerSettings::instance().dbPort = read ? refusing.port() : again.port();
    ServerSettings::instance().connectionSerial = 0x2a;
    zrtest::StderrCapture log;
    s.run(s.ready(740) + s.wire.request(1, 7, s.wire.u32(5)));
    ASSERT_EQ(s.reply().code, 25);
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, 7);
    if (read) {
      EXPECT_EQ(s.wire.getI32(r), 7);
      EXPECT_EQ(log.text().find("CONNECTION RESET"), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(s.wire.getI32(r), 0);
      EXPECT_EQ(s.wire.getStr(r).find(record), 0u);
      EXPECT_NE(log.text().find("0x0000002a vaultkeep CONNECTION RESET\n"), std::string::npos)
          << log.text();
    }
    EXPECT_EQ(s.finish(), "ok");
    if (!read) {
      EXPECT_EQ(again.finish(), "ok");
    }
  }
}

// A database that no longer grants the session's identification (a
// restarted lumastore holds a new trusted value) answers it as anonymous. A
// session identified as a user then ends (the reorganisation notice,
// "IDENTIFICATION REFUSED", exit 6) instead of going on as nobody, on either
// way of connecting again: after the connection ended between requests, and
// after a reset under a request. A session never identified goes on.
TEST(KvsReaderTest, ARefusedReidentificationEndsAnIdentifiedSession) {
  const std::string record = "ObjectID=0x00000005\nTitle=en:X\n";
  for (bool reset : {false, true}) {
    for (bool identified : {true, false}) {
      SCOPED_TRACE(std::string(reset ? "reset under a request" : "ended between requests") +
                   (identified ? ", identified" : ", never identified"));
      zrtest::FreshLoop loop;
      const std::string pw = "pw-" + std::to_string(getpid() % 1000) + "-r5";
      FakeDb again;
      std::string script = negotiate("T l") + handshake() +
                           expect(22, 740,
                                  {i(0), fakedb::s("anna"), fakedb::s(pw), fakedb::s("c"),
                                   fakedb::s("h")}) +
                           reply(22, 740, {fakedb::s("0x00000000 anonymous")});
      if (!identified) script += expect(3, 740, {u(5)}) + reply(3, 740, {i(0), fakedb::s(record)});
      ASSERT_TRUE(again.start(script));
      Session s(reset ? std::string("arrived\nreset\n") : std::string("close\n"));
      ASSERT_TRUE(s.ok);
      if (!reset) {
        ASSERT_TRUE(zrtest::runUntil([&] { return s.db->error() == DBStub::kConnection; }, 20.0));
      }
      s.reader->identified = identified;
      s.reader->userName = "anna";
      s.reader->password = pw.c_str();
      s.reader->clientInfo = "c";
      s.reader->hostText = "h";
      ServerSettings::instance().dbHost = "127.0.0.1";
      ServerSettings::instance().dbPort = again.port();
      ServerSettings::instance().connectionSerial = 0x2a;
      // The client stays until its answer comes: an end of its stream read
      // while the new connection is negotiated would cost a second
      // announcement, which the fake does not expect.
      s.readyAndDrain(740);
      s.send(1, 7, s.wire.u32(5));
      LeaveOnArrival leave(s, "");
      if (!identified) {
        leave.start();
        s.reader->run();
        s.endServer();
        Wire::Reply r = s.reply();
        EXPECT_EQ(r.code, 7);
        EXPECT_EQ(s.wire.getI32(r), 0);
        EXPECT_EQ(s.finish(), "ok");
        EXPECT_EQ(again.finish(), "ok");
        continue;
      }
      EXPECT_EXIT(
          {
            leave.start();
            s.reader->run();
          },
          testing::ExitedWithCode(6),
                  std::string("0x0000002a vaultkeep CONNECTION ") + (reset ? "RESET" : "CLOSED") +
                      "\n(.*\n)*0x0000002a IDENTIFICATION REFUSED\n");
      s.endServer();
      Wire::Reply r = s.reply();
      EXPECT_EQ(r.code, 25);
      EXPECT_EQ(s.wire.getI32(r), 40);  // the notice, not the request's answer
      EXPECT_EQ(s.reply().code, -1000);
      EXPECT_EQ(again.finish(), "ok");
    }
  }
}

// A session whose database was unreachable at the start ends at READY.
TEST(KvsReaderTest, ReadyEndsSessionWithoutDatabase) {
  for (int32_t version : {707, 708}) {
    zrtest::FreshLoop loop;
    RefusingPort refusing;
    int client = -1, server = -1;
    ASSERT_TRUE(loopbackPair(&client, &server));
    ASSERT_EQ(::write(client, "Tl", 2), 2);
    WriterPtr writer = new Writer(server);
    KVDBStubPtr db = new KVDBStub("127.0.0.1", refusing.port(), nullptr, true);
    FtStubPtr ft = new FtStub("127.0.0.1", 1, false, false);
    SmartPtr<DcStub> dc = new DcStub(RString(""), RString(".dcport"), false, 20, true);
    KVSReader reader(writer->stream(), writer.ptr(), db.ptr(), ft.ptr(), dc.ptr(), 10, "127.0.0.1",
                     nullptr);
    EXPECT_TRUE(reader.dbFailedAtStart());
    Wire wire('l');
    std::string req = wire.request(static_cast<uint32_t>(version), 25, "");
    ASSERT_EQ(::write(client, req.data(), req.size()), (ssize_t)req.size());
    EXPECT_EXIT(reader.run(), testing::ExitedWithCode(6), "REORGANISATION IN PROGRESS");
    std::string got;
    while (readableWithin(client, 2000)) {
      std::string more = receivedSoFar(client);
      if (more.empty()) break;
      got += more;
    }
    got.erase(0, 2);  // the negotiation answer
    Wire::Reply r;
    if (version >= 708) {
      ASSERT_TRUE(wire.next(got, r));
      EXPECT_EQ(wire.getStr(r), "$Reorganization$");  // below 713: the text form
    } else {
      EXPECT_FALSE(wire.next(got, r));
    }
    ::close(client);
    ::close(server);
  }
}

// With the verbose flag on, the IDENTIFY trace shows the password masked.
TEST(KvsReaderTest, IdentifyTraceMasksThePassword) {
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  std::string password = "pw-" + std::to_string(getpid() * 7919 % 100000) + "-x";
  StderrCapture log;
  int32_t before = verbose_flag;
  verbose_flag = 1;
  s.send(1, 24, s.wire.u32(0) + Wire::str("alice") + Wire::str(password) + Wire::str("client"));
  bool queued = s.queued(1);
  verbose_flag = before;
  ASSERT_TRUE(queued);
  EXPECT_EQ(s.at(0)->text2, password.c_str());
  std::string text = log.text();
  EXPECT_NE(text.find("KVSReader::receive IDENTIFY"), std::string::npos);
  EXPECT_NE(text.find("alice"), std::string::npos);
  EXPECT_EQ(text.find(password), std::string::npos);
}
