/*
 * Checks the change log: a big-endian header word holding the version, padded to one record,
 * followed by fixed-size records made of a type word and argument words. A version 3 record is
 * five words (20 bytes); older versions hold four. Tests cover writing to a file or in text to a
 * descriptor, appending to an existing log with its own record size, and dropping a torn tail.
 * They also cover reading a log back, walking it newest first through the recoverDB and recoverSV
 * handlers, and printing it. Further tests cover mapping table names to record types and the
 * process-wide DBLogHolder, whose static state TearDown clears after each test.
 */
#include "server/lumastore/storage/dblog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/strings.h"

namespace {

using zrtest::be;
using zrtest::readFile;
using zrtest::StderrCapture;
using zrtest::TempDir;
using zrtest::writeFile;

// Everything written to a stdio stream, for the print handlers.
class OutputFile {
 public:
  OutputFile() : f_(std::tmpfile()) {}
  ~OutputFile() { std::fclose(f_); }
  FILE* file() const { return f_; }
  // Flushes and rewinds before reading, so the text includes everything written so far from the
  // start of the stream.
  std::string text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
    return s;
  }

 private:
  FILE* f_;
};

// Records what the walk hands over and answers as told per visit.
class RecordingLog : public DBLog {
 public:
  // Each visit copies wordsPerRecord words from the record buffer rec_ that the walk has just
  // filled.
  std::vector<std::vector<uint32_t>> seen;
  std::vector<int> answers;  // per visit; 0 when the list runs out

 protected:
  // Both record classes go through visit_, so seen keeps the walk's order across classes.
  int recoverDB() override { return visit_(); }
  int recoverSV() override { return visit_(); }

 private:
  // Answer 0 continues the walk, 1 stops it with success and 2 stops it with failure, as the
  // recover test shows.
  int visit_() {
    seen.push_back(std::vector<uint32_t>(rec_, rec_ + wordsPerRecord()));
    size_t i = seen.size() - 1;
    return i < answers.size() ? answers[i] : 0;
  }
};

class DBLogTest : public ::testing::Test {
 protected:
  // Clearing the holder and its log lets the next test start with no log installed, which the
  // fileless-log test asserts.
  void TearDown() override {
    DBLogHolder::setInstance(nullptr);
    DBLogHolder::setLog(nullptr);
  }
  std::string path(const char* name) const { return dir_.path() + "/" + name; }

  TempDir dir_;
};

// The version word 3 followed by four zero words is a header exactly one 20-byte record long.
const std::string kHeader3 = be({3, 0, 0, 0, 0});

TEST_F(DBLogTest, NewLogIsAHeaderThenOneBigEndianRecordPerCall) {
  std::string p = path("recover.log");
  DBLog log;
  ASSERT_TRUE(log.logTo(p.c_str(), true));
  EXPECT_EQ(readFile(p), std::string("\0\0\0\x03", 4) + std::string(16, '\0'));

  // log returns the bytes written. IOBJ is type word 0x01000000: class 1 in the top byte, index 0
  // below it.
  EXPECT_EQ(log.log(DBLog::IOBJ, 0x2a, 0x13, 0, 0), 20);
  EXPECT_EQ(readFile(p),
            kHeader3 + std::string("\x01\0\0\0\0\0\0\x2a\0\0\0\x13", 12) + std::string(8, '\0'));

  log.log(DBLog::DCMT, 0xffffffffu, 1, 2, 3);
  // Offset 40 is the 20-byte header plus the first record. DCMT is index 0x0d of class 1.
  EXPECT_EQ(readFile(p).substr(40), be({0x0100000d, 0xffffffffu, 1, 2, 3}));

  // Truncation starts over.
  ASSERT_TRUE(log.logTo(p.c_str(), true));
  EXPECT_EQ(readFile(p), kHeader3);
}

TEST_F(DBLogTest, TextModeOnStandardErrorWritesOneLinePerRecord) {
  DBLog log;
  StderrCapture err;
  ASSERT_TRUE(log.logTo(2));
  // A text line is 49 bytes: a 4-letter name, four words of a space plus 10 characters each (44),
  // and a newline.
  EXPECT_EQ(log.log(DBLog::IOBJ, 0x2a, 0x13, 0, 0), 49);
  EXPECT_EQ(log.log(DBLog::ICMT, 7, 0, 0, 0xdeadbeef), 49);
  EXPECT_EQ(err.text(),
            "IOBJ 0x0000002a 0x00000013 0x00000000 0x00000000\n"
            "ICMT 0x00000007 0x00000000 0x00000000 0xdeadbeef\n");
}

// With no file open, or after close (fd -1), log writes nothing and returns 0.
TEST_F(DBLogTest, WithoutAFileNothingIsWritten) {
  DBLog log;
  EXPECT_EQ(log.log(DBLog::IHCT, 1, 0, 0, 0), 0);
  std::string p = path("l");
  ASSERT_TRUE(log.logTo(p.c_str(), true));
  log.close();
  EXPECT_EQ(log.fd(), -1);
  EXPECT_EQ(log.log(DBLog::IHCT, 1, 0, 0, 0), 0);
  EXPECT_EQ(readFile(p), kHeader3);
}

// The existing header's version decides the record size. Version 2 uses four words (16 bytes): the
// type IHLT (0x01000008) and the first three arguments.
TEST_F(DBLogTest, AppendingKeepsAnOlderVersionAndItsRecordSize) {
  std::string p = path("v2.log");
  writeFile(p, be({2, 0, 0, 0}));
  DBLog log;
  ASSERT_TRUE(log.logTo(p.c_str(), false));
  EXPECT_EQ(log.version(), 2);
  EXPECT_EQ(log.wordsPerRecord(), 4);
  EXPECT_EQ(log.log(DBLog::IHLT, 5, 6, 7, 8), 16);  // the fourth word is lost
  EXPECT_EQ(readFile(p), be({2, 0, 0, 0}) + be({0x01000008, 5, 6, 7}));

  // An empty existing file gets a version-3 header.
  std::string q = path("empty.log");
  writeFile(q, "");
  ASSERT_TRUE(log.logTo(q.c_str(), false));
  EXPECT_EQ(readFile(q), kHeader3);
}

// The 3 stray bytes after the last whole record are cut, so the new record starts at offset 40, on
// a record boundary.
TEST_F(DBLogTest, AppendingToATornLogCutsTheTornRecordFirst) {
  std::string p = path("torn.log");
  writeFile(p, kHeader3 + be({0x01000002, 1, 0, 0, 0}) + std::string("\x01\0\0", 3));
  DBLog log;
  StderrCapture err;
  ASSERT_TRUE(log.logTo(p.c_str(), false));
  EXPECT_NE(err.text().find("WARNING: DBLog::logTo: dropping a torn last record of 3 bytes"),
            std::string::npos);
  log.log(DBLog::IHCT, 2, 0, 0, 0);
  EXPECT_EQ(readFile(p), kHeader3 + be({0x01000002, 1, 0, 0, 0}) + be({0x01000002, 2, 0, 0, 0}));

  // A torn header leaves nothing worth keeping: a fresh header.
  std::string q = path("tornheader.log");
  // An 8-byte file is shorter than a header, so it is replaced by a fresh version 3 header.
  writeFile(q, be({3, 0}));
  ASSERT_TRUE(log.logTo(q.c_str(), false));
  EXPECT_EQ(readFile(q), kHeader3);
}

// After a failed open the earlier file stays in use: the next record lands there, making 40 bytes.
TEST_F(DBLogTest, OpenFailuresAreReportedAndKeepThePreviousFile) {
  std::string p = path("ok.log");
  DBLog log;
  ASSERT_TRUE(log.logTo(p.c_str(), true));
  {
    StderrCapture err;
    EXPECT_FALSE(log.logTo((path("missing") + "/x.log").c_str(), true));
    EXPECT_EQ(err.text().rfind("DBLog::logTo:open: ", 0), 0u) << err.text();
  }
  log.log(DBLog::IHCT, 9, 0, 0, 0);
  EXPECT_EQ(readFile(p).size(), 40u);

  StderrCapture err;
  EXPECT_FALSE(log.readFrom((path("missing") + "/x.log").c_str()));
  EXPECT_EQ(err.text().rfind("DBLog::readFrom:open: ", 0), 0u) << err.text();
}

// Fewer than 4 bytes give no version, and versions above 3 or equal to 0 are refused. A 12-byte
// file is shorter than one version 3 record, so it is refused as a wrong size rather than trimmed
// like a torn tail.
TEST_F(DBLogTest, ReadFromRefusesUnreadableHeaders) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"three bytes", std::string("\0\0\0", 3), "DBLog::readVersion:no version info\n"},
      {"version 4", be({4, 0, 0, 0, 0}), "DBLog::readVersion:version too high\n"},
      {"version 0xffffffff", be({0xffffffffu, 0, 0, 0, 0}),
       "DBLog::readVersion:version too high\n"},
      {"version 0", be({0, 0, 0, 0, 0}), "DBLog::readVersion:version too low\n"},
      {"torn header", be({3, 0, 0}), "DBLog::readFrom:wrong file size\n"},
  };
  for (const Case& c : cases) {
    std::string p = path("bad.log");
    writeFile(p, c.bytes);
    DBLog log;
    StderrCapture err;
    EXPECT_FALSE(log.readFrom(p.c_str())) << c.what;
    EXPECT_EQ(err.text(), c.message) << c.what;
  }
}

// Three records are written, and the walk meets the newest (DHCT, argument 3) first. The second
// answer, 1, stops it at IHCT 2 with success.
TEST_F(DBLogTest, RecoverWalksNewestFirstAndStopsWhenAsked) {
  std::string p = path("r.log");
  {
    DBLog w;
    ASSERT_TRUE(w.logTo(p.c_str(), true));
    w.log(DBLog::IHCT, 1, 0, 0, 0);
    w.log(DBLog::IHCT, 2, 0, 0, 0);
    w.log(DBLog::DHCT, 3, 0, 0, 0);
  }
  RecordingLog r;
  ASSERT_TRUE(r.readFrom(p.c_str()));
  r.answers = {0, 1};
  EXPECT_TRUE(r.recover());
  ASSERT_EQ(r.seen.size(), 2u);
  EXPECT_EQ(r.seen[0], (std::vector<uint32_t>{0x01000003, 3, 0, 0, 0}));
  EXPECT_EQ(r.seen[1], (std::vector<uint32_t>{0x01000002, 2, 0, 0, 0}));

  // Answer 2 stops with failure.
  r.seen.clear();
  r.answers = {0, 2};
  EXPECT_FALSE(r.recover());
  EXPECT_EQ(r.seen.size(), 2u);

  // Always 0: every record but the header.
  r.seen.clear();
  r.answers.clear();
  EXPECT_TRUE(r.recover());
  EXPECT_EQ(r.seen.size(), 3u);
}

// A header-only log passes with no handler calls. A log with no file fails both recover and print,
// with a message each.
TEST_F(DBLogTest, RecoverOfAHeaderOnlyLogCallsNoHandler) {
  std::string p = path("h.log");
  writeFile(p, kHeader3);
  RecordingLog r;
  ASSERT_TRUE(r.readFrom(p.c_str()));
  EXPECT_TRUE(r.recover());
  EXPECT_TRUE(r.seen.empty());

  DBLog none;
  StderrCapture err;
  EXPECT_FALSE(none.recover());
  EXPECT_FALSE(none.print(false));
  EXPECT_EQ(err.text(), "DBLog::recover:no file\nDBLog::print:no file\n");
}

// The default handlers print each record with a "recdb:" or "recsv:" prefix. A type beyond DCMT
// (0x0e) in class 1, a class 2 type without a name, or any other class stops recovery with false.
// For another class only the class byte is shown.
TEST_F(DBLogTest, DefaultRecoveryHandlersReportAndStopOnUnknownRecords) {
  struct Case {
    const char* what;
    std::string bytes;
    bool result;
    const char* message;
  };
  const Case cases[] = {
      {"table record", kHeader3 + be({0x01000002, 7, 0, 0, 0}), true,
       "recdb: IHCT 0x00000007 0x00000000 0x00000000 0x00000000\n"},
      {"4-word record shows an empty fourth word", be({1, 0, 0, 0}) + be({0x01000001, 9, 0x44, 3}),
       true, "recdb: DOBJ 0x00000009 0x00000044 0x00000003 0x00000000\n"},
      {"unknown table type", kHeader3 + be({0x0100000e, 0, 0, 0, 0}), false,
       "recdb: Unknown DBLogType: 0000000e\n"},
      {"engine record", kHeader3 + be({0x02000005, 0, 0, 0, 0}), false,
       "recsv: Unknown SVLogType: 00000005\n"},
      {"class 3", kHeader3 + be({0x03000001, 0, 0, 0, 0}), false, "Unkown LogType: 03000000\n"},
  };
  for (const Case& c : cases) {
    std::string p = path("d.log");
    writeFile(p, c.bytes);
    DBLog log;
    ASSERT_TRUE(log.readFrom(p.c_str())) << c.what;
    StderrCapture err;
    EXPECT_EQ(log.recover(), c.result) << c.what;
    EXPECT_EQ(err.text(), c.message) << c.what;
  }
}

// Print writes a version line, then one line per record, oldest first or newest first. Unknown
// types get a line and do not stop printing.
TEST_F(DBLogTest, PrintWritesEveryRecordInEitherDirection) {
  std::string p = path("p.log");
  writeFile(p, kHeader3 + be({0x01000000, 0x2a, 0x13, 0, 0}) + be({0x0100000f, 0, 0, 0, 0}) +
                   be({0x02000004, 0, 0, 0, 0}) + be({0x07000000, 0, 0, 0, 0}) +
                   be({0x0100000d, 1, 2, 3, 4}));
  DBLog log;
  ASSERT_TRUE(log.readFrom(p.c_str()));
  OutputFile fwd;
  log.setOutput(fwd.file());
  EXPECT_TRUE(log.print(false));
  const char* lines[] = {"IOBJ 0x0000002a 0x00000013 0x00000000 0x00000000\n",
                         "Unknown DBLogType: 0000000f\n", "Unknown SVLogType: 00000004\n",
                         "Unkown LogType: 07000000\n",
                         "DCMT 0x00000001 0x00000002 0x00000003 0x00000004\n"};
  std::string forwards = "Version: 3\n";
  std::string backwards = "Version: 3\n";
  for (int i = 0; i < 5; ++i) {
    forwards += lines[i];
    backwards += lines[4 - i];
  }
  EXPECT_EQ(fwd.text(), forwards);

  OutputFile back;
  log.setOutput(back.file());
  EXPECT_TRUE(log.print(true));
  EXPECT_EQ(back.text(), backwards);

  // A 4-word log prints three argument words.
  std::string q = path("v1.log");
  // A version 1 log has four-word records, so each printed line shows three argument words.
  writeFile(q, be({1, 0, 0, 0}) + be({0x01000006, 3, 4, 5}));
  ASSERT_TRUE(log.readFrom(q.c_str()));
  OutputFile old;
  log.setOutput(old.file());
  EXPECT_TRUE(log.print(true));
  EXPECT_EQ(old.text(), "Version: 1\nIHAT 0x00000003 0x00000004 0x00000005\n");
}

// A crash in the middle of a record write leaves a torn tail: it is dropped
// with a warning, and every walk starts at the last whole record.
TEST_F(DBLogTest, TornTailIsDroppedAndWalksStartAtTheLastWholeRecord) {
  std::string p = path("torn.log");
  const std::string whole = kHeader3 + be({0x01000002, 1, 0, 0, 0}) + be({0x01000004, 2, 0, 0, 0});
  // All three tails are shorter than a 20-byte record. Each is dropped with a warning, leaving two
  // whole records.
  for (size_t tail : {1u, 7u, 19u}) {
    writeFile(p, whole + be({0x01000006, 3, 0, 0, 0}).substr(0, tail));
    RecordingLog r;
    {
      StderrCapture err;
      ASSERT_TRUE(r.readFrom(p.c_str())) << tail;
      EXPECT_EQ(err.text(),
                "WARNING: DBLog::readFrom:wrong file size: ignoring a torn last "
                "record of " +
                    std::to_string(tail) + " bytes\n");
    }
    EXPECT_TRUE(r.recover());
    ASSERT_EQ(r.seen.size(), 2u) << tail;
    EXPECT_EQ(r.seen[0][1], 2u);
    EXPECT_EQ(r.seen[1][1], 1u);

    OutputFile back;
    r.setOutput(back.file());
    EXPECT_TRUE(r.print(true));
    EXPECT_EQ(back.text(),
              "Version: 3\nIHDT 0x00000002 0x00000000 0x00000000 0x00000000\n"
              "IHCT 0x00000001 0x00000000 0x00000000 0x00000000\n");
    OutputFile fwd;
    r.setOutput(fwd.file());
    EXPECT_TRUE(r.print(false));
    EXPECT_EQ(fwd.text(),
              "Version: 3\nIHCT 0x00000001 0x00000000 0x00000000 0x00000000\n"
              "IHDT 0x00000002 0x00000000 0x00000000 0x00000000\n");
  }
}

// Each table name maps to its insert and delete types, and only an exact name matches. typeName is
// null outside 0 to 13, DCMT being 13.
TEST_F(DBLogTest, TableNamesChooseTheirRecordTypes) {
  struct Case {
    const char* table;
    const char* insertName;
    const char* deleteName;
  };
  const Case cases[] = {
      {"ZRContainerTable", "IHCT", "DHCT"}, {"ZRDocumentTable", "IHDT", "DHDT"},
      {"ZRAnchorTable", "IHAT", "DHAT"},    {"ZRLinkTable", "IHLT", "DHLT"},
      {"ZRVersionTable", "IVCT", "DVCT"},   {"ZRConfigurationTable", "ICMT", "DCMT"}};
  for (const Case& c : cases) {
    int32_t ins = -1, del = -1;
    ASSERT_TRUE(DBLog::tableTypes(c.table, ins, del)) << c.table;
    EXPECT_STREQ(DBLog::typeName(ins), c.insertName);
    EXPECT_STREQ(DBLog::typeName(del), c.deleteName);
  }
  int32_t ins = -1, del = -1;
  EXPECT_FALSE(DBLog::tableTypes("ZRLinkTable2", ins, del));
  EXPECT_FALSE(DBLog::tableTypes("", ins, del));
  EXPECT_EQ(DBLog::typeName(14), nullptr);
  EXPECT_EQ(DBLog::typeName(-1), nullptr);
}

// logChange writes only while a holder exists. It fills the first two argument words and zeroes
// the other two.
TEST_F(DBLogTest, ChangesReachTheProcessLogOnlyWhileAHolderExists) {
  std::string p = path("pw.log");
  DBLog log;
  ASSERT_TRUE(log.logTo(p.c_str(), true));
  DBLogHolder::setLog(&log);

  EXPECT_FALSE(DBLogHolder::exists());
  DBLogHolder::logChange(DBLog::IHCT, 1, 0);
  EXPECT_EQ(readFile(p), kHeader3);

  // instance() keeps a log already installed with setLog.
  DBLogHolder::instance();
  EXPECT_TRUE(DBLogHolder::exists());
  EXPECT_EQ(DBLogHolder::log(), &log);  // an installed log is kept
  DBLogHolder::logChange(DBLog::DOBJ, 0x10, 0x2000);
  EXPECT_EQ(readFile(p), kHeader3 + be({0x01000001, 0x10, 0x2000, 0, 0}));

  // Once the holder is gone, changes are dropped again and the file stays at 40 bytes.
  DBLogHolder::setInstance(nullptr);
  DBLogHolder::logChange(DBLog::IHCT, 2, 0);
  EXPECT_EQ(readFile(p).size(), 40u);
}

// The first instance() call creates the holder and, with no log set, a log with no file (fd -1).
// Later calls return the same holder.
TEST_F(DBLogTest, TheFirstHolderProvidesAFilelessLogWhenNoneIsSet) {
  ASSERT_EQ(DBLogHolder::log(), nullptr);
  DBLogHolder* h = DBLogHolder::instance();
  EXPECT_EQ(DBLogHolder::instance(), h);
  ASSERT_NE(DBLogHolder::log(), nullptr);
  EXPECT_EQ(DBLogHolder::log()->fd(), -1);
  DBLogHolder::logChange(DBLog::IHCT, 1, 0);  // goes nowhere, harmlessly
}

using DBLogDeathTest = DBLogTest;

// A negative descriptor, or a failed record write, ends the process. The write message is
// "DBLog::doLogRec::" followed by the system error text: no space on /dev/full, a bad descriptor
// for a read-only /dev/null.
TEST_F(DBLogDeathTest, BadDescriptorsAndFailedWritesStopTheProcess) {
  EXPECT_DEATH(
      {
        DBLog log;
        log.logTo(-1);
      },
      "DBLog::logTo: fd < 0");
  EXPECT_DEATH(
      {
        DBLog log;
        int fd = ::open("/dev/full", O_WRONLY);
        if (fd < 0) std::abort();
        log.logTo(fd);
        log.log(DBLog::IHCT, 1, 0, 0, 0);
      },
      "DBLog::doLogRec:: No space left on device");
  EXPECT_DEATH(
      {
        DBLog log;
        int fd = ::open("/dev/null", O_RDONLY);
        log.logTo(fd);
        log.log(DBLog::IHCT, 1, 0, 0, 0);
      },
      "DBLog::doLogRec:: Bad file descriptor");
}

}  // namespace
