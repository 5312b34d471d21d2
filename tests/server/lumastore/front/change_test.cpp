// The changing requests of the database server through the test peer:
// each request succeeding and failing in its reply form, failures leaving
// no trace in the soup, the tables or the graph (read back with the
// engine's checker), insertions with their links, move, copy, unlink and
// deletion.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "lumastorekit.h"

namespace {

using lumatest::DbPeer;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;
using lumatest::roundTrip;

// No seeded object has this id; every failure case that names it expects error 8, and so do the
// lock and link requests on it.
const uint32_t kMissing = 0x7777;

// Gives an id in the server's text form, "0x" and eight hex digits; for example, 26 becomes
// "0x0000001a". It is used inside Doc=, Parent= and Src= values and for the expected identify
// reply.
std::string idText(uint32_t id) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", id);
  return t;
}

// The lines of a state text (see databaseState) that start with prefix.
int linesStarting(const std::string& state, const std::string& prefix) {
  std::istringstream in(state);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}
bool hasObject(const std::string& state, uint32_t id) {
  // An object is the line "O <decimal id> <record>"; the trailing space keeps id 12 from matching
  // 123. Exactly one such line counts as present, so a duplicated object line reads as absent.
  return linesStarting(state, "O " + std::to_string(id) + " ") == 1;
}
std::string objectLine(const std::string& state, uint32_t id) {
  std::istringstream in(state);
  std::string line;
  const std::string prefix = "O " + std::to_string(id) + " ";
  // Returns the whole line, record included, so callers can search it for fields; the result is
  // empty when the id has no line.
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  return "";
}
// Rows of table t whose first columns are the given values.
int rows(const std::string& state, int t, std::initializer_list<uint32_t> values) {
  // For example, t = 1 with values {17, 12} builds "R 1 17 12".
  std::string prefix = "R " + std::to_string(t);
  for (uint32_t v : values) prefix += " " + std::to_string(v);
  std::istringstream in(state);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line == prefix || line.compare(0, prefix.size() + 1, prefix + " ") == 0) ++n;
  return n;
}
int linkRows(const std::string& state, uint32_t link, uint32_t source, uint32_t destination) {
  std::istringstream in(state);
  std::string line;
  // Unlike rows(), this compares the whole line: a link row with exactly these three columns and
  // nothing after them.
  const std::string want = "R 3 " + std::to_string(link) + " " + std::to_string(source) + " " +
                           std::to_string(destination);
  int n = 0;
  while (std::getline(in, line))
    if (line == want) ++n;
  return n;
}

std::string collText(const std::string& name, const std::string& more = "") {
  // The record of a collection, one field per line, each line ending in a newline; more appends
  // extra lines such as Author= or Rights=.
  return "Type=Document\nDocumentType=collection\nName=" + name + "\n" + more;
}
std::string docText(const std::string& name, const std::string& more = "") {
  return "Type=Document\nDocumentType=text\nName=" + name + "\n" + more;
}

// A server with three sessions: "boss" (system), "anne" (owner of what the
// world holds) and "bob" (no rights beyond reading).
class ChangeWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here or in login stops the test before its body runs.
    ASSERT_TRUE(server.start(home)) << home.log();
    login();
  }

  void login() {
    // Every peer but bob passes true as the second argument to connect.
    for (DbPeer* p : {&sys, &anne, &bob, &anne2}) ASSERT_TRUE(p->connect(server.port(), p != &bob));
    // The identify reply is "0x00000000 " followed by the user name, with "(system)" added for
    // boss.
    ASSERT_EQ(sys.identify(0, "", lumatest::trustedPassword(home, "boss", {"system"})),
              "0x00000000 boss(system)");
    ASSERT_EQ(anne.identify(0, "", lumatest::trustedPassword(home, "anne")), "0x00000000 anne");
    // anne2 is a second connection of the same user; the tests use it to hold locks against anne.
    ASSERT_EQ(anne2.identify(0, "", lumatest::trustedPassword(home, "anne")), "0x00000000 anne");
    ASSERT_EQ(bob.identify(0, "", lumatest::trustedPassword(home, "bob")), "0x00000000 bob");
  }

  // Stops the server (clean), reads the state back, starts it again.
  std::string restartWithState() {
    // The stop must be clean (0) before databaseState reads the home directory, so the state is
    // read while no server runs.
    EXPECT_EQ(server.stop(), 0);
    std::string why;
    const std::string state = lumatest::databaseState(home, &why);
    EXPECT_NE(state, "") << why;
    // The old connections belong to the stopped server; fresh peers replace them before login
    // connects all four again.
    sys = DbPeer();
    anne = DbPeer();
    anne2 = DbPeer();
    bob = DbPeer();
    EXPECT_TRUE(server.start(home)) << home.log();
    login();
    return state;
  }

  DbReply call(DbPeer& p, int32_t code, std::initializer_list<DbArg> args) {
    DbReply r;
    // Preset to -1 so that a failed round trip, which may not fill the reply, is never read as
    // success (0).
    r.error = -1;
    EXPECT_TRUE(roundTrip(p, code, args, r)) << dbRequestName(code);
    return r;
  }
  // An insertion that must succeed: the new id.
  uint32_t made(DbPeer& p, int32_t code, std::initializer_list<DbArg> args) {
    const DbReply r = call(p, code, args);
    // Both the error and the id are checked; on failure, 0 or the reply's id is still returned,
    // and later checks on it fail as well.
    EXPECT_EQ(r.error, 0) << dbRequestName(code);
    EXPECT_NE(r.id.value(), 0u) << dbRequestName(code);
    return r.id.value();
  }
  std::string command(DbPeer& p, const std::string& text) {
    // COMMAND with argument 1 and the command text; the reply's text is returned, for example
    // "write stopped".
    DbReply r = call(p, DbCode::COMMAND, {DbArg::i(1), DbArg::s(text.c_str())});
    return r.text.chars();
  }

  // The world: ca (anne's collection under the root) with csub (anne's)
  // and the documents d1, d2 (anne's); a1 an anchor of d1.
  void seed() {
    // sys inserts ca under id 2 with Author=anne; anne's inserts into ca then succeed, while
    // writing under 2 itself is refused to her (see MoveCopyAndUnlink).
    ca = made(sys, DbCode::INSCOLL,
              {DbArg::u(2), DbArg::s(collText("ca", "Author=anne\n").c_str())});
    csub = made(anne, DbCode::INSCOLL, {DbArg::u(ca), DbArg::s(collText("csub").c_str())});
    d1 = made(anne, DbCode::INSDOC, {DbArg::u(ca), DbArg::s(docText("d1").c_str())});
    d2 = made(anne, DbCode::INSDOC, {DbArg::u(ca), DbArg::s(docText("d2").c_str())});
    // Kind 0 with destination 0: a plain anchor of d1 with no link.
    a1 = made(anne, DbCode::INSANCH,
              {DbArg::i(0), DbArg::u(d1), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("")});
  }

  LumastoreHome home;
  LumastoreProgram server;
  DbPeer sys, anne, anne2, bob;
  uint32_t ca = 0, csub = 0, d1 = 0, d2 = 0, a1 = 0;
};

// Every changing request refused: one reply of its code with the expected
// error, and nothing left behind anywhere (the database reads back equal to
// its state before the failures).
TEST_F(ChangeWorld, FailuresAnswerTheirCodeAndLeaveNoTrace) {
  seed();
  // before is read after a clean restart; the refusals below must leave the state text identical
  // to it.
  const std::string before = restartWithState();
  ASSERT_TRUE(hasObject(before, d1)) << before;
  // docAndAnchor holds d2 and the anchor a1, for the move whose second id is not a document.
  ObjIdArray none, oneD1, oneCa, oneMissing, oneCsub, docAndAnchor;
  oneD1.insert(d1);
  docAndAnchor.insert(d2);
  docAndAnchor.insert(a1);
  oneCa.insert(ca);
  oneCsub.insert(csub);
  oneMissing.insert(kMissing);
  const std::string doc = docText("fresh");
  const std::string coll = collText("freshc");
  struct Case {
    const char* what;
    DbPeer* who;
    int32_t code;
    std::vector<DbArg> args;
    int32_t error;
  };
  // The cases run in list order on one world, so each one must leave nothing that changes the
  // next; the expected errors include 1 for missing rights, 8 for unknown ids, 11 for a parent
  // that is not a collection and 14 for a collection placed below itself.
  const std::vector<Case> cases = {
      {"insdoc without right", &bob, DbCode::INSDOC, {DbArg::u(ca), DbArg::s(doc.c_str())}, 1},
      {"insdoc unknown parent",
       &anne,
       DbCode::INSDOC,
       {DbArg::u(kMissing), DbArg::s(doc.c_str())},
       8},
      {"insdoc parent not a collection",
       &anne,
       DbCode::INSDOC,
       {DbArg::u(d1), DbArg::s(doc.c_str())},
       11},
      {"insdoc name taken",
       &anne,
       DbCode::INSDOC,
       {DbArg::u(ca), DbArg::s(docText("d2").c_str())},
       17},
      {"inscoll without right", &bob, DbCode::INSCOLL, {DbArg::u(ca), DbArg::s(coll.c_str())}, 1},
      {"inscoll unknown parent",
       &anne,
       DbCode::INSCOLL,
       {DbArg::u(kMissing), DbArg::s(coll.c_str())},
       8},
      {"insanch without right",
       &bob,
       DbCode::INSANCH,
       {DbArg::i(0), DbArg::u(d1), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("")},
       1},
      {"insanch unknown kind",
       &anne,
       DbCode::INSANCH,
       {DbArg::i(5), DbArg::u(d1), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("")},
       23},
      {"insanch unknown document",
       &anne,
       DbCode::INSANCH,
       {DbArg::i(0), DbArg::u(kMissing), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("")},
       8},
      {"insanch kind 1 unknown destination",
       &anne,
       DbCode::INSANCH,
       {DbArg::i(1), DbArg::u(d1), DbArg::u(kMissing), DbArg::s("Type=Anchor\n"), DbArg::s("")},
       8},
      {"version anchor without right",
       &bob,
       DbCode::ZR_INSERT_VERSION_ANCHOR,
       {DbArg::i(0), DbArg::u(d1), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("")},
       1},
      {"inslink without right",
       &bob,
       DbCode::INSLINK,
       {DbArg::u(a1), DbArg::u(d2), DbArg::u(0), DbArg::s("Type=Link\n")},
       1},
      {"inslink unknown source",
       &anne,
       DbCode::INSLINK,
       {DbArg::u(kMissing), DbArg::u(d2), DbArg::u(0), DbArg::s("Type=Link\n")},
       8},
      {"insert_object anchor without right",
       &bob,
       DbCode::INSERT_OBJECT,
       {DbArg::s("Type=Anchor\n"), DbArg::s(("Doc=" + idText(d1) + "\n").c_str())},
       1},
      {"insert_object link without right",
       &bob,
       DbCode::INSERT_OBJECT,
       {DbArg::s("Type=Link\n"),
        DbArg::s(("Src=" + idText(a1) + "\nDest=" + idText(d2) + "\n").c_str())},
       1},
      {"insert_object unknown class",
       &anne,
       DbCode::INSERT_OBJECT,
       {DbArg::s("TType=Nothing\n"), DbArg::s("")},
       25},
      {"duplicate unknown", &anne, DbCode::DUPLICATE, {DbArg::u(kMissing), DbArg::u(ca)}, 8},
      {"duplicate into a collection without right",
       &bob,
       DbCode::DUPLICATE,
       {DbArg::u(d1), DbArg::u(ca)},
       1},
      {"change without right",
       &bob,
       DbCode::CHANGEOBJECT,
       {DbArg::u(d1), DbArg::s("add Keyword=k")},
       1},
      {"change unknown",
       &anne,
       DbCode::CHANGEOBJECT,
       {DbArg::u(kMissing), DbArg::s("add Keyword=k")},
       8},
      {"change check", &anne, DbCode::CHANGEOBJECT, {DbArg::u(d1), DbArg::s("checkrefs")}, 37},
      {"change2 protected name",
       &anne,
       DbCode::CHANGEOBJECT2,
       {DbArg::u(d1), DbArg::s("add Keyword=k\nrem TType")},
       20},
      {"move without right",
       &bob,
       DbCode::MVCPDOCSCOLL,
       {DbArg::i(1), DbArg::u(ca), DbArg::u(csub), DbArg::a(oneD1)},
       1},
      {"copy to a document",
       &anne,
       DbCode::MVCPDOCSCOLL,
       {DbArg::i(0), DbArg::u(0), DbArg::u(d2), DbArg::a(oneD1)},
       13},
      {"copy without target",
       &anne,
       DbCode::MVCPDOCSCOLL,
       {DbArg::i(0), DbArg::u(ca), DbArg::u(0), DbArg::a(oneD1)},
       13},
      {"move from a document",
       &anne,
       DbCode::MVCPDOCSCOLL,
       {DbArg::i(1), DbArg::u(d2), DbArg::u(csub), DbArg::a(oneD1)},
       11},
      {"move a collection as document",
       &anne,
       DbCode::MVCPDOCSCOLL,
       {DbArg::i(1), DbArg::u(ca), DbArg::u(csub), DbArg::a(oneCsub)},
       4},
      {"move a document as collection",
       &anne,
       DbCode::MVCPCOLLSCOLL,
       {DbArg::i(1), DbArg::u(ca), DbArg::u(csub), DbArg::a(oneD1)},
       11},
      {"move from a non-parent",
       &anne,
       DbCode::MVCPDOCSCOLL,
       {DbArg::i(1), DbArg::u(csub), DbArg::u(ca), DbArg::a(oneD1)},
       8},
      {"move two ids, the second not a document",
       &anne,
       DbCode::MVCPDOCSCOLL,
       {DbArg::i(1), DbArg::u(ca), DbArg::u(csub), DbArg::a(docAndAnchor)},
       4},
      {"move unknown",
       &anne,
       DbCode::MVCPDOCSCOLL,
       {DbArg::i(1), DbArg::u(ca), DbArg::u(csub), DbArg::a(oneMissing)},
       8},
      {"copy a collection below itself",
       &anne,
       DbCode::MVCPCOLLSCOLL,
       {DbArg::i(0), DbArg::u(0), DbArg::u(csub), DbArg::a(oneCa)},
       14},
      {"copy a collection into itself",
       &anne,
       DbCode::MVCPCOLLSCOLL,
       {DbArg::i(0), DbArg::u(0), DbArg::u(ca), DbArg::a(oneCa)},
       14},
      {"delete an installed object", &sys, DbCode::DELETEOBJECT, {DbArg::u(2)}, 1},
      {"delete unknown", &anne, DbCode::DELETEOBJECT, {DbArg::u(kMissing)}, 8},
      {"delete without right", &bob, DbCode::DELETEOBJECT, {DbArg::u(d1)}, 1},
      {"delete a collection with members", &anne, DbCode::DELETEOBJECT, {DbArg::u(ca)}, 12},
      {"user lock without right", &bob, DbCode::SETUSERLOCK, {DbArg::u(d1)}, 1},
      {"user lock unknown", &anne, DbCode::SETUSERLOCK, {DbArg::u(kMissing)}, 8},
      {"release user lock unknown", &anne, DbCode::RELEASEUSERLOCK, {DbArg::u(kMissing)}, 8},
      {"write check without right", &bob, DbCode::ZR_CHECK_WRITE_ACCESS, {DbArg::u(d1)}, 1},
      {"write check unknown", &anne, DbCode::ZR_CHECK_WRITE_ACCESS, {DbArg::u(kMissing)}, 8},
      {"unlink check not a member",
       &anne,
       DbCode::ZR_CHECK_UNLINK_ACCESS,
       {DbArg::u(d1), DbArg::u(csub)},
       8},
      {"unlink check parent not a collection",
       &anne,
       DbCode::ZR_CHECK_UNLINK_ACCESS,
       {DbArg::u(d1), DbArg::u(d2)},
       11},
      {"unlink check without right",
       &bob,
       DbCode::ZR_CHECK_UNLINK_ACCESS,
       {DbArg::u(d1), DbArg::u(ca)},
       1},
      {"prepare open links unknown type",
       &anne,
       DbCode::ZR_PREPARE_OPEN_LINKS,
       {DbArg::u(d1), DbArg::u(9)},
       23},
      {"prepare open links unknown",
       &anne,
       DbCode::ZR_PREPARE_OPEN_LINKS,
       {DbArg::u(kMissing), DbArg::u(1)},
       8},
      {"close open links unknown type",
       &anne,
       DbCode::ZR_CLOSE_OPEN_LINKS,
       {DbArg::u(d1), DbArg::u(9), DbArg::a(none)},
       23},
      {"compose hint unknown", &anne, DbCode::ZR_COMPOSE_HINT, {DbArg::u(kMissing)}, 8},
      {"compose hint of a group", &anne, DbCode::ZR_COMPOSE_HINT, {DbArg::u(3)}, 3},
      {"sources unknown", &anne, DbCode::ZR_SOURCES_OF_DESTINATION, {DbArg::u(kMissing)}, 8},
      {"remove destinations unknown",
       &anne,
       DbCode::ZR_REMOVE_DESTINATIONS,
       {DbArg::u(kMissing), DbArg::c("hint"), DbArg::a(none)},
       8},
      {"lock without right", &bob, DbCode::GETANDLOCK, {DbArg::u(d1)}, 1},
      {"lock unknown", &anne, DbCode::GETANDLOCK, {DbArg::u(kMissing)}, 8},
      {"lock version unknown", &anne, DbCode::ZR_LOCK_VERSION, {DbArg::u(kMissing)}, 8},
  };
  // Sends and receives by hand rather than through call(), so that the reply header and the
  // absence of a second reply can be checked as well.
  auto run = [&](const Case& c, int32_t error) {
    const DbForm form = dbReplyForm(c.code);
    ASSERT_TRUE(c.who->stream().good()) << c.what;
    rpcstream& s = c.who->stream();
    ASSERT_TRUE(s.good());
    DbReply r;
    // send takes an initializer list, so the stored vector is unpacked by its size; only 1 to 5
    // arguments are handled, and any other count fails the case.
    switch (c.args.size()) {
      case 1:
        ASSERT_TRUE(c.who->send(c.code, {c.args[0]}));
        break;
      case 2:
        ASSERT_TRUE(c.who->send(c.code, {c.args[0], c.args[1]}));
        break;
      case 3:
        ASSERT_TRUE(c.who->send(c.code, {c.args[0], c.args[1], c.args[2]}));
        break;
      case 4:
        ASSERT_TRUE(c.who->send(c.code, {c.args[0], c.args[1], c.args[2], c.args[3]}));
        break;
      case 5:
        ASSERT_TRUE(c.who->send(c.code, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4]}));
        break;
      default:
        FAIL() << c.what;
    }
    RpcHdr h;
    ASSERT_TRUE(c.who->receive(h, r)) << c.what;
    EXPECT_EQ(h.request, c.code) << c.what;
    // Every reply header is expected to carry reference 740.
    EXPECT_EQ(h.reference, 740u) << c.what;
    EXPECT_EQ(r.error, error) << c.what;
    // A refusal carries no id and no text; in the error-count-ids form its count must be 0 too.
    EXPECT_EQ(r.id.value(), 0u) << c.what;
    EXPECT_FALSE(r.hasText) << c.what;
    if (form == DbForm::kErrorCountIds) {
      EXPECT_EQ(r.count, 0) << c.what;
    }
    // Nothing more may arrive within 20, so a refused request answers exactly once.
    EXPECT_TRUE(c.who->silentFor(20)) << c.what << ": one reply only";
  };
  for (const Case& c : cases) run(c, c.error);

  // Writing stopped: every write answers 18.
  ASSERT_EQ(command(sys, "stopwrite"), "write stopped");
  // While writing is stopped every write answers 18, including both kinds of lock.
  for (const Case& c : std::vector<Case>{
           {"insdoc stopped", &anne, DbCode::INSDOC, {DbArg::u(ca), DbArg::s(doc.c_str())}, 18},
           {"inscoll stopped", &anne, DbCode::INSCOLL, {DbArg::u(ca), DbArg::s(coll.c_str())}, 18},
           {"change stopped",
            &anne,
            DbCode::CHANGEOBJECT,
            {DbArg::u(d1), DbArg::s("add Keyword=k")},
            18},
           {"move stopped",
            &anne,
            DbCode::MVCPDOCSCOLL,
            {DbArg::i(1), DbArg::u(ca), DbArg::u(csub), DbArg::a(oneD1)},
            18},
           {"delete stopped", &anne, DbCode::DELETEOBJECT, {DbArg::u(d2)}, 18},
           {"lock stopped", &anne, DbCode::GETANDLOCK, {DbArg::u(d1)}, 18},
           {"user lock stopped", &anne, DbCode::SETUSERLOCK, {DbArg::u(d1)}, 18},
       })
    run(c, c.error);
  // Writing is allowed again before the next groups; otherwise they would answer 18 instead of
  // their own errors.
  ASSERT_EQ(command(sys, "contwrite"), "write allowed");

  // A user lock of another user: 43 for every write of anne's.
  EXPECT_EQ(call(sys, DbCode::SETUSERLOCK, {DbArg::u(d2)}).error, 0);
  for (const Case& c : std::vector<Case>{
           {"change user-locked",
            &anne,
            DbCode::CHANGEOBJECT,
            {DbArg::u(d2), DbArg::s("add Keyword=k")},
            43},
           {"delete user-locked", &anne, DbCode::DELETEOBJECT, {DbArg::u(d2)}, 43},
           {"lock user-locked", &anne, DbCode::GETANDLOCK, {DbArg::u(d2)}, 43},
           {"anchor on user-locked",
            &anne,
            DbCode::INSANCH,
            {DbArg::i(0), DbArg::u(d2), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("")},
            43},
           {"second user lock", &anne, DbCode::SETUSERLOCK, {DbArg::u(d2)}, 9},
       })
    run(c, c.error);
  // anne cannot release the lock sys set on d2 and gets 1; sys then releases it.
  EXPECT_EQ(call(anne, DbCode::RELEASEUSERLOCK, {DbArg::u(d2)}).error, 1)
      << "the owner's lock, not anne's";
  EXPECT_EQ(call(sys, DbCode::RELEASEUSERLOCK, {DbArg::u(d2)}).error, 0);

  // Locked by another reader of the same user: 19.
  EXPECT_EQ(call(anne2, DbCode::GETANDLOCK, {DbArg::u(d1)}).error, 0);
  for (const Case& c : std::vector<Case>{
           {"change locked",
            &anne,
            DbCode::CHANGEOBJECT,
            {DbArg::u(d1), DbArg::s("add Keyword=k")},
            19},
           {"lock locked", &anne, DbCode::GETANDLOCK, {DbArg::u(d1)}, 19},
           {"unlock another's lock", &anne, DbCode::UNLOCK, {DbArg::u(d1)}, 19},
           {"anchor on locked",
            &anne,
            DbCode::INSANCH,
            {DbArg::i(0), DbArg::u(d1), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("")},
            19},
       })
    run(c, c.error);
  // Released so that the final state can equal before.
  EXPECT_EQ(call(anne2, DbCode::UNLOCK, {DbArg::u(d1)}).error, 0);

  const std::string after = restartWithState();
  // The whole text must match, so the granted locks and the stop and resumption of writing leave
  // no trace either.
  EXPECT_EQ(after, before);
}

// Every changing request succeeding once, with what it leaves behind.
TEST_F(ChangeWorld, SuccessesLeaveTheirObjectsAndRows) {
  seed();
  ObjIdArray oneD2;
  oneD2.insert(d2);
  // Insertions of every kind.
  const uint32_t a2 =
      made(anne, DbCode::INSANCH,
           {DbArg::i(1), DbArg::u(d1), DbArg::u(d2), DbArg::s("Type=Anchor\n"), DbArg::s("")});
  // Kind 2 with destination 0 and the hint "later": an anchor whose link stays open.
  const uint32_t a3 =
      made(anne, DbCode::INSANCH,
           {DbArg::i(2), DbArg::u(d1), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("later")});
  const uint32_t va =
      made(anne, DbCode::ZR_INSERT_VERSION_ANCHOR,
           {DbArg::i(0), DbArg::u(d2), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("")});
  // l1 links anchor a1 to the collection ca.
  const uint32_t l1 = made(anne, DbCode::INSLINK,
                           {DbArg::u(a1), DbArg::u(ca), DbArg::u(0), DbArg::s("Type=Link\n")});
  // INSERT_OBJECT takes the record and a second text naming the document (Doc=) or the parent
  // (Parent=) in the id text form.
  const uint32_t ao =
      made(anne, DbCode::INSERT_OBJECT,
           {DbArg::s("Type=Anchor\n"), DbArg::s(("Doc=" + idText(d2) + "\n").c_str())});
  const uint32_t dd = made(anne, DbCode::INSERT_OBJECT,
                           {DbArg::s(docText("viaobject").c_str()),
                            DbArg::s(("Parent=" + idText(csub) + "\n").c_str())});
  // The duplicate of d2 lands in csub and gets anchors of its own, counted at the end.
  const uint32_t dup = made(anne, DbCode::DUPLICATE, {DbArg::u(d2), DbArg::u(csub)});
  // Changes and checks.
  EXPECT_EQ(call(anne, DbCode::CHANGEOBJECT,
                 {DbArg::u(d1), DbArg::s("add Keyword=alpha\\add Keyword=beta")})
                .error,
            0);
  // CHANGEOBJECT separates operations with a backslash and CHANGEOBJECT2 with newlines; after
  // both, d1 holds alpha and gamma but not beta.
  EXPECT_EQ(call(anne, DbCode::CHANGEOBJECT2,
                 {DbArg::u(d1), DbArg::s("rem Keyword=beta\nadd Keyword=gamma")})
                .error,
            0);
  // The checks and the user lock with its release change nothing in the state.
  EXPECT_EQ(call(anne, DbCode::ZR_CHECK_WRITE_ACCESS, {DbArg::u(d1)}).error, 0);
  EXPECT_EQ(call(anne, DbCode::ZR_CHECK_UNLINK_ACCESS, {DbArg::u(d1), DbArg::u(ca)}).error, 0);
  EXPECT_EQ(call(anne, DbCode::SETUSERLOCK, {DbArg::u(d1)}).error, 0);
  EXPECT_EQ(call(anne, DbCode::RELEASEUSERLOCK, {DbArg::u(d1)}).error, 0);
  {
    const DbReply hint = call(anne, DbCode::ZR_COMPOSE_HINT, {DbArg::u(d1)});
    EXPECT_EQ(hint.error, 0);
    // The hint of d1 is its Name, "d1".
    EXPECT_EQ(std::string(hint.text.chars()), "d1");
    const DbReply sources = call(anne, DbCode::ZR_SOURCES_OF_DESTINATION, {DbArg::u(d2)});
    EXPECT_EQ(sources.error, 0);
    // Only a2's link has d2 as its destination, so it is the one source.
    ASSERT_EQ(sources.ids.count(), 1);
    EXPECT_EQ(sources.ids[0].value(), a2);
  }
  // Move d2 from ca into csub (it keeps its anchors), copy it back.
  EXPECT_EQ(
      call(anne, DbCode::MVCPDOCSCOLL, {DbArg::i(1), DbArg::u(ca), DbArg::u(csub), DbArg::a(oneD2)})
          .error,
      0);
  // The move leaves one parent row, csub's, and va's anchor row still names d2.
  const std::string moved = restartWithState();
  EXPECT_EQ(rows(moved, 1, {d2, ca}), 0) << moved;
  EXPECT_EQ(rows(moved, 1, {d2, csub}), 1);
  EXPECT_EQ(rows(moved, 2, {va, d2}), 1);
  EXPECT_EQ(
      call(anne, DbCode::MVCPDOCSCOLL, {DbArg::i(0), DbArg::u(0), DbArg::u(ca), DbArg::a(oneD2)})
          .error,
      0);
  EXPECT_EQ(
      call(anne, DbCode::MVCPDOCSCOLL, {DbArg::i(0), DbArg::u(0), DbArg::u(ca), DbArg::a(oneD2)})
          .error,
      0)
      << "a copy into a parent it has already is no change";

  const std::string state = restartWithState();
  // Every object made above survives two restarts.
  for (uint32_t id : {ca, csub, d1, d2, a1, a2, a3, va, l1, ao, dd, dup})
    EXPECT_TRUE(hasObject(state, id)) << id;
  EXPECT_EQ(rows(state, 0, {csub, ca}), 1);
  EXPECT_EQ(rows(state, 1, {d2, ca}), 1);
  EXPECT_EQ(rows(state, 1, {d2, csub}), 1);
  EXPECT_EQ(rows(state, 1, {dd, csub}), 1);
  EXPECT_EQ(rows(state, 1, {dup, csub}), 1);
  EXPECT_EQ(rows(state, 2, {a2, d1}), 1);
  EXPECT_EQ(rows(state, 2, {ao, d2}), 1);
  EXPECT_EQ(rows(state, 3, {l1, a1, ca}), 1);
  // Exactly three link rows: l1, a2's link to d2 and a3's open link.
  EXPECT_EQ(linesStarting(state, "R 3 "), 3)
      << "a2's link and a3's open link besides l1 and none else\n"
      << state;
  EXPECT_NE(objectLine(state, d1).find("alpha"), std::string::npos);
  EXPECT_NE(objectLine(state, d1).find("gamma"), std::string::npos);
  EXPECT_EQ(objectLine(state, d1).find("beta"), std::string::npos);
  // The copy has anchors of its own, as d2 has va and ao.
  EXPECT_EQ(rows(state, 2, {va, d2}), 1);
  // Seven anchor rows: a1, a2, a3, va, ao and two that belong to dup.
  EXPECT_EQ(linesStarting(state, "R 2 "), 7) << state;
  int anchorsOfCopy = 0;
  std::istringstream in(state);
  std::string line;
  while (std::getline(in, line)) {
    unsigned anchor, document;
    // sscanf returns 2 only after the literal "R 2 " and both numbers are read, so rows of other
    // tables fail at the table number.
    if (std::sscanf(line.c_str(), "R 2 %u %u", &anchor, &document) == 2 && document == dup)
      ++anchorsOfCopy;
  }
  // One anchor of the copy for each of d2's two, va and ao.
  EXPECT_EQ(anchorsOfCopy, 2);
}

// INSANCH forms: kind 1 with a missing destination leaves no anchor; kind
// 2 leaves an anchor whose link is open with the hint; kind 1 with
// document 0 and "RemoteID=" leaves a dummy anchor under "dummyparent"
// linked to its destination.
TEST_F(ChangeWorld, AnchorInsertionsWithTheirLinks) {
  seed();
  const std::string before = restartWithState();
  const DbReply missing = call(
      anne, DbCode::INSANCH,
      {DbArg::i(1), DbArg::u(d1), DbArg::u(kMissing), DbArg::s("Type=Anchor\n"), DbArg::s("")});
  // Only a nonzero error is required here; the object count below shows that the refused anchor
  // left nothing behind.
  EXPECT_NE(missing.error, 0);
  const uint32_t open =
      made(anne, DbCode::INSANCH,
           {DbArg::i(2), DbArg::u(d1), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("wanted")});
  // sys inserts with document 0 and a RemoteID in the record, kind 1, destination d2.
  const uint32_t dummy =
      made(sys, DbCode::INSANCH,
           {DbArg::i(1), DbArg::u(0), DbArg::u(d2),
            DbArg::s("Type=Anchor\nRemoteID=0x00000009 0x00000042\n"), DbArg::s("")});
  const std::string after = restartWithState();
  // Four new objects: the open anchor and its link, the dummy anchor and its link.
  EXPECT_EQ(linesStarting(after, "O ") - linesStarting(before, "O "), 4)
      << "two anchors, two links";
  EXPECT_EQ(rows(after, 2, {open, d1}), 1);
  // No link row may be all zeros.
  EXPECT_EQ(linkRows(after, 0, 0, 0), 0);
  // The open link: destination 0, hint kept in its record.
  int openLinks = 0;
  std::istringstream in(after);
  std::string line;
  uint32_t openLink = 0, dummyLink = 0;
  while (std::getline(in, line)) {
    unsigned l, s, d;
    // Link rows are "R 3 link source destination"; an open link has destination 0.
    if (std::sscanf(line.c_str(), "R 3 %u %u %u", &l, &s, &d) == 3) {
      if (s == open && d == 0) {
        ++openLinks;
        openLink = l;
      }
      if (s == dummy && d == d2) dummyLink = l;
    }
  }
  EXPECT_EQ(openLinks, 1);
  // The hint given with INSANCH is stored as Hint= in the link's record.
  EXPECT_NE(objectLine(after, openLink).find("Hint=wanted"), std::string::npos)
      << objectLine(after, openLink);
  ASSERT_NE(dummyLink, 0u) << after;
  EXPECT_NE(objectLine(after, dummy).find("RemoteID=0x00000009 0x00000042"), std::string::npos);
  // The dummy anchor's row names the collection "dummyparent".
  std::istringstream again(after);
  uint32_t dummyParent = 0;
  // The object line holding Name=dummyparent names the collection; stoul reads the id after "O "
  // and stops at the following space.
  while (std::getline(again, line))
    if (line.find("|Name=dummyparent|") != std::string::npos ||
        line.find("Name=dummyparent") != std::string::npos)
      dummyParent = static_cast<uint32_t>(std::stoul(line.substr(2)));
  ASSERT_NE(dummyParent, 0u);
  // The dummy anchor's row in table 2 has that collection as its second column.
  EXPECT_EQ(rows(after, 2, {dummy, dummyParent}), 1) << after;
}

// A document inserted with INSERT_OBJECT under an open link's hint does not
// close it; ZR_PREPARE_OPEN_LINKS lists it and ZR_CLOSE_OPEN_LINKS connects
// it. A collection inserted with INSCOLL closes such links itself.
TEST_F(ChangeWorld, OpenLinksCloseOnRequestOrByCollection) {
  seed();
  // Two open links, hinted "target" and "newcoll".
  const uint32_t waiting =
      made(anne, DbCode::INSANCH,
           {DbArg::i(2), DbArg::u(d1), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("target")});
  const uint32_t waiting2 = made(
      anne, DbCode::INSANCH,
      {DbArg::i(2), DbArg::u(d1), DbArg::u(0), DbArg::s("Type=Anchor\n"), DbArg::s("newcoll")});
  // A document named "target" under ca, matching the first hint.
  const uint32_t doc = made(
      anne, DbCode::INSERT_OBJECT,
      {DbArg::s(docText("target").c_str()), DbArg::s(("Parent=" + idText(ca) + "\n").c_str())});
  std::string state = restartWithState();
  EXPECT_EQ(linkRows(state, 0, 0, 0), 0);
  // Returns the first link row whose source is the given anchor and stores its destination; it
  // returns 0 and leaves the destination untouched when there is none.
  auto linkOf = [&](const std::string& st, uint32_t source, uint32_t* destination) {
    std::istringstream in(st);
    std::string line;
    while (std::getline(in, line)) {
      unsigned l, s, d;
      if (std::sscanf(line.c_str(), "R 3 %u %u %u", &l, &s, &d) == 3 && s == source) {
        *destination = d;
        return l;
      }
    }
    return 0u;
  };
  // 99 so that a found destination of 0 differs from an untouched one.
  uint32_t destination = 99;
  const uint32_t link = linkOf(state, waiting, &destination);
  ASSERT_NE(link, 0u);
  EXPECT_EQ(destination, 0u) << "the insert flag keeps the link open";
  // Type 1 lists the open links the document could close; only waiting's link matches.
  const DbReply listed = call(anne, DbCode::ZR_PREPARE_OPEN_LINKS, {DbArg::u(doc), DbArg::u(1)});
  EXPECT_EQ(listed.error, 0);
  ASSERT_EQ(listed.ids.count(), 1);
  EXPECT_EQ(listed.ids[0].value(), link);
  // The listed ids are passed back to close exactly those links.
  EXPECT_EQ(
      call(anne, DbCode::ZR_CLOSE_OPEN_LINKS, {DbArg::u(doc), DbArg::u(1), DbArg::a(listed.ids)})
          .error,
      0);
  // The collection named "newcoll" closes waiting2's link by itself, with no further request.
  const uint32_t coll =
      made(anne, DbCode::INSCOLL, {DbArg::u(ca), DbArg::s(collText("newcoll").c_str())});
  state = restartWithState();
  EXPECT_EQ(linkOf(state, waiting, &destination), link);
  EXPECT_EQ(destination, doc);
  linkOf(state, waiting2, &destination);
  EXPECT_EQ(destination, coll);
  // Once closed, no open link is listed for doc.
  EXPECT_EQ(call(anne, DbCode::ZR_PREPARE_OPEN_LINKS, {DbArg::u(doc), DbArg::u(1)}).ids.count(), 0);
}

// Move and unlink: a document with two parents unlinked from one keeps its
// anchors and links; unlinked from its last parent it is gone with them; a
// collection cannot move below itself; all ids of a request in one
// transaction.
TEST_F(ChangeWorld, MoveCopyAndUnlink) {
  seed();
  ObjIdArray oneD1, both, oneCa, oneCsub;
  oneD1.insert(d1);
  both.insert(d1);
  both.insert(d2);
  oneCa.insert(ca);
  oneCsub.insert(csub);
  const uint32_t l = made(anne, DbCode::INSLINK,
                          {DbArg::u(a1), DbArg::u(d2), DbArg::u(0), DbArg::s("Type=Link\n")});
  // d1 is copied into csub and then unlinked from ca (kind 1, target 0), so it keeps csub as its
  // one parent.
  EXPECT_EQ(
      call(anne, DbCode::MVCPDOCSCOLL, {DbArg::i(0), DbArg::u(0), DbArg::u(csub), DbArg::a(oneD1)})
          .error,
      0);
  EXPECT_EQ(
      call(anne, DbCode::MVCPDOCSCOLL, {DbArg::i(1), DbArg::u(ca), DbArg::u(0), DbArg::a(oneD1)})
          .error,
      0);
  std::string state = restartWithState();
  EXPECT_TRUE(hasObject(state, d1));
  EXPECT_EQ(rows(state, 1, {d1, ca}), 0);
  EXPECT_EQ(rows(state, 1, {d1, csub}), 1);
  EXPECT_EQ(rows(state, 2, {a1, d1}), 1);
  // The link from a1 to d2 survives the unlink.
  EXPECT_EQ(linkRows(state, l, a1, d2), 1);
  // One id of two not in the source: nothing moves.
  EXPECT_EQ(
      call(anne, DbCode::MVCPDOCSCOLL, {DbArg::i(1), DbArg::u(ca), DbArg::u(csub), DbArg::a(both)})
          .error,
      8);
  // A collection below itself.
  EXPECT_EQ(call(anne, DbCode::MVCPCOLLSCOLL,
                 {DbArg::i(1), DbArg::u(ca), DbArg::u(csub), DbArg::a(oneCsub)})
                .error,
            14);
  // The last parent: d1 is erased with its anchor and link.
  EXPECT_EQ(
      call(anne, DbCode::MVCPDOCSCOLL, {DbArg::i(1), DbArg::u(csub), DbArg::u(0), DbArg::a(oneD1)})
          .error,
      0);
  const std::string mid = restartWithState();
  // Three objects fewer: d1, its anchor a1 and the link l.
  EXPECT_EQ(linesStarting(mid, "O ") + 0, linesStarting(state, "O ") - 3) << mid;
  EXPECT_FALSE(hasObject(mid, d1));
  EXPECT_FALSE(hasObject(mid, a1));
  EXPECT_FALSE(hasObject(mid, l));
  EXPECT_EQ(rows(mid, 2, {a1}), 0);
  EXPECT_EQ(rows(mid, 3, {l}), 0);
  EXPECT_EQ(rows(mid, 1, {d1}), 0);
  // Move a collection: csub from ca to the root is refused (anne may not
  // write the root), a new collection takes it instead.
  const uint32_t other =
      made(anne, DbCode::INSCOLL, {DbArg::u(ca), DbArg::s(collText("other").c_str())});
  // anne may not write the root (id 2), so the move answers 1.
  EXPECT_EQ(
      call(anne, DbCode::MVCPCOLLSCOLL, {DbArg::i(1), DbArg::u(ca), DbArg::u(2), DbArg::a(oneCsub)})
          .error,
      1);
  EXPECT_EQ(call(anne, DbCode::MVCPCOLLSCOLL,
                 {DbArg::i(1), DbArg::u(ca), DbArg::u(other), DbArg::a(oneCsub)})
                .error,
            0);
  // ca is now above csub, so copying ca into csub answers 14.
  EXPECT_EQ(
      call(anne, DbCode::MVCPCOLLSCOLL, {DbArg::i(0), DbArg::u(0), DbArg::u(csub), DbArg::a(oneCa)})
          .error,
      14)
      << "ca is now csub's grandparent";
  const std::string end = restartWithState();
  // csub has moved from ca to other.
  EXPECT_EQ(rows(end, 0, {csub, ca}), 0) << end;
  EXPECT_EQ(rows(end, 0, {csub, other}), 1);
}

// Deletion returns the records of the object and of every version of its
// sequence; a collection with members answers 12 and deletes nothing.
TEST_F(ChangeWorld, DeletionAnswersTheErasedRecords) {
  seed();
  const DbReply full = call(anne, DbCode::DELETEOBJECT, {DbArg::u(ca)});
  // ca still has members, so the answer is 12 and nothing is deleted; ca is still present after
  // the restart.
  EXPECT_EQ(full.error, 12);
  const DbReply r = call(anne, DbCode::DELETEOBJECT, {DbArg::u(d1)});
  ASSERT_EQ(r.error, 0);
  // One erased record; its length equals the whole reply text.
  ASSERT_EQ(r.ids.count(), 1);
  EXPECT_EQ(r.ids[0].value(), d1);
  ASSERT_EQ(r.lengths.count(), 1);
  EXPECT_EQ(r.lengths[0], r.text.length());
  const std::string text = r.text.chars();
  EXPECT_NE(text.find("Type=Document"), std::string::npos) << text;
  EXPECT_NE(text.find("DocumentType=text"), std::string::npos) << text;
  EXPECT_NE(text.find("Name=d1"), std::string::npos) << text;
  const std::string state = restartWithState();
  EXPECT_FALSE(hasObject(state, d1));
  EXPECT_FALSE(hasObject(state, a1)) << "its anchor goes with it";
  EXPECT_TRUE(hasObject(state, ca));
  EXPECT_EQ(rows(state, 1, {d1}), 0);
}

}  // namespace

namespace {

// After a change of a user, every reader running as that user gets its
// groups computed again: a right granted through a new group works on the
// open connection, and taking it away works as well.
TEST_F(ChangeWorld, ChangedUserRechecksItsSessions) {
  // sys creates the group editors and the user carl through INSERT_OBJECT.
  ASSERT_EQ(
      call(sys, DbCode::INSERT_OBJECT, {DbArg::s("TType=Group\nUGroup=editors\n"), DbArg::s("")})
          .error,
      0);
  DbReply r =
      call(sys, DbCode::INSERT_OBJECT, {DbArg::s("TType=User\nUName=carl\n"), DbArg::s("")});
  ASSERT_EQ(r.error, 0);
  const uint32_t carlId = r.id.value();
  // shared grants reading and writing only to the group editors.
  const uint32_t shared =
      made(sys, DbCode::INSCOLL,
           {DbArg::u(2), DbArg::s(collText("shared", "Rights=R:g editors;W:g editors\n").c_str())});
  DbPeer carl;
  ASSERT_TRUE(carl.connect(server.port(), true));
  // The expected reply is carl's id in text form: idText's "0x" is dropped and added again, then "
  // carl".
  ASSERT_EQ(carl.identify(0, "", lumatest::trustedPassword(home, "carl")),
            "0x" + idText(carlId).substr(2) + " carl");
  const std::string doc = docText("bycarl");
  // carl is in no group yet, so the insert answers 1.
  EXPECT_EQ(call(carl, DbCode::INSDOC, {DbArg::u(shared), DbArg::s(doc.c_str())}).error, 1);
  EXPECT_EQ(
      call(sys, DbCode::CHANGEOBJECT, {DbArg::u(carlId), DbArg::s("add Group=editors")}).error, 0);
  // The same connection succeeds once carl is in editors, with no new login.
  EXPECT_EQ(call(carl, DbCode::INSDOC, {DbArg::u(shared), DbArg::s(doc.c_str())}).error, 0);
  EXPECT_EQ(
      call(sys, DbCode::CHANGEOBJECT2, {DbArg::u(carlId), DbArg::s("rem Group=editors")}).error, 0);
  // A new name, so the refusal can only come from rights and not from a name taken (17).
  EXPECT_EQ(
      call(carl, DbCode::INSDOC, {DbArg::u(shared), DbArg::s(docText("again").c_str())}).error, 1);
  EXPECT_EQ(server.stop(), 0);
  // The server log records the recheck for carl.
  EXPECT_NE(home.log().find("groups of carl checked again"), std::string::npos);
}

}  // namespace

namespace {

// A document under version control: the committed version may be locked
// (the unversioned check), ZR_LOCK_VERSION takes the experimental version
// for its writer, and DELETEOBJECT erases the whole sequence with its rows,
// answering the records of every version, ids ascending.
TEST_F(ChangeWorld, VersionsAreLockedAndDeletedAsASequence) {
  seed();
  // d2 is checked in as its first version with comment "first", arguments 1 and 0.
  ASSERT_EQ(call(anne, DbCode::CHECKINVERSION,
                 {DbArg::u(d2), DbArg::u(1), DbArg::u(0), DbArg::c("first")})
                .error,
            0);
  // The checkout returns a new id, above d2.
  const uint32_t experimental = made(anne, DbCode::CHECKOUTVERSION, {DbArg::u(d2)});
  ASSERT_GT(experimental, d2);
  EXPECT_EQ(call(anne, DbCode::ZR_CHECK_WRITE_ACCESS, {DbArg::u(d2)}).error, 0)
      << "the unversioned check";
  // Locking the version locks the experimental one; the reply text is its record.
  DbReply locked = call(anne, DbCode::ZR_LOCK_VERSION, {DbArg::u(d2)});
  EXPECT_EQ(locked.error, 0);
  EXPECT_NE(std::string(locked.text.chars()).find("ZR_Version=experimental"), std::string::npos)
      << locked.text.chars();
  // anne holds the experimental version, so anne2 gets 19 there and can still lock the committed
  // d2.
  EXPECT_EQ(call(anne2, DbCode::GETANDLOCK, {DbArg::u(experimental)}).error, 19);
  EXPECT_EQ(call(anne2, DbCode::GETANDLOCK, {DbArg::u(d2)}).error, 0)
      << "the committed version is free";
  // Unlocking the version answers 19 while anne2 holds the committed one; it succeeds once that
  // lock is gone.
  EXPECT_EQ(call(anne, DbCode::ZR_UNLOCK_VERSION, {DbArg::u(d2)}).error, 19)
      << "anne2 holds the committed one";
  EXPECT_EQ(call(anne2, DbCode::UNLOCK, {DbArg::u(d2)}).error, 0);
  EXPECT_EQ(call(anne, DbCode::ZR_UNLOCK_VERSION, {DbArg::u(d2)}).error, 0);
  // After the unlock the experimental version is free for anne2.
  EXPECT_EQ(call(anne2, DbCode::GETANDLOCK, {DbArg::u(experimental)}).error, 0);
  EXPECT_EQ(call(anne2, DbCode::UNLOCK, {DbArg::u(experimental)}).error, 0);

  const std::string before = restartWithState();
  // Each version has its own row in table 4.
  EXPECT_EQ(rows(before, 4, {d2}), 1) << before;
  EXPECT_EQ(rows(before, 4, {experimental}), 1);
  const DbReply r = call(anne, DbCode::DELETEOBJECT, {DbArg::u(experimental)});
  ASSERT_EQ(r.error, 0);
  // Deleting the experimental version erases the whole sequence: ids ascending, d2 first; the
  // texts are concatenated, with one length for each.
  ASSERT_EQ(r.ids.count(), 2);
  EXPECT_EQ(r.ids[0].value(), d2);
  EXPECT_EQ(r.ids[1].value(), experimental);
  ASSERT_EQ(r.lengths.count(), 2);
  const std::string text = r.text.chars();
  // The two lengths split the text exactly, as the two substr calls below rely on.
  EXPECT_EQ(r.lengths[0] + r.lengths[1], static_cast<int32_t>(text.size()));
  EXPECT_NE(text.substr(0, r.lengths[0]).find("Name=d2"), std::string::npos) << text;
  EXPECT_NE(text.substr(r.lengths[0]).find("ZR_Version=experimental"), std::string::npos) << text;
  const std::string after = restartWithState();
  for (uint32_t id : {d2, experimental}) {
    EXPECT_FALSE(hasObject(after, id)) << id;
    EXPECT_EQ(rows(after, 4, {id}), 0) << id;
    EXPECT_EQ(rows(after, 1, {id}), 0) << id;
  }
  // d1 is outside the sequence and stays.
  EXPECT_TRUE(hasObject(after, d1));
}

}  // namespace
