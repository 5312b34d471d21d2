// The database server's loop never waits on one peer: a negotiation or a
// request that stops half-way holds only its own connection, the
// negotiation and identification time-outs and the request limits close a
// connection with one log line naming the limit and the peer, and a
// declared length reserves no memory before its bytes arrive.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit/net.h"
#include "lumastorekit.h"

namespace {

using lumatest::DbPeer;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;

bool sendRaw(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A binary request header in this host's order (both ends are this host):
// length, reference 740, code.
std::string binaryHeader(int32_t length, int32_t code) {
  const int32_t fields[3] = {length, 740, code};
  return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

// The bytes that reach fd within ms, up to want of them.
std::string receiveUpTo(int fd, size_t want, int ms) {
  std::string got;
  for (int waited = 0; got.size() < want && waited < ms; waited += 10) {
    if (zrtest::readableWithin(fd, 10)) got += zrtest::receivedSoFar(fd);
  }
  return got;
}

int fdOf(DbPeer& peer) { return peer.stream().rdbuf()->fd(); }

// The next reply on peer; its first byte must come within the hang guard
// (the peer's reads block once they start).
bool replied(DbPeer& peer, RpcHdr& h, DbReply& r) {
  return zrtest::readableWithin(fdOf(peer), 20000) && peer.receive(h, r, 20);
}

// Whether an announcement on peer is answered.
bool announces(DbPeer& peer) {
  RpcHdr h;
  DbReply r;
  return peer.send(DbCode::MESSAGE, {}) && replied(peer, h, r) && h.request == DbCode::MESSAGE;
}

// The program's virtual size in kB; -1 when it cannot be read.
long vmSizeKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 7, "VmSize:") == 0) return std::stol(line.substr(7));
  return -1;
}

// A peer that sent only its format byte, one that sent nothing, and one
// that sent half a request header leave a negotiated reader's request
// answered at once (and the half request is served when its rest comes).
TEST(LumastorePeersTest, HalfNegotiationsAndHalfRequestsHoldOnlyTheirOwnConnections) {
  LumastoreHome home("LUMASTORE::NEGOTIATION_TIMEOUT = 3600\n");
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer ready, half;
  ASSERT_TRUE(ready.connect(server.port(), true));
  ASSERT_TRUE(announces(ready));
  ASSERT_TRUE(half.connect(server.port(), true));
  ASSERT_TRUE(announces(half));

  const int silent = zrtest::connectLoopback(server.port());
  ASSERT_GE(silent, 0);
  const int formatOnly = zrtest::connectLoopback(server.port());
  ASSERT_GE(formatOnly, 0);
  ASSERT_TRUE(sendRaw(formatOnly, "T"));
  // The server has taken the format byte once it sends its byte order.
  EXPECT_EQ(receiveUpTo(formatOnly, 2, 20000).size(), 2u);

  std::string request = binaryHeader(16, DbCode::GETOBJECT);
  const uint32_t root = 2;
  request.append(reinterpret_cast<const char*>(&root), sizeof root);
  ASSERT_TRUE(sendRaw(fdOf(half), request.substr(0, 6)));

  RpcHdr h;
  DbReply r;
  ASSERT_TRUE(ready.send(DbCode::GETOBJECT, {DbArg::u(2)}));
  ASSERT_TRUE(replied(ready, h, r)) << home.log();
  EXPECT_EQ(h.request, DbCode::GETOBJECT);
  EXPECT_EQ(r.error, 0);

  ASSERT_TRUE(sendRaw(fdOf(half), request.substr(6)));
  ASSERT_TRUE(replied(half, h, r));
  EXPECT_EQ(h.request, DbCode::GETOBJECT);
  EXPECT_EQ(r.error, 0);
  ::close(silent);
  ::close(formatOnly);
  EXPECT_EQ(server.stop(), 0);
}

// With short time-outs: connections that stop in the negotiation, or that
// negotiate and never identify themselves, are closed, each with a log line
// naming the limit and the peer; a connection that announced its version or
// sent IDENTIFY (even answered anonymous) stays.
TEST(LumastorePeersTest, TimeoutsCloseOnlyConnectionsThatStopHalfWay) {
  LumastoreHome home("LUMASTORE::NEGOTIATION_TIMEOUT = 2\nLUMASTORE::IDENTIFY_TIMEOUT = 5\n");
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer announced, identified, quiet;
  ASSERT_TRUE(announced.connect(server.port(), true));
  ASSERT_TRUE(announces(announced));
  ASSERT_TRUE(identified.connect(server.port(), false));
  ASSERT_EQ(identified.identify(0, "nobody", "x"), "0x00000000 anonymous");
  ASSERT_TRUE(quiet.connect(server.port(), true));
  const int silent = zrtest::connectLoopback(server.port());
  const int formatOnly = zrtest::connectLoopback(server.port());
  ASSERT_TRUE(sendRaw(formatOnly, "T"));

  EXPECT_TRUE(zrtest::endsWithin(formatOnly, 30000)) << "format byte only";
  EXPECT_TRUE(zrtest::endsWithin(silent, 30000)) << "nothing sent";
  EXPECT_TRUE(zrtest::endsWithin(fdOf(quiet), 30000)) << "negotiated, never identified";
  EXPECT_TRUE(announces(announced));
  EXPECT_TRUE(announces(identified));

  const std::string log = home.log();
  EXPECT_NE(log.find("(127.0.0.1): NEGOTIATION_TIMEOUT (2 s) reached"), std::string::npos) << log;
  EXPECT_NE(log.find("(127.0.0.1): IDENTIFY_TIMEOUT (5 s) reached"), std::string::npos) << log;
  ::close(silent);
  ::close(formatOnly);
  EXPECT_EQ(server.stop(), 0);
}

// Eight identified connections each send one header claiming the largest
// request and stop: the server's size does not follow the claims. Eight
// connections that have not identified themselves and claim more than the
// early limit are closed, with the limit named in the log.
TEST(LumastorePeersTest, DeclaredLengthsReserveNothingBeforeTheirBytes) {
  LumastoreHome home;
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer probe;
  ASSERT_TRUE(probe.connect(server.port(), true));
  ASSERT_TRUE(announces(probe));
  const long before = vmSizeKb(server.child().pid());
  ASSERT_GT(before, 0);

  const std::string claim = binaryHeader(rpcbuf::kDefaultMaxRequestLength, DbCode::GETOBJECT) +
                            std::string("\x02\0\0\0\0", 5);
  std::vector<std::unique_ptr<DbPeer>> known, unknown;
  for (int i = 0; i < 8; ++i) {
    known.emplace_back(new DbPeer);
    ASSERT_TRUE(known.back()->connect(server.port(), true));
    ASSERT_TRUE(announces(*known.back()));
    ASSERT_TRUE(sendRaw(fdOf(*known.back()), claim));
    unknown.emplace_back(new DbPeer);
    ASSERT_TRUE(unknown.back()->connect(server.port(), true));
    ASSERT_TRUE(sendRaw(fdOf(*unknown.back()), claim));
  }
  for (auto& peer : unknown) EXPECT_TRUE(zrtest::endsWithin(fdOf(*peer), 20000));
  // The claims have all been read once a later request is answered.
  ASSERT_TRUE(announces(probe));
  const long after = vmSizeKb(server.child().pid());
  EXPECT_LT(after - before, 64 * 1024) << "kB grown: " << after - before;
  // The identified connections stay, waiting for their bytes.
  for (auto& peer : known) EXPECT_FALSE(zrtest::readableWithin(fdOf(*peer), 0));

  const std::string log = home.log();
  EXPECT_NE(log.find("(127.0.0.1): UNIDENTIFIED_REQUEST_LIMIT (65536 bytes) reached by a request "
                     "of 67108864 bytes"),
            std::string::npos)
      << log;
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
