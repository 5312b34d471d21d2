/*
 * Takes replies from the database stream on behalf of a DBStub: each reply is checked against the
 * request the stub awaits, decoded by dbReadReply, optionally traced, and its fields written into
 * the stub's state, after which the stub's wait is stopped. Pushed messages skip the awaited check
 * and only update the negotiated protocol version and the pending message. traceOf maps each reply
 * code to a line layout that traceReply renders. Any reply that does not match or cannot be read
 * sets badbit on the stream, ending the connection. The reader writes the stub's state fields
 * directly, so the stub must outlive it.
 */
#include "server/kvserver/dbreader.h"

#include <cstdio>
#include <ios>

#include "common/utils/zrassert.h"
#include "server/kvserver/dbstub.h"
#include "server/kvserver/dbtrace.h"
#include "server/kvserver/kvlog.h"

namespace {

// Closing words of trace lines, naming the side the trace attributes a reply to; a null closing
// ends the line after its fields.
const char kVK[] = "from vaultkeep";
const char kSV[] = "from server";

// Each kind fixes which reply fields a trace line shows and in what order, as the enumerator
// comments give.
enum class TraceKind {
  kNone,
  kCount,         // word, count, closing
  kCountIds,      // word, count, closing, the ids
  kId,            // word, id, closing
  kError,         // word, error, closing
  kErrorText,     // word, error, the text, closing
  kWord,          // word (and closing when there is one)
  kObject,        // old GETOBJECT form: word, flag, the record, closing
  kAnchors,       // the ids, word, count, closing
  kRecords,       // prefix; prefix "count" / "!count"
  kErrorRecords,  // word, error, closing; extra "count" / "!count"
  kErrorCount,    // word, error, closing; extra " > 0" / " = 0"
};

// word leads the line and closing ends it when not null. extra is the prefix of the second,
// separate trace call made by kErrorRecords and kErrorCount.
struct Trace {
  TraceKind kind;
  const char* word;
  const char* closing;
  const char* extra;
};

// clang-format off
Trace traceOf(int32_t code) {
  // Codes not listed fall to kNone and are not traced. UNLOCK and ZR_UNLOCK_VERSION share the word
  // "receive UNLOCK740", so their trace lines cannot be told apart.
  switch (code) {
    case DbCode::GETLINKBYSRC: return {TraceKind::kCount, "receive GETLINKBYSRC", kVK, nullptr};
    case DbCode::GETLINKBYDST: return {TraceKind::kCount, "receive GETLINKBYDST", kVK, nullptr};
    case DbCode::GETDOCBYANCHOR: return {TraceKind::kId, "receive GETDOCBYANCHOR", kVK, nullptr};
    case DbCode::GETOBJECT: return {TraceKind::kObject, "receive GETOBJECT", kVK, nullptr};
    case DbCode::GETOBJECTS: return {TraceKind::kRecords, "r_GETOBJECTS:", nullptr, nullptr};
    case DbCode::GETANCHORS: return {TraceKind::kAnchors, "receive GETANCHORS", kVK, nullptr};
    case DbCode::GETCHILDCOLL: return {TraceKind::kCount, "receive GETCHILDCOLL", kVK, nullptr};
    case DbCode::GETPARENTCOLL: return {TraceKind::kCount, "receive GETPARENTCOLL", kVK, nullptr};
    case DbCode::GETCHILDDOCCOLL: return {TraceKind::kCount, "receive GETCHILDDOCCOLL", kVK, nullptr};
    case DbCode::GETPARENTDOCCOLL: return {TraceKind::kCountIds, "receive GETPARENTDOCCOLL", kVK, nullptr};
    case DbCode::GETOBJBYQUERY: return {TraceKind::kCount, "receive GETOBJBYQUERY", kVK, nullptr};
    case DbCode::INSDOC: return {TraceKind::kError, "receive INSDOC", kVK, nullptr};
    case DbCode::INSANCH: return {TraceKind::kError, "receive INSANCH", kSV, nullptr};
    case DbCode::INSLINK: return {TraceKind::kError, "receive INSLINK", kSV, nullptr};
    case DbCode::INSCOLL: return {TraceKind::kError, "receive INSCOLL", kSV, nullptr};
    case DbCode::MVCPDOCSCOLL: return {TraceKind::kError, "receive MVCPDOCSCOLL", kSV, nullptr};
    case DbCode::MVCPCOLLSCOLL: return {TraceKind::kError, "receive MVCPCOLLSCOLL", kSV, nullptr};
    case DbCode::IDENTIFY: return {TraceKind::kWord, "r_IDENTIFY:", nullptr, nullptr};
    case DbCode::COMMAND: return {TraceKind::kWord, "r_COMMAND:", nullptr, nullptr};
    case DbCode::INCOLLECTIONS: return {TraceKind::kWord, "receive INCOLLECTIONS", kVK, nullptr};
    case DbCode::CHANGEOBJECT: return {TraceKind::kError, "receive CHANGEOBJECT", kSV, nullptr};
    case DbCode::GETANDLOCK: return {TraceKind::kErrorText, "receive GETANDLOCK", kVK, nullptr};
    case DbCode::UNLOCK: return {TraceKind::kError, "receive UNLOCK740", kSV, nullptr};
    case DbCode::INSERT_OBJECT: return {TraceKind::kError, "receive INSERT_OBJECT", kVK, nullptr};
    case DbCode::INCOLLSCLUSTER: return {TraceKind::kCount, "receive INCOLLSCLUSTER", kVK, nullptr};
    case DbCode::DELETEOBJECT: return {TraceKind::kErrorRecords, "receive DELETEOBJECT", kSV, "r_GETOBJECTS:"};
    // No closing here, so the line ends right after the error value.
    case DbCode::CHK_REPL: return {TraceKind::kError, "receive CHK_REPL", nullptr, nullptr};
    case DbCode::GETCHILDREN: return {TraceKind::kCount, "receive GETCHILDREN", kVK, nullptr};
    case DbCode::SETUSERLOCK: return {TraceKind::kError, "receive SETUSERLOCK", kSV, nullptr};
    case DbCode::RELEASEUSERLOCK: return {TraceKind::kError, "receive RELEASEUSERLOCK", kSV, nullptr};
    case DbCode::GETOBJECTSTATS: return {TraceKind::kRecords, "r_GETOBJECTSTATS:", nullptr, nullptr};
    case DbCode::CHECKINVERSION: return {TraceKind::kError, "receive CHECKINVERSION", kSV, nullptr};
    case DbCode::CHECKOUTVERSION: return {TraceKind::kError, "receive CHECKOUTVERSION", kSV, nullptr};
    case DbCode::REVERTTOVERSION: return {TraceKind::kErrorRecords, "receive REVERTTOVERSION", kSV, "r_GETOBJECTS:"};
    case DbCode::GETVERSION: return {TraceKind::kError, "receive GETVERSION", kSV, nullptr};
    case DbCode::GETCOMMITTEDVERSION: return {TraceKind::kError, "receive GETCOMMITTEDVERSION", kSV, nullptr};
    case DbCode::GETEXPERIMENTALVERSION: return {TraceKind::kError, "receive GETEXPERIMENTALVERSION", kSV, nullptr};
    case DbCode::GETVERSIONHISTORY: return {TraceKind::kCount, "receive GETVERSIONHISTORY", kVK, nullptr};
    case DbCode::GETACTUALVERSION: return {TraceKind::kError, "receive GETACTUALVERSION", kSV, nullptr};
    case DbCode::DUPLICATE: return {TraceKind::kError, "receive DUPLICATE", kSV, nullptr};
    case DbCode::CHANGEOBJECT2: return {TraceKind::kError, "receive CHANGEOBJECT2", kSV, nullptr};
    case DbCode::GETFINALVERSION: return {TraceKind::kError, "receive GETFINALVERSION", kSV, nullptr};
    case DbCode::COMMITVERSION: return {TraceKind::kError, "receive GETCOMMITVERSION", kSV, nullptr};
    case DbCode::USERINGROUPS: return {TraceKind::kError, "receive USERINGROUPS", kSV, nullptr};
    case DbCode::ZR_LINKDOCUMENTVERSION: return {TraceKind::kError, "receive ZR_LINKDOCUMENTVERSION", kSV, nullptr};
    case DbCode::ZR_CHECK_WRITE_ACCESS: return {TraceKind::kError, "receive ZR_CHECK_WRITE_ACCESS", kSV, nullptr};
    case DbCode::ZR_INSERT_VERSION: return {TraceKind::kError, "receive_ZR_INSERT_VERSION", kSV, nullptr};
    case DbCode::ZR_DELETE_VERSION: return {TraceKind::kError, "receive_ZR_DELETE_VERSION", kSV, nullptr};
    case DbCode::ZR_INSERT_CONFIGURATION: return {TraceKind::kError, "receive_ZR_INSERT_CONFIGURATION", kSV, nullptr};
    case DbCode::ZR_DELETE_CONFIGURATION: return {TraceKind::kError, "receive_ZR_DELETE_CONFIGURATION", kSV, nullptr};
    // With a nonzero count, the second line reads "r_ZR_GET_CONFIGURATION_HISTORY : count > 0".
    case DbCode::ZR_GET_CONFIGURATION_HISTORY: return {TraceKind::kErrorCount, "receive_ZR_GET_CONFIGURATION_HISTORY", kSV, "r_ZR_GET_CONFIGURATION_HISTORY : count"};
    case DbCode::ZR_CHANGE_VERSION: return {TraceKind::kError, "receive_ZR_CHANGE_VERSION", kSV, nullptr};
    case DbCode::ZR_RETRIEVE_OBJECTS: return {TraceKind::kRecords, "r_ZR_RETRIEVE_OBJECTS:", nullptr, nullptr};
    case DbCode::ZR_RETRIEVE_CHILDREN: return {TraceKind::kErrorCount, "receive_ZR_RETRIEVE_CHILDREN", kSV, "r_ZR_RETRIEVE_CHILDREN : count"};
    case DbCode::ZR_FREE_VERSION: return {TraceKind::kError, "receive_ZR_FREE_VERSION", kSV, nullptr};
    case DbCode::ZR_LOCK_VERSION: return {TraceKind::kErrorText, "receive ZR_LOCK_VERSION", kVK, nullptr};
    case DbCode::ZR_UNLOCK_VERSION: return {TraceKind::kError, "receive UNLOCK740", kSV, nullptr};
    case DbCode::ZR_INSERT_VERSION_ANCHOR: return {TraceKind::kError, "receive ZR_INSERT_VERSION_ANCHOR", kSV, nullptr};
    case DbCode::ZR_START_PROGRESS: return {TraceKind::kError, "receive_ZR_START_PROGRESS", kSV, nullptr};
    case DbCode::ZR_END_PROGRESS: return {TraceKind::kError, "receive_ZR_END_PROGRESS", kSV, nullptr};
    case DbCode::ZR_UPDATE_PROGRESS_STATUS: return {TraceKind::kError, "receive_ZR_UPDATE_PROGRESS_STATUS", kSV, nullptr};
    case DbCode::ZR_GET_PROGRESS_STATUS: return {TraceKind::kErrorText, "receive ZR_GET_PROGRESS_STATUS", kVK, nullptr};
    case DbCode::ZR_PREPARE_OPEN_LINKS: return {TraceKind::kCount, "receive ZR_PREPARE_OPEN_LINKS", kVK, nullptr};
    case DbCode::ZR_CLOSE_OPEN_LINKS: return {TraceKind::kError, "receive_ZR_CLOSE_OPEN_LINKS", kSV, nullptr};
    case DbCode::ZR_GET_GROUPS_OF_USER: return {TraceKind::kErrorText, "receive ZR_GET_GROUPS_OF_USER", kVK, nullptr};
    case DbCode::ZR_COMPOSE_HINT: return {TraceKind::kErrorText, "receive ZR_COMPOSE_HINT", kVK, nullptr};
    case DbCode::ZR_SOURCES_OF_DESTINATION: return {TraceKind::kCount, "receive ZR_SOURCES_OF_DESTINATION", kVK, nullptr};
    case DbCode::ZR_REMOVE_DESTINATIONS: return {TraceKind::kError, "receive_ZR_REMOVE_DESTINATIONS", kSV, nullptr};
    case DbCode::ZR_CHECK_UNLINK_ACCESS: return {TraceKind::kError, "receive_ZR_CHECK_UNLINK_ACCESS", kSV, nullptr};
    default: return {TraceKind::kNone, nullptr, nullptr, nullptr};
  }
}
// clang-format on

void traceReply(const RpcHdr& h, const DbReply& r) {
  // Every case except kNone and kRecords uses line. Cases that return early write line themselves
  // (or leave it unused); the rest share the closing step at the end.
  const Trace t = traceOf(h.request);
  DbTraceLine line;
  switch (t.kind) {
    case TraceKind::kNone:
      return;
    case TraceKind::kCount:
      line << t.word << r.count;
      break;
    // The ids follow the closing, so this case writes its own line instead of using the common
    // tail.
    case TraceKind::kCountIds:
      line << t.word << r.count << t.closing;
      for (int32_t i = 0; i < r.ids.count(); ++i) line << r.ids[i];
      line.write();
      return;
    case TraceKind::kId:
      line << t.word << r.id;
      break;
    case TraceKind::kError:
      line << t.word << r.error;
      break;
    case TraceKind::kErrorText:
      line << t.word << r.error << traceRecord(r.text);
      break;
    case TraceKind::kWord:
      line << t.word;
      break;
    case TraceKind::kObject:
      // Only the old form (no error field) has a trace.
      if (h.reference > DbVersion::kOldAnchor) return;
      // flag here is the old-form found indicator that store_ also reads.
      line << t.word << r.flag << traceRecord(r.text);
      break;
    // Ids come first, then the word and count, unlike the other list kinds.
    case TraceKind::kAnchors:
      for (int32_t i = 0; i < r.ids.count(); ++i) line << r.ids[i];
      line << t.word << r.count;
      break;
    // Uses two plain trace calls and leaves line unused. Example: GETOBJECTS with count 5 traces
    // "r_GETOBJECTS:" and then "r_GETOBJECTS:count".
    case TraceKind::kRecords:
      zr_trace(t.word);
      zr_tracef("%s%s", t.word, r.count != 0 ? "count" : "!count");
      return;
    // Example: DELETEOBJECT with error 0 and count 0 writes the error line, then
    // "r_GETOBJECTS:!count".
    case TraceKind::kErrorRecords:
      line << t.word << r.error << t.closing;
      line.write();
      zr_tracef("%s%s", t.extra, r.count != 0 ? "count" : "!count");
      return;
    case TraceKind::kErrorCount:
      line << t.word << r.error << t.closing;
      line.write();
      zr_tracef("%s%s", t.extra, r.count != 0 ? " > 0" : " = 0");
      return;
  }
  // The shared tail for kCount, kId, kError, kErrorText, kWord, kObject and kAnchors.
  if (t.closing != nullptr) line << t.closing;
  line.write();
}

}  // namespace

// The base reader is sized for DbCode::kCount codes. receive_ is registered for every code whose
// reply form is not kNone; the other codes get no handler here.
Reader::Reader(rpcstream* stream, DBStub* stub) : RpcReader(stream, DbCode::kCount), stub_(stub) {
  for (int32_t code = 0; code < DbCode::kCount; ++code)
    if (dbReplyForm(code) != DbForm::kNone) setFunction(code, &Reader::receive_);
}

Reader::~Reader() {}

// Only records the timeout in the stub's state; the wait is not stopped here.
void Reader::timerExpired(ZRTimer*, const TimeVal&) { stub_->errorState_ = DBStub::kTimedOut; }

// The descriptor is handed to the stub, which does its own connection-error handling.
void Reader::connectionClosed(int fd) {
  zr_trace("Reader::connectionClosed");
  stub_->connectionError(fd);
}

// A skipped header is reported and ends the stream like any other unexpected reply.
void Reader::requestSkipped(const RpcHdr& header) { unexpected_(header); }

// The log line names the awaited code, or says none was awaited when awaited_ is negative.
// snprintf truncates to the 112-byte buffer. badbit makes every later read on this stream fail.
void Reader::unexpected_(const RpcHdr& header) {
  char line[112];
  if (stub_->awaited_ < 0)
    std::snprintf(line, sizeof line, "Reader: malformed reply %d from vaultkeep: no reply awaited",
                  header.request);
  else
    std::snprintf(line, sizeof line, "Reader: malformed reply %d from vaultkeep: reply %d awaited",
                  header.request, stub_->awaited_);
  doLogString(line);
  stream()->setstate(std::ios::badbit);
}

// Shared handler for all registered codes. The cast holds because the constructor registers it on
// a Reader.
void Reader::receive_(RpcReader* reader, RpcHdr& header, rpcstream& stream) {
  Reader* self = static_cast<Reader*>(reader);
  const DbForm form = dbReplyForm(header.request);
  // Replies come in the order of the requests, one for the request that
  // waits: any other code is a broken peer, whose later replies could not
  // be matched either. Pushed messages may come at any time.
  if (form != DbForm::kMessage && header.request != self->stub_->awaited_) {
    // Nothing is read from the stream after an unexpected header.
    self->unexpected_(header);
    return;
  }
  DbReply reply;
  // Decodes the whole body according to the code's form into a fresh reply, so a failed read
  // leaves the stub's state untouched.
  if (!dbReadReply(stream, header, form, reply)) {
    // A reply that cannot be read whole ends the connection: nothing of it
    // is stored, and the reader reports the close at once.
    if (header.request == DbCode::GETOBJBYQUERY) {
      // GETOBJBYQUERY keeps a log line of its own; all other codes log their number.
      doLogString("Reader::receive_GETOBJBYQUERY: connection error");
    } else {
      char line[96];
      std::snprintf(line, sizeof line, "Reader: malformed reply %d from vaultkeep", header.request);
      doLogString(line);
    }
    stream.setstate(std::ios::badbit);
    return;
  }
  // Tracing sees the decoded reply before store_ swaps its lists away.
  if (verbose_flag) traceReply(header, reply);
  if (form == DbForm::kMessage) {
    // A message neither clears awaited_ nor stops the wait, so the pending request keeps waiting
    // for its own reply.
    self->message_(header, reply);
    return;
  }
  // Cleared before storing and stopping, so a second reply with the same code before the next
  // request is rejected as unexpected.
  self->stub_->awaited_ = -1;
  self->store_(header, form, reply);
  self->stub_->stop();
}

// Any message marks the protocol as negotiated.
void Reader::message_(const RpcHdr& header, DbReply& reply) {
  DBStub& s = *stub_;
  s.negotiated_ = true;
  // The comparison is unsigned, so the version only moves down. Example: current 5 and reference 3
  // give 3; reference 7 leaves 5. A negative current version reads as a large unsigned value and
  // is always replaced.
  if (static_cast<uint32_t>(s.protocolVersion_) > header.reference)
    s.protocolVersion_ = static_cast<int32_t>(header.reference);
  // A message without text only adjusts the version; a message with text is kept, flagged pending,
  // and announced to the stub.
  if (!reply.hasText) return;
  s.message_ = reply.text;
  s.messagePending_ = true;
  s.messageReceived();
}

// Writes only the fields the reply form carries; every other stub field keeps its earlier value.
void Reader::store_(const RpcHdr& header, DbForm form, DbReply& r) {
  DBStub& s = *stub_;
  // A failing error field: the state takes it and the request fails.
  auto failed = [&s](int32_t error) {
    if (error == 0) return false;
    s.errorState_ = error;
    s.success_ = false;
    return true;
  };
  // The swaps move the reply's lists into the stub without copying; the reply is discarded after
  // store_.
  auto records = [&s, &r]() {
    s.count_ = r.count;
    s.ids_.swap(r.ids);
    s.lengths_.swap(r.lengths);
    s.text_ = r.text;
  };
  switch (form) {
    case DbForm::kLinks:
      s.count_ = r.count;
      s.linkList_.swap(r.links);
      break;
    case DbForm::kId:
      s.resultId_ = r.id;
      break;
    case DbForm::kObject:
      // Old form (reference up to kOldAnchor): flag 0 means not found. Newer form: the error field
      // decides.
      if (header.reference <= DbVersion::kOldAnchor) {
        if (r.flag == 0) {
          s.errorState_ = DBStub::kNotFound;
          s.success_ = false;
          s.record_ = RString();
          break;
        }
      } else if (failed(r.error)) {
        s.record_ = RString();
        break;
      }
      s.record_ = r.text;
      s.success_ = true;
      break;
    case DbForm::kErrorRecord:
    case DbForm::kErrorText: {
      // Both forms share one path and differ only in whether record_ or text_ receives the text.
      RString& target = form == DbForm::kErrorRecord ? s.record_ : s.text_;
      if (failed(r.error)) {
        target = RString();
        break;
      }
      target = r.text;
      s.success_ = true;
      break;
    }
    // A plain record list carries no error, so success_ and errorState_ keep their values.
    case DbForm::kRecords:
      records();
      break;
    case DbForm::kErrorRecords:
      if (failed(r.error)) break;
      s.success_ = true;
      records();
      break;
    // On success the id is stored first, then the record list.
    case DbForm::kErrorIdRecords:
      if (failed(r.error)) break;
      s.resultId_ = r.id;
      s.success_ = true;
      records();
      break;
    // Lengths and text without ids, so ids_ keeps its earlier content.
    case DbForm::kErrorLengthsText:
      if (failed(r.error)) break;
      s.count_ = r.count;
      s.lengths_.swap(r.lengths);
      s.text_ = r.text;
      s.success_ = true;
      break;
    case DbForm::kIds:
    // No error field: only the count and ids are stored.
    case DbForm::kIdArray:
      s.count_ = r.count;
      s.ids_.swap(r.ids);
      break;
    case DbForm::kChildren:
    case DbForm::kErrorIds:
      // These forms assign the state, a success included (older children
      // replies carry no error: 0).
      s.errorState_ = r.error;
      s.success_ = r.error == 0;
      s.count_ = r.count;
      s.ids_.swap(r.ids);
      break;
    // On failure the count becomes 0 and ids_ keeps its earlier content.
    case DbForm::kErrorCountIds:
      s.errorState_ = r.error;
      s.success_ = r.error == 0;
      s.count_ = r.error == 0 ? r.count : 0;
      if (r.error == 0) s.ids_.swap(r.ids);
      break;
    case DbForm::kErrorId:
      if (failed(r.error)) break;
      s.resultId_ = r.id;
      s.success_ = true;
      break;
    case DbForm::kError:
      if (failed(r.error)) break;
      s.success_ = true;
      break;
    case DbForm::kErrorVector:
      // errorState_ is set only on failure, but idVector_ takes the reply's vector either way.
      if (r.error != 0) s.errorState_ = r.error;
      s.success_ = r.error == 0;
      s.idVector_.swap(r.idVector);
      break;
    case DbForm::kQuery:
      // Success comes from the flag; the count, ids and text are stored regardless of it.
      s.success_ = r.flag != 0;
      s.count_ = r.count;
      s.ids_.swap(r.ids);
      s.text_ = r.text;
      break;
    case DbForm::kIdentify:
      // The identify text is kept apart from text_, so a later text reply does not overwrite it.
      s.identifyAnswer_ = r.text;
      break;
    case DbForm::kCommand:
      s.text_ = r.text;
      break;
    // kNone codes have no handler, and messages return from receive_ before store_, so nothing is
    // stored for either.
    case DbForm::kNone:
    case DbForm::kMessage:
      break;
  }
}
