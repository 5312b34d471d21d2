// DbContrRC: the reader of the suite configuration file ".db.contr.rc" and
// the handler interface that every configuration class implements.
//
// The file holds one setting a line, SECTION::KEY[PARAMETER] = VALUE, with
// the section and the parameter optional; there are no section header lines.
// parse() reads a stream to its end and hands each logical line to the
// handler, in file order:
//   - a comment (first character that is not a blank or tab is '#') goes to
//     comment() exactly as read; it neither joins nor ends a continued line;
//   - a line whose only backslash is followed by nothing but blanks and tabs
//     is continued: the text before the backslash and the next non-comment
//     line, as read, form one logical line;
//   - every other logical line goes to set_() as scope, variable, parameter
//     and value (blank lines as four empty texts), or to error() when it
//     cannot be split. The scope is upper-cased; the variable too, except in
//     the scope "ENVIRONMENT"; the parameter keeps its case. The value is
//     trimmed and, when asked for, "$HOME" in it is replaced (in any case)
//     by the HOME directory when "$HOME" appears in upper case.
// The line number passed along is that of the last physical line of the
// logical line, counting every physical line from 1.
//
// Errors ("unexpected end of file", "invalid angle bracketing", "cannot
// substitute $HOME in configuration value (seem to be homeless)") go to
// error() only; reading always goes on to the end of the stream. Lines have
// no length limit and may hold any bytes.
//
// Tracing: while verbose_flag is set each step writes a line to standard
// error. A line that names a password setting (see
// DbContrUtils::isSecretKey) is traced with its value hidden.
//
// Process-wide state: the HOME directory, read on the first line that needs
// it and kept. Single-threaded.
#ifndef ZR_COMMON_DBCONTRRC_DBCONTRRC_H
#define ZR_COMMON_DBCONTRRC_DBCONTRRC_H

#include <iosfwd>

#include "common/utils/str.h"

class DbContrRC {
 public:
  DbContrRC() {}
  DbContrRC(const DbContrRC&) = delete;
  DbContrRC& operator=(const DbContrRC&) = delete;

  // One assignment. The result is the handler's own (the reader ignores it).
  virtual bool set_(const RString& scope, const RString& variable, const RString& parameter,
                    const RString& value, int line) = 0;
  // One error; the reader goes on with the next line.
  virtual void error(const RString& message, int line) = 0;
  // One comment line, exactly as read.
  virtual void comment(const RString& text, int line) = 0;
  virtual ~DbContrRC();

  // Reads in to its end and calls the operations above in line order.
  void parse(std::istream& in, bool substituteHome);

  // Forgets the cached HOME directory, so that the next line that needs it
  // reads the environment again (for tests and programs that change HOME).
  static void forgetHome();

 private:
  // Splits one logical line and hands it on.
  void parseLine(const RString& line, bool substituteHome, int lineNumber);
};

#endif
