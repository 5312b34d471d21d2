// The change-text reader: the lines of both forms and what a line holds.
#include "common/kestova/changecommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/strings.h"

namespace {

using zrtest::str;

// With newlineOnly true, only '\n' ends a line, and a final newline adds no empty line. With
// false, a backslash also ends a line: "\\" alone gives one empty line, and "\\\\x" gives two
// empty lines before "x".
TEST(ChangeCommandsTest, LinesInBothFormsAndWhatALineHolds) {
  const struct {
    const char* text;
    bool newlineOnly;
    std::vector<std::string> lines;
  } cases[] = {
      {"", true, {}},
      {"a", true, {"a"}},
      {"a\n", true, {"a"}},
      {"a\nb", true, {"a", "b"}},
      {"a\n\nb\n", true, {"a", "", "b"}},
      {"a\\b\nc", true, {"a\\b", "c"}},
      {"a\\b\nc", false, {"a", "b", "c"}},
      {"\\", false, {""}},
      {"\\\\x", false, {"", "", "x"}},
      {"\n", false, {""}},
  };
  for (const auto& c : cases) {
    // Lines are read one at a time until nextLine returns false, collected in order.
    ChangeCommands reader(c.text, c.newlineOnly);
    std::vector<std::string> lines;
    RString line;
    while (reader.nextLine(line)) lines.push_back(str(line));
    EXPECT_EQ(lines, c.lines) << "'" << c.text << "' " << c.newlineOnly;
  }
  const struct {
    const char* line;
    bool ok;
    const char* command;
    const char* name;
    char separator;
    const char* value;
  } parts[] = {
      {"add Title=en:Report", true, "add", "Title", '=', "en:Report"},
      {"add Title en:Report", true, "add", "Title", ' ', "en:Report"},
      {"add  Title=en:Report", true, "add", "Title", '=', "en:Report"},
      {"  rem Keyword~dr.*", true, "rem", "Keyword", '~', "dr.*"},
      {"rem Keyword", true, "rem", "Keyword", 0, ""},
      {"rem Keyword draft", true, "rem", "Keyword", ' ', "draft"},
      {"add =~ =Title==a = b~", true, "add", "Title", '=', "=a = b~"},
      {"add Title=", true, "add", "Title", '=', ""},
      {"add", false, "", "", 0, ""},
      {"add   ", false, "", "", 0, ""},
      {"add =~=", false, "", "", 0, ""},
      {"   ", false, "", "", 0, ""},
      {"", false, "", "", 0, ""},
  };
  // Blanks before the command, and blanks, '=' and '~' before the name, are skipped. The first of
  // these characters after the name is the separator, and everything after it is the value, taken
  // as written. So "add =~ =Title==a = b~" gives Title, '=' and "=a = b~". A line with only a name
  // gives separator 0 and an empty value. No name at all means failure.
  for (const auto& p : parts) {
    ChangeCommands::Command c;
    ASSERT_EQ(ChangeCommands::parse(p.line, c), p.ok) << p.line;
    // When parsing fails, the command fields are not checked.
    if (!p.ok) continue;
    EXPECT_EQ(str(c.command), p.command) << p.line;
    EXPECT_EQ(str(c.name), p.name) << p.line;
    EXPECT_EQ(c.separator, p.separator) << p.line;
    EXPECT_EQ(str(c.value), p.value) << p.line;
  }
}

}  // namespace
