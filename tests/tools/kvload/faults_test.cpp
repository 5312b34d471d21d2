// kvload's faults that fail a run, against a scripted session server of the
// test's own (one client, the text encoding): a record of another object
// (error 127), a client whose requests keep failing, a title read back after
// a failed change that is neither the change's nor the one acknowledged
// before, and a change never settled. Each fails the run with exit code 1
// and a line naming the client and the object; a short stretch of failures,
// and a change that is there or undone, do not.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/kvpeer.h"
#include "kit/process.h"

namespace kvloadfaults {
namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

std::string hex(uint32_t id) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", unsigned(id));
  return t;
}

// The value of "key" in a record text ("" when absent).
std::string valueIn(const std::string& record, const std::string& key) {
  const size_t at = record.find(key);
  if (at == std::string::npos) return "";
  const size_t end = record.find('\n', at);
  return record.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
}

// What the server does with a title change (ChangeObject answered with
// error 1 in every case but kChangeWorks).
enum Change { kChangeWorks, kFailsDone, kFailsUndone, kFailsOtherTitle, kFailsUnreadable };

// The objects of one client's run: the root collection (1), the populated
// collection "load-c0" (50) with documents 51 and 52, and what the client
// inserts. wrongRecordOf: a GetObject of that id answers with the record of
// the id before it. failSeconds: every GetObject of a document is answered
// with error 1 for that long from the first one on. trouble: the client's
// first request (kGoneAtStart) or its first GetObject of a document is
// answered after troubleMs with error 1 (kSlowFailure) or with the notice
// that the session cannot reach its database (40), the session then ending
// and the client's next connection served as the first; kGoneInRun answers
// error 1 at once first, and the notice to the next GetObject of a document.
enum Trouble { kNoTrouble, kGoneInRun, kGoneAtStart, kSlowFailure, kGoneNext };
class Sessions {
 public:
  Sessions(Change change, uint32_t wrongRecordOf, double failSeconds = 0,
           Trouble trouble = kNoTrouble, int troubleMs = 0)
      : peer_(false, readyFor(trouble)),
        change_(change),
        wrong_(wrongRecordOf),
        failSeconds_(failSeconds),
        trouble_(trouble),
        troubleMs_(troubleMs) {
    objects_[1] = {0, "rootcollection", "", true};
    objects_[50] = {1, "load-c0", "", true};
    objects_[51] = {50, "load-c0-d0", "load c0 d0", false};
    objects_[52] = {50, "load-c0-d1", "load c0 d1", false};
    peer_.on(24, [this](const KvRequest& q) { return one(q, KvPeer::str("0x00000009 load0")); });
    peer_.on(9, [this](const KvRequest& q) {
      if (trouble_ == kGoneAtStart) return troubleFor(q);
      return one(q, query(text(q.body)));
    });
    peer_.on(7, [this](const KvRequest& q) {
      auto it = objects_.find(number(q.body));
      if (trouble_ != kNoTrouble && trouble_ != kGoneAtStart && it != objects_.end() &&
          !it->second.collection)
        return troubleFor(q);
      return one(q, get(number(q.body)));
    });
    peer_.on(44, [this](const KvRequest& q) { return one(q, children(number(q.body))); });
    peer_.on(4, [this](const KvRequest& q) {
      auto it = objects_.find(number(q.body));
      return one(q, it == objects_.end() ? "8 0 " : "0 1 " + std::to_string(it->second.parent) + " ");
    });
    peer_.on(17, [this](const KvRequest& q) {
      return one(q, insert(number(q.body), valueIn(text(q.body), "Name="), "", true));
    });
    peer_.on(32, [this](const KvRequest& q) {
      const std::string record = q.body.substr(0, q.body.find('\0'));
      const std::string params = q.body.substr(record.size() + 1);
      if (valueIn(params, "Parent=").empty()) return one(q, "0 " + std::to_string(next_++) + " ");
      return one(q, insert(uint32_t(std::strtoul(valueIn(params, "Parent=").c_str(), nullptr, 16)),
                           valueIn(record, "Name="), valueIn(record, "Title=en:"), false));
    });
    peer_.on(27, [this](const KvRequest& q) { return one(q, retitle(q.body)); });
    peer_.on(22, [this](const KvRequest& q) {
      std::vector<uint32_t> n = numbers(q.body);  // move, from, to, count, ids
      for (size_t k = 4; k < n.size(); ++k) objects_[n[k]].parent = n[2];
      return one(q, "0 ");
    });
    peer_.on(37, [this](const KvRequest& q) {
      objects_.erase(number(q.body));
      return one(q, "0 ");
    });
  }
  int port() const { return peer_.port(); }

 private:
  struct Object {
    uint32_t parent;
    std::string name, title;
    bool collection;
  };

  static KvPeer::Ready readyFor(Trouble trouble) {
    KvPeer::Ready ready;
    ready.again = trouble == kGoneInRun || trouble == kGoneAtStart || trouble == kGoneNext;
    return ready;
  }
  // The trouble's answer to q (then none: requests are served).
  std::vector<KvReply> troubleFor(const KvRequest& q) {
    const Trouble t = trouble_;
    trouble_ = t == kGoneInRun ? kGoneNext : kNoTrouble;
    if (t == kGoneInRun) return {KvReply{q.number, q.code, "1 ", 0, false}};
    if (t == kSlowFailure) return {KvReply{q.number, q.code, "1 ", troubleMs_, false}};
    // The notice (a message of error 40), then the end of the connection.
    return {KvReply{740, 25, peer_.i32(40), troubleMs_, false}, KvReply{0, 0, "", 0, true}};
  }
  static std::vector<KvReply> one(const KvRequest& q, const std::string& body) {
    return {KvReply{q.number, q.code, body, 0, false}};
  }
  static std::vector<uint32_t> numbers(const std::string& body) {
    std::vector<uint32_t> out;
    const char* p = body.c_str();
    char* end = nullptr;
    for (unsigned long v; (v = std::strtoul(p, &end, 10)), end != p; p = end) out.push_back(uint32_t(v));
    return out;
  }
  static uint32_t number(const std::string& body) {
    return uint32_t(std::strtoul(body.c_str(), nullptr, 10));
  }
  // The text argument: after a leading id when there is one, up to its NUL.
  static std::string text(const std::string& body) {
    size_t at = 0;
    while (at < body.size() && (std::isdigit(static_cast<unsigned char>(body[at])) || body[at] == ' '))
      ++at;
    return body.substr(at, body.find('\0', at) - at);
  }
  static std::string ids(const std::vector<uint32_t>& list) {
    std::string out = "0 " + std::to_string(list.size()) + " ";
    for (uint32_t id : list) out += std::to_string(id) + " ";
    return out;
  }

  std::string query(const std::string& q) {
    std::vector<uint32_t> found;
    for (const auto& o : objects_)
      if (q == "Name=" + o.second.name) found.push_back(o.first);
    return ids(found);
  }
  std::string get(uint32_t id) {
    auto it = objects_.find(id);
    if (it == objects_.end() || unreadable_.count(id)) return "8 ";
    if (!it->second.collection) {
      const auto now = std::chrono::steady_clock::now();
      if (gets_++ == 0) firstGet_ = now;
      if (std::chrono::duration<double>(now - firstGet_).count() < failSeconds_) return "1 ";
    }
    const uint32_t shown = id == wrong_ ? id - 1 : id;
    const Object& o = it->second;
    return "0 " + KvPeer::str("GOid=0xc000020a " + hex(shown) + "\nName=" + o.name +
                              "\nDocumentType=" + (o.collection ? "collection" : "text") +
                              (o.title.empty() ? "" : "\nTitle=en:" + o.title) + "\n");
  }
  std::string children(uint32_t id) {
    std::vector<uint32_t> found;
    for (const auto& o : objects_)
      if (o.second.parent == id) found.push_back(o.first);
    return ids(found);
  }
  std::string insert(uint32_t parent, const std::string& name, const std::string& title,
                     bool collection) {
    objects_[next_] = {parent, name, title, collection};
    return "0 " + std::to_string(next_++) + " ";
  }
  // "<id> rem Title=en:<old>\nadd Title=en:<new>\n".
  std::string retitle(const std::string& body) {
    const uint32_t id = number(body);
    const std::string change = text(body);
    const std::string wanted = valueIn(change.substr(change.find("add ")), "Title=en:");
    Object& o = objects_[id];
    switch (change_) {
      case kChangeWorks:
        o.title = wanted;
        return "0 ";
      case kFailsDone:
        o.title = wanted;
        break;
      case kFailsUndone:
        break;
      case kFailsOtherTitle:
        o.title = "changed by another";
        break;
      case kFailsUnreadable:
        unreadable_[id] = true;
        break;
    }
    return "1 ";
  }

  KvPeer peer_;
  const Change change_;
  const uint32_t wrong_;
  const double failSeconds_;
  Trouble trouble_;
  const int troubleMs_;
  long gets_ = 0;
  std::chrono::steady_clock::time_point firstGet_;
  std::map<uint32_t, Object> objects_;
  std::map<uint32_t, bool> unreadable_;
  uint32_t next_ = 100;
};

// kvload with one client against the sessions; its exit code (-1 when it
// hung) and everything it printed.
int kvload(const Sessions& server, const std::vector<std::string>& args, std::string* out) {
  zrtest::TempDir dir;
  zrtest::writeFile(dir.path() + "/.trusted", "not a secret\n");
  zrtest::ProgramSpec spec;
  spec.path = KVLOAD_PROGRAM;
  spec.args = {"-host",    "127.0.0.1", "-port",   std::to_string(server.port()),
               "-trusted", dir.path() + "/.trusted", "-clients", "1",
               "-json",    "-settle",  "1"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = zrtest::currentEnvironment();
  spec.stdoutFile = dir.path() + "/out";
  spec.stderrFile = dir.path() + "/err";
  zrtest::ChildProgram load;
  if (!load.start(spec)) return -1;
  int status = 0;
  const bool ended = load.waitExit(120, &status);
  *out = zrtest::readFile(spec.stdoutFile) + zrtest::readFile(spec.stderrFile);
  return ended ? zrtest::exitCodeOf(status) : -1;
}

double field(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 4);
}

// A sound run passes (no line); a faulty one ends with exit code 1, its
// counter in the summary above 0 and the line naming client and object.
void expectVerdict(int code, const std::string& out, const char* counter, const char* line) {
  if (line == nullptr) {
    EXPECT_EQ(code, 0) << out;
    return;
  }
  EXPECT_EQ(code, 1) << out;
  EXPECT_GT(field(out, counter), 0) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(line))) << out;
}

}  // namespace

// Every GetObject of document 52 answers with the record of 51.
TEST(KvloadFaultsTest, ARecordOfAnotherObjectFailsTheRun) {
  for (const uint32_t wrong : {0u, 52u}) {
    SCOPED_TRACE(wrong);
    Sessions server(kChangeWorks, wrong);
    std::string out;
    const int code = kvload(server, {"-mix", "get", "-count", "40"}, &out);
    expectVerdict(code, out, "127",
                  wrong == 0 ? nullptr
                             : "kvload: load0: object 0x00000034: GetObject answered with the "
                               "record of \"0xc000020a 0x00000033\"");
  }
}

// Requests failing in a row while connected: for a moment they are
// tolerated, for more than the set share of the run the client is stuck.
TEST(KvloadFaultsTest, AClientStuckForAShareOfItsRunFailsIt) {
  for (const double failing : {0.3, 3.0}) {
    SCOPED_TRACE(failing);
    Sessions server(kChangeWorks, 0, failing);
    std::string out;
    const int code = kvload(server, {"-mix", "get", "-duration", "6", "-stuck", "0.2"}, &out);
    EXPECT_GT(field(out, "1"), 0) << out;  // the failures came
    expectVerdict(code, out, "stuck",
                  failing < 1 ? nullptr
                              : "kvload: load0: object 0x0000003[34]: stuck for [0-9.]+ s "
                                "\\(connected\\): [0-9]+ requests failed in a row from a GetObject");
  }
}

// Waiting for the servers is not being stuck: a request that the session
// answers, after trying for a while, with the notice that it cannot reach
// its database (40), the session then ending, counts as making the new
// connection does; and a stretch of failures starts with the first one's
// answer, so one slow failure (its reply waited for a database that was
// restarting) is not retrying. Met while the client starts, the notice
// makes it connect again; every connection made again is counted.
TEST(KvloadFaultsTest, WaitingForTheDatabaseIsNotBeingStuck) {
  struct Case {
    const char* name;
    Trouble trouble;
    int ms;  // at the start, within the second that the client tries to connect
    int reconnects;
    const char* error;  // counted in the run
  } cases[] = {
      {"a failure, then the notice after 2.5 s", kGoneInRun, 2500, 1, "40"},
      {"the notice while starting", kGoneAtStart, 500, 1, nullptr},
      {"one failure after 2.5 s", kSlowFailure, 2500, 0, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sessions server(kChangeWorks, 0, 0, c.trouble, c.ms);
    std::string out;
    const int code = kvload(server, {"-mix", "get", "-duration", "6", "-stuck", "0.2"}, &out);
    if (c.error != nullptr) {
      EXPECT_GT(field(out, c.error), 0) << out;
    }
    EXPECT_EQ(field(out, "reconnects"), c.reconnects) << out;
    expectVerdict(code, out, "stuck", nullptr);
  }
}

// A title change answered with an error is read back: the changed or the
// acknowledged title is sound, any other fails the run, and a document
// that cannot be read leaves the change unsettled.
TEST(KvloadFaultsTest, AChangeReadBackIsThereOrUndone) {
  struct Case {
    const char* name;
    Change change;
    const char* counter;  // of the summary, when the run fails
    const char* line;     // printed when the run fails
  } cases[] = {
      {"works", kChangeWorks, nullptr, nullptr},
      {"failed but done", kFailsDone, nullptr, nullptr},
      {"failed and undone", kFailsUndone, nullptr, nullptr},
      {"another title", kFailsOtherTitle, "mismatches",
       "kvload: load0: object 0x000000[0-9a-f]{2}: title en:changed by another after a lost or "
       "failed change, neither the change's en:load0 t[0-9]+ nor the acknowledged en:load0 t[0-9]+"},
      {"unreadable", kFailsUnreadable, "unsettled",
       "kvload: load0: object 0x000000[0-9a-f]{2}: its title change was never settled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sessions server(c.change, 0);
    std::string out;
    // A run of 30 requests takes a few milliseconds, so one failed change
    // would be a large share of it: stuck clients are another test's.
    const int code =
        kvload(server, {"-mix", "write", "-count", "30", "-seed", "3", "-stuck", "1"}, &out);
    if (c.change != kChangeWorks) {
      EXPECT_GT(field(out, "1"), 0) << out;  // changes answered with error 1
    }
    expectVerdict(code, out, c.counter, c.line);
  }
}

}  // namespace kvloadfaults
