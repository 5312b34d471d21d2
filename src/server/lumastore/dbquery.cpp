/*
 * Implements the query collection over a QueryBase record. The constructors wrap or create the
 * record, and the three accessors read it. addField and removeField handle the three query
 * attributes themselves and hand every other field to DBCollection. Errors reach the caller only
 * through the request state's db_error_code.
 */
#include "server/lumastore/dbquery.h"

#include <iostream>

#include "common/utils/zrassert.h"
#include "server/lumastore/dbrequeststate.h"

namespace {

void setError(int32_t code) { DBRequestState::current().db_error_code = code; }

}  // namespace

DBQuery::DBQuery(Base* record) : DBCollection(record) { clearCluster_(); }

DBQuery::DBQuery(Base* record, const DBObjectPtr::CreateArgs& args)
    : DBCollection(record, kNewObject) {
  const QueryBase* r = queryRecord();
  // A record that is not a QueryBase gives 25, and the object is never inserted.
  if (r == nullptr) {
    setError(25);
    return;
  }
  if (r->keyQuery().length() == 0 && r->contentQuery().length() == 0) {
    setError(3);
    return;
  }
  ObjectID parent;
  // The parent is checked before the names; if either fails, the object stays uninserted and the
  // callee's error code stands.
  if (!createParent_(args, parent) || !createNames_()) return;
  createInsert_(args, parent);
}

RString DBQuery::keyQuery() const {
  const QueryBase* r = queryRecord();
  // A record of another class reads as empty text.
  return r != nullptr ? r->keyQuery() : RString();
}

RString DBQuery::contentQuery() const {
  const QueryBase* r = queryRecord();
  return r != nullptr ? r->contentQuery() : RString();
}

RString DBQuery::subscriber() const {
  const QueryBase* r = queryRecord();
  return r != nullptr ? r->subscriber() : RString();
}

bool DBQuery::Erase() {
  // An inactive query answers false without reaching the collection's erase.
  if (!GetActive()) return false;
  if (verbose_flag) std::cerr << "ERASE DBQuery\n" << std::flush;
  return DBCollection::Erase();
}

bool DBQuery::removeField(const RString& user, const RString& name, const RString& value,
                          char mode) {
  QueryBase* r = queryRecord();
  if (name == "ZR_Subscriber") {
    r->setSubscriber(RString());
  } else if (name == "ZR_KeyQuery") {
    r->setKeyQuery(RString());
  } else if (name == "ZR_ContentQuery") {
    r->setContentQuery(RString());
  } else {
    return DBCollection::removeField(user, name, value, mode);
  }
  // Whatever value and mode were named, the attribute is cleared and the error code is set back to
  // 0.
  setError(0);
  return true;
}

bool DBQuery::addField(const RString& user, const RString& name, const RString& value) {
  QueryBase* r = queryRecord();
  const RString* current = nullptr;
  if (name == "ZR_Subscriber")
    current = &r->subscriber();
  else if (name == "ZR_KeyQuery")
    current = &r->keyQuery();
  else if (name == "ZR_ContentQuery")
    current = &r->contentQuery();
  else
    return DBCollection::addField(user, name, value);
  // A filled attribute must be removed before it can be set again. Until then the add answers
  // false with 22.
  if (current->length() > 0) {
    setError(22);
    return false;
  }
  if (name == "ZR_Subscriber")
    r->setSubscriber(value);
  else if (name == "ZR_KeyQuery")
    r->setKeyQuery(value);
  else
    r->setContentQuery(value);
  return true;
}
