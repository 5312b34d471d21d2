/*
 * write() rewinds the request and either sends it at once in a blocking loop (writePassive_) or
 * keeps it in current_ and registers this object as the connection's output user. In active mode
 * each outputReady call moves one piece of at most kPiece bytes and counts the accepted bytes in
 * sent_. This goes on until endActive_ deregisters, drops the request and calls the user back.
 */
#include "common/Dispatch/zrrpcwriter.h"

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/Dispatch/zrrpcwriter";

}  // namespace

ZRRpcWriter::ZRRpcWriter(const TransparentIOPtr& io, const ZRRpcNegotiaterPtr& negotiater,
                         ZRRpcWriterUser* user)
    : state_(R_PASSIVE), io_(io), negotiater_(negotiater), user_(user), sent_(0) {
  ZR_ASSERT(io_.ok(), "ZRRpcWriter::ZRRpcWriter(): nil io", kPath);
  ZR_ASSERT(negotiater_.ok(), "ZRRpcWriter::ZRRpcWriter(): nil negotiater", kPath);
  ZR_ASSERT(negotiater_->status() == ZRRpcNegotiater::NEG_DONE,
            "ZRRpcWriter::ZRRpcWriter(): negotiater not done", kPath);
  // A user fixes active mode for the writer's whole life; without one, state_ stays R_PASSIVE
  // until a failed write makes it R_CLOSED.
  if (user_ != nullptr) state_ = R_SUSPENDED;
}

ZRRpcWriter::~ZRRpcWriter() {
  if (state_ == R_ACTIVE || state_ == R_SUSPENDED) {
    const char* name = state_ == R_ACTIVE ? "R_ACTIVE" : "R_SUSPENDED";
    zr_tracef("ZRRpcWriter::~ZRRpcWriter() (%s)", name);
    if (current_.ok()) zr_tracef("ZRRpcWriter::~ZRRpcWriter() (%s): got a request waiting", name);
  }
  // Only R_ACTIVE has this object registered for output; removing it keeps the connection from
  // calling outputReady on a destroyed writer.
  if (state_ == R_ACTIVE) io_->registerOutput(nullptr);
}

ZRRpcORequestPtr ZRRpcWriter::newRequest(KV_UL32 ref, KV_UL32 req) {
  return negotiater_->newORequest(ref, req);
}

bool ZRRpcWriter::write(ZRRpcORequestPtr& request) {
  zr_trace_num("ZRRpcWriter::write(): state: ", state_);
  ZR_ASSERT(request.ok(), "ZRRpcWriter::write(): nil request", kPath);
  ZR_ASSERT(request->length() > 0, "ZRRpcWriter::write(): null request size", kPath);
  // Rewinding makes the request go out from its first byte even if it was read before.
  request->reset(0);
  switch (state_) {
    case R_PASSIVE:
      return writePassive_(*request);
    case R_SUSPENDED:
      current_ = request;
      // sent_ restarts at zero because outputReady rewinds current_ to sent_ after each short
      // write.
      sent_ = 0;
      state_ = R_ACTIVE;
      io_->registerOutput(this);
      return false;
    case R_ACTIVE:
      ZR_ASSERT(false, "ZRRpcWriter::write() (R_ACTIVE): cannot enqueue a request", kPath);
    default:
      // A dropped connection is the caller's to notice (state()), not a
      // reason to end the process.
      zr_trace("ZRRpcWriter::write() (R_CLOSED)");
      return false;
  }
}

bool ZRRpcWriter::writePassive_(ZRRpcORequest& request) {
  // Writes block only while nobody is registered on the connection.
  TransparentIOUser* reader = io_->reader();
  if (reader != nullptr) io_->registerInput(nullptr);

  bool ok = true;
  char piece[kPiece];
  for (;;) {
    const int32_t n = request.get(piece, kPiece);
    if (n == 0) break;
    const int written = io_->write(piece, n);
    zr_tracef("ZRRpcWriter::write() (R_PASSIVE): wrote %d bytes", written);
    if (written < 0) {
      zr_trace("ZRRpcWriter::write() (R_PASSIVE): write error");
      state_ = R_CLOSED;
      ok = false;
      break;
    }
    // A blocking write that takes fewer bytes has failed part way: the
    // peer would get a truncated request and wait for the rest forever.
    if (written < n) {
      zr_trace("ZRRpcWriter::write() (R_PASSIVE): short write");
      state_ = R_CLOSED;
      ok = false;
      break;
    }
    // A piece shorter than kPiece is the last: 2500 bytes go out as 1024, 1024 and 452, while 2048
    // bytes need a third get that returns 0.
    if (n < kPiece) break;
  }

  if (reader != nullptr) io_->registerInput(reader);
  return ok;
}

void ZRRpcWriter::endActive_(State state) {
  io_->registerOutput(nullptr);
  current_ = nullptr;
  state_ = state;
  // Last: the user may release this writer.
  user_->zrRpcOReady(this);
}

void ZRRpcWriter::outputReady(TransparentIO* io) {
  ZR_ASSERT(io == io_.ptr(), "ZRRpcWriter::outputReady(): not my io", kPath);
  zr_trace("ZRRpcWriter::outputReady()");
  switch (state_) {
    case R_ACTIVE:
      break;
    case R_SUSPENDED:
      ZR_ASSERT(false, "ZRRpcWriter::outputReady() (R_SUSPENDED)", kPath);
    case R_PASSIVE:
      ZR_ASSERT(false, "ZRRpcWriter::outputReady() (R_PASSIVE)", kPath);
    case R_CLOSED:
      ZR_ASSERT(false, "ZRRpcWriter::outputReady() (R_CLOSED)", kPath);
  }
  ZR_ASSERT(current_.ok(), "ZRRpcWriter::outputReady(): no current request", kPath);

  char piece[kPiece];
  const int32_t n = current_->get(piece, kPiece);
  zr_tracef("ZRRpcWriter::outputReady(): %d bytes from the current request", n);
  if (n > 0) {
    const int written = io_->write(piece, n);
    zr_tracef("ZRRpcWriter::outputReady(): wrote %d bytes", written);
    if (written < 0) {
      zr_trace("ZRRpcWriter::outputReady(): write error");
      endActive_(R_CLOSED);
      return;
    }
    // Example: 1024 bytes taken but only 600 written leave sent_ at 600, and reset(600) makes the
    // next call start at byte 600; the return keeps the writer active even after a last piece.
    if (written < n) {
      zr_trace_num("ZRRpcWriter::outputReady(): setting back read pointer by ", n - written);
      sent_ += written;
      current_->reset(sent_);
      return;
    }
    sent_ += n;
  }
  // 1500 bytes end on the second call (1024, then 476); exactly 1024 bytes end on a second call
  // whose get returns 0.
  if (n < kPiece) endActive_(R_SUSPENDED);
}

void ZRRpcWriter::inputReady(TransparentIO*) {
  ZR_ASSERT(false, "ZRRpcWriter::inputReady()", kPath);
}
