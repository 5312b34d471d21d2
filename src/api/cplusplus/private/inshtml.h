// HTML documents: parsed and stored by the HTML inserter (NewInsHTML), or
// stored as is through the plain routines.
//
// ins_html: 77 for an absent or empty content (before the as-is flag is
// looked at); with the as-is flag ins_plain. Otherwise the template's line
// breaks are checked (interface error 38) before the inserter gets the
// attributes; an inserter for the one parse (flag true, the parent, the
// base URL: "HTML_Base" or, when empty, default_html_base; the language
// only when "HTML_Language" is not empty; a copy of the attributes); the
// content read whole (eat_content); the parse with the process-wide
// ErrorCollector keeping errors and warnings. A successful parse without a
// kept error gives the inserter's document id and its warnings; otherwise
// the kept records become the reasons in order (errors type 0, warnings
// type 1), followed by 14 when they do not end with an error, and no id.
// Afterwards the collector is cleared and keeps nothing.
//
// repl_html: without content only change_object ("Path" and "TimeModified"
// kept out, version off), the collector left alone; with the as-is flag
// repl_plain. Otherwise an inserter replacing the document
// (NewInsHTML::setReplaceId); a strict replace applies change_object first
// (and keeps it when the parse fails), a non-strict one hands the new
// attributes to the inserter; then the content and the parse as for the
// insert, no id read.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_INSHTML_H
#define ZR_API_CPLUSPLUS_PRIVATE_INSHTML_H

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

ErrorPrivate ins_html(KvStub& stub, const AttributeList& attributes, ObjectID parent,
                      const RString& htmlBase, const RString& htmlLanguage,
                      const ContentPrivate& content, bool asIs, ObjectID& newId);

ErrorPrivate repl_html(KvStub& stub, ObjectID id, const RString& record,
                       const AttributeList& current, const AttributeList& wanted, bool strict,
                       const RString& htmlBase, const RString& htmlLanguage,
                       const ContentPrivate& content, bool asIs);

// The base URL of a document without "HTML_Base": "http://", the local
// host's name (Environ::hostName_local) and "/".
RString default_html_base();

#endif
