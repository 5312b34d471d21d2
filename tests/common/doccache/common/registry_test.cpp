/*
 * Tests the registry file, which holds a host name, a NUL and a decimal port. Registry::record
 * writes it and find reads it back, and the file is shared with RpcRegistry. The tests cover
 * writing, reading, erasing and replacing, and the rejection of malformed content and unusable
 * names. A failed find must leave its output arguments unchanged.
 */
#include "common/doccache/common/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/Dispatch/rpcregistry.h"
#include "common/utils/environ.h"
#include "kit/capture.h"
#include "kit/strings.h"

namespace registry_test {

using zrtest::rstring;
using zrtest::str;

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(RegistryTest, RecordWritesHostNulPort) {
  const zrtest::TempDir dir;
  const std::string file = dir.path() + "/stashkeep.reg";
  // The umask is fixed at 022 for the write and restored right after, so the mode check below is
  // predictable.
  const mode_t saved = ::umask(022);
  const bool recorded = Registry::record(rstring(file), 3333);
  ::umask(saved);
  ASSERT_TRUE(recorded);

  const std::string host = Environ::hostName_local().chars();
  EXPECT_EQ(zrtest::readFile(file), host + std::string(1, '\0') + "3333");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0664 less the umask

  RString foundHost("unset");
  int32_t port = -1;
  ASSERT_TRUE(Registry::find(rstring(file), foundHost, port));
  EXPECT_EQ(str(foundHost), host);  // as written, not "localhost"
  EXPECT_EQ(port, 3333);

  EXPECT_TRUE(Registry::erase(rstring(file)));
  EXPECT_FALSE(exists(file));
  // Erasing a file that is already gone reports failure, and so does finding it.
  EXPECT_FALSE(Registry::erase(rstring(file)));
  EXPECT_FALSE(Registry::find(rstring(file), foundHost, port));
}

// One format, written and read by either side.
TEST(RegistryTest, SharesItsFilesWithTheRequestRegistry) {
  const zrtest::TempDir dir;
  const std::string ours = dir.path() + "/ours";
  const std::string theirs = dir.path() + "/theirs";
  ASSERT_TRUE(Registry::record(rstring(ours), 4001));
  ASSERT_TRUE(RpcRegistry::record(theirs.c_str(), 4002));
  // The last 4 bytes are the ports 4001 and 4002. The rest, host and NUL, must be identical.
  EXPECT_EQ(zrtest::readFile(ours).substr(0, zrtest::readFile(ours).size() - 4),
            zrtest::readFile(theirs).substr(0, zrtest::readFile(theirs).size() - 4));

  char buffer[RpcRegistry::kHostSize];
  char* host = buffer;
  int port = 0;
  // RpcRegistry reads a file naming this host as "localhost", while Registry::find returns the
  // local host name.
  ASSERT_TRUE(RpcRegistry::find(ours.c_str(), host, port));
  EXPECT_STREQ(host, "localhost");  // the request registry's reading of this host
  EXPECT_EQ(port, 4001);

  RString found;
  int32_t foundPort = 0;
  ASSERT_TRUE(Registry::find(rstring(theirs), found, foundPort));
  EXPECT_EQ(str(found), str(Environ::hostName_local()));
  EXPECT_EQ(foundPort, 4002);
}

TEST(RegistryTest, FindTakesOtherHostsAsWritten) {
  const zrtest::TempDir dir;
  const std::string file = dir.path() + "/reg";
  struct Case {
    std::string content;
    const char* host;
    int32_t port;
  };
  const Case cases[] = {
      {std::string("cache.example.org\0"
                   "2999",
                   22),
       "cache.example.org", 2999},
      {std::string("198.51.100.7\0"
                   "0",
                   14),
       "198.51.100.7", 0},
      {std::string("h\0"
                   "65535",
                   7),
       "h", 65535},
      // A file that names "localhost" names this machine.
      {std::string("localhost\0"
                   "418",
                   13),
       nullptr, 418},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zrtest::hex(c.content, " "));
    zrtest::writeFile(file, c.content);
    RString host;
    int32_t port = -1;
    ASSERT_TRUE(Registry::find(rstring(file), host, port));
    // The "localhost" case expects the local host name in place of the name written.
    EXPECT_EQ(str(host), c.host != nullptr ? c.host : Environ::hostName_local().chars());
    EXPECT_EQ(port, c.port);
  }
}

TEST(RegistryTest, FailedFindLeavesItsOutputsAlone) {
  const zrtest::TempDir dir;
  const std::string file = dir.path() + "/reg";
  const std::string cases[] = {
      "cachehost2999",                 // no NUL
      std::string("cachehost\0", 10),  // no port
      std::string("cachehost\0"
                  "29x",
                  13),  // port not a number
      std::string("cachehost\0"
                  " 29",
                  13),
      std::string("cachehost\0"
                  "-29",
                  13),
      std::string("cachehost\0"
                  "65536",
                  15),
      std::string("cachehost\0"
                  "29\n",
                  13),
      std::string(64, 'h') + std::string("\0"
                                         "29",
                                         3),  // host too long
      "",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(zrtest::hex(content, " "));
    zrtest::writeFile(file, content);
    RString host("kept");
    int32_t port = 77;
    // The capture keeps the diagnostics for rejected content off the test output.
    zrtest::StderrCapture cap;
    // A leading space or minus sign, a trailing newline, a port above 65535, a host of 64
    // characters and an empty file are all rejected. 0 and 65535 are accepted above.
    EXPECT_FALSE(Registry::find(rstring(file), host, port));
    EXPECT_EQ(str(host), "kept");
    EXPECT_EQ(port, 77);
  }
  RString host("kept");
  int32_t port = 77;
  EXPECT_FALSE(Registry::find(rstring(dir.path() + "/missing"), host, port));
  EXPECT_EQ(str(host), "kept");
  EXPECT_EQ(port, 77);
}

TEST(RegistryTest, RecordReplacesAnExistingFile) {
  const zrtest::TempDir dir;
  const std::string file = dir.path() + "/reg";
  zrtest::writeFile(file, std::string("a much longer old host name\0"
                                      "123456",
                                      34));
  // The directory stays writable, so record can succeed even though the old file cannot be
  // written.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);  // removed, not rewritten in place
  ASSERT_TRUE(Registry::record(rstring(file), 7));
  // No bytes of the longer old content are left behind the new content.
  EXPECT_EQ(zrtest::readFile(file), std::string(Environ::hostName_local().chars()) + '\0' + "7");
}

TEST(RegistryTest, UnusableFileNamesTouchNothing) {
  const zrtest::TempDir dir;
  const std::string cut = dir.path() + "/reg";
  // Cut at its NUL, this name would be the path of the file just written. None of the calls below
  // may read, erase or create that file.
  const RString withNul = rstring(cut + std::string(1, '\0') + "x");
  zrtest::writeFile(cut, std::string("h\0"
                                     "1",
                                     3));
  for (const RString& name : {RString(), withNul}) {
    RString host("kept");
    int32_t port = 77;
    EXPECT_FALSE(Registry::find(name, host, port));
    EXPECT_EQ(str(host), "kept");
    EXPECT_EQ(port, 77);
    EXPECT_FALSE(Registry::erase(name));
    EXPECT_TRUE(exists(cut));
  }
  ::unlink(cut.c_str());
  EXPECT_FALSE(Registry::record(withNul, 1));
  EXPECT_FALSE(Registry::record(RString(), 1));
  EXPECT_FALSE(exists(cut));
}

}  // namespace registry_test
