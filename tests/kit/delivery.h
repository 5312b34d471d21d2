// The client's side of document content on the wire, for tests of content
// updates and deliveries: content offered (the document data header, then
// the bytes) on a listening socket, and one delivery received on one.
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

}  // namespace zrtest

#endif
