/*
 * Brings a configuration registry to the current layout and derives SQL storage text from it.
 * normalize moves, merges, renames and drops entries of older sections. Then, only when
 * MAIN::DATABASE is ORACLE and LUMAORACLE::NEED_TO_BUILD is missing or "true", it fills LUMAORACLE
 * with the SetupParameter defaults through build_ora_registy and sets the flag to "false".
 * getSQLString reads LUMAORACLE through storageClause. The helpers walk entries with findFirst and
 * findNext and delete what they remove.
 */
#include "common/db.contr.rc/configmigration.h"

#include "common/db.contr.rc/setupparameter.h"
#include "common/utils/zrassert.h"

namespace {

const char kPath[] = "src/common/db.contr.rc/configmigration";
const char kOracle[] = "LUMAORACLE";
const char kNeedToBuild[] = "NEED_TO_BUILD";

// Unlinks and deletes entry.
void drop(ZRConfigurationRegistry& r, ConfigurationEntry* entry) {
  r.removeEntry(entry);
  delete entry;
}

// The value text of the first section::key entry, or fallback.
RString firstValue(const ZRConfigurationRegistry& r, const char* section, const char* key,
                   const RString& fallback) {
  ConfigurationEntry* e = r.findFirst(section, key);
  return e ? e->valueText() : fallback;
}

// The first section::key entry takes the values of the later ones, joined
// by ", "; the later ones go. Empty values add nothing to the list.
void mergeRepeated(ZRConfigurationRegistry& r, const char* section, const char* key) {
  ConfigurationEntry* first = r.findFirst(section, key);
  if (!first) return;
  RString joined = first->valueText();
  ConfigurationEntry* e = r.findNext(first, section, key);
  while (e) {
    // The next match is found before drop deletes e, since findNext needs e still linked.
    ConfigurationEntry* later = r.findNext(e, section, key);
    RString value = e->valueText();
    if (value.length() > 0) {
      // Example: values "a", "", "b" become "a, b"; with an empty first value, "x" stays "x" with
      // no leading comma.
      if (joined.length() > 0) joined += ", ";
      joined += value;
    }
    drop(r, e);
    e = later;
  }
  first->setFromText(joined);
}

// Moves the first LUMASETUP::key to MAIN::key unless MAIN has one already.
void moveToMain(ZRConfigurationRegistry& r, const char* key) {
  ConfigurationEntry* e = r.findFirst("LUMASETUP", key);
  if (!e) return;
  // The LUMASETUP entry goes in either case, so an existing MAIN value wins; only the first
  // LUMASETUP entry is moved.
  if (!r.findFirst("MAIN", key)) r.store("MAIN", key, "", e->valueText());
  drop(r, e);
}

void renameAll(ZRConfigurationRegistry& r, const char* section, const char* from, const char* to) {
  while (ConfigurationEntry* e = r.findFirst(section, from)) e->setKey(to);
}

RString storageClause(const ZRConfigurationRegistry& r, RString name, RString kind, bool nested) {
  name.toUpper();
  kind.toUpper();
  const char* key;
  const char* missing;
  if (kind == "TABLE") {
    key = "ZR_TABLESPACE_NAME";
    missing = "ZRConfigurationRegistry::getSQLString(): no tablespace name";
  } else if (kind == "INDEX") {
    key = "INDEX_TABLESPACE_NAME";
    missing = "ZRConfigurationRegistry::getSQLString(): no index tablespace name";
  } else if (kind == "LOB") {
    key = "LOB_TABLESPACE_NAME";
    missing = "ZRConfigurationRegistry::getSQLString(): no LOB tablespace name";
  } else {
    // Any other kind, after upper-casing, gives an empty clause.
    return RString();
  }
  ConfigurationEntry* space = r.findFirst(kOracle, key);
  // Without the tablespace entry nothing is built, even if storage parameters exist; an entry with
  // an empty value only leaves out the tablespace part.
  if (!space) {
    zr_trace(missing);
    return RString();
  }
  RString tablespace = space->valueText();

  RString attributes, storage;
  for (ConfigurationEntry* e = r.findFirst(kOracle, name); e; e = r.findNext(e, kOracle, name)) {
    const RString& p = e->parameter();
    if (p == "PCTFREE" || p == "PCTUSED" || p == "PCTVERSION" || p == "CHUNK") {
      attributes += RString(" ") + p + " " + e->valueText();
    } else if (p == "CACHE" || p == "LOGGING") {
      attributes += RString(" ") + e->valueText();
    } else if (p == "INITIAL" || p == "NEXT" || p == "PCTINCREASE") {
      storage += RString(" ") + p + " " + e->valueText();
    }
  }
  // The document repository's LOB segment and its index. The clauses built
  // for them never nest further, whatever the index is named.
  if (!nested && name == "ZRDOCUMENTREPOSITORY") {
    RString lob = storageClause(r, "ZRLOBSEGMENT", "lob", true);
    if (ConfigurationEntry* e = r.findFirst(kOracle, "LOB_INDEX_NAME")) {
      RString index = e->valueText();
      RString clause = storageClause(r, index, "index", true);
      // The index name is written as stored, though its lookup inside the nested call is
      // upper-cased.
      if (clause.length() > 0) lob += RString(" INDEX ") + index + " (" + clause + ") ";
    }
    if (lob.length() > 0) attributes = RString("store as (") + lob + ")" + attributes;
  }
  // Example for a table with PCTFREE 10 and INITIAL 64K in tablespace TS1: " PCTFREE 10 tablespace
  // TS1 storage ( INITIAL 64K)".
  if (tablespace.length() > 0) attributes += RString(" tablespace ") + tablespace;
  if (storage.length() > 0) attributes += RString(" storage (") + storage + ")";
  return attributes;
}

}  // namespace

void ZRConfigurationMigration::normalize(ZRConfigurationRegistry& r) {
  if (ConfigurationEntry* e = r.findFirst("VAULTKEEP", "USERMAPPING")) {
    RString map = e->valueText();
    // Relative map paths are put under $HOME/vaultkeep/, so "users.map" becomes
    // "$HOME/vaultkeep/users.map"; "/etc/x" and empty values stay as they are.
    if (map.length() > 0 && !map.startsWith("/") && !map.startsWith("$HOME"))
      map = RString("$HOME/vaultkeep/") + map;
    r.store("LUMAMASTER", "USERMAPPING", "", map);
    drop(r, e);
  }
  mergeRepeated(r, "LUMASETUP", "ALLOWED_HOST");
  mergeRepeated(r, "LUMASETUP", "ALLOWED_IP");
  moveToMain(r, "USER");
  moveToMain(r, "PASSWD");
  r.remove("MAIN", "PROCESS", "", "LUMASETUP");
  if (ConfigurationEntry* e = r.findFirst("LUMASETUP", "COMMAND")) drop(r, e);
  renameAll(r, "SEEKWELL", "SPLITTER", "NATIVE_SPLITTER");
  renameAll(r, "SEEKWELL", "INDEXCACHESIZE", "NATIVE_INDEXCACHESIZE");

  // Read before the database check; a missing entry counts as "true", so a registry without the
  // flag gets built.
  RString build = firstValue(r, kOracle, kNeedToBuild, "true");
  if (firstValue(r, "MAIN", "DATABASE", "") != "ORACLE") {
    zr_trace("NORMALIZE::LUMAORACLE DB is NATIVE version, nothing to be done");
    return;
  }
  zr_trace("NORMALIZE::LUMAORACLE DB is ORA-Version");
  if (build != "true") return;
  if (build_ora_registy(r)) {
    zr_trace("NORMALIZE::LUMAORACLE::NEED_TO_BUILD: build_ora_registry successfully executed");
    ConfigurationEntry* e = r.findFirst(kOracle, kNeedToBuild);
    // The entry must exist here, either from before or stored by the build, which starts at the
    // NEED_TO_BUILD row.
    ZR_ASSERT(e != nullptr,
              "ZRConfigurationRegistry::normalize(): LUMAORACLE::NEED_TO_BUILD not set", kPath);
    e->setFromText("false");
  } else {
    r.remove(kOracle, kNeedToBuild, "", "false");
    zr_trace("NORMALIZE::LUMAORACLE::NEED_TO_BUILD: build_ora_registry dit NOT succeed!!!");
  }
}

bool ZRConfigurationMigration::build_ora_registy(ZRConfigurationRegistry& r) {
  if (!SetupParameter::firstEntry(kOracle)) return false;
  // Skips rows before the NEED_TO_BUILD row; if that row is never reached, nothing is stored and
  // false is returned.
  while (SetupParameter::current->key != kNeedToBuild)
    if (!SetupParameter::getNextEntry()) return false;
  do {
    const SetupParameter::Entry& row = *SetupParameter::current;
    // Rows already present keep their values; continue in a do-while still runs the getNextEntry
    // condition, so the walk goes on.
    if (r.findFirstScoped(kOracle, row.key, row.parameter)) continue;
    r.store(kOracle, row.key, row.parameter, row.defaultValue);
    if (verbose_flag)
      zr_trace((RString("build_ora_registy: wrote ") + row.section + row.key + row.parameter +
                row.defaultValue)
                   .chars());
  } while (SetupParameter::getNextEntry());
  return true;
}

RString ZRConfigurationMigration::getSQLString(const ZRConfigurationRegistry& r,
                                               const RString& name, const RString& kind) {
  return storageClause(r, name, kind, false);
}
