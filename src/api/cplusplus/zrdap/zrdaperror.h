// The reasons that the directory protocol raises itself.
//
// Source 10004 (kZrdapSource): the directory values (an unreadable reason
// value reads as make_zrdap_reason(9)) and the protocol's own error values,
// built by make_zrdap_error (type 0, error) and make_zrdap_nonfatal (type 1,
// warning). Source 10005 (kZrdapBaseSource): the server-side protocol base
// (szrdapbase.h). Every reason made here has an empty source name and
// zero positions and line except for the fields its arguments fill.
#ifndef ZR_API_CPLUSPLUS_ZRDAP_ZRDAPERROR_H
#define ZR_API_CPLUSPLUS_ZRDAP_ZRDAPERROR_H

#include <cstdint>

#include "api/cplusplus/private/errorprivate.h"
#include "common/errorhandler/errorcollector.h"
#include "common/utils/str.h"

const int32_t kZrdapSource = 10004;
const int32_t kZrdapBaseSource = 10005;

// The code of an unreadable reason value (no "ZR_Reason_type=" line, or an
// incomplete value).
const int32_t kZrdapBadReason = 9;

// {source, code, type 0}.
Reason make_zrdap_reason(int32_t code);
Reason make_zrdap_reason(int32_t source, int32_t code);

// An error list of one reason of source 10004, type 0.
ErrorPrivate make_zrdap_error(int32_t code);
ErrorPrivate make_zrdap_error(int32_t code, const RString& file, const RString& quote);
ErrorPrivate make_zrdap_error(int32_t code, int32_t x, int32_t y);
// The same with type 1 (a warning).
ErrorPrivate make_zrdap_nonfatal(int32_t code, const RString& quote);
ErrorPrivate make_zrdap_nonfatal(int32_t code, int32_t x, int32_t y);

#endif
