// Intrusive reference counting, smart pointers and (no-op) locks.
//
// Ownership: a shared object derives (virtually) from RefCounted and is held
// through SmartPtr<T> (named FooPtr for class Foo). The object starts with
// count 0; each holder adds one; the unref that brings the count to 0 -- or
// finds it already 0 -- deletes the object through its virtual destructor.
// Owners never delete counted objects directly. The count is never copied
// with the object.
//
// Threads: the system runs none. ZRMutexLock/ZRMutexGuard keep the locking
// discipline visible but do nothing; RefCountedMT behaves like RefCounted.
#ifndef ZR_COMMON_UTILS_REFCOUNT_H
#define ZR_COMMON_UTILS_REFCOUNT_H

#include <cstdint>

class ZRMutexLock {
 public:
  ZRMutexLock() : word_(0) {}
  ~ZRMutexLock() {}
  ZRMutexLock(const ZRMutexLock&) = delete;
  ZRMutexLock& operator=(const ZRMutexLock&) = delete;
  void lock() {}
  void unlock() {}

 private:
  // Room for a real lock word; nothing reads it while the locks do nothing.
  [[maybe_unused]] int word_;
};

class ZRMutexGuard {
 public:
  explicit ZRMutexGuard(ZRMutexLock& l) : lock_(&l) { lock_->lock(); }
  ~ZRMutexGuard() { lock_->unlock(); }
  ZRMutexGuard(const ZRMutexGuard&) = delete;
  ZRMutexGuard& operator=(const ZRMutexGuard&) = delete;

 private:
  ZRMutexLock* lock_;
};

class RefCounted {
 public:
  RefCounted() : count_(0) {}
  // A copy of a counted object starts uncounted.
  RefCounted(const RefCounted&) : count_(0) {}
  RefCounted& operator=(const RefCounted&) { return *this; }
  virtual ~RefCounted() {}

  virtual int32_t count() const { return count_; }
  virtual void ref() { ++count_; }
  // Deletes the object when the count is 0, or when it drops to 0.
  virtual void unref() {
    if (count_ == 0 || --count_ == 0) delete this;
  }
  bool unique() const { return count_ <= 1; }

  static void ref_if(RefCounted* p) {
    if (p) p->ref();
  }
  static void unref_if(RefCounted* p) {
    if (p) p->unref();
  }

 private:
  int32_t count_;
};

class RefCountedMT {
 public:
  RefCountedMT() : count_(0) {}
  RefCountedMT(const RefCountedMT&) : count_(0) {}
  RefCountedMT& operator=(const RefCountedMT&) { return *this; }
  virtual ~RefCountedMT() {}

  virtual int32_t count() const {
    ZRMutexGuard g(lock_);
    return count_;
  }
  virtual void ref() {
    ZRMutexGuard g(lock_);
    ++count_;
  }
  virtual void unref() {
    bool last;
    {
      ZRMutexGuard g(lock_);
      last = (count_ == 0 || --count_ == 0);
    }
    if (last) delete this;
  }
  bool unique() const { return count() <= 1; }

 private:
  int32_t count_;
  mutable ZRMutexLock lock_;
};

// The behaviour shared by every FooPtr: holds one count of its object while
// not null. Assignment counts the new object before releasing the old one,
// so self-assignment never deletes anything.
template <class T>
class SmartPtr {
 public:
  SmartPtr() : p_(nullptr) {}
  SmartPtr(T* p) : p_(p) {  // NOLINT: implicit by design, as raw pointers convert
    if (p_) p_->ref();
  }
  SmartPtr(const SmartPtr& o) : p_(o.p_) {
    if (p_) p_->ref();
  }
  ~SmartPtr() {
    if (p_) p_->unref();
  }
  SmartPtr& operator=(const SmartPtr& o) { return assign_(o.p_); }
  SmartPtr& operator=(T* p) { return assign_(p); }

  bool ok() const { return p_ != nullptr; }
  T* ptr() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }

  bool operator==(const SmartPtr& o) const { return p_ == o.p_; }
  bool operator!=(const SmartPtr& o) const { return p_ != o.p_; }
  bool operator<(const SmartPtr& o) const { return p_ < o.p_; }

 private:
  SmartPtr& assign_(T* p) {
    if (p) p->ref();
    T* old = p_;
    p_ = p;
    if (old) old->unref();
    return *this;
  }
  T* p_;
};

#endif
