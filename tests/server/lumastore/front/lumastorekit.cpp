/*
 * Test kit for the database server program. LumastoreHome makes a home directory with its rc file
 * and a database directory. LumastoreProgram and startLumastoreWith run the server in that
 * directory on a reserved loopback port, and DbPeer speaks the request stream to it. The engine
 * helpers open the same database in a child process as "system" to seed, read or inspect it. A
 * home must exist before any of these use it, and a peer must connect before it sends or receives.
 */
#include "lumastorekit.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kit/child.h"
#include "kit/net.h"

namespace lumatest {

LumastoreHome::LumastoreHome(const std::string& extraRcLines) {
  std::ofstream rc(dir_.path() + "/.db.contr.rc");
  // The rc file gets a sync interval of 1, followed by whatever extra lines the caller passes.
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
  // PATH puts PROGRAM_DIR ahead of /usr/bin and /bin.
  spec.env = {"HOME=" + home.home(), std::string("PATH=") + PROGRAM_DIR + ":/usr/bin:/bin"};
  // The server runs in the database directory, which is where the tests look for .trusted, DBOK
  // and dberr.log.
  spec.workDir = home.database();
  spec.stderrFile = home.home() + "/stderr.txt";
  if (!child_.start(spec)) return false;
  // The port accepts once the program listens (the reserving socket keeps
  // any other test from taking it meanwhile).
  const bool up = zrtest::waitFor(
      [&] {
        // An exited child ends the wait at once, and the running() check after it then makes start
        // fail instead of waiting the full 60 seconds.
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
  // Answers -1 when the server is not running or has not exited within 60 seconds; otherwise its
  // exit code, which the tests expect to be 0 after SIGTERM.
  if (!child_.waitExit(60, &status)) return -1;
  return zrtest::exitCodeOf(status);
}

bool DbPeer::connect(int port, bool binary) {
  fd_ = zrtest::connectLoopback(port);
  if (fd_ < 0) return false;
  // Each connect makes a new stream on the new socket.
  stream_.reset(new rpcstream);
  if (!stream_->attach(fd_)) return false;
  // negotiate picks the binary or the text encoding; a failure shows only through good().
  stream_->negotiate(binary);
  return stream_->good();
}

bool DbPeer::send(int32_t code, std::initializer_list<DbArg> args) {
  return dbWriteRequest(*stream_, DbVersion::kOffered, code, args);
}

// Polls in 10 ms steps, so seconds = 2 allows at most 200 tries. While the stream reports an
// incomplete request, it waits up to 10 ms for the socket and reads again. Once a header is
// complete, the reply is read in the form chosen by the header's own code, which may differ from
// the code that was sent.
bool DbPeer::receive(RpcHdr& header, DbReply& reply, double seconds) {
  for (int waited = 0; waited < seconds * 1000; waited += 10) {
    // Reset on each try so a partial read keeps no field from an earlier one.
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
  // Bytes already buffered in the stream count as speech even when the socket has nothing more to
  // read.
  if (stream_->rdbuf()->buffered() > 0) return false;
  return !zrtest::readableWithin(fd_, ms);
}

std::string DbPeer::identify(int32_t flag, const std::string& user, const std::string& password) {
  if (!send(DbCode::IDENTIFY, {DbArg::i(flag), DbArg::s(user.c_str()), DbArg::s(password.c_str()),
                               DbArg::s("test client 1.0"), DbArg::s("localhost")}))
    return "";
  RpcHdr h;
  DbReply r;
  // Empty on a failed send, on no reply, or on a reply with another code or a reference other than
  // 740. Otherwise it is the server's answer, such as "0x00000000 anonymous".
  if (!receive(h, r) || h.request != DbCode::IDENTIFY || h.reference != 740) return "";
  return r.text.chars();
}

std::string trustedPassword(const LumastoreHome& home, const std::string& user,
                            std::initializer_list<std::string> groups) {
  // The .trusted value is read each time, so call this after the server has started; each start
  // writes a new value. Example: anne with group editors gives
  // "AuthType=trusted\nValue=<value>\nUName=anne\nGroup=editors".
  std::string text = "AuthType=trusted\nValue=" + zrtest::readFile(home.database() + "/.trusted") +
                     "\nUName=" + user;
  for (const std::string& g : groups) text += "\nGroup=" + g;
  return text;
}

bool roundTrip(DbPeer& peer, int32_t code, std::initializer_list<DbArg> args, DbReply& reply) {
  if (!peer.send(code, args)) return false;
  RpcHdr h;
  // True only when a reply of the same code as the request was read.
  return peer.receive(h, reply) && h.request == code;
}

std::string databaseState(const LumastoreHome& home, std::string* why) {
  zrtest::TempDir copy;
  std::string out;
  // The check runs on a copy, so it cannot touch the live database. Its stderr goes to "why", next
  // to the copy.
  const std::string q = "'" + copy.path() + "/db'";
  const int status = zrtest::runShell("cp -a '" + home.database() + "' " + q +
                                          " && ASAN_OPTIONS=detect_leaks=0 '" + CRASHLOAD_PROGRAM +
                                          "' check " + q + " 2>" + q + "/../why",
                                      &out);
  // On status 0 the answer is the checker's output; otherwise it is empty, and why gets the stderr
  // text if the caller asked for it.
  if (status == 0) return out;
  if (why != nullptr) *why = zrtest::readFile(copy.path() + "/why");
  return "";
}

}  // namespace lumatest

// Helpers of the command and process tests.
#include "kit/child.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/dbconst.h"

namespace lumatest {

void openEngineAsSystem(const LumastoreHome& home, DBServerEngine& engine) {
  // Meant for a child process, because it changes the working directory and HOME for the whole
  // process. It exits with 2 when the database directory cannot be entered.
  if (::chdir(home.database().c_str()) != 0) ::_exit(2);
  ::setenv("HOME", home.home().c_str(), 1);
  DbConfiguration::instance().load();
  DbConst::enableStopLists(DbConfiguration::instance().value("STOPLISTS"));
  registerRecordClasses();
  engine.open(false);
  // Installs the engine's managers and the "system" identity in the current request state, so
  // engine calls made afterwards run as system.
  DBRequestState& r = DBRequestState::current();
  r.current_managers.objects = engine.objects();
  r.current_managers.hierarchy = engine.hierarchy();
  r.current_managers.hyperlinks = engine.hyperlinks();
  r.current_managers.versions = engine.versions();
  r.current_managers.configurations = engine.configurations();
  r.identified_user = "system";
  r.effective_user = "system";
}

bool seedObjects(const LumastoreHome& home,
                 const std::vector<std::pair<std::string, std::string>>& objects) {
  const int code = zrtest::runInChild(
      [&]() -> int {
        DBServerEngine engine;
        openEngineAsSystem(home, engine);
        RStringSet none;
        for (const auto& object : objects) {
          engine.database()->beginTransaction(17);
          DBObjectPtr p;
          DBAccessCache cache;
          const bool made =
              DBObjectPtr::CreateNew(p, BaseObject(0, object.first.c_str(), false),
                                     object.second.c_str(), cache, 1, "system", none, none);
          // Each object gets its own transaction; a failed create is aborted, and CHILD_CHECK then
          // ends the child before any later object is made.
          if (made)
            engine.database()->commitTransaction();
          else
            engine.database()->abortTransaction();
          CHILD_CHECK(made);
        }
        engine.stop();
        return 0;
      },
      120);
  return code == 0;
}

std::string storedRecord(const LumastoreHome& home, uint32_t id) {
  zrtest::TempDir out;
  const std::string file = out.path() + "/record";
  const int code = zrtest::runInChild(
      [&]() -> int {
        DBServerEngine engine;
        openEngineAsSystem(home, engine);
        DBObjectPtr p;
        std::string text;
        if (DBObjectPtr::Get(p, ObjectID(id))) text = p->record()->storedText().chars();
        engine.stop();
        // The text travels back through a file because only an exit code leaves the child. It is
        // empty when the object is not found.
        std::ofstream(file) << text;
        return 0;
      },
      120);
  return code == 0 ? zrtest::readFile(file) : "";
}

std::string commandAnswer(DbPeer& peer, const std::string& text) {
  if (!peer.send(DbCode::COMMAND, {DbArg::i(1), DbArg::s(text.c_str())})) return "<send failed>";
  RpcHdr h;
  DbReply r;
  // Sends with flag 1 so a reply comes back. Failures give the markers "<send failed>" and "<no
  // reply>" rather than an empty text, which a command could answer itself.
  if (!peer.receive(h, r) || h.request != DbCode::COMMAND || h.reference != 740)
    return "<no reply>";
  return r.text.chars();
}

std::string identifyTrusted(DbPeer& peer, const LumastoreHome& home, const std::string& name,
                            const std::string& group) {
  const std::string trusted = zrtest::readFile(home.database() + "/.trusted");
  std::string password = "AuthType=trusted\nValue=" + trusted + "\nUName=" + name;
  // An empty group adds no Group line.
  if (!group.empty()) password += "\nGroup=" + group;
  return peer.identify(0, "", password);
}

bool startLumastoreWith(zrtest::ChildProgram& child, const LumastoreHome& home, int& port,
                        const std::function<bool()>& beforeExec) {
  zrtest::ReservedPort reserved;
  port = reserved.port();
  zrtest::ProgramSpec spec;
  spec.path = LUMASTORE_PROGRAM;
  spec.args = {"-port", std::to_string(port)};
  spec.env = {"HOME=" + home.home(), std::string("PATH=") + PROGRAM_DIR + ":/usr/bin:/bin"};
  spec.workDir = home.database();
  spec.stderrFile = home.home() + "/stderr.txt";
  // Works like LumastoreProgram::start, but uses the caller's child and port and adds a hook that
  // runs before exec.
  spec.beforeExec = beforeExec;
  if (!child.start(spec)) return false;
  const bool up = zrtest::waitFor(
      [&] {
        if (!child.running()) return true;
        int fd = zrtest::connectLoopback(port);
        if (fd < 0) return false;
        ::close(fd);
        return true;
      },
      60);
  return up && child.running();
}

}  // namespace lumatest

namespace lumatest {

std::string inspectDatabase(const LumastoreHome& home,
                            const std::function<std::string(DBServerEngine&)>& body) {
  zrtest::TempDir out;
  const std::string file = out.path() + "/answer";
  const int code = zrtest::runInChild(
      [&]() -> int {
        DBServerEngine engine;
        openEngineAsSystem(home, engine);
        const std::string text = body(engine);
        engine.stop();
        std::ofstream(file) << text;
        return 0;
      },
      120);
  // body's text comes back through a file; the answer is "<failed>" when the child exits with a
  // code other than 0.
  return code == 0 ? zrtest::readFile(file) : "<failed>";
}

}  // namespace lumatest
