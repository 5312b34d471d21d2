// Directory requests from the API: execute_zrdap reads the whole request
// content and hands its bytes, unchanged, to the session server (request
// 92); the reply text comes back as a string content in response.
//
// Results: empty on success; the reasons of a request content that fails
// while read (nothing sent); the interface error of the stub's code followed
// by API reason 84 for a failed exchange (a server of protocol 733 or lower
// among them: 37, nothing sent); API reason 84 alone for a request without
// a content implementation (nothing sent). response is set only on success.
// No state survives a call.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_EXECUTEZRDAP_H
#define ZR_API_CPLUSPLUS_PRIVATE_EXECUTEZRDAP_H

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/server/kvstub.h"

ErrorPrivate execute_zrdap(KvStub& stub, ContentImplPtr request, ContentImplPtr& response);

#endif
