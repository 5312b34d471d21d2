// UserLockBase: the record of a user lock (stored "TType=UserLock"): who
// locked (Author), when, and the locked object. Its client form is its
// stored form.
#ifndef ZR_SERVER_LUMASTORE_USERLOCKBASE_H
#define ZR_SERVER_LUMASTORE_USERLOCKBASE_H

#include "server/lumastore/storage/base.h"

class UserLockBase : public Base {
  ZR_RECORD_CLASS(UserLockBase)

 public:
  UserLockBase() {}

  bool isA(const RString& n) const override { return n == name() || Base::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override { return storedHeader(); }
  void expandYears() override { expandYear(timeCreated_); }
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& author() const { return author_; }
  const RString& timeCreated() const { return timeCreated_; }
  ObjectID lockedObject() const { return lockedObject_; }
  void setAuthor(const RString& v) { author_ = v; }
  void setTimeCreated(const RString& v) { timeCreated_ = v; }
  void setLockedObject(ObjectID id) { lockedObject_ = id; }

 private:
  RString author_, timeCreated_;
  ObjectID lockedObject_;
};

#endif
