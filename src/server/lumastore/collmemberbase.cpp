/*
 * Writes the CollMember stored header on top of LinkDestBase's and parses a record.
 * Link-destination lines go to a layer that is merged into the result afterwards, and a
 * TCollMember line naming a registered prototype hands the parse over.
 */
#include "server/lumastore/collmemberbase.h"

ZR_RECORD_CLASS_DEFINE(CollMemberBase, LinkDestBase, "CollMember")

RString CollMemberBase::storedHeader() const {
  RString out = LinkDestBase::storedHeader();
  out += "TLinkDest=CollMember\n";
  return out;
}

Base* CollMemberBase::makeObject(const BaseObject* bo, int32_t position) const {
  CollMemberBase layer;
  CollMemberBase* result =
      parseLayer<CollMemberBase>(bo, position, [&layer](const Line& line, const Base*& prototype) {
        if (layer.takeLinkDest(line, kAllFourteen)) return kTaken;
        if (line.is("TCollMember") &&
            (prototype = prototypes().find(line.valueBytes, line.valueLength)) != nullptr)
          return kHandOver;
        return kRemainder;
      });
  result->mergeLinkDest(layer);
  return result;
}
