// ZRXTIO: the content stream of an import. It turns the base64 text of one
// CONTENT element into a byte stream while the import is still parsing that
// element, so that a document is stored through the API's ordinary content
// path (which reads a TransparentIO) without being extracted first.
//
// One object, four roles: the TransparentIO the API reads; the parser
// callback of the CONTENT element (its text is decoded into a queue of
// pieces, its end tag sets the end); the reader of the import's input
// stream while it waits for input in non-blocking mode; and the handler of
// a zero-interval timer that calls its own reader on every pass of the
// event loop while data or the end is pending.
//
// Use: the callback of the enclosing VERSION element creates the stream at
// the CONTENT start tag, hands it the element's first text
// (handleContentCallback), calls setState(S_BLOCK_DATA) and pushes it on
// the parser's callback stack. A read with an empty queue reads one piece of
// at most 4096 bytes from the input and parses it with the import's parser
// (a nested parse call), which hands the text back to this stream and, at
// "</CONTENT>", its end tag; the parser keeps what follows the end tag for
// the import's main loop. A reader may register (non-blocking) and remove
// itself (blocking) at any time; the seven states below follow it.
//
// Once the end tag has reached the stream (through its own fill or, after
// the reader stopped, through the import's main loop) it never reads the
// input again: what follows belongs to the main loop.
//
// read returns 1..n bytes, 0 at the end of the content, -1 on failure. A
// failed input read, the input's end before "</CONTENT>", a parse answered
// ZRX_STOP or ZRX_ERROR, and a piece that decodes nothing and does not
// reach the end tag move the stream to S_ERROR for good (a log line on
// "DEB_ZRX_TIO"); every later read returns -1. Calls in a state that does
// not allow them are programming errors (fatal assertions naming the
// operation and the state). Counted: held through ZRXTIOPtr.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXTIO_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_EXCHANGE_SEQUENTIAL_ACCESS_ZRXTIO_H

#include <deque>

#include "common/Dispatch/transparentio.h"
#include "common/Dispatch/zrtimer.h"
#include "common/exchange/utils/zrbase64filter.h"
#include "common/exchange/utils/zrxcallback.h"
#include "common/exchange/utils/zrxsequentialparser.h"
#include "common/utils/str.h"

class ZRXTIO : public TransparentIO,
               public TransparentIOUser,
               public ZRTimerHandler,
               public ZRXCallback {
 public:
  enum State {
    S_BLOCK_NODATA = 0,     // no reader, queue empty, end not seen
    S_BLOCK_DATA = 1,       // no reader, queue holds data
    S_BLOCK_EOF = 2,        // no reader, queue empty, end seen
    S_NONBLOCK_NODATA = 3,  // reader; queue empty, end not seen; reading input_
    S_NONBLOCK_DATA = 4,    // reader; queue holds data; timer running
    S_NONBLOCK_EOF = 5,     // reader; queue empty, end seen; timer running
    S_ERROR = 6             // the input or the parse failed
  };
  static const int kPieceSize = 4096;

  // REQUIRES: input set and parser not null; the parser outlives the stream.
  ZRXTIO(const TransparentIOPtr& input, ZRXSequentialParser* parser);
  ~ZRXTIO() override;

  // TransparentIO.
  void registerOutput(TransparentIOUser* user) override;
  void registerInput(TransparentIOUser* user) override;
  int read(void* buffer, int size) override;
  int write(const void* data, int length) override;
  void egoist(bool on) override;
  bool doTheHack(int action, void* argument) override;

  // TransparentIOUser, of input_.
  void inputReady(TransparentIO* io) override;
  void outputReady(TransparentIO* io) override;

  // ZRTimerHandler.
  void timerExpired(ZRTimer* timer, const TimeVal& now) override;

  // ZRXCallback of "CONTENT"; all answer true.
  bool handleStartCallback(ZRXElement* element) override;
  bool handleEndCallback(ZRXElement* element) override;
  bool handleContentCallback(RString& text) override;

  int state() const { return state_; }
  // S_BLOCK_DATA is taken only while the queue holds data; otherwise the
  // stream stays in S_BLOCK_NODATA. Other states are set as given.
  void setState(int state);
  // After S_ERROR: true for a failed input read, false for the input's end.
  bool readError() const { return readError_; }
  static const char* stateName(int state);

 private:
  // Reads and parses one piece; false (the stream in S_ERROR) on failure.
  bool fill_(const char* where);
  int collect_(void* buffer, int size);
  int fail_();
  void startTimer_();
  void stopTimer_();

  TransparentIOPtr input_;
  ZRXSequentialParser* parser_;
  ZRTimerPtr timer_;
  int state_;
  bool readError_;
  std::deque<RString> queue_;  // decoded pieces, never an empty one
  int frontUsed_;              // bytes of the first piece already read
  bool eof_;
  ZRBase64Filter decoder_;
};

typedef SmartPtr<ZRXTIO> ZRXTIOPtr;

#endif
