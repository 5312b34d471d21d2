// Database objects: the rights evaluation and the access checks (with the
// reader's access cache and a clock the test sets), the change-text
// interpreter, insertion, update and erasure through a real soup,
// duplication, user locks, the request log line and the related ids of a
// vanished object.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"
#include "objectfixture.h"

using objecttest::at;
using objecttest::ProbeObject;
using objecttest::testClock;
using objecttest::World;
using zrtest::str;

namespace {

// The window of every linkDestText made with defaults runs from kOpen to kExpire; kInside lies
// within it, kBefore before the opening and kAfter past the expiry, and levelsOf reads the level
// at these three times in that order.
const char kOpen[] = "2024/01/01 00:00:00";
const char kExpire[] = "2024/12/31 00:00:00";
const char kInside[] = "2024/06/01 12:00:00";
const char kBefore[] = "2023/06/01 12:00:00";
const char kAfter[] = "2025/02/01 12:00:00";

// Builds the group sets passed as the second and third set arguments of accessLevel and the
// checks; an empty list gives an empty set.
RStringSet groups(std::initializer_list<const char*> names) {
  RStringSet s;
  for (const char* n : names) s.insert(n);
  return s;
}

// A probe around a stored record (active), with the given id.
DBObjectPtr probe(const std::string& stored, uint32_t id = 77) {
  // Base::create parses the text into its record class, and the probe is active with id 77 by
  // default, which is the key the access caches below are filled and queried with (cache.find(77),
  // cache.insert(77, 2)).
  BaseObject text(ObjectID(id), RString(stored.data(), static_cast<int>(stored.size())), false);
  return DBObjectPtr(new ProbeObject(Base::create(&text)));
}

std::string linkDestText(const std::string& author, const std::string& rights, bool remote,
                         const char* open, const char* expire) {
  // Fields come out in a fixed order; the RemoteID line appears only for remote, TimeOpen and
  // TimeExpire only when their pointer is not null, and Rights only when non-empty, so "" and
  // nullptr mean the field is absent.
  std::string t = "TType=LinkDest\nAuthor=" + author + "\n";
  if (remote) t += "RemoteID=0x00000009 0x00000010\n";
  if (open != nullptr) t += std::string("TimeOpen=") + open + "\n";
  if (expire != nullptr) t += std::string("TimeExpire=") + expire + "\n";
  if (!rights.empty()) t += "Rights=" + rights + "\n";
  return t;
}

// ---------------------------------------------------------------------------
// Rights evaluation

struct LevelCase {
  // a and b are the two group sets handed to accessLevel in that order; levels is the expected
  // result of levelsOf, such as "1 0 0".
  const char* rights;
  const char* user;
  std::initializer_list<const char*> a;
  std::initializer_list<const char*> b;
  bool remote;
  const char* levels;  // inside, before and after the window
  const char* author = "Zed";
  const char* open = kOpen;
  const char* expire = kExpire;
};

// Sets the test clock to each of the three times, refreshes DBClock and joins the three
// accessLevel results with spaces; "1 0 0" means level 1 inside the window and 0 before and after
// it.
std::string levelsOf(const LevelCase& c) {
  DBObjectPtr o = probe(linkDestText(c.author, c.rights, c.remote, c.open, c.expire));
  std::string out;
  for (const char* t : {kInside, kBefore, kAfter}) {
    testClock() = at(t);
    DBClock::now();  // the test's clock goes back too: forget what it said
    if (!out.empty()) out += " ";
    out += std::to_string(o->accessLevel(c.user, groups(c.a), groups(c.b)));
  }
  return out;
}

// Levels seen here are 0 (nothing), 1 (read) and 2 (write); writers, system and the owner keep 2
// at all three times, while read access is granted only inside the window.
TEST(AccessLevelTest, UsersRightsGroupsWindowsAndRemoteIds) {
  World w;
  // The two forms must give identical results for every case: the marker form "R:...;W:..." and
  // the bar form, whose part before '|' is read as the read list and the part after it as the
  // write list.
  const char* const example[] = {"R:g staff, u anne;W:u bob", "g staff, u anne|u bob"};
  for (const char* rights : example) {
    // Worked case: bob is named in the write list and gets "2 2 2"; anne in the read list gets "1
    // 0 0"; carl reads through staff in either group set; a remote object lets any user read
    // inside the window, anonymous included; "zed" owns the record whose Author is Zed.
    const LevelCase cases[] = {
        {rights, "bob", {}, {}, false, "2 2 2"},
        {rights, "anne", {}, {}, false, "1 0 0"},
        {rights, "carl", {"staff"}, {}, false, "1 0 0"},
        {rights, "carl", {}, {"staff"}, false, "1 0 0"},
        {rights, "carl", {"other"}, {"more"}, false, "0 0 0"},
        {rights, "anonymous", {"staff"}, {}, false, "0 0 0"},
        {rights, "carl", {}, {}, true, "1 0 0"},
        {rights, "anonymous", {}, {}, true, "1 0 0"},
        {rights, "bob", {}, {}, true, "2 2 2"},
        {rights, "system", {}, {}, false, "2 2 2"},
        {rights, "zed", {}, {}, false, "2 2 2"},
    };
    // The message names the rights form, the user and remoteness so a failing case can be found
    // among the repeated tables.
    for (const LevelCase& c : cases)
      EXPECT_EQ(levelsOf(c), c.levels)
          << rights << " / " << c.user << (c.remote ? " / remote" : "");
  }
  // Cases for one rights text each: empty rights, case folding of the lists but not of the user,
  // malformed markers and separators, and time fields that do not parse.
  const LevelCase cases[] = {
      // Empty rights: everyone reads in the window, the owner and system write.
      {"", "anonymous", {}, {}, false, "1 0 0"},
      {"", "carl", {}, {}, false, "1 0 0"},
      {"", "system", {}, {}, false, "2 2 2"},
      {"", "anne", {}, {}, false, "2 2 2", "Anne Smith"},
      {"", "anne", {}, {}, false, "2 2 2", "ANNE@host.example"},
      {"", "Anne", {}, {}, false, "1 0 0", "Anne Smith"},  // the user is not folded
      {"", "aerger", {}, {}, false, "2 2 2", "&Auml;rger Bob"},
      {"", "anonymous", {}, {}, false, "1 0 0", "anonymous"},  // anonymous owns nothing
      // Lists are lower-cased before they are read; the user is not.
      {"W:U Bob", "Bob", {}, {}, false, "1 0 0"},
      {"W:U Bob", "bob", {}, {}, false, "2 2 2"},
      {"R:G Staff", "carl", {"staff"}, {}, false, "1 0 0"},
      {"W:g editors", "carl", {}, {"editors"}, false, "2 2 2"},
      {"W:g editors", "carl", {"staff"}, {}, false, "1 0 0"},
      {"W:u bob", "anonymous", {}, {}, false, "1 0 0"},
      {"R:;W:u bob", "carl", {}, {}, false, "1 0 0"},
      {"R:u anne", "anonymous", {}, {}, false, "0 0 0"},
      {"R:u anne", "anonymous", {}, {}, true, "1 0 0"},
      {"R:x anne, users carl", "carl", {}, {}, false, "1 0 0"},
      {"R:u anne, g  staff  crew", "carl", {"crew"}, {}, false, "1 0 0"},
      {"w:u bob", "bob", {}, {}, false, "1 0 0"},       // markers are upper-case
      {"R:u anne|bob", "bob", {}, {}, false, "0 0 0"},  // with ":" the bar is no separator
      // Times that are not time texts count as passed.
      {"", "carl", {}, {}, false, "0 0 0", "Zed", kOpen, "soon"},
      {"", "carl", {}, {}, false, "1 1 1", "Zed", "later", nullptr},
      {"", "carl", {}, {}, false, "1 1 1", "Zed", nullptr, nullptr},
      {"", "carl", {}, {}, false, "1 0 1", "Zed", kOpen, nullptr},
      {"", "carl", {}, {}, false, "1 1 0", "Zed", nullptr, kExpire},
  };
  // For the time cases, a TimeExpire of "soon" closes the window at all three times ("0 0 0"),
  // while a TimeOpen of "later" counts as opened long ago, so with no expiry "1 1 1" follows.
  for (const LevelCase& c : cases)
    EXPECT_EQ(levelsOf(c), c.levels) << "'" << c.rights << "' / " << c.user << " / " << c.author
                                     << (c.remote ? " / remote" : "");
}

// Between the two evaluations DBClock::now is not called, so the second result shows accessLevel
// reads the clock itself rather than a remembered time.
TEST(AccessLevelTest, AnExpiryIsSeenEvenWhenTheRememberedTimeIsOld) {
  World w;
  DBObjectPtr o = probe(linkDestText("Zed", "", false, nullptr, kExpire));
  // One second before kExpire the window is open (level 1); one second after it, at the next line
  // group, level 0 is expected.
  testClock() = at("2024/12/30 23:59:59");
  EXPECT_EQ(o->accessLevel("carl", RStringSet(), RStringSet()), 1);
  // The clock moves past the expiry; nothing else reads it before the next
  // evaluation, so only the clock itself can tell.
  testClock() = at("2024/12/31 00:00:01");
  EXPECT_EQ(o->accessLevel("carl", RStringSet(), RStringSet()), 0);
}

// The owner check takes the first word of Author, lower-cased, and compares it with the user as
// given; leading spaces and '@' are skipped, a word ends at '@' or a space, and an empty or
// unreadable author owns nothing.
TEST(AccessLevelTest, OwnerIsTheFirstWordOfAuthorFolded) {
  World w;
  const struct {
    const char* author;
    const char* user;
    bool owner;
  } cases[] = {
      {"anne", "anne", true},
      {"Anne Smith", "anne", true},
      {"anne@host", "anne", true},
      {" @anne x", "anne", true},
      {"ANNE", "ANNE", false},
      {"anne", "ann", false},
      {"", "", false},
      {"\x01", "", false},
      {"", "anne", false},
      {"joe@anne", "anne", false},
      {"&uuml;ber", "ueber", true},
      {"b\xe4r", "baer", true},
  };
  // Each case builds a fresh probe, so no owner result carries from one author to the next.
  for (const auto& c : cases) {
    DBObjectPtr o = probe(std::string("TType=LinkDest\nAuthor=") + c.author + "\n");
    EXPECT_EQ(o->isOwner(c.user), c.owner) << "'" << c.author << "' / '" << c.user << "'";
  }
  // Reserved names are compared whole: a NUL byte does not end them.
  DBObjectPtr closed = probe(linkDestText("Zed", "R:u nobody", false, nullptr, nullptr));
  EXPECT_EQ(
      closed->accessLevel(zrtest::rstring(std::string("system\0x", 8)), RStringSet(), RStringSet()),
      0);
  EXPECT_EQ(closed->accessLevel("system", RStringSet(), RStringSet()), 2);
  // Records without a typed Author field use their first Author line.
  DBObjectPtr group = probe("TType=Group\nUGroup=staff\nAuthor=kim\n");
  EXPECT_TRUE(group->isOwner("kim"));
  // The code is set to 0 first so the 1 read afterwards can only come from the refused
  // isSystemOrOwner call.
  World::setCode(0);
  EXPECT_FALSE(group->isSystemOrOwner("carl"));
  EXPECT_EQ(World::code(), 1);
}

// ---------------------------------------------------------------------------
// Access checks

TEST(AccessCheckTest, DBObjectsOwnChecksGrantOnlySystem) {
  // For a MetaInfo record the read, write and unlink checks grant only the exact user "system":
  // the author carl, anonymous and "System" in another case are all refused, each refusal leaving
  // code 1.
  World w;
  DBObjectPtr o = probe("TType=MetaInfo\nAuthor=carl\n");
  DBAccessCache cache;
  const RStringSet none;
  for (const char* user : {"carl", "anonymous", "System"}) {
    // A fresh cache per user is needed because entries are keyed by object id alone, so a level
    // computed for one user would otherwise be reused for the next.
    DBAccessCache fresh;
    EXPECT_FALSE(o->checkRead(fresh, user, none, none, false)) << user;
    EXPECT_EQ(World::code(), 1);
    EXPECT_FALSE(o->checkWrite(fresh, 0, user, none, none)) << user;
    EXPECT_FALSE(o->checkUnlink(fresh, user, "u carl", none, none, false)) << user;
  }
  // With the last flag set, checkRead still passes for system; the unversioned write check refuses
  // even system, and the one cache entry for id 77 then holds level 2.
  EXPECT_TRUE(o->checkRead(cache, "system", none, none, true));
  EXPECT_EQ(World::code(), 0);
  EXPECT_TRUE(o->checkWrite(cache, 0, "system", none, none));
  EXPECT_FALSE(o->checkWriteUnversioned(cache, 0, "system", none, none));
  int32_t level = -1;
  EXPECT_TRUE(cache.find(77, level));
  EXPECT_EQ(level, 2);
}

// With the last argument true, carl at level 1 is refused and bob at level 2 passes, so that flag
// asks for level 2.
TEST(AccessCheckTest, LinkDestinationReadAndWriteUseTheCachedLevel) {
  World w;
  DBObjectPtr o = probe(linkDestText("Zed", "R:g staff;W:u bob", false, nullptr, nullptr));
  const RStringSet staff = groups({"staff"}), none;
  DBAccessCache cache;
  EXPECT_TRUE(o->checkRead(cache, "carl", staff, none, false));
  EXPECT_FALSE(o->checkRead(cache, "carl", staff, none, true));
  EXPECT_EQ(World::code(), 1);
  EXPECT_FALSE(o->checkWrite(cache, 4, "carl", staff, none));
  // The level stays what was computed first, whatever the next call passes.
  EXPECT_TRUE(o->checkRead(cache, "carl", none, none, false));
  // All four calls on one cache produced a single entry, the level computed by the first call.
  EXPECT_EQ(cache.count(), 1);

  // bob needs his own cache; in carl's cache the entry for id 77 would still say level 1.
  DBAccessCache bobs;
  EXPECT_TRUE(o->checkWrite(bobs, 4, "bob", none, none));
  EXPECT_EQ(World::code(), 0);
  EXPECT_TRUE(o->checkRead(bobs, "bob", none, none, true));

  // A new object (id 0) is never cached: its level is computed each time.
  BaseObject newText(0, "TType=LinkDest\n", false);
  // Built with kNewObject, the object has id 0 and is never cached, so third stays empty after a
  // granted read.
  DBObjectPtr fresh(new ProbeObject(Base::create(&newText), DBObject::kNewObject));
  DBAccessCache third;
  EXPECT_TRUE(fresh->checkRead(third, "carl", none, none, false));
  EXPECT_EQ(third.count(), 0);
}

// The refusals come in a fixed order: the write stop flag gives 18 before anything else, a user
// lock held by someone else gives 43, and a lock holder different from the passed holder gives 19;
// only when all pass does the write succeed.
TEST(AccessCheckTest, WriteChecksStopInOrderWriteStopUserLockReaderLock) {
  World w;
  const ObjectID id = w.store(linkDestText("Zed", "", false, nullptr, nullptr));
  // ZR_LockedObject names the stored object, so this UserLock, authored by anne, locks it.
  w.store("TType=UserLock\nAuthor=anne\nZR_LockedObject=" + str(id.toString()) + "\n");
  DBObjectPtr o;
  ASSERT_TRUE(DBObjectPtr::Get(o, id));
  DBRequestState& r = DBRequestState::current();
  const RStringSet none;
  DBAccessCache cache;
  // The second argument of checkWrite must equal this holder: 4 is refused with 19 and 9 passes.
  o->setLockHolder(9);
  r.effective_user = "bob";
  r.write_stop_flag = true;
  EXPECT_FALSE(o->checkWrite(cache, 4, "system", none, none));
  EXPECT_EQ(World::code(), 18);
  r.write_stop_flag = false;
  EXPECT_FALSE(o->checkWrite(cache, 4, "system", none, none));
  EXPECT_EQ(World::code(), 43);
  r.effective_user = "anne";  // the lock's owner is not hindered by it
  EXPECT_FALSE(o->checkWrite(cache, 4, "system", none, none));
  EXPECT_EQ(World::code(), 19);
  EXPECT_TRUE(o->checkWrite(cache, 9, "system", none, none));
  EXPECT_EQ(World::code(), 0);
  // Only the last, granted call leaves a level behind: one entry in the cache.
  EXPECT_EQ(cache.count(), 1);
}

// The text is a comma-separated list of entries, each a marker ("u" user or "g" group) followed by
// one or more names; names are compared as written, so "u Carl" and "U carl" do not match carl,
// while system, the owner zed and anyone on a remote object are granted regardless.
TEST(AccessCheckTest, UnlinkRunsItsOwnEvaluationWithoutTheCache) {
  World w;
  const RStringSet none, staff = groups({"staff"});
  const struct {
    const char* text;
    const char* user;
    const RStringSet& a;
    const RStringSet& b;
    bool remote;
    bool granted;
  } cases[] = {
      {"u carl", "carl", none, none, false, true},
      {"u bob, u anne carl", "carl", none, none, false, true},
      {"u Carl", "carl", none, none, false, false},  // not lower-cased
      {"U carl", "carl", none, none, false, false},
      {"g staff", "carl", staff, none, false, true},
      {"g staff", "carl", none, staff, false, true},
      {"g Staff", "carl", staff, none, false, false},
      {"x carl", "carl", none, none, false, false},
      {"a", "carl", none, none, false, false},
      {"a", "zed", none, none, false, true},
      {"u bob", "system", none, none, false, true},
      {"u bob", "carl", none, none, true, true},  // a dummy object
      {",,, ,u", "carl", none, none, false, false},
  };
  for (const auto& c : cases) {
    DBObjectPtr o = probe(linkDestText("Zed", "R:u nobody", c.remote, nullptr, nullptr));
    DBAccessCache cache;
    // A level 2 entry for id 77 would grant everything if it were read; the refusals and the
    // unchanged count of 1 show the unlink evaluation neither uses nor adds entries.
    cache.insert(77, 2);  // ignored by the unlink evaluation
    // Starting from 99 proves that each call writes the code itself, 0 on a grant and 1 on a
    // refusal.
    World::setCode(99);
    EXPECT_EQ(o->checkUnlink(cache, c.user, c.text, c.a, c.b, false), c.granted)
        << c.text << " / " << c.user;
    EXPECT_EQ(World::code(), c.granted ? 0 : 1) << c.text;
    EXPECT_EQ(cache.count(), 1);
  }
  // An empty text falls back to the object's checkRead, with the cache.
  DBObjectPtr o = probe(linkDestText("Zed", "R:u nobody", false, nullptr, nullptr));
  DBAccessCache cache;
  // The empty cache forces a computed level, 0 under R:u nobody.
  EXPECT_FALSE(o->checkUnlink(cache, "carl", "", none, none, false));
  // Cleared first because insert refuses an id already present, which the computed entry from the
  // previous call may be.
  cache.clear();
  cache.insert(77, 1);
  // The hand-inserted level 1 is trusted, so the read passes; with the last flag it needs level 2
  // and is refused.
  EXPECT_TRUE(o->checkUnlink(cache, "carl", "", none, none, false));
  EXPECT_FALSE(o->checkUnlink(cache, "carl", "", none, none, true));
}

// A collection named zr_temporary_objects is writable despite W:u nobody for every user but
// anonymous, without a cache entry; a collection with the same rights under another name stays
// closed, and the write stop (18) and lock holder (19) checks still apply to the temporary one.
TEST(AccessCheckTest, TheTemporaryCollectionIsWritableForEveryoneButAnonymous) {
  World w;
  const RStringSet none;
  DBObjectPtr temp = probe(
      "TType=LinkDest\nAuthor=system\nRights=R:u nobody;W:u "
      "nobody\nTLinkDest=Collection\nName=zr_temporary_objects\n");
  DBObjectPtr other = probe(
      "TType=LinkDest\nAuthor=system\nRights=R:u nobody;W:u "
      "nobody\nTLinkDest=Collection\nName=archive\n",
      78);
  DBAccessCache cache;
  EXPECT_TRUE(temp->checkWrite(cache, 1, "carl", none, none));
  EXPECT_EQ(World::code(), 0);
  EXPECT_EQ(cache.count(), 0);  // nothing cached
  EXPECT_FALSE(temp->checkWrite(cache, 1, "anonymous", none, none));
  EXPECT_EQ(World::code(), 1);
  EXPECT_FALSE(other->checkWrite(cache, 1, "carl", none, none));
  DBRequestState::current().write_stop_flag = true;
  EXPECT_FALSE(temp->checkWrite(cache, 1, "carl", none, none));
  EXPECT_EQ(World::code(), 18);
  DBRequestState::current().write_stop_flag = false;
  temp->setLockHolder(2);
  EXPECT_FALSE(temp->checkWrite(cache, 1, "carl", none, none));
  EXPECT_EQ(World::code(), 19);
}

// ---------------------------------------------------------------------------
// The access cache

TEST(AccessCacheTest, SortedUniqueDoublingAndEmptiedPastTheLimit) {
  // Capacity starts at 0 and doubles whenever the cache is full: after the five insertions it
  // reads 1, 2, 4, 4, 8.
  DBAccessCache c;
  EXPECT_EQ(c.capacity(), 0);
  // The ids are out of order and include 0x80000000 and 0xffffffff, so every find succeeding shows
  // the sorted lookup treats ids as unsigned.
  const uint32_t ids[] = {50, 0xffffffff, 7, 0x80000000, 8};
  std::vector<int32_t> capacities;
  for (uint32_t id : ids) {
    // The level is id % 3, e.g. 7 gets 1 and 50 gets 2, so each find can be checked against its
    // own id.
    EXPECT_TRUE(c.insert(id, static_cast<int32_t>(id % 3)));
    capacities.push_back(c.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8}));
  // A second insertion of 7 is refused and leaves level 1, as the find after the loop shows.
  EXPECT_FALSE(c.insert(7, 2));
  int32_t level = -1;
  for (uint32_t id : ids) {
    EXPECT_TRUE(c.find(id, level)) << id;
    EXPECT_EQ(level, static_cast<int32_t>(id % 3)) << id;
  }
  EXPECT_TRUE(c.find(7, level));
  EXPECT_EQ(level, 1);  // the first insertion stands
  EXPECT_FALSE(c.find(9, level));
  c.clear();
  EXPECT_EQ(c.count(), 0);
  EXPECT_EQ(c.capacity(), 0);

  // store does not refuse past capacity like this; 10001 entries are kept, and the next store,
  // with the count above 10000, empties the cache before adding its own entry.
  for (uint32_t id = 1; id <= 10001; ++id) c.store(id, 1, 0);
  EXPECT_EQ(c.count(), 10001);
  c.store(20000, 2, 0);  // more than 10000: emptied first
  EXPECT_EQ(c.count(), 1);
  EXPECT_TRUE(c.find(20000, level));
}

// A cached level is valid only until the window's next boundary: level 0 cached before the opening
// still holds one second before kOpen, is recomputed at kOpen, and level 1 is recomputed at
// kExpire; the single entry is replaced each time, never added to.
TEST(AccessCacheTest, ALevelIsNotUsedPastItsWindowsNextBoundary) {
  World w;
  const RStringSet none;
  DBObjectPtr o = probe(linkDestText("Zed", "", false, kOpen, kExpire));
  DBAccessCache cache;
  testClock() = at(kBefore);
  EXPECT_FALSE(o->checkRead(cache, "carl", none, none, false));
  testClock() = at("2023/12/31 23:59:59");
  EXPECT_FALSE(o->checkRead(cache, "carl", none, none, false));
  testClock() = at(kOpen);  // opens
  EXPECT_TRUE(o->checkRead(cache, "carl", none, none, false));
  testClock() = at("2024/12/30 23:59:59");
  EXPECT_TRUE(o->checkRead(cache, "carl", none, none, false));
  testClock() = at(kExpire);  // expires
  EXPECT_FALSE(o->checkRead(cache, "carl", none, none, false));
  EXPECT_EQ(cache.count(), 1);
}

// A change of a field any level depends on empties every reader's cache for all objects, while
// other field changes keep the entries.
TEST(AccessCacheTest, AChangedLevelFieldEmptiesEveryReadersCache) {
  World w;
  const ObjectID id =
      w.store(linkDestText("Zed", "R:g staff", false, nullptr, nullptr) + "Title=en:Report\n");
  const ObjectID other = w.store(linkDestText("Zed", "", false, nullptr, nullptr));
  DBObjectPtr o, p;
  ASSERT_TRUE(DBObjectPtr::Get(o, id));
  ASSERT_TRUE(DBObjectPtr::Get(p, other));
  const RStringSet staff = groups({"staff"}), none;
  DBAccessCache readerA, readerB;
  EXPECT_TRUE(o->checkRead(readerA, "carl", staff, none, false));
  EXPECT_TRUE(p->checkRead(readerA, "carl", staff, none, false));
  EXPECT_TRUE(o->checkRead(readerB, "dora", staff, none, false));

  // A change of a field that no level depends on keeps the levels.
  LinkDestBase* record = static_cast<LinkDestBase*>(o->record());
  record->addTitle("de:Bericht");
  ASSERT_TRUE(o->update());
  // readerA holds entries for o and p, readerB for o only; adding a Title kept all three.
  EXPECT_EQ(readerA.count(), 2);
  EXPECT_EQ(readerB.count(), 1);

  const struct {
    const char* field;
    void (*change)(LinkDestBase&);
  } changes[] = {
      {"Rights", [](LinkDestBase& r) { r.setRights("R:u nobody"); }},
      {"Author", [](LinkDestBase& r) { r.setAuthor("carl"); }},
      {"RemoteID", [](LinkDestBase& r) { r.setRemoteId("0x00000001 0x00000002"); }},
      {"TimeOpen", [](LinkDestBase& r) { r.setTimeOpen("2030/01/01 00:00:00"); }},
      {"TimeExpire", [](LinkDestBase& r) { r.setTimeExpire("2000/01/01 00:00:00"); }},
  };
  // Each round refills both caches, readerB through the unchanged object p, so an empty readerB
  // afterwards shows the clearing is not limited to the changed object.
  for (const auto& c : changes) {
    EXPECT_TRUE(o->checkRead(readerA, "carl", staff, none, false));
    EXPECT_TRUE(p->checkRead(readerB, "dora", staff, none, false));
    ASSERT_GT(readerA.count(), 0);
    c.change(*record);
    ASSERT_TRUE(o->update()) << c.field;
    // Both readers, for every object, not only the changed one.
    EXPECT_EQ(readerA.count(), 0) << c.field;
    EXPECT_EQ(readerB.count(), 0) << c.field;
    // After the commit the object is read again and its level fields are restored to the base
    // values, so the next change in the list is a real change from that base.
    w.engine.database->commitTransaction();
    ASSERT_TRUE(DBObjectPtr::Get(o, id));
    record = static_cast<LinkDestBase*>(o->record());
    record->setRights("R:g staff");
    record->setAuthor("Zed");
    record->setRemoteId("");
    record->setTimeOpen("");
    record->setTimeExpire("");
    ASSERT_TRUE(o->update());
    w.engine.database->commitTransaction();
  }
  // The revoked right is not granted from an old cache entry.
  EXPECT_TRUE(o->checkRead(readerA, "carl", staff, none, false));
  record->setRights("R:u nobody");
  ASSERT_TRUE(o->update());
  // The read that passed before the update is refused right after it, without a commit between.
  EXPECT_FALSE(o->checkRead(readerA, "carl", staff, none, false));
}

// UserLock and MetaInfo records clear the caches on an Author change too; the "add Note=x" change
// keeps the hand-inserted entry.
TEST(AccessCacheTest, AChangedAuthorOfALockOrMetaInformationEmptiesTheCaches) {
  World w;
  for (const char* text : {"TType=UserLock\nAuthor=anne\nZR_LockedObject=0x00000002\n",
                           "TType=MetaInfo\nAuthor=anne\n"}) {
    const ObjectID id = w.store(text);
    DBObjectPtr o;
    ASSERT_TRUE(DBObjectPtr::Get(o, id));
    DBAccessCache reader;
    reader.insert(id, 2);
    ASSERT_TRUE(o->changeObject("system", "add Note=x", true));
    EXPECT_EQ(reader.count(), 1) << text;
    if (UserLockBase* l = dynamic_cast<UserLockBase*>(o->record())) l->setAuthor("bob");
    if (MetaInfoBase* m = dynamic_cast<MetaInfoBase*>(o->record())) m->setAuthor("bob");
    ASSERT_TRUE(o->update());
    EXPECT_EQ(reader.count(), 0) << text;
    w.engine.database->commitTransaction();
  }
}

// ---------------------------------------------------------------------------
// Change texts

const char kMeta[] = "TType=MetaInfo\nAuthor=system\nTitle=en:Old\nKeyword=draft\nKeyword=final\n";

// With newlineOnly the text splits only at newlines; without it a backslash also ends a line, so
// both forms hold the same two lines and must give the same stored record, with the added Title
// appended at the end.
TEST(ChangeObjectTest, TheExampleInBothLineForms) {
  World w;
  const struct {
    const char* text;
    bool newlineOnly;
  } forms[] = {{"add Title=en:Report\nrem Keyword=draft", true},
               {"add Title=en:Report\\rem Keyword=draft\n", false}};
  for (const auto& f : forms) {
    const ObjectID id = w.store(kMeta);
    DBObjectPtr o;
    ASSERT_TRUE(DBObjectPtr::Get(o, id));
    // The code starts at 5 so the 0 read afterwards shows a successful change writes it.
    World::setCode(5);
    EXPECT_TRUE(o->changeObject("system", f.text, f.newlineOnly)) << f.text;
    EXPECT_EQ(World::code(), 0);
    w.engine.database->commitTransaction();
    EXPECT_EQ(w.stored(id),
              "TType=MetaInfo\nAuthor=system\nTitle=en:Old\nKeyword=final\nTitle=en:Report\n")
        << f.text;
  }
  // Newline-only: a backslash belongs to the value.
  const ObjectID id = w.store(kMeta);
  DBObjectPtr o;
  ASSERT_TRUE(DBObjectPtr::Get(o, id));
  EXPECT_TRUE(o->changeObject("system", "add Note=a\\b", true));
  // "rem Keyword" with no value removes every Keyword line, both draft and final, and the doubled
  // space before Label is accepted.
  EXPECT_TRUE(o->changeObject("system", "rem Keyword\nadd Title en:Report\nadd  Label=x", true));
  // A "~" removal matches the pattern against the whole value (see "rem Keyword~fin" failing on
  // "final" below), so en:R.* can match en:Report but not en:Old.
  EXPECT_TRUE(o->changeObject("system", "rem Title~en:R.*", true));
  w.engine.database->commitTransaction();
  EXPECT_EQ(w.stored(id), "TType=MetaInfo\nAuthor=system\nTitle=en:Old\nNote=a\\b\nLabel=x\n");
}

// Every case leaves the object active and the stored record byte for byte as it was, even when
// earlier lines of the same text succeeded before a later one failed.
TEST(ChangeObjectTest, AFailingLineLeavesTheStoredRecord) {
  World w;
  const ObjectID id = w.store(kMeta);
  const std::string stored = w.stored(id);
  const struct {
    const char* text;
    // The codes seen are 23 for a malformed line, verb or pattern (verbs are lower case add and
    // rem only), 20 for a change-protected name, and 21 for a removal that matches nothing.
    int32_t code;
  } cases[] = {
      {"set Title=x", 23},
      {"ADD Title=x", 23},
      {"Add Title=x", 23},
      {"rem Keyword draft", 23},
      {"add Name=x", 20},
      {"rem ObjectID", 20},
      {"add Type=User", 20},
      {"rem Nothing=x", 21},
      {"rem Keyword=none", 21},
      {"rem Keyword~fin", 21},
      {"rem Keyword~(", 23},  // a malformed pattern is a syntax error
      {"rem Keyword~a**", 23},
      {"add Title=ok\nrem Keyword draft", 23},
      {"add Title=ok\nadd Name=x", 20},
      {"add Title=ok\\rem Nothing", 21},
      {"rem Keyword\nset x=y", 23},
  };
  for (const auto& c : cases) {
    DBObjectPtr o;
    ASSERT_TRUE(DBObjectPtr::Get(o, id));
    World::setCode(0);
    EXPECT_FALSE(o->changeObject("system", c.text, false)) << c.text;
    EXPECT_EQ(World::code(), c.code) << c.text;
    EXPECT_TRUE(o->GetActive()) << c.text;
    EXPECT_EQ(str(o->getStoredText()), stored) << c.text;
    w.engine.database->commitTransaction();
    EXPECT_EQ(w.stored(id), stored) << c.text;
  }
  // A type line of the stored form would change the record's class at its
  // next read: refused like a change-protected name.
  const ObjectID plain = w.store("TType=LinkDest\nAuthor=anne\nTLinkDest=Collection\nName=plain\n");
  for (const char* text : {"add TCollection=ServColl", "add TContainer=Query", "add TType=User",
                           "rem TLinkDest", "add TDocument=Method", "add TCollMember=Anchor"}) {
    DBObjectPtr o;
    ASSERT_TRUE(DBObjectPtr::Get(o, plain));
    EXPECT_FALSE(o->changeObject("anne", text, true)) << text;
    EXPECT_EQ(World::code(), 20) << text;
    w.engine.database->commitTransaction();
    Base* reread = nullptr;
    ASSERT_TRUE(w.engine.soup()->getObject(plain, reread));
    EXPECT_EQ(str(reread->className()), "Collection") << text;
    // The record handed back by getObject is deleted by the caller here.
    delete reread;
  }
  // Nothing applicable: false, the code untouched.
  for (const char* text : {"", "\n\n", "   \n add \n rem =", "\\\\"}) {
    DBObjectPtr o;
    ASSERT_TRUE(DBObjectPtr::Get(o, id));
    World::setCode(77);
    EXPECT_FALSE(o->changeObject("system", text, false)) << text;
    EXPECT_EQ(World::code(), 77) << text;
  }
}

TEST(ChangeObjectTest, DroppingChangesAndUpdateFailures) {
  World w;
  const ObjectID id = w.store(kMeta);
  DBObjectPtr o;
  ASSERT_TRUE(DBObjectPtr::Get(o, id));
  // The stored record has gone: the drop finds nothing (8).
  ASSERT_TRUE(w.engine.soup()->remove(o->record()));
  w.engine.database->commitTransaction();
  EXPECT_FALSE(o->changeObject("system", "add A=1\nadd Name=x", true));
  EXPECT_EQ(World::code(), 8);

  // The stored record is of another class now: 25 and inactive.
  const ObjectID other = w.store(kMeta);
  DBObjectPtr p;
  ASSERT_TRUE(DBObjectPtr::Get(p, other));
  Base* lock = nullptr;
  {
    // The scope ends the BaseObject once Base::create has built the UserLock record from it.
    BaseObject text(other, "TType=UserLock\nAuthor=x\n", false);
    lock = Base::create(&text);
  }
  // The stored record under other becomes a UserLock, so p's MetaInfo no longer matches what is
  // stored: 25, and p is made inactive.
  ASSERT_TRUE(w.engine.soup()->change(p->record(), lock));
  delete lock;
  w.engine.database->commitTransaction();
  EXPECT_FALSE(p->changeObject("system", "add A=1\nadd Name=x", true));
  EXPECT_EQ(World::code(), 25);
  EXPECT_FALSE(p->GetActive());

  // A failed update at the end makes the object inactive.
  const ObjectID third = w.store(kMeta);
  DBObjectPtr q;
  ASSERT_TRUE(DBObjectPtr::Get(q, third));
  // From here the soup fails its operations, so the update that ends changeObject fails with 511
  // and the object is made inactive.
  w.useFaultySoup(0);
  EXPECT_FALSE(q->changeObject("system", "add A=1", true));
  EXPECT_EQ(World::code(), 511);
  EXPECT_FALSE(q->GetActive());
}

// ---------------------------------------------------------------------------
// Insertion, update, erasure

TEST(SoupOperationsTest, CheckAndInsertDropsTheInsertionAndVersionNames) {
  // Parent, GOid, Cost, ObjectID and Dest are always dropped on insertion; the three ZR_Version
  // lines survive only while keep_version_attributes_flag is set.
  World w;
  const std::string text =
      "TType=MetaInfo\nAuthor=anne\nParent=0x1\nGOid=x\nCost=3\nNote=keep\nZR_Version=1\nZR_"
      "VersionName=v\n"
      "ZR_VersionLabel=l\nObjectID=0x5\nDest=9\n";
  for (bool keep : {false, true}) {
    DBRequestState::current().keep_version_attributes_flag = keep;
    BaseObject bo(9, RString(text.c_str()), false);
    // Though the BaseObject carries id 9, a kNewObject object has id 0 until CheckAndInsert gives
    // it one.
    DBObjectPtr o(new ProbeObject(Base::create(&bo), DBObject::kNewObject));
    EXPECT_EQ(o->objectId().value(), 0u);
    ASSERT_TRUE(o->CheckAndInsert());
    EXPECT_EQ(World::code(), 0);
    EXPECT_TRUE(o->GetActive());
    EXPECT_NE(o->objectId().value(), 0u);
    w.engine.database->commitTransaction();
    EXPECT_EQ(w.stored(o->objectId()), keep ? "TType=MetaInfo\nAuthor=anne\nNote=keep\nZR_Version="
                                              "1\nZR_VersionName=v\nZR_VersionLabel=l\n"
                                            : "TType=MetaInfo\nAuthor=anne\nNote=keep\n");
    // An object already inserted is refused with 9.
    EXPECT_FALSE(o->CheckAndInsert());
    EXPECT_EQ(World::code(), 9);
  }
  // From a record text: made stored and parsed, id 0, inactive until inserted.
  DBObjectPtr fromText(
      new DBObject(RString("ObjectID=0x00000005\nTType=MetaInfo\nAuthor=anne\nNote=x\n")));
  EXPECT_EQ(fromText->objectId().value(), 0u);
  EXPECT_FALSE(fromText->GetActive());
  EXPECT_EQ(str(fromText->record()->className()), "MetaInfo");
  ASSERT_TRUE(fromText->CheckAndInsert());
  w.engine.database->commitTransaction();
  EXPECT_EQ(w.stored(fromText->objectId()), "TType=MetaInfo\nAuthor=anne\nNote=x\n");

  // The write stop flag refuses the insertion with 18 and the object stays inactive with id 0.
  DBRequestState::current().write_stop_flag = true;
  BaseObject bo(0, "TType=MetaInfo\n", false);
  DBObjectPtr o(new ProbeObject(Base::create(&bo), DBObject::kNewObject));
  EXPECT_FALSE(o->CheckAndInsert());
  EXPECT_EQ(World::code(), 18);
  EXPECT_FALSE(o->GetActive());
}

// update checks in order: the write stop flag (18), then the stored record (8 when the soup has no
// such id), then the soup operation (511, the object kept active), and an inactive object is
// refused with 18.
TEST(SoupOperationsTest, UpdateReadsTheStoredRecordFirstAndReportsARefusal) {
  World w;
  const ObjectID id = w.store(kMeta);
  DBObjectPtr o;
  ASSERT_TRUE(DBObjectPtr::Get(o, id));
  DBRequestState::current().write_stop_flag = true;
  EXPECT_FALSE(o->update());
  EXPECT_EQ(World::code(), 18);
  DBRequestState::current().write_stop_flag = false;

  DBObjectPtr ghost = probe(kMeta, 4242);  // active, but the soup has no 4242
  EXPECT_FALSE(ghost->update());
  EXPECT_EQ(World::code(), 8);

  w.useFaultySoup(0);
  EXPECT_FALSE(o->update());
  EXPECT_EQ(World::code(), 511);
  EXPECT_TRUE(o->GetActive());

  ProbeObject::of(o)->deactivate();
  EXPECT_FALSE(o->update());
  EXPECT_EQ(World::code(), 18);
}

TEST(SoupOperationsTest, EraseRefusesTheInstalledObjectsAndLeavesTheMap) {
  World w;
  // Ids 0 to 3 are never erased: code 1, the object still active, and nothing asked of the soup.
  for (uint32_t id = 0; id <= 3; ++id) {
    DBObjectPtr installed = probe(kMeta, id);
    World::setCode(0);
    EXPECT_FALSE(installed->Erase()) << id;
    EXPECT_EQ(World::code(), 1);
    EXPECT_TRUE(installed->GetActive());
  }
  // Only ids[3] is used; the vector is sized so index 3 exists.
  std::vector<ObjectID> ids(4);
  ids[3] = w.store(kMeta);
  ASSERT_GT(ids[3].value(), 3u);
  DBObjectPtr o;
  ASSERT_TRUE(DBObjectPtr::Get(o, ids[3]));
  // Erase clears the lock holder, deactivates the object and removes it from the object cache map;
  // a second Erase on the inactive object does nothing, not even write the code.
  o->setLockHolder(3);
  ASSERT_TRUE(o->Erase());
  EXPECT_FALSE(o->GetActive());
  EXPECT_EQ(o->lockHolder(), 0u);
  EXPECT_FALSE(DBObjectCache::instance().isMapped(ids[3]));
  World::setCode(66);
  EXPECT_FALSE(o->Erase());  // inactive: the code stays
  EXPECT_EQ(World::code(), 66);
  w.engine.database->commitTransaction();
  EXPECT_EQ(w.stored(ids[3]), "");
}

// ---------------------------------------------------------------------------
// Duplication

TEST(DuplicateTest, TheTemplateOfADocumentAndOfOtherObjects) {
  World w;
  DBRequestState::current().effective_user = "carl";
  const ObjectID doc = w.store(
      "TType=LinkDest\nAuthor=anne\nTitle=en:Report\nTLinkDest=CollMember\nTCollMember="
      "Document\nName=report\n"
      "TDocument=text/html\nPath=/a\nPath=/"
      "b\nZR_VersionName=v1\nZR_VersionLabel=l\nTimeCreated=2001/01/01 "
      "00:00:00\n");
  DBObjectPtr o;
  ASSERT_TRUE(DBObjectPtr::Get(o, doc));
  DBAccessCache cache;
  const RStringSet none;
  // With the last argument false the copy's Author becomes the duplicating user carl; with true
  // the original author anne is kept.
  const ObjectID copy = o->duplicate("", cache, 1, "carl", none, none, false);
  ASSERT_NE(copy.value(), 0u);
  EXPECT_NE(copy, doc);
  const ObjectID kept = o->duplicate("", cache, 1, "carl", none, none, true);
  ASSERT_NE(kept.value(), 0u);
  w.engine.database->commitTransaction();
  const std::string c = w.stored(copy), k = w.stored(kept);
  EXPECT_NE(c.find("Author=carl\n"), std::string::npos) << c;
  EXPECT_NE(k.find("Author=anne\n"), std::string::npos) << k;
  // For a document copy each Path line becomes Path=DUPLICATE, one per original line, while the
  // version lines, Name and TimeCreated are dropped and Title stays.
  for (const std::string& t : {c, k}) {
    EXPECT_EQ(t.find("Path=/"), std::string::npos) << t;
    EXPECT_NE(t.find("Path=DUPLICATE\nPath=DUPLICATE\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("ZR_Version"), std::string::npos) << t;
    EXPECT_EQ(t.find("Name=report"), std::string::npos) << t;
    EXPECT_EQ(t.find("TimeCreated"), std::string::npos) << t;
    EXPECT_NE(t.find("Title=en:Report\n"), std::string::npos) << t;
  }

  // Not a document: Path lines stay.
  const ObjectID meta = w.store("TType=MetaInfo\nAuthor=anne\nPath=/x\n");
  ASSERT_TRUE(DBObjectPtr::Get(o, meta));
  // A MetaInfo copy keeps its Path lines and the other fields, with only the author replaced.
  const ObjectID metaCopy = o->duplicate("", cache, 1, "carl", none, none, false);
  w.engine.database->commitTransaction();
  EXPECT_EQ(w.stored(metaCopy), "TType=MetaInfo\nAuthor=carl\nPath=/x\n");

  // Nothing stored: 8; a class without a constructor: 25.
  DBObjectPtr ghost = probe(kMeta, 4242);
  EXPECT_EQ(ghost->duplicate("", cache, 1, "carl", none, none, false).value(), 0u);
  EXPECT_EQ(World::code(), 8);
  const ObjectID plain = w.store("TType=LinkDest\nAuthor=anne\n");
  ASSERT_TRUE(DBObjectPtr::Get(o, plain));
  EXPECT_EQ(o->duplicate("", cache, 1, "carl", none, none, false).value(), 0u);
  EXPECT_EQ(World::code(), 25);
}

TEST(DuplicateTest, TheTraceWritesTheTemplateWithoutThePassword) {
  World w;
  // The password is built at run time from the address of w, so a match in the trace cannot come
  // from a fixed text written elsewhere.
  const std::string secret = "pw" + std::to_string(reinterpret_cast<uintptr_t>(&w) % 100000) + "x";
  const ObjectID id = w.store("TType=MetaInfo\nAuthor=anne\nPasswd=" + secret + "\n");
  DBObjectPtr o;
  ASSERT_TRUE(DBObjectPtr::Get(o, id));
  DBAccessCache cache;
  std::string trace;
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    EXPECT_NE(o->duplicate("", cache, 1, "system", RStringSet(), RStringSet(), true).value(), 0u);
    trace = err.text();
  }
  // At verbose level 1 the trace holds the method name, a template header with ObjectID 0 and a
  // Size line, the record text and a closing rule; the Passwd field name appears but its value
  // never does.
  EXPECT_NE(trace.find("DBObject::duplicate()\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("------- object template from database ---\nObjectID=0x00000000\nSize=0x"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("TType=MetaInfo\nAuthor=anne\nPasswd="), std::string::npos) << trace;
  EXPECT_NE(trace.find("\n-----------------\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Passwd="), std::string::npos) << trace;
  EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
}

// ---------------------------------------------------------------------------
// User locks, the log line, related ids

TEST(UserLockTest, LoadedOnceAndAgainAfterAReset) {
  // The user lock state is loaded at the first query and kept: a lock stored afterwards stays
  // unseen until resetUserLock reloads it, and an erased lock is still reported until the next
  // reset.
  World w;
  const ObjectID id = w.store(kMeta);
  DBObjectPtr o;
  ASSERT_TRUE(DBObjectPtr::Get(o, id));
  EXPECT_FALSE(o->hasUserLock());
  const ObjectID lock =
      w.store("TType=UserLock\nAuthor=anne\nZR_LockedObject=" + str(id.toString()) + "\n");
  EXPECT_FALSE(o->hasUserLock());  // the state was loaded before the lock was made
  o->resetUserLock();
  EXPECT_TRUE(o->hasUserLock());
  // A lock blocks every user but its author: bob is locked out, anne is not.
  EXPECT_TRUE(o->isUserLocked("bob"));
  EXPECT_FALSE(o->isUserLocked("anne"));

  std::string trace;
  {
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    o->resetUserLock();
    EXPECT_TRUE(o->isUserLocked("bob"));
    trace = err.text();
  }
  EXPECT_NE(trace.find("DBObject::isUserLocked(const RString& user)\n"), std::string::npos)
      << trace;
  // The trace gives the number of locks and the id of the first, then the lock owner and the
  // active user.
  EXPECT_NE(trace.find("  #USERLOCKs: 1; FIRST: " + str(lock.toString()) + "\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("  Lock Owner: anne\n  Active User: bob\n...object is user locked\n"),
            std::string::npos)
      << trace;

  DBObjectPtr l;
  ASSERT_TRUE(DBObjectPtr::Get(l, lock));
  ASSERT_TRUE(l->Erase());
  w.engine.database->commitTransaction();
  EXPECT_TRUE(o->isUserLocked("bob"));
  o->resetUserLock();
  EXPECT_FALSE(o->isUserLocked("bob"));
  EXPECT_FALSE(o->hasUserLock());
}

TEST(LogRequestTest, OneLineWhateverTheVerboseFlag) {
  World w;
  DBRequestState::current().current_reader_id = 0x2a;
  // Each logRequest call writes exactly one line at either verbose level: tag, reader id, current
  // time, value, each as eight hex digits.
  for (int verbose : {0, 1}) {
    zrtest::VerboseScope v(verbose);
    zrtest::StderrCapture err;
    const time_t before = ::time(nullptr);
    DBObject::logRequest("EUSR", 7);
    DBObject::logRequest("ESER", 0xfedcba98);
    const time_t after = ::time(nullptr);
    const std::string text = err.text();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("EUSR 0x0000002a 0x([0-9a-f]{8}) 0x00000007\n"
                                            "ESER 0x0000002a 0x[0-9a-f]{8} 0xfedcba98\n")))
        << text;
    // The time field parsed from the first line must lie between the two times taken around the
    // calls.
    const long t = std::stol(m[1].str(), nullptr, 16);
    EXPECT_GE(t, static_cast<long>(before));
    EXPECT_LE(t, static_cast<long>(after));
  }
}

// For an id no object has, addRelatedObjects prints a not-found line with the id in hex (100 as
// 0x00000064) and collects every other id from hierarchy and hyperlink rows that name it, in
// ascending order, without the id itself, without the 0 of the link (610, gone, 0) and without the
// unrelated link 999/998/997.
TEST(RelatedObjectsTest, TheRowsThatStillNameAVanishedId) {
  World w;
  const ObjectID gone = 100;
  DBHierarchyManager& h = *w.engine.hierarchy;
  DBHyperlinkManager& l = *w.engine.hyperlinks;
  ASSERT_TRUE(h.insertCollection(gone, 2, true));
  ASSERT_TRUE(h.insertCollection(101, gone, true));
  ASSERT_TRUE(h.insertDocument(102, gone));
  ASSERT_TRUE(h.insertDocument(gone, 103));
  ASSERT_TRUE(l.insertAnchor(gone, 200));
  ASSERT_TRUE(l.insertAnchor(300, gone));
  ASSERT_TRUE(l.insertLink(gone, 400, 500));
  ASSERT_TRUE(l.insertLink(600, gone, 700));
  ASSERT_TRUE(l.insertLink(610, gone, 0));
  ASSERT_TRUE(l.insertLink(800, 900, gone));
  ASSERT_TRUE(l.insertLink(999, 998, 997));
  w.engine.database->commitTransaction();
  ObjIdArray out;
  std::string err;
  {
    zrtest::StderrCapture capture;
    DBObject::addRelatedObjects(gone, out);
    err = capture.text();
  }
  EXPECT_EQ(err, "[OBJ::NOT_FOUND: 0x00000064]\n");
  std::vector<uint32_t> ids;
  for (int32_t i = 0; i < out.count(); ++i) ids.push_back(out[i].value());
  EXPECT_EQ(ids,
            (std::vector<uint32_t>{2, 101, 102, 103, 200, 300, 400, 500, 600, 610, 700, 800, 900}));

  // An id that names an object: its own related objects (none for a probe).
  const ObjectID id = w.store(kMeta);
  ObjIdArray mine;
  DBObject::addRelatedObjects(id, mine);
  EXPECT_EQ(mine.count(), 0);
}

}  // namespace
