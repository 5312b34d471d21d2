#include "common/utils/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/clock.h"
#include "kit/inet.h"
#include "kit/net.h"
#include "kit/strings.h"

namespace {

using zrtest::literal;
using zrtest::loopback;
using zrtest::runInChild;
using zrtest::secondsSince;
using zrtest::VerboseScope;

// Enables the socket topic of the debug log for its lifetime.
class TopicScope {
 public:
  TopicScope() {
    Verbose::setInstance(new Verbose);
    Verbose::instance()->setTopics("UTILS_SOCKET");
  }
  ~TopicScope() { Verbose::setInstance(nullptr); }
};

// A descriptor of no importance (the null device).
int spareFd() { return open("/dev/null", O_RDWR); }

bool isClosed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// In a forked child: from now on, any pause (sleep, nanosleep) ends the
// process with SIGSYS. False when the filter could not be installed.
bool forbidPauses() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clock_nanosleep, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_nanosleep, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Forks a child that, once go() is called, waits delayMs, runs body on the
// inherited descriptors and exits. Counting the delay from go() (called
// just before the call under test) keeps the fork out of the timing. The
// destructor lets the child go if need be, then waits for it.
class DelayedPeer {
 public:
  DelayedPeer(int delayMs, const std::function<void()>& body) {
    int p[2];
    if (pipe(p) != 0) p[0] = p[1] = -1;
    std::fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      alarm(10);  // never outlive a broken test
      close(p[1]);
      char c;
      while (::read(p[0], &c, 1) < 0 && errno == EINTR) {
      }
      usleep(static_cast<useconds_t>(delayMs) * 1000);
      body();
      _exit(0);
    }
    close(p[0]);
    go_ = p[1];
  }
  ~DelayedPeer() {
    go();
    int status;
    waitpid(pid_, &status, 0);
  }
  void go() {
    if (go_ < 0) return;
    close(go_);
    go_ = -1;
  }

 private:
  pid_t pid_;
  int go_;
};

// Fills the send buffer of a non-blocking descriptor until it would block,
// and stays so: data still moving to the peer can free room after the first
// EAGAIN, so it fills again until a pause frees nothing.
void fillSendBuffer(int fd) {
  ASSERT_EQ(set_fd_blocking(fd, false), 0);
  std::vector<char> junk(65536, 'j');
  for (bool wrote = true; wrote;) {
    wrote = false;
    while (::write(fd, junk.data(), junk.size()) > 0) wrote = true;
    ASSERT_EQ(errno, EAGAIN);
    usleep(20000);
  }
}

std::string unixPath(const zrtest::TempDir& dir, size_t length) {
  std::string p = dir.path() + "/";
  if (p.size() < length) p.append(length - p.size(), 's');
  return p;
}

// ---------------------------------------------------------------------------
// INETAddress

TEST(INETAddressTest, ParsesDottedQuadsOrStaysEmpty) {
  struct Case {
    const char* text;
    int port;
    bool ok;
    const char* ip;
    int storedPort;
  } cases[] = {
      {"127.0.0.1", 8080, true, "127.0.0.1", 8080},
      {"10.20.30.40", 65535, true, "10.20.30.40", 65535},
      {"192.168.1", 1, true, "192.168.0.1", 1},  // inet_addr's short forms
      {"0.0.0.0", 7, true, "0.0.0.0", 7},
      {"0.0.0.0", 0, false, "0.0.0.0", 0},  // parsed, but nothing set
      {"255.255.255.255", 80, false, "0.0.0.0", 0},
      {"host.example", 80, false, "0.0.0.0", 0},
      {"1.2.3.4.5", 80, false, "0.0.0.0", 0},
      {"", 80, false, "0.0.0.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    INETAddress a(c.text, c.port);
    EXPECT_EQ(a.ok(), c.ok);
    EXPECT_STREQ(a.ipString(), c.ip);
    EXPECT_EQ(a.port(), c.storedPort);
    EXPECT_EQ(a.raw().sin_family, AF_INET);
  }
  INETAddress empty;
  EXPECT_FALSE(empty.ok());
  EXPECT_EQ(empty.port(), 0);
  EXPECT_STREQ(empty.ipString(), "0.0.0.0");
}

TEST(INETAddressTest, FailedParseIsTracedOnlyWhenVerbose) {
  {
    zrtest::StderrCapture err;
    INETAddress a("nonsense", 1);
    EXPECT_EQ(err.text(), "");
  }
  VerboseScope verbose(1);
  zrtest::StderrCapture err;
  INETAddress good("1.2.3.4", 1);
  INETAddress bad("255.255.255.255", 1);
  EXPECT_EQ(err.text(), "INETAddress::INETAddress(const char*,int): ::inet_addr() failed\n");
}

TEST(INETAddressTest, CopiesTheWholeSockaddr) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(4321);
  sa.sin_addr.s_addr = inet_addr("10.0.0.9");
  std::memset(sa.sin_zero, 0x5a, sizeof sa.sin_zero);

  INETAddress a(sa);
  EXPECT_EQ(std::memcmp(&a.raw(), &sa, sizeof sa), 0);
  EXPECT_EQ(a, INETAddress("10.0.0.9", 4321));  // zero bytes are not compared
  INETAddress b;
  b = sa;
  EXPECT_EQ(std::memcmp(&b.raw(), &sa, sizeof sa), 0);
}

TEST(INETAddressTest, OrderIsStrictTotalAndConsistentWithEquality) {
  std::vector<INETAddress> all = {INETAddress(),
                                  INETAddress("0.0.0.1", 0),
                                  INETAddress("1.0.0.2", 1),
                                  INETAddress("2.0.0.1", 1),
                                  INETAddress("2.0.0.1", 256),
                                  INETAddress("2.0.0.1", 2),
                                  INETAddress("9.9.9.9", 65535),
                                  INETAddress("127.0.0.1", 80)};
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = 0; j < all.size(); ++j) {
      const INETAddress& a = all[i];
      const INETAddress& b = all[j];
      int relations = (a < b) + (b < a) + (a == b);
      EXPECT_EQ(relations, 1) << i << " vs " << j;
      EXPECT_EQ(a == b, i == j) << i << " vs " << j;
      for (const INETAddress& c : all) {
        if (a < b && b < c) {
          EXPECT_TRUE(a < c);
        }
      }
    }
  }
  // The address decides before the port, whatever the ports.
  const bool lowFirst = INETAddress("2.0.0.1", 1) < INETAddress("2.0.0.2", 1);
  EXPECT_EQ(INETAddress("2.0.0.1", 65535) < INETAddress("2.0.0.2", 1), lowFirst);
  EXPECT_EQ(INETAddress("2.0.0.2", 65535) < INETAddress("2.0.0.1", 1), !lowFirst);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Words are compared as stored (network order read as host integers): on
  // a little-endian host the last byte of the address weighs most.
  EXPECT_TRUE(INETAddress("2.0.0.1", 5) < INETAddress("1.0.0.2", 5));
  EXPECT_TRUE(INETAddress("1.1.1.1", 256) < INETAddress("1.1.1.1", 1));
#endif
}

// ---------------------------------------------------------------------------
// Descriptor helpers

TEST(SocketHelpersTest, BlockingModeAndWaits) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int flagsBefore = fcntl(sv[0], F_GETFL);
  EXPECT_EQ(fd_is_blocking(sv[0]), 1);
  EXPECT_EQ(set_fd_blocking(sv[0], false), 0);
  EXPECT_EQ(fd_is_blocking(sv[0]), 0);
  EXPECT_EQ(fcntl(sv[0], F_GETFL), flagsBefore | O_NONBLOCK);
  EXPECT_EQ(set_fd_blocking(sv[0], true), 0);
  EXPECT_EQ(fcntl(sv[0], F_GETFL), flagsBefore);

  EXPECT_EQ(wait_writable(sv[0]), 1);
  ASSERT_EQ(::write(sv[1], "x", 1), 1);
  EXPECT_EQ(wait_readable(sv[0]), 1);

  close(sv[0]);
  close(sv[1]);
  EXPECT_LT(fd_is_blocking(sv[0]), 0);
  EXPECT_LT(set_fd_blocking(sv[0], true), 0);
  EXPECT_EQ(wait_readable(sv[0]), -1);
  EXPECT_EQ(errno, EBADF);
}

// ---------------------------------------------------------------------------
// TCP over loopback

TEST(INETSocketTest, ListenConnectAcceptAndTalk) {
  INETSocket server(INETSocket::ListenPort(0));
  ASSERT_TRUE(server.isOpen());
  EXPECT_TRUE(server.listening());
  EXPECT_TRUE(server.blocking());
  int port = server.port();
  ASSERT_GT(port, 0);
  EXPECT_STREQ(server.thisAddress()->ipString(), "0.0.0.0");

  INETSocket client(loopback(port), 0);
  ASSERT_TRUE(client.isOpen());
  EXPECT_FALSE(client.listening());
  EXPECT_TRUE(client.blocking());
  EXPECT_EQ(fd_is_blocking(client.fd()), 1);

  INETSocketPtr conn;
  INETAddress peer;
  ASSERT_TRUE(server.accept(conn, peer));
  ASSERT_TRUE(conn.ok());
  EXPECT_FALSE(conn->listening());
  EXPECT_TRUE(conn->blocking());

  // Each side sees the other's address; the caches return the same object.
  const INETAddress* clientSide = client.thisAddress();
  ASSERT_NE(clientSide, nullptr);
  EXPECT_EQ(client.thisAddress(), clientSide);
  EXPECT_EQ(peer, *clientSide);
  EXPECT_EQ(*conn->thatAddress(), *clientSide);
  EXPECT_EQ(*client.thatAddress(), loopback(port));
  EXPECT_EQ(conn->port(), port);
  INETAddress copy;
  EXPECT_TRUE(conn->thisAddress(copy));
  EXPECT_EQ(copy, loopback(port));

  EXPECT_EQ(client.write("hello", 5), 5);
  char buf[16];
  EXPECT_EQ(conn->read(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(conn->write("back", 4), 4);
  EXPECT_EQ(client.readRaw(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "back");

  // The listener has no peer: the failure is recorded, nothing is cached.
  INETAddress none;
  EXPECT_EQ(server.thatAddress(), nullptr);
  EXPECT_EQ(server.error(), ENOTCONN);
  EXPECT_FALSE(server.thatAddress(none));
}

TEST(INETSocketTest, ListenFailuresAreRecordedAndLeaveNoDescriptor) {
  INETSocket first;
  ASSERT_TRUE(first.listen(loopback(0)));
  VerboseScope verbose(1);
  {
    zrtest::StderrCapture err;
    INETSocket second;
    EXPECT_FALSE(second.listen(loopback(first.port())));
    EXPECT_EQ(second.error(), EADDRINUSE);
    EXPECT_TRUE(second.notOpen());
    EXPECT_FALSE(second.listening());
    EXPECT_EQ(err.text(), "INETSocket::listen(): ::bind(): Address already in use\n");
  }
  {
    zrtest::TempDir dir;
    zrtest::StderrCapture err;
    UNIXSocket u;
    EXPECT_FALSE(u.listen((dir.path() + "/missing/sock").c_str()));
    EXPECT_EQ(u.error(), ENOENT);
    EXPECT_TRUE(u.notOpen());
    EXPECT_FALSE(u.listening());
    EXPECT_EQ(err.text(),
              "UNIXSocket::listen(): ::bind() error\n"
              "UNIXSocket::listen(): ::bind(): No such file or directory\n");
  }
}

volatile sig_atomic_t g_alarms = 0;
void countAlarm(int) { g_alarms = g_alarms + 1; }

// A signal that ends the wait of a blocking connect (in a session server, a
// forked job's exit) does not end the connection: connect waits for it to be
// made. The listener's queue is full, so the connection waits for the
// system's next attempt; the signal comes meanwhile, then the queue drains.
TEST(INETSocketTest, ConnectGoesOnAfterASignal) {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(l, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(l, 0), 0);
  ASSERT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&a), &n), 0);
  // Connections that fill the queue (one is taken, the next waits).
  std::vector<int> fillers;
  for (int k = 0; k < 2; ++k) {
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(f, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  ::usleep(100000);
  struct sigaction alarm;
  struct sigaction saved;
  std::memset(&alarm, 0, sizeof alarm);
  alarm.sa_handler = countAlarm;  // no SA_RESTART: the wait ends
  ASSERT_EQ(::sigaction(SIGALRM, &alarm, &saved), 0);
  g_alarms = 0;
  itimerval once;
  std::memset(&once, 0, sizeof once);
  once.it_value.tv_usec = 200000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &once, nullptr), 0);
  // After the signal, the queue is emptied for as long as the test runs.
  std::atomic<bool> done(false);
  std::thread acceptor([&] {
    while (g_alarms == 0 && !done) ::usleep(10000);
    while (!done) {
      pollfd p = {l, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) {
        const int c = ::accept(l, nullptr, nullptr);
        if (c >= 0) fillers.push_back(c);
      }
    }
  });
  const unsigned short port = ntohs(a.sin_port);
  INETSocket client(loopback(port), 0);
  done = true;
  acceptor.join();
  ::sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(g_alarms, 1);
  EXPECT_TRUE(client.isOpen());
  for (int f : fillers) ::close(f);
  ::close(l);
}

TEST(INETSocketTest, EveryAcceptFormTakesOneConnection) {
  INETSocket server;
  ASSERT_TRUE(server.listen(loopback(0)));
  const int port = server.port();
  std::vector<int> clients;
  auto connectOne = [&] {
    int c = zrtest::connectLoopback(port);
    clients.push_back(c);
    return c;
  };
  // Checks that fd is the server end of the newest client.
  auto talks = [&](int fd) {
    if (::write(clients.back(), "ping", 4) != 4) return false;
    char buf[8];
    return ::read(fd, buf, sizeof buf) == 4 && std::memcmp(buf, "ping", 4) == 0;
  };

  int fd = -1;
  ASSERT_GE(connectOne(), 0);
  ASSERT_TRUE(server.accept(fd));  // INETSocket's descriptor form
  EXPECT_TRUE(talks(fd));
  close(fd);

  sockaddr_in sa;
  int len = sizeof sa;
  ASSERT_GE(connectOne(), 0);
  ASSERT_TRUE(server.accept(fd, reinterpret_cast<sockaddr&>(sa), len));  // accept_addr
  EXPECT_EQ(len, static_cast<int>(sizeof sa));
  EXPECT_EQ(sa.sin_family, AF_INET);
  EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_TRUE(talks(fd));
  close(fd);

  ASSERT_GE(connectOne(), 0);
  fd = server.accept();  // unchecked form
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(talks(fd));
  close(fd);

  SocketPtr s;
  ASSERT_GE(connectOne(), 0);
  ASSERT_TRUE(server.accept(s));  // INETSocket's result in a SocketPtr
  ASSERT_NE(dynamic_cast<INETSocket*>(s.ptr()), nullptr);
  EXPECT_TRUE(talks(s->fd()));

  // Releasing the last pointer closes the descriptor.
  int held = s->fd();
  s = nullptr;
  EXPECT_TRUE(isClosed(held));

  INETSocketPtr i;
  ASSERT_GE(connectOne(), 0);
  ASSERT_TRUE(server.accept(i));
  EXPECT_TRUE(talks(i->fd()));

  // Socket's own forms on a socket that only knows it is listening.
  Socket plain(dup(server.fd()));
  plain.set_listening_(true);
  ASSERT_GE(connectOne(), 0);
  ASSERT_TRUE(plain.accept(s));
  EXPECT_EQ(dynamic_cast<INETSocket*>(s.ptr()), nullptr);
  EXPECT_TRUE(talks(s->fd()));
  ASSERT_GE(connectOne(), 0);
  ASSERT_TRUE(plain.accept(fd));
  EXPECT_TRUE(talks(fd));
  close(fd);

  for (int c : clients) close(c);
}

TEST(INETSocketTest, ConnectToAClosedPortFailsAndRecordsTheError) {
  const zrtest::RefusingPort closed;
  const int port = closed.port();
  ASSERT_GT(port, 0);
  VerboseScope verbose(1);
  {
    zrtest::StderrCapture err;
    INETSocket s;
    EXPECT_FALSE(s.connect(loopback(port), 0));
    EXPECT_TRUE(s.notOpen());
    EXPECT_EQ(s.error(), ECONNREFUSED);
    EXPECT_EQ(err.text(),
              "INETSocket::connect(const INETAddress&, unsigned long)\n"
              "INETSocket::connect(): connecting with system tcp timeout\n"
              "INETSocket::connect(): cannot connect\n"
              "INETSocket::connect(): ::connect(): Connection refused\n");
  }
  {
    zrtest::StderrCapture err;
    INETSocket s(loopback(port), 5);
    EXPECT_TRUE(s.notOpen());
    // The refusal shows up at getpeername (ENOTCONN), unless connect itself
    // already saw it.
    EXPECT_TRUE(s.error() == ENOTCONN || s.error() == ECONNREFUSED) << s.error();
    std::string text = err.text();
    EXPECT_NE(text.find("INETSocket::connect(): applying timeout of 5 secs\n"), std::string::npos);
    EXPECT_EQ(text.find("timed out"), std::string::npos);        // refused, not timed out
    EXPECT_EQ(text.find("::getpeername()"), std::string::npos);  // expected errors are quiet
  }
}

TEST(INETSocketTest, ConnectTimesOutWhenTheListenerDropsSyns) {
  // A listener that never accepts: once its queue is full the system drops
  // further SYNs, so a connection attempt hangs until the time-out.
  zrtest::FullListener listener;
  ASSERT_TRUE(listener.full()) << "the listen queue never filled";
  const int port = listener.port();

  VerboseScope verbose(1);
  zrtest::StderrCapture err;
  auto t0 = std::chrono::steady_clock::now();
  INETSocket s(loopback(port), 1);
  double took = secondsSince(t0);
  EXPECT_TRUE(s.notOpen());
  EXPECT_EQ(s.error(), ETIMEDOUT);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 10.0);  // hang guard
  EXPECT_NE(err.text().find("INETSocket::connect(): applying timeout of 1 secs\n"
                            "INETSocket::connect(): timed out\n"),
            std::string::npos);
}

TEST(INETSocketTest, HostForm) {
  INETSocket server;
  ASSERT_TRUE(server.listen(loopback(0)));
  const int port = server.port();

  // Dotted text and a name that resolves to the loopback address.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    INETSocket c(host, port, 2);
    ASSERT_TRUE(c.isOpen());
    INETSocketPtr conn;
    ASSERT_TRUE(server.accept(conn));
    EXPECT_EQ(*conn->thatAddress(), *c.thisAddress());
    EXPECT_EQ(c.thatAddress()->port(), port);
  }

  // Blanks, tabs and newlines are refused before any lookup.
  VerboseScope verbose(1);
  for (const char* host : {"local host", "localhost\t", "\nlocalhost"}) {
    zrtest::StderrCapture err;
    INETSocket c;
    c.setError(0);
    EXPECT_FALSE(c.connect(host, port, 1));
    EXPECT_EQ(c.error(), EFAULT);
    EXPECT_TRUE(c.notOpen());
    EXPECT_EQ(err.text(), "INETAddress::INETAddress(const char*,int): ::inet_addr() failed\n");
  }
}

TEST(SocketTest, BlockingWriteWritesEverything) {
  int client, server;
  ASSERT_TRUE(zrtest::loopbackPair(&client, &server));
  Socket w(client);
  std::vector<char> data(100000, 'd');
  DelayedPeer drain(0, [&] {
    std::vector<char> buf(65536);
    int total = 0;
    while (total < 100000) {
      ssize_t n = ::read(server, buf.data(), buf.size());
      if (n <= 0) break;
      total += static_cast<int>(n);
    }
  });
  VerboseScope verbose(1);
  zrtest::StderrCapture err;
  drain.go();
  EXPECT_EQ(w.write(data.data(), 100000), 100000);
  EXPECT_EQ(err.text(), "Socket::write()\n");
  close(server);
}

TEST(SocketTest, NonBlockingWriteIsOneTransferOfAtMost65536Bytes) {
  // A UNIX pair has room for all 100000 bytes, so only the cap limits it.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Socket w(sv[0]);
  ASSERT_TRUE(w.setBlocking(false));
  std::vector<char> data(100000, 'd');
  VerboseScope verbose(1);
  zrtest::StderrCapture err;
  EXPECT_EQ(w.write(data.data(), 100000), 65536);
  EXPECT_EQ(err.text(), "Socket::write()\nSocket::write() wrote 65536 bytes\n");
  close(sv[1]);
}

TEST(SocketTest, NonBlockingWriteWaitsForRoomAndRetries) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int client = sv[0], server = sv[1];
  Socket w(client);
  ASSERT_TRUE(w.setBlocking(false));
  fillSendBuffer(client);
  // The peer starts draining 200 ms later, while write waits.
  DelayedPeer drain(200, [&] {
    close(client);  // so that the parent's close ends the stream
    char buf[65536];
    while (::read(server, buf, sizeof buf) > 0) {
    }
  });
  close(server);

  TopicScope topics;
  zrtest::StderrCapture err;
  auto t0 = std::chrono::steady_clock::now();
  std::vector<char> data(1000, 'd');
  drain.go();
  EXPECT_EQ(w.write(data.data(), 1000), 1000);
  EXPECT_LT(secondsSince(t0), 4.0);
  std::string text = err.text();
  EXPECT_EQ(text.rfind("Socket::write(): EAGAIN; trying to recover...\n"
                       "Socket::write(): EAGAIN; ...select ok; try again\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("Socket::write(): end loop after "), std::string::npos);
  w.close();
}

TEST(SocketTest, BlockingWriteToAClosedPeerRecordsEpipe) {
  // Default SIGPIPE action: a write that raised the signal would end the
  // test process instead of returning the error.
  signal(SIGPIPE, SIG_DFL);
  int sv[2];

  // Peer gone before the write: nothing written, -1.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  {
    Socket s(sv[0]);
    zrtest::StderrCapture err;
    EXPECT_EQ(s.write("abc", 3), -1);
    EXPECT_EQ(s.error(), EPIPE);
    EXPECT_EQ(err.text(), "");  // perror only when verbose
  }

  // Peer reads a little, then goes: the bytes written so far are returned.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const int total = 8 << 20;
  std::vector<char> data(total, 'x');
  Socket s(sv[0]);
  {
    DelayedPeer reader(0, [&] {
      char buf[1000];
      ::read(sv[1], buf, sizeof buf);
    });
    close(sv[1]);
    VerboseScope verbose(1);
    zrtest::StderrCapture err;
    reader.go();
    int n = s.write(data.data(), total);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, total);
    EXPECT_EQ(s.error(), EPIPE);
    EXPECT_EQ(err.text(), "Socket::write()\nKvFile::write(): ::write(): Broken pipe\n");
  }
}

TEST(SocketTest, ReadCapsAt65536AndReadRawDoesNot) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::vector<char> data(100000, 'r');
  std::vector<char> buf(200000);
  Socket s(sv[0]);

  ASSERT_EQ(::write(sv[1], data.data(), data.size()), 100000);
  ASSERT_EQ(s.read(buf.data(), 200000), 65536);  // the next read would block
  EXPECT_EQ(s.read(buf.data(), 200000), 100000 - 65536);

  ASSERT_EQ(::write(sv[1], data.data(), data.size()), 100000);
  EXPECT_EQ(s.readRaw(buf.data(), 200000), 100000);
  close(sv[1]);
}

TEST(SocketTest, ReadAfterPeerCloseReturnsZeroAndKeepsTheError) {
  int client, server;
  ASSERT_TRUE(zrtest::loopbackPair(&client, &server));
  Socket s(server);
  close(client);
  s.setError(12345);
  char buf[8];
  EXPECT_EQ(s.read(buf, sizeof buf), 0);
  EXPECT_EQ(s.error(), 12345);
  EXPECT_EQ(s.readRaw(buf, sizeof buf), 0);
  EXPECT_EQ(s.error(), 12345);
}

TEST(SocketTest, NonBlockingReadWaitsForDataArrivingLater) {
  int client, server;
  ASSERT_TRUE(zrtest::loopbackPair(&client, &server));
  Socket s(server);
  ASSERT_TRUE(s.setBlocking(false));
  DelayedPeer writer(200, [&] { ::write(client, "late", 4); });

  VerboseScope verbose(1);
  TopicScope topics;
  zrtest::StderrCapture err;
  char buf[16];
  auto t0 = std::chrono::steady_clock::now();
  writer.go();
  EXPECT_EQ(s.read(buf, sizeof buf), 4);
  EXPECT_LT(secondsSince(t0), 4.0);
  EXPECT_EQ(std::string(buf, 4), "late");
  EXPECT_EQ(err.text(),
            "Socket::read()\n"
            "Socket::read(): EAGAIN; trying to recover...\n"
            "Socket::read(): EAGAIN; ...select ok; try again\n"
            "Socket::read(): end loop after 1 retries\n"
            "Socket::read() read 4 bytes\n");
  close(client);
}

void noteSignal(int) {}

// A signal during the wait (a server's SIGCHLD) does not end the read.
TEST(SocketTest, SignalDuringTheWaitDoesNotFailTheRead) {
  int client, server;
  ASSERT_TRUE(zrtest::loopbackPair(&client, &server));
  Socket s(server);
  ASSERT_TRUE(s.setBlocking(false));
  struct sigaction sa = {}, old = {};
  sa.sa_handler = noteSignal;  // no SA_RESTART: select fails with EINTR
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  struct itimerval it = {};
  it.it_value.tv_usec = 50000;
  DelayedPeer writer(300, [&] { ::write(client, "late", 4); });
  writer.go();
  ASSERT_EQ(setitimer(ITIMER_REAL, &it, nullptr), 0);
  char buf[16];
  EXPECT_EQ(s.read(buf, sizeof buf), 4);
  sigaction(SIGALRM, &old, nullptr);
  close(client);
}

TEST(SocketTest, NonBlockingReadFromASilentPeerGivesUpAfterOneWait) {
  int client, server;
  ASSERT_TRUE(zrtest::loopbackPair(&client, &server));
  Socket s(server);
  ASSERT_TRUE(s.setBlocking(false));

  VerboseScope verbose(1);
  TopicScope topics;
  zrtest::StderrCapture err;
  char buf[16];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.read(buf, sizeof buf), -1);
  double took = secondsSince(t0);
  EXPECT_EQ(s.error(), EAGAIN);
  EXPECT_GE(took, 4.5);
  EXPECT_LT(took, 50.0);  // hang guard
  EXPECT_EQ(err.text(),
            "Socket::read()\n"
            "Socket::read(): EAGAIN; trying to recover...\n"
            "Socket::read(): EAGAIN; ...select TIMEOUT!\n"
            "Socket::read(): end loop after 1 retries\n"
            "Socket::read(): errno=" +
                std::to_string(EAGAIN) +
                "\n"
                "Socket::read() read -1 bytes\n");
  close(client);
}

TEST(SocketTest, BlockingModeIsCachedAndCloseClearsTheFlags) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(set_fd_blocking(sv[0], false), 0);
  Socket s(sv[0]);
  EXPECT_FALSE(s.blocking());  // read from the descriptor on attach

  // The cached mode answers without touching the descriptor...
  ASSERT_EQ(set_fd_blocking(sv[0], true), 0);
  EXPECT_TRUE(s.setBlocking(false));
  EXPECT_EQ(fd_is_blocking(sv[0]), 1);
  // ...a different one changes it.
  EXPECT_TRUE(s.setBlocking(true));
  EXPECT_EQ(fd_is_blocking(sv[0]), 1);
  EXPECT_TRUE(s.setBlocking(false));
  EXPECT_EQ(fd_is_blocking(sv[0]), 0);
  EXPECT_FALSE(s.blocking());
  EXPECT_TRUE(s.setBlocking(true));
  EXPECT_TRUE(s.blocking());

  s.set_listening_(true);
  EXPECT_TRUE(s.close());
  EXPECT_TRUE(isClosed(sv[0]));
  EXPECT_FALSE(s.blocking());
  EXPECT_FALSE(s.listening());
  EXPECT_TRUE(s.close());  // a closed Socket may be closed again

  // Without a descriptor the mode cannot change; the flag stays.
  EXPECT_FALSE(s.setBlocking(true));
  EXPECT_EQ(s.error(), EBADF);
  EXPECT_FALSE(s.blocking());
  close(sv[1]);
}

// ---------------------------------------------------------------------------
// Descriptor exhaustion

TEST(SocketLimitsTest, AcceptWithoutSpareDescriptorLeavesTheConnectionQueued) {
  int code = runInChild([] {
    VerboseScope verbose(1);
    zrtest::StderrCapture err;  // opened before the table fills
    INETSocket server;
    CHILD_CHECK(server.listen(loopback(0)));
    int client = zrtest::connectLoopback(server.port());
    CHILD_CHECK(client >= 0);
    CHILD_CHECK(::write(client, "queued", 6) == 6);

    rlimit rl;
    CHILD_CHECK(getrlimit(RLIMIT_NOFILE, &rl) == 0);
    rl.rlim_cur = 64;
    CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &rl) == 0);
    int spare = spareFd();
    CHILD_CHECK(spare >= 0);
    std::vector<int> fillers;
    for (int d; (d = dup(spare)) >= 0;) fillers.push_back(d);
    CHILD_CHECK(errno == EMFILE && !fillers.empty());

    INETSocketPtr conn;
    CHILD_CHECK(!server.accept(conn));
    CHILD_CHECK(!conn.ok());
    CHILD_CHECK(server.error() == EMFILE);
    std::string text = err.text();
    CHILD_CHECK(text.find("Socket::accept_(sockaddr&,int&): ::dup(): Too many open files") !=
                std::string::npos);
    CHILD_CHECK(text.find("::accept()") == std::string::npos);

    // One descriptor freed: the same connection is still there. (The
    // descriptor form creates no object, and the table is emptied before
    // the objects go: the sanitizer's vptr check needs a spare descriptor.)
    close(fillers.back());
    int fd = -1;
    CHILD_CHECK(server.accept(fd));
    char buf[8];
    CHILD_CHECK(::read(fd, buf, sizeof buf) == 6 && std::memcmp(buf, "queued", 6) == 0);
    close(fd);
    fillers.pop_back();
    for (int f : fillers) close(f);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Descriptors above 1023 (what select() could watch) are handed out and
// served like any other: accept, connect with and without a time-out,
// listen, and the waits.
TEST(SocketLimitsTest, DescriptorsAboveTheSelectRangeWork) {
  int code = runInChild([] {
    signal(SIGPIPE, SIG_IGN);
    INETSocket server;
    CHILD_CHECK(server.listen(loopback(0)));
    const int port = server.port();
    int spare = spareFd();

    rlimit rl;
    CHILD_CHECK(getrlimit(RLIMIT_NOFILE, &rl) == 0);
    if (rl.rlim_max < 2048) rl.rlim_max = 2048;  // allowed as root
    rl.rlim_cur = 2048;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return 77;
    // Every descriptor below 1100 taken.
    std::vector<int> fillers;
    for (int d; (d = dup(spare)) < 1100;) {
      CHILD_CHECK(d >= 0);
      fillers.push_back(d);
    }
    fillers.push_back(1100);

    int client = zrtest::connectLoopback(port);
    CHILD_CHECK(client > 1100);
    INETSocketPtr conn;
    CHILD_CHECK(server.accept(conn));
    CHILD_CHECK(conn->fd() > 1100);
    CHILD_CHECK(::write(client, "x", 1) == 1);
    CHILD_CHECK(wait_readable(conn->fd()) == 1);
    CHILD_CHECK(wait_writable(conn->fd()) == 1);
    char c = 0;
    CHILD_CHECK(::read(conn->fd(), &c, 1) == 1 && c == 'x');

    for (long timeout : {0L, 5L}) {
      INETSocket out;
      CHILD_CHECK(out.connect(loopback(port), timeout));
      CHILD_CHECK(out.fd() > 1100);
      INETSocketPtr other;
      CHILD_CHECK(server.accept(other));
    }
    INETSocket listener;
    CHILD_CHECK(listener.listen(loopback(0)));
    CHILD_CHECK(listener.fd() > 1100);
    close(client);
    for (int f : fillers) close(f);
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "the descriptor limit cannot be raised to 2048";
  EXPECT_EQ(code, 0);
}

// ---------------------------------------------------------------------------
// UNIX-domain sockets

TEST(UNIXSocketTest, ListenOverAStaleFileThenTalk) {
  zrtest::TempDir dir;
  for (const bool staleSocket : {false, true}) {
    SCOPED_TRACE(staleSocket ? "stale socket" : "plain file");
    std::string path = dir.path() + "/sock";
    if (staleSocket) {
      UNIXSocket old;
      ASSERT_TRUE(old.listen(path.c_str()));
    } else {
      std::FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);

    UNIXSocket server;
    ASSERT_TRUE(server.listen(path.c_str()));
    EXPECT_TRUE(server.listening());
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    UNIXSocket client(path.c_str());
    ASSERT_TRUE(client.isOpen());
    SocketPtr conn;
    ASSERT_TRUE(server.accept(conn));
    EXPECT_EQ(client.write("unix", 4), 4);
    char buf[8];
    EXPECT_EQ(conn->read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "unix");
  }
}

TEST(UNIXSocketTest, PathOfMaximumLength) {
  zrtest::TempDir dir;
  std::string path = unixPath(dir, 102);
  ASSERT_EQ(path.size(), 102u);
  UNIXSocket server;
  ASSERT_TRUE(server.listen(path.c_str()));
  UNIXSocket client;
  ASSERT_TRUE(client.connect(path.c_str()));
  int fd;
  sockaddr_un peer;
  int len = sizeof peer;
  ASSERT_TRUE(server.accept(fd, reinterpret_cast<sockaddr&>(peer), len));
  EXPECT_EQ(peer.sun_family, AF_UNIX);
  close(fd);
}

TEST(UNIXSocketTest, ConnectRetriesARefusedPathThreeTimes) {
  zrtest::TempDir dir;
  std::string path = dir.path() + "/gone";
  {
    UNIXSocket old;
    ASSERT_TRUE(old.listen(path.c_str()));
  }  // closed; the file stays and refuses

  VerboseScope verbose(1);
  {
    zrtest::StderrCapture err;
    auto t0 = std::chrono::steady_clock::now();
    UNIXSocket c(path.c_str());
    double took = secondsSince(t0);
    EXPECT_TRUE(c.notOpen());
    EXPECT_EQ(c.error(), ECONNREFUSED);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 20.0);  // hang guard
    EXPECT_EQ(err.text(),
              "UNIXSocket::connect(): cannot connect\n"
              "UNIXSocket::connect(): ::connect(): Connection refused\n");
  }
  // Other errors are not retried: no pause between attempts. A child in
  // which any pause is fatal shows it; the refused path is the control.
  struct Case {
    const char* name;
    int error;
    int exitCode;
  } cases[] = {
      {"gone", ECONNREFUSED, 128 + SIGSYS},
      {"missing", ENOENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::StderrCapture err;
    const std::string path = dir.path() + "/" + c.name;
    const int code = runInChild([&] {
      if (!forbidPauses()) return 77;
      UNIXSocket s(path.c_str());
      CHILD_CHECK(s.error() == c.error);
      return 0;
    });
    if (code == 77) GTEST_SKIP() << "no system call filter here";
    EXPECT_EQ(code, c.exitCode) << err.text();
  }
}

// ---------------------------------------------------------------------------
// Fatal assertions

// Test access to the descriptor behind the object's back.
class ForgetfulSocket : public INETSocket {
 public:
  void forget() { setFd_(-1); }
};

TEST(SocketDeathTest, MisuseIsFatal) {
  struct Case {
    const char* message;
    std::function<void()> misuse;
  } cases[] = {
      {"INETAddress::operator=(const sockaddr_in&): not AF_INET",
       [] {
         sockaddr_in sa;
         std::memset(&sa, 0, sizeof sa);
         sa.sin_family = AF_INET6;
         INETAddress a(sa);
       }},
      {"Socket::set_listening_(): not using a file number yet",
       [] { Socket().set_listening_(true); }},
      {"Socket::accept(): not using a file number yet",
       [] {
         int fd;
         Socket().accept(fd);
       }},
      {"Socket::accept(): not listening",
       [] {
         int fd;
         Socket(spareFd()).accept(fd);
       }},
      {"Socket::accept_(sockaddr&,int&): not using a file number yet",
       [] {
         INETSocketPtr p;
         INETSocket().accept(p);
       }},
      {"Socket::accept_(sockaddr&,int&): not listening",
       [] {
         int fd;
         INETSocket(spareFd()).accept(fd);
       }},
      {"Socket::check_blocking_(): could not get blocking state of socket", [] { Socket s(1000); }},
      {"Socket::write(): invalid file number", [] { Socket().write("x", 1); }},
      {"Socket::read(): invalid file number",
       [] {
         char c;
         Socket().read(&c, 1);
       }},
      {"Socket::readRaw(): invalid file number",
       [] {
         char c;
         Socket().readRaw(&c, 1);
       }},
      {"INETSocket::connect(): this already in use",
       [] { INETSocket(spareFd()).connect(loopback(1), 0); }},
      {"INETSocket::connect(): this already in use",
       [] { INETSocket(spareFd()).connect("localhost", 1, 0); }},
      {"INETSocket::connect(): called though listening",
       [] {
         ForgetfulSocket s;
         s.listen(loopback(0));
         s.forget();
         s.connect(loopback(1), 0);
       }},
      {"INETSocket::connect(): addr not ok", [] { INETSocket().connect(INETAddress(), 0); }},
      {"INETSocket::listen(): this already in use", [] { INETSocket(spareFd()).listen(0); }},
      {"INETSocket::listen(): this already in use",
       [] { INETSocket(spareFd()).listen(loopback(0)); }},
      {"INETSocket::listen(int): invalid port number", [] { INETSocket().listen(-1); }},
      {"INETSocket::close(): not using a file number", [] { INETSocket().close(); }},
      {"INETSocket::thisAddress(): not yet using a file number",
       [] {
         INETAddress a;
         INETSocket().thisAddress(a);
       }},
      {"INETSocket::thatAddress(): not yet using a file number",
       [] {
         INETAddress a;
         INETSocket().thatAddress(a);
       }},
      {"INETSocket::port(): not using a file number yet", [] { INETSocket().port(); }},
      {"INETSocket::thisAddress(): len not ok",
       [] {
         int sv[2];
         socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
         INETSocket(sv[0]).thisAddress();
       }},
      {"UNIXSocket::connect(): already using a file number",
       [] { UNIXSocket(spareFd()).connect("/tmp/x"); }},
      {"UNIXSocket::connect(): path too long",
       [] { UNIXSocket().connect(std::string(103, 'p').c_str()); }},
      {"UNIXSocket::listen(): this already in use", [] { UNIXSocket(spareFd()).listen("/tmp/x"); }},
      {"UNIXSocket::listen(): path too long",
       [] { UNIXSocket().listen(std::string(103, 'p').c_str()); }},
      {"UNIXSocket::sendFd(): not using a file number yet", [] { UNIXSocket().sendFd(0); }},
      {"UNIXSocket::sendFd(): not using a file number yet", [] { UNIXSocket().recvFd(); }},
      {"UNIXSocket::sendFd(): operation not supported", [] { UNIXSocket(spareFd()).sendFd(0); }},
      {"UNIXSocket::recvFd(): operation not supported", [] { UNIXSocket(spareFd()).recvFd(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_DEATH(c.misuse(), "^Orbelline assertion failed: " + literal(c.message) +
                                 "; file: src/common/utils/socket; line: [0-9]+\n");
  }
}

}  // namespace
