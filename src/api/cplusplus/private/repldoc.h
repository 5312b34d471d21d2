// The replace of documents and anchors.
//
// repl_doc: 7 when the stored document has no "DocumentType", 58 when the
// new attributes lack it or change it; then by the stored "DocumentType"
// (exact) and, for "text", the stored "MimeType" lower-cased (the new
// attributes' MimeType is not looked at):
//   "text"        none or "text/zvf" 38, "text/plain" repl_plain,
//                 "text/html" repl_html, any other 60 quoting it;
//   "collection"  warning 61 when a content is given, repl_coll;
//   "Remote"      warning 62 when a content is given, repl_remote;
//   "CGI"         warning 63 when a content is given, repl_cgi (always 1);
//   the verbatim types repl_plain;
//   anything else 1 quoting "replace DocumentType=" and the value.
// repl_anchor: the "TAnchor" of both lists ("Src" when absent) must agree
// (55); no "Path" (57); then change_object. Every refusal comes before
// anything is sent. Traces: "repl_doc()", "repl_doc(): original object has
// no DocumentType", "repl_doc(): attempt to remove DocumentType",
// "repl_anchor()" (standard error, verbose flag).
#ifndef ZR_API_CPLUSPLUS_PRIVATE_REPLDOC_H
#define ZR_API_CPLUSPLUS_PRIVATE_REPLDOC_H

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

// asIs: option bit 3 of the replace (HTML stored as is).
ErrorPrivate repl_doc(KvStub& stub, ObjectID id, const RString& record,
                      const AttributeList& current, const AttributeList& wanted, bool strict,
                      const RString& htmlBase, const RString& htmlLanguage,
                      const ContentPrivate& content, bool asIs);

ErrorPrivate repl_anchor(KvStub& stub, ObjectID id, const RString& record,
                         const AttributeList& current, const AttributeList& wanted, bool strict);

#endif
