// The executors that insert, delete, purge and free versions (65, 66, 67,
// 82) and the children as records (81), in-process: the client through the
// framing client, the database the scripted fake (every request checked
// byte for byte, nothing unexpected allowed), saved configurations through
// an access of the test's own, other session servers the tests' peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "kit/capture.h"
#include "kit/kvpeer.h"
#include "kit/netns.h"
#include "kit/roadkit.h"
#include "kit/savedconf.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/kvsopstest.h"
#include "server/kvserver/sessionkit.h"

namespace versionopstest {
namespace {

using namespace fakedb;
using kvsopstest::getObjects;
using kvsopstest::objByQuery;
using kvsopstest::recordOf;
using sessionkit::runExecutor;
using sessionkit::ServerIdScope;
using sessionkit::Wire;
using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;
typedef sessionkit::Session Session;
typedef std::vector<std::string> Fields;

const uint32_t kOwn = 0xc000020au;   // 192.0.2.10
const uint32_t kConf = 0xff000042u;  // a saved configuration
const uint32_t kAny = 0xffffffffu;   // the experimental version's number

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}
std::string hex8(uint32_t v) { return str(kvsexec::idText(v)); }

// One database request and its reply.
std::string db(int32_t code, const Fields& args, const Fields& answer) {
  return expect(code, 740, args) + reply(code, 740, answer);
}
// The version history of sequence 5.
std::string history(const std::vector<uint32_t>& ids) {
  Fields f{i(0), i(static_cast<int32_t>(ids.size()))};
  for (uint32_t id : ids) f.push_back(i(static_cast<int32_t>(id)));
  return db(47, {u(5)}, f);
}
std::string versionRecord(uint32_t id, const std::string& number) {
  return recordOf(id, "Type=Document\nDocumentType=text\nZR_Version=" + number + "\n");
}
// A version's record read.
std::string version(uint32_t id, const std::string& number) {
  return db(3, {u(id)}, {i(0), s(versionRecord(id, number))});
}
// A version deleted by its own id and number.
std::string deleted(uint32_t id, uint32_t major, uint32_t minor) {
  return db(57, {u(id), u(major), u(minor)}, {i(0), s(versionRecord(id, "gone"))});
}

std::string counted(const Wire& w, const std::string& text) {
  return w.u32(static_cast<uint32_t>(text.size() + 1)) + Wire::str(text);
}
std::string v3(const Wire& w, uint32_t id, uint32_t major, uint32_t minor) {
  return w.u32(id) + w.u32(major) + w.u32(minor);
}

// The next reply's number, code and error.
Wire::Reply next(Session& s, uint32_t ref, int32_t code, int32_t err) {
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, ref);
  EXPECT_EQ(r.code, code);
  EXPECT_EQ(s.wire.getI32(r), err);
  return r;
}

// verbose on for one test.
class VerboseScope {
 public:
  VerboseScope() { verbose_flag = 1; }
  ~VerboseScope() { verbose_flag = 0; }
};

// Whether the lines stand in text in this order.
bool inOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    at = text.find(l + "\n", at);
    if (at == std::string::npos) return false;
    at += l.size();
  }
  return true;
}
std::vector<std::string> fourTraces(const std::string& name) {
  return {"KVSReader::r_" + name + ":", "    ...before DBStub::" + name + "(...)",
          "    ...after DBStub::" + name + "(...)", "KVSReader::r_" + name + ": end"};
}

// Saved configuration kConf: collection 1 holds documents 10 and 12 and
// collection 11; nothing else has children (and the access sets no code).
class ChildrenAccess : public ZRXConfigurationAccess {
 public:
  ChildrenAccess() : ZRXConfigurationAccess(nullptr) {}
  bool getChildContainers(const GOid& id, GOidVector& out) override {
    if (id.low != 1) return false;
    out.append(GOid(11, kConf));
    return true;
  }
  bool getChildDocuments(const GOid& id, GOidVector& out) override {
    if (id.low != 1) return false;
    out.append(GOid(10, kConf));
    out.append(GOid(12, kConf));
    return true;
  }
};

}  // namespace

// Each executor's frame, answered without the database: an unmapped id 38
// (also with the break flag set), the break flag 36, a sequence of another
// server 37; a failed answer carries the error alone.
TEST(VersionOpsExecTest, FrameAnswersWithoutTheDatabase) {
  const GlobalOid own(0, 5);
  const GlobalOid other(0x0a000007u, 9);
  struct Case {
    int32_t code;
    bool known;
    GlobalOid object;
    bool broken;
    int32_t err;
  } cases[] = {
      {65, false, own, true, 38},   {66, false, own, false, 38},  {67, false, own, true, 38},
      {82, false, own, false, 38},  {81, false, own, true, 38},   {65, true, own, true, 36},
      {66, true, own, true, 36},    {67, true, own, true, 36},    {82, true, own, true, 36},
      {81, true, own, true, 36},    {81, true, other, true, 36},  {65, true, other, false, 37},
      {66, true, other, false, 37}, {67, true, other, false, 37}, {82, true, other, false, 37},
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
    q.number1 = 1;
    s.reader->setBreakFlag(c.broken);
    runExecutor(*s.reader, &q);
    Wire::Reply r = next(s, ref, c.code, c.err);
    EXPECT_EQ(r.pos, r.args.size());
    ++ref;
  }
  EXPECT_EQ(s.finish(), "ok");
  const std::string text = log.text();
  for (const char* tag : {"TIVN ", "TDVN ", "TPVS ", "TFVN ", "TRCH "})
    EXPECT_NE(text.find(tag), std::string::npos) << tag;
}

// One version inserted (both texts passed on unchanged, an absent one as
// the empty text) and deleted: the new version's local id, 0 for the
// deletion, the database's error when refused; the four traces of each.
TEST(VersionOpsExecTest, InsertAndDeleteOneVersion) {
  zrtest::FreshLoop loop;
  const std::string object = "Type=Document\nTitle=en:Two\n";
  const std::string parameters = "ZR_VersionComment=two\n";
  Session s(db(56, {u(5), u(2), u(0), c(object), c(parameters)}, {i(0), i(0x31)}) +
            db(56, {u(5), u(2), u(1), c(""), c("")}, {i(0), i(0x32)}) +
            db(56, {u(5), u(2), u(0), c(object), c("")}, {i(56)}) +
            db(57, {u(5), u(2), u(1)}, {i(0), fakedb::s(versionRecord(0x32, "2.1"))}) +
            db(57, {u(5), u(9), u(9)}, {i(8)}));
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t sequence = map.toLocal(GlobalOid(0, 5));
  const uint32_t first = map.toLocal(GlobalOid(0, 0x31));
  const uint32_t second = map.toLocal(GlobalOid(0, 0x32));
  const Wire& w = s.wire;
  zrtest::StderrCapture log;
  {
    VerboseScope verbose;
    s.run(s.ready(740 | 0x80000000u) +
          w.request(1, 65, v3(w, sequence, 2, 0) + counted(w, object) + counted(w, parameters)) +
          w.request(2, 65, v3(w, sequence, 2, 1) + w.u32(0) + w.u32(0)) +
          w.request(3, 65, v3(w, sequence, 2, 0) + counted(w, object) + w.u32(0)) +
          w.request(4, 66, v3(w, sequence, 2, 1)) + w.request(5, 66, v3(w, sequence, 9, 9)));
  }
  EXPECT_EQ(s.reply().code, 25);
  Wire::Reply r = next(s, 1, 65, 0);
  EXPECT_EQ(w.getU32(r), first);
  r = next(s, 2, 65, 0);
  EXPECT_EQ(w.getU32(r), second);
  r = next(s, 3, 65, 56);
  EXPECT_EQ(r.pos, r.args.size());
  r = next(s, 4, 66, 0);
  EXPECT_EQ(w.getU32(r), 0u);
  r = next(s, 5, 66, 8);
  EXPECT_EQ(r.pos, r.args.size());
  EXPECT_EQ(s.finish(), "ok");
  const std::string text = log.text();
  EXPECT_TRUE(inOrder(text, fourTraces("InsertVersion"))) << text;
  EXPECT_TRUE(inOrder(text, fourTraces("DeleteVersion"))) << text;
}

// Purge deletes, in history order, each version numbered at most the limit
// with its own id and number; unnumbered versions stay. A history it cannot
// read answers 44; an unreadable version 8 and a refused deletion its error,
// each ending the purge with the versions before it deleted.
TEST(VersionOpsExecTest, PurgeUpToALimit) {
  struct Case {
    const char* name;
    uint32_t major, minor;
    std::string script;
    int32_t err;
  } cases[] = {
      {"limit 2.0: 1.0, 1.5, 2.0 go; 2.1, 3.0 and the unnumbered stay", 2, 0,
       history({11, 12, 13, 14, 15, 16, 17, 18}) + version(11, "1.0") + deleted(11, 1, 0) +
           version(12, "1.5") + deleted(12, 1, 5) + version(13, "2.0") + deleted(13, 2, 0) +
           version(14, "2.1") + version(15, "3.0") + version(16, "experimental") +
           version(17, ".5") + version(18, "2"),
       0},
      {"numbers in their base: 0x10.010 is 16.8, 017.07 is 15.7, 0x10.011 is 16.9", 16, 8,
       history({11, 12, 13}) + version(11, "0x10.010") + deleted(11, 16, 8) +
           version(12, "0x10.011") + version(13, "017.07") + deleted(13, 15, 7),
       0},
      {"the history unreadable: 44", 2, 0, db(47, {u(5)}, {i(8), i(0)}), 44},
      {"an unreadable version: 8, the one before it deleted", 2, 0,
       history({11, 12, 13}) + version(11, "1.0") + deleted(11, 1, 0) + db(3, {u(12)}, {i(1)}), 8},
      {"a refused deletion: its error, nothing after it", 2, 0,
       history({11, 12}) + version(11, "1.0") + db(57, {u(11), u(1), u(0)}, {i(26)}), 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::FreshLoop loop;
    Session s(c.script);
    ASSERT_TRUE(s.ok);
    zrtest::StderrCapture log;
    {
      VerboseScope verbose;
      s.run(s.wire.request(7, 67, v3(s.wire, 5, c.major, c.minor)));
    }
    Wire::Reply r = next(s, 7, 67, c.err);
    EXPECT_EQ(r.pos, r.args.size());
    EXPECT_EQ(s.finish(), "ok");
    EXPECT_TRUE(inOrder(log.text(), fourTraces("PurgeVersions"))) << log.text();
  }
}

// Free reads every version first: with the kept number present it deletes
// every other numbered version and frees the kept one (its local id
// answered); a number no version carries (a wrong one, the experimental
// version's) and a record that cannot be read answer 8 with nothing deleted.
TEST(VersionOpsExecTest, FreeKeepsOneVersionAndDeletesNothingWithoutIt) {
  const std::string all = history({11, 12, 13, 14}) + version(11, "1.0") + version(12, "0x2.00") +
                          version(13, "3.0") + version(14, "experimental");
  struct Case {
    const char* name;
    uint32_t major, minor;
    std::string script;
    int32_t err;
  } cases[] = {
      {"kept 2.0 (written 0x2.00): 1.0 and 3.0 deleted, 2.0 freed", 2, 0,
       all + deleted(11, 1, 0) + deleted(13, 3, 0) + db(73, {u(12), u(2), u(0)}, {i(0)}), 0},
      {"a number no version carries: 8, nothing deleted", 9, 9, all, 8},
      {"the experimental version: 8, nothing deleted", kAny, kAny, all, 8},
      {"the last record unreadable: 8, nothing deleted", 2, 0,
       history({11, 12, 13, 14}) + version(11, "1.0") + version(12, "2.0") + version(13, "3.0") +
           db(3, {u(14)}, {i(1)}),
       8},
      {"the history unreadable: 44", 2, 0, db(47, {u(5)}, {i(8), i(0)}), 44},
      {"a refused deletion: its error, no free", 2, 0, all + db(57, {u(11), u(1), u(0)}, {i(26)}),
       26},
      {"a refused free: its error", 2, 0,
       all + deleted(11, 1, 0) + deleted(13, 3, 0) + db(73, {u(12), u(2), u(0)}, {i(26)}), 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::FreshLoop loop;
    Session s(c.script);
    ASSERT_TRUE(s.ok);
    OidMap& map = s.reader->oidMap();
    map.setDistributed();
    const uint32_t sequence = map.toLocal(GlobalOid(0, 5));
    const uint32_t kept = map.toLocal(GlobalOid(0, 12));
    zrtest::StderrCapture log;
    {
      VerboseScope verbose;
      s.run(s.ready(740 | 0x80000000u) +
            s.wire.request(7, 82, v3(s.wire, sequence, c.major, c.minor)));
    }
    EXPECT_EQ(s.reply().code, 25);
    Wire::Reply r = next(s, 7, 82, c.err);
    if (c.err == 0) {
      EXPECT_EQ(s.wire.getU32(r), kept);
    }
    EXPECT_EQ(r.pos, r.args.size());
    EXPECT_EQ(s.finish(), "ok");
    EXPECT_TRUE(inOrder(log.text(), fourTraces("FreeVersion"))) << log.text();
  }
}

// Children of an own collection: each record's 49 id characters become the
// client's local id and the global id with the own server address, the rest
// and the lengths as the database sent them; the whole reply byte for byte.
TEST(VersionOpsExecTest, OwnChildrenRecordsRewritten) {
  ServerIdScope own(kOwn);
  const std::string first = "ObjectID=0x00000007\nZR_GOID=0x00000000 0x00000007\nName=seven\n";
  const std::string second =
      "ObjectID=0x0000001b\nZR_GOID=0x00000000 0x0000001b\nType=Document\nTitle=en:B\n";
  zrtest::FreshLoop loop;
  Session s(db(72, {u(4)},
               {i(0), i(2), i(static_cast<int32_t>(first.size())),
                i(static_cast<int32_t>(second.size())), fakedb::s(first + second)}));
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t collection = map.toLocal(GlobalOid(0, 4));
  const uint32_t seven = map.toLocal(GlobalOid(0, 7));
  const uint32_t b = map.toLocal(GlobalOid(0, 0x1b));
  const Wire& w = s.wire;
  s.run(s.ready(740 | 0x80000000u) + w.request(3, 81, w.u32(collection)));
  EXPECT_EQ(s.reply().code, 25);
  const std::string text = "ObjectID=" + hex8(seven) +
                           "\nZR_GOID=0xc000020a 0x00000007\nName=seven\n" + "ObjectID=" + hex8(b) +
                           "\nZR_GOID=0xc000020a 0x0000001b\nType=Document\nTitle=en:B\n";
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, 3u);
  EXPECT_EQ(r.code, 81);
  EXPECT_EQ(Wire::rest(r), w.i32(0) + w.i32(2) + w.i32(static_cast<int32_t>(first.size())) +
                               w.i32(static_cast<int32_t>(second.size())) + Wire::str(text));
  EXPECT_EQ(s.finish(), "ok");
}

// A record that does not begin with the 49 id characters is never written
// into: a short one (the rewrite would run into the next record), one that
// begins otherwise, id lines whose number is not hexadecimal; each answers
// 511 alone. A refusal answers the database's error, no children 0 and 0.
TEST(VersionOpsExecTest, OwnChildrenOnlyInTheirForm) {
  const std::string good = "ObjectID=0x00000007\nZR_GOID=0x00000000 0x00000007\nName=seven\n";
  auto answer = [](const std::vector<std::string>& records) {
    Fields f{i(0), i(static_cast<int32_t>(records.size()))};
    std::string all;
    for (const std::string& rec : records) {
      f.push_back(i(static_cast<int32_t>(rec.size())));
      all += rec;
    }
    if (!records.empty()) f.push_back(s(all));
    return db(72, {u(4)}, f);
  };
  struct Case {
    const char* name;
    std::string script;
    int32_t err;
  } cases[] = {
      {"a short record before a good one", answer({"ObjectID=0x00000005\n\n", good}), 511},
      {"a record that begins otherwise",
       answer({good, "Name=a name long enough to hold the id lines\nObjectID=0x00000005\n"}), 511},
      {"an id that is not hexadecimal",
       answer({"ObjectID=0x0000000g\nZR_GOID=0x00000000 0x00000007\nName=x\n"}), 511},
      {"refused", db(72, {u(4)}, {i(8)}), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::FreshLoop loop;
    Session s(c.script);
    ASSERT_TRUE(s.ok);
    s.run(s.wire.request(3, 81, s.wire.u32(4)));
    Wire::Reply r = next(s, 3, 81, c.err);
    EXPECT_EQ(r.pos, r.args.size());
    EXPECT_EQ(s.finish(), "ok");
  }
  zrtest::FreshLoop loop;
  Session s(answer({}));
  ASSERT_TRUE(s.ok);
  s.run(s.wire.request(3, 81, s.wire.u32(4)));
  Wire::Reply r = next(s, 3, 81, 0);
  EXPECT_EQ(s.wire.getI32(r), 0);
  EXPECT_EQ(r.pos, r.args.size());
  EXPECT_EQ(s.finish(), "ok");
}

// The top level (id 0) and a saved configuration's children as records of
// "ObjectID=" and "ZR_GOID=" lines and an empty line, in local id order:
// in default-server mode only the root collection (when exactly one object
// has its name), in distributed mode also the known servers whose address
// is a dotted number; a configuration's documents and collections; 8 from a
// store without children data and without a code.
TEST(VersionOpsExecTest, TopLevelAndConfigurationChildren) {
  ServerIdScope own(kOwn);
  auto record = [](uint32_t local, const std::string& global) {
    return "ObjectID=" + hex8(local) + "\nZR_GOID=" + global + "\n\n";
  };
  auto records = [](const Wire& w, const std::vector<std::string>& recs) {
    std::string out = w.i32(0) + w.i32(static_cast<int32_t>(recs.size()));
    std::string all;
    for (const std::string& rec : recs) {
      out += w.i32(static_cast<int32_t>(rec.size()));
      all += rec;
    }
    return out + Wire::str(all);
  };
  {
    SCOPED_TRACE("default-server mode");
    zrtest::FreshLoop loop;
    Session s(objByQuery("Name=rootcollection", {3}) + objByQuery("Name=rootcollection", {3, 4}));
    ASSERT_TRUE(s.ok);
    const Wire& w = s.wire;
    s.run(w.request(1, 81, w.u32(0)) + w.request(2, 81, w.u32(0)));
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.code, 81);
    EXPECT_EQ(Wire::rest(r), records(w, {record(3, "0xc000020a 0x00000003")}));
    r = next(s, 2, 81, 0);
    EXPECT_EQ(w.getI32(r), 0);  // two roots: none listed
    EXPECT_EQ(r.pos, r.args.size());
    EXPECT_EQ(s.finish(), "ok");
  }
  {
    SCOPED_TRACE("distributed mode and a saved configuration");
    zrtest::FreshLoop loop;
    Session s(objByQuery("Name=rootcollection", {3}) + objByQuery("UServer=*", {20, 21}) +
              getObjects({20, 21}, {20, 21},
                         {recordOf(20, "UServer=host.example\nSString=A\n"),
                          recordOf(21, "UServer=10.0.0.7\nSString=B\n")}));
    ASSERT_TRUE(s.ok);
    s.reader->setConfigurationAccess(new ChildrenAccess);
    OidMap& map = s.reader->oidMap();
    map.setDistributed();
    const uint32_t collection = map.toLocal(GlobalOid(kConf, 1));
    const uint32_t empty = map.toLocal(GlobalOid(kConf, 2));
    const uint32_t c11 = map.toLocal(GlobalOid(kConf, 11));
    const uint32_t c10 = map.toLocal(GlobalOid(kConf, 10));
    const uint32_t c12 = map.toLocal(GlobalOid(kConf, 12));
    const Wire& w = s.wire;
    s.run(s.ready(740 | 0x80000000u) + w.request(1, 81, w.u32(0)) +
          w.request(2, 81, w.u32(collection)) + w.request(3, 81, w.u32(empty)));
    EXPECT_EQ(s.reply().code, 25);
    const uint32_t root = map.toLocal(GlobalOid(0, 3));
    const uint32_t server = map.toLocal(GlobalOid(0x0a000007u, 0));
    Wire::Reply r = s.reply();
    EXPECT_EQ(Wire::rest(r), records(w, {record(root, "0xc000020a 0x00000003"),
                                         record(server, "0x0a000007 0x00000000")}));
    r = s.reply();
    EXPECT_EQ(Wire::rest(r), records(w, {record(c11, "0xff000042 0x0000000b"),
                                         record(c10, "0xff000042 0x0000000a"),
                                         record(c12, "0xff000042 0x0000000c")}));
    r = next(s, 3, 81, 8);
    EXPECT_EQ(r.pos, r.args.size());
    EXPECT_EQ(s.finish(), "ok");
  }
}

// A saved configuration's children from its file: collection 1 lists
// documents 10 and 12 and collection 11; an object the file does not hold
// answers 8.
TEST(VersionOpsExecTest, ConfigurationChildrenFromAFile) {
  ServerIdScope own(kOwn);
  zrtest::SavedConfiguration file(kConf);
  zrtest::SavedObject top;
  top.collection = true;
  top.versions.resize(1);
  top.versions[0].id = 1;
  top.versions[0].childDocuments = {10, 12};
  top.versions[0].childContainers = {11};
  file.outline = {top};
  zrtest::SavedDirectory directory;
  ASSERT_TRUE(directory.add(file));
  zrtest::FreshLoop loop;
  Session s("", 'l', sessionkit::StubServers(), &directory.manager);
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t collection = map.toLocal(GlobalOid(kConf, 1));
  const uint32_t missing = map.toLocal(GlobalOid(kConf, 2));
  const uint32_t c11 = map.toLocal(GlobalOid(kConf, 11));
  const uint32_t c10 = map.toLocal(GlobalOid(kConf, 10));
  const uint32_t c12 = map.toLocal(GlobalOid(kConf, 12));
  const Wire& w = s.wire;
  s.run(s.ready(740 | 0x80000000u) + w.request(1, 81, w.u32(collection)) +
        w.request(2, 81, w.u32(missing)));
  EXPECT_EQ(s.reply().code, 25);
  std::string expected = w.i32(0) + w.i32(3), all;
  for (const auto& child :
       std::vector<std::pair<uint32_t, const char*>>{{c11, "0xff000042 0x0000000b"},
                                                     {c10, "0xff000042 0x0000000a"},
                                                     {c12, "0xff000042 0x0000000c"}}) {
    const std::string rec = "ObjectID=" + hex8(child.first) + "\nZR_GOID=" + child.second + "\n\n";
    expected += w.i32(static_cast<int32_t>(rec.size()));
    all += rec;
  }
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.code, 81);
  EXPECT_EQ(Wire::rest(r), expected + Wire::str(all));
  r = next(s, 2, 81, 8);
  EXPECT_EQ(r.pos, r.args.size());
  EXPECT_EQ(s.finish(), "ok");
}

// Children on other session servers (the tests' peers on port 418): below
// protocol 734 by id, each child a record made here; from 734 as records,
// rebuilt with the local id before "ZR_GOID"; another server's root asked
// for as its object 2; a refusal answers the peer's error, an unreachable
// server 34.
TEST(VersionOpsExecTest, ChildrenOnOtherServers) {
  const char* const addresses[] = {"192.0.2.31", "192.0.2.32", "192.0.2.33"};
  const uint32_t old = 0xc000021fu;     // 192.0.2.31, protocol 733
  const uint32_t fresh = 0xc0000220u;   // 192.0.2.32, protocol 740
  const uint32_t silent = 0xc0000221u;  // 192.0.2.33: nobody listens
  zrtest::NetNamespace ns;
  zrtest::NetnsSpec spec;
  spec.addresses = {addresses[0], addresses[1], addresses[2]};
  ZR_NETNS_OR_SKIP(ns, spec);
  ServerIdScope own(kOwn);
  std::vector<std::unique_ptr<KvPeer>> peers;
  for (uint32_t word : {733u, 740u}) {
    const int fd = roadkit::listenOnIn(ns, addresses[peers.size()], 418);
    ASSERT_GE(fd, 0);
    KvPeer::Ready ready;
    ready.word = word;
    peers.emplace_back(new KvPeer(true, ready, fd));
    peers.back()->on(24, [](const KvRequest& q) {
      return std::vector<KvReply>{{q.number, 24, KvPeer::str("0x0000002a guest")}};
    });
  }
  const KvPeer* first = peers[0].get();
  peers[0]->on(44, [first](const KvRequest& q) {
    const std::string body = first->i32(0) + first->i32(2) + first->u32(0x21) + first->u32(0x22);
    return std::vector<KvReply>{{q.number, 44, body}};
  });
  const std::string remote = "ObjectID=0x00000005\nZR_GOID=0xc0000220 0x00000031\nName=x\n\n";
  const KvPeer* second = peers[1].get();
  peers[1]->on(81, [second, remote](const KvRequest& q) {
    const std::string body = q.body == second->u32(7)
                                 ? second->i32(0) + second->i32(1) +
                                       second->i32(static_cast<int32_t>(remote.size())) +
                                       KvPeer::str(remote)
                                 : second->i32(26);
    return std::vector<KvReply>{{q.number, 81, body}};
  });
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t oldRoot = map.toLocal(GlobalOid(old, 0));
  const uint32_t freshColl = map.toLocal(GlobalOid(fresh, 7));
  const uint32_t freshOther = map.toLocal(GlobalOid(fresh, 9));
  const uint32_t silentColl = map.toLocal(GlobalOid(silent, 7));
  const Wire& w = s.wire;
  ASSERT_TRUE(ns.inside([&] {
    s.run(s.ready(740 | 0x80000000u) + w.request(1, 81, w.u32(oldRoot)) +
          w.request(2, 81, w.u32(freshColl)) + w.request(3, 81, w.u32(freshOther)) +
          w.request(4, 81, w.u32(silentColl)));
  }));
  EXPECT_EQ(s.reply().code, 25);
  const std::string c21 =
      "ObjectID=" + hex8(map.toLocal(GlobalOid(old, 0x21))) + "\nZR_GOID=0xc000021f 0x00000021\n\n";
  const std::string c22 =
      "ObjectID=" + hex8(map.toLocal(GlobalOid(old, 0x22))) + "\nZR_GOID=0xc000021f 0x00000022\n\n";
  Wire::Reply r = s.reply();
  EXPECT_EQ(Wire::rest(r), w.i32(0) + w.i32(2) + w.i32(static_cast<int32_t>(c21.size())) +
                               w.i32(static_cast<int32_t>(c22.size())) + Wire::str(c21 + c22));
  const std::string rebuilt = "ObjectID=" + hex8(map.toLocal(GlobalOid(fresh, 0x31))) +
                              "\nZR_GOID=0xc0000220 0x00000031\nName=x\n\n";
  r = s.reply();
  EXPECT_EQ(Wire::rest(r),
            w.i32(0) + w.i32(1) + w.i32(static_cast<int32_t>(rebuilt.size())) + Wire::str(rebuilt));
  r = next(s, 3, 81, 26);
  EXPECT_EQ(r.pos, r.args.size());
  r = next(s, 4, 81, 34);
  EXPECT_EQ(r.pos, r.args.size());
  // The old server's root went as its object 2.
  const std::vector<KvRequest> asked = peers[0]->requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().code, 44);
  EXPECT_EQ(asked.back().body, peers[0]->u32(2));
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace versionopstest
