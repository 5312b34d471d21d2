// ZR_API_Error and ZR_API_Reason: the outcome of every API operation.
//
// A ZR_API_Error is an ordered, read-only list of reasons. A list is an
// error exactly when its last reason has type 0 (error); a warning (1) or a
// message (2) after an error makes it no error, and a list of warnings is
// none. Copies share the list: a copy costs one small allocation, never a
// copy of the reasons, and a list that was handed out never changes behind
// its holder's back (the implementation copies a shared list before it adds).
//
// A ZR_API_Reason is one reason: the source that produced it (1 the client
// protocol stub, 50001 the API's own checks, 50002 content streams), a code
// within the source, a quoted text, a file and positions. Its text is not
// stored: description() looks it up at display time in the message resource
// file of a language, then in English, then fills in a built-in template
// that lists the fields. description() before Reason::initialize is a fatal
// assertion (ZR_API::init installs the handler).
//
// Both own their private part on the heap (ErrorPrivate, Reason), known here
// by name only. The constructor from NoList and set_impl_, and the
// constructor from a Reason, are for the implementation.
#ifndef ZR_API_CPLUSPLUS_PUBLIC_ZR_API_ERROR_H
#define ZR_API_CPLUSPLUS_PUBLIC_ZR_API_ERROR_H

#include "api/cplusplus/public/zr_api_string.h"

class ErrorPrivate;
class Reason;

class ZR_API_Reason {
 public:
  ZR_API_Reason();
  // type 0 error, 1 warning, 2 message; any other type is a fatal assertion.
  ZR_API_Reason(int type, int source, int code);
  // For the implementation: a copy of r.
  explicit ZR_API_Reason(const Reason& r);
  ZR_API_Reason(const ZR_API_Reason& o);
  ZR_API_Reason& operator=(const ZR_API_Reason& o);
  virtual ~ZR_API_Reason();

  int type() const;
  int source() const;
  int code() const;
  int xPos() const;
  ZR_API_String quote() const;
  ZR_API_String file() const;
  // The reason's text in language ("" counts as "en").
  ZR_API_String description(const ZR_API_String& language) const;

  // For the implementation: all eleven fields.
  const Reason& record_() const { return *rep_; }

 private:
  Reason* rep_;
};

class ZR_API_Error {
 public:
  // An empty list.
  ZR_API_Error();
  ZR_API_Error(const ZR_API_Error& o);
  ZR_API_Error& operator=(const ZR_API_Error& o);
  virtual ~ZR_API_Error();

  // The last reason is an error.
  bool error() const;
  // error(); when true the last reason is copied into r, else r stays.
  bool error_reason(ZR_API_Reason& r) const;
  // false (r unchanged) when i < 0 or i >= count(); else r = reason i.
  bool reason(int i, ZR_API_Reason& r) const;
  int count() const;

  // For the implementation: a handle without a list, to be given one by
  // set_impl_ (a handle that has one is a fatal assertion there).
  struct NoList {};
  explicit ZR_API_Error(NoList);
  void set_impl_(const ErrorPrivate& e);
  // For the implementation: the list (never null once constructed or set).
  const ErrorPrivate* impl_() const { return impl_ptr_; }

 private:
  ErrorPrivate* impl_ptr_;
};

#endif
