// Session object-id map, global ids and id lists.
#include "server/kvserver/oidmap.h"

#include <cstdio>
#include <ostream>

#include "common/kestova/goid.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/serversettings.h"

namespace {

// Length of the text form "0x%08x 0x%08x": 2 + 8 + 1 + 2 + 8 = 21 characters.
const int kTextLength = 21;

}  // namespace

GlobalOid::GlobalOid(const RString& text) : server(0), id(0) {
  // The common id text reader takes exactly the 21 characters; what follows
  // them is not looked at. It keeps a half-read value on failure, so read
  // into a scratch id and take both words only on success.
  if (text.length() < kTextLength) return;
  GOid g;
  if (!g.fromString(text.substr(0, kTextLength - 1))) return;
  server = g.high;
  id = g.low;
}

RString GlobalOid::toString() const {
  char buf[32];
  // The 21 characters and the terminator fit in 32 bytes; (0x0a000007, 5) gives "0x0a000007
  // 0x00000005".
  std::snprintf(buf, sizeof buf, "0x%08x 0x%08x", server, id);
  return RString(buf);
}

void GlobalOid::print(std::ostream& err) const { err << toString().chars(); }

std::ostream& operator<<(std::ostream& os, const GlobalOid& g) {
  return os << g.toString().chars();
}

// Called by the local-to-global treap only when a key is inserted twice; never returns.
GlobalOid LocalOidTraits::mergeDataList(const GlobalOid&, const GlobalOid&) {
  logAndExit("Fatal: LocalOid::mergeDataList", 6);
}

LocalOid GlobalOidTraits::mergeDataList(const LocalOid&, const LocalOid&) {
  logAndExit("Fatal: GlobalOid::mergeDataList", 6);
}

// A new map starts in default-server mode with the switch still allowed and no local ids handed
// out.
OidMap::OidMap(const ObjIdArray* ownAddresses)
    : defaultServer_(true),
      switchAllowed_(true),
      nextLocal_(0),
      ownServer_(0),
      own_(ownAddresses ? ownAddresses : &ServerSettings::instance().ownAddresses) {}

bool OidMap::isOwnAddress_(uint32_t server) const { return own_->contains(ObjectID(server)); }

LocalOid OidMap::toLocal(const GlobalOid& g) {
  if (defaultServer_) return g.id;
  GlobalOid key(g.server != 0 && isOwnAddress_(g.server) ? ownServer_ : g.server, g.id);
  LocalOid found;
  if (globalToLocal_.get(key, found)) return found;
  LocalOid l = nextLocal_++;
  globalToLocal_.insert(key, l);
  localToGlobal_.insert(l, key);
  return l;
}

// Default mode answers every local id, pairing it with ownServer_.
bool OidMap::toGlobal(LocalOid l, GlobalOid& out) {
  if (defaultServer_) {
    out = GlobalOid(ownServer_, l);
    return true;
  }
  return localToGlobal_.get(l, out);
}

GlobalOid OidMap::unmap(LocalOid l) {
  GlobalOid g;
  if (toGlobal(l, g)) return g;
  char buf[64];
  std::snprintf(buf, sizeof buf, "Error: couldn't unmap 0x%08x", l);
  logAndExit(buf, 6);
}

// Default mode never advances nextLocal_, so on the one switch (0, 0), (0, 1) and (0, 2) take
// local ids 0, 1 and 2.
void OidMap::setDistributed() {
  if (!switchAllowed_) return;
  switchAllowed_ = false;
  defaultServer_ = false;
  for (uint32_t i = 0; i < 3; ++i) toLocal(GlobalOid(ownServer_, i));
}

GlobalOidList::GlobalOidList(const ObjIdArray& localIds, OidMap& map) : cursor_(0) {
  for (int32_t i = 0; i < localIds.count(); ++i) {
    GlobalOid g;
    if (map.toGlobal(localIds[i].value(), g)) insert(g);
  }
}

bool GlobalOidList::nextServer(uint32_t& server, ObjIdArray& ids) {
  ids.clear();
  if (cursor_ >= count()) return false;
  server = (*this)[cursor_].server;
  while (cursor_ < count() && (*this)[cursor_].server == server) {
    ids.append(ObjectID((*this)[cursor_].id));  // ascending within a server
    ++cursor_;
  }
  return ids.count() > 0;
}

// Five ids taken two at a time come out as 2, 2, 1, then false; a count of 0 or less returns false
// even when ids remain.
bool LocalOidList::nextBatch(int32_t count, ObjIdArray& ids) {
  ids.clear();
  for (int32_t n = 0; n < count && cursor_ < this->count(); ++n, ++cursor_)
    ids.append((*this)[cursor_]);
  return ids.count() > 0;
}
