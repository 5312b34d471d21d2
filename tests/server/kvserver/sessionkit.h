// One session in-process for the executor suites: the client is a socket
// pair end driven by the independent framing client (clientwire.h), the
// database the scripted fake (fakedb.h), which first runs its handshake and
// then the script the test gives (every request the executors send must be
// in it, byte for byte).
//
// run(bytes) writes requests, closes the client's sending side and runs
// the reader's loop until the queue is drained; reply() reads the next
// reply. finish() ends everything and gives the fake's verdict. The reader
// suite drives the loop itself: send(), queued(n) and at(i) look at the
// decoded queue, closeClient()/endServer() end either side.
#ifndef ZR_TESTS_SERVER_KVSERVER_SESSIONKIT_H
#define ZR_TESTS_SERVER_KVSERVER_SESSIONKIT_H

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kit/clientwire.h"
#include "kit/fakedb.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/stashkeep.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/serversettings.h"

namespace sessionkit {

using clientwire::Wire;

// The servers of the session's document cache and full-text stubs: the
// cache's registry file and the full-text port (by default none is
// reachable), or a cache stand-in that the session starts and owns
// (ownCache, started with cacheOptions; dcRegistry is then its own).
struct StubServers {
  std::string dcRegistry = ".dcport";
  int ftPort = 1;
  bool ownCache = false;
  std::vector<std::string> cacheOptions;
};

// A session's own cache stand-in, started with options.
inline StubServers withCache(const std::vector<std::string>& options = {}) {
  StubServers servers;
  servers.ownCache = true;
  servers.cacheOptions = options;
  return servers;
}

// The reader's executor for a request code, as the decoders set it (null
// for a code without one).
inline KvsExecutor executorOf(int32_t code) {
#define SESSIONKIT_EXECUTOR(c, NAME, executor, tag, layout) \
  if (code == (c)) return &KVSReader::call_##executor;
  KVS_QUEUED_MESSAGES(SESSIONKIT_EXECUTOR)
  KVS_OLD_MESSAGES(SESSIONKIT_EXECUTOR)
#undef SESSIONKIT_EXECUTOR
  return nullptr;
}

// Runs the executor of the request's code on a request made by the test.
inline void runExecutor(KVSReader& reader, KvsRequest* request) {
  const KvsExecutor executor = executorOf(request->code);
  ASSERT_TRUE(executor != nullptr) << "no executor for " << request->code;
  executor(reader, request);
}

class Session {
 public:
  // configurations: the configuration file manager of the session's own
  // saved-configuration access (none: every configuration is missing).
  explicit Session(const std::string& dbScript = "", char mode = 'l',
                   const StubServers& servers = StubServers(),
                   ZRXConfigurationFileManager* configurations = nullptr)
      : wire(mode) {
    if (servers.ownCache) {
      cache.reset(new zrtest::StashKeep);
      if (!cache->start(servers.cacheOptions)) return;
    }
    ok = fake.start(fakedb::negotiate("T l") + fakedb::handshake() + dbScript);
    if (!ok) return;
    ok = zrtest::loopbackPair(&client, &server);
    const std::string n = wire.negotiationBytes();
    ok = ok && ::write(client, n.data(), n.size()) == static_cast<ssize_t>(n.size());
    writer = new Writer(server);
    readBytes(wire.answerLength());
    db = new KVDBStub("127.0.0.1", fake.port(), nullptr, true);
    ft = new FtStub("127.0.0.1", servers.ftPort, false, false);
    dc = new DcStub(RString("ServId=0x00000000\n"),
                    RString(cache ? cache->registry().c_str() : servers.dcRegistry.c_str()), false,
                    20, true);
    reader.reset(new KVSReader(writer->stream(), writer.ptr(), db.ptr(), ft.ptr(), dc.ptr(), 10,
                               "127.0.0.1", configurations));
  }
  ~Session() {
    reader.reset();
    db = nullptr;
    writer = nullptr;
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }

  // The ready request with word (its answer is the first reply).
  std::string ready(uint32_t word) const { return wire.request(word, 25, ""); }
  void send(const std::string& bytes) {
    ASSERT_EQ(::write(client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void send(uint32_t ref, int32_t code, const std::string& args = "") {
    send(wire.request(ref, code, args));
  }
  void sendReady(uint32_t word) { send(ready(word)); }
  // Sends READY and takes its answer away.
  void readyAndDrain(uint32_t word) {
    sendReady(word);
    EXPECT_EQ(reply().code, 25);
  }
  void closeClient() { ::shutdown(client, SHUT_WR); }
  // Ends the server's side of the connection (after the session), so that
  // reply() sees the end instead of waiting.
  void endServer() { ::shutdown(server, SHUT_WR); }
  // Runs the loop until the queue holds n requests.
  bool queued(int n) {
    return zrtest::runUntil([&] { return reader->queue().count() >= n; }, 20.0) &&
           reader->queue().count() == n;
  }
  KvsRequest* at(int i) { return static_cast<KvsRequest*>(reader->queue().at(i)); }
  // Sends the requests, closes the client's side and serves them all.
  void run(const std::string& requests) {
    send(requests);
    ::shutdown(client, SHUT_WR);
    reader->run();
    ::shutdown(server, SHUT_WR);
  }
  std::string readBytes(size_t n) {
    while (buf.size() < n && zrtest::readableWithin(client, 10000)) {
      const std::string more = zrtest::receivedSoFar(client);
      if (more.empty()) break;
      buf += more;
    }
    std::string out = buf.substr(0, n);
    buf.erase(0, n);
    return out;
  }
  // The next reply; code -1000 when the connection ended (hang guard 20 s).
  Wire::Reply reply() {
    Wire::Reply r;
    const auto t0 = std::chrono::steady_clock::now();
    while (!wire.next(buf, r)) {
      if (zrtest::readableWithin(client, 0)) {
        const std::string more = zrtest::receivedSoFar(client);
        if (more.empty()) break;
        buf += more;
        continue;
      }
      if (zrtest::secondsSince(t0) > 20.0) break;
      zrtest::runCycles(1, 20000);
    }
    if (r.args.empty() && r.code == 0 && r.ref == 0) r.code = -1000;
    return r;
  }
  // Ends the session and gives the fake's verdict ("ok").
  std::string finish() {
    reader.reset();
    db = nullptr;
    return fake.finish();
  }

  std::unique_ptr<zrtest::StashKeep> cache;
  Wire wire;
  fakedb::FakeDb fake;
  bool ok = false;
  int client = -1;
  int server = -1;
  WriterPtr writer;
  KVDBStubPtr db;
  FtStubPtr ft;
  SmartPtr<DcStub> dc;
  std::unique_ptr<KVSReader> reader;
  std::string buf;
};

// The session server's configuration for one test: pool update and the
// configuration directory; the default configuration again afterwards.
class ConfigurationScope {
 public:
  explicit ConfigurationScope(bool poolUpdate, const std::string& directory = "") {
    KvConfiguration* c = new KvConfiguration(RString("kvserver"));
    c->set_("KVSERVER", "POOLUPDATE", "", poolUpdate ? "on" : "off", 1);
    if (!directory.empty()) c->set_("MAIN", "CONFIGURATION_DIRECTORY", "", directory.c_str(), 2);
    KvConfiguration::setInstance(c);
  }
  ~ConfigurationScope() { KvConfiguration::setInstance(new KvConfiguration()); }
};

// A shorter freeze pause of the content executors for one test; the
// previous pause again afterwards.
class FreezeRetry {
 public:
  explicit FreezeRetry(int32_t ms) : saved_(KVSReader::freezeRetryMilliseconds()) {
    KVSReader::setFreezeRetryMilliseconds(ms);
  }
  ~FreezeRetry() { KVSReader::setFreezeRetryMilliseconds(saved_); }

 private:
  int32_t saved_;
};

// The own server address (ServerSettings::serverId) for one test; the
// earlier one again afterwards.
class ServerIdScope {
 public:
  explicit ServerIdScope(uint32_t id) : saved_(ServerSettings::instance().serverId) {
    ServerSettings::instance().serverId = id;
  }
  ~ServerIdScope() { ServerSettings::instance().serverId = saved_; }

 private:
  uint32_t saved_;
};

}  // namespace sessionkit

#endif
