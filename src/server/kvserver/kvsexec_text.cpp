// The document text and outside-document executors: GETTEXT (12) hands a
// document's content to the client through the session connection; GETCGI
// (45) and GETREMOTE (39) return a CGI object's output or a remote
// document; PIPECGI (46) and PIPEREMOTE (41) make a document cache server
// send them to a port the client listens on.
//
// GETTEXT serves from where the record's "ObjectID=" names the object: an
// own document from the own cache under its stored "Path" (a priced one is
// charged to the reader once its text was fetched, so a failed fetch costs
// nothing), an object of a saved configuration from the configuration
// store, any other from its session server. A record without "ObjectID="
// names a cache path itself; it bypasses the database's read check and
// the charge, so only system users may send it (others get 1, and the
// cache is not asked). Its event line ("TTXT" with a detail) is written
// just before the reply; the configuration road writes none, the remote
// road writes it after the reply.
//
// The CGI and remote-document executors serve from the own cache server
// unless the record names another session server (servingServer).
//
// Each executor sends exactly one reply; data and header are empty in
// every failed one.
#include <cstdio>
#include <cstring>

#include "common/errorhandler/dcerror.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/kestova/goid.h"
#include "common/kestova/recordtext.h"
#include "common/kestova/zrdcheader.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/remoteserverstub.h"

using kvsexec::idText;

namespace {

void traceText(const char* text) {
  if (verbose_flag) std::fprintf(stderr, "KVSReader::r_GetText(): %s\n", text);
}

// The size of a saved configuration's document: the ten characters that
// end one before the end of the first "Path" value, read as "0x" and
// eight hexadecimal digits; 0 for anything else (also for a value shorter
// than eleven characters; nothing outside the value is read).
int32_t configurationTextSize(const RString& record) {
  const char* p = record.chars();
  const char* end = p + record.length();
  while (p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (eol == nullptr) eol = end;
    if (eol - p >= 5 && std::memcmp(p, "Path=", 5) == 0) {
      const char* value = p + 5;
      const size_t length = static_cast<size_t>(eol - value);
      if (length < 11) return 0;
      const char* ten = value + length - 11;
      uint32_t size = 0;
      if (ten[0] != '0' || ten[1] != 'x' || !ZRXUL32::parse(ten + 2, 8, size)) return 0;
      return static_cast<int32_t>(size);
    }
    p = eol + 1;
  }
  return 0;
}

// A header fit to be written: one that an answer left incomplete (a whole
// document comes without one) becomes a fresh header with the data's size.
void completeHeader(ZRDcHeader& header, const RString& data) {
  if (header.complete() && header.size() >= 0) return;
  ZRDcHeader fresh(0);
  fresh.size(data.length());
  header = fresh;
}

// The dotted address and port of a cache server as texts for the relay.
RString ipText(const INETAddress& a) { return RString(a.ipString()); }

// GETTEXT of an object of a saved configuration: the record (for the size)
// and the content from the store; no event line.
void getConfigurationText(KVSReader& r, KvsRequest* q, const GlobalOid& g) {
  const uint32_t ref = q->clientRequestNumber;
  const ZRDcHeader none;
  const GOid id(g.id, g.server);
  ConfigurationStore& store = r.configurationStore();
  RString record;
  if (!store.retrieveObject(id, record)) {
    r.writer()->sendGetTextErr(ref, 8, none, RString());
    return;
  }
  record = RString("ObjectID=") + idText(g.id) + "\n" + record;
  r.clientRecord(g, record);
  const int32_t size = configurationTextSize(record);
  RString data;
  {
    ZRXDirectContentPtr content = store.content(id);
    if (!content.ok()) {
      r.writer()->sendGetTextErr(ref, 8, none, RString());
      return;
    }
    char piece[4096];
    for (;;) {
      const int32_t n = content->read(piece, static_cast<int32_t>(sizeof piece));
      if (n == 0) break;
      if (n < 0) {
        // Truncated content is no answer.
        r.writer()->sendGetTextErr(ref, 8, none, RString());
        return;
      }
      data += RString(piece, n);
    }
  }
  ZRDcHeader header(0);
  header.refno(1);
  header.size(size);
  r.writer()->sendGetTextErr(ref, 0, header, data);
}

// GETTEXT of an object of another session server; the event line after
// the reply.
void getRemoteText(KVSReader& r, KvsRequest* q, const GlobalOid& g, const RString& detail) {
  const uint32_t ref = q->clientRequestNumber;
  const ZRDcHeader none;
  traceText("remote");
  // The remote server finds its own id on the first ObjectID line.
  const RString record = RString("ObjectID=") + idText(g.id) + "\n" + q->text1;
  RemoteServerStub* stub = r.getRemoteStub(g.server);
  if (stub == nullptr) {
    traceText("nix GetServ");
    r.writer()->sendGetTextErr(ref, 34, none, RString());
  } else {
    TextRange range;
    range.type = q->rangeType;
    range.begin = q->rangeBegin;
    range.end = q->rangeEnd;
    ZRDcHeader header;
    RString data;
    if (stub->getText(record, range, header, data)) {
      traceText("ok getText()");
      completeHeader(header, data);
      r.writer()->sendGetTextErr(ref, 0, header, data);
    } else {
      traceText("nix remote getText()");
      const int32_t err = stub->error() != 0 ? stub->error() : 8;
      r.writer()->sendGetTextErr(ref, err, none, RString());
    }
  }
  logEvent_detail("TTXT", detail);
}

// GETCGI (cgi) and GETREMOTE, alike but for the stub operations, the
// traces and the reply code.
void getOutside(KVSReader& r, KvsRequest* q, bool cgi) {
  const char* name = cgi ? "KVSReader::r_GetCGI()" : "KVSReader::r_GetRemote()";
  const int32_t code = cgi ? 45 : 39;
  logEvent(cgi ? "TGCG" : "TGRM");
  const RString& record = q->text1;
  const RString& additional = q->text2;
  int32_t err = 0;
  RString data;
  if (r.breakFlag()) {
    if (verbose_flag) std::fprintf(stderr, "%s: USR_BREAK\n", name);
    err = 36;
  } else if (record.length() == 0) {
    if (verbose_flag) std::fprintf(stderr, "Error:\tNODATA\n");
    err = 5;
  } else if (const uint32_t server = kvsexec::servingServer(r.oidMap(), record); server == 0) {
    if (verbose_flag) {
      if (cgi)
        std::fprintf(stderr, "%s: calling DcStub\n%s\n", name, record.chars());
      else
        std::fprintf(stderr, "%s: calling DcStub\n", name);
    }
    const DcError e = cgi ? r.dcStub()->getCGI(data, record, additional)
                          : r.dcStub()->getRemote(data, record, additional);
    if (verbose_flag) std::fprintf(stderr, "%s: called DcStub\n", name);
    if (e.failed()) err = e.value();
  } else {
    if (verbose_flag) std::fprintf(stderr, "Error:\tremote\n");
    RemoteServerStub* stub = r.getRemoteStub(server);
    if (stub == nullptr) {
      if (cgi && verbose_flag) std::fprintf(stderr, "Error:\tRSERV_NRESP\n");
      err = 34;
    } else if (cgi ? stub->getCGI(record, additional, data)
                   : stub->getRemote(record, additional, data)) {
      if (verbose_flag) std::fprintf(stderr, "Error:\tOK\n");
    } else {
      err = stub->error() != 0 ? stub->error() : 8;
      if (verbose_flag) std::fprintf(stderr, "Error:\t%d\n", static_cast<int>(err));
    }
  }
  if (err != 0) data = RString();
  r.writer()->sendData(q->clientRequestNumber, code, err, data.chars(), data.length());
}

}  // namespace

void KVSReader::r_GetText(KvsRequest* q) {
  const uint32_t ref = q->clientRequestNumber;
  const RString record = q->text1;
  const ZRRangeSpec range(static_cast<int32_t>(q->rangeType), q->rangeBegin, q->rangeEnd);
  const ZRDcHeader none;
  RString detail;

  if (breakFlag()) {
    traceText("break");
    logEvent_detail("TTXT", " USR_BREAK");
    writer()->sendGetTextErr(ref, 36, none, RString());
    return;
  }

  RString idValue;
  RString path;
  RString stored;  // the own object's record (priced or not)
  if (!valueOf(record, RString("ObjectID="), idValue)) {
    // The record is a cache path. Refused to others than system users,
    // without their text in the log (it may hold line breaks).
    if (!systemUser) {
      logEvent_detail("TTXT", " NOACCESS");
      writer()->sendGetTextErr(ref, 1, none, RString());
      return;
    }
    detail = RString(" ") + record;
    path = record;
  } else {
    GlobalOid g;
    if (!mapId(ObjectID(idValue).value(), g)) {
      traceText("unmap failed");
      logEvent_detail("TTXT", " WRG_VALUE");
      writer()->sendGetTextErr(ref, 38, none, RString());
      return;
    }
    detail = RString(" ") + g.toString();
    if (kvsexec::isConfigurationServer(g.server)) {
      getConfigurationText(*this, q, g);
      return;
    }
    if (!kvsexec::isOwnServer(g.server)) {
      getRemoteText(*this, q, g, detail);
      return;
    }
    traceText("local");
    if (!dbStub()->GetObject(ObjectID(g.id), stored)) {
      traceText("GetObject failed");
      logEvent_detail("TTXT", detail + " NOTFOUND");
      writer()->sendGetTextErr(ref, 8, none, RString());
      return;
    }
    if (!valueOf(stored, RString("Path="), path)) {
      traceText("no path in object");
      logEvent_detail("TTXT", detail + " WRGTYPE");
      writer()->sendGetTextErr(ref, 25, none, RString());
      return;
    }
  }

  // A priced text that no identified user can pay for is refused before
  // the cache is asked; the charge itself follows a successful fetch.
  if (pricedWithoutReader_(stored)) {
    logEvent_detail("TTXT", detail + " account" + idText(39));
    writer()->sendGetTextErr(ref, 39, none, RString());
    return;
  }
  ZRDcHeader header;
  RString data;
  const DcError e = dcStub()->get_text(header, data, path, range);
  if (e.failed()) {
    traceText("nix dc->get()");
    if (verbose_flag)
      std::fprintf(stderr, "GetText: DC error %d\n", DcErrorBase::dcCode(e.value()));
    logEvent_detail("TTXT", detail);
    writer()->sendGetTextErr(ref, e.value(), none, RString());
    return;
  }
  // Only fetched text is charged; a refused charge delivers nothing.
  if (chargeReader_(stored) != 0) {
    logEvent_detail("TTXT", detail + " account" + idText(39));
    writer()->sendGetTextErr(ref, 39, none, RString());
    return;
  }
  completeHeader(header, data);
  logEvent_detail("TTXT", detail);
  writer()->sendGetTextErr(ref, 0, header, data);
}

void KVSReader::r_GetCGI(KvsRequest* q) { getOutside(*this, q, true); }

void KVSReader::r_GetRemote(KvsRequest* q) { getOutside(*this, q, false); }

void KVSReader::r_PipeCGI(KvsRequest* q) {
  logEvent("TPCG");
  const RString& host = q->text1;
  const RString& record = q->text2;
  const RString& additional = q->text3;
  int32_t err = 0;
  if (breakFlag()) {
    if (verbose_flag) std::fprintf(stderr, "KVSReader::r_PipeCGI(): USR_BREAK\n");
    err = 36;
  } else if (const uint32_t server = kvsexec::servingServer(oidMap(), record); server == 0) {
    const DcError e =
        dcStub()->sendCGI(host, q->port, record, additional, q->refNo < 0 ? -1 : q->refNo);
    if (e.failed()) err = e.value();
  } else {
    if (verbose_flag) std::fprintf(stderr, "Error:\tremote\n");
    RemoteServerStub* stub = getRemoteStub(server);
    if (stub == nullptr)
      err = 34;
    else if (!stub->pipeCGI(host, q->port, record, additional, q->refNo))
      err = stub->error() != 0 ? stub->error() : 8;
  }
  writer()->sendHdrErr(q->clientRequestNumber, 46, err);
}

void KVSReader::r_PipeRemote(KvsRequest* q) {
  logEvent("TPRM");
  const RString& host = q->text1;
  const RString& record = q->text2;
  const RString& additional = q->text3;
  int32_t err = 0;
  if (breakFlag()) {
    if (verbose_flag) std::fprintf(stderr, "KVSReader::r_PipeRemote(): USR_BREAK\n");
    err = 36;
  } else if (record.length() == 0) {
    if (verbose_flag) std::fprintf(stderr, "Error:\tNODATA\n");
    err = 5;
  } else if (const uint32_t server = kvsexec::servingServer(oidMap(), record); server == 0) {
    const DcError e =
        dcStub()->sendRemote(host, q->port, record, additional, q->refNo < 0 ? -1 : q->refNo);
    if (e.failed()) err = e.value();
  } else {
    // Relayed through the own cache server from the other server's cache.
    if (verbose_flag) std::fprintf(stderr, "Error:\tremote\n");
    RemoteServerStub* stub = getRemoteStub(server);
    INETAddress otherCache;
    INETAddress relay;
    if (stub == nullptr) {
      err = 34;
    } else if (!stub->stashkeepAddress(otherCache)) {
      err = stub->error() != 0 ? stub->error() : 511;
    } else if (const DcError e = dcStub()->proxy_hosts(host, q->port, ipText(otherCache),
                                                       otherCache.port(), q->refNo, relay);
               e.failed()) {
      err = e.value();
    } else if (stub->pipeRemote(record, additional, ipText(relay), relay.port(), 666)) {
      if (verbose_flag) std::fprintf(stderr, "Error:\tOK\n");
    } else {
      err = stub->error() != 0 ? stub->error() : 8;
      if (verbose_flag) std::fprintf(stderr, "Error:\t%d\n", static_cast<int>(err));
    }
  }
  writer()->sendHdrErr(q->clientRequestNumber, 41, err);
}
