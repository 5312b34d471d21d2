/*
 * Writes the MetaInfo record's Author and TimeCreated lines after its TType=MetaInfo line, parses
 * them back through a scratch layer, and indexes both beside Base's keys.
 */
#include "server/lumastore/metainfobase.h"

ZR_RECORD_CLASS_DEFINE(MetaInfoBase, Base, "MetaInfo")

RString MetaInfoBase::storedHeader() const {
  RString out("TType=MetaInfo\n");
  appendValue(out, "Author", author_);
  appendValue(out, "TimeCreated", timeCreated_);
  return out;
}

Base* MetaInfoBase::makeObject(const BaseObject* bo, int32_t position) const {
  MetaInfoBase layer;
  // Lines go into a scratch layer, and the fields are written into the parsed result only after
  // parsing ends; every other line is returned as a remainder.
  MetaInfoBase* result =
      parseLayer<MetaInfoBase>(bo, position, [&layer](const Line& line, const Base*&) {
        if (line.is("Author")) {
          layer.author_ = line.value();
        } else if (line.is("TimeCreated")) {
          layer.timeCreated_ = line.value();
        } else {
          return kRemainder;
        }
        return kTaken;
      });
  mergeValue(result->author_, layer.author_);
  mergeValue(result->timeCreated_, layer.timeCreated_);
  return result;
}

int32_t MetaInfoBase::getKeys(IndexKeyMap& keys) const {
  Base::getKeys(keys);
  addKeys(keys, "Author", author_);
  addKeys(keys, "TimeCreated", timeCreated_);
  return keys.count();
}
