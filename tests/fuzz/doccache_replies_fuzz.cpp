// Replies of the document cache server as the client takes them: each
// reply of the input is handed to a request action (the kind the input
// picks) through DcStubAction::execute, as DcStub does for the reply that
// carries the action's reference. Covers what the protocol target does not:
// the action's reply table, the object list made of a DATA block with the
// list text, and the ending of every reply.
//
// Input: byte 0 picks the version (6 to 19), byte 1 the style (bit 0:
// binary) and byte 2 the action kind; the rest are the replies' bytes.
//
// Checked: every reply ends the action (done), with code 0 only for a
// success reply the action accepts; the caller's variables change only
// when the code is 0; an object list's lengths add up to its text.
#include <cstring>
#include <string>

#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/Dispatch/zrrpcwriter.h"
#include "common/doccache/stub/dcstubaction.h"
#include "common/doccache/stub/protversions.h"
#include "kit/fuzzkit.h"
#include "kit/memio.h"

namespace {

// The caller's variables, with marks that a stray write would change.
struct Results {
  LRN lrn{7, 7};
  RString text{"mark"};
  DcObjects objs;
  bool flag = true;
  int32_t number = -77;
  INETAddress address;
  ZRDcHeader header{0};

  bool untouched() const {
    return lrn == LRN(7, 7) && text == RString("mark") && objs.count() == 0 && flag &&
           number == -77 && !address.ok() && header.refno() == -1;
  }
};

void checkList(const DcObjects& list) {
  int64_t sum = 0;
  for (int32_t i = 0; i < list.count(); ++i) sum += list.length(i);
  if (sum != list.text().length()) __builtin_trap();
}

// Runs one reply through a fresh action of the kind; the success replies
// it accepts are returned in ok1/ok2.
void runOne(int kind, const TransparentIOPtr& io, const ZRRpcNegotiaterPtr& neg, ProtocolBase* p,
            ZRRpcIRequestPtr& q) {
  Results r;
  int32_t ok1 = -1, ok2 = -1;
  DcStubAction* a = nullptr;
  switch (kind % 8) {
    case 0:
      a = new SPut(io, neg, p, "x", 0, r.lrn, r.text);
      ok1 = ProtocolBase::kTHELRN;
      break;
    case 1:
      a = new SGet(io, neg, p, r.header, r.text, LRN(1), ZRRangeSpec());
      ok1 = ProtocolBase::kDATA;
      ok2 = ProtocolBase::kCHUNK;
      break;
    case 2:
      a = new SRemoteAnyChildrenToStub(io, neg, p, r.objs, "Host=1.2.3.4\n", "", "ServId=1\n");
      ok1 = ProtocolBase::kDATA;
      break;
    case 3:
      a = new SIsCachedQuestion(io, neg, p, CacheKey("hx"), 1, r.flag, r.text, r.number);
      ok1 = ProtocolBase::kBOOLINT;
      break;
    case 4:
      a = new SIsStoredKVQuestion(io, neg, p, LRN(1), r.flag);
      ok1 = ProtocolBase::kBOOL;
      break;
    case 5:
      a = new SFreezeLocal(io, neg, p, r.number);
      ok1 = ProtocolBase::kLONG;
      break;
    case 6:
      a = new SProxy(io, neg, p, INETAddress("127.0.0.1", 1), INETAddress("127.0.0.1", 2), 0,
                     r.address);
      ok1 = ProtocolBase::kADDRESS;
      break;
    default:
      a = new SRemove(io, neg, p, LRN(1));
      ok1 = ProtocolBase::kOK;
      break;
  }
  ZRRpcReaderPtr keep(a);
  a->execute(q);
  if (!a->done()) __builtin_trap();
  const int32_t code = static_cast<int32_t>(q->req());
  if (a->error().ok()) {
    if (code != ok1 && code != ok2) __builtin_trap();
  } else if (!r.untouched()) {
    __builtin_trap();
  }
  checkList(r.objs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRRpcIRequest::setMaxLength(1 << 16);
  zrfuzz::Input in(data, size);
  const int32_t version = 6 + in.byte() % 14;
  const bool binary = (in.byte() & 1) != 0;
  const int kind = in.byte();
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
    runOne(kind, io, keep, protocol, q);
  }
  delete protocol;
  return 0;
}
