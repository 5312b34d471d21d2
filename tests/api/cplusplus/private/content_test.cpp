// Contents: holders sharing one implementation, string, file and error
// contents, the callbacks of passive contents through the event loop, and
// eat_content, also where the length is unknown and a read fails.
#include "api/cplusplus/private/content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/cplusplus/public/zr_api_content.h"
#include "kit/capture.h"
#include "kit/loop.h"

namespace {

// Copies exactly length() bytes starting at chars(), so the comparisons with expected outputs see
// every byte eat_content appended and nothing past them.
std::string text(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// A string content that counts its cleanups.
class CountingContent : public ContentImpl_RString {
 public:
  explicit CountingContent(const RString& t, int* cleanups)
      : ContentImpl_RString(t), cleanups_(cleanups) {}
  // Counts first and then runs the base cleanup, so the string content is still cleaned up; the
  // test expects this to happen exactly once, when the last holder lets go.
  void cleanup() override {
    ++*cleanups_;
    ContentImpl_RString::cleanup();
  }

 private:
  // Points at the test's own counter, which must outlive the content.
  int* cleanups_;
};

// A content that answers reads from a script: a text is delivered (at most
// n bytes of it per read, the rest kept for the next), "-" is a failing
// read, "" the end. The n of every read is recorded.
class ScriptedContent : public ContentImpl_Passive {
 public:
  ScriptedContent(int32_t length, std::vector<std::string> script)
      : length_(length), script_(std::move(script)) {}
  // Answers with the length given at construction, so a case can claim a length (or -1) that its
  // script does not match.
  int32_t length() override { return length_; }
  int32_t consumed() override { return consumed_; }
  // Always false, so in these cases only length() and the counts that read returns can tell
  // eat_content where the content ends.
  bool eof() override { return false; }
  // Records n before anything else, so asked also holds the reads that return 0 or -1. Example:
  // with script {"abcdef"} and n = 3, the read delivers "abc", "def" stays at the front, consumed_
  // becomes 3 and gave gets 3.
  int32_t read(char* buffer, int32_t n) override {
    asked.push_back(n);
    // An empty script or a "" step is not removed, so once the end is reached every later read
    // returns 0 again.
    if (script_.empty() || script_.front().empty()) return 0;
    std::string& step = script_.front();
    // The "-" step stays at the front, so a content that failed keeps failing on every later read.
    if (step == "-") return -1;
    const int32_t got = std::min<int32_t>(n, static_cast<int32_t>(step.size()));
    memcpy(buffer, step.data(), static_cast<size_t>(got));
    step.erase(0, static_cast<size_t>(got));
    // The step is dropped only when all of it has been delivered, so a text longer than n is split
    // across several reads.
    if (step.empty()) script_.erase(script_.begin());
    consumed_ += got;
    gave.push_back(got);
    return got;
  }
  // putback, cleanup and catchupLength do nothing here, so consumed_ only grows.
  void putback(const char*, int32_t) override {}
  void cleanup() override {}
  void catchupLength() override {}

  std::vector<int32_t> asked;
  std::vector<int32_t> gave;  // the counts of the reads that delivered bytes

 private:
  int32_t length_;
  int32_t consumed_ = 0;
  std::vector<std::string> script_;
};

class RecordingObserver : public ContentObserver {
 public:
  // Keeps every count in call order, whatever its sign.
  void bytesRead(int32_t count) override { counts.push_back(count); }
  std::vector<int32_t> counts;
};

TEST(ContentPrivateTest, HoldersShareOnePositionAndTheLastCleansUp) {
  int cleanups = 0;
  {
    // The holders take the content and no observer; the test keeps no reference of its own, so the
    // holders' shares are the only ones.
    ZR_API_Content first(ContentPrivate(new CountingContent("0123456789", &cleanups), nullptr));
    ZR_API_Content second(first);
    ZR_API_Content third;
    third = first;
    char buf[16];
    // The first holder reads "012"; the others see the same position because all three share one
    // implementation.
    EXPECT_EQ(first.read(buf, 3), 3);
    EXPECT_EQ(second.consumed(), 3);
    EXPECT_EQ(third.read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "34");
    first = ZR_API_Content();  // releases one share
    third = second;            // releases and takes again
    // second and third still hold shares, so no cleanup has run yet.
    EXPECT_EQ(cleanups, 0);
  }
  // Leaving the block drops the last shares, and cleanup runs exactly once.
  EXPECT_EQ(cleanups, 1);

  // A reference held outside every holder keeps cleanup from running.
  cleanups = 0;
  // kept holds its own reference, so destroying the holder does not release the content.
  ContentImplPtr kept(new CountingContent("x", &cleanups));
  { ContentPrivate holder(kept, nullptr); }
  EXPECT_EQ(cleanups, 0);
}

TEST(ContentPrivateTest, TheObserverHearsEveryReadWhateverItsSign) {
  RecordingObserver seen;
  char buf[8];
  // Both contents report to the same observer. "abcdef" gives 4, then the remaining 2, then 0 at
  // its end; the error content gives -1.
  const ContentPrivate text(new ContentImpl_RString("abcdef"), &seen);
  EXPECT_EQ(text.read(buf, 4), 4);
  EXPECT_EQ(text.read(buf, 4), 2);
  EXPECT_EQ(text.read(buf, 4), 0);
  const ContentPrivate failed(new ContentImpl_Error, &seen);
  EXPECT_EQ(failed.read(buf, 4), -1);
  EXPECT_EQ(seen.counts, (std::vector<int32_t>{4, 2, 0, -1}));
  // eat_content reads past the observer.
  RString out;
  // text is already at its end here; through ContentPrivate::read even a read that returns 0
  // reaches the observer (see 112), yet no count is added.
  eat_content(text, out);
  EXPECT_EQ(seen.counts.size(), 4u);
}

TEST(ContentPrivateDeathTest, EveryOperationNeedsAnImplementation) {
  // A default ContentPrivate may exist without an implementation; only using it is fatal, and each
  // message names the method.
  const ContentPrivate none;
  char buf[4];
  EXPECT_DEATH(none.length(), "ContentPrivate::length\\(\\): no impl");
  EXPECT_DEATH(none.consumed(), "ContentPrivate::consumed\\(\\): no impl");
  EXPECT_DEATH(none.eof(), "ContentPrivate::eof\\(\\): no impl");
  EXPECT_DEATH(none.read(buf, 4), "ContentPrivate::read\\(\\): no impl");
  EXPECT_DEATH(none.putback(buf, 0), "ContentPrivate::putback\\(\\): no impl");
  EXPECT_DEATH(none.error(), "ContentPrivate::error\\(\\): no impl");
  // Passing an explicitly null pointer is fatal already in the constructor, unlike the default
  // construction above.
  EXPECT_DEATH(ContentPrivate(ContentImplPtr(), nullptr),
               "ContentPrivate::ContentPrivate\\(\\): nil impl");
  RString out;
  EXPECT_DEATH(eat_content(none, out), "eat_content\\(\\): nil content");
}

// A content without implementation (unset, or that of a refused answer)
// reads as a failed content through the public handle.
TEST(ApiContentTest, AnUnsetContentReadsAsAFailedOne) {
  // Through the public handle, unlike ContentPrivate, a missing implementation is not fatal: every
  // call answers as a failed content.
  ZR_API_Content empty;
  char buf[4];
  EXPECT_EQ(empty.read(buf, 4), -1);
  EXPECT_EQ(empty.length(), -1);
  EXPECT_EQ(empty.consumed(), 0);
  // At its end although its reads fail; the error content in ErrorContentTest instead never
  // reports its end.
  EXPECT_TRUE(empty.eof());
  EXPECT_FALSE(empty.ok());
  const ZR_API_Error e = empty.error();
  ZR_API_Reason r;
  ASSERT_TRUE(e.error_reason(r));
  EXPECT_EQ(r.source(), 50002);
  EXPECT_EQ(r.code(), 2);
  EXPECT_EQ(e.count(), 1);
}

TEST(StringContentTest, ReadPutBackAndCatchUp) {
  ZR_API_Content c(ZR_API_String("0123456789"));
  // The implementation is reached through the handle so that putback and catchupLength, which the
  // test calls directly on it, act on the same content.
  const ContentImplPtr& impl = c.impl_()->impl();
  char buf[16];
  EXPECT_EQ(c.length(), 10);
  EXPECT_EQ(c.read(buf, 0), 0);
  EXPECT_EQ(c.consumed(), 0);
  EXPECT_EQ(c.read(buf, 4), 4);
  // Gives back "23" of "0123": consumed drops from 4 to 2, and the next read starts at "2".
  impl->putback(buf + 2, 2);
  EXPECT_EQ(c.consumed(), 2);
  // Rebases the content at its current position: the length becomes 10 - 2 = 8 and consumed 0, so
  // "23456789" is now the whole content.
  impl->catchupLength();
  EXPECT_EQ(c.length(), 8);
  EXPECT_EQ(c.consumed(), 0);
  EXPECT_FALSE(c.eof());
  EXPECT_EQ(c.read(buf, 16), 8);
  EXPECT_EQ(std::string(buf, 8), "23456789");  // from the third byte on
  EXPECT_TRUE(c.eof());
  EXPECT_EQ(c.read(buf, 16), 0);
  // Giving back all that was consumed starts over.
  impl->putback(buf, 8);
  EXPECT_EQ(c.consumed(), 0);
  EXPECT_EQ(c.read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.error().count(), 0);
}

TEST(StringContentDeathTest, PutBackMoreThanConsumedAndNegativeReads) {
  ContentImpl_RString c("abc");
  char buf[4];
  // consumed is 2 here, so giving back 3 exceeds it.
  c.read(buf, 2);
  EXPECT_DEATH(
      c.putback(buf, 3),
      "ContentImpl_RString::putback\\(\\): cannot putback more than were consumed \\(3>2\\)");
  EXPECT_DEATH(c.read(buf, -1), "ContentImpl_RString::read\\(\\): cannot read -1 bytes");
}

class FileContentTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory; names are joined under it.
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  zrtest::TempDir dir;
};

TEST_F(FileContentTest, MissingFileGivesOneReasonWithTheSystemsText) {
  // Opening a file that does not exist does not fail at construction; the failure shows through
  // length, eof, read and error.
  ZR_API_Content c(ZR_API_CONTENT_FILE, ZR_API_String(path("missing").c_str()));
  char buf[8];
  // A missing file reads as length 0 and at its end, yet its reads fail, which tells it apart from
  // the empty file below.
  EXPECT_EQ(c.length(), 0);
  EXPECT_TRUE(c.eof());
  EXPECT_EQ(c.read(buf, 8), -1);
  EXPECT_EQ(c.read(buf, 8), -1);
  EXPECT_FALSE(c.ok());
  const ZR_API_Error e = c.error();
  // The reason is recorded once, at the failure; the second read at 204 adds none.
  ASSERT_EQ(e.count(), 1);  // later reads add nothing
  ZR_API_Reason r;
  ASSERT_TRUE(e.reason(0, r));
  EXPECT_EQ(r.source(), 50002);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.type(), 0);
  // The reason quotes the system's message for the errno, here ENOENT.
  EXPECT_STREQ(r.quote().string(), strerror(ENOENT));
}

TEST_F(FileContentTest, AFailingReadEndsTheContent) {
  // Opens, cannot seek to its end (length -1) and fails to read at 0.
  ContentImplPtr impl(new ContentImpl_File("/proc/self/mem"));
  ContentPrivate c(impl, nullptr);
  char buf[8];
  EXPECT_EQ(c.length(), -1);
  // At its end although its length is unknown and nothing was read.
  EXPECT_TRUE(c.eof());
  EXPECT_EQ(c.read(buf, 8), -1);
  ASSERT_EQ(c.error().reasons().count(), 1);
  EXPECT_EQ(c.error().reasons()[0].source, kContentSource);
  EXPECT_EQ(c.error().reasons()[0].quote, strerror(EIO));
  EXPECT_EQ(c.read(buf, 8), -1);
  // The repeated failing read again adds no second reason.
  EXPECT_EQ(c.error().reasons().count(), 1);
}

TEST_F(FileContentTest, ReadsAFileToItsEndAndPutsBack) {
  const std::string in = path("random"), out = path("copy");
  // Needs a shell with head and /dev/urandom; std::system returns 0 only when the command
  // succeeds.
  ASSERT_EQ(std::system(("head -c 1M /dev/urandom > " + in).c_str()), 0);
  ZR_API_Content c(ZR_API_CONTENT_FILE, ZR_API_String(in.c_str()));
  ASSERT_EQ(c.length(), 1 << 20);
  const ContentImplPtr& impl = c.impl_()->impl();
  std::string copy;
  char buf[5000];
  int n;
  bool putBack = false;
  while ((n = c.read(buf, sizeof buf)) > 0) {
    // Triggers once, on the first read that comes after more than 100000 bytes have been copied.
    if (!putBack && copy.size() > 100000) {
      // The copy keeps only buf's first n - 1000 bytes, so the cmp check expects the next read to
      // resume right after them.
      impl->putback(buf, 1000);  // the same bytes come again
      n -= 1000;
      putBack = true;
    }
    copy.append(buf, static_cast<size_t>(n));
  }
  // The loop ends on a read of 0, the file's end, and not on a failure.
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(putBack);
  EXPECT_TRUE(c.eof());
  // The putback lowered consumed by 1000 and the re-read raised it again, so it ends at the file's
  // size.
  EXPECT_EQ(c.consumed(), 1 << 20);
  zrtest::writeFile(out, copy);
  EXPECT_EQ(std::system(("cmp -s " + in + " " + out).c_str()), 0);

  // An empty file: length 0 and at its end at once.
  zrtest::writeFile(path("empty"), "");
  ZR_API_Content empty(ZR_API_CONTENT_FILE, ZR_API_String(path("empty").c_str()));
  // Unlike the missing file, the empty one reads 0 rather than -1 and stays ok.
  EXPECT_EQ(empty.length(), 0);
  EXPECT_TRUE(empty.eof());
  EXPECT_EQ(empty.read(buf, 10), 0);
  EXPECT_TRUE(empty.ok());
}

TEST(ErrorContentTest, NeverEndsAndCarriesItsReasons) {
  ContentImpl_Error plain;
  char buf[4];
  // Length unknown and never at its end: a reader that waits for eof() alone never stops; only the
  // -1 tells it to.
  EXPECT_EQ(plain.length(), -1);
  EXPECT_EQ(plain.read(buf, 4), -1);
  EXPECT_FALSE(plain.eof());
  ASSERT_EQ(plain.error().reasons().count(), 1);
  EXPECT_EQ(plain.error().reasons()[0].source, kContentSource);
  EXPECT_EQ(plain.error().reasons()[0].code, 2);

  ErrorPrivate given = make_interface_error(7);
  // The given error's reasons replace the plain one: there is still one reason, but with the
  // source of the given error.
  ContentImpl_Error carrying(given);
  EXPECT_EQ(carrying.error().reasons().count(), 1);
  EXPECT_EQ(carrying.error().reasons()[0].source, 1);
}

TEST(ErrorContentDeathTest, OnlyForRealErrors) {
  ErrorPrivate warnings;
  warnings.add(make_api_warning(1));
  // Braces make this a temporary; with parentheses the statement would declare a variable named
  // warnings.
  EXPECT_DEATH(ContentImpl_Error{warnings},
               "ContentImpl_Error::ContentImpl_Error\\(\\): this must only be used for \\*real\\* "
               "errors");
}

// Reads 4 bytes at every call and drops itself at the end.
class ChunkUser : public ContentImplUser {
 public:
  // On "0123456789" the reads return 4, 4 and then 2; after the third the content is at its end,
  // so the user drops itself.
  void contentReady(ContentImpl* c) override {
    ++calls;
    char buf[4];
    const int32_t n = c->read(buf, 4);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    // The user unregisters from inside its own callback; the death tests below show that a user
    // still registered at cleanup or destruction is fatal.
    if (n <= 0 || c->eof()) c->registerCallback(nullptr);
  }
  int calls = 0;
  std::string got;
};

TEST(PassiveContentTest, CallsItsUserOncePerPassUntilDropped) {
  zrtest::FreshLoop loop;
  ContentImplPtr c(new ContentImpl_RString("0123456789"));
  ChunkUser user;
  c->registerCallback(&user);
  EXPECT_EQ(user.calls, 0);  // never inside the registration
  zrtest::runCycles(1);
  EXPECT_EQ(user.calls, 1);
  // Each loop cycle calls the user once.
  zrtest::runCycles(1);
  EXPECT_EQ(user.calls, 2);
  // Of the five cycles only the first calls the user; after that nobody is registered.
  zrtest::runCycles(5);
  EXPECT_EQ(user.calls, 3);  // the third read reached the end
  EXPECT_EQ(user.got, "0123456789");
  c->registerCallback(nullptr);  // nothing registered: nothing happens
}

TEST(PassiveContentDeathTest, OneUserDroppedBeforeCleanupAndDestruction) {
  zrtest::FreshLoop loop;
  ChunkUser a, b;
  EXPECT_DEATH(
      {
        ContentImpl_RString c("x");
        c.registerCallback(&a);
        c.registerCallback(&b);
      },
      "ContentImpl_Passive::registerCallback\\(0x[0-9a-f]+\\): already have a user \\(namely, "
      "0x[0-9a-f]+\\)");
  EXPECT_DEATH(
      {
        ContentImpl_RString c("x");
        c.registerCallback(&a);
        c.cleanup();
      },
      "ContentImpl_RString::cleanup\\(\\): still have a user \\(was: 0x[0-9a-f]+\\)");
  EXPECT_DEATH(
      {
        ContentImpl_File c("/dev/null");
        c.registerCallback(&a);
        c.cleanup();
      },
      "ContentImpl_File::cleanup\\(\\): still have a user");
  // Leaving the block releases the ContentImplPtr, and the expected message is the destructor's,
  // not cleanup's.
  EXPECT_DEATH(
      {
        ContentImplPtr c(new ContentImpl_RString("x"));
        c->registerCallback(&a);
      },
      "ContentImpl_Passive::~ContentImpl_Passive\\(\\): still have a user \\(was: 0x[0-9a-f]+\\)");
}

TEST(EatContentTest, KnownLengthReadsInChunksAndReportsShortfalls) {
  struct Case {
    const char* name;
    int32_t length;
    std::vector<std::string> script;
    std::string output;
    int32_t reason;  // 0: none
  } cases[] = {
      {"whole", 2500, {std::string(2500, 'a')}, std::string(2500, 'a'), 0},
      {"pieces", 5, {"ab", "cde"}, "abcde", 0},
      {"ends early", 5, {"abc", ""}, "abc", 13},
      {"read fails", 5, {"abc", "-"}, "abc", 12},
      {"more than its length", 3, {"abcdef"}, "abc", 0},
  };
  for (const Case& c : cases) {
    // The SmartPtr keeps the content alive after the temporary ContentPrivate is gone, so asked
    // and gave can still be checked.
    SmartPtr<ScriptedContent> impl(new ScriptedContent(c.length, c.script));
    // Starts with ">" to show that eat_content appends to out rather than replacing it.
    RString out(">");
    const ErrorPrivate e = eat_content(ContentPrivate(impl.ptr(), nullptr), out);
    EXPECT_EQ(text(out), ">" + c.output) << c.name;
    if (c.reason == 0) {
      EXPECT_EQ(e.reasons().count(), 0) << c.name;
    } else {
      ASSERT_EQ(e.reasons().count(), 1) << c.name;
      EXPECT_EQ(e.reasons()[0].source, kApiSource);
      EXPECT_EQ(e.reasons()[0].code, c.reason) << c.name;
      EXPECT_TRUE(e.error());
    }
    // Never more than 1024 nor more than is still expected.
    int32_t left = c.length;
    for (size_t i = 0; i < impl->asked.size(); ++i) {
      EXPECT_LE(impl->asked[i], 1024);
      EXPECT_LE(impl->asked[i], left) << c.name;
      // gave holds only the reads that delivered bytes; in these scripts none comes after a read
      // of 0 or -1, so its entries line up with the first entries of asked.
      if (i < impl->gave.size()) left -= impl->gave[i];
    }
  }
}

// Without a known length only a read of 0 is the end: a failing read is
// reported, and the bytes before it stay.
TEST(EatContentTest, UnknownLengthTellsTheEndFromAFailure) {
  struct Case {
    const char* name;
    int32_t length;
    std::vector<std::string> script;
    std::string output;
    bool failed;
  } cases[] = {
      {"ends", -1, {std::string(3000, 'b'), ""}, std::string(3000, 'b'), false},
      {"empty", 0, {""}, "", false},
      {"fails after data", -1, {"abc", "-"}, "abc", true},
      {"fails at once", 0, {"-"}, "", true},
  };
  for (const Case& c : cases) {
    RString out;
    // The ContentPrivate takes the new content; nothing else keeps it, since asked is not checked
    // here.
    const ErrorPrivate e =
        eat_content(ContentPrivate(new ScriptedContent(c.length, c.script), nullptr), out);
    EXPECT_EQ(text(out), c.output) << c.name;
    EXPECT_EQ(e.error(), c.failed) << c.name;
    if (c.failed) {
      ASSERT_EQ(e.reasons().count(), 1);
      EXPECT_EQ(e.reasons()[0].code, 12);
    }
  }

  // The real contents: an error content and a file that cannot be read.
  RString out("kept");
  // eat_content reports its own reason, code 12, not the error content's code 2, and out keeps
  // "kept" because nothing was read.
  ErrorPrivate e = eat_content(ContentPrivate(new ContentImpl_Error, nullptr), out);
  EXPECT_EQ(text(out), "kept");
  ASSERT_EQ(e.reasons().count(), 1);
  EXPECT_EQ(e.reasons()[0].code, 12);
  e = eat_content(ContentPrivate(new ContentImpl_File("/proc/self/mem"), nullptr), out);
  EXPECT_TRUE(e.error());
  e = eat_content(ContentPrivate(new ContentImpl_File("/nonexistent/file"), nullptr), out);
  EXPECT_TRUE(e.error());
  EXPECT_EQ(text(out), "kept");
}

TEST(EatContentTest, TracesTheFailure) {
  // With verbosity 1 the failure is traced to stderr, together with the count of bytes read before
  // it: here 4.
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  RString out;
  eat_content(ContentPrivate(new ScriptedContent(-1, {"abcd", "-"}), nullptr), out);
  EXPECT_NE(err.text().find("eat_content(): error reading content (having read 4 bytes\n"),
            std::string::npos);
}

}  // namespace
