// Collections, remote and CGI documents, and groups: the inserters and
// replaces of objects without stored content.
//
// Every insert checks its template's line breaks first (interface error
// 38, nothing sent), sends request 32 with the template's record and writes
// the out id on success only; a failed request is the stub's interface
// error. Document inserts send "Parent=" and the parent's id text, groups
// an empty parameter text.
//
// ins_coll: author_bug and make_title on a copy (the insert dispatch has
// run both already, so each title warning appears twice), then the insert.
// repl_coll, repl_group: 57 for any "Path" in the new attributes, else
// change_object ("Path" and "TimeModified" kept out, version off).
//
// ins_remote: "Host" required (31), then "Protocol" (30); by the protocol,
// compared exactly: "wais" 210, "http" 80, "https" 443, "gopher" 70
// ("GopherType" required, 35), "telnet" 23, "ftp" 21 as the default "Port"
// added when there is none; "sql" needs "Port" (32), no "Path" (33) and
// "SQLStmt" (34); any other protocol is 36 quoting it.
// ins_cgi: "Path" required (37). repl_remote: change_object with "Path"
// included. repl_cgi: always 1 quoting "replace DocumentType=CGI".
// ins_group: "UGroup" required (70), the attributes sent unchanged.
// ins_user: "UName" required (69), the attributes sent unchanged (the
// database applies its own rules to a new user).
//
// Traces (standard error, verbose flag): each routine's name and "()" on
// entry, a line for each refused input and failed request.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_INSCOLL_H
#define ZR_API_CPLUSPLUS_PRIVATE_INSCOLL_H

#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

ErrorPrivate ins_coll(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                      ObjectID& newId);
ErrorPrivate repl_coll(KvStub& stub, ObjectID id, const RString& record,
                       const AttributeList& current, const AttributeList& wanted, bool strict);

ErrorPrivate ins_remote(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                        ObjectID& newId);
ErrorPrivate ins_cgi(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                     ObjectID& newId);
ErrorPrivate repl_remote(KvStub& stub, ObjectID id, const RString& record,
                         const AttributeList& current, const AttributeList& wanted, bool strict);
ErrorPrivate repl_cgi(KvStub& stub, ObjectID id, const RString& record,
                      const AttributeList& current, const AttributeList& wanted, bool strict);

ErrorPrivate ins_group(KvStub& stub, const AttributeList& attributes, ObjectID& newId);
ErrorPrivate ins_user(KvStub& stub, const AttributeList& attributes, ObjectID& newId);
ErrorPrivate repl_group(KvStub& stub, ObjectID id, const RString& record,
                        const AttributeList& current, const AttributeList& wanted, bool strict);

#endif
