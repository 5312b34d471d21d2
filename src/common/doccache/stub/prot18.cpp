// Protocol18 (ranges and the chunk reply of its own) and Protocol19 (the
// checksum of THELRN).
#include "common/doccache/stub/protversions.h"
#include "common/utils/zrassert.h"

namespace {

// SEND's client host buffer from version 18 on, NUL included.
const int32_t kSendHostBuffer = 512;

}  // namespace

// --- Protocol18 ------------------------------------------------------------

Protocol18::Protocol18(const ProtocolMediumPtr& medium) : Protocol17(medium) {
  // All behaviour not overridden below comes from Protocol17, which receives the medium.
  zr_trace("Protocol18::Protocol18()");
}
Protocol18::~Protocol18() {}
// The value is fixed by the class, and Protocol19 overrides it with 19.
int32_t Protocol18::version() const { return 18; }

// The fields are written as LRN then range, the order readGET expects.
DcError Protocol18::writeGET(ProtocolArgs a, const LRN& doc, const ZRRangeSpec& range) {
  zr_trace("Protocol18::writeGET()");
  begin_(a, kGET);
  writeLRN_(doc);
  writeRange_(range);
  return end_();
}

DcError Protocol18::readGET(LRN& doc, ZRRangeSpec& range) {
  zr_trace("Protocol18::readGET()");
  // && stops at the first failed read, so range is not read when the LRN fails. Either failure
  // gives bad_().
  return readLRN_(doc) && readRange_(range) ? ok_() : bad_();
}

DcError Protocol18::writeSEND(ProtocolArgs a, const RString& host, int32_t port, const LRN& doc,
                              const ZRRangeSpec& range, int32_t refno) {
  zr_tracef("Protocol18::writeSEND(): range type: %d, beg: %d, end: %d, suffix: %d", range.type,
            range.begin, range.end, range.end);
  // The field order is host, port, LRN, range, refno, and readSEND reads in that order.
  begin_(a, kSEND);
  writeString_(host);
  writeInt_(port);
  writeLRN_(doc);
  writeRange_(range);
  writeInt_(refno);
  return end_();
}

DcError Protocol18::readSEND(RString& host, int32_t& port, LRN& doc, ZRRangeSpec& range,
                             int32_t& refno) {
  // Reading stops at the first failed field, and refno is read only after the trace of the range.
  if (!readString_(host, kSendHostBuffer) || !readInt_(port) || !readLRN_(doc) ||
      !readRange_(range))
    return bad_();
  zr_tracef("Protocol18::readSEND(): range type: %d, beg: %d, end: %d, suffix: %d", range.type,
            range.begin, range.end, range.end);
  return readInt_(refno) ? ok_() : bad_();
}

DcError Protocol18::writeCHUNK(ProtocolArgs a, const ZRDcHeader& header, const DataPtr& data) {
  zr_tracef("Protocol18::writeCHUNK(): (CHUNK==%d)", static_cast<int>(kCHUNK));
  begin_(a, kCHUNK);
  writeDcHeader_(header);
  // When data is not ok, an empty data field is still written. The reply keeps the same field
  // layout, so readCHUNK can read it.
  if (data.ok())
    writeData_(data->data(), data->size());
  else
    writeData_(nullptr, 0);
  return end_();
}

DcError Protocol18::readCHUNK(ZRDcHeader& header, DataPtr& content) {
  zr_trace("Protocol18::readCHUNK(ZRDcHeader&,DataPtr&)");
  if (!readDcHeader_(header)) return bad_();
  // A header that reads but is not good fails before any data is read, so content is left
  // untouched.
  if (!header.good()) {
    zr_trace("Protocol18::readCHUNK(ZRDcHeader&,DataPtr&): bad header");
    return bad_();
  }
  return readData_(content) ? ok_() : bad_();
}

// Same checks as the DataPtr overload, with the data read into an RString.
DcError Protocol18::readCHUNK(ZRDcHeader& header, RString& content) {
  zr_trace("Protocol18::readCHUNK(ZRDcHeader&,RString&)");
  if (!readDcHeader_(header)) return bad_();
  if (!header.good()) {
    zr_trace("Protocol18::readCHUNK(ZRDcHeader&,RString&): bad header");
    return bad_();
  }
  return readData_(content) ? ok_() : bad_();
}

// --- Protocol19 ------------------------------------------------------------

Protocol19::Protocol19(const ProtocolMediumPtr& medium) : Protocol18(medium) {
  zr_trace("Protocol19::Protocol19()");
}
Protocol19::~Protocol19() {}
int32_t Protocol19::version() const { return 19; }

DcError Protocol19::writeTHELRN(ProtocolArgs a, const LRN& doc, const RString& checksum) {
  begin_(a, kTHELRN);
  writeLRN_(doc);
  // The checksum goes out as raw data with its length rather than as a string, and readTHELRN
  // reads it back with readData_.
  writeData_(checksum.chars(), checksum.length());
  return end_();
}

DcError Protocol19::readTHELRN(LRN& doc, RString& checksum) {
  return readLRN_(doc) && readData_(checksum) ? ok_() : bad_();
}
