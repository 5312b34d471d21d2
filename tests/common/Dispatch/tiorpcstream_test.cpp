// Request streams over transparent streams: the bytes on the wire, the
// handling of the io's users around transfers, the reader on a real loop and
// the writer over loopback TCP.
#include "common/Dispatch/tiorpcstream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/dispatchtest.h"
#include "common/Dispatch/rpcstream.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/tio.h"

namespace {

using Bytes = std::string;

const Bytes kText("        20 12 5 300 ");
const Bytes kBinary("\x10\x00\x00\x00\x0C\x00\x00\x00\x05\x00\x00\x00\x2C\x01\x00\x00", 16);

using zrtest::littleEndian;

// A stream that logs every registration and transfer, reads from a script
// and keeps what was written.
class LogIO : public TransparentIO {
 public:
  void registerInput(TransparentIOUser* u) override {
    log.push_back(u ? "in:" + name(u) : "in:nil");
    reader_ = u;
  }
  void registerOutput(TransparentIOUser* u) override {
    log.push_back(u ? "out:" + name(u) : "out:nil");
    writer_ = u;
  }
  int read(void* buf, int size) override {
    log.push_back("read");
    int n = std::min<int>(size, static_cast<int>(input.size()));
    input.copy(static_cast<char*>(buf), static_cast<size_t>(n));
    input.erase(0, static_cast<size_t>(n));
    return n;
  }
  int write(const void* data, int length) override {
    log.push_back("write:" + std::to_string(length));
    written.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
  }
  void egoist(bool) override {}
  bool doTheHack(int, void*) override { return false; }
  std::string name(TransparentIOUser* u) { return u == r ? "R" : u == w ? "W" : "?"; }

  TransparentIOUser* r = nullptr;
  TransparentIOUser* w = nullptr;
  std::vector<std::string> log;
  Bytes input;
  Bytes written;
};

using zrtest::IdleUser;

struct NumberCall {
  uint32_t reference;
  uint32_t value;
  bool read;  // false: the read failed
};

// Functions 2 and 5 read one unsigned number.
class NumberReader : public TIORpcReader {
 public:
  NumberReader(TIOrpcstream* s) : TIORpcReader(s, 6) { fill(); }
  NumberReader(const TransparentIOPtr& io, bool binary) : TIORpcReader(io, 6, binary) { fill(); }
  void connectionClosed(TransparentIO* io) override {
    ++closed;
    usersLeft = (io->reader() != nullptr) + (io->writer() != nullptr);
  }
  std::vector<NumberCall> calls;
  int closed = 0;
  int usersLeft = -1;

 private:
  void fill() {
    setFunction(2, &number);
    setFunction(5, &number);
  }
  static void number(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
    uint32_t v = 0;
    s >> v;
    static_cast<NumberReader*>(r)->calls.push_back({h.reference, v, !s.fail()});
  }
};

using TIOrpcTest = zrtest::SocketIOTest;

// Reference 12, request 5, one unsigned 300, in both encodings: written
// byte for byte, and read back into the same header and value.
TEST_F(TIOrpcTest, RequestLayoutBothWays) {
  struct Case {
    bool binary;
    Bytes wire;
  };
  for (const Case& c : {Case{false, kText}, Case{true, kBinary}}) {
    if (c.binary && !littleEndian()) continue;
    SCOPED_TRACE(c.binary ? "binary" : "text");
    TransparentIOPtr io = socketIO();
    TIOrpcstream s;
    ASSERT_TRUE(s.attach(io));
    s.setBinary(c.binary);
    s << RpcHdr(12, 5) << uint32_t(300) << std::flush;
    ASSERT_TRUE(s.good());
    EXPECT_EQ(peerRead(c.wire.size()), c.wire);

    peerWrite(c.wire);
    RpcHdr h;
    s >> h;  // nobody registered: a blocking read
    ASSERT_TRUE(s.good());
    ASSERT_FALSE(s.incomplete_request());
    EXPECT_EQ(h.reference, 12u);
    EXPECT_EQ(h.request, 5);
    EXPECT_EQ(h.ndata, 4);
    uint32_t v = 0;
    s >> v;
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(s.remaining(), 0);
    EXPECT_TRUE(s.close());
    EXPECT_FALSE(s.tio().ok());
    EXPECT_EQ(io->count(), 1) << "the stream released its reference";
    io = nullptr;
    freshPair();
  }
}

TEST_F(TIOrpcTest, UsersAreDeregisteredAroundTransfers) {
  LogIO* raw = new LogIO;
  TransparentIOPtr io(raw);
  IdleUser r, w;
  raw->r = &r;
  raw->w = &w;
  io->registerInput(&r);
  io->registerOutput(&w);
  TIOrpcstream s;
  ASSERT_TRUE(s.attach(io));
  raw->log.clear();

  s << RpcHdr(12, 5) << uint32_t(300) << std::flush;
  EXPECT_EQ(raw->written, kText);
  EXPECT_EQ(raw->log, (std::vector<std::string>{"in:nil", "out:nil", "write:20", "in:R", "out:W"}));

  // With a reader registered the read is made as it is; without one the
  // writer is taken away for it, so that a socket read blocks.
  raw->log.clear();
  raw->input = kText;
  RpcHdr h;
  s >> h;
  EXPECT_EQ(raw->log, (std::vector<std::string>{"read"}));
  EXPECT_EQ(h.reference, 12u);

  io->registerInput(nullptr);
  raw->log.clear();
  raw->input = "        20 13 5 301 ";
  s.incomplete_request(true);
  s.ignore(s.remaining());
  s >> h;
  EXPECT_EQ(raw->log, (std::vector<std::string>{"out:nil", "read", "out:W"}));
  EXPECT_EQ(h.reference, 13u);
  io->registerOutput(nullptr);
  s.close();
}

TEST_F(TIOrpcTest, ReaderWaitsForTheWholeRequest) {
  TransparentIOPtr io = socketIO();
  TIOrpcstream s;
  ASSERT_TRUE(s.attach(io));
  {
    NumberReader reader(&s);
    EXPECT_EQ(io->reader(), &reader);
    peerWrite(kText.substr(0, 7));
    cycles(2);
    peerWrite(kText.substr(7, 9));
    cycles(2);
    EXPECT_TRUE(reader.calls.empty());
    peerWrite(kText.substr(16));
    cycles(2);
    ASSERT_EQ(reader.calls.size(), 1u);
    EXPECT_EQ(reader.calls[0].value, 300u);
    EXPECT_EQ(reader.closed, 0);
  }
  EXPECT_EQ(io->reader(), nullptr) << "the reader deregisters when destroyed";
}

// Two complete requests in one write: both are executed although the peer
// sends nothing more.
TEST_F(TIOrpcTest, ReaderServesEveryBufferedRequestWithoutNewBytes) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    if (binary) freshPair();
    TransparentIOPtr io = socketIO();
    TIOrpcstream s;
    ASSERT_TRUE(s.attach(io));
    s.setBinary(binary);
    NumberReader reader(&s);
    Bytes two;
    if (binary) {
      if (!littleEndian()) continue;
      Bytes second = kBinary;
      second[4] = 13;
      two = kBinary + second;
    } else {
      two = kText + "        20 13 5 301 ";
    }
    peerWrite(two);
    for (int i = 0; i < 20 && reader.calls.size() < 2; ++i) cycles(1);
    ASSERT_EQ(reader.calls.size(), 2u);
    EXPECT_EQ(reader.calls[0].reference, 12u);
    EXPECT_EQ(reader.calls[1].reference, 13u);
    cycles(3);
    EXPECT_EQ(reader.calls.size(), 2u);
    EXPECT_EQ(reader.closed, 0);
  }
}

// A request cut short in its last argument fails its function's read at
// once, from the reader (the socket non-blocking) and from a stream read
// directly with nobody registered (blocking); the request behind it is
// served either way.
TEST_F(TIOrpcTest, RequestCutShortCostsOnlyItself) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    if (binary) freshPair();
    const Bytes cut = binary ? dispatchtest::kCutShortBinary : dispatchtest::kCutShortText;
    const Bytes next = binary ? kBinary : kText;
    TransparentIOPtr io = socketIO();
    TIOrpcstream s;
    ASSERT_TRUE(s.attach(io));
    s.setBinary(binary);
    {
      NumberReader reader(&s);
      peerWrite(cut + next);
      for (int i = 0; i < 20 && reader.calls.size() < 2; ++i) cycles(1);
      ASSERT_EQ(reader.calls.size(), 2u);
      EXPECT_EQ(reader.calls[0].reference, 1u);
      EXPECT_FALSE(reader.calls[0].read);
      EXPECT_EQ(reader.calls[0].value, 0u);
      EXPECT_EQ(reader.calls[1].reference, 12u);
      EXPECT_TRUE(reader.calls[1].read);
      EXPECT_EQ(reader.calls[1].value, 300u);
      EXPECT_EQ(reader.closed, 0);
    }
    ASSERT_EQ(io->reader(), nullptr);
    peerWrite(cut + next);
    RpcHdr h;
    s >> h;
    ASSERT_TRUE(s.good());
    ASSERT_FALSE(s.incomplete_request());
    EXPECT_EQ(h.reference, 1u);
    uint32_t v = 77;
    s >> v;
    EXPECT_TRUE(s.fail());
    EXPECT_EQ(v, 77u);
    s >> h;
    ASSERT_TRUE(s.good());
    EXPECT_EQ(h.reference, 12u);
    s >> v;
    EXPECT_TRUE(s.good());
    EXPECT_EQ(v, 300u);
    s.close();
  }
}

TEST_F(TIOrpcTest, PeerCloseDeregistersAndReportsOnce) {
  TransparentIOPtr io = socketIO();
  TIOrpcstream s;
  ASSERT_TRUE(s.attach(io));
  NumberReader reader(&s);
  IdleUser w;
  io->registerOutput(&w);
  peerWrite(kText);
  close(fds[1]);
  fds[1] = -1;
  cycles(5);
  ASSERT_EQ(reader.calls.size(), 1u);
  EXPECT_EQ(reader.closed, 1);
  EXPECT_EQ(reader.usersLeft, 0);
}

// A request given back into a put-back stream before the reader starts is
// served from the queue, without any byte from the peer.
TEST_F(TIOrpcTest, ReaderOverPutBackStreamServesQueuedRequests) {
  TransparentIOPtr below = socketIO();
  TransparentBReadIO* b = new TransparentBReadIO(below);
  TransparentIOPtr io(b);
  b->putBack("        20 13 5 301 ", 20);
  b->putBack(kText.data(), 20);
  TIOrpcstream s;
  ASSERT_TRUE(s.attach(io));
  NumberReader reader(&s);
  for (int i = 0; i < 20 && reader.calls.size() < 2; ++i) cycles(1);
  ASSERT_EQ(reader.calls.size(), 2u);
  EXPECT_EQ(reader.calls[0].value, 300u);
  EXPECT_EQ(reader.calls[1].value, 301u);
  EXPECT_EQ(below->reader(), b) << "the queue is empty: back to the socket";
  peerWrite("        20 14 5 302 ");
  for (int i = 0; i < 20 && reader.calls.size() < 3; ++i) cycles(1);
  ASSERT_EQ(reader.calls.size(), 3u);
  EXPECT_EQ(reader.calls[2].value, 302u);
}

// The peer: an rpcstream on an accepted loopback connection that answers
// one request with request 7 and the value plus one.
void answerOnce(int listener, bool binary) {
  int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  rpcstream peer;
  peer.attach(fd);
  peer.negotiate(binary);
  RpcHdr h;
  do {
    peer >> h;
  } while (peer.good() && peer.incomplete_request());
  uint32_t v = 0;
  peer >> v;
  peer << RpcHdr(h.reference, 7) << uint32_t(v + 1) << std::flush;
  peer.close();
  close(fd);
}

TEST_F(TIOrpcTest, WriterRoundTripOverLoopback) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    int port = 0;
    int listener = zrtest::listenLoopback(4, &port);
    ASSERT_GE(listener, 0);
    std::thread server(answerOnce, listener, binary);
    {
      TIORpcWriter writer(RString("127.0.0.1"), port, false, binary);
      TIOrpcstream& s = *writer.stream();
      ASSERT_TRUE(s.good());
      EXPECT_EQ(s.binary(), binary);
      s << RpcHdr(12, 5) << uint32_t(300) << std::flush;
      RpcHdr h;
      do {
        s >> h;
      } while (s.good() && s.incomplete_request());
      ASSERT_TRUE(s.good());
      EXPECT_EQ(h.reference, 12u);
      EXPECT_EQ(h.request, 7);
      uint32_t v = 0;
      s >> v;
      EXPECT_EQ(v, 301u);
    }
    server.join();
    close(listener);
  }
}

TEST_F(TIOrpcTest, WriterFailuresWithoutFatal) {
  const zrtest::RefusingPort closed;
  ASSERT_GT(closed.port(), 0);
  TIORpcWriter refused(RString("127.0.0.1"), closed.port(), false, false);
  EXPECT_EQ(refused.stream()->rdstate(), std::ios::badbit);
  EXPECT_FALSE(refused.stream()->tio().ok());
  TIORpcWriter nowhere(RString("0.0.0.0"), 0, false, false);  // nothing to connect to
  EXPECT_EQ(nowhere.stream()->rdstate(), std::ios::badbit);
  EXPECT_FALSE(nowhere.stream()->tio().ok());

  // The peer answers the negotiation with a byte that is not one.
  peerWrite("X");
  TIORpcWriter failed(socketIO(), false, false);
  EXPECT_TRUE(failed.stream()->fail() || failed.stream()->bad());

  TIOrpcstream borrowed;
  {
    TIORpcWriter w(&borrowed);
    EXPECT_EQ(w.stream(), &borrowed);
  }
  EXPECT_TRUE(borrowed.rdbuf() != nullptr);
}

// A reader that negotiates itself: a request that arrived together with the
// peer's negotiation byte is served without waiting for more.
TEST_F(TIOrpcTest, NegotiatingReaderServesRequestThatCameWithNegotiation) {
  peerWrite("F" + kText);
  TransparentIOPtr io = socketIO();
  NumberReader reader(io, false);
  EXPECT_EQ(peerRead(1), "F");
  for (int i = 0; i < 20 && reader.calls.empty(); ++i) cycles(1);
  ASSERT_EQ(reader.calls.size(), 1u);
  EXPECT_EQ(reader.calls[0].value, 300u);
  EXPECT_EQ(reader.closed, 0);
}

TEST_F(TIOrpcTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TIOrpcstream s;
        s.attach(socketIO());
        s.attach(socketIO());
      },
      "TIOrpcbuf::attach\\(\\): already using an IO");
  EXPECT_DEATH(
      {
        TIOrpcstream s;
        s.attach(TransparentIOPtr());
      },
      "TIOrpcbuf::attach\\(\\): nil IO");
  EXPECT_DEATH(
      {
        TIOrpcstream s;
        s.attach(socketIO());
        NumberReader reader(&s);
        reader.inputReady(nullptr);
      },
      "TIORpcReader::inputReady\\(\\): not my io");
}

}  // namespace
