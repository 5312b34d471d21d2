// LinkBase: the record of a link (stored "TType=Link") with its location
// hint.
#ifndef ZR_SERVER_LUMASTORE_LINKBASE_H
#define ZR_SERVER_LUMASTORE_LINKBASE_H

#include "server/lumastore/storage/base.h"

// The type line plus the Hint line make up this layer's record; Hint is also an index key.
class LinkBase : public Base {
  ZR_RECORD_CLASS(LinkBase)

 public:
  LinkBase() {}

  // True for this class's own name and for any name Base::isA accepts.
  bool isA(const RString& n) const override { return n == name() || Base::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override;
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
  int32_t getKeys(IndexKeyMap& keys) const override;

  const RString& hint() const { return hint_; }
  void setHint(const RString& v) { hint_ = v; }

 private:
  // Empty until set or parsed.
  RString hint_;
};

#endif
