// The element parser of direct access: text handed over line by line, never
// a part of a line; a scan that starts at an element and stops at its end.
// Its events against expat's are checked in zrxsequentialparser_test.cpp.
#include "common/exchange/utils/zrxparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/strings.h"
#include "kit/zrxevents.h"

namespace {

using zrtest::ZRXEvent;
using zrtest::ZRXRecorder;

// A Lines holds either the pieces fed to one parser in order or the recorded events as eventLines
// prints them: "S name attributes", "T text" and "E name".
typedef std::vector<std::string> Lines;

// Every piece must return ZRX_WAIT and be consumed entirely, even though text may be held back
// inside the parser. That held-back text comes out with the line feed or end tag of a later piece.
// Start tags report their attributes sorted, with defaults added: ENCODING=BASE64 on CONTENT and
// TYPE=INTERNAL on LINKED.
TEST(ZRXParserTest, HandsOverTextLineByLine) {
  struct Case {
    const char* what;
    Lines pieces;
    Lines events;
  };
  const std::string a = "0000001a:00000001", b = "0000001a:00000002";
  const std::vector<Case> cases = {
      {"a line cut by a piece boundary arrives whole at its line feed",
       {"<PARENTS>\n" + a + " 0000", "001a:00000002\n</PARENTS>"},
       {"S PARENTS", "T " + a + " " + b, "E PARENTS"}},
      {"two lines arrive as two texts, the last at the end tag",
       {"<PARENTS>\n" + a + "\n" + b + "</PARENTS>"},
       {"S PARENTS", "T " + a, "T " + b, "E PARENTS"}},
      {"blank lines and the end of a piece deliver nothing",
       {"<PARENTS>\n\n" + a.substr(0, 5), a.substr(5), "\n\n", "</PARENTS>"},
       {"S PARENTS", "T " + a, "E PARENTS"}},
      {"a piece of only a line feed ends a line",
       {"<CR_OFFSET>\n00000460", "\n", "</CR_OFFSET>"},
       {"S CR_OFFSET", "T 00000460", "E CR_OFFSET"}},
      {"a start tag cut at every place of its attributes",
       {"<LI", "NKED GO", "ID=\"", "0000001a:0000", "0009\" TYPE=\"EXTERNAL\"", "/", ">"},
       {"S LINKED GOID=0000001a:00000009 TYPE=EXTERNAL", "E LINKED"}},
      {"no stop after CONTENT",
       {"<CONTENT SIZE=\"00000000\">\n</CONTENT><LINKED/>"},
       {"S CONTENT ENCODING=BASE64 SIZE=00000000", "E CONTENT", "S LINKED TYPE=INTERNAL",
        "E LINKED"}},
  };
  for (const Case& c : cases) {
    ZRXParser parser;
    Ref<ZRXRecorder> recorder = new ZRXRecorder;
    parser.pushCallback(recorder.ptr());
    for (const std::string& piece : c.pieces) {
      RString input = zrtest::rstring(piece);
      ASSERT_EQ(parser.parse(input), ZRX_WAIT) << c.what;
      EXPECT_EQ(input.length(), 0) << c.what;
    }
    EXPECT_EQ(zrtest::eventLines(recorder->events), c.events) << c.what;
  }
}

// Direct access starts at the "<" of an OBJECT and stops at its end tag:
// the parse ends there and leaves the rest of the piece unread.
TEST(ZRXParserTest, AScanStopsAtTheEndOfItsElement) {
  const std::string object =
      "<OBJECT>\n<VERSION CONTENT=\"TRUE\" GOID=\"0000001a:00000002\">\n<PARENTS>\n"
      "0000001a:00000001 0000001a:00000003</PARENTS>\n</VERSION>\n</OBJECT>\n";
  const std::string after = "<OBJECT>\n</OBJECT>\n</CHILDREN>\n</CONTAINER>\n";
  const std::string text = object + after;
  // cut covers every place inside the object except its first and last byte. The first parse
  // therefore always ends mid-object and waits, and the second must reach </OBJECT> whatever the
  // split.
  for (size_t cut = 1; cut + 1 < object.size(); ++cut) {
    ZRXParser parser;
    Ref<ZRXRecorder> recorder = new ZRXRecorder;
    GOidVector parents;
    // The recorder's answer decides whether parsing goes on. Returning false at the OBJECT end tag
    // is what makes parse return ZRX_STOP. The PARENTS text must arrive as one whole line for
    // readGOidList to yield both GOids at every cut.
    recorder->answer = [&](const ZRXEvent& e) {
      if (e.kind == 'T') {
        EXPECT_TRUE(ZRXCallback::readGOidList(zrtest::rstring(e.text), parents));
      }
      return !(e.kind == 'E' && e.name == "OBJECT");
    };
    parser.pushCallback(recorder.ptr());
    RString first = zrtest::rstring(text.substr(0, cut));
    ASSERT_EQ(parser.parse(first), ZRX_WAIT);
    RString second = zrtest::rstring(text.substr(cut));
    ASSERT_EQ(parser.parse(second), ZRX_STOP);
    // parse consumes text only up to the stop, so the line feed after </OBJECT> and the rest stay
    // in second.
    EXPECT_EQ(zrtest::str(second), "\n" + after);
    ASSERT_EQ(parents.count(), 2) << "cut at " << cut;
    // "0000001a:00000003" compares equal to GOid(3, 0x1a): the part after the colon is the
    // constructor's first argument.
    EXPECT_EQ(parents[1], GOid(3, 0x1a));
    RString more = "<OBJECT>";
    EXPECT_EQ(parser.parse(more), ZRX_STOP);  // final
  }
}

// Each text either closes an element whose start the parser never saw or opens an undefined one
// (NOPE). The error sticks across later calls until reset, after which a fresh OBJECT start just
// waits for more.
TEST(ZRXParserTest, EndTagsOfElementsBeganBeforeTheScanAreErrors) {
  for (const char* text : {"</OBJECT>", "0000001a:00000001</PARENTS>",
                           "<OBJECT></OBJECT></CHILDREN>", "<OBJECT><NOPE>"}) {
    ZRXParser parser;
    RString input = text;
    EXPECT_EQ(parser.parse(input), ZRX_ERROR) << text;
    RString more = "<OBJECT>";
    EXPECT_EQ(parser.parse(more), ZRX_ERROR) << text;
    parser.reset();
    EXPECT_EQ(parser.parse(more), ZRX_WAIT) << text;
  }
}

}  // namespace
