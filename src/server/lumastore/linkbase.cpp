/*
 * Serializes the Link record's one field, Hint, into its stored header (type line TType=Link) and
 * its client header (Type=Link), parses it back from a record's lines, and indexes it beside
 * Base's keys.
 */
#include "server/lumastore/linkbase.h"

ZR_RECORD_CLASS_DEFINE(LinkBase, Base, "Link")

RString LinkBase::storedHeader() const {
  RString out("TType=Link\n");
  appendValue(out, "Hint", hint_);
  return out;
}

RString LinkBase::clientHeader() const {
  RString out("Type=Link\n");
  appendValue(out, "Hint", hint_);
  return out;
}

Base* LinkBase::makeObject(const BaseObject* bo, int32_t position) const {
  RString hint;
  LinkBase* result = parseLayer<LinkBase>(bo, position, [&hint](const Line& line, const Base*&) {
    if (!line.is("Hint")) return kRemainder;
    // A repeated Hint line leaves the last value read.
    hint = line.value();
    return kTaken;
  });
  mergeValue(result->hint_, hint);
  return result;
}

int32_t LinkBase::getKeys(IndexKeyMap& keys) const {
  Base::getKeys(keys);
  addKeys(keys, "Hint", hint_);
  return keys.count();
}
