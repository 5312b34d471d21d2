/*
 * Implements the user object. Its creating constructor checks a new user record before inserting
 * it, the access checks decide how much of the record a reader sees, and the field edits guard the
 * user's multi-valued lines. Every error goes into the current request's db_error_code. checkRead
 * and checkWrite set fullView_, which getStoredText and getClientText read to decide whether
 * Passwd lines are stripped. A text call therefore follows the most recent check, and
 * resetLoadedState clears the flag.
 */
#include "server/lumastore/dbuser.h"

#include <crypt.h>

#include <cstring>

#include "common/kestova/recordtext.h"
#include "server/lumastore/dbgroup.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

DBRequestState& request() { return DBRequestState::current(); }

void setError(int32_t code) { request().db_error_code = code; }

// The length of a traditional DES crypt string: two salt characters and
// eleven of hash.
const int kDesLength = 13;

}  // namespace

// ---------------------------------------------------------------------------
// Creation

bool DBUser::hostTaken(const RString& host) {
  ZRSoupInterface* soup = request().soup();
  // With no soup in the current request, no host counts as taken.
  if (soup == nullptr) return false;
  ObjIdArray ids;
  RString continuation;
  // The soup query only narrows the candidates. Each hit must load as a user, and the host must be
  // in that user's own host set, before it counts as taken.
  soup->getObjByQuery(RString("Host=") + host, continuation, ids);
  for (int32_t i = 0; i < ids.count(); ++i) {
    DBUserPtr other;
    if (DBUserPtr::Get(other, ids[i]) && static_cast<DBUser*>(other.ptr())->hosts().contains(host))
      return true;
  }
  return false;
}

DBUser::DBUser(Base* record, const DBObjectPtr::CreateArgs& args)
    : DBObject(record, kNewObject), fullView_(false) {
  UserBase* r = dynamic_cast<UserBase*>(record);
  if (r == nullptr) {
    setError(25);
    return;
  }
  // Only the system user may create users.
  if (args.user != "system") {
    setError(1);
    return;
  }
  // The name is folded to ASCII and written back into the record before any check, so the stored
  // name is the folded one.
  RString folded = r->userName();
  folded.foldToAscii();
  r->setUserName(folded);
  // The name must be a single name and must not be "anonymous", the name level_ gives no read
  // access.
  if (!DBGroup::isOneName(folded) || folded == "anonymous") {
    setError(23);
    return;
  }
  if (DBGroup::soupHas("UName", folded)) {
    setError(9);
    return;
  }
  const RStringSet hosts = r->hosts();
  for (int32_t i = 0; i < hosts.count(); ++i)
    if (hostTaken(hosts[i])) {
      setError(9);
      return;
    }
  // Each group must be a single name that exists in the soup. Groups are checked as given here,
  // while addField folds a group first.
  const RStringSet& groups = r->groups();
  for (int32_t i = 0; i < groups.count(); ++i) {
    if (!DBGroup::isOneName(groups[i])) {
      setError(23);
      return;
    }
    if (!DBGroup::soupHas("UGroup", groups[i])) {
      setError(6);
      return;
    }
  }
  // An empty birth-place id is allowed; a non-empty one must not be in use already.
  if (r->birthPlace().id.length() > 0 && DBGroup::soupHas("ZR_BirthPlaceID", r->birthPlace().id)) {
    setError(9);
    return;
  }
  // The error is cleared only when CheckAndInsert succeeds; otherwise the code stays as
  // CheckAndInsert left it.
  if (CheckAndInsert()) setError(0);
}

void DBUser::resetLoadedState() {
  DBObject::resetLoadedState();
  fullView_ = false;
}

// ---------------------------------------------------------------------------
// Access and texts

int32_t DBUser::level_(DBAccessCache& cache, const RString& user) {
  const ObjectID id = objectId();
  int32_t level;
  // Id 0 bypasses the cache in both directions, so the level of a user that was never inserted is
  // computed on every call.
  if (id != 0 && cache.find(id, level)) return level;
  // Level 2 for the system user or the user itself, 0 for anonymous, 1 for anyone else. For
  // example, "anonymous" reading any other user gets 0 and is refused.
  if (user == "system" || user == name())
    level = 2;
  else
    level = user == "anonymous" ? 0 : 1;
  if (id != 0) cache.store(id, level, 0);
  return level;
}

bool DBUser::checkRead(DBAccessCache& cache, const RString& user, const RStringSet&,
                       const RStringSet&, bool) {
  const int32_t level = level_(cache, user);
  // Only level 2 sees passwords; level 1 reads the text without them.
  fullView_ = level == 2;
  setError(level > 0 ? 0 : 1);
  return level > 0;
}

bool DBUser::checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                        const RStringSet&, const RStringSet&) {
  // fullView_ is cleared first, so a refused write never leaves a full view behind.
  fullView_ = false;
  if (!writeAllowed_(readerId)) return false;
  if (level_(cache, user) != 2) {
    setError(1);
    return false;
  }
  fullView_ = true;
  setError(0);
  return true;
}

RString DBUser::withoutPasswords(const RString& text) const {
  RString out;
  out.reserve(text.length());
  int32_t position = 0;
  RString name, value;
  // Rebuilds the text as name=value lines and drops every Passwd attribute. The output follows
  // nextAttribute's parse, not the input's exact bytes.
  while (nextAttribute(text, position, name, value)) {
    if (name == "Passwd") continue;
    out += name;
    out += '=';
    out += value;
    out += '\n';
  }
  return out;
}

RString DBUser::getStoredText() const {
  const RString text = DBObject::getStoredText();
  return fullView_ ? text : withoutPasswords(text);
}

RString DBUser::getClientText() const {
  const RString text = DBObject::getClientText();
  return fullView_ ? text : withoutPasswords(text);
}

// ---------------------------------------------------------------------------
// Passwords and groups

bool DBUser::checkPassword(const RString& password) const {
  const RStringSet& stored = passwords();
  for (int32_t i = 0; i < stored.count(); ++i) {
    const RString& hash = stored[i];
    if (hash.length() != kDesLength) continue;
    // The first two characters are the salt. crypt with that salt reproduces the stored form when
    // the password matches.
    const char salt[3] = {hash[0], hash[1], '\0'};
    const char* result = crypt(password.chars(), salt);
    // A null result or one of the wrong length is skipped, never counted as a match.
    if (result == nullptr || std::strlen(result) != static_cast<size_t>(kDesLength)) continue;
    if (std::memcmp(result, hash.chars(), kDesLength) == 0) return true;
  }
  return false;
}

void DBUser::getGroups(RStringSet& first, RStringSet& all) {
  // first holds the direct groups. all holds them plus whatever expandGroups adds, starting from
  // an empty visited set.
  const RStringSet own = groups();
  first = own;
  all = own;
  RStringSet visited;
  DBGroup::expandGroups(own, visited, all);
}

// ---------------------------------------------------------------------------
// Erase and changes

bool DBUser::Erase() {
  if (!GetActive()) return false;
  // The erase is logged only for an active user, before the base erase runs.
  logRequest("EUSR", objectId());
  return DBObject::Erase();
}

bool DBUser::removeField(const RString& user, const RString& name, const RString& value,
                         char mode) {
  UserBase* r = userRecord();
  // The user name can be neither removed nor added.
  if (name == "UName") {
    setError(20);
    return false;
  }
  if (name == "Passwd" || name == "Host" || name == "Group") {
    RStringSet& set =
        name == "Passwd" ? r->passwords() : (name == "Host" ? r->hosts() : r->groups());
    // A removal that removed nothing is answered as such, not as success.
    if (mode != '=' || !set.remove(value)) {
      setError(21);
      return false;
    }
  } else if (name == "Account") {
    // Removing an Account value debits it. Only mode '=' is accepted.
    if (mode != '=' || !r->account().debit(value)) {
      setError(38);
      return false;
    }
  } else if (r->birthPlace().clear(name)) {
    // one of the birth-place lines
  } else {
    return DBObject::removeField(user, name, value, mode);
  }
  return true;
}

bool DBUser::addField(const RString& user, const RString& name, const RString& value) {
  UserBase* r = userRecord();
  if (name == "UName") {
    setError(20);
    return false;
  }
  if (name == "Passwd") {
    // Passwords are stored as given. checkPassword compares only stored values that are 13
    // characters long.
    r->passwords().insert(value);
  } else if (name == "Host") {
    // The host is folded before the uniqueness check, so the check and the stored value agree.
    RString folded = value;
    folded.foldToAscii();
    if (hostTaken(folded)) {
      setError(9);
      return false;
    }
    r->hosts().insert(folded);
  } else if (name == "Group") {
    // Only the system user may add a group or credit the account.
    if (user != "system") {
      setError(1);
      return false;
    }
    RString folded = value;
    folded.foldToAscii();
    if (!DBGroup::isOneName(folded)) {
      setError(23);
      return false;
    }
    if (!DBGroup::soupHas("UGroup", folded)) {
      setError(6);
      return false;
    }
    r->groups().insert(folded);
  } else if (name == "Account") {
    if (user != "system") {
      setError(1);
      return false;
    }
    if (!r->account().credit(value)) {
      setError(38);
      return false;
    }
  } else if (name == "ZR_BirthPlaceID") {
    // A birth-place id can be set once. It is refused when this user already has one or when
    // another record uses it.
    if (DBGroup::soupHas("ZR_BirthPlaceID", value) || r->birthPlace().id.length() > 0) {
      setError(9);
      return false;
    }
    r->birthPlace().id = value;
  } else if (name == "ZR_BirthPlaceHint" || name == "ZR_BirthTimeCreated") {
    RString& field =
        name == "ZR_BirthPlaceHint" ? r->birthPlace().hint : r->birthPlace().timeCreated;
    // The hint and the creation time can likewise be set only once each.
    if (field.length() > 0) {
      setError(9);
      return false;
    }
    field = value;
  } else {
    return DBObject::addField(user, name, value);
  }
  return true;
}
