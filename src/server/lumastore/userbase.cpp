#include "server/lumastore/userbase.h"

ZR_RECORD_CLASS_DEFINE(UserBase, Base, "User")

RString UserBase::storedHeader() const {
  RString out("TType=User\n");
  appendValue(out, "UName", userName_);
  appendSet(out, "Passwd", passwords_);
  appendSet(out, "Host", hosts_);
  appendSet(out, "Group", groups_);
  appendLine(out, "Account", account_.toString());
  appendValue(out, "ZR_BirthPlaceID", birthPlaceId_);
  appendValue(out, "ZR_BirthPlaceHint", birthPlaceHint_);
  appendValue(out, "ZR_BirthTimeCreated", birthTimeCreated_);
  return out;
}

Base* UserBase::makeObject(const BaseObject* bo, int32_t position) const {
  UserBase layer;
  UserBase* result = parseLayer<UserBase>(bo, position, [&layer](const Line& line, const Base*&) {
    if (line.is("UName")) {
      layer.userName_ = line.value();
    } else if (line.is("Passwd")) {
      layer.passwords_.insert(line.value());
    } else if (line.is("Host") || line.is("Group")) {
      RString folded = line.value();
      folded.foldToAscii();
      (line.is("Host") ? layer.hosts_ : layer.groups_).insert(folded);
    } else if (line.is("Account")) {
      layer.account_.parse(line.value());
    } else if (line.is("ZR_BirthPlaceID")) {
      layer.birthPlaceId_ = line.value();
    } else if (line.is("ZR_BirthPlaceHint")) {
      layer.birthPlaceHint_ = line.value();
    } else if (line.is("ZR_BirthTimeCreated")) {
      layer.birthTimeCreated_ = line.value();
    } else {
      return kRemainder;
    }
    return kTaken;
  });
  mergeValue(result->userName_, layer.userName_);
  mergeSet(result->passwords_, layer.passwords_);
  mergeSet(result->hosts_, layer.hosts_);
  mergeSet(result->groups_, layer.groups_);
  result->account_ = layer.account_;
  mergeValue(result->birthPlaceId_, layer.birthPlaceId_);
  mergeValue(result->birthPlaceHint_, layer.birthPlaceHint_);
  mergeValue(result->birthTimeCreated_, layer.birthTimeCreated_);
  return result;
}

int32_t UserBase::getKeys(IndexKeyMap& keys) const {
  Base::getKeys(keys);
  addKeys(keys, "Group", groups_);
  addKeys(keys, "UName", userName_);
  addKeys(keys, "Host", hosts_);
  addKeys(keys, "ZR_BirthPlaceID", birthPlaceId_);
  addKeys(keys, "ZR_BirthPlaceHint", birthPlaceHint_);
  addKeys(keys, "ZR_BirthTimeCreated", birthTimeCreated_);
  return keys.count();
}
