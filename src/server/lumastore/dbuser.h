// DBUser: a user object (record class "User"): one account, with its name
// (UName), stored passwords (Passwd, traditional DES crypt strings of 13
// characters), hosts, direct groups (Group), account balance and birth
// place.
//
// Rules: the name is one word under the name delimiters (DBGroup::isOneName),
// folded to lower-case ASCII at creation, unique, never "anonymous" and
// never changed; a host belongs to at most one user; a user is made a member
// only of groups that exist. Only "system" creates users, adds Group values
// and credits the account; the user itself and "system" (level 2) read the
// passwords and write the object; any other identified user reads it
// without passwords (level 1); "anonymous" reads nothing (0). Levels are
// kept in the reader's DBAccessCache.
//
// fullView is set by every access check (true for level 2 and a passing
// check) and decides whether the next text form shows the Passwd lines. The
// object is shared by every reader through the object cache, so a text must
// follow the access check of the same request. resetLoadedState (after an
// abort) clears it.
//
// getGroups(first, all): first receives the user's own Group values, all
// those and every group name reached through nested groups (DBGroup's walk,
// each group expanded once, cycles end).
//
// checkPassword computes crypt() of the password with the first two
// characters of each stored value as the salt; only a 13-character stored
// value that equals the result byte for byte matches (other hash forms, a
// failed call, a result of another length never do). No password ever goes
// to a log: erasing writes "EUSR <reader> <time> <id>" before it deletes.
//
// Failures set the request's database error code (dbrequeststate.h).
#ifndef ZR_SERVER_LUMASTORE_DBUSER_H
#define ZR_SERVER_LUMASTORE_DBUSER_H

#include "server/lumastore/dbobject.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/userbase.h"

class DBUser : public DBObject {
 public:
  // A stored user (the record factory): active, fullView false.
  explicit DBUser(Base* record) : DBObject(record), fullView_(false) {}
  // A new user (DBObjectPtr::CreateNew): checks and inserts; active exactly
  // when inserted. Uses only the record and args.user.
  DBUser(Base* record, const DBObjectPtr::CreateArgs& args);
  ~DBUser() override {}

  RString getStoredText() const override;
  RString getClientText() const override;
  bool checkRead(DBAccessCache& cache, const RString& user, const RStringSet& groupsA,
                 const RStringSet& groupsB, bool writeLevel) override;
  bool checkWrite(DBAccessCache& cache, uint32_t readerId, const RString& user,
                  const RStringSet& groupsA, const RStringSet& groupsB) override;
  bool isUser() const override { return true; }
  bool Erase() override;
  bool removeField(const RString& user, const RString& name, const RString& value,
                   char mode) override;
  bool addField(const RString& user, const RString& name, const RString& value) override;
  void resetLoadedState() override;

  bool checkPassword(const RString& password) const;
  void getGroups(RStringSet& first, RStringSet& all);

  const RString& name() const { return userRecord()->userName(); }
  const RStringSet& passwords() const { return userRecord()->passwords(); }
  const RStringSet& hosts() const { return userRecord()->hosts(); }
  const RStringSet& groups() const { return userRecord()->groups(); }
  bool fullView() const { return fullView_; }

 private:
  UserBase* userRecord() const { return static_cast<UserBase*>(record()); }
  int32_t level_(DBAccessCache& cache, const RString& user);
  // Whether some user's hosts set holds host exactly.
  static bool hostTaken(const RString& host);
  RString withoutPasswords(const RString& text) const;

  bool fullView_;
};

#endif
