// The executor frame: kinds of global id, id texts, the client record forms,
// and the single-object retrieval executors (codes 7 and 79).
#include <cstdio>
#include <cstring>
#include <string>

#include "common/kestova/goid.h"
#include "common/kestova/kvwhat.h"
#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsops.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"
#include "server/kvserver/serversettings.h"

namespace kvsexec {

// Returns the configured server id; used wherever server 0 must be shown as a real address.
uint32_t ownServerAddress() { return ServerSettings::instance().serverId; }

// Server 0 always counts as own; otherwise the server must equal the configured id or be one of
// the listed own addresses.
bool isOwnServer(uint32_t server) {
  if (server == 0) return true;
  const ServerSettings& s = ServerSettings::instance();
  return server == s.serverId || s.ownAddresses.contains(ObjectID(server));
}

// Answers 0 in default-server mode or when the serving server is own; a "GOid=" value is checked
// before "ServId=", so a record with both is judged by its GOid.
uint32_t servingServer(const OidMap& map, const RString& record) {
  if (map.isDefaultServer()) return 0;
  RString value;
  if (valueOf(record, "GOid=", value)) {
    const GlobalOid g(value);
    return isOwnServer(g.server) ? 0 : g.server;
  }
  if (valueOf(record, "ServId=", value)) {
    const uint32_t server = ObjectID(value).value();
    return isOwnServer(server) ? 0 : server;
  }
  return 0;
}

// The order of tests decides the kind: (0,0) is the root before the own test, and since server 0
// is own, (0,5) is kOwn; id 0 on another server is kRemoteRoot even on a configuration server.
IdKind kindOf(const GlobalOid& g) {
  if (g.server == 0 && g.id == 0) return kRoot;
  if (isOwnServer(g.server)) return kOwn;
  if (g.id == 0) return kRemoteRoot;
  if (isConfigurationServer(g.server)) return kConfiguration;
  return kRemote;
}

// Always ten characters, e.g. 255 gives "0x000000ff"; the 16-byte buffer holds them with the
// terminator.
RString idText(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", value);
  return RString(buf);
}

// E.g. server 1 and id 2 give "RemoteID=0x00000001 0x00000002".
RString remoteIdText(const GlobalOid& g) {
  return RString("RemoteID=") + idText(g.server) + " " + idText(g.id);
}

// False when the record has no "RemoteID=" value or an empty one; out is then left unchanged.
bool remoteIdOf(const RString& record, GlobalOid& out) {
  RString value;
  if (!valueOf(record, "RemoteID=", value) || value.length() == 0) return false;
  out = GlobalOid(value);
  return true;
}

// True only when the text contains none of "||", "&&" or "&!".
bool hintIsQuerySafe(const RString& text) {
  const std::string s(text.chars(), static_cast<size_t>(text.length()));
  return s.find("||") == std::string::npos && s.find("&&") == std::string::npos &&
         s.find("&!") == std::string::npos;
}

// The text up to its first newline, or the whole text when it has none.
RString firstLine(const RString& text) {
  const char* p = text.chars();
  const char* nl = std::strchr(p, '\n');
  return nl ? RString(p, static_cast<int>(nl - p)) : text;
}

// Drops the first eleven characters of the answer; an answer of eleven or fewer gives an empty
// text.
RString identityTextOf(const RString& answer) {
  return answer.length() > 11 ? answer.substrFrom(11) : RString();
}

}  // namespace kvsexec

using namespace kvsexec;

// Appends to out without clearing it, leaves out the "Path" line and tags the name with the
// server, e.g. Name=Doc on server 1 becomes "Name=Doc-0x00000001".
void makeDummyRecord(const RString& record, uint32_t server, RString& out) {
  int32_t pos = 0;
  RString name, value;
  while (nextAttribute(record, pos, name, value)) {
    if (name == "Path") continue;
    out += name;
    out += '=';
    out += value;
    if (name == "Name") {
      out += '-';
      out += idText(server);
    }
    out += '\n';
  }
}

// On a match the line is rewritten as name, space, version and suffix; otherwise it is left as it
// was.
bool parseClientWhat(RString& line) {
  KVWhat what(line);
  if (!what.ok()) {
    if (verbose_flag) std::fprintf(stderr, "parseClientWhat(): did not match: %s\n", line.chars());
    return false;
  }
  line = what.name() + " " + what.version() + what.suffix();
  return true;
}

namespace {

// The "GOid=" line of an identity: server 0 is written as the own address.
RString goidLine(const GlobalOid& identity) {
  // A copy, so the caller's identity keeps server 0 while the line shows the own address.
  GlobalOid shown = identity;
  if (shown.server == 0) shown.server = ownServerAddress();
  return RString("GOid=") + shown.toString() + "\n";
}

// The record's lines in order, without those whose name is dropA or dropB
// (null: none), up to the first line without "=".
RString linesWithout(const RString& record, const char* dropA, const char* dropB) {
  RString out;
  int32_t pos = 0;
  RString name, value;
  while (nextAttribute(record, pos, name, value)) {
    if ((dropA && name == dropA) || (dropB && name == dropB)) continue;
    out += name;
    out += '=';
    out += value;
    out += '\n';
  }
  return out;
}

}  // namespace

// The record's ObjectID is replaced by the local id mapped from the identity and its GOid line is
// moved to the end; the other lines keep their order.
RString& KVSReader::clientRecord(const GlobalOid& identity, RString& record) {
  RString out = RString("ObjectID=") + idText(oidMap().toLocal(identity)) + "\n";
  out += linesWithout(record, "ObjectID", "GOid");
  out += goidLine(identity);
  record = out;
  return record;
}

// Unlike clientRecord, the ObjectID stays as the record gives it; only the GOid line is rewritten.
RString& KVSReader::clientRecordDefault(const GlobalOid& identity, RString& record) {
  RString out = linesWithout(record, "GOid", nullptr);
  out += goidLine(identity);
  record = out;
  return record;
}

RString& KVSReader::clientRecordOfMode(const GlobalOid& identity, RString& record) {
  return oidMap().isDefaultServer() ? clientRecordDefault(identity, record)
                                    : clientRecord(identity, record);
}

namespace {

// GetObject (retrieve false) and RetrieveObject (true): one record of any
// kind of id; the error and the record (when the error is 0).
int32_t fetchOne(KVSReader& r, KvsRequest* q, bool retrieve, RString& record) {
  const char* who = retrieve ? "KVSReader::r_RetrieveObject()" : "KVSReader::r_GetObject()";
  const GlobalOid g = q->object;
  DBStub* db = r.dbStub();
  // Only a retrieval passes the request's selection on.
  auto fetchOwn = [&](uint32_t id, RString& out) {
    return retrieve ? r.retrieveObject(ObjectID(id), out, q->selection)
                    : r.GetObject(ObjectID(id), out);
  };
  // A failure never answers 0: 8 stands in when the database left no error state.
  auto dbError = [&] { return db->error() != 0 ? db->error() : 8; };
  switch (kindOf(g)) {
    case kRoot:
      if (verbose_flag) std::fprintf(stderr, "%s: zephroot\n", who);
      // A fixed record, shaped in the session's mode with the root identity (0,0).
      record = kKvsRootRecord;
      r.clientRecordOfMode(GlobalOid(0, 0), record);
      return 0;
    case kOwn: {
      if (verbose_flag) std::fprintf(stderr, "%s: local\n", who);
      if (!fetchOwn(g.id, record)) return dbError();
      GlobalOid identity(0, g.id);
      // In default-server mode the own identity is kept; otherwise a RemoteID in the record
      // becomes the identity, so the client sees the object it stands for.
      if (r.oidMap().isDefaultServer()) {
        r.clientRecordDefault(identity, record);
      } else {
        GlobalOid remote;
        if (remoteIdOf(record, remote)) identity = remote;
        r.clientRecord(identity, record);
      }
      return 0;
    }
    case kRemoteRoot: {
      if (verbose_flag) std::fprintf(stderr, "%s: remote\n", who);
      const int32_t err = r.remoteRootRecord(g.server, record);
      if (err != 0) return err;
      // The client's local id for the remote root comes from number1, not from the mapping.
      record = RString("ObjectID=") + idText(q->number1) + "\n" + record;
      r.clientRecord(g, record);
      return 0;
    }
    case kConfiguration: {
      if (verbose_flag) std::fprintf(stderr, "%s: configuration\n", who);
      ConfigurationStore& store = r.configurationStore();
      if (!store.retrieveObject(GOid(g.id, g.server), record))
        return store.error() != 0 ? store.error() : 8;
      record = RString("ObjectID=") + idText(g.id) + "\n" + record;
      r.clientRecord(g, record);
      // The destination ids inside the configuration record are mapped after the record itself is
      // shaped.
      r.mapGDestToLocal(record);
      return 0;
    }
    case kRemote:
      break;
  }
  // Reached only for kRemote; the other kinds return in the switch.
  if (verbose_flag) std::fprintf(stderr, "%s: remote, not root\n", who);
  RemoteServerStub* stub = r.getRemoteStub(g.server);
  if (!stub) return 34;
  const bool ok = retrieve ? stub->retrieveObject(ObjectID(g.id), record, q->selection)
                           : stub->GetObject(ObjectID(g.id), record);
  if (!ok) return stub->error();
  // Destinations are mapped before the RemoteID is read, so the lookup below sees the mapped
  // record.
  r.mapDestToLocal(g.server, record);
  GlobalOid remote;
  if (!remoteIdOf(record, remote)) {
    r.clientRecord(g, record);
  } else if (isOwnServer(remote.server)) {
    // The other server's object stands for one of ours: show ours.
    RString local;
    // The own object replaces the other server's record entirely, with a database failure answered
    // as for own objects.
    if (!fetchOwn(remote.id, local)) return dbError();
    record = local;
    r.clientRecord(GlobalOid(ownServerAddress(), remote.id), record);
  } else {
    r.clientRecord(remote, record);
  }
  return 0;
}

}  // namespace

void KVSReader::r_GetObject(KvsRequest* q) {
  if (verbose_flag) std::fprintf(stderr, "KVSReader::r_GetObject()\n");
  logEvent("TGOB");
  RString record;
  // 38 when the request's ids could not be mapped; the record goes out only with error 0.
  int32_t err = q->idsKnown ? 0 : 38;
  if (err == 0) {
    if (verbose_flag) std::fprintf(stderr, "KVSReader::r_GetObject(): selecting operation\n");
    err = fetchOne(*this, q, false, record);
    if (verbose_flag) std::fprintf(stderr, "KVSReader::r_GetObject(): done with operation\n");
  }
  writer()->sendGetObject(q->clientRequestNumber, err, err == 0 ? record : RString());
}

void KVSReader::r_RetrieveObject(KvsRequest* q) {
  if (verbose_flag) std::fprintf(stderr, "KVSReader::r_RetrieveObject()\n");
  logEvent("TGOB");
  RString record;
  int32_t err = q->idsKnown ? 0 : 38;
  if (err == 0) err = fetchOne(*this, q, true, record);
  writer()->sendHdrErrString(q->clientRequestNumber, 79, err, err == 0 ? record : RString());
}

void KVSReader::setConfigurationAccess(ZRXConfigurationAccess* access) {
  // Takes ownership of access: the old store is deleted before the access it was built on, and a
  // new store is built on the new access.
  ZR_ASSERT(access != nullptr, "KVSReader::setConfigurationAccess(): no access",
            "src/server/kvserver/kvsexec_frame");
  delete store_;
  delete access_;
  access_ = access;
  installStore_();
}

void KVSReader::installStore_() {
  store_ = new ConfigurationStore(access_);
  // The store obtains its reader from this session's configurationReader().
  store_->setReaderSource([this] { return configurationReader(); });
}

namespace {

// The "Group=" values of a groups answer, added to groups.
void addGroupLines(const RString& text, RStringSet& groups) {
  // Values already in groups are not added twice.
  RStringSet values;
  allValuesOf(text, RString("Group="), values);
  groups.unite(values);
}

}  // namespace

// Unidentified or nameless sessions read as "anonymous" and system users as "system", both without
// group lookups; otherwise groupsA is the identity's groups plus those of lookup 0, and groupsB is
// groupsA plus those of lookup 1; a failed lookup adds nothing.
ConfigurationReader KVSReader::configurationReader() {
  ConfigurationReader r;
  if (!identified || identityName.length() == 0) {
    r.user = "anonymous";
    return r;
  }
  if (systemUser) {
    r.user = "system";
    return r;
  }
  r.user = identityName;
  r.groupsA = identityGroups;
  RString text;
  if (dbStub()->getGroupsOfUser(identityName, 0, text)) addGroupLines(text, r.groupsA);
  r.groupsB = r.groupsA;
  // Cleared so the second lookup's groups are not mixed with the first answer's.
  text = RString();
  if (dbStub()->getGroupsOfUser(identityName, 1, text)) addGroupLines(text, r.groupsB);
  return r;
}
