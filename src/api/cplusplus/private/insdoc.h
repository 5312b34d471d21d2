// ins_doc: the insert of an object whose "Type" is "Document". On a copy of
// the attributes: author_bug, then make_title's warnings (39, 40); 46
// without "DocumentType"; then the inserter by "DocumentType" (exact):
//   "text"        by "MimeType" lower-cased: none or "text/zvf" 38,
//                 "text/plain" ins_plain, "text/html" ins_html, any other
//                 59 quoting the lower-cased value;
//   "collection"  warning 53 when a content is given, ins_coll;
//   "Remote"      warning 44 when a content is given, ins_remote;
//   "CGI"         warning 45 when a content is given, ins_cgi;
//   "Program", "Image", "Movie", "Sound", "Scene", "PostScript",
//   "Generic"     ins_plain;
//   anything else 1 quoting "insert DocumentType=" and the value.
// A content is given when it has an implementation, whatever its length;
// the inserters of collections, remote and CGI documents never read it.
// The inserter's reasons follow the warnings. The out id is written by the
// inserter, on success only.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_INSDOC_H
#define ZR_API_CPLUSPLUS_PRIVATE_INSDOC_H

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

// htmlBase and htmlLanguage: the insert's "HTML_Base" and "HTML_Language"
// (empty when absent); asIs: store HTML without parsing.
ErrorPrivate ins_doc(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                     const RString& htmlBase, const RString& htmlLanguage,
                     const ContentPrivate& content, bool asIs, ObjectID& newId);

// The binary DocumentTypes stored verbatim ("Program" ... "Generic").
bool is_verbatim_type(const RString& documentType);

// value lower-cased (ASCII).
RString lower_cased(const RString& value);

#endif
