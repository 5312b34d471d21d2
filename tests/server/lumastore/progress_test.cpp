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

}  // namespace
