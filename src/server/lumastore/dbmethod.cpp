/*
 * Wraps DBDocument for method records, adding only the method-name guard on attribute changes and
 * trace lines. Each constructor lets DBDocument do all the work and then traces, and methodName
 * reads the record directly.
 */
#include "server/lumastore/dbmethod.h"

#include <iostream>

#include "common/utils/zrassert.h"
#include "server/lumastore/dbrequeststate.h"

namespace {

void trace(const char* line) {
  if (verbose_flag) std::cerr << line << "\n" << std::flush;
}

// The match is exact and case-sensitive, so any other spelling falls through to DBDocument's
// rules.
bool isMethodName(const RString& name) { return name == "ZR_DC_MethodName"; }

}  // namespace

DBMethod::DBMethod(const RString& text, ObjectID parent) : DBDocument(text, parent) {
  trace("DBMethod::DBMethod(1)");
}

DBMethod::DBMethod(Base* record, const DBObjectPtr::CreateArgs& args) : DBDocument(record, args) {
  trace("DBMethod::DBMethod(2)");
}

RString DBMethod::methodName() const {
  // Returns an empty string when the record is not a MethodBase.
  const MethodBase* r = dynamic_cast<const MethodBase*>(record());
  return r != nullptr ? r->methodName() : RString();
}

bool DBMethod::Erase() {
  // An inactive method returns false without tracing or erasing.
  if (!GetActive()) return false;
  trace("ERASE DBMethod");
  return DBDocument::Erase();
}

bool DBMethod::removeField(const RString& user, const RString& name, const RString& value,
                           char mode) {
  // The guard runs before DBDocument's user checks, so no user gets past it.
  if (isMethodName(name)) {
    DBRequestState::current().db_error_code = 20;
    return false;
  }
  return DBDocument::removeField(user, name, value, mode);
}

bool DBMethod::addField(const RString& user, const RString& name, const RString& value) {
  if (isMethodName(name)) {
    DBRequestState::current().db_error_code = 20;
    return false;
  }
  return DBDocument::addField(user, name, value);
}
