// RecursiveModDel against the tests' session-server peer, which answers
// from a small scripted object tree (records, children, child collections,
// parents, anchors, link sources, key queries, a filter that leaves chosen
// ids out, failing requests): the changing requests each run sends, in
// order, and the records it leaves in the error collector.
#include "common/server/recursivemoddel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/errorhandler/errorcollector.h"
#include "common/kestova/recordtext.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/kvstubkit.h"
#include "kit/smallstack.h"

namespace recursivemoddel_test {

using zrtest::KvRequest;
typedef std::vector<std::string> Lines;

std::string S(const std::string& s) { return s + std::string(1, '\0'); }
std::string hex(uint32_t id) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", unsigned(id));
  return t;
}

// The numbers of a text request body, up to the first NUL.
std::vector<uint32_t> numbersOf(const std::string& body) {
  std::istringstream in(body.substr(0, body.find('\0')));
  std::vector<uint32_t> out;
  unsigned long v;
  while (in >> v) out.push_back(uint32_t(v));
  return out;
}

std::string idsReply(const std::vector<uint32_t>& ids) {
  std::string out = "0 " + std::to_string(ids.size()) + " ";
  for (uint32_t id : ids) out += std::to_string(id) + " ";
  return out;
}

// A session server's objects as the tests script them. Every object is
// named; its record carries "Title=en:<name>", "Name=<name>" and a GOid.
struct Model {
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, std::string> records;
  std::map<uint32_t, std::vector<uint32_t>> children, childColls, parents, anchors, sources;
  std::map<std::string, std::vector<uint32_t>> queries;     // code 9
  std::set<uint32_t> filtered;                              // left out by a non-empty filter
  std::map<std::pair<int32_t, uint32_t>, int32_t> failing;  // (code, first id) -> error

  void object(uint32_t id, const std::string& name, const std::string& type,
              std::vector<uint32_t> in, const std::string& extra = "") {
    names[id] = name;
    records[id] = "ObjectID=" + hex(id) + "\nType=Document\nDocumentType=" + type +
                  "\nTitle=en:" + name + "\nName=" + name + "\nGOid=0xc000020a " + hex(id) + "\n" +
                  extra;
    parents[id] = in;
    for (uint32_t p : in) {
      children[p].push_back(id);
      if (type == "collection") childColls[p].push_back(id);
    }
  }
  void fail(int32_t code, uint32_t id, int32_t error) { failing[{code, id}] = error; }

  std::string reply(const KvRequest& q) {
    const std::vector<uint32_t> n = numbersOf(q.body);
    uint32_t first = n.empty() ? 0 : n[0];
    if (q.code == 22 || q.code == 23) first = n[4];
    if (q.code == 11) first = n[2];
    auto f = failing.find({q.code, first});
    if (f != failing.end()) return std::to_string(f->second) + " 0 ";
    switch (q.code) {
      case 7: {
        auto it = records.find(first);
        return it == records.end() ? std::string("8 ") : "0 " + S(it->second);
      }
      case 3:
        return idsReply(childColls[first]);
      case 4:
        return idsReply(parents[first]);
      case 8:
        return idsReply(anchors[first]);
      case 19:
        return idsReply(sources[first]);
      case 44:
        return idsReply(children[first]);
      case 9:
        return idsReply(queries[q.body.substr(0, q.body.find('\0'))]);
      case 11: {
        // flag, count, ids, then the filter when it is not empty
        const bool query = q.body.find('\0') != std::string::npos;
        std::vector<uint32_t> ids;
        std::string lengths, text;
        for (size_t i = 2; i < 2 + n[1]; ++i) {
          if (query && filtered.count(n[i])) continue;
          auto it = records.find(n[i]);
          if (it == records.end()) continue;
          ids.push_back(n[i]);
          lengths += std::to_string(it->second.size()) + " ";
          text += it->second;
        }
        return idsReply(ids) + lengths + text;
      }
      default:  // 22, 23, 27, 37, 47, 48
        return "0 ";
    }
  }
};

// The hooks, recording what they are told.
struct Hooks : RecursiveModDel::Progress, RecursiveModDel::Callback {
  float value() const override { return current; }
  void setValue(float v) override {
    current = v;
    ++advances;
  }
  bool cancelled() override { return cancelAfter >= 0 && advances >= cancelAfter; }
  int32_t question(const RString& record, ObjectID parent) override {
    const std::string name = valueOf(record, "Name=").chars();
    asked.push_back(name + "@" + hex(parent.value()));
    auto it = answers.find(name);
    return it == answers.end() ? 1 : it->second;
  }
  void removed(ObjectID object, ObjectID parent) override {
    told.push_back(hex(object.value()) + "@" + hex(parent.value()));
  }

  float current = 0;
  int advances = 0;
  int cancelAfter = -1;
  std::map<std::string, int32_t> answers;
  Lines asked, told;
};

class RecursiveModDelTest : public zrtest::KvStubTestBase {
 protected:
  RecursiveModDelTest() {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(true);
    c->setKeepWarnings(true);
    c->setKeepNotices(true);
  }
  ~RecursiveModDelTest() override {
    ErrorCollector* c = ErrorCollector::instance();
    c->clear();
    c->setKeepErrors(false);
    c->setKeepWarnings(false);
    c->setKeepNotices(false);
  }
  void connect() {
    if (stub) stub->unref();
    stub = nullptr;
    ErrorCollector::instance()->clear();
    start(740);
    for (int32_t code : {3, 4, 7, 8, 9, 11, 19, 22, 23, 27, 37, 44, 47, 48})
      answer(code, [this](const KvRequest& q) { return model.reply(q); });
  }
  std::string name(uint32_t id) {
    if (id == 0) return "0";
    auto it = model.names.find(id);
    return it == model.names.end() ? hex(id) : it->second;
  }
  // The records in arrival order: kind letter, the message number (or
  // "1:" and the code for an interface record), and the object's name.
  Lines records() {
    Lines out;
    const ReasonVector& all = ErrorCollector::instance()->reasons();
    for (int32_t i = 0; i < all.count(); ++i) {
      const Reason& r = all[i];
      const char kind = r.type == Reason::kNotice ? 'N' : r.type == Reason::kWarning ? 'W' : 'E';
      if (r.source == 1) {
        EXPECT_STREQ(r.sourcename.chars(), "Orbelline Interface");
        out.push_back(std::string(1, kind) + "1:" + std::to_string(r.code));
        continue;
      }
      EXPECT_EQ(r.source, 20000);
      EXPECT_STREQ(r.sourcename.chars(), "RecursiveModDel");
      std::string who = r.quote.chars();
      for (const auto& kv : model.names)
        if (who == kv.second + " " + kv.second + " 0xc000020a " + hex(kv.first)) who = kv.second;
      out.push_back(std::string(1, kind) + std::to_string(r.code) + " " + who);
    }
    return out;
  }
  // The changing requests, in order: "22 C>0 D1" (move from C, to 0, of
  // D1), "37 D1", "47 D1", "27 D1 <command>".
  Lines changes() {
    Lines out;
    for (const KvRequest& q : peer->requests()) {
      const std::vector<uint32_t> n = numbersOf(q.body);
      const std::string code = std::to_string(q.code);
      if (q.code == 22 || q.code == 23) {
        EXPECT_EQ(n[0], 1u) << "a move";
        EXPECT_EQ(n[3], 1u) << "one id";
        out.push_back(code + " " + name(n[1]) + ">" + name(n[2]) + " " + name(n[4]));
      } else if (q.code == 37 || q.code == 47 || q.code == 48) {
        out.push_back(code + " " + name(n[0]));
      } else if (q.code == 27) {
        const size_t blank = q.body.find(' ');
        out.push_back(code + " " + name(n[0]) + " " +
                      q.body.substr(blank + 1, q.body.find('\0') - blank - 1));
      }
    }
    return out;
  }
  // Whether any request named the id as its first number.
  bool touched(uint32_t id) {
    for (const KvRequest& q : peer->requests()) {
      const std::vector<uint32_t> n = numbersOf(q.body);
      if (q.code != 9 && !n.empty() && n[0] == id) return true;
    }
    return false;
  }
  int count(int32_t code) {
    int k = 0;
    for (const KvRequest& q : peer->requests()) k += q.code == code;
    return k;
  }

  Model model;
};

// The tree of most cases: top T holds C and X; C holds D1, D2 (also in X)
// and S, which holds D3. L has no parent; A is an anchor.
const uint32_t kR = 0x10, kT = 0x100, kC = 0x200, kD1 = 0x201, kD2 = 0x202, kS = 0x203, kD3 = 0x204,
               kL = 0x205, kA = 0x206, kX = 0x300, kY = 0x400, kD4 = 0x401;

void standardTree(Model& m) {
  m.object(kT, "T", "collection", {kR});
  m.object(kC, "C", "collection", {kT});
  m.object(kX, "X", "collection", {kT});
  m.object(kD1, "D1", "text", {kC});
  m.object(kD2, "D2", "text", {kC, kX});
  m.object(kS, "S", "collection", {kC});
  m.object(kD3, "D3", "text", {kS});
  m.object(kL, "L", "text", {});
  m.object(kA, "A", "Anchor", {});
}

TEST(RecursiveModDelText, ObjectTextDropsTheLanguagePrefix) {
  struct Case {
    const char* record;
    const char* text;
  } cases[] = {
      {"ObjectID=0x00000001\nTitle=en:Road works\nName=rw\nGOid=0xc000020a 0x00000001\n",
       "Road works rw 0xc000020a 0x00000001"},
      {"Name=n\nGOid=g\n", " n g"},
      {"Title=en\nName=n\n", " n "},
      {"Title=de:\n", "  "},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(RecursiveModDel::objectText(c.record).chars(), c.text) << c.record;
}

TEST_F(RecursiveModDelTest, Removal) {
  struct Case {
    const char* name;
    uint32_t object, parent;
    bool deleteAll;
    std::set<uint32_t> filtered;  // with the filter "Name=keep"
    std::function<void(Model&)> more;
    Lines changes, records;
  } cases[] = {
      {"a document in two collections is unlinked from the given one",
       kD2,
       kC,
       false,
       {},
       nullptr,
       {"22 C>0 D2"},
       {"N3 D2"}},
      {"a document in two collections without a parent given: error 12",
       kD2,
       0,
       false,
       {},
       nullptr,
       {},
       {"E12 D2"}},
      {"a document's last parent", kD1, kC, false, {}, nullptr, {"22 C>0 D1"}, {"N5 D1"}},
      {"an object without parent is deleted", kL, 0, false, {}, nullptr, {"37 L"}, {"N5 L"}},
      {"an anchor leaves its document", kA, kC, false, {}, nullptr, {"22 0>0 A"}, {"N5 A"}},
      {"a collection: children first, each by its own parent count",
       kC,
       kT,
       false,
       {},
       nullptr,
       {"22 C>0 D1", "22 C>0 D2", "22 S>0 D3", "23 C>0 S", "23 T>0 C"},
       {"N5 D1", "N3 D2", "N5 D3", "N5 S", "N5 C"}},
      {"delete-all deletes whatever the parent count",
       kC,
       kT,
       true,
       {},
       nullptr,
       {"37 D1", "37 D2", "37 D3", "37 S", "37 C"},
       {"N5 D1", "N5 D2", "N5 D3", "N5 S", "N5 C"}},
      {"a child collection outside the filter stays with its tree",
       kC,
       kT,
       false,
       {kS},
       nullptr,
       {"22 C>0 D1", "22 C>0 D2", "23 T>0 C"},
       {"N5 D1", "N3 D2", "N5 C"}},
      {"a start collection outside the filter loses its content and stays",
       kC,
       kT,
       false,
       {kC},
       nullptr,
       {"22 C>0 D1", "22 C>0 D2", "22 S>0 D3", "23 C>0 S"},
       {"N5 D1", "N3 D2", "N5 D3", "N5 S"}},
      {"a start document outside the filter stays", kD1, kC, false, {kD1}, nullptr, {}, {}},
      {"... also under delete-all and without parents", kL, 0, true, {kL}, nullptr, {}, {}},
      {"... and with several parents and none given", kD2, 0, false, {kD2}, nullptr, {}, {}},
      {"other child collections come first and do not match",
       kC,
       kT,
       false,
       {},
       [](Model& m) {
         // Y is a child collection that the children list leaves out.
         m.object(kY, "Y", "collection", {});
         m.childColls[kC].push_back(kY);
         m.object(kD4, "D4", "text", {kY});
       },
       {"22 Y>0 D4", "22 C>0 D1", "22 C>0 D2", "22 S>0 D3", "23 C>0 S", "23 T>0 C"},
       {"N5 D4", "N5 D1", "N3 D2", "N5 D3", "N5 S", "N5 C"}},
      {"a collection reached twice is handled once",
       kC,
       kT,
       true,
       {},
       [](Model& m) {
         m.children[kS].push_back(kD1);
         m.parents[kD1].push_back(kS);
       },
       {"37 D1", "37 D2", "37 D3", "37 S", "37 C"},
       {"N5 D1", "N5 D2", "N5 D3", "N5 S", "N5 C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = Model();
    standardTree(model);
    if (c.more) c.more(model);
    model.filtered = c.filtered;
    connect();
    const RString filter = c.filtered.empty() ? "" : "Name=keep";
    EXPECT_TRUE(RecursiveModDel::remove(stub, ObjectID(c.object), ObjectID(c.parent), filter,
                                        c.deleteAll, false, nullptr, 1.0f, nullptr));
    EXPECT_EQ(changes(), c.changes);
    EXPECT_EQ(records(), c.records);
    // Nothing below a child outside the filter is even read.
    if (c.filtered.count(kS) && c.object == kC) {
      EXPECT_FALSE(touched(kD3));
    }
  }
}

TEST_F(RecursiveModDelTest, FailedRequestsAreReportedAndTheRunGoesOn) {
  struct Case {
    const char* name;
    uint32_t object;
    bool deleteAll;
    int32_t code;
    uint32_t failing;
    bool result;
    Lines changes, records;
  } cases[] = {
      {"a delete",
       kC,
       true,
       37,
       kD1,
       true,
       {"37 D1", "37 D2", "37 D3", "37 S", "37 C"},
       {"N5 D1", "W1:20", "W6 D1", "N5 D2", "N5 D3", "N5 S", "N5 C"}},
      {"an unlink from the last parent",
       kC,
       false,
       22,
       kD1,
       true,
       {"22 C>0 D1", "22 C>0 D2", "22 S>0 D3", "23 C>0 S", "23 T>0 C"},
       {"N5 D1", "W1:20", "W4 D1", "N3 D2", "N5 D3", "N5 S", "N5 C"}},
      {"an unlink from the given parent",
       kC,
       false,
       22,
       kD2,
       true,
       {"22 C>0 D1", "22 C>0 D2", "22 S>0 D3", "23 C>0 S", "23 T>0 C"},
       {"N5 D1", "N3 D2", "W1:20", "W4 D2", "N5 D3", "N5 S", "N5 C"}},
      {"a collection's unlink",
       kC,
       false,
       23,
       kS,
       true,
       {"22 C>0 D1", "22 C>0 D2", "22 S>0 D3", "23 C>0 S", "23 T>0 C"},
       {"N5 D1", "N3 D2", "N5 D3", "N5 S", "W1:20", "W4 S", "N5 C"}},
      // Without its parents an object could be deleted where it had only
      // to be unlinked: it is left alone.
      {"a parents request",
       kC,
       false,
       4,
       kD1,
       true,
       {"22 C>0 D2", "22 S>0 D3", "23 C>0 S", "23 T>0 C"},
       {"W1:20", "W4 D1", "N3 D2", "N5 D3", "N5 S", "N5 C"}},
      {"the start object's record", kC, false, 7, kC, false, {}, {"E1:20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = Model();
    standardTree(model);
    model.fail(c.code, c.failing, 20);
    connect();
    EXPECT_EQ(RecursiveModDel::remove(stub, ObjectID(c.object), ObjectID(kT), "", c.deleteAll,
                                      false, nullptr, 1.0f, nullptr),
              c.result);
    EXPECT_EQ(changes(), c.changes);
    EXPECT_EQ(records(), c.records);
  }
  // An unreadable start object sends nothing after its record request.
  EXPECT_EQ(peer->requests().size(), 1u);
}

TEST_F(RecursiveModDelTest, CallbackDecidesAndHearsOfEachRemoval) {
  struct Case {
    const char* name;
    uint32_t object, parent;
    bool deleteAll;
    std::map<std::string, int32_t> answers;
    Lines changes, asked, told;
  } cases[] = {
      {"every answer 1",
       kC,
       kT,
       false,
       {},
       {"22 C>0 D1", "22 C>0 D2", "22 S>0 D3", "23 C>0 S", "23 T>0 C"},
       {"D1@" + hex(0), "D2@" + hex(kC), "D3@" + hex(0), "S@" + hex(0), "C@" + hex(0)},
       {hex(kD1) + "@" + hex(kC), hex(kD2) + "@" + hex(kC), hex(kD3) + "@" + hex(kS),
        hex(kS) + "@" + hex(kC), hex(kC) + "@" + hex(kT)}},
      {"deletions are told with parent 0",
       kS,
       kC,
       true,
       {},
       {"37 D3", "37 S"},
       {"D3@" + hex(0), "S@" + hex(0)},
       {hex(kD3) + "@" + hex(0), hex(kS) + "@" + hex(0)}},
      {"an anchor is asked with the given parent",
       kA,
       kC,
       false,
       {},
       {"22 0>0 A"},
       {"A@" + hex(kC)},
       {hex(kA) + "@" + hex(kC)}},
      {"0 stops the run",
       kC,
       kT,
       false,
       {{"D2", 0}},
       {"22 C>0 D1"},
       {"D1@" + hex(0), "D2@" + hex(kC)},
       {hex(kD1) + "@" + hex(kC)}},
      {"another answer passes the object over",
       kC,
       kT,
       false,
       {{"S", 2}},
       {"22 C>0 D1", "22 C>0 D2", "22 S>0 D3", "23 T>0 C"},
       {"D1@" + hex(0), "D2@" + hex(kC), "D3@" + hex(0), "S@" + hex(0), "C@" + hex(0)},
       {hex(kD1) + "@" + hex(kC), hex(kD2) + "@" + hex(kC), hex(kD3) + "@" + hex(kS),
        hex(kC) + "@" + hex(kT)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = Model();
    standardTree(model);
    connect();
    Hooks hooks;
    hooks.answers = c.answers;
    EXPECT_TRUE(RecursiveModDel::remove(stub, ObjectID(c.object), ObjectID(c.parent), "",
                                        c.deleteAll, false, nullptr, 1.0f, &hooks));
    EXPECT_EQ(changes(), c.changes);
    EXPECT_EQ(hooks.asked, c.asked);
    EXPECT_EQ(hooks.told, c.told);
  }
}

TEST_F(RecursiveModDelTest, ProgressSharesAddUpAndCancellationStops) {
  standardTree(model);
  // D1 is also in S: its second visit is passed over with its whole share.
  model.children[kS].push_back(kD1);
  model.parents[kD1].push_back(kS);
  connect();
  Hooks all;
  all.current = 0.5f;
  EXPECT_TRUE(RecursiveModDel::remove(stub, ObjectID(kC), ObjectID(kT), "", true, false, &all,
                                      0.25f, nullptr));
  EXPECT_NEAR(all.current, 0.75f, 1e-5);
  EXPECT_EQ(changes(), (Lines{"37 D1", "37 D2", "37 D3", "37 S", "37 C"}));

  // The same for lock and for a start document outside the filter.
  connect();
  Hooks locked;
  EXPECT_TRUE(RecursiveModDel::lock(stub, ObjectID(kC), "", &locked, 1.0f, nullptr));
  EXPECT_NEAR(locked.current, 1.0f, 1e-5);
  model.filtered = {kD1};
  connect();
  Hooks outside;
  EXPECT_TRUE(RecursiveModDel::remove(stub, ObjectID(kD1), ObjectID(kC), "Name=keep", false, false,
                                      &outside, 1.0f, nullptr));
  EXPECT_NEAR(outside.current, 1.0f, 1e-5);
  EXPECT_TRUE(changes().empty());

  // Cancelled after the first object: nothing more is changed.
  model.filtered.clear();
  connect();
  Hooks cancel;
  cancel.cancelAfter = 1;
  EXPECT_TRUE(RecursiveModDel::remove(stub, ObjectID(kC), ObjectID(kT), "", true, false, &cancel,
                                      1.0f, nullptr));
  EXPECT_EQ(changes(), (Lines{"37 D1"}));
}

TEST_F(RecursiveModDelTest, RemoteObjectsAreRemovedThroughTheirLocalDummy) {
  const uint32_t kRemote = 0x500, kDummy = 0x501, kZ = 0x502;
  struct Case {
    const char* name;
    std::string extra;     // the remote record's own lines
    std::string query;     // the dummy query expected, empty: none sent
    int32_t parentsError;  // of the remote object's parents request
    Lines changes, records;
  } cases[] = {
      {"a dummy",
       "RemoteID=0x0a000002 0x00000042\n",
       "RemoteID=0x0a000002 0x00000042",
       0,
       {"22 C>0 Dm"},
       {"N3 R"}},
      {"a record of another server",
       "Serv=0x0a000002\n",
       "RemoteID=0xc000020a " + hex(kRemote),
       0,
       {"22 C>0 Dm"},
       {"N3 R"}},
      {"... whose own parents cannot be read",
       "Serv=0x0a000002\n",
       "RemoteID=0xc000020a " + hex(kRemote),
       8,
       {"22 C>0 Dm"},
       {"N3 R"}},
      // A value that would add terms of its own is not pasted into a query.
      {"a value that is no id text", "RemoteID=0x1||Name=*\n", "", 0, {"37 R"}, {"N5 R"}},
      // No dummy and no parents known: nothing is deleted.
      {"no dummy, parents unreadable",
       "RemoteID=0x0a000002 0x00000077\n",
       "RemoteID=0x0a000002 0x00000077",
       8,
       {},
       {"W1:8", "W4 R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = Model();
    model.object(kC, "C", "collection", {kT});
    model.object(kZ, "Z", "collection", {kT});
    model.object(kRemote, "R", "text", {}, c.extra);
    model.object(kDummy, "Dm", "text", {kC, kZ});
    if (c.changes.size()) model.queries[c.query] = {kDummy, 0x600};
    if (c.parentsError) model.fail(4, kRemote, c.parentsError);
    connect();
    EXPECT_TRUE(RecursiveModDel::remove(stub, ObjectID(kRemote), ObjectID(kC), "", false, false,
                                        nullptr, 1.0f, nullptr));
    std::vector<std::string> queries;
    for (const KvRequest& q : peer->requests())
      if (q.code == 9) queries.push_back(q.body.substr(0, q.body.find('\0')));
    EXPECT_EQ(queries, c.query.empty() ? Lines{} : Lines{c.query});
    EXPECT_EQ(changes(), c.changes);
    EXPECT_EQ(records(), c.records);
  }
  // A remote object already in the given parent is not looked up.
  model = Model();
  model.object(kC, "C", "collection", {kT});
  model.object(kZ, "Z", "collection", {kT});
  model.object(kRemote, "R", "text", {kC, kZ}, "RemoteID=0x0a000002 0x00000042\n");
  connect();
  EXPECT_TRUE(RecursiveModDel::remove(stub, ObjectID(kRemote), ObjectID(kC), "", false, false,
                                      nullptr, 1.0f, nullptr));
  EXPECT_EQ(count(9), 0);
  EXPECT_EQ(changes(), (Lines{"22 C>0 R"}));
}

TEST_F(RecursiveModDelTest, RemovingLinksAroundAnObject) {
  // D1 is pointed at by source anchor P1 (and by destination anchor Q,
  // which stays); its own destination anchor B1 is the target of P2; its
  // source anchor B2 points at E, which nothing else uses and which has no
  // parent; its source anchor B3 points at F, which P3 also uses.
  const uint32_t kP1 = 0x700, kQ = 0x701, kB1 = 0x702, kP2 = 0x703, kB2 = 0x704, kE = 0x705,
                 kB3 = 0x706, kF = 0x707, kP3 = 0x708;
  auto anchor = [this](uint32_t id, const std::string& name, const std::string& kind,
                       uint32_t dest) {
    model.object(id, name, "Anchor", {},
                 "TAnchor=" + kind + "\n" + (dest ? "Dest=" + hex(dest) + "\n" : ""));
  };
  auto build = [&] {
    model = Model();
    standardTree(model);
    anchor(kP1, "P1", "Src", kD1);
    anchor(kQ, "Q", "Dest", 0);
    anchor(kB1, "B1", "Dest", 0);
    anchor(kP2, "P2", "Src", kB1);
    anchor(kB2, "B2", "Src", kE);
    anchor(kE, "E", "Dest", 0);
    anchor(kB3, "B3", "Src", kF);
    anchor(kF, "F", "Dest", 0);
    anchor(kP3, "P3", "Src", kF);
    model.sources[kD1] = {kP1, kQ};
    model.anchors[kD1] = {kB1, kB2, kB3};
    model.sources[kB1] = {kP2};
    model.sources[kE] = {kB2};
    model.sources[kF] = {kB3, kP3};
  };
  build();
  connect();
  Hooks hooks;
  EXPECT_TRUE(RecursiveModDel::removeLinks(stub, ObjectID(kD1), &hooks));
  EXPECT_EQ(changes(), (Lines{"37 P1", "37 P2", "37 E"}));
  EXPECT_EQ(hooks.told,
            (Lines{hex(kP1) + "@" + hex(0), hex(kP2) + "@" + hex(0), hex(kE) + "@" + hex(0)}));

  // Through remove: the links go first; a failed deletion among them is
  // warning 7 after its interface record, and the removal goes on.
  build();
  model.fail(37, kP2, 21);
  connect();
  EXPECT_TRUE(RecursiveModDel::remove(stub, ObjectID(kD1), ObjectID(kC), "", false, true, nullptr,
                                      1.0f, nullptr));
  EXPECT_EQ(changes(), (Lines{"37 P1", "37 P2", "37 E", "22 C>0 D1"}));
  EXPECT_EQ(records(), (Lines{"N5 D1", "W1:0", "W7 D1"}));
}

TEST_F(RecursiveModDelTest, LockUnlockAndChange) {
  // D1 is also in S; D2 stands for an object of another server (a dummy),
  // D3 was fetched from one.
  auto build = [this] {
    model = Model();
    model.object(kT, "T", "collection", {kR});
    model.object(kC, "C", "collection", {kT});
    model.object(kD1, "D1", "text", {kC});
    model.object(kD2, "D2", "text", {kC}, "RemoteID=0x0a000002 0x00000042\n");
    model.object(kS, "S", "collection", {kC});
    model.object(kD3, "D3", "text", {kS}, "Serv=0x0a000002\n");
    model.children[kS].push_back(kD1);
  };
  struct Case {
    const char* name;
    int op;  // 0 lock, 1 unlock, 2 change
    std::set<uint32_t> filtered;
    int32_t failCode;
    bool result;
    Lines changes, records;
  } cases[] = {
      {"lock: each local object once, remote ones passed over",
       0,
       {},
       0,
       true,
       {"47 D1", "47 S", "47 C"},
       {"N8 D1", "N8 S", "N8 C"}},
      {"unlock", 1, {}, 0, true, {"48 D1", "48 S", "48 C"}, {"N10 D1", "N10 S", "N10 C"}},
      {"change",
       2,
       {},
       0,
       true,
       {"27 D1 \nadd Title=en:new", "27 S \nadd Title=en:new", "27 C \nadd Title=en:new"},
       {"N1 D1", "N1 S", "N1 C"}},
      {"outside the filter: S's tree left out, C's content locked",
       0,
       {kS, kC},
       0,
       true,
       {"47 D1"},
       {"N8 D1"}},
      // A failure is a warning; each object is marked visited as it is
      // entered, so its second path (D1 in S and in C) does not try it again.
      {"a failed lock",
       0,
       {},
       47,
       true,
       {"47 D1", "47 S", "47 C"},
       {"N8 D1", "W1:21", "W9 D1", "N8 S", "N8 C"}},
      {"a failed release",
       1,
       {},
       48,
       true,
       {"48 D1", "48 S", "48 C"},
       {"N10 D1", "W1:21", "W11 D1", "N10 S", "N10 C"}},
      {"a failed change",
       2,
       {},
       27,
       true,
       {"27 D1 \nadd Title=en:new", "27 S \nadd Title=en:new", "27 C \nadd Title=en:new"},
       {"N1 D1", "W1:21", "W2 D1", "N1 S", "N1 C"}},
      {"an unreadable start object", 0, {}, 7, false, {}, {"E1:21"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    model.filtered = c.filtered;
    if (c.failCode) model.fail(c.failCode, c.failCode == 7 ? kC : kD1, 21);
    connect();
    const RString filter = c.filtered.empty() ? "" : "Name=keep";
    bool ok = false;
    if (c.op == 0) ok = RecursiveModDel::lock(stub, ObjectID(kC), filter, nullptr, 1.0f, nullptr);
    if (c.op == 1) ok = RecursiveModDel::unlock(stub, ObjectID(kC), filter, nullptr, 1.0f, nullptr);
    if (c.op == 2)
      ok = RecursiveModDel::change(stub, ObjectID(kC), "\nadd Title=en:new", filter, nullptr, 1.0f,
                                   nullptr);
    EXPECT_EQ(ok, c.result);
    EXPECT_EQ(changes(), c.changes);
    EXPECT_EQ(records(), c.records);
    // Remote objects are not even asked for their children.
    EXPECT_FALSE(touched(kD2));
    EXPECT_FALSE(touched(kD3));
  }
  // The callback: 0 stops at once, another answer passes over.
  build();
  connect();
  Hooks hooks;
  hooks.answers = {{"S", 2}};
  EXPECT_TRUE(RecursiveModDel::lock(stub, ObjectID(kC), "", nullptr, 1.0f, &hooks));
  EXPECT_EQ(changes(), (Lines{"47 D1", "47 C"}));
  EXPECT_EQ(hooks.asked, (Lines{"D1@" + hex(0), "S@" + hex(0), "C@" + hex(0)}));
  build();
  connect();
  Hooks stop;
  stop.answers = {{"D1", 0}};
  EXPECT_TRUE(RecursiveModDel::lock(stub, ObjectID(kC), "", nullptr, 1.0f, &stop));
  EXPECT_TRUE(changes().empty());
}

TEST_F(RecursiveModDelTest, DebugLinesOnlyUnderTheirTopic) {
  standardTree(model);
  connect();
  {
    zrtest::StderrCapture err;
    RecursiveModDel::remove(stub, ObjectID(kD2), ObjectID(kC), "", false, false, nullptr, 1.0f,
                            nullptr);
    EXPECT_EQ(err.text().find("recmoddel"), std::string::npos);
  }
  EXPECT_EQ(count(11), 1) << "the parents' records are read only for the debug lines";
  Verbose::instance()->setTopics("SERVER_RECMODDEL");
  connect();
  std::string text;
  {
    zrtest::StderrCapture err;
    RecursiveModDel::remove(stub, ObjectID(kD2), ObjectID(kC), "", false, false, nullptr, 1.0f,
                            nullptr);
    text = err.text();
  }
  Verbose::instance()->setTopics("");
  EXPECT_NE(text.find("recmoddel orignal id: " + hex(kD2) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("recmoddel  found parents: \n" + hex(kC) + " " + hex(kX) + " \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("recmoddel fetched parents:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("recmoddel unlinking: " + hex(kD2) + " from :" + hex(kC) + "\n"),
            std::string::npos)
      << text;
}

// A chain of collections deeper than the stack it is walked on (a walk
// that recursed per level overflows it): each level is handled once, the
// deepest first.
TEST_F(RecursiveModDelTest, ChainsDeeperThanTheStack) {
  const uint32_t kFirst = 0x10000, kDepth = 20000;
  for (uint32_t i = 0; i < kDepth; ++i)
    model.object(kFirst + i, "K" + std::to_string(i), "collection", {i ? kFirst + i - 1 : kT});
  struct Case {
    const char* name;
    int32_t code;  // the request of each object's own step
  } cases[] = {{"removal", 37}, {"lock", 47}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connect();
    const ObjectID top(kFirst);
    bool ok = false;
    ASSERT_TRUE(zrtest::runOnSmallStack([&] {
      ok = c.code == 47 ? RecursiveModDel::lock(stub, top, "", nullptr, 1.0f, nullptr)
                        : RecursiveModDel::remove(stub, top, ObjectID(kT), "", true, false, nullptr,
                                                  1.0f, nullptr);
    }));
    EXPECT_TRUE(ok);
    std::vector<uint32_t> steps;
    for (const KvRequest& q : peer->requests())
      if (q.code == c.code) steps.push_back(numbersOf(q.body)[0]);
    ASSERT_EQ(steps.size(), size_t(kDepth));
    EXPECT_EQ(steps.front(), kFirst + kDepth - 1);
    EXPECT_EQ(steps.back(), kFirst);
    EXPECT_EQ(count(44), int(kDepth)) << "children asked for once per level";
    EXPECT_TRUE(ErrorCollector::ok());
  }
}

// Cycles in the tree a server reports end, each object handled once: two
// collections holding each other (also with a lock that fails, which does
// not mark the object done), and a remote collection whose local dummy
// holds it again.
TEST_F(RecursiveModDelTest, CyclesEndWithEachObjectHandledOnce) {
  static const uint32_t kRemote = 0x500, kDummy = 0x501;
  auto pair = [](Model& m) {
    m.object(kC, "C", "collection", {kT});
    m.object(kS, "S", "collection", {kC});
    m.children[kS].push_back(kC);
    m.childColls[kS].push_back(kC);
    m.parents[kC].push_back(kS);
  };
  struct Case {
    const char* name;
    std::function<void(Model&)> build;
    bool removal;  // else a lock of C
    int32_t failLock;
    Lines changes, records;
  } cases[] = {
      {"a lock", pair, false, 0, {"47 S", "47 C"}, {"N8 S", "N8 C"}},
      {"a failing lock", pair, false, 47, {"47 S", "47 C"}, {"N8 S", "W1:21", "W9 S", "N8 C"}},
      {"a removal through a dummy",
       [](Model& m) {
         m.object(kC, "C", "collection", {kT});
         m.object(kRemote, "R", "collection", {}, "RemoteID=0x0a000002 0x00000042\n");
         m.object(kDummy, "Dm", "collection", {kC});
         m.children[kDummy].push_back(kRemote);
         m.childColls[kDummy].push_back(kRemote);
         m.queries["RemoteID=0x0a000002 0x00000042"] = {kDummy};
       },
       true,
       0,
       {"23 C>0 Dm"},
       {"N5 R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model = Model();
    c.build(model);
    if (c.failLock) model.fail(c.failLock, kS, 21);
    connect();
    if (c.removal)
      EXPECT_TRUE(RecursiveModDel::remove(stub, ObjectID(kRemote), ObjectID(kC), "", false, false,
                                          nullptr, 1.0f, nullptr));
    else
      RecursiveModDel::lock(stub, ObjectID(kC), "", nullptr, 1.0f, nullptr);
    EXPECT_EQ(changes(), c.changes);
    EXPECT_EQ(records(), c.records);
    EXPECT_EQ(count(44), c.removal ? 1 : 2) << "children asked for once per collection";
  }
}
}  // namespace recursivemoddel_test
