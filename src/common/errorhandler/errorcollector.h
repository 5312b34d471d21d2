// Reasons and the process-wide error collector.
//
// A Reason is one error, warning or notice of an operation: the reporting
// unit's source number and name, a code, x/y/z positions, a line, a quoted
// text, a file, whether it marks a failure unrolled through its source, and
// its type (0 error, 1 warning, 2 notice; set by the collector). Reasons are
// plain values. Two reasons are equal when their sources are; one is less
// when its source is smaller as an unsigned number (no other field counts).
// A reason prints as "<source unsigned>:<code>" and a line end.
//
// Reason::initialize stores the message handler through which the client
// API describes reasons to its callers (ZR_API_Reason::description); the
// handler is not owned and must outlive its use. interfaceReason makes the
// one record of a failure that the client protocol stub reported.
//
// ErrorCollector gathers the reasons that code deep inside an operation
// reports, for an outer layer to pick up. The outer layer switches storing
// of a kind on (setKeepErrors ...), runs the work, reads the lists, clears
// and switches storing off again. Whether stored or not, an accepted error
// sets the failure flag, and every report reaches the listeners registered
// for its source and then those registered under source 0 (every source).
// An error listener that clears the collector ends the dispatch of that
// error; a warning (notice) listener that empties the stored warnings
// (notices) ends its dispatch likewise. Errors marked unrolled are dropped
// whole (not stored, no flag, no listener) unless keepUnrolled is on.
//
// Ownership: the collector does not own its listeners; a listener must be
// removed before it is destroyed. instance() creates the collector on first
// use and never deletes it; setInstance() installs another one and leaves
// the old one to its owner. One thread; no locking.
#ifndef ZR_COMMON_ERRORHANDLER_ERRORCOLLECTOR_H
#define ZR_COMMON_ERRORHANDLER_ERRORCOLLECTOR_H

#include <cstdint>
#include <iosfwd>

#include "common/utils/rarray.h"
#include "common/utils/str.h"

class MessageHandler;

class Reason {
 public:
  enum Type { kError = 0, kWarning = 1, kNotice = 2 };
  // The client protocol stub: its reasons carry the stub's error number.
  static const int32_t kInterfaceSource = 1;
  static const char* interfaceSourceName() { return "Orbelline Interface"; }

  // Stores the handler that describes reasons (a later call replaces it).
  static void initialize(MessageHandler* handler);
  // The stored handler; null before initialize.
  static MessageHandler* messageHandler();

  Reason() {}
  explicit Reason(int32_t c) : code(c) {}

  Reason& setSource(int32_t s) {
    source = s;
    return *this;
  }
  Reason& setSourceName(const RString& n) {
    sourcename = n;
    return *this;
  }
  Reason& setCode(int32_t c) {
    code = c;
    return *this;
  }

  bool operator==(const Reason& o) const { return source == o.source; }
  bool operator<(const Reason& o) const {
    return static_cast<uint32_t>(source) < static_cast<uint32_t>(o.source);
  }

  int32_t source = 0;  // 0: not given
  RString sourcename;
  int32_t code = 0;
  int32_t xpos = 0;
  int32_t ypos = 0;
  int32_t zpos = 0;
  int32_t line = 0;
  RString quote;
  RString file;
  bool isunrolled = false;
  int32_t type = kError;
};

std::ostream& operator<<(std::ostream& os, const Reason& r);

// An error (type 0) of source kInterfaceSource, named interfaceSourceName(),
// with the stub's error number as code.
Reason interfaceReason(int32_t stubError);

typedef RArray<Reason> ReasonVector;

// Each reason (with its own line end) followed by one blank, then a line end.
template <>
void RArrayBase<Reason>::print(std::ostream& os) const;

class ErrorListener {
 public:
  virtual ~ErrorListener() {}
  virtual void error(const Reason& r) = 0;
  virtual void unrolledError(const Reason& r) = 0;
};

class WarningListener {
 public:
  virtual ~WarningListener() {}
  virtual void warning(const Reason& r) = 0;
};

class NoticeListener {
 public:
  virtual ~NoticeListener() {}
  virtual void notice(const Reason& r) = 0;
};

class ReasonListener : public ErrorListener, public WarningListener, public NoticeListener {};

// Listeners by source number: sorted by source, each list in the order of
// registration, duplicates allowed. Holds pointers it does not own.
template <class L>
class ListenerMap {
 public:
  void add(int32_t source, L* l);
  // Removes the first occurrence of l under source, if any.
  void remove(int32_t source, L* l);
  // A copy of the list of source (empty when none).
  RArray<L*> of(int32_t source) const;

 private:
  struct Entry {
    Entry() {}
    explicit Entry(int32_t s) : source(s) {}
    bool operator==(const Entry& o) const { return source == o.source; }
    bool operator<(const Entry& o) const { return source < o.source; }
    int32_t source = 0;
    RArray<L*> listeners;
  };
  RSortedArray<Entry> entries_;
};

class ErrorCollector {
 public:
  ErrorCollector();
  virtual ~ErrorCollector();
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;

  // The process-wide collector, created empty on first use.
  static ErrorCollector* instance();
  // Installs c; the previous collector is not deleted.
  static void setInstance(ErrorCollector* c);

  // Report into the process-wide collector. A reason whose source is 0 takes
  // the given source number and name. The error forms return false.
  static bool addErrorRecord(const Reason& r, int32_t source, const RString& sourceName);
  static void addWarningRecord(const Reason& r, int32_t source, const RString& sourceName);
  static void addNoticeRecord(const Reason& r, int32_t source, const RString& sourceName);
  // Records that a failure passed through the source: an unrolled error
  // reason with that source and name and code 0. Returns false.
  static bool addError(int32_t source, const RString& sourceName);
  // addError when the collector has failed; returns ok() afterwards.
  static bool addErrorIfFailed(int32_t source, const RString& sourceName);

  // No error accepted since the last clear.
  static bool ok();
  // Copy the first / last stored error; false (out untouched) when none.
  static bool firstError(Reason& out);
  static bool lastError(Reason& out);
  static bool hasWarnings();
  static void clearWarnings();
  static bool hasNotices();
  static void clearNotices();

  // Accept one reason of that kind (type stamped 0, 1 or 2).
  void putError(const Reason& r);
  void putWarning(const Reason& r);
  void putNotice(const Reason& r);
  // Empties errors (resetting the failure flag), warnings, notices and
  // reasons; keep flags and listeners stay.
  void clear();

  void setKeepErrors(bool on) { keepErrors_ = on; }
  void setKeepWarnings(bool on) { keepWarnings_ = on; }
  void setKeepNotices(bool on) { keepNotices_ = on; }
  void setKeepUnrolled(bool on) { keepUnrolled_ = on; }

  const ReasonVector& errors() const { return errors_; }
  const ReasonVector& warnings() const { return warnings_; }
  const ReasonVector& notices() const { return notices_; }
  // Every stored reason of any kind, in arrival order.
  const ReasonVector& reasons() const { return reasons_; }

  // Enters l under source (0: every source) for all three kinds.
  void addListener(ReasonListener* l, int32_t source);
  // Removes the first occurrence of l under source from all three kinds.
  void removeListener(ReasonListener* l, int32_t source);

 private:
  // Appends r to list and to reasons when keep is on; returns keep.
  bool store_(bool keep, ReasonVector& list, const Reason& r);

  bool failed_;
  ReasonVector errors_;
  ReasonVector warnings_;
  ReasonVector notices_;
  ReasonVector reasons_;
  bool keepErrors_;
  bool keepWarnings_;
  bool keepNotices_;
  bool keepUnrolled_;
  ListenerMap<ErrorListener> errorListeners_;
  ListenerMap<WarningListener> warningListeners_;
  ListenerMap<NoticeListener> noticeListeners_;
};

#endif
