// The spooler over a scripted synchronous source and recording sinks:
// fan-out of shared chunks, back-pressure both ways, failing sinks and
// sources, the end of the data and the misuse assertions.
#include "common/spool/spooler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/spool.h"

namespace {

using zrtest::bytesOf;
using zrtest::CountingSpooler;
using zrtest::RecordingSink;
using zrtest::ScriptedSource;

// Refno 0 makes the source prepend a header chunk. Both sinks must see it, the three pieces and
// the nil finished marker.
TEST(SpoolerTest, EverySinkGetsEveryChunkInOrderSharedNotCopied) {
  SmartPtr<CountingSpooler> sp = new CountingSpooler;
  SmartPtr<ScriptedSource> src =
      new ScriptedSource(zrtest::fromArgs(0), {"alpha", "beta", "gamma"});
  SmartPtr<RecordingSink> a = new RecordingSink(100), b = new RecordingSink(100);
  sp->from(src.ptr());
  sp->to(a.ptr());
  sp->to(b.ptr());
  sp->begin();

  // Header, three pieces, then the end marker; the same blocks in both.
  ASSERT_EQ(a->puts.size(), 5u);
  ASSERT_EQ(b->puts.size(), 5u);
  EXPECT_TRUE(a->puts[0].has(SpoolDataPtr::kHeader));
  EXPECT_EQ(bytesOf(a->puts[1]), "alpha");
  EXPECT_EQ(bytesOf(a->puts[3]), "gamma");
  EXPECT_FALSE(a->puts[4].ok());
  EXPECT_TRUE(a->finishedFlags[4]);
  // Equal data pointers show the two sinks hold the same buffer, not copies.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(a->puts[i].data().ptr(), b->puts[i].data().ptr()) << i;
  // Each chunk counted once, whatever the number of sinks.
  EXPECT_EQ(sp->bytes(), a->puts[0].size() + 5 + 4 + 5);

  // done waits until every sink has emptied what it holds, so it fires only after the second
  // drain.
  EXPECT_EQ(sp->doneCalls, 0);  // the sinks still hold their chunks
  a->drain();
  EXPECT_EQ(sp->doneCalls, 0);
  b->drain();
  EXPECT_EQ(sp->doneCalls, 1);
  // After done, each sink and the source have been stopped once.
  EXPECT_EQ(a->stops, 1);
  EXPECT_EQ(src->stops, 1);
  EXPECT_TRUE(sp->ok());
}

// The slow sink holds two chunks. Once it is full, the spooler suspends the source before a third
// read, even though the fast sink has room.
TEST(SpoolerTest, FullSinkSuspendsSourceUntilItDrains) {
  SmartPtr<CountingSpooler> sp = new CountingSpooler;
  SmartPtr<ScriptedSource> src = new ScriptedSource(zrtest::fromArgs(), {"1", "2", "3", "4", "5"});
  SmartPtr<RecordingSink> fast = new RecordingSink(100), slow = new RecordingSink(2);
  sp->from(src.ptr());
  sp->to(fast.ptr());
  sp->to(slow.ptr());
  sp->begin();
  // Two chunks fill the slow sink: the source is suspended and not read on.
  EXPECT_EQ(slow->cached(), 2);
  EXPECT_EQ(fast->puts.size(), 2u);
  EXPECT_TRUE(src->suspended());
  EXPECT_EQ(src->reads, 2);
  slow->drain();
  EXPECT_EQ(slow->body, "12");
  // Draining the slow sink frees space and wakes the source once.
  EXPECT_EQ(src->wakeups, 1);
  slow->drain();
  slow->drain();
  EXPECT_EQ(slow->body, "12345");
  // The fast sink was never drained, and with room for 100 it still holds all five chunks.
  EXPECT_EQ(fast->cached(), 5);
  fast->drain();
  EXPECT_EQ(fast->body, "12345");
  EXPECT_EQ(sp->doneCalls, 1);
}

// A source with no stream of its own. Data arrives only through arrive, which queues it and then
// calls spool directly, since no event loop drives this source.
TEST(SpoolerTest, WaitingSourceSuspendsTheSinks) {
  // A source that answers WAIT on its empty queue.
  class Waiting : public From {
   public:
    Waiting() : From(FromArgs()) {}
    const char* className() const override { return "Waiting"; }
    void arrive(const std::string& s) {
      flush_(s.data(), static_cast<int32_t>(s.size()), 0);
      spooler()->spool();
    }

   protected:
    void start_() override {}
    void stop_() override {}
    void suspend_() override {}
    void wakeup_() override {}
    void try_read_() override { state_ = WAIT; }
    bool read_(SpoolDataPtr&) override { return true; }
    int process_data_(SpoolDataPtr&) override { return OK; }
  };
  SmartPtr<CountingSpooler> sp = new CountingSpooler;
  SmartPtr<Waiting> src = new Waiting;
  SmartPtr<RecordingSink> a = new RecordingSink(10);
  sp->from(src.ptr());
  sp->to(a.ptr());
  sp->begin();
  // The empty queue makes get answer WAIT, and the spooler responds by suspending the sink.
  sp->spool();  // nothing queued: WAIT
  EXPECT_EQ(a->suspends, 1);
  EXPECT_TRUE(a->puts.empty());
  src->arrive("x");
  EXPECT_EQ(a->puts.size(), 1u);
  // The sink is woken before the chunk is put. Once the queue is empty again, get answers WAIT and
  // the sink is suspended a second time.
  EXPECT_GE(a->wakeups, 1);  // woken before it received the chunk
  EXPECT_EQ(a->suspends, 2);
  // Ends the transfer while the source is still running, so nothing is left running when the test
  // exits.
  sp->end();
}

// Both sinks hold two chunks. The failing sink is listed first, so the spooler must drop it
// without disturbing the one after it.
TEST(SpoolerTest, FailingSinkIsDroppedWhileTheOthersGoOn) {
  SmartPtr<CountingSpooler> sp = new CountingSpooler;
  SmartPtr<ScriptedSource> src = new ScriptedSource(zrtest::fromArgs(), {"a", "b", "c", "d"});
  SmartPtr<RecordingSink> good = new RecordingSink(2), bad = new RecordingSink(2);
  sp->from(src.ptr());
  sp->to(bad.ptr());
  sp->to(good.ptr());
  sp->begin();
  bad->fail(DcErrorBase::kSocketWrite);
  EXPECT_EQ(bad->stops, 1);
  EXPECT_EQ(sp->sinks(), 1);
  EXPECT_EQ(sp->doneCalls, 0);
  // At most four drains, stopping as soon as done has fired.
  for (int i = 0; i < 4 && sp->doneCalls == 0; ++i) good->drain();
  EXPECT_EQ(good->body, "abcd");
  EXPECT_EQ(sp->doneCalls, 1);
  EXPECT_TRUE(sp->ok());  // a sink's failure is not the spooler's

  // The only sink failing ends the transfer: source stopped, done once.
  SmartPtr<CountingSpooler> sp2 = new CountingSpooler;
  SmartPtr<ScriptedSource> src2 = new ScriptedSource(zrtest::fromArgs(), {"a", "b", "c"});
  SmartPtr<RecordingSink> only = new RecordingSink(1);
  sp2->from(src2.ptr());
  sp2->to(only.ptr());
  sp2->begin();
  // Removing the last sink leaves nothing to spool to. The spooler ends the transfer, stops the
  // source and calls done once, without taking the sink's error as its own.
  only->fail(DcErrorBase::kSocketWrite);
  EXPECT_EQ(sp2->doneCalls, 1);
  EXPECT_EQ(src2->stops, 1);
  EXPECT_FALSE(src2->running());
  EXPECT_TRUE(sp2->ok());
}

TEST(SpoolerTest, FailingSourceStopsEverythingAndLendsItsError) {
  SmartPtr<CountingSpooler> sp = new CountingSpooler;
  // The third read fails; both sinks hold chunks at that moment.
  SmartPtr<ScriptedSource> src =
      new ScriptedSource(zrtest::fromArgs(), {"a", "b", "c"}, 2, DcErrorBase::kSocketRead);
  SmartPtr<RecordingSink> a = new RecordingSink(10), b = new RecordingSink(10);
  sp->from(src.ptr());
  sp->to(a.ptr());
  sp->to(b.ptr());
  {
    // Verbosity 1 enables the spooler's trace. The capture collects stderr so the test can find
    // the failing get reported with code 19.
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    sp->begin();
    EXPECT_NE(err.text().find("Spooler::spool(): from_->get(): ERROR (19)\n"), std::string::npos)
        << err.text();
  }
  EXPECT_EQ(sp->doneCalls, 1);
  EXPECT_TRUE(sp->failed());
  // The source's error becomes the spooler's, unlike a sink's error.
  EXPECT_TRUE(*sp == DcErrorBase::kSocketRead);
  EXPECT_EQ(a->stops, 1);
  EXPECT_EQ(b->stops, 1);
  // The sinks are stopped with their two chunks unwritten.
  EXPECT_EQ(a->cached(), 2);  // never written
  EXPECT_FALSE(src->running());
}

// Refno 0 would ask for a header, but with no data none is sent. Each sink gets only the nil
// finished chunk, and the byte count stays 0.
TEST(SpoolerTest, SourceFinishedWithoutDataSendsNilFinishedChunk) {
  SmartPtr<CountingSpooler> sp = new CountingSpooler;
  SmartPtr<ScriptedSource> src = new ScriptedSource(zrtest::fromArgs(0), {});
  SmartPtr<RecordingSink> a = new RecordingSink(10), b = new RecordingSink(10);
  sp->from(src.ptr());
  sp->to(a.ptr());
  sp->to(b.ptr());
  sp->begin();
  for (RecordingSink* s : {a.ptr(), b.ptr()}) {
    ASSERT_EQ(s->puts.size(), 1u);
    EXPECT_FALSE(s->puts[0].ok());  // no data: no header either
    EXPECT_TRUE(s->finishedFlags[0]);
  }
  EXPECT_EQ(sp->doneCalls, 1);
  EXPECT_EQ(sp->bytes(), 0);
}

// The spooler is held only by the reference taken on the line after its creation, and done gives
// that reference back.
TEST(SpoolerTest, SelfDestroyingSpoolerEndsCleanly) {
  // The executors' form: a subclass that releases itself in done.
  class Once : public Spooler {
   public:
    explicit Once(bool* gone) : gone_(gone) {}
    ~Once() override { *gone_ = true; }
    void done() override { unref(); }

   private:
    bool* gone_;
  };
  bool gone = false;
  Once* sp = new Once(&gone);
  sp->ref();
  SmartPtr<ScriptedSource> src = new ScriptedSource(zrtest::fromArgs(), {"a"});
  SmartPtr<RecordingSink> a = new RecordingSink(10, true);
  sp->from(src.ptr());
  sp->to(a.ptr());
  sp->begin();
  EXPECT_FALSE(gone);
  // The drain ends the transfer, done drops the last reference and the destructor sets the flag.
  a->drain();
  EXPECT_TRUE(gone);
  EXPECT_EQ(a->body, "a");
}

TEST(SpoolerDeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // begin needs at least one sink and a source; each missing part is fatal.
  EXPECT_DEATH(
      {
        Spooler s;
        s.from(new ScriptedSource(zrtest::fromArgs(), {}));
        s.begin();
      },
      "Spooler::begin\\(\\): nothing to spool to");
  EXPECT_DEATH(
      {
        Spooler s;
        s.to(new RecordingSink(1));
        s.begin();
      },
      "Spooler::begin\\(\\): from_ not set");
  // A spooler takes only one source.
  EXPECT_DEATH(
      {
        Spooler s;
        s.from(new ScriptedSource(zrtest::fromArgs(), {}));
        s.from(new ScriptedSource(zrtest::fromArgs(), {}));
      },
      "Spooler::from\\(\\): from_ already set");
}

// Calling end before begin is allowed: it neither asserts nor leaves the spooler running.
TEST(SpoolerTest, EndBeforeBeginOnlyTraces) {
  Spooler s;
  s.end();
  EXPECT_FALSE(s.running());
}

}  // namespace
