// The command executor in-process: what the session answers itself (status
// of the cache and full-text stand-ins, the own version and id, freezing,
// thawing, new server addresses for system users only), what goes to the
// scripted fake database (with and without an answer), and the refusals.
// Then the remote-children executor against the document cache stand-in
// (argument text by client protocol, the refusals) and the verbose switch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/cplusplus/public/zr_api.h"
#include "common/errorhandler/dcerror.h"
#include "common/errorhandler/errortexts.h"
#include "kit/capture.h"
#include "kit/seekwell.h"
#include "kit/stashkeep.h"
#include "kvsopstest.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/sessionkit.h"

namespace commandstest {
namespace {

using namespace kvsopstest;
using clientwire::Wire;

// The command replies written so far, read off the client's end.
class Replies {
 public:
  explicit Replies(OpsSession& s) : s_(s) {}
  // The next reply's text; "<none>" when there is none.
  std::string next() {
    buf_ += zrtest::receivedSoFar(s_.client);
    if (!answered_ && buf_.size() >= s_.wire_.answerLength()) {
      buf_.erase(0, s_.wire_.answerLength());
      answered_ = true;
    }
    Wire::Reply r;
    if (!s_.wire_.next(buf_, r)) return "<none>";
    EXPECT_EQ(r.code, 26);
    const std::string text = s_.wire_.getStr(r);
    EXPECT_EQ(Wire::rest(r), "");
    return text;
  }

 private:
  OpsSession& s_;
  std::string buf_;
  bool answered_ = false;
};

// Runs one command request.
void command(OpsSession& s, const std::string& text, bool sync, uint32_t ref = 1) {
  KvsRequest q(ref, 26);
  q.flag = sync;
  q.text1 = RString(text.data(), static_cast<int>(text.size()));
  s.r().r_Command(&q);
}

// The working directory for one test, restored afterwards.
class CwdScope {
 public:
  explicit CwdScope(const std::string& dir) {
    char buf[4096];
    saved_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  ~CwdScope() { EXPECT_EQ(::chdir(saved_.c_str()), 0); }

 private:
  std::string saved_;
};

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The words the session does not answer itself go to the database server
// whole; "version" only for the administrator identity is answered here. A
// command without sync goes one way, even one the session would answer;
// empty texts and broken-off requests send nothing.
TEST(CommandExecutorTest, RoutingOfTheCommandWords) {
  SettingsScope settings;
  zrtest::TempDir dir;
  CwdScope cwd(dir.path());                              // no ".dcport" here: no document cache
  OpsSession ses(expect(24, 740, {i(0), s("dcstat")}) +  //
                 expect(24, 740, {i(1), s("stat x")}) + reply(24, 740, {s("db: stat x")}) +  //
                 expect(24, 740, {i(1), s("  ")}) + reply(24, 740, {s("db: blanks")}) +      //
                 expect(24, 740, {i(1), s("version")}) + reply(24, 740, {s("db: version")}));
  ASSERT_SESSION(ses);
  Replies replies(ses);
  // kvserver's start-up gives the API its what-string, which "kvstat" shows.
  ZR_API_init_In init;
  init.whatString = kKvServerWhat;
  ZR_API::init(init);
  struct Case {
    const char* text;
    bool sync;
    const char* user;
    bool broken;
    std::string answer;
  } cases[] = {
      {"dcstat", false, "", false, "<none>"},
      {"", true, "", false, "no command"},
      {"", false, "", false, "<none>"},
      {"stat x", true, "", false, "db: stat x"},
      {"  ", true, "", false, "db: blanks"},
      {"version", true, "someone@10.0.0.2", false, "db: version"},
      {"version", true, "zradmin@127.0.0.1", false, "not implemented"},
      {"kvstat", true, "", false, std::string("Version=") + kKvServerWhat + "\nSid=0x0a000001\n"},
      {"ftstat", true, "", false, "Error: ? FtStub"},
      {"dcstat", true, "", false,
       "Error: " + dbtest::str(errorDescription(DcError(DcErrorBase::kNoConnection).value()))},
      {"kvstat", true, "", true, "USR_BREAK"},
      {"stat y", false, "", true, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    ses.r().userName = c.user;
    if (c.broken) ses.r().r_Break();
    command(ses, c.text, c.sync);
    ses.r().setBreakFlag(false);
    EXPECT_EQ(replies.next(), c.answer);
  }
  EXPECT_EQ(ses.close(), "ok");
}

// The status of the document cache and the full-text server; freezing and
// thawing for a system user answer the cache's number; any other session
// is refused without reaching the cache, whose store stays open.
TEST(CommandExecutorTest, CacheAndFullTextStatusFreezeAndThaw) {
  SettingsScope settings;
  zrtest::StashKeep cache;
  ASSERT_TRUE(cache.start());
  zrtest::Seekwell ft;
  ASSERT_TRUE(ft.start());
  CwdScope cwd(cache.dir());  // the session's cache stub reads ".dcport" here
  OpsSession ses("", 740, 10, ft.port());
  ASSERT_SESSION(ses);
  Replies replies(ses);

  command(ses, "DCSfreeze", true);
  EXPECT_EQ(replies.next(), "Error: access denied");
  command(ses, "DCSthaw now", true);
  EXPECT_EQ(replies.next(), "Error: access denied");
  command(ses, "dcstat", true);
  std::string status = replies.next();
  EXPECT_NE(status.find("Frozen=0\n"), std::string::npos) << status;
  EXPECT_NE(status.find("PassivePort="), std::string::npos) << status;

  ses.r().systemUser = true;
  command(ses, "DCSfreeze", true);
  EXPECT_EQ(replies.next(), "stashkeep frozen 0x00000001");
  command(ses, "dcstat extra words", true);
  status = replies.next();
  EXPECT_NE(status.find("Frozen=1\n"), std::string::npos) << status;
  command(ses, "DCSthaw", true);
  EXPECT_EQ(replies.next(), "stashkeep thawed 0x00000001");

  command(ses, "ftstat", true);
  EXPECT_EQ(replies.next(), "SearchEngine=seekwell\nDocuments=0\n");
  EXPECT_EQ(ses.close(), "ok");
}

// "newserver": for a system user the address word (cut at "/") becomes an
// empty file in NewServerAddrs (directory not writable by others; an
// existing file is emptied, a planted link is not followed); no word, "."
// or ".." make nothing; any other session is refused and nothing is made.
TEST(CommandExecutorTest, NewServerAddresses) {
  SettingsScope settings;
  zrtest::TempDir dir;
  CwdScope cwd(dir.path());
  const mode_t savedMask = ::umask(0);
  OpsSession ses("");
  ASSERT_SESSION(ses);
  Replies replies(ses);

  command(ses, "newserver 10.0.0.9", true);
  EXPECT_EQ(replies.next(), "Error: access denied");
  EXPECT_FALSE(exists("NewServerAddrs"));

  ses.r().systemUser = true;
  command(ses, "newserver", true);
  EXPECT_EQ(replies.next(), "ok");
  EXPECT_FALSE(exists("NewServerAddrs"));

  command(ses, "newserver 10.0.0.9", true);
  EXPECT_EQ(replies.next(), "ok");
  struct stat st;
  ASSERT_EQ(::stat("NewServerAddrs", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat("NewServerAddrs/10.0.0.9", &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);

  zrtest::writeFile("NewServerAddrs/10.0.0.9", "old");
  zrtest::writeFile(dir.path() + "/outside", "keep");
  ASSERT_EQ(::symlink((dir.path() + "/outside").c_str(), "NewServerAddrs/10.0.0.7"), 0);
  for (const char* text : {"newserver  10.0.0.8/evil/x", "newserver 10.0.0.9", "newserver 10.0.0.7",
                           "newserver ..", "newserver /etc/passwd", "newserver ."}) {
    SCOPED_TRACE(text);
    command(ses, text, true);
    EXPECT_EQ(replies.next(), "ok");
  }
  EXPECT_TRUE(exists("NewServerAddrs/10.0.0.8"));
  EXPECT_FALSE(exists("NewServerAddrs/10.0.0.8/evil"));
  EXPECT_EQ(zrtest::readFile("NewServerAddrs/10.0.0.9"), "");
  EXPECT_EQ(zrtest::readFile(dir.path() + "/outside"), "keep");
  EXPECT_FALSE(exists("NewServerAddrs/etc"));
  ::umask(savedMask);
  EXPECT_EQ(ses.close(), "ok");
}

// The children of a remote collection come from the own document cache: the
// count, one length per record and the records (each ending with the
// session's "ServId=" line), also in default-server mode for a record whose
// "GOid=" names another server. The argument text reaches the cache as the
// client's protocol sends it: none below 716, a string at 716, counted bytes
// from 717.
TEST(RemoteChildrenExecutorTest, OwnCacheListsTheChildren) {
  zrtest::StashKeep cache;
  ASSERT_TRUE(cache.start());
  CwdScope cwd(cache.dir());
  const std::string record =
      "Type=Document\nDocumentType=collection\nProtocol=gopher\nHost=127.0.0.1\nPort=70\nPath=/"
      "pub\n"
      "GOid=0x0a000007 0x00000009\n";
  std::vector<std::string> children;
  for (int n = 1; n <= 3; ++n)
    children.push_back(
        "Type=Document\nDocumentType=Remote\nProtocol=gopher\nHost=127.0.0.1\nPort=70\nPath=/pub/"
        "child" +
        std::to_string(n) + "\nTitle=en:child" + std::to_string(n) + "\nServId=0x00000000\n");
  struct Case {
    int32_t version;
    std::string args;  // after the record
    std::string received;
  };
  const Wire wire('l');
  const Case cases[] = {
      {740, wire.u32(3) + "a=b", "a=b"},
      {716, Wire::str("c=d"), "c=d"},
      {715, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    zrtest::FreshLoop loop;
    sessionkit::Session s;
    ASSERT_TRUE(s.ok);
    s.run(s.ready(static_cast<uint32_t>(c.version)) +
          s.wire.request(1, 40, Wire::str(record) + c.args));
    ASSERT_EQ(s.reply().code, 25);
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, 40);
    EXPECT_EQ(s.wire.getI32(r), 0);
    ASSERT_EQ(s.wire.getI32(r), 3);
    for (const std::string& child : children)
      EXPECT_EQ(s.wire.getI32(r), static_cast<int32_t>(child.size()));
    EXPECT_EQ(s.wire.getStr(r), children[0] + children[1] + children[2]);
    EXPECT_EQ(Wire::rest(r), "");
    const std::vector<std::string> asked = cache.requests(23);
    ASSERT_FALSE(asked.empty());
    const std::string tail = " additional=" + c.received;
    EXPECT_EQ(asked.back().substr(asked.back().size() - tail.size()), tail) << asked.back();
    EXPECT_EQ(s.finish(), "ok");
  }
}

// Refusals answer the error and no records: a request broken off (36), an
// empty record (5), in distributed mode a record naming another server that
// cannot be reached, by "GOid=" or by "ServId=" (34), and the own cache's
// error when there is no cache.
TEST(RemoteChildrenExecutorTest, Refusals) {
  zrtest::TempDir dir;
  CwdScope cwd(dir.path());  // no ".dcport": no document cache
  zrtest::FreshLoop loop;
  sessionkit::Session s;
  ASSERT_TRUE(s.ok);
  const uint32_t distributed = 0x80000000u;
  s.send(
      s.ready(740 | distributed) + s.wire.request(1, 40, "") +
      s.wire.request(2, 40,
                     Wire::str("Type=Document\nGOid=0x7f000002 0x00000005\n") + s.wire.u32(0)) +
      s.wire.request(3, 40, Wire::str("Type=Document\nServId=0x7f000002\n") + s.wire.u32(0)) +
      s.wire.request(
          4, 40, Wire::str("Type=Document\nServId=0x00000000\nHost=127.0.0.1\n") + s.wire.u32(0)));
  ASSERT_TRUE(s.queued(4));
  KvsRequest* broken = new KvsRequest(5, 40);
  broken->executor = &KVSReader::call_r_GetRemoteChildren;
  broken->text1 = "Type=Document\n";
  broken->broken = true;
  s.reader->enqueue(broken);
  s.run("");
  ASSERT_EQ(s.reply().code, 25);
  const int32_t expected[] = {5, 34, 34, DcError(DcErrorBase::kNoConnection).value(), 36};
  uint32_t ref = 1;
  for (int32_t err : expected) {
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.ref, ref);
    EXPECT_EQ(r.code, 40);
    EXPECT_EQ(s.wire.getI32(r), err) << ref;
    EXPECT_EQ(s.wire.getI32(r), 0) << ref;
    EXPECT_EQ(Wire::rest(r), "");
    ++ref;
  }
  EXPECT_EQ(s.finish(), "ok");
}

// The verbose request sets the session's level to the client's number at
// once, without a reply; 0 switches it off.
TEST(SetVerboseExecutorTest, LevelWithoutReply) {
  zrtest::VerboseScope restore(0);
  zrtest::FreshLoop loop;
  sessionkit::Session s;
  ASSERT_TRUE(s.ok);
  s.send(s.wire.request(1, 13, s.wire.i32(3)));
  EXPECT_TRUE(zrtest::runUntil([] { return verbose_flag == 3; }, 20.0));
  s.send(s.wire.request(2, 13, s.wire.i32(0)) + s.wire.request(3, 7, s.wire.u32(0)));
  s.run("");
  EXPECT_EQ(verbose_flag, 0);
  // The only reply is that of the object request.
  EXPECT_EQ(s.reply().code, 7);
  EXPECT_EQ(s.reply().code, -1000);
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace commandstest
