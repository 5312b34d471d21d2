// DocumentParser: the character stream under the HTML parser (parser.h).
//
// Reads its input one byte at a time, from a text in memory or from an input
// stream, and counts the offset of the next byte: for a text from 0, for a
// stream the stream's own position (tellg), so a stream that is not at its
// beginning when reading starts gives offsets from its beginning. Holds the
// queue of events the parser has made and not yet handed out, and can
// report reading progress (offset / input size, only forward).
//
// End of input: a read that finds nothing answers 255 and makes eof() true
// and good() false, for a text and a stream alike. A byte 0xFF of a stream
// is a character like any other; only the stream's end-of-file state ends
// it. The input size of a text is its length; of a stream, measured by
// seeking to its end in setInput.
//
// Ownership: queued events belong to the object (deleted with it; the queue
// carries over from one input to the next); the stream and the progress
// reporter belong to the caller and must outlive the reading. Reading from
// a stream that is not good, or synchronising the offset with one, is a
// programming error (fatal assertion). One thread.
#ifndef ZR_COMMON_SERVER_DOCPARSER_H
#define ZR_COMMON_SERVER_DOCPARSER_H

#include <cstdint>
#include <istream>

#include "common/server/event.h"
#include "common/utils/intrusivelist.h"
#include "common/utils/str.h"

// A progress display: the fraction shown and its setter.
class ProgressReporter {
 public:
  virtual ~ProgressReporter() {}
  virtual float current() const = 0;
  virtual void set(float fraction, bool flag) = 0;
};

class DocumentParser {
 public:
  // What peekEventOffset answers when there is no event: 2^27 - 1.
  static constexpr int32_t kNoEventOffset = 134217727;

  DocumentParser();
  virtual ~DocumentParser();
  DocumentParser(const DocumentParser&) = delete;
  DocumentParser& operator=(const DocumentParser&) = delete;

  // A stream input; the offset synchronises with the stream at the next query.
  virtual void setInput(std::istream& stream);
  // A text input; offsets from 0.
  virtual void setInput(const RString& text);
  // The first queued event (the caller owns it), or null.
  virtual ParserEvent* getNextEvent();
  // Puts the event (when not null) back at the front of the queue.
  virtual void pushEvent(ParserEvent* event);
  virtual void unreadEvent(ParserEvent* event);
  // The offset of the next event (taking one with getNextEvent when the
  // queue is empty and putting it back), or kNoEventOffset.
  virtual int32_t peekEventOffset();
  virtual void setProgress(ProgressReporter* reporter);

  bool hasInput() const { return stringMode_ || input_ != nullptr; }
  // Inline: the parser asks them for every byte.
  bool good() const { return stringMode_ ? !textEnd_ : input_ != nullptr && input_->good(); }
  bool eof() const { return stringMode_ ? textEnd_ : input_ != nullptr && input_->eof(); }
  // The offset of the next byte.
  int32_t offset() { return stringMode_ ? offset_ : streamOffset(); }
  // The stream, for a caller that reads from it directly: the offset is
  // synchronised again at the next query.
  std::istream* stream();
  std::istream* inputStream() const { return input_; }

 protected:
  // Appends at the back of the queue.
  void queueEvent(ParserEvent* event) { queue_.append(event); }
  // The last queued event, still queued; null when the queue is empty.
  const ParserEvent* lastQueued() const { return static_cast<const ParserEvent*>(queue_.last()); }
  // Unlinks the first queued event; null when the queue is empty.
  ParserEvent* takeQueued() { return static_cast<ParserEvent*>(queue_.removeFirst()); }
  // The next byte 0..255; 255 and eof() at the end of the input.
  int32_t readChar() { return stringMode_ ? getStringChar() : getStreamChar(); }

 private:
  int32_t getStringChar() {
    if (offset_ >= text_.length()) {
      textEnd_ = true;
      return 255;
    }
    const int32_t at = offset_++;
    if (reporter_ != nullptr) updateProgress();
    return static_cast<unsigned char>(text_.chars()[at]);
  }
  int32_t getStreamChar();
  int32_t streamOffset();
  void synchOffset();
  void updateProgress();

  IntrusiveList queue_;
  ProgressReporter* reporter_;
  uint32_t inputSize_;
  int32_t offset_;
  bool stringMode_;
  std::istream* input_;
  RString text_;
  bool textEnd_;  // a read of the text found nothing left
};

#endif
