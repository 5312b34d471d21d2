// MessageReporter: the channel through which the document parsers and the
// editing operations report errors, warnings and progress messages, one
// text line each.
//
// A reporter passes each text to the receiver (a MessageCallback) installed
// for its kind and answers what the receiver answers: true tells the caller
// to stop. Without a receiver it writes the text and one "\n" to standard
// error, flushes it, and answers true for an error, false for a warning or
// a message. A text that already ends in "\n" still gets its own, so an
// empty line follows it.
//
// Ownership: the reporter does not own its receivers; whoever installs one
// keeps it alive while it is installed. Copies share the receivers. No
// locking: a reporter belongs to one thread of control.
#ifndef ZR_COMMON_SERVER_MESSAGEREPORTER_H
#define ZR_COMMON_SERVER_MESSAGEREPORTER_H

#include "common/utils/str.h"

// A receiver of one message text.
class MessageCallback {
 public:
  virtual ~MessageCallback() {}
  virtual bool call(const RString& text) = 0;
};

// A receiver that calls a member function of an object with the text and
// answers its result; a virtual member function is called through the
// object, so an override runs. The object is not owned.
template <class T>
class MemberMessageCallback : public MessageCallback {
 public:
  using Member = bool (T::*)(const RString&);
  MemberMessageCallback(T* object, Member member) : object_(object), member_(member) {}

  bool call(const RString& text) override { return (object_->*member_)(text); }

 private:
  T* object_;
  Member member_;
};

class MessageReporter {
 public:
  MessageReporter() : errorHandler(nullptr), warningHandler(nullptr), messageHandler(nullptr) {}
  virtual ~MessageReporter() {}

  // Without a receiver: written to standard error; true.
  virtual bool error(const RString& text);
  // Without a receiver: written to standard error; false.
  virtual bool warning(const RString& text);
  // Without a receiver: written to standard error; false.
  virtual bool message(const RString& text);

  // Each installs a receiver (null removes it) and answers the one that was
  // installed before.
  MessageCallback* setErrorHandler(MessageCallback* handler);
  MessageCallback* setWarningHandler(MessageCallback* handler);
  MessageCallback* setMessageHandler(MessageCallback* handler);

  MessageCallback* errorHandler;
  MessageCallback* warningHandler;
  MessageCallback* messageHandler;
};

#endif
