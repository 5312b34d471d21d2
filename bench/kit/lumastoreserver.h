// The real lumastore program for benchmarks over loopback: a fresh HOME
// and database under /tmp, the program started in this process's own
// network namespace (so that the server, which listens on every address, is
// reachable on that loopback only; needs root) and stopped with SIGTERM at
// exit; and one session's side of the database protocol (BenchClient).
// The database directory is removed at the stop. Header only; the
// including program defines LUMASTORE_PROGRAM and PROGRAM_DIR.
#ifndef ZR_BENCH_KIT_LUMASTORESERVER_H
#define ZR_BENCH_KIT_LUMASTORESERVER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/server/dbprotocol.h"

namespace zrbench {

inline int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// One session's side of the protocol, one request at a time.
class BenchClient {
 public:
  ~BenchClient() {
    stream_.reset();
    if (fd_ >= 0) close(fd_);
  }
  bool connect(int port) {
    fd_ = connectLoopback(port);
    if (fd_ < 0) return false;
    stream_.reset(new rpcstream);
    if (!stream_->attach(fd_)) return false;
    stream_->negotiate(true);
    return stream_->good();
  }
  // Sends the request and reads its reply (bounded: two minutes).
  bool call(int32_t code, std::initializer_list<DbArg> args, DbReply& reply) {
    if (!dbWriteRequest(*stream_, DbVersion::kOffered, code, args)) return false;
    for (int waited = 0; waited < 120000; waited += 10) {
      RpcHdr h;
      *stream_ >> h;
      if (!stream_->good()) return false;
      if (!stream_->incomplete_request()) {
        reply = DbReply();
        return dbReadReply(*stream_, h, dbReplyForm(h.request), reply) && h.request == code;
      }
      pollfd p = {fd_, POLLIN, 0};
      poll(&p, 1, 10);
    }
    return false;
  }

 private:
  std::unique_ptr<rpcstream> stream_;
  int fd_ = -1;
};

class BenchServer {
 public:
  static BenchServer& instance() {
    static BenchServer* s = new BenchServer;
    return *s;
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The database directory (the server's working directory); its parent is
  // the bench's HOME, a place for the bench's own scratch files.
  const std::string& database() const { return database_; }
  // Connects c and identifies it by the trusted form as user, in the group
  // "system" when system is set; false when that failed.
  bool login(BenchClient& c, const char* user, bool system) {
    if (!c.connect(port_)) return false;
    std::ifstream in(database_ + "/.trusted");
    std::string value;
    std::getline(in, value);
    std::string password = std::string("AuthType=trusted\nValue=") + value + "\nUName=" + user;
    if (system) password += "\nGroup=system";
    DbReply r;
    return c.call(DbCode::IDENTIFY,
                  {DbArg::i(0), DbArg::s(""), DbArg::s(password.c_str()), DbArg::s("bench"),
                   DbArg::s("localhost")},
                  r) &&
           std::strncmp(r.text.chars(), "0x00000000 anonymous", 20) != 0;
  }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (!home_.empty() && home_.rfind("/tmp/lumastore-bench-", 0) == 0) {
      const std::string command = "rm -rf '" + home_ + "'";
      if (system(command.c_str()) != 0) return;
      home_.clear();
    }
  }

 private:
  BenchServer() {
    atexit([] { BenchServer::instance().stop(); });
    if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) return;
    char dir[] = "/tmp/lumastore-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    home_ = dir;
    database_ = home_ + "/lumastore";
    mkdir(database_.c_str(), 0755);
    // Room for the load benchmark's thousands of sessions of one kvserver,
    // and time for them to negotiate when a thousand start at once on a few
    // cores.
    std::ofstream(home_ + "/.db.contr.rc") << "LUMASTORE::SYNC_INTERVAL = 30\n"
                                              "LUMASTORE::NEGOTIATION_TIMEOUT = 120\n"
                                              "LUMASTORE::MAX_PEER_CONNECTIONS = 4100\n"
                                              "KVSERVER::MAX_SESSIONS = 4000\n";
#ifdef BENCH_OBJECT_CACHE_SIZE
    // A bench that reads its whole data set from the object cache.
    std::ofstream(home_ + "/.db.contr.rc", std::ios::app)
        << "LUMASTORE::OBJECT_CACHE_SIZE = " << BENCH_OBJECT_CACHE_SIZE << "\n";
#endif
    port_ = 2999;  // its own namespace: nothing else listens there
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(database_.c_str()) != 0) _exit(126);
      const std::string homeVar = "HOME=" + home_;
      const std::string pathVar = std::string("PATH=") + PROGRAM_DIR + ":/usr/bin:/bin";
      const std::string port = std::to_string(port_);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      char* const argv[] = {const_cast<char*>(LUMASTORE_PROGRAM), const_cast<char*>("-port"),
                            const_cast<char*>(port.c_str()), nullptr};
      char* const envp[] = {const_cast<char*>(homeVar.c_str()), const_cast<char*>(pathVar.c_str()),
                            const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"), nullptr};
      execve(LUMASTORE_PROGRAM, argv, envp);
      _exit(127);
    }
    for (int i = 0; i < 6000 && !ok_; ++i) {
      const int fd = connectLoopback(port_);
      if (fd >= 0) {
        close(fd);
        ok_ = true;
      } else {
        usleep(10000);
      }
    }
  }

  std::string home_, database_;
  int port_ = -1;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace zrbench

#endif
