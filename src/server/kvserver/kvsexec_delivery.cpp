// Document delivery (code 36): the content goes to the client's listening
// port, never through the client connection. Own documents are sent by the
// document cache server from its store; documents of other servers are
// relayed through the own cache server from the other server's cache;
// documents of saved configurations are spooled by the session itself into
// a relay of the own cache server. Priced own documents are charged first.
#include <cstdio>
#include <cstring>

#include "common/kestova/goid.h"
#include "common/kestova/recordtext.h"
#include "common/kestova/zrdcheader.h"
#include "common/spool/spooler.h"
#include "common/spool/to.h"
#include "common/utils/zrtype.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"
#include "server/kvserver/zrfromdirectcontent.h"
#include "server/stashkeep/conn/clconnpool.h"

using kvsexec::idText;

namespace {

// The reference number the client expects in the data header: the
// "Refno=" parameter as an id text, -1 without one.
int32_t refnoOf(const RString& parameters) {
  RString text;
  if (!valueOf(parameters, RString("Refno="), text)) return -1;
  return static_cast<int32_t>(ObjectID(text).value());
}

ZRRangeSpec rangeOf(const KvsRequest* q) {
  return ZRRangeSpec(static_cast<int32_t>(q->rangeType), q->rangeBegin, q->rangeEnd);
}

// The content size of a saved configuration's document: the last ten
// characters of its "Path" value in the display form of an unsigned
// 32-bit number ("0x%08x"); 0 when they do not read as one.
int32_t configurationSizeOf(const RString& record) {
  RString path;
  if (!valueOf(record, RString("Path="), path) || path.length() < 10) return 0;
  ZRUnsigned32 size;
  if (!size.setDisplay(RString(path.chars() + path.length() - 10))) return 0;
  return static_cast<int32_t>(size.value());
}

// A spool that keeps itself alive until its transfer has ended.
class DeliverySpooler : public Spooler {
 public:
  void hold() { ref(); }
  void done() override { unref(); }
};

}  // namespace

void KVSReader::r_PipeDocument(KvsRequest* q) {
  if (verbose_flag) std::fprintf(stderr, "KVSReader::r_PipeDocument()\n");
  RString detail;
  int32_t err = 0;
  if (!q->idsKnown) {
    err = 38;
    detail = " WRG_VALUE";
  } else if (breakFlag()) {
    err = 36;
    detail = " USR_BREAK";
  } else if (q->text1.length() == 0) {
    err = 5;
    detail = " NODATA";
  }
  if (err != 0) {
    logEvent_detail("TPDO", detail);
    writer()->sendHdrErr(q->clientRequestNumber, 36, err);
    return;
  }
  detail = RString(" ") + q->object.toString();
  switch (kvsexec::kindOf(q->object)) {
    case kvsexec::kRoot:
      // The session's root collection has no content.
      err = 25;
      detail += " WRGTYPE";
      break;
    case kvsexec::kOwn:
      err = pipeOwnDocument_(q, detail);
      break;
    case kvsexec::kConfiguration:
      err = pipeConfigurationDocument_(q);
      if (err == 0) return;  // answered before the data flows
      break;
    case kvsexec::kRemoteRoot:
    case kvsexec::kRemote:
      err = pipeRemoteDocument_(q);
      if (err != 0) detail += RString(" ") + idText(static_cast<uint32_t>(err));
      break;
  }
  logEvent_detail("TPDO", detail);
  writer()->sendHdrErr(q->clientRequestNumber, 36, err);
}

int32_t KVSReader::pipeOwnDocument_(KvsRequest* q, RString& detail) {
  DBStub* db = dbStub();
  RString record;
  if (!db->GetObject(ObjectID(q->object.id), record)) {
    detail += " NOTFOUND";
    return 8;
  }
  RString path;
  const RString type = valueOf(record, RString("DocumentType="));
  if (type == "Remote" || type == "CGI" || !valueOf(record, RString("Path="), path)) {
    detail += " WRGTYPE";
    return 25;
  }
  if (chargeReader_(record) != 0) {
    detail += RString(" account ") + idText(39);
    return 39;
  }
  DcStub* dc = dcStub();
  const DcError e = dc->send_text(q->text1, q->port, path, rangeOf(q), refnoOf(q->text2));
  if (e.failed()) {
    if (verbose_flag)
      std::fprintf(stderr, "r_PipeDocument(): DC error %d\n", DcErrorBase::dcCode(e.value()));
    return e.value();
  }
  if (verbose_flag) std::fprintf(stderr, "r_PipeDocument(): everything ok\n");
  return 0;
}

ObjectID KVSReader::readerObject_() {
  // The reader's object id opens the database server's identification answer.
  const RString answer = dbStub()->identifyAnswer();
  return ObjectID(answer.length() >= 10 ? RString(answer.chars(), 10) : RString());
}

bool KVSReader::pricedWithoutReader_(const RString& record) {
  RString cost;
  return valueOf(record, RString("Cost="), cost) && readerObject_().value() == 0;
}

int32_t KVSReader::chargeReader_(const RString& record) {
  RString cost;
  if (!valueOf(record, RString("Cost="), cost)) return 0;
  const ObjectID user = readerObject_();
  if (user.value() == 0) return 39;
  DBStub* db = dbStub();
  if (!db->ChangeObject(user, RString("rem Account=") + cost) && db->error() == 38) return 39;
  return 0;
}

int32_t KVSReader::pipeConfigurationDocument_(KvsRequest* q) {
  const GlobalOid g = q->object;
  const GOid id(g.id, g.server);
  ConfigurationStore& store = configurationStore();
  RString record;
  if (!store.retrieveObject(id, record)) return 8;
  record = RString("ObjectID=") + idText(g.id) + "\n" + record;
  clientRecord(g, record);
  const int32_t size = configurationSizeOf(record);
  const int32_t refno = refnoOf(q->text2);
  ZRXDirectContentPtr content = store.content(id);
  if (!content.ok()) return 8;

  // The header the client reads first: reference number 1 and the size.
  ZRDcHeader header(0);
  header.refno(1);
  header.size(size);
  OBuffer headerBytes(64);
  header.write(headerBytes);

  // The cache server relays from our pool to the client; the pool accepts
  // its connection while the relay request waits for its answer.
  ClientConnectionPool pool(0);
  if (!pool.listening()) return 27;
  INETAddress relay;
  DcError e = dcStub()->proxy_hosts(q->text1, q->port, RString("127.0.0.1"), pool.listeningPort(),
                                    refno, relay);
  if (e.failed()) {
    std::fprintf(stderr, "[PROXY FAILED]\n");
    return 27;
  }
  INETSocketPtr data;
  if (!pool.get(relay, data)) {
    std::fprintf(stderr, "[CLIENT POOL FAILED]\n");
    return 27;
  }

  FromArgs args;
  char* block = new char[headerBytes.length()];
  std::memcpy(block, headerBytes.data(), static_cast<size_t>(headerBytes.length()));
  args.data.append(SpoolDataPtr(block, headerBytes.length(), SpoolDataPtr::kHeader));
  SocketPtr socket(data.ptr());
  TransparentIOPtr io = new TransparentSocketIO(socket);
  DeliverySpooler* spool = new DeliverySpooler;
  spool->hold();  // released in done()
  spool->from(new ZRFromDirectContent(args, content));
  spool->to(new ToTransparentIO(nullptr, io, -1, 4096, 10));
  // Exactly one reply, before the data: the spool writes from the event
  // loop once this executor has returned.
  logEvent_detail("TPDO", RString(" ") + g.toString());
  writer()->sendHdrErr(q->clientRequestNumber, 36, 0);
  spool->begin();
  return 0;
}

int32_t KVSReader::pipeRemoteDocument_(KvsRequest* q) {
  const GlobalOid g = q->object;
  const int32_t refno = refnoOf(q->text2);
  RemoteServerStub* stub = getRemoteStub(g.server);
  if (stub == nullptr) return 34;
  RString record;
  // A failure never answers 0, whatever the stub's error state says.
  if (!stub->GetObject(ObjectID(g.id), record)) return stub->error() != 0 ? stub->error() : 8;
  if (verbose_flag) std::fprintf(stderr, " TPDO object fetched\n");
  INETAddress otherCache;
  if (!stub->stashkeepAddress(otherCache)) return stub->error() != 0 ? stub->error() : 511;
  INETAddress relay;
  const DcError e = dcStub()->proxy_hosts(q->text1, q->port, RString(otherCache.ipString()),
                                          otherCache.port(), refno, relay);
  if (e.failed()) return e.value();
  TextRange range;
  range.type = q->rangeType;
  range.begin = q->rangeBegin;
  range.end = q->rangeEnd;
  if (!stub->pipeDocumentRef(RString(relay.ipString()), relay.port(), ObjectID(g.id), range, 666))
    return stub->error() != 0 ? stub->error() : 8;
  return 0;
}
