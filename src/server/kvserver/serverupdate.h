// SimpleServerUpdate: tells the remote servers whose dummy objects (local
// collections with a "RemoteID" attribute naming an object of another
// server) were moved, copied or deleted to refresh their view of this
// server.
//
// processDummyObjects reads each object's record over db, collects the
// server ids of the "RemoteID" values (held back: servers one of whose
// dummy collections still has children, when checkChildren is set) and
// sends for each remaining server, in byte order of the dotted addresses,
// the database command "server_pool_todo_list_entry send <address>
// 0x<8 hex digits of the encoded current time>". An object whose record
// cannot be read, or whose "RemoteID" is missing or not a global id text,
// contributes nothing. The result is true once every command was sent;
// answers other than "successful" are only traced. Keeps no state.
#ifndef ZR_SERVER_KVSERVER_SERVERUPDATE_H
#define ZR_SERVER_KVSERVER_SERVERUPDATE_H

#include "common/kestova/objid.h"
#include "server/kvserver/dbstub.h"

class SimpleServerUpdate {
 public:
  static bool processDummyObjects(DBStub& db, const ObjIdArray& objects, bool checkChildren);
};

#endif
