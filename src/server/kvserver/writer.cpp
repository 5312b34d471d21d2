// Session reply writer.
#include "server/kvserver/writer.h"

#include <cstdio>

#include "common/fulltext/common/doclist.h"
#include "common/server/rpcstuff.h"
#include "common/utils/buffer.h"
#include "common/utils/lzw.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/kvlog.h"
#include "server/kvserver/oidmap.h"

namespace {

// This is the request number in every pushed message header; replies pass their own codes.
const int32_t kMessageCode = 25;
const char kPath[] = "src/server/kvserver/writer";

}  // namespace

// 12 is the code width in bits. On a non-zero result from the coder, any buffer it left is freed
// and outLength is reset to 0, so callers get either a buffer or null with length 0.
char* compressForClient(const char* p, int32_t n, int32_t& outLength) {
  int32_t inLength = n;
  char* out = nullptr;
  outLength = 0;
  if (lzw_compress(p, inLength, out, outLength, 12, 0, nullptr) != 0) {
    delete[] out;
    outLength = 0;
    return nullptr;
  }
  return out;
}

Writer::Writer(int fd)
    : RpcWriter(fd, false, true), version_(kVersionNewest), compression_(false), messages_(false) {
  // The descriptor switches to non-blocking only when the stream came up good; nb records whether
  // that worked, for the trace.
  bool nb = false;
  if (stream()->good()) nb = stream()->nonblocking(true);
  if (verbose_flag) {
    std::fprintf(stderr, "Writer:nonblocking:%d\n", nb ? 1 : 0);
    std::fprintf(stderr, "Writer:binary:%d\n", stream()->binary() ? 1 : 0);
  }
}

Writer::~Writer() {}

bool Writer::ok() const { return stream()->good(); }

void Writer::flush() { s_().flush(); }

// Every reply starts here: ref is the client's request number and code is the reply code.
void Writer::header_(uint32_t ref, int32_t code) { s_() << RpcHdr(ref, code); }

void Writer::pushHeader_() {
  // Pushed messages carry the version word in place of a request number: version 740 with
  // compression on gives 0x400002E4.
  uint32_t word = static_cast<uint32_t>(version_) | (compression_ ? kCompressionBit : 0u);
  header_(word, kMessageCode);
}

void Writer::errOrFlag_(int32_t err) {
  // Clients from version 705 get the error itself. Older ones get a success flag, so err 0 becomes
  // 1 and any other value becomes 0.
  if (version_ >= kVersionErrField)
    s_() << err;
  else
    s_() << static_cast<int32_t>(err == 0 ? 1 : 0);
}

void Writer::raw_(const char* p, int32_t n) {
  // Through the buffer as the field operators write: std::ostream::write
  // would drop the bytes once the input side saw the end (a client that
  // closed its sending side still reads every reply).
  rpcstream& s = s_();
  // Writes nothing for empty input or for a stream that has already failed. A short write marks
  // the stream bad, which ok() then reports.
  if (n <= 0 || (s.rdstate() & (std::ios::failbit | std::ios::badbit)) != 0) return;
  if (s.rdbuf()->sputn(p, n) != n) s.setstate(std::ios::badbit);
}

void Writer::recordText_(const RString& text) {
  if (!compression_) {
    s_() << text;
    return;
  }
  int32_t n = 0;
  // The text with its NUL byte.
  char* code = compressForClient(text.chars(), text.length() + 1, n);
  // When compression fails, nothing at all is written for the text.
  if (code) raw_(code, n);
  delete[] code;
}

void Writer::objects_(const ObjIdArray& ids, const int32_t* offsets, const RString& records) {
  s_() << ids;
  for (int32_t i = 0; i < ids.count(); ++i) s_() << offsets[i];
  // Record text follows only when at least one id was sent; an empty id list sends no text.
  if (ids.count() > 0) recordText_(records);
}

void Writer::sendMessage_empty() {
  // Pushed messages are dropped until messages are switched on; the same check opens each push
  // below.
  if (!messages_) return;
  pushHeader_();
  if (version_ >= kVersionMsgErr) s_() << static_cast<int32_t>(0);
  flush();
}

void Writer::sendMessage(const RString& text) {
  if (!messages_) return;
  pushHeader_();
  if (version_ >= kVersionMsgErr) s_() << static_cast<int32_t>(0);
  s_() << text;
  flush();
}

void Writer::sendReorganizationNotice() {
  if (!messages_) return;
  pushHeader_();
  // Newer clients get the reorganization as error value 40; older ones get it as a marker string.
  if (version_ >= kVersionMsgErr)
    s_() << static_cast<int32_t>(40);
  else
    s_() << RString("$Reorganization$");
  flush();
}

void Writer::sendReorganization() {
  if (!messages_) return;
  // While messages are off, nothing is written and the process goes on. Otherwise the notice is
  // flushed before the process exits with status 6.
  sendReorganizationNotice();
  logAndExit("REORGANISATION IN PROGRESS", 6);
}

void Writer::sendCommandReply(uint32_t ref, const RString& text) {
  header_(ref, 26);
  s_() << text;
  flush();
}

void Writer::sendLinks(uint32_t ref, int32_t code, uint32_t server, int32_t count,
                       const uint32_t* records, OidMap& map) {
  header_(ref, code);
  s_() << count;
  for (int32_t i = 0; i < count; ++i) {
    // Each record is four words wide. The first three are ids mapped from the given server's
    // numbering, and the fourth is copied unchanged.
    const uint32_t* r = records + 4 * i;
    // An id of 0 (no destination anchor, say) stays 0.
    for (int k = 0; k < 3; ++k) s_() << (r[k] == 0 ? 0u : map.toLocal(GlobalOid(server, r[k])));
    s_() << r[3];
  }
  flush();
}

void Writer::sendOids(uint32_t ref, int32_t code, const ObjIdArray& ids) {
  header_(ref, code);
  s_() << ids;
  flush();
}

void Writer::sendHdrErrOids(uint32_t ref, int32_t err, int32_t code, const ObjIdArray& ids) {
  header_(ref, code);
  if (version_ >= kVersionErrField) s_() << err;
  s_() << ids;
  flush();
}

void Writer::sendHdrBoolOids(uint32_t ref, int32_t code, bool flag, const ObjIdArray& ids) {
  header_(ref, code);
  // Clients before version 702 get the id array alone.
  if (version_ >= kVersionFlag) s_() << static_cast<int32_t>(flag ? 1 : 0);
  s_() << ids;
  flush();
}

void Writer::sendHdrFlagOids(uint32_t ref, int32_t code, int32_t err, const ObjIdArray& ids) {
  header_(ref, code);
  // There are three layouts: from 705 the error field, from 702 a success flag, and neither field
  // for older clients.
  if (version_ >= kVersionErrField)
    s_() << err;
  else if (version_ >= kVersionFlag)
    s_() << static_cast<int32_t>(err == 0 ? 1 : 0);
  s_() << ids;
  flush();
}

void Writer::sendGetDocByAnchor(uint32_t ref, int32_t err, uint32_t id) {
  if (verbose_flag) std::fprintf(stderr, "send GETDOCBYANCHOR 0x%08x err %d to kvapp\n", id, err);
  header_(ref, 2);
  if (version_ >= kVersionErrField) s_() << err;
  s_() << id;
  flush();
}

void Writer::sendGetObject(uint32_t ref, int32_t err, const RString& record) {
  header_(ref, 7);
  errOrFlag_(err);
  // The record follows only on success, whichever form the status took.
  if (err == 0) s_() << record;
  flush();
}

void Writer::sendHdrErrString(uint32_t ref, int32_t code, int32_t err, const RString& text) {
  header_(ref, code);
  s_() << err;
  if (err == 0) s_() << text;
  flush();
}

void Writer::sendGetAndLock(uint32_t ref, int32_t err, const RString& record) {
  if (verbose_flag) std::fprintf(stderr, "send GETANDLOCK err %d to kvapp\n", err);
  sendHdrErrString(ref, 29, err, record);
}

void Writer::sendLockVersion(uint32_t ref, int32_t err, const RString& record) {
  if (verbose_flag) std::fprintf(stderr, "send ZR_LOCK_VERSION err %d to kvapp\n", err);
  sendHdrErrString(ref, 83, err, record);
}

void Writer::sendObjectByIdQuery(uint32_t ref, int32_t err, const ObjIdArray& ids,
                                 const int32_t* offsets, const RString& records) {
  if (verbose_flag)
    std::fprintf(stderr, "send OBJECTBYIDQUERY %d objects err %d to kvapp\n", ids.count(), err);
  header_(ref, 11);
  if (version_ >= kVersionErrField) s_() << err;
  objects_(ids, offsets, records);
  flush();
}

void Writer::sendHdrErrObjects(uint32_t ref, int32_t code, int32_t err, const ObjIdArray& ids,
                               const int32_t* offsets, const RString& records) {
  if (verbose_flag)
    std::fprintf(stderr, "sendHdrErrObjects %d objects err %d to kvapp\n", ids.count(), err);
  header_(ref, code);
  s_() << err;
  objects_(ids, offsets, records);
  flush();
}

void Writer::sendGetObjectStats(uint32_t ref, int32_t err, const ObjIdArray& ids,
                                const std::vector<int32_t>& lengths, const RString& records) {
  // Each id needs one length, because objects_ reads lengths.data() as the per-id values.
  ZR_ASSERT(lengths.size() == static_cast<size_t>(ids.count()),
            "Writer::sendGetObjectStats(): ids and lengths differ", kPath);
  if (verbose_flag)
    std::fprintf(stderr, "send GETOBJECTSTATS %d objects err %d to kvapp\n", ids.count(), err);
  header_(ref, 49);
  s_() << err;
  objects_(ids, lengths.data(), records);
  flush();
}

void Writer::sendGetTextErr(uint32_t ref, int32_t err, const ZRDcHeader& dcHeader,
                            const RString& text) {
  if (verbose_flag)
    std::fprintf(stderr, "send GETTEXT %d bytes err %d to kvapp\n", text.length(), err);
  header_(ref, 12);
  // GETTEXT has its own threshold: its error field starts at 703, two versions before other
  // replies.
  if (version_ >= kVersionTextErr)
    s_() << err;
  else
    s_() << static_cast<int32_t>(err == 0 ? 1 : 0);
  if (err == 0) {
    // From 720, the header and the text each go out as a length followed by raw bytes,
    // uncompressed even when compression is on. Older clients get the text as record text.
    if (version_ >= kVersionDocHeader) {
      OBuffer head;
      dcHeader.write(head);
      s_() << head.length();
      raw_(head.data(), head.length());
      s_() << static_cast<int32_t>(text.length());
      raw_(text.chars(), text.length());
    } else {
      recordText_(text);
    }
  }
  flush();
}

void Writer::sendHdrErr(uint32_t ref, int32_t code, int32_t err) {
  header_(ref, code);
  s_() << err;
  flush();
}

void Writer::sendHdrErrId(uint32_t ref, int32_t code, int32_t err, uint32_t id) {
  header_(ref, code);
  s_() << err;
  if (err == 0) s_() << id;
  flush();
}

void Writer::sendHdrErrId2(uint32_t ref, int32_t code, int32_t err, uint32_t id, uint32_t id2) {
  header_(ref, code);
  s_() << err;
  if (err == 0) s_() << id << id2;
  flush();
}

void Writer::sendHdrErrRecords(uint32_t ref, int32_t code, int32_t err, int32_t count,
                               const int32_t* values, const RString& records) {
  header_(ref, code);
  s_() << err;
  // On error the reply ends after the error field; sendHdrErrIntsText below always sends the count
  // and values.
  if (err == 0) {
    s_() << count;
    for (int32_t i = 0; i < count; ++i) s_() << values[i];
    if (count != 0) recordText_(records);
  }
  flush();
}

void Writer::sendHdrErrIntsText(uint32_t ref, int32_t code, int32_t err, int32_t count,
                                const int32_t* values, const RString& records) {
  header_(ref, code);
  s_() << err << count;
  for (int32_t i = 0; i < count; ++i) s_() << values[i];
  if (count != 0) recordText_(records);
  flush();
}

void Writer::sendIdentify(uint32_t ref, const RString& text) {
  if (verbose_flag) std::fprintf(stderr, "send IDENTIFY to kvapp\n");
  header_(ref, 24);
  s_() << text;
  flush();
}

void Writer::sendDocList(uint32_t ref, int32_t code, int32_t err, const FtDocList& list) {
  if (verbose_flag) std::fprintf(stderr, "sendDocList %d documents to kvapp\n", list.count());
  header_(ref, code);
  s_() << err << list;
  flush();
}

void Writer::sendData(uint32_t ref, int32_t code, int32_t err, const char* data, int32_t length) {
  header_(ref, code);
  s_() << err;
  if (compression_) {
    if (verbose_flag) std::fprintf(stderr, "Writer::sendData(): sending compressed\n");
    // The data with a NUL after them, as record texts are sent.
    char* copy = new char[length + 1];
    for (int32_t i = 0; i < length; ++i) copy[i] = data[i];
    copy[length] = '\0';
    int32_t n = 0;
    char* code = compressForClient(copy, length + 1, n);
    delete[] copy;
    // The compressed length goes out as unsigned ahead of the code; a failed compression sends 0
    // and no bytes.
    s_() << static_cast<uint32_t>(n);
    if (code) raw_(code, n);
    delete[] code;
  } else {
    if (verbose_flag) std::fprintf(stderr, "Writer::sendData(): sending uncompressed\n");
    s_() << length;
    raw_(data, length);
  }
  flush();
  if (verbose_flag) std::fprintf(stderr, "Writer::sendData(): sent\n");
}
