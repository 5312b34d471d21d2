// Active stream sources over the process-wide connection factories.
#include "common/Dispatch/tioinetsrc_a.h"

#include <cstdio>
#include <string>

#include "common/utils/zrassert.h"

namespace {
// Location string passed with every assertion in this file.
const char* const kPath = "src/common/Dispatch/tioinetsrc_a";

}  // namespace

TIOSourceActive_INET::TIOSourceActive_INET(const INETAddress& target, int spare)
    : target_(target), spare_(spare) {
  // The address must be valid at construction; make() connects to it unchecked later.
  ZR_ASSERT(target_.ok(), "TIOSourceActive_INET::TIOSourceActive_INET(): invalid address", kPath);
}

// The snapshot is needed because a user that cancels from tioSrcAError removes its entries from
// requests_, so the second loop only cancels what is left. Entries with only an INET user are
// cancelled without a call.
TIOSourceActive_INET::~TIOSourceActive_INET() {
  // The users are told from a snapshot: one that cancels its own attempts
  // from inside the call leaves nothing of them for the loop below.
  RArray<Entry> told(requests_);
  for (int32_t i = 0; i < told.count(); ++i) {
    if (told[i].user) told[i].user->tioSrcAError(this);
  }
  for (int32_t i = 0; i < requests_.count(); ++i) {
    ZR_ASSERT(requests_[i].request.ok(),
              "TIOSourceActive_INET::~TIOSourceActive_INET(): nil request in my list", kPath);
    requests_[i].request->cancel(this);
  }
  requests_.clear();
}

// The attributes go into a local that is thrown away, since the generic interface has nowhere to
// return them.
int TIOSourceActive_INET::make(TransparentIOPtr& io, TIOSourceActiveUser* user) {
  TIOINETAttributes scratch;
  return make(io, scratch, user, nullptr);
}

void TIOSourceActive_INET::cancel(TIOSourceActiveUser* user) { cancel_(user, nullptr); }

void TIOSourceActive_INET::cancel(TIOSourceActiveUser_INET* inetUser) {
  cancel_(nullptr, inetUser);
}

int TIOSourceActive_INET::make(TransparentIOPtr& io, TIOINETAttributes& attributes,
                               TIOSourceActiveUser* user, TIOSourceActiveUser_INET* inetUser) {
  // With neither user the request gets a null user and the factories connect it blocking.
  // Otherwise this source becomes the request user and receives tioInetResponse.
  const bool callback = user != nullptr || inetUser != nullptr;
  TIOINETRequestPtr request =
      new TIOINETRequest(target_, callback ? static_cast<TIOINETRequestUser*>(this) : nullptr);
  TIOINETResponsePtr response = TIOINETFactories::instance()->connect(request);
  ZR_ASSERT(callback || response.ok(),
            "TIOSourceActive_INET::make_(): nil response though no callback given", kPath);
  if (!response.ok()) {
    // A nil response means pending. The entry keeps the request and both users, so the answer can
    // be routed back.
    requests_.append(Entry{request, user, inetUser});
    return 0;
  }
  // Any non-zero code fails at once; for example, a deny rule's 4 gives -1. The out-arguments are
  // left untouched.
  if (response->error() != 0) {
    zr_trace("TIOSourceActive_INET::make_(): immediate error");
    return -1;
  }
  zr_trace("TIOSourceActive_INET::make_(): immediate response");
  ZR_ASSERT(response->io().ok(), "TIOSourceActive_INET::make_(): immediate response and io not set",
            kPath);
  io = response->io();
  attributes = response->attributes();
  return 1;
}

void TIOSourceActive_INET::tioInetResponse(TIOINETResponsePtr response) {
  zr_trace("TIOSourceActive_INET::tioInetResponse()");
  ZR_ASSERT(response.ok(), "TIOSourceActive_INET::tioInetResponse(): nil response", kPath);
  ZR_ASSERT(response->issuer() != nullptr,
            "TIOSourceActive_INET::tioInetResponse(): issuer-request not registered in response",
            kPath);
  // The entry is found by request pointer, since the response names the request it answers.
  int32_t i = 0;
  while (i < requests_.count() && requests_[i].request.ptr() != response->issuer()) ++i;
  ZR_ASSERT(i < requests_.count(),
            "TIOSourceActive_INET::tioInetResponse(): corresponding request not found", kPath);
  // Both users are copied before the entry is removed, so the callbacks below run with this source
  // holding nothing of the attempt.
  TIOSourceActiveUser* const user = requests_[i].user;
  TIOSourceActiveUser_INET* const inetUser = requests_[i].inetUser;
  requests_.remove(i);
  ZR_ASSERT(user != nullptr || inetUser != nullptr,
            "TIOSourceActive_INET::tioInetResponse(): no user seems to have issued that request",
            kPath);
  // Either user may release this source: nothing of it is used after a call.
  if (response->error() != 0) {
    if (verbose_flag) {
      const std::string line =
          "TIOSourceActive_INET::tioInetResponse(): error " + std::to_string(response->error());
      zr_trace(line.c_str());
    }
    if (user) user->tioSrcAError(this);
    if (inetUser) inetUser->tioSrcAINETError(this);
    return;
  }
  ZR_ASSERT(response->io().ok(), "TIOSourceActive_INET::tioInetResponse(): no error and nil io",
            kPath);
  // When an attempt has both users, both are called, the generic user first.
  if (user) user->tioSrcAReady(this, response->io());
  if (inetUser) inetUser->tioSrcAINETReady(this, response->io(), response->attributes());
}

void TIOSourceActive_INET::cancel_(TIOSourceActiveUser* user, TIOSourceActiveUser_INET* inetUser) {
  if (verbose_flag) {
    const std::string line = "TIOSourceActive_INET::cancel_(" + zr_pointer_text(user) + "," +
                             zr_pointer_text(inetUser) + "): have " +
                             std::to_string(requests_.count()) + " requests pending";
    zr_trace(line.c_str());
  }
  bool found = false;
  int32_t i = 0;
  while (i < requests_.count()) {
    const Entry& e = requests_[i];
    ZR_ASSERT(e.request.ok(), "TIOSourceActive_INET::cancel_(): found nil request in my list",
              kPath);
    // The non-null tests stop a null argument from matching. Without them, cancel(inetUser) passes
    // user null and would also cancel every entry that has no generic user.
    const bool mine =
        (e.user != nullptr && e.user == user) || (e.inetUser != nullptr && e.inetUser == inetUser);
    if (!mine) {
      ++i;
      continue;
    }
    zr_trace("TIOSourceActive_INET::cancel_(): found one matching request; canceling");
    found = true;
    const TIOINETRequestPtr request = e.request;
    // The index does not advance after a removal, because the next entry shifts into slot i.
    requests_.remove(i);
    // The local copy keeps the request alive after removal. This source is the request's user, so
    // it is the only valid cancellor.
    request->cancel(this);
  }
  // Fatal when the user had no pending attempt, including one already answered.
  ZR_ASSERT(found, "TIOSourceActive_INET::cancel_(): no such user found in my list", kPath);
}
