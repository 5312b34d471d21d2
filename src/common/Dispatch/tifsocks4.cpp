// The SOCKS4 connection factory: blocking and loop-driven CONNECT exchanges.
#include "common/Dispatch/tifsocks4.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "common/utils/buffer.h"
#include "common/utils/zrassert.h"

namespace {
// Location argument of every ZR_ASSERT in this file.
const char* const kPath = "src/common/Dispatch/tifsocks4";

// A SOCKS4 CONNECT reply always has this length; neither exchange reads more than this many bytes
// in one call.
const int kReplyLength = 8;
const long kDefaultTimeoutSeconds = 60;

// A steady clock, so changes to the wall clock cannot move a deadline.
typedef std::chrono::steady_clock Clock;

// Only this helper is gated by verbose_flag; the direct zr_trace calls in this file are not.
void trace(const std::string& line) {
  if (verbose_flag) zr_trace(line.c_str());
}

// Seconds for a connect limited by timeout: rounded up, at least 1; 0 (the
// system's own limit) for an infinite time.
unsigned long connectSeconds(const TimeVal& timeout) {
  if (timeout.isInfinite()) return 0;
  // A partial second rounds up: 2 s 500000 us gives 3. A zero timeout gives s = 0 and so 1,
  // because 0 would mean the system's own limit.
  long s = timeout.sec() + (timeout.usec() > 0 ? 1 : 0);
  return static_cast<unsigned long>(s > 0 ? s : 1);
}

// Computed once per exchange, so every wait of the blocking read shares the same end.
Clock::time_point deadlineAfter(const TimeVal& timeout) {
  return Clock::now() + std::chrono::seconds(timeout.sec()) +
         std::chrono::microseconds(timeout.usec());
}

// Waits until fd is readable or the deadline has passed: 1 readable, 0 time
// is up, -1 error. A signal repeats the wait with the time left.
int waitReadable(int fd, Clock::time_point deadline) {
  // Only EINTR repeats the loop, and each pass recomputes the time left from the deadline.
  for (;;) {
    // duration_cast truncates: 1500 us left gives 1 ms, and less than 1 ms left gives 0, which
    // counts as time up.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    // poll takes an int of milliseconds, so a longer wait is clamped to INT_MAX.
    const int r = ::poll(&p, 1, left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left));
    // Any returned event counts as readable, including hang-up or error; the read that follows
    // then reports eof or the error.
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Linear search by pointer identity; returns entries.size() when the request is absent, which
// callers test as "not found".
template <class Entry>
size_t findRequest(const std::vector<Entry>& entries, const TIOINETRequest* request) {
  size_t i = 0;
  while (i < entries.size() && entries[i].request.ptr() != request) ++i;
  return i;
}

template <class Entry>
size_t findIo(const std::vector<Entry>& entries, const TransparentIO* io) {
  size_t i = 0;
  while (i < entries.size() && entries[i].io.ptr() != io) ++i;
  return i;
}

template <class Entry>
Entry takeAt(std::vector<Entry>& entries, size_t i) {
  // The entry is copied before the erase, so the smart pointers it holds keep their objects alive
  // while the caller uses them; the order of the other entries is kept.
  Entry e = entries[i];
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
  return e;
}
}  // namespace

// ---- request buffer

TIOINETFactorySOCKS4::RequestBuffer::RequestBuffer(const INETAddress& target,
                                                   const RString& userName)
    : written(0) {
  // 8 fixed bytes (version, command, port, IPv4 address), then the user id and its terminating
  // NUL: a 3-character user name gives 12.
  const int32_t length = 8 + userName.length() + 1;
  OBuffer out(length);
  SOCKS4ConnectRequest(target, userName).writeTo(out);
  ZR_ASSERT(out.length() == length, "TIOINETFactorySOCKS4: request length mismatch", kPath);
  // data takes over the encoded bytes; written starts at 0 and only outputReady advances it.
  data = new Data(out.release(), length);
}

// ---- factory

TIOINETFactorySOCKS4::TIOINETFactorySOCKS4(const INETAddress& server, const TCPMatch& rule,
                                           const RString& userName)
    : server_(server), rule_(rule), userName_(userName), timeout_(kDefaultTimeoutSeconds, 0) {}

TIOINETFactorySOCKS4::~TIOINETFactorySOCKS4() {
  ZR_ASSERT(serverWait_.empty(),
            "TIOINETFactorySOCKS4::~TIOINETFactorySOCKS4(): still waiting for server connections "
            "to get ready",
            kPath);
  ZR_ASSERT(outWait_.empty(),
            "TIOINETFactorySOCKS4::~TIOINETFactorySOCKS4(): still watching for output on some "
            "connections",
            kPath);
  ZR_ASSERT(inWait_.empty(),
            "TIOINETFactorySOCKS4::~TIOINETFactorySOCKS4(): still watching for input on some "
            "connections",
            kPath);
}

// The rule is checked first, so a target it does not match never touches the proxy. A request with
// a user is non-blocking and gets a null response here, with the answer delivered later through
// its user; one without a user gets its final outcome directly.
TIOINETResponsePtr TIOINETFactorySOCKS4::connect(TIOINETRequestPtr request) {
  ZR_ASSERT(request.ok(), "TIOINETFactorySOCKS4::connect(): nil request", kPath);
  const INETAddress& target = request->target();
  if (verbose_flag) {
    trace(std::string("TIOINETFactorySOCKS4::connect(): address ") + target.ipString() + ", port " +
          std::to_string(target.port()) + ", user " + zr_pointer_text(request->user()));
  }
  if (!rule_.match(target)) {
    if (verbose_flag) {
      trace(std::string("TIOINETFactorySOCKS4::connect(): address (") + target.ipString() + "," +
            std::to_string(target.port()) + ") did not match my requirements");
    }
    return new TIOINETResponse(request.ptr(), 1);
  }
  set_worker_(request);
  return request->user() ? make_nonblocking_(request) : make_blocking_(request);
}

// ---- blocking exchange

TIOINETResponsePtr TIOINETFactorySOCKS4::make_blocking_(const TIOINETRequestPtr& request) {
  // With an infinite timeout, deadline is never used: the reads block without poll and the proxy
  // connect gets 0 seconds, the system's limit.
  const bool limited = !timeout_.isInfinite();
  // The deadline is taken before the proxy connect, so time spent connecting also counts against
  // the reads.
  const Clock::time_point deadline = limited ? deadlineAfter(timeout_) : Clock::time_point();
  INETSocketPtr socket = new INETSocket(server_, connectSeconds(timeout_));
  if (!socket->isOpen()) {
    zr_trace("TIOINETFactorySOCKS4::make_blocking_(): could not connect to server");
    return new TIOINETResponse(request.ptr(), 2);
  }

  OBuffer out(32);
  SOCKS4ConnectRequest(request->target(), userName_).writeTo(out);
  // Only one write is attempted; a short write is a failure, not retried.
  const int w = socket->write(out.data(), out.length());
  if (w < 0) {
    zr_trace("TIOINETFactorySOCKS4::make_blocking_(): error writing request");
    return new TIOINETResponse(request.ptr(), 2);
  }
  if (w < out.length()) {
    zr_trace("TIOINETFactorySOCKS4::make_blocking_(): could not write entire request");
    return new TIOINETResponse(request.ptr(), 2);
  }

  // Only the reply's bytes are read: what follows belongs to the target.
  // A reply in error is given up at once rather than read to its end.
  char bytes[kReplyLength];
  int got = 0;
  SOCKS4ConnectReply reply;
  // The loop also stops as soon as the parser flags an error, without waiting for all 8 bytes.
  while (got < kReplyLength && !reply.error()) {
    if (limited) {
      const int ready = waitReadable(socket->fd(), deadline);
      if (ready == 0) {
        zr_trace("TIOINETFactorySOCKS4::make_blocking_(): timed out waiting for the reply");
        return new TIOINETResponse(request.ptr(), 2);
      }
      if (ready < 0) {
        zr_trace("TIOINETFactorySOCKS4::make_blocking_(): socket read error");
        return new TIOINETResponse(request.ptr(), 2);
      }
    }
    // Asks only for what the reply still lacks, so no byte after the reply is taken from the
    // socket and the target's data stays for the returned stream.
    const int n = socket->read(bytes + got, kReplyLength - got);
    if (n < 0) {
      zr_trace("TIOINETFactorySOCKS4::make_blocking_(): socket read error");
      return new TIOINETResponse(request.ptr(), 2);
    }
    // 0 means the proxy closed before the reply was whole.
    if (n == 0) {
      zr_trace("TIOINETFactorySOCKS4::make_blocking_(): read 0 bytes blockingly (?)");
      return new TIOINETResponse(request.ptr(), 2);
    }
    reply.add_data(bytes + got, n);
    got += n;
  }
  // Leaving the loop without an error means 8 bytes were fed to the parser, which must then hold a
  // complete reply.
  ZR_ASSERT(reply.complete() || reply.error(),
            "TIOINETFactorySOCKS4::make_blocking_(): reply not complete though 8 bytes were read",
            kPath);
  // Any code other than granted, or a malformed reply, ends with code 2, traced with the reply's
  // code text.
  if (reply.error() || reply.code() != SOCKS4ConnectReply::CODE_GRANTED) {
    trace(std::string("TIOINETFactorySOCKS4::make_blocking_(): SOCKS error: ") + reply.codeText());
    return new TIOINETResponse(request.ptr(), 2);
  }
  TIOINETAttributes attributes;
  attributes.thatAddress = request->target();
  // The connected proxy socket becomes the tunnel; only thatAddress is set in the attributes.
  SocketPtr s = socket.ptr();
  TransparentIOPtr io = new TransparentSocketIO(s);
  return new TIOINETResponse(request.ptr(), io, attributes);
}

// ---- non-blocking exchange

TIOINETResponsePtr TIOINETFactorySOCKS4::make_nonblocking_(const TIOINETRequestPtr& request) {
  // The proxy request's user is this factory, so a connect that finishes later reports back
  // through tioInetResponse.
  TIOINETRequestPtr proxyRequest =
      new TIOINETRequest(server_, static_cast<TIOINETRequestUser*>(this));
  // A null response means the connect is still pending. The request is then parked in serverWait_
  // with its timer armed, and the null return tells the caller that the answer comes later.
  TIOINETResponsePtr response = direct_.connect(proxyRequest);
  if (!response.ok()) {
    serverWait_.push_back(ServerWait{request, proxyRequest});
    armTimer_(request);
    return TIOINETResponsePtr();
  }
  // An immediate connect failure passes the direct factory's code through; no timer was armed yet,
  // so nothing needs to be disarmed.
  if (response->error() != 0) {
    trace("TIOINETFactorySOCKS4::make_nonblocking_(): error connecting to SOCKS server: " +
          std::to_string(response->error()));
    return new TIOINETResponse(request.ptr(), response->error());
  }
  zr_trace("TIOINETFactorySOCKS4::make_nonblocking_(): gotA SOCKS server connection immediately");
  ZR_ASSERT(response->io().ok(),
            "TIOINETFactorySOCKS4::make_nonblocking_(): no valid IO in response", kPath);
  armTimer_(request);
  startWriting_(request, response->io());
  return TIOINETResponsePtr();
}

void TIOINETFactorySOCKS4::startWriting_(const TIOINETRequestPtr& request,
                                         const TransparentIOPtr& io) {
  // Registering as input user as well as output user lets inputReady notice the proxy closing or
  // speaking before the request is fully written.
  RequestBufferPtr buffer = new RequestBuffer(request->target(), userName_);
  outWait_.push_back(OutWait{request, io, buffer});
  io->registerInput(this);
  io->registerOutput(this);
}

void TIOINETFactorySOCKS4::armTimer_(const TIOINETRequestPtr& request) {
  // Without a limit no Deadline entry is made, so disarm_ later finds nothing and returns.
  if (timeout_.isInfinite()) return;
  ZRTimerPtr timer = new ZRTimer(timeout_, this);
  deadlines_.push_back(Deadline{request, timer});
  timer->start();
}

void TIOINETFactorySOCKS4::disarm_(const TIOINETRequest* request) {
  const size_t i = findRequest(deadlines_, request);
  if (i == deadlines_.size()) return;
  Deadline d = takeAt(deadlines_, i);
  // A timer that has already fired is not running; it is only dropped from the list.
  if (d.timer->running()) d.timer->stop();
}

void TIOINETFactorySOCKS4::answer_(const TIOINETRequestPtr& request, TIOINETResponsePtr response) {
  // Disarmed before the user is called, so the timer cannot fire for a request that already has
  // its answer.
  disarm_(request.ptr());
  request->user()->tioInetResponse(response);
}

void TIOINETFactorySOCKS4::tioInetResponse(TIOINETResponsePtr response) {
  zr_trace("TIOINETFactorySOCKS4::tioInetResponse()");
  ZR_ASSERT(response.ok(), "TIOINETFactorySOCKS4::tioInetResponse(): nil response", kPath);
  ZR_ASSERT(response->issuer() != nullptr,
            "TIOINETFactorySOCKS4::tioInetResponse(): response does not tell by which request it "
            "was issued",
            kPath);
  size_t i = 0;
  while (i < serverWait_.size() && serverWait_[i].proxyRequest.ptr() != response->issuer()) ++i;
  ZR_ASSERT(i < serverWait_.size(),
            "TIOINETFactorySOCKS4::tioInetResponse(): could not find original request", kPath);
  const TIOINETRequestPtr request = takeAt(serverWait_, i).request;
  // The direct factory's error code reaches the user unchanged.
  if (response->error() != 0) {
    trace("TIOINETFactorySOCKS4::tioInetResponse(): error connecting to SOCKS server: " +
          std::to_string(response->error()));
    ZR_ASSERT(request->user() != nullptr,
              "TIOINETFactorySOCKS4::tioInetResponse(): original request has no user set", kPath);
    answer_(request, new TIOINETResponse(request.ptr(), response->error()));
    return;
  }
  zr_trace("TIOINETFactorySOCKS4::tioInetResponse(): connection to SOCKS server established");
  ZR_ASSERT(response->io().ok(), "TIOINETFactorySOCKS4::tioInetResponse(): nil connection", kPath);
  // The timer armed in make_nonblocking_ keeps running, so one limit covers connecting, writing
  // and reading.
  startWriting_(request, response->io());
}

void TIOINETFactorySOCKS4::outputReady(TransparentIO* io) {
  zr_trace("TIOINETFactorySOCKS4::outputReady()");
  const size_t i = findIo(outWait_, io);
  ZR_ASSERT(i < outWait_.size(),
            "TIOINETFactorySOCKS4::outputReady(): no request waiting to get written onto that io",
            kPath);
  OutWait& entry = outWait_[i];
  ZR_ASSERT(entry.buffer.ok(), "TIOINETFactorySOCKS4::outputReady(): nil request buffer", kPath);
  // Continues from the saved offset: for a 12-byte request after a first write of 5, left is 7.
  const int32_t left = entry.buffer->data->size() - entry.buffer->written;
  ZR_ASSERT(left > 0, "TIOINETFactorySOCKS4::outputReady(): no request data available anymore",
            kPath);
  ZR_ASSERT(entry.io.ok(), "TIOINETFactorySOCKS4::outputReady(): nil io", kPath);

  const int w = entry.io->write(entry.buffer->data->data() + entry.buffer->written, left);
  ZR_ASSERT(w != 0, "TIOINETFactorySOCKS4::outputReady(): 0 bytes written", kPath);
  // Both registrations are dropped before answering, so the loop stops calling this factory for a
  // stream it has given up on.
  if (w < 0) {
    zr_trace("TIOINETFactorySOCKS4::outputReady(): write error");
    ZR_ASSERT(entry.request.ok(), "TIOINETFactorySOCKS4::outputReady(): nil original request",
              kPath);
    ZR_ASSERT(entry.request->user() != nullptr,
              "TIOINETFactorySOCKS4::outputReady(): no-one seems to have issued original request",
              kPath);
    const OutWait taken = takeAt(outWait_, i);
    taken.io->registerInput(nullptr);
    taken.io->registerOutput(nullptr);
    answer_(taken.request, new TIOINETResponse(taken.request.ptr(), 2));
    return;
  }
  entry.buffer->written += w;
  // A partial write leaves the entry in place; the next outputReady writes the rest.
  if (entry.buffer->written < entry.buffer->data->size()) {
    zr_trace("TIOINETFactorySOCKS4::outputReady(): not yet done. have to wait for more input");
    return;
  }
  zr_trace("TIOINETFactorySOCKS4::outputReady(): done writing request");
  const OutWait taken = takeAt(outWait_, i);
  // Moves to reading with a fresh reply parser; input stays registered and only output is dropped.
  inWait_.push_back(InWait{taken.request, taken.io, new SOCKS4ConnectReply()});
  taken.io->registerOutput(nullptr);
}

void TIOINETFactorySOCKS4::inputReady(TransparentIO* io) {
  zr_trace("TIOINETFactorySOCKS4::inputReady()");
  const size_t in = findIo(inWait_, io);
  // The stream is not waiting for a reply, so it must still be in outWait_: input or eof arriving
  // before the request is fully written is treated as failure with code 2.
  if (in == inWait_.size()) {
    const size_t out = findIo(outWait_, io);
    ZR_ASSERT(out < outWait_.size(),
              "TIOINETFactorySOCKS4::inputReady(): neither in my in-wait nor in my out-wait "
              "structure",
              kPath);
    zr_trace("TIOINETFactorySOCKS4::inputReady(): eof or data input while watching out for output");
    const OutWait taken = takeAt(outWait_, out);
    taken.io->registerInput(nullptr);
    taken.io->registerOutput(nullptr);
    ZR_ASSERT(taken.request.ok(), "TIOINETFactorySOCKS4::inputReady(): no original request", kPath);
    ZR_ASSERT(taken.request->user() != nullptr,
              "TIOINETFactorySOCKS4::inputReady(): no-one seems to have issued that request",
              kPath);
    answer_(taken.request, new TIOINETResponse(taken.request.ptr(), 2));
    return;
  }

  zr_trace("TIOINETFactorySOCKS4::inputReady(): regular input (well, hopefully)");
  // Copied because takeAt below erases the vector element; the copy keeps io and reply alive to
  // the end of the call.
  const InWait entry = inWait_[in];
  ZR_ASSERT(entry.request.ok(), "TIOINETFactorySOCKS4::inputReady(): no original request", kPath);
  ZR_ASSERT(entry.request->user() != nullptr,
            "TIOINETFactorySOCKS4::inputReady(): no-one seems to have issued that request", kPath);
  ZR_ASSERT(entry.io.ok(), "TIOINETFactorySOCKS4::inputReady(): nil io", kPath);
  ZR_ASSERT(entry.reply.ok(), "TIOINETFactorySOCKS4::inputReady(): nil reply", kPath);

  char bytes[kReplyLength];
  // Reads up to 8 bytes whatever the reply still lacks, so a read can hold the rest of the reply
  // plus the first bytes of the target.
  const int n = entry.io->read(bytes, kReplyLength);
  if (n <= 0) {
    zr_trace(n == 0 ? "TIOINETFactorySOCKS4::inputReady(): eof while watching out for (pieces "
                      "of) reply"
                    : "TIOINETFactorySOCKS4::inputReady(): read error while watching out for "
                      "(pieces of) reply");
    takeAt(inWait_, in);
    entry.io->registerInput(nullptr);
    answer_(entry.request, new TIOINETResponse(entry.request.ptr(), 2));
    return;
  }
  // took is the number of bytes the parser consumed; any bytes after them belong to the target.
  const int took = entry.reply->add_data(bytes, n);
  if (entry.reply->error()) {
    zr_trace("TIOINETFactorySOCKS4::inputReady(): SOCKS protocol error");
    entry.io->registerInput(nullptr);
    takeAt(inWait_, in);
    answer_(entry.request, new TIOINETResponse(entry.request.ptr(), 2));
    return;
  }
  // An incomplete reply leaves the entry and its registration as they are; the next inputReady
  // feeds the parser the rest.
  if (!entry.reply->complete()) {
    zr_trace("TIOINETFactorySOCKS4::inputReady(): funny: response not complete after one read");
    return;
  }
  // Removed and unregistered before the user is called, so the stream handed over has no
  // registered users.
  takeAt(inWait_, in);
  entry.io->registerInput(nullptr);
  if (entry.reply->code() != SOCKS4ConnectReply::CODE_GRANTED) {
    trace(std::string("TIOINETFactorySOCKS4::inputReady(): request denied for the following "
                      "reason: \"") +
          entry.reply->codeText() + "\"");
    answer_(entry.request, new TIOINETResponse(entry.request.ptr(), 2));
    return;
  }
  zr_trace("TIOINETFactorySOCKS4::inputReady(): request granted");
  TransparentIOPtr stream = entry.io;
  // With 3 reply bytes from an earlier read and 8 bytes now, took is 5 and the 3 bytes left over
  // are put back to be read first.
  if (took < n) {
    // The first bytes of the target's own data came with the reply.
    trace("TIOINETFactorySOCKS4::inputReady(): have to put back " + std::to_string(n - took) +
          " bytes");
    TransparentBReadIO* wrapper = new TransparentBReadIO(stream);
    stream = wrapper;
    wrapper->putBack(bytes + took, n - took);
  }
  TIOINETAttributes attributes;
  attributes.thatAddress = entry.request->target();
  answer_(entry.request, new TIOINETResponse(entry.request.ptr(), stream, attributes));
}

TIOINETFactorySOCKS4::Stage TIOINETFactorySOCKS4::withdraw_(TIOINETRequest* request) {
  Stage stage = NOWHERE;
  size_t i;
  // The sequences are searched in the order of the stages; the first hit wins and the others are
  // not checked.
  if ((i = findRequest(serverWait_, request)) < serverWait_.size()) {
    stage = CONNECTING;
    const ServerWait taken = takeAt(serverWait_, i);
    // The pending proxy connect is cancelled so that the direct factory does not answer it later.
    taken.proxyRequest->cancel(this);
  } else if ((i = findRequest(outWait_, request)) < outWait_.size()) {
    stage = WRITING;
    const OutWait taken = takeAt(outWait_, i);
    ZR_ASSERT(taken.io.ok(),
              "TIOINETFactorySOCKS4::do_cancel_(): got nil connection from the out-wait list",
              kPath);
    taken.io->registerInput(nullptr);
    taken.io->registerOutput(nullptr);
  } else if ((i = findRequest(inWait_, request)) < inWait_.size()) {
    stage = READING;
    const InWait taken = takeAt(inWait_, i);
    ZR_ASSERT(taken.io.ok(),
              "TIOINETFactorySOCKS4::do_cancel_(): got nil connection from the in-wait list",
              kPath);
    taken.io->registerInput(nullptr);
  }
  // Runs for every stage, NOWHERE included, and does nothing when the request has no timer.
  disarm_(request);
  return stage;
}

void TIOINETFactorySOCKS4::do_cancel_(TIOINETRequest* request) {
  // Cancelling only withdraws and traces; the request's user is never called from here.
  switch (withdraw_(request)) {
    case CONNECTING:
      zr_trace("TIOINETFactorySOCKS4::do_cancel_(): caught while connecting to socks server");
      break;
    case WRITING:
      zr_trace(
          "TIOINETFactorySOCKS4::do_cancel_(): caught while waiting for the request to get "
          "written");
      break;
    case READING:
      zr_trace(
          "TIOINETFactorySOCKS4::do_cancel_(): caught while waiting for the reply to get "
          "complete");
      break;
    case NOWHERE:
      break;
  }
}

void TIOINETFactorySOCKS4::timerExpired(ZRTimer* timer, const TimeVal&) {
  size_t i = 0;
  while (i < deadlines_.size() && deadlines_[i].timer.ptr() != timer) ++i;
  ZR_ASSERT(i < deadlines_.size(), "TIOINETFactorySOCKS4::timerExpired(): not one of my timers",
            kPath);
  // The request pointer is copied first, because withdraw_ erases the Deadline entry that holds
  // it.
  const TIOINETRequestPtr request = deadlines_[i].request;
  // Indexed by Stage; the empty text for NOWHERE is never used, because of the assertion below.
  static const char* const kStages[] = {"", "connecting to", "writing the request to",
                                        "waiting for the reply of"};
  const Stage stage = withdraw_(request.ptr());
  ZR_ASSERT(stage != NOWHERE, "TIOINETFactorySOCKS4::timerExpired(): request not in flight", kPath);
  trace(std::string("TIOINETFactorySOCKS4::timerExpired(): timed out while ") + kStages[stage] +
        " the SOCKS server");
  ZR_ASSERT(request->user() != nullptr,
            "TIOINETFactorySOCKS4::timerExpired(): no-one seems to have issued that request",
            kPath);
  // The user is called directly rather than through answer_, since withdraw_ has already dropped
  // the timer.
  request->user()->tioInetResponse(new TIOINETResponse(request.ptr(), 2));
}
