// Documents whose content is stored verbatim: "text" with the MimeType
// "text/plain" and the DocumentTypes "Program", "Image", "Movie", "Sound",
// "Scene", "PostScript" and "Generic" (and HTML stored as is).
//
// ins_plain: reason 77 for an absent or empty content (nothing sent); the
// template is checked for line breaks (check_template_lines); the copy's
// "Path" becomes the single value "API_INSERT"; request 32 with the copy's
// record and "Parent=" and the parent's id text (no line end); then the
// content is uploaded (spool_content, Spooler::begin, request 38 naming the
// data connection's local end, an empty text). A document whose content
// cannot be stored is not left behind: when the upload cannot be prepared
// or the store request fails, the new document is deleted (request 37, its
// answer ignored). The out id is written on success only.
//
// repl_plain: change_object first ("Path" and "TimeModified" kept out,
// version off); then, only when a content is given (an implementation,
// whatever its length), the upload and request 38 for the document. The
// attribute change stays when the upload fails.
//
// Traces (standard error, verbose flag): "ins_plain()", "ins_plain():
// KvStub::InsertObject() failed, error: " / "KvStub::putDocument() failed,
// error: " with the code; "repl_plain()", "repl_plain(): content given",
// "repl_plain(): KvStub::putDocument() failed, error: " with the code.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_INSPLAIN_H
#define ZR_API_CPLUSPLUS_PRIVATE_INSPLAIN_H

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

ErrorPrivate ins_plain(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                       const ContentPrivate& content, ObjectID& newId);

ErrorPrivate repl_plain(KvStub& stub, ObjectID id, const RString& record,
                        const AttributeList& current, const AttributeList& wanted, bool strict,
                        const ContentPrivate& content);

// "Parent=" and the parent's id text, no line end: the parameter text of
// every document insert.
RString parent_parameter(ObjectID parent);

// Uploads content and sends the store request for id (request 38, or 73
// for a version); the stub's failure as an interface error. The spooler is
// held until the request has returned. announced (when given) is set to
// whether the store request was sent (false when the upload could not be
// prepared).
ErrorPrivate upload_content(KvStub& stub, ObjectID id, const ContentPrivate& content, bool version,
                            const char* who, bool* announced = nullptr);

#endif
