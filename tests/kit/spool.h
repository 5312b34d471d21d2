// Helpers for the suites that drive the spool library: a scripted stream,
// a recording sink, a scripted synchronous source and a spooler that counts
// its end. Header only (the kit library does not link the spool library).
//
// ScriptedIO: a TransparentIO without a descriptor. Reads take the scripted
// results in order ("" = end of data, kReadError = -1), then answer -1 with
// EAGAIN semantics left out (the tests script every read they cause). Writes
// take at most the next scripted limit (kWriteError: -1; no limit left:
// everything). Registrations are tracked; a second registration of a user
// while one is registered counts as a double registration, which the real
// streams treat as a fatal error.
//
// RecordingSink: a To that keeps every chunk it is given (never writes by
// itself); drain() empties its cache and calls spool, as a sink does after
// writing; fail() sets an error and calls spool.
#ifndef ZR_TESTS_KIT_SPOOL_H
#define ZR_TESTS_KIT_SPOOL_H

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/Dispatch/transparentio.h"
#include "common/spool/from.h"
#include "common/spool/spooler.h"
#include "common/spool/to.h"

namespace zrtest {

class ScriptedIO : public TransparentIO {
 public:
  static constexpr int kWriteError = -1;
  void registerInput(TransparentIOUser* user) override {
    if (user && reader_) ++doubleRegistrations;
    if (user) ++inputRegistrations;
    reader_ = user;
  }
  void registerOutput(TransparentIOUser* user) override {
    if (user && writer_) ++doubleRegistrations;
    if (user) ++outputRegistrations;
    writer_ = user;
  }
  int read(void* buffer, int size) override {
    if (reads.empty()) return -1;
    std::string next = reads.front();
    reads.pop_front();
    if (next == kReadErrorMark) return -1;
    const int n = std::min<int>(size, static_cast<int>(next.size()));
    next.copy(static_cast<char*>(buffer), static_cast<size_t>(n));
    if (n < static_cast<int>(next.size())) reads.push_front(next.substr(static_cast<size_t>(n)));
    return n;
  }
  int write(const void* data, int length) override {
    int n = length;
    if (!writeLimits.empty()) {
      const int limit = writeLimits.front();
      writeLimits.pop_front();
      if (limit < 0) return -1;
      n = std::min(limit, length);
    }
    written.append(static_cast<const char*>(data), static_cast<size_t>(n));
    writeSizes.push_back(n);
    return n;
  }
  void egoist(bool) override {}
  bool doTheHack(int, void*) override { return false; }

  static constexpr const char* kReadErrorMark = "\x01<read error>\x01";
  std::deque<std::string> reads;
  std::deque<int> writeLimits;
  std::string written;
  std::vector<int> writeSizes;
  int inputRegistrations = 0;
  int outputRegistrations = 0;
  int doubleRegistrations = 0;
};

class RecordingSink : public To {
 public:
  RecordingSink(int maxcache, bool keepHeaders = true)
      : To(nullptr, 4096, maxcache), keepHeaders_(keepHeaders) {}
  ~RecordingSink() override {}

  int put(const SpoolDataPtr& dp, bool finished) override {
    puts.push_back(dp);
    finishedFlags.push_back(finished);
    finished_ = finished;
    if (dp.ok() && !ignore_(dp)) append_(dp);
    if (finished_ && cached() == 0) state_ = FINISHED;
    return state() == DCERROR   ? static_cast<int>(DCERROR)
           : state_ == FINISHED ? static_cast<int>(FINISHED)
                                : static_cast<int>(OK);
  }
  int test() override {
    const int s = state();
    if (s == FINISHED || s == DCERROR) return s;
    return cached() >= maxcache() ? static_cast<int>(WAIT) : static_cast<int>(OK);
  }
  const char* className() const override { return "RecordingSink"; }
  void suspend_() override { ++suspends; }
  void wakeup_() override { ++wakeups; }

  // Writes everything cached (into body) and asks for more.
  void drain() {
    SpoolDataPtr dp;
    while (takeFront_(dp)) body.append(dp.bytes(), static_cast<size_t>(dp.size()));
    if (finished_) state_ = FINISHED;
    spooler()->spool();
  }
  void fail(DcErrorBase::DcCode code) {
    error(DcError(code));
    spooler()->spool();
  }

  std::vector<SpoolDataPtr> puts;
  std::vector<bool> finishedFlags;
  std::string body;
  int suspends = 0, wakeups = 0, starts = 0, stops = 0;

 protected:
  void start_() override { ++starts; }
  void stop_() override { ++stops; }
  bool write_() override { return true; }
  bool ignore_(const SpoolDataPtr& dp) override {
    return !keepHeaders_ && dp.has(SpoolDataPtr::kHeader);
  }

 private:
  bool keepHeaders_;
  bool finished_ = false;
};

// A synchronous source over scripted pieces; kFail in the script makes that
// read fail with the given code.
class ScriptedSource : public FromElsewhere {
 public:
  ScriptedSource(const FromArgs& args, std::vector<std::string> pieces, int failAt = -1,
                 DcErrorBase::DcCode code = DcErrorBase::kSocketRead)
      : FromElsewhere(args), pieces_(std::move(pieces)), failAt_(failAt), code_(code) {}
  const char* className() const override { return "ScriptedSource"; }
  int reads = 0, suspends = 0, wakeups = 0, stops = 0;
  std::vector<int> processedFlags;

 protected:
  bool read_(SpoolDataPtr& dp) override {
    const int i = reads++;
    if (i == failAt_) {
      error(DcError(code_));
      return false;
    }
    if (i >= static_cast<int>(pieces_.size())) return true;
    const std::string& p = pieces_[static_cast<size_t>(i)];
    char* block = new char[p.size()];
    p.copy(block, p.size());
    dp = SpoolDataPtr(block, static_cast<int32_t>(p.size()), 0);
    return false;
  }
  int process_data_(SpoolDataPtr& dp) override {
    processedFlags.push_back(dp.flags());
    if (!dp.ok()) return FINISHED;
    flush_(dp);
    return dp.has(SpoolDataPtr::kEnd) ? static_cast<int>(FINISHED) : static_cast<int>(OK);
  }
  void stop_() override { ++stops; }
  void suspend_() override { ++suspends; }
  void wakeup_() override { ++wakeups; }

 private:
  std::vector<std::string> pieces_;
  int failAt_;
  DcErrorBase::DcCode code_;
};

class CountingSpooler : public Spooler {
 public:
  void done() override { ++doneCalls; }
  int doneCalls = 0;
};

// Source arguments with a reference number and a chunk size.
inline FromArgs fromArgs(int32_t refno = -1, int32_t chunksize = 4096) {
  FromArgs a;
  a.refno = refno;
  a.chunksize = chunksize;
  return a;
}

// The bytes of a chunk.
inline std::string bytesOf(const SpoolDataPtr& dp) {
  return dp.ok() ? std::string(dp.bytes(), static_cast<size_t>(dp.size())) : std::string();
}

}  // namespace zrtest

#endif
