// The version executors and the version comparison in-process: the client
// side through the framing client, the database the scripted fake (every
// request checked byte for byte, nothing unexpected allowed), the document
// cache the stand-in where content is copied or removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "kit/stashkeep.h"
#include "server/kvserver/dbtest.h"
#include "server/kvserver/kvsexec.h"
#include "server/kvserver/serversettings.h"
#include "server/kvserver/sessionkit.h"
#include "server/kvserver/versioncompare.h"

namespace versionstest {
namespace {

using namespace fakedb;
using dbtest::records;
using dbtest::operator+;
using sessionkit::Wire;
typedef sessionkit::Session Session;
typedef std::vector<std::string> Fields;

const uint32_t kAny = 0xffffffffu;

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// Runs the test in another working directory (the session's cache stub
// finds the stand-in through ".dcport" there).
class CwdScope {
 public:
  explicit CwdScope(const std::string& dir) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) saved_ = buf;
    ok_ = ::chdir(dir.c_str()) == 0;
  }
  ~CwdScope() {
    if (!saved_.empty() && ::chdir(saved_.c_str()) != 0)
      ADD_FAILURE() << "cannot go back to " << saved_;
  }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

// Database requests and their replies.
std::string errorId(int32_t code, const Fields& args, int32_t err, uint32_t id = 0) {
  return expect(code, 740, args) +
         reply(code, 740, err == 0 ? Fields{i(0), i(static_cast<int32_t>(id))} : Fields{i(err)});
}
std::string getObject(uint32_t id, const std::string& record) {
  return expect(3, 740, {u(id)}) + reply(3, 740, {i(0), s(record)});
}
std::string error(int32_t code, const Fields& args, int32_t err) {
  return expect(code, 740, args) + reply(code, 740, {i(err)});
}
std::string anchors(uint32_t doc, const std::vector<uint32_t>& ids) {
  Fields f{i(static_cast<int32_t>(ids.size()))};
  for (uint32_t id : ids) f.push_back(i(static_cast<int32_t>(id)));
  return expect(5, 740, {u(doc)}) + reply(5, 740, f);
}
std::string anchorRecords(const std::vector<uint32_t>& ids, const std::vector<std::string>& recs) {
  std::string list = "a:";
  for (uint32_t id : ids) list += (list.size() > 2 ? "," : "") + std::to_string(id);
  return expect(4, 740, {i(0), list}) + reply(4, 740, records(ids, recs));
}

// Client requests.
std::string counted(const Wire& w, const std::string& text) {
  return w.u32(static_cast<uint32_t>(text.size() + 1)) + Wire::str(text);
}
std::string checkIn(const Wire& w, uint32_t ref, uint32_t object, const std::string& comment,
                    bool changedOnly, uint32_t major = kAny, uint32_t minor = kAny) {
  return w.request(ref, 50,
                   w.u32(object) + w.u32(major) + w.u32(minor) + counted(w, comment) +
                       w.u32(changedOnly ? 1 : 0));
}

// Error and id of a sendHdrErrId reply (the id only when the error is 0).
struct ErrId {
  int32_t err;
  uint32_t id;
};
ErrId errId(Session& s, int32_t code) {
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.code, code);
  ErrId out{s.wire.getI32(r), 0};
  if (out.err == 0) out.id = s.wire.getU32(r);
  EXPECT_EQ(r.pos, r.args.size()) << "bytes left in the reply of " << code;
  return out;
}
int32_t errOnly(Session& s, int32_t code) {
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.code, code);
  const int32_t err = s.wire.getI32(r);
  EXPECT_EQ(r.pos, r.args.size());
  return err;
}

// A document version record.
std::string doc(const std::string& version, const std::string& more) {
  return "ObjectID=0x00000000\nType=Document\nDocumentType=text\nZR_Version=" + version + "\n" +
         more;
}

}  // namespace

// The attribute part of the comparison: bookkeeping attributes and line
// order never count, any user-visible value does, and without a checksum
// on either side the content cannot be judged, so the versions differ.
TEST(VersionCompareTest, Records) {
  const std::string all18a =
      "ObjectID=0x1\nTimeModified=a\nTimeCreated=a\nCost=1\nGOid=a\nZR_EffectiveAccess=a\nZR_"
      "ExtendedAccess=a\n"
      "ZR_SessionLock=a\nZR_UserLock=a\nZR_Version=1.0\nZR_VersionComment=a\nZR_VersionOwner=a\nZR_"
      "VersionTime=a\n"
      "Name=a\nParent=0x1\nPath=DC0x00000001 0xffffffff\nScore=1\nSubdocs=1\n";
  const std::string all18b =
      "ObjectID=0x2\nTimeModified=b\nTimeCreated=b\nCost=2\nGOid=b\nZR_EffectiveAccess=b\nZR_"
      "ExtendedAccess=b\n"
      "ZR_SessionLock=b\nZR_UserLock=b\nZR_Version=experimental\nZR_VersionComment=b\nZR_"
      "VersionOwner=b\n"
      "ZR_VersionTime=b\nName=b\nParent=0x2\nPath=DC0x00000002 0xffffffff\nScore=2\nSubdocs=2\n";
  const std::string sum = "ZR_Checksum=0badf00d\n";
  struct Case {
    const char* name;
    std::string first, second;
    bool differ;
  } cases[] = {
      {"only the 18 bookkeeping attributes differ", sum + "Title=en:A\n" + all18a,
       all18b + "Title=en:A\n" + sum, false},
      {"other line order and a repeated value", sum + "Keyword=x\nKeyword=y\nTitle=en:A\n",
       "Title=en:A\nKeyword=y\nKeyword=x\nKeyword=y\n" + sum, false},
      {"a title changed in one language", sum + "Title=en:A\nTitle=de:B\n",
       sum + "Title=en:A\nTitle=de:C\n", true},
      {"an attribute in one version only", sum + "Title=en:A\n", sum + "Title=en:A\nAuthor=bo\n",
       true},
      {"a name that only begins like an ignored one", sum + "Pathology=x\n", sum, true},
      {"another checksum: the content changed", "ZR_Checksum=1\nTitle=en:A\n",
       "ZR_Checksum=2\nTitle=en:A\n", true},
      {"a checksum on one side only", sum + "Title=en:A\n", "Title=en:A\n", true},
      {"no checksum on either side: cannot tell, changed", "Title=en:A\nPath=DC0x1\n",
       "Title=en:A\nPath=DC0x2\n", true},
      {"empty checksums count as none", "ZR_Checksum=\nTitle=en:A\n", "ZR_Checksum=\nTitle=en:A\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(versioncompare::recordsDiffer(RString(c.first.c_str()), RString(c.second.c_str())),
              c.differ);
    EXPECT_EQ(versioncompare::recordsDiffer(RString(c.second.c_str()), RString(c.first.c_str())),
              c.differ);
  }
}

// The committed version's number as check-in reads it to revert to.
TEST(VersionCompareTest, VersionNumbers) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t major, minor;
  } cases[] = {
      {"1.3", true, 1, 3},
      {"0.0", true, 0, 0},
      {"4294967295.12", true, 4294967295u, 12},
      {"4294967296.1", false, 0, 0},  // beyond 32 bits
      {".3", false, 0, 0},            // the dot first
      {"1.", false, 0, 0},
      {"1", false, 0, 0},
      {"experimental", false, 0, 0},
      {"1.2.3", false, 0, 0},
      {"-1.2", false, 0, 0},
      {"1.2 ", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t major = 77, minor = 77;
    EXPECT_EQ(versioncompare::parseVersionNumber(RString(c.text), major, minor), c.ok);
    EXPECT_EQ(major, c.ok ? c.major : 77u);
    EXPECT_EQ(minor, c.ok ? c.minor : 77u);
  }
}

// Anchors are compared only for "text/html" (the first record's type):
// equal attributes with a moved anchor differ; other types ask nothing;
// anchors that cannot be read make the comparison fail.
TEST(VersionCompareTest, AnchorsOfHtmlOnly) {
  const std::string sum = "ZR_Checksum=1\n";
  const std::string html = "MimeType=text/html\n" + sum;
  const std::string at10 = "Type=Anchor\nPosition=10\nDest=0x00000020\n";
  const std::string at12 = "Type=Anchor\nPosition=12\nDest=0x00000020\n";
  struct Case {
    const char* name;
    std::string record, script;
    bool result, changed;
  } cases[] = {
      {"html, an anchor moved", html,
       anchors(13, {40}) + anchors(12, {41}) + anchorRecords({40}, {at12}) +
           anchorRecords({41}, {at10}),
       true, true},
      {"html, the same anchors", html,
       anchors(13, {40}) + anchors(12, {41}) + anchorRecords({40}, {at10}) +
           anchorRecords({41}, {at10}),
       true, false},
      {"plain text: anchors not asked for", "MimeType=text/plain\n" + sum, "", true, false},
      {"html, anchor records unreadable", html,
       anchors(13, {40}) + anchors(12, {41}) + expect(4, 740, {i(0), a({40})}) +
           reply(4, 740, {i(0)}),
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::FreshLoop loop;
    Session s(c.script);
    ASSERT_TRUE(s.ok);
    bool changed = true;
    EXPECT_EQ(s.reader->compareDocs_(ObjectID(13u), RString(c.record.c_str()), ObjectID(12u),
                                     RString(c.record.c_str()), changed),
              c.result);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(s.finish(), "ok");
  }
}

// The executors that answer one id: one database request each, its id
// answered, or its error.
TEST(VersionExecTest, IdExecutors) {
  struct Case {
    const char* name;
    int32_t code;
    std::vector<uint32_t> args;  // object, then major and minor when the request has them
    std::string script;
    int32_t err;
    uint32_t id;
  } cases[] = {
      {"revert",
       52,
       {5, 1, 2},
       expect(43, 740, {u(5), u(1), u(2)}) + reply(43, 740, {i(0), i(9), i(0)}),
       0,
       9},
      {"revert refused", 52, {5, 7, 7}, error(43, {u(5), u(7), u(7)}, 26), 26, 0},
      {"version by number", 53, {5, 1, 0}, errorId(44, {u(5), u(1), u(0)}, 0, 11), 0, 11},
      {"committed", 54, {5}, errorId(45, {u(5)}, 0, 12), 0, 12},
      {"committed of an unversioned document", 54, {5}, errorId(45, {u(5)}, 44), 44, 0},
      {"experimental", 55, {5}, errorId(46, {u(5)}, 0, 13), 0, 13},
      {"experimental when there is none", 55, {5}, errorId(46, {u(5)}, 46), 46, 0},
      {"actual", 57, {5}, errorId(48, {u(5)}, 0, 14), 0, 14},
      {"final", 60, {5}, errorId(51, {u(5)}, 0, 15), 0, 15},
      {"commit", 61, {5, 2, 0}, errorId(52, {u(5), u(2), u(0)}, 0, 16), 0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::FreshLoop loop;
    Session s(c.script);
    ASSERT_TRUE(s.ok);
    std::string args;
    for (uint32_t v : c.args) args += s.wire.u32(v);
    s.run(s.wire.request(7, c.code, args));
    const ErrId r = errId(s, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(s.finish(), "ok");
  }
}

// Ids that cannot be mapped answer 38, a break 36, objects of other
// servers 37, all without asking the database; the version of an object
// of a saved configuration is the object itself.
TEST(VersionExecTest, FrameAnswersWithoutTheDatabase) {
  const GlobalOid remote(0x0a000007u, 9);
  const GlobalOid configuration(0xff000001u, 5);
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  s.reader->oidMap().setDistributed();
  const uint32_t own = s.reader->oidMap().toLocal(GlobalOid(0, 5));
  const uint32_t other = s.reader->oidMap().toLocal(remote);
  const uint32_t conf = s.reader->oidMap().toLocal(configuration);
  const uint32_t unknown = 4000;
  const Wire& w = s.wire;
  auto v = [&](uint32_t id) { return w.u32(id) + w.u32(1) + w.u32(0); };
  struct Case {
    const char* name;
    int32_t code;
    std::string args;
    int32_t err;
    bool hasId;
  } cases[] = {
      {"check-in, unknown id", 50, v(unknown) + counted(w, "c") + w.u32(1), 38, false},
      {"check-in, other server", 50, v(other) + counted(w, "c") + w.u32(1), 37, false},
      {"check-out, other server", 51, w.u32(other), 37, true},
      {"revert, unknown id", 52, v(unknown), 38, true},
      {"version, other server", 53, v(other), 37, true},
      {"version of a saved configuration: the object itself", 53, v(conf), 0, true},
      {"committed, other server", 54, w.u32(other), 37, true},
      {"history, other server", 56, w.u32(other), 37, false},
      {"duplicate, object on another server", 58, w.u32(other) + w.u32(own), 37, true},
      {"duplicate, parent on another server", 58, w.u32(own) + w.u32(other), 37, true},
      {"duplicate, unknown parent", 58, w.u32(own) + w.u32(unknown), 38, true},
      {"commit, other server", 61, v(other), 37, true},
      {"link version, other server", 63, v(other) + w.u32(own), 37, false},
      {"link version to another server's object", 63, v(own) + w.u32(other), 37, false},
  };
  std::string requests;
  uint32_t ref = 1;
  for (const Case& c : cases) requests += w.request(ref++, c.code, c.args);
  s.run(requests);
  ref = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.ref, ref++);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(s.wire.getI32(r), c.err);
    if (c.code == 56) {
      EXPECT_EQ(s.wire.getU32(r), 0u);  // an empty id list
    }
    if (c.err == 0 && c.hasId) {
      EXPECT_EQ(s.wire.getU32(r), conf);
    }
    EXPECT_EQ(r.pos, r.args.size());
  }
  EXPECT_EQ(s.finish(), "ok");
}

// With the break flag set every version executor answers 36 and sends
// nothing to the database (the user-in-groups request too).
TEST(VersionExecTest, BreakAnswers36) {
  zrtest::FreshLoop loop;
  Session s;
  ASSERT_TRUE(s.ok);
  s.reader->setBreakFlag(true);
  const int32_t codes[] = {50, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61, 62, 63};
  for (int32_t code : codes) {
    SCOPED_TRACE(code);
    KvsRequest q(static_cast<uint32_t>(code), code);
    q.idsKnown = true;
    switch (code) {
      case 50:
        s.reader->r_CheckInVersion(&q);
        break;
      case 51:
        s.reader->r_CheckOutVersion(&q);
        break;
      case 52:
        s.reader->r_RevertToVersion(&q);
        break;
      case 53:
        s.reader->r_GetVersion(&q);
        break;
      case 54:
        s.reader->r_GetCommittedVersion(&q);
        break;
      case 55:
        s.reader->r_GetExperimentalVersion(&q);
        break;
      case 56:
        s.reader->r_GetVersionHistory(&q);
        break;
      case 57:
        s.reader->r_GetActualVersion(&q);
        break;
      case 58:
        s.reader->r_Duplicate(&q);
        break;
      case 60:
        s.reader->r_GetFinalVersion(&q);
        break;
      case 61:
        s.reader->r_CommitVersion(&q);
        break;
      case 62:
        s.reader->r_UserInGroups(&q);
        break;
      case 63:
        s.reader->r_LinkDocumentVersion(&q);
        break;
    }
    Wire::Reply r = s.reply();
    EXPECT_EQ(r.ref, static_cast<uint32_t>(code));
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(s.wire.getI32(r), 36);
  }
  EXPECT_EQ(s.finish(), "ok");
}

// History, user in groups and linking a version: arguments passed on,
// the answer or the database's error.
TEST(VersionExecTest, HistoryGroupsAndLink) {
  zrtest::FreshLoop loop;
  Session s(expect(47, 740, {u(5)}) + reply(47, 740, {i(0), i(3), i(14), i(12), i(13)}) +
            expect(47, 740, {u(6)}) + reply(47, 740, {i(44), i(0)}) +
            error(53, {c("bo"), c("staff,web")}, 0) + error(53, {c("al"), c("staff")}, 1) +
            error(54, {u(5), u(1), u(2), u(7)}, 0) + error(54, {u(5), u(9), u(9), u(7)}, 8));
  ASSERT_TRUE(s.ok);
  const Wire& w = s.wire;
  s.run(w.request(1, 56, w.u32(5)) + w.request(2, 56, w.u32(6)) +
        w.request(3, 62, counted(w, "bo") + counted(w, "staff,web")) +
        w.request(4, 62, counted(w, "al") + counted(w, "staff")) +
        w.request(5, 63, w.u32(5) + w.u32(1) + w.u32(2) + w.u32(7)) +
        w.request(6, 63, w.u32(5) + w.u32(9) + w.u32(9) + w.u32(7)));
  Wire::Reply r = s.reply();
  EXPECT_EQ(r.code, 56);
  EXPECT_EQ(w.getI32(r), 0);
  ASSERT_EQ(w.getU32(r), 3u);
  EXPECT_EQ(w.getU32(r), 12u);  // sent as a sorted set
  EXPECT_EQ(w.getU32(r), 13u);
  EXPECT_EQ(w.getU32(r), 14u);
  r = s.reply();
  EXPECT_EQ(w.getI32(r), 44);
  EXPECT_EQ(w.getU32(r), 0u);
  EXPECT_EQ(errOnly(s, 62), 0);
  EXPECT_EQ(errOnly(s, 62), 1);
  EXPECT_EQ(errOnly(s, 63), 0);
  EXPECT_EQ(errOnly(s, 63), 8);
  EXPECT_EQ(s.finish(), "ok");
}

// Check-in with the changed-only flag: an unchanged experimental version
// is dropped by reverting to the committed version's number, anything
// else checks in; without the flag the database is only asked to check in.
TEST(VersionExecTest, CheckInChangedOnly) {
  const std::string sum = "ZR_Checksum=00c0ffee\n";
  const std::string committed =
      doc("1.3", sum + "Title=en:A\nZR_VersionComment=old\nPath=DC0x00000001 0xffffffff\n");
  const std::string same = doc(
      "experimental", sum + "Title=en:A\nZR_VersionComment=new\nPath=DC0x00000002 0xffffffff\n");
  const std::string retitled = doc("experimental", sum + "Title=en:B\n");
  const std::string lookups = errorId(46, {u(5)}, 0, 13) + errorId(45, {u(5)}, 0, 12);
  const std::string checkInRequest = error(41, {u(5), u(kAny), u(kAny), c("my edit")}, 0);
  const std::string html = "MimeType=text/html\n";
  struct Case {
    const char* name;
    bool flag;
    std::string script;
    int32_t err;
  } cases[] = {
      {"without the flag: check in at once", false, checkInRequest, 0},
      {"unchanged: reverted to 1.3, not checked in", true,
       lookups + getObject(13, same) + getObject(12, committed) +
           expect(43, 740, {u(5), u(1), u(3)}) + reply(43, 740, {i(0), i(12), i(0)}),
       0},
      {"a changed title: checked in", true,
       lookups + getObject(13, retitled) + getObject(12, committed) + checkInRequest, 0},
      {"no checksum on either side: checked in", true,
       lookups + getObject(13, doc("experimental", "Title=en:A\n")) +
           getObject(12, doc("1.3", "Title=en:A\n")) + checkInRequest,
       0},
      {"html with a moved anchor: checked in", true,
       lookups + getObject(13, same + html) + getObject(12, committed + html) +
           anchors(13, {40, 41}) + anchors(12, {42}) + checkInRequest,
       0},
      {"no experimental version (46): checked in", true, errorId(46, {u(5)}, 46) + checkInRequest,
       0},
      {"no version row (44): checked in", true, errorId(46, {u(5)}, 44) + checkInRequest, 0},
      {"the experimental lookup fails otherwise: its error", true, errorId(46, {u(5)}, 1), 1},
      {"the committed lookup fails: its error", true,
       errorId(46, {u(5)}, 0, 13) + errorId(45, {u(5)}, 8), 8},
      {"a committed number without a dot after its start: checked in", true,
       lookups + getObject(13, same) + getObject(12, doc(".3", sum + "Title=en:A\n")) +
           checkInRequest,
       0},
      {"the revert fails: its error", true,
       lookups + getObject(13, same) + getObject(12, committed) + error(43, {u(5), u(1), u(3)}, 26),
       26},
      {"the check-in fails: its error", false, error(41, {u(5), u(kAny), u(kAny), c("my edit")}, 1),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zrtest::FreshLoop loop;
    Session s(c.script);
    ASSERT_TRUE(s.ok);
    s.run(checkIn(s.wire, 3, 5, "my edit", c.flag));
    EXPECT_EQ(errOnly(s, 50), c.err);
    EXPECT_EQ(s.finish(), "ok");
  }
}

// Check-out and duplicate copy the stored content in the cache and point
// the new object at the copy with one change text; without "Path" the new
// object stays and the answer is 29; a copy the cache refuses answers the
// cache's error and changes nothing; a checksum that would end its command
// is left out of the change text. Indexing failures (no full-text server
// here) never change the answer.
TEST(VersionExecTest, ContentCopiedThroughTheCache) {
  zrtest::StashKeep sk;
  ASSERT_TRUE(sk.start());
  CwdScope cwd(sk.dir());
  ASSERT_TRUE(cwd.ok());
  zrtest::FreshLoop loop;
  // The stored content of the committed version.
  LRN stored;
  RString checksum;
  {
    SmartPtr<DcStub> dc = new DcStub(RString(""), RString(".dcport"), false, 20, true);
    ASSERT_FALSE(dc->put(RString("version one"), 0, stored, checksum).failed());
  }
  const std::string path = str(stored.toString());
  const std::string sum = str(checksum);
  const std::string copy1 = str(LRN(stored.number + 1, -1).toString());
  const std::string copy2 = str(LRN(stored.number + 2, -1).toString());
  const std::string copy3 = str(LRN(stored.number + 3, -1).toString());
  const std::string copy4 = str(LRN(stored.number + 4, -1).toString());
  const std::string committed =
      doc("1.0", "Title=en:A\nPath=" + path + "\nZR_Checksum=" + sum + "\n");
  const std::string plain = doc("1.0", "Title=en:A\nPath=" + path + "\n");
  const std::string script =
      // check-out of 5: copy 20 of committed 12
      errorId(42, {u(5)}, 0, 20) + errorId(45, {u(20)}, 0, 12) + getObject(12, committed) +
      error(26,
            {u(20), s("rem Path\\add Path=" + copy1 + "\\rem ZR_Checksum=" + sum +
                      "\\add ZR_Checksum=" + sum)},
            0) +
      getObject(20, doc("experimental", "Title=en:A\n")) +
      // check-out of 6: committed without Path
      errorId(42, {u(6)}, 0, 21) + errorId(45, {u(21)}, 0, 16) +
      getObject(16, doc("1.0", "Title=en:A\n")) +
      // check-out of 7: content unknown to the cache
      errorId(42, {u(7)}, 0, 22) + errorId(45, {u(22)}, 0, 17) +
      getObject(17, doc("1.0", "Path=DC0x00000999 0xffffffff\n")) +
      // duplicate of 5 into 3: new object 30; the source has no checksum
      errorId(49, {u(5), u(3)}, 0, 30) + getObject(5, plain) +
      error(26, {u(30), s("rem Path\\add Path=" + copy2 + "\\add ZR_Checksum=" + sum)}, 0) +
      getObject(30, doc("1.0", "Title=en:A\n")) +
      // duplicate of 8: refused by the database
      errorId(49, {u(8), u(3)}, 1) +
      // duplicate of 5 again: the change is refused
      errorId(49, {u(5), u(3)}, 0, 31) + getObject(5, committed) +
      error(26,
            {u(31), s("rem Path\\add Path=" + copy3 + "\\rem ZR_Checksum=" + sum +
                      "\\add ZR_Checksum=" + sum)},
            1) +
      // duplicate of 9: its checksum would add a command of its own; left out
      errorId(49, {u(9), u(3)}, 0, 32) +
      getObject(9, doc("1.0", "Path=" + path + "\nZR_Checksum=ab\\add Author=eve\n")) +
      error(26, {u(32), s("rem Path\\add Path=" + copy4 + "\\add ZR_Checksum=" + sum)}, 0) +
      getObject(32, doc("1.0", "Title=en:A\n"));
  Session s(script);
  ASSERT_TRUE(s.ok);
  const Wire& w = s.wire;
  s.run(w.request(1, 51, w.u32(5)) + w.request(2, 51, w.u32(6)) + w.request(3, 51, w.u32(7)) +
        w.request(4, 58, w.u32(5) + w.u32(3)) + w.request(5, 58, w.u32(8) + w.u32(3)) +
        w.request(6, 58, w.u32(5) + w.u32(3)) + w.request(7, 58, w.u32(9) + w.u32(3)));
  ErrId r = errId(s, 51);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.id, 20u);
  EXPECT_EQ(errId(s, 51).err, 29);
  r = errId(s, 51);
  EXPECT_EQ(Error(r.err).errorClass(), Error::kDocCache) << r.err;
  EXPECT_NE(r.err & 0xff, 0);
  r = errId(s, 58);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.id, 30u);
  EXPECT_EQ(errId(s, 58).err, 1);
  EXPECT_EQ(errId(s, 58).err, 1);
  r = errId(s, 58);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.id, 32u);
  EXPECT_EQ(s.finish(), "ok");
  EXPECT_EQ(sk.requests(ProtocolBase::kDUPLICATE).size(), 5u);
}

// A revert hands the records of the versions the database removed to the
// cache clean-up: stored content of a removed version is removed from the
// cache, a record without "Path" asks nothing.
TEST(VersionExecTest, RevertRemovesContentOfRemovedVersions) {
  zrtest::StashKeep sk;
  ASSERT_TRUE(sk.start());
  CwdScope cwd(sk.dir());
  ASSERT_TRUE(cwd.ok());
  zrtest::FreshLoop loop;
  LRN stored;
  RString checksum;
  {
    SmartPtr<DcStub> dc = new DcStub(RString(""), RString(".dcport"), false, 20, true);
    ASSERT_FALSE(dc->put(RString("experimental text"), 0, stored, checksum).failed());
  }
  const std::string removedWithContent =
      "ObjectID=0x00000013\nType=Document\nDocumentType=text\nPath=" + str(stored.toString()) +
      "\n";
  const std::string removedBare = "ObjectID=0x00000014\nType=Document\nDocumentType=text\n";
  Session s(expect(43, 740, {u(5), u(1), u(0)}) +
            reply(43, 740,
                  Fields{i(0), i(12)} + records({0x13, 0x14}, {removedWithContent, removedBare})));
  ASSERT_TRUE(s.ok);
  s.run(s.wire.request(1, 52, s.wire.u32(5) + s.wire.u32(1) + s.wire.u32(0)));
  const ErrId r = errId(s, 52);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.id, 12u);
  EXPECT_EQ(s.finish(), "ok");
  const std::vector<std::string> removes = sk.requests(ProtocolBase::kREMOVE);
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_NE(removes[0].find("lrn=" + std::to_string(stored.number)), std::string::npos)
      << removes[0];
}

}  // namespace versionstest
