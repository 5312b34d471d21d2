#include "common/server/editstub.h"

EditStub::EditStub(const RString& host, int32_t port, bool binary, bool distributed, bool compress)
    : KvStub(host, port, binary, distributed, compress, kProtocolVersion) {}

EditStub::~EditStub() {}

bool EditStub::getHTMLText(const HTMLTextRequest& request, RString& out) {
  (void)request;
  (void)out;
  return false;
}

bool EditStub::getHTMLText(const RString& record, RString& out, bool withHead) {
  HTMLTextRequest request(record);
  request.setWithHead(withHead);
  return getHTMLText(request, out);
}
