/*
 * Gathers messages, warnings and errors as reason lists and writes them, with prefixes, to a log
 * file whose descriptor also replaces standard error. For each pushed batch of warnings or errors,
 * it decides whether to ask, ignore all or abort. ZR_API_APPS_Callback keeps one recorded list per
 * kind. A push writes the list through its ZR_API_APPS_LogWriter, calls hooks such as messages(),
 * askWarnings() or abortErrors(), counts a non-empty batch and clears it. Once aborted_ is set,
 * recordWarnings and recordErrors drop new reasons. The destructor writes a final state line with
 * both counts.
 */
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/utils/verbose.h"
#include "common/utils/zrassert.h"

namespace {
const char kTopic[] = "DEB_APPS_CB";
const char kPath[] = "src/api/apps/cplusplus/private/utils/ZR_API_APPS_Callback";
}  // namespace

// Every builder here, the _b ones included, ends in make_apps_error_text, so each gives a
// one-reason list of type kError, even one pushed as a warning.
ErrorPrivate make_apps_error(int32_t source, int32_t code) {
  return make_apps_error_text(source, code, RString());
}

ErrorPrivate make_apps_error_text(int32_t source, int32_t code, const RString& text) {
  Reason r;
  r.source = source;
  r.code = code;
  r.quote = text;
  r.type = Reason::kError;
  ErrorPrivate list;
  list.add(r);
  return list;
}

ErrorPrivate make_apps_error_b(int32_t source, int32_t code) {
  return make_apps_error(source, code);
}

ErrorPrivate make_apps_error_text_b(int32_t source, int32_t code, const RString& text) {
  return make_apps_error_text(source, code, text);
}

// ---- ZR_API_APPS_LogWriter

ZR_API_APPS_LogWriter::ZR_API_APPS_LogWriter()
    : open_(false),
      closed_(false),
      progressPending_(false),
      language_("en"),
      file_(new PlainFile()) {}

ZR_API_APPS_LogWriter::~ZR_API_APPS_LogWriter() {
  if (open_ && !closed_) file_->close();
}

bool ZR_API_APPS_LogWriter::open(const RString& path) {
  // Truncates any existing file. On failure, open_ stays false.
  if (!file_->open(path.chars(), O_WRONLY | O_CREAT | O_TRUNC, 0666)) return false;
  open_ = true;
  (void)dup2(file_->fd(), 2);
  return true;
}

// closed_ is set even when the file never opened, so the destructor does not close it again. The
// answer is always true.
bool ZR_API_APPS_LogWriter::close() {
  if (open_ && !closed_) file_->close();
  closed_ = true;
  return true;
}

bool ZR_API_APPS_LogWriter::write_(const RString& text) {
  // With no open log, a write counts as successful, so callers do not fail for lack of a log.
  if (!isOpen()) return true;
  // Success requires every byte to be written; a short write gives false.
  return file_->write(text.chars(), text.length()) == text.length();
}

// Writes one line per reason: prefix, the reason's description in language_ ("en" by default),
// newline. It stops at the first failed write.
bool ZR_API_APPS_LogWriter::writeList_(const char* prefix, const ErrorPrivate& list) {
  if (!isOpen()) return true;
  const ReasonVector& reasons = list.reasons();
  ZR_API_String language(language_);
  for (int32_t i = 0; i < reasons.count(); ++i) {
    ZR_API_Reason reason(reasons[i]);
    RString line(prefix);
    line += reason.description(language).rstring_();
    line += "\n";
    if (!write_(line)) return false;
  }
  return true;
}

bool ZR_API_APPS_LogWriter::writeMessages(const ErrorPrivate& list) { return writeList_("", list); }
bool ZR_API_APPS_LogWriter::writeWarnings(const ErrorPrivate& list) {
  return writeList_("<<Warning>> ", list);
}
bool ZR_API_APPS_LogWriter::writeErrors(const ErrorPrivate& list) {
  return writeList_("<<Error>> ", list);
}
bool ZR_API_APPS_LogWriter::ignored() { return write_(">>Ignored<<\n"); }
bool ZR_API_APPS_LogWriter::ignoreAll() { return write_(">>Ignore All<<\n"); }
bool ZR_API_APPS_LogWriter::aborted() { return write_(">>Aborted<<\n"); }

// Example: 2 warnings, 0 errors and no abort write ">>State: 2 Warning(s) - 0 Error(s)<<". When
// aborted is true, the abort line comes first.
bool ZR_API_APPS_LogWriter::writeState(int32_t warnings, int32_t errors, bool aborted) {
  if (aborted && !write_(">>Aborted on user request<<\n")) return false;
  char line[96];
  snprintf(line, sizeof(line), ">>State: %ld Warning(s) - %ld Error(s)<<\n",
           static_cast<long>(warnings), static_cast<long>(errors));
  return write_(line);
}

// ---- ZR_API_APPS_Callback

ZR_API_APPS_Callback::ZR_API_APPS_Callback()
    : writer_(new ZR_API_APPS_LogWriter()),
      warningMode_(kIgnoreAll),
      errorMode_(kAbort),
      warningCount_(0),
      errorCount_(0),
      aborted_(false),
      ownsWriter_(true) {}

// The destructor does not delete a writer passed in here. Warnings default to kAbort here, against
// kIgnoreAll in the default constructor.
ZR_API_APPS_Callback::ZR_API_APPS_Callback(ZR_API_APPS_LogWriter* writer)
    : writer_(writer),
      warningMode_(kAbort),
      errorMode_(kAbort),
      warningCount_(0),
      errorCount_(0),
      aborted_(false),
      ownsWriter_(false) {
  ZR_ASSERT(writer != nullptr, "ZR_API_APPS_Callback::ZR_API_APPS_Callback(): No logwriter set",
            kPath);
}

ZR_API_APPS_Callback::~ZR_API_APPS_Callback() {
  writer_->writeState(warningCount_, errorCount_, aborted_);
  if (ownsWriter_) delete writer_;
}

void ZR_API_APPS_Callback::printProgress() {
  fputs(".", stdout);
  fflush(stdout);
}

void ZR_API_APPS_Callback::endProgress() {
  fputs("\n", stdout);
  fflush(stdout);
}

// Ends a pending dotted progress line with a newline, once, before a prompt, abort or shown
// message.
void ZR_API_APPS_Callback::endPending_() {
  if (writer_->progressPending()) {
    writer_->setProgressPending(false);
    endProgress();
  }
}

void ZR_API_APPS_Callback::recordMessages(const ErrorPrivate& list) { messages_.add_error(list); }

// Without a log, the batch goes to messages(); with one, a progress dot is printed. The batch is
// kept as lastMessages_, and the one before as earlierMessages_, as context for an Ask prompt.
void ZR_API_APPS_Callback::pushRecordedMessages(const ErrorPrivate& list) {
  ZR_VERBOSE(kTopic, "ZR_API_APPS_Callback::pushRecordedMessages()");
  messages_.add_error(list);
  writer_->writeMessages(messages_);
  if (writer_->isOpen()) {
    printProgress();
    writer_->setProgressPending(true);
  } else {
    messages();
  }
  earlierMessages_ = lastMessages_;
  lastMessages_ = messages_;
  messages_ = ErrorPrivate();
}

void ZR_API_APPS_Callback::recordPriorityMessages(const ErrorPrivate& list) {
  priorityMessages_.add_error(list);
}

// Priority messages always reach messages(), log or not. The ordinary batch is set aside while
// messages_ holds the priority list, then restored.
void ZR_API_APPS_Callback::pushRecordedPriorityMessages(const ErrorPrivate& list) {
  ZR_VERBOSE(kTopic, "ZR_API_APPS_Callback::pushRecordedPriorityMessages()");
  priorityMessages_.add_error(list);
  writer_->writeMessages(priorityMessages_);
  ErrorPrivate aside = messages_;
  messages_ = priorityMessages_;
  endPending_();
  messages();
  messages_ = aside;
  priorityMessages_ = ErrorPrivate();
}

void ZR_API_APPS_Callback::recordWarnings(const ErrorPrivate& list) {
  if (!aborted_) warnings_.add_error(list);
}

int32_t ZR_API_APPS_Callback::pushWarnings(const ErrorPrivate& list) {
  recordWarnings(list);
  return pushRecordedWarnings();
}

int32_t ZR_API_APPS_Callback::pushRecordedWarnings() { return decide_(true); }

void ZR_API_APPS_Callback::recordErrors(const ErrorPrivate& list) {
  if (!aborted_) errors_.add_error(list);
}

int32_t ZR_API_APPS_Callback::pushErrors(const ErrorPrivate& list) {
  recordErrors(list);
  return pushRecordedErrors();
}

int32_t ZR_API_APPS_Callback::pushRecordedErrors() { return decide_(false); }

// The batch is written to the log first, then handled by mode. A non-empty batch is counted once
// and cleared in every handled mode.
int32_t ZR_API_APPS_Callback::decide_(bool warnings) {
  ErrorPrivate& list = warnings ? warnings_ : errors_;
  int32_t& mode = warnings ? warningMode_ : errorMode_;
  int32_t& count = warnings ? warningCount_ : errorCount_;
  const bool any = list.reasons().count() > 0;
  if (warnings) {
    writer_->writeWarnings(list);
  } else {
    writer_->writeErrors(list);
  }
  int32_t answer = kAbort;
  bool ignoredLine = false;  // the ignore-all branch writes it after the count
  switch (mode) {
    case kAsk: {
      endPending_();
      // With a log open, the last two message batches are replayed through messages() before the
      // prompt, then forgotten.
      if (writer_->isOpen()) {
        ErrorPrivate aside = messages_;
        messages_ = ErrorPrivate();
        messages_.add_error(earlierMessages_).add_error(lastMessages_);
        messages();
        earlierMessages_ = ErrorPrivate();
        lastMessages_ = ErrorPrivate();
        messages_ = aside;
      }
      answer = warnings ? askWarnings() : askErrors();
      // The answer can change the mode for later batches: kIgnoreAll sticks, and kAbort also sets
      // aborted_. Any other answer ignores only this batch.
      if (answer == kIgnoreAll) {
        writer_->ignoreAll();
        mode = kIgnoreAll;
      } else if (answer == kAbort) {
        writer_->aborted();
        mode = kAbort;
        aborted_ = true;
      } else {
        writer_->ignored();
      }
      break;
    }
    // With a log, ignoring prints a progress dot; without one, the ignore hooks run. The
    // ">>Ignored<<" line is written after the list is cleared.
    case kIgnoreAll:
      if (writer_->isOpen()) {
        printProgress();
        writer_->setProgressPending(true);
      } else if (warnings) {
        ignoreWarnings();
      } else {
        ignoreErrors();
      }
      answer = kIgnoreAll;
      ignoredLine = true;
      break;
    case kAbort:
      endPending_();
      if (warnings) {
        abortWarnings();
      } else {
        abortErrors(false);
      }
      aborted_ = true;
      answer = kAbort;
      break;
    default:
      // An unknown mode answers kAbort without counting and without setting aborted_.
      return kAbort;  // the batch stays recorded
  }
  if (any) {
    ++count;
    ZR_VERBOSE(kTopic,
               "ZR_API_APPS_Callback: " << (warnings ? "warning" : "error") << " count " << count);
  }
  list = ErrorPrivate();
  if (ignoredLine) writer_->ignored();
  return answer;
}

// Hands out and clears the recorded warnings, counting a non-empty batch, but writes no log line
// and makes no decision.
ErrorPrivate ZR_API_APPS_Callback::getRecordedWarnings() {
  ErrorPrivate out = warnings_;
  if (out.reasons().count() > 0) ++warningCount_;
  warnings_ = ErrorPrivate();
  return out;
}

ErrorPrivate ZR_API_APPS_Callback::getRecordedErrors() {
  ErrorPrivate out = errors_;
  if (out.reasons().count() > 0) ++errorCount_;
  errors_ = ErrorPrivate();
  return out;
}

// Counts and clears the errors and forces errorMode_ to kAbort for later pushes. It leaves
// aborted_ unchanged and always answers false.
bool ZR_API_APPS_Callback::abortRecordedErrors() {
  ZR_VERBOSE(kTopic, "ZR_API_APPS_Callback::abortRecordedErrors()");
  endPending_();
  abortErrors(true);
  if (errors_.reasons().count() > 0) ++errorCount_;
  errors_ = ErrorPrivate();
  errorMode_ = kAbort;
  return false;
}
