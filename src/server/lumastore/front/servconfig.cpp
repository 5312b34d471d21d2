// The database server's configuration entries and progress records.
#include "server/lumastore/front/dbhandlers.h"

void registerConfigurationHandlers(DbHandlers& /*table*/) {}
