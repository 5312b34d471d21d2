// Session-server replies as the client stub's reply reader decodes them.
// The first byte chooses the server's ready word (version, compression);
// the rest is what the server sends after its ready reply. The stub waits
// for entries of every answered code until the data ends.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/Dispatch/transparentio.h"
#include "common/server/kvstub.h"
#include "common/utils/socket.h"
#include "kit/fuzzkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;  // stays within the socket's buffer
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  static const uint32_t kVersions[] = {700, 703, 705, 713, 720, 740};
  uint32_t word = kVersions[(mode & 0x7f) % 6];
  if (mode & 0x80) word |= 1u << 30;
  const std::string replies = in.rest();

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The server's side, written at once: its encoding, the ready reply
  // (text form), then the input. Its write side ends there.
  std::string ready = std::to_string(word) + " 25 " + (word % (1u << 14) >= 713 ? "0 " : "");
  char len[16];
  std::snprintf(len, sizeof len, "%10zu ", 11 + ready.size());
  const std::string server = "F" + std::string(len) + ready + replies;
  if (write(fds[1], server.data(), server.size()) != ssize_t(server.size())) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  shutdown(fds[1], SHUT_WR);

  KvStub::Options o;
  o.binary = false;
  o.identify = false;
  o.readyTimeout = 5;
  SocketPtr sock(new Socket(fds[0]));
  KvStub* stub = new KvStub(TransparentIOPtr(new TransparentSocketIO(sock)), o);
  stub->ref();
  if (stub->error() == 0) {
    const int32_t number = stub->protocolVersion() >= 705 ? 1 : 0;
    for (int32_t code = 2; code < 93; ++code) stub->addWaiting(number, code);
    // Never answered: runs the loop until the data ends.
    PendingRequest* e = stub->waitRequ(999, 7);
    delete e;
  }
  stub->unref();
  close(fds[1]);
  return 0;
}
