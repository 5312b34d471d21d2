#include "server/lumastore/groupbase.h"

ZR_RECORD_CLASS_DEFINE(GroupBase, Base, "Group")

RString GroupBase::storedHeader() const {
  RString out("TType=Group\n");
  appendValue(out, "UGroup", groupName_);
  appendSet(out, "Group", groups_);
  appendValue(out, "ZR_BirthPlaceID", birthPlaceId_);
  appendValue(out, "ZR_BirthPlaceHint", birthPlaceHint_);
  appendValue(out, "ZR_BirthTimeCreated", birthTimeCreated_);
  return out;
}

Base* GroupBase::makeObject(const BaseObject* bo, int32_t position) const {
  GroupBase layer;
  GroupBase* result =
      parseLayer<GroupBase>(bo, position, [&layer](const Line& line, const Base*&) {
        if (line.is("UGroup")) {
          layer.groupName_ = line.value();
        } else if (line.is("Group")) {
          RString folded = line.value();
          layer.groups_.insert(folded.foldToAscii());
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
  mergeValue(result->groupName_, layer.groupName_);
  mergeSet(result->groups_, layer.groups_);
  mergeValue(result->birthPlaceId_, layer.birthPlaceId_);
  mergeValue(result->birthPlaceHint_, layer.birthPlaceHint_);
  mergeValue(result->birthTimeCreated_, layer.birthTimeCreated_);
  return result;
}

int32_t GroupBase::getKeys(IndexKeyMap& keys) const {
  Base::getKeys(keys);
  addKeys(keys, "UGroup", groupName_);
  addKeys(keys, "Group", groups_);
  addKeys(keys, "ZR_BirthPlaceID", birthPlaceId_);
  addKeys(keys, "ZR_BirthPlaceHint", birthPlaceHint_);
  addKeys(keys, "ZR_BirthTimeCreated", birthTimeCreated_);
  return keys.count();
}
