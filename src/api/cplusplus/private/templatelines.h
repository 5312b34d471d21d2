// check_template_lines: an insert record never gains lines from a value.
//
// Attribute lists built through the API keep the carriage returns and line
// feeds of the values the caller gave, and AttributeList::toRecord writes
// them as they are, so a value "x", a line feed and "Author=y" would reach
// the database as a line of its own. Every inserter checks its template
// (and the parameters it sends as a record) with this before it sends or
// hands on anything: a key or value holding a carriage return or a line
// feed is answered as the change command answers it, with the interface
// error 38 (source 1), and nothing is sent. Values the server sent never
// hold either.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_TEMPLATELINES_H
#define ZR_API_CPLUSPLUS_PRIVATE_TEMPLATELINES_H

#include "api/cplusplus/private/errorprivate.h"
#include "common/server/attributelist.h"

// Empty when no key or value of list holds a carriage return or a line
// feed; else one interface error 38, traced as "<who>: line break in
// \"<key>\"" under the verbose flag.
ErrorPrivate check_template_lines(const AttributeList& list, const char* who);

#endif
