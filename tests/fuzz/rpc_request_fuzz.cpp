// Request streams from a peer: its negotiation bytes, then requests in the
// encoding agreed, read as the programs read them --
//   0  an RpcReader serving a table of request functions (its own stream,
//      negotiated, the socket non-blocking), driven as the loop drives it;
//   1  a caller reading headers from an rpcstream itself (blocking socket),
//      sometimes closing each request explicitly;
//   2  a TIORpcReader over a transparent stream that hands the bytes over
//      in pieces of sizes the input chooses.
// The peer's bytes wait in a socket pair whose sending end is shut, so no
// read can wait. The request functions read every kind of value. Checked:
// a function never makes the stream read from its transport and never
// consumes past its request's end, remaining() counts what is left, a read
// that fails leaves its target alone; in the binary encoding the requests
// served are exactly those a plain reading of the bytes finds.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/Dispatch/rpcreader.h"
#include "common/Dispatch/tiorpcstream.h"
#include "common/utils/str.h"
#include "kit/fuzzkit.h"

namespace {

constexpr int kFunctions = 16;
// A lower limit than the default, so that no input has 128 MiB allocated
// for the length it claims.
constexpr int32_t kMaxRequest = 1 << 16;

struct Served {
  uint32_t reference;
  int32_t request;
  int32_t ndata;
  bool operator==(const Served& o) const {
    return reference == o.reference && request == o.request && ndata == o.ndata;
  }
};

std::vector<Served> g_served;
// Reads the transport has made so far.
uint64_t (*g_transportReads)() = nullptr;

template <typename Stream, typename T>
void number(Stream& s, T sentinel) {
  T v = sentinel;
  s >> v;
  if (s.fail() && !(v == sentinel)) __builtin_trap();
}

// One read of kind k (0..13).
template <typename Stream>
void readOne(int k, Stream& s) {
  switch (k) {
    case 0:
      number(s, int32_t(77));
      break;
    case 1:
      number(s, short(77));
      break;
    case 2:
      number(s, uint32_t(77));
      break;
    case 3:
      number(s, static_cast<unsigned short>(77));
      break;
    case 4:
      number(s, 77.0f);
      break;
    case 5:
      number(s, 77.0);
      break;
    case 6:
      number(s, char('k'));
      break;
    case 7:
      number(s, static_cast<unsigned char>('k'));
      break;
    case 8: {
      std::string out;
      s.getString(out, s.remaining());
      break;
    }
    case 9: {
      RString out;
      s.getString(out, 1 << 20);  // far beyond any request
      break;
    }
    case 10: {
      char buf[16];
      s.getString(buf, sizeof buf);
      break;
    }
    case 11: {
      char buf[12];
      s.width(sizeof buf);
      s >> buf;
      break;
    }
    case 12: {
      char buf[8];
      s.read(buf, sizeof buf);
      break;
    }
    default:
      s.ignore(1000);
      break;
  }
}

// The body of every request function: function n reads a value of kind n,
// 14 reads values of every kind in turn until one fails, 15 answers with a
// number it read.
template <typename Stream>
void serve(const RpcHdr& h, Stream& s) {
  g_served.push_back({h.reference, h.request, h.ndata});
  const int64_t start = s.rdbuf()->consumed();
  const int64_t end = start + h.ndata;
  const uint64_t reads = g_transportReads();
  if (s.remaining() != h.ndata) __builtin_trap();
  if (h.request < 14) {
    readOne(h.request, s);
  } else if (h.request == 14) {
    for (int k = 0; s.good() && k < 64; ++k) readOne(k % 14, s);
  } else {
    uint32_t v = 0;
    s >> v;
    s << RpcHdr(h.reference, 1) << v << std::flush;
  }
  const int64_t now = s.rdbuf()->consumed();
  if (now < start || now > end) __builtin_trap();
  if (s.remaining() != end - now) __builtin_trap();
  if (g_transportReads() != reads) __builtin_trap();
}

// The requests with a function that a plain reading of binary bytes finds:
// the negotiation "T" and a byte-order letter, then requests while their
// lengths are acceptable and they are there whole.
bool binaryModel(const std::string& w, std::vector<Served>& out) {
  if (w.size() < 2 || w[0] != 'T' || (w[1] != 'l' && w[1] != 'B')) return false;
  size_t pos = 2;
  while (w.size() - pos >= 4) {
    int32_t length, request;
    uint32_t reference;
    std::memcpy(&length, w.data() + pos, 4);
    if (length < 12 || length > kMaxRequest || static_cast<size_t>(length) > w.size() - pos) break;
    std::memcpy(&reference, w.data() + pos + 4, 4);
    std::memcpy(&request, w.data() + pos + 8, 4);
    if (request >= 0 && request < kFunctions) out.push_back({reference, request, length - 12});
    pos += static_cast<size_t>(length);
  }
  return true;
}

// The other end of a socket pair: takes whatever was sent to it.
void drain(int fd) {
  char buf[4096];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

class Reader : public RpcReader {
 public:
  Reader(int fd, bool binary) : RpcReader(fd, kFunctions, binary) {
    for (int i = 0; i < kFunctions; ++i) setFunction(i, &call);
  }
  void connectionClosed(int) override { closed = true; }
  bool closed = false;

 private:
  static void call(RpcReader*, RpcHdr& h, rpcstream& s) { serve(h, s); }
};

rpcstream* g_stream = nullptr;
uint64_t streamReads() { return g_stream->rdbuf()->readCalls(); }

// A transparent stream over bytes in memory, handed out in pieces.
class MemoryIO : public TransparentIO {
 public:
  MemoryIO(const std::string& bytes, const std::string& pieces) : bytes_(bytes), pieces_(pieces) {}
  void registerOutput(TransparentIOUser* user) override { writer_ = user; }
  void registerInput(TransparentIOUser* user) override { reader_ = user; }
  int read(void* buffer, int size) override {
    ++reads;
    size_t n = bytes_.size() - pos_;
    if (!pieces_.empty())
      n = std::min<size_t>(n, 1 + static_cast<uint8_t>(pieces_[reads % pieces_.size()]));
    n = std::min<size_t>(n, static_cast<size_t>(size));
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int write(const void*, int length) override { return length; }
  void egoist(bool) override {}
  bool doTheHack(int, void*) override { return false; }
  uint64_t reads = 0;

 private:
  std::string bytes_;
  std::string pieces_;
  size_t pos_ = 0;
};

MemoryIO* g_io = nullptr;
uint64_t ioReads() { return g_io->reads; }

class TIOReader : public TIORpcReader {
 public:
  TIOReader(const TransparentIOPtr& io, bool binary) : TIORpcReader(io, kFunctions, binary) {
    for (int i = 0; i < kFunctions; ++i) setFunction(i, &call);
  }
  void connectionClosed(TransparentIO*) override { closed = true; }
  bool closed = false;

 private:
  static void call(TIORpcReader*, RpcHdr& h, TIOrpcstream& s) { serve(h, s); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rpcbuf::setMaxRequestLength(kMaxRequest);
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const int driver = (mode & 0x0f) % 3;
  const bool binary = (mode & 0x10) != 0;
  const bool endEach = (mode & 0x20) != 0;
  const std::string pieces = driver == 2 ? in.bytes(in.byte() % 8) : std::string();
  const std::string wire = in.bytes(32 * 1024);  // fits a socket pair's buffer
  const int passes = 2 * static_cast<int>(wire.size()) + 16;
  g_served.clear();

  if (driver == 2) {
    MemoryIO* raw = new MemoryIO(wire, pieces);
    TransparentIOPtr io(raw);
    g_io = raw;
    g_transportReads = ioReads;
    {
      TIOReader reader(io, binary);
      for (int i = 0; i < passes && !reader.closed; ++i) reader.inputReady(io.ptr());
      if (!reader.closed) __builtin_trap();  // the bytes end: so does the connection
    }
    g_io = nullptr;
  } else {
    int fd[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) return 0;
    if (!wire.empty() &&
        write(fd[1], wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) {
      close(fd[0]);
      close(fd[1]);
      return 0;
    }
    shutdown(fd[1], SHUT_WR);
    g_transportReads = streamReads;
    if (driver == 0) {
      Reader reader(fd[0], binary);
      g_stream = reader.stream();
      for (int i = 0; i < passes && !reader.closed; ++i) {
        reader.inputReady(fd[0]);
        drain(fd[1]);
      }
      if (!reader.closed) __builtin_trap();
    } else {
      rpcstream s;
      g_stream = &s;
      s.attach(fd[0]);
      s.negotiate(binary);
      // A request's failed reads leave the stream failed until the next
      // header read, which clears them: only a failed header read ends.
      for (int i = 0; i < passes; ++i) {
        RpcHdr h;
        s >> h;
        if (!s.good()) break;
        if (s.incomplete_request()) continue;
        const int64_t end = s.rdbuf()->consumed() + h.ndata;
        if (h.request >= 0 && h.request < kFunctions) serve(h, s);
        drain(fd[1]);
        if (endEach) {
          if (!s.end_request() || s.rdbuf()->consumed() != end || s.remaining() != 0)
            __builtin_trap();
          if (!s.bad() && !s.good()) __builtin_trap();  // the request's failures are gone
        }
      }
      s.close();
    }
    g_stream = nullptr;
    close(fd[0]);
    close(fd[1]);
  }

  std::vector<Served> expected;
  if (binary && binaryModel(wire, expected) && g_served != expected) __builtin_trap();
  return 0;
}
