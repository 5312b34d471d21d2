// SMTP command lines.
#include "common/smtp/smtprequest.h"

#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/smtp/smtprequest";

const char* const kCommands[] = {
    "HELO ", "MAIL FROM:", "RCPT TO:", "DATA", "RSET", "NOOP", "QUIT",
};

// "<addr>" out of "Name <addr>", or the whole text wrapped in brackets.
RString pathArgument(const RString& text) {
  const int open = text.index('<');
  const int close = text.index('>');
  if (open >= 0 && close >= 0) {
    // A ">" before the first "<" leaves nothing sensible to cut; the first
    // "<" through the first ">" after it keeps the bracketed address.
    const int end = close > open ? close : text.index('>', open);
    if (end > open) return text.substr(open, end);
  }
  return RString("<") + text + RString(">");
}
}  // namespace

SMTPRequest::SMTPRequest() : command_(-1) {}

SMTPRequest::SMTPRequest(int command, const RString& argument) : command_(-1) {
  set(command, argument);
}

void SMTPRequest::set(int command, const RString& argument) {
  ZR_ASSERT(command >= HELO && command <= QUIT, "SMTPRequest::set(): invalid command", kPath);
  command_ = command;
  if ((command == MAIL_FROM || command == RCPT_TO) && argument.length() > 0)
    argument_ = pathArgument(argument);
  else
    argument_ = argument;
}

RString SMTPRequest::get() const {
  ZR_ASSERT(command_ >= HELO, "SMTPRequest::get(): uninitialized", kPath);
  RString line(kCommands[command_]);
  if (argument_.length() > 0) line += argument_;
  line += "\r\n";
  return line;
}
