// The format upgrades the start procedure may run: the document table's
// layout and a database of the previous server generation in
// "../vaultkeep". Stand-ins for now: nothing needs an upgrade, and both
// upgrades report success without touching anything.
#ifndef ZR_SERVER_LUMASTORE_DBUPGRADE_H
#define ZR_SERVER_LUMASTORE_DBUPGRADE_H

class SVLog;

// Whether the document table has the old layout: false.
bool documentTableNeedsUpgrade();
// Rewrites the document table in the current layout: true, nothing done.
bool upgradeDocumentTable(SVLog* log);
// Builds the database from "../vaultkeep": true, nothing done.
bool upgradeOldDatabase(SVLog* log);

#endif
