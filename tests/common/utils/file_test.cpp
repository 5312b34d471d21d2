/*
 * Tests the low-level file helpers: the KvFile and PlainFile descriptor wrappers, the FileStat
 * permission rules, find_in_path, copy_file, write_all and read_all. writeFile and pattern build
 * the fixtures, and zrtest::TempDir gives each test a scratch directory. InterruptRig pairs a
 * forked peer with an alarm, so a blocked read or write on a pipe is interrupted before the peer
 * acts. Tests that change ownership or effective ids skip unless run as root. FileSearchTest
 * changes PATH and the working directory and restores both after each test.
 */
#include "common/utils/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/utils/options.h"
#include "common/utils/zrassert.h"
#include "kit/alarm.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"

namespace {

using zrtest::str;
using zrtest::VerboseScope;

// The file is created as 0600 and given its final mode only after the write, so modes such as 0000
// or 0100 cannot block filling it, and chmod sets the bits whatever the umask is. A failed ASSERT
// here returns from this helper only, not from the calling test.
void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A payload whose every byte depends on its position, so that a lost, doubled
// or reordered piece shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The term i / 251 shifts the byte pattern every 251 bytes, so equal-looking stretches at
  // different offsets differ: i=250 gives 1750 & 255 = 214, while i=251 gives (1757 + 1) & 255 =
  // 222. Byte 0 is a NUL.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// ---- KvFile

TEST(KvFileTest, CloseIsHarmlessWithoutDescriptorAndTwice) {
  zrtest::TempDir dir;
  // The count of live KvFile objects is taken first, so objects left from other tests cancel out.
  const int before = KvFile::instances();
  {
    KvFile none;
    EXPECT_TRUE(none.notOpen());
    EXPECT_TRUE(none.close());

    KvFile f(::open((dir.path() + "/f").c_str(), O_RDWR | O_CREAT, 0600));
    // Both the unopened object and f count.
    EXPECT_EQ(KvFile::instances(), before + 2);
    EXPECT_TRUE(f.isOpen());
    EXPECT_TRUE(f.close());
    // A successful close sets the number to -1, which is why the second close is a no-op that
    // reports success.
    EXPECT_EQ(f.fd(), -1);
    EXPECT_TRUE(f.close());
  }
  // Each destructor has taken its object off the count again.
  EXPECT_EQ(KvFile::instances(), before);
}

TEST(KvFileTest, FailedCloseKeepsTheDescriptor) {
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);  // the number is now stale: close(2) on it fails with EBADF
  KvFile f(fd);
  EXPECT_FALSE(f.close());
  // A failed close records errno and keeps the number, so the caller can still see which
  // descriptor it was.
  EXPECT_EQ(f.error(), EBADF);
  EXPECT_EQ(f.fd(), fd);
}

TEST(KvFileTest, ZeroByteWriteReturnsZeroWithoutSystemCall) {
  // A write(2) on a read-only descriptor would fail with EBADF and report.
  KvFile f(::open("/dev/null", O_RDONLY));
  zrtest::StderrCapture cap;
  // The marker must survive: any write(2) attempt would replace it with EBADF and print a report.
  f.setError(1234);
  EXPECT_EQ(f.write("abc", 0), 0);
  EXPECT_EQ(f.error(), 1234);
  EXPECT_EQ(cap.text(), "");
}

TEST(KvFileTest, WriteFailureIsAlwaysReported) {
  KvFile f(::open("/dev/null", O_RDONLY));
  zrtest::StderrCapture cap;
  EXPECT_EQ(f.write("abc", 3), -1);
  EXPECT_EQ(f.error(), EBADF);
  // The report appears without any VerboseScope, in the perror form "KvFile::write(): ::write():
  // <reason>".
  EXPECT_EQ(cap.text(), std::string("KvFile::write(): ::write(): ") + std::strerror(EBADF) + "\n");
}

TEST(KvFileTest, ReadAtEndOfFileLeavesErrorUnchanged) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/f";
  writeFile(path, "ab", 0600);
  KvFile f(::open(path.c_str(), O_RDONLY));
  // End of file is a read of 0 bytes, not an error, so the marker stays.
  f.setError(1234);
  char buf[8];
  EXPECT_EQ(f.read(buf, sizeof buf), 2);
  EXPECT_EQ(f.read(buf, sizeof buf), 0);
  EXPECT_EQ(f.error(), 1234);
}

// ---- Interrupted reads and writes on a pipe
//
// A SIGALRM handler (installed without SA_RESTART) interrupts the parent
// while it blocks on a pipe; the handler then releases the child at the
// other end by writing to its go pipe, so the blocked call can only complete
// after the interruption.

// A data pipe, the peer's go pipe and the SIGALRM handler, for one case.
class InterruptRig {
 public:
  // Members start in declaration order, so both pipes exist before alarm_ takes go_[1]. If the
  // first pipe fails, the && skips the second, go_ stays -1, and ok() is false.
  InterruptRig() : ok_(::pipe(data) == 0 && ::pipe(go_) == 0), alarm_(go_[1]) {}
  ~InterruptRig() {
    // Ends handed out by take() are -1 here, so they are not closed twice.
    for (int fd : {data[0], data[1], go_[0], go_[1]})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_ && alarm_.ok(); }
  int alarms() const { return alarm_.alarms(); }

  // Forks the peer: it waits for the go byte, then exits with body's result.
  pid_t startPeer(const std::function<int()>& body) {
    // The child inherits every descriptor and leaves through _exit, so the parent's test framework
    // state is not torn down in it.
    pid_t pid = ::fork();
    if (pid == 0) {
      char c;
      // The body runs only once the handler has written the go byte. If that read fails, exit code
      // 90 makes peerExit nonzero, and the case fails.
      if (::read(go_[0], &c, 1) != 1) _exit(90);
      _exit(body());
    }
    return pid;
  }

  // One SIGALRM once this thread blocks in system call nr.
  void alarmWhenBlockedIn(long nr) { alarm_.whenBlockedIn(nr); }

  static int peerExit(pid_t pid) {
    int status = 0;
    // -1 covers a failed wait and a child killed by a signal. It cannot clash with a real exit
    // status, which lies in 0..255.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // Hands end i of the data pipe over to the caller.
  int take(int i) {
    int fd = data[i];
    data[i] = -1;
    return fd;
  }

  int data[2] = {-1, -1};

 private:
  int go_[2] = {-1, -1};
  bool ok_;
  zrtest::AlarmRelease alarm_;  // after go_: it writes to go_[1]
};

TEST(FileInterruptTest, InterruptedWritesContinueWithTheRest) {
  struct Case {
    const char* name;
    bool kvfile;   // KvFile::write, else write_all
    bool prefill;  // pipe full first: the signal comes before any byte is written
  };
  const Case cases[] = {
      {"KvFile::write after part of the data", true, false},
      {"KvFile::write before any byte", true, true},
      {"write_all after part of the data", false, false},
      {"write_all before any byte", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InterruptRig rig;
    ASSERT_TRUE(rig.ok());
    // Capacity comes from the Linux F_GETPIPE_SZ query. A payload four times as large must block
    // part-way, with bytes already in the pipe.
    const int capacity = ::fcntl(rig.data[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string payload = pattern(static_cast<size_t>(capacity) * 4);

    size_t filled = 0;
    // The pipe is filled without blocking until write(2) refuses, then blocking mode is restored.
    // The first blocking write then moves nothing before the signal arrives. filled counts the
    // zero bytes the reader must skip.
    if (c.prefill) {
      ::fcntl(rig.data[1], F_SETFL, O_NONBLOCK);
      char block[4096] = {};
      ssize_t w;
      while ((w = ::write(rig.data[1], block, sizeof block)) > 0) filled += static_cast<size_t>(w);
      ::fcntl(rig.data[1], F_SETFL, 0);
    }
    pid_t peer = rig.startPeer([&] {
      ::close(rig.data[1]);
      std::string got;
      char buf[8192];
      ssize_t r;
      while ((r = ::read(rig.data[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(r));
      // The reader must get exactly the prefill followed by the whole payload: nothing lost,
      // doubled or reordered.
      const bool same = got.size() == filled + payload.size() &&
                        got.compare(filled, std::string::npos, payload) == 0;
      return same ? 0 : 1;
    });
    ASSERT_GT(peer, 0);
    ::close(rig.take(0));

    VerboseScope verbose(1);
    zrtest::StderrCapture cap;
    rig.alarmWhenBlockedIn(SYS_write);
    const int n = static_cast<int>(payload.size());
    int written;
    if (c.kvfile) {
      // The KvFile closes the descriptor as it leaves scope, which gives the reader its end of
      // file. The write_all branch closes it by hand.
      KvFile f(rig.take(1));
      written = f.write(payload.data(), n);
    } else {
      int fd = rig.take(1);
      written = write_all(fd, payload.data(), n);
      ::close(fd);
    }
    EXPECT_EQ(written, n);
    EXPECT_EQ(rig.alarms(), 1);
    EXPECT_EQ(rig.peerExit(peer), 0) << "the reader did not get the payload once, in order";
    // The restart message appears only for KvFile with a full pipe. Interrupted before any byte,
    // write(2) fails with EINTR and KvFile logs the restart at verbosity 1. Interrupted after some
    // bytes, it returns a short count instead, with no EINTR. write_all prints nothing in either
    // case.
    const bool traced = cap.text().find("KvFile::write(): interrupted system call; restarting\n") !=
                        std::string::npos;
    EXPECT_EQ(traced, c.kvfile && c.prefill);
  }
}

TEST(FileInterruptTest, InterruptedReadsAreRepeated) {
  for (bool kvfile : {true, false}) {
    SCOPED_TRACE(kvfile ? "KvFile::read" : "read_all");
    InterruptRig rig;
    ASSERT_TRUE(rig.ok());
    pid_t peer =
        rig.startPeer([&] { return ::write(rig.data[1], "helloworld", 10) == 10 ? 0 : 1; });
    ASSERT_GT(peer, 0);
    ::close(rig.take(1));

    rig.alarmWhenBlockedIn(SYS_read);
    char buf[64] = {};
    int got;
    if (kvfile) {
      KvFile f(rig.take(0));
      got = f.read(buf, sizeof buf);
    } else {
      // This end stays in the rig, and the rig's destructor closes it. With 64 bytes asked and 10
      // sent, read_all returns 10 at end of file.
      got = read_all(rig.data[0], buf, sizeof buf);  // stops at end of file
    }
    EXPECT_EQ(got, 10);
    EXPECT_EQ(std::string(buf, 10), "helloworld");
    EXPECT_EQ(rig.alarms(), 1);
    EXPECT_EQ(rig.peerExit(peer), 0);
  }
}

// ---- PlainFile

TEST(PlainFileTest, OpenWriteSeekTruncateRead) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/f";
  PlainFile f(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0640);
  ASSERT_TRUE(f.isOpen());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  EXPECT_EQ(f.write("hello world", 11), 11);
  // seek returns the new offset, here the end of the 11 bytes.
  EXPECT_EQ(f.seek(0, SEEK_END), 11);
  EXPECT_TRUE(f.trunc(5));
  EXPECT_TRUE(f.sync());
  EXPECT_EQ(f.seek(1, SEEK_SET), 1);
  char buf[16];
  // Truncation left "hello", so from offset 1 the read stops at end of file after 4 bytes.
  EXPECT_EQ(f.read(buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_TRUE(f.close());

  // Reopening a closed object works; an exclusive create of it does not.
  EXPECT_FALSE(f.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  EXPECT_EQ(f.error(), EEXIST);
  EXPECT_TRUE(f.open(path.c_str(), O_RDONLY, 0));
  // The reopened descriptor starts at offset 0 and sees all 5 bytes.
  EXPECT_EQ(f.read(buf, sizeof buf), 5);
}

TEST(PlainFileTest, FailuresRecordTheErrorAndReportOnlyWhenVerbose) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/f";
  writeFile(path, "data", 0600);
  int p[2];
  // With its write end closed, the read end serves only as a descriptor that fsync rejects with
  // EINVAL.
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[1]);

  struct Case {
    const char* text;  // the perror prefix
    // ftruncate on a read-only descriptor may fail with more than one errno, hence 0.
    int error;         // 0: whatever the system says
    std::function<bool(PlainFile&)> fails;
  };
  const Case cases[] = {
      {"PlainFile::open(): ::open()", ENOENT,
       [&](PlainFile& f) { return !f.open((dir.path() + "/missing").c_str(), O_RDONLY, 0); }},
      {"PlainFile::sync(): ::fsync()", EINVAL,
       [&](PlainFile& f) {
         // A duplicate is attached so that whatever the PlainFile does with its descriptor leaves
         // p[0] for the later rounds. p[0] itself is closed at the end.
         f.attach(::dup(p[0]));
         return !f.sync();
       }},
      {"PlainFile::trunc(): ::ftruncate()", 0,
       [&](PlainFile& f) {
         f.open(path.c_str(), O_RDONLY, 0);
         return !f.trunc(0);
       }},
      {"PlainFile::seek(): lseek()", EINVAL,
       [&](PlainFile& f) {
         f.open(path.c_str(), O_RDONLY, 0);
         return f.seek(-1, SEEK_SET) == -1;
       }},
  };
  for (const Case& c : cases) {
    for (int v : {0, 1}) {
      SCOPED_TRACE(std::string(c.text) + (v ? " verbose" : " quiet"));
      VerboseScope verbose(v);
      zrtest::StderrCapture cap;
      PlainFile f;
      // Starting from 0 shows that the failure itself set the error.
      f.setError(0);
      EXPECT_TRUE(c.fails(f));
      EXPECT_NE(f.error(), 0);
      if (c.error) {
        EXPECT_EQ(f.error(), c.error);
      }
      // Quiet runs print nothing. Verbose runs print "prefix: reason", one line.
      EXPECT_EQ(cap.text(),
                v ? std::string(c.text) + ": " + std::strerror(f.error()) + "\n" : std::string());
    }
  }
  ::close(p[0]);
}

TEST(PlainFileDeathTest, MisuseIsFatal) {
  struct Case {
    const char* message;  // as a regular expression
    std::function<void()> misuse;
  };
  const Case cases[] = {
      {"PlainFile::open\\(\\): already using a file number",
       [] {
         PlainFile f("/dev/null", O_RDONLY, 0);
         f.open("/dev/null", O_RDONLY, 0);
       }},
      {"PlainFile::sync\\(\\): not using a file number yet", [] { PlainFile().sync(); }},
      {"PlainFile::trunc\\(\\): not using a file number yet", [] { PlainFile().trunc(0); }},
      {"PlainFile::seek\\(\\): not using a file number yet", [] { PlainFile().seek(0, SEEK_SET); }},
      {"KvFile::attach\\(\\): invalid file number", [] { KvFile().attach(-1); }},
      {"KvFile::attach\\(\\): already using a file number",
       [] { KvFile(::open("/dev/null", O_RDONLY)).attach(0); }},
      {"KvFile::write: invalid file number", [] { KvFile().write("x", 1); }},
      {"KvFile::read\\(\\): invalid file number",
       [] {
         char c;
         // A PlainFile read with no descriptor dies with the KvFile::read() message.
         PlainFile().read(&c, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The pattern is anchored at both ends. The report must name the source file and a line number
    // and nothing more.
    EXPECT_DEATH(c.misuse(), std::string("^Orbelline assertion failed: ") + c.message +
                                 "; file: src/common/utils/file; line: [0-9]+\n$");
  }
}

// ---- FileStat

TEST(FileStatTest, MissingPathIsNothingAndSilent) {
  zrtest::TempDir dir;
  // A regular file with every permission bit set, for the first load.
  writeFile(dir.path() + "/f", "", 0777);
  FileStat st;
  EXPECT_FALSE(st.exists());
  EXPECT_FALSE(st.executable());
  ASSERT_TRUE(st.load(RString((dir.path() + "/f").c_str())));
  EXPECT_TRUE(st.exists());
  EXPECT_TRUE(st.isRegular());

  zrtest::StderrCapture cap;
  VerboseScope verbose(1);
  // The failed load clears the flags left by the earlier load, and prints nothing even at
  // verbosity 1.
  EXPECT_FALSE(st.load(RString((dir.path() + "/missing").c_str())));
  EXPECT_FALSE(st.exists());
  EXPECT_FALSE(st.executable());
  EXPECT_FALSE(st.readable());
  EXPECT_FALSE(st.writable());
  EXPECT_EQ(cap.text(), "");
}

// The rules look at ids and bits only, owner, then group, then others, so
// they hold for root as for anyone; chown needs root.
TEST(FileStatTest, OwnerThenGroupThenOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "chown to another user needs root";
  const uid_t me = ::geteuid();
  const gid_t mine = ::getegid();
  // Offsetting our own ids gives an owner and a group that are surely not ours.
  const uid_t someone = me + 4242;
  const gid_t theirs = mine + 4242;
  struct Case {
    mode_t mode;
    bool myFile;
    bool myGroup;
    bool x, r, w;
  };
  // Each row is mode, whether the owner and the group are ours, then the expected x, r and w. A
  // class whose ids match but whose bits are clear does not deny: 0070 owned by us still passes
  // through the group bits.
  const Case cases[] = {
      {0701, false, false, true, false, false},  // others' x only
      {0070, true, true, true, true, true},      // owner bits clear, group passes
      {0700, false, true, false, false, false},  // owner bits are someone else's
      {0100, true, false, true, false, false},
      {0007, true, true, true, true, true},     // owner and group clear, others pass
      {0000, true, true, false, false, false},  // no bits, no access, even for root
      {0640, false, true, false, true, false},
      {0602, false, false, false, false, true},
      {0410, false, true, true, false, false},
  };
  zrtest::TempDir dir;
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/f" + std::to_string(i++);
    SCOPED_TRACE(path);
    writeFile(path, "", c.mode);
    ASSERT_EQ(::chown(path.c_str(), c.myFile ? me : someone, c.myGroup ? mine : theirs), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);  // chown may clear bits
    FileStat st;
    ASSERT_TRUE(st.load(RString(path.c_str())));
    EXPECT_EQ(st.executable(), c.x);
    EXPECT_EQ(st.readable(), c.r);
    EXPECT_EQ(st.writable(), c.w);
  }
}

// The effective ids count, not the real ones: a child keeps real uid 0 but
// takes another effective user and group.
TEST(FileStatTest, UsesTheEffectiveIds) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing the effective ids needs root";
  const uid_t user = 4243;
  const gid_t group = 4244;
  zrtest::TempDir dir;
  // The temporary directory is opened for search, so the unprivileged effective user can still
  // reach the files inside it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string byOwner = dir.path() + "/owner", byGroup = dir.path() + "/group",
                    byReal = dir.path() + "/real";
  writeFile(byOwner, "", 0100);
  writeFile(byGroup, "", 0010);
  // Owned by root:root with only owner and group execute, so only the real ids, which stay root,
  // could make this file pass.
  writeFile(byReal, "", 0110);
  ASSERT_EQ(::chown(byOwner.c_str(), user, 0), 0);
  ASSERT_EQ(::chown(byGroup.c_str(), 0, group), 0);
  ASSERT_EQ(::chown(byReal.c_str(), 0, 0), 0);

  const int code = zrtest::runInChild([&] {
    // The group goes first: once the effective uid is no longer 0, the process may not change its
    // effective gid. Status 77 means the change itself was refused.
    if (::setegid(group) != 0 || ::seteuid(user) != 0) return 77;
    FileStat st;
    int bad = 0;
    if (!st.load(RString(byOwner.c_str())) || !st.executable()) bad |= 1;
    if (!st.load(RString(byGroup.c_str())) || !st.executable()) bad |= 2;
    if (!st.load(RString(byReal.c_str())) || st.executable()) bad |= 4;
    return bad;
  });
  if (code == 77) GTEST_SKIP() << "setegid/seteuid refused";
  EXPECT_EQ(code, 0) << "bit 1: owner, 2: group, 4: real ids used";
}

// ---- find_in_path

// Keeps PATH and the working directory for each test.
class FileSearchTest : public testing::Test {
 protected:
  // The working directory moves into the scratch directory, so relative names in the tests resolve
  // there. TearDown puts both it and PATH back.
  void SetUp() override {
    const char* p = std::getenv("PATH");
    hadPath_ = p != nullptr;
    if (p) path_ = p;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    if (hadPath_) {
      ::setenv("PATH", path_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    EXPECT_EQ(::chdir(cwd_.c_str()), 0);
  }

  std::string at(const std::string& name) const { return dir_.path() + "/" + name; }

  zrtest::TempDir dir_;
  bool hadPath_ = false;
  std::string path_, cwd_;
};

TEST_F(FileSearchTest, EmptyElementsAreSkipped) {
  ::setenv("PATH", ":/usr/bin:", 1);
  RString found;
  ASSERT_TRUE(find_in_path("true", found));
  EXPECT_EQ(str(found), "/usr/bin/true");
  ASSERT_TRUE(find_in_path("sh", found));  // a symbolic link to a regular file
  EXPECT_EQ(str(found), "/usr/bin/sh");

  // An empty element taken as "" would make "/" + "usr/bin/true" and succeed;
  // taken as "." it would find nothing more than the name itself does.
  found = "keep";
  EXPECT_FALSE(find_in_path("usr/bin/true", found));
  EXPECT_EQ(str(found), "keep");
}

// Files marked "skipped" are passed over by the search. The empty element between a and b is
// ignored, so "plain" lands in c, and "both" comes from b, the earlier directory.
TEST_F(FileSearchTest, FirstExecutableRegularFileAlongPath) {
  for (const char* d : {"a", "b", "c"}) ASSERT_EQ(::mkdir(at(d).c_str(), 0755), 0);
  writeFile(at("a/plain"), "", 0644);                  // not executable: skipped
  ASSERT_EQ(::mkdir(at("b/plain").c_str(), 0755), 0);  // a directory: skipped
  writeFile(at("c/plain"), "", 0755);
  writeFile(at("b/both"), "", 0700);
  writeFile(at("c/both"), "", 0755);
  ::setenv("PATH", (at("a") + "::" + at("b") + ":" + at("c")).c_str(), 1);

  RString found;
  ASSERT_TRUE(find_in_path("plain", found));
  EXPECT_EQ(str(found), at("c/plain"));
  ASSERT_TRUE(find_in_path("both", found));
  EXPECT_EQ(str(found), at("b/both"));
  // A failed search leaves the output untouched.
  found = "keep";
  EXPECT_FALSE(find_in_path("none", found));
  EXPECT_EQ(str(found), "keep");
}

// An executable "true" in the working directory is found before PATH's /usr/bin/true and is
// returned as the bare relative name. An absolute name comes back unchanged.
TEST_F(FileSearchTest, TheNameItselfComesFirst) {
  ::setenv("PATH", "/usr/bin", 1);
  writeFile(at("true"), "", 0755);  // in the working directory
  RString found;
  ASSERT_TRUE(find_in_path("true", found));
  EXPECT_EQ(str(found), "true");
  ASSERT_TRUE(find_in_path("/usr/bin/sh", found));
  EXPECT_EQ(str(found), "/usr/bin/sh");
}

TEST_F(FileSearchTest, MissingPathVariableIsReported) {
  ::unsetenv("PATH");
  zrtest::StderrCapture cap;
  RString found("keep");
  EXPECT_FALSE(find_in_path("/usr/bin/true", found));  // not even the name itself
  EXPECT_EQ(str(found), "keep");
  // The message goes to stderr without any VerboseScope.
  EXPECT_EQ(cap.text(), "Environment variable PATH doesn't exist\n");
}

// ---- copy_file, write_all, read_all

TEST(FileCopyTest, CopiesWholeContentAndTruncatesTarget) {
  zrtest::TempDir dir;
  const std::string src = dir.path() + "/src", dst = dir.path() + "/dst";
  const std::string content = pattern(10000);  // several 2048-byte blocks, with NULs
  writeFile(src, content, 0600);
  // The target is longer than the source, so any stale tail would show if the copy did not
  // truncate.
  writeFile(dst, std::string(20000, 'z'), 0600);
  ASSERT_TRUE(copy_file(RString(src.c_str()), RString(dst.c_str())));
  EXPECT_EQ(zrtest::readFile(dst), content);

  // An empty source must empty the target.
  writeFile(src, "", 0600);
  ASSERT_TRUE(copy_file(RString(src.c_str()), RString(dst.c_str())));
  EXPECT_EQ(zrtest::readFile(dst), "");
}

TEST(FileCopyTest, UnopenableEndsFail) {
  zrtest::TempDir dir;
  const std::string src = dir.path() + "/src";
  writeFile(src, "x", 0600);
  EXPECT_FALSE(copy_file(RString((dir.path() + "/missing").c_str()),
                         RString((dir.path() + "/created").c_str())));
  // A missing source fails before the target is created.
  EXPECT_EQ(::access((dir.path() + "/created").c_str(), F_OK), -1);
  // The target's directory does not exist, so opening it fails.
  EXPECT_FALSE(copy_file(RString(src.c_str()), RString((dir.path() + "/no/dst").c_str())));
}

TEST(FileAllTest, WholeBuffersOnDescriptors) {
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/f";
  const std::string content = pattern(5000);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write_all(fd, content.data(), static_cast<int>(content.size())), 5000);
  // A zero-length write returns 0.
  EXPECT_EQ(write_all(fd, "", 0), 0);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  std::vector<char> buf(8000);
  EXPECT_EQ(read_all(fd, buf.data(), 100), 100);
  // read_all returns fewer bytes than asked only at end of file: 5000 - 100 = 4900.
  EXPECT_EQ(read_all(fd, buf.data() + 100, 8000 - 100), 4900);  // end of file
  EXPECT_EQ(std::string(buf.data(), 5000), content);
  // After end of file the result is 0.
  EXPECT_EQ(read_all(fd, buf.data(), 10), 0);
  ::close(fd);

  // The descriptor is closed by now, so both calls fail with -1.
  EXPECT_EQ(write_all(fd, "x", 1), -1);
  EXPECT_EQ(read_all(fd, buf.data(), 1), -1);
}

TEST(FileAllTest, ReadAllGathersPiecesFromAPipe) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    for (const char* piece : {"one,", "two,", "three"}) {
      // The pauses make the pieces arrive separately, so one read(2) cannot return all 13 bytes (4
      // + 4 + 5). read_all must keep reading until it has them.
      if (::write(p[1], piece, std::strlen(piece)) < 0) _exit(1);
      ::usleep(10000);
    }
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  ::close(p[1]);
  char buf[32] = {};
  EXPECT_EQ(read_all(p[0], buf, 13), 13);
  EXPECT_EQ(std::string(buf, 13), "one,two,three");
  ::close(p[0]);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
