// The character stream and the HTML parser: events, texts, offsets, the end
// of a document, reuse, traces.
#include "common/server/parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/server/docparser.h"
#include "common/server/htmltags.h"
#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/strings.h"

namespace parser_test {

using zrtest::rstring;
using zrtest::str;

// Turns line feeds into the two characters backslash and n, and puts a backslash before quotes and
// backslashes, so each event fits on one line of an expected string. Tabs and all other bytes pass
// unchanged. For example, a"b followed by a line feed becomes a\"b\n, which is why the cases write
// a tab as a raw tab inside their literals.
std::string esc(const RString& s) {
  std::string out;
  for (int i = 0; i < s.length(); ++i) {
    const char c = s[i];
    if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out;
}

// NAME[attr=value,...] "text" "rawText" "blindText" @offset:line kind keep
std::string describe(const ParserEvent& event) {
  // A glyph is described by its status, text, offset, line and column. This is the only event type
  // that carries a column.
  if (event.type() == ParserEvent::kGlyph) {
    const GlyphEvent& g = static_cast<const GlyphEvent&>(event);
    return "glyph " + std::to_string(g.status()) + " \"" + esc(g.text()) + "\" @" +
           std::to_string(g.offset()) + ":" + std::to_string(g.line()) + " col " +
           std::to_string(g.column());
  }
  // Every event that is not a glyph is cast to TagEvent. Its attributes are listed in the order
  // attributeAt gives them, joined by commas with nothing before the first.
  const TagEvent& t = static_cast<const TagEvent&>(event);
  std::string s = esc(t.name()) + "[";
  for (int32_t i = 0; i < t.attributeCount(); ++i)
    s += (i ? "," : "") + esc(t.attributeAt(i)->name()) + "=" + esc(t.attributeAt(i)->value());
  // The kind is printed as a bare number and keepTag as "keep" or "cut". An expected string
  // therefore pins both values without naming them.
  return s + "] \"" + esc(t.text()) + "\" \"" + esc(t.rawText()) + "\" \"" + esc(t.blindText()) +
         "\" @" + std::to_string(t.offset()) + ":" + std::to_string(t.line()) + " " +
         std::to_string(t.kind()) + (t.keepTag() ? " keep" : " cut");
}

// The table is built once and never deleted. Every parser in every test then points at the same
// live table, whatever order the statics are torn down in.
const HTMLTagTable& table() {
  static const HTMLTagTable* t = new HTMLTagTable;
  return *t;
}

// Every event up to the end; a glyph is taken twice (it must repeat) and
// written once.
std::vector<std::string> drain(Parser& parser) {
  std::vector<std::string> out;
  // The guard caps the loop at 100000 events, so a parser that never reports its end fails the
  // test rather than hanging it.
  for (int guard = 0; guard < 100000; ++guard) {
    ParserEvent* event = parser.getNextEvent();
    // A null event is the normal end of the events. Whatever was collected is returned.
    if (event == nullptr) return out;
    out.push_back(describe(*event));
    // The type is read before the delete, because the event may not be touched after it is freed.
    const bool glyph = event->type() == ParserEvent::kGlyph;
    delete event;
    // A glyph is always the last event described. The next call must give an event with the same
    // description, and draining stops there, so nothing after the repeat is checked.
    if (glyph) {
      ParserEvent* again = parser.getNextEvent();
      EXPECT_NE(again, nullptr);
      if (again != nullptr) {
        EXPECT_EQ(describe(*again), out.back());
      }
      delete again;
      return out;
    }
  }
  // This is reached only when 100000 events came with neither a null nor a glyph.
  ADD_FAILURE() << "no end of events";
  return out;
}

std::vector<std::string> textEvents(const std::string& doc) {
  // The whole document is handed over at once as an RString. No stream stays attached to the
  // parser.
  Parser parser;
  parser.setTagTable(&table());
  parser.setInput(rstring(doc));
  return drain(parser);
}

std::vector<std::string> streamEvents(const std::string& doc) {
  // The stream is declared before the parser, so the parser is destroyed first and never outlives
  // the input it reads.
  std::istringstream in(doc);
  Parser parser;
  parser.setTagTable(&table());
  parser.setInput(in);
  return drain(parser);
}

// The events of doc, which must be the same for a text and a stream input.
std::vector<std::string> eventsOf(const std::string& doc) {
  // The events of the text input are the result. The stream events are only compared with them,
  // and on a mismatch the text events are still returned.
  std::vector<std::string> text = textEvents(doc);
  EXPECT_EQ(streamEvents(doc), text) << "stream and text differ for: " << doc;
  return text;
}

// One case: a description shown on failure, the input, and every event string in order as describe
// writes them.
struct ParserCase {
  const char* what;
  std::string input;
  std::vector<std::string> events;
};

const std::vector<ParserCase>& parserCases() {
  // In each case the last string is either a glyph or the event just before getNextEvent answers
  // null. That last event usually has empty texts and an offset equal to the input length. For
  // example, "<a href=x>" is 10 bytes long, so it ends with @10:1 after the start event at @0:1.
  static const std::vector<ParserCase>* cases = new std::vector<ParserCase>{
      {"lower-case names are looked up in upper case; attribute names keep their case",
       "<a href=x>",
       {"A[href=x] \"<a>\" \"<a href=x>\" \"\" @0:1 3 cut",
        "IGNORED[] \"\" \"\" \"\" @10:1 9 cut"}},
      {"blanks and line breaks between an end tag's name and > end it as </A> does",
       "</A >x</A\n\t>",
       {"~A[] \"</A >\" \"</A >\" \"\" @0:1 3 cut",
        "~A[] \"x</A\\n\t>\" \"x</A\\n\t>\" \"\" @6:2 3 cut",
        "IGNORED[] \"\" \"\" \"\" @12:2 9 cut"}},
      {"anything else after the name, or a blank before it, still ends nothing",
       "</A x></ A>",
       {"IGNORED[] \"</A x></ A>\" \"</A x></ A>\" \"\" @11:1 9 cut"}},
      {"inside XMP its own end tag with a blank before > ends it; another is text",
       "<XMP>a</B >b</XMP >c</XMP>",
       {"XMP[] \"<XMP>\" \"<XMP>\" \"\" @0:1 9 keep",
        "~XMP[] \"a</B >b</XMP >\" \"a</B >b</XMP >\" \"\" @13:1 9 keep",
        "~XMP[] \"c</XMP>\" \"c</XMP>\" \"\" @20:1 9 keep",
        "IGNORED[] \"\" \"\" \"\" @26:1 9 cut"}},
      {"inside XMP other tags are text; the end tag's name is compared in upper case",
       "<XMP><B>x</B></xmp>",
       {"XMP[] \"<XMP>\" \"<XMP>\" \"\" @0:1 9 keep",
        "~XMP[] \"<B>x</B></xmp>\" \"<B>x</B></xmp>\" \"\" @14:1 9 keep",
        "IGNORED[] \"\" \"\" \"\" @19:1 9 cut"}},
      {"an empty tag",
       "<>",
       {"IGNORED[] \"<>\" \"<>\" \"\" @0:1 9 cut", "IGNORED[] \"\" \"\" \"\" @2:1 9 cut"}},
      {"< followed by a character that cannot begin a tag is text; the next < may",
       "< A> a<=b <%= x %> <<B>",
       {"IGNORED[] \"< A> a<=b <%= x %> <<B>\" \"< A> a<=b <%= x %> <<B>\" \"\" @20:1 9 cut",
        "IGNORED[] \"\" \"\" \"\" @23:1 9 cut"}},
      {"< followed by a digit, \".\", \"#\", \":\" or \"_\" is text: the tag after it, the "
       "blanks and line breaks after it and the end tag after it stay as written",
       "1<2</B> v<4, x\n  y<.5<#x<:y<_z<A HREF=q>t</A>",
       {"IGNORED[] \"1<2</B>\" \"1<2</B>\" \"\" @3:1 9 cut",
        "A[HREF=q] \" v<4, x\\n  y<.5<#x<:y<_z<A>\" \" v<4, x\\n  y<.5<#x<:y<_z<A HREF=q>\" \"\" "
        "@30:2 3 cut",
        "~A[] \"t</A>\" \"t</A>\" \"\" @41:2 3 cut", "IGNORED[] \"\" \"\" \"\" @45:2 9 cut"}},
      {"after the first letter those characters stay in the name; </ followed by one still "
       "reads to the next > and ends no element",
       "<H1><x:y.z_1#>a</4>b</4 c <A HREF=q>d</A>",
       {"IGNORED[] \"<H1>\" \"<H1>\" \"\" @0:1 9 cut",
        "IGNORED[] \"<x:y.z_1#>\" \"<x:y.z_1#>\" \"\" @4:1 9 cut",
        "IGNORED[] \"a</4>\" \"a</4>\" \"\" @15:1 9 cut",
        "~A[] \"b</4 c <A HREF=q>d</A>\" \"b</4 c <A HREF=q>d</A>\" \"\" @37:1 3 cut",
        "IGNORED[] \"\" \"\" \"\" @41:1 9 cut"}},
      {"DOCTYPE: the ! is skipped, the words are attributes; no value, no attribute",
       "<!DOCTYPE HTML PUBLIC \"a\">",
       {"DOCTYPE[] \"<!DOCTYPE \" \"<!DOCTYPE HTML PUBLIC \\\"a\\\">\" \"\\\"a\\\">\" @0:1 8 cut",
        "IGNORED[] \"\" \"\" \"\" @26:1 9 cut"}},
      {"<- opens a comment too; the comment keeps its opener as written and the text "
       "before it stays",
       "x<-- y -->z",
       {"!--[] \"x\" \"x<-- y -->\" \"<-- y -->\" @10:1 -1 cut",
        "IGNORED[] \"z\" \"z\" \"\" @11:1 9 cut"}},
      {"<!- not followed by - opens no comment: the tag is named as written; <- so followed "
       "is text",
       "a<-0>b<!-x>c",
       {"IGNORED[] \"a<-0>b<!-x>\" \"a<-0>b<!-x>\" \"\" @6:1 9 cut",
        "IGNORED[] \"c\" \"c\" \"\" @12:1 9 cut"}},
      {"<- followed by a blank is text: the text and the link after it stay as written",
       "x <- 5 and <A HREF=q>t</A>",
       {"A[HREF=q] \"x <- 5 and <A>\" \"x <- 5 and <A HREF=q>\" \"\" @11:1 3 cut",
        "~A[] \"t</A>\" \"t</A>\" \"\" @22:1 3 cut", "IGNORED[] \"\" \"\" \"\" @26:1 9 cut"}},
      {"<-> is text, not a tag read to the next >",
       "A <-> B<B>",
       {"IGNORED[] \"A <-> B<B>\" \"A <-> B<B>\" \"\" @7:1 9 cut",
        "IGNORED[] \"\" \"\" \"\" @10:1 9 cut"}},
      {"<- before a name character is text; <-- still opens a comment ending at its first ->",
       "<-x y<--x-->z<B>",
       {"!--[] \"<-x y\" \"<-x y<--x-->\" \"<--x-->\" @12:1 -1 cut",
        "IGNORED[] \"z<B>\" \"z<B>\" \"\" @13:1 9 cut", "IGNORED[] \"\" \"\" \"\" @16:1 9 cut"}},
      {"<- before < is text and the < begins a tag",
       "<-<B>x",
       {"IGNORED[] \"<-<B>\" \"<-<B>\" \"\" @2:1 9 cut", "IGNORED[] \"x\" \"x\" \"\" @6:1 9 cut"}},
      {"<- that ends the input is text",
       "x <-",
       {"IGNORED[] \"x <-\" \"x <-\" \"\" @4:1 9 cut"}},
      {"<- after a title's text is text; the title's end tag still ends it",
       "<TITLE>a <- b</TITLE>",
       {"TITLE[INFOTEXT=a ] \"<TITLE>a \" \"<TITLE>a \" \"\" @0:1 12 cut",
        "~TITLE[] \"<- b</TITLE>\" \"<- b</TITLE>\" \"\" @13:1 12 cut",
        "IGNORED[] \"\" \"\" \"\" @21:1 9 cut"}},
      {"- after a name character belongs to the tag name",
       "<my-elem>x</my-elem>",
       {"IGNORED[] \"<my-elem>\" \"<my-elem>\" \"\" @0:1 9 cut",
        "IGNORED[] \"x</my-elem>\" \"x</my-elem>\" \"\" @20:1 9 cut"}},
      {"<? runs to the next > and is kept as written, as a comment",
       "<?xml version=\"1.0\"?>\n<B>",
       {"!--[] \"\" \"<?xml version=\\\"1.0\\\"?>\" \"<?xml version=\\\"1.0\\\"?>\" @21:2 -1 cut",
        "IGNORED[] \"\\n<B>\" \"\\n<B>\" \"\" @22:2 9 cut",
        "IGNORED[] \"\" \"\" \"\" @25:2 9 cut"}},
      {"inside SCRIPT a </ not followed by the element's own name is text",
       "<SCRIPT>s=\"</\"+\"x\";if(a</b){}</SCRIPT><A HREF=q>",
       {"SCRIPT[] \"<SCRIPT>\" \"<SCRIPT>\" \"\" @0:1 13 keep",
        "~SCRIPT[] \"s=\\\"</\\\"+\\\"x\\\";if(a</b){}</SCRIPT>\" "
        "\"s=\\\"</\\\"+\\\"x\\\";if(a</b){}</SCRIPT>\" \"\" @30:1 13 keep",
        "A[HREF=q] \"<A>\" \"<A HREF=q>\" \"\" @38:1 3 cut",
        "IGNORED[] \"\" \"\" \"\" @48:1 9 cut"}},
      {"a comment right after a title's text: the title event keeps its text, the comment "
       "its own",
       "<TITLE>T<!-- c -->y<B>",
       {"TITLE[INFOTEXT=T] \"<TITLE>T\" \"<TITLE>T\" \"\" @0:1 12 cut",
        "!--[] \"\" \"<!-- c -->\" \"<!-- c -->\" @18:1 -1 cut",
        "IGNORED[] \"y<B>\" \"y<B>\" \"\" @19:1 9 cut", "IGNORED[] \"\" \"\" \"\" @22:1 9 cut"}},
      {"a comment ends at its first ->",
       "<!-- a -> b -->",
       {"!--[] \"\" \"<!-- a ->\" \"<!-- a ->\" @9:1 -1 cut",
        "IGNORED[] \" b -->\" \" b -->\" \"\" @15:1 9 cut"}},
      {"<!--> does not end at its >",
       "<!-->x-->y",
       {"!--[] \"\" \"<!-->x-->\" \"<!-->x-->\" @9:1 -1 cut",
        "IGNORED[] \"y\" \"y\" \"\" @10:1 9 cut"}},
      {"a comment at the end of the input keeps its event",
       "x<!-- c -->",
       {"!--[] \"x\" \"x<!-- c -->\" \"<!-- c -->\" @11:1 -1 cut",
        "IGNORED[] \"\" \"\" \"\" @11:1 9 cut"}},
      {"an unclosed comment at the end of the input keeps its event",
       "x<!-- c",
       {"!--[] \"x\" \"x<!-- c\" \"<!-- c\" @1:1 -1 cut", "IGNORED[] \"\" \"\" \"\" @1:1 9 cut"}},
      {"TITLE text: leading blanks skipped, the line feed kept, references not decoded",
       "<TITLE>  My &amp; Title\n</TITLE>",
       {"TITLE[INFOTEXT=My &amp; Title\\n] \"<TITLE>  My &amp; Title\\n</TITLE>\" "
        "\"<TITLE>  My &amp; Title\\n</TITLE>\" \"\" @0:1 12 cut",
        "~TITLE[] \"\" \"\" \"\" @0:2 12 cut", "IGNORED[] \"\" \"\" \"\" @32:2 9 cut"}},
      {"a TITLE not followed by < gives no title event",
       "<TITLE>T",
       {"IGNORED[] \"<TITLE>T\" \"<TITLE>T\" \"\" @8:1 9 cut"}},
      {"references stay as written",
       "a&amp;b<B>",
       {"IGNORED[] \"a&amp;b<B>\" \"a&amp;b<B>\" \"\" @7:1 9 cut",
        "IGNORED[] \"\" \"\" \"\" @10:1 9 cut"}},
      {"a reference ended by another character hands it on",
       "&amp<B>",
       {"IGNORED[] \"&amp<B>\" \"&amp<B>\" \"\" @4:1 9 cut",
        "IGNORED[] \"\" \"\" \"\" @7:1 9 cut"}},
      {"the end inside a quoted value: end of document, then the glyph",
       "<A HREF='x",
       {"IGNORED[] \"<A HREF='x\" \"<A HREF='x\" \"\" @10:1 9 cut",
        "glyph 0 \"attributes\" @10:1 col 10"}},
      {"the end inside a tag outside quotes keeps the tag's bytes as text",
       "x<A HREF=u",
       {"IGNORED[] \"x<A HREF=u\" \"x<A HREF=u\" \"\" @10:1 9 cut"}},
      {"the last character is read like any other",
       "<B>x</B>",
       {"IGNORED[] \"<B>\" \"<B>\" \"\" @0:1 9 cut",
        "IGNORED[] \"x</B>\" \"x</B>\" \"\" @4:1 9 cut", "IGNORED[] \"\" \"\" \"\" @8:1 9 cut"}},
      {"of a repeated attribute the least value",
       "<A HREF=u HREF=a>",
       {"A[HREF=a] \"<A>\" \"<A HREF=u HREF=a>\" \"\" @0:1 3 cut",
        "IGNORED[] \"\" \"\" \"\" @17:1 9 cut"}},
      {"captured attributes in byte order of their names",
       "<A href=u NAME=n>",
       {"A[NAME=n,href=u] \"<A>\" \"<A href=u NAME=n>\" \"\" @0:1 3 cut",
        "IGNORED[] \"\" \"\" \"\" @17:1 9 cut"}},
      {"line feeds leave captured values, not rawText; the event takes the next line",
       "<A HREF='a\nb'>",
       {"A[HREF=ab] \"<A>\" \"<A HREF='a\\nb'>\" \"\" @0:2 3 cut",
        "IGNORED[] \"\" \"\" \"\" @14:2 9 cut"}},
      {"a captured attribute without a value is not delivered",
       "<A HREF>",
       {"A[] \"<A>\" \"<A HREF>\" \"\" @0:1 3 cut", "IGNORED[] \"\" \"\" \"\" @8:1 9 cut"}},
      {"only a trailing blank becomes >",
       "<A\nHREF=u>",
       {"A[HREF=u] \"<A\\n>\" \"<A\\nHREF=u>\" \"\" @0:2 3 cut",
        "IGNORED[] \"\" \"\" \"\" @10:2 9 cut"}},
      {"an end tag without an open element still gives its event",
       "</A>",
       {"~A[] \"</A>\" \"</A>\" \"\" @0:1 3 cut", "IGNORED[] \"\" \"\" \"\" @4:1 9 cut"}},
      {"a Type 5 attribute is captured and kept in double quotes",
       "<AREA HREF=u TARGET=t>",
       {"AREA[HREF=u,TARGET=t] \"<AREA \" \"<AREA HREF=u TARGET=t>\" \"TARGET=\\\"t\\\">\" @0:1 4 "
        "keep",
        "IGNORED[] \"\" \"\" \"\" @22:1 9 cut"}},
      {"TITLE with an attribute: its text keeps the attribute as written",
       "<TITLE LANG=de>T</TITLE>",
       {"TITLE[INFOTEXT=T] \"<TITLE LANG=de>T</TITLE>\" \"<TITLE LANG=de>T</TITLE>\" \"\" @0:1 "
        "12 cut",
        "~TITLE[] \"\" \"\" \"\" @0:1 12 cut", "IGNORED[] \"\" \"\" \"\" @24:1 9 cut"}},
      {"after a TITLE with attributes whose end tag gives no event, the bytes stay in order",
       "<TITLE LANG=de>T</TITLE x>y<B>",
       {"TITLE[INFOTEXT=T] \"<TITLE LANG=de>T</TITLE x>y<B>\" \"<TITLE LANG=de>T</TITLE x>y<B>\" "
        "\"\" @0:1 12 cut",
        "IGNORED[] \"\" \"\" \"\" @27:1 9 cut", "IGNORED[] \"\" \"\" \"\" @30:1 9 cut"}},
      {"a TITLE end tag with a line break before > ends the title",
       "<TITLE>T</TITLE\n>y",
       {"TITLE[INFOTEXT=T] \"<TITLE>T</TITLE\\n>\" \"<TITLE>T</TITLE\\n>\" \"\" @0:1 12 cut",
        "~TITLE[] \"\" \"\" \"\" @0:2 12 cut", "IGNORED[] \"y\" \"y\" \"\" @18:2 9 cut"}},
      {"A captures every attribute through ZR_REM_ATTRS",
       "x<A HREF=u TITLE=t>",
       {"A[HREF=u,TITLE=t] \"x<A>\" \"x<A HREF=u TITLE=t>\" \"\" @1:1 3 cut",
        "IGNORED[] \"\" \"\" \"\" @19:1 9 cut"}},
      {"IMG keeps what it does not list, as written",
       "x<IMG SRC=u ALT='a b'>",
       {"IMG[SRC=u] \"x<IMG \" \"x<IMG SRC=u ALT='a b'>\" \"ALT='a b'>\" @1:1 4 keep",
        "IGNORED[] \"\" \"\" \"\" @22:1 9 cut"}},
      {"a kept attribute without a value",
       "x<IMG ISMAP SRC=u>",
       {"IMG[SRC=u] \"x<IMG \" \"x<IMG ISMAP SRC=u>\" \"ISMAP>\" @1:1 4 keep",
        "IGNORED[] \"\" \"\" \"\" @18:1 9 cut"}},
      {"an unknown tag delivers no attributes",
       "x<FONT SIZE=2>",
       {"IGNORED[] \"x<FONT \" \"x<FONT SIZE=2>\" \"SIZE=2>\" @1:1 9 cut",
        "IGNORED[] \"\" \"\" \"\" @14:1 9 cut"}},
      {"a comment in the middle",
       "x<!-- c -->y",
       {"!--[] \"x\" \"x<!-- c -->\" \"<!-- c -->\" @11:1 -1 cut",
        "IGNORED[] \"y\" \"y\" \"\" @12:1 9 cut"}},
      {"the title event comes after its end tag was read",
       "<TITLE>T</TITLE>",
       {"TITLE[INFOTEXT=T] \"<TITLE>T</TITLE>\" \"<TITLE>T</TITLE>\" \"\" @0:1 12 cut",
        "~TITLE[] \"\" \"\" \"\" @0:1 12 cut", "IGNORED[] \"\" \"\" \"\" @16:1 9 cut"}},
      {"/ after < makes an end tag",
       "<A/><br/>",
       {"~A[] \"<A/>\" \"<A/>\" \"\" @0:1 3 cut", "IGNORED[] \"<br/>\" \"<br/>\" \"\" @4:1 9 cut",
        "IGNORED[] \"\" \"\" \"\" @9:1 9 cut"}},
      {"inside SCRIPT an end tag right after text has the offset of its /; a text "
       "ending in a blank keeps it",
       "<SCRIPT>a<b</SCRIPT> ",
       {"SCRIPT[] \"<SCRIPT>\" \"<SCRIPT>\" \"\" @0:1 13 keep",
        "~SCRIPT[] \"a<b</SCRIPT>\" \"a<b</SCRIPT>\" \"\" @12:1 13 keep",
        "IGNORED[] \" \" \" \" \"\" @21:1 9 cut"}},
      {"SCRIPT ends at its own end tag with a line break before >",
       "<SCRIPT>a</SCRIPT\n><A HREF=u>",
       {"SCRIPT[] \"<SCRIPT>\" \"<SCRIPT>\" \"\" @0:1 13 keep",
        "~SCRIPT[] \"a</SCRIPT\\n>\" \"a</SCRIPT\\n>\" \"\" @10:2 13 keep",
        "A[HREF=u] \"<A>\" \"<A HREF=u>\" \"\" @19:2 3 cut",
        "IGNORED[] \"\" \"\" \"\" @29:2 9 cut"}},
      {"an empty input gives the end of document alone",
       "",
       {"IGNORED[] \"\" \"\" \"\" @0:1 9 cut"}},
  };
  // Like the table, the cases are built once and never freed, and each test reads the same vector.
  return *cases;
}

TEST(Parser, CasesGiveTheirEventsAsTextAndAsStream) {
  // Each case runs twice, once as a text and once as a stream, through eventsOf. A failure names
  // the case's description and its input.
  for (const ParserCase& c : parserCases())
    EXPECT_EQ(eventsOf(c.input), c.events) << c.what << ": " << c.input;
}

TEST(Parser, ASecondInputGivesTheEventsOfANewParser) {
  const std::vector<ParserCase>& cases = parserCases();
  // A single parser is used for every case, so setInput must clear everything left by the previous
  // document, such as held events, line counts and offsets. Otherwise the result would differ from
  // a fresh parser's.
  Parser parser;
  parser.setTagTable(&table());
  for (size_t i = 0; i < cases.size(); ++i) {
    parser.setInput(rstring(cases[i].input));
    // The failure message names the previous input, since leftover state from it is the likely
    // cause. For the first case that name is empty.
    EXPECT_EQ(drain(parser), cases[i].events) << "after " << (i ? cases[i - 1].input : "");
  }
  // The same parser on a stream, after text inputs.
  std::istringstream in(cases[0].input);
  // Switching from text inputs to a stream must also reset the parser. The stream stays alive
  // until the end of the test, after the parser's last read.
  parser.setInput(in);
  EXPECT_EQ(drain(parser), cases[0].events);
}

// Joined rawTexts give back the input, byte for byte: comments of every
// opener, "<?", tag names with "-", TITLE with attributes, raw text.
TEST(Parser, RawTextsJoinedAreTheInput) {
  // The seed is fixed, so every run draws the same 400 documents and a failing round can be
  // reproduced.
  std::mt19937 random(61);
  // The alphabet is made of markup characters and a few letters, digits and punctuation. This
  // makes tags, comments, references and line breaks far more likely than random bytes alone
  // would.
  const std::string alphabet = "<>/!=\"' \n\r\t&;#abAB1.:_xX-?";
  for (int round = 0; round < 400; ++round) {
    std::string doc;
    // Lengths run from 0 to 119 characters, so an empty document is possible.
    const int n = static_cast<int>(random() % 120);
    for (int i = 0; i < n; ++i) {
      char c;
      // About one byte in four is any value from 1 to 255. The do-while draws again until the byte
      // is not NUL, so NUL never appears.
      if (random() % 4 == 0) {
        do c = static_cast<char>(random() % 256);
        while (c == '\0');
      } else {
        c = alphabet[random() % alphabet.size()];
      }
      doc += c;
    }
    // The prefixes are prepended in this order, so a round that matches several gets SCRIPT
    // outermost, then TITLE with LANG, then TITLE. For example, round 35 (35 % 7 == 0 and 35 % 5
    // == 0) starts with "<TITLE LANG=x><TITLE>", and round 0 starts with all three prefixes.
    if (round % 7 == 0) doc = "<TITLE>" + doc;
    if (round % 5 == 0) doc = "<TITLE LANG=x>" + doc;
    if (round % 11 == 0) doc = "<SCRIPT>" + doc;
    // The same document goes through both a text input and a stream input, and each must give back
    // every byte.
    for (bool stream : {false, true}) {
      // The stream is created in both passes, even though only the stream pass reads it.
      std::istringstream in(doc);
      Parser parser;
      parser.setTagTable(&table());
      if (stream)
        parser.setInput(in);
      else
        parser.setInput(rstring(doc));
      std::string joined;
      // The loop ends at a null or at a glyph. A glyph is not a TagEvent, so its text is never
      // joined.
      while (ParserEvent* event = parser.getNextEvent()) {
        if (event->type() == ParserEvent::kGlyph) {
          delete event;
          break;
        }
        const TagEvent* t = static_cast<const TagEvent*>(event);
        joined += str(t->rawText());
        delete event;
      }
      // The assertion stops the test at the first round that loses, doubles or reorders bytes. The
      // message says which input kind failed.
      ASSERT_EQ(joined, doc) << "stream " << stream;
    }
  }
}

TEST(Parser, CommentsOpenedWithTheirMarkKeepTheInputInRawTexts) {
  // The inputs include an unclosed comment at the end ("<!-- e --"), a document that is only an
  // unclosed comment, and comments next to tags and line feeds.
  for (const std::string doc :
       {"a<!-- b -->c<!---->d<!-- e --", "<!-- only", "<B><!-- x --></B><!-- y -->",
        "<A HREF=u><!--\n--></A>\n<!-- z -->"}) {
    std::string joined;
    Parser parser;
    parser.setTagTable(&table());
    parser.setInput(rstring(doc));
    while (ParserEvent* event = parser.getNextEvent()) {
      // Every event is cast to TagEvent without a type check, so these inputs are expected to give
      // no glyph.
      joined += str(static_cast<TagEvent*>(event)->rawText());
      delete event;
    }
    EXPECT_EQ(joined, doc);
  }
}

// A document that ends in a comment keeps it, as a comment event before the
// end of the document, whose text gains nothing.
TEST(Parser, ACommentAtTheEndIsNotLost) {
  // The three events are the B start, the comment and the end of the document.
  const std::vector<std::string> events = eventsOf("<B>x<!-- c -->");
  ASSERT_EQ(events.size(), 3u);
  // The comment event's offset of 14 is the input length, because it is reported only after its
  // closing "-->" was read. The end event shares that offset, and its texts are empty.
  EXPECT_EQ(events[1], "!--[] \"x\" \"x<!-- c -->\" \"<!-- c -->\" @14:1 -1 cut");
  EXPECT_EQ(events[2], "IGNORED[] \"\" \"\" \"\" @14:1 9 cut");
  // A comment in the middle still sets the character after it aside for the
  // next event.
  EXPECT_EQ(eventsOf("<!-- c -->y<B>")[1], "IGNORED[] \"y<B>\" \"y<B>\" \"\" @11:1 9 cut");
}

TEST(Parser, LineFeedsCountLines) {
  EXPECT_EQ(
      eventsOf("a\nb\n<B\n>\n"),
      (std::vector<std::string>{"IGNORED[] \"a\\nb\\n<B\\n>\" \"a\\nb\\n<B\\n>\" \"\" @4:4 9 cut",
                                "IGNORED[] \"\\n\" \"\\n\" \"\" @9:5 9 cut"}));
  // Inside PRE the tab stays as written in both texts. The event's offset of 7 is the '<' of the B
  // after "a" and the tab, counting from the '<' of PRE at 0.
  EXPECT_EQ(eventsOf("<PRE>a\t<B></PRE>x <B>")[1],
            "IGNORED[] \"a\t<B>\" \"a\t<B>\" \"\" @7:1 9 cut");
}

TEST(Parser, OnlyStartTagsOfKnownRowsPointToTheirDescriptors) {
  Parser parser;
  parser.setTagTable(&table());
  // This input gives five events: the A start, the FONT tag, the A end tag, the comment and the
  // end of the document, which carries "x".
  parser.setInput(rstring("<A HREF=u><FONT></A><!-- c -->x"));
  std::vector<const TagAttrSpecList*> specs;
  std::vector<bool> ends;
  while (ParserEvent* event = parser.getNextEvent()) {
    const TagEvent* t = static_cast<const TagEvent*>(event);
    specs.push_back(t->attrSpecs());
    ends.push_back(t->isEndTag());
    delete event;
  }
  // Only the A start tag, whose name is a row of the table, points at that row's attribute list.
  // The unknown FONT tag, the end tag, the comment and the end of the document all give null.
  EXPECT_EQ(specs, (std::vector<const TagAttrSpecList*>{table().find("A")->attrs(), nullptr,
                                                        nullptr, nullptr, nullptr}));
  // Only the third event, the A end tag, reports isEndTag.
  EXPECT_EQ(ends, (std::vector<bool>{false, false, true, false, false}));
}

TEST(Parser, AfterTheEndEveryCallAnswersNone) {
  Parser parser;
  parser.setTagTable(&table());
  parser.setInput(rstring("<B>"));
  // The two drained events are the B tag and the end of the document.
  EXPECT_EQ(drain(parser).size(), 2u);
  // After the end, every further call answers null and the peek answers kNoEventOffset, instead of
  // reporting the end again.
  EXPECT_EQ(parser.getNextEvent(), nullptr);
  EXPECT_EQ(parser.getNextEvent(), nullptr);
  EXPECT_EQ(parser.peekEventOffset(), DocumentParser::kNoEventOffset);
}

TEST(Parser, HeldTitleEventsAreFreed) {
  // Run under the leak checker: a title event never queued is freed with
  // the parser, and when a later TITLE starts.
  {
    Parser parser;
    parser.setTagTable(&table());
    parser.setInput(rstring("<TITLE>never ended"));
    // The title is never closed, so no title event is queued and only the end of the document
    // comes out. The held title event is freed when the parser leaves this scope.
    EXPECT_EQ(drain(parser).size(), 1u);
  }
  Parser parser;
  parser.setTagTable(&table());
  parser.setInput(rstring("<TITLE>held"));
  // This leaves a title event held in the parser when the next input begins.
  drain(parser);
  parser.setInput(rstring("<TITLE>T</TITLE>"));
  // The next input, which starts another TITLE, must give exactly what a fresh parser gives, so
  // nothing from the held title leaks into it.
  EXPECT_EQ(drain(parser), textEvents("<TITLE>T</TITLE>"));
}

TEST(Parser, ATableWithoutTheIgnoredRowIsAProgrammingError) {
  TagTable bare;
  // The table has a row for A only, with no IGNORED row.
  bare.add("A", nullptr, 5, 3, false);
  Parser parser;
  // setTagTable stops the process with an assertion. The expected message is a regular expression,
  // which is why its parentheses are escaped.
  EXPECT_DEATH(parser.setTagTable(&bare),
               "Orbelline assertion failed: Parser::setTagTable\\(\\): the table has no IGNORED "
               "row; file: src/common/server/parser");
}

TEST(Parser, TracesOnlyWhileVerbose) {
  const std::string doc = "x<A HREF=u TITLE=t><IMG SRC=v ALT=a>";
  {
    // With verbosity off, reading the document as text and as a stream writes nothing at all to
    // standard error.
    zrtest::StderrCapture err;
    eventsOf(doc);
    EXPECT_EQ(err.text(), "");
  }
  zrtest::StderrCapture err;
  {
    // Verbosity is raised only inside this block, and only the text input is read while it is
    // raised.
    zrtest::VerboseScope verbose(1);
    textEvents(doc);
  }
  const std::string text = err.text();
  // Each line must appear somewhere in the captured output. Neither their order nor the absence of
  // other lines is checked.
  for (const char* line : {
           "Parser::handle_attribute_name: context_: HREF\n",
           "Parser::handle_attribute_name: bFound = true\n",
           "Parser::handle_attribute_name: current_attribute_:Name=ZR_REM_ATTRS\nType=3\n"
           "AddInfo1=HtmlAttr\nAddInfo2=HREF\n\n",
           "Parser::handle_attribute_value: context_: u\n",
           "Parser::startElement: attr_key: HREF\n",
           "Parser::startElement: attr_value: u\n",
           "Parser::processTagEvent: -------> Tag <-------\n",
           "Parser::processTagEvent: text_buffer_: |x<A |\n",
           "Parser::processTagEvent: no blindText\n",
           "Parser::processTagEvent: no blindtext: add > (space)\n",
           "Parser::processTagEvent: text_buffer_: |x<A>|\n",
           "Parser::processTagEvent: have blindText\n",
           "Parser::processTagEvent: blindtext: add > (space)\n",
           "Parser::processTagEvent: blindText_: |ALT=a>|\n",
           "Parser::processTagEvent: END -------> Tag <------- END\n",
           "Parser::getNextEvent: last event encountered\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

// --- the character stream ---

class RawReader : public DocumentParser {
 public:
  using DocumentParser::readChar;
};

TEST(DocumentParser, TextOffsetsCountFromZeroAndTheEndIsFoundByARead) {
  RawReader reader;
  // Before any input, the reader has none and its peek reports no event.
  EXPECT_FALSE(reader.hasInput());
  EXPECT_EQ(reader.peekEventOffset(), DocumentParser::kNoEventOffset);
  reader.setInput(RString("ab"));
  // The offset counts the characters read, starting at 0 for a text.
  EXPECT_EQ(reader.offset(), 0);
  EXPECT_EQ(reader.readChar(), 'a');
  EXPECT_EQ(reader.offset(), 1);
  EXPECT_EQ(reader.readChar(), 'b');
  EXPECT_EQ(reader.offset(), 2);
  // After the last character the reader is still good and not at its end. The end is found only by
  // the read that fails.
  EXPECT_TRUE(reader.good());
  EXPECT_FALSE(reader.eof());
  // The failed read returns 255, sets eof, clears good, and leaves the offset at 2, the text's
  // length.
  EXPECT_EQ(reader.readChar(), 255);
  EXPECT_FALSE(reader.good());
  EXPECT_TRUE(reader.eof());
  EXPECT_EQ(reader.offset(), 2);
}

TEST(DocumentParser, StreamOffsetsCountFromTheStreamsBeginning) {
  std::istringstream in("abc\xff<B>");
  RawReader reader;
  // The stream is positioned at 2 before it is attached, so offsets start at 2 rather than 0.
  in.seekg(2);
  reader.setInput(in);
  // Attaching the stream measures its size for progress but leaves the stream at position 2.
  EXPECT_EQ(in.tellg(), 2);  // measuring the size moved nothing
  EXPECT_EQ(reader.offset(), 2);
  EXPECT_EQ(reader.readChar(), 'c');
  // readChar returns 255 both for this byte and at the end. Only eof() tells the two apart.
  EXPECT_EQ(reader.readChar(), 0xff);  // a byte like any other
  EXPECT_FALSE(reader.eof());
  EXPECT_EQ(reader.offset(), 4);
  // Read directly by a caller: synchronised again at the next query.
  std::istream* direct = reader.stream();
  ASSERT_EQ(direct, &in);
  EXPECT_EQ(direct->get(), '<');
  EXPECT_EQ(direct->get(), 'B');
  // Two bytes taken directly from the stream still count: the offset of 6 is read back from the
  // stream's position.
  EXPECT_EQ(reader.offset(), 6);
  EXPECT_EQ(reader.readChar(), '>');
  EXPECT_EQ(reader.readChar(), 255);
  EXPECT_TRUE(reader.eof());
  EXPECT_FALSE(reader.good());

  // Events of a parser that starts later carry offsets from the beginning.
  std::istringstream later("xx<B>");
  // The skipped "xx" is counted in offsets, so the B event is at offset 2 and the end is at 5, the
  // stream's full length.
  later.seekg(2);
  Parser parser;
  parser.setTagTable(&table());
  parser.setInput(later);
  EXPECT_EQ(drain(parser), (std::vector<std::string>{"IGNORED[] \"<B>\" \"<B>\" \"\" @2:1 9 cut",
                                                     "IGNORED[] \"\" \"\" \"\" @5:1 9 cut"}));
}

TEST(DocumentParser, PeekingPutsTheEventBack) {
  Parser parser;
  parser.setTagTable(&table());
  parser.setInput(rstring("ab<B>c"));
  // Peeking reads ahead to the first event without consuming it. Its offset of 2 is the '<' of B,
  // after the text "ab".
  EXPECT_EQ(parser.peekEventOffset(), 2);
  ParserEvent* event = parser.getNextEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->offset(), 2);
  // The event is put back unchanged, so the next peek reports the same offset.
  parser.unreadEvent(event);
  EXPECT_EQ(parser.peekEventOffset(), 2);
  delete parser.getNextEvent();
  // With B taken, the next event is the end of the document, at offset 6, the input length.
  EXPECT_EQ(parser.peekEventOffset(), 6);
  // After a null is pushed and one event is taken, the peek reports no event.
  parser.pushEvent(nullptr);
  delete parser.getNextEvent();
  EXPECT_EQ(parser.peekEventOffset(), DocumentParser::kNoEventOffset);
}

// Records the last fraction reported and how many times it was set. The flag is expected to be
// true on every call.
class Progress : public ProgressReporter {
 public:
  // Reports back the last fraction that set stored.
  float current() const override { return shown; }
  void set(float fraction, bool flag) override {
    shown = fraction;
    EXPECT_TRUE(flag);
    ++calls;
  }
  float shown = 0;
  int calls = 0;
};

TEST(DocumentParser, ProgressIsTheShareOfTheInputRead) {
  for (bool stream : {false, true}) {
    // The document is 11 bytes long, and its first event ends with the '>' of B, the 7th byte.
    const std::string doc = "abcd<B>efgh";
    std::istringstream in(doc);
    Parser parser;
    Progress progress;
    parser.setTagTable(&table());
    parser.setProgress(&progress);
    if (stream)
      parser.setInput(in);
    else
      parser.setInput(rstring(doc));
    delete parser.getNextEvent();
    // After the first event, 7 of the 11 bytes have been read, as a text and as a stream.
    EXPECT_FLOAT_EQ(progress.shown, 7.0f / 11.0f) << stream;
    drain(parser);
    // A text counts its characters; a stream counts the read that finds
    // its end too.
    EXPECT_FLOAT_EQ(progress.shown, stream ? 12.0f / 11.0f : 1.0f);
    EXPECT_EQ(progress.calls, stream ? 12 : 11);
  }
}

}  // namespace parser_test
