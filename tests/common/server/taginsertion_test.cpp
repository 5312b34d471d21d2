// Tag insertions: the texts of both forms, the orders, the nesting repair
// of anchors that meet at one offset, the body offset and the splice.
#include "common/server/taginsertion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/strings.h"

namespace taginsertiontest {
namespace {

// Every template uses id 42, which the editable form prints as zero-padded hex, "0x0000002a".
const ObjectID kId(0x2au);

// The last constructor flag picks the HTML form (true) or the editable form (false).
// AppletCodeInsertion splits a path given first at its last "/". For example,
// "classes/app/Main.class" gives CODEBASE "classes/app" and CODE "Main.class", while "/Main.class"
// or a bare name gives no CODEBASE.
TEST(TagInsertion, TemplatesOfBothForms) {
  // HTML form, then the editable form of the same arguments.
  std::vector<std::pair<TagInsertion*, std::string>> cases = {
      {new AnchorNameInsertion(0, kId, "top", true), "<A Name=\"top\">"},
      {new AnchorNameInsertion(0, kId, "top", false), "<as id=\"0x0000002a\" key=\"top\">"},
      {new AnchorHrefInsertion(0, kId, ObjectID(7u), "X=\"1\" ", "next", true),
       "<A X=\"1\" REL=\"next\" HREF=\"0x00000007\">"},
      {new AnchorHrefInsertion(0, kId, ObjectID(7u), "", "next", false),
       "<as id=\"0x0000002a\" dhint=\"0x00000007\" type=\"next\">"},
      {new AnchorHrefInsertion(0, kId, ObjectID(7u), "", true), "<A HREF=\"0x00000007\">"},
      {new AnchorHrefInsertion(0, kId, ObjectID(7u), "", false),
       "<as id=\"0x0000002a\" dhint=\"0x00000007\">"},
      {new AnchorHrefInsertion(0, kId, RString("/x"), "", "up", true),
       "<A REL=\"up\" HREF=\"/x\">"},
      {new AnchorHrefInsertion(0, kId, RString("/x"), "", true), "<A HREF=\"/x\">"},
      {new AnchorHrefInsertion(0, kId, RString("/x"), "", false),
       "<as id=\"0x0000002a\" dhint=\"/x\">"},
      {new AnchorEndInsertion(0, kId, true), "</A>"},
      {new AnchorEndInsertion(0, kId, false), "<ae id=\"0x0000002a\">"},
      {new ImageTagInsertion(0, kId, "/i.gif", "ALT=\"a\" ", true),
       "<IMG ALT=\"a\" SRC=\"/i.gif\">"},
      {new ImageTagInsertion(0, kId, "/i.gif", "", false),
       "<inline id=\"0x0000002a\" dhint=\"/i.gif\">"},
      {new SrcAttributeInsertion(0, kId, "/img", "", "", true), " SRC=\"/img\""},
      {new SrcAttributeInsertion(0, kId, "/img", "BACKGROUND", "", false), " BACKGROUND=\"/img\""},
      {new SrcAttributeInsertion(0, kId, "/img", "SRC", " USEMAP=\"#m\"", true),
       " SRC=\"/img\" USEMAP=\"#m\""},
      {new AppletCodeInsertion(0, kId, "", "cb", "A.class", true),
       " CODEBASE=\"cb\" CODE=\"A.class\""},
      {new AppletCodeInsertion(0, kId, "", "", "A.class", true), " CODE=\"A.class\""},
      {new AppletCodeInsertion(0, kId, "classes/app/Main.class", "", "", true),
       " CODEBASE=\"classes/app\" CODE=\"Main.class\""},
      {new AppletCodeInsertion(0, kId, "/Main.class", "", "", true), " CODE=\"Main.class\""},
      {new AppletCodeInsertion(0, kId, "Main.class", "", "", true), " CODE=\"Main.class\""},
  };
  // The vector holds raw pointers, so each insertion is deleted right after its text is checked.
  for (auto& c : cases) {
    EXPECT_EQ(zrtest::str(c.first->text), c.second);
    delete c.first;
  }
}

// A decorator whose hooks return fixed markers, so the output shows which hook each insertion
// called: source or destination, prefix, attributes or suffix.
class Deco : public AnchorTagDecorator {
 public:
  RString sourceEndSuffix(const RString&) override { return "<se>"; }
  RString sourceStartAttributes(const RString&) override { return " sa"; }
  RString sourceStartPrefix(const RString&) override { return "<sp>"; }
  RString destinationEndSuffix(const RString&) override { return "<de>"; }
  RString destinationStartAttributes(const RString&) override { return " da"; }
  RString destinationStartPrefix(const RString&) override { return "<dp>"; }
};

TEST(TagInsertion, DecoratedFormsUseTheAnchorsKind) {
  Deco d;
  // The "TAnchor=" line picks the hooks: Src uses the source ones, Dest the destination ones.
  const RString src("ObjectID=0x0000002a\nTAnchor=Src\n");
  const RString dst("ObjectID=0x0000002a\nTAnchor=Dest\n");
  EXPECT_EQ(zrtest::str(AnchorNameInsertion(0, kId, dst, "n", true, &d).text),
            "<dp><A Name=\"n\" da>");
  EXPECT_EQ(zrtest::str(AnchorHrefInsertion(0, kId, src, "/h", "", "r", true, &d).text),
            "<sp><A REL=\"r\" HREF=\"/h\" sa>");
  EXPECT_EQ(zrtest::str(AnchorHrefInsertion(0, kId, src, "/h", "", true, &d).text),
            "<sp><A HREF=\"/h\" sa>");
  EXPECT_EQ(zrtest::str(AnchorEndInsertion(0, kId, src, true, &d).text), "</A><se>");
  EXPECT_EQ(zrtest::str(AnchorEndInsertion(0, kId, dst, true, &d).text), "</A><de>");
  EXPECT_EQ(zrtest::str(AnchorEndInsertion(0, kId, dst, true, nullptr).text), "</A>");
  // In the editable form this decorated end constructor yields empty text, unlike the
  // three-argument form, which writes "<ae ...>".
  EXPECT_EQ(zrtest::str(AnchorEndInsertion(0, kId, dst, false, &d).text), "");
}

TEST(TagInsertion, ValuesNeverChangeTheMarkup) {
  struct Case {
    const char* value;
    const char* quoted;
  } cases[] = {
      {"plain", "\"plain\""}, {"say \"hi\"", "'say \"hi\"'"},
      {"it's", "\"it's\""},   {"\"it's\"", "\"&quot;it's&quot;\""},
      {"", "\"\""},
  };
  // A value gets double quotes unless it contains one. It then gets single quotes, unless it also
  // has an apostrophe, in which case it gets double quotes with each inner quote written as
  // "&quot;".
  for (const Case& c : cases) EXPECT_EQ(zrtest::str(htmlQuotedValue(c.value)), c.quoted) << c.value;
  // The injected quote and ">" stay inside the single-quoted HREF value, so the tag's markup is
  // unchanged.
  EXPECT_EQ(zrtest::str(AnchorHrefInsertion(0, kId, RString("/a\"><script>"), "", true).text),
            "<A HREF='/a\"><script>'>");
  // The editable form is not touched.
  EXPECT_EQ(zrtest::str(AnchorNameInsertion(0, kId, "a\"b", false).text),
            "<as id=\"0x0000002a\" key=\"a\"b\">");
  // A name is refused when it is empty or holds whitespace, a quote, "<", ">", "/" or "="; a
  // hyphen is accepted.
  for (const char* bad :
       {"", "a b", "a\tb", "a\nb", "a\"", "a'", "a<", "a>", "a/b", "a=b", "a\fb", "a\rb"})
    EXPECT_FALSE(htmlSafeAttributeName(bad)) << bad;
  EXPECT_TRUE(htmlSafeAttributeName("data-x"));
}

// lessThan compares offsets first, so the start at 4 comes before everything at 5. At one offset
// the HTML form ranks SRC attribute, then end, then start, then image.
TEST(TagInsertion, OrdersOfBothForms) {
  // HTML: by offset, at one offset by kind.
  AnchorEndInsertion end(5, kId, true);
  AnchorHrefInsertion start(5, kId, RString("/x"), "", true);
  ImageTagInsertion image(5, kId, "/i", "", true);
  SrcAttributeInsertion attr(5, kId, "/i", "", "", true);
  AnchorHrefInsertion early(4, kId, RString("/x"), "", true);
  EXPECT_TRUE(attr.lessThan(&end));
  EXPECT_TRUE(end.lessThan(&start));
  EXPECT_TRUE(start.lessThan(&image));
  EXPECT_FALSE(image.lessThan(&start));
  EXPECT_TRUE(early.lessThan(&attr));
  EXPECT_FALSE(start.lessThan(&start));
  // Editable: starts first (even against themselves), end tags last.
  AnchorEndInsertion eEnd(5, kId, false);
  AnchorHrefInsertion eStart(5, kId, RString("/x"), "", false);
  ImageTagInsertion eImage(5, kId, "/i", "", false);
  EXPECT_TRUE(eStart.lessThan(&eEnd));
  // In the editable form a start compares less even against itself, so no strict order holds among
  // starts there; ends rank after images and starts.
  EXPECT_TRUE(eStart.lessThan(&eStart));
  EXPECT_TRUE(eImage.lessThan(&eEnd));
  EXPECT_FALSE(eEnd.lessThan(&eImage));
  EXPECT_FALSE(eEnd.lessThan(&eStart));
}

// Insertions written as "s<id>@<off>" (source start), "d<id>@<off>"
// (destination start), "e<id>@<off>" (end), "i<id>@<off>" (image),
// "a<id>@<off>" (SRC attribute); each shows in the merged text as
// "[<letter><id>]" so the order is visible.
TagInsertion* make(const std::string& spec) {
  // The letter picks the kind, the digits before "@" the id and the digits after it the offset;
  // stoul throws on a spec without digits.
  const char k = spec[0];
  const size_t at = spec.find('@');
  const uint32_t id = static_cast<uint32_t>(std::stoul(spec.substr(1, at - 1)));
  const uint32_t off = static_cast<uint32_t>(std::stoul(spec.substr(at + 1)));
  TagInsertion* t = nullptr;
  switch (k) {
    case 's':
      t = new AnchorHrefInsertion(off, ObjectID(id), RString("/x"), "", true);
      break;
    case 'd':
      t = new AnchorNameInsertion(off, ObjectID(id), "n", true);
      break;
    case 'e':
      t = new AnchorEndInsertion(off, ObjectID(id), true);
      break;
    case 'i':
      t = new ImageTagInsertion(off, ObjectID(id), "/i", "", true);
      break;
    default:
      t = new SrcAttributeInsertion(off, ObjectID(id), "/i", "", "", true);
      break;
  }
  // The real tag text is replaced by a short marker with the id in decimal, so the merged output
  // shows only the order.
  t->text = RString("[") + RString(std::string(1, k).c_str()) + std::to_string(id).c_str() + "]";
  return t;
}

// Insertions are appended in spec order, and body is passed by reference and may be read back
// through bodyOut.
std::string merge(const std::string& text, const std::vector<std::string>& specs,
                  const std::string& map = "", uint32_t body = 0, uint32_t* bodyOut = nullptr) {
  IntrusiveList list;
  for (const std::string& sp : specs) list.append(make(sp));
  uint32_t b = body;
  const std::string out = zrtest::str(mergeTagInsertions(text.c_str(), list, map.c_str(), b));
  // mergeTagInsertions must consume every insertion from the list.
  EXPECT_TRUE(list.empty());
  if (bodyOut) *bodyOut = b;
  return out;
}

// When two starts share an offset, the merge closes the earlier one with a literal "</A>" (not a
// marker, since the merge writes it), so links never nest. An end that closes nothing at a shared
// offset is dropped, but a lone end elsewhere is kept. A line feed follows non-empty text, and
// insertions past the end come after it.
TEST(TagInsertion, MergeNestsAndSplices) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> specs;
    std::string merged;
  } cases[] = {
      {"a link inside the text", "abc", {"s1@1", "e1@2"}, "a[s1]b[e1]c\n"},
      {"insertions given in any order",
       "abcdef",
       {"e1@4", "e2@5", "s1@1", "s2@3"},
       "a[s1]bc[s2]d[e1]e[e2]f\n"},
      {"an empty link around an image",
       "0123456789",
       {"s1@5", "e1@5", "i2@5"},
       "01234[s1][i2][e1]56789\n"},
      {"two links starting at one offset: the first closed at once",
       "0123456789ab",
       {"s1@3", "s2@3", "e1@8", "e2@10"},
       "012[s1]</A>[s2]34567[e1]89[e2]ab\n"},
      {"an empty destination anchor at 0", "xy", {"d1@0", "e1@0"}, "[d1][e1]xy\n"},
      {"an end closing nothing at a shared offset is dropped",
       "0123456789",
       {"e9@4", "s1@4", "e1@6"},
       "0123[s1]45[e1]6789\n"},
      {"a lone end is output even when nothing is open", "0123", {"e9@2"}, "01[e9]23\n"},
      {"attributes before ends before starts before images",
       "0123456789",
       {"i3@5", "s2@5", "e1@5", "a4@5", "s1@2"},
       "01[s1]234[a4][e1][s2][i3]56789\n"},
      {"destination and source starts at one offset: only the last stays open",
       "0123456789",
       {"d1@2", "s2@2", "e2@7"},
       "01[d1]</A>[s2]23456[e2]789\n"},
      {"insertions past the end follow the text", "ab\n", {"s1@1", "e1@9"}, "a[s1]b\n[e1]"},
      {"an empty text gets no line feed", "", {"s1@0", "e1@0"}, "[s1][e1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(merge(c.text, c.specs), c.merged) << c.what;
}

// Worked case: the body starts at 10, and the 7 bytes inserted at offset 4 move it to 17. The 5
// bytes at offset 10 belong to the body, so they do not shift it.
TEST(TagInsertion, BodyOffsetAndMapText) {
  uint32_t body = 0;
  // Insertions at 4 (7 bytes) and at 10 (5 bytes): only the first is in the head.
  IntrusiveList list;
  TagInsertion* a = make("s1@4");
  a->text = "1234567";
  TagInsertion* b = make("e1@10");
  b->text = "12345";
  list.append(a);
  list.append(b);
  body = 10;
  const std::string text = "0123456789abcdef";
  const std::string out = zrtest::str(mergeTagInsertions(text.c_str(), list, "<MAP>", body));
  EXPECT_EQ(body, 17u);
  // The map stands where the body begins, before the insertion at the body
  // offset, and is not counted in the body offset: a split there puts it in
  // the body part.
  EXPECT_EQ(out, "01231234567456789<MAP>12345abcdef\n");
  // The map text sits exactly at the returned body offset, so splitting there puts it in the body
  // part.
  EXPECT_EQ(out.substr(body, 5), "<MAP>");
  // With a body offset of 0 the map text leads the merged text.
  EXPECT_EQ(merge("ab", {"s1@0", "e1@1"}, "<M>"), "<M>[s1]a[e1]b\n");
  // A body offset past the text: the map follows the text.
  EXPECT_EQ(merge("ab", {}, "<M>", 9, &body), "ab<M>\n");
}

}  // namespace
}  // namespace taginsertiontest
