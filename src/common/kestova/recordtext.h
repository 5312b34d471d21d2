// Helpers over object records in text form.
//
// A record is one attribute a line, "Name=value", lines separated by a line
// feed. These helpers look things up in the text without parsing it into a
// structure. A key is an attribute name followed by "=" ("Title="); a line
// "begins with" a key when the key stands at the start of the text or right
// after a line feed. The value of a line is the text after the key up to the
// next line feed or the end. A key found inside a line ("Type=" within
// "DocumentType=..." or within a title) is never taken.
//
// Time lines: a line whose name is exactly TimeCreated, TimeModified,
// TimeOpen or TimeExpire; its value is "YYYY/MM/DD hh:mm:ss".
//
// recordKeys() holds the 28 shared key and type texts that request code,
// HTML and link-editing code and the API use to build and search records. It
// is built before main runs (and on first use, whichever comes first) and
// released at exit.
//
// None of the helpers reports errors: absence is a false result or a zero id.
// They only read the record, except the two time rewriters, which replace it.
#ifndef ZR_COMMON_KESTOVA_RECORDTEXT_H
#define ZR_COMMON_KESTOVA_RECORDTEXT_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// Members are named after their text ("GOid=" -> goidEq, "Title." ->
// titleDot, "Link" -> link).
struct RecordKeys {
  RecordKeys();

  RString objectIdEq, goidEq, protocolEq, hostEq, portEq, gopherTypeEq, positionEq, pathEq, nameEq,
      authorEq, timeCreatedEq, timeModifiedEq, timeOpenEq, timeExpireEq, documentTypeEq,
      collectionTypeEq, typeEq, titleEq, hintEq, keywordEq, titleDot, gerEq, engEq;
  RString link, anchor, document, collection, cluster;
};

const RecordKeys& recordKeys();

// The id of the record's first line beginning with "ObjectID=" (malformed
// text gives 0); false and out = 0 when no line begins with it.
bool objectIDOf(const RString& record, ObjectID& out);

// The value of the first line beginning with key; false, value unchanged,
// when there is none.
bool valueOf(const RString& record, const RString& key, RString& value);
// The same value, or the empty string.
RString valueOf(const RString& record, const RString& key);

// Inserts the value of every line beginning with key into values; returns
// the set's count afterwards (values it held before included).
int32_t allValuesOf(const RString& record, const RString& key, RStringSet& values);
// Appends those values in text order, duplicates kept; returns the count.
int32_t allValuesOf(const RString& record, const RString& key, RStringArray& values);

// From position, skips line feeds and reads one line, leaving position at its
// end. True with name (before the first '=') and value (after it) when the
// line has a '='; false at the end of the record or for a line without '='
// (name and value unchanged). Loops from position 0 thus stop at the end or
// at the first non-empty line without '='.
bool nextAttribute(const RString& record, int32_t& position, RString& name, RString& value);

// Rewrite the record: time values converted from local time to GMT (or
// back); empty lines and lines without '=' are dropped, the other lines kept
// as they are, joined by single line feeds with none after the last. A time
// value that does not read as a time is written as the conversion gives it.
void recordTimesToGMT(RString& record);
void recordTimesToLocal(RString& record);

#endif
