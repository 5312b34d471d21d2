// Content streams against plain reads, in one run.
//
// BM_StreamContentVsRead: a stream content of unknown length
// (ContentImpl_TIO_NoCleanup) over a loopback TCP connection, read through
// its contentReady callbacks from the event loop in reads of 64 KiB until
// its end, against a blocking read loop with the same buffer on a
// connection of the same kind. A peer thread sends 100 MB (scaled) and
// closes. The side's CPU time is this thread's (the loop, the reads and the
// callbacks); the sender's is outside both.
//
// BM_EatContentVsRead: eat_content of a file content of 100 MB (scaled;
// reads of 1024 bytes into a growing string) against a loop of 1024-byte
// read calls appending to a std::string. The file is made once and stays
// in the page cache.
//
// Both report MB/s of each side (project_MBps, raw_MBps) and ratio, the
// content's CPU time over the plain loop's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "api/cplusplus/private/contenttio.h"
#include "common/Dispatch/dispatcher.h"
#include "kit/interleave.h"
#include "kit/pairs.h"
#include "kit/smoke.h"

namespace {

const int kBufferSize = 64 * 1024;

int64_t streamBytes() { return int64_t(zrbench::scaled(100, 1)) * 1000 * 1000; }

// Sends n bytes on fd and closes it.
void sendAndClose(int fd, int64_t n) {
  std::vector<char> block(kBufferSize, 'c');
  while (n > 0) {
    const ssize_t w = write(fd, block.data(), size_t(std::min<int64_t>(n, kBufferSize)));
    if (w <= 0) break;
    n -= w;
  }
  close(fd);
}

// Reads 64 KiB at every call until the end.
class Drain : public ContentImplUser {
 public:
  void contentReady(ContentImpl* c) override {
    const int32_t n = c->read(buffer.data(), kBufferSize);
    if (n > 0) {
      total += n;
    } else {
      c->registerCallback(nullptr);
      done = true;
    }
  }
  std::vector<char> buffer = std::vector<char>(kBufferSize);
  int64_t total = 0;
  bool done = false;
};

bool streamContentSide(zrbench::Clock& took) {
  int mine, peer;
  if (!zrbench::connectedPair(true, &mine, &peer)) return false;
  const int64_t n = streamBytes();
  Dispatcher* previous = Dispatcher::instance();
  Dispatcher* loop = new Dispatcher;
  Dispatcher::instance_set(loop);
  Drain user;
  {
    SocketPtr s(new Socket(mine));
    TransparentIOPtr sio(new TransparentSocketIO(s));
    TransparentBReadIOPtr io(new TransparentBReadIO(sio));
    ContentPrivate content(new ContentImpl_TIO_NoCleanup(io), nullptr);
    std::thread sender(sendAndClose, peer, n);
    const zrbench::Clock t0 = zrbench::Clock::now();
    content.impl()->registerCallback(&user);
    while (!user.done) {
      long sec = 10, usec = 0;
      loop->dispatch_timeout(sec, usec);
    }
    took = zrbench::Clock::now().since(t0);
    sender.join();
  }
  Dispatcher::instance_set(previous);
  delete loop;
  return user.total == n;
}

bool plainReadSide(zrbench::Clock& took) {
  int mine, peer;
  if (!zrbench::connectedPair(true, &mine, &peer)) return false;
  const int64_t n = streamBytes();
  std::thread sender(sendAndClose, peer, n);
  std::vector<char> buffer(kBufferSize);
  int64_t total = 0;
  const zrbench::Clock t0 = zrbench::Clock::now();
  ssize_t r;
  while ((r = read(mine, buffer.data(), kBufferSize)) > 0) total += r;
  took = zrbench::Clock::now().since(t0);
  sender.join();
  close(mine);
  return total == n;
}

void reportRates(benchmark::State& state, const std::string& name, double bytes) {
  const double p = state.counters[name + "_s"], r = state.counters["raw_s"];
  state.counters["project_MBps"] = p > 0 ? bytes / p / 1e6 : 0;
  state.counters["raw_MBps"] = r > 0 ? bytes / r / 1e6 : 0;
}

void BM_StreamContentVsRead(benchmark::State& state) {
  zrbench::interleaved(state, "content", streamBytes(), streamContentSide, plainReadSide);
  reportRates(state, "content", double(streamBytes()));
}
BENCHMARK(BM_StreamContentVsRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<3>);

// A file of n bytes in the temporary directory, removed at exit.
class BigFile {
 public:
  explicit BigFile(int64_t n) {
    const char* dir = getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zrbench-content-XXXXXX";
    const int fd = mkstemp(&path_[0]);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char('a' + i % 26);
    for (int64_t left = n; fd >= 0 && left > 0;) {
      const ssize_t w =
          write(fd, block.data(), size_t(std::min<int64_t>(left, int64_t(block.size()))));
      if (w <= 0) break;
      left -= w;
    }
    if (fd >= 0) close(fd);
  }
  ~BigFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_EatContentVsRead(benchmark::State& state) {
  const int64_t n = int64_t(zrbench::scaled(100, 1)) * 1000 * 1000;
  const BigFile file(n);
  auto eat = [&](zrbench::Clock& took) {
    const zrbench::Clock t0 = zrbench::Clock::now();
    RString out;
    const ErrorPrivate e =
        eat_content(ContentPrivate(new ContentImpl_File(file.path().c_str()), nullptr), out);
    took = zrbench::Clock::now().since(t0);
    return !e.error() && out.length() == n;
  };
  auto plain = [&](zrbench::Clock& took) {
    const zrbench::Clock t0 = zrbench::Clock::now();
    std::string out;
    const int fd = open(file.path().c_str(), O_RDONLY);
    char buf[1024];
    ssize_t r;
    while (fd >= 0 && (r = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(r));
    if (fd >= 0) close(fd);
    took = zrbench::Clock::now().since(t0);
    return int64_t(out.size()) == n;
  };
  zrbench::interleaved(state, "eat_content", n, eat, plain);
  reportRates(state, "eat_content", double(n));
}
BENCHMARK(BM_EatContentVsRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<3>);

}  // namespace
