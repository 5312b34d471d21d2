// AnchorBase: the record of an anchor (stored "TCollMember=Anchor"). Its
// layer reads only the birth place, birth time and instance-of lines; the
// other link-destination fields come from the outer layers.
#ifndef ZR_SERVER_LUMASTORE_ANCHORBASE_H
#define ZR_SERVER_LUMASTORE_ANCHORBASE_H

#include "server/lumastore/collmemberbase.h"

class AnchorBase : public CollMemberBase {
  ZR_RECORD_CLASS(AnchorBase)

 public:
  AnchorBase() {}

  bool isA(const RString& n) const override { return n == name() || CollMemberBase::isA(n); }
  RString storedHeader() const override;
  RString clientHeader() const override;
  Base* makeObject(const BaseObject* bo, int32_t position) const override;
};

#endif
