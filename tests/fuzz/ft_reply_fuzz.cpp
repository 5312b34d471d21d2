// The full-text client's replies: the input, after a first byte choosing
// text or binary, is what the full-text server sends on an open connection;
// the stub's reader takes every reply from it until the data end.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/fulltext/stub/ftstub.h"
#include "kit/fuzzkit.h"
#include "kit/loop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const bool binary = in.byte() & 1;
  const std::string replies = in.rest();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The whole input fits the socket's buffer at the sizes fuzzed.
  if (write(fds[1], replies.data(), replies.size()) != static_cast<ssize_t>(replies.size())) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  close(fds[1]);
  {
    zrtest::FreshLoop loop;
    FtStubPtr stub = new FtStub("127.0.0.1", 1, false, false);
    rpcstream s;
    s.attach(fds[0]);
    s.setBinary(binary);
    {
      FtStubReader reader(&s, stub.ptr());
      for (int i = 0; i < 100000 && reader.inputReady(fds[0]) >= 0; ++i) {
      }
    }
    s.close();
  }
  close(fds[0]);
  return 0;
}
