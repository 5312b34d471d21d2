// The trusted-file reader: its candidates from the environment, the newest
// file by modification time, and its results.
#include "common/server/zrreadtrusted.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "kit/capture.h"

namespace {

using zrtest::EnvScope;
using zrtest::TempDir;

std::vector<std::string> candidates(const ZRReadTrusted& r) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < r.candidates().count(); ++i) v.push_back(r.candidates()[i].chars());
  return v;
}

void stamp(const std::string& path, time_t t) {
  struct utimbuf b = {t, t};
  ASSERT_EQ(utime(path.c_str(), &b), 0);
}

// A value made at run time: the trusted value is a secret.
std::string secret(const char* tag) { return std::string(tag) + std::to_string(getpid()) + "\n"; }

TEST(ZRReadTrustedTest, CandidatesFromTheEnvironment) {
  {
    EnvScope dbs("DIRdbs", "/srv/db");
    EnvScope home("HOME", "/home/u");
    ZRReadTrusted r;
    r.addFile("/etc/zr/.trusted");
    r.addFile("/srv/db/.trusted");
    EXPECT_EQ(candidates(r),
              (std::vector<std::string>{"/etc/zr/.trusted", "/home/u/lumaoracle/.trusted",
                                        "/home/u/lumastore/.trusted", "/srv/db/.trusted"}));
  }
  EnvScope dbs("DIRdbs", nullptr);
  EnvScope home("HOME", nullptr);
  ZRReadTrusted none;
  EXPECT_TRUE(candidates(none).empty());
  RString value("kept");
  EXPECT_EQ(none.read(value), ZRReadTrusted::NONE);
  EXPECT_EQ(value, "kept");
}

TEST(ZRReadTrustedTest, NewestCandidateWins) {
  TempDir dir;
  const std::string d = dir.path();
  EnvScope dbs("DIRdbs", (d + "/dbs").c_str());
  EnvScope home("HOME", d.c_str());
  for (const char* sub : {"/dbs", "/lumastore", "/lumaoracle"}) mkdir((d + sub).c_str(), 0700);
  ZRReadTrusted r;
  RString value;
  EXPECT_EQ(r.read(value), ZRReadTrusted::NONE);

  const std::string a = secret("a-"), b = secret("b-"), c = secret("c-");
  zrtest::writeFile(d + "/dbs/.trusted", a);
  zrtest::writeFile(d + "/lumastore/.trusted", b);
  zrtest::writeFile(d + "/lumaoracle/.trusted", c);
  struct Case {
    time_t dbs, store, oracle;
    std::string expected;
  } cases[] = {
      {100, 200, 300, c},
      {300, 200, 100, a},
      {100, 300, 300, c},  // equal times: the earlier path in byte order
      {200, 200, 200, a},
  };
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
  EXPECT_EQ(r.read(value), ZRReadTrusted::NONE);
}

TEST(ZRReadTrustedTest, FileResults) {
  TempDir dir;
  const std::string d = dir.path();
  EnvScope dbs("DIRdbs", nullptr);
  EnvScope home("HOME", nullptr);
  ZRReadTrusted r;
  RString value("kept");
  EXPECT_EQ(r.read_file_((d + "/missing").c_str(), value), ZRReadTrusted::CANNOT_OPEN);
  EXPECT_EQ(r.error(), ENOENT);
  zrtest::writeFile(d + "/empty", "");
  EXPECT_EQ(r.read_file_((d + "/empty").c_str(), value), ZRReadTrusted::EMPTY);
  EXPECT_EQ(value, "kept");
  const std::string bytes = std::string("x\0y\r\n", 5) + secret("z");
  zrtest::writeFile(d + "/bytes", bytes);
  r.addFile((d + "/bytes").c_str());
  EXPECT_EQ(r.read(value), ZRReadTrusted::OK);
  EXPECT_EQ(std::string(value.chars(), value.length()), bytes);
}

}  // namespace
