// Setting "TimeModified" back to the client's value after a change.
#include "api/cplusplus/private/keeptime.h"

#include "api/cplusplus/private/changeobject.h"
#include "common/server/attributelist.h"
#include "common/utils/verbose.h"

ErrorPrivate keep_time_modified(KvStub& stub, const char* who, const RString& record,
                                const RString& given, bool changeVersion) {
  ZR_VERBOSE("DEB_API", who << ": Keep TimeModified");
  // An empty given value means there is nothing to restore: an empty error list is returned and no
  // request is sent.
  if (given.length() == 0) return ErrorPrivate();
  ZR_VERBOSE("DEB_API", who << ": TimeModified has length");
  // The wanted list starts as a copy of the record as read back, so "TimeModified" is the only
  // attribute in which the two lists differ.
  const AttributeList current(record);
  AttributeList wanted(current);
  wanted.setValue(RString("TimeModified"), given);
  return change_object(stub, record, current, wanted, /*strict=*/true, /*keepPath=*/false,
                       /*keepTimeModified=*/true, changeVersion);
}
