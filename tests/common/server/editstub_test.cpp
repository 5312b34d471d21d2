// EditStub: its three flags reach the negotiation and the ready word
// unchanged, always with protocol version 740, and the automatic
// identification runs.
#include "common/server/editstub.h"

#include <gtest/gtest.h>

#include <vector>

#include "kit/capture.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"

namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

TEST(EditStub, FlagsAndVersionReachTheServer) {
  zrtest::EnvScope distributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope compress("KVCOMPRESS", nullptr);
  struct Case {
    bool binary, distributed, compress;
    uint32_t readyBits;  // bit 31 distributed, bit 30 compression
  } cases[] = {
      {true, true, false, 0x80000000u},
      {false, false, true, 0x40000000u},
      {true, false, false, 0},
  };
  for (const Case& c : cases) {
    zrtest::FreshLoop loop;
    KvPeer peer(true, KvPeer::Ready());
    peer.on(24, [](const KvRequest& q) {
      return std::vector<KvReply>{{q.number, 24, KvPeer::str("0x00000009 guest"), 0, false}};
    });
    EditStubPtr stub = new EditStub("127.0.0.1", peer.port(), c.binary, c.distributed, c.compress);
    EXPECT_EQ(stub->error(), 0);
    EXPECT_EQ(peer.binary(), c.binary);
    EXPECT_EQ(peer.clientWord() & 0x3FFF, 740u);
    EXPECT_EQ(peer.clientWord() & 0xC0000000u, c.readyBits);
    EXPECT_EQ(stub->identity(), "guest");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].code, 24);
  }
}

}  // namespace
