// EditStub: the client connection that the API and the HTML document
// operations use, a KvStub that always asks for protocol version 740.
//
// Built like KvStub's host-and-port form: it connects, negotiates the
// encoding (binary when the first flag is set), runs the ready handshake
// with the defaults of the distributed and compression flags (KVDISTRIBUTED
// and KVCOMPRESS override them) and identifies automatically, all inside
// the constructor. Afterwards error() is 0 when that worked and the failure's
// code otherwise (7 no connection, 40 the server is reorganising, ...).
//
// Counted (RefCounted through KvStub): hold it by EditStubPtr.
#ifndef ZR_COMMON_SERVER_EDITSTUB_H
#define ZR_COMMON_SERVER_EDITSTUB_H

#include <cstdint>

#include "common/server/kvstub.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class EditStub : public KvStub {
 public:
  static const int32_t kProtocolVersion = 740;

  EditStub(const RString& host, int32_t port, bool binary, bool distributed, bool compress);
  ~EditStub() override;
};

typedef SmartPtr<EditStub> EditStubPtr;

#endif
