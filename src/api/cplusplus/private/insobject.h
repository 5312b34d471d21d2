// The insert dispatcher and the check-in after an insert.
//
// ins_object works on copies of the template and the parameters and hands
// the insert on by the first value of "Type", else of "TType" (all names
// compared exactly), the first matching row winning:
//   "Type" "Document"  author_bug; "Parent" required (49), resolved with
//                      get_objectid (the empty text is the root); ins_doc
//                      with the first "HTML_Base" and "HTML_Language";
//   "Type" "Anchor"    author_bug; warning 56 when a content is given;
//                      ins_anchor with template and parameters;
//   any other "Type"   author_bug; 1 quoting "insert Type=" and the value;
//   no "Type": "TType" "User" warning 66 for a content, ins_user;
//              "TType" "Group" warning 67 for a content, ins_group;
//              any other "TType" 68;
//   neither            1 quoting "insert that kind of object (neither Type
//                      nor TType)".
// An error of author_bug ends it at once. A content is given when it has an
// implementation; the content of an anchor, user or group is never read.
// Every reason is gathered in order, warnings first; newId is written by
// the inserter, on success only.
//
// ins_checkin: nothing without checkIn (checkOut is then not looked at);
// else request 50 for the id (-1, -1, an empty comment, revert off), and
// with checkOut request 51, whose checked-out id replaces id. A failed
// request is the stub's interface error; after a failed check-in nothing
// is checked out and id stays.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_INSOBJECT_H
#define ZR_API_CPLUSPLUS_PRIVATE_INSOBJECT_H

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"

// asIs: insert option bit 2, handed to ins_doc.
ErrorPrivate ins_object(KvStub& stub, const AttributeList& templ, const AttributeList& parameters,
                        const ContentPrivate& content, bool asIs, ObjectID& newId);
ErrorPrivate ins_checkin(KvStub& stub, ObjectID& id, bool checkIn, bool checkOut);

#endif
