// The database engine's core: status values and files, the native core, the
// transaction log's records, crash recovery on logs built with the log class
// itself, and the start procedure. Everything that touches the working
// directory or may end the process runs in a child (runInChild) that
// changes into a fresh temporary database directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "kit/capture.h"
#include "kit/child.h"
#include "server/lumastore/dbnativedatabasecore.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbserverengine.h"
#include "server/lumastore/dbstart.h"
#include "server/lumastore/dbstatus.h"
#include "server/lumastore/recordclasses.h"
#include "server/lumastore/rsvlog.h"
#include "server/lumastore/storage/dbconst.h"
#include "server/lumastore/svlog.h"

namespace {

using zrtest::readFile;
using zrtest::runInChild;
using zrtest::StderrCapture;
using zrtest::TempDir;
using zrtest::writeFile;

// True when anything exists at path, going by access() with F_OK, so a dangling symlink counts as
// absent; used by the parent to look into a child's database directory after the child has ended.
bool present(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Runs body in a child whose working directory is dir + "/db" (made first:
// the parent of a database directory is the test's own).
int inDatabase(const std::string& dir, const std::function<int()>& body) {
  ::mkdir((dir + "/db").c_str(), 0755);
  // The child's exit status is what the caller compares, so body's return value, a CHILD_CHECK
  // failure or a code the engine exits with all come back here as one int; 90 marks a failed
  // chdir.
  return runInChild([&] {
    if (::chdir((dir + "/db").c_str()) != 0) return 90;
    DbConst::enableStopLists("false");
    return body();
  });
}

// A new database made by one start, left closed with "DBOK".
int makeDatabase() {
  // Builds the core on the stack and registers it as the instance before startDatabase, which gets
  // no core argument; the child then exits with 0 unless the start ended the process with its own
  // code.
  DBObjectPtr::Init();
  DBNativeDatabaseCore core("lumastore");
  DBDatabaseCore::setInstance(&core);
  startDatabase(nullptr);
  return 0;
}

// The log's records as od prints 20-byte records of big-endian words.
std::string odOf(const std::string& path) {
  std::string out;
  // -A n drops the offset column and -w20 puts each 20-byte record on one line; -v keeps identical
  // lines rather than folding them into a '*', so repeated end records still show once each.
  zrtest::runShell("od -A n -t x4 --endian=big -w20 -v '" + path + "'", &out);
  return out;
}

// A core whose sync only counts: what the log calls before an end record.
class CountingCore : public DBNativeDatabaseCore {
 public:
  // Same database name as the real core, so status and flag files resolve as they would in
  // production; only sync() differs.
  CountingCore() : DBNativeDatabaseCore("lumastore") {}
  // Returns true so the log goes on writing as if the data had reached disk; the count lets a test
  // check exactly when the log asked for a sync.
  bool sync() override {
    ++syncs;
    return true;
  }
  int syncs = 0;
};

// ---------------------------------------------------------------------------
// Status values and files

TEST(DBStatusTest, NamesReadAndWriteExactly) {
  // Each case gives the file text, whether read() should succeed, and the value status holds
  // afterwards: a rejected text leaves 0, not the 7 it started with.
  struct Case {
    const char* text;
    bool reads;
    int32_t value;
  } cases[] = {{"DB_ONLINE", true, 2}, {"DB_ONLINE\n", false, 0},
               {"DB_SETUP", true, 10}, {"db_online", false, 0},
               {"", false, 0},         {"DB_UNKOWN", false, 0}};
  TempDir tmp;
  for (const Case& c : cases) {
    writeFile(tmp.path() + "/s.sta", c.text);
    DBStatus status(7);
    DBStatusFile file(RString((tmp.path() + "/s.sta").c_str()));
    // Only the exact upper-case name with no trailing newline reads; empty text and the misspelt
    // name both fail.
    EXPECT_EQ(file.read(status), c.reads) << c.text;
    EXPECT_EQ(status.value(), c.value) << c.text;
  }
  // Value 0 prints as DB_UNKNOWN, while 11 and -1, outside the named values, print the other
  // spelling, which read() rejects, as the last case above shows.
  EXPECT_STREQ(DBStatus(0).toString().chars(), "DB_UNKNOWN");
  EXPECT_STREQ(DBStatus(11).toString().chars(), "DB_UNKOWN");
  EXPECT_STREQ(DBStatus(-1).toString().chars(), "DB_UNKOWN");
  DBStatusFile file(RString((tmp.path() + "/w.sta").c_str()));
  ASSERT_TRUE(file.write(DBStatus(4)));
  // write() puts the bare name with no newline, the same form read() accepts.
  EXPECT_EQ(readFile(tmp.path() + "/w.sta"), "DB_REORG");
  DBStatus unchanged(3);
  DBStatusFile missing(RString((tmp.path() + "/none.sta").c_str()));
  // A missing file fails without touching the value, so 3 survives, unlike a present but
  // unreadable file, which leaves 0.
  EXPECT_FALSE(missing.read(unchanged));
  EXPECT_EQ(unchanged.value(), 3);
}

// ---------------------------------------------------------------------------
// The native core

TEST(DBNativeCoreTest, NamesFactoriesAndFlagFiles) {
  TempDir tmp;
  EXPECT_EQ(
      inDatabase(tmp.path(),
                 [] {
                   DBNativeDatabaseCore core("lumastore");
                   CHILD_CHECK(core.kindName() == "Native");
                   // Lookups are by exact, case-sensitive name and by kind: a table name is not a
                   // soup, a soup name is not a table, and a lower-case table name finds nothing.
                   CHILD_CHECK(!core.getSoup("ZRContainerTable").ok());
                   CHILD_CHECK(!core.getTable("ZRObjectSoup").ok());
                   CHILD_CHECK(!core.getTable("zrcontainertable").ok());
                   CHILD_CHECK(core.getTable("ZRConfigurationTable").ok());
                   // The status file path is relative, so it lands in the working directory the
                   // child changed into.
                   CHILD_CHECK(std::string(core.statusFile()->path().chars()) == "lumastore.sta");
                   // With no DBUPGRADE present the remove reports false; DBOK below behaves the
                   // other way.
                   CHILD_CHECK(!core.removeDBUPGRADE());
                   ::umask(022);
                   int fd = ::open("DBUPGRADE", O_WRONLY | O_CREAT, 0644);
                   CHILD_CHECK(fd >= 0 && ::write(fd, "x", 1) == 1 && ::close(fd) == 0);
                   CHILD_CHECK(core.createDBUPGRADE() && core.hasDBUPGRADE());
                   struct stat st;
                   // createDBUPGRADE over an existing one-byte file leaves it empty, so creation
                   // truncates rather than keeping old content.
                   CHILD_CHECK(::stat("DBUPGRADE", &st) == 0 && st.st_size == 0);
                   CHILD_CHECK(core.removeDBUPGRADE() && !core.hasDBUPGRADE());
                   CHILD_CHECK(core.removeDBOK() && !core.hasDBOK());  // absent counts as removed
                   CHILD_CHECK(core.createDBOK() && core.hasDBOK());
                   CHILD_CHECK(::stat("DBOK", &st) == 0 && (st.st_mode & 0777) == 0644);
                   CHILD_CHECK(core.removeDBOK() && !core.hasDBOK());
                   return 0;
                 }),
      0);
}

TEST(DBNativeCoreTest, CreateDirectoriesStopsAtTheFirstItCannotMake) {
  TempDir tmp;
  EXPECT_EQ(
      inDatabase(tmp.path(),
                 [] {
                   DBNativeDatabaseCore core("lumastore");
                   // A regular file named soups makes creating that directory fail, which is how
                   // the stop point is chosen.
                   int fd =
                       ::open("soups", O_WRONLY | O_CREAT, 0600);  // a plain file: not searchable
                   ::close(fd);
                   {
                     StderrCapture err;
                     CHILD_CHECK(!core.createDirectories());
                     // Directories are attempted one by one, tables before soups, with a line
                     // each; the failure is reported and nothing after it is tried.
                     CHILD_CHECK(err.text() ==
                                 "Creating directory 'tables'...\nCreating directory 'soups'...\n"
                                 "[ERROR] Could not create directory 'soups'\n");
                   }
                   // Neither later directory exists, so the first failure ends the whole call.
                   CHILD_CHECK(::access("indexes", F_OK) != 0 && ::access("recover", F_OK) != 0);
                   ::unlink("soups");
                   CHILD_CHECK(core.createDirectories());
                   StderrCapture again;
                   // Once all exist, a repeat call succeeds and prints nothing, so existing
                   // directories are skipped silently.
                   CHILD_CHECK(core.createDirectories() && again.text().empty());
                   return 0;
                 }),
      0);
}

TEST(DBNativeCoreTest, OpenStopsAtAMissingTableAndCloseClosesTheRest) {
  TempDir tmp;
  EXPECT_EQ(
      inDatabase(tmp.path(),
                 [] {
                   CHILD_CHECK(makeDatabase() == 0);
                   ::unlink("tables/ZRAnchorTable.tbl");
                   DBNativeDatabaseCore core("lumastore");
                   StderrCapture err;
                   CHILD_CHECK(!core.open());
                   std::string text = err.text();
                   // The anchor table is reached and fails; nothing after it, neither the link
                   // table nor the final online message, is attempted.
                   CHILD_CHECK(text.find("  Opening anchor table...\n") != std::string::npos);
                   CHILD_CHECK(text.find("link table") == std::string::npos &&
                               text.find("Database online.") == std::string::npos);
                   // Tables 0 and 1 stay open after the failed open; close must still shut them
                   // and leave the status DB_OFFLINE.
                   CHILD_CHECK(core.nativeTable(0)->isOpen() && core.nativeTable(1)->isOpen());
                   CHILD_CHECK(core.close());
                   CHILD_CHECK(core.status().value() == DBStatus::DB_OFFLINE);
                   return 0;
                 }),
      0);
}

TEST(DBNativeCoreTest, FatalPathsEndWithTheirCodes) {
  TempDir a, b, c;
  // A storage object missing: -8.
  EXPECT_EQ(inDatabase(a.path(),
                       [] {
                         CHILD_CHECK(makeDatabase() == 0);
                         DBNativeDatabaseCore core("lumastore");
                         // With one storage object gone the integrity check ends the process; 248
                         // below is -8 in the low eight bits of the exit status.
                         core.dropStorageObject(DBDatabaseCore::kLink);
                         core.checkIntegrity();
                         return 0;
                       }),
            248);
  // RESTORE_MODE without a log: -11, and the flag stays.
  EXPECT_EQ(inDatabase(b.path(),
                       [] {
                         CHILD_CHECK(makeDatabase() == 0);
                         ::close(::open("RESTORE_MODE", O_WRONLY | O_CREAT, 0644));
                         StderrCapture err;
                         makeDatabase();
                         return 0;
                       }),
            245);
  // Checked by the parent after the child has gone, so the flag surviving the failed start is seen
  // on disk.
  EXPECT_TRUE(present(b.path() + "/db/RESTORE_MODE"));
  // An integrity failure is a warning and a reorganisation, not a stop.
  EXPECT_EQ(inDatabase(c.path(),
                       [] {
                         CHILD_CHECK(makeDatabase() == 0);
                         ::unlink("tables/ZRVersionTable.tbl");
                         DBNativeDatabaseCore core("lumastore");
                         StderrCapture err;
                         // A missing version table makes checkIntegrity return false and warn, and
                         // the child still returns 0 instead of being ended.
                         CHILD_CHECK(!core.checkIntegrity());
                         CHILD_CHECK(err.text().find(
                                         "LumaStore: (reorganization) version table is not ok") !=
                                     std::string::npos);
                         return 0;
                       }),
            0);
}

// ---------------------------------------------------------------------------
// The transaction log

TEST(SVLogTest, RecordsAreTwentyByteBigEndianWordsAndEndsFollowACoreSync) {
  TempDir tmp;
  EXPECT_EQ(inDatabase(tmp.path(),
                       [] {
                         CountingCore core;
                         DBDatabaseCore::setInstance(&core);
                         // false gives the plain mode, in which every end record is preceded by
                         // one core sync.
                         SVLog log(false);
                         CHILD_CHECK(log.logTo(RString("t.log"), true));
                         log.logSVTransBeg(3);
                         log.log(DBLog::IOBJ, 4, 0x13, 0, 0);
                         // Ordinary records written inside a transaction do not sync.
                         CHILD_CHECK(core.syncs == 0);
                         log.logSVTransEnd();
                         CHILD_CHECK(core.syncs == 1);
                         log.logSVTransBeg(10, 0x1234);
                         // A transaction stays pending after its begin; only logSVSync below
                         // clears it.
                         CHILD_CHECK(log.isPending());
                         log.logSVTransEnd();
                         CHILD_CHECK(log.logSVSync() && !log.isPending());
                         log.logSVReorg();
                         log.logSVBackup();
                         return 0;
                       }),
            0);
  // A header record comes first, then one record per call in call order; the second begin carries
  // its 10 and 0x1234 in the first two words, and records that were given no values are
  // zero-filled.
  EXPECT_EQ(odOf(tmp.path() + "/db/t.log"),
            " 00000003 00000000 00000000 00000000 00000000\n"
            " 02010003 00000000 00000000 00000000 00000000\n"
            " 01000000 00000004 00000013 00000000 00000000\n"
            " 02020000 00000000 00000000 00000000 00000000\n"
            " 0201000a 00001234 00000000 00000000 00000000\n"
            " 02020000 00000000 00000000 00000000 00000000\n"
            " 02030000 00000000 00000000 00000000 00000000\n"
            " 02040000 00000000 00000000 00000000 00000000\n"
            " 02050000 00000000 00000000 00000000 00000000\n");
}

TEST(SVLogTest, ComplexTransactionsCollapseIntoOneBegin) {
  TempDir tmp;
  EXPECT_EQ(
      inDatabase(tmp.path(),
                 [] {
                   CountingCore core;
                   DBDatabaseCore::setInstance(&core);
                   // true turns on complex mode: nested begins and ends are gathered and written
                   // as one begin and one end when logSVCplxTransEnd runs.
                   SVLog log(true);
                   CHILD_CHECK(log.logTo(RString("c.log"), true));
                   log.logSVTransBeg(4);
                   log.logSVTransEnd();
                   log.logSVTransBeg(6, 7);
                   log.logSVTransEnd();
                   // Inside the complex transaction the inner ends neither sync nor close it.
                   CHILD_CHECK(core.syncs == 0 && log.inComplexTransaction());
                   log.logSVCplxTransEnd();
                   // The closing call syncs once and leaves the log pending, as with a plain end.
                   CHILD_CHECK(core.syncs == 1 && !log.inComplexTransaction() && log.isPending());
                   return 0;
                 }),
      0);
  // After the header, the two inner transactions appear as a single begin and a single end.
  EXPECT_EQ(odOf(tmp.path() + "/db/c.log"),
            " 00000003 00000000 00000000 00000000 00000000\n"
            " 02010009 00000000 00000000 00000000 00000000\n"
            " 02020000 00000000 00000000 00000000 00000000\n");
  // Each case is a misuse that ends the process with 246, the message expected on stderr and
  // whether the log runs in complex mode.
  struct Misuse {
    std::function<void(SVLog&)> run;
    bool complex;
    const char* message;
  } misuses[] = {
      {[](SVLog& l) {
         l.logSVTransBeg(1);
         l.logSVSync();
       },
       true, "logSVSync: open transactions"},
      {[](SVLog& l) { l.logSVCplxTransEnd(); }, false,
       "logSVCplxTransEnd: no complex transactions"},
      {[](SVLog& l) { l.logSVCplxTransEnd(); }, true, "logSVCplxTransEnd: no open transaction"},
  };
  // A fresh directory per case, so one case's log and error file cannot affect the next.
  for (const Misuse& m : misuses) {
    TempDir d;
    std::string err = d.path() + "/err";
    EXPECT_EQ(inDatabase(d.path(),
                         [&] {
                           CountingCore core;
                           DBDatabaseCore::setInstance(&core);
                           SVLog log(m.complex);
                           log.logTo(RString("m.log"), true);
                           // stderr is pointed at a file because the process ends inside m.run, so
                           // a capture object in the child could never hand its text back; the
                           // parent reads the file below.
                           int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                           ::dup2(fd, 2);
                           m.run(log);
                           return 0;
                         }),
              246)
        << m.message;
    EXPECT_NE(readFile(err).find(m.message), std::string::npos) << readFile(err);
  }
}

TEST(SVLogTest, TextFormsAndPrinter) {
  TempDir tmp;
  EXPECT_EQ(
      inDatabase(tmp.path(),
                 [] {
                   {
                     StderrCapture err;
                     SVLog log(true);
                     // Writing to descriptor 2 switches the log to text lines, which the
                     // StderrCapture around it collects.
                     log.logTo(2);
                     log.logSVTransBeg(4, 7);  // collapsed: CPLX, no object
                     log.logSVTransEnd();      // in text mode even while collapsed
                     CHILD_CHECK(err.text() == "BTRA CPLX\nETRA\n");
                   }
                   SVLog writer(false);
                   writer.logTo(RString("p.log"), true);
                   writer.logSVTransBeg(10, 0x1234);
                   writer.logSVTransBeg(13);
                   writer.logSVBackup();
                   writer.close();
                   // A reader made with the default constructor replays a binary log written by
                   // another SVLog instance.
                   SVLog reader;
                   CHILD_CHECK(reader.readFrom(RString("p.log")));
                   FILE* out = std::fopen("p.txt", "w");
                   reader.setOutput(out);
                   // print sends one line per record to the stream set above, starting with the
                   // version; the second begin, given no value, shows 0x00000000.
                   reader.print(false);
                   std::fclose(out);
                   CHILD_CHECK(readFile("p.txt") ==
                               "Version: 3\nBTRA TCIV 0x00001234\nBTRA TY13 0x00000000\nBCKP\n");
                   return 0;
                 }),
      0);
}

// ---------------------------------------------------------------------------
// Crash recovery, on logs written with the log class itself

// A database with objects 1..3, then the recovery log built by write, then
// one recovery; the trace lines and the soup frame of object 3 / row 1 of
// the container table as they are after it.
struct RecoveryRun {
  // Value returned by the recovery call itself.
  bool ok;
  std::string trace;
  std::string mark3;  // first 8 bytes of object 3's frame
  char row1;          // state byte of the container table's row 1
};

// Builds a fresh database, lets write add records to its recovery log, runs one recovery in a
// child and hands back what it found; offset3 is the byte offset of object 3's frame in the soup,
// so records can point at it.
RecoveryRun recoverWith(const std::function<void(SVLog&, uint32_t offset3)>& write, bool restore) {
  TempDir tmp;
  const std::string out = tmp.path() + "/out";
  // Stays as returned when the child fails or writes too little, so a test sees ok false and empty
  // strings.
  RecoveryRun r{false, "", "", 0};
  int rc = inDatabase(tmp.path(), [&] {
    CHILD_CHECK(makeDatabase() == 0);
    DBNativeDatabaseCore core("lumastore");
    DBDatabaseCore::setInstance(&core);
    std::string soup = readFile("soups/ZRObjectSoup.obj");
    uint32_t offset3 = static_cast<uint32_t>(soup.find("ObjectID=0x00000000 0x00000003"));
    {
      // The log is closed at the end of this block, before recovery reads the same file.
      SVLog log(false);
      CHILD_CHECK(log.logTo(RString("recover/recover.log"), true));
      write(log, offset3);
    }
    // The trace compared by the tests is whatever reaches stderr while verbosity 1 is in force.
    zrtest::VerboseScope verbose(1);
    StderrCapture err;
    // restore chooses between recovering to the backup mark and to the last sync.
    bool ok = restore ? core.recoverToBackup() : core.recoverToSync();
    std::string text = err.text();
    soup = readFile("soups/ZRObjectSoup.obj");
    ZRNativeTablePtr t = core.nativeTable(0);
    t->open(true);
    char row = t->readRecord(1)->state();
    t->close(false);
    // The child can hand back only an exit code, so the results go to a file in a fixed layout:
    // one ok character, the row byte, eight frame bytes, then the trace.
    writeFile(out, std::string(ok ? "1" : "0") + row + soup.substr(offset3, 8) + text);
    return 0;
  });
  std::string got = readFile(out);
  // Fewer than 10 bytes means the fixed part is incomplete, so nothing is parsed.
  if (rc != 0 || got.size() < 10) return r;
  r.ok = got[0] == '1';
  r.row1 = got[1];
  r.mark3 = got.substr(2, 8);
  r.trace = got.substr(10);
  return r;
}

TEST(RecoveryTest, UndoesExactlyTheUnfinishedTransaction) {
  // Ends with an end or sync record: nothing undone.
  for (bool sync : {false, true}) {
    RecoveryRun r = recoverWith(
        [&](SVLog& l, uint32_t at) {
          l.logSVTransBeg(3);
          l.log(DBLog::IOBJ, 3, at, 0, 0);
          if (sync)
            l.logSVSync();
          else
            l.logSVTransEnd();
        },
        false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mark3, "ObjectID");
    EXPECT_EQ(r.trace, sync ? "recover: SYNC\n" : "recover: ETRA\n");
  }
  // begin, IOBJ, DHCT: the row is marked live first, then the frame deleted.
  RecoveryRun r = recoverWith(
      [](SVLog& l, uint32_t at) {
        l.logSVTransBeg(3);
        l.log(DBLog::IOBJ, 3, at, 0, 0);
        l.log(DBLog::DHCT, 1, 0, 0, 0);
      },
      false);
  EXPECT_TRUE(r.ok);
  // Undoing IOBJ rewrites the frame's first 8 bytes, so object 3 no longer starts with ObjectID.
  EXPECT_EQ(r.mark3, "DelObjID");
  EXPECT_EQ(r.row1, 'N');
  size_t dhct = r.trace.find("recdb: 0x00000003 0x00000001");
  size_t iobj = r.trace.find(
      "(undo) COMPARING: ObjectID and OID: =0x00000000 0x00000003 : =0x00000000 0x00000003");
  EXPECT_NE(dhct, std::string::npos) << r.trace;
  EXPECT_NE(iobj, std::string::npos) << r.trace;
  EXPECT_LT(dhct, iobj);
  // The begin record is traced as well, so recovery reads back as far as the open transaction's
  // start.
  EXPECT_NE(r.trace.find("recover: BTRA IOBJ 0x00000000"), std::string::npos);
}

TEST(RecoveryTest, SkipsWhatNeverReachedTheFileAndFailsOnWhatDoesNotFit) {
  // Each case gives the log's records, whether recovery should succeed, the expected start of
  // object 3's frame and, if not null, a trace line that must appear.
  struct Case {
    const char* name;
    std::function<void(SVLog&, uint32_t)> write;
    bool ok;
    const char* mark;
    const char* trace;
  } cases[] = {
      {"IOBJ beyond the end",
       [](SVLog& l, uint32_t) {
         l.logSVTransBeg(3);
         // Offset 1 << 20, 1048576, lies beyond the soup's end, so recovery treats the object as
         // never written and succeeds.
         l.log(DBLog::IOBJ, 9, 1u << 20, 0, 0);
       },
       true, "ObjectID", nullptr},
      {"id mismatch",
       [](SVLog& l, uint32_t at) {
         l.logSVTransBeg(3);
         // Object 2's id logged at object 3's offset does not match the frame found there, so
         // recovery fails and leaves the frame alone.
         l.log(DBLog::IOBJ, 2, at, 0, 0);
       },
       false, "ObjectID", "RSVLog::undoObj:wrong entry"},
      {"type 14",
       [](SVLog& l, uint32_t) {
         l.logSVTransBeg(3);
         l.log(DBLog::DCMT, 1, 0, 0, 0);
         // A record of type 14 cannot be written by log(): patch the last one.
         int fd = ::open("recover/recover.log", O_RDWR);
         // Records are 20 bytes, header at 0 and begin at 20, so offset 40 is the first word of
         // the DCMT record, rewritten here in big-endian order.
         uint32_t w = htonl(0x0100000e);
         ::pwrite(fd, &w, 4, 40);
         ::close(fd);
       },
       false, "ObjectID", "recdb: Unknown DBLogType: 0000000e"},
      {"configuration table rows are undone",
       [](SVLog& l, uint32_t) {
         // A row of the configuration table, logged under begin type 19, is undone and traced like
         // rows of other tables.
         l.logSVTransBeg(19);
         l.log(DBLog::ICMT, 1, 0, 0, 0);
       },
       true, "ObjectID", "recdb: 0x0000000c 0x00000001"},
  };
  for (const Case& c : cases) {
    RecoveryRun r = recoverWith(c.write, false);
    EXPECT_EQ(r.ok, c.ok) << c.name << "\n" << r.trace;
    EXPECT_EQ(r.mark3, c.mark) << c.name;
    if (c.trace) {
      EXPECT_NE(r.trace.find(c.trace), std::string::npos) << c.name << "\n" << r.trace;
    }
  }
}

TEST(RecoveryTest, BackupModeUndoesEverythingAfterTheBackupMark) {
  RecoveryRun r = recoverWith(
      [](SVLog& l, uint32_t at) {
        l.logSVSync();
        // The backup mark comes after a sync, and everything logged after the mark is undone in
        // backup mode, even a transaction that ended and was synced.
        l.logSVBackup();
        l.logSVTransBeg(3);
        l.log(DBLog::IOBJ, 3, at, 0, 0);
        l.logSVTransEnd();
        l.logSVSync();
      },
      true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.mark3, "DelObjID");
  // The trace starts with the newest records and the undo follows them immediately.
  EXPECT_EQ(r.trace.find("recover: SYNC\nrecover: ETRA\n(undo) COMPARING"), 0u) << r.trace;
  // Reading continues past the transaction's begin and the backup mark down to the sync written
  // before it.
  EXPECT_NE(r.trace.find("recover: BTRA IOBJ 0x00000000\nrecover: BCKP\nrecover: SYNC\n"),
            std::string::npos)
      << r.trace;
}

// ---------------------------------------------------------------------------
// The start procedure

TEST(StartTest, AnEmptyDirectoryBecomesADatabaseInOneStart) {
  TempDir tmp;
  EXPECT_EQ(
      inDatabase(
          tmp.path(),
          [] {
            ::umask(022);
            StderrCapture err;
            CHILD_CHECK(makeDatabase() == 0);
            std::string text = err.text();
            // An empty soup triggers installation of the initial objects within this one start.
            CHILD_CHECK(text.find("Object soup is empty, installing initial objects...\n") !=
                        std::string::npos);
            CHILD_CHECK(text.find("Initial objects installed.\n") != std::string::npos);
            for (const char* d : {"tables", "soups", "indexes", "recover", "configurations"})
              CHILD_CHECK(::access(d, X_OK) == 0);
            CHILD_CHECK(::access("DBOK", F_OK) == 0 &&
                        ::access("ZRObjectSoup_REGISTRY.inf", F_OK) == 0);
            // .UpdTime holds 0x followed by eight lower-case hex digits, 10 characters in all,
            // written with mode 0644.
            std::string upd = readFile(".UpdTime");
            CHILD_CHECK(upd.size() == 10 && upd.compare(0, 2, "0x") == 0 &&
                        upd.find_first_not_of("0123456789abcdef", 2) == std::string::npos);
            struct stat st;
            CHILD_CHECK(::stat(".UpdTime", &st) == 0 && (st.st_mode & 0777) == 0644);
            std::string soup = readFile("soups/ZRObjectSoup.obj");
            // The root collection name and the system group come after object 1's id, in that
            // order in the file.
            size_t u = soup.find("0x00000001"), c = soup.find("Name=rootcollection"),
                   g = soup.find("UGroup=system");
            CHILD_CHECK(u != std::string::npos && u < c && c < g);
            DBNativeDatabaseCore core("lumastore");
            CHILD_CHECK(core.nativeTable(0)->open(true) && core.nativeTable(0)->recordCount() == 1);
            ZRTablePtr row = core.nativeTable(0)->readRecord(1);
            // The container table's single row encodes to exactly these 25 bytes; the first is the
            // 'N' state byte also checked in recovery.
            std::string bytes(reinterpret_cast<const char*>(row->encode()), 25);
            CHILD_CHECK(bytes ==
                        std::string("N\0\0\0\0\0\0\0\2\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0\0", 25));
            return 0;
          }),
      0);
}

TEST(StartTest, FlagFilesDecideRollBackAndReorganisation) {
  // Each case lists the flag files present before a restart and whether that restart must
  // reorganise; the crash case has no DBOK at all.
  struct Case {
    const char* name;
    const char* flags;
    bool reorganises;
  } cases[] = {{"clean", "DBOK", false}, {"crash", "", true}, {"reorg asked", "DBOK REORG", true}};
  for (const Case& c : cases) {
    TempDir tmp;
    EXPECT_EQ(
        inDatabase(tmp.path(),
                   [&] {
                     CHILD_CHECK(makeDatabase() == 0);
                     // A known value, so a reorganisation can be detected by .UpdTime changing.
                     writeFile(".UpdTime", "0x00000001");
                     ::unlink("DBOK");
                     std::string flags = c.flags;
                     if (flags.find("DBOK") != std::string::npos) writeFile("DBOK", "");
                     if (flags.find("REORG") != std::string::npos) writeFile("REORG", "");
                     // A log holding only its 20-byte header record: nothing to undo, but present
                     // so its removal can be checked.
                     writeFile("recover/recover.log",
                               std::string("\0\0\0\3", 4) + std::string(16, '\0'));
                     StderrCapture err;
                     CHILD_CHECK(makeDatabase() == 0);
                     std::string text = err.text();
                     CHILD_CHECK((text.find("Reorganizing database...") != std::string::npos) ==
                                 c.reorganises);
                     // The update time changes only when a reorganisation ran.
                     CHILD_CHECK((readFile(".UpdTime") != "0x00000001") == c.reorganises);
                     // After every case REORG is gone, DBOK is back, the log is no longer at its
                     // fixed path, and the initial objects are not installed again.
                     CHILD_CHECK(::access("REORG", F_OK) != 0 && ::access("DBOK", F_OK) == 0);
                     CHILD_CHECK(::access("recover/recover.log", F_OK) != 0);
                     CHILD_CHECK(text.find("Initial objects installed.") == std::string::npos);
                     return 0;
                   }),
        0)
        << c.name;
  }
}

TEST(StartTest, RotationNeverOverwritesAnEarlierLog) {
  TempDir tmp;
  EXPECT_EQ(inDatabase(tmp.path(),
                       [] {
                         ::mkdir("recover", 0755);
                         for (const char* content : {"a", "b", "c"}) {
                           writeFile("recover/recover.log", content);
                           // The same timestamp each round; the first log keeps the bare suffix
                           // and later ones get .1 and .2, so no earlier copy is replaced.
                           CHILD_CHECK(rotateLog(0x5f000000u).length() > 0);
                         }
                         CHILD_CHECK(readFile("recover/recover.log.0x5f000000") == "a");
                         CHILD_CHECK(readFile("recover/recover.log.0x5f000000.1") == "b");
                         CHILD_CHECK(readFile("recover/recover.log.0x5f000000.2") == "c");
                         return 0;
                       }),
            0);
}

TEST(StartTest, ATornLastFrameDoesNotStopTheNextStart) {
  // The frame is 198 bytes: a 31-byte id line, a 16-byte size line naming its 150 body bytes, the
  // body and a newline; a cut at 10 falls in the id line, 40 in the size line and 100 in the body.
  for (int cut : {10, 40, 100}) {
    for (bool logged : {false, true}) {
      TempDir tmp;
      EXPECT_EQ(inDatabase(tmp.path(),
                           [&] {
                             CHILD_CHECK(makeDatabase() == 0);
                             std::string soup = readFile("soups/ZRObjectSoup.obj");
                             const uint32_t end = static_cast<uint32_t>(soup.size());
                             std::string frame =
                                 "ObjectID=0x00000000 0x00000004\nSize=0x00000096\n" +
                                 std::string(150, 'x') + "\n";
                             writeFile("soups/ZRObjectSoup.obj",
                                       soup + frame.substr(0, static_cast<size_t>(cut)));
                             ::unlink("DBOK");
                             // With logged, the log also holds an open transaction whose IOBJ
                             // points at the torn frame; without it only the soup shows the
                             // damage.
                             if (logged) {
                               SVLog log(false);
                               log.logTo(RString("recover/recover.log"), true);
                               log.logSVTransBeg(3);
                               log.log(DBLog::IOBJ, 4, end, 0, 0);
                             }
                             StderrCapture err;
                             CHILD_CHECK(makeDatabase() == 0);
                             // Either way the start reports the torn frame at the soup's previous
                             // end and cuts the file back to its earlier bytes.
                             CHILD_CHECK(err.text().find("torn last frame at offset " +
                                                         std::to_string(end)) != std::string::npos);
                             CHILD_CHECK(readFile("soups/ZRObjectSoup.obj") == soup);
                             return 0;
                           }),
                0)
          << "cut " << cut << (logged ? " with" : " without") << " its IOBJ record";
    }
  }
}

TEST(StartTest, AFailedReorganisationIsRebuiltByTheNextStart) {
  TempDir tmp;
  const std::string db = tmp.path() + "/db";
  std::string good;
  EXPECT_EQ(inDatabase(tmp.path(), [] { return makeDatabase(); }), 0);
  good = readFile(db + "/soups/ZRObjectSoup.obj");
  // Object 2's frame made unreadable, in the middle of the file.
  std::string bad = good;
  size_t at = bad.find("ObjectID=0x00000000 0x00000002");
  // In object 2's frame the id line is 31 bytes and "Size=" five more, so at + 36 is the first
  // character of the size value; a 'z' there makes the frame unreadable in the middle of the file.
  bad[at + 36] = 'z';
  writeFile(db + "/soups/ZRObjectSoup.obj", bad);
  ::unlink((db + "/DBOK").c_str());
  // That start ends with 246 and leaves DBOK absent, so the next start still sees an unfinished
  // reorganisation.
  EXPECT_EQ(inDatabase(tmp.path(), [] { return makeDatabase(); }), 246);
  EXPECT_FALSE(present(db + "/DBOK"));
  writeFile(db + "/soups/ZRObjectSoup.obj", good);
  EXPECT_EQ(inDatabase(tmp.path(), [] { return makeDatabase(); }), 0);
  std::string out;
  // The Berkeley DB verifier is run on every index file the rebuild left.
  EXPECT_EQ(
      zrtest::runShell("cd '" + db + "/indexes' && /usr/bin/db5.3_verify -q -o *.idx 2>&1", &out),
      0)
      << out;
  // db5.3_dump -p prints each key and each value on its own line beginning with a space, and grep
  // -c counts them.
  EXPECT_EQ(zrtest::runShell("/usr/bin/db5.3_dump -p '" + db +
                                 "/indexes/ZRObjectSoup_ObjectID_INDEX.idx' | grep -c '^ '",
                             &out),
            0);
  EXPECT_EQ(out, "6\n");  // three keys, three offsets
}

TEST(StartTest, AnInterruptedFirstStartGetsTheMissingInitialObjects) {
  TempDir tmp;
  EXPECT_EQ(
      inDatabase(tmp.path(),
                 [] {
                   CHILD_CHECK(makeDatabase() == 0);
                   // Only object 1 reached the soup, and no container row.
                   std::string soup = readFile("soups/ZRObjectSoup.obj");
                   // The soup is cut just before object 2's frame, leaving object 1 only.
                   writeFile("soups/ZRObjectSoup.obj",
                             soup.substr(0, soup.find("ObjectID=0x00000000 0x00000002")));
                   {
                     DBNativeDatabaseCore core("lumastore");
                     // Recreating table 0 empties the container table.
                     core.nativeTable(0)->create();
                   }
                   ::unlink("DBOK");
                   StderrCapture err;
                   CHILD_CHECK(makeDatabase() == 0);
                   // The start counts how many initial objects exist, adds the missing ones and
                   // gives the container table its row again.
                   CHILD_CHECK(err.text().find("Object soup holds only 1 of the initial objects") !=
                               std::string::npos);
                   soup = readFile("soups/ZRObjectSoup.obj");
                   CHILD_CHECK(soup.find("0x00000002\nSize") != std::string::npos &&
                               soup.find("Name=rootcollection") != std::string::npos &&
                               soup.find("UGroup=system") != std::string::npos);
                   DBNativeDatabaseCore core("lumastore");
                   CHILD_CHECK(core.nativeTable(0)->open(true) &&
                               core.nativeTable(0)->recordCount() == 1);
                   return 0;
                 }),
      0);
}

TEST(StartTest, RegistryChangesAreReportedAndOutdatedIndexFilesRemoved) {
  TempDir tmp;
  EXPECT_EQ(
      inDatabase(
          tmp.path(),
          [] {
            CHILD_CHECK(makeDatabase() == 0);
            std::string reg = readFile("ZRObjectSoup_REGISTRY.inf");
            // An extra registry line for an attribute the soup does not define, plus an index file
            // for it.
            writeFile("ZRObjectSoup_REGISTRY.inf",
                      reg + "0x00010000 Department  false false ZRVarChar NameKey false\n");
            writeFile("indexes/ZRObjectSoup_Department_INDEX.idx", "x");
            StderrCapture err;
            CHILD_CHECK(makeDatabase() == 0);
            std::string text = err.text();
            CHILD_CHECK(
                text.find(
                    "INFO: Outdated custom indexed attribute, removing native file: Department") !=
                std::string::npos);
            // Dropping the attribute is reported and its index file removed without a
            // reorganisation, and the registry returns to exactly its earlier content.
            CHILD_CHECK(text.find("Reorganizing database") == std::string::npos);
            CHILD_CHECK(::access("indexes/ZRObjectSoup_Department_INDEX.idx", F_OK) != 0);
            CHILD_CHECK(readFile("ZRObjectSoup_REGISTRY.inf") == reg);
            return 0;
          }),
      0);
}

}  // namespace
