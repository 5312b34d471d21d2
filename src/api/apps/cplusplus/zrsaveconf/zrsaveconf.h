// ZRSaveConf: the exporter of a saved configuration, and
// ZR_SaveConf_API_APPS_Callback, the applications' callback of a save.
//
// ZRSaveConf writes every object with its attributes and content (content
// mode 1), lists related objects whether or not they are exported (list
// mode 1), writes of a versioned document its history and the current
// version (ACTUAL), and registers two trailer indexes: "Name" -> NAME/GOID
// (string keys) and "GOid" -> GOID/OFFSET. Its type tag is CONFIGURATION
// with CID, MAJOR and MINOR as eight hex digits each.
//
// Its filter puts every written object into the configuration's id space:
// the root gets "ZR_ConfigurationVersion" (major "." minor, decimal); every
// object gets "ZR_Configuration" (the root's GOid text); an exported object
// and every anchor get their "GOid" high word replaced by the configuration
// id; an anchor whose link destination (for a destination anchor, its
// document) is exported gets "GDest" rewritten the same way. A failed
// destination lookup (other than "access denied") leaves "GDest" as it is.
// versionAttributes sets TIMECREATED (escaped: the server takes any text
// there) and ZR_BIRTHPLACEID of HISTORY_OBJECT elements.
//
// setVersion: "major.minor" read with automatic base (1.010 gives minor 8);
// a text without "." is a programming error. setCID: exactly "0x" and eight
// hex digits, else false with the id unchanged.
//
// The callback writes every message, warning and error it is handed as a
// "DEB_CM" debug line "ZR_SaveConf_API_APPS_Callback::<slot>(): <text>",
// shows and asks nothing, and answers 1 (ignore all) to both asks.
#ifndef ZR_API_APPS_CPLUSPLUS_ZRSAVECONF_ZRSAVECONF_H
#define ZR_API_APPS_CPLUSPLUS_ZRSAVECONF_ZRSAVECONF_H

#include <cstdint>

#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"

class ZRSaveConf : public ZRExchangeOut {
 public:
  ZRSaveConf(ZR_API* api, ZR_API_APPS_Callback* callback);
  ~ZRSaveConf() override;

  bool setCID(const ZR_API_String& cid);
  void setVersion(const ZR_API_String& version);
  uint32_t cid() const { return cid_; }
  uint32_t major() const { return major_; }
  uint32_t minor() const { return minor_; }

  // The hooks, public for their tests.
  void typeTag(ZRXElementPtr& element) override;
  int32_t contentMode(const ZR_API_Object& object) override;
  void versionAttributes(const ZR_API_Object& object, ZRXElementPtr& element) override;
  bool filterObject(ZR_API_Object& object) override;

  // For the tests: enters a GOid text into the export map, as the scan does.
  void enterForTest(const RString& goid) { setExportMapOffset(ZR_API_String(goid), 0); }
  void addRootForTest(const ZR_API_Object& root) { objects.insert(root); }

 private:
  uint32_t cid_;
  uint32_t major_;
  uint32_t minor_;
};

class ZR_SaveConf_API_APPS_Callback : public ZR_API_APPS_Callback {
 public:
  ZR_SaveConf_API_APPS_Callback() {}

 protected:
  void messages() override;
  int32_t askWarnings() override;
  void ignoreWarnings() override;
  void abortWarnings() override;
  int32_t askErrors() override;
  void ignoreErrors() override;
  void abortErrors(bool forced) override;

 private:
  void trace_(const char* slot, const ErrorPrivate& list);
};

#endif
