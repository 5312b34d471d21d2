// ServReader: one session connection of the database server, the reader
// and writer of its requests in the server's single event loop.
//
// A new connection first agrees on the encoding (text or binary, the
// request streams' negotiation) from the loop, one byte per readiness
// (ZRIVRpcNegotiater's event-driven mode), so a peer that stops half-way
// holds nothing but its own connection; one that has not finished within
// the server's negotiation time-out (NEGOTIATION_TIMEOUT) is closed. After
// it the reader never waits for a peer either: its buffer is loop-driven
// (rpcbuf::setLoopDriven), so a request that has come in part waits in the
// buffer until the loop finds the rest readable.
//
// Identification: a connection identifies itself by an IDENTIFY, whatever
// its answer, or by its version announcement (code 23, which every session
// server sends first) followed by a request of another code (the session
// server's anonymous sessions never send IDENTIFY). A connection that has
// not identified itself within the server's identification time-out
// (IDENTIFY_TIMEOUT, counted from the accept) is closed, also when it
// announced itself. Until it announces or identifies itself its requests
// may be at most kUnidentifiedRequestLimit bytes
// (UNIDENTIFIED_REQUEST_LIMIT; afterwards the request streams' limit,
// REQUEST_LIMIT). Each limit reached closes the connection with one log
// line naming the limit and the peer's address.
//
// Requests are read through an 89-slot table (codes 0..88); the codes no
// session sends (16-19, 31-33, 35, 58-60, 64, 66-69, 83) are skipped by
// their length with one log line, and nothing is answered for them.
//
// Wire: a request carries the sender's protocol version in its reference
// and the code as its request number; a reply carries the same code and the
// server's version, 740, in its reference. Every slot decodes its request by
// the protocol's table and runs the code's handler (dbhandlers.h); a
// request with malformed arguments gets the failure reply of its form with
// error 23 (IDENTIFY: the anonymous answer; COMMAND with flag 1: "syntax
// error in command"; one-way requests nothing) and the connection goes on.
//   23 (announcement, no arguments) -> one code-23 reply without data
//   22 IDENTIFY: flag i, user s, password s, client information s, host s
//      -> s "0x%08x <name>" (name followed by "(system)" for a system
//      session), or "0x00000000 anonymous" on any failure
//   24 COMMAND: flag i, text s -> s the answer when flag is 1 (see
//      command); nothing for flag 0
//   11 SETVERBOSE: level i -> nothing; sets the verbose flag for "system"
// Per-reader state: the reader id (counted from 1 by the server, never
// reused), the user (a new connection runs as "anonymous" without groups),
// the two group sets of the identification, the access cache (emptied at
// every identification) and the reader's own database manager. Before each
// request the front end makes this state the process-wide request state and
// resets the database error code.
//
// Held replies (complex transactions): a reply that would go out while the
// log's complex transaction is open is queued instead, and so is every later
// reply of the same reader; the server's loop ends the complex transaction
// (its end record synced) and then calls releaseHeld(), which writes them in
// order. So no change is acknowledged before its end record is on disk.
//
// Pushed messages (code 23 with one text) are written by other readers'
// requests between this reader's requests; replies and messages are queued
// whole and in order, so a message never splits or replaces a reply.
//
// Output (the loop never waits on a peer): the socket is non-blocking and its
// request buffer does not wait for room (rpcbuf::waitForRoom(false)). What
// the socket does not take at once stays in the reader's output buffer; the
// reader then reads no further request (its descriptor is watched for
// writing instead of reading) and sends more as the loop reports it
// writable (outputReady), until everything has left; then it reads again.
// Held replies and pushed messages join the same buffer behind it. The
// reader is closed (shutdown, with one log line naming the peer's address
// and the limit) when its pending output has not moved for the server's
// output time-out (LUMASTORE::OUTPUT_TIMEOUT) or exceeds its output limit
// (LUMASTORE::OUTPUT_LIMIT). At the server's stop, or when the reader is
// destroyed, pending output gets one more write without waiting and the
// rest is dropped.
//
// Ownership: the server (DBFrontServer) owns its readers; a reader owns its
// stream, its negotiation and its descriptor (closed in the destructor). When the connection
// ends the reader releases what it holds (shutdown()) and tells the server
// (closed() true); the server destroys it between passes of the loop.
#ifndef ZR_SERVER_LUMASTORE_FRONT_SERVREADER_H
#define ZR_SERVER_LUMASTORE_FRONT_SERVREADER_H

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "common/Dispatch/rpcreader.h"
#include "common/Dispatch/transparentio.h"
#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/server/dbprotocol.h"
#include "common/utils/strcontainers.h"
#include "server/lumastore/dbaccesscache.h"
#include "server/lumastore/dbdatabasemanager.h"
#include "server/lumastore/dbobjectptr.h"

class DBFrontServer;
struct ServCommand;

class ServReader : public RpcReader, public ZRRpcNegotiaterUser {
 public:
  // The largest request of a connection that has not identified itself.
  static const int32_t kUnidentifiedRequestLimit = 64 * 1024;

  // Takes the accepted descriptor fd (owned from now on) and starts the
  // negotiation and its time-out.
  ServReader(DBFrontServer* server, int fd, uint32_t id, const char* peer);
  ~ServReader() override;

  int inputReady(int fd) override;
  // Sends more of the pending output (see above); -1 when the connection
  // failed (the reader is closed then).
  int outputReady(int fd) override;
  void connectionClosed(int fd) override;
  // The end of the negotiation: requests flow, or the reader is closed.
  void zrRpcNegotiated(ZRRpcNegotiater* negotiater) override;
  // The negotiation or identification time-out.
  void timerExpired(long sec, long usec) override;
  // Logs a request of a code without a request (skipped by its length).
  void requestSkipped(const RpcHdr& header) override;

  uint32_t id() const { return id_; }
  bool closed() const { return closed_; }
  // Past the encoding exchange and not closed: requests and messages flow.
  bool open() const { return negotiated_ && !closed_; }
  // Whether the connection has identified itself (see above).
  bool identified() const { return identified_; }
  // Records the identification: the time-out ends, the full limit holds.
  void identifiedItself_();
  // Records the version announcement: the full limit holds; the time-out
  // runs on until a request of another code (requestServed_).
  void announcedItself_();
  // A request of another code than 23 was read: after an announcement the
  // connection has identified itself.
  void requestServed_(int32_t code);
  // Logs a limit that refused a request, once per connection and limit:
  // "reader <id> (<address>): <name> (<value> <unit>) reached, request
  // refused".
  void logRefusal_(const char* name, int64_t value, const char* unit);
  // Releases what the reader holds for its connection (its locks) and
  // marks it closed; every close path calls it (idempotent).
  void shutdown();
  // The peer's address as accepted.
  const RString& peer() const { return peer_; }
  // When the connection was accepted, or the last identification succeeded.
  time_t loginTime() const { return loginTime_; }
  const RString& user() const { return user_; }
  const RString& effectiveUser() const { return effectiveUser_; }
  // Whether the reader runs as "system".
  bool isSystem() const;
  // The identification's two group sets (own groups; with nested ones).
  const RStringSet& groups() const { return groupsA_; }
  const RStringSet& allGroups() const { return groupsB_; }
  const RString& clientInfo() const { return clientInfo_; }
  const RString& clientHost() const { return clientHost_; }
  DBAccessCache& accessCache() { return access_; }
  DBDatabaseManager* database() const { return database_.get(); }
  DBFrontServer* server() const { return server_; }
  time_t lastRequest() const { return lastRequest_; }
  // Nothing waits in either direction: no byte of a request unread (in the
  // socket or the buffer), no reply held or still to leave (in the buffer
  // or the socket). Only such a reader may be closed for idleness.
  bool quiet() const;
  // Makes the close reset the connection (SO_LINGER 0): a request that
  // arrives afterwards is dropped unread, and the peer sees a reset rather
  // than an orderly end, which tells it the request was never read.
  void resetOnClose();

  // The identification (code 22) on already read arguments; answers the
  // reply text. Public for the handler table.
  RString identify(int32_t flag, const RString& name, const RString& password, const RString& info,
                   const RString& host);
  // A command's answer (code 24):
  //   "stopwrite" / "contwrite"   "write stopped" / "write allowed"   system
  //   "sync"                      "synced"                            system
  //   "beginBackup"   "### backup point marked " and the local time   system
  //   "message ALL " text         "sent" (pushed to every other reader)  system
  //   "message " id " " text      "sent" or "no reader <id>" (pushed to it)
  //   "onSurface 0x%08x"          "true" / "false"
  //   "getRemoteSurface 0x%08x"   the ids "0x%08x", one a line
  //   "server_pool_todo_list_entry send " address " " time
  //                               "successful" or what failed
  //   "stat"                      "CustomIndex=<name>:<kind>" lines, then
  //                               "Readers=", "ComplexTransactions=",
  //                               "SyncInterval=", "WriteStop=",
  //                               "LoopPasses=", "LoopLooked=" lines
  //   "who l"                     heading, empty line, a line per reader
  // "access denied" when a user other than "system" asks for a "system"
  // command; "unknown command" for anything else.
  RString command(const RString& text);
  // Makes this reader's state the request state (before each request).
  void enterRequest_();
  // Writes the reply of code now, or queues it behind the held ones (see
  // above); false when the stream failed.
  bool sendReply_(int32_t code, const DbReply& reply);
  // Whether replies wait for the end of a complex transaction.
  bool holdsReplies() const { return !held_.empty(); }
  // Writes the held replies in order (the server's loop, after the sync).
  void releaseHeld();
  // Pushes a code-23 message with text; false when the reader is not open
  // or the write failed.
  bool pushMessage(const RString& text);
  // Edit locks (servlocks.cpp): the reader keeps a reference to every
  // object it holds locked, so that the lock survives the object cache's
  // eviction; releaseLocks_ clears them all (when the connection closes).
  void holdLock_(const DBObjectPtr& object);
  void dropLock_(ObjectID id);
  void releaseLocks_();
  // The group lists and the "system" standing computed again from the
  // user's stored groups, the access cache emptied (after a change of a
  // user or group; servlocks.cpp).
  void recheckIdentity_();

 private:
  void becomeAnonymous_();
  // Starts the one time-out that is due now, if any.
  void startTimer_(int32_t seconds);
  void stopTimer_();
  // Logs a limit reached (with the refused request's length or the pending
  // output, when above 0) and closes the reader.
  void closeAtLimit_(const char* name, int64_t limit, const char* unit, int64_t request = 0,
                     int64_t pending = 0);
  bool writeReply_(int32_t code, const DbReply& reply);
  // After a write into the stream: output the socket did not take starts
  // the wait for writability, or closes the reader above the output limit.
  void watchOutput_();
  // Pending output has left: requests are read again.
  void resumeInput_();
  void outputTimerExpired_();
  void armOutputTimer_(int64_t ms);
  // Closes the reader for a limit of its pending output (logged once).
  void closeForOutput_(const char* name, int64_t limit, const char* unit, int64_t pending);

  // The output time-out's timer: a handler of its own, apart from any timer
  // the reader itself starts.
  class OutputTimer : public DispatchHandler {
   public:
    explicit OutputTimer(ServReader* reader) : reader_(reader) {}
    void timerExpired(long /*sec*/, long /*usec*/) override { reader_->outputTimerExpired_(); }

   private:
    ServReader* reader_;
  };
  // The commands of COMMAND other than the administrative ones
  // (servcommands.cpp).
  RString commandMessage_(const ServCommand& c, bool toAll);
  RString commandStat_();
  RString commandWho_();
  RString commandSurface_(uint32_t id, bool remote);
  RString commandPoolEntry_(const ServCommand& c);

  DBFrontServer* server_;
  std::unique_ptr<rpcstream> stream_;
  // The descriptor's owner (it closes it last) and the negotiation over it.
  SocketPtr socket_;
  TransparentIOPtr io_;
  SmartPtr<ZRIVRpcNegotiater> negotiater_;
  int fd_;
  uint32_t id_;
  bool negotiated_;
  bool closed_;
  bool identified_;
  bool announced_;
  bool timerRunning_;
  // The limits already logged by logRefusal_.
  std::vector<const char*> refusalsLogged_;
  time_t accepted_;
  RString peer_;
  RString user_;           // identified_user
  RString effectiveUser_;  // effective_user
  RStringSet groupsA_, groupsB_;
  RString clientInfo_, clientHost_;
  DBAccessCache access_;
  std::unique_ptr<DBDatabaseManager> database_;
  time_t lastRequest_;
  time_t loginTime_;
  std::vector<DBObjectPtr> locks_;
  std::deque<std::pair<int32_t, DbReply>> held_;
  // Pending output: watched for writing instead of reading since
  // outputMovedMs_ (a monotonic clock, ms) or the last write that moved it.
  bool outputWaiting_;
  int64_t outputMovedMs_;
  bool outputTimerQueued_;
  OutputTimer outputTimer_;
};

#endif
