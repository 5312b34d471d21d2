// The replace operations of ZRXVersionCallback: the attributes (and a
// document's content) of an object on this server, and one version of a
// version history with its anchors. The exported GOid is mapped to the
// object on this server also when nothing needed replacing. Nothing is
// undone when a later step fails: the old anchors that replaceVersion
// removed stay removed, and reason 47 names each of them.
#include <iostream>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversioncallback.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversionsteps.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "common/utils/verbose.h"

using namespace zrxversionsteps;

namespace {

const char* const kCore = "DEB_ZRX_CORE";
const char* const kZrx = "DEB_ZRX";
const char* const kTmp = "DEB_ZRX_TMP";

// Removes every anchor of list, adding the GOid of each removed one to
// removed ("; "-separated); the first failure records the call's reasons
// and reason code.
bool removeAnchors(ZRXParseManager* manager, const ZR_API_ObjectArray& list, int32_t code,
                   RString& removed) {
  ZR_API_Object anchor;
  for (int i = 0; list.object(i, anchor); ++i) {
    ZR_API_remove_In in;
    const RString goid = valueOf(anchor, "GOid");
    in.object = ZR_API_String(goid);
    if (apiFailed(manager, manager->api()->remove(in).error)) {
      error(manager, code);
      return false;
    }
    removed += (removed.length() > 0 ? "; " : "") + goid;
  }
  return true;
}

// After a failure that followed the removal of old anchors: reason 47
// with their GOids, so that the caller knows exactly what is gone.
bool removedBeforeFailure(ZRXParseManager* manager, const RString& removed) {
  if (removed.length() > 0)
    manager->callback()->recordErrors(make_apps_error_text(kSource, 47, removed));
  return false;
}

}  // namespace

bool ZRXVersionCallback::replaceObject(ZR_API_Object& target, ZR_API_Object& version, bool) {
  ZR_API_replace_In in;
  in.attributes = version;
  manager_->setBirthPlaceIfMoved(in.attributes, target);
  RStringSet names;
  ZR_API_Object replaced;
  if (!has_content_ || manager_->checkTime(in.attributes, target)) {
    message(manager_, 46);
    // No name step: the names looked up for this decision are dropped here.
    manager_->nameMap().clear();
  } else {
    message(manager_, 41);
    handleReplaceConflict(in.attributes, target, names);
    in.object = ZR_API_String(valueOf(target, "GOid"));
    in.options = options(manager_, 0, 32);
    ZR_VERBOSE(kCore, "ZRXVersionCallback::replaceObject(): Object template:\n"
                          << textOf(in.attributes));
    const ZR_API_replace_Out out = manager_->api()->replace(in);
    if (apiFailed(manager_, out.error)) return false;
    replaced = out.object;
  }
  mapObject(manager_, version, goidOf(target));
  deferNames(manager_, replaced, names, standInName(in.attributes, version));
  return true;
}

bool ZRXVersionCallback::replaceDocument(ZR_API_Object& target, ZR_API_Object& version,
                                         ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                                         ZR_API_Content& content, bool) {
  ZR_VERBOSE(kTmp, "ZRXVersionCallback::replaceDocument(): object_to_replace: " << textOf(target));
  ZR_VERBOSE(kTmp, "ZRXVersionCallback::replaceDocument(): version_object: " << textOf(version));
  ZR_API_replace_In in;
  in.attributes = version;
  manager_->setBirthPlaceIfMoved(in.attributes, target);
  ZR_VERBOSE(kTmp,
             "ZRXVersionCallback::replaceDocument(): prepared_object1: " << textOf(in.attributes));
  RStringSet names;
  ZR_API_Object replaced;
  if (!has_content_ || manager_->checkTime(in.attributes, target)) {
    message(manager_, 46);
    manager_->nameMap().clear();
  } else {
    message(manager_, 41);
    if (current_version_history.ptr() != nullptr && current_version_history->versions().count() > 0)
      handleReplaceVersionConflict(in.attributes, names);
    else
      handleReplaceConflict(in.attributes, target, names);
    ZR_VERBOSE(
        kTmp, "ZRXVersionCallback::replaceDocument(): prepared_object2: " << textOf(in.attributes));
    in.object = ZR_API_String(valueOf(target, "GOid"));
    in.content = content;
    in.options = options(manager_, 8, 40);
    ZR_VERBOSE(kCore, "ZRXVersionCallback::replaceDocument(): Object template:\n"
                          << textOf(in.attributes));
    const ZR_API_replace_Out out = manager_->api()->replace(in);
    if (apiFailed(manager_, out.error)) return false;
    replaced = out.object;
  }
  if (!manager_->handleAnchors(target, src, dest)) {
    error(manager_, 14);
    return false;
  }
  mapObject(manager_, version, goidOf(target));
  deferNames(manager_, replaced, names);
  return true;
}

bool ZRXVersionCallback::replaceVersion(ZR_API_Object& version, ZR_API_ObjectArray& src,
                                        ZR_API_ObjectArray& dest, ZR_API_Content& content, bool) {
  const RString number = valueOf(version, "ZR_Version");
  message(manager_, 44, number + "...");
  ZR_API_replaceVersion_In in;
  RStringSet names;
  in.attributes = version;
  handleReplaceVersionConflict(in.attributes, names);
  manager_->setBirthPlaceIfMoved(in.attributes, ZR_API_Object());
  int32_t major = 0, minor = 0;
  ZRXVersion::numbersOf(number, &major, &minor);
  ZRXVersion* record = current_version_history.ptr() != nullptr
                           ? current_version_history->version(major, minor)
                           : nullptr;
  if (record == nullptr) {
    ZR_VERBOSE(kZrx,
               "ZRXVersionCallback::replaceVersion(): No appropriate version in current "
               "version history");
    return false;
  }
  // The server's own identifier and number of the version.
  in.object = ZR_API_String(goidOf(*record));
  const ZRXAttribute* serverNumber = record->attribute("ZR_Version");
  in.version = ZR_API_String(serverNumber != nullptr ? serverNumber->value() : RString());

  ZR_API_srcAnchors_In srcIn;
  srcIn.object = in.object;
  const ZR_API_srcAnchors_Out oldSrc = manager_->api()->srcAnchors(srcIn);
  if (apiFailed(manager_, oldSrc.error)) {
    error(manager_, 15);
    return false;
  }
  ZR_API_dstAnchors_In dstIn;
  dstIn.object = in.object;
  const ZR_API_dstAnchors_Out oldDst = manager_->api()->dstAnchors(dstIn);
  if (apiFailed(manager_, oldDst.error)) {
    error(manager_, 16);
    return false;
  }
  RString removed;
  if (!removeAnchors(manager_, oldSrc.objects, 17, removed) ||
      !removeAnchors(manager_, oldDst.objects, 18, removed))
    return removedBeforeFailure(manager_, removed);

  in.content = content;
  in.options = options(manager_, 1, 3);
  const ZR_API_replaceVersion_Out out = manager_->api()->replaceVersion(in);
  if (apiFailed(manager_, out.error)) return removedBeforeFailure(manager_, removed);
  ZR_API_Object replaced = out.object;
  if (!storeAnchors(manager_, valueOf(replaced, "GOid"), src, dest, true, nullptr))
    return removedBeforeFailure(manager_, removed);
  current_version_history->removeVersion(record);
  current_version_history->addVersion(recordOf(replaced));
  mapObject(manager_, version, goidOf(replaced));
  deferNames(manager_, replaced, names);
  return true;
}
