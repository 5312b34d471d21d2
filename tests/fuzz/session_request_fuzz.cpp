// Client requests as a session reads them: a whole session (Writer,
// KVSReader and its run loop) on one end of a socket pair whose other end
// holds the input (the client's negotiation letters, then its requests) and
// is shut for writing, so the session ends at the latest with the end of
// the input. The database stub talks to a socket pair pre-filled with the
// server's negotiation and version answer and is then shut for writing.
//
// The first input byte chooses the encoding ('T' binary or 'F' text); the
// rest are requests. Checked: the run loop returns with the queue drained
// (every decoded request was executed and deleted).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/Dispatch/dispatcher.h"
#include "common/doccache/stub/dcstub.h"
#include "common/fulltext/stub/ftstub.h"
#include "common/utils/zrassert.h"
#include "kit/fuzzkit.h"
#include "server/kvserver/kvdbstub.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/writer.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

std::string le(uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // the socket buffers hold the whole input
  zrfuzz::Input in(data, size);
  bool binary = in.byte() % 2 == 0;
  std::string requests = in.bytes(size);

  int client[2], db[2];
  check(socketpair(AF_UNIX, SOCK_STREAM, 0, client) == 0);
  check(socketpair(AF_UNIX, SOCK_STREAM, 0, db) == 0);
  std::string head = binary ? std::string("Tl") : std::string("F");
  std::string input = head + requests;
  check(write(client[1], input.data(), input.size()) == static_cast<ssize_t>(input.size()));
  shutdown(client[1], SHUT_WR);
  std::string dbInput = std::string("Tl") + le(12) + le(740) + le(23);
  check(write(db[1], dbInput.data(), dbInput.size()) == static_cast<ssize_t>(dbInput.size()));
  // The database answers nothing after its version: the first request an
  // executor sends it meets the end of the stream instead of waiting.
  shutdown(db[1], SHUT_WR);

  Dispatcher* loop = new Dispatcher;
  Dispatcher::instance_set(loop);
  verbose_flag = 0;
  KVSReader::setIdleTimeout(5);  // a hang guard: the input ends the session
  {
    WriterPtr writer = new Writer(client[0]);
    if (writer->ok()) {
      KVDBStubPtr stub = new KVDBStub(db[0], nullptr, true);
      FtStubPtr ft = new FtStub("127.0.0.1", 1, false, false);
      SmartPtr<DcStub> dc = new DcStub(RString(""), RString(".dcport"), false, 20, true);
      if (stub->error() == 0) {
        KVSReader reader(writer->stream(), writer.ptr(), stub.ptr(), ft.ptr(), dc.ptr(), 10, "127.0.0.1", nullptr);
        reader.run();
        check(reader.queue().count() == 0);
      }
    }
  }
  verbose_flag = 0;
  Dispatcher::instance_set(nullptr);
  delete loop;
  drain(client[1]);
  drain(db[1]);
  close(client[0]);
  close(client[1]);
  close(db[0]);
  close(db[1]);
  return 0;
}
