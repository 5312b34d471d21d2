// Document delivery (36) and content update (38, 73) inside one session:
// the client is a socket pair end driven by the framing client, the
// database the scripted fake (every request checked byte for byte), the
// document cache the stashkeep stand-in and, where the index matters, the
// seekwell stand-in. Content travels as it does for the client API: the
// client offers it on a listening socket with a data header first, and
// receives deliveries on another, checking the header and the bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/zrtimer.h"
#include "common/doccache/common/storedpath.h"
#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/kestova/zrdcheader.h"
#include "kit/capture.h"
#include "kit/clientwire.h"
#include "kit/delivery.h"
#include "kit/fakedb.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/savedconf.h"
#include "kit/seekwell.h"
#include "kit/stashkeep.h"
#include "kit/zrxversion.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/sessionkit.h"

namespace contenttest {
namespace {

using clientwire::Wire;
using fakedb::a;
using fakedb::expect;
using fakedb::i;
using fakedb::reply;
using fakedb::u;

const uint32_t kDistributed = 0x80000000u;

std::string str(const RString& r) {
  return std::string(r.chars(), static_cast<size_t>(r.length()));
}

std::string lrnText(uint32_t n) { return str(LRN(n, -1).toString()); }

std::string content(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k)
    s[k] = static_cast<char>((k * 13 + static_cast<size_t>(seed)) & 0xff);
  return s;
}

// One session over the fake database, with the cache stand-in and (unless
// fulltext is false) the full-text stand-in reachable.
class ContentSession {
 public:
  // configurations: the file manager of the session's own saved-configuration
  // access (none: every configuration is missing).
  explicit ContentSession(const std::string& dbScript, bool fulltext = true,
                          ZRXConfigurationFileManager* configurations = nullptr)
      : wire('l') {
    ok = sk.start();
    if (ok && fulltext) ok = sw.start();
    ok = ok && fake.start(fakedb::negotiate("T l") + fakedb::handshake() + dbScript);
    ok = ok && zrtest::loopbackPair(&client, &server);
    if (!ok) return;
    const std::string n = wire.negotiationBytes();
    ok = ::write(client, n.data(), n.size()) == static_cast<ssize_t>(n.size());
    writer = new Writer(server);
    readBytes(wire.answerLength());
    db = new KVDBStub("127.0.0.1", fake.port(), nullptr, true);
    ft = new FtStub("127.0.0.1", fulltext ? sw.port() : 1, false, false);
    dc =
        new DcStub(RString("ServId=0x00000000\n"), RString(sk.registry().c_str()), false, 20, true);
    reader.reset(new KVSReader(writer->stream(), writer.ptr(), db.ptr(), ft.ptr(), dc.ptr(), 10,
                               "127.0.0.1", configurations));
  }
  ~ContentSession() { finish(); }

  // The ready word travels in the reference field.
  std::string ready(uint32_t word = 740) const { return wire.request(word, 25, ""); }
  // PUTDOCUMENT (38) or PUTVERSION (73): id, port, host and two unused texts.
  std::string put(uint32_t ref, int32_t code, uint32_t id, int port,
                  const std::string& host = "127.0.0.1") const {
    return wire.request(
        ref, code, wire.u32(id) + wire.i32(port) + Wire::str(host) + Wire::str("") + Wire::str(""));
  }
  // PIPEDOCUMENT (36) from protocol 720: counted host, range, counted parameters.
  std::string pipe(uint32_t ref, uint32_t id, int port, const std::string& params,
                   uint32_t rangeType = 0, int32_t begin = 0, int32_t end = -1,
                   const std::string& host = "127.0.0.1") const {
    return wire.request(ref, 36,
                        wire.u32(id) + wire.i32(port) + counted(host) + wire.u32(rangeType) +
                            wire.i32(begin) + wire.i32(end) + counted(params));
  }
  // The same below protocol 720: plain texts, no range.
  std::string pipeOld(uint32_t ref, uint32_t id, int port, const std::string& params) const {
    return wire.request(ref, 36,
                        wire.u32(id) + wire.i32(port) + Wire::str("127.0.0.1") + Wire::str(params));
  }
  std::string counted(const std::string& t) const {
    return t.empty() ? wire.u32(0) : wire.u32(t.size()) + t;
  }

  // Sends the requests and serves them (the client's side stays open when
  // keepOpen, for requests written later from the event loop).
  void run(const std::string& requests, bool keepOpen = false) {
    ASSERT_EQ(::write(client, requests.data(), requests.size()),
              static_cast<ssize_t>(requests.size()));
    if (!keepOpen) ::shutdown(client, SHUT_WR);
    reader->run();
    ::shutdown(server, SHUT_WR);
  }
  std::string readBytes(size_t n) {
    while (buf.size() < n && zrtest::readableWithin(client, 10000)) {
      const std::string more = zrtest::receivedSoFar(client);
      if (more.empty()) break;
      buf += more;
    }
    std::string out = buf.substr(0, n);
    buf.erase(0, n);
    return out;
  }
  // The next reply's code and error (-1000 when none came).
  std::pair<int32_t, int32_t> answer() {
    Wire::Reply r;
    while (!wire.next(buf, r)) {
      if (!zrtest::readableWithin(client, 10000)) return {-1000, -1000};
      const std::string more = zrtest::receivedSoFar(client);
      if (more.empty()) return {-1000, -1000};
      buf += more;
    }
    if (r.code == 25) return answer();  // the ready's answer
    return {r.code, wire.getI32(r)};
  }
  std::string finish() {
    if (verdict.empty() && ok) {
      reader.reset();
      db = nullptr;
      writer = nullptr;
      verdict = fake.finish();
    }
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
    client = server = -1;
    return verdict;
  }

  zrtest::FreshLoop loop;
  zrtest::StashKeep sk;
  zrtest::Seekwell sw;
  Wire wire;
  fakedb::FakeDb fake;
  bool ok = false;
  int client = -1;
  int server = -1;
  WriterPtr writer;
  KVDBStubPtr db;
  FtStubPtr ft;
  SmartPtr<DcStub> dc;
  std::unique_ptr<KVSReader> reader;
  std::string buf;
  std::string verdict;
};

// A loopback listening socket for content offered by the client.
int loopbackListener() {
  int port = 0;
  return zrtest::listenLoopback(4, &port);
}

// Stores bytes in the stand-in through a stub of the test's own; the LRN.
LRN store(ContentSession& s, const std::string& bytes) {
  DcStubPtr stub = new DcStub("", RString(s.sk.registry().c_str()), false, 5, true);
  LRN lrn;
  RString checksum;
  EXPECT_TRUE(
      stub->put(RString(bytes.data(), static_cast<int>(bytes.size())), 0, lrn, checksum).ok());
  return lrn;
}

std::string recordWith(uint32_t id, const std::string& more) {
  char head[32];
  std::snprintf(head, sizeof head, "ObjectID=0x%08x\n", id);
  return head + more;
}

}  // namespace

// The change text for each kind of old content, the index exchanged only
// for an old reference number, the old content removed, and the lock
// released (the client held none).
TEST(ContentUpdateTest, ChangeTextIndexAndOldContent) {
  struct Case {
    const char* name;
    std::string oldLines;  // besides DocumentType
    bool oldIsLrn;
    bool exchanged;
  };
  const std::string fresh = content(1024, 3);
  const std::string sum = zrtest::StashKeep::checksumOf(fresh);
  const Case cases[] = {
      {"reference number and checksum", "Path=" + lrnText(1) + "\nZR_Checksum=abc\n", true, true},
      {"no path", "", false, false},
      {"stored-file path", "Path=stored.doc\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = recordWith(5, "DocumentType=text\n" + c.oldLines);
    std::string change;
    if (c.oldLines.find("Path=") != std::string::npos) {
      const size_t at = c.oldLines.find("Path=") + 5;
      change += "rem Path=" + c.oldLines.substr(at, c.oldLines.find('\n', at) - at) + "\n";
    }
    if (c.oldLines.find("ZR_Checksum=abc") != std::string::npos) change += "rem ZR_Checksum=abc\n";
    // The stand-in numbers stored content from 1; the old one is 1 when stored.
    const uint32_t newNumber = c.oldIsLrn ? 2 : 1;
    change += "add Path=" + lrnText(newNumber) + "\nadd ZR_Checksum=" + sum;
    const std::string after = recordWith(5, "DocumentType=text\nPath=" + lrnText(newNumber) + "\n");
    ContentSession s(expect(27, 740, {u(5)}) + reply(27, 740, {i(0), fakedb::s(before)}) +
                         expect(26, 740, {u(5), fakedb::s(change)}) + reply(26, 740, {i(0)}) +
                         expect(3, 740, {u(5)}) + reply(3, 740, {i(0), fakedb::s(after)}) +
                         expect(28, 740, {u(5)}) + reply(28, 740, {i(0)}),
                     true);
    ASSERT_TRUE(s.ok);
    if (c.oldIsLrn) {
      ASSERT_EQ(store(s, "old content").number, 1u);
    }
    zrtest::Offer offer(loopbackListener(), fresh);
    s.run(s.ready() + s.put(1, 38, 5, offer.port()));
    EXPECT_EQ(s.answer(), std::make_pair(38, 0));
    EXPECT_EQ(s.finish(), "ok");
    const std::vector<std::string> receives = s.sk.requests(ProtocolBase::kRECEIVE);
    ASSERT_EQ(receives.size(), 1u);
    EXPECT_NE(receives[0].find(" host=127.0.0.1 port=" + std::to_string(offer.port()) + " type=0"),
              std::string::npos)
        << receives[0];
    // Only a reference number is removed through the cache.
    const std::vector<std::string> removes = s.sk.requests(ProtocolBase::kREMOVE);
    ASSERT_EQ(removes.size(), c.oldIsLrn ? 1u : 0u);
    if (c.oldIsLrn) {
      EXPECT_NE(removes[0].find(" lrn=1 "), std::string::npos) << removes[0];
    }
    EXPECT_EQ(s.sw.count("18"), c.exchanged ? 1 : 0);
    EXPECT_EQ(s.sw.count("16"), c.exchanged ? 0 : 1);
  }
}

// A version goes through the version lock, change and unlock; a lock the
// client holds itself survives the update (no unlock is sent).
TEST(ContentUpdateTest, VersionFormsAndClientsOwnLock) {
  const std::string fresh = "version text";
  const std::string change =
      "add Path=" + lrnText(1) + "\nadd ZR_Checksum=" + zrtest::StashKeep::checksumOf(fresh);
  const std::string rec = recordWith(8, "DocumentType=image\n");
  ContentSession s(
      expect(74, 740, {u(8)}) + reply(74, 740, {i(0), fakedb::s(rec)}) +
      expect(65, 740, {u(8), fakedb::s(change)}) + reply(65, 740, {i(0)}) + expect(3, 740, {u(8)}) +
      reply(3, 740, {i(0), fakedb::s(rec)}) + expect(75, 740, {u(8)}) + reply(75, 740, {i(0)}) +
      // The client's own lock on 9: the update leaves it.
      expect(27, 740, {u(9)}) +
      reply(27, 740, {i(0), fakedb::s(recordWith(9, "DocumentType=text\n"))}) +
      expect(26, 740,
             {u(9), fakedb::s("add Path=" + lrnText(2) +
                              "\nadd ZR_Checksum=" + zrtest::StashKeep::checksumOf(fresh))}) +
      reply(26, 740, {i(0)}) + expect(3, 740, {u(9)}) +
      reply(3, 740, {i(0), fakedb::s(recordWith(9, "DocumentType=text\n"))}));
  ASSERT_TRUE(s.ok);
  s.reader->lockList.insert(ObjectID(9u));
  zrtest::Offer offer(loopbackListener(), fresh, 2);
  s.run(s.ready() + s.put(1, 73, 8, offer.port()) + s.put(2, 38, 9, offer.port()));
  EXPECT_EQ(s.answer(), std::make_pair(73, 0));
  EXPECT_EQ(s.answer(), std::make_pair(38, 0));
  EXPECT_TRUE(s.reader->lockList.contains(ObjectID(9u)));
  EXPECT_EQ(s.finish(), "ok");
  const std::vector<std::string> receives = s.sk.requests(ProtocolBase::kRECEIVE);
  ASSERT_EQ(receives.size(), 2u);
  EXPECT_NE(receives[0].find(" type=3"), std::string::npos) << receives[0];  // image
}

namespace {

// The own server address of the sessions (10.0.0.1), restored afterwards.
class OwnAddress {
 public:
  OwnAddress() : saved_(ServerSettings::instance().serverId) {
    ServerSettings::instance().serverId = 0x0a000001u;
  }
  ~OwnAddress() { ServerSettings::instance().serverId = saved_; }

 private:
  uint32_t saved_;
};

// A port on which nobody listens.
int closedPort() {
  int port = 0;
  const int fd = zrtest::listenLoopback(1, &port);
  ::close(fd);
  return port;
}

}  // namespace

// Every failure answers once, under the executor's code, and releases the
// lock it took; a refused change takes the new content out of the cache
// again.
TEST(ContentUpdateTest, FailuresAnswerOnceAndReleaseTheLock) {
  OwnAddress own;
  const std::string doc = recordWith(5, "DocumentType=text\n");
  const std::string fresh = "new content";
  const std::string addFirst =
      "add Path=" + lrnText(1) + "\nadd ZR_Checksum=" + zrtest::StashKeep::checksumOf(fresh);
  const std::string addSecond = "rem Path=stored.doc\nadd Path=" + lrnText(2) +
                                "\nadd ZR_Checksum=" + zrtest::StashKeep::checksumOf(fresh);
  const std::string script =
      // lock refused
      expect(27, 740, {u(5)}) + reply(27, 740, {i(19)}) +
      // a collection, and a record without a type
      expect(27, 740, {u(5)}) +
      reply(27, 740, {i(0), fakedb::s(recordWith(5, "DocumentType=collection\n"))}) +
      expect(28, 740, {u(5)}) + reply(28, 740, {i(0)}) + expect(27, 740, {u(5)}) +
      reply(27, 740, {i(0), fakedb::s(recordWith(5, "Name=x\n"))}) + expect(28, 740, {u(5)}) +
      reply(28, 740, {i(0)}) +
      // the cache cannot reach the client
      expect(27, 740, {u(5)}) + reply(27, 740, {i(0), fakedb::s(doc)}) + expect(28, 740, {u(5)}) +
      reply(28, 740, {i(0)}) +
      // the change is refused
      expect(27, 740, {u(5)}) + reply(27, 740, {i(0), fakedb::s(doc)}) +
      expect(26, 740, {u(5), fakedb::s(addFirst)}) + reply(26, 740, {i(1)}) +
      expect(28, 740, {u(5)}) + reply(28, 740, {i(0)}) +
      // the changed record cannot be read
      expect(27, 740, {u(5)}) +
      reply(27, 740, {i(0), fakedb::s(recordWith(5, "DocumentType=text\nPath=stored.doc\n"))}) +
      expect(26, 740, {u(5), fakedb::s(addSecond)}) + reply(26, 740, {i(0)}) +
      expect(3, 740, {u(5)}) + reply(3, 740, {i(12)}) + expect(28, 740, {u(5)}) +
      reply(28, 740, {i(0)});
  ContentSession s(script);
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t five = map.toLocal(GlobalOid(0, 5));
  const uint32_t remote = map.toLocal(GlobalOid(0x0a000009u, 5));
  zrtest::Offer offer(loopbackListener(), fresh, 2);
  s.run(s.ready() + s.put(1, 38, 77, offer.port()) + s.put(2, 38, five, offer.port(), "") +
        s.put(3, 73, remote, offer.port()) + s.put(4, 38, five, offer.port()) +
        s.put(5, 38, five, offer.port()) + s.put(6, 38, five, offer.port()) +
        s.put(7, 38, five, closedPort()) + s.put(8, 38, five, offer.port()) +
        s.put(9, 38, five, offer.port()));
  const std::pair<int32_t, int32_t> expected[] = {
      {38, 38},
      {38, 5},
      {73, 1},
      {38, 1},
      {38, 25},
      {38, 25},
      {38, DcError(DcErrorBase::kClientConnect).value()},
      {38, 1},
      {38, 12}};
  for (const auto& e : expected) EXPECT_EQ(s.answer(), e);
  EXPECT_EQ(s.answer().first, -1000);  // nothing more
  EXPECT_EQ(s.finish(), "ok");
  // The refused change's content left the cache; a stored-file path is
  // never removed through it.
  const std::vector<std::string> removes = s.sk.requests(ProtocolBase::kREMOVE);
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_NE(removes[0].find(" lrn=1 "), std::string::npos) << removes[0];
}

// While the cache is frozen the update asks again after each pause: it
// succeeds once the cache is thawed, and answers 36 when the client breaks
// off meanwhile (the lock released, nothing changed).
TEST(ContentUpdateTest, FrozenCacheRetriesUntilThawOrBreak) {
  sessionkit::FreezeRetry shortPause(50);
  const std::string fresh = "after the thaw";
  const std::string doc = recordWith(5, "DocumentType=text\n");
  for (bool thaw : {true, false}) {
    SCOPED_TRACE(thaw ? "thawed" : "broken off");
    std::string script = expect(27, 740, {u(5)}) + reply(27, 740, {i(0), fakedb::s(doc)});
    if (thaw)
      script +=
          expect(26, 740,
                 {u(5), fakedb::s("add Path=" + lrnText(1) +
                                  "\nadd ZR_Checksum=" + zrtest::StashKeep::checksumOf(fresh))}) +
          reply(26, 740, {i(0)}) + expect(3, 740, {u(5)}) + reply(3, 740, {i(0), fakedb::s(doc)});
    script += expect(28, 740, {u(5)}) + reply(28, 740, {i(0)});
    ContentSession s(script);
    ASSERT_TRUE(s.ok);
    DcStubPtr admin = new DcStub("", RString(s.sk.registry().c_str()), false, 5, true);
    int32_t count = 0;
    ASSERT_TRUE(admin->freezeLocal(count).ok());
    zrtest::Offer offer(loopbackListener(), fresh);
    const std::string breakRequest = s.wire.request(2, 42, "");
    const int client = s.client;
    // Thaw or break once the update has met the frozen cache.
    zrtest::Later later(
        50, [&] { return !s.sk.requests(ProtocolBase::kRECEIVE).empty(); },
        [&] {
          if (thaw) {
            EXPECT_TRUE(admin->thawLocal(count).ok());
          } else {
            EXPECT_EQ(::write(client, breakRequest.data(), breakRequest.size()),
                      static_cast<ssize_t>(breakRequest.size()));
          }
          ::shutdown(client, SHUT_WR);
        });
    s.run(s.ready() + s.put(1, 38, 5, offer.port()), true);
    EXPECT_EQ(s.answer(), std::make_pair(38, thaw ? 0 : 36));
    EXPECT_EQ(s.finish(), "ok");
    const size_t attempts = s.sk.requests(ProtocolBase::kRECEIVE).size();
    // The thaw comes after the first refusal: success needs a second try.
    EXPECT_GE(attempts, thaw ? 2u : 1u);
    // The pause is 50 ms: far fewer attempts than a busy loop would make.
    EXPECT_LE(attempts, 40u);
  }
}

namespace {

// A saved configuration's document 3 (content of 16 bytes, its size in the
// last ten characters of its path) and document 4 without content.
const uint32_t kConf = 0xff000042u;
const char kConfContent[] = "configured bytes";

class MemoryContent : public ZRXDirectContent {
 public:
  explicit MemoryContent(std::string text) : text_(std::move(text)) {}
  int32_t read(char* buffer, int32_t length) override {
    const size_t n = std::min(static_cast<size_t>(length), text_.size() - at_);
    text_.copy(buffer, n, at_);
    at_ += n;
    return static_cast<int32_t>(n);
  }

 private:
  std::string text_;
  size_t at_ = 0;
};

class ConfAccess : public ZRXConfigurationAccess {
 public:
  ConfAccess() : ZRXConfigurationAccess(nullptr) {
    add(3, "Type=Document\nDocumentType=text\nPath=conf/doc 0x00000010\n");
    add(4, "Type=Document\nDocumentType=text\nPath=conf/none 0x00000010\n");
  }
  Ref<ZRXObject> retrieveObject(const GOid& id) override {
    auto it = elements_.find(id.low);
    return id.high == kConf && it != elements_.end() ? it->second : Ref<ZRXObject>();
  }
  ZRXDirectContentPtr getContent(const GOid& id) override {
    if (id.high != kConf || id.low != 3) return ZRXDirectContentPtr();
    return new MemoryContent(kConfContent);
  }

 private:
  void add(uint32_t id, const char* text) {
    elements_[id] = zrtest::objectOfRecord(GOid(id, kConf), text);
  }
  std::map<uint32_t, Ref<ZRXObject>> elements_;
};

}  // namespace

// An own document goes to the client's port through the cache with the
// client's reference number; old clients send plain texts and get the
// whole document; a range type above 2 is ignored.
TEST(DeliveryTest, OwnDocumentReachesTheClient) {
  struct Case {
    const char* name;
    uint32_t protocol;
    std::string params;
    uint32_t rangeType;
    int32_t begin, end;
    int32_t refno;
    const char* recordedRange;
  };
  const Case cases[] = {
      {"740 with a reference number", 740, "Refno=0x00000007\n", 0, 2, 5, 7, "range=0,2,5"},
      {"740, range type 3 ignored", 740, "", 3, 2, 5, -1, "range=0,0,-1"},
      {"719, plain texts", 719, "Refno=0x00000011\n", 0, 0, -1, 17, "range=0,0,-1"},
  };
  const std::string text = content(70000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stand-in's first stored document is number 1.
    const std::string rec =
        recordWith(5, "Type=Document\nDocumentType=text\nPath=" + lrnText(1) + "\n");
    ContentSession s(expect(3, 740, {u(5)}) + reply(3, 740, {i(0), fakedb::s(rec)}));
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(store(s, text).number, 1u);
    int port = 0;
    const int listener = zrtest::listenLoopback(4, &port);
    const std::string request = c.protocol >= 720
                                    ? s.pipe(1, 5, port, c.params, c.rangeType, c.begin, c.end)
                                    : s.pipeOld(1, 5, port, c.params);
    s.run(s.ready(c.protocol) + request);
    EXPECT_EQ(s.answer(), std::make_pair(36, 0));
    const zrtest::Delivery d = zrtest::receiveDelivery(listener);
    ::close(listener);
    ASSERT_TRUE(d.arrived);
    EXPECT_EQ(d.header.refno(), c.refno);
    EXPECT_EQ(d.header.size(), static_cast<int32_t>(text.size()));
    EXPECT_TRUE(d.bytes == text);
    EXPECT_EQ(s.finish(), "ok");
    const std::vector<std::string> sends = s.sk.requests(ProtocolBase::kSEND);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_NE(sends[0].find(c.recordedRange), std::string::npos) << sends[0];
  }
}

// Each failure answers once with its code and names itself in the event
// line; nothing is delivered.
TEST(DeliveryTest, FailuresAnswerOnceAndDeliverNothing) {
  OwnAddress own;
  auto found = [](const std::string& more) {
    return expect(3, 740, {u(5)}) +
           reply(3, 740, {i(0), fakedb::s(recordWith(5, "Type=Document\n" + more))});
  };
  ContentSession s(expect(3, 740, {u(5)}) + reply(3, 740, {i(8)}) +
                   found("DocumentType=Remote\nPath=x\n") + found("DocumentType=CGI\nPath=x\n") +
                   found("DocumentType=text\n") +
                   found("DocumentType=text\nPath=" + lrnText(1) + "\nCost=12\n") +
                   found("DocumentType=text\nPath=" + lrnText(99) + "\n"));
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t five = map.toLocal(GlobalOid(0, 5));
  int port = 0;
  const int listener = zrtest::listenLoopback(8, &port);
  zrtest::StderrCapture log;
  s.run(s.ready() + s.pipe(1, 77, port, "") + s.pipe(2, five, port, "", 0, 0, -1, "") +
        s.pipe(3, 0, port, "") + s.pipe(4, five, port, "") + s.pipe(5, five, port, "") +
        s.pipe(6, five, port, "") + s.pipe(7, five, port, "") + s.pipe(8, five, port, "") +
        s.pipe(9, five, port, ""));
  const std::string events = log.text();
  const int32_t expected[] = {
      38, 5, 25, 8, 25, 25, 25, 39, DcError(DcErrorBase::kBadDocNumber).value()};
  for (int32_t e : expected) EXPECT_EQ(s.answer(), std::make_pair(36, e));
  EXPECT_EQ(s.answer().first, -1000);
  EXPECT_EQ(s.finish(), "ok");
  EXPECT_FALSE(zrtest::readableWithin(listener, 0));  // nobody connected
  ::close(listener);
  for (const char* detail : {"TPDO", " WRG_VALUE", " NODATA", " NOTFOUND", " WRGTYPE",
                             " account 0x00000027", " 0x00000000 0x00000005 NOTFOUND"})
    EXPECT_NE(events.find(detail), std::string::npos) << detail << "\n" << events;
  // The unidentified reader was not charged (the script holds no change);
  // only the unknown reference number reached the cache.
  EXPECT_EQ(s.sk.requests(ProtocolBase::kSEND).size(), 1u);
}

// A priced document is charged to the identified reader ("rem Account=" and
// the cost on the reader's object): delivered when the change succeeds or
// fails for another reason than 38, refused with 39 on 38.
TEST(DeliveryTest, PricedDocumentsAreCharged) {
  const std::string password = std::string("pw-") + std::to_string(::getpid());
  const std::string rec =
      recordWith(5, "Type=Document\nDocumentType=text\nPath=" + lrnText(1) + "\nCost=12\n");
  std::string script =
      expect(22, 740,
             {i(0), fakedb::s("anna"), fakedb::s(password), fakedb::s(""), fakedb::s("")}) +
      reply(22, 740, {fakedb::s("0x00000007 anna")});
  for (int32_t refusal : {0, 38, 1})
    script += expect(3, 740, {u(5)}) + reply(3, 740, {i(0), fakedb::s(rec)}) +
              expect(26, 740, {u(7), fakedb::s("rem Account=12")}) + reply(26, 740, {i(refusal)});
  ContentSession s(script);
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(store(s, "priced").number, 1u);
  s.db->Identify(0, "anna", RString(password.c_str()), "", "");
  int ports[3] = {0, 0, 0};
  int listeners[3];
  for (int k = 0; k < 3; ++k) listeners[k] = zrtest::listenLoopback(4, &ports[k]);
  s.run(s.ready() + s.pipe(1, 5, ports[0], "") + s.pipe(2, 5, ports[1], "") +
        s.pipe(3, 5, ports[2], ""));
  EXPECT_EQ(s.answer(), std::make_pair(36, 0));
  EXPECT_EQ(s.answer(), std::make_pair(36, 39));
  EXPECT_EQ(s.answer(), std::make_pair(36, 0));
  EXPECT_EQ(s.finish(), "ok");
  EXPECT_EQ(zrtest::receiveDelivery(listeners[0]).bytes, "priced");
  EXPECT_FALSE(zrtest::readableWithin(listeners[1], 0));
  EXPECT_EQ(zrtest::receiveDelivery(listeners[2]).bytes, "priced");
  for (int fd : listeners) ::close(fd);
}

// A saved configuration's document is spooled by the session through a
// relay of the cache: the header carries reference number 1 (whatever the
// client asked for) and the size from the path; missing content answers 8.
TEST(DeliveryTest, ConfigurationDocumentIsSpooled) {
  ContentSession s("");
  ASSERT_TRUE(s.ok);
  s.reader->setConfigurationAccess(new ConfAccess);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t three = map.toLocal(GlobalOid(kConf, 3));
  const uint32_t four = map.toLocal(GlobalOid(kConf, 4));
  int port = 0;
  const int listener = zrtest::listenLoopback(4, &port);
  // The spool runs in the session's loop after the answer; the client
  // reads in a thread of its own.
  std::atomic<bool> received{false};
  zrtest::Delivery d;
  std::thread client([&] {
    d = zrtest::receiveDelivery(listener);
    received = true;
  });
  s.run(s.ready() + s.pipe(1, three, port, "Refno=0x00000009\n") + s.pipe(2, four, port, ""));
  EXPECT_TRUE(zrtest::runUntil([&] { return received.load(); }, 30.0));
  client.join();
  ::close(listener);
  EXPECT_EQ(s.answer(), std::make_pair(36, 0));
  EXPECT_EQ(s.answer(), std::make_pair(36, 8));
  ASSERT_TRUE(d.arrived);
  EXPECT_EQ(d.header.refno(), 1);
  EXPECT_EQ(d.header.size(), 16);
  EXPECT_EQ(d.bytes, kConfContent);
  EXPECT_EQ(s.finish(), "ok");
}

// The same from a saved configuration's file: the decoded CONTENT byte for
// byte, the header's size from "Path"; a version without content answers 8.
TEST(DeliveryTest, ConfigurationDocumentIsSpooledFromAFile) {
  const std::string body = content(70000, 11);
  char path[64];
  std::snprintf(path, sizeof path, "conf/doc 0x%08zx", body.size());
  zrtest::SavedConfiguration file(kConf);
  zrtest::SavedObject doc, bare;
  doc.versions.resize(1);
  doc.versions[0].id = 3;
  doc.versions[0].document = true;
  doc.versions[0].meta = {{"Type", "Document"}, {"DocumentType", "text"}, {"Path", path}};
  doc.versions[0].hasContent = true;
  doc.versions[0].content = body;
  bare.versions = doc.versions;
  bare.versions[0].id = 4;
  bare.versions[0].hasContent = false;
  file.outline = {doc, bare};
  zrtest::SavedDirectory directory;
  ASSERT_TRUE(directory.add(file));
  ContentSession s("", true, &directory.manager);
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t three = map.toLocal(GlobalOid(kConf, 3));
  const uint32_t four = map.toLocal(GlobalOid(kConf, 4));
  int port = 0;
  const int listener = zrtest::listenLoopback(4, &port);
  std::atomic<bool> received{false};
  zrtest::Delivery d;
  std::thread client([&] {
    d = zrtest::receiveDelivery(listener);
    received = true;
  });
  s.run(s.ready() + s.pipe(1, three, port, "") + s.pipe(2, four, port, ""));
  EXPECT_TRUE(zrtest::runUntil([&] { return received.load(); }, 30.0));
  client.join();
  ::close(listener);
  EXPECT_EQ(s.answer(), std::make_pair(36, 0));
  EXPECT_EQ(s.answer(), std::make_pair(36, 8));
  ASSERT_TRUE(d.arrived);
  EXPECT_EQ(d.header.size(), static_cast<int32_t>(body.size()));
  EXPECT_TRUE(d.bytes == body);
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace contenttest
