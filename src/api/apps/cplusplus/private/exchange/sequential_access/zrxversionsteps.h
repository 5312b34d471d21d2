// The steps that the insert, link and replace operations of
// ZRXVersionCallback share (zrxversionimport.cpp, zrxversioninsert.cpp,
// zrxversionreplace.cpp): reasons of source 30012 into the applications'
// callback, the options word for the server's generation, the OID-map entry
// and the deferred names of a stored object, and the anchors of a new
// document or version (destination anchors inserted, source anchors queued
// in temporary file 1). Internal to this folder.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXVERSIONSTEPS_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXVERSIONSTEPS_H

#include <cstdint>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "api/cplusplus/public/zr_api.h"
#include "api/cplusplus/public/zr_api_object.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

namespace zrxversionsteps {

const int32_t kSource = 30012;

// The first value of key, "" when absent.
RString valueOf(const ZR_API_Object& object, const char* key);
// The GOid of the "GOid" value; the zero GOid when it is missing or malformed.
GOid goidOf(const ZR_API_Object& object);
// The "GOid" value of a version record, "" when it has none.
RString goidOf(const ZRXVersion& version);
// The object's attribute lines (name=value), for the traces.
RString textOf(const ZR_API_Object& object);
// An object of the one attribute key = value.
ZR_API_Object single(const char* key, const RString& value);
// A version record made from the object's attribute lines.
ZRXVersion* recordOf(const ZR_API_Object& object);

// oldWord for a server of the older generation, else word.
int32_t options(const ZRXParseManager* manager, int32_t oldWord, int32_t word);

// Message code of source 30012 (with text when not empty) pushed to the
// applications' callback.
void message(ZRXParseManager* manager, int32_t code, const RString& text = RString());
// Error code of source 30012 recorded.
void error(ZRXParseManager* manager, int32_t code);
// True, with the call's reasons recorded, when error holds an error.
bool apiFailed(ZRXParseManager* manager, const ZR_API_Error& error);

// The OID-map entry: the exported object's GOid to here.
void mapObject(ZRXParseManager* manager, const ZR_API_Object& exported, const GOid& here);
// When names is not empty: the names merged into stored's "Name" and stored
// appended to the manager's name list, so that the second phase gives
// them back. standIn: the object was written under a stand-in name (a
// collection must have one) that the second phase drops.
void deferNames(ZRXParseManager* manager, ZR_API_Object& stored, const RStringSet& names,
                bool standIn = false);
// Whether written bears a name that the file's object does not: the
// stand-in of a collection whose names are all held elsewhere.
bool standInName(const ZR_API_Object& written, const ZR_API_Object& exported);

// The anchors of a new document or version whose GOid text is document:
// every destination anchor gets its birthplace and is inserted with the
// parameter "Doc" (options 0 or 8) and mapped; the first failure records the
// call's reasons and reason 13 and answers false, leaving the rest. Then
// every source anchor gets its birthplace and is queued in temporary file 1
// (with "ZR_AccessMode" = "VersionControl" when versionControl). traceTopic
// (null: none) names the topic of a line per destination anchor.
bool storeAnchors(ZRXParseManager* manager, const RString& document, ZR_API_ObjectArray& src,
                  ZR_API_ObjectArray& dest, bool versionControl, const char* traceTopic);

}  // namespace zrxversionsteps

#endif
