// Replies of a SOCKS4 proxy, read as the client side reads them:
//   0  the reply parser alone, fed in pieces of sizes the input chooses;
//   1  the same, a byte at a time through add();
//   2  the factory's exchange from the event loop, and
//   3  its blocking exchange, each against a loopback peer that reads the
//      CONNECT request, then sends the input's bytes (in those pieces) and,
//      when they leave the reply unfinished, resets the connection.
// Checked against a plain reading of the reply form in socks4.h: version
// 0, result 90..93, six bytes skipped. The parser accepts exactly the
// reply's bytes (not the one that breaks it); the factory grants the
// connection exactly when the reply does, and the stream it hands out
// gives every byte that followed the reply, in order.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/tifsocks4.h"
#include "common/utils/socks4.h"
#include "kit/fuzzkit.h"

namespace {

struct Expected {
  bool complete = false;
  bool error = false;
  size_t accepted = 0;  // bytes the parser takes
  int code = SOCKS4ConnectReply::CODE_UNSET;
};

Expected readReply(const std::string& w) {
  Expected e;
  for (size_t i = 0; i < w.size() && i < 8; ++i) {
    const int b = static_cast<int8_t>(w[i]);
    if ((i == 0 && b != 0) || (i == 1 && (b < 90 || b > 93))) {
      e.error = true;
      return e;
    }
    if (i == 1) e.code = b - 90;
    e.accepted = i + 1;
  }
  e.complete = e.accepted == 8;
  return e;
}

// Piece i of the bytes: 1..32 bytes as the input says, or all.
size_t pieceSize(const std::string& sizes, size_t i, size_t left) {
  size_t n = sizes.empty() ? left : 1 + static_cast<uint8_t>(sizes[i % sizes.size()]) % 32;
  return n < left ? n : left;
}

void parserAlone(const std::string& sizes, const std::string& wire, bool byteAtATime) {
  const Expected e = readReply(wire);
  SOCKS4ConnectReplyPtr reply = new SOCKS4ConnectReply;
  size_t accepted = 0;
  size_t off = 0;
  for (size_t i = 0; off < wire.size() && !reply->complete() && !reply->error(); ++i) {
    if (byteAtATime) {
      if (reply->add(static_cast<uint8_t>(wire[off]))) ++accepted;
      ++off;
      continue;
    }
    const size_t n = pieceSize(sizes, i, wire.size() - off);
    const int a = reply->add_data(wire.data() + off, static_cast<int>(n));
    if (a < 0 || static_cast<size_t>(a) > n) __builtin_trap();
    if (static_cast<size_t>(a) < n && !reply->complete() && !reply->error()) __builtin_trap();
    accepted += static_cast<size_t>(a);
    off += n;
  }
  if (reply->complete() != e.complete || reply->error() != e.error || accepted != e.accepted)
    __builtin_trap();
  if (reply->code() != e.code) __builtin_trap();
  if (std::strlen(reply->codeText()) == 0) __builtin_trap();
  if (reply->complete()) {
    // What the reply writes reads back to the same code.
    OBuffer out(8);
    reply->writeTo(out);
    const std::string again(out.data(), static_cast<size_t>(out.length()));
    const Expected e2 = readReply(again);
    if (again.size() != 8 || !e2.complete || e2.code != e.code) __builtin_trap();
  }
}

// The loopback peer posing as the proxy: one listening socket for the
// whole run.
int g_listener = -1;
int g_port = 0;

bool listenOnce() {
  if (g_listener >= 0) return true;
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    close(s);
    return false;
  }
  g_listener = s;
  g_port = ntohs(sa.sin_port);
  return true;
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

// Ends a connection with a reset rather than a FIN, so that no TIME_WAIT
// state piles up over many runs.
void closeHard(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

// Accepts the factory's connection and reads its CONNECT request (9 bytes
// and the user id's NUL); -1 when none comes within the hang guard. wait(fd)
// lets the factory go on until fd may be readable.
int acceptAndReadRequest(const std::function<void(int)>& wait) {
  int c = -1;
  for (int i = 0; i < 2000 && c < 0; ++i) {
    if (readable(g_listener, 0)) c = accept(g_listener, nullptr, nullptr);
    if (c < 0) wait(g_listener);
  }
  if (c < 0) return -1;
  std::string got;
  for (int i = 0; i < 2000 && (got.size() < 9 || got.back() != '\0'); ++i) {
    if (!readable(c, 0)) {
      wait(c);
      continue;
    }
    char buf[64];
    const ssize_t r = read(c, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  if (got.size() < 9 || got.back() != '\0') __builtin_trap();  // the request never came whole
  return c;
}

struct Collector : TIOINETRequestUser {
  void tioInetResponse(TIOINETResponsePtr response) override { responses.push_back(response); }
  std::vector<TIOINETResponsePtr> responses;
};

void cycle(long usec) {
  long s = 0, u = usec;
  Dispatcher::instance()->dispatch_timeout(s, u);
}

// n bytes from the stream the factory handed out (a socket stream, or a
// put-back stream over one); fewer when the socket has nothing more within
// the hang guard.
std::string readExactly(const TransparentIOPtr& io, size_t n) {
  std::string got;
  while (got.size() < n) {
    TransparentIO* beneath = io.ptr();
    TransparentBReadIO* queue = dynamic_cast<TransparentBReadIO*>(beneath);
    if (queue != nullptr && queue->queued() == 0) beneath = queue->io().ptr();
    TransparentSocketIO* socket = dynamic_cast<TransparentSocketIO*>(beneath);
    if (socket != nullptr && !readable(socket->socket()->fd(), 2000)) break;
    char buf[64];
    const int r = io->read(buf, static_cast<int>(std::min(n - got.size(), sizeof buf)));
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

void exchange(const std::string& sizes, const std::string& wire, bool blocking) {
  if (!listenOnce()) return;
  const Expected e = readReply(wire);
  const bool granted = e.complete && e.code == SOCKS4ConnectReply::CODE_GRANTED;
  const INETAddress target("127.0.0.1", 7);
  SmartPtr<TIOINETFactorySOCKS4> factory = new TIOINETFactorySOCKS4(
      INETAddress("127.0.0.1", g_port),
      TCPMatch(htonl(INADDR_LOOPBACK), 0xffffffffu, 0, TCPMatch::TA_POS, TCPMatch::TP_GE), "fuzz");
  factory->setTimeout(TimeVal(5, 0));  // a hang guard: the peer always answers or resets
  // The peer sends the bytes; a reply that does not end by itself is ended
  // by a reset. The peer never sends a FIN, and resets the connection once
  // the factory is done, so that no TIME_WAIT state piles up over many runs.
  int c = -1;
  auto play = [&](const std::function<void()>& between) {
    size_t off = 0;
    for (size_t i = 0; off < wire.size(); ++i) {
      const size_t n = pieceSize(sizes, i, wire.size() - off);
      if (send(c, wire.data() + off, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
      off += n;
      between();
    }
    if (!e.complete && !e.error) {
      closeHard(c);
      c = -1;
    }
  };

  TIOINETResponsePtr response;
  bool accepted = false;
  if (blocking) {
    std::thread peer([&] {
      c = acceptAndReadRequest([](int fd) { readable(fd, 5); });
      accepted = c >= 0;
      if (accepted) play([] {});
    });
    response = factory->connect(new TIOINETRequest(target, nullptr));
    peer.join();
  } else {
    Collector user;
    TIOINETRequestPtr request = new TIOINETRequest(target, &user);
    response = factory->connect(request);
    if (!response.ok()) {
      c = acceptAndReadRequest([](int) { cycle(1000); });
      accepted = c >= 0;
      if (!accepted) __builtin_trap();
      play([] {
        cycle(0);
        cycle(0);
      });
      for (int i = 0; i < 5000 && user.responses.empty(); ++i) cycle(1000);
      if (user.responses.size() != 1) __builtin_trap();
      response = user.responses[0];
    }
  }
  if (!accepted || !response.ok()) __builtin_trap();
  if (factory->serverWaitCount() + factory->outWaitCount() + factory->inWaitCount() != 0)
    __builtin_trap();

  if ((response->error() == 0) != granted || response->io().ok() != granted) __builtin_trap();
  if (granted) {
    TransparentIOPtr io = response->io();
    if (io->reader() != nullptr || io->writer() != nullptr) __builtin_trap();
    if (readExactly(io, wire.size() - 8) != wire.substr(8)) __builtin_trap();
  }
  if (c >= 0) closeHard(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const std::string sizes = in.bytes(in.byte() % 8);
  const std::string wire = in.bytes(4096);
  switch (mode % 4) {
    case 0:
      parserAlone(sizes, wire, false);
      break;
    case 1:
      parserAlone(sizes, wire, true);
      break;
    case 2:
      exchange(sizes, wire, false);
      break;
    default:
      exchange(sizes, wire, true);
      break;
  }
  return 0;
}
