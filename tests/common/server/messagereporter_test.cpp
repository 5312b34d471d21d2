// MessageReporter: standard error without receivers, each kind to its own
// receiver, the answers passed through, installing and removing receivers,
// member callbacks through virtual functions.
#include "common/server/messagereporter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"

namespace {

using zrtest::rstring;
using zrtest::str;

// Lets the table-driven cases choose which of the three reporter methods report() calls.
enum ReportKind { kReportError, kReportWarning, kReportMessage };

// Forwards to the method for the given kind and returns its answer. The final return covers values
// outside the three enumerators.
bool report(MessageReporter& r, ReportKind kind, const RString& text) {
  switch (kind) {
    case kReportError:
      return r.error(text);
    case kReportWarning:
      return r.warning(text);
    case kReportMessage:
      return r.message(text);
  }
  return false;
}

// Records the texts it receives and answers a set value.
class Recorder : public MessageCallback {
 public:
  // Every call returns answer_, so each test chooses the answer the reporter must pass on.
  explicit Recorder(bool answer) : answer_(answer) {}
  bool call(const RString& text) override {
    texts.push_back(str(text));
    return answer_;
  }
  std::vector<std::string> texts;

 private:
  bool answer_;
};

TEST(MessageReporterTest, WithoutReceiversWritesOneLineFeedAfterEachText) {
  struct {
    ReportKind kind;
    std::string text;
    bool answer;
  } cases[] = {
      {kReportError, "Error: 3: bad tag", true},
      {kReportWarning, "Warning: 4: odd", false},
      {kReportMessage, "done", false},
      {kReportError, "ends in a line feed\n", true},
      {kReportMessage, "", false},
      {kReportWarning, std::string("a\0b", 3), false},
  };
  // With no receiver installed, each text goes to standard error followed by one line feed, even
  // when it already ends in one, is empty or holds a NUL. An error answers true; a warning or a
  // message answers false.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MessageReporter r;
    // The capture starts inside the loop, after the reporter is made, so err.text() holds only
    // this case's output.
    zrtest::StderrCapture err;
    EXPECT_EQ(report(r, c.kind, rstring(c.text)), c.answer);
    EXPECT_EQ(err.text(), c.text + "\n");
  }
}

TEST(MessageReporterTest, EachKindGoesToItsOwnReceiver) {
  Recorder errors(false), warnings(true), messages(true);
  MessageReporter r;
  // Installing a receiver returns the one it replaces, which is null on a new reporter.
  EXPECT_EQ(r.setErrorHandler(&errors), nullptr);
  EXPECT_EQ(r.setWarningHandler(&warnings), nullptr);
  EXPECT_EQ(r.setMessageHandler(&messages), nullptr);
  zrtest::StderrCapture err;
  // The receiver's answer is the reporter's, whatever the kind's default.
  EXPECT_FALSE(r.error("e"));
  EXPECT_TRUE(r.warning("w"));
  EXPECT_TRUE(r.message("m1\n"));
  // With receivers installed, nothing reaches standard error.
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(errors.texts, std::vector<std::string>{"e"});
  EXPECT_EQ(warnings.texts, std::vector<std::string>{"w"});
  // The text is passed on as given, including its line feed.
  EXPECT_EQ(messages.texts, std::vector<std::string>{"m1\n"});
}

TEST(MessageReporterTest, InstallingAnswersThePreviousReceiverAndNullRestoresStandardError) {
  Recorder first(false), second(false);
  MessageReporter r;
  using Setter = MessageCallback* (MessageReporter::*)(MessageCallback*);
  const struct {
    ReportKind kind;
    Setter set;
  } kinds[] = {{kReportError, &MessageReporter::setErrorHandler},
               {kReportWarning, &MessageReporter::setWarningHandler},
               {kReportMessage, &MessageReporter::setMessageHandler}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    EXPECT_EQ((r.*k.set)(&first), nullptr);
    // The second install returns the first receiver, which is no longer called after that.
    EXPECT_EQ((r.*k.set)(&second), &first);
    EXPECT_FALSE(report(r, k.kind, "to second"));
    EXPECT_EQ((r.*k.set)(nullptr), &second);
    zrtest::StderrCapture err;
    // Once null is installed, the default answers come back: true for errors only.
    EXPECT_EQ(report(r, k.kind, "back"), k.kind == kReportError);
    EXPECT_EQ(err.text(), "back\n");
  }
  // first is replaced before any report, so it never receives one. second gets "to second" once
  // per kind, three texts in all.
  EXPECT_TRUE(first.texts.empty());
  EXPECT_EQ(second.texts.size(), 3u);
}

class Sink {
 public:
  virtual ~Sink() {}
  // The base version answers false, so only an override can make the reporter answer true.
  virtual bool receive(const RString&) { return false; }
};

class StoppingSink : public Sink {
 public:
  bool receive(const RString& text) override {
    last = str(text);
    return true;
  }
  std::string last;
};

TEST(MessageReporterTest, MemberCallbackCallsAnOverrideThroughTheObject) {
  StoppingSink sink;
  // The callback is bound to &Sink::receive but called on a StoppingSink, so the call dispatches
  // virtually to the override, which keeps the text and answers true.
  MemberMessageCallback<Sink> callback(&sink, &Sink::receive);
  MessageReporter r;
  r.setWarningHandler(&callback);
  EXPECT_TRUE(r.warning("stop here"));
  EXPECT_EQ(sink.last, "stop here");

  Sink plain;
  // The same member pointer on a plain Sink reaches the base version, and its false becomes the
  // reporter's answer.
  MemberMessageCallback<Sink> quiet(&plain, &Sink::receive);
  r.setWarningHandler(&quiet);
  EXPECT_FALSE(r.warning("ignored"));
}

}  // namespace
