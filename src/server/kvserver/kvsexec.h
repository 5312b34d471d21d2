// What the session executors (KVSReader::r_*) share: the kinds of global id,
// id and RemoteID texts, the dummy record of an object of another server,
// remote hint resolution and the client's version line.
//
// Kinds of global id, tested in this order by the retrieval executors:
//   root         (0, 0)
//   own          server 0, the own server address or another own address
//   remote root  any other server with object 0
//   configuration object not 0, server's high byte 0xff
//   remote       any other server
// isOwnServer reads the addresses of ServerSettings (serverId and
// ownAddresses); a session never changes them.
//
// Texts: id texts are "0x" and eight lower-case hexadecimal digits; the
// RemoteID text of (S, O) is "RemoteID=" + text of S + " " + text of O. As a
// key query it finds the dummies of that object; followed by a newline it
// is the parameter line that makes a new object a dummy.
//
// Hints: a hint word or remainder that holds "||", "&&" or "&!" is never pasted
// into a key query (it would change the query's structure); such a hint
// resolves to nothing (hintIsQuerySafe).
//
// Nothing here owns anything; the functions only read their arguments
// (makeDummyRecord appends to its output, resolveRemoteDest fills its
// output array and waits on the stub in nested event-loop rounds).
#ifndef ZR_SERVER_KVSERVER_KVSEXEC_H
#define ZR_SERVER_KVSERVER_KVSEXEC_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/utils/str.h"
#include "server/kvserver/oidmap.h"

class RemoteServerStub;

namespace kvsexec {

enum IdKind { kRoot, kOwn, kRemoteRoot, kConfiguration, kRemote };

// The kind of a global id (see above).
IdKind kindOf(const GlobalOid& g);
// Server 0, the own server address or another own address.
bool isOwnServer(uint32_t server);
inline bool isConfigurationServer(uint32_t server) { return (server & 0xff000000u) == 0xff000000u; }
// The server that serves a record of an outside document (CGI, remote
// documents and their children): 0 for the own one. In default-server mode
// always 0; in distributed mode the server of the first "GOid=" line, else
// of the first "ServId=" line ("0x" and up to eight hexadecimal digits),
// when it is not own.
uint32_t servingServer(const OidMap& map, const RString& record);
// The own server address (the database host's address, first octet high).
uint32_t ownServerAddress();
// "0x%08x".
RString idText(uint32_t value);
// "RemoteID=0x%08x 0x%08x" (no newline).
RString remoteIdText(const GlobalOid& g);
// The global id named by the record's first "RemoteID=" line; false when
// the record has none or its value is empty.
bool remoteIdOf(const RString& record, GlobalOid& out);
// True unless the text holds "||" or "&&".
bool hintIsQuerySafe(const RString& text);
// The line of text from its start to the first newline (all of it when
// there is none).
RString firstLine(const RString& text);
// The identity text of the database server's answer to an identification
// ("0x........ text"): "anonymous" when it was refused; empty when no
// answer came.
RString identityTextOf(const RString& answer);

}  // namespace kvsexec

// Appends to out the record of a local dummy standing for the object whose
// record is given, on the server with address server: every attribute line
// in order up to the first line without "=", "Path" dropped, each "Name"
// value suffixed with "-" and the server's id text.
void makeDummyRecord(const RString& record, uint32_t server, RString& out);

// Resolves a destination hint at another session server through its stub:
// an id text (not 0) is taken as it is, else the first word is looked up as
// a name ("Name=" + word folded to lower-case ASCII) and the remainder, if
// any, searched as a title and keyword query within those candidates, then
// filtered when more than one object remains. out receives the ids; the
// result is their number (0 for nothing found, a failed request or a hint
// that is not safe to paste into a query).
int32_t resolveRemoteDest(RemoteServerStub* stub, const RString& hint, ObjIdArray& out);

// Rewrites a client's version line that matches the what-string pattern
// into its program name, a blank, the version and its suffix; true then.
// Otherwise false, the line unchanged.
bool parseClientWhat(RString& line);

#endif
