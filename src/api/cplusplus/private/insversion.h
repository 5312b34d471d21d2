// Version insertion: a new version of a document from a template, insert
// parameters, a comment and plain content uploaded to the document cache
// server.
//
// ins_version: 78 without "Type"; author_bug on a copy (its error returned
// at once); 78 for a "Type" other than "Document"; then ins_version_doc.
// ins_version_doc: without the plain flag reason 1 quoting
// "insertVersion() with  not plain" (two blanks), before any request;
// author_bug and make_title on a copy (warnings 39 and 40 never stop it);
// 46 without "DocumentType"; 78 for "collection", "Remote" and "CGI"; any
// other type goes to ins_version_plain.
//
// ins_version_plain: 77 for an absent or empty content, nothing sent; the
// template and the parameters are checked for line breaks
// (check_template_lines: interface error 38, nothing sent). Request 65
// with the template's record, its "Path" the single value "API_INSERT",
// and the parameters' record followed, for a comment that is not empty, by
// the line "ZR_VersionComment=" and the comment with its carriage returns
// and line feeds dropped (the comment stays one attribute of the new
// version). Then the upload (spool_content, Spooler::begin, request 73 for
// the new version, an empty text). When the upload cannot be prepared the
// new version stays on the server with the error returned; when request 73
// fails its interface error is returned and the version is deleted again
// (request 66 for the same numbers; a failed deletion adds nothing, a
// deletion answering another id is a fatal assertion). The out id is
// written on full success only.
//
// Traces (standard error, verbose flag): "ins_version_plain()".
#ifndef ZR_API_CPLUSPLUS_PRIVATE_INSVERSION_H
#define ZR_API_CPLUSPLUS_PRIVATE_INSVERSION_H

#include <cstdint>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

// object: the versioned document; major and minor -1 and -1 for the
// experimental version.
ErrorPrivate ins_version(KvStub& stub, const AttributeList& attributes,
                         const AttributeList& parameters, ObjectID object, int32_t major,
                         int32_t minor, const RString& comment, const ContentPrivate& content,
                         bool plain, ObjectID& newId);
ErrorPrivate ins_version_doc(KvStub& stub, const AttributeList& attributes,
                             const AttributeList& parameters, ObjectID object, int32_t major,
                             int32_t minor, const RString& comment, const ContentPrivate& content,
                             bool plain, ObjectID& newId);
ErrorPrivate ins_version_plain(KvStub& stub, const AttributeList& attributes,
                               const AttributeList& parameters, ObjectID object, int32_t major,
                               int32_t minor, const RString& comment, const ContentPrivate& content,
                               ObjectID& newId);

// The parameter text of a new version: parameters as a record, then
// "ZR_VersionComment=" and comment (carriage returns and line feeds
// dropped) as the last line when comment is not empty.
RString version_parameters(const AttributeList& parameters, const RString& comment);

#endif
