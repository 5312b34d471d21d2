// The two peers of an API upload, for the benchmarks: a session peer that
// serves one client stub in text encoding and answers only what an upload
// asks of the session before the store request (the ready request and the
// "dcstat" command, which names the passive port given), and a passive
// port that answers each client's data header with the client's endpoint
// and its own and then reads and counts everything until the client
// closes. Each runs in a thread of its own on 127.0.0.1 (system-chosen
// port) until destroyed.
#ifndef ZR_BENCH_KIT_UPLOADPEERS_H
#define ZR_BENCH_KIT_UPLOADPEERS_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "common/kestova/zrdcheader.h"
#include "common/utils/buffer.h"
#include "kit/rawpeer.h"

namespace zrbench {

// Waits up to ms for fd to be readable.
inline bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// A connection to 127.0.0.1:port; -1 on failure.
inline int connectLoopbackPort(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class DcstatPeer {
 public:
  // extra (when given) answers any other request: it gets the code and
  // writes the reply's body (it may wait, e.g. for an upload to arrive);
  // without it every other request is answered "0 ".
  typedef std::function<std::string(int32_t code)> Extra;
  explicit DcstatPeer(int passivePort, Extra extra = Extra())
      : passive_(passivePort), extra_(std::move(extra)) {
    fd_ = listenLoopback(&port_);
    thread_ = std::thread([this] { run_(); });
  }
  ~DcstatPeer() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  bool read_(int fd, char* p, size_t n) {
    while (n > 0 && !stop_) {
      if (!readable(fd, 50)) continue;
      const ssize_t m = ::read(fd, p, n);
      if (m <= 0) return false;
      p += m;
      n -= size_t(m);
    }
    return n == 0;
  }
  static std::string frame(uint32_t number, int32_t code, const std::string& body) {
    const std::string rest = std::to_string(number) + " " + std::to_string(code) + " " + body;
    char len[16];
    std::snprintf(len, sizeof len, "%10zu ", 11 + rest.size());
    return len + rest;
  }
  void run_() {
    int c = -1;
    while (!stop_ && c < 0)
      if (readable(fd_, 50)) c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char letter;
    if (!sendAll(c, "F") || !read_(c, &letter, 1)) return (void)close(c);
    while (!stop_) {
      char head[12] = {0};
      if (!read_(c, head, 11)) break;
      const size_t length = std::strtoul(head, nullptr, 10);
      if (length < 11) break;
      std::string rest(length - 11, '\0');
      if (!read_(c, &rest[0], rest.size())) break;
      const uint32_t number = uint32_t(std::strtoul(rest.c_str(), nullptr, 10));
      const int32_t code = int32_t(std::strtol(rest.c_str() + rest.find(' ') + 1, nullptr, 10));
      std::string reply;
      if (code == 25)
        reply = frame(740, 25, "0 ");
      else if (code == 26)
        reply = frame(number, 26,
                      "PassiveAddr=127.0.0.1\nPassivePort=" + std::to_string(passive_) + "\n" +
                          std::string(1, '\0'));
      else
        reply = frame(number, code, extra_ ? extra_(code) : std::string("0 "));
      if (!sendAll(c, reply)) break;
    }
    close(c);
  }

  int passive_;
  Extra extra_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PassiveSink {
 public:
  PassiveSink() {
    fd_ = listenLoopback(&port_);
    thread_ = std::thread([this] { run_(); });
  }
  ~PassiveSink() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // Bytes received after the negotiation, over every connection.
  int64_t received() const { return received_; }

 private:
  void run_() {
    std::string block(1 << 16, '\0');
    while (!stop_) {
      if (!readable(fd_, 50)) continue;
      sockaddr_in peer{}, own{};
      socklen_t n = sizeof peer;
      const int c = accept(fd_, reinterpret_cast<sockaddr*>(&peer), &n);
      if (c < 0) continue;
      ZRDcHeader theirs;
      char ch;
      while (!theirs.complete() && theirs.good() && ::read(c, &ch, 1) == 1) theirs.add(ch);
      n = sizeof own;
      getsockname(c, reinterpret_cast<sockaddr*>(&own), &n);
      ZRDcHeader answer(0);
      answer.yourTCP(INETAddress(peer));
      answer.myTCP(INETAddress(own));
      OBuffer out(64);
      answer.write(out);
      sendAll(c, std::string(out.data(), size_t(out.length())));
      while (!stop_) {
        if (!readable(c, 50)) continue;
        const ssize_t got = ::read(c, &block[0], block.size());
        if (got <= 0) break;
        received_ += got;
      }
      close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> received_{0};
  std::thread thread_;
};

}  // namespace zrbench

#endif
