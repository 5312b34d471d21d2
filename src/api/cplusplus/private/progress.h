// The text of a progress entry: what ZR_API_KVCSP::setProgress sends and
// getProgress reads back (requests 88 and 89). The server keeps the text
// as it is, but for one line: the database server turns the line
// "ZR_State=INPROGRESS" into "ZR_State=ERROR" when the job reporting
// through the entry has gone (see server/lumastore/dbprogress.h); this is
// its one home.
//
// The text is an object record (AttributeList::toRecord: one "name=value"
// line a value, names in byte order) holding the entry's own attributes
// and its two reason lists: message reason i as "ZR_Message" + i, error
// reason i as "ZR_Error" + i (i in decimal from 0, no gaps). A reason's
// value is its source and code in decimal and its quote, joined by ";"
// ("50001;28;" for an empty quote); carriage returns and line feeds of the
// quote are dropped. A list is written only when it is an error (its last
// reason has type 0); otherwise it is left out whole. A name the object
// already holds gets the reason's value as a further value.
//
// Reading takes "ZR_Message0", "ZR_Message1", ... up to the first missing
// index (a later index stays an attribute), each through its first value:
// the source up to the first ";" (the whole value without one), the code up
// to the next ";" or the end, and everything after the second ";" as the
// quote (which may hold ";"). Source and code are read like strtol with
// base 0 ("abc" is 0, "0x10" 16, "010" 8). A reason read back is an error
// (type 0) with an empty source name, no positions, no file. The same for
// "ZR_Error". The attributes read are removed from the list.
//
// Trace lines go to the verbose log under "DEB_API_PROGRESS" (see the
// functions).
#ifndef ZR_API_CPLUSPLUS_PRIVATE_PROGRESS_H
#define ZR_API_CPLUSPLUS_PRIVATE_PROGRESS_H

#include "api/cplusplus/private/errorprivate.h"
#include "common/server/attributelist.h"
#include "common/utils/str.h"

// The entry text of attributes with messages and errors added as above.
// Traces "ZR_API_KVCSP::setProgress(): Progress message set" before each
// list written, "ZR_API_KVCSP::setProgress(): " name=value per reason
// attribute, and "ZR_API_KVCSP::setProgress(): Progress object: " with the
// whole text.
RString progress_text(const AttributeList& attributes, const ErrorPrivate& messages,
                      const ErrorPrivate& errors);

// Splits an entry text into the message and error lists (in index order)
// and the other attributes as the object constructor from record text keeps
// them: synthetic attributes dropped, "TType" with its first value only. Traces
// "ZR_API_KVCSP::getProgress(): Progress object: " with the text; per name
// looked up for messages "Key: ", per value "Message found: " or "Error
// found: ", then "Source: ", "Code: " and "Quote: " (each after
// "ZR_API_KVCSP::getProgress(): ").
void read_progress(const RString& text, AttributeList& attributes, ErrorPrivate& messages,
                   ErrorPrivate& errors);

#endif
