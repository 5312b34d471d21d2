// The sequential parser: its events against expat's for the same files cut
// into pieces anywhere, the element parser of direct access against the same
// reference, the reading of tags and text at piece boundaries, the stop
// after CONTENT with the kept rest, and a nested call from a callback.
#include "common/exchange/utils/zrxsequentialparser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/exchange/utils/zrbase64filter.h"
#include "common/exchange/utils/zrxparser.h"
#include "common/exchange/utils/zrxul32.h"
#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/strings.h"
#include "kit/sweep.h"
#include "kit/zrxevents.h"

namespace {

using zrtest::ZRXEvent;
using zrtest::ZRXRecorder;

// One entry per piece of input or per recorded event line, as compared by difference.
typedef std::vector<std::string> Lines;

// Feeds pieces in the parser's calling order: each piece while ZRX_WAIT
// comes back, then empty calls while input is kept. The last status.
ZRXSequentialParserStatus feed(ZRXSequentialParser& parser, const Lines& pieces) {
  // Starting at ZRX_WAIT makes an empty list of pieces, with nothing kept, report ZRX_WAIT.
  ZRXSequentialParserStatus status = ZRX_WAIT;
  for (const std::string& piece : pieces) {
    RString input = zrtest::rstring(piece);
    status = parser.parseString(input);
    if (status != ZRX_WAIT) return status;
  }
  // After the last piece, empty calls let the parser work through input it kept back, such as the
  // rest after a CONTENT end tag. They stop once nothing is kept or a status other than ZRX_WAIT
  // comes back.
  while (parser.hasBufferedInput()) {
    // An empty RString gives the parser no new bytes, so it goes on only with what it kept.
    RString input;
    status = parser.parseString(input);
    if (status != ZRX_WAIT) return status;
  }
  return status;
}

// The direct-access parser fed the same pieces.
ZRXSequentialParserStatus feed(ZRXParser& parser, const Lines& pieces) {
  // Unlike the sequential feed, this one has no draining loop: the element parser is only given
  // the pieces.
  ZRXSequentialParserStatus status = ZRX_WAIT;
  for (const std::string& piece : pieces) {
    RString input = zrtest::rstring(piece);
    status = parser.parse(input);
    if (status != ZRX_WAIT) return status;
  }
  return status;
}

// Builds a fresh parser of either kind, registers a recorder as its only callback, feeds the
// pieces and returns the recorded events. A null status pointer skips reporting the last status.
template <class Parser>
std::vector<ZRXEvent> eventsOf(const Lines& pieces, ZRXSequentialParserStatus* status = nullptr) {
  Parser parser;
  // The Ref keeps the recorder alive past the parse; the parser is handed only the raw pointer.
  Ref<ZRXRecorder> recorder = new ZRXRecorder;
  parser.pushCallback(recorder.ptr());
  const ZRXSequentialParserStatus s = feed(parser, pieces);
  if (status) *status = s;
  return recorder->events;
}

// Cuts s into pieces of random sizes from 1 to most.
Lines randomPieces(const std::string& s, uint32_t seed, size_t most) {
  // The seed fixes the cutting, so a failing seed and size give the same pieces again.
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> size(1, most);
  Lines out;
  for (size_t at = 0; at < s.size();) {
    // The last draw is clipped to what remains, so the pieces cover s exactly and an empty s gives
    // no pieces. For 10 bytes with most 4 and draws 4, 4, 3, the pieces are 4, 4 and 2 bytes.
    const size_t n = std::min(size(random), s.size() - at);
    out.push_back(s.substr(at, n));
    at += n;
  }
  return out;
}

// Splits at line feeds. Text after the last line feed is dropped, so "a\nb" gives only "a"; the
// script's output is expected to end each line with one.
Lines linesOf(const std::string& text) {
  Lines out;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    out.push_back(text.substr(from, end - from));
  return out;
}

// The file's events as expat reports them, after xmllint found it well
// formed (told through the declaration that the bytes are Latin-1).
Lines expatEvents(const std::string& path) {
  // xmllint reads the bytes from stdin after sed adds the encoding to a first line ending in "?>".
  // EXPECT rather than ASSERT lets the events still be returned when either command fails.
  std::string output;
  EXPECT_EQ(zrtest::runShell(
                "sed '1s/?>$/ encoding=\"ISO-8859-1\"?>/' " + path + " | xmllint --noout - 2>&1",
                &output),
            0)
      << output;
  // The script prints one event per line. Its output overwrites xmllint's, which has already been
  // checked.
  EXPECT_EQ(zrtest::runShell(std::string(UTILS_TEST_DIR) + "/expat_events.py " + path, &output), 0);
  return linesOf(output);
}

// "" when the lines are equal, else the first place where they differ.
std::string difference(const Lines& got, const Lines& expected) {
  // Runs to the longer list, and the shorter side reads "(none)", so a missing or extra event is
  // reported too. With 3 events got and 4 expected, it gives "event 3: got (none), expected " and
  // the fourth line.
  for (size_t i = 0; i < got.size() || i < expected.size(); ++i) {
    const std::string g = i < got.size() ? got[i] : "(none)";
    const std::string e = i < expected.size() ? expected[i] : "(none)";
    if (g != e) return "event " + std::to_string(i) + ": got " + g + ", expected " + e;
  }
  return "";
}

// A base64 body with a line feed inside. It is used as CONTENT text in kSmallFile and in the
// nested-call tests, where the first piece ends after its first four characters "ACVK".
const std::string kBase64 =
    "ACVKb5S53gMoTXKXvOEGK1B1mr/kCS5TeJ3C5wwxVnugxeoPNFl+o8jtEjdcgabL8BU6X4SpzvMY\nPQ==";

// Every element kind a saved configuration holds, with blanks around "=", a
// line feed between attributes, escaped values and a Latin-1 byte.
const std::string kSmallFile =
    "<?xml version=\"1.0\"?>\n"
    "<ZRX>\n"
    "<CONFIGURATION CID=\"0000001a\" MAJOR=\"00000001\" MINOR=\"00000000\">\n"
    "<CONTENTS AUTH_OBJECT_MODE=\"LIST\" DATE=\"2026/12/15 01:30:00\" OBJECT_MODE=\"PARTIAL\" "
    "TYPE=\"INCREMENTAL\" VERSION_MODE=\"ALL\">\n"
    "<FILES>\n"
    "<FILE DATE = \"2026/12/14 23:00:00\" NAME=\"ZRConfiguration_00000019.zrx\" "
    "TYPE=\"COMPLETE\"/>\n"
    "</FILES>\n"
    "<USERS>\n"
    "anna bob</USERS>\n"
    "</CONTENTS>\n"
    "<AUTHENTICATION>\n"
    "<USER>\n"
    "<AUTH_OBJECT CONTENT=\"TRUE\" GOID=\"0000001a:00000100\">\n"
    "<ATTRIBUTE NAME=\"UName\" VALUE=\"anna\"/>\n"
    "</AUTH_OBJECT>\n"
    "</USER>\n"
    "</AUTHENTICATION>\n"
    "<OUTLINE>\n"
    "<CONTAINER>\n"
    "<OBJECT>\n"
    "<VERSION CONTENT=\"TRUE\" GOID=\"0000001a:00000001\">\n"
    "<CHILD_DOCUMENTS>\n"
    "0000001a:00000002 0000001a:00000003 0000001a:00000004 0000001a:00000005\n"
    "0000001a:00000006</CHILD_DOCUMENTS>\n"
    "<PARENTS>\n"
    "</PARENTS>\n"
    "<META>\n"
    "<ATTRIBUTE NAME=\"Title\" VALUE=\"en:a&#60;b &#38;&#38; c&#62;d &#34;q&#34; &#38;#60; / "
    "\xe9\"/>\n"
    "<ATTRIBUTE NAME=\"Name\" VALUE=\"top\"/>\n"
    "</META>\n"
    "</VERSION>\n"
    "</OBJECT>\n"
    "<CHILDREN>\n"
    "<OBJECT>\n"
    "<VERSION_HISTORY>\n"
    "<HISTORY_OBJECT GOID=\"0000001a:00000003\" MAJOR=\"00000001\" MINOR=\"00000000\"/>\n"
    "</VERSION_HISTORY>\n"
    "<VERSION CONTENT=\"TRUE\" GOID=\"0000001a:00000002\" MAJOR=\"00000001\" MINOR=\"00000001\">\n"
    "<PARENTS>\n"
    "0000001a:00000001</PARENTS>\n"
    "<CONTENT ENCODING=\"BASE64\" SIZE=\"0000003a\" TYPE=\"text/plain\">\n" +
    kBase64 +
    "</CONTENT>\n"
    "</VERSION>\n"
    "</OBJECT>\n"
    "<LINKED GOID=\"0000001a:00000009\" TYPE=\"EXTERNAL\"/>\n"
    "</CHILDREN>\n"
    "</CONTAINER>\n"
    "</OUTLINE>\n"
    "<TRAILER>\n"
    "<INDEX KEY=\"GOID\" TYPE=\"BINARYTREE\" VALUE=\"OFFSET\">\n"
    "0000001a:00000001 00000123 00000000 00000000\n"
    "</INDEX>\n"
    "<CROSS_REFERENCES>\n"
    "<REFERENCE INDEX_OFFSET=\"00000400\"\nINDEX_SIZE=\"0000002d\" NAME=\"GOID_OFFSET_INDEX\" "
    "ROOT_OFFSET=\"00000430\"/>\n"
    "</CROSS_REFERENCES>\n"
    "</TRAILER>\n"
    "</CONFIGURATION>\n"
    "<CR_OFFSET>\n"
    "00000460</CR_OFFSET>\n"
    "</ZRX>\n";
// The cuts of kSmallFile that a default run makes.
const size_t kSampledCuts = 400;

// A file of many objects written with the format's classes: escaped values
// with bytes of every kind but control bytes, id lists, and bodies of random
// sizes in base64.
std::string largeFile(uint32_t seed, int32_t objects) {
  // Everything is drawn from one seeded generator, so a seed always gives the same file for both
  // expat and the parsers.
  std::mt19937 random(seed);
  ZRXElementDictionary dictionary;
  std::string out = kZRXDeclaration;
  // Holds the container elements whose end tags are still due. start pushes only elements whose
  // definition is a container, and end writes the innermost one's end tag and pops it.
  std::vector<ZRXElementPtr> open;
  auto start = [&](const char* name, const Lines& attributes) {
    ZRXElementPtr e = new ZRXElement(dictionary.find(name));
    // Attributes come as name, value pairs. The bound i + 1 < size skips a trailing name that has
    // no value.
    for (size_t i = 0; i + 1 < attributes.size(); i += 2)
      e->setAttribute(attributes[i].c_str(), zrtest::rstring(attributes[i + 1]));
    out += zrtest::str(e->startTag());
    if (e->definition()->container()) open.push_back(e);
  };
  auto end = [&] {
    out += zrtest::str(open.back()->endTag());
    open.pop_back();
  };
  // The high word is always 26, so ids read like "0000001a:00000005", matching the CID written
  // below.
  auto id = [&](uint32_t low) {
    return zrtest::str(ZRXUL32::text(26)) + ":" + zrtest::str(ZRXUL32::text(low));
  };
  start("ZRX", {});
  start("CONFIGURATION", {"CID", "0000001a", "MAJOR", "00000001", "MINOR", "00000000"});
  start("OUTLINE", {});
  for (int32_t i = 1; i <= objects; ++i) {
    start("OBJECT", {});
    start("VERSION",
          {"GOID", id(static_cast<uint32_t>(i)), "MAJOR", "00000001", "MINOR", "00000000"});
    start("PARENTS", {});
    // Zero to six parents per object. The ids are random and need not name an object in the file.
    const int32_t parents = static_cast<int32_t>(random() % 7);
    for (int32_t k = 0; k < parents; ++k)
      out += zrtest::str(zrxListItem(id(static_cast<uint32_t>(random())).c_str(), k));
    end();
    start("META", {});
    std::string value;
    const size_t length = random() % 40;
    for (size_t k = 0; k < length; ++k) {
      // Draws bytes 32 to 255, that is 224 values. Byte 127 is turned into '&', so no control byte
      // enters and ampersands reach zrxEscape.
      char c = static_cast<char>(32 + random() % 224);
      value += c == 127 ? '&' : c;
    }
    start("ATTRIBUTE", {"NAME", "Title", "VALUE", zrtest::str(zrxEscape(zrtest::rstring(value)))});
    end();
    std::string body;
    // About one body in three is up to 5999 bytes, the rest under 100. Size 0 is possible and
    // gives an empty CONTENT.
    const size_t size = random() % 3 == 0 ? random() % 6000 : random() % 100;
    // The body takes arbitrary bytes, NUL included, which only reach the file base64-encoded.
    for (size_t k = 0; k < size; ++k) body += static_cast<char>(random());
    Ref<ZRByteString> block = new ZRByteString(body.data(), static_cast<int32_t>(body.size()));
    ZRBase64Filter filter;
    EXPECT_TRUE(filter.encode(block, true));
    // SIZE records the length of the raw body before encoding, in eight hex digits, not the length
    // of the base64 text.
    start("CONTENT", {"SIZE", zrtest::str(ZRXUL32::text(static_cast<uint32_t>(size)))});
    // The encoded bytes go in unescaped, between the CONTENT start and end tags.
    out.append(block->data(), static_cast<size_t>(block->length()));
    end();
    end();
    end();
  }
  while (!open.empty()) end();
  return out;
}

class ZRXSequentialParserTest : public ::testing::Test {
 protected:
  // Writes the file and gives expat's events for it.
  Lines reference(const std::string& bytes) {
    // The same path is used on every call, so within one test each file overwrites the one before.
    const std::string path = dir_.path() + "/file.zrx";
    zrtest::writeFile(path, bytes);
    return expatEvents(path);
  }
  // The fixture is built anew for each test, so every test gets its own directory.
  zrtest::TempDir dir_;
};

TEST_F(ZRXSequentialParserTest, EverySplitOfASmallFileGivesExpatsEvents) {
  // Cut positions run from 0 to the file size inclusive, so an empty first or an empty second
  // piece is among them.
  const Lines expected = reference(kSmallFile);
  ASSERT_GT(expected.size(), 60u);  // else the comparison proves little
  // A seeded sample of the cuts by default (kit/sweep.h; ZR_TEST_WHOLE=1
  // makes every one).
  const std::vector<size_t> cuts =
      zrtest::sampledIndexes(kSmallFile.size() + 1, kSampledCuts, "cuts");
  // Failure messages then tell how many of all possible cuts ran.
  SCOPED_TRACE(zrtest::sweepSetting(cuts.size(), kSmallFile.size() + 1));
  for (size_t cut : cuts) {
    ZRXSequentialParserStatus status;
    const std::vector<ZRXEvent> events =
        eventsOf<ZRXSequentialParser>({kSmallFile.substr(0, cut), kSmallFile.substr(cut)}, &status);
    // A complete, well-formed file still ends in ZRX_WAIT: the parser never reports the end of the
    // document.
    ASSERT_EQ(status, ZRX_WAIT) << "cut at " << cut;
    ASSERT_EQ(difference(zrtest::xmlEventLines(events), expected), "") << "cut at " << cut;
    // The element parser gets the same two pieces, and status is overwritten with its result.
    ASSERT_EQ(difference(zrtest::xmlEventLines(eventsOf<ZRXParser>(
                             {kSmallFile.substr(0, cut), kSmallFile.substr(cut)}, &status)),
                         expected),
              "")
        << "element parser, cut at " << cut;
    ASSERT_EQ(status, ZRX_WAIT);
  }
}

TEST_F(ZRXSequentialParserTest, LargeFilesInRandomPiecesGiveExpatsEvents) {
  // Each file in pieces of up to 1, 7, 300 and 4096 bytes: a seeded sample
  // of the eight cuttings by default (kit/sweep.h; ZR_TEST_WHOLE=1 makes
  // them all).
  const std::vector<size_t> mosts = {1u, 7u, 300u, 4096u};
  // A cutting index c from 0 to 7 selects both the file and the piece size: c / 4 picks the seed
  // and c % 4 the most. For example, c = 6 is seed 2 with pieces of up to 300 bytes.
  const std::vector<size_t> cuttings = zrtest::sampledIndexes(2 * mosts.size(), 4, "cuttings");
  SCOPED_TRACE(zrtest::sweepSetting(cuttings.size(), 2 * mosts.size()));
  for (uint32_t seed : {1u, 2u}) {
    const std::string file = largeFile(seed, 400);
    const Lines expected = reference(file);
    // 400 objects with base64 bodies keep each file above 200000 bytes.
    ASSERT_GT(file.size(), 200000u);
    for (size_t c : cuttings) {
      if (c / mosts.size() != seed - 1) continue;
      const size_t most = mosts[c % mosts.size()];
      ZRXSequentialParserStatus status;
      const Lines got = zrtest::xmlEventLines(
          eventsOf<ZRXSequentialParser>(randomPieces(file, seed * 31 + most, most), &status));
      EXPECT_EQ(status, ZRX_WAIT);
      EXPECT_EQ(difference(got, expected), "") << "seed " << seed << ", pieces up to " << most;
    }
    // The element parser is checked once per file, whichever cuttings were sampled, with pieces of
    // up to 4096 bytes.
    EXPECT_EQ(difference(zrtest::xmlEventLines(eventsOf<ZRXParser>(randomPieces(file, seed, 4096))),
                         expected),
              "");
  }
}

// How tags and text are read at piece boundaries, and what is refused. The
// events are the recorder's lines, texts as they were handed over.
TEST_F(ZRXSequentialParserTest, ReadsTagsAndTextAsTheFormatSays) {
  // pieces are fed in order and events are compared as eventLines, where split texts stay separate
  // lines; status is the last one returned.
  struct Case {
    const char* what;
    Lines pieces;
    Lines events;
    ZRXSequentialParserStatus status;
  };
  // In the lower-case case, only the names are upper-cased. The value "external" is not in the
  // list, so it is dropped and the default INTERNAL is shown. The erroring cases list the events
  // given before the error.
  const std::vector<Case> cases = {
      {"a start tag cut inside a quoted value",
       {"<OBJECTS><LINKED GOID=\"0000001a:", "00000009\" TYPE=\"EXTER", "NAL\"/></OBJECTS>"},
       {"S OBJECTS", "S LINKED GOID=0000001a:00000009 TYPE=EXTERNAL", "E LINKED", "E OBJECTS"},
       ZRX_WAIT},
      {"an empty element without attributes or blank, cut between / and >",
       {"<OBJECT><PARENTS/", "></OBJECT>"},
       {"S OBJECT", "S PARENTS", "E PARENTS", "E OBJECT"},
       ZRX_WAIT},
      {"text cut after two characters: two parts",
       {"<USERS>ab", "c</USERS>"},
       {"S USERS", "T ab", "T c", "E USERS"},
       ZRX_WAIT},
      {"a piece ending in a line feed hands it over; others are dropped",
       {"<USERS>\nab\n", "c\nd</USERS>"},
       {"S USERS", "T ab\n", "T cd", "E USERS"},
       ZRX_WAIT},
      {"a reference in a value is not decoded",
       {"<ATTRIBUTE NAME=\"N\" VALUE=\"a&#34;b\"/>"},
       {"S ATTRIBUTE NAME=N VALUE=a&#34;b", "E ATTRIBUTE"},
       ZRX_WAIT},
      {"a value holds blanks, line feeds, / and <",
       {"<ATTRIBUTE VALUE=\"a b\nc/d<e\"/>"},
       {"S ATTRIBUTE VALUE=a b\nc/d<e", "E ATTRIBUTE"},
       ZRX_WAIT},
      {"an end tag closes the innermost element whatever its name",
       {"<ZRX><OBJECT></ZRX></FOO>"},
       {"S ZRX", "S OBJECT", "E OBJECT", "E ZRX"},
       ZRX_WAIT},
      {"lower case names are upper-cased and find their definitions",
       {"<linked goid=\"0000001a:00000001\" type=\"external\"/>"},
       {"S LINKED GOID=0000001a:00000001 TYPE=INTERNAL", "E LINKED"},
       ZRX_WAIT},
      {"unknown attributes and list values outside the list are dropped; a single quote is no "
       "quote",
       {"<VERSION FOO=\"1\" CONTENT=\"MAYBE\" GOID='x' MAJOR=\"1\"></VERSION>"},
       {"S VERSION CONTENT=TRUE GOID=1", "E VERSION"},
       ZRX_WAIT},
      {"a value from the file replaces the default; a free name given twice is held twice",
       {"<CONTENT ENCODING=\"QP\" SIZE=\"1\" SIZE=\"2\"></CONTENT>"},
       {"S CONTENT ENCODING=QP SIZE=1 SIZE=2", "E CONTENT"},
       ZRX_WAIT},
      {"the xml line opens ?XML beneath the root",
       {"<?xml version=\"1.0\"?>\n<ZRX>\n</ZRX>\n"},
       {"S ?XML", "S ZRX", "E ZRX", "T \n"},
       ZRX_WAIT},
      {"after CONTENT the rest is kept and parsed by the next call",
       {"<VERSION><CONTENT SIZE=\"00000000\">\n</CONTENT><LINKED/>", "</VERSION>"},
       {"S VERSION CONTENT=TRUE", "S CONTENT ENCODING=BASE64 SIZE=00000000", "E CONTENT",
        "S LINKED TYPE=INTERNAL", "E LINKED", "E VERSION"},
       ZRX_WAIT},
      {"an end tag with no open element", {"<ZRX></ZRX></ZRX>"}, {"S ZRX", "E ZRX"}, ZRX_ERROR},
      {"an unknown element name", {"<ZRX><FOO>"}, {"S ZRX"}, ZRX_ERROR},
      {"the empty name", {"<>"}, {}, ZRX_ERROR},
      {"a comment", {"<ZRX><!-- c --></ZRX>"}, {"S ZRX"}, ZRX_ERROR},
      {"a tab after a name makes it unknown", {"<ZRX\t>"}, {}, ZRX_ERROR},
      {"a > before any element", {"ab>c"}, {}, ZRX_ERROR},
  };
  // Every case gets a fresh parser from eventsOf, so no open element or kept input carries over.
  for (const Case& c : cases) {
    ZRXSequentialParserStatus status;
    const std::vector<ZRXEvent> events = eventsOf<ZRXSequentialParser>(c.pieces, &status);
    EXPECT_EQ(zrtest::eventLines(events), c.events) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
}

TEST_F(ZRXSequentialParserTest, EmptyElementsLeaveTheOpenElementsAsTheyWere) {
  ZRXSequentialParser parser;
  // LINKED and PARENTS are both closed in their own tags, so only ZRX and OBJECTS count as open.
  RString input = "<ZRX><OBJECTS><LINKED GOID=\"0000001a:00000001\"/><PARENTS/>";
  EXPECT_EQ(parser.parseString(input), ZRX_WAIT);
  EXPECT_EQ(parser.openElements(), 2);
}

TEST_F(ZRXSequentialParserTest, ContentEndsTheCallAndKeepsTheRest) {
  ZRXSequentialParser parser;
  Ref<ZRXRecorder> recorder = new ZRXRecorder;
  parser.pushCallback(recorder.ptr());
  // The CONTENT end tag ends the call: input is consumed entirely, while the "\n<PARENTS>" after
  // it is kept inside the parser.
  RString input = "<VERSION><CONTENT SIZE=\"00000003\">\nQUJD\n</CONTENT>\n<PARENTS>";
  EXPECT_EQ(parser.parseString(input), ZRX_WAIT);
  EXPECT_EQ(input.length(), 0);
  EXPECT_TRUE(parser.hasBufferedInput());
  EXPECT_EQ(zrtest::eventLines(recorder->events).back(), "E CONTENT");
  RString more = "\n</PARENTS>";
  // The kept "\n<PARENTS>" is parsed ahead of the new bytes, so PARENTS both opens and closes in
  // this call.
  EXPECT_EQ(parser.parseString(more), ZRX_WAIT);
  EXPECT_FALSE(parser.hasBufferedInput());
  EXPECT_EQ(zrtest::eventLines(recorder->events),
            (Lines{"S VERSION CONTENT=TRUE", "S CONTENT ENCODING=BASE64 SIZE=00000003", "T QUJD",
                   "E CONTENT", "S PARENTS", "E PARENTS"}));
}

// A refusal stops the parse for good: this call and every later one return
// ZRX_STOP; a refused text leaves the input as it was passed in, a refused
// tag leaves it cut after the tag. reset makes the parser usable again.
TEST_F(ZRXSequentialParserTest, ARefusalIsFinalUntilReset) {
  // refused is the event kind the recorder answers false to, and rest is what input holds after
  // the refused call.
  struct Case {
    char refused;
    const char* input;
    const char* rest;
  };
  // Refusing S refuses the USERS start, leaving the input just after that tag. Refusing E refuses
  // the USERS end tag, leaving "<PARENTS>". Refusing T leaves the same rest as refusing S.
  const std::vector<Case> cases = {{'T', "<USERS>ab<PARENTS>", "ab<PARENTS>"},
                                   {'S', "<USERS>ab<PARENTS>", "ab<PARENTS>"},
                                   {'E', "<USERS></USERS><PARENTS>", "<PARENTS>"}};
  for (const Case& c : cases) {
    ZRXSequentialParser parser;
    Ref<ZRXRecorder> recorder = new ZRXRecorder;
    // The lambda captures c by reference; it is used only during this iteration, while c is alive.
    recorder->answer = [&](const ZRXEvent& e) { return e.kind != c.refused; };
    parser.pushCallback(recorder.ptr());
    RString input = c.input;
    EXPECT_EQ(parser.parseString(input), ZRX_STOP) << c.refused;
    EXPECT_EQ(zrtest::str(input), c.rest) << c.refused;
    // The count lets the later call be shown to deliver no event at all.
    const size_t seen = recorder->events.size();
    RString more = "</PARENTS>";
    EXPECT_EQ(parser.parseString(more), ZRX_STOP);
    EXPECT_EQ(recorder->events.size(), seen);
    // Besides clearing the refusal, reset drops the callbacks, so topCallback finds none. The next
    // parse therefore runs with no callback.
    parser.reset();
    ZRXCallbackPtr none;
    EXPECT_FALSE(parser.topCallback(none));
    RString again = "<USERS/>";
    EXPECT_EQ(parser.parseString(again), ZRX_WAIT);
  }
}

// The import's content stream: the callback handed the first text of a
// CONTENT element at the end of a piece parses the next piece itself.
class Puller : public ZRXRecorder {
 public:
  // Must be set before parsing; it is the parser the callback calls back into.
  ZRXSequentialParser* parser = nullptr;
  std::string next;        // the piece the nested call gets
  bool atPieceEnd = true;  // pull only at a text that ends a piece
  // ZRX_CONTINUE means no nested call has run yet.
  ZRXSequentialParserStatus nested = ZRX_CONTINUE;

  // Records the text first, then parses next from inside the callback when next is non-empty and
  // the text is exactly "ACVK", or at any text when atPieceEnd is false. next is cleared before
  // the nested call, so texts handed over during that call pull nothing more.
  bool handleContentCallback(RString& text) override {
    const bool ok = ZRXRecorder::handleContentCallback(text);
    if (!next.empty() && (!atPieceEnd || text == "ACVK")) {
      RString piece = zrtest::rstring(next);
      next.clear();
      nested = parser->parseString(piece);
    }
    return ok;
  }
};

TEST_F(ZRXSequentialParserTest, ACallbackMayParseTheNextPieceItself) {
  // head ends with the line feed after the CONTENT start tag. The first piece then ends four
  // characters into the base64 text, handing "ACVK" over at the piece end.
  const std::string head = "<ZRX><VERSION><CONTENT SIZE=\"0000003a\">\n";
  const std::string tail =
      "</CONTENT><LINKED/></VERSION><PARENTS>\n0000001a:00000001</PARENTS></ZRX>";
  const std::string file = head + kBase64 + tail;
  // The file parsed in one piece, used for the event count below.
  const Lines whole = zrtest::eventLines(eventsOf<ZRXSequentialParser>({file}));
  const std::string first = head + "ACVK";
  const std::string second = file.substr(first.size());

  ZRXSequentialParser parser;
  Ref<Puller> puller = new Puller;
  puller->parser = &parser;
  puller->next = second;
  parser.pushCallback(puller.ptr());
  RString input = zrtest::rstring(first);
  // Both the nested and the outer call return ZRX_WAIT; the nested one went through the CONTENT
  // end tag, and what follows is still kept.
  EXPECT_EQ(parser.parseString(input), ZRX_WAIT);
  EXPECT_EQ(puller->nested, ZRX_WAIT);
  EXPECT_TRUE(parser.hasBufferedInput());
  EXPECT_EQ(zrtest::eventLines(puller->events).back(), "E CONTENT");
  // Empty calls parse the kept rest: LINKED, the VERSION end, PARENTS and ZRX.
  while (parser.hasBufferedInput()) {
    RString empty;
    ASSERT_EQ(parser.parseString(empty), ZRX_WAIT);
  }
  EXPECT_EQ(zrtest::xmlEventLines(puller->events),
            zrtest::xmlEventLines(eventsOf<ZRXSequentialParser>({file})));
  // One line more than the single-piece parse, because the CONTENT text arrives as "ACVK" and the
  // rest, even though the xmlEventLines views compare equal.
  EXPECT_EQ(zrtest::eventLines(puller->events).size(), whole.size() + 1);  // the text in two parts
}

// A stop or an error reached inside the nested call stays the parser's
// status; so does a nested call made while the outer call still had input.
TEST_F(ZRXSequentialParserTest, WhatTheNestedCallEndsInStays) {
  // The piece ends inside the CONTENT text "ACVK", where the Puller pulls by default.
  const std::string first = "<ZRX><CONTENT SIZE=\"00000003\">\nACVK";
  struct Case {
    const char* what;
    std::string next;
    bool refuseEnd;
    bool atPieceEnd;
    ZRXSequentialParserStatus status;
  };
  // The refusal case refuses every end tag, first met inside the nested call. The error case meets
  // the unknown element NOPE there. The third pulls while the outer piece still holds
  // "<PARENTS/></ZRX>".
  const std::vector<Case> cases = {
      {"a refusal inside", "QUJD</CONTENT></ZRX>", true, true, ZRX_STOP},
      {"an error inside", "QUJD<NOPE></ZRX>", false, true, ZRX_ERROR},
      {"a nested call before the outer input is used up", "</CONTENT></ZRX>", false, false,
       ZRX_ERROR},
  };
  for (const Case& c : cases) {
    ZRXSequentialParser parser;
    Ref<Puller> puller = new Puller;
    puller->parser = &parser;
    puller->next = c.next;
    puller->atPieceEnd = c.atPieceEnd;
    if (c.refuseEnd) puller->answer = [](const ZRXEvent& e) { return e.kind != 'E'; };
    parser.pushCallback(puller.ptr());
    // Only for the third case does the outer piece go on past the text, so its nested call happens
    // while outer input is left.
    RString input = zrtest::rstring(c.atPieceEnd ? first : first + "<PARENTS/></ZRX>");
    EXPECT_EQ(parser.parseString(input), c.status) << c.what;
    RString later = "<ZRX/>";
    const size_t seen = puller->events.size();
    // A later call returns the same status and records nothing, so the parser keeps the outcome of
    // the nested call.
    EXPECT_EQ(parser.parseString(later), c.status) << c.what;
    EXPECT_EQ(puller->events.size(), seen) << c.what;
  }
}

TEST_F(ZRXSequentialParserTest, TheVerboseFlagWritesTheEndOfPieceLines) {
  ZRXSequentialParser parser;
  zrtest::StderrCapture capture;
  // verbose_flag is set only around the one call, so other tests write nothing to the captured
  // stderr.
  verbose_flag = 1;
  RString input = "<USERS>ab";
  parser.parseString(input);
  verbose_flag = 0;
  EXPECT_EQ(capture.text(),
            "ZRXSequentialParser::parseElement(): reached end of current input buffer:8\n"
            "ZRXSequentialParser::parseElement(): reset content_\n");
}

}  // namespace
