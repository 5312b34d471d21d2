// The database server's changing requests (insertions, changes, moves, deletion, locks, open links).
#include "server/lumastore/front/dbhandlers.h"

void registerChangingHandlers(DbHandlers& /*table*/) {}
