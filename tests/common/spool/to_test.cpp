// ToTransparentIO over a scripted stream: partial writes, the cache limit,
// write errors and time-outs, the end of the data, output registration and
// the misuse assertions.
#include "common/spool/to.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/spool/spooler.h"
#include "kit/loop.h"
#include "kit/spool.h"

namespace {

using zrtest::CountingSpooler;
using zrtest::ScriptedIO;
using zrtest::ScriptedSource;

struct Transfer {
  Transfer(std::vector<std::string> pieces, int32_t maxcache, int32_t timeout = -1,
           int32_t refno = -1)
      : io(new ScriptedIO),
        sp(new CountingSpooler),
        src(new ScriptedSource(zrtest::fromArgs(refno), std::move(pieces))) {
    sink = new ToTransparentIO(nullptr, TransparentIOPtr(io.ptr()), timeout, 4096, maxcache);
    sp->from(src.ptr());
    sp->to(sink.ptr());
  }
  // Output readiness until the sink has left the transfer (bounded).
  void writeAll() {
    for (int i = 0; i < 1000 && sp->doneCalls == 0; ++i) sink->outputReady(io.ptr());
  }
  SmartPtr<ScriptedIO> io;
  SmartPtr<CountingSpooler> sp;
  SmartPtr<ScriptedSource> src;
  SmartPtr<ToTransparentIO> sink;
};

TEST(SpoolToTest, PartialWritePutsTheRestBackInFront) {
  Transfer t({"0123456789", "abc"}, 10, -1, 0);
  t.sp->begin();
  ASSERT_EQ(t.sink->cached(), 3);   // header, two pieces; the end flag came with nil
  t.sink->outputReady(t.io.ptr());  // the header chunk, written like any other
  t.io->writeLimits = {3};
  t.sink->outputReady(t.io.ptr());
  EXPECT_EQ(t.sink->cached(), 2);  // a 7-byte rest in front of "abc"
  t.writeAll();
  const std::string header = t.io->written.substr(0, t.io->written.size() - 13);
  EXPECT_EQ(header, std::string("KVHDR\nver=1\ntype=7\nref=0\nZ=0\n") + '\0');
  EXPECT_EQ(t.io->written.substr(header.size()), "0123456789abc");
  EXPECT_EQ(std::vector<int>(t.io->writeSizes.begin() + 1, t.io->writeSizes.end()),
            (std::vector<int>{3, 7, 3}));
  EXPECT_EQ(t.sp->doneCalls, 1);
  EXPECT_EQ(t.io->writer(), nullptr);
  EXPECT_TRUE(t.sink->ok());
}

TEST(SpoolToTest, WaitExactlyAtMaxcache) {
  for (int32_t maxcache : {1, 3}) {
    Transfer t({"a", "b", "c", "d", "e", "f"}, maxcache);
    t.sp->begin();
    EXPECT_EQ(t.sink->cached(), maxcache);
    EXPECT_EQ(t.sink->test(), To::WAIT);
    EXPECT_TRUE(t.src->suspended());
    t.sink->outputReady(t.io.ptr());  // one written: room again, but not asked yet
    EXPECT_EQ(t.sink->test(), To::OK);
    t.writeAll();
    EXPECT_EQ(t.io->written, "abcdef");
  }
}

TEST(SpoolToTest, WriteErrorAndTimeOutFailTheSink) {
  Transfer t({"abc", "def"}, 10);
  t.sp->begin();
  t.io->writeLimits = {ScriptedIO::kWriteError};
  t.sink->outputReady(t.io.ptr());
  EXPECT_EQ(t.sink->state(), To::DCERROR);
  EXPECT_TRUE(*t.sink == DcErrorBase::kSocketWrite);
  EXPECT_EQ(t.sp->doneCalls, 1);  // dropped at once: it was the only sink
  EXPECT_FALSE(t.sink->running());
  EXPECT_EQ(t.io->writer(), nullptr);
  EXPECT_TRUE(t.sp->ok());

  // No output readiness for a second: code 29.
  zrtest::FreshLoop loop;
  Transfer slow({"abc"}, 10, 1);
  slow.sp->begin();
  EXPECT_TRUE(slow.sink->timerRunning());
  ASSERT_TRUE(zrtest::runUntil([&] { return slow.sp->doneCalls > 0; }, 20.0));
  EXPECT_TRUE(*slow.sink == DcErrorBase::kJobTimeout);
  EXPECT_TRUE(slow.io->written.empty());
}

TEST(SpoolToTest, NoTimerForZeroOrNegativeTimeOut) {
  zrtest::FreshLoop loop;
  for (int32_t timeout : {0, -1}) {
    Transfer t({"abc"}, 10, timeout);
    t.sp->begin();
    EXPECT_FALSE(t.sink->timerRunning());
    t.sink->outputReady(t.io.ptr());
    EXPECT_FALSE(t.sink->timerRunning());
    t.writeAll();
  }
}

TEST(SpoolToTest, FinishedFlagWithNilChunk) {
  // Empty cache: FINISHED at once.
  Transfer t({}, 10);
  t.sp->begin();
  EXPECT_EQ(t.sp->doneCalls, 1);
  EXPECT_TRUE(t.io->written.empty());
  // With chunks cached: OK first, FINISHED after the last write.
  Transfer u({"xy"}, 10);
  u.sp->begin();
  EXPECT_EQ(u.sink->state(), To::OK);
  EXPECT_EQ(u.sp->doneCalls, 0);
  u.sink->outputReady(u.io.ptr());
  EXPECT_EQ(u.sp->doneCalls, 1);
  EXPECT_EQ(u.io->written, "xy");
}

TEST(SpoolToTest, RegisteredForOutputOnlyWithDataOrAsking) {
  SmartPtr<ScriptedIO> io = new ScriptedIO;
  SmartPtr<ToTransparentIO> sink =
      new ToTransparentIO(nullptr, TransparentIOPtr(io.ptr()), -1, 4096, 10);
  Spooler sp;
  sink->setSpooler(&sp);
  sink->start();
  EXPECT_EQ(io->writer(), sink.ptr());
  sink->suspend_();  // nothing cached: really unregistered
  EXPECT_EQ(io->writer(), nullptr);
  sink->wakeup_();
  sink->wakeup_();  // already registered: nothing twice
  EXPECT_EQ(io->outputRegistrations, 2);
  sink->put(SpoolDataPtr(new char[1]{'q'}, 1, 0), false);
  sink->suspend_();  // a chunk is cached: it goes on writing
  EXPECT_EQ(io->writer(), sink.ptr());
  EXPECT_EQ(io->doubleRegistrations, 0);
  sink->stop();
  EXPECT_EQ(io->writer(), nullptr);
}

TEST(SpoolToDeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(new ToTransparentIO(nullptr, TransparentIOPtr(new ScriptedIO), -1, 4096, 0),
               "ToTransparentIO::ToTransparentIO\\(\\): zero cache size");
  EXPECT_DEATH(new ToTransparentIO(nullptr, TransparentIOPtr(), -1, 4096, 1),
               "ToTransparentIO::ToTransparentIO\\(\\): io not ok");
  EXPECT_DEATH(new ToTransparentIO(nullptr, TransparentIOPtr(new ScriptedIO), -1, 0, 1),
               "To::To\\(\\): maxwrite <= 0");
  EXPECT_DEATH(
      {
        SmartPtr<ToTransparentIO> s =
            new ToTransparentIO(nullptr, TransparentIOPtr(new ScriptedIO), -1, 4096, 1);
        s->start();
        s->put(SpoolDataPtr(new char[1]{'a'}, 1, 0), false);
        s->put(SpoolDataPtr(new char[1]{'b'}, 1, 0), false);
      },
      "ToTransparentIO::put\\(\\): called though no space left");
}

}  // namespace
