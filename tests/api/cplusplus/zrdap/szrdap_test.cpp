// The directory protocol engine: the request driver, the protocol base and
// version 1, over a recording upper protocol (kit/zrdap.h). Request text
// in, reply text out, compared byte for byte with replies written here from
// the wire format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/cplusplus/zrdap/zrdap.h"
#include "kit/strings.h"
#include "kit/zrdap.h"

namespace {

using zrtest::PieceContent;
using zrtest::RecordingV1;
using zrtest::VersionUser;

// ---- the wire format, written out independently of the engine

std::string head(size_t length, int reasons) {
  std::string h =
      "HTTP/1.0 200 Ok\r\nContent-length: " + std::to_string(length) + "\r\nZRDAP-Version: 1\r\n";
  if (reasons) h += "ZRDAP_ReasonCount: " + std::to_string(reasons) + "\r\n";
  return h + "\r\n";
}

struct R {  // the fields of one reason that a test sets
  int source, code, x = 0, y = 0;
  std::string quote = "", file = "";
};

std::string reasonValue(const R& r) {
  std::string t = "ZR_DAP_TYPE=Reason\nZR_Reason_source=" + std::to_string(r.source) +
                  "\nZR_Reason_code=" + std::to_string(r.code) + "\n";
  if (r.x) t += "ZR_Reason_xpos=" + std::to_string(r.x) + "\n";
  if (r.y) t += "ZR_Reason_ypos=" + std::to_string(r.y) + "\n";
  if (!r.quote.empty()) t += "ZR_Reason_quote=" + r.quote + "\n";
  if (!r.file.empty()) t += "ZR_Reason_file=" + r.file + "\n";
  return t + "ZR_Reason_isunrolled=0\nZR_Reason_type=0\n\n";
}

std::string errorValue(const R& r) { return "ZR_DAP_TYPE=Error\nCount=1\n\n" + reasonValue(r); }

// The error reply of one reason of the base (source 10005).
std::string errorReply(R r) {
  r.source = 10005;
  const std::string body = errorValue(r);
  return head(body.size(), 1) + body;
}

std::string request(const std::string& action, const std::string& fields, const std::string& body) {
  return "POST " + action + " HTTP/1.0\r\n" + fields +
         "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string request(const std::string& action, const std::string& body) {
  return request(action, "ZRDAP-Version: 1\r\n", body);
}

// Request values by type letter (S String, A StringArray, O Object, I
// Integer), value i of the body; and what the operation records for it.
std::string requestValue(char type, int i) {
  const std::string n = std::to_string(i);
  switch (type) {
    case 'S':
      return "ZR_DAP_TYPE=String\nv" + n + "\\n\n\n";
    case 'A':
      return "ZR_DAP_TYPE=StringArray\nb" + n + "\na" + n + "\n\n";
    case 'O':
      return "ZR_DAP_TYPE=Object\nName=o" + n + "\n\n";
    default:
      return "ZR_DAP_TYPE=Integer\n4" + n + "\n\n";
  }
}
std::string recorded(char type, int i) {
  const std::string n = std::to_string(i);
  switch (type) {
    case 'S':
      return "v" + n + "\n";
    case 'A':
      return "a" + n + ",b" + n;
    case 'O':
      return "Name=o" + n + "\n";
    default:
      return "4" + n;
  }
}
const char* typeName(char type) {
  switch (type) {
    case 'S':
      return "String";
    case 'A':
      return "StringArray";
    case 'O':
      return "Object";
    default:
      return "Integer";
  }
}
// Reply values by type letter (S, A, O, and L for an ObjectArray), empty or
// with the samples of RecordingV1.
std::string replyValue(char type, bool filled) {
  switch (type) {
    case 'S':
      return filled ? "ZR_DAP_TYPE=String\ns\n\n" : "ZR_DAP_TYPE=String\n\n";
    case 'A':
      return filled ? "ZR_DAP_TYPE=StringArray\na\nb\n\n" : "ZR_DAP_TYPE=StringArray\n\n";
    case 'O':
      return filled ? "ZR_DAP_TYPE=Object\nName=x\n\n" : "ZR_DAP_TYPE=Object\n\n";
    default:
      return filled ? "ZR_DAP_TYPE=ObjectArray\nCount=1\n\nZR_DAP_TYPE=Object\nName=y\n\n"
                    : "ZR_DAP_TYPE=ObjectArray\nCount=0\n\n";
  }
}

struct Outcome {
  std::string reply;
  std::vector<std::string> calls, args;
  std::vector<int32_t> asked;  // the protocol user's
  std::string rest;            // what the content still holds
  SmartPtr<PieceContent> content;
};

Outcome run(const std::string& text, const std::vector<size_t>& cuts = {},
            const RecordingV1::Script& script = {}, size_t failAt = std::string::npos) {
  SmartPtr<VersionUser> user = new VersionUser({0, 1}, script);
  Outcome r;
  r.content = new PieceContent(text, cuts, failAt);
  r.reply = zrtest::runRequest(user.ptr(), r.content.ptr());
  if (user->made.ok()) {
    r.calls = user->made->calls;
    r.args = user->made->args;
  }
  r.asked = user->asked;
  r.rest = r.content->rest();
  return r;
}

// ---- version 1

struct Action {
  const char* action;
  const char* operation;
  const char* values;  // request value types
  const char* reply;   // reply value types after the Error value
};
const Action kActions[] = {
    {"ZR_DAP_IDENTIFY", "identify", "SS", "SA"},
    {"ZR_DAP_BIND", "bind", "SSO", "O"},
    {"ZR_DAP_SEARCH", "search", "SAO", "LLO"},
    {"ZR_DAP_GETUSERS", "getUsers", "AO", "LO"},
    {"ZR_DAP_GETGROUPS", "getGroups", "AO", "LO"},
    {"ZR_DAP_NAVIGATE", "navigate", "SO", "SAAO"},
    {"ZR_DAP_GETUSER", "getUser", "SAO", "OO"},
    {"ZR_DAP_GETGROUP", "getGroup", "SAO", "OO"},
    {"ZR_DAP_USERINGROUPS", "userInGroups", "SAO", "O"},
    {"ZR_DAP_GETGROUPSOFUSER", "getGroupsOfUser", "SIO", "AO"},
    {"ZR_DAP_ADDUSER", "addUser", "SSOO", "O"},
    {"ZR_DAP_ADDGROUP", "addGroup", "SSOO", "O"},
    {"ZR_DAP_DELETEUSER", "deleteUser", "SO", "O"},
    {"ZR_DAP_DELETEGROUP", "deleteGroup", "SO", "O"},
    {"ZR_DAP_ADDUSERTOGROUP", "addUserToGroup", "SSO", "O"},
    {"ZR_DAP_ADDGROUPTOGROUP", "addGroupToGroup", "SSO", "O"},
    {"ZR_DAP_REMOVEUSERFROMGROUP", "removeUserFromGroup", "SSO", "O"},
    {"ZR_DAP_REMOVEGROUPFROMGROUP", "removeGroupFromGroup", "SSO", "O"},
};

TEST(SzrdapV1Test, ValueCounts) {
  const int32_t counts[] = {-1, 2, 3, 3, 2, 2, 2, 3, 3, 3, 3, 4, 4, 2, 2, 2, 2, 3, 3, 3, 3, -1};
  for (int32_t code = 0; code <= 21; ++code) EXPECT_EQ(SZRDAPv1::valueCount(code), counts[code]);
  EXPECT_EQ(SZRDAPv1::valueCount(-1), -1);
}

// Every decoder: the argument record from the values, one call of its
// operation, and its reply with empty values, with filled values, and with
// a reason from the operation (a normal reply: the reason count, the Error
// value, then every reply value).
TEST(SzrdapV1Test, EveryDecoderCallsItsOperationAndWritesItsReply) {
  const std::string operationReason = errorValue({10006, 5, 0, 0, "q"});
  for (const Action& a : kActions) {
    std::string body;
    std::vector<std::string> args;
    for (int i = 0; a.values[i]; ++i) {
      body += requestValue(a.values[i], i);
      args.push_back(recorded(a.values[i], i));
    }
    for (int variant = 0; variant < 3; ++variant) {
      RecordingV1::Script script;
      script.filled = variant == 1;
      if (variant == 2) {
        Reason r(5);
        r.source = 10006;
        r.quote = "q";
        script.reasons.append(r);
      }
      const Outcome got = run(request(a.action, body) + "SURPLUS", {}, script);
      EXPECT_EQ(got.calls, std::vector<std::string>{a.operation}) << a.action;
      EXPECT_EQ(got.args, args) << a.action;
      std::string replyBody = variant == 2 ? operationReason : "";
      for (int i = 0; a.reply[i]; ++i) replyBody += replyValue(a.reply[i], variant == 1);
      EXPECT_EQ(got.reply, head(replyBody.size(), variant == 2 ? 1 : 0) + replyBody)
          << a.action << " variant " << variant;
      EXPECT_EQ(got.rest, "SURPLUS") << a.action;
    }
  }
}

// A value of another type, or one whose type line is not its first line,
// stops the decoder at that value: one reason 5 (the needed type, the
// value's type), no operation, no later value examined.
TEST(SzrdapV1Test, AMismatchedOrBrokenValueStopsTheDecoder) {
  for (const Action& a : kActions) {
    const std::string values = a.values;
    for (size_t k = 0; k < values.size(); ++k) {
      const char needed = values[k];
      const char other = needed == 'S' ? 'I' : 'S';
      struct Bad {
        std::string value;
        std::string file;
      } bad[] = {
          {requestValue(other, 9), typeName(other)},
          // Read with its stray line, this would be a name holding "X=1"
          // and the type line, or an object with a "ZR_DAP_TYPE" attribute.
          {std::string("X=1\nZR_DAP_TYPE=") + typeName(needed) + "\n\n", typeName(needed)},
      };
      for (const Bad& b : bad) {
        std::string body;
        for (size_t i = 0; i < values.size(); ++i)
          body += i == k ? b.value : requestValue(values[i], static_cast<int>(i));
        // A later value of a wrong type is not reported.
        const Outcome got = run(request(a.action, body));
        EXPECT_TRUE(got.calls.empty()) << a.action << " value " << k;
        EXPECT_EQ(got.reply, errorReply({0, 5, 0, 0, typeName(needed), b.file}))
            << a.action << " value " << k;
        EXPECT_EQ(got.rest, "") << a.action;
      }
    }
  }
}

TEST(SzrdapV1Test, ChangeUserAndChangeGroupAreNotOffered) {
  for (const char* action : {"ZR_DAP_CHANGEUSER", "ZR_DAP_CHANGEGROUP"}) {
    const Outcome got =
        run(request(action, requestValue('S', 0) + requestValue('O', 1)) + "SURPLUS");
    EXPECT_TRUE(got.calls.empty()) << action;
    const std::string op =
        std::string(action) == "ZR_DAP_CHANGEUSER" ? "changeUser" : "changeGroup";
    EXPECT_EQ(got.reply, errorReply({0, 1, 0, 0, op})) << action;
    EXPECT_EQ(got.rest, "SURPLUS") << action;  // both values were read
  }
}

// ---- the driver and the base

TEST(SzrdapTest, DriverAndBaseEdgeCases) {
  const std::string users = requestValue('A', 0) + requestValue('O', 1);
  const std::string getUsersReply =
      head(replyValue('L', false).size() + replyValue('O', false).size(), 0) +
      replyValue('L', false) + replyValue('O', false);
  const std::string padding(600, 'p');
  // A head of exactly 512 bytes.
  std::string exact = request("ZR_DAP_GETUSERS", "X-Pad: \r\nZRDAP-Version: 1\r\n", users);
  const size_t headSize = exact.size() - users.size();
  exact = request("ZR_DAP_GETUSERS",
                  "X-Pad: " + std::string(512 - headSize, 'p') + "\r\nZRDAP-Version: 1\r\n", users);
  ASSERT_EQ(exact.size() - users.size(), 512u);
  struct Case {
    const char* name;
    std::string text;
    size_t failAt;  // the content fails past this byte (its head ends at a cut)
    std::string reply;
    std::vector<std::string> calls;
    std::string rest;
    std::vector<int32_t> asked;  // versions the protocol user was asked for
  } cases[] = {
      {"head and body in one chunk",
       request("ZR_DAP_GETUSERS", users) + "MORE",
       std::string::npos,
       getUsersReply,
       {"getUsers"},
       "MORE",
       {1}},
      {"version 0 is answered by version 1",
       request("ZR_DAP_GETUSERS", "ZRDAP-Version: 0\r\n", users),
       std::string::npos,
       getUsersReply,
       {"getUsers"},
       "",
       {0}},
      {"a head of more than 512 bytes",
       request("ZR_DAP_GETUSERS", "X-Pad: " + padding + "\r\nZRDAP-Version: 1\r\n", users),
       std::string::npos,
       getUsersReply,
       {"getUsers"},
       "",
       {1}},
      {"a head of exactly 512 bytes",
       exact,
       std::string::npos,
       getUsersReply,
       {"getUsers"},
       "",
       {1}},
      {"an action text that names no action",
       request("ZR_DAP_FOO", users) + "MORE",
       std::string::npos,
       errorReply({0, 2, 0, 0, "ZR_DAP_FOO"}),
       {},
       users + "MORE",
       {1}},
      {"the body ends in the second value",
       request("ZR_DAP_GETUSER", requestValue('S', 0) + "ZR_DAP_TYPE=StringArray\na\n"),
       std::string::npos,
       errorReply({0, 4}),
       {},
       "",
       {1}},
      {"the content fails in the body",
       request("ZR_DAP_GETUSERS", users),
       request("ZR_DAP_GETUSERS", users).size() - users.size() + 10,
       [] {
         const std::string body = errorValue({50002, 3});
         return head(body.size(), 1) + body;
       }(),
       {},
       users,
       {1}},
      {"the content ends in the head",
       "POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version: 1\r\n",
       std::string::npos,
       errorReply({0, 4}),
       {},
       "",
       {1}},
      {"no version field",
       request("ZR_DAP_GETUSERS", "", users),
       std::string::npos,
       errorReply({0, 3, -1}),
       {},
       users,
       {}},
      {"an empty version field",
       request("ZR_DAP_GETUSERS", "ZRDAP-Version: \r\n", users),
       std::string::npos,
       errorReply({0, 3, -1}),
       {},
       users,
       {}},
      {"a negative version",
       request("ZR_DAP_GETUSERS", "ZRDAP-Version: -2\r\n", users),
       std::string::npos,
       errorReply({0, 3, -2}),
       {},
       users,
       {}},
      {"a version not served",
       request("ZR_DAP_GETUSERS", "ZRDAP-Version: 2\r\n", users),
       std::string::npos,
       errorReply({0, 3, 2}),
       {},
       users,
       {2}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> cuts;
    if (c.failAt != std::string::npos) cuts.push_back(c.text.size() - users.size());
    const Outcome got = run(c.text, cuts, {}, c.failAt);
    EXPECT_EQ(got.reply, c.reply) << c.name;
    EXPECT_EQ(got.calls, c.calls) << c.name;
    EXPECT_EQ(got.rest, c.rest) << c.name;
    EXPECT_EQ(got.asked, c.asked) << c.name;
    EXPECT_EQ(got.content->catchups, 1) << c.name;
  }
}

// The head is read in 512-byte chunks and what follows it is put back; the
// body in 4096-byte chunks, the rest after the last value put back.
TEST(SzrdapTest, ChunksAndPutbacks) {
  std::string attributes = "ZR_DAP_TYPE=StringArray\n";
  for (int i = 0; i < 1000; ++i) attributes += "attribute" + std::to_string(i) + "\n";
  attributes += "\n";
  const std::string body = attributes + requestValue('O', 1);
  const std::string text =
      request("ZR_DAP_GETUSERS", "X-Pad: " + std::string(700, 'p') + "\r\nZRDAP-Version: 1\r\n",
              body) +
      "TAIL";
  const Outcome got = run(text);
  ASSERT_EQ(got.calls, std::vector<std::string>{"getUsers"});
  const size_t headSize = text.size() - body.size() - 4;
  const PieceContent& c = *got.content;
  // Two head reads; the second took the head's last bytes and gave back the rest.
  ASSERT_GE(c.asked.size(), 2u);
  EXPECT_EQ(c.asked[0], 512);
  EXPECT_EQ(c.asked[1], 512);
  ASSERT_GE(c.putbacks.size(), 1u);
  EXPECT_EQ(c.putbacks[0], static_cast<int32_t>(1024 - headSize));
  // The body: 4096-byte reads until the last value is complete.
  size_t read = 0;
  for (size_t i = 2; i < c.asked.size(); ++i) {
    EXPECT_EQ(c.asked[i], 4096);
    read += static_cast<size_t>(c.got[i]);
  }
  EXPECT_EQ(read, body.size() + 4);
  ASSERT_EQ(c.putbacks.size(), 2u);
  EXPECT_EQ(c.putbacks[1], 4);
  EXPECT_EQ(got.rest, "TAIL");
  EXPECT_EQ(got.args[0].size(), attributes.size() - 24 - 1 - 1000 + 999);
}

// A request with CR LF line ends, split at every byte position: the same
// argument values, the same reply and the same bytes left over.
TEST(SzrdapTest, SplitAnywhereGivesTheSameRequest) {
  std::string body =
      "ZR_DAP_TYPE=String\r\nname\\nx\r\n\r\n"
      "ZR_DAP_TYPE=Integer\r\n-12\r\n\r\n"
      "ZR_DAP_TYPE=Object\r\nA=1\r\nB=a\rb\r\n\r\n";
  const std::string text = request("ZR_DAP_GETGROUPSOFUSER", body) + "\r\nEND";
  RecordingV1::Script script;
  script.filled = true;
  const Outcome whole = run(text, {}, script);
  ASSERT_EQ(whole.calls, std::vector<std::string>{"getGroupsOfUser"});
  EXPECT_EQ(whole.args, (std::vector<std::string>{"name\nx", "-12", "A=1\nB=ab\n"}));
  EXPECT_EQ(whole.rest, "\r\nEND");
  for (size_t cut = 1; cut < text.size(); ++cut) {
    const Outcome split = run(text, {cut}, script);
    EXPECT_EQ(split.args, whole.args) << cut;
    EXPECT_EQ(split.reply, whole.reply) << cut;
    EXPECT_EQ(split.rest, whole.rest) << cut;
  }
}

// ---- programming errors: none of them is reachable from a request

class GreedyV1 : public RecordingV1 {
 public:
  GreedyV1() : RecordingV1({}) {}
  void prepare_deleteUser() override {
    checkType(kString);
    checkType(kObject);
    checkType(kString);  // a third value that deleteUser does not carry
  }
  void prepare_deleteGroup() override {}  // neither a reply nor a reason
  void prepare_bind() override { checkType(9); }
};

class BareV1 : public SZRDAPv1 {};  // no upper protocol

class FixedUser : public SZRDAProtocolUser {
 public:
  explicit FixedUser(SZRDAPBase* p) : p_(p) {}
  SZRDAPBasePtr protocol(int32_t) override { return p_; }

 private:
  SZRDAPBasePtr p_;
};

std::string through(SZRDAPBase* protocol, const std::string& text) {
  SmartPtr<FixedUser> user = new FixedUser(protocol);
  return zrtest::runRequest(user.ptr(), new PieceContent(text));
}

TEST(SzrdapDeathTest, ProgrammingErrorsStop) {
  const std::string two = requestValue('S', 0) + requestValue('O', 1);
  EXPECT_DEATH(SZRDAPBase::protocol(SZRDAProtocolUserPtr(), 1),
               "SZRDAPBase::protocol\\(\\): no protuser set!");
  EXPECT_DEATH(through(new GreedyV1, request("ZR_DAP_DELETEUSER", two)),
               "SZRDAPBase::checkType\\(1\\): cannot use objects_\\[2\\] \\(only 2\\); call was "
               "ZR_DAP_DELETEUSER");
  EXPECT_DEATH(through(new GreedyV1, request("ZR_DAP_DELETEGROUP", two)),
               "SZRDAPBase::process\\(\\): I got neither a valid Content nor an error!");
  EXPECT_DEATH(through(new GreedyV1, request("ZR_DAP_BIND", two + requestValue('O', 2))),
               "SZRDAPBase::checkType\\(9\\): unknown type");
  EXPECT_DEATH(
      through(new BareV1, request("ZR_DAP_IDENTIFY", requestValue('S', 0) + requestValue('S', 1))),
      "SZRDAPBase::identify\\(\\): no upper protocol handles this!");
}

}  // namespace
