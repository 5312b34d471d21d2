// Shared by the units of the changing requests (servchange.cpp,
// servlocks.cpp); not part of the library's surface.
#ifndef ZR_SERVER_LUMASTORE_FRONT_SERVCHANGE_H
#define ZR_SERVER_LUMASTORE_FRONT_SERVCHANGE_H

#include "server/lumastore/dbobject.h"
#include "server/lumastore/front/dbhandlers.h"
#include "server/lumastore/front/servreader.h"

// The write check the lock and the delete requests use: the unversioned
// check for documents (a committed version may be locked and deleted as a
// whole sequence), checkWrite for everything else; the reader's access
// cache, id, user and group lists.
bool checkWriteOf(ServReader& reader, DBObject& object);

// GETANDLOCK, ZR_LOCK_VERSION, UNLOCK, ZR_UNLOCK_VERSION (servlocks.cpp).
void registerLockHandlers(DbHandlers& table);

#endif
