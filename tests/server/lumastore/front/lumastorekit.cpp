#include "lumastorekit.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kit/net.h"

namespace lumatest {

LumastoreHome::LumastoreHome(const std::string& extraRcLines) {
  std::ofstream rc(dir_.path() + "/.db.contr.rc");
  rc << "LUMASTORE::SYNC_INTERVAL = 1\n" << extraRcLines;
  ::mkdir(database().c_str(), 0755);
}

std::string LumastoreHome::log() const { return zrtest::readFile(database() + "/dberr.log"); }

bool LumastoreProgram::start(const LumastoreHome& home) {
  zrtest::ReservedPort reserved;
  port_ = reserved.port();
  zrtest::ProgramSpec spec;
  spec.path = LUMASTORE_PROGRAM;
  spec.args = {"-port", std::to_string(port_)};
  spec.env = {"HOME=" + home.home(), std::string("PATH=") + PROGRAM_DIR + ":/usr/bin:/bin"};
  spec.workDir = home.database();
  spec.stderrFile = home.home() + "/stderr.txt";
  if (!child_.start(spec)) return false;
  // The port accepts once the program listens (the reserving socket keeps
  // any other test from taking it meanwhile).
  const bool up = zrtest::waitFor(
      [&] {
        if (!child_.running()) return true;
        int fd = zrtest::connectLoopback(port_);
        if (fd < 0) return false;
        ::close(fd);
        return true;
      },
      60);
  return up && child_.running();
}

int LumastoreProgram::stop() {
  if (!child_.running()) return -1;
  child_.signal(SIGTERM);
  int status = 0;
  if (!child_.waitExit(60, &status)) return -1;
  return zrtest::exitCodeOf(status);
}

bool DbPeer::connect(int port, bool binary) {
  fd_ = zrtest::connectLoopback(port);
  if (fd_ < 0) return false;
  stream_.reset(new rpcstream);
  if (!stream_->attach(fd_)) return false;
  stream_->negotiate(binary);
  return stream_->good();
}

bool DbPeer::send(int32_t code, std::initializer_list<DbArg> args) {
  return dbWriteRequest(*stream_, DbVersion::kOffered, code, args);
}

bool DbPeer::receive(RpcHdr& header, DbReply& reply, double seconds) {
  for (int waited = 0; waited < seconds * 1000; waited += 10) {
    header = RpcHdr();
    *stream_ >> header;
    if (!stream_->good()) return false;
    if (!stream_->incomplete_request()) {
      reply = DbReply();
      return dbReadReply(*stream_, header, dbReplyForm(header.request), reply);
    }
    zrtest::readableWithin(fd_, 10);
  }
  return false;
}

bool DbPeer::silentFor(int ms) {
  if (stream_->rdbuf()->buffered() > 0) return false;
  return !zrtest::readableWithin(fd_, ms);
}

std::string DbPeer::identify(int32_t flag, const std::string& user, const std::string& password) {
  if (!send(DbCode::IDENTIFY, {DbArg::i(flag), DbArg::s(user.c_str()), DbArg::s(password.c_str()),
                               DbArg::s("test client 1.0"), DbArg::s("localhost")}))
    return "";
  RpcHdr h;
  DbReply r;
  if (!receive(h, r) || h.request != DbCode::IDENTIFY || h.reference != 740) return "";
  return r.text.chars();
}

}  // namespace lumatest
