// Stream contents: contents whose bytes arrive over a buffered transparent
// stream (TransparentBReadIO), usually a network connection.
//
// The content never blocks its user. It reads the stream only when the user
// reads, never past a known length, and is the stream's reader only while a
// user is registered and bytes may still come, so that the stream can serve
// its next reader as soon as the content's end is known.
//
// States:
//   CT_NORMAL    bytes may still come; with a user, the content is the
//                stream's reader and calls contentReady on input
//   CT_EOFTIMER  the known length has been read; eof() is true; with a user,
//                a zero-interval timer gives it one last contentReady
//   CT_EOF       a read returned 0 or less; nothing more is delivered
// A length of 0 starts in CT_EOF. putback gives bytes back to the stream and
// returns to CT_NORMAL (registered again as the reader when a user is). A
// failing stream read is returned as it is and ends the content; it adds no
// reason of its own (eat_content reports it).
//
// ContentImpl_TIO_Cleanup drains the unread rest of its length from the
// stream when it is released (reads of at most 4096 bytes, giving up at the
// first read below 1), so the stream stands behind the content;
// ContentImpl_TIO_NoCleanup leaves the stream as it is.
//
// Ownership: the content holds a count of its stream. A user must be
// dropped (registerCallback(nullptr)) before cleanup and destruction (fatal
// assertions). All calls come from the event loop's thread.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_CONTENTTIO_H
#define ZR_API_CPLUSPLUS_PRIVATE_CONTENTTIO_H

#include "api/cplusplus/private/content.h"
#include "common/Dispatch/transparentio.h"

typedef SmartPtr<TransparentBReadIO> TransparentBReadIOPtr;

class ContentImpl_TIO : public ContentImpl, public TransparentIOUser, public ZRTimerHandler {
 public:
  enum State { CT_NORMAL = 0, CT_EOFTIMER = 1, CT_EOF = 2 };

  ~ContentImpl_TIO() override;

  int32_t length() override { return length_; }
  int32_t consumed() override { return consumed_; }
  bool eof() override;
  int32_t read(char* buffer, int32_t n) override;
  void putback(const char* buffer, int32_t n) override;
  void registerCallback(ContentImplUser* user) override;
  void catchupLength() override;

  void inputReady(TransparentIO* io) override;
  void outputReady(TransparentIO* io) override;
  void timerExpired(ZRTimer* timer, const TimeVal& now) override;

  State state() const { return state_; }

 protected:
  // length -1: unknown.
  ContentImpl_TIO(const TransparentBReadIOPtr& io, int32_t length);

  int32_t consumed_;
  int32_t length_;
  TransparentBReadIOPtr io_;
  ContentImplUser* user_;

 private:
  void listen_(bool on);

  State state_;
  ZRTimerPtr timer_;
};

class ContentImpl_TIO_Cleanup : public ContentImpl_TIO {
 public:
  explicit ContentImpl_TIO_Cleanup(const TransparentBReadIOPtr& io);
  ContentImpl_TIO_Cleanup(const TransparentBReadIOPtr& io, int32_t length);
  void cleanup() override;
};

class ContentImpl_TIO_NoCleanup : public ContentImpl_TIO {
 public:
  explicit ContentImpl_TIO_NoCleanup(const TransparentBReadIOPtr& io);
  ContentImpl_TIO_NoCleanup(const TransparentBReadIOPtr& io, int32_t length);
  void cleanup() override;
};

// The drain's scratch buffer: its largest read.
const int32_t kTioDrainChunk = 4096;

#endif
