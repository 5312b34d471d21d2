/*
 * Implements the per-request actions of the document cache client. Each subclass constructor
 * copies its request arguments, points the base's result pointers at the caller's variables and
 * calls accept_ to register the reply codes it takes. send() then writes the request through the
 * shared ProtocolBase, and args_() carries the action's reference. When a reply comes, execute()
 * dispatches through the table that accept_ filled: a reply function reads the fields into locals,
 * copies them to the caller only on a clean read, and ends in finish_, which marks the action
 * done. The expected order is constructor, send(), then execute(); result pointers must stay valid
 * until the reply is handled.
 */
#include "common/doccache/stub/dcstubaction.h"

#include "common/utils/zrassert.h"

namespace {
// Source path given to every ZR_ASSERT in this file, so all fatal assertions for a missing result
// pointer report the same location.
const char kPath[] = "src/common/doccache/stub/dcstub";

// The process-wide reference counter; 0 is the server's IAMHERE.
int32_t g_nextReference = 1;

// An ERROR reply carries a class-4 value; anything else arrives as code 51.
DcError badFields() { return DcError(DcErrorBase::kBadRequest); }
}  // namespace

// Reads the counter without advancing it, so it returns the reference the next constructed action
// will take and uses up nothing.
int32_t DcStubAction::nextReference() { return g_nextReference; }

// The reference is taken at construction, so an action built but never sent still uses up a
// number; two actions built in a row get n and n+1. Every result pointer starts nil and error_
// starts as no error, and subclasses set the pointers they need before calling accept_.
DcStubAction::DcStubAction(const TransparentIOPtr& io, const ZRRpcNegotiaterPtr& neg,
                           ProtocolBase* protocol)
    : ZRRpcReader_IVStyle(io, kReplyCount, neg),
      protocol_(protocol),
      ref_(g_nextReference++),
      done_(false),
      error_(DcErrorBase::kNoError),
      lrn_(nullptr),
      data_(nullptr),
      objs_(nullptr),
      bool_(nullptr),
      int_(nullptr),
      long_(nullptr),
      address_(nullptr),
      header_(nullptr) {}

DcStubAction::~DcStubAction() { exit_(); }

// Fills the base's function table by reply code. first and second, when not negative, index
// kFunctions directly, so they must lie between 0 and kReplyCount - 1. For example, SGet passes
// kDATA and kCHUNK, so its table holds ERROR, DATA and CHUNK, and any other code goes to the
// unexpected-reply path in execute.
void DcStubAction::accept_(int32_t first, int32_t second) {
  // Indexed by reply code; the slot at index 2 holds no function.
  static const ZRRpcIVFunction kFunctions[kReplyCount] = {
      &receiveOK,   &receiveERROR, nullptr,      &receiveTHELRN,  &receiveDATA, &receiveBOOLINT,
      &receiveBOOL, &receiveINT,   &receiveLONG, &receiveADDRESS, &receiveCHUNK};
  // ERROR is always entered, whatever success replies follow, so every action can end on a server
  // error.
  setFunction(ProtocolBase::kERROR, &receiveERROR);
  if (first >= 0) setFunction(first, kFunctions[first]);
  if (second >= 0) setFunction(second, kFunctions[second]);
}

// Every reply function in this file returns true, so a false result here means the base dispatch
// found no function for the reply's code.
void DcStubAction::execute(ZRRpcIRequestPtr& request) {
  if (ZRRpcReader_IVStyle::execute(this, request)) return;
  // No function for this reply code: the request it answers is over.
  zr_tracef("DcStubAction::execute(): ref %d: unexpected reply %u", ref_,
            static_cast<unsigned>(request->req()));
  // Setting done_ ends the caller's wait for this reference; the result pointers keep whatever
  // they held.
  error_ = DcError(DcErrorBase::kRemoteStrange);
  done_ = true;
}

DcStubAction* DcStubAction::self_(ZRRpcReader_IVStyle* r) { return static_cast<DcStubAction*>(r); }

// Common ending of every reply function. A failed read replaces error_ with the bad-request error.
// A clean read leaves error_ as it was, so a value set earlier through setError survives a
// successful reply. It always returns true, so the reply counts as handled.
bool DcStubAction::finish_(DcStubAction* a, const DcError& read) {
  if (read.failed()) {
    zr_tracef("DcStubAction: ref %d: malformed reply", a->ref_);
    a->error_ = badFields();
  }
  a->done_ = true;
  return true;
}

bool DcStubAction::receiveOK(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr&) {
  zr_trace("DcStubAction::receiveOK()");
  // OK carries no fields, so a clean read is passed and the action just ends.
  return finish_(self_(r), DcError(DcErrorBase::kNoError));
}

// On a clean read the server's code becomes the action's error. On a malformed ERROR, finish_ sets
// the bad-request error instead. No result pointer is written in either case.
bool DcStubAction::receiveERROR(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr&) {
  zr_trace("DcStubAction::receiveERROR()");
  DcStubAction* a = self_(r);
  DcError e(DcErrorBase::kNoError);
  const DcError read = a->protocol_->readERROR(e);
  if (read.ok()) {
    // An ERROR that says "no error" must not pass for the expected reply.
    a->error_ = e.ok() ? DcError(DcErrorBase::kRemoteStrange) : e;
    a->done_ = true;
    return true;
  }
  // Reached only when readERROR failed, so finish_ records the bad-request error.
  return finish_(a, read);
}

// THELRN fills an LRN and a checksum text; both go into locals and reach the caller together, only
// on a clean read.
bool DcStubAction::receiveTHELRN(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr&) {
  zr_trace("DcStubAction::receiveTHELRN()");
  DcStubAction* a = self_(r);
  ZR_ASSERT(a->lrn_ != nullptr, "DcStubAction::receiveTHELRN(): lrn_ nil", kPath);
  ZR_ASSERT(a->data_ != nullptr, "DcStubAction::receiveTHELRN(): data_ nil", kPath);
  LRN lrn;
  // checksum starts as a copy of the caller's current text and is read into; the caller's variable
  // is overwritten only after readTHELRN succeeds.
  RString checksum = *a->data_;
  const DcError read = a->protocol_->readTHELRN(lrn, checksum);
  if (read.ok()) {
    *a->lrn_ = lrn;
    *a->data_ = checksum;
  }
  return finish_(a, read);
}

// A DATA reply goes either to a plain text through data_ or to an object list through objs_; the
// two assertions require exactly one of them to be set.
bool DcStubAction::receiveDATA(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr&) {
  zr_trace("DcStubAction::receiveDATA()");
  DcStubAction* a = self_(r);
  ZR_ASSERT(a->data_ != nullptr || a->objs_ != nullptr,
            "DcStubAction::receiveDATA(): either data_ or objs_ nil", kPath);
  ZR_ASSERT(a->data_ == nullptr || a->objs_ == nullptr,
            "DcStubAction::receiveDATA(): data_ and objs_ non-nil (1)", kPath);
  // The text is read into a local, so a malformed DATA reply leaves the caller's variables
  // unchanged.
  RString text;
  const DcError read = a->protocol_->readDATA(text);
  if (read.ok()) {
    if (a->data_ != nullptr) {
      *a->data_ = text;
    } else {
      // The list is parsed from the reply text plus extra_, which among these constructors only
      // SRemoteAnyToStub's list form sets. If parsing fails, the action ends with the bad-request
      // error and *objs_ keeps its old contents, even though the read itself was clean.
      DcObjects list(text, a->extra_);
      if (list.failed()) return finish_(a, badFields());
      *a->objs_ = list;
    }
  }
  return finish_(a, read);
}

// BOOLINT answers with a flag, a text and a number. All three result pointers must be set, and all
// three are written together only on a clean read.
bool DcStubAction::receiveBOOLINT(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr&) {
  zr_trace("DcStubAction::receiveBOOLINT()");
  DcStubAction* a = self_(r);
  ZR_ASSERT(a->data_ != nullptr && a->int_ != nullptr && a->bool_ != nullptr,
            "DcStubAction::receiveBOOLINT(): one of data_, int_ and bool_ nil", kPath);
  bool flag = false;
  RString text;
  int32_t number = 0;
  const DcError read = a->protocol_->readBOOLINT(flag, text, number);
  if (read.ok()) {
    *a->bool_ = flag;
    *a->data_ = text;
    *a->int_ = number;
  }
  return finish_(a, read);
}

bool DcStubAction::receiveBOOL(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr&) {
  zr_trace("DcStubAction::receiveBOOL()");
  DcStubAction* a = self_(r);
  ZR_ASSERT(a->bool_ != nullptr, "DcStubAction::receiveBOOL(): bool_ nil", kPath);
  // Local flag, so a malformed BOOL reply leaves *bool_ untouched.
  bool flag = false;
  const DcError read = a->protocol_->readBOOL(flag);
  if (read.ok()) *a->bool_ = flag;
  return finish_(a, read);
}

bool DcStubAction::receiveINT(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr&) {
  zr_trace("DcStubAction::receiveINT()");
  DcStubAction* a = self_(r);
  ZR_ASSERT(a->int_ != nullptr, "DcStubAction::receiveINT(): int_ nil", kPath);
  int32_t number = 0;
  const DcError read = a->protocol_->readINT(number);
  if (read.ok()) *a->int_ = number;
  return finish_(a, read);
}

// LONG is read into an int32_t, the same type as INT; the two differ only in reply code and in the
// result pointer they write.
bool DcStubAction::receiveLONG(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr&) {
  zr_trace("DcStubAction::receiveLONG()");
  DcStubAction* a = self_(r);
  ZR_ASSERT(a->long_ != nullptr, "DcStubAction::receiveLONG(): long_ nil", kPath);
  int32_t number = 0;
  const DcError read = a->protocol_->readLONG(number);
  if (read.ok()) *a->long_ = number;
  return finish_(a, read);
}

bool DcStubAction::receiveADDRESS(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr&) {
  zr_trace("DcStubAction::receiveADDRESS()");
  DcStubAction* a = self_(r);
  ZR_ASSERT(a->address_ != nullptr, "DcStubAction::receiveADDRESS(): address_ nil", kPath);
  // The address is read into a local and copied to address_ only on a clean read.
  INETAddress address;
  const DcError read = a->protocol_->readADDRESS(address);
  if (read.ok()) *a->address_ = address;
  return finish_(a, read);
}

// CHUNK carries a header and the data, so it needs both header_ and data_. A DATA reply to the
// same request (SGet, SGetQuenta) fills only data_ and leaves the caller's header alone.
bool DcStubAction::receiveCHUNK(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr&) {
  zr_trace("DcStubAction::receiveCHUNK()");
  DcStubAction* a = self_(r);
  ZR_ASSERT(a->header_ != nullptr, "DcStubAction::receiveCHUNK(): header_ nil", kPath);
  ZR_ASSERT(a->data_ != nullptr, "DcStubAction::receiveCHUNK(): data_ nil", kPath);
  ZRDcHeader header;
  RString text;
  const DcError read = a->protocol_->readCHUNK(header, text);
  if (read.ok()) {
    *a->header_ = header;
    *a->data_ = text;
  }
  return finish_(a, read);
}

// ---- The requests ----

SInit::SInit(DC_ACTION_CONN) : DcStubAction(io, neg, p) { accept_(ProtocolBase::kOK); }
// INIT has no fields beyond the reference that args_() carries.
DcError SInit::send() { return protocol_->writeINIT(args_()); }

// The document is copied into doc_, so the caller's LRN need not outlive the constructor; only OK
// or ERROR ends this action.
SRemove::SRemove(DC_ACTION_CONN, const LRN& doc) : DcStubAction(io, neg, p), doc_(doc) {
  accept_(ProtocolBase::kOK);
}
DcError SRemove::send() { return protocol_->writeREMOVE(args_(), doc_); }

// lrn and checksum are kept as raw pointers and written by receiveTHELRN, so both must outlive the
// reply.
SMakeLink::SMakeLink(DC_ACTION_CONN, const RString& text, LRN& lrn, RString& checksum)
    : DcStubAction(io, neg, p), text_(text) {
  lrn_ = &lrn;
  data_ = &checksum;
  accept_(ProtocolBase::kTHELRN);
}
DcError SMakeLink::send() { return protocol_->writeMAKELINK(args_(), text_); }

// Like SMakeLink, PUT is answered by THELRN into the caller's lrn and checksum.
SPut::SPut(DC_ACTION_CONN, const RString& content, int32_t docType, LRN& lrn, RString& checksum)
    : DcStubAction(io, neg, p), content_(content), docType_(docType) {
  lrn_ = &lrn;
  data_ = &checksum;
  accept_(ProtocolBase::kTHELRN);
}
DcError SPut::send() { return protocol_->writePUT(args_(), content_, docType_); }

// header_ and data_ are both set because either a DATA or a CHUNK reply may answer GET.
SGet::SGet(DC_ACTION_CONN, ZRDcHeader& header, RString& data, const LRN& doc,
           const ZRRangeSpec& range)
    : DcStubAction(io, neg, p), doc_(doc), range_(range) {
  header_ = &header;
  data_ = &data;
  accept_(ProtocolBase::kDATA, ProtocolBase::kCHUNK);
}
DcError SGet::send() { return protocol_->writeGET(args_(), doc_, range_); }

// Same reply handling as SGet, with a QuentaPath in place of an LRN.
SGetQuenta::SGetQuenta(DC_ACTION_CONN, ZRDcHeader& header, RString& data, const QuentaPath& path,
                       const ZRRangeSpec& range)
    : DcStubAction(io, neg, p), path_(path), range_(range) {
  header_ = &header;
  data_ = &data;
  accept_(ProtocolBase::kDATA, ProtocolBase::kCHUNK);
}
DcError SGetQuenta::send() { return protocol_->writeGETQN(args_(), path_, range_); }

// No result pointer is set, so success is reported only through the action's error; the request
// fields are copies that send() writes.
SSend::SSend(DC_ACTION_CONN, const RString& host, int32_t port, const LRN& doc,
             const ZRRangeSpec& range, int32_t refno)
    : DcStubAction(io, neg, p), host_(host), port_(port), doc_(doc), range_(range), refno_(refno) {
  accept_(ProtocolBase::kOK);
}
DcError SSend::send() { return protocol_->writeSEND(args_(), host_, port_, doc_, range_, refno_); }

SSendQuenta::SSendQuenta(DC_ACTION_CONN, const RString& host, int32_t port, const QuentaPath& path,
                         const ZRRangeSpec& range, int32_t refno)
    : DcStubAction(io, neg, p),
      host_(host),
      port_(port),
      path_(path),
      range_(range),
      refno_(refno) {
  accept_(ProtocolBase::kOK);
}
DcError SSendQuenta::send() {
  return protocol_->writeSENDQN(args_(), host_, port_, path_, range_, refno_);
}

// RECEIVE is answered by THELRN, which fills the caller's lrn and checksum.
SReceive::SReceive(DC_ACTION_CONN, const RString& host, int32_t port, int32_t docType, LRN& lrn,
                   RString& checksum)
    : DcStubAction(io, neg, p), host_(host), port_(port), docType_(docType) {
  lrn_ = &lrn;
  data_ = &checksum;
  accept_(ProtocolBase::kTHELRN);
}
DcError SReceive::send() { return protocol_->writeRECEIVE(args_(), host_, port_, docType_); }

// The statistics text arrives as a DATA reply into the caller's text.
SGetStat::SGetStat(DC_ACTION_CONN, RString& text) : DcStubAction(io, neg, p) {
  data_ = &text;
  accept_(ProtocolBase::kDATA);
}
DcError SGetStat::send() { return protocol_->writeGETSTAT(args_()); }

// INCORPORATE is answered by THELRN, like PUT.
SIncorporate::SIncorporate(DC_ACTION_CONN, const RString& text, int32_t docType, LRN& lrn,
                           RString& checksum)
    : DcStubAction(io, neg, p), text_(text), docType_(docType) {
  lrn_ = &lrn;
  data_ = &checksum;
  accept_(ProtocolBase::kTHELRN);
}
DcError SIncorporate::send() { return protocol_->writeINCORPORATE(args_(), text_, docType_); }

// Text form: last_ is default-constructed and objs_ stays nil, so receiveDATA writes the reply
// into out.
SGopherToStub::SGopherToStub(DC_ACTION_CONN, RString& out, const RString& host, int32_t port,
                             int32_t gopherType, const RString& selector, bool flag)
    : DcStubAction(io, neg, p),
      host_(host),
      port_(port),
      gopherType_(gopherType),
      selector_(selector),
      flag_(flag) {
  data_ = &out;
  accept_(ProtocolBase::kDATA);
}
// List form: the caller's extra text goes into last_, which send() writes as the request's last
// field. extra_ is not set here, so receiveDATA parses the list with the base's default extra_.
SGopherToStub::SGopherToStub(DC_ACTION_CONN, DcObjects& out, const RString& host, int32_t port,
                             int32_t gopherType, const RString& selector, bool flag,
                             const RString& extra)
    : DcStubAction(io, neg, p),
      host_(host),
      port_(port),
      gopherType_(gopherType),
      selector_(selector),
      flag_(flag),
      last_(extra) {
  objs_ = &out;
  accept_(ProtocolBase::kDATA);
}
// last_ is the final field of GETGOPHER in both forms.
DcError SGopherToStub::send() {
  return protocol_->writeGETGOPHER(args_(), host_, port_, gopherType_, selector_, flag_, last_);
}

// Only forwards to SGopherToStub's protected list constructor; it adds no fields and no reply
// handling.
SGopherChildrenToStub::SGopherChildrenToStub(DC_ACTION_CONN, DcObjects& out, const RString& host,
                                             int32_t port, int32_t gopherType,
                                             const RString& selector, bool flag,
                                             const RString& additional)
    : SGopherToStub(io, neg, p, out, host, port, gopherType, selector, flag, additional) {}

SGopherToClient::SGopherToClient(DC_ACTION_CONN, const RString& clientHost, int32_t clientPort,
                                 const RString& host, int32_t port, int32_t gopherType,
                                 const RString& selector, bool flag, int32_t refno)
    : DcStubAction(io, neg, p),
      clientHost_(clientHost),
      clientPort_(clientPort),
      host_(host),
      port_(port),
      gopherType_(gopherType),
      selector_(selector),
      flag_(flag),
      refno_(refno) {
  accept_(ProtocolBase::kOK);
}
// A default-constructed RString fills the field where SGopherToStub passes last_.
DcError SGopherToClient::send() {
  return protocol_->writeSENDGOPHER(args_(), clientHost_, clientPort_, host_, port_, gopherType_,
                                    selector_, flag_, RString(), refno_);
}

// The page text arrives as a DATA reply into out.
SWWWToStub::SWWWToStub(DC_ACTION_CONN, RString& out, const RString& host, int32_t port,
                       const RString& path)
    : DcStubAction(io, neg, p), host_(host), port_(port), path_(path) {
  data_ = &out;
  accept_(ProtocolBase::kDATA);
}
DcError SWWWToStub::send() { return protocol_->writeGETWWW(args_(), host_, port_, path_); }

SWWWToClient::SWWWToClient(DC_ACTION_CONN, const RString& clientHost, int32_t clientPort,
                           const RString& host, int32_t port, const RString& path, int32_t refno)
    : DcStubAction(io, neg, p),
      clientHost_(clientHost),
      clientPort_(clientPort),
      host_(host),
      port_(port),
      path_(path),
      refno_(refno) {
  accept_(ProtocolBase::kOK);
}
DcError SWWWToClient::send() {
  return protocol_->writeSENDWWW(args_(), clientHost_, clientPort_, host_, port_, path_, refno_);
}

// BOOLINT fills cached, text and value together; all three must outlive the reply.
SIsCachedQuestion::SIsCachedQuestion(DC_ACTION_CONN, const CacheKey& key, int32_t number,
                                     bool& cached, RString& text, int32_t& value)
    : DcStubAction(io, neg, p), key_(key), number_(number) {
  zr_trace("SIsCachedQuestion::SIsCachedQuestion()");
  bool_ = &cached;
  data_ = &text;
  int_ = &value;
  accept_(ProtocolBase::kBOOLINT);
}
DcError SIsCachedQuestion::send() { return protocol_->writeISCACHED(args_(), key_, number_); }

// INSERTCACHE is answered only by OK or ERROR, so nothing is written back to the caller.
SInsertCache::SInsertCache(DC_ACTION_CONN, const RString& content, int32_t docType,
                           const CacheKey& key, int32_t number)
    : DcStubAction(io, neg, p), content_(content), docType_(docType), key_(key), number_(number) {
  accept_(ProtocolBase::kOK);
}
DcError SInsertCache::send() {
  return protocol_->writeINSERTCACHE(args_(), content_, docType_, key_, number_);
}

// The result arrives as a DATA reply into out; key_, first_ and second_ are copies written by
// send().
SRemoteKvToStub::SRemoteKvToStub(DC_ACTION_CONN, RString& out, const CacheKey& key, int32_t first,
                                 int32_t second)
    : DcStubAction(io, neg, p), key_(key), first_(first), second_(second) {
  zr_trace("SRemoteKvToStub::SRemoteKvToStub()");
  data_ = &out;
  accept_(ProtocolBase::kDATA);
}
DcError SRemoteKvToStub::send() {
  return protocol_->writeGETREMOTEKV(args_(), key_, first_, second_);
}

// BOOL reply into stored; a malformed reply leaves stored as it was.
SIsStoredKVQuestion::SIsStoredKVQuestion(DC_ACTION_CONN, const LRN& doc, bool& stored)
    : DcStubAction(io, neg, p), doc_(doc) {
  zr_trace("SIsStoredKVQuestion::SIsStoredKVQuestion()");
  bool_ = &stored;
  accept_(ProtocolBase::kBOOL);
}
DcError SIsStoredKVQuestion::send() { return protocol_->writeISSTOREDKV(args_(), doc_); }

// Same as SIsStoredKVQuestion, keyed by a QuentaPath.
SIsStoredQNQuestion::SIsStoredQNQuestion(DC_ACTION_CONN, const QuentaPath& path, bool& stored)
    : DcStubAction(io, neg, p), path_(path) {
  zr_trace("SIsStoredQNQuestion::SIsStoredQNQuestion()");
  bool_ = &stored;
  accept_(ProtocolBase::kBOOL);
}
DcError SIsStoredQNQuestion::send() { return protocol_->writeISSTOREDQN(args_(), path_); }

SRemoteKvToClient::SRemoteKvToClient(DC_ACTION_CONN, const RString& clientHost, int32_t clientPort,
                                     const CacheKey& key, int32_t first, int32_t second,
                                     int32_t refno)
    : DcStubAction(io, neg, p),
      clientHost_(clientHost),
      clientPort_(clientPort),
      key_(key),
      first_(first),
      second_(second),
      refno_(refno) {
  zr_trace("SRemoteKvToClient::SRemoteKvToClient()");
  accept_(ProtocolBase::kOK);
}
DcError SRemoteKvToClient::send() {
  return protocol_->writeSENDREMOTEKV(args_(), clientHost_, clientPort_, key_, first_, second_,
                                      refno_);
}

// Text form: objs_ stays nil, so receiveDATA writes the reply text into out.
SRemoteAnyToStub::SRemoteAnyToStub(DC_ACTION_CONN, RString& out, const RString& object,
                                   const RString& additional)
    : DcStubAction(io, neg, p), object_(object), additional_(additional) {
  zr_trace("SRemoteAnyToStub::SRemoteAnyToStub()");
  data_ = &out;
  accept_(ProtocolBase::kDATA);
}
// List form: listText becomes extra_, which receiveDATA passes to DcObjects together with the
// reply text.
SRemoteAnyToStub::SRemoteAnyToStub(DC_ACTION_CONN, DcObjects& out, const RString& object,
                                   const RString& additional, const RString& listText)
    : DcStubAction(io, neg, p), object_(object), additional_(additional) {
  objs_ = &out;
  extra_ = listText;
  accept_(ProtocolBase::kDATA);
}
// The stored object text is assigned to a local Object, and that Object, not the text, is what
// writeGETREMOTE receives.
DcError SRemoteAnyToStub::send() {
  Object object;
  object = object_;
  return protocol_->writeGETREMOTE(args_(), object, additional_);
}

SRemoteAnyChildrenToStub::SRemoteAnyChildrenToStub(DC_ACTION_CONN, DcObjects& out,
                                                   const RString& object, const RString& additional,
                                                   const RString& listText)
    : SRemoteAnyToStub(io, neg, p, out, object, additional, listText) {
  zr_trace("SRemoteAnyChildrenToStub::SRemoteAnyChildrenToStub()");
}

SRemoteAnyToClient::SRemoteAnyToClient(DC_ACTION_CONN, const RString& clientHost,
                                       int32_t clientPort, const RString& object,
                                       const RString& additional, int32_t refno)
    : DcStubAction(io, neg, p),
      clientHost_(clientHost),
      clientPort_(clientPort),
      object_(object),
      additional_(additional),
      refno_(refno) {
  zr_trace("SRemoteAnyToClient::SRemoteAnyToClient()");
  accept_(ProtocolBase::kOK);
}
// Same text-to-Object assignment as SRemoteAnyToStub::send().
DcError SRemoteAnyToClient::send() {
  Object object;
  object = object_;
  return protocol_->writeSENDREMOTE(args_(), clientHost_, clientPort_, object, additional_, refno_);
}

// SETWRITELOCK, RELEASEWRITELOCK and FLUSH carry no fields and take OK, so their outcome is only
// the action's error.
SSetWriteLock::SSetWriteLock(DC_ACTION_CONN) : DcStubAction(io, neg, p) {
  zr_trace("SSetWriteLock::SSetWriteLock()");
  accept_(ProtocolBase::kOK);
}
DcError SSetWriteLock::send() { return protocol_->writeSETWRITELOCK(args_()); }

SReleaseWriteLock::SReleaseWriteLock(DC_ACTION_CONN) : DcStubAction(io, neg, p) {
  zr_trace("SReleaseWriteLock::SReleaseWriteLock()");
  accept_(ProtocolBase::kOK);
}
DcError SReleaseWriteLock::send() { return protocol_->writeRELEASEWRITELOCK(args_()); }

SFlush::SFlush(DC_ACTION_CONN) : DcStubAction(io, neg, p) {
  zr_trace("SFlush::SFlush()");
  accept_(ProtocolBase::kOK);
}
DcError SFlush::send() { return protocol_->writeFLUSH(args_()); }

// The level is copied and written by send(); only OK or ERROR ends the action.
SSetVerbose::SSetVerbose(DC_ACTION_CONN, int32_t level) : DcStubAction(io, neg, p), level_(level) {
  accept_(ProtocolBase::kOK);
}
DcError SSetVerbose::send() { return protocol_->writeSETVERBOSE(args_(), level_); }

// DATA reply into out; the object goes out through the same Object conversion in send().
SCGIToMemory::SCGIToMemory(DC_ACTION_CONN, RString& out, const RString& object,
                           const RString& additional)
    : DcStubAction(io, neg, p), object_(object), additional_(additional) {
  zr_trace("SCGIToMemory::SCGIToMemory()");
  data_ = &out;
  accept_(ProtocolBase::kDATA);
}
DcError SCGIToMemory::send() {
  Object object;
  object = object_;
  return protocol_->writeGETCGI(args_(), object, additional_);
}

SCGIToClient::SCGIToClient(DC_ACTION_CONN, const RString& clientHost, int32_t clientPort,
                           const RString& object, const RString& additional, int32_t refno)
    : DcStubAction(io, neg, p),
      clientHost_(clientHost),
      clientPort_(clientPort),
      object_(object),
      additional_(additional),
      refno_(refno) {
  zr_trace("SCGIToClient::SCGIToClient()");
  accept_(ProtocolBase::kOK);
}
// Same text-to-Object assignment as SRemoteAnyToStub::send(), with the client host, port and refno
// written before and after it.
DcError SCGIToClient::send() {
  Object object;
  object = object_;
  return protocol_->writeSENDCGI(args_(), clientHost_, clientPort_, object, additional_, refno_);
}

// LONG reply into the caller's int32_t value.
SFreezeLocal::SFreezeLocal(DC_ACTION_CONN, int32_t& value) : DcStubAction(io, neg, p) {
  zr_trace("SFreezeLocal::SFreezeLocal()");
  long_ = &value;
  accept_(ProtocolBase::kLONG);
}
DcError SFreezeLocal::send() { return protocol_->writeFREEZELOCAL(args_()); }

// Same reply handling as SFreezeLocal.
SThawLocal::SThawLocal(DC_ACTION_CONN, int32_t& value) : DcStubAction(io, neg, p) {
  zr_trace("SThawLocal::SThawLocal()");
  long_ = &value;
  accept_(ProtocolBase::kLONG);
}
DcError SThawLocal::send() { return protocol_->writeTHAWLOCAL(args_()); }

// DATA reply into the caller's text.
SWhat::SWhat(DC_ACTION_CONN, RString& text) : DcStubAction(io, neg, p) {
  zr_trace("SWhat::SWhat()");
  data_ = &text;
  accept_(ProtocolBase::kDATA);
}
DcError SWhat::send() { return protocol_->writeWHAT(args_()); }

// The ADDRESS reply goes into out; first_, second_ and number_ are copies written by send().
SProxy::SProxy(DC_ACTION_CONN, const INETAddress& first, const INETAddress& second, int32_t number,
               INETAddress& out)
    : DcStubAction(io, neg, p), first_(first), second_(second), number_(number) {
  zr_trace("SProxy::SProxy()");
  address_ = &out;
  accept_(ProtocolBase::kADDRESS);
}
DcError SProxy::send() { return protocol_->writePROXY(args_(), first_, second_, number_); }

// THELRN fills the caller's lrn and checksum; doc_ is the copy sent in the request.
SDuplicate::SDuplicate(DC_ACTION_CONN, const LRN& doc, LRN& lrn, RString& checksum)
    : DcStubAction(io, neg, p), doc_(doc) {
  zr_trace("SDuplicate::SDuplicate()");
  lrn_ = &lrn;
  data_ = &checksum;
  accept_(ProtocolBase::kTHELRN);
}
DcError SDuplicate::send() { return protocol_->writeDUPLICATE(args_(), doc_); }
