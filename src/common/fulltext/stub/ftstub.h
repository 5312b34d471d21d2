// FtStub: the session's client of the full-text server (seekwell).
//
// So far a placeholder with the real constructor's arguments: it makes no
// connection, and every operation answers false with error 1, as for an
// unreachable server. The full-text client replaces it here with the same
// names. Counted (FtStubPtr): the session reader holds it.
#ifndef ZR_COMMON_FULLTEXT_STUB_FTSTUB_H
#define ZR_COMMON_FULLTEXT_STUB_FTSTUB_H

#include <cstdint>

#include "common/utils/refcount.h"
#include "common/utils/str.h"

class FtStub : public virtual RefCounted {
 public:
  enum { kOk = 0, kConnection = 1 };

  // host and port of the server; openNow: connect at once (false: on the
  // first operation); binary: the encoding wished for.
  FtStub(const RString& host, int32_t port, bool openNow, bool binary);
  ~FtStub() override;
  FtStub(const FtStub&) = delete;
  FtStub& operator=(const FtStub&) = delete;

  // Removes the object of record from the full-text index.
  bool removeNoText(const RString& record);
  // The error of the last operation: 0 none, 1 connection failed or lost.
  int32_t error() const { return error_; }

  const RString& host() const { return host_; }
  int32_t port() const { return port_; }

 private:
  RString host_;
  int32_t port_;
  bool binary_;
  int32_t error_;
};
typedef SmartPtr<FtStub> FtStubPtr;

#endif
