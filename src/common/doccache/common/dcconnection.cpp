// Data connections: the header exchange, blocking and from the event loop.
#include "common/doccache/common/dcconnection.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/utils/buffer.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/doccache/common/dcconnection";

// Indexed by ErrorKind, 0 to 4; errorText guards the range.
const char* const kErrorTexts[5] = {"No error, why ask?", "Could not connect", "Negotiate failed",
                                    "Connection closed", "Could not get names of endpoints"};

// "<dotted>:<port>" of an address (ipString's buffer is shared, so copy it).
std::string addressText(const INETAddress& a) {
  return std::string(a.ipString()) + ":" + std::to_string(a.port());
}

// A fatal assertion whose message ends with a state and ")".
[[noreturn]] void stateFail(const char* prefix, int32_t state, int line) {
  // A message longer than the buffer is cut by snprintf, and the closing ")" is cut with it.
  char message[160];
  std::snprintf(message, sizeof message, "%s%d)", prefix, static_cast<int>(state));
  zr_assert_fail(message, kPath, line);
}

}  // namespace

DcConnection::DcConnection(int32_t errorKind)
    : user_(nullptr), state_(MYOWNERROR), errorKind_(errorKind) {
  // Only kinds 1 to 4 are accepted; a connection made this way has no stream, and it starts in
  // MYOWNERROR.
  ZR_ASSERT(errorKind != kNoError,
            "DcConnection::DcConnection(Error): why do so though pass no error?", kPath);
  ZR_ASSERT(errorKind > kNoError && errorKind <= kNoEndpointNames,
            "DcConnection::DcConnection(Error): no such error", kPath);
}

DcConnection::DcConnection(const TransparentIOPtr& io, const DcConnectionAttributes& attributes)
    : attributes_(attributes), user_(nullptr), state_(INIT), errorKind_(kNoError) {
  ZR_ASSERT(io.ok(), "DcConnection::DcConnection(): nil io", kPath);
  TransparentIOPtr inner(io);
  // The wrapper supplies putBack, which both negotiation paths use to return bytes read past the
  // peer's header.
  io_ = new TransparentBReadIO(inner);
}

DcConnection::~DcConnection() {
  zr_trace("DcConnection::~DcConnection()");
  ZR_ASSERT(!busy(), "DcConnection::~DcConnection(): being busy, you have to cancel() first",
            kPath);
  ZR_ASSERT(reader_ == nullptr && writer_ == nullptr,
            "DcConnection::~DcConnection(): got a reader or a writer who is waiting on me", kPath);
  headerData_ = nullptr;
  io_ = nullptr;
}

const char* DcConnection::errorText(int32_t kind) {
  if (kind < 0 || kind > kNoEndpointNames) return "";
  return kErrorTexts[kind];
}

DataPtr DcConnection::ownHeader_() {
  // Serializes a default header of type 0; the length is read before release() hands the bytes
  // over to Data.
  ZRDcHeader header(0);
  OBuffer out(64);
  header.write(out);
  ZR_ASSERT(out.length() > 0, "DcConnection::negotiate(): null size header-out buffer", kPath);
  const int32_t n = out.length();
  return DataPtr(new Data(out.release(), n));
}

void DcConnection::fail_(int32_t kind) {
  state_ = MYOWNERROR;
  errorKind_ = kind;
}

void DcConnection::adjust_attr_(const ZRDcHeader& header) {
  if (header.yourTCP().ok()) {
    zr_tracef("DcConnection::adjust_attr_(): overriding this-address (%s with %s)",
              addressText(attributes_.thisAddress).c_str(), addressText(header.yourTCP()).c_str());
    attributes_.thisAddress = header.yourTCP();
  }
  if (header.myTCP().ok()) {
    zr_tracef("DcConnection::adjust_attr_(): overriding that-address (%s with %s)",
              addressText(attributes_.thatAddress).c_str(), addressText(header.myTCP()).c_str());
    attributes_.thatAddress = header.myTCP();
  }
}

void DcConnection::negotiate(DcConnectionUser* user) {
  // Negotiation runs once; any later call is fatal.
  if (state_ != INIT)
    stateFail("DcConnection::negotiate(): state not equal INIT (was ", state_, __LINE__);
  DataPtr own = ownHeader_();
  // Event-driven: the header is kept for outputReady, which writes it and then reads the peer's
  // header in inputReady.
  if (user != nullptr) {
    user_ = user;
    headerData_ = own;
    state_ = HDROUT;
    io_->registerOutput(this);
    return;
  }
  // The blocking path needs the whole header in one write; a short write counts as a closed
  // connection.
  if (io_->write(own->data(), own->size()) != own->size()) {
    zr_trace("DcConnection::negotiate() (blocking): could not write entire header");
    fail_(kConnectionClosed);
    return;
  }
  ZRDcHeader peer;
  char buffer[kHeaderReadSize];
  for (;;) {
    const int n = io_->read(buffer, kHeaderReadSize);
    if (n <= 0) {
      zr_trace("DcConnection::negotiate() (blocking): read error");
      fail_(kConnectionClosed);
      return;
    }
    // add returns how many bytes of the buffer the header took; a parse error is checked before
    // completeness, so a bad header never completes.
    const int32_t taken = peer.add(buffer, n);
    if (!peer.good()) {
      zr_trace("DcConnection::negotiate() (blocking): error parsing header");
      fail_(kNegotiateFailed);
      return;
    }
    if (!peer.complete()) continue;
    // Example: 40 bytes read, the header takes 30, and the last 10 are put back for the first
    // read().
    if (taken < n) io_->putBack(buffer + taken, n - taken);
    adjust_attr_(peer);
    state_ = NEGOTIATED;
    return;
  }
}

void DcConnection::cancel(DcConnectionUser* user) {
  zr_trace("DcConnection::cancel()");
  // Only HDROUT and HDRIN reach the deregistration; every other state fails.
  switch (state_) {
    case INIT:
      zr_assert_fail("DcConnection::cancel() (INIT): nothing to cancel", kPath, __LINE__);
    case NEGOTIATED:
      zr_assert_fail("DcConnection::cancel() (NEGOTIATED): cannot cancel anymore", kPath, __LINE__);
    case CLOSED:
      zr_assert_fail("DcConnection::cancel() (CLOSED)", kPath, __LINE__);
    case MYOWNERROR:
      zr_assert_fail("DcConnection::cancel() (MYOWNERROR)", kPath, __LINE__);
    default:
      break;
  }
  ZR_ASSERT(user == user_, "DcConnection::cancel(): not my user", kPath);
  // In HDROUT the stream has this connection as its output user, in HDRIN as its input user, so
  // only that one is dropped.
  if (state_ == HDROUT)
    io_->registerOutput(nullptr);
  else
    io_->registerInput(nullptr);
  // The stream is released; the connection cannot be used again.
  io_ = nullptr;
  headerData_ = nullptr;
  user_ = nullptr;
  state_ = CLOSED;
}

void DcConnection::registerInput(TransparentIOUser* user) {
  zr_tracef("DcConnection::registerInput(%s)", zr_pointer_text(user).c_str());
  ZR_ASSERT(state_ == NEGOTIATED, "DcConnection::registerInput(): not yet NEGOTIATED", kPath);
  if (user != nullptr) {
    ZR_ASSERT(reader_ == nullptr, "DcConnection::registerInput(non-nil): already registered",
              kPath);
    reader_ = user;
    // The connection registers itself and forwards each inputReady to reader_.
    io_->registerInput(this);
    return;
  }
  // Deregistering when no reader is registered does nothing.
  if (reader_ == nullptr) return;
  io_->registerInput(nullptr);
  reader_ = nullptr;
}

void DcConnection::registerOutput(TransparentIOUser* user) {
  zr_tracef("DcConnection::registerOutput(%s)", zr_pointer_text(user).c_str());
  if (user != nullptr) {
    ZR_ASSERT(writer_ == nullptr, "DcConnection::registerOutput(non-nil): already registered",
              kPath);
    writer_ = user;
    io_->registerOutput(this);
    return;
  }
  if (writer_ == nullptr) return;
  // The stream may already be gone after a failed or cancelled negotiation, so it is only touched
  // when it is set.
  if (io_.ok()) io_->registerOutput(nullptr);
  writer_ = nullptr;
}

int DcConnection::read(void* buffer, int size) {
  zr_tracef("DcConnection::read(%d bytes)", size);
  if (state_ != NEGOTIATED)
    stateFail("DcConnection::read(): not yet NEGOTIATED (rather, ", state_, __LINE__);
  return io_->read(buffer, size);
}

int DcConnection::write(const void* data, int length) {
  zr_tracef("DcConnection::write(%d bytes)", length);
  if (state_ != NEGOTIATED)
    stateFail("DcConnection::write(): not yet NEGOTIATED (rather, ", state_, __LINE__);
  return io_->write(data, length);
}

// Does nothing.
void DcConnection::egoist(bool) {}

bool DcConnection::doTheHack(int action, void* argument) {
  // The stream is null after cancel or after a failed event-driven read.
  if (!io_.ok()) {
    char message[96];
    std::snprintf(message, sizeof message, "DcConnection::doTheHack(action=%d): nil io", action);
    zr_assert_fail(message, kPath, __LINE__);
  }
  return io_->doTheHack(action, argument);
}

void DcConnection::outputReady(TransparentIO* io) {
  if (state_ == NEGOTIATED) {
    zr_trace("DcConnection::outputReady() (NEGOTIATED)");
    ZR_ASSERT(writer_ != nullptr, "DcConnection::outputReady(): got no writer registered", kPath);
    writer_->outputReady(this);
    return;
  }
  if (state_ != HDROUT)
    stateFail("DcConnection::outputReady(): invalid state (was", state_, __LINE__);
  zr_trace("DcConnection::outputReady() (HDROUT)");
  ZR_ASSERT(io == io_.ptr(), "DcConnection::outputReady(): not my IO", kPath);
  ZR_ASSERT(headerData_.ok(), "DcConnection::outputReady(): nil header data", kPath);
  ZR_ASSERT(user_ != nullptr, "DcConnection::outputReady(): nil user though nonblocking", kPath);
  // Sends whatever part of the header is still left.
  const int n = io_->write(headerData_->data(), headerData_->size());
  if (n < 0) {
    zr_trace("DcConnection::outputReady(): write error");
    io_->registerOutput(nullptr);
    fail_(kConnectionClosed);
    // user_ is cleared before the call, so the user may release the connection inside
    // errorDcConnection.
    DcConnectionUser* user = user_;
    user_ = nullptr;
    headerData_ = nullptr;
    user->errorDcConnection(this);
    return;
  }
  ZR_ASSERT(n != 0, "DcConnection::outputReady(): 0 written (?)", kPath);
  // Example: of 24 bytes, 10 are written; the last 14 stay, and output stays registered for the
  // next event.
  if (n < headerData_->size()) {
    DataPtr rest;
    headerData_->slice(n, rest, 1);
    headerData_ = rest;
    return;
  }
  headerData_ = nullptr;
  io_->registerOutput(nullptr);
  // A fresh parser, so the peer's header is read from its first byte.
  header_ = ZRDcHeader();
  state_ = HDRIN;
  io_->registerInput(this);
}

void DcConnection::inputReady(TransparentIO* io) {
  if (state_ == NEGOTIATED) {
    zr_trace("DcConnection::inputReady() (NEGOTIATED)");
    ZR_ASSERT(reader_ != nullptr, "DcConnection::inputReady(): got no reader registered", kPath);
    reader_->inputReady(this);
    return;
  }
  if (state_ != HDRIN)
    stateFail("DcConnection::inputReady(): invalid state (was", state_, __LINE__);
  zr_trace("DcConnection::inputReady() (HDRIN)");
  ZR_ASSERT(io == io_.ptr(), "DcConnection::inputReady(): not my IO", kPath);
  ZR_ASSERT(user_ != nullptr, "DcConnection::inputReady(): nil user though nonblocking", kPath);
  char buffer[kHeaderReadSize];
  const int n = io_->read(buffer, kHeaderReadSize);
  // Kept in a local because user_ is cleared before every callback below.
  DcConnectionUser* user = user_;
  // Zero means the peer closed; negative means a read error; both end as kConnectionClosed.
  if (n <= 0) {
    zr_trace(n < 0 ? "DcConnection::inputReady(): read error"
                   : "DcConnection::inputReady(): closed");
    io_->registerInput(nullptr);
    io_ = nullptr;
    fail_(kConnectionClosed);
    user_ = nullptr;
    user->errorDcConnection(this);
    return;
  }
  const int32_t taken = header_.add(buffer, n);
  // Completeness is checked before the parse error here, so a complete header is taken before its
  // good() is looked at.
  if (header_.complete()) {
    if (taken < n) io_->putBack(buffer + taken, n - taken);
    adjust_attr_(header_);
    state_ = NEGOTIATED;
    io_->registerInput(nullptr);
    // Cleared before the callback: nothing of the connection is touched after it.
    user_ = nullptr;
    user->negotiatedDcConnection(this);
    return;
  }
  if (!header_.good()) {
    zr_trace("DcConnection::inputReady(): error in header");
    fail_(kNegotiateFailed);
    io_->registerInput(nullptr);
    io_ = nullptr;
    user_ = nullptr;
    user->errorDcConnection(this);
    return;
  }
  // Input stays registered, and the next event adds more bytes to header_.
  zr_trace("DcConnection::inputReady(): have to wait for more");
}
