// Read access to the saved configurations of the configuration directory
// ("ZRConfiguration_<id as 8 hex digits>.zrx"), as the sessions use it.
//
// ZRXConfigurationAccess is built over the process's configuration file
// manager (zrxconfigurationfilemanager.h; not owned; it outlives every
// access object) and reads the files through its own ZRXDirectAccess
// (zrxdirectaccess.h). The session reader makes one per session. A global
// id's server word is the configuration id, which names the file; the whole
// id, server word included, is what is looked up in the file. An access
// over a null manager answers as for a missing configuration.
//
// Results are those of the direct access: a missing configuration file
// ("ERROR: no configuration file '<file name>'" on standard error), an id
// the file does not index or a damaged file give a null handle or false.
// retrieveObject hands out every version of the object, each "Name" value
// with "-0x<configuration id as 8 hex digits>" appended (no other attribute
// changes); getObjectByName passes the query ("Name=" and the name as the
// file holds it, escaped, without that suffix) on unchanged.
//
// The operations are virtual, so that tests put stand-ins in their place.
//
// Handles: ZRXObject (an object's versions in file order, zrxrecords.h)
// and ZRXDirectContent (a document's stored content, zrxdirectcontent.h)
// are counted objects held through Ref; the last holder deletes them. A
// version's text() gives its attributes as "name=value\n" lines.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXCONFIGURATIONACCESS_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXCONFIGURATIONACCESS_H

#include <cstdint>

#include "common/exchange/utils/ref.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxconfigurationfilemanager.h"
#include "common/exchange/utils/zrxdirectaccess.h"
#include "common/exchange/utils/zrxdirectcallbacks.h"
#include "common/exchange/utils/zrxdirectcontent.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/kestova/goid.h"
#include "common/utils/rarray.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class ZRXConfigurationAccess {
 public:
  // The name of a saved configuration's file, without a directory:
  // "ZRConfiguration_", the id as 8 lower-case hex digits, ".zrx".
  static RString fileName(uint32_t configurationId);

  // manager may be null (every configuration is then missing).
  explicit ZRXConfigurationAccess(ZRXInputFileManager* manager);
  virtual ~ZRXConfigurationAccess();
  ZRXConfigurationAccess(const ZRXConfigurationAccess&) = delete;
  ZRXConfigurationAccess& operator=(const ZRXConfigurationAccess&) = delete;

  virtual Ref<ZRXObject> retrieveObject(const GOid& id);
  virtual bool getAnchors(const GOid& id, GOidVector& out);
  virtual bool getParents(const GOid& id, GOidVector& out);
  virtual bool getChildContainers(const GOid& id, GOidVector& out);
  virtual bool getChildDocuments(const GOid& id, GOidVector& out);
  virtual bool getObjectByName(uint32_t configurationId, const char* name, GOidVector& out);
  virtual ZRXDirectContentPtr getContent(const GOid& id);
  // Hands the decoded content of the version to receiver; false when the
  // version is not found or the file ends first.
  virtual bool retrieveContent(const GOid& id, ZRXContentReceiver* receiver);

  ZRXInputFileManager* manager() const { return manager_; }

 private:
  ZRXInputFileManager* manager_;
  ZRXDirectAccess* directAccess_;
};

#endif
