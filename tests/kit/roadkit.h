// The road kit, shared by every suite that runs a case end to end.
//
// Header only. The suite that includes it defines KVSERVER_PROGRAM,
// LUMASTORE_PROGRAM, PROGRAM_DIR (the programs' directory) and STANDINS_DIR
// (the stand-ins' directory), links crypt (the stored password forms of
// addUser) and depends on kvserver, lumastore, seekwell and stashkeep.
//
// kvtest: a home directory for one kvserver start (KvHome: HOME with
// "lumastore/", where the configuration directory is made, the log file
// "kverr.log" in it, and a PATH of a directory of the test's own (a
// "lumastore" script that answers -version with the version given; none
// when the version is empty), the stand-ins' directory and the system's),
// the program started in a network namespace (KvProcess) and the sockets
// made there (listenIn, openConnectionIn).
//
// roadkit, the pairs themselves: the real lumastore and kvserver in a network
// namespace of the test's own (the database at 192.0.2.10 on a fixed port,
// kvserver's listening socket handed over as descriptor 3), and KvStub
// clients connected from inside the namespace.
//
// The session reads the trusted file through DIRdbs (the database's
// directory, where lumastore writes it at its start); trustedPassword()
// builds a trusted identification text from it at run time.
//
// Several pairs share one namespace through RoadSpec: each pair on its own
// address (kvserver on port 418 there for the cases between servers, where
// the servers find each other on that port), each lumastore on its own port
// (it listens on every address), and, when asked, the document cache and
// full-text stand-ins of the pair inside the namespace: kvserver finds the
// cache through the registry file in its home and the full-text server on
// the pair's address at the port it is given.
//
// Ownership: Road owns its programs and stops them (by pid) when it goes.
#ifndef ZR_TESTS_KIT_ROADKIT_H
#define ZR_TESTS_KIT_ROADKIT_H

#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/kestova/recordtext.h"
#include "common/server/kvstub.h"
#include "kit/capture.h"
#include "kit/clientwire.h"
#include "kit/delivery.h"
#include "kit/kvpeer.h"
#include "kit/net.h"
#include "kit/netns.h"
#include "kit/process.h"
#include "kit/seekwell.h"
#include "kit/stashkeep.h"

namespace kvtest {

const char kNsAddress[] = "192.0.2.10";

inline std::string lumastoreScript(const std::string& version) {
  return "#!/bin/sh\necho '@(#)[Orbelline] [DB] lumastore\t" + version +
         " [Database stand-in] [Project]'\n";
}

class KvHome {
 public:
  explicit KvHome(const std::string& lumastoreVersion = "2.00") {
    mkdir(home().c_str(), 0755);
    mkdir((home() + "/lumastore").c_str(), 0755);
    mkdir(bin().c_str(), 0755);
    if (!lumastoreVersion.empty()) writeProgram("lumastore", lumastoreScript(lumastoreVersion));
  }
  std::string home() const { return dir_.path() + "/home"; }
  std::string bin() const { return dir_.path() + "/bin"; }
  std::string log() const { return home() + "/kverr.log"; }
  // kvserver's configuration directory unless ".db.contr.rc" names another.
  std::string configurationDirectory() const { return home() + "/lumastore/configurations"; }
  std::string path() const { return bin() + ":" + STANDINS_DIR + ":/usr/sbin:/usr/bin:/sbin:/bin"; }
  std::string logText() const { return zrtest::readFile(log()); }
  void writeProgram(const std::string& name, const std::string& script) const {
    const std::string p = bin() + "/" + name;
    zrtest::writeFile(p, script);
    chmod(p.c_str(), 0755);
  }
  void config(const std::string& text) const { zrtest::writeFile(home() + "/.db.contr.rc", text); }
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {"HOME=" + home(), "PATH=" + path()};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

 private:
  zrtest::TempDir dir_;
};

// kvserver started with the arguments, its standard output and error in
// files of the home directory; in the namespace when one is given, with
// listenFd (if any) as descriptor 3.
struct KvProcess {
  bool start(const KvHome& h, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv = {},
             const zrtest::NetNamespace* ns = nullptr, int listenFd = -1,
             const std::string& path = KVSERVER_PROGRAM,
             const std::function<bool()>& alsoBeforeExec = {}) {
    zrtest::ProgramSpec spec;
    spec.path = path;
    spec.argv0 = "kvserver";
    spec.args = args;
    spec.env = h.env(extraEnv);
    spec.workDir = h.home();
    spec.stdoutFile = h.home() + "/stdout";
    spec.stderrFile = h.home() + "/stderr";
    spec.listenFd = listenFd;
    if (ns || alsoBeforeExec)
      spec.beforeExec = [ns, alsoBeforeExec] {
        return (!ns || ns->join()) && (!alsoBeforeExec || alsoBeforeExec());
      };
    stdoutFile = spec.stdoutFile;
    stderrFile = spec.stderrFile;
    return program.start(spec);
  }
  // The exit code (128 + signal), or -1 when it has not ended in time.
  int exitCode(double seconds = 20) {
    int status = 0;
    return program.waitExit(seconds, &status) ? zrtest::exitCodeOf(status) : -1;
  }
  std::string out() const { return zrtest::readFile(stdoutFile); }
  std::string err() const { return zrtest::readFile(stderrFile); }

  zrtest::ChildProgram program;
  std::string stdoutFile, stderrFile;
};

// A listening TCP socket on address (port chosen by the system), made in
// the namespace; -1 on failure.
inline int listenIn(const zrtest::NetNamespace& ns, const char* address, int* port) {
  int fd = -1;
  ns.inside([&] {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      if (fd >= 0) close(fd);
      fd = -1;
      return;
    }
    *port = ntohs(sa.sin_port);
  });
  return fd;
}

// A blocking connection to address:port made in the namespace, both ways
// open; -1 on failure.
inline int openConnectionIn(const zrtest::NetNamespace& ns, const char* address, int port) {
  int fd = -1;
  ns.inside([&] {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd);
      fd = -1;
    }
  });
  return fd;
}

}  // namespace kvtest

namespace roadkit {

const int kDbPort = 2999;
const char kAddress2[] = "192.0.2.11";
const char kAddress3[] = "192.0.2.12";

// A namespace with the three pair addresses on its lo.
inline zrtest::NetnsSpec pairsNs() {
  zrtest::NetnsSpec spec;
  spec.addresses = {kvtest::kNsAddress, kAddress2, kAddress3};
  return spec;
}

// A listening socket on address:port made in the namespace; -1 on failure.
inline int listenOnIn(const zrtest::NetNamespace& ns, const std::string& address, int port) {
  int fd = -1;
  ns.inside([&] {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0) {
      close(fd);
      fd = -1;
    }
  });
  return fd;
}

// A session-server peer of the test's own on address:418 in the namespace
// that identifies every user (answer "0x0000002a alice"); null when its
// socket could not be made.
inline std::unique_ptr<zrtest::KvPeer> identifyingPeerAt(const zrtest::NetNamespace& ns,
                                                         const char* address) {
  const int fd = listenOnIn(ns, address, 418);
  if (fd < 0) return nullptr;
  std::unique_ptr<zrtest::KvPeer> peer(new zrtest::KvPeer(false, zrtest::KvPeer::Ready(), fd));
  peer->on(24, [](const zrtest::KvRequest& q) {
    return std::vector<zrtest::KvReply>{{q.number, 24, zrtest::KvPeer::str("0x0000002a alice")}};
  });
  return peer;
}

struct RoadSpec {
  std::string address = kvtest::kNsAddress;  // the pair's address (database host and kvserver)
  int kvPort = 0;                            // 0: chosen by the system; 418 between servers
  int dbPort = kDbPort;   // distinct per pair: lumastore listens on every address
  bool standins = false;  // also the cache and full-text stand-ins
  std::vector<std::string> stashkeepOptions;  // extra options of the cache stand-in
  std::string kvProgram;                      // empty: KVSERVER_PROGRAM (another build of kvserver)
  int dbDescriptorLimit = 0;  // lumastore's descriptor limit (soft and hard); 0: the test's
  // Run in kvserver's child after it joined the namespace, before the exec
  // (a mount namespace of its own, for example); false ends the child.
  std::function<bool()> kvBeforeExec;
};

// The specs of two pairs in one namespace for the cases between servers:
// kvserver on port 418 of each pair's address (the first at kvtest's
// address, the second at kAddress2), the second lumastore on the port after
// the first's; both with or without the stand-ins.
inline void pairSpecs(bool standins, RoadSpec* first, RoadSpec* second) {
  *first = RoadSpec();
  first->kvPort = 418;
  first->standins = standins;
  *second = *first;
  second->address = kAddress2;
  second->dbPort = kDbPort + 1;
}

class Road {
 public:
  explicit Road(const zrtest::NetNamespace& ns) : Road(ns, RoadSpec()) {}
  Road(const zrtest::NetNamespace& ns, const RoadSpec& spec) : ns_(ns), spec_(spec) {
    zrtest::writeFile(dbDir_.path() + "/.db.contr.rc", "LUMASTORE::SYNC_INTERVAL = 1\n");
    mkdir(database().c_str(), 0755);
  }
  ~Road() {
    if (seekwell_) seekwell_->stop();
    if (stashkeep_) stashkeep_->stop();
    for (int fd : standinFds_) close(fd);
    int status = 0;
    if (kv_.program.running()) {
      kv_.program.signal(SIGTERM);
      kv_.program.waitExit(20, &status);
    }
    if (db_.running()) {
      db_.signal(SIGTERM);
      db_.waitExit(20, &status);
    }
  }
  std::string database() const { return dbDir_.path() + "/lumastore"; }
  // Adds lines to lumastore's ".db.contr.rc" (before start()).
  void dbConfig(const std::string& lines) const {
    const std::string path = dbDir_.path() + "/.db.contr.rc";
    zrtest::writeFile(path, zrtest::readFile(path) + lines);
  }
  std::string dbLog() const { return zrtest::readFile(database() + "/dberr.log"); }
  std::string kvLog() const { return home_.logText(); }
  // kvserver's home (its default configuration directory among others).
  const kvtest::KvHome& kvHome() const { return home_; }
  // The pid of the listening kvserver (0 before start()).
  pid_t kvPid() const { return kv_.program.pid(); }

  // Starts lumastore, waits until it listens, then kvserver; extra
  // arguments and environment for kvserver.
  bool start(const std::vector<std::string>& kvArgs = {},
             const std::vector<std::string>& kvEnv = {}) {
    if (!startDb_()) return false;
    std::vector<std::string> args = {
        "-dbhost", spec_.address, "-dbport", std::to_string(spec_.dbPort), "-log", home_.log()};
    if (spec_.standins && !startStandins_(&args)) return false;
    int fd = -1;
    if (spec_.kvPort > 0) {
      fd = listenOnIn(ns_, spec_.address, spec_.kvPort);
      port_ = spec_.kvPort;
    } else {
      fd = kvtest::listenIn(ns_, spec_.address.c_str(), &port_);
    }
    if (fd < 0) return false;
    args.insert(args.end(), kvArgs.begin(), kvArgs.end());
    std::vector<std::string> env = {"DIRdbs=" + database()};
    env.insert(env.end(), kvEnv.begin(), kvEnv.end());
    const bool started =
        kv_.start(home_, args, env, &ns_, fd,
                  spec_.kvProgram.empty() ? KVSERVER_PROGRAM : spec_.kvProgram, spec_.kvBeforeExec);
    close(fd);
    return started;
  }
  int port() const { return port_; }
  const std::string& address() const { return spec_.address; }
  pid_t dbPid() const { return db_.pid(); }
  // Kills lumastore (SIGKILL: no clean close) and, after down seconds,
  // starts it again on the same database and port; it writes a new trusted
  // value at its start. False when it does not end or does not listen again.
  bool restartDatabase(double down = 0) {
    int status = 0;
    if (!db_.signal(SIGKILL) || !db_.waitExit(20, &status)) return false;
    if (down > 0) usleep(static_cast<useconds_t>(down * 1e6));
    return startDb_();
  }
  // The pair's stand-ins (null unless the pair was started with them).
  zrtest::StashKeep* stashkeep() const { return stashkeep_.get(); }
  zrtest::Seekwell* seekwell() const { return seekwell_.get(); }

  // "AuthType=trusted" text for user in group (read from the trusted file).
  std::string trustedPassword(const std::string& user, const std::string& group) const {
    return "AuthType=trusted\nValue=" + zrtest::readFile(database() + "/.trusted") +
           "\nUName=" + user + "\nGroup=" + group + "\n";
  }

  // A client connected from inside the namespace (not identified); null
  // when it could not start.
  SmartPtr<KvStub> client(bool binary, bool distributed, bool compress) const {
    SmartPtr<KvStub> stub;
    KvStub::Options o;
    o.binary = binary;
    o.distributed = distributed;
    o.compress = compress;
    o.identify = false;
    ns_.inside([&] { stub = new KvStub(spec_.address.c_str(), port_, o); });
    if (stub.ptr() && stub->error() != 0) stub = nullptr;
    return stub;
  }

 private:
  // Starts lumastore and waits until it listens.
  bool startDb_() {
    zrtest::ProgramSpec spec;
    spec.path = LUMASTORE_PROGRAM;
    spec.args = {"-port", std::to_string(spec_.dbPort)};
    spec.env = {"HOME=" + dbDir_.path(), std::string("PATH=") + PROGRAM_DIR + ":/usr/bin:/bin"};
    spec.workDir = database();
    spec.stderrFile = dbDir_.path() + "/stderr.txt";
    const zrtest::NetNamespace* ns = &ns_;
    const rlim_t limit = static_cast<rlim_t>(spec_.dbDescriptorLimit);
    spec.beforeExec = [ns, limit] {
      const rlimit l = {limit, limit};
      return ns->join() && (limit == 0 || setrlimit(RLIMIT_NOFILE, &l) == 0);
    };
    if (!db_.start(spec)) return false;
    const bool up = zrtest::waitFor(
        [&] {
          if (!db_.running()) return true;
          const int fd = kvtest::openConnectionIn(ns_, spec_.address.c_str(), spec_.dbPort);
          if (fd < 0) return false;
          close(fd);
          return true;
        },
        60);
    return up && db_.running();
  }

  // The cache stand-in on 127.0.0.1 of the namespace (its registry file in
  // kvserver's home), the full-text stand-in on the pair's address.
  bool startStandins_(std::vector<std::string>* args) {
    stashkeep_.reset(new zrtest::StashKeep(home_.home() + "/.dcport"));
    int dcPort = 0;
    const int dcFd = kvtest::listenIn(ns_, "127.0.0.1", &dcPort);
    if (dcFd < 0) return false;
    standinFds_.push_back(dcFd);
    if (!stashkeep_->startIn(ns_, dcFd, dcPort, spec_.stashkeepOptions)) return false;
    seekwell_.reset(new zrtest::Seekwell());
    int ftPort = 0;
    const int ftFd = kvtest::listenIn(ns_, spec_.address.c_str(), &ftPort);
    if (ftFd < 0) return false;
    standinFds_.push_back(ftFd);
    if (!seekwell_->startIn(ns_, ftFd, ftPort)) return false;
    args->insert(args->end(), {"-ftport", std::to_string(ftPort)});
    return true;
  }

  const zrtest::NetNamespace& ns_;
  RoadSpec spec_;
  zrtest::TempDir dbDir_;
  zrtest::ChildProgram db_;
  kvtest::KvHome home_;
  kvtest::KvProcess kv_;
  int port_ = 0;
  std::unique_ptr<zrtest::StashKeep> stashkeep_;
  std::unique_ptr<zrtest::Seekwell> seekwell_;
  std::vector<int> standinFds_;

 public:
  // Writes kvserver's ".db.contr.rc" in its home (before start()).
  void kvConfig(const std::string& text) const { home_.config(text); }

  // A password made at run time (no secret sits in a test's text).
  static std::string freshPassword() {
    std::random_device device;
    const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string p;
    for (int k = 0; k < 10; ++k) p += letters[device() % (sizeof letters - 1)];
    return p;
  }
  // A client identified as the "system" user; null when it cannot be.
  SmartPtr<KvStub> systemClient() const {
    SmartPtr<KvStub> sys = client(true, false, false);
    if (sys.ptr() == nullptr ||
        !sys->Identify("system", trustedPassword("system", "system").c_str(), false))
      return nullptr;
    return sys;
  }
  // Makes the server at address known to this pair's database (its server
  // object named name, with the extra lines, inserted as "system"); false
  // on failure.
  bool knowServer(const std::string& address, const std::string& name = "Other",
                  const std::string& extra = "") const {
    SmartPtr<KvStub> sys = systemClient();
    ObjectID server;
    const std::string record = "TType=Server\nUServer=" + address + "\nSString=" + name + "\n";
    return sys.ptr() != nullptr && sys->InsertObject((record + extra).c_str(), "", server);
  }
  // The two users of the end-to-end tests, both with password: "olga" of
  // the group "staff" (made here) and "sam" of the group "system"; false on
  // failure.
  bool addOrdinaryAndSystemUsers(const std::string& password) const {
    SmartPtr<KvStub> sys = systemClient();
    ObjectID group;
    return sys.ptr() != nullptr && sys->InsertObject("TType=Group\nUGroup=staff\n", "", group) &&
           addUser("olga", "staff", password) && addUser("sam", "system", password);
  }
  // Inserts the user name (in group) with password (stored in its DES
  // crypt form) through a client identified as "system"; false on failure.
  bool addUser(const std::string& name, const std::string& group,
               const std::string& password) const {
    SmartPtr<KvStub> sys = systemClient();
    if (sys.ptr() == nullptr) return false;
    crypt_data data;
    data.initialized = 0;
    const char* hash = crypt_r(password.c_str(), "ab", &data);
    if (hash == nullptr) return false;
    ObjectID id;
    return sys->InsertObject(
        ("TType=User\nUName=" + name + "\nGroup=" + group + "\nPasswd=" + std::string(hash) + "\n")
            .c_str(),
        "", id);
  }
};

// A client of the session protocol spoken byte by byte: binary, this
// host's order, one reply read per request (hang guard 20 s).
class RawClient {
 public:
  RawClient(const zrtest::NetNamespace& ns, const roadkit::Road& road) : wire_('l') {
    fd_ = kvtest::openConnectionIn(ns, road.address().c_str(), road.port());
    if (fd_ < 0) return;
    const std::string n = wire_.negotiationBytes();
    ok_ = ::write(fd_, n.data(), n.size()) == static_cast<ssize_t>(n.size());
    ok_ = ok_ && bytes_(wire_.answerLength()) == wire_.answer();
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  const clientwire::Wire& wire() const { return wire_; }

  // READY with word, then the identification as user; false when either
  // is not answered.
  bool start(uint32_t word, const std::string& user, const std::string& password) {
    if (!ok_) return false;
    // The ready word travels in the request number's field.
    send_(wire_.request(word, 25, ""));
    clientwire::Wire::Reply r = next_();
    seen_ = "ready: " + std::to_string(r.code);
    if (r.code != 25) return false;
    r = call(24, wire_.u32(0) + clientwire::Wire::str(user) + clientwire::Wire::str(password) +
                     clientwire::Wire::str("rawclient"));
    seen_ += ", identify: " + std::to_string(r.code) + " " + clientwire::Wire::rest(r);
    return r.code == 24;
  }
  // What start() received, for failure messages.
  const std::string& seen() const { return seen_; }
  // One request and its reply (code 0, no arguments, when none came).
  clientwire::Wire::Reply call(int32_t code, const std::string& args) {
    send_(wire_.request(++ref_, code, args));
    return next_();
  }
  // A request sent without waiting (as a break behind a request that waits)
  // and the next reply read on its own.
  void send(int32_t code, const std::string& args) { send_(wire_.request(++ref_, code, args)); }
  clientwire::Wire::Reply reply() { return next_(); }

 private:
  clientwire::Wire::Reply next_() {
    clientwire::Wire::Reply r;
    while (!wire_.next(buf_, r)) {
      if (!zrtest::readableWithin(fd_, 20000)) return clientwire::Wire::Reply();
      const std::string more = zrtest::receivedSoFar(fd_);
      if (more.empty()) return clientwire::Wire::Reply();
      buf_ += more;
    }
    return r;
  }
  void send_(const std::string& bytes) {
    ok_ = ok_ && ::write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  }
  std::string bytes_(size_t n) {
    while (buf_.size() < n && zrtest::readableWithin(fd_, 20000)) {
      const std::string more = zrtest::receivedSoFar(fd_);
      if (more.empty()) break;
      buf_ += more;
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }
  clientwire::Wire wire_;
  int fd_ = -1;
  bool ok_ = false;
  uint32_t ref_ = 0;
  std::string buf_;
  std::string seen_;
};

// One delivery received on a listening socket made in the namespace (on
// 127.0.0.1), in a thread, while the client waits for its answer; wait()
// joins it and gives what arrived.
class Receiver {
 public:
  explicit Receiver(const zrtest::NetNamespace& ns) {
    fd_ = kvtest::listenIn(ns, "127.0.0.1", &port_);
    thread_ = std::thread([this] { delivery_ = zrtest::receiveDelivery(fd_); });
  }
  ~Receiver() { wait(); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  int port() const { return port_; }
  const zrtest::Delivery& wait() {
    if (thread_.joinable()) {
      thread_.join();
      ::close(fd_);
    }
    return delivery_;
  }

 private:
  zrtest::Delivery delivery_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The child of a collection whose record has the line "name=value" (e.g.
// "Name=x"), asked through client c; 0 when none has it or the children
// cannot be read.
inline ObjectID childWith(KvStub& c, ObjectID collection, const std::string& line) {
  ObjIdArray children;
  if (!c.children(collection, children)) return ObjectID(0u);
  const size_t eq = line.find('=');
  for (int32_t k = 0; k < children.count(); ++k) {
    RString record;
    if (!c.GetObject(children[k], record)) continue;
    const RString value = valueOf(record, line.substr(0, eq + 1).c_str());
    if (std::string(value.chars(), static_cast<size_t>(value.length())) == line.substr(eq + 1))
      return children[k];
  }
  return ObjectID(0u);
}

}  // namespace roadkit

#endif
