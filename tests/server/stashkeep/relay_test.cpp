// The relayed path of a saved configuration's document, end to end: the
// cache server's stand-in is asked (DcStub::proxy_hosts) to relay from a
// pool of our own to the client's endpoint; the pool's connection is taken
// by the address the stand-in answered and fed by a spooler from a
// direct-content source (the executor's header chunk first) into a
// ToTransparentIO (time-out -1, maxwrite 4096, maxcache 10). The client
// endpoint receives the header and the content byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "common/doccache/stub/dcstub.h"
#include "common/exchange/utils/ref.h"
#include "common/kestova/zrdcheader.h"
#include "common/spool/spooler.h"
#include "common/spool/to.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/spool.h"
#include "kit/stashkeep.h"
#include "server/kvserver/zrfromdirectcontent.h"
#include "server/stashkeep/conn/clconnpool.h"

namespace {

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

TEST(RelayedDocumentTest, ClientEndpointReceivesHeaderAndContent) {
  zrtest::FreshLoop loop;
  zrtest::StashKeep sk;
  ASSERT_TRUE(sk.start());
  ClientConnectionPool pool(0);
  ASSERT_TRUE(pool.listening());
  int clientPort = 0;
  const int client = zrtest::listenLoopback(4, &clientPort);
  ASSERT_GE(client, 0);

  DcStubPtr stub =
      new DcStub("ServId=0x0000002a\n", RString(sk.registry().c_str()), false, 5, true);
  INETAddress serverEnd;
  const DcError e =
      stub->proxy_hosts("127.0.0.1", clientPort, "127.0.0.1", pool.listeningPort(), 0, serverEnd);
  ASSERT_TRUE(e.ok()) << DcErrorBase::dcCode(e.value());
  INETSocketPtr data;
  ASSERT_TRUE(pool.get(serverEnd, data));

  std::string text(50000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 3);
  ZRDcHeader h(0);
  h.size(static_cast<int32_t>(text.size()));
  OBuffer hb(64);
  h.write(hb);
  const std::string header(hb.data(), static_cast<size_t>(hb.length()));
  FromArgs args;
  char* block = new char[header.size()];
  header.copy(block, header.size());
  args.data.append(SpoolDataPtr(block, static_cast<int32_t>(header.size()), SpoolDataPtr::kHeader));

  SocketPtr s(data.ptr());
  TransparentIOPtr io = new TransparentSocketIO(s);
  SmartPtr<zrtest::CountingSpooler> sp = new zrtest::CountingSpooler;
  sp->from(new ZRFromDirectContent(args, Ref<ZRXDirectContent>(new MemoryContent(text))));
  sp->to(new ToTransparentIO(nullptr, io, -1, 4096, 10));
  sp->begin();
  ASSERT_TRUE(zrtest::runUntil([&] { return sp->doneCalls > 0; }, 30.0));
  EXPECT_TRUE(sp->ok());
  // Closing our end lets the stand-in pass everything on.
  sp = nullptr;
  io = TransparentIOPtr();
  s = SocketPtr();
  data = INETSocketPtr();

  ASSERT_TRUE(zrtest::readableWithin(client, 20000));
  const int c = ::accept(client, nullptr, nullptr);
  ASSERT_GE(c, 0);
  std::string got;
  char buf[8192];
  while (zrtest::readableWithin(c, 20000)) {
    const ssize_t n = ::read(c, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got.size(), header.size() + text.size());
  EXPECT_TRUE(got == header + text);
  ::close(c);
  ::close(client);
}

}  // namespace

namespace {

// The bytes of a data header with the size given (none for 0 or less).
std::string headerOf(int32_t size) {
  ZRDcHeader h(0);
  if (size > 0) h.size(size);
  OBuffer b(64);
  h.write(b);
  return std::string(b.data(), static_cast<size_t>(b.length()));
}

// Reads a data header (up to its NUL) from fd.
bool readHeader(int fd, ZRDcHeader& h) {
  char c;
  while (!h.complete() && h.good()) {
    if (!zrtest::readableWithin(fd, 20000) || ::read(fd, &c, 1) != 1) return false;
    h.add(c);
  }
  return h.complete();
}

}  // namespace

// An upload on the passive port: the client's header, the stand-in's
// answer naming the client's endpoint, then the data header and the bytes
// sent before the RECEIVE that names that endpoint. The stand-in takes the
// bytes from the kept connection: as many as "sz=" says while the client
// keeps its end open, to the end of the stream without "sz=".
TEST(PassiveUploadTest, ReceiveNamingAKeptConnectionReadsItsUpload) {
  zrtest::FreshLoop loop;
  zrtest::StashKeep sk;
  ASSERT_TRUE(sk.start());
  DcStubPtr stub =
      new DcStub("ServId=0x0000002a\n", RString(sk.registry().c_str()), false, 5, true);
  RString stat;
  ASSERT_TRUE(stub->getStat(stat).ok());
  const std::string text(stat.chars(), size_t(stat.length()));
  const size_t at = text.find("PassivePort=");
  ASSERT_NE(at, std::string::npos) << text;
  const int passivePort = std::atoi(text.c_str() + at + 12);

  struct Case {
    const char* name;
    bool sized;
  };
  for (const Case& c : {Case{"sized, kept open", true}, Case{"unsized, closed", false}}) {
    SCOPED_TRACE(c.name);
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 13 + (c.sized ? 1 : 5));
    const int fd = zrtest::connectLoopback(passivePort);
    ASSERT_GE(fd, 0);
    const std::string hello = headerOf(0);
    ASSERT_EQ(::write(fd, hello.data(), hello.size()), ssize_t(hello.size()));
    ZRDcHeader answer;
    ASSERT_TRUE(readHeader(fd, answer));
    const INETAddress self = answer.yourTCP();
    const std::string upload = headerOf(c.sized ? int32_t(bytes.size()) : 0) + bytes;
    // Written by a thread: the stand-in reads only once the RECEIVE comes.
    std::thread writer([&] {
      size_t done = 0;
      while (done < upload.size()) {
        const ssize_t n = ::send(fd, upload.data() + done, upload.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
      }
      if (!c.sized) ::shutdown(fd, SHUT_WR);
    });
    LRN lrn;
    RString checksum;
    const DcError e = stub->receive(self.ipString(), self.port(), lrn, checksum);
    writer.join();
    ASSERT_TRUE(e.ok()) << DcErrorBase::dcCode(e.value());
    EXPECT_EQ(std::string(checksum.chars(), size_t(checksum.length())),
              zrtest::StashKeep::checksumOf(bytes));
    ZRDcHeader h;
    RString stored;
    ASSERT_TRUE(stub->get(h, stored, lrn, ZRRangeSpec()).ok());
    EXPECT_TRUE(std::string(stored.chars(), size_t(stored.length())) == bytes);
    ::close(fd);
  }
}
