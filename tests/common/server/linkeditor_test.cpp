// LinkEditor: the search pattern of a selection, the occurrences it finds in
// plain documents (worked cases, and GNU grep over generated texts as the
// oracle), the collected text and position map of HTML documents, and the
// selection form byte for byte and as html5lib reads it.
#include "common/server/linkeditor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/server/linkediteventhandler.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/reasonlog.h"

namespace linkeditortest {
namespace {

using Items = std::vector<std::pair<uint32_t, uint32_t>>;

// Copies exactly length() bytes rather than stopping at the first NUL, so embedded NULs and
// Latin-1 bytes compare byte for byte.
std::string bytes(const RString& s) { return std::string(s.chars(), s.length()); }

// text with its line breaks and tabs visible, for failure messages.
std::string shown(const std::string& text) {
  // Builds a copy in which each line feed becomes the two characters backslash-n and each tab
  // becomes backslash-t; every other byte is kept as it is.
  std::string out;
  for (char c : text)
    out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
  return out;
}
// Passes the explicit size, so a selection such as "a\0b" reaches the editor with all three bytes.
RString rs(const std::string& s) { return RString(s.data(), static_cast<int>(s.size())); }

// The separator searchPattern puts between two words of a selection. In basic regex syntax it is
// one or more of tab, line feed, carriage return, form feed, blank or the text &nbsp;. For
// example, "a  b" becomes "a" followed by W followed by "b".
const std::string W = "\\([\t\n\r\f ]\\|&nbsp;\\)\\{1,\\}";

// Pairs starts[i] with ends[i]. The loop stops at the shorter array, so when the counts differ the
// EXPECT reports it and neither array is read past its end.
Items itemsOf(const ObjIdArray& starts, const ObjIdArray& ends) {
  Items out;
  EXPECT_EQ(starts.count(), ends.count());
  for (int32_t i = 0; i < starts.count() && i < ends.count(); ++i)
    out.push_back({starts[i].value(), ends[i].value()});
  return out;
}

// parse() of a fresh editor; ok receives its answer.
Items search(const std::string& document, const std::string& selection, bool html,
             bool* ok = nullptr) {
  // The two id strings are the ones that form() and kIds below expect in the hidden id fields.
  // Starts are zero-based and ends are exclusive: "x.y" at the front of a document gives {0, 3}.
  LinkEditor editor("0x00000001 0x00000002", "0x00000001 0x00000003");
  ObjIdArray starts, ends;
  // The html flag chooses whether the document is read as HTML (tags dropped from the searched
  // text) or searched as plain bytes.
  const bool answer = editor.parse(rs(document), rs(selection), starts, ends, html);
  if (ok) *ok = answer;
  return itemsOf(starts, ends);
}

TEST(LinkEditorPattern, SelectionsGiveTheirPatterns) {
  const struct {
    std::string selection, pattern;
  } cases[] = {
      // Words split at blanks only; a tab stays inside its word.
      {"x.y", "x\\.y"},
      {"a*", "a\\*"},
      {"  a  ", "a"},
      {"a  b", "a" + W + "b"},
      {"a\tb", "a\tb"},
      {"   ", ""},
      // The seven characters escaped, backslash included.
      {"[x]^$\\", "\\[x\\]\\^\\$\\\\"},
      // Characters the entity encoder writes longer accept either form,
      // whether the selection holds the character or its reference.
      {"Gr\xfc\xdf"
       "e & mehr",
       "Gr\\(\xfc\\|&uuml;\\)\\(\xdf\\|&szlig;\\)e" + W + "\\(&\\|&amp;\\)" + W + "mehr"},
      {"Gr&uuml;&szlig;e &amp; mehr",
       "Gr\\(\xfc\\|&uuml;\\)\\(\xdf\\|&szlig;\\)e" + W + "\\(&\\|&amp;\\)" + W + "mehr"},
      {"&quot;q\"", "\\(\"\\|&quot;\\)q\\(\"\\|&quot;\\)"},
      {"<\xe9>", "\\(<\\|&lt;\\)\\(\xe9\\|&#233;\\)\\(>\\|&gt;\\)"},
      {"&#233;", "\\(\xe9\\|&#233;\\)"},
      // References are decoded once; Latin-1 symbols and the multiplication
      // sign stay as they are.
      {"&amp;lt;", "\\(&\\|&amp;\\)lt;"},
      {"\xa0\xd7", "\xa0\xd7"},
      // References are decoded before escaping: a reference to a pattern
      // character stands for that character alone.
      {"&#92;", "\\\\"},
      {"&#46;&#42;&#91;", "\\.\\*\\["},
  };
  // Each pattern must equal the expected bytes exactly. The selection is streamed as the failure
  // message, so a failing case names itself.
  for (const auto& c : cases)
    EXPECT_EQ(bytes(LinkEditor::searchPattern(rs(c.selection))), c.pattern) << c.selection;
}

TEST(LinkEditorSearch, PlainDocumentsGiveTheOccurrencesAsWritten) {
  const struct {
    std::string document, selection;
    Items items;
  } cases[] = {
      {"x.y xay", "x.y", {{0, 3}}},
      {"aa* a*", "a*", {{1, 3}, {4, 6}}},
      {"a  b,a\tb,a&nbsp;b,a \n&nbsp; b,ab", "a b", {{0, 4}, {5, 8}, {9, 17}, {18, 29}}},
      {"aaa", "aa", {{0, 2}}},
      {"ab ab ab", "ab", {{0, 2}, {3, 5}, {6, 8}}},
      {"Gr\xfc\xdf"
       "e & mehr|Gr&uuml;&szlig;e &amp; mehr|Gr\xfc\xdf"
       "e&nbsp;&amp;\nmehr",
       "Gr\xfc\xdf"
       "e & mehr",
       {{0, 12}, {13, 40}, {41, 62}}},
      {"GR\xdc\xdf"
       "E",
       "gr\xfc\xdf"
       "e",
       {}},  // case matters
  };
  // Occurrences do not overlap: "aaa" with "aa" yields only {0, 2}. In the third case "a b"
  // matches "a  b" (0..4), "a\tb" (5..8), "a&nbsp;b" (9..17) and "a \n&nbsp; b" (18..29). The
  // trailing "ab" does not match, because W needs at least one separator.
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(search(c.document, c.selection, false, &ok), c.items) << c.document;
    EXPECT_TRUE(ok);
  }
}

TEST(LinkEditorSearch, BlankSelectionsAndNulBytesFail) {
  // The ReasonLog collects the records raised while it lives. A blank selection gives the empty
  // pattern, and the parse fails with exactly one error record whose source is LinkEditor.
  zrtest::ReasonLog log;
  bool ok = true;
  EXPECT_TRUE(search("a b", "   ", false, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"E30004:1"});
  EXPECT_EQ(log.sourceNames(), std::vector<std::string>{"LinkEditor"});
  // A NUL byte would cut the pattern: the parse fails without a record of
  // its own, and the process goes on.
  log.clear();
  ok = true;
  // The std::string length constructor keeps the NUL inside the selection instead of ending the
  // literal at it.
  EXPECT_TRUE(search("a b", std::string("a\0b", 3), false, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.lines().empty());
}

// A selection's references stand for their characters alone: a reference
// to a pattern character neither widens the match, nor builds a
// backreference, nor breaks the pattern.
TEST(LinkEditorSearch, ReferencesToPatternCharactersMatchOnlyThemselves) {
  const struct {
    std::string document, selection;
    Items items;
  } cases[] = {
      {"axb a.b", "a&#46;b", {{4, 7}}}, {"aaa a*", "a&#42;", {{4, 6}}},
      {"a\\ [b x", "&#92;", {{1, 2}}},  {"a\\ a[b x", "a&#91;b", {{3, 6}}},
      {"xx x\\1", "\\(x\\)&#92;1", {}}, {"xx \\(x\\)\\1", "&#92;(x&#92;)&#92;1", {{3, 10}}},
      {"^$ x", "&#94;&#36;", {{0, 2}}},
  };
  // Worked case: the selection `\(x\)&#92;1` escapes its own backslashes, so it matches only the
  // literal text `\(x\)\1`, which "xx x\1" lacks. The decoded selection `&#92;(x&#92;)&#92;1` is
  // that same literal text, and it is found at 3..10.
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(search(c.document, c.selection, false, &ok), c.items) << c.selection;
    EXPECT_TRUE(ok) << c.selection;
  }
}

// The pieces the generated texts are made of: letters, Latin-1 letters, the
// characters with references and their references, the characters that the
// pattern escapes.
const char* const kPieces[] = {"a",      "b",      "Q",      "\xe4",    "\xe9",  "\xdf", "\xc4",
                               "&",      "<",      ">",      "\"",      "&amp;", "&lt;", "&gt;",
                               "&quot;", "&auml;", "&#233;", "&szlig;", ".",     "*",    "$",
                               "^",      "[",      "]",      "\\",      "x"};
// Gaps between words. Each holds at least one character or reference that W accepts, and none
// holds a line feed. The grep comparison below relies on that.
const char* const kGaps[] = {" ", "  ", "\t", "\f", "&nbsp;", " &nbsp;\t", "\r"};

// A word is one to three pieces, so it can hold references, escaped characters and Latin-1 bytes
// side by side, for example "&amp;.".
std::string word(std::mt19937& rng) {
  std::string w;
  const int n = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < n; ++i) w += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
  return w;
}

// grep's matches of pattern over text (no line feed in either): start and
// end of each.
Items grepMatches(const zrtest::TempDir& dir, const std::string& pattern, const std::string& text) {
  // LC_ALL=C makes grep work on single bytes, so Latin-1 bytes are plain characters. -z makes NUL
  // the record separator, so the whole text is one record and each printed match ends in NUL. -o
  // prints every match, -b prefixes its byte offset, -G selects basic regex, and -f reads the
  // pattern from the file.
  const std::string textFile = dir.path() + "/text", patternFile = dir.path() + "/pattern";
  zrtest::writeFile(textFile, text);
  zrtest::writeFile(patternFile, pattern);
  std::string out;
  const int status = zrtest::runShell(
      "LC_ALL=C grep -z -o -b -G -f " + patternFile + " " + textFile + " 2>&1", &out);
  // grep exits with 0 when it finds matches and 1 when it finds none; any other status, with the
  // merged stderr, is reported.
  EXPECT_TRUE(status == 0 || status == 1) << status << " " << out;
  Items items;
  // Each entry reads "offset:match\0". Example: for "4:ab\0", colon is 1 and end is 4, so the
  // length is 4-1-1 = 2 and the item is {4, 6}.
  size_t at = 0;
  while (at < out.size()) {
    const size_t colon = out.find(':', at);
    const size_t end = out.find('\0', colon);
    // Output that lacks a colon or a closing NUL, such as an error message, ends the parsing.
    if (colon == std::string::npos || end == std::string::npos) break;
    const uint32_t offset = static_cast<uint32_t>(std::stoul(out.substr(at, colon - at)));
    items.push_back({offset, offset + static_cast<uint32_t>(end - colon - 1)});
    at = end + 1;
  }
  return items;
}

TEST(LinkEditorSearch, GeneratedTextsAgreeWithGrep) {
  // A fixed seed makes every round, and so every failure, repeat the same way.
  std::mt19937 rng(78);
  zrtest::TempDir dir;
  int found = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> words;
    std::string text;
    // Three to 27 words. A gap goes only between words, so the text starts and ends with a word.
    const int n = 3 + static_cast<int>(rng() % 25);
    for (int i = 0; i < n; ++i) {
      words.push_back(word(rng));
      if (i) text += kGaps[rng() % (sizeof kGaps / sizeof *kGaps)];
      text += words.back();
    }
    // A selection of one to three words of the text, joined by blanks.
    const size_t first = rng() % words.size();
    std::string selection;
    for (size_t i = first; i < words.size() && i < first + 1 + rng() % 3; ++i)
      selection += (i == first ? "" : " ") + words[i];
    // The pattern is taken separately because grep must run the very pattern that parse uses,
    // apart from the line-feed change made below.
    std::string pattern = bytes(LinkEditor::searchPattern(rs(selection)));
    ObjIdArray starts, ends;
    LinkEditor editor("", "");
    // parse may fail here only when the pattern is one the regex library rejects. In that case
    // grep, run on empty input, must also reject it, which it signals with exit status 2.
    if (!editor.parse(rs(text), rs(selection), starts, ends, false)) {
      // Only a pattern the library refuses may fail; grep refuses it too.
      std::string out;
      zrtest::writeFile(dir.path() + "/pattern", pattern);
      EXPECT_EQ(
          zrtest::runShell("LC_ALL=C grep -G -f " + dir.path() + "/pattern /dev/null 2>&1", &out),
          2)
          << selection;
      continue;
    }
    // grep takes no line feed in a pattern: its separator class lacks it.
    const std::string cls = "[\t\n\r\f ]";
    // The replacement does not contain cls, so searching again from the same index moves on to the
    // next occurrence.
    for (size_t at = pattern.find(cls); at != std::string::npos; at = pattern.find(cls, at))
      pattern.replace(at, cls.size(), "[\t\r\f ]");
    const Items items = itemsOf(starts, ends);
    EXPECT_EQ(items, grepMatches(dir, pattern, text))
        << "text: " << text << "\nselection: " << selection;
    found += static_cast<int>(items.size());
  }
  // Counted over all 150 rounds. Agreement on texts with almost no matches would say little about
  // the match positions.
  EXPECT_GT(found, 100);  // else the comparison above proved little
}

// The collected text, the raw text and the raw position of every collected
// character (counted from 1).
struct Collected {
  std::string text, raw;
  std::vector<int32_t> positions;
};

// The selection "zz" only makes parse run over the whole document; its occurrences are ignored.
// Every collected position 1..length must have a map entry, and the count check rules out extra
// entries.
Collected collect(const std::string& document) {
  LinkEditor editor("", "");
  ObjIdArray starts, ends;
  editor.parse(rs(document), "zz", starts, ends, true);
  // text() and length() are used here and in the loop below, so the map is checked against the
  // editor's own count.
  Collected c{bytes(editor.text()), bytes(editor.rawText()), {}};
  for (int32_t k = 1; k <= editor.text().length(); ++k) {
    int32_t raw = -1;
    EXPECT_TRUE(editor.positionMap().lookup(k, raw)) << document << " @" << k;
    c.positions.push_back(raw);
  }
  EXPECT_EQ(editor.positionMap().count(), editor.text().length()) << document;
  return c;
}

TEST(LinkEditorHtml, CollectedTextRawTextAndPositions) {
  const struct {
    std::string document, text;
    std::vector<int32_t> positions;
  } cases[] = {
      {"x<B>y</B>z", "xyz", {1, 5, 10}},
      {"a<SCRIPT>b</SCRIPT>c", "ac", {1, 20}},
      {"a<STYLE>p{}</STYLE>c<SCRIPT>", "ac", {1, 20}},  // an unclosed SCRIPT runs to the end
      {"<B><I>", "", {}},
      {"a<!--c-->b", "ab", {1, 10}},
      {"p <A HREF=\"x\" NAME=y>q</A>", "p q", {1, 2, 22}},
      {"&amp;<BR>\n", "&amp;\n", {1, 2, 3, 4, 5, 10}},
      // The last event's text is the rest of the document as written.
      {"<P><IMG SRC=\"i.gif\" ALT=t>  ", "  ", {27, 28}},
  };
  // Worked case: in "x<B>y</B>z", x is raw 1, y raw 5 after the three bytes of "<B>", and z raw
  // 10. In "&amp;<BR>\n" the reference stays undecoded at 1..5, the tag is dropped, and the line
  // feed sits at raw 10.
  for (const auto& c : cases) {
    const Collected got = collect(c.document);
    EXPECT_EQ(got.text, c.text) << c.document;
    EXPECT_EQ(got.positions, c.positions) << c.document;
    // In every case rawText() must reproduce the whole document.
    EXPECT_EQ(got.raw, c.document);
  }
}

TEST(LinkEditorHtml, GeneratedDocumentsMapEveryCharacterToItself) {
  const char* const pieces[] = {"ab",
                                " ",
                                "\n",
                                "<B>",
                                "</B>",
                                "<A HREF=\"/x\">",
                                "</A>",
                                "<!-- c -->",
                                "<SCRIPT>s</SCRIPT>",
                                "&amp;",
                                "<IMG SRC=\"i.gif\" ALT=t>",
                                "<P>",
                                "<STYLE>p</STYLE>",
                                "w\xe9",
                                "<TITLE>t</TITLE>",
                                "a &lt; b",
                                "a<b",
                                "a < b "};
  // Generated documents mix tags, comments, SCRIPT, STYLE and TITLE blocks, references, Latin-1
  // bytes and stray '<' characters.
  std::mt19937 rng(1178);
  for (int round = 0; round < 200; ++round) {
    std::string document;
    const int n = 1 + static_cast<int>(rng() % 20);
    for (int i = 0; i < n; ++i) document += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    const Collected got = collect(document);
    EXPECT_EQ(got.raw, document);
    int32_t previous = 0;
    for (size_t k = 0; k < got.positions.size(); ++k) {
      const int32_t raw = got.positions[k];
      // Positions must rise strictly, stay within the document, and point at the same byte, with
      // raw counted from 1, hence raw - 1. ASSERT ends the whole test at the first bad document.
      ASSERT_GT(raw, previous) << shown(document);
      ASSERT_LE(raw, static_cast<int32_t>(document.size())) << shown(document);
      ASSERT_EQ(got.text[k], document[raw - 1]) << shown(document) << " @" << k;
      previous = raw;
    }
  }
}

TEST(LinkEditorHtml, OccurrencesCountBytesOfTheDocumentAsWritten) {
  // The offsets count document bytes: "ab" inside "<B>ab</B>" is 3..5, and the plain "ab" after
  // the blank is 10..12.
  EXPECT_EQ(search("<B>ab</B> ab", "ab", true), (Items{{3, 5}, {10, 12}}));
  // The collected text is "a&amp;b". The selection "a & b" needs a separator on each side of the
  // ampersand, so nothing matches.
  EXPECT_EQ(search("<I>a</I>&amp;<B>b</B>", "a & b", true), Items{});  // no separator
  // &nbsp; counts as a separator: the match runs from the "a" at byte 3 to just past the "b" at
  // byte 17, ending at 18.
  EXPECT_EQ(search("<I>a</I>&nbsp;<B>b</B>!", "a b", true), (Items{{3, 18}}));
}

TEST(LinkEditorHtml, ADocumentEndingInsideAQuotedValueEndsTheParseWithOneWarning) {
  zrtest::ReasonLog log;
  bool ok = false;
  // The "ab" inside the unterminated HREF value is not reported. Only the occurrences at 0..2 and
  // 6..8 before it are, parse still returns true, and the log holds a single warning record.
  EXPECT_EQ(search("ab\n<B>ab</B>\n<A HREF=\"ab", "ab", true, &ok), (Items{{0, 2}, {6, 8}}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"W30004:4@3"});
}

TEST(LinkEditorHtml, HandlersOfTheirOwn) {
  // The comment handler collects its text whatever suppressText says; a
  // text event handler without a check handler fails.
  LinkEditor editor("", "");
  editor.setSuppressText(true);
  TagEvent comment(0, "!--", 7);
  comment.setKind(-1);
  comment.setText("t<");
  comment.setBlindText("<!--c-->");
  LinkEditorTagEventHandler handler(comment, true);
  // Even with text suppressed, the comment's text reaches text(), and rawText() gets that text
  // followed by the blind text. The suppression flag stays set afterwards.
  EXPECT_TRUE(handler.process(editor));
  EXPECT_EQ(bytes(editor.text()), "t<");
  EXPECT_EQ(bytes(editor.rawText()), "t<<!--c-->");
  EXPECT_EQ(editor.currentLine(), 7);
  EXPECT_TRUE(editor.suppressText());

  GlyphEvent glyph(0, 0, 0, 9, "attributes", "");
  LinkEditorTextEventHandler bare(glyph, false);
  // The failing handler still records the event's line, 9.
  EXPECT_FALSE(bare.process(editor));
  EXPECT_EQ(editor.currentLine(), 9);
  TagEvent unknown(0, "IGNORED", 1);
  // A kind-9 event named IGNORED is accepted by processEvent.
  unknown.setKind(9);
  EXPECT_TRUE(editor.processEvent(unknown));

  // Kind 10 (no row of the HTML table has it) suppresses like SCRIPT.
  LinkEditor applet("", "");
  const struct {
    const char* name;
    int32_t kind;
    const char* text;
  } events[] = {{"APPLET", 10, "a<APPLET>"}, {"~APPLET", 10, "b</APPLET>"}, {"IGNORED", 9, "c"}};
  for (const auto& e : events) {
    TagEvent event(0, e.name, 1);
    event.setKind(e.kind);
    event.setText(e.text);
    event.setRawText(e.text);
    // The text between APPLET and ~APPLET ("b</APPLET>") is kept in rawText but not in text.
    EXPECT_TRUE(applet.processEvent(event));
  }
  EXPECT_EQ(bytes(applet.text()), "ac");
  EXPECT_EQ(bytes(applet.rawText()), "a<APPLET>b</APPLET>c");
  int32_t raw = 0;
  // The second collected character, "c", follows the 19 bytes of "a<APPLET>b</APPLET>", so its raw
  // position is 20.
  EXPECT_TRUE(applet.positionMap().lookup(2, raw));
  EXPECT_EQ(raw, 20);
}

// Selection records: each a record text.
AttributeListSet records(const std::vector<std::string>& texts) {
  // Each text is read as an AttributeList of name=value lines and wrapped as a SelectionAttributes
  // record before it is inserted.
  AttributeListSet set;
  for (const std::string& t : texts) set.insert(SelectionAttributes(AttributeList(rs(t))));
  return set;
}

std::string form(const std::string& document, const std::string& selection, bool chooseSources,
                 bool html, const AttributeListSet& selections = AttributeListSet(),
                 const AttributeListSet& inTag = AttributeListSet(),
                 const AttributeList& sourceAttributes = AttributeList(),
                 const AttributeList& destinationAttributes = AttributeList()) {
  // The same ids as in search(); kIds shows how they are written into the form.
  LinkEditor editor("0x00000001 0x00000002", "0x00000001 0x00000003");
  ObjIdArray starts, ends;
  EXPECT_TRUE(editor.parse(rs(document), rs(selection), starts, ends, html));
  // markup appends to out, so every expected form starts with the "<FORM>" given here. Both parse
  // and markup must succeed.
  RString out("<FORM>");
  EXPECT_TRUE(editor.markup(rs(document), out, starts, ends, selections, inTag, sourceAttributes,
                            destinationAttributes, chooseSources, html));
  return bytes(out);
}

// The two hidden id fields, then a blank line, as each expected form shows.
const std::string kIds =
    "<INPUT TYPE=HIDDEN NAME=\"VANTE_INSERT_LINK_SRC_ID\" VALUE=\"0x00000001 0x00000002\">\n"
    "<INPUT TYPE=HIDDEN NAME=\"VANTE_INSERT_LINK_DEST_ID\" VALUE=\"0x00000001 0x00000003\">\n\n";

// Opens a marked source occurrence. VALUE holds its start and end as two 8-digit hexadecimal
// numbers, and the caller appends the matched text and "</FONT></U>".
std::string box(const char* value) {
  return std::string("<INPUT TYPE=\"CHECKBOX\" NAME=\"VANTE_INSERT_LINK_SRC_POS\" VALUE=\"") +
         value + "\"><U><FONT CLASS=zr-found-src-anchor>";
}
// Opens a marked destination occurrence. Only a button passed checked=true gets CHECKED.
std::string radio(const char* value, bool checked) {
  return std::string("<INPUT TYPE=\"RADIO\" ") + (checked ? "CHECKED " : "") +
         "NAME=\"VANTE_INSERT_LINK_DEST_POS\" VALUE=\"" + value +
         "\"><U><FONT CLASS=zr-found-dst-anchor>";
}

TEST(LinkEditorForm, ChoosingSourcesWritesTheFieldsAndBoxes) {
  AttributeList sourceAttributes(rs("Title=one\nTitle=two\nLinkType=link\n"));
  const AttributeListSet destinations =
      records({"SelText=target\nSelPos=0x00000000 0x00000004\nSelPos=0x00000009 0x0000000a\n"});
  // The source attributes come out sorted by name (LinkType before Title), with repeated names in
  // record order. Only the first SelPos of the destination record is written. In plain mode the
  // "&" of the document is written as "&amp;", and the only occurrence is at 4..6.
  EXPECT_EQ(form("a&b ab", "ab", true, false, destinations, AttributeListSet(), sourceAttributes),
            "<FORM>" + kIds +
                "<INPUT TYPE=HIDDEN NAME=\"VANTE_INSERT_LINK_SRC_ATTRS=LinkType\" VALUE=\"link\">\n"
                "<INPUT TYPE=HIDDEN NAME=\"VANTE_INSERT_LINK_SRC_ATTRS=Title\" VALUE=\"one\">\n"
                "<INPUT TYPE=HIDDEN NAME=\"VANTE_INSERT_LINK_SRC_ATTRS=Title\" VALUE=\"two\">\n"
                "\n\n"
                "<INPUT TYPE=HIDDEN NAME=\"VANTE_INSERT_LINK_DEST_TEXT\" VALUE=\"target\">\n"
                "<INPUT TYPE=HIDDEN NAME=\"VANTE_INSERT_LINK_DEST_POS\" "
                "VALUE=\"0x00000000 0x00000004\">\n"
                "a&amp;b " +
                box("0x00000004 0x00000006") + "ab</FONT></U>");
  // Where one occurrence ends and the next begins, both marks are written.
  EXPECT_EQ(form("abab<", "ab", true, false),
            "<FORM>" + kIds + "\n\n" + box("0x00000000 0x00000002") + "ab</FONT></U>" +
                box("0x00000002 0x00000004") + "ab</FONT></U>&lt;");
}

TEST(LinkEditorForm, ChoosingTheDestinationWritesRadioButtons) {
  const AttributeListSet sources = records(
      {"SelPos=0x00000001 0x00000002\nTitle=s\n", "SelPos=0x00000005 0x00000006\n", "Title=x\n"});
  // The SelPos of each source record becomes a hidden field; the third record has no SelPos and
  // adds nothing. Of the radio buttons, only the first is checked.
  EXPECT_EQ(form("ab ab", "ab", false, false, sources),
            "<FORM>" + kIds + "\n\n" +
                "<INPUT TYPE=HIDDEN NAME=\"VANTE_INSERT_LINK_SRC_POS\" "
                "VALUE=\"0x00000001 0x00000002\">\n"
                "<INPUT TYPE=HIDDEN NAME=\"VANTE_INSERT_LINK_SRC_POS\" "
                "VALUE=\"0x00000005 0x00000006\">\n" +
                radio("0x00000000 0x00000002", true) + "ab</FONT></U> " +
                radio("0x00000003 0x00000005", false) + "ab</FONT></U>");
  // In-tag anchors get their attribute back (HTML copied as it is); one
  // that comes first leaves every radio button unchecked. Without a
  // target, or with a name that could end the tag, nothing is written.
  const AttributeListSet inTag = records({
      "SelPos=0x00000004 0x00000004\nTagAttr=SRC\nGDest=0x00000001 0x00000009\n",
      "SelPos=0x0000000d_0x0000000d\nTagAttr=HREF\nHint=URL:http://h/a?b=\"c\"\n",
      "SelPos=0x00000019 0x00000019\nTagAttr=SRC\n",
      "SelPos=0x00000020 0x00000020\nTagAttr=x onload=y\nGDest=0x00000001 0x00000009\n",
  });
  // Byte offsets: the anchors' SelPos values 4, 13, 25 and 32 are the '>' of the first IMG, the A,
  // the third IMG and the last IMG. The attribute is written just before that '>'. A GDest target
  // is written as "/" followed by its id with an underscore, and the Hint value is taken after
  // "URL:" and single-quoted because it holds double quotes.
  const std::string document = "<IMG>ab<B>&<A>ab<I>ab<IMG>ab<IMG>";
  EXPECT_EQ(form(document, "ab", false, true, AttributeListSet(), inTag),
            "<FORM>" + kIds + "\n\n<IMG SRC=\"/0x00000001_0x00000009\">" +
                radio("0x00000005 0x00000007", false) +
                "ab</FONT></U><B>&<A HREF='http://h/a?b=\"c\"'>" +
                radio("0x0000000e 0x00000010", false) + "ab</FONT></U><I>" +
                radio("0x00000013 0x00000015", false) + "ab</FONT></U><IMG>" +
                radio("0x0000001a 0x0000001c", false) + "ab</FONT></U><IMG>");
}

TEST(LinkEditorForm, ValuesNeverChangeTheMarkupAsHtml5libReadsIt) {
  // Values full of quotes, apostrophes and tags, including a SelPos that tries to close the tag.
  const AttributeListSet destinations =
      records({"SelText=say \"hi\" it's\nSelPos=\"><SCRIPT>x</SCRIPT>\n"});
  AttributeList sourceAttributes(rs("Title=it's \"x\"\nRe\"l=<b>\n"));
  AttributeList destinationAttributes(rs("Title=a'b\n"));
  // In plain mode the document's "<ab>" is escaped, so the occurrences are 3..5 and 7..9 and no
  // new tag comes from the document.
  const std::string fragment = form("q\"<ab> ab", "ab", true, false, destinations,
                                    AttributeListSet(), sourceAttributes, destinationAttributes);
  zrtest::TempDir dir;
  zrtest::writeFile(dir.path() + "/form.html", fragment);
  std::string out;
  // LINKFORM_ORACLE_SCRIPT names a Python script that parses the file with html5lib and prints one
  // line for each element it reads.
  ASSERT_EQ(zrtest::runShell(std::string("/usr/bin/python3 ") + LINKFORM_ORACLE_SCRIPT + " " +
                                 dir.path() + "/form.html 2>&1",
                             &out),
            0)
      << out;
  // Every value survives as one attribute value, and only form, input, u and font elements appear:
  // no SCRIPT and no element built from the document text.
  EXPECT_EQ(
      out,
      "[\"tag\", \"form\"]\n"
      "[\"input\", \"HIDDEN\", \"VANTE_INSERT_LINK_SRC_ID\", \"0x00000001 0x00000002\", false]\n"
      "[\"input\", \"HIDDEN\", \"VANTE_INSERT_LINK_DEST_ID\", \"0x00000001 0x00000003\", false]\n"
      "[\"input\", \"HIDDEN\", \"VANTE_INSERT_LINK_SRC_ATTRS=Re\\\"l\", \"<b>\", false]\n"
      "[\"input\", \"HIDDEN\", \"VANTE_INSERT_LINK_SRC_ATTRS=Title\", \"it's \\\"x\\\"\", false]\n"
      "[\"input\", \"HIDDEN\", \"VANTE_INSERT_LINK_DEST_ATTRS=Title\", \"a'b\", false]\n"
      "[\"input\", \"HIDDEN\", \"VANTE_INSERT_LINK_DEST_TEXT\", \"say \\\"hi\\\" it's\", false]\n"
      "[\"input\", \"HIDDEN\", \"VANTE_INSERT_LINK_DEST_POS\", \"\\\"><SCRIPT>x</SCRIPT>\", "
      "false]\n"
      "[\"input\", \"CHECKBOX\", \"VANTE_INSERT_LINK_SRC_POS\", \"0x00000003 0x00000005\", false]\n"
      "[\"tag\", \"u\"]\n[\"tag\", \"font\"]\n"
      "[\"input\", \"CHECKBOX\", \"VANTE_INSERT_LINK_SRC_POS\", \"0x00000007 0x00000009\", false]\n"
      "[\"tag\", \"u\"]\n[\"tag\", \"font\"]\n");
}

TEST(LinkEditor, WithoutSelectionKeepsTheFirstRecordsOtherEntries) {
  // An empty set gives an empty result.
  EXPECT_EQ(LinkEditor::withoutSelection(AttributeListSet()).count(), 0);
  const AttributeListSet set = records(
      {"SelPos=0x1 0x2\nSelText=t\nTitle=a\nTitle=b\nLinkType=x\n", "SelPos=0x3 0x4\nOther=y\n"});
  // Only the first record counts. Its SelPos and SelText are dropped and its other entries are
  // written sorted by name, so "Other=y" of the second record does not appear.
  EXPECT_EQ(bytes(LinkEditor::withoutSelection(set).toRecord()), "LinkType=x\nTitle=a\nTitle=b\n");
}

TEST(LinkEditor, VerboseTraceGivesThePattern) {
  zrtest::StderrCapture err;
  {
    // The verbose level applies only inside this block, so only the search's trace is captured.
    zrtest::VerboseScope verbose(1);
    search("a b", "a  b", false);
  }
  // The trace shows the pattern built for "a  b" between '>' and '<'. The match 0,3 is the
  // occurrence of the selection in "a b".
  EXPECT_NE(err.text().find("LinkEditor::parse(): search string was >a" + W + "b<\n"),
            std::string::npos)
      << err.text();
  EXPECT_NE(err.text().find("LinkEditor::parse(): item start, end: 3,4\n"), std::string::npos);
  EXPECT_NE(err.text().find("LinkEditor::parse(): matched pos 0,3\n"), std::string::npos);
}

}  // namespace
}  // namespace linkeditortest
