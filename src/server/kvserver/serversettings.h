// ServerSettings: the process-wide start-up settings of kvserver.
//
// main fills the one instance (ServerSettings::instance) from built-in
// defaults, the environment, the command line and the suite configuration,
// in that order, before the listener exists; every session process inherits
// it through its fork and changes nothing in it but its own copy of
// connectionSerial, peerAddress and the local endpoint of the accepted
// connection (localAddress, localPort: where the client reached this server,
// the endpoint the session's configuration jobs connect to), which the
// listener sets before the fork.
// sessionCount is changed only by the listener outside signal handlers.
// configurationFileManager is owned by the listener (KVServer).
//
// kKvServerWhat is the program's what-string, printed by "-version"; the
// database server's start-up check reads its version (3.08) from it.
#ifndef ZR_SERVER_KVSERVER_SERVERSETTINGS_H
#define ZR_SERVER_KVSERVER_SERVERSETTINGS_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/utils/str.h"

class ZRXConfigurationFileManager;

extern const char kKvServerWhat[];

struct ServerSettings {
  int32_t port = 418;
  int32_t inheritedPort = 0;  // local port of a listening socket on descriptor 3
  RString dbHost = "127.0.0.1";
  int32_t dbPort = 2999;
  RString ftHost;  // empty: the database host
  int32_t ftPort = 3543;
  RString dcHost;  // empty: the database host
  int32_t dcPort = 3333;
  RString logFile = "kverr.log";
  int32_t maxInColl = 30;
  int32_t maxReceive = 200;
  int32_t remoteServerLimit = 10;
  // Limits (".db.contr.rc" keys of the scope: MAX_SESSIONS, REMOTE_TIMEOUT,
  // AUTH_TIMEOUT, AUTH_REPLY_LIMIT, MAX_QUEUED_REQUESTS, MAX_QUEUED_BYTES,
  // MAX_SESSION_JOBS, MAX_USER_JOBS, ZRDAP_TIMEOUT, ZRDAP_REPLY_LIMIT): the
  // sessions running at once, the wait for one reply of another session
  // server (seconds), the whole exchange with an external authentication
  // server or, for identification, the directory gateway (seconds), the
  // longest reply it may send (bytes), the requests and their argument bytes
  // a session holds in its queue before it stops reading from its client,
  // the background configuration jobs running or holding their connection at
  // once for one session and for one user (each holds a session of its own;
// in effect each at most a tenth of maxSessions, see configurationjobs.h),
  // and the whole exchange of a directory request (92) forwarded to the
  // gateway (seconds) with the longest answer taken from it (bytes).
  int32_t maxSessions = 1000;
  int32_t remoteTimeout = 300;
  int32_t authTimeout = 30;
  int32_t authReplyLimit = 4096;
  int32_t maxQueuedRequests = 1000;
  int32_t maxSessionJobs = 20;
  int32_t maxUserJobs = 100;
  int32_t maxQueuedBytes = 64 * 1024 * 1024;
  int32_t zrdapTimeout = 60;
  int32_t zrdapReplyLimit = 64 << 20;
  bool singleMode = false;
  RString scope = "KVSERVER";
  RString resourceFile;
  uint32_t serverId = 0;  // the database host's IPv4 address, first octet high
  RString serverAddress;  // its dotted form
  ObjIdArray ownAddresses;
  uint32_t connectionSerial = 0;
  RString peerAddress;
  RString localAddress;   // empty: none recorded
  int32_t localPort = 0;  // 0: none recorded
  // The session's client descriptor (-1 in the listener): a job's child
  // closes it also while the session reads nothing from its client.
  int32_t clientDescriptor = -1;
  int32_t sessionCount = 0;
  ZRXConfigurationFileManager* configurationFileManager = nullptr;

  // The prefix of the server identification line.
  static const char kServIdPrefix[];

  // Built on first use; main touches it first, before any signal handler
  // can read it.
  static ServerSettings& instance();
};

#endif
