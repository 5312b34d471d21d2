// Saved-configuration access: every object is missing until the exchange
// file reader is there.
#include "common/exchange/utils/zrxconfigurationaccess.h"

#include "common/exchange/utils/zrxul32.h"

RString ZRXConfigurationAccess::fileName(uint32_t configurationId) {
  return RString("ZRConfiguration_") + ZRXUL32::text(configurationId) + ".zrx";
}

ZRXConfigurationAccess::~ZRXConfigurationAccess() {}

Ref<ZRXObject> ZRXConfigurationAccess::retrieveObject(const GOid&) { return Ref<ZRXObject>(); }
bool ZRXConfigurationAccess::getAnchors(const GOid&, GOidVector&) { return false; }
bool ZRXConfigurationAccess::getParents(const GOid&, GOidVector&) { return false; }
bool ZRXConfigurationAccess::getChildContainers(const GOid&, GOidVector&) { return false; }
bool ZRXConfigurationAccess::getChildDocuments(const GOid&, GOidVector&) { return false; }
bool ZRXConfigurationAccess::getObjectByName(uint32_t, const char*, GOidVector&) { return false; }
ZRXDirectContentPtr ZRXConfigurationAccess::getContent(const GOid&) {
  return ZRXDirectContentPtr();
}
