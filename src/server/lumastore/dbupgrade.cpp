#include "server/lumastore/dbupgrade.h"

bool documentTableNeedsUpgrade() { return false; }

bool upgradeDocumentTable(SVLog*) { return true; }

bool upgradeOldDatabase(SVLog*) { return true; }
