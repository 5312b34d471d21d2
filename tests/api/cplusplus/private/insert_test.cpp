// The inserters of anchors, collections, remote and CGI documents and
// groups, the author default and the document insert dispatch, against the
// tests' session peer: the requests each sends, in order and byte for
// byte, and the reasons of every refusal.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "api/cplusplus/private/insanchor.h"
#include "api/cplusplus/private/inscoll.h"
#include "api/cplusplus/private/insdoc.h"
#include "kit/capture.h"
#include "kit/insertkit.h"

namespace {

using zrtest::KvRequest;

using zrtest::listOf;
using zrtest::rawEntry;

class InsertTest : public zrtest::InsertTestBase {
 protected:
  // A fresh identified stub; "doc1" names object 7; inserts answer id 43.
  void fresh(const std::string& identity = "alice", int32_t insertError = 0) {
    if (stub) stub->unref();
    stub = nullptr;
    startAs(identity);
    answer(9, [](const KvRequest& q) {
      return q.body.find("Name=doc1") != std::string::npos ? std::string("0 1 7 ")
                                                           : std::string("0 0 ");
    });
    reply(32, insertError, 43);
    reply(85, insertError, 44);
  }
};

// ---- author_bug ---------------------------------------------------------

TEST_F(InsertTest, AuthorDefaultsToTheIdentitysNameBeforeItsParenthesis) {
  struct Case {
    const char* identity;
    const char* author;  // null: none in the template
    const char* record;
  } cases[] = {
      {"alice", nullptr, "Type=Document\n"},
      {"sam(system)", nullptr, "Author=sam\nType=Document\n"},
      {"(system)", nullptr, "Author=\nType=Document\n"},
      {"sam(system)", "", "Author=\nType=Document\n"},
      {"sam(system)", "bob", "Author=bob\nType=Document\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.identity) + " " + (c.author ? c.author : "-"));
    fresh(c.identity);
    AttributeList l = listOf({{"Type", "Document"}});
    if (c.author) l.addEntry(rawEntry("Author", c.author));
    EXPECT_EQ(reasons(author_bug(*stub, l)), "");
    EXPECT_EQ(std::string(l.toRecord().chars()), c.record);
  }
}

// ---- ins_anchor ---------------------------------------------------------

TEST_F(InsertTest, AnchorChecksRunInOrderAndOnlyAcceptedDestinationsAreSent) {
  const std::string gid = "0x0000002a 0x00000003";
  struct Case {
    const char* name;
    AttributeList templ;
    AttributeList params;
    const char* reasons;
    const char* codes;
    std::string params32;  // the parameters sent, when sent
  } cases[] = {
      {"completed", listOf({{"Position", "1"}}), listOf({{"Doc", "doc1"}}), "w50001:42:", "9 32",
       "Doc=0x00000007\n"},
      {"own TAnchor", listOf({{"Position", "1"}, {"TAnchor", "Dest"}}), listOf({{"Doc", "doc1"}}),
       "", "9 32", "Doc=0x00000007\n"},
      {"wrong Type", listOf({{"Type", "Document"}, {"Position", "1"}}), listOf({{"Doc", "doc1"}}),
       "50001:15:Document", "", ""},
      {"no Position", listOf({{"Type", "Anchor"}}), listOf({{"Doc", "doc1"}}),
       "w50001:42:; 50001:43:", "", ""},
      {"Path", listOf({{"Position", "1"}, {"Path", ""}}), listOf({{"Doc", "doc1"}}),
       "w50001:42:; 50001:57:", "", ""},
      {"no Doc", listOf({{"Position", "1"}}), listOf({{"Hint", "h"}}), "w50001:42:; 50001:50:", "",
       ""},
      {"Doc unknown", listOf({{"Position", "1"}}), listOf({{"Doc", "nowhere"}}),
       "w50001:42:; 50001:2:nowhere", "9", ""},
      {"GDest", listOf({{"Position", "1"}}), listOf({{"Doc", "doc1"}, {"GDest", gid}}),
       "w50001:42:", "9 32", "Doc=0x00000007\nGDest=" + gid + "\n"},
      {"GDest with _", listOf({{"Position", "1"}}),
       listOf({{"Doc", "doc1"}, {"GDest", "0x0000002a_0x00000003"}}), "w50001:42:", "9 32",
       "Doc=0x00000007\nGDest=0x0000002a_0x00000003\n"},
      {"GDest short", listOf({{"Position", "1"}}),
       listOf({{"Doc", "doc1"}, {"GDest", "0x0000002a 0x0003"}}), "w50001:42:; 50001:51:", "9", ""},
      {"GDest and Hint", listOf({{"Position", "1"}}),
       listOf({{"Doc", "doc1"}, {"GDest", gid}, {"Hint", "h"}}),
       "w50001:42:; 50001:52:Doc=0x00000007,GDest=0x0000002a 0x00000003,Hint=h", "9", ""},
      {"Host alone", listOf({{"Position", "1"}}), listOf({{"Doc", "doc1"}, {"Host", "x"}}),
       "w50001:42:; 50001:52:\"Host\" requires either \"RDest\" or \"RHint\"", "9", ""},
      {"Host RDest", listOf({{"Position", "1"}}),
       listOf({{"Doc", "doc1"}, {"Host", "x"}, {"RDest", "r"}}), "w50001:42:", "9 32",
       "Doc=0x00000007\nHost=x\nRDest=r\n"},
      {"Host RHint", listOf({{"Position", "1"}}),
       listOf({{"Doc", "doc1"}, {"Host", "x"}, {"RHint", "r"}}), "w50001:42:", "9 32",
       "Doc=0x00000007\nHost=x\nRHint=r\n"},
      {"Host RDest RHint", listOf({{"Position", "1"}}),
       listOf({{"Doc", "doc1"}, {"Host", "x"}, {"RDest", "r"}, {"RHint", "s"}}),
       "w50001:42:; 50001:52:Doc=0x00000007,Host=x,RDest=r,RHint=s", "9", ""},
      {"RDest alone", listOf({{"Position", "1"}}), listOf({{"Doc", "doc1"}, {"RDest", "r"}}),
       "w50001:42:; 50001:52:Doc=0x00000007,RDest=r", "9", ""},
      {"Dest alone", listOf({{"Position", "1"}}), listOf({{"Doc", "doc1"}, {"Dest", "d"}}),
       "w50001:42:; 50001:52:\"Dest\" requires session IDs", "9", ""},
      {"Hint alone", listOf({{"Position", "1"}}), listOf({{"Doc", "doc1"}, {"Hint", "h"}}),
       "w50001:42:", "9 32", "Doc=0x00000007\nHint=h\n"},
      {"Hint and Dest", listOf({{"Position", "1"}}),
       listOf({{"Doc", "doc1"}, {"Dest", "d"}, {"Hint", "h"}}),
       "w50001:42:; 50001:52:\"Dest\" requires session IDs", "9", ""},
      {"version control", listOf({{"Position", "1"}}),
       listOf({{"Doc", "doc1"}, {"ZR_AccessMode", "VersionControl"}}), "w50001:42:", "9 85",
       "Doc=0x00000007\n"},
      {"other access mode", listOf({{"Position", "1"}}),
       listOf({{"Doc", "doc1"}, {"ZR_AccessMode", "Other"}}), "w50001:42:", "9 32",
       "Doc=0x00000007\nZR_AccessMode=Other\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    ObjectID id(5u);
    const AttributeList params(c.params);
    EXPECT_EQ(reasons(ins_anchor(*stub, c.templ, c.params, id)), c.reasons);
    EXPECT_EQ(codes(), c.codes);
    const std::vector<std::string> s = sent();
    if (c.params32.empty()) {
      EXPECT_EQ(id.value(), 5u);
      continue;
    }
    EXPECT_EQ(id.value(), s.back()[0] == '8' ? 44u : 43u);
    std::string record = "Position=1\nTAnchor=";
    record += c.templ.has("TAnchor") ? "Dest" : "Src";
    record += "\nType=Anchor\n";
    EXPECT_EQ(s.back().substr(3), z(record) + z(c.params32));
    // The caller's lists are not changed.
    EXPECT_TRUE(c.params.toRecord() == params.toRecord());
  }
}

TEST_F(InsertTest, AFailedAnchorInsertIsTheStubsError) {
  fresh("alice", 12);
  ObjectID id(5u);
  EXPECT_EQ(reasons(ins_anchor(*stub, listOf({{"Position", "1"}}), listOf({{"Doc", "doc1"}}), id)),
            "w50001:42:; 1:12:");
  EXPECT_EQ(id.value(), 5u);
}

// ---- line breaks --------------------------------------------------------

TEST_F(InsertTest, ValuesWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  const std::string injected = "x\nAuthor=eve";
  struct Case {
    const char* name;
    std::function<ErrorPrivate(KvStub&, ObjectID&)> call;
  } cases[] = {
      {"collection",
       [&](KvStub& s, ObjectID& id) {
         return ins_coll(s, listOf({{"DocumentType", "collection"}, {"Title", "en:" + injected}}),
                         ObjectID(31u), id);
       }},
      {"collection through ins_doc",
       [&](KvStub& s, ObjectID& id) {
         return ins_doc(s, listOf({{"DocumentType", "collection"}, {"Name", "c\r"}}), ObjectID(31u),
                        "", "", ContentPrivate(), false, id);
       }},
      {"anchor template",
       [&](KvStub& s, ObjectID& id) {
         return ins_anchor(s, listOf({{"Position", "1"}, {"Name", injected}}),
                           listOf({{"Doc", "0x0000002a 0x00000007"}}), id);
       }},
      {"anchor parameters",
       [&](KvStub& s, ObjectID& id) {
         return ins_anchor(s, listOf({{"Position", "1"}}),
                           listOf({{"Doc", "0x0000002a 0x00000007"}, {"Hint", injected}}), id);
       }},
      {"remote",
       [&](KvStub& s, ObjectID& id) {
         return ins_remote(s,
                           listOf({{"Host", "h"}, {"Protocol", "http"}, {"Path", "/" + injected}}),
                           ObjectID(31u), id);
       }},
      {"cgi",
       [&](KvStub& s, ObjectID& id) {
         return ins_cgi(s, listOf({{"Path", injected}}), ObjectID(31u), id);
       }},
      {"group",
       [&](KvStub& s, ObjectID& id) {
         return ins_group(s, listOf({{"UGroup", injected}}), id);
       }},
      {"user",
       [&](KvStub& s, ObjectID& id) {
         return ins_user(s, listOf({{"UName", "bob"}, {"Name", injected}}), id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    ObjectID id(5u);
    const std::string r = reasons(c.call(*stub, id));
    EXPECT_EQ(r.substr(r.rfind("; ") == std::string::npos ? 0 : r.rfind("; ") + 2), "1:38:") << r;
    EXPECT_EQ(codes(), "");
    EXPECT_EQ(id.value(), 5u);
  }
}

// ---- collections, remote and CGI documents, groups ----------------------

TEST_F(InsertTest, CollectionInsertsWarnOfTheirTitlesTwiceWhateverTheOutcome) {
  for (int32_t error : {0, 12}) {
    SCOPED_TRACE(error);
    fresh("alice", error);
    ObjectID id(5u);
    const ErrorPrivate e =
        ins_doc(*stub, listOf({{"Type", "Document"}, {"DocumentType", "collection"}}),
                ObjectID(31u), "", "", ContentPrivate(), false, id);
    EXPECT_EQ(reasons(e), error ? "w50001:39:; w50001:39:; 1:12:" : "w50001:39:; w50001:39:");
    EXPECT_EQ(id.value(), error ? 5u : 43u);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0],
              "32:" + z("DocumentType=collection\nType=Document\n") + z("Parent=0x0000001f"));
  }
}

int servicePort(const char* name) {
  const servent* s = getservbyname(name, "tcp");
  return s ? ntohs(static_cast<uint16_t>(s->s_port)) : -1;
}

TEST_F(InsertTest, RemoteDocumentsFollowTheirProtocolsRules) {
  struct Case {
    AttributeList templ;
    const char* reasons;
    std::string port;  // the "Port" sent; empty: none sent or nothing sent
  } cases[] = {
      {listOf({}), "50001:31:", ""},
      {listOf({{"Protocol", "http"}}), "50001:31:", ""},
      {listOf({{"Host", "h"}}), "50001:30:", ""},
      {listOf({{"Host", "h"}, {"Protocol", "http"}}), "", std::to_string(servicePort("http"))},
      {listOf({{"Host", "h"}, {"Protocol", "http"}, {"Port", "8080"}}), "", "8080"},
      {listOf({{"Host", "h"}, {"Protocol", "https"}}), "", std::to_string(servicePort("https"))},
      {listOf({{"Host", "h"}, {"Protocol", "telnet"}}), "", std::to_string(servicePort("telnet"))},
      {listOf({{"Host", "h"}, {"Protocol", "ftp"}}), "", std::to_string(servicePort("ftp"))},
      {listOf({{"Host", "h"}, {"Protocol", "wais"}}), "", std::to_string(servicePort("wais"))},
      {listOf({{"Host", "h"}, {"Protocol", "gopher"}}), "50001:35:", ""},
      {listOf({{"Host", "h"}, {"Protocol", "gopher"}, {"GopherType", "1"}}), "",
       std::to_string(servicePort("gopher"))},
      {listOf({{"Host", "h"}, {"Protocol", "HTTP"}}), "50001:36:HTTP", ""},
      {listOf({{"Host", "h"}, {"Protocol", "sql"}, {"SQLStmt", "s"}}), "50001:32:", ""},
      {listOf({{"Host", "h"}, {"Protocol", "sql"}, {"Port", "1"}, {"Path", "/"}, {"SQLStmt", "s"}}),
       "50001:33:", ""},
      {listOf({{"Host", "h"}, {"Protocol", "sql"}, {"Port", "1"}}), "50001:34:", ""},
      {listOf({{"Host", "h"}, {"Protocol", "sql"}, {"Port", "1"}, {"SQLStmt", "s"}}), "", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.templ.toRecord().chars()));
    fresh();
    ObjectID id(5u);
    EXPECT_EQ(reasons(ins_remote(*stub, c.templ, ObjectID(31u), id)), c.reasons);
    if (*c.reasons) {
      EXPECT_EQ(codes(), "");
      EXPECT_EQ(id.value(), 5u);
      continue;
    }
    EXPECT_EQ(id.value(), 43u);
    AttributeList expected(c.templ);
    expected.setValue("Port", c.port.c_str());
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0], "32:" + z(expected.toRecord().chars()) + z("Parent=0x0000001f"));
  }
}

TEST_F(InsertTest, CgiDocumentsNeedAPathAndGroupsAUGroup) {
  fresh("sam(system)");
  ObjectID id(5u);
  EXPECT_EQ(reasons(ins_cgi(*stub, listOf({{"DocumentType", "CGI"}}), ObjectID(31u), id)),
            "50001:37:");
  EXPECT_EQ(reasons(ins_group(*stub, listOf({{"TType", "Group"}, {"Name", "g"}}), id)),
            "50001:70:");
  EXPECT_EQ(codes(), "");
  EXPECT_EQ(id.value(), 5u);

  EXPECT_EQ(
      reasons(ins_cgi(*stub, listOf({{"DocumentType", "CGI"}, {"Path", "/x"}}), ObjectID(31u), id)),
      "");
  EXPECT_EQ(id.value(), 43u);
  id = ObjectID(5u);
  // A group goes as given: no "Author", "Title" or "Path" is added, and it
  // names no parent.
  EXPECT_EQ(reasons(ins_group(*stub, listOf({{"TType", "Group"}, {"UGroup", "staff"}}), id)), "");
  EXPECT_EQ(id.value(), 43u);
  const std::vector<std::string> s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], "32:" + z("DocumentType=CGI\nPath=/x\n") + z("Parent=0x0000001f"));
  EXPECT_EQ(s[1], "32:" + z("TType=Group\nUGroup=staff\n") + z(""));
}

// ---- ins_doc ------------------------------------------------------------

TEST_F(InsertTest, DocumentsGoToTheInserterOfTheirTypeAfterTheWarnings) {
  struct Case {
    const char* type;  // null: no "DocumentType"
    const char* mime;  // null: no "MimeType"
    const char* title;
    bool content;
    const char* reasons;
    const char* codes;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, "w50001:39:; 50001:46:", ""},
      {"text", nullptr, "bad", false, "w50001:40:bad; 50001:38:", ""},
      {"text", "TEXT/ZVF", "en:t", false, "50001:38:", ""},
      {"text", "Text/RTF", "en:t", false, "50001:59:text/rtf", ""},
      {"Text", "text/plain", "en:t", true, "50001:1:insert DocumentType=Text", ""},
      {"Folder", nullptr, "en:t", true, "50001:1:insert DocumentType=Folder", ""},
      // The plain inserter: request 32 with "Path=API_INSERT" (refused here).
      {"text", "Text/Plain", "en:t", true, "1:12:", "32"},
      {"Sound", "text/html", "en:t", true, "1:12:", "32"},
      {"text", "text/plain", "en:t", false, "50001:77:", ""},
      // The HTML inserter: a page without title is its error 16.
      {"text", "TEXT/HTML", nullptr, true, "w50001:39:; 30001:16:", ""},
      // Content is warned of and never read.
      {"collection", nullptr, "en:t", true, "w50001:53:; 1:12:", "32"},
      {"Remote", nullptr, "en:t", true, "w50001:44:; 50001:31:", ""},
      {"CGI", nullptr, "en:t", true, "w50001:45:; 50001:37:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type ? c.type : "-") + " " + (c.mime ? c.mime : "-"));
    fresh("alice", 12);
    AttributeList l = listOf({{"Type", "Document"}});
    if (c.type) l.addValue("DocumentType", c.type);
    if (c.mime) l.addValue("MimeType", c.mime);
    if (c.title) l.addValue("Title", c.title);
    const ContentPrivate content =
        c.content ? text("<html><head></head><body>text</body></html>") : ContentPrivate();
    ObjectID id(5u);
    EXPECT_EQ(reasons(ins_doc(*stub, l, ObjectID(31u), "", "", content, false, id)), c.reasons);
    EXPECT_EQ(codes(), c.codes);
    EXPECT_EQ(id.value(), 5u);
    if (std::string(c.codes) == "32" && std::string(c.type) != "collection") {
      EXPECT_NE(sent()[0].find("Path=API_INSERT\n"), std::string::npos);
    }
    const std::string type = c.type ? c.type : "";
    if (type == "collection" || type == "Remote" || type == "CGI") {
      EXPECT_EQ(content.consumed(), 0);
    }
  }
}

}  // namespace

namespace {

// ---- traces -------------------------------------------------------------

TEST_F(InsertTest, TracesGoToStandardErrorOnlyUnderTheVerboseFlag) {
  struct Case {
    const char* name;
    std::function<ErrorPrivate(KvStub&, ObjectID&)> call;
    const char* trace;
  } cases[] = {
      {"remote without Host",
       [](KvStub& s, ObjectID& id) { return ins_remote(s, listOf({}), ObjectID(31u), id); },
       "ins_remote()\nins_remote(): no \"Host\" field in template\n"},
      {"unknown protocol",
       [](KvStub& s, ObjectID& id) {
         return ins_remote(s, listOf({{"Host", "h"}, {"Protocol", "nntp"}}), ObjectID(31u), id);
       },
       "ins_remote()\nins_remote(): unknown protocol nntp\n"},
      {"refused insert",
       [](KvStub& s, ObjectID& id) {
         return ins_group(s, listOf({{"TType", "Group"}, {"UGroup", "g"}}), id);
       },
       "ins_group()\nins_group(): UGroup=g\nins_group(): KvStub::InsertObject() failed, error was: "
       "12\n"},
      {"anchor without Position",
       [](KvStub& s, ObjectID& id) {
         return ins_anchor(s, listOf({{"TAnchor", "Src"}}), listOf({}), id);
       },
       "ins_anchor()\nins_anchor(): no \"Type\" in template; correcting\nins_anchor(): no "
       "\"Position\" attribute\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t verbose : {1, 0}) {
      fresh("alice", 12);
      ObjectID id(5u);
      zrtest::VerboseScope v(verbose);
      zrtest::StderrCapture err;
      c.call(*stub, id);
      // The stub traces its requests as well: the routine's own lines.
      std::string own;
      std::istringstream lines(err.text());
      for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 4, "ins_") == 0) own += line + "\n";
      EXPECT_EQ(own, verbose ? c.trace : "");
      if (!verbose) {
        EXPECT_EQ(err.text(), "");
      }
    }
  }
}

}  // namespace
