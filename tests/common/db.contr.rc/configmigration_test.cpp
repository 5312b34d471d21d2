/*
 * Tests ZRConfigurationMigration, which rewrites a parsed ZRConfigurationRegistry in place.
 * normalize() renames or moves older keys, merges repeated ALLOWED_HOST lines, and fills in
 * LUMAORACLE storage rows from the SetupParameter table when MAIN::DATABASE is ORACLE; a second
 * run must change nothing. getSQLString() assembles storage clauses from those rows. Helpers parse
 * text into a registry and print it back in registry order, so expectations compare the file as it
 * would be saved. Verbose traces are captured from stderr and searched for fixed messages.
 */
#include "common/db.contr.rc/configmigration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/db.contr.rc/conftest.h"
#include "common/db.contr.rc/setupparameter.h"
#include "kit/capture.h"

namespace {

using conftest::str;

// The registry keeps what it already holds, so StorageClauses can add rows to a registry built
// from the table defaults.
void parse(ZRConfigurationRegistry& r, const std::string& text) {
  std::istringstream in(text);
  r.parse(in, false);
}

// The registry as it would be saved.
std::string lines(const ZRConfigurationRegistry& r) {
  std::string out;
  // Walks every entry, comments included, and uses lineText, so renamed or moved entries show up
  // with their new names.
  for (ConfigurationEntry* e = r.first(); e; e = r.next(e)) out += str(e->lineText()) + "\n";
  return out;
}

int count(const ZRConfigurationRegistry& r, const char* section) {
  int n = 0;
  // Counts every entry in the section, e.g. 43 for WDIR plus a fully filled LUMAORACLE block.
  for (ConfigurationEntry* e = r.findFirst(section); e; e = r.findNext(e, section)) ++n;
  return n;
}

std::string value(const ZRConfigurationRegistry& r, const char* section, const char* key,
                  const char* parameter = "") {
  ConfigurationEntry* e = r.findFirstScoped(section, key, parameter);
  return e ? str(e->valueText()) : "<none>";
}

// A registry of the table's Oracle storage settings without section::key.
void defaultsWithout(ZRConfigurationRegistry& r, const char* key) {
  ASSERT_TRUE(ZRConfigurationMigration::build_ora_registy(r));
  ConfigurationEntry* e = r.findFirst("LUMAORACLE", key);
  ASSERT_NE(e, nullptr);
  // The entry is taken out of the registry before it is freed, so the registry keeps no pointer to
  // freed memory.
  r.removeEntry(e);
  delete e;
}

TEST(ConfigMigrationTest, NormalizeRewritesOlderSettings) {
  // A value derived from the process id, so the test can check that the verbose trace never echoes
  // the password.
  const std::string secret =
      "p" + std::to_string(::getpid() % 9973) + "w" + std::to_string(::getpid());
  ZRConfigurationRegistry r;
  parse(r,
        "# an older file\n"
        "MAIN::USER = keeper\n"
        "MAIN::PROCESS = LUMASETUP\n"
        "MAIN::PROCESS = LUMASTORE\n"
        "VAULTKEEP::USERMAPPING = users.map\n"
        "LUMASETUP::ALLOWED_HOST = a\n"
        "LUMASETUP::ALLOWED_IP = 127.0.0.1\n"
        "LUMASETUP::ALLOWED_HOST = b\n"
        "LUMASETUP::ALLOWED_HOST =\n"
        "LUMASETUP::ALLOWED_HOST = c\n"
        "LUMASETUP::USER = setup\n"
        "LUMASETUP::PASSWD = " +
            secret +
            "\n"
            "LUMASETUP::COMMAND = lumasetup\n"
            "LUMASETUP::PORT = 2001\n"
            "SEEKWELL::SPLITTER = words\n"
            "SEEKWELL::INDEXCACHESIZE = 500\n"
            "SEEKWELL::SPLITTER = more\n"
            "LUMAMASTER::PORT = 80\n");
  std::string err;
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture cap;
    ZRConfigurationMigration::normalize(r);
    err = cap.text();
  }
  // The LUMASETUP process and the setup user, password and command lines are gone, with the
  // password moved to MAIN::PASSWD. The three non-empty ALLOWED_HOST values are joined into the
  // first such line and the empty one is dropped. SEEKWELL keys gain NATIVE_, and the user mapping
  // moves to LUMAMASTER at the end.
  EXPECT_EQ(lines(r),
            "# an older file\n"
            "MAIN::USER = keeper\n"
            "MAIN::PROCESS = LUMASTORE\n"
            "MAIN::PASSWD = " +
                secret +
                "\n"
                "LUMASETUP::ALLOWED_HOST = a, b, c\n"
                "LUMASETUP::ALLOWED_IP = 127.0.0.1\n"
                "LUMASETUP::PORT = 2001\n"
                "SEEKWELL::NATIVE_SPLITTER = words\n"
                "SEEKWELL::NATIVE_INDEXCACHESIZE = 500\n"
                "SEEKWELL::NATIVE_SPLITTER = more\n"
                "LUMAMASTER::PORT = 80\n"
                "LUMAMASTER::USERMAPPING = $HOME/vaultkeep/users.map\n");
  // There is no MAIN::DATABASE line, so the storage step reports the native case and adds nothing.
  EXPECT_NE(err.find("NORMALIZE::LUMAORACLE DB is NATIVE version, nothing to be done\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find(secret), std::string::npos) << err;

  // A second run finds nothing left to rewrite.
  std::string once = lines(r);
  ZRConfigurationMigration::normalize(r);
  EXPECT_EQ(lines(r), once);
}

TEST(ConfigMigrationTest, UserMappingPaths) {
  struct Case {
    const char* line;
    const char* moved;
  } cases[] = {
      {"VAULTKEEP::USERMAPPING = users.map", "$HOME/vaultkeep/users.map"},
      {"VAULTKEEP::USERMAPPING = /etc/users.map", "/etc/users.map"},
      {"VAULTKEEP::USERMAPPING = $HOME/maps/users.map", "$HOME/maps/users.map"},
      {"VAULTKEEP::USERMAPPING =", ""},
  };
  // A bare file name is placed under $HOME/vaultkeep, an absolute or $HOME path is kept as is, and
  // an empty value stays empty. In every case the second VAULTKEEP line stays where it is.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    ZRConfigurationRegistry r;
    parse(r, std::string(k.line) + "\nVAULTKEEP::USERMAPPING = second\n");
    ZRConfigurationMigration::normalize(r);
    EXPECT_EQ(value(r, "LUMAMASTER", "USERMAPPING"), k.moved);
    EXPECT_EQ(value(r, "VAULTKEEP", "USERMAPPING"), "second");  // only the first one moves
  }
}

TEST(ConfigMigrationTest, OracleStorageSettingsAreFilledInOnce) {
  struct Case {
    const char* text;
    int oracleEntries;
    const char* needToBuild;
    const char* trace;
  } cases[] = {
      {"MAIN::DATABASE = ORACLE\nLUMAORACLE::WDIR = /db\n", 43, "false",
       "NORMALIZE::LUMAORACLE::NEED_TO_BUILD: build_ora_registry successfully executed\n"},
      {"MAIN::DATABASE = ORACLE\nLUMAORACLE::NEED_TO_BUILD = on\nLUMAORACLE::ZROBJECTSOUP[PCTFREE] "
       "= 50\n",
       42, "false", "build_ora_registy: wrote LUMAORACLEZROBJECTSOUPPCTUSED40\n"},
      {"MAIN::DATABASE = ORACLE\nLUMAORACLE::NEED_TO_BUILD = false\n", 1, "false",
       "NORMALIZE::LUMAORACLE DB is ORA-Version\n"},
      {"MAIN::DATABASE = oracle\n", 0, "<none>", "NATIVE version"},
      {"LUMAORACLE::WDIR = /db\n", 1, "<none>", "NATIVE version"},
  };
  // ORACLE with only WDIR gets all 42 storage rows (43 entries) and NEED_TO_BUILD set to false.
  // NEED_TO_BUILD = on with one row present is filled up to 42. NEED_TO_BUILD = false adds
  // nothing. Lowercase oracle, or no DATABASE line, counts as native.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ZRConfigurationRegistry r;
    parse(r, k.text);
    std::string err;
    {
      zrtest::VerboseScope verbose(1);
      zrtest::StderrCapture cap;
      ZRConfigurationMigration::normalize(r);
      err = cap.text();
    }
    EXPECT_EQ(count(r, "LUMAORACLE"), k.oracleEntries);
    EXPECT_EQ(value(r, "LUMAORACLE", "NEED_TO_BUILD"), k.needToBuild);
    EXPECT_NE(err.find(k.trace), std::string::npos) << err;
    const std::string once = lines(r);
    // Normalizing a second time must leave the text identical, so the rows are filled in only
    // once.
    ZRConfigurationMigration::normalize(r);
    EXPECT_EQ(lines(r), once);
  }

  // What was there stays; the rest follows in the table's order with its
  // defaults, after the last LUMAORACLE entry.
  ZRConfigurationRegistry r;
  parse(r,
        "MAIN::DATABASE = ORACLE\nLUMAORACLE::ZROBJECTSOUP[PCTFREE] = 50\nLUMAORACLE::WDIR = "
        "/db\nMAIN::LOG = x\n");
  ZRConfigurationMigration::normalize(r);
  EXPECT_EQ(value(r, "LUMAORACLE", "ZROBJECTSOUP", "PCTFREE"), "50");
  ConfigurationEntry* e = r.findFirst("LUMAORACLE", "WDIR");
  ASSERT_NE(e, nullptr);
  int storageRows = 0;
  // Walks the table from its NEED_TO_BUILD row through every later LUMAORACLE row. The registry
  // entries after WDIR must follow in that order, except the PCTFREE row, which stays where the
  // file had it.
  for (int32_t i = 0; i < SetupParameter::rowCount(); ++i) {
    const SetupParameter::Entry& row = SetupParameter::rows()[i];
    if (row.section != "LUMAORACLE" || (storageRows == 0 && row.key != "NEED_TO_BUILD")) continue;
    ++storageRows;
    if (row.key == "ZROBJECTSOUP" && row.parameter == "PCTFREE") continue;
    e = r.next(e);
    ASSERT_NE(e, nullptr);
    // Expected names are rebuilt as LUMAORACLE::KEY, or LUMAORACLE::KEY[PARAMETER] when the row
    // has a parameter.
    EXPECT_EQ(str(e->nameText()),
              str(RString("LUMAORACLE::") + row.key +
                  (row.parameter.length() ? RString("[") + row.parameter + "]" : RString())));
    EXPECT_EQ(str(e->valueText()), row.key == "NEED_TO_BUILD" ? "false" : str(row.defaultValue));
  }
  // All 42 storage rows were seen, and the original MAIN::LOG line must follow directly after the
  // inserted block.
  EXPECT_EQ(storageRows, 42);
  EXPECT_EQ(str(r.next(e)->lineText()), "MAIN::LOG = x");
}

TEST(ConfigMigrationTest, StorageClauses) {
  ZRConfigurationRegistry r;
  ASSERT_TRUE(ZRConfigurationMigration::build_ora_registy(r));
  struct Case {
    const char* name;
    const char* kind;
    const char* clause;
  } cases[] = {
      {"ZROBJECTSOUP", "table",
       " PCTFREE 30 PCTUSED 40 tablespace ZRUSERS storage ( INITIAL 100M NEXT 10M PCTINCREASE 0)"},
      {"zrobjectsoup", "TABLE",
       " PCTFREE 30 PCTUSED 40 tablespace ZRUSERS storage ( INITIAL 100M NEXT 10M PCTINCREASE 0)"},
      {"ZRDOCUMENTREPOSITORY", "TABLE",
       "store as ( NOCACHE NOLOGGING PCTVERSION 10 tablespace ZRLOB INDEX LOB_INDEX ( tablespace "
       "ZRINDEX) ) PCTFREE 4 "
       "PCTUSED 93 tablespace ZRUSERS"},
      {"INDEX_ZROBJECTSOUP_VC", "index", " tablespace ZRINDEX storage ( INITIAL 20M NEXT 20M)"},
      {"ZRLOBSEGMENT", "Lob", " NOCACHE NOLOGGING PCTVERSION 10 tablespace ZRLOB"},
      {"UNKNOWN", "table", " tablespace ZRUSERS"},
      {"ZROBJECTSOUP", "view", ""},
      {"ZROBJECTSOUP", "", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + k.kind);
    // Both name and kind match regardless of case. An unknown table name still gets the default
    // tablespace, while a kind other than table, index or lob, or an empty kind, gives an empty
    // clause.
    EXPECT_EQ(str(ZRConfigurationMigration::getSQLString(r, k.name, k.kind)), k.clause);
  }

  // Further parameters; an index named like the repository does not nest.
  parse(r,
        "LUMAORACLE::ZRLOBSEGMENT[CHUNK] = 8192\n"
        "LUMAORACLE::ZRLOBSEGMENT[LOGGING] = LOGGING\n"
        "LUMAORACLE::ZRLOBSEGMENT[OTHER] = ignored\n");
  // With LOB_INDEX_NAME equal to the repository name, the LOB index is named after it and gets its
  // own PCTFREE/PCTUSED and index tablespace. Of the three extra LOB parameters, only CHUNK and
  // LOGGING appear in the clause.
  r.findFirst("LUMAORACLE", "LOB_INDEX_NAME")->setFromText("ZRDOCUMENTREPOSITORY");
  EXPECT_EQ(str(ZRConfigurationMigration::getSQLString(r, "ZRDOCUMENTREPOSITORY", "table")),
            "store as ( NOCACHE NOLOGGING PCTVERSION 10 CHUNK 8192 LOGGING tablespace ZRLOB INDEX "
            "ZRDOCUMENTREPOSITORY ( PCTFREE 4 PCTUSED 93 tablespace ZRINDEX) ) PCTFREE 4 PCTUSED "
            "93 tablespace "
            "ZRUSERS");

  struct Missing {
    const char* key;
    const char* kind;
    const char* trace;
  } missing[] = {
      {"ZR_TABLESPACE_NAME", "table",
       "ZRConfigurationRegistry::getSQLString(): no tablespace name\n"},
      {"INDEX_TABLESPACE_NAME", "index",
       "ZRConfigurationRegistry::getSQLString(): no index tablespace name\n"},
      {"LOB_TABLESPACE_NAME", "lob",
       "ZRConfigurationRegistry::getSQLString(): no LOB tablespace name\n"},
  };
  for (const Missing& k : missing) {
    SCOPED_TRACE(k.key);
    ZRConfigurationRegistry s;
    // Removes one tablespace key from otherwise default rows. The matching kind must then yield an
    // empty clause and exactly one trace line.
    defaultsWithout(s, k.key);
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture cap;
    EXPECT_EQ(str(ZRConfigurationMigration::getSQLString(s, "ZROBJECTSOUP", k.kind)), "");
    EXPECT_EQ(cap.text(), k.trace);
  }
  // Without an index tablespace the repository's LOB clause has no INDEX part.
  ZRConfigurationRegistry s;
  defaultsWithout(s, "INDEX_TABLESPACE_NAME");
  // Only the INDEX ( ... ) part disappears; the LOB and table parts keep their tablespaces.
  EXPECT_EQ(str(ZRConfigurationMigration::getSQLString(s, "ZRDOCUMENTREPOSITORY", "table")),
            "store as ( NOCACHE NOLOGGING PCTVERSION 10 tablespace ZRLOB) PCTFREE 4 PCTUSED 93 "
            "tablespace ZRUSERS");
}

TEST(ConfigMigrationTest, LoadNormalizesOnlyWhenAsked) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/.db.contr.rc";
  {
    std::ofstream out(path);
    out << "SEEKWELL::SPLITTER = words\n";
  }
  ZRConfigurationRegistry plain, normalized;
  // Both registries load the same file, and the two results show that the second argument decides
  // whether the SEEKWELL rename is applied.
  ASSERT_TRUE(plain.load(path.c_str(), false, false));
  ASSERT_TRUE(normalized.load(path.c_str(), true, false));
  EXPECT_EQ(lines(plain), "SEEKWELL::SPLITTER = words\n");
  EXPECT_EQ(lines(normalized), "SEEKWELL::NATIVE_SPLITTER = words\n");
}

}  // namespace
