/*
 * Keeps one database object in memory around its typed record and carries out the object-level
 * work on it: access checks, user-lock lookup, inserting, updating, erasing and editing the record
 * in the current request's soup, and duplication. Every operation reads the soup, the flags and
 * the effective user from the current request state, and reports through the request's database
 * error code, where 0 means success. Access levels come from a per-reader cache, falling back to a
 * rights evaluation of the record's link-destination fields. An update that alters those fields
 * empties every cache. A failing change text restores the stored record through refreshFromStore.
 */
#include "server/lumastore/dbobject.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iostream>
#include <sstream>

#include "common/kestova/accessrights.h"
#include "common/kestova/changecommands.h"
#include "common/kestova/recordtext.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"
#include "server/lumastore/collectionbase.h"
#include "server/lumastore/dbclock.h"
#include "server/lumastore/dbhierarchymanager.h"
#include "server/lumastore/dbhyperlinkmanager.h"
#include "server/lumastore/dbobjectcache.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/linkdestbase.h"
#include "server/lumastore/metainfobase.h"
#include "server/lumastore/storage/zrsoupinterface.h"
#include "server/lumastore/userlockbase.h"

namespace {

const char kPath[] = "src/server/lumastore/dbobject";

const RString& systemUser() { return accessRightsSystemUser(); }
const RString& anonymousUser() { return accessRightsAnonymousUser(); }

DBRequestState& request() { return DBRequestState::current(); }

// Only records the code in the current request; callers still return their own success value.
void setError(int32_t code) { request().db_error_code = code; }

// Null for records outside the link-destination family. Callers then use empty rights fields or
// skip the field comparison.
const LinkDestBase* linkDestOf(const Base* record) {
  return dynamic_cast<const LinkDestBase*>(record);
}

// Whether a change from old to now alters a field that access levels
// derive from.
bool levelFieldsDiffer(const Base* old, const Base* now, const RString& oldAuthor,
                       const RString& newAuthor) {
  // A missing record or a change of class counts as a difference, so the caller empties the level
  // caches rather than keep levels it cannot compare.
  if (old == nullptr || now == nullptr || old->className() != now->className()) return true;
  if (oldAuthor != newAuthor) return true;
  const LinkDestBase* a = linkDestOf(old);
  const LinkDestBase* b = linkDestOf(now);
  // Records without link-destination fields can differ in level only through the author, which was
  // already compared above.
  if (a == nullptr || b == nullptr) return false;
  return a->rights() != b->rights() || a->remoteId() != b->remoteId() ||
         a->timeOpen() != b->timeOpen() || a->timeExpire() != b->timeExpire();
}

// Tries the typed author of the three record families first. Any other record falls back to the
// value of the "Author=" line in its pers text.
RString authorOf(const Base* record) {
  if (const LinkDestBase* l = linkDestOf(record)) return l->author();
  if (const UserLockBase* u = dynamic_cast<const UserLockBase*>(record)) return u->author();
  if (const MetaInfoBase* m = dynamic_cast<const MetaInfoBase*>(record)) return m->author();
  static const RString key("Author=");
  return valueOf(record->pers(), key);
}

void fromNames(std::initializer_list<const char*> names, RStringSet& set) {
  for (const char* n : names) set.insert(n);
}

// The type lines of the stored form. A client's text never holds them; one
// added to an object's remainder would make the record another class at
// its next read (a collection a server collection, say).
bool isStoredTypeLine(const RString& name) {
  // Built on first use and never freed, so the set stays valid until the process ends.
  static const RStringSet* names = [] {
    RStringSet* set = new RStringSet;
    fromNames({"TType", "TLinkDest", "TCollMember", "TCollection", "TContainer", "TDocument"},
              *set);
    return set;
  }();
  return names->contains(name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

DBObject::DBObject(const RString& recordText)
    : refCount_(0),
      record_(nullptr),
      active_(false),
      lockHolder_(0),
      generation_(DBObjectCache::instance().generation()),
      insertedHere_(false) {
  // The cache's list node points back at its object so the cache can get from a listed node to its
  // DBObject.
  cacheLink_.object = this;
  // transform turns the text into its stored form before Base::create picks the record class from
  // it. The id is then cleared, so the object counts as new until it is inserted.
  BaseObject text(recordText);
  text.transform();
  record_ = Base::create(&text);
  record_->setObjectId(0);
}

DBObject::DBObject(Base* record)
    : refCount_(0),
      record_(record),
      active_(true),
      lockHolder_(0),
      generation_(DBObjectCache::instance().generation()),
      insertedHere_(false) {
  ZR_ASSERT(record != nullptr, "DBObject::DBObject: no record", kPath);
  cacheLink_.object = this;
}

DBObject::DBObject(Base* record, NewObject)
    : refCount_(0),
      record_(record),
      active_(false),
      lockHolder_(0),
      generation_(DBObjectCache::instance().generation()),
      insertedHere_(false) {
  ZR_ASSERT(record != nullptr, "DBObject::DBObject: no record", kPath);
  cacheLink_.object = this;
  record_->setObjectId(0);
}

DBObject::~DBObject() {
  // The cache entry goes before the record, while objectId() can still read the id the entry is
  // filed under.
  DBObjectCache::instance().forget(this);
  delete record_;
}

void DBObject::ref() { ++refCount_; }

void DBObject::unref() {
  // A count already at 0 also deletes. An object that was never ref'd is destroyed by a single
  // unref.
  if (refCount_ == 0 || --refCount_ == 0) {
    released();
    delete this;
  }
}

void DBObject::released() {}

void DBObject::replaceRecord(Base* record) {
  ZR_ASSERT(record != nullptr, "DBObject::replaceRecord: no record", kPath);
  // Replacing a record with itself must not delete it, or record_ would point at freed memory.
  if (record == record_) return;
  delete record_;
  record_ = record;
}

RString DBObject::author() const { return authorOf(record_); }

// ---------------------------------------------------------------------------
// Text forms

RString DBObject::getStoredText() const { return record_->storedText(); }

// The bytes of Base::clientText, built in one block: this text goes out
// with every object a client reads.
RString DBObject::getClientText() const {
  // Writes the id as eight lower-case hex digits into the zeros of head, from the last digit back.
  // Id 0x1a2b gives "ObjectID=0x00001a2b\n". The reserve makes the three appends need one
  // allocation.
  static const char kDigits[] = "0123456789abcdef";
  const RString header = record_->clientHeader();
  const RString& pers = record_->pers();
  char head[] = "ObjectID=0x00000000\n";
  uint32_t id = objectId().value();
  for (int i = 18; i >= 11; --i, id >>= 4) head[i] = kDigits[id & 0xf];
  RString text;
  text.reserve(static_cast<int>(sizeof head - 1) + header.length() + pers.length());
  text.append(head, static_cast<int>(sizeof head - 1));
  text += header;
  text += pers;
  return text;
}

// ---------------------------------------------------------------------------
// Access checks

bool DBObject::writeAllowed_(uint32_t readerId) {
  // The tests run in this order, and the first one that fails sets its code: writing stopped (18),
  // then another user's user lock (43), then another reader's editing lock (19).
  DBRequestState& r = request();
  if (r.write_stop_flag) {
    setError(18);
    return false;
  }
  if (isUserLocked(r.effective_user)) {
    setError(43);
    return false;
  }
  if (lockedByOther(readerId)) {
    setError(19);
    return false;
  }
  return true;
}

// Refuses without setting an error code.
bool DBObject::checkWriteUnversioned(DBAccessCache&, uint32_t, const RString&, const RStringSet&,
                                     const RStringSet&) {
  return false;
}

// Levels are cached under the object's id; a new object (id 0) has none.
bool DBObject::checkRead(DBAccessCache& cache, const RString& user, const RStringSet&,
                         const RStringSet&, bool) {
  const ObjectID id = objectId();
  int32_t level;
  // A miss is filled with 2 for the system user and 0 for everyone else, stored with validUntil 0.
  // Any level above 0 grants read.
  if (id == 0 || !cache.find(id, level)) {
    level = user == systemUser() ? 2 : 0;
    if (id != 0) cache.store(id, level, 0);
  }
  setError(level > 0 ? 0 : 1);
  return level > 0;
}

bool DBObject::checkUnlink(DBAccessCache& cache, const RString& user, const RString&,
                           const RStringSet& groupsA, const RStringSet& groupsB, bool writeLevel) {
  // This base version ignores the unlink rights and applies the read check.
  return checkRead(cache, user, groupsA, groupsB, writeLevel);
}

bool DBObject::checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                          const RStringSet&, const RStringSet&) {
  // Only the system user reaches level 2 here, so after the lock tests only it may write.
  if (!writeAllowed_(readerId)) return false;
  const ObjectID id = objectId();
  int32_t level;
  if (id == 0 || !cache.find(id, level)) {
    level = user == systemUser() ? 2 : 0;
    if (id != 0) cache.store(id, level, 0);
  }
  setError(level == 2 ? 0 : 1);
  return level == 2;
}

// Compares the record's author, found by authorOf, with the user through accessRightsOwner.
bool DBObject::isOwner(const RString& user) const { return accessRightsOwner(author(), user); }

bool DBObject::isSystemOrOwner(const RString& user) const {
  if (user == systemUser() || isOwner(user)) return true;
  // Error 1 is set on refusal. Callers that go on to other tests overwrite it.
  setError(1);
  return false;
}

int32_t DBObject::accessLevel(const RString& user, const RStringSet& groupsA,
                              const RStringSet& groupsB, uint32_t* validUntil) const {
  // Records without link-destination fields get empty Rights, RemoteID, TimeOpen and TimeExpire
  // values, so only the author feeds the evaluation. DBClock::reached is how the evaluation tests
  // the time window.
  static const RString* none = new RString;
  const LinkDestBase* record = linkDestOf(record_);
  const RString author = this->author();
  const AccessRecord fields{author, record != nullptr ? record->rights() : *none,
                            record != nullptr ? record->remoteId() : *none,
                            record != nullptr ? record->timeOpen() : *none,
                            record != nullptr ? record->timeExpire() : *none};
  return accessRightsLevel(fields, user, groupsA, groupsB, &DBClock::reached, validUntil);
}

int32_t DBObject::linkDestLevel_(DBAccessCache& cache, const RString& user,
                                 const RStringSet& groupsA, const RStringSet& groupsB) {
  const ObjectID id = objectId();
  int32_t level;
  // The cached level is used as is. On a miss, the evaluation's validUntil is stored with the
  // level, so the cache can stop using the level once that time passes. Id 0 is never cached.
  if (id != 0 && cache.find(id, level)) return level;
  uint32_t validUntil = 0;
  level = accessLevel(user, groupsA, groupsB, &validUntil);
  if (id != 0) cache.store(id, level, validUntil);
  return level;
}

bool DBObject::linkDestCheckRead(DBAccessCache& cache, const RString& user,
                                 const RStringSet& groupsA, const RStringSet& groupsB,
                                 bool writeLevel) {
  const int32_t level = linkDestLevel_(cache, user, groupsA, groupsB);
  // With writeLevel the check demands level 2; otherwise level 1 or more grants.
  const bool granted = writeLevel ? level == 2 : level >= 1;
  setError(granted ? 0 : 1);
  return granted;
}

bool DBObject::linkDestCheckUnlink(DBAccessCache& cache, const RString& user,
                                   const RString& unlinkRights, const RStringSet& groupsA,
                                   const RStringSet& groupsB, bool writeLevel) {
  // No unlink rights: the plain read check decides, through the virtual checkRead.
  if (unlinkRights.length() == 0) return checkRead(cache, user, groupsA, groupsB, writeLevel);
  if (isSystemOrOwner(user)) {
    setError(0);
    return true;
  }
  // The unlink rights, as written (not lower-cased).
  bool granted = false;
  bool groupHit = false;
  using accessrights::Span;
  const Span text{unlinkRights.chars(), unlinkRights.length()};
  // Walks the entries by kind. 'a' grants the owner, 'u' grants an exactly equal user word, and
  // 'g' notes a hit when either group set holds a listed group. The callback returns whether
  // access is granted so far.
  accessrights::forEachEntry(text, [&](char kind, const char* words, const char* end) {
    Span word;
    if (kind == 'a') {
      granted = isOwner(user);
    } else if (kind == 'u') {
      while (!granted && accessrights::nextWord(words, end, word))
        granted = accessrights::equalsExactly(word, user);
    } else if (kind == 'g') {
      while (accessrights::nextWord(words, end, word)) {
        const RString group(word.p, word.n);
        if (groupsA.contains(group) || groupsB.contains(group)) groupHit = true;
      }
    }
    return granted;
  });
  if (granted || groupHit) {
    setError(0);
    return true;
  }
  // With no entry matching, a record that has a non-empty RemoteID still passes. Every other
  // record is refused with error 1.
  const LinkDestBase* record = linkDestOf(record_);
  if (record == nullptr || record->remoteId().length() == 0) {
    setError(1);
    return false;
  }
  setError(0);
  return true;
}

bool DBObject::linkDestCheckWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                                  const RStringSet& groupsA, const RStringSet& groupsB) {
  if (!writeAllowed_(readerId)) return false;
  // A collection whose names include "zr_temporary_objects" is writable by any user except
  // anonymous, once the lock tests pass, without a level lookup.
  if (isCollection() && user != anonymousUser()) {
    static const RString temporary("zr_temporary_objects");
    const CollectionBase* c = dynamic_cast<const CollectionBase*>(record_);
    if (c != nullptr && c->names().contains(temporary)) {
      setError(0);
      return true;
    }
  }
  const bool granted = linkDestLevel_(cache, user, groupsA, groupsB) == 2;
  setError(granted ? 0 : 1);
  return granted;
}

// ---------------------------------------------------------------------------
// User locks

void DBObject::loadUserLock_() {
  const ObjectID id = objectId();
  // The state is loaded once per object id. A new id, or a reset, queries again.
  if (userLock_.loaded && userLock_.objectId == id) return;
  userLock_.objectId = id;
  userLock_.loaded = true;
  // The fields are cleared before the query, so a missing soup, id 0 or an empty result all leave
  // "no lock" recorded as loaded.
  userLock_.lockId = 0;
  userLock_.owner = RString();
  ZRSoupInterface* soup = request().soup();
  if (id == 0 || soup == nullptr) return;
  ObjIdArray ids;
  RString continuation;
  soup->getObjByQuery(RString("ZR_LockedObject=") + id.toString(), continuation, ids);
  if (ids.count() == 0) return;
  if (verbose_flag)
    std::cerr << "  #USERLOCKs: " << ids.count() << "; FIRST: " << ids[0].toString() << "\n"
              << std::flush;
  DBUserLockPtr lock;
  // Only the first hit is used, and only when it loads as a user lock. The owner is that lock
  // record's author.
  if (DBUserLockPtr::Get(lock, ids[0]) && lock->isUserLock()) {
    userLock_.lockId = lock->objectId();
    userLock_.owner = authorOf(lock->record());
  }
}

bool DBObject::hasUserLock() {
  loadUserLock_();
  return userLock_.lockId != 0;
}

bool DBObject::isUserLocked(const RString& user) {
  if (verbose_flag) std::cerr << "DBObject::isUserLocked(const RString& user)\n" << std::flush;
  loadUserLock_();
  if (userLock_.lockId == 0) return false;
  if (verbose_flag)
    std::cerr << "  Lock Owner: " << userLock_.owner << "\n  Active User: " << user << "\n"
              << std::flush;
  // The lock's own owner is not locked out. A lock on the object blocks every other user.
  if (userLock_.owner == user) return false;
  if (verbose_flag) std::cerr << "...object is user locked\n" << std::flush;
  return true;
}

// Resets every field, loaded included, so the next use queries the soup again.
void DBObject::resetLoadedState() { userLock_ = UserLockState(); }

// ---------------------------------------------------------------------------
// Soup operations

bool DBObject::Erase() {
  // Ids up to 3 are refused with error 1 before anything else.
  if (objectId().value() <= 3) {
    setError(1);
    return false;
  }
  // An object not in the soup fails without setting an error code.
  if (!active_) return false;
  // The object leaves the cache before the soup removal, so a failed removal leaves it forgotten
  // by the cache yet still active.
  DBObjectCache::instance().forget(this);
  ZRSoupInterface* soup = request().soup();
  if (soup == nullptr || !soup->remove(record_)) return false;
  active_ = false;
  lockHolder_ = 0;
  return true;
}

bool DBObject::CheckAndInsert() {
  DBRequestState& r = request();
  if (r.write_stop_flag || record_ == nullptr) {
    setError(18);
    return false;
  }
  // An object that is already in the soup gets error 9.
  if (active_) {
    setError(9);
    return false;
  }
  // Drops the insertion names, and the version names too unless the request keeps version
  // attributes, before the soup assigns the id. Keeping "ObjectID" in the dropped set is what
  // stops a client from choosing the id.
  BaseObject lines(ObjectID(), record_->pers(), false);
  if (r.keep_version_attributes_flag) {
    lines.dropAttributes(insertionDroppedNames());
  } else {
    RStringSet names = insertionDroppedNames();
    names.unite(versionNames());
    lines.dropAttributes(names);
  }
  record_->setPers(lines.rest());
  ZRSoupInterface* soup = r.soup();
  ZR_ASSERT(soup != nullptr, "DBObject::CheckAndInsert: no current object manager", kPath);
  // A soup refusal returns false without setting an error code.
  if (!soup->insert(record_)) return false;
  active_ = true;
  insertedHere_ = true;
  setError(0);
  return true;
}

bool DBObject::update() {
  DBRequestState& r = request();
  if (r.write_stop_flag || !active_) {
    setError(18);
    return false;
  }
  ZRSoupInterface* soup = r.soup();
  ZR_ASSERT(soup != nullptr, "DBObject::update: no current object manager", kPath);
  Base* stored = nullptr;
  // Error 8 when the soup has no stored record. Whatever getObject handed back is deleted either
  // way.
  if (!soup->getObject(objectId(), stored) || stored == nullptr) {
    delete stored;
    setError(8);
    return false;
  }
  // The comparison must use the stored record before change writes over it, so it runs first.
  const bool levelsChange = levelFieldsDiffer(stored, record_, authorOf(stored), author());
  const bool changed = soup->change(stored, record_);
  delete stored;
  if (!changed) {
    // Error 511 when the soup refuses the change.
    setError(511);
    return false;
  }
  // Levels computed from the old fields must not outlive them.
  if (levelsChange) DBAccessCache::invalidateAll();
  setError(0);
  return true;
}

bool DBObject::refreshFromStore(int32_t& code) {
  ZRSoupInterface* soup = request().soup();
  Base* stored = nullptr;
  // Error 8 when no stored record comes back. Error 25 when the stored class differs, which keeps
  // a record of another class out of this object.
  if (soup == nullptr || !soup->getObject(objectId(), stored) || stored == nullptr) {
    delete stored;
    code = 8;
    return false;
  }
  if (stored->className() != record_->className()) {
    delete stored;
    code = 25;
    return false;
  }
  // The loaded state belonged to the old record, so it is reset after the replacement.
  replaceRecord(stored);
  resetLoadedState();
  code = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Attribute changes

bool DBObject::removeField(const RString&, const RString& name, const RString& value, char mode) {
  // Refused with error 20. The type-line test still holds before fillNameSets has run, while the
  // protected set is empty.
  if (changeProtectedNames().contains(name) || isStoredTypeLine(name)) {
    setError(20);
    return false;
  }
  BaseObject lines(ObjectID(), record_->pers(), false);
  bool removed;
  // Edits a parsed copy of pers and writes it back only on success, so a failed removal leaves the
  // record as it was.
  if (mode == '=') {
    removed = lines.removeAttribute(name, value);
  } else if (mode == '~') {
    // The pattern is the client's: a malformed one is a syntax error, not
    // a reason to stop the server.
    CompactRegexp pattern(value.chars(), value.length());
    // The compiled pattern only validates the client's text: a bad one gives error 23. The removal
    // is then given the pattern text itself.
    if (!pattern.compile()) {
      setError(23);
      return false;
    }
    removed = lines.removeMatchingAttributes(name, value);
  } else if (mode == 0) {
    removed = lines.removeMatchingAttributes(name, ".*");
  } else {
    // Any other mode changes nothing and reports success without setting the error code.
    return true;
  }
  if (!removed) {
    // Error 21 when no line matched.
    setError(21);
    return false;
  }
  record_->setPers(lines.rest());
  setError(0);
  return true;
}

bool DBObject::addField(const RString&, const RString& name, const RString& value) {
  if (changeProtectedNames().contains(name) || isStoredTypeLine(name)) {
    setError(20);
    return false;
  }
  BaseObject lines(ObjectID(), record_->pers(), false);
  // Appends a line. Lines that already have the name stay.
  lines.addAttribute(name, value);
  record_->setPers(lines.rest());
  setError(0);
  return true;
}

bool DBObject::changeObject(const RString& user, const RString& changeText, bool newlineOnly) {
  ChangeCommands lines(changeText, newlineOnly);
  RString line;
  ChangeCommands::Command c;
  int32_t applied = 0;
  bool stopped = false;
  static const RString rem("rem"), add("add");
  // Lines that do not parse are skipped. An unknown command or a bad rem separator stops the run
  // with error 23, and so does the first failing removeField or addField, which keeps its own
  // code.
  while (lines.nextLine(line)) {
    if (!ChangeCommands::parse(line, c)) continue;
    bool done;
    if (c.command == rem) {
      if (c.separator != '=' && c.separator != '~' && c.separator != 0) {
        setError(23);
        stopped = true;
        break;
      }
      done = removeField(user, c.name, c.value, c.separator);
    } else if (c.command == add) {
      done = addField(user, c.name, c.value);
    } else {
      setError(23);
      stopped = true;
      break;
    }
    if (!done) {
      stopped = true;
      break;
    }
    ++applied;
  }
  // Nothing was applied, so there is nothing to undo. Any error code already set stays, and text
  // with no parsable lines returns false with no code set.
  if (applied == 0) return false;
  if (stopped) {
    // Drop what the lines before changed: the stored record again.
    int32_t code;
    // Puts back the stored record, undoing the earlier lines. If the soup now holds another class
    // (25), the object is marked inactive.
    if (refreshFromStore(code)) {
      if (verbose_flag)
        std::cerr << "DBObject::changeObject:GetObject:" << zr_pointer_text(record_) << "\n"
                  << std::flush;
    } else {
      setError(code);
      if (code == 25) active_ = false;
    }
    return false;
  }
  if (update()) {
    setError(0);
    return true;
  }
  // A failed update marks the object inactive while keeping update's error code.
  active_ = false;
  return false;
}

// ---------------------------------------------------------------------------
// Duplication

ObjectID DBObject::duplicate(const RString& parentText, DBAccessCache& cache, uint32_t readerId,
                             const RString& user, const RStringSet& groupsA,
                             const RStringSet& groupsB, bool keepAuthor) {
  if (verbose_flag) std::cerr << "DBObject::duplicate()\n" << std::flush;
  const ObjectID id = objectId();
  // A new object (id 0) cannot be duplicated, and returns id 0 with no error code set.
  if (id == 0) return ObjectID();
  ZRSoupInterface* soup = request().soup();
  ZR_ASSERT(soup != nullptr, "DBObject::duplicate: no current object manager", kPath);
  Base* stored = nullptr;
  if (!soup->getObject(id, stored) || stored == nullptr) {
    delete stored;
    setError(8);
    return ObjectID();
  }
  // The copy starts from the stored record, not from the in-memory one, so unsaved edits are not
  // duplicated.
  BaseObject copy(ObjectID(), stored->storedHeader() + stored->pers(), false);
  delete stored;
  if (verbose_flag) {
    std::ostringstream text;
    text << copy;
    std::cerr << "------- object template from database ---\n"
              << maskPasswords(RString(text.str().data(), static_cast<int>(text.str().size())))
              << "\n-----------------\n"
              << std::flush;
  }
  // Documents get the path "DUPLICATE". keepAuthor chooses between the two removeVersionAttributes
  // forms; without it the effective user is passed.
  if (isDocument()) copy.setPath("DUPLICATE");
  if (keepAuthor)
    copy.removeVersionAttributes();
  else
    copy.removeVersionAttributes(request().effective_user);
  DBObjectPtr made;
  if (!DBObjectPtr::CreateNew(made, copy, parentText, cache, readerId, user, groupsA, groupsB))
    return ObjectID();
  // A copy that was made but is not in the soup also gives id 0.
  return made->GetActive() ? made->objectId() : ObjectID();
}

// ---------------------------------------------------------------------------
// Defaults of the class tree

void DBObject::getRelatedObjects(ObjIdArray&) {}

// These defaults report nothing related, no surface, no ancestry and no parents. Subclasses
// override what applies to them.
bool DBObject::onSurface(bool) { return false; }

void DBObject::getRemoteSurface(ObjIdArray&) {}

void DBObject::preparePath() {}

bool DBObject::isBelow(ObjIdArray&, ObjIdArray&) { return false; }

bool DBObject::isBelowInCluster(ObjIdArray&, ObjIdArray&, ObjIdArray&) { return false; }

int32_t DBObject::getParents(ObjIdArray& out) {
  out.clear();
  return 0;
}

// ---------------------------------------------------------------------------
// Utilities

void DBObject::logRequest(const char* mnemonic, ObjectID id) {
  const time_t now = ::time(nullptr);
  // The time is cut to 32 bits to fit the "0x%08x" field.
  std::fprintf(stderr, "%s 0x%08x 0x%08x 0x%08x\n", mnemonic, request().current_reader_id,
               static_cast<uint32_t>(now), id.value());
  std::fflush(stderr);
}

void DBObject::addRelatedObjects(ObjectID id, ObjIdArray& out) {
  DBObjectPtr object;
  // An id that loads as an object answers through its own getRelatedObjects, and the tables are
  // not consulted.
  if (DBObjectPtr::Get(object, id)) {
    object->getRelatedObjects(out);
    return;
  }
  const DBManagers& m = request().current_managers;
  if (m.hierarchy != nullptr) {
    m.hierarchy->getParentCollections(id, out);
    m.hierarchy->getChildCollections(id, out);
    m.hierarchy->getDocumentParents(id, out);
    m.hierarchy->getChildDocuments(id, out);
  }
  if (m.hyperlinks == nullptr) return;
  ObjectID document;
  // An anchor adds its document unless the document is the id itself.
  if (m.hyperlinks->getDocumentOfAnchor(id, document) && document != id) out.insert(document);
  m.hyperlinks->getAnchorsOfDocument(id, out);
  LinkEntry link;
  if (m.hyperlinks->getLink(id, link)) {
    out.insert(link.source);
    if (link.destination != 0) out.insert(link.destination);
  }
  // The get* calls allocate the entry arrays that this code frees with delete[]. The pointer is
  // reset to null before being reused.
  LinkEntry* entries = nullptr;
  const int32_t bySource = m.hyperlinks->getLinksBySource(id, entries);
  for (int32_t i = 0; i < bySource; ++i) {
    // A link whose link id equals its source is not added. A zero destination is skipped.
    if (entries[i].link != entries[i].source) out.insert(entries[i].link);
    if (entries[i].destination != 0) out.insert(entries[i].destination);
  }
  delete[] entries;
  entries = nullptr;
  const int32_t byDestination = m.hyperlinks->getLinksByDestination(id, entries);
  for (int32_t i = 0; i < byDestination; ++i) {
    if (entries[i].link != entries[i].source) out.insert(entries[i].link);
    out.insert(entries[i].source);
  }
  delete[] entries;
}

const RStringSet& DBObject::changeProtectedNames() {
  // The three sets are never freed and stay empty until fillNameSets runs.
  static RStringSet* names = new RStringSet;
  return *names;
}

const RStringSet& DBObject::insertionDroppedNames() {
  static RStringSet* names = new RStringSet;
  return *names;
}

const RStringSet& DBObject::versionNames() {
  static RStringSet* names = new RStringSet;
  return *names;
}

void DBObject::fillNameSets() {
  RStringSet& protectedNames = const_cast<RStringSet&>(changeProtectedNames());
  // Each set is filled only while it is empty, so further calls change nothing. The const_cast
  // reaches the sets that the accessors hand out as const.
  if (protectedNames.count() == 0)
    fromNames({"ZR_LockedObject", "UServer", "ZR_Version", "ObjectID", "Type", "DocumentType",
               "Name", "Parent", "Subdocs", "RemoteID", "Repl", "GOid", "Serv", "TAnchor", "Dest",
               "GDest", "Cost"},
              protectedNames);
  RStringSet& dropped = const_cast<RStringSet&>(insertionDroppedNames());
  if (dropped.count() == 0)
    fromNames({"ObjectID", "Parent", "Subdocs", "GOid", "Serv", "TAnchor", "Dest", "GDest", "Cost"},
              dropped);
  RStringSet& version = const_cast<RStringSet&>(versionNames());
  if (version.count() == 0)
    fromNames({"ZR_Version", "ZR_VersionTime", "ZR_VersionOwner", "ZR_VersionName",
               "ZR_VersionComment", "ZR_VersionLabel"},
              version);
}

ObjIdArray& DBObject::dummyIds() {
  // Process-wide and never freed. Callers fill and read these sets.
  static ObjIdArray* ids = new ObjIdArray;
  return *ids;
}

ObjIdArray& DBObject::surfaceIds() {
  static ObjIdArray* ids = new ObjIdArray;
  return *ids;
}

ObjIdArray& DBObject::openLinks() {
  static ObjIdArray* ids = new ObjIdArray;
  return *ids;
}
