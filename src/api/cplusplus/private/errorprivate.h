// ErrorPrivate: the reason list behind every ZR_API_Error, and the reason
// makers with which the API's operations report.
//
// ErrorImpl is the list itself (counted). An ErrorPrivate always holds one:
// copies share it, and every adding operation first gives the handle a
// private copy when the list is shared (count 2 or more), so a list handed
// to a caller never changes. Adding a handle's own list to itself therefore
// doubles the reasons in the copy and leaves the other holders alone.
//
// The error rule: a list is an error exactly when its last reason has type 0.
//
// Makers: source 50001 (kApiSource) for the API's own checks, 50002
// (kContentSource) for content streams and 50003 (kReservedSource, which
// nothing reports with yet), each with an empty source name; the
// interface error (source 1, "Orbelline Interface") carries the client
// protocol stub's error number. Positions, file and isunrolled stay at their
// defaults. Each source has the full family; the system calls only a few.
//
// Operations are turned into their Out record's error by
// ZR_API_Error::set_impl_ (see toApiError).
#ifndef ZR_API_CPLUSPLUS_PRIVATE_ERRORPRIVATE_H
#define ZR_API_CPLUSPLUS_PRIVATE_ERRORPRIVATE_H

#include <cstdint>

#include "api/cplusplus/public/zr_api_error.h"
#include "common/errorhandler/errorcollector.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class ErrorImpl : public RefCounted {
 public:
  ErrorImpl() {}
  explicit ErrorImpl(const ReasonVector& r) : reasons(r) {}
  ReasonVector reasons;
};

typedef SmartPtr<ErrorImpl> ErrorImplPtr;

class ErrorPrivate {
 public:
  ErrorPrivate();
  explicit ErrorPrivate(const ReasonVector& reasons);

  // Each appends copies, after making the list private when it is shared,
  // and returns this handle.
  ErrorPrivate& add(const Reason& r);
  ErrorPrivate& add_error(const ErrorPrivate& other);
  ErrorPrivate& add_reasons(const ReasonVector& reasons);

  bool error() const;
  const ReasonVector& reasons() const { return impl_->reasons; }
  // The list's holders (for the sharing rule).
  int32_t sharers() const { return impl_->count(); }

 private:
  void unshare_();
  ErrorImplPtr impl_;
};

// A ZR_API_Error sharing e's list.
ZR_API_Error toApiError(const ErrorPrivate& e);

const int32_t kApiSource = 50001;
const int32_t kContentSource = 50002;

ErrorPrivate make_api_error(int32_t code);
ErrorPrivate make_api_error_quote(int32_t code, const RString& quote);
Reason make_api_reason(int32_t code);
Reason make_api_reason_quote(int32_t code, const RString& quote);
Reason make_api_warning(int32_t code);
Reason make_api_warning_quote(int32_t code, const RString& quote);
Reason make_api_message(int32_t code);

ErrorPrivate make_content_error(int32_t code);
ErrorPrivate make_content_error_quote(int32_t code, const RString& quote);
Reason make_content_reason(int32_t code);
Reason make_content_reason_quote(int32_t code, const RString& quote);
Reason make_content_warning(int32_t code);
Reason make_content_warning_quote(int32_t code, const RString& quote);
Reason make_content_message(int32_t code);

// Source 50003: a family of its own that no component reports with yet.
const int32_t kReservedSource = 50003;
ErrorPrivate make_reserved_error(int32_t code);
ErrorPrivate make_reserved_error_quote(int32_t code, const RString& quote);
Reason make_reserved_reason(int32_t code);
Reason make_reserved_reason_quote(int32_t code, const RString& quote);
Reason make_reserved_warning(int32_t code);
Reason make_reserved_warning_quote(int32_t code, const RString& quote);
Reason make_reserved_message(int32_t code);

// One reason of the client protocol stub (interfaceReason).
ErrorPrivate make_interface_error(int32_t stubError);

#endif
