#include "common/utils/refcount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Logs its name when destroyed; when watching another probe, the log line
// also carries the other's count at that moment ("a:1").
class Probe : public virtual RefCounted {
 public:
  Probe(std::string name, std::vector<std::string>* log) : name_(name), log_(log) {}
  ~Probe() override {
    log_->push_back(watched_ ? name_ + ":" + std::to_string(watched_->count()) : name_);
  }
  void watch(Probe* other) { watched_ = other; }

  SmartPtr<Probe> child;

 private:
  std::string name_;
  std::vector<std::string>* log_;
  Probe* watched_ = nullptr;
};
typedef SmartPtr<Probe> ProbePtr;

class ProbeMT : public RefCountedMT {
 public:
  explicit ProbeMT(bool* gone) : gone_(gone) {}
  ~ProbeMT() override { *gone_ = true; }

 private:
  bool* gone_;
};

TEST(RefCounted, UnrefDeletesAtZero) {
  std::vector<std::string> log;
  Probe* fresh = new Probe("fresh", &log);
  EXPECT_EQ(fresh->count(), 0);
  fresh->unref();  // nobody counted it: one unref deletes it
  EXPECT_EQ(log, std::vector<std::string>{"fresh"});

  Probe* p = new Probe("p", &log);
  EXPECT_TRUE(p->unique());
  p->ref();
  EXPECT_TRUE(p->unique());
  p->ref();
  EXPECT_FALSE(p->unique());
  EXPECT_EQ(p->count(), 2);
  p->unref();
  EXPECT_EQ(log.size(), 1u);
  p->unref();
  EXPECT_EQ(log.size(), 2u);

  RefCounted::ref_if(nullptr);
  RefCounted::unref_if(nullptr);
  Probe* q = new Probe("q", &log);
  RefCounted::ref_if(q);
  EXPECT_EQ(q->count(), 1);
  RefCounted::unref_if(q);
  EXPECT_EQ(log.back(), "q");
}

TEST(RefCounted, CountIsNotCopied) {
  class Plain : public RefCounted {};
  Plain a;
  a.ref();
  a.ref();
  Plain b(a);
  EXPECT_EQ(b.count(), 0);
  b.ref();
  b = a;
  EXPECT_EQ(b.count(), 1);
  EXPECT_EQ(a.count(), 2);
}

// A class reached through two counted bases still has a single count.
TEST(RefCounted, VirtualBaseGivesOneCount) {
  struct Left : virtual RefCounted {};
  struct Right : virtual RefCounted {};
  struct Both : Left, Right {};
  Both* b = new Both;
  Left* l = b;
  Right* r = b;
  l->ref();
  r->ref();
  EXPECT_EQ(b->count(), 2);
  l->unref();
  r->unref();  // deletes through the virtual destructor; ASan checks the rest
}

TEST(RefCountedMT, BehavesLikeRefCounted) {
  bool gone = false;
  ProbeMT* p = new ProbeMT(&gone);
  p->ref();
  p->ref();
  EXPECT_EQ(p->count(), 2);
  EXPECT_FALSE(p->unique());
  p->unref();
  EXPECT_TRUE(p->unique());
  EXPECT_FALSE(gone);
  p->unref();
  EXPECT_TRUE(gone);

  gone = false;
  (new ProbeMT(&gone))->unref();
  EXPECT_TRUE(gone);
}

TEST(SmartPtr, HoldsOneCountWhileNotNull) {
  std::vector<std::string> log;
  {
    ProbePtr a(new Probe("a", &log));
    EXPECT_TRUE(a.ok());
    EXPECT_EQ(a->count(), 1);
    {
      ProbePtr b(a);
      ProbePtr c;
      c = b;
      EXPECT_EQ(a->count(), 3);
      EXPECT_EQ(&*c, a.ptr());
    }
    EXPECT_EQ(a->count(), 1);
    a = a;  // self-assignment
    ProbePtr& alias = a;
    a = alias;
    a = a.ptr();
    EXPECT_EQ(a->count(), 1);
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(log, std::vector<std::string>{"a"});
}

TEST(SmartPtr, NullPointerCallsNothing) {
  ProbePtr n;
  EXPECT_FALSE(n.ok());
  EXPECT_EQ(n.ptr(), nullptr);
  ProbePtr copy(n);
  ProbePtr raw(static_cast<Probe*>(nullptr));
  copy = n;
  raw = nullptr;
  EXPECT_FALSE(copy.ok());
  EXPECT_TRUE(copy == n);

  std::vector<std::string> log;
  ProbePtr p(new Probe("p", &log));
  p = n;  // releasing the only holder deletes
  EXPECT_EQ(log, std::vector<std::string>{"p"});
  EXPECT_FALSE(p.ok());
}

// Replacing the only reference to A by B deletes A, and B is counted by then.
TEST(SmartPtr, AssignmentCountsNewBeforeReleasingOld) {
  std::vector<std::string> log;
  Probe* a = new Probe("a", &log);
  Probe* b = new Probe("b", &log);
  a->watch(b);
  ProbePtr p(a);
  p = b;  // from a raw pointer
  EXPECT_EQ(log, std::vector<std::string>{"a:1"});

  ProbePtr q(new Probe("c", &log));
  q->watch(b);
  q = p;  // from another smart pointer
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "c:2"}));
  EXPECT_EQ(b->count(), 2);
}

// Assigning the object that only the old one keeps alive: counting the new
// object first keeps it from being deleted with the old one.
TEST(SmartPtr, AssigningObjectKeptAliveByOldOne) {
  std::vector<std::string> log;
  ProbePtr p(new Probe("parent", &log));
  p->child = new Probe("child", &log);
  p = p->child;
  EXPECT_EQ(log, std::vector<std::string>{"parent"});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->count(), 1);
  p = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"parent", "child"}));
}

TEST(SmartPtr, ComparesByAddress) {
  std::vector<std::string> log;
  Probe* x = new Probe("x", &log);
  Probe* y = new Probe("y", &log);
  ProbePtr px(x), px2(x), py(y);
  EXPECT_TRUE(px == px2);
  EXPECT_FALSE(px != px2);
  EXPECT_FALSE(px < px2);
  EXPECT_TRUE(px != py);
  EXPECT_EQ(px < py, std::less<Probe*>()(x, y));
  EXPECT_EQ(py < px, std::less<Probe*>()(y, x));
  EXPECT_TRUE(ProbePtr() < px);
}

// The locks only mark where locking would be: taking one never blocks,
// nested or while another thread holds it.
TEST(ZRMutexGuard, LockingNeverBlocks) {
  ZRMutexLock lock;
  ZRMutexGuard held(lock);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread other([&] {
    {
      ZRMutexGuard g1(lock);
      ZRMutexGuard g2(lock);
    }
    lock.lock();
    lock.lock();
    lock.unlock();
    lock.unlock();
    done.set_value();
  });
  const bool ended =
      finished.wait_for(std::chrono::seconds(10)) == std::future_status::ready;  // hang guard
  if (!ended) {
    other.detach();
    FAIL() << "taking the lock blocked";
  }
  other.join();
}

}  // namespace
