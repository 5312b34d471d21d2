// Stream contents over a real loopback connection and the event loop: the
// states and their transitions, a known length never read past, putting
// back, draining at release, and failing streams.
#include "api/cplusplus/private/contenttio.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/loop.h"
#include "kit/net.h"

namespace {

// Reads up to 100 bytes at every call, keeps the results (and whether the
// content was at its end and still the stream's reader after each), and
// drops itself when a read gives 0 or less.
class Reader : public ContentImplUser {
 public:
  void contentReady(ContentImpl* c) override {
    char buf[100];
    const int32_t n = c->read(buf, sizeof buf);
    reads.push_back(n);
    eofAfter.push_back(c->eof());
    if (stream != nullptr) listening.push_back(stream->reader() != nullptr);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n <= 0) {
      c->registerCallback(nullptr);
      done = true;
    }
  }
  std::vector<int32_t> reads;
  std::vector<bool> eofAfter;
  std::vector<bool> listening;
  TransparentIO* stream = nullptr;
  std::string got;
  bool done = false;
};

// This end of a loopback TCP connection as a buffered stream (io), the other
// end a raw descriptor (peer), on a fresh event loop.
class StreamContentTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override { closePeer(); }

  // A new connection (the old stream is released, its peer closed).
  void fresh() {
    closePeer();
    io = nullptr;
    int mine = -1;
    ASSERT_TRUE(zrtest::loopbackPair(&mine, &peer));
    const int one = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SocketPtr s(new Socket(mine));
    TransparentIOPtr sio(new TransparentSocketIO(s));
    io = new TransparentBReadIO(sio);
  }

  void send(const std::string& b) {
    ASSERT_EQ(write(peer, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  void closePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  // Ends the connection with a reset: this end's next read fails.
  void resetPeer() {
    const struct linger hard = {1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    closePeer();
  }
  // Everything the stream still holds up to the peer's end (no reader may
  // be registered: the socket blocks).
  std::string rest() {
    std::string out;
    char buf[4096];
    int n;
    while ((n = io->read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  static bool until(const std::function<bool()>& done) { return zrtest::runUntil(done, 10.0); }

  zrtest::FreshLoop loop;
  int peer = -1;
  TransparentBReadIOPtr io;
};

TEST_F(StreamContentTest, ReadsWhatComesAndNeverPastItsLength) {
  struct Case {
    const char* name;
    int32_t length;
    std::vector<std::string> pieces;  // sent one at a time, each read before the next
    std::vector<int32_t> reads;       // what the user's reads returned
    int32_t consumed;
    std::string left;  // what the stream holds after the content
  } cases[] = {
      {"length 10 over 25 bytes", 10, {std::string(25, 'x')}, {10, 0}, 10, std::string(15, 'x')},
      {"unknown length, small pieces", -1, {"abc", "defg", "h"}, {3, 4, 1, 0}, 8, ""},
      {"known length in pieces, more behind", 5, {"abc", "defgh"}, {3, 2, 0}, 5, "fgh"},
      {"the peer ends early", 100, {"abc"}, {3, 0}, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    Reader user;
    user.stream = io.ptr();
    {
      SmartPtr<ContentImpl_TIO> content(new ContentImpl_TIO_NoCleanup(io, c.length));
      content->registerCallback(&user);
      EXPECT_EQ(io->reader(), content.ptr());
      size_t seen = 0;
      for (const std::string& piece : c.pieces) {
        send(piece);
        seen += piece.size();
        const size_t expect = c.length >= 0 && seen > size_t(c.length) ? size_t(c.length) : seen;
        ASSERT_TRUE(until([&] { return user.got.size() >= expect; }));
      }
      if (c.length < 0 || user.got.size() < size_t(c.length)) closePeer();
      ASSERT_TRUE(until([&] { return user.done; }));
      EXPECT_EQ(user.reads, c.reads);
      // Only the read that completes a known length, and the last, leave
      // the content at its end; from then on it is not the stream's reader
      // (the call after the length came through the timer).
      for (size_t i = 0; i + 1 < user.reads.size(); ++i) {
        const bool complete =
            c.length >= 0 && i + 2 == user.reads.size() && user.got.size() == size_t(c.length);
        EXPECT_EQ(user.eofAfter[i], complete) << i;
        EXPECT_EQ(user.listening[i], !complete) << i;
      }
      EXPECT_FALSE(user.listening.back());
      EXPECT_EQ(content->state(), ContentImpl_TIO::CT_EOF);
      EXPECT_TRUE(content->eof());
      EXPECT_EQ(content->consumed(), c.consumed);
      EXPECT_EQ(content->error().reasons().count(), 0);
      char buf[4];
      EXPECT_EQ(content->read(buf, 4), 0);
    }
    closePeer();
    EXPECT_EQ(rest(), c.left);
  }
}

TEST_F(StreamContentTest, LengthZeroStartsAtItsEnd) {
  send("next");
  closePeer();
  ContentImpl_TIO_Cleanup content(io, 0);
  char buf[8];
  EXPECT_TRUE(content.eof());
  EXPECT_EQ(content.read(buf, 8), 0);
  EXPECT_EQ(rest(), "next");  // not touched
  Reader user;
  EXPECT_DEATH(content.registerCallback(&user),
               "ContentImpl_TIO::registerCallback\\(\\) \\(CT_EOF\\)");
}

TEST_F(StreamContentTest, PutBackReturnsToNormalAndListensAgain) {
  send("0123456789ABC");
  Reader user;
  SmartPtr<ContentImpl_TIO> content(new ContentImpl_TIO_NoCleanup(io, 10));
  char buf[16];
  int32_t got = 0;
  while (got < 10) {
    const int32_t n = content->read(buf + got, 16 - got);  // no user: plain reads
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(content->state(), ContentImpl_TIO::CT_EOFTIMER);
  content->registerCallback(&user);  // in CT_EOFTIMER: the timer runs
  content->putback(buf + 6, 4);
  EXPECT_EQ(content->state(), ContentImpl_TIO::CT_NORMAL);
  EXPECT_FALSE(content->eof());
  EXPECT_EQ(content->consumed(), 6);
  EXPECT_EQ(io->reader(), content.ptr());  // listening again
  ASSERT_TRUE(until([&] { return user.done; }));
  EXPECT_EQ(user.got, "6789");
  EXPECT_EQ(user.reads, (std::vector<int32_t>{4, 0}));

  // From CT_EOF: the bytes come again, and with a user it listens again.
  EXPECT_EQ(content->state(), ContentImpl_TIO::CT_EOF);
  content->putback(buf + 6, 4);
  EXPECT_EQ(content->state(), ContentImpl_TIO::CT_NORMAL);
  EXPECT_EQ(io->reader(), nullptr);  // no user now
  content->catchupLength();
  EXPECT_EQ(content->length(), 4);
  EXPECT_EQ(content->consumed(), 0);
  EXPECT_EQ(content->read(buf, 16), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_TRUE(content->eof());
  content = nullptr;
  closePeer();
  EXPECT_EQ(rest(), "ABC");  // never read past the length

  // Unknown length: catchupLength only resets the count.
  ContentImpl_TIO_NoCleanup open(io);
  open.catchupLength();
  EXPECT_EQ(open.length(), -1);
}

// The drain reads the rest of the length, at most 4096 bytes a read (the
// socket stream traces each read's size), and gives up at the stream's end.
TEST_F(StreamContentTest, CleanupDrainsTheRestNoCleanupLeavesIt) {
  const std::string body(10000, 'b');
  for (bool drain : {true, false}) {
    SCOPED_TRACE(drain ? "Cleanup" : "NoCleanup");
    fresh();
    send(body + "NEXT");
    closePeer();
    std::string trace;
    {
      ContentImplPtr impl;
      if (drain)
        impl = new ContentImpl_TIO_Cleanup(io, 10000);
      else
        impl = new ContentImpl_TIO_NoCleanup(io, 10000);
      std::unique_ptr<ContentPrivate> holder(new ContentPrivate(impl, nullptr));
      impl = nullptr;
      std::string got;
      char buf[1000];
      while (got.size() < 1000) {
        const int32_t n = holder->read(buf, static_cast<int32_t>(1000 - got.size()));
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
      }
      zrtest::VerboseScope verbose(1);
      zrtest::StderrCapture err;
      holder.reset();  // the last holder: cleanup
      trace = err.text();
    }
    if (drain) {
      EXPECT_NE(trace.find("ContentImpl_TIO_Cleanup::cleanup(): have to clean 9000 bytes"),
                std::string::npos);
      std::vector<int> sizes;
      for (size_t at = 0;
           (at = trace.find("TransparentIOPtr::read(): ", at)) != std::string::npos;) {
        at += strlen("TransparentIOPtr::read(): ");
        sizes.push_back(std::atoi(trace.c_str() + at));
      }
      ASSERT_FALSE(sizes.empty());
      int asked = 0;
      for (int s : sizes) {
        EXPECT_LE(s, 4096);
        asked += s;
      }
      EXPECT_GE(asked, 9000);
      EXPECT_EQ(rest(), "NEXT");
    } else {
      EXPECT_NE(trace.find("ContentImpl_TIO_NoCleanup::cleanup(): ignoring"), std::string::npos);
      EXPECT_EQ(rest(), std::string(9000, 'b') + "NEXT");
    }
    io = nullptr;
  }

  // A stream that ends before the rest: the drain gives up.
  fresh();
  send("short");
  closePeer();
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  { ContentPrivate holder(new ContentImpl_TIO_Cleanup(io, 100), nullptr); }
  EXPECT_NE(err.text().find("ContentImpl_TIO_Cleanup::cleanup(): read() returned 0, giving up"),
            std::string::npos);
}

TEST_F(StreamContentTest, AFailingStreamEndsTheContentWithoutAReason) {
  Reader user;
  SmartPtr<ContentImpl_TIO> content(new ContentImpl_TIO_NoCleanup(io));
  content->registerCallback(&user);
  resetPeer();
  ASSERT_TRUE(until([&] { return user.done; }));
  ASSERT_EQ(user.reads.size(), 1u);
  EXPECT_LT(user.reads[0], 0);
  EXPECT_EQ(content->state(), ContentImpl_TIO::CT_EOF);
  EXPECT_EQ(content->error().reasons().count(), 0);
  EXPECT_EQ(io->reader(), nullptr);
}

// eat_content over streams: the early end and the failure are told apart.
TEST_F(StreamContentTest, EatContentOverAStream) {
  send("abc");
  closePeer();
  RString out;
  ErrorPrivate e = eat_content(ContentPrivate(new ContentImpl_TIO_NoCleanup(io, 10), nullptr), out);
  EXPECT_EQ(out, "abc");
  ASSERT_EQ(e.reasons().count(), 1);
  EXPECT_EQ(e.reasons()[0].code, 13);

  fresh();
  send("abc");
  const std::string sent = "abc";
  resetPeer();
  out = "";
  e = eat_content(ContentPrivate(new ContentImpl_TIO_NoCleanup(io), nullptr), out);
  // The reset may take the unread bytes with it; the failure is told.
  ASSERT_EQ(e.reasons().count(), 1);
  EXPECT_EQ(e.reasons()[0].code, 12);
  EXPECT_TRUE(sent.compare(0, static_cast<size_t>(out.length()), out.chars()) == 0);
}

TEST_F(StreamContentTest, MisuseIsFatal) {
  Reader a, b;
  EXPECT_DEATH(
      {
        ContentImpl_TIO_NoCleanup c(io, 10);
        c.registerCallback(&a);
        c.registerCallback(&b);
      },
      "ContentImpl_TIO::registerCallback\\(0x[0-9a-f]+\\): already have a user \\(namely, "
      "0x[0-9a-f]+\\)");
  EXPECT_DEATH(
      {
        ContentImplPtr c(new ContentImpl_TIO_Cleanup(io, 10));
        c->registerCallback(&a);
        c->cleanup();
      },
      "ContentImpl_TIO_Cleanup::cleanup\\(\\): still have a user \\(was: 0x[0-9a-f]+\\)");
  EXPECT_DEATH(
      {
        ContentImplPtr c(new ContentImpl_TIO_NoCleanup(io, 10));
        c->registerCallback(&a);
        c->cleanup();
      },
      "ContentImpl_TIO_NoCleanup::cleanup\\(\\): still have a user");
  EXPECT_DEATH(
      {
        ContentImplPtr c(new ContentImpl_TIO_NoCleanup(io, 10));
        c->registerCallback(&a);
      },
      "ContentImpl_TIO::~ContentImpl_TIO\\(\\): still have a user \\(was: 0x[0-9a-f]+\\)");
  EXPECT_DEATH(
      {
        ContentImpl_TIO_NoCleanup c(io, 10);
        char buf[4];
        c.putback(buf, 1);
      },
      "ContentImpl_TIO::putback\\(\\): cannot putback more than were consumed \\(1>0\\)");
  EXPECT_DEATH(
      {
        ContentImpl_TIO_NoCleanup c(io, 10);
        c.outputReady(io.ptr());
      },
      "ContentImpl_TIO::outputReady\\(0x[0-9a-f]+\\)");
}

}  // namespace
