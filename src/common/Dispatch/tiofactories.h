// Outgoing TCP connections through an ordered list of connection factories.
//
// A caller describes the connection it wants as a TIOINETRequest (target,
// optional user) and hands it to TIOINETFactories::instance()->connect. The
// list asks its factories in the order they were appended; each takes the
// request over, refuses it or declines it (code 1: the next one is asked).
// Result codes of a TIOINETResponse: 0 connected (io and attributes set),
// 1 not handled (never reaches a caller: the list answers 2 at its end),
// 2 failed, 3 connected but the local address was unreadable (given up),
// 4 refused by a deny rule.
//
// A request without a user is blocking: the answer is returned at once. With
// a user it is non-blocking: connect returns either a final response (the
// user is then never called) or nil, and later the user's tioInetResponse
// is called exactly once from the event loop -- unless the user cancels the
// request first (TIOINETRequest::cancel).
//
// Ownership: requests, responses and factories are counted (the *Ptr
// types). A factory keeps its own reference to each request pending with
// it. Users are raw pointers, not owned: a user cancels its pending
// requests before it is destroyed. The process-wide list is owned by the
// instance pointer: a list superseded by instance(list) is stopped and
// destroyed; without an installed list the first instance() creates one with
// a single direct factory. A list must be stopped before it is destroyed,
// and a direct factory must have no pending requests then.
#ifndef ZR_COMMON_DISPATCH_TIOFACTORIES_H
#define ZR_COMMON_DISPATCH_TIOFACTORIES_H

#include <vector>

#include "common/Dispatch/connector.h"
#include "common/Dispatch/transparentio.h"
#include "common/utils/rarray.h"
#include "common/utils/refcount.h"
#include "common/utils/socket.h"
#include "common/utils/tcpmatch.h"

class TIOINETFactory;
class TIOINETRequest;
class TIOINETResponse;
typedef SmartPtr<TIOINETRequest> TIOINETRequestPtr;
typedef SmartPtr<TIOINETResponse> TIOINETResponsePtr;
typedef SmartPtr<TIOINETFactory> TIOINETFactoryPtr;

class TIOINETRequestUser {
 public:
  // The final response of a pending non-blocking request.
  virtual void tioInetResponse(TIOINETResponsePtr response) = 0;

 protected:
  ~TIOINETRequestUser() {}
};

class TIOINETRequest : public virtual RefCounted {
 public:
  // A null user makes the request blocking. connectTimeout: seconds a
  // blocking direct connect may take; 0 or less: the system's own limit.
  TIOINETRequest(const INETAddress& target, TIOINETRequestUser* user);
  TIOINETRequest(const INETAddress& target, int connectTimeout, TIOINETRequestUser* user);
  TIOINETRequest(const TIOINETRequest&) = delete;
  TIOINETRequest& operator=(const TIOINETRequest&) = delete;

  // The user withdraws its pending request; its worker forgets it and the
  // user is not called. REQUIRES a non-blocking, issued request and
  // cancellor == user().
  void cancel(TIOINETRequestUser* cancellor);

  // Serial number within the process, from 0.
  int id() const { return id_; }
  const INETAddress& target() const { return target_; }
  int connectTimeout() const { return connectTimeout_; }
  TIOINETRequestUser* user() const { return user_; }
  // The factory working the request; null until it is issued.
  TIOINETFactory* worker() const { return worker_; }

 private:
  friend class TIOINETFactory;

  int id_;
  INETAddress target_;
  int connectTimeout_;
  TIOINETRequestUser* user_;
  TIOINETFactory* worker_;
};

// The two ends of a connection; an empty address means not available.
struct TIOINETAttributes {
  INETAddress thisAddress;
  INETAddress thatAddress;
};

class TIOINETResponse : public virtual RefCounted {
 public:
  // Connected: error 0.
  TIOINETResponse(TIOINETRequest* issuer, const TransparentIOPtr& io,
                  const TIOINETAttributes& attributes);
  // Any other code: no stream, empty addresses.
  TIOINETResponse(TIOINETRequest* issuer, int error);

  const TransparentIOPtr& io() const { return io_; }
  const TIOINETAttributes& attributes() const { return attributes_; }
  int error() const { return error_; }
  // The request answered (not owned).
  TIOINETRequest* issuer() const { return issuer_; }

 private:
  TransparentIOPtr io_;
  TIOINETAttributes attributes_;
  int error_;
  TIOINETRequest* issuer_;
};

class TIOINETFactory : public virtual RefCounted {
 public:
  virtual void start() = 0;
  virtual void stop() = 0;
  // A response with a final code (or 1: declined), or nil when the request
  // is now pending here and its user will be called.
  virtual TIOINETResponsePtr connect(TIOINETRequestPtr request) = 0;
  // Forget a request pending here without calling its user.
  virtual void do_cancel_(TIOINETRequest* request) = 0;

  // Makes this factory the request's worker (before any work on it).
  void set_worker_(TIOINETRequestPtr request);
};

typedef RArray<TIOINETFactoryPtr> TIOINETFactoryVector;

class TIOINETFactories : public TIOINETFactory {
 public:
  // Not running, empty.
  TIOINETFactories();
  // REQUIRES: not running.
  ~TIOINETFactories() override;

  // The installed list; without one, creates, starts and installs a list
  // with one direct factory.
  static TIOINETFactories* instance();
  // instance_set: stops and destroys the installed list (if any), then
  // installs list as it is (null: the next instance() makes the default).
  static void instance(TIOINETFactories* list);

  // Open to the owner, who appends before start.
  TIOINETFactoryVector& list() { return list_; }
  bool running() const { return running_; }

  void start() override;
  void stop() override;
  TIOINETResponsePtr connect(TIOINETRequestPtr request) override;
  // Fatal: the list works no request itself.
  void do_cancel_(TIOINETRequest* request) override;

 private:
  TIOINETFactoryVector list_;
  bool running_;
};

// Refuses (code 4) every request whose target the rule matches; declines
// (code 1) all others.
class TIOINETFactoryDeny : public TIOINETFactory {
 public:
  explicit TIOINETFactoryDeny(const TCPMatch& rule);

  void start() override {}
  void stop() override {}
  TIOINETResponsePtr connect(TIOINETRequestPtr request) override;
  // Holds no requests: only a trace line.
  void do_cancel_(TIOINETRequest* request) override;

  const TCPMatch& rule() const { return rule_; }

 private:
  TCPMatch rule_;
};

// Connects to the target itself: blocking requests at once, non-blocking
// ones through Connecter::instance() (no time limit), answered from the
// loop.
class TIOINETFactoryDirect : public TIOINETFactory, public ConnecterUser {
 public:
  TIOINETFactoryDirect() {}
  // REQUIRES: no pending requests.
  ~TIOINETFactoryDirect() override;

  void start() override {}
  void stop() override {}
  TIOINETResponsePtr connect(TIOINETRequestPtr request) override;
  void do_cancel_(TIOINETRequest* request) override;

  // From the connecter.
  void connected(const ConnectRecord& record, INETSocketPtr socket) override;
  void connectError(const ConnectRecord& record) override;

  // Non-blocking requests handed to the connecter and not yet answered.
  int32_t pendingCount() const { return static_cast<int32_t>(pending_.size()); }

 private:
  struct Pending {
    int tag;  // the request's id
    TIOINETRequestPtr request;
  };

  TIOINETResponsePtr make_blocking_(const TIOINETRequestPtr& request);
  TIOINETResponsePtr make_nonblocking_(const TIOINETRequestPtr& request);
  // Takes the entry with that tag out of pending; nil when there is none.
  TIOINETRequestPtr take_(int tag);

  std::vector<Pending> pending_;
};

#endif
