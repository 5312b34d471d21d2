/*
 * Tests OptionParser, which walks an argv array entry by entry and maps each argument to the code
 * of the first matching entry in a table that ends at a null name, and set_signal_handler, which
 * installs a handler and returns the previous one. next() advances and classifies an entry,
 * current() returns the entry just classified, and nextArgument() consumes the following entry as
 * the option's value. The signal tests save and restore the real disposition through SignalScope,
 * so handlers installed here do not outlast a test.
 */
#include "common/utils/options.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Codes are positive, so they stay apart from the negative answers the parser gives for unknown
// options (-1) and plain arguments (-2), as the expectation arrays below show.
enum { kPort = 1, kVerbose = 2, kFile = 3 };

// The table is scanned in order, and the kFile entry repeats "-port", so kPort comes back only
// because the lookup stops at the first hit.
const OptionEntry kTable[] = {
    {"-port", kPort},
    {"-verbose", kVerbose},
    {"-port", kFile},  // a later duplicate never wins
    {nullptr, 0},
};

TEST(OptionParserTest, WorkedExample) {
  // Trace: argv[0] is the program name; next() on "-port" gives kPort, nextArgument() then
  // consumes "5000", so the following next() lands on "file", a plain argument.
  const char* argv[] = {"prog", "-port", "5000", "file"};
  OptionParser p(4, argv, kTable);
  EXPECT_STREQ(p.programName(), "prog");
  EXPECT_TRUE(p.hasMore());
  EXPECT_EQ(p.next(), kPort);
  EXPECT_STREQ(p.current(), "-port");
  EXPECT_STREQ(p.nextArgument(), "5000");
  EXPECT_TRUE(p.hasMore());
  EXPECT_EQ(p.next(), OptionParser::kPlainArgument);
  EXPECT_STREQ(p.current(), "file");
  EXPECT_FALSE(p.hasMore());
  EXPECT_EQ(p.next(), OptionParser::kNoMoreArguments);
  EXPECT_EQ(p.current(), nullptr);
  // The end stays the end, whichever call comes next.
  EXPECT_EQ(p.next(), OptionParser::kNoMoreArguments);
  EXPECT_EQ(p.nextArgument(), nullptr);
  EXPECT_EQ(p.next(), OptionParser::kNoMoreArguments);
  EXPECT_FALSE(p.hasMore());
}

TEST(OptionParserTest, AnswersForEachKindOfArgument) {
  const char* argv[] = {"prog", "-", "-x", "-Port", "-portx", "--port", "-verbose", "", "plain"};
  const int argc = sizeof argv / sizeof argv[0];
  // withTable[i - 1] is the answer for argv[i]. Matching is exact and case-sensitive, so "-Port",
  // "-portx" and "--port" are unknown, a lone "-" is unknown too, and "" and "plain" are plain
  // arguments.
  const int withTable[] = {-1, -1, -1, -1, -1, kVerbose, -2, -2};
  const int withoutTable[] = {-1, -1, -1, -1, -1, -1, -2, -2};
  for (const OptionEntry* table : {kTable, static_cast<const OptionEntry*>(nullptr)}) {
    SCOPED_TRACE(table ? "table" : "no table");
    OptionParser p(argc, argv, table);
    for (int i = 1; i < argc; ++i) {
      SCOPED_TRACE(argv[i]);
      EXPECT_EQ(p.next(), (table ? withTable : withoutTable)[i - 1]);
    }
    EXPECT_EQ(p.next(), OptionParser::kNoMoreArguments);
  }
}

TEST(OptionParserTest, OnlyTheProgramName) {
  const char* argv[] = {"prog"};
  // With argc 1 there is nothing to read, yet current() still returns argv[0] before any next().
  OptionParser p(1, argv, kTable);
  EXPECT_FALSE(p.hasMore());
  EXPECT_STREQ(p.current(), "prog");
  EXPECT_EQ(p.nextArgument(), nullptr);
  EXPECT_EQ(p.next(), OptionParser::kNoMoreArguments);
}

// A derived scanner accepting any prefix of at least two characters.
class AbbreviatingParser : public OptionParser {
 public:
  using OptionParser::OptionParser;
  int compare(const char* argument, const char* option) override {
    const size_t n = std::strlen(argument);
    // 0 means equal. For "-p" against "-port", n is 2 and strncmp over two characters matches, so
    // the answer is 0.
    return n >= 2 && std::strncmp(argument, option, n) == 0 ? 0 : 1;
  }
};

TEST(OptionParserTest, CompareCanBeOverridden) {
  const char* argv[] = {"prog", "-v", "-p", "-po", "-verb", "-verbosely"};
  AbbreviatingParser p(6, argv, kTable);
  EXPECT_EQ(p.next(), kVerbose);
  EXPECT_EQ(p.next(), kPort);  // the first entry that compares equal wins
  EXPECT_EQ(p.next(), kPort);
  EXPECT_EQ(p.next(), kVerbose);
  // "-verbosely" is longer than "-verbose", so strncmp over its ten characters reaches past the
  // option's end and differs.
  EXPECT_EQ(p.next(), OptionParser::kUnknownOption);
}

// ---- set_signal_handler

volatile sig_atomic_t g_first = 0;
volatile sig_atomic_t g_second = 0;
// The handlers only bump sig_atomic_t counters, which is all a signal handler may touch here.
void first(int) { ++g_first; }
void second(int) { ++g_second; }

// Puts the handler of one signal back as it was.
class SignalScope {
 public:
  // With a null new action, sigaction only reads the current one into saved_; the destructor
  // writes it back.
  explicit SignalScope(int sig) : sig_(sig) { sigaction(sig, nullptr, &saved_); }
  ~SignalScope() { sigaction(sig_, &saved_, nullptr); }

 private:
  int sig_;
  struct sigaction saved_;
};

TEST(SignalHandlerTest, ReturnsThePreviousHandler) {
  SignalScope scope(SIGUSR1);
  g_first = g_second = 0;
  // Resetting to SIG_DFL first makes the previous handler returned on the next line known,
  // whatever earlier tests installed.
  set_signal_handler(SIGUSR1, SIG_DFL);
  EXPECT_EQ(set_signal_handler(SIGUSR1, first), SIG_DFL);
  ::raise(SIGUSR1);
  ::raise(SIGUSR1);  // still installed after it ran
  // Two counts show the handler stays installed after it runs rather than falling back to the
  // default.
  EXPECT_EQ(g_first, 2);
  EXPECT_EQ(set_signal_handler(SIGUSR1, second), first);
  EXPECT_EQ(set_signal_handler(SIGUSR1, SIG_IGN), second);
  ::raise(SIGUSR1);  // ignored
  EXPECT_EQ(set_signal_handler(SIGUSR1, SIG_DFL), SIG_IGN);
  EXPECT_EQ(g_second, 0);
}

TEST(SignalHandlerTest, InvalidSignalInstallsNothing) {
  SignalScope scope(SIGUSR1);
  // 0, -1 and 4096 are outside the signal range, and SIGKILL and SIGSTOP cannot be caught; each
  // call returns -1 cast to SignalHandler.
  for (int sig : {0, -1, 4096, SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(set_signal_handler(sig, first), reinterpret_cast<SignalHandler>(-1));
  }
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGKILL, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(SignalHandlerTest, BlocksEverythingAndDoesNotRestart) {
  SignalScope scope(SIGALRM);
  set_signal_handler(SIGALRM, first);
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, first);
  // The C library adds its return trampoline flag (SA_RESTORER, not exported
  // to programs) on its own.
  const int kRestorer = 0x04000000;
  // Apart from that flag nothing may be set, so neither SA_RESTART nor a reset-after-delivery flag
  // is present.
  EXPECT_EQ(now.sa_flags & ~kRestorer, 0);
  sigset_t all;
  sigfillset(&all);
  for (int s = 1; s < NSIG; ++s) {
    SCOPED_TRACE(s);
    // The system never lets SIGKILL and SIGSTOP be blocked.
    const bool expected = sigismember(&all, s) == 1 && s != SIGKILL && s != SIGSTOP;
    EXPECT_EQ(sigismember(&now.sa_mask, s) == 1, expected);
  }

  // Without SA_RESTART a blocking read is interrupted, not restarted.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  g_first = 0;
  // it_interval stays zero, so SIGALRM fires once after 20 ms while read blocks on an empty pipe
  // whose write end is still open.
  itimerval t = {};
  t.it_value.tv_usec = 20000;
  ::setitimer(ITIMER_REAL, &t, nullptr);
  char c;
  const ssize_t r = ::read(p[0], &c, 1);
  // errno is copied at once, because the EXPECT calls that follow could change it.
  const int error = errno;
  EXPECT_EQ(r, -1);
  EXPECT_EQ(error, EINTR);
  EXPECT_EQ(g_first, 1);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
