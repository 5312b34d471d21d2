// The database server's reading requests (objects, children, parents, links, queries, groups).
#include "server/lumastore/front/dbhandlers.h"

void registerReadingHandlers(DbHandlers& /*table*/) {}
