// The database server program as a process: start on a new database,
// negotiation in both encodings, the version announcement, skipped codes,
// identification, and the clean stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/child.h"
#include "kit/process.h"
#include "lumastorekit.h"
#include "server/lumastore/dbconfiguration.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/storage/baseobject.h"
#include "server/lumastore/storage/dbconst.h"

namespace {

using lumatest::DbPeer;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;

// A password made at run time: no test holds one in the clear.
std::string freshPassword() {
  static std::mt19937 random{std::random_device{}()};
  const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string p;
  for (int i = 0; i < 8; ++i) p += letters[random() % (sizeof letters - 1)];
  return p;
}

// The DES crypt of password with salt, as perl computes it.
std::string perlCrypt(const std::string& password, const std::string& salt) {
  zrtest::TempDir dir;
  zrtest::ProgramSpec spec;
  spec.path = "/usr/bin/perl";
  spec.args = {"-e", "print crypt($ARGV[0], $ARGV[1])", password, salt};
  spec.stdoutFile = dir.path() + "/out";
  zrtest::ChildProgram perl;
  int status = 0;
  if (!perl.start(spec) || !perl.waitExit(60, &status) || zrtest::exitCodeOf(status) != 0)
    return "";
  return zrtest::readFile(spec.stdoutFile);
}

// Makes the database of home with the given user records (stored texts,
// made by "system"), in a child process that opens the engine there. The
// ids of the records in order, from the child's exit: objects 1-3 are the
// installed ones, so the records get 4, 5, ...
bool seedDatabase(const LumastoreHome& home, const std::vector<std::string>& records) {
  const int code = zrtest::runInChild(
      [&]() -> int {
        DBServerEngine engine;
        lumatest::openEngineAsSystem(home, engine);
        RStringSet none;
        for (const std::string& text : records) {
          engine.database()->beginTransaction(17);
          DBObjectPtr p;
          DBAccessCache cache;
          const bool made = DBObjectPtr::CreateNew(p, BaseObject(0, text.c_str(), false), "", cache,
                                                   1, "system", none, none);
          engine.database()->commitTransaction();
          CHILD_CHECK(made);
        }
        engine.stop();
        return 0;
      },
      120);
  return code == 0;
}

// The number of objects the soup query finds in the stopped database of
// home (at most 100), or -1.
int queryCount(const LumastoreHome& home, const std::string& query) {
  const int code = zrtest::runInChild(
      [&]() -> int {
        if (::chdir(home.database().c_str()) != 0) return 200;
        ::setenv("HOME", home.home().c_str(), 1);
        DbConfiguration::instance().load();
        DbConst::enableStopLists("false");
        registerRecordClasses();
        DBServerEngine engine;
        engine.open(false);
        RString continuation;
        ObjIdArray ids;
        const bool ok = engine.objects()->soup()->getObjByQuery(query.c_str(), continuation, ids);
        const int count = ids.count();
        engine.stop();
        return ok && count <= 100 ? count : 201;
      },
      120);
  return code <= 100 ? code : -1;
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(LumastoreProgramTest, VersionAnswersTheWhatString) {
  zrtest::TempDir dir;
  zrtest::ProgramSpec spec;
  spec.path = LUMASTORE_PROGRAM;
  spec.args = {"-version"};
  spec.stdoutFile = dir.path() + "/out";
  zrtest::ChildProgram p;
  int status = 0;
  ASSERT_TRUE(p.start(spec));
  ASSERT_TRUE(p.waitExit(60, &status));
  EXPECT_EQ(zrtest::exitCodeOf(status), 0);
  EXPECT_EQ(zrtest::readFile(spec.stdoutFile),
            "@(#)[Orbelline] [DB] lumastore\t2.00 [Database server] [Development team]\n");
}

// A new directory becomes a database; both encodings negotiate; every
// announcement is answered with 740 and no data; SIGTERM stops cleanly with
// "DBOK", and the next start trusts it.
TEST(LumastoreProgramTest, StartsAnswersAnnouncementsAndStopsCleanly) {
  LumastoreHome home;
  {
    LumastoreProgram server;
    ASSERT_TRUE(server.start(home)) << zrtest::readFile(home.home() + "/stderr.txt") << home.log();
    for (bool binary : {true, false}) {
      DbPeer peer;
      ASSERT_TRUE(peer.connect(server.port(), binary));
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(peer.send(DbCode::MESSAGE, {}));
        RpcHdr h;
        DbReply r;
        ASSERT_TRUE(peer.receive(h, r)) << binary;
        EXPECT_EQ(h.request, DbCode::MESSAGE);
        EXPECT_EQ(h.reference, 740u);
        EXPECT_FALSE(r.hasText);
        EXPECT_EQ(h.ndata, 0);
      }
    }
    // The trusted value: 32 hexadecimal digits, no line end, mode 0600.
    const std::string trusted = zrtest::readFile(home.database() + "/.trusted");
    EXPECT_EQ(trusted.size(), 32u);
    EXPECT_EQ(trusted.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat((home.database() + "/.trusted").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fileExists(home.database() + "/DBOK"));  // removed while running
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(fileExists(home.database() + "/DBOK"));
    EXPECT_EQ(home.log().find(trusted), std::string::npos);
  }
  // A second start trusts the flag and writes a new trusted value.
  const std::string first = zrtest::readFile(home.database() + "/.trusted");
  LumastoreProgram again;
  ASSERT_TRUE(again.start(home)) << home.log();
  EXPECT_NE(zrtest::readFile(home.database() + "/.trusted"), first);
  EXPECT_EQ(again.stop(), 0);
  EXPECT_TRUE(fileExists(home.database() + "/DBOK"));
  EXPECT_NE(home.log().find("Database DBOK flag set."), std::string::npos);
  // The installed objects and the special collections, made once.
  for (const char* query : {"Name=rootcollection", "Name=dummyparent", "Name=zr_temporary_objects"})
    EXPECT_EQ(queryCount(home, query), 1) << query;
}

// Codes without a request are skipped by their length and not answered;
// the connection goes on. A cut IDENTIFY gets the failure answer.
TEST(LumastoreProgramTest, SkipsUnservedCodesAndAnswersMalformedIdentify) {
  LumastoreHome home;
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer peer;
  ASSERT_TRUE(peer.connect(server.port(), true));
  for (int32_t code : {16, 35, 83}) {
    rpcstream& s = peer.stream();
    s << RpcHdr(740, code) << uint32_t(7) << "some text";
    s.flush();
    ASSERT_TRUE(s.good());
    EXPECT_TRUE(peer.silentFor(200)) << code;
    ASSERT_TRUE(peer.send(DbCode::MESSAGE, {}));
    RpcHdr h;
    DbReply r;
    ASSERT_TRUE(peer.receive(h, r)) << code;
    EXPECT_EQ(h.request, DbCode::MESSAGE) << code;
  }
  // IDENTIFY whose last text has no NUL byte, then one with no texts.
  {
    rpcstream& s = peer.stream();
    s << RpcHdr(740, DbCode::IDENTIFY) << int32_t(0) << "user"
      << "pw"
      << "info";
    s.put('h');
    s.flush();
    RpcHdr h;
    DbReply r;
    ASSERT_TRUE(peer.receive(h, r));
    EXPECT_EQ(h.request, DbCode::IDENTIFY);
    EXPECT_EQ(std::string(r.text.chars()), "0x00000000 anonymous");
    s << RpcHdr(740, DbCode::IDENTIFY);
    s.flush();
    ASSERT_TRUE(peer.receive(h, r));
    EXPECT_EQ(std::string(r.text.chars()), "0x00000000 anonymous");
  }
  EXPECT_EQ(peer.identify(0, "system", "x"), "0x00000000 anonymous");
  EXPECT_EQ(server.stop(), 0);
}

// Writes one request of code with arguments of the given types ("u", "i",
// "s", "c", "a"), each a small valid value; flag fields are 1.
void writeRequest(rpcstream& s, int32_t code, const char* types) {
  s << RpcHdr(740, code);
  for (const char* t = types; *t; ++t) {
    switch (*t) {
      case 'u':
        s << uint32_t(1);
        break;
      case 'i':
        s << int32_t(1);
        break;
      case 's':
        s << "x";
        break;
      case 'c':
        s << uint32_t(2) << "x";
        break;
      case 'a':
        s << int32_t(0);
        break;
    }
  }
  s.flush();
}

// Every code a session sends and waits for gets exactly one reply of its
// own code and form, with the server's version; one-way requests and codes
// no session sends get nothing, and the connection goes on (each request is
// followed by an announcement whose answer must be the next reply).
TEST(LumastoreProgramTest, EveryWaitingCodeGetsOneReplyOfItsForm) {
  LumastoreHome home;
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  for (bool binary : {true, false}) {
    DbPeer peer;
    ASSERT_TRUE(peer.connect(server.port(), binary));
    for (int32_t code = 0; code < 95; ++code) {
      const char* types = code < DbCode::kCount ? dbRequestArgs(code, 740) : nullptr;
      writeRequest(peer.stream(), code, types ? types : "u");
      ASSERT_TRUE(peer.stream().good());
      const DbForm form = dbReplyForm(code);
      RpcHdr h;
      DbReply r;
      if (form != DbForm::kNone) {
        ASSERT_TRUE(peer.receive(h, r)) << code << " binary " << binary;
        EXPECT_EQ(h.request, code);
        EXPECT_EQ(h.reference, 740u) << code;
        EXPECT_EQ(r.count, 0) << code;
        if (code == DbCode::IDENTIFY) {
          EXPECT_EQ(std::string(r.text.chars()), "0x00000000 anonymous");
        } else if (code == DbCode::COMMAND) {
          EXPECT_EQ(std::string(r.text.chars()), "unknown command");
        }
        // The error each served request answers is checked by wire_test.cpp.
      }
      ASSERT_TRUE(peer.send(DbCode::MESSAGE, {}));
      ASSERT_TRUE(peer.receive(h, r)) << code;
      EXPECT_EQ(h.request, DbCode::MESSAGE) << "after code " << code << " binary " << binary;
    }
    // COMMAND with flag 0 is one-way.
    peer.stream() << RpcHdr(740, DbCode::COMMAND) << int32_t(0) << "stat";
    peer.stream().flush();
    ASSERT_TRUE(peer.send(DbCode::MESSAGE, {}));
    RpcHdr h;
    DbReply r;
    ASSERT_TRUE(peer.receive(h, r));
    EXPECT_EQ(h.request, DbCode::MESSAGE);
  }
  EXPECT_EQ(server.stop(), 0);
}

TEST(LumastoreProgramTest, IdentificationForms) {
  const std::string annePw = freshPassword(), bossPw = freshPassword();
  const std::string anneHash = perlCrypt(annePw, "ab"), bossHash = perlCrypt(bossPw, "xy");
  ASSERT_EQ(anneHash.size(), 13u);
  ASSERT_EQ(bossHash.size(), 13u);
  LumastoreHome home;
  ASSERT_TRUE(seedDatabase(
      home,
      {"TType=Group\nUGroup=editors\n",
       "TType=User\nUName=anne\nPasswd=" + anneHash + "\nHost=anne@192.0.2.7\nGroup=editors\n",
       "TType=User\nUName=boss\nPasswd=" + bossHash + "\nGroup=system\n"}))
      << home.log();
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  const std::string trusted = zrtest::readFile(home.database() + "/.trusted");
  ASSERT_EQ(trusted.size(), 32u);
  std::string wrongTrusted = trusted;
  wrongTrusted[0] = wrongTrusted[0] == 'a' ? 'b' : 'a';

  struct Case {
    const char* what;
    int32_t flag;
    std::string user, password, answer;
  };
  const std::string anon = "0x00000000 anonymous";
  const std::vector<Case> cases = {
      {"right password", 0, "anne", annePw, "0x00000005 anne"},
      {"name folded", 0, "ANNE", annePw, "0x00000005 anne"},
      {"wrong password", 0, "anne", bossPw, anon},
      {"unknown user", 0, "nobody", annePw, anon},
      {"empty password", 0, "anne", "", anon},
      {"member of system", 0, "boss", bossPw, "0x00000006 boss(system)"},
      {"flag 1 by host with the stored hash", 1, "Anne@192.0.2.7", anneHash, "0x00000005 anne"},
      {"flag 1 with the clear password", 1, "anne@192.0.2.7", annePw, anon},
      {"flag 1 empty", 1, "anne@192.0.2.7", "", anon},
      {"trusted", 0, "", "AuthType=trusted\nValue=" + trusted + "\nUName=Anne\nGroup=guests",
       "0x00000005 anne"},
      {"setuid, value last", 0, "", "AuthType=setuid\nUName=boss\nValue=" + trusted,
       "0x00000006 boss(system)"},
      {"trusted unknown user with group system", 0, "",
       "AuthType=trusted\nValue=" + trusted + "\nUName=ghost\nGroup=system",
       "0x00000000 ghost(system)"},
      {"trusted wrong value", 0, "", "AuthType=trusted\nValue=" + wrongTrusted + "\nUName=anne",
       anon},
      {"trusted no value", 0, "", "AuthType=trusted\nUName=anne", anon},
      {"trusted empty value", 0, "", "AuthType=trusted\nValue=\nUName=anne", anon},
  };
  DbPeer peer;
  ASSERT_TRUE(peer.connect(server.port(), false));
  for (const Case& c : cases)
    EXPECT_EQ(peer.identify(c.flag, c.user, c.password), c.answer) << c.what;
  EXPECT_EQ(server.stop(), 0);
  // No password, hash or trusted value in the log.
  const std::string log = home.log();
  for (const std::string& secret : {annePw, bossPw, anneHash, bossHash, trusted})
    EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_NE(log.find("IDENTIFY"), std::string::npos);
}

}  // namespace

namespace {

std::string command(DbPeer& peer, const std::string& text) {
  if (!peer.send(DbCode::COMMAND, {DbArg::i(1), DbArg::s(text.c_str())})) return "<send failed>";
  RpcHdr h;
  DbReply r;
  if (!peer.receive(h, r) || h.request != DbCode::COMMAND) return "<no reply>";
  return r.text.chars();
}

// The administrative commands run for "system" sessions only; the others
// are told "access denied" and change nothing.
TEST(LumastoreProgramTest, AdministrativeCommandsAreForSystemOnly) {
  const std::string annePw = freshPassword(), bossPw = freshPassword();
  LumastoreHome home;
  ASSERT_TRUE(seedDatabase(
      home, {"TType=User\nUName=anne\nPasswd=" + perlCrypt(annePw, "ab") + "\n",
             "TType=User\nUName=boss\nPasswd=" + perlCrypt(bossPw, "xy") + "\nGroup=system\n"}));
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer anonymous, anne, boss;
  ASSERT_TRUE(anonymous.connect(server.port(), true));
  ASSERT_TRUE(anne.connect(server.port(), false));
  ASSERT_TRUE(boss.connect(server.port(), true));
  ASSERT_EQ(anne.identify(0, "anne", annePw), "0x00000004 anne");
  ASSERT_EQ(boss.identify(0, "boss", bossPw), "0x00000005 boss(system)");
  for (const char* text : {"stopwrite", "contwrite", "sync", "beginBackup"}) {
    EXPECT_EQ(command(anonymous, text), "access denied") << text;
    EXPECT_EQ(command(anne, text), "access denied") << text;
  }
  EXPECT_EQ(command(anne, "no such command"), "unknown command");
  EXPECT_EQ(command(boss, "stopwrite"), "write stopped");
  EXPECT_EQ(command(boss, "contwrite"), "write allowed");
  EXPECT_EQ(command(boss, "sync"), "synced");
  const std::string backup = command(boss, "beginBackup");
  EXPECT_EQ(backup.rfind("### backup point marked ", 0), 0u) << backup;
  EXPECT_EQ(server.stop(), 0);
  EXPECT_NE(home.log().find("### backup point marked "), std::string::npos);
  EXPECT_NE(home.log().find("COMMAND: stopwrite refused for anonymous"), std::string::npos);
}

}  // namespace

namespace {

// kill -9 leaves no "DBOK"; the next start recovers and serves; SIGTERM
// with readers connected still stops cleanly with "DBOK".
TEST(LumastoreProgramTest, KilledServerLeavesNoFlagAndRestarts) {
  LumastoreHome home;
  {
    LumastoreProgram server;
    ASSERT_TRUE(server.start(home)) << home.log();
    DbPeer peer;
    ASSERT_TRUE(peer.connect(server.port(), true));
    EXPECT_EQ(peer.identify(0, "system", "x"), "0x00000000 anonymous");
    server.child().signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(server.child().waitExit(60, &status));
  }
  EXPECT_FALSE(fileExists(home.database() + "/DBOK"));
  LumastoreProgram again;
  ASSERT_TRUE(again.start(home)) << home.log();
  std::vector<std::unique_ptr<DbPeer>> peers;
  for (int i = 0; i < 5; ++i) {
    peers.emplace_back(new DbPeer);
    ASSERT_TRUE(peers.back()->connect(again.port(), i % 2 == 0));
    ASSERT_TRUE(peers.back()->send(DbCode::MESSAGE, {}));
  }
  EXPECT_EQ(again.stop(), 0);
  EXPECT_TRUE(fileExists(home.database() + "/DBOK"));
  for (const char* query : {"Name=dummyparent", "Name=zr_temporary_objects"})
    EXPECT_EQ(queryCount(home, query), 1) << query;
}

}  // namespace
