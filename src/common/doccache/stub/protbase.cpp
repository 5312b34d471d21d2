/*
 * Holds the machinery every protocol version shares: the factory that picks a class for a
 * negotiated version, the message frame, the field writers and readers that give each type its
 * wire form, and the handshake and reply messages INIT, OK, ERROR and IAMHERE. In the frame,
 * begin_ sets the code and begins the request, and end_ flushes. Version classes call begin_, then
 * field writers, then end_; on the receiving side they chain the field readers in the same order.
 * Readers check each length against a buffer size or the bytes left in the request before using
 * it. Every other message defaults to "Wrong version" without touching the medium.
 */
#include "common/doccache/stub/protbase.h"

#include <cstdio>
#include <cstring>

#include "common/doccache/stub/protversions.h"
#include "common/utils/zrassert.h"
#include "common/utils/zrregex.h"

namespace {

// Source path reported by this file's assertions.
const char kPath[] = "src/common/doccache/stub/protbase";

// Strings are read into buffers of at most this size.
const int32_t kLargestBuffer = 4096;

// "ver", blanks or TABs, the digits (sub-expression 1), a line feed; not
// anchored. Compiled on first use.
POSIXRegexp& initPattern() {
  // Built on the first call and never destroyed; C++ runs the initialisation of a function-local
  // static only once, even if threads race.
  static POSIXRegexp* pattern = new POSIXRegexp("ver[ \t][ \t]*\\([0-9][0-9]*\\)\n");
  return *pattern;
}

// The decimal digits as a number, held at INT32_MAX.
int32_t versionOf(const RString& digits) {
  // A 64-bit sum cannot overflow in one step: the largest value kept is INT32_MAX, and INT32_MAX *
  // 10 + 9 fits easily.
  int64_t v = 0;
  for (int i = 0; i < digits.length(); ++i) {
    // digits comes from the pattern's sub-expression, so each character is 0 to 9.
    v = v * 10 + (digits[i] - '0');
    // "2147483647" gives 2147483647; "2147483648" passes the limit on its last digit and gives
    // INT32_MAX; "99999999999" stops after ten digits.
    if (v > INT32_MAX) return INT32_MAX;
  }
  // Leading zeros are harmless: "019" gives 19.
  return static_cast<int32_t>(v);
}

}  // namespace

ProtocolBase::ProtocolBase(const ProtocolMediumPtr& medium) : medium_(medium) {
  // A nil medium is fatal here, so the other methods call medium_ without a check.
  ZR_ASSERT(medium_.ok(), "ProtocolBase::ProtocolBase(): nil medium", kPath);
}

ProtocolBase::~ProtocolBase() {}

ProtocolBase* ProtocolBase::protocol(const ProtocolMediumPtr& medium, int32_t version) {
  zr_tracef("ProtocolBase::protocol(): this version: %d, other version: %d", maxVersion(), version);
  // The lower of the two versions wins. A peer at 25 gets Protocol19, a peer at 12 gets
  // Protocol12, and a peer at 5 or -1 (INIT unmatched) gets the base. The caller owns the new
  // object.
  const int32_t v = version < maxVersion() ? version : maxVersion();
  switch (v) {
    case 8:
      return new Protocol8(medium);
    case 9:
      return new Protocol9(medium);
    case 10:
      return new Protocol10(medium);
    case 11:
      return new Protocol11(medium);
    case 12:
      return new Protocol12(medium);
    case 13:
      return new Protocol13(medium);
    case 14:
      return new Protocol14(medium);
    case 15:
      return new Protocol15(medium);
    case 16:
      return new Protocol16(medium);
    case 17:
      return new Protocol17(medium);
    case 18:
      return new Protocol18(medium);
    case 19:
      return new Protocol19(medium);
    default:
      // Below 8 the base answers only INIT, OK, ERROR and IAMHERE.
      return new ProtocolBase(medium);
  }
}

int32_t ProtocolBase::version() const { return 1; }

// --- message frame ---------------------------------------------------------

void ProtocolBase::begin_(ProtocolArgs& a, int32_t code) {
  // Each write operation takes its ProtocolArgs by value, so this sets the request code in that
  // copy only, before the medium begins the message.
  a.request = code;
  medium_->begin(a);
}

DcError ProtocolBase::end_() {
  // The field writes before it report nothing here; the flush alone decides between code 0 and
  // code 20.
  if (medium_->flush()) return ok_();
  zr_trace("ProtocolBase: the connection refused the message");
  return DcError(DcErrorBase::kSocketWrite);
}

// --- field writers and readers ----------------------------------------------

void ProtocolBase::writeData_(const char* bytes, int32_t count) {
  zr_tracef("ProtocolBase::writeData_(): %d bytes", count);
  // A negative count, or a nil pointer with a nonzero count, is a fatal programming error.
  ZR_ASSERT(count >= 0 && (count == 0 || bytes != nullptr), "ProtocolBase::writeData_(): bad block",
            kPath);
  // The count goes out even when it is 0, so a reader always finds it; no bytes follow a zero
  // count.
  medium_->write(count);
  if (count != 0) medium_->write(bytes, count);
}

bool ProtocolBase::readData_(DataPtr& out) {
  int32_t count = 0;
  // A missing count means the request ended early; out is untouched.
  if (!medium_->read(count)) return false;
  zr_tracef("ProtocolBase::readData_(): %d bytes", count);
  // Zero is valid and allocates nothing: the caller gets a nil DataPtr.
  if (count == 0) {
    out = nullptr;
    return true;
  }
  // Checked before anything is allocated: a peer cannot make this side
  // reserve more than the request it sent holds.
  if (count < 0 || count > medium_->remaining()) {
    zr_tracef("ProtocolBase::readData_(): bad count %d, %d bytes left", count,
              medium_->remaining());
    return false;
  }
  // count now lies between 1 and the bytes left, so the cast to size_t keeps its value.
  char* block = new char[static_cast<size_t>(count)];
  // A short read frees the block and leaves out as it was.
  if (!medium_->read(block, count)) {
    delete[] block;
    return false;
  }
  // The block is passed to the new Data and not freed here.
  out = new Data(block, count);
  return true;
}

bool ProtocolBase::readData_(RString& out) {
  DataPtr d;
  if (!readData_(d)) return false;
  // A nil block, from count 0, becomes an empty string; otherwise the bytes are assigned with
  // their size.
  if (d.ok())
    out.assign(d->data(), d->size());
  else
    out = RString();
  return true;
}

void ProtocolBase::writeDcError_(const DcError& e) {
  zr_trace("ProtocolBase::writeDcError_()");
  // The full value goes on the wire, not only the code.
  medium_->write(e.value());
}

bool ProtocolBase::readDcError_(DcError& e) {
  zr_trace("ProtocolBase::readDcError_()");
  int32_t v = 0;
  if (!medium_->read(v)) return false;
  // The peer's number is mapped by dcErrorFromPeer rather than used as it stands.
  e = dcErrorFromPeer(v);
  return true;
}

void ProtocolBase::writeDcHeader_(const ZRDcHeader& h) {
  zr_trace("ProtocolBase::writeDcHeader_()");
  // Only a good header may be written; a bad one is fatal.
  ZR_ASSERT(h.good(), "ProtocolBase::writeDcHeader_(): bad header", kPath);
  OBuffer text;
  // The header's text form is built in a buffer and sent as one data block.
  h.write(text);
  writeData_(text.data(), text.length());
}

bool ProtocolBase::readDcHeader_(ZRDcHeader& h) {
  zr_trace("ProtocolBase::readDcHeader_()");
  RString text;
  if (!readData_(text)) return false;
  // Reset before parsing, so fields of an earlier header do not mix with the new ones; an empty
  // block leaves a fresh header.
  h = ZRDcHeader();
  h.add(text.chars(), text.length());
  return true;
}

void ProtocolBase::writeLRN_(const LRN& l) {
  // Two plain fields with no count: number, then second.
  medium_->write(l.number);
  medium_->write(l.second);
}

bool ProtocolBase::readLRN_(LRN& l) {
  uint32_t n = 0;
  int32_t s = 0;
  // The second number is read only if the first arrived; l changes only when both did.
  if (!medium_->read(n) || !medium_->read(s)) return false;
  l = LRN(n, s);
  return true;
}

void ProtocolBase::writeQuentaPath_(const QuentaPath& p) {
  writeString_(p.file());
  // Offset and length go as 32-bit signed ints; the reader turns them back into unsigned values.
  medium_->write(static_cast<int32_t>(p.offset()));
  medium_->write(static_cast<int32_t>(p.length()));
  medium_->write(p.valid());
}

bool ProtocolBase::readQuentaPath_(QuentaPath& p) {
  RString file;
  int32_t offset = 0, length = 0;
  bool valid = false;
  // File name limited to 1023 characters by kFileNameBuffer; p is assigned only after all four
  // fields arrive.
  if (!readString_(file, kFileNameBuffer) || !medium_->read(offset) || !medium_->read(length) ||
      !medium_->read(valid))
    return false;
  // A negative offset or length has its top bit set: the path is not valid.
  p = QuentaPath(file, static_cast<uint32_t>(offset), static_cast<uint32_t>(length), valid);
  return true;
}

void ProtocolBase::writeCacheKey_(const CacheKey& k) { writeString_(k.text()); }

bool ProtocolBase::readCacheKey_(CacheKey& k) {
  RString text;
  // Key text of 256 characters or more is refused, and k keeps its old value.
  if (!readString_(text, kCacheKeyBuffer)) return false;
  k = text;
  return true;
}

// 0 to 26 pass; 27 or -1 become 24.
int32_t ProtocolBase::docTypeFromPeer(int32_t v) { return v < 0 || v > 26 ? 24 : v; }

int32_t ProtocolBase::gopherTypeFromPeer(int32_t v) {
  // 53 is the one value from 48 to 57 that becomes 1000; 100 also becomes 1000, and 1000 stays.
  return (v >= 48 && v <= 52) || (v >= 54 && v <= 57) || v == 1000 ? v : 1000;
}

void ProtocolBase::writeDocType_(int32_t t) { medium_->write(t); }

bool ProtocolBase::readDocType_(int32_t& t) {
  int32_t v = 0;
  if (!medium_->read(v)) return false;
  t = docTypeFromPeer(v);
  return true;
}

bool ProtocolBase::readGopherType_(int32_t& t) {
  int32_t v = 0;
  if (!medium_->read(v)) return false;
  t = gopherTypeFromPeer(v);
  return true;
}

void ProtocolBase::writeAddress_(const INETAddress& a) {
  // The dotted text goes as a data block without its NUL, then the port as an int.
  const char* dotted = a.ipString();
  writeData_(dotted, static_cast<int32_t>(std::strlen(dotted)));
  medium_->write(static_cast<int32_t>(a.port()));
}

bool ProtocolBase::readAddress_(INETAddress& a) {
  RString dotted;
  int32_t port = 0;
  // An empty block reads as an empty string; a is replaced only when both fields arrived.
  if (!readData_(dotted) || !medium_->read(port)) return false;
  a = INETAddress(dotted.chars(), port);
  return true;
}

void ProtocolBase::writeRange_(const ZRRangeSpec& r) {
  // Three ints in the order type, begin, end.
  medium_->write(r.type);
  medium_->write(r.begin);
  medium_->write(r.end);
}

bool ProtocolBase::readRange_(ZRRangeSpec& r) {
  ZRRangeSpec v;
  // Read into a temporary, so r keeps its value unless all three arrive.
  if (!medium_->read(v.type) || !medium_->read(v.begin) || !medium_->read(v.end)) return false;
  r = v;
  return true;
}

bool ProtocolBase::readString_(RString& out, int32_t size) {
  // size must be 1 to 4096, the room of the stack buffer below; anything else is fatal.
  ZR_ASSERT(size >= 1 && size <= kLargestBuffer, "ProtocolBase::readString_(): bad buffer size",
            kPath);
  // The buffer always has the largest size; only size bytes of it are offered to the medium.
  char buf[kLargestBuffer];
  if (!medium_->readString(buf, size)) {
    zr_tracef("ProtocolBase: a string missing or longer than %d bytes refused", size - 1);
    return false;
  }
  // The text up to its NUL is copied into out.
  out = buf;
  return true;
}

// --- the messages of the base ----------------------------------------------

DcError ProtocolBase::writeINIT(ProtocolArgs a) {
  // 128 bytes hold "ver ", any int32 and the line feed with room to spare.
  char text[128];
  std::snprintf(text, sizeof text, "ver %d\n", maxVersion());
  begin_(a, kINIT);
  // Sent with the medium's string write, not as a data block.
  medium_->write(text);
  return end_();
}

DcError ProtocolBase::readINIT(int32_t& version) {
  zr_trace("ProtocolBase::readINIT()");
  // Set first, so both failure paths below leave -1.
  version = -1;
  char text[kInitBuffer];
  // Text that does not fit 256 bytes, NUL included, is a bad request.
  if (!medium_->readString(text, kInitBuffer)) {
    zr_trace("ProtocolBase::readINIT(): bad version");
    return bad_();
  }
  // Room for sub-expression 1, the digits.
  POSIXRegMatches m(1);
  // No match is not an error: the answer is 0 with version -1, and protocol(-1) would give the
  // base. "hello ver\t12\n" matches in the middle and gives 12; "ver12\n" does not match.
  if (initPattern().match_sub(text, m) != 0) {
    zr_trace("ProtocolBase::readINIT(): bad version");
    return ok_();
  }
  // m[1] is the digit run, clamped at INT32_MAX by versionOf.
  version = versionOf(m[1]);
  return ok_();
}

DcError ProtocolBase::writeOK(ProtocolArgs a) {
  zr_trace("ProtocolBase::writeOK()");
  // OK carries no fields.
  begin_(a, kOK);
  return end_();
}

DcError ProtocolBase::writeERROR(ProtocolArgs a, const DcError& error) {
  begin_(a, kERROR);
  // The error follows the frame as its full value.
  writeDcError_(error);
  return end_();
}

DcError ProtocolBase::readERROR(DcError& error) {
  zr_trace("ProtocolBase::readERROR()");
  return readDcError_(error) ? ok_() : bad_();
}

// No ProtocolArgs come in; the frame is built here with reference 0.
DcError ProtocolBase::writeIAMHERE(int32_t version) {
  ProtocolArgs a(0, kIAMHERE);
  begin_(a, kIAMHERE);
  // The caller's version is sent, not maxVersion().
  medium_->write(version);
  return end_();
}

// Read as a plain int, with no clamping.
DcError ProtocolBase::readIAMHERE(int32_t& version) { return readInt_(version) ? ok_() : bad_(); }

// --- messages the base does not know: "Wrong version", nothing touched ----------

DcError ProtocolBase::writeREMOVE(ProtocolArgs, const LRN&) { return wrongVersion_(); }
// Like every default below, this answers 3 without beginning a message or reading a field, so the
// request's bytes stay on the medium and the output arguments keep their values.
DcError ProtocolBase::readREMOVE(LRN&) { return wrongVersion_(); }
DcError ProtocolBase::writeMAKELINK(ProtocolArgs, const RString&) { return wrongVersion_(); }
DcError ProtocolBase::readMAKELINK(RString&) { return wrongVersion_(); }
DcError ProtocolBase::writePUT(ProtocolArgs, const RString&, int32_t) { return wrongVersion_(); }
DcError ProtocolBase::readPUT(DataPtr&, int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::readPUT(RString&, int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::writeGET(ProtocolArgs, const LRN&, const ZRRangeSpec&) {
  return wrongVersion_();
}
DcError ProtocolBase::readGET(LRN&, ZRRangeSpec&) { return wrongVersion_(); }
DcError ProtocolBase::writeGETQN(ProtocolArgs, const QuentaPath&, const ZRRangeSpec&) {
  return wrongVersion_();
}
DcError ProtocolBase::readGETQN(QuentaPath&, ZRRangeSpec&) { return wrongVersion_(); }
DcError ProtocolBase::writeSEND(ProtocolArgs, const RString&, int32_t, const LRN&,
                                const ZRRangeSpec&, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readSEND(RString&, int32_t&, LRN&, ZRRangeSpec&, int32_t&) {
  return wrongVersion_();
}
DcError ProtocolBase::writeSENDQN(ProtocolArgs, const RString&, int32_t, const QuentaPath&,
                                  const ZRRangeSpec&, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readSENDQN(RString&, int32_t&, QuentaPath&, ZRRangeSpec&, int32_t&) {
  return wrongVersion_();
}
DcError ProtocolBase::writeRECEIVE(ProtocolArgs, const RString&, int32_t, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readRECEIVE(RString&, int32_t&, int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::writeGETSTAT(ProtocolArgs) { return wrongVersion_(); }
DcError ProtocolBase::readGETSTAT() { return wrongVersion_(); }
DcError ProtocolBase::writeINCORPORATE(ProtocolArgs, const RString&, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readINCORPORATE(RString&, int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::writeGETGOPHER(ProtocolArgs, const RString&, int32_t, int32_t, const RString&,
                                     bool, const RString&) {
  return wrongVersion_();
}
DcError ProtocolBase::readGETGOPHER(RString&, int32_t&, int32_t&, RString&, bool&, RString&) {
  return wrongVersion_();
}
DcError ProtocolBase::writeSENDGOPHER(ProtocolArgs, const RString&, int32_t, const RString&,
                                      int32_t, int32_t, const RString&, bool, const RString&,
                                      int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readSENDGOPHER(RString&, int32_t&, RString&, int32_t&, int32_t&, RString&,
                                     bool&, RString&, int32_t&) {
  return wrongVersion_();
}
DcError ProtocolBase::writeGETWWW(ProtocolArgs, const RString&, int32_t, const RString&) {
  return wrongVersion_();
}
DcError ProtocolBase::readGETWWW(RString&, int32_t&, RString&) { return wrongVersion_(); }
DcError ProtocolBase::writeSENDWWW(ProtocolArgs, const RString&, int32_t, const RString&, int32_t,
                                   const RString&, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readSENDWWW(RString&, int32_t&, RString&, int32_t&, RString&, int32_t&) {
  return wrongVersion_();
}
DcError ProtocolBase::writeISCACHED(ProtocolArgs, const CacheKey&, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readISCACHED(CacheKey&, int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::writeINSERTCACHE(ProtocolArgs, const RString&, int32_t, const CacheKey&,
                                       int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readINSERTCACHE(DataPtr&, int32_t&, CacheKey&, int32_t&) {
  return wrongVersion_();
}
DcError ProtocolBase::writeGETREMOTEKV(ProtocolArgs, const CacheKey&, int32_t, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readGETREMOTEKV(CacheKey&, int32_t&, int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::writeISSTOREDKV(ProtocolArgs, const LRN&) { return wrongVersion_(); }
DcError ProtocolBase::readISSTOREDKV(LRN&) { return wrongVersion_(); }
DcError ProtocolBase::writeISSTOREDQN(ProtocolArgs, const QuentaPath&) { return wrongVersion_(); }
DcError ProtocolBase::readISSTOREDQN(QuentaPath&) { return wrongVersion_(); }
DcError ProtocolBase::writeSENDREMOTEKV(ProtocolArgs, const RString&, int32_t, const CacheKey&,
                                        int32_t, int32_t, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readSENDREMOTEKV(RString&, int32_t&, CacheKey&, int32_t&, int32_t&,
                                       int32_t&) {
  return wrongVersion_();
}
DcError ProtocolBase::writeGETREMOTE(ProtocolArgs, const Object&, const RString&) {
  return wrongVersion_();
}
DcError ProtocolBase::readGETREMOTE(Object&, RString&) { return wrongVersion_(); }
DcError ProtocolBase::writeSENDREMOTE(ProtocolArgs, const RString&, int32_t, const Object&,
                                      const RString&, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readSENDREMOTE(RString&, int32_t&, Object&, RString&, int32_t&) {
  return wrongVersion_();
}
DcError ProtocolBase::writeGETCGI(ProtocolArgs, const Object&, const RString&) {
  return wrongVersion_();
}
DcError ProtocolBase::readGETCGI(Object&, RString&) { return wrongVersion_(); }
DcError ProtocolBase::writeSENDCGI(ProtocolArgs, const RString&, int32_t, const Object&,
                                   const RString&, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readSENDCGI(RString&, int32_t&, Object&, RString&, int32_t&) {
  return wrongVersion_();
}
// Messages without fields default to 3 as well, not 0, so the answer still tells the message apart
// from a successful empty read such as Protocol8's readGETSTAT.
DcError ProtocolBase::writeSETWRITELOCK(ProtocolArgs) { return wrongVersion_(); }
DcError ProtocolBase::readSETWRITELOCK() { return wrongVersion_(); }
DcError ProtocolBase::writeRELEASEWRITELOCK(ProtocolArgs) { return wrongVersion_(); }
DcError ProtocolBase::readRELEASEWRITELOCK() { return wrongVersion_(); }
DcError ProtocolBase::writeFLUSH(ProtocolArgs) { return wrongVersion_(); }
DcError ProtocolBase::readFLUSH() { return wrongVersion_(); }
DcError ProtocolBase::writeSETVERBOSE(ProtocolArgs, int32_t) { return wrongVersion_(); }
DcError ProtocolBase::readSETVERBOSE(int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::writeFREEZELOCAL(ProtocolArgs) { return wrongVersion_(); }
DcError ProtocolBase::readFREEZELOCAL() { return wrongVersion_(); }
DcError ProtocolBase::writeTHAWLOCAL(ProtocolArgs) { return wrongVersion_(); }
DcError ProtocolBase::readTHAWLOCAL() { return wrongVersion_(); }
DcError ProtocolBase::writeWHAT(ProtocolArgs) { return wrongVersion_(); }
DcError ProtocolBase::readWHAT() { return wrongVersion_(); }
DcError ProtocolBase::writePROXY(ProtocolArgs, const INETAddress&, const INETAddress&, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readPROXY(INETAddress&, INETAddress&, int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::writeDUPLICATE(ProtocolArgs, const LRN&) { return wrongVersion_(); }
DcError ProtocolBase::readDUPLICATE(LRN&) { return wrongVersion_(); }
DcError ProtocolBase::writeTHELRN(ProtocolArgs, const LRN&, const RString&) {
  return wrongVersion_();
}
DcError ProtocolBase::readTHELRN(LRN&, RString&) { return wrongVersion_(); }
DcError ProtocolBase::writeDATA(ProtocolArgs, const char*, int32_t) { return wrongVersion_(); }
DcError ProtocolBase::readDATA(DataPtr&) { return wrongVersion_(); }
DcError ProtocolBase::readDATA(RString&) { return wrongVersion_(); }
DcError ProtocolBase::writeBOOLINT(ProtocolArgs, bool, const RString&, int32_t) {
  return wrongVersion_();
}
DcError ProtocolBase::readBOOLINT(bool&, RString&, int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::writeBOOL(ProtocolArgs, bool) { return wrongVersion_(); }
DcError ProtocolBase::readBOOL(bool&) { return wrongVersion_(); }
DcError ProtocolBase::writeINT(ProtocolArgs, int32_t) { return wrongVersion_(); }
DcError ProtocolBase::readINT(int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::writeLONG(ProtocolArgs, int32_t) { return wrongVersion_(); }
DcError ProtocolBase::readLONG(int32_t&) { return wrongVersion_(); }
DcError ProtocolBase::writeADDRESS(ProtocolArgs, const INETAddress&) { return wrongVersion_(); }
DcError ProtocolBase::readADDRESS(INETAddress&) { return wrongVersion_(); }
// Protocol8 overrides the CHUNK messages by way of DATA; here they answer 3.
DcError ProtocolBase::writeCHUNK(ProtocolArgs, const ZRDcHeader&, const DataPtr&) {
  return wrongVersion_();
}
DcError ProtocolBase::readCHUNK(ZRDcHeader&, DataPtr&) { return wrongVersion_(); }
DcError ProtocolBase::readCHUNK(ZRDcHeader&, RString&) { return wrongVersion_(); }
