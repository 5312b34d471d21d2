// DBObjectManager: the object soup as the object model reaches it, the
// soup's definition, and the three objects every new database holds.
//
// soupDefinition: built once per process and shared: one entry per
// system-indexed attribute in its fixed order (0 "Hint" .. 20
// "ZR_DC_InstanceOf") with the order number as attribute number, then one
// per custom index of the configuration with the numbers 0x10000, 0x10001
// and so on; the key type of each follows its kind (text kinds: 2, or 6
// with hashed keys; Time 4; ObjectRef 1; DB_GOID 3); no entry is unique.
//
// The installers insert a stored record straight into the soup, without
// the object classes' checks (the start procedure commits or aborts):
//   system user      "TType=User", "UName=" the lower-case login name of the
//                    account that runs the server, "Group=system",
//                    "Author=system", "TimeCreated=" now (no password)
//   root collection  "TType=LinkDest", "TLinkDest=Collection",
//                    "Name=rootcollection", "Author=system",
//                    "Title=en:Root Collection", "TimeCreated=" now
//   system group     "TType=Group", "UGroup=system", "Author=system",
//                    "TimeCreated=" now
// In an empty soup, installed in this order, they get the numbers 1, 2, 3.
// The record classes must be registered first, or the records get no keys.
#ifndef ZR_SERVER_LUMASTORE_DBOBJECTMANAGER_H
#define ZR_SERVER_LUMASTORE_DBOBJECTMANAGER_H

#include "common/utils/str.h"
#include "server/lumastore/storage/zrsoupdef.h"
#include "server/lumastore/storage/zrsoupinterface.h"

class DBObjectManager {
 public:
  explicit DBObjectManager(const ZRSoupInterfacePtr& soup);
  ~DBObjectManager();
  DBObjectManager(const DBObjectManager&) = delete;
  DBObjectManager& operator=(const DBObjectManager&) = delete;

  static ZRSoupDefinitionPtr soupDefinition();
  // The key type id of index keys of a field kind (1..7).
  static int32_t keyTypeOfKind(int32_t kind);

  const ZRSoupInterfacePtr& soup() const { return soup_; }

  bool installSystemUser();
  bool installRootCollection();
  bool installSystemGroup();

 private:
  bool install_(const RString& storedText);

  ZRSoupInterfacePtr soup_;
};

#endif
