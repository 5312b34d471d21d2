// make_title: the title check of an insert template. Every stored "Title"
// value carries its language: two characters, ":" and the title. The check
// changes nothing and never stops an insertion; it only warns (source
// 50001): reason 39 when the template has no "Title", and reason 40 quoting
// each value whose first ":" does not stand at position 2, in value order.
// The two characters are not compared with any language list.
//
// Traces (verbose flag): "make_title(): no title in template" and
// "make_title(): no language in title: " with the value.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_MAKETITLE_H
#define ZR_API_CPLUSPLUS_PRIVATE_MAKETITLE_H

#include "api/cplusplus/private/errorprivate.h"
#include "common/server/attributelist.h"

// Warnings only; nothing is sent (the check needs no connection).
ErrorPrivate make_title(const AttributeList& templ);

#endif
