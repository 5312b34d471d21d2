/*
 * Defines the Anchor record. The stored header extends the collection-member one, but the client
 * header starts fresh with "Type=Anchor" and link-destination lines, and parsing merges the birth
 * and instance lines into the result.
 */
#include "server/lumastore/anchorbase.h"

ZR_RECORD_CLASS_DEFINE(AnchorBase, CollMemberBase, "Anchor")

RString AnchorBase::storedHeader() const {
  RString out = CollMemberBase::storedHeader();
  out += "TCollMember=Anchor\n";
  return out;
}

RString AnchorBase::clientHeader() const {
  RString out("Type=Anchor\n");
  appendLinkDestLines(out);
  return out;
}

Base* AnchorBase::makeObject(const BaseObject* bo, int32_t position) const {
  AnchorBase layer;
  AnchorBase* result =
      parseLayer<AnchorBase>(bo, position, [&layer](const Line& line, const Base*&) {
        return layer.takeLinkDest(line, kBirthAndInstance) ? kTaken : kRemainder;
      });
  result->mergeLinkDest(layer);
  return result;
}
