/*
 * Reads replies to client-protocol requests: the constructor binds each reply code to one of the
 * handlers below. Every handler except READY's parses the body from the stream, asks the stub for
 * the pending request it answers, fills that entry and files it back. Handlers read the whole body
 * before looking up the entry. A body that does not hold what it announces goes to malformed(),
 * which sets the stream's fail bit and files the waiting entry, if there is one, with error 7.
 * Several layouts depend on the stub's protocol version, and a timer started for the ready reply
 * sets error 16 on the stub if it expires before being stopped.
 */
#include "common/server/kvreader.h"

#include <cstdio>
#include <cstring>
#include <ios>
#include <string>

#include "common/server/kvstub.h"
#include "common/server/rpcstuff.h"
#include "common/utils/lzw.h"
#include "common/utils/zrassert.h"

namespace {

KvStub* stubOf(TIORpcReader* r) { return static_cast<KVReader*>(r)->stub(); }

// The entry for this reply (number 0 below 705), or null.
PendingRequest* entryFor(KvStub* stub, const RpcHdr& h) {
  const int32_t number = stub->protocolVersion() >= 705 ? int32_t(h.reference) : 0;
  return stub->remWaiting(number, h.request);
}

// A reply that does not hold what it announces: the entry fails with 7.
void malformed(KvStub* stub, const RpcHdr& h, TIOrpcstream& s) {
  zr_tracef("KVReader: malformed reply code %d for request #%u", int(h.request),
            unsigned(h.reference));
  // The fail bit is set even when no entry waits for this reply.
  s.setstate(std::ios::failbit);
  if (PendingRequest* e = entryFor(stub, h)) {
    e->ok = false;
    e->error = 7;
    stub->fileReply(e);
  }
}

void file(KvStub* stub, PendingRequest* e) { stub->fileReply(e); }

bool readInt(TIOrpcstream& s, int32_t& v) { return bool(s >> v); }

// One string bounded by the reply's remaining bytes.
bool readString(TIOrpcstream& s, RString& out) { return bool(s.getString(out, s.remaining())); }

// All remaining bytes of the reply, decompressed when the stub compresses.
bool readRemaining(KvStub* stub, TIOrpcstream& s, std::string& out) {
  const int64_t n = s.remaining();
  out.assign(size_t(n), '\0');
  // Exactly remaining() bytes are read, and a short read fails.
  if (n > 0 && s.read(&out[0], n).gcount() != n) return false;
  // An empty reply is not decompressed; otherwise the bytes are replaced by lzw_decompress's
  // output, whose array is freed here on success and on failure.
  if (!stub->compress() || n == 0) return true;
  char* output = nullptr;
  int32_t count = 0, capacity = 0;
  const int rc = lzw_decompress(out.data(), int32_t(n), output, count, capacity, 12, 0, nullptr);
  if (rc != 0) {
    delete[] output;
    return false;
  }
  out.assign(output, size_t(count));
  delete[] output;
  return true;
}

// Record texts end at their first NUL.
RString textUpToNul(const std::string& bytes) {
  const size_t end = bytes.find('\0');
  // "ab\0cd" gives "ab"; text without any NUL is taken whole.
  return RString(bytes.data(), int(end == std::string::npos ? bytes.size() : end));
}

// n lengths, checked against the remaining bytes first; null for n = 0.
bool readLengths(TIOrpcstream& s, int32_t n, int32_t*& lengths) {
  lengths = nullptr;
  if (n == 0) return true;
  // A count that the remaining bytes cannot hold fails before any array is allocated.
  if (!rpcstuff::countFits(s, n, 1, s.remaining())) return false;
  lengths = new int32_t[size_t(n)];
  for (int32_t i = 0; i < n; ++i) {
    // A failed read or a negative length frees the array and leaves lengths null.
    if (!(s >> lengths[i]) || lengths[i] < 0) {
      delete[] lengths;
      lengths = nullptr;
      return false;
    }
  }
  return true;
}

// The records' total length must fit the text they are cut from.
bool lengthsFit(const int32_t* lengths, int32_t n, size_t size) {
  // Summed in 64 bits so large lengths cannot wrap; lengths 3 and 4 fit a 7-byte text but not a
  // 6-byte one.
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += lengths[i];
  return total <= int64_t(size);
}

// ---- handlers -----------------------------------------------------------

void receive_READY(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  const uint32_t word = h.reference;
  int32_t error = 0;
  RString text;
  // The version word is masked with 0x3fff. From 713 the body may hold an error value and then a
  // text, while earlier ones hold only a text, and each is read only while bytes remain.
  // readyReceived is called in every case with whatever was read.
  if ((word & 0x3fff) >= 713) {
    if (s.remaining() > 0) {
      readInt(s, error);
      if (s.remaining() > 0) readString(s, text);
    }
  } else if (s.remaining() > 0) {
    readString(s, text);
  }
  stub->readyReceived(word, error, text);
}

// Record reply of code 7.
void receive_Record(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  int32_t result = 0;
  RString record;
  if (!readInt(s, result)) return malformed(stub, h, s);
  int32_t error = result;
  // Below 705 the field is a flag: nonzero becomes error 0 and zero becomes 8.
  if (stub->protocolVersion() < 705) error = result ? 0 : 8;
  // The record follows only on success, so a failed reply files an empty record.
  if (error == 0 && !readString(s, record)) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->error = error;
  e->ok = error == 0;
  e->record = record;
  file(stub, e);
}

void receive_ErrRecord(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  int32_t error = 0;
  RString record;
  // Unlike code 7, the error value is taken as sent in every version.
  if (!readInt(s, error)) return malformed(stub, h, s);
  if (error == 0 && !readString(s, record)) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->error = error;
  e->ok = error == 0;
  e->record = record;
  file(stub, e);
}

void receive_ObjIdArray(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  ObjIdArray ids;
  if (!(s >> ids)) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->ids = ids;
  file(stub, e);
}

void receive_ErrObjIdArray(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  int32_t error = 0;
  // Servers below 705 send no error value, so error stays 0.
  if (stub->protocolVersion() >= 705 && !readInt(s, error)) return malformed(stub, h, s);
  ObjIdArray ids;
  if (!(s >> ids)) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->error = error;
  e->ok = error == 0;
  e->ids = ids;
  file(stub, e);
}

void receive_QueryObjIdArray(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  const int32_t v = stub->protocolVersion();
  int32_t error = 0;
  // From 705 the field is an error value; from 702 it is a flag whose 0 becomes error 35; older
  // servers send only the ids.
  if (v >= 705) {
    if (!readInt(s, error)) return malformed(stub, h, s);
  } else if (v >= 702) {
    int32_t flag = 0;
    if (!readInt(s, flag)) return malformed(stub, h, s);
    if (flag == 0) error = 35;
  }
  ObjIdArray ids;
  if (!(s >> ids)) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->error = error;
  e->ok = error == 0;
  e->ids = ids;
  file(stub, e);
}

void receive_FtDocList(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  int32_t error = 0;
  if (!readInt(s, error)) return malformed(stub, h, s);
  FtDocList docs(1.0f);
  if (!(s >> docs)) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->error = error;
  e->ok = error == 0;
  e->documents = docs;
  file(stub, e);
}

void receive_ErrId(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  int32_t error = 0, id = 0;
  if (stub->protocolVersion() >= 705 && !readInt(s, error)) return malformed(stub, h, s);
  if (!readInt(s, id)) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->error = error;
  e->ok = error == 0;
  e->firstId = ObjectID(uint32_t(id));
  file(stub, e);
}

// On error no id is read and both ids stay 0; n is 2 only for code 18, which reads a second id.
void receive_ErrIds(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s, int n) {
  KvStub* stub = stubOf(r);
  int32_t error = 0, a = 0, b = 0;
  if (!readInt(s, error)) return malformed(stub, h, s);
  if (error == 0 && (!readInt(s, a) || (n == 2 && !readInt(s, b)))) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->error = error;
  e->ok = error == 0;
  e->firstId = ObjectID(uint32_t(a));
  e->secondId = ObjectID(uint32_t(b));
  file(stub, e);
}
void receive_ErrIdIfOk(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) { receive_ErrIds(r, h, s, 1); }
void receive_ErrTwoIds(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) { receive_ErrIds(r, h, s, 2); }

// Codes 11, 49 and 80: error, ids, one length per id, the records.
void receiveRecordsById(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s, bool errorAlways) {
  // errorAlways is true for codes 49 and 80, whose error value comes in every version, while code
  // 11 sends it only from 705. After the ids come one length per id, then the rest of the reply as
  // one text. That text is decompressed when the stub compresses, and the lengths must fit it.
  KvStub* stub = stubOf(r);
  int32_t error = 0;
  if ((errorAlways || stub->protocolVersion() >= 705) && !readInt(s, error))
    return malformed(stub, h, s);
  // The lengths follow the ids one for one: read the ids as sent.
  ObjectIDVector sent;
  if (!(s >> sent)) return malformed(stub, h, s);
  const int32_t n = sent.count();
  int32_t* lengths = nullptr;
  std::string text;
  if (!readLengths(s, n, lengths)) return malformed(stub, h, s);
  // With no ids, the text is not read at all.
  if (n > 0 && (!readRemaining(stub, s, text) || !lengthsFit(lengths, n, text.size()))) {
    delete[] lengths;
    return malformed(stub, h, s);
  }
  PendingRequest* e = entryFor(stub, h);
  if (!e) {
    delete[] lengths;
    return;
  }
  e->error = error;
  e->ok = error == 0;
  // The ids are copied into an array that the entry adopts with count and capacity n; the lengths
  // array goes to the entry and is not freed here.
  ObjectID* buffer = n ? new ObjectID[size_t(n)]() : nullptr;
  for (int32_t i = 0; i < n; ++i) buffer[i] = sent[i];
  e->ids.adopt(n, buffer, n);
  e->count = n;
  e->numbers = lengths;
  e->text = RString(text.data(), int(text.size()));
  file(stub, e);
}
void receive_OBJECTBYIDQUERY(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  receiveRecordsById(r, h, s, false);
}
void receive_GETOBJECTSTATS(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  receiveRecordsById(r, h, s, true);
}

void receive_GETTEXT(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  const int32_t v = stub->protocolVersion();
  int32_t result = 0;
  if (!readInt(s, result)) return malformed(stub, h, s);
  // Below 703 the field is a flag: nonzero becomes error 0 and zero becomes 511.
  const int32_t error = v >= 703 ? result : (result ? 0 : 511);
  ZRDcHeader header(0);
  std::string data;
  if (error == 0) {
    // Below 720 the whole rest of the reply is the text, which is later cut at its first NUL. From
    // 720 the reply holds a header length and the header bytes, then a data length and the data,
    // and each length is checked against remaining() before its read.
    if (v < 720) {
      if (!readRemaining(stub, s, data)) return malformed(stub, h, s);
    } else {
      uint32_t hl = 0, dl = 0;
      if (!(s >> hl) || int64_t(hl) > s.remaining()) return malformed(stub, h, s);
      std::string hb(size_t(hl), '\0');
      if (hl && s.read(&hb[0], hl).gcount() != int64_t(hl)) return malformed(stub, h, s);
      if (!(s >> dl) || int64_t(dl) > s.remaining()) return malformed(stub, h, s);
      data.assign(size_t(dl), '\0');
      if (dl && s.read(&data[0], dl).gcount() != int64_t(dl)) return malformed(stub, h, s);
      ZRDcHeader parsed;
      parsed.add(hb.data(), int32_t(hb.size()));
      // An incomplete header is only traced: the entry keeps the header constructed with 0 and
      // still receives the data.
      if (parsed.complete()) {
        header = parsed;
      } else {
        zr_trace("KVReader::receive_GETTEXT(): no correct header received");
      }
    }
  }
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->error = error;
  e->ok = error == 0;
  e->header = header;
  e->text = v < 720 ? textUpToNul(data) : RString(data.data(), int(data.size()));
  file(stub, e);
}

void receive_BoolErr(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  int32_t error = 0;
  if (!readInt(s, error)) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) {
    // Unlike the other handlers, this one writes a reply without a waiting entry to stderr.
    std::fprintf(stderr,
                 "KVReader::receive_BoolErr(): got reply for request #%u. no associated request "
                 "pending!!!!!!!\n",
                 unsigned(h.reference));
    return;
  }
  e->error = error;
  e->ok = error == 0;
  file(stub, e);
}

void receive_BoolErr740(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  // Below 740 the body is left unread and no entry is filed.
  if (stubOf(r)->protocolVersion() < 740) return;  // such servers do not answer
  receive_BoolErr(r, h, s);
}

// Codes 24, 26, 69: one string when there is data; ok and error untouched.
void receive_Text(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  RString text;
  // An empty reply gives an empty text rather than a failure.
  if (s.remaining() > 0 && !readString(s, text)) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->text = text;
  file(stub, e);
}

void receive_ErrString(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  int32_t error = 0;
  RString text;
  if (!readInt(s, error)) return malformed(stub, h, s);
  if (error == 0 && !readString(s, text)) return malformed(stub, h, s);
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->error = error;
  e->ok = error == 0;
  e->text = text;
  file(stub, e);
}

// Codes 39, 45: error value, length, that many bytes (decompressed).
void receive_Data(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  KvStub* stub = stubOf(r);
  int32_t error = 0, length = 0;
  // The length is checked for sign and against remaining() before the buffer is sized.
  if (!readInt(s, error) || !readInt(s, length) || length < 0 || int64_t(length) > s.remaining())
    return malformed(stub, h, s);
  std::string data(size_t(length), '\0');
  if (length && s.read(&data[0], length).gcount() != length) return malformed(stub, h, s);
  if (stub->compress() && length > 0) {
    char* output = nullptr;
    int32_t count = 0, capacity = 0;
    if (lzw_decompress(data.data(), length, output, count, capacity, 12, 0, nullptr) != 0) {
      delete[] output;
      return malformed(stub, h, s);
    }
    // The compressed form carries the data with a NUL after them.
    if (count > 0 && output[count - 1] == '\0') --count;
    data.assign(output, size_t(count));
    delete[] output;
  }
  PendingRequest* e = entryFor(stub, h);
  if (!e) return;
  e->error = error;
  e->ok = error == 0;
  e->text = RString(data.data(), int(data.size()));
  file(stub, e);
}

// Codes 40 (lengths always) and 72, 81 (only when the error is 0).
void receiveEntries(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s, bool onlyOnSuccess) {
  // Code 40 reads a count and lengths whatever the error. Codes 72 and 81 read them only on error
  // 0 and otherwise file count 0, no lengths and an empty text. A count of 2 with lengths 3 and 5
  // needs at least 8 text bytes.
  KvStub* stub = stubOf(r);
  int32_t error = 0, n = 0;
  int32_t* lengths = nullptr;
  std::string text;
  if (!readInt(s, error)) return malformed(stub, h, s);
  if (!onlyOnSuccess || error == 0) {
    if (!readInt(s, n) || n < 0 || !readLengths(s, n, lengths)) return malformed(stub, h, s);
    if (n > 0 && (!readRemaining(stub, s, text) || !lengthsFit(lengths, n, text.size()))) {
      delete[] lengths;
      return malformed(stub, h, s);
    }
  }
  PendingRequest* e = entryFor(stub, h);
  if (!e) {
    delete[] lengths;
    return;
  }
  e->error = error;
  e->ok = error == 0;
  e->count = n;
  e->numbers = lengths;
  e->text = RString(text.data(), int(text.size()));
  file(stub, e);
}
void receive_Objects(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) {
  receiveEntries(r, h, s, false);
}
void receive_Entries(TIORpcReader* r, RpcHdr& h, TIOrpcstream& s) { receiveEntries(r, h, s, true); }

}  // namespace

KVReader::KVReader(TIOrpcstream* stream, KvStub* stub)
    : TIORpcReader(stream, kSlots), stub_(stub), timer_(this), timerRunning_(false) {
  struct Slot {
    TIORpcFunction f;
    std::initializer_list<int> codes;
  };
  // setFunction is called for each listed code in row order, so the handler is chosen by the
  // reply's code alone.
  const Slot slots[] = {
      {receive_READY, {25}},
      {receive_Record, {7}},
      {receive_ErrRecord, {29, 79, 83, 89}},
      {receive_ObjIdArray, {6}},
      {receive_ErrObjIdArray, {3, 4, 5, 8, 19, 31, 33, 44, 56}},
      {receive_QueryObjIdArray, {9, 10}},
      {receive_FtDocList, {34, 35}},
      {receive_ErrId, {2}},
      {receive_ErrIdIfOk, {14, 15, 16, 17, 32, 43, 51, 52, 53, 54, 55, 57, 58,
                           60, 61, 65, 66, 68, 70, 71, 76, 77, 78, 82, 85, 86}},
      {receive_ErrTwoIds, {18}},
      {receive_OBJECTBYIDQUERY, {11}},
      {receive_GETOBJECTSTATS, {49, 80}},
      {receive_GETTEXT, {12}},
      {receive_BoolErr,
       {22, 23, 27, 28, 36, 37, 38, 41, 46, 47, 48, 50, 59, 62, 63, 67, 73, 74, 75, 87, 88}},
      {receive_BoolErr740, {30, 84}},
      {receive_Text, {24, 26, 69}},
      {receive_ErrString, {92}},
      {receive_Data, {39, 45}},
      {receive_Objects, {40}},
      {receive_Entries, {72, 81}},
  };
  for (const Slot& slot : slots)
    for (int code : slot.codes) setFunction(code, slot.f);
}

// Stops a running ready timer before the reader and its timer member go away.
KVReader::~KVReader() { stopReadyTimer(); }

void KVReader::connectionClosed(TransparentIO*) { stub_->connectionClosed(); }

void KVReader::timerExpired() {
  // Cleared first, so a later stopReadyTimer does not ask the manager to stop a timer that has
  // already fired.
  timerRunning_ = false;
  zr_trace("KVReader::timerExpired(): no ready reply");
  stub_->setError(16);
}

void KVReader::startReadyTimer(long seconds) {
  TimerManager::instance()->startTimer(seconds, 0, &timer_);
  // This flag is what lets stopReadyTimer skip the manager when no timer runs.
  timerRunning_ = true;
}

void KVReader::stopReadyTimer() {
  if (!timerRunning_) return;
  TimerManager::instance()->stopTimer(&timer_);
  timerRunning_ = false;
}
