// DcStubAction: one request of the document cache client and the reply it
// waits for.
//
// An action holds the request's arguments, writes the request under its own
// reference number through the stub's protocol object, and takes the reply
// that DcStub hands it into result variables that belong to the caller
// (raw pointers, not owned; only the reply functions write through them).
// It lives on the stack of the DcStub operation that runs it and is in the
// stub's pending map only while DcStub::eval_ waits for it.
//
// References come from one process-wide counter that starts at 1: every
// constructed action takes the next value, sent or not; 0 is never given
// (it marks the server's IAMHERE).
//
// The action is a ZRRpcReader_IVStyle that is never started: its function
// table (index = reply code 0 to 10) holds ERROR and the success replies
// its request can get. execute() runs the table function for a reply and
// always ends the action:
//   - an expected reply whose fields read cleanly stores the results, done;
//   - ERROR stores the server's code as the action's error, results alone;
//   - a reply whose fields are malformed ends with code 5 ("Bad request"),
//     results alone (the fields are read into temporaries first);
//   - a reply code the action has no function for ends with code 51
//     ("Remote server talking strange"), so the caller never waits for a
//     second reply that will not come.
//
// Missing result pointers are programming errors (fatal assertions, source
// path "src/common/doccache/stub/dcstub").
#ifndef ZR_COMMON_DOCCACHE_STUB_DCSTUBACTION_H
#define ZR_COMMON_DOCCACHE_STUB_DCSTUBACTION_H

#include <cstdint>

#include "common/Dispatch/zrrpcreader_ivstyle.h"
#include "common/doccache/common/cachekey.h"
#include "common/doccache/common/dcobjects.h"
#include "common/doccache/common/storedpath.h"
#include "common/doccache/stub/protbase.h"
#include "common/errorhandler/dcerror.h"
#include "common/kestova/object.h"
#include "common/kestova/zrdcheader.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"
#include "common/utils/zrrangespec.h"

class DcStubAction : public ZRRpcReader_IVStyle {
 public:
  // Reply table size: codes 0 to 10.
  static constexpr int kReplyCount = 11;

  ~DcStubAction() override;

  // Writes the request; the answer becomes the action's error.
  virtual DcError send() = 0;
  // Runs the function of the reply's code (see above); the action is done
  // afterwards. REQUIRES: request not nil, and the medium's current
  // incoming request.
  virtual void execute(ZRRpcIRequestPtr& request);
  void connectionClosed() override {}

  int32_t ref() const { return ref_; }
  bool done() const { return done_; }
  const DcError& error() const { return error_; }
  void setError(const DcError& e) { error_ = e; }

  // The reference the next action will take.
  static int32_t nextReference();

  // Reply functions of the table.
  static bool receiveOK(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q);
  static bool receiveERROR(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q);
  static bool receiveTHELRN(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q);
  static bool receiveDATA(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q);
  static bool receiveBOOLINT(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q);
  static bool receiveBOOL(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q);
  static bool receiveINT(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q);
  static bool receiveLONG(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q);
  static bool receiveADDRESS(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q);
  static bool receiveCHUNK(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q);

 protected:
  // The connection values; every result pointer nil.
  DcStubAction(const TransparentIOPtr& io, const ZRRpcNegotiaterPtr& neg, ProtocolBase* protocol);
  ProtocolArgs args_() const { return ProtocolArgs(ref_); }
  // Enters ERROR and the given success replies (-1: none).
  void accept_(int32_t first, int32_t second = -1);

  ProtocolBase* protocol_;
  int32_t ref_;
  bool done_;
  DcError error_;
  LRN* lrn_;
  RString* data_;
  DcObjects* objs_;
  bool* bool_;
  int32_t* int_;
  int32_t* long_;
  INETAddress* address_;
  ZRDcHeader* header_;
  RString extra_;

 private:
  // The read of an expected reply has answered; bad fields end the action
  // with code 5, results untouched.
  static bool finish_(DcStubAction* a, const DcError& read);
  static DcStubAction* self_(ZRRpcReader_IVStyle* r);
};

// The connection values every action takes first.
#define DC_ACTION_CONN const TransparentIOPtr &io, const ZRRpcNegotiaterPtr &neg, ProtocolBase *p

class SInit : public DcStubAction {
 public:
  // Offers ProtocolBase::maxVersion().
  explicit SInit(DC_ACTION_CONN);
  DcError send() override;
};

class SRemove : public DcStubAction {
 public:
  SRemove(DC_ACTION_CONN, const LRN& doc);
  DcError send() override;

 private:
  LRN doc_;
};

class SMakeLink : public DcStubAction {
 public:
  SMakeLink(DC_ACTION_CONN, const RString& text, LRN& lrn, RString& checksum);
  DcError send() override;

 private:
  RString text_;
};

class SPut : public DcStubAction {
 public:
  SPut(DC_ACTION_CONN, const RString& content, int32_t docType, LRN& lrn, RString& checksum);
  DcError send() override;

 private:
  RString content_;
  int32_t docType_;
};

class SGet : public DcStubAction {
 public:
  SGet(DC_ACTION_CONN, ZRDcHeader& header, RString& data, const LRN& doc, const ZRRangeSpec& range);
  DcError send() override;

 private:
  LRN doc_;
  ZRRangeSpec range_;
};

class SGetQuenta : public DcStubAction {
 public:
  SGetQuenta(DC_ACTION_CONN, ZRDcHeader& header, RString& data, const QuentaPath& path,
             const ZRRangeSpec& range);
  DcError send() override;

 private:
  QuentaPath path_;
  ZRRangeSpec range_;
};

class SSend : public DcStubAction {
 public:
  SSend(DC_ACTION_CONN, const RString& host, int32_t port, const LRN& doc, const ZRRangeSpec& range,
        int32_t refno);
  DcError send() override;

 private:
  RString host_;
  int32_t port_;
  LRN doc_;
  ZRRangeSpec range_;
  int32_t refno_;
};

class SSendQuenta : public DcStubAction {
 public:
  SSendQuenta(DC_ACTION_CONN, const RString& host, int32_t port, const QuentaPath& path,
              const ZRRangeSpec& range, int32_t refno);
  DcError send() override;

 private:
  RString host_;
  int32_t port_;
  QuentaPath path_;
  ZRRangeSpec range_;
  int32_t refno_;
};

class SReceive : public DcStubAction {
 public:
  SReceive(DC_ACTION_CONN, const RString& host, int32_t port, int32_t docType, LRN& lrn,
           RString& checksum);
  DcError send() override;

 private:
  RString host_;
  int32_t port_;
  int32_t docType_;
};

class SGetStat : public DcStubAction {
 public:
  SGetStat(DC_ACTION_CONN, RString& text);
  DcError send() override;
};

class SIncorporate : public DcStubAction {
 public:
  SIncorporate(DC_ACTION_CONN, const RString& text, int32_t docType, LRN& lrn, RString& checksum);
  DcError send() override;

 private:
  RString text_;
  int32_t docType_;
};

// GETGOPHER into a text (empty last text) or into an object list (the
// caller's additional text last, no list text).
class SGopherToStub : public DcStubAction {
 public:
  SGopherToStub(DC_ACTION_CONN, RString& out, const RString& host, int32_t port, int32_t gopherType,
                const RString& selector, bool flag);
  DcError send() override;

 protected:
  SGopherToStub(DC_ACTION_CONN, DcObjects& out, const RString& host, int32_t port,
                int32_t gopherType, const RString& selector, bool flag, const RString& extra);

  RString host_;
  int32_t port_;
  int32_t gopherType_;
  RString selector_;
  bool flag_;
  RString last_;
};

class SGopherChildrenToStub : public SGopherToStub {
 public:
  SGopherChildrenToStub(DC_ACTION_CONN, DcObjects& out, const RString& host, int32_t port,
                        int32_t gopherType, const RString& selector, bool flag,
                        const RString& additional);
};

class SGopherToClient : public DcStubAction {
 public:
  SGopherToClient(DC_ACTION_CONN, const RString& clientHost, int32_t clientPort,
                  const RString& host, int32_t port, int32_t gopherType, const RString& selector,
                  bool flag, int32_t refno);
  DcError send() override;

 private:
  RString clientHost_;
  int32_t clientPort_;
  RString host_;
  int32_t port_;
  int32_t gopherType_;
  RString selector_;
  bool flag_;
  int32_t refno_;
};

class SWWWToStub : public DcStubAction {
 public:
  SWWWToStub(DC_ACTION_CONN, RString& out, const RString& host, int32_t port, const RString& path);
  DcError send() override;

 private:
  RString host_;
  int32_t port_;
  RString path_;
};

class SWWWToClient : public DcStubAction {
 public:
  SWWWToClient(DC_ACTION_CONN, const RString& clientHost, int32_t clientPort, const RString& host,
               int32_t port, const RString& path, int32_t refno);
  DcError send() override;

 private:
  RString clientHost_;
  int32_t clientPort_;
  RString host_;
  int32_t port_;
  RString path_;
  int32_t refno_;
};

class SIsCachedQuestion : public DcStubAction {
 public:
  SIsCachedQuestion(DC_ACTION_CONN, const CacheKey& key, int32_t number, bool& cached,
                    RString& text, int32_t& value);
  DcError send() override;

 private:
  CacheKey key_;
  int32_t number_;
};

class SInsertCache : public DcStubAction {
 public:
  SInsertCache(DC_ACTION_CONN, const RString& content, int32_t docType, const CacheKey& key,
               int32_t number);
  DcError send() override;

 private:
  RString content_;
  int32_t docType_;
  CacheKey key_;
  int32_t number_;
};

class SRemoteKvToStub : public DcStubAction {
 public:
  SRemoteKvToStub(DC_ACTION_CONN, RString& out, const CacheKey& key, int32_t first, int32_t second);
  DcError send() override;

 private:
  CacheKey key_;
  int32_t first_;
  int32_t second_;
};

class SIsStoredKVQuestion : public DcStubAction {
 public:
  SIsStoredKVQuestion(DC_ACTION_CONN, const LRN& doc, bool& stored);
  DcError send() override;

 private:
  LRN doc_;
};

class SIsStoredQNQuestion : public DcStubAction {
 public:
  SIsStoredQNQuestion(DC_ACTION_CONN, const QuentaPath& path, bool& stored);
  DcError send() override;

 private:
  QuentaPath path_;
};

class SRemoteKvToClient : public DcStubAction {
 public:
  SRemoteKvToClient(DC_ACTION_CONN, const RString& clientHost, int32_t clientPort,
                    const CacheKey& key, int32_t first, int32_t second, int32_t refno);
  DcError send() override;

 private:
  RString clientHost_;
  int32_t clientPort_;
  CacheKey key_;
  int32_t first_;
  int32_t second_;
  int32_t refno_;
};

// GETREMOTE into a text, or into an object list with the stub's extra
// lines after every object.
class SRemoteAnyToStub : public DcStubAction {
 public:
  SRemoteAnyToStub(DC_ACTION_CONN, RString& out, const RString& object, const RString& additional);
  DcError send() override;

 protected:
  SRemoteAnyToStub(DC_ACTION_CONN, DcObjects& out, const RString& object, const RString& additional,
                   const RString& listText);

  RString object_;
  RString additional_;
};

class SRemoteAnyChildrenToStub : public SRemoteAnyToStub {
 public:
  SRemoteAnyChildrenToStub(DC_ACTION_CONN, DcObjects& out, const RString& object,
                           const RString& additional, const RString& listText);
};

class SRemoteAnyToClient : public DcStubAction {
 public:
  SRemoteAnyToClient(DC_ACTION_CONN, const RString& clientHost, int32_t clientPort,
                     const RString& object, const RString& additional, int32_t refno);
  DcError send() override;

 private:
  RString clientHost_;
  int32_t clientPort_;
  RString object_;
  RString additional_;
  int32_t refno_;
};

// The requests without fields that answer OK: SETWRITELOCK,
// RELEASEWRITELOCK, FLUSH.
class SSetWriteLock : public DcStubAction {
 public:
  explicit SSetWriteLock(DC_ACTION_CONN);
  DcError send() override;
};

class SReleaseWriteLock : public DcStubAction {
 public:
  explicit SReleaseWriteLock(DC_ACTION_CONN);
  DcError send() override;
};

class SFlush : public DcStubAction {
 public:
  explicit SFlush(DC_ACTION_CONN);
  DcError send() override;
};

class SSetVerbose : public DcStubAction {
 public:
  SSetVerbose(DC_ACTION_CONN, int32_t level);
  DcError send() override;

 private:
  int32_t level_;
};

class SCGIToMemory : public DcStubAction {
 public:
  SCGIToMemory(DC_ACTION_CONN, RString& out, const RString& object, const RString& additional);
  DcError send() override;

 private:
  RString object_;
  RString additional_;
};

class SCGIToClient : public DcStubAction {
 public:
  SCGIToClient(DC_ACTION_CONN, const RString& clientHost, int32_t clientPort, const RString& object,
               const RString& additional, int32_t refno);
  DcError send() override;

 private:
  RString clientHost_;
  int32_t clientPort_;
  RString object_;
  RString additional_;
  int32_t refno_;
};

class SFreezeLocal : public DcStubAction {
 public:
  SFreezeLocal(DC_ACTION_CONN, int32_t& value);
  DcError send() override;
};

class SThawLocal : public DcStubAction {
 public:
  SThawLocal(DC_ACTION_CONN, int32_t& value);
  DcError send() override;
};

class SWhat : public DcStubAction {
 public:
  SWhat(DC_ACTION_CONN, RString& text);
  DcError send() override;
};

class SProxy : public DcStubAction {
 public:
  SProxy(DC_ACTION_CONN, const INETAddress& first, const INETAddress& second, int32_t number,
         INETAddress& out);
  DcError send() override;

 private:
  INETAddress first_;
  INETAddress second_;
  int32_t number_;
};

class SDuplicate : public DcStubAction {
 public:
  SDuplicate(DC_ACTION_CONN, const LRN& doc, LRN& lrn, RString& checksum);
  DcError send() override;

 private:
  LRN doc_;
};

#endif
