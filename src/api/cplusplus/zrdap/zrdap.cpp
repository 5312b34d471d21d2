#include "api/cplusplus/zrdap/zrdap.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "common/Dispatch/transparentio.h"
#include "common/utils/verbose.h"

namespace {

const char kTopic[] = "DEB_ZRDAP";

int32_t g_readLimit = ZRDAPTalk::kDefaultReadLimit;

}  // namespace

constexpr int32_t ZRDAPTalk::kDefaultReadLimit;
constexpr int32_t ZRDAPTalk::kChunk;

void ZRDAPTalk::setReadLimit(int32_t seconds) { g_readLimit = seconds; }
int32_t ZRDAPTalk::readLimit() { return g_readLimit; }

TransparentIOPtr ZRDAPTalk::connect() const {
  if (!address_.ok()) {
    if (verbose_flag) std::fprintf(stderr, "ZRDAPTalk::connect(): invalid address\n");
    return TransparentIOPtr();
  }
  SocketPtr socket(new INETSocket(address_, 0));
  if (!socket->isOpen()) {
    if (verbose_flag) std::fprintf(stderr, "ZRDAPTalk::connect_(): could not connect\n");
    return TransparentIOPtr();
  }
  return TransparentIOPtr(new TransparentSocketIO(socket));
}

int32_t ZRDAPTalk::request(const RString& request, RString& response) {
  TransparentIOPtr stream = connect();
  if (stream.ptr() == nullptr) {
    ZR_VERBOSE(kTopic, "ZRDAPTalk::request: connection refused/failed");
    return 1;
  }
  ZR_VERBOSE(kTopic, "ZRDAPTalk: Connected");
  if (stream->write(request.chars(), request.length()) != request.length()) {
    ZR_VERBOSE(kTopic, "ZRDAPTalk::request: write to socket failed");
    return 1;
  }
  // The answer ends when the gateway closes; a gateway that neither answers
  // nor closes within the read limit is a read error.
  const int fd = static_cast<TransparentSocketIO*>(stream.ptr())->socket()->fd();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(g_readLimit);
  char buffer[kChunk];
  int n = -1;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left < 60000 ? left : 60000)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && left > 60000) continue;
    if (ready <= 0) {
      n = -1;
      break;
    }
    n = stream->read(buffer, kChunk);
    if (n <= 0) break;
    response += RString(buffer, n);
  }
  int32_t result = 0;
  if (n < 0) {
    ZR_VERBOSE(kTopic, "ZRDAPTalk::request: Error reading response from Gateway");
    result = 2;
  }
  ZR_VERBOSE(kTopic, "ZRDAPTalk: got Response");
  return result;
}
