// The API's read side against the real pair in a network namespace of the
// test's own, with the cache and full-text stand-ins: find by key and
// full-text queries with paging and scopes, the server information and
// status objects, who, a 16 MiB content read back, the anchor lists and
// walks, recursive locks, a clone that reads and the directory request.
// Fixtures go in through KvStub, contents through the cache (request 38),
// which also indexes each document's record in the full-text stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/delivery.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

namespace readsidee2e {
namespace {

std::string str(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

std::string valueOf(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  return o.value(key, v) ? zrtest::apiText(v) : "-";
}

// "Name:Score" per object, in the array's order or sorted.
std::string scored(const ZR_API_ObjectArray& a, bool ordered) {
  std::vector<std::string> items;
  for (int i = 0; i < a.count(); ++i) {
    ZR_API_Object o;
    a.object(i, o);
    items.push_back(valueOf(o, "Name") + ":" + valueOf(o, "Score"));
  }
  if (!ordered) std::sort(items.begin(), items.end());
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

std::set<std::string> nameSet(const ZR_API_ObjectArray& a) {
  std::set<std::string> out;
  for (int i = 0; i < a.count(); ++i) {
    ZR_API_Object o;
    a.object(i, o);
    out.insert(valueOf(o, "Name"));
  }
  return out;
}

ZR_API_StringArray list(std::initializer_list<const char*> texts) {
  ZR_API_StringArray s;
  for (const char* t : texts) s.insert(t);
  return s;
}

// sha256sum's digest of bytes (written to a file of dir).
std::string sha256(const zrtest::TempDir& dir, const std::string& bytes) {
  const std::string path = dir.path() + "/digest-input";
  zrtest::writeFile(path, bytes);
  FILE* p = popen(("sha256sum " + path).c_str(), "r");
  if (!p) return "";
  char line[128] = {0};
  const bool read = fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return read ? std::string(line).substr(0, 64) : "";
}

class ReadSide {
 public:
  explicit ReadSide(const zrtest::NetNamespace& ns) : ns_(ns) {
    spec_.standins = true;
    road.reset(new roadkit::Road(ns, spec_));
  }
  // Starts the pair, makes the users and the fixture; "" or what failed.
  std::string start() {
    if (!road->start()) return "start: " + road->dbLog() + road->kvLog();
    password = roadkit::Road::freshPassword();
    admin = road->systemClient();
    if (admin.ptr() == nullptr) return "system client";
    if (!road->addOrdinaryAndSystemUsers(password)) return "users";
    olga = road->client(true, false, false);
    if (olga.ptr() == nullptr || !olga->Identify("olga", password.c_str(), false)) return "olga";
    const ObjectID root = admin->collectionByName("rootcollection");
    // Two collections of olga's; one of the system user's that she may not change.
    if (!insert(*admin, "Type=Document\nDocumentType=collection\nName=zoo\nRights=W:u olga\n", root,
                &zoo) ||
        !insert(*admin, "Type=Document\nDocumentType=collection\nName=pages\nRights=W:u olga\n",
                root, &pages) ||
        !insert(*admin, "Type=Document\nDocumentType=text\nName=foreign\n", root, &foreign))
      return "collections: " + std::to_string(admin->error());
    if (!stored("Type=Document\nDocumentType=text\nName=tri\nKeyword=animal\n"
                "Title=en:zebra zebra zebra\nTitle=de:Streifen\n",
                zoo, "three", &three) ||
        !stored("Type=Document\nDocumentType=text\nName=uno\nKeyword=animal\n"
                "Title=en:a zebra\n",
                zoo, "once", &once))
      return "documents: " + std::to_string(olga->error()) + road->kvLog();
    big = randomBytes(16 << 20);
    if (!stored("Type=Document\nDocumentType=text\nName=big\n", zoo, big, &bigDoc))
      return "big document";
    for (int i = 1; i <= 25; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "page-%02d", i);
      ObjectID page;
      if (!insert(
              *olga,
              std::string("Type=Document\nDocumentType=text\nKeyword=pagehit\nName=") + name + "\n",
              pages, &page))
        return std::string("page ") + name;
    }
    // Two source anchors in uno pointing at tri.
    for (const char* name : {"link-1", "link-2"}) {
      ObjectID a;
      if (!olga->InsertObject(
              (std::string("Type=Anchor\nTAnchor=Src\nName=") + name + "\nPosition=0 1\n").c_str(),
              ("Doc=" + idText(once) + "\nDest=" + idText(three) + "\n").c_str(), a))
        return std::string("anchor ") + name + ": " + std::to_string(olga->error());
    }
    ns_.inside([&] { api.reset(new ZR_API_KVCSP(road->address().c_str(), road->port())); });
    ZR_API_identify_In who;
    who.user = "olga";
    who.password = password.c_str();
    const std::string reasons = zrtest::apiReasons(api->identify(who).error);
    return reasons.empty() ? "" : "identify: " + reasons;
  }

  static std::string idText(ObjectID id) { return str(id.toString()); }

  std::unique_ptr<roadkit::Road> road;
  std::string password, big;
  SmartPtr<KvStub> admin, olga;
  ObjectID zoo, pages, foreign, three, once, bigDoc;
  std::unique_ptr<ZR_API_KVCSP> api;
  zrtest::TempDir files;

 private:
  bool insert(KvStub& c, const std::string& record, ObjectID parent, ObjectID* id) {
    return c.InsertObject(record.c_str(), ("Parent=" + idText(parent) + "\n").c_str(), *id);
  }
  // A document of olga's with its content stored through the cache.
  bool stored(const std::string& record, ObjectID parent, const std::string& bytes, ObjectID* id) {
    if (!insert(*olga, record, parent, id)) return false;
    int port = 0;
    zrtest::Offer offer(kvtest::listenIn(ns_, "127.0.0.1", &port), bytes);
    return olga->putDocument("127.0.0.1", offer.port(), *id, "");
  }
  static std::string randomBytes(size_t n) {
    std::mt19937 gen(59);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
  }

  const zrtest::NetNamespace& ns_;
  roadkit::RoadSpec spec_;
};

}  // namespace

TEST(ReadSideEndToEnd, FindStatusContentAnchorsAndLocks) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::FreshLoop loop;
  ReadSide f(ns);
  const std::string failure = f.start();
  ASSERT_EQ(failure, "") << f.road->kvLog();
  ZR_API_KVCSP& api = *f.api;

  // Key queries, paged backwards over 25 hits; ranges, a relative time,
  // a scope; full-text queries scored against the best hit.
  {
    ZR_API_find_In in;
    in.languages = list({"en"});
    in.keyQuery = "Keyword=pagehit";
    in.pageSize = 10;
    std::set<std::string> seen;
    struct Page {
      int32_t count, next, total;
      bool more;
    } const pages[] = {{10, 10, -25, true}, {10, 20, -25, true}, {5, 25, -25, false}};
    for (const Page& p : pages) {
      SCOPED_TRACE(in.startIndex);
      const ZR_API_find_Out out = api.find(in);
      ASSERT_EQ(zrtest::apiReasons(out.error), "");
      EXPECT_EQ(out.objects.count(), p.count);
      EXPECT_EQ(out.startIndex, p.next);
      EXPECT_EQ(out.total, p.total);
      EXPECT_EQ(out.more, p.more);
      const std::set<std::string> names = nameSet(out.objects);
      seen.insert(names.begin(), names.end());
      in.startIndex = out.startIndex;
    }
    EXPECT_EQ(seen.size(), 25u);
  }
  struct FindCase {
    const char* what;
    std::vector<const char*> scope;
    const char* key;
    const char* fullText;
    const char* objectQuery;
    std::vector<const char*> languages;
    const char* result;  // "Name:Score" in order; sets are compared sorted
    bool ordered;
  } const cases[] = {
      {"range",
       {},
       "Name>page-10<page-12",
       "",
       "",
       {"en"},
       "page-10:100 page-11:100 page-12:100",
       false},
      // A scope covers the collection, its members and their anchors.
      {"relative time in a scope",
       {"zoo"},
       "TimeModified>-1d",
       "",
       "",
       {"en"},
       "big:100 link-1:100 link-2:100 tri:100 uno:100 zoo:100",
       false},
      {"scope without hits", {"pages"}, "Keyword=animal", "", "", {"en"}, "", false},
      {"language keyword", {}, "Title=Streifen", "", "", {"en", "de"}, "tri:100", false},
      {"full text", {}, "", "zebra", "", {"en"}, "tri:100 uno:033", true},
      {"two languages", {}, "", "zebra", "", {"en", "de"}, "tri:100 uno:033", true},
      {"object query", {}, "", "zebra", "Name=un", {"en"}, "uno:033", true},
      {"key and full text",
       {"zoo"},
       "Keyword=animal",
       "zebra",
       "",
       {"en"},
       "tri:100 uno:100",
       false},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.what);
    ZR_API_find_In in;
    for (const char* s : c.scope) in.scope.insert(s);
    for (const char* l : c.languages) in.languages.insert(l);
    in.keyQuery = c.key;
    in.fullTextQuery = c.fullText;
    in.objectQuery = c.objectQuery;
    const ZR_API_find_Out out = api.find(in);
    ASSERT_EQ(zrtest::apiReasons(out.error), "") << f.road->kvLog();
    EXPECT_EQ(scored(out.objects, c.ordered), c.result);
  }

  // Server information and the four status objects.
  const ZR_API_info_Out info = api.info();
  EXPECT_EQ(zrtest::apiReasons(info.error), "");
  EXPECT_TRUE(info.languages.set_().contains("en"));
  const ZR_API_serverStat_Out kv = api.serverStat(ZR_API_serverStat_In());
  EXPECT_EQ(zrtest::apiReasons(kv.error), "");
  EXPECT_NE(valueOf(kv.object, "Sid"), "-");
  EXPECT_NE(valueOf(kv.object, "Version"), "-");
  EXPECT_EQ(zrtest::apiReasons(api.cacheStat(ZR_API_cacheStat_In()).error), "");
  const ZR_API_databaseStat_Out db = api.databaseStat(ZR_API_databaseStat_In());
  EXPECT_EQ(zrtest::apiReasons(db.error), "");
  EXPECT_NE(valueOf(db.object, "Readers"), "-");
  EXPECT_EQ(zrtest::apiReasons(api.fulltextStat(ZR_API_fulltextStat_In()).error), "");

  // who: one line per database connection, the asker's marked "Self".
  const ZR_API_who_Out who = api.who();
  ASSERT_EQ(zrtest::apiReasons(who.error), "");
  ASSERT_GE(who.objects.count(), 2);
  int self = 0;
  std::set<std::string> ids;
  for (int i = 0; i < who.objects.count(); ++i) {
    ZR_API_Object o;
    who.objects.object(i, o);
    if (valueOf(o, "Self") == "true") ++self;
    ids.insert(valueOf(o, "Id"));
    EXPECT_NE(valueOf(o, "Logintime"), "-");
  }
  EXPECT_EQ(self, 1);
  EXPECT_EQ(ids.size(), size_t(who.objects.count()));

  // The 16 MiB document, read through the cache's passive port: more than
  // the socket buffers hold, so the cache must answer the session before
  // the API reads.
  {
    ZR_API_content_In in;
    in.object = "big";
    ZR_API_content_Out out;
    ns.inside([&] { out = api.content(in); });
    ASSERT_EQ(zrtest::apiReasons(out.error), "") << f.road->kvLog();
    std::string got;
    std::vector<char> buffer(65536);
    for (int32_t n; (n = out.content.read(buffer.data(), int32_t(buffer.size()))) > 0;)
      got.append(buffer.data(), size_t(n));
    EXPECT_EQ(got.size(), f.big.size());
    EXPECT_EQ(sha256(f.files, got), sha256(f.files, f.big));
  }

  // Anchor lists and walks.
  {
    ZR_API_srcAnchors_In src;
    src.object = "uno";
    const ZR_API_srcAnchors_Out s = api.srcAnchors(src);
    ASSERT_EQ(zrtest::apiReasons(s.error), "");
    EXPECT_EQ(nameSet(s.objects), (std::set<std::string>{"link-1", "link-2"}));
    ZR_API_dstAnchors_In dst;
    dst.object = "uno";
    EXPECT_EQ(api.dstAnchors(dst).objects.count(), 0);
    // Anchors have no names of their own to look up: by global id.
    std::string link1, link2;
    for (int i = 0; i < s.objects.count(); ++i) {
      ZR_API_Object o;
      s.objects.object(i, o);
      (valueOf(o, "Name") == "link-1" ? link1 : link2) = valueOf(o, "GOid");
    }
    ZR_API_dstOfSrc_In walk;
    walk.object = link1.c_str();
    const ZR_API_dstOfSrc_Out to = api.dstOfSrc(walk);
    ASSERT_EQ(zrtest::apiReasons(to.error), "") << f.road->kvLog();
    EXPECT_EQ(valueOf(to.object, "Name"), "tri");
    ZR_API_srcsOfDst_In back;
    back.object = "tri";
    const ZR_API_srcsOfDst_Out from = api.srcsOfDst(back);
    ASSERT_EQ(zrtest::apiReasons(from.error), "") << f.road->kvLog();
    EXPECT_EQ(nameSet(from.objects), (std::set<std::string>{"link-1", "link-2"}));
    back.objectQuery = "Name=link-2";
    EXPECT_EQ(nameSet(api.srcsOfDst(back).objects), (std::set<std::string>{"link-2"}));
    ZR_API_docOfAnchor_In of;
    of.object = link2.c_str();
    EXPECT_EQ(valueOf(api.docOfAnchor(of).object, "Name"), "uno");
  }

  // Locks: the zoo tree locked and unlocked recursively; the system user's
  // document refused.
  {
    const auto lockOf = [&api](const char* name) {
      ZR_API_object_In in;
      in.object = name;
      in.selector = list({"ZR_UserLock"});
      return valueOf(api.object(in).object, "ZR_UserLock");
    };
    const std::string unlocked = lockOf("uno");
    ZR_API_lock_In lock;
    lock.object = "zoo";
    lock.options = 1;
    ASSERT_EQ(zrtest::apiReasons(api.lock(lock).error), "") << f.road->kvLog();
    for (const char* name : {"zoo", "uno", "tri", "big"}) EXPECT_NE(lockOf(name), unlocked) << name;
    // Another session sees the lock.
    EXPECT_FALSE(f.admin->setUserLock(f.once));
    ZR_API_unlock_In unlock;
    unlock.object = "zoo";
    unlock.options = 1;
    ASSERT_EQ(zrtest::apiReasons(api.unlock(unlock).error), "");
    for (const char* name : {"zoo", "uno", "tri", "big"}) EXPECT_EQ(lockOf(name), unlocked) << name;
    lock.object = "foreign";
    lock.options = 0;
    const ZR_API_lock_Out refused = api.lock(lock);
    EXPECT_TRUE(refused.error.error());
    EXPECT_EQ(lockOf("foreign"), unlocked);
  }

  // Clones identified with the trusted value: olga's reads, the system
  // user's is kept.
  {
    // The trusted value is read from the database directory.
    zrtest::EnvScope trusted("DIRdbs", f.road->database().c_str());
    ZR_API_clone_In as;
    as.user = "olga";
    ZR_API_clone_Out c;
    ns.inside([&] { c = api.clone(as); });
    ASSERT_EQ(zrtest::apiReasons(c.error), "") << f.road->kvLog();
    ASSERT_NE(c.api, nullptr);
    std::unique_ptr<ZR_API> clone(c.api);
    ZR_API_object_In in;
    in.object = "tri";
    EXPECT_EQ(valueOf(clone->object(in).object, "Name"), "tri");
    const ZR_API_user_Out user = clone->user(ZR_API_user_In());
    EXPECT_EQ(valueOf(user.object, "UName"), "olga");
    // The system user's identity carries "(system)".
    as.user = "sam";
    ns.inside([&] { c = api.clone(as); });
    EXPECT_EQ(zrtest::apiReasons(c.error), "");
    std::unique_ptr<ZR_API> sam(c.api);
    EXPECT_NE(sam, nullptr);
  }

  // The directory request: a locally identified session answers it with
  // its own engine, whatever the request says.
  {
    ZR_API_zrdap_In in;
    in.request = ZR_API_Content(ZR_API_String("POST /GetUser ZRDAP/1.0\r\n\r\n"));
    const ZR_API_zrdap_Out out = api.zrdap(in);
    EXPECT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_TRUE(out.response.ok());
    EXPECT_GT(out.response.length(), 0);
  }
}

}  // namespace readsidee2e
