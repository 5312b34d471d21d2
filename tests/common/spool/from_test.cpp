// Sources: chunking, the header chunk, the order of get's answers, initial
// chunks, suspend/wakeup and the misuse assertions.
#include "common/spool/from.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/spool/spooler.h"
#include "kit/spool.h"

namespace {

using zrtest::bytesOf;

// A source that produces only what the test flushes into it.
class PushSource : public From {
 public:
  // Passes the arguments straight to From; nothing enters the queue except what the test sends
  // through push, pushChunk or the initial chunks handed to process_data_.
  explicit PushSource(const FromArgs& args) : From(args) {}
  const char* className() const override { return "PushSource"; }
  // flush_ cuts the bytes into chunks of at most the configured chunk size. With chunk size 4,
  // nine bytes queue as 4, 4 and 1, and zero bytes queue nothing.
  void push(const std::string& s, int flags = 0) {
    flush_(s.data(), static_cast<int32_t>(s.size()), flags);
  }
  void pushChunk(const SpoolDataPtr& dp) { flush_(dp); }
  // Sets state_ directly, so the last queued chunk is answered with FINISHED rather than OK, as
  // the LastChunkCarriesFinishedOrError test expects.
  void end() { state_ = FINISHED; }
  // Sizes of the chunks that reached process_data_, in arrival order.
  std::vector<int> processed;
  // Each counter is raised only by its matching override, so a test can see whether From called
  // the hook or absorbed the call itself.
  int suspends = 0, wakeups = 0, tryReads = 0;

 protected:
  void start_() override {}
  void stop_() override {}
  void suspend_() override { ++suspends; }
  void wakeup_() override { ++wakeups; }
  // From asks for a read only when its queue is empty and its state is OK. Setting WAIT here makes
  // that get answer WAIT with a nil chunk.
  void try_read_() override {
    ++tryReads;
    state_ = WAIT;
  }
  bool read_(SpoolDataPtr&) override { return true; }
  // Records the size and queues the chunk unchanged, so the initial chunks come out of get in the
  // order they were given.
  int process_data_(SpoolDataPtr& dp) override {
    processed.push_back(dp.size());
    flush_(dp);
    return OK;
  }
};

// Drains a started source: the chunks and the state of each get.
std::vector<std::pair<std::string, int>> drain(From& f) {
  // Keeps the final non-OK answer as well, so the last pair holds the terminal state with its
  // chunk's bytes, which are empty when the chunk is nil.
  std::vector<std::pair<std::string, int>> out;
  for (;;) {
    SpoolDataPtr dp;
    const int s = f.get(dp);
    out.emplace_back(bytesOf(dp), s);
    if (s != From::OK) return out;
  }
}

TEST(SpoolFromTest, FlushSplitsAtChunkSize) {
  struct Case {
    int32_t len;
    std::vector<int32_t> sizes;
  };
  // Each case pairs a length with the chunk sizes expected at chunk size 4: 5 gives {4, 1}, 8
  // gives {4, 4} and 0 gives none.
  const Case cases[] = {{0, {}}, {1, {1}}, {4, {4}}, {5, {4, 1}}, {8, {4, 4}}, {9, {4, 4, 1}}};
  for (const Case& c : cases) {
    // Refno -1 asks for no header chunk, so the queue holds only the pushed bytes.
    SmartPtr<PushSource> f = new PushSource(zrtest::fromArgs(-1, 4));
    f->push(std::string(static_cast<size_t>(c.len), 'x'), 0);
    // A push that queues something moves the state to OK; an empty push leaves the initial WAIT.
    EXPECT_EQ(f->state(), c.len == 0 ? From::WAIT : From::OK) << c.len;
    ASSERT_EQ(f->queued(), static_cast<int32_t>(c.sizes.size())) << c.len;
    f->start();
    f->end();
    for (int32_t want : c.sizes) {
      SpoolDataPtr dp;
      f->get(dp);
      EXPECT_EQ(dp.size(), want) << c.len;
    }
    f->stop();
  }
}

TEST(SpoolFromTest, HeaderChunkComesOnceAndFirstForRefnoZeroOrMore) {
  // A negative refno gives no header. Refno 0 counts as a valid reference, just like 7.
  for (int32_t refno : {-1, 0, 7}) {
    SmartPtr<PushSource> f = new PushSource(zrtest::fromArgs(refno, 4096));
    // An empty flush must not trigger the header, because the header is only emitted in front of
    // real data.
    f->push("", 0);  // nothing: no header either
    EXPECT_EQ(f->queued(), 0);
    f->push("abc");
    f->push("def");
    f->start();
    f->end();
    const auto got = drain(*f);
    f->stop();
    if (refno < 0) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].first, "abc");
      continue;
    }
    // Header, "abc", "def": the header comes once, ahead of both pushes.
    ASSERT_EQ(got.size(), 3u) << refno;
    // The defaults with the reference number, exactly as the header writes it.
    EXPECT_EQ(got[0].first, "KVHDR\nver=1\ntype=7\nref=" + std::to_string(refno) + "\nZ=0\n" +
                                std::string(1, '\0'));
    EXPECT_EQ(got[1].first, "abc");
    EXPECT_EQ(got[2].first, "def");
  }
}

// The template's own size field stays. Its refno 99 is replaced by the 3 from the arguments.
TEST(SpoolFromTest, HeaderTemplateKeepsItsFieldsButTakesTheRefno) {
  FromArgs a = zrtest::fromArgs(3, 4096);
  ZRDcHeader h(0);
  h.size(42);
  h.refno(99);
  a.header = h;
  SmartPtr<PushSource> f = new PushSource(a);
  // Even a chunk queued whole through pushChunk is preceded by the header, and the header carries
  // the kHeader flag.
  f->pushChunk(SpoolDataPtr(new char[1]{'z'}, 1, 0));
  f->start();
  f->end();
  SpoolDataPtr dp;
  EXPECT_EQ(f->get(dp), From::OK);
  EXPECT_TRUE(dp.has(SpoolDataPtr::kHeader));
  // The size line sits before the ref line, and the output ends in one NUL byte.
  EXPECT_EQ(bytesOf(dp), std::string("KVHDR\nver=1\ntype=7\nsz=42\nref=3\nZ=0\n") + '\0');
  f->stop();
}

TEST(SpoolFromTest, LastChunkCarriesFinishedOrError) {
  // FINISHED with three chunks: OK, OK, FINISHED, then FINISHED with nil.
  SmartPtr<PushSource> f = new PushSource(zrtest::fromArgs(-1, 1));
  // Chunk size 1 splits "abc" into three one-byte chunks.
  f->push("abc");
  f->start();
  f->end();
  const auto got = drain(*f);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], std::make_pair(std::string("a"), static_cast<int>(From::OK)));
  EXPECT_EQ(got[1], std::make_pair(std::string("b"), static_cast<int>(From::OK)));
  EXPECT_EQ(got[2], std::make_pair(std::string("c"), static_cast<int>(From::FINISHED)));
  SpoolDataPtr dp;
  // After the queue empties in FINISHED, get keeps answering FINISHED and leaves the chunk nil.
  EXPECT_EQ(f->get(dp), From::FINISHED);
  EXPECT_FALSE(dp.ok());
  f->stop();

  // An error stored while chunks are queued comes with the last one.
  SmartPtr<PushSource> e = new PushSource(zrtest::fromArgs(-1, 1));
  e->push("xy");
  e->start();
  // The error changes the state at once, yet the chunk still queued is answered first. Only the
  // last chunk, "y", carries ERROR.
  e->error(DcError(DcErrorBase::kSocketRead));
  EXPECT_EQ(e->state(), From::ERROR);
  const auto got2 = drain(*e);
  ASSERT_EQ(got2.size(), 2u);
  EXPECT_EQ(got2[0].second, From::OK);
  EXPECT_EQ(got2[1], std::make_pair(std::string("y"), static_cast<int>(From::ERROR)));
  e->stop();
}

// With chunk size 16, "a" is a single chunk, so the second get finds an empty queue in state OK.
TEST(SpoolFromTest, EmptyQueueInStateOkAsksTryRead) {
  SmartPtr<PushSource> f = new PushSource(zrtest::fromArgs(-1, 16));
  f->push("a");
  f->start();
  SpoolDataPtr dp;
  EXPECT_EQ(f->get(dp), From::OK);  // the one chunk; state_ is OK
  EXPECT_EQ(f->get(dp), From::WAIT);
  EXPECT_FALSE(dp.ok());
  // try_read_ ran exactly once, for the second get.
  EXPECT_EQ(f->tryReads, 1);
  f->stop();
}

// Chunks placed in FromArgs.data reach process_data_ only when start runs, not when the source is
// built.
TEST(SpoolFromTest, InitialChunksPassProcessDataInOrderBeforeStart) {
  FromArgs a = zrtest::fromArgs(-1, 16);
  a.data.append(SpoolDataPtr(new char[1]{'1'}, 1, 0));
  a.data.append(SpoolDataPtr(new char[2]{'2', '2'}, 2, 0));
  SmartPtr<PushSource> f = new PushSource(a);
  EXPECT_TRUE(f->processed.empty());
  f->start();
  EXPECT_EQ(f->processed, (std::vector<int>{1, 2}));
  f->end();
  const auto got = drain(*f);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "1");
  EXPECT_EQ(got[1].first, "22");
  f->stop();
}

TEST(SpoolFromTest, SuspendAndWakeupAreIdempotent) {
  SmartPtr<PushSource> f = new PushSource(zrtest::fromArgs(-1, 16));
  // Waking a source that was never suspended does not reach wakeup_.
  f->wakeup();
  EXPECT_EQ(f->wakeups, 0);
  f->suspend();
  // A second suspend is absorbed, so suspend_ runs once.
  f->suspend();
  EXPECT_EQ(f->suspends, 1);
  EXPECT_TRUE(f->suspended());
  f->wakeup();
  f->wakeup();
  EXPECT_EQ(f->wakeups, 1);
  EXPECT_FALSE(f->suspended());
}

TEST(SpoolFromDeathTest, MisuseIsFatal) {
  // The threadsafe style runs each death statement in a freshly started child, away from the
  // parent's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // get is only allowed between start and stop.
  EXPECT_DEATH(
      {
        SmartPtr<PushSource> f = new PushSource(zrtest::fromArgs(-1, 16));
        SpoolDataPtr dp;
        f->get(dp);
      },
      "From::get\\(\\) called before start\\(\\)ed");
  // Starting a running source a second time is fatal.
  EXPECT_DEATH(
      {
        SmartPtr<PushSource> f = new PushSource(zrtest::fromArgs(-1, 16));
        f->start();
        f->start();
      },
      "From::start\\(\\): this already running_");
  // A nil chunk may not be queued.
  EXPECT_DEATH(
      {
        SmartPtr<PushSource> f = new PushSource(zrtest::fromArgs(-1, 16));
        f->pushChunk(SpoolDataPtr());
      },
      "dp not ok\\(\\)");
  // A source can belong to only one spooler.
  EXPECT_DEATH(
      {
        Spooler s;
        SmartPtr<PushSource> f = new PushSource(zrtest::fromArgs(-1, 16));
        f->setSpooler(&s);
        f->setSpooler(&s);
      },
      "From::setSpooler\\(\\): spooler_ already set");
  // Dropping the last reference while the source still runs trips the destructor's check.
  EXPECT_DEATH(
      {
        SmartPtr<PushSource> f = new PushSource(zrtest::fromArgs(-1, 16));
        f->start();
        f = nullptr;
      },
      "From::~From\\(\\): this still running_");
}

}  // namespace
