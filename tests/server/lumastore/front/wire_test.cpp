// The database server's wire, request by request: every request of the
// reading, identification and command groups once succeeding and once
// failing (no object, no right, malformed arguments) gets exactly one reply
// of its code and form with the server's version; one-way requests and
// codes no session sends get nothing and the connection goes on; texts at
// the largest length the framing allows, and texts cut before their NUL,
// are answered by the failure rules without stopping the server.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kit/dbforms.h"
#include "lumastorekit.h"

namespace lumawire {

using lumatest::DbPeer;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;

const uint32_t kMissing = 0x7777;

ObjIdArray ids(std::initializer_list<uint32_t> list) {
  ObjIdArray a;
  for (uint32_t v : list) a.insert(v);
  return a;
}

using zrtest::hasErrorField;

// After a request: its one reply (unless one-way), then the reply of an
// announcement sent behind it, so that a second reply or a missing one
// shows. The reply must fill exactly its form.
::testing::AssertionResult oneReply(DbPeer& peer, int32_t code, bool oneWay, DbReply& reply,
                                    double seconds = 60) {
  RpcHdr h;
  if (!oneWay) {
    if (!peer.receive(h, reply, seconds)) return ::testing::AssertionFailure() << "no reply";
    if (h.request != code) return ::testing::AssertionFailure() << "reply of code " << h.request;
    if (h.reference != 740) return ::testing::AssertionFailure() << "reference " << h.reference;
    if (peer.stream().remaining() != 0)
      return ::testing::AssertionFailure() << peer.stream().remaining() << " bytes beyond the form";
  }
  if (!peer.send(DbCode::MESSAGE, {})) return ::testing::AssertionFailure() << "send failed";
  DbReply next;
  if (!peer.receive(h, next, seconds) || h.request != DbCode::MESSAGE || h.reference != 740)
    return ::testing::AssertionFailure()
           << "the announcement's reply did not follow (code " << h.request << ")";
  return ::testing::AssertionSuccess();
}

// Seeded (ids from 4): 4 group staff, 5 user kim (in staff), 6 collection
// "open", 7 collection "closed" (read: anne), 8 document in 6, 9 anchor of
// 8, 10 link 9 -> 8, 11 document in 7 (read: anne), 12 anchor of 11.
bool seed(const LumastoreHome& home) {
  const std::string coll = "TType=LinkDest\nTLinkDest=Collection\n";
  const std::string doc = "TType=LinkDest\nTLinkDest=CollMember\n";
  const std::string member = "TCollMember=Document\nTDocument=text\n";
  const std::string anchor = "TType=LinkDest\nTLinkDest=CollMember\nTCollMember=Anchor\n";
  return lumatest::seedObjects(
      home, {{"TType=Group\nUGroup=staff\n", ""},
             {"TType=User\nUName=kim\nGroup=staff\n", ""},
             {coll + "Name=open\n", "Parent=0x00000002\n"},
             {coll + "Name=closed\nRights=R:u anne\n", "Parent=0x00000002\n"},
             {doc + "Title=en:One\n" + member, "Parent=0x00000006\n"},
             {anchor, "Doc=0x00000008\n"},
             {"TType=Link\n", "Src=0x00000009\nDest=0x00000008\n"},
             {doc + "Title=en:Two\nRights=R:u anne\n" + member, "Parent=0x00000007\n"},
             {anchor, "Doc=0x0000000b\n"}});
}

// Whether a reply shows success: no error, something listed or named.
bool succeeded(DbForm form, const DbReply& r) {
  switch (form) {
    case DbForm::kLinks:
    case DbForm::kRecords:
    case DbForm::kIds:
    case DbForm::kIdArray:
      return r.count > 0;
    case DbForm::kId:
      return r.id.value() != 0;
    case DbForm::kQuery:
      return r.flag == 1 && r.count > 0;
    case DbForm::kIdentify:
      return std::string(r.text.chars()) != "0x00000000 anonymous";
    case DbForm::kCommand:
      return r.hasText && std::string(r.text.chars()) != "unknown command";
    case DbForm::kMessage:
      return true;
    default:
      return r.error == 0;
  }
}

// The failure reply of a form: its error (when it has one) and nothing
// listed.
bool failed(DbForm form, const DbReply& r, int32_t error) {
  if (r.count != 0 || r.ids.count() != 0 || r.idVector.count() != 0 || r.links.count() != 0)
    return false;
  switch (form) {
    case DbForm::kId:
      return r.id.value() == 0;
    case DbForm::kQuery:
      return r.flag == 0 && r.text.length() == 0;
    case DbForm::kIdentify:
      return std::string(r.text.chars()) == "0x00000000 anonymous";
    case DbForm::kCommand:
      return r.hasText;
    default:
      return !hasErrorField(form) || (r.error != 0 && (error == 0 || r.error == error));
  }
}

TEST(LumastoreWireTest, EveryRequestOnceSucceedingAndOnceFailing) {
  LumastoreHome home;
  ASSERT_TRUE(seed(home)) << home.log();
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  const std::string trusted = lumatest::trustedPassword(home, "kim");
  const std::string wrong = "AuthType=trusted\nValue=0000\nUName=kim";

  struct Case {
    int32_t code;
    std::vector<DbArg> ok, bad;
    int32_t badError;  // the failure's error where the form has one (0: any)
  };
  const ObjIdArray readable = ids({8}), unreadable = ids({11, kMissing}), open = ids({6}),
                   closed = ids({7});
  const ObjIdArray both = ids({8, 11}), missing = ids({kMissing});  // borrowed by the arguments
  const std::vector<Case> cases = {
      {DbCode::GETLINKBYSRC, {DbArg::u(9)}, {DbArg::u(12)}, 0},
      {DbCode::GETLINKBYDST, {DbArg::u(8)}, {DbArg::u(11)}, 0},
      {DbCode::GETDOCBYANCHOR, {DbArg::u(9)}, {DbArg::u(12)}, 0},
      {DbCode::GETOBJECT, {DbArg::u(8)}, {DbArg::u(11)}, 1},
      {DbCode::GETOBJECT, {DbArg::u(8)}, {DbArg::u(kMissing)}, 8},
      {DbCode::GETOBJECTS, {DbArg::i(0), DbArg::a(both)}, {DbArg::i(0), DbArg::a(unreadable)}, 0},
      {DbCode::GETANCHORS, {DbArg::u(8)}, {DbArg::u(11)}, 0},
      {DbCode::GETCHILDCOLL, {DbArg::u(2)}, {DbArg::u(7)}, 1},
      {DbCode::GETPARENTCOLL, {DbArg::u(6)}, {DbArg::u(7)}, 0},
      {DbCode::GETCHILDDOCCOLL, {DbArg::u(6)}, {DbArg::u(kMissing)}, 8},
      {DbCode::GETPARENTDOCCOLL, {DbArg::u(8)}, {DbArg::u(11)}, 0},
      {DbCode::GETOBJBYQUERY, {DbArg::s("Name=open")}, {}, 23},
      {DbCode::INCOLLECTIONS,
       {DbArg::i(0), DbArg::a(readable), DbArg::a(open)},
       {DbArg::i(0), DbArg::a(unreadable), DbArg::a(closed)},
       0},
      {DbCode::INCOLLSCLUSTER,
       {DbArg::a(readable), DbArg::a(open)},
       {DbArg::a(unreadable), DbArg::a(closed)},
       0},
      {DbCode::CHK_REPL, {DbArg::u(7), DbArg::a(readable)}, {}, 23},
      {DbCode::GETCHILDREN, {DbArg::u(6)}, {DbArg::u(8)}, 11},
      {DbCode::GETOBJECTSTATS, {DbArg::a(readable)}, {DbArg::a(missing)}, 0},
      {DbCode::USERINGROUPS,
       {DbArg::c("kim"), DbArg::c("staff")},
       {DbArg::c("ghost"), DbArg::c("staff")},
       8},
      {DbCode::ZR_RETRIEVE_OBJECT, {DbArg::u(2), DbArg::u(8)}, {DbArg::u(2), DbArg::u(11)}, 1},
      {DbCode::ZR_RETRIEVE_OBJECTS,
       {DbArg::u(2), DbArg::a(both)},
       {DbArg::u(0), DbArg::a(unreadable)},
       0},
      {DbCode::ZR_RETRIEVE_CHILDREN, {DbArg::u(6)}, {DbArg::u(7)}, 1},
      {DbCode::ZR_GET_GROUPS_OF_USER,
       {DbArg::c("kim"), DbArg::u(0)},
       {DbArg::c("ghost"), DbArg::u(1)},
       8},
      {DbCode::COMMAND,
       {DbArg::i(1), DbArg::s("stat")},
       {DbArg::i(1), DbArg::s("no such command")},
       0},
      {DbCode::MESSAGE, {}, {}, 0},
      {DbCode::IDENTIFY,
       {DbArg::i(0), DbArg::s(""), DbArg::s(trusted.c_str()), DbArg::s("wire 1.0"),
        DbArg::s("localhost")},
       {DbArg::i(0), DbArg::s(""), DbArg::s(wrong.c_str()), DbArg::s("wire 1.0"),
        DbArg::s("localhost")},
       0},
  };
  // dbWriteRequest takes a fixed list.
  auto send = [](DbPeer& peer, int32_t code, const std::vector<DbArg>& a) {
    switch (a.size()) {
      case 0:
        return peer.send(code, {});
      case 1:
        return peer.send(code, {a[0]});
      case 2:
        return peer.send(code, {a[0], a[1]});
      case 3:
        return peer.send(code, {a[0], a[1], a[2]});
      default:
        return peer.send(code, {a[0], a[1], a[2], a[3], a[4]});
    }
  };

  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    DbPeer kim;
    ASSERT_TRUE(kim.connect(server.port(), binary));
    ASSERT_EQ(kim.identify(0, "", trusted), "0x00000005 kim");
    for (const Case& c : cases) {
      SCOPED_TRACE(dbRequestName(c.code));
      const DbForm form = c.code == DbCode::MESSAGE ? DbForm::kMessage : dbReplyForm(c.code);
      DbReply r;
      ASSERT_TRUE(send(kim, c.code, c.ok));
      ASSERT_TRUE(oneReply(kim, c.code, false, r));
      EXPECT_TRUE(succeeded(form, r))
          << "error " << r.error << " count " << r.count << " " << r.text.chars();
      if (c.code == DbCode::MESSAGE) continue;
      // The failure: a refused or missing object, or (no such case given)
      // malformed arguments.
      if (!c.bad.empty()) {
        ASSERT_TRUE(send(kim, c.code, c.bad));
        ASSERT_TRUE(oneReply(kim, c.code, false, r));
        EXPECT_TRUE(failed(form, r, c.badError)) << "error " << r.error << " count " << r.count;
      }
      // Malformed: the arguments cut short (COMMAND: its text without NUL,
      // so that the flag asks for an answer).
      rpcstream& s = kim.stream();
      s << RpcHdr(740, c.code);
      if (c.code == DbCode::COMMAND) {
        s << int32_t(1);
        s.put('s');
      }
      s.flush();
      ASSERT_TRUE(oneReply(kim, c.code, false, r));
      EXPECT_TRUE(failed(form, r, 23)) << "malformed: error " << r.error;
      if (c.code == DbCode::COMMAND) {
        EXPECT_STREQ(r.text.chars(), "syntax error in command");
      }
    }
    // The identification cases left the reader anonymous.
    ASSERT_EQ(kim.identify(0, "", trusted), "0x00000005 kim");

    // One-way requests: SETVERBOSE (refused for kim, still no reply) and
    // COMMAND with flag 0; codes no session sends, and codes outside the
    // table, skipped by their length.
    DbReply r;
    ASSERT_TRUE(kim.send(DbCode::SETVERBOSE, {DbArg::i(1)}));
    EXPECT_TRUE(oneReply(kim, DbCode::SETVERBOSE, true, r));
    ASSERT_TRUE(kim.send(DbCode::COMMAND, {DbArg::i(0), DbArg::s("stat")}));
    EXPECT_TRUE(oneReply(kim, DbCode::COMMAND, true, r));
    for (int32_t code :
         {16, 17, 18, 19, 31, 32, 33, 35, 58, 59, 60, 64, 66, 67, 68, 69, 83, 89, 500, -3}) {
      rpcstream& s = kim.stream();
      s << RpcHdr(740, code) << uint32_t(8) << "x";
      s.flush();
      EXPECT_TRUE(oneReply(kim, code, true, r)) << code;
    }
    // The reader still serves.
    DbReply object;
    ASSERT_TRUE(lumatest::roundTrip(kim, DbCode::GETOBJECT, {DbArg::u(8)}, object));
    EXPECT_EQ(object.error, 0);
  }
  EXPECT_EQ(server.stop(), 0);
  EXPECT_NE(home.log().find("request 500"), std::string::npos)
      << "one log line names a skipped code";
}

// Every request whose arguments hold texts: each text once at the largest
// length the framing allows (the request exactly at its limit, the other
// arguments small) and once cut before its NUL (the request ends inside
// it). The first is a well-formed request answered in its form, the second
// gets the failure reply with 23 (one-way requests nothing); the server
// goes on after each.
TEST(LumastoreWireTest, TextsAtTheFramingLimitAndCutBeforeTheirNul) {
  LumastoreHome home;
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  DbPeer peer;  // anonymous, binary: the sizes are exact
  ASSERT_TRUE(peer.connect(server.port(), true));
  // Announced, as every session does first: the full request limit holds.
  DbReply announced;
  ASSERT_TRUE(lumatest::roundTrip(peer, DbCode::MESSAGE, {}, announced));
  const int64_t limit = rpcbuf::kDefaultMaxRequestLength;
  const int64_t header = 12;
  int textRequests = 0;
  for (int32_t code = 0; code < DbCode::kCount; ++code) {
    const char* types = dbRequestArgs(code, 740);
    if (types == nullptr || std::strpbrk(types, "sc") == nullptr) continue;
    ++textRequests;
    const size_t n = std::strlen(types);
    for (size_t big = 0; big < n; ++big) {
      if (types[big] != 's' && types[big] != 'c') continue;
      for (bool cut : {false, true}) {
        SCOPED_TRACE(std::string(dbRequestName(code)) + " text " + std::to_string(big) +
                     (cut ? " cut" : " largest"));
        // The bytes of the other arguments: numbers 4, small texts "x".
        int64_t others = 0;
        for (size_t k = 0; k < n; ++k) {
          if (k == big) continue;
          if (cut && k > big) break;
          others += types[k] == 's' ? 2 : types[k] == 'c' ? 6 : 4;
        }
        int64_t length = cut ? 8 : limit - header - others - 1 - (types[big] == 'c' ? 4 : 0);
        rpcstream& s = peer.stream();
        s << RpcHdr(740, code);
        for (size_t k = 0; k < n; ++k) {
          if (k == big) {
            const std::string text(static_cast<size_t>(length), 'a');
            if (types[k] == 'c') s << static_cast<uint32_t>(length + 1);
            if (cut) {
              s.write(text.data(), static_cast<std::streamsize>(text.size()));
              break;
            }
            s << text.c_str();
            continue;
          }
          switch (types[k]) {
            case 'u':
              s << uint32_t(kMissing);
              break;
            case 'i':
              s << int32_t(0);
              break;
            case 's':
              s << "x";
              break;
            case 'c':
              s << uint32_t(2) << "x";
              break;
            default:
              s << int32_t(0);
              break;
          }
        }
        s.flush();
        ASSERT_TRUE(s.good());
        const DbForm form = dbReplyForm(code);
        // COMMAND answers only when its flag (0 here) asks.
        const bool oneWay = form == DbForm::kNone || code == DbCode::COMMAND;
        DbReply r;
        ASSERT_TRUE(oneReply(peer, code, oneWay, r, 120));
        if (!oneWay && cut) {
          EXPECT_TRUE(failed(form, r, 23)) << "error " << r.error;
        }
      }
    }
  }
  EXPECT_EQ(textRequests, 19);
  // The server still serves a new connection.
  DbPeer other;
  ASSERT_TRUE(other.connect(server.port(), false));
  DbReply r;
  ASSERT_TRUE(lumatest::roundTrip(other, DbCode::GETOBJECT, {DbArg::u(2)}, r));
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace lumawire
