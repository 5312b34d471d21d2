/*
 * Builds directory-protocol reasons and wraps each in an error list holding one reason.
 * make_zrdap_reason fixes the source and the error type; the error and nonfatal variants then fill
 * file, quote or positions, the nonfatal ones turning the type to warning, and all end in listOf.
 */
#include "api/cplusplus/zrdap/zrdaperror.h"

namespace {

// One reason becomes a one-element ReasonVector added to a fresh list.
ErrorPrivate listOf(const Reason& r) {
  ReasonVector one;
  one.append(r);
  ErrorPrivate e;
  e.add_reasons(one);
  return e;
}

}  // namespace

Reason make_zrdap_reason(int32_t source, int32_t code) {
  Reason r(code);
  r.source = source;
  r.type = Reason::kError;
  return r;
}

Reason make_zrdap_reason(int32_t code) { return make_zrdap_reason(kZrdapSource, code); }

ErrorPrivate make_zrdap_error(int32_t code) { return listOf(make_zrdap_reason(code)); }

ErrorPrivate make_zrdap_error(int32_t code, const RString& file, const RString& quote) {
  Reason r = make_zrdap_reason(code);
  r.file = file;
  r.quote = quote;
  return listOf(r);
}

ErrorPrivate make_zrdap_error(int32_t code, int32_t x, int32_t y) {
  Reason r = make_zrdap_reason(code);
  r.xpos = x;
  r.ypos = y;
  return listOf(r);
}

ErrorPrivate make_zrdap_nonfatal(int32_t code, const RString& quote) {
  Reason r = make_zrdap_reason(code);
  r.quote = quote;
  r.type = Reason::kWarning;
  return listOf(r);
}

ErrorPrivate make_zrdap_nonfatal(int32_t code, int32_t x, int32_t y) {
  Reason r = make_zrdap_reason(code);
  r.xpos = x;
  r.ypos = y;
  r.type = Reason::kWarning;
  return listOf(r);
}
