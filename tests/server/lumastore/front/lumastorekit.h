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

#include "common/server/dbprotocol.h"
#include "kit/capture.h"
#include "kit/process.h"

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

// The changing requests' tests.

// The password text of the trusted identification of user (with one
// "Group=" line per entry of groups), carrying the value of the running
// server's ".trusted": built at run time, never stored.
std::string trustedPassword(const LumastoreHome& home, const std::string& user,
                            std::initializer_list<std::string> groups = {});
// Sends one request and reads its reply; false when no reply of the same
// code came.
bool roundTrip(DbPeer& peer, int32_t code, std::initializer_list<DbArg> args, DbReply& reply);
// The state of the (stopped) database of home as the engine's crash checker
// prints it: every live object's stored text and every table row, after it
// checked each index against the soup and tables and ran db5.3_verify on
// each index file. It runs on a copy, so the database stays as it is. ""
// when a check fails (the checker's message in *why).
std::string databaseState(const LumastoreHome& home, std::string* why = nullptr);

}  // namespace lumatest

#endif

// Helpers of the command and process tests.
#include <functional>
#include <utility>
#include <vector>

namespace lumatest {

// Makes objects in the database of home before the program starts, in a
// child process that opens the engine there as "system": each pair is the
// stored record text and the parameter text of its creation ("Parent=..."),
// each in its own transaction. The objects get the ids 4, 5, ... (1-3 are
// the installed ones); the special collections follow at the first start.
bool seedObjects(const LumastoreHome& home,
                 const std::vector<std::pair<std::string, std::string>>& objects);
// The stored text of object id in the stopped database of home ("" when
// none).
std::string storedRecord(const LumastoreHome& home, uint32_t id);
// COMMAND with flag 1 and its answer; "<no reply>" when none came.
std::string commandAnswer(DbPeer& peer, const std::string& text);
// The trusted identification as user name, with the groups given (e.g.
// "system"); answers the identification's text.
std::string identifyTrusted(DbPeer& peer, const LumastoreHome& home, const std::string& name,
                            const std::string& group);
// Starts the program like LumastoreProgram::start, with beforeExec run in
// the child first (a lower descriptor limit, say); port receives the port.
bool startLumastoreWith(zrtest::ChildProgram& child, const LumastoreHome& home, int& port,
                        const std::function<bool()>& beforeExec);

}  // namespace lumatest

// Helpers of the version and configuration tests.
class DBServerEngine;

namespace lumatest {

// Runs body in a child process with the engine of home's stopped database
// open as "system" (the request state's managers set), and answers the
// text body returned; "<failed>" when the child failed.
std::string inspectDatabase(const LumastoreHome& home,
                            const std::function<std::string(DBServerEngine&)>& body);
// In a child process only (it changes the working directory and HOME):
// opens engine on home's stopped database as "system", with the request
// state's managers set, for seeding or inspecting it.
void openEngineAsSystem(const LumastoreHome& home, DBServerEngine& engine);

}  // namespace lumatest
