/*
 * Sends one request text to the address held in ZRDAPTalk over a new TCP connection and collects
 * the whole answer. Everything runs under one deadline of limits.seconds, taken when request
 * starts. The socket is non-blocking: connectBy, writeAll and readAll retry on EINTR, and on
 * EAGAIN or a connect still in progress they wait through awaitReady against that same deadline.
 * The answer is read until the peer closes, so each connection carries exactly one exchange.
 * request returns the first step result that is not kDone, or readAll's result.
 */
#include "api/cplusplus/zrdap/zrdap.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "common/utils/verbose.h"

namespace {

const char kTopic[] = "DEB_ZRDAP";

typedef std::chrono::steady_clock Clock;

// Waits until fd is ready for events: 1 ready (or in error: the next call
// tells), 0 the deadline passed, -1 the wait failed.
int awaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    // Each poll waits at most 60 seconds and the time left is recomputed on every pass. For
    // example, 150 seconds left gives polls of 60, 60 and then 30.
    const int ready = ::poll(&p, 1, static_cast<int>(left < 60000 ? left : 60000));
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return -1;
  }
}

// A non-blocking socket connected to address within the deadline, or -1
// with result set to the failure.
int connectBy(const INETAddress& address, Clock::time_point deadline, int32_t& result) {
  result = ZRDAPTalk::kNoConnection;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket is AF_INET and the address length is that of sockaddr_in, so only IPv4 is used.
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&address.raw());
  if (::connect(fd, sa, sizeof(sockaddr_in)) != 0) {
    // EINTR leaves the connection going on, as EINPROGRESS does.
    if (errno != EINPROGRESS && errno != EINTR) {
      ::close(fd);
      return -1;
    }
    const int ready = awaitReady(fd, POLLOUT, deadline);
    int error = 0;
    socklen_t length = sizeof error;
    // A connect that completes during the wait reports its outcome through SO_ERROR. A failed
    // getsockopt counts as an error as well.
    if (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (ready != 1 || error != 0) {
      // Only a passed deadline becomes kTimedOut. A refused connection, a failed wait or a socket
      // error stays kNoConnection.
      if (ready == 0) result = ZRDAPTalk::kTimedOut;
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Writes all n bytes before the deadline: kDone, kNoConnection or kTimedOut.
int32_t writeAll(int fd, const char* p, int32_t n, Clock::time_point deadline) {
  int32_t done = 0;
  while (done < n) {
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error instead of a SIGPIPE signal,
    // and that error returns kNoConnection below.
    const ssize_t w = ::send(fd, p + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<int32_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w == 0 || errno != EAGAIN) return ZRDAPTalk::kNoConnection;
    const int ready = awaitReady(fd, POLLOUT, deadline);
    if (ready == 0) return ZRDAPTalk::kTimedOut;
    if (ready < 0) return ZRDAPTalk::kNoConnection;
  }
  return ZRDAPTalk::kDone;
}

// Reads until the peer closes, the deadline passes or more than limit bytes
// came; the answer goes to answer.
int32_t readAll(int fd, int32_t limit, Clock::time_point deadline, RString& answer) {
  char buffer[ZRDAPTalk::kChunk];
  for (;;) {
    // One byte beyond the limit tells a longer answer from one that fits.
    const int64_t room = static_cast<int64_t>(limit) - answer.length() + 1;
    // For example, with limit 100 and 95 bytes held, room is 6. If all 6 arrive, the answer
    // reaches 101 bytes and is reported as kTooLong without reading further.
    const ssize_t n = ::recv(
        fd, buffer, static_cast<size_t>(room < ZRDAPTalk::kChunk ? room : ZRDAPTalk::kChunk), 0);
    // The peer closing the connection marks the end of a complete answer.
    if (n == 0) return ZRDAPTalk::kDone;
    if (n > 0) {
      answer.append(buffer, static_cast<int32_t>(n));
      if (answer.length() > limit) return ZRDAPTalk::kTooLong;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return ZRDAPTalk::kReadFailed;
    const int ready = awaitReady(fd, POLLIN, deadline);
    if (ready == 0) return ZRDAPTalk::kTimedOut;
    if (ready < 0) return ZRDAPTalk::kReadFailed;
  }
}

}  // namespace

constexpr int32_t ZRDAPTalk::kDefaultSeconds;
constexpr int32_t ZRDAPTalk::kDefaultReplyBytes;
constexpr int32_t ZRDAPTalk::kChunk;

int32_t ZRDAPTalk::request(const RString& text, RString& response) {
  return request(text, response, Limits());
}

int32_t ZRDAPTalk::request(const RString& request, RString& response, const Limits& limits) {
  if (!address_.ok()) {
    if (verbose_flag) std::fprintf(stderr, "ZRDAPTalk::connect(): invalid address\n");
    ZR_VERBOSE(kTopic, "ZRDAPTalk::request: connection refused/failed");
    return kNoConnection;
  }
  // One deadline covers connecting, writing and reading together, not each step separately.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.seconds);
  int32_t result = kDone;
  const int fd = connectBy(address_, deadline, result);
  if (fd < 0) {
    if (verbose_flag) std::fprintf(stderr, "ZRDAPTalk::connect_(): could not connect\n");
    ZR_VERBOSE(kTopic, (result == kTimedOut ? "ZRDAPTalk::request: time limit passed"
                                            : "ZRDAPTalk::request: connection refused/failed"));
    return result;
  }
  ZR_VERBOSE(kTopic, "ZRDAPTalk: Connected");
  result = writeAll(fd, request.chars(), request.length(), deadline);
  if (result != kDone) {
    ZR_VERBOSE(kTopic, (result == kTimedOut ? "ZRDAPTalk::request: time limit passed"
                                            : "ZRDAPTalk::request: write to socket failed"));
    ::close(fd);
    return result;
  }
  RString answer;
  result = readAll(fd, limits.replyBytes, deadline, answer);
  ::close(fd);
  switch (result) {
    case kReadFailed:
      ZR_VERBOSE(kTopic, "ZRDAPTalk::request: Error reading response from Gateway");
      break;
    case kTimedOut:
      ZR_VERBOSE(kTopic, "ZRDAPTalk::request: time limit passed");
      break;
    case kTooLong:
      ZR_VERBOSE(kTopic, "ZRDAPTalk::request: response too long");
      // Only a too-long answer is kept out of response. After a read failure or a timeout the
      // partial answer is still appended, and the returned code tells the caller it is incomplete.
      return result;
    default:
      break;
  }
  // response is appended to, not replaced, so any text the caller already had stays in front.
  response += answer;
  ZR_VERBOSE(kTopic, "ZRDAPTalk: got Response");
  return result;
}
