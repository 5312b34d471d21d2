// The insert dispatcher, the user insert and the check-in after an insert,
// against the tests' session peer: which inserter each template reaches,
// the warnings for contents that are never read, and the version requests.
#include "api/cplusplus/private/insobject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cplusplus/private/inscoll.h"
#include "kit/insertkit.h"

namespace {

using zrtest::KvRequest;
using zrtest::listOf;

class InsObjectTest : public zrtest::InsertTestBase {
 protected:
  // A fresh identified stub; the root ("rootcollection") is object 2 and "doc1" object 7;
  // inserts answer id 43, check-out 60.
  void fresh(const std::string& identity = "alice", int32_t checkInError = 0,
             int32_t checkOutError = 0) {
    // The previous case's stub is released and cleared before startAs runs, so no case carries
    // over another case's stub or its replies.
    if (stub) stub->unref();
    stub = nullptr;
    startAs(identity);
    // Request 9 is the name lookup, answered with an error code and an id list: the root and
    // "doc1" each find one object, and any other name finds none, which the inserter reports as
    // reason 2 quoting the name.
    answer(9, [](const KvRequest& q) {
      if (q.body.find("Name=rootcollection") != std::string::npos) return std::string("0 1 2 ");
      if (q.body.find("Name=doc1") != std::string::npos) return std::string("0 1 7 ");
      return std::string("0 0 ");
    });
    // Request 32, the insert, succeeds with id 43. Requests 50 and 51 answer with the error codes
    // the case asks for, and a successful 51 gives id 60.
    reply(32, 0, 43);
    reply(50, checkInError);
    reply(51, checkOutError, 60);
  }
};

TEST_F(InsObjectTest, TheFirstMatchingRowChoosesTheInserter) {
  const std::string content = "ignored";
  // reasons joins one "source:code:quote" entry per reason with "; ", and a leading "w" marks the
  // warnings for unread content. sent lists the requests after identification as "code:body".
  struct Case {
    const char* name;
    const char* identity;
    AttributeList templ, params;
    bool withContent;
    const char* reasons;
    std::vector<std::string> sent;
  } cases[] = {
      // "Type" wins over "TType"; the empty "Parent" is the root collection;
      // a system user's document gets an "Author".
      {"document with a TType too",
       "root(system)",
       listOf({{"Type", "Document"},
               {"TType", "User"},
               {"DocumentType", "collection"},
               {"Title", "en:t"}}),
       listOf({{"Parent", ""}}),
       false,
       "",
       {"9:" + z("Name=rootcollection"),
        "32:" + z("TType=User\nAuthor=root\nDocumentType=collection\nTitle=en:t\nType=Document\n") +
            z("Parent=0x00000002")}},
      {"document without Parent",
       "alice",
       listOf({{"Type", "Document"}, {"DocumentType", "collection"}}),
       listOf({{"HTML_Base", "http://h/"}}),
       false,
       "50001:49:",
       {}},
      {"document under an unknown parent",
       "alice",
       listOf({{"Type", "Document"}, {"DocumentType", "collection"}}),
       listOf({{"Parent", "nowhere"}}),
       false,
       "50001:2:nowhere",
       {"9:" + z("Name=nowhere")}},
      // The anchor's warning comes first; its own checks follow.
      {"anchor with content",
       "alice",
       listOf({{"Type", "Anchor"}}),
       listOf({{"Doc", "doc1"}}),
       true,
       "w50001:56:; w50001:42:; 50001:43:",
       {}},
      {"other Type",
       "alice",
       listOf({{"Type", "Link"}, {"TType", "User"}}),
       {},
       false,
       "50001:1:insert Type=Link",
       {}},
      // Users and groups get no "Author", whoever inserts them.
      {"user with content",
       "root(system)",
       listOf({{"TType", "User"}, {"UName", "bob"}}),
       {},
       true,
       "w50001:66:",
       {"32:" + z("TType=User\nUName=bob\n") + z("")}},
      {"group with content",
       "root(system)",
       listOf({{"TType", "Group"}, {"UGroup", "staff"}}),
       {},
       true,
       "w50001:67:",
       {"32:" + z("TType=Group\nUGroup=staff\n") + z("")}},
      {"user without UName",
       "alice",
       listOf({{"TType", "User"}, {"Name", "bob"}}),
       {},
       false,
       "50001:69:",
       {}},
      {"TType in lower case",
       "alice",
       listOf({{"TType", "user"}, {"UName", "bob"}}),
       {},
       false,
       "50001:68:",
       {}},
      {"neither",
       "alice",
       listOf({{"Name", "x"}}),
       {},
       false,
       "50001:1:insert that kind of object (neither Type nor TType)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.identity);
    // The id starts at 5 so that an out id left untouched can be told apart from the insert's 43.
    ObjectID id(5u);
    const AttributeList before = c.templ;
    EXPECT_EQ(reasons(ins_object(*stub, c.templ, c.params,
                                 c.withContent ? text(content) : ContentPrivate(), false, id)),
              c.reasons);
    EXPECT_EQ(sent(), c.sent);
    // The id changes only when a request went out and the first reason is not an error. For
    // example, "document under an unknown parent" sent request 9 but begins with "50001:", so its
    // id stays 5. "user with content" begins with the warning "w50001:66:", so its id becomes 43.
    EXPECT_EQ(id.value(), c.sent.empty() || std::string(c.reasons).find("50001:") == 0 ? 5u : 43u);
    // The caller's lists never change.
    EXPECT_TRUE(c.templ == before);
  }
}

TEST_F(InsObjectTest, AUserIsSentAsItsRecordAndFailuresAreTheStubsError) {
  fresh("alice");
  // This reply replaces fresh()'s answer to request 32, so the insert fails with code 12. The
  // failure is reported under source 1 and leaves the id at 5.
  reply(32, 12);
  ObjectID id(5u);
  EXPECT_EQ(
      reasons(ins_user(*stub, listOf({{"UName", "bob"}, {"TType", "User"}, {"Pw", "x"}}), id)),
      "1:12:");
  EXPECT_EQ(id.value(), 5u);
  ASSERT_EQ(sent().size(), 1u);
  // The record goes out with TType first and its other lines in name order, followed by an empty
  // parameter record.
  EXPECT_EQ(sent()[0], "32:" + z("TType=User\nPw=x\nUName=bob\n") + z(""));
}

TEST_F(InsObjectTest, CheckInThenCheckOutOnlyWhenAsked) {
  // Every check-in body is the id followed by this same tail, whichever case sends it.
  const std::string anyNumbers = "4294967295 4294967295 1 " + z("") + "0 ";
  struct Case {
    const char* name;
    bool checkIn, checkOut;
    int32_t checkInError, checkOutError;
    const char* reasons;
    std::vector<std::string> sent;
    uint32_t id;
  } cases[] = {
      {"nothing asked", false, false, 0, 0, "", {}, 43},
      {"check-out without check-in", false, true, 0, 0, "", {}, 43},
      {"check-in", true, false, 0, 0, "", {"50:43 " + anyNumbers}, 43},
      {"check-in and out", true, true, 0, 0, "", {"50:43 " + anyNumbers, "51:43 "}, 60},
      {"check-in refused", true, true, 12, 0, "1:12:", {"50:43 " + anyNumbers}, 43},
      {"check-out refused", true, true, 0, 13, "1:13:", {"50:43 " + anyNumbers, "51:43 "}, 43},
  };
  // A check-out follows only a check-in, and a refused check-in stops before it. Only a check-out
  // that succeeds moves the id from 43 to 60, the id fresh() gives request 51.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh("alice", c.checkInError, c.checkOutError);
    // 43 is the id fresh() makes the insert answer, so each case starts as if straight after an
    // insert.
    ObjectID id(43u);
    EXPECT_EQ(reasons(ins_checkin(*stub, id, c.checkIn, c.checkOut)), c.reasons);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(id.value(), c.id);
  }
}

}  // namespace
