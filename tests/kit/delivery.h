// The client's side of document content on the wire, for tests of content
// updates and deliveries: content offered (the document data header, then
// the bytes) on a listening socket, one delivery received on one, and the
// cache server's passive port receiving an upload (UploadSink).
//
// Ownership: the caller makes the listening socket; Offer closes it when it
// goes, receiveDelivery leaves it open. Header only; the suite links the
// library of ZRDcHeader.
#ifndef ZR_TESTS_KIT_DELIVERY_H
#define ZR_TESTS_KIT_DELIVERY_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/kestova/zrdcheader.h"
#include "kit/net.h"

namespace zrtest {

// Hands the header and the bytes to each of the first connections made to
// listenFd, an IPv4 socket (accepted in a thread, each waited for up to
// 20 s); port() is the port it listens on.
class Offer {
 public:
  Offer(int listenFd, std::string bytes, int connections = 1)
      : bytes_(std::move(bytes)), fd_(listenFd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, connections] {
      for (int k = 0; k < connections; ++k) {
        if (!readableWithin(fd_, 20000)) return;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ZRDcHeader h(0);
        h.size(static_cast<int32_t>(bytes_.size()));
        OBuffer head(64);
        h.write(head);
        const std::string all =
            std::string(head.data(), static_cast<size_t>(head.length())) + bytes_;
        (void)::send(c, all.data(), all.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~Offer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  Offer(const Offer&) = delete;
  Offer& operator=(const Offer&) = delete;
  int port() const { return port_; }

 private:
  std::string bytes_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// One connection accepted on listenFd (waited for up to 20 s), read until
// the peer closes: its data header and the bytes after it. arrived is false
// when no connection came or the header is incomplete.
struct Delivery {
  bool arrived = false;
  ZRDcHeader header;
  std::string bytes;
};

inline Delivery receiveDelivery(int listenFd) {
  Delivery d;
  if (!readableWithin(listenFd, 20000)) return d;
  const int c = ::accept(listenFd, nullptr, nullptr);
  if (c < 0) return d;
  std::string all;
  char block[65536];
  while (readableWithin(c, 20000)) {
    const ssize_t n = ::read(c, block, sizeof block);
    if (n <= 0) break;
    all.append(block, static_cast<size_t>(n));
  }
  ::close(c);
  const int32_t used = d.header.add(all.data(), static_cast<int32_t>(all.size()));
  d.arrived = d.header.complete();
  if (d.arrived) d.bytes = all.substr(static_cast<size_t>(used));
  return d;
}

// The cache server's passive port as an uploading client meets it: listens
// on 127.0.0.1 (port()), accepts one connection (waited for up to 20 s),
// reads the client's data header, answers with a header naming the
// client's endpoint ("yourtcp") and its own ("mytcp"), then records every
// byte until the client closes. stream() is what arrived after the
// negotiation; clientHeader() the client's header bytes.
class UploadSink {
 public:
  UploadSink() {
    fd_ = listenLoopback(4, &port_);
    thread_ = std::thread([this] { run_(); });
  }
  ~UploadSink() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  UploadSink(const UploadSink&) = delete;
  UploadSink& operator=(const UploadSink&) = delete;

  int port() const { return port_; }
  bool connected() const { return connected_; }
  // The client's port as this end sees it (0 before the connection).
  int clientPort() const { return clientPort_; }
  // The client closed its end.
  bool ended() const { return ended_; }
  std::string stream() {
    std::lock_guard<std::mutex> g(mutex_);
    return stream_;
  }
  std::string clientHeader() {
    std::lock_guard<std::mutex> g(mutex_);
    return clientHeader_;
  }
  // Waits (bounded by ms) until n bytes have arrived after the negotiation.
  bool waitForBytes(size_t n, int ms) {
    for (int waited = 0;; waited += 5) {
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (stream_.size() >= n) return true;
      }
      if (waited >= ms) return false;
      ::usleep(5000);
    }
  }

 private:
  void run_() {
    int c = -1;
    for (int i = 0; i < 400 && c < 0 && !stop_; ++i)
      if (readableWithin(fd_, 50)) c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    connected_ = true;
    ZRDcHeader theirs;
    std::string head;
    char ch;
    while (!theirs.complete() && theirs.good() && !stop_) {
      if (!readableWithin(c, 50)) continue;
      if (::read(c, &ch, 1) != 1) break;
      head += ch;
      theirs.add(ch);
    }
    {
      std::lock_guard<std::mutex> g(mutex_);
      clientHeader_ = head;
    }
    sockaddr_in peer{}, own{};
    socklen_t n = sizeof peer;
    ::getpeername(c, reinterpret_cast<sockaddr*>(&peer), &n);
    n = sizeof own;
    ::getsockname(c, reinterpret_cast<sockaddr*>(&own), &n);
    clientPort_ = ntohs(peer.sin_port);
    ZRDcHeader answer(0);
    answer.yourTCP(INETAddress(peer));
    answer.myTCP(INETAddress(own));
    OBuffer out(64);
    answer.write(out);
    (void)::send(c, out.data(), static_cast<size_t>(out.length()), MSG_NOSIGNAL);
    char block[65536];
    while (!stop_) {
      if (!readableWithin(c, 50)) continue;
      const ssize_t got = ::read(c, block, sizeof block);
      if (got <= 0) {
        ended_ = true;
        break;
      }
      std::lock_guard<std::mutex> g(mutex_);
      stream_.append(block, static_cast<size_t>(got));
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> clientPort_{0};
  std::mutex mutex_;
  std::string stream_;
  std::string clientHeader_;
  std::thread thread_;
};

}  // namespace zrtest

#endif
