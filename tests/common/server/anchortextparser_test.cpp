// The anchor-text parser: the kept text and the anchors with their offsets,
// the header entries and the key block, every error text byte for byte, and
// the reading of the text to its last character.
#include "common/server/anchortextparser.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/editstubpeer.h"
#include "kit/strings.h"

namespace anchortextparsertest {

using zrtest::ReportLog;
using zrtest::rstring;
using zrtest::str;

// "d" or "s", the id, key or hint, start-end and the link type, per item.
std::string describe(const IntrusiveList& list) {
  std::string out;
  for (IntrusiveListNode* n = list.first(); n != nullptr; n = list.next(n)) {
    const AnchorItem* a = static_cast<const AnchorItem*>(n);
    out += std::string(a->isSource ? "s" : "d") + std::to_string(a->id.value()) + " " +
           str(a->keyOrHint) + " " + std::to_string(a->start) + "-" + std::to_string(a->end);
    if (a->linkType.length() > 0) out += " " + str(a->linkType);
    out += ";";
  }
  return out;
}

struct ParseRun {
  bool ok = false;
  int32_t pos = 0;
  std::string text, anchors, open, reports;
};

ParseRun parseText(AnchorTextParser& p, const std::string& input) {
  ReportLog log;
  ParseRun r;
  r.ok = p.parse(rstring(input), r.pos, log);
  r.text = str(p.joinText());
  r.anchors = describe(p.anchors);
  r.open = describe(p.openAnchors);
  r.reports = log.joined();
  return r;
}

ParseRun parseText(const std::string& input) {
  AnchorTextParser p;
  return parseText(p, input);
}

TEST(AnchorTextParser, TextAndAnchorOffsets) {
  const struct {
    const char* input;
    const char* text;
    const char* anchors;
    const char* open;
  } cases[] = {
      // Offsets count the kept text from the title on.
      {"<title>T\nab<as id=\"0x5\" key=\"fr:K\">cd<ae id=\"0x5\">ef\n", "<title>T\nabcdef\n",
       "d5 fr:K 11-13;", ""},
      // Capitals, a decimal id, an unquoted id in the end tag.
      {"<TITLE>T\n<AS ID=\"17\" KEY=\"k\">x<AE ID=17 >", "<title>T\nx", "d17 k 9-10;", ""},
      // A hint holding '>' and a link type.
      {"<title>\n<as id=\"1\" dhint=\"a>b\" type=\"rel\">x<ae id=\"1\">", "<title>\nx",
       "s1 a>b 8-9 rel;", ""},
      // Newlines and tabs inside a tag; an id in quotes with a blank.
      {"<title>T\n<as\tid=\"0x11\"\nkey=\"k\">x<ae id=\"0x11\">", "<title>T\nx", "d17 k 9-10;", ""},
      // An inline anchor: one tag, start equals end.
      {"<title>T\nab<inline id=\"0x7\" dhint=\"/p\">cd", "<title>T\nabcd", "s7 /p 11-11 inline;",
       ""},
      // Two starts with one id and one end: the first opened is closed.
      {"<title>T\n<as id=\"2\" key=\"a\">x<as id=\"2\" key=\"b\">y<ae id=\"2\">", "<title>T\nxy",
       "d2 a 9-11;", "d2 b 10-0;"},
      // Text before the first title is kept but not counted.
      {"pre<title>T\n<as id=\"2\" key=\"k\">x<ae id=\"2\">", "pre<title>T\nx", "d2 k 9-10;", ""},
      // Without a title, offsets count from the first character.
      {"ab<as id=\"3\" key=\"k\">c<ae id=\"3\">", "abc", "d3 k 2-3;", ""},
      // Malformed or foreign markup is text.
      {"<title>T\n<a href=\"x\">l</a><address><as>z<b>",
       "<title>T\n<a href=\"x\">l</a><address><as>z<b>", "", ""},
      {"<title>T\n<!--fcoll=x-->", "<title>T\n<!--fcoll=x-->", "", ""},
      {"<title>T\na<as id=\"1\" key=\"k\"", "<title>T\na<as id=\"1\" key=\"k\"", "", ""},
      {"<title>T\n<ae id=\"1\"", "<title>T\n<ae id=\"1\"", "", ""},
      // The text is read to its last character.
      {"x", "x", "", ""},
      {"<title>T\nx<", "<title>T\nx<", "", ""},
      {"<", "<", "", ""},
  };
  for (const auto& c : cases) {
    const ParseRun r = parseText(c.input);
    EXPECT_TRUE(r.ok) << c.input << " " << r.reports;
    EXPECT_EQ(r.text, c.text) << c.input;
    EXPECT_EQ(r.anchors, c.anchors) << c.input;
    EXPECT_EQ(r.open, c.open) << c.input;
    EXPECT_EQ(r.reports, "") << c.input;
  }
}

// An anchor id as the start and the end tag give it: the short hex and
// decimal forms and every longer or odder one read as the C conversions do
// (a leading number only, wider values cut to 32 bits, a sign negates).
TEST(AnchorTextParser, AnchorIdForms) {
  const struct {
    const char* id;
    uint32_t value;
  } cases[] = {
      {"0x5", 5u},
      {"0xffffffff", 4294967295u},
      {"0xABCDEF01", 2882400001u},
      {"0x100000001", 1u},
      {"999999999", 999999999u},
      {"4294967297", 1u},
      {"0x1g", 1u},
      {"12ab", 12u},
      {" 7", 7u},
      {"0X5", 0u},
      {"0x", 0u},
      {"-1", 4294967295u},
  };
  for (const auto& c : cases) {
    const std::string id = c.id;
    const ParseRun r =
        parseText("<title>T\n<as id=\"" + id + "\" key=\"k\">x<ae id=\"" + id + "\">");
    EXPECT_TRUE(r.ok) << id << " " << r.reports;
    EXPECT_EQ(r.anchors, "d" + std::to_string(c.value) + " k 9-10;") << id;
  }
  // Not a number: the start tag fails.
  EXPECT_EQ(parseText("<as id=\"x1\" key=\"k\">").reports,
            "E:Error: value of ID attribute not valid: <as id=\"x1\" key=\"k\">|");
}

TEST(AnchorTextParser, HeaderEntriesAndKeyBlock) {
  AnchorTextParser p;
  const ParseRun r = parseText(p,
                               "<title>The title\n"
                               "<!--Do-not-edit-ObjectID=\"0x0000002a\"-do-not-edit-->\n"
                               "<!--Do-not-edit-Path=\"a\nb\"-do-not-edit-->"
                               "<!--FColl= coll x-->"
                               "<!--Sequence=-5-->"
                               "<!--PresentationHints=Hidden-->"
                               "<!--TimeCreated=2026/01/02 10:00:00-->"
                               "<!--TimeOpen=2026-01-02-->"
                               "<!--TimeExpire=2027-->"
                               "<!--Language=fr-->"
                               "<key>\nk1\n\nk 2\nk1\n</key>\nbody");
  ASSERT_TRUE(r.ok) << r.reports;
  EXPECT_EQ(r.text, "<title>The title\n\n<key>\nk1\n\nk 2\nk1\n</key>\nbody");
  EXPECT_EQ(str(p.documentTitle), "The title");
  EXPECT_EQ(p.documentId.value(), 0x2au);
  EXPECT_EQ(str(p.path), "a b");
  EXPECT_EQ(str(p.parentCollection), "coll");
  EXPECT_EQ(str(p.sequence), "-5");
  EXPECT_EQ(str(p.presentationHints), "Hidden");
  EXPECT_EQ(str(p.timeCreated), "2026/01/02 10:00:00");
  EXPECT_EQ(str(p.timeOpen), "2026");  // a token stops at the first '-'
  EXPECT_EQ(str(p.timeExpire), "2027");
  EXPECT_EQ(str(p.language), "fr");
  EXPECT_EQ(str(p.keywordLines), "\nKeyword=k1\nKeyword=k 2\nKeyword=k1");
  ASSERT_EQ(p.keywords.count(), 2);
  EXPECT_EQ(str(p.keywords[0]), "k 2");
  EXPECT_EQ(str(p.keywords[1]), "k1");

  // Fields stay across parses until reset; reset empties everything.
  int32_t pos = 0;
  ReportLog log;
  ASSERT_TRUE(p.parse("more", pos, log));
  EXPECT_EQ(str(p.language), "fr");
  p.reset();
  EXPECT_EQ(p.documentId.value(), 0u);
  EXPECT_EQ(str(p.path) + str(p.language) + str(p.keywordLines) + str(p.documentTitle), "");
  EXPECT_EQ(p.keywords.count(), 0);
  EXPECT_TRUE(p.chunks.empty());
}

TEST(AnchorTextParser, SecondTitleEndsTheParseAfterItsPiece) {
  const std::string input = "<title>A\nx<title>B\ny<b>z";
  const ParseRun r = parseText(input);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "<title>A\nx");
  EXPECT_EQ(r.pos, static_cast<int32_t>(input.find("<b>")));
}

TEST(AnchorTextParser, ErrorsStopTheParseWithTheirText) {
  const struct {
    const char* input;
    const char* report;
  } cases[] = {
      {"</key>", "E:Error: unexpected </KEY>-Tag|"},
      {"<key>\na\n<b>x</key>", "E:Error: unexpected Tag:<b|"},
      {"<key>\na\n<as x", "E:Error: unexpected Tag:<as x|"},
      {"<!--Do-not-edit-ObjectID=\"0x0\"-do-not-edit-->", "E:Error: Id of document not readable|"},
      {"<!--Do-not-edit-ObjectID=\"0x5\"-->", "E:Error: Id of document not readable|"},
      {"<!--Do-not-edit-Path=\"\"-do-not-edit-->", "E:Error: in path-entry|"},
      {"<!--FColl=x", "E:Error: in FColl-entry|"},
      {"<!--Sequence=5", "E:Error: in sequence-entry|"},
      {"<!--PresentationHints=5", "E:Error: in PresentationHints-entry|"},
      {"<!--TimeCreated=5", "E:Error: in TimeCreated-entry|"},
      {"<!--TimeOpen=5", "E:Error: in TimeOpen-entry|"},
      {"<!--TimeExpire=5", "E:Error: in TimeExpire-entry|"},
      {"<!--Language=xx-->", "E:Error: in Language-entry|"},
      // A value may not carry lines of its own into the document's record.
      {"<!--TimeCreated=2026\nDocumentType=collection-->", "E:Error: in TimeCreated-entry|"},
      {"<!--Sequence=-1\rRights=R:g x-->", "E:Error: in sequence-entry|"},
      {"<!--FColl=a\nb-->", "E:Error: in FColl-entry|"},
      {"<!--Language=de-->", "E:Error: in Language-entry|"},
      {"<!--Language=-->", "E:Error: in Language-entry|"},
      {"<as id=\"1\" key=\"a>b\"", "E:Error: end of anchor missing: <as id=\"1\" key=\"a>b\"|"},
      {"<as >x", "E:Error: anchor start tag without or garbled attributes: <as >x|"},
      {"<as name=\"1\" key=\"k\">", "E:Error: attribute ID expected: <as name=\"1\" key=\"k\">|"},
      {"<as id=1 key=\"k\">", "E:Error: value of ID attribute expected: <as id=1 key=\"k\">|"},
      {"<as id=\"abc\" key=\"k\">\tx\ny",
       "E:Error: value of ID attribute not valid: <as id=\"abc\" key=\"k\"> x y|"},
      {"<as id=\"1\">x",
       "E:Error: anchor start tag with too less or garbled attributes: <as id=\"1\">x|"},
      {"<as id=\"1\" key=k>", "E:Error: value of KEY attribute expected: <as id=\"1\" key=k>|"},
      {"<as id=\"1\" dhint=k>",
       "E:Error: value of DHINT attribute expected: <as id=\"1\" dhint=k>|"},
      {"<as id=\"1\" dhint=\"h\" foo=\"x\">z",
       "E:Error: in anchor at 'foo' (type attribute expected): <as id=\"1\" dhint=\"h\" "
       "foo=\"x\"|"},
      {"<as id=\"1\" dhint=\"h\" type=x>",
       "E:Error: value of TYPE attribute expected: <as id=\"1\" dhint=\"h\" type=x|"},
      {"<as id=\"1\" href=\"h\">", "E:Error: unexpected attribute:href:<as id=\"1\" href=\"h\">|"},
      {"<inline id=\"1\" key=\"h\">",
       "E:Error: unexpected attribute:key:<inline id=\"1\" key=\"h\">|"},
      {"<inline id=\"1\">",
       "E:Error: anchor start tag with too less or garbled attributes: "
       "<inline id=\"1\">|"},
      {"<ae idx=\"1\">z", "E:Error: id expected: <ae idx=\"1\"|"},
      {"<ae id=q>z", "E:Error: \"id\" expected: <ae id=q|"},
      {"<ae id=0x5>", "E:Error: end of anchor missing: <ae id=0x5|"},
      {"<ae id=\"9\">", "E:Error: Startanchor 0x00000009not found|"},
  };
  for (const auto& c : cases) {
    const ParseRun r = parseText(std::string("<title>T\n") + c.input + "<b>after");
    EXPECT_FALSE(r.ok) << c.input;
    EXPECT_EQ(r.reports, c.report) << c.input;
    EXPECT_EQ(r.text.find("after"), std::string::npos) << c.input;
  }
  // The id of an end tag may be missing only when the handler is called
  // on its own (the parse hands it only pieces with a '>').
  AnchorTextParser p;
  ReportLog log;
  RString piece("<ae id");
  int32_t offset = 0;
  EXPECT_FALSE(p.anchorEnd(piece, offset, log));
  EXPECT_EQ(log.joined(), "E:Error: value of id expected: <ae id|");
}

TEST(AnchorTextParser, CloseAnchorAndJoinText) {
  AnchorTextParser p;
  p.openAnchors.append(new AnchorItem(ObjectID(4u), false, "a", 3));
  p.openAnchors.append(new AnchorItem(ObjectID(4u), true, "b", 5));
  EXPECT_FALSE(p.closeAnchor(ObjectID(5u), 9));
  EXPECT_TRUE(p.closeAnchor(ObjectID(4u), 1));  // an end below the start is raised to it
  EXPECT_EQ(describe(p.anchors), "d4 a 3-3;");
  EXPECT_EQ(describe(p.openAnchors), "s4 b 5-0;");
  p.chunks.append(new TextChunk("ab"));
  p.chunks.append(new TextChunk(RString("\0c", 2)));
  EXPECT_EQ(str(p.joinText()), std::string("ab\0c", 4));
  EXPECT_TRUE(p.chunks.empty());
}

}  // namespace anchortextparsertest
