/*
 * Protocol8 gives the version-8 wire form of each message it overrides, built from ProtocolBase's
 * field helpers. Every write calls begin_ with its message code, writes the fields in wire order
 * and returns end_'s flush result. Its paired read takes the same fields in the same order through
 * a && chain, so the first failing field stops the chain and the answer is code 5. Version 8
 * carries no ranges, checksums or chunk headers: writers drop them, and readers fill in whole
 * ranges and ZRDcHeader(0). Messages not overridden here keep the base's "Wrong version" answer.
 */
#include "common/doccache/stub/protversions.h"
#include "common/utils/zrassert.h"

namespace {

// Source path handed to the assertion in writeCHUNK.
const char kPath[] = "src/common/doccache/stub/prot8";

// Reader buffers, NUL included.
const int32_t kPathBuffer = 1024;
// Host of SEND and SENDQN: at most 1023 characters; a longer one is refused as a bad request,
// never cut.
const int32_t kSendHostBuffer = 1024;
// RECEIVE reads its host into half the room of SEND: a 600-character host passes readSEND but
// fails readRECEIVE with code 5.
const int32_t kReceiveHostBuffer = 512;
// Host, selector, extra and path fields of the gopher and WWW messages, client hosts included.
const int32_t kRemoteFieldBuffer = 1024;

}  // namespace

// Only hands the medium to the base, which asserts that it is not nil.
Protocol8::Protocol8(const ProtocolMediumPtr& medium) : ProtocolBase(medium) {
  zr_trace("Protocol8::Protocol8()");
}
Protocol8::~Protocol8() {}
// The number ProtocolBase::protocol maps to this class when the lower of the two versions is 8.
int32_t Protocol8::version() const { return 8; }

DcError Protocol8::writeREMOVE(ProtocolArgs a, const LRN& doc) {
  begin_(a, kREMOVE);
  writeLRN_(doc);
  return end_();
}

// On a short request the LRN keeps its old value and the answer is code 5.
DcError Protocol8::readREMOVE(LRN& doc) { return readLRN_(doc) ? ok_() : bad_(); }

DcError Protocol8::writeMAKELINK(ProtocolArgs a, const RString& path) {
  begin_(a, kMAKELINK);
  writeString_(path);
  return end_();
}

DcError Protocol8::readMAKELINK(RString& path) {
  // A path of 1024 characters or more is refused whole, not shortened.
  return readString_(path, kPathBuffer) ? ok_() : bad_();
}

// Document type goes first, then the content as a data block of content.length() bytes; an empty
// string sends count 0 and no bytes.
DcError Protocol8::writePUT(ProtocolArgs a, const RString& content, int32_t docType) {
  zr_trace("Protocol8::writePUT()");
  begin_(a, kPUT);
  writeDocType_(docType);
  writeData_(content.chars(), content.length());
  return end_();
}

// The type is read first and mapped through docTypeFromPeer (40 becomes 24); if it is missing,
// content is left untouched. Empty content arrives as a nil DataPtr.
DcError Protocol8::readPUT(DataPtr& content, int32_t& docType) {
  zr_trace("Protocol8::readPUT(DataPtr&)");
  return readDocType_(docType) && readData_(content) ? ok_() : bad_();
}

// Same fields as the DataPtr form; content of count 0 arrives as an empty string.
DcError Protocol8::readPUT(RString& content, int32_t& docType) {
  zr_trace("Protocol8::readPUT(RString&)");
  return readDocType_(docType) && readData_(content) ? ok_() : bad_();
}

// The range argument is not sent, so the reader cannot see it and always reports the whole
// document.
DcError Protocol8::writeGET(ProtocolArgs a, const LRN& doc, const ZRRangeSpec&) {
  zr_trace("Protocol8::writeGET()");
  begin_(a, kGET);
  writeLRN_(doc);
  return end_();
}

DcError Protocol8::readGET(LRN& doc, ZRRangeSpec& range) {
  zr_trace("Protocol8::readGET()");
  // Set before the LRN is read, so the range is whole even when that read fails.
  range = ZRRangeSpec::whole();
  return readLRN_(doc) ? ok_() : bad_();
}

// As writeGET, the range is dropped; the QuentaPath goes as file, offset, length and validity.
DcError Protocol8::writeGETQN(ProtocolArgs a, const QuentaPath& path, const ZRRangeSpec&) {
  begin_(a, kGETQN);
  writeQuentaPath_(path);
  return end_();
}

DcError Protocol8::readGETQN(QuentaPath& path, ZRRangeSpec& range) {
  // Whole range before reading, as in readGET.
  range = ZRRangeSpec::whole();
  return readQuentaPath_(path) ? ok_() : bad_();
}

// Wire order is host, port, LRN, reference number; the range is dropped.
DcError Protocol8::writeSEND(ProtocolArgs a, const RString& host, int32_t port, const LRN& doc,
                             const ZRRangeSpec&, int32_t refno) {
  begin_(a, kSEND);
  writeString_(host);
  writeInt_(port);
  writeLRN_(doc);
  writeInt_(refno);
  return end_();
}

DcError Protocol8::readSEND(RString& host, int32_t& port, LRN& doc, ZRRangeSpec& range,
                            int32_t& refno) {
  range = ZRRangeSpec::whole();
  // If the port is missing, host is already filled while doc and refno keep their earlier values;
  // range is whole in every case.
  return readString_(host, kSendHostBuffer) && readInt_(port) && readLRN_(doc) && readInt_(refno)
             ? ok_()
             : bad_();
}

// Same layout as SEND, with a QuentaPath in the LRN's place.
DcError Protocol8::writeSENDQN(ProtocolArgs a, const RString& host, int32_t port,
                               const QuentaPath& path, const ZRRangeSpec&, int32_t refno) {
  begin_(a, kSENDQN);
  writeString_(host);
  writeInt_(port);
  writeQuentaPath_(path);
  writeInt_(refno);
  return end_();
}

DcError Protocol8::readSENDQN(RString& host, int32_t& port, QuentaPath& path, ZRRangeSpec& range,
                              int32_t& refno) {
  range = ZRRangeSpec::whole();
  return readString_(host, kSendHostBuffer) && readInt_(port) && readQuentaPath_(path) &&
                 readInt_(refno)
             ? ok_()
             : bad_();
}

// Host, port, then the document type as given; the reader maps an out-of-range type to 24.
DcError Protocol8::writeRECEIVE(ProtocolArgs a, const RString& host, int32_t port,
                                int32_t docType) {
  begin_(a, kRECEIVE);
  writeString_(host);
  writeInt_(port);
  writeDocType_(docType);
  return end_();
}

DcError Protocol8::readRECEIVE(RString& host, int32_t& port, int32_t& docType) {
  // Host limited to 511 characters by kReceiveHostBuffer.
  return readString_(host, kReceiveHostBuffer) && readInt_(port) && readDocType_(docType) ? ok_()
                                                                                          : bad_();
}

// No fields: the frame alone is the request.
DcError Protocol8::writeGETSTAT(ProtocolArgs a) {
  begin_(a, kGETSTAT);
  return end_();
}

// Nothing to read, so this answers 0 whatever the request holds.
DcError Protocol8::readGETSTAT() { return ok_(); }

DcError Protocol8::writeINCORPORATE(ProtocolArgs a, const RString& path, int32_t docType) {
  begin_(a, kINCORPORATE);
  writeString_(path);
  writeDocType_(docType);
  return end_();
}

DcError Protocol8::readINCORPORATE(RString& path, int32_t& docType) {
  // Path limited to 1023 characters, then the type mapped by docTypeFromPeer.
  return readString_(path, kPathBuffer) && readDocType_(docType) ? ok_() : bad_();
}

// The gopher type is written unchecked; only the reader narrows it.
DcError Protocol8::writeGETGOPHER(ProtocolArgs a, const RString& host, int32_t port,
                                  int32_t gopherType, const RString& selector, bool flag,
                                  const RString& extra) {
  begin_(a, kGETGOPHER);
  writeString_(host);
  writeInt_(port);
  writeInt_(gopherType);
  writeString_(selector);
  writeBool_(flag);
  writeString_(extra);
  return end_();
}

DcError Protocol8::readGETGOPHER(RString& host, int32_t& port, int32_t& gopherType,
                                 RString& selector, bool& flag, RString& extra) {
  // readGopherType_ replaces an unknown type, so a peer's 53 arrives as 1000 while 48 stays 48.
  return readString_(host, kRemoteFieldBuffer) && readInt_(port) && readGopherType_(gopherType) &&
                 readString_(selector, kRemoteFieldBuffer) && readBool_(flag) &&
                 readString_(extra, kRemoteFieldBuffer)
             ? ok_()
             : bad_();
}

// The client's host and port come first, then the GETGOPHER fields in their order, then the
// reference number.
DcError Protocol8::writeSENDGOPHER(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                                   const RString& host, int32_t port, int32_t gopherType,
                                   const RString& selector, bool flag, const RString& extra,
                                   int32_t refno) {
  begin_(a, kSENDGOPHER);
  writeString_(clientHost);
  writeInt_(clientPort);
  writeString_(host);
  writeInt_(port);
  writeInt_(gopherType);
  writeString_(selector);
  writeBool_(flag);
  writeString_(extra);
  writeInt_(refno);
  return end_();
}

DcError Protocol8::readSENDGOPHER(RString& clientHost, int32_t& clientPort, RString& host,
                                  int32_t& port, int32_t& gopherType, RString& selector, bool& flag,
                                  RString& extra, int32_t& refno) {
  return readString_(clientHost, kRemoteFieldBuffer) && readInt_(clientPort) &&
                 readString_(host, kRemoteFieldBuffer) && readInt_(port) &&
                 readGopherType_(gopherType) && readString_(selector, kRemoteFieldBuffer) &&
                 readBool_(flag) && readString_(extra, kRemoteFieldBuffer) && readInt_(refno)
             ? ok_()
             : bad_();
}

// Host, port, then path, with no range or type.
DcError Protocol8::writeGETWWW(ProtocolArgs a, const RString& host, int32_t port,
                               const RString& path) {
  begin_(a, kGETWWW);
  writeString_(host);
  writeInt_(port);
  writeString_(path);
  return end_();
}

DcError Protocol8::readGETWWW(RString& host, int32_t& port, RString& path) {
  return readString_(host, kRemoteFieldBuffer) && readInt_(port) &&
                 readString_(path, kRemoteFieldBuffer)
             ? ok_()
             : bad_();
}

// Client address first, then the GETWWW fields, then the reference number.
DcError Protocol8::writeSENDWWW(ProtocolArgs a, const RString& clientHost, int32_t clientPort,
                                const RString& host, int32_t port, const RString& path,
                                int32_t refno) {
  begin_(a, kSENDWWW);
  writeString_(clientHost);
  writeInt_(clientPort);
  writeString_(host);
  writeInt_(port);
  writeString_(path);
  writeInt_(refno);
  return end_();
}

DcError Protocol8::readSENDWWW(RString& clientHost, int32_t& clientPort, RString& host,
                               int32_t& port, RString& path, int32_t& refno) {
  return readString_(clientHost, kRemoteFieldBuffer) && readInt_(clientPort) &&
                 readString_(host, kRemoteFieldBuffer) && readInt_(port) &&
                 readString_(path, kRemoteFieldBuffer) && readInt_(refno)
             ? ok_()
             : bad_();
}

// Before version 19 the checksum does not travel and is left as given.
DcError Protocol8::writeTHELRN(ProtocolArgs a, const LRN& doc, const RString&) {
  begin_(a, kTHELRN);
  writeLRN_(doc);
  return end_();
}

DcError Protocol8::readTHELRN(LRN& doc, RString&) { return readLRN_(doc) ? ok_() : bad_(); }

// count must be at least 0, and bytes non-null when count is not 0, or writeData_'s assertion
// fails.
DcError Protocol8::writeDATA(ProtocolArgs a, const char* bytes, int32_t count) {
  zr_trace("Protocol8::writeDATA()");
  begin_(a, kDATA);
  writeData_(bytes, count);
  return end_();
}

DcError Protocol8::readDATA(DataPtr& content) {
  zr_trace("Protocol8::readDATA(DataPtr&)");
  // A count of 0 gives a nil DataPtr; a count above the bytes left in the request fails before any
  // allocation.
  return readData_(content) ? ok_() : bad_();
}

DcError Protocol8::readDATA(RString& content) {
  zr_trace("Protocol8::readDATA(RString&)");
  return readData_(content) ? ok_() : bad_();
}

// One boolean after the frame.
DcError Protocol8::writeBOOL(ProtocolArgs a, bool flag) {
  begin_(a, kBOOL);
  writeBool_(flag);
  return end_();
}

DcError Protocol8::readBOOL(bool& flag) { return readBool_(flag) ? ok_() : bad_(); }

// The header is dropped and the block goes out through writeDATA, so the frame carries reply code
// 4 (kDATA), not kCHUNK.
DcError Protocol8::writeCHUNK(ProtocolArgs a, const ZRDcHeader&, const DataPtr& data) {
  zr_trace("Protocol8::writeCHUNK()");
  // Version 8 has no empty chunk: a nil DataPtr is fatal here rather than sent as count 0.
  ZR_ASSERT(data.ok(), "Protocol8::writeCHUNK(): nil data", kPath);
  return writeDATA(a, data->data(), data->size());
}

DcError Protocol8::readCHUNK(ZRDcHeader& header, DataPtr& content) {
  zr_trace("Protocol8::readCHUNK(ZRDcHeader&,DataPtr&)");
  // The header is reset before the block is read, so the caller never keeps a stale header, even
  // when readDATA fails.
  header = ZRDcHeader(0);
  return readDATA(content);
}

DcError Protocol8::readCHUNK(ZRDcHeader& header, RString& content) {
  zr_trace("Protocol8::readCHUNK(ZRDcHeader&,RString&)");
  // As above, with count 0 read as an empty string.
  header = ZRDcHeader(0);
  return readDATA(content);
}
