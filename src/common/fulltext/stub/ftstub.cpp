// Full-text client placeholder: no server is reached yet.
#include "common/fulltext/stub/ftstub.h"

FtStub::FtStub(const RString& host, int32_t port, bool /*openNow*/, bool binary)
    : host_(host), port_(port), binary_(binary), error_(kOk) {}

FtStub::~FtStub() {}

bool FtStub::removeNoText(const RString& /*record*/) {
  error_ = kConnection;
  return false;
}
