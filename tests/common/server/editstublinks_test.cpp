// EditStub's plain text with anchors and its links from selections, against
// a scripted session peer that keeps two documents, their anchors and texts,
// and records what is stored and deleted.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/server/editstub.h"
#include "kit/child.h"
#include "kit/editstubpeer.h"
#include "kit/reasonlog.h"

namespace editstublinkstest {
namespace {

using zrtest::KvPeer;
using zrtest::KvRequest;

// Copies by pointer and length, so bytes that a C-string view would cut off, such as an embedded
// NUL, still reach the comparison; rs goes the other way and narrows the size to int.
std::string bytes(const RString& s) { return std::string(s.chars(), s.length()); }
RString rs(const std::string& s) { return RString(s.data(), static_cast<int>(s.size())); }

// Every record, anchor list and text of the scripted server is keyed by one of these two ids, and
// createLinks below always uses kDestination as the destination.
const uint32_t kSource = 0x10, kDestination = 0x20;

// For id 0x10 and text/plain this gives "ObjectID=0x00000010\nGOid=0x0a000001
// 0x00000010\nPath=/d16\nMimeType=text/plain\n"; the GOid's second half is the id itself, which is
// what the form tests look for. snprintf cuts a record longer than the buffer.
std::string document(uint32_t id, const char* mime) {
  char record[160];
  std::snprintf(record, sizeof record,
                "ObjectID=0x%08x\nGOid=0x0a000001 0x%08x\nPath=/d%u\nMimeType=%s\n", id, id, id,
                mime);
  return record;
}

// The peer as a small server: records by id, each document's anchors and
// text, and every stored (32) and deleted (37) object. fail[code] = {n,
// error} answers the n-th request of that code (from 1) with the error.
class LinkServer : public zrtest::EditStubPeer {
 protected:
  // record is the body of a store request up to its first NUL byte; parameters is what follows,
  // less the body's last byte.
  struct Stored {
    std::string record, parameters;
  };

  // A fresh peer and stub over an empty server.
  void serve() {
    records_.clear();
    texts_.clear();
    anchors_.clear();
    seen_.clear();
    fail.clear();
    stored.clear();
    deleted.clear();
    form = RString();
    start();
    // Code 7 fetches one record by the id at the head of the body; an id the server does not hold
    // is answered with error 8. The request is counted as seen before that check.
    answer(7, [this](const KvRequest& q) {
      const uint32_t id = idOf(q.body);
      if (int e = failure(7)) return err(e);
      return records_.count(id) ? "0 " + KvPeer::str(records_[id]) : err(8);
    });
    // Code 8 lists a document's anchor ids as a count and then the ids, so a document without
    // anchors answers "0 0 ". A failure adds "0 " after the error code.
    answer(8, [this](const KvRequest& q) {
      if (int e = failure(8)) return err(e) + "0 ";
      const std::vector<uint32_t>& ids = anchors_[idOf(q.body)];
      std::string out = "0 " + std::to_string(ids.size()) + " ";
      for (uint32_t id : ids) out += std::to_string(id) + " ";
      return out;
    });
    // The body holds a flag, a count n and then n ids. Each id is answered with records_[id], so
    // an id with no record comes back with an empty record rather than being left out.
    answer(11, [this](const KvRequest& q) {
      if (int e = failure(11)) return err(e) + "0 ";
      std::istringstream in(q.body);  // the flag, then the ids
      size_t flag = 0, n = 0;
      in >> flag >> n;
      std::vector<std::pair<uint32_t, std::string>> found;
      for (size_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        in >> id;
        found.push_back({id, records_[id]});
      }
      return records(found);
    });
    // The id is the ten characters after "ObjectID=", read in base 16, so "0x00000010" gives 16;
    // stoul accepts the 0x prefix.
    answer(12, [this](const KvRequest& q) {
      if (int e = failure(12)) return err(e);
      const size_t at = q.body.find("ObjectID=");
      const uint32_t id = static_cast<uint32_t>(std::stoul(q.body.substr(at + 9, 10), nullptr, 16));
      return textReply(texts_[id]);
    });
    // A new object gets id 500 plus the number stored so far. The first store in a serve therefore
    // returns 501 = 0x1f5, which is why the source anchors below expect Dest=0x000001f5.
    answer(32, [this](const KvRequest& q) {
      if (int e = failure(32)) return err(e);
      const size_t nul = q.body.find('\0');
      stored.push_back({q.body.substr(0, nul), q.body.substr(nul + 1, q.body.size() - nul - 2)});
      return "0 " + std::to_string(500 + stored.size()) + " ";
    });
    answer(37, [this](const KvRequest& q) {
      if (int e = failure(37)) return err(e);
      deleted.push_back(idOf(q.body));
      return std::string("0 ");
    });
  }

  // Both documents with their texts; anchors added with anchor().
  void documents(const std::string& sourceText, const std::string& destinationText,
                 const char* sourceMime = "text/plain",
                 const char* destinationMime = "text/plain") {
    // Only records and texts are replaced; anchors added earlier stay, which is why a test that
    // calls documents() again must call clearAnchors() itself.
    records_[kSource] = document(kSource, sourceMime);
    records_[kDestination] = document(kDestination, destinationMime);
    texts_[kSource] = sourceText;
    texts_[kDestination] = destinationText;
  }
  // The id is appended to the document's list, so code 8 lists anchors in the order of these
  // calls, and the record gets its own ObjectID line in front.
  void anchor(uint32_t document, uint32_t id, const std::string& record) {
    anchors_[document].push_back(id);
    char head[32];
    std::snprintf(head, sizeof head, "ObjectID=0x%08x\n", id);
    records_[id] = head + record;
  }

  void clearAnchors() { anchors_.clear(); }

  static std::string err(int e) { return std::to_string(e) + " "; }
  static uint32_t idOf(const std::string& body) { return static_cast<uint32_t>(std::stoul(body)); }
  // Every request of the code is counted, successful or not, and only the n-th one fails. For
  // example, fail[7] = {2, 9} lets the source record through and answers the second code-7
  // request, the destination record, with error 9.
  int failure(int32_t code) {
    const int n = ++seen_[code];
    auto f = fail.find(code);
    return f != fail.end() && f->second.first == n ? f->second.second : 0;
  }

  // Links are always made into kDestination, and any page the stub builds is left in form.
  int32_t createLinks(AttributeListSet& sources, AttributeListSet& destinations,
                      bool allSources = false, uint32_t source = kSource) {
    return stub_->createLinks(ObjectID(source), sources, ObjectID(kDestination), destinations, form,
                              allSources);
  }

  // Keyed by request code: the number of the request to fail, counted from 1, and the error code
  // to answer it with.
  std::map<int32_t, std::pair<int, int>> fail;
  std::vector<Stored> stored;
  std::vector<uint32_t> deleted;
  RString form;
  // Collects the stub's error and warning lines, such as "E1:8", for the checks on log.lines().
  zrtest::ReasonLog log;

 private:
  std::map<uint32_t, std::string> records_, texts_;
  std::map<uint32_t, std::vector<uint32_t>> anchors_;
  std::map<int32_t, int> seen_;
};

// Each text is parsed as an attribute list and wrapped as one selection of the set.
AttributeListSet selections(const std::vector<std::string>& texts) {
  AttributeListSet set;
  for (const std::string& t : texts) set.insert(SelectionAttributes(AttributeList(rs(t))));
  return set;
}

// The parameters expected for a source anchor in document 0x10 that links to document 0x20.
const char kLink[] = "Doc=0x00000010\nDest=0x00000020\n";

TEST_F(LinkServer, PlainTextIsEscapedWithTheAnchorsAsTags) {
  serve();
  documents("a<b", "");
  const std::string record = document(kSource, "text/plain");
  RString text;
  ASSERT_TRUE(stub_->getPlainText(rs(record), text, nullptr));
  EXPECT_EQ(bytes(text), "a&lt;b\n");
  // With an empty anchor list no code 11 request is sent, so only the text and the anchor list are
  // fetched.
  EXPECT_EQ(codes(), (std::vector<int32_t>{12, 8}));  // no anchors, no records

  // Anchors at the first character and up to the end; one ends where the
  // next begins.
  anchor(kSource, 0x31, "TAnchor=Dest\nTitle=n\nPosition=0x00000000 0x00000001\n");
  // This anchor begins at position 1, where 0x31 ends, and ends at 3, the length of "a<b".
  anchor(kSource, 0x32, "TAnchor=Dest\nTitle=m\nPosition=0x00000001 0x00000003\n");
  ASSERT_TRUE(stub_->getPlainText(rs(record), text, nullptr));
  EXPECT_EQ(bytes(text), "<A Name=\"n\">a</A><A Name=\"m\">&lt;b</A>\n");

  // The anchors from above would otherwise stay in place.
  documents("x\n", "");  // a text with its line feed gets none
  clearAnchors();
  ASSERT_TRUE(stub_->getPlainText(rs(record), text, nullptr));
  EXPECT_EQ(bytes(text), "x\n");
  documents("", "");
  ASSERT_TRUE(stub_->getPlainText(rs(record), text, nullptr));
  EXPECT_EQ(bytes(text), "");
  EXPECT_TRUE(log.lines().empty());

  // The fifth code-12 request in this serve is the next one, because the four getPlainText calls
  // above each fetched the text once. The failure leaves text as it was and logs two lines.
  fail[12] = {5, 8};
  text = "kept";
  EXPECT_FALSE(stub_->getPlainText(rs(record), text, nullptr));
  EXPECT_EQ(bytes(text), "kept");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"E1:8", "E30005:8"}));
  EXPECT_EQ(log.sourceNames(), (std::vector<std::string>{"Orbelline Interface", "EditStub"}));
}

// The text holds every byte from 1 to 255 except the single quote, and then markup and an entity
// that has already been escaped. The result must match Python's html.escape over the same bytes
// read as Latin-1.
TEST_F(LinkServer, PlainTextIsEscapedAsPythonEscapesIt) {
  serve();
  std::string text;
  for (int c = 1; c < 256; ++c)
    if (c != '\'') text += static_cast<char>(c);
  text += "&amp; \"q\" <a href=x>";
  documents(text, "");
  RString out;
  ASSERT_TRUE(stub_->getPlainText(rs(document(kSource, "text/plain")), out, nullptr));
  zrtest::TempDir dir;
  zrtest::writeFile(dir.path() + "/text", text);
  std::string expected;
  ASSERT_EQ(zrtest::runShell("/usr/bin/python3 -c 'import html,sys; "
                             "sys.stdout.buffer.write(html.escape(open(sys.argv[1], \"rb\")"
                             ".read().decode(\"latin-1\")).encode(\"latin-1\"))' " +
                                 dir.path() + "/text",
                             &expected),
            0);
  // The generated text has no final line feed, so the stub appends one and Python's output does
  // not have it.
  EXPECT_EQ(bytes(out), expected + "\n");
}

// "ab" occurs at 0–2 and at 6–8, so without allSources the stub answers 1 and builds a form that
// lists both positions, and it stores nothing. The request codes show the two records, then the
// source anchors, then the source text.
TEST_F(LinkServer, AnAmbiguousSourceTextGivesTheFormOrEverySource) {
  serve();
  documents("ab cd ab", "target");
  AttributeListSet sources = selections({"SelText=ab\nTitle=t\n"});
  AttributeListSet destinations;
  EXPECT_EQ(createLinks(sources, destinations), 1);
  EXPECT_EQ(codes(), (std::vector<int32_t>{7, 7, 8, 12}));
  const std::string page = bytes(form);
  EXPECT_NE(page.find("VANTE_INSERT_LINK_SRC_ID\" VALUE=\"0x0a000001 0x00000010\""),
            std::string::npos);
  EXPECT_NE(page.find("NAME=\"VANTE_INSERT_LINK_SRC_ATTRS=Title\" VALUE=\"t\""), std::string::npos);
  EXPECT_NE(page.find("VALUE=\"0x00000000 0x00000002\"><U>"), std::string::npos);
  EXPECT_NE(page.find("VALUE=\"0x00000006 0x00000008\"><U>"), std::string::npos);
  EXPECT_TRUE(stored.empty());

  // With allSources every occurrence becomes a source anchor of the
  // destination document itself.
  form = RString();
  // The answer is 3, and the one selection becomes two entries in sources. The stored records list
  // their keys in alphabetical order.
  EXPECT_EQ(createLinks(sources, destinations, true), 3);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].record,
            "Position=0x00000000 0x00000002\nTAnchor=Src\nTitle=t\nType=Anchor\n");
  EXPECT_EQ(stored[1].record,
            "Position=0x00000006 0x00000008\nTAnchor=Src\nTitle=t\nType=Anchor\n");
  EXPECT_EQ(stored[0].parameters, kLink);
  EXPECT_EQ(stored[1].parameters, kLink);
  EXPECT_EQ(sources.count(), 2);
  EXPECT_EQ(bytes(form), "");
  EXPECT_TRUE(log.lines().empty());
}

// Positions count the raw HTML bytes: "here" in "x <B>here</B> y" starts at 5 (x, space, '<', 'B',
// '>') and ends at 9. The destination anchor is stored first and gets id 501, which the source
// anchor then names as its Dest.
TEST_F(LinkServer, TheDestinationTextGivesItsAnchorOrTheRadioForm) {
  serve();
  documents("<P>src</P>", "x <B>here</B> y", "text/html", "text/html");
  AttributeListSet sources = selections({"SelPos=0x00000003 0x00000006\nLinkType=ref\n"});
  AttributeListSet destinations = selections({"SelText=here\nTitle=d\n"});
  EXPECT_EQ(createLinks(sources, destinations), 3);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].record,
            "Position=0x00000005 0x00000009\nTAnchor=Dest\nTitle=d\nType=Anchor\n");
  EXPECT_EQ(stored[0].parameters, "Doc=0x00000020\n");
  EXPECT_EQ(stored[1].record,
            "LinkType=ref\nPosition=0x00000003 0x00000006\nTAnchor=Src\nType=Anchor\n");
  EXPECT_EQ(stored[1].parameters, "Doc=0x00000010\nDest=0x000001f5\n");
  // Only the destination text is fetched, because the source selection is given by its position.
  EXPECT_EQ(codes(), (std::vector<int32_t>{7, 7, 8, 8, 12, 32, 32}));

  // Twice in the destination: the radio form, carrying the sources'
  // positions; nothing is stored.
  documents("<P>src</P>", "here <B>here</B>", "text/html", "text/html");
  destinations = selections({"SelText=here\n"});
  EXPECT_EQ(createLinks(sources, destinations), 2);
  const std::string page = bytes(form);
  EXPECT_NE(page.find("<INPUT TYPE=HIDDEN NAME=\"VANTE_INSERT_LINK_SRC_POS\" "
                      "VALUE=\"0x00000003 0x00000006\">\n"),
            std::string::npos);
  EXPECT_NE(page.find("CHECKED NAME=\"VANTE_INSERT_LINK_DEST_POS\" VALUE=\"0x00000000 "
                      "0x00000004\"><U><FONT CLASS=zr-found-dst-anchor>here</FONT></U> <B>"),
            std::string::npos);
  EXPECT_EQ(stored.size(), 2u);
}

TEST_F(LinkServer, OverlapsAndInlineSources) {
  serve();
  documents("0123456789", "");
  // Anchor 0x41 spans 2–5. Anchor 0x42 at 6–7 is of type intag, which the overlap check leaves
  // out.
  anchor(kSource, 0x41, "TAnchor=Src\nPosition=0x00000002 0x00000005\n");
  anchor(kSource, 0x42, "TAnchor=Src\nLinkType=intag\nPosition=0x00000006 0x00000007\n");
  // Starting and ending inside the anchor: two warnings, no anchor; one
  // that encloses it is not an overlap; the in-tag anchor does not count.
  AttributeListSet sources =
      selections({"SelPos=0x00000003 0x00000004\n", "SelPos=0x00000001 0x00000005\n",
                  "SelPos=0x00000000 0x00000008\n", "SelPos=0x00000006 0x00000007\n"});
  AttributeListSet destinations;
  // The two selections that cross 0x41 are dropped; the selections at 0–8 and 6–7 are stored, in
  // that order.
  EXPECT_EQ(createLinks(sources, destinations), 3);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"W30005:20", "W30005:20", "W30005:20"}));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].record, "Position=0x00000000 0x00000008\nTAnchor=Src\nType=Anchor\n");
  EXPECT_EQ(stored[1].record, "Position=0x00000006 0x00000007\nTAnchor=Src\nType=Anchor\n");

  // An inline anchor is a point at the selection's start.
  log.clear();
  stored.clear();
  sources = selections({"SelPos=0x00000007 0x00000009\nLinkType=inline\n"});
  EXPECT_EQ(createLinks(sources, destinations), 3);
  ASSERT_EQ(stored.size(), 1u);
  // The selection 7–9 is stored as the empty position 7–7.
  EXPECT_EQ(stored[0].record,
            "LinkType=inline\nPosition=0x00000007 0x00000007\nTAnchor=Src\nType=Anchor\n");
}

// Each case fails one request, or none, and expects the lines that the stub logs. The number after
// E30005 tells which step gave up. For example, "destination record" fails the second code-7
// request with 9 and logs "E1:9" and then "E30005:3".
TEST_F(LinkServer, EveryFailureHasItsRecords) {
  const struct {
    const char* name;
    std::vector<std::string> sources, destinations;
    std::map<int32_t, std::pair<int, int>> fail;
    std::vector<std::string> records;
    uint32_t source;
  } cases[] = {
      {"no source", {}, {}, {}, {"E30005:1"}, kSource},
      {"zero id", {"SelText=ab\n"}, {}, {}, {"E30005:1"}, 0},
      {"source record", {"SelText=ab\n"}, {}, {{7, {1, 8}}}, {"E1:8", "E30005:2"}, kSource},
      {"destination record", {"SelText=ab\n"}, {}, {{7, {2, 9}}}, {"E1:9", "E30005:3"}, kSource},
      {"source anchors", {"SelText=ab\n"}, {}, {{8, {1, 8}}}, {"E1:8", "E30005:4"}, kSource},
      {"their records", {"SelText=ab\n"}, {}, {{11, {1, 8}}}, {"E1:8", "E30005:5"}, kSource},
      {"destination anchors",
       {"SelText=ab\n"},
       {"SelText=cd\n"},
       {{8, {2, 8}}},
       {"E1:8", "E30005:6"},
       kSource},
      {"their records",
       {"SelText=ab\n"},
       {"SelText=cd\n"},
       {{11, {2, 8}}},
       {"E1:8", "E30005:7"},
       kSource},
      {"source text", {"SelText=ab\n"}, {}, {{12, {1, 8}}}, {"E1:8", "E30005:8"}, kSource},
      {"blank selection", {"SelText=  \n"}, {}, {}, {"E30004:1", "E30005:9"}, kSource},
      {"not in the source", {"SelText=zz\n"}, {}, {}, {"E30005:10"}, kSource},
      {"destination text",
       {"SelText=ab cd\n"},
       {"SelText=cd\n"},
       {{12, {2, 8}}},
       {"E1:8", "E30005:12"},
       kSource},
      {"blank destination",
       {"SelText=ab cd\n"},
       {"SelText= \n"},
       {},
       {"E30004:1", "E30005:13"},
       kSource},
      {"not in the destination", {"SelText=ab cd\n"}, {"SelText=zz\n"}, {}, {"E30005:10"}, kSource},
      {"destination anchor",
       {"SelText=ab cd\n"},
       {"SelPos=0x00000000 0x00000002\n"},
       {{32, {1, 8}}},
       {"E1:8", "E30005:15"},
       kSource},
      {"no position", {"Title=t\n"}, {}, {}, {"E30005:17"}, kSource},
      {"source anchor", {"SelText=ab cd\n"}, {}, {{32, {1, 8}}}, {"E1:8", "E30005:18"}, kSource},
  };
  for (const auto& c : cases) {
    serve();
    documents("ab cd", "cd ef");
    // Both anchors lie at 0x10–0x11, past the end of the five-byte texts. They make the
    // anchor-record requests happen but overlap no selection.
    anchor(kSource, 0x41, "TAnchor=Src\nPosition=0x00000010 0x00000011\n");
    anchor(kDestination, 0x42, "TAnchor=Dest\nPosition=0x00000010 0x00000011\n");
    fail = c.fail;
    log.clear();
    AttributeListSet sources = selections(c.sources), destinations = selections(c.destinations);
    // Every failing case answers 0.
    EXPECT_EQ(createLinks(sources, destinations, false, c.source), 0) << c.name;
    EXPECT_EQ(log.lines(), c.records) << c.name;
  }
}

TEST_F(LinkServer, AnAnnotationGetsItsNewAnchorBeforeTheOldOneGoes) {
  // The existing annotation anchor 0x51 spans 1–3. The new annotation anchor keeps that position
  // and adds the Title from the selection.
  const std::string old = "TAnchor=Src\nLinkType=annotation\nPosition=0x00000001 0x00000003\n";
  const std::string newAnnotation =
      "LinkType=annotation\nPosition=0x00000001 0x00000003\nTAnchor=Src\nTitle=n\nType=Anchor\n";
  struct Case {
    const char* name;
    std::map<int32_t, std::pair<int, int>> fail;
    int32_t answer;
    std::vector<std::string> records;
    size_t stored;
    std::vector<uint32_t> deleted;
  } cases[] = {
      {"done", {}, 3, {}, 2, {0x51}},
      // A failed insertion leaves the old annotation anchor alone.
      {"insertion", {{32, {2, 8}}}, 0, {"E1:8", "E30005:18"}, 1, {}},
      {"deletion", {{37, {1, 8}}}, 0, {"E1:8", "E30005:22"}, 2, {}},
  };
  for (const Case& c : cases) {
    serve();
    documents("abcdef", "xyz");
    anchor(kSource, 0x50, "TAnchor=Src\nLinkType=ref\nPosition=0x00000000 0x00000001\n");
    anchor(kSource, 0x51, old);
    fail = c.fail;
    log.clear();
    stored.clear();
    deleted.clear();
    AttributeListSet destinations = selections({"SelText=y\n"});
    EXPECT_EQ(stub_->createAnnotationLink(ObjectID(kSource), selections({"Title=n\n"}),
                                          ObjectID(kDestination), destinations, form),
              c.answer)
        << c.name;
    EXPECT_EQ(log.lines(), c.records) << c.name;
    ASSERT_EQ(stored.size(), c.stored) << c.name;
    // In every case the destination anchor, "y" at 1–2 in "xyz", is the first object stored.
    EXPECT_EQ(stored[0].record, "Position=0x00000001 0x00000002\nTAnchor=Dest\nType=Anchor\n");
    EXPECT_EQ(stored[0].parameters, "Doc=0x00000020\n");
    if (c.stored > 1) {
      EXPECT_EQ(stored[1].record, newAnnotation);
      EXPECT_EQ(stored[1].parameters, "Doc=0x00000010\nDest=0x000001f5\n");
    }
    EXPECT_EQ(deleted, c.deleted) << c.name;
  }
}

TEST_F(LinkServer, AnnotationRefusalsAndTheDestinationForm) {
  serve();
  documents("abc", "y y");
  AttributeListSet destinations = selections({"SelText=y\n"});
  // A zero destination is refused with E30005:21 before any request is sent.
  EXPECT_EQ(stub_->createAnnotationLink(ObjectID(kSource), AttributeListSet(), ObjectID(0u),
                                        destinations, form),
            0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"E30005:21"});
  EXPECT_TRUE(codes().empty());
  log.clear();
  // "y" occurs twice in "y y", so the answer is 2 with the destination form.
  EXPECT_EQ(stub_->createAnnotationLink(ObjectID(kSource), AttributeListSet(),
                                        ObjectID(kDestination), destinations, form),
            2);
  EXPECT_NE(bytes(form).find("zr-found-dst-anchor>y</FONT></U> "), std::string::npos);
  // Without an annotation anchor in the source: error 23.
  destinations = selections({"SelPos=0x00000000 0x00000001\n"});
  EXPECT_EQ(stub_->createAnnotationLink(ObjectID(kSource), AttributeListSet(),
                                        ObjectID(kDestination), destinations, form),
            0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"E30005:23"});
}

}  // namespace
}  // namespace editstublinkstest
