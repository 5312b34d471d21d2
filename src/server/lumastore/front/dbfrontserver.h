// DBFrontServer: the database server's front end around the engine -- the
// listening socket, the connection readers, the trusted value and the main
// loop with its syncs and its stop.
//
// The loop: while the transaction log has unsynced records it waits at most
// one second (0 right after an idle sync); a second without requests ends an
// open complex transaction or writes a sync mark (failure: fatal
// "SVLog:fsync", -10); every sync interval the core is synced and a sync
// mark written. While nothing is pending it waits without time limit.
//
// Stop: a stop signal (SIGTERM, SIGINT) only sets a flag and wakes the loop
// through a pipe (made with both ends non-blocking and close-on-exec; when
// it cannot be made, a log line says so and a stop is seen only at the
// loop's next event); the loop leaves between requests and the
// engine's stop syncs, closes and creates "DBOK" last. Nothing else creates
// "DBOK".
//
// Connections: each accepted connection becomes a ServReader, which
// negotiates and reads from the loop without ever waiting for its peer
// (servreader.h); the negotiation and identification time-outs below close
// the connections that do not get that far. No peer address holds more
// than LUMASTORE::MAX_PEER_CONNECTIONS open readers (default 1200, above
// the session server's 1000 sessions): a connection beyond is accepted and
// closed at once with the line "connection from <address>:
// MAX_PEER_CONNECTIONS (<n>) reached, connection closed", so that one peer
// cannot take the descriptors the others need.
//
// ".trusted": at start, 16 bytes of the kernel's random source as 32
// lower-case hexadecimal digits without a line end, written to a temporary
// file of mode 0600 and renamed over ".trusted" before the listener
// accepts. The value is compared in constant time and never logged.
//
// Held replies: while a reader holds replies (servreader.h), the loop waits
// 0 seconds, serves what has already arrived, then ends the complex
// transaction (core sync, end record fsync'ed) and writes the held replies
// of every reader in order: one group sync for all changes of the pass.
//
// Out of descriptors: the server counts itself out of descriptors when a
// new connection would take one of the last kDescriptorReserve descriptors
// below its limit (kept for the engine's files and the server's own work),
// or when accept fails with EMFILE or ENFILE. Then, when readers of two or
// more peer addresses are open, room is made at the address holding the
// most when it holds more than its share (the open readers divided among
// the addresses holding any and one more, for the connection waiting):
// its quiet reader whose last request is oldest is closed, however short
// its idleness, with one log line per address. Otherwise the quiet reader whose last request is oldest is
// closed if it has been idle for more than the idle limit
// (LUMASTORE::IDLE_CLOSE seconds, default 300). Either way accept is tried
// again on the next pass; when none may be closed, the listening socket is
// not watched for one second (a timer links it again), so the loop does not
// spin on a socket it cannot serve.
//
// Output: the loop never waits on a peer that does not read. A reply the
// socket does not take at once waits in its reader's output buffer
// (servreader.h); a reader whose pending output has not moved for the output
// time-out (LUMASTORE::OUTPUT_TIMEOUT seconds, default 60) or exceeds the
// output limit (LUMASTORE::OUTPUT_LIMIT bytes, default 68 MiB: the largest
// reply a session accepts, 64 MiB, and 4 MiB more) is closed with a log
// line. A stop does not wait either: pending output gets one more write
// without waiting when the readers are destroyed, and the rest is dropped.
//
// At start the request state names the user "system" (the server's own
// work); every connection then runs as its own reader's user.
//
// Ownership: the server borrows the engine (which must outlive it) and owns
// its readers and the listening descriptor. One thread.
#ifndef ZR_SERVER_LUMASTORE_FRONT_DBFRONTSERVER_H
#define ZR_SERVER_LUMASTORE_FRONT_DBFRONTSERVER_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/Dispatch/dispatcher.h"
#include "server/lumastore/dbserverengine.h"

class ServReader;

class DBFrontServer : public DispatchHandler {
 public:
  // Descriptors never given to connections.
  static const int kDescriptorReserve = 4;
  // Defaults of the connection limits: the idle seconds after which a reader
  // may be closed when descriptors run out, the seconds for the encoding
  // exchange and for identifying (0: no limit), the output time-out
  // (seconds) and limit (bytes).
  static const int32_t kDefaultIdleClose = 300;
  static const int32_t kDefaultNegotiationTimeout = 5;
  static const int32_t kDefaultIdentifyTimeout = 30;
  static const int32_t kDefaultOutputTimeout = 60;
  static const int32_t kDefaultOutputLimit = 68 * 1024 * 1024;
  // The most open readers of one peer address.
  static const int32_t kDefaultMaxPeerConnections = 1200;

  explicit DBFrontServer(DBServerEngine* engine);
  ~DBFrontServer() override;
  DBFrontServer(const DBFrontServer&) = delete;
  DBFrontServer& operator=(const DBFrontServer&) = delete;

  // Writes ".trusted" in the working directory; false (with a log line)
  // when the random source or the file fails.
  bool writeTrusted();
  // Listens on every address at port; false with a log line.
  bool listen(int port);
  // Makes the collections "dummyparent" (no parent) and
  // "zr_temporary_objects" (under the root collection 2) as "system", each
  // in a transaction of type 17, when the soup query "Name=" finds none.
  // False with a log line when one cannot be made.
  bool installSpecialCollections();
  // Fills the dummy ids from the soup (records with a RemoteID) and adds the
  // objects related to each to the surface ids; a failed query gives the
  // warning "Warning: not all dummy ids found: " and the start goes on.
  void loadSurface();
  // Runs the loop until a stop is requested; syncs as described above.
  // At the end it writes "loop passes: <n>" to the log. A pass looks only
  // at the descriptors that are ready and the readers that hold replies or
  // were closed, never at every reader.
  void run(int32_t syncInterval);
  int32_t syncInterval() const { return syncInterval_; }
  // Seconds without a request after which a reader may be closed when
  // descriptors run out.
  void setIdleClose(int32_t seconds) { idleClose_ = seconds; }
  int32_t idleClose() const { return idleClose_; }
  // Seconds a reader's pending output may stay without moving, and the
  // bytes it may reach, before the reader is closed (see above).
  void setOutputTimeout(int32_t seconds) { outputTimeout_ = seconds; }
  int32_t outputTimeout() const { return outputTimeout_; }
  void setOutputLimit(int32_t bytes) { outputLimit_ = bytes; }
  int32_t outputLimit() const { return outputLimit_; }
  // Seconds a new connection has for the encoding exchange (default 5);
  // for identifying itself, counted from the accept (default 30; 0: no
  // limit). Both apply to the connections accepted afterwards.
  void setNegotiationTimeout(int32_t seconds) { negotiationTimeout_ = seconds; }
  int32_t negotiationTimeout() const { return negotiationTimeout_; }
  void setIdentifyTimeout(int32_t seconds) { identifyTimeout_ = seconds; }
  int32_t identifyTimeout() const { return identifyTimeout_; }
  // The most open readers of one peer address (see above).
  void setMaxPeerConnections(int32_t n) { maxPeerConnections_ = n; }
  int32_t maxPeerConnections() const { return maxPeerConnections_; }

  // The open reader with id; null when there is none.
  ServReader* reader(uint32_t id) const;
  // Every reader, by ascending id (closed ones may still be listed).
  const std::map<uint32_t, ServReader*>& readers() const { return readers_; }

  // Async-signal-safe: asks the loop to stop.
  static void requestStop();

  // Constant-time comparison with the trusted value of this start; an
  // empty text or no value never matches.
  bool trustedMatches(const RString& value) const;
  DBServerEngine* engine() const { return engine_; }

  // The loop's passes, and what they looked at since the start: the
  // descriptors its waits reported or checked (with the ready marks taken)
  // and the readers its passes went through (holding replies, or closed).
  // The work of the loop, for "stat".
  uint64_t passes() const { return passes_; }
  uint64_t looked() const;

  // From the readers: reader starts holding replies; reader is closed
  // (once; the server destroys it after the pass).
  void readerHolds_(ServReader* reader);
  void readerClosed_(ServReader* reader);

  int inputReady(int fd) override;
  // The end of the one-second pause of the listening socket.
  void timerExpired(long sec, long usec) override;

 private:
  void acceptOne_();
  // Makes room when descriptors run out (see above); false when no reader
  // may be closed.
  bool closeIdleReader_();
  // The quiet open reader of address (any address when null) whose last
  // request is oldest; null when none.
  ServReader* longestIdle_(const RString* address) const;
  bool descriptorsLow_() const;
  // The open readers of the peer address.
  int32_t connectionsFrom_(const std::string& address) const;
  void reapClosed_();
  bool anyHeld_() const { return !holding_.empty(); }
  // Ends the complex transaction, then writes every held reply.
  void releaseHeld_();
  void enterSystemState_();

  DBServerEngine* engine_;
  int listenFd_;
  uint32_t nextReaderId_;
  int32_t syncInterval_;
  int32_t idleClose_;
  int32_t outputTimeout_;
  int32_t outputLimit_;
  int32_t negotiationTimeout_;
  int32_t identifyTimeout_;
  int32_t maxPeerConnections_;
  bool listenPaused_;
  uint64_t passes_;
  uint64_t readersLooked_;
  std::string trusted_;
  std::map<uint32_t, ServReader*> readers_;
  // The readers holding replies, and those closed in this pass: the loop
  // looks only at these, not at every reader.
  std::vector<ServReader*> holding_;
  std::vector<ServReader*> closed_;
  // Open readers per peer address; the addresses whose readers were closed
  // to make room (logged once each while the address holds any).
  std::unordered_map<std::string, int32_t> peerCounts_;
  std::unordered_set<std::string> madeRoomAt_;
};

#endif
