/*
 * Drives an import. import turns the target into an initial parent record, feeds the input through
 * a sequential parser whose first callback is a main or children callback, and maps how the feed
 * ended to a reason code. remaining then runs the second-phase steps in order and stops at the
 * first that fails. Both calls end in finish_, which gathers the manager's dropped errors, the
 * callback's recorded errors and the driver's own code into one API error. The manager carries the
 * state shared between the calls: the server id, the OID map, the root flag and the callback.
 */
#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxchildrencallback.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrximportutil.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxmaincallback.h"
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"
#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/public/zr_api.h"
#include "common/exchange/utils/zrxrecords.h"
#include "common/exchange/utils/zrxsequentialparser.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/api/apps/cplusplus/private/exchange/sequential_access/ZRExchangeIn";
const char* const kTopic = "DEB_ZRX_CORE";

// The high word of the object's "GOid"; 0 when it has none.
uint32_t serverOf(const ZR_API_Object& object) { return zrxGOidOf(object).high; }

}  // namespace

const char* const ZRExchangeIn::kServerRoot = "_____zr_server_root_____";

// The code is recorded before the abort check, so a live callback lists it after the earlier
// errors. An aborted callback keeps nothing, so the code is then added to the result directly. For
// example, code 3 with an aborted callback reaches the result once, through that direct add.
ZR_API_Error ZRExchangeIn::finish_(ZRXParseManager& manager, int32_t code) {
  ZR_API_APPS_Callback* callback = manager.callback();
  ErrorPrivate result = manager.takeAbortedErrors();
  if (code != 0) callback->recordErrors(make_apps_error(kSource, code));
  const bool dropped = callback->isAborted();  // an aborted callback records nothing
  result.add_error(callback->getRecordedErrors());
  if (code != 0 && dropped) result.add_error(make_apps_error(kSource, code));
  return toApiError(result);
}

ZR_API_Error ZRExchangeIn::import(ZRXParseManager& manager, const RString& target, bool children) {
  ZR_ASSERT(manager.ok(), "ZRExchangeIn::import(): manager not ready", kPath);
  ZR_API_APPS_Callback* callback = manager.callback();
  // This is pushed before any lookup, so message 20 comes first even when the target cannot be
  // read.
  callback->pushRecordedPriorityMessages(make_apps_error(kSource, 20));

  ZR_API_Object targetObject;
  if (target != RString(kServerRoot)) {
    ZR_API_object_In in;
    in.object = ZR_API_String(target);
    const ZR_API_object_Out out = manager.api()->object(in);
    // With authentication import on, a target that cannot be read is not fatal. targetObject stays
    // empty, and the initial parent below is marked not valid.
    if (out.error.error()) {
      if (!manager.authImport()) {
        callback->recordErrors(*out.error.impl_());
        return finish_(manager, 1);
      }
    } else {
      targetObject = out.object;
      // The first object that reads sets the server id from the high word of its GOid. A server id
      // that is already set is kept.
      if (manager.serverId() == 0) manager.setServerId(serverOf(targetObject));
    }
  } else {
    // For the root, the pseudo object is built here. rootcollection is read only to learn the
    // server id when none is known yet.
    manager.setIntoRoot(true);
    if (manager.serverId() == 0) {
      ZR_API_object_In in;
      in.object = ZR_API_String("rootcollection");
      const ZR_API_object_Out out = manager.api()->object(in);
      if (out.error.error()) {
        ZR_VERBOSE(kTopic, "ZRExchangeIn::import(): No Server ID");
        callback->recordErrors(*out.error.impl_());
        return finish_(manager, 1);
      }
      manager.setServerId(serverOf(out.object));
    }
    // GOid takes the low word first, so this id has the server id as its high word and 0 as its
    // low word, which matches what serverOf reads.
    ZRXVersion root(GOid(0, manager.serverId()), 0, 0);
    root.addAttribute("GOid", GOid(0, manager.serverId()).toString());
    targetObject = zrxObjectOf(root);
  }

  ZRXObjectPtr initialParent = new ZRXObject;
  // An object with no attributes, as left by a target whose read failure was tolerated above, gets
  // a record marked as not a valid parent.
  if (targetObject.count() == 0) {
    ZRXVersion* version = new ZRXVersion(RString());
    version->addAttribute("ZR_ValidParent", "false");
    initialParent->addVersion(version);
  } else {
    ZRXVersion* version = new ZRXVersion(targetObject.private_().attributes().toRecord());
    version->addAttribute("ZR_InitialParent", "true");
    initialParent->addVersion(version);
    GOid goid;
    const ZRXAttribute* value = version->attribute("GOid");
    // The target's GOid is mapped to itself in the OID map. A GOid text that does not parse adds
    // nothing.
    if (value != nullptr && goid.fromString(value->value())) manager.addToOidMap(goid, goid);
  }

  ZRXSequentialParser parser;
  if (children) {
    parser.pushCallback(
        ZRXCallbackPtr(new ZRXChildrenCallback(&parser, &manager, initialParent, true)));
  } else {
    parser.pushCallback(ZRXCallbackPtr(new ZRXMainCallback(&parser, &manager, initialParent)));
  }
  int32_t code = 0;
  // A stop with no errors and no abort, such as the children callback ending after its single
  // object, leaves code 0, as does any outcome not listed here.
  switch (zrxFeed(parser, manager)) {
    case ZRX_FEED_STOP:
      if (callback->hasErrors() || callback->isAborted()) code = 2;
      break;
    case ZRX_FEED_ERROR:
      code = 3;
      break;
    case ZRX_FEED_READ_ERROR:
      code = 4;
      break;
    default:
      break;
  }
  ZR_VERBOSE(kTopic, "ZRExchangeIn::import(): parse ended, reason " << code);
  parser.reset();  // the callbacks drop their references to the initial parent
  return finish_(manager, code);
}

ZR_API_Error ZRExchangeIn::remaining(ZRXParseManager& manager) {
  // With an aborted callback, every step is skipped; finish_ still returns what was recorded.
  if (manager.callback()->isAborted()) return finish_(manager, 0);
  int32_t code = 0;
  // Each step runs only when all earlier ones succeeded, so the code names the first step that
  // failed.
  if (!manager.handleSrcAnchors()) {
    code = 5;
  } else if (!manager.shortcuts()) {
    code = 6;
  } else if (!manager.removals()) {
    code = 7;
  } else if (!manager.insertNames()) {
    code = 8;
  }
  return finish_(manager, code);
}
