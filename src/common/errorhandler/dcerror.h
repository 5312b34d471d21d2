// Error values, error classes and the document cache's errors.
//
// An error value is one signed 32-bit integer:
//   bits 0-7    the code within its class; code 0 means success
//   bits 8-15   the error class
//   bits 16-31  carried along, ignored by every test
// The class of a value is 5 (invalid) when its low 16 bits, unsigned, exceed
// 1279 (0x04ff); otherwise bits 8-15. -1 means unset (class 5).
//   class 0, 1  the session server's own codes (the values 0 to 511)
//   class 2     the full-text server
//   class 3     no texts in this system
//   class 4     the document cache server (DcError)
//
// ErrorClass is the interface of an object that names a class and the texts
// of its codes. Error::use enters one into a process-wide table of five
// slots (classes 0 to 4), all empty at start and never emptied; a registered
// class must live until the process ends. This system registers none, so
// Error::className and Error::description answer their fixed texts.
//
// DcError is a class-4 value that also answers as the document cache's error
// class (DcErrorBase). Every constructor and assignment keeps it class 4;
// handing it a value of another class, or a code above 255, is a programming
// error (fatal assertion), as is asking DcErrorBase about a non-class-4
// value. Codes above 57 read as 58 ("No decription available").
//
// On the request streams an Error or a DcError travels as one integer of the
// stream (its value). A DcError read from a peer that is not of class 4
// becomes kRemoteStrange (51) and a WARNING line goes to standard error: a
// peer can never make the reader abort.
#ifndef ZR_COMMON_ERRORHANDLER_DCERROR_H
#define ZR_COMMON_ERRORHANDLER_DCERROR_H

#include <cstdint>

class istreamb;
class ostreamb;

class ErrorClass {
 public:
  virtual ~ErrorClass() {}
  // The class number, 0 to 4.
  virtual int classId() const = 0;
  virtual const char* className(int language) const = 0;
  // The text of a value of this class in a user-interface language.
  virtual const char* getDescription(int32_t value, int language) const = 0;
  virtual bool ok(int32_t value) const = 0;
  // The code that means success; must be 0.
  virtual int okValue() const = 0;
};

class Error {
 public:
  enum Class {
    kServerLow = 0,
    kServerHigh = 1,
    kFulltext = 2,
    kUnused = 3,
    kDocCache = 4,
    kInvalid = 5
  };

  Error() : value_(-1) {}
  Error(int32_t value) : value_(value) {}  // NOLINT: an error is its number

  int32_t value() const { return value_; }
  int errorClass() const { return classOf(value_); }
  int code() const { return value_ & 0xff; }
  // "not a valid error class" for class 5, "not a used error class" when no
  // class is registered, else the registered class's answer.
  const char* className(int language) const;
  const char* description(int language) const;
  // The class is not 5 and the code is 0. While verbose_flag is set it first
  // writes "Error::ok(): class <name>" to standard error.
  bool ok() const;

  // The class of any value, as above.
  static int classOf(int32_t value);
  // Registers c under its classId. REQUIRES: okValue 0, classId 0 to 4.
  static void use(ErrorClass& c);

 private:
  int32_t value_;
};

class DcErrorBase : public ErrorClass {
 public:
  // The document cache's codes; kNoDescription stands for every code > 57.
  enum DcCode : int32_t {
    kNoError = 0,
    kRequestPending,
    kNoConnection,
    kWrongVersion,
    kNotInitialized,
    kBadRequest,
    kBadDocNumber,
    kLocalStoreWrite,
    kLocalStoreRead,
    kStoreRead,
    kWriteError,  // 10
    kCloseError,
    kBadPath,
    kNoPath,
    kFileOpen,
    kFileRead,
    kFileWrite,
    kClientConnect,
    kAccept,
    kSocketRead,
    kSocketWrite,  // 20
    kNoHeader,
    kTooMuchData,
    kTooFewData,
    kServerNoResponse,
    kNotImplemented,
    kUserBreak,
    kInternal,
    kInvalidObject,
    kJobTimeout,
    kPortOpen,  // 30
    kNoData,
    kNoPort,
    kNotCached,
    kBadCacheType,
    kCacheWrite,
    kCacheRead,
    kNothingToRead,
    kCacheInsert,
    kRemoteConnect,
    kLockRefused,  // 40
    kLocalStoreCreate,
    kCacheStoreCreate,
    kConnect,
    kInvalidAddress,
    kNoChildren,
    kNoMoreData,
    kLockDeleted,
    kNoLock,
    kFreezeLock,
    kInvalidHostName,  // 50
    kRemoteStrange,
    kNoMoreInsertions,
    kSizeUnknown,
    kNoGateway,
    kNoSpace,
    kNullLength,
    kBadByteRange,
    kNoDescription  // 58
  };
  static const int kCodeCount = 59;

  ~DcErrorBase() override {}
  int classId() const override { return Error::kDocCache; }
  // "Document Cache Error" in every language.
  const char* className(int language) const override;
  // REQUIRES: value of class 4, language 0 to 8. Falls back to English
  // where the language has no text.
  const char* getDescription(int32_t value, int language) const override;
  bool ok(int32_t value) const override { return dcCode(value) == kNoError; }
  int okValue() const override { return 0; }

  // The code of a class-4 value (REQUIRES class 4); codes above 57 give 58.
  static int dcCode(int32_t value);
};

class DcError : public DcErrorBase {
 public:
  DcError(const DcError& o) : DcErrorBase(), value_(o.value_) {}
  DcError(DcCode c);  // NOLINT: a code names its error
  // REQUIRES: value of class 4 (kept whole, bits 16-31 included).
  explicit DcError(int32_t value);

  DcError& operator=(const DcError& o) {
    value_ = o.value_;
    return *this;
  }
  // REQUIRES: c < 256. The value becomes 0x400 + c.
  DcError& operator=(DcCode c);
  // REQUIRES: value of class 4.
  DcError& operator=(int32_t value);

  int32_t value() const { return value_; }
  bool ok() const { return DcErrorBase::ok(value_); }
  bool failed() const { return !ok(); }
  const char* getDescription(int language) const {
    return DcErrorBase::getDescription(value_, language);
  }
  using DcErrorBase::getDescription;

  // Compare the own code (codes > 57 read as 58) with c. REQUIRES: c <= 255.
  bool operator==(DcCode c) const;
  bool operator!=(DcCode c) const;

 private:
  int32_t value_;
};

// The DcError of a value that a peer sent: the value itself when it is of
// class 4, else kRemoteStrange with a WARNING line on standard error. Every
// reader of a peer's DcError goes through here, never through the asserting
// assignment.
DcError dcErrorFromPeer(int32_t value);

ostreamb& operator<<(ostreamb& s, const Error& e);
// Leaves e unchanged when the stream fails.
istreamb& operator>>(istreamb& s, Error& e);
ostreamb& operator<<(ostreamb& s, const DcError& e);
// Leaves e unchanged when the stream fails; a value of another class than 4
// is read as kRemoteStrange, with a WARNING line on standard error.
istreamb& operator>>(istreamb& s, DcError& e);

#endif
