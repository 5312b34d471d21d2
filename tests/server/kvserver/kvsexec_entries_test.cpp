// The progress executors (86-89) and the configuration entry executors
// (70-72) in-process: the client through the framing client, the database
// the scripted fake (every request checked byte for byte, nothing
// unexpected allowed).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit/capture.h"
#include "server/kvserver/sessionkit.h"

namespace entriestest {
namespace {

using namespace fakedb;
using sessionkit::ConfigurationScope;
using sessionkit::runExecutor;
using sessionkit::Wire;
typedef sessionkit::Session Session;
typedef std::vector<std::string> Fields;

// One database request and its reply.
std::string db(int32_t code, const Fields& args, const Fields& answer) {
  return expect(code, 740, args) + reply(code, 740, answer);
}

std::string counted(const Wire& w, const std::string& text) {
  return w.u32(static_cast<uint32_t>(text.size() + 1)) + Wire::str(text);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The next reply's code and error; the rest is left for the caller.
Wire::Reply next(Session& s, uint32_t ref, int32_t code, int32_t err) {
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.ref, ref);
  EXPECT_EQ(r.code, code);
  EXPECT_EQ(s.wire.getI32(r), err);
  return r;
}

}  // namespace

// A progress record through its life: started (its id answered), its status
// set (a length field 0 sets the empty text) and read back, ended. Refusals
// answer the database's error alone: no id, no text.
TEST(ProgressExecTest, RecordThroughItsLifeAndRefusals) {
  zrtest::FreshLoop loop;
  const std::string script = db(77, {}, {i(0), i(3)}) + db(79, {u(3), c("half way")}, {i(0)}) +
                             db(80, {u(3)}, {i(0), s("half way")}) + db(79, {u(3), c("")}, {i(0)}) +
                             db(80, {u(3)}, {i(0), s("")}) + db(78, {u(3)}, {i(0)}) +
                             // refused: start, read and end of an unknown record
                             db(77, {}, {i(9)}) + db(80, {u(4)}, {i(8)}) + db(78, {u(4)}, {i(8)});
  Session s(script);
  ASSERT_TRUE(s.ok);
  const Wire& w = s.wire;
  zrtest::StderrCapture log;
  s.run(w.request(1, 86, "") + w.request(2, 88, w.u32(3) + counted(w, "half way")) +
        w.request(3, 89, w.u32(3)) + w.request(4, 88, w.u32(3) + w.u32(0)) +
        w.request(5, 89, w.u32(3)) + w.request(6, 87, w.u32(3)) + w.request(7, 86, "") +
        w.request(8, 89, w.u32(4)) + w.request(9, 87, w.u32(4)));
  Wire::Reply r = next(s, 1, 86, 0);
  EXPECT_EQ(w.getU32(r), 3u);
  EXPECT_EQ(r.pos, r.args.size());
  r = next(s, 2, 88, 0);
  r = next(s, 3, 89, 0);
  EXPECT_EQ(w.getStr(r), "half way");
  r = next(s, 4, 88, 0);
  r = next(s, 5, 89, 0);
  EXPECT_EQ(w.getStr(r), "");
  EXPECT_EQ(r.pos, r.args.size());
  r = next(s, 6, 87, 0);
  r = next(s, 7, 86, 9);
  EXPECT_EQ(r.pos, r.args.size());
  r = next(s, 8, 89, 8);
  EXPECT_EQ(r.pos, r.args.size());
  r = next(s, 9, 87, 8);
  EXPECT_EQ(r.pos, r.args.size());
  EXPECT_EQ(s.finish(), "ok");
  const std::string text = log.text();
  for (const char* tag : {"TSPS ", "TUPS ", "TGPS ", "TEPS "})
    EXPECT_NE(text.find(tag), std::string::npos) << tag;
}

// The frame's checks, each answered without a database request: an
// unmapped root 38 (also with the break flag set), the break flag 36 for
// every slot, another server's root 37; a failed answer carries the error
// alone.
TEST(EntriesExecTest, FrameAnswersWithoutTheDatabase) {
  const GlobalOid own(0, 5);
  const GlobalOid other(0x0a000007u, 9);
  struct Case {
    int32_t code;
    bool known;
    GlobalOid object;
    bool broken;
    int32_t err;
  } cases[] = {
      {70, false, own, false, 38},  {71, false, own, true, 38},   {72, false, own, true, 38},
      {70, true, own, true, 36},    {71, true, own, true, 36},    {72, true, own, true, 36},
      {86, true, own, true, 36},    {87, true, own, true, 36},    {88, true, own, true, 36},
      {89, true, own, true, 36},    {70, true, other, false, 37}, {71, true, other, false, 37},
      {72, true, other, false, 37}, {71, true, other, true, 36},
  };
  zrtest::FreshLoop loop;
  Session s;  // no database request at all
  ASSERT_TRUE(s.ok);
  uint32_t ref = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.code << " case " << ref);
    KvsRequest q(ref, c.code);
    q.idsKnown = c.known;
    q.object = c.object;
    q.number1 = 3;
    s.reader->setBreakFlag(c.broken);
    runExecutor(*s.reader, &q);
    Wire::Reply r = next(s, ref, c.code, c.err);
    EXPECT_EQ(r.pos, r.args.size());
    ++ref;
  }
  EXPECT_EQ(s.finish(), "ok");
}

// Configuration entries: an entry inserted with its comment (protocol above
// 732) or, from an older client that sends none, with the empty comment;
// the history passed on unchanged, an empty one as the count 0 alone;
// deleting an entry removes its file (entry 0x1f:
// ZRConfiguration_0000001f.zrx) and answers its id also when no file was
// ever written; a refused deletion removes nothing.
TEST(EntriesExecTest, InsertListAndDelete) {
  zrtest::TempDir dir;
  ConfigurationScope config(false, dir.path());
  const std::string file = dir.path() + "/ZRConfiguration_0000001f.zrx";
  const std::string kept = dir.path() + "/ZRConfiguration_00000020.zrx";
  zrtest::writeFile(file, "saved");
  zrtest::writeFile(kept, "saved");
  const std::string history = "ZR_RootID=0x00000005\nZR_ConfigurationID=0x0000001f\n\n";
  const std::string raw = history + "second\n\n";
  {
    SCOPED_TRACE("protocol 740");
    zrtest::FreshLoop loop;
    const std::string script =
        db(61, {u(5), u(1), u(0), c("first")}, {i(0), i(0x1f)}) +
        db(63, {u(5)}, {i(0), i(2), i(static_cast<int32_t>(history.size())), i(8), s(raw)}) +
        db(62, {u(5), u(1), u(0)}, {i(0), i(0x1f)}) + db(62, {u(5), u(2), u(0)}, {i(0), i(0x21)}) +
        db(62, {u(5), u(3), u(0)}, {i(8)}) + db(63, {u(6)}, {i(0), i(0)});
    Session s(script);
    ASSERT_TRUE(s.ok);
    s.reader->oidMap().setDistributed();
    const uint32_t root = s.reader->oidMap().toLocal(GlobalOid(0, 5));
    const uint32_t empty = s.reader->oidMap().toLocal(GlobalOid(0, 6));
    const Wire& w = s.wire;
    auto v = [&](uint32_t id, uint32_t major) { return w.u32(id) + w.u32(major) + w.u32(0); };
    s.run(w.request(1, 70, v(root, 1) + counted(w, "first")) + w.request(2, 72, w.u32(root)) +
          w.request(3, 71, v(root, 1)) + w.request(4, 71, v(root, 2)) +
          w.request(5, 71, v(root, 3)) + w.request(6, 72, w.u32(empty)));
    Wire::Reply r = next(s, 1, 70, 0);
    EXPECT_EQ(w.getU32(r), 0x1fu);
    r = next(s, 2, 72, 0);
    EXPECT_EQ(w.getI32(r), 2);
    EXPECT_EQ(w.getI32(r), static_cast<int32_t>(history.size()));
    EXPECT_EQ(w.getI32(r), 8);
    EXPECT_EQ(w.getStr(r), raw);
    r = next(s, 3, 71, 0);
    EXPECT_EQ(w.getU32(r), 0x1fu);
    EXPECT_FALSE(exists(file));
    r = next(s, 4, 71, 0);  // no file 0x21 was ever written
    EXPECT_EQ(w.getU32(r), 0x21u);
    r = next(s, 5, 71, 8);
    EXPECT_EQ(r.pos, r.args.size());
    EXPECT_TRUE(exists(kept));
    r = next(s, 6, 72, 0);
    EXPECT_EQ(w.getI32(r), 0);
    EXPECT_EQ(r.pos, r.args.size());
    EXPECT_EQ(s.finish(), "ok");
  }
  {
    SCOPED_TRACE("protocol 732: no comment on the wire");
    zrtest::FreshLoop loop;
    const std::string script = db(61, {u(5), u(2), u(1), c("")}, {i(0), i(0x22)});
    Session s(script);
    ASSERT_TRUE(s.ok);
    s.readyAndDrain(732);
    const Wire& w = s.wire;
    s.run(w.request(1, 70, w.u32(5) + w.u32(2) + w.u32(1)));
    Wire::Reply r = next(s, 1, 70, 0);
    EXPECT_EQ(w.getU32(r), 0x22u);
    EXPECT_EQ(s.finish(), "ok");
  }
}

}  // namespace entriestest
