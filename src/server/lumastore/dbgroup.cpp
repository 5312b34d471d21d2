/*
 * Implements the group object. It covers the creation checks, read and write checks by level, and
 * field changes limited to "system". It also implements the closure walk over Group values.
 * Creation, addField and removeField share the same soup lookups (soupHas, findGroup, isOneName)
 * on the current request's soup, and report through its database error code. level_ caches the
 * reader's level per group id in the DBAccessCache passed in, so checkRead and checkWrite share
 * it. A walk of expandGroups needs one visited set across its calls so that each group is expanded
 * once.
 */
#include "server/lumastore/dbgroup.h"

#include <set>
#include <vector>

#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbtypedptrs.h"
#include "server/lumastore/storage/zrsoupinterface.h"

namespace {

DBRequestState& request() { return DBRequestState::current(); }

void setError(int32_t code) { request().db_error_code = code; }

// The blank and the ASCII punctuation other than "-" and "_".
const char kNameDelimiters[] = " !\"#$%&'()*+,./:;<=>?@[\\]^`{|}~";

}  // namespace

// ---------------------------------------------------------------------------
// Helpers shared with users

bool DBGroup::isOneName(const RString& name) {
  // Built on the first call and never freed; every later call shares it.
  static DelimiterSet* delimiters = new DelimiterSet;
  int pos = 0;
  RString token;
  // The name is one word when its first token spans all of it: "ab-c" passes, while "a b" gives
  // the token "a", of length 1 against 3, and fails; finding no token fails as well.
  if (!name.nextToken(pos, kNameDelimiters, *delimiters, token)) return false;
  return token.length() == name.length();
}

bool DBGroup::soupHas(const char* attribute, const RString& value) {
  ZRSoupInterface* soup = request().soup();
  // Without a soup nothing is found, so every lookup answers "absent".
  if (soup == nullptr) return false;
  ObjIdArray ids;
  RString continuation;
  // Only the first batch of hits is looked at; the continuation is not followed.
  soup->getObjByQuery(RString(attribute) + "=" + value, continuation, ids);
  return ids.count() > 0;
}

bool DBGroup::findGroup(const RString& name, DBObjectPtr& out) {
  // Cleared first, so out is empty whenever false comes back.
  out.reset();
  ZRSoupInterface* soup = request().soup();
  if (soup == nullptr) return false;
  ObjIdArray ids;
  RString continuation;
  soup->getObjByQuery(RString("UGroup=") + name, continuation, ids);
  if (ids.count() == 0) return false;
  DBGroupPtr group;
  // Only the first hit is tried: when it is not a group the answer is false, whatever later hits
  // hold.
  if (!DBGroupPtr::Get(group, ids[0])) return false;
  out = group;
  return true;
}

// ---------------------------------------------------------------------------
// Creation

DBGroup::DBGroup(Base* record, const DBObjectPtr::CreateArgs& args) : DBObject(record, kNewObject) {
  GroupBase* r = dynamic_cast<GroupBase*>(record);
  if (r == nullptr) {
    setError(25);
    return;
  }
  // Only "system" may create groups; args.user is the only field of args read.
  if (args.user != "system") {
    setError(1);
    return;
  }
  // The folded name is written back into the record before the checks, so the stored name and the
  // uniqueness test use the same spelling.
  RString folded = r->groupName();
  folded.foldToAscii();
  r->setGroupName(folded);
  if (!isOneName(folded)) {
    setError(23);
    return;
  }
  if (soupHas("UGroup", folded)) {
    setError(9);
    return;
  }
  // Member names are checked as given, without folding, and each must name an existing group.
  const RStringSet& groups = r->groups();
  for (int32_t i = 0; i < groups.count(); ++i) {
    if (!isOneName(groups[i])) {
      setError(23);
      return;
    }
    if (!soupHas("UGroup", groups[i])) {
      setError(6);
      return;
    }
  }
  // An empty birth-place id skips the uniqueness test.
  if (r->birthPlace().id.length() > 0 && soupHas("ZR_BirthPlaceID", r->birthPlace().id)) {
    setError(9);
    return;
  }
  // Error 0 is set only after a successful insertion; on failure the code is whatever
  // CheckAndInsert left.
  if (CheckAndInsert()) setError(0);
}

// ---------------------------------------------------------------------------
// Access

int32_t DBGroup::level_(DBAccessCache& cache, const RString& user) {
  const ObjectID id = objectId();
  int32_t level;
  // Id 0 gets no cache entry: its level is worked out on each call and never stored.
  if (id != 0 && cache.find(id, level)) return level;
  // "system" is 2, "anonymous" is 0, and every other name is 1.
  level = user == "system" ? 2 : (user == "anonymous" ? 0 : 1);
  if (id != 0) cache.store(id, level, 0);
  return level;
}

bool DBGroup::checkRead(DBAccessCache& cache, const RString& user, const RStringSet&,
                        const RStringSet&, bool) {
  const bool granted = level_(cache, user) > 0;
  setError(granted ? 0 : 1);
  return granted;
}

bool DBGroup::checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                         const RStringSet&, const RStringSet&) {
  // When writeAllowed_ refuses, this returns at once without setting the error code here.
  if (!writeAllowed_(readerId)) return false;
  // Only level 2, that is "system", may write.
  const bool granted = level_(cache, user) == 2;
  setError(granted ? 0 : 1);
  return granted;
}

// ---------------------------------------------------------------------------
// Erase and changes

bool DBGroup::Erase() {
  // An inactive group is not erased again and sets no error here.
  if (!GetActive()) return false;
  logRequest("EGRP", objectId());
  // Any object still listing this group in a Group value blocks the erase with 12, after the log
  // line is written.
  if (soupHas("Group", name())) {
    setError(12);
    return false;
  }
  return DBObject::Erase();
}

bool DBGroup::removeField(const RString& user, const RString& name, const RString& value,
                          char mode) {
  if (user != "system") {
    setError(1);
    return false;
  }
  // The group name itself can never be removed (20).
  if (name == "UGroup") {
    setError(20);
    return false;
  }
  GroupBase* r = groupRecord();
  if (name == "Group") {
    // A removal that removed nothing is answered as such, not as success.
    if (mode != '=' || !r->groups().remove(value)) {
      setError(21);
      return false;
    }
  } else if (r->birthPlace().clear(name)) {
    // one of the birth-place lines
  } else {
    // Fields other than Group and the birth-place lines follow the general object rules.
    return DBObject::removeField(user, name, value, mode);
  }
  return true;
}

bool DBGroup::addField(const RString& user, const RString& name, const RString& value) {
  if (user != "system") {
    setError(1);
    return false;
  }
  if (name == "UGroup") {
    setError(20);
    return false;
  }
  GroupBase* r = groupRecord();
  if (name == "Group") {
    // Unlike a removal, an added group name is folded first, as the name is at creation.
    RString folded = value;
    folded.foldToAscii();
    if (!isOneName(folded)) {
      setError(23);
      return false;
    }
    if (!soupHas("UGroup", folded)) {
      setError(6);
      return false;
    }
    r->groups().insert(folded);
  } else if (name == "ZR_BirthPlaceID") {
    // The id is set once: it is refused when any object already carries it, this one included, or
    // when this group already has one.
    if (soupHas("ZR_BirthPlaceID", value) || r->birthPlace().id.length() > 0) {
      setError(9);
      return false;
    }
    r->birthPlace().id = value;
  } else if (name == "ZR_BirthPlaceHint" || name == "ZR_BirthTimeCreated") {
    // Hint and creation time are each set once; a second value is refused with 9.
    RString& field =
        name == "ZR_BirthPlaceHint" ? r->birthPlace().hint : r->birthPlace().timeCreated;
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

// ---------------------------------------------------------------------------
// The group closure

void DBGroup::getGroups(RStringSet& visited, RStringSet& first, RStringSet& all) {
  // Trace: this group lists {a}, first is {b} and visited is {x}: all gains a, and both a and b
  // are expanded, while a name already in visited, such as x, is not.
  all.unite(groups());
  RStringSet work = all;
  work.unite(first);
  work.subtract(visited);
  expandGroups(work, visited, all);
}

void DBGroup::expandGroups(const RStringSet& start, RStringSet& visited, RStringSet& all) {
  // Depth first: the names of a group are taken before those of the groups
  // met earlier. Each name is expanded at most once (visited).
  // The names found are gathered and joined to all once at the end: one
  // union per group would copy all each time.
  // So are the names expanded: a tree set takes each without moving the
  // others.
  std::vector<RString> pending;
  std::vector<RString> reached;
  std::set<RString> seen;
  // Pushed in reverse so that start[0] is popped first.
  for (int32_t i = start.count() - 1; i >= 0; --i) pending.push_back(start[i]);
  while (!pending.empty()) {
    const RString name = pending.back();
    pending.pop_back();
    // Tested again when popped, because a name can be pushed twice before it is expanded.
    if (visited.contains(name) || !seen.insert(name).second) continue;
    DBObjectPtr found;
    // A name that is no group stays in seen, so it joins visited and is not looked up again later
    // in the walk.
    if (!findGroup(name, found)) continue;
    const RStringSet& groups = static_cast<DBGroup*>(found.ptr())->groups();
    for (int32_t i = groups.count() - 1; i >= 0; --i) {
      reached.push_back(groups[i]);
      // Trace: start {a}; a lists {b,c}; b lists {a}; c is no group. Popping a reaches b and c.
      // Popping b reaches a, which is not pushed again. Popping c fails the lookup. Both visited
      // and all gain {a,b,c}.
      if (seen.count(groups[i]) == 0 && !visited.contains(groups[i])) pending.push_back(groups[i]);
    }
  }
  // seen is a std::set, so the names arrive sorted and without duplicates.
  if (!seen.empty()) {
    RString* names = new RString[seen.size()];
    int32_t k = 0;
    for (const RString& name : seen) names[k++] = name;
    RStringSet expanded;
    expanded.adopt(k, names, k);
    visited.unite(expanded);
  }
  // A start name enters all only when some expanded group lists it.
  if (reached.empty()) return;
  const int32_t n = static_cast<int32_t>(reached.size());
  RString* names = new RString[n];
  for (int32_t i = 0; i < n; ++i) names[i] = reached[static_cast<size_t>(i)];
  RStringSet found;
  found.adopt(n, names, n);  // sorted, duplicates dropped
  all.unite(found);
}
