// RemoteServerStub: a session's client connection to another session server,
// and ServerNode, its entry in the session's cache of such connections
// (KVSReader::getRemoteStub).
//
// A RemoteServerStub is a KvStub with binary encoding, distributed mode off
// and compression on as defaults (KVDISTRIBUTED and KVCOMPRESS may override
// them) and protocol version 740. It never identifies on its own: the
// automatic identification as the process's user would send a setuid text
// with the local trusted value, or the account's password field, to a
// server that a client chose. Its owner identifies it as the session's user.
//
// Each request waits at most ServerSettings::remoteTimeout seconds for its
// reply: a server that accepted the connection but does not answer costs
// the request that time, then the stub counts as lost (error 7; the log
// line "remote request time-out: REMOTE_TIMEOUT reached, peer <address>"),
// and the session's cache evicts it after the request (KVSReader::
// evictLostRemoteServers).
//
// Every record operation that succeeds appends "Serv=" + serverName() + "\n"
// to each record it hands out (ObjectByIdQuery and retrieveObjectsByQuery:
// to each record received, whatever the result). The server name is the
// host name of the address when reverse resolution succeeds, else the
// address text.
//
// Ownership: a ServerNode owns its stub and deletes it with itself. The
// stubs are counted (KvStub is RefCounted) but only the node refers to them.
#ifndef ZR_SERVER_KVSERVER_REMOTESERVERSTUB_H
#define ZR_SERVER_KVSERVER_REMOTESERVERSTUB_H

#include <cstdint>

#include "common/kestova/objid.h"
#include "common/server/kvstub.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

class RemoteServerStub : public KvStub {
 public:
  // The port all session servers listen on; remote stubs always use it.
  static const int32_t kSessionServerPort = 418;

  // Connects to addressText:port and exchanges the ready words; error() is
  // 0 when that worked. No identification is sent.
  RemoteServerStub(const RString& addressText, int32_t port);
  ~RemoteServerStub() override;

  const RString& serverName() const { return serverName_; }

  bool GetObject(ObjectID id, RString& record);
  bool GetAndLock(ObjectID id, RString& record);
  // ids is cut down to the ids of the records received.
  bool ObjectByIdQuery(ObjIdArray& ids, const RString& query, RStringArray& records, uint8_t flag);
  // Code 79 when the remote protocol is above 735, else GetObject.
  bool retrieveObject(ObjectID id, RString& record, uint32_t versionSelection) override;
  // Code 80 when the remote protocol is above 735, else ObjectByIdQuery
  // with flag 0.
  bool retrieveObjectsByQuery(ObjIdArray& ids, const RString& query, RStringArray& records,
                              uint32_t versionSelection) override;

  // Appends the "Serv=" line to a record.
  void markRecord(RString& record) const;

  void requestTimedOut(int32_t code) override;
  // A request of this stub ran out of time (the stub is lost then).
  bool timedOut() const { return timedOut_; }

 private:
  bool timedOut_ = false;
  RString address_;
  RString serverName_;
};

// One entry of the session's remote server cache.
class ServerNode : public IntrusiveListNode {
 public:
  ServerNode(uint32_t address, RemoteServerStub* stub);
  ~ServerNode() override;
  ServerNode(const ServerNode&) = delete;
  ServerNode& operator=(const ServerNode&) = delete;

  uint32_t address;
  RemoteServerStub* stub;  // owned
};

// The dotted text of an IPv4 address held first octet high ("10.0.0.7").
RString dottedAddress(uint32_t address);
// Parses a dotted IPv4 text (four decimal numbers 0-255, nothing else);
// false when it is not one.
bool parseDottedAddress(const char* text, uint32_t& address);

#endif
