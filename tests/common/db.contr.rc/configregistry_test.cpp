// The configuration registry: loading, typed values, lookups with defaults,
// insertion places, removal, saving (layout, file mode, failures) and
// password values kept out of the traces.
#include "common/db.contr.rc/configregistry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/db.contr.rc/conftest.h"
#include "kit/capture.h"

namespace {

using conftest::EnvScope;
using conftest::str;

// Fixture for the registry tests: each test gets its own temporary directory in dir_, and write,
// loadText and saved pass all text through real files there, so loading and saving go through the
// file system.
class RegistryTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.path() + "/" + name; }

  // The file is opened in binary mode so that "\r\n" reaches the file unchanged. The stream is a
  // temporary, so it is flushed and closed at the end of the statement, before the path is
  // returned and read.
  std::string write(const char* name, const std::string& text) const {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Loads text as a file; the load's result goes to loaded.
  void loadText(ZRConfigurationRegistry& r, const std::string& text, bool& loaded) const {
    // Every call writes to the same "in.rc", replacing the previous input. Loading into a registry
    // that already holds entries appends to them, as LookupsFindFirstAndLast checks.
    loaded = r.load(write("in.rc", text).c_str(), false, true);
  }

  // The registry as save() writes it.
  std::string saved(const ZRConfigurationRegistry& r) const {
    // EXPECT_TRUE is used here because ASSERT_* can only be used in functions returning void.
    // After a failed save this still returns whatever readFile finds in "out.rc".
    const std::string p = path("out.rc");
    EXPECT_TRUE(r.save(p.c_str()));
    return zrtest::readFile(p);
  }

  zrtest::TempDir dir_;
};

// HOME is set so that "$HOME/" in the WDIR value has a known expansion. The conftest EnvScope also
// clears the HOME cached by the reader and the process descriptions.
TEST_F(RegistryTest, SavesWhatItLoaded) {
  EnvScope home("HOME", "/home/conf");
  ZRConfigurationRegistry r;
  bool loaded = false;
  // The input covers a comment, a blank line, an unsectioned key, a value continued with a
  // backslash whose next line keeps its leading blanks, an empty value, an indented comment and a
  // hex integer with a parameter.
  loadText(r,
           "# the suite\n"
           "\n"
           "MAIN::DATABASE = ORACLE\n"
           "SMTPPORT = 26\n"
           "lumastore::wdir = $HOME/\\\n"
           "   db\n"
           "seekwell::native_splitter =\n"
           "  # indented comment\n"
           "stashkeep::timeout[cgi] = 0x10\n",
           loaded);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(r.ok());
  // In the saved form, names are upper-cased, unsectioned SMTPPORT is written under MAIN, the
  // continuation becomes one line with $HOME expanded, the empty value loses " =" and 0x10 becomes
  // 16.
  EXPECT_EQ(saved(r),
            "# the suite\n"
            "\n"
            "MAIN::DATABASE = ORACLE\n"
            "MAIN::SMTPPORT = 26\n"
            "LUMASTORE::WDIR = /home/conf/   db\n"
            "SEEKWELL::NATIVE_SPLITTER\n"
            "  # indented comment\n"
            "STASHKEEP::TIMEOUT[cgi] = 16\n");

  // The line without a section is a string entry that MAIN does not find.
  ConfigurationEntry* smtp = r.findFirst("", "SMTPPORT");
  ASSERT_NE(smtp, nullptr);
  EXPECT_EQ(smtp->type(), kConfigString);
  // MAIN has no SMTPPORT entry, so getValue returns the default "25" rather than the loaded 26.
  EXPECT_EQ(str(r.getValue("MAIN", "SMTPPORT", "")), "25");
  EXPECT_EQ(r.findFirst("MAIN", "SMTPPORT"), nullptr);
  EXPECT_EQ(str(r.getValue("MAIN", "DATABASE", "")), "ORACLE");
  EXPECT_EQ(str(r.getValue("STASHKEEP", "TIMEOUT", "cgi")), "16");
  // No TIMEOUT[to] entry exists, so the default "120" is returned.
  EXPECT_EQ(str(r.getValue("STASHKEEP", "TIMEOUT", "to")), "120");
  // Entry count: the nine physical lines less one for the continuation gives 8, with comments and
  // blank lines counted as entries.
  EXPECT_EQ(r.count(), 8);
}

TEST_F(RegistryTest, AValueEndingInABackslashIsSavedAsOneLine) {
  // "\\" before a carriage return does not continue a line, and the value
  // keeps the backslash; saved, the line must not continue either.
  ZRConfigurationRegistry r;
  bool loaded = false;
  // SEPARATOR's value is a backslash followed by CR LF, SMTPHOST ends in CR LF, and A ends in a
  // backslash followed by LF alone.
  loadText(r, "MAIN::SEPARATOR = \\\r\nMAIN::SMTPHOST = 127.0.0.1\r\nA = b\\c\\\n", loaded);
  ASSERT_TRUE(loaded);
  r.store("X", "DIR", "", "d\\");
  const std::string text = saved(r);
  // In the expected text, SMTPHOST loses its CR, while SEPARATOR and the stored DIR, both ending
  // in a backslash, are written with CR LF. A keeps its plain LF.
  EXPECT_EQ(text,
            "MAIN::SEPARATOR = \\\r\n"
            "MAIN::SMTPHOST = 127.0.0.1\n"
            "MAIN::A = b\\c\\\n"
            "X::DIR = d\\\r\n");
  // Reloading the saved text into a fresh registry must give the same four values. Saving again
  // must give identical bytes, so the format round-trips.
  ZRConfigurationRegistry again;
  loadText(again, text, loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(again.count(), 4);
  EXPECT_EQ(str(again.getValue("MAIN", "SEPARATOR", "")), "\\");
  EXPECT_EQ(str(again.getValue("MAIN", "SMTPHOST", "")), "127.0.0.1");
  EXPECT_EQ(str(again.getValue("MAIN", "A", "")), "b\\c\\");
  EXPECT_EQ(str(again.getValue("X", "DIR", "")), "d\\");
  EXPECT_EQ(saved(again), text);
}

// One typed-value case: an input line and what the registry is expected to keep from it.
struct ValueCase {
  const char* line;
  const char* section;
  const char* key;
  int32_t type;
  const char* stored;  // null: the line was dropped
};

TEST_F(RegistryTest, TypedValues) {
  // The type comes from the key: STOPLISTS is boolean, SMTPPORT is an integer and the unknown
  // NEW::THING is a string. Booleans accept ON and 0 but drop maybe, yes and a missing value.
  // Integers follow C prefixes (0x is hex, a leading 0 is octal), stop at the first non-digit
  // (12abc gives 12), give 0 with no digits, and clamp to the int32 range, so 99999999999 becomes
  // 2147483647.
  const ValueCase cases[] = {
      {"LUMASTORE::STOPLISTS = ON", "LUMASTORE", "STOPLISTS", kConfigBoolean, "true"},
      {"LUMASTORE::STOPLISTS = 0", "LUMASTORE", "STOPLISTS", kConfigBoolean, "false"},
      {"LUMASTORE::STOPLISTS = maybe", "LUMASTORE", "STOPLISTS", kConfigBoolean, nullptr},
      {"LUMASTORE::STOPLISTS = yes", "LUMASTORE", "STOPLISTS", kConfigBoolean, nullptr},
      {"LUMASTORE::STOPLISTS", "LUMASTORE", "STOPLISTS", kConfigBoolean, nullptr},
      {"MAIN::SMTPPORT = 0x10", "MAIN", "SMTPPORT", kConfigInteger, "16"},
      {"MAIN::SMTPPORT = 010", "MAIN", "SMTPPORT", kConfigInteger, "8"},
      {"MAIN::SMTPPORT = 12abc", "MAIN", "SMTPPORT", kConfigInteger, "12"},
      {"MAIN::SMTPPORT = abc", "MAIN", "SMTPPORT", kConfigInteger, "0"},
      {"MAIN::SMTPPORT = -7", "MAIN", "SMTPPORT", kConfigInteger, "-7"},
      {"MAIN::SMTPPORT = 99999999999", "MAIN", "SMTPPORT", kConfigInteger, "2147483647"},
      {"MAIN::SMTPPORT = -99999999999", "MAIN", "SMTPPORT", kConfigInteger, "-2147483648"},
      {"NEW::THING = x y", "NEW", "THING", kConfigString, "x y"},
  };
  for (const ValueCase& c : cases) {
    // A fresh registry per case keeps one case's entry from being found by the next.
    ZRConfigurationRegistry r;
    bool loaded = false;
    loadText(r, std::string(c.line) + "\n", loaded);
    EXPECT_TRUE(loaded) << c.line;
    ConfigurationEntry* e = r.findFirst(c.section, c.key);
    // A dropped line leaves no entry and saves as empty text. getValue then falls back to
    // STOPLISTS' default "false"; every dropped case uses that key.
    if (!c.stored) {
      EXPECT_EQ(e, nullptr) << c.line;
      EXPECT_EQ(str(r.getValue(c.section, c.key, "")), "false") << c.line;
      EXPECT_EQ(saved(r), "") << c.line;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.line;
    EXPECT_EQ(e->type(), c.type) << c.line;
    EXPECT_EQ(str(e->valueText()), c.stored) << c.line;
    // A kept value is saved as "SECTION::KEY = value" with the normalised value text, for example
    // "0x10" is saved as "16".
    EXPECT_EQ(saved(r), std::string(c.section) + "::" + c.key + " = " + c.stored + "\n") << c.line;
  }
}

TEST_F(RegistryTest, LookupsFindFirstAndLast) {
  ZRConfigurationRegistry r;
  bool loaded = false;
  // Order of entries: LOG /a, TIMEOUT[cgi] 1, LOG /b, TIMEOUT[to] 2, TIMEOUT[cgi] 3. The lookups
  // below depend on it.
  loadText(r,
           "MAIN::LOG = /a\n"
           "STASHKEEP::TIMEOUT[cgi] = 1\n"
           "MAIN::LOG = /b\n"
           "STASHKEEP::TIMEOUT[to] = 2\n"
           "STASHKEEP::TIMEOUT[cgi] = 3\n",
           loaded);
  ASSERT_TRUE(loaded);
  // getValue takes the last matching entry (/b), while findFirst takes the earliest (/a).
  EXPECT_EQ(str(r.getValue("MAIN", "LOG", "")), "/b");
  EXPECT_EQ(str(r.findFirst("MAIN", "LOG")->valueText()), "/a");
  EXPECT_EQ(str(r.findFirst("MAIN")->valueText()), "/a");
  // findNext starts after the given entry and stays within the section, so it skips TIMEOUT[cgi]
  // and reaches /b.
  EXPECT_EQ(str(r.findNext(r.findFirst("MAIN"), "MAIN")->valueText()), "/b");
  EXPECT_EQ(str(r.findLast("STASHKEEP")->valueText()), "3");
  EXPECT_EQ(str(r.findFirstScoped("STASHKEEP", "TIMEOUT", "to")->valueText()), "2");
  // An empty parameter matched the first TIMEOUT, the cgi one with value 1.
  EXPECT_EQ(str(r.findFirstScoped("STASHKEEP", "TIMEOUT", "")->valueText()), "1");
  EXPECT_EQ(str(r.findLastScoped("STASHKEEP", "TIMEOUT", "cgi")->valueText()), "3");
  EXPECT_EQ(str(r.findLastScoped("STASHKEEP", "TIMEOUT", "to")->valueText()), "2");
  EXPECT_EQ(r.findLastScoped("STASHKEEP", "TIMEOUT", "from"), nullptr);
  EXPECT_EQ(str(r.getValue("STASHKEEP", "TIMEOUT", "from")), "120");
  // findPrevious walks back from the last entry, TIMEOUT[cgi] 3, and stops at TIMEOUT[to] 2.
  EXPECT_EQ(str(r.findPrevious(r.last(), "STASHKEEP", "TIMEOUT")->valueText()), "2");
  EXPECT_EQ(r.findPrevious(r.first(), "MAIN"), nullptr);
  // The loader upper-cases section names, and the lookup does not, so "main" matches nothing.
  EXPECT_EQ(r.findFirst("main"), nullptr);
  EXPECT_EQ(r.previous(r.first()), nullptr);
  EXPECT_EQ(r.next(r.last()), nullptr);

  // Loading again appends.
  loadText(r, "MAIN::LOG = /c\n", loaded);
  EXPECT_EQ(r.count(), 6);
  EXPECT_EQ(str(r.getValue("MAIN", "LOG", "")), "/c");
  r.clear();
  EXPECT_EQ(r.first(), nullptr);
  // After clear, getValue gives the built-in default with "$HOME" left unexpanded.
  EXPECT_EQ(str(r.getValue("MAIN", "LOG", "")), "$HOME/log/server.log");
}

TEST_F(RegistryTest, StoresNewSettingsBesideTheirSection) {
  ZRConfigurationRegistry r;
  bool loaded = false;
  loadText(r,
           "# one\n"
           "# two\n"
           "MAIN::LOG = /l\n"
           "LUMASTORE::WDIR = /w\n"
           "SEEKWELL::ENGINE = native\n"
           "LUMASTORE::LOG = /s\n"
           "KVSERVER::LOG = /k\n",
           loaded);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(r.store("MAIN", "DATABASE", "", "NATIVE"));
  EXPECT_TRUE(r.store("MAIN", "PROCESS", "", "lumastore"));
  EXPECT_TRUE(r.store("MAIN", "TIMEDPROCESS", "", "poolupdate"));
  EXPECT_TRUE(r.store("LUMASTORE", "STOPLISTS", "", "true"));
  EXPECT_TRUE(r.store("STASHKEEP", "CACHE", "size", "5"));
  EXPECT_FALSE(r.store("LUMASTORE", "COMPLEXTRANSACTIONS", "", "perhaps"));
  // Expected placement: DATABASE comes right after the leading comments and PROCESS after the last
  // MAIN entry. STOPLISTS follows LUMASTORE::LOG, the section's last entry. TIMEDPROCESS and the
  // new STASHKEEP section go at the end. COMPLEXTRANSACTIONS was refused for its value "perhaps",
  // so it is not written.
  EXPECT_EQ(saved(r),
            "# one\n"
            "# two\n"
            "MAIN::DATABASE = NATIVE\n"
            "MAIN::LOG = /l\n"
            "MAIN::PROCESS = lumastore\n"
            "LUMASTORE::WDIR = /w\n"
            "SEEKWELL::ENGINE = native\n"
            "LUMASTORE::LOG = /s\n"
            "LUMASTORE::STOPLISTS = true\n"
            "KVSERVER::LOG = /k\n"
            "MAIN::TIMEDPROCESS = poolupdate\n"
            "STASHKEEP::CACHE[size] = 5\n");

  // A file of comments only: the database setting goes to the end.
  ZRConfigurationRegistry comments;
  loadText(comments, "# a\n\n", loaded);
  EXPECT_TRUE(comments.store("MAIN", "DATABASE", "", "ORACLE"));
  // With only comments and a blank line, DATABASE goes after them, at the end.
  EXPECT_EQ(saved(comments), "# a\n\nMAIN::DATABASE = ORACLE\n");
  ZRConfigurationRegistry empty;
  EXPECT_TRUE(empty.store("MAIN", "DATABASE", "", "ORACLE"));
  EXPECT_EQ(empty.count(), 1);

  // An entry with empty section, key and parameter becomes a raw line. It belongs to no registry,
  // so the test deletes it.
  ConfigurationEntry* e = ZRConfigurationRegistry::makeEntry("", "", "");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type(), kConfigRawLine);
  delete e;
}

TEST_F(RegistryTest, Removes) {
  ZRConfigurationRegistry r;
  bool loaded = false;
  loadText(r,
           "MAIN::PROCESS = LUMASETUP\n"
           "MAIN::PROCESS = LUMASTORE\n"
           "STASHKEEP::TIMEOUT[cgi] = 5\n"
           "STASHKEEP::TIMEOUT[to] = 5\n",
           loaded);
  // Values are compared case-sensitively, so "lumasetup" does not remove "LUMASETUP".
  EXPECT_FALSE(r.remove("MAIN", "PROCESS", "", "lumasetup"));
  EXPECT_TRUE(r.remove("MAIN", "PROCESS", "", "LUMASETUP"));
  // The LUMASETUP entry is already gone, so a second removal finds nothing.
  EXPECT_FALSE(r.remove("MAIN", "PROCESS", "", "LUMASETUP"));
  // The parameter narrows the match: TIMEOUT[to] goes and TIMEOUT[cgi] stays.
  EXPECT_TRUE(r.remove("STASHKEEP", "TIMEOUT", "to", "5"));
  EXPECT_EQ(saved(r), "MAIN::PROCESS = LUMASTORE\nSTASHKEEP::TIMEOUT[cgi] = 5\n");

  ConfigurationEntry* e = r.findFirst("MAIN");
  // removeEntry only unlinks. The test frees the entry itself afterwards, so removeEntry must
  // leave it allocated.
  r.removeEntry(e);
  delete e;
  EXPECT_EQ(r.count(), 1);
}

TEST_F(RegistryTest, LoadFailures) {
  ZRConfigurationRegistry r;
  EXPECT_FALSE(r.load(path("missing.rc").c_str(), false, true));
  EXPECT_FALSE(r.ok());
  // A directory cannot be read as a file. Both failed loads leave the registry empty.
  EXPECT_FALSE(r.load(dir_.path().c_str(), false, true));
  EXPECT_EQ(r.count(), 0);

  // A rejected line is reported; the others are kept.
  bool loaded = true;
  std::string err;
  {
    // The capture covers just the load. Its text is copied before the capture is destroyed.
    zrtest::StderrCapture cap;
    loadText(r, "MAIN::LOG = /a\n[MAIN]\nMAIN::USER = u\n", loaded);
    err = cap.text();
  }
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(r.ok());
  // The message names ".db.contr.rc" and gives the bad line, 2, in parentheses.
  EXPECT_NE(err.find("Error parsing .db.contr.rc: invalid angle bracketing (2)"), std::string::npos)
      << err;
  // The bracket line is dropped and the two good lines are kept, so the count is 2.
  EXPECT_EQ(r.count(), 2);
  EXPECT_EQ(str(r.getValue("MAIN", "USER", "")), "u");

  // A good load after it reports success again.
  loadText(r, "MAIN::LOG = /b\n", loaded);
  EXPECT_TRUE(loaded);
}

TEST_F(RegistryTest, SaveCreatesAPrivateFileAndKeepsAnExistingMode) {
  ZRConfigurationRegistry r;
  ASSERT_TRUE(r.store("MAIN", "LOG", "", "/l"));
  // With umask 0 the new file's mode is exactly what save requests. The old mask is restored
  // before any ASSERT can return early, so a failure does not leave umask at 0.
  const mode_t oldMask = ::umask(0);
  const std::string created = path("created.rc");
  const bool ok = r.save(created.c_str());
  ::umask(oldMask);
  ASSERT_TRUE(ok);
  struct stat st;
  ASSERT_EQ(::stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The existing file is longer than the new text, so the exact content check also proves save
  // truncates. The check on 0640 proves save keeps an existing mode.
  const std::string existing = write("existing.rc", "old text that is longer than the new\n");
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  ASSERT_TRUE(r.save(existing.c_str()));
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(zrtest::readFile(existing), "MAIN::LOG = /l\n");

  EXPECT_FALSE(r.save(path("no/such/dir.rc").c_str()));
  // Writes to /dev/full fail with ENOSPC, so save must report failure. Any message it prints is
  // captured to keep the test output quiet.
  if (::access("/dev/full", W_OK) == 0) {
    zrtest::StderrCapture cap;
    EXPECT_FALSE(r.save("/dev/full"));
  }
}

TEST_F(RegistryTest, PasswordsStayOutOfTraces) {
  const long pid = static_cast<long>(::getpid());
  // The secret is built from the process id at run time, so finding it in stderr can only come
  // from the traces.
  const std::string secret = "s" + std::to_string(pid * 31 % 100003) + "k" + std::to_string(pid);
  // The password appears as a plain value, as the second line of a continued ORACLE value and
  // inside a comment. USER is a visible control value.
  const std::string text = "MAIN::PASSWD = " + secret + "\n" + "ORACLE::PASSWD = \\\n" + secret +
                           "\n" + "# MAIN::PASSWD = " + secret + "\n" +
                           "MAIN::USER = visible-user\n";
  ZRConfigurationRegistry r;
  bool loaded = false;
  std::string err;
  {
    // Verbosity 1 turns on the traces being checked.
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture cap;
    loadText(r, text, loaded);
    err = cap.text();
  }
  ASSERT_TRUE(loaded);
  EXPECT_EQ(err.find(secret), std::string::npos) << err;
  EXPECT_NE(err.find("ZRConfigurationRegistry::set_(): MAIN::PASSWD[] = ********\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("ZRConfigurationRegistry::set_(): MAIN::USER[] = visible-user\n"),
            std::string::npos)
      << err;
  // The file itself keeps them, in a private file.
  EXPECT_EQ(str(r.getValue("ORACLE", "PASSWD", "")), secret);
  const std::string out = path("secret.rc");
  ASSERT_TRUE(r.save(out.c_str()));
  EXPECT_NE(zrtest::readFile(out).find("ORACLE::PASSWD = " + secret + "\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // Only the group and other bits are checked: a file holding a password must not be readable by
  // them.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
