// ZRXConfigurationFileManager: the manager of the saved configuration files
// ("ZRConfiguration_<id>.zrx") of one configuration directory, which the
// sessions' configuration queries read.
//
// One per session server process, made by the listener before the first
// fork and inherited by every session. So far it only holds its directory
// and the most files it may keep open at once; it opens nothing, so it owns
// no descriptor. Reading the files through it comes with the exchange
// format.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXCONFIGURATIONFILEMANAGER_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXCONFIGURATIONFILEMANAGER_H

#include <cstdint>

#include "common/utils/str.h"

class ZRXConfigurationFileManager {
 public:
  // REQUIRES: maxOpenFiles >= 1.
  ZRXConfigurationFileManager(const RString& directory, int32_t maxOpenFiles);
  ~ZRXConfigurationFileManager();
  ZRXConfigurationFileManager(const ZRXConfigurationFileManager&) = delete;
  ZRXConfigurationFileManager& operator=(const ZRXConfigurationFileManager&) = delete;

  const RString& directory() const { return directory_; }
  int32_t maxOpenFiles() const { return maxOpenFiles_; }

 private:
  RString directory_;
  int32_t maxOpenFiles_;
};

#endif
