// The SMTP reply parser.
#include "common/smtp/smtpreply.h"

#include <cstdlib>

#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/smtp/smtpreply";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// code_ stays -1 until a final line ends; text_ gathers the text of every line.
SMTPReply::SMTPReply() : code_(-1), state_(ST_LINE_START) {}

// The RefCounted base is default-constructed rather than copied; only the parser state comes from
// o.
SMTPReply::SMTPReply(const SMTPReply& o)
    : RefCounted(), code_(o.code_), text_(o.text_), state_(o.state_), digits_(o.digits_) {}

void SMTPReply::reset() {
  code_ = -1;
  text_ = RString();
  state_ = ST_LINE_START;
  digits_ = RString();
}

// Example: "250-a\r\n250 b\r\n" leaves text_ as "a\nb" and code_ 250. Each continuation line ends
// with a newline in text_, but the last line does not.
bool SMTPReply::add(char c) {
  switch (state_) {
    case 0:  // line start: first code digit
      if (isDigit(c)) {
        // Every line restarts digits_, so the code comes from the digits of the last line.
        digits_ = RString(&c, 1);
        state_ = 1;
      } else {
        state_ = ST_ERROR;
      }
      break;
    case 1:  // second and third code digits
    case 2:
      if (isDigit(c)) {
        digits_ += c;
        ++state_;
      } else {
        state_ = ST_ERROR;
      }
      break;
    case 3:  // separator: "-" continues, a blank ends the reply with this line
      if (c == '-')
        state_ = 4;
      else if (c == ' ')
        state_ = 6;
      else
        state_ = ST_ERROR;
      break;
    case 4:  // continuation text
      if (c == '\r') {
        state_ = 5;
      } else if (c == '\n') {
        text_ += '\n';
        state_ = ST_LINE_START;
      } else {
        text_ += c;
      }
      break;
    case 5:  // CR seen in a continuation line
      if (c == '\n') {
        text_ += '\n';
        state_ = ST_LINE_START;
      } else {
        state_ = ST_ERROR;
      }
      break;
    case 6:  // last-line text
      if (c == '\r') {
        state_ = 7;
      } else if (c == '\n') {
        code_ = std::atoi(digits_.chars());
        state_ = ST_COMPLETE;
      } else {
        text_ += c;
      }
      break;
    case 7:  // CR seen in the last line
      if (c == '\n') {
        code_ = std::atoi(digits_.chars());
        state_ = ST_COMPLETE;
      } else {
        state_ = ST_ERROR;
      }
      break;
    // Any byte after a complete reply is an error; reset() is needed before parsing another reply.
    case ST_COMPLETE:
      state_ = ST_ERROR;
      break;
    case ST_ERROR:
      break;
    default:
      zr_assert_fail("SMTPReply::add(): invalid state", kPath, __LINE__);
  }
  return state_ != ST_ERROR;
}

// Returns the number of bytes accepted. It stops after the byte that completes the reply, so "250
// ok\r\nX" returns 8 and leaves X to the caller. A failing byte is not counted, and a parser
// already in error returns 0.
int SMTPReply::add_data(const char* data, int n) {
  ZR_ASSERT(n >= 0 && (n == 0 || data != nullptr), "SMTPReply::add_data(): bad data or count",
            kPath);
  int accepted = 0;
  for (int i = 0; i < n && state_ != ST_COMPLETE; ++i) {
    if (!add(data[i])) break;
    ++accepted;
  }
  return accepted;
}
