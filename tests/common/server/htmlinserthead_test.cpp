// HtmlInsertParser's head and structure tags: DOCTYPE, TITLE, META, BASE,
// BODY, FRAMESET, SCRIPT, the calls of end() before DOCTYPE, HTML, HEAD and
// TITLE, and every message of these handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/server/htmlinsertparser.h"
#include "kit/htmldoc.h"
#include "kit/htmlinsert.h"

namespace htmlinserthead {

using zrtest::htmlBytes;
using zrtest::linkLines;
using zrtest::RecordingInsertParser;
using zrtest::SgmlMessages;
// Expected message lines, in order.
typedef std::vector<std::string> Lines;

TEST(HtmlInsertHead, DoctypeForms) {
  struct {
    const char* input;
    // What doctypePublicId must hold afterwards; "" where the form keeps no identifier.
    const char* publicId;
  } cases[] = {
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">", "-//W3C//DTD HTML 3.2//EN"},
      {"<!doctype\nhtml\tpublic   \"-//A//B\"  >\n\n", "-//A//B"},
      // A second identifier: the third pattern, which keeps none.
      {"<!DOCTYPE html PUBLIC \"-//A//B\" \"http://x.test/y.dtd\">", ""},
      {"<!DOCTYPE html SYSTEM \"about:legacy\">", ""},
      {"<!DOCTYPE Html \"plain\">", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    SgmlMessages messages;
    RecordingInsertParser p;
    // The stale value shows that every form overwrites the field, with "" when there is no
    // identifier.
    p.doctypePublicId = "stale";
    EXPECT_TRUE(p.parse(c.input));
    EXPECT_EQ(htmlBytes(p.doctypePublicId), c.publicId);
    // Neither the DOCTYPE nor the whitespace after it reaches the text.
    EXPECT_EQ(p.taken, "");
    EXPECT_EQ(messages.lines, Lines{});
  }
}

TEST(HtmlInsertHead, HeadTextsAndWhatStaysInTheText) {
  SgmlMessages messages;
  RecordingInsertParser p;
  ASSERT_TRUE(
      p.parse("<!DOCTYPE HTML PUBLIC \"id\">\n<HTML>\n<HEAD>\n<title>  My\n page </title>\n"
              "<meta name=author content=Me>\n"
              "<meta http-equiv=refresh content=5 name=x context=y name=dropped>\n"
              "<base target=main>\n<nextid n=z1>\n</HEAD>\n"
              "<body bgcolor=white background=bg.gif TEXT=\"#000\">\nHello</body>\n</html>\n"));
  // Spaces at the ends are cut and the inner newline becomes a space: "  My\n page " gives "My
  // page".
  EXPECT_EQ(htmlBytes(p.title), "My  page");
  // Each pair starts a line. http-equiv gets the HTTPEquiv= prefix and its content; the second
  // name is dropped, and x takes the value y.
  EXPECT_EQ(htmlBytes(p.metaText), "\nauthor=Me\nHTTPEquiv=refresh=5\nx=y");
  // Attribute names are lowercased ("TEXT" becomes text); background is taken out as a link
  // instead.
  EXPECT_EQ(htmlBytes(p.bodyAttributes), "\nBody=bgcolor=white\nBody=text=#000");
  EXPECT_EQ(htmlBytes(p.baseTarget), "main");
  EXPECT_EQ(htmlBytes(p.doctypePublicId), "id");
  // Everything before the body's content is consumed; the rest stays as it is.
  EXPECT_EQ(p.taken, "Hello</body>\n</html>\n");
  EXPECT_EQ(linkLines(p.links), Lines{"s 0 0 R http://h.test/dir/bg.gif type=background"});
  // Only BASE reports; NEXTID is dropped silently.
  EXPECT_EQ(messages.lines, Lines{"M:BASE: TARGET main"});
  EXPECT_EQ(p.frameState, 1);
  // 0 without a script in the head.
  EXPECT_EQ(p.headLength, 0);
  // end() before DOCTYPE, HTML, HEAD and TITLE, then at the end.
  EXPECT_EQ(p.endCalls, (std::vector<bool>{false, false, false, false, true}));
}

TEST(HtmlInsertHead, RestsAfterHeadTags) {
  // What follows a dropped tag is text: kept with a warning on its own line;
  // META and BASE keep theirs silently.
  SgmlMessages messages;
  RecordingInsertParser p;
  ASSERT_TRUE(
      p.parse("<html>\n\n stray\n<meta name=a content=b> m<base target=t>\tb"
              "</title>x"));
  // Whitespace before each rest is cut: " m" gives m and "\tb" gives b. Only the rests of dropped
  // tags (the html tag and </title>) raise a warning.
  EXPECT_EQ(p.taken, "stray\nmbx");
  EXPECT_EQ(messages.lines, (Lines{"W:Warning:3:line without tag: stray\n\n", "M:BASE: TARGET t",
                                   "W:Warning:4:line without tag: x\n"}));
}

TEST(HtmlInsertHead, BaseMovesWhereLinksResolve) {
  {
    SgmlMessages messages;
    RecordingInsertParser p;
    p.setLocalFileBase(true);
    ASSERT_TRUE(p.parse("<base href=file:/tmp/><body><a href=x.html>x</a>"));
    EXPECT_EQ(messages.lines, (Lines{"M:BASE: file:/tmp/", "M:SPECIAL BASE: /"}));
    EXPECT_EQ(linkLines(p.links), Lines{"s 0 1 R http://h.test/x.html"});
  }
  {
    SgmlMessages messages;
    RecordingInsertParser p;
    ASSERT_TRUE(p.parse("<base href=file:/tmp/>"));
    // Without a local file base, the file: URI is kept as given.
    EXPECT_EQ(htmlBytes(p.baseURI.toString()), "file:/tmp/");
  }
  {
    SgmlMessages messages;
    RecordingInsertParser p;
    // The unknown attribute only warns; href still sets the base, so i.gif resolves under dir/a/.
    ASSERT_TRUE(p.parse("<base lang=en href=a/><body><img src=i.gif>"));
    EXPECT_EQ(messages.lines, (Lines{"W:Warning:1:unknown attribute 'lang': <base lang=en href=a/>",
                                     "M:BASE: a/"}));
    EXPECT_EQ(linkLines(p.links),
              Lines{"s 4 4 R http://h.test/dir/a/i.gif type=intag | TagAttr=SRC;"});
  }
}

TEST(HtmlInsertHead, FramesetsScriptsAndContent) {
  SgmlMessages messages;
  RecordingInsertParser p;
  ASSERT_TRUE(p.parse("<head><script>x = 1;</script>\n</head><frameset rows=2><frameset>"));
  // The head's kept text "<script>x = 1;</script>\n" is 8+6+9+1 = 24 bytes.
  EXPECT_EQ(p.headLength, 24);
  // Each FRAMESET raises frameState: two give 2.
  EXPECT_EQ(p.frameState, 2);
  EXPECT_FALSE(p.inScript);
  EXPECT_EQ(p.taken, "<script>x = 1;</script>\n<frameset rows=2><frameset>");
  EXPECT_EQ(messages.lines, Lines{});

  // A tag without a handler inside a script starts the content: the count
  // stops there.
  RecordingInsertParser q;
  ASSERT_TRUE(q.parse("<script>if (a<b) x</script>"));
  EXPECT_TRUE(q.contentStarted);
  // "<b" has no handler and starts the content: "<script>if (a" is 8+5 = 13 bytes.
  EXPECT_EQ(q.headLength, 13);
}

TEST(HtmlInsertHead, EndFirstAndItsFalseAnswer) {
  const char* const calling[] = {"<!DOCTYPE html PUBLIC \"x\">", "<html>", "<head>",
                                 "<title>T</title>"};
  for (const char* input : calling) {
    SCOPED_TRACE(input);
    SgmlMessages messages;
    RecordingInsertParser p;
    // The first end() call answers false.
    p.failEndAt = 0;
    // The comment comes first, so end() is called only at the tag, after the comment was taken.
    EXPECT_FALSE(p.parse(std::string("<!-- c -->") + input));
    EXPECT_EQ(p.endCalls, std::vector<bool>{false});
    EXPECT_EQ(messages.lines, Lines{});
    EXPECT_EQ(htmlBytes(p.title), "");
    EXPECT_EQ(p.taken, "<!-- c -->");
  }
  const char* const notCalling[] = {
      "</head>",    "<meta name=a content=b>", "<base target=x>", "<body>",
      "<frameset>", "<script></script>",       "</title>"};
  for (const char* input : notCalling) {
    SCOPED_TRACE(input);
    SgmlMessages messages;
    RecordingInsertParser p;
    EXPECT_TRUE(p.parse(input));
    EXPECT_EQ(p.endCalls, std::vector<bool>{true});
  }
}

struct MessageCase {
  const char* input;
  Lines messages;
};

TEST(HtmlInsertHead, EveryMessageAndTheParseStops) {
  const MessageCase cases[] = {
      {"<!DOCTYPE html", {"E:Error:2:no end of DOCTYPE: <!DOCTYPE html\n"}},
      {"<!DOCTYPE foo\nPUBLIC \"x\">",
       {"E:Error:2:document type foo not supported: <!DOCTYPE foo PUBLIC \"x\">"}},
      {"<!DOCTYPE HTMLX PUBLIC \"x\" \"y\">",
       {"E:Error:2:document type htmlx not supported: <!DOCTYPE HTMLX PUBLIC \"x\" \"y\">"}},
      {"<!DOCTYPE>", {"E:Error:2:can't process DOCTYPE: <!DOCTYPE>"}},
      {"<!DOCTYPE html>", {"E:Error:2:can't process DOCTYPE: <!DOCTYPE html>"}},
      {"<html", {"E:Error:2:no end of tag: <html\n"}},
      {"<head", {"E:Error:2:no end of tag: <head\n"}},
      {"</head", {"E:Error:2:no end of tag: </head\n"}},
      {"</title", {"E:Error:2:no end of tag: </title\n"}},
      {"<nextid", {"E:Error:2:no end of tag: <nextid\n"}},
      {"<body", {"E:Error:2:no end of tag: <body\n"}},
      {"<frameset", {"E:Error:2:no end of tag: <frameset\n"}},
      {"<head><style>p{}</style>\n</head>", {"E:Error:3:unexpected end of header: </head>\n"}},
      {"<title", {"E:Error:2:no end of title: <title\n"}},
      {"<meta name=a", {"E:Error:2:no end of meta: <meta name=a\n"}},
      {"<meta name>", {"E:Error:2:meta with garbled attributes: <meta name>"}},
      {"<meta name=\"a>\">", {"E:Error:2:value of 'name' expected: <meta name=\"a>\">"}},
      {"<meta content=5>", {"E:Error:2:meta: content without attribute: <meta content=5>"}},
      {"<meta CharSet=x>", {"E:Error:2:meta: unknown or garbled attributes: charset"}},
      {"<meta name=x\tlang=y>",
       {"E:Error:2:meta: unknown or garbled attributes: <meta name=x lang=y>"}},
      {"<meta>", {"E:Error:2:meta without attributes: <meta>"}},
      {"<meta name=x>", {"E:Error:2:meta without attributes: <meta name=x>"}},
      {"<base href=a", {"E:Error:2:no end of base: <base href=a\n"}},
      {"<base href>", {"E:Error:2:BASE with garbled attributes: <base href>"}},
      {"<base target=\">", {"E:Error:2:value of 'target' expected: <base target=\">"}},
      {"<base href=\"http://h.test:9x/\">",
       {"M:BASE: http://h.test:9x/", "E:Error:2:set local base"}},
      {"<base>", {"E:Error:2:BASE without attributes: <base>"}},
      {"<body>\n<BODY>", {"E:Error:3:two BODY-Tags or mixed with FRAMESET-tag: <BODY>\n"}},
      {"<frameset><body>", {"E:Error:2:two BODY-Tags or mixed with FRAMESET-tag: <body>\n"}},
      {"<body><frameset>", {"E:Error:2:mixed tags FRAMESET and BODY <frameset>\n"}},
      {"<body bgcolor>", {"E:Error:2:BODY tag with garbled attributes: <body bgcolor>"}},
      {"<body text=\">", {"E:Error:2:value of 'text' expected: <body text=\">"}},
      {"<body background=\"http://h.test:9x/\">", {"E:Error:2:URL http://h.test:9x/"}},
      {"<script>x<script>", {"E:Error:2:SCRIPT nested: <script>\n"}},
      {"</script>", {"E:Error:2:unexpected end of SCRIPT: </script>\n"}},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.input);
    SgmlMessages messages;
    RecordingInsertParser p;
    EXPECT_FALSE(p.parse(std::string("\n") + c.input + "<b>after</b>"));
    EXPECT_EQ(messages.lines, c.messages);
    EXPECT_EQ(p.taken.find("after"), std::string::npos);
    // A failed parse never makes the final end(true) call.
    for (bool atEnd : p.endCalls) EXPECT_FALSE(atEnd);
  }
}

}  // namespace htmlinserthead
