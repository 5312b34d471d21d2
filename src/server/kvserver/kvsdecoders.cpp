// Session request decoders: one per used message code, by argument layout.
//
// Every count in a request (id list, counted text, counted bytes) is checked
// against the request's remaining data before anything is allocated or read;
// a count that does not fit, a text without its NUL inside the request, or
// any value that cannot be read makes the request malformed: it is dropped,
// and the connection is treated as closed (the stream is set bad), so the
// requests already queued still run and the session then ends. Data that a
// decoder leaves unread are skipped with the request.
#include <cstdio>
#include <string>

#include "common/server/rpcstuff.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvsreader.h"

namespace {

// One row per message code: the name printed in trace and malformed-request lines, the executor
// stored into each request, and the layout decodeArguments switches on.
struct MessageRow {
  const char* name;
  KvsExecutor executor;
  KvsLayout layout;
};

// Both tables are indexed by message code; gOldRows is read only for codes 18 and 19 when the
// client's protocol version is at most kVersionOldDeletes.
MessageRow gRows[KVSReader::kMessageSlots];
MessageRow gOldRows[KVSReader::kMessageSlots];

void fillRows() {
  static bool done = false;
  if (done) return;
  done = true;
// Each macro entry becomes one assignment: #NAME turns the name into a string literal and
// call_##executor names the KVSReader member; tag is not used here.
#define KVS_ROW(code, NAME, executor, tag, layout) \
  gRows[code] = MessageRow{#NAME, &KVSReader::call_##executor, layout};
  KVS_QUEUED_MESSAGES(KVS_ROW)
#undef KVS_ROW
#define KVS_OLD_ROW(code, NAME, executor, tag, layout) \
  gOldRows[code] = MessageRow{#NAME, &KVSReader::call_##executor, layout};
  KVS_OLD_MESSAGES(KVS_OLD_ROW)
#undef KVS_OLD_ROW
}

// The argument readers of one request. Each reads nothing once the stream
// has failed; ok() tells whether every read succeeded.
class Args {
 public:
  // The protocol version is read once here; the layouts compare it with thresholds such as 716,
  // 717, 720, 727 and 733 to choose which fields follow.
  Args(KVSReader& reader, rpcstream& stream, KvsRequest* request)
      : r(reader), s(stream), q(request), version(reader.writer()->version()) {}

  bool ok() const { return !s.fail(); }
  bool more() const { return ok() && s.remaining() > 0; }
  // Once the stream has failed, every reader returns 0 or leaves its target unchanged, so a layout
  // can chain reads and test ok() once at the end.
  uint32_t u() {
    uint32_t v = 0;
    if (ok()) s >> v;
    return v;
  }
  int32_t i() {
    int32_t v = 0;
    if (ok()) s >> v;
    return v;
  }
  bool flag() { return u() != 0; }
  uint32_t rawId() {
    ObjectID id;
    if (ok()) rpcstuff::getId(s, id);
    return id.value();
  }
  // A client id mapped to its global id.
  void id(GlobalOid& g) {
    // A local id that does not map clears idsKnown but leaves the stream good: the request is
    // still queued, and executors such as r_DestBySrc then answer it with error 38.
    uint32_t local = rawId();
    if (ok() && !r.mapId(local, g)) q->idsKnown = false;
  }
  void localList(ObjIdArray& ids) {
    if (ok()) s >> ids;
  }
  // With strict set, an id the array names twice counts as unmapped too:
  // the list maps only when it has as many entries as the array had ids.
  void idList(GlobalOidList& out, bool strict = false) {
    ObjIdArray ids;
    // given is the number of entries read before any conversion, so a list of three ids of which
    // only two survive mapping gives mapped.count() 2, and idsKnown is cleared.
    int32_t given = 0;
    if (strict) {
      ObjectIDVector all;
      if (ok()) s >> all;
      given = all.count();
      for (int32_t k = 0; k < all.count(); ++k) ids.append(all[k]);
      ids.sortIfUnsorted();
    } else {
      localList(ids);
      given = ids.count();
    }
    if (!ok()) return;
    GlobalOidList mapped(ids, r.oidMap());
    if (mapped.count() != given) q->idsKnown = false;
    out = mapped;
  }
  void text(RString& t) {
    if (ok()) s.getString(t, s.remaining());
  }
  void optText(RString& t) {
    if (more()) text(t);
  }
  // n (characters and NUL), then those bytes; the text ends at its NUL.
  void counted(RString& t) {
    std::string bytes;
    if (!countedRaw(bytes)) return;
    // Example: n = 6 and the bytes "ab\0xyz" give the text "ab"; without any NUL all n bytes
    // become the text.
    size_t nul = bytes.find('\0');
    t = RString(bytes.data(), static_cast<int>(nul == std::string::npos ? bytes.size() : nul));
  }
  // n, then exactly n bytes.
  void countedBytes(RString& t) {
    std::string bytes;
    if (!countedRaw(bytes)) return;
    t = RString(bytes.data(), static_cast<int>(bytes.size()));
  }
  void range() {
    // All three values are read even for a bad type, so later arguments stay aligned; a type above
    // 2 is only logged, stores nothing and does not make the request malformed. Code 36 picks the
    // pipe-document message, any other the get-text one.
    uint32_t type = u();
    int32_t begin = i();
    int32_t end = i();
    if (!ok()) return;
    if (type <= 2) {
      q->rangeType = type;
      q->rangeBegin = begin;
      q->rangeEnd = end;
    } else if (verbose_flag) {
      if (q->code == 36)
        std::fprintf(stderr, "KVSReader::r_PIPEDOCUMENT(): bad range type, ignoring (was %u)\n",
                     type);
      else
        std::fprintf(stderr, "KVSReader::r_GETTEXT(): bad range type, ignoring (was: %u)\n", type);
    }
  }
  void objectVersion() {
    id(q->object);
    q->number1 = u();
    q->number2 = u();
  }

  KVSReader& r;
  rpcstream& s;
  KvsRequest* q;
  int32_t version;

 private:
  bool countedRaw(std::string& out) {
    uint32_t n = u();
    // A count of 0 returns false without failing the stream, so the target text keeps its value
    // and the request stays valid.
    if (!ok() || n == 0) return false;
    // The count is checked before out is resized: with 10 bytes remaining, n = 11 sets failbit and
    // nothing is allocated. Widening to 64 bits keeps a count above INT32_MAX positive in the
    // comparison.
    if (static_cast<int64_t>(n) > s.remaining()) {
      s.setstate(std::ios::failbit);
      return false;
    }
    out.resize(n);
    s.read(&out[0], static_cast<std::streamsize>(n));
    return ok();
  }
};

// Reads happen strictly in wire order, one case per layout; nothing here tests for failure, which
// decodeQueued does once through ok(). Fields a layout does not read keep their values from
// construction.
void decodeArguments(Args& a, KvsLayout layout, int32_t dataLength) {
  KvsRequest* q = a.q;
  int32_t v = a.version;
  switch (layout) {
    case kLayoutObject:
      a.id(q->object);
      break;
    case kLayoutObjectKeep:
      // The raw local id is kept in number1 besides being mapped into object, so the executor has
      // both.
      q->number1 = a.rawId();
      if (a.ok() && !a.r.mapId(q->number1, q->object)) q->idsKnown = false;
      break;
    case kLayoutSelectionObjectKeep:
      q->selection = a.u();
      q->number1 = a.rawId();
      if (a.ok() && !a.r.mapId(q->number1, q->object)) q->idsKnown = false;
      break;
    case kLayoutObjectVersion:
      a.objectVersion();
      break;
    case kLayoutObjectVersionTwoCounted:
      a.objectVersion();
      a.counted(q->text1);
      a.counted(q->text2);
      break;
    case kLayoutObjectVersionComment733:
      a.objectVersion();
      if (v >= 733) a.counted(q->text1);
      break;
    case kLayoutCheckIn:
      a.objectVersion();
      a.counted(q->text1);
      if (v >= 727) q->flag = a.flag();
      break;
    case kLayoutObjectVersionDest:
      a.objectVersion();
      a.id(q->object2);
      break;
    case kLayoutConfigurationJob:
    case kLayoutConfigurationJobComment:
      a.id(q->object);
      q->number1 = a.u();
      q->number2 = a.u();
      q->number3 = a.u();
      if (layout == kLayoutConfigurationJobComment) a.counted(q->text1);
      break;
    case kLayoutTwoObjects:
      a.id(q->object);
      a.id(q->object2);
      break;
    case kLayoutLink:
      a.id(q->object);
      a.id(q->object2);
      (void)a.rawId();  // a third id that is not used
      a.optText(q->text1);
      break;
    case kLayoutObjectOptional:
      a.id(q->object);
      a.optText(q->text1);
      break;
    case kLayoutInsDoc:
      a.id(q->object);
      // A missing or empty document text is only logged: the request stays well-formed and is
      // queued, and text2 is read only after a non-empty text1.
      if (!a.more()) {
        if (verbose_flag) std::fprintf(stderr, "Error:\tNOOBJ and NODOC\n");
        break;
      }
      a.text(q->text1);
      if (q->text1.length() == 0) {
        if (verbose_flag) std::fprintf(stderr, "Error:\tNOOBJ\n");
        break;
      }
      a.optText(q->text2);
      break;
    case kLayoutObjectThreeOptional:
      a.id(q->object);
      a.optText(q->text1);
      a.optText(q->text2);
      a.optText(q->text3);
      break;
    case kLayoutObjectPortThreeOptional:
      a.id(q->object);
      q->port = a.i();
      a.optText(q->text1);
      a.optText(q->text2);
      a.optText(q->text3);
      break;
    case kLayoutDelivery:
      a.id(q->object);
      q->port = a.i();
      // From version 720 on, the two texts are counted bytes with a range between them; older
      // clients send two optional plain texts and no range.
      if (v >= 720) {
        a.countedBytes(q->text1);
        a.range();
        a.countedBytes(q->text2);
      } else {
        a.optText(q->text1);
        a.optText(q->text2);
      }
      break;
    case kLayoutRecordRange:
      if (v >= 720) {
        a.countedBytes(q->text1);
        a.range();
      } else {
        a.text(q->text1);
      }
      break;
    case kLayoutWholeText:
      // With an empty request body text1 is not read at all.
      if (dataLength != 0) a.text(q->text1);
      break;
    case kLayoutIdList:
      a.idList(q->ids);
      break;
    case kLayoutIdListOptional:
      a.idList(q->ids);
      a.optText(q->text1);
      break;
    case kLayoutFlagIdListOptional:
      q->flag = a.flag();
      a.idList(q->ids);
      a.optText(q->text1);
      break;
    case kLayoutSelectionIdListOptional:
      q->selection = a.u();
      a.idList(q->ids);
      a.optText(q->text1);
      break;
    case kLayoutTwoIdLists:
    case kLayoutTwoIdListsFlag5:
      // Only the Flag5 layout, and only from version 5, starts with a flag; both lists use the
      // strict reading.
      if (layout == kLayoutTwoIdListsFlag5 && v >= 5) q->flag = a.flag();
      a.idList(q->ids, true);
      a.idList(q->ids2, true);
      break;
    case kLayoutMoveCopy:
      q->flag = a.flag();
      // Move and copy keep their ids local: number1, number2 and localIds are not mapped, so this
      // layout never clears idsKnown.
      q->number1 = a.rawId();
      q->number2 = a.rawId();
      a.localList(q->localIds);
      break;
    case kLayoutIdentify: {
      q->flag = a.flag();
      a.optText(q->text1);
      a.optText(q->text2);
      a.optText(q->text3);
      RString dropped;
      while (a.more()) a.text(dropped);
      break;
    }
    case kLayoutFlagOptional:
      q->flag = a.flag();
      a.optText(q->text1);
      break;
    case kLayoutTwoOptional:
      a.optText(q->text1);
      a.optText(q->text2);
      break;
    case kLayoutRemoteRecord:
      if (dataLength == 0) break;
      a.text(q->text1);
      // Below version 716 no second text is read; 716 sends a plain text, 717 and above send
      // counted bytes.
      if (v == 716)
        a.text(q->text2);
      else if (v >= 717)
        a.countedBytes(q->text2);
      break;
    case kLayoutProgramRecord:
      if (dataLength == 0) break;
      a.text(q->text1);
      if (v <= 716)
        a.text(q->text2);
      else
        a.countedBytes(q->text2);
      break;
    case kLayoutPipedRemote:
    case kLayoutPipedProgram:
      a.text(q->text1);
      q->port = a.i();
      a.text(q->text2);
      // Example: at version 715 only the program layout reads a third plain text, so a piped
      // remote request of that version goes from text2 straight to refNo.
      if (v >= 717)
        a.countedBytes(q->text3);
      else if (v == 716 || (layout == kLayoutPipedProgram && v < 716))
        a.text(q->text3);
      q->refNo = a.i();
      break;
    case kLayoutGlobalId:
      // The server and id words are taken as they are, with no mapping and no effect on idsKnown.
      q->object.server = a.u();
      q->object.id = a.u();
      break;
    case kLayoutTwoCounted:
      a.counted(q->text1);
      a.counted(q->text2);
      break;
    case kLayoutProgress:
      q->number1 = a.u();
      break;
    case kLayoutProgressCounted:
      q->number1 = a.u();
      a.counted(q->text1);
      break;
    case kLayoutOneCounted:
      a.counted(q->text1);
      break;
    case kLayoutNone:
    case kLayoutLevel:
    case kLayoutReady:
    case kLayoutBreak:
      break;
  }
}

void trace(const char* name, const KvsRequest* q) {
  if (!verbose_flag) return;
  if (q->code == 24) {
    // The password is never written out.
    std::fprintf(stderr, "KVSReader::receive IDENTIFY flag: %d user: %s passwd: %s client: %s\n",
                 q->flag ? 1 : 0, q->text1.chars(), q->text2.length() > 0 ? "***" : "",
                 q->text3.chars());
    return;
  }
  std::fprintf(stderr, "KVSReader::receive %s ref 0x%08x oid 0x%08x 0x%08x known %d\n", name,
               q->clientRequestNumber, q->object.server, q->object.id, q->idsKnown ? 1 : 0);
}

// A malformed request ends the connection as a peer close does.
void malformed(rpcstream& s) { s.setstate(std::ios::badbit); }

void decodeQueued(RpcReader* base, RpcHdr& h, rpcstream& s) {
  KVSReader* reader = static_cast<KVSReader*>(base);
  bool old =
      reader->writer()->version() <= kVersionOldDeletes && (h.request == 18 || h.request == 19);
  const MessageRow& row = old ? gOldRows[h.request] : gRows[h.request];
  // The request is owned here until enqueue hands it to the reader, and is deleted on the
  // malformed path; idsKnown starts true and only a failed id mapping clears it.
  KvsRequest* q = new KvsRequest(h.reference, h.request);
  q->bytes = h.ndata;
  q->idsKnown = true;
  q->executor = row.executor;
  Args a(*reader, s, q);
  decodeArguments(a, row.layout, h.ndata);
  // Only a failed read makes a request malformed; unmapped ids do not.
  if (!a.ok()) {
    if (verbose_flag) std::fprintf(stderr, "KVSReader::receive %s: malformed request\n", row.name);
    delete q;
    malformed(s);
    return;
  }
  trace(row.name, q);
  reader->enqueue(q);
}

void decodeSetVerbose(RpcReader* base, RpcHdr&, rpcstream& s) {
  int32_t level = 0;
  s >> level;
  if (s.fail()) {
    malformed(s);
    return;
  }
  static_cast<KVSReader*>(base)->r_SetVerbose(level);
}

// Ready and break read no arguments and act at once; ready is passed the header's reference.
void decodeReady(RpcReader* base, RpcHdr& h, rpcstream&) {
  static_cast<KVSReader*>(base)->r_Ready(h.reference);
}

void decodeBreak(RpcReader* base, RpcHdr&, rpcstream&) { static_cast<KVSReader*>(base)->r_Break(); }

}  // namespace

void KVSReader::fillTable_() {
  // The rows are filled before any decoder is registered; every queued code shares decodeQueued,
  // which finds its row by code, while codes 13, 25 and 42 get their own decoders.
  fillRows();
#define KVS_SET(code, NAME, executor, tag, layout) setFunction(code, decodeQueued);
  KVS_QUEUED_MESSAGES(KVS_SET)
#undef KVS_SET
  setFunction(13, decodeSetVerbose);
  setFunction(25, decodeReady);
  setFunction(42, decodeBreak);
}
