// Messages of the document cache protocol from a peer, read as the two
// halves read them: requests of the ZR request layer taken off the bytes,
// each made the current request of a ProtocolZRRpcRequest and handed to the
// reader of its code in a protocol object of the version the input picks
// (the cache server's half reads requests, the client's half replies).
//
// Input: byte 0 picks the version (6 to 19; below 8 the base), byte 1 the
// style (bit 0: binary), the half (bit 1: replies) and the reader form
// (bit 2: RString instead of DataPtr); the rest are the requests' bytes.
//
// Checked: every read answers 0, 3 ("Wrong version") or 5 ("Bad request")
// and never reads past the request; a version that lacks the message reads
// nothing; no string read writes past its buffer and no data block is
// allocated beyond the request (the sanitizers watch both).
#include <cstring>
#include <string>

#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/Dispatch/zrrpcwriter.h"
#include "common/doccache/stub/protversions.h"
#include "kit/fuzzkit.h"
#include "kit/memio.h"

namespace {

int readRequest(ProtocolBase& p, int32_t code, bool asString) {
  RString s1, s2, s3, s4;
  int32_t i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  bool b = false;
  LRN lrn;
  QuentaPath path;
  ZRRangeSpec range;
  CacheKey key;
  Object object;
  DataPtr data;
  INETAddress a1, a2;
  switch (code) {
    case ProtocolBase::kINIT:
      return p.readINIT(i1).value();
    case ProtocolBase::kREMOVE:
      return p.readREMOVE(lrn).value();
    case ProtocolBase::kMAKELINK:
      return p.readMAKELINK(s1).value();
    case ProtocolBase::kPUT:
      return asString ? p.readPUT(s1, i1).value() : p.readPUT(data, i1).value();
    case ProtocolBase::kGET:
      return p.readGET(lrn, range).value();
    case ProtocolBase::kGETQN:
      return p.readGETQN(path, range).value();
    case ProtocolBase::kSEND:
      return p.readSEND(s1, i1, lrn, range, i2).value();
    case ProtocolBase::kSENDQN:
      return p.readSENDQN(s1, i1, path, range, i2).value();
    case ProtocolBase::kRECEIVE:
      return p.readRECEIVE(s1, i1, i2).value();
    case ProtocolBase::kGETSTAT:
      return p.readGETSTAT().value();
    case ProtocolBase::kGETGOPHER:
      return p.readGETGOPHER(s1, i1, i2, s2, b, s3).value();
    case ProtocolBase::kSENDGOPHER:
      return p.readSENDGOPHER(s1, i1, s2, i2, i3, s3, b, s4, i4).value();
    case ProtocolBase::kINCORPORATE:
      return p.readINCORPORATE(s1, i1).value();
    case ProtocolBase::kGETWWW:
      return p.readGETWWW(s1, i1, s2).value();
    case ProtocolBase::kSENDWWW:
      return p.readSENDWWW(s1, i1, s2, i2, s3, i3).value();
    case ProtocolBase::kISCACHED:
      return p.readISCACHED(key, i1).value();
    case ProtocolBase::kGETREMOTEKV:
      return p.readGETREMOTEKV(key, i1, i2).value();
    case ProtocolBase::kISSTOREDKV:
      return p.readISSTOREDKV(lrn).value();
    case ProtocolBase::kISSTOREDQN:
      return p.readISSTOREDQN(path).value();
    case ProtocolBase::kSENDREMOTEKV:
      return p.readSENDREMOTEKV(s1, i1, key, i2, i3, i4).value();
    case ProtocolBase::kGETREMOTE:
      return p.readGETREMOTE(object, s1).value();
    case ProtocolBase::kSENDREMOTE:
      return p.readSENDREMOTE(s1, i1, object, s2, i2).value();
    case ProtocolBase::kSETWRITELOCK:
      return p.readSETWRITELOCK().value();
    case ProtocolBase::kRELEASEWRITELOCK:
      return p.readRELEASEWRITELOCK().value();
    case ProtocolBase::kFLUSH:
      return p.readFLUSH().value();
    case ProtocolBase::kINSERTCACHE:
      return p.readINSERTCACHE(data, i1, key, i2).value();
    case ProtocolBase::kSETVERBOSE:
      return p.readSETVERBOSE(i1).value();
    case ProtocolBase::kGETCGI:
      return p.readGETCGI(object, s1).value();
    case ProtocolBase::kSENDCGI:
      return p.readSENDCGI(s1, i1, object, s2, i2).value();
    case ProtocolBase::kFREEZELOCAL:
      return p.readFREEZELOCAL().value();
    case ProtocolBase::kTHAWLOCAL:
      return p.readTHAWLOCAL().value();
    case ProtocolBase::kWHAT:
      return p.readWHAT().value();
    case ProtocolBase::kPROXY:
      return p.readPROXY(a1, a2, i1).value();
    case ProtocolBase::kDUPLICATE:
      return p.readDUPLICATE(lrn).value();
    default:
      return -1;  // no message: the owner skips it
  }
}

int readReply(ProtocolBase& p, int32_t code, bool asString) {
  RString s;
  int32_t n = 0;
  bool b = false;
  LRN lrn;
  DataPtr data;
  INETAddress address;
  DcError error(DcErrorBase::kNoError);
  ZRDcHeader header;
  switch (code) {
    case ProtocolBase::kOK:
      return 0x400;  // no fields, no reader
    case ProtocolBase::kERROR:
      return p.readERROR(error).value();
    case ProtocolBase::kIAMHERE:
      return p.readIAMHERE(n).value();
    case ProtocolBase::kTHELRN:
      return p.readTHELRN(lrn, s).value();
    case ProtocolBase::kDATA:
      return asString ? p.readDATA(s).value() : p.readDATA(data).value();
    case ProtocolBase::kBOOLINT:
      return p.readBOOLINT(b, s, n).value();
    case ProtocolBase::kBOOL:
      return p.readBOOL(b).value();
    case ProtocolBase::kINT:
      return p.readINT(n).value();
    case ProtocolBase::kLONG:
      return p.readLONG(n).value();
    case ProtocolBase::kADDRESS:
      return p.readADDRESS(address).value();
    case ProtocolBase::kCHUNK:
      return asString ? p.readCHUNK(header, s).value() : p.readCHUNK(header, data).value();
    default:
      return -1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRRpcIRequest::setMaxLength(1 << 16);  // no input has 64 MiB allocated
  zrfuzz::Input in(data, size);
  const int32_t version = 6 + in.byte() % 14;
  const uint8_t mode = in.byte();
  const bool binary = (mode & 1) != 0, replies = (mode & 2) != 0, asString = (mode & 4) != 0;
  const std::string wire = in.rest();

  std::string hello = binary ? "T" : "F";
  if (binary) hello += ZRIVRpcNegotiater::ownByteOrder();
  zrtest::MemoryIO* memory = new zrtest::MemoryIO;  // reads give the negotiation bytes
  memory->input = hello;
  TransparentIOPtr io(memory);
  ZRIVRpcNegotiater* negotiater = new ZRIVRpcNegotiater(binary, io);
  ZRRpcNegotiaterPtr keep(negotiater);
  if (negotiater->doIt(nullptr) != ZRRpcNegotiater::NEG_DONE) __builtin_trap();
  ProtocolZRRpcRequest* medium = new ProtocolZRRpcRequest(new ZRRpcWriter(io, keep));
  ProtocolMediumPtr keepMedium(medium);
  ProtocolBase* protocol = ProtocolBase::protocol(keepMedium, version);

  size_t pos = 0;
  while (pos < wire.size()) {
    ZRRpcIRequestPtr q = negotiater->newIRequest();
    const int32_t took = q->add(wire.data() + pos, static_cast<int32_t>(wire.size() - pos));
    if (took <= 0) break;
    pos += static_cast<size_t>(took);
    if (!q->ok() || !q->complete()) break;
    medium->setIRequest(q);
    const int32_t before = q->remaining();
    const int32_t code = static_cast<int32_t>(q->req());
    const int result =
        replies ? readReply(*protocol, code, asString) : readRequest(*protocol, code, asString);
    if (result == -1) continue;
    if (result != 0x400 && result != 0x403 && result != 0x405) __builtin_trap();
    if (q->remaining() < 0 || q->remaining() > before) __builtin_trap();
    if (result == 0x403 && q->remaining() != before) __builtin_trap();
  }
  delete protocol;
  return 0;
}
