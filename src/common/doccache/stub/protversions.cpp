// Protocol9 to Protocol17 (Protocol8 is in prot8.cpp, Protocol18 and
// Protocol19 in prot18.cpp).
#include "common/doccache/stub/protversions.h"

#include "common/utils/zrassert.h"

namespace {

// Reader buffers, NUL included.
const int32_t kClientHostBuffer = 512;
// At most 511 characters of BOOLINT text fit, and a longer text makes readBOOLINT fail.
const int32_t kBoolIntTextBuffer = 512;
// Used for object texts, additional strings and, in the Protocol10 and Protocol12 SEND readers,
// the client host. SENDREMOTEKV and Protocol14's SENDCGI read the host into the 512-byte buffer
// instead.
const int32_t kRemoteTextBuffer = 4096;

}  // namespace

// --- Protocol9 -------------------------------------------------------------

Protocol9::Protocol9(const ProtocolMediumPtr& medium) : Protocol8(medium) {
  // Each version class derives from the one before it over the same medium. It overrides only the
  // messages whose layout changes and adds the new ones.
  zr_trace("Protocol9::Protocol9()");
}
Protocol9::~Protocol9() {}
int32_t Protocol9::version() const { return 9; }

DcError Protocol9::writeISCACHED(ProtocolArgs a, const CacheKey& key, int32_t first) {
  zr_trace("Protocol9::writeISCACHED()");
  // Writers all follow one shape. begin_ starts the request with the message code, the fields are
  // written in order, and end_'s result is returned. The matching reader must take the fields in
  // exactly that order.
  begin_(a, kISCACHED);
  writeCacheKey_(key);
  writeInt_(first);
  return end_();
}

DcError Protocol9::readISCACHED(CacheKey& key, int32_t& first) {
  // The && chain stops at the first field that fails, and the whole read then answers bad_().
  return readCacheKey_(key) && readInt_(first) ? ok_() : bad_();
}

// The unnamed third argument is dropped because the version 9 layout has no such field. Protocol10
// puts it on the wire.
DcError Protocol9::writeGETREMOTEKV(ProtocolArgs a, const CacheKey& key, int32_t, int32_t second) {
  begin_(a, kGETREMOTEKV);
  writeCacheKey_(key);
  writeInt_(second);
  return end_();
}

DcError Protocol9::readGETREMOTEKV(CacheKey& key, int32_t& first, int32_t& second) {
  // Set before reading, so first is -1 even when the read answers bad_().
  first = -1;
  return readCacheKey_(key) && readInt_(second) ? ok_() : bad_();
}

DcError Protocol9::writeISSTOREDKV(ProtocolArgs a, const LRN& doc) {
  begin_(a, kISSTOREDKV);
  writeLRN_(doc);
  return end_();
}

DcError Protocol9::readISSTOREDKV(LRN& doc) { return readLRN_(doc) ? ok_() : bad_(); }

DcError Protocol9::writeISSTOREDQN(ProtocolArgs a, const QuentaPath& path) {
  zr_trace("Protocol9::writeISSTOREDQN()");
  begin_(a, kISSTOREDQN);
  writeQuentaPath_(path);
  return end_();
}

DcError Protocol9::readISSTOREDQN(QuentaPath& path) {
  return readQuentaPath_(path) ? ok_() : bad_();
}

// As in GETREMOTEKV, the first value is not sent in this version.
DcError Protocol9::writeSENDREMOTEKV(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                                     const CacheKey& key, int32_t, int32_t second, int32_t refno) {
  begin_(a, kSENDREMOTEKV);
  writeString_(clientHost);
  writeInt_(clientPort);
  writeCacheKey_(key);
  writeInt_(second);
  writeInt_(refno);
  return end_();
}

DcError Protocol9::readSENDREMOTEKV(RString& clientHost, int32_t& clientPort, CacheKey& key,
                                    int32_t& first, int32_t& second, int32_t& refno) {
  first = -1;
  // A client host longer than 511 characters is refused, and the read stops there.
  return readString_(clientHost, kClientHostBuffer) && readInt_(clientPort) && readCacheKey_(key) &&
                 readInt_(second) && readInt_(refno)
             ? ok_()
             : bad_();
}

DcError Protocol9::writeBOOLINT(ProtocolArgs a, bool flag, const RString& text, int32_t number) {
  begin_(a, kBOOLINT);
  writeBool_(flag);
  writeString_(text);
  writeInt_(number);
  return end_();
}

DcError Protocol9::readBOOLINT(bool& flag, RString& text, int32_t& number) {
  return readBool_(flag) && readString_(text, kBoolIntTextBuffer) && readInt_(number) ? ok_()
                                                                                      : bad_();
}

// --- Protocol10 ------------------------------------------------------------

Protocol10::Protocol10(const ProtocolMediumPtr& medium) : Protocol9(medium) {
  zr_trace("Protocol10::Protocol10()");
}
Protocol10::~Protocol10() {}
int32_t Protocol10::version() const { return 10; }

// The first value now travels between the key and second. Both peers must therefore use the same
// version, or second and later fields are misread.
DcError Protocol10::writeGETREMOTEKV(ProtocolArgs a, const CacheKey& key, int32_t first,
                                     int32_t second) {
  begin_(a, kGETREMOTEKV);
  writeCacheKey_(key);
  writeInt_(first);
  writeInt_(second);
  return end_();
}

DcError Protocol10::readGETREMOTEKV(CacheKey& key, int32_t& first, int32_t& second) {
  return readCacheKey_(key) && readInt_(first) && readInt_(second) ? ok_() : bad_();
}

DcError Protocol10::writeSENDREMOTEKV(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                                      const CacheKey& key, int32_t first, int32_t second,
                                      int32_t refno) {
  begin_(a, kSENDREMOTEKV);
  writeString_(clientHost);
  writeInt_(clientPort);
  writeCacheKey_(key);
  writeInt_(first);
  writeInt_(second);
  writeInt_(refno);
  return end_();
}

DcError Protocol10::readSENDREMOTEKV(RString& clientHost, int32_t& clientPort, CacheKey& key,
                                     int32_t& first, int32_t& second, int32_t& refno) {
  return readString_(clientHost, kClientHostBuffer) && readInt_(clientPort) && readCacheKey_(key) &&
                 readInt_(first) && readInt_(second) && readInt_(refno)
             ? ok_()
             : bad_();
}

// The object travels as its text, a NUL-ended string.
DcError Protocol10::writeGETREMOTE(ProtocolArgs a, const Object& object,
                                   const RString& additional) {
  begin_(a, kGETREMOTE);
  writeString_(object.text());
  writeString_(additional);
  return end_();
}

DcError Protocol10::readGETREMOTE(Object& object, RString& additional) {
  RString text;
  // Read into a local first, so a failure here leaves object unchanged. A failure on additional
  // comes after object has already been assigned. A text of 4095 characters fits, and 4096 is
  // refused.
  if (!readString_(text, kRemoteTextBuffer)) return bad_();
  object = text;
  return readString_(additional, kRemoteTextBuffer) ? ok_() : bad_();
}

DcError Protocol10::writeSENDREMOTE(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                                    const Object& object, const RString& additional,
                                    int32_t refno) {
  begin_(a, kSENDREMOTE);
  writeString_(clientHost);
  writeInt_(clientPort);
  writeString_(object.text());
  writeString_(additional);
  writeInt_(refno);
  return end_();
}

DcError Protocol10::readSENDREMOTE(RString& clientHost, int32_t& clientPort, Object& object,
                                   RString& additional, int32_t& refno) {
  RString text;
  // Here the host may be up to 4095 characters, because this reader uses the larger buffer.
  if (!readString_(clientHost, kRemoteTextBuffer) || !readInt_(clientPort) ||
      !readString_(text, kRemoteTextBuffer))
    return bad_();
  object = text;
  return readString_(additional, kRemoteTextBuffer) && readInt_(refno) ? ok_() : bad_();
}

// --- Protocol11 ------------------------------------------------------------

Protocol11::Protocol11(const ProtocolMediumPtr& medium) : Protocol10(medium) {
  zr_trace("Protocol11::Protocol11()");
}
Protocol11::~Protocol11() {}
int32_t Protocol11::version() const { return 11; }

DcError Protocol11::writeINSERTCACHE(ProtocolArgs a, const RString& content, int32_t docType,
                                     const CacheKey& key, int32_t first) {
  begin_(a, kINSERTCACHE);
  // The content travels through writeData_ as a pointer and length, not as a NUL-ended string.
  writeData_(content.chars(), content.length());
  writeDocType_(docType);
  writeCacheKey_(key);
  writeInt_(first);
  return end_();
}

DcError Protocol11::readINSERTCACHE(DataPtr& content, int32_t& docType, CacheKey& key,
                                    int32_t& first) {
  // Content is read into a DataPtr, then the document type, key and first value follow in the
  // order the writer used.
  return readData_(content) && readDocType_(docType) && readCacheKey_(key) && readInt_(first)
             ? ok_()
             : bad_();
}

DcError Protocol11::writeSETWRITELOCK(ProtocolArgs a) {
  // The request carries only its header and message code.
  begin_(a, kSETWRITELOCK);
  return end_();
}
// Reads no fields and always answers ok_().
DcError Protocol11::readSETWRITELOCK() { return ok_(); }

DcError Protocol11::writeRELEASEWRITELOCK(ProtocolArgs a) {
  begin_(a, kRELEASEWRITELOCK);
  return end_();
}
DcError Protocol11::readRELEASEWRITELOCK() { return ok_(); }

DcError Protocol11::writeFLUSH(ProtocolArgs a) {
  begin_(a, kFLUSH);
  return end_();
}
DcError Protocol11::readFLUSH() { return ok_(); }

DcError Protocol11::writeSETVERBOSE(ProtocolArgs a, int32_t level) {
  begin_(a, kSETVERBOSE);
  writeInt_(level);
  return end_();
}
DcError Protocol11::readSETVERBOSE(int32_t& level) { return readInt_(level) ? ok_() : bad_(); }

// Same layout as SETVERBOSE and, from Protocol13, LONG: a single int32.
DcError Protocol11::writeINT(ProtocolArgs a, int32_t number) {
  begin_(a, kINT);
  writeInt_(number);
  return end_();
}
DcError Protocol11::readINT(int32_t& number) { return readInt_(number) ? ok_() : bad_(); }

// --- Protocol12 ------------------------------------------------------------

Protocol12::Protocol12(const ProtocolMediumPtr& medium) : Protocol11(medium) {
  zr_trace("Protocol12::Protocol12()");
}
Protocol12::~Protocol12() {}
int32_t Protocol12::version() const { return 12; }

// Same layout as GETREMOTE under a different message code.
DcError Protocol12::writeGETCGI(ProtocolArgs a, const Object& object, const RString& additional) {
  begin_(a, kGETCGI);
  writeString_(object.text());
  writeString_(additional);
  return end_();
}

DcError Protocol12::readGETCGI(Object& object, RString& additional) {
  RString text;
  if (!readString_(text, kRemoteTextBuffer)) return bad_();
  object = text;
  return readString_(additional, kRemoteTextBuffer) ? ok_() : bad_();
}

DcError Protocol12::writeSENDCGI(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                                 const Object& object, const RString& additional, int32_t refno) {
  begin_(a, kSENDCGI);
  writeString_(clientHost);
  writeInt_(clientPort);
  writeString_(object.text());
  writeString_(additional);
  writeInt_(refno);
  return end_();
}

DcError Protocol12::readSENDCGI(RString& clientHost, int32_t& clientPort, Object& object,
                                RString& additional, int32_t& refno) {
  // Same field order and buffers as readSENDREMOTE.
  RString text;
  if (!readString_(clientHost, kRemoteTextBuffer) || !readInt_(clientPort) ||
      !readString_(text, kRemoteTextBuffer))
    return bad_();
  object = text;
  return readString_(additional, kRemoteTextBuffer) && readInt_(refno) ? ok_() : bad_();
}

// --- Protocol13 ------------------------------------------------------------

Protocol13::Protocol13(const ProtocolMediumPtr& medium) : Protocol12(medium) {
  zr_trace("Protocol13::Protocol13()");
}
Protocol13::~Protocol13() {}
int32_t Protocol13::version() const { return 13; }

DcError Protocol13::writeFREEZELOCAL(ProtocolArgs a) {
  // Like the lock messages, this has no fields.
  begin_(a, kFREEZELOCAL);
  return end_();
}
DcError Protocol13::readFREEZELOCAL() { return ok_(); }

DcError Protocol13::writeTHAWLOCAL(ProtocolArgs a) {
  begin_(a, kTHAWLOCAL);
  return end_();
}
DcError Protocol13::readTHAWLOCAL() { return ok_(); }

DcError Protocol13::writeLONG(ProtocolArgs a, int32_t number) {
  begin_(a, kLONG);
  writeInt_(number);
  return end_();
}
DcError Protocol13::readLONG(int32_t& number) { return readInt_(number) ? ok_() : bad_(); }

// --- Protocol14 ------------------------------------------------------------

Protocol14::Protocol14(const ProtocolMediumPtr& medium) : Protocol13(medium) {
  zr_trace("Protocol14::Protocol14()");
}
Protocol14::~Protocol14() {}
int32_t Protocol14::version() const { return 14; }

DcError Protocol14::writeGETCGI(ProtocolArgs a, const Object& object, const RString& additional) {
  begin_(a, kGETCGI);
  // From this version both fields travel as data blocks through writeData_ rather than as
  // NUL-ended strings, so their readers use readData_ instead of the fixed text buffer.
  writeData_(object.text().chars(), object.text().length());
  writeData_(additional.chars(), additional.length());
  return end_();
}

DcError Protocol14::readGETCGI(Object& object, RString& additional) {
  RString text;
  if (!readData_(text)) return bad_();
  object = text;
  return readData_(additional) ? ok_() : bad_();
}

DcError Protocol14::writeSENDCGI(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                                 const Object& object, const RString& additional, int32_t refno) {
  begin_(a, kSENDCGI);
  // The client host stays a NUL-ended string, but the object and additional fields become data
  // blocks.
  writeString_(clientHost);
  writeInt_(clientPort);
  writeData_(object.text().chars(), object.text().length());
  writeData_(additional.chars(), additional.length());
  writeInt_(refno);
  return end_();
}

DcError Protocol14::readSENDCGI(RString& clientHost, int32_t& clientPort, Object& object,
                                RString& additional, int32_t& refno) {
  RString text;
  // The host is read into the 512-byte buffer here, not the 4096-byte one used by Protocol12.
  if (!readString_(clientHost, kClientHostBuffer) || !readInt_(clientPort) || !readData_(text))
    return bad_();
  object = text;
  return readData_(additional) && readInt_(refno) ? ok_() : bad_();
}

// --- Protocol15 to Protocol17 ------------------------------------------------

Protocol15::Protocol15(const ProtocolMediumPtr& medium) : Protocol14(medium) {
  zr_trace("Protocol15::Protocol15()");
}
Protocol15::~Protocol15() {}
int32_t Protocol15::version() const { return 15; }

DcError Protocol15::writeWHAT(ProtocolArgs a) {
  // A request with no fields.
  begin_(a, kWHAT);
  return end_();
}
DcError Protocol15::readWHAT() { return ok_(); }

Protocol16::Protocol16(const ProtocolMediumPtr& medium) : Protocol15(medium) {
  zr_trace("Protocol16::Protocol16()");
}
Protocol16::~Protocol16() {}
int32_t Protocol16::version() const { return 16; }

DcError Protocol16::writePROXY(ProtocolArgs a, const INETAddress& first, const INETAddress& second,
                               int32_t number) {
  begin_(a, kPROXY);
  // Two addresses and then a number, in the order readPROXY expects.
  writeAddress_(first);
  writeAddress_(second);
  writeInt_(number);
  return end_();
}

DcError Protocol16::readPROXY(INETAddress& first, INETAddress& second, int32_t& number) {
  return readAddress_(first) && readAddress_(second) && readInt_(number) ? ok_() : bad_();
}

DcError Protocol16::writeADDRESS(ProtocolArgs a, const INETAddress& address) {
  begin_(a, kADDRESS);
  writeAddress_(address);
  return end_();
}

DcError Protocol16::readADDRESS(INETAddress& address) {
  return readAddress_(address) ? ok_() : bad_();
}

Protocol17::Protocol17(const ProtocolMediumPtr& medium) : Protocol16(medium) {
  zr_trace("Protocol17::Protocol17()");
}
Protocol17::~Protocol17() {}
int32_t Protocol17::version() const { return 17; }

DcError Protocol17::writeDUPLICATE(ProtocolArgs a, const LRN& doc) {
  // Same single-LRN layout as ISSTOREDKV, under its own message code.
  begin_(a, kDUPLICATE);
  writeLRN_(doc);
  return end_();
}

DcError Protocol17::readDUPLICATE(LRN& doc) { return readLRN_(doc) ? ok_() : bad_(); }
