/*
 * Runs one directory request: it reads the whole request content into a string, passes the string
 * to the stub's executeZRDAP, and wraps the reply text in a new string content.
 */
#include "api/cplusplus/private/executezrdap.h"

#include <cstdio>

#include "common/utils/zrassert.h"

ErrorPrivate execute_zrdap(KvStub& stub, ContentImplPtr request, ContentImplPtr& response) {
  if (verbose_flag) std::fprintf(stderr, "execute_zrdap()\n");
  if (!request.ok()) {
    std::fprintf(stderr, "execute_zrdap(): request content not ok!\n");
    return make_api_error(84);
  }
  if (verbose_flag)
    std::fprintf(stderr, "execute_zrdap(): request content length=%d\n",
                 static_cast<int>(request->length()));
  RString text;
  const ErrorPrivate read = eat_content(ContentPrivate(request, nullptr), text);
  if (read.error()) return read;
  RString reply;
  if (!stub.executeZRDAP(text, reply)) {
    if (verbose_flag)
      std::fprintf(stderr, "execute_zrdap(): EditStub::executeZRDAP() returned false!\n");
    // The stub's own error number comes first, then API reason 84, which is the list's last reason
    // and so makes the result an error.
    ErrorPrivate result = make_interface_error(stub.error());
    result.add(make_api_reason(84));
    return result;
  }
  response = ContentImplPtr(new ContentImpl_RString(reply));
  return ErrorPrivate();
}
