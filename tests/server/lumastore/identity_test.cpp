// Groups, users and user locks through the real soup and tables: creation
// checks, levels, change tables, the group closure, passwords against hashes
// made by perl's crypt (an outside witness), and the user-lock write test
// after every path that makes or ends a lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/process.h"
#include "objectfixture.h"
#include "server/lumastore/dbcollection.h"
#include "server/lumastore/dbdocument.h"
#include "server/lumastore/dbgroup.h"
#include "server/lumastore/dbuser.h"
#include "server/lumastore/dbuserlock.h"

using objecttest::World;

namespace {

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A password made at run time: no test holds one in the clear.
std::string freshPassword() {
  static std::mt19937 random{std::random_device{}()};
  const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string p;
  for (int i = 0; i < 8; ++i) p += letters[random() % (sizeof letters - 1)];
  return p;
}

// The DES crypt of password with salt, as Debian's perl computes it.
std::string perlCrypt(const std::string& password, const std::string& salt) {
  zrtest::TempDir dir;
  zrtest::ProgramSpec spec;
  spec.path = "/usr/bin/perl";
  spec.args = {"-e", "print crypt($ARGV[0], $ARGV[1])", password, salt};
  spec.stdoutFile = dir.path() + "/out";
  zrtest::ChildProgram perl;
  int status = 0;
  if (!perl.start(spec) || !perl.waitExit(60, &status) || zrtest::exitCodeOf(status) != 0)
    return "";
  return zrtest::readFile(spec.stdoutFile);
}

class Ids {
 public:
  Ids() : w(false) {}

  void begin() { w.engine.database->beginTransaction(17); }
  void commit() { w.engine.database->commitTransaction(); }
  void abort() { w.engine.database->abortTransaction(); }

  // CreateNew of a stored text by user; the id, 0 when refused.
  ObjectID make(const std::string& stored, const RString& user = "system",
                const std::string& params = "") {
    DBObjectPtr p;
    DBAccessCache cache;  // each call as a reader of its own
    if (!DBObjectPtr::CreateNew(p, BaseObject(0, stored.c_str(), false), params.c_str(), cache, 1,
                                user, none, none))
      return ObjectID();
    return p->objectId();
  }
  // make inside its own committed transaction (the soup's queries see
  // committed objects only).
  ObjectID made(const std::string& stored, const RString& user = "system",
                const std::string& params = "") {
    begin();
    const ObjectID id = make(stored, user, params);
    commit();
    return id;
  }
  // The code of a refused make (0 when it was made).
  int32_t refused(const std::string& stored, const RString& user = "system",
                  const std::string& params = "") {
    World::setCode(0);
    begin();
    const ObjectID id = make(stored, user, params);
    commit();
    return id == 0 ? World::code() : 0;
  }
  DBObject* get(ObjectID id) {
    DBObjectPtr p;
    return DBObjectPtr::Get(p, id) ? p.ptr() : nullptr;  // the cache keeps it alive
  }
  DBUser* user(ObjectID id) { return static_cast<DBUser*>(get(id)); }
  DBGroup* group(ObjectID id) { return static_cast<DBGroup*>(get(id)); }
  DBUserLock* lock(ObjectID id) { return static_cast<DBUserLock*>(get(id)); }
  // One change line by user, committed; the code (0 on success).
  int32_t change(ObjectID id, const std::string& line, const RString& user = "system") {
    World::setCode(0);
    begin();
    const bool ok = get(id)->changeObject(user, line.c_str(), true);
    commit();
    return ok ? 0 : (World::code() == 0 ? -1 : World::code());
  }
  // The code of a write check of id by user with a fresh access cache.
  int32_t writeCode(ObjectID id, const RString& user, const RStringSet& groups = RStringSet()) {
    DBAccessCache fresh;
    World::setCode(-1);
    DBRequestState::current().effective_user = user;
    const bool ok = get(id)->checkWrite(fresh, 1, user, groups, groups);
    DBRequestState::current().effective_user = "system";
    return ok ? 0 : World::code();
  }
  int32_t readCode(ObjectID id, const RString& user) {
    DBAccessCache fresh;
    World::setCode(-1);
    return get(id)->checkRead(fresh, user, none, none, false) ? 0 : World::code();
  }
  std::string stored(ObjectID id) { return w.stored(id); }

  World w;
  RStringSet none;
};

std::vector<std::string> names(const RStringSet& set) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < set.count(); ++i) v.push_back(str(set[i]));
  return v;
}

// ---------------------------------------------------------------------------
// Groups

TEST(GroupTest, CreationChecksInTheirOrder) {
  Ids t;
  ASSERT_NE(t.made("TType=Group\nUGroup=Staff\n"), 0u);
  const struct {
    const char* stored;
    const char* user;
    int32_t code;
  } cases[] = {
      {"TType=Group\nUGroup=a b\n", "anne", 1},  // the user comes before the name
      {"TType=Group\nUGroup=a b\n", "system", 23},
      {"TType=Group\nUGroup=a.b\n", "system", 23},
      {"TType=Group\nUGroup=\n", "system", 23},
      {"TType=Group\nUGroup=STAFF\n", "system", 9},
      {"TType=Group\nUGroup=x\nGroup=nosuch\n", "system", 6},
      {"TType=Group\nUGroup=self\nGroup=self\n", "system", 6},
      {"TType=Group\nUGroup=y\nGroup=bad name\n", "system", 23},
      {"TType=Group\nUGroup=anonymous\n", "system", 0},
      {"TType=Group\nUGroup=Sub_Team-2\nGroup=STAFF\n", "system", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(t.refused(c.stored, c.user), c.code) << c.stored;
  ObjIdArray ids;
  RString more;
  t.w.engine.soup()->getObjByQuery("UGroup=sub_team-2", more, ids);
  ASSERT_EQ(ids.count(), 1);
  EXPECT_TRUE(hasLine(t.stored(ids[0]), "UGroup=sub_team-2"));
  EXPECT_TRUE(hasLine(t.stored(ids[0]), "Group=staff"));
}

TEST(GroupTest, LevelsAndChanges) {
  Ids t;
  const ObjectID staff = t.made("TType=Group\nUGroup=staff\n");
  const ObjectID team = t.made("TType=Group\nUGroup=team\nGroup=staff\n");
  EXPECT_EQ(t.readCode(team, "anne"), 0);
  EXPECT_EQ(t.readCode(team, "anonymous"), 1);
  EXPECT_EQ(t.writeCode(team, "anne"), 1);
  EXPECT_EQ(t.writeCode(team, "system"), 0);
  const struct {
    const char* line;
    const char* user;
    int32_t code;
  } cases[] = {
      {"add UGroup=other", "anne", 1},  // the user test comes first
      {"rem UGroup", "anne", 1},
      {"add UGroup=other", "system", 20},
      {"add Group=nosuch", "system", 6},
      {"add Group=a:b", "system", 23},
      {"rem Group", "system", 21},         // no value: nothing removed
      {"rem Group=nosuch", "system", 21},  // absent
      {"add ZR_BirthPlaceHint=h", "system", 0},
      {"add ZR_BirthPlaceHint=h2", "system", 9},
      {"rem Group=staff", "system", 0},
      {"add Group=STAFF", "system", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(t.change(team, c.line, c.user), c.code) << c.line;
  EXPECT_TRUE(hasLine(t.stored(team), "Group=staff"));
  (void)staff;
}

TEST(GroupTest, EraseRefusedWhileNamedAndWalkEndsOnCycles) {
  Ids t;
  const ObjectID a = t.made("TType=Group\nUGroup=a\n");
  const ObjectID b = t.made("TType=Group\nUGroup=b\nGroup=a\n");
  ASSERT_EQ(t.change(a, "add Group=b"), 0);  // a and b name each other
  const ObjectID anne = t.made("TType=User\nUName=anne\nGroup=a\n");
  RStringSet first, all;
  t.user(anne)->getGroups(first, all);
  EXPECT_EQ(names(first), (std::vector<std::string>{"a"}));
  EXPECT_EQ(names(all), (std::vector<std::string>{"a", "b"}));

  t.begin();
  {
    zrtest::StderrCapture err;
    World::setCode(0);
    EXPECT_FALSE(t.group(b)->Erase());
    EXPECT_EQ(World::code(), 12);
    EXPECT_TRUE(std::regex_search(
        err.text(), std::regex("EGRP 0x[0-9a-f]{8} 0x[0-9a-f]{8} " + str(b.toString()) + "\n")));
  }
  t.commit();
  EXPECT_NE(t.stored(b), "");
  ASSERT_EQ(t.change(a, "rem Group=b"), 0);
  t.begin();
  EXPECT_TRUE(t.group(b)->Erase());
  t.commit();
  EXPECT_EQ(t.stored(b), "");
  (void)anne;
}

// ---------------------------------------------------------------------------
// Users

TEST(UserTest, CreationChecksInTheirOrder) {
  Ids t;
  t.made("TType=Group\nUGroup=staff\n");
  ASSERT_NE(t.made("TType=User\nUName=J&ouml;rg\nHost=known.example\nZR_BirthPlaceID=0x00000009 "
                   "0x00000001\n"),
            0u);
  t.w.store("TType=Server\nUServer=s1\nHost=shared.example\n");
  const struct {
    const char* stored;
    const char* user;
    int32_t code;
  } cases[] = {
      {"TType=User\nUName=x y\n", "anne", 1},
      {"TType=User\nUName=anonymous\n", "system", 23},
      {"TType=User\nUName=AnonyMous\n", "system", 23},
      {"TType=User\nUName=a b\n", "system", 23},
      {"TType=User\nUName=a.b\n", "system", 23},
      {"TType=User\nUName=a@b\n", "system", 23},
      {"TType=User\nUName=\n", "system", 23},
      {"TType=User\nUName=JOERG\n", "system", 9},  // transliterates alike
      {"TType=User\nUName=kim\nHost=KNOWN.example\n", "system", 9},
      {"TType=User\nUName=kim\nGroup=nosuch\n", "system", 6},
      {"TType=User\nUName=kim\nZR_BirthPlaceID=0x00000009 0x00000001\n", "system", 9},
      {"TType=User\nUName=lee\nHost=shared.example\n", "system", 0},  // a server's host
      {"TType=User\nUName=Kim_B-2\nGroup=Staff\n", "system", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(t.refused(c.stored, c.user), c.code) << c.stored;
  ObjIdArray ids;
  RString more;
  t.w.engine.soup()->getObjByQuery("UName=joerg", more, ids);
  EXPECT_EQ(ids.count(), 1);
  t.w.engine.soup()->getObjByQuery("UName=kim_b-2", more, ids);
  ASSERT_EQ(ids.count(), 1);
  EXPECT_TRUE(hasLine(t.stored(ids[0]), "Group=staff"));
}

TEST(UserTest, FullViewDecidesThePasswdLines) {
  Ids t;
  const std::string hash = perlCrypt(freshPassword(), "ab");
  ASSERT_EQ(hash.size(), 13u);
  const ObjectID anne = t.made("TType=User\nUName=anne\nPasswd=" + hash + "\n");
  for (const char* reader : {"system", "anne", "kim"}) {
    DBAccessCache cache;
    ASSERT_TRUE(t.user(anne)->checkRead(cache, reader, t.none, t.none, false)) << reader;
    const bool full = std::string(reader) != "kim";
    EXPECT_EQ(hasLine(str(t.user(anne)->getClientText()), "Passwd=" + hash), full) << reader;
    EXPECT_EQ(hasLine(str(t.user(anne)->getStoredText()), "Passwd=" + hash), full) << reader;
    EXPECT_TRUE(hasLine(str(t.user(anne)->getClientText()), "UName=anne"));
  }
  EXPECT_EQ(t.readCode(anne, "anonymous"), 1);
  EXPECT_FALSE(t.user(anne)->fullView());
  EXPECT_EQ(t.writeCode(anne, "kim"), 1);
  EXPECT_FALSE(t.user(anne)->fullView());
  EXPECT_EQ(t.writeCode(anne, "anne"), 0);
  EXPECT_TRUE(t.user(anne)->fullView());
  // An abort leaves no full view behind.
  t.begin();
  t.abort();
  EXPECT_FALSE(t.user(anne)->fullView());
}

TEST(UserTest, ChangeTable) {
  Ids t;
  t.made("TType=Group\nUGroup=staff\n");
  t.made("TType=User\nUName=kim\nHost=kims.example\n");
  const ObjectID anne =
      t.made("TType=User\nUName=anne\nGroup=staff\nAccount=0x00000010\nZR_BirthPlaceHint=h\n");
  const std::string pw = perlCrypt(freshPassword(), "xy");
  const struct {
    const char* line;
    const char* user;
    int32_t code;
  } cases[] = {
      {"add UName=other", "system", 20},
      {"rem UName", "anne", 20},
      {"add Group=staff", "anne", 1},
      {"add Account=0x00000001", "anne", 1},
      {"add Account=0xffffffff", "system", 38},  // would wrap
      {"add Account=0x00000004", "system", 0},   // 0x14
      {"rem Account=0x00000015", "anne", 38},    // above the balance
      {"rem Account=15", "anne", 38},
      {"rem Account", "anne", 38},
      {"rem Account=0x00000004", "anne", 0},  // 0x10
      {"add Host=KIMS.example", "anne", 9},
      {"add Host=ANNES.example", "anne", 0},
      {"add Host=annes.example", "anne", 9},  // this user's own host too
      {"rem Host=ANNES.example", "anne", 21},
      {"rem Host=annes.example", "anne", 0},
      {"rem Passwd", "anne", 21},
      {"rem Passwd=nothing", "anne", 21},
      {"add Group=nosuch", "system", 6},
      {"rem Group", "anne", 21},
      {"rem Group=staff", "anne", 0},
      {"add ZR_BirthPlaceHint=h2", "anne", 9},
      {"rem ZR_BirthPlaceHint", "anne", 0},
      {"add ZR_BirthPlaceHint=h2", "anne", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(t.change(anne, c.line, c.user), c.code) << c.line;
  ASSERT_EQ(t.change(anne, "add Passwd=" + pw, "anne"), 0);
  EXPECT_EQ(t.change(anne, "rem Passwd=" + pw, "anne"), 0);
  const std::string text = t.stored(anne);
  EXPECT_TRUE(hasLine(text, "Account=0x00000010"));
  EXPECT_FALSE(hasLine(text, "Group=staff"));
  EXPECT_TRUE(hasLine(text, "ZR_BirthPlaceHint=h2"));
  EXPECT_EQ(text.find("Passwd="), std::string::npos);
}

TEST(UserTest, CheckPasswordAgainstPerlsCrypt) {
  Ids t;
  const std::string p1 = freshPassword(), p2 = freshPassword(), other = freshPassword();
  const std::string h1 = perlCrypt(p1, "Ab"), h2 = perlCrypt(p2, "./");
  ASSERT_EQ(h1.size(), 13u);
  ASSERT_EQ(h2.size(), 13u);
  // Other hash forms and a 13-character value that is no crypt string.
  const std::string md5 = perlCrypt(p1, "$1$saltsalt$");
  const ObjectID anne = t.made("TType=User\nUName=anne\nPasswd=" + h1 + "\nPasswd=" + h2 +
                               "\nPasswd=" + md5 + "\nPasswd=!!notacrypt!\n");
  const ObjectID bare = t.made("TType=User\nUName=bare\n");
  DBUser* u = t.user(anne);
  EXPECT_TRUE(u->checkPassword(p1.c_str()));
  EXPECT_TRUE(u->checkPassword(p2.c_str()));
  EXPECT_FALSE(u->checkPassword(other.c_str()));
  EXPECT_FALSE(u->checkPassword(""));
  EXPECT_FALSE(u->checkPassword((p1 + "x").substr(0, 7).c_str()));
  EXPECT_FALSE(t.user(bare)->checkPassword(""));
  EXPECT_FALSE(t.user(bare)->checkPassword(p1.c_str()));
  // A stored value in another hash form never matches, even its own
  // password; and the error code is not touched.
  const ObjectID md5Only = t.made("TType=User\nUName=md5\nPasswd=" + md5 + "\n");
  World::setCode(77);
  EXPECT_FALSE(t.user(md5Only)->checkPassword(p1.c_str()));
  EXPECT_EQ(World::code(), 77);
}

TEST(UserTest, EraseWritesEusrFirst) {
  Ids t;
  const ObjectID anne = t.made("TType=User\nUName=anne\n");
  zrtest::StderrCapture err;
  t.begin();
  DBObjectPtr held;
  ASSERT_TRUE(DBObjectPtr::Get(held, anne));
  EXPECT_TRUE(held->Erase());
  EXPECT_FALSE(held->Erase());  // inactive now: no second line
  t.commit();
  const std::string log = err.text();
  EXPECT_TRUE(std::regex_search(
      log, std::regex("EUSR 0x[0-9a-f]{8} 0x[0-9a-f]{8} " + str(anne.toString()) + "\n")));
  EXPECT_EQ(log.find("EUSR"), log.rfind("EUSR"));
  EXPECT_EQ(t.stored(anne), "");
}

// ---------------------------------------------------------------------------
// User locks

class Locks : public Ids {
 public:
  Locks() {
    // anne may write "mine" (her own); kim may only read it.
    mine = made("TType=LinkDest\nTLinkDest=Collection\nName=mine\nAuthor=anne\nRights=R:u kim\n",
                "system", "Parent=0x00000002\n");
  }
  std::string lockText(ObjectID object, const std::string& author = "") {
    std::string s = "TType=UserLock\nZR_LockedObject=" + str(object.toString()) + "\n";
    if (!author.empty()) s += "Author=" + author + "\n";
    return s;
  }
  // What the front end's set-user-lock request does, as user (identified
  // and effective).
  int32_t lockAs(ObjectID object, const RString& user, const std::string& author = "") {
    DBRequestState& r = DBRequestState::current();
    r.identified_user = r.effective_user = user;
    const int32_t code = refused(lockText(object, author), user);
    r.identified_user = r.effective_user = "system";
    return code;
  }
  ObjectID lockOf(ObjectID object) {
    ObjIdArray ids;
    RString more;
    w.engine.soup()->getObjByQuery(RString("ZR_LockedObject=") + object.toString(), more, ids);
    return ids.count() > 0 ? ids[0] : ObjectID();
  }
  ObjectID mine;
};

TEST(UserLockTest, WhoMayLockWhat) {
  Locks t;
  const ObjectID free = t.made("TType=LinkDest\nTLinkDest=Collection\nName=free\nAuthor=kim\n",
                               "system", "Parent=0x00000002\n");
  const struct {
    ObjectID object;
    const char* user;
    const char* author;
    int32_t code;
  } cases[] = {
      {t.mine, "anonymous", "", 1},
      {t.mine, "kim", "", 1},             // may only read it
      {t.mine, "anne", "kim", 1},         // not in another's name
      {ObjectID(0x7777), "anne", "", 8},  // names no object
      {ObjectID(0u), "anne", "", 8},
      {t.mine, "anne", "anne", 0},
      {t.mine, "system", "", 9},  // one lock per object
      {free, "kim", "", 0},
      {ObjectID(0x7778), "system", "", 0},  // "system" may lock anything
  };
  for (const auto& c : cases)
    EXPECT_EQ(t.lockAs(c.object, c.user, c.author), c.code)
        << c.user << " " << str(c.object.toString());
  // An empty Author and TimeCreated are filled.
  const std::string text = t.stored(t.lockOf(free));
  EXPECT_TRUE(hasLine(text, "Author=kim"));
  EXPECT_TRUE(std::regex_search(
      text, std::regex("\nTimeCreated=\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\n")));
  EXPECT_NE(t.lockOf(ObjectID(0x7778)), 0u);
}

TEST(UserLockTest, AccessAndChanges) {
  Locks t;
  ASSERT_EQ(t.lockAs(t.mine, "anne"), 0);
  const ObjectID lock = t.lockOf(t.mine);
  EXPECT_EQ(t.readCode(lock, "anonymous"), 0);
  EXPECT_EQ(t.writeCode(lock, "anonymous"), 1);
  EXPECT_EQ(t.writeCode(lock, "kim"), 1);
  EXPECT_EQ(t.writeCode(lock, "anne"), 0);
  EXPECT_EQ(t.writeCode(lock, "system"), 0);
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    t.writeCode(lock, "anne");
    EXPECT_NE(err.text().find("DBUserLock::checkWrite\n"), std::string::npos);
  }
  EXPECT_EQ(t.change(lock, "add Note=x", "anne"), 1);
  EXPECT_EQ(t.change(lock, "rem Author", "anne"), 1);
  EXPECT_EQ(t.change(lock, "rem ZR_LockedObject", "system"), 20);
  EXPECT_EQ(t.change(lock, "add Note=x", "system"), 0);
  // An erased lock is inactive: a second Erase answers false.
  t.begin();
  DBObjectPtr held;
  ASSERT_TRUE(DBObjectPtr::Get(held, lock));
  EXPECT_TRUE(held->Erase());
  EXPECT_FALSE(held->Erase());
  t.commit();
}

// Every path that makes or ends a lock leaves the locked object's write
// check right after the commit (and an abort leaves it unlocked).
TEST(UserLockTest, TheWriteTestAfterEveryPath) {
  Locks t;
  const auto others43 = [&](ObjectID object) {
    for (const char* u : {"kim", "system", "zed"})
      if (t.writeCode(object, u) != 43) return false;
    return true;
  };
  // Checked (and its lock state loaded) before the lock exists.
  ASSERT_EQ(t.writeCode(t.mine, "system"), 0);

  // An aborted insertion leaves no lock.
  t.begin();
  ASSERT_NE(t.make(t.lockText(t.mine, "anne")), 0u);
  t.abort();
  EXPECT_EQ(t.writeCode(t.mine, "system"), 0);

  // The insert path (set-user-lock and insert-object requests).
  ASSERT_EQ(t.lockAs(t.mine, "anne"), 0);
  EXPECT_TRUE(others43(t.mine));
  EXPECT_EQ(t.writeCode(t.mine, "anne"), 0);
  // So also after the object leaves and re-enters the cache.
  DBObjectPtr::clearCache();
  EXPECT_TRUE(others43(t.mine));

  // The deletion path (release-user-lock request, deleting the lock object).
  t.begin();
  EXPECT_TRUE(t.get(t.lockOf(t.mine))->Erase());
  t.commit();
  EXPECT_EQ(t.writeCode(t.mine, "system"), 0);
  EXPECT_EQ(t.lockOf(t.mine), 0u);

  // An aborted deletion keeps the lock.
  ASSERT_EQ(t.lockAs(t.mine, "anne"), 0);
  t.begin();
  EXPECT_TRUE(t.get(t.lockOf(t.mine))->Erase());
  t.abort();
  EXPECT_TRUE(others43(t.mine));
}

}  // namespace
