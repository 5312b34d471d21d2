/*
 * Runs one replace around version control and object kind. repl_checkout settles whether the
 * object is versioned and may move id onto a fresh checked-out version. repl_obj then dispatches
 * on the stored Type or TType to the document, anchor, user or group routine. repl_checkin checks
 * that version back in. The controlled and experimental flags written by repl_checkout are what
 * the caller hands to repl_checkin, so the calls go in that order with the same id.
 */
#include "api/cplusplus/private/replobj.h"

#include "api/cplusplus/private/changeobject.h"
#include "api/cplusplus/private/inscoll.h"
#include "api/cplusplus/private/repldoc.h"
#include "common/errorhandler/errorcollector.h"
#include "common/server/versioncontrol.h"
#include "common/utils/zrassert.h"

ErrorPrivate repl_checkout(KvStub& stub, ObjectID& id, bool automaticCheckout, bool forcedControl,
                           bool& controlled, bool& experimental) {
  // The helper here only answers the state query; check-in and check-out go straight to the stub.
  ZRVersionControl control(&stub, automaticCheckout, forcedControl, false, false);
  controlled = experimental = false;
  ErrorPrivate e;
  ErrorCollector* collector = ErrorCollector::instance();
  // The collector is process-wide, so it is switched on and cleared just around versionState to
  // capture that query's reasons alone; it is switched off again even when the query fails.
  collector->setKeepErrors(true);
  collector->setKeepWarnings(true);
  collector->clear();
  uint32_t major = 0, minor = 0;
  const bool known = control.versionState(id, controlled, experimental, major, minor);
  e.add_reasons(collector->reasons());
  collector->clear();
  collector->setKeepErrors(false);
  collector->setKeepWarnings(false);
  // With an unknown state nothing is checked in or out, and the query's reasons are all the caller
  // gets.
  if (!known) return e;

  bool checkOut = automaticCheckout;
  // Example: forcedControl set, automaticCheckout clear, object not controlled; the first check-in
  // makes it controlled and sets checkOut, so the block below checks it out anyway.
  if (!controlled && forcedControl) {
    if (!stub.checkInVersion(id, ZRVersionControl::kAnyNumber, ZRVersionControl::kAnyNumber,
                             RString(), false)) {
      if (verbose_flag)
        zr_tracef("repl_checkout(): KvStub::checkInVersion() failed, error: %d",
                  static_cast<int>(stub.error()));
      return e.add_error(make_interface_error(stub.error()));
    }
    controlled = true;
    checkOut = true;
  }
  if (controlled && !experimental && checkOut) {
    ObjectID version;
    if (stub.checkOutVersion(id, version)) {
      experimental = true;
      // From here the caller's id names the checked-out version, which the replace and
      // repl_checkin then work on.
      id = version;
    } else {
      if (verbose_flag)
        zr_tracef("repl_checkout(): KvStub::checkOutVersion() failed, error: %d",
                  static_cast<int>(stub.error()));
      // A failed check-out leaves id and experimental unchanged, so repl_checkin later does
      // nothing for this object.
      e.add_error(make_interface_error(stub.error()));
    }
  }
  return e;
}

ErrorPrivate repl_checkin(KvStub& stub, ObjectID id, bool controlled, bool experimental,
                          bool checkIn, bool revert) {
  ErrorPrivate e;
  if (!(controlled && experimental && checkIn)) return e;
  if (!stub.checkInVersion(id, ZRVersionControl::kAnyNumber, ZRVersionControl::kAnyNumber,
                           RString(), revert)) {
    if (verbose_flag)
      zr_tracef("repl_checkin(): KvStub::checkInVersion() failed, error: %d",
                static_cast<int>(stub.error()));
    e.add_error(make_interface_error(stub.error()));
  }
  return e;
}

ErrorPrivate repl_user(KvStub& stub, ObjectID, const RString& record, const AttributeList& current,
                       const AttributeList& wanted, bool strict) {
  zr_trace("repl_user()");
  if (wanted.has("Path")) return make_api_error(57);
  return change_object(stub, record, current, wanted, strict, false, false, false);
}

ErrorPrivate repl_obj(KvStub& stub, ObjectID id, const RString& record, const AttributeList& wanted,
                      bool strict, const RString& htmlBase, const RString& htmlLanguage,
                      const ContentPrivate& content, bool asIs) {
  zr_trace("repl_obj()");
  // The stored record is parsed once here and passed to every routine below as current.
  const AttributeList current(record);
  const bool given = content.impl().ok();
  ErrorPrivate e;
  RString type, newType;
  if (current.firstValue("Type", type)) {
    if (wanted.firstValue("Type", newType) && newType != type) return make_api_error(54);
    if (type == "Document")
      return repl_doc(stub, id, record, current, wanted, strict, htmlBase, htmlLanguage, content,
                      asIs);
    if (type == "Anchor") {
      if (given) e.add(make_api_warning(65));
      return e.add_error(repl_anchor(stub, id, record, current, wanted, strict));
    }
    return make_api_error_quote(1, RString("replace Type=") + type);
  }
  // Objects with no Type are told apart by TType, and unlike Type above the wanted list must name
  // it again.
  if (current.firstValue("TType", type)) {
    if (!wanted.firstValue("TType", newType)) {
      zr_trace("repl_obj(): attempt to remove TType");
      return make_api_error(71);
    }
    if (newType != type) return make_api_error(71);
    if (type == "User") {
      if (given) e.add(make_api_warning(72));
      return e.add_error(repl_user(stub, id, record, current, wanted, strict));
    }
    if (type == "Group") {
      if (given) e.add(make_api_warning(73));
      return e.add_error(repl_group(stub, id, record, current, wanted, strict));
    }
    return make_api_error(74);
  }
  return make_api_error_quote(1, "replace that kind of object (neither Type nor TType)");
}
