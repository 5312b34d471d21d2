// ChangeCommands: the readers of change texts, the client's edits of one
// object's attribute lines. The database server applies them line by line;
// the session server reads them the same way to see which attributes a
// change names before it passes the text on.
//
// A change text holds one command a line. Lines end at "\n" (newline-only
// form) or at "\n" and at "\\" (a backslash ends a line too; the form the
// change request chooses); a last line without a separator is read as
// well, and an empty text has no lines.
//
// A line reads as
//   command    the first word: leading blanks skipped, ended by a blank
//   name       the next token: leading blanks, "=" and "~" skipped, ended
//              by one of them or by the end of the line
//   separator  the byte that ended the name, or 0 at the end of the line
//   value      the rest of the line after that byte (may be empty, may hold
//              blanks, "=" and "~")
// e.g. "add Title=en:Report", "add  Title en:Report", "rem Keyword~dr.*",
// "rem Keyword". Every byte other than the separators is an ordinary byte
// (NUL included); nothing is read outside the text.
#ifndef ZR_COMMON_KESTOVA_CHANGECOMMANDS_H
#define ZR_COMMON_KESTOVA_CHANGECOMMANDS_H

#include <cstdint>

#include "common/utils/str.h"

class ChangeCommands {
 public:
  struct Command {
    RString command;
    RString name;
    char separator = 0;  // ' ', '=', '~', or 0 at the end of the line
    RString value;
  };

  // Reads text line by line; newlineOnly picks the form.
  ChangeCommands(const RString& text, bool newlineOnly);

  // The next line (without its separator); false when none is left.
  bool nextLine(RString& line);
  // Splits a line; false when it has no command or no name.
  static bool parse(const RString& line, Command& out);

 private:
  RString text_;
  int32_t pos_;
  bool newlineOnly_;
};

#endif
