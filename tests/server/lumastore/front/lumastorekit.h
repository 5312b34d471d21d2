// The database server program as the front-end tests start it, and a test
// peer that speaks the session's side of the database protocol.
//
// LumastoreHome makes a temporary HOME holding a .db.contr.rc (a LUMASTORE
// section with the test's lines, sync interval 1) and the database directory
// $HOME/lumastore. LumastoreProgram starts the built program there (working
// directory the database directory, "-port" a reserved loopback port, PATH
// the build's program directory first so the version check finds
// kvserver), waits until the port accepts, and stops it by pid with SIGTERM.
//
// DbPeer writes requests through the session's own layouts
// (common/server/dbprotocol.h) over a request stream and reads each reply
// with a bound; it stands in for the session's DBStub.
#ifndef ZR_TESTS_SERVER_LUMASTORE_FRONT_LUMASTOREKIT_H
#define ZR_TESTS_SERVER_LUMASTORE_FRONT_LUMASTOREKIT_H

#include <initializer_list>
#include <memory>
#include <string>

#include "kit/capture.h"
#include "kit/process.h"
#include "common/server/dbprotocol.h"

namespace lumatest {

class LumastoreHome {
 public:
  explicit LumastoreHome(const std::string& extraRcLines = "");
  const std::string& home() const { return dir_.path(); }
  std::string database() const { return dir_.path() + "/lumastore"; }
  std::string log() const;

 private:
  zrtest::TempDir dir_;
};

class LumastoreProgram {
 public:
  LumastoreProgram() {}
  ~LumastoreProgram() { child_.stop(); }
  // Starts the program and waits (bounded) until its port accepts.
  bool start(const LumastoreHome& home);
  int port() const { return port_; }
  // SIGTERM, then the exit code (or 128 + signal); -1 when it hung.
  int stop();
  zrtest::ChildProgram& child() { return child_; }

 private:
  zrtest::ChildProgram child_;
  int port_ = -1;
};

class DbPeer {
 public:
  // Connects to 127.0.0.1:port and negotiates the encoding.
  bool connect(int port, bool binary);
  bool send(int32_t code, std::initializer_list<DbArg> args);
  // Raw arguments after a header (for malformed requests).
  rpcstream& stream() { return *stream_; }
  // Reads the next reply within seconds and decodes it in the form of its
  // code; false on time-out or a malformed reply.
  bool receive(RpcHdr& header, DbReply& reply, double seconds = 20);
  // True when nothing arrives within ms milliseconds.
  bool silentFor(int ms);
  // IDENTIFY and the answer text; "" when no proper reply came.
  std::string identify(int32_t flag, const std::string& user, const std::string& password);

 private:
  std::unique_ptr<rpcstream> stream_;
  int fd_ = -1;
};

}  // namespace lumatest

#endif
