// startDatabase: brings the database directory (the working directory) into
// a state the server may open, from the flag files the last run left:
//
//   "DBOK"          closed cleanly: no roll-back, no reorganisation
//   "RESTORE_MODE"  files restored from a backup: roll back to the log's
//                   last backup mark (no second roll-back to a sync mark:
//                   the first has undone everything after the mark), then
//                   reorganise as after a crash
//   "REORG"         the administrator asks for a reorganisation
//   neither         a crash: roll back the unfinished transaction
//
// Then, at every start: the log is rotated to "recover/recover.log.0x%08x"
// (the start time; ".1", ".2" ... appended when that name is taken, so no
// rotated log is ever overwritten), the storage objects are checked, the
// soup's index registry ("ZRObjectSoup_REGISTRY.inf") is compared with the
// soup definition (new or changed indexes force a reorganisation, dropped
// ones lose their index file), and after any roll-back or finding the
// database is reorganised, ".UpdTime" is rewritten ("0x%08x", no line end,
// 0664) and a soup holding nothing but a prefix of the three initial objects
// (system user, root collection, system group) gets the missing ones, with
// the root's container row. The new registry is written and "DBOK" created.
//
// Requires the process-wide core (DBDatabaseCore::setInstance, a native
// core) and the record classes registered. log goes to the database
// managers the procedure makes (null: their changes are not logged).
// Returns only when "DBOK" has been created; every failure that leaves the
// database unusable ends the process through fatalError:
//   -8 a storage object missing, -10 the reorganisation failed,
//   -11 a roll-back failed or "RESTORE_MODE" without a readable log,
//   -12 the old-generation upgrade failed, -14 the registry not written,
//   41 a flag file not removable, or "DBOK" not created or removed with
//   its directory synced (the upgrades' own codes: dbupgrade.h).
// A failed reorganisation never leaves "DBOK": the next start rebuilds.
#ifndef ZR_SERVER_LUMASTORE_DBSTART_H
#define ZR_SERVER_LUMASTORE_DBSTART_H

#include <cstdint>

#include "common/utils/str.h"

class SVLog;

void startDatabase(SVLog* log);

// ".UpdTime" := "0x%08x" of now; nothing happens when it cannot be opened.
void writeUpdateTime();
// The value in ".UpdTime"; false when it is missing or malformed.
bool readUpdateTime(uint32_t& value);
// The soup file exists.
bool soupExists();
// No soup file and no "../vaultkeep/Object.db".
bool isNewInstallation();
// Renames "recover/recover.log" to its rotated name for time; the name
// used, empty when there was no log or the rename failed.
RString rotateLog(uint32_t time);

#endif
