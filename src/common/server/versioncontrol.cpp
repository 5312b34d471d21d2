/*
 * Applies version-control rules to documents through a KvStub. It locks and unlocks a document,
 * checking versions out and in as the constructor's flags require, and it checks in, checks out or
 * reverts every document under an object. versionState is the shared probe: it turns a document id
 * into the version to act on plus the committed number, and locking, unlocking and every document
 * step start from it. Tree operations build a Walk and pass it to walk_, which goes depth first
 * with step_, openCollection_ and readSlice_. step_ sends each document to checkInDocument_,
 * checkOutDocument_ or revertDocument_, and all three begin with documentStart_. Failures become
 * collector records, never exceptions, and a failed stub request adds an interface record after
 * them.
 */
#include "common/server/versioncontrol.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "common/errorhandler/errortexts.h"
#include "common/kestova/recordtext.h"
#include "common/utils/rarray.h"
#include "common/utils/zrassert.h"

namespace {

// Source name paired with kSource in every record that error_ and notice_ add.
const char kSourceName[] = "ZRVersionControl";

// Formats a version as "major.minor" for record texts, e.g. 2 and 10 give "2.10"; 32 bytes hold
// two 32-bit values in decimal with the dot.
RString numbers(uint32_t major, uint32_t minor) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u", unsigned(major), unsigned(minor));
  return RString(text);
}

const char* yesNo(bool b) { return b ? "true" : "false"; }

// Names the Walk operation in traces; any value other than 0 and 1, which in practice is the
// revert, falls to the default.
const char* operationName(int op) {
  switch (op) {
    case 0:
      return "recCheckIn";
    case 1:
      return "recCheckOut";
    default:
      return "recRevertToVersion";
  }
}

}  // namespace

ZRVersionControl::ZRVersionControl(KvStub* stub, bool automatic_checkout, bool forced_control,
                                   bool commit_version, bool revert_if_not_changed)
    : stub_(stub),
      automatic_checkout_(automatic_checkout),
      forced_control_(forced_control),
      commit_version_(commit_version),
      revert_if_not_changed_(revert_if_not_changed),
      versionsSupported_(false) {
  // The stub must be non-null; the flags are stored as given and only traced here.
  ZR_ASSERT(stub != nullptr, "ZRVersionControl: no stub", "src/common/server/versioncontrol");
  zr_tracef("ZRVersionControl::ZRVersionControl: automatic_checkout: %s",
            yesNo(automatic_checkout));
  zr_tracef("ZRVersionControl::ZRVersionControl: forced_control: %s", yesNo(forced_control));
  zr_tracef("ZRVersionControl::ZRVersionControl: commit_version: %s", yesNo(commit_version));
  zr_tracef("ZRVersionControl::ZRVersionControl: revert_if_not_changed: %s",
            yesNo(revert_if_not_changed));
  // The protocol version decides once whether versions are consulted at all: only above 717 do
  // locking and unlocking look at versions, otherwise GetAndLock and Unlock act on the id
  // directly. A stub error here is only traced, and the returned version still decides.
  const int32_t version = stub_->protocolVersion();
  if (stub_->error() != 0)
    zr_tracef("ZRVersionControl::ZRVersionControl: %s", errorDescription(stub_->error()).chars());
  zr_tracef("ZRVersionControl::ZRVersionControl: KVSCP Version=%d", int(version));
  versionsSupported_ = version > 717;
}

// ---- records -----------------------------------------------------------

void ZRVersionControl::error_(int32_t code, const RString& text) {
  // The Reason carries the code and the quote text; addErrorRecord files it under this class's
  // source.
  Reason r(code);
  r.quote = text;
  ErrorCollector::addErrorRecord(r, kSource, kSourceName);
}

void ZRVersionControl::notice_(int32_t code, const RString& text) {
  Reason r(code);
  r.quote = text;
  ErrorCollector::addNoticeRecord(r, kSource, kSourceName);
}

// Reports the stub's last error, so it must come right after the failing request, before another
// request can change stub_->error().
void ZRVersionControl::interface_() {
  ErrorCollector::addErrorRecord(interfaceReason(stub_->error()), Reason::kInterfaceSource,
                                 Reason::interfaceSourceName());
}

// strtoul stops at the first non-digit, so "3.7" gives 3 and 7, "3" gives minor 0, and an empty or
// non-numeric text gives 0.0; anything after the minor digits is ignored.
VersionNumber ZRVersionControl::parseVersion(const RString& text) {
  VersionNumber n;
  const char* s = text.chars();
  n.major = uint32_t(std::strtoul(s, nullptr, 10));
  if (const char* dot = std::strchr(s, '.')) n.minor = uint32_t(std::strtoul(dot + 1, nullptr, 10));
  return n;
}

// ---- state, locking and unlocking --------------------------------------

bool ZRVersionControl::versionState(ObjectID& id, bool& controlled, bool& experimental,
                                    uint32_t& major, uint32_t& minor) {
  // Both flags are cleared first so every early return leaves them defined; major and minor are
  // written only once the committed record has been read.
  controlled = experimental = false;
  ObjectID committed;
  if (!stub_->getCommittedVersion(id, committed)) {
    // Error 44 is taken as "not controlled": a success with both flags false and id unchanged. Any
    // other failure is reported under code 1.
    if (stub_->error() == 44) {
      zr_trace("ZRVersionControl::versionState: dokument is not version controlled");
      return true;
    }
    error_(1, id.toString());
    interface_();
    return false;
  }
  controlled = true;
  // From here id names the committed version, and the record read next is the committed one, so
  // major and minor describe it even when an experimental version exists.
  id = committed;
  RString record;
  if (!stub_->GetObject(id, record)) {
    error_(1, id.toString());
    interface_();
    return false;
  }
  const VersionNumber n = parseVersion(valueOf(record, "ZR_Version="));
  major = n.major;
  minor = n.minor;
  ObjectID exp;
  // The experimental version is looked up from the committed one and id moves on to it; error 46
  // means there is none, a success that leaves id at the committed version.
  if (stub_->getExperimentalVersion(committed, exp)) {
    id = exp;
    experimental = true;
    zr_trace("ZRVersionControl::versionState: dokument has experimental version");
    return true;
  }
  if (stub_->error() == 46) {
    zr_trace("ZRVersionControl::versionState: there is no experimental version");
    return true;
  }
  error_(1, id.toString());
  interface_();
  return false;
}

// Checks out the document for the lock; v becomes the experimental version.
bool ZRVersionControl::checkOut_(ObjectID document, ObjectID& v, int32_t code) {
  // Check-out acts on the document id, not on v; on success v becomes the new experimental
  // version, on failure v keeps its value and the failure is reported with the given code.
  ObjectID fresh;
  if (!stub_->checkOutVersion(document, fresh)) {
    zr_trace("ZRVersionControl::ZRVersionGetAndLock: checkout dokument failed");
    error_(code, v.toString());
    interface_();
    return false;
  }
  zr_trace("ZRVersionControl::ZRVersionGetAndLock: checkout dokument OK");
  v = fresh;
  return true;
}

// Example with versions supported and both forced control and automatic checkout on: an
// uncontrolled document is checked in as its initial revision with numbers left to the server,
// then checked out, and the new experimental version is locked.
bool ZRVersionControl::ZRVersionGetAndLock(ObjectID id, RString& record) {
  zr_tracef("ZRVersionControl::ZRVersionGetAndLock: %s", id.toString().chars());
  ObjectID v = id;
  bool controlled = false, experimental = false;
  uint32_t major = 0, minor = 0;
  if (versionsSupported_) {
    if (!versionState(v, controlled, experimental, major, minor)) {
      error_(8, "");
      return false;
    }
    // v is still the document id here, since versionState leaves it unchanged for an uncontrolled
    // document.
    if (!controlled && forced_control_) {
      zr_trace("ZRVersionControl::ZRVersionGetAndLock: checkin initial revision");
      if (!stub_->checkInVersion(v, kAnyNumber, kAnyNumber, "", revert_if_not_changed_)) {
        error_(2, v.toString());
        interface_();
        return false;
      }
      controlled = true;
      // The check-out after the initial check-in uses the original id, and v moves to the new
      // experimental version.
      if (!checkOut_(id, v, 3)) return false;
      experimental = true;
    }
    // A controlled document with no working copy is checked out only under automatic_checkout;
    // otherwise the committed version is locked below.
    if (controlled && !experimental && automatic_checkout_) {
      zr_trace("ZRVersionControl::ZRVersionGetAndLock: checkout dokument");
      if (!checkOut_(id, v, 3)) return false;
      experimental = true;
    }
  }
  zr_tracef("ZRVersionControl::ZRVersionGetAndLock: version_controlled: %s", yesNo(controlled));
  zr_tracef("ZRVersionControl::ZRVersionGetAndLock: experimental_version: %s", yesNo(experimental));
  // Locking a committed version only adds code 4; the lock still goes ahead.
  if (controlled && !experimental) error_(4, v.toString());
  if (!stub_->GetAndLock(v, record)) {
    zr_trace("ZRVersionControl::ZRVersionGetAndLock: low_level GetAndLock failed");
    interface_();
    return false;
  }
  zr_tracef("ZRVersionControl::ZRVersionGetAndLock: Object: %s", record.chars());
  return true;
}

bool ZRVersionControl::ZRVersionUnlock(ObjectID id) {
  zr_tracef("ZRVersionControl::ZRVersionUnlock: %s", id.toString().chars());
  // The lock is released first, on the id as given; only then, with versions supported, is an
  // existing experimental version checked in, and only when commit_version is set.
  stub_->Unlock(id);
  if (!versionsSupported_) return true;
  ObjectID v = id;
  bool controlled = false, experimental = false;
  uint32_t major = 0, minor = 0;
  if (!versionState(v, controlled, experimental, major, minor)) {
    error_(9, "");
    return false;
  }
  if (experimental && commit_version_) {
    zr_trace("ZRVersionControl::ZRVersionUnLock: checkin document");
    if (!stub_->checkInVersion(v, kAnyNumber, kAnyNumber, "", revert_if_not_changed_)) {
      error_(5, v.toString());
      interface_();
      return false;
    }
  }
  return true;
}

// ---- tree operations ---------------------------------------------------

bool ZRVersionControl::checkIn(ObjectID id, const RString& query, ObjIdArray& visited,
                               uint32_t major, uint32_t minor, const RString& comment,
                               bool recursive) {
  // The result is false only when this first read fails; failures inside the walk are reported as
  // records and do not change the result.
  RString record;
  if (!stub_->GetObject(id, record)) {
    interface_();
    return false;
  }
  recCheckIn(id, record, query, visited, major, minor, comment, recursive);
  return true;
}

bool ZRVersionControl::checkOut(ObjectID id, const RString& query, ObjIdArray& visited,
                                bool recursive) {
  RString record;
  if (!stub_->GetObject(id, record)) {
    interface_();
    return false;
  }
  recCheckOut(id, record, query, visited, recursive);
  return true;
}

bool ZRVersionControl::revert(ObjectID id, const RString& query, ObjIdArray& visited,
                              uint32_t major, uint32_t minor, bool recursive) {
  RString record;
  if (!stub_->GetObject(id, record)) {
    interface_();
    return false;
  }
  recRevertToVersion(id, record, query, visited, major, minor, recursive);
  return true;
}

void ZRVersionControl::recCheckIn(ObjectID id, const RString& record, const RString& query,
                                  ObjIdArray& visited, uint32_t major, uint32_t minor,
                                  const RString& comment, bool recursive) {
  // Walk holds references to query, visited and comment; they stay valid because walk_ returns
  // before this call ends.
  Walk w{kCheckIn, query, visited, major, minor, comment, recursive};
  walk_(id, record, w);
}

void ZRVersionControl::recCheckOut(ObjectID id, const RString& record, const RString& query,
                                   ObjIdArray& visited, bool recursive) {
  // Check-out carries no comment; a local empty string serves, since Walk keeps only a reference.
  const RString none;
  Walk w{kCheckOut, query, visited, 0, 0, none, recursive};
  walk_(id, record, w);
}

void ZRVersionControl::recRevertToVersion(ObjectID id, const RString& record, const RString& query,
                                          ObjIdArray& visited, uint32_t major, uint32_t minor,
                                          bool recursive) {
  const RString none;
  Walk w{kRevert, query, visited, major, minor, none, recursive};
  walk_(id, record, w);
}

// Example: a root collection with 250 unvisited children is pushed with its first 100 records.
// When they are used up, start moves to 100, then 200, then 300, where readSlice_ returns false
// and the collection is popped. A child collection pushed on top is finished before its parent's
// next child.
void ZRVersionControl::walk_(ObjectID id, const RString& record, Walk& w) {
  // Depth first, each collection's children in id order, a slice of
  // records read as the walk reaches it; the open collections are kept on
  // a stack of their own, as a tree may be deeper than the call stack.
  std::vector<OpenCollection> open;
  if (step_(id, record, w)) openCollection_(id, w, open);
  while (!open.empty()) {
    // top is re-taken on every pass because pushing in openCollection_ may reallocate the vector;
    // child and childRecord are copied out before that push for the same reason.
    OpenCollection& top = open.back();
    if (top.next < top.count) {
      const int32_t i = top.next++;
      const ObjectID child = top.slice[i];
      const RString childRecord = top.records[i];
      if (step_(child, childRecord, w)) openCollection_(child, w, open);
      continue;
    }
    // start advances before the read, so a failed read of a later slice also pops the collection,
    // and its remaining children are not walked.
    top.start += kSlice;
    if (!readSlice_(top, w)) open.pop_back();
  }
}

bool ZRVersionControl::step_(ObjectID id, const RString& record, Walk& w) {
  // insert fails for an object already in visited; skipping it keeps any object from being handled
  // twice, even in a graph with cycles.
  if (!w.visited.insert(id)) {
    zr_tracef("!!!!!!!!!! already visited : %s", record.chars());
    return false;
  }
  // A collection is only expanded when recursive. Anything whose Type= is not Document is passed
  // over, and a document is handled at once and never expanded.
  if (valueOf(record, "DocumentType=") == RString("collection")) {
    zr_tracef("ZRVersionControl::%s: *** collection: %s", operationName(w.op), record.chars());
    if (!w.recursive) {
      zr_tracef("ZRVersionControl::%s: collection and NOT recursive", operationName(w.op));
      return false;
    }
    return true;
  }
  if (valueOf(record, "Type=") != RString("Document")) return false;
  if (w.op == kCheckIn) {
    checkInDocument_(id, record, w);
  } else if (w.op == kCheckOut) {
    checkOutDocument_(id, record, w);
  } else {
    revertDocument_(id, record, w);
  }
  return false;
}

void ZRVersionControl::openCollection_(ObjectID id, Walk& w, std::vector<OpenCollection>& open) {
  OpenCollection c;
  c.id = id;
  // When the children request fails, the collection is reported with code 6, or 12 for revert, and
  // is not pushed; the walk goes on with its siblings.
  if (!stub_->children(id, c.children)) {
    error_(collectionError_(w), id.toString());
    interface_();
    return;
  }
  // Children already visited are removed before any slice is read; ones visited later in the walk
  // are still caught by step_.
  c.children.subtract(w.visited);
  if (readSlice_(c, w)) open.push_back(std::move(c));
}

bool ZRVersionControl::readSlice_(OpenCollection& c, Walk& w) {
  // At or past the end of the children nothing is read, and false tells the caller not to push or
  // to pop; a collection with no unvisited children is never pushed.
  if (c.start >= c.children.count()) return false;
  c.slice = ObjIdArray(c.children, c.start, kSlice);
  c.records = RStringArray();
  c.count = 0;
  c.next = 0;
  if (!stub_->ObjectByIdQuery(c.slice, w.query, c.records, 1)) {
    error_(collectionError_(w), c.id.toString());
    interface_();
    return false;
  }
  // Only the shorter of the two counts is walked: 100 ids with 40 records walks the first 40 ids,
  // each with the record at its position.
  c.count = c.slice.count() < c.records.count() ? c.slice.count() : c.records.count();
  return true;
}

bool ZRVersionControl::documentStart_(ObjectID id, const RString& record, Walk& w,
                                      DocumentState& d) {
  (void)id;
  ObjectID doc;
  // The document's id is taken from the record itself; the id parameter is not used.
  objectIDOf(record, doc);
  zr_tracef("ZRVersionControl::%s: document %s", operationName(w.op), doc.toString().chars());
  ObjIdArray one;
  one.insert(doc);
  RStringArray records;
  // The document is queried alone against the walk's query. A failed request is reported with code
  // 5 for check-in, 3 for check-out or 13 for revert. When no record comes back, the step ends
  // without a record.
  if (!stub_->ObjectByIdQuery(one, w.query, records, 1)) {
    error_(w.op == kCheckIn ? 5 : w.op == kCheckOut ? 3 : 13, doc.toString());
    interface_();
  }
  if (records.count() == 0) return false;
  // Notice 20 marks a document being handled; d.v starts at the document id, and versionState
  // moves it to the version to act on.
  notice_(20, doc.toString());
  d.v = doc;
  if (!versionState(d.v, d.controlled, d.experimental, d.major, d.minor)) {
    error_(w.op == kRevert ? 13 : 5, d.v.toString());
    return false;
  }
  return true;
}

void ZRVersionControl::checkInDocument_(ObjectID id, const RString& record, Walk& w) {
  DocumentState d;
  if (!documentStart_(id, record, w, d)) return;
  ObjectID document;
  objectIDOf(record, document);
  // Zero for both numbers means no number was requested; any other pair asks for exactly that
  // number.
  const bool requested = w.major != 0 || w.minor != 0;
  if (requested) {
    // A requested number must be above the committed one: with committed 2.3, a request for 2.3 or
    // 1.9 fails with codes 5 and 10, while 2.4 or 3.0 goes on.
    if (d.controlled && (d.major > w.major || (d.major == w.major && d.minor >= w.minor))) {
      error_(5, d.v.toString());
      error_(10, "");
      return;
    }
    // A chosen number needs a working copy, so a document with only a committed version is checked
    // out first, and d.v moves to the new experimental version.
    if (d.controlled && !d.experimental) {
      ObjectID fresh;
      if (!stub_->checkOutVersion(document, fresh)) {
        error_(3, d.v.toString());
        error_(11, "");
        interface_();
        return;
      }
      d.v = fresh;
      d.experimental = true;
      zr_trace(
          "ZRVersionControl::recCheckIn: document is checked out to assign user defined version");
    }
  }
  // Check-in happens for an uncontrolled document under forced control, as its initial revision,
  // or for a document with a working copy. A committed-only document gets only notice 25, and an
  // uncontrolled one without forced control is left alone.
  if ((!d.controlled && forced_control_) || (d.controlled && d.experimental)) {
    zr_trace("ZRVersionControl::recCheckIn: try to checkin Document");
    // A non-empty comment is sent as the ZR_VersionComment attribute; otherwise no attribute is
    // sent.
    const RString attributes =
        w.comment.length() > 0 ? "ZR_VersionComment=" + w.comment : RString("");
    bool ok;
    // Without a requested number, kAnyNumber leaves the numbers to the server; notices 23 and 24
    // tell the two cases apart, and 24 quotes the number.
    if (!requested) {
      notice_(23, "");
      zr_tracef("ZRVersionControl::recCheckIn: comment: %s", w.comment.chars());
      ok = stub_->checkInVersion(d.v, kAnyNumber, kAnyNumber, attributes, revert_if_not_changed_);
    } else {
      notice_(24, numbers(w.major, w.minor));
      zr_tracef("ZRVersionControl::recCheckIn: version %u.%u, comment: %s", unsigned(w.major),
                unsigned(w.minor), w.comment.chars());
      ok = stub_->checkInVersion(d.v, w.major, w.minor, attributes, revert_if_not_changed_);
    }
    if (!ok) {
      error_(5, d.v.toString());
      interface_();
      return;
    }
    zr_trace("ZRVersionControl::recCheckIn: checked in");
  } else if (d.controlled && !d.experimental) {
    notice_(25, "");
    zr_trace("ZRVersionControl::recTrace: document already checked in");
  }
}

void ZRVersionControl::checkOutDocument_(ObjectID id, const RString& record, Walk& w) {
  DocumentState d;
  if (!documentStart_(id, record, w, d)) return;
  ObjectID document;
  objectIDOf(record, document);
  // Under forced control an uncontrolled document first gets an initial revision by checking in
  // d.v, which is still the document id; it is then checked out just below.
  if (!d.controlled && forced_control_) {
    zr_trace("ZRVersionControl::recCheckOut: try to checkin Document");
    if (!stub_->checkInVersion(d.v, kAnyNumber, kAnyNumber, "", revert_if_not_changed_)) {
      error_(2, d.v.toString());
      interface_();
      return;
    }
    zr_trace("ZRVersionControl::recCheckOut: Initial Revision");
    d.controlled = true;
  }
  // A controlled document without a working copy is checked out by its document id under notice
  // 26, and one already checked out gets notice 27. An uncontrolled document without forced
  // control gets neither.
  if (d.controlled && !d.experimental) {
    notice_(26, "");
    zr_trace("ZRVersionControl::recCheckOut: try to checkout document");
    ObjectID fresh;
    if (!stub_->checkOutVersion(document, fresh)) {
      error_(3, d.v.toString());
      interface_();
      return;
    }
    zr_trace("ZRVersionControl::recTrace: document checked out");
  } else if (d.controlled && d.experimental) {
    notice_(27, "");
    zr_trace("ZRVersionControl::recTrace: document already checked out");
  }
}

void ZRVersionControl::revertDocument_(ObjectID id, const RString& record, Walk& w) {
  DocumentState d;
  if (!documentStart_(id, record, w, d)) return;
  // Uncontrolled documents are passed over without any record.
  if (!d.controlled) return;
  zr_trace("ZRVersionControl::recRevertToVersion: try to revert Document");
  zr_tracef("ZRVersionControl::recRevertToVersion: version %u.%u", unsigned(w.major),
            unsigned(w.minor));
  ObjIdArray history;
  // The whole history is read with an empty query and each record's ZR_Version is parsed, so the
  // requested number can be checked against the versions that exist.
  if (!stub_->getVersionHistory(d.v, history)) {
    error_(1, d.v.toString());
    interface_();
    return;
  }
  RStringArray records;
  if (!stub_->ObjectByIdQuery(history, "", records, 1)) {
    error_(1, d.v.toString());
    interface_();
    return;
  }
  RArray<VersionNumber> versions;
  for (int32_t i = 0; i < records.count(); ++i)
    versions.append(parseVersion(valueOf(records[i], "ZR_Version=")));
  // Revert needs an explicit number; 0.0 fails with code 13 alone.
  if (w.major == 0 && w.minor == 0) {
    error_(13, d.v.toString());
    return;
  }
  VersionNumber wanted;
  wanted.major = w.major;
  wanted.minor = w.minor;
  bool found = false;
  for (int32_t i = 0; i < versions.count() && !found; ++i) found = versions[i] == wanted;
  // Example: committed 1.4, no experimental version and a request for 1.4 give codes 13 and 14.
  // With an experimental version the revert goes on. A number missing from the history is refused
  // the same way.
  const bool isCommitted = w.major == d.major && w.minor == d.minor;
  if (!found || (isCommitted && !d.experimental)) {
    error_(13, d.v.toString());
    error_(14, "");
    return;
  }
  notice_(28, numbers(w.major, w.minor));
  ObjectID out;
  if (!stub_->revertToVersion(d.v, w.major, w.minor, out)) {
    error_(13, d.v.toString());
    interface_();
    return;
  }
  zr_trace("ZRVersionControl::recRevertToVersion: document reverted");
}
