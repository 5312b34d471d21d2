/*
 * Tests a BaseObject, which holds an object id, a deleted flag and a body of "name=value\n" lines.
 * The tests check how client text is parsed, how the client form (Type=...) converts to the stored
 * form (TType=...) and back, how two-digit years are expanded, and how attributes are edited. They
 * also check the framed stream format, which is an ObjectID line, a Size line, the body and a
 * blank line, written through ostream and FILE* and read into an object or a pointer.
 * StderrCapture collects each read's diagnostics so they can be compared exactly, and death tests
 * check that reading from a failed stream exits with code 1.
 */
#include "server/lumastore/storage/baseobject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/strings.h"

using zrtest::StderrCapture;
using zrtest::str;
using zrtest::VerboseScope;

namespace {

// Passes the std::string's size as the length instead of relying on a terminator, so the RString
// spans the whole string.
RString rs(const std::string& s) { return RString(s.data(), static_cast<int>(s.size())); }

// The text constructor takes its id only from the first ObjectID line, and that line must have
// "0x" or the id is 0. It drops later ObjectID lines, Size lines, lines with an empty name or an
// empty value, and blank lines. The lines that remain keep their order and each ends in "\n", even
// one that had no final newline.
TEST(BaseObjectTest, FromTextKeepsTheFirstIdAndDropsSizeAndEmptyParts) {
  const struct {
    const char* text;
    uint32_t id;
    const char* rest;
  } cases[] = {
      {"", 0, ""},
      {"ObjectID=0x0000002a\nTitle=en:x\nObjectID=0x00000003\nSize=0x00000005\n=noname\nEmpty="
       "\n\n\nAuthor=a\n",
       0x2a, "Title=en:x\nAuthor=a\n"},
      // A non-empty line without "=" ends the text.
      {"Title=a\nno equals sign\nAuthor=lost\n", 0, "Title=a\n"},
      // No "0x": id 0; a value may hold "=".
      {"ObjectID=42\nPath=a=b\n", 0, "Path=a=b\n"},
      {"Author=a", 0, "Author=a\n"},
  };
  for (const auto& c : cases) {
    BaseObject bo{RString(c.text)};
    EXPECT_EQ(bo.id().value(), c.id) << c.text;
    EXPECT_EQ(str(bo.rest()), c.rest) << c.text;
    EXPECT_FALSE(bo.isDeleted());
  }
  // The (id, text, deleted) constructor keeps the text as given but adds a missing final newline,
  // so size() is 4 for "A=1\n". Empty text stays empty rather than becoming a lone newline.
  BaseObject raw(7, "A=1", true);
  EXPECT_EQ(str(raw.rest()), "A=1\n");
  EXPECT_TRUE(raw.isDeleted());
  EXPECT_EQ(raw.size(), 4u);
  EXPECT_EQ(str(BaseObject(7, "", false).rest()), "");
}

// Client text, its stored form, and the client form read back from it.
struct FormCase {
  const char* what;
  const char* client;
  const char* stored;
  const char* back;  // reTransform of stored
};

// transform replaces Type=Document with TType=LinkDest and a TLinkDest layer at the front. It
// places the layer marker (TCollMember or TCollection) after the lines it keeps before it, such as
// Title and Author. A DocumentType becomes TDocument, and with two of them the last one comes
// first. A lower-case, unknown or missing Type empties the body.
TEST(BaseObjectTest, TransformAndReTransformByKind) {
  const FormCase cases[] = {
      {"empty", "", "", ""},
      {"document without type", "Type=Document\nTitle=en:A\nAuthor=kim\nPath=p\n",
       "TType=LinkDest\nTLinkDest=CollMember\nTitle=en:A\nAuthor=kim\nTCollMember=Document\nPath="
       "p\n",
       "Type=Document\nTitle=en:A\nAuthor=kim\nPath=p\n"},
      {"document with type",
       "ObjectID=0x00000009\nSize=0x00000001\nType=Document\nName=n\nTitle=en:A\nDocumentType="
       "text\nPrice=0x00000002\n"
       "Path=p\n",
       "TType=LinkDest\nTLinkDest=CollMember\nTitle=en:A\nTCollMember=Document\nName=n\nPrice="
       "0x00000002\n"
       "TDocument=text\nPath=p\n",
       "Type=Document\nTitle=en:A\nName=n\nPrice=0x00000002\nDocumentType=text\nPath=p\n"},
      {"two document types: the last first",
       "Type=Document\nDocumentType=text\nName=n\nDocumentType=image\nPath=p\n",
       "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nName=n\nTDocument="
       "image\nTDocument=text\nPath=p\n",
       "Type=Document\nName=n\nDocumentType=image\nTDocument=text\nPath=p\n"},
      {"lower-case type", "Type=document\nTitle=en:A\n", "", ""},
      {"unknown type", "Type=Group\nUGroup=g\n", "", ""},
      {"no type line", "Title=en:A\n", "", ""},
      {"anchor", "Type=Anchor\nPosition=1 2\nAuthor=a\n",
       "TType=LinkDest\nTLinkDest=CollMember\nAuthor=a\nTCollMember=Anchor\nPosition=1 2\n",
       "Type=Anchor\nAuthor=a\nPosition=1 2\n"},
      {"link", "Type=Link\nHint=x\nObjectID=0x00000001\n", "TType=Link\nHint=x\n",
       "Type=Link\nHint=x\n"},
      {"user", "Type=User\nUName=u\nTitle=en:x\n", "TType=User\nUName=u\nTitle=en:x\n",
       "TType=User\nUName=u\nTitle=en:x\n"},
      {"server collection, UServer after the type",
       "Type=Document\nDocumentType=collection\nName=c\nCollectionType=ServColl\nUServer=host:"
       "1\nTitle=en:S\n",
       "TType=LinkDest\nTLinkDest=Collection\nTitle=en:S\nName=c\nTCollection=ServColl\nUServer="
       "host:1\n",
       "Type=Document\nDocumentType=collection\nTitle=en:S\nName=c\nCollectionType="
       "ServColl\nUServer=host:1\n"},
      {"server collection, UServer before the type",
       "Type=Document\nDocumentType=collection\nUServer=h\nCollectionType=ServColl\n",
       "TType=LinkDest\nTLinkDest=Collection\nUServer=h\nTCollection=ServColl\n",
       "Type=Document\nDocumentType=collection\nUServer=h\nCollectionType=ServColl\n"},
      {"the first of CollectionType and ContainerType wins",
       "Type=Document\nDocumentType=collection\nContainerType=Query\nCollectionType=Cluster\nZR_"
       "KeyQuery=x\n",
       "TType=LinkDest\nTLinkDest=Collection\nTContainer=Query\nZR_KeyQuery=x\n",
       "Type=Document\nDocumentType=collection\nTContainer=Query\nZR_KeyQuery=x\n"},
  };
  // Each case checks both directions separately, so a fault in one direction is not hidden by the
  // other.
  for (const FormCase& c : cases) {
    BaseObject bo{RString(c.client)};
    bo.transform();
    EXPECT_EQ(str(bo.rest()), c.stored) << c.what;
    // Starts from the expected stored text rather than from bo, so reTransform is tested even when
    // transform's output is wrong.
    BaseObject stored(1, RString(c.stored), false);
    stored.reTransform();
    EXPECT_EQ(str(stored.rest()), c.back) << c.what;
  }
}

// Text that already begins with TType passes through transform unchanged. A missing Type line in
// client text, by contrast, empties the body. reTransform leaves client text with a Type line as
// it is.
TEST(BaseObjectTest, EachConversionLeavesTheOtherFormAlone) {
  const char* const storedTexts[] = {"TType=Group\nUGroup=g\n",
                                     "TType=LinkDest\nTLinkDest=Collection\nName=c\n"};
  for (const char* text : storedTexts) {
    BaseObject bo(1, text, false);
    bo.transform();
    EXPECT_EQ(str(bo.rest()), text);
  }
  BaseObject client(1, "Type=Document\nTitle=en:x\n", false);
  client.reTransform();
  EXPECT_EQ(str(client.rest()), "Type=Document\nTitle=en:x\n");
}

// When the stored layers stop early, reTransform keeps what it has already converted. With no
// TLinkDest line the lines stay but no Type line is added. An unknown TCollMember or TLinkDest
// value drops every line after it. TType=UserLock stays unchanged, and a first line without "="
// gives an empty body.
TEST(BaseObjectTest, ReTransformOfLayersThatEndEarly) {
  const struct {
    const char* stored;
    const char* client;
  } cases[] = {
      {"TType=LinkDest\nTLinkDest=Collection\nTitle=en:T\nTContainer=Query\n",
       "Type=Document\nDocumentType=collection\nTitle=en:T\nTContainer=Query\n"},
      {"TType=LinkDest\nAuthor=a\nTitle=en:t\n", "Author=a\nTitle=en:t\n"},
      {"TType=LinkDest\nTLinkDest=CollMember\nAuthor=a\n", "Author=a\n"},
      {"TType=LinkDest\nTLinkDest=CollMember\nAuthor=a\nTCollMember=Other\nX=1\n", "Author=a\n"},
      {"TType=LinkDest\nAuthor=a\nTLinkDest=Other\nX=1\n", "Author=a\n"},
      {"TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Document\nName=n\n",
       "Type=Document\nName=n\n"},
      {"TType=UserLock\nAuthor=a\n", "TType=UserLock\nAuthor=a\n"},
      {"no equals\nTType=Link\n", ""},
  };
  for (const auto& c : cases) {
    BaseObject bo(1, c.stored, false);
    bo.reTransform();
    EXPECT_EQ(str(bo.rest()), c.client) << c.stored;
  }
}

// expandYear acts only on a value that starts with exactly two digits followed by its end or by
// '/'. Values 69 to 99 get "19" and values 00 to 68 get "20", so "68" becomes "2068" and "69"
// becomes "1969". "695", "6x" and "9/" stay unchanged.
TEST(BaseObjectTest, TwoDigitYears) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"97/06/30 12:00:00", "1997/06/30 12:00:00"},
      {"69", "1969"},
      {"68", "2068"},
      {"60/01/01", "2060/01/01"},
      {"00/01/01", "2000/01/01"},
      {"70", "1970"},
      {"1997/06/30", "1997/06/30"},
      {"9/6/30", "9/6/30"},
      {"9", "9"},
      {"", ""},
      {"6x/01/01", "6x/01/01"},
      {"695", "695"},
  };
  for (const auto& c : cases) {
    RString t(c.in);
    expandYear(t);
    EXPECT_EQ(str(t), c.out) << c.in;
  }
  // convertVersionTime expands ZR_VersionTime values only. TimeCreated keeps "97", and a value
  // that already has four digits is left alone.
  BaseObject bo(
      1, "ZR_VersionTime=97/01/02 03:04:05\nTimeCreated=97/01/02\nZR_VersionTime=2001/01/01\n",
      false);
  bo.convertVersionTime();
  EXPECT_EQ(
      str(bo.rest()),
      "ZR_VersionTime=1997/01/02 03:04:05\nTimeCreated=97/01/02\nZR_VersionTime=2001/01/01\n");
}

// removeVersionAttributes drops Name, Repl, ZR_VersionTime, ZR_VersionLabel, ZR_BirthTimeCreated
// and blank lines. Given an owner, it puts the owner into an existing Author line but adds no
// Author line when there is none.
TEST(BaseObjectTest, EditingOperations) {
  const char* versioned =
      "Name=n\nTitle=t\nRepl=r\nZR_VersionTime=x\nAuthor=a\nZR_VersionLabel=l\nZR_BirthTimeCreated="
      "b\n\nPath=p\n";
  BaseObject plain(1, versioned, false);
  plain.removeVersionAttributes();
  EXPECT_EQ(str(plain.rest()), "Title=t\nAuthor=a\nPath=p\n");
  BaseObject owned(1, versioned, false);
  owned.removeVersionAttributes("bob");
  EXPECT_EQ(str(owned.rest()), "Title=t\nAuthor=bob\nPath=p\n");
  BaseObject noAuthor(1, "Title=t\n", false);
  noAuthor.removeVersionAttributes("bob");
  EXPECT_EQ(str(noAuthor.rest()), "Title=t\n");

  // setPath rewrites every Path line in place, and appends one Path line only when there is none.
  BaseObject paths(1, "Path=a\nTitle=t\nPath=b\n", false);
  paths.setPath("p");
  EXPECT_EQ(str(paths.rest()), "Path=p\nTitle=t\nPath=p\n");
  BaseObject noPath(1, "Title=t\n", false);
  noPath.setPath("p");
  EXPECT_EQ(str(noPath.rest()), "Title=t\nPath=p\n");

  // removeAttribute needs the whole name and the whole value to match, so XTitle and Title=bb
  // stay. It removes a single line and returns false when nothing matches.
  BaseObject titles(1, "XTitle=b\nTitle=a\nTitle=bb\nTitle=b\nTitle=b\n", false);
  EXPECT_FALSE(titles.removeAttribute("Title", "c"));
  EXPECT_TRUE(titles.removeAttribute("Title", "b"));
  EXPECT_EQ(str(titles.rest()), "XTitle=b\nTitle=a\nTitle=bb\nTitle=b\n");
  // A last line without a final newline can still be removed, and the line before it keeps its own
  // newline.
  BaseObject last(1, "Title=a\nTitle=b", false);
  EXPECT_TRUE(last.removeAttribute("Title", "b"));
  EXPECT_EQ(str(last.rest()), "Title=a\n");

  // removeMatchingAttributes removes every line of that name whose value matches the pattern and
  // returns whether any line went. Title=k3 stays because only the named attribute is checked.
  BaseObject keywords(1, "Keyword=k1\nKeyword=k22\nKeyword=x1\nTitle=k3\n", false);
  EXPECT_TRUE(keywords.removeMatchingAttributes("Keyword", "k[0-9]+"));
  EXPECT_EQ(str(keywords.rest()), "Keyword=x1\nTitle=k3\n");
  EXPECT_FALSE(keywords.removeMatchingAttributes("Keyword", "k[0-9]+"));
  // A match must cover the whole value.
  EXPECT_FALSE(keywords.removeMatchingAttributes("Keyword", "x"));

  // addAttribute appends even an empty value, although the text constructor would drop it.
  BaseObject adding;
  adding.addAttribute("Title", "en:a");
  adding.addAttribute("Title", "");
  EXPECT_EQ(str(adding.rest()), "Title=en:a\nTitle=\n");

  // dropAttributes removes the named lines and also drops the empty-valued Author line, which was
  // not in the set.
  BaseObject dropping(1, "Title=a\nPasswd=p\nAuthor=\nPath=x\n", false);
  RStringSet names;
  names.insert("Passwd");
  dropping.dropAttributes(names);
  EXPECT_EQ(str(dropping.rest()), "Title=a\nPath=x\n");

  // With no LinkType line, linkType returns false and leaves its out value as it was. Otherwise it
  // returns the first LinkType.
  RString type("unchanged");
  EXPECT_FALSE(BaseObject(1, "Title=a\n", false).linkType(type));
  EXPECT_EQ(str(type), "unchanged");
  EXPECT_TRUE(BaseObject(1, "Title=a\nLinkType=htmllink\nLinkType=inline\n", false).linkType(type));
  EXPECT_EQ(str(type), "htmllink");
}

// The writer prints the id and the body length as eight hex digits. The body
// "Title=en:a\nAuthor=b\n" is 20 bytes, so Size is 0x14. The deleted flag is not written, so a
// deleted object still gets an ObjectID header.
TEST(RecordStreamTest, WriterLayoutReadsBackExactly) {
  std::ostringstream out;
  out << BaseObject(0x1f, "Title=en:a\nAuthor=b\n", false) << BaseObject(2, "", true)
      << BaseObject(3, "Path=x\n", false);
  EXPECT_EQ(out.str(),
            "ObjectID=0x0000001f\nSize=0x00000014\nTitle=en:a\nAuthor=b\n\n"
            "ObjectID=0x00000002\nSize=0x00000000\n\n"
            "ObjectID=0x00000003\nSize=0x00000007\nPath=x\n\n");

  std::istringstream in(out.str());
  BaseObject a, b, c, d;
  StderrCapture err;
  in >> a;
  in >> b;
  in >> c;
  EXPECT_EQ(a.id().value(), 0x1fu);
  EXPECT_EQ(str(a.rest()), "Title=en:a\nAuthor=b\n");
  EXPECT_EQ(b.id().value(), 2u);
  EXPECT_FALSE(b.isDeleted());  // the writer always writes "ObjectID="
  EXPECT_EQ(str(b.rest()), "");
  EXPECT_EQ(str(c.rest()), "Path=x\n");
  // After three whole records the stream is still good. The fourth read at the end fails quietly
  // and leaves id 0.
  EXPECT_TRUE(in.good());
  in >> d;  // the normal end of a stream
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(d.id().value(), 0u);
  EXPECT_EQ(err.text(), "");

  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  f << BaseObject(0x1f, "Title=en:a\nAuthor=b\n", false);
  std::rewind(f);
  char buf[128] = {0};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 57u);
  std::fclose(f);
  EXPECT_EQ(std::string(buf), out.str().substr(0, 57));
}

// What a read gives: the record's fields, the stream state and the messages.
struct StreamCase {
  const char* what;
  std::string input;
  uint32_t id;
  const char* text;
  bool deleted;
  const char* state;  // "good", "fail" (failed, not bad) or "bad" (bad alone)
  std::string messages;
};

// "bad" means badbit is the only flag set. A mix such as bad with eof or fail gives "other", so
// the cases tell the mixes apart.
std::string stateOf(const std::istream& in) {
  if (in.rdstate() == std::ios::badbit) return "bad";
  if (in.good()) return "good";
  if (in.fail() && !in.bad()) return "fail";
  return "other";
}

// A "DbjectID" header marks the record deleted, and junk before a header is skipped. A body of
// 4095 bytes is read whole, but Size 0x1000 (4096) sets badbit and leaves the body empty. A
// too-long line is echoed cut to 4095 bytes, for example 9 bytes of "ObjectID=" plus 4086 x's. A
// stream that ends early gives a Warning and failbit, while a malformed record gives an Error and
// badbit.
TEST(RecordStreamTest, ReaderStatesAndMessages) {
  const std::string longLine(5000, 'x');
  const std::string body4095 = std::string(4094, 'b') + "\n";
  const StreamCase cases[] = {
      {"empty stream", "", 0, "", false, "fail", ""},
      {"deleted frame", "DbjectID=0x00000007\nSize=0x00000004\nA=1\n\n", 7, "A=1\n", true, "good",
       ""},
      {"junk before the header", "\nnoise\nObjectID=0x00000002\nSize=0x00000003\nA=1\n", 2, "A=1\n",
       false, "good", ""},
      {"body of 0", "ObjectID=0x00000002\nSize=0x00000000\n\n", 2, "", false, "good", ""},
      {"body of 4095", "ObjectID=0x00000002\nSize=0x00000fff\n" + body4095, 2, nullptr, false,
       "good", ""},
      {"size of 4096", "ObjectID=0x00000002\nSize=0x00001000\n" + body4095 + "x", 2, "", false,
       "bad", "Error: (0x00000002) size too long\n"},
      {"size without 0x reads as 0", "ObjectID=0x00000002\nSize=12\nA=1\n", 2, "", false, "good",
       ""},
      {"no final newline", "ObjectID=0x00000002", 0, "", false, "fail",
       "Warning: last object has no size-entry (ignored)\n"},
      {"header then end", "ObjectID=0x00000003\n", 3, "", false, "fail",
       "Warning: object 0x00000003 has no size-entry (ignored)\n"},
      {"no size line", "ObjectID=0x00000003\nTitle=x\n", 3, "", false, "bad",
       "Error: object 0x00000003 has no size-entry\n"},
      {"body cut short", "ObjectID=0x00000004\nSize=0x00000010\nA=1\n", 4, "", false, "fail",
       "Warning: object 0x00000004 truncated (ignored)\n"},
      {"header line of 5000 bytes", "ObjectID=" + longLine + "\n", 0, "", false, "bad",
       "Error: line too long:\nObjectID=" + longLine.substr(0, 4095 - 9) + "\n"},
      {"size line of 5000 bytes", "ObjectID=0x00000005\nSize=" + longLine + "\n", 5, "", false,
       "bad", "Error: (0x00000005) line too long:\nSize=" + longLine.substr(0, 4095 - 5) + "\n"},
      {"NUL bytes in the body", std::string("ObjectID=0x00000006\nSize=0x00000004\nA\0=1\n", 40), 6,
       nullptr, false, "good", ""},
      {"lines that are only =", "ObjectID=0x00000008\nSize=0x00000004\n=\n=\n\n", 8, "=\n=\n",
       false, "good", ""},
  };
  for (const StreamCase& c : cases) {
    std::istringstream in(c.input);
    BaseObject record;
    StderrCapture err;
    in >> record;
    EXPECT_EQ(stateOf(in), c.state) << c.what;
    EXPECT_EQ(err.text(), c.messages) << c.what;
    EXPECT_EQ(record.id().value(), c.id) << c.what;
    EXPECT_EQ(record.isDeleted(), c.deleted) << c.what;
    if (c.text != nullptr) {
      EXPECT_EQ(str(record.rest()), c.text) << c.what;
    }
    // No case, however it fails, leaves a body longer than 4096 bytes.
    EXPECT_LE(record.rest().length(), 4096) << c.what;
  }
  // The body of 4095 bytes and the NUL bytes arrive whole.
  std::istringstream big("ObjectID=0x00000002\nSize=0x00000fff\n" + body4095);
  BaseObject bigRecord;
  big >> bigRecord;
  EXPECT_EQ(bigRecord.rest().length(), 4095);
  std::istringstream nul(std::string("ObjectID=0x00000006\nSize=0x00000004\nA\0=1\n", 40));
  BaseObject nulRecord;
  nul >> nulRecord;
  EXPECT_EQ(str(nulRecord.rest()), std::string("A\0=1\n", 5));
}

// The pointer form replaces the held object only after a whole record is read. A truncated record
// leaves the pointer null and writes a warning.
TEST(RecordStreamTest, PointerFormMakesARecordOnlyWhenOneIsReadWhole) {
  std::istringstream in(
      "DbjectID=0x00000009\nSize=0x00000004\nA=1\n\nObjectID=0x0000000a\nSize=0x00000009\nA=1\n");
  BaseObject* record = new BaseObject(1, "Old=1\n", false);
  StderrCapture err;
  in >> record;  // the held record is released
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->id().value(), 9u);
  EXPECT_TRUE(record->isDeleted());
  EXPECT_EQ(str(record->rest()), "A=1\n");
  in >> record;
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(err.text(), "Warning: object 0x0000000a truncated (ignored)\n");
}

// The secret is placed at the start of an over-long Passwd line. The error echo must show the line
// with its value masked, and maskPasswords masks only lines named exactly Passwd, including empty
// ones, with eight asterisks.
TEST(RecordStreamTest, PasswordsNeverReachTheErrorStream) {
  const std::string secret = "h" + std::string(1, 'Q') + "x" + std::to_string(4242);
  const std::string tooLong = "Passwd=" + secret + std::string(5000, 'y') + "\n";
  std::istringstream in(tooLong);
  BaseObject record;
  StderrCapture err;
  in >> record;
  EXPECT_EQ(err.text().find(secret), std::string::npos);
  EXPECT_NE(err.text().find("Error: line too long:\nPasswd=********"), std::string::npos);
  EXPECT_EQ(str(maskPasswords(rs("Title=a\nPasswd=" + secret + "\nPasswdX=b\nPasswd=\n"))),
            "Title=a\nPasswd=********\nPasswdX=b\nPasswd=********\n");
}

// Both read forms check the stream on entry. A stream that is already not good ends the process
// with code 1 and a Fatal message naming that overload.
TEST(RecordStreamDeathTest, ReadingAFailedStreamEndsTheProcess) {
  EXPECT_EXIT(
      {
        std::istringstream in("");
        in.setstate(std::ios::failbit);
        BaseObject record;
        in >> record;
      },
      ::testing::ExitedWithCode(1),
      "Fatal: operator >>\\( istream&, BaseObject&\\): stream not good");
  EXPECT_EXIT(
      {
        std::istringstream in("");
        in.setstate(std::ios::failbit);
        BaseObject* record = nullptr;
        in >> record;
      },
      ::testing::ExitedWithCode(1),
      "Fatal: operator >>\\( istream&, BaseObject\\*&\\): stream not good");
}

// At verbosity 1 reTransform traces the branch it took and each line it converts to stderr.
// TCollection=Cluster becomes CollectionType=Cluster under Type=Document with
// DocumentType=collection.
TEST(BaseObjectTest, ReTransformTracesWhenVerbose) {
  VerboseScope verbose(1);
  StderrCapture err;
  BaseObject bo(1, "TType=LinkDest\nTLinkDest=Collection\nTCollection=Cluster\n", false);
  bo.reTransform();
  EXPECT_EQ(
      err.text(),
      "BaseObject::reTransform()\n  (value == rsupperCollection)\n    TCollection= Cluster\n");
  EXPECT_EQ(str(bo.rest()), "Type=Document\nDocumentType=collection\nCollectionType=Cluster\n");
}

}  // namespace
