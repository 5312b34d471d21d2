/*
 * Implements the document kind of collection member: creation from parameter text (plain child,
 * remote dummy or new version), name checks and insertion, read and write checks with per-user
 * pricing, the computed Cost and ZR_Version text lines, Name and Price field edits, and erasing
 * and duplicating with anchors. Failures are reported by writing a code into the current request
 * state's db_error_code next to a false or empty return. checkRead sets price_, which
 * getStoredText and getClientText turn into a Cost line; the write checks, isWritable and
 * resetLoadedState clear it again, so the order of calls decides whether a price shows.
 */
#include "server/lumastore/dbdocument.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"
#include "server/lumastore/accountvalue.h"
#include "server/lumastore/dbanchor.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/dbversionmanager.h"
#include "server/lumastore/methodbase.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

DBRequestState& request() { return DBRequestState::current(); }

// Every error goes to the per-request state, so the caller reads the code after a false return.
void setError(int32_t code) { request().db_error_code = code; }

void trace(const char* line) {
  // Prints only when verbose_flag is set; otherwise the call has no effect.
  if (verbose_flag) std::cerr << line << "\n" << std::flush;
}

bool nameTaken(const RString& name) {
  // Asks the soup for objects whose Name matches; without a soup every name counts as free.
  ZRSoupInterface* soup = request().soup();
  if (soup == nullptr) return false;
  ObjIdArray ids;
  RString continuation;
  soup->getObjByQuery(RString("Name=") + name, continuation, ids);
  return ids.count() > 0;
}

// "0x" or "0X" and exactly eight hexadecimal digits; anything else is 0.
uint32_t amountOf(const RString& text) {
  // A wrong length or a failed parse both give 0. Example: "0x00000064" gives 100, while "0x64"
  // gives 0.
  if (text.length() != 10) return 0;
  AccountValue v;
  return v.parse(text) ? v.value() : 0;
}

// Whether one of the ","-separated clauses names user ("u ...") or one of
// groups ("g ...").
bool clausesMatch(const RString& clauses, const RString& user, const RStringSet& groups) {
  // Only the first character of a clause's first word picks its kind, so "user u1" acts like "u
  // u1". Example: with "u u1 u2,g g1", user u2 matches, and so does any user whose groups contain
  // g1.
  int pos = 0;
  RString clause;
  while (clauses.nextToken(pos, ',', clause)) {
    int wpos = 0;
    RString kind, word;
    if (!clause.nextToken(wpos, ' ', kind)) continue;
    const char k = kind[0];
    if (k != 'u' && k != 'g') continue;
    while (clause.nextToken(wpos, ' ', word))
      if (k == 'u' ? word == user : groups.contains(word)) return true;
  }
  return false;
}

bool matchesWhole(CompactRegexp& re, const RString& value) {
  // The copy ends in a NUL so the matcher gets a terminated buffer; a name counts only when the
  // reported match length equals its whole length, so a match on a prefix is not enough.
  std::string bytes(value.chars(), static_cast<size_t>(value.length()));
  bytes.push_back('\0');
  return re.match(&bytes[0], value.length(), 0) == value.length();
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

DBDocument::DBDocument(const RString& text, ObjectID parent) : DBCollMember(text), price_(0) {
  // Both a Type=Document line and a DocumentType other than "collection" are required, and so is a
  // document record; anything else fails with 25 before the parent is looked at.
  RString type;
  RString documentType;
  if (!valueOf(text, "Type=", type) || type != "Document" ||
      !valueOf(text, "DocumentType=", documentType) || documentType == "collection" ||
      documentRecord() == nullptr) {
    setError(25);
    return;
  }
  // The code is reset before the parent lookup; a failed lookup then reports 11 through
  // setErrorIfNone.
  setError(0);
  DBCollectionPtr parentObject;
  if (!DBCollectionPtr::Get(parentObject, parent)) {
    request().setErrorIfNone(11);
    return;
  }
  // The parent is recorded before insertion and cleared again on failure, so a document that
  // failed keeps no parent.
  parents_.insert(parent);
  if (!CheckAndInsert()) {
    parents_.clear();
    return;
  }
  // Runs only after a successful insert, because objectId() is registered with the parent.
  registerUnder_(parent);
  registerSurface_();
}

DBDocument::DBDocument(Base* record, const DBObjectPtr::CreateArgs& args)
    : DBCollMember(record, kNewObject), price_(0) {
  // Three cases follow: a RemoteID without a Parent makes a remote dummy, a non-empty ZR_Version
  // adds a version with no parent link, and anything else needs write access to an existing
  // parent.
  trace("DBDocument::DBDocument");
  DocumentBase* r = documentRecord();
  if (r == nullptr) {
    setError(25);
    return;
  }
  const RString& text = args.parameterText;
  RString value;
  ObjectID parent;
  // Without a Parent line, parent keeps its default value and compares equal to 0 below.
  if (textLineValue(text, "Parent", value)) parent = ObjectID(value);
  const bool anonymous = args.user == "anonymous";
  if (parent == 0 && textLineValue(text, "RemoteID", value)) {
    // A remote dummy: no parent, no document-table row.
    r->setRemoteId(value);
    // The remote id is already set on the record when an anonymous request is refused with 1.
    if (anonymous) {
      setError(1);
      return;
    }
    if (CheckAndInsert()) registerSurface_();
    return;
  }
  // An empty ZR_Version value counts as absent, and the text is then handled as a plain child
  // document.
  const bool version = textLineValue(text, "ZR_Version", value) && value.length() > 0;
  if (version) {
    trace("  ZR_Version=... found");
    // Anonymous may write no document, so it may not add versions either.
    if (anonymous) {
      setError(1);
      return;
    }
    // Each version line that is present is appended to pers as "name=value\n". Example:
    // "ZR_VersionOwner" with value x adds "ZR_VersionOwner=x\n"; missing lines add nothing.
    RString pers = r->pers();
    static const char* const kVersionLines[] = {"ZR_VersionOwner", "ZR_VersionTime",
                                                "ZR_VersionComment"};
    for (const char* name : kVersionLines)
      if (textLineValue(text, name, value)) {
        pers += name;
        pers += "=";
        pers += value;
        pers += "\n";
      }
    r->setPers(pers);
  } else {
    // Reset before each check so that setErrorIfNone can record 11 or 1 when the lookup or the
    // write check left no code of its own.
    setError(0);
    DBCollectionPtr parentObject;
    if (!DBCollectionPtr::Get(parentObject, parent)) {
      request().setErrorIfNone(11);
      return;
    }
    setError(0);
    if (!parentObject->checkWrite(args.cache, args.readerId, args.user, args.groupsA,
                                  args.groupsB)) {
      request().setErrorIfNone(1);
      return;
    }
    parents_.insert(parent);
  }
  if (!CheckAndInsert()) {
    trace("  check-and-insert failed...");
    parents_.clear();
    return;
  }
  // Versions never join parents_, so only plain children are registered under the parent.
  if (!version) registerUnder_(parent);
  registerSurface_();
}

void DBDocument::registerUnder_(ObjectID parent) {
  DBCollectionPtr cached;
  // Only a collection that is already cached gets the child added; uncached parents are left to
  // the hierarchy manager.
  if (DBCollectionPtr::GetCached(cached, parent))
    static_cast<DBCollection*>(cached.ptr())->addChildDocument(objectId());
  // Without a hierarchy manager in the request, no hierarchy row is written.
  if (DBHierarchyManager* h = request().current_managers.hierarchy)
    h->insertDocument(objectId(), parent);
}

void DBDocument::registerSurface_() {
  // Only remote documents fetch their related surface objects.
  if (isRemote()) getRelatedObjects(surfaceIds());
}

bool DBDocument::CheckAndInsert() {
  DocumentBase* r = documentRecord();
  if (r == nullptr) {
    setError(25);
    return false;
  }
  if (verbose_flag)
    std::cerr << "  DBDocument::CheckAndInsert\n    className(): " << r->className() << "\n"
              << std::flush;
  // A record whose class name is Method must be a MethodBase with a non-empty method name, or
  // insertion fails with 3.
  if (r->className() == "Method") {
    trace("  is a method ;-)");
    const MethodBase* m = dynamic_cast<const MethodBase*>(r);
    if (m == nullptr || m->methodName().length() == 0) {
      setError(3);
      return false;
    }
  }
  // The names are checked one by one: each must pass the collection name syntax and be unused in
  // the soup, else 17 before anything is inserted.
  const RStringSet names = r->names();
  for (int32_t i = 0; i < names.count(); ++i)
    if (!DBCollection::synCheckName(names[i]) || nameTaken(names[i])) {
      setError(17);
      return false;
    }
  trace("  ...name check OK");
  if (!DBCollMember::CheckAndInsert()) {
    trace("  DBCollMember::CheckAndInsert failed...");
    return false;
  }
  // Open links waiting for any of these names are pointed at the new document, except while
  // insert_request_flag is set.
  if (!request().insert_request_flag)
    for (int32_t i = 0; i < names.count(); ++i)
      DBAnchor::closeOpenLinksByName(names[i], objectId());
  return true;
}

void DBDocument::resetLoadedState() {
  DBCollMember::resetLoadedState();
  // price_ belongs to the last access check, so a reload drops it.
  price_ = 0;
}

// ---------------------------------------------------------------------------
// Access and price

bool DBDocument::priceFor(const RString& priceText, const RString& user, const RStringSet& groups,
                          uint32_t& amount) {
  // highest is the greatest amount of any entry; lowest is the least among entries with no clauses
  // or with matching clauses. Example: "0x00000064:u u1;0x000000c8" gives 100 for u1 and 200 for
  // u2; "0x00000064:u u1" alone gives u2 the highest, 100, because nothing applied and lowest
  // stayed at its start value.
  uint32_t highest = 0;
  uint32_t lowest = 4294967295u;
  int pos = 0;
  RString entry;
  while (priceText.nextToken(pos, ';', entry)) {
    int epos = 0;
    RString amountText, clauses;
    if (!entry.nextToken(epos, ':', amountText)) continue;
    const uint32_t a = amountOf(amountText);
    if (a > highest) highest = a;
    // Because of short-circuiting, the clauses are read only when the amount would lower the
    // minimum.
    if (a < lowest && (!entry.nextToken(epos, ':', clauses) || clausesMatch(clauses, user, groups)))
      lowest = a;
  }
  amount = lowest < highest ? lowest : highest;
  // An amount that fails to parse counts as 0 and, when it applies, makes the price 0 and the
  // result false.
  return amount != 0;
}

bool DBDocument::checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                           const RStringSet& groupsB, bool writeLevel) {
  const int32_t level = linkDestLevel_(cache, user, groupsA, groupsB);
  // A write-level check needs level 2; a read check needs any level above 0.
  const bool granted = writeLevel ? level == 2 : level > 0;
  price_ = 0;
  const DocumentBase* r = documentRecord();
  // A price is computed only for a plain read by a caller below level 2, so callers at level 2
  // always see price 0.
  if (granted && !writeLevel && level != 2 && r != nullptr && r->price().length() > 0) {
    // The clauses are tested against both group sets at once.
    RStringSet groups = groupsA;
    groups.unite(groupsB);
    priceFor(r->price(), user, groups, price_);
  }
  setError(granted ? 0 : 1);
  return granted;
}

bool DBDocument::writeCheck_(DBAccessCache& cache, uint32_t readerId, const RString& user,
                             const RStringSet& groupsA, const RStringSet& groupsB, bool versioned) {
  price_ = 0;
  // When writeAllowed_ refuses, false comes back without this method setting an error code.
  if (!writeAllowed_(readerId)) return false;
  if (versioned) {
    DBVersionInfo info;
    DBVersionManager* versions = request().current_managers.versions;
    // For a versioned check, a document with version info is writable only when its experimental
    // id is this object; other versions fail with 1.
    if (versions != nullptr && versions->getVersionInfo(objectId(), info) &&
        info.experimental != objectId().value()) {
      setError(1);
      return false;
    }
  }
  const bool granted = linkDestLevel_(cache, user, groupsA, groupsB) == 2;
  setError(granted ? 0 : 1);
  return granted;
}

bool DBDocument::checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                            const RStringSet& groupsA, const RStringSet& groupsB) {
  return writeCheck_(cache, readerId, user, groupsA, groupsB, true);
}

bool DBDocument::checkWriteUnversioned(DBAccessCache& cache, uint32_t readerId, const RString& user,
                                       const RStringSet& groupsA, const RStringSet& groupsB) {
  return writeCheck_(cache, readerId, user, groupsA, groupsB, false);
}

bool DBDocument::isWritable(DBAccessCache& cache, uint32_t, const RString& user,
                            const RStringSet& groupsA, const RStringSet& groupsB) {
  // The reader id is not used here, and unlike checkWrite no version rule applies.
  price_ = 0;
  // A set write_stop_flag refuses every write with 18 before access is looked at.
  if (request().write_stop_flag) {
    setError(18);
    return false;
  }
  const bool granted = linkDestLevel_(cache, user, groupsA, groupsB) == 2;
  setError(granted ? 0 : 1);
  return granted;
}

// ---------------------------------------------------------------------------
// Texts

RString DBDocument::withComputedLines_(RString text) const {
  // Example: price_ 100 appends "Cost=0x00000064\n"; the 24-byte buffer holds the 16 characters of
  // any 32-bit value.
  if (price_ != 0) {
    char cost[24];
    std::snprintf(cost, sizeof cost, "Cost=0x%08x\n", price_);
    text += cost;
  }
  DBVersionInfo info;
  DBVersionManager* versions = request().current_managers.versions;
  // The version line is added only for a stored object that the version manager knows. Major and
  // minor both kExperimental print as "experimental"; otherwise the numbers, such as
  // "ZR_Version=2.1".
  if (versions != nullptr && objectId() != 0 && versions->getVersionInfo(objectId(), info)) {
    char line[48];
    if (info.major == DBVersionInfo::kExperimental && info.minor == DBVersionInfo::kExperimental)
      std::snprintf(line, sizeof line, "ZR_Version=experimental\n");
    else
      std::snprintf(line, sizeof line, "ZR_Version=%u.%u\n", info.major, info.minor);
    text += line;
  }
  return text;
}

RString DBDocument::getStoredText() const {
  return withComputedLines_(DBCollMember::getStoredText());
}

RString DBDocument::getClientText() const {
  return withComputedLines_(DBCollMember::getClientText());
}

bool DBDocument::getShortestName(RString& out) {
  const DocumentBase* r = documentRecord();
  if (r == nullptr || r->names().count() == 0) return false;
  const RStringSet& names = r->names();
  int32_t best = 0;
  // Strict less-than keeps the earliest name on ties.
  for (int32_t i = 1; i < names.count(); ++i)
    if (names[i].length() < names[best].length()) best = i;
  out = names[best];
  return true;
}

// ---------------------------------------------------------------------------
// Changes

bool DBDocument::removeField(const RString& user, const RString& name, const RString& value,
                             char mode) {
  DocumentBase* r = documentRecord();
  // A member without a document record falls back to the base class for every field.
  if (r == nullptr) return DBCollMember::removeField(user, name, value, mode);
  if (name == "Price") {
    // Removing the price always succeeds, even when none was set.
    r->setPrice(RString());
    setError(0);
    return true;
  }
  if (name != "Name") return DBCollMember::removeField(user, name, value, mode);
  // The names are copied first, so the loops walk a fixed list while removeName changes the
  // record.
  const RStringSet names = r->names();
  int32_t removed = 0;
  // '=' removes one exact name, '~' removes every name the whole pattern matches, and 0 removes
  // all names; any other mode removes nothing and ends in 21.
  if (mode == '=') {
    removed = r->removeName(value) ? 1 : 0;
  } else if (mode == '~') {
    CompactRegexp re(value.chars(), value.length());
    // A pattern that does not compile fails with 23 before any name is removed.
    if (!re.compile()) {
      setError(23);
      return false;
    }
    for (int32_t i = 0; i < names.count(); ++i)
      if (matchesWhole(re, names[i]) && r->removeName(names[i])) ++removed;
  } else if (mode == 0) {
    for (int32_t i = 0; i < names.count(); ++i)
      if (r->removeName(names[i])) ++removed;
  }
  if (removed == 0) {
    setError(21);
    return false;
  }
  setError(0);
  return true;
}

bool DBDocument::addField(const RString& user, const RString& name, const RString& value) {
  DocumentBase* r = documentRecord();
  if (r == nullptr) return DBCollMember::addField(user, name, value);
  if (name == "Price") {
    // A second price is refused with 22; it has to be removed before a new one can be added.
    if (r->price().length() > 0) {
      setError(22);
      return false;
    }
    r->setPrice(value);
    return true;
  }
  if (name != "Name") return DBCollMember::addField(user, name, value);
  // The same checks as at insertion: name syntax, then uniqueness in the soup, both failing with
  // 17.
  if (!DBCollection::synCheckName(value)) {
    setError(17);
    trace("!synCheckName");
    return false;
  }
  if (nameTaken(value)) {
    setError(17);
    trace("NAME NOT UNIQUE");
    return false;
  }
  r->addName(value);
  // Unlike insertion, this runs whatever insert_request_flag says.
  DBAnchor::closeOpenLinksByName(value, objectId());
  return true;
}

// ---------------------------------------------------------------------------
// Erase and duplicate

bool DBDocument::Erase() {
  // Inactive documents are not erased.
  if (!GetActive()) return false;
  if (hasUserLock()) {
    DBUserLockPtr lock;
    // The document's lock reference is cleared only when the lock object was found and erased.
    if (DBUserLockPtr::Get(lock, userLockId()) && lock->Erase()) setUserLock(ObjectID(), RString());
  }
  return DBCollMember::Erase();
}

ObjectID DBDocument::duplicate(const RString& parentText, DBAccessCache& cache, uint32_t readerId,
                               const RString& user, const RStringSet& groupsA,
                               const RStringSet& groupsB, bool keepAuthor) {
  const ObjectID copy =
      DBObject::duplicate(parentText, cache, readerId, user, groupsA, groupsB, keepAuthor);
  if (copy == 0) return ObjectID();
  ObjIdArray anchors;
  getAnchors(anchors);
  // Each anchor copy gets "Doc=<copy id>" as its parent text, so it attaches to the new document.
  const RString docLine = RString("Doc=") + copy.toString();
  for (int32_t i = 0; i < anchors.count(); ++i) {
    DBAnchorPtr anchor;
    // Anchors that cannot be loaded are skipped, but any anchor copy that fails makes the whole
    // call return an empty id.
    if (!DBAnchorPtr::Get(anchor, anchors[i])) continue;
    if (anchor->duplicate(docLine, cache, readerId, user, groupsA, groupsB, keepAuthor) == 0)
      return ObjectID();
  }
  return copy;
}
