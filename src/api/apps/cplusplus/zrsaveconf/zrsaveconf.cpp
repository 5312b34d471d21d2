/*
 * Writes a saved configuration. The constructor fixes list and version modes and the two trailer
 * indexes; setCID and setVersion store the numbers that typeTag writes into the CONFIGURATION tag.
 * filterObject rewrites each object before it is written: it takes the first listed object as the
 * root and moves the ids of exported objects and of anchors into the configuration id's space. The
 * callback only traces what it is handed.
 */
#include "api/apps/cplusplus/zrsaveconf/zrsaveconf.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/exchange/utils/zrxul32.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {
const char kPath[] = "src/api/apps/cplusplus/zrsaveconf/private/ZRSaveConf";

// The access-denied rule of the filter: true when the lookup may go on.
bool lookupUsable(const ZR_API_Error& e) {
  if (!e.error()) return true;
  ZR_API_Reason last;
  e.error_reason(last);
  // A failure lets the lookup go on only when its last reason is source 1, code 1; the caller then
  // works with an empty object.
  return last.source() == 1 && last.code() == 1;
}

RString rewritten(const RString& goidText, uint32_t high) {
  GOid id;
  // A text that is no GOid becomes GOid(0, 0) first, so only the high word is set; for example
  // high 7, low 0x30 with high 0x2A gives high 0x2A, low 0x30.
  if (!id.fromString(goidText)) id = GOid(0, 0);
  id.high = high;
  return id.toString();
}
}  // namespace

ZRSaveConf::ZRSaveConf(ZR_API* api, ZR_API_APPS_Callback* callback)
    : ZRExchangeOut(api, callback), cid_(0), major_(0), minor_(0) {
  listMode = 1;
  contents->versionMode = 1;
  addIndex(ZRXIndexPtr(new ZRXStringIndex("Name", "NAME", "GOID")));
  addIndex(ZRXIndexPtr(new ZRXGOidIndex("GOid", "GOID", "OFFSET")));
}

ZRSaveConf::~ZRSaveConf() {}

bool ZRSaveConf::setCID(const ZR_API_String& cid) {
  const char* t = cid.string();
  ZR_VERBOSE("DEB_ZRX_CORE", "ZRSaveConf::setCID(): " << t);
  // Anything but ten characters starting with "0x" is refused; "0x0000002A" sets the id to 42,
  // while a refused text keeps the previous id.
  if (cid.length() != 10 || t[0] != '0' || t[1] != 'x') return false;
  uint32_t value = 0;
  if (!ZRXUL32::parse(RString(t + 2, 8), value)) return false;
  cid_ = value;
  return true;
}

void ZRSaveConf::setVersion(const ZR_API_String& version) {
  const char* v = version.string();
  ZR_VERBOSE("DEB_ZRX_CORE", "ZRSaveConf::setVersion(): " << v);
  const char* dot = strchr(v, '.');
  ZR_ASSERT(dot != nullptr, "ZRSaveConf::setVersion(): version string not valid", kPath);
  // strtol with base 0 reads each part as decimal, octal or hex by its prefix, so "0x2.7" gives
  // major 2 and minor 7.
  major_ = static_cast<uint32_t>(strtol(std::string(v, dot).c_str(), nullptr, 0));
  minor_ = static_cast<uint32_t>(strtol(dot + 1, nullptr, 0));
}

void ZRSaveConf::typeTag(ZRXElementPtr& e) {
  e = element("CONFIGURATION");
  e->replaceAttribute("CID", ZRXUL32::text(cid_));
  e->replaceAttribute("MAJOR", ZRXUL32::text(major_));
  e->replaceAttribute("MINOR", ZRXUL32::text(minor_));
}

int32_t ZRSaveConf::contentMode(const ZR_API_Object&) { return 1; }

void ZRSaveConf::versionAttributes(const ZR_API_Object& o, ZRXElementPtr& e) {
  e->replaceAttribute("TIMECREATED", zrxEscape(zrxValue(o, "TimeCreated")));
  const RString birth = zrxValue(o, "ZR_BirthPlaceID");
  if (birth.length() > 0) e->replaceAttribute("ZR_BIRTHPLACEID", zrxExchangeGOid(birth));
}

bool ZRSaveConf::filterObject(ZR_API_Object& o) {
  ZR_API_Object root;
  // The first object in the list is taken as the configuration root.
  objects.object(0, root);
  const RString rootGoid = zrxValue(root, "GOid");
  const RString goid = zrxValue(o, "GOid");
  // Only the root, matched by a non-empty GOid, gets the version, for example "3.12" for major 3
  // and minor 12.
  if (goid.length() > 0 && goid == rootGoid) {
    char version[32];
    snprintf(version, sizeof(version), "%u.%u", major_, minor_);
    o.insert(ZR_API_Attribute("ZR_ConfigurationVersion", version));
  }
  o.insert(ZR_API_Attribute("ZR_Configuration", ZR_API_String(rootGoid)));
  // The GOid text read before any change is tested, so the export map is looked up under the
  // object's own id.
  if ((goid.length() > 0 && hasExportMapEntry(ZR_API_String(goid))) ||
      zrxValue(o, "Type") == "Anchor") {
    o.remove("GOid");
    o.insert(ZR_API_Attribute("GOid", ZR_API_String(rewritten(goid, cid_))));
  }
  const RString gdest = zrxValue(o, "GDest");
  // An object without a link destination needs no further change.
  if (gdest.length() == 0) return true;
  ZR_API_object_In in;
  in.object = ZR_API_String(gdest);
  ZR_API_object_Out target = api->object(in);
  // Any lookup failure but access denied makes the filter answer false with "GDest" untouched;
  // after a denied lookup the empty object matches no export-map entry.
  if (!lookupUsable(target.error)) return false;
  ZR_API_Object t = target.error.error() ? ZR_API_Object() : target.object;
  // For a destination anchor the lookup moves on to its document, and that document's GOid is the
  // one tested.
  if (zrxValue(t, "TAnchor") == "Dest") {
    ZR_API_docOfAnchor_In din;
    din.object = ZR_API_String(zrxValue(t, "GOid"));
    ZR_API_docOfAnchor_Out doc = api->docOfAnchor(din);
    if (!lookupUsable(doc.error)) return false;
    t = doc.error.error() ? ZR_API_Object() : doc.object;
  }
  const RString tgoid = zrxValue(t, "GOid");
  // The new "GDest" is built from the stored text, not from the found object's GOid.
  if (tgoid.length() > 0 && hasExportMapEntry(ZR_API_String(tgoid))) {
    o.remove("GDest");
    o.insert(ZR_API_Attribute("GDest", ZR_API_String(rewritten(gdest, cid_))));
  }
  return true;
}

// ---- the callback

void ZR_SaveConf_API_APPS_Callback::trace_(const char* slot, const ErrorPrivate& list) {
  // Each reason goes on its own "DEB_CM" line with its English description.
  for (int32_t i = 0; i < list.reasons().count(); ++i) {
    ZR_API_Reason reason(list.reasons()[i]);
    ZR_VERBOSE("DEB_CM", "ZR_SaveConf_API_APPS_Callback::" << slot << "(): "
                                                           << reason.description("en").string());
  }
}

void ZR_SaveConf_API_APPS_Callback::messages() { trace_("messages", messages_); }
int32_t ZR_SaveConf_API_APPS_Callback::askWarnings() {
  trace_("askWarnings", warnings_);
  return 1;
}
void ZR_SaveConf_API_APPS_Callback::ignoreWarnings() { trace_("ignoreWarnings", warnings_); }
void ZR_SaveConf_API_APPS_Callback::abortWarnings() { trace_("abortWarnings", warnings_); }
int32_t ZR_SaveConf_API_APPS_Callback::askErrors() {
  trace_("askErrors", errors_);
  return 1;
}
void ZR_SaveConf_API_APPS_Callback::ignoreErrors() { trace_("ignoreErrors", errors_); }
void ZR_SaveConf_API_APPS_Callback::abortErrors(bool) { trace_("abortErrors", errors_); }
