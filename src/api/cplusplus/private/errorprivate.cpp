/*
 * Implements the counted reason list behind API errors, the reason makers of each source, and the
 * public ZR_API_Error and ZR_API_Reason wrappers. ErrorPrivate handles share one ErrorImpl and
 * copy it before any append, so lists already handed out stay fixed. A ZR_API_Error owns at most
 * one heap ErrorPrivate, which toApiError installs through set_impl_ on a list-less instance. A
 * ZR_API_Reason owns one heap Reason, which copies and assignments duplicate. description needs
 * Reason's message handler to have been set first.
 */
#include "api/cplusplus/private/errorprivate.h"

#include "api/cplusplus/private/apiassert.h"
#include "common/errorhandler/messagehandler.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/api/cplusplus/private/errorprivate";

// Starts from Reason(code) and sets only source, type and quote, so every other field keeps that
// constructor's default; the makers below differ only in the source, type and quote they pass.
Reason made(int32_t source, int32_t code, int32_t type, const RString& quote) {
  Reason r(code);
  r.source = source;
  r.type = type;
  r.quote = quote;
  return r;
}

}  // namespace

// ---- ErrorPrivate

ErrorPrivate::ErrorPrivate() : impl_(new ErrorImpl) {}

ErrorPrivate::ErrorPrivate(const ReasonVector& reasons) : impl_(new ErrorImpl(reasons)) {}

void ErrorPrivate::unshare_() {
  if (impl_->count() >= 2) impl_ = new ErrorImpl(impl_->reasons);
}

ErrorPrivate& ErrorPrivate::add(const Reason& r) {
  unshare_();
  impl_->reasons.append(r);
  return *this;
}

ErrorPrivate& ErrorPrivate::add_error(const ErrorPrivate& other) {
  // Keeps the other list while this handle may be moved off it.
  const ErrorImplPtr theirs = other.impl_;
  unshare_();
  // Reads from theirs, the list as it was before unsharing. When other is this handle, theirs
  // raises the count to at least 2 and the handle moves to a copy, so three reasons become six
  // there while theirs keeps three.
  impl_->reasons += theirs->reasons;
  return *this;
}

ErrorPrivate& ErrorPrivate::add_reasons(const ReasonVector& reasons) {
  unshare_();
  impl_->reasons += reasons;
  return *this;
}

// Only the last reason decides: an empty list is no error, and neither is a list whose error is
// followed by a warning.
bool ErrorPrivate::error() const {
  const ReasonVector& r = impl_->reasons;
  return r.count() > 0 && r[r.count() - 1].type == Reason::kError;
}

ZR_API_Error toApiError(const ErrorPrivate& e) {
  // Starts list-less so that set_impl_'s assertion holds; the installed ErrorPrivate is a copy of
  // e and so shares its counted list.
  ZR_API_Error out{ZR_API_Error::NoList()};
  out.set_impl_(e);
  return out;
}

// ---- makers

// The seven makers of one source: two lists holding one error (with and
// without quote) and the error, warning and message reasons.
#define ZR_REASON_MAKERS(prefix, source)                                             \
  ErrorPrivate make_##prefix##_error(int32_t code) {                                 \
    return ErrorPrivate().add(made(source, code, Reason::kError, RString()));        \
  }                                                                                  \
  ErrorPrivate make_##prefix##_error_quote(int32_t code, const RString& quote) {     \
    return ErrorPrivate().add(made(source, code, Reason::kError, quote));            \
  }                                                                                  \
  Reason make_##prefix##_reason(int32_t code) {                                      \
    return made(source, code, Reason::kError, RString());                            \
  }                                                                                  \
  Reason make_##prefix##_reason_quote(int32_t code, const RString& quote) {          \
    return made(source, code, Reason::kError, quote);                                \
  }                                                                                  \
  Reason make_##prefix##_warning(int32_t code) {                                     \
    return made(source, code, Reason::kWarning, RString());                          \
  }                                                                                  \
  Reason make_##prefix##_warning_quote(int32_t code, const RString& quote) {         \
    return made(source, code, Reason::kWarning, quote);                              \
  }                                                                                  \
  Reason make_##prefix##_message(int32_t code) {                                     \
    return made(source, code, Reason::kNotice, RString());                           \
  }

// Each expansion defines the seven makers of one source constant.
ZR_REASON_MAKERS(api, kApiSource)
ZR_REASON_MAKERS(content, kContentSource)
ZR_REASON_MAKERS(reserved, kReservedSource)

#undef ZR_REASON_MAKERS

ErrorPrivate make_interface_error(int32_t stubError) {
  return ErrorPrivate().add(interfaceReason(stubError));
}

// ---- ZR_API_Error

ZR_API_Error::ZR_API_Error() : impl_ptr_(new ErrorPrivate) {}

ZR_API_Error::ZR_API_Error(NoList) : impl_ptr_(nullptr) {}

ZR_API_Error::ZR_API_Error(const ZR_API_Error& o)
    : impl_ptr_(o.impl_ptr_ ? new ErrorPrivate(*o.impl_ptr_) : nullptr) {}

ZR_API_Error& ZR_API_Error::operator=(const ZR_API_Error& o) {
  if (this == &o) return *this;
  // The copy is made before the old handle is deleted. A null source gives a null handle, whose
  // count() is 0 and whose error() is false.
  ErrorPrivate* fresh = o.impl_ptr_ ? new ErrorPrivate(*o.impl_ptr_) : nullptr;
  delete impl_ptr_;
  impl_ptr_ = fresh;
  return *this;
}

ZR_API_Error::~ZR_API_Error() { delete impl_ptr_; }

bool ZR_API_Error::error() const { return impl_ptr_ != nullptr && impl_ptr_->error(); }

bool ZR_API_Error::error_reason(ZR_API_Reason& r) const {
  if (!error()) return false;
  const ReasonVector& list = impl_ptr_->reasons();
  r = ZR_API_Reason(list[list.count() - 1]);
  return true;
}

bool ZR_API_Error::reason(int i, ZR_API_Reason& r) const {
  if (i < 0 || i >= count()) return false;
  r = ZR_API_Reason(impl_ptr_->reasons()[i]);
  return true;
}

int ZR_API_Error::count() const { return impl_ptr_ ? impl_ptr_->reasons().count() : 0; }

void ZR_API_Error::set_impl_(const ErrorPrivate& e) {
  ZR_ASSERT(impl_ptr_ == nullptr, "ZR_API_Error::set_impl_(): already have one", kPath);
  impl_ptr_ = new ErrorPrivate(e);
}

// ---- ZR_API_Reason

ZR_API_Reason::ZR_API_Reason() : rep_(new Reason) {}

ZR_API_Reason::ZR_API_Reason(int type, int source, int code) : rep_(nullptr) {
  if (type != Reason::kError && type != Reason::kWarning && type != Reason::kNotice) {
    api_fail(kPath, __LINE__, "ZR_API_Reason::ZR_API_Reason(): unknown reason type: %d", type);
  }
  rep_ = new Reason(code);
  rep_->source = source;
  rep_->type = type;
}

ZR_API_Reason::ZR_API_Reason(const Reason& r) : rep_(new Reason(r)) {}

ZR_API_Reason::ZR_API_Reason(const ZR_API_Reason& o) : rep_(new Reason(*o.rep_)) {}

ZR_API_Reason& ZR_API_Reason::operator=(const ZR_API_Reason& o) {
  // Copies into the existing Reason instead of allocating a new one.
  if (this != &o) *rep_ = *o.rep_;
  return *this;
}

ZR_API_Reason::~ZR_API_Reason() { delete rep_; }

int ZR_API_Reason::type() const { return rep_->type; }
int ZR_API_Reason::source() const { return rep_->source; }
int ZR_API_Reason::code() const { return rep_->code; }
int ZR_API_Reason::xPos() const { return rep_->xpos; }
ZR_API_String ZR_API_Reason::quote() const { return ZR_API_String(rep_->quote); }
ZR_API_String ZR_API_Reason::file() const { return ZR_API_String(rep_->file); }

// The text comes from the process-wide message handler, in the given language; the assertion stops
// when no handler was set.
ZR_API_String ZR_API_Reason::description(const ZR_API_String& language) const {
  MessageHandler* handler = Reason::messageHandler();
  ZR_ASSERT(handler != nullptr,
            "ZR_API_Reason::description() Reason not initialized, use Reason::initialize(argv0)",
            kPath);
  return ZR_API_String(handler->getMessage(*rep_, language.rstring_()));
}
