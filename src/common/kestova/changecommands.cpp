/*
 * Splits a change text into lines and each line into command, name, separator and value. nextLine
 * advances the cursor pos_ over text_ and never moves it back, so each line comes out once, in
 * order; parse is static and splits any line, usually one that nextLine returned.
 */
#include "common/kestova/changecommands.h"

ChangeCommands::ChangeCommands(const RString& text, bool newlineOnly)
    : text_(text), pos_(0), newlineOnly_(newlineOnly) {}

bool ChangeCommands::nextLine(RString& line) {
  const int32_t n = text_.length();
  if (pos_ >= n) return false;
  const char* p = text_.chars();
  int32_t end = pos_;
  while (end < n && p[end] != '\n' && (newlineOnly_ || p[end] != '\\')) ++end;
  line = RString(p + pos_, end - pos_);
  // Skips the separator byte and stays at n at the end, so "a\n" yields only "a" and the next call
  // answers false.
  pos_ = end < n ? end + 1 : n;
  return true;
}

bool ChangeCommands::parse(const RString& line, Command& out) {
  const char* p = line.chars();
  const int32_t n = line.length();
  int32_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  const int32_t commandStart = i;
  while (i < n && p[i] != ' ') ++i;
  if (i == commandStart) return false;
  const int32_t commandEnd = i;
  while (i < n && (p[i] == ' ' || p[i] == '=' || p[i] == '~')) ++i;
  const int32_t nameStart = i;
  while (i < n && p[i] != ' ' && p[i] != '=' && p[i] != '~') ++i;
  if (i == nameStart) return false;
  out.command = RString(p + commandStart, commandEnd - commandStart);
  out.name = RString(p + nameStart, i - nameStart);
  // The value starts one byte after the separator: "add  Title en:Report" gives separator ' ' and
  // value "en:Report".
  if (i < n) {
    out.separator = p[i];
    out.value = RString(p + i + 1, n - i - 1);
  } else {
    out.separator = 0;
    out.value = RString();
  }
  return true;
}
