// The HTML inserter against the tests' session-server peer, which answers
// from a scripted table of objects: the document record it assembles, the
// requests a new document, its anchors and a replacement send (byte for
// byte, for servers of protocol 713 and 740, distributed and not), and the
// records every failure leaves in the error collector.
#include "common/server/newinshtml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "common/server/linkitems.h"
#include "kit/kvstubkit.h"

namespace newinshtml_test {

using zrtest::KvRequest;

const char kBase[] = "http://h.test/dir/p.html";

std::string S(const std::string& s) { return s + std::string(1, '\0'); }
std::string hex(uint32_t id) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", unsigned(id));
  return t;
}
std::string str(const RString& s) { return std::string(s.chars(), size_t(s.length())); }

// The numbers at the start of a text request body.
std::vector<uint32_t> numbersOf(const std::string& body) {
  std::istringstream in(body.substr(0, body.find('\0')));
  std::vector<uint32_t> out;
  unsigned long v;
  while (in >> v) out.push_back(uint32_t(v));
  return out;
}

// The creation times of anchor records are the time of the call: each is
// checked for its form and written as "<now>".
std::string stamped(const std::string& body) {
  static const std::regex time("TimeCreated=\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n");
  return std::regex_replace(body, time, "TimeCreated=<now>\n");
}

// A session server as the tests script it: object records by id, the
// anchors of documents, the documents under version control, the hits of
// a name query, and the codes that fail with an error.
struct Server {
  std::map<uint32_t, std::string> records;
  std::map<uint32_t, std::vector<uint32_t>> anchors;
  std::map<uint32_t, uint32_t> committed;     // document -> committed version
  std::map<uint32_t, uint32_t> experimental;  // committed version -> experimental one
  std::vector<uint32_t> hits;                 // answer of a key query
  std::map<int32_t, int32_t> failing;         // code -> error answered
  uint32_t nextId = 0x100;
  std::string identity = "alice";

  std::string reply(const KvRequest& q) {
    auto f = failing.find(q.code);
    if (f != failing.end()) return std::to_string(f->second) + " 0 ";
    const std::vector<uint32_t> n = numbersOf(q.body);
    switch (q.code) {
      case 24:
        return S("0x0000002a " + identity);
      case 7:
      case 29: {
        auto it = records.find(n.empty() ? 0 : n[0]);
        return it == records.end() ? std::string("8 ") : "0 " + S(it->second);
      }
      case 8: {
        std::string out = "0 " + std::to_string(anchors[n[0]].size()) + " ";
        for (uint32_t id : anchors[n[0]]) out += std::to_string(id) + " ";
        return out;
      }
      case 9: {
        std::string out = "0 " + std::to_string(hits.size()) + " ";
        for (uint32_t id : hits) out += std::to_string(id) + " ";
        return out;
      }
      case 11: {
        std::string ids, lengths, text;
        size_t count = 0;
        for (size_t i = 2; i < 2 + n[1]; ++i) {
          auto it = records.find(n[i]);
          if (it == records.end()) continue;
          ++count;
          ids += std::to_string(n[i]) + " ";
          lengths += std::to_string(it->second.size()) + " ";
          text += it->second;
        }
        return "0 " + std::to_string(count) + " " + ids + lengths + text;
      }
      case 14:
      case 15:
      case 32:
        return "0 " + std::to_string(nextId++) + " ";
      case 43:
        return "0 " + std::to_string(0x7000 + n[1]) + " ";
      case 54: {
        auto it = committed.find(n[0]);
        return it == committed.end() ? std::string("44 ") : "0 " + std::to_string(it->second) + " ";
      }
      case 55: {
        auto it = experimental.find(n[0]);
        return it == experimental.end() ? std::string("46 ")
                                        : "0 " + std::to_string(it->second) + " ";
      }
      default:  // changes, text, deletion, unlock
        return "0 ";
    }
  }
};

class NewInsHTMLTest : public zrtest::KvStubTestBase {
 protected:
  NewInsHTMLTest() {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(true);
    c->setKeepWarnings(true);
    c->setKeepNotices(true);
  }
  ~NewInsHTMLTest() override {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(false);
    c->setKeepWarnings(false);
    c->setKeepNotices(false);
  }

  // A stub identified as the server's identity against the scripted server
  // (distributed: the stub's flag and the ready word's bit 31).
  void open(uint32_t version, bool distributed = false) {
    if (stub) stub->unref();
    stub = nullptr;
    KvStub::Options o;
    o.distributed = distributed;
    start(version | (distributed ? 0x80000000u : 0u), false, "", o);
    for (int32_t code : {7, 8, 9, 11, 14, 15, 24, 27, 28, 29, 30, 32, 37, 43, 54, 55, 59})
      answer(code, [this](const KvRequest& q) { return server.reply(q); });
    ASSERT_EQ(stub->error(), 0);
    ASSERT_EQ(stub->protocolVersion(), int32_t(version));
    ASSERT_TRUE(stub->Identify("alice", "x", false));
  }

  // The requests after the identification: "code body", the anchor times
  // as "<now>".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const KvRequest& q : peer->requests())
      if (q.code != 24) out.push_back(std::to_string(q.code) + " " + stamped(q.body));
    return out;
  }
  std::vector<int32_t> codes() {
    std::vector<int32_t> out;
    for (const KvRequest& q : peer->requests())
      if (q.code != 24) out.push_back(q.code);
    return out;
  }

  // Every kept record in arrival order: kind letter, source, ":" code and
  // the detail after a blank when there is one.
  static std::vector<std::string> records() {
    std::vector<std::string> out;
    const ReasonVector& all = ErrorCollector::instance()->reasons();
    for (int32_t i = 0; i < all.count(); ++i) {
      const Reason& r = all[i];
      const char kind = r.type == Reason::kNotice ? 'N' : r.type == Reason::kWarning ? 'W' : 'E';
      std::string line =
          std::string(1, kind) + std::to_string(r.source) + ":" + std::to_string(r.code);
      if (r.quote.length()) line += " " + str(r.quote);
      if (r.source == NewInsHTML::kSource) {
        EXPECT_STREQ(r.sourcename.chars(), "NewInsHTML");
      } else if (r.source == 1) {
        EXPECT_STREQ(r.sourcename.chars(), "Orbelline Interface");
      }
      out.push_back(line);
    }
    return out;
  }

  Server server;
};

// ---- the document record ------------------------------------------------

struct RecordCase {
  const char* what;
  std::string html;
  std::function<void(NewInsHTML&)> options;
  std::string record;  // notice 1's detail; empty: error 16 expected
};

// With record only the inserter assembles the document's attributes from
// the head, the caller's lists and the body, reports them as notice 1 and
// sends nothing.
TEST_F(NewInsHTMLTest, RecordOnlyAssemblesTheAttributesAndSendsNothing) {
  const auto none = [](NewInsHTML&) {};
  const std::vector<RecordCase> cases = {
      {"a known language prefix of the TITLE becomes the title's language",
       "<TITLE>fr:Bonjour</TITLE><BODY>x", none, "Title=fr:Bonjour\n"},
      {"an unknown prefix stays part of the title (German is \"ge\")",
       "<TITLE>de:Hallo</TITLE><BODY>x", none, "Title=en:de:Hallo\n"},
      {"the language option goes before a plain title; an unknown option becomes \"en\"",
       "<TITLE>T</TITLE><BODY>x", [](NewInsHTML& h) { h.setLanguage("sv"); }, "Title=sv:T\n"},
      {"an unknown language option", "<TITLE>T</TITLE><BODY>x",
       [](NewInsHTML& h) { h.setLanguage("de"); }, "Title=en:T\n"},
      {"no title at all is error 16", "<BODY>x", none, ""},
      {"the default title stands in for a missing TITLE", "<BODY>x",
       [](NewInsHTML& h) { h.setDefaultTitle("Fallback"); }, "Title=en:Fallback\n"},
      {"the title text's first line replaces the TITLE, its further lines are attributes",
       "<TITLE>T</TITLE><BODY>x",
       [](NewInsHTML& h) { h.setTitleText("fr:New\nKeyword=k\n\nSub=s\nend\nZ=z"); },
       "Keyword=k\nSub=s\nTitle=fr:New\n"},
      {"a title text without a line feed is the title alone, \"=\" and all",
       "<TITLE>T</TITLE><BODY>x", [](NewInsHTML& h) { h.setTitleText("a=b"); }, "Title=en:a=b\n"},
      {"a META title without a prefix is English whatever the language; the HTML title of "
       "the same language wins",
       "<HEAD><TITLE>T</TITLE><META NAME=Title CONTENT=M><META NAME=Title CONTENT=fr:F>"
       "</HEAD><BODY>x",
       [](NewInsHTML& h) { h.setLanguage("fr"); }, "Title=en:M\nTitle=fr:T\n"},
      {"an HTML title in English keeps its own text over the META title",
       "<HEAD><TITLE>T</TITLE><META NAME=Title CONTENT=M></HEAD><BODY>x", none, "Title=en:T\n"},
      {"caller titles of other languages are kept beside the HTML title", "<TITLE>T</TITLE><BODY>x",
       [](NewInsHTML& h) {
         AttributeList l;
         l.addValue("Title", "en:Caller");
         l.addValue("Title", "it:Ciao");
         h.setAttributes(l);
       },
       "Title=en:T\nTitle=it:Ciao\n"},
      {"a forced title replaces every other title",
       "<HEAD><TITLE>T</TITLE><META NAME=Title CONTENT=M></HEAD><BODY>x",
       [](NewInsHTML& h) {
         AttributeList l;
         l.addValue("Title", "it:Ciao");
         h.setAttributes(l);
         h.addForcedValue("Title", "sv:Forced");
       },
       "Title=sv:Forced\n"},
      {"the system names and the caller's Author, Account, Path and TimeModified go; other "
       "caller and forced attributes stay",
       "<TITLE>T</TITLE><BODY>x",
       [](NewInsHTML& h) {
         h.setAttributesText(
             "Author=mallory\nAccount=a\nPath=/etc/p\nObjectID=0x00000001\nBody=BGCOLOR=red\n"
             "BodyType=x\nBodyOffset=0x1\nDocumentType=collection\nFrameTarget=f\nMeta=m\n"
             "MimeType=image/gif\nType=Anchor\nVhtml=v\nParent=0x1\nSubdocs=1\nGOid=g\n"
             "Serv=s\nTAnchor=Src\nDest=d\nGDest=g\nCost=1\nTType=Group\nUGroup=g\nUName=u\n"
             "RemoteID=r\nRepl=r\nTimeModified=t\nKeyword=k1\nName=n\n");
         h.addForcedAttributesText("Keyword=k2\nPath=/forced\nRights=R:a\n");
       },
       "Keyword=k1\nKeyword=k2\nName=n\nRights=R:a\nTitle=en:T\n"},
      {"names, keywords, rights and times of the options", "<TITLE>T</TITLE><BODY>x",
       [](NewInsHTML& h) {
         RStringSet names, keywords;
         names.insert("n1");
         keywords.insert("k1");
         h.setNames(names);
         h.setKeywords(keywords);
         h.setRights("R:g");
         h.setTimeExpire("2030/01/01 00:00:00");
         h.setTimeOpen("2020/01/01 00:00:00");
       },
       "Keyword=k1\nName=n1\nRights=R:g\nTimeExpire=2030/01/01 00:00:00\n"
       "TimeOpen=2020/01/01 00:00:00\nTitle=en:T\n"},
      {"a frameset gets BodyType FrameSet and the target _self",
       "<TITLE>T</TITLE><FRAMESET><FRAME SRC=f.html></FRAMESET>", none,
       "BodyType=FrameSet\nFrameTarget=_self\nTitle=en:T\n"},
      {"a BASE TARGET gives BodyType Body and the target",
       "<HEAD><TITLE>T</TITLE><BASE TARGET=main></HEAD><BODY>x", none,
       "BodyType=Body\nFrameTarget=main\nTitle=en:T\n"},
      {"the DOCTYPE identifier, BODY attributes and a body offset of 300",
       "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD//EN\"><TITLE>T</TITLE><!--" + std::string(293, 'c') +
           "--><BODY BGCOLOR=red>x",
       none, "Body=BGCOLOR=red\nBodyOffset=0x0000012c\nTitle=en:T\nVhtml=-//W3C//DTD//EN\n"},
  };
  open(740);
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    ErrorCollector::instance()->clear();
    NewInsHTML html(*stub);
    html.setRecordOnly(true);
    html.setParent(ObjectID(5u));
    ASSERT_TRUE(html.setBaseURL(kBase));
    c.options(html);
    const bool ok = html.parse(c.html.c_str());
    if (c.record.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(records(), std::vector<std::string>{"E30001:16"});
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(records(), std::vector<std::string>{"N30001:1 " + c.record});
    }
    EXPECT_EQ(html.documentId().value(), 0u);
  }
  EXPECT_EQ(codes(), std::vector<int32_t>{});
}

// A text of only a head stores nothing: error 30 before anything is sent.
TEST_F(NewInsHTMLTest, NoBodyIsError30) {
  open(740);
  NewInsHTML html(*stub);
  html.setParent(ObjectID(5u));
  ASSERT_TRUE(html.setBaseURL(kBase));
  EXPECT_FALSE(html.parse("<HEAD><TITLE>T</TITLE></HEAD>"));
  EXPECT_EQ(records(), std::vector<std::string>{"E30001:30"});
  EXPECT_EQ(codes(), std::vector<int32_t>{});
}

// ---- a new document ---------------------------------------------------

// One link of every kind the anchor creation tells apart. A anchors cover
// their text; a link inside a kept tag (IMG) sits at the tag's ">".
const char kLinks[] =
    "<TITLE>T</TITLE><BODY>"
    "<A HREF=\"sub/page.html?s=1#frag\">r</A>"             // 0-1 relative path
    "<A HREF=\"#top\">f</A>"                               // a plain fragment stays text
    "<A HREF=\"/0x00000003_0x0000002a\">g</A>"             // 21-22 same server, global id
    "<A HREF=\"/0x00001234\">i</A>"                        // 22-23 same server, object id
    "<A HREF=\"http://h.test/dir/\" REL=annotation>n</A>"  // 23-24 annotation
    "<A NAME=\"here\">d</A>"                               // 24-25 destination
    "<IMG SRC=\"http://other.test/x?q#f\">"                // 29 outside
    "<IMG SRC=\"kestova:0x00001234\">"                     // 34 kestova without host
    "<IMG SRC=\"kestova://srv.test/docs/a.html\">"         // 39 kestova path on a host
    "<IMG SRC=\"pic.gif\">"                                // 44 relative
    "<IMG SRC=\"kestova://srv.test/0x0000002a\">";         // 49 kestova object on a host

// The requests of a new document: the document, then per link or
// destination one anchor request (a global id at 713 on a distributed
// connection first asks for its local id). Links that need global ids are
// skipped with warning 8 at 713; the others are made and the answer is
// false.
TEST_F(NewInsHTMLTest, NewDocumentSendsTheRecordThenOneRequestPerAnchor) {
  const std::string doc = "Doc=0x00000100";
  auto rec = [](const std::string& position, const std::string& extra) {
    return "Type=Anchor\nTimeCreated=<now>\nPosition=" + position + "\n\n" + extra;
  };
  auto intag = [&](const std::string& position) {
    return rec(position + " " + position, "LinkType=intag\nTagAttr=SRC\n");
  };
  const std::string relative = "32 " +
                               S(rec("0x00000000 0x00000001", "Search=s=1\nFragment=frag\n")) +
                               S(doc + "\nHint=dir/sub/page.html");
  const std::string gdest =
      "32 " + S(rec("0x00000015 0x00000016", "")) + S(doc + "\nGDest=0x00000003 0x0000002a");
  const std::string mapped =
      "32 " + S(rec("0x00000015 0x00000016", "")) + S(doc + "\nDest=" + hex(0x7000 + 0x2a));
  const std::string oid =
      "32 " + S(rec("0x00000016 0x00000017", "")) + S(doc + "\nGDest=0x00000000 0x00001234");
  const std::string annotation =
      "32 " + S(rec("0x00000017 0x00000018", "LinkType=annotation\n")) + S(doc + "\nHint=dir");
  const std::string destination =
      "15 256 " + S("Type=Anchor\nTimeCreated=<now>\nKeyword=here\nPosition=0x00000018 "
                    "0x00000019\n\n");
  const std::string outside =
      "32 " + S(intag("0x0000001d")) + S(doc + "\nHint=URL:http://other.test/x?q#f\n");
  const std::string koid =
      "32 " + S(intag("0x00000022")) + S(doc + "\nGDest=0x00000000 0x00001234");
  const std::string khint =
      "32 " + S(intag("0x00000027")) + S(doc + "\nHost=srv.test\nRHint=docs/a.html");
  const std::string pic = "32 " + S(intag("0x0000002c")) + S(doc + "\nHint=dir/pic.gif");
  const std::string kdest =
      "32 " + S(intag("0x00000031")) + S(doc + "\nHost=srv.test\nRDest=0x0000002a");
  const std::string w = "W30001:8 URI: ";
  struct Variant {
    uint32_t version;
    bool distributed;
    std::vector<std::string> anchors;
    std::vector<std::string> warnings;
  };
  const std::vector<Variant> variants = {
      {740,
       false,
       {relative, gdest, oid, annotation, destination, outside, koid, khint, pic, kdest},
       {}},
      {740,
       true,
       {relative, gdest, oid, annotation, destination, outside, koid, khint, pic, kdest},
       {}},
      {713,
       true,
       {relative, "43 3 42 ", mapped, annotation, destination, outside, pic},
       {w + "http://h.test/0x00001234", w + "kestova:0x00001234",
        w + "kestova://srv.test/docs/a.html", w + "kestova://srv.test/0x0000002a"}},
      {713,
       false,
       {relative, annotation, destination, outside, pic},
       {w + "http://h.test/0x00000003_0x0000002a", w + "http://h.test/0x00001234",
        w + "kestova:0x00001234", w + "kestova://srv.test/docs/a.html",
        w + "kestova://srv.test/0x0000002a"}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(std::to_string(v.version) + (v.distributed ? " distributed" : ""));
    server = Server();  // a fresh peer and stub per variant
    open(v.version, v.distributed);
    ErrorCollector::instance()->clear();
    NewInsHTML html(*stub);
    html.setParent(ObjectID(5u));
    ASSERT_TRUE(html.setBaseURL(kBase));
    EXPECT_EQ(html.parse(kLinks), v.warnings.empty());
    EXPECT_EQ(html.documentId().value(), 0x100u);
    std::vector<std::string> expected = {
        "14 5 " +
        S("Author=alice\nDocumentType=text\nMimeType=text/html\nTitle=en:T\nType=Document\n") +
        S("r<A HREF=\"#top\">f</A>gind<IMG><IMG><IMG><IMG><IMG>")};
    expected.insert(expected.end(), v.anchors.begin(), v.anchors.end());
    const std::vector<std::string> got = sent();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
    std::vector<std::string> warnings, errors;
    for (const std::string& r : records()) {
      if (r[0] == 'W') warnings.push_back(r);
      if (r[0] == 'E') errors.push_back(r);
    }
    EXPECT_EQ(warnings, v.warnings);
    EXPECT_EQ(errors, std::vector<std::string>{});
  }
}

// Failures of a new document and of its anchors: the records, in order,
// and the requests sent up to the failure.
TEST_F(NewInsHTMLTest, NewDocumentFailuresAreRecordedAfterTheInterfaceRecord) {
  struct Case {
    const char* what;
    std::string html;
    std::function<void(Server&, NewInsHTML&)> setup;
    std::vector<std::string> records;
    std::vector<int32_t> codes;
  };
  const char* twoLinks = "<TITLE>T</TITLE><BODY><A HREF=a.html>a</A><A HREF=b.html>b</A>";
  const std::vector<Case> cases = {
      {"the document is refused: interface record, then error 28 with the record",
       twoLinks,
       [](Server& s, NewInsHTML&) { s.failing[14] = 5; },
       {"E1:5",
        "E30001:28 Author=alice\nDocumentType=text\nMimeType=text/html\nTitle=en:T\n"
        "Type=Document\n"},
       {14}},
      {"an anchor is refused: the document stays, the later links are not tried",
       twoLinks,
       [](Server& s, NewInsHTML&) { s.failing[32] = 10; },
       {"N30001:29 0x00000100", "E1:10", "E30001:7 http://h.test/dir/a.html"},
       {14, 32}},
      {"a destination is refused: error 4 with its name",
       "<TITLE>T</TITLE><BODY><A NAME=here>d</A>",
       [](Server& s, NewInsHTML&) { s.failing[15] = 12; },
       {"N30001:29 0x00000100", "E1:12", "E30001:4 here"},
       {14, 15}},
      {"no parent and no name is error 27 before anything is sent",
       twoLinks,
       [](Server&, NewInsHTML& h) { h.setParent(ObjectID(0u)); },
       {"E30001:27"},
       {}},
      {"a parent name that finds no collection is error 27 after the query",
       twoLinks,
       [](Server&, NewInsHTML& h) {
         h.setParent(ObjectID(0u));
         h.setParentName("My Docs");
       },
       {"E30001:27"},
       {9}},
      {"success: notice 29 with the document, notice 5 per anchor",
       twoLinks,
       [](Server&, NewInsHTML&) {},
       {"N30001:29 0x00000100", "N30001:5 0x00000101", "N30001:5 0x00000102"},
       {14, 32, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server = Server();
    open(740);
    ErrorCollector::instance()->clear();
    NewInsHTML html(*stub);
    html.setParent(ObjectID(5u));
    ASSERT_TRUE(html.setBaseURL(kBase));
    c.setup(server, html);
    const bool success = c.records.back()[0] != 'E';
    EXPECT_EQ(html.parse(c.html.c_str()), success);
    EXPECT_EQ(records(), c.records);
    EXPECT_EQ(codes(), c.codes);
  }
}

// A parent given by name is looked up with "%20" for its blanks; a system
// user's documents carry the user's name without "(system)" as author.
TEST_F(NewInsHTMLTest, ParentByNameAndTheActingUser) {
  server.hits = {0x30, 0x31};
  server.records[0x30] = "ObjectID=0x00000030\nDocumentType=text\n";
  server.records[0x31] = "ObjectID=0x00000031\nDocumentType=collection\n";
  server.identity = "sam(system)";
  open(740);
  NewInsHTML html(*stub);
  html.setParentName("My Docs");
  html.setAttributesText("Author=mallory\n");
  ASSERT_TRUE(html.setBaseURL(kBase));
  EXPECT_TRUE(html.parse("<TITLE>T</TITLE><BODY>x"));
  const std::vector<std::string> got = sent();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "9 " + S("Name=my%20docs"));
  EXPECT_EQ(got[3], "14 49 " +
                        S("Author=sam\nDocumentType=text\nMimeType=text/html\n"
                          "Title=en:T\nType=Document\n") +
                        S("x"));
}

// Progress: storing the document weighs 0.3 links, each link one step, and
// the whole ends at 1.0.
TEST_F(NewInsHTMLTest, ProgressGoesByLinks) {
  struct Recorder : NewInsHTML::Progress {
    void setValue(float f, bool update) override {
      EXPECT_TRUE(update);
      values.push_back(f);
    }
    float value() const override { return values.empty() ? 0.0f : values.back(); }
    std::vector<float> values;
  } progress;
  open(740);
  NewInsHTML html(*stub);
  html.setParent(ObjectID(5u));
  html.setProgress(&progress);
  ASSERT_TRUE(html.setBaseURL(kBase));
  EXPECT_TRUE(html.parse(
      "<TITLE>T</TITLE><BODY><A HREF=a>a</A><A HREF=b>b</A><A HREF=c>c</A><A NAME=d>d</A>"));
  const std::vector<float> expected = {0.0f,        1.2f / 5.2f, 2.2f / 5.2f,
                                       3.2f / 5.2f, 4.2f / 5.2f, 1.0f};
  ASSERT_EQ(progress.values.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(progress.values[i], expected[i], 1e-5);
}

// anchor_object_text: the lines in order, the position as id texts with an
// empty line after it, and false (the text ending after the creation time)
// when the end lies below the start.
TEST(AnchorObjectText, LinesInOrderAndTheEndBelowTheStart) {
  RString text;
  EXPECT_TRUE(anchor_object_text("annotation", "ann", "R:a", "2030/01/01 00:00:00",
                                 "2020/01/01 00:00:00", "2026/02/02 10:00:00", "TagAttr=SRC\n", 10,
                                 25, text));
  EXPECT_EQ(str(text),
            "Type=Anchor\nAuthor=ann\nRights=R:a\nTimeExpire=2030/01/01 00:00:00\n"
            "TimeOpen=2020/01/01 00:00:00\nTimeCreated=2026/02/02 10:00:00\n"
            "Position=0x0000000a 0x00000019\n\nLinkType=annotation\nTagAttr=SRC\n");
  EXPECT_TRUE(anchor_object_text("", "", "", "", "", "T", "", 7, 7, text));
  EXPECT_EQ(str(text), "Type=Anchor\nTimeCreated=T\nPosition=0x00000007 0x00000007\n\n");
  EXPECT_FALSE(anchor_object_text("lt", "", "", "", "", "T", "X=y\n", 8, 7, text));
  EXPECT_EQ(str(text), "Type=Anchor\nTimeCreated=T\n");
  // Offsets compare as unsigned numbers.
  EXPECT_TRUE(anchor_object_text("", "", "", "", "", "T", "", 1, 0x80000000u, text));
}

// ---- replacing a document ------------------------------------------------

// Document 0x40 with two anchors: 0x41 at 0-1 and 0x42.
void storedDocument(Server& s, const std::string& extra = "") {
  s.records[0x40] =
      "ObjectID=0x00000040\nType=Document\nDocumentType=text\nMimeType=text/html\n"
      "Path=/p/doc.html\nAuthor=bob\nTitle=en:Old\nTitle=fr:Vieux\nBody=BGCOLOR=red\n"
      "BodyOffset=0x00000005\nHTTPEquiv=h\nKeyword=old\n" +
      extra;
  s.records[0x41] =
      "ObjectID=0x00000041\nGOid=0x00000003 0x00000041\nPosition=0x00000000 "
      "0x00000001\n";
  s.records[0x42] =
      "ObjectID=0x00000042\nGOid=0x00000003 0x00000042\nPosition=0x00000001 "
      "0x00000002\n";
  s.anchors[0x40] = {0x41, 0x42};
}

// The new text keeps the link to anchor 0x41 (its ";id=") where it was and
// adds one new link.
const char kReplacement[] =
    "<TITLE>New</TITLE><BODY><A HREF=\"kept.html;id=00000041\">k</A><A HREF=new.html>n</A>";

// The requests of a replacement, byte for byte: the lock, the removal of
// the old HTML attributes, the version state, the attribute update, the
// text, the anchors and their records, per old anchor a deletion or a
// position check, the new anchors, the unlock.
TEST_F(NewInsHTMLTest, ReplacementSendsItsRequestsInOrder) {
  storedDocument(server);
  open(740);
  NewInsHTML html(*stub);
  html.setReplaceId(ObjectID(0x40u));
  ASSERT_TRUE(html.setBaseURL(kBase));
  EXPECT_TRUE(html.parse(kReplacement));
  EXPECT_EQ(html.documentId().value(), 0x40u);
  const std::vector<std::string> expected = {
      "54 64 ",
      "29 64 ",
      "59 64 " + S("\nrem Body=BGCOLOR=red\nrem BodyOffset=0x00000005\nrem HTTPEquiv=h"),
      "54 64 ",
      "59 64 " + S("\nrem Title=en:Old\nadd Title=en:New"),
      "28 64 " + S("/p/doc.html") + S("alice") + S("kn"),
      "8 64 ",
      "11 0 2 65 66 ",  // no query
      "7 65 ",          // kept, not moved: no change
      "37 66 ",
      "32 " + S("Type=Anchor\nTimeCreated=<now>\nPosition=0x00000001 0x00000002\n\n") +
          S("Doc=0x00000040\nHint=dir/new.html"),
      "30 64 ",
      "54 64 ",
  };
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(records(), (std::vector<std::string>{"N30001:23 0x00000041", "N30001:25 0x00000042",
                                                 "N30001:5 0x00000100"}));
}

// A kept anchor whose offsets moved gets one change of its position; with
// strict replace the stored keywords that the new list does not repeat go,
// and an attribute the new list lacks stays in both modes.
TEST_F(NewInsHTMLTest, ReplacementMovesKeptAnchorsAndMergesAttributes) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    server = Server();
    storedDocument(server, "Description=d\n");
    open(740);
    ErrorCollector::instance()->clear();
    NewInsHTML html(*stub);
    html.setReplaceId(ObjectID(0x40u));
    html.setStrictReplace(strict);
    html.setAttributesText("Keyword=new\n");
    ASSERT_TRUE(html.setBaseURL(kBase));
    EXPECT_TRUE(html.parse("<TITLE>New</TITLE><BODY>xy<A HREF=\"kept.html;id=00000041\">k</A>"));
    const std::vector<std::string> got = sent();
    ASSERT_GE(got.size(), 10u);
    EXPECT_EQ(got[4], "59 64 " + S(strict ? "\nrem Keyword=old\nrem Title=en:Old\nrem "
                                            "Title=fr:Vieux\nadd Keyword=new\nadd Title=en:New"
                                          : "\nrem Title=en:Old\nadd Keyword=new\nadd "
                                            "Title=en:New"));
    EXPECT_EQ(got[8], "7 65 ");
    EXPECT_EQ(got[9], "27 65 " + S("rem Position=0x00000000 0x00000001\nadd "
                                   "Position=0x00000002 0x00000003"));
  }
}

// Every failure after the lock releases it; a lock that fails needs no
// release. The records name what failed.
TEST_F(NewInsHTMLTest, ReplacementFailuresReleaseTheLock) {
  struct Case {
    const char* what;
    std::function<void(Server&)> setup;
    std::vector<std::string> records;
    bool unlocked;
  };
  const std::vector<Case> cases = {
      {"the lock fails: error 17",
       [](Server& s) { s.failing[29] = 10; },
       {"E1:10", "E30001:17 0x00000040"},
       false},
      {"a collection: error 18 with the type in quotes",
       [](Server& s) { s.records[0x40] = "ObjectID=0x00000040\nDocumentType=collection\n"; },
       {"E30001:18 'collection'"},
       true},
      {"plain text: error 18 with the MIME type in quotes",
       [](Server& s) {
         s.records[0x40] = "ObjectID=0x00000040\nDocumentType=text\nMimeType=text/plain\n";
       },
       {"E30001:18 'text/plain'"},
       true},
      {"the removal of the old HTML attributes fails: error 20",
       [](Server& s) { s.failing[59] = 3; },
       {"E30001:20 0x00000040"},
       true},
      {"the attribute update fails: interface record, error 20",
       [](Server& s) {
         s.records[0x40] =
             "ObjectID=0x00000040\nDocumentType=text\nMimeType=text/html\nTitle=en:Old\n";
         s.failing[59] = 3;
       },
       {"E1:3", "E30001:20 0x00000040"},
       true},
      {"the text is refused: interface record, error 21",
       [](Server& s) { s.failing[28] = 4; },
       {"E1:4", "E30001:21 0x00000040"},
       true},
      {"the anchors cannot be read: error 22",
       [](Server& s) { s.failing[8] = 6; },
       {"E1:6", "E30001:22"},
       true},
      {"an old anchor cannot be deleted: error 26",
       [](Server& s) { s.failing[37] = 9; },
       {"N30001:23 0x00000041", "N30001:25 0x00000042", "E1:9", "E30001:26 0x00000042"},
       true},
      {"a kept anchor cannot be read: error 24",
       [](Server& s) { s.failing[7] = 8; },
       {"N30001:23 0x00000041", "E30001:24 0x00000041"},
       true},
      {"a new anchor is refused: interface record, error 7, then warning 31 names the "
       "anchor deleted before",
       [](Server& s) { s.failing[32] = 11; },
       {"N30001:23 0x00000041", "N30001:25 0x00000042", "E1:11",
        "E30001:7 http://h.test/dir/new.html", "W30001:31 0x00000042"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server = Server();
    storedDocument(server);
    c.setup(server);
    open(740);
    ErrorCollector::instance()->clear();
    NewInsHTML html(*stub);
    html.setReplaceId(ObjectID(0x40u));
    ASSERT_TRUE(html.setBaseURL(kBase));
    EXPECT_FALSE(html.parse(kReplacement));
    EXPECT_EQ(records(), c.records);
    const std::vector<int32_t> got = codes();
    const bool released = std::count(got.begin(), got.end(), 30) == 1;
    EXPECT_EQ(released, c.unlocked);
    if (c.unlocked) {
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got[got.size() - 2], 30);  // the release, then its version state
    }
  }
}

// A link that could never become an anchor (an inside link of another
// scheme than http(s) or kestova: here a relative one read against a
// mailto base) is refused before the replacement changes anything: no
// lock, no text, no anchor deleted.
TEST_F(NewInsHTMLTest, ALinkThatCannotBeStoredRefusesTheReplacementFirst) {
  storedDocument(server);
  open(740);
  ErrorCollector::instance()->clear();
  NewInsHTML html(*stub);
  html.setReplaceId(ObjectID(0x40u));
  ASSERT_TRUE(html.setBaseURL("mailto:x@h.test"));
  EXPECT_FALSE(html.parse("<TITLE>New</TITLE><BODY>x<A HREF=\"new.html\">n</A>"));
  EXPECT_EQ(records(), std::vector<std::string>{"E30001:9 mailto:new.html"});
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

// An anchor record without a readable "GOid=" counts as object part 0: it
// takes the place of the first new link (id 0), which then makes no anchor
// of its own; its old position is moved to the link's.
TEST_F(NewInsHTMLTest, AnAnchorWithoutGlobalIdTakesTheFirstNewLink) {
  storedDocument(server);
  server.records[0x42] = "ObjectID=0x00000042\nPosition=0x00000001 0x00000002\n";
  open(740);
  NewInsHTML html(*stub);
  html.setReplaceId(ObjectID(0x40u));
  ASSERT_TRUE(html.setBaseURL(kBase));
  EXPECT_TRUE(html.parse(kReplacement));
  EXPECT_EQ(records(), (std::vector<std::string>{"N30001:23 0x00000041", "N30001:23 0x00000042"}));
  const std::vector<int32_t> got = codes();
  EXPECT_EQ(std::count(got.begin(), got.end(), 32), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), 37), 0);
}

// On a document with an experimental version the names stay as they are:
// the lock takes the experimental version, whose id the replacement then
// uses; on a document without version control the new name is added.
TEST_F(NewInsHTMLTest, ReplacementLeavesNamesOfAnExperimentalVersion) {
  for (bool withExperimental : {false, true}) {
    SCOPED_TRACE(withExperimental ? "experimental" : "no version control");
    server = Server();
    storedDocument(server, "Name=old\n");
    if (withExperimental) {
      server.committed[0x40] = 0x50;
      server.records[0x50] = "ObjectID=0x00000050\nZR_Version=1.0\n";
      server.experimental[0x50] = 0x60;
      server.records[0x60] = server.records[0x40];
      server.records[0x60].replace(0, 19, "ObjectID=0x00000060");
      server.anchors[0x60] = server.anchors[0x40];
    }
    open(740);
    ErrorCollector::instance()->clear();
    NewInsHTML html(*stub);
    html.setReplaceId(ObjectID(0x40u));
    RStringSet names;
    names.insert("new");
    html.setNames(names);
    ASSERT_TRUE(html.setBaseURL(kBase));
    EXPECT_TRUE(html.parse(kReplacement));
    std::string update;
    for (const std::string& request : sent())
      if (request.find("add Title=en:New") != std::string::npos) update = request;
    const std::string id = withExperimental ? "96 " : "64 ";
    EXPECT_EQ(update,
              "59 " + id +
                  S(withExperimental ? "\nrem Title=en:Old\nadd Title=en:New"
                                     : "\nrem Title=en:Old\nadd Name=new\nadd Title=en:New"));
    EXPECT_EQ(html.documentId().value(), withExperimental ? 0x60u : 0x40u);
  }
}

}  // namespace newinshtml_test
