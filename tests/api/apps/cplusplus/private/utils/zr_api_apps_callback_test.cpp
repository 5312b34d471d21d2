// The applications' callback: its decisions per mode, its counts (once per
// batch), its refusal to record once aborted, the log writer's lines (in a
// child: opening the log makes it the process's standard error), and the
// reason builders.
#include "api/apps/cplusplus/private/utils/zr_api_apps_callback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cplusplus/public/zr_api.h"
#include "kit/capture.h"
#include "kit/child.h"

namespace {

// Records the slots it is called in; answers the asks from a script.
class ScriptedCallback : public ZR_API_APPS_Callback {
 public:
  ScriptedCallback() {}
  explicit ScriptedCallback(ZR_API_APPS_LogWriter* w) : ZR_API_APPS_Callback(w) {}
  std::vector<std::string> slots;
  std::vector<int32_t> answers;  // popped front by askWarnings/askErrors
  int32_t shown = 0;             // reasons seen by messages()

 protected:
  void messages() override {
    slots.push_back("messages");
    shown += messages_.reasons().count();
  }
  int32_t askWarnings() override { return ask("askWarnings"); }
  void ignoreWarnings() override { slots.push_back("ignoreWarnings"); }
  void abortWarnings() override { slots.push_back("abortWarnings"); }
  int32_t askErrors() override { return ask("askErrors"); }
  void ignoreErrors() override { slots.push_back("ignoreErrors"); }
  void abortErrors(bool forced) override {
    slots.push_back(forced ? "abortErrors(forced)" : "abortErrors");
  }

 private:
  int32_t ask(const char* slot) {
    slots.push_back(slot);
    int32_t a = answers.empty() ? 0 : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return a;
  }
};

ErrorPrivate three() {
  ErrorPrivate e = make_apps_error(30007, 1);
  e.add_error(make_apps_error(30007, 2)).add_error(make_apps_error(30007, 3));
  return e;
}

// Warnings and errors share the decision; a table over both sides and the
// three modes, with the answers given in ask mode.
TEST(AppsCallbackTest, DecisionsByModeCountOncePerBatch) {
  struct Case {
    bool warnings;
    int32_t mode;
    std::vector<int32_t> answers;
    std::vector<int32_t> decisions;  // of two pushes of three reasons each
    int32_t count;
    bool aborted;
    int32_t modeAfter;
    std::vector<std::string> slots;
  } cases[] = {
      {true, 0, {0, 0}, {0, 0}, 2, false, 0, {"askWarnings", "askWarnings"}},
      {true, 0, {1}, {1, 1}, 2, false, 1, {"askWarnings", "ignoreWarnings"}},
      {true, 0, {2}, {2, 2}, 1, true, 2, {"askWarnings", "abortWarnings"}},
      {true, 1, {}, {1, 1}, 2, false, 1, {"ignoreWarnings", "ignoreWarnings"}},
      {true, 2, {}, {2, 2}, 1, true, 2, {"abortWarnings", "abortWarnings"}},
      {false, 0, {1}, {1, 1}, 2, false, 1, {"askErrors", "ignoreErrors"}},
      {false, 1, {}, {1, 1}, 2, false, 1, {"ignoreErrors", "ignoreErrors"}},
      {false, 2, {}, {2, 2}, 1, true, 2, {"abortErrors", "abortErrors"}},
      // An unknown mode answers abort and keeps the batch.
      {false, 7, {}, {2, 2}, 0, false, 7, {}},
  };
  for (const Case& c : cases) {
    ScriptedCallback cb;
    cb.answers = c.answers;
    std::vector<int32_t> decisions;
    if (c.warnings) {
      cb.setWarningMode(c.mode);
      decisions.push_back(cb.pushWarnings(three()));
      decisions.push_back(cb.pushWarnings(three()));
    } else {
      cb.setErrorMode(c.mode);
      decisions.push_back(cb.pushErrors(three()));
      decisions.push_back(cb.pushErrors(three()));
    }
    const std::string what = std::to_string(c.warnings) + " mode " + std::to_string(c.mode);
    EXPECT_EQ(decisions, c.decisions) << what;
    EXPECT_EQ(c.warnings ? cb.warningCount() : cb.errorCount(), c.count) << what;
    EXPECT_EQ(c.warnings ? cb.errorCount() : cb.warningCount(), 0) << what;
    EXPECT_EQ(cb.isAborted(), c.aborted) << what;
    EXPECT_EQ(c.warnings ? cb.warningMode() : cb.errorMode(), c.modeAfter) << what;
    EXPECT_EQ(cb.slots, c.slots) << what;
    // An unknown mode keeps what it did not decide on.
    if (!c.warnings) {
      EXPECT_EQ(cb.hasErrors(), c.mode == 7) << what;
    }
  }
}

TEST(AppsCallbackTest, NothingIsRecordedOnceAborted) {
  ScriptedCallback cb;
  cb.setErrorMode(2);
  EXPECT_EQ(cb.pushErrors(make_apps_error(30007, 15)), 2);
  ASSERT_TRUE(cb.isAborted());
  cb.recordErrors(make_apps_error(30007, 16));
  cb.recordWarnings(make_apps_error(30007, 40));
  EXPECT_FALSE(cb.hasErrors());
  EXPECT_EQ(cb.getRecordedWarnings().reasons().count(), 0);
  // A push still decides, on nothing new, and calls the abort slot again.
  EXPECT_EQ(cb.pushErrors(make_apps_error(30007, 17)), 2);
  EXPECT_EQ(cb.errorCount(), 1);
  EXPECT_EQ(cb.slots, (std::vector<std::string>{"abortErrors", "abortErrors"}));
}

TEST(AppsCallbackTest, GetRecordedHandsOverAndAbortRecordedErrorsDoesNotMarkAborted) {
  ScriptedCallback cb;
  EXPECT_EQ(cb.getRecordedErrors().reasons().count(), 0);
  EXPECT_EQ(cb.errorCount(), 0);  // an empty list does not count
  cb.recordErrors(three());
  const ErrorPrivate got = cb.getRecordedErrors();
  EXPECT_EQ(got.reasons().count(), 3);
  EXPECT_EQ(cb.errorCount(), 1);
  EXPECT_FALSE(cb.hasErrors());

  cb.setErrorMode(1);
  cb.recordErrors(three());
  EXPECT_FALSE(cb.abortRecordedErrors());
  EXPECT_FALSE(cb.isAborted());
  EXPECT_EQ(cb.errorMode(), 2);
  EXPECT_EQ(cb.errorCount(), 2);
  EXPECT_FALSE(cb.hasErrors());
  EXPECT_EQ(cb.slots, (std::vector<std::string>{"abortErrors(forced)"}));
}

TEST(AppsCallbackTest, MessagesAreShownWithoutALogAndPriorityOnesSeparately) {
  ScriptedCallback cb;
  cb.recordMessages(make_apps_error(30007, 50));
  cb.pushRecordedMessages(make_apps_error(30007, 54));
  EXPECT_EQ(cb.shown, 2);
  cb.recordMessages(make_apps_error(30007, 50));  // stays aside
  cb.pushRecordedPriorityMessages(make_apps_error(30007, 52));
  EXPECT_EQ(cb.shown, 3);
  cb.pushRecordedMessages(ErrorPrivate());
  EXPECT_EQ(cb.shown, 4);  // the set-aside message came back
}

TEST(AppsCallbackTest, BuildersMakeOneErrorReason) {
  for (const ErrorPrivate& e :
       {make_apps_error(30012, 7), make_apps_error_b(30012, 7), make_apps_error_text(30012, 7, "q"),
        make_apps_error_text_b(30012, 7, "q")}) {
    ASSERT_EQ(e.reasons().count(), 1);
    const Reason& r = e.reasons()[0];
    EXPECT_EQ(r.source, 30012);
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.type, Reason::kError);
    EXPECT_TRUE(r.quote.length() == 0 || r.quote == "q");
    EXPECT_EQ(r.sourcename.length(), 0);
    EXPECT_TRUE(e.error());
  }
  EXPECT_EQ(make_apps_error_text_b(1, 2, "text").reasons()[0].quote, "text");
}

// The lines of the log file, byte for byte, in a child: the log becomes
// its standard error.
TEST(AppsCallbackTest, LogLinesAndTheStateLine) {
  ZR_API::init(ZR_API_init_In());
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/apps.log";
  const ErrorPrivate reasons = make_apps_error_text(30007, 19, "sam");
  const std::string text = ZR_API_Reason(reasons.reasons()[0]).description("en").string();
  const int code = zrtest::runInChild([&] {
    ZR_API_APPS_LogWriter writer;
    if (!writer.open(path.c_str())) return 2;
    {
      ScriptedCallback cb(&writer);
      cb.setWarningMode(0);
      cb.answers = {0, 1};
      cb.pushWarnings(reasons);  // ask: ignored once
      cb.pushWarnings(reasons);  // ask: ignore all
      cb.pushWarnings(reasons);  // ignore all
      cb.pushRecordedMessages(reasons);
      cb.setErrorMode(0);
      cb.answers = {2};
      cb.pushErrors(reasons);
    }
    fprintf(stderr, "after\n");  // standard error is the log
    writer.close();
    return 0;
  });
  ASSERT_EQ(code, 0);
  const std::string w = "<<Warning>> " + text + "\n";
  EXPECT_EQ(zrtest::readFile(path), w + ">>Ignored<<\n" + w + ">>Ignore All<<\n" + w +
                                        ">>Ignored<<\n" + text + "\n<<Error>> " + text +
                                        "\n>>Aborted<<\n>>Aborted on user request<<\n"
                                        ">>State: 3 Warning(s) - 1 Error(s)<<\nafter\n");
}

TEST(AppsCallbackTest, WithoutAnOpenLogNothingIsWrittenAndEveryWriteSucceeds) {
  ZR_API_APPS_LogWriter writer;
  EXPECT_FALSE(writer.open("/nonexistent-dir/x.log"));
  EXPECT_FALSE(writer.isOpen());
  EXPECT_TRUE(writer.writeErrors(make_apps_error(1, 1)));
  EXPECT_TRUE(writer.writeState(1, 2, true));
  EXPECT_TRUE(writer.close());
}

}  // namespace
