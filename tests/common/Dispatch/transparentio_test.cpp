// Transparent streams on a real event loop: socket streams over socket
// pairs, file streams over pipes and files, and the put-back stream.
#include "common/Dispatch/transparentio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/tio.h"

namespace {

// Counts its calls and, when draining, reads what is there.
class IoRecorder : public TransparentIOUser {
 public:
  // Counts the call and remembers the stream it came from. With drain set, it reads up to 64 bytes
  // and logs every result in results, including 0 and negative ones. Only positive counts are
  // appended to got, so got holds exactly the bytes delivered.
  void inputReady(TransparentIO* io) override {
    ++inputs;
    last = io;
    if (drain) {
      char buf[64];
      int n = io->read(buf, sizeof buf);
      results.push_back(n);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      // With stopAtEnd set, a read that returns 0 or less makes the recorder deregister itself
      // from the stream that called it.
      if (stopAtEnd && n <= 0) io->registerInput(nullptr);
    }
  }
  // Only counts and records the stream; any writing is left to the test body, which calls write()
  // itself.
  void outputReady(TransparentIO* io) override {
    ++outputs;
    last = io;
  }
  int inputs = 0;
  int outputs = 0;
  bool drain = false;
  bool stopAtEnd = false;
  // The stream passed to the latest callback. The put-back tests compare it with the outer stream
  // to show that callbacks carry that stream and not the one below it.
  TransparentIO* last = nullptr;
  std::string got;
  std::vector<int> results;
};

// Reads the descriptor's status flags so a test can see whether O_NONBLOCK was switched on or off
// by a registration change.
bool isNonblocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Runs cycles until count reaches n (a hang guard of 20 s). The streams'
// re-scheduling timers call at most once a cycle, but a cycle that ends
// right at a timer's expiry leaves it to the next one, so the number of
// cycles is not fixed.
bool callsReach(const int& count, int n) {
  // The predicate captures count by reference, so it sees the increments that callbacks make while
  // the loop runs.
  return zrtest::runUntil([&] { return count >= n; }, 20);
}

using TransparentIOTest = zrtest::SocketIOTest;

// The socket is non-blocking while a reader or a writer is registered, and blocking again once
// neither is.
TEST_F(TransparentIOTest, SocketIsBlockingExactlyWhileNobodyIsRegistered) {
  TransparentIOPtr io = socketIO();
  IoRecorder r, w;
  EXPECT_FALSE(isNonblocking(fds[0]));
  io->registerInput(&r);
  EXPECT_TRUE(isNonblocking(fds[0]));
  io->registerOutput(&w);
  // Removing only the reader keeps O_NONBLOCK, because the writer is still registered.
  io->registerInput(nullptr);
  EXPECT_TRUE(isNonblocking(fds[0])) << "the writer still waits for events";
  // A null registration when no reader is registered is accepted and changes nothing, unlike a
  // second non-null one (see MisuseIsFatal).
  io->registerInput(nullptr);  // not registered: nothing
  io->registerOutput(nullptr);
  EXPECT_FALSE(isNonblocking(fds[0]));
  EXPECT_EQ(io->reader(), nullptr);
  EXPECT_EQ(io->writer(), nullptr);
}

// A draining reader on the loop is called only once the peer has written. The writer is called
// while the socket is writable, and neither is called after deregistering.
TEST_F(TransparentIOTest, SocketCallsItsUsersFromTheLoop) {
  TransparentIOPtr io = socketIO();
  IoRecorder r;
  r.drain = true;
  io->registerInput(&r);
  // With no peer data, two cycles give no input call at all.
  cycles(2);
  EXPECT_EQ(r.inputs, 0) << "nothing to read yet";
  peerWrite("hello");
  cycles(2);
  EXPECT_EQ(r.got, "hello");
  EXPECT_EQ(r.last, io.ptr());

  IoRecorder w;
  io->registerOutput(&w);
  cycles(1);
  // GE rather than EQ: a writable socket may be reported on every cycle.
  EXPECT_GE(w.outputs, 1);
  EXPECT_EQ(io->write("abc", 3), 3);
  char buf[8];
  // The three bytes written through the stream arrive at the peer end fds[1].
  ASSERT_EQ(read(fds[1], buf, sizeof buf), 3);

  io->registerInput(nullptr);
  io->registerOutput(nullptr);
  // The count is taken after both deregistrations, so any later output call would show as a
  // difference.
  int before = w.outputs;
  peerWrite("more");
  cycles(2);
  EXPECT_EQ(r.got, "hello") << "a deregistered reader is not called";
  EXPECT_EQ(w.outputs, before);
}

// Hack 1 marks the stream ready for input, so the reader is called without peer data. Hack 0
// closes the socket. Both return true on a socket stream.
TEST_F(TransparentIOTest, SocketHacksMarkReadyAndClose) {
  TransparentIOPtr io = socketIO();
  IoRecorder r;
  io->registerInput(&r);
  int mask = 0;
  EXPECT_TRUE(io->doTheHack(1, &mask));
  cycles(1);
  EXPECT_EQ(r.inputs, 1) << "called without data from the peer";
  cycles(1);
  // The second cycle shows the mark is consumed by one call: it does not repeat.
  EXPECT_EQ(r.inputs, 1) << "marked once, called once";
  io->registerInput(nullptr);

  EXPECT_TRUE(io->doTheHack(0, nullptr));
  // The cast relies on socketIO() giving a TransparentSocketIO. After hack 0 its socket reports
  // closed.
  EXPECT_FALSE(static_cast<TransparentSocketIO*>(io.ptr())->socket()->isOpen());
}

// While io is egoist, io2's reader is not called even though its socket holds data. Switching
// egoist off lets the waiting bytes through on later cycles.
TEST_F(TransparentIOTest, EgoistServesOnlyItsOwnSocket) {
  int other[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
  SocketPtr s2(new Socket(other[0]));
  TransparentIOPtr io = socketIO();
  TransparentIOPtr io2(new TransparentSocketIO(s2));
  IoRecorder r, r2;
  r.drain = r2.drain = true;
  io->registerInput(&r);
  io2->registerInput(&r2);

  // Both sockets have data from here on, so only egoist mode keeps r2 from being called.
  io->egoist(true);
  peerWrite("mine");
  ASSERT_EQ(write(other[1], "theirs", 6), 6);
  cycles(3);
  EXPECT_EQ(r.got, "mine");
  EXPECT_EQ(r2.inputs, 0);
  io->egoist(false);
  cycles(3);
  EXPECT_EQ(r2.got, "theirs");

  io->registerInput(nullptr);
  io2->registerInput(nullptr);
  close(other[1]);
}

// A pipe holding "abc" with its write end closed. The file stream calls the reader once per cycle:
// the first read gives 3, the second 0 for end of file, and calls go on after that until
// deregistration.
TEST_F(TransparentIOTest, FileReaderIsCalledEveryCycleAlsoAfterEndOfFile) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  close(p[1]);
  KvFilePtr f(new KvFile(p[0]));
  TransparentIOPtr io(new TransparentFileIO(f));
  IoRecorder r;
  r.drain = true;
  io->registerInput(&r);
  // Waits for four calls, then the EQ shows that no cycle made more than one.
  ASSERT_TRUE(callsReach(r.inputs, 4));
  EXPECT_EQ(r.inputs, 4) << "one call a cycle";
  EXPECT_EQ(r.got, "abc");
  ASSERT_GE(r.results.size(), 2u);
  // results[0] is 3 ("abc"); results[1] is the 0 of end of file.
  EXPECT_EQ(r.results[1], 0) << "end of file";
  io->registerInput(nullptr);
  cycles(2);
  EXPECT_EQ(r.inputs, 4);

  int mask = 0;
  // A file stream does not support hack 1 and returns false. Hack 0 is supported and closes the
  // file.
  EXPECT_FALSE(io->doTheHack(1, &mask));
  EXPECT_TRUE(io->doTheHack(0, nullptr));
  EXPECT_FALSE(f->isOpen());
}

// The write end of an empty pipe is always writable, so the writer is called on every cycle until
// it deregisters. write() goes straight to the pipe.
TEST_F(TransparentIOTest, FileWriterIsCalledUntilItDeregisters) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  KvFilePtr f(new KvFile(p[1]));
  TransparentIOPtr io(new TransparentFileIO(f));
  IoRecorder w;
  io->registerOutput(&w);
  // Three calls in as many cycles, then EQ shows there was no extra call in one cycle.
  ASSERT_TRUE(callsReach(w.outputs, 3));
  EXPECT_EQ(w.outputs, 3) << "one call a cycle";
  EXPECT_EQ(io->write("xyz", 3), 3);
  io->registerOutput(nullptr);
  cycles(2);
  EXPECT_EQ(w.outputs, 3);
  char buf[4];
  // Only the three written bytes are in the pipe, so the read returns 3 even though it asks for 4.
  EXPECT_EQ(read(p[0], buf, sizeof buf), 3);
  close(p[0]);
}

// Put-back stream over a socket stream without a reader: pure queue
// arithmetic.
TEST_F(TransparentIOTest, PutBackQueueIsReadLastGivenFirstWithoutTouchingIo) {
  TransparentIOPtr below = socketIO();
  TransparentBReadIO* b = new TransparentBReadIO(below);
  TransparentIOPtr io(b);
  char buf[16];

  // Each putBack goes in front of what is queued: "12345" then "abc" gives "abc12345". The
  // zero-length call adds nothing, leaving 8 queued.
  b->putBack("12345", 5);
  b->putBack("abc", 3);
  b->putBack("zzz", 0);  // nothing
  EXPECT_EQ(b->queued(), 8);
  ASSERT_EQ(io->read(buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), "abc12345");

  b->putBack("wxyz", 4);
  peerWrite("from-io");
  // While the queue has bytes, a read returns only queue bytes, even if the buffer has room for
  // more.
  EXPECT_EQ(io->read(buf, 10), 4) << "only the queue, io is not read in the same call";
  EXPECT_EQ(std::string(buf, 4), "wxyz");
  // With the queue empty, the next read reaches the socket and gets the peer's 7 bytes.
  EXPECT_EQ(io->read(buf, 10), 7);
  EXPECT_EQ(std::string(buf, 7), "from-io");

  b->putBack("abcdef", 6);
  // Reading 2 of "abcdef" takes "ab" and leaves 4 queued.
  ASSERT_EQ(io->read(buf, 2), 2);
  EXPECT_EQ(b->queued(), 4);
  ASSERT_EQ(io->read(buf, 16), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
}

// With a reader: queued bytes are served by the re-scheduling timer (io is
// not listened to), and a read that empties the queue hands back to io.
TEST_F(TransparentIOTest, PutBackSwitchesBetweenTimerAndIo) {
  TransparentIOPtr below = socketIO();
  TransparentBReadIO* b = new TransparentBReadIO(below);
  TransparentIOPtr io(b);
  IoRecorder r;

  io->registerInput(&r);
  // Registering a reader on the put-back stream registers the put-back stream itself as the reader
  // of the stream below.
  EXPECT_EQ(below->reader(), b);
  EXPECT_FALSE(b->timerActive());

  // Once bytes are queued, b leaves the stream below and starts its timer. Queued bytes are served
  // before any new socket data.
  b->putBack("abcd", 4);
  EXPECT_EQ(below->reader(), nullptr) << "the queue comes first";
  EXPECT_TRUE(b->timerActive());
  // r does not drain, so the bytes stay queued and the timer calls r again on each cycle.
  ASSERT_TRUE(callsReach(r.inputs, 3)) << "called again and again while bytes wait";
  EXPECT_EQ(r.inputs, 3) << "one call a cycle";
  EXPECT_EQ(r.last, io.ptr());

  char buf[8];
  // Taking 2 of the 4 bytes leaves 2 queued, so the timer stays on.
  ASSERT_EQ(io->read(buf, 2), 2);
  EXPECT_TRUE(b->timerActive());
  // Asking for 8 returns only the 2 bytes left. Emptying the queue stops the timer and puts b back
  // as the reader below.
  ASSERT_EQ(io->read(buf, 8), 2);
  EXPECT_FALSE(b->timerActive());
  EXPECT_EQ(below->reader(), b);

  // From here r drains, so each call would consume whatever is pending.
  r.drain = true;
  int before = r.inputs;
  cycles(2);
  EXPECT_EQ(r.inputs, before) << "nothing queued, nothing from the peer";
  peerWrite("net");
  cycles(2);
  EXPECT_EQ(r.got, "net");
  EXPECT_EQ(r.last, io.ptr());

  // Bytes given back before a reader registers are served by the timer too.
  io->registerInput(nullptr);
  // Deregistering the outer reader also takes b off the stream below.
  EXPECT_EQ(below->reader(), nullptr);
  b->putBack("q", 1);
  // With no reader, putBack queues the byte but does not start the timer. Registering later starts
  // it and leaves the stream below unregistered.
  EXPECT_FALSE(b->timerActive());
  io->registerInput(&r);
  EXPECT_TRUE(b->timerActive());
  EXPECT_EQ(below->reader(), nullptr);
  // The timer delivers the queued "q" to the draining reader after the earlier "net".
  EXPECT_TRUE(zrtest::runUntil([&] { return r.got == "netq"; }, 20));
  io->registerInput(nullptr);
  EXPECT_FALSE(b->timerActive());
}

// Writer registration and writes pass through to the stream below. Callbacks still carry the outer
// stream, and write() works without any writer registered.
TEST_F(TransparentIOTest, PutBackForwardsWritesAndWriter) {
  TransparentIOPtr below = socketIO();
  TransparentBReadIO* b = new TransparentBReadIO(below);
  TransparentIOPtr io(b);
  IoRecorder w;
  io->registerOutput(&w);
  EXPECT_EQ(below->writer(), b);
  cycles(1);
  EXPECT_GE(w.outputs, 1);
  EXPECT_EQ(w.last, io.ptr());
  io->registerOutput(nullptr);
  EXPECT_EQ(below->writer(), nullptr);
  // Both bytes reach the peer end of the socket.
  EXPECT_EQ(io->write("hi", 2), 2);
  char buf[4];
  EXPECT_EQ(read(fds[1], buf, sizeof buf), 2);
}

// Programming errors end the process with the assertion's text.
TEST_F(TransparentIOTest, MisuseIsFatal) {
  // The threadsafe style re-executes the test binary for each death statement, instead of forking
  // the current process as it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  IoRecorder r;
  // A second non-null registration is fatal, even for the same reader.
  EXPECT_DEATH(
      {
        TransparentIOPtr io = socketIO();
        io->registerInput(&r);
        io->registerInput(&r);
      },
      "registerInput\\(non-nil\\): already registered");
  // Releasing the last pointer to a stream that still has a writer registered ends the process.
  EXPECT_DEATH(
      {
        TransparentIOPtr io = socketIO();
        io->registerOutput(&r);
        io = nullptr;
      },
      "still someone registered for write events");
  // A Socket built without a descriptor is refused by the stream constructor.
  EXPECT_DEATH(
      {
        SocketPtr none(new Socket);
        TransparentSocketIO io(none);
      },
      "socket not allocated or not open");
  // putBack with a null pointer and a non-zero length is fatal.
  EXPECT_DEATH(
      {
        TransparentIOPtr below = socketIO();
        TransparentBReadIO b(below);
        b.putBack(nullptr, 3);
      },
      "putBack\\(\\)  nil ptr");
  // If pipe fails, the child exits normally without the message, which fails the death expectation
  // instead of passing on another error.
  EXPECT_DEATH(
      {
        int p[2];
        if (pipe(p) != 0) _exit(0);
        KvFilePtr f(new KvFile(p[0]));
        TransparentIOPtr io(new TransparentFileIO(f));
        io->egoist(true);
      },
      "TransparentFileIO::egoist\\(\\): not implemented");
  // Hack codes other than 0 and 1 are fatal on a socket stream.
  EXPECT_DEATH(
      {
        TransparentIOPtr io = socketIO();
        io->doTheHack(7, nullptr);
      },
      "unsupported hack called!");
}

}  // namespace
