// Read access to the saved configurations of the configuration directory
// ("ZRConfiguration_<id as 8 hex digits>.zrx"), as the sessions use it.
//
// ZRXConfigurationAccess is built over the process's configuration file
// manager (zrxconfigurationfilemanager.h; not owned; it outlives every
// access object). The session reader makes one per session. A global id's
// server word names the configuration; its object word the object in it.
//
// Until the exchange-file reader exists, every operation answers as for a
// missing object: a null handle or false, with the lists untouched. The
// operations are virtual so that the reader can take their place without
// changing callers.
//
// Handles: ZRXObject (an object's versions in file order, zrxrecords.h)
// and ZRXDirectContent (a document's stored content, zrxdirectcontent.h)
// are counted objects held through Ref; the last holder deletes them. A
// version's text() gives its attributes as "name=value\n" lines. A "Name"
// value of a saved configuration carries the suffix "-0x<configuration id
// as 8 hex digits>".
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXCONFIGURATIONACCESS_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXCONFIGURATIONACCESS_H

#include <cstdint>

#include "common/exchange/utils/ref.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxconfigurationfilemanager.h"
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

  explicit ZRXConfigurationAccess(ZRXInputFileManager* manager) : manager_(manager) {}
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

  ZRXInputFileManager* manager() const { return manager_; }

 private:
  ZRXInputFileManager* manager_;
};

#endif
