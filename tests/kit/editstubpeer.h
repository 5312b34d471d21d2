// A session peer (KvPeer, text encoding) for one EditStub, as the fixture of
// the EditStub suites: start() makes the peer and the stub (identified as
// the given user), answer(code, body) scripts the reply body of a request
// code, codes() lists the codes received after the identification, text()
// scripts the stored text (request 12; textReply() is its reply body) and
// records() builds the reply body of a records-by-id query (request 11).
// Header-only: the kit library does not link the client stub.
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

// A session peer for one EditStub; answer(code, body) scripts a reply body.
class EditStubPeer : public ::testing::Test {
 protected:
  EditStubPeer() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {}
  void start(const std::string& identity = "guest") {
    peer_.reset(new KvPeer(false, KvPeer::Ready()));
    answer(24, [identity](const KvRequest&) { return KvPeer::str("0x00000009 " + identity); });
    stub_ = new EditStub("127.0.0.1", peer_->port(), false, false, false);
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
  // Replies: the stored text (12), the anchor ids (8), records by id (11,
  // each request answered by records(q)).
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

  zrtest::FreshLoop loop_;
  zrtest::EnvScope distributed_, compress_;
  std::unique_ptr<KvPeer> peer_;
  EditStubPtr stub_;
};

}  // namespace zrtest

#endif
