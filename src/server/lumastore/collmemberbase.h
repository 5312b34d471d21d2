// CollMemberBase: the record layer of the members of collections
// (stored "TLinkDest=CollMember"): documents and anchors. It reads the
// link-destination attributes of its layer into the LinkDestBase fields;
// its type line TCollMember hands over to Document or Anchor.
#ifndef ZR_SERVER_LUMASTORE_COLLMEMBERBASE_H
#define ZR_SERVER_LUMASTORE_COLLMEMBERBASE_H

#include "server/lumastore/linkdestbase.h"

class CollMemberBase : public LinkDestBase {
  ZR_RECORD_CLASS(CollMemberBase)

 public:
  CollMemberBase() {}

  bool isA(const RString& n) const override { return n == name() || LinkDestBase::isA(n); }
  RString storedHeader() const override;
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
};

#endif
