/*
 * Implements the content streams. ContentPrivate is a counted share of one ContentImpl: it
 * forwards each call, tells its observer every read result, and runs cleanup when the last share
 * goes. The passive kinds keep their bytes in a string or behind an open file and track consumed
 * bytes so that putback can step back. ContentImpl_Error only carries its reasons. eat_content
 * drains an implementation into a string. ZR_API_Content wraps a heap-allocated ContentPrivate
 * whose empty state reads as a failed content.
 */
#include "api/cplusplus/private/content.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/cplusplus/private/apiassert.h"
#include "api/cplusplus/public/zr_api_content.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

namespace {

// Path text that every assertion and api_fail call in this file reports.
const char kPath[] = "src/api/cplusplus/private/content";

// Reason codes of content streams and of eat_content.
const int32_t kContentFileFailed = 1;
// Also reported by ZR_API_Content for a handle without implementation, so an unset handle and a
// ContentImpl_Error give the same reason.
const int32_t kContentNotProduced = 2;
const int32_t kContentTooLong = 3;
// These two belong to eat_content and are made with make_api_reason, not as content reasons.
const int32_t kEatReadFailed = 12;
const int32_t kEatEndedEarly = 13;

std::string ptr(const void* p) { return zr_pointer_text(p); }

}  // namespace

// ---- ContentPrivate

ContentPrivate::ContentPrivate() : observer_(nullptr) {}

// The observer may be nullptr; read then tells no one.
ContentPrivate::ContentPrivate(const ContentImplPtr& impl, ContentObserver* observer)
    : impl_(impl), observer_(observer) {
  ZR_ASSERT(impl_.ok(), "ContentPrivate::ContentPrivate(): nil impl", kPath);
}

ContentPrivate::ContentPrivate(const ContentPrivate& o) : impl_(o.impl_), observer_(o.observer_) {}

// A count of 1 means this holder owns the last reference, so cleanup runs before the SmartPtr lets
// the implementation go. Example: two ZR_API_Content copies share one impl with count 2; the first
// destruction skips cleanup and the second runs it.
ContentPrivate::~ContentPrivate() {
  if (impl_.ok() && impl_->count() == 1) {
    zr_trace("ContentPrivate::~ContentPrivate(): cleaning up");
    impl_->cleanup();
  }
}

int32_t ContentPrivate::length() const {
  ZR_ASSERT(impl_.ok(), "ContentPrivate::length(): no impl", kPath);
  return impl_->length();
}

int32_t ContentPrivate::consumed() const {
  ZR_ASSERT(impl_.ok(), "ContentPrivate::consumed(): no impl", kPath);
  return impl_->consumed();
}

bool ContentPrivate::eof() const {
  ZR_ASSERT(impl_.ok(), "ContentPrivate::eof(): no impl", kPath);
  return impl_->eof();
}

// The observer hears every result, including 0 at the end and negative failures, not just bytes
// actually delivered.
int32_t ContentPrivate::read(char* buffer, int32_t n) const {
  ZR_ASSERT(impl_.ok(), "ContentPrivate::read(): no impl", kPath);
  const int32_t got = impl_->read(buffer, n);
  if (observer_ != nullptr) observer_->bytesRead(got);
  return got;
}

void ContentPrivate::putback(const char* buffer, int32_t n) const {
  ZR_ASSERT(impl_.ok(), "ContentPrivate::putback(): no impl", kPath);
  impl_->putback(buffer, n);
}

const ErrorPrivate& ContentPrivate::error() const {
  ZR_ASSERT(impl_.ok(), "ContentPrivate::error(): no impl", kPath);
  return impl_->error();
}

// ---- ContentImpl_Passive

ContentImpl_Passive::ContentImpl_Passive()
    : user_(nullptr), timer_(new ZRTimer(TimeVal(0, 0), this)) {}

ContentImpl_Passive::~ContentImpl_Passive() {
  if (user_ != nullptr)
    api_fail(kPath, __LINE__,
             "ContentImpl_Passive::~ContentImpl_Passive(): still have a user (was: %s)",
             ptr(user_).c_str());
}

// A non-nil user is stored and starts the timer; a second user while one is held is fatal. Passing
// nullptr stops the timer only when a user is held, and is a no-op otherwise.
void ContentImpl_Passive::registerCallback(ContentImplUser* user) {
  zr_tracef("ContentImpl_Passive::registerCallback(%s)", ptr(user).c_str());
  if (user != nullptr) {
    if (user_ != nullptr)
      api_fail(kPath, __LINE__,
               "ContentImpl_Passive::registerCallback(%s): already have a user (namely, %s)",
               ptr(user).c_str(), ptr(user_).c_str());
    user_ = user;
    timer_->start();
    return;
  }
  if (user_ == nullptr) return;
  zr_trace("ContentImpl_Passive::registerCallback(): stopping timer");
  timer_->stop();
  user_ = nullptr;
}

// The timer is restarted before the call, so the user is called again on the next loop pass unless
// it unregisters inside contentReady, which stops the timer.
void ContentImpl_Passive::timerExpired(ZRTimer* timer, const TimeVal&) {
  if (user_ == nullptr)
    api_fail(kPath, __LINE__, "ContentImpl_Passive::timerExpired(%s): no user", ptr(timer).c_str());
  timer_->start();
  user_->contentReady(this);
}

// ---- ContentImpl_RString

ContentImpl_RString::ContentImpl_RString(const RString& text) : consumed_(0), text_(text) {
  zr_trace("ContentImpl_RString::ContentImpl_RString()");
}

int32_t ContentImpl_RString::length() { return text_.length(); }

int32_t ContentImpl_RString::consumed() { return consumed_; }

bool ContentImpl_RString::eof() { return consumed_ == text_.length(); }

// The read is clamped to what is left. Example: a text of 10 bytes with 8 consumed and n=5 gives
// got=2 and consumed 10, so eof() turns true and the next read returns 0.
int32_t ContentImpl_RString::read(char* buffer, int32_t n) {
  zr_tracef("ContentImpl_RString::read(%d bytes)", n);
  if (n < 0) api_fail(kPath, __LINE__, "ContentImpl_RString::read(): cannot read %d bytes", n);
  const int32_t available = text_.length() - consumed_;
  if (available < 0)
    api_fail(kPath, __LINE__, "ContentImpl_RString::read(): available: %d", available);
  const int32_t got = n < available ? n : available;
  if (got > 0) memcpy(buffer, text_.chars() + consumed_, static_cast<size_t>(got));
  consumed_ += got;
  zr_tracef("ContentImpl_RString::read(): had %d bytes", got);
  return got;
}

// The text still holds every byte, so putback ignores the buffer and only moves the position back.
void ContentImpl_RString::putback(const char*, int32_t n) {
  zr_tracef("ContentImpl_RString::putback(%d bytes)", n);
  if (n > consumed_)
    api_fail(kPath, __LINE__,
             "ContentImpl_RString::putback(): cannot putback more than were consumed (%d>%d)", n,
             consumed_);
  consumed_ -= n;
}

void ContentImpl_RString::cleanup() {
  zr_trace("ContentImpl_RString::cleanup()");
  if (user_ != nullptr)
    api_fail(kPath, __LINE__, "ContentImpl_RString::cleanup(): still have a user (was: %s)",
             ptr(user_).c_str());
}

// After this, length() is the unread rest. Example: 10 bytes with 4 consumed become a 6-byte text
// with consumed 0.
void ContentImpl_RString::catchupLength() {
  zr_trace("ContentImpl_RString::catchupLength()");
  text_ = text_.substrFrom(consumed_);
  consumed_ = 0;
}

// ---- ContentImpl_File

ContentImpl_File::ContentImpl_File(const RString& path)
    : consumed_(0), file_(path.chars(), O_RDONLY, 0666), length_(0) {
  zr_trace("ContentImpl_File::ContentImpl_File()");
  // On a failed open, length stays 0. eof() is then true at once and read returns -1 because
  // error_ is set.
  if (file_.notOpen()) {
    zr_tracef("ContentImpl_File::ContentImpl_File(): could not open file %s", path.chars());
    error_.add(make_content_reason_quote(kContentFileFailed, Environ::errorString(file_.error())));
    return;
  }
  // A file that cannot seek (a device, /proc/self/mem) keeps the length -1.
  const off_t end = file_.seek(0, SEEK_END);
  // Measuring the length moved the file position to the end, so it is rewound before any read.
  file_.seek(0, SEEK_SET);
  // Example: a file of 3 GiB passes INT32_MAX; it gets the reason with its byte count and length
  // -1, which makes eof() true.
  if (end > INT32_MAX) {
    zr_tracef("ContentImpl_File::ContentImpl_File(): %s is too long", path.chars());
    error_.add(make_content_reason_quote(kContentTooLong, std::to_string(end).c_str()));
    length_ = -1;
    return;
  }
  length_ = static_cast<int32_t>(end);
}

int32_t ContentImpl_File::length() { return length_; }

int32_t ContentImpl_File::consumed() { return consumed_; }

// An unknown length counts as the end here. eat_content does not look at eof; it reads until a
// read returns 0.
bool ContentImpl_File::eof() { return length_ < 0 || consumed_ == length_; }

int32_t ContentImpl_File::read(char* buffer, int32_t n) {
  zr_tracef("ContentImpl_File::read(%d bytes)", n);
  if (n < 0) api_fail(kPath, __LINE__, "ContentImpl_File::read(): cannot read %d bytes", n);
  // Once a reason is recorded, every read fails without touching the file, so a failure stays in
  // place.
  if (error_.error()) {
    zr_trace("ContentImpl_File::read(): already have an error");
    return -1;
  }
  // got 0 is the file's end and adds no reason; only a negative result records the C library's
  // text of the error.
  const int32_t got = file_.read(buffer, n);
  if (got > 0) {
    consumed_ += got;
  } else if (got < 0) {
    const int e = file_.error();
    zr_tracef("ContentImpl_File::read(): error reading from file (errno was: %d)", e);
    error_.add(make_content_reason_quote(kContentFileFailed, Environ::errorString(e)));
  } else {
    zr_trace("ContentImpl_File::read(): eof");
  }
  zr_tracef("ContentImpl_File::read(): had %d bytes", got);
  return got;
}

// The bytes are read again from the file: the buffer is ignored and the file position moves back
// by n.
void ContentImpl_File::putback(const char*, int32_t n) {
  zr_tracef("ContentImpl_File::putback(%d bytes)", n);
  if (n > consumed_)
    api_fail(kPath, __LINE__,
             "ContentImpl_File::putback(): cannot putback more than were consumed (%d>%d)", n,
             consumed_);
  consumed_ -= n;
  file_.seek(-static_cast<off_t>(n), SEEK_CUR);
}

void ContentImpl_File::cleanup() {
  zr_trace("ContentImpl_File::cleanup()");
  if (user_ != nullptr)
    api_fail(kPath, __LINE__, "ContentImpl_File::cleanup(): still have a user (was: %s)",
             ptr(user_).c_str());
}

// Unlike the string kind, nothing is discarded: the file position already sits after the consumed
// bytes, so only the counts shift.
void ContentImpl_File::catchupLength() {
  zr_trace("ContentImpl_File::catchupLength()");
  length_ -= consumed_;
  consumed_ = 0;
}

// ---- ContentImpl_Error

ContentImpl_Error::ContentImpl_Error() {
  zr_trace("ContentImpl_Error::ContentImpl_Error()");
  error_.add(make_content_reason(kContentNotProduced));
}

ContentImpl_Error::ContentImpl_Error(const ErrorPrivate& reasons) {
  zr_trace("ContentImpl_Error::ContentImpl_Error(ErrorPrivate)");
  // An empty reason list here would make a failed content report no error, so it is refused.
  ZR_ASSERT(reasons.error(),
            "ContentImpl_Error::ContentImpl_Error(): this must only be used for *real* errors",
            kPath);
  error_.add_error(reasons);
}

// Every read fails, whatever is asked, and nothing is written to the buffer.
int32_t ContentImpl_Error::read(char*, int32_t) { return -1; }

// ---- eat_content

ErrorPrivate eat_content(const ContentPrivate& content, RString& out) {
  ZR_ASSERT(content.impl().ok(), "eat_content(): nil content", kPath);
  ContentImpl* impl = content.impl().ptr();
  ErrorPrivate result;
  char scratch[kEatChunk];
  // The length is read once, before any bytes are pulled, and picks one of the two loops below.
  const int32_t length = impl->length();
  int32_t read = 0;
  // A length of 0 also takes this path; for a string the first read returns 0, giving an empty
  // success. A ContentImpl_Error has length -1, and its first read of -1 ends here with reason 12.
  if (length < 1) {
    // Unknown length (or none): the end is a read of 0. A failing read is
    // no end: the body would look complete and shorter than it is.
    for (;;) {
      const int32_t got = impl->read(scratch, kEatChunk);
      if (got == 0) return result;
      if (got < 0) break;
      out.append(scratch, got);
      read += got;
    }
    zr_tracef("eat_content(): error reading content (having read %d bytes", read);
    return result.add(make_api_reason(kEatReadFailed));
  }
  // At most kEatChunk bytes are asked per read. Example: a length of 2500 is read as 1024, 1024
  // and 452 bytes.
  int32_t left = length;
  while (left > 0) {
    const int32_t got = impl->read(scratch, left < kEatChunk ? left : kEatChunk);
    if (got < 0) {
      zr_tracef("eat_content(): error reading content (having read %d bytes", read);
      return result.add(make_api_reason(kEatReadFailed));
    }
    if (got == 0) {
      zr_tracef("eat_content(): unexpected eof reading content (having read %d bytes", read);
      return result.add(make_api_reason(kEatEndedEarly));
    }
    out.append(scratch, got);
    read += got;
    left -= got;
  }
  return result;
}

// No implementation, or an implementation without reasons, gives an empty result; otherwise the
// content's own reasons are copied.
ErrorPrivate content_failure(const ContentPrivate& content) {
  if (!content.impl().ok() || !content.error().error()) return ErrorPrivate();
  return content.error();
}

// ---- ZR_API_Content

ZR_API_Content::ZR_API_Content() : impl_ptr_(new ContentPrivate) {}

// Contents built by the public constructors have no observer.
ZR_API_Content::ZR_API_Content(const ZR_API_String& text)
    : impl_ptr_(new ContentPrivate(new ContentImpl_RString(text.rstring_()), nullptr)) {}

ZR_API_Content::ZR_API_Content(ZR_API_ContentFile, const ZR_API_String& path)
    : impl_ptr_(new ContentPrivate(new ContentImpl_File(path.rstring_()), nullptr)) {}

ZR_API_Content::ZR_API_Content(const ContentPrivate& p) : impl_ptr_(new ContentPrivate(p)) {}

ZR_API_Content::ZR_API_Content(const ZR_API_Content& o)
    : impl_ptr_(new ContentPrivate(*o.impl_ptr_)) {}

ZR_API_Content& ZR_API_Content::operator=(const ZR_API_Content& o) {
  if (this == &o) return *this;
  // The share is taken first: releasing ours must not clean up theirs.
  ContentPrivate* fresh = new ContentPrivate(*o.impl_ptr_);
  // The old share is released only after the new one exists, so a shared implementation never
  // drops to the last reference in between.
  delete impl_ptr_;
  impl_ptr_ = fresh;
  return *this;
}

ZR_API_Content::~ZR_API_Content() { delete impl_ptr_; }

// A handle without implementation (a content never set, or that of a
// refused answer) reads as a failed content: length -1, nothing consumed,
// at its end, every read -1, and the reason 50002.2.
int ZR_API_Content::length() const { return unset_() ? -1 : impl_ptr_->length(); }

// An unset handle is treated as a content that delivered nothing.
int ZR_API_Content::consumed() const { return unset_() ? 0 : impl_ptr_->consumed(); }

bool ZR_API_Content::eof() const { return unset_() || impl_ptr_->eof(); }

// A nil ContentPrivate pointer is fatal here, while a ContentPrivate without implementation just
// reads -1.
int ZR_API_Content::read(char* buffer, int n) {
  ZR_ASSERT(impl_ptr_ != nullptr, "ZR_API_Content::read(): no implementation", kPath);
  return unset_() ? -1 : impl_ptr_->read(buffer, n);
}

// True only for a handle with an implementation whose reason list is empty.
bool ZR_API_Content::ok() const { return !unset_() && !impl_ptr_->error().error(); }

ZR_API_Error ZR_API_Content::error() const {
  // The unset case builds a fresh error on each call; it is not stored.
  return toApiError(unset_() ? make_content_error(kContentNotProduced) : impl_ptr_->error());
}

// Assumes impl_ptr_ is non-null, which every constructor and assignment above ensures.
bool ZR_API_Content::unset_() const { return !impl_ptr_->impl().ok(); }
