// Content upload: an API content streamed to the document cache server over
// a data connection of the API's own.
//
// spool_content prepares, and does not start, a spool whose source reads
// the content and whose one sink writes the data connection. The stream the
// cache server receives is a document data header (a complete ZRDcHeader:
// version 1, type 7, compression 0, reference number 50001 and the
// content's length as "sz=", which ZRDcHeader writes only for a length
// above 0) and then the content's bytes in order.
//
// Spool shape: the source is a FromTransparentIO with FromArgs' defaults
// (no header of its own, chunks of 4096 bytes) and one initial chunk, the
// header text; its stream is a __ContentTIO__ over the content. The sink is
// a ToTransparentIO over the data connection: no time-out, at most 4096
// bytes per write, a cache of 10 blocks. Nothing is read from the content
// before Spooler::begin.
//
// Callers, in this order: spool_content; Spooler::begin on the returned
// spooler; the store request (KvStub::putDocument for a document,
// putVersion for a version) naming address's dotted text and port; keep the
// spooler until that request has returned (the bytes move while the stub
// waits for its reply in the event loop).
//
// Failures (one reason each, source 50001; out-parameters untouched):
//   5  the stub cannot tell the cache server's address (nothing connected);
//   6  the data connection cannot be made or negotiated.
// Traces (standard error, verbose flag): "spool_content():
// KvStub::stashkeepAddress() failed", "spool_content(): DcConnection error".
#ifndef ZR_API_CPLUSPLUS_PRIVATE_SPOOLCONTENT_H
#define ZR_API_CPLUSPLUS_PRIVATE_SPOOLCONTENT_H

#include <cstdint>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/Dispatch/transparentio.h"
#include "common/server/kvstub.h"
#include "common/spool/spooler.h"
#include "common/utils/socket.h"

// The reference number of the API's uploads.
const int32_t kUploadRefno = 50001;

typedef SmartPtr<Spooler> SpoolerPtr;

// On success spooler holds the unstarted spool and address the data
// connection's local end.
ErrorPrivate spool_content(KvStub& stub, const ContentPrivate& content, SpoolerPtr& spooler,
                           INETAddress& address);

// A TransparentIO over an API content, read-only. Reads go to the content's
// implementation directly (a ContentPrivate's read observer is not told).
// registerInput(user) registers this adapter on the content as its waiting
// user (null withdraws it); each contentReady becomes the reader's
// inputReady. write answers -1 for every count; registerOutput and egoist do
// nothing; doTheHack is a fatal assertion, as are a contentReady from
// another content or without a reader.
class __ContentTIO__ : public TransparentIO, public ContentImplUser {
 public:
  // REQUIRES: content has an implementation.
  explicit __ContentTIO__(const ContentPrivate& content);
  ~__ContentTIO__() override;

  void registerOutput(TransparentIOUser* user) override;
  void registerInput(TransparentIOUser* user) override;
  int read(void* buffer, int size) override;
  int write(const void* data, int length) override;
  void egoist(bool on) override;
  bool doTheHack(int action, void* argument) override;

  void contentReady(ContentImpl* content) override;

 private:
  ContentImplPtr impl_;
};

#endif
