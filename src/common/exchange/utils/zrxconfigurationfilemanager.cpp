#include "common/exchange/utils/zrxconfigurationfilemanager.h"

#include "common/utils/zrassert.h"

ZRXConfigurationFileManager::ZRXConfigurationFileManager(const RString& directory,
                                                         int32_t maxOpenFiles)
    : directory_(directory), maxOpenFiles_(maxOpenFiles) {
  ZR_ASSERT(maxOpenFiles >= 1,
            "ZRXConfigurationFileManager::ZRXConfigurationFileManager(): no file may be open",
            "src/common/exchange/utils/zrxconfigurationfilemanager");
}

ZRXConfigurationFileManager::~ZRXConfigurationFileManager() {}
