// The cache server's stand-in takes the settings its command line does not
// name from its DcBaseConfiguration: the environment and the STASHKEEP
// lines of the suite configuration file given with -rc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/net.h"
#include "kit/process.h"

namespace {

struct StandIn {
  // Starts the stand-in without -passive-port; true once it is ready.
  bool start(const std::vector<std::string>& extra, const std::vector<std::string>& env) {
    zrtest::ProgramSpec program;
    program.path = std::string(STANDINS_DIR) + "/stashkeep";
    program.args = {"-registry", dir.path() + "/.dcport", "-dir", dir.path() + "/sk", "-port", "0"};
    program.args.insert(program.args.end(), extra.begin(), extra.end());
    program.env = env;
    program.stderrFile = dir.path() + "/err";
    if (!child.start(program)) return false;
    const std::string reg = dir.path() + "/.dcport";
    return zrtest::waitFor(
        [reg] {
          struct stat st;
          return ::stat(reg.c_str(), &st) == 0;
        },
        20.0);
  }
  zrtest::TempDir dir;
  zrtest::ChildProgram child;
};

bool accepts(int port) {
  const int fd = zrtest::connectLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(StashkeepStandInTest, PassivePortFromTheConfiguration) {
  // From a suite line of the section STASHKEEP.
  {
    zrtest::ReservedPort port;
    StandIn s;
    zrtest::writeFile(s.dir.path() + "/rc",
                      "STASHKEEP::PASSIVEPORT = " + std::to_string(port.port()) + "\n");
    ASSERT_TRUE(s.start({"-rc", s.dir.path() + "/rc"}, {}));
    port.release();
    EXPECT_TRUE(accepts(port.port()));
  }
  // From the environment.
  {
    zrtest::ReservedPort port;
    StandIn s;
    ASSERT_TRUE(s.start({}, {"DC_PASSIVEPORT=" + std::to_string(port.port())}));
    port.release();
    EXPECT_TRUE(accepts(port.port()));
  }
  // A bad line is a warning with its line number; the server still starts.
  {
    StandIn s;
    zrtest::writeFile(s.dir.path() + "/rc", "# comment\nSTASHKEEP::PASSIVEPORT = 0\n");
    ASSERT_TRUE(s.start({"-rc", s.dir.path() + "/rc", "-passive-port", "0"}, {}));
    s.child.stop();
    EXPECT_NE(zrtest::readFile(s.dir.path() + "/err").find("invalid passive-port no. value 2"),
              std::string::npos);
  }
}

}  // namespace
