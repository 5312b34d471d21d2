// The credential lines of the identification (the arguments themselves are
// decoded by the protocol's table, common/server/dbprotocol.h).
//
// Credential lines: the password text of the trusted identification forms
// is lines "Key=value" separated by line feeds; credentialLine finds a key
// in any position (first match), credentialLines collects every non-empty
// value of a key. No value is ever logged here.
#ifndef ZR_SERVER_LUMASTORE_FRONT_DBFRONTARGS_H
#define ZR_SERVER_LUMASTORE_FRONT_DBFRONTARGS_H

#include <cstdint>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// The value of the first line that starts with key ("Value="); false when
// no line does.
bool credentialLine(const RString& text, const char* key, RString& value);
// Every non-empty value of the lines that start with key, into values.
void credentialLines(const RString& text, const char* key, RStringSet& values);

#endif
