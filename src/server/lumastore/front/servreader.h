// ServReader: one session connection of the database server, the reader
// and writer of its requests in the server's single event loop.
//
// A new connection first agrees on the encoding (text or binary, the
// request streams' negotiation; the client's first byte must have arrived,
// and every read of the exchange is bounded by a short receive time-out so
// that a silent peer cannot hold the loop). Then requests are read through
// an 89-slot table (codes 0..88); the codes no session sends (16-19, 31-33,
// 35, 58-60, 64, 66-69, 83) are skipped by their length with one log line,
// and nothing is answered for them.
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
// Ownership: the server (DBFrontServer) owns its readers; a reader owns its
// stream and its descriptor (closed in the destructor). When the connection
// ends the reader tells the server (closed() true) and the server destroys
// it between passes of the loop.
#ifndef ZR_SERVER_LUMASTORE_FRONT_SERVREADER_H
#define ZR_SERVER_LUMASTORE_FRONT_SERVREADER_H

#include <cstdint>
#include <ctime>
#include <memory>

#include "common/Dispatch/rpcreader.h"
#include "common/server/dbprotocol.h"
#include "common/utils/strcontainers.h"
#include "server/lumastore/dbaccesscache.h"
#include "server/lumastore/dbdatabasemanager.h"

class DBFrontServer;

class ServReader : public RpcReader {
 public:
  // Takes the accepted descriptor fd and links it for the negotiation.
  ServReader(DBFrontServer* server, int fd, uint32_t id, const char* peer);
  ~ServReader() override;

  int inputReady(int fd) override;
  void connectionClosed(int fd) override;
  // Logs a request of a code without a request (skipped by its length).
  void requestSkipped(const RpcHdr& header) override;

  uint32_t id() const { return id_; }
  bool closed() const { return closed_; }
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

  // The identification (code 22) on already read arguments; answers the
  // reply text. Public for the handler table.
  RString identify(int32_t flag, const RString& name, const RString& password, const RString& info,
                   const RString& host);
  // An administrative command's answer: "stopwrite" ("write stopped"),
  // "contwrite" ("write allowed"), "sync" ("synced") and "beginBackup"
  // ("### backup point marked " and the local time) for "system" only,
  // "access denied" for everyone else; "unknown command" for the rest.
  RString command(const RString& text);
  // Makes this reader's state the request state (before each request).
  void enterRequest_();
  // Writes a reply with one text; false when the stream failed.
  bool replyText_(int32_t code, const RString& text);

 private:
  bool negotiate_();
  void becomeAnonymous_();

  DBFrontServer* server_;
  std::unique_ptr<rpcstream> stream_;
  int fd_;
  uint32_t id_;
  bool negotiated_;
  bool closed_;
  RString peer_;
  RString user_;           // identified_user
  RString effectiveUser_;  // effective_user
  RStringSet groupsA_, groupsB_;
  RString clientInfo_, clientHost_;
  DBAccessCache access_;
  std::unique_ptr<DBDatabaseManager> database_;
  time_t lastRequest_;
};

#endif
