// ZRXConfigurationFileManager: the input file manager (zrxinputfile.h) of
// one configuration directory, through which the sessions' configuration
// queries read the saved configuration files ("ZRConfiguration_<id as 8
// lower-case hex digits>.zrx").
//
// getFile takes a file name without a directory and opens the directory,
// "/" and the name; files are cached under that full path, so
// getConfigurationFile(id) and getFile of the configuration's file name give
// the same open file.
//
// One per session server process, made by the listener before the first
// fork and inherited by every session. The listener never opens a file
// through it, so its copy stays empty and no descriptor crosses a fork; each
// session opens, caches and closes its own files.
#ifndef ZR_COMMON_EXCHANGE_UTILS_ZRXCONFIGURATIONFILEMANAGER_H
#define ZR_COMMON_EXCHANGE_UTILS_ZRXCONFIGURATIONFILEMANAGER_H

#include <cstdint>

#include "common/exchange/utils/zrxinputfile.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class ZRXConfigurationFileManager : public ZRXInputFileManager {
 public:
  // REQUIRES: limit >= 1.
  ZRXConfigurationFileManager(const RString& directory, int32_t limit);
  ~ZRXConfigurationFileManager() override;

  // The open file directory/name, nil when it cannot be opened.
  ZRXInputFile* getFile(const RString& name) override;
  // The open file of a saved configuration, nil when it cannot be opened.
  ZRXInputFile* getConfigurationFile(uint32_t configurationId);

  const RString& directory() const { return directory_; }

 private:
  RString directory_;
  ZRMutexLock lock_;
};

#endif
