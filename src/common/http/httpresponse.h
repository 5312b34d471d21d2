// HTTPResponse: one HTTP/1.0 response head (status line and header fields),
// parsed character by character from bytes that arrive in pieces, or built
// from values and written back as text.
//
// Accepted status line: "HTTP" in any case (stored upper-case), "/", version
// characters (no blank, CR or LF), blanks, exactly three digits, then the
// line end, or one blank (or tab) and a reason phrase that runs to the line
// end (inner blanks kept, possibly empty). Line ends are CR LF or a bare LF;
// a header follows (common/http/httphdr.h) and the response is complete when
// it is. Anything else -- a second blank before the reason, a fourth digit,
// a letter in the status -- is an error.
//
// Feeding: as HTTPRequest: add() one character, add_data() a range, stopping
// at completion or error and answering how many characters were accepted;
// feeding after completion or error is a fatal assertion. A head longer than
// headLimit() characters (kHttpHeadLimit by default) fails at the first
// character past the limit. With verbose_flag set only the header's outcome
// is logged ("HTTPResponse::add(char) (HDR): header complete" / "... header
// not ok").
//
// Lifecycle: state 0 after construction; the parse buffer is created at the
// first character and freed by the destructor. Copies take the words, the
// header and the state; assigning to a response that has been fed a
// character is a fatal assertion. No locking.
#ifndef ZR_COMMON_HTTP_HTTPRESPONSE_H
#define ZR_COMMON_HTTP_HTTPRESPONSE_H

#include <cstdint>

#include "common/http/httphdr.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class HTTPResponse : public virtual RefCounted, public HttpHeadBound {
 public:
  // States 0 to 13 read the status line; then the header, and the end.
  enum State { HDR = 14, TERM = 15, HTTPERROR = 16 };

  // Empty, for parsing.
  HTTPResponse();
  // With the three words of the status line, for sending.
  HTTPResponse(const RString& version, const RString& status, const RString& reason);
  HTTPResponse(const HTTPResponse& o);
  HTTPResponse& operator=(const HTTPResponse& o);
  ~HTTPResponse() override;

  // One parser step; false exactly when the state afterwards is HTTPERROR.
  // REQUIRES: neither complete() nor in error.
  bool add(char c);
  // Feeds bytes until completion, error or the end of the range; returns the
  // number of characters accepted.
  int32_t add_data(const char* p, int32_t n) { return http_feed(*this, p, n); }
  bool complete() const { return state_ == TERM; }
  bool ok() const { return state_ != HTTPERROR; }
  int32_t state() const { return state_; }

  const RString& version() const { return version_; }
  const RString& status() const { return status_; }
  const RString& reason() const { return reason_; }
  HttpMessageHeader& header() { return header_; }
  const HttpMessageHeader& header() const { return header_; }
  void setVersion(const RString& s) { version_ = s; }
  void setStatus(const RString& s) { status_ = s; }
  void setReason(const RString& s) { reason_ = s; }
  // As HttpHeader::operator= (fatal while this header is being parsed).
  void setHeader(const HttpHeader& h);

  // version s1 status s2 reason s3, then the fields as
  // HeaderFields::all(fs, fe, ft).
  RString text(const RString& s1, const RString& s2, const RString& s3, const RString& fs,
               const RString& fe, const RString& ft) const;

 private:
  // One transition of the status-line table (or of the header).
  void step_(char c);

  RString version_;
  RString status_;
  RString reason_;
  HttpMessageHeader header_;
  int32_t state_;
  HttpParseBuffer* parse_;
};

#endif
