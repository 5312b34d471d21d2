// A whole transfer over real loopback connections: a FromTransparentIO on
// one connection into two ToTransparentIO sinks on two others, one of whose
// peers reads slowly, so that partial writes and back-pressure both happen.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/spool/fromtio.h"
#include "common/spool/spooler.h"
#include "common/spool/to.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/spool.h"

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  return s;
}

// Reads fd to its end, step bytes at a time, pausing between reads.
void readAll(int fd, std::string* out, size_t step, int pauseMicros) {
  std::string buf(step, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, &buf[0], step);
    if (n <= 0) break;
    out->append(buf.data(), static_cast<size_t>(n));
    if (pauseMicros > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseMicros));
  }
}

TransparentIOPtr streamOn(int fd) {
  SocketPtr s = new INETSocket(fd);
  return new TransparentSocketIO(s);
}

TEST(SpoolLoopbackTest, TwoSinksReceiveTheWholeStreamByteForByte) {
  zrtest::FreshLoop loop;
  int inClient = -1, inServer = -1, fastClient = -1, fastServer = -1, slowClient = -1,
      slowServer = -1;
  ASSERT_TRUE(zrtest::loopbackPair(&inClient, &inServer));
  ASSERT_TRUE(zrtest::loopbackPair(&fastClient, &fastServer));
  ASSERT_TRUE(zrtest::loopbackPair(&slowClient, &slowServer));
  // Small buffers on the slow path, so that its writes come back partial.
  const int small = 4096;
  ::setsockopt(slowServer, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(slowClient, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

  const std::string data = pattern(1 << 20);
  std::thread writer([&] {
    size_t at = 0;
    while (at < data.size()) {
      const ssize_t n =
          ::write(inClient, data.data() + at, std::min<size_t>(50000, data.size() - at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(inClient);
  });
  std::string fastGot, slowGot;
  std::thread fastReader(readAll, fastClient, &fastGot, 65536, 0);
  std::thread slowReader(readAll, slowClient, &slowGot, 1000, 20);

  TransparentIOPtr in = streamOn(inServer), fast = streamOn(fastServer),
                   slow = streamOn(slowServer);
  SmartPtr<zrtest::CountingSpooler> sp = new zrtest::CountingSpooler;
  FromTIOArgs a;
  a.io = in;
  a.refno = 5;
  sp->from(new FromTransparentIO(a));
  sp->to(new ToTransparentIO(nullptr, fast, -1, 4096, 10));
  sp->to(new ToTransparentIO(nullptr, slow, -1, 4096, 10));
  sp->begin();
  const bool ended = zrtest::runUntil([&] { return sp->doneCalls > 0; }, 60.0);
  writer.join();
  // The sinks are stopped; closing the streams ends the readers.
  sp = nullptr;
  in = fast = slow = TransparentIOPtr();
  fastReader.join();
  slowReader.join();
  ASSERT_TRUE(ended);

  const std::string header = std::string("KVHDR\nver=1\ntype=7\nref=5\nZ=0\n") + '\0';
  EXPECT_EQ(fastGot.size(), header.size() + data.size());
  EXPECT_TRUE(fastGot == header + data);
  EXPECT_TRUE(slowGot == header + data);
}

}  // namespace
