// DcStub: a session's client of the document cache server.
//
// Finding the server: in the registry form the stub reads the registry file
// (host name, NUL, decimal port; Registry::find) anew at every connection,
// so a server that moved or restarted is found again; in the host form it
// resolves the host once at construction.
//
// Connecting is lazy: the first operation (and the first after a loss)
// connects, negotiates the request style (binary wanted or not), waits up
// to the time-out for the server's IAMHERE (reference 0: the server's
// version picks the protocol class, 19 at most; below 8 the base class,
// which refuses every message but INIT with code 3), sends INIT and only
// then its own request. A later IAMHERE on the same connection switches the
// protocol object again and leaves the pending actions and the medium
// alone.
//
// One request at a time: an operation registers its action (dcstubaction.h)
// under the action's reference, writes the request and runs the process's
// event loop until the reply with that reference has been handled. Every
// other handler of the process keeps running meanwhile; an operation of
// this stub started from one of them answers code 1 at once and sends
// nothing. A reply is waited for at most the time-out (counted from the
// request, however busy the loop); when none comes the operation answers
// code 24 and the connection is dropped, so that a late reply cannot be
// taken for a later request's; the next operation connects anew.
//
// Results: every operation returns a DcError (code 0 on success) and writes
// its results into the caller's variables only when the expected reply
// arrived; on any failure they keep what they held. Codes of the stub
// itself: 1 request pending, 2 no connection (finding, reaching or keeping
// the server failed; the next operation reconnects), 3 wrong version (the
// negotiated version lacks the request, or INIT was refused with 3: then
// for good, without traffic), 5 a reply with malformed fields, 12 a
// document text that is neither a reference number nor a usable path, 24
// no reply within the time-out, 28 a remote object the route cannot serve,
// 50 a host name that does not resolve (nothing sent), 51 a reply code the
// request does not expect.
// Other codes come from the server's ERROR reply.
//
// A reply whose reference is neither 0 nor pending ends the process:
// prog_fatal "DcStub::zrRpcIReady(): bad request: <reply code>", exit 1.
//
// Ownership: counted (DcStubPtr). The stub owns its protocol object and
// its connection objects; actions live in the frames of the operations.
// Trace lines go to standard error while verbose_flag is set. Fatal
// assertions use the source path "src/common/doccache/stub/dcstub".
#ifndef ZR_COMMON_DOCCACHE_STUB_DCSTUB_H
#define ZR_COMMON_DOCCACHE_STUB_DCSTUB_H

#include <cstdint>
#include <utility>
#include <vector>

#include "common/Dispatch/tioinetsrc_a.h"
#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/Dispatch/zrrpcreader.h"
#include "common/Dispatch/zrrpcwriter.h"
#include "common/doccache/common/cachekey.h"
#include "common/doccache/common/dcobjects.h"
#include "common/doccache/common/storedpath.h"
#include "common/doccache/stub/protbase.h"
#include "common/errorhandler/dcerror.h"
#include "common/kestova/zrdcheader.h"
#include "common/utils/refcount.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"
#include "common/utils/zrrangespec.h"

class DcStubAction;

// The actions waiting for their reply, ascending by reference. Holds raw
// pointers it does not own.
class DcActionMap {
 public:
  // False (nothing changed) when the reference is present.
  bool insert(int32_t ref, DcStubAction* action);
  DcStubAction* find(int32_t ref) const;
  void remove(int32_t ref);
  int32_t count() const { return static_cast<int32_t>(pairs_.size()); }

 private:
  std::vector<std::pair<int32_t, DcStubAction*>>::const_iterator lower_(int32_t ref) const;
  std::vector<std::pair<int32_t, DcStubAction*>> pairs_;
};

class DcStub : public ZRRpcReaderUser, public virtual RefCounted {
 public:
  // Registry form: the server is named by the registry file. extra: lines
  // added to every object of a remote children list (the session's
  // "ServId=" line). timeout: seconds to wait for IAMHERE and for each
  // reply.
  DcStub(const RString& extra, const RString& registry, bool openNow, int32_t timeout, bool binary);
  // Host form: the server at host and port.
  DcStub(const RString& extra, int32_t port, const RString& host, bool openNow, int32_t timeout,
         bool binary);
  ~DcStub() override;
  DcStub(const DcStub&) = delete;
  DcStub& operator=(const DcStub&) = delete;

  // The engine.
  DcError open_if_appropriate_();
  DcError init_();
  DcError eval_(DcStubAction& action);
  void zrRpcIReady(ZRRpcReader* reader) override;
  // A dotted IPv4 text unchanged, else the host resolved; code 50 when it
  // does not resolve.
  DcError make_addr_(const RString& host, RString& dotted);
  // The record with the value of its "Host=" line resolved to a dotted
  // address, everything else kept; unchanged without a Host line.
  DcError make_addr_in_object_(const RString& object, RString& out);
  // Opens as every operation does; the protocol object's version (1 for
  // the base).
  DcError version(int32_t& v);

  // Stored documents.
  DcError remove(const LRN& doc);
  DcError put(const RString& data, int32_t docType, LRN& lrn, RString& checksum);
  DcError get(ZRDcHeader& header, RString& data, const LRN& doc, const ZRRangeSpec& range);
  DcError getQuenta(ZRDcHeader& header, RString& data, const QuentaPath& path,
                    const ZRRangeSpec& range);
  DcError receive(const RString& host, int32_t port, LRN& lrn, RString& checksum);
  DcError receive_host(const RString& host, int32_t port, int32_t docType, LRN& lrn,
                       RString& checksum);
  DcError send(const RString& host, int32_t port, const LRN& doc, const ZRRangeSpec& range,
               int32_t refno);
  DcError sendQuenta(const RString& host, int32_t port, const QuentaPath& path,
                     const ZRRangeSpec& range, int32_t refno);
  DcError makeLink(const RString& text, LRN& lrn);
  DcError incorporate(const RString& text, int32_t docType, LRN& lrn);
  DcError duplicate(const LRN& doc, LRN& lrn, RString& checksum);
  DcError isStored(const LRN& doc, bool& stored);
  DcError isStored(const QuentaPath& path, bool& stored);
  // Document texts: a reference number text ("DC0x%08x", optionally with
  // " 0x%08x") or a stored-file path.
  DcError get_text(ZRDcHeader& header, RString& data, const RString& doc, const ZRRangeSpec& range);
  DcError send_text(const RString& host, int32_t port, const RString& doc, const ZRRangeSpec& range,
                    int32_t refno);
  DcError remove_text(const RString& doc);
  DcError isStored_text(const RString& doc, bool& stored);

  // Remote documents, CGI and relay.
  DcError getRemote(RString& out, const RString& object, const RString& additional);
  DcError getRemote(RString& out, const RString& object);
  DcError getRemoteChildren(DcObjects& out, const RString& object, const RString& additional);
  DcError sendRemote(const RString& host, int32_t port, const RString& object,
                     const RString& additional, int32_t refno);
  DcError sendRemote(const RString& host, int32_t port, const RString& object, int32_t refno);
  DcError getGopher(RString& out, const RString& object);
  DcError getGopher(RString& out, const RString& serverHost, int32_t serverPort, int32_t gopherType,
                    const RString& selector, bool flag);
  DcError getGopherChildren(DcObjects& out, const RString& object, const RString& additional);
  DcError getGopherChildren(DcObjects& out, const RString& serverHost, int32_t serverPort,
                            int32_t gopherType, const RString& selector, bool flag,
                            const RString& additional);
  DcError sendGopher(const RString& host, int32_t port, const RString& object, int32_t refno);
  DcError sendGopher(const RString& host, int32_t port, const RString& serverHost,
                     int32_t serverPort, int32_t gopherType, const RString& selector, bool flag,
                     int32_t refno);
  DcError getWWW(RString& out, const RString& object);
  DcError getWWW(RString& out, const RString& serverHost, int32_t serverPort, const RString& path);
  DcError sendWWW(const RString& host, int32_t port, const RString& object, int32_t refno);
  DcError sendWWW(const RString& host, int32_t port, const RString& serverHost, int32_t serverPort,
                  const RString& path, int32_t refno);
  DcError getCGI(RString& out, const RString& object, const RString& additional);
  DcError sendCGI(const RString& host, int32_t port, const RString& object,
                  const RString& additional, int32_t refno);
  DcError proxy(const INETAddress& first, const INETAddress& second, int32_t number,
                INETAddress& out);
  DcError proxy_hosts(const RString& firstHost, int32_t firstPort, const RString& secondHost,
                      int32_t secondPort, int32_t number, INETAddress& out);

  // Cache keys and documents of other session servers. Callers build the
  // key with CacheKey's own constructors; the keyless forms send the empty
  // key with first number -1 and the number as the second.
  DcError isCached(const CacheKey& key, int32_t number, bool& cached, RString& text,
                   int32_t& value);
  // Below version 11 nothing is sent and the answer is code 3.
  DcError insertCache(const RString& data, int32_t docType, const CacheKey& key, int32_t number);
  DcError getRemoteKV(RString& out, const CacheKey& key, int32_t first, int32_t second);
  DcError getRemoteKV(RString& out, int32_t number);
  DcError sendRemoteKV(const RString& host, int32_t port, const CacheKey& key, int32_t first,
                       int32_t second, int32_t refno);
  DcError sendRemoteKV(const RString& host, int32_t port, int32_t number, int32_t refno);

  // Administration.
  DcError getStat(RString& out);
  DcError what(RString& out);
  DcError freezeLocal(int32_t& out);
  DcError thawLocal(int32_t& out);
  DcError setWriteLock();
  DcError releaseWriteLock();
  DcError flush();
  DcError setVerbose(int32_t level);

  // The connection state: 0 connected, 2 not connected, 3 refused for good
  // (or the code INIT was refused with).
  const DcError& error() const { return error_; }

 private:
  // Builds src_ for a dotted address; false for an address that does not
  // make an INETAddress.
  bool makeSource_(const RString& dotted, int32_t port, const char* who);
  // Drops the objects of the last connection.
  void clean_();
  int32_t protocolVersion_() const;

  ZRRpcReaderPtr reader_;
  ZRRpcWriterPtr writer_;
  ZRRpcNegotiaterPtr negotiater_;
  TransparentIOPtr io_;
  SmartPtr<ProtocolZRRpcRequest> medium_;
  DcError error_;
  bool busy_;
  RString registry_;
  TIOSourceActive_INETPtr src_;
  int32_t timeout_;
  bool binary_;
  ProtocolBase* protocol_;
  RString extra_;
  DcActionMap actions_;
};
typedef SmartPtr<DcStub> DcStubPtr;

#endif
