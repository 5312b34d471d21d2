// The SMTP client: connection, one mail per send(), QUIT on disconnect.
#include "common/smtp/smtpsender.h"

#include <cstdio>

#include "common/utils/buffer.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"

namespace MailHeader {
// Each constant is the name exactly as it is written into the outgoing header; send() uses Bcc, To
// and X-Mailer.
const RString Bcc("Bcc");
const RString Cc("Cc");
const RString ContentDescription("Content-Description");
const RString ContentTransferEncoding("Content-Transfer-Encoding");
const RString ContentType("Content-Type");
const RString From("From");
const RString MIMEVersion("MIME-Version");
const RString Organization("Organization");
const RString ReplyTo("Reply-To");
const RString Subject("Subject");
const RString To("To");
const RString XMailer("X-Mailer");
}  // namespace MailHeader

const char* const SMTPSender::kDefaultMailer = "ZR-Mail 1.0";

namespace {
const char* const kPath = "src/common/smtp/smtpsender";

// Reply codes the conversation expects, and the code of the sender's own
// failures.
const int kServiceReady = 220;
const int kClosing = 221;
const int kOK = 250;
const int kStartInput = 354;
// Failures found by the sender itself share this code with the server's permanent refusals.
const int kLocalFailure = 554;

// A reply longer than one read is assembled over several reads, since the parser keeps its state
// between add_data calls.
const int kReadChunk = 512;

bool hasLineBreak(const RString& s) {
  const char* p = s.chars();
  // The scan runs over all length() bytes, so an embedded NUL does not end it early.
  for (int i = 0; i < s.length(); ++i)
    if (p[i] == '\r' || p[i] == '\n') return true;
  return false;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Appends text to out, doubling every "." that begins a line (a piece after
// each LF, and the very start).
void appendDotStuffed(OBuffer& out, const RString& text) {
  const char* p = text.chars();
  const int n = text.length();
  int start = 0;
  while (start < n) {
    int end = start;
    while (end < n && p[end] != '\n') ++end;
    // Keeping the LF in the piece makes the next piece start exactly at a line start; ".a\n..b\nc"
    // comes out as "..a\n...b\nc", and empty text appends nothing.
    if (end < n) ++end;  // the piece keeps its LF
    if (p[start] == '.') out.append_char('.');
    out.append(p + start, end - start);
    start = end;
  }
}

// This machine's name for HELO: the reverse look-up of its own address, or
// the local host name when that fails.
RString heloName() {
  RString name;
  const RString address = Environ::hostAddress_local();
  // Falls back to the local host name when there is no local address, the reverse look-up fails or
  // it gives an empty name.
  if (address.length() > 0 && Environ::hostName(address, name) && name.length() > 0) return name;
  return Environ::hostName_local();
}
}  // namespace

SMTPSender::SMTPSender(const RString& host, int port)
    : connected_(false), host_(host), port_(port), errorCode_(0) {}

SMTPSender::~SMTPSender() { disconnect(); }

void SMTPSender::addRecipients(const RString& text) {
  int pos = 0;
  RString piece;
  while (text.nextToken(pos, ',', piece)) {
    int i = 0;
    while (i < piece.length() && isBlank(piece[i])) ++i;
    // "a@x, b@y" gives the pieces "a@x" and " b@y", inserted as "a@x" and "b@y"; trailing blanks
    // stay in the piece.
    if (i < piece.length()) recipients_.insert(i == 0 ? piece : piece.substrFrom(i));
  }
}

void SMTPSender::clearError() {
  errorCode_ = 0;
  errorText_ = RString();
}

int SMTPSender::fail_(int code, const RString& text) {
  // Only the first failure is kept: with one recipient refused with 550 and no other accepted, the
  // later 554 is not kept and send() returns 550.
  if (errorCode_ == 0) {
    errorCode_ = code;
    errorText_ = text;
  }
  return errorCode_;
}

int SMTPSender::checkLineBreaks_() {
  // Bcc is checked too, though it is later removed from the outgoing text, and all checks run
  // before any connection is made.
  if (hasLineBreak(from_)) return fail_(kLocalFailure, "Address contains CR or LF");
  for (int32_t i = 0; i < recipients_.count(); ++i)
    if (hasLineBreak(recipients_[i])) return fail_(kLocalFailure, "Address contains CR or LF");
  const HeaderFields& fields = header_.fields();
  for (int32_t i = 0; i < fields.count(); ++i) {
    const HeaderField& f = fields[i];
    bool bad = hasLineBreak(f.name);
    for (int32_t j = 0; !bad && j < f.values.count(); ++j) bad = hasLineBreak(f.values[j]);
    if (bad) return fail_(kLocalFailure, "Header field contains CR or LF");
  }
  return 0;
}

int SMTPSender::send() {
  clearError();
  if (recipients_.count() == 0) return fail_(kLocalFailure, "No recipients specified");
  // The default is stored in from_, so later sends reuse it.
  if (from_.length() == 0) from_ = Environ::userName() + "@" + Environ::hostName_local();
  if (checkLineBreaks_() != 0) return errorCode_;

  // The header as it goes out: blind copies stay out of the text, and the
  // defaults are this mail's only.
  HeaderFields out(header_.fields());
  out.remove(MailHeader::Bcc);
  // An X-Mailer field with an empty value counts as missing, as does an absent one.
  if (out.value(MailHeader::XMailer).length() == 0) out.set(MailHeader::XMailer, kDefaultMailer);
  // For the set {"a@x", "b@y"} the default To is "a@x, b@y".
  if (out.value(MailHeader::To).length() == 0) {
    RString to;
    for (int32_t i = 0; i < recipients_.count(); ++i) {
      if (i > 0) to += ", ";
      to += recipients_[i];
    }
    out.set(MailHeader::To, to);
  }

  // An open connection skips the greeting and HELO.
  if (open_() != 0) return errorCode_;

  SMTPReplyPtr reply = exchange_(SMTPRequest(SMTPRequest::MAIL_FROM, from_));
  if (!reply.ok()) return errorCode_;
  // A refused MAIL FROM returns without RSET; the connection stays up.
  if (reply->code() != kOK) return fail_(reply->code(), reply->text());

  bool accepted = false;
  for (int32_t i = 0; i < recipients_.count(); ++i) {
    reply = exchange_(SMTPRequest(SMTPRequest::RCPT_TO, recipients_[i]));
    if (!reply.ok()) return errorCode_;
    // A refusal does not stop the loop, so a send with any accepted recipient can return 250 with
    // that refusal kept.
    if (reply->code() == kOK)
      accepted = true;
    else
      fail_(reply->code(), reply->text());
  }
  if (!accepted) {
    fail_(kLocalFailure, "No valid recipients specified");
    // RSET closes the transaction MAIL FROM opened.
    reset_();
    return errorCode_;
  }

  reply = exchange_(SMTPRequest(SMTPRequest::DATA, RString()));
  if (!reply.ok()) return errorCode_;
  if (reply->code() != kStartInput) {
    fail_(reply->code(), reply->text());
    reset_();
    return errorCode_;
  }

  const RString head = out.all(": ", "\r\n", "");
  OBuffer message;
  // The header and body are dot-stuffed together; the CR LF added after the header's last line
  // makes the empty separating line.
  appendDotStuffed(message, head.length() > 0 ? head + "\r\n" + body_ : body_);
  write_(message.data(), message.length());
  // The leading CR LF puts the final "." on a line of its own even when the body lacks a closing
  // line end; sizeof minus 1 leaves out the NUL.
  static const char kEndOfData[] = "\r\n.\r\n";
  write_(kEndOfData, static_cast<int>(sizeof kEndOfData - 1));

  // No request precedes this reply, so read_ is used directly instead of exchange_.
  reply = read_();
  if (!reply.ok()) {
    disconnect_();
    return fail_(kLocalFailure, "Connection closed");
  }
  // A malformed final reply closes the connection and, with code -1, fails below; a refused but
  // well-formed one keeps the connection open.
  if (reply->error()) disconnect_();
  if (reply->code() != kOK) return fail_(reply->code(), reply->text());
  return kOK;
}

int SMTPSender::disconnect() {
  if (!connected_) {
    // A socket without a completed greeting and HELO is closed without QUIT.
    if (socket_.ok()) disconnect_();
    return kOK;
  }
  clearError();
  const RString line = SMTPRequest(SMTPRequest::QUIT, RString()).get();
  write_(line.chars(), line.length());
  SMTPReplyPtr reply = read_();
  // The socket is closed whatever the reply was.
  disconnect_();
  if (!reply.ok()) return fail_(kLocalFailure, "Connection closed");
  if (reply->code() != kClosing) return fail_(reply->code(), reply->text());
  return kClosing;
}

int SMTPSender::open_() {
  if (connected_) return 0;
  // A socket from an unfinished open is dropped before connecting again.
  if (socket_.ok()) disconnect_();
  if (!connect_()) return fail_(kLocalFailure, "Could not connect to SMTP server");

  SMTPReplyPtr reply = read_();
  if (!reply.ok()) {
    disconnect_();
    return fail_(kLocalFailure, "Connection closed");
  }
  if (reply->code() != kServiceReady) {
    disconnect_();
    return fail_(reply->code(), reply->text());
  }
  reply = exchange_(SMTPRequest(SMTPRequest::HELO, heloName()));
  // A null reply has already closed the socket and kept the failure.
  if (!reply.ok()) return errorCode_;
  if (reply->code() != kOK) {
    disconnect_();
    return fail_(reply->code(), reply->text());
  }
  // connected_ is set only after HELO is answered with 250, so later sends skip the greeting.
  connected_ = true;
  return 0;
}

bool SMTPSender::connect_() {
  if (verbose_flag) {
    char port[16];
    std::snprintf(port, sizeof port, "%d", port_);
    zr_trace((RString("SMTPSender::connect_(): ") + host_ + ", " + port).chars());
  }
  INETSocketPtr s = new INETSocket(host_.chars(), port_, 0);
  if (!s->isOpen()) return false;  // the last release deletes it
  socket_ = s;
  return true;
}

void SMTPSender::disconnect_() {
  zr_trace("SMTPSender::disconnect_()");
  socket_ = nullptr;  // the last release closes the descriptor
  connected_ = false;
}

SMTPReplyPtr SMTPSender::read_() {
  ZR_ASSERT(socket_.ok(), "SMTPSender::read_(): no connection", kPath);
  SMTPReplyPtr reply = new SMTPReply;
  char buf[kReadChunk];
  while (!reply->complete() && !reply->error()) {
    const int n = socket_->read(buf, kReadChunk);
    if (n <= 0) {
      zr_trace("SMTPReply::read_: eof");
      // A partial reply is discarded, whatever part of it had arrived.
      return SMTPReplyPtr();
    }
    // What follows the end of the reply in this chunk is dropped.
    reply->add_data(buf, n);
  }
  if (verbose_flag) {
    char code[16];
    std::snprintf(code, sizeof code, "%d", reply->code());
    zr_trace((RString("SMTPReply::read_: \"") + code + " " + reply->text() + "\"").chars());
  }
  return reply;
}

void SMTPSender::write_(const char* data, int n) {
  ZR_ASSERT(socket_.ok(), "SMTPSender::write_(): no connection", kPath);
  // A failed write shows up as a missing or bad reply.
  socket_->write(data, n);
  zr_tracef("SMTPSender::write: %d bytes", n);
}

SMTPReplyPtr SMTPSender::exchange_(const SMTPRequest& request) {
  const RString line = request.get();
  write_(line.chars(), line.length());
  SMTPReplyPtr reply = read_();
  if (!reply.ok()) {
    disconnect_();
    fail_(kLocalFailure, "Connection closed");
    return SMTPReplyPtr();
  }
  if (reply->error()) {
    // The rest of a malformed reply cannot be told from the next one.
    disconnect_();
    fail_(reply->code(), reply->text());
    return SMTPReplyPtr();
  }
  return reply;
}

void SMTPSender::reset_() {
  // With no socket there is nothing to reset; an earlier failure has already closed the
  // connection.
  if (!socket_.ok()) return;
  const RString line = SMTPRequest(SMTPRequest::RSET, RString()).get();
  write_(line.chars(), line.length());
  SMTPReplyPtr reply = read_();
  // Any answer but 250, a missing or malformed one included, drops the connection so the next
  // send() connects afresh.
  if (!reply.ok() || reply->code() != kOK) disconnect_();
}
