// Storing edited text: the record of a new document byte for byte, the
// replacement of a document with its requests in order and its lock, the
// anchors kept, moved, deleted or inserted, the reports and answers of the
// anchor insertion from anchor and from link items, and the reading of
// text and streams into documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/errorhandler/errortexts.h"
#include "common/server/editstub.h"
#include "kit/editstubpeer.h"
#include "kit/strings.h"

namespace editstubstoretest {
namespace {

using zrtest::EditStubPeer;
using zrtest::KvPeer;
using zrtest::KvRequest;
using zrtest::ReportLog;
using zrtest::rstring;
using zrtest::str;

// Appends one NUL byte, as every record and text in a request body ends; S("ab") is the three
// bytes a, b, NUL, so an expected body is built as prefix + S(record) + S(text).
std::string S(const std::string& s) { return s + std::string(1, '\0'); }
// Turns an error code into its description text, to fill the "%s" of an expected report.
std::string err(int32_t code) { return str(errorDescription(code)); }

// Registers an answer per request code with answer() and reads the requests the stub sent back
// through sent() and codes(), in the order they were sent.
class StoreText : public EditStubPeer {
 protected:
  // Every store request answered with success; new ids count up from 0x29.
  void startStoring(uint32_t word = 740, bool distributed = false) {
    // The user "guest" reappears as Author=guest in every record; the word and the distributed
    // flag are passed through, and AnchorItems shows 713 without distribution refusing global
    // hints.
    start("guest", word, distributed);
    // Resets the shared counter, so every call, including one per case inside a loop, numbers its
    // first new object 0x29 again.
    nextId_ = 0x29;
    // EditStub's settings are static and outlive a test, so each one is cleared here; TimeCreated
    // is fixed to "TC" so records can be compared byte for byte.
    EditStub::setTimeOpen("");
    EditStub::setTimeExpire("");
    EditStub::setRights("");
    EditStub::setNames(RStringSet());
    EditStub::setDocument(ObjectID());
    EditStub::setTimeCreated("TC");
    // One counter shared by codes 14, 15 and 32, so new ids follow the send order: the document
    // gets 41 (0x29), then its anchors 0x2a, 0x2b and so on, as the first test's log shows.
    auto next = [this](const KvRequest&) { return "0 " + std::to_string(nextId_++) + " "; };
    answer(14, next);
    answer(15, next);
    answer(32, next);
    // The target ObjectID(3) is answered as a collection; ArgumentChecks answers "text" instead
    // and gets error 11.
    answer(7, [](const KvRequest&) { return "0 " + KvPeer::str("DocumentType=collection\n"); });
    for (int32_t code : {27, 28, 30, 37}) answer(code, [](const KvRequest&) { return "0 "; });
    // Status 0 and a count of 0: the document has no anchors on the server. A list is "0 <count>
    // <id>...", as in "0 3 5 9 6 ".
    answer(8, [](const KvRequest&) { return std::string("0 0 "); });
  }
  // The bodies of the requests of code, in order.
  std::vector<std::string> bodies(int32_t code) {
    std::vector<std::string> out;
    for (const KvRequest& r : sent())
      if (r.code == code) out.push_back(r.body);
    return out;
  }

  // Read and incremented by the next lambda through the captured this.
  uint32_t nextId_ = 0x29;
};

// Three anchors marked by as/ae pairs: 0x5 carries a key and becomes a titled anchor; 0x6 has a
// numeric dhint pair whose first number is 0; 0x7 has a path hint and a link type. The entry
// comments and the markers are removed from what gets stored.
const char kEdited[] =
    "<title>Hello\n<!--Sequence=3--><!--PresentationHints=Hidden-->"
    "<key>\nk1\n</key>\n"
    "ab<as id=\"0x5\" key=\"fr:Dest\">cd<ae id=\"0x5\">"
    "e<as id=\"0x6\" dhint=\"0x00000000 0x00000032\">f<ae id=\"0x6\">"
    "g<as id=\"0x7\" dhint=\"/path\" type=\"rel\">h<ae id=\"0x7\">\n";
// kEdited after the entry comments and the anchor markers are removed; offsets are counted in this
// text: "<title>Hello\n<key>\nk1\n</key>\n" is 29 bytes, so "ab" sits at 29 and 30.
const char kStoredText[] = "<title>Hello\n<key>\nk1\n</key>\nabcdefgh\n";

TEST_F(StoreText, NewDocumentRecordTextAndAnchors) {
  startStoring();
  RStringSet names;
  names.insert("n1");
  EditStub::setNames(names);
  ReportLog log;
  ASSERT_TRUE(stub_->storeText(kEdited, ObjectID(3u), "en", &log)) << log.joined();
  // 7 checks the collection, 14 creates the document, 15 creates the anchor with a key, and each
  // of the two hint anchors takes a 32.
  EXPECT_EQ(codes(), (std::vector<int32_t>{7, 14, 15, 32, 32}));
  // The collection id comes first, then the record and the text. The title gets the "en:" prefix,
  // Name comes from setNames, Keyword from the key block, and Sequence and PresentationHints from
  // the entry comments.
  EXPECT_EQ(bodies(14)[0],
            "3 " +
                S("Type=Document\nDocumentType=text\nAuthor=guest\nName=n1\nKeyword=k1\n"
                  "TimeCreated=TC\nTitle=en:Hello\nSequence=3\nPresentationHints=Hidden") +
                S(kStoredText));
  EXPECT_EQ(EditStub::names().count(), 0);  // used by this document only
  // The id answered for request 14.
  EXPECT_EQ(stub_->lastDocument().value(), 0x29u);
  // The offsets count the stored text: "cd" at 31, "f" at 34, "h" at 36.
  EXPECT_EQ(bodies(15)[0], "41 " + S("Type=Anchor\nAuthor=guest\nTimeCreated=TC\nTitle=fr:Dest\n"
                                     "Position=0x0000001f 0x00000021\n\n"));
  // Anchor 0x6 has no key, so no Title line. Its dhint "0x00000000 0x00000032" becomes a local
  // Dest=0x00000032, linked from the new document 0x29.
  EXPECT_EQ(bodies(32)[0],
            S("Type=Anchor\nAuthor=guest\nTimeCreated=TC\nPosition=0x00000022 0x00000023\n\n") +
                S("Doc=0x00000029\nDest=0x00000032"));
  // The type attribute is written as LinkType after the blank line that ends the position part.
  EXPECT_NE(bodies(32)[1].find("Position=0x00000024 0x00000025\n\nLinkType=rel\n"),
            std::string::npos);
  // The dhint "/path" of an anchor item is sent unchanged as Hint.
  EXPECT_NE(bodies(32)[1].find(S("Doc=0x00000029\nHint=/path\n")), std::string::npos);
  // One M: line per object created, with ids in send order.
  EXPECT_EQ(log.joined(),
            "M:Document=0x00000029|M:Anchor=0x0000002a|M:Anchor=0x0000002b|M:Anchor=0x0000002c|");
}

TEST_F(StoreText, ReplacementKeepsMovesDeletesAndInserts) {
  startStoring();
  // The record returned when document 0x10 is fetched. Its Title and Path are used below, its old
  // Keyword is not removed.
  answer(29, [](const KvRequest&) {
    return "0 " + KvPeer::str(
                      "ObjectID=0x00000010\nDocumentType=text\nTitle=en:Stored!\n"
                      "Keyword=old\nPath=rp\n");
  });
  // On the server: 5 (moves), 9 (gone from the text), 6 (stays).
  answer(8, [](const KvRequest&) { return std::string("0 3 5 9 6 "); });
  // Collection 3 gets a collection record; anchor 5 is at 0..1 and any other anchor (6) at
  // 0x24..0x25. In the new text "f" lies at 34+2=36, so anchor 6 stays and needs no change
  // request.
  answer(7, [this](const KvRequest& q) {
    if (q.body == peer_->u32(3)) return "0 " + KvPeer::str("DocumentType=collection\n");
    const std::string pos =
        q.body == peer_->u32(5) ? "0x00000000 0x00000001" : "0x00000024 0x00000025";
    return "0 " + KvPeer::str("Position=" + pos + "\n");
  });
  // The ObjectID entry names the document to replace, and the Path entry "sp" becomes the path in
  // request 28.
  const std::string edited = std::string(kEdited) +
                             "<!--Do-not-edit-ObjectID=\"0x00000010\"-do-not-edit-->"
                             "<!--Do-not-edit-Path=\"sp\"-do-not-edit-->";
  ReportLog log;
  ASSERT_TRUE(stub_->storeText(rstring(edited), ObjectID(3u), "en", &log))
      << log.joined() << " " << ::testing::PrintToString(codes());
  // Locked from the fetch to the keyword change, the anchor list read before
  // the text changes; deletions before insertions.
  EXPECT_EQ(codes(), (std::vector<int32_t>{7, 29, 8, 28, 27, 30, 7, 27, 7, 37, 32}));
  // The title line comes from the stored record ("Stored!", without its language prefix), not from
  // the edited "Hello". That makes the text two bytes longer.
  EXPECT_EQ(bodies(28)[0],
            "16 " + S("sp") + S("guest") + S("<title>Stored!\n<key>\nk1\n</key>\nabcdefgh\n"));
  // Only the new keyword is added in this body; "old" is not named.
  EXPECT_EQ(bodies(27)[0], "16 " + S("\nadd Keyword=k1"));
  // The stored title is two characters longer: every anchor moves by 2.
  EXPECT_EQ(bodies(27)[1],
            "5 " + S("rem Position=0x00000000 0x00000001\nadd Position=0x00000021 0x00000023"));
  // The deletion body is the anchor id alone.
  EXPECT_EQ(bodies(37)[0], "9 ");
  // Anchor 0x7 on "h": 36+2=38 (0x26) to 39 (0x27).
  EXPECT_NE(bodies(32)[0].find("Position=0x00000026 0x00000027\n"), std::string::npos);
  EXPECT_NE(bodies(32)[0].find(S("Doc=0x00000010\nHint=/path\n")), std::string::npos);

  // A document named by setDocument wins over the entry, takes its path from
  // the record and is used once.
  EditStub::setDocument(ObjectID(0x11u));
  ASSERT_TRUE(stub_->storeText(rstring(edited), ObjectID(3u), "en", &log));
  // Document 0x11 is fetched instead of the 0x10 named in the text.
  EXPECT_EQ(bodies(29).back(), "17 ");
  // The first six bytes are "17 " and "rp\0": the path comes from the record's Path, not from the
  // text's "sp".
  EXPECT_EQ(bodies(28).back().substr(0, 6), "17 " + S("rp").substr(0, 3));
  // setDocument holds for one store only: afterwards it is back to 0.
  EXPECT_EQ(EditStub::documentToReplace().value(), 0u);
}

TEST_F(StoreText, ReplacementFailuresReleaseTheLock) {
  // Every case fails, and every case whose lock succeeded ends with a 30 request after the
  // failure.
  const struct {
    const char* record;  // of the locked document; null: the lock fails
    int32_t failing;     // the request code that fails, 0 none
    const char* report;
    std::vector<int32_t> codes;
  } cases[] = {
      {nullptr, 0, "E:Error %s: couldn't access document 0x00000010|", {29}},
      {"DocumentType=image\n",
       0,
       "E:Error: wrong document type 'image' in 0x00000010, 'text' expected|",
       {29, 30}},
      {"DocumentType=text\nMimeType=text/html\n",
       0,
       "E:Error: wrong MIME type 'text/html' in 0x00000010|",
       {29, 30}},
      // The anchor list is read before anything changes: without it the
      // store fails whatever the receiver answers, and the text stays.
      {"DocumentType=text\nTitle=en:T\n", 8, "E:can't fetch anchors: %s|", {29, 8, 30}},
      {"DocumentType=text\nTitle=en:T\n",
       28,
       "E:Error %s: couldn't change doc 0x00000010|",
       {29, 8, 28, 30}},
  };
  for (const auto& c : cases) {
    startStoring();
    // A null record becomes "", and the fetch (29) then answers status 8.
    const std::string record = c.record ? c.record : "";
    answer(29, [record](const KvRequest&) {
      return record.empty() ? std::string("8 ") : "0 " + KvPeer::str(record);
    });
    // "8 0 " answers the one failing code with status 8.
    if (c.failing != 0) answer(c.failing, [](const KvRequest&) { return std::string("8 0 "); });
    // Calling storeDocument on a parser directly skips the collection check, so no 7 request
    // appears.
    AnchorTextParser parser;
    ReportLog log;
    int32_t pos = 0;
    // The ObjectID entry in short form, "0x10", still names document 0x10.
    ASSERT_TRUE(
        parser.parse("<title>T\n<!--Do-not-edit-ObjectID=\"0x10\"-do-not-edit-->", pos, log));
    EXPECT_FALSE(stub_->storeDocument(parser, &log));
    std::string expected = c.report;
    const size_t at = expected.find("%s");
    // Only the first "%s" is replaced, with the description of error 8.
    if (at != std::string::npos) expected.replace(at, 2, err(8));
    EXPECT_EQ(log.joined(), expected) << c.report;
    EXPECT_EQ(codes(), c.codes) << c.report;
  }
}

// An anchor list that cannot be fetched fails the store even when the
// receiver lets the error pass: nothing is stored, no anchor inserted again.
TEST_F(StoreText, AnchorListThatCannotBeFetchedChangesNothing) {
  startStoring();
  answer(29, [](const KvRequest&) {
    return "0 " + KvPeer::str("DocumentType=text\nTitle=en:Hello\n");
  });
  // The anchor list request fails with status 8, after the lock was taken.
  answer(8, [](const KvRequest&) { return std::string("8 0 "); });
  const std::string edited =
      std::string(kEdited) + "<!--Do-not-edit-ObjectID=\"0x00000010\"-do-not-edit-->";
  ReportLog goOn;
  EXPECT_FALSE(stub_->storeText(rstring(edited), ObjectID(3u), "en", &goOn));
  // No 28, so the text is never written; 30 still follows.
  EXPECT_EQ(codes(), (std::vector<int32_t>{7, 29, 8, 30}));
  EXPECT_EQ(goOn.joined(), "E:can't fetch anchors: " + err(8) + "|");
}

// When a step after the first deletion fails, the report names every anchor
// deleted: here the insertion of a new anchor is refused after anchor 9,
// gone from the text, was deleted.
TEST_F(StoreText, AFailureAfterDeletionsNamesTheDeletedAnchors) {
  startStoring();
  answer(29, [](const KvRequest&) {
    return "0 " + KvPeer::str("ObjectID=0x00000010\nDocumentType=text\nTitle=en:Hello\n");
  });
  // The server holds anchors 9 and 5.
  answer(8, [](const KvRequest&) { return std::string("0 2 9 5 "); });
  // Every anchor reads as 0..1, so 9 (not in the text) is deleted and 5 moves.
  answer(7, [this](const KvRequest& q) {
    if (q.body == peer_->u32(3)) return "0 " + KvPeer::str("DocumentType=collection\n");
    return "0 " + KvPeer::str("Position=0x00000000 0x00000001\n");
  });
  // Every insertion is refused, so the failure comes after the deletion.
  answer(32, [](const KvRequest&) { return std::string("8 0 "); });
  const std::string edited =
      std::string(kEdited) + "<!--Do-not-edit-ObjectID=\"0x00000010\"-do-not-edit-->";
  ReportLog log;
  EXPECT_FALSE(stub_->storeText(rstring(edited), ObjectID(3u), "en", &log));
  // Exactly one deletion happened before the failure.
  EXPECT_EQ(bodies(37), std::vector<std::string>{"9 "});
  const std::string report = log.joined();
  EXPECT_NE(report.find("can't insert anchor"), std::string::npos) << report;
  // The warning is the last report, after the insertion error.
  const std::string last = "W:Warning: anchors deleted before the failure: 0x00000009|";
  ASSERT_GE(report.size(), last.size()) << report;
  EXPECT_EQ(report.substr(report.size() - last.size()), last) << report;
}

TEST_F(StoreText, ArgumentChecksComeBeforeAnyRequest) {
  startStoring();
  // The language "xx" is rejected with error 24 before any request is sent.
  EXPECT_FALSE(stub_->storeText(kEdited, ObjectID(3u), "xx"));
  EXPECT_EQ(stub_->error(), 24);
  EXPECT_TRUE(codes().empty());
  // The target now answers as a text document: one request (7), then error 11.
  answer(7, [](const KvRequest&) { return "0 " + KvPeer::str("DocumentType=text\n"); });
  EXPECT_FALSE(stub_->storeText(kEdited, ObjectID(16u), "en"));
  EXPECT_EQ(stub_->error(), 11);
  EXPECT_EQ(codes(), (std::vector<int32_t>{7}));
}

TEST_F(StoreText, DocumentsOfOneTextAndTheLastCharacter) {
  startStoring();
  const struct {
    const char* text;
    // Text before the first title ("junk") is not stored; each title starts a new document; a
    // trailing "<" stays in the last one; text without a title is stored whole.
    std::vector<std::string> stored;  // the texts of the new documents
  } cases[] = {
      {"junk<title>A\na<title>B\nb<", {"<title>A\na", "<title>B\nb<"}},
      {"x", {"x"}},
      {"no title <b>at all</b>", {"no title <b>at all</b>"}},
  };
  for (const auto& c : cases) {
    // The fixture is not restarted between cases, so earlier bodies are counted and skipped.
    const size_t before = bodies(14).size();
    ASSERT_TRUE(stub_->storeText(c.text, ObjectID(3u), "fr")) << c.text;
    const std::vector<std::string> all = bodies(14);
    ASSERT_EQ(all.size() - before, c.stored.size()) << c.text;
    for (size_t i = 0; i < c.stored.size(); ++i) {
      const std::string& body = all[before + i];
      // Each body ends with the document's text plus its NUL.
      EXPECT_EQ(body.substr(body.size() - c.stored[i].size() - 1), S(c.stored[i])) << c.text;
      // Even a document without a title line carries a Title entry with the language prefix.
      EXPECT_NE(body.find("\nTitle=fr:"), std::string::npos);
    }
  }
  // An entry error is spelled as the store operations spell it.
  ReportLog log;
  // The TimeCreated entry comment is never closed.
  EXPECT_FALSE(stub_->storeText("<title>T\n<!--TimeCreated=x", ObjectID(3u), "en", &log));
  EXPECT_EQ(log.joined(), "E:Error: in timeCreated-entry|");
}

TEST_F(StoreText, StreamStoresWhatTheTextStores) {
  startStoring();
  // The collection by name for the stream; the text gets it by id.
  answer(9, [](const KvRequest&) { return std::string("0 1 3 "); });
  stub_->setCollection("c");
  ASSERT_EQ(stub_->collectionId().value(), 3u);
  // The second document's anchor "8" sits after "<title>Second\n" (14 bytes) and 9000 "y": at
  // 9014, which is 0x2336.
  std::string text = std::string(kEdited) + "<title>Second\n" + std::string(9000, 'y') +
                     "<as id=\"8\" key=\"k\">z<ae id=\"8\">" + std::string(5000, 'w') + "<";
  ASSERT_TRUE(stub_->storeText(rstring(text), ObjectID(3u), "en"));
  // Two anchors with keys (0x5 and 8): two 15 bodies.
  const std::vector<std::string> fromText = bodies(14), anchorsFromText = bodies(15);
  std::istringstream in(text);
  ASSERT_TRUE(stub_->storeStream(in));
  const std::vector<std::string> all = bodies(14), anchorsAll = bodies(15);
  ASSERT_EQ(fromText.size(), 2u);
  ASSERT_EQ(all.size(), 4u);
  // Document bodies start with the collection id, not a new id, so a stored stream must equal the
  // stored text byte for byte.
  EXPECT_EQ(all[2], fromText[0]);
  EXPECT_EQ(all[3], fromText[1]);
  ASSERT_EQ(anchorsAll.size(), 4u);
  // Anchor bodies start with their document's new id, which differs between the two stores, so
  // only the part after the first space is compared.
  EXPECT_EQ(anchorsAll[3].substr(anchorsAll[3].find(' ')),
            anchorsFromText[1].substr(anchorsFromText[1].find(' ')));
  EXPECT_NE(anchorsAll[3].find("Position=0x00002336 0x00002337"), std::string::npos);
}

TEST_F(StoreText, ParseDocumentStopsAfterTheNextTitlePiece) {
  startStoring();
  const std::string text = "<title>A\na<!--TimeOpen=x<title>B\nb<i>c";
  AnchorTextParser parser;
  int32_t pos = 0;
  ReportLog log;
  // The unclosed TimeOpen entry fails the parse with an error report.
  EXPECT_FALSE(stub_->parseDocument(rstring(text), pos, parser, &log));
  EXPECT_EQ(log.joined(), "E:Error: in TimeOpen-entry|");
  // The parser and the position are reset before the second parse.
  parser.reset();
  pos = 0;
  const std::string good = "<title>A\na<title>B\nb<i>c";
  ASSERT_TRUE(stub_->parseDocument(rstring(good), pos, parser, false));
  // pos ends at "<i>", past the second title and its text, while the parser's text holds only the
  // first document.
  EXPECT_EQ(pos, static_cast<int32_t>(good.find("<i>")));
  EXPECT_EQ(str(parser.joinText()), "<title>A\na");
  // Parsing alone sends no request.
  EXPECT_TRUE(codes().empty());
}

// Anchor items straight into insertAnchList: titles, hints, warnings and
// the answers of the reporter.
class AnchorItems : public StoreText {
 protected:
  // A key-carrying item: its flag is false, and its text is the key with an optional language
  // prefix.
  static AnchorItem* dest(const char* key, int32_t start = 1, int32_t end = 2) {
    AnchorItem* a = new AnchorItem(ObjectID(1u), false, key, start);
    a->end = end;
    return a;
  }
  // A hint-carrying item: its flag is true, and its text is the hint.
  static AnchorItem* src(const char* hint, int32_t start = 1, int32_t end = 2) {
    AnchorItem* a = new AnchorItem(ObjectID(2u), true, hint, start);
    a->end = end;
    return a;
  }
};

TEST_F(AnchorItems, TitlesHintsAndWarnings) {
  // Unknown ("xx") or missing languages become "en"; start after end is refused; an underscore
  // pair is accepted as GDest; a global pair under word 713 needs distribution, and is then
  // resolved through request 43.
  const struct {
    AnchorItem* item;
    uint32_t word;
    bool distributed;
    const char* report;    // the one report, "M:Anchor=" for a success
    const char* sentPart;  // in the body of the one request; null: no request
  } cases[] = {
      {dest("fr:Hello"), 740, false, "M:Anchor=", "Title=fr:Hello\n"},
      {dest("xx:Hello"), 740, false, "M:Anchor=", "Title=en:Hello\n"},
      {dest("Hello"), 740, false, "M:Anchor=", "Title=en:Hello\n"},
      {dest("Hello", 3, 2), 740, false, "W:Warning %s: couldn't insert dest-anchor\nen:Hello",
       nullptr},
      {src(""), 740, false, "W:Warning: couldn't insert source-anchor: DHINT empty", nullptr},
      {src("0x00000000 0x00000000"), 740, false,
       "W:Warning: can't insert source-anchor: DHINT: 0x00000000 0x00000000", nullptr},
      {src("0x00000007_0x00000032"), 740, false,
       "M:Anchor=", "Doc=0x00000010\nGDest=0x00000007 0x00000032"},
      {src("0x00000007 0x00000032"), 713, false,
       "W:Warning: can't insert source-anchor (wrong CSP version): DHINT: 0x00000007 0x00000032",
       nullptr},
      {src("0x00000007 0x00000032"), 713, true, "M:Anchor=", "Doc=0x00000010\nDest=0x0000004d"},
      {src("plain hint"), 740, false, "M:Anchor=", "Doc=0x00000010\nHint=plain hint\n"},
  };
  for (const auto& c : cases) {
    startStoring(c.word, c.distributed);
    // 77 is 0x4d, the Dest written in the distributed case.
    answer(43, [](const KvRequest&) { return std::string("0 77 "); });
    IntrusiveList items;
    items.append(c.item);
    ReportLog log;
    // An expected warning means insertAnchList answers false.
    const bool warned = c.report[0] == 'W';
    EXPECT_EQ(stub_->insertAnchList(ObjectID(16u), items, "en", "", &log), !warned) << c.report;
    std::string expected = c.report;
    const size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, err(0));
    ASSERT_EQ(log.lines.size(), 1u) << c.report;
    // Only the prefix is compared, since a success line ends with the new id.
    EXPECT_EQ(log.lines[0].substr(0, expected.size()), expected);
    const std::vector<KvRequest> reqs = sent();
    if (c.sentPart == nullptr) {
      EXPECT_TRUE(reqs.empty()) << c.report;
    } else {
      ASSERT_FALSE(reqs.empty()) << c.report;
      EXPECT_NE(reqs.back().body.find(c.sentPart), std::string::npos)
          << c.report << " " << reqs.back().body;
    }
    // The item is taken off the list whether it was inserted or refused.
    EXPECT_TRUE(items.empty());
  }
}

TEST_F(AnchorItems, AnswersOfTheReporter) {
  startStoring();
  // The first item has an empty hint and raises a warning; the two keyed items can be inserted.
  auto three = [](IntrusiveList& items) {
    items.append(src(""));
    items.append(dest("a"));
    items.append(dest("b"));
  };
  {  // the default receiver: the warning does not stop, the answer is false
    IntrusiveList items;
    three(items);
    EXPECT_FALSE(stub_->insertAnchList(ObjectID(16u), items, "en", "", nullptr));
    EXPECT_TRUE(items.empty());
    // The two keyed anchors were inserted after the warning.
    EXPECT_EQ(codes().size(), 2u);
  }
  {  // a warning answered true fails at once
    IntrusiveList items;
    three(items);
    // Warnings answered true stop at the first item, leaving the other two on the list.
    ReportLog log(false, true);
    EXPECT_FALSE(stub_->insertAnchList(ObjectID(16u), items, "en", "", &log));
    EXPECT_EQ(items.count(), 2);
    items.clear();
  }
  {  // a message answered true ends with success, the rest left
    IntrusiveList items;
    items.append(dest("a"));
    items.append(dest("b"));
    // Messages answered true: the stop comes after the first success, and "b" stays on the list.
    ReportLog log(false, false, true);
    EXPECT_TRUE(stub_->insertAnchList(ObjectID(16u), items, "en", "", &log));
    EXPECT_EQ(items.count(), 1);
    items.clear();
  }
  {  // template and insert errors fail whatever the answer
    IntrusiveList items;
    // Start 5 after end 4 makes anchorTemplate fail, and that fails the call even under the
    // default answers.
    items.append(src("0x00000000 0x00000032", 5, 4));
    items.append(dest("b"));
    ReportLog log;
    EXPECT_FALSE(stub_->insertAnchList(ObjectID(16u), items, "en", "", &log));
    EXPECT_EQ(log.joined(), "E:insertAnchList: can't create template: 0x00000000 0x00000032|");
    // The item after the failure, "b", is left.
    EXPECT_EQ(items.count(), 1);
    items.clear();
    // The insertion request answers status 8.
    answer(32, [](const KvRequest&) { return std::string("8 "); });
    items.append(src("0x00000000 0x00000032"));
    ReportLog log2;
    EXPECT_FALSE(stub_->insertAnchList(ObjectID(16u), items, "en", "", &log2));
    EXPECT_EQ(log2.joined(),
              "E:insertAnchList: " + err(8) + ": can't insert anchor 0x00000000 0x00000032|");
  }
}

TEST(EditStubTemplate, AnchorRecord) {
  RString record;
  // The arguments are link type, author, rights, expire, open, created, extra, start and end.
  // Empty values are left out; the extra text goes last.
  EXPECT_TRUE(EditStub::anchorTemplate("rel", "au", "R", "E", "O", "C", "Extra=1\n", 1, 2, record));
  EXPECT_EQ(str(record),
            "Type=Anchor\nAuthor=au\nRights=R\nTimeExpire=E\nTimeOpen=O\nTimeCreated=C\n"
            "Position=0x00000001 0x00000002\n\nLinkType=rel\nExtra=1\n");
  // Start 2 after end 1 answers false, and the record holds only Type and TimeCreated, without
  // Position.
  EXPECT_FALSE(EditStub::anchorTemplate("", "", "", "", "", "C", "", 2, 1, record));
  EXPECT_EQ(str(record), "Type=Anchor\nTimeCreated=C\n");
}

// Link items of an HTML parse into anchor objects.
class LinkItems : public StoreText {
 protected:
  // The ref is resolved against the base. Every item spans 5 to 7 and has the given tag
  // attributes.
  static LinkItem* link(const char* base, const char* ref, bool sameServer,
                        const char* attrs = "") {
    URI u;
    u.load(base);
    if (ref != nullptr) u.load(ref);
    u.setSameServer(sameServer);
    LinkItem* item = new LinkItem(ObjectID(0u), u, "", attrs, 5);
    item->setEnd(7);
    return item;
  }
  // A named point: start equals end.
  static LinkItem* named(const char* name, int32_t at) {
    LinkItem* item = new LinkItem(ObjectID(0u), name, at);
    item->setEnd(at);
    return item;
  }
};

TEST_F(LinkItems, ParametersPerKindOfLink) {
  const struct {
    LinkItem* item;
    uint32_t word;
    int32_t code;          // the one request; 0: none
    const char* expected;  // in its body, or the report
  } cases[] = {
      {named("intro", 5), 740, 15, "Keyword=intro\nPosition=0x00000005 0x00000005\n\n"},
      {link("http://x.invalid/a?b=1", nullptr, false, "TagAttr=src\n"), 740, 32, "TagAttr=src\n"},
      {link("http://x.invalid/a?b=1", nullptr, false), 740, 32,
       "Doc=0x00000010\nHint=URL:http://x.invalid/a?b=1\n"},
      {link("http://h.test/d/p.html", "#top", true), 740, 32, "Doc=0x00000010\nDest=0x00000010\n"},
      {link("http://h.test/d/p.html", "dir/?q=1#f", true), 740, 32, "Search=q=1\nFragment=f\n"},
      {link("kestova://h.test/0x00000007_0x0000002a", nullptr, false), 740, 32,
       "Doc=0x00000010\nGDest=0x00000007 0x0000002a"},
      {link("kestova://other.test/a/b", nullptr, false), 740, 32,
       "Doc=0x00000010\nHost=other.test\nRHint=a/b"},
      {link("kestova://other.test/a/b", nullptr, false), 713, 0,
       "W:Warning: can't insert source-anchor (wrong CSP version): URI: kestova://other.test/a/b|"},
      {link("mailto:a@b.test", nullptr, true), 740, 0,
       "E:insertAnchlist: unknown\n\tmailto:a@b.test|"},
  };
  for (const auto& c : cases) {
    startStoring(c.word);
    IntrusiveList items;
    items.append(c.item);
    ReportLog log;
    // No hint argument here.
    const bool ok = stub_->insertAnchList(ObjectID(16u), items, "", &log);
    const std::vector<KvRequest> reqs = sent();
    if (c.code == 0) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(reqs.empty());
      EXPECT_EQ(log.joined(), c.expected);
      continue;
    }
    EXPECT_TRUE(ok) << c.expected << " " << log.joined();
    ASSERT_EQ(reqs.size(), 1u) << c.expected;
    EXPECT_EQ(reqs[0].code, c.code) << c.expected;
    EXPECT_NE(reqs[0].body.find(c.expected), std::string::npos)
        << c.expected << "\nin: " << reqs[0].body;
    // startStoring resets the counter, so every case's one anchor is 0x29.
    EXPECT_EQ(log.joined(), "M:Anchor=0x00000029|");
  }
}

// Paths as names are written: without their leading "/" and a trailing
// one ("/" alone for the root), which is the form the database resolves.
TEST_F(LinkItems, LocalPathsAsHints) {
  startStoring();
  // "/dir/", the root "/" and "/x/y", each resolved on the same server.
  for (const char* ref : {"/dir/", "/", "/x/y"}) {
    IntrusiveList items;
    items.append(link("http://h.test/d/p.html", ref, true));
    ASSERT_TRUE(stub_->insertAnchList(ObjectID(16u), items, "", nullptr));
  }
  const std::vector<std::string> b = bodies(32);
  ASSERT_EQ(b.size(), 3u);
  // S() ends the match at the NUL: exactly "dir", with both slashes removed.
  EXPECT_NE(b[0].find(S("Doc=0x00000010\nHint=dir")), std::string::npos) << b[0];
  EXPECT_NE(b[1].find(S("Doc=0x00000010\nHint=/")), std::string::npos) << b[1];
  EXPECT_NE(b[2].find(S("Doc=0x00000010\nHint=x/y")), std::string::npos) << b[2];
}

}  // namespace
}  // namespace editstubstoretest
