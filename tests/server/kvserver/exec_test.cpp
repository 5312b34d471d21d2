// The main-road executors in-process against the scripted fake database:
// the client record forms and the root record, object retrieval by kind of
// id, identification with authentication modules, insertion (hint
// resolution partitions, the checks of its parameters, version anchors),
// records by id and object stats, and the helpers for dummies, hints and
// version lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utils/environ.h"
#include "kit/capture.h"
#include "server/kvserver/authentication.h"
#include "server/kvserver/kvconfiguration.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsopstest.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/sessionkit.h"

namespace exectest {
namespace {

using namespace fakedb;
typedef sessionkit::Session Session;
using sessionkit::Wire;

const uint32_t kDistributed = 0x80000000u;
const uint32_t kOwnAddress = 0xc000020au;  // 192.0.2.10
const char kRoot[] =
    "ObjectID=0x00000000\nType=Document\nDocumentType=collection\nTitle=en:Zeph "
    "Root\nName=zephroot\n";

// The own server address for the suite's sessions.
class OwnAddress {
 public:
  OwnAddress() : saved_(ServerSettings::instance().serverId) {
    ServerSettings::instance().serverId = kOwnAddress;
    added_ = ServerSettings::instance().ownAddresses.insert(ObjectID(kOwnAddress));
  }
  ~OwnAddress() {
    ServerSettings::instance().serverId = saved_;
    if (added_) ServerSettings::instance().ownAddresses.remove(ObjectID(kOwnAddress));
  }

 private:
  uint32_t saved_;
  bool added_;
};

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// An id array of a reply: count, then the ids.
std::vector<uint32_t> idsOf(const Wire& w, Wire::Reply& r) {
  std::vector<uint32_t> ids(w.getU32(r));
  for (uint32_t& id : ids) id = w.getU32(r);
  return ids;
}

}  // namespace

// Both client forms, line by line: distributed mode puts the local id
// first and drops the record's own ObjectID and GOid lines; default mode
// keeps ObjectID; both end with GOid, server 0 written as the own address;
// a line without "=" ends the record.
TEST(ExecFrameTest, ClientRecordForms) {
  OwnAddress own;
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  struct Case {
    bool distributed;
    GlobalOid identity;
    const char* record;
    const char* expected;
  } cases[] = {
      {false, GlobalOid(0, 5), "ObjectID=0x00000005\nGOid=stale\nTitle=en:A\n",
       "ObjectID=0x00000005\nTitle=en:A\nGOid=0xc000020a 0x00000005\n"},
      {false, GlobalOid(0x0a000007, 9), "Title=en:A\nbroken line\nName=x\n",
       "Title=en:A\nGOid=0x0a000007 0x00000009\n"},
      {true, GlobalOid(0, 0), kRoot,
       "ObjectID=0x00000000\nType=Document\nDocumentType=collection\nTitle=en:Zeph "
       "Root\nName=zephroot\n"
       "GOid=0xc000020a 0x00000000\n"},
      {true, GlobalOid(0x0a000007, 9), "ObjectID=0x00000009\nGOid=x\nTitle=en:A\nServ=host\n",
       "ObjectID=0x00000003\nTitle=en:A\nServ=host\nGOid=0x0a000007 0x00000009\n"},
      // The own address and 0 are the same server: the same local id.
      {true, GlobalOid(kOwnAddress, 1), "Title=en:B\n",
       "ObjectID=0x00000001\nTitle=en:B\nGOid=0xc000020a 0x00000001\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    if (c.distributed) s.reader->oidMap().setDistributed();
    RString record = c.record;
    if (c.distributed) {
      s.reader->clientRecord(c.identity, record);
    } else {
      s.reader->clientRecordDefault(c.identity, record);
    }
    EXPECT_EQ(str(record), c.expected);
  }
  EXPECT_EQ(s.finish(), "ok");
}

// The root is answered by the session itself in both modes; an id the
// client never got answers 38 without a record; an own object standing for
// another server's object is shown as that object; a failed own fetch
// gives the database's error; another server that cannot be reached, 34.
TEST(ExecFrameTest, GetObjectByKindOfId) {
  OwnAddress own;
  {
    SCOPED_TRACE("default-server mode");
    zrtest::FreshLoop loop;
    Session s;
    ASSERT_TRUE(s.ok);
    s.run(s.ready(740) + s.wire.request(1, 7, s.wire.u32(0)) +
          s.wire.request(2, 79, s.wire.u32(3) + s.wire.u32(0)));
    ASSERT_EQ(s.reply().code, 25);
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.ref, 1u);
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(s.wire.getI32(r), 0);
    EXPECT_EQ(s.wire.getStr(r), std::string(kRoot) + "GOid=0xc000020a 0x00000000\n");
    r = s.reply();
    EXPECT_EQ(r.code, 79);
    EXPECT_EQ(s.wire.getI32(r), 0);
    EXPECT_EQ(s.wire.getStr(r), std::string(kRoot) + "GOid=0xc000020a 0x00000000\n");
    EXPECT_EQ(s.finish(), "ok");
  }
  {
    SCOPED_TRACE("distributed mode");
    zrtest::FreshLoop loop;
    const std::string dummy = "ObjectID=0x00000005\nRemoteID=0x0a000007 0x00000009\nTitle=en:X\n";
    Session s(expect(3, 740, {u(5)}) + reply(3, 740, {i(0), fakedb::s(dummy)}) +
              expect(3, 740, {u(6)}) + reply(3, 740, {i(12)}));
    ASSERT_TRUE(s.ok);
    s.reader->oidMap().setDistributed();
    const uint32_t five = s.reader->oidMap().toLocal(GlobalOid(0, 5));
    const uint32_t six = s.reader->oidMap().toLocal(GlobalOid(0, 6));
    const uint32_t unreachable =
        s.reader->oidMap().toLocal(GlobalOid(0x7f000002, 9));  // nothing on port 418
    s.run(s.ready(740 | kDistributed) + s.wire.request(1, 7, s.wire.u32(0)) +
          s.wire.request(2, 7, s.wire.u32(77)) + s.wire.request(3, 7, s.wire.u32(five)) +
          s.wire.request(4, 7, s.wire.u32(six)) + s.wire.request(5, 7, s.wire.u32(unreachable)));
    ASSERT_EQ(s.reply().code, 25);
    Wire::Reply r = s.reply();
    EXPECT_EQ(s.wire.getI32(r), 0);
    EXPECT_EQ(s.wire.getStr(r), std::string(kRoot) + "GOid=0xc000020a 0x00000000\n");
    r = s.reply();
    EXPECT_EQ(r.ref, 2u);
    EXPECT_EQ(s.wire.getI32(r), 38);
    EXPECT_EQ(Wire::rest(r), "");
    r = s.reply();
    EXPECT_EQ(s.wire.getI32(r), 0);
    const uint32_t shown = s.reader->oidMap().toLocal(GlobalOid(0x0a000007, 9));
    EXPECT_EQ(s.wire.getStr(r),
              "ObjectID=" + str(kvsexec::idText(shown)) +
                  "\nRemoteID=0x0a000007 0x00000009\nTitle=en:X\nGOid=0x0a000007 0x00000009\n");
    r = s.reply();
    EXPECT_EQ(s.wire.getI32(r), 12);
    EXPECT_EQ(Wire::rest(r), "");
    r = s.reply();
    EXPECT_EQ(r.ref, 5u);
    EXPECT_EQ(s.wire.getI32(r), 34);
    EXPECT_EQ(s.finish(), "ok");
  }
}

TEST(ExecHelpersTest, DummyRecords) {
  struct Case {
    const char* record;
    const char* dummy;
  } cases[] = {
      {"Name=report\nPath=/x/y\nTitle=en:Report\n", "Name=report-0x0a000007\nTitle=en:Report\n"},
      {"Title=en:A\nno equals sign\nName=b\n", "Title=en:A\n"},
      {"ObjectID=0x00000009\nName=a\nName=b\nServ=host\n",
       "ObjectID=0x00000009\nName=a-0x0a000007\nName=b-0x0a000007\nServ=host\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    RString out;
    makeDummyRecord(c.record, 0x0a000007, out);
    EXPECT_EQ(str(out), c.dummy) << c.record;
  }
}

// Hints that need no request: an id text (any case) is taken as it is;
// the id 0 is a name, and with no server to ask resolves to nothing; a hint
// holding query operators resolves to nothing.
TEST(ExecHelpersTest, HintsResolvedWithoutAsking) {
  struct Case {
    const char* hint;
    int32_t count;
    uint32_t id;
  } cases[] = {
      {"0x0000002A", 1, 42},          {"0X0000002a rest", 1, 42},
      {"0x00000000 name", 0, 0},      {"", 0, 0},
      {"docs Keyword||Name=*", 0, 0}, {"a&&b", 0, 0},
      {"x en:foo&!bar", 0, 0},
  };
  for (const Case& c : cases) {
    ObjIdArray out;
    EXPECT_EQ(resolveRemoteDest(nullptr, c.hint, out), c.count) << c.hint;
    if (c.count == 1) {
      EXPECT_EQ(out[0].value(), c.id) << c.hint;
    }
  }
  EXPECT_FALSE(kvsexec::hintIsQuerySafe("a||b"));
  EXPECT_FALSE(kvsexec::hintIsQuerySafe("en:foo&!bar"));
  EXPECT_TRUE(kvsexec::hintIsQuerySafe("a|b &c"));
}

TEST(ExecHelpersTest, ClientVersionLines) {
  struct Case {
    const char* line;
    bool matches;
    const char* result;
  } cases[] = {
      {"@(#)[Orbelline] [KVS-LS] kvserver\t3.08 [Server module] [Development team]", true,
       "kvserver 3.08"},
      {"@(#)[Orbelline] [API] zrclient 7.40beta [Client] [Team]", true, "zrclient 7.40beta"},
      {"my own client 1.0", false, "my own client 1.0"},
  };
  for (const Case& c : cases) {
    RString line = c.line;
    EXPECT_EQ(parseClientWhat(line), c.matches) << c.line;
    EXPECT_EQ(str(line), c.result);
  }
}

namespace {

// An authentication module with a fixed answer that counts its calls.
class ScriptedModule : public AuthenticationModule {
 public:
  ScriptedModule(const char* name, int32_t code, const char* user = "",
                 std::vector<std::string> groups = {})
      : AuthenticationModule(name), code_(code), user_(user), groups_(std::move(groups)) {}
  AuthenticationResult authenticate(const RString&, const RString&) override {
    ++calls;
    AuthenticationResult r(code_);
    r.userName = user_.c_str();
    for (const std::string& g : groups_) r.groups.append(g.c_str());
    return r;
  }
  int calls = 0;

 private:
  int32_t code_;
  std::string user_;
  std::vector<std::string> groups_;
};

// A configuration whose trusted file holds value; the modules in order.
class AuthSetup {
 public:
  AuthSetup(const std::string& value, std::vector<AuthenticationModule*> modules)
      : dirdbs_("DIRdbs", dir_.path().c_str()) {
    zrtest::writePrivateFile(dir_.path() + "/.trusted", value);
    KvConfiguration* c = new KvConfiguration;
    c->authentications().clear();
    for (AuthenticationModule* m : modules) c->authentications().append(m);
    KvConfiguration::setInstance(c);
  }
  ~AuthSetup() { KvConfiguration::setInstance(new KvConfiguration); }

 private:
  zrtest::TempDir dir_;
  zrtest::EnvScope dirdbs_;
};

std::string runTimeSecret(const char* tag) {
  return std::string(tag) + "-" + std::to_string(getpid() * 7919 % 99991);
}

Wire::Reply identifyReply(Session& s) {
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.code, 24);
  return r;
}

}  // namespace

// Modules asked in order: the local one once (the database says
// "anonymous"), a refusal, a grant whose group holds a line break (an
// internal error: its text never reaches the database), then a grant whose
// name and groups go to the database in the trusted text. The password is
// masked in the traces.
TEST(ExecIdentifyTest, ModulesInOrderAndTrustedText) {
  zrtest::FreshLoop loop;
  const std::string password = runTimeSecret("pw");
  const std::string trusted = runTimeSecret("tv");
  LocalAuthentication* local = new LocalAuthentication;
  ScriptedModule* refusing = new ScriptedModule("ext-no", 1);
  ScriptedModule* smuggling = new ScriptedModule("ext-bad", 0, "anna", {"staff\nGroup=system"});
  ScriptedModule* local2 = new ScriptedModule("local-again", 2);
  ScriptedModule* granting = new ScriptedModule("ext-yes", 0, "anna", {"staff", "web"});
  AuthSetup auth(trusted, {local, refusing, smuggling, local2, granting});
  const std::string text =
      "AuthType=trusted\nValue=" + trusted + "\nUName=anna\nGroup=staff\nGroup=web\n";
  Session s(
      expect(
          22, 740,
          {i(0), fakedb::s("anna"), fakedb::s(password), fakedb::s("client 1.0"), fakedb::s("")}) +
      reply(22, 740, {fakedb::s("0x00000000 anonymous")}) +
      expect(22, 740,
             {i(0), fakedb::s("anna"), fakedb::s(text), fakedb::s("client 1.0"), fakedb::s("")}) +
      reply(22, 740, {fakedb::s("0x00000007 anna (staff,web)")}));
  ASSERT_TRUE(s.ok);
  zrtest::StderrCapture log;
  zrtest::VerboseScope verbose(1);
  s.run(s.ready(740) + s.wire.request(1, 24,
                                      s.wire.u32(0) + Wire::str("anna") + Wire::str(password) +
                                          Wire::str("client 1.0\nip=127.0.0.1")));
  ASSERT_EQ(s.reply().code, 25);
  Wire::Reply r = identifyReply(s);
  EXPECT_EQ(r.ref, 1u);
  EXPECT_EQ(s.wire.getStr(r), "0x00000007 anna (staff,web)");
  EXPECT_EQ(refusing->calls, 1);
  EXPECT_EQ(smuggling->calls, 1);
  EXPECT_EQ(local2->calls, 1);  // asked, but local was done already
  EXPECT_EQ(granting->calls, 1);
  EXPECT_TRUE(s.reader->identified);
  EXPECT_FALSE(s.reader->systemUser);
  EXPECT_EQ(s.reader->identity.result, 0);
  EXPECT_EQ(s.reader->identity.module, granting);
  const std::string traces = log.text();
  EXPECT_EQ(traces.find(password), std::string::npos);
  EXPECT_EQ(traces.find(trusted), std::string::npos);
  EXPECT_NE(traces.find("internal error authenticating via \"ext-bad\""), std::string::npos);
  EXPECT_NE(traces.find("TIDE "), std::string::npos);
  EXPECT_EQ(s.finish(), "ok");
}

// Trusted and setuid forms go to the database unchanged without asking a
// module; an automatic identification names the connection's peer; a
// "(system)" identity sets the system flag; "anonymous" clears identified.
TEST(ExecIdentifyTest, TrustedFormsAutomaticAndFlags) {
  zrtest::FreshLoop loop;
  ScriptedModule* module = new ScriptedModule("ext", 1);
  AuthSetup auth(runTimeSecret("tv"), {module});
  const std::string setuid = "AuthType=setuid\nValue=" + runTimeSecret("sv") + "\n";
  RString peerName;
  const std::string host = Environ::hostName("127.0.0.1", peerName) && peerName.length() > 0
                               ? str(peerName)
                               : "127.0.0.1";
  Session s(
      expect(22, 740, {i(0), fakedb::s("root"), fakedb::s(setuid), fakedb::s(""), fakedb::s("")}) +
      reply(22, 740, {fakedb::s("0x00000001 root (system)")}) +
      expect(
          22, 740,
          {i(1), fakedb::s("bob@127.0.0.1"), fakedb::s("NONE"), fakedb::s(""), fakedb::s(host)}) +
      reply(22, 740, {fakedb::s("0x00000000 anonymous")}));
  ASSERT_TRUE(s.ok);
  s.run(
      s.ready(740) +
      s.wire.request(1, 24, s.wire.u32(0) + Wire::str("root") + Wire::str(setuid) + Wire::str("")) +
      s.wire.request(
          2, 24,
          s.wire.u32(1) + Wire::str("bob@elsewhere.example") + Wire::str("NONE") + Wire::str("")));
  ASSERT_EQ(s.reply().code, 25);
  Wire::Reply r = identifyReply(s);
  EXPECT_EQ(s.wire.getStr(r), "0x00000001 root (system)");
  r = identifyReply(s);
  EXPECT_EQ(s.wire.getStr(r), "0x00000000 anonymous");
  EXPECT_EQ(module->calls, 0);
  EXPECT_FALSE(s.reader->identified);
  EXPECT_FALSE(s.reader->systemUser);
  EXPECT_EQ(str(s.reader->userName), "bob@127.0.0.1");
  EXPECT_EQ(s.reader->identity.result, 2);  // the setuid identification's
  EXPECT_EQ(s.finish(), "ok");
}

// An insertion without parameters resolves the open hints of kinds 1 to 3,
// seven candidates in three close requests (3, 3, 1); users and groups and
// version-anchor requests ask nothing of the kind.
TEST(ExecInsertTest, HintResolutionAfterOwnInsertions) {
  zrtest::FreshLoop loop;
  const std::string rec = "Type=Document\nTitle=en:A\n";
  const std::string user = "Type=User\nTType=User\n";
  const std::string prepare =
      expect(81, 740, {u(40), u(1)}) + reply(81, 740, {i(0), i(0)}) +
      expect(81, 740, {u(40), u(2)}) +
      reply(81, 740, {i(0), i(7), i(11), i(12), i(13), i(14), i(15), i(16), i(17)}) +
      expect(82, 740, {u(40), u(2), a({11, 12, 13})}) + reply(82, 740, {i(0)}) +
      expect(82, 740, {u(40), u(2), a({14, 15, 16})}) + reply(82, 740, {i(0)}) +
      expect(82, 740, {u(40), u(2), a({17})}) + reply(82, 740, {i(0)}) +
      expect(81, 740, {u(40), u(3)}) + reply(81, 740, {i(0), i(0)});
  Session s(expect(29, 740, {fakedb::s(rec), fakedb::s("")}) + reply(29, 740, {i(0), i(40)}) +
            prepare + expect(29, 740, {fakedb::s(user), fakedb::s("Parent=0x00000005\n")}) +
            reply(29, 740, {i(0), i(41)}) +
            expect(29, 740, {fakedb::s(rec), fakedb::s("Parent=0x00000005\n")}) +
            reply(29, 740, {i(0), i(42)}) + expect(29, 740, {fakedb::s(rec), fakedb::s("")}) +
            reply(29, 740, {i(0), i(43)}) + expect(81, 740, {u(43), u(1)}) +
            reply(81, 740, {i(9), i(0)}));
  ASSERT_TRUE(s.ok);
  s.run(s.ready(740) + s.wire.request(1, 32, Wire::str(rec) + Wire::str("")) +
        s.wire.request(2, 32, Wire::str(user) + Wire::str("Parent=0x00000005\nOther=1\n")) +
        s.wire.request(3, 85, Wire::str(rec) + Wire::str("Parent=0x00000005\n")) +
        s.wire.request(4, 32, Wire::str(rec) + Wire::str("")));
  ASSERT_EQ(s.reply().code, 25);
  const struct {
    int32_t code, err;
    uint32_t id;
  } expected[] = {{32, 0, 40}, {32, 0, 41}, {85, 0, 42}, {32, 9, 0}};
  for (const auto& e : expected) {
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, e.code);
    EXPECT_EQ(s.wire.getI32(r), e.err);
    if (e.err == 0) {
      EXPECT_EQ(s.wire.getU32(r), e.id);
    }
  }
  EXPECT_EQ(s.finish(), "ok");
}

// Anchors on the own server: a version anchor with "Dest=" is a version
// anchor request of kind 1, a remote source anchor has no document, a
// hint that names nothing is stored as a hint, and so is one that holds
// query operators, without any query.
TEST(ExecInsertTest, OwnAnchors) {
  zrtest::FreshLoop loop;
  const std::string anchor = "Type=Anchor\nPosition=1\n";
  const std::string remoteSrc = "Type=Anchor\nTAnchor=Src\nRemoteID=0x0a000007 0x00000003\n";
  Session s(expect(76, 740, {i(1), u(5), u(6), fakedb::s(anchor), fakedb::s("")}) +
            reply(76, 740, {i(0), i(50)}) +
            expect(13, 740, {i(1), u(0), u(6), fakedb::s(remoteSrc), fakedb::s("")}) +
            reply(13, 740, {i(0), i(51)}) + expect(10, 740, {fakedb::s("Name=nothing")}) +
            reply(10, 740, {u(1), i(0), fakedb::s("")}) + expect(10, 740, {fakedb::s("Keyword=")}) +
            reply(10, 740, {u(1), i(0), fakedb::s("")}) +
            expect(13, 740, {i(2), u(5), u(0), fakedb::s(anchor), fakedb::s("nothing")}) +
            reply(13, 740, {i(0), i(52)}) +
            // A hint holding query operators is never pasted into a query.
            expect(13, 740, {i(2), u(5), u(0), fakedb::s(anchor), fakedb::s("docs x||Name=*")}) +
            reply(13, 740, {i(0), i(53)}));
  ASSERT_TRUE(s.ok);
  s.run(s.ready(740) +
        s.wire.request(1, 85, Wire::str(anchor) + Wire::str("Doc=0x00000005\nDest=0x00000006\n")) +
        s.wire.request(2, 32, Wire::str(remoteSrc) + Wire::str("Dest=0x00000006\n")) +
        s.wire.request(3, 32, Wire::str(anchor) + Wire::str("Doc=0x00000005\nHint=nothing\n")) +
        s.wire.request(4, 32,
                       Wire::str(anchor) + Wire::str("Doc=0x00000005\nHint=docs x||Name=*\n")));
  ASSERT_EQ(s.reply().code, 25);
  for (uint32_t id : {50u, 51u, 52u, 53u}) {
    Wire::Reply r = s.reply();
    EXPECT_EQ(s.wire.getI32(r), 0);
    EXPECT_EQ(s.wire.getU32(r), id);
  }
  EXPECT_EQ(s.finish(), "ok");
}

// Parameters refused before anything is asked of any server.
TEST(ExecInsertTest, RefusedParameters) {
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  s.reader->oidMap().setDistributed();
  const uint32_t remote = s.reader->oidMap().toLocal(GlobalOid(0x0a000007, 4));
  const uint32_t other = s.reader->oidMap().toLocal(GlobalOid(0x0a000008, 4));
  const std::string rec = Wire::str("Type=Anchor\n");
  const std::string remoteText = kvsexec::idText(remote).chars();
  const std::string otherText = kvsexec::idText(other).chars();
  struct Case {
    const char* what;
    std::string args;
    int32_t err;
  } cases[] = {
      {"empty record", Wire::str("") + Wire::str("Parent=0x00000001\n"), 5},
      {"unknown document", rec + Wire::str("Doc=0x00000077\nDest=0x00000001\n"), 38},
      {"unknown parent", rec + Wire::str("Parent=0x00000077\n"), 38},
      {"loopback host", rec + Wire::str("Doc=0x00000001\nHost=127.0.0.1\nRDest=0x00000004\n"), 38},
      {"broadcast host", rec + Wire::str("Doc=0x00000001\nHost=255.1.2.3\nRDest=0x00000004\n"), 38},
      {"host without destination", rec + Wire::str("Doc=0x00000001\nHost=192.0.2.77\n"), 37},
      {"remote destination 0",
       rec + Wire::str("Doc=0x00000001\nHost=192.0.2.77\nRDest=0x00000000\n"), 38},
      {"destination id 0", rec + Wire::str("Doc=0x00000001\nGDest=0x00000000 0x00000000\n"), 38},
      {"link from another server", rec + Wire::str("Src=" + remoteText + "\n"), 37},
      {"link to another server", rec + Wire::str("Src=0x00000001\nDest=" + remoteText + "\n"), 37},
      {"anchor of a remote document to a third server",
       rec + Wire::str("Doc=" + remoteText + "\nDest=" + otherText + "\n"), 37},
  };
  std::string requests = s.ready(740 | kDistributed);
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k)
    requests += s.wire.request(static_cast<uint32_t>(k + 1), 32, cases[k].args);
  // A request queued before a break: answered 36.
  KvsRequest* broken = new KvsRequest(99, 32);
  broken->executor = &KVSReader::call_r_InsertObject;
  broken->text1 = "Type=Anchor\n";
  broken->broken = true;
  s.send(requests);
  ASSERT_TRUE(zrtest::runUntil(
      [&] {
        return s.reader->queue().count() == static_cast<int32_t>(sizeof cases / sizeof cases[0]);
      },
      20.0));
  s.reader->enqueue(broken);
  s.run("");
  ASSERT_EQ(s.reply().code, 25);
  for (const Case& c : cases) {
    Wire::Reply r = s.reply();
    EXPECT_EQ(s.wire.getI32(r), c.err) << c.what;
    EXPECT_EQ(Wire::rest(r), "") << c.what;
  }
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, 99u);
  EXPECT_EQ(s.wire.getI32(r), 36);
  EXPECT_EQ(s.finish(), "ok");
}

// Records by id come back sorted by id as unsigned numbers with one entry
// per id: ids above the signed range last, and a dummy that stands for the
// same object as another record does not add a second entry.
TEST(ExecRecordsTest, SortedUnsignedOneEntryPerId) {
  const uint32_t big = 0x80000005u;
  {
    SCOPED_TRACE("default-server mode");
    zrtest::FreshLoop loop;
    OwnAddress own;
    const std::string bigRec = "ObjectID=0x80000005\nTitle=en:Big\n";
    const std::string smallRec = "ObjectID=0x00000009\nTitle=en:Small\n";
    // A signed sort would put the big id first.
    Session s(
        expect(4, 740, {i(1), a({9, big})}) +
        reply(4, 740,
              {i(2), i(9), i(static_cast<int32_t>(big)), i(static_cast<int32_t>(smallRec.size())),
               i(static_cast<int32_t>(bigRec.size())), fakedb::s(smallRec + bigRec)}));
    ASSERT_TRUE(s.ok);
    s.run(s.ready(740) + s.wire.request(1, 11, s.wire.u32(1) + s.wire.ids({big, 9})));
    ASSERT_EQ(s.reply().code, 25);
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, 11);
    EXPECT_EQ(s.wire.getI32(r), 0);
    EXPECT_EQ(idsOf(s.wire, r), (std::vector<uint32_t>{9, big}));
    const std::string b2 = smallRec + "GOid=0xc000020a 0x00000009\n";
    const std::string a2 = bigRec + "GOid=0xc000020a 0x80000005\n";
    EXPECT_EQ(s.wire.getU32(r), b2.size());
    EXPECT_EQ(s.wire.getU32(r), a2.size());
    EXPECT_EQ(s.wire.getStr(r), b2 + a2);
    EXPECT_EQ(s.finish(), "ok");
  }
}

// Object stats come in batches, and the own ids of a request can stand
// under two server words (0 and a server id that is no own address, as for
// a database on another host): the later batch then holds smaller and
// repeated ids. Each record still goes with its own id, the first of a
// repeated id counts, and the ids ascend.
TEST(ExecRecordsTest, ObjectStatsPairEachRecordWithItsId) {
  zrtest::FreshLoop loop;
  kvsopstest::SettingsScope settings(200, 1);  // two ids a batch
  const uint32_t other = kvsopstest::kServerId;
  ASSERT_FALSE(ServerSettings::instance().ownAddresses.contains(ObjectID(other)));
  const std::string r3 = "ObjectID=0x00000003\nRights=r\n", r9 = "ObjectID=0x00000009\nRights=rw\n",
                    r12 = "ObjectID=0x0000000c\nLocked=anna\n",
                    again9 = "ObjectID=0x00000009\nRights=x\n";
  Session s(expect(40, 740, {a({9, 12})}) + reply(40, 740, dbtest::records({9, 12}, {r9, r12})) +
            expect(40, 740, {a({3, 9})}) + reply(40, 740, dbtest::records({3, 9}, {r3, again9})));
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t l9 = map.toLocal(GlobalOid(0, 9)), l12 = map.toLocal(GlobalOid(0, 12));
  const uint32_t o3 = map.toLocal(GlobalOid(other, 3)), o9 = map.toLocal(GlobalOid(other, 9));
  s.run(s.ready(740 | kDistributed) + s.wire.request(1, 49, s.wire.ids({o9, l12, o3, l9})));
  ASSERT_EQ(s.reply().code, 25);
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.code, 49);
  EXPECT_EQ(s.wire.getI32(r), 0);
  EXPECT_EQ(idsOf(s.wire, r), (std::vector<uint32_t>{3, 9, 12}));
  EXPECT_EQ(s.wire.getU32(r), r3.size());
  EXPECT_EQ(s.wire.getU32(r), r9.size());
  EXPECT_EQ(s.wire.getU32(r), r12.size());
  EXPECT_EQ(s.wire.getStr(r), r3 + r9 + r12);
  EXPECT_EQ(Wire::rest(r), "");
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace exectest
