// The database server's loop never waits on one peer: a negotiation or a
// request that stops half-way holds only its own connection, the
// negotiation and identification time-outs and the request limits close a
// connection with one log line naming the limit and the peer, a declared
// length reserves no memory before its bytes arrive, one peer address holds
// only its share of the connections, connections expiring one by one cost
// each expiry the same work however many are held, progress records are
// bounded, and a crafted graph of clusters costs one walk per cluster.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
using lumatest::roundTrip;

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

// A connection from the loopback address from to 127.0.0.1:port that at
// once sends hello; -1 when it cannot be made.
int connectionSending(const char* from, int port, const std::string& hello) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &sa.sin_addr);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || !sendRaw(fd, hello)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One that asks for the binary encoding and announces its version.
int announcingConnection(const char* from, int port) {
  return connectionSending(from, port, "Tl" + binaryHeader(12, DbCode::MESSAGE));
}

// The bytes of the byte order exchange and of the announcement's reply.
const size_t kNegotiated = 2, kAnnounced = 2 + 12;

// Waits (hang guard) until each connection has received want bytes (by
// default its negotiation and announcement answered) or has been ended by
// the server; the number answered.
size_t answeredOf(const std::vector<int>& fds, size_t want = kAnnounced) {
  std::vector<std::string> got(fds.size());
  std::vector<bool> done(fds.size(), false);
  size_t answered = 0, left = fds.size();
  for (int waited = 0; left > 0 && waited < 60000; waited += 10) {
    std::vector<pollfd> p;
    for (size_t i = 0; i < fds.size(); ++i)
      if (!done[i]) p.push_back(pollfd{fds[i], POLLIN, 0});
    if (::poll(p.data(), p.size(), 10) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (done[i]) continue;
      char buf[256];
      const ssize_t n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n > 0) got[i].append(buf, static_cast<size_t>(n));
      if (n > 0 && got[i].size() < want) continue;
      done[i] = true;
      --left;
      if (got[i].size() >= want) ++answered;
    }
  }
  return left == 0 ? answered : 0;
}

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

// With short time-outs: connections that stop in the negotiation, that
// negotiate and never identify themselves, or that only announce their
// version are closed, each with a log line naming the limit and the peer; a
// connection that announced its version and sent a request, or sent
// IDENTIFY (even answered anonymous), stays.
TEST(LumastorePeersTest, TimeoutsCloseOnlyConnectionsThatStopHalfWay) {
  LumastoreHome home("LUMASTORE::NEGOTIATION_TIMEOUT = 2\nLUMASTORE::IDENTIFY_TIMEOUT = 5\n");
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer announcedOnly, announced, identified, quiet;
  ASSERT_TRUE(announcedOnly.connect(server.port(), true));
  ASSERT_TRUE(announces(announcedOnly));
  ASSERT_TRUE(announced.connect(server.port(), true));
  ASSERT_TRUE(announces(announced));
  RpcHdr h;
  DbReply r;
  ASSERT_TRUE(announced.send(DbCode::GETOBJECT, {DbArg::u(2)}));
  ASSERT_TRUE(replied(announced, h, r));
  ASSERT_TRUE(identified.connect(server.port(), false));
  ASSERT_EQ(identified.identify(0, "nobody", "x"), "0x00000000 anonymous");
  ASSERT_TRUE(quiet.connect(server.port(), true));
  const int silent = zrtest::connectLoopback(server.port());
  const int formatOnly = zrtest::connectLoopback(server.port());
  ASSERT_TRUE(sendRaw(formatOnly, "T"));

  EXPECT_TRUE(zrtest::endsWithin(formatOnly, 30000)) << "format byte only";
  EXPECT_TRUE(zrtest::endsWithin(silent, 30000)) << "nothing sent";
  EXPECT_TRUE(zrtest::endsWithin(fdOf(quiet), 30000)) << "negotiated, never identified";
  EXPECT_TRUE(zrtest::endsWithin(fdOf(announcedOnly), 30000)) << "announced, no request";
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

// One address opening connection after connection, each announcing its
// version, gets MAX_PEER_CONNECTIONS of them; the rest are closed at once
// with a log line, and another address is served although the server has
// few descriptors.
TEST(LumastorePeersTest, OnePeerAddressHoldsOnlyItsShareOfTheConnections) {
  LumastoreHome home("LUMASTORE::MAX_PEER_CONNECTIONS = 40\n");
  zrtest::ChildProgram server;
  int port = -1;
  ASSERT_TRUE(lumatest::startLumastoreWith(server, home, port, [] {
    const rlimit few = {160, 160};
    return ::setrlimit(RLIMIT_NOFILE, &few) == 0;
  })) << home.log();
  std::vector<int> flood;
  for (int i = 0; i < 150; ++i) {
    const int fd = announcingConnection("127.0.0.1", port);
    ASSERT_GE(fd, 0) << i;
    flood.push_back(fd);
  }
  EXPECT_EQ(answeredOf(flood), 40u) << home.log();
  const int other = announcingConnection("127.0.0.2", port);
  ASSERT_GE(other, 0);
  EXPECT_EQ(answeredOf({other}), 1u) << home.log();
  EXPECT_NE(home.log().find("connection from 127.0.0.1: MAX_PEER_CONNECTIONS (40) reached, "
                            "connection closed"),
            std::string::npos)
      << home.log();
  for (int fd : flood) ::close(fd);
  ::close(other);
  server.signal(SIGTERM);
  int status = 0;
  EXPECT_TRUE(server.waitExit(30, &status));
}

// A value "<key>=<n>" of the "stat" answer; -1 when it is missing.
long long statValue(DbPeer& peer, const std::string& key) {
  const std::string answer = "\n" + lumatest::commandAnswer(peer, "stat");
  const size_t at = answer.find("\n" + key + "=");
  if (at == std::string::npos) return -1;
  return std::stoll(answer.substr(at + key.size() + 2));
}

// Idle connections cost a pass of the loop nothing: beside 300 announced
// connections that send nothing more, each request of one client takes a
// pass whose waits report a few descriptors, not every one watched.
TEST(LumastorePeersTest, IdleConnectionsAddNoWorkToAPass) {
  LumastoreHome home("LUMASTORE::IDENTIFY_TIMEOUT = 0\n");
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = announcingConnection("127.0.0.1", server.port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  ASSERT_EQ(answeredOf(idle), idle.size()) << home.log();
  DbPeer client;
  ASSERT_TRUE(client.connect(server.port(), true));
  ASSERT_TRUE(announces(client));
  const long long passes = statValue(client, "LoopPasses"), looked = statValue(client, "LoopLooked");
  ASSERT_GE(passes, 0) << "no loop counters in the stat answer";
  ASSERT_GE(looked, 0);
  const int requests = 200;
  for (int i = 0; i < requests; ++i) ASSERT_NE(lumatest::commandAnswer(client, "who l"), "<no reply>");
  const long long morePasses = statValue(client, "LoopPasses") - passes;
  const long long moreLooked = statValue(client, "LoopLooked") - looked;
  // Else the figure below would prove nothing.
  EXPECT_GE(morePasses, requests);
  EXPECT_LT(moreLooked, 4 * morePasses) << moreLooked << " descriptors in " << morePasses
                                        << " passes";
  for (int fd : idle) ::close(fd);
}

// The loop's work while n connections that negotiated and then stayed
// silent are closed one by one by the identification timer, 3 ms apart:
// what LoopLooked and LoopPasses grew by from the start of the count to
// after the last expiry, and how many expired in that time (all, unless a
// busy machine took longer than the time-out to make them).
struct ExpiryWork {
  long long looked = 0, passes = 0, expired = 0;
};

void expiryWork(int n, ExpiryWork& work) {
  // Long enough for the connections to be made before the first expires.
  LumastoreHome home("LUMASTORE::IDENTIFY_TIMEOUT = 10\n");
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer client;
  ASSERT_TRUE(client.connect(server.port(), true));
  ASSERT_TRUE(announces(client));
  ASSERT_GE(statValue(client, "LoopLooked"), 0) << "no loop counters in the stat answer";
  std::vector<int> silent;
  for (int i = 0; i < n; ++i) {
    const int fd = connectionSending("127.0.0.1", server.port(), "Tl");
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
    ::usleep(3000);
  }
  ASSERT_EQ(answeredOf(silent, kNegotiated), silent.size()) << home.log();
  const long long looked = statValue(client, "LoopLooked");
  const long long passes = statValue(client, "LoopPasses");
  // The silent ones still open (the client is the other reader).
  work.expired = statValue(client, "Readers") - 1;
  // Else most expired before the count began and the work measured is not
  // that of n connections held.
  ASSERT_GE(work.expired, n / 2) << home.log();
  for (int fd : silent) EXPECT_TRUE(zrtest::endsWithin(fd, 30000));
  work.looked = statValue(client, "LoopLooked") - looked;
  work.passes = statValue(client, "LoopPasses") - passes;
  for (int fd : silent) ::close(fd);
  EXPECT_EQ(server.stop(), 0);
}

// Connections expiring one by one cost each expiry what it serves, not a
// look at every connection still held. With 400 connections held and with
// 20, both within a small factor:
// - what a pass looks at, beside the readers the expiries close (each
//   counts once in LoopLooked): a wait that runs out checks a few
//   descriptors, however many are held;
// - the work per expiry.
// Both hold however the expiries group into waits on a busy machine: a
// pass looks at what it looks at whatever it serves, and expiries sharing
// a wait only lower the work per expiry.
TEST(LumastorePeersTest, ExpiringConnectionsCostWorkIndependentOfTheirNumber) {
  ExpiryWork few, many;
  ASSERT_NO_FATAL_FAILURE(expiryWork(20, few));
  ASSERT_NO_FATAL_FAILURE(expiryWork(400, many));
  const std::string figures =
      " (LoopLooked grew by " + std::to_string(many.looked) + " and " +
      std::to_string(few.looked) + ", in " + std::to_string(many.passes) + " and " +
      std::to_string(few.passes) + " passes, for " + std::to_string(many.expired) + " and " +
      std::to_string(few.expired) + " expiries)";
  ::testing::Test::RecordProperty("figures", figures);
  // Each reader the expiries close counts once in LoopLooked, and the
  // expiries took passes of the loop.
  ASSERT_GE(many.looked, many.expired) << figures;
  ASSERT_GE(few.looked, few.expired) << figures;
  ASSERT_GT(many.passes, 0) << figures;
  ASSERT_GT(few.passes, 0) << figures;
  const double perPassFew = static_cast<double>(few.looked - few.expired) / few.passes;
  const double perPassMany = static_cast<double>(many.looked - many.expired) / many.passes;
  EXPECT_LT(perPassMany, 3 * perPassFew + 8)
      << "per pass: " << perPassMany << " descriptors with 400 held, " << perPassFew
      << " with 20" << figures;
  const double perFew = static_cast<double>(few.looked) / few.expired;
  const double perMany = static_cast<double>(many.looked) / many.expired;
  EXPECT_LT(perMany, 3 * perFew + 4) << "per expiry: " << perMany << " with 400 held, " << perFew
                                     << " with 20" << figures;
}

// One host with several addresses cannot lock new sessions out: four
// addresses of this host hold as many announced and identified connections
// as MAX_PEER_CONNECTIONS lets them, more than the descriptors allow; the
// server makes room at the address holding the most (however short their
// idleness), logs that once per address, and a new session is served.
TEST(LumastorePeersTest, SeveralAddressesOfOneHostLockNoSessionOut) {
  LumastoreHome home("LUMASTORE::MAX_PEER_CONNECTIONS = 40\n");
  zrtest::ChildProgram server;
  int port = -1;
  ASSERT_TRUE(lumatest::startLumastoreWith(server, home, port, [] {
    const rlimit few = {150, 150};
    return ::setrlimit(RLIMIT_NOFILE, &few) == 0;
  })) << home.log();
  // After the announcement, a request of another code (a command without
  // answer): the connection counts as identified.
  const std::string identifying = binaryHeader(12 + 4 + 6, DbCode::COMMAND) +
                                  std::string("\0\0\0\0", 4) + std::string("who l\0", 6);
  std::vector<int> held;
  const char* const addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < 40; ++i) {
    for (const char* from : addresses) {
      const int fd = announcingConnection(from, port);
      ASSERT_GE(fd, 0) << from << " " << i;
      ASSERT_TRUE(sendRaw(fd, identifying));
      held.push_back(fd);
    }
  }
  // The server has run out of descriptors (hang guard).
  ASSERT_TRUE(zrtest::waitFor(
      [&] {
        return home.log().find("while out of descriptors") != std::string::npos ||
               home.log().find("out of descriptors, no idle reader") != std::string::npos;
      },
      60))
      << home.log();
  const int session = announcingConnection("127.0.0.1", port);
  ASSERT_GE(session, 0);
  EXPECT_EQ(answeredOf({session}), 1u) << home.log();
  const std::string log = home.log();
  for (const char* from : addresses) {
    const std::string line = std::string(" (") + from + ") closed: ";
    const size_t first = log.find(line);
    if (first == std::string::npos) continue;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged twice for " << from;
  }
  EXPECT_NE(log.find(" connections from its address while out of descriptors"), std::string::npos)
      << log;
  for (int fd : held) ::close(fd);
  ::close(session);
  server.signal(SIGTERM);
  int status = 0;
  EXPECT_TRUE(server.waitExit(30, &status));
}

// Progress records: an owner (an anonymous connection for its own) has at
// most PROGRESS_ENTRIES of them, a status
// text at most PROGRESS_TEXT_LIMIT bytes (each refusal with its code, each
// limit logged once per connection); anyone reads them; the records of a
// connection without an identity end with it, an identified user's stay.
TEST(LumastorePeersTest, ProgressRecordsAreBounded) {
  LumastoreHome home("LUMASTORE::PROGRESS_ENTRIES = 2\nLUMASTORE::PROGRESS_TEXT_LIMIT = 8\n");
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer stranger, reader, user;
  for (DbPeer* p : {&stranger, &reader, &user}) {
    ASSERT_TRUE(p->connect(server.port(), true));
    ASSERT_TRUE(announces(*p));
  }
  ASSERT_EQ(lumatest::identifyTrusted(user, home, "olga", ""), "0x00000000 olga");
  DbReply r;
  auto start = [&r](DbPeer& p) {
    EXPECT_TRUE(roundTrip(p, DbCode::ZR_START_PROGRESS, {}, r));
    return r.error == 0 ? r.id.value() : 0u;
  };
  auto update = [&r](DbPeer& p, uint32_t id, const std::string& text) {
    EXPECT_TRUE(roundTrip(p, DbCode::ZR_UPDATE_PROGRESS_STATUS,
                          {DbArg::u(id), DbArg::c(RString(text.data(), int(text.size())))}, r));
    return r.error;
  };
  auto status = [&r](DbPeer& p, uint32_t id) {
    EXPECT_TRUE(roundTrip(p, DbCode::ZR_GET_PROGRESS_STATUS, {DbArg::u(id)}, r));
    return r.error == 0 ? std::string(r.text.chars(), size_t(r.text.length()))
                        : "error " + std::to_string(r.error);
  };
  // An anonymous connection's records count for it alone.
  const uint32_t mine = start(stranger);
  ASSERT_NE(mine, 0u);
  ASSERT_NE(start(stranger), 0u);
  EXPECT_EQ(start(stranger), 0u);
  EXPECT_EQ(r.error, 35);
  EXPECT_EQ(start(stranger), 0u);
  ASSERT_NE(start(reader), 0u);
  const uint32_t olgas = start(user);
  ASSERT_NE(olgas, 0u);
  EXPECT_EQ(update(stranger, mine, "12345678"), 0);
  EXPECT_EQ(update(stranger, mine, "123456789"), 38);
  EXPECT_EQ(update(stranger, mine, std::string(4 << 20, 'x')), 38);
  EXPECT_EQ(update(user, olgas, "half"), 0);
  EXPECT_EQ(status(reader, mine), "12345678");
  EXPECT_EQ(status(reader, olgas), "half");

  const std::string log = home.log();
  for (const char* limit : {"PROGRESS_ENTRIES (2 entries)", "PROGRESS_TEXT_LIMIT (8 bytes)"}) {
    const std::string line = std::string("): ") + limit + " reached, request refused";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "once: " << log;
  }
  // The stranger leaves: its record goes with it; olga's stays after she
  // leaves.
  const int strangerFd = fdOf(stranger);
  ::shutdown(strangerFd, SHUT_RDWR);
  const int userFd = fdOf(user);
  ::shutdown(userFd, SHUT_RDWR);
  EXPECT_TRUE(zrtest::waitFor([&] { return status(reader, mine) == "error 8"; }, 60));
  EXPECT_EQ(status(reader, olgas), "half");
  EXPECT_EQ(server.stop(), 0);
}

// A chain of 64 diamonds of clusters (x in a1 and b1, both in c1, c1 in a2
// and b2, ...) is answered at once: every cluster is walked once, not once
// per path.
TEST(LumastorePeersTest, AChainOfDiamondsOfClustersIsAnsweredAtOnce) {
  const int kDiamonds = 64;
  const std::string cluster = "TType=LinkDest\nTLinkDest=Collection\nCollectionType=Cluster\n";
  auto parent = [](uint32_t id) {
    char text[32];
    std::snprintf(text, sizeof text, "Parent=0x%08x\n", id);
    return std::string(text);
  };
  // Ids from 4 in this order: top (plain, under the root), then per level
  // from the top down c, a and b (a and b in c), each c in the a of the
  // level above; x last, in a1 and in top.
  std::vector<std::pair<std::string, std::string>> objects;
  objects.push_back({"TType=LinkDest\nTLinkDest=Collection\nName=top\n", parent(2)});
  uint32_t next = 5, above = 4;
  std::vector<std::pair<uint32_t, uint32_t>> secondParents;  // (child, its b parent)
  for (int level = kDiamonds; level >= 1; --level) {
    const uint32_t c = next++, a = next++;
    ++next;  // b, right after a
    objects.push_back({cluster + "Name=c" + std::to_string(level) + "\n", parent(above)});
    objects.push_back({cluster + "Name=a" + std::to_string(level) + "\n", parent(c)});
    objects.push_back({cluster + "Name=b" + std::to_string(level) + "\n", parent(c)});
    if (level != kDiamonds) secondParents.push_back({c, above + 1});
    above = a;
  }
  const uint32_t x = next++;
  objects.push_back({"TType=LinkDest\nTLinkDest=Collection\nName=x\n", parent(above)});
  secondParents.push_back({x, above + 1});
  secondParents.push_back({x, 4});
  LumastoreHome home;
  ASSERT_TRUE(lumatest::seedObjects(home, objects)) << home.log();
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer boss;
  ASSERT_TRUE(boss.connect(server.port(), true));
  ASSERT_EQ(lumatest::identifyTrusted(boss, home, "boss", "system"), "0x00000000 boss(system)");
  DbReply r;
  for (const auto& edge : secondParents) {
    ObjIdArray one;
    one.insert(ObjectID(edge.first));
    ASSERT_TRUE(roundTrip(boss, DbCode::MVCPCOLLSCOLL,
                          {DbArg::i(0), DbArg::u(0), DbArg::u(edge.second), DbArg::a(one)}, r));
    ASSERT_EQ(r.error, 0) << edge.first << " into " << edge.second;
  }
  ObjIdArray first, second;
  first.insert(ObjectID(x));
  second.insert(ObjectID(4u));
  const bool answered =
      roundTrip(boss, DbCode::INCOLLSCLUSTER, {DbArg::a(first), DbArg::a(second)}, r);
  // A server still walking would not see a stop signal either.
  if (!answered) server.child().signal(SIGKILL);
  ASSERT_TRUE(answered);
  ASSERT_EQ(r.ids.count(), 1);
  EXPECT_EQ(r.ids[0].value(), x);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
