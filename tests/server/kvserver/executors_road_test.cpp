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
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"
#include "server/kvserver/oidmap.h"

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
  // Each pair's cache answers remote documents with a text of its own.
  std::string remoteAnswers[2];
  for (int p = 0; p < 2; ++p) {
    remoteAnswers[p] = "remote document of pair " + std::to_string(p) + "\n" + randomText(5000);
    const std::string file = files.path() + "/remote-" + std::to_string(p);
    zrtest::writeFile(file, remoteAnswers[p]);
    specs[p].stashkeepOptions = {"-remote-answer", file};
  }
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
    ad.c = roads[p]->systemClient();
    ASSERT_TRUE(ad.c.ptr() != nullptr) << roads[p]->kvLog();
    ASSERT_TRUE(roads[p]->addOrdinaryAndSystemUsers(password)) << roads[p]->dbLog();
    ASSERT_TRUE(roads[p]->addUser("rita", "staff", password)) << roads[p]->dbLog();
    ASSERT_TRUE(roads[p]->addUser("nils", "staff", password)) << roads[p]->dbLog();
    ad.root = ad.c->collectionByName("rootcollection").value();
    ASSERT_NE(ad.root, 0u);
    // The other pair's server object (children of id 0 list its root).
    ASSERT_TRUE(roads[p]->knowServer(roads[1 - p]->address())) << roads[p]->dbLog();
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

    // An anchor in the document and a link from it to the document
    // (through a raw client: the stub has no link request).
    ObjectID anchor;
    ASSERT_TRUE(c->InsAnch("Type=Anchor\nPosition=0 4\n", doc, anchor)) << c->error();
    ASSERT_TRUE(c->GetObject(anchor, record)) << c->error();
    {
      roadkit::RawClient raw(ns, own);
      ASSERT_TRUE(raw.start(740, k.user, password)) << raw.seen();
      const Wire& w = raw.wire();
      Wire::Reply r = raw.call(
          16, w.u32(databaseId(record)) + w.u32(docId) + w.u32(0) + Wire::str("Type=Link\n"));
      ASSERT_EQ(r.code, 16);
      ASSERT_EQ(w.getI32(r), 0) << own.kvLog();
    }
    ObjectID destination, second;
    ASSERT_TRUE(c->dstOfSrc(anchor, destination, second)) << c->error();
    EXPECT_EQ(second, doc) << destination.value();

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

    // Membership over both servers: a collection there (inserted through
    // this server) holding a document, asked together with this side's
    // collection.
    ObjectID collThere, docThere;
    ASSERT_TRUE(c->InsColl(collection("there-" + tag).c_str(), myHomeThere, collThere))
        << c->error();
    ASSERT_TRUE(
        c->InsDoc(("Type=Document\nDocumentType=text\nName=there-doc-" + tag + "\n").c_str(),
                  collThere, "remote text", docThere))
        << c->error();
    {
      ObjIdArray objects;
      for (ObjectID id : {doc, docThere, myHome, anchor}) objects.insert(id);
      ObjIdArray collections;
      collections.insert(coll);
      collections.insert(collThere);
      ASSERT_TRUE(c->InCollsCluster(objects, collections)) << c->error();
      ObjIdArray inside;
      // The anchor goes with its document; the home holds neither.
      inside.insert(doc);
      inside.insert(anchor);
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

    // CGI output of this pair and a remote document of the other, piped
    // to the test's sockets (the other's relayed through this cache).
    {
      const std::string cgi = "Type=Document\nDocumentType=CGI\nPath=/cgi-bin/" + tag + "\n";
      roadkit::Receiver r(ns);
      ASSERT_TRUE(c->pipeCGI("127.0.0.1", r.port(), cgi.c_str(), "x=1", 11)) << c->error();
      const zrtest::Delivery& d = r.wait();
      ASSERT_TRUE(d.header.complete());
      EXPECT_EQ(d.header.refno(), 11);
      EXPECT_EQ(d.bytes, "CGI-Record:\n" + cgi + "\nCGI-Additional:\nx=1\n");
      const std::string remote =
          "Type=Document\nDocumentType=Remote\nServId=" + idText(kServers[q]) + "\n";
      roadkit::Receiver r2(ns);
      ASSERT_TRUE(c->pipeRemote(remote.c_str(), "", "127.0.0.1", r2.port(), 5)) << c->error();
      const zrtest::Delivery& d2 = r2.wait();
      ASSERT_TRUE(d2.header.complete());
      EXPECT_TRUE(d2.bytes == remoteAnswers[q]);
    }

    // Versions: a document checked in as 1.0, then 1.5, 2.0, 2.1 and 3.0
    // inserted; purged up to 2.0; an experimental version inserted and
    // deleted; 3.0 freed, which deletes 2.1.
    {
      const uint32_t kAny = 0xffffffffu;
      const std::string v = "Type=Document\nDocumentType=text\nTitle=en:Versioned\n";
      ObjectID first;
      ASSERT_TRUE(c->InsDoc((v + "Name=versioned-" + tag + "\n").c_str(), coll, "", first))
          << c->error();
      ASSERT_TRUE(c->checkInVersion(first, kAny, kAny, "first", false)) << c->error();
      const uint32_t numbers[4][2] = {{1, 5}, {2, 0}, {2, 1}, {3, 0}};
      std::vector<ObjectID> versions = {first};
      for (const auto& n : numbers) {
        ObjectID made;
        ASSERT_TRUE(c->insertVersion(first, n[0], n[1], v.c_str(), "", made)) << c->error();
        versions.push_back(made);
      }
      ObjIdArray history;
      ASSERT_TRUE(c->getVersionHistory(first, history)) << c->error();
      EXPECT_EQ(history.count(), 5);
      ASSERT_TRUE(c->purgeVersions(first, 2, 0)) << c->error();
      const ObjectID kept = versions[4];
      ASSERT_TRUE(c->getVersionHistory(kept, history)) << c->error();
      EXPECT_EQ(history.count(), 2);
      ObjectID experimental, gone, freed;
      ASSERT_TRUE(c->insertVersion(kept, kAny, kAny, v.c_str(), "", experimental)) << c->error();
      ASSERT_TRUE(c->deleteVersion(kept, kAny, kAny, gone)) << c->error();
      EXPECT_FALSE(c->freeVersion(kept, 9, 9, freed));
      EXPECT_EQ(c->error(), 8);
      ASSERT_TRUE(c->freeVersion(kept, 3, 0, freed)) << c->error();
      EXPECT_EQ(freed, kept);
      EXPECT_TRUE(c->GetObject(kept, record)) << c->error();
      EXPECT_FALSE(c->GetObject(versions[3], record));
    }

    // Children as records: of id 0 (both roots), of the collection, of
    // the other pair's root.
    {
      RStringArray records;
      ASSERT_TRUE(c->retrieveChildren(ObjectID(0u), records)) << c->error();
      std::string all;
      for (int32_t i = 0; i < records.count(); ++i) all += str(records[i]) + "|";
      EXPECT_NE(all.find("\nZR_GOID=" + idText(kServers[q]) + " 0x00000000\n"), std::string::npos)
          << all;
      EXPECT_NE(all.find("\nZR_GOID=" + idText(kServers[p]) + " " + idText(admins[p].root)),
                std::string::npos)
          << all;
      ObjIdArray ids;
      ASSERT_TRUE(c->children(coll, ids)) << c->error();
      ASSERT_TRUE(c->retrieveChildren(coll, records)) << c->error();
      EXPECT_EQ(records.count(), ids.count());
      all.clear();
      for (int32_t i = 0; i < records.count(); ++i) all += str(records[i]) + "|";
      EXPECT_NE(all.find("ObjectID=" + idText(doc.value()) + "\nZR_GOID=" + idText(kServers[p]) +
                         " " + idText(docId) + "\n"),
                std::string::npos)
          << all;
      const ObjectID otherRoot = c->mapId(kServers[q], admins[q].root);
      ASSERT_TRUE(c->retrieveChildren(otherRoot, records)) << c->error();
      all.clear();
      for (int32_t i = 0; i < records.count(); ++i) all += str(records[i]) + "|";
      EXPECT_NE(all.find("\nZR_GOID=" + idText(kServers[q]) + " " + idText(homeThere.value())),
                std::string::npos)
          << all;
    }

    // The objects deleted: the document's text is gone with it; an object
    // of the other pair without a local dummy here is not this server's
    // to delete (37).
    ASSERT_TRUE(c->DeleteObject(anchor)) << c->error();
    ASSERT_TRUE(c->DeleteObject(doc)) << c->error();
    EXPECT_FALSE(c->GetObject(doc, record));
    EXPECT_FALSE(c->DeleteObject(docThere));
    EXPECT_EQ(c->error(), 37);
  }

  // Every executor left its event line in the log of the pair it ran on.
  for (int p = 0; p < 2; ++p) {
    const std::string log = roads[p]->kvLog();
    for (const char* t : {"TTXT", "TIDO", "TICO", "TNTX", "TIAN", "TILI", "TCOB", "TCCI", "TDOB",
                          "TMID", "TPCG", "TPRM", "TIVN", "TDVN", "TPVS", "TFVN", "TRCH"})
      EXPECT_NE(log.find(t), std::string::npos) << p << " " << t;
  }
}

}  // namespace executorsroad
