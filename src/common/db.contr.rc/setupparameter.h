// SetupParameter: the built-in table of the settings that the suite
// configuration file may hold, with the type and default of each; and
// DatabaseFlavour, the two flavours of the database server.
//
// The table is constant: 126 rows in a fixed order, then an end row whose
// texts are empty. A row is found by exact, case-sensitive comparison of
// section, key and parameter (the reader upper-cases sections and keys but
// keeps parameters as written). Defaults are kept as written: "$HOME" and
// "$LOG" in them are not expanded here. A few defaults are computed from the
// process (user name, password-file entry, environment, language table); a
// computed default wins over a row of the same section and key.
//
// The cursor (current) is one process-wide row pointer shared by every
// caller: one walk must end before another begins. The rows of a section
// need not stand together; a walk skips the rows of other sections between
// them (LUMAORACLE: 7 flavour rows, then the 3 ORACLE rows are skipped, then
// 42 storage rows).
//
// The table and the flavour table are built on first use and never freed.
// Single-threaded.
#ifndef ZR_COMMON_DBCONTRRC_SETUPPARAMETER_H
#define ZR_COMMON_DBCONTRRC_SETUPPARAMETER_H

#include <cstdint>

#include "common/utils/str.h"

// Type codes of configuration values, shared with the registry's entries.
enum ConfigType : int32_t {
  kConfigBoolean = 0,
  kConfigInteger = 1,
  kConfigString = 2,
  kConfigRawLine = 3,  // a comment or blank line kept as text
  kConfigNone = 4,     // no value; never returned by getType
};

class SetupParameter {
 public:
  SetupParameter() = delete;

  struct Entry {
    RString section;  // empty only in the end row
    RString key;
    RString parameter;
    int32_t type;
    RString defaultValue;
  };

  // 3 when section and key are both empty; else the type of the row, or 2
  // (string) when no row has these three texts.
  static int32_t getType(const RString& section, const RString& key, const RString& parameter);
  // The computed default, else the row's default, else "".
  static RString getDefault(const RString& section, const RString& key, const RString& parameter);

  // Puts the cursor on the first row of section; false (cursor null) when
  // no row has that section.
  static bool firstEntry(const RString& section);
  // Moves the cursor to the next row of its section; false (cursor null)
  // at the end of the section, or at once when the cursor is null.
  static bool getNextEntry();
  // The row under the cursor, or null.
  static const Entry* current;

  // The rows, end row excluded.
  static const Entry* rows();
  static int32_t rowCount();
};

// One flavour of the database server.
struct ServerFlavour {
  RString section;       // the section that configures it
  RString command;       // its command line, with the marker $LOG
  RString cacheProgram;  // the document cache server that goes with it
  RString textProgram;   // the full-text server that goes with it
};

// The flavours by name ("NATIVE", "ORACLE"), the value of MAIN::DATABASE.
class DatabaseFlavour {
 public:
  DatabaseFlavour() = delete;

  // Fills the table when it is empty; later calls do nothing.
  static void init();
  // The flavour of that exact name; false, result unchanged, when unknown.
  static bool find(const RString& name, ServerFlavour& result);
};

#endif
