// DBGroup: a group object (record class "Group"): a named set of users and
// groups. Membership is kept on the member's side: a user or a group lists
// the groups it belongs to in its Group values; a group holds no member
// list.
//
// Rules: the name (UGroup) is one word under the name delimiters (the blank
// and the ASCII punctuation but "-" and "_"), folded to lower-case ASCII at
// creation, unique, and never changed; a group can be made a member only of
// groups that exist (cycles are allowed: the walk ends on them). Only
// "system" creates and changes groups; every identified user reads them,
// "anonymous" does not (levels 2, 1, 0, kept in the reader's
// DBAccessCache). A group that some object still names in a Group value is
// not erased (12); the "EGRP" log line is written before that test.
//
// getGroups is one step of the group closure: it adds this group's Group
// values to all and expands every name not yet in visited (soup query
// "UGroup=", first hit) with one shared visited set, so each group is
// expanded once per walk and cycles end. The walk keeps its own work list
// instead of recursing, so a deep chain of groups cannot run out of stack.
//
// Failures set the request's database error code (dbrequeststate.h).
#ifndef ZR_SERVER_LUMASTORE_DBGROUP_H
#define ZR_SERVER_LUMASTORE_DBGROUP_H

#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/groupbase.h"

class DBGroup : public DBObject {
 public:
  // A stored group (the record factory): active, nothing checked.
  explicit DBGroup(Base* record) : DBObject(record) {}
  // A new group (DBObjectPtr::CreateNew): checks and inserts; active exactly
  // when inserted. Uses only the record and args.user.
  DBGroup(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBGroup() override {}

  bool checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                 const RStringSet& groupsB, bool writeLevel) override;
  bool checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                  const RStringSet& groupsA, const RStringSet& groupsB) override;
  bool isGroup() const override { return true; }
  bool Erase() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;

  const RString& name() const { return groupRecord()->groupName(); }
  const RStringSet& groups() const { return groupRecord()->groups(); }

  // Adds this group's groups to all and expands the names of all and first
  // that are not in visited (see above). first is never added to.
  void getGroups(RStringSet& visited, RStringSet& first, RStringSet& all);
  // The walk itself: expands every name of start not yet in visited, and
  // the names reached from them, adding the Group values of every group
  // found to all.
  static void expandGroups(const RStringSet& start, RStringSet& visited, RStringSet& all);

  // One token under the name delimiters, nothing else (users' names and
  // the group names given to users and groups).
  static bool isOneName(const RString& name);
  // The group of that name: the first hit of "UGroup=" that is a group.
  static bool findGroup(const RString& name, DBObjectPtr& out);
  // Whether the soup holds an object with attribute=value.
  static bool soupHas(const char* attribute, const RString& value);

 private:
  GroupBase* groupRecord() const { return static_cast<GroupBase*>(record()); }
  int32_t level_(DBAccessCache& cache, const RString& user);
};

#endif
