// The HTML inserter end to end: the real kvserver and lumastore in a
// private namespace with the document cache and full-text stand-ins. An
// inserted document reads back with its stored text, its head attributes
// and one anchor per link and destination at the offsets of that text;
// replacing its text keeps the anchor whose link came back with its
// ";id=" and deletes the others.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "common/kestova/recordtext.h"
#include "common/server/newinshtml.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace newinshtmlroad {
namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

// Fixture for the inserter test: its two EnvScope members keep KVDISTRIBUTED and KVCOMPRESS unset
// for the whole test, and `client` and `top` are filled by open before any other helper is used.
class NewInsHTMLRoad : public ::testing::Test {
 protected:
  // The collector is process-wide, so it is cleared and told to keep errors and warnings here;
  // that way firstError can say why a parse failed.
  NewInsHTMLRoad() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(true);
    c->setKeepWarnings(true);
  }
  // Clears the collector and stops it keeping messages, so later tests in the same process start
  // from an empty, non-keeping collector.
  ~NewInsHTMLRoad() override {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(false);
    c->setKeepWarnings(false);
  }

  // Its ASSERTs return only from this helper, which is why the test wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  void open(roadkit::Road& road) {
    ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
    client = road.client(true, false, false);
    ASSERT_TRUE(client.ptr() != nullptr) << road.kvLog();
    ASSERT_TRUE(
        client->Identify("writer", road.trustedPassword("writer", "system").c_str(), false));
    ObjIdArray rootChildren;
    ASSERT_TRUE(client->children(ObjectID(0u), rootChildren)) << client->error();
    // If several root children are named rootcollection, the last one wins. If none is, top stays
    // 0 and the ASSERT_NE below stops the test.
    for (int32_t k = 0; k < rootChildren.count(); ++k) {
      RString record;
      ASSERT_TRUE(client->GetObject(rootChildren[k], record));
      if (valueOf(record, "Name=") == "rootcollection") top = rootChildren[k];
    }
    ASSERT_NE(top.value(), 0u);
  }

  // The first kept error, for failure messages.
  static std::string firstError() {
    Reason r;
    // Formats the first error as "source:code quote", or "no error" when nothing was kept.
    if (!ErrorCollector::firstError(r)) return "no error";
    return std::to_string(r.source) + ":" + std::to_string(r.code) + " " + str(r.quote);
  }

  // Reads the document's Path from its record, then asks getText_whole with an ObjectID line and
  // that Path line. The checks are EXPECTs, so a failed read still returns whatever text came
  // back.
  std::string textOf(ObjectID doc) {
    RString record, text;
    EXPECT_TRUE(client->GetObject(doc, record));
    EXPECT_TRUE(client->getText_whole(
        "ObjectID=" + doc.toString() + "\nPath=" + valueOf(record, "Path=") + "\n", text))
        << client->error();
    return str(text);
  }

  // The document's anchors: record by anchor id.
  std::map<uint32_t, std::string> anchorsOf(ObjectID doc) {
    // Each anchor id is read back as a full record. The map is ordered by anchor id, not by
    // position in the text.
    ObjIdArray ids;
    EXPECT_TRUE(client->anchors(doc, ids)) << client->error();
    std::map<uint32_t, std::string> out;
    for (int32_t i = 0; i < ids.count(); ++i) {
      RString record;
      EXPECT_TRUE(client->GetObject(ids[i], record)) << client->error();
      out[ids[i].value()] = str(record);
    }
    return out;
  }

  // Wraps valueOf for std::string records; it yields "" when the key is absent, as the checks on
  // Body= and Vhtml= after the replacement rely on.
  static std::string value(const std::string& record, const char* key) {
    return str(valueOf(RString(record.c_str()), key));
  }

  zrtest::EnvScope distributed_;
  zrtest::EnvScope compress_;
  SmartPtr<KvStub> client;
  ObjectID top;
};

TEST_F(NewInsHTMLRoad, InsertedDocumentReadsBackAndAReplacementKeepsLinkedAnchors) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  roadkit::RoadSpec spec;
  spec.standins = true;
  roadkit::Road road(ns, spec);
  zrtest::FreshLoop loop;
  ASSERT_NO_FATAL_FAILURE(open(road));

  // Language "fr" becomes the Title prefix ("fr:Page"). The Author given in these attributes is
  // not what the record keeps: it shows the identified user, writer.
  NewInsHTML html(*client);
  html.setFlag(true);
  html.setParent(top);
  ASSERT_TRUE(html.setBaseURL("http://h.test/dir/p.html"));
  html.setLanguage("fr");
  AttributeList attributes;
  attributes.addValue("Keyword", "road");
  attributes.addValue("Author", "mallory");
  html.setAttributes(attributes);
  const char* page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD//EN\"><HEAD><TITLE>Page</TITLE></HEAD>"
      "<!-- c --><BODY BGCOLOR=white>Intro <A HREF=\"a.html#x\">first</A> and "
      "<A HREF=\"b.html\">second</A>. <A NAME=\"end\">End</A><IMG SRC=\"http://other.test/i.gif\">";
  ASSERT_TRUE(html.parse(page)) << firstError();
  const ObjectID doc = html.documentId();
  ASSERT_NE(doc.value(), 0u);

  // The DOCTYPE, HEAD, BODY and anchor tags are dropped, while the comment and a bare <IMG> stay.
  // The body starts after the 10-character comment, hence BodyOffset 0x0000000a.
  const std::string stored = "<!-- c -->Intro first and second. End<IMG>";
  EXPECT_EQ(textOf(doc), stored);
  RString record;
  ASSERT_TRUE(client->GetObject(doc, record));
  const std::string r = str(record);
  EXPECT_EQ(value(r, "Title="), "fr:Page");
  EXPECT_EQ(value(r, "Author="), "writer");
  EXPECT_EQ(value(r, "Keyword="), "road");
  EXPECT_EQ(value(r, "MimeType="), "text/html");
  EXPECT_EQ(value(r, "Body="), "BGCOLOR=white");
  EXPECT_EQ(value(r, "BodyOffset="), idText(10));
  EXPECT_EQ(value(r, "Vhtml="), "-//W3C//DTD//EN");

  // One anchor per link and destination, at its offsets in the stored text.
  const std::map<uint32_t, std::string> anchors = anchorsOf(doc);
  // Two links, one NAME destination and one for the image make four.
  ASSERT_EQ(anchors.size(), 4u);
  std::map<std::string, uint32_t> byPosition;
  // Keyed by the Position text, so two anchors at the same offsets would collapse; the count
  // checks below catch that.
  for (const auto& a : anchors) byPosition[value(a.second, "Position=")] = a.first;
  auto at = [&](size_t start, size_t end) {
    return idText(uint32_t(start)) + " " + idText(uint32_t(end));
  };
  // In the stored text "first" spans 16..21, "second" 26..32 and "End" 34..37. <IMG> starts at 37,
  // so img is 41 and the image anchor is an empty range there.
  const size_t first = stored.find("first"), second = stored.find("second");
  const size_t end = stored.find("End"), img = stored.find("<IMG>") + 4;
  ASSERT_EQ(byPosition.count(at(first, first + 5)), 1u) << r;
  ASSERT_EQ(byPosition.count(at(second, second + 6)), 1u);
  ASSERT_EQ(byPosition.count(at(end, end + 3)), 1u);
  ASSERT_EQ(byPosition.count(at(img, img)), 1u);
  const uint32_t firstAnchor = byPosition[at(first, first + 5)];
  const uint32_t secondAnchor = byPosition[at(second, second + 6)];
  // The fragment comes from "#x" in the HREF; the destination's NAME "end" is kept as its Keyword.
  EXPECT_EQ(value(anchors.at(firstAnchor), "Fragment="), "x");
  EXPECT_EQ(value(anchors.at(byPosition[at(end, end + 3)]), "Keyword="), "end");
  const std::string goid = value(anchors.at(firstAnchor), "GOid=");
  ASSERT_GT(goid.size(), 11u);
  const std::string objectPart = goid.substr(13);  // the eight digits after the second "0x"

  // The new text keeps the first link with its id, one word earlier; the
  // second link and the destination are gone, a new link comes.
  ErrorCollector::instance()->clear();
  // Only the flag, base URL and replace id are set, not the parent, language or attributes. The
  // ";id=" in the first link carries the first anchor's object digits.
  NewInsHTML again(*client);
  again.setFlag(true);
  again.setReplaceId(doc);
  ASSERT_TRUE(again.setBaseURL("http://h.test/dir/p.html"));
  const std::string replacement = "<TITLE>Page</TITLE><BODY>New <A HREF=\"a.html;id=" + objectPart +
                                  "#x\">first</A>, <A HREF=\"c.html\">third</A>";
  ASSERT_TRUE(again.parse(replacement.c_str())) << firstError();
  EXPECT_EQ(again.documentId().value(), doc.value());
  // "first" now spans 4..9 and "third" 11..16, the offsets checked below.
  const std::string newText = "New first, third";
  EXPECT_EQ(textOf(doc), newText);

  const std::map<uint32_t, std::string> after = anchorsOf(doc);
  // The kept anchor plus one new anchor for c.html.
  ASSERT_EQ(after.size(), 2u);
  ASSERT_EQ(after.count(firstAnchor), 1u);
  EXPECT_EQ(value(after.at(firstAnchor), "Position="), at(4, 9));
  EXPECT_EQ(after.count(secondAnchor), 0u);
  // The second link, the destination and the image anchor must all be unreadable now.
  for (const auto& a : anchors) {
    if (a.first == firstAnchor) continue;
    RString gone;
    EXPECT_FALSE(client->GetObject(ObjectID(a.first), gone)) << a.second;
  }
  // The only other anchor left is the new link over "third".
  for (const auto& a : after) {
    if (a.first != firstAnchor) {
      EXPECT_EQ(value(a.second, "Position="), at(11, 16));
    }
  }
  // The Author survives the replacement. Vhtml is expected to be empty because the new text has no
  // DOCTYPE.
  ASSERT_TRUE(client->GetObject(doc, record));
  EXPECT_EQ(value(str(record), "Author="), "writer");
  EXPECT_EQ(value(str(record), "Body="), "");  // the new text has no BODY attributes
  EXPECT_EQ(value(str(record), "Vhtml="), "");
}

}  // namespace
}  // namespace newinshtmlroad
