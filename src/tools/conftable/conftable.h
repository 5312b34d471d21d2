// The configuration table tool zrtestconf: it looks into the database
// server's configuration table, "ZRConfigurationTable.tbl", counts the
// configuration ids its records hold and says whether the file can be
// deleted without losing data.
//
// The table is opened through the table layer without its index files and
// without a definition: the columns come from the file's own header, which
// must name the table "ZRConfigurationTable" and give column 1 (ZR_CID) as
// a 32-bit unsigned column. Every record number from 1 to the header's
// counter is read whatever its state byte says, so deleted rows count too.
// The file is only read: closing an unchanged table writes nothing.
//
// Report, on the given stream (zrtestconf: standard error), each line
// flushed as it ends:
//   Scanning configuration table 'ZRConfigurationTable.tbl'...
//   one "#" per record, then a line end, then an empty line
//   49 dashes
//   Number of configurations created: <records read>
//   Number of configurations overwritten: <records whose id came earlier>
//   49 dashes
//   two STATUS lines: "please call Orbelline Support" when any record was
//   read, "can be deleted" otherwise.
// Exit codes: 0 after the report, 1 for an unknown option (before anything
// is opened), 2 when the table cannot be opened (message
// "Error: could not open table file 'ZRConfigurationTable.tbl'").
//
// No locking: the file is read as it stands.
#ifndef ZR_TOOLS_CONFTABLE_CONFTABLE_H
#define ZR_TOOLS_CONFTABLE_CONFTABLE_H

#include <cstdint>
#include <cstdio>

#include "common/utils/str.h"

enum ConfTableExit : int32_t { kConfTableDone = 0, kConfTableBadOption = 1, kConfTableNoTable = 2 };

struct ConfTableCounts {
  uint32_t created = 0;      // records read
  uint32_t overwritten = 0;  // records whose id an earlier record held
};

// Scans the table file in tableDir ("" the working directory, else ending
// in "/") and writes the report to out. kConfTableDone with the counts, or
// kConfTableNoTable after the open error message.
int32_t scanConfigurationTable(const RString& tableDir, FILE* out, ConfTableCounts& counts);

// The whole program: only argv[1] is looked at ("-v", "-verb" and
// "-verbose" set verbose_flag; anything else is refused), then the scan of
// the working directory with its report on out. The exit code.
int32_t runConfTableTool(int argc, const char* const* argv, FILE* out);

#endif
