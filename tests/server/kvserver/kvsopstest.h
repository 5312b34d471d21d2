// What the suites of the session's object operations and query evaluation
// share: a session reader whose database is the scripted fake (kit/
// fakedb.h), with the client on a socket pair, and the settings the
// operations read (server id, batch sizes) set for one test and restored.
#ifndef ZR_TESTS_SERVER_KVSERVER_KVSOPSTEST_H
#define ZR_TESTS_SERVER_KVSERVER_KVSOPSTEST_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dbtest.h"
#include "kit/clientwire.h"
#include "kit/fakedb.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "server/kvserver/kvsops.h"
#include "server/kvserver/kvsreader.h"
#include "server/kvserver/serversettings.h"

namespace kvsopstest {

using namespace fakedb;

// The server id of the tests' own server: 10.0.0.1.
const uint32_t kServerId = 0x0a000001u;

// The settings of one test, restored afterwards.
class SettingsScope {
 public:
  explicit SettingsScope(int32_t maxReceive = 200, int32_t maxInColl = 30) {
    ServerSettings& s = ServerSettings::instance();
    maxReceive_ = s.maxReceive;
    maxInColl_ = s.maxInColl;
    serverId_ = s.serverId;
    s.maxReceive = maxReceive;
    s.maxInColl = maxInColl;
    s.serverId = kServerId;
  }
  ~SettingsScope() {
    ServerSettings& s = ServerSettings::instance();
    s.maxReceive = maxReceive_;
    s.maxInColl = maxInColl_;
    s.serverId = serverId_;
  }

 private:
  int32_t maxReceive_, maxInColl_;
  uint32_t serverId_;
};

// A session reader over a fake database that ran its handshake (at the
// given version) and then follows script.
class OpsSession {
 public:
  // ftPort: the full-text server's port on 127.0.0.1 (1: none there).
  explicit OpsSession(const std::string& script, uint32_t dbVersion = 740, int32_t remoteLimit = 10,
                      int32_t ftPort = 1)
      : wire_('l') {
    ok = fake.start(negotiate("T l") + expect(23, 740) + reply(23, dbVersion) + script);
    if (!ok) return;
    ok = zrtest::loopbackPair(&client, &server);
    const std::string n = wire_.negotiationBytes();
    ok = ok && ::write(client, n.data(), n.size()) == static_cast<ssize_t>(n.size());
    if (!ok) return;
    writer = new Writer(server);
    db = new KVDBStub("127.0.0.1", fake.port(), nullptr, true);
    ft = new FtStub("127.0.0.1", ftPort, false, false);
    dc = new DcStub(RString("ServId=0x00000000\n"), RString(".dcport"), false, 20, true);
    reader.reset(new KVSReader(writer->stream(), writer.ptr(), db.ptr(), ft.ptr(), dc.ptr(),
                               remoteLimit, "127.0.0.1", nullptr));
  }
  ~OpsSession() { close(); }

  // Ends the session and gives the fake's verdict ("ok" when every request
  // was as scripted).
  std::string close() {
    if (!ok) return "the session could not be set up";
    if (verdict.empty()) {
      reader.reset();
      db = nullptr;
      writer = nullptr;
      if (client >= 0) ::close(client);
      if (server >= 0) ::close(server);
      client = server = -1;
      verdict = fake.finish();
    }
    return verdict;
  }

  KVSReader& r() { return *reader; }

  zrtest::FreshLoop loop;
  clientwire::Wire wire_;
  FakeDb fake;
  bool ok = false;
  int client = -1;
  int server = -1;
  WriterPtr writer;
  KVDBStubPtr db;
  FtStubPtr ft;
  SmartPtr<DcStub> dc;
  std::unique_ptr<KVSReader> reader;
  std::string verdict;
};

// Script pieces of the requests the operations send (at version 740).
inline std::string idField(const std::vector<uint32_t>& v) {
  std::string out = "a:";
  for (size_t k = 0; k < v.size(); ++k) out += (k ? "," : "") + std::to_string(v[k]);
  return out;
}
// GETOBJECTS with flag and ids, answered with the records of delivered.
inline std::string getObjects(const std::vector<uint32_t>& asked,
                              const std::vector<uint32_t>& delivered,
                              const std::vector<std::string>& texts, int32_t flag = 0) {
  return expect(4, 740, {i(flag), idField(asked)}) +
         reply(4, 740, dbtest::records(delivered, texts));
}
// GETOBJBYQUERY answered with ids; complete or not, with an answer text.
inline std::string objByQuery(const std::string& query, const std::vector<uint32_t>& found,
                              bool complete = true, const std::string& answer = "") {
  std::vector<std::string> f{u(complete ? 1 : 0), i(static_cast<int32_t>(found.size()))};
  for (uint32_t id : found) f.push_back(i(static_cast<int32_t>(id)));
  f.push_back(s(answer));
  return expect(10, 740, {s(query)}) + reply(10, 740, f);
}
// The script of deleteObjectFt for a plain object (no versions, anchors or
// links); result is the database's answer to the deletion itself.
inline std::string plainDeletion(uint32_t id, int32_t result = 0) {
  return expect(55, 740, {u(id)}) + reply(55, 740, {i(0)}) + expect(47, 740, {u(id)}) +
         reply(47, 740, {i(0), i(0)}) + expect(5, 740, {u(id)}) + reply(5, 740, {i(0)}) +
         expect(86, 740, {u(id)}) + reply(86, 740, {i(0), i(0)}) + expect(34, 740, {u(id)}) +
         (result == 0 ? reply(34, 740, {i(0), i(0)}) : reply(34, 740, {i(result)}));
}
// Write access refused: deleteObjectFt answers 1 and asks nothing more.
inline std::string refusedDeletion(uint32_t id) {
  return expect(55, 740, {u(id)}) + reply(55, 740, {i(3)});
}

// A record of an object with more lines.
inline std::string recordOf(uint32_t id, const std::string& more = "") {
  char buf[32];
  std::snprintf(buf, sizeof buf, "ObjectID=0x%08x\n", id);
  return buf + more;
}

// The ids of a record list, in list order.
inline std::vector<uint32_t> listIds(const IntrusiveList& list) {
  std::vector<uint32_t> v;
  for (IntrusiveListNode* n = list.first(); n; n = list.next(n))
    v.push_back(static_cast<ObjectRecordItem*>(n)->id);
  return v;
}

inline ObjIdArray idArray(const std::vector<uint32_t>& v) {
  ObjIdArray a;
  for (uint32_t id : v) a.insert(ObjectID(id));
  return a;
}

}  // namespace kvsopstest

#define ASSERT_SESSION(s) ASSERT_TRUE((s).ok) << "the session could not be set up"

#endif
