// The argument decoding of the database server's requests, apart from the
// handlers so that it can be tested and fuzzed on its own.
//
// Every text argument is read with the open request's remaining bytes as
// its bound, so a request can never make a read run past its own end; a
// request whose arguments are cut short, lack a NUL, or do not convert
// leaves the stream failed for the rest of that request (the caller answers
// the failure reply of the request's form and goes on with the next one).
//
// IDENTIFY (code 22) arguments: flag i, user s, password text s, client
// information s, host s.
//
// Credential lines: the password text of the trusted identification forms
// is lines "Key=value" separated by line feeds; credentialLine finds a key
// in any position (first match), credentialLines collects every non-empty
// value of a key. No value is ever logged here.
#ifndef ZR_SERVER_LUMASTORE_FRONT_DBFRONTARGS_H
#define ZR_SERVER_LUMASTORE_FRONT_DBFRONTARGS_H

#include <cstdint>

#include "common/Dispatch/rpcstream.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

struct IdentifyArgs {
  int32_t flag = 0;
  RString user;
  RString password;
  RString info;
  RString host;
};

// True when every argument was read whole.
bool readIdentifyArgs(rpcstream& s, IdentifyArgs& out);

// The value of the first line that starts with key ("Value="); false when
// no line does.
bool credentialLine(const RString& text, const char* key, RString& value);
// Every non-empty value of the lines that start with key, into values.
void credentialLines(const RString& text, const char* key, RStringSet& values);

#endif
