// FromTransparentIO: reads on input readiness, the end of the stream, read
// errors and time-outs, initial chunks and input registration while
// suspended.
#include "common/spool/fromtio.h"

#include <gtest/gtest.h>

#include <string>

#include "common/spool/spooler.h"
#include "kit/loop.h"
#include "kit/spool.h"

namespace {

using zrtest::bytesOf;
using zrtest::CountingSpooler;
using zrtest::RecordingSink;
using zrtest::ScriptedIO;

// Wires one scripted stream, a counting spooler and one recording sink. maxcache is the number of
// chunks the sink holds before it counts as full, and a timeout of -1 or 0 starts no timer.
struct Reading {
  explicit Reading(int32_t chunksize = 4096, int32_t timeout = -1, int32_t maxcache = 100)
      : io(new ScriptedIO), sp(new CountingSpooler), sink(new RecordingSink(maxcache)) {
    a.io = io.ptr();
    a.chunksize = chunksize;
    a.timeout = timeout;
  }
  // Builds the source from a as it stands, so tests must set a.data and io->reads before calling
  // begin.
  void begin() {
    src = new FromTransparentIO(a);
    sp->from(src.ptr());
    sp->to(sink.ptr());
    sp->begin();
  }
  // Reports the stream ready, as the event loop would. Each call consumes one scripted read.
  void input() { src->inputReady(io.ptr()); }
  FromTIOArgs a;
  SmartPtr<ScriptedIO> io;
  SmartPtr<CountingSpooler> sp;
  SmartPtr<RecordingSink> sink;
  SmartPtr<FromTransparentIO> src;
};

// An empty read is the end of the stream. The sink gets one nil chunk flagged finished, done runs
// once, and the source drops its registration as reader.
TEST(SpoolFromTIOTest, EndAtTheFirstReadFinishesWithoutAChunk) {
  Reading r;
  r.io->reads = {""};
  r.begin();
  EXPECT_EQ(r.io->reader(), r.src.ptr());
  EXPECT_TRUE(r.sink->puts.empty());  // nothing read before input
  r.input();
  ASSERT_EQ(r.sink->puts.size(), 1u);
  EXPECT_FALSE(r.sink->puts[0].ok());
  EXPECT_TRUE(r.sink->finishedFlags[0]);
  EXPECT_EQ(r.sp->doneCalls, 1);
  EXPECT_EQ(r.io->reader(), nullptr);
}

// Chunk size 4 and exactly four bytes make one full chunk that is not flagged finished. The end
// arrives on the next read as its own nil finished chunk.
TEST(SpoolFromTIOTest, ExactlyChunksizeBytesMakeOneChunkThenTheEnd) {
  Reading r(4);
  r.io->reads = {"abcd", ""};
  r.begin();
  r.input();
  ASSERT_EQ(r.sink->puts.size(), 1u);
  EXPECT_EQ(bytesOf(r.sink->puts[0]), "abcd");
  EXPECT_FALSE(r.sink->finishedFlags[0]);
  EXPECT_EQ(r.sink->suspends, 1);  // the source waits for input: sinks suspended
  r.input();
  ASSERT_EQ(r.sink->puts.size(), 2u);
  EXPECT_TRUE(r.sink->finishedFlags[1]);
  r.sink->drain();
  EXPECT_EQ(r.sink->body, "abcd");
  EXPECT_EQ(r.sp->doneCalls, 1);
  EXPECT_TRUE(r.sp->ok());
}

// The scripted error mark makes the read fail. The spooler adopts kSocketRead, stops the sink once
// and the reader is unregistered.
TEST(SpoolFromTIOTest, ReadErrorEndsTheTransferWithCode19) {
  Reading r;
  r.io->reads = {"ab", ScriptedIO::kReadErrorMark};
  r.begin();
  r.input();
  r.input();
  EXPECT_EQ(r.sp->doneCalls, 1);
  EXPECT_TRUE(*r.sp == DcErrorBase::kSocketRead);
  EXPECT_EQ(r.sink->stops, 1);
  EXPECT_EQ(r.io->reader(), nullptr);
}

TEST(SpoolFromTIOTest, ReadTimeOut) {
  zrtest::FreshLoop loop;
  // Both 0 and -1 mean no timer, before and after input.
  for (int32_t timeout : {0, -1}) {
    Reading r(4096, timeout);
    r.io->reads = {"x", ""};
    r.begin();
    EXPECT_FALSE(r.src->timerStarted());
    r.input();
    EXPECT_FALSE(r.src->timerStarted());
    r.input();
    r.sink->drain();
  }
  // A one-unit timeout starts its timer at begin. Nothing is ever ready, so the timer ends the
  // transfer with kJobTimeout and stops itself, well within the 20-unit limit.
  Reading r(4096, 1);
  r.begin();
  EXPECT_TRUE(r.src->timerStarted());
  ASSERT_TRUE(zrtest::runUntil([&] { return r.sp->doneCalls > 0; }, 20.0));
  EXPECT_TRUE(*r.sp == DcErrorBase::kJobTimeout);
  EXPECT_FALSE(r.src->timerStarted());
}

TEST(SpoolFromTIOTest, InitialChunksReachTheSpoolerBeforeAnyInput) {
  Reading r;
  // An initial chunk, here flagged as a header, is delivered during begin, before the stream is
  // read at all.
  r.a.data.append(SpoolDataPtr(new char[3]{'H', 'D', 'R'}, 3, SpoolDataPtr::kHeader));
  r.io->reads = {"body", ""};
  r.begin();
  ASSERT_EQ(r.sink->puts.size(), 1u);
  EXPECT_EQ(bytesOf(r.sink->puts[0]), "HDR");
  EXPECT_EQ(r.io->reads.size(), 2u);  // nothing read yet
  r.input();
  r.input();
  r.sink->drain();
  EXPECT_EQ(r.sink->body, "HDRbody");
}

TEST(SpoolFromTIOTest, FullSinkUnregistersInputUntilItDrains) {
  // With room for one chunk, the first read fills the sink. The source is suspended and stops
  // listening until the drain frees space, after which it registers again exactly once.
  Reading r(4096, -1, 1);
  r.io->reads = {"a", "b", ""};
  r.begin();
  r.input();
  EXPECT_TRUE(r.src->suspended());
  EXPECT_EQ(r.io->reader(), nullptr);
  r.sink->drain();
  EXPECT_EQ(r.io->reader(), r.src.ptr());
  r.input();
  r.sink->drain();
  r.input();
  EXPECT_EQ(r.sink->body, "ab");
  EXPECT_EQ(r.sp->doneCalls, 1);
  EXPECT_EQ(r.io->doubleRegistrations, 0);
}

TEST(SpoolFromTIODeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stream given in the arguments is already installed, so installing another is fatal.
  EXPECT_DEATH(
      {
        FromTIOArgs a;
        a.io = new ScriptedIO;
        SmartPtr<FromTransparentIO> f = new FromTransparentIO(a);
        f->init_io_(TransparentIOPtr(new ScriptedIO));
      },
      "FromTransparentIO::init_io_\\(\\): already set");
  // Readiness reported before the spooler has started the source is fatal.
  EXPECT_DEATH(
      {
        FromTIOArgs a;
        a.io = new ScriptedIO;
        SmartPtr<FromTransparentIO> f = new FromTransparentIO(a);
        f->inputReady(a.io.ptr());
      },
      "FromTransparentIO::inputReady\\(\\): called before started");
}

}  // namespace
