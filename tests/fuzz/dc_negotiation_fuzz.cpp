// The peer's side of a data connection's header exchange: the input is what
// the peer sends (its header and data, cut into reads of the size the first
// byte chooses), read by a blocking negotiation; a negotiated connection is
// then read to the end.
#include <algorithm>
#include <string>

#include "common/doccache/common/dcconnection.h"
#include "kit/fuzzkit.h"

namespace {

// Reads come in pieces of at most step bytes.
class PieceIO : public TransparentIO {
 public:
  PieceIO(const std::string& input, int step) : input_(input), step_(step) {}
  void registerInput(TransparentIOUser*) override {}
  void registerOutput(TransparentIOUser*) override {}
  int read(void* buf, int size) override {
    const int n = std::min({size, step_, static_cast<int>(input_.size())});
    input_.copy(static_cast<char*>(buf), static_cast<size_t>(n));
    input_.erase(0, static_cast<size_t>(n));
    return n;
  }
  int write(const void*, int length) override { return length; }
  void egoist(bool) override {}
  bool doTheHack(int, void*) override { return false; }

 private:
  std::string input_;
  int step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const int step = 1 + in.byte() % 200;
  DcConnectionAttributes a;
  DcConnectionPtr c = new DcConnection(TransparentIOPtr(new PieceIO(in.rest(), step)), a);
  c->negotiate(nullptr);
  if (c->state() != DcConnection::NEGOTIATED) return 0;
  char buf[256];
  while (c->read(buf, sizeof buf) > 0) {
  }
  return 0;
}
