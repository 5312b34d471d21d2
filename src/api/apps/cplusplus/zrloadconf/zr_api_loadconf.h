// ZR_API_loadconf: the configuration load application over an API
// connection. loadconf loads the saved configuration in the file into the database
// under the parent collection named (a global id text; empty: none), never
// deleting anything; it steps the progress reporter when there
// is one.
//
// The run is zrxImportConfiguration (zrxconfimport.h) with the load
// manager (ZRXLoadConfManager) and the reason source 30018: 1 the file cannot be
// opened (quoting its name), 2 its objects cannot be counted through
// its trailer, checked before anything changes (quoting its name), 3 the manager cannot serve an import, 50
// the reporter's message as the import starts. error holds every reason of
// the run; it succeeded when error holds no error.
#ifndef ZR_API_APPS_CPLUSPLUS_ZRLOADCONF_ZR_API_LOADCONF_H
#define ZR_API_APPS_CPLUSPLUS_ZRLOADCONF_ZR_API_LOADCONF_H

#include <cstdint>

#include "api/cplusplus/public/zr_api.h"
#include "api/cplusplus/public/zrprogress.h"

class ZR_API_APPS_Callback;

struct ZR_API_loadconf_In {
  ZR_API_String file;    // the saved-configuration file to read
  ZR_API_String parent;  // global id text of the parent to import under
  ZR_API_String text;    // a further text (the session's jobs leave it empty)
  int32_t number = 0;
  // Not owned; null: the import manager's own silent one.
  ZR_API_APPS_Callback* callback = nullptr;
  ZRProgress* progress = nullptr;  // not owned; null: no reports
};
struct ZR_API_loadconf_Out {
  ZR_API_Error error;
};

class ZR_API_loadconf {
 public:
  // api: the connection the application works over (not owned).
  // REQUIRES: api not null ("ZR_API* not valid").
  explicit ZR_API_loadconf(ZR_API* api);
  ZR_API_loadconf(const ZR_API_loadconf&) = delete;
  ZR_API_loadconf& operator=(const ZR_API_loadconf&) = delete;
  virtual ~ZR_API_loadconf();

  virtual ZR_API_loadconf_Out loadconf(const ZR_API_loadconf_In& in);

 protected:
  ZR_API* api_;
};

#endif
