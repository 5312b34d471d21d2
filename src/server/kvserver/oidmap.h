// The session's object ids: GlobalOid (server, id), the session map OidMap
// between session-local and global ids, and the id lists decoders and
// executors walk.
//
// GlobalOid: server = IPv4 address of the server holding the object (first
// octet high), 0 inside a session for this server; id = the object's number
// there. Ordered by server, then id, unsigned. Text form "0x%08x 0x%08x"
// (lower case, 21 characters); parsing accepts "0x", 8 hex digits of either
// case, a blank or '_', "0x", 8 hex digits, and ignores what follows; any
// other text gives (0, 0).
//
// OidMap (one per session, owned by the session reader): in default-server
// mode a local id is the object's number on this server. setDistributed()
// (effective once, no way back) switches to distributed mode, in which every
// new global id gets the next local id 0, 1, 2, ... (never reused); (0, 0),
// (0, 1) and (0, 2) take 0, 1 and 2. The server part of a global id that is
// one of the own addresses is stored as 0. The map owns both treaps.
//
// Failures: toGlobal of an unknown local id answers false; unmap of one, and
// a key inserted twice into a treap, log a line and end the process with
// exit code 6 (logAndExit).
//
// GlobalOidList: a sorted set of distinct GlobalOids (the sorted-array
// operations of RSortedArray) with a cursor for nextServer(), which hands
// out the ids grouped by server, this server (0) first.
// LocalOidList: local ids handed out in batches.
#ifndef ZR_SERVER_KVSERVER_OIDMAP_H
#define ZR_SERVER_KVSERVER_OIDMAP_H

#include <cstdint>
#include <iosfwd>

#include "common/kestova/objid.h"
#include "common/utils/rarray.h"
#include "common/utils/str.h"
#include "common/utils/treap.h"

typedef uint32_t LocalOid;

class GlobalOid {
 public:
  GlobalOid() : server(0), id(0) {}
  GlobalOid(uint32_t serverNumber, uint32_t objectId) : server(serverNumber), id(objectId) {}
  explicit GlobalOid(const RString& text);

  RString toString() const;
  void print(std::ostream& err) const;

  bool operator==(const GlobalOid& o) const { return server == o.server && id == o.id; }
  bool operator!=(const GlobalOid& o) const { return !(*this == o); }
  bool operator<(const GlobalOid& o) const {
    return server < o.server || (server == o.server && id < o.id);
  }
  bool operator>(const GlobalOid& o) const { return o < *this; }

  uint32_t server;
  uint32_t id;
};

std::ostream& operator<<(std::ostream& os, const GlobalOid& g);

// Treap traits of the two trees: a key inserted twice is fatal.
struct LocalOidTraits {
  static int compare(const LocalOid& a, const LocalOid& b) { return a < b ? -1 : (b < a ? 1 : 0); }
  [[noreturn]] static GlobalOid mergeDataList(const GlobalOid& given, const GlobalOid& stored);
};
struct GlobalOidTraits {
  static int compare(const GlobalOid& a, const GlobalOid& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
  }
  [[noreturn]] static LocalOid mergeDataList(const LocalOid& given, const LocalOid& stored);
};

class OidMap {
 public:
  // ownAddresses: the addresses that stand for this server (null: those of
  // ServerSettings). Not owned; must outlive the map.
  explicit OidMap(const ObjIdArray* ownAddresses = nullptr);
  OidMap(const OidMap&) = delete;
  OidMap& operator=(const OidMap&) = delete;

  LocalOid toLocal(const GlobalOid& g);
  bool toGlobal(LocalOid l, GlobalOid& out);
  // As toGlobal; an unknown local id is fatal (exit 6).
  GlobalOid unmap(LocalOid l);
  void setDistributed();

  bool isDefaultServer() const { return defaultServer_; }
  bool switchAllowed() const { return switchAllowed_; }
  LocalOid nextLocal() const { return nextLocal_; }
  uint32_t ownServer() const { return ownServer_; }

 private:
  bool isOwnAddress_(uint32_t server) const;

  bool defaultServer_;
  bool switchAllowed_;
  LocalOid nextLocal_;
  Treap<GlobalOid, LocalOid, GlobalOidTraits> globalToLocal_;
  Treap<LocalOid, GlobalOid, LocalOidTraits> localToGlobal_;
  uint32_t ownServer_;
  const ObjIdArray* own_;
};

class GlobalOidList : public RSortedArray<GlobalOid> {
 public:
  GlobalOidList() : cursor_(0) {}
  // Each local id translated by the map; ids it does not know are skipped.
  GlobalOidList(const ObjIdArray& localIds, OidMap& map);
  GlobalOidList(const GlobalOidList& o) : RSortedArray<GlobalOid>(o), cursor_(0) {}
  GlobalOidList& operator=(const GlobalOidList& o) {
    assign(o);
    return *this;
  }
  // Copies the entries; a list assigned to itself is unchanged.
  void assign(const GlobalOidList& o) {
    if (this != &o) RSortedArray<GlobalOid>::operator=(o);
  }

  // The ids of the next server at the cursor (server out), sorted; false
  // when the list is used up.
  bool nextServer(uint32_t& server, ObjIdArray& ids);
  void rewind() { cursor_ = 0; }

 private:
  int32_t cursor_;
};

class LocalOidList : public ObjIdArray {
 public:
  LocalOidList() : cursor_(0) {}
  // Up to count ids from the cursor; false when none are left.
  bool nextBatch(int32_t count, ObjIdArray& ids);

 private:
  int32_t cursor_;
};

#endif
