// TIOINETFactorySOCKS4: the connection factory that reaches targets through
// a SOCKS version 4 proxy (the CONNECT exchange of common/utils/socks4.h).
//
// A request whose target the rule matches goes through the proxy; any other
// is declined with code 1, so the list asks its next factory, and the proxy
// is not contacted. Outcomes: 0 with a stream that is the tunnel to the
// target (thisAddress empty, thatAddress the target), 2 for every failure of
// the proxy conversation, or the direct factory's code (2 or 3) when the
// connect to the proxy fails.
//
// Blocking request (no user): connect to the proxy, write the CONNECT
// request, read the 8-byte reply, all before connect() returns. The whole
// exchange is limited by timeout(): the connect to the proxy gets that many
// seconds (rounded up) and every read waits only for what is left of it.
//
// Non-blocking request: a state machine on the event loop -- connecting to
// the proxy (through an embedded direct factory that is never started),
// writing the request (registered as the stream's reader and writer), then
// waiting for the reply (registered as its reader). A ZRTimer per request
// limits the whole exchange to timeout(): on expiry the request is withdrawn
// like a cancel and its user gets code 2 once. Bytes of the target that
// arrive with the reply are put back in front of the stream
// (TransparentBReadIO), so the user reads them first. The user always gets
// a stream without registered users. Callbacks come from the loop, never
// from inside connect().
//
// Ownership: each request in flight is held (counted) in exactly one of the
// three wait sequences, with its proxy request or proxy stream and, while a
// time-out applies, its timer. cancel (TIOINETRequest::cancel) withdraws it
// in any state without calling its user: the proxy connect is cancelled or
// the stream is unregistered and released (closed), and the timer stops. The
// factory must not be destroyed while requests are in flight (fatal
// assertions); the event loop calls it through raw pointers until then.
#ifndef ZR_COMMON_DISPATCH_TIFSOCKS4_H
#define ZR_COMMON_DISPATCH_TIFSOCKS4_H

#include <cstdint>
#include <vector>

#include "common/Dispatch/tiofactories.h"
#include "common/Dispatch/transparentio.h"
#include "common/Dispatch/zrtimer.h"
#include "common/utils/data.h"
#include "common/utils/environ.h"
#include "common/utils/socket.h"
#include "common/utils/socks4.h"
#include "common/utils/str.h"
#include "common/utils/tcpmatch.h"

class TIOINETFactorySOCKS4 : public TIOINETFactory,
                             public TIOINETRequestUser,
                             public TransparentIOUser,
                             public ZRTimerHandler {
 public:
  // server: the proxy; rule: the targets reached through it; userName: the
  // user id sent in every CONNECT request.
  TIOINETFactorySOCKS4(const INETAddress& server, const TCPMatch& rule, const RString& userName);
  // REQUIRES: no request in flight.
  ~TIOINETFactorySOCKS4() override;

  void start() override {}
  void stop() override {}
  TIOINETResponsePtr connect(TIOINETRequestPtr request) override;
  void do_cancel_(TIOINETRequest* request) override;

  // The connect to the proxy has finished (from the embedded direct factory).
  void tioInetResponse(TIOINETResponsePtr response) override;
  // From a proxy stream.
  void inputReady(TransparentIO* io) override;
  void outputReady(TransparentIO* io) override;
  // A request's time-out.
  void timerExpired(ZRTimer* timer, const TimeVal& now) override;

  // Limit of one exchange with the proxy, 60 seconds unless set; an infinite
  // time (negative seconds) means no limit. Applies to requests made after.
  void setTimeout(const TimeVal& timeout) { timeout_ = timeout; }
  const TimeVal& timeout() const { return timeout_; }

  const INETAddress& server() const { return server_; }
  const TCPMatch& rule() const { return rule_; }
  const RString& userName() const { return userName_; }

  // Non-blocking requests in each state.
  int32_t serverWaitCount() const { return static_cast<int32_t>(serverWait_.size()); }
  int32_t outWaitCount() const { return static_cast<int32_t>(outWait_.size()); }
  int32_t inWaitCount() const { return static_cast<int32_t>(inWait_.size()); }

 private:
  // The encoded CONNECT request and how much of it is written.
  struct RequestBuffer : public virtual RefCounted {
    RequestBuffer(const INETAddress& target, const RString& userName);
    DataPtr data;
    int32_t written;
  };
  typedef SmartPtr<RequestBuffer> RequestBufferPtr;

  struct ServerWait {
    TIOINETRequestPtr request;
    TIOINETRequestPtr proxyRequest;
  };
  struct OutWait {
    TIOINETRequestPtr request;
    TransparentIOPtr io;
    RequestBufferPtr buffer;
  };
  struct InWait {
    TIOINETRequestPtr request;
    TransparentIOPtr io;
    SOCKS4ConnectReplyPtr reply;
  };
  struct Deadline {
    TIOINETRequestPtr request;
    ZRTimerPtr timer;
  };
  // Where a withdrawn request was.
  enum Stage { NOWHERE, CONNECTING, WRITING, READING };

  TIOINETResponsePtr make_blocking_(const TIOINETRequestPtr& request);
  TIOINETResponsePtr make_nonblocking_(const TIOINETRequestPtr& request);
  void startWriting_(const TIOINETRequestPtr& request, const TransparentIOPtr& io);
  // Starts the request's timer (nothing without a limit).
  void armTimer_(const TIOINETRequestPtr& request);
  // Stops and drops the request's timer, if any.
  void disarm_(const TIOINETRequest* request);
  // Takes the request out of its wait sequence, cancels its proxy connect or
  // unregisters from its stream, and stops its timer; its user is not told.
  Stage withdraw_(TIOINETRequest* request);
  // Finishes a request: stops its timer, then calls its user.
  void answer_(const TIOINETRequestPtr& request, TIOINETResponsePtr response);

  INETAddress server_;
  TCPMatch rule_;
  RString userName_;
  TIOINETFactoryDirect direct_;
  TimeVal timeout_;
  std::vector<ServerWait> serverWait_;
  std::vector<OutWait> outWait_;
  std::vector<InWait> inWait_;
  std::vector<Deadline> deadlines_;
};

#endif
