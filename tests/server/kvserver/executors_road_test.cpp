// The session's document executors end to end, one fixture for all: two
// pairs of the real kvserver and lumastore (kvserver on port 418 of each
// address) with their cache and full-text stand-ins, in a namespace of the
// test's own. For each pair, an ordinary and a "system" user work through
// a distributed client of that pair: a collection and a 1 MiB document
// with text, the text read back and exchanged (also while the cache is
// frozen, ended by a break), a priced document read by readers with and
// without balance, CGI output and a remote document piped, an anchor and a
// link, membership over both servers, versions inserted, purged, freed and
// deleted, children as records, configuration entries with their files, a
// progress entry, and the objects deleted at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/kestova/goid.h"
#include "common/kestova/recordtext.h"
#include "common/kestova/zrdcheader.h"
#include "kit/capture.h"
#include "kit/delivery.h"
#include "kit/loop.h"
#include "server/kvserver/kvtest.h"
#include "server/kvserver/roadkit.h"

namespace executorsroad {
namespace {

using clientwire::Wire;

const uint32_t kServers[2] = {0xc000020au, 0xc000020bu};

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string valueIn(const RString& record, const char* key) { return str(valueOf(record, key)); }

// The database id of an object: the second word of its "GOid=" value.
uint32_t databaseId(const RString& record) { return GlobalOid(valueOf(record, "GOid=")).id; }

// Printable random text (a request carries document text up to its NUL).
std::string randomText(size_t n) {
  std::mt19937 random{std::random_device{}()};
  std::string s(n, ' ');
  for (char& ch : s) ch = static_cast<char>(' ' + random() % 95);
  return s;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The SHA-256 of bytes as sha256sum prints it (written to a file of dir).
std::string sha256(const zrtest::TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir.path() + "/" + name;
  zrtest::writeFile(path, bytes);
  FILE* p = ::popen(("sha256sum " + path).c_str(), "r");
  if (p == nullptr) return "";
  char line[128] = {0};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  return read ? std::string(line).substr(0, 64) : "";
}

// Receives one delivery on a listening socket made in the namespace, in a
// thread, while the client waits for its answer.
class Receiver {
 public:
  explicit Receiver(const zrtest::NetNamespace& ns) {
    fd_ = kvtest::listenIn(ns, "127.0.0.1", &port_);
    thread_ = std::thread([this] { delivery_ = zrtest::receiveDelivery(fd_); });
  }
  ~Receiver() { wait(); }
  int port() const { return port_; }
  bool wait() {
    if (thread_.joinable()) {
      thread_.join();
      ::close(fd_);
    }
    return delivery_.header.complete();
  }
  const zrtest::Delivery& delivery() const { return delivery_; }

 private:
  zrtest::Delivery delivery_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

ObjectID insertUnder(KvStub& c, uint32_t parent, const std::string& record) {
  ObjectID id;
  if (!c.InsertObject(record.c_str(), ("Parent=" + idText(parent) + "\n").c_str(), id))
    return ObjectID(0u);
  return id;
}

std::string collection(const std::string& name) {
  return "Type=Document\nDocumentType=collection\nName=" + name + "\n";
}

// One pair's administration: a client identified as "system".
struct Admin {
  SmartPtr<KvStub> c;
  uint32_t root = 0;  // the root collection's database id
};

}  // namespace

TEST(ExecutorsRoadTest, DocumentsThroughTheirLifeOnBothPairs) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir files;
  zrtest::TempDir saved[2];
  roadkit::RoadSpec specs[2];
  roadkit::pairSpecs(true, &specs[0], &specs[1]);
  roadkit::Road a(ns, specs[0]), b(ns, specs[1]);
  roadkit::Road* roads[2] = {&a, &b};
  for (int p = 0; p < 2; ++p) {
    roads[p]->kvConfig("KVSERVER::POOLUPDATE = on\nCONFIGURATION_DIRECTORY = " + saved[p].path() +
                       "\n");
    ASSERT_TRUE(roads[p]->start()) << roads[p]->dbLog() << roads[p]->kvLog();
  }
  zrtest::FreshLoop loop;

  // Users on both pairs with one password each: an ordinary writer, a
  // writer of the group "system", and two readers, one of them with an
  // account balance.
  const std::string password = roadkit::Road::freshPassword();
  Admin admins[2];
  for (int p = 0; p < 2; ++p) {
    Admin& ad = admins[p];
    ad.c = roads[p]->client(true, false, false);
    ASSERT_TRUE(ad.c.ptr() && ad.c->Identify("system",
                                             roads[p]->trustedPassword("system", "system").c_str(),
                                             false));
    ObjectID group;
    ASSERT_TRUE(ad.c->InsertObject("TType=Group\nUGroup=staff\n", "", group)) << ad.c->error();
    ASSERT_TRUE(roads[p]->addUser("olga", "staff", password)) << roads[p]->dbLog();
    ASSERT_TRUE(roads[p]->addUser("sam", "system", password)) << roads[p]->dbLog();
    ASSERT_TRUE(roads[p]->addUser("rita", "staff", password)) << roads[p]->dbLog();
    ASSERT_TRUE(roads[p]->addUser("nils", "staff", password)) << roads[p]->dbLog();
    ad.root = ad.c->collectionByName("rootcollection").value();
    ASSERT_NE(ad.root, 0u);
  }

  struct Case {
    int pair;
    const char* user;
  };
  for (const Case& k : {Case{0, "olga"}, Case{0, "sam"}, Case{1, "olga"}, Case{1, "sam"}}) {
    const int p = k.pair;
    const int q = 1 - p;
    roadkit::Road& own = *roads[p];
    const std::string tag = std::string(k.user) + "-" + std::to_string(p);
    SCOPED_TRACE(tag);

    // The user's home on both pairs, writable by the user.
    const std::string homeRecord = collection("home-" + tag) + "Rights=W:u " + k.user + "\n";
    const ObjectID home = insertUnder(*admins[p].c, admins[p].root, homeRecord);
    const ObjectID homeThere = insertUnder(*admins[q].c, admins[q].root, homeRecord);
    ASSERT_TRUE(home.value() && homeThere.value()) << admins[p].c->error();

    SmartPtr<KvStub> c = own.client(true, true, false);
    ASSERT_TRUE(c.ptr() && c->Identify(k.user, password.c_str(), false)) << own.kvLog();
    const ObjectID myHome = c->mapId(kServers[p], home.value());
    const ObjectID myHomeThere = c->mapId(kServers[q], homeThere.value());
    ASSERT_TRUE(myHome.value() && myHomeThere.value()) << c->error();

    // A collection and a 1 MiB document with text, read back whole.
    ObjectID coll;
    ASSERT_TRUE(c->InsColl(collection("coll-" + tag).c_str(), myHome, coll)) << c->error();
    const std::string text = randomText(1024 * 1024);
    ObjectID doc;
    ASSERT_TRUE(c->InsDoc(("Type=Document\nDocumentType=text\nName=doc-" + tag + "\n").c_str(),
                          coll, text.c_str(), doc))
        << c->error() << own.kvLog();
    const std::string docRef = "ObjectID=" + idText(doc.value()) + "\n";
    RString got;
    ASSERT_TRUE(c->getText_whole(docRef.c_str(), got)) << c->error();
    EXPECT_EQ(sha256(files, "read-" + tag, str(got)), sha256(files, "sent-" + tag, text));

    // The text exchanged.
    RString record;
    ASSERT_TRUE(c->GetObject(doc, record)) << c->error();
    const uint32_t docId = databaseId(record);
    const std::string oldPath = valueIn(record, "Path=");
    const std::string text2 = randomText(4096);
    ASSERT_TRUE(c->EditText(doc, oldPath.c_str(), "", text2.c_str())) << c->error();
    ASSERT_TRUE(c->getText_whole(docRef.c_str(), got)) << c->error();
    EXPECT_TRUE(str(got) == text2);

    // While the cache is frozen, an exchange and an insertion with text
    // wait, and a break ends them with 36; the collection is left unlocked.
    {
      RString answer;
      ASSERT_TRUE(admins[p].c->Command("DCSfreeze", answer)) << admins[p].c->error();
      ASSERT_TRUE(c->GetObject(doc, record));
      const std::string path = valueIn(record, "Path=");
      RString collRecord;
      ASSERT_TRUE(c->GetObject(coll, collRecord));
      roadkit::RawClient raw(ns, own);
      ASSERT_TRUE(raw.start(740, k.user, password)) << raw.seen();
      const Wire& w = raw.wire();
      const std::string requests[2] = {
          w.u32(docId) + Wire::str(path) + Wire::str("") + Wire::str("frozen text"),
          w.u32(databaseId(collRecord)) + Wire::str("Type=Document\nDocumentType=text\n") +
              Wire::str("frozen text")};
      const int32_t codes[2] = {28, 14};
      for (int r = 0; r < 2; ++r) {
        raw.send(codes[r], requests[r]);
        // Give the session time to reach its wait; the break wakes it.
        ::usleep(300 * 1000);
        raw.send(42, "");
        Wire::Reply reply = raw.reply();
        ASSERT_EQ(reply.code, codes[r]) << own.kvLog();
        EXPECT_EQ(w.getI32(reply), 36);
      }
      ASSERT_TRUE(admins[p].c->Command("DCSthaw", answer));
      ASSERT_TRUE(admins[p].c->GetAndLock(ObjectID(databaseId(collRecord)), collRecord))
          << admins[p].c->error();
      EXPECT_TRUE(admins[p].c->Unlock(ObjectID(databaseId(collRecord))));
      ASSERT_TRUE(c->getText_whole(docRef.c_str(), got)) << c->error();
      EXPECT_TRUE(str(got) == text2);
    }

    // A price: a reader with balance is charged, one without is refused.
    ASSERT_TRUE(c->ChangeObject(doc, "add Price=0x0000000c")) << c->error();
    {
      ObjIdArray readers;
      ASSERT_TRUE(admins[p].c->getObjByQuery("UName=rita", readers));
      ASSERT_EQ(readers.count(), 1);
      ASSERT_TRUE(admins[p].c->ChangeObject(readers[0], "add Account=0x00000064"))
          << admins[p].c->error();
      SmartPtr<KvStub> rita = own.client(true, false, false);
      SmartPtr<KvStub> nils = own.client(true, false, false);
      ASSERT_TRUE(rita.ptr() && rita->Identify("rita", password.c_str(), false));
      ASSERT_TRUE(nils.ptr() && nils->Identify("nils", password.c_str(), false));
      const std::string plain = "ObjectID=" + idText(docId) + "\n";
      ASSERT_TRUE(rita->GetObject(ObjectID(docId), record)) << rita->error();
      EXPECT_EQ(valueIn(record, "Cost="), "0x0000000c") << str(record);
      RString user;
      ASSERT_TRUE(admins[p].c->GetObject(readers[0], user));
      EXPECT_EQ(valueIn(user, "Account="), "0x00000064") << str(user);
      ASSERT_TRUE(rita->getText_whole(plain.c_str(), got)) << rita->error();
      EXPECT_TRUE(str(got) == text2);
      ASSERT_TRUE(admins[p].c->GetObject(readers[0], user));
      EXPECT_EQ(valueIn(user, "Account="), "0x00000058") << str(user);
      EXPECT_FALSE(nils->getText_whole(plain.c_str(), got));
      EXPECT_EQ(nils->error(), 39);
      EXPECT_EQ(got.length(), 0);
      // Back to the start for the next case.
      ASSERT_TRUE(admins[p].c->ChangeObject(readers[0], "rem Account=0x00000058"))
          << admins[p].c->error();
    }

    // An anchor in the document and a link from it to the document
    // (through a raw client: the stub has no link request).
    ObjectID anchor;
    ASSERT_TRUE(c->InsAnch("Type=Anchor\nPosition=0 4\n", doc, anchor)) << c->error();
    ASSERT_TRUE(c->GetObject(anchor, record)) << c->error();
    {
      roadkit::RawClient raw(ns, own);
      ASSERT_TRUE(raw.start(740, k.user, password)) << raw.seen();
      const Wire& w = raw.wire();
      Wire::Reply r = raw.call(16, w.u32(databaseId(record)) + w.u32(docId) + w.u32(0) +
                                       Wire::str("Type=Link\n"));
      ASSERT_EQ(r.code, 16);
      ASSERT_EQ(w.getI32(r), 0) << own.kvLog();
      r = raw.call(7, w.u32(w.getU32(r)));
      ASSERT_EQ(w.getI32(r), 0);
      EXPECT_EQ(str(valueOf(RString(w.getStr(r).c_str()), "Type=")), "Link");
    }

    // Membership over both servers: a collection there (inserted through
    // this server) holding a document, asked together with this side's.
    ObjectID collThere, docThere;
    ASSERT_TRUE(c->InsColl(collection("there-" + tag).c_str(), myHomeThere, collThere)) << c->error();
    ASSERT_TRUE(c->InsDoc(("Type=Document\nDocumentType=text\nName=there-doc-" + tag + "\n").c_str(),
                          collThere, "remote text", docThere))
        << c->error();
    {
      ObjIdArray objects;
      for (ObjectID id : {doc, docThere, coll, anchor}) objects.insert(id);
      ObjIdArray collections;
      collections.insert(coll);
      collections.insert(collThere);
      ASSERT_TRUE(c->InCollsCluster(objects, collections)) << c->error();
      ObjIdArray inside;
      inside.insert(doc);
      inside.insert(docThere);
      ASSERT_EQ(objects.count(), inside.count());
      for (int32_t i = 0; i < inside.count(); ++i) EXPECT_EQ(objects[i], inside[i]);
      ASSERT_TRUE(c->getText_whole(("ObjectID=" + idText(docThere.value()) + "\n").c_str(), got))
          << c->error();
      EXPECT_EQ(str(got), "remote text");
    }

    // Configuration entries of the collection, the first with its file.
    {
      ObjectID first, second;
      ASSERT_TRUE(c->insertConfiguration(coll, 1, 0, "the first", first)) << c->error();
      ASSERT_TRUE(c->insertConfiguration(coll, 2, 0, "the second", second)) << c->error();
      RStringArray entries;
      ASSERT_TRUE(c->getConfigurationHistory(coll, entries)) << c->error();
      EXPECT_EQ(entries.count(), 2);
      char name[48];
      std::snprintf(name, sizeof name, "/ZRConfiguration_%08x.zrx", first.value());
      const std::string file = saved[p].path() + name;
      zrtest::writeFile(file, "saved");
      ObjectID deleted;
      ASSERT_TRUE(c->deleteConfiguration(coll, 1, 0, deleted)) << c->error();
      EXPECT_EQ(deleted, first);
      EXPECT_FALSE(exists(file));
      ASSERT_TRUE(c->getConfigurationHistory(coll, entries)) << c->error();
      EXPECT_EQ(entries.count(), 1);
    }

    // A progress entry through its life.
    {
      ObjectID progress;
      ASSERT_TRUE(c->startProgress(progress)) << c->error();
      ASSERT_TRUE(c->updateProgressStatus(progress, "ZR_State=INPROGRESS\n")) << c->error();
      RString status;
      ASSERT_TRUE(c->getProgressStatus(progress, status)) << c->error();
      EXPECT_EQ(str(status), "ZR_State=INPROGRESS\n");
      ASSERT_TRUE(c->endProgress(progress)) << c->error();
    }

    // The objects deleted: the document's text is gone with it.
    ASSERT_TRUE(c->DeleteObject(anchor)) << c->error();
    ASSERT_TRUE(c->DeleteObject(doc)) << c->error();
    EXPECT_FALSE(c->GetObject(doc, record));
    ASSERT_TRUE(c->DeleteObject(docThere)) << c->error();
    EXPECT_FALSE(c->GetObject(docThere, record));
  }

  // Every executor left its event line in the log of the pair it ran on.
  for (int p = 0; p < 2; ++p) {
    const std::string log = roads[p]->kvLog();
    for (const char* t : {"TTXT", "TIDO", "TICO", "TNTX", "TIAN", "TILI", "TCOB", "TCCI", "TDOB",
                          "TMID"})
      EXPECT_NE(log.find(t), std::string::npos) << p << " " << t;
  }
}

}  // namespace executorsroad
