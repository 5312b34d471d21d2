/*
 * Drives one request. It reads the head through the shared content into a fresh parser and hands
 * the unparsed bytes back to the content. It then either passes parser and content to the protocol
 * object for the parsed version, or builds an error reply itself.
 */
#include "api/cplusplus/zrdap/szrdap.h"

#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/api/cplusplus/zrdap/szrdap";
const char kTopic[] = "SZRDAP";

}  // namespace

// Storage for the class constants, for any use that binds them to a reference.
constexpr int32_t SZRDAP::kHeadChunk;
constexpr int32_t SZRDAP::kNoProtocol;

SZRDAP::SZRDAP(const SZRDAProtocolUserPtr& protuser, ContentPrivate content)
    : protuser_(protuser), content_(content) {
  ZR_ASSERT(content_.impl().ok(), "SZRDAP::SZRDAP(): a content without implementation", kPath);
  ZR_VERBOSE(kTopic, "SZRDAP::SZRDAP() called with "
                         << static_cast<const void*>(content_.impl().ptr())
                         << " (length=" << content_.length() << ")");
}

SZRDAP::~SZRDAP() {}

ContentPrivate SZRDAP::doit() {
  ZR_ASSERT(!request_.ok(), "SZRDAP::doit(): called twice", kPath);
  request_ = new ZRDAPRequest();
  int32_t n = 0;
  int32_t c = 0;
  // Reading stops as soon as the head is complete, the parser fails, or the content fails or ends,
  // so body bytes are read only within the last chunk.
  while (!request_->complete() && request_->ok() && !content_.error().error() && !content_.eof()) {
    n = content_.read(buffer_, kHeadChunk);
    ZR_VERBOSE(kTopic, "SZRDAP::doit(): read " << n << " bytes from content");
    if (n < 1) {
      // A content that gives nothing before its end would be read forever.
      n = 0;
      c = 0;
      break;
    }
    c = request_->add_data(buffer_, n);
    ZR_VERBOSE(kTopic, "SZRDAP::doit(): ZRDAPRequest consumed " << c << " bytes");
  }
  // Only the last chunk can hold bytes past the head. If the head ends 100 bytes into a 512-byte
  // chunk, c is 100 and n is 512, so 412 bytes go back and the protocol reads the body from its
  // first byte.
  if (c < n) {
    ZR_VERBOSE(kTopic, "SZRDAP::doit(): putback " << n - c << " bytes");
    content_.putback(buffer_ + c, n - c);
  }
  content_.impl()->catchupLength();
  if (!request_->ok()) ZR_VERBOSE(kTopic, "SZRDAP::doit(): request not ok!");
  ZR_VERBOSE(kTopic, "SZRDAP::doit(): ZRDAPRequest:@" << request_->tracedText() << "@");

  const int32_t version = request_->version();
  if (version >= 0) protocol_ = SZRDAPBase::protocol(protuser_, version);
  if (protocol_.ok()) return protocol_->process(request_, content_);

  ZR_VERBOSE(kTopic, "SZRDAP::doit(): couldn't negotiate protocol version " << version);
  Reason r = SZRDAPBase::baseReason(kNoProtocol);
  r.xpos = version;
  ErrorPrivate error;
  error.add(r);
  return ContentPrivate(SZRDAPBase::errorReply(SZRDAPBase::highest_version_, error), nullptr);
}
