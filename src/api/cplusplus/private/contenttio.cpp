/*
 * Implements a content read from a TransparentBReadIO stream, with an optional known length. A
 * three-state machine drives it. CT_NORMAL forwards stream input to the registered user through
 * inputReady. Reaching a known length enters CT_EOFTIMER: the content stops listening to the
 * stream and a zero-interval timer gives the user one more contentReady call to read the final 0.
 * CT_EOF is final until putback brings bytes back. The Cleanup kind drains unread bytes of a known
 * length when the last share goes; the NoCleanup kind leaves them on the stream.
 */
#include "api/cplusplus/private/contenttio.h"

#include "api/cplusplus/private/apiassert.h"
#include "common/utils/zrassert.h"

namespace {

// Path text that every assertion and api_fail call in this file reports.
const char kPath[] = "src/api/cplusplus/private/contenttio";

std::string ptr(const void* p) { return zr_pointer_text(p); }

// Any value other than the two named states prints as CT_EOF.
const char* stateName(int state) {
  switch (state) {
    case ContentImpl_TIO::CT_NORMAL:
      return "CT_NORMAL";
    case ContentImpl_TIO::CT_EOFTIMER:
      return "CT_EOFTIMER";
    default:
      return "CT_EOF";
  }
}

}  // namespace

// A length of 0 starts at CT_EOF, so nothing is ever read. A length of -1 means unknown: the
// content then ends only when the stream read returns 0 or less.
ContentImpl_TIO::ContentImpl_TIO(const TransparentBReadIOPtr& io, int32_t length)
    : consumed_(0),
      length_(length),
      io_(io),
      user_(nullptr),
      state_(length == 0 ? CT_EOF : CT_NORMAL),
      timer_(new ZRTimer(TimeVal(0, 0), this)) {}

ContentImpl_TIO::~ContentImpl_TIO() {
  zr_trace("ContentImpl_TIO::~ContentImpl_TIO()");
  zr_tracef("ContentImpl_TIO::~ContentImpl_TIO() (%s)", stateName(state_));
  if (user_ != nullptr)
    api_fail(kPath, __LINE__, "ContentImpl_TIO::~ContentImpl_TIO(): still have a user (was: %s)",
             ptr(user_).c_str());
}

// Registers the content as the stream's reader, or drops it (only when it
// is the reader: the stream may serve another one by now).
void ContentImpl_TIO::listen_(bool on) {
  // The current reader is checked first, so registering twice or dropping another content's
  // registration never happens.
  TransparentIOUser* reader = io_->reader();
  if (on && reader != this)
    io_->registerInput(this);
  else if (!on && reader == this)
    io_->registerInput(nullptr);
}

bool ContentImpl_TIO::eof() {
  switch (state_) {
    case CT_NORMAL:
      return false;
    case CT_EOFTIMER:
    case CT_EOF:
      return true;
  }
  // Reached only for a state value outside the three cases.
  zr_assert_fail("ContentImpl_TIO::eof(): forgot one state", kPath, __LINE__);
}

int32_t ContentImpl_TIO::read(char* buffer, int32_t n) {
  switch (state_) {
    case CT_NORMAL:
      break;
    // The first read after reaching the length returns the 0 the user is waiting for. It stops the
    // pending timer so contentReady is not delivered again.
    case CT_EOFTIMER:
      if (user_ != nullptr && timer_->running()) timer_->stop();
      state_ = CT_EOF;
      return 0;
    case CT_EOF:
      return 0;
    default:
      zr_assert_fail("ContentImpl_TIO::read(): forgot one state", kPath, __LINE__);
  }
  int32_t want = n;
  // Example: length 100, consumed 90 and n=50 give want=10, so the stream is never read past this
  // content.
  if (length_ >= 0) {
    const int32_t left = length_ - consumed_;
    if (left < 0)
      api_fail(kPath, __LINE__, "ContentImpl_TIO::read(): having a negative number of bytes (%d)",
               left);
    // Nothing is left to read, so the content leaves the stream and ends without calling io_.
    if (left == 0) {
      zr_trace("ContentImpl_TIO::read(): do not have anything to read anymore");
      if (user_ != nullptr) listen_(false);
      state_ = CT_EOF;
      return 0;
    }
    zr_tracef("ContentImpl_TIO::read(): user wants %d, have %d", n, left);
    if (left < want) want = left;
  }
  ZR_ASSERT(io_.ok(), "ContentImpl_TIO::read(): nil io", kPath);
  const int32_t got = io_->read(buffer, want);
  // A 0 or negative stream result ends the content and is returned unchanged, so the caller can
  // tell a failure from the end.
  if (got <= 0) {
    if (got < 0) zr_tracef("ContentImpl_TIO::read(): read returned %d", got);
    state_ = CT_EOF;
    if (user_ != nullptr) listen_(false);
    return got;
  }
  zr_tracef("ContentImpl_TIO::read(): read %d bytes", got);
  consumed_ += got;
  // The stream will not signal input for this content any more once listen_(false) runs. The timer
  // alone lets a waiting user be called once more to see the end.
  if (length_ >= 0 && consumed_ == length_) {
    zr_trace("ContentImpl_TIO::read(): eof");
    state_ = CT_EOFTIMER;
    if (user_ != nullptr) {
      timer_->start();
      listen_(false);
    }
  }
  return got;
}

// The bytes go back into the stream itself, and any end state returns to CT_NORMAL because data is
// available again. In CT_EOF, no reader may be on the stream and no timer may run.
void ContentImpl_TIO::putback(const char* buffer, int32_t n) {
  zr_tracef("ContentImpl_TIO::putback(%d bytes)", n);
  if (n > consumed_)
    api_fail(kPath, __LINE__,
             "ContentImpl_TIO::putback(): cannot putback more than were consumed (%d>%d)", n,
             consumed_);
  ZR_ASSERT(io_.ok(), "ContentImpl_TIO::putback(): nil io", kPath);
  io_->putBack(buffer, n);
  consumed_ -= n;
  switch (state_) {
    case CT_NORMAL:
      return;
    case CT_EOFTIMER:
      if (user_ != nullptr) {
        if (timer_->running()) timer_->stop();
        listen_(true);
      }
      break;
    case CT_EOF:
      if (io_->reader() != nullptr)
        api_fail(kPath, __LINE__,
                 "ContentImpl_TIO::putback() (CT_EOF): still have a reader (was: %s)",
                 ptr(io_->reader()).c_str());
      ZR_ASSERT(!timer_->running(), "ContentImpl_TIO::putback() (CT_EOF): timer running", kPath);
      if (user_ != nullptr) listen_(true);
      break;
  }
  state_ = CT_NORMAL;
}

// Registering in CT_EOF is fatal, since no callback would ever come. In CT_NORMAL, stream
// listening follows whether a user is held. In CT_EOFTIMER, the timer does.
void ContentImpl_TIO::registerCallback(ContentImplUser* user) {
  zr_tracef("ContentImpl_TIO::registerCallback(%s)", ptr(user).c_str());
  if (user != nullptr) {
    if (user_ != nullptr)
      api_fail(kPath, __LINE__,
               "ContentImpl_TIO::registerCallback(%s): already have a user (namely, %s)",
               ptr(user).c_str(), ptr(user_).c_str());
    if (state_ == CT_EOF)
      zr_assert_fail("ContentImpl_TIO::registerCallback() (CT_EOF)", kPath, __LINE__);
    user_ = user;
  } else if (user_ != nullptr) {
    zr_tracef("ContentImpl_TIO::registerCallback(): unlinking (user was %s)", ptr(user_).c_str());
    user_ = nullptr;
  }
  switch (state_) {
    case CT_NORMAL:
      listen_(user_ != nullptr);
      break;
    case CT_EOFTIMER:
      if (user_ != nullptr) {
        if (!timer_->running()) timer_->start();
      } else if (timer_->running()) {
        timer_->stop();
      }
      break;
    case CT_EOF:
      break;
  }
}

// Example: length 100 with 30 consumed becomes length 70 with consumed 0. An unknown length stays
// -1.
void ContentImpl_TIO::catchupLength() {
  zr_trace("ContentImpl_TIO::catchupLength()");
  if (length_ >= 0)
    length_ -= consumed_;
  else
    zr_trace("ContentImpl_TIO::catchupLength(): length unknown, only setting consumed to 0");
  consumed_ = 0;
}

// The callback must come from this content's own stream, with a user held and in CT_NORMAL;
// anything else is fatal.
void ContentImpl_TIO::inputReady(TransparentIO* io) {
  zr_trace("ContentImpl_TIO::inputReady()");
  if (io != static_cast<TransparentIO*>(io_.ptr()))
    api_fail(kPath, __LINE__, "ContentImpl_TIO::inputReady(%s): not my io", ptr(io).c_str());
  if (user_ == nullptr)
    api_fail(kPath, __LINE__, "ContentImpl_TIO::inputReady(%s): no user to call back",
             ptr(io).c_str());
  if (state_ != CT_NORMAL)
    api_fail(kPath, __LINE__, "ContentImpl_TIO::inputReady() (%s)", stateName(state_));
  user_->contentReady(this);
}

// A content only reads, so an output callback is always fatal.
void ContentImpl_TIO::outputReady(TransparentIO* io) {
  api_fail(kPath, __LINE__, "ContentImpl_TIO::outputReady(%s)", ptr(io).c_str());
}

// The timer is not restarted here; the user's next read in CT_EOFTIMER moves the state to CT_EOF.
void ContentImpl_TIO::timerExpired(ZRTimer*, const TimeVal&) {
  zr_trace("ContentImpl_TIO::timerExpired()");
  if (state_ != CT_EOFTIMER)
    api_fail(kPath, __LINE__, "ContentImpl_TIO::timerExpired() (%s)", stateName(state_));
  ZR_ASSERT(user_ != nullptr, "ContentImpl_TIO::timerExpired() (CT_EOFTIMER): nil user", kPath);
  user_->contentReady(this);
}

// ---- the two kinds

ContentImpl_TIO_Cleanup::ContentImpl_TIO_Cleanup(const TransparentBReadIOPtr& io)
    : ContentImpl_TIO(io, -1) {
  zr_trace("ContentImpl_TIO_Cleanup::ContentImpl_TIO_Cleanup(io)");
}

ContentImpl_TIO_Cleanup::ContentImpl_TIO_Cleanup(const TransparentBReadIOPtr& io, int32_t length)
    : ContentImpl_TIO(io, length) {
  zr_trace("ContentImpl_TIO_Cleanup::ContentImpl_TIO_Cleanup(io,length)");
}

// Reads and discards the unread rest of a known length from the stream. It gives up quietly at the
// stream's end or on a failure.
void ContentImpl_TIO_Cleanup::cleanup() {
  if (user_ != nullptr)
    api_fail(kPath, __LINE__, "ContentImpl_TIO_Cleanup::cleanup(): still have a user (was: %s)",
             ptr(user_).c_str());
  // Example: length 500 with 200 consumed drains 300 bytes in chunks of at most kTioDrainChunk.
  // With length -1, left is negative and nothing is read.
  int32_t left = length_ - consumed_;
  zr_tracef("ContentImpl_TIO_Cleanup::cleanup(): have to clean %d bytes", left);
  ZR_ASSERT(io_.ok(), "ContentImpl_TIO_Cleanup::cleanup(): nil io", kPath);
  char scratch[kTioDrainChunk];
  while (left > 0) {
    const int32_t got = io_->read(scratch, left < kTioDrainChunk ? left : kTioDrainChunk);
    if (got < 1) {
      zr_tracef("ContentImpl_TIO_Cleanup::cleanup(): read() returned %d, giving up", got);
      return;
    }
    left -= got;
  }
}

ContentImpl_TIO_NoCleanup::ContentImpl_TIO_NoCleanup(const TransparentBReadIOPtr& io)
    : ContentImpl_TIO(io, -1) {
  zr_trace("ContentImpl_TIO_NoCleanup::ContentImpl_TIO_NoCleanup(io)");
}

ContentImpl_TIO_NoCleanup::ContentImpl_TIO_NoCleanup(const TransparentBReadIOPtr& io,
                                                     int32_t length)
    : ContentImpl_TIO(io, length) {
  zr_trace("ContentImpl_TIO_NoCleanup::ContentImpl_TIO_NoCleanup(io,length)");
}

// Unread bytes stay on the stream; only the check for a still-registered user is made.
void ContentImpl_TIO_NoCleanup::cleanup() {
  zr_trace("ContentImpl_TIO_NoCleanup::cleanup(): ignoring");
  if (user_ != nullptr)
    api_fail(kPath, __LINE__, "ContentImpl_TIO_NoCleanup::cleanup(): still have a user (was: %s)",
             ptr(user_).c_str());
}
