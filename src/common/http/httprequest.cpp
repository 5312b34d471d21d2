/*
 * Parses a request line one character at a time, collecting the method, URI and version in a parse
 * buffer, then hands each later character to the embedded message header until it completes or
 * fails. The same class writes the head back as text and splits Basic credentials. add() checks
 * the state, counts the character against the head bound, steps, and frees the buffer once the
 * state is TERM or HTTPERROR, so a finished request holds no parse storage. The header's bound is
 * kept equal to this parser's, so only this count can end an overlong head.
 */
#include "common/http/httprequest.h"

#include <cstdio>

#include "common/http/base64.h"
#include "common/utils/zrassert.h"

namespace {

// Path passed with every fatal assertion raised here.
const char kPath[] = "src/common/http/httprequest";

// ASCII letters only: a method holding a digit, '-' or '_' fails in INIT or METH.
inline bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

HTTPRequest::HTTPRequest() : state_(INIT), parse_(nullptr) {}

HTTPRequest::HTTPRequest(const RString& method, const RString& uri, const RString& version)
    : method_(method), uri_(uri), version_(version), state_(INIT), parse_(nullptr) {}

HTTPRequest::~HTTPRequest() { delete parse_; }

void HTTPRequest::setHeader(const HttpHeader& h) { header_.HttpHeader::operator=(h); }

void HTTPRequest::fail_(const char* message) {
  zr_trace(message);
  state_ = HTTPERROR;
}

bool HTTPRequest::add(char c) {
  // Besides TERM and HTTPERROR, any value outside the enum is also fatal; add_data never gets here
  // in those states because it checks complete() and ok() first.
  if (state_ == TERM || state_ == HTTPERROR || state_ < INIT || state_ > HTTPERROR) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "HTTPRequest::add(): invalid state: %d",
                  static_cast<int>(state_));
    zr_assert_fail(msg, kPath, __LINE__);
  }
  // The bound is checked before the step, so the character past headLimit() is refused without
  // being parsed.
  if (admit_("HTTPRequest::add(): head longer than the limit of "))
    step_(c);
  else
    state_ = HTTPERROR;
  // Covers both a step that ended the head and a refused character.
  if (state_ == TERM || state_ == HTTPERROR) {
    delete parse_;
    parse_ = nullptr;
  }
  return state_ != HTTPERROR;
}

void HTTPRequest::step_(char c) {
  switch (state_) {
    case INIT:
      if (!isLetter(c)) {
        fail_("HTTPRequest::add() (INIT): not a token char");
        break;
      }
      // Created only on the first letter, so a request that fails on its very first character
      // never allocates.
      if (!parse_) parse_ = new HttpParseBuffer;
      parse_->collect(c);
      state_ = METH;
      break;
    case METH:
      if (isLetter(c)) {
        parse_->collect(c);
      } else if (http_is_blank(c)) {
        method_ = parse_->take();
        state_ = WS1;
      } else {
        fail_("HTTPRequest::add() (METH): unexpected character");
      }
      break;
    case WS1:
      // Blanks between method and URI are skipped; a line end here means there is no URI.
      if (http_is_blank(c)) break;
      if (c == '\r' || c == '\n') {
        fail_("HTTPRequest::add() (WS1): unexpected character");
        break;
      }
      parse_->collect(c);
      state_ = URI;
      break;
    case URI:
      // A line end right after the URI completes a one-line request: "GET /a\n" reaches TERM after
      // 7 characters with method "GET", uri "/a", the version left as it was, and no header read.
      if (c == '\r' || c == '\n' || http_is_blank(c)) {
        uri_ = parse_->take();
        state_ = c == '\r' ? CRSIMPLE : c == '\n' ? TERM : WS2;
      } else {
        parse_->collect(c);
      }
      break;
    case WS2:
      // Trailing blanks with no version still make a one-line request, as with "GET /a  \r\n".
      if (c == '\r') {
        state_ = CRSIMPLE;
      } else if (c == '\n') {
        state_ = TERM;
      } else if (!http_is_blank(c)) {
        parse_->collect(c);
        state_ = VER;
      }
      break;
    case VER:
      if (c == '\r' || c == '\n' || http_is_blank(c)) {
        version_ = parse_->take();
        // A version followed by a line end switches to the header: "GET /a HTTP/1.0\r\n" reaches
        // HDR at the LF.
        state_ = c == '\r' ? CRFULL : c == '\n' ? HDR : WS3;
      } else {
        parse_->collect(c);
      }
      break;
    case CRSIMPLE:
      if (c == '\n')
        state_ = TERM;
      else
        fail_("HTTPRequest::add() (CRSIMPLE): unexpected character");
      break;
    case WS3:
      if (c == '\r')
        state_ = CRFULL;
      else if (c == '\n')
        state_ = HDR;
      else if (!http_is_blank(c))
        fail_("HTTPRequest::add() (WS3): unexpected character");
      break;
    case CRFULL:
      if (c == '\n')
        state_ = HDR;
      else
        fail_("HTTPRequest::add() (CRFULL): unexpected character");
      break;
    case HDR:
      // This parser's own count bounds the head; the header's may not cut in
      // earlier.
      header_.setHeadLimit(headLimit());
      // Every later character goes to the header, which stores each field through
      // HttpMessageHeader::addField; its completion or failure becomes this request's.
      header_.add(c);
      if (header_.complete())
        state_ = TERM;
      else if (!header_.ok())
        state_ = HTTPERROR;
      break;
    default:
      break;
  }
}

RString HTTPRequest::text(const RString& s1, const RString& s2, const RString& s3,
                          const RString& fs, const RString& fe, const RString& ft) const {
  // Order of the first line: the three words, each followed by its separator.
  const RString line[6] = {method_, s1, uri_, s2, version_, s3};
  return http_head_text(line, header_.fields(), fs, fe, ft, "something strange happened", kPath);
}

bool HTTPRequest::authorization(RString& scheme, RString& user, RString& password) const {
  RString value = header_.getAuthorization();
  // An empty value is refused here as well as in parseAuthorization.
  if (value.length() == 0) return false;
  return parseAuthorization(value, scheme, user, password);
}

bool HTTPRequest::parseAuthorization(const RString& text, RString& scheme, RString& user,
                                     RString& password) {
  if (text.length() == 0) return false;
  // Only the first blank counts; everything after it, further blanks included, goes to the Base64
  // decoder.
  int blank = text.index(' ');
  if (blank < 0) {
    scheme = text;
    user = RString();
    password = RString();
    return true;
  }
  // A text starting with a blank gives an empty scheme.
  scheme = blank > 0 ? text.substr(0, blank - 1) : RString();
  RString decoded = base64_decode_string(text.substrFrom(blank + 1));
  // Only the first colon splits: decoded "u:p:q" gives user "u" and password "p:q"; ":p" gives an
  // empty user.
  int colon = decoded.index(':');
  if (colon < 0) {
    user = decoded;
    password = RString();
  } else {
    user = colon > 0 ? decoded.substr(0, colon - 1) : RString();
    password = decoded.substrFrom(colon + 1);
  }
  return true;
}
