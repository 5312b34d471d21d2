// The retrieval, query and insertion requests of KvStub: each registers,
// writes its fields through the request buffer, waits and copies the
// entry's results.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/Dispatch/dispatcher.h"
#include "common/kestova/recordtext.h"
#include "common/server/kvreader.h"
#include "common/server/kvstub.h"
#include "common/utils/zrassert.h"

namespace {

// The reply's records, cut from its text by the lengths, in id order.
void cutRecords(const PendingRequest* e, RStringArray& records) {
  // Walks the lengths in e->numbers, taking each record from a running offset into e->text. For
  // text "abcde" with count 2 and lengths {2, 3}, the records are "ab" and "cde". A null numbers
  // pointer yields no records. A length that would run past the text ends the loop, and the
  // records already cut are kept.
  records.clear();
  int64_t offset = 0;
  const int64_t size = e->text.length();
  for (int32_t i = 0; i < e->count && e->numbers; ++i) {
    const int64_t len = e->numbers[i];
    if (offset + len > size) break;  // checked by the reader already
    records.append(RString(e->text.chars() + offset, int(len)));
    offset += len;
  }
}

RString hexId(ObjectID id) {
  // Formats the id as eight zero-padded hex digits after 0x, so 255 becomes "0x000000ff". Those
  // ten characters plus the NUL fit the 16-byte buffer. The result feeds the Doc= and Dest=
  // parameter lines below.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", unsigned(id.value()));
  return RString(text);
}

}  // namespace

// Member entry point to the file-local cutRecords; vrecords_ in the version requests uses it.
void KvStub::cutRecords_(const PendingRequest* e, RStringArray& records) { cutRecords(e, records); }

PendingRequest* KvStub::begin_(int32_t code) {
  // Every request starts here. Without a buffer, or once the connection is marked lost, it sets
  // error 7 and registers nothing, so callers return false or null before writing any field.
  if (!buffer_ || lost_) {
    error_ = 7;
    return nullptr;
  }
  // Each request takes the next counter value as its number. The waiting entry and the header
  // written to the buffer carry the same number and code, and waitRequ matches the reply back by
  // them.
  const int32_t number = ++counter_;
  PendingRequest* e = addWaiting(number, code);
  // A failed registration also returns null. Command turns error 15 after such a failure into a
  // pending-request message.
  if (!e) return nullptr;
  buffer_->begin(KV_UL32(number), KV_UL32(code));
  return e;
}

bool KvStub::sendAndFlush_() {
  // The result is the buffer's send outcome, and flush() runs whether or not the send succeeded.
  // Most callers ignore the result and learn of failure from the waited entry.
  const bool sent = buffer_->send(*stream());
  flush();
  return sent;
}

PendingRequest* KvStub::finish_(PendingRequest* registered) {
  // Number and code are read before sending. Callers read and delete the entry handed back by
  // waitRequ, not the registered one.
  const int32_t number = registered->number, code = registered->code;
  sendAndFlush_();
  return waitRequ(number, code);
}

bool KvStub::errorOnly_(int32_t code, PendingRequest* registered) {
  (void)code;
  // For requests whose reply carries only success: code is unused, and the answer is the waited
  // entry's ok flag.
  PendingRequest* e = finish_(registered);
  const bool ok = e->ok;
  delete e;
  return ok;
}

// ---- commands ----------------------------------------------------------

PendingRequest* KvStub::sendCommand(const RString& command) {
  // The request is registered and sent but not awaited. The caller gets the entry and must pass
  // its number to waitRequ, as Command does. The leading 1 is the field that sendCommandNoReply
  // sets to 0.
  PendingRequest* e = begin_(26);
  if (!e) return nullptr;
  *buffer_ << KV_UL32(1) << command;
  sendAndFlush_();
  return e;
}

bool KvStub::Command(const RString& command, RString& result) {
  PendingRequest* sent = sendCommand(command);
  if (!sent) {
    if (error_ == 15) result = "ERROR:Request pending";
    return false;
  }
  PendingRequest* e = waitRequ(sent->number, 26);
  // The reply carries no error field: success is a wait that ended with
  // the reply (the error then reset to 0).
  result = e->text;
  delete e;
  return error_ == 0;
}

bool KvStub::sendCommandNoReply(const RString& command) {
  // Same guard as begin_, but no entry is registered because no reply will be waited for. The
  // request still takes a counter number.
  if (!buffer_ || lost_) {
    error_ = 7;
    return false;
  }
  long sec = 0, usec = 0;
  // The dispatcher is called with a zero timeout before the request is written.
  Dispatcher::instance()->dispatch_timeout(sec, usec);
  // Code 26 again, with 0 in the field that sendCommand sets to 1. The result is only whether the
  // send succeeded.
  buffer_->begin(KV_UL32(++counter_), 26);
  *buffer_ << KV_UL32(0) << command;
  return sendAndFlush_();
}

// ---- single ids, id lists and records ----------------------------------

bool KvStub::docByAnchor(ObjectID anchor, ObjectID& document) {
  // On a failed start the output is set to id 0. Otherwise it takes the reply's first id even when
  // ok is false.
  PendingRequest* r = begin_(2);
  if (!r) {
    document = ObjectID(0u);
    return false;
  }
  *buffer_ << KV_UL32(anchor.value());
  PendingRequest* e = finish_(r);
  document = e->firstId;
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::idsRequest_(int32_t code, ObjectID id, ObjIdArray& ids, bool copyAlways) {
  // ids are cleared first, so a failed start leaves them empty. With copyAlways the reply's ids
  // are copied even on failure, which parentDocColls relies on to return a count whatever the
  // outcome.
  ids.clear();
  PendingRequest* r = begin_(code);
  if (!r) return false;
  *buffer_ << KV_UL32(id.value());
  PendingRequest* e = finish_(r);
  const bool ok = e->ok;
  if (ok || copyAlways) ids = e->ids;
  delete e;
  return ok;
}

bool KvStub::childColls(ObjectID c, ObjIdArray& ids) { return idsRequest_(3, c, ids, false); }
bool KvStub::parents(ObjectID o, ObjIdArray& ids) { return idsRequest_(4, o, ids, false); }
bool KvStub::childDocs(ObjectID c, ObjIdArray& ids) { return idsRequest_(5, c, ids, false); }
bool KvStub::anchors(ObjectID d, ObjIdArray& ids) { return idsRequest_(8, d, ids, false); }

int32_t KvStub::parentDocColls(ObjectID object, ObjIdArray& ids) {
  // The boolean result is dropped. The answer is the count of ids copied from the reply, or 0 if
  // the request never started.
  idsRequest_(6, object, ids, true);
  return ids.count();
}

bool KvStub::recordRequest_(int32_t code, ObjectID id, RString& record) {
  PendingRequest* r = begin_(code);
  if (!r) return false;
  *buffer_ << KV_UL32(id.value());
  PendingRequest* e = finish_(r);
  // record is overwritten from the reply whether or not ok is set.
  record = e->record;
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::GetObject(ObjectID o, RString& record) { return recordRequest_(7, o, record); }
bool KvStub::GetAndLock(ObjectID o, RString& record) { return recordRequest_(29, o, record); }
bool KvStub::lockVersion(ObjectID o, RString& record) { return recordRequest_(83, o, record); }

bool KvStub::retrieveObject(ObjectID object, RString& record, uint32_t versionSelection) {
  // Same shape as recordRequest_, but the version selection is written before the object id.
  PendingRequest* r = begin_(79);
  if (!r) return false;
  *buffer_ << KV_UL32(versionSelection) << KV_UL32(object.value());
  PendingRequest* e = finish_(r);
  record = e->record;
  const bool ok = e->ok;
  delete e;
  return ok;
}

// ---- key and full-text queries -----------------------------------------

bool KvStub::getObjByQuery(const RString& query, ObjIdArray& ids) {
  ids.clear();
  // An empty query succeeds with no ids and sends nothing.
  if (query.length() == 0) return true;
  PendingRequest* r = begin_(9);
  if (!r) return false;
  *buffer_ << query;
  PendingRequest* e = finish_(r);
  ids = e->ids;
  const bool ok = e->ok;
  delete e;
  return ok;
}

PendingRequest* KvStub::sendGetObjByQueryColl(const RString& query, const ObjIdArray& collections) {
  // Returns null without registering for an empty query or no collections. The wait below turns
  // null into failure, so getObjByQueryColl tests these cases itself in order to report success.
  if (query.length() == 0 || collections.count() == 0) return nullptr;
  PendingRequest* r = begin_(10);
  if (!r) return nullptr;
  *buffer_ << collections << query;
  sendAndFlush_();
  return r;
}

bool KvStub::waitGetObjByQueryColl(PendingRequest* sent, ObjIdArray& ids) {
  ids.clear();
  if (!sent) return false;
  // Waits on the number of the entry returned by the send half. The ids are copied from the reply
  // even when ok is false.
  PendingRequest* e = waitRequ(sent->number, 10);
  ids = e->ids;
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::getObjByQueryColl(const RString& query, const ObjIdArray& collections,
                               ObjIdArray& ids) {
  ids.clear();
  // Empty input counts as success with no ids, unlike the full-text variant, which fails on it.
  if (query.length() == 0 || collections.count() == 0) return true;
  return waitGetObjByQueryColl(sendGetObjByQueryColl(query, collections), ids);
}

bool KvStub::getObjByFtQuery(const RString& query, FtDocList& documents) {
  documents.clear();
  // An empty full-text query is error 23, not an empty success as in getObjByQuery.
  if (query.length() == 0) {
    setError(23);
    return false;
  }
  PendingRequest* r = begin_(34);
  if (!r) return false;
  *buffer_ << query;
  PendingRequest* e = finish_(r);
  documents = e->documents;
  const bool ok = e->ok;
  delete e;
  return ok;
}

PendingRequest* KvStub::sendGetObjByFtQueryColl(const RString& query,
                                                const ObjIdArray& collections) {
  if (query.length() == 0) {
    setError(23);
    return nullptr;
  }
  // No collections is error 6. Both refusals return null, so waitGetObjByFtQueryColl reports
  // failure.
  if (collections.count() == 0) {
    setError(6);
    return nullptr;
  }
  PendingRequest* r = begin_(35);
  if (!r) return nullptr;
  *buffer_ << collections << query;
  sendAndFlush_();
  return r;
}

bool KvStub::waitGetObjByFtQueryColl(PendingRequest* sent, FtDocList& documents) {
  documents.clear();
  if (!sent) return false;
  PendingRequest* e = waitRequ(sent->number, 35);
  documents = e->documents;
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::getObjByFtQueryColl(const RString& query, const ObjIdArray& collections,
                                 FtDocList& documents) {
  // Has no checks of its own: invalid input reaches the wait as null and fails with the error
  // already set.
  return waitGetObjByFtQueryColl(sendGetObjByFtQueryColl(query, collections), documents);
}

// ---- records by id -----------------------------------------------------

bool KvStub::recordsById_(int32_t code, ObjIdArray& ids, const RString& query,
                          RStringArray& records, bool withFlag, uint32_t flagOrSelection,
                          bool cut) {
  // An empty id list succeeds without a request, and a failed start clears ids too. Fields go out
  // as the optional flag or version selection, then the ids, then the query. The query is never
  // sent for code 49 and is omitted when empty. The reply's ids replace the caller's.
  records.clear();
  if (ids.count() == 0) return true;
  PendingRequest* r = begin_(code);
  if (!r) {
    ids.clear();
    return false;
  }
  if (withFlag) *buffer_ << KV_UL32(flagOrSelection);
  *buffer_ << ids;
  if (code != 49 && query.length() > 0) *buffer_ << query;
  PendingRequest* e = finish_(r);
  ids = e->ids;
  // Records are cut only when asked for; otherwise they stay empty.
  if (cut) cutRecords(e, records);
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::ObjectByIdQuery(ObjIdArray& ids, const RString& query, RStringArray& records,
                             uint8_t flag) {
  // Records are cut from the reply only from protocol 7 on. Older servers leave them empty, while
  // the ids still come back.
  return recordsById_(11, ids, query, records, true, flag, version_ >= 7);
}

bool KvStub::getObjectStats(ObjIdArray& ids, RStringArray& records) {
  // Code 49 sends only the ids; the empty query is not written.
  return recordsById_(49, ids, RString(""), records, false, 0, true);
}

bool KvStub::retrieveObjectsByQuery(ObjIdArray& ids, const RString& query, RStringArray& records,
                                    uint32_t versionSelection) {
  return recordsById_(80, ids, query, records, true, versionSelection, true);
}

// ---- texts -------------------------------------------------------------

bool KvStub::getText(const RString& record, const TextRange& range, ZRDcHeader& header,
                     RString& text) {
  PendingRequest* r = begin_(12);
  if (!r) return false;
  // Before protocol 720 only the record goes out and the range is not sent. From 720 on, the
  // record's length and raw bytes are written, followed by the range type, begin and end.
  if (version_ < 720) {
    *buffer_ << record;
  } else {
    *buffer_ << KV_UL32(uint32_t(record.length()));
    buffer_->write(record.chars(), record.length());
    *buffer_ << KV_UL32(range.type) << KV_L32(range.begin) << KV_L32(range.end);
  }
  PendingRequest* e = finish_(r);
  header = e->header;
  text = e->text;
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::getText_whole(const RString& record, RString& text) {
  // Passes a default TextRange and a scratch header, so only the text is returned.
  ZRDcHeader header(0);
  return getText(record, TextRange(), header, text);
}

// ---- insertion, links, moving ------------------------------------------

bool KvStub::idRequest_(int32_t code, ObjectID parent, const RString& record, ObjectID& newId) {
  PendingRequest* r = begin_(code);
  if (!r) return false;
  *buffer_ << KV_UL32(parent.value()) << record;
  PendingRequest* e = finish_(r);
  // newId is written only on success and keeps its old value otherwise. InsDoc and InsertObject
  // follow the same rule.
  if (e->ok) newId = e->firstId;
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::InsDoc(const RString& record, ObjectID parent, const RString& text, ObjectID& newId) {
  PendingRequest* r = begin_(14);
  if (!r) return false;
  *buffer_ << KV_UL32(parent.value()) << record;
  // The text field is omitted when empty.
  if (text.length() > 0) *buffer_ << text;
  PendingRequest* e = finish_(r);
  if (e->ok) newId = e->firstId;
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::InsAnch(const RString& record, ObjectID document, ObjectID& newId) {
  return idRequest_(15, document, record, newId);
}

bool KvStub::InsColl(const RString& record, ObjectID parent, ObjectID& newId) {
  return idRequest_(17, parent, record, newId);
}

bool KvStub::InsertObject(const RString& record, const RString& parameters, ObjectID& newId) {
  PendingRequest* r = begin_(32);
  if (!r) return false;
  *buffer_ << record << parameters;
  PendingRequest* e = finish_(r);
  if (e->ok) newId = e->firstId;
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::dstOfSrc(ObjectID source, ObjectID& first, ObjectID& second) {
  PendingRequest* r = begin_(18);
  if (!r) return false;
  *buffer_ << KV_UL32(source.value());
  PendingRequest* e = finish_(r);
  // Both outputs are written only on success.
  if (e->ok) {
    first = e->firstId;
    second = e->secondId;
  }
  const bool ok = e->ok;
  delete e;
  return ok;
}

bool KvStub::srcsOfDst(ObjectID destination, ObjIdArray& ids) {
  // The version floor is tested only when there is a buffer; without one, begin_ fails with error
  // 7. With a buffer and protocol below 6, error 26 is set and nothing is sent.
  if (buffer_ && version_ < 6) {
    std::fprintf(stderr, "Error: CSP version less than 0.06\n");
    setError(26);
    return false;
  }
  return idsRequest_(19, destination, ids, false);
}

bool KvStub::mvcp_(int32_t code, bool move, ObjectID from, ObjectID to, const ObjIdArray& ids) {
  // Fields go out as move (1 or 0), the source and target ids, the id count, then each id in
  // order. Moving ids 4 and 9 writes 1, from, to, 2, 4, 9.
  PendingRequest* r = begin_(code);
  if (!r) return false;
  *buffer_ << KV_UL32(move ? 1 : 0) << KV_UL32(from.value()) << KV_UL32(to.value())
           << KV_UL32(uint32_t(ids.count()));
  for (int32_t i = 0; i < ids.count(); ++i) *buffer_ << KV_UL32(ids[i].value());
  return errorOnly_(code, r);
}

bool KvStub::MvCpDocsColl(bool move, ObjectID from, ObjectID to, const ObjIdArray& ids) {
  return mvcp_(22, move, from, to, ids);
}

bool KvStub::MvCpCollsColl(bool move, ObjectID from, ObjectID to, const ObjIdArray& ids) {
  return mvcp_(23, move, from, to, ids);
}

bool KvStub::EditText(ObjectID document, const RString& path, const RString& text,
                      const RString& text2) {
  PendingRequest* r = begin_(28);
  if (!r) return false;
  *buffer_ << KV_UL32(document.value()) << path << text << text2;
  return errorOnly_(28, r);
}

bool KvStub::noReplyBelow740_(int32_t code, ObjectID id) {
  PendingRequest* r = begin_(code);
  if (!r) return false;
  *buffer_ << KV_UL32(id.value());
  // From 740 on the server replies, and the outcome is its ok flag.
  if (version_ >= 740) return errorOnly_(code, r);
  // Such servers send no reply: keep no entry.
  const bool sent = sendAndFlush_();
  // The result then reflects only whether the send succeeded.
  waiting_.remove(r);
  delete r;
  return sent;
}

bool KvStub::Unlock(ObjectID object) { return noReplyBelow740_(30, object); }
bool KvStub::unlockVersion(ObjectID object) { return noReplyBelow740_(84, object); }

bool KvStub::children(ObjectID collection, ObjIdArray& ids) {
  // From protocol 705, or without a buffer (where begin_ fails with error 7), a single request 44
  // answers. Older servers take two requests whose results are joined, collections first. If
  // either fails, the result is false and ids stay empty.
  if (!buffer_ || version_ >= 705) return idsRequest_(44, collection, ids, false);
  ids.clear();
  ObjIdArray colls, docs;
  if (!childColls(collection, colls) || !childDocs(collection, docs)) return false;
  ids = colls;
  ids.unite(docs);
  return true;
}

// ---- operations built on the requests ----------------------------------

bool KvStub::insertAnchorWithHint(const RString& record, ObjectID document, ObjectID& newId,
                                  const RString& hint) {
  // Parameters are key=value lines ended by line feeds, so a line feed in the hint would start
  // another line; such a hint is refused with error 38. Document 0x1a and hint "x" give
  // "Doc=0x0000001a\nHint=x\n".
  if (std::strchr(hint.chars(), '\n')) {
    zr_trace("KvStub::insertAnchorWithHint(): hint holds a line feed");
    setError(38);
    return false;
  }
  return InsertObject(record, "Doc=" + hexId(document) + "\nHint=" + hint + "\n", newId);
}

bool KvStub::insertAnchorWithDest(const RString& record, ObjectID document, ObjectID& newId,
                                  ObjectID destination) {
  return InsertObject(record, "Doc=" + hexId(document) + "\nDest=" + hexId(destination) + "\n",
                      newId);
}

bool KvStub::isCollection(ObjectID object) {
  RString record;
  // A failed fetch counts as not a collection. Otherwise the record's DocumentType= value must
  // equal "collection" exactly.
  if (!GetObject(object, record)) return false;
  return std::strcmp(valueOf(record, "DocumentType=").chars(), "collection") == 0;
}

ObjectID KvStub::collectionByName(const RString& name) {
  const std::string n(name.chars(), size_t(name.length()));
  // Names holding || or && are refused with id 0 before any query is built from them.
  if (n.find("||") != std::string::npos || n.find("&&") != std::string::npos) {
    zr_trace("KvStub::collectionByName(): name holds a query operator");
    return ObjectID(0u);
  }
  // The name is lowercased before the Name= query. Each hit is then fetched in turn, and the first
  // collection among them is returned, else id 0.
  RString folded = name;
  folded.toLower();
  ObjIdArray ids;
  if (!getObjByQuery("Name=" + folded, ids)) return ObjectID(0u);
  for (int32_t i = 0; i < ids.count(); ++i)
    if (isCollection(ids[i])) return ids[i];
  return ObjectID(0u);
}
