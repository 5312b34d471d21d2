/*
 * Creates and guards class objects on top of collection creation. The creating constructor runs
 * the parent, name and class-name checks in that order, stops at the first one that fails with its
 * error code, and only then inserts. Erase adds a trace line, and any change to ZR_DC_ClassName is
 * refused.
 */
#include "server/lumastore/dbclass.h"

#include <iostream>

#include "common/utils/zrassert.h"
#include "server/lumastore/dbgroup.h"
#include "server/lumastore/dbrequeststate.h"

namespace {

void setError(int32_t code) { DBRequestState::current().db_error_code = code; }

}  // namespace

DBClass::DBClass(Base* record) : DBCollection(record) { clearCluster_(); }

DBClass::DBClass(Base* record, const DBObjectPtr::CreateArgs& args)
    : DBCollection(record, kNewObject) {
  // The record must be a class record, else error 25, and the object is not inserted.
  const ClassBase* r = dynamic_cast<const ClassBase*>(record);
  if (r == nullptr) {
    setError(25);
    return;
  }
  ObjectID parent;
  // Both helpers set their own error code (11, 1, 3 or 17), so a failure here just returns.
  if (!createParent_(args, parent) || !createNames_()) return;
  if (r->dcClassName().length() == 0) {
    setError(3);
    return;
  }
  if (DBGroup::soupHas("ZR_DC_ClassName", r->dcClassName())) {
    setError(17);
    return;
  }
  createInsert_(args, parent);
}

RString DBClass::dcClassName() const {
  const ClassBase* r = dynamic_cast<const ClassBase*>(record());
  return r != nullptr ? r->dcClassName() : RString();
}

bool DBClass::Erase() {
  if (!GetActive()) return false;
  if (verbose_flag) std::cerr << "ERASE DBClass\n" << std::flush;
  return DBCollection::Erase();
}

bool DBClass::removeField(const RString& user, const RString& name, const RString& value,
                          char mode) {
  // The class name is fixed once created: adding and removing it both fail with 20, before the
  // collection's own field handling runs.
  if (name == "ZR_DC_ClassName") {
    setError(20);
    return false;
  }
  return DBCollection::removeField(user, name, value, mode);
}

bool DBClass::addField(const RString& user, const RString& name, const RString& value) {
  if (name == "ZR_DC_ClassName") {
    setError(20);
    return false;
  }
  return DBCollection::addField(user, name, value);
}
