// GatewayPeer: a directory gateway of the test's own on 127.0.0.1 (or on a
// listening socket the test gives it, in a namespace of its own, say), in a
// thread, written with plain system calls. For each connection it reads one
// request -- the head up to its empty line and "Content-length" body bytes,
// or up to the end of the stream -- records its exact bytes, then acts by
// the mode of that connection's turn:
//   kAnswer   writes the answer bytes and closes;
//   kSilent   closes without answering;
//   kHold     writes the answer and keeps the connection open until the
//             peer is destroyed (a gateway that never closes);
//   kReset    writes the answer, then resets the connection (a read error
//             after those bytes);
//   kRefuse   resets the connection at once, reading nothing;
//   kFlood    writes the answer, then filler bytes without end, until the
//             other side closes or the peer is destroyed;
//   kDeaf     accepts and reads nothing (no request is recorded), holding
//             the connection until the peer is destroyed.
// Turns are taken one per connection in order, the last one for every
// connection after it. requests() gives every request received;
// connections() how many were accepted. The destructor stops the thread.
#ifndef ZR_TESTS_KIT_GATEWAYPEER_H
#define ZR_TESTS_KIT_GATEWAYPEER_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/net.h"

namespace zrtest {

class GatewayPeer {
 public:
  enum Mode { kAnswer, kSilent, kHold, kReset, kRefuse, kFlood, kDeaf };
  struct Turn {
    std::string answer;
    Mode mode;
  };

  explicit GatewayPeer(const std::string& answer = "", Mode mode = kAnswer)
      : GatewayPeer(std::vector<Turn>{{answer, mode}}) {}
  // On 127.0.0.1.
  explicit GatewayPeer(const std::vector<Turn>& turns) : turns_(turns) {
    listen_ = listenLoopback(8, &port_);
    if (listen_ >= 0) thread_ = std::thread([this] { serve_(); });
  }
  // On listenFd, a listening socket of the test's that the peer closes
  // (-1: the peer is not ok).
  GatewayPeer(const std::vector<Turn>& turns, int listenFd) : turns_(turns), listen_(listenFd) {
    if (listen_ >= 0) thread_ = std::thread([this] { serve_(); });
  }
  ~GatewayPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
  }
  GatewayPeer(const GatewayPeer&) = delete;
  GatewayPeer& operator=(const GatewayPeer&) = delete;

  bool ok() const { return listen_ >= 0; }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  bool waitReadable_(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  // The body length a head announces (names compared without case).
  static size_t contentLength_(const std::string& head) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }
  static void reset_(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
  }
  // Filler bytes until the other side stops taking them or the peer stops.
  void flood_(int fd) {
    const std::string filler(65536, 'f');
    while (!stop_) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
          errno != EAGAIN)
        return;
    }
  }
  void serve_() {
    std::vector<int> held;
    while (waitReadable_(listen_)) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      const Turn& turn = turns_[std::min(static_cast<size_t>(connections_), turns_.size() - 1)];
      const std::string& answer = turn.answer;
      const Mode mode = turn.mode;
      ++connections_;
      if (mode == kRefuse) {
        reset_(fd);
        continue;
      }
      if (mode == kDeaf) {
        held.push_back(fd);
        continue;
      }
      std::string got;
      char buffer[4096];
      for (;;) {
        const size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos && got.size() >= end + 4 + contentLength_(got.substr(0, end)))
          break;
        if (!waitReadable_(fd)) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(got);
      }
      if (mode != kSilent) {
        size_t at = 0;
        while (at < answer.size()) {
          const ssize_t n = ::send(fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
      }
      if (mode == kFlood) flood_(fd);
      if (mode == kHold) {
        held.push_back(fd);
      } else if (mode == kReset) {
        reset_(fd);
      } else {
        ::close(fd);
      }
    }
    for (int fd : held) ::close(fd);
  }

  std::vector<Turn> turns_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace zrtest

#endif
