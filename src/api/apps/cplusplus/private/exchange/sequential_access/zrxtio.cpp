/*
 * Turns the base64 text of one CONTENT element into a byte stream, using a seven-state machine
 * keyed on three things: whether a reader is registered, whether the queue holds decoded pieces,
 * and whether eof_ (the end tag) has been seen. When a read finds the queue empty, fill_ reads one
 * piece from input_ and feeds it to the parser. The parser calls back into handleContentCallback,
 * which decodes the text and queues the bytes, and into handleEndCallback, which sets eof_.
 * collect_ then copies bytes out of the queue front, tracking progress with frontUsed_. In
 * non-blocking mode the stream either listens on input_ as its reader or keeps a zero-interval
 * timer running so that timerExpired calls the reader again; registerInput switches between these
 * modes. Every failure goes through fail_ to S_ERROR.
 */
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxtio.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/exchange/utils/zrbytestring.h"
#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {

const char* const kPath = "src/api/apps/cplusplus/private/exchange/sequential_access/ZRXTIO";
const char* const kTopic = "DEB_ZRX_TIO";

// Wraps a failing ZR_ASSERT so that callers can build the message as a std::string; the assertion
// names kPath.
void fatal(const std::string& message) { ZR_ASSERT(false, message.c_str(), kPath); }

}  // namespace

// Gives the enumerator name of a state for log and assertion text; any other value gives
// "unknown".
const char* ZRXTIO::stateName(int state) {
  switch (state) {
    case S_BLOCK_NODATA:
      return "S_BLOCK_NODATA";
    case S_BLOCK_DATA:
      return "S_BLOCK_DATA";
    case S_BLOCK_EOF:
      return "S_BLOCK_EOF";
    case S_NONBLOCK_NODATA:
      return "S_NONBLOCK_NODATA";
    case S_NONBLOCK_DATA:
      return "S_NONBLOCK_DATA";
    case S_NONBLOCK_EOF:
      return "S_NONBLOCK_EOF";
    case S_ERROR:
      return "S_ERROR";
    default:
      return "unknown";
  }
}

// The stream starts in S_BLOCK_NODATA with an empty queue. The timer is created here but runs only
// while a reader is registered and data or the end is pending.
ZRXTIO::ZRXTIO(const TransparentIOPtr& input, ZRXSequentialParser* parser)
    : input_(input),
      parser_(parser),
      state_(S_BLOCK_NODATA),
      readError_(false),
      frontUsed_(0),
      eof_(false) {
  ZR_ASSERT(input_.ptr() != nullptr, "ZRXTIO::ZRXTIO(): no input", kPath);
  ZR_ASSERT(parser_ != nullptr, "ZRXTIO::ZRXTIO(): no parser", kPath);
  setName("CONTENT");
  timer_ = new ZRTimer(TimeVal(0, 0), this);
  // The decoder starts from a reset state; handleContentCallback then feeds it every piece in
  // arrival order.
  decoder_.reset();
}

// Registration on input_ exists only in S_NONBLOCK_NODATA, so it is removed only there; otherwise
// input_ could call back a destroyed object.
ZRXTIO::~ZRXTIO() {
  if (timer_->running()) timer_->stop();
  if (state_ == S_NONBLOCK_NODATA) input_->registerInput(nullptr);
}

// The interval is reset to zero before every start, so timerExpired comes on the next pass of the
// event loop.
void ZRXTIO::startTimer_() {
  timer_->adjust(TimeVal(0, 0));
  timer_->start();
}

void ZRXTIO::stopTimer_() { timer_->stop(); }

// S_BLOCK_DATA with an empty queue would make the next read hit its fatal "no data" check. So if
// the first text decoded to zero bytes, the stream stays in S_BLOCK_NODATA and the next read fills
// from input_.
void ZRXTIO::setState(int state) {
  if (state == S_BLOCK_DATA && queue_.empty()) {
    ZR_VERBOSE(kTopic, "ZRXTIO::setState(S_BLOCK_DATA): no data, stays " << stateName(state_));
    return;
  }
  state_ = state;
}

// The stream is read-only, so an output registration is accepted and ignored.
void ZRXTIO::registerOutput(TransparentIOUser*) {}

// A null user returns the stream to blocking mode, keeping its data or end condition and undoing
// the wait on input_ or the timer. A non-null user starts non-blocking mode: with nothing pending,
// the stream listens on input_; with data or the end pending, it starts the timer so the reader is
// called on the next loop pass.
void ZRXTIO::registerInput(TransparentIOUser* user) {
  ZR_VERBOSE(kTopic, "ZRXTIO::registerInput(" << zr_pointer_text(user).c_str() << ") ("
                                              << stateName(state_) << ")");
  if (user == nullptr) {
    reader_ = nullptr;
    switch (state_) {
      case S_NONBLOCK_NODATA:
        input_->registerInput(nullptr);
        state_ = S_BLOCK_NODATA;
        break;
      case S_NONBLOCK_DATA:
        stopTimer_();
        state_ = S_BLOCK_DATA;
        break;
      case S_NONBLOCK_EOF:
        stopTimer_();
        state_ = S_BLOCK_EOF;
        break;
      default:
        break;
    }
    return;
  }
  // Only one reader at a time; a second registration without first removing the reader is a
  // programming error.
  if (reader_ != nullptr) {
    fatal("ZRXTIO::registerInput(" + zr_pointer_text(user) + "): already registered (" +
          zr_pointer_text(reader_) + ")");
  }
  switch (state_) {
    case S_BLOCK_NODATA:
      reader_ = user;
      input_->registerInput(this);
      state_ = S_NONBLOCK_NODATA;
      break;
    case S_BLOCK_DATA:
    case S_BLOCK_EOF:
      // In a blocking state the timer must be stopped, because the removal of the previous reader
      // stopped it.
      if (timer_->running()) {
        fatal("ZRXTIO::registerInput(" + zr_pointer_text(user) + ") (" + stateName(state_) +
              "): timer running");
      }
      reader_ = user;
      startTimer_();
      state_ = state_ == S_BLOCK_DATA ? S_NONBLOCK_DATA : S_NONBLOCK_EOF;
      break;
    // Registering while a non-blocking state is still set, or in S_ERROR, is fatal.
    default:
      fatal(std::string("ZRXTIO::registerInput() (") + stateName(state_) + ")");
  }
}

// The registration on input_ is dropped first, since no later state change would remove it from
// S_ERROR. Returns -1 so callers can return its result directly.
int ZRXTIO::fail_() {
  if (state_ == S_NONBLOCK_NODATA) input_->registerInput(nullptr);
  state_ = S_ERROR;
  return -1;
}

// Reads at most kPieceSize bytes. The nested parse may queue any number of decoded pieces and may
// set eof_. The where argument only names the caller's state in the log.
bool ZRXTIO::fill_(const char* where) {
  const bool blocking = state_ == S_BLOCK_NODATA;
  const char* const prefix = blocking ? "ZRXTIO::read()" : "ZRXTIO::read() (S_NONBLOCK_NODATA)";
  char piece[kPieceSize];
  const int n = input_->read(piece, kPieceSize);
  // A result of 0 means input_ ended before the end tag; readError_ separates that case from a
  // negative read error.
  if (n <= 0) {
    readError_ = n < 0;
    ZR_VERBOSE(kTopic, prefix << (n < 0 ? ": read error" : ": unexpected eof"));
    fail_();
    return false;
  }
  ZR_VERBOSE(kTopic, "ZRXTIO::read(): Parser: " << n);
  RString text(piece, n);
  const ZRXSequentialParserStatus status = parser_->parseString(text);
  if (status == ZRX_STOP || status == ZRX_ERROR) {
    ZR_VERBOSE(kTopic, "ZRXTIO::read(): ZRXSequentialParser::"
                           << (status == ZRX_STOP ? "ZRX_STOP" : "ZRX_ERROR"));
    fail_();
    return false;
  }
  // A piece that yielded no bytes and no end tag fails the stream. Otherwise read would have
  // nothing to return except 0, which callers take as the end of the content.
  if (queue_.empty() && !eof_) {
    ZR_VERBOSE(kTopic, "ZRXTIO::read() (" << where << "): no data and not eof_");
    fail_();
    return false;
  }
  return true;
}

// Copies up to size bytes across queued pieces, partly using the front piece. Example: pieces of
// 10 and 5 bytes, frontUsed_ 4, size 8. First it takes min(8,6)=6 and pops the first piece; then
// it takes min(2,5)=2, leaving frontUsed_ 2. It returns 8.
int ZRXTIO::collect_(void* buffer, int size) {
  if (queue_.empty()) fatal("ZRXTIO::collect_data_(): no data in queue");
  char* out = static_cast<char*>(buffer);
  int count = 0;
  while (!queue_.empty() && count < size) {
    const RString& front = queue_.front();
    // Pieces are never queued empty, and frontUsed_ is reset on every pop, so a front piece with
    // nothing left breaks the queue's invariant.
    if (front.length() <= frontUsed_) fatal("ZRXTIO::collect_data_(): nil data in queue");
    const int take = std::min(size - count, front.length() - frontUsed_);
    std::memcpy(out + count, front.chars() + frontUsed_, static_cast<size_t>(take));
    count += take;
    frontUsed_ += take;
    if (frontUsed_ == front.length()) {
      queue_.pop_front();
      frontUsed_ = 0;
    }
  }
  return count;
}

// Returns 1..size bytes, 0 at the end of the content, or -1 in S_ERROR or when a fill fails. Each
// branch leaves the state matching what remains: queued data, the end, or neither.
int ZRXTIO::read(void* buffer, int size) {
  ZR_VERBOSE(kTopic, "ZRXTIO::read(" << size << ") (" << stateName(state_) << ")");
  // S_ERROR is final: every later read fails without touching input_.
  if (state_ == S_ERROR) return -1;
  // A non-positive size reads nothing and returns 0, without any state change.
  if (size <= 0) return 0;
  switch (state_) {
    case S_BLOCK_NODATA: {
      // The end tag may have come through the import's main loop after the
      // reader stopped: the input then belongs to the main loop.
      if (!eof_ && !fill_("S_BLOCK_NODATA")) return -1;
      if (queue_.empty()) {  // the end tag came with no further data
        state_ = S_BLOCK_EOF;
        return 0;
      }
      const int count = collect_(buffer, size);
      // Leftover bytes mean S_BLOCK_DATA; an empty queue after the end tag means S_BLOCK_EOF;
      // otherwise the state stays S_BLOCK_NODATA so the next read fills again.
      if (!queue_.empty())
        state_ = S_BLOCK_DATA;
      else if (eof_)
        state_ = S_BLOCK_EOF;
      return count;
    }
    // Served only from the queue; input_ is not read in this state.
    case S_BLOCK_DATA: {
      if (queue_.empty()) fatal("ZRXTIO::read() (S_BLOCK_DATA): no data");
      const int count = collect_(buffer, size);
      if (queue_.empty()) state_ = eof_ ? S_BLOCK_EOF : S_BLOCK_NODATA;
      return count;
    }
    case S_BLOCK_EOF:
      return 0;
    // The reader got here from inputReady, so input_ has bytes; the timer must be idle while the
    // stream listens on input_.
    case S_NONBLOCK_NODATA: {
      if (timer_->running()) fatal("ZRXTIO::read() (S_NONBLOCK_NODATA): timer running");
      if (!eof_ && !fill_("S_NONBLOCK_NODATA")) return -1;
      // The end tag came with nothing queued: what follows belongs to the import's main loop, so
      // the stream stops listening on input_ and lets the timer hand the reader its 0.
      if (queue_.empty()) {
        if (timer_->running()) fatal("ZRXTIO::read() (S_NONBLOCK_NODATA, eof, 2): timer running");
        input_->registerInput(nullptr);
        startTimer_();
        state_ = S_NONBLOCK_EOF;
        return 0;
      }
      const int count = collect_(buffer, size);
      // With bytes left or the end seen, listening moves from input_ to the timer, because input_
      // may never signal again. Otherwise the stream stays registered and waits for more input.
      if (!queue_.empty() || eof_) {
        if (timer_->running()) fatal("ZRXTIO::read() (S_NONBLOCK_NODATA, eof): timer running");
        input_->registerInput(nullptr);
        startTimer_();
        state_ = queue_.empty() ? S_NONBLOCK_EOF : S_NONBLOCK_DATA;
      }
      return count;
    }
    case S_NONBLOCK_DATA: {
      // timerExpired restarts the timer before calling the reader, so it is running on entry here.
      if (!timer_->running()) fatal("ZRXTIO::read() (S_NONBLOCK_DATA): timer not running");
      stopTimer_();
      const int count = collect_(buffer, size);
      if (!queue_.empty()) {
        startTimer_();
      } else if (eof_) {
        startTimer_();
        state_ = S_NONBLOCK_EOF;
      } else {
        input_->registerInput(this);
        state_ = S_NONBLOCK_NODATA;
      }
      return count;
    }
    // Restarting the timer keeps calling the reader on every loop pass until it removes itself.
    case S_NONBLOCK_EOF:
      if (!timer_->running()) fatal("ZRXTIO::read() (S_NONBLOCK_EOF): timer not running");
      stopTimer_();
      startTimer_();
      return 0;
    default:
      fatal("ZRXTIO::read(): forgot one state (was: " + std::to_string(state_) + ")");
      return -1;
  }
}

// Writing is not supported and always returns -1.
int ZRXTIO::write(const void*, int) { return -1; }

void ZRXTIO::egoist(bool) {}

// Requests are forwarded unchanged to the underlying input.
bool ZRXTIO::doTheHack(int action, void* argument) { return input_->doTheHack(action, argument); }

// Called by input_ only while this stream is registered on it; the call is passed to the reader,
// which normally calls read.
void ZRXTIO::inputReady(TransparentIO*) {
  if (state_ != S_NONBLOCK_NODATA)
    fatal(std::string("ZRXTIO::inputReady() (") + stateName(state_) + ")");
  if (reader_ == nullptr) fatal("ZRXTIO::inputReady() (S_NONBLOCK_NODATA): no reader");
  SmartPtr<ZRXTIO> keep(this);  // the reader may drop the last other reference
  reader_->inputReady(this);
}

void ZRXTIO::outputReady(TransparentIO*) {}

// The timer is restarted before the reader runs, so read finds it running. Read then stops it or
// keeps it running according to what is left.
void ZRXTIO::timerExpired(ZRTimer*, const TimeVal&) {
  if (state_ != S_NONBLOCK_DATA && state_ != S_NONBLOCK_EOF)
    fatal(std::string("ZRXTIO::timerExpired() (") + stateName(state_) + ")");
  if (reader_ == nullptr)
    fatal(std::string("ZRXTIO::timerExpired() (") + stateName(state_) + "): no reader");
  SmartPtr<ZRXTIO> keep(this);
  startTimer_();
  reader_->inputReady(this);
}

bool ZRXTIO::handleStartCallback(ZRXElement*) { return true; }

// Only the end of CONTENT matters. The stream pops itself off the parser's stack, so later
// elements go to the enclosing callback, and self holds the popped callback until return.
bool ZRXTIO::handleEndCallback(ZRXElement* element) {
  if (element->name() != RString("CONTENT")) return true;
  ZRXCallbackPtr self;
  parser_->popCallback(self);
  eof_ = true;
  ZR_VERBOSE(kTopic, "ZRXTIO::handleEndCallback(): reached end of content");
  return true;
}

// A decode failure is a fatal assertion. An empty decoded block is not queued, so the queue never
// holds an empty piece.
bool ZRXTIO::handleContentCallback(RString& text) {
  ZRByteStringPtr block = new ZRByteString(text.chars(), text.length());
  const bool ok = decoder_.decode(block, false);
  ZR_ASSERT(ok, "ZRXTIO::handleContentCallback(): base64 decode error", kPath);
  ZR_VERBOSE(kTopic, "ZRXTIO::handleContentCallback(): length after decode : " << block->length());
  if (block->length() > 0) queue_.push_back(RString(block->data(), block->length()));
  return true;
}
