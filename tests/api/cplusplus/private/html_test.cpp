// HTML documents against the tests' session peer, over the real HTML
// inserter: what the inserter is told (parent, replaced document, base URL,
// language, attributes) seen in the requests it sends, the collector's
// records turned into reasons, and the as-is path through the plain
// routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cplusplus/private/inshtml.h"
#include "common/errorhandler/errorcollector.h"
#include "common/utils/environ.h"
#include "kit/insertkit.h"

namespace {

using zrtest::KvRequest;
using zrtest::listOf;

const char kPage[] =
    "<html><head><title>Hi</title></head><body><p>text <a href=\"other.html\">other</a></p>"
    "</body></html>";

class HtmlTest : public zrtest::InsertTestBase {
 protected:
  ~HtmlTest() override { ErrorCollector::instance()->clear(); }
  // A fresh stub of protocol version; the new document is 41, anchors 43.
  void fresh(uint32_t version = 740, int32_t insDocError = 0) {
    if (stub) stub->unref();
    stub = nullptr;
    start(version);
    reply(14, insDocError, 41);
    reply(32, 0, 43);
    reply(37, 0);
    reply(59, 0);
    passiveAt(zrtest::deadPort());
  }
  std::string body(int32_t code) {
    for (const KvRequest& r : peer->requests())
      if (r.code == code) return r.body;
    return "";
  }
  static AttributeList page() {
    return listOf({{"Type", "Document"}, {"DocumentType", "text"}, {"MimeType", "text/html"}});
  }
  // The collector after a parse: no records, and none kept afterwards.
  static void expectCollectorIdle() {
    ErrorCollector* c = ErrorCollector::instance();
    EXPECT_EQ(c->reasons().count(), 0);
    ErrorCollector::addErrorRecord(Reason(98), 77, "later");
    ErrorCollector::addWarningRecord(Reason(97), 77, "later");
    EXPECT_EQ(c->reasons().count(), 0);
    c->clear();
  }
};

TEST_F(HtmlTest, InsertTellsTheInserterParentBaseLanguageAndAttributes) {
  struct Case {
    const char* base;
    const char* language;
    std::string hint;   // of the link's anchor
    std::string title;  // as stored
  } cases[] = {
      {"", "", "Hint=other.html", ""},
      {"http://base.test/dir/", "fr", "Hint=dir/other.html", "fr:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    fresh();
    AttributeList l = page();
    l.addValue("Name", "page1");
    ObjectID id(5u);
    EXPECT_EQ(
        reasons(ins_html(*stub, l, ObjectID(31u), c.base, c.language, text(kPage), false, id)), "");
    EXPECT_EQ(id.value(), 41u);
    EXPECT_EQ(codes().substr(0, 2), "14");
    const std::string doc = body(14);
    EXPECT_NE(doc.find("Name=page1\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("31 "), std::string::npos) << doc;
    if (!c.title.empty()) {
      EXPECT_NE(doc.find("Title=" + c.title + "Hi"), std::string::npos) << doc;
    }
    EXPECT_NE(body(32).find(c.hint), std::string::npos) << body(32);
    expectCollectorIdle();
  }
}

TEST_F(HtmlTest, KeptRecordsBecomeTheReasonsAndNoIdIsGiven) {
  struct Case {
    const char* name;
    uint32_t version;
    int32_t insDocError;
    std::string page;
    const char* reasons;  // a prefix
  } cases[] = {
      {"no title", 740, 0, "<html><body>text</body></html>", "30001:16:"},
      {"store refused", 740, 12, kPage, "1:12:; 30001:28:"},
      // Only a warning: the list must still end with an error.
      {"link skipped", 713, 0,
       "<html><head><title>Hi</title></head><body><a "
       "href=\"http://base.test/0x0000002a_0x00000007\">x</a>"
       "</body></html>",
       "w30001:8:URI: http://base.test/0x0000002a_0x00000007; 50001:14:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.version, c.insDocError);
    ObjectID id(5u);
    const std::string r = reasons(
        ins_html(*stub, page(), ObjectID(31u), "http://base.test/", "", text(c.page), false, id));
    EXPECT_EQ(r.substr(0, std::string(c.reasons).size()), c.reasons) << r;
    EXPECT_EQ(id.value(), 5u);
    expectCollectorIdle();
  }
}

TEST_F(HtmlTest, EmptyContentIsRefusedBeforeTheAsIsFlagAndAsIsGoesPlain) {
  for (bool asIs : {false, true}) {
    fresh();
    ObjectID id(5u);
    EXPECT_EQ(reasons(ins_html(*stub, page(), ObjectID(31u), "", "", ContentPrivate(), asIs, id)),
              "50001:77:");
    EXPECT_EQ(reasons(ins_html(*stub, page(), ObjectID(31u), "", "", text(""), asIs, id)),
              "50001:77:");
    EXPECT_EQ(codes(), "");
  }
  // As is: the plain insert, which removes the document whose content the
  // cache (nothing listens) never got.
  ObjectID id(5u);
  EXPECT_EQ(reasons(ins_html(*stub, page(), ObjectID(31u), "", "", text(kPage), true, id)),
            "50001:6:");
  EXPECT_EQ(codes(), "32 26 37");
  EXPECT_NE(body(32).find("Path=API_INSERT\n"), std::string::npos);
  EXPECT_EQ(id.value(), 5u);
}

TEST_F(HtmlTest, ReplaceWithoutContentOnlyChangesAttributesAndLeavesTheCollector) {
  fresh();
  ErrorCollector* c = ErrorCollector::instance();
  c->setKeepWarnings(true);
  ErrorCollector::addWarningRecord(Reason(3), 77, "mine");
  const RString record(
      "ObjectID=0x0000000a\nType=Document\nDocumentType=text\nMimeType=text/html\nName=a\n");
  const AttributeList current(record);
  AttributeList wanted(current);
  wanted.setValue("Name", "b");
  EXPECT_EQ(reasons(repl_html(*stub, ObjectID(10u), record, current, wanted, true, "", "",
                              ContentPrivate(), false)),
            "");
  EXPECT_EQ(codes(), "59");
  EXPECT_EQ(c->reasons().count(), 1);
  c->setKeepWarnings(false);
  c->clear();

  // As is: the plain replace.
  fresh();
  EXPECT_EQ(reasons(repl_html(*stub, ObjectID(10u), record, current, wanted, true, "", "",
                              text(kPage), true)),
            "50001:6:");
  EXPECT_EQ(codes(), "59 26");
}

TEST_F(HtmlTest, AStrictReplaceKeepsItsAttributeChangeWhenTheParseFails) {
  fresh();
  // The inserter cannot lock the document it replaces.
  reply(54, 44);
  reply(29, 12);
  const RString record(
      "ObjectID=0x0000000a\nType=Document\nDocumentType=text\nMimeType=text/html\nName=a\n");
  const AttributeList current(record);
  AttributeList wanted(current);
  wanted.setValue("Name", "b");
  const std::string r = reasons(
      repl_html(*stub, ObjectID(10u), record, current, wanted, true, "", "", text(kPage), false));
  EXPECT_EQ(r.substr(r.rfind("; ") + 2), "30001:17:0x0000000a") << r;
  EXPECT_EQ(codes().substr(0, 2), "59");
  EXPECT_NE(body(59).find("Name=b"), std::string::npos);
  expectCollectorIdle();
}

}  // namespace
