// ZRExchangeIn: the import driver. import feeds the manager's input stream,
// 4096 bytes at a time, to a ZRXSequentialParser whose callback stack starts
// with a ZRXMainCallback (or, with the children flag, a ZRXChildrenCallback
// with its stop flag set) over the initial parent, the record that stands
// for the import target; the element callbacks do the work. remaining runs
// the second phase: source anchors, shortcuts, removals, deferred names.
//
// The target: an identifier ZR_API::object reads, or "_____zr_server_root_____"
// for the server's root collection (the pseudo object whose "GOid" is
// "0x" + the server id in 8 hex digits + " 0x00000000"). The initial
// parent's version is the target's record with "ZR_InitialParent" = "true",
// its GOid mapped to itself in the OID map; a target that could not be read
// while authentication import is on gives an empty record with
// "ZR_ValidParent" = "false".
//
// Results: the reasons recorded in the manager's callback during the call.
// The driver's own reasons, source 30014 (each follows what was recorded
// before it, and reaches the result also when the callback was aborted,
// which then records nothing more):
//   20 at every start, as a priority message;
//   1  the target (or, for the root without a known server id,
//      "rootcollection") cannot be read: the API's reasons, then 1;
//      nothing is parsed;
//   2  the parse stopped (ZRX_STOP) with errors recorded or with the
//      callback aborted; nothing more is read;
//   3  the input does not parse (ZRX_ERROR);
//   4  a read of the input failed (below 0); nothing more is read;
//   5 to 8 the failing step of remaining (source anchors, shortcuts,
//      removals, name conflicts); the later steps are skipped.
// A parse that a callback stopped on purpose, without errors and without an
// abort (the children flag's single object), returns no reason of its own.
// With the manager's own silent callback, the errors its abort decisions
// dropped come first. remaining on an aborted callback runs no step.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZREXCHANGEIN_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZREXCHANGEIN_H

#include <cstdint>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxparsemanager.h"
#include "api/cplusplus/public/zr_api_error.h"
#include "common/utils/str.h"

class ZRExchangeIn {
 public:
  static const int32_t kSource = 30014;
  // The pseudo identifier of the server's root collection.
  static const char* const kServerRoot;

  ZRExchangeIn() {}
  virtual ~ZRExchangeIn() {}
  ZRExchangeIn(const ZRExchangeIn&) = delete;
  ZRExchangeIn& operator=(const ZRExchangeIn&) = delete;

  // REQUIRES: manager.ok().
  ZR_API_Error import(ZRXParseManager& manager, const RString& target, bool children);
  ZR_API_Error remaining(ZRXParseManager& manager);

 private:
  // The result: the silent callback's dropped errors, the recorded ones,
  // then the driver's reason code (0: none).
  static ZR_API_Error finish_(ZRXParseManager& manager, int32_t code);
};

#endif
