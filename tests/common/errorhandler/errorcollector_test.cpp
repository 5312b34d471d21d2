// Reasons and the process-wide error collector with its listeners.
#include "common/errorhandler/errorcollector.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test gets a fresh process-wide collector.
class CollectorTest : public ::testing::Test {
 protected:
  // Static calls such as ErrorCollector::ok() act on the installed instance. Installing this
  // fixture's collector makes every test start empty, and TearDown reinstates the saved one for
  // later tests.
  void SetUp() override {
    saved_ = ErrorCollector::instance();
    ErrorCollector::setInstance(&collector);
  }
  void TearDown() override { ErrorCollector::setInstance(saved_); }

  ErrorCollector collector;

 private:
  ErrorCollector* saved_ = nullptr;
};

// Records every call as "<kind> <source>:<code>"; may run an action after.
class Recorder : public ReasonListener {
 public:
  // Several recorders share one log, so the order of its lines shows the dispatch order across
  // listeners.
  Recorder(std::vector<std::string>& log, const std::string& name) : log_(log), name_(name) {}
  void error(const Reason& r) override { note("error", r); }
  void unrolledError(const Reason& r) override { note("unrolled", r); }
  void warning(const Reason& r) override { note("warning", r); }
  void notice(const Reason& r) override { note("notice", r); }
  // Runs after each call is logged, so a test can change the collector in the middle of a
  // dispatch.
  std::function<void()> after;

 private:
  // Builds lines such as "mine error 20000:1 t0". The t number is Reason::type: 0 for errors, 1
  // for warnings, 2 for notices, as the expectations below show.
  void note(const char* kind, const Reason& r) {
    log_.push_back(name_ + " " + kind + " " + std::to_string(r.source) + ":" +
                   std::to_string(r.code) + " t" + std::to_string(r.type));
    if (after) after();
  }
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(ReasonValue, DefaultsOrderAndPrinting) {
  Reason r;
  EXPECT_EQ(r.source, 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.line, 0);
  EXPECT_EQ(r.sourcename, "");
  EXPECT_FALSE(r.isunrolled);
  // The constructor argument is the code. The setters return the reason, so they chain.
  Reason c(7);
  c.setSource(30002).setSourceName("URI").setCode(9);
  EXPECT_EQ(c.code, 9);
  EXPECT_EQ(c.sourcename, "URI");

  // == looks at the source alone: codes 9 and 1 still compare equal because both sources are
  // 30002.
  Reason other(1);
  other.setSource(30002);
  EXPECT_TRUE(c == other);  // only the source counts
  // < compares sources as unsigned, so -5 becomes 4294967291 and sorts after every non-negative
  // source.
  Reason high;
  high.setSource(-5);  // 0xfffffffb as unsigned: the greatest
  EXPECT_TRUE(c < high);
  EXPECT_FALSE(high < c);

  // A reason prints as "source:code" and a newline, with the source unsigned.
  std::ostringstream one;
  one << high.setCode(3);
  EXPECT_EQ(one.str(), "4294967291:3\n");

  ReasonVector v;
  v.append(c);
  v.append(Reason(4).setSource(1));
  // print() writes each reason followed by a space, then a final newline. That yields the lone
  // space lines.
  std::ostringstream all;
  v.print(all);
  EXPECT_EQ(all.str(), "30002:9\n 1:4\n \n");
  v.sort();
  EXPECT_EQ(v[0].source, 1);
}

// Without keepErrors nothing is stored, yet ok() still turns false. firstError and lastError then
// return false and leave their argument unchanged, so code 99 stays.
TEST_F(CollectorTest, UnstoredErrorStillFails) {
  EXPECT_TRUE(ErrorCollector::ok());
  EXPECT_FALSE(ErrorCollector::addErrorRecord(Reason(5), 20000, "RecursiveModDel"));
  EXPECT_FALSE(ErrorCollector::ok());
  Reason out(99);
  EXPECT_FALSE(ErrorCollector::firstError(out));
  EXPECT_FALSE(ErrorCollector::lastError(out));
  EXPECT_EQ(out.code, 99);
  EXPECT_EQ(collector.reasons().count(), 0);
}

// addError without a reason makes an unrolled record. While unrolled records are not kept it
// returns false but leaves ok() true. addErrorIfFailed returns true as long as ok() holds.
TEST_F(CollectorTest, UnrolledRecordsAreDroppedUnlessKept) {
  EXPECT_FALSE(ErrorCollector::addError(30001, "NewInsHTML"));
  EXPECT_TRUE(ErrorCollector::ok());
  EXPECT_TRUE(ErrorCollector::addErrorIfFailed(30001, "NewInsHTML"));
  EXPECT_TRUE(ErrorCollector::ok());

  // This record makes ok() false, so the next addErrorIfFailed returns false.
  ErrorCollector::addErrorRecord(Reason(1), 30001, "NewInsHTML");
  EXPECT_FALSE(ErrorCollector::addErrorIfFailed(30001, "NewInsHTML"));

  // With both keep flags set, the call adds an unrolled record with code 0 and the given source
  // and name. It is the only stored error because the earlier record came before keepErrors was
  // set.
  collector.setKeepErrors(true);
  collector.setKeepUnrolled(true);
  EXPECT_FALSE(ErrorCollector::addErrorIfFailed(30004, "LinkEditor"));
  ASSERT_EQ(collector.errors().count(), 1);
  const Reason& u = collector.errors()[0];
  EXPECT_TRUE(u.isunrolled);
  EXPECT_EQ(u.source, 30004);
  EXPECT_EQ(u.sourcename, "LinkEditor");
  EXPECT_EQ(u.code, 0);
}

// The source and name passed to the add call fill in only a reason whose source is 0. A reason
// with its own source keeps it, so 30006 and "own" survive.
TEST_F(CollectorTest, DefaultSourceOnlyWhenNoneGiven) {
  collector.setKeepErrors(true);
  collector.setKeepWarnings(true);
  collector.setKeepNotices(true);
  ErrorCollector::addErrorRecord(Reason(1), 30005, "EditStub");
  ErrorCollector::addErrorRecord(Reason(2).setSource(30006).setSourceName("ZRVersionControl"),
                                 30005, "EditStub");
  ErrorCollector::addWarningRecord(Reason(3), 30000, "NewHTMLParser");
  ErrorCollector::addNoticeRecord(Reason(4).setSource(7).setSourceName("own"), 30000,
                                  "NewHTMLParser");
  const ReasonVector& e = collector.errors();
  ASSERT_EQ(e.count(), 2);
  EXPECT_EQ(e[0].source, 30005);
  EXPECT_EQ(e[0].sourcename, "EditStub");
  EXPECT_EQ(e[1].source, 30006);
  EXPECT_EQ(e[1].sourcename, "ZRVersionControl");
  EXPECT_EQ(collector.warnings()[0].sourcename, "NewHTMLParser");
  EXPECT_EQ(collector.notices()[0].sourcename, "own");
}

// Each kind has its own list while reasons() holds every stored record of any kind in arrival
// order. The unkept notice appears in neither. firstError and lastError skip the warning and give
// codes 1 and 3.
TEST_F(CollectorTest, StoredKindsAndArrivalOrder) {
  collector.setKeepErrors(true);
  collector.setKeepWarnings(true);
  ErrorCollector::addErrorRecord(Reason(1), 1, "a");
  ErrorCollector::addWarningRecord(Reason(2), 1, "a");
  ErrorCollector::addErrorRecord(Reason(3), 1, "a");
  ErrorCollector::addNoticeRecord(Reason(4), 1, "a");  // notices not kept
  EXPECT_EQ(collector.errors().count(), 2);
  EXPECT_EQ(collector.warnings().count(), 1);
  EXPECT_EQ(collector.notices().count(), 0);
  ASSERT_EQ(collector.reasons().count(), 3);
  EXPECT_EQ(collector.reasons()[0].type, Reason::kError);
  EXPECT_EQ(collector.reasons()[1].type, Reason::kWarning);
  EXPECT_EQ(collector.reasons()[2].type, Reason::kError);
  Reason r;
  ASSERT_TRUE(ErrorCollector::firstError(r));
  EXPECT_EQ(r.code, 1);
  ASSERT_TRUE(ErrorCollector::lastError(r));
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(ErrorCollector::hasWarnings());
  EXPECT_FALSE(ErrorCollector::hasNotices());
  // clearWarnings empties only the warnings.
  ErrorCollector::clearWarnings();
  EXPECT_FALSE(ErrorCollector::hasWarnings());

  // clear() empties every list and makes ok() true again.
  collector.clear();
  EXPECT_TRUE(ErrorCollector::ok());
  EXPECT_EQ(collector.errors().count(), 0);
  EXPECT_EQ(collector.reasons().count(), 0);
  // The keep flags survive a clear.
  ErrorCollector::addErrorRecord(Reason(5), 1, "a");
  ErrorCollector::addNoticeRecord(Reason(6), 1, "a");
  EXPECT_EQ(collector.errors().count(), 1);
  EXPECT_EQ(collector.notices().count(), 0);
  collector.setKeepNotices(true);
  ErrorCollector::addNoticeRecord(Reason(6), 1, "a");
  EXPECT_TRUE(ErrorCollector::hasNotices());
  ErrorCollector::clearNotices();
  EXPECT_FALSE(ErrorCollector::hasNotices());
}

// Each reason goes first to the listeners of its source, in registration order, then to those
// registered for source 0. The listener for source 30000 never hears reasons of source 20000.
TEST_F(CollectorTest, ListenersBySourceThenEverySource) {
  std::vector<std::string> log;
  Recorder mine(log, "mine"), all(log, "all"), other(log, "other");
  collector.addListener(&mine, 20000);
  collector.addListener(&all, 0);
  collector.addListener(&other, 30000);
  ErrorCollector::addErrorRecord(Reason(1), 20000, "RecursiveModDel");
  ErrorCollector::addWarningRecord(Reason(2), 20000, "RecursiveModDel");
  ErrorCollector::addNoticeRecord(Reason(3), 20000, "RecursiveModDel");
  const std::vector<std::string> expected = {
      "mine error 20000:1 t0",  "all error 20000:1 t0",   "mine warning 20000:2 t1",
      "all warning 20000:2 t1", "mine notice 20000:3 t2", "all notice 20000:3 t2",
  };
  EXPECT_EQ(log, expected);

  // A reason of source 0 reaches the every-source listeners twice.
  log.clear();
  // A reason of source 0 matches both passes, so the every-source listener is called twice.
  collector.putError(Reason(4));
  EXPECT_EQ(log, (std::vector<std::string>{"all error 0:4 t0", "all error 0:4 t0"}));

  // Unrolled errors go to unrolledError, once they are accepted.
  log.clear();
  // An unrolled error reaches unrolledError with code 0 only while unrolled records are kept.
  // Otherwise no listener hears it.
  collector.setKeepUnrolled(true);
  ErrorCollector::addError(20000, "RecursiveModDel");
  EXPECT_EQ(log, (std::vector<std::string>{"mine unrolled 20000:0 t0", "all unrolled 20000:0 t0"}));
  log.clear();
  collector.setKeepUnrolled(false);
  ErrorCollector::addError(20000, "RecursiveModDel");
  EXPECT_TRUE(log.empty());
}

// Registering the same listener twice for one source makes it run twice per reason. Each
// removeListener takes away one registration. Removing an absent registration, or one for another
// source, does nothing.
TEST_F(CollectorTest, DuplicateRegistrationAndRemoval) {
  std::vector<std::string> log;
  Recorder twice(log, "r");
  collector.addListener(&twice, 5);
  collector.addListener(&twice, 5);
  collector.putError(Reason(1).setSource(5));
  EXPECT_EQ(log.size(), 2u);
  collector.removeListener(&twice, 5);
  log.clear();
  collector.putError(Reason(1).setSource(5));
  collector.putWarning(Reason(2).setSource(5));
  EXPECT_EQ(log, (std::vector<std::string>{"r error 5:1 t0", "r warning 5:2 t1"}));
  collector.removeListener(&twice, 5);
  collector.removeListener(&twice, 5);  // no longer there: nothing happens
  collector.removeListener(&twice, 99);
  log.clear();
  collector.putError(Reason(1).setSource(5));
  EXPECT_TRUE(log.empty());
}

// With errors kept, first's clear() empties the stored errors, and the dispatch stops there:
// second and all never run, and ok() is true again. Warnings that are not stored are not emptied
// by the clear, so all three listeners run. Once warnings are kept, the clear ends the dispatch
// after first.
TEST_F(CollectorTest, ClearingListenerEndsTheDispatch) {
  std::vector<std::string> log;
  Recorder first(log, "first"), second(log, "second"), all(log, "all");
  first.after = [this] { collector.clear(); };
  collector.addListener(&first, 8);
  collector.addListener(&second, 8);
  collector.addListener(&all, 0);
  collector.setKeepErrors(true);
  collector.putError(Reason(1).setSource(8));
  EXPECT_EQ(log, (std::vector<std::string>{"first error 8:1 t0"}));
  EXPECT_TRUE(ErrorCollector::ok());

  // Warnings: emptying the stored warnings ends it; unstored ones reach all.
  log.clear();
  collector.putWarning(Reason(2).setSource(8));
  EXPECT_EQ(log.size(), 3u);
  log.clear();
  collector.setKeepWarnings(true);
  collector.putWarning(Reason(2).setSource(8));
  EXPECT_EQ(log, (std::vector<std::string>{"first warning 8:2 t1"}));
}

// Removing itself in its own callback does not cut off the rest: stays still gets the first
// notice. The second notice reaches only stays.
TEST_F(CollectorTest, ListenerMayRemoveItselfDuringDispatch) {
  std::vector<std::string> log;
  Recorder once(log, "once"), stays(log, "stays");
  once.after = [&] { collector.removeListener(&once, 3); };
  collector.addListener(&once, 3);
  collector.addListener(&stays, 3);
  collector.putNotice(Reason(1).setSource(3));
  collector.putNotice(Reason(2).setSource(3));
  EXPECT_EQ(log, (std::vector<std::string>{"once notice 3:1 t2", "stays notice 3:1 t2",
                                           "stays notice 3:2 t2"}));
}

// Outside the fixture this reaches the real instance. Repeated calls return the same pointer.
TEST(CollectorInstance, CreatedOnceOnFirstUse) {
  ErrorCollector* a = ErrorCollector::instance();
  EXPECT_EQ(a, ErrorCollector::instance());
  EXPECT_TRUE(ErrorCollector::ok());
}

}  // namespace
