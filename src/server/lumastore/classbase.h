// ClassBase: the record of a class object (container type Class) with its
// class name.
#ifndef ZR_SERVER_LUMASTORE_CLASSBASE_H
#define ZR_SERVER_LUMASTORE_CLASSBASE_H

#include "server/lumastore/collectionbase.h"

class ClassBase : public CollectionBase {
  ZR_RECORD_CLASS(ClassBase)

 public:
  ClassBase() {}

  bool isA(const RString& n) const override { return n == name() || CollectionBase::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override;
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& dcClassName() const { return className_; }
  void setDcClassName(const RString& v) { className_ = v; }

 private:
  RString className_;
};

#endif
