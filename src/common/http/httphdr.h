// HttpHeader: a HeaderFields list with a character-driven parser that fills
// it from the wire; HttpMessageHeader: the variant embedded in HTTP requests
// and responses, which splits "Cookie" lines at ";".
//
// Accepted bytes: lines of token-name, optional blanks, ":", optional blanks,
// value, each ended by CR LF or a bare LF; the header ends with an empty line
// (CR LF or LF), optionally preceded by blanks. A value is everything after
// the blanks that follow the colon, up to the line end, trailing blanks
// included (possibly empty). Folded continuation lines are not joined: a line
// beginning with blanks is read as a new field, and a line of blanks alone
// ends the header. Each parsed line becomes one field with one value, passed
// to the virtual addField.
//
// Feeding: add() takes one character and answers false once the parser is in
// its error state; add_data() feeds a byte range and stops at completion or
// error, answering how many characters were accepted (the one that completes
// counts, the one that fails does not). Feeding after complete() or after an
// error is a fatal assertion; add_data() never does it.
//
// Size limit: a header parsed from the network holds at most headLimit()
// characters (kHttpHeadLimit, 64 KiB, unless set otherwise); the character
// past it puts the parser in its error state, so a peer cannot make it buffer
// without bound.
//
// Lifecycle: INIT after construction; the parse buffer exists from the first
// name character until TERM or HTTPERROR. One header object parses one
// header. Copy and assignment copy fields and state (never the parse buffer);
// assigning to a header that is in the middle of parsing is a fatal
// assertion. With verbose_flag set, each parse error writes one line to
// standard error. No locking: one thread of control.
#ifndef ZR_COMMON_HTTP_HTTPHDR_H
#define ZR_COMMON_HTTP_HTTPHDR_H

#include <cstdint>

#include "common/http/hdrfields.h"
#include "common/utils/buffer.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// Default bound on the characters of one parsed head (request or status line
// and header together).
const int32_t kHttpHeadLimit = 64 * 1024;

// The known field names, spelled as this system writes them (note the
// lower-case second words of "Content-length" and "Content-type"). Each row:
// the suffix of the accessors and of the constant, then the name. "Cookie"
// has its own operations.
#define ZR_HTTP_KNOWN_FIELDS(X)           \
  X(Authorization, "Authorization")       \
  X(CacheControl, "Cache-Control")        \
  X(Connection, "Connection")             \
  X(ContentEncoding, "Content-Encoding")  \
  X(ContentLength, "Content-length")      \
  X(ContentType, "Content-type")          \
  X(Date, "Date")                         \
  X(Expires, "Expires")                   \
  X(Host, "Host")                         \
  X(IfModifiedSince, "If-Modified-Since") \
  X(LastModified, "Last-Modified")        \
  X(Location, "Location")                 \
  X(MimeVersion, "MIME-Version")          \
  X(Pragma, "Pragma")                     \
  X(Referer, "Referer")                   \
  X(Server, "Server")                     \
  X(Status, "Status")                     \
  X(SetCookie, "Set-Cookie")              \
  X(UserAgent, "User-Agent")              \
  X(Warning, "Warning")                   \
  X(WwwAuthenticate, "WWW-Authenticate")  \
  X(Range, "Range")                       \
  X(ContentRange, "Content-Range")        \
  X(XForwardedFor, "X-Forwarded-For")     \
  X(Forwarded, "Forwarded")

// kHttpHost = "Host", kHttpContentLength = "Content-length", ...
#define ZR_HTTP_NAME_CONSTANT(Suffix, text) inline constexpr char kHttp##Suffix[] = text;
ZR_HTTP_KNOWN_FIELDS(ZR_HTTP_NAME_CONSTANT)
#undef ZR_HTTP_NAME_CONSTANT
inline constexpr char kHttpCookie[] = "Cookie";

// A blank of the head grammars: the blank or the tab.
inline bool http_is_blank(char c) { return c == ' ' || c == '\t'; }

// Working storage of a parser while it runs: the current field name and
// values and the characters being collected (capacity 256, then doubling).
// Shared by the header, request-line and status-line parsers.
struct HttpParseBuffer {
  HttpParseBuffer() : chars(256) {}
  void collect(char c) { chars.append_char(c); }
  // The collected characters as a string; the buffer is emptied.
  RString take();

  RString name;
  RStringArray values;
  OBuffer chars;
};

// The bound on the characters of a head and the count so far; the header,
// request and response parsers each carry one. Copies take both.
class HttpHeadBound {
 public:
  // Bound on the characters the parser accepts. REQUIRES: n >= 1.
  void setHeadLimit(int32_t n);
  int32_t headLimit() const { return limit_; }

 protected:
  HttpHeadBound() : fed_(0), limit_(kHttpHeadLimit) {}
  // Counts one more character; false once the bound is passed, tracing
  // message followed by the bound when verbose_flag is set.
  bool admit_(const char* message);

 private:
  int32_t fed_;
  int32_t limit_;
};

// add_data of the parsers: feeds characters while the parser is neither
// complete nor failed and bytes remain; returns how many add() accepted.
template <class Parser>
int32_t http_feed(Parser& parser, const char* p, int32_t n) {
  int32_t accepted = 0;
  for (int32_t i = 0; i < n && !parser.complete() && parser.ok(); ++i)
    if (parser.add(p[i])) ++accepted;
  return accepted;
}

class HttpHeader : public virtual RefCounted, public HttpHeadBound {
 public:
  enum State { INIT, NAME, WS1, COLON, WS2, VALUE, CR, LF, CRTERM, TERM, HTTPERROR };

  HttpHeader();
  // Copies fields and state; fatal assertion when o is in the middle of
  // parsing (the copy would be in a parsing state without its buffer).
  HttpHeader(const HttpHeader& o);
  // Fatal assertion when this header or o is in the middle of parsing.
  HttpHeader& operator=(const HttpHeader& o);
  ~HttpHeader() override;

  // One parser step; false exactly when the state afterwards is HTTPERROR.
  // REQUIRES: neither complete() nor in error.
  bool add(char c);
  // Feeds bytes until completion, error or the end of the range; returns the
  // number of characters accepted. Nothing is fed once complete or in error.
  int32_t add_data(const char* p, int32_t n) { return http_feed(*this, p, n); }
  bool complete() const { return state_ == TERM; }
  bool ok() const { return state_ != HTTPERROR; }
  int32_t state() const { return state_; }

  HeaderFields& fields() { return fields_; }
  const HeaderFields& fields() const { return fields_; }

  // Called once per parsed field; stores it with HeaderFields::addField.
  virtual void addField(const HeaderField& f);

  // setHost(v) stores exactly v under "Host", addHost(v) appends a value,
  // getHost() reads the first one (empty when absent); likewise for every
  // known name above.
#define ZR_HTTP_ACCESSORS(Suffix, text)                                 \
  void set##Suffix(const RString& v) { fields_.set(kHttp##Suffix, v); } \
  void add##Suffix(const RString& v) { fields_.add(kHttp##Suffix, v); } \
  RString get##Suffix() const { return fields_.value(kHttp##Suffix); }
  ZR_HTTP_KNOWN_FIELDS(ZR_HTTP_ACCESSORS)
#undef ZR_HTTP_ACCESSORS

  // Cuts text at every sep; each piece loses its leading blanks and tabs;
  // the non-empty pieces are added to name in order. With overwrite the
  // field is removed first (absent afterwards when there are no pieces).
  void addList(char sep, const RString& name, const RString& text, bool overwrite);
  // The "Cookie" field: replaced by / extended with the pieces of text.
  void setCookies(const RString& text) { addList(';', kHttpCookie, text, true); }
  void addCookies(const RString& text) { addList(';', kHttpCookie, text, false); }
  // Removes "Cookie", then adds every value of list in order.
  void setCookieList(const RStringArray& list);
  RStringArray cookies() const { return fields_.values(kHttpCookie); }
  RString cookie() const { return fields_.value(kHttpCookie); }
  // The "Cookie" values joined by ";" (no blank); empty when there are none.
  RString cookieText() const;

 private:
  // Moves to HTTPERROR, logging message + the character's code + suffix.
  void fail_(const char* message, char c, const char* suffix);
  // The collected value ends the current field, which goes to addField.
  void finishField_();
  // Ends parsing at TERM or HTTPERROR: the parse buffer is freed.
  void settle_();

  HeaderFields fields_;
  int32_t state_;
  HttpParseBuffer* parse_;
};

// The header of an HTTP request or response: a field named exactly "Cookie"
// (case-sensitive) is split at ";" into one value per cookie; every other
// field is stored as parsed.
class HttpMessageHeader : public HttpHeader {
 public:
  void addField(const HeaderField& f) override;
};

// The text form of a message head: the six pieces of its first line in
// order (three words, each followed by its separator), then
// fields.all(fs, fe, ft); built in one buffer of the computed length, a
// mismatch being the fatal assertion message at path.
RString http_head_text(const RString (&line)[6], const HeaderFields& fields, const RString& fs,
                       const RString& fe, const RString& ft, const char* message, const char* path);

#endif
