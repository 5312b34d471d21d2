// The session's object operations: locks, records with their link
// destinations mapped to session ids, record lists in batches (local,
// remote and saved configurations), deletion with the clean-up of the
// full-text index and the document cache, and the children of a collection
// wherever it lives.
#include "kvsops.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/kestova/goid.h"
#include "common/kestova/recordtext.h"
#include "common/server/query.h"
#include "common/utils/environ.h"
#include "common/utils/zrassert.h"
#include "kvconfiguration.h"
#include "kvlog.h"
#include "kvsreader.h"
#include "remoteserverstub.h"
#include "serversettings.h"

// Wraps the database stub for one session's object access. Every record read by a lock, a single
// get or a batch passes through mapDestToLocal, which rewrites Dest lines into local ids plus a
// GDest line, and then through addAnchorKind, which adds TAnchor lines for databases older than
// version 7. Locks not taken for update are recorded in lockList, and the IfNotHeld helpers
// release a database lock only when its id is not listed there. Batch fetches go in chunks of
// MAXRECEIVE, filter records through a parsed query and write the delivered ids back into ids.
// Remote servers are reached through a RemoteServerStub, and servers whose top byte is 0xff
// through the configuration store.
const char kKvsRootRecord[] =
    "ObjectID=0x00000000\nType=Document\nDocumentType=collection\nTitle=en:Zeph "
    "Root\nName=zephroot\n";

// Compares the unsigned object ids only, so items from different servers that share an id sort as
// equal.
bool ObjectRecordItem::lessThan(const IntrusiveListNode* other) const {
  return id < static_cast<const ObjectRecordItem*>(other)->id;
}

namespace {

const uint32_t kConfigurationTop = 0xff000000u;

// Every bit of the top byte must be set: 0xff000012 names a saved configuration, while 0xfe000012
// does not.
bool isConfiguration(uint32_t server) { return (server & kConfigurationTop) == kConfigurationTop; }

RString hexId(uint32_t v) {
  char buf[16];
  // Writes 0x and eight lowercase hex digits, so 0x1a becomes 0x0000001a; the ten characters and
  // the terminator fit in the buffer.
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return RString(buf);
}

// One "name=value" line of a record from pos; false at the end of the text
// or at a line without "=" (the rebuilding of a record stops there).
bool nextLine(const RString& record, int& pos, RString& name, RString& value) {
  const int length = record.length();
  if (pos >= length) return false;
  // A last line without a newline ends at the text's end.
  int end = record.index('\n', pos);
  if (end < 0) end = length;
  const int eq = record.index('=', pos);
  // An '=' that appears only on a later line counts as no '=' on this line.
  if (eq < 0 || eq >= end) return false;
  name = RString(record.chars() + pos, eq - pos);
  value = RString(record.chars() + eq + 1, end - eq - 1);
  // pos moves past the newline. After a last line without one, pos becomes length+1, and the next
  // call treats that as the end.
  pos = end + 1;
  return true;
}

void appendLine(RString& out, const RString& name, const RString& value) {
  out += name;
  out += '=';
  out += value;
  out += '\n';
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "0x%08x 0x%08x" exactly (hex digits of either case).
bool parseGlobalText(const RString& text, GlobalOid& out) {
  // 21 characters are 0x and 8 digits, a blank, then 0x and 8 digits, as in '0x0000abcd
  // 0x00000012'. Any other length is refused before a character is read.
  if (text.length() != 21) return false;
  const char* p = text.chars();
  if (p[0] != '0' || p[1] != 'x' || p[10] != ' ' || p[11] != '0' || p[12] != 'x') return false;
  for (int k = 0; k < 8; ++k)
    if (!isHex(p[2 + k]) || !isHex(p[13 + k])) return false;
  out = GlobalOid(text);
  return true;
}

// The record k of a records reply (lengths in order, texts concatenated);
// false when the lengths run past the text.
bool cutRecord(const RString& text, const DbLengths& lengths, int32_t k, int& offset,
               RString& record) {
  const int32_t len = lengths[k];
  // A negative length, or one that runs past the concatenated text, stops the caller's loop.
  // offset advances only on success, so after record k it points at record k+1.
  if (len < 0 || offset + len > text.length()) return false;
  record = RString(text.chars() + offset, len);
  offset += len;
  return true;
}

bool traceDeletion() {
  const KvConfiguration* c = KvConfiguration::instance();
  // Deletion failures are traced when verbose_flag is set or the configuration has debug on; a
  // missing configuration instance counts as off.
  return verbose_flag || (c != nullptr && c->debug());
}

}  // namespace

// ---- batch sizes --------------------------------------------------------

// MAXRECEIVE and MAXINCOLL below 1 count as 1: a batch always makes progress.
int32_t KVSReader::maxReceive_() const {
  // The setting is read on every call, so a change in ServerSettings applies from the next batch
  // on.
  const int32_t n = ServerSettings::instance().maxReceive;
  return n < 1 ? 1 : n;
}

int32_t KVSReader::maxInColl_() const {
  const int32_t n = ServerSettings::instance().maxInColl;
  return n < 1 ? 1 : n;
}

// ---- locks --------------------------------------------------------------

bool KVSReader::lock_(bool version, bool forUpdate, const ObjectID& id, RString& record) {
  DBStub* db = dbStub();
  // version selects the versioned lock and unlock pair; forUpdate keeps the id out of lockList.
  const bool ok = version ? db->ZR_LOCK_VERSION(id, record) : db->GetAndLock(id, record);
  if (!ok) return false;
  // Only ordinary locks are recorded, so unlock and unlockVersion can later remove them, and the
  // IfNotHeld helpers leave them in place.
  if (!forUpdate) lockList.insert(id);
  // Dest lines are rewritten with this server's number before the anchor kind is added, as in
  // every other read.
  mapDestToLocal(ServerSettings::instance().serverId, record);
  if (addAnchorKind(id, record)) return true;
  // The record cannot be completed: the lock goes again.
  if (!forUpdate) {
    if (version)
      unlockVersion(id);
    else
      unlock(id);
  } else if (!lockList.contains(id)) {
    if (version)
      db->ZR_UNLOCK_VERSION(id);
    else
      db->UNLOCK(id);
  }
  return false;
}

bool KVSReader::GetAndLock(const ObjectID& id, RString& record) {
  return lock_(false, false, id, record);
}
bool KVSReader::lockVersion(const ObjectID& id, RString& record) {
  return lock_(true, false, id, record);
}
bool KVSReader::GetAndLockForUpdate(const ObjectID& id, RString& record) {
  return lock_(false, true, id, record);
}
bool KVSReader::lockVersionForUpdate(const ObjectID& id, RString& record) {
  return lock_(true, true, id, record);
}

void KVSReader::unlock(const ObjectID& id) {
  dbStub()->UNLOCK(id);
  lockList.remove(id);
}

void KVSReader::unlockVersion(const ObjectID& id) {
  dbStub()->ZR_UNLOCK_VERSION(id);
  lockList.remove(id);
}

void KVSReader::unlockIfNotHeld(const ObjectID& id) {
  // Meant for releasing after a for-update lock: the database lock stays while lockList still
  // records an ordinary lock on the id.
  if (!lockList.contains(id)) dbStub()->UNLOCK(id);
}

void KVSReader::unlockVersionIfNotHeld(const ObjectID& id) {
  if (!lockList.contains(id)) dbStub()->ZR_UNLOCK_VERSION(id);
}

// ---- records ------------------------------------------------------------

bool KVSReader::GetObject(const ObjectID& id, RString& record) {
  if (!dbStub()->GetObject(id, record)) return false;
  mapDestToLocal(ServerSettings::instance().serverId, record);
  // If addAnchorKind cannot complete the record, the read fails even though the database returned
  // it.
  return addAnchorKind(id, record);
}

bool KVSReader::retrieveObject(const ObjectID& id, RString& record, uint32_t selection) {
  if (!dbStub()->retrieveObject(selection, id, record)) return false;
  mapDestToLocal(ServerSettings::instance().serverId, record);
  return addAnchorKind(id, record);
}

// Rebuilds the record line by line. Each Dest line with a nonzero 0x value becomes two lines: Dest
// with the local id from oidMap, and GDest with the global server and the original id. For
// example, with server 5, 'Dest=0x00000010' becomes 'Dest=0x<local>' followed by 'GDest=0x00000005
// 0x00000010'. A server of 0 is passed to oidMap as 0, but this server's id is written into GDest.
void KVSReader::mapDestToLocal(uint32_t server, RString& record) {
  // The search needs a newline before Dest, so a record whose only Dest is on the first line is
  // returned unchanged.
  if (record.index("\nDest=0x") < 0) return;
  const uint32_t globalServer = server != 0 ? server : ServerSettings::instance().serverId;
  const char* p = record.chars();
  const int length = record.length();
  RString out;
  out.reserve(length + 64);
  int pos = 0;
  while (pos < length) {
    // Both searches are bounded by length-pos, so they never read past the record.
    const char* nl = static_cast<const char*>(std::memchr(p + pos, '\n', size_t(length - pos)));
    const int end = nl ? int(nl - p) : length;
    const char* eq = static_cast<const char*>(std::memchr(p + pos, '=', size_t(end - pos)));
    if (eq == nullptr) break;  // the rebuilding stops at a line without "="
    const int nameLength = int(eq - (p + pos));
    // end-pos>7 requires 'Dest=0x' and at least one more character. The id text runs from after
    // '=' to the line end, which is end-pos-5 characters.
    if (nameLength == 4 && std::memcmp(p + pos, "Dest", 4) == 0 && end - pos > 7 && eq[1] == '0' &&
        eq[2] == 'x') {
      const ObjectID id(RString(eq + 1, end - pos - 5));
      // Lines with a zero id, and lines whose name is not exactly Dest, are copied unchanged.
      if (id.value() != 0) {
        const LocalOid local = oidMap().toLocal(GlobalOid(server, id.value()));
        char lines[64];
        const int n = std::snprintf(lines, sizeof lines, "Dest=0x%08x\nGDest=0x%08x 0x%08x\n",
                                    local, globalServer, id.value());
        out.append(lines, n);
        pos = end + 1;
        continue;
      }
    }
    out.append(p + pos, end - pos);
    // Every copied line ends with a newline, so a last line that had none gains one.
    out += '\n';
    pos = end + 1;
  }
  record = out;
}

// Meant for records from the configuration store, which already carry GDest. The value of the last
// GDest line is mapped to a local id and written into every Dest line, and all other lines are
// copied. A single malformed GDest value leaves the record untouched.
void KVSReader::mapGDestToLocal(RString& record) {
  if (record.index("\nGDest=") < 0) return;
  GlobalOid target;
  RString name, value;
  int pos = 0;
  while (nextLine(record, pos, name, value))
    if (name == "GDest" && !parseGlobalText(value, target)) return;
  const LocalOid local = oidMap().toLocal(target);
  RString out;
  pos = 0;
  while (nextLine(record, pos, name, value)) {
    if (name == "Dest")
      appendLine(out, name, hexId(local));
    else
      appendLine(out, name, value);
  }
  record = out;
}

bool KVSReader::addAnchorKind(const ObjectID& id, RString& record) {
  DBStub* db = dbStub();
  // Records from a database of version 7 or later are returned unchanged.
  if (db->version() >= 7) return true;
  RString type;
  // Only Anchor records that have no TAnchor line are completed.
  if (!valueOf(record, RString("Type="), type) || type != "Anchor") return true;
  RString kind;
  if (valueOf(record, RString("TAnchor="), kind)) return true;
  DbLinkList links;
  const int32_t n = db->GetLinkBySrc(id, links);
  // An anchor with exactly one outgoing link becomes a source anchor. Its Dest is the link's
  // destination; for a link without a destination, the Hint is taken from the link's own record
  // instead. Any other result, a failed query included, makes it a destination anchor.
  if (n == 1 && links.count() == 1) {
    const ObjectID destination = links[0].destination;
    if (destination.value() != 0) {
      record += "TAnchor=Src\nDest=" + destination.toString() + "\n";
    } else {
      RString linkRecord;
      // This is the only failure: it makes the callers drop the record or give the lock back.
      if (!db->GetObject(links[0].link, linkRecord)) return false;
      record += "TAnchor=Src\nHint=" + valueOf(linkRecord, RString("Hint=")) + "\n";
    }
  } else {
    record += "TAnchor=Dest\n";
  }
  return true;
}

// ---- record lists -------------------------------------------------------

int32_t KVSReader::fetchLocal_(bool retrieve, const RString& queryText, ObjIdArray& ids,
                               IntrusiveList& list, uint32_t flagOrSelection) {
  if (ids.count() == 0) return 0;
  const bool filtered = queryText.length() > 0;
  if (filtered && query_too_deep(queryText)) {
    ids.clear();
    // A query too deep to read clears ids and returns 23 before the database is asked anything.
    return 23;
  }
  std::unique_ptr<query> tree;
  if (filtered) tree.reset(parse_query(queryText));
  const uint32_t serverId = ServerSettings::instance().serverId;
  ObjIdArray delivered;
  int32_t start = 0;
  // Id 0 in the first position is never sent to the database. Outside the default server it is
  // delivered as the fixed root record; on the default server it is dropped.
  if (ids[0].value() == 0) {
    start = 1;
    if (!oidMap().isDefaultServer()) {
      list.append(new ObjectRecordItem(0, 0, RString(kKvsRootRecord)));
      delivered.insert(ObjectID(0u));
    }
  }
  // For example, 250 ids with a MAXRECEIVE of 100 go in batches of 100, 100 and 50.
  const int32_t batch = maxReceive_();
  int32_t result = 0;
  for (int32_t k = start; k < ids.count(); k += batch) {
    // A break stops before the next batch and returns 36; items already appended stay in list, and
    // their ids stay in ids.
    if (breakFlag_) {
      result = 36;
      break;
    }
    const int32_t n = ids.count() - k < batch ? ids.count() - k : batch;
    ObjIdArray part(ids, k, n);
    DbLengths lengths;
    RString text;
    if (retrieve)
      dbStub()->retrieveObjects(flagOrSelection, part, lengths, text);
    else
      dbStub()->GetObjects(int32_t(flagOrSelection), part, lengths, text);
    int offset = 0;
    // The loop stops at the shorter of the ids sent and the lengths returned, so a short reply
    // leaves the trailing ids out.
    for (int32_t r = 0; r < part.count() && r < lengths.count(); ++r) {
      RString record;
      if (!cutRecord(text, lengths, r, offset, record)) break;
      // The filter sees the record before its Dest lines are rewritten. If parse_query yields no
      // tree, a filtered fetch delivers nothing.
      if (filtered && !(tree && tree->examine(record))) continue;
      mapDestToLocal(serverId, record);
      if (!addAnchorKind(part[r], record)) continue;
      list.append(new ObjectRecordItem(0, part[r].value(), record));
      delivered.insert(part[r]);
    }
  }
  // ids is replaced by the delivered ids, which is how callers learn what passed the filter. A
  // database call that fails for a batch changes only which ids are delivered, not the returned
  // code.
  ids = delivered;
  return result;
}

int32_t KVSReader::fetchObjectList(const RString& queryText, ObjIdArray& ids, IntrusiveList& list,
                                   int32_t flag) {
  return fetchLocal_(false, queryText, ids, list, uint32_t(flag));
}

int32_t KVSReader::fetchObjectList_retrieve(const RString& queryText, ObjIdArray& ids,
                                            IntrusiveList& list, uint32_t selection) {
  return fetchLocal_(true, queryText, ids, list, selection);
}

int32_t KVSReader::fetchRemote_(bool retrieve, const RString& queryText, uint32_t server,
                                ObjIdArray& ids, IntrusiveList& list, uint32_t flagOrSelection) {
  if (ids.count() == 0) return 0;
  // Refused here as the local road refuses it, whoever holds the objects.
  if (queryText.length() > 0 && query_too_deep(queryText)) return 23;
  // A plain remote server applies the query itself. Records are paired with ids by position, so a
  // reply with fewer records leaves the trailing ids without items, and ids is not narrowed.
  if (!isConfiguration(server)) {
    RemoteServerStub* stub = getRemoteStub(server);
    if (stub == nullptr) return 34;
    RStringArray records;
    const bool ok = retrieve
                        ? stub->retrieveObjectsByQuery(ids, queryText, records, flagOrSelection)
                        : stub->ObjectByIdQuery(ids, queryText, records, uint8_t(flagOrSelection));
    // The stub's error is returned, but any records received with it are still appended.
    const int32_t result = ok ? 0 : stub->error();
    for (int32_t k = 0; k < records.count() && k < ids.count(); ++k) {
      RString record = records[k];
      mapDestToLocal(server, record);
      list.append(new ObjectRecordItem(server, ids[k].value(), record));
    }
    return result;
  }
  // A saved configuration is read from the configuration store and filtered here.
  const bool filtered = queryText.length() > 0;
  std::unique_ptr<query> tree;
  if (filtered) tree.reset(parse_query(queryText));
  GOidVector wanted;
  for (int32_t k = 0; k < ids.count(); ++k) wanted.append(GOid(ids[k].value(), server));
  int32_t* offsets = nullptr;
  RString text;
  // offsets receives end positions: record k runs from the previous end to offsets[k]. For
  // example, ends 40 and 95 cut records of 40 and 55 characters. The array is released with
  // delete[] below.
  const int32_t n = configurationStore().retrieveObjects(wanted, offsets, text);
  int32_t begin = 0;
  for (int32_t k = 0; k < n && k < wanted.count(); ++k) {
    const int32_t end = offsets[k];
    // An end that decreases or runs past the text stops the loop; offsets is still freed after it.
    if (end < begin || end > text.length()) break;
    RString record(text.chars() + begin, end - begin);
    begin = end;
    if (filtered && !(tree && tree->examine(record))) continue;
    // Configuration records carry GDest, so Dest is rebuilt from GDest rather than from the server
    // number.
    mapGDestToLocal(record);
    list.append(new ObjectRecordItem(server, wanted[k].low, record));
  }
  delete[] offsets;
  return 0;
}

int32_t KVSReader::fetchObjectList_remote(const RString& queryText, uint32_t server,
                                          ObjIdArray& ids, IntrusiveList& list, int32_t flag) {
  return fetchRemote_(false, queryText, server, ids, list, uint32_t(flag));
}

int32_t KVSReader::fetchObjectList_remoteRetrieve(const RString& queryText, uint32_t server,
                                                  ObjIdArray& ids, IntrusiveList& list,
                                                  uint32_t selection) {
  return fetchRemote_(true, queryText, server, ids, list, selection);
}

// ---- deletion -----------------------------------------------------------

int32_t KVSReader::deleteObjectFt(const ObjectID& id) {
  DBStub* db = dbStub();
  // What the database would refuse the deletion for is checked before the
  // first anchor or incoming link is touched, so that a refused deletion
  // takes nothing with it: the server's own objects (ids 1 to 3), the write
  // right and locks, and a collection that still has members (asked only
  // when there are anchors or incoming links to lose). A checked-out
  // version refuses nothing: the database deletes the whole sequence.
  if (id.value() == 0) return 8;
  if (id.value() <= 3) return 1;
  if (!db->checkWriteAccess(id)) return 1;
  // Asked once, and only when the deletion would take something with it.
  bool membersChecked = false;
  // The children are asked for only on the first call. A later call can happen only after the
  // first found no members, so it returns false without asking again.
  auto hasMembers = [&]() {
    if (membersChecked) return false;
    membersChecked = true;
    ObjIdArray children;
    return db->GetChildren(id, children) && children.count() > 0;
  };
  ObjIdArray versions;
  // Without a version history, the object itself is the only version; otherwise the anchors and
  // incoming links of every version are cleared.
  if (!db->getVersionHistory(id, versions) || versions.count() == 0) {
    versions.clear();
    versions.insert(id);
  }
  for (int32_t v = 0; v < versions.count(); ++v) {
    ObjIdArray anchors;
    db->GetAnchors(versions[v], anchors);
    // The members check runs at the first version that has anchors, so a refusal comes before any
    // anchor is deleted.
    if (anchors.count() > 0 && hasMembers()) return 12;
    for (int32_t a = 0; a < anchors.count(); ++a) db->deleteObject_oid(anchors[a]);
  }
  for (int32_t v = 0; v < versions.count(); ++v) {
    ObjIdArray sources;
    // A version whose sources cannot be read is skipped, and the deletion goes on.
    if (!db->sourcesOfDestination(versions[v], sources)) {
      zr_trace("ERROR: Could not get sources for this destination");
      continue;
    }
    if (sources.count() == 0) continue;
    // This check can only ask the database when no version had anchors, so a refusal here also
    // comes before anything is removed.
    if (hasMembers()) return 12;
    RString hint;
    if (!db->composeHint(versions[v], hint)) {
      zr_trace("ERROR: Could not compose hint");
      continue;
    }
    // Sources go to removeDestinations three at a time: 7 sources make calls of 3, 3 and 1. A
    // failed call is only traced.
    for (int32_t start = 0; start < sources.count(); start += 3) {
      const int32_t size = sources.count() - start < 3 ? sources.count() - start : 3;
      zr_tracef("PARTITION: start = %d; size = %d", int(start), int(size));
      ObjIdArray part(sources, start, size);
      if (!db->removeDestinations(versions[v], hint, part))
        zr_tracef("ERROR: Could not remove destinations (%d, %d)", int(start), int(size));
    }
  }
  ObjIdArray deleted;
  DbLengths lengths;
  RString text;
  // deleteObject reports every object it removed, with their records concatenated and cut by
  // lengths as in the batch fetches.
  if (!db->deleteObject(id, deleted, lengths, text)) {
    zr_trace("KVSReader::deleteObjectFt(): error: ");
    return db->error();
  }
  int offset = 0;
  for (int32_t k = 0; k < lengths.count(); ++k) {
    RString record;
    if (!cutRecord(text, lengths, k, offset, record)) break;
    zr_tracef("KVSReader::deleteObjectFt(): object #%d: --->%s<---", int(k), record.chars());
    // Each removed record is taken out of the full-text index and the document cache; their
    // failures do not change the returned 0.
    deleteDcFt(record);
  }
  return 0;
}

// Only Document records that have a Path and a DocumentType other than Remote or CGI are removed
// from the index and the cache. Failures are traced only when traceDeletion is on, and the cache
// step is skipped when there is no document cache stub.
void KVSReader::deleteDcFt(const RString& record) {
  RString path;
  if (!valueOf(record, RString("Path="), path)) return;
  if (valueOf(record, RString("Type=")) != "Document") return;
  const RString documentType = valueOf(record, RString("DocumentType="));
  if (documentType == "Remote" || documentType == "CGI") return;
  const bool trace = traceDeletion();
  if (!ftStub()->removeNoText(record) && trace)
    zr_tracef_or(true, "KVSReader::deleteDcFt(): removing from ft failed (error was: %d)",
                 int(ftStub()->error()));
  if (dcStub_.ptr() == nullptr) return;
  const DcError e = dcStub_->remove_text(path);
  if (e.failed() && trace)
    zr_tracef_or(true, "KVSReader::deleteDcFt(): removing from dc failed (error was: %d, %s)",
                 int(e.value() & 0xff), e.getDescription(0));
}

// ---- children -----------------------------------------------------------

namespace {
// kDocuments is the only kind that is never traced, so childOp needs names only for the other two.
enum ChildKind { kCollections = 0, kDocuments = 1, kAll = 2 };
const char* childOp(int kind) { return kind == kAll ? "PrepGetChildren" : "PrepGetChildColl"; }
}  // namespace

// Chooses the source by the collection's server: 0 or one of this server's own addresses uses the
// local database, a configuration number uses the configuration store, and any other number uses a
// remote stub. Each child id found is mapped to a local id through oidMap and inserted into
// children, which is not cleared first.
int32_t KVSReader::children_(int kind, GlobalOid& collection, ObjIdArray& children) {
  const ServerSettings& settings = ServerSettings::instance();
  const uint32_t server = collection.server;
  const bool traced = kind != kDocuments;
  if (traced) zr_tracef("%s 0x%08x 0x%08x", childOp(kind), collection.server, collection.id);
  DBStub* db = dbStub();
  if (server == 0 || settings.ownAddresses.contains(ObjectID(server))) {
    if (traced) zr_tracef("%s: fetch local children", childOp(kind));
    int32_t result = 0;
    // For collections and for all children, the local root id 0 yields the object named
    // rootcollection when exactly one exists. Outside the default server it also yields one entry
    // for each server object.
    if (collection.id == 0 && kind != kDocuments) {
      ObjIdArray root;
      RString answer;
      db->GetObjByQuery(RString("Name=rootcollection"), root, answer);
      if (root.count() == 1)
        children.insert(ObjectID(oidMap().toLocal(GlobalOid(server, root[0].value()))));
      if (!oidMap().isDefaultServer()) {
        ObjIdArray servers;
        if (!db->GetObjByQuery(RString("UServer=*"), servers, answer))
          doLogString("Warning (GetChildColl): not all server objects found: " + answer);
        RString now;
        Environ::timeString_now(now);
        // The cutoff is the current GMT time in encodeTimeGMT's encoding minus 3600, written as
        // 0x%08x so it can be compared with Dead values.
        const uint32_t hourAgo = Environ::encodeTimeGMT(now.chars()) - 3600u;
        char filter[64];
        std::snprintf(filter, sizeof filter, "(!Dead~.*||Dead>0x%08x)&&!SString=", hourAgo);
        ObjectRecordList records;
        // The returned code is this fetch's code; server objects it did deliver are still added.
        result = fetchObjectList(RString(filter), servers, records, 0);
        for (IntrusiveListNode* n = records.first(); n; n = records.next(n)) {
          RString address;
          uint32_t a = 0;
          if (!valueOf(static_cast<ObjectRecordItem*>(n)->record, RString("UServer="), address))
            continue;
          // Only a UServer value that starts with a digit and parses as a dotted address adds a
          // child, namely the global id (address, 0) mapped to a local id.
          if (address.length() == 0 || address[0] < '0' || address[0] > '9') continue;
          if (!parseDottedAddress(address.chars(), a)) continue;
          children.insert(ObjectID(oidMap().toLocal(GlobalOid(a, 0))));
        }
      }
    } else {
      ObjIdArray found;
      const bool ok = kind == kCollections ? db->GetChildColl(collection.id, found)
                      : kind == kDocuments ? db->GetChildDocColl(collection.id, found)
                                           : db->GetChildren(collection.id, found);
      // A failed database call returns its error and leaves children unchanged.
      if (!ok) return db->error();
      for (int32_t k = 0; k < found.count(); ++k)
        children.insert(ObjectID(oidMap().toLocal(GlobalOid(server, found[k].value()))));
    }
    if (traced) zr_tracef("%s: local children %d", childOp(kind), int(children.count()));
    return result;
  }
  if (isConfiguration(server)) {
    ConfigurationStore& store = configurationStore();
    GOidVector found;
    const GOid id(collection.id, server);
    const bool ok = kind == kCollections ? store.getChildContainers(id, found)
                    : kind == kDocuments ? store.getChildDocuments(id, found)
                                         : store.getChildren(id, found);
    // A store failure that carries no error code of its own returns 8.
    if (!ok) return store.error() != 0 ? store.error() : 8;
    for (int32_t k = 0; k < found.count(); ++k)
      children.insert(ObjectID(oidMap().toLocal(GlobalOid(found[k].high, found[k].low))));
    return 0;
  }
  RemoteServerStub* stub = getRemoteStub(server);
  if (stub == nullptr) return 34;
  // Id 0 is replaced by 2 before the remote server is asked, and the caller sees the change
  // through the reference.
  if (collection.id == 0) collection.id = 2;
  ObjIdArray found;
  const bool ok = kind == kCollections ? stub->childColls(collection.id, found)
                  : kind == kDocuments ? stub->childDocs(collection.id, found)
                                       : stub->children(collection.id, found);
  if (!ok) return stub->error();
  for (int32_t k = 0; k < found.count(); ++k)
    children.insert(ObjectID(oidMap().toLocal(GlobalOid(server, found[k].value()))));
  return 0;
}

int32_t KVSReader::PrepGetChildColl(GlobalOid& collection, ObjIdArray& children) {
  return children_(kCollections, collection, children);
}

int32_t KVSReader::PrepGetChildDocs(GlobalOid& collection, ObjIdArray& children) {
  return children_(kDocuments, collection, children);
}

int32_t KVSReader::PrepGetChildren(GlobalOid& collection, ObjIdArray& children) {
  return children_(kAll, collection, children);
}
