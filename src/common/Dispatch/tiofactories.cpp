// Connection requests, the factory list, and the deny and direct factories.
#include "common/Dispatch/tiofactories.h"

#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "common/utils/zrassert.h"

namespace {
const char* const kPathTif = "src/common/Dispatch/tif";
const char* const kPathTifs = "src/common/Dispatch/tifs";
const char* const kPathDeny = "src/common/Dispatch/tifdeny";
const char* const kPathDirect = "src/common/Dispatch/tifdirect";

// Serializes the request id counter, so requests built concurrently still get distinct ids
// counting up from 0.
ZRMutexLock idLock;
int nextId = 0;

// Guards theInstance in both instance() overloads. The list it points to carries one reference
// that belongs to this pointer.
ZRMutexLock instanceLock;
TIOINETFactories* theInstance = nullptr;

// The word is taken as an IPv4 address in network order. inet_ntoa writes into a static buffer,
// which is copied into the returned string at once.
std::string dotted(uint32_t word) {
  in_addr a;
  a.s_addr = word;
  return inet_ntoa(a);
}

std::string dotted(const INETAddress& addr) { return dotted(addr.raw().sin_addr.s_addr); }

// "<what>address <a>, port <p>, user <u>"
void traceRequest(const char* what, const TIOINETRequest& r) {
  // Returns before any string is built, so tracing costs nothing when verbose output is off.
  if (!verbose_flag) return;
  std::string line = std::string(what) + "address " + dotted(r.target()) + ", port " +
                     std::to_string(r.target().port()) + ", user " + zr_pointer_text(r.user());
  zr_trace(line.c_str());
}

// "<what><address>, <port>)"
void traceRecord(const char* what, const ConnectRecord& record) {
  if (!verbose_flag) return;
  std::string line =
      std::string(what) + dotted(record.target) + ", " + std::to_string(record.target.port()) + ")";
  zr_trace(line.c_str());
}

// "<text><index>" as an assertion message.
[[noreturn]] void failElement(const char* text, int32_t index, const char* path, int line) {
  // For example, text "TIOINETFactories::start(): element " with index 2 gives
  // "TIOINETFactories::start(): element 2 is nil".
  std::string message = std::string(text) + std::to_string(index) + " is nil";
  zr_assert_fail(message.c_str(), path, line);
}

// A connected response over socket, or code 3 when its local address cannot
// be read (the socket is then released and closed).
TIOINETResponsePtr answerConnected(TIOINETRequest* request, const INETSocketPtr& socket,
                                   const char* noAddressTrace) {
  // A null local address turns an open connection into code 3. The socket is not wrapped, so the
  // stream is never built.
  const INETAddress* local = socket->thisAddress();
  if (!local) {
    zr_trace(noAddressTrace);
    return new TIOINETResponse(request, 3);
  }
  TIOINETAttributes attributes;
  attributes.thisAddress = *local;
  attributes.thatAddress = request->target();
  SocketPtr s = socket.ptr();
  TransparentIOPtr io = new TransparentSocketIO(s);
  return new TIOINETResponse(request, io, attributes);
}
}  // namespace

// ---- requests and responses

TIOINETRequest::TIOINETRequest(const INETAddress& target, TIOINETRequestUser* user)
    : TIOINETRequest(target, 0, user) {}

// The two-argument constructor delegates here with timeout 0, which a blocking direct connect
// treats as no limit of its own.
TIOINETRequest::TIOINETRequest(const INETAddress& target, int connectTimeout,
                               TIOINETRequestUser* user)
    : target_(target), connectTimeout_(connectTimeout), user_(user), worker_(nullptr) {
  ZRMutexGuard g(idLock);
  id_ = nextId++;
}

// The asserts run in order: non-blocking, cancellor given, cancellor is the issuer, worker set.
// The cancel is then forwarded to whichever factory last called set_worker_ on this request.
void TIOINETRequest::cancel(TIOINETRequestUser* cancellor) {
  ZR_ASSERT(user_ != nullptr,
            "TIOINETRequest::cancel(): cannot cancel a blocking request (actually, makes no sense "
            "at all)",
            kPathTif);
  ZR_ASSERT(cancellor != nullptr, "TIOINETRequest::cancel(): nil cancellor", kPathTif);
  ZR_ASSERT(cancellor == user_, "TIOINETRequest::cancel(): cancellor is not my issuer", kPathTif);
  ZR_ASSERT(worker_ != nullptr,
            "TIOINETRequest::cancel(): no worker yet set (am I not being issued yet?)", kPathTif);
  worker_->do_cancel_(this);
}

TIOINETResponse::TIOINETResponse(TIOINETRequest* issuer, const TransparentIOPtr& io,
                                 const TIOINETAttributes& attributes)
    : io_(io), attributes_(attributes), error_(0), issuer_(issuer) {}

TIOINETResponse::TIOINETResponse(TIOINETRequest* issuer, int error)
    : error_(error), issuer_(issuer) {}

void TIOINETFactory::set_worker_(TIOINETRequestPtr request) {
  ZR_ASSERT(request.ok(), "TIOINETFactory::set_worker_(): nil request", kPathTif);
  // Writes the private field through friendship. A later call by another factory overwrites it, so
  // the last factory to take the request wins.
  request->worker_ = this;
}

// ---- the list

TIOINETFactories::TIOINETFactories() : running_(false) {}

// Fatal while running, so an owner must call stop() before releasing its last reference.
TIOINETFactories::~TIOINETFactories() {
  ZR_ASSERT(!running_, "TIOINETFactories::~TIOINETFactories(): still active", kPathTifs);
}

TIOINETFactories* TIOINETFactories::instance() {
  ZRMutexGuard g(instanceLock);
  if (!theInstance) {
    zr_trace("TIOINETFactories::instance(): not yet initialized, creating default");
    TIOINETFactories* list = new TIOINETFactories();
    // This reference belongs to theInstance. The list is installed before start() runs, and both
    // happen under the lock, so no other caller can see a half-built default.
    list->ref();  // held by the instance pointer
    list->list().append(new TIOINETFactoryDirect());
    theInstance = list;
    list->start();
  }
  return theInstance;
}

void TIOINETFactories::instance(TIOINETFactories* list) {
  ZRMutexGuard g(instanceLock);
  // Re-installing the installed list would destroy it under its new owner.
  ZR_ASSERT(list == nullptr || list != theInstance,
            "TIOINETFactories::instance(): list already installed", kPathTifs);
  // The old list is stopped before its reference is dropped. If that was the last reference, the
  // destructor then finds it not running. A newly installed list is not started here; its owner
  // starts it.
  if (theInstance) {
    theInstance->stop();
    theInstance->unref();
  }
  theInstance = list;
  if (list) list->ref();
}

void TIOINETFactories::start() {
  ZR_ASSERT(!running_, "TIOINETFactories::start(): already running", kPathTifs);
  // A nil element is fatal and the message names its index. Elements before it have already been
  // started, while running_ stays false.
  for (int32_t i = 0; i < list_.count(); ++i) {
    if (!list_[i].ok()) failElement("TIOINETFactories::start(): element ", i, kPathTifs, __LINE__);
    list_[i]->start();
  }
  running_ = true;
}

void TIOINETFactories::stop() {
  ZR_ASSERT(running_, "TIOINETFactories::stop(): not yet running", kPathTifs);
  for (int32_t i = 0; i < list_.count(); ++i) {
    if (!list_[i].ok()) failElement("TIOINETFactories::stop(): element ", i, kPathTifs, __LINE__);
    list_[i]->stop();
  }
  running_ = false;
}

TIOINETResponsePtr TIOINETFactories::connect(TIOINETRequestPtr request) {
  ZR_ASSERT(running_, "TIOINETFactories::connect(): not yet running", kPathTifs);
  ZR_ASSERT(request.ok(), "TIOINETFactories::connect(): nil request", kPathTifs);
  // The list becomes the worker first. A factory that keeps the request pending must call
  // set_worker_ itself, as the direct factory does; otherwise a cancel reaches the list's fatal
  // do_cancel_.
  set_worker_(request);
  for (int32_t i = 0; i < list_.count(); ++i) {
    if (!list_[i].ok()) {
      failElement("TIOINETFactories::connect(): element ", i, kPathTifs, __LINE__);
    }
    // Hold the factory: a callback may replace the list meanwhile.
    TIOINETFactoryPtr factory = list_[i];
    TIOINETResponsePtr response = factory->connect(request);
    // Only code 1 moves the walk on. A nil response or any other code ends it.
    if (response.ok() && response->error() == 1) continue;
    return response;
  }
  zr_trace("TIOINETFactories::connect(): at the end of my list");
  // Also the answer for an empty list: no factory was asked, so the result is code 2.
  return new TIOINETResponse(request.ptr(), 2);
}

void TIOINETFactories::do_cancel_(TIOINETRequest* request) {
  std::string message = "TIOINETFactories::do_cancel_(" + zr_pointer_text(request) +
                        "): I do not work any requests myself";
  zr_assert_fail(message.c_str(), kPathTifs, __LINE__);
}

// ---- deny factory

TIOINETFactoryDeny::TIOINETFactoryDeny(const TCPMatch& rule) : rule_(rule) {
  if (!verbose_flag) return;
  std::string line = "TIOINETFactoryDeny::TIOINETFactoryDeny(): address: " + dotted(rule_.base()) +
                     ", mask: " + dotted(rule_.mask()) +
                     ", addrop: " + TCPMatch::addrOpAcronym(rule_.addrOp()) +
                     ", portop: " + TCPMatch::portOpAcronym(rule_.portOp());
  zr_trace(line.c_str());
}

TIOINETResponsePtr TIOINETFactoryDeny::connect(TIOINETRequestPtr request) {
  ZR_ASSERT(request.ok(), "TIOINETFactoryDeny::connect(): nil request", kPathDeny);
  traceRequest("TIOINETFactoryDeny::connect(): ", *request);
  // A match refuses the request with 4. Otherwise it answers 1, so the list asks the next factory.
  // The deny factory never becomes the worker.
  if (rule_.match(request->target())) {
    zr_trace("TIOINETFactoryDeny::connect(): deny");
    return new TIOINETResponse(request.ptr(), 4);
  }
  zr_trace("TIOINETFactoryDeny::connect(): grant");
  return new TIOINETResponse(request.ptr(), 1);
}

void TIOINETFactoryDeny::do_cancel_(TIOINETRequest* request) {
  if (!verbose_flag) return;
  std::string line = "TIOINETFactoryDeny::do_cancel_(" + zr_pointer_text(request) +
                     "): ignoring (should abort, though @#$%*)";
  zr_trace(line.c_str());
}

// ---- direct factory

TIOINETFactoryDirect::~TIOINETFactoryDirect() {
  // Each pending entry still holds a reference to its request and waits on a connecter callback
  // into this object.
  ZR_ASSERT(pending_.empty(),
            "TIOINETFactoryDirect::~TIOINETFactoryDirect(): still got pending requests",
            kPathDirect);
}

TIOINETResponsePtr TIOINETFactoryDirect::connect(TIOINETRequestPtr request) {
  ZR_ASSERT(request.ok(), "TIOINETFactoryDirect::connect(): nil request", kPathDirect);
  traceRequest("TIOINETFactoryDirect::connect(): ", *request);
  // Taking over as worker here means a later TIOINETRequest::cancel reaches this factory's
  // do_cancel_.
  set_worker_(request);
  // A request with a user goes to the connecter; one without a user is connected in place.
  return request->user() ? make_nonblocking_(request) : make_blocking_(request);
}

TIOINETResponsePtr TIOINETFactoryDirect::make_blocking_(const TIOINETRequestPtr& request) {
  // Negative or zero timeouts become 0. For example, -5 gives 0 and 30 gives 30.
  const unsigned long timeout =
      request->connectTimeout() > 0 ? static_cast<unsigned long>(request->connectTimeout()) : 0;
  INETSocketPtr socket = new INETSocket(request->target(), timeout);
  // A socket that is not open after construction is reported as a failed connect, code 2.
  if (!socket->isOpen()) {
    zr_trace("TIOINETFactoryDirect::make_blocking_(): connection failed");
    return new TIOINETResponse(request.ptr(), 2);
  }
  return answerConnected(request.ptr(), socket,
                         "TIOINETFactoryDirect::make_blocking_(): could not get this endpoint's "
                         "address (getsockname() failed?)");
}

TIOINETResponsePtr TIOINETFactoryDirect::make_nonblocking_(const TIOINETRequestPtr& request) {
  // The record's tag is the request id. That id comes back in connected or connectError, where it
  // finds the pending entry.
  const ConnectRecord record(request->target(), request->id(), 0);
  // When the connecter refuses at once, nothing is stored and the caller gets a final code 2, so
  // its user is never called.
  if (!Connecter::instance()->beginRequest(this, record)) {
    zr_trace("TIOINETFactoryDirect::make_nonblocking_(): request failed *immediately*");
    return new TIOINETResponse(request.ptr(), 2);
  }
  // The pending entry's reference keeps the request alive until it is answered or cancelled.
  pending_.push_back(Pending{record.tag, request});
  // A nil response tells the list, and through it the caller, that the user will be called later.
  return TIOINETResponsePtr();
}

// Linear search that stops at the first match. Ids are unique per process, so at most one entry
// carries a given tag.
TIOINETRequestPtr TIOINETFactoryDirect::take_(int tag) {
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].tag == tag) {
      TIOINETRequestPtr request = pending_[i].request;
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      return request;
    }
  }
  return TIOINETRequestPtr();
}

void TIOINETFactoryDirect::connected(const ConnectRecord& record, INETSocketPtr socket) {
  traceRecord("TIOINETFactoryDirect::connected() (", record);
  ZR_ASSERT(socket.ok(), "TIOINETFactoryDirect::connected(): nil socket", kPathDirect);
  bool found = false;
  // Checks for the tag before take_, so a missing entry fails with this message instead of the
  // later nil-request assertion.
  for (const Pending& p : pending_) found = found || p.tag == record.tag;
  ZR_ASSERT(found, "TIOINETFactoryDirect::connected(): could not remove from map", kPathDirect);
  // The entry is removed before the user is called. The local reference keeps the request alive
  // during the callback, even if the user drops its own.
  TIOINETRequestPtr request = take_(record.tag);
  ZR_ASSERT(request.ok(), "TIOINETFactoryDirect::connected(): nil request", kPathDirect);
  ZR_ASSERT(request->user() != nullptr, "TIOINETFactoryDirect::connected(): nil request user",
            kPathDirect);
  TIOINETResponsePtr response = answerConnected(
      request.ptr(), socket,
      "TIOINETFactoryDirect::connected(): could not get one of this and that endpoint's "
      "addresses");
  request->user()->tioInetResponse(response);
}

void TIOINETFactoryDirect::connectError(const ConnectRecord& record) {
  traceRecord("TIOINETFactoryDirect::connectError() (", record);
  bool found = false;
  for (const Pending& p : pending_) found = found || p.tag == record.tag;
  ZR_ASSERT(found, "TIOINETFactoryDirect::connectError(): could not remove from map", kPathDirect);
  TIOINETRequestPtr request = take_(record.tag);
  ZR_ASSERT(request.ok(), "TIOINETFactoryDirect::connectError(): nil request", kPathDirect);
  ZR_ASSERT(request->user() != nullptr, "TIOINETFactoryDirect::connectError(): nil request user",
            kPathDirect);
  // Every connecter error is reported to the user as code 2.
  request->user()->tioInetResponse(new TIOINETResponse(request.ptr(), 2));
}

void TIOINETFactoryDirect::do_cancel_(TIOINETRequest* request) {
  if (verbose_flag) {
    std::string line = "TIOINETFactoryDirect::do_cancel_(" + zr_pointer_text(request) + ")";
    zr_trace(line.c_str());
  }
  // Pending entries are found by request pointer, not by tag. A request not pending here is fatal.
  size_t i = 0;
  while (i < pending_.size() && pending_[i].request.ptr() != request) ++i;
  ZR_ASSERT(i < pending_.size(), "TIOINETFactoryDirect::do_cancel_(): not found in my map",
            kPathDirect);
  const int tag = pending_[i].tag;
  // The entry is erased before the connecter is told, so no later callback for this tag can find
  // it.
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
  ZR_ASSERT(Connecter::instance()->cancel(this, tag),
            "TIOINETFactoryDirect::do_cancel_(): could not cancel from Connecter::instance()",
            kPathDirect);
}
