// GroupBase: the record of a group (stored "TType=Group"): its name, the
// groups it belongs to (folded to lower-case ASCII when read) and its birth
// place. Its client form is its stored form.
#ifndef ZR_SERVER_LUMASTORE_GROUPBASE_H
#define ZR_SERVER_LUMASTORE_GROUPBASE_H

#include "server/lumastore/storage/base.h"

class GroupBase : public Base {
  ZR_RECORD_CLASS(GroupBase)

 public:
  GroupBase() {}

  bool isA(const RString& n) const override { return n == name() || Base::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override { return storedHeader(); }
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& groupName() const { return groupName_; }
  const BirthPlace& birthPlace() const { return birth_; }
  BirthPlace& birthPlace() { return birth_; }
  const RStringSet& groups() const { return groups_; }
  RStringSet& groups() { return groups_; }
  void setGroupName(const RString& v) { groupName_ = v; }

 private:
  RString groupName_;
  RStringSet groups_;
  BirthPlace birth_;
};

#endif
