/*
 * Runs a scripted session-server peer on its own thread, with sockets and framing written by hand.
 * The constructor starts run_, which accepts connections by polling so that stop_ can end it;
 * serve_ negotiates the encoding, answers the ready request and then hands each request to the
 * handler registered for its code. requests_ and handlers_ are shared with the test thread under
 * mutex_. binary_ is set during negotiation, and the reply helpers i32, u32 and frame read it, so
 * they give the right bytes only after negotiation.
 */
#include "kit/kvpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/utils/lzw.h"
#include "kit/net.h"

namespace zrtest {

namespace {

// Looks at the first byte of the integer 1 in memory: 'l' on a little-endian host, 'B' otherwise.
char hostOrderLetter() {
  const uint32_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b == 1 ? 'l' : 'B';
}

}  // namespace

KvPeer::KvPeer(bool binaryWish, const Ready& ready)
    : binaryWish_(binaryWish),
      ready_(ready),
      listenFd_(-1),
      port_(0),
      stop_(false),
      binary_(false),
      clientWord_(0) {
  // Backlog 4, port chosen by the system and written into port_.
  listenFd_ = listenLoopback(4, &port_);
  startThread_();
}

KvPeer::KvPeer(bool binaryWish, const Ready& ready, int listenFd)
    : binaryWish_(binaryWish),
      ready_(ready),
      listenFd_(listenFd),
      port_(0),
      stop_(false),
      binary_(false),
      clientWord_(0) {
  // The port is read back from the test's socket; it stays 0 if getsockname fails.
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port_ = ntohs(sa.sin_port);
  startThread_();
}

void KvPeer::startThread_() {
  thread_ = std::thread([this] {
    started_ = true;
    run_();
  });
  while (!started_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

KvPeer::~KvPeer() {
  // Seen by the 50 ms polls in run_ and readExactly_, so the join usually returns soon; a
  // handler's delayMs sleep can still hold it up.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void KvPeer::on(int32_t code, Handler h) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[code] = std::move(h);
}

std::vector<KvRequest> KvPeer::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Checks every 5 ms, taking a copy of the list under the lock each time; false once ms
// milliseconds have passed without n requests.
bool KvPeer::waitForRequests(size_t n, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (requests().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string KvPeer::u32(uint32_t v) const {
  // Binary gives the 4 raw bytes in this host's order; text gives decimal and a blank, e.g. 42
  // becomes "42 ".
  if (binary_) return std::string(reinterpret_cast<const char*>(&v), 4);
  return std::to_string(v) + " ";
}

std::string KvPeer::i32(int32_t v) const {
  if (binary_) return std::string(reinterpret_cast<const char*>(&v), 4);
  return std::to_string(v) + " ";
}

std::string KvPeer::lzw(const std::string& bytes) {
  int32_t inLength = int32_t(bytes.size());
  char* out = nullptr;
  int32_t outLength = 0;
  // A failed compression aborts the whole test process.
  if (lzw_compress(bytes.data(), inLength, out, outLength, 12, 0, nullptr) != 0) std::abort();
  std::string b(out, size_t(outLength));
  delete[] out;
  return b;
}

// Either length counts the whole frame. Binary: 12 header bytes plus the body. Text: number 1,
// code 25, body "x" gives rest "1 25 x" (6 bytes), and 11 + 6 = 17 is written in 10 columns plus a
// blank.
std::string KvPeer::frame(uint32_t number, int32_t code, const std::string& body) const {
  if (binary_) {
    const uint32_t len = uint32_t(12 + body.size());
    return u32(len) + u32(number) + i32(code) + body;
  }
  const std::string rest = std::to_string(number) + " " + std::to_string(code) + " " + body;
  char len[16];
  std::snprintf(len, sizeof len, "%10zu ", 11 + rest.size());
  return len + rest;
}

// Polls in 50 ms steps so that stop_ is checked; false on stop, end of stream or read error.
bool KvPeer::readExactly_(int fd, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (stop_) return false;
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, 50) <= 0) continue;
    const ssize_t m = ::read(fd, p + got, n - got);
    if (m <= 0) return false;
    got += size_t(m);
  }
  return true;
}

bool KvPeer::writeAll_(int fd, const std::string& b) {
  size_t done = 0;
  while (done < b.size()) {
    // MSG_NOSIGNAL makes a write to a closed client fail instead of raising SIGPIPE.
    const ssize_t m = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (m <= 0) return false;
    done += size_t(m);
  }
  return true;
}

// The peer sends its wish and reads the client's letter. Only when both ask for 'T' does it send
// the byte-order letter and read one more byte, and only then is binary_ set.
bool KvPeer::negotiate_(int fd) {
  if (!writeAll_(fd, binaryWish_ ? "T" : "F")) return false;
  char c;
  if (!readExactly_(fd, &c, 1)) return false;
  if (c == 'T' && binaryWish_) {
    if (!writeAll_(fd, std::string(1, hostOrderLetter())) || !readExactly_(fd, &c, 1)) return false;
    binary_ = true;
  }
  return true;
}

bool KvPeer::readRequest_(int fd, KvRequest& r) {
  uint32_t length = 0;
  std::string rest;
  if (binary_) {
    // The binary length counts its own 4 bytes, so anything under 12 cannot hold number and code;
    // lengths over 2^26 are refused too.
    if (!readExactly_(fd, reinterpret_cast<char*>(&length), 4) || length < 12 ||
        length > (1u << 26))
      return false;
    rest.resize(length - 4);
    if (!readExactly_(fd, &rest[0], rest.size())) return false;
    std::memcpy(&r.number, rest.data(), 4);
    std::memcpy(&r.code, rest.data() + 4, 4);
    r.body = rest.substr(8);
    return true;
  }
  // head has one byte more than is read, so the NUL stops strtoul. The 11-byte header is part of
  // the length, e.g. "        17 1 25 x" leaves 6 bytes, which the two blanks split into number 1,
  // code 25 and body "x".
  char head[12] = {0};
  if (!readExactly_(fd, head, 11)) return false;
  length = uint32_t(std::strtoul(head, nullptr, 10));
  if (length < 11 || length > (1u << 26)) return false;
  rest.resize(length - 11);
  if (!readExactly_(fd, &rest[0], rest.size())) return false;
  const size_t a = rest.find(' ');
  const size_t b = rest.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos) return false;
  r.number = uint32_t(std::strtoul(rest.substr(0, a).c_str(), nullptr, 10));
  r.code = int32_t(std::strtol(rest.substr(a + 1, b - a - 1).c_str(), nullptr, 10));
  r.body = rest.substr(b + 1);
  return true;
}

void KvPeer::run_() {
  do {
    int fd = -1;
    while (!stop_ && fd < 0) {
      pollfd pf{listenFd_, POLLIN, 0};
      if (poll(&pf, 1, 50) > 0) fd = ::accept(listenFd_, nullptr, nullptr);
    }
    // fd stays negative only when stop_ was set.
    if (fd < 0) return;
    serve_(fd);
    ::close(fd);
  } while (ready_.again && !stop_);
}

void KvPeer::serve_(int fd) {
  if (!negotiate_(fd)) return;
  KvRequest r;
  // Only a first request with code 25 is taken as the ready request; any other first request is
  // dropped, is not recorded and gets no answer.
  if (readRequest_(fd, r) && r.code == 25) {
    clientWord_ = r.number;
    if (ready_.answer) {
      std::string body;
      // The low 14 bits hold the version. From 713 the body is the error field, followed by the
      // text when there is one; below that it is the text alone.
      if ((ready_.word & 0x3fff) >= 713) {
        if (ready_.sendErrorField)
          body = i32(ready_.error) + (ready_.text.empty() ? "" : str(ready_.text));
      } else if (!ready_.text.empty()) {
        body = str(ready_.text);
      }
      writeAll_(fd, frame(ready_.word, 25, body));
    }
  }
  while (!stop_) {
    KvRequest q;
    if (!readRequest_(fd, q)) break;
    // The handler is copied under the lock and called after the lock is released, so a handler may
    // call on(), which takes mutex_ itself.
    Handler h;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(q);
      auto it = handlers_.find(q.code);
      if (it != handlers_.end()) h = it->second;
    }
    // A request without a handler is still recorded but gets no reply.
    if (!h) continue;
    bool closed = false;
    for (const KvReply& reply : h(q)) {
      if (reply.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
      // A close reply ends the connection, and the replies after it are never written.
      if (reply.close) {
        closed = true;
        break;
      }
      writeAll_(fd, frame(reply.number, reply.code, reply.body));
    }
    if (closed) break;
  }
}

}  // namespace zrtest
