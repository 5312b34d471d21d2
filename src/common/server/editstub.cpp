#include "common/server/editstub.h"

EditStub::EditStub(const RString& host, int32_t port, bool binary, bool distributed, bool compress)
    : KvStub(host, port, binary, distributed, compress, kProtocolVersion) {}

EditStub::~EditStub() {}
