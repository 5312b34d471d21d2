// MetaInfoBase: the record of a meta-information object (stored
// "TType=MetaInfo"), which describes a saved configuration. Its client form
// is its stored form.
#ifndef ZR_SERVER_LUMASTORE_METAINFOBASE_H
#define ZR_SERVER_LUMASTORE_METAINFOBASE_H

#include "server/lumastore/storage/base.h"

class MetaInfoBase : public Base {
  ZR_RECORD_CLASS(MetaInfoBase)

 public:
  MetaInfoBase() {}

  bool isA(const RString& n) const override { return n == name() || Base::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override { return storedHeader(); }
  void expandYears() override { expandYear(timeCreated_); }
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& author() const { return author_; }
  const RString& timeCreated() const { return timeCreated_; }
  void setAuthor(const RString& v) { author_ = v; }
  void setTimeCreated(const RString& v) { timeCreated_ = v; }

 private:
  RString author_, timeCreated_;
};

#endif
