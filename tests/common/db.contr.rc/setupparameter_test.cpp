// The settings table: types, defaults (stored and computed), the section
// walk and the flavour table.
#include "common/db.contr.rc/setupparameter.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "common/db.contr.rc/conftest.h"
#include "common/db.contr.rc/dbcontrutils.h"
#include "common/kestova/zrlanguage.h"
#include "common/utils/environ.h"
#include "kit/capture.h"

namespace {

using conftest::EnvScope;
using conftest::str;

// One getType expectation; an empty string in any field means that name level is absent.
struct TypeCase {
  const char* section;
  const char* key;
  const char* parameter;
  int32_t type;
};

TEST(SetupParameterTest, Types) {
  // An empty section and key give a raw line whatever the parameter, and one empty name gives a
  // string. Lookups are exact and case-sensitive: TIMEOUT is an integer only for parameter cgi,
  // not for CGI or no parameter. The lower-case section stashkeep falls back to string, as does
  // any unknown name.
  const TypeCase cases[] = {
      {"", "", "", kConfigRawLine},
      {"", "", "whatever", kConfigRawLine},
      {"MAIN", "", "", kConfigString},
      {"", "SMTPPORT", "", kConfigString},
      {"MAIN", "SMTPPORT", "", kConfigInteger},
      {"LUMASTORE", "OBJECT_CACHE_SIZE", "", kConfigInteger},
      {"LUMASTORE", "STOPLISTS", "", kConfigBoolean},
      {"STASHKEEP", "TIMEOUT", "cgi", kConfigInteger},
      {"STASHKEEP", "TIMEOUT", "CGI", kConfigString},
      {"STASHKEEP", "TIMEOUT", "", kConfigString},
      {"stashkeep", "TIMEOUT", "cgi", kConfigString},
      {"LUMAORACLE", "ZRLOBSEGMENT", "PCTVERSION", kConfigInteger},
      {"NOSUCH", "KEY", "", kConfigString},
  };
  for (const TypeCase& c : cases)
    EXPECT_EQ(SetupParameter::getType(c.section, c.key, c.parameter), c.type)
        << c.section << "::" << c.key << "[" << c.parameter << "]";
}

struct DefaultCase {
  const char* section;
  const char* key;
  const char* parameter;
  std::string expected;
};

TEST(SetupParameterTest, StoredDefaults) {
  // Several defaults are the local host name, read at run time, so the expected value is built the
  // same way.
  const std::string host = str(Environ::hostName_local());
  // $HOME and $LOG come back as written, unexpanded. DB_OBJECTS_CREATED differs between the two
  // sections, and LUMAMASTER PORT gives an empty default. An unknown name gives the empty string,
  // and so does the parameter SIZE where the table has size.
  const DefaultCase cases[] = {
      {"MAIN", "DATABASE", "", "NATIVE"},
      {"MAIN", "LOG", "", "$HOME/log/server.log"},
      {"MAIN", "SMTPHOST", "", host},
      {"LUMAORACLE", "ZROBJECTSOUP_TS", "PCTFREE", "93"},
      {"LUMAORACLE", "ZRANCHORTABLE", "PCTFREE", "4"},
      {"LUMAORACLE", "ZRLOBSEGMENT", "CACHE", "NOCACHE NOLOGGING"},
      {"LUMAORACLE", "DB_OBJECTS_CREATED", "", "false"},
      {"LUMASTORE", "DB_OBJECTS_CREATED", "", "true"},
      {"LUMAORACLE", "WDIR", "", "$HOME/lumaoracle"},
      {"STASHKEEP", "CACHE", "size", "1000000"},
      {"STASHKEEP", "TIMEOUT", "clientconnect", "20"},
      {"LUMAMASTER", "ZEPH_HOSTNAME", "", host},
      {"LUMAMASTER", "PORT", "", ""},
      {"LUMANOTIFY", "WWWHOST", "", host},
      {"POOLUPDATE", "COMMAND", "", "zrpoolupdate -logfile $LOG -sleep 120"},
      {"NOSUCH", "KEY", "", ""},
      {"STASHKEEP", "CACHE", "SIZE", ""},
  };
  for (const DefaultCase& c : cases)
    EXPECT_EQ(str(SetupParameter::getDefault(c.section, c.key, c.parameter)), c.expected)
        << c.section << "::" << c.key << "[" << c.parameter << "]";
}

TEST(SetupParameterTest, ComputedDefaults) {
  const std::string user = str(Environ::userName());
  // The account fallback, put together here rather than written out.
  const std::string fallback = std::string("qtp") + "lumor";
  // The USER and PASSWD defaults depend on the caller's password entry. A pw_passwd longer than 4
  // characters makes USER the account name; otherwise USER is the fallback. PASSWD equals the
  // fallback exactly when the entry is not usable.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const bool usable = std::strlen(pw->pw_passwd) > 4;
  EXPECT_EQ(str(SetupParameter::getDefault("MAIN", "USER", "")), usable ? pw->pw_name : fallback);
  EXPECT_EQ(str(SetupParameter::getDefault("MAIN", "PASSWD", "")) == fallback, !usable);

  // MAILTO and SENDER default to the current user name. VERITY_LOCALE turns a two-letter code into
  // its lower-case English language name, and gives the empty string for an unknown or empty code;
  // VERITY_CHARSET ignores its parameter.
  const DefaultCase cases[] = {
      {"MAIN", "MAILTO", "", user},
      {"LUMANOTIFY", "SENDER", "", user},
      {"ZRBACKUP", "MAILTO", "", user},
      {"SEEKWELL", "VERITY_LOCALE", "de", "german"},
      {"SEEKWELL", "VERITY_LOCALE", "en", "english"},
      {"SEEKWELL", "VERITY_LOCALE", "zz", ""},
      {"SEEKWELL", "VERITY_LOCALE", "", ""},
      {"SEEKWELL", "VERITY_CHARSET", "any", "8859"},
  };
  for (const DefaultCase& c : cases)
    EXPECT_EQ(str(SetupParameter::getDefault(c.section, c.key, c.parameter)), c.expected)
        << c.section << "::" << c.key << "[" << c.parameter << "]";

  // A language whose English name has a blank gives "_" for it.
  int withBlank = 0;
  // All 26 x 26 = 676 two-letter codes are tried. For each ISO code whose English name has a
  // blank, the default must be that name lower-cased with blanks turned into underscores.
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      const char code[3] = {a, b, '\0'};
      const RString name = ZRLanguage(code).name();
      if (name.index(' ') < 0 || !ZRLanguage::isISO(code)) continue;
      ++withBlank;
      RString expected = name;
      expected.replaceChar(' ', '_');
      expected.toLower();
      EXPECT_EQ(str(SetupParameter::getDefault("SEEKWELL", "VERITY_LOCALE", code)), str(expected));
      EXPECT_EQ(str(expected).find(' '), std::string::npos);
    }
  }
  // Makes sure the loop did not check nothing.
  EXPECT_GT(withBlank, 0);

  {
    // LUMAMASTER HOSTNAME is read from OFFHOSTNAME on each call. When the variable is set its
    // value is returned as is; once it is unset, through the nullptr scope, the default is empty.
    EnvScope off("OFFHOSTNAME", "www.example.org");
    EXPECT_EQ(str(SetupParameter::getDefault("LUMAMASTER", "HOSTNAME", "")), "www.example.org");
  }
  EnvScope off("OFFHOSTNAME", nullptr);
  EXPECT_EQ(str(SetupParameter::getDefault("LUMAMASTER", "HOSTNAME", "")), "");
}

// Every row is well formed: a known section, an upper-case key, a type of
// 0 to 2 and a default that its type accepts.
TEST(SetupParameterTest, RowsAreConsistent) {
  // The 126 rows are followed by an end row whose four strings are all empty, reached here as
  // index 126. The per-section counts below add up to the same 126.
  ASSERT_EQ(SetupParameter::rowCount(), 126);
  const SetupParameter::Entry* rows = SetupParameter::rows();
  const SetupParameter::Entry& end = rows[126];
  EXPECT_EQ(
      end.section.length() + end.key.length() + end.parameter.length() + end.defaultValue.length(),
      0);
  std::map<std::string, int> perSection;
  // Each key must equal its upper-cased copy, and each boolean default must be a word toBool
  // knows. Each non-empty integer default must be consumed whole by strtol in base 10; empty
  // integer defaults are allowed. The inner loop compares every pair, 126 x 125 / 2 = 7875 in all.
  for (int32_t i = 0; i < SetupParameter::rowCount(); ++i) {
    const SetupParameter::Entry& r = rows[i];
    const std::string where = str(r.section) + "::" + str(r.key) + "[" + str(r.parameter) + "]";
    ++perSection[str(r.section)];
    RString upper = r.key;
    upper.toUpper();
    EXPECT_EQ(str(upper), str(r.key)) << where;
    ASSERT_GE(r.type, kConfigBoolean) << where;
    ASSERT_LE(r.type, kConfigString) << where;
    if (r.type == kConfigBoolean) {
      bool b = false;
      EXPECT_TRUE(DbContrUtils::toBool(r.defaultValue, b)) << where;
    }
    if (r.type == kConfigInteger && r.defaultValue.length() > 0) {
      char* endp = nullptr;
      std::strtol(r.defaultValue.chars(), &endp, 10);
      EXPECT_EQ(*endp, '\0') << where;
    }
    // No two rows share their names.
    for (int32_t j = 0; j < i; ++j)
      EXPECT_FALSE(rows[j].section == r.section && rows[j].key == r.key &&
                   rows[j].parameter == r.parameter)
          << where;
  }
  const std::map<std::string, int> expected = {
      {"MAIN", 7},      {"LUMASTORE", 7},  {"LUMAORACLE", 49}, {"ORACLE", 3},
      {"STASHKEEP", 7}, {"SEEKWELL", 5},   {"KVSERVER", 4},    {"LUMAMASTER", 32},
      {"LUMASETUP", 3}, {"LUMANOTIFY", 8}, {"POOLUPDATE", 1},
  };
  EXPECT_EQ(perSection, expected);
}

TEST(SetupParameterTest, WalksOneSection) {
  // firstEntry and getNextEntry walk the rows of one section through the static
  // SetupParameter::current. When the section ends, current becomes null and every further
  // getNextEntry returns false.
  ASSERT_TRUE(SetupParameter::firstEntry("LUMAORACLE"));
  int visited = 0;
  int needToBuild = -1;
  do {
    ASSERT_NE(SetupParameter::current, nullptr);
    EXPECT_EQ(str(SetupParameter::current->section), "LUMAORACLE");
    if (SetupParameter::current->key == "NEED_TO_BUILD") needToBuild = visited;
    ++visited;
  } while (SetupParameter::getNextEntry());
  EXPECT_EQ(visited, 49);
  // NEED_TO_BUILD is the eighth LUMAORACLE row, index 7 counting from 0.
  EXPECT_EQ(needToBuild, 7);
  EXPECT_EQ(SetupParameter::current, nullptr);
  EXPECT_FALSE(SetupParameter::getNextEntry());

  // An unknown section gives no walk at all and leaves current null.
  EXPECT_FALSE(SetupParameter::firstEntry("NOSUCH"));
  EXPECT_EQ(SetupParameter::current, nullptr);
  EXPECT_FALSE(SetupParameter::getNextEntry());

  // The last row of the table ends its walk at the end row.
  ASSERT_TRUE(SetupParameter::firstEntry("POOLUPDATE"));
  // POOLUPDATE's one row is the last in the table, so the next step lands on the end row and the
  // walk stops; the end row prints as :: because its section and key are empty.
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture cap;
  EXPECT_FALSE(SetupParameter::getNextEntry());
  EXPECT_EQ(cap.text(),
            "getNextEntry: Current entry = POOLUPDATE::COMMAND\n"
            "getNextEntry: new Current entry = ::\n");
}

TEST(SetupParameterTest, Flavours) {
  // Calling init a second time must not disturb the lookups below.
  DatabaseFlavour::init();
  DatabaseFlavour::init();
  ServerFlavour f;
  ASSERT_TRUE(DatabaseFlavour::find("NATIVE", f));
  EXPECT_EQ(str(f.section), "LUMASTORE");
  EXPECT_EQ(str(f.command), "lumastore -p 2999 -log \"$LOG\"");
  EXPECT_EQ(str(f.cacheProgram), "stashkeep");
  EXPECT_EQ(str(f.textProgram), "seekwell");
  ASSERT_TRUE(DatabaseFlavour::find("ORACLE", f));
  EXPECT_EQ(str(f.section), "LUMAORACLE");
  EXPECT_EQ(str(f.command), "lumaoracle -p 2999 -log \"$LOG\"");
  EXPECT_EQ(str(f.cacheProgram), "stashkeep-oracle");
  EXPECT_EQ(str(f.textProgram), "seekwell-oracle");
  // Flavour names are case-sensitive, and a failed find leaves f as the previous successful find
  // set it.
  EXPECT_FALSE(DatabaseFlavour::find("native", f));
  EXPECT_FALSE(DatabaseFlavour::find("", f));
  EXPECT_EQ(str(f.section), "LUMAORACLE");
}

}  // namespace
