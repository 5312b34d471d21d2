/*
 * Implements the three transparent streams declared in transparentio.h. TransparentSocketIO turns
 * dispatcher callbacks for its descriptor into calls on the registered user, and switches the
 * socket between blocking and non-blocking as users come and go. TransparentFileIO has no
 * readiness source, so it uses two zero-interval timers that restart themselves before each
 * callback. TransparentBReadIO registers itself as the user of the stream beneath it. While its
 * put-back queue is empty, that stream's readiness feeds the reader; once bytes are queued, its
 * own timer feeds the reader instead. All three keep their users in the base class's reader_ and
 * writer_.
 */
#include "common/Dispatch/transparentio.h"

#include <cstdio>
#include <cstring>

#include "common/utils/zrassert.h"

namespace {

// Location strings passed as the last argument of every ZR_ASSERT in the matching section below.
const char kSockPath[] = "src/common/Dispatch/tsockio";
const char kFilePath[] = "src/common/Dispatch/tfileio";
const char kBReadPath[] = "src/common/Dispatch/tiobr";

}  // namespace

// ---------------------------------------------------------------------------
// TransparentSocketIO

TransparentSocketIO::TransparentSocketIO(SocketPtr& socket, Dispatcher* dispatcher)
    : socket_(socket), dispatcher_(dispatcher) {
  ZR_ASSERT(socket_.ok() && socket_->fd() >= 0,
            "TransparentSocketIO::TransparentSocketIO(): socket not allocated or not open",
            kSockPath);
  // A socket with no user starts blocking, so a read or write made by code outside the loop waits
  // for completion; registerInput and registerOutput change this.
  socket_->setBlocking(true);
}

TransparentSocketIO::~TransparentSocketIO() {
  zr_trace("TransparentSocketIO::~TransparentSocketIO()");
  ZR_ASSERT(reader_ == nullptr,
            "TransparentSocketIO::~TransparentSocketIO(): still someone registered for read events",
            kSockPath);
  ZR_ASSERT(
      writer_ == nullptr,
      "TransparentSocketIO::~TransparentSocketIO(): still someone registered for write events",
      kSockPath);
}

// Input uses dispatcher mask 0 and output mask 1; the two roles are linked and unlinked separately
// on the same descriptor.
void TransparentSocketIO::registerInput(TransparentIOUser* user) {
  zr_tracef("TransparentSocketIO::registerInput(%s)", zr_pointer_text(user).c_str());
  if (user != nullptr) {
    ZR_ASSERT(reader_ == nullptr, "TransparentSocketIO::registerInput(non-nil): already registered",
              kSockPath);
    reader_ = user;
    // While any user is linked, reads and writes return at once instead of stalling the loop
    // inside a readiness callback.
    socket_->setBlocking(false);
    dispatcher()->link(socket_->fd(), 0, this);
    return;
  }
  if (reader_ == nullptr) return;
  reader_ = nullptr;
  dispatcher()->unlink_mask(socket_->fd(), 0);
  // Blocking comes back only when neither role is registered. For example, with both registered,
  // dropping the reader leaves the socket non-blocking because the writer is still linked.
  if (writer_ == nullptr) socket_->setBlocking(true);
}

void TransparentSocketIO::registerOutput(TransparentIOUser* user) {
  zr_tracef("TransparentSocketIO::registerOutput(%s)", zr_pointer_text(user).c_str());
  if (user != nullptr) {
    ZR_ASSERT(writer_ == nullptr,
              "TransparentSocketIO::registerOutput(non-nil): already registered", kSockPath);
    writer_ = user;
    socket_->setBlocking(false);
    dispatcher()->link(socket_->fd(), 1, this);
    return;
  }
  if (writer_ == nullptr) return;
  writer_ = nullptr;
  dispatcher()->unlink_mask(socket_->fd(), 1);
  // Same rule from the output side: the socket stays non-blocking while a reader remains.
  if (reader_ == nullptr) socket_->setBlocking(true);
}

int TransparentSocketIO::read(void* buffer, int size) {
  zr_tracef("TransparentIOPtr::read(): %d bytes", size);
  return socket_->read(static_cast<char*>(buffer), size);
}

int TransparentSocketIO::write(const void* data, int length) {
  zr_tracef("TransparentSocketIO::write(%d bytes)", length);
  return socket_->write(static_cast<const char*>(data), length);
}

// Calls must be paired, because each true pushes a mask set and each false pops one. The masks go
// to Dispatcher::instance() directly.
void TransparentSocketIO::egoist(bool on) {
  ZR_ASSERT(socket_.ok(), "TransparentSocketIO::egoist(): nil socket", kSockPath);
  if (on) {
    FdMask mine;
    mine.set(socket_->fd());
    FdMask none;
    Dispatcher::instance()->pushMasks(mine, mine, none);
  } else {
    Dispatcher::instance()->popMasks();
  }
}

bool TransparentSocketIO::doTheHack(int action, void* argument) {
  switch (action) {
    case 0:
      socket_->close();
      return true;
    // The argument must point to an int mask. The descriptor is marked ready for that mask, so the
    // user is called in the next cycle without new bytes arriving.
    case 1:
      // The descriptor is linked in this stream's loop (the process-wide one
      // unless another was given).
      dispatcher()->setReady(socket_->fd(), *static_cast<int*>(argument));
      return true;
    default:
      ZR_ASSERT(false, "TransparentSocketIO::doTheHack(): unsupported hack called!", kSockPath);
  }
  return false;
}

int TransparentSocketIO::inputReady(int fd) {
  if (fd != socket_->fd()) {
    char message[96];
    // snprintf truncates to the 96-byte buffer, so a long message cannot overrun it.
    std::snprintf(message, sizeof message, "TransparentSocketIO::inputReady(): not my fd: %d", fd);
    ZR_ASSERT(false, message, kSockPath);
  }
  ZR_ASSERT(reader_ != nullptr, "TransparentSocketIO::inputReady(): got no reader", kSockPath);
  reader_->inputReady(this);
  return 0;
}

int TransparentSocketIO::outputReady(int fd) {
  ZR_ASSERT(fd == socket_->fd(), "TransparentSocketIO::outputReady(): not my fd", kSockPath);
  ZR_ASSERT(writer_ != nullptr, "TransparentSocketIO::outputReady(): got no writer", kSockPath);
  writer_->outputReady(this);
  return 0;
}

// ---------------------------------------------------------------------------
// TransparentFileIO

TransparentFileIO::TransparentFileIO(KvFilePtr& file) : file_(file) {
  ZR_ASSERT(file_.ok() && file_->isOpen(),
            "TransparentFileIO::TransparentFileIO(): file not allocated or not open", kFilePath);
  // Both timers have a zero interval and call back into this object. They run only while the
  // matching user is registered.
  outputTimer_ = new ZRTimer(TimeVal(0, 0), this);
  inputTimer_ = new ZRTimer(TimeVal(0, 0), this);
}

TransparentFileIO::~TransparentFileIO() {
  zr_trace("TransparentFileIO::~TransparentFileIO()");
  ZR_ASSERT(reader_ == nullptr,
            "TransparentFileIO::~TransparentFileIO(): still someone registered for read events",
            kFilePath);
  ZR_ASSERT(writer_ == nullptr,
            "TransparentFileIO::~TransparentFileIO(): still someone registered for write events",
            kFilePath);
}

void TransparentFileIO::registerInput(TransparentIOUser* user) {
  zr_tracef("TransparentFileIO::registerInput(%s)", zr_pointer_text(user).c_str());
  if (user != nullptr) {
    ZR_ASSERT(reader_ == nullptr, "TransparentFileIO::registerInput(non-nil): already registered",
              kFilePath);
    reader_ = user;
    inputTimer_->start();
    return;
  }
  if (reader_ == nullptr) return;
  reader_ = nullptr;
  if (inputTimer_->running()) inputTimer_->stop();
}

void TransparentFileIO::registerOutput(TransparentIOUser* user) {
  zr_tracef("TransparentFileIO::registerOutput(%s)", zr_pointer_text(user).c_str());
  if (user != nullptr) {
    ZR_ASSERT(writer_ == nullptr, "TransparentFileIO::registerOutput(non-nil): already registered",
              kFilePath);
    writer_ = user;
    outputTimer_->start();
    return;
  }
  if (writer_ == nullptr) return;
  writer_ = nullptr;
  if (outputTimer_->running()) outputTimer_->stop();
}

// The timer is restarted before the user is called. If the user deregisters inside its callback,
// registerInput(nullptr) or registerOutput(nullptr) stops the restarted timer; restarting
// afterwards would revive a timer whose user is gone.
void TransparentFileIO::timerExpired(ZRTimer* timer, const TimeVal&) {
  if (timer == outputTimer_.ptr()) {
    outputTimer_->start();
    writer_->outputReady(this);
  } else if (timer == inputTimer_.ptr()) {
    inputTimer_->start();
    reader_->inputReady(this);
  } else {
    ZR_ASSERT(false, "TransparentFileIO::timerExpired(): not any of my timers", kFilePath);
  }
}

int TransparentFileIO::read(void* buffer, int size) {
  zr_tracef("TransparentIOPtr::read(): %d bytes", size);
  return file_->read(static_cast<char*>(buffer), size);
}

int TransparentFileIO::write(const void* data, int length) {
  zr_tracef("TransparentFileIO::write(%d bytes)", length);
  return file_->write(static_cast<const char*>(data), length);
}

void TransparentFileIO::egoist(bool) {
  ZR_ASSERT(false, "TransparentFileIO::egoist(): not implemented", kFilePath);
}

bool TransparentFileIO::doTheHack(int action, void*) {
  switch (action) {
    case 0:
      file_->close();
      return true;
    // A file has no readiness to mark, so this answers false. A caller such as
    // TIORpcReader::rearm_ then falls back to its own zero timer.
    case 1:
      return false;
    default:
      ZR_ASSERT(false, "TransparentFileIO::doTheHack(): unsupported hack called!", kFilePath);
  }
  return false;
}

// ---------------------------------------------------------------------------
// TransparentBReadIO

TransparentBReadIO::TransparentBReadIO(TransparentIOPtr& io) : timerActive_(false), io_(io) {}

TransparentBReadIO::~TransparentBReadIO() {
  ZR_ASSERT(reader_ == nullptr && writer_ == nullptr,
            "TransparentBReadIO::~TransparentBReadIO() reader or writer registered", kBReadPath);
  stopTimer_();
}

// The flag makes repeated starts harmless, so read, putBack and registerInput can all ask for the
// timer without stacking entries in the manager.
void TransparentBReadIO::startTimer_() {
  if (timerActive_) return;
  TimerManager::instance()->startTimer(0, 1, this);
  timerActive_ = true;
}

void TransparentBReadIO::stopTimer_() {
  if (!timerActive_) return;
  TimerManager::instance()->stopTimer(this);
  timerActive_ = false;
}

// Sums the block sizes. For example, blocks of 3 and 5 bytes give 8.
int32_t TransparentBReadIO::queued() const {
  int32_t n = 0;
  for (int32_t i = 0; i < queue_.count(); ++i) n += queue_[i]->size();
  return n;
}

// While a reader is registered, it is fed either by io or by the timer, never both. The choice
// depends on whether the queue is empty, so queued bytes are always served first.
void TransparentBReadIO::registerInput(TransparentIOUser* user) {
  zr_tracef("TransparentBReadIO::registerInput(%s)", zr_pointer_text(user).c_str());
  if (user != nullptr) {
    ZR_ASSERT(reader_ == nullptr, "TransparentBReadIO::registerInput(non-nil): already registered",
              kBReadPath);
    reader_ = user;
    if (queue_.count() > 0) {
      zr_trace("TransparentBReadIO::registerInput(): setting timer");
      startTimer_();
    } else {
      io_->registerInput(this);
    }
    return;
  }
  // Deregistration has no early return: it releases io and the timer even when no reader was
  // registered.
  reader_ = nullptr;
  if (io_.ok()) io_->registerInput(nullptr);
  stopTimer_();
}

void TransparentBReadIO::registerOutput(TransparentIOUser* user) {
  ZR_ASSERT(io_.ok(), "TransparentBReadIO::registerOutput() no tio set", kBReadPath);
  // This object, not the caller's user, is registered with io, so io's outputReady reaches
  // outputReady below, which passes it on to writer_.
  io_->registerOutput(user != nullptr ? this : nullptr);
  writer_ = user;
}

// Example: queued blocks of 3 and 5 bytes, size 6. The first block is copied whole, giving got =
// 3. The second needs only 3 of its 5 bytes, so its last 2 bytes go back to the front as a new
// block. The call answers 6.
int TransparentBReadIO::read(void* buffer, int size) {
  if (queue_.count() == 0) {
    ZR_ASSERT(io_.ok(), "TransparentBReadIO::read() no tio set", kBReadPath);
    return io_->read(buffer, size);
  }
  char* out = static_cast<char*>(buffer);
  int got = 0;
  while (got < size && queue_.count() > 0) {
    DataPtr block;
    queue_.removeFirst(block);
    int want = size - got;
    if (block->size() <= want) {
      std::memcpy(out + got, block->data(), static_cast<std::size_t>(block->size()));
      got += block->size();
    } else {
      std::memcpy(out + got, block->data(), static_cast<std::size_t>(want));
      got += want;
      int32_t rest = block->size() - want;
      char* copy = new char[rest];
      std::memcpy(copy, block->data() + want, static_cast<std::size_t>(rest));
      queue_.insert(0, DataPtr(new Data(copy, rest)));
    }
  }
  // Without a reader, neither io registration nor the timer is in use, so there is nothing to
  // switch.
  if (reader_ == nullptr) return got;
  // Once the queue is drained, the reader goes back to io's readiness. Otherwise the timer stays
  // on, so the rest is delivered next cycle without waiting for the peer.
  if (queue_.count() == 0) {
    stopTimer_();
    io_->registerInput(this);
  } else {
    startTimer_();
  }
  return got;
}

void TransparentBReadIO::putBack(const void* data, int length) {
  ZR_ASSERT(data != nullptr, "TransparentBReadIO::putBack()  nil ptr", kBReadPath);
  zr_tracef("TransparentBReadIO::putBack(): %d bytes", length);
  // Lengths of zero or less are ignored after the null check.
  if (length <= 0) return;
  // The queued bytes come before anything more from io.
  if (queue_.count() == 0 && reader_ != nullptr && io_.ok()) io_->registerInput(nullptr);
  char* copy = new char[length];
  std::memcpy(copy, data, static_cast<std::size_t>(length));
  // Inserting at index 0 makes the most recent put-back the first bytes read.
  queue_.insert(0, DataPtr(new Data(copy, length)));
  if (reader_ != nullptr) startTimer_();
}

int TransparentBReadIO::write(const void* data, int length) {
  zr_tracef("TransparentBReadIO::write(%d bytes)", length);
  ZR_ASSERT(io_.ok(), "TransparentBReadIO::write() no tio set", kBReadPath);
  return io_->write(data, length);
}

void TransparentBReadIO::egoist(bool on) { io_->egoist(on); }

bool TransparentBReadIO::doTheHack(int action, void* argument) {
  return io_->doTheHack(action, argument);
}

void TransparentBReadIO::inputReady(TransparentIO*) {
  ZR_ASSERT(reader_ != nullptr, "TransparentBReadIO::inputReady() got no reader", kBReadPath);
  reader_->inputReady(this);
}

void TransparentBReadIO::outputReady(TransparentIO*) {
  ZR_ASSERT(writer_ != nullptr, "TransparentBReadIO::outputReady() got no writer", kBReadPath);
  writer_->outputReady(this);
}

// The flag is cleared so that startTimer_ below really starts a new timer.
void TransparentBReadIO::timerExpired(long, long) {
  // The manager's entry for this expiry is gone already.
  timerActive_ = false;
  ZR_ASSERT(reader_ != nullptr, "TransparentBReadIO::timerExpired() got no reader", kBReadPath);
  ZR_ASSERT(queue_.count() > 0, "TransparentBReadIO::timerExpired() no data available", kBReadPath);
  // Restarting before the callback lets read() cancel it with stopTimer_ if the reader empties the
  // queue. Otherwise the queue keeps being served each cycle.
  startTimer_();
  reader_->inputReady(this);
}
