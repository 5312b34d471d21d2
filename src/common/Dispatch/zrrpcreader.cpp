/*
 * Implements the reader that assembles whole incoming requests from a buffered connection and
 * hands them over. All reading goes through bio_, a buffered io built over the given connection,
 * so bytes that belong to the next request can be put back. In active mode inputReady feeds one
 * piece per call into the parser held in current_ and calls the user once the request is complete,
 * the connection has ended or the request was malformed; the user then takes it with read(). In
 * passive mode read() loops over pieces itself until current_ is complete. current_ is cleared
 * whenever a request is handed over, so a fresh parser is made for the next one.
 */
#include "common/Dispatch/zrrpcreader.h"

#include <cstdio>

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/Dispatch/zrrpcreader";

// Runs inside the member initializer list, so the nil check on io comes before bio_ is built over
// it.
TransparentIOPtr bufferOver(const TransparentIOPtr& io) {
  ZR_ASSERT(io.ok(), "ZRRpcReader::ZRRpcReader(): nil io", kPath);
  TransparentIOPtr below(io);
  return TransparentIOPtr(new TransparentBReadIO(below));
}

}  // namespace

ZRRpcReader::ZRRpcReader(const TransparentIOPtr& io, const ZRRpcNegotiaterPtr& negotiater,
                         ZRRpcReaderUser* user)
    : state_(R_NOTINIT), bio_(bufferOver(io)), user_(user) {
  // Same checks and state choice as init_; with a user the reader waits in R_SUSPENDED until
  // start() registers it.
  ZR_ASSERT(negotiater.ok(), "ZRRpcReader::ZRRpcReader(): nil negotiater", kPath);
  ZR_ASSERT(negotiater->status() == ZRRpcNegotiater::NEG_DONE,
            "ZRRpcReader::ZRRpcReader(): negotiater not done", kPath);
  negotiater_ = negotiater;
  state_ = user_ != nullptr ? R_SUSPENDED : R_PASSIVE;
}

ZRRpcReader::ZRRpcReader(const TransparentIOPtr& io, ZRRpcReaderUser* user)
    : state_(R_NOTINIT), bio_(bufferOver(io)), user_(user) {}

// Only R_ACTIVE holds a registration on bio_, so only then is it removed; a held incomplete
// request is only traced.
ZRRpcReader::~ZRRpcReader() {
  if (state_ == R_ACTIVE || state_ == R_SUSPENDED) {
    const char* name = state_ == R_ACTIVE ? "R_ACTIVE" : "R_SUSPENDED";
    zr_tracef("ZRRpcReader::~ZRRpcReader() (%s)", name);
    if (incomplete_request())
      zr_tracef("ZRRpcReader::~ZRRpcReader() (%s): incomplete request", name);
  } else if (state_ == R_PASSIVE) {
    zr_trace("ZRRpcReader::~ZRRpcReader() (R_PASSIVE)");
  }
  if (state_ == R_ACTIVE) bio_->registerInput(nullptr);
}

void ZRRpcReader::init_(const ZRRpcNegotiaterPtr& negotiater) {
  ZR_ASSERT(negotiater.ok(), "ZRRpcReader::init_(): nil negotiater", kPath);
  ZR_ASSERT(negotiater->status() == ZRRpcNegotiater::NEG_DONE,
            "ZRRpcReader::init_(): negotiater not done", kPath);
  negotiater_ = negotiater;
  state_ = user_ != nullptr ? R_SUSPENDED : R_PASSIVE;
}

TransparentBReadIO* ZRRpcReader::buffered_() const {
  return static_cast<TransparentBReadIO*>(bio_.ptr());
}

// Also true with no request at all, which is how inputReady and read() tell that nothing is
// waiting.
bool ZRRpcReader::incomplete_request() const { return !current_.ok() || !current_->complete(); }

// Only R_SUSPENDED is valid; registering this on bio_ makes the buffered io call inputReady when
// bytes arrive.
void ZRRpcReader::start() {
  zr_trace_num("ZRRpcReader::start(): state: ", state_);
  switch (state_) {
    case R_SUSPENDED:
      zr_trace("ZRRpcReader::start() (R_SUSPENDED)");
      state_ = R_ACTIVE;
      bio_->registerInput(this);
      return;
    case R_NOTINIT:
      ZR_ASSERT(false, "ZRRpcReader::start() (R_NOTINIT)", kPath);
    case R_ACTIVE:
      ZR_ASSERT(false, "ZRRpcReader::start() (R_ACTIVE)", kPath);
    case R_PASSIVE:
      ZR_ASSERT(false, "ZRRpcReader::start() (R_PASSIVE)", kPath);
    case R_CLOSED:
      ZR_ASSERT(false, "ZRRpcReader::start() (R_CLOSED)", kPath);
    case R_ERROR:
      ZR_ASSERT(false, "ZRRpcReader::start() (R_ERROR)", kPath);
  }
}

void ZRRpcReader::stop() {
  switch (state_) {
    case R_ACTIVE:
      zr_trace("ZRRpcReader::stop() (R_ACTIVE)");
      state_ = R_SUSPENDED;
      bio_->registerInput(nullptr);
      return;
    case R_SUSPENDED:
      ZR_ASSERT(false, "ZRRpcReader::stop() (R_SUSPENDED)", kPath);
    case R_PASSIVE:
      ZR_ASSERT(false, "ZRRpcReader::stop() (R_PASSIVE)", kPath);
    default:  // R_NOTINIT, R_CLOSED, R_ERROR: nothing registered
      return;
  }
}

// In active mode current_ is moved to the caller and cleared, which keeps inputReady's check that
// no complete request is left untaken.
bool ZRRpcReader::read(ZRRpcIRequestPtr& request) {
  switch (state_) {
    case R_NOTINIT:
      ZR_ASSERT(false, "ZRRpcReader::read() (R_NOTINIT)", kPath);
    case R_CLOSED:
    case R_ERROR:
      current_ = nullptr;
      return false;
    case R_PASSIVE:
      return readPassive_(request);
    default:  // R_ACTIVE, R_SUSPENDED
      if (incomplete_request()) {
        char message[120];
        std::snprintf(
            message, sizeof message,
            "ZRRpcReader::read() (R_ACTIVE or R_SUSPENDED (int: %d)): incomplete_request()",
            state_);
        ZR_ASSERT(false, message, kPath);
      }
      request = current_;
      current_ = nullptr;
      return true;
  }
}

bool ZRRpcReader::readPassive_(ZRRpcIRequestPtr& request) {
  if (!current_.ok()) current_ = negotiater_->newIRequest();
  // Reads block only while nobody is registered on the connection.
  TransparentIO* connection = buffered_()->io().ptr();
  TransparentIOUser* writer = connection->writer();
  // The writer is remembered so it is registered again after the loop, whether it ended in a
  // request, end of input or an error.
  if (writer != nullptr) connection->registerOutput(nullptr);

  char piece[kPiece];
  while (!current_->complete()) {
    const int n = bio_->read(piece, kPiece);
    // Zero or negative from the buffered read counts as end of connection; the partial request is
    // dropped below.
    if (n <= 0) {
      zr_tracef("ZRRpcReader::read() (R_PASSIVE): eof or error (%d)", n);
      state_ = R_CLOSED;
      break;
    }
    zr_tracef("ZRRpcReader::read() (R_PASSIVE): read %d bytes", n);
    // add returns how many bytes the request used: a 1024-byte piece whose request ends after 300
    // bytes gives taken 300, and the other 724 are put back for the next read().
    const int32_t taken = current_->add(piece, n);
    if (!current_->ok()) {
      zr_trace("ZRRpcReader::read() (R_PASSIVE): request/protocol error");
      state_ = R_ERROR;
      break;
    }
    if (current_->complete()) {
      zr_trace("ZRRpcReader::read() (R_PASSIVE): request complete");
      if (taken < n) {
        zr_tracef("ZRRpcReader::read() (R_PASSIVE): putting back %d bytes", n - taken);
        buffered_()->putBack(piece + taken, n - taken);
      }
    }
  }

  if (writer != nullptr) connection->registerOutput(writer);
  // R_CLOSED and R_ERROR are final, so the partial parser is discarded and false returned.
  if (state_ != R_PASSIVE) {
    current_ = nullptr;
    return false;
  }
  request = current_;
  current_ = nullptr;
  return true;
}

// Called by bio_ when input is ready; it reads one piece per call and leaves a partial request in
// current_ for the next call.
void ZRRpcReader::inputReady(TransparentIO* io) {
  ZR_ASSERT(io == bio_.ptr(), "ZRRpcReader::inputReady(): not my io", kPath);
  switch (state_) {
    case R_ACTIVE:
      break;
    case R_NOTINIT:
      ZR_ASSERT(false, "ZRRpcReader::inputReady() (R_NOTINIT)", kPath);
    case R_SUSPENDED:
      ZR_ASSERT(false, "ZRRpcReader::inputReady() (R_SUSPENDED)", kPath);
    case R_PASSIVE:
      ZR_ASSERT(false, "ZRRpcReader::inputReady() (R_PASSIVE)", kPath);
    case R_CLOSED:
      ZR_ASSERT(false, "ZRRpcReader::inputReady() (R_CLOSED)", kPath);
    case R_ERROR:
      ZR_ASSERT(false, "ZRRpcReader::inputReady() (R_ERROR)", kPath);
  }

  char piece[kPiece];
  const int n = bio_->read(piece, kPiece);
  // On end of input the registration is removed so no more calls come, and the user is still told,
  // so its read() returns false; a protocol error below takes the same path.
  if (n <= 0) {
    zr_tracef("ZRRpcReader::inputReady() (R_ACTIVE): eof or error (%d)", n);
    state_ = R_CLOSED;
    bio_->registerInput(nullptr);
  } else {
    zr_tracef("ZRRpcReader::inputReady() (R_ACTIVE): read %d bytes", n);
    ZR_ASSERT(incomplete_request(),
              "ZRRpcReader::inputReady() (R_ACTIVE): have a rotten complete request. Why the hell? "
              "Didn't my "
              "user consume it? Or didn't I tell him?",
              kPath);
    if (!current_.ok()) current_ = negotiater_->newIRequest();
    const int32_t taken = current_->add(piece, n);
    if (!current_->ok()) {
      zr_trace("ZRRpcReader::inputReady() (R_ACTIVE): request/protocol error");
      state_ = R_ERROR;
      bio_->registerInput(nullptr);
    } else if (!current_->complete()) {
      return;
    } else {
      zr_trace("ZRRpcReader::inputReady() (R_ACTIVE): request complete");
      // The start of the next request comes back through inputReady.
      if (taken < n) buffered_()->putBack(piece + taken, n - taken);
    }
  }
  // Last: the user may release this reader.
  user_->zrRpcIReady(this);
}

void ZRRpcReader::outputReady(TransparentIO*) {
  ZR_ASSERT(false, "ZRRpcReader::outputReady()", kPath);
}
