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
// Errors (error()): 7 connection lost or never made (permanent), 15 a
// request refused while a wait is in progress or its code is outstanding
// below 705, 16 no ready reply in time, 40 the server is reorganising,
// otherwise the last reply's code. Trace lines never carry a password, a
// setuid or trusted text or the trusted value.
//
// Single-threaded: handlers of other connections may run inside a wait;
// a nested wait never dispatches.
#ifndef ZR_COMMON_SERVER_KVSTUB_H
#define ZR_COMMON_SERVER_KVSTUB_H

#include <cstdint>

#include "common/Dispatch/tiorpcstream.h"
#include "common/fulltext/common/doclist.h"
#include "common/kestova/objid.h"
#include "common/kestova/zrdcheader.h"
#include "common/server/kvobuffer.h"
#include "common/server/zrreadtrusted.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/refcount.h"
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

  // Identification.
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
  bool ObjectByIdQuery(ObjIdArray& ids, const RString& query, RStringArray& records,
                       uint8_t flag);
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
  bool getObjByFtQueryColl(const RString& query, const ObjIdArray& collections, FtDocList& documents);
  PendingRequest* sendGetObjByFtQueryColl(const RString& query, const ObjIdArray& collections);
  bool waitGetObjByFtQueryColl(PendingRequest* sent, FtDocList& documents);
  bool children(ObjectID collection, ObjIdArray& ids);
  bool getObjectStats(ObjIdArray& ids, RStringArray& records);
  virtual bool retrieveObject(ObjectID object, RString& record, uint32_t versionSelection);
  virtual bool retrieveObjectsByQuery(ObjIdArray& ids, const RString& query,
                                      RStringArray& records, uint32_t versionSelection);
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

  KVReader* reader_;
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
};

#endif
