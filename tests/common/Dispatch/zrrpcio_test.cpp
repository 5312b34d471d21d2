// ZR request readers and writers: active and passive readers over real
// loopback sockets fed by a scripted peer, the dispatching reader and its
// function table, writers over a stream double that can refuse or cut
// writes short, and whole round trips in both styles over a connection that
// the two ends negotiated on the loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/Dispatch/zrrpcreader.h"
#include "common/Dispatch/zrrpcreader_ivstyle.h"
#include "common/Dispatch/zrrpcwriter.h"
#include "kit/capture.h"
#include "kit/loop.h"
#include "kit/net.h"

namespace {

using Bytes = std::string;

// One byte holding this side's byte order as the negotiater reports it; a binary hello is "T"
// followed by it, so the scripted peer claims the same order as this end.
const Bytes kOwnOrder(1, ZRIVRpcNegotiater::ownByteOrder());

// Copies exactly length() bytes of the finished request so tests can join, slice and compare
// requests as plain strings.
Bytes bytesOf(const ZRRpcORequestPtr& r) {
  return Bytes(r->bytes(), static_cast<size_t>(r->length()));
}

// The peer's negotiation bytes for a side that wants binary (or not).
Bytes peerHello(bool binary) { return binary ? "T" + kOwnOrder : "F"; }

// The reader's buffered io as the connection sees it: its reader.
TransparentIOUser* bufferAsUser(const ZRRpcReader& r) {
  // The connection's registered reader is the reader's buffered io rather than the reader itself,
  // so comparisons with io_->reader() go through this cast.
  return static_cast<TransparentBReadIO*>(r.bufferedIO().ptr());
}

// A request carrying one argument of every kind.
ZRRpcORequestPtr sample(ZRRpcNegotiater& n, KV_UL32 ref, KV_UL32 req) {
  // The five arguments go in the order expectSample reads them back; finish() must run before
  // bytesOf or a writer takes the bytes.
  ZRRpcORequestPtr o = n.newORequest(ref, req);
  o->write("hello").write(KV_UL32(4000000000u)).write(KV_L32(-5)).write("\0\1\2", 3).write(0.1);
  o->finish();
  return o;
}

void expectSample(ZRRpcIRequest& in) {
  // Sixteen bytes is room for "hello" and its terminator.
  char s[16];
  KV_UL32 u = 0;
  KV_L32 l = 0;
  // Primed with 9s so a read that fills nothing cannot pass as the expected zero bytes.
  char block[3] = {9, 9, 9};
  double d = 0;
  EXPECT_EQ(in.read(s), 3);
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(in.read(u), 3);
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(in.read(l), 3);
  EXPECT_EQ(l, -5);
  EXPECT_EQ(in.read(block, 3), 3);
  EXPECT_EQ(Bytes(block, 3), Bytes("\0\1\2", 3));
  EXPECT_EQ(in.read(d), 3);
  EXPECT_DOUBLE_EQ(d, 0.1);
  // remaining() of 0 shows the five reads used up the request and nothing trails it.
  EXPECT_EQ(in.remaining(), 0);
}

// A request padded with a byte block to exactly size bytes.
ZRRpcORequestPtr sized(ZRRpcNegotiater& n, KV_UL32 ref, int32_t size) {
  ZRRpcORequestPtr o = n.newORequest(ref, 1);
  // After newORequest, length() counts only what is already written, so the pad is whatever is
  // left; a size below that would wrap the size_t. The writer tests rely on the total coming out
  // at exactly size: 2500 gives pieces of 1024, 1024 and 452.
  std::string pad(static_cast<size_t>(size - o->length()), 'p');
  // A repeating a..z pattern makes a piece that is dropped, doubled or out of place show up in the
  // byte comparisons.
  for (size_t i = 0; i < pad.size(); ++i) pad[i] = static_cast<char>('a' + i % 26);
  o->write(pad.data(), static_cast<int32_t>(pad.size()));
  o->finish();
  return o;
}

// Reader user that counts callbacks and either reads the ready request into got or, with
// stopInstead, stops the reader and leaves the request for a later read.
class Collector : public ZRRpcReaderUser {
 public:
  void zrRpcIReady(ZRRpcReader* r) override {
    ++calls;
    if (stopInstead) {
      r->stop();
      return;
    }
    ZRRpcIRequestPtr q;
    // A callback whose read fails is how an active reader reports end of stream or a bad header,
    // e.g. a peer that closes halfway through a request.
    if (r->read(q))
      got.push_back(q);
    else
      ++failures;
  }
  int calls = 0;
  int failures = 0;
  bool stopInstead = false;
  std::vector<ZRRpcIRequestPtr> got;
};

// Keeps the writer's state at the moment of the callback: R_SUSPENDED after a request went out
// whole, R_CLOSED after a failed write.
class WriteDone : public ZRRpcWriterUser {
 public:
  void zrRpcOReady(ZRRpcWriter* w) override {
    ++calls;
    state = w->state();
  }
  int calls = 0;
  int state = -1;
};

// A stream double: reads come from input (0 once it is used up), writes go
// to output, each taking at most writeCap bytes, or fail with -1. It notes
// whether a reader was registered at each write and a writer at each read.
class ScriptIO : public TransparentIO {
 public:
  void registerOutput(TransparentIOUser* user) override { writer_ = user; }
  void registerInput(TransparentIOUser* user) override { reader_ = user; }
  // Notes whether a writer was registered before copying; once input is used up it returns 0,
  // which the readers take as end of stream.
  int read(void* buffer, int size) override {
    writerAtRead.push_back(writer_ != nullptr);
    int n = std::min(size, static_cast<int>(input.size()));
    std::memcpy(buffer, input.data(), static_cast<size_t>(n));
    input.erase(0, static_cast<size_t>(n));
    return n;
  }
  int write(const void* data, int length) override {
    // Recorded before the failure check, so refused writes also show whether the reader was
    // registered.
    readerAtWrite.push_back(reader_ != nullptr);
    if (failWrites) return -1;
    // writeCap turns a large write into a short one; writes keeps each accepted count so tests can
    // check how a request was cut into pieces.
    int n = std::min(length, writeCap);
    output.append(static_cast<const char*>(data), static_cast<size_t>(n));
    writes.push_back(n);
    return n;
  }
  // Both are no-ops on the double, so nothing here depends on them.
  void egoist(bool) override {}
  bool doTheHack(int, void*) override { return false; }

  Bytes input;
  Bytes output;
  int writeCap = INT_MAX;
  bool failWrites = false;
  std::vector<int> writes;
  std::vector<bool> readerAtWrite;
  std::vector<bool> writerAtRead;
};

// A dispatching reader: function 1 records its requests; 0, 2 and 3 are
// empty.
class Dispatching : public ZRRpcReader_IVStyle {
 public:
  // Four table slots, 0 to 3, with only slot 1 set; the negotiater is handed to the base
  // constructor, which runs it when it is not done yet.
  Dispatching(const TransparentIOPtr& io, const ZRRpcNegotiaterPtr& n)
      : ZRRpcReader_IVStyle(io, 4, n) {
    setFunction(1, &Dispatching::one);
  }
  ~Dispatching() override { exit_(); }
  void connectionClosed() override {
    ++closed;
    // A copy: the callback may release this object.
    std::function<void()> then = onClosed;
    if (then) then();
  }
  // A table function receives the base pointer; the cast back holds because only this class
  // installs one. Returning true is what execute passes back as success.
  static bool one(ZRRpcReader_IVStyle* r, ZRRpcIRequestPtr& q) {
    Dispatching* self = static_cast<Dispatching*>(r);
    self->handled.push_back(q);
    if (self->onRequest) self->onRequest(q);
    return true;
  }
  int closed = 0;
  std::vector<ZRRpcIRequestPtr> handled;
  std::function<void(ZRRpcIRequestPtr&)> onRequest;
  std::function<void()> onClosed;
};

// --- readers over a socket, scripted peer ---------------------------------------

// This end is a TransparentSocketIO negotiated (blocking) with a raw peer
// descriptor that the test writes to.
class SocketEnd : public ::testing::Test {
 protected:
  void open(bool binary) {
    // Writes to a peer that has hung up must fail with an error rather than end the test process.
    signal(SIGPIPE, SIG_IGN);
    int mine = -1;
    ASSERT_TRUE(zrtest::loopbackPair(&mine, &peer_));
    SocketPtr s(new Socket(mine));
    io_ = new TransparentSocketIO(s);
    // The peer's hello is queued before doIt(nullptr) runs, so the blocking negotiation finds its
    // input waiting and returns at once.
    peerSend(peerHello(binary));
    neg_ = new ZRIVRpcNegotiater(binary, io_);
    ASSERT_EQ(neg_->doIt(nullptr), ZRRpcNegotiater::NEG_DONE);
    char hello[2];
    // Confirms this end sent its own hello during negotiation.
    ASSERT_GT(recv(peer_, hello, sizeof hello, 0), 0);
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }
  // Each script must go out in a single write so its bytes reach this end together.
  void peerSend(const Bytes& b) { ASSERT_EQ(write(peer_, b.data(), b.size()), ssize_t(b.size())); }
  void peerClose() {
    close(peer_);
    // Marking the descriptor gone keeps TearDown from closing it a second time.
    peer_ = -1;
  }

  zrtest::FreshLoop fresh_;
  int peer_ = -1;
  TransparentIOPtr io_;
  ZRRpcNegotiaterPtr neg_;
};

class ReaderTest : public SocketEnd, public ::testing::WithParamInterface<bool> {
 protected:
  // The parameter picks binary or formatted negotiation for every reader test.
  void SetUp() override { open(GetParam()); }
};

class FormattedReaderTest : public SocketEnd {
 protected:
  // Always formatted: the malformed header below only means something as text.
  void SetUp() override { open(false); }
};

TEST_P(ReaderTest, ActiveReaderServesTwoRequestsFromOneRead) {
  Collector user;
  ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_, &user));
  // A reader built with a user waits suspended until start() registers it.
  EXPECT_EQ(r->state(), ZRRpcReader::R_SUSPENDED);
  r->start();
  // Both requests arrive in one send, so the second one is already inside the first read.
  peerSend(bytesOf(sample(*neg_, 1, 1)) + bytesOf(sample(*neg_, 2, 3)));
  ASSERT_TRUE(zrtest::runUntil([&] { return user.got.size() == 2; }, 5.0));
  // Extra cycles after the wait show that no third callback follows.
  zrtest::runCycles(3, 1000);
  EXPECT_EQ(user.calls, 2) << "the second request comes from the bytes put back";
  EXPECT_EQ(user.got[0]->reference(), 1u);
  EXPECT_EQ(user.got[1]->reference(), 2u);
  EXPECT_EQ(user.got[1]->req(), 3u);
  expectSample(*user.got[0]);
  expectSample(*user.got[1]);
}

TEST_P(ReaderTest, ActiveReaderAssemblesARequestByteByByte) {
  Collector user;
  ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_, &user));
  r->start();
  const Bytes b = bytesOf(sample(*neg_, 5, 1));
  for (size_t i = 0; i < b.size(); ++i) {
    // One byte per send with loop cycles in between; the user must hear nothing until the last
    // byte completes the request.
    peerSend(b.substr(i, 1));
    zrtest::runCycles(2, 1000);
    if (i + 1 < b.size()) {
      ASSERT_EQ(user.calls, 0) << "byte " << i;
    }
  }
  ASSERT_TRUE(zrtest::runUntil([&] { return user.calls > 0; }, 5.0));
  EXPECT_EQ(user.calls, 1);
  ASSERT_EQ(user.got.size(), 1u);
  expectSample(*user.got[0]);
}

TEST_P(ReaderTest, StoppedReaderKeepsItsRequestForRead) {
  Collector user;
  user.stopInstead = true;
  ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_, &user));
  r->start();
  peerSend(bytesOf(sample(*neg_, 4, 1)));
  // The user stops the reader inside the callback instead of reading.
  ASSERT_TRUE(zrtest::runUntil([&] { return user.calls > 0; }, 5.0));
  EXPECT_EQ(r->state(), ZRRpcReader::R_SUSPENDED);
  // While the complete request is held for a later read, incomplete_request() is false; after
  // read() takes it, it turns true again.
  EXPECT_FALSE(r->incomplete_request());
  ZRRpcIRequestPtr q;
  ASSERT_TRUE(r->read(q));
  EXPECT_EQ(q->reference(), 4u);
  EXPECT_TRUE(r->incomplete_request());
}

TEST_P(ReaderTest, ActiveReaderEndsWhenThePeerClosesMidRequest) {
  Collector user;
  ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_, &user));
  r->start();
  const Bytes b = bytesOf(sample(*neg_, 1, 1));
  // Half a request and then end of stream: the callback's read fails, the reader ends R_CLOSED and
  // drops its registration.
  peerSend(b.substr(0, b.size() / 2));
  peerClose();
  ASSERT_TRUE(zrtest::runUntil([&] { return user.calls > 0; }, 5.0));
  EXPECT_EQ(user.failures, 1);
  EXPECT_EQ(r->state(), ZRRpcReader::R_CLOSED);
  EXPECT_EQ(io_->reader(), nullptr) << "registration removed";
}

TEST_P(ReaderTest, PassiveReaderBlocksPutsBackAndEnds) {
  // Without a user the reader is passive and its reads block on the socket.
  ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_));
  EXPECT_EQ(r->state(), ZRRpcReader::R_PASSIVE);
  const Bytes third = bytesOf(sample(*neg_, 3, 1));
  // The peer closes right after sending, so the reader gets two whole requests and seven bytes of
  // the third before end of stream.
  peerSend(bytesOf(sample(*neg_, 1, 1)) + bytesOf(sample(*neg_, 2, 1)) + third.substr(0, 7));
  peerClose();
  ZRRpcIRequestPtr q;
  ASSERT_TRUE(r->read(q));
  EXPECT_EQ(q->reference(), 1u);
  expectSample(*q);
  ASSERT_TRUE(r->read(q));
  EXPECT_EQ(q->reference(), 2u);
  expectSample(*q);
  EXPECT_FALSE(r->read(q)) << "the third is cut off";
  EXPECT_EQ(r->state(), ZRRpcReader::R_CLOSED);
  // Once closed, further reads keep returning false.
  EXPECT_FALSE(r->read(q));
}

// A connection whose ends were never meant for this layer: a letter in a
// formatted header fails the reader, active or passive.
TEST_F(FormattedReaderTest, MalformedHeaderIsAnError) {
  // The same bytes go to a fresh reader in each mode; the active one learns of the failure through
  // its callback's read, the passive one through read() itself.
  for (bool active : {true, false}) {
    SCOPED_TRACE(active ? "active" : "passive");
    Collector user;
    ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_, active ? &user : nullptr));
    // The letter inside the second field is what breaks the header.
    peerSend("        1x 2 3 ");
    if (active) {
      r->start();
      ASSERT_TRUE(zrtest::runUntil([&] { return user.calls > 0; }, 5.0));
      EXPECT_EQ(user.failures, 1);
      EXPECT_EQ(io_->reader(), nullptr);
    } else {
      ZRRpcIRequestPtr q;
      EXPECT_FALSE(r->read(q));
    }
    // A bad header ends in R_ERROR, unlike end of stream, which ends in R_CLOSED.
    EXPECT_EQ(r->state(), ZRRpcReader::R_ERROR);
  }
}

// --- the dispatching reader --------------------------------------------------------

TEST_P(ReaderTest, DispatchingReaderNegotiatesItselfAndDropsUnknownNumbers) {
  // A second connection whose negotiation the reader's constructor runs.
  int mine = -1, peer = -1;
  // The peer's hello goes out before the reader exists, so the negotiation run by the reader's
  // constructor completes at once and the reader starts active.
  ASSERT_TRUE(zrtest::loopbackPair(&mine, &peer));
  SocketPtr s(new Socket(mine));
  TransparentIOPtr io(new TransparentSocketIO(s));
  ASSERT_EQ(write(peer, peerHello(GetParam()).data(), peerHello(GetParam()).size()),
            ssize_t(peerHello(GetParam()).size()));
  ZRRpcNegotiaterPtr n(new ZRIVRpcNegotiater(GetParam(), io));
  SmartPtr<Dispatching> d(new Dispatching(io, n));
  EXPECT_EQ(n->status(), ZRRpcNegotiater::NEG_DONE);
  EXPECT_EQ(d->state(), ZRRpcReader::R_ACTIVE);

  // Numbers 3 (no function) and 9 (beyond the table) are dropped; the
  // connection stays open for the next.
  Bytes b = bytesOf(sample(*n, 1, 3)) + bytesOf(sample(*n, 2, 9)) + bytesOf(sample(*n, 3, 1));
  // Numbers 3 (an empty slot) and 9 (past the four slots) are dropped; only the request with
  // reference 3 and number 1 reaches one().
  ASSERT_EQ(write(peer, b.data(), b.size()), ssize_t(b.size()));
  ASSERT_TRUE(zrtest::runUntil([&] { return !d->handled.empty(); }, 5.0));
  zrtest::runCycles(2, 1000);
  ASSERT_EQ(d->handled.size(), 1u);
  EXPECT_EQ(d->handled[0]->reference(), 3u);
  expectSample(*d->handled[0]);
  EXPECT_EQ(d->state(), ZRRpcReader::R_ACTIVE);
  EXPECT_EQ(d->closed, 0);

  // The owner lets go of the reader when told.
  int closed = 0;
  // The owner releases the reader from inside connectionClosed; the copy taken there keeps this
  // lambda alive while it runs.
  d->onClosed = [&] {
    ++closed;
    d = nullptr;
  };
  close(peer);
  ASSERT_TRUE(zrtest::runUntil([&] { return closed > 0; }, 5.0));
  // Further cycles show the close is announced once and the registration is gone.
  zrtest::runCycles(2, 1000);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(io->reader(), nullptr);
}

TEST_P(ReaderTest, DispatchingReaderAnnouncesAFailedNegotiationFromTheLoop) {
  int mine = -1, peer = -1;
  ASSERT_TRUE(zrtest::loopbackPair(&mine, &peer));
  // With the peer closed before negotiation, the constructor's negotiation ends NEG_CLOSED.
  close(peer);
  SocketPtr s(new Socket(mine));
  TransparentIOPtr io(new TransparentSocketIO(s));
  ZRRpcNegotiaterPtr n(new ZRIVRpcNegotiater(GetParam(), io));
  SmartPtr<Dispatching> d(new Dispatching(io, n));
  EXPECT_EQ(n->status(), ZRRpcNegotiater::NEG_CLOSED);
  // The constructor does not announce the failure; the announcement comes from a later loop cycle,
  // and the second round of cycles shows it comes only once.
  EXPECT_EQ(d->closed, 0) << "not from inside the constructor";
  EXPECT_EQ(d->state(), ZRRpcReader::R_NOTINIT);
  int closed = 0;
  d->onClosed = [&] {
    ++closed;
    d = nullptr;
  };
  zrtest::runCycles(2, 1000);
  EXPECT_EQ(closed, 1);
  zrtest::runCycles(2, 1000);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(io->reader(), nullptr);
}

TEST_P(ReaderTest, DispatchingReaderOverAFinishedNegotiationIsATable) {
  // Over a negotiation that is already done, the constructor neither negotiates nor registers,
  // leaving the reader R_NOTINIT and usable only through execute.
  SmartPtr<Dispatching> d(new Dispatching(io_, neg_));
  EXPECT_EQ(d->state(), ZRRpcReader::R_NOTINIT);
  EXPECT_EQ(io_->reader(), nullptr) << "never registered";
  EXPECT_EQ(d->functionCount(), 4);
  // The table's size does not stand in for the reference count.
  EXPECT_EQ(static_cast<const RefCounted&>(*d).count(), 1);

  struct Case {
    KV_UL32 number;
    bool nilReader;
    bool executed;
  };
  // Number 1 runs; 4 is one past the last slot; 2 is an empty slot; a null reader runs nothing
  // even for number 1.
  for (const Case& c :
       {Case{1, false, true}, Case{4, false, false}, Case{2, false, false}, Case{1, true, false}}) {
    SCOPED_TRACE(c.number);
    ZRRpcIRequestPtr q = neg_->newIRequest();
    const Bytes b = bytesOf(sample(*neg_, 6, c.number));
    // add() feeds the request's wire bytes straight into the incoming request and returns how many
    // it took, here all of them.
    ASSERT_EQ(q->add(b.data(), static_cast<int32_t>(b.size())), static_cast<int32_t>(b.size()));
    const size_t before = d->handled.size();
    EXPECT_EQ(ZRRpcReader_IVStyle::execute(c.nilReader ? nullptr : d.ptr(), q), c.executed);
    EXPECT_EQ(d->handled.size() - before, c.executed ? 1u : 0u);
  }
}

// Names the instances binary and formatted instead of 1 and 0.
INSTANTIATE_TEST_SUITE_P(Styles, ReaderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "binary" : "formatted";
                         });

// --- writers and the blocking hand-over, on the stream double --------------------

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // io_ holds the double through the smart pointer; script_ is a plain view for reading its
    // records.
    script_ = new ScriptIO;
    io_ = script_;
    // A bare "F" is the peer's formatted hello, so the blocking negotiation finishes against the
    // double.
    script_->input = "F";
    neg_ = new ZRIVRpcNegotiater(false, io_);
    ASSERT_EQ(neg_->doIt(nullptr), ZRRpcNegotiater::NEG_DONE);
    // Negotiation traffic is cleared so each test sees only its own reads and writes.
    script_->output.clear();
    script_->writes.clear();
    script_->readerAtWrite.clear();
    script_->writerAtRead.clear();
  }

  zrtest::FreshLoop fresh_;
  ScriptIO* script_ = nullptr;
  TransparentIOPtr io_;
  ZRRpcNegotiaterPtr neg_;
};

TEST_F(WriterTest, PassiveWriteIsWholeInPiecesWithTheReaderOffTheConnection) {
  Collector user;
  ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_, &user));
  r->start();
  ASSERT_EQ(io_->reader(), bufferAsUser(*r));

  ZRRpcWriterPtr w(new ZRRpcWriter(io_, neg_));
  ZRRpcORequestPtr o = sized(*neg_, 1, 2500);
  // A passive write returns true only when the whole request went out; 2500 bytes go in pieces of
  // 1024, 1024 and 452.
  EXPECT_TRUE(w->write(o));
  EXPECT_EQ(w->state(), ZRRpcWriter::R_PASSIVE);
  EXPECT_EQ(script_->output, bytesOf(o));
  EXPECT_EQ(script_->writes, (std::vector<int>{1024, 1024, 452}));
  // The reader is taken off the connection for the duration of the writes and registered again
  // afterwards.
  EXPECT_EQ(script_->readerAtWrite, std::vector<bool>(3, false)) << "writes must block";
  EXPECT_EQ(io_->reader(), bufferAsUser(*r)) << "registered again";
}

TEST_F(WriterTest, PassiveReadTakesTheActiveWriterOffTheConnection) {
  WriteDone done;
  ZRRpcWriterPtr w(new ZRRpcWriter(io_, neg_, &done));
  ZRRpcORequestPtr o = sample(*neg_, 1, 1);
  // An active writer only accepts the request and registers for output, so write() returns false.
  EXPECT_FALSE(w->write(o)) << "only accepted";
  ASSERT_EQ(io_->writer(), w.ptr());

  ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_));
  script_->input = bytesOf(sample(*neg_, 2, 1));
  ZRRpcIRequestPtr q;
  ASSERT_TRUE(r->read(q));
  expectSample(*q);
  ASSERT_FALSE(script_->writerAtRead.empty());
  // The passive read runs with the writer unregistered, and the writer is registered again once
  // the read returns.
  EXPECT_EQ(script_->writerAtRead, std::vector<bool>(script_->writerAtRead.size(), false));
  EXPECT_EQ(io_->writer(), w.ptr());
}

// A connection that fails, or takes fewer bytes than given, loses the rest
// of the request: the writer is closed and says so, and later writes are
// refused rather than fatal.
TEST_F(WriterTest, PassiveFailedOrShortWriteClosesTheWriter) {
  for (bool shortWrite : {false, true}) {
    SCOPED_TRACE(shortWrite ? "short write" : "write error");
    // One round refuses every write; the other takes at most 10 bytes per write, which the passive
    // writer treats as losing the rest of the request.
    script_->failWrites = !shortWrite;
    script_->writeCap = shortWrite ? 10 : INT_MAX;
    script_->output.clear();
    ZRRpcWriterPtr w(new ZRRpcWriter(io_, neg_));
    ZRRpcORequestPtr o = sample(*neg_, 1, 1);
    EXPECT_FALSE(w->write(o));
    EXPECT_EQ(w->state(), ZRRpcWriter::R_CLOSED);
    const size_t sent = script_->output.size();
    script_->failWrites = false;
    script_->writeCap = INT_MAX;
    // With the double working again, a closed writer still refuses and sends nothing more.
    EXPECT_FALSE(w->write(o)) << "closed stays closed";
    EXPECT_EQ(script_->output.size(), sent);
  }
}

TEST_F(WriterTest, ActiveWriterOfExactlyTwoPieces) {
  WriteDone done;
  ZRRpcWriterPtr w(new ZRRpcWriter(io_, neg_, &done));
  EXPECT_EQ(w->state(), ZRRpcWriter::R_SUSPENDED);
  EXPECT_EQ(io_->writer(), nullptr) << "nothing registered at construction";
  ZRRpcORequestPtr o = sized(*neg_, 1, 2048);
  // 2048 bytes go out in exactly two 1024-byte pieces, one per outputReady.
  EXPECT_FALSE(w->write(o));
  EXPECT_EQ(w->state(), ZRRpcWriter::R_ACTIVE);
  EXPECT_TRUE(w->busy());
  for (int call = 1; call <= 2; ++call) {
    w->outputReady(io_.ptr());
    EXPECT_EQ(script_->output.size(), 1024u * static_cast<size_t>(call));
    EXPECT_EQ(done.calls, 0);
    EXPECT_EQ(io_->writer(), w.ptr());
  }
  // The third call finds nothing left, tells the user with the writer suspended, and unregisters
  // it.
  w->outputReady(io_.ptr());
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.state, ZRRpcWriter::R_SUSPENDED);
  EXPECT_EQ(io_->writer(), nullptr);
  EXPECT_FALSE(w->busy());
  EXPECT_EQ(script_->output, bytesOf(o));
  EXPECT_EQ(script_->writes, (std::vector<int>{1024, 1024}));
}

TEST_F(WriterTest, ActiveWriterContinuesAfterShortWrites) {
  // With at most 100 bytes per write, 2100 bytes need 21 calls; here the 21st call itself finishes
  // and tells the user, without the empty extra call of the two-piece case.
  script_->writeCap = 100;
  WriteDone done;
  ZRRpcWriterPtr w(new ZRRpcWriter(io_, neg_, &done));
  ZRRpcORequestPtr o = sized(*neg_, 1, 2100);
  w->write(o);
  int calls = 0;
  while (done.calls == 0 && calls < 100) {
    w->outputReady(io_.ptr());
    ++calls;
    // After every call the output must be a prefix of the request: short writes are continued,
    // never repeated or skipped.
    ASSERT_EQ(script_->output, bytesOf(o).substr(0, script_->output.size()))
        << "after call " << calls;
  }
  EXPECT_EQ(calls, 21) << "one piece of 100 bytes per call";
  EXPECT_EQ(script_->output, bytesOf(o));
  EXPECT_EQ(done.state, ZRRpcWriter::R_SUSPENDED);
}

TEST_F(WriterTest, ActiveWriteErrorClosesAndTellsTheUser) {
  WriteDone done;
  ZRRpcWriterPtr w(new ZRRpcWriter(io_, neg_, &done));
  ZRRpcORequestPtr o = sample(*neg_, 1, 1);
  w->write(o);
  // The request is accepted first; the failure shows only when the loop asks for output.
  script_->failWrites = true;
  w->outputReady(io_.ptr());
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.state, ZRRpcWriter::R_CLOSED);
  EXPECT_EQ(io_->writer(), nullptr);
  EXPECT_FALSE(w->busy());
  // A later write is refused and does not register the writer again.
  EXPECT_FALSE(w->write(o));
  EXPECT_EQ(io_->writer(), nullptr);
}

TEST_F(WriterTest, TraceLines) {
  // Verbosity 1 with stderr captured, so the trace lines of one passive write and one passive read
  // can be searched.
  zrtest::VerboseScope v(1);
  zrtest::StderrCapture cap;
  ZRRpcWriterPtr w(new ZRRpcWriter(io_, neg_));
  ZRRpcORequestPtr o = sample(*neg_, 1, 1);
  w->write(o);
  ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_));
  // The read gets the written request plus two stray bytes: length()+2 bytes in one read, the
  // request completes, and the two are put back.
  script_->input = script_->output + "xy";
  ZRRpcIRequestPtr q;
  r->read(q);
  const std::string t = cap.text();
  const std::string n = std::to_string(o->length());
  // Each line only has to appear somewhere in the captured text, in any order.
  const std::vector<std::string> lines = {
      "ZRRpcWriter::write(): state: 2\n",
      "ZRRpcWriter::write() (R_PASSIVE): wrote " + n + " bytes\n",
      "ZRRpcReader::read() (R_PASSIVE): read " + std::to_string(o->length() + 2) + " bytes\n",
      "ZRRpcReader::read() (R_PASSIVE): request complete\n",
      "ZRRpcReader::read() (R_PASSIVE): putting back 2 bytes\n",
  };
  for (const std::string& line : lines) {
    EXPECT_NE(t.find(line), std::string::npos) << line;
  }
}

TEST_F(WriterTest, ProgrammingErrorsAreFatal) {
  WriteDone done;
  Collector user;
  // A negotiater that never ran, for the constructors that require a finished one.
  ZRRpcNegotiaterPtr fresh(new ZRIVRpcNegotiater(false, io_));
  EXPECT_DEATH(
      { ZRRpcWriter w(io_, fresh); },
      "ZRRpcWriter::ZRRpcWriter\\(\\): negotiater not done; file: src/common/Dispatch/zrrpcwriter");
  EXPECT_DEATH(
      { ZRRpcReader r(io_, fresh); },
      "ZRRpcReader::ZRRpcReader\\(\\): negotiater not done; file: src/common/Dispatch/zrrpcreader");
  // A second write while the first active request is still queued is fatal.
  EXPECT_DEATH(
      {
        ZRRpcWriterPtr w(new ZRRpcWriter(io_, neg_, &done));
        ZRRpcORequestPtr o = sample(*neg_, 1, 1);
        w->write(o);
        w->write(o);
      },
      "ZRRpcWriter::write\\(\\) \\(R_ACTIVE\\): cannot enqueue a request");
  // A reader with a user must not be read outside its callback.
  EXPECT_DEATH(
      {
        ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_, &user));
        ZRRpcIRequestPtr q;
        r->read(q);
      },
      "ZRRpcReader::read\\(\\) \\(R_ACTIVE or R_SUSPENDED \\(int: 2\\)\\): "
      "incomplete_request\\(\\)");
  // A reader without a user cannot be started.
  EXPECT_DEATH(
      {
        ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_));
        r->start();
      },
      "ZRRpcReader::start\\(\\) \\(R_PASSIVE\\)");
  EXPECT_DEATH(
      {
        // The user neither reads nor stops: the next input finds the
        // request still there.
        class Ignorer : public ZRRpcReaderUser {
          void zrRpcIReady(ZRRpcReader*) override {}
        } ignorer;
        ZRRpcReaderPtr r(new ZRRpcReader(io_, neg_, &ignorer));
        r->start();
        script_->input = bytesOf(sample(*neg_, 1, 1)) + "x";
        TransparentIO* bio = r->bufferedIO().ptr();
        r->inputReady(bio);
        r->inputReady(bio);
      },
      "have a rotten complete request");
}

// --- round trips over a connection negotiated on the loop -----------------------

class RoundTripTest : public ::testing::TestWithParam<bool> {};

TEST_P(RoundTripTest, RequestsAndRepliesInBothDirections) {
  // Both ends are written to and closed within one process; a write to a gone end must fail rather
  // than kill the test.
  signal(SIGPIPE, SIG_IGN);
  zrtest::FreshLoop fresh;
  int a = -1, b = -1;
  ASSERT_TRUE(zrtest::loopbackPair(&a, &b));
  SocketPtr sa(new Socket(a)), sb(new Socket(b));
  TransparentIOPtr ioA(new TransparentSocketIO(sa)), ioB(new TransparentSocketIO(sb));
  class Outcome : public ZRRpcNegotiaterUser {
   public:
    void zrRpcNegotiated(ZRRpcNegotiater*) override { ++calls; }
    int calls = 0;
  } oa, ob;
  ZRRpcNegotiaterPtr na(new ZRIVRpcNegotiater(GetParam(), ioA)),
      nb(new ZRIVRpcNegotiater(GetParam(), ioB));
  // Both negotiations run on the loop, each telling its own user; the test waits until both have
  // been told.
  na->doIt(&oa);
  nb->doIt(&ob);
  ASSERT_TRUE(zrtest::runUntil([&] { return oa.calls && ob.calls; }, 5.0));
  ASSERT_EQ(na->status(), ZRRpcNegotiater::NEG_DONE);
  ASSERT_EQ(nb->status(), ZRRpcNegotiater::NEG_DONE);
  ASSERT_EQ(static_cast<ZRIVRpcNegotiater*>(na.ptr())->binary(), GetParam());

  // Server B: an active reader that executes through a function table and
  // answers each request with its reference, number 2 and the argument
  // size, through a passive writer while the reader stays registered.
  SmartPtr<Dispatching> table(new Dispatching(ioB, nb));
  // The table is built over a finished negotiation, so it only serves as a table; serverReader
  // does the reading on B.
  ZRRpcWriterPtr replies(new ZRRpcWriter(ioB, nb));
  table->onRequest = [&](ZRRpcIRequestPtr& q) {
    // Each reply carries the request's reference, number 2 and the size of the request's data, or
    // 0 when it has none.
    ZRRpcORequestPtr o = replies->newRequest(q->reference(), 2);
    o->write(KV_UL32(q->data().ok() ? q->data()->size() : 0));
    o->finish();
    // A passive reply runs inside the server reader's callback while that reader stays registered
    // on B.
    EXPECT_TRUE(replies->write(o));
  };
  class Executor : public ZRRpcReaderUser {
   public:
    void zrRpcIReady(ZRRpcReader* r) override {
      ZRRpcIRequestPtr q;
      // Each request read is run through execute with the reader that readerFor gives for its
      // reference.
      if (r->read(q)) ZRRpcReader_IVStyle::execute(table->readerFor(q->reference()), q);
    }
    Dispatching* table = nullptr;
  } executor;
  executor.table = table.ptr();
  ZRRpcReaderPtr serverReader(new ZRRpcReader(ioB, nb, &executor));
  serverReader->start();

  // Client A: an active reader for the replies, a passive and an active
  // writer for the requests.
  Collector replied;
  // Client A reads replies actively and sends one request through each writer style.
  ZRRpcReaderPtr clientReader(new ZRRpcReader(ioA, na, &replied));
  clientReader->start();
  ZRRpcWriterPtr passive(new ZRRpcWriter(ioA, na));
  WriteDone done;
  ZRRpcWriterPtr active(new ZRRpcWriter(ioA, na, &done));

  ZRRpcORequestPtr first = sample(*na, 7, 1);
  EXPECT_TRUE(passive->write(first));
  ZRRpcORequestPtr big = sized(*na, 8, 5000);
  // The 5000-byte request is only queued; the loop sends it while the client reader takes replies.
  EXPECT_FALSE(active->write(big));
  ASSERT_TRUE(zrtest::runUntil([&] { return replied.got.size() == 2 && done.calls == 1; }, 5.0));

  ASSERT_EQ(table->handled.size(), 2u);
  expectSample(*table->handled[0]);
  const Bytes sentBig = bytesOf(big);
  // Data starts after the header: 12 bytes in binary, so 5000 bytes carry 4988 of data; in
  // formatted style it ends after the " 1 " that closes the header text.
  const int32_t header = GetParam() ? 12 : static_cast<int32_t>(sentBig.find(" 1 ") + 3);
  ASSERT_TRUE(table->handled[1]->data().ok());
  EXPECT_EQ(Bytes(table->handled[1]->data()->data(),
                  static_cast<size_t>(table->handled[1]->data()->size())),
            sentBig.substr(static_cast<size_t>(header)));
  for (size_t i = 0; i < 2; ++i) {
    ZRRpcIRequest& r = *replied.got[i];
    EXPECT_EQ(r.reference(), i == 0 ? 7u : 8u);
    EXPECT_EQ(r.req(), 2u);
    KV_UL32 size = 0;
    EXPECT_EQ(r.read(size), 3);
    // Each reply's number must match the data size the server saw for the same request.
    EXPECT_EQ(size, static_cast<KV_UL32>(table->handled[i]->data()->size()));
  }
  EXPECT_EQ(done.state, ZRRpcWriter::R_SUSPENDED);
  EXPECT_EQ(replied.failures, 0);

  // The client hangs up: the server's reader ends and says so.
  clientReader = nullptr;
  // All of A's users are released before doTheHack, after which B's reader has to reach R_CLOSED.
  active = nullptr;
  passive = nullptr;
  ioA->doTheHack(0, nullptr);
  ASSERT_TRUE(
      zrtest::runUntil([&] { return serverReader->state() == ZRRpcReader::R_CLOSED; }, 5.0));
}

// Names the round-trip instances the same way as the reader tests.
INSTANTIATE_TEST_SUITE_P(Styles, RoundTripTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "binary" : "formatted";
                         });

}  // namespace
