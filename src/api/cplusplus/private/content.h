// Contents: the streams of bytes behind ZR_API_Content.
//
// ContentImpl is what every kind of content implements: length (-1 when
// unknown), consumed (delivered less given back, since creation or the last
// catchupLength), eof, read (count, 0 at the end, below 0 on failure),
// putback (the last n bytes read come again), cleanup (once, when the last
// ContentPrivate holding it goes), registerCallback (the single user that
// waits for data, or nil) and catchupLength (the unread rest becomes a whole
// content). Each carries a reason list telling why it failed.
//
// ContentPrivate holds a counted ContentImpl (or none) and an observer that
// is told the result of every read through it. Operations on a holder
// without implementation are fatal assertions.
//
// Passive contents (ContentImpl_Passive) always have their bytes: while a
// user is registered, a zero-interval timer calls its contentReady once at
// every pass of the event loop; the user reads inside the call and drops
// itself (registerCallback(nullptr)) at the end. A user must be dropped
// before cleanup and before the content is destroyed (fatal assertions).
//   ContentImpl_RString  the bytes of a string
//   ContentImpl_File     the bytes of a file, read as asked; an open or read
//                        failure adds reason 50002.1 (quote: the C library's
//                        text of the error), and every later read gives -1;
//                        a file of 2 GiB or more, whose length no 32-bit
//                        count holds, fails at once with reason 50002.3
//                        (quote: its size in bytes) and length -1
//   ContentImpl_Error    stands for a content that was not produced: length
//                        -1, read -1, never eof; its list is an error
//
// eat_content reads a whole content into a string, straight from the
// implementation (no observer is told). A failing read gives reason
// 50001.12 whether the length is known or not; the end before a known
// length gives 50001.13; the bytes read so far stay in the output.
//
// All calls come from the process's one thread and its event loop.
#ifndef ZR_API_CPLUSPLUS_PRIVATE_CONTENT_H
#define ZR_API_CPLUSPLUS_PRIVATE_CONTENT_H

#include <cstdint>

#include "api/cplusplus/private/errorprivate.h"
#include "common/Dispatch/zrtimer.h"
#include "common/utils/file.h"
#include "common/utils/refcount.h"
#include "common/utils/str.h"

class ContentImpl;

// A reader that waits for data.
class ContentImplUser {
 public:
  virtual ~ContentImplUser() {}
  virtual void contentReady(ContentImpl* content) = 0;
};

// Told the result of every read through a ContentPrivate.
class ContentObserver {
 public:
  virtual ~ContentObserver() {}
  virtual void bytesRead(int32_t count) = 0;
};

class ContentImpl : public virtual RefCounted {
 public:
  ContentImpl() {}
  ~ContentImpl() override {}
  ContentImpl(const ContentImpl&) = delete;
  ContentImpl& operator=(const ContentImpl&) = delete;

  virtual int32_t length() = 0;
  virtual int32_t consumed() = 0;
  virtual bool eof() = 0;
  virtual int32_t read(char* buffer, int32_t n) = 0;
  virtual void putback(const char* buffer, int32_t n) = 0;
  virtual void cleanup() = 0;
  virtual void registerCallback(ContentImplUser* user) = 0;
  virtual void catchupLength() = 0;

  ErrorPrivate& error() { return error_; }

 protected:
  ErrorPrivate error_;
};

typedef SmartPtr<ContentImpl> ContentImplPtr;

class ContentPrivate {
 public:
  // No implementation.
  ContentPrivate();
  // A nil implementation is a fatal assertion.
  ContentPrivate(const ContentImplPtr& impl, ContentObserver* observer);
  ContentPrivate(const ContentPrivate& o);
  // Calls cleanup when this holder has the last reference.
  ~ContentPrivate();
  ContentPrivate& operator=(const ContentPrivate&) = delete;

  int32_t length() const;
  int32_t consumed() const;
  bool eof() const;
  int32_t read(char* buffer, int32_t n) const;
  void putback(const char* buffer, int32_t n) const;
  const ErrorPrivate& error() const;

  const ContentImplPtr& impl() const { return impl_; }
  ContentObserver* observer() const { return observer_; }

 private:
  ContentImplPtr impl_;
  ContentObserver* observer_;
};

class ContentImpl_Passive : public ContentImpl, public ZRTimerHandler {
 public:
  ContentImpl_Passive();
  // A user still registered is a fatal assertion.
  ~ContentImpl_Passive() override;

  void registerCallback(ContentImplUser* user) override;
  void timerExpired(ZRTimer* timer, const TimeVal& now) override;

 protected:
  ContentImplUser* user_;

 private:
  ZRTimerPtr timer_;
};

class ContentImpl_RString : public ContentImpl_Passive {
 public:
  explicit ContentImpl_RString(const RString& text);

  int32_t length() override;
  int32_t consumed() override;
  bool eof() override;
  int32_t read(char* buffer, int32_t n) override;
  void putback(const char* buffer, int32_t n) override;
  void cleanup() override;
  void catchupLength() override;

 private:
  int32_t consumed_;
  RString text_;
};

class ContentImpl_File : public ContentImpl_Passive {
 public:
  explicit ContentImpl_File(const RString& path);

  int32_t length() override;
  int32_t consumed() override;
  bool eof() override;
  int32_t read(char* buffer, int32_t n) override;
  void putback(const char* buffer, int32_t n) override;
  void cleanup() override;
  void catchupLength() override;

 private:
  int32_t consumed_;
  PlainFile file_;
  int32_t length_;
};

class ContentImpl_Error : public ContentImpl_Passive {
 public:
  // One reason: 50002.2.
  ContentImpl_Error();
  // The given reasons; they must be an error (fatal assertion otherwise).
  explicit ContentImpl_Error(const ErrorPrivate& reasons);

  int32_t length() override { return -1; }
  int32_t consumed() override { return 0; }
  bool eof() override { return false; }
  int32_t read(char* buffer, int32_t n) override;
  void putback(const char*, int32_t) override {}
  void cleanup() override {}
  void catchupLength() override {}
};

// Scratch buffer of eat_content: its largest read.
const int32_t kEatChunk = 1024;

// Reads content to its end, appending to out; the reasons of a failure.
ErrorPrivate eat_content(const ContentPrivate& content, RString& out);

// The reasons of a given content that has already failed (a file that
// cannot be read, or one too long for a 32-bit length); empty for a content
// that has not failed and for none. The routines that upload or parse a
// content ask it before they send anything, so such a content is refused
// whole, never sent short or with a wrong length.
ErrorPrivate content_failure(const ContentPrivate& content);

#endif
