// Progress records as the session's progress executors use them: a job
// starts one, updates it over its own connection while its client reads
// it, and ends it.
#include <gtest/gtest.h>

#include <string>

#include "server/lumastore/dbprogress.h"

namespace {

std::string statusText(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

TEST(ProgressTest, AJobsRecordFromStartToEnd) {
  DBProgressTable t;
  uint32_t job = 0, other = 0;
  ASSERT_EQ(t.start("alice", job), 0);
  EXPECT_EQ(job, 1u);
  ASSERT_EQ(t.start("bob", other), 0);
  EXPECT_EQ(other, 2u);

  RString status("stale");
  ASSERT_EQ(t.get(job, status), 0);
  EXPECT_EQ(statusText(status), "");  // before the first update

  const char first[] = "ZR_Progress=0\nZR_State=INPROGRESS\n";
  const char last[] = "ZR_Error0=4;12;text\nZR_Progress=100\nZR_State=ERROR\n";
  ASSERT_EQ(t.update(job, "alice", first), 0);
  ASSERT_EQ(t.get(job, status), 0);
  EXPECT_EQ(statusText(status), first);
  ASSERT_EQ(t.update(job, "alice", last), 0);  // replaces the whole text
  EXPECT_EQ(t.get(job, status), 0);
  EXPECT_EQ(statusText(status), last);
  // Anyone reads; the other record is untouched.
  ASSERT_EQ(t.get(other, status), 0);
  EXPECT_EQ(statusText(status), "");

  ASSERT_EQ(t.end(job, "alice"), 0);
  EXPECT_EQ(t.get(job, status), 8);
  EXPECT_EQ(t.update(job, "alice", "late"), 8);
  EXPECT_EQ(t.end(job, "alice"), 8);
  EXPECT_EQ(t.count(), 1);

  // Numbers are not handed out twice, 0 never.
  uint32_t next = 0;
  ASSERT_EQ(t.start("alice", next), 0);
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(t.get(0, status), 8);
}

TEST(ProgressTest, OnlyTheOwnerAndSystemChangeARecord) {
  DBProgressTable t;
  uint32_t id = 0;
  ASSERT_EQ(t.start("alice", id), 0);
  ASSERT_EQ(t.update(id, "alice", "mine"), 0);
  const struct {
    const char* user;
    int op;  // 0 update, 1 end
    int32_t code;
  } cases[] = {{"bob", 0, 1}, {"bob", 1, 1}, {"Alice", 0, 1}, {"", 1, 1}, {"System", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(c.op == 0 ? t.update(id, c.user, "theirs") : t.end(id, c.user), c.code);
    RString status;
    ASSERT_EQ(t.get(id, status), 0);
    EXPECT_EQ(statusText(status), "mine");
  }
  ASSERT_EQ(t.update(id, "system", ""), 0);
  RString status("x");
  ASSERT_EQ(t.get(id, status), 0);
  EXPECT_EQ(statusText(status), "");
  EXPECT_EQ(t.update(id + 1, "alice", "none"), 8);
  ASSERT_EQ(t.end(id, "system"), 0);
  EXPECT_EQ(t.count(), 0);
}

// A job's entry is made over one connection (1) that closes at once, and
// reported into over the job's own (2): closing the maker changes nothing;
// closing the job's connection while the entry is in progress ends it
// "ERROR" (the rest of the text kept), and a final state stays as it was.
// A "ZR_State=INPROGRESS" that is not a line of its own is left alone.
TEST(ProgressTest, AnEntryWhoseReportingConnectionClosesInProgressEndsInError) {
  const struct {
    const char* text;      // what the job's connection wrote last
    const char* afterward; // after that connection closed
  } cases[] = {
      {"ZR_Progress=15\nZR_State=INPROGRESS\n", "ZR_Progress=15\nZR_State=ERROR\n"},
      {"ZR_State=INPROGRESS", "ZR_State=ERROR"},
      {"ZR_Progress=100\nZR_State=FINISHED\n", "ZR_Progress=100\nZR_State=FINISHED\n"},
      {"ZR_Message0=1;2;ZR_State=INPROGRESS\nZR_State=INPROGRESSED\n",
       "ZR_Message0=1;2;ZR_State=INPROGRESS\nZR_State=INPROGRESSED\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DBProgressTable t;
    uint32_t id = 0;
    ASSERT_EQ(t.start("alice", id, 1), 0);
    ASSERT_EQ(t.update(id, "alice", "ZR_Progress=0\nZR_State=INPROGRESS\n", 1), 0);
    t.dropReader(1);
    RString status;
    ASSERT_EQ(t.get(id, status), 0);
    EXPECT_EQ(statusText(status), "ZR_Progress=0\nZR_State=INPROGRESS\n");
    ASSERT_EQ(t.update(id, "alice", c.text, 2), 0);
    t.dropReader(3);
    ASSERT_EQ(t.get(id, status), 0);
    EXPECT_EQ(statusText(status), c.text);
    t.dropReader(2);
    ASSERT_EQ(t.get(id, status), 0);
    EXPECT_EQ(statusText(status), c.afterward);
    EXPECT_EQ(t.count(), 1);
  }
}

// Records of connections without an identity ("anonymous", tied) count per
// connection and are changed only over their own connection (or by
// "system"); the owner limit of identified users stays per name.
TEST(ProgressTest, AnonymousRecordsBelongToTheirConnection) {
  DBProgressTable t;
  t.setLimits(1, 1024);
  uint32_t first = 0, second = 0, third = 0;
  ASSERT_EQ(t.start("anonymous", first, 1, true), 0);
  EXPECT_EQ(t.start("anonymous", third, 1, true), 35);
  ASSERT_EQ(t.start("anonymous", second, 2, true), 0);
  EXPECT_EQ(t.update(first, "anonymous", "theirs", 2), 1);
  EXPECT_EQ(t.end(first, "anonymous", 2), 1);
  EXPECT_EQ(t.update(first, "anonymous", "mine", 1), 0);
  EXPECT_EQ(t.update(second, "system", "admin", 9), 0);
  uint32_t named = 0;
  ASSERT_EQ(t.start("alice", named, 3), 0);
  EXPECT_EQ(t.start("alice", third, 4), 35);
  t.dropReader(1);
  RString status;
  EXPECT_EQ(t.get(first, status), 8);
  t.dropReader(2);
  EXPECT_EQ(t.get(second, status), 8);
  EXPECT_EQ(t.count(), 1);
}

}  // namespace
