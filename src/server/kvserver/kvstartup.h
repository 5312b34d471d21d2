// The start-up of kvserver: main's steps, and the pieces of them that can
// be checked without starting a process.
//
// kvserver_main gathers the settings (defaults, environment, command line,
// ".db.contr.rc"), checks the programs it depends on, installs the signal
// handlers, makes the log file (created 0640) descriptor 2, resolves the database host
// into the server id, builds the own addresses, and runs the listener.
// Ends: 0 after the listener stopped (single mode); 0 after "-help" and
// "-version"; 255 (-1) for command-line errors and when a signal handler or
// the log file cannot be set up; 101 for a failed dependency check,
// configuration directory, database host or listener.
//
// Standard output carries only the answer to "-version". Until the log file
// is installed, messages go to the inherited standard error; afterwards
// every line of the process goes to the log.
#ifndef ZR_SERVER_KVSERVER_KVSTARTUP_H
#define ZR_SERVER_KVSERVER_KVSTARTUP_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/utils/str.h"

class KVServer;
class KvConfiguration;
struct ServerSettings;

int kvserver_main(int argc, char** argv);

// The listener of the settings (their port, or the socket inherited on
// descriptor 3), its configuration file manager on the configuration's
// directory ("configuration_directory"), where the saves write their files.
KVServer* makeListener(const ServerSettings& s, const KvConfiguration& configuration);

// The database host's address: 0 taken, with id (first octet high) and
// dotted; 1 a name could not be resolved (failedName says which); 2 the
// address begins with 127 or 255 (dotted says which). 127.0.0.1 is
// replaced by the address of the machine's own host name first.
enum ServerIdResult { SERVER_ID_OK = 0, SERVER_ID_UNRESOLVED = 1, SERVER_ID_REFUSED = 2 };
int32_t resolveServerId(const RString& dbHost, uint32_t& id, RString& dotted, RString& failedName);

// serverId, 127.0.0.1 and the usable dotted addresses of list (words
// separated by blanks or tabs; 0.0.0.0, words that are no address, and
// addresses beginning with 127 or 255 are skipped), without repeats.
void buildOwnAddresses(ObjIdArray& out, uint32_t serverId, const RString& list, bool haveList);

#endif
