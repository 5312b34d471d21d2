/*
 * Parses a header one byte at a time through a state machine in HttpHeader::add, and limits the
 * total number of bytes through HttpHeadBound. Name and value bytes collect in a parse buffer that
 * exists only while parsing; each finished line becomes a field through addField. The buffer is
 * freed when the header ends or an error occurs, and after that add must not be called again. The
 * helpers split list-valued fields such as Cookie into separate values, and build a header's text
 * with a start line of six pieces in front of its fields.
 */
#include "common/http/httphdr.h"

#include <cstdio>
#include <cstring>

#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/http/httphdr";

// A token character: below 128, no control character, no separator.
inline bool isToken(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // The range check comes first, so strchr never searches for NUL, which would match the string's
  // own terminator.
  return u >= 32 && u < 127 && std::strchr("()<>@,;:\\\"/[]?={} \t", c) == nullptr;
}

}  // namespace

RString HttpParseBuffer::take() {
  RString s(chars.data(), chars.length());
  chars.clear();
  return s;
}

void HttpHeadBound::setHeadLimit(int32_t n) {
  ZR_ASSERT(n >= 1, "HttpHeadBound::setHeadLimit(int): limit below 1", kPath);
  limit_ = n;
}

// Counts every byte offered; with a limit of 3, bytes one to three are admitted and the fourth is
// refused and traced.
bool HttpHeadBound::admit_(const char* message) {
  if (fed_ >= limit_) {
    zr_trace_num(message, limit_);
    return false;
  }
  ++fed_;
  return true;
}

HttpHeader::HttpHeader() : state_(INIT), parse_(nullptr) {}

HttpHeader::HttpHeader(const HttpHeader& o)
    : RefCounted(), HttpHeadBound(o), fields_(o.fields_), state_(o.state_), parse_(nullptr) {
  // A copy has no parse buffer, so it must not start in a parsing state.
  ZR_ASSERT(o.parse_ == nullptr,
            "HttpHeader::HttpHeader(const HttpHeader&): source in the middle of parsing", kPath);
}

HttpHeader& HttpHeader::operator=(const HttpHeader& o) {
  ZR_ASSERT(parse_ == nullptr, "HttpHeader::operator=(const HttpHeader&): caught me during parsing",
            kPath);
  ZR_ASSERT(o.parse_ == nullptr || this == &o,
            "HttpHeader::operator=(const HttpHeader&): source in the middle of parsing", kPath);
  if (this != &o) {
    HttpHeadBound::operator=(o);
    fields_ = o.fields_;
    state_ = o.state_;
  }
  return *this;
}

HttpHeader::~HttpHeader() { delete parse_; }

// The byte is printed as a signed number, so 0xFF shows up as -1; the parse buffer is freed later,
// at the end of add.
void HttpHeader::fail_(const char* message, char c, const char* suffix) {
  zr_tracef("%s%d%s", message, static_cast<int>(static_cast<signed char>(c)), suffix);
  state_ = HTTPERROR;
}

// The value just collected becomes the last value of the current name, and the field goes through
// addField, where existing values of that name are kept.
void HttpHeader::finishField_() {
  parse_->values.append(parse_->take());
  HeaderField f(parse_->name);
  f.values = parse_->values;
  addField(f);
}

void HttpHeader::settle_() {
  delete parse_;
  parse_ = nullptr;
}

bool HttpHeader::add(char c) {
  switch (state_) {
    case TERM:
      zr_assert_fail("HttpHeader::add(char) (TERM): already seen end of header", kPath, __LINE__);
    case HTTPERROR:
      zr_assert_fail(
          "HttpHeader::add(char) (HTTPERROR): already encountered an error; didn't seen 'em?",
          kPath, __LINE__);
    default:
      break;
  }
  // The limit is checked before the state machine runs, so the byte that goes over the limit is
  // never parsed.
  if (!admit_("HttpHeader::add(char): header longer than the limit of ")) {
    state_ = HTTPERROR;
    settle_();
    return false;
  }

  // For "A: b\r\n\r\n" the states run INIT, NAME, COLON, WS2, VALUE, CR, LF, CRTERM, TERM, and the
  // field A holds "b".
  switch (state_) {
    case INIT:
      if (isToken(c)) {
        if (!parse_) parse_ = new HttpParseBuffer;
        parse_->collect(c);
        state_ = NAME;
      } else if (http_is_blank(c)) {
        // leading blanks of a line are skipped
      } else if (c == '\r') {
        state_ = CRTERM;
      } else if (c == '\n') {
        state_ = TERM;
      } else {
        fail_("HttpHeader::add(char) (INIT): unexpected char (int)", c, "");
      }
      break;
    case NAME:
      if (isToken(c)) {
        parse_->collect(c);
      } else if (http_is_blank(c) || c == ':') {
        parse_->name = parse_->take();
        parse_->values.clear();
        state_ = c == ':' ? COLON : WS1;
      } else {
        fail_("HttpHeader::add(char) (NAME): unexpected char (int)", c, "");
      }
      break;
    case WS1:
      if (c == ':')
        state_ = COLON;
      else if (!http_is_blank(c))
        fail_("HttpHeader::add(char) (WS1): unexpected char (int)", c, "");
      break;
    // Blanks after the colon are skipped; an end of line straight after them stores an empty
    // value.
    case COLON:
    case WS2:
      if (http_is_blank(c)) {
        state_ = WS2;
      } else if (c == '\r' || c == '\n') {
        finishField_();
        state_ = c == '\r' ? CR : LF;
      } else {
        parse_->collect(c);
        state_ = VALUE;
      }
      break;
    case VALUE:
      // Value bytes are kept exactly as received, trailing blanks included.
      if (c == '\r' || c == '\n') {
        finishField_();
        state_ = c == '\r' ? CR : LF;
      } else {
        parse_->collect(c);
      }
      break;
    case CR:
      if (c == '\n')
        state_ = LF;
      else
        fail_("HttpHeader::add(char) (CR): unexpected char (int)", c, " (\\n expected)");
      break;
    // A line that starts with blanks goes back to INIT, which skips the blanks and then reads the
    // line as a new field name.
    case LF:
      if (isToken(c)) {
        parse_->collect(c);
        state_ = NAME;
      } else if (http_is_blank(c)) {
        state_ = INIT;
      } else if (c == '\r') {
        state_ = CRTERM;
      } else if (c == '\n') {
        state_ = TERM;
      } else {
        fail_("HttpHeader::add(char) (LF): unexpected char (int)", c, "");
      }
      break;
    case CRTERM:
      if (c == '\n')
        state_ = TERM;
      else
        fail_("HttpHeader::add(char) (CRTERM): unexpected char (int)", c, "(\\n expected)");
      break;
    default: {
      char msg[64];
      std::snprintf(msg, sizeof msg, "HttpHeader::add(char): invalid state: %d",
                    static_cast<int>(state_));
      zr_assert_fail(msg, kPath, __LINE__);
    }
  }
  // Frees the parse buffer as soon as the header ends or fails, because no later byte may be
  // added.
  if (state_ == TERM || state_ == HTTPERROR) settle_();
  return state_ != HTTPERROR;
}

void HttpHeader::addField(const HeaderField& f) { fields_.addField(f); }

// Splits text at sep and drops each piece's leading blanks but not its trailing ones; empty pieces
// are skipped. For example, with ';', "a; b;;c" gives "a", "b" and "c".
void HttpHeader::addList(char sep, const RString& name, const RString& text, bool overwrite) {
  if (overwrite) fields_.remove(name);
  const char* s = text.chars();
  const int n = text.length();
  int i = 0;
  // The loop runs while i <= n so that the piece after the last separator is handled too.
  while (i <= n) {
    int start = i;
    while (i < n && s[i] != sep) ++i;
    int from = start;
    while (from < i && http_is_blank(s[from])) ++from;
    if (from < i) fields_.add(name, RString(s + from, i - from));
    ++i;  // past the separator (or the end)
  }
}

void HttpHeader::setCookieList(const RStringArray& list) {
  fields_.remove(kHttpCookie);
  for (int32_t i = 0; i < list.count(); ++i) fields_.add(kHttpCookie, list[i]);
}

// The values are joined with ';' and no blank between them.
RString HttpHeader::cookieText() const {
  RStringArray v = cookies();
  RString text;
  for (int32_t i = 0; i < v.count(); ++i) {
    if (i > 0) text += ';';
    text += v[i];
  }
  return text;
}

// For the Cookie name, only the first value is split on ';', and the pieces are appended to the
// values already held.
void HttpMessageHeader::addField(const HeaderField& f) {
  if (f.name == kHttpCookie)
    addList(';', kHttpCookie, f.values.count() > 0 ? f.values[0] : RString(), false);
  else
    fields().addField(f);
}

// Builds the six start-line pieces and the field text in one buffer whose size is worked out
// first; a length mismatch fails with the caller's message and path.
RString http_head_text(const RString (&line)[6], const HeaderFields& fields, const RString& fs,
                       const RString& fe, const RString& ft, const char* message,
                       const char* path) {
  RString rest = fields.all(fs, fe, ft);
  int32_t total = rest.length();
  for (const RString& piece : line) total += piece.length();
  char* buf = new char[total + 1];
  char* w = buf;
  for (const RString& piece : line) {
    std::memcpy(w, piece.chars(), piece.length());
    w += piece.length();
  }
  std::memcpy(w, rest.chars(), rest.length());
  w += rest.length();
  if (w - buf != total) zr_assert_fail(message, path, __LINE__);
  *w = '\0';
  return RString(EAT_ADOPT, buf, total + 1);
}
