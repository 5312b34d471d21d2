// The inserters and replaces against the real pair in a network namespace
// of the test's own, with the cache server's stand-in taking every upload
// from its passive port: plain documents of every verbatim type stored and
// read back with the API's content, collections, and HTML documents parsed
// or stored as is.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "api/cplusplus/private/insdoc.h"
#include "api/cplusplus/private/inshtml.h"
#include "api/cplusplus/private/insplain.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/insertkit.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "kit/stashkeep.h"

namespace inserte2e {
namespace {

// Copies by the RString's length, so random bytes, NULs included, come through intact.
std::string str(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

// The seeded mt19937 repeats the same bytes for a given seed; each 32-bit draw is cut to one char,
// so NULs and high bytes occur.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

// Wraps the bytes in an RString-backed content with an explicit length, the form the inserters
// here take as a document's content; the second argument stays null.
ContentPrivate textContent(const std::string& bytes) {
  return ContentPrivate(
      ContentImplPtr(new ContentImpl_RString(RString(bytes.data(), int32_t(bytes.size())))),
      nullptr);
}

class InsertEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
    roadkit::RoadSpec spec;
    spec.standins = true;
    road.reset(new roadkit::Road(ns, spec));
    // A failed start prints the database and kv logs.
    ASSERT_TRUE(road->start()) << road->dbLog() << road->kvLog();
    const std::string password = roadkit::Road::freshPassword();
    ASSERT_TRUE(road->addOrdinaryAndSystemUsers(password)) << road->dbLog();
    // The API client is built inside ns, so its connection to the road's address is made from
    // within the namespace.
    ns.inside([&] { api.reset(new ZR_API_KVServer(road->address().c_str(), road->port())); });
    ZR_API_identify_In who;
    who.user = "sam";
    who.password = password.c_str();
    ASSERT_EQ(zrtest::apiReasons(api->identify(who).error), "");
    // A system client is used only to find rootcollection; a zero id means the name lookup failed.
    SmartPtr<KvStub> admin = road->systemClient();
    ASSERT_TRUE(admin.ptr() != nullptr);
    root = admin->collectionByName("rootcollection");
    ASSERT_NE(root.value(), 0u);
  }
  // Releases the client while the road is still up.
  void TearDown() override { api.reset(); }

  // The KvStub behind the API session that SetUp identified as sam.
  KvStub& stub() { return *api->server_()->stub(); }
  // The content of the object named name (options 2: HTML raw), read whole.
  std::string contentOf(const char* name, int32_t options = 0) {
    ZR_API_content_In in;
    in.object = name;
    in.options = options;
    std::string out;
    // The EXPECTs inside report a failed lookup or read, but whatever text was drained is still
    // returned.
    ns.inside([&] {
      ZR_API_content_Out got = api->content(in);
      EXPECT_EQ(zrtest::apiReasons(got.error), "") << name;
      RString text;
      EXPECT_FALSE(eat_content(*got.content.impl_(), text).error());
      out = str(text);
    });
    return out;
  }
  std::string recordOf(ObjectID id) {
    RString record;
    // A failed fetch is reported with the stub's error text.
    EXPECT_TRUE(stub().GetObject(id, record)) << stub().error();
    return str(record);
  }
  // Runs f inside the namespace (the data connections are made there).
  ErrorPrivate inside(const std::function<ErrorPrivate()>& f) {
    ErrorPrivate e;
    // Captures f's result by reference, since the call runs inside ns.
    ns.inside([&] { e = f(); });
    return e;
  }
  std::string reasons(const ErrorPrivate& e) { return zrtest::typedReasons(e); }

  // ns is declared first, so it outlives the road, the loop and the client, which are destroyed in
  // reverse order.
  zrtest::NetNamespace ns;
  zrtest::EnvScope noDistributed{"KVDISTRIBUTED", nullptr};
  zrtest::EnvScope noCompress{"KVCOMPRESS", nullptr};
  std::unique_ptr<roadkit::Road> road;
  zrtest::FreshLoop loop;
  std::unique_ptr<ZR_API_KVServer> api;
  ObjectID root;
};

TEST_F(InsertEndToEnd, VerbatimDocumentsReadBackAsTheirSource) {
  ObjectID home;
  // The home collection goes through ins_doc with an empty content; its record must then show
  // DocumentType=collection.
  ASSERT_EQ(reasons(inside([&] {
              return ins_doc(stub(),
                             zrtest::listOf({{"Type", "Document"},
                                             {"DocumentType", "collection"},
                                             {"Name", "ins-home"},
                                             {"Title", "en:home"}}),
                             root, "", "", ContentPrivate(), false, home);
            })),
            "");
  EXPECT_NE(recordOf(home).find("DocumentType=collection\n"), std::string::npos);

  const char* const types[] = {"text",  "Program", "Image",      "Movie",
                               "Sound", "Scene",   "PostScript", "Generic"};
  unsigned seed = 1;
  for (const char* type : types) {
    SCOPED_TRACE(type);
    const std::string name = std::string("ins-") + type;
    // Each type gets 1 << 20 = 1,048,576 random bytes and its own seed, from 1 for text up to 8
    // for Generic.
    const std::string bytes = randomBytes(1 << 20, seed++);
    AttributeList l = zrtest::listOf({{"Type", "Document"},
                                      {"DocumentType", type},
                                      {"Name", name},
                                      {"Title", std::string("en:") + type}});
    // Only text gets a MimeType; text/plain keeps it out of the HTML parsing that ins_doc applies
    // to text/html in the next test.
    if (std::string(type) == "text") l.addValue("MimeType", "text/plain");
    ObjectID id;
    ASSERT_EQ(reasons(inside(
                  [&] { return ins_doc(stub(), l, home, "", "", textContent(bytes), false, id); })),
              "");
    const std::string record = recordOf(id);
    // The cache stand-in's checksum of what it received.
    EXPECT_NE(record.find("ZR_Checksum=" + zrtest::StashKeep::checksumOf(bytes) + "\n"),
              std::string::npos)
        << record;
    EXPECT_TRUE(zrtest::cmpEqual(contentOf(name.c_str()), bytes));
  }

  // A replace changes the title and the content.
  ObjectID generic;
  ObjIdArray ids;
  // The document is found again by name, and exactly one match is required before its id is used.
  ASSERT_TRUE(stub().getObjByQuery("Name=ins-Generic", ids));
  ASSERT_EQ(ids.count(), 1);
  generic = ids[0];
  const RString current(recordOf(generic).c_str());
  AttributeList wanted(current);
  // Removing and then adding Title swaps its value for en:replaced in the wanted list.
  wanted.remove(RString("Title"));
  wanted.addValue("Title", "en:replaced");
  const std::string fresh = randomBytes(5000, 99);
  EXPECT_EQ(reasons(inside([&] {
              // The current attributes are rebuilt from the same record text, and 5000 fresh bytes
              // from seed 99 replace the megabyte stored before.
              return repl_plain(stub(), generic, current, AttributeList(current), wanted, true,
                                textContent(fresh));
            })),
            "");
  EXPECT_NE(recordOf(generic).find("Title=en:replaced\n"), std::string::npos);
  EXPECT_TRUE(zrtest::cmpEqual(contentOf("ins-Generic"), fresh));
}

TEST_F(InsertEndToEnd, HtmlDocumentsAreParsedWithTheirAnchorsOrStoredAsIs) {
  const std::string page =
      "<html><head><title>Hi</title></head><body><p>text <a href=\"other.html\">other</a></p>"
      "</body></html>";
  AttributeList l = zrtest::listOf({{"Type", "Document"},
                                    {"DocumentType", "text"},
                                    {"MimeType", "text/html"},
                                    {"Name", "ins-page"}});
  ObjectID id;
  // With a base URL and the language fr, the page is parsed; the call reports only the warning
  // w50001:39 and still stores the document.
  ASSERT_EQ(reasons(inside([&] {
              return ins_doc(stub(), l, root, "http://base.test/", "fr", textContent(page), false,
                             id);
            })),
            "w50001:39:");
  std::string record = recordOf(id);
  // The language becomes the title's prefix, giving fr:Hi.
  EXPECT_NE(record.find("Title=fr:Hi\n"), std::string::npos) << record;
  EXPECT_NE(record.find("Name=ins-page\n"), std::string::npos) << record;
  // Options 2 reads the stored text raw: the anchor's tags are gone and its text, other, stays in
  // the paragraph.
  EXPECT_NE(contentOf("ins-page", 2).find("<p>text other</p>"), std::string::npos);
  ObjIdArray anchors;
  ASSERT_TRUE(stub().anchors(id, anchors));
  ASSERT_EQ(anchors.count(), 1);
  EXPECT_NE(recordOf(anchors[0]).find("TAnchor=Src\n"), std::string::npos);

  // The replace parses the new page: its text, title and (no) anchors.
  const RString current(record.c_str());
  AttributeList wanted(current);
  wanted.setValue("Name", "ins-page2");
  // No language is given here, and the stored title comes out as en:Ho.
  EXPECT_EQ(reasons(inside([&] {
              return repl_html(stub(), id, current, AttributeList(current), wanted, false, "", "",
                               textContent("<html><head><title>Ho</title></head><body><p>new</p>"
                                           "</body></html>"),
                               false);
            })),
            "");
  record = recordOf(id);
  EXPECT_NE(record.find("Title=en:Ho\n"), std::string::npos) << record;
  EXPECT_NE(record.find("Name=ins-page2\n"), std::string::npos) << record;
  EXPECT_NE(contentOf("ins-page2", 2).find("<p>new</p>"), std::string::npos);
  // anchors is refilled, not appended to: the new page has no link, so the count drops from 1 to
  // 0.
  ASSERT_TRUE(stub().anchors(id, anchors));
  EXPECT_EQ(anchors.count(), 0);

  // As is: the page verbatim.
  l.setValue("Name", "ins-raw");
  ObjectID raw;
  // With as-is set, the page is stored verbatim and reads back byte for byte; l still holds
  // text/html, and only its Name changes.
  EXPECT_EQ(reasons(inside(
                [&] { return ins_html(stub(), l, root, "", "", textContent(page), true, raw); })),
            "");
  EXPECT_EQ(contentOf("ins-raw", 2), page);
}

ZR_API_Object apiObject(const AttributeList& list) {
  return ZR_API_Object(ZR_Private_Object(list));
}

// An absent key yields an empty string, so comparing with empty also checks that a key is missing.
std::string valueOf(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  return o.value(key, v) ? zrtest::apiText(v) : "";
}

// Every kind of object through the API's insert, the version bits, and
// replaces strict and not, with the client's "TimeModified" kept.
TEST_F(InsertEndToEnd, TheApiInsertsEveryKindAndReplacesAroundTheVersionSteps) {
  // Each step runs inside ns, where the API client's connections are made.
  auto run = [&](const std::function<void()>& f) { ns.inside(f); };
  // A collection under the root, found by its name.
  run([&] {
    ZR_API_insertCollection_In in;
    in.object = apiObject(zrtest::listOf({{"Name", "api-home"}, {"Title", "en:home"}}));
    in.parent = "rootcollection";
    const ZR_API_insertCollection_Out out = api->insertCollection(in);
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
    // The insert adds DocumentType=collection and Author=sam, neither of which the given list
    // holds.
    EXPECT_EQ(valueOf(out.object, "DocumentType"), "collection");
    EXPECT_EQ(valueOf(out.object, "Author"), "sam");
  });
  // A plain document of 1 MiB, read back whole.
  const std::string bytes = randomBytes(1 << 20, 7);
  std::string docGoid;
  run([&] {
    ZR_API_insertDocument_In in;
    in.object = apiObject(
        zrtest::listOf({{"DocumentType", "Generic"}, {"Name", "api-doc"}, {"Title", "en:doc"}}));
    in.parent = "api-home";
    in.content = ZR_API_Content(ZR_API_String(bytes.data(), int(bytes.size())));
    const ZR_API_insertDocument_Out out = api->insertDocument(in);
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
    // The GOid returned here later becomes the anchor's destination.
    docGoid = valueOf(out.object, "GOid");
  });
  EXPECT_TRUE(zrtest::cmpEqual(contentOf("api-doc"), bytes));
  ASSERT_FALSE(docGoid.empty());

  // Checked in and out: the committed version and the experimental one.
  ObjectID versioned;
  run([&] {
    ZR_API_insert_In in;
    in.object = apiObject(zrtest::listOf({{"Type", "Document"},
                                          {"DocumentType", "Generic"},
                                          {"Name", "api-versioned"},
                                          {"Title", "en:v"}}));
    // The parent is passed as a parameter rather than as a field of the input.
    in.parameters = apiObject(zrtest::listOf({{"Parent", "api-home"}}));
    in.content = ZR_API_Content(ZR_API_String("first version"));
    // With options 1 | 2, the returned object carries ZR_Version experimental, and the version
    // history below must also hold a committed 1.0.
    in.options = 1 | 2;
    const ZR_API_insert_Out out = api->insert(in);
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_EQ(valueOf(out.object, "ZR_Version"), "experimental");
    ObjIdArray ids;
    ASSERT_TRUE(stub().getObjByQuery("Name=api-versioned", ids));
    ASSERT_GE(ids.count(), 1);
    versioned = ids[0];
  });
  ObjectID committed;
  ASSERT_TRUE(stub().getCommittedVersion(versioned, committed)) << stub().error();
  ObjIdArray history;
  ASSERT_TRUE(stub().getVersionHistory(committed, history)) << stub().error();
  std::string versions;
  // Collects each history record's ZR_Version line followed by a semicolon; records without one
  // are skipped.
  for (int32_t i = 0; i < history.count(); ++i) {
    const std::string r = recordOf(history[i]);
    const size_t at = r.find("ZR_Version=");
    if (at != std::string::npos) versions += r.substr(at, r.find('\n', at) - at) + ";";
  }
  EXPECT_NE(versions.find("ZR_Version=experimental;"), std::string::npos) << versions;
  EXPECT_NE(versions.find("ZR_Version=1.0;"), std::string::npos) << versions;

  // An anchor with a destination, a user and a group (sam is a system user).
  run([&] {
    ZR_API_insertAnchor_In in;
    in.object = apiObject(zrtest::listOf({{"Position", "1 2"}, {"TAnchor", "Src"}}));
    in.document = "api-doc";
    in.destination = docGoid.c_str();
    const ZR_API_insertAnchor_Out out = api->insertAnchor(in);
    EXPECT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_EQ(valueOf(out.object, "Type"), "Anchor");
    // A user and a group, both named api-new, are inserted with their kind in TType; unlike the
    // collection, they get no Author.
    for (const auto& kind : {std::make_pair("User", "UName"), std::make_pair("Group", "UGroup")}) {
      ZR_API_insert_In ins;
      ins.object = apiObject(zrtest::listOf({{"TType", kind.first}, {kind.second, "api-new"}}));
      const ZR_API_insert_Out made = api->insert(ins);
      EXPECT_EQ(zrtest::apiReasons(made.error), "") << kind.first;
      EXPECT_EQ(valueOf(made.object, kind.second), "api-new");
      EXPECT_EQ(valueOf(made.object, "Author"), "");
    }
  });

  // Replaces: strict drops what the new list lacks, a merge keeps it; the
  // kept "TimeModified" shows only on a second read.
  const char* given = "1999/01/02 03:04:05";
  run([&] {
    ZR_API_replace_In in;
    in.object = "api-doc";
    in.attributes =
        apiObject(zrtest::listOf({{"DocumentType", "Generic"}, {"Keywords", "merged"}}));
    // strictreplace=false merges: Keywords is added while the untouched Title en:doc survives.
    in.parameters = apiObject(zrtest::listOf({{"strictreplace", "false"}}));
    ZR_API_replace_Out out = api->replace(in);
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_EQ(valueOf(out.object, "Keywords"), "merged");
    EXPECT_EQ(valueOf(out.object, "Title"), "en:doc");

    ZR_API_object_In read;
    read.object = "api-doc";
    // The strict pass starts from the object's full current attributes, minus Keywords and with
    // TimeModified set to the given time.
    AttributeList strict = ZR_API_Object(api->object(read).object).private_().attributes();
    strict.remove(RString("Keywords"));
    strict.setValue("TimeModified", given);
    in.attributes = apiObject(strict);
    // Clearing the parameters drops strictreplace=false, and with options 32 the missing Keywords
    // is removed.
    in.parameters = ZR_API_Object();
    in.options = 32;
    out = api->replace(in);
    ASSERT_EQ(zrtest::apiReasons(out.error), "");
    EXPECT_EQ(valueOf(out.object, "Keywords"), "");
    // The replace's answer does not yet show the given TimeModified; only the read after it does.
    EXPECT_NE(valueOf(out.object, "TimeModified"), given);
    EXPECT_EQ(valueOf(api->object(read).object, "TimeModified"), given);
  });
}

}  // namespace
}  // namespace inserte2e
