// The trusted-file reader: its candidates from the environment, the newest
// file by modification time, its results, and the files it refuses.
#include "common/server/zrreadtrusted.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <functional>
#include <string>
#include <vector>

#include "kit/capture.h"

namespace {

using zrtest::EnvScope;
using zrtest::TempDir;

// Copies each candidate path into a std::string, so a whole candidate list can be compared with a
// vector literal and any mismatch is printed in full.
std::vector<std::string> candidates(const ZRReadTrusted& r) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < r.candidates().count(); ++i) v.push_back(r.candidates()[i].chars());
  return v;
}

// Sets both the access and the modification time to t seconds since the epoch. A failed ASSERT
// here returns only from this helper, not from the calling test.
void stamp(const std::string& path, time_t t) {
  struct utimbuf b = {t, t};
  ASSERT_EQ(utime(path.c_str(), &b), 0);
}

// A value made at run time: the trusted value is a secret.
std::string secret(const char* tag) { return std::string(tag) + std::to_string(getpid()) + "\n"; }

TEST(ZRReadTrustedTest, CandidatesFromTheEnvironment) {
  {
    // The expected list is in byte order ("/etc" < "/home" < "/srv"). "/srv/db/.trusted" is both
    // added and derived from DIRdbs, yet it appears once, so a duplicate path is kept only once.
    EnvScope dbs("DIRdbs", "/srv/db");
    EnvScope home("HOME", "/home/u");
    ZRReadTrusted r;
    r.addFile("/etc/zr/.trusted");
    r.addFile("/srv/db/.trusted");
    EXPECT_EQ(candidates(r),
              (std::vector<std::string>{"/etc/zr/.trusted", "/home/u/lumaoracle/.trusted",
                                        "/home/u/lumastore/.trusted", "/srv/db/.trusted"}));
  }
  // The inner block's scopes have already restored both variables, so these scopes start from the
  // outer values and unset them.
  EnvScope dbs("DIRdbs", nullptr);
  EnvScope home("HOME", nullptr);
  ZRReadTrusted none;
  EXPECT_TRUE(candidates(none).empty());
  RString value("kept");
  // With no candidates, read reports NONE and does not touch the caller's value.
  EXPECT_EQ(none.read(value), ZRReadTrusted::NONE);
  EXPECT_EQ(value, "kept");
}

TEST(ZRReadTrustedTest, NewestCandidateWins) {
  TempDir dir;
  const std::string d = dir.path();
  EnvScope dbs("DIRdbs", (d + "/dbs").c_str());
  // Pointing HOME at the temporary directory makes the candidates d/dbs/.trusted,
  // d/lumastore/.trusted and d/lumaoracle/.trusted.
  EnvScope home("HOME", d.c_str());
  for (const char* sub : {"/dbs", "/lumastore", "/lumaoracle"}) mkdir((d + sub).c_str(), 0700);
  ZRReadTrusted r;
  RString value;
  // The directories exist but hold no files yet, so read reports NONE.
  EXPECT_EQ(r.read(value), ZRReadTrusted::NONE);

  const std::string a = secret("a-"), b = secret("b-"), c = secret("c-");
  zrtest::writePrivateFile(d + "/dbs/.trusted", a);
  zrtest::writePrivateFile(d + "/lumastore/.trusted", b);
  zrtest::writePrivateFile(d + "/lumaoracle/.trusted", c);
  // Worked tie example: in {100, 300, 300} store and oracle tie, and "/lumaoracle" sorts before
  // "/lumastore" ('o' < 's'), so c wins. In {200, 200, 200} "/dbs" sorts first ('d' < 'l'), so a
  // wins.
  struct Case {
    time_t dbs, store, oracle;
    std::string expected;
  } cases[] = {
      {100, 200, 300, c},
      {300, 200, 100, a},
      {100, 300, 300, c},  // equal times: the earlier path in byte order
      {200, 200, 200, a},
  };
  // One reader serves every case, so each read looks at the files' current times again rather than
  // at a stored choice.
  for (const Case& k : cases) {
    stamp(d + "/dbs/.trusted", k.dbs);
    stamp(d + "/lumastore/.trusted", k.store);
    stamp(d + "/lumaoracle/.trusted", k.oracle);
    EXPECT_EQ(r.read(value), ZRReadTrusted::OK);
    EXPECT_EQ(std::string(value.chars(), value.length()), k.expected);  // the line end included
  }
  // A time of 0 is never chosen.
  for (const char* f : {"/dbs/.trusted", "/lumastore/.trusted", "/lumaoracle/.trusted"})
    stamp(d + f, 0);
  // All three files still exist, but none has a usable time, so read reports NONE.
  EXPECT_EQ(r.read(value), ZRReadTrusted::NONE);
}

TEST(ZRReadTrustedTest, FileResults) {
  TempDir dir;
  const std::string d = dir.path();
  EnvScope dbs("DIRdbs", nullptr);
  EnvScope home("HOME", nullptr);
  ZRReadTrusted r;
  RString value("kept");
  // read_file_ reads one given path directly. On a failed open it keeps the errno, here ENOENT,
  // for error().
  EXPECT_EQ(r.read_file_((d + "/missing").c_str(), value), ZRReadTrusted::CANNOT_OPEN);
  EXPECT_EQ(r.error(), ENOENT);
  zrtest::writePrivateFile(d + "/empty", "");
  // An empty file gives EMPTY and leaves the previous value in place.
  EXPECT_EQ(r.read_file_((d + "/empty").c_str(), value), ZRReadTrusted::EMPTY);
  EXPECT_EQ(value, "kept");
  // The length 5 is needed because the literal holds a NUL. The read must return NUL, CR and LF
  // byte for byte.
  const std::string bytes = std::string("x\0y\r\n", 5) + secret("z");
  zrtest::writePrivateFile(d + "/bytes", bytes);
  // Both variables are unset, so this added path is the only candidate.
  r.addFile((d + "/bytes").c_str());
  EXPECT_EQ(r.read(value), ZRReadTrusted::OK);
  EXPECT_EQ(std::string(value.chars(), value.length()), bytes);
}

// Only a regular file of the effective user, mode 0600 or narrower, of at
// most kMaxSize bytes and not reached through a symbolic link is read; each
// refusal says why in one line that never holds the value.
TEST(ZRReadTrustedTest, RefusesFilesOthersCouldReadOrReplace) {
  TempDir dir;
  const std::string d = dir.path();
  EnvScope dbs("DIRdbs", nullptr);
  EnvScope home("HOME", nullptr);
  const std::string value = secret("v-");
  const std::string good = d + "/good";
  zrtest::writePrivateFile(good, value);
  // Exactly kMaxSize bytes is accepted; the "too large" case with one byte more is refused.
  const std::string largest(ZRReadTrusted::kMaxSize, 'x');
  // The result may be null; the "other owner" case then reports that it cannot be made and is
  // skipped.
  const struct passwd* nobody = ::getpwnam("nobody");
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;  // false: the case cannot be made here
    int32_t result;
    const char* why;   // the reason logged, "" for none
    std::string read;  // the value read when it is taken
  } cases[] = {
      {"good",
       [&](const std::string& p) {
         zrtest::writePrivateFile(p, value);
         return true;
       },
       ZRReadTrusted::OK, "", value},
      {"owner read only",
       [&](const std::string& p) {
         zrtest::writePrivateFile(p, value);
         return ::chmod(p.c_str(), 0400) == 0;
       },
       ZRReadTrusted::OK, "", value},
      {"largest",
       [&](const std::string& p) {
         zrtest::writePrivateFile(p, largest);
         return true;
       },
       ZRReadTrusted::OK, "", largest},
      {"symlink", [&](const std::string& p) { return ::symlink(good.c_str(), p.c_str()) == 0; },
       ZRReadTrusted::REFUSED, "symbolic link", ""},
      {"mode 0644",
       [&](const std::string& p) {
         zrtest::writePrivateFile(p, value);
         return ::chmod(p.c_str(), 0644) == 0;
       },
       ZRReadTrusted::REFUSED, "group or others have access", ""},
      {"group writable",
       [&](const std::string& p) {
         zrtest::writePrivateFile(p, value);
         // Mode 0620 gives the group write access only, and that is still refused.
         return ::chmod(p.c_str(), 0620) == 0;
       },
       ZRReadTrusted::REFUSED, "group or others have access", ""},
      {"too large",
       [&](const std::string& p) {
         zrtest::writePrivateFile(p, std::string(ZRReadTrusted::kMaxSize + 1, 'x'));
         return true;
       },
       ZRReadTrusted::REFUSED, "larger than 4096 bytes", ""},
      {"directory", [&](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; },
       ZRReadTrusted::REFUSED, "not a regular file", ""},
      {"fifo", [&](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       ZRReadTrusted::REFUSED, "not a regular file", ""},
      {"other owner",
       [&](const std::string& p) {
         // Only root can give a file away with chown, hence the skip otherwise.
         if (::geteuid() != 0 || nobody == nullptr) return false;
         zrtest::writePrivateFile(p, value);
         return ::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
       },
       ZRReadTrusted::REFUSED, "owned by another account", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = d + "/" + c.name;
    if (!c.make(path)) {
      std::printf("[  SKIPPED ] case \"%s\": it needs root and a \"nobody\" account\n", c.name);
      continue;
    }
    // A fresh reader per case, with only this case's path, because the environment candidates are
    // unset.
    ZRReadTrusted r;
    r.addFile(path.c_str());
    RString got("kept");
    std::string log;
    {
      zrtest::StderrCapture capture;
      EXPECT_EQ(r.read(got), c.result);
      // The text is taken while the capture is still alive, inside the block.
      log = capture.text();
    }
    // The value is searched for without its trailing newline, so a logged value is caught even
    // when other text follows it on the same line.
    EXPECT_EQ(log.find(value.substr(0, value.size() - 1)), std::string::npos)
        << "the value was logged";
    if (c.result == ZRReadTrusted::OK) {
      EXPECT_EQ(log, "");
      EXPECT_EQ(std::string(got.chars(), got.length()), c.read);
    } else {
      // A refusal leaves the caller's value as it was, and the log line names both the path and
      // the reason.
      EXPECT_EQ(got, "kept");
      EXPECT_NE(log.find(path), std::string::npos) << log;
      EXPECT_NE(log.find(c.why), std::string::npos) << log;
    }
  }
}

}  // namespace
