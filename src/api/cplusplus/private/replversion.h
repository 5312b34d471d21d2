// The replace of one version of a document: new attributes and, when
// given, new content.
//
// repl_version_obj: by the version's stored "Type": a new "Type" that
// differs is 54; "Document" goes on to repl_version_doc; anything else, or
// no "Type" (users, groups), is 79. repl_version_doc: the plain option
// (replaceVersion's bit 0) is required, else 1 quoting "replaceVersion()
// with not plain"; "DocumentType" and "MimeType" are not examined.
// repl_version_plain: change_object with the version flag ("Path" and
// "TimeModified" kept out); then, only with a content, the upload and
// request 73 for the version. The new attributes stay when the upload or
// the store request fails; the stub's error is then the last reason.
// Traces: each routine's name and "()", "repl_version_plain(): content
// given" (standard error, verbose flag).
#ifndef ZR_API_CPLUSPLUS_PRIVATE_REPLVERSION_H
#define ZR_API_CPLUSPLUS_PRIVATE_REPLVERSION_H

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

// htmlBase is accepted and not used.
ErrorPrivate repl_version_obj(KvStub& stub, ObjectID id, const RString& record,
                              const AttributeList& wanted, bool strict, const RString& htmlBase,
                              const ContentPrivate& content, bool plain);
ErrorPrivate repl_version_doc(KvStub& stub, ObjectID id, const RString& record,
                              const AttributeList& current, const AttributeList& wanted,
                              bool strict, const RString& htmlBase, const ContentPrivate& content,
                              bool plain);
ErrorPrivate repl_version_plain(KvStub& stub, ObjectID id, const RString& record,
                                const AttributeList& current, const AttributeList& wanted,
                                bool strict, const ContentPrivate& content);

#endif
