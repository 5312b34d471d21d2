// What the database stub suites share: a fake database server (kit/fakedb.h)
// with a stub connected to it on a fresh event loop, and the replies most
// rows need, written field by field for the fake's own encoder.
#ifndef ZR_TESTS_SERVER_KVSERVER_DBTEST_H
#define ZR_TESTS_SERVER_KVSERVER_DBTEST_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/fakedb.h"
#include "kit/loop.h"
#include "server/kvserver/dbstub.h"

namespace dbtest {

using namespace fakedb;

// A fake started with a script and a stub (wanting binary, offering 740)
// connected to it. close() destroys the stub, which closes the connection,
// and returns the fake's verdict.
class StubWithFake {
 public:
  explicit StubWithFake(const std::string& script) {
    started_ = fake_.start(script);
    if (started_) stub_ = new DBStub("127.0.0.1", fake_.port(), true, 740);
  }
  ~StubWithFake() { close(); }
  bool started() const { return started_; }
  DBStub& stub() { return *stub_; }
  std::string close() {
    if (!started_) return "the fake could not be started";
    stub_ = nullptr;
    if (verdict_.empty()) verdict_ = fake_.finish();
    return verdict_;
  }

 private:
  zrtest::FreshLoop loop_;
  FakeDb fake_;
  bool started_ = false;
  DBStubPtr stub_;
  std::string verdict_;
};

// The fields of a records reply: count, ids, lengths, the texts joined.
inline std::vector<std::string> records(const std::vector<uint32_t>& ids,
                                        const std::vector<std::string>& texts) {
  std::vector<std::string> f{i(static_cast<int32_t>(ids.size()))};
  for (uint32_t id : ids) f.push_back(i(static_cast<int32_t>(id)));
  std::string all;
  for (const std::string& t : texts) {
    f.push_back(i(static_cast<int32_t>(t.size())));
    all += t;
  }
  if (!ids.empty()) f.push_back(s(all));
  return f;
}

// fields with more appended.
inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<uint32_t> values(const RArrayBase<ObjectID>& ids) {
  std::vector<uint32_t> v;
  for (int32_t k = 0; k < ids.count(); ++k) v.push_back(ids[k].value());
  return v;
}

inline std::vector<int32_t> values(const DbLengths& lengths) {
  std::vector<int32_t> v;
  for (int32_t k = 0; k < lengths.count(); ++k) v.push_back(lengths[k]);
  return v;
}

inline std::string str(const RString& s) { return std::string(s.chars(), s.length()); }

// A password made at run time (no secret sits in the tests' text).
inline std::string testPassword() { return "pw-" + std::to_string(getpid() % 1000) + "-q7"; }

}  // namespace dbtest

#define ASSERT_FAKE_STARTED(f) ASSERT_TRUE((f).started()) << "the fake could not be started"

#endif
