/*
 * Applies the server-collection rules on top of DBCollection. The creating constructor checks the
 * record type (25) and the user (1), then builds the parent and the names, and inserts only when
 * both succeed. Field edits refuse UServer for every user before DBCollection sees them. Trace
 * lines go to standard error, flushed, only while verbose_flag is set.
 */
#include "server/lumastore/dbservcoll.h"

#include <iostream>

#include "common/utils/zrassert.h"
#include "server/lumastore/dbrequeststate.h"

namespace {

void setError(int32_t code) { DBRequestState::current().db_error_code = code; }

void trace(const char* line) {
  if (verbose_flag) std::cerr << line << "\n" << std::flush;
}

}  // namespace

// Every stored server collection is marked as no cluster when it is loaded.
DBServColl::DBServColl(Base* record) : DBCollection(record) { clearCluster_(); }

DBServColl::DBServColl(Base* record, const DBObjectPtr::CreateArgs& args)
    : DBCollection(record, kNewObject) {
  if (dynamic_cast<ServCollBase*>(record) == nullptr) {
    setError(25);
    return;
  }
  if (args.user != "system") {
    setError(1);
    return;
  }
  ObjectID parent;
  // The short-circuit stops at the first false, so a failed parent skips the names, and either
  // failure skips the insertion.
  if (!createParent_(args, parent) || !createNames_()) return;
  createInsert_(args, parent);
}

ObjectID DBServColl::serverId() const {
  const ServCollBase* r = dynamic_cast<const ServCollBase*>(record());
  // Without a ServCollBase record the result is a default ObjectID.
  return r != nullptr ? ObjectID(r->server()) : ObjectID();
}

bool DBServColl::Erase() {
  if (!GetActive()) return false;
  trace("ERASE DBServColl");
  return DBCollection::Erase();
}

bool DBServColl::removeField(const RString& user, const RString& name, const RString& value,
                             char mode) {
  trace("DBServColl::removeField");
  // Unlike DBServ, this does no user test: the refusal comes before DBCollection checks any
  // rights.
  if (name == "UServer") {
    setError(20);
    return false;
  }
  return DBCollection::removeField(user, name, value, mode);
}

bool DBServColl::addField(const RString& user, const RString& name, const RString& value) {
  trace("DBServColl::addField");
  if (name == "UServer") {
    setError(20);
    return false;
  }
  return DBCollection::addField(user, name, value);
}
