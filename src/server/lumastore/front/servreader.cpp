/*
 * Serves one client connection of the database front server. The constructor starts RPC
 * negotiation under a negotiation time-out. Once `zrRpcNegotiated` succeeds, every request code
 * goes to `onRequest`, which decodes the arguments, runs the handler from `DbHandlers` and answers
 * in the code's reply form. The same timer then counts the identification time-out from the
 * accept, until IDENTIFY, or an announcement followed by another request, marks the session
 * identified. Replies are queued while the engine's log has a complex transaction open and written
 * later by `releaseHeld`. Output the socket does not take at once switches the descriptor from
 * read to write interest, under a size limit and a stall timer.
 */
#include "server/lumastore/front/servreader.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "common/kestova/uilanguage.h"
#include "common/utils/verbose.h"
#include "server/lumastore/dbprogress.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/dbuser.h"
#include "server/lumastore/front/dbfrontargs.h"
#include "server/lumastore/front/dbfrontserver.h"
#include "server/lumastore/front/dbhandlers.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

// User name of every session that has not identified; a trusted identification naming it stays
// anonymous.
const char kAnonymous[] = "anonymous";
const char kSystem[] = "system";

// Lowercased copy, so user and host lookups use one case whatever the client sent.
RString folded(const RString& text) {
  RString out(text);
  out.toLower();
  return out;
}

// Equal texts, in a time that depends only on the lengths.
bool sameSecret(const RString& a, const RString& b) {
  // Unequal lengths return at once, so only texts of equal length reach the loop.
  if (a.length() != b.length()) return false;
  unsigned char diff = 0;
  const char* p = a.chars();
  const char* q = b.chars();
  // Every differing bit is ORed in without an early exit; "ab" against "ac" gives 'b'^'c' = 1, so
  // the result is false.
  for (int i = 0; i < a.length(); ++i) diff |= static_cast<unsigned char>(p[i] ^ q[i]);
  return diff == 0;
}

// The first user that the soup query finds; 0 when none.
ObjectID findUser(const RString& query) {
  // A request state without a soup is treated like a query that finds nobody.
  ZRSoupInterface* soup = DBRequestState::current().soup();
  if (soup == nullptr) return ObjectID(0u);
  RString continuation;
  ObjIdArray ids;
  // The continuation is ignored: only the first id of the first batch counts.
  if (!soup->getObjByQuery(query, continuation, ids) || ids.count() == 0) return ObjectID(0u);
  return ids[0];
}

// Valid only because `onRequest`, the one caller, is registered on `ServReader` instances alone.
ServReader* servReader(RpcReader* r) { return static_cast<ServReader*>(r); }

// A monotonic clock in milliseconds, for the output time-out.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The failure reply of a code's form: the error where the form has one,
// empty lists, id 0; a query reply with flag 0 and an empty text.
DbReply failureReply(int32_t error) {
  DbReply r;
  r.error = error;
  return r;
}

// Every slot: decode the arguments by the protocol's table, run the
// handler, answer in the code's form (see dbhandlers.h).
void onRequest(RpcReader* r, RpcHdr& h, rpcstream& s) {
  ServReader* reader = servReader(r);
  // Runs before the code is checked, so even skipped or malformed requests refresh `lastRequest_`
  // and reset `db_error_code`.
  reader->enterRequest_();
  const int32_t code = h.request;
  // Codes the protocol does not name are logged and get no reply at all.
  if (dbRequestName(code) == nullptr) {
    reader->requestSkipped(h);
    return;
  }
  // Called before decoding, so after an announcement even a malformed non-MESSAGE request
  // identifies the session.
  reader->requestServed_(code);
  const DbForm form = dbReplyForm(code);
  DbRequest request;
  if (!dbReadRequest(s, h, request)) {
    std::cerr << dbRequestName(code) << ": malformed arguments from reader " << reader->id()
              << std::endl;
    // A COMMAND is answered only when its flag asked for an answer.
    const bool oneWay =
        form == DbForm::kNone ||
        (code == DbCode::COMMAND && (request.args.empty() || request.args[0].number != 1));
    // Drops the rest of the bad request and resets the stream's error state, so the next request
    // can still be read.
    s.end_request();
    s.clear();
    if (oneWay) return;
    DbReply failed = failureReply(23);
    if (code == DbCode::IDENTIFY) {
      // `identify` with flag -1 resets the session to anonymous and returns the anonymous answer,
      // so a malformed IDENTIFY still gets its usual text form.
      failed.text = reader->identify(-1, RString(), RString(), RString(), RString());
      failed.hasText = true;
    } else if (code == DbCode::COMMAND) {
      failed.text = "syntax error in command";
      failed.hasText = true;
    }
    reader->sendReply_(code, failed);
    return;
  }
  // A code without a handler fails with the same error as malformed arguments.
  const DbHandler handler = DbHandlers::instance().get(code);
  DbReply reply;
  DbOutcome outcome = DbOutcome::kFailed;
  if (handler != nullptr) {
    outcome = handler(*reader, request, reply);
  } else {
    std::cerr << "request " << code << " not served (reader " << reader->id() << ")" << std::endl;
    reply.error = 23;
  }
  // Handlers that answered themselves, and one-way forms, get nothing here.
  if (outcome == DbOutcome::kNoReply || form == DbForm::kNone) return;
  if (outcome == DbOutcome::kFailed) {
    // Error chain: the handler's error, else the request state's error, else 511; a failed handler
    // leaving both at 0 answers 511. Any partial reply content is discarded.
    int32_t error = reply.error;
    if (error == 0) error = DBRequestState::current().db_error_code;
    if (error == 0) error = 511;
    reply = failureReply(error);
  }
  // Held while the log's complex transaction is open: the change this
  // request made (or saw) is acknowledged only after its end record.
  reader->sendReply_(code, reply);
}

// Code 23 from a session: its version announcement, answered with 740 and
// no data.
DbOutcome onAnnouncement(ServReader& reader, const DbRequest& /*request*/, DbReply& /*reply*/) {
  // Changes the request limit only; the identify timer keeps running until a later non-MESSAGE
  // request.
  reader.announcedItself_();
  return DbOutcome::kOk;
}

// IDENTIFY: flag i, user s, password s, client information s, host s.
DbOutcome onIdentify(ServReader& reader, const DbRequest& q, DbReply& reply) {
  // Marked before checking credentials, so a refused identification also stops the identify timer
  // and leaves an anonymous session.
  reader.identifiedItself_();
  reply.text = reader.identify(q.i(0), q.s(1), q.s(2), q.s(3), q.s(4));
  reply.hasText = true;
  return DbOutcome::kOk;
}

}  // namespace

ServReader::ServReader(DBFrontServer* server, int fd, uint32_t id, const char* peer)
    : server_(server),
      stream_(new rpcstream),
      socket_(new Socket(fd)),
      fd_(fd),
      id_(id),
      negotiated_(false),
      closed_(false),
      identified_(false),
      announced_(false),
      timerRunning_(false),
      peer_(peer),
      lastRequest_(::time(nullptr)),
      loginTime_(lastRequest_),
      outputWaiting_(false),
      outputMovedMs_(0),
      outputTimerQueued_(false),
      outputTimer_(this) {
  // Accept time, from which the identify time-out is counted after negotiation.
  accepted_ = lastRequest_;
  // Replies the socket does not take at once wait in the output buffer.
  stream_->rdbuf()->waitForRoom(false);
  // The session is anonymous from the start, before any request can read `user_`.
  becomeAnonymous_();
  database_.reset(server_->engine()->core()->createDatabaseManager());
  database_->setLog(server_->engine()->log());
  io_ = new TransparentSocketIO(socket_);
  negotiater_ = new ZRIVRpcNegotiater(true, io_);
  // Negotiation completes through `zrRpcNegotiated` on this reader.
  negotiater_->doIt(this);
  // A non-positive negotiation time-out starts no timer.
  startTimer_(server_->negotiationTimeout());
}

ServReader::~ServReader() {
  // The output timer is queued apart from the reader's own timer and is stopped separately.
  if (outputTimerQueued_) Dispatcher::instance()->stopTimer(&outputTimer_);
  releaseLocks_();
  DBProgressTable::instance().dropReader(id_);
  stopTimer_();
  // An unfinished negotiation is cancelled before its I/O object is released.
  if (negotiater_.ok() && negotiater_->active()) negotiater_->cancel();
  negotiater_ = nullptr;
  io_ = nullptr;
  // Pending output gets one more write without waiting; the rest is dropped.
  if (stream_->rdbuf()->opened()) stream_->rdbuf()->close();
  // The last reference: closes the descriptor (the base unlinks it after).
  socket_ = nullptr;
}

// True when `identify` found the system group, even though `effectiveUser_` keeps the real name.
bool ServReader::isSystem() const { return user_ == RString(kSystem); }

void ServReader::becomeAnonymous_() {
  user_ = kAnonymous;
  effectiveUser_ = kAnonymous;
  groupsA_ = RStringSet();
  groupsB_ = RStringSet();
}

// Always stops the running timer first, so at most one is queued; non-positive seconds leave none.
void ServReader::startTimer_(int32_t seconds) {
  stopTimer_();
  if (seconds <= 0) return;
  Dispatcher::instance()->startTimer(seconds, 0, this);
  timerRunning_ = true;
}

void ServReader::stopTimer_() {
  if (!timerRunning_) return;
  Dispatcher::instance()->stopTimer(this);
  timerRunning_ = false;
}

// Logs one line, adding the request and pending sizes only when positive, then shuts the reader
// down.
void ServReader::closeAtLimit_(const char* name, int64_t limit, const char* unit, int64_t request,
                               int64_t pending) {
  std::cerr << "reader " << id_ << " (" << peer_.chars() << "): " << name << " (" << limit << " "
            << unit << ") reached";
  if (request > 0) std::cerr << " by a request of " << request << " bytes";
  if (pending > 0) std::cerr << " with " << pending << " bytes of output pending";
  std::cerr << ", connection closed" << std::endl;
  shutdown();
}

void ServReader::zrRpcNegotiated(ZRRpcNegotiater* negotiater) {
  stopTimer_();
  // A failed negotiation and a stream that cannot attach to the descriptor both end the
  // connection.
  if (negotiater->status() != ZRRpcNegotiater::NEG_DONE || !stream_->attach(fd_)) {
    std::cerr << "reader " << id_ << " (" << peer_.chars() << "): negotiation failed" << std::endl;
    shutdown();
    return;
  }
  negotiated_ = true;
  stream_->setBinary(negotiater_->binary());
  stream_->setSwap(negotiater_->swapped());
  rpcbuf* buf = stream_->rdbuf();
  buf->setLoopDriven(true);
  // Requests stay capped at `kUnidentifiedRequestLimit` until identification or announcement
  // replaces the limit.
  buf->setRequestLimit(kUnidentifiedRequestLimit);
  setup_(stream_.get(), false, DbCode::kCount);
  for (int code = 0; code < DbCode::kCount; ++code) setFunction(code, onRequest);
  // The identification time-out counts from the accept.
  const int32_t identifyTimeout = server_->identifyTimeout();
  // Example: a 30 s time-out and a 12 s negotiation leave 18 s; a 35 s negotiation gives -5, so
  // the timer is set to 1 s and fires on the next pass.
  const int32_t left = identifyTimeout - static_cast<int32_t>(::time(nullptr) - accepted_);
  if (identifyTimeout > 0) startTimer_(left > 0 ? left : 1);
  if (verbose_flag)
    std::cerr << "reader " << id_ << " connected from " << peer_.chars() << std::endl;
}

// The single timer means the negotiation time-out before negotiation and the identify time-out
// after it; once identified, expiry does nothing.
void ServReader::timerExpired(long /*sec*/, long /*usec*/) {
  timerRunning_ = false;
  if (closed_) return;
  if (!negotiated_) {
    if (negotiater_->active()) negotiater_->cancel();
    closeAtLimit_("NEGOTIATION_TIMEOUT", server_->negotiationTimeout(), "s");
  } else if (!identified_) {
    closeAtLimit_("IDENTIFY_TIMEOUT", server_->identifyTimeout(), "s");
  }
}

// Idempotent; replaces the unidentified request limit with 0 and stops the identify timer.
void ServReader::identifiedItself_() {
  if (identified_) return;
  identified_ = true;
  stopTimer_();
  stream_->rdbuf()->setRequestLimit(0);
}

void ServReader::announcedItself_() {
  if (announced_) return;
  announced_ = true;
  stream_->rdbuf()->setRequestLimit(0);
}

void ServReader::requestServed_(int32_t code) {
  // After an announcement, the first request other than MESSAGE counts as identification.
  if (announced_ && code != DbCode::MESSAGE) identifiedItself_();
}

// Each limit name is logged once per reader, compared by text; the pointer is stored, so names
// must outlive the reader, as literals do.
void ServReader::logRefusal_(const char* name, int64_t value, const char* unit) {
  for (const char* logged : refusalsLogged_)
    if (std::strcmp(logged, name) == 0) return;
  refusalsLogged_.push_back(name);
  std::cerr << "reader " << id_ << " (" << peer_.chars() << "): " << name << " (" << value << " "
            << unit << ") reached, request refused" << std::endl;
}

int ServReader::inputReady(int fd) {
  // Closed by a time-out in this pass: nothing more is served.
  if (closed_) return 0;
  return RpcReader::inputReady(fd);
}

void ServReader::requestSkipped(const RpcHdr& header) {
  std::cerr << "request " << header.request << " without a handler skipped (reader " << id_ << ")"
            << std::endl;
}

// A refused length means the buffer turned down an oversized request; the reported limit name
// depends on whether the session identified or announced.
void ServReader::connectionClosed(int /*fd*/) {
  const int32_t refused = stream_->rdbuf()->refusedLength();
  if (refused > 0) {
    closeAtLimit_(identified_ || announced_ ? "REQUEST_LIMIT" : "UNIDENTIFIED_REQUEST_LIMIT",
                  stream_->rdbuf()->requestLimit(), "bytes", refused);
    return;
  }
  if (verbose_flag) std::cerr << "reader " << id_ << " closed" << std::endl;
  shutdown();
}

// Locks, held replies and progress records are dropped on every call; the server is told only on
// the first.
void ServReader::shutdown() {
  releaseLocks_();
  held_.clear();
  // Progress records of a connection without an identity end with it.
  DBProgressTable::instance().dropReader(id_);
  if (closed_) return;
  closed_ = true;
  server_->readerClosed_(this);
}

// Quiet only when no reply is held, the RPC buffer is empty and the kernel reports neither unread
// input nor unsent output; a failing ioctl counts as not quiet.
bool ServReader::quiet() const {
  if (fd_ < 0 || holdsReplies() || stream_->rdbuf()->buffered() > 0 ||
      stream_->rdbuf()->pendingOutput() > 0)
    return false;
  int unread = 0, unsent = 0;
  return ::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0 &&
         ::ioctl(fd_, SIOCOUTQ, &unsent) == 0 && unsent == 0;
}

void ServReader::resetOnClose() {
  const linger now = {1, 0};
  // Linger on with a zero time makes a later close discard unsent data and reset the connection.
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

// Handlers read the caller's identity and the engine's managers from the request state; clearing
// `db_error_code` keeps `onRequest`'s fallback to this request's own error.
void ServReader::enterRequest_() {
  lastRequest_ = ::time(nullptr);
  DBRequestState& state = DBRequestState::current();
  state.db_error_code = 0;
  state.current_reader_id = id_;
  state.identified_user = user_;
  state.effective_user = effectiveUser_;
  DBServerEngine* e = server_->engine();
  state.current_managers.objects = e->objects();
  state.current_managers.hierarchy = e->hierarchy();
  state.current_managers.hyperlinks = e->hyperlinks();
  state.current_managers.versions = e->versions();
  state.current_managers.configurations = e->configurations();
}

bool ServReader::writeReply_(int32_t code, const DbReply& reply) {
  if (closed_ || stream() == nullptr) return false;
  const bool ok = dbWriteReply(*stream(), code, reply);
  // Checked after every write, whether or not the write succeeded.
  watchOutput_();
  return ok;
}

void ServReader::watchOutput_() {
  const int64_t pending = stream()->rdbuf()->pendingOutput();
  if (pending == 0 || closed_) return;
  // Pending output above the server's limit closes the connection instead of waiting.
  if (pending > server_->outputLimit()) {
    closeForOutput_("OUTPUT_LIMIT", server_->outputLimit(), "bytes", pending);
    return;
  }
  if (outputWaiting_) return;
  outputWaiting_ = true;
  outputMovedMs_ = nowMs();
  Dispatcher* loop = Dispatcher::instance();
  // Write interest replaces read interest, so no new request is read until the output drains.
  loop->link(fd_, 1, this);
  loop->unlink_mask(fd_, 0);
  // The stall timer gets the time-out in milliseconds; 60 s gives 60000.
  if (!outputTimerQueued_) armOutputTimer_(static_cast<int64_t>(server_->outputTimeout()) * 1000);
}

int ServReader::outputReady(int fd) {
  if (closed_ || !outputWaiting_) {
    Dispatcher::instance()->unlink_mask(fd, 1);
    return 0;
  }
  const int64_t sent = stream()->rdbuf()->sendPending();
  // A send error is handled like the peer closing the connection.
  if (sent < 0) {
    outputWaiting_ = false;
    connectionClosed(fd);
    return -1;
  }
  // Any progress restarts the stall clock, so the time-out measures silence, not total time.
  if (sent > 0) outputMovedMs_ = nowMs();
  if (stream()->rdbuf()->pendingOutput() == 0) resumeInput_();
  return 0;
}

void ServReader::resumeInput_() {
  outputWaiting_ = false;
  Dispatcher* loop = Dispatcher::instance();
  loop->link(fd_, 0, this);
  loop->unlink_mask(fd_, 1);
  // A request already buffered is served on the next pass (the socket may
  // have nothing more to read); so is a stream that failed on it.
  if (stream()->rdbuf()->read_request() == 0) {
    loop->setReady(fd_, 0);
    stream()->incomplete_request(false);
  } else if (stream()->fail()) {
    loop->setReady(fd_, 0);
  }
}

void ServReader::armOutputTimer_(int64_t ms) {
  // Splits milliseconds into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
  Dispatcher::instance()->startTimer(static_cast<long>(ms / 1000),
                                     static_cast<long>(ms % 1000) * 1000, &outputTimer_);
  outputTimerQueued_ = true;
}

void ServReader::outputTimerExpired_() {
  outputTimerQueued_ = false;
  if (closed_ || !outputWaiting_) return;
  const int64_t limit = static_cast<int64_t>(server_->outputTimeout()) * 1000;
  const int64_t still = nowMs() - outputMovedMs_;
  // Re-arms for the rest of the stall time: a 60 s limit with progress 45 s ago re-arms for 15000
  // ms.
  if (still < limit) {
    armOutputTimer_(limit - still);
    return;
  }
  closeForOutput_("OUTPUT_TIMEOUT", server_->outputTimeout(), "s",
                  stream()->rdbuf()->pendingOutput());
}

void ServReader::closeForOutput_(const char* name, int64_t limit, const char* unit,
                                 int64_t pending) {
  if (closed_) return;
  // Nothing more is served on the descriptor; the server destroys the
  // reader after this pass.
  Dispatcher::instance()->unlink(fd_);
  outputWaiting_ = false;
  closeAtLimit_(name, limit, unit, 0, pending);
}

bool ServReader::sendReply_(int32_t code, const DbReply& reply) {
  // Once anything is held, later replies queue behind it even after the transaction ends, which
  // keeps their order.
  if (!held_.empty() || server_->engine()->log()->inComplexTransaction()) {
    // The server is told only when the first reply is held, and not for a closed reader.
    if (held_.empty() && !closed_) server_->readerHolds_(this);
    held_.emplace_back(code, reply);
    return true;
  }
  return writeReply_(code, reply);
}

void ServReader::releaseHeld() {
  while (!held_.empty()) {
    const std::pair<int32_t, DbReply> next = held_.front();
    held_.pop_front();
    // Writes in arrival order; on a closed reader `writeReply_` returns false and the reply is
    // dropped.
    writeReply_(next.first, next.second);
  }
}

bool ServReader::pushMessage(const RString& text) {
  if (!open()) return false;
  DbReply message;
  message.text = text;
  message.hasText = true;
  // Goes to `writeReply_` directly, not through the held queue.
  return writeReply_(DbCode::MESSAGE, message);
}

RString ServReader::identify(int32_t flag, const RString& name, const RString& password,
                             const RString& info, const RString& host) {
  // Starts from an anonymous session, so every refusal below leaves the reader anonymous.
  access_.clear();
  clientInfo_ = info;
  clientHost_ = host;
  becomeAnonymous_();
  const RString anonymousAnswer("0x00000000 anonymous");

  RString authType;
  credentialLine(password, "AuthType=", authType);
  // Password text carrying AuthType `trusted` or `setuid` is read as `Name=value` lines instead of
  // a password.
  const bool trustedForm = authType == RString("trusted") || authType == RString("setuid");

  RString userName;
  ObjectID userId(0u);
  RStringSet first, all;
  if (trustedForm) {
    RString value, uname;
    // Trusted identification needs a `Value` line accepted by the server and a `UName` line.
    if (!credentialLine(password, "Value=", value) || !server_->trustedMatches(value) ||
        !credentialLine(password, "UName=", uname)) {
      std::cerr << "IDENTIFY: trusted identification refused (reader " << id_ << ")" << std::endl;
      return anonymousAnswer;
    }
    userName = folded(uname);
    if (userName.length() == 0 || userName == RString(kAnonymous)) return anonymousAnswer;
    credentialLines(password, "Group=", first);
    all = first;
    userId = findUser(RString("UName=") + userName);
    DBUserPtr u;
    // A trusted name without a user object is still accepted, with id 0 and only the groups from
    // its `Group` lines.
    if (userId.value() != 0 && DBUserPtr::Get(u, userId)) {
      DBUser* du = static_cast<DBUser*>(u.operator->());
      RStringSet own, nested;
      du->getGroups(own, nested);
      for (int i = 0; i < own.count(); ++i) first.insert(own[i]);
      for (int i = 0; i < nested.count(); ++i) all.insert(nested[i]);
    } else {
      userId = ObjectID(0u);
    }
  } else if (flag == 0 || flag == 1) {
    const RString key(folded(name));
    if (key.length() == 0 || password.length() == 0) return anonymousAnswer;
    // Flag 0 looks the user up by `UName`, flag 1 by `Host`.
    userId = findUser(RString(flag == 0 ? "UName=" : "Host=") + key);
    DBUserPtr u;
    if (userId.value() == 0 || !DBUserPtr::Get(u, userId)) {
      std::cerr << "IDENTIFY: no such user (reader " << id_ << ")" << std::endl;
      return anonymousAnswer;
    }
    DBUser* du = static_cast<DBUser*>(u.operator->());
    bool accepted = false;
    if (flag == 0) {
      accepted = du->checkPassword(password);
    } else {
      const RStringSet& stored = du->passwords();
      // For host logins, any stored password matching in full accepts the login.
      for (int i = 0; i < stored.count(); ++i)
        if (sameSecret(stored[i], password)) accepted = true;
    }
    if (!accepted) {
      std::cerr << "IDENTIFY: wrong password for " << du->name().chars() << " (reader " << id_
                << ")" << std::endl;
      return anonymousAnswer;
    }
    userName = du->name();
    du->getGroups(first, all);
  } else {
    return anonymousAnswer;
  }

  // Membership of the system group anywhere in the full group set makes `user_` system, while
  // `effectiveUser_` keeps the name.
  const bool systemSession = all.contains(RString(kSystem));
  user_ = systemSession ? RString(kSystem) : userName;
  effectiveUser_ = userName;
  loginTime_ = ::time(nullptr);
  groupsA_ = first;
  groupsB_ = all;
  std::cerr << "IDENTIFY: reader " << id_ << " is " << userName.chars()
            << (systemSession ? " (system)" : "") << std::endl;
  char head[16];
  // Two characters, eight hex digits and a space fit in 16 bytes; id 42 gives "0x0000002a "
  // followed by the name, plus "(system)" for system sessions.
  std::snprintf(head, sizeof head, "0x%08x ", static_cast<unsigned>(userId.value()));
  RString answer(head);
  answer += userName;
  if (systemSession) answer += "(system)";
  return answer;
}

void registerSessionHandlers(DbHandlers& table) {
  // MESSAGE carries the announcement; IDENTIFY sets the session's user.
  table.set(DbCode::MESSAGE, onAnnouncement);
  table.set(DbCode::IDENTIFY, onIdentify);
}
