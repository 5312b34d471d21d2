/*
 * Writes and reads the stored text form of a user lock: author, creation time and the locked
 * object. makeObject parses one stored layer into a scratch UserLockBase and merges the values it
 * found into the result. getKeys indexes the same three fields. An object id of 0 is treated as
 * "no locked object" in all three methods.
 */
#include "server/lumastore/userlockbase.h"

ZR_RECORD_CLASS_DEFINE(UserLockBase, Base, "UserLock")

RString UserLockBase::storedHeader() const {
  RString out("TType=UserLock\n");
  appendValue(out, "Author", author_);
  appendValue(out, "TimeCreated", timeCreated_);
  // With no locked object the ZR_LockedObject line is left out entirely instead of being written
  // as 0.
  if (lockedObject_ != 0) appendLine(out, "ZR_LockedObject", lockedObject_.toString());
  return out;
}

Base* UserLockBase::makeObject(const BaseObject* bo, int32_t position) const {
  UserLockBase layer;
  UserLockBase* result =
      parseLayer<UserLockBase>(bo, position, [&layer](const Line& line, const Base*&) {
        if (line.is("Author")) {
          layer.author_ = line.value();
        } else if (line.is("TimeCreated")) {
          layer.timeCreated_ = line.value();
        } else if (line.is("ZR_LockedObject")) {
          layer.lockedObject_ = ObjectID(line.value());
        } else {
          return kRemainder;
        }
        return kTaken;
      });
  mergeValue(result->author_, layer.author_);
  mergeValue(result->timeCreated_, layer.timeCreated_);
  // A layer with no ZR_LockedObject line, or with a zero id, keeps the locked object already in
  // the result.
  if (layer.lockedObject_ != 0) result->lockedObject_ = layer.lockedObject_;
  return result;
}

int32_t UserLockBase::getKeys(IndexKeyMap& keys) const {
  Base::getKeys(keys);
  addKeys(keys, "Author", author_);
  addKeys(keys, "TimeCreated", timeCreated_);
  if (lockedObject_ != 0) addKeys(keys, "ZR_LockedObject", lockedObject_.toString());
  return keys.count();
}
