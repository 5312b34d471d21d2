/*
 * Defines the Class container record, which carries one own value, ZR_DC_ClassName. Both headers
 * append it after the collection lines and a container-type line. makeObject takes its line out
 * while parsing and stores it through mergeValue, and getKeys indexes it beside the collection
 * keys.
 */
#include "server/lumastore/classbase.h"

ZR_RECORD_CLASS_DEFINE(ClassBase, CollectionBase, "Class")

RString ClassBase::storedHeader() const {
  RString out = CollectionBase::storedHeader();
  out += "TContainer=Class\n";
  appendValue(out, "ZR_DC_ClassName", className_);
  return out;
}

RString ClassBase::clientHeader() const {
  RString out = CollectionBase::clientHeader();
  out += "ContainerType=Class\n";
  appendValue(out, "ZR_DC_ClassName", className_);
  return out;
}

Base* ClassBase::makeObject(const BaseObject* bo, int32_t position) const {
  traceParse("\n===ClassBase::makeObject\n", bo);
  RString dcClass;
  ClassBase* result =
      parseLayer<ClassBase>(bo, position, [&dcClass](const Line& line, const Base*&) {
        if (!line.is("ZR_DC_ClassName")) return kRemainder;
        dcClass = line.value();
        return kTaken;
      });
  mergeValue(result->className_, dcClass);
  return result;
}

int32_t ClassBase::getKeys(IndexKeyMap& keys) const {
  addCollectionKeys(keys);
  addKeys(keys, "ZR_DC_ClassName", className_);
  // The count includes the collection keys added first.
  return keys.count();
}
