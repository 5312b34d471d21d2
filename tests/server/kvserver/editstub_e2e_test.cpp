// HTML rendering end to end: documents, an image and their anchors made by
// a KvStub client of the real kvserver (with lumastore and the cache and
// full-text stand-ins, in a network namespace of the test's own) are
// rendered by an EditStub; the pages are read back with html5lib the way a
// browser reads them. The image map needs the image's size, read through
// the cache stand-in's passive port. A page rendered for the system's own
// clients is stored again over its document by the HTML inserter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "common/kestova/recordtext.h"
#include "common/server/editstub.h"
#include "common/server/newinshtml.h"
#include "kit/capture.h"
#include "kit/delivery.h"
#include "kit/htmldoc.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace editstube2e {
namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string idText(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string position(size_t start, size_t end) {
  return "Position=" + idText(static_cast<uint32_t>(start)) + " " +
         idText(static_cast<uint32_t>(end)) + "\n";
}

// What html5lib reads from page, sorted, one item a line.
std::vector<std::string> readPage(const std::string& page) {
  zrtest::TempDir dir;
  const std::string in = dir.path() + "/page.html";
  std::ofstream(in, std::ios::binary) << page;
  const std::string cmd = std::string("/usr/bin/python3 ") + HTML_PAGE_READER + " < " + in;
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  pclose(p);
  size_t at = 0;
  while (at < all.size()) {
    const size_t nl = all.find('\n', at);
    lines.push_back(all.substr(at, nl - at));
    at = nl + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string gif(int w, int h) {
  std::string g = "GIF89a";
  g += char(w & 0xff);
  g += char(w >> 8);
  g += char(h & 0xff);
  g += char(h >> 8);
  g += std::string("\x80\x00\x00", 3) + std::string(6, '\0') + "\x2c" + std::string(200, '\x01');
  return g;
}

class EditStubEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ZR_NETNS_OR_SKIP(ns_, kvtest::plainNs());
    roadkit::RoadSpec spec;
    spec.standins = true;
    road_.reset(new roadkit::Road(ns_, spec));
    ASSERT_TRUE(road_->start()) << road_->dbLog() << road_->kvLog();
    c_ = road_->client(true, false, false);
    ASSERT_TRUE(c_.ptr() != nullptr) << road_->kvLog();
    ASSERT_TRUE(c_->Identify("writer", road_->trustedPassword("writer", "system").c_str(), false));
    ObjIdArray tops;
    ASSERT_TRUE(c_->getObjByQuery("Name=rootcollection", tops) && tops.count() == 1);
    top_ = tops[0].value();
  }

  uint32_t insert(const std::string& record) {
    ObjectID id;
    EXPECT_TRUE(c_->InsertObject(record.c_str(), ("Parent=" + idText(top_) + "\n").c_str(), id))
        << c_->error() << road_->kvLog();
    return id.value();
  }
  uint32_t document(const std::string& record, const std::string& content) {
    const uint32_t id = insert(record);
    int port = 0;
    zrtest::Offer offer(kvtest::listenIn(ns_, "127.0.0.1", &port), content);
    EXPECT_TRUE(c_->putDocument("127.0.0.1", offer.port(), ObjectID(id), "")) << c_->error();
    return id;
  }
  uint32_t linkTo(uint32_t doc, uint32_t dest, const std::string& record) {
    ObjectID id;
    EXPECT_TRUE(c_->insertAnchorWithDest(("Type=Anchor\n" + record).c_str(), ObjectID(doc), id,
                                         ObjectID(dest)))
        << c_->error();
    return id.value();
  }
  uint32_t anchor(uint32_t doc, const std::string& record, const std::string& params) {
    ObjectID id;
    EXPECT_TRUE(c_->InsertObject(("Type=Anchor\n" + record).c_str(),
                                 ("Doc=" + idText(doc) + "\n" + params).c_str(), id))
        << c_->error();
    return id.value();
  }
  std::string record(uint32_t id) {
    RString r;
    EXPECT_TRUE(c_->GetObject(ObjectID(id), r));
    return str(r);
  }
  std::string suffixOf(uint32_t anchorId) {
    const std::string goid = str(valueOf(record(anchorId).c_str(), "GOid="));
    return goid.size() > 13 ? goid.substr(13) : "?";
  }
  std::string goid_(uint32_t id) {
    std::string g = str(valueOf(record(id).c_str(), "GOid="));
    std::replace(g.begin(), g.end(), ' ', '_');
    return g;
  }
  // An EditStub made and used inside the namespace.
  bool render(const std::string& rec, bool forBrowser, bool withHead, std::string& page) {
    bool ok = false;
    ns_.inside([&] {
      EditStubPtr e = new EditStub("writer", road_->trustedPassword("writer", "system").c_str(),
                                   road_->address().c_str(), road_->port(), true, false, false);
      if (e->error() != 0) return;
      HTMLTextRequest request(rec.c_str());
      request.setForBrowser(forBrowser);
      request.setWithHead(withHead);
      RString out;
      ok = e->getHTMLText(request, out);
      page = str(out);
    });
    return ok;
  }

  zrtest::NetNamespace ns_;
  std::unique_ptr<roadkit::Road> road_;
  zrtest::FreshLoop loop_;
  SmartPtr<KvStub> c_;
  uint32_t top_ = 0;
};

TEST_F(EditStubEndToEnd, PageWithLinksImageMapAndHead) {
  const uint32_t target =
      insert("Type=Document\nDocumentType=text\nName=/docs/intro\nName=/i\nTitle=en:Target\n");
  const uint32_t image =
      document("Type=Document\nDocumentType=Image\nName=/pic.gif\nTitle=en:Pic\n", gif(320, 200));
  // The image's regions.
  linkTo(image, target, "Position=Rect 0.25 0.25 0.75 0.75\n");
  anchor(image, "Position=Circle 0.5 0.5 0.25\n", "Hint=URL:http://example.invalid/c\n");
  linkTo(image, target, "Position=Circle 1e300 0 0\n");

  // A script in the head before the body: the map must not split it.
  const std::string head = "<SCRIPT>var x = 1;</SCRIPT>\n";
  const std::string text =
      head + "See the intro here. <IMG ALT=\"pic\">\nTop anchor. Outside link.\n";
  const uint32_t page = document(
      "Type=Document\nDocumentType=text\nMimeType=text/html\nName=page\n"
      "Title=en:x</TITLE><SCRIPT>\nMeta=author=say \"hi\"\nHTTPEquiv=Content-Type=text/html\n"
      "FrameTarget=main\nBody=bgcolor=white\nBody=on\"x=1\nBodyOffset=" +
          idText(static_cast<uint32_t>(head.size())) + "\n",
      text);
  const size_t intro = text.find("intro"), gt = text.find('>', text.find("<IMG")),
               topAt = text.find("Top anchor"), out = text.find("Outside link");
  const uint32_t toIntro =
      linkTo(page, target, position(intro, intro + 5) + "HtmlAttr=TITLE=say \"hi\"\n");
  linkTo(page, image, position(gt, gt) + "LinkType=intag\nTagAttr=SRC\n");
  linkTo(page, target, position(0, 0) + "LinkType=htmllink\nHtmlAttr=REL=stylesheet\n");
  const uint32_t top = anchor(page, position(topAt, topAt + 10) + "Title=top\n", "");
  anchor(page, position(out, out + 12), "Hint=URL:http://example.invalid/out\n");
  // A link that must not show: an in-tag link whose attribute name is markup.
  linkTo(page, target, position(gt, gt) + "LinkType=intag\nTagAttr=SRC onload=x\n");

  const std::string rec = record(page);
  std::string html;
  ASSERT_TRUE(render(rec, true, true, html)) << road_->kvLog();
  const std::string map = goid_(image);
  std::vector<std::string> expected = {
      "A /i\tintro",
      "A http://example.invalid/out\tOutside link",
      "AREA circle\t160,100,80\thttp://example.invalid/c",
      "AREA circle\t2147483647,200,0\t/i",
      "AREA rect\t80,50,240,150\t/i",
      "BODY bgcolor=white",
      "IMG /pic.gif\t#" + map,
      "LINK stylesheet\t/i",
      "MAP " + map,
      "META Content-Type\ttext/html",
      "META author\tsay \"hi\"",
      "N top",
      "TITLE x</TITLE><SCRIPT>",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(readPage(html), expected) << html;
  // The head keeps the whole script; the map opens the body.
  const size_t headEnd = html.find("</HEAD>\n<BODY");
  ASSERT_NE(headEnd, std::string::npos) << html;
  EXPECT_EQ(html.substr(headEnd - head.size(), head.size()), head) << html;
  EXPECT_EQ(html.find("<MAP NAME=\"" + map + "\">", headEnd), html.find(">", headEnd + 8) + 1)
      << html;
  EXPECT_NE(html.find("<A TITLE='say \"hi\"' HREF=\"/i\">intro</A>"), std::string::npos) << html;
  EXPECT_NE(html.find("<BASE TARGET=\"main\">"), std::string::npos) << html;

  // For the system's own clients: ";id=" and the anchor's number, no map.
  ASSERT_TRUE(render(rec, false, true, html));
  const std::vector<std::string> own = readPage(html);
  EXPECT_NE(std::find(own.begin(), own.end(), "A /i;id=" + suffixOf(toIntro) + "\tintro"),
            own.end())
      << html;
  EXPECT_NE(std::find(own.begin(), own.end(), "N top;id=" + suffixOf(top)), own.end()) << html;
  EXPECT_NE(std::find(own.begin(), own.end(), "A http://example.invalid/out\tOutside link"),
            own.end());
  EXPECT_EQ(html.find("<MAP"), std::string::npos) << html;

  // Without the head: the stored text as it is.
  ASSERT_TRUE(render(rec, true, false, html));
  EXPECT_EQ(html, text);
  // Not an HTML document: refused.
  EXPECT_FALSE(render(record(target), true, true, html));
}

// The page rendered for the system's own clients, stored again over its
// document by the HTML inserter: the anchors whose tags come back with
// ";id=" (links to objects, named destinations) are kept; the links by hint
// come back without one, so their anchors are deleted and the links are
// read as new: a path becomes a new anchor by hint, an outside address
// keeps its A tag in the text as written.
TEST_F(EditStubEndToEnd, OwnRenderingReplacesItsDocumentKeepingLinkedAnchors) {
  const uint32_t target =
      insert("Type=Document\nDocumentType=text\nName=/docs/intro\nName=/i\nTitle=en:Target\n");
  const uint32_t image =
      document("Type=Document\nDocumentType=Image\nName=/pic.gif\nTitle=en:Pic\n", gif(8, 8));
  const std::string text =
      "See the intro and its part. <IMG ALT=\"pic\">\nTop anchor. Outside link. Missing page.\n";
  const uint32_t page = document(
      "Type=Document\nDocumentType=text\nMimeType=text/html\nName=page\nTitle=en:Page\n", text);
  auto at = [&](const char* word) { return text.find(word); };
  // Where the inserter puts an in-tag link: at the blank after the tag name.
  const size_t src = at("<IMG") + 4;
  // Kept anchors by id, with the position each has after the replacement:
  // where they were, the head link and the background at 0.
  std::map<uint32_t, std::string> linked;
  auto keep = [&](uint32_t id, size_t start, size_t end) { linked[id] = position(start, end); };
  // An anchor over a word of the text (a link to the target, or with no
  // target a named destination).
  auto word = [&](const char* w, const std::string& more, bool link) {
    const size_t from = at(w), to = from + std::strlen(w);
    const std::string rec = position(from, to) + more;
    keep(link ? linkTo(page, target, rec) : anchor(page, rec, ""), from, to);
  };
  word("intro", "", true);
  word("part", "Fragment=sec\n", true);
  word("Top anchor", "Title=top\n", false);
  keep(linkTo(page, image, position(src, src) + "LinkType=intag\nTagAttr=SRC\n"), src, src);
  keep(linkTo(page, target, position(0, 0) + "LinkType=htmllink\nHtmlAttr=REL=stylesheet\n"), 0, 0);
  keep(linkTo(page, image, position(0, 0) + "LinkType=background\n"), 0, 0);
  const std::set<uint32_t> byHint = {
      anchor(page, position(at("Outside"), at("Outside") + 12), "Hint=URL:http://x.invalid/o\n"),
      anchor(page, position(at("Missing"), at("Missing") + 12), "Hint=/docs/missing\n"),
  };

  std::string html;
  ASSERT_TRUE(render(record(page), false, true, html)) << road_->kvLog();

  ErrorCollector* collector = ErrorCollector::instance();
  collector->clear();
  collector->setKeepErrors(true);
  collector->setKeepWarnings(true);
  collector->setKeepNotices(true);
  NewInsHTML again(*c_);
  again.setReplaceId(ObjectID(page));
  ASSERT_TRUE(again.setBaseURL("http://h.test/dir/p.html"));
  const bool replaced = again.parse(html.c_str());
  std::set<uint32_t> kept, deleted;
  std::string errors;
  for (int32_t i = 0; i < collector->reasons().count(); ++i) {
    const Reason& r = collector->reasons()[i];
    if (r.source == NewInsHTML::kSource && r.code == 23) kept.insert(ObjectID(r.quote).value());
    if (r.source == NewInsHTML::kSource && r.code == 25) deleted.insert(ObjectID(r.quote).value());
    if (r.type != Reason::kNotice) errors += std::to_string(r.code) + " " + str(r.quote) + "\n";
  }
  collector->clear();
  collector->setKeepErrors(false);
  collector->setKeepWarnings(false);
  collector->setKeepNotices(false);
  ASSERT_TRUE(replaced) << errors << html;
  EXPECT_EQ(errors, "");
  std::set<uint32_t> linkedIds;
  for (const auto& l : linked) linkedIds.insert(l.first);
  EXPECT_EQ(kept, linkedIds) << html;
  EXPECT_EQ(deleted, byHint) << html;

  // The new text: the old text with the outside link's tag as written.
  // Nothing moves.
  std::string expectedText = text;
  expectedText.replace(expectedText.find("Outside link"), 12,
                       "<A HREF=\"http://x.invalid/o\">Outside link</A>");
  RString stored;
  ASSERT_TRUE(c_->getText_whole("ObjectID=" + ObjectID(page).toString() +
                                    "\nPath=" + valueOf(record(page).c_str(), "Path=") + "\n",
                                stored));
  EXPECT_EQ(str(stored), expectedText) << html;
  ObjIdArray ids;
  ASSERT_TRUE(c_->anchors(ObjectID(page), ids));
  std::vector<std::string> others;
  for (int32_t i = 0; i < ids.count(); ++i) {
    const uint32_t id = ids[i].value();
    const std::string r = record(id);
    const auto l = linked.find(id);
    if (l != linked.end()) {
      EXPECT_EQ("Position=" + str(valueOf(r.c_str(), "Position=")) + "\n", l->second) << r;
      continue;
    }
    others.push_back("Hint=" + str(valueOf(r.c_str(), "Hint=")) +
                     "\nPosition=" + str(valueOf(r.c_str(), "Position=")) + "\n");
  }
  // The path comes back without its leading "/", as the inserter writes
  // hints; it renders as before.
  const size_t missing = expectedText.find("Missing page");
  EXPECT_EQ(others,
            std::vector<std::string>{"Hint=docs/missing\n" + position(missing, missing + 12)})
      << html;
}

// What an anchor record says, without its id and times: one line of its
// kind, position, link type, target and extra attributes.
std::string anchorShape(const RString& r) {
  std::string line;
  for (const char* key : {"TAnchor=", "Position=", "LinkType=", "Title=", "Keyword=", "Hint=",
                          "Dest=", "Fragment=", "Search=", "TagAttr="}) {
    RString v;
    if (valueOf(r, key, v)) line += std::string(key) + str(v) + " ";
  }
  RStringArray attrs;
  allValuesOf(r, "HtmlAttr=", attrs);
  for (int32_t i = 0; i < attrs.count(); ++i) line += "HtmlAttr=" + str(attrs[i]) + " ";
  return line;
}

std::string fixturePage(const std::string& name) {
  std::ifstream in(std::string(HTML_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pages of real-world shapes, inserted by the HTML inserter, rendered for
// the system's own clients and stored back over their document five times:
// the stored text, the hints and every anchor stay as the first insertion
// made them (no line feed added, no hint changed, no anchor lost or
// doubled), and the first stored text is what the parser makes of the page.
// The link to other.html finds its page; the other paths stay hints.
TEST_F(EditStubEndToEnd, FixturePagesStoredBackFiveTimesStayTheSame) {
  const std::string other =
      "Dest=" + idText(insert("Type=Document\nDocumentType=text\nName=dir/other.html\n"
                              "Title=en:Other\n")) + " ";
  for (const char* file : {"custom.html", "xhtml.html", "endtags.html", "script.html",
                           "bodymeta.html", "docbook.html", "scriptend.html", "xhtmlname.html",
                           "notatag.html"}) {
    SCOPED_TRACE(file);
    const std::string page = fixturePage(file);
    ASSERT_FALSE(page.empty());
    ErrorCollector* collector = ErrorCollector::instance();
    collector->clear();
    collector->setKeepErrors(true);
    collector->setKeepWarnings(true);
    auto errors = [&] {
      std::string e;
      for (int32_t i = 0; i < collector->reasons().count(); ++i)
        e += std::to_string(collector->reasons()[i].code) + " " +
             str(collector->reasons()[i].quote) + "\n";
      collector->clear();
      return e;
    };
    NewInsHTML first(*c_);
    first.setParent(ObjectID(top_));
    first.setDefaultTitle(file);
    ASSERT_TRUE(first.setBaseURL("http://h.test/dir/p.html"));
    ASSERT_TRUE(first.parse(RString(page.data(), static_cast<int>(page.size())))) << errors();
    const uint32_t doc = first.documentId().value();
    zrtest::CollectedHtml parsed;
    ASSERT_TRUE(parsed.setBaseURL("http://h.test/dir/p.html"));
    ASSERT_TRUE(parsed.parse(RString(page.data(), static_cast<int>(page.size()))));

    auto storedText = [&] {
      RString t;
      EXPECT_TRUE(c_->getText_whole("ObjectID=" + ObjectID(doc).toString() +
                                        "\nPath=" + valueOf(record(doc).c_str(), "Path=") + "\n",
                                    t));
      return str(t);
    };
    auto shapes = [&] {
      std::multiset<std::string> out;
      ObjIdArray ids;
      EXPECT_TRUE(c_->anchors(ObjectID(doc), ids));
      for (int32_t i = 0; i < ids.count(); ++i) {
        RString r;
        EXPECT_TRUE(c_->GetObject(ids[i], r));
        out.insert(anchorShape(r));
      }
      return out;
    };
    const std::string text = storedText();
    EXPECT_EQ(text, str(parsed.text()));
    const std::multiset<std::string> anchors = shapes();
    EXPECT_EQ(anchors.size(), static_cast<size_t>(parsed.links().count()));
    // A page that links to other.html has a link to that document.
    const bool linksOther = page.find("\"other.html\"") != std::string::npos;
    EXPECT_EQ(std::any_of(anchors.begin(), anchors.end(),
                          [&](const std::string& a) { return a.find(other) != std::string::npos; }),
              linksOther);
    for (int round = 1; round <= 5; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::string html;
      ASSERT_TRUE(render(record(doc), false, true, html)) << road_->kvLog();
      NewInsHTML again(*c_);
      again.setReplaceId(ObjectID(doc));
      ASSERT_TRUE(again.setBaseURL("http://h.test/dir/p.html"));
      ASSERT_TRUE(again.parse(html.c_str())) << errors() << html;
      EXPECT_EQ(storedText(), text) << html;
      EXPECT_EQ(shapes(), anchors) << html;
    }
    collector->setKeepErrors(false);
    collector->setKeepWarnings(false);
  }
}

// End tags written with a line break before ">" (as DocBook pages write
// "</a\n>") end their anchors: inserted through the HTML inserter, the
// link covers its text and the destination closed at once is empty; the
// page rendered again reads back in html5lib with the link over the same
// text and the named anchor.
TEST_F(EditStubEndToEnd, EndTagsWithALineBreakBeforeTheirCloseEndTheirAnchors) {
  const std::string page = fixturePage("docbook.html");
  ASSERT_NE(page.find("</a\n>"), std::string::npos);
  NewInsHTML html(*c_);
  html.setParent(ObjectID(top_));
  html.setDefaultTitle("DocBook");
  ASSERT_TRUE(html.setBaseURL("http://h.test/dir/p.html"));
  ASSERT_TRUE(html.parse(RString(page.data(), static_cast<int>(page.size())))) << road_->kvLog();
  const uint32_t doc = html.documentId().value();
  RString stored;
  ASSERT_TRUE(c_->getText_whole("ObjectID=" + ObjectID(doc).toString() + "\nPath=" +
                                    valueOf(record(doc).c_str(), "Path=") + "\n",
                                stored));
  EXPECT_EQ(str(stored), "<h1>One</h1>\n<p>See the x page and more text.</p>\n</body></html>\n");
  std::multiset<std::string> ranges;
  ObjIdArray ids;
  ASSERT_TRUE(c_->anchors(ObjectID(doc), ids));
  for (int32_t i = 0; i < ids.count(); ++i) {
    const std::string r = record(ids[i].value());
    ranges.insert(str(valueOf(r.c_str(), "TAnchor=")) + " " +
                  str(valueOf(r.c_str(), "Position=")));
  }
  EXPECT_EQ(ranges, (std::multiset<std::string>{"Dest 0x00000000 0x00000000",
                                                "Src 0x00000014 0x0000001e"}));
  std::string rendered;
  ASSERT_TRUE(render(record(doc), false, true, rendered)) << road_->kvLog();
  const std::vector<std::string> items = readPage(rendered);
  int links = 0, names = 0;
  for (const std::string& item : items) {
    if (item.rfind("A ", 0) == 0) {
      ++links;
      EXPECT_EQ(item.substr(item.find('\t') + 1), "the x page") << rendered;
    }
    // For the system's own clients the name carries the anchor's id.
    if (item.rfind("N s1;id=", 0) == 0) ++names;
  }
  EXPECT_EQ(links, 1) << rendered;
  EXPECT_EQ(names, 1) << rendered;
}

// The anchors of doc as "TAnchor Position [LinkType] [Title]" lines, by id.
std::map<uint32_t, std::string> anchorLines(KvStub& c, uint32_t doc) {
  std::map<uint32_t, std::string> out;
  ObjIdArray ids;
  RStringArray records;
  EXPECT_TRUE(c.anchors(ObjectID(doc), ids));
  if (ids.count() > 0) {
    EXPECT_TRUE(c.ObjectByIdQuery(ids, RString(), records, 0));
  }
  for (int32_t i = 0; i < records.count(); ++i) {
    ObjectID id;
    objectIDOf(records[i], id);
    std::string line =
        str(valueOf(records[i], "TAnchor=")) + " " + str(valueOf(records[i], "Position="));
    for (const char* key : {"LinkType=", "Title="}) {
      RString v;
      if (valueOf(records[i], key, v)) line += " " + str(v);
    }
    out[id.value()] = line;
  }
  return out;
}

AttributeListSet selectionSet(const std::vector<std::string>& records) {
  AttributeListSet set;
  for (const std::string& r : records) set.insert(SelectionAttributes(AttributeList(r.c_str())));
  return set;
}

// Links from selections over the real pair: the ambiguous source text
// gives the form, the position picked from it and the destination text
// give the two anchors, and the source then shows its link as plain text.
TEST_F(EditStubEndToEnd, LinksFromSelectionsAndAnAnnotationMoved) {
  const uint32_t source = document(
      "Type=Document\nDocumentType=text\nMimeType=text/plain\nName=src\n", "x < ab & ab.\n");
  const uint32_t destination =
      document("Type=Document\nDocumentType=text\nMimeType=text/plain\nName=dst\n", "the target\n");
  const uint32_t note = anchor(source, "TAnchor=Src\nLinkType=annotation\n" + position(0, 1), "");
  bool done = false;
  ns_.inside([&] {
    EditStubPtr e = new EditStub("writer", road_->trustedPassword("writer", "system").c_str(),
                                 road_->address().c_str(), road_->port(), true, false, false);
    ASSERT_EQ(e->error(), 0);
    AttributeListSet sources = selectionSet({"SelText=ab\nTitle=pick\n"});
    AttributeListSet destinations = selectionSet({"SelText=target\n"});
    RString form;
    ASSERT_EQ(
        e->createLinks(ObjectID(source), sources, ObjectID(destination), destinations, form, false),
        1)
        << road_->kvLog();
    EXPECT_NE(str(form).find("x &lt; <INPUT TYPE=\"CHECKBOX\" NAME=\"VANTE_INSERT_LINK_SRC_POS\" "
                             "VALUE=\"0x00000004 0x00000006\">"),
              std::string::npos)
        << str(form);
    // The user picks the second occurrence.
    sources = selectionSet({"SelPos=0x00000009 0x0000000b\nTitle=pick\n"});
    form = RString();
    ASSERT_EQ(
        e->createLinks(ObjectID(source), sources, ObjectID(destination), destinations, form, false),
        3)
        << road_->kvLog();
    RString plain;
    ASSERT_TRUE(e->getPlainText(record(source).c_str(), plain, nullptr));
    // The text escaped, the annotation anchor and the new link as tags.
    EXPECT_NE(str(plain).find(">x</A> &lt; ab &amp; <A HREF=\"/"), std::string::npos) << str(plain);
    EXPECT_EQ(str(plain).substr(str(plain).size() - 9), ">ab</A>.\n") << str(plain);

    // The annotation anchor moves to a new destination anchor.
    AttributeListSet chosen = selectionSet({"SelPos=0x00000000 0x00000003\n"});
    ASSERT_EQ(e->createAnnotationLink(ObjectID(source), selectionSet({"Title=n\n"}),
                                      ObjectID(destination), chosen, form),
              3)
        << road_->kvLog();
    done = true;
  });
  ASSERT_TRUE(done);
  std::map<uint32_t, std::string> sourceAnchors = anchorLines(*c_, source);
  EXPECT_EQ(sourceAnchors.count(note), 0u);
  std::vector<std::string> lines;
  for (const auto& a : sourceAnchors) lines.push_back(a.second);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Src 0x00000000 0x00000001 annotation n",
                                             "Src 0x00000009 0x0000000b pick"}));
  lines.clear();
  for (const auto& a : anchorLines(*c_, destination)) lines.push_back(a.second);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Dest 0x00000000 0x00000003", "Dest 0x00000004 0x0000000a"}));
}

}  // namespace
}  // namespace editstube2e
