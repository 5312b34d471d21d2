// The HTML document parser with its tag event handlers: the stored text,
// the links and anchors with their offsets, the head information and the
// records of what fails.
#include "common/server/newhtmlparser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "kit/child.h"
#include "kit/htmldoc.h"

namespace newhtmlparser_test {

using zrtest::CollectedHtml;
using zrtest::htmlBytes;
using zrtest::linkLines;

const char kBase[] = "http://h.test/dir/p.html";

class NewHTMLParserTest : public ::testing::Test {
 protected:
  // The collector is one shared instance. Each test therefore starts from an empty record list
  // with errors and warnings kept, and the destructor clears it and stops keeping so that no
  // records spill into other tests.
  NewHTMLParserTest() {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(true);
    c->setKeepWarnings(true);
  }
  ~NewHTMLParserTest() override {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(false);
    c->setKeepWarnings(false);
  }
  // Every kept record in arrival order: "E" or "W", source, ":" code, the
  // quoted text after a blank and "@" and the line when they are given.
  static std::vector<std::string> records() {
    std::vector<std::string> out;
    const ReasonVector& all = ErrorCollector::instance()->reasons();
    for (int32_t i = 0; i < all.count(); ++i) {
      const Reason& r = all[i];
      std::string line = std::string(r.type == Reason::kError ? "E" : "W") +
                         std::to_string(r.source) + ":" + std::to_string(r.code);
      // An empty quote and a line of 0 are treated as absent and leave nothing in the string.
      if (r.quote.length()) line += " " + htmlBytes(r.quote);
      if (r.line) line += "@" + std::to_string(r.line);
      // Records from the parser's own source must also carry its source name.
      if (r.source == NewHTMLParser::kSource) {
        EXPECT_STREQ(r.sourcename.chars(), "NewHTMLParser");
      }
      out.push_back(line);
    }
    return out;
  }
};

// The head information that is set, then the body offset and state.
std::string headOf(const NewHTMLParser& html) {
  // For example, title "T", meta "\na=b" and a body offset of 21 give "title=[T] meta=[\na=b]
  // offs=21 state=1". Empty fields are skipped, but offs and state are always printed.
  std::string out;
  auto add = [&out](const char* name, const RString& value) {
    if (value.length()) out += std::string(name) + "=[" + htmlBytes(value) + "] ";
  };
  add("title", html.title());
  add("meta", html.meta());
  add("body", html.bodyAttrs());
  add("doctype", html.doctype());
  add("target", html.baseTarget());
  // The cases show state 1 after BODY, state 2 after FRAMESET, and state 0 after reset or when an
  // unclosed title took the rest of the input.
  return out + "offs=" + std::to_string(html.bodyoffs()) +
         " state=" + std::to_string(html.docState());
}

// links holds one line per link, as linkLines formats them: "s" or "d", then the start and end in
// the stored text. A source then has "R" or "A" and its URI, a destination its name, and either
// may add an id, a type and, after "|", attributes.
struct Case {
  const char* what;
  std::string input;
  std::string text;
  std::vector<std::string> links;
  std::string head;
};

TEST_F(NewHTMLParserTest, StoredTextLinksAndHeadPerCase) {
  // Offsets count bytes of the stored text, not of the input. In "x<IMG ALT=x>" the in-tag link
  // sits at 5, the blank after "IMG". The 21 bytes of "<?xml version=\"1.0\"?>" stored before the
  // body give offs=21. An A with a same-server HREF leaves only its text, "xy" with a source over
  // 1 to 2, while an A pointing to another server or to a plain fragment keeps its tag and adds no
  // link.
  const std::vector<Case> cases = {
      {"tags without a handler are stored unchanged",
       "<BODY>x<B>y</B>",
       "x<B>y</B>",
       {},
       "offs=0 state=1"},
      {"a same-server HREF leaves the anchor text and an anchor over it",
       "<BODY>x<A HREF=d.html>y</A>",
       "xy",
       {"s 1 2 R http://h.test/dir/d.html"},
       "offs=0 state=1"},
      {"an HREF to another server keeps the tag as written and adds no link",
       "<BODY>x<A HREF=\"http://other.test/p\" TITLE=t>y</A>z",
       "x<A HREF=\"http://other.test/p\" TITLE=t>y</A>z",
       {},
       "offs=0 state=1"},
      {"a plain fragment HREF keeps the tag too",
       "<BODY>x<A HREF=#part>y</A>",
       "x<A HREF=#part>y</A>",
       {},
       "offs=0 state=1"},
      {"REL annotation makes an anchor of another server's link",
       "<BODY><A HREF=\"http://other.test/p\" REL=annotation TITLE=t>y</A>",
       "y",
       {"s 0 1 A http://other.test/p type=annotation | HtmlAttr=TITLE=t;"},
       "offs=0 state=1"},
      {"an in-tag link leaves the tag's other attributes, pointing at the blank after its name",
       "<BODY>x<IMG SRC=a.gif ALT=x>",
       "x<IMG ALT=x>",
       {"s 5 5 R http://h.test/dir/a.gif type=intag | TagAttr=SRC;"},
       "offs=0 state=1"},
      {"the id parameter of a link, eight hex digits or nothing",
       "<BODY><IMG SRC=\"x.gif;id=0000a3f2\"><IMG SRC=\"y.gif;id=xyz\">",
       "<IMG><IMG>",
       {"s 4 4 R http://h.test/dir/x.gif id=0x0000a3f2 type=intag | TagAttr=SRC;",
        "s 9 9 R http://h.test/dir/y.gif type=intag | TagAttr=SRC;"},
       "offs=0 state=1"},
      {"HEAD, TITLE, META, LINK and BASE after body text are stored as text, META, LINK and "
       "BASE with every attribute as written",
       "<BODY>x</HEAD><TITLE>t</TITLE><META NAME=a CONTENT=b><LINK HREF=s.css><BASE HREF=b/>"
       "<meta itemprop=\"n\"\ncontent='v' /><link rel=stylesheet\thref=\"b.css\">",
       "x</HEAD><TITLE>t</TITLE><META NAME=a CONTENT=b><LINK HREF=s.css><BASE HREF=b/>"
       "<meta itemprop=\"n\"\ncontent='v' /><link rel=stylesheet\thref=\"b.css\">",
       {},
       "offs=0 state=1"},
      {"a custom element name with - is kept as written",
       "<BODY><my-elem a=1>x</my-elem><rustdoc-toolbar></rustdoc-toolbar>",
       "<my-elem a=1>x</my-elem><rustdoc-toolbar></rustdoc-toolbar>",
       {},
       "offs=0 state=1"},
      {"an XML declaration before the head is kept as written and does not start the body",
       "<?xml version=\"1.0\"?>\n<HTML><HEAD><TITLE>T</TITLE><META NAME=a CONTENT=b>"
       "<LINK REL=stylesheet HREF=s.css></HEAD><BODY>x",
       "<?xml version=\"1.0\"?>x",
       {"s 0 0 R http://h.test/dir/s.css type=htmllink | HtmlAttr=REL=stylesheet;"},
       "title=[T] meta=[\na=b] offs=21 state=1"},
      {"an end tag with a blank or a line break before > closes the anchors as </A> does",
       "<BODY>x<A HREF=u>t</A > more <A HREF=\"http://ext.example/\">u</a\n> <A NAME=n>v</A\n>",
       "xt more <A HREF=\"http://ext.example/\">u</A> v",
       {"s 1 2 R http://h.test/dir/u", "d 44 45 n"},
       "offs=0 state=1"},
      {"text that cannot begin a tag is stored as written; so is a tag the input ends in",
       "<BODY>zpipe < f > f.z {% if p < 1 %} <%= t( %> <A HREF=u>a < b</A> <<B>x <I",
       "zpipe < f > f.z {% if p < 1 %} <%= t( %> a < b <<B>x <I",
       {"s 41 46 R http://h.test/dir/u"},
       "offs=0 state=1"},
      {"a script holding </ and a</b ends at its own end tag; the link after it stays",
       "<BODY><SCRIPT>var s=\"</\"+\"x\"; if(a</b){}</SCRIPT><A HREF=q>r</A>",
       "<SCRIPT>var s=\"</\"+\"x\"; if(a</b){}</SCRIPT>r",
       {"s 43 44 R http://h.test/dir/q"},
       "offs=0 state=1"},
      {"a TITLE with attributes in the body keeps its bytes in order",
       "<BODY>x<TITLE LANG=de>T</TITLE >y<B>z",
       "x<TITLE LANG=de>T</TITLE >y<B>z",
       {},
       "offs=0 state=1"},
      {"a comment right after a title's text is kept",
       "<BODY>x<TITLE>T<!-- c -->y",
       "x<TITLE>T<!-- c -->y",
       {},
       "offs=0 state=1"},
      {"META lines: NAME or CONTENT alone add none; attributes count in delivery order",
       "<HEAD><META NAME=a><META CONTENT=b><META NAME=n HTTP-EQUIV=h CONTENT=c>"
       "<META NAME=m http-equiv=Refresh CONTENT=5></HEAD><BODY>",
       "",
       {},
       "meta=[\nn=c\nHTTPEquiv=Refresh=5] offs=0 state=1"},
      {"a title over lines keeps carriage returns, tabs and line feeds become blanks",
       "<HEAD><TITLE>  a\r\nb\tc</TITLE></HEAD><BODY>x",
       "x",
       {},
       "title=[a\r b c] offs=0 state=1"},
      {"line feeds at the start of the body collapse to one",
       "<BODY>\n\n\n<P>x",
       "\n<P>x",
       {},
       "offs=0 state=1"},
      {"carriage-return line-feed pairs at the start of the body collapse to one pair",
       "<BODY>\r\n\r\n<P>x",
       "\r\n<P>x",
       {},
       "offs=0 state=1"},
      {"BODY attributes become body lines; its BACKGROUND link has offset 0",
       "<BODY BGCOLOR=white BACKGROUND=bg.gif TEXT=black>x",
       "x",
       {"s 0 0 R http://h.test/dir/bg.gif type=background"},
       "body=[Body=BGCOLOR=white\nBody=TEXT=black\n] offs=0 state=1"},
      {"a LINK in the head is a link at offset 0 with its other attributes",
       "<HEAD><LINK REL=stylesheet HREF=s.css></HEAD><BODY>x",
       "x",
       {"s 0 0 R http://h.test/dir/s.css type=htmllink | HtmlAttr=REL=stylesheet;"},
       "offs=0 state=1"},
      {"BASE moves the document URL and sets the target",
       "<HEAD><BASE HREF=\"http://b.test/x/\" TARGET=main></HEAD><BODY><IMG SRC=a.gif>",
       "<IMG>",
       {"s 4 4 R http://b.test/x/a.gif type=intag | TagAttr=SRC;"},
       "target=[main] offs=0 state=1"},
      {"the DOCTYPE identifier without quotes and tag end",
       "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD//EN\">\n<BODY>x",
       "x",
       {},
       "doctype=[-//W3C//DTD//EN] offs=0 state=1"},
      {"a tag that brings no text of its own (an unclosed title took it) links at 0",
       "<HEAD><TITLE>a</T<B><IMG SRC=i.gif>",
       "",
       {"s 0 0 R http://h.test/dir/i.gif type=intag | TagAttr=SRC;"},
       "title=[a] offs=0 state=0"},
      {"what is stored before the body is its offset",
       "<!-- c -->\n<BODY>x",
       "<!-- c -->x",
       {},
       "offs=10 state=1"},
      {"a frameset keeps its tags and links of its frames",
       "<FRAMESET><FRAME SRC=f.html></FRAMESET>",
       "<FRAMESET><FRAME></FRAMESET>",
       {"s 16 16 R http://h.test/dir/f.html type=intag | TagAttr=SRC;"},
       "offs=0 state=2"},
      {"an A never closed ends at the end of the text",
       "<BODY>a<A HREF=d.html>bc",
       "abc",
       {"s 1 3 R http://h.test/dir/d.html"},
       "offs=0 state=1"},
      {"a NAME with an id gives a destination with that id",
       "<BODY><A NAME=\"top;id=000012ab\">x</A>",
       "x",
       {"d 0 1 top id=0x000012ab"},
       "offs=0 state=1"},
      {"one end tag closes every open anchor, the newest first",
       "<BODY>a<A HREF=1.html>b<A HREF=2.html>c</A>d",
       "abcd",
       {"s 2 3 R http://h.test/dir/2.html", "s 1 3 R http://h.test/dir/1.html"},
       "offs=0 state=1"},
      {"HREF and NAME give two anchors over the same text, the NAME first",
       "<BODY><A HREF=d.html NAME=n>x</A>",
       "x",
       {"d 0 1 n", "s 0 1 R http://h.test/dir/d.html"},
       "offs=0 state=1"},
      // A NAME is a destination name even when it reads as a fragment or
      // another server's address: it never keeps the tag in the text.
      {"a NAME that looks like a fragment is a destination",
       "<BODY><A NAME=\"#top\">x</A>y",
       "xy",
       {"d 0 1 #top"},
       "offs=0 state=1"},
      {"a NAME that looks like an address is a destination",
       "<BODY><A NAME=\"http://other.test/\">x</A>",
       "x",
       {"d 0 1 http://other.test/"},
       "offs=0 state=1"},
      {"an HREF to another server with a NAME stores the tag once; the destination covers the text",
       "<BODY><A HREF=\"http://other.test/\" NAME=\"#top\">x</A>",
       "<A HREF=\"http://other.test/\" NAME=\"#top\">x</A>",
       {"d 41 42 #top"},
       "offs=0 state=1"},
      {"the same with the NAME delivered first (names in byte order)",
       "<BODY><A NAME=\"#top\" href=\"http://other.test/\">x</A>",
       "<A NAME=\"#top\" href=\"http://other.test/\">x</A>",
       {"d 41 42 #top"},
       "offs=0 state=1"},
  };
  // Each case gets a fresh CollectedHtml with kBase set, so no text, link or BASE carries over
  // from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CollectedHtml html;
    ASSERT_TRUE(html.setBaseURL(kBase));
    // The explicit length passes the input whole, whatever bytes it holds.
    EXPECT_TRUE(html.parse(RString(c.input.data(), static_cast<int>(c.input.size()))));
    // Every successful parse is expected to hand over its stored text exactly once; the failure
    // cases below expect 0 when an error stops parsing.
    EXPECT_EQ(html.inserts, 1);
    EXPECT_EQ(htmlBytes(html.text()), c.text);
    EXPECT_EQ(linkLines(html), c.links);
    EXPECT_EQ(headOf(html), c.head);
    // Nothing may be left pending once the input is used up, even when it ends in a tag or inside
    // an open anchor.
    EXPECT_TRUE(html.pending().empty());
    // None of these inputs, however odd, may leave an error or a warning record.
    EXPECT_EQ(records(), std::vector<std::string>());
  }
}

TEST_F(NewHTMLParserTest, StreamInputGivesTheSameResults) {
  // One page covers a BASE, a BODY attribute, an A with both HREF and NAME, and an IMG with an
  // attribute that is kept.
  const std::string doc =
      "<HTML><HEAD><TITLE>T</TITLE><BASE HREF=\"http://b.test/\"></HEAD>\n"
      "<BODY BGCOLOR=red>\n\nx<A HREF=a.html NAME=n>y</A><IMG SRC=i.gif ALT=z></BODY></HTML>\n";
  CollectedHtml fromText, fromStream;
  ASSERT_TRUE(fromText.setBaseURL(kBase));
  ASSERT_TRUE(fromStream.setBaseURL(kBase));
  ASSERT_TRUE(fromText.parse(RString(doc.data(), static_cast<int>(doc.size()))));
  std::istringstream in(doc);
  // parse_stream reads the same bytes from an istream; its text, links and head must match those
  // of the whole-text parse.
  ASSERT_TRUE(fromStream.parse_stream(in));
  EXPECT_EQ(htmlBytes(fromStream.text()), htmlBytes(fromText.text()));
  // The head is not stored, the two line feeds after BODY collapse to one, the A tag goes while
  // its text "y" stays, IMG keeps only ALT, and the BODY and HTML end tags are stored.
  EXPECT_EQ(htmlBytes(fromText.text()), "\nxy<IMG ALT=z></BODY></HTML>\n");
  EXPECT_EQ(linkLines(fromStream), linkLines(fromText));
  EXPECT_EQ(headOf(fromStream), headOf(fromText));
}

// parsed is what parse returns, inserts is how many times the stored text was handed over, and
// records are the collector's records in order.
struct Failure {
  const char* what;
  std::string input;
  bool parsed;
  int32_t inserts;
  std::vector<std::string> records;
  std::vector<std::string> links;
};

TEST_F(NewHTMLParserTest, FailuresAreRecordedAndOnlyErrorsStopParsing) {
  const std::vector<Failure> cases = {
      {"an input ending inside a quoted value stores nothing",
       "<BODY>x<A HREF='d.html>y",
       false,
       0,
       {"E30000:4"},
       {}},
      {"an unparsable BASE HREF stops parsing",
       "<HEAD><BASE HREF=\"http:nohost\"></HEAD><BODY><IMG SRC=a.gif>",
       false,
       0,
       {"W30002:2 uri:http: nohost", "E30000:15 http:nohost"},
       {}},
      {"an unparsable in-tag link is a warning at its line; the tag's later links are skipped",
       "<BODY>\n<IMG SRC=\"http:nohost\" LOWSRC=b.gif USEMAP=c.map>",
       true,
       1,
       {"W30002:2 uri:http: nohost", "W30000:2 http:nohost@2"},
       {"s 5 5 R http://h.test/dir/b.gif type=intag | TagAttr=LOWSRC;"}},
      {"an unparsable A HREF loses its anchor; parsing goes on",
       "<BODY><A HREF=\"a%zz\">x</A><IMG SRC=i.gif>",
       true,
       1,
       {"W30002:2 path:pchars: a%zz", "W30002:2 uri:http:path: /dir/a%zz",
        "W30002:2 path:pchars: a%zz", "W30002:2 uri:http:path: /dir/a%zz", "W30000:12 a%zz",
        "W30000:13"},
       {"s 5 5 R http://h.test/dir/i.gif type=intag | TagAttr=SRC;"}},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, since the fixture clears only once per test.
    ErrorCollector::instance()->clear();
    CollectedHtml html;
    ASSERT_TRUE(html.setBaseURL(kBase));
    // Warnings let parsing go on, and parse returns true. An error (an unclosed quote or a bad
    // BASE) makes it return false and hand nothing over.
    EXPECT_EQ(html.parse(RString(c.input.data(), static_cast<int>(c.input.size()))), c.parsed);
    EXPECT_EQ(html.inserts, c.inserts);
    // For the bad A HREF, the path and URI warnings come twice, then code 12 with the quote and
    // code 13 without one. The anchor is lost, but the IMG link after it stays.
    EXPECT_EQ(records(), c.records);
    // In the IMG case the offset 5 is the blank after "IMG" in "\n<IMG". LOWSRC still yields a
    // link while USEMAP does not: attributes come in byte order of their names, so only USEMAP
    // follows the failing SRC.
    EXPECT_EQ(linkLines(html), c.links);
  }
}

TEST_F(NewHTMLParserTest, BaseURLMustBeAbsolute) {
  CollectedHtml html;
  ASSERT_TRUE(html.setBaseURL(kBase));
  // A relative base is refused with a warning and an error.
  EXPECT_FALSE(html.setBaseURL("dir/p.html"));
  EXPECT_EQ(records(),
            (std::vector<std::string>{"W30002:2 pUri: no defaults", "E30000:14 dir/p.html"}));
  // The earlier base stays in force.
  EXPECT_EQ(htmlBytes(html.docURL().toString()), kBase);
  // Without any base, a relative link has nothing to be resolved against.
  ErrorCollector::instance()->clear();
  CollectedHtml bare;
  // Without any base, parsing still succeeds, and the relative SRC gives only a warning that
  // carries its line, 1.
  EXPECT_TRUE(bare.parse("<BODY><IMG SRC=a.gif>"));
  EXPECT_EQ(records(),
            (std::vector<std::string>{"W30002:2 pUri: no defaults", "W30000:2 a.gif@1"}));
}

TEST_F(NewHTMLParserTest, ResetEmptiesResultsAndRestoresTheBase) {
  CollectedHtml html;
  ASSERT_TRUE(html.setBaseURL(kBase));
  // The BASE in the head moves the document URL to b.test, so the reset has something to undo.
  ASSERT_TRUE(
      html.parse("<HEAD><TITLE>T</TITLE><BASE HREF=\"http://b.test/\"></HEAD><BODY>x<A HREF=a>y"));
  EXPECT_EQ(htmlBytes(html.docURL().toString()), "http://b.test/");
  // reset clears the text, links and head, and returns the document URL to the one given to
  // setBaseURL.
  html.reset();
  EXPECT_EQ(htmlBytes(html.text()), "");
  EXPECT_TRUE(html.links().empty());
  EXPECT_EQ(headOf(html), "offs=0 state=0");
  EXPECT_EQ(htmlBytes(html.docURL().toString()), kBase);
  // bodyText hands back a buffer made with new[], which the caller frees with delete[] even when
  // it is empty.
  char* empty = html.bodyText();
  EXPECT_STREQ(empty, "");
  delete[] empty;
  // A second document after the reset is read on its own.
  ASSERT_TRUE(html.parse("<BODY>z<IMG SRC=i.gif>"));
  EXPECT_EQ(linkLines(html),
            std::vector<std::string>{"s 5 5 R http://h.test/dir/i.gif type=intag | TagAttr=SRC;"});
}

// With setLocalBase on, a BASE HREF holding a file: URL is replaced by the given path on kBase's
// server, taken from the server root. "srv/docs/" gives "/srv/docs/" rather than "/dir/srv/docs/",
// and "" gives the root.
TEST_F(NewHTMLParserTest, LocalBaseReplacesFileBaseHrefs) {
  const struct {
    bool on;
    const char* path;
    const char* link;
  } cases[] = {
      {true, "srv/docs/", "s 4 4 R http://h.test/srv/docs/a.gif type=intag | TagAttr=SRC;"},
      {true, "/abs/", "s 4 4 R http://h.test/abs/a.gif type=intag | TagAttr=SRC;"},
      {true, "", "s 4 4 R http://h.test/a.gif type=intag | TagAttr=SRC;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CollectedHtml html;
    ASSERT_TRUE(html.setBaseURL(kBase));
    html.setLocalBase(c.on, c.path);
    ASSERT_TRUE(
        html.parse("<HEAD><BASE HREF=\"file:/home/u/x.html\"></HEAD><BODY><IMG SRC=a.gif>"));
    EXPECT_EQ(linkLines(html), std::vector<std::string>{c.link});
  }
}

TEST_F(NewHTMLParserTest, SplitDestName) {
  // splitDestName cuts the name at its first ";" and returns the hex number after the first "id=",
  // or 0. "a;x=1;id=12ab;id=ffff" gives "a" and 0x12ab, "a;id=" gives "a" and 0, and
  // ";id=00000007" gives an empty name and 7.
  const struct {
    const char* in;
    const char* name;
    uint32_t id;
  } cases[] = {
      {"chapter1;id=0000a3f2", "chapter1", 0xa3f2},
      {"top", "top", 0},
      {"a;x=1;id=12ab;id=ffff", "a", 0x12ab},
      {";id=00000007", "", 7},
      {"", "", 0},
      {"a;id=", "a", 0},
  };
  for (const auto& c : cases) {
    RString name = c.in;
    EXPECT_EQ(NewHTMLParser::splitDestName(name), ObjectID(c.id)) << c.in;
    EXPECT_EQ(htmlBytes(name), c.name) << c.in;
  }
}

// Reads the whole file in binary mode so its bytes, line ends included, reach the parser
// unchanged. A missing file gives an empty string, which the caller's ASSERT_FALSE catches.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(HTML_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pages of real-world shapes (htmlfixtures/): the stored text is the page
// as written but for what the rules take out (the head, DOCTYPE, HTML and
// BODY tags, A tags of inside links and their end tags, link attributes of
// kept tags), and the links are those the page holds, as html5lib and
// urljoin read them.
TEST_F(NewHTMLParserTest, RealWorldShapesKeepTheirBytesAndLinks) {
  // Each expected text is the page minus what the parser takes out, and offsets count in that
  // text. In custom.html, for example, the chapter link covers 90 to 99, the nine bytes of
  // "Chapter 1".
  const struct {
    const char* file;
    std::string text;
    std::vector<std::string> links;
  } cases[] = {
      {"custom.html",
       "\n<rustdoc-toolbar></rustdoc-toolbar>\n<mdbook-sidebar-scrollbox "
       "class=\"sidebar-scrollbox\">\nChapter 1\n</mdbook-sidebar-scrollbox>\n<my-elem>x</my-elem>"
       "\n</body>\n</html>\n",
       {"s 0 0 R http://h.test/dir/static/rustdoc.css type=htmllink | HtmlAttr=rel=stylesheet;",
        "s 90 99 R http://h.test/dir/chapter-1.html"}},
      {"xhtml.html",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p>Text with a link.</p>\n</body>\n</html>\n",
       {"s 0 0 R http://h.test/dir/style.css type=htmllink | HtmlAttr=rel=stylesheet;"
        "HtmlAttr=type=text/css;",
        "s 0 0 R http://h.test/dir/favicon.ico type=htmllink | HtmlAttr=rel=icon;",
        "s 54 58 R http://h.test/dir/other.html"}},
      {"endtags.html",
       "\n<p><i>italic</i\n> and <kbd>keys</kbd\n> then "
       "<a href=\"http://ext.example/\">outside</A> after\n"
       "<b>bold</b > and <a href=\"#top\">top</A> end.</p>\nTop\n</body></html>\n",
       {"d 142 145 top"}},
      {"docbook.html",
       "<h1>One</h1>\n<p>See the x page and more text.</p>\n</body></html>\n",
       {"d 0 0 s1", "s 20 30 R http://h.test/dir/x.html"}},
      {"scriptend.html",
       "\n<script>var n = 1;</script\n>\n<style>p { color: red }</style >\n<p>after the "
       "script</p>\n</body></html>\n",
       {"s 66 82 R http://h.test/dir/after.html"}},
      {"xhtmlname.html", "\n\n<p>Text.</p>\n</body></html>\n", {"d 1 30 top"}},
      {"notatag.html",
       "\n<p>Compress: zpipe < foo.txt > foo.txt.z</p>\n<p>{% elif page < 1 %}</p>\n<p><%= "
       "_.template( x ) %></p>\n<p>See why a < b.</p>\n<p>last <b\n",
       {"s 110 119 R http://h.test/dir/y.html"}},
      {"ltdigit.html",
       "<p>In version<4, we use x\n  and y.</p>\n<p>so 1<2</p>\n<p>x <3 y the q page z</p>\n",
       {"s 63 73 R http://h.test/dir/q.html"}},
      {"arrows.html",
       "<p>x <- 5 and the q page</p>\n<pre>do\n  line <- getLine\n  putStrLn line\n</pre>\n"
       "<p>A <-> B the r page</p>\n",
       {"s 14 24 R http://h.test/dir/q.html", "s 89 99 R http://h.test/dir/r.html"}},
      {"script.html",
       "\n<script>var s = \"</\" + \"x\"; if (a</b) { s = 1; }</script>\n<style>p > a { color: "
       "red }</style>\n<script>document.write(\"</\"+\"div\");</script>\n<p>after the "
       "script</p>\n</body></html>\n",
       {"s 143 159 R http://h.test/dir/q.html"}},
      {"bodymeta.html",
       "\n<div itemscope itemtype=\"http://schema.org/Book\">\n<meta itemprop=\"isbn\" "
       "content=\"123\" />\n<link itemprop=\"url\" href=\"http://example.org/book\" />\n<span "
       "itemprop=\"name\">A book</span>\n</div>\n<link rel=\"stylesheet\" href=\"late.css\">\n"
       "</body></html>\n",
       {}},
  };
  // Collects the fixture paths so that the oracle below checks the same pages.
  std::string files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string page = fixture(c.file);
    ASSERT_FALSE(page.empty());
    CollectedHtml html;
    ASSERT_TRUE(html.setBaseURL(kBase));
    EXPECT_TRUE(html.parse(RString(page.data(), static_cast<int>(page.size()))));
    EXPECT_EQ(htmlBytes(html.text()), c.text);
    EXPECT_EQ(linkLines(html), c.links);
    // Each page must parse without leaving a single record.
    EXPECT_EQ(records(), std::vector<std::string>());
    files += std::string(" ") + HTML_FIXTURES_DIR + "/" + c.file;
  }
  std::string out;
  // The oracle script runs the links program over those files. Standard error is folded into out,
  // which is shown if the exit status is not 0.
  const std::string command = std::string("/usr/bin/python3 ") + HTML_LINKS_ORACLE_SCRIPT + " " +
                              HTMLLINKS_PROGRAM + files + " 2>&1";
  EXPECT_EQ(zrtest::runShell(command, &out), 0) << out;
}

// A generated corpus through html_links_oracle.py: every link attribute that
// html5lib finds, resolved with urljoin, gives the link or anchor that the
// handlers promise, and an A anchor covers exactly the element's text.
TEST(NewHTMLParserOracle, LinksAgreeWithHtml5libAndUrljoin) {
  // With no file arguments, the script works on its generated corpus.
  std::string out;
  const std::string command = std::string("/usr/bin/python3 ") + HTML_LINKS_ORACLE_SCRIPT + " " +
                              HTMLLINKS_PROGRAM + " 2>&1";
  EXPECT_EQ(zrtest::runShell(command, &out), 0) << out;
  // rfind from position 0 can only match at the start, so this checks that the output begins with
  // "ok: ".
  EXPECT_EQ(out.rfind("ok: ", 0), 0u) << out;
}

}  // namespace newhtmlparser_test
