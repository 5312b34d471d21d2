/*
 * Writes and reads the stored text form of a user record and lists its index keys. storedHeader
 * writes one "Key=value" line per field after "TType=User". makeObject reads one stored layer line
 * by line: recognised lines fill a scratch UserBase, all others go back as remainder, and the
 * scratch values are then merged into the parsed result. getKeys adds group, user-name, host and
 * birth-place keys to the base keys.
 */
#include "server/lumastore/userbase.h"

ZR_RECORD_CLASS_DEFINE(UserBase, Base, "User")

RString UserBase::storedHeader() const {
  RString out("TType=User\n");
  appendValue(out, "UName", userName_);
  appendSet(out, "Passwd", passwords_);
  appendSet(out, "Host", hosts_);
  appendSet(out, "Group", groups_);
  appendLine(out, "Account", account_.toString());
  birth_.append(out);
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
      // Host and group values are folded before insertion, so values that differ only in how they
      // fold end up as one set entry.
      RString folded = line.value();
      folded.foldToAscii();
      (line.is("Host") ? layer.hosts_ : layer.groups_).insert(folded);
    } else if (line.is("Account")) {
      layer.account_.parse(line.value());
    } else if (!layer.birth_.take(line)) {
      return kRemainder;
    }
    return kTaken;
  });
  mergeValue(result->userName_, layer.userName_);
  mergeSet(result->passwords_, layer.passwords_);
  mergeSet(result->hosts_, layer.hosts_);
  mergeSet(result->groups_, layer.groups_);
  // Unlike the merged fields, the account is replaced outright, so a layer with no Account line
  // resets it to a default-constructed value.
  result->account_ = layer.account_;
  result->birth_.mergeFrom(layer.birth_);
  return result;
}

int32_t UserBase::getKeys(IndexKeyMap& keys) const {
  Base::getKeys(keys);
  addKeys(keys, "Group", groups_);
  addKeys(keys, "UName", userName_);
  addKeys(keys, "Host", hosts_);
  birth_.addKeys(keys);
  return keys.count();
}
