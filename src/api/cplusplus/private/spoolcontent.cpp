/*
 * Builds an upload spool that streams an API content to the document cache server. spool_content
 * writes a header block, wraps the content in __ContentTIO__ as the spool's source and opens a
 * data connection as its sink. __ContentTIO__ forwards the content's ready callback to the spool's
 * reader, so data is pulled only as the content reports more available.
 */
#include "api/cplusplus/private/spoolcontent.h"

#include <cstdio>

#include "common/doccache/common/dcfactory.h"
#include "common/kestova/zrdcheader.h"
#include "common/spool/fromtio.h"
#include "common/spool/to.h"
#include "common/utils/buffer.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/api/cplusplus/private/spoolcontent";

}  // namespace

__ContentTIO__::__ContentTIO__(const ContentPrivate& content) : impl_(content.impl()) {
  ZR_ASSERT(impl_.ok(), "__ContentTIO__::__ContentTIO__(): no impl", kPath);
}

__ContentTIO__::~__ContentTIO__() {
  // A reader still registered would leave the content calling a freed user.
  if (reader_ != nullptr) impl_->registerCallback(nullptr);
}

void __ContentTIO__::registerOutput(TransparentIOUser*) {}

void __ContentTIO__::registerInput(TransparentIOUser* user) {
  reader_ = user;
  // The adapter, not the user, is registered on the content, so contentReady can check its origin
  // before forwarding to the user.
  impl_->registerCallback(user != nullptr ? this : nullptr);
}

// Returns whatever count the implementation returns; the adapter adds no buffering.
int __ContentTIO__::read(void* buffer, int size) {
  return impl_->read(static_cast<char*>(buffer), size);
}

int __ContentTIO__::write(const void*, int) { return -1; }

void __ContentTIO__::egoist(bool) {}

bool __ContentTIO__::doTheHack(int action, void*) {
  char message[96];
  std::snprintf(message, sizeof message,
                "__ContentTIO__::doTheHack(action=%d): not supposed to be called", action);
  zr_assert_fail(message, kPath, __LINE__);
}

void __ContentTIO__::contentReady(ContentImpl* content) {
  ZR_ASSERT(content == impl_.ptr(), "__ContentTIO__::contentReady(): not mine", kPath);
  ZR_ASSERT(reader_ != nullptr, "__ContentTIO__::contentReady(): no reader registered", kPath);
  reader_->inputReady(this);
}

ErrorPrivate spool_content(KvStub& stub, const ContentPrivate& content, SpoolerPtr& spooler,
                           INETAddress& address) {
  ErrorPrivate e;
  // spool stays local until the end, so the caller's spooler is set only on success.
  SpoolerPtr spool(new Spooler);

  ZRDcHeader header(0);
  header.refno(kUploadRefno);
  header.size(content.impl()->length());
  OBuffer bytes;
  header.write(bytes);
  const int32_t n = bytes.length();
  char* block = bytes.release();

  FromTIOArgs args;
  args.data.append(SpoolDataPtr(block, n, SpoolDataPtr::kHeader));
  args.io = TransparentIOPtr(new __ContentTIO__(content));
  spool->from(FromPtr(new FromTransparentIO(args)));

  INETAddress cache;
  // The cache address is asked for only after the source is built; on failure the prepared spool
  // is dropped with the local pointer.
  if (!stub.stashkeepAddress(cache)) {
    zr_trace("spool_content(): KvStub::stashkeepAddress() failed");
    return e.add(make_api_reason(5));
  }
  DcConnectionPtr connection = DcConnectionFactory::instance()->make(cache, nullptr);
  if (connection->errorKind() != 0) {
    zr_trace("spool_content(): DcConnection error");
    return e.add(make_api_reason(6));
  }
  address = connection->attributes().thisAddress;
  spool->to(ToPtr(new ToTransparentIO(nullptr, TransparentIOPtr(connection.ptr()), -1, 4096, 10)));
  spooler = spool;
  return e;
}
