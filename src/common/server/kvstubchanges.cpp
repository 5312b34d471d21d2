// The change, deletion and document-data requests of KvStub, the anchor
// builders on top of the insertion requests, the cache server's address,
// id mapping and the user break. Every request registers, writes its
// fields through the request buffer, waits and copies the entry's results;
// the protocol tests come first and a refused request sends nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/kestova/recordtext.h"
#include "common/server/kvstub.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

namespace {

// Scans exactly length() bytes of the text, so a line feed after an embedded zero byte is still
// found and nothing past the end is read.
bool holdsLineFeed(const RString& s) {
  return std::memchr(s.chars(), '\n', size_t(s.length())) != nullptr;
}

// "0x" and one to eight hexadecimal digits; p moves past them.
bool hexNumber(const char*& p, uint32_t& out) {
  // On any failure p may already have moved, so callers must not reuse p once this returns false.
  if (p[0] != '0' || p[1] != 'x') return false;
  p += 2;
  uint32_t v = 0;
  int digits = 0;
  for (;; ++p, ++digits) {
    const char c = *p;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    // The check runs before the ninth digit is shifted in, so "0xFFFFFFFF" (eight digits) is
    // accepted while "0x100000000" is rejected instead of silently losing its top digit.
    if (digits == 8) return false;  // does not fit 32 bits
    v = (v << 4) | uint32_t(d);
  }
  // A bare "0x" with no digits is refused. For "0x1F 0x2", the first call stops at the space with
  // v = 0x1F and p on the space.
  if (digits == 0) return false;
  out = v;
  return true;
}

}  // namespace

// Error 26 below the floor (kept 7); true when the request may go.
bool KvStub::below26_(int32_t floor) {
  // At or above the floor nothing is set and false lets the caller go on; e.g. version 715 with
  // floor 711 returns false, while version 710 sets error 26 and returns true, so the caller
  // returns without sending.
  if (version_ >= floor) return false;
  setError(26);
  return true;
}

// Writes a 32-bit length, signed or unsigned as asked, then the raw bytes; an empty text writes
// only a zero length.
void KvStub::countedText_(const RString& text, bool signedLength) {
  const int32_t n = text.length();
  if (signedLength) {
    *buffer_ << KV_L32(n);
  } else {
    *buffer_ << KV_UL32(uint32_t(n));
  }
  // The byte write is skipped for n = 0 so no zero-length write reaches the buffer.
  if (n > 0) buffer_->write(text.chars(), n);
}

// ---- collections -------------------------------------------------------

bool KvStub::InCollections_sync(const ObjIdArray& first, ObjIdArray& second) {
  // A null entry means the request was refused and nothing was sent; the out array is cleared so
  // the caller never keeps ids from before the call.
  PendingRequest* r = begin_(31);
  if (!r) {
    second.clear();
    return false;
  }
  *buffer_ << KV_UL32(1) << first << second;
  PendingRequest* e = finish_(r);
  // The result array is cleared before the result is copied, so a failed request leaves it empty
  // rather than holding the old input.
  second.clear();
  const bool ok = e->ok;
  if (ok) second = e->ids;
  delete e;
  return ok;
}

// Shares code 31 with InCollections_sync but sends mode 0 first, where the sync variant sends 1;
// objects is both the input list and the result.
bool KvStub::InCollections(ObjIdArray& objects, const ObjIdArray& collections) {
  // Either list being empty means the answer is empty, so the server is not asked and true is
  // returned with an empty objects.
  if (objects.count() == 0 || collections.count() == 0) {
    objects.clear();
    return true;
  }
  PendingRequest* r = begin_(31);
  if (!r) {
    objects.clear();
    return false;
  }
  *buffer_ << KV_UL32(0) << objects << collections;
  PendingRequest* e = finish_(r);
  objects.clear();
  const bool ok = e->ok;
  if (ok) objects = e->ids;
  delete e;
  return ok;
}

// Code 33 sends both lists without a mode word; first is replaced by the returned ids, or emptied
// when the request is refused or fails.
bool KvStub::InCollsCluster(ObjIdArray& first, const ObjIdArray& second) {
  PendingRequest* r = begin_(33);
  if (!r) {
    first.clear();
    return false;
  }
  *buffer_ << first << second;
  PendingRequest* e = finish_(r);
  first.clear();
  const bool ok = e->ok;
  if (ok) first = e->ids;
  delete e;
  return ok;
}

// ---- changes, deletion, user locks -------------------------------------

bool KvStub::ChangeObject(ObjectID object, const RString& command) {
  // Only the success flag comes back; the object id goes out as an unsigned 32-bit word followed
  // by the command string.
  PendingRequest* r = begin_(27);
  if (!r) return false;
  *buffer_ << KV_UL32(object.value()) << command;
  return errorOnly_(27, r);
}

// Same wire layout as ChangeObject, under code 59.
bool KvStub::ChangeObject2(ObjectID object, const RString& command) {
  PendingRequest* r = begin_(59);
  if (!r) return false;
  *buffer_ << KV_UL32(object.value()) << command;
  return errorOnly_(59, r);
}

// Deletion sends only the object id; errorOnly_ reports success or failure for code 37.
bool KvStub::DeleteObject(ObjectID object) {
  PendingRequest* r = begin_(37);
  if (!r) return false;
  *buffer_ << KV_UL32(object.value());
  return errorOnly_(37, r);
}

// Code 47 and releaseUserLock's code 48 carry the same single id field, so a lock and its release
// address the same object value.
bool KvStub::setUserLock(ObjectID object) {
  PendingRequest* r = begin_(47);
  if (!r) return false;
  *buffer_ << KV_UL32(object.value());
  return errorOnly_(47, r);
}

bool KvStub::releaseUserLock(ObjectID object) {
  PendingRequest* r = begin_(48);
  if (!r) return false;
  *buffer_ << KV_UL32(object.value());
  return errorOnly_(48, r);
}

// ---- document data -----------------------------------------------------

bool KvStub::pipe_(const RString& address, int32_t port, ObjectID object, const TextRange& range,
                   const RString& parameters) {
  // Code 36 is shared by every pipeDocument variant; the layout after the id and port depends on
  // the server version.
  PendingRequest* r = begin_(36);
  if (!r) return false;
  *buffer_ << KV_UL32(object.value()) << KV_L32(port);
  // Before 720 the range is not sent at all, and parameters are written only when non-empty, so an
  // empty parameter text adds no field.
  if (version_ < 720) {
    *buffer_ << address;
    if (parameters.length() > 0) *buffer_ << parameters;
  } else {
    // From 720 both texts go as unsigned counted texts around three range words: type, begin, end.
    countedText_(address, false);
    *buffer_ << KV_UL32(range.type) << KV_L32(range.begin) << KV_L32(range.end);
    countedText_(parameters, false);
  }
  return errorOnly_(36, r);
}

bool KvStub::pipeDocument(const RString& address, int32_t port, ObjectID object,
                          const TextRange& range, const RString& parameters) {
  return pipe_(address, port, object, range, parameters);
}

bool KvStub::pipeDocumentRef(const RString& address, int32_t port, ObjectID object,
                             const TextRange& range, int32_t refno) {
  // A negative refno means no reference and sends empty parameters; otherwise the parameter text
  // is "Refno=" followed by the ObjectID text of refno.
  const RString parameters =
      refno >= 0 ? "Refno=" + ObjectID(uint32_t(refno)).toString() : RString("");
  return pipe_(address, port, object, range, parameters);
}

bool KvStub::pipeWholeDocumentRef(const RString& address, int32_t port, ObjectID object,
                                  int32_t refno) {
  // A default TextRange stands for the whole document in the range fields sent from 720.
  return pipeDocumentRef(address, port, object, TextRange(), refno);
}

bool KvStub::pipeWholeDocument(const RString& address, int32_t port, ObjectID object,
                               const RString& parameters) {
  return pipe_(address, port, object, TextRange(), parameters);
}

bool KvStub::putDocument(const RString& address, int32_t port, ObjectID object,
                         const RString& parameters) {
  // Unlike pipe_, every field is written whatever the version, and parameters are sent even when
  // empty.
  PendingRequest* r = begin_(38);
  if (!r) return false;
  *buffer_ << KV_UL32(object.value()) << KV_L32(port) << address << parameters;
  return errorOnly_(38, r);
}

// The argument text of codes 39 to 41, 45 and 46: a string below 717,
// from 717 a counted text (signed length for the remote requests).
bool KvStub::remoteArguments_(const RString& arguments, int32_t stringBelow) {
  // Below the floor the arguments go as a plain string; at or above it as a counted text with a
  // signed length. The result is always true.
  if (version_ < stringBelow) {
    *buffer_ << arguments;
  } else {
    countedText_(arguments, true);
  }
  return true;
}

bool KvStub::getCGI(const RString& record, const RString& arguments, RString& output) {
  // Servers before 711 cannot serve code 45, so error 26 is set and nothing is sent.
  if (below26_(711)) return false;
  PendingRequest* r = begin_(45);
  if (!r) return false;
  *buffer_ << record;
  // getCGI writes its own counted text with an unsigned length instead of calling
  // remoteArguments_, so code 45 differs from the signed length of 39 to 41 and 46.
  if (version_ < 717) {
    *buffer_ << arguments;
  } else {
    countedText_(arguments, false);
  }
  PendingRequest* e = finish_(r);
  // output is set from the entry even when the request failed, so on failure it holds whatever
  // text the entry carries.
  output = e->text;
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::getRemote(const RString& record, const RString& arguments, RString& output) {
  if (below26_(8)) return false;
  // Before 716 there is no arguments field, so a non-empty argument text is refused rather than
  // dropped; empty arguments pass and nothing is written for them.
  if (version_ < 716 && arguments.length() > 0) {
    setError(26);
    return false;
  }
  PendingRequest* r = begin_(39);
  if (!r) return false;
  *buffer_ << record;
  // At 716 the arguments go as a plain string, from 717 as a signed counted text.
  if (version_ >= 716) remoteArguments_(arguments, 717);
  PendingRequest* e = finish_(r);
  output = e->text;
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::getRemoteChildren(const RString& record, const RString& arguments,
                               RStringArray& records) {
  // Records are cleared first so every early return, including a version refusal, leaves an empty
  // list.
  records.clear();
  if (below26_(8)) return false;
  PendingRequest* r = begin_(40);
  if (!r) return false;
  *buffer_ << record;
  // This request sends its arguments field for every version that passes the floor of 8.
  remoteArguments_(arguments, 717);
  PendingRequest* e = finish_(r);
  // cutRecords_ turns the entry's reply into separate record strings.
  cutRecords_(e, records);
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::pipeRemote(const RString& record, const RString& arguments, const RString& address,
                        int32_t port, int32_t refno) {
  // Same version rules as getRemote; the field order is address, port, record, the optional
  // arguments, then refno.
  if (below26_(8)) return false;
  if (version_ < 716 && arguments.length() > 0) {
    setError(26);
    return false;
  }
  PendingRequest* r = begin_(41);
  if (!r) return false;
  *buffer_ << address << KV_L32(port) << record;
  if (version_ >= 716) remoteArguments_(arguments, 717);
  *buffer_ << KV_L32(refno);
  return errorOnly_(41, r);
}

bool KvStub::pipeCGI(const RString& address, int32_t port, const RString& record,
                     const RString& arguments, int32_t refno) {
  // Code 46 always sends its arguments field, since the 711 floor is below 717 only for the
  // plain-string form.
  if (below26_(711)) return false;
  PendingRequest* r = begin_(46);
  if (!r) return false;
  *buffer_ << address << KV_L32(port) << record;
  remoteArguments_(arguments, 717);
  *buffer_ << KV_L32(refno);
  return errorOnly_(46, r);
}

// ---- id mapping and break ----------------------------------------------

ObjectID KvStub::mapId(uint32_t first, uint32_t second) {
  const std::pair<uint32_t, uint32_t> global(first, second);
  // The cache is used only when a positive size bound is set and the stub is distributed.
  const bool keep = mappedMost_ > 0 && distributed_;
  // While error 7 is pending the cache is bypassed and the server is asked again; a hit clears the
  // error as a server answer would.
  if (keep && error_ != 7) {
    const auto kept = mapped_.find(global);
    if (kept != mapped_.end()) {
      error_ = 0;
      return ObjectID(kept->second);
    }
  }
  // Servers before 704 have no code 43, so 0 comes back with error 26.
  if (below26_(704)) return ObjectID(0u);
  PendingRequest* r = begin_(43);
  if (!r) return ObjectID(0u);
  *buffer_ << KV_UL32(first) << KV_UL32(second);
  PendingRequest* e = finish_(r);
  // A failed mapping returns id 0 and is never cached, so a later call asks the server again.
  const ObjectID id = e->ok ? e->firstId : ObjectID(0u);
  if (keep && e->ok) {
    // The cache is emptied whole when full: with mappedMost_ 3 and three entries, the fourth
    // mapping clears all three and is stored alone.
    if (int32_t(mapped_.size()) >= mappedMost_) mapped_.clear();
    mapped_[global] = id.value();
  }
  delete e;
  return id;
}

ObjectID KvStub::mapId_text(const RString& globalId) {
  const char* p = globalId.chars();
  uint32_t first = 0, second = 0;
  // Expects "0x<hex> 0x<hex>" with one space; "0x1A 0x2" gives first 0x1A and second 2. The space
  // test runs only after the first number parses, and text after the second number is not checked.
  const bool parsed = hexNumber(p, first) && *p++ == ' ' && hexNumber(p, second);
  if (!parsed) {
    zr_trace("KvStub::mapId_text(): not a global id text");
    // Error 38 is set for an unparsable text, and the server is never asked.
    setError(38);
    return ObjectID(0u);
  }
  return mapId(first, second);
}

void KvStub::sendBreak() {
  // Without a buffer, on a lost connection or below 704 the break is dropped silently.
  if (!buffer_ || lost_ || version_ < 704) return;
  // The counter is incremented before use, so the break gets a fresh request number; code 42
  // carries no fields, and no reply is awaited.
  buffer_->begin(KV_UL32(++counter_), KV_UL32(42));
  sendAndFlush_();
}

// ---- anchors -----------------------------------------------------------

namespace {
// Selects the record fields and the insertion request used by anchor_.
enum AnchorKind { kDestAnchor, kHintAnchor, kTitledAnchor };
}

bool KvStub::anchor_(int kind, ObjectID document, const RString& author, const RString& rights,
                     const RString& expire, const RString& open, const RString& created,
                     const RString& title, const RString& keyword, const RString& position,
                     bool positionChecked, ObjectID destination, const RString& hint,
                     const RString& linkType, ObjectID& newId) {
  // An anchor must have a position; nothing is built or sent without it.
  if (position.length() == 0) {
    zr_trace("KvStub: anchor without position");
    return false;
  }
  // A line feed in a value would add attribute lines of its own.
  const RString* values[] = {&author,  &rights, &expire,  &open,
                             &created, &title,  &keyword, &linkType};
  // A position built by positionOf_ ends in its own line feed, so positionChecked skips it here; a
  // caller-supplied position is scanned like the other values.
  bool lineFeed = !positionChecked && holdsLineFeed(position);
  for (const RString* v : values) lineFeed = lineFeed || holdsLineFeed(*v);
  if (lineFeed) {
    zr_trace("KvStub: anchor value holds a line feed");
    setError(38);
    return false;
  }
  // Only non-empty values get a line, except TimeCreated, which is always written.
  RString record = "Type=Anchor\n";
  if (author.length()) record = record + "Author=" + author + "\n";
  if (rights.length()) record = record + "Rights=" + rights + "\n";
  if (expire.length()) record = record + "TimeExpire=" + expire + "\n";
  if (open.length()) record = record + "TimeOpen=" + open + "\n";
  RString when = created;
  // An empty creation time is filled with the current time so every anchor record carries one.
  if (when.length() == 0) Environ::timeString_now(when);  // GMT, as the server writes
  record = record + "TimeCreated=" + when + "\n";
  // Title and Keyword lines are written for titled anchors only; LinkType, below, only for the
  // other two kinds.
  if (kind == kTitledAnchor) {
    if (title.length()) record = record + "Title=" + title + "\n";
    if (keyword.length()) record = record + "Keyword=" + keyword + "\n";
  }
  record = record + "Position=" + position + "\n";
  if (kind != kTitledAnchor && linkType.length()) record = record + "LinkType=" + linkType + "\n";
  // Destination anchors pass destination and hint anchors pass hint to their own insertion
  // requests; titled anchors use InsAnch with neither.
  if (kind == kDestAnchor) return insertAnchorWithDest(record, document, newId, destination);
  if (kind == kHintAnchor) return insertAnchorWithHint(record, document, newId, hint);
  return InsAnch(record, document, newId);
}

bool KvStub::positionOf_(uint32_t begin, uint32_t end, RString& position) {
  // A reversed range is refused; begin equal to end is allowed, giving a position of one offset
  // repeated.
  if (end < begin) {
    zr_trace("KvStub: anchor end before its begin");
    return false;
  }
  // The position is the ObjectID texts of begin and end joined by a space, with a closing line
  // feed; e.g. begin 5 and end 9 give the texts of 5 and 9.
  position = ObjectID(begin).toString() + " " + ObjectID(end).toString() + "\n";
  return true;
}

bool KvStub::insertDestAnchor(ObjectID document, const RString& author, const RString& rights,
                              const RString& expire, const RString& open, const RString& created,
                              const RString& position, ObjectID destination,
                              const RString& linkType, ObjectID& newId) {
  // Title and keyword are ignored for this kind, so empty texts are passed; positionChecked is
  // false because the caller wrote the position.
  return anchor_(kDestAnchor, document, author, rights, expire, open, created, "", "", position,
                 false, destination, "", linkType, newId);
}

bool KvStub::insertHintAnchor(ObjectID document, const RString& author, const RString& rights,
                              const RString& expire, const RString& open, const RString& created,
                              const RString& position, const RString& hint, const RString& linkType,
                              ObjectID& newId) {
  // A hint anchor has no destination, so id 0 is passed.
  return anchor_(kHintAnchor, document, author, rights, expire, open, created, "", "", position,
                 false, ObjectID(0u), hint, linkType, newId);
}

bool KvStub::insertDestAnchor_untyped(ObjectID document, const RString& author,
                                      const RString& rights, const RString& expire,
                                      const RString& open, const RString& created,
                                      const RString& position, ObjectID destination,
                                      ObjectID& newId) {
  // An empty linkType means no LinkType line in the record.
  return insertDestAnchor(document, author, rights, expire, open, created, position, destination,
                          "", newId);
}

bool KvStub::insertHintAnchor_untyped(ObjectID document, const RString& author,
                                      const RString& rights, const RString& expire,
                                      const RString& open, const RString& created,
                                      const RString& position, const RString& hint,
                                      ObjectID& newId) {
  return insertHintAnchor(document, author, rights, expire, open, created, position, hint, "",
                          newId);
}

bool KvStub::insertTitledAnchor(ObjectID document, const RString& author, const RString& rights,
                                const RString& expire, const RString& open, const RString& created,
                                const RString& title, const RString& keyword,
                                const RString& position, ObjectID& newId) {
  // Titled anchors carry neither link type nor destination nor hint.
  return anchor_(kTitledAnchor, document, author, rights, expire, open, created, title, keyword,
                 position, false, ObjectID(0u), "", "", newId);
}

bool KvStub::insertDestAnchorAt(ObjectID document, const RString& author, const RString& rights,
                                const RString& expire, const RString& open, const RString& created,
                                uint32_t begin, uint32_t end, ObjectID destination,
                                const RString& linkType, ObjectID& newId) {
  RString position;
  // A reversed range fails here before any record is built.
  if (!positionOf_(begin, end, position)) return false;
  return anchor_(kDestAnchor, document, author, rights, expire, open, created, "", "", position,
                 true, destination, "", linkType, newId);
}

bool KvStub::insertHintAnchorAt(ObjectID document, const RString& author, const RString& rights,
                                const RString& expire, const RString& open, const RString& created,
                                uint32_t begin, uint32_t end, const RString& hint,
                                const RString& linkType, ObjectID& newId) {
  RString position;
  if (!positionOf_(begin, end, position)) return false;
  return anchor_(kHintAnchor, document, author, rights, expire, open, created, "", "", position,
                 true, ObjectID(0u), hint, linkType, newId);
}

bool KvStub::insertDestAnchorAt_untyped(ObjectID document, const RString& author,
                                        const RString& rights, const RString& expire,
                                        const RString& open, const RString& created, uint32_t begin,
                                        uint32_t end, ObjectID destination, ObjectID& newId) {
  return insertDestAnchorAt(document, author, rights, expire, open, created, begin, end,
                            destination, "", newId);
}

bool KvStub::insertHintAnchorAt_untyped(ObjectID document, const RString& author,
                                        const RString& rights, const RString& expire,
                                        const RString& open, const RString& created, uint32_t begin,
                                        uint32_t end, const RString& hint, ObjectID& newId) {
  return insertHintAnchorAt(document, author, rights, expire, open, created, begin, end, hint, "",
                            newId);
}

bool KvStub::insertAnchorAtPosition(ObjectID document, const RString& author, const RString& rights,
                                    const RString& expire, const RString& open,
                                    const RString& created, const RString& title,
                                    const RString& keyword, uint32_t begin, uint32_t end,
                                    ObjectID& newId) {
  RString position;
  if (!positionOf_(begin, end, position)) return false;
  return anchor_(kTitledAnchor, document, author, rights, expire, open, created, title, keyword,
                 position, true, ObjectID(0u), "", "", newId);
}

// ---- the document cache server's address -------------------------------

bool KvStub::stashkeepAddress(INETAddress& address) {
  // Once an address has been found it is reused without asking the server again.
  if (stashkeepCached_) {
    address = stashkeep_;
    return true;
  }
  RString text;
  // A failed Command leaves text without the keys below, so the defaults apply.
  Command("dcstat", text);  // the text is used whatever the outcome
  // Default port when the status text has no PassivePort line; a non-numeric value parses to 0
  // through strtol.
  int port = 4712;
  const RString portText = valueOf(text, "PassivePort=");
  if (portText.length() > 0) port = int(std::strtol(portText.chars(), nullptr, 10));
  const RString passive = valueOf(text, "PassiveAddr=");
  INETAddress found;
  // A passive address from the server wins; the connection host is the fallback.
  if (passive.length() > 0) {
    found = INETAddress(passive.chars(), port);
  } else {
    found = INETAddress(host_.chars(), port);
    RString resolved;
    // When the host text does not form a valid address by itself, it is resolved and tried again
    // with the same port.
    if (!found.ok() && host_.length() > 0 && Environ::hostAddress(host_, resolved))
      found = INETAddress(resolved.chars(), port);
  }
  // A failure is not cached, so the next call retries the whole lookup.
  if (!found.ok()) {
    zr_trace("KvStub::stashkeepAddress(): no address");
    return false;
  }
  stashkeep_ = found;
  stashkeepCached_ = true;
  address = found;
  return true;
}
