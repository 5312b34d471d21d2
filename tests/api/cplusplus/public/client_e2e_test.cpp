// The client API from a program's side: a connection opened through the
// public headers alone (ZR_API::connect), against the real lumastore and
// kvserver with the cache and full-text stand-ins, each in a network
// namespace of the test's own. The system user "sam" and the ordinary user
// "olga" of the road kit work through it; the README's example program runs
// against the same pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/cplusplus/public/zr_api.h"
#include "common/errorhandler/resourcefile.h"
#include "common/server/kvstub.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/process.h"
#include "kit/roadkit.h"

namespace clientpublic {
namespace {

using zrtest::apiReasons;
using zrtest::apiText;

std::string value(const ZR_API_Object& o, const char* key) { return zrtest::apiValue(o, key); }

ZR_API_Object objectOf(const std::vector<std::pair<const char*, std::string>>& attributes) {
  ZR_API_Object o;
  for (const auto& a : attributes) o.insert(ZR_API_Attribute(a.first, a.second.c_str()));
  return o;
}

ZR_API_Content text(const std::string& bytes) {
  return ZR_API_Content(ZR_API_String(bytes.data(), int(bytes.size())));
}

// Reads a content to its end: its bytes, or "read failed" when a read
// fails.
std::string readAll(ZR_API_Content& c) {
  std::string out;
  char buffer[65536];
  int n;
  while ((n = c.read(buffer, int(sizeof buffer))) > 0) out.append(buffer, size_t(n));
  return n < 0 ? "read failed" : out;
}

using zrtest::apiNames;

class ClientEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ZR_API_init_In init;
    init.resourceDirectory = zrtest::programDirectory().c_str();
    ZR_API::init(init);
  }
  // The texts' database file is closed before the program ends, so that
  // the leak check does not count its pages.
  static void TearDownTestSuite() { ResourceFile::setInstance(nullptr); }

  // The pair with the stand-ins (the cache stand-in given options), users
  // "sam" (system) and "olga", and sam's connection.
  void startRoad(const std::vector<std::string>& cacheOptions = {}) {
    ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
    roadkit::RoadSpec spec;
    spec.standins = true;
    spec.stashkeepOptions = cacheOptions;
    road.reset(new roadkit::Road(ns, spec));
    ASSERT_TRUE(road->start()) << road->dbLog() << road->kvLog();
    password = roadkit::Road::freshPassword();
    ASSERT_TRUE(road->addOrdinaryAndSystemUsers(password)) << road->dbLog();
    api = connect("sam");
    ASSERT_TRUE(api != nullptr);
  }
  void SetUp() override { startRoad(); }
  void TearDown() override { api.reset(); }

  std::unique_ptr<ZR_API> connect(const char* user) {
    std::unique_ptr<ZR_API> a;
    ns.inside([&] { a = ZR_API::connect(road->address().c_str(), road->port()); });
    ZR_API_identify_In who;
    who.user = user;
    who.password = password.c_str();
    EXPECT_EQ(apiReasons(a->identify(who).error), "") << user;
    return a;
  }

  // Every operation inside the namespace: contents open data connections
  // of their own to the cache server.
  template <class F>
  auto in(F f) -> decltype(f()) {
    decltype(f()) out;
    ns.inside([&] { out = f(); });
    return out;
  }

  ZR_API_object_Out object(const std::string& id, const char* version = "") {
    ZR_API_object_In o;
    o.object = id.c_str();
    o.version = version;
    return in([&] { return api->object(o); });
  }

  // A collection under parent ("" the root).
  ZR_API_insertCollection_Out collection(const std::string& name, const std::string& parent) {
    ZR_API_insertCollection_In c;
    c.object = objectOf({{"Name", name}, {"Title", "en:" + name}});
    c.parent = parent.c_str();
    return in([&] { return api->insertCollection(c); });
  }

  // A text document of the MIME type with bytes as content, under parent.
  ZR_API_insertDocument_Out document(const std::string& name, const std::string& parent,
                                     const char* mime, const std::string& bytes,
                                     int options = 0) {
    ZR_API_insertDocument_In d;
    d.object = objectOf({{"Name", name},
                         {"Title", "en:" + name},
                         {"DocumentType", "text"},
                         {"MimeType", mime}});
    d.parent = parent.c_str();
    d.content = text(bytes);
    d.options = options;
    return in([&] { return api->insertDocument(d); });
  }

  std::string storedText(const std::string& id) {
    ZR_API_content_In c;
    c.object = id.c_str();
    c.options = 2;
    return in([&] {
      ZR_API_content_Out out = api->content(c);
      return out.error.error() ? "error " + apiReasons(out.error) : readAll(out.content);
    });
  }

  zrtest::NetNamespace ns;
  std::unique_ptr<roadkit::Road> road;
  std::string password;
  std::unique_ptr<ZR_API> api;
};

// The empty identifier names the root collection, the database's top
// collection, wherever an identifier is taken: object, children, parents,
// the parent of an insert (given as an empty parent or an empty "Parent")
// and a scope of find; its own name still names it.
TEST_F(ClientEndToEnd, TheEmptyIdentifierIsTheRootCollection) {
  const ZR_API_object_Out root = object("");
  ASSERT_EQ(apiReasons(root.error), "");
  EXPECT_EQ(value(root.object, "Name"), "rootcollection");
  const ZR_API_object_Out named = object("rootcollection");
  ASSERT_EQ(apiReasons(named.error), "");
  EXPECT_EQ(value(named.object, "GOid"), value(root.object, "GOid"));

  const ZR_API_insertCollection_Out top = collection("top", "");
  ASSERT_EQ(apiReasons(top.error), "");
  ZR_API_insert_In insert;
  insert.object = objectOf({{"Type", "Document"},
                            {"DocumentType", "text"},
                            {"MimeType", "text/plain"},
                            {"Name", "topdoc"},
                            {"Title", "en:topdoc"}});
  insert.parameters = objectOf({{"Parent", ""}});
  insert.content = text("at the top\n");
  ASSERT_EQ(apiReasons(in([&] { return api->insert(insert); }).error), "");

  ZR_API_children_In children;
  children.object = "";
  const ZR_API_children_Out listed = in([&] { return api->children(children); });
  ASSERT_EQ(apiReasons(listed.error), "");
  const std::string all = " " + apiNames(listed.objects) + " ";
  EXPECT_NE(all.find(" top "), std::string::npos) << all;
  EXPECT_NE(all.find(" topdoc "), std::string::npos) << all;

  ZR_API_parents_In parents;
  parents.object = "top";
  const ZR_API_parents_Out up = in([&] { return api->parents(parents); });
  ASSERT_EQ(apiReasons(up.error), "");
  EXPECT_EQ(apiNames(up.objects), "rootcollection");

  ZR_API_find_In find;
  find.scope.insert("");
  find.keyQuery = "Name=topdoc";
  find.languages.insert("en");
  find.pageSize = 10;
  const ZR_API_find_Out found = in([&] { return api->find(find); });
  ASSERT_EQ(apiReasons(found.error), "");
  EXPECT_EQ(apiNames(found.objects), "topdoc");
}

// The read-modify-replace cycle of a document under version control, plain
// and HTML: the object as read (its whole attribute set, its "Name"
// included) with a new title and text, replaced with the version steps of
// options 6 (check out, replace, check in) and, after a checkOut, without
// them; then a new version from a template that carries the Name.
TEST_F(ClientEndToEnd, AVersionedDocumentIsReplacedWithItsOwnAttributes) {
  ASSERT_EQ(apiReasons(collection("versioned", "").error), "");
  // The HTML text carries its title, which the inserter takes.
  struct Case {
    const char* name;
    const char* mime;
    const char* body;
  } cases[] = {
      {"vplain", "text/plain", "plain text %s\n"},
      {"vhtml", "text/html",
       "<html><head><title>%s</title></head><body><p>html text %s</p></body></html>\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = [&](const char* mark) {
      char b[160];
      std::snprintf(b, sizeof b, c.body, mark, mark);
      return std::string(b);
    };
    // Under version control from the start: checked in as 1.0.
    ASSERT_EQ(apiReasons(document(c.name, "versioned", c.mime, body("one"), 1).error), "");

    struct Step {
      const char* title;
      int options;
      bool checkOutFirst;
    } steps[] = {{"en:second", 6, false}, {"en:third", 0, true}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.title);
      if (s.checkOutFirst) {
        ZR_API_checkOut_In out;
        out.object = c.name;
        ASSERT_EQ(apiReasons(in([&] { return api->checkOut(out); }).error), "");
      }
      const ZR_API_object_Out read = object(c.name);
      ASSERT_EQ(apiReasons(read.error), "");
      ASSERT_EQ(value(read.object, "Name"), c.name);
      ZR_API_replace_In r;
      r.object = c.name;
      r.attributes = read.object;
      r.attributes.remove("Title");
      r.attributes.insert(ZR_API_Attribute("Title", s.title));
      r.content = text(body(s.title + 3));
      r.options = s.options;
      const ZR_API_replace_Out replaced = in([&] { return api->replace(r); });
      ASSERT_EQ(apiReasons(replaced.error), "");
      if (s.checkOutFirst) {
        ZR_API_checkIn_In checkIn;
        checkIn.object = c.name;
        ASSERT_EQ(apiReasons(in([&] { return api->checkIn(checkIn); }).error), "");
      }
      const ZR_API_object_Out after = object(c.name);
      ASSERT_EQ(apiReasons(after.error), "");
      EXPECT_EQ(value(after.object, "Title"), s.title);
      const std::string stored = storedText(c.name);
      EXPECT_NE(stored.find(std::string("text ") + (s.title + 3)), std::string::npos) << stored;
    }

    // A new version from the document's own attributes, Name and all.
    const ZR_API_object_Out read = object(c.name);
    ASSERT_EQ(apiReasons(read.error), "");
    ZR_API_insertVersion_In v;
    v.object = c.name;
    v.version = "5.0";
    v.attributes = read.object;
    v.content = text(body("five"));
    v.options = 1;
    const ZR_API_insertVersion_Out made = in([&] { return api->insertVersion(v); });
    ASSERT_EQ(apiReasons(made.error), "");
    const ZR_API_object_Out five = object(c.name, "5.0");
    ASSERT_EQ(apiReasons(five.error), "");
    EXPECT_EQ(value(five.object, "GOid"), value(made.object, "GOid"));
    // The name still names the document.
    EXPECT_EQ(value(object(c.name).object, "Name"), c.name);
  }
}

// The full-text status arrives as the record the full-text server sends.
TEST_F(ClientEndToEnd, TheFullTextStatusIsARecord) {
  const ZR_API_fulltextStat_Out stat = in([&] { return api->fulltextStat({}); });
  ASSERT_EQ(apiReasons(stat.error), "");
  EXPECT_EQ(value(stat.object, "SearchEngine"), "seekwell");
  EXPECT_NE(value(stat.object, "Documents"), "");
}

// The client stub identifies a named user given in its options as that
// user, or reports the refusal (1), never an anonymous success.
TEST_F(ClientEndToEnd, TheStubIdentifiesTheUserOfItsOptions) {
  struct Case {
    std::string password;
    int32_t error;
    const char* identity;
  } cases[] = {{password, 0, "olga"}, {"x" + password, KvStub::kNotIdentified, "anonymous"}};
  for (const Case& c : cases) {
    KvStub::Options o;
    o.user = "olga";
    o.password = c.password.c_str();
    SmartPtr<KvStub> stub;
    ns.inside([&] { stub = new KvStub(road->address().c_str(), road->port(), o); });
    EXPECT_EQ(stub->error(), c.error);
    const std::string identity = stub->identity().chars();
    EXPECT_EQ(identity.compare(0, std::strlen(c.identity), c.identity), 0) << identity;
  }
}

// Every reason a failing request of the servers gives has an English text:
// the database's refusal of a history of a document without versions (44)
// and a configuration load that fails (60).
TEST_F(ClientEndToEnd, ServerRefusalsHaveTexts) {
  ASSERT_EQ(apiReasons(collection("plainc", "").error), "");
  ASSERT_EQ(apiReasons(document("unversioned", "plainc", "text/plain", "x\n").error), "");
  ZR_API_history_In history;
  history.object = "unversioned";
  const ZR_API_Error refused = in([&] { return api->history(history); }).error;
  ZR_API_loadConfiguration_In load;
  load.object = "plainc";
  load.version = "9.9";
  const ZR_API_Error failed = in([&] { return api->loadConfiguration(load); }).error;
  for (const ZR_API_Error* e : {&refused, &failed}) {
    ZR_API_Reason r;
    ASSERT_TRUE(e->error_reason(r)) << apiReasons(*e);
    EXPECT_EQ(r.source(), 1);
    const std::string description = apiText(r.description("en"));
    EXPECT_EQ(description.find("No resource available"), std::string::npos) << description;
  }
  EXPECT_EQ(apiReasons(refused), "1:44:");
  EXPECT_EQ(apiReasons(failed), "1:60:");
}

// A key query nested past the bound is refused (75) without anything
// reaching the server; one within it is searched.
TEST_F(ClientEndToEnd, AKeyQueryNestedTooDeepIsRefused) {
  ZR_API_find_In find;
  find.languages.insert("en");
  find.pageSize = 10;
  find.keyQuery = (std::string(3000, '(') + "Name=rootcollection").c_str();
  EXPECT_EQ(apiReasons(in([&] { return api->find(find); }).error), "50001:75:");
  find.keyQuery =
      (std::string(50, '(') + "Name=rootcollection" + std::string(50, ')')).c_str();
  const ZR_API_find_Out found = in([&] { return api->find(find); });
  EXPECT_EQ(apiReasons(found.error), "");
  EXPECT_EQ(apiNames(found.objects), "rootcollection");
}

// A file of 2 GiB or more cannot be given a 32-bit length: it is refused
// with its reason before anything is sent, so no document is made.
TEST_F(ClientEndToEnd, AContentOf2GiBOrMoreIsRefusedBeforeAnythingIsSent) {
  ASSERT_EQ(apiReasons(collection("bigc", "").error), "");
  zrtest::TempDir dir;
  const std::string path = dir.path() + "/big";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(1) << 31), 0);  // sparse
  close(fd);
  ZR_API_Content big(ZR_API_CONTENT_FILE, path.c_str());
  EXPECT_EQ(big.length(), -1);
  EXPECT_FALSE(big.ok());
  ZR_API_insertDocument_In d;
  d.object = objectOf({{"Name", "big"},
                       {"Title", "en:big"},
                       {"DocumentType", "Generic"}});
  d.parent = "bigc";
  d.content = big;
  EXPECT_EQ(apiReasons(in([&] { return api->insertDocument(d); }).error), "50002:3:2147483648");
  EXPECT_EQ(apiReasons(object("big").error), "50001:2:big");
}

// The content of a refused answer reads as a failed content; reading it is
// no fatal error.
TEST_F(ClientEndToEnd, TheContentOfARefusedAnswerReadsAsFailed) {
  ZR_API_content_In c;
  c.object = "";
  c.options = 4;  // no such bit
  ZR_API_content_Out out = in([&] { return api->content(c); });
  EXPECT_EQ(apiReasons(out.error), "50001:85:");
  EXPECT_EQ(readAll(out.content), "read failed");
  EXPECT_FALSE(out.content.ok());
  EXPECT_TRUE(out.error.error());
}

// The README's example program, built from the public headers alone, does
// its work against the pair: connect, identify, a collection and an HTML
// document under the root, the text read back, the document found.
TEST_F(ClientEndToEnd, TheExampleProgramRuns) {
  zrtest::TempDir dir;
  zrtest::writePrivateFile(dir.path() + "/password", password + "\n");
  zrtest::ProgramSpec spec;
  spec.path = APIEXAMPLE_PROGRAM;
  spec.args = {road->address(), std::to_string(road->port()), "sam", "example"};
  spec.stdinFile = dir.path() + "/password";
  spec.stdoutFile = dir.path() + "/out";
  spec.stderrFile = dir.path() + "/err";
  const zrtest::NetNamespace* space = &ns;
  spec.beforeExec = [space] { return space->join(); };
  zrtest::ChildProgram program;
  ASSERT_TRUE(program.start(spec));
  int status = 0;
  ASSERT_TRUE(program.waitExit(120, &status));
  const std::string out = zrtest::readFile(dir.path() + "/out");
  EXPECT_EQ(zrtest::exitCodeOf(status), 0) << out << zrtest::readFile(dir.path() + "/err");
  EXPECT_NE(out.find("identified as sam\n"), std::string::npos) << out;
  EXPECT_NE(out.find("content "), std::string::npos) << out;
  EXPECT_NE(out.find(", the text sent\n"), std::string::npos) << out;
  EXPECT_NE(out.find("found 0x"), std::string::npos) << out;
  // What it made is there for everyone.
  EXPECT_EQ(value(object("example-page").object, "Name"), "example-page");
  EXPECT_EQ(out.find(password), std::string::npos);
}

// HTML pages of one collection that link to each other by relative path,
// absolute path and a URL of this host: every link whose page exists gets
// its destination, a link to a page inserted later gets it when that page
// arrives, loses it when the page is deleted and gets it again from a new
// page of the same name.
class LinkedPages : public ClientEndToEnd {
 protected:
  static std::string page(const char* title, const std::string& body) {
    return std::string("<html><head><title>") + title + "</title></head><body><p>" + body +
           "</p></body></html>\n";
  }
  static std::string link(const std::string& href, const char* text) {
    return "<A HREF=\"" + href + "\">" + text + "</A>";
  }
  // The host part a page's own URL has: the inserter resolves links
  // against http:// and the local host's name.
  static std::string ownHost() {
    char name[256] = {0};
    EXPECT_EQ(gethostname(name, sizeof name - 1), 0);
    return name;
  }

  // The source anchors of a page in text order: the name of each link's
  // destination, or "Hint=" and the hint of an open link. Each anchor's
  // document is the page; the global ids go to ids by target.
  std::vector<std::string> links(const char* name,
                                 std::map<std::string, std::set<std::string>>* ids = nullptr) {
    ZR_API_srcAnchors_In s;
    s.object = name;
    const ZR_API_srcAnchors_Out anchors = in([&] { return api->srcAnchors(s); });
    EXPECT_EQ(apiReasons(anchors.error), "") << name;
    std::map<std::string, std::string> byPosition;
    for (int i = 0; i < anchors.objects.count(); ++i) {
      ZR_API_Object a;
      anchors.objects.object(i, a);
      const std::string goid = value(a, "GOid");
      ZR_API_docOfAnchor_In of;
      of.object = goid.c_str();
      EXPECT_EQ(value(in([&] { return api->docOfAnchor(of); }).object, "Name"), name) << goid;
      ZR_API_dstOfSrc_In walk;
      walk.object = goid.c_str();
      const ZR_API_dstOfSrc_Out to = in([&] { return api->dstOfSrc(walk); });
      std::string target = "Hint=" + value(a, "Hint");
      if (!to.error.error()) target = value(to.object, "Name");
      byPosition[value(a, "Position")] = target;
      if (ids) (*ids)[target].insert(goid);
    }
    std::vector<std::string> out;
    for (const auto& p : byPosition) out.push_back(p.second);
    return out;
  }
  // The global ids of the source anchors that srcsOfDst gives for a page.
  std::set<std::string> sourcesOf(const char* name) {
    ZR_API_srcsOfDst_In back;
    back.object = name;
    const ZR_API_srcsOfDst_Out from = in([&] { return api->srcsOfDst(back); });
    EXPECT_EQ(apiReasons(from.error), "") << name;
    std::set<std::string> out;
    for (int i = 0; i < from.objects.count(); ++i) {
      ZR_API_Object o;
      from.objects.object(i, o);
      out.insert(value(o, "GOid"));
    }
    return out;
  }
  // The page checked out: its content with its anchors as tags, or "error "
  // and the reasons of the refusal.
  std::string checkOut(const char* name) {
    ZR_API_checkOut_In out;
    out.object = name;
    const std::string refused = apiReasons(in([&] { return api->checkOut(out); }).error);
    if (!refused.empty()) return "error " + refused;
    ZR_API_content_In c;
    c.object = name;
    return in([&] {
      ZR_API_content_Out got = api->content(c);
      return got.error.error() ? "error " + apiReasons(got.error) : readAll(got.content);
    });
  }
  // html stored over a checked-out page with the page's own attributes, and
  // the page checked in: the reasons of the first refusal, "" when none.
  std::string storeAndCheckIn(const char* name, const std::string& html) {
    const ZR_API_object_Out read = object(name);
    if (read.error.error()) return apiReasons(read.error);
    ZR_API_replace_In r;
    r.object = name;
    r.attributes = read.object;
    r.content = text(html);
    const std::string refused = apiReasons(in([&] { return api->replace(r); }).error);
    if (!refused.empty()) return refused;
    ZR_API_checkIn_In back;
    back.object = name;
    return apiReasons(in([&] { return api->checkIn(back); }).error);
  }
  // The links of every page agree with srcsOfDst of every page.
  void expectSourcesAgree(const std::vector<std::string>& pages) {
    std::map<std::string, std::set<std::string>> byTarget;
    for (const std::string& p : pages) links(p.c_str(), &byTarget);
    for (const std::string& p : pages) EXPECT_EQ(sourcesOf(p.c_str()), byTarget[p]) << p;
  }
  // page inserted as name into a new collection beside a page for each of
  // targets: its stored text is stored and it has one source anchor to each
  // target, in text order; checked out and stored back as it was read, it
  // stays the same.
  void expectKeptAsWritten(const char* coll, const char* name, const std::string& page,
                           const std::string& stored, const std::vector<std::string>& targets) {
    ASSERT_EQ(apiReasons(collection(coll, "").error), "");
    for (const std::string& t : targets)
      ASSERT_EQ(apiReasons(document(t, coll, "text/html", t).error), "") << t;
    ASSERT_EQ(apiReasons(document(name, coll, "text/html", page).error), "");
    EXPECT_EQ(storedText(name), stored);
    EXPECT_EQ(links(name), targets);
    std::vector<std::string> pages = targets;
    pages.push_back(name);
    expectSourcesAgree(pages);

    const std::string html = checkOut(name);
    ASSERT_EQ(html.rfind("error ", 0), std::string::npos) << html;
    ASSERT_EQ(storeAndCheckIn(name, html), "") << html;
    EXPECT_EQ(storedText(name), stored) << html;
    EXPECT_EQ(links(name), targets) << html;
  }
};

TEST_F(LinkedPages, LinksBetweenInsertedPagesGetTheirDestinations) {
  ASSERT_EQ(apiReasons(collection("site", "").error), "");
  ASSERT_EQ(apiReasons(document("apic", "site", "text/html", page("C", "c")).error), "");
  const std::string a = page("A", link("apib", "to b") + " " + link("/apic", "to c"));
  const std::string b =
      page("B", link("apia", "to a") + " " + link("http://" + ownHost() + "/apic", "to c"));

  ASSERT_EQ(apiReasons(document("apia", "site", "text/html", a).error), "");
  EXPECT_EQ(links("apia"), (std::vector<std::string>{"Hint=apib", "apic"}));
  ASSERT_EQ(apiReasons(document("apib", "site", "text/html", b).error), "");
  EXPECT_EQ(links("apib"), (std::vector<std::string>{"apia", "apic"}));
  EXPECT_EQ(links("apia"), (std::vector<std::string>{"apib", "apic"}));
  expectSourcesAgree({"apia", "apib", "apic"});

  // B deleted: A's link is open again under B's name; a new B closes it.
  ZR_API_remove_In remove;
  remove.object = "apib";
  remove.parent = "site";
  ASSERT_EQ(apiReasons(in([&] { return api->remove(remove); }).error), "");
  EXPECT_EQ(apiReasons(object("apib").error), "50001:2:apib");
  EXPECT_EQ(links("apia"), (std::vector<std::string>{"Hint=apib", "apic"}));
  expectSourcesAgree({"apia", "apic"});
  ASSERT_EQ(apiReasons(document("apib", "site", "text/html", page("B2", "b")).error), "");
  EXPECT_EQ(links("apia"), (std::vector<std::string>{"apib", "apic"}));
  expectSourcesAgree({"apia", "apib", "apic"});
}

// A page under version control checked out, read back with its anchors as
// tags, given a link to an existing page and stored back: the new anchor
// has its destination and the link it had keeps its own.
TEST_F(LinkedPages, ALinkAddedToACheckedOutPageGetsItsDestination) {
  ASSERT_EQ(apiReasons(collection("edits", "").error), "");
  for (const char* name : {"edit-old", "edit-new"})
    ASSERT_EQ(apiReasons(document(name, "edits", "text/html", page(name, name)).error), "");
  ASSERT_EQ(apiReasons(document("edit-page", "edits", "text/html",
                                page("P", link("edit-old", "old") + " and NEW"), 1)
                           .error),
            "");
  EXPECT_EQ(links("edit-page"), (std::vector<std::string>{"edit-old"}));

  std::string html = checkOut("edit-page");
  const size_t mark = html.find("NEW");
  ASSERT_NE(mark, std::string::npos) << html;
  html.replace(mark, 3, link("edit-new", "NEW"));
  ASSERT_EQ(storeAndCheckIn("edit-page", html), "") << html;
  EXPECT_EQ(storedText("edit-page").find("<A"), std::string::npos);
  EXPECT_EQ(links("edit-page"), (std::vector<std::string>{"edit-old", "edit-new"})) << html;
}

// A page whose text has "<" before a digit ("version<4,", "1<2</p>", "<3 y")
// is stored as written, and its link after such a "<" is an anchor that
// finds its page.
TEST_F(LinkedPages, TextWithLessThanBeforeADigitKeepsItsBytesAndItsLink) {
  const std::string page = zrtest::readFile(std::string(HTML_FIXTURES_DIR) + "/ltdigit.html");
  ASSERT_NE(page.find("1<2</p>"), std::string::npos);
  expectKeptAsWritten("lt", "ltdigit", page,
                      "<p>In version<4, we use x\n  and y.</p>\n<p>so 1<2</p>\n"
                      "<p>x <3 y the q page z</p>\n",
                      {"q.html"});
}

// Code and arrows written without escaping ("x <- 5", "line <- getLine" in
// a PRE, "A <-> B"): the page is stored as written, the PRE keeping its
// indentation and line feeds, and both its links are anchors that find
// their pages.
TEST_F(LinkedPages, TextWithLessThanAndDashKeepsItsBytesAndItsLinks) {
  const std::string page = zrtest::readFile(std::string(HTML_FIXTURES_DIR) + "/arrows.html");
  ASSERT_NE(page.find("\n  line <- getLine\n"), std::string::npos);
  expectKeptAsWritten("code", "arrows", page,
                      "<p>x <- 5 and the q page</p>\n<pre>do\n  line <- getLine\n"
                      "  putStrLn line\n</pre>\n<p>A <-> B the r page</p>\n",
                      {"q.html", "r.html"});
}

class BodyFirstCache : public ClientEndToEnd {
 protected:
  void SetUp() override { startRoad({"-body-first", "1"}); }
};

// A cache server that writes a whole document into the data connection
// before it answers: the document (larger than the socket buffers) still
// arrives whole, the API reading while it waits for the answer. The alarm
// is a hang guard: a read that waits for ever ends the test program.
TEST_F(BodyFirstCache, ADocumentWrittenBeforeTheAnswerArrivesWhole) {
  ASSERT_EQ(apiReasons(collection("bodyc", "").error), "");
  std::string bytes(16 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + (i * 7) % 26);
  ZR_API_insertDocument_In d;
  d.object = objectOf({{"Name", "bulk"}, {"Title", "en:bulk"}, {"DocumentType", "Generic"}});
  d.parent = "bodyc";
  d.content = text(bytes);
  ASSERT_EQ(apiReasons(in([&] { return api->insertDocument(d); }).error), "");
  const unsigned previous = alarm(240);
  const std::string back = storedText("bulk");
  alarm(previous);
  EXPECT_EQ(back.size(), bytes.size());
  EXPECT_TRUE(back == bytes);
}

}  // namespace
}  // namespace clientpublic
