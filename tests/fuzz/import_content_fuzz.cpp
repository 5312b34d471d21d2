// The import's content stream (ZRXTIO) over a file of the input, as the
// version callback of an import uses it: at a CONTENT start tag a stream is
// made over the import's input, handed the element's first text and pushed
// on the parser's stack; a reader then takes the document's bytes, and the
// import's main loop goes on with what follows in the file.
//
// Input: the first byte chooses the reader (bits 0-1: blocking; on the
// event loop; on the loop, leaving it every third call for two blocking
// reads) and, with the next four, the sizes of its reads; the rest is the
// file. Every read must end: the reader stops at the content's end, at a
// failure or after SIZE bytes, within a bounded number of loop passes, and
// the main loop at the file's end.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxtio.h"
#include "common/Dispatch/transparentio.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/utils/file.h"
#include "kit/fuzzkit.h"
#include "kit/loop.h"

namespace {

const int kMost = 1 << 16;  // the most bytes a reader takes

void check(bool ok) {
  if (!ok) std::abort();
}

// Reads of sizes from 1 to 5000 that a xorshift of seed chooses.
class Sizes {
 public:
  explicit Sizes(uint32_t seed) : x_(seed | 1) {}
  int next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return 1 + static_cast<int>(x_ % 5000);
  }

 private:
  uint32_t x_;
};

// A reader on the event loop: one read per call; switching makes it leave
// the loop every third call for two blocking reads.
class LoopReader : public TransparentIOUser {
 public:
  LoopReader(ZRXTIO* io, int size, Sizes* sizes, bool switching)
      : io_(io), size_(size), sizes_(sizes), switching_(switching) {}

  int drain() {
    io_->registerInput(this);
    for (int passes = 0; !done_; ++passes) {
      check(passes < 200000);  // a stream that never ends its content
      if (detached_) {
        detached_ = false;
        for (int i = 0; i < 2 && !done_; ++i) take_();
        if (!done_) io_->registerInput(this);
        continue;
      }
      zrtest::runCycles(1, 0);
    }
    return got_;
  }
  void inputReady(TransparentIO*) override {
    take_();
    if (done_) {
      io_->registerInput(nullptr);
    } else if (switching_ && ++calls_ % 3 == 0) {
      io_->registerInput(nullptr);
      detached_ = true;
    }
  }
  void outputReady(TransparentIO*) override {}

 private:
  void take_() {
    std::vector<char> buffer(5000);
    const int n = io_->read(buffer.data(), std::min(sizes_->next(), size_ - got_));
    if (n > 0) got_ += n;
    if (n <= 0 || got_ >= size_) done_ = true;
  }

  ZRXTIO* io_;
  int size_;
  Sizes* sizes_;
  bool switching_;
  int got_ = 0;
  int calls_ = 0;
  bool done_ = false;
  bool detached_ = false;
};

// The version callback's part: the stream at CONTENT, drained at its first
// text.
class VersionStandIn : public ZRXCallback {
 public:
  VersionStandIn(const TransparentIOPtr& input, ZRXSequentialParser* parser, uint8_t mode,
                 uint32_t seed)
      : input_(input), parser_(parser), mode_(mode), sizes_(seed) {}

  bool handleStartCallback(ZRXElement* e) override {
    if (e->name() != RString("CONTENT")) return true;
    uint32_t size = 0;
    ZRXUL32::parse(e->attribute("SIZE"), size);
    size_ = static_cast<int>(std::min<uint32_t>(size, kMost));
    if (size_ > 0) stream_ = new ZRXTIO(input_, parser_);
    return true;
  }
  bool handleEndCallback(ZRXElement* e) override {
    if (e->name() == RString("CONTENT")) stream_ = ZRXTIOPtr();
    return true;
  }
  bool handleContentCallback(RString& text) override {
    if (stream_.ptr() == nullptr) return true;
    ZRXTIOPtr stream = stream_;
    stream_ = ZRXTIOPtr();
    stream->handleContentCallback(text);
    stream->setState(ZRXTIO::S_BLOCK_DATA);
    parser_->pushCallback(ZRXCallbackPtr(stream.ptr()));
    int got = 0;
    if ((mode_ & 3) == 0) {
      for (int reads = 0; got < size_; ++reads) {
        check(reads < 200000);
        std::vector<char> buffer(5000);
        const int n = stream->read(buffer.data(), std::min(sizes_.next(), size_ - got));
        if (n <= 0) break;
        got += n;
      }
    } else {
      LoopReader reader(stream.ptr(), size_, &sizes_, (mode_ & 3) >= 2);
      got = reader.drain();
    }
    check(got <= size_);
    return true;
  }

 private:
  TransparentIOPtr input_;
  ZRXSequentialParser* parser_;
  uint8_t mode_;
  Sizes sizes_;
  ZRXTIOPtr stream_;
  int size_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.byte();
  const uint32_t seed = in.word();
  const std::string text = in.rest();
  const std::string path = zrfuzz::freshDir("import_content") + "/f.zrx";
  if (!zrfuzz::writeFile(path, text.data(), text.size())) std::abort();

  zrtest::FreshLoop loop;
  KvFilePtr file = new PlainFile(path.c_str(), O_RDONLY, 0);
  TransparentIOPtr input = new TransparentFileIO(file);
  ZRXSequentialParser parser;
  SmartPtr<VersionStandIn> version = new VersionStandIn(input, &parser, mode, seed);
  parser.pushCallback(ZRXCallbackPtr(version.ptr()));
  std::vector<char> buffer(4096);
  ZRXSequentialParserStatus status = ZRX_WAIT;
  for (int n; status == ZRX_WAIT && (n = input->read(buffer.data(), 4096)) > 0;) {
    RString piece(buffer.data(), n);
    status = parser.parseString(piece);
    RString none;
    while (status == ZRX_WAIT && parser.hasBufferedInput()) status = parser.parseString(none);
  }
  parser.reset();
  return 0;
}
