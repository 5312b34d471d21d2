// The session server against clients that would make it or the database
// server grow: the real kvserver and lumastore in a network namespace of
// the test's own. An anonymous client's progress records are bounded and
// end with its session; a client that floods its session with large
// requests while the database does not answer is held back once the
// queued bytes reach their limit, and nothing it sent is lost; anonymous
// sessions keep working past the database's identification time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kit/clientwire.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace peersroad {
namespace {

using clientwire::Wire;

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// Waits (hang guard) until text holds what.
bool logShows(const std::function<std::string()>& text, const std::string& what) {
  return zrtest::waitFor([&] { return text().find(what) != std::string::npos; }, 60);
}

}  // namespace

class KvserverPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns.create(kvtest::plainNs())) GTEST_SKIP() << "no network namespace (needs root)";
    road.reset(new roadkit::Road(ns));
  }
  zrtest::NetNamespace ns;
  zrtest::EnvScope noDistributed{"KVDISTRIBUTED", nullptr};
  zrtest::EnvScope noCompress{"KVCOMPRESS", nullptr};
  std::unique_ptr<roadkit::Road> road;
};

// An anonymous client may start PROGRESS_ENTRIES records through its
// session, with texts of at most PROGRESS_TEXT_LIMIT bytes; anyone reads
// them, and they end when the client leaves (its session's database
// connection closes).
TEST_F(KvserverPeersTest, AnonymousProgressRecordsAreBoundedAndEndWithTheSession) {
  road->dbConfig("LUMASTORE::PROGRESS_ENTRIES = 2\nLUMASTORE::PROGRESS_TEXT_LIMIT = 64\n");
  ASSERT_TRUE(road->start()) << road->dbLog() << road->kvLog();
  zrtest::FreshLoop loop;
  SmartPtr<KvStub> stranger = road->client(true, false, false);
  ASSERT_TRUE(stranger.ptr() != nullptr) << road->kvLog();
  ObjectID first, second, third;
  ASSERT_TRUE(stranger->startProgress(first)) << stranger->error();
  ASSERT_TRUE(stranger->startProgress(second)) << stranger->error();
  EXPECT_FALSE(stranger->startProgress(third));
  EXPECT_EQ(stranger->error(), 35);
  EXPECT_TRUE(stranger->updateProgressStatus(first, RString(std::string(64, 'a').c_str())));
  EXPECT_FALSE(stranger->updateProgressStatus(first, RString(std::string(65, 'b').c_str())));
  EXPECT_EQ(stranger->error(), 38);

  SmartPtr<KvStub> sys = road->systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  RString status;
  ASSERT_TRUE(sys->getProgressStatus(first, status)) << sys->error();
  EXPECT_EQ(str(status), std::string(64, 'a'));

  stranger = nullptr;  // the client leaves
  EXPECT_TRUE(zrtest::waitFor(
      [&] { return !sys->getProgressStatus(first, status) && sys->error() == 8; }, 60))
      << sys->error();
  EXPECT_FALSE(sys->getProgressStatus(second, status));
}

// Two anonymous clients count their progress records apart: while the
// first holds its PROGRESS_ENTRIES records the second starts its own, and
// neither changes or ends the other's record, while each changes its own.
TEST_F(KvserverPeersTest, AnonymousClientsKeepTheirProgressRecordsApart) {
  road->dbConfig("LUMASTORE::PROGRESS_ENTRIES = 2\n");
  ASSERT_TRUE(road->start()) << road->dbLog() << road->kvLog();
  zrtest::FreshLoop loop;
  SmartPtr<KvStub> first = road->client(true, false, false);
  SmartPtr<KvStub> second = road->client(true, false, false);
  ASSERT_TRUE(first.ptr() != nullptr && second.ptr() != nullptr) << road->kvLog();
  ObjectID one, two, three;
  ASSERT_TRUE(first->startProgress(one)) << first->error();
  ASSERT_TRUE(first->startProgress(two)) << first->error();
  EXPECT_FALSE(first->startProgress(three));
  EXPECT_EQ(first->error(), 35);
  ASSERT_TRUE(second->startProgress(three)) << second->error();

  ASSERT_TRUE(first->updateProgressStatus(one, "mine"));
  ASSERT_TRUE(second->updateProgressStatus(three, "mine too"));
  const struct {
    KvStub* client;
    ObjectID record;
  } strangers[] = {{second.ptr(), one}, {second.ptr(), two}, {first.ptr(), three}};
  for (const auto& s : strangers) {
    SCOPED_TRACE(s.record.value());
    EXPECT_FALSE(s.client->updateProgressStatus(s.record, "theirs"));
    EXPECT_EQ(s.client->error(), 1);
    EXPECT_FALSE(s.client->endProgress(s.record));
    EXPECT_EQ(s.client->error(), 1);
  }
  RString status;
  ASSERT_TRUE(second->getProgressStatus(one, status)) << second->error();
  EXPECT_EQ(str(status), "mine");
  ASSERT_TRUE(first->getProgressStatus(three, status)) << first->error();
  EXPECT_EQ(str(status), "mine too");
  EXPECT_TRUE(first->endProgress(two)) << first->error();
}

// With the database stopped, a client sends 32 requests of 1 MiB: its
// session queues requests until they hold MAX_QUEUED_BYTES, then reads no
// more (the client's writes stall) and logs the limit once; when the
// database goes on, every request is answered, in order.
TEST_F(KvserverPeersTest, QueuedBytesHoldTheClientBack) {
  road->kvConfig("KVSERVER::MAX_QUEUED_BYTES = 4194304\n");
  ASSERT_TRUE(road->start()) << road->dbLog() << road->kvLog();
  const int fd = kvtest::openConnectionIn(ns, road->address().c_str(), road->port());
  ASSERT_GE(fd, 0);
  const Wire wire('l');
  std::string replies;
  auto nextReply = [&](Wire::Reply& r) {
    while (!wire.next(replies, r)) {
      if (!zrtest::readableWithin(fd, 60000)) return false;
      const std::string more = zrtest::receivedSoFar(fd);
      if (more.empty()) return false;
      replies += more;
    }
    return true;
  };
  const std::string start = wire.negotiationBytes() + wire.request(740, 25, "");
  ASSERT_EQ(::write(fd, start.data(), start.size()), ssize_t(start.size()));
  while (replies.size() < wire.answerLength() && zrtest::readableWithin(fd, 20000))
    replies += zrtest::receivedSoFar(fd);
  ASSERT_EQ(replies.substr(0, wire.answerLength()), wire.answer());
  replies.erase(0, wire.answerLength());
  Wire::Reply ready;
  ASSERT_TRUE(nextReply(ready));
  ASSERT_EQ(ready.code, 25);

  ASSERT_EQ(::kill(road->dbPid(), SIGSTOP), 0);
  const int kRequests = 32;
  const std::string text(1 << 20, 'x');
  std::string flood;
  for (int k = 1; k <= kRequests; ++k)
    flood += wire.request(uint32_t(k), 88,
                          wire.u32(7) + wire.i32(int32_t(text.size() + 1)) + Wire::str(text));
  std::atomic<size_t> sent{0};
  std::thread writer([&] {
    size_t at = 0;
    while (at < flood.size()) {
      const ssize_t n = ::send(fd, flood.data() + at, flood.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
      sent = at;
    }
  });
  const bool held = logShows([&] { return road->kvLog(); },
                             "request queue full: MAX_QUEUED_BYTES reached, peer ");
  const size_t sentWhileHeld = sent;
  ::kill(road->dbPid(), SIGCONT);
  EXPECT_TRUE(held) << road->kvLog();
  EXPECT_LT(sentWhileHeld, flood.size()) << "the session read everything";

  for (int k = 1; k <= kRequests; ++k) {
    Wire::Reply r;
    ASSERT_TRUE(nextReply(r)) << k;
    EXPECT_EQ(r.ref, uint32_t(k));
    EXPECT_EQ(r.code, 88);
    EXPECT_EQ(wire.getI32(r), 8) << "no progress record 7";
  }
  writer.join();
  EXPECT_EQ(sent.load(), flood.size());
  ::close(fd);
  const std::string log = road->kvLog();
  const std::string line = "MAX_QUEUED_BYTES reached";
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged once: " << log;
}

// A session that has asked the database nothing yet when the database's
// identification time has passed, and one that asked and then kept
// silent, both go on being answered.
TEST_F(KvserverPeersTest, AnonymousSessionsOutliveTheIdentifyTime) {
  road->dbConfig("LUMASTORE::IDENTIFY_TIMEOUT = 2\n");
  ASSERT_TRUE(road->start()) << road->dbLog() << road->kvLog();
  zrtest::FreshLoop loop;
  SmartPtr<KvStub> fresh = road->client(true, false, false);
  SmartPtr<KvStub> used = road->client(false, false, false);
  ASSERT_TRUE(fresh.ptr() != nullptr && used.ptr() != nullptr) << road->kvLog();
  RString record;
  ASSERT_TRUE(used->GetObject(ObjectID(2u), record)) << used->error();
  ASSERT_TRUE(logShows([&] { return road->dbLog(); }, "IDENTIFY_TIMEOUT (2 s) reached"))
      << road->dbLog();
  for (KvStub* c : {fresh.ptr(), used.ptr()}) {
    record = RString();
    EXPECT_TRUE(c->GetObject(ObjectID(2u), record)) << c->error() << road->kvLog();
    EXPECT_NE(str(record).find("Name=rootcollection"), std::string::npos) << str(record);
  }
}

}  // namespace peersroad
