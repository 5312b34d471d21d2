// Change commands: the preparation of the lists, the order of the lines,
// the request chosen by protocol version, and updates from a current record
// to new attributes, checked on the bytes the tests' peer receives.
#include "common/server/attributecommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utils/verbose.h"
#include "kit/kvstubkit.h"

namespace attributecommands_test {

using zrtest::KvRequest;

// Parses a record of newline-ended key=value lines into an AttributeList, so each case fits in one
// string literal.
AttributeList listOf(const char* record) { return AttributeList(RString(record)); }
// Copies exactly length() bytes, so comparisons see embedded NUL bytes and an empty RString
// becomes an empty string.
std::string text(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

TEST(ChangeCommand, LinesInTheirOrder) {
  const AttributeList add = listOf("Author=x\nKeyword=k\nName=n\nObjectID=0x1\nPath=p\n");
  const AttributeList rem = listOf("Keyword=j\nName=m\n");
  // The expected text shows the order makeCommand builds: removals of keys other than Name, then
  // Name additions, then the other additions in key order, then Name removals, each line after a
  // newline. ObjectID is left out, and so is Path while the record's DocumentType is text.
  EXPECT_EQ(text(ChangeAttr::makeCommand(add, rem, "ObjectID=0x5\nDocumentType=text\n")),
            "\nrem Keyword=j\nadd Name=n\nadd Author=x\nadd Keyword=k\nrem Name=m");
  // For CGI and Remote documents the same lists also give "add Path=p", which falls after "add
  // Keyword=k" by key order among the additions.
  for (const char* type : {"CGI", "Remote"}) {
    SCOPED_TRACE(type);
    const std::string record = std::string("DocumentType=") + type + "\n";
    EXPECT_EQ(text(ChangeAttr::makeCommand(add, rem, record.c_str())),
              "\nrem Keyword=j\nadd Name=n\nadd Author=x\nadd Keyword=k\nadd Path=p\nrem Name=m");
  }
  // Without "DocumentType=" no Path lines; values keep further "=".
  EXPECT_EQ(text(ChangeAttr::makeCommand(listOf("Path=p\nRights=R:a=b\n"), AttributeList(), "")),
            "\nadd Rights=R:a=b");
  // With both lists empty the result has length zero, without even the leading newline.
  EXPECT_EQ(ChangeAttr::makeCommand(AttributeList(), AttributeList(), "").length(), 0);
}

TEST(ChangeCommand, LineBuildersLeaveOutWhatTheyMust) {
  const AttributeList l = listOf("Author=a\nName=n2\nName=n1\nPath=p\nTimeCreated=t\nTitle=en:T\n");
  // With both flags false, addLines keeps only Title here: Author, Name, Path and TimeCreated all
  // stay out.
  EXPECT_EQ(text(Attributes::addLines(l, false, false)), "\nadd Title=en:T");
  // With both flags set, remLines brings Author and Path back, while Name and TimeCreated still
  // stay out.
  EXPECT_EQ(text(Attributes::remLines(l, true, true)),
            "\nrem Author=a\nrem Path=p\nrem Title=en:T");
  // The Name lines follow the list's sorted value order, n1 before n2, not the order in which the
  // record gave them.
  EXPECT_EQ(text(Attributes::addNameLines(l)), "\nadd Name=n1\nadd Name=n2");
  // Without Name values the text is empty rather than a lone newline.
  EXPECT_EQ(text(Attributes::remNameLines(listOf("Title=x\n"))), "");
}

TEST(AttributeListChanges, RemoveUnchangeable) {
  // The four flags are in removeUnchangeable's parameter order, and out is the record expected
  // afterwards.
  struct Case {
    const char* in;
    bool keepPath, keepAuthor, privileged, keepTimeModified;
    const char* out;
  } cases[] = {
      {"Account=a\nAuthor=u\nObjectID=0x1\nPath=p\nSecret=s\nTimeModified=t\nKeyword=k\n", false,
       true, false, false, "Keyword=k\n"},
      {"Account=a\nAuthor=u\n", false, false, true, false, "Account=a\n"},
      {"Account=a\nAuthor=u\n", false, true, true, false, "Account=a\nAuthor=u\n"},
      {"Path=p\nTimeModified=t\n", true, false, false, true, "Path=p\nTimeModified=t\n"},
      // single-valued attributes keep their first value
      {"Description=b\nDescription=a\nKeyword=b\nKeyword=a\n", false, false, false, false,
       "Description=a\nKeyword=a\nKeyword=b\n"},
      // one title per language, the smallest
      {"Title=en:B\nTitle=en:A\nTitle=de:Z\nTitle=fr-X\n", false, false, false, false,
       "Title=de:Z\nTitle=en:A\nTitle=fr:X\n"},
  };
  RStringSet extra;
  // Secret is handed in as an extra key to drop, and the first case shows it removed along with
  // ObjectID, Path, TimeModified, Author and Account.
  extra.insert("Secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    AttributeList l = listOf(c.in);
    // Cases one to three show that Author survives only with keepAuthor and privileged both set,
    // and Account only with privileged. The Title case expects the smallest value per language,
    // with "fr-X" written back as "fr:X".
    l.removeUnchangeable(extra, c.keepPath, c.keepAuthor, c.privileged, c.keepTimeModified);
    EXPECT_EQ(text(l.toRecord()), c.out);
  }
}

TEST(AttributeListChanges, MergeUpdateAndDifference) {
  struct Case {
    const char* fresh;
    const char* old;
    bool exact;
    const char* out;
  } cases[] = {
      {"Keyword=b\n", "Keyword=a\nRights=r\n", false, "Keyword=a\nKeyword=b\nRights=r\n"},
      {"Keyword=b\n", "Keyword=a\nRights=r\n", true, "Keyword=b\nRights=r\n"},
      {"Description=e\n", "Description=d\n", false, "Description=e\n"},
      {"Title=de:B\n", "Title=en:A\nTitle=de:C\n", false, "Title=de:B\nTitle=en:A\n"},
      {"Title=de:B\n", "Title=en:A\n", true, "Title=de:B\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fresh);
    AttributeList l = listOf(c.fresh);
    // The old list fills in this one: keys found only in the old list are copied, a single-valued
    // key keeps the fresh value, and a multi-valued key gets the union unless exact, where the
    // fresh values alone remain. Titles go per language: the fresh de:B replaces de:C, and en:A
    // stays unless exact.
    l.mergeUpdate(listOf(c.old), c.exact);
    EXPECT_EQ(text(l.toRecord()), c.out);
  }
  const AttributeList from = listOf("A=1\nA=2\nB=1\n");
  const AttributeList to = listOf("A=2\nA=3\nB=1\nC=9\n");
  // difference(a, b) holds the values b has that a lacks: here A=3 and the new key C, while A=2
  // and B=1 are in both.
  EXPECT_EQ(text(AttributeList::difference(from, to).toRecord()), "A=3\nC=9\n");
  EXPECT_EQ(text(AttributeList::difference(to, from).toRecord()), "A=1\n");
  // Keys left without values do not appear as empty entries, so a list compared with itself yields
  // none.
  EXPECT_EQ(AttributeList::difference(to, to).count(), 0);
}

class ChangeAttrTest : public zrtest::KvStubTestBase {
 protected:
  // Restarts the stub with the given version word and answers change requests 27, 59 and 74 with
  // "0 ". A later test answers 59 with "9 " and expects error 9, so the reply's leading number is
  // what the stub reports.
  void restart(uint32_t word) {
    KvStubTestBase::restart(word);
    for (int32_t code : {27, 59, 74})
      answer(code, [](const KvRequest&) { return std::string("0 "); });
  }
  // The one change request sent: its code and command text.
  std::pair<int32_t, std::string> sentCommand() {
    const std::vector<KvRequest> sent = peer->requests();
    EXPECT_EQ(sent.size(), 1u);
    // Returns early so that sent[0] is not read when nothing was sent, since the size check above
    // has already reported that failure.
    if (sent.empty()) return {0, ""};
    const std::string& b = sent[0].body;
    const size_t blank = b.find(' ');
    // The body is the object number, a space, the command and a closing NUL, and the substring
    // drops both ends. For "42 \nadd Keyword=k\0" of 18 bytes, blank is 2, so 14 bytes are taken
    // from offset 3.
    return {sent[0].code, b.substr(blank + 1, b.size() - blank - 2)};
  }
};

TEST_F(ChangeAttrTest, RequestByProtocolVersion) {
  struct Case {
    uint32_t version;
    bool versionFlag;
    int32_t code;  // 0: refused
  } cases[] = {
      {720, false, 27}, {720, true, 27}, {721, false, 59}, {721, true, 0},
      {727, true, 0},   {728, true, 74}, {740, false, 59}, {740, true, 74},
  };
  // Below version 721, request 27 is used whatever the flag. From 721 without the flag, 59 is
  // used. With the flag, 721 and 727 are refused and 728 and 740 use 74.
  const AttributeList add = listOf("Keyword=k\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + (c.versionFlag ? " flag" : ""));
    restart(c.version);
    // The record's ObjectID 0x0000002a reaches the body as the decimal "42 ".
    const bool ok = ChangeAttr::changeAttributes(*stub, add, AttributeList(),
                                                 "ObjectID=0x0000002a\n", c.versionFlag);
    EXPECT_EQ(ok, c.code != 0);
    if (c.code == 0) {
      // A refusal sets error 37 and sends no request at all.
      EXPECT_EQ(stub->error(), 37);
      EXPECT_TRUE(peer->requests().empty());
      continue;
    }
    ASSERT_EQ(peer->requests().size(), 1u);
    EXPECT_EQ(peer->requests()[0].code, c.code);
    EXPECT_EQ(peer->requests()[0].body,
              "42 " + std::string("\nadd Keyword=k") + std::string(1, '\0'));
  }
}

TEST_F(ChangeAttrTest, NothingToChangeSendsNothingAndFailuresAreReported) {
  restart(740);
  // The same lines in another order count as no change: the call returns true and no request goes
  // out.
  EXPECT_TRUE(
      ChangeAttr::changeRecord(*stub, "Keyword=k\nObjectID=0x1\n", "ObjectID=0x1\nKeyword=k\n"));
  EXPECT_TRUE(peer->requests().empty());
  // A record without "ObjectID=" changes object 0.
  EXPECT_TRUE(
      ChangeAttr::changeAttributes(*stub, listOf("Keyword=k\n"), AttributeList(), "", false));
  EXPECT_EQ(sentCommand(), std::make_pair(int32_t(59), std::string("\nadd Keyword=k")));
  EXPECT_EQ(peer->requests()[0].body.substr(0, 2), "0 ");
  // From here on, request 59 is answered with "9 ", so the change fails and that number becomes
  // the stub's error.
  answer(59, [](const KvRequest&) { return std::string("9 "); });
  EXPECT_FALSE(
      ChangeAttr::changeRecord(*stub, "ObjectID=0x1\nKeyword=n\n", "ObjectID=0x1\nKeyword=k\n"));
  EXPECT_EQ(stub->error(), 9);
  // Requests accumulate until a restart, so this one sits at index 1. Its removal comes before its
  // addition, and ObjectID 0x1 gives the leading "1 ".
  EXPECT_EQ(peer->requests()[1].body,
            "1 " + std::string("\nrem Keyword=k\nadd Keyword=n") + std::string(1, '\0'));
}

// Requests 27 and 74 end a command line at a backslash: such a command
// would be cut and its rest read as a further command.
TEST_F(ChangeAttrTest, BackslashOnlyWithTheRequestThatCarriesIt) {
  // The value holds a backslash followed by 'n', not a line break, so parsing keeps the whole line
  // as one value.
  const AttributeList add = listOf("Keyword=a\\nrem Author=x\n");
  struct Case {
    uint32_t version;
    bool versionFlag;
    bool sent;
  } cases[] = {{720, false, false}, {740, true, false}, {740, false, true}};
  // Requests 27 (version 720) and 74 (740 with the flag) refuse the backslash and send nothing,
  // while 59 (740 without the flag) sends it unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    restart(c.version);
    EXPECT_EQ(
        ChangeAttr::changeAttributes(*stub, add, AttributeList(), "ObjectID=0x1\n", c.versionFlag),
        c.sent);
    EXPECT_EQ(peer->requests().size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(sentCommand().second, "\nadd Keyword=a\\nrem Author=x");
    }
  }
  // The stub's own request stays as written: its callers may mean it.
  restart(720);
  // ChangeObject sends its text as given, even at version 720, where changeAttributes refused the
  // backslash.
  EXPECT_TRUE(stub->ChangeObject(ObjectID(1u), "add A=1\\add B=2"));
}

// A value given as a set keeps its line breaks; sent, its rest would reach
// the session as commands of their own (here past the "Author" rule), with
// every request. Removals are checked as additions are.
TEST_F(ChangeAttrTest, LineBreakInAValueIsNeverSent) {
  const char* values[] = {"x\nadd Author=y", "x\rrem Author=old", "x\n"};
  for (const char* value : values) {
    RStringSet set;
    // The value goes in through a set because parsing a record would split it at the break, and
    // setValue strips breaks.
    set.insert(value);
    AttributeList withBreak;
    withBreak.addEntry(AttributeEntry("Keyword", set));
    for (uint32_t version : {720u, 740u}) {
      for (bool versionFlag : {false, true}) {
        for (bool asRemoval : {false, true}) {
          SCOPED_TRACE(std::string(value) + " " + std::to_string(version) +
                       (versionFlag ? " version" : "") + (asRemoval ? " removal" : ""));
          restart(version);
          // Each variant puts the same entry on the add side or the remove side, with the other
          // list empty.
          const AttributeList& add = asRemoval ? AttributeList() : withBreak;
          const AttributeList& remove = asRemoval ? withBreak : AttributeList();
          EXPECT_FALSE(
              ChangeAttr::changeAttributes(*stub, add, remove, "ObjectID=0x1\n", versionFlag));
          // Every combination of value, version, flag and side is refused with error 38 before any
          // request goes out, including a value whose only break is at its end.
          EXPECT_EQ(stub->error(), 38);
          EXPECT_TRUE(peer->requests().empty());
        }
      }
    }
  }
  // A value that a change leaves out does not refuse the change.
  RStringSet set;
  set.insert("a\nb");
  AttributeList add = listOf("Keyword=k\n");
  // The break sits in ObjectID, which the command does not carry, so the change goes through and
  // only the Keyword line is sent.
  add.addEntry(AttributeEntry("ObjectID", set));
  restart(740);
  EXPECT_TRUE(ChangeAttr::changeAttributes(*stub, add, AttributeList(), "ObjectID=0x1\n", false));
  EXPECT_EQ(sentCommand().second, "\nadd Keyword=k");
}

TEST_F(ChangeAttrTest, UpdateAttributes) {
  const RString current =
      "ObjectID=0x00000005\nDocumentType=text\nKeyword=a\nDescription=d\nTitle=en:A\n"
      "Author=old\nTimeModified=t1\n";
  const RStringSet none;
  struct Case {
    const char* wanted;
    bool exact, keepAuthor, privileged;
    const char* command;  // "" : nothing sent
  } cases[] = {
      {"Keyword=b\nDescription=e\nTitle=de:B\n", false, false, false,
       "\nrem Description=d\nadd Description=e\nadd Keyword=b\nadd Title=de:B"},
      {"Keyword=b\nDescription=e\nTitle=de:B\n", true, false, false,
       "\nrem Description=d\nrem Keyword=a\nrem Title=en:A\nadd Description=e\nadd Keyword=b\nadd "
       "Title=de:B"},
      {"Author=new\nAccount=acc\nTimeModified=t2\n", false, false, false, ""},
      {"Author=new\nAccount=acc\n", false, false, true, "\nadd Account=acc"},
      {"Author=new\n", false, true, true, "\nrem Author=old\nadd Author=new"},
      {"Description=z\nDescription=y\n", false, false, false,
       "\nrem Description=d\nadd Description=y"},
      {"Keyword=a\n", false, false, false, ""},
  };
  // Non-exact updates add Keyword and Title values beside the current ones but replace the
  // single-valued Description, keeping only the first wanted value in sorted order. Exact updates
  // also remove current values the wanted list lacks. Author, Account and TimeModified drop out
  // unless allowed, and a wanted list that changes nothing sends nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    restart(740);
    EXPECT_TRUE(Attributes::updateAttributes(*stub, current, listOf(c.wanted), none, false, c.exact,
                                             c.keepAuthor, c.privileged, false));
    // An empty expected command marks the cases where no request may be sent.
    if (*c.command == '\0') {
      EXPECT_TRUE(peer->requests().empty());
      continue;
    }
    const auto sent = sentCommand();
    EXPECT_EQ(sent.first, 59);
    EXPECT_EQ(sent.second, c.command);
  }
}

TEST_F(ChangeAttrTest, TraceAndDebugLines) {
  restart(740);
  zrtest::VerboseScope verbose(1);
  // Level 1 together with the DEB_CHANGEATTR topic turns on the debug lines checked below.
  Verbose::instance()->setTopics("DEB_CHANGEATTR");
  std::string t;
  {
    zrtest::StderrCapture err;
    EXPECT_TRUE(Attributes::updateAttributes(*stub, "ObjectID=0x1\nKeyword=a\n",
                                             listOf("Keyword=b\n"), RStringSet(), false, true,
                                             false, false, false));
    t = err.text();
  }
  // The topics are cleared right after the call, since the Verbose instance is shared beyond this
  // test.
  Verbose::instance()->setTopics("");
  EXPECT_NE(t.find("Attributes::updateAttributes - add: Keyword=b\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Attributes::updateAttributes - rem: Keyword=a\n"), std::string::npos) << t;
  // The command is printed between '@' marks, so its leading newline shows up right after the
  // first mark.
  EXPECT_NE(
      t.find(
          "ChangeAttr::changeAttributes(): change command: \n@\nrem Keyword=a\nadd Keyword=b@\n"),
      std::string::npos)
      << t;
}

}  // namespace attributecommands_test
