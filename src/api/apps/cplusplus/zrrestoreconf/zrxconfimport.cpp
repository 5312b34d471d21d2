/*
 * Runs a configuration import in a fixed order: open the file, count its objects through the
 * trailer, build the manager, prime the reporter, import, then the second phase. Each early
 * failure returns at once with a single reason under kind.source. Reasons from the two phases are
 * gathered into one result.
 */
#include "api/apps/cplusplus/zrrestoreconf/zrxconfimport.h"

#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/Dispatch/transparentio.h"
#include "common/exchange/utils/zrxdirectaccess.h"
#include "common/exchange/utils/zrxinputfile.h"
#include "common/utils/file.h"
#include "common/utils/verbose.h"

namespace {

const char* const kCore = "DEB_ZRX_CORE";

// Adds the reason to result and converts the whole list, so an early exit returns everything
// gathered so far.
ZR_API_Error withReason(ErrorPrivate& result, const ErrorPrivate& reason) {
  result.add_error(reason);
  return toApiError(result);
}

// Counts the file's objects through its trailer; false when it cannot.
bool countObjects(const RString& file, uint32_t& objects) {
  // A separate direct-access reader over its own file manager reads the trailer; the authorisation
  // count it returns is discarded.
  ZRXInputFileManager files(16);
  ZRXDirectAccess access(&files);
  uint32_t authObjects = 0;
  return access.countObjects(file, authObjects, objects);
}

}  // namespace

ZR_API_Error zrxImportConfiguration(ZR_API* api, const ZRXConfImport& kind,
                                    const ZR_API_String& file, const ZR_API_String& parent,
                                    ZR_API_APPS_Callback* callback, ZRProgress* progress) {
  if (kind.startLine != nullptr) ZR_VERBOSE(kCore, kind.startLine);
  ErrorPrivate result;
  const RString fileName = file.rstring_();
  PlainFile* plain = new PlainFile;
  KvFilePtr opened(plain);
  if (!plain->open(fileName.chars(), 0, 0666))
    return withReason(result, make_apps_error_text(kind.source, 1, fileName));
  TransparentIOPtr input(new TransparentFileIO(opened));
  // The whole file is checked before anything changes: its trailer must
  // read and count the objects, with or without a reporter.
  uint32_t objects = 0;
  if (!countObjects(fileName, objects))
    return withReason(result, make_apps_error_text(kind.source, 2, fileName));
  SmartPtr<ZRXRestoreConfManager> manager(kind.manager(api, input, callback));
  if (!manager->ok()) return withReason(result, make_apps_error(kind.source, 3));
  manager->setScope(2);
  if (progress != nullptr) {
    if (kind.progressLine != nullptr) ZR_VERBOSE(kCore, kind.progressLine);
    manager->setProgress(progress);
    ZR_VERBOSE(kCore, kind.countLine << static_cast<unsigned long>(objects));
    manager->initProgress(objects);
    progress->messages = toApiError(make_apps_error(kind.source, 50));
    // Publishes again at the fraction initProgress left, so the client sees reason 50 before any
    // object is imported.
    progress->set(progress->fraction());
  }
  manager->setAuthImport(false);
  ZRExchangeIn driver;
  const ZR_API_Error imported = driver.import(*manager, parent.rstring_(), false);
  // The import's reasons are merged only when an error body is present.
  if (imported.impl_() != nullptr) result.add_error(*imported.impl_());
  // The second phase only after an import without any reason; its own
  // failures fail the run too.
  if (result.reasons().count() == 0) {
    const ZR_API_Error rest = driver.remaining(*manager);
    if (rest.impl_() != nullptr) result.add_error(*rest.impl_());
  }
  return toApiError(result);
}
