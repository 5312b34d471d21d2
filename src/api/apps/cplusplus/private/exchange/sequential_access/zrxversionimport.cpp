// The operations that carry out a version's import decision, and the name
// conflict handlers they use.
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversioncallback.h"

bool ZRXVersionCallback::insertObject(ZR_API_Object&, ZR_API_Object&, bool) { return false; }

bool ZRXVersionCallback::insertDocument(ZR_API_Object&, ZR_API_Object&, ZR_API_ObjectArray&,
                                        ZR_API_ObjectArray&, ZR_API_Content&, ZR_API_Object&, bool,
                                        bool) {
  return false;
}

bool ZRXVersionCallback::insertInitialVersion(ZR_API_Object&, ZR_API_Object&, ZR_API_ObjectArray&,
                                              ZR_API_ObjectArray&, ZR_API_Content&, bool) {
  return false;
}

bool ZRXVersionCallback::insertLinkInitialVersion(ZR_API_Object&, ZR_API_Object&,
                                                  ZR_API_ObjectArray&, ZR_API_ObjectArray&,
                                                  ZR_API_Content&, bool) {
  return false;
}

bool ZRXVersionCallback::insertVersion(ZR_API_Object&, ZR_API_ObjectArray&, ZR_API_ObjectArray&,
                                       ZR_API_Content&, ZR_API_Object&, bool) {
  return false;
}

bool ZRXVersionCallback::linkVersion(ZR_API_Object&, ZR_API_Object&) { return false; }

bool ZRXVersionCallback::replaceObject(ZR_API_Object&, ZR_API_Object&, bool) { return false; }

bool ZRXVersionCallback::replaceDocument(ZR_API_Object&, ZR_API_Object&, ZR_API_ObjectArray&,
                                         ZR_API_ObjectArray&, ZR_API_Content&, bool) {
  return false;
}

bool ZRXVersionCallback::replaceVersion(ZR_API_Object&, ZR_API_ObjectArray&, ZR_API_ObjectArray&,
                                        ZR_API_Content&, bool) {
  return false;
}

bool ZRXVersionCallback::ignoreVersion(ZR_API_Object&, ZR_API_ObjectArray&, ZR_API_ObjectArray&) {
  return false;
}

void ZRXVersionCallback::handleInsertConflict(ZR_API_Object&, const ZR_API_Object&, RStringSet&) {}

void ZRXVersionCallback::handleReplaceConflict(ZR_API_Object&, const ZR_API_Object&, RStringSet&) {}

void ZRXVersionCallback::handleInsertVersionConflict(ZR_API_Object&, RStringSet&) {}

void ZRXVersionCallback::handleReplaceVersionConflict(ZR_API_Object&, RStringSet&) {}
