/*
 * Imports one CONTAINER element. The OBJECT's callback delivers the collection's versions, which
 * then become the parent list of the CHILDREN callback pushed next, and that callback hands back
 * the members' ids on this server. At the end tag the collection is adapted and the manager checks
 * its members against those ids. When the container is itself a member of an enclosing CHILDREN,
 * its mapped id is reported there. Errors of source 30010 are pushed or recorded through the
 * import helpers.
 */
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxcontainercallback.h"

#include <iostream>

#include "api/apps/cplusplus/private/exchange/outin/zrexchangeout.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxchildrencallback.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrximportutil.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxobjectcallback.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath =
    "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXContainerCallback";
const char* const kTopic = "DEB_ZRX_CORE";

}  // namespace

// versions_ starts as an empty object until setVersions replaces it; if no OBJECT ever delivers,
// the end tag finds zero versions and records reason 3.
ZRXContainerCallback::ZRXContainerCallback(ZRXSequentialParser* parser, ZRXParseManager* manager,
                                           const ZRXObjectPtr& parent, bool stopAfterObject)
    : parser_(parser),
      manager_(manager),
      parent_(parent),
      versions_(new ZRXObject),
      stopAfterObject_(stopAfterObject) {
  ZR_ASSERT(parser != nullptr && manager != nullptr, "ZRXContainerCallback: no parser or manager",
            kPath);
  setName("CONTAINER");
}

bool ZRXContainerCallback::handleStartCallback(ZRXElement* element) {
  const RString& name = element->name();
  if (name == "OBJECT") {
    parser_->pushCallback(ZRXCallbackPtr(new ZRXObjectCallback(parser_, manager_, parent_, false)));
  } else if (name == "CHILDREN") {
    // versions_ is read when CHILDREN starts, so the members get the collection's versions only if
    // OBJECT has ended first; the OBJECT itself got the parent list this container was given.
    parser_->pushCallback(
        ZRXCallbackPtr(new ZRXChildrenCallback(parser_, manager_, versions_, false)));
  }
  return true;
}

bool ZRXContainerCallback::handleEndCallback(ZRXElement* element) {
  if (element->name() != "CONTAINER") return true;
  ZRXCallbackPtr self;
  // Popped before the end work, so that topCallback below sees the enclosing callback rather than
  // this one.
  parser_->popCallback(self);
  if (!endContainer_()) return false;
  ZRXCallbackPtr top;
  const bool below = parser_->topCallback(top);
  ZR_ASSERT(below, "ZRXContainerCallback::handleEndCallback(): Callback stack error", kPath);
  if (top->name() != "CHILDREN") return true;
  return reportUpward_(top.ptr());
}

bool ZRXContainerCallback::adapted_(ZR_API_Object& object) {
  object = zrxObjectOf(*versions_->versions()[0]);
  if (manager_->adaptObject(object)) return true;
  // A refused adapt does not end the import by itself: the push returns true unless the answer is
  // abort, and the object goes on unadapted.
  return zrxPushError(manager_, kSource, 1);
}

bool ZRXContainerCallback::endContainer_() {
  if (versions_->versions().count() == 0) {
    ZR_VERBOSE(kTopic, "ZRXContainerCallback::handleEndCallback(): no version");
    zrxRecordError(manager_, kSource, 3);
    return false;
  }
  ZR_API_Object object;
  if (!adapted_(object)) return false;
  // childOids_ is still empty here when the container had no CHILDREN element to report back.
  if (!manager_->checkObjectsToDelete(object, childOids_) &&
      !zrxPushError(manager_, kSource, 2, zrxValue(object, "GOid")))
    return false;
  return true;
}

bool ZRXContainerCallback::reportUpward_(ZRXCallback* children) {
  // With the stop flag, as in a second parse started for one linked member, false ends that parse
  // right after this container.
  if (stopAfterObject_) return false;
  if (versions_->versions().count() != 1) {
    std::cerr << "ZRXContainerCallback::handleEndCallback(): Ambigous objects" << std::endl;
    zrxRecordError(manager_, kSource, 4);
    return false;
  }
  ZR_API_Object object;
  if (!adapted_(object)) return false;
  const std::vector<GOid> ids(1, manager_->lookupOidMap(zrxGOidOf(object)));
  static_cast<ZRXChildrenCallback*>(children)->addChildOids(ids);
  return true;
}
