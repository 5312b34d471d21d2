// A whole session of the session server (Writer, KVSReader and its run loop)
// for the targets that feed it input: the client's bytes wait on one end of
// a socket pair, the database server's replies on the end of another; both
// are shut for writing, so the session ends at the latest with the end of
// the client's input, and every database request after the last reply meets
// the end of the stream instead of waiting. A stub that lost its connection
// connects anew to the stand-in database of kit/loopbackdb.h (the settings'
// database port points there); the full-text stub is given a loopback port
// that refuses, and the document cache's registry file is looked for in the
// scratch directory, where there is none. No fixed port is ever tried.
//
// Checked: the run loop returns with the queue drained (every decoded
// request was executed and deleted).
#ifndef ZR_TESTS_FUZZ_KIT_SESSIONRUN_H
#define ZR_TESTS_FUZZ_KIT_SESSIONRUN_H

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/Dispatch/dispatcher.h"
#include "common/doccache/stub/dcstub.h"
#include "common/fulltext/stub/ftstub.h"
#include "common/utils/zrassert.h"
#include "kit/fuzzkit.h"
#include "kit/loopbackdb.h"
#include "server/kvserver/kvdbstub.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/writer.h"

namespace zrfuzz {

// The most input the socket buffers take without a reader.
const size_t kSessionInputLimit = 65536;

// Runs one session: the client's negotiation letters (binary or text), then
// requests; the database's greeting, then replies.
inline void runSession(bool binary, const std::string& requests, const std::string& replies) {
  int client[2], db[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, client) != 0) std::abort();
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, db) != 0) std::abort();
  const std::string input = std::string(binary ? "Tl" : "F") + requests;
  if (::write(client[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    std::abort();
  ::shutdown(client[1], SHUT_WR);
  const std::string dbInput = dbGreeting() + replies;
  if (::write(db[1], dbInput.data(), dbInput.size()) != static_cast<ssize_t>(dbInput.size()))
    std::abort();
  ::shutdown(db[1], SHUT_WR);

  ServerSettings& settings = ServerSettings::instance();
  settings.dbHost = "127.0.0.1";
  settings.dbPort = loopbackDbPort();
  // The configuration jobs' connections meet a refusing port.
  settings.localAddress = "127.0.0.1";
  settings.localPort = refusingPort();
  Dispatcher* loop = new Dispatcher;
  Dispatcher::instance_set(loop);
  verbose_flag = 0;
  KVSReader::setIdleTimeout(5);  // a hang guard: the input ends the session
  {
    WriterPtr writer = new Writer(client[0]);
    if (writer->ok()) {
      KVDBStubPtr stub = new KVDBStub(db[0], nullptr, true);
      FtStubPtr ft = new FtStub("127.0.0.1", refusingPort(), false, false);
      const std::string registry = scratchDir() + "/no.dcport";
      SmartPtr<DcStub> dc = new DcStub(RString(""), RString(registry.c_str()), false, 20, true);
      if (stub->error() == 0) {
        KVSReader reader(writer->stream(), writer.ptr(), stub.ptr(), ft.ptr(), dc.ptr(), 10,
                         "127.0.0.1", nullptr);
        reader.run();
        if (reader.queue().count() != 0) std::abort();
      }
    }
  }
  verbose_flag = 0;
  Dispatcher::instance_set(nullptr);
  delete loop;
  char buf[4096];
  while (::recv(client[1], buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  while (::recv(db[1], buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  ::close(client[0]);
  ::close(client[1]);
  ::close(db[0]);
  ::close(db[1]);
}

}  // namespace zrfuzz

#endif
