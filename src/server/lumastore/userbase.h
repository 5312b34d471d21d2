// UserBase: the record of a user (stored "TType=User"): name, passwords,
// hosts and groups (hosts and groups folded to lower-case ASCII when read),
// account and birth place. Its client form is its stored form; the Account
// line is always written ("Account=0x00000000" without one).
#ifndef ZR_SERVER_LUMASTORE_USERBASE_H
#define ZR_SERVER_LUMASTORE_USERBASE_H

#include "server/lumastore/accountvalue.h"
#include "server/lumastore/storage/base.h"

class UserBase : public Base {
  ZR_RECORD_CLASS(UserBase)

 public:
  UserBase() {}

  bool isA(const RString& n) const override { return n == name() || Base::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override { return storedHeader(); }
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& userName() const { return userName_; }
  const RStringSet& passwords() const { return passwords_; }
  const RStringSet& hosts() const { return hosts_; }
  const RStringSet& groups() const { return groups_; }
  AccountValue& account() { return account_; }
  const AccountValue& account() const { return account_; }
  const BirthPlace& birthPlace() const { return birth_; }
  BirthPlace& birthPlace() { return birth_; }
  void setUserName(const RString& v) { userName_ = v; }
  RStringSet& passwords() { return passwords_; }
  RStringSet& hosts() { return hosts_; }
  RStringSet& groups() { return groups_; }

 private:
  RString userName_;
  RStringSet passwords_, hosts_, groups_;
  AccountValue account_;
  BirthPlace birth_;
};

#endif
