// What the document cache protocol suites share: one end of a ZR request
// connection driven by a raw peer, and the test's own model of the bytes a
// message must have on the wire.
//
// ProtocolEnd: a TransparentSocketIO over one end of a UNIX socket pair,
// negotiated (blocking) against the raw peer descriptor, which the test
// reads (sent) and writes (deliver). It carries a passive ZRRpcWriter, a
// passive ZRRpcReader and a ProtocolZRRpcRequest over the writer. With
// Style::kSwapped the peer announces the other byte order, so the end
// writes its numbers swapped; such an end can write but not read back.
//
// Wire: the expected request, built field by field from the message layout
// without the protocol classes or the request objects: formatted "%10d "
// length, "%u %u " reference and number, numbers as "%d "/"%u "; binary 4-
// byte length, reference and number, numbers as 4 bytes in the receiver's
// order. Strings are their characters and a NUL, data blocks a count and
// the bytes (nothing after a count of 0).
#ifndef ZR_TESTS_COMMON_DOCCACHE_STUB_PROTFIXTURE_H
#define ZR_TESTS_COMMON_DOCCACHE_STUB_PROTFIXTURE_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/Dispatch/zrivrpcnegotiater.h"
#include "common/Dispatch/zrrpcreader.h"
#include "common/Dispatch/zrrpcwriter.h"
#include "common/doccache/stub/protversions.h"
#include "common/utils/data.h"
#include "kit/loop.h"
#include "kit/net.h"

namespace dcptest {

enum class Style { kFormatted, kBinary, kSwapped };

inline const char* styleName(Style s) {
  return s == Style::kFormatted ? "formatted" : (s == Style::kBinary ? "binary" : "swapped");
}

inline bool hostLittle() { return ZRIVRpcNegotiater::ownByteOrder() == 'l'; }

class Wire {
 public:
  explicit Wire(Style style) : style_(style) {}

  Wire& i(int32_t v) { return number(static_cast<uint32_t>(v), v, true); }
  Wire& u(uint32_t v) { return number(v, 0, false); }
  Wire& s(const std::string& text) {
    args_ += text;
    args_ += '\0';
    return *this;
  }
  Wire& raw(const std::string& bytes) {
    args_ += bytes;
    return *this;
  }
  Wire& block(const std::string& bytes) {
    i(static_cast<int32_t>(bytes.size()));
    return raw(bytes);
  }
  const std::string& args() const { return args_; }

  std::string frame(uint32_t ref, uint32_t req) const {
    if (style_ == Style::kFormatted) {
      char numbers[32];
      std::snprintf(numbers, sizeof numbers, "%u %u ", ref, req);
      const size_t total = 11 + std::strlen(numbers) + args_.size();
      char length[16];
      std::snprintf(length, sizeof length, "%10zu ", total);
      return std::string(length) + numbers + args_;
    }
    return word(static_cast<uint32_t>(12 + args_.size())) + word(ref) + word(req) + args_;
  }

 private:
  Wire& number(uint32_t bits, int32_t sv, bool isSigned) {
    if (style_ == Style::kFormatted) {
      char text[16];
      if (isSigned)
        std::snprintf(text, sizeof text, "%d ", sv);
      else
        std::snprintf(text, sizeof text, "%u ", bits);
      args_ += text;
    } else {
      args_ += word(bits);
    }
    return *this;
  }
  // The receiver's order: this host's, or the other one when swapped.
  std::string word(uint32_t v) const {
    const bool little = style_ == Style::kSwapped ? !hostLittle() : hostLittle();
    std::string b(4, '\0');
    for (int k = 0; k < 4; ++k)
      b[static_cast<size_t>(k)] = static_cast<char>((v >> (little ? 8 * k : 8 * (3 - k))) & 0xff);
    return b;
  }

  Style style_;
  std::string args_;
};

inline std::string text(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// A counted block holding a copy of the bytes. REQUIRES: not empty.
inline DataPtr dataOf(const std::string& s) {
  char* b = new char[s.size()];
  std::memcpy(b, s.data(), s.size());
  return new Data(b, static_cast<int32_t>(s.size()));
}

class ProtocolEnd {
 public:
  explicit ProtocolEnd(Style style) : style_(style) {
    signal(SIGPIPE, SIG_IGN);
    int fd[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    peer_ = fd[1];
    SocketPtr s(new Socket(fd[0]));
    io_ = new TransparentSocketIO(s);
    const bool binary = style != Style::kFormatted;
    std::string hello = binary ? "T" : "F";
    if (binary) {
      const char own = ZRIVRpcNegotiater::ownByteOrder();
      hello += style == Style::kSwapped ? (own == 'l' ? 'B' : 'l') : own;
    }
    deliver(hello);
    negotiater_ = new ZRIVRpcNegotiater(binary, io_);
    EXPECT_EQ(negotiater_->doIt(nullptr), ZRRpcNegotiater::NEG_DONE);
    sent();  // the end's own negotiation bytes
    writer_ = new ZRRpcWriter(io_, negotiater_);
    reader_ = new ZRRpcReader(io_, negotiater_);
    zr_ = new ProtocolZRRpcRequest(writer_);
    medium_ = zr_;
  }
  ~ProtocolEnd() {
    if (peer_ >= 0) close(peer_);
  }
  ProtocolEnd(const ProtocolEnd&) = delete;
  ProtocolEnd& operator=(const ProtocolEnd&) = delete;

  Wire wire() const { return Wire(style_); }
  Style style() const { return style_; }
  const ProtocolMediumPtr& medium() const { return medium_; }
  ProtocolZRRpcRequest& zr() const { return *zr_; }

  // What the end has sent so far, as the peer receives it.
  std::string sent() { return zrtest::receivedSoFar(peer_); }
  // Bytes from the peer to the end.
  void deliver(const std::string& bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads one request from the end's connection and makes it the medium's
  // current incoming request; false when none could be read.
  bool receive() {
    ZRRpcIRequestPtr q;
    if (!reader_->read(q)) return false;
    zr_->setIRequest(q);
    return true;
  }
  // Delivers the bytes and receives them as one request.
  bool receive(const std::string& bytes) {
    deliver(bytes);
    return receive();
  }
  void closePeer() {
    close(peer_);
    peer_ = -1;
  }

 private:
  Style style_;
  zrtest::FreshLoop fresh_;
  int peer_ = -1;
  TransparentIOPtr io_;
  ZRRpcNegotiaterPtr negotiater_;
  ZRRpcWriterPtr writer_;
  ZRRpcReaderPtr reader_;
  ProtocolZRRpcRequest* zr_;
  ProtocolMediumPtr medium_;
};

// A protocol object of a version over a medium, deleted at the end of the
// scope.
class Proto {
 public:
  Proto(const ProtocolMediumPtr& medium, int32_t version)
      : p_(ProtocolBase::protocol(medium, version)) {}
  ~Proto() { delete p_; }
  Proto(const Proto&) = delete;
  Proto& operator=(const Proto&) = delete;
  ProtocolBase* operator->() const { return p_; }
  ProtocolBase& operator*() const { return *p_; }

 private:
  ProtocolBase* p_;
};

}  // namespace dcptest

#endif
