// The first road end to end, client -> kvserver -> lumastore, with a KvStub
// client in every mode (text and binary encoding, compression, distributed
// ids): it identifies, finds the database's top collection among the
// root's children, inserts a collection into it and a document into that,
// reads both back, lists the children, finds both by key query and reads
// their records by id; then the parents lead back up to the root. A
// session whose identification a restarted database refuses ends.
//
// Identification through the authentication modules against the external
// authentication server's stand-in (authgate) in the pair's namespace; and
// two pairs in distributed mode: another server's root and objects, dummy
// objects and the dummy source anchor of a link to the other server, remote
// hints, and replicas found through CHK_REPL.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/kestova/recordtext.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace roadtest {
namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

struct Mode {
  const char* name;
  bool binary, distributed, compress;
};

// The number of objects a key query finds (-1 when the query fails).
int found(KvStub& c, const std::string& query) {
  ObjIdArray hits;
  if (!c.getObjByQuery(query.c_str(), hits)) return -1;
  return hits.count();
}

// The object word of a record's "GOid=" line.
uint32_t objectWord(const RString& record) {
  const std::string goid = str(valueOf(record, "GOid="));
  return goid.size() == 21 ? static_cast<uint32_t>(std::stoul(goid.substr(13), nullptr, 16)) : 0;
}

}  // namespace

TEST(KvRoadTest, IdentifyInsertReadListAndFind) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  const Mode modes[] = {{"text", false, false, false},
                        {"binary", true, false, false},
                        {"compressed", true, false, true},
                        {"distributed", true, true, true}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    zrtest::FreshLoop loop;
    SmartPtr<KvStub> c = road.client(m.binary, m.distributed, m.compress);
    ASSERT_TRUE(c.ptr() != nullptr) << road.kvLog();
    ASSERT_TRUE(c->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));
    EXPECT_NE(str(c->identity()).find("writer"), std::string::npos) << str(c->identity());

    // The root's children hold the database's top collection.
    ObjIdArray rootChildren;
    ASSERT_TRUE(c->children(ObjectID(0u), rootChildren)) << c->error();
    uint32_t top = 0;
    for (int32_t k = 0; k < rootChildren.count(); ++k) {
      RString record;
      ASSERT_TRUE(c->GetObject(rootChildren[k], record));
      if (valueOf(record, "Name=") == "rootcollection") top = rootChildren[k].value();
    }
    ASSERT_NE(top, 0u);
    RString rootRecord;
    ASSERT_TRUE(c->GetObject(ObjectID(0u), rootRecord));
    EXPECT_EQ(valueOf(rootRecord, "Name="), "zephroot");
    EXPECT_EQ(valueOf(rootRecord, "GOid="), "0xc000020a 0x00000000");

    const std::string coll = std::string("road-") + m.name;
    const std::string doc = std::string("doc-") + m.name;
    ObjectID collId, docId;
    ASSERT_TRUE(
        c->InsertObject(("Type=Document\nDocumentType=collection\nName=" + coll + "\n").c_str(),
                        ("Parent=" + idText(top) + "\n").c_str(), collId))
        << c->error();
    ASSERT_TRUE(c->InsertObject(
        ("Type=Document\nDocumentType=text\nName=" + doc + "\nTitle=en:Road\n").c_str(),
        ("Parent=" + idText(collId.value()) + "\n").c_str(), docId))
        << c->error();

    RString record;
    ASSERT_TRUE(c->GetObject(collId, record));
    EXPECT_EQ(valueOf(record, "Name="), coll.c_str());
    EXPECT_EQ(valueOf(record, "ObjectID="), idText(collId.value()).c_str());
    EXPECT_TRUE(valueOf(record, "GOid=").startsWith("0xc000020a 0x")) << str(record);
    ASSERT_TRUE(c->GetObject(docId, record));
    EXPECT_EQ(valueOf(record, "Title="), "en:Road");

    ObjIdArray kids;
    ASSERT_TRUE(c->children(collId, kids));
    ASSERT_EQ(kids.count(), 1);
    EXPECT_EQ(kids[0], docId);

    ObjIdArray found;
    ASSERT_TRUE(c->getObjByQuery(("Name=" + doc).c_str(), found));
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found[0], docId);
    ASSERT_TRUE(c->getObjByQuery(("Name=" + coll).c_str(), found));
    ASSERT_EQ(found.count(), 1);
    EXPECT_EQ(found[0], collId);

    ObjIdArray both;
    both.insert(collId);
    both.insert(docId);
    RStringArray records;
    ASSERT_TRUE(c->ObjectByIdQuery(both, "", records, 0));
    ASSERT_EQ(records.count(), 2);
    ASSERT_EQ(both.count(), 2);
    for (int32_t k = 0; k < 2; ++k)
      EXPECT_EQ(valueOf(records[k], "ObjectID="), idText(both[k].value()).c_str())
          << str(records[k]);

    // Up again: the collection's parent is the top collection, whose
    // parent is the session's root.
    ObjIdArray parents;
    ASSERT_TRUE(c->parents(collId, parents));
    ASSERT_EQ(parents.count(), 1);
    EXPECT_EQ(parents[0].value(), top);
    ASSERT_TRUE(c->parents(ObjectID(top), parents));
    ASSERT_EQ(parents.count(), 1);
    EXPECT_EQ(parents[0].value(), 0u);
  }
  const std::string log = road.kvLog();
  EXPECT_NE(log.find("TIOB "), std::string::npos);
  EXPECT_NE(log.find(" DST CPR 0x000002e4 0x000002e4"), std::string::npos) << log;
}

// The modules of kvserver's configuration, in order: one whose server does
// not listen (connect error), the stand-in, then the local one. A grant
// reaches the database as a trusted text with the stand-in's name and
// groups; a refusal, an internal error, no answer and a wrong password all
// fall through to the local identification, which finds no such user. The
// password is in no log.
TEST(KvRoadTest, AuthenticationModulesAgainstTheStandIn) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  zrtest::TempDir dir;
  int gatePort = 0, downPort = 0;
  const int gateFd = kvtest::listenIn(ns, kvtest::kNsAddress, &gatePort);
  const int downFd = kvtest::listenIn(ns, kvtest::kNsAddress, &downPort);
  ASSERT_GE(gateFd, 0);
  ASSERT_GE(downFd, 0);
  close(downFd);  // nothing listens there any more
  const std::string password = roadkit::Road::freshPassword();
  zrtest::ChildProgram gate;
  zrtest::ProgramSpec spec;
  spec.path = std::string(STANDINS_DIR) + "/authgate";
  spec.args = {"-fd",
               "3",
               "-log",
               dir.path() + "/gate.log",
               "anna=grant:anna:staff,web",
               "bob=refuse",
               "carl=internal",
               "dora=close"};
  spec.env = {"AUTHGATE_PASSWORD=" + password};
  spec.listenFd = gateFd;
  spec.beforeExec = [&ns] { return ns.join(); };
  ASSERT_TRUE(gate.start(spec));
  close(gateFd);
  road.kvConfig("KVSERVER::AUTHENTICATION[down] = tcp " + std::string(kvtest::kNsAddress) + " " +
                std::to_string(downPort) + "\nKVSERVER::AUTHENTICATION[gate] = tcp " +
                kvtest::kNsAddress + " " + std::to_string(gatePort) +
                "\nKVSERVER::VERBOSE[auth] = 1\n");
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  const struct {
    const char* user;
    bool rightPassword;
    const char* identity;  // the start of the identity text
    const char* trace;     // the trace of the stand-in's module
  } cases[] = {
      {"anna", true, "anna", "authentication via \"gate\" granted"},
      {"anna", false, "anonymous", "authentication via \"gate\" refused"},
      {"bob", true, "anonymous", "authentication via \"gate\" refused"},
      {"carl", true, "anonymous", "internal error authenticating via \"gate\""},
      {"dora", true, "anonymous", "internal error authenticating via \"gate\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + (c.rightPassword ? "" : " (wrong password)"));
    const size_t logBefore = road.kvLog().size();
    SmartPtr<KvStub> client = road.client(true, false, false);
    ASSERT_TRUE(client.ptr() != nullptr) << road.kvLog();
    const std::string given = c.rightPassword ? password : password + "x";
    client->Identify(c.user, given.c_str(), false);
    const std::string identity = str(client->identity());
    EXPECT_EQ(identity.find(c.identity), 0u) << identity;
    const std::string log = road.kvLog().substr(logBefore);
    EXPECT_NE(log.find("connect error authenticating via \"down\""), std::string::npos) << log;
    EXPECT_NE(log.find(c.trace), std::string::npos) << log;
    if (std::string(c.identity) == "anna") {
      EXPECT_EQ(log.find("authentication via \"local\""), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("authentication via \"local\""), std::string::npos) << log;
    }
  }
  const std::string gateLog = zrtest::readFile(dir.path() + "/gate.log");
  EXPECT_EQ(kvtest::occurrences(gateLog, "UName=anna grant"), 1) << gateLog;
  EXPECT_EQ(kvtest::occurrences(gateLog, "UName=anna bad-password"), 1) << gateLog;
  EXPECT_EQ(kvtest::occurrences(gateLog, "UName=dora close"), 1) << gateLog;
  EXPECT_EQ(road.kvLog().find(password), std::string::npos);
  EXPECT_EQ(road.dbLog().find(password), std::string::npos);
  EXPECT_EQ(gateLog.find(password), std::string::npos);
}

// lumastore killed and started again writes a new trusted value: a session
// identified through the old one is refused when it identifies its new
// database connection, and ends (its client sees the connection end, not
// error 1 on every request), so that its client identifies afresh. A
// session identified with a password, and one never identified, go on.
TEST(KvRoadTest, ASessionWhoseIdentificationTheRestartedDatabaseRefusesEnds) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::Road road(ns);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;
  const std::string password = roadkit::Road::freshPassword();
  ASSERT_TRUE(road.addOrdinaryAndSystemUsers(password)) << road.kvLog();
  SmartPtr<KvStub> trusted = road.client(true, false, false);
  SmartPtr<KvStub> byPassword = road.client(true, false, false);
  SmartPtr<KvStub> anonymous = road.client(true, false, false);
  ASSERT_TRUE(trusted.ptr() && byPassword.ptr() && anonymous.ptr());
  ASSERT_TRUE(trusted->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));
  ASSERT_TRUE(byPassword->Identify("olga", password.c_str(), false));
  ObjIdArray tops;
  ASSERT_TRUE(trusted->getObjByQuery("Name=rootcollection", tops));
  ASSERT_EQ(tops.count(), 1);
  ObjectID doc;
  ASSERT_TRUE(trusted->InsertObject("Type=Document\nDocumentType=text\nName=kept\n",
                                    ("Parent=" + idText(tops[0].value()) + "\n").c_str(), doc))
      << trusted->error();
  RString record;
  ASSERT_TRUE(trusted->GetObject(doc, record));
  ASSERT_TRUE(anonymous->GetObject(ObjectID(0u), record)) << anonymous->error();

  ASSERT_TRUE(road.restartDatabase()) << road.dbLog();
  // The reorganisation notice, then the end of the connection.
  EXPECT_FALSE(trusted->GetObject(doc, record));
  EXPECT_EQ(trusted->error(), 40) << road.kvLog();
  EXPECT_FALSE(trusted->GetObject(doc, record));
  EXPECT_EQ(trusted->error(), 7) << road.kvLog();
  EXPECT_EQ(kvtest::occurrences(road.kvLog(), " IDENTIFICATION REFUSED\n"), 1) << road.kvLog();
  EXPECT_TRUE(byPassword->GetObject(doc, record)) << byPassword->error();
  EXPECT_TRUE(anonymous->GetObject(ObjectID(0u), record)) << anonymous->error();
  EXPECT_EQ(kvtest::occurrences(road.kvLog(), " IDENTIFICATION REFUSED\n"), 1) << road.kvLog();

  // Identified afresh with the new value, the same user is served.
  trusted = road.client(true, false, false);
  ASSERT_TRUE(trusted.ptr() != nullptr);
  ASSERT_TRUE(trusted->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));
  EXPECT_TRUE(trusted->GetObject(doc, record)) << trusted->error();
  EXPECT_EQ(valueOf(record, "Name="), "kept");
}

// Two pairs in distributed mode, each kvserver on port 418 of its own
// address. A client of the first server finds the second server's root
// among the root's children (its server object), reads the second server's
// objects, links a local document to one of them (a local dummy object,
// found again by its RemoteID text and reused; a dummy source anchor on the
// second server), resolves a hint on the second server, and reads a remote
// id through the local replica the first database names for it.
TEST(KvRoadTest, TwoPairsRemoteObjectsDummiesHintsAndReplicas) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec first, second;
  roadkit::pairSpecs(false, &first, &second);
  roadkit::Road a(ns, first), b(ns, second);
  ASSERT_TRUE(a.start()) << a.dbLog() << a.kvLog();
  ASSERT_TRUE(b.start()) << b.dbLog() << b.kvLog();
  zrtest::FreshLoop loop;
  // One user with one password on both servers: the first server's
  // sessions identify towards the second as that user.
  const std::string password = roadkit::Road::freshPassword();
  ASSERT_TRUE(a.addUser("linker", "system", password)) << a.dbLog();
  ASSERT_TRUE(b.addUser("linker", "system", password)) << b.dbLog();

  // The second server: a collection with a document.
  SmartPtr<KvStub> cb = b.client(true, false, false);
  ASSERT_TRUE(cb.ptr() != nullptr) << b.kvLog();
  ASSERT_TRUE(cb->Identify("linker", password.c_str(), false)) << b.dbLog();
  const ObjectID topB = cb->collectionByName("rootcollection");
  ASSERT_NE(topB.value(), 0u);
  ObjectID bdocs, target;
  ASSERT_TRUE(cb->InsertObject("Type=Document\nDocumentType=collection\nName=bdocs\n",
                               ("Parent=" + idText(topB.value()) + "\n").c_str(), bdocs));
  ASSERT_TRUE(cb->InsertObject("Type=Document\nDocumentType=text\nName=target\nTitle=en:Far away\n",
                               ("Parent=" + idText(bdocs.value()) + "\n").c_str(), target));

  // The first server knows the second by its server object, and holds a
  // replica of nothing yet.
  SmartPtr<KvStub> sys = a.systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  ASSERT_TRUE(a.knowServer(roadkit::kAddress2, "Second", "DocCount=1\n")) << a.dbLog();

  SmartPtr<KvStub> c = a.client(true, true, false);
  ASSERT_TRUE(c.ptr() != nullptr) << a.kvLog();
  ASSERT_TRUE(c->Identify("linker", password.c_str(), false));
  const ObjectID topA = roadkit::childWith(*c, ObjectID(0u), "Name=rootcollection");
  const ObjectID rootB = roadkit::childWith(*c, ObjectID(0u), "GOid=0xc000020b 0x00000000");
  ASSERT_NE(topA.value(), 0u);
  ASSERT_NE(rootB.value(), 0u) << a.kvLog();
  RString record;
  ASSERT_TRUE(c->GetObject(rootB, record));
  EXPECT_EQ(valueOf(record, "Title="), "en:Second");
  EXPECT_EQ(valueOf(record, "Name="), "192.0.2.11");
  EXPECT_EQ(valueOf(record, "Subdocs="), "1");

  // The second server's objects by id: in the client form, with "Serv=".
  const ObjectID bdocsL = roadkit::childWith(*c, rootB, "Name=bdocs");
  ASSERT_NE(bdocsL.value(), 0u) << a.kvLog();
  const ObjectID targetL = roadkit::childWith(*c, bdocsL, "Name=target");
  ASSERT_NE(targetL.value(), 0u) << a.kvLog();
  ASSERT_TRUE(c->GetObject(targetL, record));
  EXPECT_EQ(valueOf(record, "ObjectID="), idText(targetL.value()).c_str());
  EXPECT_EQ(str(valueOf(record, "GOid=")), "0xc000020b " + idText(target.value()));
  EXPECT_GT(valueOf(record, "Serv=").length(), 0) << str(record);
  ObjIdArray both;
  both.insert(bdocsL);
  both.insert(targetL);
  both.insert(rootB);
  RStringArray records;
  ASSERT_TRUE(c->ObjectByIdQuery(both, "", records, 0)) << c->error();
  ASSERT_EQ(records.count(), 3);
  for (int32_t k = 0; k < records.count(); ++k)
    EXPECT_EQ(valueOf(records[k], "ObjectID="), idText(both[k].value()).c_str()) << str(records[k]);

  // A local document linked to the remote one: a local dummy stands for it
  // (name suffixed with the server's id), and the second server gets a
  // dummy source anchor naming the new anchor.
  ObjectID doc, anchor1, anchor2;
  ASSERT_TRUE(c->InsertObject("Type=Document\nDocumentType=text\nName=source\n",
                              ("Parent=" + idText(topA.value()) + "\n").c_str(), doc));
  const std::string dest =
      "Doc=" + idText(doc.value()) + "\nDest=" + idText(targetL.value()) + "\n";
  ASSERT_TRUE(c->InsertObject("Type=Anchor\nPosition=1\n", dest.c_str(), anchor1))
      << c->error() << a.kvLog();
  const std::string dummyQuery = "RemoteID=0xc000020b " + idText(target.value());
  ObjIdArray dummies;
  ASSERT_TRUE(sys->getObjByQuery(dummyQuery.c_str(), dummies));
  ASSERT_EQ(dummies.count(), 1) << a.kvLog();
  ASSERT_TRUE(sys->GetObject(dummies[0], record));
  EXPECT_EQ(valueOf(record, "Name="), "target-0xc000020b");
  EXPECT_EQ(valueOf(record, "Path="), "");
  ASSERT_TRUE(c->GetObject(anchor1, record));
  const uint32_t anchor1Oid = objectWord(record);
  ASSERT_NE(anchor1Oid, 0u);
  EXPECT_EQ(found(*cb, "RemoteID=0xc000020a " + idText(anchor1Oid)), 1) << b.kvLog();
  // A second link reuses the dummy.
  ASSERT_TRUE(c->InsertObject("Type=Anchor\nPosition=2\n", dest.c_str(), anchor2)) << c->error();
  ASSERT_TRUE(sys->getObjByQuery(dummyQuery.c_str(), dummies));
  EXPECT_EQ(dummies.count(), 1);

  // Hints resolved on the second server: a name finds the document (its
  // dummy again); a name nowhere there answers 8.
  ObjectID hinted;
  const std::string hint = "Doc=" + idText(doc.value()) + "\nHost=192.0.2.11\nRHint=";
  ASSERT_TRUE(c->InsertObject("Type=Anchor\nPosition=3\n", (hint + "target\n").c_str(), hinted))
      << c->error() << a.kvLog();
  ASSERT_TRUE(sys->getObjByQuery(dummyQuery.c_str(), dummies));
  EXPECT_EQ(dummies.count(), 1);
  ObjectID none;
  EXPECT_FALSE(c->InsertObject("Type=Anchor\nPosition=4\n", (hint + "nowhere\n").c_str(), none));
  EXPECT_EQ(c->error(), 8);

  // A replica: the first database names a local object for the remote id,
  // and records by id read that one.
  ObjectID replica;
  ASSERT_TRUE(
      sys->InsertObject(("Type=Document\nDocumentType=text\nName=replica\nRepl=0xc000020b " +
                         idText(target.value()) + "\n")
                            .c_str(),
                        ("Parent=" + idText(topA.value()) + "\n").c_str(), replica))
      << sys->error();
  ObjIdArray one;
  one.insert(targetL);
  ASSERT_TRUE(c->ObjectByIdQuery(one, "", records, 0)) << c->error();
  ASSERT_EQ(records.count(), 1);
  EXPECT_EQ(valueOf(records[0], "Name="), "replica") << str(records[0]);
}

}  // namespace roadtest
