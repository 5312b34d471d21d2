// A fake database server for the suites that test the session's database
// stub. It encodes and decodes the request streams with an encoder of its
// own (plain byte and text formatting here, nothing of the project's stream
// code), so that it checks the stub's bytes independently, and it follows
// a script of steps for exactly one connection: its negotiation letters,
// the exact requests it expects and the replies it sends.
//
// Script steps, one a line ('#' starts a comment):
//   negotiate T|F [l|B]       its format letter and, for T, its byte order
//   expect CODE REF FIELD...  read one request: it must be exactly these bytes
//   reply CODE REF FIELD...   send one message (the length is computed)
//   raw HEX                   send bytes as they are
//   pause SECONDS             wait
//   close                     close the connection (the script ends)
//   reset                     reset the connection (closed with SO_LINGER 0,
//                             dropping what waits unread; the script ends)
//   arrived                   wait until the client's next bytes wait
//                             unread (reads none of them)
//   eof                       the client must close now; any byte is an error
//   touch PATH                create the file PATH (the test can wait for it)
//   await PATH                wait until the file PATH exists (made by the test)
// Fields: i:N (signed), u:N (unsigned), s:HEX (text + NUL), c:HEX (counted
// text: its length with the NUL as u, then the text), a:ID,ID,... (count i,
// then the ids u; "a:" is empty), x:HEX (raw bytes inside the message).
// After the last step the client must close the connection (as "eof").
//
// FakeDb::start runs the script in a forked child process on a listening
// socket of 127.0.0.1 with a port chosen by the system, or on a listening
// socket the test made (in a network namespace, say); finish() collects
// the verdict: "ok", or which step failed and why. Every wait of the fake
// (accept, each read) is guarded by 20 seconds; finish() waits for the
// child with a bound and stops it by pid.
#ifndef ZR_TESTS_KIT_FAKEDB_H
#define ZR_TESTS_KIT_FAKEDB_H

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fakedb {

std::string hex(const std::string& bytes);

// Fields of a message, as the script writes them.
inline std::string i(int32_t v) { return "i:" + std::to_string(v); }
inline std::string u(uint32_t v) { return "u:" + std::to_string(v); }
inline std::string s(const std::string& text) { return "s:" + hex(text); }
inline std::string c(const std::string& text) { return "c:" + hex(text); }
inline std::string x(const std::string& raw) { return "x:" + hex(raw); }
std::string a(std::initializer_list<uint32_t> ids);

// Script lines.
std::string expect(int32_t code, uint32_t ref, const std::vector<std::string>& fields = {});
std::string reply(int32_t code, uint32_t ref, const std::vector<std::string>& fields = {});
// The server's letters: "T l", "T B" or "F".
inline std::string negotiate(const std::string& letters) { return "negotiate " + letters + "\n"; }
// The announcement of a 740 stub answered with version.
inline std::string handshake(uint32_t version = 740) {
  return expect(23, 740) + reply(23, version);
}

// Runs the script on one connection and returns the verdict. sock is the
// accepted connection (closed here). Exposed for the fake's own child.
std::string runScript(int sock, const std::string& script);

class FakeDb {
 public:
  FakeDb() {}
  ~FakeDb();
  FakeDb(const FakeDb&) = delete;
  FakeDb& operator=(const FakeDb&) = delete;

  // Starts the fake with the script; false when it could not be started.
  bool start(const std::string& script);
  // The same on the caller's listening socket and its port; the socket is
  // closed here.
  bool start(const std::string& script, int listenFd, int port);
  int port() const { return port_; }

  // Waits for the fake to end (the stub must have closed the connection,
  // unless the script closed it) and gives its verdict.
  std::string finish(double seconds = 40.0);

 private:
  pid_t pid_ = -1;
  int resultFd_ = -1;
  int port_ = 0;
};

}  // namespace fakedb

#endif
