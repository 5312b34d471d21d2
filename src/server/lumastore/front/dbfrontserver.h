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
// through a pipe; the loop leaves between requests and the engine's stop
// syncs, closes and creates "DBOK" last. Nothing else creates "DBOK".
//
// ".trusted": at start, 16 bytes of the kernel's random source as 32
// lower-case hexadecimal digits without a line end, written to a temporary
// file of mode 0600 and renamed over ".trusted" before the listener
// accepts. The value is compared in constant time and never logged.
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

#include "common/Dispatch/dispatcher.h"
#include "server/lumastore/dbserverengine.h"

class ServReader;

class DBFrontServer : public DispatchHandler {
 public:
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
  // Runs the loop until a stop is requested; syncs as described above.
  void run(int32_t syncInterval);

  // Async-signal-safe: asks the loop to stop.
  static void requestStop();

  // Constant-time comparison with the trusted value of this start; an
  // empty text or no value never matches.
  bool trustedMatches(const RString& value) const;
  DBServerEngine* engine() const { return engine_; }

  int inputReady(int fd) override;

 private:
  void acceptOne_();
  void reapClosed_();

  DBServerEngine* engine_;
  int listenFd_;
  uint32_t nextReaderId_;
  std::string trusted_;
  std::map<uint32_t, ServReader*> readers_;
};

#endif
