// ZRConfigurationMigration: operations on a loaded suite configuration that
// bring an older file up to the current keys, and the storage clauses of the
// Oracle flavour's tables, indexes and LOBs. They work on any
// ZRConfigurationRegistry through its public lookups, store, remove and
// removeEntry; entries are added where store puts them (after the last
// entry of their section).
//
// normalize, in this order:
//   VAULTKEEP::USERMAPPING      -> LUMAMASTER::USERMAPPING (a relative path
//                                  gets "$HOME/vaultkeep/" in front)
//   LUMASETUP::ALLOWED_HOST/_IP -> one entry each, values joined by ", "
//   LUMASETUP::USER/PASSWD      -> MAIN::USER/PASSWD unless already there
//   MAIN::PROCESS = LUMASETUP, LUMASETUP::COMMAND: removed
//   SEEKWELL::SPLITTER/INDEXCACHESIZE -> NATIVE_SPLITTER/NATIVE_INDEXCACHESIZE
//   MAIN::DATABASE = ORACLE with LUMAORACLE::NEED_TO_BUILD true or absent:
//     build_ora_registy, then NEED_TO_BUILD = false; a second run changes
//     nothing.
// The first entry from the front is the one that counts where a key may
// repeat. Values that an entry rejects are dropped; normalization goes on.
//
// build_ora_registy walks the settings table's section LUMAORACLE with the
// table's process-wide cursor (no other walk may run meanwhile) and stores
// NEED_TO_BUILD and every storage row after it that the registry lacks,
// with the table's default.
//
// getSQLString(name, kind) builds the storage clause of one Oracle object
// from LUMAORACLE::<NAME>[parameter] entries, e.g. for ZROBJECTSOUP "table":
//   " PCTFREE 30 PCTUSED 40 tablespace ZRUSERS storage ( INITIAL 100M ...)"
// and for ZRDOCUMENTREPOSITORY a leading "store as (<LOB clause>)". The
// result is empty for a kind other than table, index or lob (any case) and
// when the kind's tablespace setting is missing.
//
// Traces (verbose_flag only) go to standard error; no value of a password
// setting is ever traced. Single-threaded.
#ifndef ZR_COMMON_DBCONTRRC_CONFIGMIGRATION_H
#define ZR_COMMON_DBCONTRRC_CONFIGMIGRATION_H

#include "common/db.contr.rc/configregistry.h"
#include "common/utils/str.h"

class ZRConfigurationMigration {
 public:
  ZRConfigurationMigration() = delete;

  // Rewrites the settings of an older configuration (above).
  static void normalize(ZRConfigurationRegistry& registry);
  // Copies the Oracle storage settings the registry lacks from the settings
  // table; false when the table has none.
  static bool build_ora_registy(ZRConfigurationRegistry& registry);
  // The storage clause of the object name of kind "table", "index" or "lob".
  static RString getSQLString(const ZRConfigurationRegistry& registry, const RString& name,
                              const RString& kind);
};

#endif
