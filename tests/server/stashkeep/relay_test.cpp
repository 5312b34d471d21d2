// The relayed path of a saved configuration's document, end to end: the
// cache server's stand-in is asked (DcStub::proxy_hosts) to relay from a
// pool of our own to the client's endpoint; the pool's connection is taken
// by the address the stand-in answered and fed by a spooler from a
// direct-content source (the executor's header chunk first) into a
// ToTransparentIO (time-out -1, maxwrite 4096, maxcache 10). The client
// endpoint receives the header and the content byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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
