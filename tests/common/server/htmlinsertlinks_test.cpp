// HtmlInsertParser's links: A elements (sources, destinations, closing and
// flushing, anchor names), the tags with one or two link attributes cut out
// of the kept tag, APPLET, LINK, and every message of these handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/server/htmlinsertparser.h"
#include "kit/htmldoc.h"
#include "kit/htmlinsert.h"

namespace htmlinsertlinks {

using zrtest::linkLines;
using zrtest::RecordingInsertParser;
using zrtest::SgmlMessages;
// Link lines and message lines are compared as whole vectors, so their order and count matter as
// well as their content.
typedef std::vector<std::string> Lines;

// Ten bytes of content first, so every offset below starts at 10.
const char kTen[] = "<body>0123456789";

// One input, appended to kTen, with the text the parser should keep and the link lines it should
// gather, in order.
struct LinkCase {
  const char* input;
  const char* kept;  // the text after the first ten bytes
  // Each line is what linkLines prints: 's' for a source or 'd' for a destination, then start and
  // end offsets into the kept text, R or A for same-server or not, the address, and any type and
  // attributes after '|'.
  Lines links;
};

// In-tag items sit at the kept offset where the first cut attribute stood. In '<h2 align=left
// src=h.gif>' the kept '<h2 align=left' is 14 bytes, so 10 + 14 = 24. For the IMG both items stand
// at 14, right after '<img', because SRC came first. LINK items stand at 0 0, and the tag and the
// blanks after it are dropped.
TEST(HtmlInsertLinks, ItemsAndTheTextTheyLeave) {
  // An A with both HREF and NAME gives a source over its content and an empty destination at its
  // start. The next A ends the open one, so a.html covers 'x ' (10 to 12). The rows also put
  // ACTION before SCRIPT though SCRIPT is written first, and let a later HREF in one A replace an
  // earlier one.
  const LinkCase cases[] = {
      {"<a href=x.html>one</a>", "one", {"s 10 13 R http://h.test/dir/x.html"}},
      {"<A HREF=\"x.html\" Name=n>t</a>", "t", {"s 10 11 R http://h.test/dir/x.html", "d 10 10 n"}},
      {"<a name=\"top;id=0000002a\">x\ny</a>", "x\ny", {"d 10 13 top id=0x0000002a"}},
      {"<a name=;x=1;id=0000002b>z</a>", "z", {"d 10 11  id=0x0000002b"}},
      {"<a href=x.html rel=Annotation target=w>u</a>",
       "u",
       {"s 10 11 R http://h.test/dir/x.html type=annotation | HtmlAttr=target=w;"}},
      {"<a rel=next href=/x.html;id=0000002a href=y.html>v</a>",
       "v",
       {"s 10 11 R http://h.test/dir/y.html | HtmlAttr=rel=next;"}},
      {"<a href=http://other.test/x>w</a>", "w", {"s 10 11 A http://other.test/x"}},
      // Anchors do not nest: the next A closes the open one.
      {"<a href=a.html>x <a href=b.html>y</a> z",
       "x y z",
       {"s 10 12 R http://h.test/dir/a.html", "s 12 13 R http://h.test/dir/b.html"}},
      {"</a>", "", {}},
      {"<hr>", "<hr>", {}},
      {"<h2 align=left src=h.gif>",
       "<h2 align=left>",
       {"s 24 24 R http://h.test/dir/h.gif type=intag | TagAttr=SRC;"}},
      {"<area shape=rect\nhref=\"m.html\">",
       "<area shape=rect>",
       {"s 26 26 R http://h.test/dir/m.html type=intag | TagAttr=HREF;"}},
      {"<img src=p.gif alt=x usemap=m.map>",
       "<img alt=x>",
       {"s 14 14 R http://h.test/dir/p.gif type=intag | TagAttr=SRC;",
        "s 14 14 R http://h.test/dir/m.map type=intag | TagAttr=USEMAP;"}},
      {"<form method=post script=s.js action=go.cgi>",
       "<form method=post>",
       {"s 27 27 R http://h.test/dir/go.cgi type=intag | TagAttr=ACTION;",
        "s 27 27 R http://h.test/dir/s.js type=intag | TagAttr=SCRIPT;"}},
      {"<overlay imagemap=o.map>",
       "<overlay>",
       {"s 18 18 R http://h.test/dir/o.map type=intag | TagAttr=IMAGEMAP;"}},
      {"<applet code=app.Main codebase=classes width=10>",
       "<applet width=10>",
       {"s 17 17 R http://h.test/dir/classes/app/Main.class type=applet | "
        "CodeBase=classes;Code=app.Main.class;"}},
      {"<applet width=1 code=Hello.class>",
       "<applet width=1>",
       {"s 25 25 R http://h.test/dir/Hello.class type=applet | CodeBase=;Code=Hello.class;"}},
      {"<applet codebase=/j/ code=a.b.C>",
       "<applet>",
       {"s 17 17 R http://h.test/j/a/b/C.class type=applet | CodeBase=/j/;Code=a.b.C.class;"}},
      {"<link rel=stylesheet href=s.css>\n x",
       "x",
       {"s 0 0 R http://h.test/dir/s.css type=htmllink | HtmlAttr=rel=stylesheet;"}},
      {"<link compact=compact href=a.css title=\"A b\">",
       "",
       {"s 0 0 R http://h.test/dir/a.css type=htmllink | HtmlAttr=compact;HtmlAttr=title=A b;"}},
  };
  // Each case gets its own messages record and parser, so nothing carries over between inputs.
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.input);
    SgmlMessages messages;
    RecordingInsertParser p;
    EXPECT_TRUE(p.parse(std::string(kTen) + c.input));
    // The BODY tag is taken out; only the ten content bytes and the kept part remain.
    EXPECT_EQ(p.taken, std::string("0123456789") + c.kept);
    EXPECT_EQ(linkLines(p.links), c.links);
    // None of these inputs may report anything.
    EXPECT_EQ(messages.lines, Lines{});
    // An input holding '</a>' must leave no anchor open; the others may.
    EXPECT_TRUE(p.openAnchors.empty() || std::string(c.input).find("</a>") == std::string::npos);
  }
}

TEST(HtmlInsertLinks, SameServerMarkForEveryScheme) {
  // An address that names the base's scheme, host and port is marked
  // same-server even where loading it does not mark it (not http).
  RecordingInsertParser p("kestova://h.test/0x00000001");
  // The base and every address use a scheme other than http; only the second A names a different
  // host.
  ASSERT_TRUE(
      p.parse("<body><a href=kestova://h.test/0x0000002a>x</a>"
              "<a href=kestova://o.test/0x0000002b>y</a><img src=kestova://h.test/0x0000002c>"));
  const Lines lines = linkLines(p.links);
  // Two A sources and the IMG's SRC.
  ASSERT_EQ(lines.size(), 3u);
  // The first A names the base's host, so it is marked R over its one byte of content.
  EXPECT_EQ(lines[0].substr(0, 8), "s 0 1 R ");
  EXPECT_EQ(lines[1].substr(0, 8), "s 1 2 A ");
  // Only the close of an A element marks; a link attribute keeps the load's.
  EXPECT_EQ(lines[2].substr(0, 8), "s 6 6 A ");
}

TEST(HtmlInsertLinks, AnchorsStillOpenAtTheEndAndFlushing) {
  RecordingInsertParser p;
  // The anchor starts at 0 because the BODY tag before it keeps nothing.
  ASSERT_TRUE(p.parse("<body><a name=n>abc"));
  // An anchor not yet closed gathers no item; it waits in openAnchors.
  EXPECT_TRUE(p.links.empty());
  ASSERT_EQ(p.openAnchors.count(), 1);
  const OpenAnchor& open = *static_cast<OpenAnchor*>(p.openAnchors.first());
  EXPECT_EQ(open.start, 0);
  // Flushing closes it at the current end of the kept text, so 'abc' gives end 3.
  EXPECT_TRUE(p.flushAnchors());
  EXPECT_TRUE(p.openAnchors.empty());
  EXPECT_EQ(linkLines(p.links), Lines{"d 0 3 n"});

  // Messages are recorded only from here, so only the null pointer's error is seen.
  SgmlMessages messages;
  EXPECT_FALSE(p.closeAnchor(nullptr));
  EXPECT_EQ(messages.lines, Lines{"E:Error: closeAnchor: invalid pointer"});
}

// splitAnchorName returns the id read as hex after the first ';id=' and cuts the value down to the
// part before the first ';'. The rows expect 0 when no id is present, when its digits are not hex
// ('zz'), and when only 'identity=' is found.
TEST(HtmlInsertLinks, SplitAnchorName) {
  struct {
    const char* value;
    const char* name;
    uint32_t id;
  } cases[] = {
      {"intro;id=000000ff", "intro", 0xff},
      {";id=00000010", "", 0x10},
      {"a;b;id=1;id=2", "a", 1},
      {"plain", "plain", 0},
      {"", "", 0},
      {"x;identity=5;id=zz", "x", 0},
  };
  for (const auto& c : cases) {
    RString value(c.value);
    // The name is read from value after this call, so the call must run first; it changes value in
    // place.
    EXPECT_EQ(splitAnchorName(value).value(), c.id) << c.value;
    EXPECT_EQ(zrtest::htmlBytes(value), c.name) << c.value;
  }
}

struct MessageCase {
  const char* input;
  Lines messages;
  Lines links;  // what stays gathered after the failure
};

TEST(HtmlInsertLinks, EveryMessageAndTheParseStops) {
  // A port of '9x' is what makes an address fail to resolve in these rows.
  const MessageCase cases[] = {
      {"<a href=x.html", {"E:Error:2:no end of anchor: <a href=x.html\n"}, {}},
      {"<a href=x.html>x</a", {"E:Error:2:no end of anchor: </a\n"}, {}},
      {"<a title>x", {"E:Error:2:anchor with garbled attributes: <a title>x"}, {}},
      {"<a\thref>", {"E:Error:2:anchor with garbled attributes: <a href>"}, {}},
      {"<a>x", {"E:Error:2:anchor without attributes: <a>x"}, {}},
      {"<a title\tx=y>", {"E:Error:2:anchor without attributes: <a title x=y>"}, {}},
      {"<a href=x.html alt=\"a>b\">c",
       {"E:Error:2:value of 'alt' expected: <a href=x.html alt=\"a>b\">c"},
       {}},
      {"<a ID=1 Title=T>x</a>",
       {"E:Error: anchor without HREF: \n\tid=1\n\ttitle=T", "E:Error: flush: cannot close anchor",
        "E:Error:2:cannot close anchor: </a>"},
       {}},
      {"<a href=\"http://h.test:9x/\">x<a href=y.html>",
       {"E:Error: URL http://h.test:9x/", "E:Error: flush: cannot close anchor"},
       {}},
      {"<frame src=a.html", {"E:Error:2:no end of tag: <frame src=a.html\n"}, {}},
      {"<frame src=a.html src=b.html>",
       {"E:Error:2:tag with multiple SRC attributes: <frame src=a.html src=b.html>"},
       {}},
      {"<area href=a href=b>",
       {"E:Error:2:tag with multiple HREF attributes: <area href=a href=b>"},
       {}},
      {"<img src=a usemap=b\nusemap=c>",
       {"E:Error:2:tag with multiple USEMAP attributes: <img src=a usemap=b usemap=c>"},
       {}},
      {"<fig imagemap=a imagemap=b>",
       {"E:Error:2:tag with multiple IMAGEMAP attributes: <fig imagemap=a imagemap=b>"},
       {}},
      {"<form action=a action=b>",
       {"E:Error:2:tag with multiple ACTION attributes: <form action=a action=b>"},
       {}},
      {"<form script=a script=b>",
       {"E:Error:2:tag with multiple SCRIPT attributes: <form script=a script=b>"},
       {}},
      {"<applet code=a code=b>",
       {"E:Error:2:tag with multiple CODE attributes: <applet code=a code=b>"},
       {}},
      {"<applet codebase=a codebase=b>",
       {"E:Error:2:tag with multiple CODEBASE attributes: <applet codebase=a codebase=b>"},
       {}},
      {"<img alt=\"a>b\" src=x>",
       {"E:Error:2:value of 'alt' expected: <img alt=\"a>b\" src=x>"},
       {}},
      {"<hr \">zz", {"E:Error:2:tag with garbled attributes: <hr \">zz"}, {}},
      {"<applet width=1>\n", {"E:Error:2:APPLET without CODE:<applet width=1>\n"}, {}},
      {"<applet code=a codebase=\"http://h.test:9x/\">",
       {"E:Error:2:URL http://h.test:9x/a.class"},
       {}},
      {"<img src=\"http://h.test:9x/\">", {"E:Error:2:URL http://h.test:9x/"}, {}},
      // The first item of two stays when the second cannot be resolved.
      {"<img src=a.gif usemap=\"http://h.test:9x/\">",
       {"E:Error:2:URL http://h.test:9x/"},
       {"s 4 4 R http://h.test/dir/a.gif type=intag | TagAttr=SRC;"}},
      {"<link rel=x", {"E:Error:2:no end of link: <link rel=x\n"}, {}},
      {"<link rel>", {"E:Error:2:link with garbled attributes: <link rel>"}, {}},
      {"<link href=\">", {"E:Error:2:value of 'href' expected: <link href=\">"}, {}},
      {"<link>", {"E:Error:2:link without attributes: <link>"}, {}},
      {"<link rel=x>", {"E:Error:2:link without HREF attribute: <link rel=x>"}, {}},
      {"<link href=\"http://h.test:9x/\">", {"E:Error:2:URL http://h.test:9x/"}, {}},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.input);
    SgmlMessages messages;
    RecordingInsertParser p;
    // The appended '<b>after</b>' shows whether the parse went on past the failing piece.
    EXPECT_FALSE(p.parse(std::string("<body>\n") + c.input + "<b>after</b>"));
    EXPECT_EQ(messages.lines, c.messages);
    // Only items gathered before the failing piece remain, as with the IMG whose SRC resolved
    // before its USEMAP failed.
    EXPECT_EQ(linkLines(p.links), c.links);
    EXPECT_EQ(p.taken.find("after"), std::string::npos);
    // end() is not called when the parse fails.
    EXPECT_TRUE(p.endCalls.empty());
  }
}

}  // namespace htmlinsertlinks
