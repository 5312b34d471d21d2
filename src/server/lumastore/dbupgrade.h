// The one-time format upgrades the start procedure runs before it opens the
// database (all paths relative to the database directory):
//
//   - the release-4.1 document table: "tables/ZRDocumentTable.tbl" whose
//     header declares two 32-bit columns (document, parent). It is moved
//     aside to "tables/ZRDocumentTable_4_1.tbl" (kept there) and its live
//     rows are copied into a new six-column table. "DBUPGRADE_4_2" is
//     created before the move and removed after the last commit; a run
//     that finds it resumes (the move happens only while no moved-aside
//     file exists, so that file is never overwritten).
//   - a database of the previous server generation in "../vaultkeep/" (only
//     read, never changed): the four relation files (22- and 33-byte
//     records of "0x%08x" numbers), the eight-column "ZRVersionTable" and
//     "Object.db" (DBObjectFile_2_6) become the container, document,
//     anchor, link and version tables and the object soup. "DBUPGRADE"
//     stays set from before the first change until after the last one (the
//     start procedure leaves an existing flag in place), so an interrupted
//     upgrade runs again whole at the next start.
//
// Progress goes to standard error: a "." after every 100 rows or objects,
// each followed by a commit of the upgrade's database manager. Failures
// after which the database cannot be completed end the process: through
// fatalError (-12 creation, relation file or soup copy, -14 document table
// open or move, -24 a flag file) or at once with a plain exit (-18 a version
// row, -19 the new version table, -20 the old version table or the new
// soup, -21 the new soup's open).
//
// Requires the process-wide database core (DBDatabaseCore::setInstance)
// and the record classes registered. The log goes to the database manager
// the upgrade makes (null: nothing logged).
#ifndef ZR_SERVER_LUMASTORE_DBUPGRADE_H
#define ZR_SERVER_LUMASTORE_DBUPGRADE_H

class SVLog;
class DBDatabaseManager;

// True when "DBUPGRADE_4_2" exists or the document table's header declares
// exactly two columns. Without a document table: "Could not open document
// table: newly installed server" and false.
bool documentTableNeedsUpgrade();
// Rewrites the document table in the current layout; true, or the process
// ends.
bool upgradeDocumentTable(SVLog* log);
// Builds the database from "../vaultkeep". False when "../vaultkeep/DBOK"
// is missing or the directories cannot be made; every other failure ends
// the process.
bool upgradeOldDatabase(SVLog* log);
// Copies "../vaultkeep/Object.db" into a new soup through manager, keeping
// each object's number, marking clusters' container rows not searchable
// and writing anchors' link types into the anchor table. False when an
// object could not be read or inserted.
bool upgradeObjectSoup(DBDatabaseManager* manager);

#endif
