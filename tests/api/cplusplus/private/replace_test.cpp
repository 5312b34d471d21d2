// The replace side against the tests' session peer: the dispatch by kind of
// object and of document, the refusals of changes of kind, the warnings for
// content, and the version steps around a replace over scripted version
// states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cplusplus/private/inscoll.h"
#include "api/cplusplus/private/repldoc.h"
#include "api/cplusplus/private/replobj.h"
#include "common/errorhandler/errorcollector.h"
#include "kit/insertkit.h"

namespace {

using zrtest::KvRequest;
using zrtest::listOf;

// Every case calls fresh() first, so codes() and changeBody() see only the requests of that case,
// and a case that expects "" for its codes shows that no change was sent.
class ReplaceTest : public zrtest::InsertTestBase {
 protected:
  // A fresh stub; changes (59) answer changeError; "dcstat" names a port
  // where nothing listens.
  void fresh(int32_t changeError = 0) {
    // The previous case's stub is released before startAs() makes a new one, so no case reuses
    // another's connection.
    if (stub) stub->unref();
    stub = nullptr;
    startAs();
    // Only the change request 59 is scripted; a non-zero changeError makes the peer refuse the
    // change.
    reply(59, changeError);
    passiveAt(zrtest::deadPort());
  }
  // Returns the body of the first request 59, or "" when none was sent, so a find() in it simply
  // fails.
  std::string changeBody() {
    for (const KvRequest& r : peer->requests())
      if (r.code == 59) return r.body;
    return "";
  }
};

// A complete page whose head holds no title, for the cases where text/html content is parsed.
const char kHtml[] = "<html><head></head><body>text</body></html>";

TEST_F(ReplaceTest, ObjectsAreReplacedByTheirKindAndNeverChangeIt) {
  // Each case holds the stored record, the new list, whether a body is passed, the expected
  // reasons and the expected request codes; reasons are joined with "; " and a leading w marks a
  // warning.
  struct Case {
    const char* name;
    const char* record;
    AttributeList wanted;
    bool content;
    // A warning alone still lets the change go out ("anchor with content" sends 59), while an
    // error stops it: "user with an empty Path" warns and refuses, so nothing is sent.
    const char* reasons;
    const char* codes;
  } cases[] = {
      {"document without Type in the new list",
       "ObjectID=0x0000000a\nType=Document\nDocumentType=Generic\nName=a\n",
       listOf({{"DocumentType", "Generic"}, {"Name", "b"}}), false, "", "59"},
      {"document becoming an anchor", "ObjectID=0x0000000a\nType=Document\nDocumentType=Generic\n",
       listOf({{"Type", "Anchor"}, {"DocumentType", "Generic"}}), false, "50001:54:", ""},
      {"anchor with content", "ObjectID=0x0000000a\nType=Anchor\nPosition=1\n",
       listOf({{"Type", "Anchor"}, {"TAnchor", "Src"}, {"Position", "2"}}), true,
       "w50001:65:", "59"},
      {"anchor changing TAnchor", "ObjectID=0x0000000a\nType=Anchor\nPosition=1\n",
       listOf({{"TAnchor", "Dest"}, {"Position", "1"}}), false, "50001:55:", ""},
      {"anchor with Path", "ObjectID=0x0000000a\nType=Anchor\nTAnchor=Dest\n",
       listOf({{"TAnchor", "Dest"}, {"Path", "/p"}}), false, "50001:57:", ""},
      {"other Type", "ObjectID=0x0000000a\nType=Thing\n", listOf({{"Type", "Thing"}}), false,
       "50001:1:replace Type=Thing", ""},
      {"user losing TType", "ObjectID=0x0000000a\nTType=User\nUName=u\n", listOf({{"UName", "u"}}),
       false, "50001:71:", ""},
      {"user becoming a group", "ObjectID=0x0000000a\nTType=User\n", listOf({{"TType", "Group"}}),
       false, "50001:71:", ""},
      {"user with an empty Path", "ObjectID=0x0000000a\nTType=User\n",
       listOf({{"TType", "User"}, {"Path", ""}}), true, "w50001:72:; 50001:57:", ""},
      {"user", "ObjectID=0x0000000a\nTType=User\nUName=u\n",
       listOf({{"TType", "User"}, {"UName", "u"}, {"Title", "en:x"}}), false, "", "59"},
      {"group with content", "ObjectID=0x0000000a\nTType=Group\nUGroup=g\n",
       listOf({{"TType", "Group"}, {"UGroup", "g"}, {"Title", "en:x"}}), true, "w50001:73:", "59"},
      {"group with Path", "ObjectID=0x0000000a\nTType=Group\nUGroup=g\n",
       listOf({{"TType", "Group"}, {"Path", "/g"}}), true, "w50001:73:; 50001:57:", ""},
      {"other TType", "ObjectID=0x0000000a\nTType=Robot\n", listOf({{"TType", "Robot"}}), false,
       "50001:74:", ""},
      {"neither", "ObjectID=0x0000000a\nName=x\n", listOf({{"Name", "y"}}), false,
       "50001:1:replace that kind of object (neither Type nor TType)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const ContentPrivate content = c.content ? text("x") : ContentPrivate();
    // ObjectID(10u) is the record's ObjectID=0x0000000a, since 0xa is 10.
    EXPECT_EQ(
        reasons(repl_obj(*stub, ObjectID(10u), c.record, c.wanted, true, "", "", content, false)),
        c.reasons);
    EXPECT_EQ(codes(), c.codes);
    if (c.content) {
      // In every content case the body stays unread, whether the change is sent or refused.
      EXPECT_EQ(content.consumed(), 0);
    }
  }
}

// Each record starts with ObjectID=0x0000000a and Type=Document, and the case adds its stored
// DocumentType and MimeType lines. The MimeType is compared without regard to case: TEXT/ZVF is
// refused like a missing one, and Text/RTF is quoted as text/rtf.
TEST_F(ReplaceTest, DocumentsAreReplacedByTheirStoredTypeAndMimeType) {
  struct Case {
    const char* name;
    const char* stored;  // DocumentType and MimeType lines of the record
    AttributeList wanted;
    bool strict;
    std::string content;  // "-": none
    // In "plain becoming html" the change 59 goes out before request 26, so the error of the
    // failed upload is reported while the codes read "59 26".
    const char* reasons;
    // Cases with an error, such as "cgi with content" with its warning and its refusal, send
    // nothing; "binary" with no content sends only 59.
    const char* codes;
  } cases[] = {
      {"no DocumentType stored", "", listOf({{"DocumentType", "text"}}), true, "-", "50001:7:", ""},
      {"DocumentType removed", "DocumentType=Generic\n", listOf({{"Name", "n"}}), true, "-",
       "50001:58:", ""},
      {"DocumentType changed", "DocumentType=Generic\n", listOf({{"DocumentType", "Image"}}), true,
       "-", "50001:58:", ""},
      {"text without MimeType", "DocumentType=text\n", listOf({{"DocumentType", "text"}}), true,
       "-", "50001:38:", ""},
      {"text/zvf", "DocumentType=text\nMimeType=TEXT/ZVF\n", listOf({{"DocumentType", "text"}}),
       true, "-", "50001:38:", ""},
      {"other MimeType", "DocumentType=text\nMimeType=Text/RTF\n",
       listOf({{"DocumentType", "text"}}), true, "-", "50001:60:text/rtf", ""},
      // The stored MimeType decides: plain, whose upload finds no cache.
      {"plain becoming html", "DocumentType=text\nMimeType=text/plain\n",
       listOf({{"DocumentType", "text"}, {"MimeType", "text/html"}}), true, kHtml,
       "50001:6:", "59 26"},
      // HTML in capitals is parsed: the page lacks a title.
      {"html", "DocumentType=text\nMimeType=TEXT/HTML\n", listOf({{"DocumentType", "text"}}), false,
       kHtml, "30001:16:", ""},
      {"collection with content", "DocumentType=collection\n",
       listOf({{"DocumentType", "collection"}, {"Name", "n"}}), true, "x", "w50001:61:", "59"},
      {"collection with Path", "DocumentType=collection\n",
       listOf({{"DocumentType", "collection"}, {"Path", "/c"}}), true, "-", "50001:57:", ""},
      {"remote with content", "DocumentType=Remote\nPath=/old\n",
       listOf({{"DocumentType", "Remote"}, {"Path", "/new"}}), true, "x", "w50001:62:", "59"},
      {"cgi with content", "DocumentType=CGI\n", listOf({{"DocumentType", "CGI"}}), true, "x",
       "w50001:63:; 50001:1:replace DocumentType=CGI", ""},
      {"binary", "DocumentType=Movie\n", listOf({{"DocumentType", "Movie"}, {"Name", "m"}}), true,
       "-", "", "59"},
      {"unknown", "DocumentType=Folder\n", listOf({{"DocumentType", "Folder"}}), true, "-",
       "50001:1:replace DocumentType=Folder", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const std::string record = std::string("ObjectID=0x0000000a\nType=Document\n") + c.stored;
    const ContentPrivate content = c.content == "-" ? ContentPrivate() : text(c.content);
    // current is parsed from the same text as record, so the raw and parsed forms agree.
    const AttributeList current(record.c_str());
    EXPECT_EQ(reasons(repl_doc(*stub, ObjectID(10u), record.c_str(), current, c.wanted, c.strict,
                               "", "", content, false)),
              c.reasons);
    EXPECT_EQ(codes(), c.codes);
  }
}

// A remote document takes the new Path, while the collection and group paths refuse any Path, even
// the current one or an empty one.
TEST_F(ReplaceTest, RemoteReplacesChangeThePathCollectionsAndGroupsRefuseIt) {
  fresh();
  const RString record("ObjectID=0x0000000a\nType=Document\nDocumentType=Remote\nPath=/old\n");
  const AttributeList current(record);
  EXPECT_EQ(reasons(repl_remote(*stub, ObjectID(10u), record, current,
                                listOf({{"DocumentType", "Remote"}, {"Path", "/new"}}), true)),
            "");
  // This is checked right after repl_remote, while the only 59 in the log is its own.
  EXPECT_NE(changeBody().find("Path=/new"), std::string::npos) << changeBody();
  // Even the current value is refused.
  EXPECT_EQ(reasons(repl_coll(*stub, ObjectID(10u), record, current,
                              listOf({{"DocumentType", "Remote"}, {"Path", "/old"}}), true)),
            "50001:57:");
  EXPECT_EQ(
      reasons(repl_group(*stub, ObjectID(10u), record, current, listOf({{"Path", ""}}), true)),
      "50001:57:");
  // Exactly one change went out in total: the two refusals sent nothing.
  EXPECT_EQ(codes(), "59");
}

// ---- version steps ------------------------------------------------------

class VersionStepsTest : public zrtest::InsertTestBase {
 protected:
  // Each field picks how one scripted request answers, and the default is an uncontrolled object
  // with no errors.
  struct State {
    bool controlled = false;
    bool experimental = false;
    // When set, this code replaces the whole answer to 54, whatever controlled is.
    int32_t stateError = 0;  // of request 54
    int32_t checkInError = 0;
    int32_t checkOutError = 0;
  };
  // Document 10: committed version 20, experimental 30; a check-out makes 40.
  void script(const State& s) {
    if (stub) stub->unref();
    stub = nullptr;
    start(740);
    // s is captured by value because the lambdas outlive the reference passed to script().
    answer(54, [s](const KvRequest&) {
      if (s.stateError) return std::to_string(s.stateError) + " ";
      // A controlled object answers with committed version 20; otherwise the answer is "44 ".
      return s.controlled ? std::string("0 20 ") : std::string("44 ");
    });
    answer(7, [](const KvRequest&) {
      // The record names object 0x14, which is 20, the committed version.
      return "0 " + z("ObjectID=0x00000014\nType=Document\nZR_Version=1.0\n");
    });
    answer(55, [s](const KvRequest&) {
      // An existing experimental version answers 30; otherwise the answer is "46 ".
      return s.experimental ? std::string("0 30 ") : std::string("46 ");
    });
    reply(50, s.checkInError);
    // A successful check-out answers with the new id 40.
    reply(51, s.checkOutError, 40);
  }
};

TEST_F(VersionStepsTest, CheckOutFollowsTheStateAndTheOptions) {
  // The fixed part of every check-in body: two 4294967295 values (the largest uint32), a 1 and an
  // empty z string. A last field follows it, "0 " or "1 ", taken from the revert flag.
  const std::string anyNumbers = "4294967295 4294967295 1 " + z("");
  struct Case {
    const char* name;
    State state;
    bool automatic, forced;
    const char* reasons;
    // Each entry is code:body. For example, "committed, automatic" reads state on 10, then request
    // 7 and 55 on version 20, then checks out 20 to get 40.
    std::vector<std::string> sent;
    // This is the id that repl_checkout leaves in the ObjectID it is passed: 10 when unchanged, 20
    // or 30 when it moves to an existing version, 40 after a check-out.
    uint32_t id;
    // These flags start true at the call, so each expected false proves that repl_checkout writes
    // them.
    bool controlled, experimental;
  } cases[] = {
      {"uncontrolled", {}, true, false, "", {"54:10 "}, 10, false, false},
      // Forced control checks in and out, even without automatic check-out.
      {"uncontrolled, forced",
       {},
       false,
       true,
       "",
       {"54:10 ", "50:10 " + anyNumbers + "0 ", "51:10 "},
       40,
       true,
       true},
      {"forced, check-in refused",
       {false, false, 0, 12, 0},
       true,
       true,
       "1:12:",
       {"54:10 ", "50:10 " + anyNumbers + "0 "},
       10,
       false,
       false},
      // Nothing is undone: the object stays under version control.
      {"forced, check-out refused",
       {false, false, 0, 0, 12},
       false,
       true,
       "1:12:",
       {"54:10 ", "50:10 " + anyNumbers + "0 ", "51:10 "},
       10,
       true,
       false},
      {"committed, automatic",
       {true},
       true,
       false,
       "",
       {"54:10 ", "7:20 ", "55:20 ", "51:20 "},
       40,
       true,
       true},
      {"committed", {true}, false, false, "", {"54:10 ", "7:20 ", "55:20 "}, 20, true, false},
      {"experimental, automatic",
       {true, true},
       true,
       true,
       "",
       {"54:10 ", "7:20 ", "55:20 "},
       30,
       true,
       true},
      {"state unknown",
       {false, false, 12},
       true,
       true,
       "30006:1:0x0000000a; 1:12:",
       {"54:10 "},
       10,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.state);
    ErrorCollector* collector = ErrorCollector::instance();
    // What the collector held before is not reported.
    collector->setKeepErrors(true);
    collector->addErrorRecord(Reason(99), 77, "earlier");
    collector->setKeepErrors(false);
    ObjectID id(10u);
    bool controlled = true, experimental = true;
    EXPECT_EQ(reasons(repl_checkout(*stub, id, c.automatic, c.forced, controlled, experimental)),
              c.reasons);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(id.value(), c.id);
    EXPECT_EQ(controlled, c.controlled);
    EXPECT_EQ(experimental, c.experimental);
    // Afterwards the collector holds nothing and keeps nothing.
    EXPECT_EQ(collector->reasons().count(), 0);
    // Records added after the call are not kept, because keeping stays off.
    ErrorCollector::addErrorRecord(Reason(98), 77, "later");
    ErrorCollector::addWarningRecord(Reason(97), 77, "later");
    EXPECT_EQ(collector->reasons().count(), 0);
    collector->clear();
  }
}

// Request 50 goes out on version 30 only when controlled, experimental and checkIn all hold; its
// last field is 1 for revert and 0 otherwise.
TEST_F(VersionStepsTest, CheckInOnlyForAControlledExperimentalVersionWhenAsked) {
  const std::string anyNumbers = "4294967295 4294967295 1 " + z("");
  struct Case {
    bool controlled, experimental, checkIn, revert;
    int32_t error;
    const char* reasons;
    std::vector<std::string> sent;
  } cases[] = {
      {true, true, true, false, 0, "", {"50:30 " + anyNumbers + "0 "}},
      {true, true, true, true, 0, "", {"50:30 " + anyNumbers + "1 "}},
      {true, true, true, true, 12, "1:12:", {"50:30 " + anyNumbers + "1 "}},
      {false, true, true, true, 0, "", {}},
      {true, false, true, true, 0, "", {}},
      {true, true, false, true, 0, "", {}},
  };
  for (const Case& c : cases) {
    // The trace reads as four digits, for example "1110" for a check-in without revert.
    SCOPED_TRACE(std::to_string(c.controlled) + std::to_string(c.experimental) +
                 std::to_string(c.checkIn) + std::to_string(c.revert));
    State s;
    s.checkInError = c.error;
    script(s);
    EXPECT_EQ(reasons(repl_checkin(*stub, ObjectID(30u), c.controlled, c.experimental, c.checkIn,
                                   c.revert)),
              c.reasons);
    EXPECT_EQ(sent(), c.sent);
  }
}

}  // namespace
