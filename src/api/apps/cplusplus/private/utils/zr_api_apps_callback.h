// The applications' callback: how the export, the import and the
// configuration applications report what happens to one object at a time,
// and who decides whether a job goes on.
//
// Reasons travel as ErrorPrivate lists (one reason each from the builders
// make_apps_error and make_apps_error_text: the module's source number, a
// code, type 0, the text as quote). ZR_API_APPS_Callback gathers messages,
// priority messages, warnings and errors, writes them through its log
// writer, shows them through the slots each application implements, and
// answers every batch of warnings or errors with a decision:
//   0 ignored once (ask mode), 1 ignored (ignore all), 2 abort.
// Callers stop their job on 2. A decided batch that held at least one
// reason counts once (warningCount, errorCount), however many reasons it
// held. Once aborted, recordWarnings, recordErrors, pushWarnings and
// pushErrors record nothing more; the push operations still decide (on
// what is recorded) and in abort mode call the abort slot again.
//
// Modes (warning mode, error mode): 0 ask, 1 ignore all, 2 abort; any other
// mode answers 2 and keeps the batch. The default constructor makes its
// own log writer, warning mode 1 and error mode 2; the one with a writer
// takes both modes 2. The destructor writes the state line
// ">>State: W Warning(s) - E Error(s)<<".
//
// ZR_API_APPS_LogWriter writes the log lines to a file that it opens and
// makes the process's standard error; without an open file every write does
// nothing and succeeds. In this system no caller opens it, so the callback
// takes the closed-log branches: it calls messages and ignoreWarnings
// instead of printing progress dots and replays no context.
//
// Debug traces under "DEB_APPS_CB". Single-threaded.
#ifndef ZR_API_APPS_CPLUSPLUS_PRIVATE_UTILS_ZR_API_APPS_CALLBACK_H
#define ZR_API_APPS_CPLUSPLUS_PRIVATE_UTILS_ZR_API_APPS_CALLBACK_H

#include <cstdint>

#include "api/cplusplus/private/errorprivate.h"
#include "common/utils/file.h"
#include "common/utils/str.h"

// One reason of source and code, type 0, no text.
ErrorPrivate make_apps_error(int32_t source, int32_t code);
// The same with text as its quote.
ErrorPrivate make_apps_error_text(int32_t source, int32_t code, const RString& text);
// The same two under the names the import calls them by.
ErrorPrivate make_apps_error_b(int32_t source, int32_t code);
ErrorPrivate make_apps_error_text_b(int32_t source, int32_t code, const RString& text);

class ZR_API_APPS_LogWriter {
 public:
  ZR_API_APPS_LogWriter();
  // Closes an open log file that was not closed.
  virtual ~ZR_API_APPS_LogWriter();
  ZR_API_APPS_LogWriter(const ZR_API_APPS_LogWriter&) = delete;
  ZR_API_APPS_LogWriter& operator=(const ZR_API_APPS_LogWriter&) = delete;

  // Opens path (write-only, created, truncated, mode 0666) and makes it the
  // process's standard error. False, nothing changed, when it cannot open.
  bool open(const RString& path);
  // Always true.
  bool close();
  void setLanguage(const RString& language) { language_ = language; }
  bool isOpen() const { return open_ && !closed_; }
  void setProgressPending(bool pending) { progressPending_ = pending; }
  bool progressPending() const { return progressPending_; }

  // Each returns true without an open file, false at the first failed write.
  // One line per reason: its description in the writer's language ...
  bool writeMessages(const ErrorPrivate& list);
  // ... after "<<Warning>> " ...
  bool writeWarnings(const ErrorPrivate& list);
  // ... or after "<<Error>> ".
  bool writeErrors(const ErrorPrivate& list);
  bool ignored();    // ">>Ignored<<"
  bool ignoreAll();  // ">>Ignore All<<"
  bool aborted();    // ">>Aborted<<"
  // ">>Aborted on user request<<" when aborted, then the state line.
  bool writeState(int32_t warnings, int32_t errors, bool aborted);

 private:
  bool write_(const RString& text);
  bool writeList_(const char* prefix, const ErrorPrivate& list);

  bool open_;
  bool closed_;
  bool progressPending_;
  RString language_;
  SmartPtr<PlainFile> file_;
};

class ZR_API_APPS_Callback {
 public:
  enum Mode { kAsk = 0, kIgnoreAll = 1, kAbort = 2 };

  ZR_API_APPS_Callback();
  // REQUIRES: writer not null (not owned).
  explicit ZR_API_APPS_Callback(ZR_API_APPS_LogWriter* writer);
  // Writes the state line; deletes an owned writer.
  virtual ~ZR_API_APPS_Callback();
  ZR_API_APPS_Callback(const ZR_API_APPS_Callback&) = delete;
  ZR_API_APPS_Callback& operator=(const ZR_API_APPS_Callback&) = delete;

  void setWarningMode(int32_t mode) { warningMode_ = mode; }
  void setErrorMode(int32_t mode) { errorMode_ = mode; }
  int32_t warningMode() const { return warningMode_; }
  int32_t errorMode() const { return errorMode_; }

  void recordMessages(const ErrorPrivate& list);
  void pushRecordedMessages(const ErrorPrivate& list);
  void recordPriorityMessages(const ErrorPrivate& list);
  void pushRecordedPriorityMessages(const ErrorPrivate& list);

  void recordWarnings(const ErrorPrivate& list);
  int32_t pushWarnings(const ErrorPrivate& list);
  int32_t pushRecordedWarnings();
  ErrorPrivate getRecordedWarnings();

  void recordErrors(const ErrorPrivate& list);
  int32_t pushErrors(const ErrorPrivate& list);
  int32_t pushRecordedErrors();
  ErrorPrivate getRecordedErrors();
  bool hasErrors() const { return errors_.reasons().count() > 0; }
  // Ends the recorded errors as an abort (abortErrors(true)), error mode
  // becomes 2; the callback is not marked aborted. Always false.
  bool abortRecordedErrors();

  int32_t warningCount() const { return warningCount_; }
  int32_t errorCount() const { return errorCount_; }
  bool isAborted() const { return aborted_; }
  ZR_API_APPS_LogWriter* writer() const { return writer_; }

 protected:
  // The application's slots; they read the lists below.
  virtual void messages() = 0;                // messages_
  virtual int32_t askWarnings() = 0;          // warnings_; 0, 1 or 2
  virtual void ignoreWarnings() = 0;          // warnings_
  virtual void abortWarnings() = 0;           // warnings_
  virtual int32_t askErrors() = 0;            // errors_
  virtual void ignoreErrors() = 0;            // errors_
  virtual void abortErrors(bool forced) = 0;  // errors_; forced: abortRecordedErrors
  // "." (and a newline) on standard output, flushed.
  virtual void printProgress();
  virtual void endProgress();

  ZR_API_APPS_LogWriter* writer_;
  int32_t warningMode_;
  int32_t errorMode_;
  ErrorPrivate messages_;
  ErrorPrivate priorityMessages_;
  ErrorPrivate warnings_;
  ErrorPrivate errors_;
  int32_t warningCount_;
  int32_t errorCount_;
  ErrorPrivate lastMessages_;
  ErrorPrivate earlierMessages_;
  bool aborted_;
  bool ownsWriter_;

 private:
  // The decision on a recorded list; warnings selects the warning side.
  int32_t decide_(bool warnings);
  void endPending_();
};

#endif
