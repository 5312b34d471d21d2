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
// HTML rendering: getHTMLText builds the HTML page of a stored document from
// its object record, its stored text and its anchors. Not built yet: both
// forms answer false for every request (out untouched), as they do for a
// record whose "MimeType=" is not "text/html" or a failed fetch.
//
// Counted (RefCounted through KvStub): hold it by EditStubPtr.
#ifndef ZR_COMMON_SERVER_EDITSTUB_H
#define ZR_COMMON_SERVER_EDITSTUB_H

#include <cstdint>

#include "common/server/kvstub.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

// The argument of EditStub::getHTMLText: the document's object record text,
// withHead (true: the whole page with its head; false: the stored text as
// it is) and forBrowser (links in the form for ordinary web browsers rather
// than for the system's own clients). Built with withHead true and
// forBrowser false.
class HTMLTextRequest {
 public:
  explicit HTMLTextRequest(const RString& record) : record_(record) {}

  const RString& record() const { return record_; }
  bool withHead() const { return withHead_; }
  void setWithHead(bool on) { withHead_ = on; }
  bool forBrowser() const { return forBrowser_; }
  void setForBrowser(bool on) { forBrowser_ = on; }

 private:
  RString record_;
  bool withHead_ = true;
  bool forBrowser_ = false;
};

class EditStub : public KvStub {
 public:
  static const int32_t kProtocolVersion = 740;

  EditStub(const RString& host, int32_t port, bool binary, bool distributed, bool compress);
  ~EditStub() override;

  // The page for request in out; false when it cannot be built.
  bool getHTMLText(const HTMLTextRequest& request, RString& out);
  // The same for a request over record with withHead as given and
  // forBrowser false.
  bool getHTMLText(const RString& record, RString& out, bool withHead);
};

typedef SmartPtr<EditStub> EditStubPtr;

#endif
