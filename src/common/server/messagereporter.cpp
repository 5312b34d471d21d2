/*
 * The three reporting methods share one helper, each passing its own receiver slot and the answer
 * to give when no receiver is installed. The three setters share a second helper that swaps a slot
 * and returns the receiver it displaced.
 */
#include "common/server/messagereporter.h"

#include <cstdio>

namespace {

// The receiver's answer, or the text written to standard error and the
// answer given for that kind.
bool report(MessageCallback* handler, const RString& text, bool answerWithout) {
  // An installed receiver answers alone; nothing reaches standard error then.
  if (handler != nullptr) return handler->call(text);
  // Writes exactly length() bytes, so an embedded NUL does not cut the text short.
  std::fwrite(text.chars(), 1, static_cast<size_t>(text.length()), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return answerWithout;
}

// The returned previous receiver lets a caller put it back later.
MessageCallback* install(MessageCallback*& slot, MessageCallback* handler) {
  MessageCallback* before = slot;
  slot = handler;
  return before;
}

}  // namespace

bool MessageReporter::error(const RString& text) { return report(errorHandler, text, true); }

bool MessageReporter::warning(const RString& text) { return report(warningHandler, text, false); }

bool MessageReporter::message(const RString& text) { return report(messageHandler, text, false); }

MessageCallback* MessageReporter::setErrorHandler(MessageCallback* handler) {
  return install(errorHandler, handler);
}

MessageCallback* MessageReporter::setWarningHandler(MessageCallback* handler) {
  return install(warningHandler, handler);
}

MessageCallback* MessageReporter::setMessageHandler(MessageCallback* handler) {
  return install(messageHandler, handler);
}
