// Edited text end to end: the real kvserver and lumastore (with the cache
// and full-text stand-ins) in a private namespace. A document stored from
// edited text, checked out again and stored back keeps its text, its
// anchors and their records; the same text through a stream stores the
// same document. Links written into the text find their pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/kestova/recordtext.h"
#include "common/server/editstub.h"
#include "common/server/newinshtml.h"
#include "kit/delivery.h"
#include "kit/loop.h"
#include "kit/roadkit.h"
#include "server/kvserver/kvtest.h"

namespace editstoreroad {
namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

std::string field(const std::string& record, const char* key) {
  return str(valueOf(RString(record.c_str()), key));
}

// Every report kept, none stops.
class Log : public MessageReporter {
 public:
  bool error(const RString& t) override { return keep("E:", t); }
  bool warning(const RString& t) override { return keep("W:", t); }
  bool message(const RString& t) override { return keep("M:", t); }
  std::string text;

 private:
  bool keep(const char* kind, const RString& t) {
    text += kind + str(t) + "|";
    return false;
  }
};

class EditStoreRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ZR_NETNS_OR_SKIP(ns_, kvtest::plainNs());
    roadkit::RoadSpec spec;
    spec.standins = true;
    road_.reset(new roadkit::Road(ns_, spec));
    ASSERT_TRUE(road_->start()) << road_->dbLog() << road_->kvLog();
    ns_.inside([&] {
      stub_ = new EditStub("writer", road_->trustedPassword("writer", "system").c_str(),
                           road_->address().c_str(), road_->port(), true, false, false);
    });
    ASSERT_TRUE(stub_.ptr() != nullptr);
    ASSERT_EQ(stub_->error(), 0) << road_->kvLog();
    ObjIdArray tops;
    ASSERT_TRUE(stub_->getObjByQuery("Name=rootcollection", tops) && tops.count() == 1);
    top_ = tops[0];
    ObjectID target;
    ASSERT_TRUE(stub_->InsertObject("Type=Document\nDocumentType=text\nName=/t\nTitle=en:Target\n",
                                    ("Parent=" + str(top_.toString()) + "\n").c_str(), target))
        << stub_->error();
    target_ = target;
    EditStub::setTimeCreated("");
    EditStub::setTimeOpen("");
    EditStub::setTimeExpire("");
    EditStub::setRights("");
    EditStub::setDocument(ObjectID());
  }

  // An edited text of a new document: a destination, a link by address and
  // a typed link to the target document by its global id.
  std::string edited() const {
    return "<title>Road doc\nSome text with <as id=\"0x1\" key=\"en:Intro\">a destination"
           "<ae id=\"0x1\"> and <as id=\"0x2\" dhint=\"URL:http://example.invalid/x\">a link"
           "<ae id=\"0x2\"> and <as id=\"0x3\" dhint=\"0x00000000 " +
           str(target_.toString()) +
           "\" type=\"rel\">another<ae id=\"0x3\"> here.\n<key>\nroad\n</key>\nend\n";
  }

  std::string text(ObjectID doc) {
    RString record, t;
    EXPECT_TRUE(stub_->GetObject(doc, record));
    EXPECT_TRUE(stub_->getText_whole(record, t)) << stub_->error();
    return str(t);
  }
  // The document's anchors: record by id.
  std::map<uint32_t, std::string> anchors(ObjectID doc) {
    ObjIdArray ids;
    EXPECT_TRUE(stub_->anchors(doc, ids)) << stub_->error();
    std::map<uint32_t, std::string> out;
    for (int32_t i = 0; i < ids.count(); ++i) {
      RString record;
      EXPECT_TRUE(stub_->GetObject(ids[i], record));
      out[ids[i].value()] = str(record);
    }
    return out;
  }
  // The document checked out with its header entries and unlocked again;
  // entries: where the entries begin.
  ::testing::AssertionResult checkOut(ObjectID doc, RString& out, size_t& entries) {
    if (!stub_->checkOutText(doc, out, true))
      return ::testing::AssertionFailure() << "check-out refused: " << stub_->error();
    if (!stub_->Unlock(doc)) return ::testing::AssertionFailure() << "unlock failed";
    entries = str(out).find("<!--Do-not-edit-ObjectID=");
    if (entries == std::string::npos) return ::testing::AssertionFailure() << str(out);
    return ::testing::AssertionSuccess();
  }
  // A document of that name in the root collection.
  ObjectID named(const std::string& name) {
    ObjectID id;
    EXPECT_TRUE(stub_->InsertObject(
        ("Type=Document\nDocumentType=text\nName=" + name + "\nTitle=en:" + name + "\n").c_str(),
        ("Parent=" + str(top_.toString()) + "\n").c_str(), id))
        << stub_->error();
    return id;
  }
  // The editable text of a document, checked out and the lock given back.
  std::string checkOut(ObjectID doc) {
    RString out;
    EXPECT_TRUE(stub_->checkOutText(doc, out, true)) << stub_->error();
    EXPECT_TRUE(stub_->Unlock(doc));
    return str(out);
  }
  // The source anchors of a document in text order: the name of each
  // link's destination, or "Hint=" and the hint of an open link.
  std::vector<std::string> targets(ObjectID doc) {
    std::map<std::string, std::string> byPosition;
    for (const auto& kv : anchors(doc)) {
      const std::string& r = kv.second;
      std::string target = "Hint=" + field(r, "Hint=");
      const std::string dest = field(r, "Dest=");
      if (!dest.empty()) {
        RString record;
        EXPECT_TRUE(stub_->GetObject(ObjectID(dest.c_str()), record)) << dest;
        target = field(str(record), "Name=");
      }
      byPosition[field(r, "Position=") + " " + std::to_string(kv.first)] = target;
    }
    std::vector<std::string> out;
    for (const auto& p : byPosition) out.push_back(p.second);
    return out;
  }
  // What an anchor is, without its id and times.
  static std::string shape(const std::string& r) {
    return field(r, "TAnchor=") + "|" + field(r, "Position=") + "|" + field(r, "Title=") + "|" +
           field(r, "Hint=") + "|" + field(r, "LinkType=") + "|" + field(r, "Dest=");
  }

  zrtest::NetNamespace ns_;
  std::unique_ptr<roadkit::Road> road_;
  zrtest::FreshLoop loop_;
  EditStubPtr stub_;
  ObjectID top_, target_;
};

TEST_F(EditStoreRoad, CheckedOutTextStoredBackIsUnchanged) {
  Log log;
  ASSERT_TRUE(stub_->storeText(edited().c_str(), top_, "en", &log)) << log.text << road_->kvLog();
  const ObjectID doc = stub_->lastDocument();
  ASSERT_NE(doc.value(), 0u) << log.text;
  const std::string stored = text(doc);
  EXPECT_EQ(stored,
            "<title>Road doc\nSome text with a destination and a link and another here.\n"
            "<key>\nroad\n</key>\nend\n");
  RString record;
  ASSERT_TRUE(stub_->GetObject(doc, record));
  EXPECT_EQ(field(str(record), "Title="), "en:Road doc");
  EXPECT_EQ(field(str(record), "Keyword="), "road");
  const std::map<uint32_t, std::string> before = anchors(doc);
  ASSERT_EQ(before.size(), 3u) << log.text;

  RString out;
  size_t entries = 0;
  ASSERT_TRUE(checkOut(doc, out, entries));
  const std::string checkedOut = str(out);
  // The tags stand where the anchors are; the link to the target carries
  // its name.
  EXPECT_NE(checkedOut.find("dhint=\"/t\" type=\"rel\">another<ae id="), std::string::npos)
      << checkedOut;
  EXPECT_NE(checkedOut.find("key=\"en:Intro\">a destination<ae id="), std::string::npos);

  Log back;
  ASSERT_TRUE(stub_->storeText(out, top_, "en", &back)) << back.text;
  EXPECT_EQ(back.text, "");  // nothing inserted
  EXPECT_EQ(text(doc), stored);
  EXPECT_EQ(anchors(doc), before);  // same ids, records untouched
  RString again;
  ASSERT_TRUE(stub_->checkOutText(doc, again, true));
  ASSERT_TRUE(stub_->Unlock(doc));
  // The same text and tags; the Path entry names where the server keeps
  // the new text.
  EXPECT_EQ(str(again).substr(0, entries), checkedOut.substr(0, entries));
  EXPECT_EQ(str(again).substr(entries, 56), checkedOut.substr(entries, 56));

  // The same edited text through a stream, with the stub's collection and
  // language, makes the same document.
  stub_->setCollection("rootcollection");
  ASSERT_TRUE(stub_->setLanguage("en"));
  std::istringstream in(edited());
  ASSERT_TRUE(stub_->storeStream(in, &log)) << log.text;
  const ObjectID second = stub_->lastDocument();
  ASSERT_NE(second, doc);
  EXPECT_EQ(text(second), stored);
  std::multiset<std::string> a, b;
  for (const auto& kv : before) a.insert(shape(kv.second));
  for (const auto& kv : anchors(second)) b.insert(shape(kv.second));
  EXPECT_EQ(a, b);
}

// A text that would not read back is not given out, by any of the three
// roads, and the check-out leaves the document unlocked: a key with a
// double quote, document text that reads as an anchor tag or entry, and a
// tag that the reader drops before the title. A text without any of these
// reads back as it was stored.
TEST_F(EditStoreRoad, TextsThatWouldNotReadBackAreNotCheckedOut) {
  const std::string record = "Type=Document\nDocumentType=text\nMimeType=text/zvf\nTitle=en:Q\n";
  const struct {
    const char* what;
    std::string text, key;
    bool given;
  } rows[] = {
      {"a plain key", "<title>Q\nsay hi here\n", "en:say hi", true},
      {"a key with a double quote", "<title>Q\nsay hi here\n", "en:say \"hi\"", false},
      {"a literal anchor tag in the text", "<title>Q\nsee <as id=\"0x9\" key=\"k\">x\n", "", false},
      {"a literal header entry in the text", "<title>Q\n<!--FColl=x-->\n", "", false},
      {"a dropped tag before the title", "<as id=\"0\"key=\"\"><title>", "", false},
  };
  for (const auto& row : rows) {
    ObjectID doc;
    ASSERT_TRUE(stub_->InsDoc(record.c_str(), top_, row.text.c_str(), doc)) << stub_->error();
    if (!row.key.empty()) {
      ObjectID anchor;
      ASSERT_TRUE(stub_->insertAnchorAtPosition(doc, "", "", "", "", "", row.key.c_str(), "", 12,
                                                14, anchor))
          << stub_->error();
    }
    RString stored, out;
    ASSERT_TRUE(stub_->GetObject(doc, stored));
    const RString path = valueOf(stored, "Path=");
    EXPECT_EQ(stub_->getTextWithAnchors(path, doc, out, false), row.given) << row.what;
    EXPECT_EQ(stub_->getEditableText(path, doc, out, true), row.given) << row.what;
    EXPECT_EQ(stub_->checkOutText(doc, out, true), row.given) << row.what << " " << str(out);
    if (row.given) {
      ASSERT_TRUE(stub_->Unlock(doc));
      Log back;
      ASSERT_TRUE(stub_->storeText(out, top_, "en", &back)) << row.what << back.text;
      EXPECT_EQ(text(doc), row.text) << row.what;
    }
    // Unlocked either way: another lock is granted.
    RString locked;
    EXPECT_TRUE(stub_->GetAndLock(doc, locked)) << row.what << " " << stub_->error();
    stub_->Unlock(doc);
  }
}

// Anchors that reach the end of a text: a text ending in a line feed with
// an anchor over its last line, the empty text with an empty anchor, and an
// HTML page whose unclosed XHTML destination (<a name="top"/>) runs to the
// end of its text. Each is checked out with the anchor's end tag after the
// text's last byte; the text with its title line, stored back, keeps its
// text and its anchor's position.
TEST_F(EditStoreRoad, AnchorsReachingTheEndOfTheTextAreCheckedOut) {
  const std::string record = "Type=Document\nDocumentType=text\nMimeType=text/zvf\nTitle=en:Q\n";
  const struct {
    const char* what;
    std::string text;
    uint32_t start, end;
  } rows[] = {
      {"an anchor over the last line", "<title>Q\nsay hi\nhere\n", 16, 21},
      {"the empty text with an empty anchor", "", 0, 0},
  };
  std::vector<std::pair<std::string, ObjectID>> docs;
  for (const auto& row : rows) {
    ObjectID doc, anchor;
    // The content is delivered to the server, so that an empty text is a
    // stored text too.
    ASSERT_TRUE(stub_->InsertObject(record.c_str(), ("Parent=" + str(top_.toString()) + "\n").c_str(),
                                    doc))
        << stub_->error();
    int port = 0;
    zrtest::Offer offer(kvtest::listenIn(ns_, "127.0.0.1", &port), row.text);
    ASSERT_TRUE(stub_->putDocument("127.0.0.1", offer.port(), doc, "")) << stub_->error();
    ASSERT_TRUE(stub_->insertAnchorAtPosition(doc, "", "", "", "", "", "en:end", "", row.start,
                                              row.end, anchor))
        << stub_->error();
    docs.push_back({row.what, doc});
  }
  const std::string page =
      "<html><head><title>T</title></head><body>\n<a name=\"top\"/>\n<p>Text.</p>\n"
      "</body></html>\n";
  NewInsHTML html(*stub_);
  html.setParent(top_);
  ASSERT_TRUE(html.setBaseURL("http://h.test/dir/p.html"));
  ASSERT_TRUE(html.parse(RString(page.c_str()))) << road_->kvLog();
  docs.push_back({"an HTML page with an XHTML name anchor", html.documentId()});

  for (const auto& d : docs) {
    SCOPED_TRACE(d.first);
    const ObjectID doc = d.second;
    const std::string before = text(doc);
    const std::map<uint32_t, std::string> anchorsBefore = anchors(doc);
    ASSERT_EQ(anchorsBefore.size(), 1u);
    const std::string position = field(anchorsBefore.begin()->second, "Position=");
    if (d.first.find("HTML") != std::string::npos) {
      EXPECT_EQ(before, "\n\n<p>Text.</p>\n</body></html>\n");
      EXPECT_EQ(position, "0x00000001 0x0000001e");  // to the end of the text
    }
    RString out;
    size_t entries = 0;
    ASSERT_TRUE(checkOut(doc, out, entries));
    const std::string checkedOut = str(out);
    // The end tag stands right after the text's last byte, and nothing
    // follows it before the entries.
    const std::string endTag =
        "<ae id=\"" + str(ObjectID(anchorsBefore.begin()->first).toString()) + "\">";
    ASSERT_GE(entries, endTag.size());
    EXPECT_EQ(checkedOut.substr(entries - endTag.size(), endTag.size()), endTag) << checkedOut;
    // Only a text with its title line stores back as it is (the store puts
    // the stored title in front of an edited text).
    if (before.rfind("<title>", 0) != 0) continue;
    Log back;
    ASSERT_TRUE(stub_->storeText(out, top_, "en", &back)) << back.text << str(out);
    EXPECT_EQ(text(doc), before) << str(out);
    const std::map<uint32_t, std::string> anchorsAfter = anchors(doc);
    ASSERT_EQ(anchorsAfter.size(), 1u);
    EXPECT_EQ(anchorsAfter.begin()->first, anchorsBefore.begin()->first);
    EXPECT_EQ(field(anchorsAfter.begin()->second, "Position="), position);
  }
}

// Links written into the editable text find their pages as the inserter's
// links do. An open link keeps its hint across a check-out and a store of
// the unchanged text and gets its destination when its page arrives; a
// link added to the checked-out text in the form the check-out writes
// links (the page's name, a name with a leading "/" as it stands, or the
// page's global id) gets its destination at once, and the links that were
// there keep their anchors.
TEST_F(EditStoreRoad, LinksWrittenInEditedTextGetTheirDestinations) {
  const ObjectID apia = named("apia");
  Log log;
  ASSERT_TRUE(stub_->storeText("<title>P\nSee <as id=\"0x1\" dhint=\"apib\">b<ae id=\"0x1\">"
                               " and a, g and t.\n",
                               top_, "en", &log))
      << log.text;
  const ObjectID doc = stub_->lastDocument();
  ASSERT_NE(doc.value(), 0u) << log.text;
  EXPECT_EQ(targets(doc), std::vector<std::string>{"Hint=apib"});

  // Checked out and stored back unchanged: the open link is the same anchor
  // with the same hint, and closes when its page is inserted.
  const std::map<uint32_t, std::string> open = anchors(doc);
  std::string out = checkOut(doc);
  EXPECT_NE(out.find("dhint=\"apib\">b<ae id="), std::string::npos) << out;
  Log back;
  ASSERT_TRUE(stub_->storeText(out.c_str(), top_, "en", &back)) << back.text;
  EXPECT_EQ(back.text, "");
  EXPECT_EQ(anchors(doc), open);
  named("apib");
  EXPECT_EQ(targets(doc), std::vector<std::string>{"apib"});

  // Links added to the checked-out text, written as the check-out writes
  // them.
  out = checkOut(doc);
  EXPECT_NE(out.find("dhint=\"apib\">b<ae id="), std::string::npos) << out;
  const struct {
    const char* word;
    std::string hint;
  } added[] = {
      {" a,", "apia"},
      {" g ", "0x00000000 " + str(apia.toString())},
      {" t.", "/t"},  // the target, whose name begins with "/"
  };
  // Ids of new anchors: any the document's anchors do not have.
  uint32_t id = 0x7ff00000;
  for (const auto& a : added) {
    const size_t at = out.find(a.word);
    ASSERT_NE(at, std::string::npos) << a.word << out;
    const std::string tag = "\"" + str(ObjectID(++id).toString()) + "\"";
    out.replace(at + 1, 1,
                "<as id=" + tag + " dhint=\"" + a.hint + "\">" + a.word[1] + "<ae id=" + tag + ">");
  }
  Log stored;
  ASSERT_TRUE(stub_->storeText(out.c_str(), top_, "en", &stored)) << stored.text << out;
  EXPECT_EQ(targets(doc), (std::vector<std::string>{"apib", "apia", "apia", "/t"})) << out;
  const std::map<uint32_t, std::string> now = anchors(doc);
  for (const auto& kv : open) EXPECT_EQ(now.count(kv.first), 1u) << "anchor kept";
  EXPECT_EQ(text(doc), "<title>P\nSee b and a, g and t.\n");
}

}  // namespace
}  // namespace editstoreroad
