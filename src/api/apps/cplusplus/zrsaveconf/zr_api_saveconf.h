// ZR_API_saveconf: the configuration save application over an API
// connection. saveconf writes the saved-configuration file of the objects
// named (global id texts, the configuration root alone for the session's
// jobs) under the configuration id and version given, stepping the progress
// reporter when there is one.
//
// This build's application writes nothing and answers one reason: the
// interface error 37 (not implemented). The exporter replaces it.
#ifndef ZR_API_APPS_CPLUSPLUS_ZRSAVECONF_ZR_API_SAVECONF_H
#define ZR_API_APPS_CPLUSPLUS_ZRSAVECONF_ZR_API_SAVECONF_H

#include "api/cplusplus/public/zr_api.h"
#include "api/cplusplus/public/zrprogress.h"

struct ZR_API_saveconf_In {
  ZR_API_String file;              // the saved-configuration file to write
  ZR_API_String version;           // "major.minor"
  ZR_API_String configuration;     // "0x" and eight hex digits
  ZR_API_StringArray objects;      // global id texts of the objects to save
  ZRProgress* progress = nullptr;  // not owned; null: no reports
};
struct ZR_API_saveconf_Out {
  ZR_API_Error error;
};

class ZR_API_saveconf {
 public:
  // api: the connection the application works over (not owned).
  explicit ZR_API_saveconf(ZR_API* api) : api_(api) {}
  ZR_API_saveconf(const ZR_API_saveconf&) = delete;
  ZR_API_saveconf& operator=(const ZR_API_saveconf&) = delete;
  virtual ~ZR_API_saveconf();

  virtual ZR_API_saveconf_Out saveconf(const ZR_API_saveconf_In& in);

 protected:
  ZR_API* api_;
};

#endif
