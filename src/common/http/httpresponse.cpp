/*
 * Parses a status line one character at a time over numbered states 0 to 13, collecting the
 * version, status and reason in a parse buffer. It then feeds the embedded message header until
 * HDR gives way to TERM or the parse fails; the file also copies responses and writes the head
 * back as text. step_ starts each transition at HTTPERROR, and only a matching character picks
 * another state, so any character without a rule fails the parse. The parse buffer is made on the
 * first fed character and kept until destruction, which is what makes assignment to a fed response
 * fatal.
 */
#include "common/http/httpresponse.h"

#include <cstdio>

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/http/httpresponse";

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// States of the status line.
enum {
  kH = 0,
  kT1,
  kT2,
  kP,
  kSlash,
  kVer1,
  kVer,
  kWsStatus,
  kDigit2,
  kDigit3,
  kAfterStatus,
  kReason1,
  kReason,
  kCR
};

}  // namespace

HTTPResponse::HTTPResponse() : state_(0), parse_(nullptr) {}

HTTPResponse::HTTPResponse(const RString& version, const RString& status, const RString& reason)
    : version_(version), status_(status), reason_(reason), state_(0), parse_(nullptr) {}

// RefCounted is built fresh instead of copied, and the copy gets no parse buffer; copying the
// header is fatal when o's header is in the middle of parsing.
HTTPResponse::HTTPResponse(const HTTPResponse& o)
    : RefCounted(),
      HttpHeadBound(o),
      version_(o.version_),
      status_(o.status_),
      reason_(o.reason_),
      header_(o.header_),
      state_(o.state_),
      parse_(nullptr) {}

HTTPResponse& HTTPResponse::operator=(const HTTPResponse& o) {
  // parse_ is non-null from the first fed character on, even after TERM, so only a response that
  // was never fed can be assigned to.
  ZR_ASSERT(parse_ == nullptr,
            "HTTPResponse::operator=(const HTTPResponse&): caught me during parsing", kPath);
  if (this != &o) {
    // Takes the bound and the count of characters fed so far.
    HttpHeadBound::operator=(o);
    version_ = o.version_;
    status_ = o.status_;
    reason_ = o.reason_;
    // HttpHeader's assignment, fatal when either header is in the middle of parsing.
    header_ = o.header_;
    state_ = o.state_;
  }
  return *this;
}

HTTPResponse::~HTTPResponse() { delete parse_; }

// Calls the base assignment so any HttpHeader, not only a message header, can be copied into the
// member.
void HTTPResponse::setHeader(const HttpHeader& h) { header_.HttpHeader::operator=(h); }

bool HTTPResponse::add(char c) {
  // HTTPERROR lies above TERM, so both finished states are fatal here.
  if (state_ < 0 || state_ >= TERM) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "HTTPResponse::add(char): invalid state: %d",
                  static_cast<int>(state_));
    zr_assert_fail(msg, kPath, __LINE__);
  }
  // Also made here for a copy taken in the middle of the status line.
  if (!parse_) parse_ = new HttpParseBuffer;
  if (admit_("HTTPResponse::add(char): head longer than the limit of "))
    step_(c);
  else
    state_ = HTTPERROR;
  // The buffer stays (it marks a response that has been fed) but keeps no
  // storage once the head is done.
  if (state_ == TERM || state_ == HTTPERROR) parse_->chars.reset();
  return state_ != HTTPERROR;
}

void HTTPResponse::step_(char c) {
  // Default outcome: a case that finds no rule for c leaves this value, so the parse fails without
  // a trace.
  int next = HTTPERROR;
  switch (state_) {
    case kH:
    case kT1:
    case kT2:
    case kP: {
      static const char kUpper[] = "HTTP";
      // An upper- or lower-case letter is accepted, but the upper-case one is collected; the
      // collected "HTTP/" stays in the buffer, so "hTtP/1.0 200 OK\r\n" yields version "HTTP/1.0".
      char want = kUpper[state_];
      if (c == want || c == want + ('a' - 'A')) {
        parse_->collect(want);
        next = state_ + 1;
      }
      break;
    }
    case kSlash:
      if (c == '/') {
        parse_->collect(c);
        next = kVer1;
      }
      break;
    case kVer1:
      // At least one version character is needed; "HTTP/ 200" fails here.
      if (!http_is_blank(c) && !isLineEnd(c)) {
        parse_->collect(c);
        next = kVer;
      }
      break;
    case kVer:
      // A line end inside the version fails: the status line must carry a status.
      if (http_is_blank(c)) {
        version_ = parse_->take();
        next = kWsStatus;
      } else if (!isLineEnd(c)) {
        parse_->collect(c);
        next = kVer;
      }
      break;
    case kWsStatus:
      if (http_is_blank(c)) {
        next = kWsStatus;
      } else if (isDigit(c)) {
        parse_->collect(c);
        next = kDigit2;
      }
      break;
    // kWsStatus collects the first digit and these two collect the second and third; kAfterStatus
    // then requires a blank or a line end, so "2000" or "20x" fails.
    case kDigit2:
    case kDigit3:
      if (isDigit(c)) {
        parse_->collect(c);
        next = state_ + 1;
      }
      break;
    case kAfterStatus:
      if (http_is_blank(c) || isLineEnd(c)) {
        status_ = parse_->take();
        // The cast gives both branches the type int, since the local state numbers are mixed with
        // the class enum.
        next = http_is_blank(c) ? kReason1 : c == '\r' ? kCR : static_cast<int>(HDR);
      }
      break;
    case kReason1:
      // Only one blank separates status and reason, so a second one has no rule and fails; a line
      // end here gives an empty reason.
      if (c == '\r') {
        next = kCR;
      } else if (c == '\n') {
        next = HDR;
      } else if (!http_is_blank(c)) {
        parse_->collect(c);
        next = kReason;
      }
      break;
    case kReason:
      if (isLineEnd(c)) {
        // Inner and trailing blanks were collected, so "Not Found " is kept whole.
        reason_ = parse_->take();
        next = c == '\r' ? kCR : static_cast<int>(HDR);
      } else {
        parse_->collect(c);
        next = kReason;
      }
      break;
    case kCR:
      // A CR must be followed by LF.
      if (c == '\n') next = HDR;
      break;
    case HDR:
      // This parser's own count bounds the head; the header's may not cut in
      // earlier.
      header_.setHeadLimit(headLimit());
      // The header's first character is the one after the status line's LF.
      header_.add(c);
      if (header_.complete()) {
        zr_trace("HTTPResponse::add(char) (HDR): header complete");
        next = TERM;
      } else if (!header_.ok()) {
        // next stays HTTPERROR.
        zr_trace("HTTPResponse::add(char) (HDR): header not ok");
      } else {
        next = HDR;
      }
      break;
    default:
      break;
  }
  state_ = next;
}

RString HTTPResponse::text(const RString& s1, const RString& s2, const RString& s3,
                           const RString& fs, const RString& fe, const RString& ft) const {
  // Same first-line order as HTTPRequest::text, with version, status and reason as the three
  // words.
  const RString line[6] = {version_, s1, status_, s2, reason_, s3};
  return http_head_text(line, header_.fields(), fs, fe, ft, "Shit happens", kPath);
}
