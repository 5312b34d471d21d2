// ZRVersionControl against the tests' session-server peer answering with
// scripted version replies (committed and experimental versions,
// "ZR_Version=", errors 44 and 46): the requests each operation sends and
// the records it leaves in the error collector.
#include "common/server/versioncontrol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "kit/kvstubkit.h"
#include "kit/smallstack.h"

namespace versioncontrol_test {

using zrtest::KvRequest;

// Appends the NUL that ends every text field in request and reply bodies, so S("c") is "c\0" and
// S("") is a single NUL.
std::string S(const std::string& s) { return s + std::string(1, '\0'); }
// Formats an id as "0x" plus eight lowercase hex digits, as it appears both in record quotes and
// in sent() lines; for example 0x100 becomes "0x00000100".
std::string hex(uint32_t id) {
  char t[16];
  // The longest result is "0x" plus eight digits plus NUL, which is eleven chars and fits in t.
  std::snprintf(t, sizeof t, "0x%08x", unsigned(id));
  return t;
}

// The numbers of a text request body, up to the first NUL.
std::vector<uint32_t> numbersOf(const std::string& body) {
  // Without a NUL, find returns npos and substr keeps the whole body. With a NUL, the query text
  // and any numbers after it (such as the flag after request 50's text) are not parsed.
  std::istringstream in(body.substr(0, body.find('\0')));
  std::vector<uint32_t> out;
  // Values are read as unsigned long and narrowed, so 4294967295, which the bodies use for "no
  // number", comes through as 0xffffffff.
  unsigned long v;
  while (in >> v) out.push_back(uint32_t(v));
  return out;
}

// A session server's objects and versions as the tests script them.
struct Model {
  // One scripted document: the ids of its committed and checked-out versions, plus the version
  // strings that request 56 lists.
  struct Doc {
    uint32_t committed = 0;  // 0: not under version control
    std::string version;     // the committed version's "ZR_Version="
    // Id of the checked-out version; 0 means request 55 answers error 46.
    uint32_t experimental = 0;
    // Each entry gets a record under an id derived in document(); request 56 lists those ids in
    // the same order.
    std::vector<std::string> history;  // "ZR_Version=" of every version
  };
  // Answers requests 7, 29 and 11; a missing id makes 7 and 29 answer error 8 and drops the id
  // from an 11 reply.
  std::map<uint32_t, std::string> records;             // id -> record text
  std::map<uint32_t, std::vector<uint32_t>> children;  // collection -> ids
  std::map<uint32_t, Doc> docs;
  // Consulted only by request 11, and only when its body carries query text after a NUL.
  std::set<uint32_t> filtered;         // ids a non-empty query leaves out
  // Checked before the body is parsed, so every request with that code fails whatever object it
  // names.
  std::map<int32_t, int32_t> failing;  // code -> error answered
  // Starts at the same value as kNew, so the first check-out in a fresh Model returns kNew.
  uint32_t nextVersion = 0x5000;

  // A collection's record plus the child list that request 44 answers; it adds no Doc, so request
  // 54 answers 44 for it.
  void collection(uint32_t id, std::vector<uint32_t> kids) {
    records[id] = "ObjectID=" + hex(id) + "\nType=Collection\nDocumentType=collection\n";
    children[id] = kids;
  }
  // A record with no Doc entry, so the object reads as not under version control.
  void object(uint32_t id, const char* type) {
    records[id] = "ObjectID=" + hex(id) + "\nType=" + type + "\nDocumentType=text\n";
  }
  // Builds the document record, its Doc entry and a record for each version id. A document built
  // with no arguments, as the tests often do, is not under version control.
  void document(uint32_t id, uint32_t committed = 0, const std::string& version = "",
                uint32_t experimental = 0, std::vector<std::string> history = {}) {
    object(id, "Document");
    Doc d;
    d.committed = committed;
    d.version = version;
    d.experimental = experimental;
    d.history = history;
    docs[id] = d;
    // The committed version's record carries its "ZR_Version=" line, which request 7 returns so
    // the committed number can be read.
    if (committed)
      records[committed] = "ObjectID=" + hex(committed) + "\nZR_Version=" + version + "\n";
    if (experimental) records[experimental] = "ObjectID=" + hex(experimental) + "\nType=Document\n";
    for (size_t i = 0; i < history.size(); ++i) {
      // For kDoc = 0x100 and i = 1, v = 0x100000 + 0x1000 + 1 = 0x101001; request 56 rebuilds the
      // same ids.
      const uint32_t v = 0x100000 + id * 16 + uint32_t(i);
      records[v] = "ObjectID=" + hex(v) + "\nZR_Version=" + history[i] + "\n";
    }
  }
  // Matches the document id itself as well as either version id, so requests 55 and 56 work when
  // given any of the three. The first match in id order wins.
  const Doc* docOfVersion(uint32_t v) const {
    for (const auto& kv : docs)
      if (kv.second.committed == v || kv.second.experimental == v || kv.first == v)
        return &kv.second;
    return nullptr;
  }
  // The same search as docOfVersion, but returns the document's id; 0 when nothing matches.
  uint32_t docIdOfVersion(uint32_t v) const {
    for (const auto& kv : docs)
      if (kv.second.committed == v || kv.second.experimental == v || kv.first == v) return kv.first;
    return 0;
  }

  // Each reply starts with an error number, 0 for success, followed by the answer's numbers and
  // any NUL-ended text.
  std::string reply(const KvRequest& q) {
    auto f = failing.find(q.code);
    // A scripted failure, for example "17 0 ", with no answer data after the zero.
    if (f != failing.end()) return std::to_string(f->second) + " 0 ";
    const std::vector<uint32_t> n = numbersOf(q.body);
    switch (q.code) {
      // Codes 7 and 29 both return the full record; the tests see 29 as the lock that also hands
      // the record back.
      case 7:
      case 29: {
        auto it = records.find(n[0]);
        return it == records.end() ? std::string("8 ") : "0 " + S(it->second);
      }
      // The child count, then the ids; a collection with no entry yields "0 0 ".
      case 44: {
        std::string out = "0 " + std::to_string(children[n[0]].size()) + " ";
        for (uint32_t id : children[n[0]]) out += std::to_string(id) + " ";
        return out;
      }
      case 11: {
        // flag, count, ids, then the query when it is not empty
        const bool query = q.body.find('\0') != std::string::npos;
        std::vector<uint32_t> ids;
        std::string lengths, text;
        // n[1] is the id count and the ids start at n[2], so a body "1 3 a b c" reads three ids.
        for (size_t i = 2; i < 2 + n[1]; ++i) {
          if (query && filtered.count(n[i])) continue;
          auto it = records.find(n[i]);
          if (it == records.end()) continue;
          ids.push_back(n[i]);
          lengths += std::to_string(it->second.size()) + " ";
          // The texts are concatenated with no separator; the lengths listed before them are what
          // let the reader split them.
          text += it->second;
        }
        // Layout: "0", the kept count, the kept ids, one length per kept record, then the texts.
        std::string out = "0 " + std::to_string(ids.size()) + " ";
        for (uint32_t id : ids) out += std::to_string(id) + " ";
        return out + lengths + text;
      }
      // The committed version of the named document; error 44 when it is not under version
      // control.
      case 54: {
        auto it = docs.find(n[0]);
        if (it == docs.end() || !it->second.committed) return "44 ";
        return "0 " + std::to_string(it->second.committed) + " ";
      }
      // The checked-out version of the document that owns the given id; error 46 when nothing is
      // checked out.
      case 55: {
        const Doc* d = docOfVersion(n[0]);
        if (!d || !d->experimental) return "46 ";
        return "0 " + std::to_string(d->experimental) + " ";
      }
      // The history version ids of the owning document; an unknown id gives an empty list rather
      // than an error.
      case 56: {
        const uint32_t doc = docIdOfVersion(n[0]);
        const Doc* d = docOfVersion(n[0]);
        std::string out = "0 " + std::to_string(d ? d->history.size() : 0) + " ";
        for (size_t i = 0; d && i < d->history.size(); ++i)
          out += std::to_string(0x100000 + doc * 16 + i) + " ";
        return out;
      }
      // A check-out creates a new version record under the next free id and returns that id; the
      // tests expect 0x5000 (kNew) for the first one.
      case 51: {
        const uint32_t v = nextVersion++;
        records[v] = "ObjectID=" + hex(v) + "\nType=Document\n";
        return "0 " + std::to_string(v) + " ";
      }
      // A revert succeeds and echoes the first number of its body.
      case 52:
        return "0 " + std::to_string(n[0]) + " ";
      // Unlock (30) and check-in (50) succeed with no answer data.
      default:  // 30, 50
        return "0 ";
    }
  }
};

// Each test drives ZRVersionControl over the stub connection, with Model answering every request
// code, and keeps the error collector recording so records() can compare what was logged.
class VersionControlTest : public zrtest::KvStubTestBase {
 protected:
  // Keeping errors and notices lets records() see both kinds; clearing first removes anything left
  // by an earlier test.
  VersionControlTest() {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(true);
    c->setKeepNotices(true);
  }
  // Resets the collector's global state so tests that do not use this fixture are unaffected.
  ~VersionControlTest() override {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(false);
    c->setKeepNotices(false);
  }
  // Releases any previous stub, clears the collector and calls start() with the protocol number;
  // the tests use 717 for a server without versions. The handlers capture this, so later changes
  // to model, such as failing[7] being set after connect(), still affect the replies.
  void connect(uint32_t version = 740) {
    if (stub) stub->unref();
    stub = nullptr;
    ErrorCollector::instance()->clear();
    start(version);
    // Every code the tests use is routed to Model::reply; codes 30 and 50 fall through to its
    // default success.
    for (int32_t code : {7, 11, 29, 30, 44, 50, 51, 52, 54, 55, 56})
      answer(code, [this](const KvRequest& q) { return model.reply(q); });
  }
  // The records, in arrival order: "E" or "N", source, ":" code, and the
  // text after a blank when there is one.
  std::vector<std::string> records() const {
    // For example, "E30006:4 0x00000200" is an error from source 30006, code 4, with the quote
    // 0x00000200.
    std::vector<std::string> out;
    const ReasonVector& all = ErrorCollector::instance()->reasons();
    for (int32_t i = 0; i < all.count(); ++i) {
      const Reason& r = all[i];
      std::string line = (r.type == Reason::kNotice ? "N" : "E") + std::to_string(r.source) + ":" +
                         std::to_string(r.code);
      if (r.quote.length()) line += " " + std::string(r.quote.chars());
      // Source 1 must carry the interface's name and every other source the class's name; each
      // record is checked as it is listed.
      const char* name = r.source == 1 ? "Orbelline Interface" : "ZRVersionControl";
      EXPECT_STREQ(r.sourcename.chars(), name);
      out.push_back(line);
    }
    return out;
  }
  // The codes of the requests sent, each with its first number.
  std::vector<std::string> sent() {
    // Each request is given as its code plus its first number in hex, for example "29:0x00000100";
    // a body without numbers gives just the code.
    std::vector<std::string> out;
    for (const KvRequest& q : peer->requests()) {
      const std::vector<uint32_t> n = numbersOf(q.body);
      out.push_back(std::to_string(q.code) + (n.empty() ? "" : ":" + hex(n[0])));
    }
    return out;
  }
  // Requests with the given code, in the order they were sent.
  std::vector<KvRequest> requestsOf(int32_t code) {
    std::vector<KvRequest> out;
    for (const KvRequest& q : peer->requests())
      if (q.code == code) out.push_back(q);
    return out;
  }

  Model model;
  typedef std::vector<std::string> Lines;
};

// Decimal forms seen in request bodies: kDoc is 256, kCommitted 512, kExperimental 768 and kNew
// 20480.
const uint32_t kDoc = 0x100, kCommitted = 0x200, kExperimental = 0x300, kNew = 0x5000;

// Major is the text before the first dot and minor the text after it, up to any second dot.
// Missing parts are 0, and the full 32-bit range is accepted.
TEST(VersionNumbers, ParsedAtTheFirstDot) {
  struct Case {
    const char* text;
    uint32_t major, minor;
  } cases[] = {
      {"10.2", 10, 2}, {"1.2.3", 1, 2}, {"3", 3, 0}, {"", 0, 0}, {"4294967295.7", 4294967295u, 7}};
  for (const Case& c : cases) {
    const VersionNumber n = ZRVersionControl::parseVersion(c.text);
    EXPECT_EQ(n.major, c.major) << c.text;
    EXPECT_EQ(n.minor, c.minor) << c.text;
  }
}

// At protocol 717, locking does no version lookups: only lock 29 and unlock 30 are sent, and the
// record returned is the document's own.
TEST_F(VersionControlTest, BelowProtocol718LockingIsAPlainLock) {
  model.document(kDoc, kCommitted, "1.2");
  connect(717);
  ZRVersionControl vc(stub, true, true, true, false);
  EXPECT_FALSE(vc.versionsSupported());
  RString record;
  EXPECT_TRUE(vc.ZRVersionGetAndLock(ObjectID(kDoc), record));
  EXPECT_EQ(std::string(record.chars()), model.records[kDoc]);
  EXPECT_TRUE(vc.ZRVersionUnlock(ObjectID(kDoc)));
  // Waits up to 10000 for both requests to reach the peer, so that sent() sees the unlock as well
  // as the lock.
  ASSERT_TRUE(peer->waitForRequests(2, 10000));
  EXPECT_EQ(sent(), (Lines{"29:" + hex(kDoc), "30:" + hex(kDoc)}));
  EXPECT_TRUE(records().empty());
}

// A table of cases: the document's versions, the first two constructor flags, an optional request
// code to fail and its error, the expected result, the requests sent and the records logged.
TEST_F(VersionControlTest, Locking) {
  struct Case {
    const char* name;
    uint32_t committed, experimental;
    bool automatic, forced;
    int32_t failCode, failError;
    bool ok;
    Lines requests, records;
  } cases[] = {
      {"checked out: the experimental version",
       kCommitted,
       kExperimental,
       false,
       false,
       0,
       0,
       true,
       {"54:" + hex(kDoc), "7:" + hex(kCommitted), "55:" + hex(kCommitted),
        "29:" + hex(kExperimental)},
       {}},
      {"not checked out: the committed version and error 4",
       kCommitted,
       0,
       false,
       false,
       0,
       0,
       true,
       {"54:" + hex(kDoc), "7:" + hex(kCommitted), "55:" + hex(kCommitted),
        "29:" + hex(kCommitted)},
       {"E30006:4 " + hex(kCommitted)}},
      {"automatic check-out",
       kCommitted,
       0,
       true,
       false,
       0,
       0,
       true,
       {"54:" + hex(kDoc), "7:" + hex(kCommitted), "55:" + hex(kCommitted), "51:" + hex(kDoc),
        "29:" + hex(kNew)},
       {}},
      {"forced control: initial check-in, check-out",
       0,
       0,
       false,
       true,
       0,
       0,
       true,
       {"54:" + hex(kDoc), "50:" + hex(kDoc), "51:" + hex(kDoc), "29:" + hex(kNew)},
       {}},
      {"not controlled", 0, 0, true, false, 0, 0, true, {"54:" + hex(kDoc), "29:" + hex(kDoc)}, {}},
      {"state unknown",
       kCommitted,
       0,
       false,
       false,
       54,
       12,
       false,
       {"54:" + hex(kDoc)},
       {"E30006:1 " + hex(kDoc), "E1:12", "E30006:8"}},
      {"initial check-in fails",
       0,
       0,
       false,
       true,
       50,
       9,
       false,
       {"54:" + hex(kDoc), "50:" + hex(kDoc)},
       {"E30006:2 " + hex(kDoc), "E1:9"}},
      {"check-out fails",
       kCommitted,
       0,
       true,
       false,
       51,
       5,
       false,
       {"54:" + hex(kDoc), "7:" + hex(kCommitted), "55:" + hex(kCommitted), "51:" + hex(kDoc)},
       {"E30006:3 " + hex(kCommitted), "E1:5"}},
      {"lock fails",
       kCommitted,
       kExperimental,
       false,
       false,
       29,
       21,
       false,
       {"54:" + hex(kDoc), "7:" + hex(kCommitted), "55:" + hex(kCommitted),
        "29:" + hex(kExperimental)},
       {"E1:21"}},
  };
  // Each case gets a fresh Model and connection, so versions, failures and request logs do not
  // carry over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = Model();
    model.document(kDoc, c.committed, "1.2", c.experimental);
    if (c.failCode) model.failing[c.failCode] = c.failError;
    connect();
    ZRVersionControl vc(stub, c.automatic, c.forced, false, true);
    RString record;
    // The lock reads the record of whichever version the case's request list ends on
    // (experimental, committed or kNew), or of the document itself when it is not under version
    // control.
    EXPECT_EQ(vc.ZRVersionGetAndLock(ObjectID(kDoc), record), c.ok);
    EXPECT_EQ(sent(), c.requests);
    EXPECT_EQ(records(), c.records);
    if (c.ok) {
      EXPECT_STRNE(record.chars(), "");
    }
  }
  // The initial check-in: no particular number, an empty text, the revert flag.
  model = Model();
  model.document(kDoc);
  connect();
  ZRVersionControl forced(stub, false, true, false, true);
  RString record;
  EXPECT_TRUE(forced.ZRVersionGetAndLock(ObjectID(kDoc), record));
  ASSERT_EQ(requestsOf(50).size(), 1u);
  // Decimal 256 is kDoc, the two 4294967295 values mean no number, 1 is the length of the empty
  // text including its NUL, and the final 1 is the revert flag.
  EXPECT_EQ(requestsOf(50)[0].body, "256 4294967295 4294967295 1 " + S("") + "1 ");
}

// Every unlock first sends 30 for the document, then looks up the versions. The check-in of the
// experimental version (50) is sent only when the third constructor flag is set and something is
// checked out.
TEST_F(VersionControlTest, Unlocking) {
  struct Case {
    const char* name;
    uint32_t experimental;
    bool commit;
    int32_t failCode;
    bool ok;
    Lines tail, records;  // the requests after Unlock, the records
  } cases[] = {
      {"commits the experimental version",
       kExperimental,
       true,
       0,
       true,
       {"54:" + hex(kDoc), "7:" + hex(kCommitted), "55:" + hex(kCommitted),
        "50:" + hex(kExperimental)},
       {}},
      {"without commit_version",
       kExperimental,
       false,
       0,
       true,
       {"54:" + hex(kDoc), "7:" + hex(kCommitted), "55:" + hex(kCommitted)},
       {}},
      {"nothing checked out",
       0,
       true,
       0,
       true,
       {"54:" + hex(kDoc), "7:" + hex(kCommitted), "55:" + hex(kCommitted)},
       {}},
      {"state unknown",
       kExperimental,
       true,
       55,
       false,
       {"54:" + hex(kDoc), "7:" + hex(kCommitted), "55:" + hex(kCommitted)},
       {"E30006:1 " + hex(kCommitted), "E1:3", "E30006:9"}},
      {"check-in fails",
       kExperimental,
       true,
       50,
       false,
       {"54:" + hex(kDoc), "7:" + hex(kCommitted), "55:" + hex(kCommitted),
        "50:" + hex(kExperimental)},
       {"E30006:5 " + hex(kExperimental), "E1:3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = Model();
    model.document(kDoc, kCommitted, "1.2", c.experimental);
    // Every failing request in these cases answers error 3, which is why "E1:3" appears in the
    // failure records.
    if (c.failCode) model.failing[c.failCode] = 3;
    connect();
    ZRVersionControl vc(stub, false, false, c.commit, false);
    EXPECT_EQ(vc.ZRVersionUnlock(ObjectID(kDoc)), c.ok);
    // The unlock request always comes first, so the expected list is 30 followed by the case's
    // tail.
    Lines expected{"30:" + hex(kDoc)};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(sent(), expected);
    EXPECT_EQ(records(), c.records);
  }
}

// Check-in with a target number. A number equal to or below the committed one is refused with code
// 10. A higher number checks out first when nothing is checked out, then checks in. No number
// checks in only an existing check-out, or any document when forced.
TEST_F(VersionControlTest, CheckInOfOneDocument) {
  const std::string doc = hex(kDoc), committed = hex(kCommitted), exp = hex(kExperimental);
  struct Case {
    const char* name;
    uint32_t committedId, experimental;
    bool forced;
    // Major 0 with minor 0 means no number; the check-in body then carries 4294967295 twice.
    uint32_t major, minor;
    int32_t failCode;
    Lines records;
    // Body layout: the version id (for example 20480 for kNew), major, minor, the text length 20
    // ("ZR_VersionComment=c" is 19 chars plus its NUL), the text, then 0.
    std::string checkIn;  // the body of request 50, "" when none
  } cases[] = {
      {"same number as committed",
       kCommitted,
       0,
       false,
       1,
       2,
       0,
       {"N30006:20 " + doc, "E30006:5 " + committed, "E30006:10"},
       ""},
      {"lower number",
       kCommitted,
       kExperimental,
       false,
       1,
       1,
       0,
       {"N30006:20 " + doc, "E30006:5 " + exp, "E30006:10"},
       ""},
      {"higher minor: checked out first",
       kCommitted,
       0,
       false,
       1,
       3,
       0,
       {"N30006:20 " + doc, "N30006:24 1.3"},
       "20480 1 3 20 " + S("ZR_VersionComment=c") + "0 "},
      {"higher major",
       kCommitted,
       kExperimental,
       false,
       2,
       0,
       0,
       {"N30006:20 " + doc, "N30006:24 2.0"},
       "768 2 0 20 " + S("ZR_VersionComment=c") + "0 "},
      {"no number, checked out",
       kCommitted,
       kExperimental,
       false,
       0,
       0,
       0,
       {"N30006:20 " + doc, "N30006:23"},
       "768 4294967295 4294967295 20 " + S("ZR_VersionComment=c") + "0 "},
      {"no number, already checked in",
       kCommitted,
       0,
       false,
       0,
       0,
       0,
       {"N30006:20 " + doc, "N30006:25"},
       ""},
      {"not controlled", 0, 0, false, 0, 0, 0, {"N30006:20 " + doc}, ""},
      {"not controlled, forced",
       0,
       0,
       true,
       0,
       0,
       0,
       {"N30006:20 " + doc, "N30006:23"},
       "256 4294967295 4294967295 20 " + S("ZR_VersionComment=c") + "0 "},
      {"check-out for the number fails",
       kCommitted,
       0,
       false,
       1,
       3,
       51,
       {"N30006:20 " + doc, "E30006:3 " + committed, "E30006:11", "E1:17"},
       ""},
      {"check-in fails",
       kCommitted,
       kExperimental,
       false,
       0,
       0,
       50,
       {"N30006:20 " + doc, "N30006:23", "E30006:5 " + exp, "E1:17"},
       "768 4294967295 4294967295 20 " + S("ZR_VersionComment=c") + "0 "},
      {"state unknown",
       kCommitted,
       0,
       false,
       0,
       0,
       54,
       {"N30006:20 " + doc, "E30006:1 " + doc, "E1:17", "E30006:5 " + doc},
       ""},
  };
  // Failures in this table answer error 17. checkIn still returns true in every case, because
  // failures show only as records.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = Model();
    model.document(kDoc, c.committedId, "1.2", c.experimental);
    if (c.failCode) model.failing[c.failCode] = 17;
    connect();
    ZRVersionControl vc(stub, false, c.forced, false, false);
    ObjIdArray visited;
    // An empty query and no recursion apply the check-in to kDoc alone, with the comment "c".
    EXPECT_TRUE(vc.checkIn(ObjectID(kDoc), "", visited, c.major, c.minor, "c", false));
    EXPECT_EQ(records(), c.records);
    const std::vector<KvRequest> checkIns = requestsOf(50);
    if (c.checkIn.empty()) {
      EXPECT_TRUE(checkIns.empty());
    } else {
      ASSERT_EQ(checkIns.size(), 1u);
      EXPECT_EQ(checkIns[0].body, c.checkIn);
    }
  }
}

// Check-out records code 26 after sending 51. An existing check-out gives 27 instead, with no
// request; forced control first performs the initial check-in (50).
TEST_F(VersionControlTest, CheckOutOfOneDocument) {
  const std::string doc = hex(kDoc);
  struct Case {
    const char* name;
    uint32_t committedId, experimental;
    bool forced;
    Lines records, requestsAfterState;
  } cases[] = {
      {"controlled", kCommitted, 0, false, {"N30006:20 " + doc, "N30006:26"}, {"51:" + doc}},
      {"already checked out",
       kCommitted,
       kExperimental,
       false,
       {"N30006:20 " + doc, "N30006:27"},
       {}},
      {"not controlled", 0, 0, false, {"N30006:20 " + doc}, {}},
      {"not controlled, forced",
       0,
       0,
       true,
       {"N30006:20 " + doc, "N30006:26"},
       {"50:" + doc, "51:" + doc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = Model();
    model.document(kDoc, c.committedId, "1.2", c.experimental);
    connect();
    ZRVersionControl vc(stub, false, c.forced, false, false);
    ObjIdArray visited;
    EXPECT_TRUE(vc.checkOut(ObjectID(kDoc), "", visited, false));
    EXPECT_EQ(records(), c.records);
    Lines all = sent(), after;
    for (const std::string& r : all)
      if (r.rfind("50:", 0) == 0 || r.rfind("51:", 0) == 0) after.push_back(r);
    EXPECT_EQ(after, c.requestsAfterState);
  }
}

// Revert with history 1.0 to 1.2. It targets the checked-out version when there is one, otherwise
// the committed one. The target number must be in the history, and reverting to the committed
// number needs a check-out.
TEST_F(VersionControlTest, RevertOfOneDocument) {
  const std::string doc = hex(kDoc), committed = hex(kCommitted), exp = hex(kExperimental);
  const std::vector<std::string> history = {"1.0", "1.1", "1.2"};
  struct Case {
    const char* name;
    uint32_t committedId, experimental;
    uint32_t major, minor;
    Lines records;
    // The body is the target version id followed by major and minor, for example "512 1 1 " for
    // the committed version 0x200.
    std::string revert;  // the body of request 52, "" when none
  } cases[] = {
      {"not controlled", 0, 0, 1, 1, {"N30006:20 " + doc}, ""},
      {"no number", kCommitted, kExperimental, 0, 0, {"N30006:20 " + doc, "E30006:13 " + exp}, ""},
      {"to the committed version, nothing checked out",
       kCommitted,
       0,
       1,
       2,
       {"N30006:20 " + doc, "E30006:13 " + committed, "E30006:14"},
       ""},
      {"to a version that does not exist",
       kCommitted,
       kExperimental,
       1,
       5,
       {"N30006:20 " + doc, "E30006:13 " + exp, "E30006:14"},
       ""},
      {"to an older version",
       kCommitted,
       0,
       1,
       1,
       {"N30006:20 " + doc, "N30006:28 1.1"},
       "512 1 1 "},
      {"to the committed version, checked out",
       kCommitted,
       kExperimental,
       1,
       2,
       {"N30006:20 " + doc, "N30006:28 1.2"},
       "768 1 2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = Model();
    model.document(kDoc, c.committedId, "1.2", c.experimental, history);
    connect();
    ZRVersionControl vc(stub, false, false, false, false);
    ObjIdArray visited;
    EXPECT_TRUE(vc.revert(ObjectID(kDoc), "", visited, c.major, c.minor, false));
    EXPECT_EQ(records(), c.records);
    const std::vector<KvRequest> reverts = requestsOf(52);
    if (c.revert.empty()) {
      EXPECT_TRUE(reverts.empty());
    } else {
      ASSERT_EQ(reverts.size(), 1u);
      EXPECT_EQ(reverts[0].body, c.revert);
    }
  }
}

// The children come as records in slices of at most 100 ids, filtered by
// the query on the server; anchors and links leave no record.
TEST_F(VersionControlTest, CollectionsAreReadInSlicesOf100) {
  // Of the 250 children, the anchor at index 7 and the link at index 8 are not documents, and
  // index 9 is removed by the query, leaving 247 documents.
  const uint32_t root = 0x10;
  std::vector<uint32_t> kids;
  for (uint32_t i = 0; i < 250; ++i) {
    const uint32_t id = 0x1000 + i;
    kids.push_back(id);
    if (i == 7) {
      model.object(id, "Anchor");
    } else if (i == 8) {
      model.object(id, "Link");
    } else {
      model.document(id);
    }
  }
  model.filtered.insert(0x1000 + 9);
  model.collection(root, kids);
  connect();
  ZRVersionControl vc(stub, false, false, false, false);
  ObjIdArray visited;
  EXPECT_TRUE(vc.checkOut(ObjectID(root), "Type=Document", visited, true));
  std::vector<size_t> slices;
  for (const KvRequest& q : requestsOf(11)) {
    // n[1] is the id count of request 11; counts of 1 are single-object reads such as the start
    // object's own query check.
    const size_t n = numbersOf(q.body)[1];
    if (n > 1) slices.push_back(n);
    // The last 13 chars before the NUL are the query text; "Type=Document" is exactly 13 chars
    // long.
    EXPECT_EQ(q.body.substr(q.body.find('\0') - 13), S("Type=Document"));
  }
  EXPECT_EQ(slices, (std::vector<size_t>{100, 100, 50}));
  const Lines r = records();
  EXPECT_EQ(r.size(), 247u);  // one notice per document that passed the query
  EXPECT_EQ(std::count(r.begin(), r.end(), "N30006:20 " + hex(0x1000 + 9)), 0);
  EXPECT_EQ(visited.count(), 250);  // the root and every child the query let through
}

// A walk over a cycle must read each collection's children once and check out the shared document
// once, reporting the repeat through the verbose output.
TEST_F(VersionControlTest, EveryObjectOnceAndNothingWithoutRecursion) {
  const uint32_t top = 0x10, inner = 0x11;
  model.collection(top, {inner, kDoc});
  model.collection(inner, {top, kDoc});  // a cycle, and a document in both
  model.document(kDoc, kCommitted, "1.0");
  connect();
  {
    ZRVersionControl vc(stub, false, false, false, false);
    ObjIdArray visited;
    // Verbosity 1 makes the walk print the "already visited" line, which the stderr capture
    // collects.
    zrtest::VerboseScope verbose(1);
    zrtest::StderrCapture err;
    EXPECT_TRUE(vc.checkOut(ObjectID(top), "", visited, true));
    EXPECT_EQ(records(), (Lines{"N30006:20 " + hex(kDoc), "N30006:26"}));
    EXPECT_EQ(requestsOf(44).size(), 2u);
    EXPECT_EQ(requestsOf(51).size(), 1u);
    EXPECT_NE(err.text().find("!!!!!!!!!! already visited : "), std::string::npos);
  }
  // The second part uses forced control without recursion: only the start object's record is read,
  // and it still lands in visited.
  ErrorCollector::instance()->clear();
  const size_t before = peer->requests().size();
  ZRVersionControl vc(stub, false, true, false, false);
  ObjIdArray visited;
  EXPECT_TRUE(vc.checkIn(ObjectID(top), "", visited, 0, 0, "", false));
  EXPECT_EQ(peer->requests().size(), before + 1);  // the start object's record only
  EXPECT_TRUE(visited.contains(ObjectID(top)));
  EXPECT_TRUE(records().empty());
}

// A chain of collections deeper than the stack the walk runs on (a walk
// that recursed per level overflows it), a document at its bottom: every
// collection is read once and the document checked out.
TEST_F(VersionControlTest, ChainsDeeperThanTheStack) {
  // 20000 collections, each holding the next one; the last holds kDoc, so visited ends with 20001
  // ids.
  const uint32_t kFirst = 0x10000, kDepth = 20000;
  for (uint32_t i = 0; i < kDepth; ++i)
    model.collection(kFirst + i, {i + 1 < kDepth ? kFirst + i + 1 : kDoc});
  model.document(kDoc, kCommitted, "1.0");
  connect();
  ZRVersionControl vc(stub, false, false, false, false);
  ObjIdArray visited;
  bool ok = false;
  // runOnSmallStack reports whether the walk finished on the small stack; ok carries checkOut's
  // own result out of the lambda.
  ASSERT_TRUE(
      zrtest::runOnSmallStack([&] { ok = vc.checkOut(ObjectID(kFirst), "", visited, true); }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(visited.count(), int32_t(kDepth + 1));
  EXPECT_EQ(requestsOf(44).size(), size_t(kDepth));
  EXPECT_EQ(requestsOf(51).size(), 1u);
  EXPECT_EQ(records(), (Lines{"N30006:20 " + hex(kDoc), "N30006:26"}));
}

// A collection whose children cannot be read logs a walk error (6 for check-in, 12 for revert) and
// the server's error 31. Its contents are skipped, yet the walk continues to kDoc and the call
// returns true.
TEST_F(VersionControlTest, FailuresEndTheirCollectionAndTheWalkGoesOn) {
  const uint32_t top = 0x10, bad = 0x11;
  model.collection(top, {bad, kDoc});
  model.collection(bad, {0x900});
  model.document(kDoc);
  model.document(0x900);
  struct Case {
    const char* name;
    bool revert;
    Lines records;
  } cases[] = {
      {"check-in", false, {"E30006:6 " + hex(bad), "E1:31", "N30006:20 " + hex(kDoc)}},
      {"revert", true, {"E30006:12 " + hex(bad), "E1:31", "N30006:20 " + hex(kDoc)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    // The inner collection's children cannot be read.
    peer->on(44, [this, bad](const KvRequest& q) {
      zrtest::KvReply r;
      r.number = q.number;
      r.code = 44;
      r.body = numbersOf(q.body)[0] == bad ? std::string("31 0 ") : model.reply(q);
      return std::vector<zrtest::KvReply>{r};
    });
    ZRVersionControl vc(stub, false, false, false, false);
    ObjIdArray visited;
    const bool ok = c.revert ? vc.revert(ObjectID(top), "", visited, 1, 0, true)
                             : vc.checkIn(ObjectID(top), "", visited, 0, 0, "", true);
    EXPECT_TRUE(ok);
    EXPECT_EQ(records(), c.records);
  }
  // A start object that cannot be read: an interface record and false.
  connect();
  // Set after connect(); the handler reads model at reply time, so reading the start object fails
  // with 8.
  model.failing[7] = 8;
  ZRVersionControl vc(stub, false, false, false, false);
  ObjIdArray visited;
  // Only the interface's record is logged, and the walk returns false because it has nothing to
  // start from.
  EXPECT_FALSE(vc.checkOut(ObjectID(top), "", visited, true));
  EXPECT_EQ(records(), (Lines{"E1:8"}));
}

// At protocol 717, a check-in reads the record and checks the query (11 with flag 1), then logs
// state unknown with the interface error 37 and sends no version requests.
TEST_F(VersionControlTest, ServerWithoutVersions) {
  model.document(kDoc, kCommitted, "1.2");
  connect(717);
  ZRVersionControl vc(stub, false, false, false, false);
  ObjIdArray visited;
  EXPECT_TRUE(vc.checkIn(ObjectID(kDoc), "", visited, 0, 0, "", false));
  EXPECT_EQ(records(), (Lines{"N30006:20 " + hex(kDoc), "E30006:1 " + hex(kDoc), "E1:37",
                              "E30006:5 " + hex(kDoc)}));
  EXPECT_EQ(sent(), (Lines{"7:" + hex(kDoc), "11:" + hex(1)}));
}

// A start document the query filters out is skipped silently, even with forced control: no records
// and no version requests after the query check.
TEST_F(VersionControlTest, StartDocumentMustSatisfyTheQuery) {
  model.document(kDoc, kCommitted, "1.2");
  model.filtered.insert(kDoc);
  connect();
  ZRVersionControl vc(stub, false, true, false, false);
  ObjIdArray visited;
  EXPECT_TRUE(vc.checkIn(ObjectID(kDoc), "Title=x", visited, 0, 0, "", false));
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(sent(), (Lines{"7:" + hex(kDoc), "11:" + hex(1)}));
}

}  // namespace versioncontrol_test
