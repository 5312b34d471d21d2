// MessageHandler: the texts of reasons, from the message resource files.
//
// getMessage looks the reason's (source, code) up in the process-wide
// ResourceFile in the asked language, then in English, and finally takes a
// built-in template, and expands the substitution codes of the text with
// the reason's fields:
//   %c source   %r code   %n sourcename   %q quote   %f file   %l line
//   %x %y %z positions    %. line feed    "\%" a plain "%"
//   "%" and any other character: nothing; a "%" at the very end: dropped.
// Numbers are written in decimal; inserted texts are not scanned again.
//
// locate_binary finds the directory that holds a program file from its
// argv[0] (absolute, relative with a slash, or searched along PATH); the
// resource files are taken from there when a handler is made from the
// program path. Problems are reported on standard error; the result is then
// "." (no working directory, no such executable file, PATH unset) or empty
// (a bare name found nowhere, a program in the root directory).
//
// Every handler uses the one ResourceFile; the setters change that store.
// A handler keeps only its language and the last formatted message.
#ifndef ZR_COMMON_ERRORHANDLER_MESSAGEHANDLER_H
#define ZR_COMMON_ERRORHANDLER_MESSAGEHANDLER_H

#include <cstdint>

#include "common/errorhandler/errorcollector.h"
#include "common/utils/str.h"

class MessageHandler {
 public:
  static const int32_t kClassNumber = 10000;

  MessageHandler() {}
  // The store's directory becomes the directory of the program file.
  explicit MessageHandler(const RString& programPath);
  MessageHandler(const RString& directory, const RString& baseName);
  virtual ~MessageHandler() {}

  virtual int32_t classNumber() const { return kClassNumber; }
  virtual const char* className() const { return "MessageFile"; }

  // Each sets the store's directory or base name and returns true.
  bool setBinary(const RString& programPath);
  bool setResourceDirectory(const RString& directory);
  bool setResourceName(const RString& baseName);

  // Empty: the store's default language.
  void setLanguage(const RString& language) { language_ = language; }
  const RString& language() const { return language_; }

  // The formatted text of r in language (English, then the template, when
  // no file has it); also kept as lastMessage().
  RString getMessage(const Reason& r, const RString& language);
  RString getMessage(const Reason& r) { return getMessage(r, language_); }
  const RString& lastMessage() const { return lastMessage_; }

  // The text used when no resource file has a message.
  static const char* builtInTemplate();
  static RString locate_binary(const RString& programPath);

 private:
  RString language_;
  RString lastMessage_;
};

#endif
