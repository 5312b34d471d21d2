/*
 * Exercises the BSD_DB wrapper and its BSD_Hash subclass against real files in a per-test
 * temporary directory. It covers puts, gets and deletes, cursor walks with first/next/seq,
 * reopening after close, failed opens, hash and btree parameter blocks, verbose logging,
 * reference-counted destruction and fatal assertions on misuse. Helpers wrap std::strings as
 * BSD_DBT records without copying them, so each string must outlive every call that uses its
 * record. The tests rely on a three-way answer: 0 for success, 1 for a miss or an already existing
 * key, and -1 for a failure, seen with error() non-zero. Where the db5.3 command-line tools are
 * installed in /usr/bin, the written files are also checked with them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "common/bsd-db/bsd-db.h"
#include "common/utils/zrassert.h"
#include "kit/capture.h"
#include "kit/child.h"

namespace {

// Every writable file in these tests is opened with this value, so each file is created on first
// use inside the test's temporary directory.
const int kRdWrCreate = O_RDWR | O_CREAT;  // decimal 66 on this system

// The record points into s's own buffer rather than a copy, so it is valid only while s lives and
// is unchanged. The const_cast exists only to fill the struct's non-const data pointer.
BSD_DBT rec(const std::string& s) {
  BSD_DBT r;
  r.data = const_cast<char*>(s.data());
  r.size = s.size();
  return r;
}

// Copies exactly size bytes, so embedded NUL and 0xff bytes survive and a size-0 record gives an
// empty string, as EmptyWalkAndEmptyValues needs.
std::string text(const BSD_DBT& r) { return std::string(static_cast<const char*>(r.data), r.size); }

// Looks only in /usr/bin and checks the execute bit, so a tool installed elsewhere on the PATH
// still makes the dependent check skip.
bool toolExists(const char* name) {
  std::string path = std::string("/usr/bin/") + name;
  return access(path.c_str(), X_OK) == 0;
}

// Runs a command and returns its standard output; status gets the exit code.
std::string run(const std::string& cmd, int& status) {
  std::string out;
  status = zrtest::runShell(cmd, &out);
  return out;
}

class BsdDbTest : public ::testing::Test {
 protected:
  // Each test fixture owns its own TempDir, so fixed names like a.db never collide between tests.
  std::string file(const char* name) const { return dir_.path() + "/" + name; }
  zrtest::TempDir dir_;
};

TEST_F(BsdDbTest, PutGetDeleteOnAHashFile) {
  BSD_Hash db(file("a.db").c_str(), kRdWrCreate, 0600, nullptr);
  ASSERT_TRUE(db.isOpen());
  EXPECT_EQ(db.error(), 0);

  std::string k1 = "alpha", v1 = "one", v1b = "uno", k2 = "beta", v2 = "two", missing = "gamma";
  // put with kNoOverwrite and putUnique both answer 1 on an existing key (here and in the
  // resource-file test), while putOver and flags 0 replace the value.
  EXPECT_EQ(db.put(rec(k1), rec(v1), BSD_DB::kNoOverwrite), 0);
  EXPECT_EQ(db.putOver(rec(k2), rec(v2)), 0);

  BSD_DBT out = {nullptr, 0};
  ASSERT_EQ(db.get(rec(k1), out, 0), 0);
  EXPECT_EQ(text(out), v1);

  // No-overwrite on an existing key answers 1 and keeps the old data.
  EXPECT_EQ(db.putUnique(rec(k1), rec(v1b)), 1);
  ASSERT_EQ(db.get(rec(k1), out, 0), 0);
  EXPECT_EQ(text(out), v1);
  // Flags 0 replace it.
  EXPECT_EQ(db.put(rec(k1), rec(v1b), 0), 0);
  ASSERT_EQ(db.get(rec(k1), out, 0), 0);
  EXPECT_EQ(text(out), v1b);

  // Misses answer 1 and leave the error untouched.
  EXPECT_EQ(db.get(rec(missing), out, 0), 1);
  EXPECT_EQ(db.delKey(rec(missing)), 1);
  EXPECT_EQ(db.error(), 0);

  // Deleting an existing key answers 0, and the following get on it answers 1, the same as for a
  // key that was never stored.
  EXPECT_EQ(db.delKey(rec(k2)), 0);
  EXPECT_EQ(db.get(rec(k2), out, 0), 1);
  EXPECT_EQ(db.syncAll(), 0);
  EXPECT_EQ(db.close(), 0);
  // After close() the object reports not open, which is what lets ReopenReadOnlyReadsBack call
  // open() again on the same object.
  EXPECT_FALSE(db.isOpen());
}

TEST_F(BsdDbTest, WalkVisitsEveryPairOnce) {
  std::map<std::string, std::string> want;
  // 500 distinct keys, each with a value built from seven times its index, e.g. key3 maps to
  // value21.
  for (int i = 0; i < 500; ++i) want["key" + std::to_string(i)] = "value" + std::to_string(i * 7);

  BSD_Hash db(file("walk.db").c_str(), kRdWrCreate, 0600, nullptr);
  ASSERT_TRUE(db.isOpen());
  for (const auto& kv : want) ASSERT_EQ(db.putUnique(rec(kv.first), rec(kv.second)), 0);

  std::map<std::string, std::string> seen;
  BSD_DBT k = {nullptr, 0}, d = {nullptr, 0};
  // first() positions the cursor and next() advances it; either answers 1 once there is no pair
  // left, which ends the loop. Hash order is unspecified, so results are compared as maps, and
  // emplace returning false catches a pair visited twice.
  for (int rc = db.first(k, d); rc == 0; rc = db.next(k, d)) {
    EXPECT_TRUE(seen.emplace(text(k), text(d)).second) << "visited twice: " << text(k);
  }
  EXPECT_EQ(seen, want);
  // Calling next() again after the end still answers 1 instead of wrapping around to the first
  // pair.
  EXPECT_EQ(db.next(k, d), 1);

  // Deleting at the cursor while walking empties the file.
  for (int rc = db.first(k, d); rc == 0; rc = db.next(k, d)) ASSERT_EQ(db.delAtCursor(), 0);
  EXPECT_EQ(db.first(k, d), 1);
}

TEST_F(BsdDbTest, EmptyWalkAndEmptyValues) {
  BSD_Hash db(file("e.db").c_str(), kRdWrCreate, 0600, nullptr);
  ASSERT_TRUE(db.isOpen());
  BSD_DBT k = {nullptr, 0}, d = {nullptr, 0};
  // On an empty file first() itself answers 1, so a walk loop runs zero times.
  EXPECT_EQ(db.first(k, d), 1);

  std::string key = "k", empty;
  // The explicit length 4 keeps the embedded NUL; built from the literal alone, the string would
  // stop at it.
  std::string binary("a\0b\xff", 4);
  EXPECT_EQ(db.putOver(rec(key), rec(empty)), 0);
  EXPECT_EQ(db.putOver(rec(binary), rec(binary)), 0);
  ASSERT_EQ(db.get(rec(key), d, 0), 0);
  // An empty value is found (answer 0) with size 0, which is distinct from a miss, which answers
  // 1.
  EXPECT_EQ(d.size, 0u);
  ASSERT_EQ(db.get(rec(binary), d, 0), 0);
  EXPECT_EQ(text(d), binary);
}

TEST_F(BsdDbTest, ReopenReadOnlyReadsBack) {
  std::string path = file("ro.db");
  std::string key = "persist", value = "across close";
  {
    // The inner scope makes the writer go away before the same path is opened again read-only.
    BSD_Hash db(path.c_str(), kRdWrCreate, 0600, nullptr);
    ASSERT_TRUE(db.isOpen());
    ASSERT_EQ(db.putOver(rec(key), rec(value)), 0);
  }  // destruction closes and flushes

  // Default construction opens nothing. open() then answers 0 on success, whereas the constructor
  // form reports only through isOpen() and error().
  BSD_Hash db;
  EXPECT_FALSE(db.isOpen());
  ASSERT_EQ(db.open(path.c_str(), O_RDONLY, 0660, nullptr), 0);
  BSD_DBT out = {nullptr, 0};
  ASSERT_EQ(db.get(rec(key), out, 0), 0);
  EXPECT_EQ(text(out), value);

  // Writing through a read-only handle fails with the error kept.
  std::string other = "other";
  {
    zrtest::StderrCapture libraryNote;  // the library prints its own complaint
    EXPECT_EQ(db.putOver(rec(other), rec(other)), -1);
  }
  // The error from the failed put is still readable after the call returns and the capture block
  // has ended.
  EXPECT_NE(db.error(), 0);

  // Closed and reopened on the same object.
  EXPECT_EQ(db.close(), 0);
  ASSERT_EQ(db.open(path.c_str(), O_RDONLY, 0660, nullptr), 0);
  // This answers 1, not 0, because the rejected put stored nothing.
  EXPECT_EQ(db.get(rec(other), out, 0), 1);
}

TEST_F(BsdDbTest, OpenFailuresKeepTheError) {
  BSD_Hash db(file("missing.db").c_str(), O_RDONLY, 0660, nullptr);
  EXPECT_FALSE(db.isOpen());
  // A failed constructor open leaves the object closed, with error() holding the errno value, here
  // ENOENT for the missing file.
  EXPECT_EQ(db.error(), ENOENT);

  BSD_DB other;
  // The base class takes the access method explicitly. A path under a directory that does not
  // exist fails even with O_CREAT.
  EXPECT_EQ(other.open(file("no/such/dir.db").c_str(), kRdWrCreate, 0600, BSD_DB::kHash, nullptr),
            -1);
  EXPECT_FALSE(other.isOpen());
  EXPECT_NE(other.error(), 0);
}

TEST_F(BsdDbTest, HashParametersReachTheLibrary) {
  BSD_HashInfo info;
  // A fresh BSD_HashInfo starts zeroed, and block() is the address of params itself, so field
  // changes made below are what the constructor gets.
  EXPECT_EQ(info.params.bsize, 0u);
  EXPECT_EQ(info.params.hash, nullptr);
  EXPECT_EQ(info.block(), &info.params);
  info.params.bsize = 512;
  info.params.nelem = 1000;
  BSD_DB db(file("p.db").c_str(), kRdWrCreate, 0600, BSD_DB::kHash, &info);
  ASSERT_TRUE(db.isOpen());
  std::string k = "k";
  EXPECT_EQ(db.putOver(rec(k), rec(k)), 0);
  EXPECT_EQ(db.close(), 0);

  int status = 0;
  // The file is already written and closed at this point, so a missing tool skips only the
  // external page-size check.
  if (!toolExists("db5.3_stat")) GTEST_SKIP() << "db5.3_stat not installed";
  std::string out = run("/usr/bin/db5.3_stat -d '" + file("p.db") + "' 2>&1", status);
  ASSERT_EQ(status, 0) << out;
  // The stat tool prints the page size as a number, a tab and a label; finding 512 there shows
  // that bsize got through to the file.
  EXPECT_NE(out.find("512\tUnderlying database page size"), std::string::npos) << out;
}

// Descending byte order, to show that the comparison reaches the library.
int reverseOrder(const BSD_DBT* a, const BSD_DBT* b) {
  // Compares the shared prefix with the arguments swapped, then ranks the longer key first.
  // Example: a="ab", b="a" gives an equal prefix and a longer a, so the result is -1 and "ab"
  // sorts before "a".
  size_t n = a->size < b->size ? a->size : b->size;
  int r = std::memcmp(b->data, a->data, n);
  if (r != 0) return r;
  return a->size == b->size ? 0 : (a->size > b->size ? -1 : 1);
}

TEST_F(BsdDbTest, BtreeParametersReachTheLibrary) {
  BSD_BtreeInfo info;
  EXPECT_EQ(info.params.flags, 0u);
  EXPECT_EQ(info.params.compare, nullptr);
  EXPECT_EQ(info.block(), &info.params);
  // kDup makes a second putOver on key b add a record instead of replacing the old one.
  info.params.flags = BSD_BtreeParams::kDup;
  info.params.cachesize = 262144;
  info.params.compare = reverseOrder;
  BSD_DB db(file("b.db").c_str(), kRdWrCreate, 0600, BSD_DB::kBTree, &info);
  ASSERT_TRUE(db.isOpen());
  std::string a = "a", b = "b", c = "c", one = "1", two = "2";
  for (const std::string* k : {&b, &a, &c}) ASSERT_EQ(db.putOver(rec(*k), rec(one)), 0);
  ASSERT_EQ(db.putOver(rec(b), rec(two)), 0);  // a duplicate, not a replacement

  std::string walk;
  BSD_DBT k = {nullptr, 0}, d = {nullptr, 0};
  for (int rc = db.first(k, d); rc == 0; rc = db.next(k, d)) walk += text(k) + text(d) + " ";
  // Under reverseOrder the walk runs c, b, a, and the two duplicates of b come out in the order
  // they were put.
  EXPECT_EQ(walk, "c1 b1 b2 a1 ");
  // The last entry and a cursor placed at the first key not before "b".
  ASSERT_EQ(db.seq(k, d, BSD_DB::kLast), 0);
  EXPECT_EQ(text(k), "a");
  BSD_DBT at = rec(b);
  // kCursor takes the key in at as the search key and rewrites at with the key it finds. With an
  // exact "b" it lands on the first duplicate, giving b1.
  ASSERT_EQ(db.seq(at, d, BSD_DB::kCursor), 0);
  EXPECT_EQ(text(at) + text(d), "b1");
  EXPECT_EQ(db.close(), 0);
}

TEST_F(BsdDbTest, VerboseLogsFailuresOnly) {
  std::string path = file("v.db");
  // Verbosity 1 turns on the wrapper's messages for this test, and the capture collects all of
  // them so the whole text can be compared at once.
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  {
    BSD_Hash db(path.c_str(), kRdWrCreate, 0600, nullptr);
    ASSERT_TRUE(db.isOpen());
    std::string k = "k", missing = "m";
    BSD_DBT out = {nullptr, 0}, k2 = {nullptr, 0};
    EXPECT_EQ(db.putOver(rec(k), rec(k)), 0);
    EXPECT_EQ(db.get(rec(k), out, 0), 0);
    // This is checked before the misses, so any output at this point could only come from the
    // successful put or get.
    EXPECT_EQ(err.text(), "");  // nothing for successful calls
    EXPECT_EQ(db.putUnique(rec(k), rec(k)), 1);
    EXPECT_EQ(db.get(rec(missing), out, 0), 1);
    EXPECT_EQ(db.delKey(rec(missing)), 1);
    EXPECT_EQ(db.first(k2, out), 0);
    // The file holds only k, so next() after first() answers 1 and logs the end-of-entries line.
    EXPECT_EQ(db.next(k2, out), 1);
  }
  // Constructed after the inner block, so its open failure line comes last. The answers of 1 above
  // are logged too, each with its own fixed text.
  BSD_Hash bad(file("nope.db").c_str(), O_RDONLY, 0660, nullptr);
  EXPECT_EQ(err.text(),
            "BSD_DB::put(): key already exists\n"
            "BSD_DB::get(): not found\n"
            "BSD_DB::del(): not found\n"
            "BSD_DB::seq(): no more entries\n"
            "BSD_DB::open(): dbopen() failed (" +
                std::to_string(ENOENT) + ")\n");
}

TEST_F(BsdDbTest, QuietWithoutVerbose) {
  // With verbosity 0, neither the failed open nor the miss below writes anything to stderr.
  zrtest::VerboseScope quiet(0);
  zrtest::StderrCapture err;
  BSD_Hash bad(file("nope.db").c_str(), O_RDONLY, 0660, nullptr);
  BSD_Hash db(file("q.db").c_str(), kRdWrCreate, 0600, nullptr);
  std::string missing = "m";
  BSD_DBT out = {nullptr, 0};
  EXPECT_EQ(db.get(rec(missing), out, 0), 1);
  EXPECT_EQ(err.text(), "");
}

// The way the message resource files use the class: written with
// read-write+create and no-overwrite puts, read back read-only with 0660.
// The file is then checked with the library's own tools.
TEST_F(BsdDbTest, MessageResourceFileReadableByLibraryTools) {
  // Pins the numeric value that the writer below passes as a plain literal instead of the named
  // constant.
  ASSERT_EQ(kRdWrCreate, 66);
  std::string path = file("messages.db");
  std::map<std::string, std::string> msgs = {
      {"HELLO", "Hello, world"}, {"BYE", "Good bye"}, {"ERR_42", "Something failed: %s"}};
  {
    BSD_Hash w(path.c_str(), 66, 0660, nullptr);
    ASSERT_TRUE(w.isOpen());
    for (const auto& m : msgs)
      ASSERT_EQ(w.put(rec(m.first), rec(m.second), BSD_DB::kNoOverwrite), 0);
    std::string again = "HELLO", other = "changed";
    // The repeated key answers 1, and the dump check at the end shows that "changed" never reached
    // the file.
    EXPECT_EQ(w.put(rec(again), rec(other), BSD_DB::kNoOverwrite), 1);
    ASSERT_EQ(w.close(), 0);
  }
  {
    // Every message is read back through a separate read-only handle, opened only after the writer
    // has closed.
    BSD_Hash r(path.c_str(), O_RDONLY, 432, nullptr);
    ASSERT_TRUE(r.isOpen());
    for (const auto& m : msgs) {
      BSD_DBT out = {nullptr, 0};
      ASSERT_EQ(r.get(rec(m.first), out, 0), 0);
      EXPECT_EQ(text(out), m.second);
    }
  }

  if (!toolExists("db5.3_verify") || !toolExists("db5.3_dump")) {
    GTEST_SKIP() << "db5.3_verify / db5.3_dump not installed";
  }
  int status = -1;
  // stderr is merged into the captured output, so the verifier's reasons appear in the failure
  // message.
  std::string out = run("/usr/bin/db5.3_verify '" + path + "' 2>&1", status);
  EXPECT_EQ(status, 0) << out;

  out = run("/usr/bin/db5.3_dump -p '" + path + "' 2>&1", status);
  ASSERT_EQ(status, 0) << out;
  // The dump header names the access method, so type=hash shows that BSD_Hash produced a
  // hash-format file.
  EXPECT_NE(out.find("type=hash"), std::string::npos) << out;
  for (const auto& m : msgs) {
    // Printable dump: each key and value on its own line with one leading blank.
    EXPECT_NE(out.find("\n " + m.first + "\n " + m.second + "\n"), std::string::npos) << m.first;
  }
  // The value rejected by the no-overwrite put must not appear anywhere in the dump.
  EXPECT_EQ(out.find("changed"), std::string::npos);
}

TEST_F(BsdDbTest, DestructionClosesOpenFileOnly) {
  std::string path = file("d.db");
  BSD_Hash* db = new BSD_Hash(path.c_str(), kRdWrCreate, 0600, nullptr);
  std::string k = "k";
  ASSERT_EQ(db->putOver(rec(k), rec(k)), 0);
  db->ref();
  db->unref();  // last reference: closes and flushes

  BSD_Hash closed;  // destroyed without a file: nothing to do
  // Finding k through a fresh read-only handle shows that the unref above closed the file with its
  // data written.
  BSD_Hash reread(path.c_str(), O_RDONLY, 0660, nullptr);
  BSD_DBT out = {nullptr, 0};
  EXPECT_EQ(reread.get(rec(k), out, 0), 0);
}

TEST_F(BsdDbTest, MisuseIsFatal) {
  std::string path = file("f.db");
  // Each death block runs in a child process. The anchored regex must match the whole assertion
  // line, with the function, the message and the source tag exact and any line number.
  EXPECT_DEATH(
      {
        BSD_Hash db(path.c_str(), kRdWrCreate, 0600, nullptr);
        db.open(path.c_str(), kRdWrCreate, 0600, nullptr);
      },
      "^Orbelline assertion failed: BSD_DB::open\\(\\): already opened; "
      "file: src/common/bsd-db/bsd-db; line: [0-9]+\n$");
  // Closing an object that was never opened is fatal, unlike simply destroying it as
  // DestructionClosesOpenFileOnly does.
  EXPECT_DEATH(
      {
        BSD_Hash db;
        db.close();
      },
      "^Orbelline assertion failed: BSD_DB::close\\(\\): not yet initialized; "
      "file: src/common/bsd-db/bsd-db; line: [0-9]+\n$");
}

}  // namespace
