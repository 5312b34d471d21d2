// SMTPSender: delivers mail to one SMTP server over one TCP connection.
//
// Conversation (client lines end with CR LF):
//   on first use   connect, read the 220 greeting, "HELO <this host>" -> 250
//   per mail       "MAIL FROM:<from>" -> 250, "RCPT TO:<r>" per recipient
//                  (250 accepts it; a refusal is kept as an error and the
//                  loop goes on), "DATA" -> 354, the header block, an empty
//                  line, the body, then CR LF "." CR LF -> 250
//   disconnect()   "QUIT" -> 221, then close (also run by the destructor)
// The connection stays open between mails. When a mail fails after MAIL FROM
// was accepted and before the end of data, "RSET" closes the transaction so
// the next mail starts clean.
//
// The message: every header field except "Bcc" as "Name: value" CR LF, in
// case-blind name order, one line per value; an empty line when there was a
// header; the body as given (callers supply CR LF line ends). Every line that
// begins with "." gets one more "." in front. "X-Mailer" defaults to
// "ZR-Mail 1.0" and "To" to the recipients joined by ", "; the defaults go
// into the mail only, the caller's header is left as it is. Envelope
// recipients come only from the recipient set (sorted, no duplicates), never
// from "To", "Cc" or "Bcc". An empty from becomes user@host and is kept.
//
// Results: send() returns 250 or an error code; disconnect() returns 250 when
// there was no connection, 221 after a normal close, else an error code. Each
// send() and each disconnect() of a connection starts with no kept error;
// within it the first failure is kept (errorCode(), errorText()), so a send
// whose one recipient of two was refused returns 250 with that refusal kept.
// Failures the sender finds itself use 554: "No recipients specified",
// "Could not connect to SMTP server", "Connection closed", "No valid
// recipients specified", "Address contains CR or LF", "Header field contains
// CR or LF". A from, recipient, header name or header value holding CR or LF
// fails the mail before anything is sent. A server reply that is refused
// keeps its code and text; a malformed reply keeps code -1.
//
// A missing reply (the server closed or the read failed) or a malformed one
// ends the conversation: the socket is closed and the next send() connects
// afresh. So does a refused greeting or HELO.
//
// Reading blocks until a reply is complete (a blocking socket). A write to
// a connection the server has reset fails (no SIGPIPE). Trace lines go to standard
// error while verbose_flag is set. One thread of control; not copyable.
#ifndef ZR_COMMON_SMTP_SMTPSENDER_H
#define ZR_COMMON_SMTP_SMTPSENDER_H

#include "common/http/hdrfields.h"
#include "common/http/httphdr.h"
#include "common/smtp/smtpreply.h"
#include "common/smtp/smtprequest.h"
#include "common/utils/socket.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

// Mail header names, spelled as they go out.
namespace MailHeader {
extern const RString Bcc;                      // "Bcc"
extern const RString Cc;                       // "Cc"
extern const RString ContentDescription;       // "Content-Description"
extern const RString ContentTransferEncoding;  // "Content-Transfer-Encoding"
extern const RString ContentType;              // "Content-Type"
extern const RString From;                     // "From"
extern const RString MIMEVersion;              // "MIME-Version"
extern const RString Organization;             // "Organization"
extern const RString ReplyTo;                  // "Reply-To"
extern const RString Subject;                  // "Subject"
extern const RString To;                       // "To"
extern const RString XMailer;                  // "X-Mailer"
}  // namespace MailHeader

class SMTPSender {
 public:
  // The value send() gives an empty "X-Mailer".
  static const char* const kDefaultMailer;

  // Nothing is connected until the first send().
  SMTPSender(const RString& host, int port);
  // disconnect().
  virtual ~SMTPSender();
  SMTPSender(const SMTPSender&) = delete;
  SMTPSender& operator=(const SMTPSender&) = delete;

  void setFrom(const RString& from) { from_ = from; }
  const RString& from() const { return from_; }

  // Splits text at commas (a run of commas counts as one), drops the leading
  // white space of each piece and adds the non-empty pieces to the set.
  void addRecipients(const RString& text);
  void clearRecipients() { recipients_.clear(); }
  const RStringSet& recipients() const { return recipients_; }

  void setHeader(const HttpHeader& header) { header_ = header; }
  const HttpHeader& header() const { return header_; }
  HttpHeader& header() { return header_; }

  void setBody(const RString& body) { body_ = body; }
  const RString& body() const { return body_; }

  // Delivers one mail; 250 on success, else the kept error code.
  int send();
  // QUIT and close when connected; see the results above.
  int disconnect();

  bool connected() const { return connected_; }
  int errorCode() const { return errorCode_; }
  const RString& errorText() const { return errorText_; }
  void clearError();

 private:
  // Connects, reads the greeting and says HELO unless already connected;
  // 0 when connected, else the kept error code.
  int open_();
  bool connect_();
  void disconnect_();
  // One reply; null when none could be read.
  SMTPReplyPtr read_();
  void write_(const char* data, int n);
  // Writes the request and reads its reply; null (the connection dropped
  // and the failure kept) when there is no usable reply.
  SMTPReplyPtr exchange_(const SMTPRequest& request);
  // RSET after a failed transaction; drops the connection unless it is
  // answered with 250.
  void reset_();
  // Keeps code and text unless an error is kept already; returns the kept
  // code.
  int fail_(int code, const RString& text);
  // 0 when from, recipients and header are free of CR and LF.
  int checkLineBreaks_();

  RString from_;
  RStringSet recipients_;
  HttpHeader header_;
  RString body_;
  bool connected_;
  RString host_;
  int port_;
  INETSocketPtr socket_;
  int errorCode_;
  RString errorText_;
};

#endif
