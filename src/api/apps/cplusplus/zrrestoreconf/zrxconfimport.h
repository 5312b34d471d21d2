// The run that the configuration restore and load applications share:
// open the saved configuration's file, build the import manager over the
// connection, count the file's objects for the progress reporter, import
// the file under the parent and run the second phase.
//
// ZRXConfImport names what the two applications differ in: their reason
// source (30019 restore, 30018 load), the manager they build and their
// verbose lines ("DEB_ZRX_CORE"; a null line is not written).
//
// zrxImportConfiguration(api, kind, file, parent, callback, progress):
//   - the file cannot be opened read-only: reason 1 quoting the file name,
//     nothing else happens;
//   - the file's objects are counted through its trailer, with or without
//     a reporter, before anything changes: a file whose trailer does not
//     read (one cut short) is reason 2 quoting the file name, and nothing
//     is imported;
//   - the manager cannot serve an import (its temporary files could not be
//     made): reason 3, nothing is parsed;
//   - with a reporter: it is set to 0 with a step of 1/objects per object,
//     then its messages become the one reason 50 and it is published again
//     at the same fraction;
//   - the import (ZRExchangeIn::import, the children flag off, the users
//     and groups of the file not imported, the manager's scope 2) gives its
//     reasons to the result; only when it gave none the second phase
//     (ZRExchangeIn::remaining) runs, and its reasons are added as well, so
//     that a failed link, removal, name or source anchor fails the run.
// The result is empty when everything went through. The connection, the
// callback (null: the manager's own silent one) and the reporter belong
// to the caller; the file, the manager and its temporary files live for
// the call only.
#ifndef ZR_API_APPS_CPLUSPLUS_ZRRESTORECONF_ZRXCONFIMPORT_H
#define ZR_API_APPS_CPLUSPLUS_ZRRESTORECONF_ZRXCONFIMPORT_H

#include <cstdint>

#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"
#include "api/cplusplus/public/zr_api.h"
#include "api/cplusplus/public/zrprogress.h"

struct ZRXConfImport {
  int32_t source;
  // A new manager over the connection, the file's stream and the callback.
  ZRXRestoreConfManager* (*manager)(ZR_API* api, const TransparentIOPtr& input,
                                    ZR_API_APPS_Callback* callback);
  const char* startLine;     // at the start
  const char* progressLine;  // when there is a reporter
  const char* countLine;     // followed by the number of objects
};

ZR_API_Error zrxImportConfiguration(ZR_API* api, const ZRXConfImport& kind,
                                    const ZR_API_String& file, const ZR_API_String& parent,
                                    ZR_API_APPS_Callback* callback, ZRProgress* progress);

#endif
