// HTTPRequest: one HTTP/1.0 request head (request line and header fields),
// parsed character by character from bytes that arrive in pieces, or built
// from values and written back as text.
//
// Accepted request line: letters (the method), blanks, the URI (any bytes but
// blank, tab, CR and LF; kept as received, not decoded), then either the line
// end -- a one-line request: no version, no header, complete at once -- or
// blanks, a version word (not checked), optional blanks and the line end,
// after which a header follows (common/http/httphdr.h; "Cookie" lines split
// at ";"). Line ends are CR LF or a bare LF. Blanks after the URI and no
// version also make a one-line request.
//
// Feeding: add() takes one character and answers false once the parser is in
// its error state; add_data() stops at completion or error and answers how
// many characters were accepted, so a body starts at that offset. Feeding
// after completion or error is a fatal assertion; add_data() never does it.
// A head longer than headLimit() characters (kHttpHeadLimit by default) puts
// the parser in its error state at the first character past the limit.
//
// Lifecycle: one object parses one head; objects built with values for
// sending are never fed. The parse buffer exists from the first method letter
// until completion or error. Not copyable. With verbose_flag set, each parse
// error writes one line to standard error. No locking.
#ifndef ZR_COMMON_HTTP_HTTPREQUEST_H
#define ZR_COMMON_HTTP_HTTPREQUEST_H

#include <cstdint>

#include "common/http/httphdr.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class HTTPRequest : public virtual RefCounted, public HttpHeadBound {
 public:
  enum State { INIT, METH, WS1, URI, WS2, VER, CRSIMPLE, WS3, CRFULL, HDR, TERM, HTTPERROR };

  // Empty, for parsing.
  HTTPRequest();
  // With the three words of the request line, for sending.
  HTTPRequest(const RString& method, const RString& uri, const RString& version);
  ~HTTPRequest() override;
  HTTPRequest(const HTTPRequest&) = delete;
  HTTPRequest& operator=(const HTTPRequest&) = delete;

  // One parser step; false exactly when the state afterwards is HTTPERROR.
  // REQUIRES: neither complete() nor in error.
  bool add(char c);
  // Feeds bytes until completion, error or the end of the range; returns the
  // number of characters accepted.
  int32_t add_data(const char* p, int32_t n) { return http_feed(*this, p, n); }
  bool complete() const { return state_ == TERM; }
  bool ok() const { return state_ != HTTPERROR; }
  int32_t state() const { return state_; }

  const RString& method() const { return method_; }
  const RString& uri() const { return uri_; }
  const RString& version() const { return version_; }
  HttpMessageHeader& header() { return header_; }
  const HttpMessageHeader& header() const { return header_; }
  void setMethod(const RString& s) { method_ = s; }
  void setUri(const RString& s) { uri_ = s; }
  void setVersion(const RString& s) { version_ = s; }
  // As HttpHeader::operator= (fatal while this header is being parsed).
  void setHeader(const HttpHeader& h);

  // method s1 uri s2 version s3, then the fields as HeaderFields::all(fs,
  // fe, ft). With " ", " ", CRLF, ": ", CRLF, CRLF: a usual HTTP/1.0 head
  // ending in an empty line.
  RString text(const RString& s1, const RString& s2, const RString& s3, const RString& fs,
               const RString& fe, const RString& ft) const;

  // parseAuthorization on the first "Authorization" value; false when the
  // field is absent or empty.
  bool authorization(RString& scheme, RString& user, RString& password) const;
  // Splits a Basic credentials text: the scheme up to the first blank (all
  // of it when there is none; returned, not checked), then the rest decoded
  // as Base64 -- the whole run, never cut short -- into the user (up to the
  // first ":") and the password (after it; empty without ":"). False only
  // for an empty text.
  static bool parseAuthorization(const RString& text, RString& scheme, RString& user,
                                 RString& password);

 private:
  // One transition of the request-line table (or of the header).
  void step_(char c);
  // Logs message (with verbose_flag) and moves to HTTPERROR.
  void fail_(const char* message);

  RString method_;
  RString uri_;
  RString version_;
  HttpMessageHeader header_;
  int32_t state_;
  HttpParseBuffer* parse_;
};

#endif
