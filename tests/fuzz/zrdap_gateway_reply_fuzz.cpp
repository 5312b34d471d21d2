// A directory gateway's answer as the session takes it: a gateway on a
// loopback port of the target's own (a thread that reads the identify
// request, writes the input and closes) is asked through ZRDAPTalk with an
// answer cap of 4096 bytes, and the answer is read as the "zrdap"
// authentication module reads an identification reply.
//
// Checked: an answer within the cap arrives whole, byte for byte (NULs
// included), and a longer one is refused with nothing kept; the reading
// ends with a grant or the module's internal error (without groups), and
// nothing asserts.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "api/cplusplus/zrdap/zrdap.h"
#include "kit/fuzzkit.h"
#include "server/kvserver/authentication.h"

namespace {

const int32_t kCap = 4096;
const std::string kRequest =
    "POST ZR_DAP_IDENTIFY HTTP/1.0\r\nContent-length: 0\r\nZRDAP-Version: 1\r\n\r\n";

void check(bool ok) {
  if (!ok) std::abort();
}

// A listening socket on 127.0.0.1 for the whole run; its port in *port.
int listener(int* port) {
  static int fd = -1;
  static int bound = 0;
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    check(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
          ::listen(fd, 4) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) == 0);
    bound = ntohs(sa.sin_port);
  }
  *port = bound;
  return fd;
}

// One connection: the request read whole, the answer written, the close.
void serveOnce(int listenFd, const std::string& answer) {
  const int fd = ::accept(listenFd, nullptr, nullptr);
  check(fd >= 0);
  std::string got;
  char buffer[512];
  while (got.size() < kRequest.size()) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  check(got == kRequest);
  size_t at = 0;
  while (at < answer.size()) {
    // The client stops reading above its cap: a refused write ends this.
    const ssize_t n = ::send(fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * kCap) return 0;
  const std::string answer(reinterpret_cast<const char*>(data), size);
  int port = 0;
  const int listenFd = listener(&port);
  std::thread gateway(serveOnce, listenFd, answer);
  ZRDAPTalk::Limits limits;
  limits.seconds = 30;  // a hang guard: the gateway always closes
  limits.replyBytes = kCap;
  RString response;
  const int32_t result =
      ZRDAPTalk(INETAddress("127.0.0.1", port))
          .request(RString(kRequest.data(), static_cast<int32_t>(kRequest.size())), response,
                   limits);
  gateway.join();
  if (size <= static_cast<size_t>(kCap)) {
    check(result == ZRDAPTalk::kDone);
    check(std::string(response.chars(), static_cast<size_t>(response.length())) == answer);
  } else {
    check(result == ZRDAPTalk::kTooLong && response.length() == 0);
  }
  const AuthenticationResult read = evaluateZrdapReply(response, 1);
  check(read.code == AuthenticationResult::GRANTED || read.code == AuthenticationResult::INTERNAL);
  if (read.code == AuthenticationResult::INTERNAL) check(read.groups.count() == 0);
  return 0;
}
