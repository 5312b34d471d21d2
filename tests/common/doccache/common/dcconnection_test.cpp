// Data connections: the header exchange in blocking and event-driven form,
// against a scripted stream (exact reads and writes) and a real socket.
#include "common/doccache/common/dcconnection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/loop.h"
#include "kit/tio.h"

namespace {

// The 24 bytes that every test expects DcConnection to write before anything else: 23 readable
// ones and a trailing NUL. The explicit length keeps that NUL, which construction from the literal
// alone would drop.
const std::string kOwnHeader("KVHDR\nver=1\ntype=7\nZ=0\n\0", 24);

// A peer's header as the cache server writes one, ending in its NUL.
std::string peerHeader(const std::string& extra = "") {
  // The extra lines go after the fixed lines and before the closing NUL. This is how tests add
  // yourtcp= and mytcp= entries.
  return std::string("KVHDR\nver=1\ntype=7\nZ=0\n") + extra + '\0';
}

// A stream whose reads come from a script of pieces (an empty piece reads
// as end of data, a missing one as an error) and whose writes are recorded,
// each accepting at most the next count of writeLimits (all when none).
class ScriptedIO : public TransparentIO {
 public:
  void registerOutput(TransparentIOUser* user) override { writer_ = user; }
  void registerInput(TransparentIOUser* user) override { reader_ = user; }
  // Each requested size is recorded so that tests can bound how much is asked for during the
  // header exchange. An empty piece is never popped, so every later read also returns 0. A piece
  // longer than size gives up its front and keeps the rest for the next call.
  int read(void* buffer, int size) override {
    readSizes.push_back(size);
    if (pieces.empty()) return -1;
    std::string& p = pieces.front();
    if (p.empty()) return 0;
    const int n = std::min(size, static_cast<int>(p.size()));
    std::memcpy(buffer, p.data(), static_cast<size_t>(n));
    p.erase(0, static_cast<size_t>(n));
    if (p.empty()) pieces.pop_front();
    return n;
  }
  // Each call uses up one limit. For example, limits {5, 7} let the first call take 5 bytes, the
  // second 7 and the third the whole remainder. A negative limit is returned as the result, which
  // reads as a write error, and nothing is recorded for it.
  int write(const void* data, int length) override {
    int n = length;
    if (!writeLimits.empty()) {
      n = std::min(n, writeLimits.front());
      writeLimits.pop_front();
    }
    if (n > 0) written.append(static_cast<const char*>(data), static_cast<size_t>(n));
    return n;
  }
  void egoist(bool) override {}
  bool doTheHack(int action, void*) override {
    hacks.push_back(action);
    return true;
  }

  // Events as the loop would deliver them.
  void fireOutput() { writer_->outputReady(this); }
  void fireInput() { reader_->inputReady(this); }

  std::deque<std::string> pieces;
  std::deque<int> writeLimits;
  std::string written;
  std::vector<int> readSizes;
  std::vector<int> hacks;
};

// Keeps the order of callbacks and the connection last named in them, so that tests can check for
// exactly one call of the right kind.
struct Recorder : DcConnectionUser {
  int negotiatedDcConnection(DcConnection* c) override {
    calls.push_back("negotiated");
    last = c;
    return 0;
  }
  int errorDcConnection(DcConnection* c) override {
    calls.push_back("error");
    last = c;
    return 0;
  }
  std::vector<std::string> calls;
  DcConnection* last = nullptr;
};

// The addresses a connection starts with. The PeerEndpointsOverrideTheAddresses test shows a peer
// header replacing either one.
DcConnectionAttributes given() {
  DcConnectionAttributes a;
  a.thisAddress = INETAddress("10.0.0.1", 1111);
  a.thatAddress = INETAddress("10.0.0.2", 2222);
  return a;
}

// Reads whatever the negotiated connection gives, until end or error.
std::string drain(DcConnection& c) {
  std::string got;
  char buf[64];
  for (int i = 0; i < 1000; ++i) {
    const int n = c.read(buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Every case negotiates in blocking form, which is chosen by passing no user. Each then expects
// the whole own header to have been written, followed by the listed state and error kind. Kind 3
// is "Connection closed" and kind 2 is "Negotiate failed", as ErrorTexts checks.
TEST(DcConnectionTest, BlockingNegotiationCases) {
  const std::string data = "document bytes 0123456789";
  std::string oneByOne;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // of the peer
    int32_t state;
    int32_t kind;
    std::string after;  // what reads return after negotiation
  };
  std::vector<std::string> bytewise;
  // The header is fed one byte per piece and the data as one final piece. With no "" after it, the
  // read following the data returns -1, which ends drain.
  for (char ch : peerHeader()) bytewise.push_back(std::string(1, ch));
  bytewise.push_back(data);
  const std::string big(300, 'x');
  // In the "read error" case the script runs out after "KVHDR\n", so the next read returns -1. It
  // is expected to give the same kind 3 as an orderly close.
  const Case cases[] = {
      {"header and data in one piece",
       {peerHeader() + data, ""},
       DcConnection::NEGOTIATED,
       0,
       data},
      {"one byte per read", bytewise, DcConnection::NEGOTIATED, 0, data},
      {"data beyond one read", {peerHeader() + big, ""}, DcConnection::NEGOTIATED, 0, big},
      {"closed before the header ends", {"KVHDR\nver=1\n", ""}, DcConnection::MYOWNERROR, 3, ""},
      {"read error", {"KVHDR\n"}, DcConnection::MYOWNERROR, 3, ""},
      {"header the parser refuses",
       {std::string("HELLO\n\0", 7) + data},
       DcConnection::MYOWNERROR,
       2,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The raw pointer is kept for inspecting the script and its records. Ownership passes to hold
    // and then to the connection.
    ScriptedIO* io = new ScriptedIO;
    TransparentIOPtr hold(io);
    io->pieces.assign(c.pieces.begin(), c.pieces.end());
    DcConnectionPtr conn = new DcConnection(hold, given());
    conn->negotiate(nullptr);
    EXPECT_EQ(io->written, kOwnHeader);
    EXPECT_EQ(conn->state(), c.state);
    EXPECT_EQ(conn->errorKind(), c.kind);
    // Whatever the peer sends, the header exchange never asks for more than kHeaderReadSize bytes
    // at once.
    for (int size : io->readSizes) EXPECT_LE(size, DcConnection::kHeaderReadSize);
    if (c.state == DcConnection::NEGOTIATED) {
      // Bytes that arrived behind the header must come back from read. In the 300-byte case this
      // takes several 64-byte reads.
      EXPECT_EQ(drain(*conn), c.after);
      EXPECT_EQ(conn->attributes().thisAddress, given().thisAddress);
      EXPECT_EQ(conn->attributes().thatAddress, given().thatAddress);
    }
  }
}

TEST(DcConnectionTest, ErrorTexts) {
  EXPECT_STREQ(DcConnection::errorText(0), "No error, why ask?");
  EXPECT_STREQ(DcConnection::errorText(1), "Could not connect");
  EXPECT_STREQ(DcConnection::errorText(2), "Negotiate failed");
  EXPECT_STREQ(DcConnection::errorText(3), "Connection closed");
  EXPECT_STREQ(DcConnection::errorText(4), "Could not get names of endpoints");
  // This constructor builds a connection that has already failed with the given kind, with no
  // stream behind it.
  DcConnectionPtr failed = new DcConnection(1);
  EXPECT_EQ(failed->state(), DcConnection::MYOWNERROR);
  EXPECT_EQ(failed->errorKind(), 1);
}

TEST(DcConnectionTest, ShortWriteOfTheOwnHeaderFails) {
  ScriptedIO* io = new ScriptedIO;
  TransparentIOPtr hold(io);
  // Only 10 of the 24 header bytes are accepted. The blocking form treats this as a close (kind 3)
  // and never starts reading the peer's header.
  io->writeLimits = {10};
  io->pieces = {peerHeader()};
  DcConnectionPtr conn = new DcConnection(hold, given());
  conn->negotiate(nullptr);
  EXPECT_EQ(conn->state(), DcConnection::MYOWNERROR);
  EXPECT_EQ(conn->errorKind(), 3);
  EXPECT_TRUE(io->readSizes.empty());
}

TEST(DcConnectionTest, PeerEndpointsOverrideTheAddresses) {
  struct Case {
    const char* extra;
    INETAddress thisAddress;
    INETAddress thatAddress;
  };
  // yourtcp= replaces thisAddress and mytcp= replaces thatAddress. Each one leaves the other
  // address as given when it is absent.
  const Case cases[] = {
      {"", given().thisAddress, given().thatAddress},
      {"yourtcp=192.0.2.7,4000\n", INETAddress("192.0.2.7", 4000), given().thatAddress},
      {"mytcp=192.0.2.8,4712\n", given().thisAddress, INETAddress("192.0.2.8", 4712)},
      {"yourtcp=192.0.2.7,4000\nmytcp=192.0.2.8,4712\n", INETAddress("192.0.2.7", 4000),
       INETAddress("192.0.2.8", 4712)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    ScriptedIO* io = new ScriptedIO;
    TransparentIOPtr hold(io);
    io->pieces = {peerHeader(c.extra)};
    DcConnectionPtr conn = new DcConnection(hold, given());
    conn->negotiate(nullptr);
    ASSERT_EQ(conn->state(), DcConnection::NEGOTIATED);
    EXPECT_EQ(conn->attributes().thisAddress, c.thisAddress);
    EXPECT_EQ(conn->attributes().thatAddress, c.thatAddress);
  }
}

// With a user given, negotiate returns at once in HDROUT and writes nothing until an output event
// arrives. Limits {5, 7} put 12 bytes out after two events, and the third event writes the
// remaining 12.
TEST(DcConnectionTest, EventDrivenPartialWriteSendsTheHeaderOnceInOrder) {
  zrtest::FreshLoop loop;
  ScriptedIO* io = new ScriptedIO;
  TransparentIOPtr hold(io);
  io->writeLimits = {5, 7};
  Recorder user;
  DcConnectionPtr conn = new DcConnection(hold, given());
  conn->negotiate(&user);
  EXPECT_EQ(conn->state(), DcConnection::HDROUT);
  EXPECT_TRUE(conn->busy());
  EXPECT_TRUE(io->written.empty());
  io->fireOutput();
  io->fireOutput();
  EXPECT_EQ(io->written, kOwnHeader.substr(0, 12));
  EXPECT_EQ(conn->state(), DcConnection::HDROUT);
  io->fireOutput();
  EXPECT_EQ(io->written, kOwnHeader);
  // A finished header write moves the connection to HDRIN, drops its output registration and
  // registers for input.
  EXPECT_EQ(conn->state(), DcConnection::HDRIN);
  EXPECT_EQ(io->writer(), nullptr);
  ASSERT_NE(io->reader(), nullptr);
  // The peer's header in two pieces, the second with data behind it.
  const std::string header = peerHeader("yourtcp=192.0.2.9,5000\n");
  // The first event reads only 9 bytes, so the connection stays in HDRIN without telling the user.
  // The second event completes the header and leaves "DATA" unread behind it.
  io->pieces = {header.substr(0, 9), header.substr(9) + "DATA"};
  io->fireInput();
  EXPECT_EQ(conn->state(), DcConnection::HDRIN);
  EXPECT_TRUE(user.calls.empty());
  io->fireInput();
  // The user is told exactly once, with this connection. Input is then unregistered, and the bytes
  // behind the header stay readable through read.
  ASSERT_EQ(user.calls, std::vector<std::string>({"negotiated"}));
  EXPECT_EQ(user.last, conn.ptr());
  EXPECT_EQ(conn->state(), DcConnection::NEGOTIATED);
  EXPECT_EQ(io->reader(), nullptr);
  EXPECT_EQ(conn->attributes().thisAddress, INETAddress("192.0.2.9", 5000));
  char buf[16];
  ASSERT_EQ(conn->read(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "DATA");
}

TEST(DcConnectionTest, EventDrivenFailuresTellTheUserOnce) {
  struct Case {
    const char* name;
    bool writeFails;
    std::vector<std::string> pieces;
    int32_t kind;
  };
  // A write limit of -1 fails the first output event. The other cases fail on input, including an
  // empty script whose first read returns -1.
  const Case cases[] = {
      {"write error", true, {}, 3},
      {"closed in the header", false, {"KVHDR\n", ""}, 3},
      {"read error", false, {}, 3},
      {"refused header", false, {std::string("NOPE\n\0", 6)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::FreshLoop loop;
    ScriptedIO* io = new ScriptedIO;
    TransparentIOPtr hold(io);
    if (c.writeFails) io->writeLimits = {-1};
    io->pieces.assign(c.pieces.begin(), c.pieces.end());
    Recorder user;
    DcConnectionPtr conn = new DcConnection(hold, given());
    conn->negotiate(&user);
    io->fireOutput();
    // At most three input events, so a case that never leaves HDRIN cannot loop for long.
    for (int i = 0; i < 3 && conn->state() == DcConnection::HDRIN; ++i) io->fireInput();
    // Each failure reaches the user exactly once as "error", and both registrations on the stream
    // are dropped.
    EXPECT_EQ(user.calls, std::vector<std::string>({"error"}));
    EXPECT_EQ(conn->state(), DcConnection::MYOWNERROR);
    EXPECT_EQ(conn->errorKind(), c.kind);
    EXPECT_EQ(io->reader(), nullptr);
    EXPECT_EQ(io->writer(), nullptr);
  }
}

TEST(DcConnectionTest, CancelInEitherBusyStateClosesSilently) {
  // fires 0 cancels while the header is still going out, and fires 1 cancels while the peer's
  // header is awaited.
  for (int fires : {0, 1}) {
    SCOPED_TRACE(fires ? "HDRIN" : "HDROUT");
    zrtest::FreshLoop loop;
    ScriptedIO* io = new ScriptedIO;
    TransparentIOPtr hold(io);
    Recorder user;
    DcConnectionPtr conn = new DcConnection(hold, given());
    conn->negotiate(&user);
    if (fires) io->fireOutput();
    EXPECT_EQ(conn->state(), fires ? DcConnection::HDRIN : DcConnection::HDROUT);
    // Cancelling closes without calling the user back, and leaves nothing registered on the
    // stream.
    conn->cancel(&user);
    EXPECT_EQ(conn->state(), DcConnection::CLOSED);
    EXPECT_EQ(io->reader(), nullptr);
    EXPECT_EQ(io->writer(), nullptr);
    EXPECT_TRUE(user.calls.empty());
    // Once cancelled, the connection may be released. Releasing it while busy is fatal, as the
    // death test "destroyed while busy" shows.
    conn = nullptr;  // may be destroyed now
  }
}

// The peer's header is already waiting on the other end of a socket pair, so the blocking
// negotiate completes at once.
TEST(DcConnectionTest, AfterNegotiationEventsReachTheRegisteredUsers) {
  zrtest::FreshLoop loop;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  SocketPtr s(new Socket(fds[0]));
  TransparentIOPtr sock(new TransparentSocketIO(s));
  const std::string header = peerHeader();
  ASSERT_EQ(write(fds[1], header.data(), header.size()), static_cast<ssize_t>(header.size()));
  DcConnectionPtr conn = new DcConnection(sock, given());
  conn->negotiate(nullptr);
  ASSERT_EQ(conn->state(), DcConnection::NEGOTIATED);
  EXPECT_EQ(zrtest::receivedSoFar(fds[1]), kOwnHeader);

  struct Counter : TransparentIOUser {
    void inputReady(TransparentIO* io) override {
      ++inputs;
      from = io;
      char buf[64];
      const int n = io->read(buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    void outputReady(TransparentIO* io) override {
      ++outputs;
      from = io;
    }
    int inputs = 0, outputs = 0;
    TransparentIO* from = nullptr;
    std::string got;
  } user;
  conn->registerInput(&user);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  EXPECT_TRUE(zrtest::runUntil([&] { return user.got == "abc"; }, 5.0));
  // Events are passed on with the connection itself as the source, not the socket stream beneath
  // it.
  EXPECT_EQ(user.from, conn.ptr());
  // Input is unregistered before output is registered, and output before the end. Destroying the
  // connection with either user still registered is fatal, per the death test.
  conn->registerInput(nullptr);
  conn->registerOutput(&user);
  EXPECT_TRUE(zrtest::runUntil([&] { return user.outputs > 0; }, 5.0));
  conn->registerOutput(nullptr);
  EXPECT_EQ(conn->write("xyz", 3), 3);
  EXPECT_EQ(zrtest::receivedSoFar(fds[1]), "xyz");
  close(fds[1]);
}

// The expected texts are regular expressions, so parentheses are escaped. Where the current state
// is shown in a message, it appears as its number.
TEST(DcConnectionDeathTest, MisuseStopsWithItsText) {
  struct Case {
    const char* name;
    void (*run)();
    const char* text;
  };
  // A connection still in INIT, with a valid peer header scripted behind it.
  static auto fresh = [](DcConnectionAttributes a = given()) {
    ScriptedIO* io = new ScriptedIO;
    io->pieces = {peerHeader()};
    return DcConnectionPtr(new DcConnection(TransparentIOPtr(io), a));
  };
  const Case cases[] = {
      {"no error", [] { DcConnection c(0); }, "why do so though pass no error"},
      {"nil io",
       [] {
         DcConnection c{TransparentIOPtr(), given()};
       },
       "DcConnection::DcConnection\\(\\): nil io"},
      {"read before negotiation",
       [] {
         char b[4];
         fresh()->read(b, 4);
       },
       "DcConnection::read\\(\\): not yet NEGOTIATED \\(rather, 0\\)"},
      {"write before negotiation", [] { fresh()->write("a", 1); },
       "DcConnection::write\\(\\): not yet NEGOTIATED \\(rather, 0\\)"},
      {"reader before negotiation",
       [] {
         zrtest::IdleUser u;
         fresh()->registerInput(&u);
       },
       "DcConnection::registerInput\\(\\): not yet NEGOTIATED"},
      {"negotiate twice",
       [] {
         DcConnectionPtr c = fresh();
         c->negotiate(nullptr);
         c->negotiate(nullptr);
       },
       "state not equal INIT \\(was 3\\)"},
      {"cancel in INIT",
       [] {
         Recorder u;
         fresh()->cancel(&u);
       },
       "DcConnection::cancel\\(\\) \\(INIT\\): nothing to cancel"},
      {"cancel after negotiation",
       [] {
         Recorder u;
         DcConnectionPtr c = fresh();
         c->negotiate(nullptr);
         c->cancel(&u);
       },
       "cannot cancel anymore"},
      {"cancel by another user",
       [] {
         Recorder u, v;
         DcConnectionPtr c = fresh();
         c->negotiate(&u);
         c->cancel(&v);
       },
       "DcConnection::cancel\\(\\): not my user"},
      {"destroyed while busy",
       [] {
         Recorder u;
         DcConnectionPtr c = fresh();
         c->negotiate(&u);
       },
       "being busy, you have to cancel\\(\\) first"},
      {"destroyed with a reader",
       [] {
         zrtest::IdleUser u;
         zrtest::FreshLoop loop;
         DcConnectionPtr c = fresh();
         c->negotiate(nullptr);
         c->registerInput(&u);
       },
       "got a reader or a writer who is waiting on me"},
      {"second reader",
       [] {
         zrtest::IdleUser u, v;
         zrtest::FreshLoop loop;
         DcConnectionPtr c = fresh();
         c->negotiate(nullptr);
         c->registerInput(&u);
         c->registerInput(&v);
       },
       "DcConnection::registerInput\\(non-nil\\): already registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.run(), c.text);
  }
}

// The inner scope destroys the connection and ends the verbose setting before the captured stderr
// is read.
TEST(DcConnectionTest, TracesOnlyWhileVerbose) {
  for (int verbose : {0, 1}) {
    zrtest::StderrCapture err;
    {
      zrtest::VerboseScope v(verbose);
      ScriptedIO* io = new ScriptedIO;
      io->pieces = {peerHeader("yourtcp=192.0.2.7,4000\n")};
      DcConnectionPtr conn = new DcConnection(TransparentIOPtr(io), given());
      conn->negotiate(nullptr);
    }
    const std::string text = err.text();
    if (verbose) {
      // When verbose, the override from yourtcp= is traced with the old and new this-address.
      EXPECT_NE(text.find("DcConnection::adjust_attr_(): overriding this-address (10.0.0.1:1111 "
                          "with 192.0.2.7:4000)"),
                std::string::npos)
          << text;
    } else {
      // When not verbose, nothing that names DcConnection reaches stderr.
      EXPECT_EQ(text.find("DcConnection"), std::string::npos) << text;
    }
  }
}

}  // namespace
