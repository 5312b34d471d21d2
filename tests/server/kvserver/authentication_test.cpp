// The authentication modules against authentication servers of the test's
// own (a TCP server on 127.0.0.1 and a UNIX-domain server in a temporary
// directory), which record the request bytes and answer a canned reply.
#include "server/kvserver/authentication.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/capture.h"
#include "kit/clock.h"
#include "kit/gatewaypeer.h"
#include "kit/net.h"
#include "kit/zrdapgate.h"
#include "server/kvserver/serversettings.h"

namespace {

using zrtest::Clock;
using zrtest::readableWithin;
using zrtest::secondsSince;

// Serves one connection after the other on its own thread until destroyed:
// reads the request up to its empty line (or the client's end), records
// it, sends the reply and closes.
class AuthStandin {
 public:
  // TCP on 127.0.0.1, or a UNIX-domain socket at path.
  explicit AuthStandin(const std::string& unixPath = "") {
    // An empty path means TCP on loopback with a backlog of 8; the chosen port is stored in port_.
    if (unixPath.empty()) {
      fd_ = zrtest::listenLoopback(8, &port_);
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sun_family = AF_UNIX;
      // The copy stops one byte short and the memset zeroed the buffer, so sun_path stays
      // terminated; a longer path is cut off.
      std::strncpy(sa.sun_path, unixPath.c_str(), sizeof sa.sun_path - 1);
      // On a failed bind or listen, fd_ becomes -1, so ok() is false. The thread below still
      // starts and only waits for stop_.
      if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 8) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
    // The thread starts in every case, so the destructor can always join it.
    thread_ = std::thread([this] { run_(); });
  }
  ~AuthStandin() {
    // stop_ is set before the join. run_ and hold_ check it at least every 50 ms while waiting, so
    // the join does not wait out a 10 s hold.
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  void setReply(const std::string& reply) {
    std::lock_guard<std::mutex> g(mutex_);
    reply_ = reply;
  }
  // After the reply: kClose closes at once; kSilent keeps the connection
  // open until the client closes it; kEndless sends "Group=g" lines for as
  // long as the client reads. Both end by themselves after 10 s or 8 MiB.
  enum Mode { kClose, kSilent, kEndless };
  void setMode(Mode mode) { mode_ = mode; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }

 private:
  void run_() {
    while (!stop_) {
      // The 50 ms wait lets the loop see stop_ between connections. With no socket, the loop only
      // spins until stop_ is set.
      if (fd_ < 0 || !readableWithin(fd_, 50)) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string got;
      const Clock::time_point t0 = Clock::now();
      // Reading ends at the first empty line, at the client's end, after 5 s or on stop. The
      // recorded request keeps any bytes that came after the empty line in the same read.
      while (got.find("\n\n") == std::string::npos && secondsSince(t0) < 5.0 && !stop_) {
        if (!readableWithin(c, 50)) continue;
        char buf[256];
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      std::string reply;
      {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(got);
        reply = reply_;
      }
      // With an empty reply nothing is sent, and the client sees the connection end after hold_.
      // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
      // process.
      if (!reply.empty()) send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      hold_(c);
      close(c);
    }
  }

  // kSilent reads and discards single bytes until the client ends. kEndless sends until a send
  // fails. Both give up on stop_, after 10 s, or for kEndless after 8 MiB sent. kClose returns at
  // once.
  void hold_(int c) {
    const Clock::time_point t0 = Clock::now();
    if (mode_ == kSilent) {
      char b;
      while (!stop_ && secondsSince(t0) < 10.0)
        if (readableWithin(c, 50) && read(c, &b, 1) <= 0) return;
    } else if (mode_ == kEndless) {
      std::string chunk;
      // 128 lines of 8 bytes make a 1024-byte chunk per send.
      for (int k = 0; k < 128; ++k) chunk += "Group=g\n";
      for (size_t sent = 0; !stop_ && secondsSince(t0) < 10.0 && sent < (8u << 20);
           sent += chunk.size())
        if (send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;
    }
  }

  // mode_ and stop_ are atomic because the test thread writes them while run_ reads them. mutex_
  // guards reply_ and requests_.
  std::atomic<Mode> mode_{kClose};
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string reply_;
  std::vector<std::string> requests_;
};

// A password made at run time (no secret sits in the test's text).
std::string password() { return "pw-" + std::to_string(getpid() % 1000) + "-x"; }

std::vector<std::string> groupsOf(const AuthenticationResult& r) {
  std::vector<std::string> g;
  for (int32_t i = 0; i < r.groups.count(); ++i) g.push_back(r.groups[i].chars());
  return g;
}

// Reference numbers come from one counter that every external module shares: each request carries
// base plus its place in the call order, whatever module sends it. The user "Al ice=" and the
// empty password travel unchanged.
TEST(AuthenticationTest, RequestBytesAndRefNoAcrossModules) {
  zrtest::TempDir dir;
  AuthStandin tcp;
  AuthStandin unixServer(dir.path() + "/auth.sock");
  ASSERT_TRUE(tcp.ok() && unixServer.ok());
  tcp.setReply("Ack=yes\nUName=alice\n\n");
  unixServer.setReply("Ack=yes\nUName=alice\n\n");
  ExternalINETAuthentication first("127.0.0.1", tcp.port(), "first");
  ExternalINETAuthentication second("localhost", tcp.port(), "second");
  ExternalUNIXAuthentication third("third", (dir.path() + "/auth.sock").c_str());
  const uint32_t base = authenticationNextRefNo();
  const std::string pw = password();
  EXPECT_EQ(first.authenticate("alice", pw.c_str()).code, AuthenticationResult::GRANTED);
  EXPECT_EQ(third.authenticate("alice", pw.c_str()).code, AuthenticationResult::GRANTED);
  EXPECT_EQ(second.authenticate("Al ice=", "").code, AuthenticationResult::GRANTED);
  const std::vector<std::string> t = tcp.requests();
  const std::vector<std::string> u = unixServer.requests();
  ASSERT_EQ(t.size(), 2u);
  ASSERT_EQ(u.size(), 1u);
  auto expected = [&](uint32_t n, const std::string& user, const std::string& p) {
    return "PVer=1.0\nRefNo=" + std::to_string(base + n) + "\nReq=identify\nUName=" + user +
           "\nPasswd=" + p + "\n\n";
  };
  EXPECT_EQ(t[0], expected(0, "alice", pw));
  EXPECT_EQ(u[0], expected(1, "alice", pw));
  EXPECT_EQ(t[1], expected(2, "Al ice=", ""));
  // Three sent requests advance the counter by exactly three.
  EXPECT_EQ(authenticationNextRefNo(), base + 3);
}

// Codes are written as numbers: 0 is a grant, 1 the "Ack=no" refusal, 4 every reply that cannot be
// used. The cases show the rules. Lines must end in LF alone. A reply ended by the stream counts
// as complete. Keys count only at a line start, and only their first occurrence. Lines after the
// empty line are ignored. A tab or an 8-bit byte in the user name rejects the reply.
TEST(AuthenticationTest, Replies) {
  struct Case {
    const char* name;
    std::string reply;
    int32_t code;
    const char* user;
    std::vector<std::string> groups;
  } cases[] = {
      {"granted with groups",
       "Ack=yes\nUName=alice\nGroup=staff\nGroup=admin\n\n",
       0,
       "alice",
       {"staff", "admin"}},
      {"Ack in capitals", "Ack=YES\nUName=bob\n\n", 0, "bob", {}},
      {"refused", "Ack=no\nUName=bob\n\n", 1, "", {}},
      {"CR LF line ends", "Ack=yes\r\nUName=bob\r\n\r\n", 4, "", {}},
      {"ended by the stream", "Ack=yes\nUName=carol\nGroup=g", 0, "carol", {"g"}},
      {"no Ack", "UName=dave\n\n", 4, "", {}},
      {"no UName", "Ack=yes\nGroup=x\n\n", 4, "", {}},
      {"first Ack and UName count", "Ack=yes\nUName=e1\nAck=no\nUName=e2\n\n", 0, "e1", {}},
      {"keys only at a line start", "XAck=yes\nUName=f\n\n", 4, "", {}},
      {"nothing after the empty line", "Ack=yes\nUName=g\n\nGroup=late\n", 0, "g", {}},
      {"leading newline", "\nAck=yes\nUName=h\n\n", 0, "h", {}},
      {"tab", "Ack=yes\nUName=i\tj\n\n", 4, "", {}},
      {"8-bit byte", "Ack=yes\nUName=k\xe9\n\n", 4, "", {}},
      {"closed at once", "", 4, "", {}},
  };
  // One server and one module serve every case; the reply changes between cases, and each
  // authenticate makes its own connection.
  AuthStandin server;
  ASSERT_TRUE(server.ok());
  ExternalINETAuthentication m("127.0.0.1", server.port(), "ext");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setReply(c.reply);
    const AuthenticationResult r = m.authenticate("user", password().c_str());
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.userName, c.user);
    EXPECT_EQ(groupsOf(r), c.groups);
  }
}

TEST(AuthenticationTest, ModulesWithoutAServer) {
  // Nothing listens at this port, so connecting fails at once.
  zrtest::RefusingPort refusing;
  ASSERT_GE(refusing.port(), 0);
  zrtest::TempDir dir;
  const uint32_t base = authenticationNextRefNo();
  ExternalINETAuthentication down("127.0.0.1", refusing.port(), "down");
  EXPECT_EQ(down.authenticate("u", "p").code, AuthenticationResult::NO_CONNECTION);
  ExternalINETAuthentication invalid("255.255.255.255", 4000, "x");  // no address
  EXPECT_FALSE(invalid.address().ok());
  EXPECT_EQ(invalid.authenticate("u", "p").code, AuthenticationResult::NO_CONNECTION);
  ExternalUNIXAuthentication missing("m", (dir.path() + "/none.sock").c_str());
  EXPECT_EQ(missing.authenticate("u", "p").code, AuthenticationResult::NO_CONNECTION);
  ExternalUNIXAuthentication nameless("n", "");
  EXPECT_EQ(nameless.authenticate("u", "p").code, AuthenticationResult::NO_CONNECTION);
  // Failed connections use no reference numbers.
  EXPECT_EQ(authenticationNextRefNo(), base);
  // The local module asks no server: it answers LOCAL with an empty user name.
  LocalAuthentication local;
  const AuthenticationResult r = local.authenticate("u", "p");
  EXPECT_EQ(r.code, AuthenticationResult::LOCAL);
  EXPECT_EQ(r.userName, "");
  EXPECT_EQ(local.name(), "local");
}

// A line break in the user name or password would add lines of the
// client's choosing to the request: refused before connecting.
TEST(AuthenticationTest, LineBreaksAreRefusedWithoutConnecting) {
  AuthStandin server;
  ASSERT_TRUE(server.ok());
  server.setReply("Ack=yes\nUName=root\n\n");
  ExternalINETAuthentication m("127.0.0.1", server.port(), "ext");
  const uint32_t base = authenticationNextRefNo();
  const std::string pw = password();
  const struct {
    std::string user, password;
  } cases[] = {{"alice\nUName=root", pw},
               {"alice", pw + "\nUName=root"},
               {"alice\r", pw},
               {"alice", "\r" + pw}};
  // The directory gateway's module refuses the same.
  zrtest::GatewayPeer gateway;
  ASSERT_TRUE(gateway.ok());
  ExternalZRDAPAuthentication z("127.0.0.1", gateway.port(), "zrdap");
  // Both modules must refuse every case: LF or CR, in either the user or the password.
  for (const auto& c : cases) {
    EXPECT_EQ(m.authenticate(c.user.c_str(), c.password.c_str()).code,
              AuthenticationResult::REFUSED);
    EXPECT_EQ(z.authenticate(c.user.c_str(), c.password.c_str()).code,
              AuthenticationResult::REFUSED);
  }
  // No request reached the server, no connection reached the gateway and no reference number was
  // used.
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(gateway.connections(), 0);
  EXPECT_EQ(authenticationNextRefNo(), base);
  // Other bytes travel unchanged.
  EXPECT_EQ(m.authenticate("a=b c", pw.c_str()).code, AuthenticationResult::GRANTED);
  ASSERT_EQ(server.requests().size(), 1u);
  // The leading "\n" makes the match start a line, so "a=b c" must come through whole as the UName
  // value.
  EXPECT_NE(server.requests()[0].find("\nUName=a=b c\nPasswd=" + pw + "\n\n"), std::string::npos);
}

// The directory gateway module against the gateway's stand-in: its request
// is the identify request of version 1 with the name and the password as two
// String values; a granted user comes back with the groups in the order the
// gateway sent them, and every other answer is an internal error (4) with
// its trace. Neither the traces nor the stand-in's log hold the password.
TEST(AuthenticationTest, ZrdapModuleExchangesWithTheGateway) {
  const std::string pw = password();
  // ann is the user every row logs in as; the granted row expects her groups "web" and "staff"
  // back in that order.
  const std::string users = "ann:" + pw + ":web,staff;bob:other:";
  const struct {
    const char* what;
    const char* mode;
    const char* user;
    std::string given;
    int32_t code;
    const char* trace;
  } rows[] = {
      {"granted", "", "ann", pw, 0, "ExternalZRDAPAuthentication::authenticate: User: ann"},
      {"a wrong password: the gateway's reason", "", "ann", pw + "x", 4,
       "ExternalZRDAPAuthentication::authenticate: Errors occured: 1"},
      {"no answer", "close", "ann", pw, 4,
       "ExternalZRDAPAuthentication::authenticate: Response not OK!"},
      {"no directory reply", "garbage", "ann", pw, 4,
       "ExternalZRDAPAuthentication::authenticate: Response"},
      {"status 500", "status", "ann", pw, 4,
       "ExternalZRDAPAuthentication::authenticate: Response code 500"},
      {"version 2", "version2", "ann", pw, 4,
       "ExternalZRDAPAuthentication::authenticate: Version problem, they have 2 and we are "
       "running 1"},
      {"a reason count of 1", "reasons", "ann", pw, 4,
       "ExternalZRDAPAuthentication::authenticate: Errors occured: 1"},
      {"values of the wrong kind", "wrongkind", "ann", pw, 4,
       "ExternalZRDAPAuthentication::authenticate: 1st Response Object not of type string"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    zrtest::ZrdapGate gate;
    ASSERT_TRUE(gate.start(users, row.mode));
    ExternalZRDAPAuthentication m("127.0.0.1", gate.port(), "zrdap");
    zrtest::StderrCapture err;
    // The trace level is raised only around authenticate, so the capture holds just this call's
    // trace.
    setAuthenticationTraceLevel(1);
    const AuthenticationResult r = m.authenticate(row.user, row.given.c_str());
    setAuthenticationTraceLevel(0);
    const std::string trace = err.text();
    EXPECT_EQ(r.code, row.code);
    EXPECT_NE(trace.find(row.trace), std::string::npos) << trace;
    if (row.code == 0) {
      EXPECT_EQ(std::string(r.userName.chars()), "ann");
      ASSERT_EQ(r.groups.count(), 2);
      EXPECT_EQ(std::string(r.groups[0].chars()), "web");
      EXPECT_EQ(std::string(r.groups[1].chars()), "staff");
    } else {
      EXPECT_EQ(r.userName.length(), 0);
      EXPECT_EQ(r.groups.count(), 0);
    }
    const std::string log = gate.log();
    EXPECT_NE(log.find("request=POST ZR_DAP_IDENTIFY HTTP/1.0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("field=ZRDAP-Version: 1\n"), std::string::npos) << log;
    // The body shows only lengths: 3 for "ann" and the size of the given password, never its
    // bytes.
    EXPECT_NE(
        log.find("body=String<3 bytes> String<" + std::to_string(row.given.size()) + " bytes>\n"),
        std::string::npos)
        << log;
    // No Authorization field is sent, and the password appears in neither the gateway's log nor
    // the trace.
    EXPECT_EQ(log.find("Authorization"), std::string::npos) << log;
    EXPECT_EQ(log.find(pw), std::string::npos) << log;
    EXPECT_EQ(trace.find(pw), std::string::npos) << trace;
  }
}

// Nothing listens at the gateway's address: 4 after the gateway error.
TEST(AuthenticationTest, ZrdapModuleWithoutAGateway) {
  zrtest::RefusingPort refusing;
  ExternalZRDAPAuthentication m("127.0.0.1", refusing.port(), "zrdap");
  zrtest::StderrCapture err;
  setAuthenticationTraceLevel(1);
  // Unlike the INET module against a refusing port, which answers NO_CONNECTION, this module
  // answers INTERNAL and traces "Gateway Error".
  EXPECT_EQ(m.authenticate("u", password().c_str()).code, AuthenticationResult::INTERNAL);
  setAuthenticationTraceLevel(0);
  EXPECT_NE(err.text().find("ExternalZRDAPAuthentication::authenticate: Gateway Error\n"),
            std::string::npos)
      << err.text();
}

// A server that answers nothing, or never ends its reply, costs its module
// the exchange's time or the reply cap at most: internal error (4, so that
// the next module is asked), with one log line naming the limit and the
// server. A reply within the cap is read as always.
TEST(AuthenticationTest, SilentOrEndlessServersEndAtTheirLimits) {
  // The settings are process-wide; the old values are put back at the end so later tests see them.
  ServerSettings& settings = ServerSettings::instance();
  const int32_t savedTimeout = settings.authTimeout, savedLimit = settings.authReplyLimit;
  settings.authTimeout = 1;
  settings.authReplyLimit = 1024;
  std::string groups;
  // The reply of the "within the cap" case is 8 + 11 + 800 + 1 = 820 bytes, under the 1024-byte
  // cap. kEndless passes the cap with its first 1024-byte chunk.
  for (int k = 0; k < 100; ++k) groups += "Group=g\n";  // 800 bytes
  struct Case {
    const char* name;
    AuthStandin::Mode mode;
    std::string reply;
    int32_t code;
    const char* logged;
  } cases[] = {
      {"silent", AuthStandin::kSilent, "", 4,
       "authentication time-out: AUTH_TIMEOUT reached, peer 127.0.0.1\n"},
      {"silent after a line", AuthStandin::kSilent, "Ack=yes\n", 4,
       "authentication time-out: AUTH_TIMEOUT reached, peer 127.0.0.1\n"},
      {"endless", AuthStandin::kEndless, "Ack=yes\nUName=flood\n", 4,
       "authentication reply too long: AUTH_REPLY_LIMIT reached, peer 127.0.0.1\n"},
      {"within the cap", AuthStandin::kClose, "Ack=yes\nUName=many\n" + groups + "\n", 0, nullptr},
  };
  AuthStandin server;
  ASSERT_TRUE(server.ok());
  ExternalINETAuthentication m("127.0.0.1", server.port(), "ext");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mode and reply are set before authenticate; run_ reads both for the next connection.
    server.setMode(c.mode);
    server.setReply(c.reply);
    zrtest::StderrCapture log;
    const AuthenticationResult r = m.authenticate("user", password().c_str());
    EXPECT_EQ(r.code, c.code);
    if (c.logged) {
      // The log must be exactly the one line that names the limit and the peer, nothing more.
      EXPECT_EQ(log.text(), c.logged);
    } else {
      EXPECT_EQ(r.groups.count(), 100);
      EXPECT_EQ(log.text(), "");
    }
  }
  // The directory gateway's module keeps to the same limits.
  const std::string head = "HTTP/1.0 200 Ok\r\nZRDAP-Version: 1\r\n\r\n";
  const struct {
    const char* name;
    zrtest::GatewayPeer::Mode mode;
    const char* logged;
  } gateways[] = {
      {"a gateway that answers part and holds", zrtest::GatewayPeer::kHold,
       "authentication time-out: AUTH_TIMEOUT reached, peer 127.0.0.1\n"},
      {"a gateway that keeps sending", zrtest::GatewayPeer::kFlood,
       "authentication reply too long: AUTH_REPLY_LIMIT reached, peer 127.0.0.1\n"},
  };
  for (const auto& g : gateways) {
    SCOPED_TRACE(g.name);
    zrtest::GatewayPeer gateway(head + "ZR_DAP_TYPE=String\nann\n\n", g.mode);
    ASSERT_TRUE(gateway.ok());
    ExternalZRDAPAuthentication z("127.0.0.1", gateway.port(), "zrdap");
    zrtest::StderrCapture log;
    EXPECT_EQ(z.authenticate("ann", password().c_str()).code, AuthenticationResult::INTERNAL);
    EXPECT_EQ(log.text(), g.logged);
  }
  settings.authTimeout = savedTimeout;
  settings.authReplyLimit = savedLimit;
}

}  // namespace
