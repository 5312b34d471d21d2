// The executors that insert and remove versions of a document (codes 65,
// 66, 67 and 82) and the children of a container as records (code 81).
//
// Version executors work on sequences of the own server only and answer
// once: 38 for an id that cannot be mapped, 36 on a break, 37 for a
// sequence of another server, else the database's answer (8 when a failed
// request left no error state, so that a failure is never answered 0).
// Every version they delete leaves the full-text index and the document
// cache through deleteDcFt. A version's number is its record's first
// "ZR_Version" value read with parseConfigurationVersion ("0x10.010" is
// 16.8); a version without one ("experimental") is never deleted.
//
// Purge (67) deletes, in history order, every version numbered at most the
// limit; the first record it cannot read (8) or deletion it cannot make
// (the database's error) ends it, leaving what was deleted so far deleted.
// Free (82) reads every version first and deletes nothing unless one
// carries the kept number: a record it cannot read answers 8, and so does
// a kept number that no version carries (a wrong number, or the
// experimental version's (-1, -1)); then it deletes every other numbered
// version and frees the kept one.
//
// Children (81): own containers come from the database as records that
// each begin with 49 characters, "ObjectID=0x%08x\nZR_GOID=0x%08x 0x%08x";
// these are rewritten in place, with the same length, to the client's
// local id and the global id. A record that does not begin so, or that
// does not fit the text, answers 511 and nothing is written. The top level
// (id 0) and saved configurations come from PrepGetChildren as records of
// "ObjectID=" and, when the id maps back, "ZR_GOID=", then an empty line.
// Another server is asked for its object 2 instead of 0: by id below
// protocol 734 (records made here as above), as records from 734 (rebuilt:
// the "ObjectID" line replaced by the local id of the "ZR_GOID" value).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsexec_move.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"

using namespace kvsexec;

namespace {

// The database stub's error state after a failed request, never 0.
int32_t dbError(KVSReader& r) {
  const int32_t e = r.dbStub()->error();
  return e != 0 ? e : 8;
}

// Runs the version frame around work (which returns 0 or the code to
// answer): the four traces under the executor's name, the event tag, and
// 38, 36, 37 before any database request.
template <class Work>
int32_t versionFrame(KVSReader& r, const KvsRequest* q, const char* name, const char* tag,
                     Work work) {
  if (verbose_flag) zr_tracef("KVSReader::r_%s:", name);
  logEvent(tag);
  int32_t err = 0;
  if (!q->idsKnown)
    err = 38;
  else if (r.breakFlag())
    err = 36;
  else if (!isOwnServer(q->object.server))
    err = 37;
  if (err == 0) {
    if (verbose_flag) zr_tracef("    ...before DBStub::%s(...)", name);
    err = work();
    if (verbose_flag) zr_tracef("    ...after DBStub::%s(...)", name);
  }
  return err;
}

void endTrace(const char* name) {
  if (verbose_flag) zr_tracef("KVSReader::r_%s: end", name);
}

// One version of a sequence as its record tells it.
struct Version {
  ObjectID id;
  bool numbered = false;
  uint32_t major = 0;
  uint32_t minor = 0;
};

// Reads the version's record: false when it cannot be read.
bool readVersion(KVSReader& r, const ObjectID& id, Version& v) {
  RString record;
  if (!r.GetObject(id, record)) return false;
  v.id = id;
  RString number;
  v.numbered = valueOf(record, RString("ZR_Version="), number) &&
               parseConfigurationVersion(number, v.major, v.minor);
  return true;
}

// Deletes one version and its document's copies: 0 or the database error.
int32_t deleteVersion(KVSReader& r, const Version& v) {
  RString record;
  if (!r.dbStub()->deleteVersion(v.id, v.major, v.minor, record)) return dbError(r);
  r.deleteDcFt(record);
  return 0;
}

bool atMost(const Version& v, uint32_t major, uint32_t minor) {
  return v.major < major || (v.major == major && v.minor <= minor);
}

// ---- children -------------------------------------------------------------

// The reply's records: lengths[k] bytes of text each, one after another.
struct Records {
  std::vector<int32_t> lengths;
  RString text;

  void add(const RString& record) {
    lengths.push_back(record.length());
    text += record;
  }
  void clear() {
    lengths.clear();
    text = RString();
  }
};

const int32_t kIdLines = 49;  // "ObjectID=0x%08x\nZR_GOID=0x%08x 0x%08x"

bool hexAt(const char* p) {
  if (p[0] != '0' || p[1] != 'x') return false;
  for (int k = 2; k < 10; ++k) {
    const char c = p[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Whether the bytes at p (kIdLines of them, all readable) are the database's
// id lines; the child's id then goes to child.
bool idLinesAt(const char* p, uint32_t& child) {
  static const char kObject[] = "ObjectID=";
  static const char kGoid[] = "\nZR_GOID=";
  if (std::string(p, 9) != kObject || !hexAt(p + 9) || std::string(p + 19, 9) != kGoid ||
      !hexAt(p + 28) || p[38] != ' ' || !hexAt(p + 39))
    return false;
  child = static_cast<uint32_t>(std::strtoul(std::string(p + 11, 8).c_str(), nullptr, 16));
  return true;
}

// "ObjectID=<local>\n" and, when the local id maps back, "ZR_GOID=<global>\n",
// then the empty line; a global id of server 0 shows the own server address.
RString listedRecord(KVSReader& r, uint32_t local) {
  RString record = RString("ObjectID=") + idText(local) + "\n";
  GlobalOid g;
  if (r.oidMap().toGlobal(local, g)) {
    if (g.server == 0) g.server = ownServerAddress();
    record += RString("ZR_GOID=") + g.toString() + "\n";
  }
  return record + "\n";
}

// The own database's children of container (not 0), their id lines
// rewritten for the client. 0, the database's error, or 511 for a reply
// whose records do not begin with the id lines or do not fit its text.
int32_t ownChildren(KVSReader& r, const GlobalOid& container, Records& out) {
  if (verbose_flag) zr_tracef("    ...before DBStub::RetrieveChildren(...)");
  int32_t count = 0;
  DbLengths lengths;
  RString text;
  if (!r.dbStub()->retrieveChildren(ObjectID(container.id), count, lengths, text))
    return dbError(r);
  if (count < 0 || count > lengths.count()) return 511;
  const uint32_t server = container.server != 0 ? container.server : ownServerAddress();
  std::string rewritten(text.chars(), static_cast<size_t>(text.length()));
  int32_t offset = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t length = lengths[k];
    if (length < kIdLines || length > text.length() - offset) return 511;
    uint32_t child = 0;
    if (!idLinesAt(rewritten.data() + offset, child)) return 511;
    char lines[kIdLines + 1];
    const uint32_t local = r.oidMap().toLocal(GlobalOid(container.server, child));
    const int n = std::snprintf(lines, sizeof lines, "ObjectID=0x%08x\nZR_GOID=0x%08x 0x%08x",
                                local, server, child);
    ZR_ASSERT(n == kIdLines, "r_RetrieveChildren: id lines of another length",
              "kvsexec_versionops");
    rewritten.replace(static_cast<size_t>(offset), kIdLines, lines, kIdLines);
    out.lengths.push_back(length);
    offset += length;
  }
  out.text = RString(rewritten.data(), static_cast<int32_t>(rewritten.size()));
  return 0;
}

// The top level or a saved configuration's children through PrepGetChildren.
int32_t listedChildren(KVSReader& r, const GlobalOid& container, Records& out) {
  GlobalOid g = container;
  ObjIdArray ids;
  const int32_t err = r.PrepGetChildren(g, ids);
  if (err != 0) return err;
  for (int32_t k = 0; k < ids.count(); ++k) out.add(listedRecord(r, ids[k].value()));
  return 0;
}

// A record of another server rebuilt for the client: its "ObjectID" line
// dropped, the "ZR_GOID" line preceded by "ObjectID=" and the local id of
// its global id, every other line as name "=" value; an empty line ends it.
RString rebuiltRecord(KVSReader& r, const RString& record) {
  RString out;
  RString name, value;
  int32_t pos = 0;
  while (nextAttribute(record, pos, name, value)) {
    if (name == "ObjectID") continue;
    if (name == "ZR_GOID")
      out += RString("ObjectID=") + idText(r.oidMap().toLocal(GlobalOid(value))) + "\n";
    out += name + "=" + value + "\n";
  }
  return out + "\n";
}

int32_t remoteChildren(KVSReader& r, const GlobalOid& container, Records& out) {
  RemoteServerStub* stub = r.getRemoteStub(container.server);
  if (stub == nullptr) return 34;
  const ObjectID id(container.id == 0 ? 2u : container.id);
  if ((stub->protocolVersion() & 0x3fff) < 734) {
    ObjIdArray ids;
    if (!stub->children(id, ids)) return stub->error() != 0 ? stub->error() : 8;
    for (int32_t k = 0; k < ids.count(); ++k) {
      const GlobalOid g(container.server, ids[k].value());
      out.add(RString("ObjectID=") + idText(r.oidMap().toLocal(g)) + "\nZR_GOID=" + g.toString() +
              "\n\n");
    }
    return 0;
  }
  RStringArray records;
  if (!stub->retrieveChildren(id, records)) return stub->error() != 0 ? stub->error() : 8;
  for (int32_t k = 0; k < records.count(); ++k) out.add(rebuiltRecord(r, records[k]));
  return 0;
}

}  // namespace

void KVSReader::r_InsertVersion(KvsRequest* q) {
  const char name[] = "InsertVersion";
  ObjectID made;
  const int32_t err = versionFrame(*this, q, name, "TIVN", [&] {
    return dbStub()->insertVersion(ObjectID(q->object.id), q->number1, q->number2, q->text1,
                                   q->text2, made)
               ? 0
               : dbError(*this);
  });
  const uint32_t local = err == 0 ? oidMap().toLocal(GlobalOid(q->object.server, made.value())) : 0;
  writer()->sendHdrErrId(q->clientRequestNumber, 65, err, local);
  endTrace(name);
}

void KVSReader::r_DeleteVersion(KvsRequest* q) {
  const char name[] = "DeleteVersion";
  const int32_t err = versionFrame(*this, q, name, "TDVN", [&] {
    Version v;
    v.id = ObjectID(q->object.id);
    v.major = q->number1;
    v.minor = q->number2;
    return deleteVersion(*this, v);
  });
  const uint32_t local = err == 0 ? oidMap().toLocal(GlobalOid(q->object.server, 0)) : 0;
  writer()->sendHdrErrId(q->clientRequestNumber, 66, err, local);
  endTrace(name);
}

void KVSReader::r_PurgeVersions(KvsRequest* q) {
  const char name[] = "PurgeVersions";
  const int32_t err = versionFrame(*this, q, name, "TPVS", [&] {
    ObjIdArray history;
    if (!dbStub()->getVersionHistory(ObjectID(q->object.id), history)) return 44;
    for (int32_t k = 0; k < history.count(); ++k) {
      Version v;
      if (!readVersion(*this, history[k], v)) return 8;
      if (!v.numbered || !atMost(v, q->number1, q->number2)) continue;
      if (const int32_t e = deleteVersion(*this, v)) return e;
    }
    return 0;
  });
  writer()->sendHdrErr(q->clientRequestNumber, 67, err);
  endTrace(name);
}

void KVSReader::r_FreeVersion(KvsRequest* q) {
  const char name[] = "FreeVersion";
  ObjectID kept;
  const int32_t err = versionFrame(*this, q, name, "TFVN", [&] {
    ObjIdArray history;
    if (!dbStub()->getVersionHistory(ObjectID(q->object.id), history)) return 44;
    std::vector<Version> versions(static_cast<size_t>(history.count()));
    bool found = false;
    for (int32_t k = 0; k < history.count(); ++k) {
      Version& v = versions[static_cast<size_t>(k)];
      if (!readVersion(*this, history[k], v)) return 8;
      if (v.numbered && v.major == q->number1 && v.minor == q->number2) {
        kept = v.id;
        found = true;
      }
    }
    // Nothing is deleted for a version that is not there.
    if (!found) return 8;
    for (const Version& v : versions) {
      if (!v.numbered || v.id == kept) continue;
      if (const int32_t e = deleteVersion(*this, v)) return e;
    }
    return dbStub()->freeVersion(kept, q->number1, q->number2) ? 0 : dbError(*this);
  });
  const uint32_t local = err == 0 ? oidMap().toLocal(GlobalOid(q->object.server, kept.value())) : 0;
  writer()->sendHdrErrId(q->clientRequestNumber, 82, err, local);
  endTrace(name);
}

void KVSReader::r_RetrieveChildren(KvsRequest* q) {
  if (verbose_flag) zr_tracef("KVSReader::r_RetrieveChildren:");
  logEvent("TRCH");
  Records records;
  int32_t err = 0;
  const GlobalOid& container = q->object;
  if (!q->idsKnown)
    err = 38;
  else if (breakFlag())
    err = 36;
  else if (isOwnServer(container.server) && container.id != 0)
    err = ownChildren(*this, container, records);
  else if (isOwnServer(container.server) || isConfigurationServer(container.server))
    err = listedChildren(*this, container, records);
  else
    err = remoteChildren(*this, container, records);
  if (err != 0) records.clear();
  writer()->sendHdrErrRecords(q->clientRequestNumber, 81, err,
                              static_cast<int32_t>(records.lengths.size()), records.lengths.data(),
                              records.text);
  if (verbose_flag) zr_tracef("KVSReader::r_RetrieveChildren: end");
}
