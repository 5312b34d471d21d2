// SMTPReply: parser of one SMTP reply, fed one character at a time.
//
// Wire form: lines of three digits, then "-" and text for a continuation
// line, or a blank (32; a tab does not count) and text for the last line;
// each line ends with CR LF or a bare LF:
//   "250-first\r\n250 last\r\n"  ->  code 250, text "first\nlast"
// The code is that of the last line (the codes of continuation lines are
// not compared). The text holds every line's text without code and
// separator; each continuation line's text is followed by a newline, the
// last line's text is not.
//
// States: 0 line start, 1..2 code digits, 3 separator, 4..5 continuation
// text, 6..7 last-line text, 8 complete, 9 error. Anything that does not fit
// the form puts the parser into state 9 for good; code() stays -1 until the
// reply is complete. add_data stops by itself at completion or error, so a
// reader can hand it whole buffers and keep what follows.
//
// Counted object, held through SMTPReplyPtr; a null SMTPReplyPtr stands for
// "no reply could be read".
#ifndef ZR_COMMON_SMTP_SMTPREPLY_H
#define ZR_COMMON_SMTP_SMTPREPLY_H

#include "common/utils/refcount.h"
#include "common/utils/str.h"

class SMTPReply : public virtual RefCounted {
 public:
  enum : int {
    ST_LINE_START = 0,
    ST_COMPLETE = 8,
    ST_ERROR = 9,
  };

  SMTPReply();
  // Copies code, text and parser state (the count is not copied).
  SMTPReply(const SMTPReply& o);
  SMTPReply& operator=(const SMTPReply& o) = delete;

  // One step of the parser; false exactly when the state afterwards is 9.
  // A character after completion is an error (state 9).
  bool add(char c);
  // Feeds characters while the reply is neither complete nor in error and
  // bytes remain; stops at the first character add() refuses. Returns the
  // number of characters accepted (the completing one counts, the refused
  // one does not).
  int add_data(const char* data, int n);
  // Back to the start: code -1, empty text, state 0.
  void reset();

  int code() const { return code_; }
  const RString& text() const { return text_; }
  int state() const { return state_; }
  bool complete() const { return state_ == ST_COMPLETE; }
  bool error() const { return state_ == ST_ERROR; }

 private:
  int code_;
  RString text_;
  int state_;
  RString digits_;
};

typedef SmartPtr<SMTPReply> SMTPReplyPtr;

#endif
