// SMTPRequest: one SMTP command line, as the client writes it.
//
// A request is a command index into the table below and an argument:
//   0 "HELO "  1 "MAIL FROM:"  2 "RCPT TO:"  3 "DATA"  4 "RSET"  5 "NOOP"
//   6 "QUIT"
// get() gives command text + argument (when not empty) + CR LF, for example
// "MAIL FROM:<alpha>\r\n" or "HELO host\r\n".
//
// The argument of MAIL FROM and RCPT TO is normalised when set: a text
// holding both "<" and ">" is cut to the part from the first "<" to the
// first ">" (both kept), so "Name <alpha>" becomes "<alpha>"; any other
// non-empty text is wrapped as "<" + text + ">". Other commands keep the
// argument as given. The request does not check for CR or LF in the
// argument: callers refuse such texts before building a request.
//
// Counted object (SMTPRequestPtr). get() on a request whose command was
// never set is a fatal assertion.
#ifndef ZR_COMMON_SMTP_SMTPREQUEST_H
#define ZR_COMMON_SMTP_SMTPREQUEST_H

#include "common/utils/refcount.h"
#include "common/utils/str.h"

class SMTPRequest : public virtual RefCounted {
 public:
  // Command indexes of the table above.
  enum : int {
    HELO = 0,
    MAIL_FROM = 1,
    RCPT_TO = 2,
    DATA = 3,
    RSET = 4,
    NOOP = 5,
    QUIT = 6,
  };

  // A request with no command yet.
  SMTPRequest();
  // As set(command, argument).
  SMTPRequest(int command, const RString& argument);

  // REQUIRES: 0 <= command <= QUIT.
  void set(int command, const RString& argument);
  // The command line, CR LF included. REQUIRES: a command was set.
  RString get() const;

  int command() const { return command_; }
  const RString& argument() const { return argument_; }

 private:
  int command_;
  RString argument_;
};

typedef SmartPtr<SMTPRequest> SMTPRequestPtr;

#endif
