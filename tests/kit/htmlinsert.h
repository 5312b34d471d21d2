// SgmlMessages installs receivers on sgmlReporter() for its lifetime and
// records every text as "E:", "W:" or "M:" (error, warning, message) and
// the text.
//
// An HtmlInsertParser for tests and benchmarks: it records every call of
// end() with its atEnd flag and answers true, or false for the call whose
// index failEndAt names; parse() runs a text through it and takes the kept
// text afterwards (the links stay in the parser, see linkLines in
// htmldoc.h).
#ifndef ZR_TESTS_KIT_HTMLINSERT_H
#define ZR_TESTS_KIT_HTMLINSERT_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/server/htmlinsertparser.h"

namespace zrtest {

class SgmlMessages {
 public:
  SgmlMessages() : errors_(this, "E:"), warnings_(this, "W:"), messages_(this, "M:") {
    sgmlReporter()->setErrorHandler(&errors_);
    sgmlReporter()->setWarningHandler(&warnings_);
    sgmlReporter()->setMessageHandler(&messages_);
  }
  ~SgmlMessages() {
    sgmlReporter()->setErrorHandler(nullptr);
    sgmlReporter()->setWarningHandler(nullptr);
    sgmlReporter()->setMessageHandler(nullptr);
  }
  SgmlMessages(const SgmlMessages&) = delete;
  SgmlMessages& operator=(const SgmlMessages&) = delete;

  std::vector<std::string> lines;

 private:
  class Receiver : public MessageCallback {
   public:
    Receiver(SgmlMessages* owner, const char* kind) : owner_(owner), kind_(kind) {}
    bool call(const RString& text) override {
      owner_->lines.push_back(kind_ + std::string(text.chars(), text.length()));
      return false;
    }

   private:
    SgmlMessages* owner_;
    std::string kind_;
  };
  Receiver errors_, warnings_, messages_;
};

class RecordingInsertParser : public HtmlInsertParser {
 public:
  // Ready for a document at url.
  explicit RecordingInsertParser(const char* url = "http://h.test/dir/p.html") {
    init();
    setURL(url);
    reset();
  }
  ~RecordingInsertParser() override {}

  // parseText over input; taken receives the kept text.
  bool parse(const std::string& input) {
    const bool ok = parseText(RString(input.data(), static_cast<int>(input.size())));
    taken = take();
    return ok;
  }
  // takeText as a string (kept text holds no NUL unless the input did).
  std::string take() {
    char* t = takeText();
    std::string s(t);
    delete[] t;
    return s;
  }

  std::vector<bool> endCalls;  // atEnd of every call of end(), in order
  int failEndAt = -1;          // index of the call of end() that answers false
  std::string taken;           // the kept text of the last parse()

 protected:
  bool end() override {
    endCalls.push_back(atEnd);
    return static_cast<int>(endCalls.size()) - 1 != failEndAt;
  }
};

}  // namespace zrtest

#endif
