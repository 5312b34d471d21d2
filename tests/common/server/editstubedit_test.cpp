// The editable text of a document: every kind of anchor as its tag, the
// keys by title or global id, the merge, the header entries and the
// check-out that keeps the document locked and repairs the title line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/server/editstub.h"
#include "kit/editstubpeer.h"
#include "kit/strings.h"

namespace editstubedittest {
namespace {

using zrtest::EditStubPeer;
using zrtest::KvPeer;
using zrtest::KvRequest;
using zrtest::ReportLog;
using zrtest::str;

class EditableText : public EditStubPeer {
 protected:
  // The document 0x10 with the text of twenty characters and the anchors
  // of every kind; the destination 0x32 has two names, the object 0x3c a
  // hint.
  void anchorsOfEveryKind() {
    text("0123456789abcdefghij");
    answer(8, [](const KvRequest&) { return std::string("0 10 1 2 3 4 5 6 7 8 9 10 "); });
    answer(11, [](const KvRequest& q) {
      if (q.body.find("1 1 50 ") == 0)
        return records({{50, "ObjectID=0x00000032\nName=/docs/intro\nName=A\n"}});
      const std::string goid = "GOid=0x0a000001 0x00000003\n";
      return records({
          {1, "TAnchor=Dest\nTitle=en:T1\nPosition=0x00000000 0x00000002\n" + goid},
          {2, "TAnchor=Dest\nKeyword=kw\nPosition=0x00000003 0x00000004\n"},
          {3, "TAnchor=Dest\nPosition=0x00000005 0x00000005\n" + goid},
          {4, "TAnchor=Src\nDest=0x00000032\nLinkType=rel\nPosition=0x00000006 0x00000008\n"},
          {5, "TAnchor=Src\nHint=URL:http://x.invalid/\nPosition=0x00000009 0x0000000a\n"},
          {6, "TAnchor=Src\nHint=h\nLinkType=inline\nPosition=0x0000000b 0x0000000b\n"},
          {7, "Title=en:Old\nPosition=0x0000000c 0x0000000d\n"},
          {8, "Position=0x0000000e 0x0000000f\n"},
          {9, "TAnchor=Dest\nTitle=en:bad\nPosition=bad\n"},
          {10, "TAnchor=Src\nPosition=0x00000001 0x00000002\n"},
      });
    });
    // Anchors 7 and 8 have no TAnchor line: 7 is a destination, 8 the
    // source of a link to 0x3c.
    answer(18, [this](const KvRequest& q) {
      return q.body == peer_->u32(7) ? std::string("8 ") : std::string("0 60 0 ");
    });
    answer(7,
           [](const KvRequest&) { return "0 " + KvPeer::str("ObjectID=0x0000003c\nHint=/p\n"); });
  }
  // The document 0x10 without anchors, with that title; locks (29) and
  // unlocks (30) are granted.
  void lockableWithoutAnchors(const std::string& title) {
    answer(8, [](const KvRequest&) { return std::string("0 0 "); });
    answer(29, [title](const KvRequest&) {
      return "0 " + KvPeer::str("ObjectID=0x00000010\nPath=p\nTitle=" + title + "\n");
    });
    answer(30, [](const KvRequest&) { return std::string("0 "); });
  }
};

TEST_F(EditableText, EveryAnchorKindAsItsTag) {
  start();
  anchorsOfEveryKind();
  RString out;
  ASSERT_TRUE(stub_->getTextWithAnchors("p", ObjectID(16u), out, false));
  EXPECT_EQ(str(out),
            "<as id=\"0x00000001\" key=\"en:T1\">01<ae id=\"0x00000001\">2"
            "<as id=\"0x00000002\" key=\"kw\">3<ae id=\"0x00000002\">4"
            "<as id=\"0x00000003\" key=\"0x0a000001_0x00000003\"><ae id=\"0x00000003\">5"
            "<as id=\"0x00000004\" dhint=\"A\" type=\"rel\">67<ae id=\"0x00000004\">8"
            "<as id=\"0x00000005\" dhint=\"URL:http://x.invalid/\">9<ae id=\"0x00000005\">a"
            "<inline id=\"0x00000006\" dhint=\"h\">b"
            "<as id=\"0x00000007\" key=\"en:Old\">c<ae id=\"0x00000007\">d"
            "<as id=\"0x00000008\" dhint=\"/p\">e<ae id=\"0x00000008\">fghij\n");

  // Global keys: destinations by their global id, hint-only sources left out.
  ASSERT_TRUE(stub_->getTextWithAnchors("p", ObjectID(16u), out, true));
  EXPECT_EQ(str(out).substr(0, 50), "<as id=\"0x00000001\" key=\"0x0a000001_0x00000003\">01");
  EXPECT_EQ(str(out).find("URL:"), std::string::npos);

  // A reporter sees the bad position and may stop there.
  ReportLog goOn, stop(true);
  IntrusiveList tags;
  stub_->anchorTags(ObjectID(16u), tags, false, &goOn);
  EXPECT_EQ(goOn.joined(), "E:Error in Anchor-Position|");
  EXPECT_EQ(tags.count(), 15);
  tags.clear();
  answer(11, [](const KvRequest&) {
    return records({{9, "TAnchor=Dest\nPosition=bad\n"},
                    {1, "TAnchor=Dest\nTitle=en:T1\nPosition=0x00000000 0x00000002\n"}});
  });
  stub_->anchorTags(ObjectID(16u), tags, false, &stop);
  EXPECT_EQ(stop.joined(), "E:Error in Anchor-Position|");
  EXPECT_TRUE(tags.empty());
}

TEST_F(EditableText, FilterSeesTheDestinationRecordAndDrops) {
  start();
  anchorsOfEveryKind();
  struct OnlyLinks : AnchorFilter {
    std::vector<std::string> seen;
    bool accept(const RString& anchor, const RString& dest, const RString& href,
                const RString& search, const RString& fragment) override {
      seen.push_back(str(href) + "|" + str(dest) + "|" + str(search) + str(fragment));
      return str(anchor).find("TAnchor=Src") != std::string::npos;
    }
  } filter;
  RString out;
  ASSERT_TRUE(stub_->getTextWithAnchors("p", ObjectID(16u), out, false, &filter));
  EXPECT_EQ(str(out).find("key="), std::string::npos);
  EXPECT_NE(str(out).find("dhint=\"A\""), std::string::npos);
  EXPECT_NE(std::find(filter.seen.begin(), filter.seen.end(),
                      "A|ObjectID=0x00000032\nName=/docs/intro\nName=A\n|"),
            filter.seen.end());
}

TEST_F(EditableText, RecordsThatDidNotComeBackGetNoTags) {
  start();
  text("abcdef");
  answer(8, [](const KvRequest&) { return std::string("0 3 1 2 3 "); });
  // The server answers two of the three ids.
  answer(11, [](const KvRequest&) {
    return records({{1, "TAnchor=Dest\nTitle=en:one\nPosition=0x00000001 0x00000002\n"},
                    {3, "TAnchor=Dest\nTitle=en:three\nPosition=0x00000003 0x00000004\n"}});
  });
  RString out;
  ASSERT_TRUE(stub_->getTextWithAnchors("p", ObjectID(16u), out, false));
  EXPECT_EQ(str(out),
            "a<as id=\"0x00000001\" key=\"en:one\">b<ae id=\"0x00000001\">c"
            "<as id=\"0x00000003\" key=\"en:three\">d<ae id=\"0x00000003\">ef\n");
}

TEST_F(EditableText, TextsWithoutAnchorsAndHeaderEntries) {
  start();
  answer(8, [](const KvRequest&) { return std::string("0 0 "); });
  const struct {
    const char* text;
    bool headers;
    const char* out;
  } cases[] = {
      {"abc", false, "abc\n"},
      {"abc\n", false, "abc\n"},
      {"", false, ""},
      {"", true,
       "<!--Do-not-edit-ObjectID=\"0x00000010\"-do-not-edit-->\n"
       "<!--Do-not-edit-Path=\"p q\"-do-not-edit-->"},
  };
  for (const auto& c : cases) {
    text(c.text);
    RString out;
    ASSERT_TRUE(stub_->getEditableText("p q", ObjectID(16u), out, c.headers));
    EXPECT_EQ(str(out), c.out) << c.text;
  }
  answer(12, [](const KvRequest&) { return std::string("8 "); });
  RString out("x");
  EXPECT_FALSE(stub_->getEditableText("p", ObjectID(16u), out, true));
}

// The final line feed is the text's own: it is added when the text lacks
// one, not when an end tag the merge put last does, so that a text ending
// in a line feed with an anchor reaching its end, and the empty text with
// an empty anchor, read back as they are stored and are given out.
TEST_F(EditableText, AnchorsAtTheEndKeepTheTextsOwnFinalLineFeed) {
  start();
  answer(8, [](const KvRequest&) { return std::string("0 1 1 "); });
  const struct {
    const char* text;
    const char* position;
    const char* out;
  } cases[] = {
      {"ab\n", "0x00000001 0x00000003",
       "a<as id=\"0x00000001\" key=\"en:k\">b\n<ae id=\"0x00000001\">"},
      {"ab", "0x00000001 0x00000002",
       "a<as id=\"0x00000001\" key=\"en:k\">b<ae id=\"0x00000001\">\n"},
      {"", "0x00000000 0x00000000", "<as id=\"0x00000001\" key=\"en:k\"><ae id=\"0x00000001\">"},
  };
  for (const auto& c : cases) {
    text(c.text);
    const std::string record =
        std::string("TAnchor=Dest\nTitle=en:k\nPosition=") + c.position + "\n";
    answer(11, [record](const KvRequest&) { return records({{1, record}}); });
    RString out;
    ASSERT_TRUE(stub_->getTextWithAnchors("p", ObjectID(16u), out, false)) << c.position;
    EXPECT_EQ(str(out), c.out) << c.position;
  }
}

TEST_F(EditableText, CheckOutKeepsTheLockAndRepairsTheTitle) {
  start();
  lockableWithoutAnchors("en:New<x");
  const struct {
    const char* text;
    const char* out;
  } cases[] = {
      {"<title>Old\nbody", "<title>New\nbody\n"},
      {"<TITLE>Old<b>x", "<TITLE>New<b>x\n"},
      {"<title>New\nbody", "<title>New\nbody\n"},
      {"<b>Old\nbody", "<b>Old\nbody\n"},
      {"<title>Old", "<title>New\n"},
  };
  for (const auto& c : cases) {
    text(c.text);
    RString out;
    ASSERT_TRUE(stub_->checkOutText(ObjectID(16u), out, false));
    EXPECT_EQ(str(out), c.out) << c.text;
  }
  text("<title>Old\nbody");
  RString out;
  ASSERT_TRUE(stub_->checkOutText(ObjectID(16u), out, true));
  EXPECT_EQ(str(out),
            "<title>New\nbody\n<!--Do-not-edit-ObjectID=\"0x00000010\"-do-not-edit-->"
            "<!--Do-not-edit-Path=\"p\"-do-not-edit-->");
  std::vector<int32_t> locked = codes();
  EXPECT_EQ(std::count(locked.begin(), locked.end(), 29), 6);
  EXPECT_EQ(std::count(locked.begin(), locked.end(), 30), 0);  // the document stays locked

  // A failed text fetch unlocks; a failed lock sends nothing more.
  answer(12, [](const KvRequest&) { return std::string("8 "); });
  EXPECT_FALSE(stub_->checkOutText(ObjectID(16u), out, false));
  EXPECT_EQ(codes().back(), 30);
  answer(29, [](const KvRequest&) { return std::string("8 "); });
  const size_t before = codes().size();
  EXPECT_FALSE(stub_->checkOutText(ObjectID(16u), out, false));
  EXPECT_EQ(codes().size(), before + 1);
}

// A stored text that the reader keeps shorter than it is before a title
// tag (a tag or entry of the format dropped) would not read back: each
// road to the editable text refuses it, and a check-out gives the lock
// back.
TEST_F(EditableText, TextsReadShorterBeforeATitleAreRefused) {
  start();
  lockableWithoutAnchors("en:T");
  const char* const texts[] = {
      "<as id=\"0\"key=\"\"><title>",
      "<as id=\"0\"key=\"\"><TITLE>T\nbody\n",
      "<inline id=\"0x1\" dhint=\"h\"><title>T\n",
      "<!--Do-not-edit-ObjectID=\"0x00000010\"-do-not-edit--><title>T\n",
  };
  for (const char* t : texts) {
    text(t);
    RString out("x");
    EXPECT_FALSE(stub_->getTextWithAnchors("p", ObjectID(16u), out, false)) << t;
    EXPECT_FALSE(stub_->getEditableText("p", ObjectID(16u), out, true)) << t;
    const size_t before = codes().size();
    EXPECT_FALSE(stub_->checkOutText(ObjectID(16u), out, true)) << t;
    const std::vector<int32_t> after = codes();
    ASSERT_GT(after.size(), before) << t;
    EXPECT_EQ(after[before], 29) << t;
    EXPECT_EQ(after.back(), 30) << t;  // unlocked
  }
}

}  // namespace
}  // namespace editstubedittest
