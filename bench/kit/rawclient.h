// A raw sender of the session server's client protocol for the load
// benchmarks: a binary, little-endian client (this host's order, so the
// messages are rawpeer.h's: length, ref, code, body) that connects,
// negotiates, says READY, identifies and then sends requests whose replies
// it may never read (the clients that stop reading). Blocking sockets; every
// read waits at most 20 s, so a silent server ends a call instead of hanging
// the bench. The destructor closes the connection.
#ifndef ZR_BENCH_KIT_RAWCLIENT_H
#define ZR_BENCH_KIT_RAWCLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "kit/rawpeer.h"

namespace zrbench {

// A connection to address:port (IPv4); -1 when it cannot be made.
inline int connectTo(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

class RawSessionClient {
 public:
  RawSessionClient(const char* address, int port) : fd_(connectTo(address, port)) {}
  ~RawSessionClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawSessionClient(const RawSessionClient&) = delete;
  RawSessionClient& operator=(const RawSessionClient&) = delete;

  // Negotiation ("Tl" both ways), READY with the ready word, then the
  // identification as user with password; false when any is not answered.
  bool start(uint32_t word, const std::string& user, const std::string& password) {
    char answer[2];
    if (fd_ < 0 || !sendAll(fd_, "Tl") || !within_() || !readAll(fd_, answer, 2) ||
        std::string(answer, 2) != "Tl")
      return false;
    // The ready word travels in the request number's field.
    if (!sendAll(fd_, message(25, word, "")) || reply_() != 25) return false;
    std::string args;
    put32(args, 0);
    args += user + '\0' + password + '\0' + "rawclient" + '\0';
    return send(24, args) && reply_() == 24;
  }
  // Sends one request without reading its reply.
  bool send(int32_t code, const std::string& args) {
    return fd_ >= 0 && sendAll(fd_, message(code, ++ref_, args));
  }

 private:
  bool within_() {
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, 20000) == 1;
  }
  // The code of the next reply, its arguments skipped; -1 when none came.
  int32_t reply_() {
    uint32_t head[3];
    if (!within_() || !readAll(fd_, reinterpret_cast<char*>(head), sizeof head) || head[0] < 12)
      return -1;
    std::string rest(head[0] - 12, '\0');
    if (!rest.empty() && !readAll(fd_, &rest[0], rest.size())) return -1;
    return static_cast<int32_t>(head[2]);
  }

  int fd_;
  uint32_t ref_ = 0;
};

}  // namespace zrbench

#endif
