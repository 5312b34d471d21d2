// Active stream sources: objects that produce connected transparent streams
// on request, by connecting somewhere.
//
// make() answers 1 when the stream is ready at once (the out-arguments are
// filled and no user is called), 0 when a user will be called later --
// exactly once, with the stream or with an error --, and -1 when the attempt
// failed at once (no user is called). Without any user the attempt is
// blocking and never answers 0.
//
// TIOSourceActive_INET connects to one fixed address through the
// process-wide factory list (TIOINETFactories::instance()), so deny rules,
// proxies and direct connects apply as configured. Its pending attempts are
// counted requests held in a list; the users are raw pointers, not owned.
// A user cancels its pending attempts before it goes away (cancelling a user
// with none is a fatal assertion). An attempt's entry is removed before its
// user is called and nothing of the source is touched after the call, so a
// user may release the source from inside its callback. Destroying the
// source tells each pending generic user (tioSrcAError) and then cancels
// every pending request; pending INET users are not told.
#ifndef ZR_COMMON_DISPATCH_TIOINETSRC_A_H
#define ZR_COMMON_DISPATCH_TIOINETSRC_A_H

#include "common/Dispatch/tiofactories.h"
#include "common/Dispatch/transparentio.h"
#include "common/utils/rarray.h"
#include "common/utils/refcount.h"
#include "common/utils/socket.h"

class TIOSourceActive;
class TIOSourceActive_INET;

class TIOSourceActiveUser {
 public:
  virtual void tioSrcAError(TIOSourceActive* source) = 0;
  virtual void tioSrcAReady(TIOSourceActive* source, TransparentIOPtr io) = 0;

 protected:
  ~TIOSourceActiveUser() {}
};

// For users who also want the addresses of both ends.
class TIOSourceActiveUser_INET {
 public:
  virtual void tioSrcAINETError(TIOSourceActive_INET* source) = 0;
  virtual void tioSrcAINETReady(TIOSourceActive_INET* source, TransparentIOPtr io,
                                const TIOINETAttributes& attributes) = 0;

 protected:
  ~TIOSourceActiveUser_INET() {}
};

class TIOSourceActive : public virtual RefCounted {
 public:
  // 1 ready (io filled), 0 user called later, -1 failed at once.
  virtual int make(TransparentIOPtr& io, TIOSourceActiveUser* user) = 0;
  // Withdraws the user's pending attempts; no callback follows.
  virtual void cancel(TIOSourceActiveUser* user) = 0;
};

typedef SmartPtr<TIOSourceActive> TIOSourceActivePtr;

class TIOSourceActive_INET : public TIOSourceActive, public TIOINETRequestUser {
 public:
  // REQUIRES: target's address or port non-zero. spare is kept, not used.
  TIOSourceActive_INET(const INETAddress& target, int spare);
  ~TIOSourceActive_INET() override;
  TIOSourceActive_INET(const TIOSourceActive_INET&) = delete;
  TIOSourceActive_INET& operator=(const TIOSourceActive_INET&) = delete;

  int make(TransparentIOPtr& io, TIOSourceActiveUser* user) override;
  void cancel(TIOSourceActiveUser* user) override;
  // Either user may be null; with neither the attempt is blocking. On 1, io
  // and attributes are filled; otherwise they are left as they were.
  virtual int make(TransparentIOPtr& io, TIOINETAttributes& attributes, TIOSourceActiveUser* user,
                   TIOSourceActiveUser_INET* inetUser);
  virtual void cancel(TIOSourceActiveUser_INET* inetUser);

  // A pending request has finished (from the factory that worked it).
  void tioInetResponse(TIOINETResponsePtr response) override;

  const INETAddress& target() const { return target_; }
  int spare() const { return spare_; }
  int32_t pendingCount() const { return requests_.count(); }

 private:
  struct Entry {
    TIOINETRequestPtr request;
    TIOSourceActiveUser* user = nullptr;
    TIOSourceActiveUser_INET* inetUser = nullptr;
  };

  void cancel_(TIOSourceActiveUser* user, TIOSourceActiveUser_INET* inetUser);

  INETAddress target_;
  int spare_;
  RArray<Entry> requests_;
};

typedef SmartPtr<TIOSourceActive_INET> TIOSourceActive_INETPtr;

#endif
