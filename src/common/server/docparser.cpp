/*
 * Reads a document's input one byte at a time, from a text in memory or from a stream, and keeps
 * the offset of the next byte. For a stream the offset is kept lazily: -1 means unknown, and the
 * next offset query takes it from tellg. stream() marks it unknown again so direct reads are
 * accounted for. Pushed-back events go to the front of the queue, so the last one pushed is the
 * next handed out.
 */
#include "common/server/docparser.h"

#include "common/utils/zrassert.h"

namespace {
const char kPath[] = "src/common/server/docparser";
}

DocumentParser::DocumentParser()
    : reporter_(nullptr),
      inputSize_(0),
      offset_(0),
      stringMode_(false),
      input_(nullptr),
      textEnd_(false) {}

DocumentParser::~DocumentParser() { queue_.clear(); }

void DocumentParser::setInput(std::istream& stream) {
  stringMode_ = false;
  input_ = &stream;
  offset_ = -1;
  const std::streampos here = stream.tellg();
  stream.seekg(0, std::ios::end);
  const std::streampos end = stream.tellg();
  stream.seekg(here);
  // tellg answers -1 when the stream cannot report a position; the size is then 0, and
  // updateProgress reports the whole fraction 1.0.
  inputSize_ = end >= 0 ? static_cast<uint32_t>(end) : 0;
}

void DocumentParser::setInput(const RString& text) {
  stringMode_ = true;
  offset_ = 0;
  text_ = text;
  // A new text must clear the end flag, or good() would stay false after an earlier text was read
  // to its end.
  textEnd_ = false;
  inputSize_ = static_cast<uint32_t>(text.length());
}

ParserEvent* DocumentParser::getNextEvent() { return takeQueued(); }

void DocumentParser::pushEvent(ParserEvent* event) {
  if (event != nullptr) queue_.prepend(event);
}

void DocumentParser::unreadEvent(ParserEvent* event) { pushEvent(event); }

int32_t DocumentParser::peekEventOffset() {
  // The base getNextEvent only takes from this queue, so an empty queue yields null, pushEvent
  // ignores it, and the answer is kNoEventOffset.
  if (queue_.empty()) pushEvent(getNextEvent());
  const ParserEvent* front = static_cast<const ParserEvent*>(queue_.first());
  return front != nullptr ? front->offset() : kNoEventOffset;
}

void DocumentParser::setProgress(ProgressReporter* reporter) { reporter_ = reporter; }

int32_t DocumentParser::streamOffset() {
  if (offset_ < 0) synchOffset();
  return offset_;
}

std::istream* DocumentParser::stream() {
  offset_ = -1;
  zr_trace("StreamFunktion benoetigt synch, siehe Parser");
  return input_;
}

void DocumentParser::synchOffset() {
  ZR_ASSERT(input_ != nullptr && input_->good(), "DocumentParser::synchOffset(): stream not good",
            kPath);
  offset_ = static_cast<int32_t>(input_->tellg());
}

int32_t DocumentParser::getStreamChar() {
  ZR_ASSERT(input_ != nullptr && input_->good(), "DocumentParser::getStreamChar(): stream not good",
            kPath);
  // An unknown offset (-1) stays unknown until synchOffset; only a known one counts forward.
  if (offset_ >= 0) ++offset_;
  updateProgress();
  // Straight from the buffer; the end sets the state get() would set.
  const int c = input_->rdbuf()->sbumpc();
  if (c == std::char_traits<char>::eof()) {
    input_->setstate(std::ios::eofbit | std::ios::failbit);
    return 255;
  }
  return static_cast<unsigned char>(c);
}

void DocumentParser::updateProgress() {
  if (reporter_ == nullptr) return;
  const float fraction =
      inputSize_ > 0 ? static_cast<float>(offset_) / static_cast<float>(inputSize_) : 1.0f;
  // Example: offset 500 of 2000 gives 0.25, which is set only when the display shows less.
  if (fraction > reporter_->current()) reporter_->set(fraction, true);
}
