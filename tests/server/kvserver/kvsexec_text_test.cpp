// The document text executor (12) and the CGI and remote-document
// executors (45, 39, 46, 41) in-process: the client through the framing
// client, the database the scripted fake (every request checked byte for
// byte, nothing unexpected allowed), the document cache the stashkeep
// stand-in (its record of requests shows what reached it). Other session
// servers are not reachable here: a record naming 127.0.0.2 finds nobody
// on port 418.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/doccache/stub/protbase.h"
#include "common/exchange/utils/zrxconfigurationaccess.h"
#include "common/kestova/zrdcheader.h"
#include "kit/capture.h"
#include "kit/delivery.h"
#include "kit/kvpeer.h"
#include "kit/netns.h"
#include "kit/roadkit.h"
#include "kit/savedconf.h"
#include "kit/zrxversion.h"
#include "server/kvserver/remoteserverstub.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/sessionkit.h"

namespace texttest {
namespace {

using namespace fakedb;
using sessionkit::Wire;
typedef sessionkit::Session Session;

const uint32_t kOwn = 0x0a000001u;    // the own server address of these tests
const uint32_t kAdded = 0x0a000002u;  // an address listed as own as well
const uint32_t kAway = 0x7f000002u;   // another server: nobody listens there
const uint32_t kConf = 0xff000042u;   // a saved configuration

std::string str(const RString& r) {
  return std::string(r.chars(), static_cast<size_t>(r.length()));
}

std::string hex(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", v);
  return t;
}

std::string lrnText(uint32_t n) { return str(LRN(n, -1).toString()); }

// The own server address and one more own address for one test.
class OwnAddresses {
 public:
  OwnAddresses() : saved_(ServerSettings::instance().serverId) {
    ServerSettings::instance().serverId = kOwn;
    added_ = ServerSettings::instance().ownAddresses.insert(ObjectID(kAdded));
  }
  ~OwnAddresses() {
    ServerSettings::instance().serverId = saved_;
    if (added_) ServerSettings::instance().ownAddresses.remove(ObjectID(kAdded));
  }

 private:
  uint32_t saved_;
  bool added_ = false;
};

// Stores bytes in the session's cache stand-in; the document number.
uint32_t store(Session& s, const std::string& bytes) {
  DcStubPtr stub = new DcStub("", RString(s.cache->registry().c_str()), false, 5, true);
  LRN lrn;
  RString checksum;
  EXPECT_TRUE(
      stub->put(RString(bytes.data(), static_cast<int>(bytes.size())), 0, lrn, checksum).ok());
  return lrn.number;
}

// A GETTEXT reply: error, and for 0 the data header and the bytes.
struct Text {
  int32_t err = -1000;
  ZRDcHeader header;
  std::string data;
  bool whole = false;  // nothing left over after the fields
};

Text readText(Session& s, uint32_t ref) {
  Text t;
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, ref);
  EXPECT_EQ(r.code, 12);
  if (r.code != 12) return t;
  t.err = s.wire.getI32(r);
  if (t.err == 0) {
    const std::string head = Wire::getRaw(r, static_cast<size_t>(s.wire.getI32(r)));
    t.header.add(head.data(), static_cast<int32_t>(head.size()));
    t.data = Wire::getRaw(r, static_cast<size_t>(s.wire.getI32(r)));
  }
  t.whole = !r.bad && r.pos == r.args.size();
  return t;
}

// A reply of error and data (45, 39).
std::pair<int32_t, std::string> readData(Session& s, uint32_t ref, int32_t code) {
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, ref);
  EXPECT_EQ(r.code, code);
  const int32_t err = s.wire.getI32(r);
  const std::string data = Wire::getRaw(r, s.wire.getU32(r));
  EXPECT_EQ(r.pos, r.args.size());
  return {err, data};
}

int32_t readErr(Session& s, uint32_t ref, int32_t code) {
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, ref);
  EXPECT_EQ(r.code, code);
  const int32_t err = s.wire.getI32(r);
  EXPECT_EQ(r.pos, r.args.size());
  return err;
}

void getText(Session& s, uint32_t ref, const std::string& record) {
  KvsRequest q(ref, 12);
  q.text1 = RString(record.data(), static_cast<int>(record.size()));
  s.reader->r_GetText(&q);
}

// One request of 45, 39, 46 or 41 with its texts; pipes go to port.
void outside(Session& s, uint32_t ref, int32_t code, const std::string& record,
             const std::string& additional = "", int port = 0, int32_t refno = 0) {
  KvsRequest q(ref, code);
  const bool pipe = code == 46 || code == 41;
  (pipe ? q.text2 : q.text1) = RString(record.c_str());
  (pipe ? q.text3 : q.text2) = RString(additional.c_str());
  if (pipe) q.text1 = RString("127.0.0.1");
  q.port = port;
  q.refNo = refno;
  switch (code) {
    case 45:
      s.reader->r_GetCGI(&q);
      break;
    case 39:
      s.reader->r_GetRemote(&q);
      break;
    case 46:
      s.reader->r_PipeCGI(&q);
      break;
    case 41:
      s.reader->r_PipeRemote(&q);
      break;
    default:
      FAIL() << code;
  }
}

// The stand-in's canned CGI output (tools/standins/stashkeep.cpp).
std::string cgiOutput(const std::string& record, const std::string& additional) {
  return "CGI-Record:\n" + record + "\nCGI-Additional:\n" + additional + "\n";
}

// The requests that reached the cache, but for the stubs' INIT and the
// test's own PUTs.
size_t requestsAtCache(const Session& s) {
  size_t n = 0;
  for (const std::string& line : s.cache->requests())
    if (line.compare(0, 6, "req=0 ") != 0 && line.compare(0, 6, "req=3 ") != 0) ++n;
  return n;
}

}  // namespace

// The frame of every slot, answered without the database, the cache or
// another server: the break flag first (also before slot 12's unknown id),
// then slot 12's unmapped id and the empty record of 45, 39 and 41. Every
// failed reply carries the error alone.
TEST(TextExecTest, FrameAnswersAlone) {
  OwnAddresses own;
  struct Case {
    int32_t code;
    bool broken;
    std::string record;
    int32_t err;
    const char* detail;  // slot 12's event detail
  };
  const Case cases[] = {
      {12, true, "ObjectID=0x00000077\n", 36, " USR_BREAK"},
      {12, false, "ObjectID=0x00000077\n", 38, " WRG_VALUE"},
      {45, true, "Path=/cgi\n", 36, nullptr},
      {39, true, "Path=/remote\n", 36, nullptr},
      {46, true, "Path=/cgi\n", 36, nullptr},
      {41, true, "Path=/remote\n", 36, nullptr},
      {45, false, "", 5, nullptr},
      {39, false, "", 5, nullptr},
      {41, false, "", 5, nullptr},
  };
  zrtest::FreshLoop loop;
  Session s("", 'l', sessionkit::withCache());
  ASSERT_TRUE(s.ok);
  s.reader->oidMap().setDistributed();
  zrtest::StderrCapture log;
  uint32_t ref = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.code << " case " << ref);
    s.reader->setBreakFlag(c.broken);
    if (c.code == 12) {
      getText(s, ref, c.record);
      const Text t = readText(s, ref);
      EXPECT_EQ(t.err, c.err);
      EXPECT_TRUE(t.whole);
      EXPECT_NE(log.text().find(std::string("TTXT ")), std::string::npos);
      EXPECT_NE(log.text().find(c.detail), std::string::npos) << c.detail;
    } else {
      outside(s, ref, c.code, c.record);
      const int32_t err =
          c.code == 45 || c.code == 39 ? readData(s, ref, c.code).first : readErr(s, ref, c.code);
      EXPECT_EQ(err, c.err);
    }
    ++ref;
  }
  s.reader->setBreakFlag(false);
  const std::string events = log.text();
  for (const char* tag : {"TGCG ", "TGRM ", "TPCG ", "TPRM "})
    EXPECT_NE(events.find(tag), std::string::npos) << tag;
  EXPECT_EQ(requestsAtCache(s), 0u);
  EXPECT_EQ(s.finish(), "ok");
}

// An own document: its record from the database, its text from the cache
// under the stored path. Failures answer once with their code and detail;
// nothing reaches the cache before the path is known.
TEST(TextExecTest, OwnDocumentFromTheCache) {
  OwnAddresses own;
  const std::string text = "the text of document five";
  auto found = [](uint32_t id, const std::string& more) {
    return expect(3, 740, {u(id)}) +
           reply(3, 740, {i(0), fakedb::s("ObjectID=" + hex(id) + "\nType=Document\n" + more)});
  };
  zrtest::FreshLoop loop;
  Session s(expect(3, 740, {u(5)}) + reply(3, 740, {i(8)}) + found(5, "DocumentType=text\n") +
                found(5, "DocumentType=text\nPath=" + lrnText(1) + "\n") +
                found(6, "DocumentType=text\nPath=" + lrnText(99) + "\n"),
            'l', sessionkit::withCache());
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(store(s, text), 1u);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t five = map.toLocal(GlobalOid(0, 5));
  const uint32_t six = map.toLocal(GlobalOid(kAdded, 6));
  zrtest::StderrCapture log;
  getText(s, 1, "ObjectID=" + hex(five) + "\n");
  EXPECT_EQ(readText(s, 1).err, 8);
  getText(s, 2, "ObjectID=" + hex(five) + "\n");
  EXPECT_EQ(readText(s, 2).err, 25);
  EXPECT_EQ(requestsAtCache(s), 0u) << testing::PrintToString(s.cache->requests());
  getText(s, 3, "ObjectID=" + hex(five) + "\nName=whatever\n");
  const Text t = readText(s, 3);
  EXPECT_EQ(t.err, 0);
  EXPECT_TRUE(t.whole);
  EXPECT_EQ(t.data, text);
  EXPECT_EQ(t.header.size(), static_cast<int32_t>(text.size()));
  // An object of another own address is served here too; its unknown
  // number answers the cache's error.
  getText(s, 4, "ObjectID=" + hex(six) + "\n");
  const Text bad = readText(s, 4);
  EXPECT_EQ(bad.err, DcError(DcErrorBase::kBadDocNumber).value());
  EXPECT_TRUE(bad.whole);
  EXPECT_EQ(s.finish(), "ok");
  const std::string events = log.text();
  for (const char* detail : {" 0x00000000 0x00000005 NOTFOUND", " 0x00000000 0x00000005 WRGTYPE",
                             " 0x00000000 0x00000005\n", " 0x00000000 0x00000006\n"})
    EXPECT_NE(events.find(detail), std::string::npos) << detail << "\n" << events;
}

// The range travels to the cache as the client sent it; a range type above
// 2 is read as the whole document (type 0 from 0 to -1). The replies reach
// a client that has closed its sending side whole.
TEST(TextExecTest, RangeFromTheWire) {
  OwnAddresses own;
  const std::string rec = "ObjectID=0x00000005\nType=Document\nPath=" + lrnText(1) + "\n";
  zrtest::FreshLoop loop;
  Session s(expect(3, 740, {u(5)}) + reply(3, 740, {i(0), fakedb::s(rec)}) +
                expect(3, 740, {u(5)}) + reply(3, 740, {i(0), fakedb::s(rec)}),
            'l', sessionkit::withCache());
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(store(s, "0123456789"), 1u);
  const Wire& w = s.wire;
  const std::string record = "ObjectID=0x00000005\n";
  auto request = [&](uint32_t ref, uint32_t type, int32_t begin, int32_t end) {
    return w.request(ref, 12,
                     w.u32(static_cast<uint32_t>(record.size())) + record + w.u32(type) +
                         w.i32(begin) + w.i32(end));
  };
  // The client closes its sending side after its requests: the replies
  // still carry their data.
  s.run(s.ready(740) + request(1, 3, 2, 5) + request(2, 1, 2, 5));
  EXPECT_EQ(s.reply().code, 25);
  const Text whole = readText(s, 1);
  EXPECT_EQ(whole.err, 0);
  EXPECT_EQ(whole.data, "0123456789");
  EXPECT_EQ(readText(s, 2).err, 0);
  const std::vector<std::string> gets = s.cache->requests(ProtocolBase::kGET);
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_NE(gets[0].find("range=0,0,-1"), std::string::npos) << gets[0];
  EXPECT_NE(gets[1].find("range=1,2,5"), std::string::npos) << gets[1];
  EXPECT_EQ(s.finish(), "ok");
}

// A priced document is charged to the identified reader only once its text
// was fetched: a cache failure charges nothing (the script holds no change
// for it), a change refused with 38 answers 39 without data, any other
// failure of the change still delivers; an unidentified reader gets 39.
TEST(TextExecTest, ChargeOnlyFetchedText) {
  OwnAddresses own;
  const std::string password = std::string("pw-") + std::to_string(::getpid());
  auto priced = [](uint32_t doc) {
    return expect(3, 740, {u(5)}) +
           reply(3, 740,
                 {i(0), fakedb::s("ObjectID=0x00000005\nType=Document\nPath=" + lrnText(doc) +
                                  "\nCost=12\n")});
  };
  auto charge = [](int32_t answer) {
    return expect(26, 740, {u(7), fakedb::s("rem Account=12")}) + reply(26, 740, {i(answer)});
  };
  const std::string script =
      priced(1) +  // unidentified reader
      expect(22, 740,
             {i(0), fakedb::s("anna"), fakedb::s(password), fakedb::s(""), fakedb::s("")}) +
      reply(22, 740, {fakedb::s("0x00000007 anna")}) + priced(99) +  // cache failure
      priced(1) + charge(0) + priced(1) + charge(38) + priced(1) + charge(1);
  zrtest::FreshLoop loop;
  Session s(script, 'l', sessionkit::withCache());
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(store(s, "priced"), 1u);
  zrtest::StderrCapture log;
  getText(s, 1, "ObjectID=0x00000005\n");
  const Text unidentified = readText(s, 1);
  EXPECT_EQ(unidentified.err, 39);
  EXPECT_TRUE(unidentified.whole);
  EXPECT_NE(log.text().find(" account0x00000027"), std::string::npos) << log.text();
  EXPECT_EQ(requestsAtCache(s), 0u);  // nobody to pay: the cache is not asked
  s.db->Identify(0, "anna", RString(password.c_str()), "", "");
  getText(s, 2, "ObjectID=0x00000005\n");
  EXPECT_EQ(readText(s, 2).err, DcError(DcErrorBase::kBadDocNumber).value());
  const int32_t expected[] = {0, 39, 0};
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    getText(s, 3 + k, "ObjectID=0x00000005\n");
    const Text t = readText(s, 3 + k);
    EXPECT_EQ(t.err, expected[k]);
    EXPECT_TRUE(t.whole);
    EXPECT_EQ(t.data, expected[k] == 0 ? "priced" : "");
  }
  EXPECT_EQ(s.finish(), "ok");
}

// A record without "ObjectID=" names a cache path itself: only a system
// user is served from it; anyone else gets 1, and the cache is not asked.
TEST(TextExecTest, PathRecordOnlyForSystemUsers) {
  zrtest::FreshLoop loop;
  Session s("", 'l', sessionkit::withCache());
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(store(s, "cached text"), 1u);
  const std::string path = lrnText(1);
  zrtest::StderrCapture log;
  getText(s, 1, path);
  const Text refused = readText(s, 1);
  EXPECT_EQ(refused.err, 1);
  EXPECT_TRUE(refused.whole);
  getText(s, 2, "");
  EXPECT_EQ(readText(s, 2).err, 1);
  EXPECT_EQ(requestsAtCache(s), 0u);
  EXPECT_NE(log.text().find(" NOACCESS"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find(path), std::string::npos) << log.text();  // no client text logged
  s.reader->systemUser = true;
  getText(s, 3, path);
  const Text served = readText(s, 3);
  EXPECT_EQ(served.err, 0);
  EXPECT_EQ(served.data, "cached text");
  EXPECT_NE(log.text().find(" " + path), std::string::npos) << log.text();
  EXPECT_EQ(s.finish(), "ok");
}

namespace {

// A saved configuration's content handed out in pieces; fails (-1) after
// failAfter bytes when that is not negative. asked keeps the largest
// length a read asked for.
class PieceContent : public ZRXDirectContent {
 public:
  PieceContent(std::string text, long failAfter, int32_t* asked)
      : text_(std::move(text)), failAfter_(failAfter), asked_(asked) {}
  int32_t read(char* buffer, int32_t length) override {
    *asked_ = std::max(*asked_, length);
    if (failAfter_ >= 0 && at_ >= static_cast<size_t>(failAfter_)) return -1;
    const size_t n = std::min(static_cast<size_t>(length), text_.size() - at_);
    text_.copy(buffer, n, at_);
    at_ += n;
    return static_cast<int32_t>(n);
  }

 private:
  std::string text_;
  long failAfter_;
  int32_t* asked_;
  size_t at_ = 0;
};

struct ConfObject {
  std::string path;  // the "Path" lines of its record
  bool content;      // has content
  long failAfter;    // -1: reads to its end
};

class ConfAccess : public ZRXConfigurationAccess {
 public:
  ConfAccess(std::map<uint32_t, ConfObject> objects, std::string text, int32_t* asked)
      : ZRXConfigurationAccess(nullptr),
        objects_(std::move(objects)),
        text_(std::move(text)),
        asked_(asked) {}
  Ref<ZRXObject> retrieveObject(const GOid& id) override {
    auto it = objects_.find(id.low);
    if (id.high != kConf || it == objects_.end()) return Ref<ZRXObject>();
    const std::string record = "Type=Document\nDocumentType=text\n" + it->second.path;
    return zrtest::objectOfRecord(GOid(id.low, kConf), record);
  }
  ZRXDirectContentPtr getContent(const GOid& id) override {
    auto it = objects_.find(id.low);
    if (id.high != kConf || it == objects_.end() || !it->second.content)
      return ZRXDirectContentPtr();
    return new PieceContent(text_, it->second.failAfter, asked_);
  }

 private:
  std::map<uint32_t, ConfObject> objects_;
  std::string text_;
  int32_t* asked_;
};

}  // namespace

// An object of a saved configuration: its content read in pieces of 4096
// bytes, the header with reference number 1 and the size that the ten
// characters ending one before the end of the first "Path" value give
// ("0x" and eight hexadecimal digits, else 0). A missing object or content
// and a failed read answer 8 without data. No event line.
TEST(TextExecTest, ConfigurationContent) {
  std::string content(9000, '\0');
  for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>(k * 7 + 1);
  struct Case {
    uint32_t id;
    ConfObject object;
    int32_t err;
    int32_t size;
  };
  const Case cases[] = {
      {1, {"Path=conf/doc 0x00002328;\n", true, -1}, 0, 9000},
      {2, {"Path=0x0000ABcD.\n", true, -1}, 0, 0xabcd},      // either case; eleven characters
      {3, {"Path=0x000ABcD.\n", true, -1}, 0, 0},            // ten: too short
      {4, {"Path=conf/doc 0x00002328\n", true, -1}, 0, 0},   // nothing after the digits
      {5, {"Path=conf/doc 0x0000232g;\n", true, -1}, 0, 0},  // not hexadecimal
      {6, {"Name=x\nPath=a 0x00000001;\nPath=b 0x00000002;\n", true, -1}, 0, 1},  // first only
      {7, {"", true, -1}, 0, 0},                                                  // no path
      {8, {"Path=conf/doc 0x00002328;\n", false, -1}, 8, 0},                      // no content
      {9, {"Path=conf/doc 0x00002328;\n", true, 4096}, 8, 0},                     // read fails
  };
  std::map<uint32_t, ConfObject> objects;
  for (const Case& c : cases) objects[c.id] = c.object;
  int32_t asked = 0;
  zrtest::FreshLoop loop;
  Session s("", 'l', sessionkit::withCache());
  ASSERT_TRUE(s.ok);
  s.reader->setConfigurationAccess(new ConfAccess(objects, content, &asked));
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  zrtest::StderrCapture log;
  uint32_t ref = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    getText(s, ref, "ObjectID=" + hex(map.toLocal(GlobalOid(kConf, c.id))) + "\n");
    const Text t = readText(s, ref);
    EXPECT_EQ(t.err, c.err);
    EXPECT_TRUE(t.whole);
    if (c.err == 0) {
      EXPECT_EQ(t.data, content);
      EXPECT_EQ(t.header.refno(), 1);
      EXPECT_EQ(t.header.size(), c.size == 0 ? -1 : c.size);  // size 0 is not written
    }
    ++ref;
  }
  getText(s, ref, "ObjectID=" + hex(map.toLocal(GlobalOid(kConf, 77))) + "\n");
  EXPECT_EQ(readText(s, ref).err, 8);
  EXPECT_EQ(asked, 4096);
  EXPECT_EQ(log.text().find("TTXT"), std::string::npos) << log.text();
  EXPECT_EQ(requestsAtCache(s), 0u);
  EXPECT_EQ(s.finish(), "ok");
}

// The same from a saved configuration's file: its decoded content with the
// size from "Path"; a version without content and a missing object answer 8.
TEST(TextExecTest, ConfigurationContentFromAFile) {
  std::string content(9000, '\0');
  for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>(k * 7 + 1);
  zrtest::SavedConfiguration file(kConf);
  zrtest::SavedObject doc, bare;
  doc.versions.resize(1);
  doc.versions[0].id = 1;
  doc.versions[0].document = true;
  doc.versions[0].meta = {
      {"Type", "Document"}, {"DocumentType", "text"}, {"Path", "conf/doc 0x00002328;"}};
  doc.versions[0].hasContent = true;
  doc.versions[0].content = content;
  bare.versions = doc.versions;
  bare.versions[0].id = 8;
  bare.versions[0].hasContent = false;
  file.outline = {doc, bare};
  zrtest::SavedDirectory directory;
  ASSERT_TRUE(directory.add(file));
  zrtest::FreshLoop loop;
  Session s("", 'l', sessionkit::withCache(), &directory.manager);
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const struct {
    uint32_t id;
    int32_t err;
  } cases[] = {{1, 0}, {8, 8}, {77, 8}};
  uint32_t ref = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    getText(s, ref, "ObjectID=" + hex(map.toLocal(GlobalOid(kConf, c.id))) + "\n");
    const Text t = readText(s, ref);
    EXPECT_EQ(t.err, c.err);
    EXPECT_TRUE(t.whole);
    if (c.err == 0) {
      EXPECT_TRUE(t.data == content);
      EXPECT_EQ(t.header.refno(), 1);
      EXPECT_EQ(t.header.size(), 9000);
    }
    ++ref;
  }
  EXPECT_EQ(requestsAtCache(s), 0u);
  EXPECT_EQ(s.finish(), "ok");
}

// CGI output and remote documents from the own cache: the record and the
// additional data reach it unchanged, and its output comes back (45, 39)
// or reaches the client's port under the reference number, a negative one
// as -1 (46, 41). PIPECGI passes an empty record on.
TEST(TextExecTest, OutsideDocumentsThroughTheOwnCache) {
  zrtest::TempDir dir;
  const std::string remote = "remote bytes\n";
  zrtest::writeFile(dir.path() + "/remote", remote);
  zrtest::FreshLoop loop;
  Session s("", 'l', sessionkit::withCache({"-remote-answer", dir.path() + "/remote"}));
  ASSERT_TRUE(s.ok);
  const std::string record = "Type=Document\nDocumentType=CGI\nPath=/cgi-bin/x\n";
  auto got = readData;
  outside(s, 1, 45, record, "q=1");
  EXPECT_EQ(got(s, 1, 45), std::make_pair(0, cgiOutput(record, "q=1")));
  outside(s, 2, 39, record, "q=2");
  EXPECT_EQ(got(s, 2, 39), std::make_pair(0, remote));
  struct Pipe {
    int32_t code;
    std::string record;
    int32_t refno;
    int32_t delivered;  // reference number in the header
    std::string bytes;
  };
  const Pipe pipes[] = {
      {46, record, 7, 7, cgiOutput(record, "p")},
      {46, record, -5, -1, cgiOutput(record, "p")},
      {46, "", 3, 3, cgiOutput("", "p")},
      {41, record, 9, 9, remote},
      {41, record, -2, -1, remote},
  };
  uint32_t ref = 3;
  for (const Pipe& p : pipes) {
    SCOPED_TRACE(testing::Message() << p.code << " refno " << p.refno);
    int port = 0;
    const int listener = zrtest::listenLoopback(4, &port);
    outside(s, ref, p.code, p.record, "p", port, p.refno);
    EXPECT_EQ(readErr(s, ref, p.code), 0);
    const zrtest::Delivery d = zrtest::receiveDelivery(listener);
    ::close(listener);
    ASSERT_TRUE(d.arrived);
    EXPECT_EQ(d.header.refno(), p.delivered);
    EXPECT_EQ(d.bytes, p.bytes);
    ++ref;
  }
  const std::vector<std::string> sent = s.cache->requests(ProtocolBase::kSENDCGI);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[1].find("refno=-1"), std::string::npos) << sent[1];
  EXPECT_NE(sent[0].find("additional=p"), std::string::npos) << sent[0];
  EXPECT_EQ(s.finish(), "ok");
}

// Where the record says it is served: in distributed mode the first
// "GOid=" line, else the first "ServId=" line, names the server; own
// addresses (also those listed as own) stay with the own cache, another
// server without a reachable session server answers 34 and asks no cache.
// In default-server mode both lines are ignored.
TEST(TextExecTest, ServingServer) {
  OwnAddresses own;
  struct Case {
    bool distributed;
    std::string lines;
    bool ownCache;
  };
  const Case cases[] = {
      {true, "GOid=" + hex(kOwn) + " 0x00000005\n", true},
      {true, "GOid=" + hex(kAdded) + " 0x00000005\n", true},
      {true, "ServId=" + hex(kAdded) + "\n", true},
      {true, "", true},
      {true, "GOid=" + hex(kAway) + " 0x00000005\n", false},
      {true, "ServId=" + hex(kAway) + "\n", false},
      {true, "GOid=" + hex(kOwn) + " 0x00000005\nServId=" + hex(kAway) + "\n", true},
      {false, "GOid=" + hex(kAway) + " 0x00000005\n", true},
      {false, "ServId=" + hex(kAway) + "\n", true},
  };
  uint32_t ref = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines + (c.distributed ? " distributed" : " default"));
    zrtest::FreshLoop loop;
    Session s("", 'l', sessionkit::withCache());
    ASSERT_TRUE(s.ok);
    if (c.distributed) s.reader->oidMap().setDistributed();
    const std::string record = "Path=/cgi\n" + c.lines;
    for (int32_t code : {45, 39, 46, 41}) {
      SCOPED_TRACE(code);
      const size_t before = requestsAtCache(s);
      int port = 0;
      const int listener = zrtest::listenLoopback(4, &port);
      outside(s, ref, code, record, "", port, 1);
      const int32_t err =
          code == 45 || code == 39 ? readData(s, ref, code).first : readErr(s, ref, code);
      ::close(listener);
      if (c.ownCache) {
        EXPECT_EQ(requestsAtCache(s), before + 1);
      } else {
        EXPECT_EQ(err, 34);
        EXPECT_EQ(requestsAtCache(s), before);
      }
      ++ref;
    }
    EXPECT_EQ(s.finish(), "ok");
  }
  // GETTEXT of an object of that server: 34 as well.
  zrtest::FreshLoop loop;
  Session s("", 'l', sessionkit::withCache());
  ASSERT_TRUE(s.ok);
  s.reader->oidMap().setDistributed();
  getText(s, 1, "ObjectID=" + hex(s.reader->oidMap().toLocal(GlobalOid(kAway, 5))) + "\n");
  const Text t = readText(s, 1);
  EXPECT_EQ(t.err, 34);
  EXPECT_TRUE(t.whole);
  EXPECT_EQ(requestsAtCache(s), 0u);
  EXPECT_EQ(s.finish(), "ok");
}

// Another session server (the tests' peer on port 418 of 192.0.2.21 in a
// namespace of the test's own): GETTEXT asks it with its own id on a first
// "ObjectID=" line before the client's record and hands its header and
// data on; PIPECGI passes the reference number on as received; a refusal
// answers the peer's code without data.
TEST(TextExecTest, AnotherSessionServer) {
  zrtest::NetNamespace ns;
  zrtest::NetnsSpec spec;
  spec.addresses = {"192.0.2.21"};
  ZR_NETNS_OR_SKIP(ns, spec);
  const uint32_t kPeer = 0xc0000215u;
  OwnAddresses own;
  const int fd = roadkit::listenOnIn(ns, "192.0.2.21", 418);
  ASSERT_GE(fd, 0);
  zrtest::KvPeer peer(true, zrtest::KvPeer::Ready(), fd);
  const zrtest::KvPeer* p = &peer;
  peer.on(24, [](const zrtest::KvRequest& q) {
    return std::vector<zrtest::KvReply>{{q.number, 24, zrtest::KvPeer::str("0x0000002a guest")}};
  });
  const std::string header("KVHDR\nver=1\ntype=7\nsz=3\nZ=0\n\0", 29);
  peer.on(12, [p, header](const zrtest::KvRequest& q) {
    return std::vector<zrtest::KvReply>{
        {q.number, 12, p->i32(0) + p->u32(29) + header + p->u32(3) + "xyz"}};
  });
  peer.on(45, [p](const zrtest::KvRequest& q) {
    return std::vector<zrtest::KvReply>{{q.number, 45, p->i32(12) + p->i32(0)}};
  });
  peer.on(46, [p](const zrtest::KvRequest& q) {
    return std::vector<zrtest::KvReply>{{q.number, 46, p->i32(0)}};
  });
  zrtest::FreshLoop loop;
  Session s("", 'l', sessionkit::withCache());
  ASSERT_TRUE(s.ok);
  OidMap& map = s.reader->oidMap();
  map.setDistributed();
  const uint32_t local = map.toLocal(GlobalOid(kPeer, 9));
  const std::string client = "ObjectID=" + hex(local) + "\nName=x\n";
  const std::string onServer = "ServId=" + hex(kPeer) + "\n";
  zrtest::StderrCapture log;
  ASSERT_TRUE(ns.inside([&] {
    getText(s, 1, client);
    outside(s, 2, 46, onServer, "a", 4711, -5);
    outside(s, 3, 45, onServer, "b");
  }));
  const Text t = readText(s, 1);
  EXPECT_EQ(t.err, 0);
  EXPECT_EQ(t.data, "xyz");
  EXPECT_EQ(t.header.size(), 3);
  EXPECT_EQ(readErr(s, 2, 46), 0);
  EXPECT_EQ(readData(s, 3, 45), std::make_pair(12, std::string()));
  const std::vector<zrtest::KvRequest> got = peer.requests();
  ASSERT_EQ(got.size(), 4u);  // identification, 12, 46, 45
  EXPECT_NE(got[1].body.find("ObjectID=0x00000009\n" + client), std::string::npos) << got[1].body;
  ASSERT_GE(got[2].body.size(), 4u);
  EXPECT_EQ(got[2].body.substr(got[2].body.size() - 4), peer.i32(-5));
  EXPECT_NE(log.text().find(" 0xc0000215 0x00000009"), std::string::npos) << log.text();
  EXPECT_EQ(requestsAtCache(s), 0u);
  EXPECT_EQ(s.finish(), "ok");
}

}  // namespace texttest
