// RpcReader on a real event loop, RpcWriter over loopback TCP, and the
// registry files.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/dispatchtest.h"
#include "common/Dispatch/rpcreader.h"
#include "common/Dispatch/rpcregistry.h"
#include "common/Dispatch/rpcwriter.h"
#include "common/utils/environ.h"
#include "kit/capture.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/tio.h"

namespace {

using Bytes = std::string;

using zrtest::littleEndian;

struct Call {
  int request;
  uint32_t reference;
  std::string arg;
};

// Function 0 reads a number, 1 a string; with answering set, 2 answers with
// the number plus one under request number 7; in a table of more than 3, 3
// sets the stream's bad bit. A read that failed is recorded as "failed".
// Other entries stay empty.
class TestReader : public RpcReader {
 public:
  TestReader(rpcstream* s, int n, bool answering = false) : RpcReader(s, n) { fill(answering); }
  TestReader(int fd, int n, bool binary, bool answering) : RpcReader(fd, n, binary) {
    fill(answering);
  }
  void connectionClosed(int) override { ++closed; }

  std::vector<Call> calls;
  int closed = 0;

 private:
  void fill(bool answering) {
    setFunction(0, &number);
    setFunction(1, &text);
    if (answering) setFunction(2, &answer);
    if (functionCount() > 3) setFunction(3, &hangUp);
  }
  static TestReader* self(RpcReader* r) { return static_cast<TestReader*>(r); }
  static void number(RpcReader* r, RpcHdr& h, rpcstream& s) {
    uint32_t v = 0;
    s >> v;
    self(r)->calls.push_back({h.request, h.reference, s.fail() ? "failed" : std::to_string(v)});
  }
  static void text(RpcReader* r, RpcHdr& h, rpcstream& s) {
    std::string a;
    s.getString(a, s.remaining());
    self(r)->calls.push_back({h.request, h.reference, s.fail() ? "failed" : a});
  }
  static void answer(RpcReader* r, RpcHdr& h, rpcstream& s) {
    uint32_t v = 0;
    s >> v;
    self(r)->calls.push_back({h.request, h.reference, s.fail() ? "failed" : std::to_string(v)});
    s << RpcHdr(h.reference, 7) << uint32_t(v + 1) << std::flush;
  }
  static void hangUp(RpcReader* r, RpcHdr& h, rpcstream& s) {
    self(r)->calls.push_back({h.request, h.reference, "hang up"});
    s.setstate(std::ios::badbit);
  }
};

// One connection: the reader's end gets an rpcstream, the peer end writes
// requests through its own rpcstream or raw bytes.
struct Conn {
  explicit Conn(bool binary = false) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    mine.attach(fd[0]);
    peer.attach(fd[1]);
    mine.setBinary(binary);
    peer.setBinary(binary);
  }
  ~Conn() {
    mine.close();
    peer.close();
    ::close(fd[0]);
    if (fd[1] >= 0) ::close(fd[1]);
  }
  void raw(const Bytes& b) {
    ASSERT_EQ(write(fd[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  void hangUp() {
    peer.close();
    ::close(fd[1]);
    fd[1] = -1;
  }
  int fd[2];
  rpcstream mine;
  rpcstream peer;
};

class RpcReaderTest : public testing::Test {
 protected:
  void TearDown() override { rpcbuf::setMaxRequestLength(rpcbuf::kDefaultMaxRequestLength); }
  static bool cycle(long sec = 0, long usec = 200000) {
    return Dispatcher::instance()->dispatch_timeout(sec, usec);
  }
  static bool runUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 50 && !done(); ++i) cycle();
    return done();
  }

 private:
  zrtest::FreshLoop fresh_;  // constructed before SetUp, gone after TearDown
};

bool operator==(const Call& a, const Call& b) {
  return a.request == b.request && a.reference == b.reference && a.arg == b.arg;
}

void PrintTo(const Call& c, std::ostream* os) {
  *os << "{" << c.request << "," << c.reference << "," << c.arg << "}";
}

TEST_F(RpcReaderTest, DispatchesByRequestNumberAndSkipsTheRest) {
  Conn c;
  TestReader r(&c.mine, 3);
  // Entry 2 is empty; 3 is the table size; -1 is negative: all skipped with
  // their arguments, and the next request is read normally.
  c.peer << RpcHdr(7, 0) << uint32_t(42);
  c.peer << RpcHdr(8, 1) << "abc";
  c.peer << RpcHdr(9, 2) << uint32_t(5) << "skipped";
  c.peer << RpcHdr(10, 3) << "skipped";
  c.peer << RpcHdr(11, -1) << uint32_t(6);
  c.peer << RpcHdr(12, 0) << uint32_t(43) << std::flush;
  const std::vector<Call> expected = {{0, 7, "42"}, {1, 8, "abc"}, {0, 12, "43"}};
  EXPECT_TRUE(runUntil([&] { return r.calls.size() >= 3; }));
  cycle(0, 10000);
  EXPECT_EQ(r.calls, expected);
  EXPECT_EQ(r.closed, 0);
  EXPECT_TRUE(c.mine.incomplete_request());
  EXPECT_EQ(c.mine.rdbuf()->buffered(), 0);
}

TEST_F(RpcReaderTest, TwoRequestsInOneReadRunInTwoPasses) {
  Conn c;
  TestReader r(&c.mine, 2);
  c.peer << RpcHdr(1, 0) << uint32_t(1);
  c.peer << RpcHdr(2, 0) << uint32_t(2) << std::flush;  // one write for both
  EXPECT_TRUE(cycle(5, 0));
  EXPECT_EQ(r.calls.size(), 1u);
  EXPECT_FALSE(c.mine.incomplete_request());
  // The descriptor is marked ready: the next pass serves it without
  // waiting, even when it may not wait at all.
  EXPECT_TRUE(cycle(0, 0));
  EXPECT_EQ(r.calls.size(), 2u);
  EXPECT_TRUE(c.mine.incomplete_request());
  EXPECT_EQ(c.mine.rdbuf()->readCalls(), 1u);
  EXPECT_FALSE(cycle(0, 100000));
  EXPECT_EQ(r.calls.size(), 2u);
}

// The peer's first request arrives together with its negotiation byte.
TEST_F(RpcReaderTest, RequestBufferedAtConstructionRunsOnTheNextPass) {
  int fd[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
  const Bytes first = "F" + Bytes("        20 12 0 300 ");
  ASSERT_EQ(write(fd[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  {
    TestReader r(fd[0], 2, false, false);
    char answer = 0;
    ASSERT_EQ(read(fd[1], &answer, 1), 1);
    EXPECT_EQ(answer, 'F');
    EXPECT_FALSE(r.stream()->binary());
    EXPECT_TRUE(cycle(0, 0));  // marked ready: served by a pass that may not wait
    EXPECT_EQ(r.calls, std::vector<Call>({{0, 12, "300"}}));
  }
  // The attached descriptor stays open after the reader is gone.
  EXPECT_EQ(write(fd[0], "x", 1), 1);
  ::close(fd[0]);
  ::close(fd[1]);
}

TEST_F(RpcReaderTest, PeerCloseCallsConnectionClosedOnce) {
  Conn c;
  TestReader r(&c.mine, 2);
  c.peer << RpcHdr(1, 0) << uint32_t(9) << std::flush;
  c.hangUp();
  EXPECT_TRUE(runUntil([&] { return r.closed > 0; }));
  EXPECT_EQ(r.calls.size(), 1u);
  for (int i = 0; i < 3; ++i) cycle(0, 10000);
  EXPECT_EQ(r.closed, 1);
  EXPECT_EQ(Dispatcher::instance()->handler(c.fd[0], 0), nullptr);
}

// A value that does not convert fails the rest of its request only; a
// function that sets the bad bit ends the connection.
TEST_F(RpcReaderTest, FailedReadCostsItsRequestABadStreamTheConnection) {
  Conn c;
  TestReader r(&c.mine, 4);
  c.peer << RpcHdr(1, 0) << "not a number" << uint32_t(4);  // function 0 reads a number
  c.peer << RpcHdr(2, 0) << uint32_t(5) << std::flush;
  EXPECT_TRUE(runUntil([&] { return r.calls.size() >= 2; }));
  EXPECT_EQ(r.calls, std::vector<Call>({{0, 1, "failed"}, {0, 2, "5"}}));
  EXPECT_EQ(r.closed, 0);
  c.peer << RpcHdr(3, 3);
  c.peer << RpcHdr(4, 0) << uint32_t(6) << std::flush;
  EXPECT_TRUE(runUntil([&] { return r.closed > 0; }));
  for (int i = 0; i < 3; ++i) cycle(0, 10000);
  EXPECT_EQ(r.closed, 1);
  EXPECT_EQ(r.calls.size(), 3u);  // request 4 is never served
}

// A request cut short in its last argument (the function reads a number
// there) fails that read at once, its function's answer is never sent, and
// the request behind it is served on the same connection -- whether it came
// in the same read or only afterwards.
TEST_F(RpcReaderTest, RequestCutShortCostsOnlyItself) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  for (bool binary : {false, true}) {
    for (bool sameWrite : {true, false}) {
      SCOPED_TRACE(std::string(binary ? "binary" : "text") +
                   (sameWrite ? ", one write" : ", two writes"));
      Conn c(binary);
      TestReader r(&c.mine, 3, true);
      const Bytes cut = binary ? dispatchtest::kCutShortBinary : dispatchtest::kCutShortText;
      const Bytes next = dispatchtest::wireRequest(
          binary, 12, 0, binary ? dispatchtest::hostWord(300) : Bytes("300 "));
      c.raw(sameWrite ? cut + next : cut);
      EXPECT_TRUE(runUntil([&] { return !r.calls.empty(); }));
      if (!sameWrite) c.raw(next);
      EXPECT_TRUE(runUntil([&] { return r.calls.size() >= 2; }));
      EXPECT_EQ(r.calls, std::vector<Call>({{2, 1, "failed"}, {0, 12, "300"}}));
      EXPECT_EQ(r.closed, 0);
      EXPECT_EQ(zrtest::receivedSoFar(c.fd[1]), "");  // no answer to the request cut short
    }
  }
}

// A peer sending a length that cannot be a request loses its connection; the
// loop goes on serving the others, and nothing is allocated for the length.
TEST_F(RpcReaderTest, RefusedLengthClosesOnlyThatConnection) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  struct Case {
    const char* name;
    bool binary;
    Bytes wire;
    int32_t max;
  };
  const int32_t dflt = rpcbuf::kDefaultMaxRequestLength;
  const std::vector<Case> cases = {
      {"text zero", false, "         0 0 0 ", dflt},
      {"text negative", false, "       -20 0 0 300 ", dflt},
      {"text shorter than a header", false, "        12 0 0 ", dflt},
      {"text above a lowered maximum", false, "      5000 0 0 ", 4096},
      {"binary zero", true, Bytes(12, '\0'), dflt},
      {"binary shorter than a header", true, Bytes("\x08\0\0\0\0\0\0\0\0\0\0\0", 12), dflt},
      {"binary near 2^31", true, Bytes("\xf0\xff\xff\x7f\0\0\0\0\0\0\0\0", 12), dflt},
  };
  for (const Case& k : cases) {
    rpcbuf::setMaxRequestLength(k.max);
    Conn bad(k.binary);
    Conn good(k.binary);
    TestReader badReader(&bad.mine, 2);
    TestReader goodReader(&good.mine, 2);
    bad.raw(k.wire);
    good.peer << RpcHdr(1, 0) << uint32_t(1) << std::flush;
    EXPECT_TRUE(runUntil([&] { return badReader.closed > 0 && goodReader.calls.size() == 1; }))
        << k.name;
    good.peer << RpcHdr(2, 0) << uint32_t(2) << std::flush;
    EXPECT_TRUE(runUntil([&] { return goodReader.calls.size() == 2; })) << k.name;
    EXPECT_EQ(badReader.closed, 1) << k.name;
    EXPECT_TRUE(badReader.calls.empty()) << k.name;
    EXPECT_LE(bad.mine.rdbuf()->inputAreaSize(), rpcbuf::kAreaSize) << k.name;
    EXPECT_EQ(goodReader.closed, 0) << k.name;
  }
}

// A peer on a big-endian host: it says "B", sends integers already in our
// order, and gets ours most significant byte first.
TEST_F(RpcReaderTest, BigEndianPeerGetsSwappedIntegers) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  int fd[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
  const Bytes hello("TB\x10\0\0\0\x0C\0\0\0\x02\0\0\0\x2C\x01\0\0", 18);
  ASSERT_EQ(write(fd[1], hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  {
    TestReader r(fd[0], 3, true, true);
    EXPECT_TRUE(r.stream()->binary());
    EXPECT_TRUE(r.stream()->swap());
    EXPECT_TRUE(runUntil([&] { return !r.calls.empty(); }));
    EXPECT_EQ(r.calls, std::vector<Call>({{2, 12, "300"}}));
  }
  EXPECT_EQ(zrtest::receivedSoFar(fd[1]),
            Bytes("Tl\0\0\0\x10\0\0\0\x0C\0\0\0\x07\0\0\x01\x2D", 18));
  ::close(fd[0]);
  ::close(fd[1]);
}

// A raw server on a loopback port: accepts one connection, sends its
// negotiation bytes, and collects what arrives until the client closes.
struct RawServer {
  explicit RawServer(const Bytes& hello) {
    listener = zrtest::listenLoopback(1, &port);
    EXPECT_GE(listener, 0);
    thread = std::thread([this, hello] {
      int s = accept(listener, nullptr, nullptr);
      if (s < 0) return;
      if (write(s, hello.data(), hello.size()) != static_cast<ssize_t>(hello.size())) return;
      char buf[256];
      ssize_t n;
      while ((n = read(s, buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
      ::close(s);
    });
  }
  Bytes finish() {
    thread.join();
    ::close(listener);
    return received;
  }
  int listener = -1;
  int port = 0;
  std::thread thread;
  Bytes received;
};

TEST(RpcWriterTest, ConnectsToHostAndPort) {
  if (!littleEndian()) GTEST_SKIP() << "expects a little-endian host";
  RawServer server("Tl");
  {
    RpcWriter w("127.0.0.1", server.port, false, true);
    ASSERT_TRUE(w.stream()->good());
    EXPECT_TRUE(w.stream()->binary());
    EXPECT_FALSE(w.stream()->swap());
    EXPECT_EQ(w.host(), nullptr);
    *w.stream() << RpcHdr(12, 5) << uint32_t(300) << std::flush;
  }
  EXPECT_EQ(server.finish(), Bytes("Tl\x10\0\0\0\x0C\0\0\0\x05\0\0\0\x2C\x01\0\0", 18));
}

TEST(RpcWriterTest, FindsAServiceInTheRegistry) {
  zrtest::TempDir dir;
  RawServer server("F");
  const std::string service = dir.path() + "/svc";
  ASSERT_TRUE(RpcRegistry::record(service.c_str(), server.port));
  {
    RpcWriter w(RpcWriter::Service(service.c_str()), false, true);
    ASSERT_TRUE(w.stream()->good());
    ASSERT_NE(w.host(), nullptr);
    EXPECT_STREQ(w.host(), "localhost");
    EXPECT_FALSE(w.stream()->binary());
    *w.stream() << RpcHdr(0, 1) << std::flush;
  }
  EXPECT_EQ(server.finish(), "T        15 0 1 ");
}

TEST(RpcWriterTest, FailuresLeaveTheStreamFailedOrAbort) {
  zrtest::TempDir dir;
  const std::string missing = dir.path() + "/missing";
  {
    RpcWriter w(RpcWriter::Service(missing.c_str()), false, false);
    EXPECT_TRUE(w.stream()->fail());
    EXPECT_TRUE(w.stream()->bad());
  }
  {
    RpcWriter w(-1, false, false);
    EXPECT_TRUE(w.stream()->fail());
  }
  {
    rpcstream borrowed;
    RpcWriter w(&borrowed);
    EXPECT_EQ(w.stream(), &borrowed);
    EXPECT_TRUE(w.stream()->good());
  }
  EXPECT_DEATH({ RpcWriter w(RpcWriter::Service(missing.c_str()), true, false); },
               "^RpcWriter::open: service " + missing + " not found\n$");
  EXPECT_DEATH({ RpcWriter w(-1, true, false); }, "^$");
}

TEST(RpcRegistryTest, RecordFindErase) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/service";
  const std::string host = Environ::hostName_local().chars();
  mode_t old = umask(0);
  bool recorded = RpcRegistry::record(path.c_str(), 3000);
  umask(old);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(zrtest::readFile(path), host + Bytes("\0", 1) + "3000");  // e.g. 10 bytes for "alpha"
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);

  char* found = nullptr;
  int port = 0;
  ASSERT_TRUE(RpcRegistry::find(path.c_str(), found, port));
  EXPECT_STREQ(found, "localhost");  // recorded by this machine
  EXPECT_EQ(port, 3000);
  delete[] found;

  ASSERT_TRUE(RpcRegistry::record(path.c_str(), 4001));  // replaces the file
  char buf[RpcRegistry::kHostSize];
  char* given = buf;
  ASSERT_TRUE(RpcRegistry::find(path.c_str(), given, port));
  EXPECT_EQ(given, buf);
  EXPECT_EQ(port, 4001);

  EXPECT_TRUE(RpcRegistry::erase(path.c_str()));
  {
    zrtest::StderrCapture failed;
    EXPECT_FALSE(RpcRegistry::erase(path.c_str()));
    EXPECT_EQ(failed.text().rfind("RpcRegistry::erase(): unlink: ", 0), 0u) << failed.text();
  }
  zrtest::StderrCapture cap;
  EXPECT_FALSE(RpcRegistry::find(path.c_str(), given, port));
  EXPECT_EQ(cap.text(), "");  // a missing file is no error to report
  char* none = nullptr;
  EXPECT_FALSE(RpcRegistry::record(nullptr, 1));
  EXPECT_FALSE(RpcRegistry::erase(nullptr));
  EXPECT_FALSE(RpcRegistry::find(nullptr, none, port));
  EXPECT_EQ(none, nullptr);
}

TEST(RpcRegistryTest, FileContents) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/service";
  struct Case {
    Bytes content;
    bool ok;
    const char* host;
    int port;
  };
  const Bytes host63(63, 'h');
  const std::vector<Case> cases = {
      {Bytes("other-machine-name\0"
             "4242",
             23),
       true, "other-machine-name", 4242},
      {host63 + Bytes("\0"
                      "1",
                      2),
       true, host63.c_str(), 1},
      {Bytes(64, 'h') + Bytes("\0"
                              "1",
                              2),
       false, "", 0},
      {"no-nul-4242", false, "", 0},
      {Bytes("host\0", 5), false, "", 0},
      {Bytes("host\0"
             "12a",
             8),
       false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(c.content.data(), 1, c.content.size(), f);
    fclose(f);
    char* host = nullptr;
    int port = -1;
    zrtest::StderrCapture cap;
    bool ok = RpcRegistry::find(path.c_str(), host, port);
    EXPECT_EQ(ok, c.ok) << c.content;
    if (c.ok) {
      EXPECT_STREQ(host, c.host);
      EXPECT_EQ(port, c.port);
      EXPECT_EQ(cap.text(), "");
    } else {
      EXPECT_EQ(cap.text(), "RpcRegistry::find: error reading " + path + "\n") << c.content;
      EXPECT_STREQ(host, "") << c.content;  // a host buffer handed out is always a text
    }
    delete[] host;
  }
}

}  // namespace
