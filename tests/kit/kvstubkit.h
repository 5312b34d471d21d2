// A KvStub against a KvPeer, for the stub's suites: a fresh event loop,
// the environment switches unset, and a stub started with the given
// settings against a peer with the given ready answer. Header-only, as the
// kit library does not link the client stub. restart(word) drops the stub
// and starts a fresh one; During runs a request from a timer while the stub
// waits for another reply.
#ifndef ZR_TESTS_KIT_KVSTUBKIT_H
#define ZR_TESTS_KIT_KVSTUBKIT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/Dispatch/timermanager.h"
#include "common/server/kvstub.h"
#include "kit/capture.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"

namespace zrtest {

class KvStubTestBase : public ::testing::Test {
 protected:
  KvStubTestBase() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {}
  ~KvStubTestBase() override {
    if (stub) stub->unref();
  }

  // A peer answering the ready request with word, then a stub without its
  // automatic identification unless options say otherwise.
  KvStub* start(uint32_t word, bool binary = false, const std::string& readyText = "",
                KvStub::Options options = KvStub::Options()) {
    KvPeer::Ready r;
    r.word = word;
    r.text = readyText;
    return startWith(r, binary, options);
  }
  KvStub* startWith(const KvPeer::Ready& ready, bool binary, KvStub::Options options) {
    peer.reset(new KvPeer(binary, ready));
    options.binary = binary;
    if (options.user.length() == 0 && options.identify) options.identify = false;
    stub = new KvStub("127.0.0.1", peer->port(), options);
    stub->ref();
    return stub;
  }
  // Drops the stub and starts a fresh one against a new peer.
  void restart(uint32_t word) {
    if (stub) stub->unref();
    stub = nullptr;
    start(word);
  }
  // A handler answering every request of code with body(request).
  void answer(int32_t code, std::function<std::string(const KvRequest&)> body) {
    peer->on(code, [code, body](const KvRequest& q) {
      KvReply r;
      r.number = q.number;
      r.code = code;
      r.body = body(q);
      return std::vector<KvReply>{r};
    });
  }

  FreshLoop loop_;
  EnvScope distributed_;
  EnvScope compress_;
  std::unique_ptr<KvPeer> peer;
  KvStub* stub = nullptr;
};

// A timer that runs a request while the stub waits for another reply.
class During : public TimerManagerUser {
 public:
  explicit During(std::function<void()> f) : f_(std::move(f)) {}
  void timerExpired(long, long) override {
    fired = true;
    f_();
  }
  bool fired = false;

 private:
  std::function<void()> f_;
};

}  // namespace zrtest

#endif
