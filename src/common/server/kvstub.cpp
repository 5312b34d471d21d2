/*
 * Implements KvStub's start, ready handshake, identification and the wait that pairs each request
 * with its reply. Every constructor ends in start_, which makes the reply reader and request
 * buffer, sends the ready word and runs the dispatcher until readyReceived sets ready_ or an error
 * appears, then may identify. A request is registered in waiting_ by addWaiting, written and
 * flushed, and waitRequ runs the dispatcher until the reader has filed the matching entry into
 * received_. awaitedCode_ other than kNoWait marks a running wait, during which a nested waitRequ
 * only searches the queues. Error 7 is kept by setError; only direct assignment sets it.
 */
#include "common/server/kvstub.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Dispatch/dispatcher.h"
#include "common/server/kvreader.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/server/kvstub";

// Allocated once and never deleted, so the process-wide text stays usable even while statics are
// being destroyed.
RString& clientIdText() {
  static RString* text = new RString;
  return *text;
}

// "true" or "1" is on, any other value off; unset keeps the default.
bool envFlag(const char* name, bool fallback) {
  // Any other set value, such as "TRUE" or "yes", turns the flag off rather than keeping the
  // fallback.
  const char* v = std::getenv(name);
  if (!v) return fallback;
  return std::strcmp(v, "true") == 0 || std::strcmp(v, "1") == 0;
}

}  // namespace

const char KvStub::kNoPassword[] = "NONE";

// Entries start not ok with error 0; the reply reader fills in the fields when a reply arrives.
PendingRequest::PendingRequest(int32_t number, int32_t code)
    : number(number),
      code(code),
      ok(false),
      error(0),
      count(0),
      documents(1.0f),
      numbers(nullptr),
      header(0) {}

// numbers may be null, which delete[] accepts.
PendingRequest::~PendingRequest() { delete[] numbers; }

void KvStub::setClientIdentification(const RString& text) { clientIdText() = text; }
const RString& KvStub::clientIdentification() { return clientIdText(); }

// The flag forms fill an Options, keeping its defaults: ready wait 20 s, no request limit,
// identification on (automatic, because user is empty).
KvStub::KvStub(const RString& host, int32_t port, bool binary, bool distributed, bool compress,
               int32_t version)
    : KvStub(host, port, [&] {
        Options o;
        o.binary = binary;
        o.distributed = distributed;
        o.compress = compress;
        o.version = version;
        return o;
      }()) {}

KvStub::KvStub(const RString& user, const RString& password, const RString& host, int32_t port,
               bool binary, bool distributed, bool compress, int32_t version)
    : KvStub(host, port, [&] {
        Options o;
        o.binary = binary;
        o.distributed = distributed;
        o.compress = compress;
        o.version = version;
        o.user = user;
        o.password = password;
        return o;
      }()) {}

// The version is cut to the 14 bits the ready word carries: 740 stays 740, and 0x4000 + 740
// becomes 740.
KvStub::KvStub(const RString& host, int32_t port, const Options& options)
    : TIORpcWriter(host, port, false, options.binary),
      reader_(nullptr),
      requestTimeout_(options.requestTimeout),
      awaitedNumber_(0),
      awaitedCode_(kNoWait),
      error_(0),
      userId_(uint32_t(0)),
      clientInfo_(options.clientInfo),
      messageHeld_(false),
      version_(options.version & 0x3fff),
      distributed_(options.distributed),
      compress_(options.compress),
      ready_(false),
      firstIdentification_(true),
      counter_(0),
      host_(host),
      port_(port),
      buffer_(nullptr) {
  start_(options);
}

// Over an open io the host stays empty and the port is 0.
KvStub::KvStub(const TransparentIOPtr& io, const Options& options)
    : TIORpcWriter(io, false, options.binary),
      reader_(nullptr),
      requestTimeout_(options.requestTimeout),
      awaitedNumber_(0),
      awaitedCode_(kNoWait),
      error_(0),
      userId_(0u),
      clientInfo_(options.clientInfo),
      messageHeld_(false),
      version_(options.version & 0x3fff),
      distributed_(options.distributed),
      compress_(options.compress),
      ready_(false),
      firstIdentification_(true),
      counter_(0),
      port_(0),
      buffer_(nullptr) {
  start_(options);
}

void KvStub::start_(const Options& options) {
  ready_ = false;
  // Held across init() so that the ready timer is the caller's setting.
  const long saved = options.readyTimeout;
  // reader_ stays null here, which lets a later init() try the start again.
  if (!stream() || !stream()->good()) {
    zr_trace("KvStub::init: no connection");
    error_ = 7;
    return;
  }
  // Overrides are applied before sendReady builds the ready word from these flags.
  distributed_ = envFlag("KVDISTRIBUTED", options.distributed);
  compress_ = envFlag("KVCOMPRESS", options.compress);
  reader_ = new KVReader(stream(), this);
  buffer_ = new KvOBuffer(1);
  buffer_->setBinary(stream()->binary());
  buffer_->setSwap(stream()->swap());
  zr_trace("KvStub::init");
  // Started before sending, so a server that never answers ends the loop below through
  // timerExpired with error 16.
  reader_->startReadyTimer(saved);
  sendReady();
  while (!ready_ && error_ == 0) dispatchOnce_();
  // Error 16 comes from the timer's own expiry, so the timer is stopped only in the other cases,
  // keeping it from setting 16 later.
  if (error_ != 16) reader_->stopReadyTimer();
  // Identification follows only a clean handshake and only when options ask for it.
  if (error_ != 0 || !options.identify) return;
  identify(options.user, options.password);
}

bool KvStub::init(bool distributedDefault, bool compressDefault) {
  Options o;
  o.distributed = distributedDefault;
  o.compress = compressDefault;
  o.identify = false;
  // After a constructor's start this only reports that start's outcome.
  if (reader_) return error_ == 0;  // started by the constructor
  start_(o);
  return error_ == 0;
}

KvStub::~KvStub() {
  delete reader_;  // unregisters from the io
  delete buffer_;
  waiting_.clear();
  received_.clear();
}

void KvStub::dispatchOnce_() { Dispatcher::instance()->dispatch(); }

namespace {
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Example: 2.5 s left gives sec 2 and usec 500001; the added microsecond keeps the pass from
// ending just short of the deadline.
bool KvStub::dispatchForRequest_(double deadline) {
  if (requestTimeout_ <= 0) {
    dispatchOnce_();
    return true;
  }
  const double left = deadline - monotonicSeconds();
  if (left <= 0) return false;
  long sec = static_cast<long>(left);
  long usec = static_cast<long>((left - static_cast<double>(sec)) * 1e6) + 1;
  Dispatcher::instance()->dispatch_timeout(sec, usec);
  return true;
}

// Example: version 740, compression and distribution on give 740 | 0x40000000 | 0x80000000, sent
// as the header reference of request 25.
void KvStub::sendReady() {
  if (!buffer_) return;
  uint32_t word = uint32_t(version_) & 0x3fff;
  if (compress_) word |= 1u << 30;
  if (distributed_) word |= 1u << 31;
  buffer_->begin(word, 25);
  buffer_->send(*stream());
  flush();
}

void KvStub::readyReceived(uint32_t word, int32_t error, const RString& text) {
  ready_ = true;
  // Compression follows the server's bit 30, whatever this side asked for.
  compress_ = (word & (1u << 30)) != 0;
  const int32_t server = int32_t(word & 0x3fff);
  // The version can only drop: asking 740 of a server at 712 leaves 712.
  if (server < version_) version_ = server;
  zr_tracef("KvStub: ready, server version %d, protocol %d", int(server), int(version_));
  if (error != 0) {
    setError(error);
    return;
  }
  // "ServerString$abc" stores "abc"; "Reorganization", with or without a "$", sets error 40; other
  // text is held for getMessage.
  if (text.length() == 0) return;
  const std::string t(text.chars(), size_t(text.length()));
  const size_t dollar = t.find('$');
  const std::string first = t.substr(0, dollar);
  if (first == "ServerString" && dollar != std::string::npos) {
    serverString_ = RString(t.substr(dollar + 1).c_str());
  } else if (first == "Reorganization") {
    setError(40);
  } else {
    message_ = text;
    messageHeld_ = true;
    serverMessage();
  }
}

// A held message is handed out once; a second call returns false until another arrives.
bool KvStub::getMessage(RString& text) {
  if (!messageHeld_) return false;
  text = message_;
  messageHeld_ = false;
  return true;
}

void KvStub::flush() {
  if (stream()) stream()->flush();
}

bool KvStub::good() const { return stream() && stream()->good(); }

int32_t KvStub::pendingCount() const { return waiting_.count() + received_.count(); }

// Direct assignment: 7 replaces whatever error was there.
void KvStub::connectionClosed() {
  std::fprintf(stderr, "Fatal error: KVReader::connectionClosed by KVServer!\n");
  std::fflush(stderr);
  error_ = 7;
}

// ---- identification ---------------------------------------------------

void KvStub::identify(const RString& user, const RString& password) {
  if (user.length() > 0) {
    // A named user is no automatic identification (flag 0): with the flag
    // the session would take the name for the account's and add the
    // client's host to it.
    if (!Identify(user, password.length() ? password : RString(kNoPassword), false)) return;
    // The session answers a refused identification with the identity
    // "anonymous" and no error: that is access denied.
    std::string id(identity_.chars(), size_t(identity_.length()));
    // Example: an identity "joe (host)" becomes "joe" before the comparison.
    id = id.substr(0, id.find('('));
    while (!id.empty() && id.back() == ' ') id.pop_back();
    if (id != user.chars()) {
      zr_tracef("KvStub::identify(): not identified as %s", user.chars());
      setError(kNotIdentified);
    }
    return;
  }
  RString name, field;
  if (!Environ::getpw(name, field)) {
    zr_trace("KvStub::identify(): could not get passwd entry");
    return;
  }
  if (field.length() == 0) field = kNoPassword;
  // Its result is not tested; success is judged from the identity the reply left.
  setuidIdentify(name);
  // The user part of the identity: up to two characters before its "(".
  const std::string id(identity_.chars(), size_t(identity_.length()));
  const size_t paren = id.find('(');
  std::string userPart = id;
  // Drops the character before "(": "joe (host)" gives "joe", but "joe(host)" gives "jo".
  if (paren != std::string::npos) userPart = paren >= 1 ? id.substr(0, paren - 1) : std::string();
  if (error_ == 0 && userPart == name.chars()) return;
  // The fallback identifies as name@host with flag 1 and the password field from the passwd entry.
  const RString withHost = name + "@" + Environ::hostAddress_local();
  Identify(withHost, field, true);
}

bool KvStub::Identify(const RString& user, const RString& password, bool flag) {
  RString pw = password;
  uint32_t sentFlag = flag ? 1 : 0;
  if (pw.length() == 0) {
    // A password is asked for only on a terminal; otherwise an empty one is sent, and the flag is
    // cleared in both cases.
    const char* typed = isatty(0) ? getpass("Password:") : nullptr;
    pw = typed ? typed : "";
    sentFlag = 0;
  }
  return sendIdentify_(user, pw, sentFlag);
}

bool KvStub::sendIdentify_(const RString& user, const RString& password, uint32_t flag) {
  zr_tracef("KvStub::Identify: user %s, password ****", user.chars());
  PendingRequest* e = begin_(24);
  if (!e) return false;
  *buffer_ << KV_UL32(flag) << user << password;
  // The client identification goes with the first identification only, from version 702; from 712
  // a line with clientInfo_ is added.
  if (firstIdentification_ && version_ >= 702) {
    RString client = clientIdentification();
    if (version_ >= 712) client = client + "\n" + clientInfo_;
    *buffer_ << client;
  }
  sendAndFlush_();
  PendingRequest* reply = waitRequ(e->number, 24);
  // Cleared even when the identification failed.
  firstIdentification_ = false;
  const std::string text(reply->text.chars(), size_t(reply->text.length()));
  // Reply text: ten characters of user id, one skipped, then the identity; a text shorter than ten
  // leaves userId_ as it was.
  if (text.size() >= 10) userId_ = ObjectID(RString(text.substr(0, 10).c_str()));
  identity_ = text.size() > 11 ? RString(text.substr(11).c_str()) : RString("");
  delete reply;
  return error_ == 0;
}

bool KvStub::identifyWithText_(const char* form, const RString& text) {
  // The comma expression traces the refusal and still yields false.
  return sendIdentify_(RString(""), text, 0) || (zr_tracef("%s: refused", form), false);
}

bool KvStub::setuidIdentify(const RString& user) {
  RString value;
  // A nonzero result of read means the trusted value could not be had; nothing is sent then.
  if (trusted_.read(value) != 0) {
    zr_trace("KvStub::setuidIdentify(): could not read trusted-file content");
    return false;
  }
  return setuidIdentify(user, value);
}

bool KvStub::setuidIdentify(const RString& user, const RString& value) {
  if (user.length() == 0) {
    zr_trace("KvStub::setuidIdentify(): null user");
    return false;
  }
  // A line feed would add key=value lines of its own to the setuid text.
  if (std::strchr(user.chars(), '\n')) {
    zr_trace("KvStub::setuidIdentify(): user name holds a line feed");
    return false;
  }
  return identifyWithText_("KvStub::setuidIdentify()",
                           "AuthType=setuid\nUName=" + user + "\nValue=" + value + "\n");
}

bool KvStub::trustedIdentify(const RString& user, const RStringArray& groups) {
  // An empty user identifies as "kvsystem".
  const RString name = user.length() ? user : RString("kvsystem");
  bool lineFeed = std::strchr(name.chars(), '\n') != nullptr;
  for (int32_t i = 0; i < groups.count(); ++i)
    lineFeed |= std::strchr(groups[i].chars(), '\n') != nullptr;
  if (lineFeed) {
    zr_trace("KvStub::trustedIdentify(): user or group name holds a line feed");
    return false;
  }
  RString value;
  if (trusted_.read(value) != 0) {
    zr_trace("KvStub::trustedIdentify(): could not read trusted-file content");
    return false;
  }
  // Example, user u, group g, value v: "AuthType=trusted\nUName=u\nGroup=g\nValue=v\n".
  RString text = "AuthType=trusted\nUName=" + name;
  for (int32_t i = 0; i < groups.count(); ++i) text = text + "\nGroup=" + groups[i];
  text = text + "\nValue=" + value + "\n";
  return identifyWithText_("KvStub::trustedIdentify()", text);
}

// ---- registration and waiting ------------------------------------------

bool KvStub::waitInProgress() {
  // Besides answering, sets error 15 when a wait is running.
  if (awaitedCode_ == kNoWait) return false;
  setError(15);
  return true;
}

namespace {
// Returns the first entry in queue order with both number and code equal.
PendingRequest* findIn(IntrusiveList& list, int32_t number, int32_t code) {
  for (IntrusiveListNode* n = list.first(); n; n = list.next(n)) {
    PendingRequest* e = static_cast<PendingRequest*>(n);
    if (e->number == number && e->code == code) return e;
  }
  return nullptr;
}
bool codeIn(IntrusiveList& list, int32_t code) {
  for (IntrusiveListNode* n = list.first(); n; n = list.next(n))
    if (static_cast<PendingRequest*>(n)->code == code) return true;
  return false;
}
}  // namespace

PendingRequest* KvStub::addWaiting(int32_t number, int32_t code) {
  if (waitInProgress()) {
    zr_trace("KvStub::addWaiting: wait in progress");
    return nullptr;
  }
  // Up to 704 only one request per code may be outstanding, and its number is forced to 0, the
  // number waitRequ also uses there, so the two match.
  if (version_ <= 704) {
    if (codeIn(received_, code) || codeIn(waiting_, code)) {
      setError(15);
      return nullptr;
    }
    number = 0;
  }
  // The entry belongs to waiting_ until the reader moves it to received_ or it is removed.
  PendingRequest* e = new PendingRequest(number, code);
  waiting_.append(e);
  return e;
}

// The caller owns the removed entry; null when nothing matches.
PendingRequest* KvStub::remWaiting(int32_t number, int32_t code) {
  PendingRequest* e = findIn(waiting_, number, code);
  if (e) waiting_.remove(e);
  return e;
}

PendingRequest* KvStub::waitRequ(int32_t number, int32_t code) {
  if (version_ <= 704) number = 0;
  // Dispatching here would run inside another wait, so only the queues are searched.
  if (awaitedCode_ != kNoWait) {
    // Nested: never dispatch.
    if (PendingRequest* e = findIn(received_, number, code)) {
      received_.remove(e);
      setError(e->error);
      return e;
    }
    if (PendingRequest* e = findIn(waiting_, number, code)) {
      waiting_.remove(e);
      e->ok = false;
      setError(15);
      e->error = error_;
      return e;
    }
    // A fresh entry is returned so that the caller always gets one to delete.
    setError(15);
    PendingRequest* e = new PendingRequest(number, code);
    e->error = error_;
    return e;
  }
  // While these are set, addWaiting refuses new requests with error 15.
  awaitedNumber_ = number;
  awaitedCode_ = code;
  // Without a request time-out the deadline is computed but dispatchForRequest_ ignores it.
  const double deadline = monotonicSeconds() + static_cast<double>(requestTimeout_);
  PendingRequest* found = nullptr;
  for (;;) {
    found = findIn(received_, number, code);
    if (found) {
      received_.remove(found);
      break;
    }
    // After a loss the dispatcher is not run again; the wait ends below.
    if (error_ != 7) {
      zr_trace("KvStub::waitRequ:not received -> dispatch");
      if (!dispatchForRequest_(deadline)) {
        // Given up: nothing more is written on this connection.
        requestTimedOut(code);
        lost_ = true;
        error_ = 7;
      }
    }
    // A reorganisation (40) ends the wait just as a loss does.
    if (error_ == 7 || error_ == 40) {
      awaitedCode_ = kNoWait;
      awaitedNumber_ = 0;
      // A reply parked before the loss is still handed out.
      if ((found = findIn(received_, number, code))) {
        received_.remove(found);
        return found;
      }
      if (PendingRequest* w = findIn(waiting_, number, code)) {
        waiting_.remove(w);
        delete w;
      }
      // A fresh entry that is not ok stands for the reply that will not come.
      return new PendingRequest(number, code);
    }
  }
  awaitedCode_ = kNoWait;
  awaitedNumber_ = 0;
  // The reply's error becomes the stub's error unless that is already 7.
  setError(found->error);
  return found;
}
