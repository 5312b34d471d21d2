// Object retrieval for the API's operations: one object by identifier text
// or by local id, and lists of objects by local ids, over a KvStub.
//
// Two methods, by the protocol the stub negotiated:
//   from 736 (R5)  KvStub::retrieveObject (request 79) and
//                  KvStub::retrieveObjectsByQuery (80), with flag 2 asking
//                  the server to append the access and lock attributes
//                  ("ZR_EffectiveAccess", "ZR_ExtendedAccess",
//                  "ZR_UserLock", "ZR_SessionLock") when the selector names
//                  one of them;
//   below 736      KvStub::GetObject (7) and for lists
//                  KvStub::ObjectByIdQuery (11, flag byte 0) below 730,
//                  KvStub::retrieveObjectsByQuery with the caller's flags
//                  from 730; the access and lock attributes cost one
//                  KvStub::getObjectStats (49) per object, and only the
//                  entries the selector names are added.
// Computed attributes, each only when the selector names it and each
// costing one request per object: "ZR_RealParentCount" (KvStub::parents, a
// parent id 0 not counted) for every object, "ZR_RealChildrenCount"
// (KvStub::children) only for a record with "DocumentType=collection".
//
// Every failed request ends the function with the interface error of the
// stub's code. Trace lines go to standard error with the verbose flag only.
// No state is kept between calls.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_GETOBJECT_H
#define ZR_API_CPLUSPLUS_PRIVATE_GETOBJECT_H

#include <cstdint>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/private/objectarray_private.h"
#include "common/kestova/objid.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// Resolves name with get_objectid (and version), then get_object_by_id;
// the errors of get_objectid are returned unchanged, record untouched.
ErrorPrivate get_object(KvStub& stub, const RString& name, const RStringSet& selector,
                        RString& record, const RString& version);

// The object's record, every attribute the server sent kept (synthetic ones
// too) with the selected computed ones, written back by
// AttributeList::toRecord ("TType=" first, the others in name order). On
// failure record holds whatever the request delivered.
ErrorPrivate get_object_by_id(KvStub& stub, ObjectID id, const RStringSet& selector,
                              RString& record);

// Empties objects, then appends one object per returned record in record
// order, keeping the synthetic attributes the selector names. The stub cuts
// ids to those of the returned records (an empty query filters nothing); no
// record is no error, and an empty ids sends nothing. flags: bit 0 is the
// caller's, passed on from 730; bit 1 is set here for access and lock
// attributes from 736. On failure objects holds those appended before.
ErrorPrivate get_objects(KvStub& stub, ObjIdArray& ids, const RString& query,
                         const RStringSet& selector, RArray<SortedObject>& objects, uint32_t flags);

#endif
