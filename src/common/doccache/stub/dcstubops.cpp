// The operations of DcStub on stored documents, remote documents, the
// cache and the server's administration. Each: trace line, host names to
// dotted addresses, open, one action run to its reply.
#include "common/doccache/common/remote.h"
#include "common/doccache/stub/dcstub.h"
#include "common/doccache/stub/dcstubaction.h"
#include "common/utils/zrassert.h"

// Each action below takes these three DcStub members as its first constructor arguments, so their
// order here has to match what every action constructor expects.
#define DC_CONN io_, negotiater_, protocol_

namespace {
// Used by the fallback paths in get_text and send_text, where the saved error e holds the failure
// of the first attempt and cannot be returned as the success of the second.
DcError noError() { return DcError(DcErrorBase::kNoError); }
}  // namespace

// ---- Stored documents ----

DcError DcStub::remove(const LRN& doc) {
  zr_trace("DcStub::remove()");
  // The connection is opened if needed before any action is built. A failure returns at once and
  // no request is made. Every method here that builds an action keeps this guard in front of it.
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SRemove action(DC_CONN, doc);
  return eval_(action);
}

DcError DcStub::put(const RString& data, int32_t docType, LRN& lrn, RString& checksum) {
  zr_trace("DcStub::put()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // lrn and checksum go to the action as non-const references, and put never writes them itself.
  SPut action(DC_CONN, data, docType, lrn, checksum);
  return eval_(action);
}

DcError DcStub::get(ZRDcHeader& header, RString& data, const LRN& doc, const ZRRangeSpec& range) {
  zr_trace("DcStub::get()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SGet action(DC_CONN, header, data, doc, range);
  return eval_(action);
}

DcError DcStub::getQuenta(ZRDcHeader& header, RString& data, const QuentaPath& path,
                          const ZRRangeSpec& range) {
  zr_trace("DcStub::getQuenta()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SGetQuenta action(DC_CONN, header, data, path, range);
  return eval_(action);
}

DcError DcStub::receive(const RString& host, int32_t port, LRN& lrn, RString& checksum) {
  zr_trace("DcStub::receive()");
  // Fixes docType at 1 and otherwise behaves exactly like receive_host, trace line included.
  return receive_host(host, port, 1, lrn, checksum);
}

DcError DcStub::receive_host(const RString& host, int32_t port, int32_t docType, LRN& lrn,
                             RString& checksum) {
  zr_trace("DcStub::receive()");
  RString dotted;
  // The host name is turned into a dotted address before the connection is opened. An unresolvable
  // name therefore fails without opening anything.
  DcError e = make_addr_(host, dotted);
  if (e.failed()) return e;
  e = open_if_appropriate_();
  if (e.failed()) return e;
  SReceive action(DC_CONN, dotted, port, docType, lrn, checksum);
  return eval_(action);
}

DcError DcStub::send(const RString& host, int32_t port, const LRN& doc, const ZRRangeSpec& range,
                     int32_t refno) {
  zr_trace("DcStub::send()");
  RString dotted;
  DcError e = make_addr_(host, dotted);
  if (e.failed()) return e;
  e = open_if_appropriate_();
  if (e.failed()) return e;
  SSend action(DC_CONN, dotted, port, doc, range, refno);
  return eval_(action);
}

DcError DcStub::sendQuenta(const RString& host, int32_t port, const QuentaPath& path,
                           const ZRRangeSpec& range, int32_t refno) {
  zr_trace("DcStub::sendQuenta()");
  RString dotted;
  DcError e = make_addr_(host, dotted);
  if (e.failed()) return e;
  e = open_if_appropriate_();
  if (e.failed()) return e;
  SSendQuenta action(DC_CONN, dotted, port, path, range, refno);
  return eval_(action);
}

DcError DcStub::makeLink(const RString& text, LRN& lrn) {
  zr_trace("DcStub::makeLink()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // The action needs a checksum slot, but this one is a local that is dropped on return, so
  // makeLink hands back only lrn.
  RString checksum;
  SMakeLink action(DC_CONN, text, lrn, checksum);
  return eval_(action);
}

DcError DcStub::incorporate(const RString& text, int32_t docType, LRN& lrn) {
  zr_trace("DcStub::incorporate()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // As in makeLink, the checksum filled by the action is discarded, and the caller receives only
  // the LRN.
  RString checksum;
  SIncorporate action(DC_CONN, text, docType, lrn, checksum);
  return eval_(action);
}

DcError DcStub::duplicate(const LRN& doc, LRN& lrn, RString& checksum) {
  zr_trace("DcStub::duplicate()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SDuplicate action(DC_CONN, doc, lrn, checksum);
  return eval_(action);
}

DcError DcStub::isStored(const LRN& doc, bool& stored) {
  zr_trace("DcStub::isStored(LRN,...)");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // The overload is chosen by the key type: an LRN is asked about with the KV question, and a
  // QuentaPath (below) with the QN question.
  SIsStoredKVQuestion action(DC_CONN, doc, stored);
  return eval_(action);
}

DcError DcStub::isStored(const QuentaPath& path, bool& stored) {
  zr_trace("DcStub::isStored(const QuentaPath&,...)");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SIsStoredQNQuestion action(DC_CONN, path, stored);
  return eval_(action);
}

DcError DcStub::get_text(ZRDcHeader& header, RString& data, const RString& doc,
                         const ZRRangeSpec& range) {
  // doc is parsed both ways up front, since one string may be both a set LRN and a valid path.
  const LRN lrn(doc);
  const QuentaPath path(doc);
  // The LRN is tried first. If get fails with error X and doc is also a valid path, getQuenta is
  // tried: success there yields noError, and failure there still returns X, so the caller sees the
  // LRN error, not the quenta one.
  if (lrn.isSet()) {
    const DcError e = get(header, data, lrn, range);
    if (e.ok()) return e;
    if (path.valid() && getQuenta(header, data, path, range).ok()) return noError();
    return e;
  }
  if (path.valid()) return getQuenta(header, data, path, range);
  // Reached only when doc is neither a set LRN nor a valid path.
  return DcError(DcErrorBase::kBadPath);
}

DcError DcStub::send_text(const RString& host, int32_t port, const RString& doc,
                          const ZRRangeSpec& range, int32_t refno) {
  const LRN lrn(doc);
  const QuentaPath path(doc);
  // Same precedence and fallback as get_text: send by LRN, then sendQuenta on failure if the path
  // is valid. The first error is reported if both fail.
  if (lrn.isSet()) {
    const DcError e = send(host, port, lrn, range, refno);
    if (e.ok()) return e;
    if (path.valid() && sendQuenta(host, port, path, range, refno).ok()) return noError();
    return e;
  }
  if (path.valid()) return sendQuenta(host, port, path, range, refno);
  return DcError(DcErrorBase::kBadPath);
}

DcError DcStub::remove_text(const RString& doc) {
  const LRN lrn(doc);
  // There is no path fallback here. If remove fails on an LRN, that error is returned even when
  // doc is also a valid path.
  if (lrn.isSet()) return remove(lrn);
  // Stored files are not removed through the cache.
  return QuentaPath(doc).valid() ? noError() : DcError(DcErrorBase::kBadPath);
}

DcError DcStub::isStored_text(const RString& doc, bool& stored) {
  const LRN lrn(doc);
  // A set LRN decides the question alone. The path is parsed only when doc is not an LRN.
  if (lrn.isSet()) return isStored(lrn, stored);
  const QuentaPath path(doc);
  if (!path.valid()) return DcError(DcErrorBase::kBadPath);
  return isStored(path, stored);
}

// ---- Remote documents, CGI and relay ----

DcError DcStub::getRemote(RString& out, const RString& object, const RString& additional) {
  zr_trace("DcStub::getRemote()");
  DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // The version is read only after the open succeeded. From version 10 on, one generic action
  // carries the object with its host names replaced by make_addr_in_object_. Older servers are
  // served by type-specific calls that have no slot for additional, so it is dropped on that path.
  if (protocolVersion_() >= 10) {
    RString resolved;
    e = make_addr_in_object_(object, resolved);
    if (e.failed()) return e;
    SRemoteAnyToStub action(DC_CONN, out, resolved, additional);
    return eval_(action);
  }
  // Only gopher and http objects are supported before version 10. Any other type fails without a
  // request. The chosen call runs its own open guard again.
  switch (Remote::type(object)) {
    case Remote::kGopher:
      return getGopher(out, object);
    case Remote::kHttp:
      return getWWW(out, object);
    default:
      return DcError(DcErrorBase::kInvalidObject);
  }
}

DcError DcStub::getRemote(RString& out, const RString& object) {
  // Same as the three-argument form with an empty additional.
  return getRemote(out, object, RString());
}

DcError DcStub::getRemoteChildren(DcObjects& out, const RString& object,
                                  const RString& additional) {
  zr_trace("DcStub::getRemoteChildren()");
  DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  if (protocolVersion_() >= 10) {
    RString resolved;
    e = make_addr_in_object_(object, resolved);
    if (e.failed()) return e;
    // extra_ is passed only to the version 10 action; the older gopher path does not use it.
    SRemoteAnyChildrenToStub action(DC_CONN, out, resolved, additional, extra_);
    return eval_(action);
  }
  // Before version 10 only gopher objects can list children. An http object gets kInvalidObject
  // here even though getRemote accepts it.
  if (Remote::type(object) == Remote::kGopher) return getGopherChildren(out, object, additional);
  return DcError(DcErrorBase::kInvalidObject);
}

DcError DcStub::sendRemote(const RString& host, int32_t port, const RString& object,
                           const RString& additional, int32_t refno) {
  zr_trace("DcStub::sendRemote()");
  DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // On the version 10 path both the client host and the host names inside object are resolved,
  // client first. Older servers again lose additional.
  if (protocolVersion_() >= 10) {
    RString dotted;
    e = make_addr_(host, dotted);
    if (e.failed()) return e;
    RString resolved;
    e = make_addr_in_object_(object, resolved);
    if (e.failed()) return e;
    SRemoteAnyToClient action(DC_CONN, dotted, port, resolved, additional, refno);
    return eval_(action);
  }
  switch (Remote::type(object)) {
    case Remote::kGopher:
      return sendGopher(host, port, object, refno);
    case Remote::kHttp:
      return sendWWW(host, port, object, refno);
    default:
      return DcError(DcErrorBase::kInvalidObject);
  }
}

DcError DcStub::sendRemote(const RString& host, int32_t port, const RString& object,
                           int32_t refno) {
  // Same as the five-argument form with an empty additional.
  return sendRemote(host, port, object, RString(), refno);
}

DcError DcStub::getGopher(RString& out, const RString& object) {
  zr_trace("DcStub::getGopher()(1)");
  // The type is checked before splitting, so a non-gopher object fails without any parsing or
  // resolution.
  if (Remote::type(object) != Remote::kGopher) return DcError(DcErrorBase::kInvalidObject);
  RString host, selector;
  int32_t port = 0, type = 0, flag = 0;
  const DcError e = Gopher::splitObject(object, host, port, type, selector, flag);
  if (e.failed()) return e;
  // splitObject yields the flag as an integer, and any nonzero value becomes true.
  return getGopher(out, host, port, type, selector, flag != 0);
}

DcError DcStub::getGopher(RString& out, const RString& serverHost, int32_t serverPort,
                          int32_t gopherType, const RString& selector, bool flag) {
  zr_trace("DcStub::getGopher()(2)");
  RString dotted;
  DcError e = make_addr_(serverHost, dotted);
  if (e.failed()) return e;
  e = open_if_appropriate_();
  if (e.failed()) return e;
  SGopherToStub action(DC_CONN, out, dotted, serverPort, gopherType, selector, flag);
  return eval_(action);
}

DcError DcStub::getGopherChildren(DcObjects& out, const RString& object,
                                  const RString& additional) {
  zr_trace("DcStub::getGopherChildren(DcObjects&,const Object&,...)");
  RString host, selector;
  int32_t port = 0, type = 0, flag = 0;
  // Unlike getGopher, there is no Remote::type check here, so only the result of splitObject
  // decides whether the object is accepted.
  const DcError e = Gopher::splitObject(object, host, port, type, selector, flag);
  if (e.failed()) return e;
  return getGopherChildren(out, host, port, type, selector, flag != 0, additional);
}

DcError DcStub::getGopherChildren(DcObjects& out, const RString& serverHost, int32_t serverPort,
                                  int32_t gopherType, const RString& selector, bool flag,
                                  const RString& additional) {
  zr_trace("DcStub::getGopherChildren(DcObjects&,(splitted things))");
  RString dotted;
  DcError e = make_addr_(serverHost, dotted);
  if (e.failed()) return e;
  e = open_if_appropriate_();
  if (e.failed()) return e;
  SGopherChildrenToStub action(DC_CONN, out, dotted, serverPort, gopherType, selector, flag,
                               additional);
  return eval_(action);
}

DcError DcStub::sendGopher(const RString& host, int32_t port, const RString& object,
                           int32_t refno) {
  RString serverHost, selector;
  int32_t serverPort = 0, type = 0, flag = 0;
  const DcError e = Gopher::splitObject(object, serverHost, serverPort, type, selector, flag);
  if (e.failed()) return e;
  return sendGopher(host, port, serverHost, serverPort, type, selector, flag != 0, refno);
}

DcError DcStub::sendGopher(const RString& host, int32_t port, const RString& serverHost,
                           int32_t serverPort, int32_t gopherType, const RString& selector,
                           bool flag, int32_t refno) {
  zr_trace("DcStub::sendGopher()");
  RString client, server;
  // The client host is resolved before the gopher server. If both names are bad, the client's
  // error is the one reported. Both are resolved before the connection is opened.
  DcError e = make_addr_(host, client);
  if (e.failed()) return e;
  e = make_addr_(serverHost, server);
  if (e.failed()) return e;
  e = open_if_appropriate_();
  if (e.failed()) return e;
  SGopherToClient action(DC_CONN, client, port, server, serverPort, gopherType, selector, flag,
                         refno);
  return eval_(action);
}

DcError DcStub::getWWW(RString& out, const RString& object) {
  zr_trace("DcStub::getWWW()");
  RString host, path;
  int32_t port = 0;
  // No Remote::type check is made here; splitObject's result alone decides.
  const DcError e = WWW::splitObject(object, host, port, path);
  if (e.failed()) return e;
  return getWWW(out, host, port, path);
}

DcError DcStub::getWWW(RString& out, const RString& serverHost, int32_t serverPort,
                       const RString& path) {
  zr_trace("DcStub::getWWW()");
  RString dotted;
  DcError e = make_addr_(serverHost, dotted);
  if (e.failed()) return e;
  e = open_if_appropriate_();
  if (e.failed()) return e;
  SWWWToStub action(DC_CONN, out, dotted, serverPort, path);
  return eval_(action);
}

DcError DcStub::sendWWW(const RString& host, int32_t port, const RString& object, int32_t refno) {
  RString serverHost, path;
  int32_t serverPort = 0;
  const DcError e = WWW::splitObject(object, serverHost, serverPort, path);
  if (e.failed()) return e;
  return sendWWW(host, port, serverHost, serverPort, path, refno);
}

DcError DcStub::sendWWW(const RString& host, int32_t port, const RString& serverHost,
                        int32_t serverPort, const RString& path, int32_t refno) {
  zr_trace("DcStub::sendWWW()");
  RString client, server;
  // Here the server is resolved before the client, the reverse of sendGopher. If both names are
  // bad, the server's error is reported.
  DcError e = make_addr_(serverHost, server);
  if (e.failed()) return e;
  e = make_addr_(host, client);
  if (e.failed()) return e;
  e = open_if_appropriate_();
  if (e.failed()) return e;
  SWWWToClient action(DC_CONN, client, port, server, serverPort, path, refno);
  return eval_(action);
}

DcError DcStub::getCGI(RString& out, const RString& object, const RString& additional) {
  zr_trace("DcStub::getCGI()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // The object goes to the action as given: no host name in it is resolved, and the connection
  // open is the only step before the request.
  SCGIToMemory action(DC_CONN, out, object, additional);
  return eval_(action);
}

DcError DcStub::sendCGI(const RString& host, int32_t port, const RString& object,
                        const RString& additional, int32_t refno) {
  zr_trace("DcStub::sendCGI()");
  RString dotted;
  // Only the client host is resolved. object and additional are passed through unchanged.
  DcError e = make_addr_(host, dotted);
  if (e.failed()) return e;
  e = open_if_appropriate_();
  if (e.failed()) return e;
  SCGIToClient action(DC_CONN, dotted, port, object, additional, refno);
  return eval_(action);
}

DcError DcStub::proxy(const INETAddress& first, const INETAddress& second, int32_t number,
                      INETAddress& out) {
  zr_trace("DcStub::proxy()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // The addresses arrive as INETAddress values and are used as they are. Host names are resolved
  // only in proxy_hosts.
  SProxy action(DC_CONN, first, second, number, out);
  return eval_(action);
}

DcError DcStub::proxy_hosts(const RString& firstHost, int32_t firstPort, const RString& secondHost,
                            int32_t secondPort, int32_t number, INETAddress& out) {
  RString first, second;
  // Both hosts are resolved before proxy opens the connection. The first host's error wins if both
  // fail. Each INETAddress is then built from the dotted text and its own port.
  DcError e = make_addr_(firstHost, first);
  if (e.failed()) return e;
  e = make_addr_(secondHost, second);
  if (e.failed()) return e;
  return proxy(INETAddress(first.chars(), firstPort), INETAddress(second.chars(), secondPort),
               number, out);
}

// ---- Cache keys and documents of other session servers ----

DcError DcStub::isCached(const CacheKey& key, int32_t number, bool& cached, RString& text,
                         int32_t& value) {
  zr_trace("DcStub::isCached()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // cached, text and value are handed to the action as non-const references.
  SIsCachedQuestion action(DC_CONN, key, number, cached, text, value);
  return eval_(action);
}

DcError DcStub::insertCache(const RString& data, int32_t docType, const CacheKey& key,
                            int32_t number) {
  zr_trace("DcStub::insertCache()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // The check comes after open_if_appropriate_, so a connection can be opened even though the call
  // then fails with kWrongVersion. Version 10 itself is refused.
  if (protocolVersion_() <= 10) {
    // Below version 11 the message does not exist; say so as the other
    // operations do, rather than report a success that stored nothing.
    zr_trace("DcStub::insertCache(): not supported (version < 11)");
    return DcError(DcErrorBase::kWrongVersion);
  }
  SInsertCache action(DC_CONN, data, docType, key, number);
  return eval_(action);
}

DcError DcStub::getRemoteKV(RString& out, const CacheKey& key, int32_t first, int32_t second) {
  zr_trace("DcStub::getRemoteKV()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SRemoteKvToStub action(DC_CONN, out, key, first, second);
  return eval_(action);
}

DcError DcStub::getRemoteKV(RString& out, int32_t number) {
  // A call by number alone uses an empty CacheKey, -1 as first and the number as second. For
  // example, getRemoteKV(out, 7) becomes getRemoteKV(out, CacheKey(), -1, 7).
  return getRemoteKV(out, CacheKey(), -1, number);
}

DcError DcStub::sendRemoteKV(const RString& host, int32_t port, const CacheKey& key, int32_t first,
                             int32_t second, int32_t refno) {
  zr_trace("DcStub::sendRemoteKV()");
  RString dotted;
  DcError e = make_addr_(host, dotted);
  if (e.failed()) return e;
  e = open_if_appropriate_();
  if (e.failed()) return e;
  SRemoteKvToClient action(DC_CONN, dotted, port, key, first, second, refno);
  return eval_(action);
}

DcError DcStub::sendRemoteKV(const RString& host, int32_t port, int32_t number, int32_t refno) {
  // Same mapping as getRemoteKV: sendRemoteKV(h, p, 7, r) becomes sendRemoteKV(h, p, CacheKey(),
  // -1, 7, r).
  return sendRemoteKV(host, port, CacheKey(), -1, number, refno);
}

// ---- Administration ----

DcError DcStub::getStat(RString& out) {
  zr_trace("DcStub::getStat()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SGetStat action(DC_CONN, out);
  return eval_(action);
}

DcError DcStub::what(RString& out) {
  zr_trace("DcStub::what()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SWhat action(DC_CONN, out);
  return eval_(action);
}

DcError DcStub::freezeLocal(int32_t& out) {
  zr_trace("DcStub::freezeLocal()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // out is the only result passed back, as a reference handed to the action. thawLocal below has
  // the same shape.
  SFreezeLocal action(DC_CONN, out);
  return eval_(action);
}

DcError DcStub::thawLocal(int32_t& out) {
  zr_trace("DcStub::thawLocal()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SThawLocal action(DC_CONN, out);
  return eval_(action);
}

DcError DcStub::setWriteLock() {
  zr_trace("DcStub::setWriteLock()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // Each lock call is a separate request of its own. Nothing in these methods pairs setWriteLock
  // with releaseWriteLock; that is left to the caller.
  SSetWriteLock action(DC_CONN);
  return eval_(action);
}

DcError DcStub::releaseWriteLock() {
  zr_trace("DcStub::releaseWriteLock()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SReleaseWriteLock action(DC_CONN);
  return eval_(action);
}

DcError DcStub::flush() {
  zr_trace("DcStub::flush()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SFlush action(DC_CONN);
  return eval_(action);
}

DcError DcStub::setVerbose(int32_t level) {
  zr_trace("DcStub::setVerbose()");
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  SSetVerbose action(DC_CONN, level);
  return eval_(action);
}
