// The insertion executors (14 documents, 15 anchors, 16 links, 17
// collections) and the text exchanges (28 documents, 75 versions) in
// process: the client through the framing client, the database the
// scripted fake (every request checked byte for byte, nothing unexpected
// allowed), and where text is stored the document cache and full-text
// stand-ins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/doccache/common/storedpath.h"
#include "common/doccache/stub/dcstub.h"
#include "kit/capture.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "kit/seekwell.h"
#include "kit/stashkeep.h"
#include "server/kvserver/sessionkit.h"

namespace insertiontest {
namespace {

using namespace fakedb;
using sessionkit::runExecutor;
using sessionkit::Session;
using sessionkit::Wire;
typedef std::vector<std::string> Fields;

const uint32_t kB = 0xc000020bu;  // another server
const uint32_t kC = 0xc000020cu;  // 192.0.2.12: nothing listens there

std::string str(const RString& r) {
  return std::string(r.chars(), static_cast<size_t>(r.length()));
}

// One database request and its reply.
std::string db(int32_t code, const Fields& args, const Fields& answer) {
  return expect(code, 740, args) + reply(code, 740, answer);
}

// The stand-in numbers stored texts from 1.
std::string lrnText(uint32_t n) { return str(LRN(n, -1).toString()); }

std::string record(uint32_t id, const std::string& more) {
  char head[32];
  std::snprintf(head, sizeof head, "ObjectID=0x%08x\n", id);
  return head + more;
}

// The requests as a client writes them.
std::string insDoc(const Wire& w, uint32_t ref, uint32_t parent, const std::string& rec,
                   const std::string& text) {
  return w.request(ref, 14, w.u32(parent) + Wire::str(rec) + Wire::str(text));
}
std::string editText(const Wire& w, uint32_t ref, int32_t code, uint32_t doc,
                     const std::string& oldPath, const std::string& text) {
  return w.request(ref, code, w.u32(doc) + Wire::str(oldPath) + Wire::str("") + Wire::str(text));
}

// The next reply: its number, code and error; the rest is left.
Wire::Reply next(Session& s, uint32_t ref, int32_t code, int32_t err) {
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, ref);
  EXPECT_EQ(r.code, code);
  EXPECT_EQ(s.wire.getI32(r), err);
  return r;
}
// A reply of the error alone.
void bare(Session& s, uint32_t ref, int32_t code, int32_t err) {
  Wire::Reply r = next(s, ref, code, err);
  EXPECT_EQ(r.pos, r.args.size()) << "ref " << ref;
}
// A reply of 0 and an id; the id.
uint32_t idOf(Session& s, uint32_t ref, int32_t code) {
  Wire::Reply r = next(s, ref, code, 0);
  const uint32_t id = s.wire.getU32(r);
  EXPECT_EQ(r.pos, r.args.size()) << "ref " << ref;
  return id;
}

// The document cache and full-text stand-ins (started unless told not to).
struct Stores {
  explicit Stores(bool fulltext = true) {
    ok = sk.start() && (!fulltext || sw.start());
    servers.dcRegistry = sk.registry();
    servers.ftPort = fulltext ? sw.port() : 1;
  }
  // The cache's recorded requests naming reference number n.
  int requestsNaming(int code, uint32_t n) const {
    int count = 0;
    for (const std::string& l : sk.requests(code))
      if (l.find(" lrn=" + std::to_string(n) + " ") != std::string::npos) ++count;
    return count;
  }
  // The stored text of reference number n ("" when it is not stored).
  std::string text(uint32_t n) const {
    DcStubPtr stub = new DcStub("", RString(sk.registry().c_str()), false, 5, true);
    ZRDcHeader header;
    RString data;
    if (stub->get(header, data, LRN(n, -1), ZRRangeSpec()).failed()) return "";
    return str(data);
  }
  bool ok = false;
  zrtest::StashKeep sk;
  zrtest::Seekwell sw;
  sessionkit::StubServers servers;
};

}  // namespace

// The opening of every executor, answered without the database, the cache
// or another server: an unmapped id 38 (before the break), the break 36,
// an empty record, old path or new text 5; then an unidentified session 1
// (the document insertion asks no identification), a text exchange of
// another server's document 1, a link with a part on another server 26.
// Each answer carries the error alone; the tag goes to the log first.
TEST(InsertionFrameTest, AnswersWithoutTheDatabase) {
  const GlobalOid own(0, 5);
  const GlobalOid other(kB, 9);
  struct Case {
    int32_t code;
    bool known;
    bool broken;
    bool identified;
    GlobalOid object;
    GlobalOid object2;
    const char* text1;
    const char* text3;
    int32_t err;
  } cases[] = {
      {14, false, true, true, own, own, "Type=Document\n", "", 38},
      {15, false, false, true, own, own, "Type=Anchor\n", "", 38},
      {16, false, true, true, own, own, "Type=Link\n", "", 38},
      {17, false, false, true, own, own, "Type=Collection\n", "", 38},
      {28, false, true, true, own, own, "p", "t", 38},
      {75, false, false, true, own, own, "p", "t", 38},
      {14, true, true, true, own, own, "Type=Document\n", "", 36},
      {15, true, true, true, other, own, "Type=Anchor\n", "", 36},
      {16, true, true, true, own, own, "Type=Link\n", "", 36},
      {17, true, true, true, own, own, "Type=Collection\n", "", 36},
      {28, true, true, true, own, own, "p", "t", 36},
      {75, true, true, true, own, own, "p", "t", 36},
      {14, true, false, true, other, own, "", "", 5},
      {15, true, false, true, own, own, "", "", 5},
      {16, true, false, true, own, own, "", "", 5},
      {17, true, false, false, other, own, "", "", 5},
      {28, true, false, true, own, own, "", "t", 5},
      {28, true, false, true, own, own, "p", "", 5},
      {75, true, false, true, other, own, "", "t", 5},
      {15, true, false, false, own, own, "Type=Anchor\n", "", 1},
      {16, true, false, false, own, own, "Type=Link\n", "", 1},
      {17, true, false, false, own, own, "Type=Collection\n", "", 1},
      {28, true, false, false, own, own, "p", "t", 1},
      {75, true, false, false, own, own, "p", "t", 1},
      {28, true, false, true, other, own, "p", "t", 1},
      {75, true, false, true, other, own, "p", "t", 1},
      {16, true, false, true, other, own, "Type=Link\n", "", 26},
      {16, true, false, true, own, other, "Type=Link\n", "", 26},
      {16, true, false, false, other, GlobalOid(0, 0), "Type=Link\n", "", 26},
  };
  zrtest::FreshLoop loop;
  Session s;  // no database request at all
  ASSERT_TRUE(s.ok);
  zrtest::StderrCapture log;
  uint32_t ref = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.code << " case " << ref);
    KvsRequest q(ref, c.code);
    q.idsKnown = c.known;
    q.object = c.object;
    q.object2 = c.object2;
    q.text1 = c.text1;
    q.text3 = c.text3;
    s.reader->setBreakFlag(c.broken);
    s.reader->identified = c.identified;
    runExecutor(*s.reader, &q);
    bare(s, ref, c.code, c.err);
    ++ref;
  }
  EXPECT_EQ(s.finish(), "ok");
  const std::string text = log.text();
  for (const char* tag : {"TIDO ", "TIAN ", "TILI ", "TICO ", "TNTX ", "TEVN "})
    EXPECT_NE(text.find(tag), std::string::npos) << tag;
}

// Under an object of a server that cannot be reached: documents and
// collections 34, anchors 7; the database is never asked.
TEST(InsertionFrameTest, UnreachableServer) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  s.reader->identified = true;
  const std::pair<int32_t, int32_t> cases[] = {{14, 34}, {17, 34}, {15, 7}};
  uint32_t ref = 1;
  for (const auto& c : cases) {
    KvsRequest q(ref, c.first);
    q.idsKnown = true;
    q.object = GlobalOid(kC, 9);
    q.text1 = "Type=Document\n";
    q.text2 = "a text";
    ns.inside([&] { runExecutor(*s.reader, &q); });
    bare(s, ref, c.first, c.second);
    ++ref;
  }
  EXPECT_EQ(s.finish(), "ok");
}

// A document without text: the database inserts it, then its open links
// are resolved (three ids of a kind in one request, seven in slices of 3,
// 3, 1; none for a user's or a group's record), and the client gets the
// local id of the new object; the parent is not locked, the full-text
// server not asked. A refusal of the insertion or of the open links
// answers the database's error. A text without a reachable cache answers
// the cache's error and releases the parent it locked.
TEST(InsDocTest, WithoutTextOpenLinksAndLocalIds) {
  zrtest::FreshLoop loop;
  zrtest::Seekwell fulltext;
  ASSERT_TRUE(fulltext.start());
  sessionkit::StubServers servers;  // no cache
  servers.ftPort = fulltext.port();
  const std::string doc = "Type=Document\nName=plain\n";
  const std::string user = "Type=User\nTType=User\nUName=u\n";
  const std::string group = "Type=Group\nTType=Group\nUName=g\n";
  const std::string script =
      db(12, {u(5), s(doc)}, {i(0), i(40)}) +
      db(81, {u(40), u(1)}, {i(0), i(3), i(8), i(9), i(10)}) +
      db(82, {u(40), u(1), a({8, 9, 10})}, {i(0)}) +
      db(81, {u(40), u(2)}, {i(0), i(7), i(11), i(12), i(13), i(14), i(15), i(16), i(17)}) +
      db(82, {u(40), u(2), a({11, 12, 13})}, {i(0)}) +
      db(82, {u(40), u(2), a({14, 15, 16})}, {i(0)}) + db(82, {u(40), u(2), a({17})}, {i(0)}) +
      db(81, {u(40), u(3)}, {i(0), i(0)}) +
      // a user and a group: no open links
      db(12, {u(5), s(user)}, {i(0), i(41)}) + db(12, {u(5), s(group)}, {i(0), i(43)}) +
      // refused
      db(12, {u(5), s(doc)}, {i(19)}) +
      // the open links refused: the document stays, the error is answered
      db(12, {u(5), s(doc)}, {i(0), i(42)}) + db(81, {u(42), u(1)}, {i(0), i(2), i(20), i(21)}) +
      db(82, {u(42), u(1), a({20, 21})}, {i(9)}) +
      // with text, but the cache cannot be found: the parent's lock goes
      db(27, {u(5)}, {i(0), s(record(5, "Type=Collection\n"))}) + db(28, {u(5)}, {i(0)});
  Session s(script, 'l', servers);
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t parent = map.toLocal(GlobalOid(0, 5));
  const Wire& w = s.wire;
  s.run(insDoc(w, 1, parent, doc, "") + insDoc(w, 2, parent, user, "") +
        insDoc(w, 3, parent, group, "") + insDoc(w, 4, parent, doc, "") +
        insDoc(w, 5, parent, doc, "") + insDoc(w, 6, parent, doc, "some text"));
  EXPECT_EQ(idOf(s, 1, 14), map.toLocal(GlobalOid(0, 40)));
  EXPECT_EQ(idOf(s, 2, 14), map.toLocal(GlobalOid(0, 41)));
  EXPECT_EQ(idOf(s, 3, 14), map.toLocal(GlobalOid(0, 43)));
  bare(s, 4, 14, 19);
  bare(s, 5, 14, 9);
  bare(s, 6, 14, DcError(DcErrorBase::kNoConnection).value());
  EXPECT_EQ(s.finish(), "ok");
  EXPECT_TRUE(fulltext.lines().empty());
}

// A document with text: the parent is locked, the text stored, the record
// sent with "Path=" and the cache's number and "ZR_Checksum=", the open
// links resolved, the new record indexed and the parent unlocked, unless
// the client holds that lock itself.
TEST(InsDocTest, WithTextStoresIndexesAndUnlocks) {
  zrtest::FreshLoop loop;
  Stores stores;
  ASSERT_TRUE(stores.ok);
  const std::string doc = "Type=Document\nDocumentType=text\nName=d\n";
  const std::string text1 = "the first text", text2 = "the second text";
  auto sent = [&](uint32_t n, const std::string& text) {
    return doc + "\nPath=" + lrnText(n) + "\nZR_Checksum=" + zrtest::StashKeep::checksumOf(text);
  };
  const std::string noLinks = db(81, {u(40), u(1)}, {i(0), i(0)}) +
                              db(81, {u(40), u(2)}, {i(0), i(0)}) +
                              db(81, {u(40), u(3)}, {i(0), i(0)});
  const std::string parent = record(5, "Type=Collection\n");
  const std::string script =
      db(27, {u(5)}, {i(0), s(parent)}) + db(12, {u(5), s(sent(1, text1))}, {i(0), i(40)}) +
      noLinks + db(3, {u(40)}, {i(0), s(record(40, doc))}) + db(28, {u(5)}, {i(0)}) +
      // the client's own lock on 5 stays
      db(27, {u(5)}, {i(0), s(parent)}) + db(12, {u(5), s(sent(2, text2))}, {i(0), i(40)}) +
      noLinks + db(3, {u(40)}, {i(0), s(record(40, doc))});
  Session s(script, 'l', stores.servers);
  ASSERT_TRUE(s.ok);
  for (uint32_t ref : {1u, 2u}) {
    KvsRequest q(ref, 14);
    q.idsKnown = true;
    q.object = GlobalOid(0, 5);
    q.text1 = doc.c_str();
    q.text2 = (ref == 1 ? text1 : text2).c_str();
    if (ref == 2) s.reader->lockList.insert(ObjectID(5u));
    s.reader->r_InsDoc(&q);
    EXPECT_EQ(idOf(s, ref, 14), 40u);
  }
  EXPECT_TRUE(s.reader->lockList.contains(ObjectID(5u)));
  EXPECT_EQ(s.finish(), "ok");
  EXPECT_EQ(stores.text(1), text1);
  EXPECT_EQ(stores.text(2), text2);
  EXPECT_EQ(stores.sw.count("16"), 2);
}

// After the parent is locked every failure releases it: the refused
// insertion takes the stored text out of the cache again; refused open
// links leave document and text; an unreadable new record or a full-text
// server that cannot be reached only keep the index entry away.
TEST(InsDocTest, WithTextFailuresReleaseTheParent) {
  zrtest::FreshLoop loop;
  Stores stores(false);
  ASSERT_TRUE(stores.ok);
  const std::string doc = "Type=Document\nDocumentType=text\n";
  const std::string text = "a text";
  auto sent = [&](uint32_t n) {
    return doc + "\nPath=" + lrnText(n) + "\nZR_Checksum=" + zrtest::StashKeep::checksumOf(text);
  };
  const std::string noLinks = db(81, {u(41), u(1)}, {i(0), i(0)}) +
                              db(81, {u(41), u(2)}, {i(0), i(0)}) +
                              db(81, {u(41), u(3)}, {i(0), i(0)});
  const std::string lock = db(27, {u(5)}, {i(0), s(record(5, "Type=Collection\n"))});
  const std::string unlock = db(28, {u(5)}, {i(0)});
  const std::string script =
      // the lock refused: nothing stored
      db(27, {u(5)}, {i(19)}) +
      // the insertion refused
      lock + db(12, {u(5), s(sent(1))}, {i(13)}) + unlock +
      // the open links refused
      lock + db(12, {u(5), s(sent(2))}, {i(0), i(41)}) + db(81, {u(41), u(1)}, {i(9), i(0)}) +
      unlock +
      // the new record unreadable
      lock + db(12, {u(5), s(sent(3))}, {i(0), i(41)}) + noLinks + db(3, {u(41)}, {i(8)}) + unlock +
      // no full-text server
      lock + db(12, {u(5), s(sent(4))}, {i(0), i(41)}) + noLinks +
      db(3, {u(41)}, {i(0), s(record(41, doc))}) + unlock;
  Session s(script, 'l', stores.servers);
  ASSERT_TRUE(s.ok);
  const Wire& w = s.wire;
  std::string requests;
  for (uint32_t ref = 1; ref <= 5; ++ref) requests += insDoc(w, ref, 5, doc, text);
  s.run(requests);
  bare(s, 1, 14, 19);
  bare(s, 2, 14, 13);
  bare(s, 3, 14, 9);
  EXPECT_EQ(idOf(s, 4, 14), 41u);
  EXPECT_EQ(idOf(s, 5, 14), 41u);
  EXPECT_EQ(s.finish(), "ok");
  EXPECT_EQ(stores.text(1), "");
  EXPECT_EQ(stores.requestsNaming(ProtocolBase::kREMOVE, 1), 1);
  for (uint32_t n = 2; n <= 4; ++n) EXPECT_EQ(stores.text(n), text) << n;
  EXPECT_EQ(stores.sk.requests(ProtocolBase::kREMOVE).size(), 1u);
}

// While the cache is frozen, the document insertion and the text exchange
// ask again after each pause: the insertion succeeds once the cache is
// thawed; a break meanwhile answers 36, the insertion's parent released
// and nothing changed.
TEST(InsDocTest, FrozenCacheWaitsUntilThawOrBreak) {
  sessionkit::FreezeRetry shortPause(50);
  const std::string doc = "Type=Document\n";
  const std::string text = "after the thaw";
  const std::string lock = db(27, {u(5)}, {i(0), s(record(5, "Type=Collection\n"))});
  const std::string unlock = db(28, {u(5)}, {i(0)});
  struct Case {
    const char* name;
    int32_t code;
    bool thaw;
    std::string script;
  } cases[] = {
      {"insertion thawed", 14, true,
       lock +
           db(12,
              {u(5), s(doc + "\nPath=" + lrnText(1) +
                       "\nZR_Checksum=" + zrtest::StashKeep::checksumOf(text))},
              {i(0), i(40)}) +
           db(81, {u(40), u(1)}, {i(0), i(0)}) + db(81, {u(40), u(2)}, {i(0), i(0)}) +
           db(81, {u(40), u(3)}, {i(0), i(0)}) + db(3, {u(40)}, {i(0), s(record(40, doc))}) +
           unlock},
      {"insertion broken off", 14, false, lock + unlock},
      {"text exchange broken off", 28, false,
       db(3, {u(5)}, {i(0), s(record(5, doc + "Path=old.doc\n"))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::FreshLoop loop;
    Stores stores(false);
    ASSERT_TRUE(stores.ok);
    Session s(c.script, 'l', stores.servers);
    ASSERT_TRUE(s.ok);
    s.reader->identified = true;
    DcStubPtr admin = new DcStub("", RString(stores.sk.registry().c_str()), false, 5, true);
    int32_t count = 0;
    ASSERT_TRUE(admin->freezeLocal(count).ok());
    const std::string breakRequest = s.wire.request(2, 42, "");
    const int client = s.client;
    zrtest::Later later(
        50, [&] { return !stores.sk.requests(ProtocolBase::kPUT).empty(); },
        [&] {
          if (c.thaw) {
            EXPECT_TRUE(admin->thawLocal(count).ok());
          } else {
            EXPECT_EQ(::write(client, breakRequest.data(), breakRequest.size()),
                      static_cast<ssize_t>(breakRequest.size()));
          }
          ::shutdown(client, SHUT_WR);
        });
    s.send(c.code == 14 ? insDoc(s.wire, 1, 5, doc, text)
                        : editText(s.wire, 1, 28, 5, "old.doc", text));
    s.reader->run();
    ::shutdown(s.server, SHUT_WR);
    if (c.thaw)
      EXPECT_EQ(idOf(s, 1, c.code), 40u);
    else
      bare(s, 1, c.code, 36);
    EXPECT_EQ(s.finish(), "ok");
    const size_t attempts = stores.sk.requests(ProtocolBase::kPUT).size();
    EXPECT_GE(attempts, c.thaw ? 2u : 1u);
    EXPECT_EQ(stores.text(1), c.thaw ? text : "");
  }
}

// The text exchange of a document (28) or a version (75): the change text
// byte for byte (the old path out, the new number in, an old checksum out,
// the new one in), the index exchanged for an old cache number and
// inserted for any other old path (traced under the executor's own name),
// the old text taken out of the cache.
TEST(EditTextTest, ChangeTextIndexAndOldText) {
  struct Case {
    const char* name;
    int32_t code;
    bool oldIsLrn;
    std::string oldChecksumLine;
    const char* indexTrace;
  } cases[] = {
      {"document, cache number and checksum", 28, true, "ZR_Checksum=abc\n",
       "KVSReader::r_EditText(): got a valid old path. exchanging in ft."},
      {"document, stored-file path", 28, false, "",
       "KVSReader::r_EditText(): empty or invalid (dummy?) old path. inserting into ft."},
      {"version, cache number", 75, true, "",
       "KVSReader::r_EditVersion(): got a valid old path. exchanging in ft."},
  };
  const std::string fresh = "the new text";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::FreshLoop loop;
    Stores stores;
    ASSERT_TRUE(stores.ok);
    std::string oldPath = "stored.doc";
    uint32_t newNumber = 1;
    if (c.oldIsLrn) {
      DcStubPtr stub = new DcStub("", RString(stores.sk.registry().c_str()), false, 5, true);
      LRN old;
      RString sum;
      ASSERT_TRUE(stub->put(RString("old text"), 0, old, sum).ok());
      oldPath = str(old.toString());
      newNumber = 2;
    }
    const std::string before =
        record(5, "DocumentType=text\nPath=" + oldPath + "\n" + c.oldChecksumLine);
    std::string change = "rem Path=" + oldPath + "\nadd Path=" + lrnText(newNumber);
    if (!c.oldChecksumLine.empty()) change += "\nrem ZR_Checksum=abc";
    change += "\nadd ZR_Checksum=" + zrtest::StashKeep::checksumOf(fresh);
    const std::string after = record(5, "DocumentType=text\nPath=" + lrnText(newNumber) + "\n");
    Session s(db(3, {u(5)}, {i(0), fakedb::s(before)}) +
                  db(c.code == 28 ? 26 : 65, {u(5), fakedb::s(change)}, {i(0)}) +
                  db(3, {u(5)}, {i(0), fakedb::s(after)}),
              'l', stores.servers);
    ASSERT_TRUE(s.ok);
    s.reader->identified = true;
    {
      zrtest::VerboseScope verbose(1);
      zrtest::StderrCapture traces;
      s.run(editText(s.wire, 1, c.code, 5, oldPath, fresh));
      EXPECT_NE(traces.text().find(std::string(c.indexTrace) + "\n"), std::string::npos)
          << traces.text();
    }
    bare(s, 1, c.code, 0);
    EXPECT_EQ(s.finish(), "ok");
    EXPECT_EQ(stores.text(newNumber), fresh);
    EXPECT_EQ(stores.sw.count("18"), c.oldIsLrn ? 1 : 0);
    EXPECT_EQ(stores.sw.count("16"), c.oldIsLrn ? 0 : 1);
    if (c.oldIsLrn) {
      EXPECT_EQ(stores.text(1), "");
    }
    EXPECT_EQ(stores.sk.requests(ProtocolBase::kREMOVE).size(), c.oldIsLrn ? 1u : 0u);
  }
}

// Refusals of the text exchange: an unreadable document answers the
// database's error; an old path that differs from the first stored "Path="
// (also when there is none) answers 9 and stores nothing; a refused change
// answers the database's error and takes the new text out of the cache
// again; an unreadable changed record still answers 0.
TEST(EditTextTest, Refusals) {
  zrtest::FreshLoop loop;
  Stores stores;
  ASSERT_TRUE(stores.ok);
  const std::string fresh = "new";
  const std::string doc = record(5, "DocumentType=text\nPath=first.doc\nPath=second.doc\n");
  auto change = [&](uint32_t n) {
    return "rem Path=first.doc\nadd Path=" + lrnText(n) +
           "\nadd ZR_Checksum=" + zrtest::StashKeep::checksumOf(fresh);
  };
  const std::string script = db(3, {u(5)}, {i(0x12)}) + db(3, {u(5)}, {i(0), s(doc)}) +
                             db(3, {u(5)}, {i(0), s(record(5, "DocumentType=text\n"))}) +
                             db(3, {u(5)}, {i(0), s(doc)}) + db(26, {u(5), s(change(1))}, {i(19)}) +
                             db(3, {u(5)}, {i(0), s(doc)}) + db(26, {u(5), s(change(2))}, {i(0)}) +
                             db(3, {u(5)}, {i(8)});
  Session s(script, 'l', stores.servers);
  ASSERT_TRUE(s.ok);
  s.reader->identified = true;
  const Wire& w = s.wire;
  s.run(editText(w, 1, 28, 5, "first.doc", fresh) + editText(w, 2, 28, 5, "second.doc", fresh) +
        editText(w, 3, 28, 5, "x", fresh) + editText(w, 4, 28, 5, "first.doc", fresh) +
        editText(w, 5, 28, 5, "first.doc", fresh));
  bare(s, 1, 28, 0x12);
  bare(s, 2, 28, 9);
  bare(s, 3, 28, 9);
  bare(s, 4, 28, 19);
  bare(s, 5, 28, 0);
  EXPECT_EQ(s.finish(), "ok");
  EXPECT_EQ(stores.sk.requests(ProtocolBase::kPUT).size(), 2u);
  EXPECT_EQ(stores.text(1), "");
  EXPECT_EQ(stores.requestsNaming(ProtocolBase::kREMOVE, 1), 1);
  EXPECT_EQ(stores.text(2), fresh);
  EXPECT_EQ(stores.sw.count("16") + stores.sw.count("18"), 0);
}

// Anchors, collections and links of the own server, in distributed mode:
// each new object is answered with its local id, the link's too (the
// database's own id would name another object of the client's); a link
// may have no destination (id 0); refusals answer the database's error.
TEST(InsertOwnObjectsTest, LocalIdsAndRefusals) {
  zrtest::FreshLoop loop;
  const std::string anchor = "Type=Anchor\nPosition=0 1\n";
  const std::string coll = "Type=Collection\nName=c\n";
  const std::string link = "Type=Link\n";
  const std::string script = db(13, {i(0), u(7), u(0), s(anchor), s("")}, {i(0), i(60)}) +
                             db(13, {i(0), u(7), u(0), s(anchor), s("")}, {i(17)}) +
                             db(15, {u(5), s(coll)}, {i(0), i(61)}) +
                             db(15, {u(5), s(coll)}, {i(9)}) +
                             db(14, {u(60), u(7), u(0), s(link)}, {i(0), i(62)}) +
                             db(14, {u(60), u(0), u(0), s(link)}, {i(0), i(63)}) +
                             db(14, {u(60), u(7), u(0), s(link)}, {i(1)});
  Session s(script);
  ASSERT_TRUE(s.ok);
  s.reader->identified = true;
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t document = map.toLocal(GlobalOid(0, 7));
  const uint32_t parent = map.toLocal(GlobalOid(0, 5));
  const uint32_t source = map.toLocal(GlobalOid(0, 60));
  const uint32_t none = map.toLocal(GlobalOid(0, 0));
  const Wire& w = s.wire;
  auto one = [&](uint32_t ref, int32_t code, uint32_t id, const std::string& rec) {
    return w.request(ref, code, w.u32(id) + Wire::str(rec));
  };
  auto linkRequest = [&](uint32_t ref, uint32_t destination) {
    return w.request(ref, 16, w.u32(source) + w.u32(destination) + w.u32(0) + Wire::str(link));
  };
  s.run(one(1, 15, document, anchor) + one(2, 15, document, anchor) + one(3, 17, parent, coll) +
        one(4, 17, parent, coll) + linkRequest(5, document) + linkRequest(6, none) +
        linkRequest(7, document));
  EXPECT_EQ(idOf(s, 1, 15), source);
  bare(s, 2, 15, 17);
  EXPECT_EQ(idOf(s, 3, 17), map.toLocal(GlobalOid(0, 61)));
  bare(s, 4, 17, 9);
  const uint32_t newLink = idOf(s, 5, 16);
  EXPECT_EQ(newLink, map.toLocal(GlobalOid(0, 62)));
  EXPECT_NE(newLink, 62u);
  EXPECT_EQ(idOf(s, 6, 16), map.toLocal(GlobalOid(0, 63)));
  bare(s, 7, 16, 1);
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace insertiontest
