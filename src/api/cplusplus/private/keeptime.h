// keep_time_modified: after an insert, replace or version step has let the
// server set its own "TimeModified", sets it back to the value the client
// gave.
//
// given empty: nothing is sent, an empty list. Otherwise one strict
// change_object from the record (the object as read back) to the same
// attributes with "TimeModified" holding exactly the given value: keep-Path
// off, keep-TimeModified on, changeVersion as the caller's operation sets
// it. The reasons are those of change_object (an interface error on
// failure). The caller returns the object of the record it passed, so its
// "TimeModified" is still the server's.
//
// Traces under "DEB_API": who followed by ": Keep TimeModified" on entry,
// and by ": TimeModified has length" when the given value is not empty.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_KEEPTIME_H
#define ZR_API_CPLUSPLUS_PRIVATE_KEEPTIME_H

#include "api/cplusplus/private/errorprivate.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

// who: the operation's trace name, e.g. "ZR_API_KVCSP::replace()".
ErrorPrivate keep_time_modified(KvStub& stub, const char* who, const RString& record,
                                const RString& given, bool changeVersion);

#endif
