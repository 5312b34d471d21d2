// DBStub: a session's synchronous client of the database server lumastore
// (called "vaultkeep" in the session's configuration and log lines).
//
// The stub opens one TCP connection, agrees on the request encoding (binary
// wanted) and on the protocol version (it offers one, normally 740, and keeps
// the lower of its own and the server's, compared without sign), and then
// carries out each database request synchronously: it writes the request
// (header: its version as the reference, the code as the request number;
// arguments as dbprotocol.h lays them out), flushes, and runs the process's
// event loop nested until its Reader has stored the reply. Replies are
// matched by order: the next reply must have the waiting request's code,
// and a reply of any other code is malformed (dbreader.h). Messages of code
// 23 store their text and never end a wait. The
// nested passes serve every handler of the process, so only one request may
// be outstanding: code running inside the wait must not use this stub.
//
// Construction: connect; on failure "DBStub::Connection refused" goes to the
// log (always) and the state is 7 (no reader). Otherwise the Reader is made
// (linked for input) and a 20-second timer started; the announcement (code
// 23, no arguments) is sent again after every pass of the loop until a code
// 23 message has arrived or the state is no longer 0. A timer that fires
// gives state 16; the connection stays in use.
//
// Error states (error()): 0 none; 7 connection refused or lost (then every
// operation fails at once without writing or waiting); 8 not found; 16
// negotiation timed out; 26 anchor form not available at this version; 37
// CHK_REPL not available; any other value a code from the server. The state
// is sticky: only a failure, or the children, error+ids and error+count+ids
// replies, change it. A malformed reply (dbprotocol.h) ends the connection
// as its loss does (state 7). Only reconnect() (a new connection) leaves
// state 7; a request the server reset unread may use it (startWork).
//
// Results: out-parameters of type RString, ObjIdArray and ObjectIDVector
// receive copies; link and length arrays are handed over (the stub keeps
// nothing of them). An id array passed to a list request is replaced by the
// reply's ids, so that ids, lengths and records correspond. Out-parameters
// that an operation fills "when true" are left alone on failure; the others
// carry nothing meaningful after a failure. Result fields are cleared at the
// start of every request, so nothing of an earlier reply is ever handed out.
//
// Ownership: the stub is counted (DBStubPtr). It owns its Reader, its
// connection (which owns the socket) and its negotiation timer; destruction
// stops the timer, deletes the reader (unlinking it), then the connection.
// Trace lines go to standard error only while verbose_flag is set; record
// texts in them show "Passwd=" values as "***", and passwords of Identify
// are never traced.
#ifndef ZR_SERVER_KVSERVER_DBSTUB_H
#define ZR_SERVER_KVSERVER_DBSTUB_H

#include <cstdint>

#include "common/Dispatch/rpcwriter.h"
#include "common/Dispatch/zrtimer.h"
#include "common/kestova/objid.h"
#include "common/server/dbprotocol.h"
#include "common/utils/environ.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class Reader;

// The stub's connection: a request writer that owns its stream and socket.
class DbStubWriter : public RpcWriter {
 public:
  DbStubWriter(const char* host, int port, bool binary) : RpcWriter(host, port, false, binary) {}
  DbStubWriter(Service service, bool binary) : RpcWriter(service, false, binary) {}
  DbStubWriter(int fd, bool binary) : RpcWriter(fd, false, binary) {}
};

class DBStub : public virtual RefCounted {
 public:
  enum {
    kOk = 0,
    kConnection = 7,
    kNotFound = 8,
    kTimedOut = 16,
    kAnchorForm = 26,
    kNoChkRepl = 37,
  };

  // The session's form: host (kept, not copied) and port of the server.
  DBStub(const char* host, int32_t port, bool binary, int32_t version);
  // The server named by an RpcRegistry file; a longer negotiation time.
  DBStub(RpcWriter::Service service, bool binary, int32_t version);
  // Over a connected descriptor, which stays the caller's to close after
  // the stub is gone (for peers that a caller connects itself).
  DBStub(int fd, bool binary, int32_t version);
  ~DBStub() override;
  DBStub(const DBStub&) = delete;
  DBStub& operator=(const DBStub&) = delete;

  // Negotiation times of the host and service forms (20 and 100 seconds);
  // tests shorten them. reset restores the defaults.
  static void setNegotiationTimeouts(const TimeVal& hostForm, const TimeVal& serviceForm);
  static void resetNegotiationTimeouts();

  // The nested wait for one reply (see above).
  void run();
  void stop() { running_ = false; }
  // Flushes the connection's stream (sends the request written so far).
  void flush();
  // No error bit in the connection's stream state.
  bool good() const;
  // Whether the server has ended the connection, looked at without waiting
  // (its end may still wait unread in the socket, since the loop runs no
  // round between requests taken from the queue); sets state 7 when so.
  bool closedByPeer();
  // The next request starts a client request's work, so the connection
  // carries nothing of that work yet: when the server resets the connection
  // before it has read that request whole (lumastore resets a connection
  // it closes for idleness, and a reset means what it had not read is
  // dropped unread), and no byte of its reply has come, reopen_() is asked
  // for a new connection and the request is sent once more on it. A reply
  // missing after an orderly end (the server may have carried the request
  // out), or any later request of the same work, is never sent again.
  void startWork() { resendable_ = true; }
  // Replaces the connection with a new one to host and port, negotiated as
  // at construction (the version kept so far is offered); false (state 7)
  // when it cannot be made or negotiated.
  bool reconnect(const char* host, int32_t port);
  rpcstream* stream() const;
  // Writes the announcement: code 23, this stub's version, no arguments.
  void sendVersion();

  int32_t error() const { return errorState_; }
  int32_t version() const { return protocolVersion_; }
  bool negotiated() const { return negotiated_; }
  const RString& identifyAnswer() const { return identifyAnswer_; }
  // Copies a pending code-23 text into message and clears it; false when
  // none is pending.
  bool takeMessage(RString& message);
  // Called after a code-23 text was stored; does nothing here.
  virtual void messageReceived();
  // A new connection for a request the server never read (see startWork):
  // true when one is ready, identified as the lost one was. None here.
  virtual bool reopen();
  // The connection ended (fd unused): state 7, and a waiting request ends
  // with success false, count 0 and no links.
  virtual void connectionError(int fd);

  // Reading objects.
  bool GetObject(const ObjectID& oid, RString& record);
  bool retrieveObject(uint32_t selection, const ObjectID& oid, RString& record);
  bool GetAndLock(const ObjectID& oid, RString& record);
  bool ZR_LOCK_VERSION(const ObjectID& oid, RString& record);
  // The count of records; ids becomes the reply's ids (nothing is sent for
  // an empty array: 0).
  int32_t GetObjects(int32_t flag, ObjIdArray& ids, DbLengths& lengths, RString& text);
  int32_t retrieveObjects(uint32_t selection, ObjIdArray& ids, DbLengths& lengths, RString& text);
  int32_t GetObjectStats(ObjIdArray& ids, DbLengths& lengths, RString& text);
  // count, lengths and text are set when true.
  bool retrieveChildren(const ObjectID& container, int32_t& count, DbLengths& lengths,
                        RString& text);

  // Lists of related objects.
  int32_t GetLinkBySrc(const ObjectID& anchor, DbLinkList& links);
  int32_t GetLinkByDst(const ObjectID& destination, DbLinkList& links);
  // The document's id, 0 when none (or when the connection ended).
  ObjectID GetDocByAnchor(const ObjectID& anchor);
  int32_t GetAnchors(const ObjectID& document, ObjIdArray& ids);
  bool GetChildColl(const ObjectID& collection, ObjIdArray& ids);
  bool GetChildDocColl(const ObjectID& collection, ObjIdArray& ids);
  // Up to version 714 the union of GetChildColl and GetChildDocColl.
  bool GetChildren(const ObjectID& collection, ObjIdArray& ids);
  int32_t GetParentColl(const ObjectID& object, ObjIdArray& ids);
  int32_t GetParentDocColl(const ObjectID& object, ObjIdArray& ids);
  bool GetObjByQuery(const RString& query, ObjIdArray& ids, RString& text);
  // first becomes the reply's ids.
  int32_t InCollections(ObjIdArray& first, ObjIdArray& second);
  // second becomes the reply's ids; up to version 4 nothing is sent, second
  // is emptied and the answer is 0.
  int32_t InCollections_sync(ObjIdArray& first, ObjIdArray& second);
  int32_t InCollsCluster(ObjIdArray& first, ObjIdArray& second);
  bool chkRepl(const ObjectID& oid, const ObjIdArray& ids, ObjectIDVector& result);

  // Inserting objects; the new id is set when true.
  bool InsertObject(const RString& record, const RString& parameters, ObjectID& newId);
  bool InsDoc(const ObjectID& parent, const RString& record, ObjectID& newId);
  bool InsColl(const ObjectID& parent, const RString& record, ObjectID& newId);
  bool InsAnch_old(const ObjectID& document, const RString& record, ObjectID& newId);
  bool InsAnch_kind(int32_t kind, const ObjectID& document, const ObjectID& destination,
                    const RString& record, const RString& hint, ObjectID& newId);
  bool InsVersionAnch_kind(int32_t kind, const ObjectID& document, const ObjectID& destination,
                           const RString& record, const RString& hint, ObjectID& newId);
  bool InsLink(const ObjectID& source, const ObjectID& destination, uint32_t third,
               const RString& record, ObjectID& newId);
  bool duplicate(const ObjectID& oid, const ObjectID& parent, ObjectID& copy);
  bool InsAnch(const ObjectID& document, const RString& record, ObjectID& newId);
  bool InsAnchDest(const ObjectID& document, const RString& record, const ObjectID& destination,
                   ObjectID& newId);
  bool InsAnchHint(const ObjectID& document, const RString& record, const RString& hint,
                   ObjectID& newId);
  bool InsVersionAnchDest(const ObjectID& document, const RString& record,
                          const ObjectID& destination, ObjectID& newId);
  bool InsVersionAnchHint(const ObjectID& document, const RString& record, const RString& hint,
                          ObjectID& newId);

  // Changing, moving, deleting and locking.
  bool ChangeObject(const ObjectID& oid, const RString& change);
  bool ChangeObject2(const ObjectID& oid, const RString& change);
  bool MvCpDocsColl(int32_t flag, const ObjectID& source, const ObjectID& target,
                    const ObjIdArray& ids);
  bool MvCpCollsColl(int32_t flag, const ObjectID& source, const ObjectID& target,
                     const ObjIdArray& ids);
  bool deleteObject(const ObjectID& oid, ObjIdArray& ids, DbLengths& lengths, RString& text);
  bool deleteObject_oid(const ObjectID& oid);
  void UNLOCK(const ObjectID& oid);
  void ZR_UNLOCK_VERSION(const ObjectID& oid);
  bool setUserLock(const ObjectID& oid);
  bool releaseUserLock(const ObjectID& oid);
  bool checkWriteAccess(const ObjectID& oid);
  bool checkUnlinkAccess(const ObjectID& oid, const ObjectID& parent);

  // Versions.
  bool checkInVersion(const ObjectID& oid, uint32_t major, uint32_t minor, const RString& comment);
  bool checkOutVersion(const ObjectID& oid, ObjectID& copy);
  // id, ids, lengths and text are set when true.
  bool revertToVersion(const ObjectID& oid, uint32_t major, uint32_t minor, ObjectID& id,
                       ObjIdArray& ids, DbLengths& lengths, RString& text);
  bool getVersion(const ObjectID& oid, uint32_t major, uint32_t minor, ObjectID& id);
  bool getCommittedVersion(const ObjectID& oid, ObjectID& id);
  bool getExperimentalVersion(const ObjectID& oid, ObjectID& id);
  bool getActualVersion(const ObjectID& oid, ObjectID& id);
  bool getFinalVersion(const ObjectID& oid, ObjectID& id);
  bool commitVersion(const ObjectID& oid, uint32_t major, uint32_t minor, ObjectID& id);
  bool getVersionHistory(const ObjectID& oid, ObjIdArray& ids);
  bool LinkDocumentVersion(const ObjectID& oid, uint32_t major, uint32_t minor,
                           const ObjectID& destination);
  bool insertVersion(const ObjectID& sequence, uint32_t major, uint32_t minor, const RString& first,
                     const RString& second, ObjectID& newId);
  bool deleteVersion(const ObjectID& sequence, uint32_t major, uint32_t minor, RString& text);
  bool freeVersion(const ObjectID& sequence, uint32_t major, uint32_t minor);
  bool changeVersion(const ObjectID& oid, const RString& change);

  // Configurations.
  bool insertConfiguration(const ObjectID& root, uint32_t major, uint32_t minor,
                           const RString& comment, ObjectID& id);
  bool deleteConfiguration(const ObjectID& root, uint32_t major, uint32_t minor, ObjectID& id);
  bool getConfigurationHistory(const ObjectID& root, int32_t& count, DbLengths& lengths,
                               RString& text);

  // Progress records.
  bool startProgress(ObjectID& id);
  bool endProgress(const ObjectID& id);
  bool updateProgressStatus(const ObjectID& id, const RString& status);
  bool getProgressStatus(const ObjectID& id, RString& status);

  // Open links, hints and destinations.
  bool prepareOpenLinks(const ObjectID& oid, uint32_t hintType, ObjIdArray& ids);
  bool closeOpenLinks(const ObjectID& oid, uint32_t hintType, const ObjIdArray& ids);
  bool composeHint(const ObjectID& oid, RString& hint);
  bool sourcesOfDestination(const ObjectID& oid, ObjIdArray& sources);
  bool removeDestinations(const ObjectID& oid, const RString& hint, const ObjIdArray& sources);

  // Users, identification, commands and verbosity.
  // The answer is kept for identifyAnswer() (empty when none came).
  void Identify(int32_t encrypted, const RString& user, const RString& password,
                const RString& clientInfo, const RString& host);
  bool userInGroups(const RString& user, const RString& groups);
  bool getGroupsOfUser(const RString& uid, uint32_t mode, RString& groups);
  // True when an answer came (the answer is then in answer).
  bool Command(const RString& command, RString& answer);
  void CommandNoReply(const RString& command);
  void SetVerbose(int32_t level);
  // The first id of the query "Name=<name folded to ASCII>" whose record is
  // a collection; 0 when none.
  ObjectID findCollectionByName(const RString& name);

 private:
  friend class Reader;

  void init_(DbStubWriter* connection, const TimeVal& timeout);
  // The common shape of a waiting request: check (7 fails at once; with
  // check set a stream that is not good too), clear the results, write,
  // wait (beforeRun: a trace line between writing and waiting). False when
  // nothing could be sent or the connection ended.
  // Hands the ids of the last reply to out and leaves none behind.
  void takeIds_(ObjIdArray& out);
  bool request_(const char* op, bool check, int32_t code, std::initializer_list<DbArg> args,
                const char* beforeRun = nullptr);
  // Writes the request and waits for its reply; false when it could not be
  // written or the connection ended, with unread_ set when the server can
  // have read none of it (see startWork).
  bool send_(const char* op, int32_t code, std::initializer_list<DbArg> args,
             const char* beforeRun);
  // Bytes received on the connection so far.
  int64_t received_() const;
  // A one-way request: one zero-time pass first when asked, then write.
  void oneWay_(bool passFirst, int32_t code, std::initializer_list<DbArg> args);
  bool refuse_(const char* op);
  void clearResults_();
  void lost_();
  bool older_(uint32_t lastOldVersion) const;
  // The list-of-records requests (GETOBJECTS, ZR_RETRIEVE_OBJECTS,
  // GETOBJECTSTATS).
  int32_t records_(const char* op, int32_t code, std::initializer_list<DbArg> args, ObjIdArray& ids,
                   DbLengths& lengths, RString& text);
  bool errorId_(int32_t code, std::initializer_list<DbArg> args, ObjectID& id);
  bool oldAnchorWithLink_(const ObjectID& document, const RString& record,
                          const ObjectID& destination, const RString& linkRecord, ObjectID& newId);

  Reader* reader_;
  DbStubWriter* connection_;
  ZRTimerPtr timer_;
  bool running_;
  RString message_;
  bool messagePending_;
  DbLinkList linkList_;
  int32_t count_;
  ObjectID resultId_;
  bool success_;
  int32_t errorState_;
  RString text_;
  RString record_;
  ObjIdArray ids_;
  ObjectIDVector idVector_;
  DbLengths lengths_;
  RString identifyAnswer_;
  // The code of the request whose reply is awaited; -1 while none is.
  int32_t awaited_;
  bool negotiated_;
  int32_t protocolVersion_;
  bool binary_;
  // See startWork: the next request may be sent again; the last one ended
  // unread; the connection ended by a reset; messages written so far.
  bool resendable_;
  bool unread_;
  bool resetSeen_;
  uint64_t written_;
};

typedef SmartPtr<DBStub> DBStubPtr;

#endif
