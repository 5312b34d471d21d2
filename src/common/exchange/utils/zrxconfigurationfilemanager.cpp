/*
 * Puts the configuration directory before every file name and holds the object's own lock while
 * the base manager looks up or opens that full path.
 */
#include "common/exchange/utils/zrxconfigurationfilemanager.h"

#include "common/exchange/utils/zrxconfigurationaccess.h"

ZRXConfigurationFileManager::ZRXConfigurationFileManager(const RString& directory, int32_t limit)
    : ZRXInputFileManager(limit), directory_(directory) {}

ZRXConfigurationFileManager::~ZRXConfigurationFileManager() {}

ZRXInputFile* ZRXConfigurationFileManager::getFile(const RString& name) {
  ZRMutexGuard guard(lock_);
  return ZRXInputFileManager::getFile(directory_ + "/" + name);
}

ZRXInputFile* ZRXConfigurationFileManager::getConfigurationFile(uint32_t configurationId) {
  return getFile(ZRXConfigurationAccess::fileName(configurationId));
}
