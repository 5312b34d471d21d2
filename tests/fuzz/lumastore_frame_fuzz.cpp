// Whole request frames as the database server serves them: the input goes
// through a ServReader of a DBFrontServer over a real database (made once
// per process in the scratch directory), so every request is decoded by
// the protocol's table and run by its handler of dbhandlers.h.
//
// Input: one byte, then the client's stream as it arrives (its negotiation
// letters, then requests). Bit 0 of the first byte makes the connection
// identify itself as "system" with the server's trusted value before its
// stream is read (from the loop, as the server reads it) (which a fuzzer cannot guess), so the
// requests that only "system" may send are reached too. The stream waits in a socket pair whose
// sending end is shut, so the reader meets the end of its input instead of waiting; a thread reads
// the replies meanwhile.
//
// Objects the requests make stay in the database for the later inputs;
// after each input a "system" connection allows writing again, so that no
// input's "stopwrite" outlasts it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "common/utils/zrassert.h"
#include "kit/fuzzkit.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/front/dbfrontserver.h"
#include "server/lumastore/front/servreader.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

// Cycles of the loop for one input at most (a hang guard): the reader
// negotiates and reads from the loop, and the shut sending end ends it.
const int kMaxCycles = 8192;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "lumastore_frame: %s\n", what);
    std::abort();
  }
}

struct Server {
  DBServerEngine engine;
  DBFrontServer* front = nullptr;
  ServReader* system = nullptr;
  RString systemPassword;
  uint32_t nextReader = 1;
};

Server* g_server = nullptr;

// The engine stops before the process ends, so that the database library
// frees what it holds (the leak check at the exit sees nothing of it).
void stopServer() {
  delete g_server->system;
  delete g_server->front;
  g_server->engine.stop();
}

// The engine in <scratch>/home/lumastore as lumastore opens it (working
// directory the database directory, HOME holding the configuration file),
// the special collections made, ".trusted" written; made at the first input
// (after the inputs were found, since it changes the working directory).
Server& server() {
  static Server* s = [] {
    const std::string home = zrfuzz::freshDir("home");
    const std::string db = home + "/lumastore";
    check(::mkdir(db.c_str(), 0700) == 0, "mkdir");
    std::ofstream(home + "/.db.contr.rc") << "LUMASTORE::SYNC_INTERVAL = 1\n";
    check(::chdir(db.c_str()) == 0, "chdir");
    ::setenv("HOME", home.c_str(), 1);
    Dispatcher::instance();
    DbConfiguration::instance().load();
    DbConst::enableStopLists(DbConfiguration::instance().value("STOPLISTS"));
    registerRecordClasses();
    Server* made = new Server;
    made->engine.open(false);
    made->front = new DBFrontServer(&made->engine);
    check(made->front->writeTrusted(), "writeTrusted");
    check(made->front->installSpecialCollections(), "installSpecialCollections");
    std::ifstream in(db + "/.trusted");
    std::stringstream value;
    value << in.rdbuf();
    made->systemPassword = RString(
        ("AuthType=trusted\nValue=" + value.str() + "\nUName=system\nGroup=system").c_str());
    g_server = made;
    std::atexit(stopServer);
    return made;
  }();
  return *s;
}

void identifyAsSystem(Server& s, ServReader& reader) {
  reader.enterRequest_();
  reader.identify(0, RString("system"), s.systemPassword, RString("fuzz"), RString("localhost"));
  check(reader.isSystem(), "trusted identification refused");
}

void drain(int fd) {
  char buf[8192];
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

}  // namespace

// The database library keeps its cache buffers (in its private environment)
// by offset, not by pointer, so the leak checker counts the buffers an
// input's reads add as lost while the engine is open; what the library
// allocates is left to the engine's own tests, which stop it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__os_malloc\nleak:__os_calloc\n";
}

// The engine changes the working directory at the first input: the paths
// on the command line (inputs, corpus directories, the artifact prefix) are
// made absolute first, and artifacts go to the starting directory unless a
// prefix is given.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  char* start = ::getcwd(nullptr, 0);
  check(start != nullptr, "getcwd");
  const std::string here = std::string(start) + "/";
  std::free(start);
  static std::vector<std::string> args;
  bool prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string a = (*argv)[i];
    const std::string flag = "-artifact_prefix=";
    if (a.compare(0, flag.size(), flag) == 0) {
      prefix = true;
      if (a.size() > flag.size() && a[flag.size()] != '/') a = flag + here + a.substr(flag.size());
    } else if (i > 0 && !a.empty() && a[0] != '-' && a[0] != '/') {
      a = here + a;
    }
    args.push_back(a);
  }
  if (!prefix) args.push_back("-artifact_prefix=" + here);
  static std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  verbose_flag = 0;
  Server& s = server();
  zrfuzz::Input in(data, size);
  const bool asSystem = (in.byte() & 1) != 0;
  const std::string stream = in.rest();

  int pair[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "socketpair");
  check(::write(pair[1], stream.data(), stream.size()) == static_cast<ssize_t>(stream.size()),
        "write");
  ::shutdown(pair[1], SHUT_WR);
  std::thread replies(drain, pair[1]);
  {
    // The reader owns pair[0] and closes it when it is destroyed.
    ServReader reader(s.front, pair[0], s.nextReader++, "127.0.0.1");
    if (asSystem) identifyAsSystem(s, reader);
    for (int n = 0; n < kMaxCycles && !reader.closed(); ++n) {
      long sec = 0, usec = 10000;
      Dispatcher::instance()->dispatch_timeout(sec, usec);
    }
    reader.shutdown();
  }
  replies.join();
  ::close(pair[1]);

  // What one input switched off for every connection is switched on again.
  if (s.system == nullptr) {
    int idle[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, idle) == 0, "socketpair");
    s.system = new ServReader(s.front, idle[0], 0, "127.0.0.1");
    identifyAsSystem(s, *s.system);
  }
  s.system->enterRequest_();
  s.system->command(RString("contwrite"));
  verbose_flag = 0;
  return 0;
}
