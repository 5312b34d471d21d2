// The native user and group operations of the session (kvsreader.h): the
// directory actions carried out on the database's user and group records
// through the session's database stub, under the session user's rights.
#include <cstdio>

#include "common/kestova/recordtext.h"
#include "common/utils/verbose.h"
#include "server/kvserver/kvsreader.h"

namespace {

// A name goes into key queries and change commands unquoted: the database
// keys a query by the first blank-separated word, reads a final '*' as a
// prefix match and '^' and '{...}' as paging marks, and ends a query or a
// change line at a line feed. No user or group name it accepts holds such a
// byte, so a name that does is refused before anything is sent.
bool usableName(const RString& name) {
  for (int32_t k = 0; k < name.length(); ++k) {
    const unsigned char c = static_cast<unsigned char>(name[k]);
    if (c <= 0x20 || c == '*' || c == '^' || c == '{' || c == '}') return false;
  }
  return true;
}

// The result of a refused change: 4 for the database's "access denied".
int32_t changeFailure(const KVDBStub& db) {
  return db.error() == 1 ? KVSReader::kZrdapRefused : KVSReader::kZrdapFailed;
}

}  // namespace

RString KVSReader::ZRDAP_filterAttributes_(const RString& record, const RStringSet& selector) {
  if (selector.count() == 0) return record;
  RString out;
  RString name, value;
  int32_t at = 0;
  while (nextAttribute(record, at, name, value))
    if (selector.contains(name)) out += name + "=" + value + "\n";
  return out;
}

// The first id of a key query of prefix and name, or 0 with nothing found.
static ObjectID firstOf(KVDBStub& db, const char* prefix, const RString& name) {
  ObjIdArray ids;
  RString text;
  db.GetObjByQuery(RString(prefix) + name, ids, text);
  return ids.count() > 0 ? ids[0] : ObjectID();
}

int32_t KVSReader::ZRDAP_bind(const RString&, const RString&) { return kZrdapNotOffered; }
int32_t KVSReader::ZRDAP_search(const RString&, const RStringSet&) { return kZrdapNotOffered; }

// Every record of query, filtered, into out.
static int32_t recordsOf(KVDBStub& db, const char* query, const RStringSet& selector,
                         RStringSet& out, bool trace) {
  out.clear();
  ObjIdArray ids;
  RString text;
  db.GetObjByQuery(query, ids, text);
  if (trace) {
    RString list;
    for (int32_t k = 0; k < ids.count(); ++k) list += ids[k].toString() + " ";
    ZR_VERBOSE("SZRDAP", "KVSReader::ZRDAP_getUsers(): query returned " << ids.count() << "; "
                                                                        << list << "\n");
  }
  for (int32_t k = 0; k < ids.count(); ++k) {
    RString record;
    if (!db.GetObject(ids[k], record)) return KVSReader::kZrdapFailed;
    out.insert(KVSReader::ZRDAP_filterAttributes_(record, selector));
  }
  return KVSReader::kZrdapDone;
}

int32_t KVSReader::ZRDAP_getUsers(const RStringSet& selector, RStringSet& users) {
  return recordsOf(*dbStub_, "UName=*", selector, users, true);
}

int32_t KVSReader::ZRDAP_getGroups(const RStringSet& selector, RStringSet& groups) {
  return recordsOf(*dbStub_, "UGroup=*", selector, groups, false);
}

int32_t KVSReader::ZRDAP_navigate(const RString&, RStringSet& groups, RStringSet& users) {
  groups.clear();
  users.clear();
  ObjIdArray ids;
  RString text;
  dbStub_->GetObjByQuery("Group=*", ids, text);
  for (int32_t k = 0; k < ids.count(); ++k) {
    RString record;
    if (!dbStub_->GetObject(ids[k], record)) return kZrdapFailed;
    RString name, value;
    int32_t at = 0;
    while (nextAttribute(record, at, name, value)) {
      if (name == "UGroup") {
        groups.insert(value);
        break;
      }
      if (name == "UName") {
        users.insert(value);
        break;
      }
    }
  }
  return kZrdapDone;
}

// getUser and getGroup.
static int32_t recordOfName(KVDBStub& db, const char* prefix, const RString& name,
                            const RStringSet& selector, RString& out) {
  if (!usableName(name)) return KVSReader::kZrdapFailed;
  const ObjectID id = firstOf(db, prefix, name);
  if (id.value() == 0) return KVSReader::kZrdapFailed;
  RString record;
  if (!db.GetObject(id, record)) return KVSReader::kZrdapFailed;
  out = KVSReader::ZRDAP_filterAttributes_(record, selector);
  return KVSReader::kZrdapDone;
}

int32_t KVSReader::ZRDAP_getUser(const RString& name, const RStringSet& selector, RString& record) {
  return recordOfName(*dbStub_, "UName=", name, selector, record);
}

int32_t KVSReader::ZRDAP_getGroup(const RString& name, const RStringSet& selector,
                                  RString& record) {
  return recordOfName(*dbStub_, "UGroup=", name, selector, record);
}

int32_t KVSReader::ZRDAP_userInGroups(const RString& name, const RStringSet& groups) {
  RString joined;
  for (int32_t k = 0; k < groups.count(); ++k) joined += (k ? " " : "") + groups[k];
  return dbStub_->userInGroups(name, joined) ? kZrdapInGroups : kZrdapNotInGroups;
}

int32_t KVSReader::ZRDAP_getGroupsOfUser(const RString& name, int32_t mode, RStringSet& groups) {
  groups.clear();
  RString text;
  if (!dbStub_->getGroupsOfUser(name, static_cast<uint32_t>(mode), text)) return kZrdapFailed;
  RString key, value;
  int32_t at = 0;
  while (nextAttribute(text, at, key, value))
    if (key == "Group") groups.insert(value);
  return kZrdapDone;
}

// addUser and addGroup: type line, the given lines, then the key and the
// group line when the given lines lack them.
static int32_t addMember(KVDBStub& db, const char* type, const char* key, const RString& name,
                         const RString& group, const RString& given) {
  if (!usableName(name) || !usableName(group)) return KVSReader::kZrdapFailed;
  RString record = RString("TType=") + type + "\n";
  bool hasKey = false, hasGroup = false;
  RString line, value;
  int32_t at = 0;
  while (nextAttribute(given, at, line, value)) {
    record += line + "=" + value + "\n";
    if (line == key) hasKey = true;
    if (line == "Group" && value == group) hasGroup = true;
  }
  if (!hasKey) record += RString(key) + "=" + name + "\n";
  if (!hasGroup) record += "Group=" + group + "\n";
  ObjectID id;
  return db.InsertObject(record, "", id) ? KVSReader::kZrdapDone : changeFailure(db);
}

int32_t KVSReader::ZRDAP_addUser(const RString& name, const RString& group, const RString& record) {
  return addMember(*dbStub_, "User", "UName", name, group, record);
}

int32_t KVSReader::ZRDAP_addGroup(const RString& name, const RString& parent,
                                  const RString& record) {
  return addMember(*dbStub_, "Group", "UGroup", name, parent, record);
}

// One change text to the object of a key query.
static int32_t changeOf(KVDBStub& db, const char* prefix, const RString& name,
                        const RString& change) {
  const ObjectID id = firstOf(db, prefix, name);
  if (id.value() == 0) return KVSReader::kZrdapFailed;
  return db.ChangeObject2(id, change) ? KVSReader::kZrdapDone : changeFailure(db);
}

static RString joinLines(const RStringArray& lines) {
  RString joined;
  for (int32_t k = 0; k < lines.count(); ++k) joined += (k ? "\n" : "") + lines[k];
  return joined;
}

int32_t KVSReader::ZRDAP_changeUser(const RString& name, const RStringArray& changes) {
  if (!usableName(name)) return kZrdapFailed;
  return changeOf(*dbStub_, "UName=", name, joinLines(changes));
}

int32_t KVSReader::ZRDAP_changeGroup(const RString& name, const RStringArray& changes) {
  if (!usableName(name)) return kZrdapFailed;
  return changeOf(*dbStub_, "UGroup=", name, joinLines(changes));
}

static int32_t deleteOf(KVDBStub& db, const char* prefix, const RString& name) {
  if (!usableName(name)) return KVSReader::kZrdapFailed;
  const ObjectID id = firstOf(db, prefix, name);
  if (id.value() == 0) return KVSReader::kZrdapFailed;
  return db.deleteObject_oid(id) ? KVSReader::kZrdapDone : changeFailure(db);
}

int32_t KVSReader::ZRDAP_deleteUser(const RString& name) {
  return deleteOf(*dbStub_, "UName=", name);
}

int32_t KVSReader::ZRDAP_deleteGroup(const RString& name) {
  return deleteOf(*dbStub_, "UGroup=", name);
}

// The membership changes: one "add Group=" or "rem Group=" command, without
// a line feed at its end, to the member found by its key query.
static int32_t membership(KVDBStub& db, const char* prefix, const RString& member,
                          const char* command, const RString& group) {
  if (!usableName(member) || !usableName(group)) return KVSReader::kZrdapFailed;
  return changeOf(db, prefix, member, RString(command) + group);
}

int32_t KVSReader::ZRDAP_addUserToGroup(const RString& name, const RString& group) {
  return membership(*dbStub_, "UName=", name, "add Group=", group);
}

int32_t KVSReader::ZRDAP_addGroupToGroup(const RString& name, const RString& parent) {
  return membership(*dbStub_, "UGroup=", name, "add Group=", parent);
}

int32_t KVSReader::ZRDAP_removeUserFromGroup(const RString& name, const RString& group) {
  return membership(*dbStub_, "UName=", name, "rem Group=", group);
}

int32_t KVSReader::ZRDAP_removeGroupFromGroup(const RString& name, const RString& parent) {
  return membership(*dbStub_, "UGroup=", name, "rem Group=", parent);
}
