// The database server's version requests.
#include "server/lumastore/front/dbhandlers.h"

void registerVersionHandlers(DbHandlers& /*table*/) {}
