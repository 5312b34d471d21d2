// getUsers over 1,000 users through client request 92 (a KvStub client,
// kvserver with its directory engine, lumastore), against the database
// requests it needs sent straight to lumastore by a client of the bench's
// own: one "UName=*" query and 1,000 GETOBJECT round trips. Both sides run
// batch by batch in turn (zrbench::interleaved); ratio compares this
// thread's CPU time, the *_wall_s counters the wall time of each side.
//
// Needs root: the database and the session server run in a network
// namespace of the bench's own (kit/standinsession.h).
#include <benchmark/benchmark.h>

#include <string>

#include "common/server/kvstub.h"
#include "kit/interleave.h"
#include "kit/lumastoreserver.h"
#include "kit/quiet.h"
#include "kit/standinsession.h"
#include "kit/smoke.h"

namespace {

// Makes users until the database holds n of the bench's own; false on
// failure.
bool makeUsers(int n) {
  static int made = 0;
  zrbench::BenchClient c;
  if (made < n && !zrbench::BenchServer::instance().login(c, "bench", true)) return false;
  if (made == 0) {  // the users' group first: the database wants it to exist
    DbReply r;
    if (!c.call(DbCode::INSERT_OBJECT, {DbArg::s("TType=Group\nUGroup=benchers\n"), DbArg::s("")},
                r) ||
        r.error != 0)
      return false;
  }
  for (; made < n; ++made) {
    const std::string record = "TType=User\nUName=benchuser" + std::to_string(made) +
                               "\nGroup=benchers\nTitle=en:A user of the bench\n";
    DbReply r;
    const bool sent = c.call(DbCode::INSERT_OBJECT, {DbArg::s(record.c_str()), DbArg::s("")}, r);
    if (!sent || r.error != 0) return false;
  }
  return true;
}

void BM_GetUsersThroughTheSessionVsRaw(benchmark::State& state) {
  const int users = zrbench::scaled(1000, 20);
  zrbench::StandInSession& road = zrbench::StandInSession::instance();
  if (!road.ok()) return state.SkipWithError("no road (needs root for a network namespace)");
  if (!makeUsers(users)) return state.SkipWithError("users could not be made");
  SmartPtr<KvStub> c = road.client();
  zrbench::BenchClient db;
  if (!c.ptr() || !zrbench::BenchServer::instance().login(db, "bench", true))
    return state.SkipWithError("no clients");
  const std::string body = "ZR_DAP_TYPE=StringArray\n\nZR_DAP_TYPE=Object\n\n";
  const RString request =
      RString(("POST ZR_DAP_GETUSERS HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
               "\r\nZRDAP-Version: 1\r\n\r\n" + body)
                  .c_str());
  DbReply all;
  if (!db.call(DbCode::GETOBJBYQUERY, {DbArg::s("UName=*")}, all) || all.ids.count() < users)
    return state.SkipWithError("the users are not there");
  const int32_t found = all.ids.count();  // the bench's users and the database's own
  const std::string count = "Count=" + std::to_string(found) + "\n";
  auto project = [&] {
    RString reply;
    return c->executeZRDAP(request, reply) && reply.index(count.c_str()) >= 0;
  };
  auto raw = [&] {
    DbReply q;
    if (!db.call(DbCode::GETOBJBYQUERY, {DbArg::s("UName=*")}, q) || q.ids.count() != found)
      return false;
    for (int32_t k = 0; k < q.ids.count(); ++k) {
      DbReply r;
      if (!db.call(DbCode::GETOBJECT, {DbArg::u(q.ids[k].value())}, r) || r.error != 0)
        return false;
    }
    return true;
  };
  zrbench::Quiet quiet;
  zrbench::interleaved(state, "getusers", users, zrbench::timed(project), zrbench::timed(raw));
}
BENCHMARK(BM_GetUsersThroughTheSessionVsRaw)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
