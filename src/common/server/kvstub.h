// KvStub: one client connection to a session server. It connects through
// the outgoing connection factories (TIORpcWriter), negotiates the
// encoding, runs the ready handshake that fixes the protocol version,
// identifies, and carries synchronous requests: a request is registered
// (addWaiting), written with the request buffer (KvOBuffer), and awaited
// (waitRequ) by running the process's event loop until the reply reader
// (KVReader) has parked the entry with the same number and code.
//
// Ownership: counted (RefCounted); owns its stream (through TIORpcWriter),
// its reply reader, its request buffer and every PendingRequest in its two
// queues. waitRequ hands out an entry that the caller deletes. The
// destructor unregisters the reader and frees all of that; it does not
// wait for outstanding replies.
//
// Ready word (header reference of request 25): bits 0-13 the protocol
// version, bit 30 compression, bit 31 distributed mode. KVDISTRIBUTED and
// KVCOMPRESS ("true" or "1" for on, anything else off) override the
// constructor's defaults; the server's bit 30 decides compression.
//
// A request waits for its reply as long as the connection lasts, or at
// most Options::requestTimeout seconds when that is set: a reply not there
// by then makes the connection count as lost (error 7, permanent; the
// reply, should it come later, is never handed out) after one call of
// requestTimedOut.
//
// Errors (error()): 7 connection lost or never made (permanent), 15 a
// request refused while a wait is in progress or its code is outstanding
// below 705, 16 no ready reply in time, 40 the server is reorganising,
// 1 (kNotIdentified) a named identification the session refused,
// otherwise the last reply's code. Trace lines never carry a password, a
// setuid or trusted text or the trusted value.
//
// Single-threaded: handlers of other connections may run inside a wait;
// a nested wait never dispatches.
#ifndef ZR_COMMON_SERVER_KVSTUB_H
#define ZR_COMMON_SERVER_KVSTUB_H

#include <cstdint>
#include <map>
#include <utility>

#include "common/Dispatch/tiorpcstream.h"
#include "common/fulltext/common/doclist.h"
#include "common/kestova/objid.h"
#include "common/kestova/zrdcheader.h"
#include "common/server/kvobuffer.h"
#include "common/server/zrreadtrusted.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/refcount.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class KVReader;

// The decoded reply of one request.
class PendingRequest : public IntrusiveListNode {
 public:
  PendingRequest(int32_t number, int32_t code);
  ~PendingRequest() override;
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  int32_t number;
  int32_t code;
  bool ok;
  int32_t error;
  int32_t count;
  ObjectID firstId;
  ObjectID secondId;
  RString text;
  RString record;
  ObjIdArray ids;
  FtDocList documents;
  int32_t* numbers;  // owned: per-record lengths (count of them), or null
  ZRDcHeader header;
};

// The range of KvStub::getText: type 0, begin 0, end -1 is the whole text.
struct TextRange {
  uint32_t type = 0;
  int32_t begin = 0;
  int32_t end = -1;
};

class KvStub : public TIORpcWriter, public virtual RefCounted {
 public:
  // The text sent as the password when there is none.
  static const char kNoPassword[];
  // The error of an identification with a named user that the session
  // answered with another identity ("anonymous"): access denied.
  static const int32_t kNotIdentified = 1;
  static const int32_t kNoWait = 98;  // awaited code when no wait runs

  struct Options {
    bool binary = true;
    bool distributed = false;
    bool compress = true;
    int32_t version = 740;
    RString clientInfo;
    // Identification after a successful start: the automatic one (empty
    // user) or the given user and password. Off: the owner identifies.
    bool identify = true;
    RString user;
    RString password;
    // The wait for the ready reply, in seconds.
    long readyTimeout = 20;
    // The wait for the reply of each request, in seconds; 0: no limit.
    long requestTimeout = 0;
  };

  // Forms 1 and 3: connect, init, identify (automatically when user is
  // empty, else with user and password).
  KvStub(const RString& host, int32_t port, bool binary, bool distributed, bool compress,
         int32_t version);
  KvStub(const RString& user, const RString& password, const RString& host, int32_t port,
         bool binary, bool distributed, bool compress, int32_t version);
  // Form 2 and the settings the forms above fix, identification included.
  KvStub(const RString& host, int32_t port, const Options& options);
  // Over a connection already open (an inherited socket): negotiates on io,
  // then as above; host and port stay empty.
  KvStub(const TransparentIOPtr& io, const Options& options);
  ~KvStub() override;

  // The client identification text sent by the first identification (the
  // program's what-string); process-wide, empty until set.
  static void setClientIdentification(const RString& text);
  static const RString& clientIdentification();

  bool init(bool distributedDefault, bool compressDefault);
  void sendReady();

  // Identification. identify with a user sends it with its password (the
  // no-password marker for none) as an ordinary identification (flag 0);
  // an answer naming anyone else sets error kNotIdentified. Without a user
  // the account that runs the process identifies (the setuid form, else
  // automatically as name@host, flag 1).
  void identify(const RString& user, const RString& password);
  bool Identify(const RString& user, const RString& password, bool flag);
  bool setuidIdentify(const RString& user);
  bool setuidIdentify(const RString& user, const RString& value);
  bool trustedIdentify(const RString& user, const RStringArray& groups);

  // Waiting and matching.
  PendingRequest* addWaiting(int32_t number, int32_t code);
  PendingRequest* waitRequ(int32_t number, int32_t code);
  PendingRequest* remWaiting(int32_t number, int32_t code);
  bool waitInProgress();
  virtual void connectionClosed();
  virtual void serverMessage() {}
  // A request's reply did not come within the request time-out (the
  // connection is given up right after); does nothing here.
  virtual void requestTimedOut(int32_t /*code*/) {}
  bool getMessage(RString& text);
  void flush();
  bool good() const;

  // Accessors.
  int32_t error() const { return error_; }
  const RString& identity() const { return identity_; }
  ObjectID userId() const { return userId_; }
  const RString& serverString() const { return serverString_; }
  const RString& host() const { return host_; }
  int32_t port() const { return port_; }
  bool distributed() const { return distributed_; }
  bool compress() const { return compress_; }
  int32_t protocolVersion() const { return version_; }
  int32_t pendingCount() const;
  ZRReadTrusted& trustedReader() { return trusted_; }

  // The reply reader's side: a decoded reply's entry parked for its wait;
  // the ready reply; an error that keeps 7.
  void fileReply(PendingRequest* entry) { received_.append(entry); }
  void readyReceived(uint32_t word, int32_t error, const RString& text);
  void setError(int32_t e) {
    if (error_ != 7) error_ = e;
  }

  // ---- requests: retrieval, queries and insertion ----
  bool Command(const RString& command, RString& result);
  PendingRequest* sendCommand(const RString& command);
  bool sendCommandNoReply(const RString& command);
  bool docByAnchor(ObjectID anchor, ObjectID& document);
  bool childColls(ObjectID collection, ObjIdArray& ids);
  bool parents(ObjectID object, ObjIdArray& ids);
  bool childDocs(ObjectID collection, ObjIdArray& ids);
  int32_t parentDocColls(ObjectID object, ObjIdArray& ids);
  bool GetObject(ObjectID object, RString& record);
  bool anchors(ObjectID document, ObjIdArray& ids);
  bool getObjByQuery(const RString& query, ObjIdArray& ids);
  bool getObjByQueryColl(const RString& query, const ObjIdArray& collections, ObjIdArray& ids);
  PendingRequest* sendGetObjByQueryColl(const RString& query, const ObjIdArray& collections);
  bool waitGetObjByQueryColl(PendingRequest* sent, ObjIdArray& ids);
  bool ObjectByIdQuery(ObjIdArray& ids, const RString& query, RStringArray& records, uint8_t flag);
  bool getText(const RString& record, const TextRange& range, ZRDcHeader& header, RString& text);
  bool getText_whole(const RString& record, RString& text);
  bool InsDoc(const RString& record, ObjectID parent, const RString& text, ObjectID& newId);
  bool InsAnch(const RString& record, ObjectID document, ObjectID& newId);
  bool InsColl(const RString& record, ObjectID parent, ObjectID& newId);
  bool dstOfSrc(ObjectID source, ObjectID& first, ObjectID& second);
  bool srcsOfDst(ObjectID destination, ObjIdArray& ids);
  bool MvCpDocsColl(bool move, ObjectID from, ObjectID to, const ObjIdArray& ids);
  bool MvCpCollsColl(bool move, ObjectID from, ObjectID to, const ObjIdArray& ids);
  bool EditText(ObjectID document, const RString& path, const RString& text, const RString& text2);
  bool GetAndLock(ObjectID object, RString& record);
  bool Unlock(ObjectID object);
  bool InsertObject(const RString& record, const RString& parameters, ObjectID& newId);
  bool getObjByFtQuery(const RString& query, FtDocList& documents);
  bool getObjByFtQueryColl(const RString& query, const ObjIdArray& collections,
                           FtDocList& documents);
  PendingRequest* sendGetObjByFtQueryColl(const RString& query, const ObjIdArray& collections);
  bool waitGetObjByFtQueryColl(PendingRequest* sent, FtDocList& documents);
  bool children(ObjectID collection, ObjIdArray& ids);
  bool getObjectStats(ObjIdArray& ids, RStringArray& records);
  virtual bool retrieveObject(ObjectID object, RString& record, uint32_t versionSelection);
  virtual bool retrieveObjectsByQuery(ObjIdArray& ids, const RString& query, RStringArray& records,
                                      uint32_t versionSelection);
  bool lockVersion(ObjectID object, RString& record);
  bool unlockVersion(ObjectID object);

  bool insertAnchorWithHint(const RString& record, ObjectID document, ObjectID& newId,
                            const RString& hint);
  bool insertAnchorWithDest(const RString& record, ObjectID document, ObjectID& newId,
                            ObjectID destination);
  bool isCollection(ObjectID object);
  ObjectID collectionByName(const RString& name);

 private:
  friend class KVReader;

  void start_(const Options& options);
  // Registers the next request; null (nothing to send) when refused or the
  // start failed.
  PendingRequest* begin_(int32_t code);
  bool sendAndFlush_();
  // Send, wait, take ok; the entry is returned (caller deletes) or null.
  PendingRequest* finish_(PendingRequest* registered);
  bool idsRequest_(int32_t code, ObjectID id, ObjIdArray& ids, bool copyAlways);
  bool recordRequest_(int32_t code, ObjectID id, RString& record);
  bool idRequest_(int32_t code, ObjectID parent, const RString& record, ObjectID& newId);
  bool errorOnly_(int32_t code, PendingRequest* registered);
  bool noReplyBelow740_(int32_t code, ObjectID id);
  bool recordsById_(int32_t code, ObjIdArray& ids, const RString& query, RStringArray& records,
                    bool withFlag, uint32_t flagOrSelection, bool cut);
  bool mvcp_(int32_t code, bool move, ObjectID from, ObjectID to, const ObjIdArray& ids);
  bool sendIdentify_(const RString& user, const RString& password, uint32_t flag);
  bool identifyWithText_(const char* form, const RString& text);
  void dispatchOnce_();
  // One pass of the loop for a request's wait: unbounded, or ending by
  // the request deadline; false when the deadline has passed.
  bool dispatchForRequest_(double deadline);

  KVReader* reader_;
  long requestTimeout_;
  int32_t awaitedNumber_;
  int32_t awaitedCode_;
  int32_t error_;
  RString identity_;
  ObjectID userId_;
  RString serverString_;
  RString clientInfo_;
  RString message_;
  bool messageHeld_;
  int32_t version_;
  bool distributed_;
  bool compress_;
  bool ready_;
  bool firstIdentification_;
  int32_t counter_;
  RString host_;
  int32_t port_;
  ZRReadTrusted trusted_;
  KvOBuffer* buffer_;
  IntrusiveList waiting_;
  IntrusiveList received_;
  int32_t mappedMost_ = 0;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> mapped_;

  // Changes, deletion, document data, versions, configurations, progress
  // and directory access. Requests of codes below 50 refuse an older server
  // with error 26 (kept when the error is 7), those from 50 on with error 37
  // (always); a refused request sends nothing. Counted texts are a length
  // field and the raw bytes (none for length 0); counted strings a field
  // holding the length plus one, then the text and its NUL.
 public:
  bool InCollections_sync(const ObjIdArray& first, ObjIdArray& second);
  bool InCollections(ObjIdArray& objects, const ObjIdArray& collections);
  bool InCollsCluster(ObjIdArray& first, const ObjIdArray& second);
  bool ChangeObject(ObjectID object, const RString& command);
  bool ChangeObject2(ObjectID object, const RString& command);
  bool DeleteObject(ObjectID object);
  bool setUserLock(ObjectID object);
  bool releaseUserLock(ObjectID object);
  // Data delivered to (or, for putDocument, read from) address:port, where
  // the caller waits; the address is dotted IPv4 text. A reference number
  // below 0 sends an empty parameter text, else "Refno=" and its id text.
  bool pipeDocument(const RString& address, int32_t port, ObjectID object, const TextRange& range,
                    const RString& parameters);
  bool pipeDocumentRef(const RString& address, int32_t port, ObjectID object,
                       const TextRange& range, int32_t refno);
  bool pipeWholeDocumentRef(const RString& address, int32_t port, ObjectID object, int32_t refno);
  bool pipeWholeDocument(const RString& address, int32_t port, ObjectID object,
                         const RString& parameters);
  bool putDocument(const RString& address, int32_t port, ObjectID object,
                   const RString& parameters);
  // Output and records are assigned also when the request fails.
  bool getCGI(const RString& record, const RString& arguments, RString& output);
  bool getRemote(const RString& record, const RString& arguments, RString& output);
  bool getRemoteChildren(const RString& record, const RString& arguments, RStringArray& records);
  bool pipeRemote(const RString& record, const RString& arguments, const RString& address,
                  int32_t port, int32_t refno);
  bool pipeCGI(const RString& address, int32_t port, const RString& record,
               const RString& arguments, int32_t refno);
  // The server's id of a global id (its two halves); 0 on any failure. The
  // text form is "0x<hex> 0x<hex>"; any other text sends nothing (error 38).
  ObjectID mapId(uint32_t first, uint32_t second);
  ObjectID mapId_text(const RString& globalId);
  // mapId answers from what it was told before, without a request, for at
  // most most global ids (then the kept ones are dropped and it starts
  // afresh); 0 keeps none. Only a distributed connection keeps them: its
  // session never gives a global id another local id.
  void keepMappedIds(int32_t most) { mappedMost_ = most; }
  // The user break: sent from 704 on, never answered.
  void sendBreak();
  // Anchor records: "Type=Anchor", then Author, Rights, TimeExpire,
  // TimeOpen when given, TimeCreated (now, GMT, when empty), Title and Keyword
  // (titled form), Position (required), LinkType when given. A value that
  // holds a line feed is refused (error 38): it would add lines of its own.
  bool insertDestAnchor(ObjectID document, const RString& author, const RString& rights,
                        const RString& expire, const RString& open, const RString& created,
                        const RString& position, ObjectID destination, const RString& linkType,
                        ObjectID& newId);
  bool insertHintAnchor(ObjectID document, const RString& author, const RString& rights,
                        const RString& expire, const RString& open, const RString& created,
                        const RString& position, const RString& hint, const RString& linkType,
                        ObjectID& newId);
  bool insertDestAnchor_untyped(ObjectID document, const RString& author, const RString& rights,
                                const RString& expire, const RString& open, const RString& created,
                                const RString& position, ObjectID destination, ObjectID& newId);
  bool insertHintAnchor_untyped(ObjectID document, const RString& author, const RString& rights,
                                const RString& expire, const RString& open, const RString& created,
                                const RString& position, const RString& hint, ObjectID& newId);
  bool insertTitledAnchor(ObjectID document, const RString& author, const RString& rights,
                          const RString& expire, const RString& open, const RString& created,
                          const RString& title, const RString& keyword, const RString& position,
                          ObjectID& newId);
  // Position "0x<begin> 0x<end>\n" from two offsets; false when end < begin.
  bool insertDestAnchorAt(ObjectID document, const RString& author, const RString& rights,
                          const RString& expire, const RString& open, const RString& created,
                          uint32_t begin, uint32_t end, ObjectID destination,
                          const RString& linkType, ObjectID& newId);
  bool insertHintAnchorAt(ObjectID document, const RString& author, const RString& rights,
                          const RString& expire, const RString& open, const RString& created,
                          uint32_t begin, uint32_t end, const RString& hint,
                          const RString& linkType, ObjectID& newId);
  bool insertDestAnchorAt_untyped(ObjectID document, const RString& author, const RString& rights,
                                  const RString& expire, const RString& open,
                                  const RString& created, uint32_t begin, uint32_t end,
                                  ObjectID destination, ObjectID& newId);
  bool insertHintAnchorAt_untyped(ObjectID document, const RString& author, const RString& rights,
                                  const RString& expire, const RString& open,
                                  const RString& created, uint32_t begin, uint32_t end,
                                  const RString& hint, ObjectID& newId);
  bool insertAnchorAtPosition(ObjectID document, const RString& author, const RString& rights,
                              const RString& expire, const RString& open, const RString& created,
                              const RString& title, const RString& keyword, uint32_t begin,
                              uint32_t end, ObjectID& newId);
  // The document cache server's passive address from "dcstat"
  // ("PassiveAddr=", else this stub's host; "PassivePort=", else 4712),
  // asked once: the first address found is kept for the stub's life.
  bool stashkeepAddress(INETAddress& address);

  // Versions (major and minor 0xFFFFFFFF: no particular number).
  bool checkInVersion(ObjectID version, uint32_t major, uint32_t minor, const RString& attributes,
                      bool revert);
  bool checkOutVersion(ObjectID document, ObjectID& version);
  bool revertToVersion(ObjectID version, uint32_t major, uint32_t minor, ObjectID& id);
  bool getVersion(ObjectID document, uint32_t major, uint32_t minor, ObjectID& version);
  bool getCommittedVersion(ObjectID document, ObjectID& version);
  bool getExperimentalVersion(ObjectID object, ObjectID& experimental);
  bool getVersionHistory(ObjectID document, ObjIdArray& ids);
  bool getActualVersion(ObjectID document, ObjectID& version);
  bool getFinalVersion(ObjectID document, ObjectID& version);
  bool commitVersion(ObjectID version, uint32_t major, uint32_t minor, ObjectID& id);
  bool userInGroups(const RString& user, const RString& groups);
  bool linkDocumentVersion(ObjectID document, uint32_t major, uint32_t minor, ObjectID version);
  bool insertVersion(ObjectID document, uint32_t major, uint32_t minor, const RString& record,
                     const RString& versionAttributes, ObjectID& newVersion);
  bool deleteVersion(ObjectID document, uint32_t major, uint32_t minor, ObjectID& id);
  bool purgeVersions(ObjectID document, uint32_t major, uint32_t minor);
  // Never answered by this system's session server: not offered (error 37,
  // nothing sent), so that no caller waits for a reply that never comes.
  bool checkOutFromParent(ObjectID object, ObjectID parent, ObjectID& id);
  bool checkAccessRights(const RString& query, RString& result);
  bool duplicate(ObjectID object, ObjectID parent, ObjectID& newId);
  // Configurations.
  bool insertConfiguration(ObjectID root, uint32_t major, uint32_t minor, const RString& comment,
                           ObjectID& newId);
  bool deleteConfiguration(ObjectID root, uint32_t major, uint32_t minor, ObjectID& id);
  bool getConfigurationHistory(ObjectID root, RStringArray& records);
  bool putVersion(const RString& address, int32_t port, ObjectID version,
                  const RString& parameters);
  bool changeVersion(ObjectID version, const RString& command);
  bool editVersion(ObjectID version, const RString& path, const RString& text,
                   const RString& text2);
  // Blocking: the id is the configuration's; otherwise the progress entry's.
  bool saveConfiguration(ObjectID root, bool blocking, uint32_t major, uint32_t minor,
                         const RString& comment, ObjectID& configuration, ObjectID& progress);
  bool loadConfiguration(ObjectID root, bool blocking, uint32_t major, uint32_t minor,
                         ObjectID& id);
  bool restoreConfiguration(ObjectID root, bool blocking, uint32_t major, uint32_t minor,
                            ObjectID& id);
  bool retrieveChildren(ObjectID collection, RStringArray& records);
  bool freeVersion(ObjectID document, uint32_t major, uint32_t minor, ObjectID& id);
  bool InsertVersionAnchor(const RString& record, const RString& parameters, ObjectID& newId);
  // Progress entries and directory access.
  bool startProgress(ObjectID& progress);
  bool endProgress(ObjectID progress);
  bool updateProgressStatus(ObjectID progress, const RString& status);
  bool getProgressStatus(ObjectID progress, RString& status);
  bool executeZRDAP(const RString& request, RString& response);

 private:
  static void cutRecords_(const PendingRequest* e, RStringArray& records);
  bool below26_(int32_t floor);
  PendingRequest* vbegin_(const char* name, int32_t code, int32_t floor);
  PendingRequest* vfinish_(const char* name, PendingRequest* registered);
  bool verrorOnly_(const char* name, PendingRequest* registered);
  bool vid_(const char* name, PendingRequest* registered, ObjectID& out);
  bool vrecords_(const char* name, PendingRequest* registered, RStringArray& records);
  void countedText_(const RString& text, bool signedLength);
  void countedString_(const RString& text);
  bool pipe_(const RString& address, int32_t port, ObjectID object, const TextRange& range,
             const RString& parameters);
  bool remoteArguments_(const RString& arguments, int32_t stringBelow);
  bool anchor_(int kind, ObjectID document, const RString& author, const RString& rights,
               const RString& expire, const RString& open, const RString& created,
               const RString& title, const RString& keyword, const RString& position,
               bool positionChecked, ObjectID destination, const RString& hint,
               const RString& linkType, ObjectID& newId);
  bool positionOf_(uint32_t begin, uint32_t end, RString& position);

  // Error 37 of a refused version request replaces even error 7; this
  // keeps the loss, so that later requests still fail at once.
  void refuse37_();
  bool lost_ = false;
  bool stashkeepCached_ = false;
  INETAddress stashkeep_;
};

#endif
