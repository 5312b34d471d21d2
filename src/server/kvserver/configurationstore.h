// ConfigurationStore: the session's read access to objects of saved
// configurations (global ids whose server word is a configuration id),
// over the session's ZRXConfigurationAccess (not owned: the session reader
// owns both and keeps them for the session's life). It never writes and
// caches nothing.
//
// Results follow the executors' conventions: a missing object (or an
// unreadable configuration file) is false or a count of 0; error() is always
// 0. retrieveObjects hands out cumulative end offsets: record k runs from
// offset k-1 (0 for the first) to offset k, its last character a line break.
#ifndef ZR_SERVER_KVSERVER_CONFIGURATIONSTORE_H
#define ZR_SERVER_KVSERVER_CONFIGURATIONSTORE_H

#include <cstdint>

#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/kestova/goid.h"
#include "common/utils/str.h"

class ConfigurationStore {
 public:
  explicit ConfigurationStore(ZRXConfigurationAccess* access);
  virtual ~ConfigurationStore();
  ConfigurationStore(const ConfigurationStore&) = delete;
  ConfigurationStore& operator=(const ConfigurationStore&) = delete;

  // The text of the version whose own id is id; record unchanged when none.
  bool retrieveObject(const GOid& id, RString& record);
  // ids becomes the ids found, in order; *offsets a new[] array of their
  // end offsets in text (the caller deletes it with delete[]); answers the
  // number found.
  int32_t retrieveObjects(GOidVector& ids, int32_t*& offsets, RString& text);
  int32_t getAnchors(const GOid& id, GOidVector& out);
  bool getObjectByName(uint32_t configurationId, const char* name, RString& query, GOidVector& out);
  int32_t getParentColl(const GOid& id, GOidVector& out);
  int32_t getParentDocColl(const GOid& id, GOidVector& out);
  bool getChildContainers(const GOid& id, GOidVector& out);
  bool getChildDocuments(const GOid& id, GOidVector& out);
  // Documents, then collections; false when either part fails (documents
  // already in out stay there).
  bool getChildren(const GOid& id, GOidVector& out);
  ZRXDirectContentPtr content(const GOid& id);
  int32_t error() const { return errorState_; }

 private:
  ZRXConfigurationAccess* access_;
  int32_t errorState_;
};

#endif
