/*
 * Implements the stub's connection engine: lazy connecting, negotiation, the wait for the server's
 * greeting, one blocking request at a time and the handling of incoming replies, plus helpers that
 * resolve host names. open_if_appropriate_ rebuilds the reader, writer, medium and a base protocol
 * object, then runs the event loop until zrRpcIReady sees reference 0 and sets error_ to 0. init_
 * then sends INIT through eval_. eval_ registers the action in actions_, sends, and runs the loop
 * until zrRpcIReady hands it the matching reply or error_ turns bad. error_ and busy_ are the
 * state shared by the engine and the reply handler.
 */
#include "common/doccache/stub/dcstub.h"

#include <arpa/inet.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>

#include "common/Dispatch/dispatcher.h"
#include "common/doccache/common/registry.h"
#include "common/doccache/stub/dcstubaction.h"
#include "common/utils/environ.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {
const char kPath[] = "src/common/doccache/stub/dcstub";

bool isDotted(const RString& host) {
  return host.length() > 0 && inet_addr(host.chars()) != INADDR_NONE;
}

double now() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // Wall-clock seconds with a microsecond fraction, used for the deadlines.
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}
}  // namespace

// ---- DcActionMap ----

std::vector<std::pair<int32_t, DcStubAction*>>::const_iterator DcActionMap::lower_(
    int32_t ref) const {
  // pairs_ stays ascending by reference, so a binary search gives the first pair not below ref.
  return std::lower_bound(
      pairs_.begin(), pairs_.end(), ref,
      [](const std::pair<int32_t, DcStubAction*>& p, int32_t r) { return p.first < r; });
}

bool DcActionMap::insert(int32_t ref, DcStubAction* action) {
  auto it = lower_(ref);
  if (it != pairs_.end() && it->first == ref) return false;
  // Inserting at the lower bound keeps the order; a repeated reference was refused above.
  pairs_.insert(it, std::make_pair(ref, action));
  return true;
}

DcStubAction* DcActionMap::find(int32_t ref) const {
  auto it = lower_(ref);
  return it != pairs_.end() && it->first == ref ? it->second : nullptr;
}

void DcActionMap::remove(int32_t ref) {
  auto it = lower_(ref);
  // An absent reference is ignored.
  if (it != pairs_.end() && it->first == ref) pairs_.erase(it);
}

// ---- Construction ----

DcStub::DcStub(const RString& extra, const RString& registry, bool openNow, int32_t timeout,
               bool binary)
    : error_(DcErrorBase::kNoConnection),
      busy_(false),
      registry_(registry),
      timeout_(timeout),
      binary_(binary),
      protocol_(nullptr),
      extra_(extra.chars(), extra.length()) {
  // error_ starts at 2 (no connection), so an open, here or at the first operation, goes straight
  // to connecting.
  if (openNow) (void)open_if_appropriate_();
}

DcStub::DcStub(const RString& extra, int32_t port, const RString& host, bool openNow,
               int32_t timeout, bool binary)
    : error_(DcErrorBase::kNoConnection),
      busy_(false),
      timeout_(timeout),
      binary_(binary),
      protocol_(nullptr),
      extra_(extra.chars(), extra.length()) {
  RString dotted;
  // The host is resolved only here; on failure src_ stays unset, and every later open returns code
  // 2 without connecting.
  if (!Environ::hostAddress(host, dotted)) {
    zr_tracef("DcStub::DcStub(): could not get address of host %s", host.chars());
    return;
  }
  ZR_ASSERT(makeSource_(dotted, port, "DcStub::DcStub()"),
            "DcStub::DcStub(): Environ::hostAddress() returned invalid address string: ", kPath);
  if (openNow) (void)open_if_appropriate_();
}

DcStub::~DcStub() {
  // Actions live in the callers' frames; none may still be registered when the stub goes.
  ZR_ASSERT(actions_.count() == 0, "DcStub::~DcStub(): actions pending", kPath);
  // The reader is stopped before the stub goes.
  if (reader_.ok()) reader_->stop();
  delete protocol_;
}

bool DcStub::makeSource_(const RString& dotted, int32_t port, const char* who) {
  const INETAddress address(dotted.chars(), port);
  if (!address.ok()) {
    zr_tracef("%s: invalid address %s", who, dotted.chars());
    return false;
  }
  src_ = new TIOSourceActive_INET(address, -1);
  return true;
}

int32_t DcStub::protocolVersion_() const { return protocol_ ? protocol_->version() : 1; }

void DcStub::clean_() {
  if (reader_.ok()) {
    zr_trace("DcStub::open_if_appropriate_(): error; not clean, cleaning");
    // The reader is stopped before its pointer is dropped; writer and medium go too, while io_ and
    // negotiater_ are kept.
    reader_->stop();
    reader_ = nullptr;
  }
  writer_ = nullptr;
  medium_ = nullptr;
}

// ---- The engine ----

DcError DcStub::open_if_appropriate_() {
  zr_trace("DcStub::open_if_appropriate_()");
  if (error_.ok()) {
    zr_trace("DcStub::open_if_appropriate_(): checking for errors");
    long sec = 0, usec = 0;
    // A zero-time dispatch handles events already waiting, so a loss reported by zrRpcIReady shows
    // in error_ before the connection is trusted.
    Dispatcher::instance()->dispatch_timeout(sec, usec);
    if (error_.ok()) {
      zr_trace("DcStub::open_if_appropriate_(): everything ok");
      return error_;
    }
  }
  ZR_ASSERT(error_ == DcErrorBase::kNoConnection || error_ == DcErrorBase::kWrongVersion,
            "DcStub::open_if_appropriate_(): connection error set with invalid value (1)", kPath);
  clean_();
  // Code 3 is final: no reconnection is tried.
  if (error_ == DcErrorBase::kWrongVersion) {
    zr_trace("DcStub::open_if_appropriate_(): wrong version");
    return error_;
  }
  if (registry_.length() > 0) {
    RString host;
    int32_t port = 0;
    // The registry is read at each connection, so a server that moved is found again; a failed
    // read reports code 2.
    if (!Registry::find(registry_, host, port)) {
      zr_tracef("DcStub::open_if_appropriate_(): could not read registry %s", registry_.chars());
      error_ = DcErrorBase::kNoConnection;
      return error_;
    }
    RString dotted;
    if (!Environ::hostAddress(host, dotted)) {
      zr_tracef("DcStub::open_if_appropriate_(): (registry) could not get address of %s",
                host.chars());
      // error_ is 2 here (the assertion left only 2 or 3, and 3 returned above), so code 2 is
      // returned.
      return error_;
    }
    ZR_ASSERT(makeSource_(dotted, port, "DcStub::open_if_appropriate_()"),
              "DcStub::open_if_appropriate_(): Environ::hostAddress() returned invalid address "
              "string: ",
              kPath);
  }
  // Without a source, as in the host form whose host did not resolve, there is nothing to connect
  // to.
  if (!src_.ok()) return error_;

  TransparentIOPtr io;
  const int made = src_->make(io, nullptr);
  // A result of 0 would mean waiting; only success (above 0) or failure (below 0) is expected from
  // this connect.
  ZR_ASSERT(made != 0, "DcStub::open_if_appropriate_(): src_ returned WAIT (?)", kPath);
  if (made < 0) {
    zr_trace("DcStub::open_if_appropriate_(): could not connect");
    error_ = DcErrorBase::kNoConnection;
    return error_;
  }
  io_ = io;
  negotiater_ = new ZRIVRpcNegotiater(binary_, io_);
  // Negotiation runs to completion here; only NEG_DONE goes on.
  switch (negotiater_->doIt(nullptr)) {
    case ZRRpcNegotiater::NEG_DONE:
      break;
    case ZRRpcNegotiater::NEG_INPROGRESS:
      ZR_ASSERT(false, "DcStub::open_if_appropriate_(): negotiate in progress ???", kPath);
      break;
    case ZRRpcNegotiater::NEG_NOTINIT:
      ZR_ASSERT(false, "DcStub::open_if_appropriate_(): notinit ???", kPath);
      break;
    case ZRRpcNegotiater::NEG_CLOSED:
      zr_trace("DcStub::open_if_appropriate_(): closed while negotiating");
      error_ = DcErrorBase::kNoConnection;
      return error_;
    default:
      zr_trace("DcStub::open_if_appropriate_(): protocol error while negotiating");
      error_ = DcErrorBase::kNoConnection;
      return error_;
  }

  reader_ = new ZRRpcReader(io_, negotiater_, this);
  writer_ = new ZRRpcWriter(io_, negotiater_);
  medium_ = new ProtocolZRRpcRequest(writer_);
  reader_->start();
  delete protocol_;
  // The base protocol stands until the server's IAMHERE names its version in zrRpcIReady.
  protocol_ = new ProtocolBase(ProtocolMediumPtr(medium_.ptr()));

  // The deadline holds however many other events keep the loop busy.
  const double deadline = now() + timeout_;
  double t = now();
  // A dispatch may return early on unrelated events; the clock is read again, so a time-out of 30
  // still ends 30 seconds after the start. zrRpcIReady setting error_ to 0 ends the wait.
  while (t < deadline) {
    zr_trace("DcStub::open_if_appropriate_(): waiting for server to get ready");
    long sec = timeout_, usec = 0;
    Dispatcher::instance()->dispatch_timeout(sec, usec);
    if (error_.ok()) {
      zr_trace("DcStub::open_if_appropriate_(): ok, stop waiting for server");
      break;
    }
    t = now();
  }
  if (error_.failed()) {
    zr_tracef("DcStub::open_if_appropriate_(): DC error no. %d",
              DcErrorBase::dcCode(error_.value()));
    if (reader_.ok()) reader_->stop();
    reader_ = nullptr;
    writer_ = nullptr;
    // A loss while waiting may have left code 2 already; either way the
    // connection is not usable.
    error_ = DcErrorBase::kNoConnection;
    return error_;
  }
  // INIT goes through eval_, which needs error_ at 0, as it is now.
  const DcError init = init_();
  if (init == DcErrorBase::kWrongVersion) {
    error_ = init;
  } else if (init.failed()) {
    // Any other refusal: this connection is not used; the next operation
    // connects anew.
    error_ = DcErrorBase::kNoConnection;
  }
  // The caller gets INIT's own code even when error_ was set to 2.
  return init;
}

DcError DcStub::init_() {
  zr_trace("DcStub::init_()");
  SInit action(io_, negotiater_, protocol_);
  return eval_(action);
}

DcError DcStub::eval_(DcStubAction& action) {
  zr_trace("DcStub::eval_()");
  // A call made from a handler while another request waits is refused at once, and nothing is
  // sent.
  if (busy_) return DcError(DcErrorBase::kRequestPending);
  if (error_.failed()) {
    ZR_ASSERT(error_ == DcErrorBase::kNoConnection || error_ == DcErrorBase::kWrongVersion,
              "DcStub::eval_(): connection error set with invalid value (1)", kPath);
    return error_;
  }
  // The action is registered before sending, so that a reply handled during the loop finds it.
  ZR_ASSERT(actions_.insert(action.ref(), &action), "DcStub::eval_(): reference in use", kPath);
  action.setError(action.send());
  busy_ = true;
  // The reply is waited for until the deadline, however many other events
  // keep the loop busy.
  const double deadline = now() + timeout_;
  bool late = false;
  // The loop stops when the connection fails, when the action fails or is done, or when the
  // deadline passes.
  while (error_.ok() && action.error().ok() && !action.done()) {
    const double left = deadline - now();
    if (left <= 0) {
      late = true;
      break;
    }
    zr_trace("DcStub::eval_(): dispatch_timeout()");
    long sec = static_cast<long>(left);
    // The time left is split for the dispatcher: 2.75 seconds left gives sec 2 and usec 750000.
    long usec = static_cast<long>((left - static_cast<double>(sec)) * 1e6);
    Dispatcher::instance()->dispatch_timeout(sec, usec);
  }
  busy_ = false;
  // The action is unregistered before every return, since it lives in the caller's frame.
  actions_.remove(action.ref());
  if (late) {
    // A reply arriving later must not be taken for a later request's:
    // this connection is dropped and the next operation connects anew.
    zr_tracef("DcStub::eval_(): no reply within %d seconds", timeout_);
    clean_();
    io_ = nullptr;
    negotiater_ = nullptr;
    error_ = DcErrorBase::kNoConnection;
    // The caller sees 24, while error_ holds 2, so the next operation reconnects.
    return DcError(DcErrorBase::kServerNoResponse);
  }
  if (error_.failed()) {
    zr_trace("DcStub::eval_(): connection error");
    ZR_ASSERT(error_ == DcErrorBase::kNoConnection || error_ == DcErrorBase::kWrongVersion,
              "DcStub::eval_(): connection error set with invalid value (2)", kPath);
    return error_;
  }
  zr_tracef("DcStub::eval_(): error: %d", DcErrorBase::dcCode(action.error().value()));
  return action.error();
}

void DcStub::zrRpcIReady(ZRRpcReader* reader) {
  zr_trace("DcStub::zrRpcIReady()");
  ZR_ASSERT(reader == reader_.ptr(), "DcStub::zrRpcIReady(): not my reader", kPath);
  // Keeps the reader alive for this call, even if reader_ is dropped while the action runs.
  ZRRpcReaderPtr keep(reader_);
  ZRRpcIRequestPtr request;
  if (!reader->read(request)) {
    zr_tracef("DcStub::zrRpcIReady(): something wrong with my reader (state is: %d)",
              static_cast<int>(reader->state()));
    // Clearing busy_ and setting code 2 ends the wait loops of eval_ and open_if_appropriate_.
    busy_ = false;
    error_ = DcErrorBase::kNoConnection;
    return;
  }
  const int32_t ref = static_cast<int32_t>(request->reference());
  const int32_t code = static_cast<int32_t>(request->req());
  zr_tracef("DcStub::zrRpcIReady(): ref: %d, req: %d", ref, code);
  ZR_ASSERT(medium_.ok(), "DcStub::zrRpcIReady(): no medium", kPath);
  // The protocol objects read the reply's fields through the medium, so it holds the request while
  // the request is handled and is cleared at the end.
  medium_->setIRequest(request);
  // Reference 0 is the server's IAMHERE; any other reference is a reply to a registered action.
  if (ref != 0) {
    DcStubAction* action = actions_.find(ref);
    if (action == nullptr) {
      char text[80];
      std::snprintf(text, sizeof text, "DcStub::zrRpcIReady(): bad request: %ld",
                    static_cast<long>(code));
      // An unknown reference ends the process through prog_fatal.
      prog_fatal(RString(text), 1);
    }
    action->execute(request);
  } else {
    int32_t version = -1;
    (void)protocol_->readIAMHERE(version);
    delete protocol_;
    // ProtocolBase::protocol picks the protocol class for the version; the medium and the pending
    // actions are kept.
    protocol_ = ProtocolBase::protocol(ProtocolMediumPtr(medium_.ptr()), version);
    zr_tracef("DcStub::zrRpcIReady(): (IAMHERE) changed protocol, new version: %d",
              protocol_->version());
    // Setting 0 is what ends the wait in open_if_appropriate_.
    error_ = DcErrorBase::kNoError;
  }
  medium_->setIRequest(ZRRpcIRequestPtr());
}

DcError DcStub::make_addr_(const RString& host, RString& dotted) {
  if (isDotted(host)) {
    dotted = host;
    zr_trace("DcStub::make_addr_(): already in dots-and-numbers");
    return DcError(DcErrorBase::kNoError);
  }
  RString address;
  // On failure dotted is left as it was.
  if (!Environ::hostAddress(host, address)) return DcError(DcErrorBase::kInvalidHostName);
  dotted = address;
  return DcError(DcErrorBase::kNoError);
}

DcError DcStub::make_addr_in_object_(const RString& object, RString& out) {
  const char* text = object.chars();
  const int32_t n = object.length();
  // The first line that begins with "Host=".
  int32_t line = 0;
  while (line < n) {
    // Only a line that starts with "Host=" counts; the inner loop skips to the character after the
    // next newline.
    if (n - line >= 5 && std::string(text + line, 5) == "Host=") break;
    while (line < n && text[line] != '\n') ++line;
    if (line < n) ++line;
  }
  if (line >= n) {
    zr_trace("DcStub::make_addr_in_object_(): no hostname specified");
    // Without a Host line the object is passed on unchanged.
    out = object;
    return DcError(DcErrorBase::kNoError);
  }
  const int32_t begin = line + 5;
  int32_t end = begin;
  while (end < n && text[end] != '\n') ++end;
  const RString host(text + begin, end - begin);
  if (isDotted(host)) {
    out = object;
    return DcError(DcErrorBase::kNoError);
  }
  RString dotted;
  if (!Environ::hostAddress(host, dotted)) {
    zr_tracef("DcStub::make_addr_in_object_(): could not resolve hostname '%s'", host.chars());
    return DcError(DcErrorBase::kInvalidHostName);
  }
  // Only the value is swapped: "Path=x\nHost=foo\nPort=1" gives begin 12 and end 15, and becomes
  // "Path=x\nHost=" + dotted + "\nPort=1".
  RString result(text, begin);
  result += dotted;
  result.append(text + end, n - end);
  out = result;
  return DcError(DcErrorBase::kNoError);
}

DcError DcStub::version(int32_t& v) {
  const DcError e = open_if_appropriate_();
  if (e.failed()) return e;
  // v changes only when the open succeeded.
  v = protocolVersion_();
  return e;
}
