// The replace by kind of object and the version steps around it.
//
// repl_checkout (before the replace): the version state of the object from
// ZRVersionControl::versionState, with the process-wide ErrorCollector
// keeping errors and warnings (cleared before and after, switched off
// after) only for that query; what it kept becomes the first reasons, in
// order. An object not under version control gets, with forced control, a
// first check-in (request 50: -1, -1, an empty comment, revert false) and
// then counts as controlled with automatic check-out set; a controlled
// object without an experimental version is checked out (request 51) when
// automatic check-out is set, and the id becomes the checked-out version's.
// A failed request is the stub's interface error; nothing is undone.
//
// repl_obj: by the stored "Type": a new "Type" that differs is 54 (a
// missing one is no change); "Document" repl_doc; "Anchor" warning 65 when
// a content is given, repl_anchor; any other 1 quoting "replace Type=" and
// the value. Else by the stored "TType": the new attributes must keep it
// (71); "User" warning 72 when a content is given, repl_user; "Group"
// warning 73 likewise, repl_group; any other 74. Neither: 1 quoting
// "replace that kind of object (neither Type nor TType)". Warnings come
// ahead of the routine's reasons.
//
// repl_user: 57 for any "Path", else change_object ("Path" and
// "TimeModified" kept out, version off).
//
// repl_checkin (after the replace): only when controlled, experimental and
// check-in are all set, request 50 (-1, -1, an empty comment, the revert
// flag); a failure is the stub's interface error.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_REPLOBJ_H
#define ZR_API_CPLUSPLUS_PRIVATE_REPLOBJ_H

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

// automaticCheckout: replace option bit 1; forcedControl: bit 0.
ErrorPrivate repl_checkout(KvStub& stub, ObjectID& id, bool automaticCheckout, bool forcedControl,
                           bool& controlled, bool& experimental);

// asIs: replace option bit 3, handed to the document replace.
ErrorPrivate repl_obj(KvStub& stub, ObjectID id, const RString& record, const AttributeList& wanted,
                      bool strict, const RString& htmlBase, const RString& htmlLanguage,
                      const ContentPrivate& content, bool asIs);

ErrorPrivate repl_user(KvStub& stub, ObjectID id, const RString& record,
                       const AttributeList& current, const AttributeList& wanted, bool strict);

// checkIn: replace option bit 2; revert: bit 4.
ErrorPrivate repl_checkin(KvStub& stub, ObjectID id, bool controlled, bool experimental,
                          bool checkIn, bool revert);

#endif
