// ZR_API_saveconf: the configuration save application over an API
// connection. saveconf writes the saved-configuration file of the objects
// named (global id texts, the configuration root alone for the session's
// jobs) under the configuration id and version given, stepping the progress
// reporter when there is one.
//
// The file is written by ZRSaveConf (zrsaveconf.h) with the direct-access
// layout, no users and no groups; the export's reasons (source 30007) are
// the answer, unchanged. A record without a file name answers 30007/1 (the
// file cannot be opened) before anything else, so that a job that has not
// filled the record in fails cleanly.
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
  // REQUIRES: api not null (fatal assertion "ZR_API* not valid").
  explicit ZR_API_saveconf(ZR_API* api);
  ZR_API_saveconf(const ZR_API_saveconf&) = delete;
  ZR_API_saveconf& operator=(const ZR_API_saveconf&) = delete;
  virtual ~ZR_API_saveconf();

  virtual ZR_API_saveconf_Out saveconf(const ZR_API_saveconf_In& in);

 protected:
  ZR_API* api_;
};

#endif
