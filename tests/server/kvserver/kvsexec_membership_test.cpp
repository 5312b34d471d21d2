// Membership (31, 33), changes (27, 59, 74), deletion (37) and id mapping
// (43) in-process: the client through the framing client, the database the
// scripted fake (every request checked byte for byte), other servers
// session-server peers of the test's own in a network namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/netns.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvsopstest.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/sessionkit.h"

namespace membershiptest {
namespace {

using namespace fakedb;
using kvsopstest::idField;
using kvsopstest::objByQuery;
using kvsopstest::plainDeletion;
using kvsopstest::refusedDeletion;
using kvsopstest::SettingsScope;
using sessionkit::ConfigurationScope;
using sessionkit::runExecutor;
using sessionkit::Session;
using sessionkit::Wire;
using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

const uint32_t kS0 = 0xc0000209u;  // 192.0.2.9: nothing listens there
const uint32_t kS1 = 0xc000020bu;  // 192.0.2.11: the peer
const uint32_t kS2 = 0xc000020cu;  // 192.0.2.12: nothing listens there

typedef std::vector<GlobalOid> Globals;

GlobalOidList listOf(const Globals& ids) {
  GlobalOidList l;
  for (const GlobalOid& g : ids) l.insert(g);
  return l;
}

std::vector<uint32_t> range(uint32_t from, uint32_t to) {
  std::vector<uint32_t> v;
  for (uint32_t k = from; k <= to; ++k) v.push_back(k);
  return v;
}

// The next reply's error, checked for ref and code.
int32_t errorOf(Session& s, Wire::Reply& r, uint32_t ref, int32_t code) {
  r = s.reply();
  EXPECT_EQ(r.ref, ref);
  EXPECT_EQ(r.code, code);
  return s.wire.getI32(r);
}
std::vector<uint32_t> idsOf(Session& s, Wire::Reply& r) {
  std::vector<uint32_t> v(static_cast<size_t>(s.wire.getI32(r)));
  for (uint32_t& id : v) id = s.wire.getU32(r);
  EXPECT_EQ(r.pos, r.args.size());
  return v;
}
// The local ids of global ids, sorted as the reply sorts them.
std::vector<uint32_t> localIds(Session& s, const Globals& ids) {
  ObjIdArray a;
  for (const GlobalOid& g : ids) a.insert(ObjectID(s.reader->oidMap().toLocal(g)));
  std::vector<uint32_t> v;
  for (int32_t k = 0; k < a.count(); ++k) v.push_back(a[k].value());
  return v;
}

std::string db(int32_t code, const std::vector<std::string>& args,
               const std::vector<std::string>& answer) {
  return expect(code, 740, args) + reply(code, 740, answer);
}
// A database answer of ids (count, then the ids).
std::vector<std::string> idAnswer(const std::vector<uint32_t>& ids) {
  std::vector<std::string> f{i(static_cast<int32_t>(ids.size()))};
  for (uint32_t id : ids) f.push_back(u(id));
  return f;
}
std::string getObject(uint32_t id, const std::string& record) {
  return db(3, {u(id)}, {i(0), s(record)});
}
std::string getObjectFails(uint32_t id) { return db(3, {u(id)}, {i(8)}); }

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A peer answer of error and ids in the client form.
std::string peerIds(const KvPeer& p, int32_t err, const std::vector<uint32_t>& ids) {
  std::string out = p.i32(err) + p.i32(static_cast<int32_t>(ids.size()));
  for (uint32_t id : ids) out += p.u32(id);
  return out;
}
std::string peerList(const KvPeer& p, const std::vector<uint32_t>& ids) {
  std::string out = p.i32(static_cast<int32_t>(ids.size()));
  for (uint32_t id : ids) out += p.u32(id);
  return out;
}

}  // namespace

// The checks of every slot, answered without a database request, in their
// order: an unmapped id 38 (before the break), the break 36, an empty
// change 5, another server's object 37 and the text "DeleteObject" 23 for
// the changes. Membership answers carry an empty array; a broken mapping
// answers 36 without the id.
TEST(MembershipExecTest, FrameAnswersWithoutTheDatabase) {
  const GlobalOid own(0, 5);
  const GlobalOid other(0x0a000007u, 9);
  struct Case {
    int32_t code;
    bool known;
    bool broken;
    GlobalOid object;
    const char* text;
    int32_t err;
  } cases[] = {
      {31, false, true, own, "", 38},
      {33, false, false, own, "", 38},
      {31, true, true, own, "", 36},
      {33, true, true, own, "", 36},
      {37, false, true, own, "", 38},
      {37, true, true, own, "", 36},
      {43, true, true, other, "", 36},
      {27, false, true, own, "", 38},
      {59, false, false, own, "x", 38},
      {74, false, false, own, "x", 38},
      {27, true, true, own, "x", 36},
      {59, true, true, own, "x", 36},
      {74, true, true, own, "x", 36},
      {27, true, false, own, "", 5},
      {59, true, false, own, "", 5},
      {74, true, false, own, "", 5},
      {27, true, false, other, "x", 37},
      {59, true, false, other, "x", 37},
      {74, true, false, other, "x", 37},
      {27, true, false, own, "DeleteObject", 23},
      {59, true, false, own, "DeleteObject", 23},
      {74, true, false, own, "DeleteObject", 23},
  };
  zrtest::FreshLoop loop;
  Session s;  // no database request at all
  ASSERT_TRUE(s.ok);
  uint32_t ref = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.code << " case " << ref);
    KvsRequest q(ref, c.code);
    q.idsKnown = c.known;
    q.object = c.object;
    q.text1 = c.text;
    q.ids = listOf({own});
    q.ids2 = listOf({GlobalOid(0, 1)});
    s.reader->setBreakFlag(c.broken);
    runExecutor(*s.reader, &q);
    Wire::Reply r;
    EXPECT_EQ(errorOf(s, r, ref, c.code), c.err);
    if (c.code == 31 || c.code == 33) {
      EXPECT_TRUE(idsOf(s, r).empty());
    }
    EXPECT_EQ(r.pos, r.args.size());
    ++ref;
  }
  EXPECT_EQ(s.finish(), "ok");
}

// Through the decoder: an array naming an id twice makes the request
// unmapped (38, empty array, nothing asked), in either list.
TEST(MembershipExecTest, ARepeatedIdIsUnmapped) {
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  const Wire& w = s.wire;
  s.run(w.request(1, 33, w.ids({5, 6, 5}) + w.ids({1})) +
        w.request(2, 31, w.u32(0) + w.ids({5}) + w.ids({1, 1})));
  Wire::Reply r;
  EXPECT_EQ(errorOf(s, r, 1, 33), 38);
  EXPECT_TRUE(idsOf(s, r).empty());
  EXPECT_EQ(errorOf(s, r, 2, 31), 38);
  EXPECT_TRUE(idsOf(s, r).empty());
  EXPECT_EQ(s.finish(), "ok");
}

// This server's part of a cluster request goes in slices of MAXINCOLL ids
// (65 ids: 30, 30, 5), each with the whole second list, and the answers
// are united. Code 31 asks once: with its flag the database's flag 1 and
// the answer taken as the second list's ids, without it flag 0 and the
// first list's; answers come back as the session's local ids.
TEST(MembershipExecTest, OwnServerSlicesAndTheFlag) {
  SettingsScope settings(200, 30);
  const std::vector<uint32_t> a = range(1, 65);
  const std::string script =
      db(30, {idField(range(1, 30)), idField({100, 101})}, idAnswer({2, 4})) +
      db(30, {idField(range(31, 60)), idField({100, 101})}, idAnswer({31})) +
      db(30, {idField(range(61, 65)), idField({100, 101})}, idAnswer({65, 4})) +
      db(25, {i(1), idField({7, 8}), idField({100, 101})}, idAnswer({101})) +
      db(25, {i(0), idField({7, 8}), idField({100, 101})}, idAnswer({8}));
  zrtest::FreshLoop loop;
  Session s(script);
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  Globals all;
  for (uint32_t id : a) all.push_back(GlobalOid(0, id));
  const Globals colls = {GlobalOid(0, 100), GlobalOid(0, 101)};
  const Globals docs = {GlobalOid(0, 7), GlobalOid(0, 8)};
  uint32_t ref = 0;
  for (int32_t code : {33, 31, 31}) {
    KvsRequest q(++ref, code);
    q.idsKnown = true;
    q.flag = ref == 2;
    q.ids = listOf(code == 33 ? all : docs);
    q.ids2 = listOf(colls);
    runExecutor(*s.reader, &q);
  }
  Wire::Reply r;
  EXPECT_EQ(errorOf(s, r, 1, 33), 0);
  EXPECT_EQ(idsOf(s, r),
            localIds(s, {GlobalOid(0, 2), GlobalOid(0, 4), GlobalOid(0, 31), GlobalOid(0, 65)}));
  EXPECT_EQ(errorOf(s, r, 2, 31), 0);
  EXPECT_EQ(idsOf(s, r), localIds(s, {GlobalOid(0, 101)}));
  EXPECT_EQ(errorOf(s, r, 3, 31), 0);
  EXPECT_EQ(idsOf(s, r), localIds(s, {GlobalOid(0, 8)}));
  EXPECT_EQ(s.finish(), "ok");
}

// Several servers, walked in ascending order: this server through the
// database, another through its session server (one request with both
// parts), a server whose first-list part is empty not asked at all (nothing
// listens there), an unreachable one 34. A failure keeps the answers of
// the servers walked before it; so does a break that arrives while this
// server's database is asked: the next server is never asked.
TEST(MembershipExecTest, ServersInOrderAndFailures) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  SettingsScope settings(200, 30);
  std::unique_ptr<KvPeer> peer = roadkit::identifyingPeerAt(ns, roadkit::kAddress2);
  ASSERT_TRUE(peer);
  KvPeer* p = peer.get();
  // The peer's membership: object 0x21 lies in 0x2 (31 and 33); a request
  // naming object 0x22 fails with 12.
  auto answer = [p](int32_t code) {
    p->on(code, [p, code](const KvRequest& q) {
      const bool fails = q.body.find(p->u32(0x22)) != std::string::npos;
      std::string body;
      if (fails)
        body = p->i32(12) + p->i32(0);
      else if (code == 31 && q.body.substr(0, p->u32(1).size()) == p->u32(1))
        body = peerIds(*p, 0, {0x2});
      else
        body = peerIds(*p, 0, {0x21});
      return std::vector<KvReply>{{q.number, code, body}};
    });
  };
  answer(31);
  answer(33);
  const std::string script = db(30, {idField({5, 6}), idField({1})}, idAnswer({5})) +
                             db(25, {i(1), idField({5, 6}), idField({1})}, idAnswer({1})) +
                             db(30, {idField({5}), idField({1})}, idAnswer({5})) +
                             db(30, {idField({5}), idField({1})}, idAnswer({5})) +
                             db(30, {idField({5}), idField({1})}, idAnswer({5}));
  zrtest::FreshLoop loop;
  Session s(script);
  ASSERT_TRUE(s.ok);
  s.reader->oidMap().setDistributed();
  const Globals a = {GlobalOid(0, 5), GlobalOid(0, 6), GlobalOid(kS1, 0x20), GlobalOid(kS1, 0x21),
                     GlobalOid(kS2, 0x30)};
  const Globals b = {GlobalOid(0, 1), GlobalOid(kS0, 9), GlobalOid(kS1, 2), GlobalOid(kS2, 3)};
  struct Row {
    int32_t code;
    bool flag;
    Globals a, b;
    bool breakFirst;
    int32_t err;
    Globals answered;
  } rows[] = {
      {33, false, a, b, false, 34, {GlobalOid(0, 5), GlobalOid(kS1, 0x21)}},
      {31, true, a, b, false, 34, {GlobalOid(0, 1), GlobalOid(kS1, 2)}},
      {33, false, {GlobalOid(0, 5), GlobalOid(kS1, 0x22)}, b, false, 12, {GlobalOid(0, 5)}},
      {33, false, {GlobalOid(0, 5), GlobalOid(kS1, 0x21)}, b, true, 36, {GlobalOid(0, 5)}},
      // A server with no collection in the second list is not asked (nothing
      // listens there).
      {33,
       false,
       {GlobalOid(0, 5), GlobalOid(0xc0000208u, 0x50)},
       {GlobalOid(0, 1)},
       false,
       0,
       {GlobalOid(0, 5)}},
  };
  uint32_t ref = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row " << ref + 1);
    KvsRequest q(++ref, row.code);
    q.idsKnown = true;
    q.flag = row.flag;
    q.ids = listOf(row.a);
    q.ids2 = listOf(row.b);
    // A break waiting on the client connection is read while the
    // database is asked.
    s.reader->setBreakFlag(false);
    if (row.breakFirst) s.send(s.wire.request(100, 42, ""));
    ns.inside([&] { runExecutor(*s.reader, &q); });
    Wire::Reply r;
    EXPECT_EQ(errorOf(s, r, ref, row.code), row.err);
    EXPECT_EQ(idsOf(s, r), localIds(s, row.answered));
  }
  // The peer had the other server's parts, once per request that reached it.
  std::vector<std::string> bodies;
  for (const KvRequest& q : peer->requests())
    if (q.code == 31 || q.code == 33) bodies.push_back(q.body);
  EXPECT_EQ(bodies,
            (std::vector<std::string>{peerList(*p, {0x20, 0x21}) + peerList(*p, {2}),
                                      p->u32(1) + peerList(*p, {0x20, 0x21}) + peerList(*p, {2}),
                                      peerList(*p, {0x22}) + peerList(*p, {2})}));
  EXPECT_EQ(s.finish(), "ok");
}

// The change family on this server: a line naming exactly "Path" (after
// the database's own reading: "add Path=x", "add Path x", "rem Path", a
// second line after a backslash for 27 and 74 but not for 59) reads the
// object and is refused with 1 for a "text" document, passed on for any
// other (8 when the object cannot be read); a value that merely holds
// " Path=" and a first line "Path=x" (no command and name) are passed on
// unchecked. A refused change answers the database's error.
TEST(ChangeExecTest, ThePathRuleAsTheDatabaseReadsLines) {
  const std::string text = "ObjectID=0x00000005\nType=Document\nDocumentType=text\nPath=DC0x1\n";
  const std::string html = "ObjectID=0x00000006\nType=Document\nDocumentType=html\n";
  struct Row {
    const char* change;
    uint32_t object;
    bool checked;   // the record is read
    bool readable;  // and can be
    bool passed;    // the change goes to the database
    int32_t dbError;
    int32_t err;
  };
  const std::vector<Row> common = {
      {"add Path=x", 5, true, true, false, 0, 1},
      {"add Path x", 5, true, true, false, 0, 1},
      {"rem Path", 5, true, true, false, 0, 1},
      {"add Title=en:a\n rem  Path=DC0x1", 5, true, true, false, 0, 1},
      {"add Path=x", 6, true, true, true, 0, 0},
      {"add Path=x", 7, true, false, false, 0, 8},
      {"add Title=en:a Path=b", 5, false, false, true, 0, 0},
      {"Path=x", 5, false, false, true, 0, 0},
      {"add Pathname=x", 5, false, false, true, 0, 0},
      {"add Title=en:a", 5, false, false, true, 20, 20},
  };
  struct Kind {
    int32_t code;
    int32_t dbCode;
    bool backslashEndsLines;
  } kinds[] = {{27, 26, true}, {59, 50, false}, {74, 65, true}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(testing::Message() << "slot " << k.code);
    std::vector<Row> rows = common;
    // A backslash ends a line for 27 and 74 only.
    rows.push_back({"add Title=en:a\\add Path=x", 5, k.backslashEndsLines, k.backslashEndsLines,
                    !k.backslashEndsLines, 0, k.backslashEndsLines ? 1 : 0});
    std::string script;
    for (const Row& row : rows) {
      if (row.checked)
        script += row.readable ? getObject(row.object, row.object == 5 ? text : html)
                               : getObjectFails(row.object);
      if (row.passed) script += db(k.dbCode, {u(row.object), s(row.change)}, {i(row.dbError)});
    }
    zrtest::FreshLoop loop;
    Session ses(script);
    ASSERT_TRUE(ses.ok);
    uint32_t ref = 0;
    for (const Row& row : rows) {
      KvsRequest q(++ref, k.code);
      q.idsKnown = true;
      q.object = GlobalOid(0, row.object);
      q.text1 = row.change;
      runExecutor(*ses.reader, &q);
      Wire::Reply r;
      EXPECT_EQ(errorOf(ses, r, ref, k.code), row.err) << row.change;
      EXPECT_EQ(r.pos, r.args.size());
    }
    EXPECT_EQ(ses.finish(), "ok");
  }
}

// Deletion of an own object: without "poolupdate" straight through
// deleteObjectFt, its saved-configuration files left alone; refused write
// access 1. With it: the record read (1 when it cannot be), a dummy handed
// to the pool update, a real object asked whether it is on the surface,
// its saved configurations deleted with their files (0x10.010 is 16.8;
// failures passed over), then deleted, with the traces in their order.
TEST(DeleteExecTest, OwnObjectsWithAndWithoutPoolUpdate) {
  zrtest::TempDir dir;
  const std::string file5a = dir.path() + "/ZRConfiguration_0000005a.zrx";
  const std::string file5b = dir.path() + "/ZRConfiguration_0000005b.zrx";
  zrtest::writeFile(file5a, "saved");
  zrtest::writeFile(file5b, "saved");
  {
    SCOPED_TRACE("no pool update");
    ConfigurationScope config(false, dir.path());
    zrtest::FreshLoop loop;
    Session s(plainDeletion(5) + refusedDeletion(6) + plainDeletion(7, 17));
    ASSERT_TRUE(s.ok);
    const Wire& w = s.wire;
    s.run(w.request(1, 37, w.u32(5)) + w.request(2, 37, w.u32(6)) + w.request(3, 37, w.u32(7)));
    Wire::Reply r;
    EXPECT_EQ(errorOf(s, r, 1, 37), 0);
    EXPECT_EQ(errorOf(s, r, 2, 37), 1);
    EXPECT_EQ(errorOf(s, r, 3, 37), 17);
    EXPECT_EQ(s.finish(), "ok");
    EXPECT_TRUE(exists(file5a));
  }
  ConfigurationScope config(true, dir.path());
  const std::vector<std::string> entries = {"Name=a\nZR_Version=1.2\n", "Title=en:none\n",
                                            "ZR_Version=0x10.010\n"};
  std::vector<std::string> history{i(0), i(static_cast<int32_t>(entries.size()))};
  std::string all;
  for (const std::string& e : entries) {
    history.push_back(i(static_cast<int32_t>(e.size())));
    all += e;
  }
  history.push_back(s(all));
  const std::string real = "ObjectID=0x00000005\nType=Document\nDocumentType=collection\n";
  // The dummy's "RemoteID" names no usable server, so the pool update
  // sends no entry (its command carries the time of day).
  const std::string dummy = "ObjectID=0x00000008\nType=Document\nRemoteID=x\n";
  const std::string script =
      getObject(5, real) + db(24, {i(1), s("onSurface 0x00000005")}, {s("true")}) +
      db(24, {i(1), s("getRemoteSurface 0x00000005")}, {s("0x00000031\n")}) + getObjectFails(0x31) +
      db(63, {u(5)}, history) + db(62, {u(5), u(1), u(2)}, {i(0), i(0x5a)}) +
      db(62, {u(5), u(16), u(8)}, {i(8)}) + plainDeletion(5) +
      // A dummy: handed over itself, then deleted.
      getObject(8, dummy) + getObject(8, dummy) + plainDeletion(8) +
      // A real object that is not on the surface and has no history.
      getObject(6, "ObjectID=0x00000006\nType=Document\n") +
      db(24, {i(1), s("onSurface 0x00000006")}, {s("false")}) + db(63, {u(6)}, {i(8)}) +
      plainDeletion(6) +
      // Unreadable: 1, nothing deleted.
      getObjectFails(9);
  zrtest::FreshLoop loop;
  Session s(script);
  ASSERT_TRUE(s.ok);
  const Wire& w = s.wire;
  std::string text;
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture log;
    s.run(w.request(1, 37, w.u32(5)) + w.request(2, 37, w.u32(8)) + w.request(3, 37, w.u32(6)) +
          w.request(4, 37, w.u32(9)));
    text = log.text();
  }
  Wire::Reply r;
  EXPECT_EQ(errorOf(s, r, 1, 37), 0);
  EXPECT_EQ(errorOf(s, r, 2, 37), 0);
  EXPECT_EQ(errorOf(s, r, 3, 37), 0);
  EXPECT_EQ(errorOf(s, r, 4, 37), 1);
  EXPECT_EQ(s.finish(), "ok");
  EXPECT_FALSE(exists(file5a));
  EXPECT_TRUE(exists(file5b));
  size_t at = 0;
  for (const std::string& line : std::vector<std::string>{
           "TDOB: -> object to delete 0x00000000 0x00000005\n", "TDOB - POOLUPDATE\n",
           "TDOB - its a real object\n", "TDOB - is it on surface\n",
           "TDOB - command : onSurface 0x00000005\n", "TDOB - answer : true\n",
           "TDOB - entries in ToDo list", "TDOP - Configuration check\n",
           "KVSReader::r_DeleteConfiguration(): cid_filename: " + file5a + "\n",
           "TDOB - now DELETE the real object\n",
           "TDOB: -> object to delete 0x00000000 0x00000008\n", "TDOB - its a dummy object\n",
           "TDOB - entries in ToDo list", "TDOB - now DELETE the dummy object\n"}) {
    const size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " after " << at << "\n" << text;
    if (found != std::string::npos) at = found;
  }
}

// Another server's object goes through its local dummy (the first found,
// after the pool update of all of them when "poolupdate" is on); without a
// dummy 37, nothing deleted.
TEST(DeleteExecTest, AnotherServersObjectThroughItsDummy) {
  const GlobalOid far(kS1, 0x42);
  const std::string dummy = "ObjectID=0x00000011\nType=Document\nRemoteID=x\n";
  for (bool pool : {false, true}) {
    SCOPED_TRACE(pool ? "pool update" : "no pool update");
    ConfigurationScope config(pool);
    std::string script = objByQuery("RemoteID=0xc000020b 0x00000042", {0x11, 0x12});
    if (pool) script += getObject(0x11, dummy) + getObjectFails(0x12);
    script += plainDeletion(0x11) + objByQuery("RemoteID=0xc000020b 0x00000043", {});
    zrtest::FreshLoop loop;
    Session s(script);
    ASSERT_TRUE(s.ok);
    s.reader->oidMap().setDistributed();
    std::string text;
    {
      zrtest::VerboseScope verbose(1);
      zrtest::StderrCapture log;
      for (uint32_t ref : {1u, 2u}) {
        KvsRequest q(ref, 37);
        q.idsKnown = true;
        q.object = ref == 1 ? far : GlobalOid(kS1, 0x43);
        s.reader->r_DeleteObject(&q);
      }
      text = log.text();
    }
    Wire::Reply r;
    EXPECT_EQ(errorOf(s, r, 1, 37), 0);
    EXPECT_EQ(errorOf(s, r, 2, 37), 37);
    EXPECT_EQ(s.finish(), "ok");
    const size_t notLocal = text.find("TDOB  !OIDMap_->isLocal(gObj)\n");
    EXPECT_NE(notLocal, std::string::npos) << text;
    EXPECT_NE(text.find("TDOB - appropriate dummyobject found\n", notLocal), std::string::npos)
        << text;
    EXPECT_EQ(text.find("TDOB - POOLUPDATE\n") != std::string::npos, pool) << text;
    EXPECT_NE(text.find("TDOB - deleting of object on a remote server NOT IMPLEMENTED\n"),
              std::string::npos)
        << text;
  }
}

// The mapping of a global id: an address of the own-address list stands
// for this server; an unknown id gets the next local id, also when the
// request was broken off (36, no id sent), so the client's next mapping
// finds it.
TEST(MapIdExecTest, OwnAddressesAndTheMappingAfterABreak) {
  SettingsScope settings;
  const uint32_t added = 0x0a000009u;
  ServerSettings::instance().ownAddresses.insert(ObjectID(added));
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t own5 = map.toLocal(GlobalOid(0, 5));
  const GlobalOid far(0x0a000007u, 9);
  struct Row {
    GlobalOid asked;
    bool broken;
    int32_t err;
  } rows[] = {{GlobalOid(added, 5), false, 0}, {far, true, 36}, {far, false, 0}};
  const uint32_t next = map.nextLocal();
  uint32_t ref = 0;
  for (const Row& row : rows) {
    KvsRequest q(++ref, 43);
    q.object = row.asked;
    s.reader->setBreakFlag(row.broken);
    s.reader->r_mapId(&q);
  }
  ServerSettings::instance().ownAddresses.remove(ObjectID(added));
  const uint32_t expected[] = {own5, 0, next};
  for (uint32_t k = 1; k <= 3; ++k) {
    Wire::Reply r;
    EXPECT_EQ(errorOf(s, r, k, 43), rows[k - 1].err);
    if (rows[k - 1].err == 0) {
      EXPECT_EQ(s.wire.getU32(r), expected[k - 1]) << k;
    }
    EXPECT_EQ(r.pos, r.args.size()) << k;
  }
  GlobalOid back;
  ASSERT_TRUE(map.toGlobal(next, back));
  EXPECT_EQ(back, far);
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace membershiptest
