/*
 * Writes a group record as text lines headed by TType=Group and reads one back. Reading parses
 * lines into a scratch layer and merges that layer into the object parseLayer returns. The
 * record's name, groups and birth place are listed as index keys after the base keys.
 */
#include "server/lumastore/groupbase.h"

ZR_RECORD_CLASS_DEFINE(GroupBase, Base, "Group")

RString GroupBase::storedHeader() const {
  RString out("TType=Group\n");
  appendValue(out, "UGroup", groupName_);
  appendSet(out, "Group", groups_);
  birth_.append(out);
  return out;
}

Base* GroupBase::makeObject(const BaseObject* bo, int32_t position) const {
  GroupBase layer;
  GroupBase* result = parseLayer<GroupBase>(bo, position, [&layer](const Line& line, const Base*&) {
    if (line.is("UGroup")) {
      layer.groupName_ = line.value();
    } else if (line.is("Group")) {
      RString folded = line.value();
      // Group names are folded to ASCII only when read; storedHeader writes the set exactly as it
      // is held.
      layer.groups_.insert(folded.foldToAscii());
    } else if (!layer.birth_.take(line)) {
      return kRemainder;
    }
    return kTaken;
  });
  mergeValue(result->groupName_, layer.groupName_);
  mergeSet(result->groups_, layer.groups_);
  result->birth_.mergeFrom(layer.birth_);
  return result;
}

int32_t GroupBase::getKeys(IndexKeyMap& keys) const {
  Base::getKeys(keys);
  addKeys(keys, "UGroup", groupName_);
  addKeys(keys, "Group", groups_);
  birth_.addKeys(keys);
  return keys.count();
}
