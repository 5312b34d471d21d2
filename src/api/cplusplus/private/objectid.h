// Object identification: the API's identifier texts turned into the
// session's local object ids, the global id text reader and the user
// identity text of the session.
//
// Identifier texts, recognised in this order:
//   ""            the root collection: the database's top collection,
//                 which its own name "rootcollection" also names (key
//                 query "Name=rootcollection", request 9);
//   "0x..."       a global id "0x%08x 0x%08x" (a blank or an underscore
//                 between the words), read by parse_goid and mapped with
//                 KvStub::mapId (request 43);
//   anything else an object name, looked up with the key query "Name=" and
//                 the name (request 9). A name that would change that query
//                 is refused before anything is sent: one holding a blank
//                 (the "Name" index keeps the first word), a carriage return,
//                 a line feed, "||" (the session splits queries there), "&&"
//                 or "&!", or ending with "*" or "^" (prefix and paged
//                 lookups). The database never stores such a name with a
//                 blank, "*" or "^", and values never hold a line feed, so no
//                 stored name becomes unreachable.
// The version selection (empty for none) is applied to the found id:
// "ZR_VERSION_EXPERIMENTAL" (request 55), "ZR_VERSION_COMMITTED" (54),
// "ZR_VERSION_ACTUAL" (57), any other text as "major.minor" read by
// parse_version (53), not validated.
//
// Errors: reason 3 (source 50001) quoting the identifier for a "0x" text
// that is no global id; reason 2 quoting the identifier (or "/" for the
// root) when no object is found or the name is refused; an interface error
// with the stub's code for a failed request. The out id is written as soon
// as the object is found, so a failed version request leaves the object's
// own id there.
//
// Trace lines (standard error, verbose flag only): "get_objectid(): name or
// id: " and the text, "get_objectid(): bad name", "get_objectid(): no object
// returned", "get_objectid(): refused name: " and the name, and the failed
// requests ("get_objectid(): KvStub::getObjByQuery() failed: " or
// "KvStub::mapId() failed: " and the code).
#ifndef ZR_API_CPLUSPLUS_PRIVATE_OBJECTID_H
#define ZR_API_CPLUSPLUS_PRIVATE_OBJECTID_H

#include <cstdint>

#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

// Resolves name (see above) into id; empty on success.
ErrorPrivate get_objectid(KvStub& stub, const RString& name, ObjectID& id, const RString& version);

// True when text starts with a global id: "0x", eight hexadecimal digits
// (either case), a blank or an underscore, "0x", eight digits; only these 21
// characters are examined. Then the two words are stored; otherwise first
// and second are left unchanged.
bool parse_goid(const char* text, uint32_t& first, uint32_t& second);

// The identity text of an identified session (KvStub::identity): the user's
// name, followed for system users by a parenthesised part ("name(system)").
struct UserIdentity {
  // name: the text up to its first "(" (all of it without one); isSystem:
  // the text holds a "(".
  explicit UserIdentity(const RString& identity);
  RString name;
  bool isSystem;
};

#endif
