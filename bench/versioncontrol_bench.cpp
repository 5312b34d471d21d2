// Change commands and version control, each beside its raw baseline in the
// same run:
//   - Attributes::updateAttributes up to the command text, for records of
//     200 attributes with 1,000 values in one of them (the command goes to a
//     stub whose connection was refused, so nothing is sent), against
//     std::set_difference both ways over the same sorted values (with the
//     two shares of the update: reading the record text, and the steps from
//     the lists to the command text);
//   - a recursive check-in over 1,000 documents in 10 collections against a
//     loopback peer that answers at once: requests per document (counter
//     "requests_per_doc"; the least the walk needs is one ObjectByIdQuery
//     per 100 children plus the document step's five requests) and time per
//     document, against the same number of KvStub::GetObject round trips.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Dispatch/iostreamb.h"
#include "common/server/attributecommands.h"
#include "common/server/kvstub.h"
#include "common/server/versioncontrol.h"
#include "kit/rawpeer.h"
#include "kit/smoke.h"

namespace {

// ---- updateAttributes --------------------------------------------------

std::string value(int i) {
  char t[32];
  std::snprintf(t, sizeof t, "value-%06d", i);
  return t;
}

// 199 single attributes and "Keyword" with n values from first on.
std::string recordText(int n, int first, const char* tag) {
  std::string r = "ObjectID=0x00000005\nDocumentType=text\n";
  for (int a = 0; a < 199; ++a) {
    char line[64];
    std::snprintf(line, sizeof line, "X%03d=%s-%d\n", a, tag, a % 2);
    r += line;
  }
  for (int i = 0; i < n; ++i) r += "Keyword=" + value(first + i) + "\n";
  return r;
}

// A stub whose connection was refused: it builds nothing on the wire.
KvStub* deadStub() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // bound, not listening
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  KvStub::Options o;
  o.identify = false;
  KvStub* stub = new KvStub("127.0.0.1", ntohs(a.sin_port), o);
  stub->ref();
  close(fd);
  return stub;
}

void BM_UpdateAttributes(benchmark::State& state) {
  const int n = zrbench::scaled(1000, 20);
  const RString current = recordText(n, 0, "old").c_str();
  const AttributeList wanted(RString(recordText(n, n / 2, "new").c_str()));
  KvStub* stub = deadStub();
  const RStringSet none;
  for (auto _ : state) {
    // Fails at the send (no connection): everything before it ran.
    benchmark::DoNotOptimize(Attributes::updateAttributes(*stub, current, wanted, none, false, true,
                                                          false, false, false));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  stub->unref();
}
BENCHMARK(BM_UpdateAttributes)->Unit(benchmark::kMicrosecond);

void BM_StdSetDifference(benchmark::State& state) {
  const int n = zrbench::scaled(1000, 20);
  std::vector<std::string> oldValues, newValues;
  for (int a = 0; a < 199; ++a) {
    oldValues.push_back("X" + std::to_string(a) + "=old");
    newValues.push_back("X" + std::to_string(a) + "=new");
  }
  for (int i = 0; i < n; ++i) oldValues.push_back("Keyword=" + value(i));
  for (int i = 0; i < n; ++i) newValues.push_back("Keyword=" + value(n / 2 + i));
  std::sort(oldValues.begin(), oldValues.end());
  std::sort(newValues.begin(), newValues.end());
  for (auto _ : state) {
    std::vector<std::string> add, rem;
    std::set_difference(newValues.begin(), newValues.end(), oldValues.begin(), oldValues.end(),
                        std::back_inserter(add));
    std::set_difference(oldValues.begin(), oldValues.end(), newValues.begin(), newValues.end(),
                        std::back_inserter(rem));
    benchmark::DoNotOptimize(add.data());
    benchmark::DoNotOptimize(rem.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_StdSetDifference)->Unit(benchmark::kMicrosecond);

// The two shares of BM_UpdateAttributes: reading the current record text,
// and the steps from the two lists to the command text.
void BM_UpdateShareParse(benchmark::State& state) {
  const RString current = recordText(zrbench::scaled(1000, 20), 0, "old").c_str();
  for (auto _ : state) {
    AttributeList l(current);
    benchmark::DoNotOptimize(l.count());
  }
}
BENCHMARK(BM_UpdateShareParse)->Unit(benchmark::kMicrosecond);

void BM_UpdateShareFromLists(benchmark::State& state) {
  const int n = zrbench::scaled(1000, 20);
  const RString current = recordText(n, 0, "old").c_str();
  const AttributeList wanted(RString(recordText(n, n / 2, "new").c_str()));
  const AttributeList parsed(current);
  const RStringSet none;
  for (auto _ : state) {
    AttributeList old(parsed), fresh(wanted);
    old.removeUnchangeable(none, false, false, false, false);
    fresh.removeUnchangeable(none, false, false, false, false);
    fresh.mergeUpdate(old, true);
    const RString command = ChangeAttr::makeCommand(AttributeList::difference(old, fresh),
                                                    AttributeList::difference(fresh, old), current);
    benchmark::DoNotOptimize(command.length());
  }
}
BENCHMARK(BM_UpdateShareFromLists)->Unit(benchmark::kMicrosecond);

// ---- recursive check-in ------------------------------------------------

std::string framed(uint32_t number, int32_t code, const std::string& body) {
  const std::string rest = std::to_string(number) + " " + std::to_string(code) + " " + body;
  char len[16];
  std::snprintf(len, sizeof len, "%10zu ", 11 + rest.size());
  return len + rest;
}

std::string hex(uint32_t id) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", unsigned(id));
  return t;
}

// A text-encoding session-server peer with one tree: root 1, collections
// 2..11, each with its documents; every document is controlled (committed
// version doc + 0x100000, "ZR_Version=1.2") and checked out (experimental
// version doc + 0x200000). It counts the requests after the ready one.
class TreePeer {
 public:
  explicit TreePeer(int perCollection) : perCollection_(perCollection) {
    listen_ = zrbench::listenLoopback(&port_);
    thread_ = std::thread([this] { run(); });
  }
  ~TreePeer() {
    thread_.join();
    close(listen_);
  }
  int port() const { return port_; }
  long requests() const { return requests_.load(); }

 private:
  std::string record(uint32_t id) const {
    if (id >= 1 && id <= 11)
      return "ObjectID=" + hex(id) + "\nType=Collection\nDocumentType=collection\n";
    if (id >= 0x200000) return "ObjectID=" + hex(id) + "\nType=Document\nDocumentType=text\n";
    if (id >= 0x100000) return "ObjectID=" + hex(id) + "\nZR_Version=1.2\n";
    return "ObjectID=" + hex(id) + "\nType=Document\nDocumentType=text\n";
  }
  std::string answer(int32_t code, const std::string& body) const {
    std::istringstream in(body.substr(0, body.find('\0')));
    std::vector<uint32_t> n;
    unsigned long v;
    while (in >> v) n.push_back(uint32_t(v));
    switch (code) {
      case 7:
        return "0 " + record(n[0]) + std::string(1, '\0');
      case 44: {
        std::string out;
        int count = 0;
        if (n[0] == 1) {
          for (uint32_t c = 2; c <= 11; ++c, ++count) out += std::to_string(c) + " ";
        } else {
          for (int i = 0; i < perCollection_; ++i, ++count)
            out += std::to_string(0x1000 + (n[0] - 2) * 0x1000 + uint32_t(i)) + " ";
        }
        return "0 " + std::to_string(count) + " " + out;
      }
      case 11: {
        std::string ids, lengths, text;
        for (size_t i = 2; i < 2 + n[1]; ++i) {
          const std::string r = record(n[i]);
          ids += std::to_string(n[i]) + " ";
          lengths += std::to_string(r.size()) + " ";
          text += r;
        }
        return "0 " + std::to_string(n[1]) + " " + ids + lengths + text;
      }
      case 54:
        return "0 " + std::to_string(n[0] + 0x100000) + " ";
      case 55:
        return "0 " + std::to_string(n[0] + 0x100000) + " ";
      default:
        return "0 ";
    }
  }
  void run() {
    int fd = accept(listen_, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char c;
    zrbench::sendAll(fd, "F");
    zrbench::readAll(fd, &c, 1);
    for (;;) {
      char head[12] = {0};
      if (!zrbench::readAll(fd, head, 11)) break;
      std::string rest(std::strtoul(head, nullptr, 10) - 11, '\0');
      if (!zrbench::readAll(fd, &rest[0], rest.size())) break;
      const uint32_t number = uint32_t(std::strtoul(rest.c_str(), nullptr, 10));
      const size_t b1 = rest.find(' ');
      const int32_t code = int32_t(std::strtol(rest.c_str() + b1 + 1, nullptr, 10));
      const std::string body = rest.substr(rest.find(' ', b1 + 1) + 1);
      if (code == 25) {
        zrbench::sendAll(fd, framed(740, 25, "0 "));
        continue;
      }
      ++requests_;
      zrbench::sendAll(fd, framed(number, code, answer(code, body)));
    }
    close(fd);
  }

  int perCollection_;
  int listen_;
  int port_;
  std::atomic<long> requests_{0};
  std::thread thread_;
};

KvStub* connectStub(int port) {
  KvStub::Options o;
  o.binary = false;
  o.identify = false;
  KvStub* stub = new KvStub("127.0.0.1", port, o);
  stub->ref();
  return stub;
}

void BM_RecursiveCheckIn(benchmark::State& state) {
  const int perCollection = zrbench::scaled(100, 3);
  const int documents = 10 * perCollection;
  TreePeer peer(perCollection);
  KvStub* stub = connectStub(peer.port());
  ZRVersionControl vc(stub, false, false, false, false);
  for (auto _ : state) {
    ObjIdArray visited;
    if (!vc.checkIn(ObjectID(1u), "", visited, 0, 0, "", true) || visited.count() != documents + 11)
      state.SkipWithError("check-in walk failed");
  }
  const double perRun = double(peer.requests()) / double(state.iterations());
  state.counters["requests_per_doc"] = perRun / documents;
  state.counters["least_per_doc"] =
      (5.0 * documents + 10.0 * ((perCollection + 99) / 100)) / documents;
  state.SetItemsProcessed(int64_t(state.iterations()) * documents);
  stub->unref();
}
BENCHMARK(BM_RecursiveCheckIn)->Unit(benchmark::kMillisecond);

void BM_GetObjectRoundTrips(benchmark::State& state) {
  const int documents = 10 * zrbench::scaled(100, 3);
  TreePeer peer(1);
  KvStub* stub = connectStub(peer.port());
  RString record;
  for (auto _ : state) {
    for (int i = 0; i < documents; ++i)
      if (!stub->GetObject(ObjectID(uint32_t(0x1000 + i)), record))
        state.SkipWithError("GetObject failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * documents);
  stub->unref();
}
BENCHMARK(BM_GetObjectRoundTrips)->Unit(benchmark::kMillisecond);

}  // namespace
