// Session process: the stubs and the reader of one client.
#include "server/kvserver/session.h"

#include <cstdio>

#include "common/doccache/stub/dcstub.h"
#include "common/fulltext/stub/ftstub.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvdbstub.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/writer.h"

void runSession(int fd) {
  ServerSettings& settings = ServerSettings::instance();
  WriterPtr writer = new Writer(fd);
  if (verbose_flag) std::fprintf(stderr, writer->ok() ? "writer ok\n" : "writer not ok\n");
  // When the writer's stream failed, no database, cache or full-text stub is built for the
  // session.
  if (!writer->ok()) return;
  KVDBStubPtr db = new KVDBStub(settings.dbHost.chars(), settings.dbPort, nullptr, true);
  char line[32];
  // The 32 bytes hold "ServId=0x", eight hex digits, the line feed and the terminator, which is 19
  // in all.
  std::snprintf(line, sizeof line, "ServId=0x%08x\n", settings.serverId);
  SmartPtr<DcStub> dc = new DcStub(RString(line), RString(".dcport"), false, 20, true);
  // An empty full-text host falls back to the database host.
  const RString& ftHost = settings.ftHost.length() > 0 ? settings.ftHost : settings.dbHost;
  FtStubPtr ft = new FtStub(ftHost, settings.ftPort, false, false);
  {
    // The inner scope destroys the reader before the stubs and the writer it was handed. The smart
    // pointers release those on return.
    KVSReader reader(writer->stream(), writer.ptr(), db.ptr(), ft.ptr(), dc.ptr(),
                     settings.remoteServerLimit, settings.peerAddress,
                     settings.configurationFileManager);
    reader.run();
  }
}
