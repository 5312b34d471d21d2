// ZR_API::init, the library's start-up, and the client what-string.
#include <cstdio>

#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/public/zr_api.h"
#include "common/errorhandler/messagehandler.h"
#include "common/kestova/kvwhat.h"
#include "common/kestova/uilanguage.h"
#include "common/server/kvstub.h"
#include "common/utils/refcount.h"
#include "common/utils/zrassert.h"

namespace {

// The library's own what-string, the client what-string until init accepts
// one.
const char kLibraryWhat[] = "@(#)[Orbelline] [API] ZR_API\t1.14 [Client API] [Development team]";

// Set when the library is loaded, so that a program that never calls init
// still identifies as an API client.
struct LibraryWhat {
  LibraryWhat() {
    if (KvStub::clientIdentification().length() == 0) KvStub::setClientIdentification(kLibraryWhat);
  }
} libraryWhat;

ZRMutexLock& startLock() {
  static ZRMutexLock* l = new ZRMutexLock;
  return *l;
}

// The handler of the last init; replaced by the next.
MessageHandler*& installedHandler() {
  static MessageHandler* h = nullptr;
  return h;
}

}  // namespace

ZR_API_init_Out ZR_API::init(const ZR_API_init_In& in) {
  ZRMutexGuard guard(startLock());
  ErrorPrivate reasons;
  MessageHandler* handler = new MessageHandler;
  if (in.resourceDirectory.length() > 0) {
    handler->setResourceDirectory(in.resourceDirectory.rstring_());
  } else if (in.argv0.length() > 0) {
    handler->setResourceDirectory(MessageHandler::locate_binary(in.argv0.rstring_()));
    setProgramName(in.argv0.rstring_(), nullptr);
  }
  Reason::initialize(handler);
  delete installedHandler();
  installedHandler() = handler;
  if (in.whatString.length() > 0) {
    if (KVWhat(in.whatString.rstring_()).ok()) {
      KvStub::setClientIdentification(in.whatString.rstring_());
    } else {
      if (verbose_flag) std::fprintf(stderr, "ZR_API::init(): bad OrbellineWhat format\n");
      reasons.add(make_api_warning(kBadWhatString));
    }
  }
  if (in.verbose != -1) verbose_flag = in.verbose;
  ZR_API_init_Out out;
  out.error = toApiError(reasons);
  return out;
}

const RString& ZR_API::whatString() { return KvStub::clientIdentification(); }
