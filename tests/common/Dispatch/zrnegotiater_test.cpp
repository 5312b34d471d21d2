// Connection negotiation of the ZR request layer over real loopback
// sockets: blocking and event-driven, against a scripted peer (raw bytes,
// either byte order) and against another negotiater on the loop, with every
// order of events the event-driven mode can see.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/tio.h"

namespace {

using State = ZRIVRpcNegotiater::State;

// The byte this host sends after 'T' to name its byte order. kOther is whichever of 'l' and 'B' it
// is not, so a scripted peer can claim the opposite order.
const char kOwn = ZRIVRpcNegotiater::ownByteOrder();
const char kOther = kOwn == 'l' ? 'B' : 'l';
const std::string kOwnS(1, kOwn);
const std::string kOtherS(1, kOther);

// Keeps the status as it was at the moment of the callback, and how many callbacks came. The tests
// require exactly one.
class Outcome : public ZRRpcNegotiaterUser {
 public:
  void zrRpcNegotiated(ZRRpcNegotiater* n) override {
    ++calls;
    // Read inside the callback, so a later change of the negotiater's status would not be seen
    // here.
    status = n->status();
  }
  int calls = 0;
  int status = -1;
};

using zrtest::IdleUser;
using zrtest::receivedSoFar;  // everything the peer end has received so far

// One end is a TransparentSocketIO (mine), the other a raw descriptor that
// the test scripts (peer).
class NegotiaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With SIGPIPE ignored, writing to a closed connection gives an error return instead of ending
    // the test process.
    signal(SIGPIPE, SIG_IGN);
    int mine = -1;
    ASSERT_TRUE(zrtest::loopbackPair(&mine, &peer_));
    // The raw descriptor is kept so a test can shut down this side's write direction and provoke a
    // write error.
    mineFd_ = mine;
    SocketPtr s(new Socket(mine));
    io_ = new TransparentSocketIO(s);
  }
  void TearDown() override { closePeer(); }
  void peerSend(const std::string& b) {
    // An empty script sends nothing, which lets a case start with a silent peer.
    if (!b.empty()) {
      ASSERT_EQ(write(peer_, b.data(), b.size()), ssize_t(b.size()));
    }
  }
  void closePeer() {
    // Closing is idempotent, so per-case TearDown calls and the final fixture TearDown do not
    // close a descriptor twice.
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }
  // Registrations that the state table requires.
  void expectRegistrations(const ZRIVRpcNegotiater* n, State s, const std::string& where) {
    const bool in = n->active();
    // The writer is registered exactly in the four states from which the event table still expects
    // an 'o' event: format byte or byte-order byte not yet sent.
    const bool out = s == ZRIVRpcNegotiater::NNS_FWAIT || s == ZRIVRpcNegotiater::NNS_FREAD ||
                     s == ZRIVRpcNegotiater::NNS_BWAIT || s == ZRIVRpcNegotiater::NNS_BREAD;
    EXPECT_EQ(io_->reader(), in ? n : nullptr) << where;
    EXPECT_EQ(io_->writer(), out ? n : nullptr) << where;
  }

  zrtest::FreshLoop fresh_;
  int peer_ = -1;
  int mineFd_ = -1;
  TransparentIOPtr io_;
};

// --- blocking ------------------------------------------------------------------

TEST_F(NegotiaterTest, BlockingAgainstScriptedPeer) {
  // One blocking negotiation: what this side wants, the peer's scripted bytes and whether it then
  // closes, and the expected status, style, swap and bytes this side sent.
  struct Case {
    const char* name;
    bool wants;
    std::string peer;  // sent before doIt; the peer closes after it when closes
    bool closes;
    int status;
    bool binary;
    bool swapped;
    std::string sent;  // what this side put on the wire
  };
  const std::vector<Case> cases = {
      {"binary, same order", true, "T" + kOwnS, false, ZRRpcNegotiater::NEG_DONE, true, false,
       "T" + kOwnS},
      {"binary, other order", true, "T" + kOtherS, false, ZRRpcNegotiater::NEG_DONE, true, true,
       "T" + kOwnS},
      {"peer wants formatted", true, "F", false, ZRRpcNegotiater::NEG_DONE, false, false, "T"},
      {"this side wants formatted", false, "T", false, ZRRpcNegotiater::NEG_DONE, false, false,
       "F"},
      {"formatted takes any byte", false, "x", false, ZRRpcNegotiater::NEG_DONE, false, false, "F"},
      {"binary rejects a bad format byte", true, "x", false, ZRRpcNegotiater::NEG_PROTOCOL, false,
       false, "T"},
      {"bad byte-order byte", true, "Tz", false, ZRRpcNegotiater::NEG_PROTOCOL, false, false,
       "T" + kOwnS},
      {"peer closes at once", true, "", true, ZRRpcNegotiater::NEG_CLOSED, false, false, "T"},
      {"peer closes before its byte order", true, "T", true, ZRRpcNegotiater::NEG_CLOSED, false,
       false, "T" + kOwnS},
  };
  // TearDown and SetUp are called by hand so that every case gets a new socket pair and stream.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    peerSend(c.peer);
    // Shutting the peer's write side makes this side see end of file right after the scripted
    // bytes.
    if (c.closes) shutdown(peer_, SHUT_WR);
    ZRRpcNegotiaterPtr keep(new ZRIVRpcNegotiater(c.wants, io_));
    ZRIVRpcNegotiater* n = static_cast<ZRIVRpcNegotiater*>(keep.ptr());
    // A null user selects blocking mode. doIt returns the final status instead of NEG_INPROGRESS.
    EXPECT_EQ(n->doIt(nullptr), c.status);
    EXPECT_EQ(n->status(), c.status);
    // The sent column shows the order in blocking mode: the format byte is written first. If both
    // sides chose binary, this side's order byte goes out before the peer's is read. So a bad or
    // missing order byte still leaves "T" plus kOwn on the wire, while a bad format byte leaves
    // only "T".
    EXPECT_EQ(receivedSoFar(peer_), c.sent);
    const bool done = c.status == ZRRpcNegotiater::NEG_DONE;
    EXPECT_EQ(n->state(), done ? ZRIVRpcNegotiater::NNS_NEGOTIATED
                          : c.status == ZRRpcNegotiater::NEG_CLOSED ? ZRIVRpcNegotiater::NNS_CLOSED
                                                                    : ZRIVRpcNegotiater::NNS_ERROR);
    // On failure the negotiater no longer holds the io.
    EXPECT_EQ(n->io().ok(), done) << "the io is kept only after success";
    if (!done) continue;
    EXPECT_EQ(n->binary(), c.binary);
    EXPECT_EQ(n->swapped(), c.swapped);

    // The factories follow the agreed style and byte order.
    ZRRpcORequestPtr o = n->newORequest(1, 2);
    ZRRpcIRequestPtr i = n->newIRequest();
    EXPECT_EQ(dynamic_cast<ZRIVBinaryRpcORequest*>(o.ptr()) != nullptr, c.binary);
    EXPECT_EQ(dynamic_cast<ZRIVBinaryRpcIRequest*>(i.ptr()) != nullptr, c.binary);
    if (c.binary) {
      o->finish();
      unsigned char ref[4];
      std::memcpy(ref, o->bytes() + 4, 4);
      // Bytes 4 to 7 hold the reference. ref[3]==1 means its most significant byte comes first. By
      // the equality, a host whose own byte is 'l' puts that layout on the wire only when swapped,
      // and any other host only when not swapped.
      const bool bigEndianOnWire = ref[3] == 1;
      EXPECT_EQ(bigEndianOnWire, (kOwn == 'l') == c.swapped)
          << "reference 1 in the receiver's order";
    }
  }
}

TEST_F(NegotiaterTest, BlockingWriteErrorEndsClosed) {
  // This side's writes fail from the start, so the format byte cannot be sent. The result is
  // NEG_CLOSED with nothing received by the peer.
  shutdown(mineFd_, SHUT_WR);
  ZRRpcNegotiaterPtr n(new ZRIVRpcNegotiater(true, io_));
  EXPECT_EQ(n->doIt(nullptr), ZRRpcNegotiater::NEG_CLOSED);
  EXPECT_EQ(receivedSoFar(peer_), "");
}

// --- event-driven, one event at a time -------------------------------------------

// The io's callbacks are made by hand, in the order given, against a peer
// whose bytes are already there; after each one the state and the
// registrations are checked against the state table.
TEST_F(NegotiaterTest, EventDrivenEveryOrderOfEvents) {
  using N = ZRIVRpcNegotiater;
  // Each case's peer either keeps its end open, shuts its write side for end of file, or this
  // side's own write side is shut to make writes fail.
  enum Peer { kKeepsOpen, kCloses, kOwnWriteShut };
  struct Case {
    const char* name;
    bool wants;
    std::string peer;
    Peer how;
    // One character per callback, made in this order; states holds the state expected after each
    // of them.
    const char* events;  // 'i' inputReady, 'o' outputReady
    std::vector<State> states;
    int status;
    bool binary;
    bool swapped;
    std::string sent;
  };
  const int DONE = ZRRpcNegotiater::NEG_DONE, PROTO = ZRRpcNegotiater::NEG_PROTOCOL,
            CLOSED = ZRRpcNegotiater::NEG_CLOSED;
  const std::string T = "T";
  // Trace of "own bytes first": 'o' sends T (FSENT), 'i' reads T and both sides are binary
  // (BWAIT), 'o' sends kOwn (BSENT), and 'i' reads the peer's order (NEGOTIATED). A formatted
  // result skips the order bytes, so those cases need only two events.
  const std::vector<Case> cases = {
      {"own bytes first",
       true,
       T + kOwnS,
       kKeepsOpen,
       "oioi",
       {N::NNS_FSENT, N::NNS_BWAIT, N::NNS_BSENT, N::NNS_NEGOTIATED},
       DONE,
       true,
       false,
       T + kOwnS},
      {"peer's bytes first",
       true,
       T + kOwnS,
       kKeepsOpen,
       "ioio",
       {N::NNS_FREAD, N::NNS_BWAIT, N::NNS_BREAD, N::NNS_NEGOTIATED},
       DONE,
       true,
       false,
       T + kOwnS},
      {"own format first, peer's order first, swapped",
       true,
       T + kOtherS,
       kKeepsOpen,
       "oiio",
       {N::NNS_FSENT, N::NNS_BWAIT, N::NNS_BREAD, N::NNS_NEGOTIATED},
       DONE,
       true,
       true,
       T + kOwnS},
      {"peer's format first, own order first, swapped",
       true,
       T + kOtherS,
       kKeepsOpen,
       "iooi",
       {N::NNS_FREAD, N::NNS_BWAIT, N::NNS_BSENT, N::NNS_NEGOTIATED},
       DONE,
       true,
       true,
       T + kOwnS},
      {"peer formatted, own first",
       true,
       "F",
       kKeepsOpen,
       "oi",
       {N::NNS_FSENT, N::NNS_NEGOTIATED},
       DONE,
       false,
       false,
       T},
      {"peer formatted, peer first",
       true,
       "F",
       kKeepsOpen,
       "io",
       {N::NNS_FREAD, N::NNS_NEGOTIATED},
       DONE,
       false,
       false,
       T},
      {"this side formatted, own first",
       false,
       T,
       kKeepsOpen,
       "oi",
       {N::NNS_FSENT, N::NNS_NEGOTIATED},
       DONE,
       false,
       false,
       "F"},
      {"this side formatted, peer first",
       false,
       T,
       kKeepsOpen,
       "io",
       {N::NNS_FREAD, N::NNS_NEGOTIATED},
       DONE,
       false,
       false,
       "F"},
      {"bad format byte first",
       true,
       "x",
       kKeepsOpen,
       "i",
       {N::NNS_ERROR},
       PROTO,
       false,
       false,
       ""},
      {"bad format byte after own",
       true,
       "x",
       kKeepsOpen,
       "oi",
       {N::NNS_FSENT, N::NNS_ERROR},
       PROTO,
       false,
       false,
       T},
      {"bad byte order after own",
       true,
       "Tz",
       kKeepsOpen,
       "oioi",
       {N::NNS_FSENT, N::NNS_BWAIT, N::NNS_BSENT, N::NNS_ERROR},
       PROTO,
       false,
       false,
       T + kOwnS},
      {"bad byte order before own",
       true,
       "Tz",
       kKeepsOpen,
       "ioi",
       {N::NNS_FREAD, N::NNS_BWAIT, N::NNS_ERROR},
       PROTO,
       false,
       false,
       T},
      {"peer talks in FREAD",
       true,
       "TT",
       kKeepsOpen,
       "ii",
       {N::NNS_FREAD, N::NNS_ERROR},
       PROTO,
       false,
       false,
       ""},
      {"peer talks in BREAD",
       true,
       T + kOwnS + "x",
       kKeepsOpen,
       "ioii",
       {N::NNS_FREAD, N::NNS_BWAIT, N::NNS_BREAD, N::NNS_ERROR},
       PROTO,
       false,
       false,
       T},
      {"eof in FWAIT", true, "", kCloses, "i", {N::NNS_CLOSED}, CLOSED, false, false, ""},
      {"eof in FSENT",
       true,
       "",
       kCloses,
       "oi",
       {N::NNS_FSENT, N::NNS_CLOSED},
       CLOSED,
       false,
       false,
       T},
      {"eof in FREAD",
       true,
       T,
       kCloses,
       "ii",
       {N::NNS_FREAD, N::NNS_CLOSED},
       CLOSED,
       false,
       false,
       ""},
      {"eof in BWAIT",
       true,
       T,
       kCloses,
       "oii",
       {N::NNS_FSENT, N::NNS_BWAIT, N::NNS_CLOSED},
       CLOSED,
       false,
       false,
       T},
      {"eof in BSENT",
       true,
       T,
       kCloses,
       "oioi",
       {N::NNS_FSENT, N::NNS_BWAIT, N::NNS_BSENT, N::NNS_CLOSED},
       CLOSED,
       false,
       false,
       T + kOwnS},
      {"write error in FWAIT",
       true,
       "",
       kOwnWriteShut,
       "o",
       {N::NNS_CLOSED},
       CLOSED,
       false,
       false,
       ""},
      {"write error in FREAD",
       true,
       T,
       kOwnWriteShut,
       "io",
       {N::NNS_FREAD, N::NNS_CLOSED},
       CLOSED,
       false,
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The events string and the states list must be the same length, or the loop would index past
    // one of them.
    ASSERT_EQ(std::strlen(c.events), c.states.size());
    peerSend(c.peer);
    // Shut before the negotiater exists, so the state table meets end of file or a write error at
    // the first read or write of the affected state.
    if (c.how == kCloses) shutdown(peer_, SHUT_WR);
    if (c.how == kOwnWriteShut) shutdown(mineFd_, SHUT_WR);
    Outcome user;
    ZRRpcNegotiaterPtr keep(new ZRIVRpcNegotiater(c.wants, io_));
    ZRIVRpcNegotiater* n = static_cast<ZRIVRpcNegotiater*>(keep.ptr());
    // With a user, doIt only starts the work: state FWAIT, with both reader and writer registered.
    EXPECT_EQ(n->doIt(&user), ZRRpcNegotiater::NEG_INPROGRESS);
    expectRegistrations(n, N::NNS_FWAIT, "after doIt");
    for (size_t k = 0; k < c.states.size(); ++k) {
      // The callbacks are called directly, not by the loop. The peer's bytes were sent before
      // doIt, so an inputReady finds them waiting.
      if (c.events[k] == 'i')
        n->inputReady(io_.ptr());
      else
        n->outputReady(io_.ptr());
      const std::string where = "after event " + std::to_string(k + 1);
      // ASSERT ends the whole test at the first wrong state, because later events would be checked
      // against the wrong row.
      ASSERT_EQ(n->state(), c.states[k]) << where;
      expectRegistrations(n, c.states[k], where);
    }
    // The user is called once, when the final state is reached, whatever the number of events
    // before it.
    EXPECT_EQ(user.calls, 1);
    EXPECT_EQ(user.status, c.status);
    EXPECT_EQ(n->status(), c.status);
    EXPECT_EQ(n->io().ok(), c.status == DONE);
    // With this side's write direction shut, no bytes can have reached the peer, so sent is not
    // compared.
    if (c.how != kOwnWriteShut) {
      EXPECT_EQ(receivedSoFar(peer_), c.sent);
    }
    if (c.status == DONE) {
      EXPECT_EQ(n->binary(), c.binary);
      EXPECT_EQ(n->swapped(), c.swapped);
    }
  }
}

TEST_F(NegotiaterTest, CancelUnregistersKeepsTheIoAndCallsNobody) {
  // Cancel is tried before any event and after the format byte has gone out.
  for (const char* before : {"", "o"}) {
    SCOPED_TRACE(before);
    TearDown();
    SetUp();
    Outcome user;
    ZRRpcNegotiaterPtr keep(new ZRIVRpcNegotiater(true, io_));
    ZRIVRpcNegotiater* n = static_cast<ZRIVRpcNegotiater*>(keep.ptr());
    n->doIt(&user);
    // Makes the format byte go out, so cancel is also tried in FSENT.
    if (*before == 'o') n->outputReady(io_.ptr());
    n->cancel();
    EXPECT_EQ(n->state(), ZRIVRpcNegotiater::NNS_ERROR);
    EXPECT_EQ(n->status(), ZRRpcNegotiater::NEG_PROTOCOL);
    EXPECT_EQ(io_->reader(), nullptr);
    EXPECT_EQ(io_->writer(), nullptr);
    // Unlike a failed negotiation, cancel leaves the io with the negotiater.
    EXPECT_TRUE(n->io().ok());
    peerSend("T" + kOwnS);
    zrtest::runCycles(3, 1000);
    // The peer's later bytes and three loop cycles bring no callback, because cancel removed both
    // registrations.
    EXPECT_EQ(user.calls, 0);
  }
}

// --- event-driven, on the loop ---------------------------------------------------

class NegotiaterPairTest : public ::testing::TestWithParam<std::pair<bool, bool>> {};

// Two negotiaters negotiate with each other on a real loop, one per end. The pair of parameters is
// what each side wants. Binary is agreed only when both want it, and both run on this host, so
// neither is swapped.
TEST_P(NegotiaterPairTest, BothSidesOnTheLoopAgree) {
  zrtest::FreshLoop fresh;
  int a = -1, b = -1;
  ASSERT_TRUE(zrtest::loopbackPair(&a, &b));
  SocketPtr sa(new Socket(a)), sb(new Socket(b));
  TransparentIOPtr ioA(new TransparentSocketIO(sa)), ioB(new TransparentSocketIO(sb));
  Outcome ua, ub;
  SmartPtr<ZRIVRpcNegotiater> na(new ZRIVRpcNegotiater(GetParam().first, ioA));
  SmartPtr<ZRIVRpcNegotiater> nb(new ZRIVRpcNegotiater(GetParam().second, ioB));
  // Both start event-driven, and the loop carries all their reads and writes.
  na->doIt(&ua);
  nb->doIt(&ub);
  ASSERT_TRUE(zrtest::runUntil([&] { return ua.calls > 0 && ub.calls > 0; }, 5.0));
  zrtest::runCycles(2, 1000);
  // One side asking for formatted is enough to make both sides formatted.
  const bool binary = GetParam().first && GetParam().second;
  for (ZRIVRpcNegotiater* n : {na.ptr(), nb.ptr()}) {
    EXPECT_EQ(n->status(), ZRRpcNegotiater::NEG_DONE);
    EXPECT_EQ(n->binary(), binary);
    // Both ends run on the same host, so their order bytes match.
    EXPECT_FALSE(n->swapped());
  }
  EXPECT_EQ(ua.calls, 1);
  EXPECT_EQ(ub.calls, 1);
  for (const TransparentIOPtr& io : {ioA, ioB}) {
    EXPECT_EQ(io->reader(), nullptr);
    EXPECT_EQ(io->writer(), nullptr);
  }
  // Each side read exactly what the other sent: nothing is left over.
  EXPECT_EQ(receivedSoFar(a), "");
  EXPECT_EQ(receivedSoFar(b), "");
}

// All four combinations of the two sides' wishes.
INSTANTIATE_TEST_SUITE_P(Wishes, NegotiaterPairTest,
                         ::testing::Values(std::make_pair(true, true), std::make_pair(true, false),
                                           std::make_pair(false, true),
                                           std::make_pair(false, false)));

// --- traces and programming errors -----------------------------------------------

TEST_F(NegotiaterTest, TraceLinesNameTheBadByte) {
  // Verbose level 1 makes the negotiater print trace lines to stderr, which the capture collects
  // for the find() checks.
  zrtest::VerboseScope v(1);
  zrtest::StderrCapture cap;
  // In blocking mode the format byte 'T' is accepted and 'z' then fails as the byte-order byte.
  // The trace shows it as (char)z and (int)122.
  peerSend("Tz");
  ZRRpcNegotiaterPtr blocking(new ZRIVRpcNegotiater(true, io_));
  blocking->doIt(nullptr);
  TearDown();
  SetUp();
  // In event-driven mode, 'x' read in FSENT fails as a format byte.
  peerSend("x");
  Outcome user;
  ZRRpcNegotiaterPtr keep(new ZRIVRpcNegotiater(true, io_));
  ZRIVRpcNegotiater* n = static_cast<ZRIVRpcNegotiater*>(keep.ptr());
  n->doIt(&user);
  // The format byte goes out first, so the failing read happens in NNS_FSENT, as the expected
  // trace line names it.
  n->outputReady(io_.ptr());
  n->inputReady(io_.ptr());
  const std::string t = cap.text();
  EXPECT_NE(t.find("ZRIVRpcNegotiater::neg_blocking_(): wrong endian ((char)z, (int)122)\n"),
            std::string::npos);
  EXPECT_NE(t.find("ZRIVRpcNegotiater::inputReady() (NNS_FSENT): expected 'T' or 'F' (was (char)x "
                   "(int)120)\n"),
            std::string::npos);
}

TEST_F(NegotiaterTest, ProgrammingErrorsAreFatal) {
  // Fatal messages end with the source file. The pattern stops short of the extension, so either
  // source suffix matches.
  const char* const file = "; file: src/common/Dispatch/zrivrpcnegotiater";
  Outcome user;
  EXPECT_DEATH(ZRIVRpcNegotiater(true, TransparentIOPtr()),
               std::string("ZRIVRpcNegotiater::ZRIVRpcNegotiater\\(\\): nil IO") + file);
  // A second doIt on the same negotiater is fatal, even after the first one finished.
  EXPECT_DEATH(
      {
        peerSend("F");
        ZRRpcNegotiaterPtr n(new ZRIVRpcNegotiater(false, io_));
        n->doIt(nullptr);
        n->doIt(nullptr);
      },
      "doIt\\(\\): already being deflowered");
  // Cancel before doIt is fatal. The message names the state, NNS_NOTINIT.
  EXPECT_DEATH(
      {
        ZRRpcNegotiaterPtr n(new ZRIVRpcNegotiater(false, io_));
        n->cancel();
      },
      "cancel\\(\\) \\(NNS_NOTINIT\\)");
  // Releasing the last pointer while negotiation is still in progress is fatal.
  EXPECT_DEATH(
      {
        ZRRpcNegotiaterPtr n(new ZRIVRpcNegotiater(false, io_));
        n->doIt(&user);
      },
      "~ZRIVRpcNegotiater\\(\\): still active");
  // A second outputReady in FSENT is fatal, because the writer registration should already be gone
  // in that state.
  EXPECT_DEATH(
      {
        SmartPtr<ZRIVRpcNegotiater> n(new ZRIVRpcNegotiater(false, io_));
        n->doIt(&user);
        n->outputReady(io_.ptr());
        n->outputReady(io_.ptr());
      },
      "outputReady\\(\\) \\(NNS_FSENT\\) \\(!\\)");
  // A callback must come from the negotiater's own io; null is refused.
  EXPECT_DEATH(
      {
        SmartPtr<ZRIVRpcNegotiater> n(new ZRIVRpcNegotiater(false, io_));
        n->doIt(&user);
        n->inputReady(nullptr);
      },
      "inputReady\\(\\): not my IO");
  // Blocking negotiation refuses an io that already has another reader registered.
  EXPECT_DEATH(
      {
        IdleUser other;
        io_->registerInput(&other);
        ZRRpcNegotiaterPtr n(new ZRIVRpcNegotiater(false, io_));
        n->doIt(nullptr);
      },
      "neg_blocking_\\(\\): reader registered at my io");
}

}  // namespace
