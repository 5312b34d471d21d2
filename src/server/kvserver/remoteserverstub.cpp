// Remote server stubs: a KvStub to another session server that marks the
// records it hands out with the server's name.
#include "remoteserverstub.h"

#include <cstdio>

#include "common/utils/environ.h"
#include "common/utils/zrassert.h"
#include "kvlog.h"
#include "serversettings.h"

namespace {

// The stub's settings: no identification of its own (see the header).
KvStub::Options remoteOptions() {
  KvStub::Options o;
  // The time-out is read from the settings each time a stub is built.
  o.requestTimeout = ServerSettings::instance().remoteTimeout;
  o.binary = true;
  o.distributed = false;
  o.compress = true;
  o.version = 740;
  o.identify = false;
  return o;
}

// Remote protocols above this one know codes 79 and 80.
const int32_t kLastWithoutRetrieve = 735;

}  // namespace

// serverName_ keeps the address text unless reverse resolution succeeds with a non-empty name.
RemoteServerStub::RemoteServerStub(const RString& addressText, int32_t port)
    : KvStub(addressText, port, remoteOptions()), address_(addressText), serverName_(addressText) {
  RString name;
  if (Environ::hostName(addressText, name) && name.length() > 0) serverName_ = name;
}

RemoteServerStub::~RemoteServerStub() {}

// The flag set here is what marks the stub as lost for the session's cache.
void RemoteServerStub::requestTimedOut(int32_t code) {
  timedOut_ = true;
  zr_tracef("RemoteServerStub: no reply to request %d from %s", int(code), address_.chars());
  logLimit("remote request time-out", "REMOTE_TIMEOUT", address_);
}

// The line is appended to whatever the record already holds.
void RemoteServerStub::markRecord(RString& record) const {
  record += "Serv=";
  record += serverName_;
  record += "\n";
}

// A failed request leaves the record unmarked.
bool RemoteServerStub::GetObject(ObjectID id, RString& record) {
  if (!KvStub::GetObject(id, record)) return false;
  markRecord(record);
  return true;
}

bool RemoteServerStub::GetAndLock(ObjectID id, RString& record) {
  if (!KvStub::GetAndLock(id, record)) return false;
  markRecord(record);
  return true;
}

// Records are marked even when the request reports failure, since some may have arrived.
bool RemoteServerStub::ObjectByIdQuery(ObjIdArray& ids, const RString& query, RStringArray& records,
                                       uint8_t flag) {
  const bool ok = KvStub::ObjectByIdQuery(ids, query, records, flag);
  for (int32_t k = 0; k < records.count(); ++k) markRecord(records[k]);
  return ok;
}

// The fallback goes through this class's GetObject, which already marks the record, and
// versionSelection is not sent.
bool RemoteServerStub::retrieveObject(ObjectID id, RString& record, uint32_t versionSelection) {
  if (protocolVersion() <= kLastWithoutRetrieve) return GetObject(id, record);
  if (!KvStub::retrieveObject(id, record, versionSelection)) return false;
  markRecord(record);
  return true;
}

// Returning the fallback directly avoids marking the records twice; its flag is 0 and
// versionSelection is dropped.
bool RemoteServerStub::retrieveObjectsByQuery(ObjIdArray& ids, const RString& query,
                                              RStringArray& records, uint32_t versionSelection) {
  if (protocolVersion() <= kLastWithoutRetrieve) return ObjectByIdQuery(ids, query, records, 0);
  const bool ok = KvStub::retrieveObjectsByQuery(ids, query, records, versionSelection);
  for (int32_t k = 0; k < records.count(); ++k) markRecord(records[k]);
  return ok;
}

ServerNode::ServerNode(uint32_t a, RemoteServerStub* s) : address(a), stub(s) {}

// The node owns the stub, so deleting the node closes the connection; a null stub prints an empty
// name.
ServerNode::~ServerNode() {
  zr_tracef("~ServerNode: 0x%08x %s", address, stub ? stub->serverName().chars() : "");
  delete stub;
}

RString dottedAddress(uint32_t a) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 0xffu, (a >> 16) & 0xffu,
                (a >> 8) & 0xffu, a & 0xffu);
  return RString(buf);
}

bool parseDottedAddress(const char* text, uint32_t& address) {
  if (text == nullptr) return false;
  uint32_t result = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    if (*p < '0' || *p > '9') return false;
    uint32_t v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + uint32_t(*p - '0');
      if (++digits > 3 || v > 255) return false;
      ++p;
    }
    result = (result << 8) | v;
  }
  if (*p != '\0') return false;
  address = result;
  return true;
}
