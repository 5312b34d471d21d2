// Base64 helpers for HTTP Basic credentials.
//
// Alphabet: "A-Za-z0-9+/" (the standard alphabet), "=" as padding. Encoding
// inserts no line breaks. Decoding never fails: it skips leading blanks and
// tabs, then decodes the longest run of alphabet characters that follows;
// the first other byte ("=", CR, LF, NUL, any byte of 128 or more, ...) ends
// the run and nothing after it is looked at. Padding is not needed and not
// checked. A short last group yields one byte (one or two characters) or two
// bytes (three characters).
//
// The decoding table (256 entries: alphabet position, or 64 for any other
// byte) is built on first use; base64_init builds it ahead of time, and
// building it again gives the same table.
#ifndef ZR_COMMON_HTTP_BASE64_H
#define ZR_COMMON_HTTP_BASE64_H

#include <cstdint>

#include "common/utils/str.h"

// Most input bytes base64_encode_string takes (64 characters of output).
const int32_t kBase64StringLimit = 48;

void base64_init();

// Characters that encoding n bytes gives, without the terminating NUL.
constexpr int32_t base64_encoded_length(int32_t n) { return (n + 2) / 3 * 4; }

// Writes the encoding of n bytes and a NUL into out, which holds at least
// base64_encoded_length(n) + 1 bytes; returns the characters written
// (without the NUL).
int32_t base64_encode(const char* bytes, int32_t n, char* out);

// Decodes the NUL-terminated text into out; returns the number of bytes,
// never more than capacity: a run that would decode to more is cut to the
// characters whose bytes fit, giving exactly capacity correct bytes.
int32_t base64_decode(const char* text, char* out, int32_t capacity);

// The encoding of s's bytes. REQUIRES: s.length() <= kBase64StringLimit
// (fatal assertion otherwise).
RString base64_encode_string(const RString& s);

// The whole decoded run of s, however long: nothing is cut off.
RString base64_decode_string(const RString& s);

#endif
