// The author default of every insert and the anchor insert.
//
// author_bug: a template without "Author" (any value, an empty one too)
// gets the session user's name, the identity text up to its first "("
// (UserIdentity); an identity without "(" adds nothing, one that begins
// with "(" an empty value. Always an empty list.
//
// ins_anchor works on copies of the template and the parameters, runs
// author_bug, then the line breaks of both lists (interface error 38, before
// anything is sent) and then, in this order: "Type" added as "Anchor" when absent, else it must be
// "Anchor" (15, quoting it); "TAnchor" added as "Src" with warning 42 when
// absent; "Position" required (43); no "Path" (57); "Doc" required (50) and
// resolved with get_objectid (its reasons), its entry replaced by the id
// text; then the destination parameters, of which only these combinations
// pass: none, GDest alone (a global id text, else 51), Host with RDest,
// Host with RHint, Hint alone; any other is 52, quoting the parameter text
// (with the resolved "Doc"), or "\"Host\" requires either \"RDest\" or
// \"RHint\"" for Host alone, or "\"Dest\" requires session IDs" for Dest.
// Nothing is sent before every check has passed. "ZR_AccessMode" with the
// value "VersionControl" sends request 85 without that entry; otherwise
// request 32, any other "ZR_AccessMode" staying. The out id is written on
// success only.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_INSANCHOR_H
#define ZR_API_CPLUSPLUS_PRIVATE_INSANCHOR_H

#include "api/cplusplus/private/errorprivate.h"
#include "common/kestova/objid.h"
#include "common/server/attributelist.h"
#include "common/server/kvstub.h"
#include "common/utils/str.h"

ErrorPrivate author_bug(KvStub& stub, AttributeList& attributes);

ErrorPrivate ins_anchor(KvStub& stub, const AttributeList& templ, const AttributeList& parameters,
                        ObjectID& newId);

// For every entry in the list's order: key, "=", its first value; joined by
// ",".
RString parameter_text(const AttributeList& parameters);

#endif
