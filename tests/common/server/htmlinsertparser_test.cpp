// HtmlInsertParser: kept text and its offsets, blank and stray text before
// the content, literal modes, comment declarations over several pieces,
// headLength, the handler table, takeText, reset and setURL, and a failing
// handler keeping what came before.
#include "common/server/htmlinsertparser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit/htmldoc.h"
#include "kit/htmlinsert.h"

namespace htmlinsertcore {

using zrtest::linkLines;
using zrtest::RecordingInsertParser;
using zrtest::SgmlMessages;
typedef std::vector<std::string> Lines;

struct KeptCase {
  const char* input;
  const char* text;
  Lines links;
  Lines messages;
};

TEST(HtmlInsertParser, KeepsTextAndTakesOutWhatItHandles) {
  const KeptCase cases[] = {
      {"  \n\t\n", "", {}, {}},
      {"\n\n<html>", "", {}, {}},
      {"Hello<b>x", "Hello<b>x", {}, {"W:Warning:1:line without tag: Hello\n"}},
      {"<b>bold</b>", "<b>bold</b>", {}, {}},
      // Unknown elements stay with their attributes, unchanged.
      {"<DIV class=a\n id=\"b\">x</DiV>", "<DIV class=a\n id=\"b\">x</DiV>", {}, {}},
      {"<XMP><a href=x.html>y</a></XMP>", "<XMP><a href=x.html>y</a></XMP>", {}, {}},
      // Only XMP's own end tag ends it; then links are read again.
      {"<xmp></listing><a href=x.html>y</xmp><a href=z.html>w</a>",
       "<xmp></listing><a href=x.html>y</xmp>w",
       {"s 37 38 R http://h.test/dir/z.html"},
       {}},
      {"<listing><img src=a.gif></LISTING><plaintext><hr src=b></plaintext>.",
       "<listing><img src=a.gif></LISTING><plaintext><hr src=b></plaintext>.",
       {},
       {}},
      {"<!-- a -- -- b -->rest", "<!-- a -- -- b -->rest", {}, {}},
      {"<!-- x < y -->z<b>", "<!-- x < y -->z<b>", {}, {}},
      {"<!-- <a href=x.html>y</a> -->", "<!-- <a href=x.html>y</a> -->", {}, {}},
      // A piece that ends right after a "--" leaves the declaration open.
      {"<!-- a --<b> -->x", "<!-- a --<b> -->x", {}, {}},
      // Carriage returns do not count; the BODY tag and the blanks after it go.
      {"<body>\r\nab<a href=x.html>cd</a>", "abcd", {"s 2 4 R http://h.test/dir/x.html"}, {}},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.input);
    SgmlMessages messages;
    RecordingInsertParser p;
    EXPECT_TRUE(p.parse(c.input));
    EXPECT_EQ(p.taken, c.text);
    EXPECT_EQ(p.textOffset, static_cast<int32_t>(p.taken.size()));
    EXPECT_EQ(linkLines(p.links), c.links);
    EXPECT_EQ(messages.lines, c.messages);
    EXPECT_FALSE(p.rawMode);
    // end() once at the end of the input, after those the head tags made.
    ASSERT_FALSE(p.endCalls.empty());
    EXPECT_TRUE(p.endCalls.back());
    for (size_t i = 0; i + 1 < p.endCalls.size(); ++i) EXPECT_FALSE(p.endCalls[i]);
  }
}

TEST(HtmlInsertParser, OffsetsPointAtTheTextTheItemsCover) {
  // Every offset counts bytes of the kept text, whatever came out before.
  const std::string input =
      "<html><head><title>T</title>\n<meta name=a content=b>\n<link rel=x href=s.css>"
      "</head>\r\n<body bgcolor=red>\n<h1>Head</h1><a href=one.html>first</a> and "
      "<img alt=x src=i.gif> then <a name=n2>second</a><a href=two.html>third\n</a>.";
  RecordingInsertParser p;
  ASSERT_TRUE(p.parse(input));
  std::vector<std::string> covered;
  for (IntrusiveListNode* n = p.links.first(); n; n = p.links.next(n)) {
    const LinkItem& item = *static_cast<LinkItem*>(n);
    covered.push_back(p.taken.substr(static_cast<size_t>(item.start),
                                     static_cast<size_t>(item.end - item.start)));
  }
  EXPECT_EQ(covered, (Lines{"", "first", "", "second", "third\n"}));
  EXPECT_EQ(p.taken, "<h1>Head</h1>first and <img alt=x> then secondthird\n.");
  // The IMG item stands where its SRC was cut out: before the tag's '>'.
  const LinkItem& img = *static_cast<LinkItem*>(p.links.at(2));
  EXPECT_EQ(p.taken.substr(static_cast<size_t>(img.start) - 10, 11), "<img alt=x>");
}

TEST(HtmlInsertParser, CommentDeclarations) {
  {
    // A "--" followed by anything but '>' or "--" is an error; the piece is
    // not kept, what came before is.
    SgmlMessages messages;
    RecordingInsertParser p;
    EXPECT_FALSE(p.parse("<b>x\n<!-- a -- b -->"));
    EXPECT_EQ(p.taken, "<b>x\n");
    EXPECT_EQ(messages.lines, Lines{"E:Error:2:incorrect character in markup: <!-- a -- b -->\n"});
    EXPECT_TRUE(p.endCalls.empty());
  }
  {
    // One declaration over three pieces, each kept as it comes.
    RecordingInsertParser p;
    ASSERT_TRUE(p.parseText("<!-- a < b <c -->d<i>"));
    EXPECT_FALSE(p.rawMode);
    EXPECT_EQ(p.textChunks.count(), 4);
    EXPECT_EQ(p.take(), "<!-- a < b <c -->d<i>");
  }
  {
    // Still open at the end of the input: rawMode stays set.
    RecordingInsertParser p;
    ASSERT_TRUE(p.parse("<!-- open <a href=x.html>"));
    EXPECT_TRUE(p.rawMode);
    EXPECT_TRUE(p.links.empty());
  }
}

TEST(HtmlInsertParser, HeadLengthCountsCommentsAndScriptsBeforeTheContent) {
  RecordingInsertParser p;
  const std::string head = "<!-- c -->\n<script>x</script>\n";
  ASSERT_TRUE(p.parse("<html><head>" + head + "</head><body><!-- d --><script>y</script>"));
  EXPECT_EQ(p.headLength, static_cast<int32_t>(head.size()));
  EXPECT_EQ(p.taken, head + "<!-- d --><script>y</script>");
  EXPECT_TRUE(p.contentStarted);
}

// A subclass whose comment handler counts its calls: the table's "!--" entry
// reaches it.
class CountingRaw : public RecordingInsertParser {
 public:
  int raws = 0;

 protected:
  bool raw(RString& piece) override {
    ++raws;
    return HtmlInsertParser::raw(piece);
  }
};

TEST(HtmlInsertParser, HandlerTableIsSortedAndReachesOverrides) {
  CountingRaw p;
  const TagHandlerTable& table = *p.handlers;
  ASSERT_EQ(table.count(), 36);
  for (int32_t i = 1; i < table.count(); ++i) EXPECT_TRUE(table[i - 1].name < table[i].name);
  for (const char* name : {"!--", "!doctype", "/a", "a", "h1", "h6", "ul", "title", "overlay"})
    EXPECT_NE(table.find(name), nullptr) << name;
  for (const char* name : {"h7", "A", "", "style", "/body", "zz"})
    EXPECT_EQ(table.find(name), nullptr) << name;
  // A present name leaves the table as it is.
  TagHandlerTable copy;
  EXPECT_TRUE(copy.insert("b", table.find("a")));
  EXPECT_FALSE(copy.insert("b", table.find("img")));
  EXPECT_EQ(copy.count(), 1);
  EXPECT_EQ(copy.find("b"), table.find("a"));

  ASSERT_TRUE(p.parse("<!-- a <b> -->x<!--y-->"));
  EXPECT_EQ(p.raws, 3);
  // init() again does not double the table.
  p.init();
  EXPECT_EQ(p.handlers->count(), 36);
}

TEST(HtmlInsertParser, TakeTextResetAndSetURL) {
  RecordingInsertParser p;
  EXPECT_EQ(p.take(), "");
  p.setLocalFileBase(true);
  ASSERT_TRUE(p.parseText("<title>T</title><body bgcolor=x><a href=a.html>x</a><a name=n>"));
  EXPECT_EQ(p.take(), "x");
  EXPECT_EQ(p.take(), "");
  EXPECT_EQ(p.textOffset, 1);  // takeText leaves the offset
  EXPECT_EQ(p.links.count(), 1);
  EXPECT_EQ(p.openAnchors.count(), 1);

  // A failed load answers false and leaves the base as it was.
  EXPECT_FALSE(p.setURL("http://h.test:9x/"));
  EXPECT_EQ(zrtest::htmlBytes(p.baseURI.toString()), "http://h.test/dir/p.html");
  EXPECT_TRUE(p.setURL("http://other.test/q/"));
  EXPECT_EQ(zrtest::htmlBytes(p.baseURI.toString()), "http://other.test/q/");

  p.reset();
  EXPECT_TRUE(p.links.empty());
  EXPECT_TRUE(p.openAnchors.empty());
  EXPECT_EQ(p.textOffset, 0);
  EXPECT_EQ(p.frameState, 0);
  EXPECT_FALSE(p.contentStarted);
  EXPECT_EQ(p.title, "");
  EXPECT_EQ(p.bodyAttributes, "");
  EXPECT_TRUE(p.localFileBase);
  EXPECT_EQ(p.handlers->count(), 36);
  ASSERT_TRUE(p.parse("<body><a href=b.html>y</a>"));
  EXPECT_EQ(linkLines(p.links), Lines{"s 0 1 R http://other.test/q/b.html"});
}

TEST(HtmlInsertParser, FailingHandlerKeepsWhatCameBefore) {
  SgmlMessages messages;
  RecordingInsertParser p;
  EXPECT_FALSE(p.parseText("<body>ab<img src=a.gif><a href=x.html>cd</a>ef<frameset>gh"));
  EXPECT_EQ(p.take(), "ab<img>cdef");
  EXPECT_EQ(linkLines(p.links), (Lines{"s 6 6 R http://h.test/dir/a.gif type=intag | TagAttr=SRC;",
                                       "s 7 9 R http://h.test/dir/x.html"}));
  EXPECT_EQ(messages.lines, Lines{"E:Error:1:mixed tags FRAMESET and BODY <frameset>gh\n"});
  EXPECT_TRUE(p.endCalls.empty());
}

TEST(HtmlInsertParser, StreamAndTextGiveTheSameDocument) {
  std::string input = "\n<html><head><title>A page</title></head>\r\n<body>";
  for (int i = 0; i < 400; ++i)
    input += "<p>Line " + std::to_string(i) + " <a href=\"p" + std::to_string(i) +
             ".html\">link</a><img src=i.gif usemap=#m><!-- c -->\n";
  RecordingInsertParser fromText;
  ASSERT_TRUE(fromText.parse(input));
  RecordingInsertParser fromStream;
  std::istringstream in(input);
  ASSERT_TRUE(fromStream.parseStream(in));
  EXPECT_EQ(fromStream.take(), fromText.taken);
  EXPECT_EQ(linkLines(fromStream.links), linkLines(fromText.links));
  EXPECT_EQ(fromText.links.count(), 1200);
  EXPECT_EQ(fromStream.lineNumber, fromText.lineNumber);
  EXPECT_EQ(fromText.lineNumber, 403);
}

TEST(HtmlInsertParser, ArbitraryMarkupReadsAlikeFromTextAndStream) {
  // Scraps of markup in random order: whatever the parse answers, the text
  // and the stream scan agree, and nothing reads outside the input (the
  // sanitizers watch).
  static const char* const scraps[] = {"<a href=x.html>",
                                       "<a name=n;id=00000001>",
                                       "</a>",
                                       "<img src=i.gif usemap=m>",
                                       "<frame src=f.html>",
                                       "<link rel=r href=s.css>",
                                       "<form script=s action=a.cgi>",
                                       "<applet code=a.B>",
                                       "<!-- c -->",
                                       "text ",
                                       "\n",
                                       "\t",
                                       "\r\n",
                                       "<xmp>",
                                       "</xmp>",
                                       "<script>",
                                       "</script>",
                                       "<title>T</title>",
                                       "<meta name=a content=b>",
                                       "<base href=b/>",
                                       "<a href=",
                                       "\"",
                                       "=",
                                       "--",
                                       ">",
                                       "<!--",
                                       "<img src=",
                                       "<body",
                                       "<hr ",
                                       "<a title>"};
  const size_t n = sizeof(scraps) / sizeof(scraps[0]);
  uint32_t seed = 79;
  int passed = 0, withLinks = 0;
  for (int round = 0; round < 400; ++round) {
    std::string input = "<body>";
    const int pieces = 1 + round % 40;
    for (int i = 0; i < pieces; ++i) {
      seed = seed * 1103515245u + 12345u;
      input += scraps[(seed >> 8) % n];
    }
    input += " .";  // never a lone '<' or one character at the end
    SCOPED_TRACE(input);
    SgmlMessages textMessages;
    RecordingInsertParser fromText;
    const bool textOk = fromText.parse(input);
    const Lines fromTextMessages = textMessages.lines;
    textMessages.lines.clear();
    RecordingInsertParser fromStream;
    std::istringstream in(input);
    EXPECT_EQ(fromStream.parseStream(in), textOk);
    EXPECT_EQ(fromStream.take(), fromText.taken);
    EXPECT_EQ(linkLines(fromStream.links), linkLines(fromText.links));
    EXPECT_EQ(textMessages.lines, fromTextMessages);
    passed += textOk ? 1 : 0;
    withLinks += fromText.links.empty() ? 0 : 1;
  }
  // Both outcomes and some links, else the agreement above proves little.
  EXPECT_GT(passed, 20);
  EXPECT_LT(passed, 380);
  EXPECT_GT(withLinks, 20);
}

}  // namespace htmlinsertcore
