// The changing requests across crashes of the real server: several test
// clients insert documents, collections, anchors with their links, change,
// copy, unlink and delete, each recording the replies it got; lumastore is
// killed with SIGKILL at a random moment. After every kill the database is
// read back by the engine's checker (indexes against the soup and tables,
// db5.3_verify on every index file): every acknowledged change is there,
// no request is half there, and the next start serves on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/capture.h"
#include "lumastorekit.h"

namespace {

using lumatest::DbPeer;
using lumatest::LumastoreHome;
using lumatest::LumastoreProgram;
using lumatest::roundTrip;

const int kClients = 4;
const int kRounds = 6;

// What the clients were told, merged over all rounds.
struct Acknowledged {
  std::map<uint32_t, std::set<uint32_t>> parents;  // live documents: their parents
  std::set<uint32_t> collections;                  // inserted collections
  std::map<uint32_t, uint32_t> anchors;            // anchor -> its document (a self link)
  std::map<uint32_t, std::set<std::string>> keywords;
  std::set<uint32_t> gone;    // erased documents
  std::set<uint32_t> unsure;  // touched by a request without reply

  // Reads one client's event lines (see clientLoop).
  void read(const std::string& events) {
    std::istringstream in(events);
    std::string kind, word;
    uint32_t a = 0, b = 0;
    while (in >> kind) {
      if (kind == "K") {
        in >> a >> word;
        keywords[a].insert(word);
        continue;
      }
      if (kind == "P" || kind == "U" || kind == "A")
        in >> a >> b;
      else
        in >> a;
      if (kind == "P") parents[a].insert(b);
      if (kind == "U") parents[a].erase(b);
      if (kind == "A") anchors[a] = b;
      if (kind == "C") collections.insert(a);
      if (kind == "E") {
        parents.erase(a);
        gone.insert(a);
      }
      if (kind == "?") unsure.insert(a);
    }
  }
};

// One client's work until its connection fails (the server was killed);
// runs in a process of its own (the string classes are not shared between
// threads). Each acknowledged change goes to events as it is answered:
// "P doc parent" (a parent row), "U doc parent" (one removed), "A anchor
// doc", "K doc keyword", "C collection", "E doc" (erased), "? doc" (a
// request on doc got no answer). Documents live in c1; copies go to c2.
void clientLoop(int port, const std::string& password, int client, int round, uint32_t c1,
                uint32_t c2, int events) {
  DbPeer peer;
  if (!peer.connect(port, client % 2 == 0)) return;
  if (peer.identify(0, "", password) != "0x00000000 anne") return;
  auto call = [&](int32_t code, std::initializer_list<DbArg> args, DbReply& r) {
    return roundTrip(peer, code, args, r);
  };
  auto doubt = [&](uint32_t id) { dprintf(events, "? %u\n", id); };
  for (int n = 0;; ++n) {
    const std::string name =
        "r" + std::to_string(round) + "c" + std::to_string(client) + "n" + std::to_string(n);
    DbReply r;
    if (!call(DbCode::INSDOC,
              {DbArg::u(c1),
               DbArg::s(("Type=Document\nDocumentType=text\nName=" + name + "\n").c_str())},
              r))
      return;  // an unknown id may exist now; the checks of consistency cover it
    if (r.error != 0) continue;
    const uint32_t doc = r.id.value();
    dprintf(events, "P %u %u\n", doc, c1);
    if (!call(DbCode::INSANCH,
              {DbArg::i(1), DbArg::u(doc), DbArg::u(doc), DbArg::s("Type=Anchor\n"), DbArg::s("")},
              r))
      return doubt(doc);
    if (r.error == 0) dprintf(events, "A %u %u\n", r.id.value(), doc);
    const std::string keyword = "k" + name;
    if (!call(DbCode::CHANGEOBJECT, {DbArg::u(doc), DbArg::s(("add Keyword=" + keyword).c_str())},
              r))
      return doubt(doc);
    if (r.error == 0) dprintf(events, "K %u %s\n", doc, keyword.c_str());
    ObjIdArray one;
    one.insert(doc);
    if (!call(DbCode::MVCPDOCSCOLL, {DbArg::i(0), DbArg::u(0), DbArg::u(c2), DbArg::a(one)}, r))
      return doubt(doc);
    if (r.error == 0) dprintf(events, "P %u %u\n", doc, c2);
    if (n % 5 == 0) {
      if (!call(DbCode::INSCOLL,
                {DbArg::u(c1),
                 DbArg::s(
                     ("Type=Document\nDocumentType=collection\nName=coll" + name + "\n").c_str())},
                r))
        return doubt(doc);
      if (r.error == 0) dprintf(events, "C %u\n", r.id.value());
    }
    if (n % 3 == 0) {
      if (!call(DbCode::DELETEOBJECT, {DbArg::u(doc)}, r)) return doubt(doc);
      if (r.error == 0) dprintf(events, "E %u\n", doc);
    } else if (n % 3 == 1) {
      for (uint32_t from : {c2, c1}) {
        if (!call(DbCode::MVCPDOCSCOLL, {DbArg::i(1), DbArg::u(from), DbArg::u(0), DbArg::a(one)},
                  r))
          return doubt(doc);
        if (r.error != 0) break;
        dprintf(events, from == c1 ? "E %u\n" : "U %u %u\n", doc, from);
      }
    }
  }
}

// The state text of databaseState, parsed.
struct State {
  std::map<uint32_t, std::string> objects;
  std::vector<std::vector<uint32_t>> rows[6];

  explicit State(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() < 3) continue;
      if (line[0] == 'O') {
        const size_t sp = line.find(' ', 2);
        objects[static_cast<uint32_t>(std::stoul(line.substr(2, sp - 2)))] = line.substr(sp + 1);
      } else if (line[0] == 'R') {
        std::istringstream row(line.substr(2));
        int t;
        row >> t;
        std::vector<uint32_t> v;
        uint32_t x;
        while (row >> x) v.push_back(x);
        rows[t].push_back(v);
      }
    }
  }
  bool has(uint32_t id) const { return objects.count(id) > 0; }
  bool isA(uint32_t id, const char* kind) const {
    auto it = objects.find(id);
    return it != objects.end() && it->second.find(kind) != std::string::npos;
  }
  int count(int t, uint32_t a, uint32_t b) const {
    int n = 0;
    for (const auto& r : rows[t])
      if (r.size() >= 2 && r[0] == a && r[1] == b) ++n;
    return n;
  }
};

// Every row names live objects, every anchor and link object has its row,
// every document its parent row, every anchor of the workload its link.
void expectConsistent(const State& s, int round) {
  for (int t : {0, 1, 2, 3})
    for (const auto& r : s.rows[t]) {
      EXPECT_TRUE(s.has(r[0])) << "round " << round << " table " << t << " row without its object "
                               << r[0];
      if (t == 3) {
        EXPECT_TRUE(s.has(r[1])) << "round " << round << " link " << r[0] << " without its source";
        EXPECT_TRUE(r[2] == 0 || s.has(r[2]))
            << "round " << round << " link " << r[0] << " to nothing";
      } else {
        EXPECT_TRUE(s.has(r[1]) || (t == 0 && r[1] == 0))  // the root's row has parent 0
            << "round " << round << " table " << t << " row names a missing " << r[1];
      }
    }
  for (const auto& o : s.objects) {
    if (o.second.find("TCollMember=Anchor") != std::string::npos) {
      int rows = 0, links = 0;
      for (const auto& r : s.rows[2]) rows += r[0] == o.first;
      for (const auto& r : s.rows[3]) links += r[1] == o.first;
      EXPECT_EQ(rows, 1) << "round " << round << " anchor " << o.first;
      EXPECT_EQ(links, 1) << "round " << round << " anchor " << o.first
                          << " without the link of its INSANCH";
    }
    if (o.second.find("TType=Link|") == 0) {
      int rows = 0;
      for (const auto& r : s.rows[3]) rows += r[0] == o.first;
      EXPECT_EQ(rows, 1) << "round " << round << " link object " << o.first;
    }
    if (o.second.find("TCollMember=Document") != std::string::npos) {
      int rows = 0;
      for (const auto& r : s.rows[1]) rows += r[0] == o.first;
      EXPECT_GE(rows, 1) << "round " << round << " document " << o.first << " without a parent";
    }
  }
}

TEST(ChangeCrashTest, AcknowledgedChangesSurviveKillNine) {
  LumastoreHome home;
  LumastoreProgram server;
  ASSERT_TRUE(server.start(home)) << home.log();
  uint32_t c1 = 0, c2 = 0;
  {
    DbPeer sys;
    ASSERT_TRUE(sys.connect(server.port(), true));
    ASSERT_EQ(sys.identify(0, "", lumatest::trustedPassword(home, "boss", {"system"})),
              "0x00000000 boss(system)");
    for (uint32_t* c : {&c1, &c2}) {
      DbReply r;
      const std::string text =
          std::string("Type=Document\nDocumentType=collection\nAuthor=anne\nName=") +
          (c == &c1 ? "home" : "copies") + "\n";
      ASSERT_TRUE(roundTrip(sys, DbCode::INSCOLL, {DbArg::u(2), DbArg::s(text.c_str())}, r));
      ASSERT_EQ(r.error, 0);
      *c = r.id.value();
    }
  }
  Acknowledged ack;
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) {
      ASSERT_TRUE(server.start(home)) << home.log();
    }
    const std::string password = lumatest::trustedPassword(home, "anne");
    zrtest::TempDir logs;
    std::vector<pid_t> clients;
    for (int c = 0; c < kClients; ++c) {
      const std::string file = logs.path() + "/" + std::to_string(c);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int events = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        clientLoop(server.port(), password, c, round, c1, c2, events);
        ::_exit(0);
      }
      clients.push_back(pid);
    }
    ::usleep(200000 + random() % 1300000);
    server.child().signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(server.child().waitExit(60, &status));
    for (pid_t pid : clients) ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (int c = 0; c < kClients; ++c)
      ack.read(zrtest::readFile(logs.path() + "/" + std::to_string(c)));

    std::string why;
    const std::string text = lumatest::databaseState(home, &why);
    ASSERT_NE(text, "") << "round " << round << ": " << why;
    const State s(text);
    for (const auto& d : ack.parents) {
      if (ack.unsure.count(d.first)) continue;
      EXPECT_TRUE(s.has(d.first)) << "round " << round << " acknowledged document " << d.first;
      for (uint32_t p : d.second)
        EXPECT_EQ(s.count(1, d.first, p), 1) << "round " << round << " " << d.first << " in " << p;
      int rows = 0;
      for (const auto& r : s.rows[1]) rows += r[0] == d.first;
      EXPECT_EQ(rows, static_cast<int>(d.second.size()))
          << "round " << round << " parents of " << d.first;
      for (const std::string& k : ack.keywords[d.first])
        EXPECT_NE(s.objects.at(d.first).find("Keyword=" + k), std::string::npos)
            << "round " << round << " " << k;
    }
    for (const auto& a : ack.anchors) {
      if (ack.unsure.count(a.second) || ack.gone.count(a.second)) continue;
      EXPECT_EQ(s.count(2, a.first, a.second), 1) << "round " << round << " anchor " << a.first;
    }
    for (uint32_t id : ack.gone)
      if (!ack.unsure.count(id)) {
        EXPECT_FALSE(s.has(id)) << "round " << round << " erased document " << id;
      }
    for (uint32_t id : ack.collections)
      EXPECT_EQ(s.count(0, id, c1), 1) << "round " << round << " collection " << id;
    expectConsistent(s, round);
    if (::testing::Test::HasFailure()) break;
  }
  // The last kill recovers at the next start, which serves and stops cleanly.
  ASSERT_TRUE(server.start(home)) << home.log();
  EXPECT_EQ(server.stop(), 0);
  const size_t acknowledged = ack.parents.size() + ack.gone.size();
  std::printf("acknowledged documents: %zu (%zu erased), anchors: %zu, unsure: %zu\n", acknowledged,
              ack.gone.size(), ack.anchors.size(), ack.unsure.size());
  EXPECT_GT(acknowledged, 10u) << "the clients got through too little to test anything";
}

}  // namespace
