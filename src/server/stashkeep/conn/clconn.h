// ClientConnection: one document data connection that the document cache
// server opened back to this process, while it waits in a
// ClientConnectionPool; ClientConnAttributes: its settings.
//
// Bytes on the wire: the peer first sends its document data header, ended
// by a NUL byte; everything up to and including the first NUL is read and
// dropped unparsed (bytes after the NUL in the same read too). The answer is
// one complete ZRDcHeader with the defaults and yourtcp = the peer's address
// and port ("KVHDR\nver=1\ntype=7\nZ=0\nyourtcp=<a.b.c.d>,<port>\n" and a
// NUL), written in blocking mode; then the connection is answered and no
// longer read. The document data that follows belongs to whoever takes the
// connection from the pool.
//
// While watched the connection is the loop's read handler of its socket and
// has a timer running (the pool's connection time-out, 180 seconds unless
// the pool was told otherwise). The timer keeps running after the answer: a
// connection nobody takes leaves its pool when it expires, answered or not.
// A peer that closes, or an answer that cannot be written, also removes the
// connection from its pool. Reads never wait: a read that would block waits
// for the next readiness.
//
// Ownership: counted (ClientConnectionPtr); the pool holds one reference and
// the connection points back to the pool without one. Destroying a
// connection stops its watch and releases its socket.
#ifndef ZR_SERVER_STASHKEEP_CONN_CLCONN_H
#define ZR_SERVER_STASHKEEP_CONN_CLCONN_H

#include <cstdint>
#include <ctime>

#include "common/Dispatch/dispatcher.h"
#include "common/utils/refcount.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"

class ClientConnectionPool;

// Three settings, -1 for unset; only stayopen (1 true, 0 false) has a name.
class ClientConnAttributes {
 public:
  ClientConnAttributes() : stayopen_(-1), second_(-1), third_(-1) {}
  // From "stayopen=<value>" at the start of a line (any case): "true" or a
  // number equal to 1 sets 1; "false" or a number equal to 0 (text that is
  // no number counts as 0) sets 0; anything else leaves it unset.
  explicit ClientConnAttributes(const RString& text);

  // Copies the settings that are set in o.
  void merge(const ClientConnAttributes& o);
  int32_t stayopen() const { return stayopen_; }

 private:
  int32_t stayopen_;
  int32_t second_;
  int32_t third_;
};

class ClientConnection : public DispatchHandler, public virtual RefCounted {
 public:
  // Switches the socket to non-blocking mode; not watched yet.
  ClientConnection(ClientConnectionPool* pool, const INETAddress& peer, const INETSocketPtr& socket,
                   const ClientConnAttributes& attributes);
  ~ClientConnection() override;
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Reads the peer's header and answers it. Always 0.
  int inputReady(int fd) override;
  // The connection time-out: leaves the pool.
  void timerExpired(long sec, long usec) override;
  // true: read handler and timer of timeout seconds; false: neither.
  void watch(bool on, int32_t timeout = 180);

  const INETAddress& peer() const { return peer_; }
  const INETSocketPtr& socket() const { return socket_; }
  const ClientConnAttributes& attributes() const { return attributes_; }
  time_t created() const { return created_; }
  bool answered() const { return answered_; }
  bool watched() const { return watched_; }
  // The pool that holds it; null once it has left.
  ClientConnectionPool* pool() const { return pool_; }
  void leftPool_() { pool_ = nullptr; }

  bool operator==(const ClientConnection& o) const { return peer_ == o.peer_; }
  bool operator<(const ClientConnection& o) const { return peer_ < o.peer_; }

 private:
  // Stops watching and leaves the pool (which may release the last
  // reference: nothing of this object is touched afterwards).
  void drop_();
  bool answer_();

  INETAddress peer_;
  INETSocketPtr socket_;
  ClientConnAttributes attributes_;
  time_t created_;
  bool answered_;
  bool watched_;
  bool timerRunning_;
  int fd_;
  ClientConnectionPool* pool_;
};

typedef SmartPtr<ClientConnection> ClientConnectionPtr;

#endif
