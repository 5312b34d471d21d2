// A stand-in database server on a loopback port of its own, for targets
// whose session stub connects anew (to the settings' database host and
// port) when its connection ends: without it the stub would reach whatever
// listens on the configured port, or end the process when nothing does.
//
// Every connection gets the greeting bytes (the server's negotiation letters
// and its version answer), then the end of the stream; what the stub sends
// is read and dropped until it closes. So a reconnection succeeds, and its
// first request meets the end of the stream at once instead of waiting.
// A thread accepts, and one thread per connection reads; made once per
// process, never stopped (the process's exit ends it).
#ifndef ZR_TESTS_FUZZ_KIT_LOOPBACKDB_H
#define ZR_TESTS_FUZZ_KIT_LOOPBACKDB_H

#include <cstdint>
#include <string>

namespace zrfuzz {

// The little-endian bytes of v, as the binary request streams write it.
std::string le32(uint32_t v);

// The database server's side of the binary negotiation ("T", "l") and its
// answer to the version announcement (code 23, version 740, no data).
std::string dbGreeting();

// Starts the stand-in on first call (a port of 127.0.0.1 the system
// chooses) and answers its port; aborts when it cannot listen.
int loopbackDbPort();

// A port of 127.0.0.1 that this process holds bound without listening, so
// that a connection to it is refused at once and no other program can
// take it (for the stubs of servers a target does not stand in for).
int refusingPort();

// Whether port is one of the two above (started already).
bool ownPort(int port);

}  // namespace zrfuzz

#endif
