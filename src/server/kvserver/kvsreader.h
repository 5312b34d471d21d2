// KVSReader: the session of one client inside a session process.
//
// It is the request reader of the client connection (an RpcReader with 98
// message slots over the Writer's stream): decoders turn each request into a
// KvsRequest and append it to the queue, except SETVERBOSE (13), READY (25)
// and BREAK (42), which act at once, also while an executor waits in a
// nested event-loop round. Codes without a decoder (64, 68, 69, 90, 91,
// 93-97), negative codes and codes from 98 on are skipped by their length
// without a reply. run() carries the queued requests out one at a time, in
// arrival order, through the executors (KVSReader::r_*), each answering
// through the Writer under the request's client request number.
//
// Flow control: while the queue holds the most requests (the setting
// maxQueuedRequests, serversettings.h; read at construction, at least 1),
// or requests of at least maxQueuedBytes argument bytes together, the
// reader does not read from its client (pauseInput), also not in an
// executor's nested loop rounds; the client's further requests wait in the
// socket's buffers, and what it sends then is held back by the connection
// itself. run() reads again as soon as it has taken a request off and the
// queue is below both limits. A SETVERBOSE, READY or BREAK behind a full
// queue therefore acts only when it is read. The first pause for each limit
// of a session is logged ("request queue full: MAX_QUEUED_REQUESTS
// reached", "... MAX_QUEUED_BYTES reached", with the peer's address).
//
// Run loop: rounds of the event loop wait at most the idle time remaining
// (43200 s, reset when a request is taken); the session ends when that time
// has run out without a request, or after the queue is drained once the
// client has gone (connectionClosed). A round that ends early with nothing
// ready (a timer, an interrupted wait) keeps the session going. Before each
// request a lost database connection (state 7) is made again once; failing
// that, or with a file "NORESTART" in the current directory, the process
// ends with exit code 6 after its log lines. After each request the stubs
// of other session servers whose request ran out of time are dropped. New
// largest request times go to the log as "MAXE ", "MAXU " and "MAXS " lines.
//
// Ownership: holds counted references to the Writer, the database stub,
// the full-text stub and (when given) the document cache stub; owns the
// queue and its requests, the object-id map, the configuration access and
// store. The Writer's stream must outlive the reader. Missing stubs are
// fatal assertions.
#ifndef ZR_SERVER_KVSERVER_KVSREADER_H
#define ZR_SERVER_KVSERVER_KVSREADER_H

#include <cstdint>
#include <functional>

#include "common/Dispatch/rpcreader.h"
#include "common/doccache/stub/dcstub.h"
#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/fulltext/stub/ftstub.h"
#include "common/kestova/objid.h"
#include "common/server/cpustopwatch.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"
#include "server/kvserver/configurationstore.h"
#include "server/kvserver/kvdbstub.h"
#include "server/kvserver/kvsmessages.h"
#include "server/kvserver/oidmap.h"
#include "server/kvserver/writer.h"

class KVSReader;
class KvsRequest;
class ZRXConfigurationFileManager;

// Runs one executor (a KVSReader member) on a request.
typedef void (*KvsExecutor)(KVSReader& reader, KvsRequest* request);

// One decoded client request (fields as the decoders fill them).
class KvsRequest : public IntrusiveListNode {
 public:
  KvsRequest(uint32_t ref, int32_t requestCode);
  ~KvsRequest() override;

  uint32_t clientRequestNumber;
  int32_t code;
  // The request's argument bytes on the wire (what the queue counts).
  int32_t bytes;
  KvsExecutor executor;
  bool broken;
  GlobalOid object;
  GlobalOid object2;
  uint32_t number1;
  uint32_t number2;
  uint32_t number3;
  GlobalOidList ids;
  GlobalOidList ids2;
  ObjIdArray localIds;
  RString text1;
  RString text2;
  RString text3;
  int32_t port;
  int32_t refNo;
  bool flag;
  bool idsKnown;
  uint32_t rangeType;
  int32_t rangeBegin;
  int32_t rangeEnd;
  uint32_t selection;
};

class KVSReader : public RpcReader {
 public:
  static const int kMessageSlots = 98;
  static const int32_t kIdleSeconds = 43200;

  // stream: the Writer's stream on the client connection.
  KVSReader(rpcstream* stream, Writer* writer, KVDBStub* dbStub, FtStub* ftStub, DcStub* dcStub,
            int32_t remoteServerLimit, const RString& clientAddress,
            ZRXConfigurationFileManager* manager);
  ~KVSReader() override;

  void run();
  // Reads and decodes as RpcReader does, then pauses the input when the
  // queue is full.
  int inputReady(int fd) override;
  void connectionClosed(int fd) override;
  RString statusText() const;

  // The idle time of a fresh session (seconds); tests shorten it.
  static void setIdleTimeout(int32_t seconds);
  static int32_t idleTimeout();

  Writer* writer() const { return writer_.ptr(); }
  KVDBStub* dbStub() const { return dbStub_.ptr(); }
  FtStub* ftStub() const { return ftStub_.ptr(); }
  OidMap& oidMap() { return *oidMap_; }
  ConfigurationStore& configurationStore() { return *store_; }
  IntrusiveList& queue() { return *queue_; }
  bool breakFlag() const { return breakFlag_; }
  bool running() const { return running_; }
  bool busy() const { return busy_; }
  bool dbFailedAtStart() const { return dbFailedAtStart_; }
  // The database reset its connection under a request it never read (see
  // DBStub::startWork): logs "<serial> vaultkeep CONNECTION RESET", connects
  // again in place and identifies as before (see reidentify_); false,
  // leaving state 7, when a NORESTART file stops it or the connection fails
  // (the next request's reconnection then ends the session as usual).
  bool reopenDatabase();
  const CpuStopwatch& requestStopwatch() const { return requestWatch_; }

  // Appends a decoded request to the back of the queue.
  void enqueue(KvsRequest* request);
  // Sets the client ids of a request into global ids; false when one is
  // unknown (then g is (0, 0)).
  bool mapId(uint32_t localId, GlobalOid& g);

  // Executors run at once.
  void r_Ready(uint32_t readyWord);
  void r_SetVerbose(int32_t level);
  void r_Break();

  // The queued executors.
  // call_<executor> runs it for the queue (KvsExecutor).
#define KVS_DECLARE_EXECUTOR(code, NAME, executor, tag, layout) \
  void executor(KvsRequest* request);                           \
  static void call_##executor(KVSReader& reader, KvsRequest* request);
  KVS_QUEUED_MESSAGES(KVS_DECLARE_EXECUTOR)
  KVS_OLD_MESSAGES(KVS_DECLARE_EXECUTOR)
#undef KVS_DECLARE_EXECUTOR

  // The identity of the last identification (re-identification).
  RString userName;
  RString password;
  RString clientInfo;
  RString hostText;
  int32_t identifyFlag;
  ObjIdArray lockList;
  bool systemUser;
  bool anonymous;

  // Main-road executors (kvsexec_*.cpp; shared helpers in kvsexec.h).
  // Client record forms: in distributed mode (clientRecord) "ObjectID=" with
  // the local id of identity first and every "ObjectID"/"GOid" line of the
  // record dropped; in default-server mode (clientRecordDefault) only the
  // "GOid" lines dropped; both end with "GOid=" + identity's text, server 0
  // written as the own server address. record is rewritten and returned.
  RString& clientRecord(const GlobalOid& identity, RString& record);
  RString& clientRecordDefault(const GlobalOid& identity, RString& record);
  // The form of the session's mode.
  RString& clientRecordOfMode(const GlobalOid& identity, RString& record);
  // The identity of the last identification that succeeded (result code
  // 1 and no module before any; 2 for the database server's own forms).
  struct ZRIdentity {
    RString user;
    RString password;
    int32_t result = 1;
    const class AuthenticationModule* module = nullptr;
  };
  ZRIdentity identity;
  bool identified = false;
  // The user name the database server answered the last identification
  // with ("(system)" cut off), and the groups that identification brought
  // along in its trusted text (an authentication module's or the client's
  // "Group=" lines): with the user's groups in the database they are what
  // saved objects are read with (configurationReader).
  RString identityName;
  RStringSet identityGroups;
  ConfigurationReader configurationReader();
  // Ends the progress entries that reaped background jobs which did not
  // run to their end (a signal, an exit status other than 0) left
  // unfinished ("ERROR" with the reason 50001/18 when the job could not
  // identify, 50001/87 quoting how it ended otherwise, and an event line), and
  // removes the configuration entry of such a save when the entry has no
  // file (tried again at later rounds for two minutes while the dead job's
  // locks, released when its connection ends, refuse it). Run by the loop
  // between requests, never inside one.
  void endReapedJobs();
  // The insertion procedure of r_InsertObject (versionAnchor false) and
  // r_InsertVersionAnchor (true); exactly one reply.
  void insertObject_(KvsRequest* request, bool versionAnchor);
  // The open links of a newly inserted own object: for kinds 1, 2 and 3
  // the database's prepared ids go back in slices of at most 3; false with
  // the database's error state at the first refusal. Nothing is asked for
  // a record whose "TType" is "User" or "Group".
  bool resolveOpenLinks_(const ObjectID& newId, const RString& record);
  // End of the main-road executors.

  // Version executors and version comparison (kvsexec_versions.cpp,
  // versioncompare.h).
  // The session's document cache stub (never null).
  DcStub* dcStub() const { return dcStub_.ptr(); }
  // Reverts the object to version major.minor through the database (id: the
  // resulting version); every record of an object the database removed on
  // the way goes through deleteDcFt. False with the database stub's error
  // state on failure.
  bool revertToVersion(const ObjectID& object, uint32_t major, uint32_t minor, ObjectID& id);
  // Whether the first version differs from the second in anything a user
  // changed (versioncompare.h); the anchors too for "text/html". changed is
  // false at the start; the result is false when the anchors could not be
  // read.
  bool compareDocs_(const ObjectID& first, const RString& firstRecord, const ObjectID& second,
                    const RString& secondRecord, bool& changed);
  // End of the version executors.

  // Document delivery and content update (kvsexec_delivery.cpp,
  // kvsexec_update.cpp).
  // The pause between two attempts of a content update while the document
  // cache refuses it as frozen (10000 ms); tests shorten it.
  static void setFreezeRetryMilliseconds(int32_t ms);
  static int32_t freezeRetryMilliseconds();
  // The delivery branches of r_PipeDocument; each returns the reply's
  // error and may add to the event line's detail. The configuration branch
  // sends its reply itself when it succeeds (0), before the data flows.
  int32_t pipeOwnDocument_(KvsRequest* request, RString& detail);
  int32_t pipeConfigurationDocument_(KvsRequest* request);
  int32_t pipeRemoteDocument_(KvsRequest* request);
  // r_PutDocument (version false) and r_PutVersion (true); one reply.
  void putContent_(KvsRequest* request, bool version);
  // Runs the event loop for the freeze pause or until the break flag is set.
  void waitFreezeRetry_();
  // Calls store until the document cache stops refusing it as frozen, with
  // waitFreezeRetry_ between the calls; its last answer. broken: the break
  // flag ended the wait (the answer is then the last refusal).
  DcError storeWhileFrozen_(const std::function<DcError()>& store, bool& broken);
  // Charges a priced record ("Cost=" line) to the identified reader: the
  // change "rem Account=" + the cost as stored on the user's object named
  // by the database's identification answer. 39 when there is no such
  // user or the database refused the change with 38; else 0 (also for a
  // record without a price and for every other failure of the change).
  int32_t chargeReader_(const RString& record);
  // Whether a record is priced ("Cost=" line) while no user is identified
  // to pay for it (the case chargeReader_ answers 39 without asking).
  bool pricedWithoutReader_(const RString& record);
  // The identified user's object id from the database's identification
  // answer; 0 before an identification.
  ObjectID readerObject_();
  // End of document delivery and content update.

  // Saved-configuration access of the caller's (main-road executors): the
  // session's store reads through access from now on; the reader owns it.
  void setConfigurationAccess(ZRXConfigurationAccess* access);

  // Session object operations: remote server stubs, records, locks,
  // deletion, children and query evaluation (kvsremote.cpp, kvsops.cpp,
  // kvsquery.cpp; types in remoteserverstub.h, kvsops.h, kvsquery.h).
  // Record lists are IntrusiveLists of ObjectRecordItem that the caller owns.
  // Error results: 0 success, 8 not found, 23 syntax error, 34 no remote
  // stub, 35 query overflow, 36 user break, else the database stub's or the
  // remote stub's error state.
  //
  // The cache of stubs to other session servers (front: most recently
  // used; at most the remote-server limit; busy stubs are never evicted).
  // The stub returned is the cache's; do not hold it across requests that
  // may evict it. None when the cache is full of busy stubs, the limit is
  // 0, or the connection or ready exchange failed. A new stub identifies as
  // the session's user ("NONE" as the password when the session has none or
  // holds a setuid or trusted text) and is cached whatever the answer.
  class RemoteServerStub* getRemoteStub(uint32_t serverAddress);
  // 0 with the root record of another server made from the local server
  // object whose "UServer" is its dotted address, or 8.
  int32_t remoteRootRecord(uint32_t serverAddress, RString& record);
  // Deletes every cached stub (after each identification).
  void clearRemoteServers();
  // Deletes the cached stubs whose request ran out of time (run() calls it
  // after every request: executors may hold a stub until they return).
  void evictLostRemoteServers();
  // The cache's ServerNodes (remoteserverstub.h), front first.
  const IntrusiveList& remoteServers() const { return remoteServers_; }

  // Locks: the ForUpdate forms leave the lock list alone. When the anchor
  // fix-up fails the lock is released (and removed from the lock list,
  // unless the ForUpdate form found it held) and the answer is false.
  bool GetAndLock(const ObjectID& id, RString& record);
  bool lockVersion(const ObjectID& id, RString& record);
  bool GetAndLockForUpdate(const ObjectID& id, RString& record);
  bool lockVersionForUpdate(const ObjectID& id, RString& record);
  void unlock(const ObjectID& id);
  void unlockVersion(const ObjectID& id);
  void unlockIfNotHeld(const ObjectID& id);
  void unlockVersionIfNotHeld(const ObjectID& id);

  // One local record with its destinations mapped and the anchor fix-up.
  bool GetObject(const ObjectID& id, RString& record);
  bool retrieveObject(const ObjectID& id, RString& record, uint32_t selection);
  // "Dest=0x..." of a record from server (0: this one) becomes the local id
  // directly followed by "GDest=<global id>"; records without "\nDest=0x"
  // stay unchanged.
  void mapDestToLocal(uint32_t server, RString& record);
  // "Dest=" lines of a record with "GDest=" lines take the local id of the
  // last "GDest" value; a malformed "GDest" value leaves the record alone.
  void mapGDestToLocal(RString& record);
  // Below database protocol 7: adds "TAnchor=" (and "Dest="/"Hint=") to an
  // anchor record; false when the link's record cannot be read.
  bool addAnchorKind(const ObjectID& id, RString& record);

  // Record lists in batches of MAXRECEIVE (at least 1); ids becomes the ids
  // delivered (and accepted by query when not empty). 0, 36, 23 (nothing
  // delivered) for a query too deep to read whole (query_too_deep), or for
  // the remote forms 34 or the remote stub's error.
  int32_t fetchObjectList(const RString& query, ObjIdArray& ids, IntrusiveList& list, int32_t flag);
  int32_t fetchObjectList_retrieve(const RString& query, ObjIdArray& ids, IntrusiveList& list,
                                   uint32_t selection);
  int32_t fetchObjectList_remote(const RString& query, uint32_t server, ObjIdArray& ids,
                                 IntrusiveList& list, int32_t flag);
  int32_t fetchObjectList_remoteRetrieve(const RString& query, uint32_t server, ObjIdArray& ids,
                                         IntrusiveList& list, uint32_t selection);

  // Deletes an object with its anchors, turning links to it into hints;
  // 0, or the answer the database would give, checked before anything is
  // changed: 8 (id 0), 1 (ids 1 to 3, no write access, locked), 12 (a
  // collection with members); else the database stub's error state.
  int32_t deleteObjectFt(const ObjectID& id);
  // Removes a deleted document's copies from the full-text index and the
  // document cache (not for "Remote" and "CGI" documents).
  void deleteDcFt(const RString& record);

  // Children as local ids (sorted). collection: (server, id); a remote
  // root (id 0) is asked for as 2 and collection.id becomes 2.
  int32_t PrepGetChildColl(GlobalOid& collection, ObjIdArray& children);
  int32_t PrepGetChildDocs(GlobalOid& collection, ObjIdArray& children);
  int32_t PrepGetChildren(GlobalOid& collection, ObjIdArray& children);

  // Query evaluation. text is cut up (NULs written at operators). depth:
  // how deep text lies in the whole query (callers leave it 0); parts
  // nested deeper than kMaxQueryDepth (groups and operators) give 23.
  int32_t GetObjByQuery(const ObjIdArray& scope, char* text, ObjIdArray& result, RString& residual,
                        int32_t depth = 0);
  int32_t simpleQuery(const ObjIdArray& scope, const char* query, ObjIdArray& result,
                      RString& residual);
  // False on a user break or a filter too deep to read; ids keeps those
  // whose records pass filter.
  bool objCheck(ObjIdArray& ids, const RString& filter);
  int32_t subdocs(const ObjIdArray& scope);
  bool fetchDesc(const ObjIdArray& scope, int32_t maximum, ObjIdArray& out);
  bool reduceIds(const ObjIdArray& scope, ObjIdArray& ids);
  // Clears the break flag; true on code 0 with nothing cut off (at most
  // 10000 ids).
  bool queryIds(const RString& text, ObjIdArray& ids);
  int32_t queryInCluster(const RString& text, const ObjIdArray& scope, ObjIdArray& ids);
  // The number of ids kept; their records are appended to records.
  int32_t filterByQuery(ObjIdArray& ids, const RString& text, RArray<RString>& records,
                        int32_t flag);
  // Ids named by a link destination text; their number.
  int32_t resolveDest(const RString& text, ObjIdArray& ids);

  // Anchor lookups and deletion (kvsexec_anchors.cpp).
  // The anchor step of dismantling an own document or collection (used by
  // deletion and by the move executors): for every version in list order,
  // its anchors (GetAnchors) are deleted one by one (deleteObject_oid; a
  // failure is traced "[CNDA]" and the next follows);
  // then the links pointing at the version become hints: its source anchors
  // (sourcesOfDestination) go to removeDestinations with the hint of
  // composeHint in slices of 3 starting at 0, 3, 6, ... (the last holds the
  // rest). Failures are traced and skipped; the object itself is untouched.
  // A short last slice is traced with the size it holds, or with the slice
  // size (3, or the whole list when shorter) when traceSliceSize is set.
  void deleteAnchorsToHints(const ObjIdArray& versions, bool traceSliceSize = false);
  // Deletes one object where it lives: an own server word through
  // deleteObjectFt, any other through KvStub::DeleteObject over
  // getRemoteStub. 0, 34 when no stub can be had, else deleteObjectFt's
  // result or the remote stub's error. Does not look at the break flag.
  int32_t deleteObjectAt(const GlobalOid& object);
  // End of anchor lookups and deletion.

  // Native user and group operations (szrdap_dap2native.cpp), the
  // directory actions over the session's own user and group records,
  // checked by the database server against the session user's rights.
  // Results: 0 done; 1 and 2 (userInGroups only) in at least one of the
  // groups / in none or failed; 3 not offered over the session; 4 a change
  // refused with the database's error 1; 5 nothing found or any other
  // failure (a list that fails part way is 5 with what was gathered).
  // Names are found by "UName=" / "UGroup=" key queries (first id counts);
  // a name that would change a query or command (a blank, a byte below
  // 0x20, '*', '^', '{' or '}') is 5 with nothing sent.
  static const int32_t kZrdapDone = 0;
  static const int32_t kZrdapInGroups = 1;
  static const int32_t kZrdapNotInGroups = 2;
  static const int32_t kZrdapNotOffered = 3;
  static const int32_t kZrdapRefused = 4;
  static const int32_t kZrdapFailed = 5;
  int32_t ZRDAP_bind(const RString& name, const RString& password);
  int32_t ZRDAP_search(const RString& filter, const RStringSet& attributes);
  int32_t ZRDAP_getUsers(const RStringSet& selector, RStringSet& users);
  int32_t ZRDAP_getGroups(const RStringSet& selector, RStringSet& groups);
  int32_t ZRDAP_navigate(const RString& group, RStringSet& groups, RStringSet& users);
  int32_t ZRDAP_getUser(const RString& name, const RStringSet& selector, RString& record);
  int32_t ZRDAP_getGroup(const RString& name, const RStringSet& selector, RString& record);
  int32_t ZRDAP_userInGroups(const RString& name, const RStringSet& groups);
  int32_t ZRDAP_getGroupsOfUser(const RString& name, int32_t mode, RStringSet& groups);
  int32_t ZRDAP_addUser(const RString& name, const RString& group, const RString& record);
  int32_t ZRDAP_addGroup(const RString& name, const RString& parent, const RString& record);
  int32_t ZRDAP_changeUser(const RString& name, const RStringArray& changes);
  int32_t ZRDAP_changeGroup(const RString& name, const RStringArray& changes);
  int32_t ZRDAP_deleteUser(const RString& name);
  int32_t ZRDAP_deleteGroup(const RString& name);
  int32_t ZRDAP_addUserToGroup(const RString& name, const RString& group);
  int32_t ZRDAP_addGroupToGroup(const RString& name, const RString& parent);
  int32_t ZRDAP_removeUserFromGroup(const RString& name, const RString& group);
  int32_t ZRDAP_removeGroupFromGroup(const RString& name, const RString& parent);
  // The lines of record whose names are in selector (all when it is empty).
  static RString ZRDAP_filterAttributes_(const RString& record, const RStringSet& selector);
  // End of the native user and group operations.

  // Sets the session's break flag (as BREAK does).
  void setBreakFlag(bool on) { breakFlag_ = on; }

  // The descendant cache of one top-level query.
  struct DescendantCache {
    bool valid = false;
    int32_t limit = 0;
    ObjIdArray ids;
    int32_t subdocs = -1;
  };
  DescendantCache descendants;

 private:
  // The remote server cache's list; deletes its nodes with itself.
  class RemoteServerList : public IntrusiveList {
   public:
    ~RemoteServerList() { clear(); }
  };
  RemoteServerList remoteServers_;
  // The batch sizes, never below 1.
  int32_t maxReceive_() const;
  int32_t maxInColl_() const;
  int32_t fetchLocal_(bool retrieve, const RString& query, ObjIdArray& ids, IntrusiveList& list,
                      uint32_t flagOrSelection);
  int32_t fetchRemote_(bool retrieve, const RString& query, uint32_t server, ObjIdArray& ids,
                       IntrusiveList& list, uint32_t flagOrSelection);
  bool lock_(bool version, bool forUpdate, const ObjectID& id, RString& record);
  int32_t children_(int kind, GlobalOid& collection, ObjIdArray& children);
  bool postCheck_(const ObjIdArray& scope, ObjIdArray& list, const RString& filter);
  // End of the session object operations.

 private:
  void fillTable_();
  void installStore_();
  void reconnect_();
  // Identifies a new database connection as the session was; a session
  // identified as a user whom the database now refuses ends here (the
  // reorganisation notice from version 708 on, "<serial> IDENTIFICATION
  // REFUSED", exit code 6).
  void reidentify_();
  void reportMaxima_();
  // Whether the queue holds as much as it may (by count or bytes).
  bool queueFull_() const;
  void clearQueue_();

  WriterPtr writer_;
  KVDBStubPtr dbStub_;
  FtStubPtr ftStub_;
  SmartPtr<DcStub> dcStub_;
  bool running_;
  bool ended_;  // READY of a too old client: the session is over
  IntrusiveList* queue_;
  int32_t queueLimit_;
  bool queueLimitLogged_;
  int64_t queuedBytes_;
  int64_t queueByteLimit_;
  bool queueByteLimitLogged_;
  bool breakFlag_;
  long idleSec_;
  long idleUsec_;
  bool busy_;
  bool dbFailedAtStart_;
  ZRXConfigurationAccess* access_;
  ConfigurationStore* store_;
  int32_t remoteServerLimit_;
  OidMap* oidMap_;
  CpuStopwatch requestWatch_;
  CpuStopwatch remoteWatch_;
  RString clientAddress_;
};

// The event tag an executor writes for a message code ("" when none).
const char* kvsTagOf(int32_t code, int32_t version);

#endif
