/*
 * Client side of one connection to the database server. Each constructor opens a DbStubWriter, and
 * init_ negotiates: it sends the version announcement and dispatches until the Reader marks the
 * stub negotiated or an error state is set. Every waiting call goes through request_ and send_.
 * These clear the last reply's results, write the request with the current protocol version, set
 * awaited_ to the code the Reader may accept, and dispatch in run() until the wait ends; the
 * public method then copies the fields the reply form filled into its outputs. errorState_ is
 * shared by every call, and once it is kConnection requests write nothing until reconnect builds a
 * new connection. older_ chooses between request forms by the negotiated version.
 */
#include "server/kvserver/dbstub.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "common/Dispatch/dispatcher.h"
#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/dbreader.h"
#include "server/kvserver/dbtrace.h"
#include "server/kvserver/kvlog.h"

namespace {

// Negotiation timeout for stubs made from a host and port or from a descriptor, and for reconnect;
// read when the stub starts negotiating.
TimeVal g_hostTimeout(20, 0);
// Negotiation timeout for stubs made from a service, five times the host one by default.
TimeVal g_serviceTimeout(100, 0);

// "send <name> <argument> to vaultkeep "
void traceSend(const char* name, const ObjectID& id) {
  // Returns before building the line, so a quiet run pays nothing for formatting.
  if (!verbose_flag) return;
  DbTraceLine line;
  line << "send" << name << id << "to vaultkeep";
  line.write();
}

// The line that names an operation, and one line per argument:
// "DBStub::checkInVersion: oid:0x00000005".
void traceOp(const char* op) { zr_trace(op); }

// The label carries its own separator, so "oid:" with "0x00000005" gives "op: oid:0x00000005".
void traceArg(const char* op, const char* label, const std::string& value) {
  if (verbose_flag) zr_tracef("%s: %s%s", op, label, value.c_str());
}

void traceArg(const char* op, const char* label, const ObjectID& id) {
  // The verbose check comes before the conversion so that the ObjectID is turned into text only
  // when it will be printed.
  if (verbose_flag) traceArg(op, label, std::string(id.toString().chars()));
}

void traceArg(const char* op, const char* label, uint32_t number) {
  // Numbers print in decimal, e.g. a major of 3 prints "major:3".
  if (verbose_flag) traceArg(op, label, std::to_string(number));
}

// Writes three trace lines, the id, then major, then minor, each prefixed by the operation name.
void traceVersionArgs(const char* op, const char* idLabel, const ObjectID& id, uint32_t major,
                      uint32_t minor) {
  traceArg(op, idLabel, id);
  traceArg(op, "major:", major);
  traceArg(op, "minor:", minor);
}

}  // namespace

// Changes only the values that later constructors and reconnect pass to their timers; a timer
// already running keeps the timeout it got.
void DBStub::setNegotiationTimeouts(const TimeVal& hostForm, const TimeVal& serviceForm) {
  g_hostTimeout = hostForm;
  g_serviceTimeout = serviceForm;
}

// Restores the defaults: 20 seconds for host and descriptor connections and 100 seconds for
// service connections.
void DBStub::resetNegotiationTimeouts() { setNegotiationTimeouts(TimeVal(20, 0), TimeVal(100, 0)); }

// Shared initializer list of the three constructors; awaited_ of -1 means no request waits, so the
// Reader treats any reply other than the announcement answer as malformed until send_ sets it.
#define DBSTUB_FIELDS(version, binary)                                                        \
  reader_(nullptr), connection_(nullptr), running_(false), messagePending_(false), count_(0), \
      success_(false), errorState_(0), awaited_(-1), negotiated_(false),                      \
      protocolVersion_(version), binary_(binary), resendable_(false), unread_(false),         \
      resetSeen_(false), written_(0)

// Connection and negotiation both happen inside the constructor, so on return the stub is either
// negotiated or carries an error state (kConnection when the connection was refused).
DBStub::DBStub(const char* host, int32_t port, bool binary, int32_t version)
    : DBSTUB_FIELDS(version, binary) {
  zr_trace("DBStub::DBStub(): connect&negotiate");
  DbStubWriter* connection = new DbStubWriter(host, port, binary);
  zr_trace("DBStub::DBStub(): connect&negotiate done");
  init_(connection, g_hostTimeout);
}

// Same as the host form but reached through a service, with the longer service timeout.
DBStub::DBStub(RpcWriter::Service service, bool binary, int32_t version)
    : DBSTUB_FIELDS(version, binary) {
  zr_trace("DBStub::DBStub(): connect&negotiate");
  DbStubWriter* connection = new DbStubWriter(service, binary);
  zr_trace("DBStub::DBStub(): connect&negotiate done");
  init_(connection, g_serviceTimeout);
}

// Wraps a descriptor that is already open; negotiation still runs, with the host timeout.
DBStub::DBStub(int fd, bool binary, int32_t version) : DBSTUB_FIELDS(version, binary) {
  zr_trace("DBStub::DBStub(): connect&negotiate");
  DbStubWriter* connection = new DbStubWriter(fd, binary);
  zr_trace("DBStub::DBStub(): connect&negotiate done");
  init_(connection, g_hostTimeout);
}

#undef DBSTUB_FIELDS

// Takes ownership of connection and blocks until negotiation ends: either the Reader sees the
// answer to the announcement (negotiated_), or the timer's expiry or a lost connection sets an
// error state.
void DBStub::init_(DbStubWriter* connection, const TimeVal& timeout) {
  connection_ = connection;
  // A refused connection gets neither a reader nor a timer, so reader_ stays null and later
  // requests fail at once through errorState_.
  if (!good()) {
    doLogString("DBStub::Connection refused");
    errorState_ = kConnection;
    return;
  }
  // Reset here rather than only in the constructor so that reconnect starts from a clean state
  // after a failure.
  errorState_ = kOk;
  messagePending_ = false;
  negotiated_ = false;
  // The reader must exist before the first dispatch, because it is what sets negotiated_ and ends
  // the loop.
  reader_ = new Reader(connection_->stream(), this);
  // The reader reads only after the loop found the socket readable (or with
  // a whole reply already buffered), so the descriptor can stay blocking:
  // requests are then written without switching it for every write.
  connection_->stream()->nonblocking(false);
  // The reader is also the timer's handler; on expiry it sets state 16, which is not kOk and ends
  // the loop below.
  timer_ = new ZRTimer(timeout, reader_);
  timer_->start();
  // Every pass that ends without the answer sends the announcement again.
  while (!negotiated_ && errorState_ == kOk) {
    sendVersion();
    Dispatcher::instance()->dispatch();
  }
  // Negotiation finished first, so the pending expiry must not later overwrite errorState_ with
  // state 16.
  if (timer_->running()) timer_->stop();
}

// The timer handle is dropped first because the reader is its handler. The reader goes before the
// connection, since it reads the connection's stream.
DBStub::~DBStub() {
  timer_ = nullptr;
  delete reader_;
  delete connection_;
}

// Waits for the current request's reply by dispatching events. A stub that is already lost skips
// the wait and only drops partial results.
void DBStub::run() {
  if (errorState_ == kConnection) {
    zr_trace("DBStub::run() : if error 1");
    lost_();
    return;
  }
  running_ = true;
  // Each dispatch handles the ready events. The loop ends when running_ is cleared, which is how
  // stop(), called from the Reader and from connectionError, ends the wait.
  while (running_) {
    zr_trace("DBStub::run() : while running");
    Dispatcher::instance()->dispatch();
  }
  // The connection was lost during the wait, so partial results of the failed request are dropped.
  if (errorState_ == kConnection) {
    zr_trace("DBStub::run() : if error 2");
    lost_();
  }
}

// Does nothing before a connection exists or after a refused reconnect cleared it.
void DBStub::flush() {
  if (connection_ != nullptr) connection_->stream()->flush();
}

// False both with no connection and with a stream in a failed state, e.g. after the Reader failed
// it on a malformed reply.
bool DBStub::good() const { return connection_ != nullptr && connection_->stream()->good(); }

// Checks whether the server has closed the connection without consuming input. It returns true at
// once once the stub is lost, and false when there is no descriptor to check.
bool DBStub::closedByPeer() {
  if (errorState_ == kConnection) return true;
  rpcstream* s = stream();
  const int fd = s != nullptr ? s->rdbuf()->fd() : -1;
  if (fd < 0) return false;
  char byte;
  // MSG_PEEK leaves any byte for the Reader, and MSG_DONTWAIT keeps this check from blocking on
  // the descriptor that init_ made blocking.
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Pending data, nothing yet (EAGAIN or EWOULDBLOCK) and an interrupted call all count as open.
  // Zero (an orderly end) or any other error counts as closed and marks the stub lost.
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return false;
  errorState_ = kConnection;
  return true;
}

// Tears down timer, reader and connection in the destructor's order, then negotiates afresh on a
// new host connection with the host timeout.
bool DBStub::reconnect(const char* host, int32_t port) {
  // A stub whose earlier connection was refused never got a timer, hence the ok() check.
  if (timer_.ok() && timer_->running()) timer_->stop();
  timer_ = nullptr;
  delete reader_;
  reader_ = nullptr;
  delete connection_;
  connection_ = nullptr;
  running_ = false;
  // init_ resets errorState_ to kOk, so an error from the old connection does not leak into the
  // new one.
  init_(new DbStubWriter(host, port, binary_), g_hostTimeout);
  if (errorState_ == kOk) return true;
  // A negotiation timeout (state 16) is folded into kConnection so that later requests see the
  // stub as lost.
  errorState_ = kConnection;
  return false;
}

bool DBStub::reopen() { return false; }

// Bytes the stream has taken from the socket, whether consumed or still buffered. E.g. 100
// consumed and 12 buffered give 112; any change between two calls means something arrived.
int64_t DBStub::received_() const {
  rpcstream* s = stream();
  return s != nullptr ? s->rdbuf()->consumed() + s->rdbuf()->buffered() : 0;
}

rpcstream* DBStub::stream() const {
  return connection_ != nullptr ? connection_->stream() : nullptr;
}

// The announcement carries no arguments, only the stub's protocol version in its header; init_ may
// send it several times before the answer arrives.
void DBStub::sendVersion() {
  dbWriteRequest(*stream(), static_cast<uint32_t>(protocolVersion_), DbCode::MESSAGE, {});
}

// Hands out a pushed text once and clears the pending flag, so a second call returns false until
// another message arrives.
bool DBStub::takeMessage(RString& message) {
  if (!messagePending_) return false;
  message = message_;
  messagePending_ = false;
  return true;
}

void DBStub::messageReceived() {}

void DBStub::connectionError(int fd) {
  // A reset leaves the socket closed; an orderly end leaves it waiting for
  // this side's close (unless a reset followed: an answer to bytes that came
  // after the server had closed, so those were not read either).
  tcp_info info = {};
  socklen_t size = sizeof info;
  resetSeen_ = fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_state == TCP_CLOSE;
  // Marked lost whether or not a request waits, so a later request_ writes nothing.
  errorState_ = kConnection;
  // Only a waiting run() needs ending; outside a wait the next request sees kConnection instead.
  if (running_) {
    stop();
    lost_();
  }
}

// Drops the partial results of a failed request: the flag, the count and the link list. The other
// result fields are cleared by clearResults_ before the next request.
void DBStub::lost_() {
  success_ = false;
  count_ = 0;
  linkList_.clear();
}

// Called before every request, so a reply whose form fills only some fields leaves the rest empty
// rather than holding a previous request's values.
void DBStub::clearResults_() {
  success_ = false;
  count_ = 0;
  resultId_ = ObjectID();
  text_ = RString();
  record_ = RString();
  ids_.clear();
  idVector_.clear();
  lengths_.clear();
  linkList_.clear();
}

// True when the negotiated version is at or below the threshold, compared without sign: with
// threshold 5, version 5 takes the older form and version 6 the newer one.
bool DBStub::older_(uint32_t lastOldVersion) const {
  return static_cast<uint32_t>(protocolVersion_) <= lastOldVersion;
}

// Marks the stub lost and returns false, so callers can write "return refuse_(op)".
bool DBStub::refuse_(const char* op) {
  if (verbose_flag) zr_tracef("%s: !good()", op);
  errorState_ = kConnection;
  lost_();
  return false;
}

// The swap hands the reply's ids to the caller, and the clear then discards what the caller's
// array held before.
void DBStub::takeIds_(ObjIdArray& out) {
  out.swap(ids_);
  ids_.clear();
}

// Sends one request and waits for its reply. check asks for good() first. The return says whether
// a reply was awaited without losing the connection; the reply's own verdict is in success_.
bool DBStub::request_(const char* op, bool check, int32_t code, std::initializer_list<DbArg> args,
                      const char* beforeRun) {
  clearResults_();
  // The resend permission applies to this one request only; it is taken and cleared before
  // anything can fail.
  const bool resendable = resendable_;
  resendable_ = false;
  if (check && !good()) return refuse_(op);
  if (errorState_ == kConnection) {
    // Lost or never made: nothing is written, and the wait ends at once.
    run();
    return false;
  }
  // A second try needs all of these: a request marked resendable, proof that the server read none
  // of it (unread_), and a reopened connection.
  if (send_(op, code, args, beforeRun)) return true;
  if (!resendable || !unread_ || !reopen()) return false;
  clearResults_();
  return send_(op, code, args, beforeRun);
}

// Writes one request and runs the wait. It records enough to decide afterwards whether the server
// can have read it.
bool DBStub::send_(const char* op, int32_t code, std::initializer_list<DbArg> args,
                   const char* beforeRun) {
  // Both flags describe only this request, so they are reset before it is written.
  unread_ = false;
  resetSeen_ = false;
  // Bytes received so far; compared after the wait to tell whether anything at all came back.
  const int64_t before = received_();
  // Numbers this write; if written_ still equals it after the wait, nothing else (e.g. a one-way
  // message) was written in between.
  const uint64_t written = ++written_;
  if (!dbWriteRequest(*stream(), static_cast<uint32_t>(protocolVersion_), code, args)) {
    // Not written whole: the server refused the rest, so it read none.
    unread_ = true;
    return refuse_(op);  // no reply can come for a request that was not sent
  }
  // Tells the Reader which reply code it may accept; other codes except the announcement answer
  // are malformed.
  awaited_ = code;
  if (beforeRun != nullptr) zr_trace(beforeRun);
  run();
  // Cleared at once, so a stray reply between requests is rejected.
  awaited_ = -1;
  if (errorState_ != kConnection) return true;
  // A reset with nothing received and nothing else written since (a status
  // answer written during the wait could be what the reset answered).
  unread_ = resetSeen_ && received_() == before && written_ == written;
  return false;
}

// Writes a request that gets no reply and does not wait. passFirst makes one zero-timeout dispatch
// pass first.
void DBStub::oneWay_(bool passFirst, int32_t code, std::initializer_list<DbArg> args) {
  if (errorState_ == kConnection) return;
  if (passFirst) {
    long sec = 0, usec = 0;
    // A zero timeout handles only input that is already there, e.g. a pushed message or a closed
    // connection, so a lost stub writes nothing.
    Dispatcher::instance()->dispatch_timeout(sec, usec);
    if (errorState_ == kConnection) return;
  }
  // A one-way message counts as a write in send_'s reset check, which is why written_ is advanced
  // too.
  resendable_ = false;
  ++written_;
  // A failed write marks the stub lost but leaves results alone, since a one-way call has none.
  if (!dbWriteRequest(*stream(), static_cast<uint32_t>(protocolVersion_), code, args))
    errorState_ = kConnection;
}

// ---- Reading objects

bool DBStub::GetObject(const ObjectID& oid, RString& record) {
  // The connection is checked before tracing, so nothing is traced for a stub that is already
  // lost.
  if (!good()) return refuse_("DBStub::GetObject");
  traceSend("GETOBJECT", oid);
  if (!request_("DBStub::GetObject", true, DbCode::GETOBJECT, {DbArg::u(oid)})) return false;
  // Copied only when the wait ended normally; success_ then says whether the server found the
  // object.
  record = record_;
  return success_;
}

bool DBStub::retrieveObject(uint32_t selection, const ObjectID& oid, RString& record) {
  // Like GetObject, with the selection sent before the id.
  if (!good()) return refuse_("DBStub::retrieveObject");
  traceSend("ZR_RETRIEVE_OBJECT", oid);
  if (!request_("DBStub::retrieveObject", true, DbCode::ZR_RETRIEVE_OBJECT,
                {DbArg::u(selection), DbArg::u(oid)}))
    return false;
  record = record_;
  return success_;
}

bool DBStub::GetAndLock(const ObjectID& oid, RString& record) {
  // Same path as GetObject; only the request code differs.
  if (!good()) return refuse_("DBStub::GetAndLock");
  traceSend("GETANDLOCK", oid);
  if (!request_("DBStub::GetAndLock", true, DbCode::GETANDLOCK, {DbArg::u(oid)})) return false;
  record = record_;
  return success_;
}

bool DBStub::ZR_LOCK_VERSION(const ObjectID& oid, RString& record) {
  // Same path as GetObject, with the version-lock request code.
  if (!good()) return refuse_("DBStub::ZR_LOCK_VERSION");
  traceSend("ZR_LOCK_VERSION", oid);
  if (!request_("DBStub::ZR_LOCK_VERSION", true, DbCode::ZR_LOCK_VERSION, {DbArg::u(oid)}))
    return false;
  record = record_;
  return success_;
}

// Shared by the multi-record reads. The count is returned, and ids, lengths and text are replaced
// by the reply's fields.
int32_t DBStub::records_(const char* op, int32_t code, std::initializer_list<DbArg> args,
                         ObjIdArray& ids, DbLengths& lengths, RString& text) {
  traceOp(op);
  const std::string before = std::string(op) + ":before run()";
  // The result is not checked: after a failure the fields were cleared at the start of request_,
  // so the caller gets 0 and empty outputs.
  request_(op, false, code, args, before.c_str());
  if (verbose_flag) zr_tracef("%s:after run()", op);
  // ids was the request argument as well; it is overwritten only after the request was written.
  takeIds_(ids);
  lengths.swap(lengths_);
  lengths_.clear();
  text = text_;
  return count_;
}

int32_t DBStub::GetObjects(int32_t flag, ObjIdArray& ids, DbLengths& lengths, RString& text) {
  // An empty list sends nothing and leaves ids, lengths and text untouched.
  if (ids.count() == 0) return 0;
  return records_("DBStub::GetObjects", DbCode::GETOBJECTS, {DbArg::i(flag), DbArg::a(ids)}, ids,
                  lengths, text);
}

int32_t DBStub::retrieveObjects(uint32_t selection, ObjIdArray& ids, DbLengths& lengths,
                                RString& text) {
  // Same empty-list shortcut as GetObjects; the selection goes before the ids.
  if (ids.count() == 0) return 0;
  return records_("DBStub::retrieveObjects", DbCode::ZR_RETRIEVE_OBJECTS,
                  {DbArg::u(selection), DbArg::a(ids)}, ids, lengths, text);
}

int32_t DBStub::GetObjectStats(ObjIdArray& ids, DbLengths& lengths, RString& text) {
  // Same empty-list shortcut; only the ids are sent.
  if (ids.count() == 0) return 0;
  return records_("DBStub::GetObjectStats", DbCode::GETOBJECTSTATS, {DbArg::a(ids)}, ids, lengths,
                  text);
}

bool DBStub::retrieveChildren(const ObjectID& container, int32_t& count, DbLengths& lengths,
                              RString& text) {
  const char op[] = "DBStub::retrieveChildren";
  traceOp(op);
  traceArg(op, "container_id : ", container);
  // Unlike records_, the outputs stay untouched unless the reply came and reported success.
  if (!request_(op, false, DbCode::ZR_RETRIEVE_CHILDREN, {DbArg::u(container)}) || !success_)
    return false;
  count = count_;
  lengths.swap(lengths_);
  lengths_.clear();
  text = text_;
  return true;
}

// ---- Lists of related objects

int32_t DBStub::GetLinkBySrc(const ObjectID& anchor, DbLinkList& links) {
  traceSend("GETLINKBYSRC", anchor);
  // The outcome is ignored: a failed request yields a count of 0 and an empty list, because both
  // were cleared before the request.
  request_("DBStub::GetLinkBySrc", false, DbCode::GETLINKBYSRC, {DbArg::u(anchor)});
  links.swap(linkList_);
  linkList_.clear();
  return count_;
}

int32_t DBStub::GetLinkByDst(const ObjectID& destination, DbLinkList& links) {
  traceSend("GETLINKBYDST", destination);
  // Same as GetLinkBySrc, looked up by destination.
  request_("DBStub::GetLinkByDst", false, DbCode::GETLINKBYDST, {DbArg::u(destination)});
  links.swap(linkList_);
  linkList_.clear();
  return count_;
}

ObjectID DBStub::GetDocByAnchor(const ObjectID& anchor) {
  traceSend("GETDOCBYANCHOR", anchor);
  // On failure or an empty reply this returns an empty ObjectID, left by clearResults_.
  request_("DBStub::GetDocByAnchor", false, DbCode::GETDOCBYANCHOR, {DbArg::u(anchor)});
  return resultId_;
}

int32_t DBStub::GetAnchors(const ObjectID& document, ObjIdArray& ids) {
  traceSend("GETANCHORS", document);
  // Returns the count even when the request failed; it is 0 then.
  request_("DBStub::GetAnchors", false, DbCode::GETANCHORS, {DbArg::u(document)});
  takeIds_(ids);
  return count_;
}

bool DBStub::GetChildColl(const ObjectID& collection, ObjIdArray& ids) {
  traceSend("GETCHILDCOLL", collection);
  // Returns success_ rather than a count; the ids are taken either way.
  request_("DBStub::GetChildColl", false, DbCode::GETCHILDCOLL, {DbArg::u(collection)});
  takeIds_(ids);
  return success_;
}

bool DBStub::GetChildDocColl(const ObjectID& collection, ObjIdArray& ids) {
  traceSend("GETCHILDDOCCOLL", collection);
  // Same as GetChildColl for the document collections.
  request_("DBStub::GetChildDocColl", false, DbCode::GETCHILDDOCCOLL, {DbArg::u(collection)});
  takeIds_(ids);
  return success_;
}

bool DBStub::GetChildren(const ObjectID& collection, ObjIdArray& ids) {
  // Servers at or below this version have no single request, so it takes two: collections, then
  // documents.
  if (older_(DbVersion::kTwoStepChildren)) {
    ObjIdArray collections;
    if (!GetChildColl(collection, collections)) return false;
    // A failure here leaves ids with whatever the second reply gave, without the collections.
    if (!GetChildDocColl(collection, ids)) return false;
    // Merges the collection ids into the document ids that the second reply put in ids.
    ids.unite(collections);
    return true;
  }
  traceSend("GETCHILDREN", collection);
  request_("DBStub::GetChildren", false, DbCode::GETCHILDREN, {DbArg::u(collection)});
  takeIds_(ids);
  return success_;
}

int32_t DBStub::GetParentColl(const ObjectID& object, ObjIdArray& ids) {
  traceSend("GETPARENTCOLL", object);
  // Returns the count, 0 after a failure.
  request_("DBStub::GetParentColl", false, DbCode::GETPARENTCOLL, {DbArg::u(object)});
  takeIds_(ids);
  return count_;
}

int32_t DBStub::GetParentDocColl(const ObjectID& object, ObjIdArray& ids) {
  traceSend("GETPARENTDOCCOLL", object);
  request_("DBStub::GetParentDocColl", false, DbCode::GETPARENTDOCCOLL, {DbArg::u(object)});
  takeIds_(ids);
  return count_;
}

// Traced inline because the argument is text, not an ObjectID.
bool DBStub::GetObjByQuery(const RString& query, ObjIdArray& ids, RString& text) {
  if (verbose_flag) {
    DbTraceLine line;
    line << "send"
         << "GETOBJBYQUERY" << query << "to vaultkeep";
    line.write();
  }
  request_("DBStub::GetObjByQuery", false, DbCode::GETOBJBYQUERY, {DbArg::s(query)});
  takeIds_(ids);
  text = text_;
  return success_;
}

int32_t DBStub::InCollections(ObjIdArray& first, ObjIdArray& second) {
  // Servers at or below this version take the form without the leading flag; newer ones get flag
  // 0.
  if (older_(DbVersion::kInCollectionsNoFlag))
    request_("DBStub::InCollections", false, DbCode::INCOLLECTIONS,
             {DbArg::a(first), DbArg::a(second)});
  else
    request_("DBStub::InCollections", false, DbCode::INCOLLECTIONS,
             {DbArg::i(0), DbArg::a(first), DbArg::a(second)});
  // The result replaces first, whose old content has already been sent.
  takeIds_(first);
  return count_;
}

// Flag 1 form; the result goes into second. Servers without the flag get no request, and second is
// emptied with a count of 0.
int32_t DBStub::InCollections_sync(ObjIdArray& first, ObjIdArray& second) {
  if (older_(DbVersion::kInCollectionsNoFlag)) {
    second.clear();
    return 0;
  }
  request_("DBStub::InCollections_sync", false, DbCode::INCOLLECTIONS,
           {DbArg::i(1), DbArg::a(first), DbArg::a(second)});
  takeIds_(second);
  return count_;
}

int32_t DBStub::InCollsCluster(ObjIdArray& first, ObjIdArray& second) {
  request_("DBStub::InCollsCluster", false, DbCode::INCOLLSCLUSTER,
           {DbArg::a(first), DbArg::a(second)});
  // Result into first, as in InCollections.
  takeIds_(first);
  return count_;
}

bool DBStub::chkRepl(const ObjectID& oid, const ObjIdArray& ids, ObjectIDVector& result) {
  // Old servers do not know the request. The error state kNoChkRepl is not kConnection, so later
  // requests still go out.
  if (older_(DbVersion::kNoChkRepl)) {
    result.clear();
    errorState_ = kNoChkRepl;
    return false;
  }
  if (!good()) return refuse_("DBStub::chkRepl");
  zr_trace("send CHK_REPL to vaultkeep");
  // result is emptied on failure, so the caller never sees a previous call's vector.
  if (!request_("DBStub::chkRepl", true, DbCode::CHK_REPL, {DbArg::u(oid), DbArg::a(ids)})) {
    result.clear();
    return false;
  }
  result.swap(idVector_);
  idVector_.clear();
  return success_;
}

// ---- Inserting objects

bool DBStub::errorId_(int32_t code, std::initializer_list<DbArg> args, ObjectID& id) {
  // Insert-style requests share this: the request name doubles as trace name, and id is written
  // only when the reply reports success.
  if (!request_(dbRequestName(code), false, code, args) || !success_) return false;
  id = resultId_;
  return true;
}

bool DBStub::InsertObject(const RString& record, const RString& parameters, ObjectID& newId) {
  // On failure newId keeps its value; the stub's state tells why.
  return errorId_(DbCode::INSERT_OBJECT, {DbArg::s(record), DbArg::s(parameters)}, newId);
}

bool DBStub::InsDoc(const ObjectID& parent, const RString& record, ObjectID& newId) {
  return errorId_(DbCode::INSDOC, {DbArg::u(parent), DbArg::s(record)}, newId);
}

bool DBStub::InsColl(const ObjectID& parent, const RString& record, ObjectID& newId) {
  return errorId_(DbCode::INSCOLL, {DbArg::u(parent), DbArg::s(record)}, newId);
}

// Only servers at or below the old-anchor version take this form; newer ones get kAnchorForm and
// no request.
bool DBStub::InsAnch_old(const ObjectID& document, const RString& record, ObjectID& newId) {
  if (!older_(DbVersion::kOldAnchor)) {
    errorState_ = kAnchorForm;
    return false;
  }
  return errorId_(DbCode::INSANCH, {DbArg::u(document), DbArg::s(record)}, newId);
}

// The opposite guard: only servers newer than the old-anchor version take the kind form.
bool DBStub::InsAnch_kind(int32_t kind, const ObjectID& document, const ObjectID& destination,
                          const RString& record, const RString& hint, ObjectID& newId) {
  if (older_(DbVersion::kOldAnchor)) {
    errorState_ = kAnchorForm;
    return false;
  }
  return errorId_(
      DbCode::INSANCH,
      {DbArg::i(kind), DbArg::u(document), DbArg::u(destination), DbArg::s(record), DbArg::s(hint)},
      newId);
}

// No version guard: the version-anchor request is always sent in the kind form.
bool DBStub::InsVersionAnch_kind(int32_t kind, const ObjectID& document,
                                 const ObjectID& destination, const RString& record,
                                 const RString& hint, ObjectID& newId) {
  return errorId_(
      DbCode::ZR_INSERT_VERSION_ANCHOR,
      {DbArg::i(kind), DbArg::u(document), DbArg::u(destination), DbArg::s(record), DbArg::s(hint)},
      newId);
}

bool DBStub::InsLink(const ObjectID& source, const ObjectID& destination, uint32_t third,
                     const RString& record, ObjectID& newId) {
  // All three ids are sent as unsigned values before the record.
  return errorId_(DbCode::INSLINK,
                  {DbArg::u(source), DbArg::u(destination), DbArg::u(third), DbArg::s(record)},
                  newId);
}

// copy is set only when the server reports success.
bool DBStub::duplicate(const ObjectID& oid, const ObjectID& parent, ObjectID& copy) {
  const char op[] = "DBStub::duplicate";
  traceOp(op);
  if (verbose_flag)
    zr_tracef("%s: oid:%s, parent: %s", op, oid.toString().chars(), parent.toString().chars());
  return errorId_(DbCode::DUPLICATE, {DbArg::u(oid), DbArg::u(parent)}, copy);
}

bool DBStub::InsAnch(const ObjectID& document, const RString& record, ObjectID& newId) {
  // Kind 0 is the plain anchor: no destination, no hint.
  if (!older_(DbVersion::kOldAnchor))
    return InsAnch_kind(0, document, ObjectID(), record, "", newId);
  return InsAnch_old(document, record, newId);
}

// Old-server emulation of an anchor with a link. The anchor is inserted first, then a link from
// it; newId is set only when both succeed.
bool DBStub::oldAnchorWithLink_(const ObjectID& document, const RString& record,
                                const ObjectID& destination, const RString& linkRecord,
                                ObjectID& newId) {
  ObjectID anchor;
  if (!InsAnch_old(document, record, anchor)) return false;
  ObjectID link;
  // The third value is 0 for links made here.
  if (InsLink(anchor, destination, 0, linkRecord, link)) {
    newId = anchor;
    return true;
  }
  // The anchor goes again; the caller learns why the link failed (unless
  // the connection is gone meanwhile).
  const int32_t linkError = errorState_;
  // Deleting resets errorState_ through its own request, so the link's error is saved before and
  // restored after.
  deleteObject_oid(anchor);
  if (errorState_ != kConnection) errorState_ = linkError;
  return false;
}

bool DBStub::InsAnchDest(const ObjectID& document, const RString& record,
                         const ObjectID& destination, ObjectID& newId) {
  // Kind 1 carries the destination; old servers get an anchor plus a "Type=Link" link to it.
  if (!older_(DbVersion::kOldAnchor))
    return InsAnch_kind(1, document, destination, record, "", newId);
  return oldAnchorWithLink_(document, record, destination, "Type=Link\n", newId);
}

bool DBStub::InsAnchHint(const ObjectID& document, const RString& record, const RString& hint,
                         ObjectID& newId) {
  // Kind 2 carries the hint; on old servers the hint goes into the link record instead, with no
  // destination.
  if (!older_(DbVersion::kOldAnchor))
    return InsAnch_kind(2, document, ObjectID(), record, hint, newId);
  // E.g. hint "x" gives "Type=Link\nHint=x\n".
  RString link("Type=Link\nHint=");
  link += hint;
  link += "\n";
  return oldAnchorWithLink_(document, record, ObjectID(), link, newId);
}

bool DBStub::InsVersionAnchDest(const ObjectID& document, const RString& record,
                                const ObjectID& destination, ObjectID& newId) {
  // Kind 1 as for InsAnchDest, but without a version guard.
  return InsVersionAnch_kind(1, document, destination, record, "", newId);
}

bool DBStub::InsVersionAnchHint(const ObjectID& document, const RString& record,
                                const RString& hint, ObjectID& newId) {
  // Kind 2 with an empty destination.
  return InsVersionAnch_kind(2, document, ObjectID(), record, hint, newId);
}

// ---- Changing, moving, deleting and locking

bool DBStub::ChangeObject(const ObjectID& oid, const RString& change) {
  // True only when the reply came and reported success.
  return request_("DBStub::ChangeObject", false, DbCode::CHANGEOBJECT,
                  {DbArg::u(oid), DbArg::s(change)}) &&
         success_;
}

bool DBStub::ChangeObject2(const ObjectID& oid, const RString& change) {
  // Same as ChangeObject with the second change request code.
  return request_("DBStub::ChangeObject2", false, DbCode::CHANGEOBJECT2,
                  {DbArg::u(oid), DbArg::s(change)}) &&
         success_;
}

bool DBStub::MvCpDocsColl(int32_t flag, const ObjectID& source, const ObjectID& target,
                          const ObjIdArray& ids) {
  // flag, source, target and the ids go out in that order.
  return request_("DBStub::MvCpDocsColl", false, DbCode::MVCPDOCSCOLL,
                  {DbArg::i(flag), DbArg::u(source), DbArg::u(target), DbArg::a(ids)}) &&
         success_;
}

bool DBStub::MvCpCollsColl(int32_t flag, const ObjectID& source, const ObjectID& target,
                           const ObjIdArray& ids) {
  // The collections counterpart of MvCpDocsColl.
  return request_("DBStub::MvCpCollsColl", false, DbCode::MVCPCOLLSCOLL,
                  {DbArg::i(flag), DbArg::u(source), DbArg::u(target), DbArg::a(ids)}) &&
         success_;
}

// Returns success_; the ids, lengths and text of the reply go to the caller.
bool DBStub::deleteObject(const ObjectID& oid, ObjIdArray& ids, DbLengths& lengths, RString& text) {
  // Old servers delete through a change request; the outputs are then left untouched.
  if (older_(DbVersion::kDeleteByChange)) return ChangeObject(oid, "DeleteObject");
  request_("DBStub::deleteObject", false, DbCode::DELETEOBJECT, {DbArg::u(oid)});
  if (verbose_flag) {
    const char dots[] = "....................................................";
    zr_trace("DBStub::deleteObject");
    zr_trace(dots);
    DbTraceLine oids;
    oids << " ";
    oids << "*** OIDs:";
    for (int32_t i = 0; i < ids_.count(); ++i) oids << ids_[i];
    oids.write();
    zr_trace("  *** Objects:");
    int32_t start = 0;
    // The records lie back to back in text_; lengths 3 and 5 give the slices 0..2 and 3..7.
    for (int32_t i = 0; i < lengths_.count(); ++i) {
      zr_trace(traceRecord(text_.substr(start, start + lengths_[i] - 1)).c_str());
      zr_trace("-----");
      start += lengths_[i];
    }
    zr_trace(dots);
  }
  // Taken even after a failure, when they are empty.
  takeIds_(ids);
  lengths.swap(lengths_);
  lengths_.clear();
  text = text_;
  return success_;
}

// For callers that do not need the removed records.
bool DBStub::deleteObject_oid(const ObjectID& oid) {
  ObjIdArray ids;
  DbLengths lengths;
  RString text;
  return deleteObject(oid, ids, lengths, text);
}

void DBStub::UNLOCK(const ObjectID& oid) {
  traceSend("UNLOCK", oid);
  // Old servers get the unlock one-way and send no reply, so there is nothing to wait for.
  if (older_(DbVersion::kOneWayUnlock)) {
    oneWay_(false, DbCode::UNLOCK, {DbArg::u(oid)});
    return;
  }
  // Newer servers answer, so the wait keeps requests and replies in step.
  request_("DBStub::UNLOCK", false, DbCode::UNLOCK, {DbArg::u(oid)}, "DBStub::UNLOCK:before run()");
  zr_trace("DBStub::UNLOCK:after run()");
}

void DBStub::ZR_UNLOCK_VERSION(const ObjectID& oid) {
  traceSend("ZR_UNLOCK_VERSION", oid);
  // Same version split as UNLOCK.
  if (older_(DbVersion::kOneWayUnlock)) {
    oneWay_(false, DbCode::ZR_UNLOCK_VERSION, {DbArg::u(oid)});
    return;
  }
  request_("DBStub::ZR_UNLOCK_VERSION", false, DbCode::ZR_UNLOCK_VERSION, {DbArg::u(oid)},
           "DBStub::ZR_UNLOCK_VERSION:before run()");
  zr_trace("DBStub::ZR_UNLOCK_VERSION:after run()");
}

bool DBStub::setUserLock(const ObjectID& oid) {
  // True only when the reply came and reported success.
  return request_("DBStub::setUserLock", false, DbCode::SETUSERLOCK, {DbArg::u(oid)}) && success_;
}

bool DBStub::releaseUserLock(const ObjectID& oid) {
  // Mirrors setUserLock.
  return request_("DBStub::releaseUserLock", false, DbCode::RELEASEUSERLOCK, {DbArg::u(oid)}) &&
         success_;
}

bool DBStub::checkWriteAccess(const ObjectID& oid) {
  const char op[] = "DBStub::checkWriteAccess";
  traceOp(op);
  traceArg(op, "oid:", oid);
  // True only when the reply came and the server grants write access.
  return request_(op, false, DbCode::ZR_CHECK_WRITE_ACCESS, {DbArg::u(oid)}) && success_;
}

bool DBStub::checkUnlinkAccess(const ObjectID& oid, const ObjectID& parent) {
  const char op[] = "DBStub::checkUnlinkAccess";
  traceOp(op);
  if (verbose_flag)
    zr_tracef("%s: oid:%s, parent: %s", op, oid.toString().chars(), parent.toString().chars());
  // Both the object and the parent go out; the verdict is success_.
  return request_(op, false, DbCode::ZR_CHECK_UNLINK_ACCESS, {DbArg::u(oid), DbArg::u(parent)}) &&
         success_;
}

// ---- Versions

bool DBStub::checkInVersion(const ObjectID& oid, uint32_t major, uint32_t minor,
                            const RString& comment) {
  // Traces the operation and the version numbers; the comment goes out as the last argument.
  const char op[] = "DBStub::checkInVersion";
  traceOp(op);
  traceVersionArgs(op, "oid:", oid, major, minor);
  return request_(op, false, DbCode::CHECKINVERSION,
                  {DbArg::u(oid), DbArg::u(major), DbArg::u(minor), DbArg::c(comment)}) &&
         success_;
}

bool DBStub::checkOutVersion(const ObjectID& oid, ObjectID& copy) {
  const char op[] = "DBStub::checkOutVersion";
  traceOp(op);
  traceArg(op, "oid:", oid);
  // copy is written only on success.
  return errorId_(DbCode::CHECKOUTVERSION, {DbArg::u(oid)}, copy);
}

bool DBStub::revertToVersion(const ObjectID& oid, uint32_t major, uint32_t minor, ObjectID& id,
                             ObjIdArray& ids, DbLengths& lengths, RString& text) {
  const char op[] = "DBStub::revertToVersion";
  traceOp(op);
  traceVersionArgs(op, "oid:", oid, major, minor);
  // Every output stays untouched unless the reply came and reported success.
  if (!request_(op, false, DbCode::REVERTTOVERSION,
                {DbArg::u(oid), DbArg::u(major), DbArg::u(minor)}) ||
      !success_)
    return false;
  id = resultId_;
  takeIds_(ids);
  lengths.swap(lengths_);
  lengths_.clear();
  text = text_;
  return true;
}

bool DBStub::getVersion(const ObjectID& oid, uint32_t major, uint32_t minor, ObjectID& id) {
  const char op[] = "DBStub::getVersion";
  traceOp(op);
  traceVersionArgs(op, "oid:", oid, major, minor);
  // id is written only on success.
  return errorId_(DbCode::GETVERSION, {DbArg::u(oid), DbArg::u(major), DbArg::u(minor)}, id);
}

bool DBStub::getCommittedVersion(const ObjectID& oid, ObjectID& id) {
  const char op[] = "DBStub::getCommittedVersion";
  traceOp(op);
  traceArg(op, "oid:", oid);
  // Same shape as getVersion without version numbers.
  return errorId_(DbCode::GETCOMMITTEDVERSION, {DbArg::u(oid)}, id);
}

bool DBStub::getExperimentalVersion(const ObjectID& oid, ObjectID& id) {
  const char op[] = "DBStub::getExperimentalVersion";
  traceOp(op);
  traceArg(op, "oid:", oid);
  // Same shape as getCommittedVersion.
  return errorId_(DbCode::GETEXPERIMENTALVERSION, {DbArg::u(oid)}, id);
}

bool DBStub::getActualVersion(const ObjectID& oid, ObjectID& id) {
  const char op[] = "DBStub::getActualVersion";
  traceOp(op);
  traceArg(op, "oid:", oid);
  // Same shape as getCommittedVersion.
  return errorId_(DbCode::GETACTUALVERSION, {DbArg::u(oid)}, id);
}

bool DBStub::getFinalVersion(const ObjectID& oid, ObjectID& id) {
  const char op[] = "DBStub::getFinalVersion";
  traceOp(op);
  traceArg(op, "oid:", oid);
  // Same shape as getCommittedVersion.
  return errorId_(DbCode::GETFINALVERSION, {DbArg::u(oid)}, id);
}

bool DBStub::commitVersion(const ObjectID& oid, uint32_t major, uint32_t minor, ObjectID& id) {
  const char op[] = "DBStub::commitVersion";
  traceOp(op);
  traceVersionArgs(op, "oid:", oid, major, minor);
  // Sends the id with its major and minor numbers; id is written only on success.
  return errorId_(DbCode::COMMITVERSION, {DbArg::u(oid), DbArg::u(major), DbArg::u(minor)}, id);
}

bool DBStub::getVersionHistory(const ObjectID& oid, ObjIdArray& ids) {
  const char op[] = "DBStub::getVersionHistory";
  traceOp(op);
  traceArg(op, "oid:", oid);
  // ids stays untouched on failure.
  if (!request_(op, false, DbCode::GETVERSIONHISTORY, {DbArg::u(oid)}) || !success_) return false;
  takeIds_(ids);
  return true;
}

bool DBStub::LinkDocumentVersion(const ObjectID& oid, uint32_t major, uint32_t minor,
                                 const ObjectID& destination) {
  const char op[] = "DBStub::LinkDocumentVersion";
  traceOp(op);
  traceVersionArgs(op, "oid:", oid, major, minor);
  traceArg(op, "destination:", destination);
  // The destination goes last, after the version numbers.
  return request_(op, false, DbCode::ZR_LINKDOCUMENTVERSION,
                  {DbArg::u(oid), DbArg::u(major), DbArg::u(minor), DbArg::u(destination)}) &&
         success_;
}

bool DBStub::insertVersion(const ObjectID& sequence, uint32_t major, uint32_t minor,
                           const RString& first, const RString& second, ObjectID& newId) {
  const char op[] = "DBStub::insertVersion";
  traceOp(op);
  traceVersionArgs(op, "sequence_id : ", sequence, major, minor);
  // newId is written only on success.
  return errorId_(
      DbCode::ZR_INSERT_VERSION,
      {DbArg::u(sequence), DbArg::u(major), DbArg::u(minor), DbArg::c(first), DbArg::c(second)},
      newId);
}

bool DBStub::deleteVersion(const ObjectID& sequence, uint32_t major, uint32_t minor,
                           RString& text) {
  const char op[] = "DBStub::deleteVersion";
  traceOp(op);
  traceVersionArgs(op, "sequence_id : ", sequence, major, minor);
  if (!request_(op, false, DbCode::ZR_DELETE_VERSION,
                {DbArg::u(sequence), DbArg::u(major), DbArg::u(minor)}) ||
      !success_)
    return false;
  // The reply form of this code fills record_, which is handed out as text.
  text = record_;
  return true;
}

bool DBStub::freeVersion(const ObjectID& sequence, uint32_t major, uint32_t minor) {
  const char op[] = "DBStub::freeVersion";
  traceOp(op);
  traceVersionArgs(op, "sequence_id : ", sequence, major, minor);
  // True only when the reply came and reported success.
  return request_(op, false, DbCode::ZR_FREE_VERSION,
                  {DbArg::u(sequence), DbArg::u(major), DbArg::u(minor)}) &&
         success_;
}

bool DBStub::changeVersion(const ObjectID& oid, const RString& change) {
  const char op[] = "DBStub::changeVersion";
  traceOp(op);
  traceArg(op, "oid:", oid);
  // Like ChangeObject, for versions.
  return request_(op, false, DbCode::ZR_CHANGE_VERSION, {DbArg::u(oid), DbArg::s(change)}) &&
         success_;
}

// ---- Configurations

bool DBStub::insertConfiguration(const ObjectID& root, uint32_t major, uint32_t minor,
                                 const RString& comment, ObjectID& id) {
  const char op[] = "DBStub::insertConfiguration";
  traceOp(op);
  traceVersionArgs(op, "root_id : ", root, major, minor);
  // id is written only on success.
  return errorId_(DbCode::ZR_INSERT_CONFIGURATION,
                  {DbArg::u(root), DbArg::u(major), DbArg::u(minor), DbArg::c(comment)}, id);
}

bool DBStub::deleteConfiguration(const ObjectID& root, uint32_t major, uint32_t minor,
                                 ObjectID& id) {
  const char op[] = "DBStub::deleteConfiguration";
  traceOp(op);
  traceVersionArgs(op, "root_id : ", root, major, minor);
  // Same shape as insertConfiguration without the comment.
  return errorId_(DbCode::ZR_DELETE_CONFIGURATION,
                  {DbArg::u(root), DbArg::u(major), DbArg::u(minor)}, id);
}

bool DBStub::getConfigurationHistory(const ObjectID& root, int32_t& count, DbLengths& lengths,
                                     RString& text) {
  const char op[] = "DBStub::getConfigurationHistory";
  traceOp(op);
  traceArg(op, "root_id : ", root);
  // count, lengths and text stay untouched unless the reply came and reported success.
  if (!request_(op, false, DbCode::ZR_GET_CONFIGURATION_HISTORY, {DbArg::u(root)}) || !success_)
    return false;
  count = count_;
  lengths.swap(lengths_);
  lengths_.clear();
  text = text_;
  return true;
}

// ---- Progress records

bool DBStub::startProgress(ObjectID& id) {
  traceOp("DBStub::startProgress:");
  // Sends no arguments; the new id comes back as the result id.
  return errorId_(DbCode::ZR_START_PROGRESS, {}, id);
}

bool DBStub::endProgress(const ObjectID& id) {
  const char op[] = "DBStub::endProgress";
  traceOp(op);
  traceArg(op, "oid:", id);
  // True only when the reply came and reported success.
  return request_(op, false, DbCode::ZR_END_PROGRESS, {DbArg::u(id)}) && success_;
}

bool DBStub::updateProgressStatus(const ObjectID& id, const RString& status) {
  const char op[] = "DBStub::updateProgressStatus";
  traceOp(op);
  traceArg(op, "oid:", id);
  // The status text goes out after the id.
  return request_(op, false, DbCode::ZR_UPDATE_PROGRESS_STATUS, {DbArg::u(id), DbArg::c(status)}) &&
         success_;
}

bool DBStub::getProgressStatus(const ObjectID& id, RString& status) {
  const char op[] = "DBStub::getProgressStatus";
  traceOp(op);
  traceArg(op, "oid:", id);
  if (!request_(op, false, DbCode::ZR_GET_PROGRESS_STATUS, {DbArg::u(id)}) || !success_)
    return false;
  // The status comes back in record_.
  status = record_;
  return true;
}

// ---- Open links, hints and destinations

bool DBStub::prepareOpenLinks(const ObjectID& oid, uint32_t hintType, ObjIdArray& ids) {
  const char op[] = "DBStub::prepareOpenLinks";
  traceOp(op);
  traceArg(op, "oid:", oid);
  // ids stays untouched on failure.
  if (!request_(op, false, DbCode::ZR_PREPARE_OPEN_LINKS, {DbArg::u(oid), DbArg::u(hintType)}) ||
      !success_)
    return false;
  takeIds_(ids);
  return true;
}

bool DBStub::closeOpenLinks(const ObjectID& oid, uint32_t hintType, const ObjIdArray& ids) {
  const char op[] = "DBStub::closeOpenLinks";
  traceOp(op);
  traceArg(op, "oid:", oid);
  zr_trace("+++ before oid-array send");
  const bool ok =
      request_(op, false, DbCode::ZR_CLOSE_OPEN_LINKS,
               {DbArg::u(oid), DbArg::u(hintType), DbArg::a(ids)}, "+++ after oid-array send");
  zr_trace("+++ after flush, run");
  return ok && success_;
}

bool DBStub::composeHint(const ObjectID& oid, RString& hint) {
  const char op[] = "DBStub::composeHint";
  traceOp(op);
  traceArg(op, "oid:", oid);
  if (!request_(op, false, DbCode::ZR_COMPOSE_HINT, {DbArg::u(oid)}) || !success_) return false;
  // The hint comes back in text_.
  hint = text_;
  return true;
}

bool DBStub::sourcesOfDestination(const ObjectID& oid, ObjIdArray& sources) {
  const char op[] = "DBStub::sourcesOfDestination";
  traceOp(op);
  traceArg(op, "oid:", oid);
  if (!request_(op, false, DbCode::ZR_SOURCES_OF_DESTINATION, {DbArg::u(oid)}) || !success_)
    return false;
  // sources stays untouched on failure.
  takeIds_(sources);
  return true;
}

bool DBStub::removeDestinations(const ObjectID& oid, const RString& hint,
                                const ObjIdArray& sources) {
  const char op[] = "DBStub::removeDestinations";
  traceOp(op);
  traceArg(op, "oid:", oid);
  // The hint goes out between the id and the sources.
  return request_(op, false, DbCode::ZR_REMOVE_DESTINATIONS,
                  {DbArg::u(oid), DbArg::c(hint), DbArg::a(sources)}) &&
         success_;
}

// ---- Users, identification, commands and verbosity

void DBStub::Identify(int32_t encrypted, const RString& user, const RString& password,
                      const RString& clientInfo, const RString& host) {
  // A failed identification must never leave the previous answer behind.
  identifyAnswer_ = RString();
  // A zero-timeout pass first handles input that is already there, e.g. a pushed message, before
  // identifying.
  if (errorState_ != kConnection) {
    long sec = 0, usec = 0;
    Dispatcher::instance()->dispatch_timeout(sec, usec);
  }
  // Servers at or below this version take only the first three arguments.
  if (older_(DbVersion::kOldIdentify))
    request_("DBStub::Identify", false, DbCode::IDENTIFY,
             {DbArg::i(encrypted), DbArg::s(user), DbArg::s(password)});
  else
    request_("DBStub::Identify", false, DbCode::IDENTIFY,
             {DbArg::i(encrypted), DbArg::s(user), DbArg::s(password), DbArg::s(clientInfo),
              DbArg::s(host)});
}

bool DBStub::userInGroups(const RString& user, const RString& groups) {
  const char op[] = "DBStub::userInGroups";
  traceOp(op);
  traceArg(op, "user: ", std::string(user.chars()));
  traceArg(op, "groups: ", std::string(groups.chars()));
  // True only when the reply came and confirms membership.
  return request_(op, false, DbCode::USERINGROUPS, {DbArg::c(user), DbArg::c(groups)}) && success_;
}

bool DBStub::getGroupsOfUser(const RString& uid, uint32_t mode, RString& groups) {
  const char op[] = "DBStub::getGroupsOfUser";
  traceOp(op);
  traceArg(op, "uid : ", std::string(uid.chars()));
  traceArg(op, "mode : ", mode);
  if (!request_(op, false, DbCode::ZR_GET_GROUPS_OF_USER, {DbArg::c(uid), DbArg::u(mode)}) ||
      !success_)
    return false;
  // The groups come back in text_.
  groups = text_;
  return true;
}

bool DBStub::Command(const RString& command, RString& answer) {
  // Flag 1 asks for an answer. The return says only that a reply came; success_ is not checked.
  if (!request_("DBStub::Command", false, DbCode::COMMAND, {DbArg::i(1), DbArg::s(command)}))
    return false;
  answer = text_;
  return true;
}

void DBStub::CommandNoReply(const RString& command) {
  // Flag 0 form with no reply; the pass first handles input already there.
  oneWay_(true, DbCode::COMMAND, {DbArg::i(0), DbArg::s(command)});
}

// One-way, like CommandNoReply.
void DBStub::SetVerbose(int32_t level) { oneWay_(true, DbCode::SETVERBOSE, {DbArg::i(level)}); }

// Looks a collection up by name: the name is folded to ASCII, queried as "Name=<name>", and the
// first match whose record says DocumentType=collection wins.
ObjectID DBStub::findCollectionByName(const RString& name) {
  RString folded(name);
  folded.foldToAscii();
  RString query("Name=");
  query += folded;
  ObjIdArray ids;
  RString text;
  // A failed query and an empty result both give an empty ObjectID.
  if (!GetObjByQuery(query, ids, text)) return ObjectID();
  for (int32_t i = 0; i < ids.count(); ++i) {
    RString record;
    // Each candidate costs one GetObject round trip; candidates whose fetch fails are skipped.
    if (GetObject(ids[i], record) && valueOf(record, "DocumentType=") == "collection")
      return ids[i];
  }
  return ObjectID();
}
