// EditStub against a KvPeer, and a MessageReporter that records.
//
// EditStubPeer (a test fixture): start(identity) makes a peer that answers
// the identification with that identity and an EditStub (plain encoding,
// not distributed, no compression) against it; answer(code, body) scripts
// every reply of a code; codes() lists the request codes after the
// identification; text(t) answers the text request (12) with t behind a
// data header (textReply(t) is that reply body); records() builds the reply of a records-by-id request (11).
//
// ReportLog: a MessageReporter whose three receivers append "E:", "W:" or
// "M:" and the text to lines and answer what stopOn says for that kind.
// Header-only, as the kit library does not link the client stub.
#ifndef ZR_TESTS_KIT_EDITSTUBPEER_H
#define ZR_TESTS_KIT_EDITSTUBPEER_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/server/editstub.h"
#include "kit/capture.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"

namespace zrtest {

class EditStubPeer : public ::testing::Test {
 protected:
  EditStubPeer() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {}
  void start(const std::string& identity = "guest", uint32_t word = 740, bool distributed = false) {
    KvPeer::Ready ready;
    ready.word = word;
    peer_.reset(new KvPeer(false, ready));
    answer(24, [identity](const KvRequest&) { return KvPeer::str("0x00000009 " + identity); });
    stub_ = new EditStub("127.0.0.1", peer_->port(), false, distributed, false);
    ASSERT_EQ(stub_->error(), 0);
  }
  void answer(int32_t code, std::function<std::string(const KvRequest&)> body) {
    peer_->on(code, [code, body](const KvRequest& q) {
      return std::vector<KvReply>{{q.number, code, body(q), 0, false}};
    });
  }
  std::vector<int32_t> codes() {
    std::vector<int32_t> out;
    for (const KvRequest& r : peer_->requests())
      if (r.code != 24) out.push_back(r.code);
    return out;
  }
  // The requests after the identification.
  std::vector<KvRequest> sent() {
    std::vector<KvRequest> out;
    for (const KvRequest& r : peer_->requests())
      if (r.code != 24) out.push_back(r);
    return out;
  }
  void text(const std::string& t) {
    answer(12, [t](const KvRequest&) { return textReply(t); });
  }
  // The reply body of a successful text request (12) with text t.
  static std::string textReply(const std::string& t) {
    return std::string("0 24 ") + std::string("KVHDR\nver=1\ntype=7\nZ=0\n\0", 24) +
           std::to_string(t.size()) + " " + t;
  }
  static std::string records(const std::vector<std::pair<uint32_t, std::string>>& recs) {
    std::string ids, lengths, bytes;
    for (const auto& r : recs) {
      ids += std::to_string(r.first) + " ";
      lengths += std::to_string(r.second.size()) + " ";
      bytes += r.second;
    }
    return "0 " + std::to_string(recs.size()) + " " + ids + lengths + bytes;
  }

  FreshLoop loop_;
  EnvScope distributed_, compress_;
  std::unique_ptr<KvPeer> peer_;
  EditStubPtr stub_;
};

class ReportLog : public MessageReporter {
 public:
  explicit ReportLog(bool stopOnError = false, bool stopOnWarning = false,
                     bool stopOnMessage = false)
      : e_(this, "E:", stopOnError), w_(this, "W:", stopOnWarning), m_(this, "M:", stopOnMessage) {
    setErrorHandler(&e_);
    setWarningHandler(&w_);
    setMessageHandler(&m_);
  }
  ReportLog(const ReportLog&) = delete;
  ReportLog& operator=(const ReportLog&) = delete;

  std::string joined() const {
    std::string out;
    for (const std::string& l : lines) out += l + "|";
    return out;
  }

  std::vector<std::string> lines;

 private:
  class Receiver : public MessageCallback {
   public:
    Receiver(ReportLog* owner, const char* kind, bool answer)
        : owner_(owner), kind_(kind), answer_(answer) {}
    bool call(const RString& text) override {
      owner_->lines.push_back(kind_ +
                              std::string(text.chars(), static_cast<size_t>(text.length())));
      return answer_;
    }

   private:
    ReportLog* owner_;
    std::string kind_;
    bool answer_;
  };
  Receiver e_, w_, m_;
};

}  // namespace zrtest

#endif
