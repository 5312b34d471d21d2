// Plain content retrieval against a session peer (dcstat, request 36) and a
// data-connection peer of the test's own that plays the document cache
// server: it answers the negotiation, then sends scripted bytes once the
// pipe request has arrived.
#include "api/cplusplus/private/getplain.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/cplusplus/private/gethtml.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/contentread.h"
#include "kit/kvstubkit.h"
#include "kit/net.h"

namespace {

using zrtest::KvRequest;

// Accepts one connection, reads the 24 header bytes of the client, answers
// with a header naming the client's endpoint as 192.0.2.9:5000 and waits
// (bounded) for go(); then writes the script in one write and closes, or
// holds the connection until the client closes when hold is set. closed()
// tells whether the client closed its end.
class CachePeer {
 public:
  explicit CachePeer(const std::string& script, bool hold = false) : script_(script), hold_(hold) {
    fd_ = zrtest::listenLoopback(4, &port_);
    thread_ = std::thread([this] { run_(); });
  }
  ~CachePeer() {
    go_ = true;
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  void go() { go_ = true; }
  bool closed() {
    for (int i = 0; i < 400 && !closed_; ++i) usleep(10000);
    return closed_;
  }

 private:
  void run_() {
    int c = -1;
    for (int i = 0; i < 400 && c < 0 && !stop_; ++i)
      if (zrtest::readableWithin(fd_, 50)) c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    size_t got = 0;
    for (int i = 0; i < 400 && got < 24 && !stop_; ++i) {
      if (!zrtest::readableWithin(c, 50)) continue;
      char b[24];
      const ssize_t n = read(c, b, 24 - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    const std::string answer("KVHDR\nver=1\ntype=7\nZ=0\nyourtcp=192.0.2.9,5000\n", 46);
    send(c, (answer + '\0').data(), answer.size() + 1, MSG_NOSIGNAL);
    for (int i = 0; i < 400 && !go_; ++i) usleep(10000);
    send(c, script_.data(), script_.size(), MSG_NOSIGNAL);
    while (hold_ && !stop_) {
      if (!zrtest::readableWithin(c, 50)) continue;
      char b[64];
      if (read(c, b, sizeof b) <= 0) {
        closed_ = true;
        break;
      }
    }
    close(c);
  }

  std::string script_;
  bool hold_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> go_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::thread thread_;
};

// A data header of exactly total bytes (padded with an unknown field), with
// "sz=" only for a size of 1 or more.
std::string header(int32_t size, size_t total) {
  std::string h = "KVHDR\nver=1\ntype=7\nZ=0\n";
  if (size >= 1) h += "sz=" + std::to_string(size) + "\n";
  h += "pad=";
  h += std::string(total - h.size() - 2, 'p');
  h += "\n";
  return h + '\0';
}

std::string data(size_t n) {
  std::string d;
  for (size_t i = 0; i < n; ++i) d += char('a' + i % 23);
  return d;
}

std::string plainReasons(const ErrorPrivate& e) { return zrtest::apiReasons(toApiError(e)); }

class GetPlainTest : public zrtest::KvStubTestBase {
 protected:
  // A stub of protocol 740 whose "dcstat" names cachePort on 127.0.0.1, and
  // whose pipe request answers pipeError and lets cache send its script.
  void startWith(int cachePort, CachePeer* cache, int32_t pipeError = 0) {
    start(740);
    answer(26, [cachePort](const KvRequest&) {
      return zrtest::KvPeer::str("PassiveAddr=127.0.0.1\nPassivePort=" + std::to_string(cachePort) +
                                 "\n");
    });
    answer(36, [cache, pipeError](const KvRequest&) {
      if (cache) cache->go();
      return std::to_string(pipeError) + " ";
    });
  }
  std::string pipeBody() {
    for (const KvRequest& r : peer->requests())
      if (r.code == 36) return r.body;
    return "";
  }
  ContentImplPtr content;
};

TEST_F(GetPlainTest, DeliversTheDataAfterTheHeaderWithTheHeadersSize) {
  // The first 256-byte read holds the 200 header bytes and 56 data bytes:
  // those 56 must come back as the content's first bytes.
  const std::string body = data(1000);
  CachePeer cache(header(1000, 200) + body);
  startWith(cache.port(), &cache);
  const ErrorPrivate e = get_plain(*stub, "ObjectID=0x0000002a\nName=doc\n", content);
  ASSERT_EQ(plainReasons(e), "");
  ASSERT_TRUE(content.ptr() != nullptr);
  EXPECT_EQ(content->length(), 1000);
  EXPECT_EQ(zrtest::readContent(content, 1000), body);
  EXPECT_TRUE(content->eof());
  // The pipe request names the endpoint as the cache server saw it, the
  // record's id, the whole document and reference number 1.
  const std::string sent = pipeBody();
  EXPECT_NE(sent.find("42 5000 "), std::string::npos) << sent;
  EXPECT_NE(sent.find("192.0.2.9"), std::string::npos) << sent;
  EXPECT_NE(sent.find("0 0 -1 "), std::string::npos) << sent;
  EXPECT_NE(sent.find("Refno=0x00000001"), std::string::npos) << sent;
}

TEST_F(GetPlainTest, WithoutASizeTheContentEndsWhenTheCacheCloses) {
  const std::string body = data(5000);
  CachePeer cache(header(-1, 60) + body);
  startWith(cache.port(), &cache);
  const ErrorPrivate e = get_plain(*stub, "Name=no id\n", content);
  ASSERT_EQ(plainReasons(e), "");
  EXPECT_EQ(content->length(), -1);
  EXPECT_EQ(zrtest::readContent(content, 1000), body);
  EXPECT_EQ(pipeBody().compare(0, 7, "0 5000 "), 0) << pipeBody();  // no "ObjectID=": id 0
}

TEST_F(GetPlainTest, BytesThatAreNoHeaderAreDeliveredWhole) {
  // Refused at once, and refused only after several reads (the header's own
  // size limit): every byte read comes back, nothing is lost.
  const std::string cases[] = {"GET / HTTP/1.0\r\n\r\n" + data(700),
                               "KVHDR\nver=1\npad=" + std::string(3000, 'x')};
  for (const std::string& script : cases) {
    CachePeer cache(script);
    startWith(cache.port(), &cache);
    content = ContentImplPtr();
    const ErrorPrivate e = get_plain(*stub, "ObjectID=0x00000007\n", content);
    ASSERT_EQ(plainReasons(e), "");
    EXPECT_EQ(content->length(), -1);
    EXPECT_EQ(zrtest::readContent(content, 1000), script);
    stub->unref();
    stub = nullptr;
  }
}

TEST_F(GetPlainTest, Refusals) {
  // No passive address.
  start(740);
  answer(26, [](const KvRequest&) { return zrtest::KvPeer::str("PassiveAddr=nowhere\n"); });
  EXPECT_EQ(plainReasons(get_plain(*stub, "ObjectID=0x00000007\n", content)), "50001:5:");
  stub->unref();
  stub = nullptr;

  // Nobody listens at the passive port.
  int closedPort = 0;
  close(zrtest::listenLoopback(1, &closedPort));
  startWith(closedPort, nullptr);
  EXPECT_EQ(plainReasons(get_plain(*stub, "ObjectID=0x00000007\n", content)),
            "50001:6:Could not connect");
  stub->unref();
  stub = nullptr;

  // Header cut short by the cache server's close.
  {
    CachePeer cache("KVHDR\nver=1\n");
    startWith(cache.port(), &cache);
    EXPECT_EQ(plainReasons(get_plain(*stub, "ObjectID=0x00000007\n", content)), "50001:8:eof");
    stub->unref();
    stub = nullptr;
  }

  // The pipe request fails: its stub error, and the data connection closed.
  {
    CachePeer cache("", true);
    startWith(cache.port(), &cache, 8);
    EXPECT_EQ(plainReasons(get_plain(*stub, "ObjectID=0x00000007\n", content)), "1:8:");
    EXPECT_TRUE(cache.closed());
  }
  EXPECT_TRUE(content.ptr() == nullptr);
}

TEST_F(GetPlainTest, ReleasingTheContentClosesTheConnection) {
  CachePeer cache(header(10, 40) + data(10), true);
  startWith(cache.port(), &cache);
  ASSERT_EQ(plainReasons(get_plain(*stub, "ObjectID=0x00000007\n", content)), "");
  EXPECT_EQ(zrtest::readContent(content, 1000), data(10));
  content = ContentImplPtr();
  EXPECT_TRUE(cache.closed());
}

// ZR_API_KVCSP::content over a session peer that names one document with
// the given record, and a cache peer that delivers "stored text" plainly.
class ContentTest : public ::testing::Test {
 protected:
  ContentTest() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {}

  ZR_API_content_Out content(const std::string& record, int32_t options,
                             const ZR_API_Object& parameters = ZR_API_Object()) {
    cache_.reset(new CachePeer(header(11, 40) + "stored text"));
    peer_.reset(new zrtest::KvPeer(false, zrtest::KvPeer::Ready()));
    const int cachePort = cache_->port();
    CachePeer* cache = cache_.get();
    answer(24, [](const KvRequest&) { return zrtest::KvPeer::str("0x00000009 guest"); });
    answer(26, [cachePort](const KvRequest& q) {
      if (q.body.find("dcstat") == std::string::npos) return zrtest::KvPeer::str("");
      return zrtest::KvPeer::str("PassiveAddr=127.0.0.1\nPassivePort=" + std::to_string(cachePort) +
                                 "\n");
    });
    answer(9, [](const KvRequest&) { return std::string("0 1 42 "); });
    answer(79, [record](const KvRequest&) {
      return "0 " + zrtest::KvPeer::str("ObjectID=0x0000002a\n" + record);
    });
    answer(36, [cache](const KvRequest&) {
      cache->go();
      return std::string("0 ");
    });
    api_.reset(new ZR_API_KVCSP("127.0.0.1", peer_->port()));
    ZR_API_content_In in;
    in.object = "doc";
    in.options = options;
    in.parameters = parameters;
    return api_->content(in);
  }
  void answer(int32_t code, std::function<std::string(const KvRequest&)> body) {
    peer_->on(code, [code, body](const KvRequest& q) {
      return std::vector<zrtest::KvReply>{{q.number, code, body(q), 0, false}};
    });
  }
  bool piped() {
    for (const KvRequest& r : peer_->requests())
      if (r.code == 36) return true;
    return false;
  }

  zrtest::FreshLoop loop_;
  zrtest::EnvScope distributed_;
  zrtest::EnvScope compress_;
  std::unique_ptr<CachePeer> cache_;
  std::unique_ptr<zrtest::KvPeer> peer_;
  std::unique_ptr<ZR_API_KVCSP> api_;
};

std::string readApi(ZR_API_Content& c) {
  std::string got;
  char buf[64];
  for (int i = 0; i < 1000; ++i) {
    const int n = c.read(buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

TEST_F(ContentTest, TheReaderFollowsTheDocumentsType) {
  struct Case {
    std::string record;
    int32_t options;
    std::string reasons;
    bool plain;  // the stored text read through the cache
  };
  const Case cases[] = {
      {"Type=Anchor\n", 0, "50001:9:Anchor", false},
      {"Type=Document\nDocumentType=Remote\nProtocol=ftp\n", 0, "50001:4:ftp", false},
      {"Type=Document\nDocumentType=collection\n", 0,
       "50001:1:get content of document with DocumentType=collection", false},
      {"Type=Document\nDocumentType=Image\n", 0, "", true},
      {"Type=Document\nDocumentType=Generic\n", 1, "", true},
      {"Type=Document\nDocumentType=text\n", 0, "", true},
      {"Type=Document\nDocumentType=text\nMimeType=text/plain\n", 0, "", true},
      {"Type=Document\nDocumentType=text\nMimeType=TEXT/HTML\n", 2, "", true},
      // The connection's renderer refuses every page for now.
      {"Type=Document\nDocumentType=text\nMimeType=Text/Html\n", 0, "50001:11:", false},
      {"Type=Document\nDocumentType=TEXT\n", 0,
       "50001:1:get content of document with DocumentType=TEXT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    ZR_API_content_Out out = content(c.record, c.options);
    EXPECT_EQ(zrtest::apiReasons(out.error), c.reasons);
    EXPECT_EQ(piped(), c.plain);
    if (c.plain) {
      EXPECT_EQ(out.content.length(), 11);
      EXPECT_EQ(readApi(out.content), "stored text");
    } else {
      EXPECT_FALSE(out.content.ok());  // an error content
    }
  }
}

TEST_F(ContentTest, RenderedPagesCarryTheLinkFlagOfTheOptions) {
  for (int32_t options : {0, 1, 3}) {
    bool forBrowser = options == 0;
    HtmlRendererScope scope([&forBrowser](EditStub&, const HTMLTextRequest& q, RString& out) {
      forBrowser = q.forBrowser();
      out = "<HTML>page</HTML>";
      return true;
    });
    ZR_API_content_Out out =
        content("Type=Document\nDocumentType=text\nMimeType=text/html\n", options);
    EXPECT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_EQ(forBrowser, options != 0);
    EXPECT_EQ(readApi(out.content), "<HTML>page</HTML>");
  }
}

TEST_F(ContentTest, ParametersAndOptionsAreRefusedBeforeAnythingIsRead) {
  ZR_API_Object parameters;
  parameters.insert(ZR_API_Attribute("Range", "1-2"));
  parameters.insert(ZR_API_Attribute("Charset", "latin1"));
  ZR_API_content_Out out = content("Type=Document\nDocumentType=Image\n", 0, parameters);
  EXPECT_EQ(zrtest::apiReasons(out.error), "50001:86:Charset; 50001:86:Range");
  EXPECT_TRUE(out.content.impl_()->impl().ptr() == nullptr);
  out = content("Type=Document\nDocumentType=Image\n", 4);
  EXPECT_EQ(zrtest::apiReasons(out.error), "50001:85:");
  EXPECT_TRUE(out.content.impl_()->impl().ptr() == nullptr);
  EXPECT_FALSE(piped());
}

}  // namespace
