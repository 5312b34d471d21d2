/*
 * Runs the one-byte-per-side exchange that decides whether requests travel in formatted or binary
 * style and, for binary, whether integers must be byte-swapped. The blocking path, neg_blocking_,
 * writes this side's byte and then reads the peer's, first for the format and then for the byte
 * order. The event-driven path registers on the io as reader and writer. inputReady and
 * outputReady then move state_ through the wait, sent and read phases, dropping each registration
 * once its direction is finished, and end_ reports the outcome to the user. Once the negotiation
 * succeeds, binary_ and swapped_ select the request classes that newORequest and newIRequest
 * build.
 */
#include "common/Dispatch/zrivrpcnegotiater.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/Dispatch/zrivrpcnegotiater";
const char kIn[] = "ZRIVRpcNegotiater::inputReady() ";
const char kOut[] = "ZRIVRpcNegotiater::outputReady() ";

// Accepts only the two bytes that ownByteOrder can produce on either end.
bool isByteOrder(char c) { return c == 'l' || c == 'B'; }

// The text of a fatal assertion that names a state number.
[[noreturn]] void failInvalidState(const char* text, int state) {
  // snprintf truncates the text so that it fits these 96 bytes, terminator included.
  char message[96];
  std::snprintf(message, sizeof message, "%s%d", text, state);
  ZR_ASSERT(false, message, kPath);
}

}  // namespace

// Copies the lowest-addressed byte of the int 1, which is 1 on a little-endian host and 0 on a
// big-endian one.
char ZRIVRpcNegotiater::ownByteOrder() {
  const int one = 1;
  char first;
  std::memcpy(&first, &one, 1);
  return first != 0 ? 'l' : 'B';
}

ZRIVRpcNegotiater::ZRIVRpcNegotiater(bool binaryWanted, const TransparentIOPtr& io)
    : binaryWanted_(binaryWanted),
      state_(NNS_NOTINIT),
      io_(io),
      user_(nullptr),
      binary_(false),
      swapped_(false) {
  ZR_ASSERT(io_.ok(), "ZRIVRpcNegotiater::ZRIVRpcNegotiater(): nil IO", kPath);
}

ZRIVRpcNegotiater::~ZRIVRpcNegotiater() {
  ZR_ASSERT(!active(), "ZRIVRpcNegotiater::~ZRIVRpcNegotiater(): still active", kPath);
}

int ZRIVRpcNegotiater::doIt(ZRRpcNegotiaterUser* user) {
  zr_trace("ZRIVRpcNegotiater::doIt()");
  ZR_ASSERT(state_ == NNS_NOTINIT, "ZRIVRpcNegotiater::doIt(): already being deflowered", kPath);
  // In blocking mode state_ stays NNS_NOTINIT until neg_blocking_ calls finish_, which sets both
  // state_ and status_.
  if (user == nullptr) return neg_blocking_();
  user_ = user;
  // State and status are set before the registrations, so inputReady and outputReady, which reject
  // inactive states, find NNS_FWAIT whenever they are called.
  state_ = NNS_FWAIT;
  status_ = NEG_INPROGRESS;
  io_->registerInput(this);
  io_->registerOutput(this);
  return status_;
}

void ZRIVRpcNegotiater::cancel() {
  zr_trace_num("ZRIVRpcNegotiater::cancel(): state: ", state_);
  // In FSENT and BSENT the writer registration was already removed when this side's byte went out,
  // so only the reader is removed.
  switch (state_) {
    case NNS_FWAIT:
    case NNS_FREAD:
    case NNS_BWAIT:
    case NNS_BREAD:
      unregister_(true, true);
      break;
    case NNS_FSENT:
    case NNS_BSENT:
      unregister_(true, false);
      break;
    case NNS_NOTINIT:
      ZR_ASSERT(false, "ZRIVRpcNegotiater::cancel() (NNS_NOTINIT)", kPath);
    case NNS_NEGOTIATED:
      ZR_ASSERT(false, "ZRIVRpcNegotiater::cancel() (NNS_NEGOTIATED)", kPath);
    case NNS_CLOSED:
      ZR_ASSERT(false, "ZRIVRpcNegotiater::cancel() (NNS_CLOSED)", kPath);
    case NNS_ERROR:
      ZR_ASSERT(false, "ZRIVRpcNegotiater::cancel() (NNS_ERROR)", kPath);
  }
  // The io stays: a cancelled negotiation may still hand it to its owner.
  state_ = NNS_ERROR;
  // Unlike finish_, cancel keeps io_ and does not call the user.
  status_ = NEG_PROTOCOL;
}

// binary_ is only set by a negotiation, so before one formatted requests are built; binary ones
// take swapped_ to write in the peer's byte order.
ZRRpcORequestPtr ZRIVRpcNegotiater::newORequest(KV_UL32 ref, KV_UL32 req) {
  if (binary_) return ZRRpcORequestPtr(new ZRIVBinaryRpcORequest(ref, req, swapped_));
  return ZRRpcORequestPtr(new ZRIVFormattedRpcORequest(ref, req));
}

ZRRpcIRequestPtr ZRIVRpcNegotiater::newIRequest() {
  if (binary_) return ZRRpcIRequestPtr(new ZRIVBinaryRpcIRequest());
  return ZRRpcIRequestPtr(new ZRIVFormattedRpcIRequest());
}

// Registering nullptr is how this class removes its reader or writer registration.
void ZRIVRpcNegotiater::unregister_(bool reader, bool writer) {
  if (reader) io_->registerInput(nullptr);
  if (writer) io_->registerOutput(nullptr);
}

// NNS_NEGOTIATED returns before io_ is released, so only a closed or failed negotiation drops the
// io.
void ZRIVRpcNegotiater::finish_(State state) {
  state_ = state;
  switch (state) {
    case NNS_NEGOTIATED:
      status_ = NEG_DONE;
      return;
    case NNS_CLOSED:
      status_ = NEG_CLOSED;
      break;
    default:
      status_ = NEG_PROTOCOL;
      break;
  }
  io_ = nullptr;
}

// The user is called last because it may release this negotiater, and nothing touches members
// after the call.
void ZRIVRpcNegotiater::end_(State state) {
  finish_(state);
  // Last: the user may release this negotiater.
  user_->zrRpcNegotiated(this);
}

// Blocking mode relies on nobody being registered, so that the io's reads and writes block.
int ZRIVRpcNegotiater::neg_blocking_() {
  ZR_ASSERT(io_->reader() == nullptr,
            "ZRIVRpcNegotiater::neg_blocking_(): reader registered at my io", kPath);
  ZR_ASSERT(io_->writer() == nullptr,
            "ZRIVRpcNegotiater::neg_blocking_(): writer registered at my io", kPath);

  // A blocking write of one byte that takes nothing has failed as well.
  const char format = formatByte_();
  if (io_->write(&format, 1) < 1) {
    zr_trace("ZRIVRpcNegotiater::neg_blocking_(): write error (format)");
    finish_(NNS_CLOSED);
    return status_;
  }
  char peer;
  if (io_->read(&peer, 1) != 1) {
    zr_trace("ZRIVRpcNegotiater::neg_blocking_(): read error (format)");
    finish_(NNS_CLOSED);
    return status_;
  }
  // If either side refuses binary, the formatted style is settled after one byte each way, and no
  // byte-order byte is exchanged.
  if (peer == 'F' || !binaryWanted_) {
    binary_ = false;
    finish_(NNS_NEGOTIATED);
    return status_;
  }
  // With binary wanted, only 'T' is left as a valid peer byte; anything else is a protocol error.
  if (peer != 'T') {
    finish_(NNS_ERROR);
    return status_;
  }
  binary_ = true;
  const char mine = ownByteOrder();
  if (io_->write(&mine, 1) < 1) {
    zr_trace("ZRIVRpcNegotiater::neg_blocking_(): write error (endian)");
    finish_(NNS_CLOSED);
    return status_;
  }
  if (io_->read(&peer, 1) != 1) {
    zr_trace("ZRIVRpcNegotiater::neg_blocking_(): read error (endian)");
    finish_(NNS_CLOSED);
    return status_;
  }
  if (!isByteOrder(peer)) {
    zr_tracef("ZRIVRpcNegotiater::neg_blocking_(): wrong endian ((char)%c, (int)%d)", peer, peer);
    finish_(NNS_ERROR);
    return status_;
  }
  // Example: a little-endian host sends 'l', the peer answers 'B', so swapped_ becomes true.
  swapped_ = peer != mine;
  finish_(NNS_NEGOTIATED);
  return status_;
}

// writerToo tells whether the writer is still registered: true from BWAIT, where this side's byte
// is still unsent, and false from BSENT.
bool ZRIVRpcNegotiater::takeByteOrder_(char c, const char* stateName, bool writerToo) {
  zr_tracef("%s(%s): that endian: %d", kIn, stateName, c);
  if (!isByteOrder(c)) {
    zr_tracef("%s(%s): wrong endian ((char)%c, (int)%d)", kIn, stateName, c, c);
    unregister_(true, writerToo);
    end_(NNS_ERROR);
    return false;
  }
  swapped_ = c != ownByteOrder();
  zr_tracef("%s(%s): %s", kIn, stateName, swapped_ ? "SWAPPED" : "NOT SWAPPED");
  return true;
}

void ZRIVRpcNegotiater::inputReady(TransparentIO* io) {
  ZR_ASSERT(io == io_.ptr(), "ZRIVRpcNegotiater::inputReady(): not my IO", kPath);
  if (state_ == NNS_NEGOTIATED)
    ZR_ASSERT(false, "ZRIVRpcNegotiater::inputReady() (NNS_NEGOTIATED)", kPath);
  if (!active()) failInvalidState("ZRIVRpcNegotiater::inputReady(): invalid state: ", state_);

  char c = 0;
  // A failed read and a zero-byte read both leave got false and are treated as end of connection.
  const bool got = io_->read(&c, 1) == 1;
  switch (state_) {
    case NNS_FWAIT:
      if (!got) {
        zr_tracef("%s(NNS_FWAIT): eof", kIn);
        unregister_(true, true);
        end_(NNS_CLOSED);
      } else if (c == 'T' || c == 'F') {
        binary_ = c == 'T' && binaryWanted_;
        zr_tracef("%s(NNS_FWAIT): %s", kIn, binary_ ? "BINARY" : "NOT BINARY");
        state_ = NNS_FREAD;
      } else {
        zr_tracef("%s(NNS_FWAIT): bad character (char: %c, int: %d)", kIn, c, c);
        unregister_(true, true);
        end_(NNS_ERROR);
      }
      return;
    // This side's format byte is already out and the writer is unregistered, so the peer's byte
    // decides the style.
    case NNS_FSENT:
      if (!got) {
        zr_tracef("%s(NNS_FSENT): eof or error", kIn);
        unregister_(true, false);
        end_(NNS_CLOSED);
      } else if (c == 'T' && binaryWanted_) {
        binary_ = true;
        zr_tracef("%s(NNS_FSENT): BINARY", kIn);
        state_ = NNS_BWAIT;
        io_->registerOutput(this);
      } else if (c == 'T' || c == 'F') {
        binary_ = false;
        zr_tracef(
            c == 'T' ? "%s(NNS_FSENT): NOT BINARY" : "%s(NNS_FSENT): data input: F => NOT BINARY",
            kIn);
        unregister_(true, false);
        end_(NNS_NEGOTIATED);
      } else {
        zr_tracef("%s(NNS_FSENT): expected 'T' or 'F' (was (char)%c (int)%d)", kIn, c, c);
        unregister_(true, false);
        end_(NNS_ERROR);
      }
      return;
    // The peer's byte-order byte arrived before this side's; NNS_BREAD keeps the writer so that
    // outputReady still sends this side's byte.
    case NNS_BWAIT:
      if (!got) {
        zr_tracef("%s(NNS_BWAIT): eof or error", kIn);
        unregister_(true, true);
        end_(NNS_CLOSED);
      } else if (takeByteOrder_(c, "NNS_BWAIT", true)) {
        state_ = NNS_BREAD;
      }
      return;
    // This side's byte-order byte is already out, so the peer's byte completes the negotiation.
    case NNS_BSENT:
      if (!got) {
        zr_tracef("%s(NNS_BSENT): eof or error", kIn);
        unregister_(true, false);
        end_(NNS_CLOSED);
      } else if (takeByteOrder_(c, "NNS_BSENT", false)) {
        unregister_(true, false);
        end_(NNS_NEGOTIATED);
      }
      return;
    default:
      // NNS_FREAD, NNS_BREAD: the peer cannot know this side's byte yet.
      unregister_(true, true);
      const char* name = state_ == NNS_FREAD ? "NNS_FREAD" : "NNS_BREAD";
      if (got) {
        zr_tracef(state_ == NNS_FREAD ? "%s(%s): data input, ERROR"
                                      : "%s(%s): data input (how does he know about my endian?)",
                  kIn, name);
        end_(NNS_ERROR);
      } else {
        zr_tracef("%s(%s): eof or error", kIn, name);
        end_(NNS_CLOSED);
      }
      return;
  }
}

void ZRIVRpcNegotiater::outputReady(TransparentIO* io) {
  ZR_ASSERT(io == io_.ptr(), "ZRIVRpcNegotiater::outputReady(): not my io", kPath);
  const char* name;
  char byte;
  // The format byte is sent in the F phases and the byte-order byte in the B phases; binary_ was
  // already decided in inputReady before NNS_BWAIT is reached.
  switch (state_) {
    case NNS_FWAIT:
      name = "NNS_FWAIT";
      byte = formatByte_();
      break;
    case NNS_FREAD:
      name = "NNS_FREAD";
      byte = formatByte_();
      break;
    case NNS_BWAIT:
      ZR_ASSERT(binaryWanted_, "ZRIVRpcNegotiater::outputReady() (NNS_BWAIT): binary not desired",
                kPath);
      name = "NNS_BWAIT";
      byte = ownByteOrder();
      break;
    case NNS_BREAD:
      name = "NNS_BREAD";
      byte = ownByteOrder();
      break;
    case NNS_FSENT:
      ZR_ASSERT(false, "ZRIVRpcNegotiater::outputReady() (NNS_FSENT) (!)", kPath);
    case NNS_BSENT:
      ZR_ASSERT(false, "ZRIVRpcNegotiater::outputReady() (NNS_BSENT) (!)", kPath);
    case NNS_NEGOTIATED:
      ZR_ASSERT(false, "ZRIVRpcNegotiater::outputReady() (NNS_NEGOTIATED)", kPath);
    default:
      failInvalidState("ZRIVRpcNegotiater::outputReady(): invalid state: ", state_);
  }

  // A negative count is an error, while zero keeps the registration so the same byte is retried.
  const int written = io_->write(&byte, 1);
  if (written < 0) {
    zr_tracef("%s(%s): write error", kOut, name);
    unregister_(true, true);
    end_(NNS_CLOSED);
    return;
  }
  // Nothing taken: the byte goes out at the next call.
  if (written == 0) return;

  switch (state_) {
    // This side's format byte went out first; the writer is dropped and NNS_FSENT waits for the
    // peer's byte.
    case NNS_FWAIT:
      unregister_(false, true);
      state_ = NNS_FSENT;
      return;
    // Both format bytes have now travelled; binary_ already holds the agreement, so the exchange
    // either moves on to byte order with both registrations kept or ends.
    case NNS_FREAD:
      zr_tracef("%s(NNS_FREAD): wrote format (was %c)", kOut, byte);
      if (binary_) {
        state_ = NNS_BWAIT;
        return;
      }
      unregister_(true, true);
      end_(NNS_NEGOTIATED);
      return;
    case NNS_BWAIT:
      unregister_(false, true);
      state_ = NNS_BSENT;
      return;
    // Both byte-order bytes have travelled; swapped_ was set when the peer's byte was read.
    default:  // NNS_BREAD
      zr_tracef("%s(NNS_BREAD): wrote my endian (was %c)", kOut, byte);
      unregister_(true, true);
      end_(NNS_NEGOTIATED);
      return;
  }
}
