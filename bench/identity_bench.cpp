// Identification costs against raw baselines, in the same run:
//   - DBUser::checkPassword for a user with three stored passwords and a
//     password that matches none (three crypt() calls), against three bare
//     crypt() calls with the same salts;
//   - DBUser::getGroups for a user in a binary tree of 1,000 nested groups
//     (every group expanded once), against the same number of raw
//     "UGroup=" key queries of the soup.
// Files live in a private directory under /tmp, removed at the end.
#include <benchmark/benchmark.h>
#include <crypt.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/smoke.h"
#include "server/lumastore/dbobjectmanager.h"
#include "server/lumastore/dbobjectptr.h"
#include "server/lumastore/dbrequeststate.h"
#include "server/lumastore/dbuser.h"
#include "server/lumastore/storage/zrsoup.h"

namespace {

const int kGroups = zrbench::scaled(1000, 30);

class Db {
 public:
  Db() {
    char tmpl[] = "/tmp/identitybench.XXXXXX";
    dir_ = mkdtemp(tmpl);
    mkdir((dir_ + "/soups").c_str(), 0755);
    mkdir((dir_ + "/indexes").c_str(), 0755);
    DBObjectPtr::Init();
    DBObjectPtr::setCacheSize(2000 + kGroups);
    soupObject_ = new ZRNativeSoup("ZRObjectSoup", DBObjectManager::soupDefinition(),
                                   (dir_ + "/soups/").c_str(), (dir_ + "/indexes/").c_str());
    soupObject_->create();
    soupObject_->open(false);
    soup_ = ZRNativeSoupInterface::forName("ZRObjectSoup", soupObject_);
    objects_ = new DBObjectManager(soup_);
    DBRequestState& r = DBRequestState::current();
    r.current_managers.objects = objects_;
    r.identified_user = r.effective_user = "system";
  }
  ~Db() {
    DBObjectPtr::clearCache();
    DBRequestState::current().reset();
    delete objects_;
    soup_ = ZRSoupInterfacePtr();
    soupObject_->close();
    soupObject_ = ZRNativeSoupPtr();
    std::system(("rm -rf " + dir_).c_str());
  }
  ObjectID make(const std::string& stored) {
    DBObjectPtr p;
    DBAccessCache cache;
    RStringSet none;
    const bool ok = DBObjectPtr::CreateNew(p, BaseObject(0, stored.c_str(), false), "", cache, 1,
                                           "system", none, none);
    soup_->commit();
    return ok ? p->objectId() : ObjectID();
  }
  DBUser* user(ObjectID id) {
    DBObjectPtr p;
    DBObjectPtr::Get(p, id);
    return static_cast<DBUser*>(p.ptr());  // the cache keeps it alive
  }
  ZRSoupInterface* soup() { return soup_.ptr(); }

 private:
  std::string dir_;
  ZRNativeSoupPtr soupObject_;
  ZRSoupInterfacePtr soup_;
  DBObjectManager* objects_;
};

const char* const kSalts[] = {"ab", "Zq", "./"};

std::string hashes() {
  std::string s;
  for (const char* salt : kSalts) s += std::string("Passwd=") + crypt("not-this-one", salt) + "\n";
  return s;
}

void BM_CheckPassword(benchmark::State& state) {
  Db db;
  const ObjectID id = db.make("TType=User\nUName=anne\n" + hashes());
  DBUser* u = db.user(id);
  const RString tried("wrong-password");
  for (auto _ : state) benchmark::DoNotOptimize(u->checkPassword(tried));
}
BENCHMARK(BM_CheckPassword)->Apply(zrbench::minTime<2>);

void BM_CheckPasswordRawCrypt(benchmark::State& state) {
  int sink = 0;
  for (auto _ : state)
    for (const char* salt : kSalts) sink += crypt("wrong-password", salt)[5];
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_CheckPasswordRawCrypt)->Apply(zrbench::minTime<2>);

// Group i belongs to groups 2i+1 and 2i+2: from g0 the walk reaches all.
ObjectID groupTree(Db& db) {
  for (int i = kGroups - 1; i >= 0; --i) {
    std::string text = "TType=Group\nUGroup=g" + std::to_string(i) + "\n";
    for (int c : {2 * i + 1, 2 * i + 2})
      if (c < kGroups) text += "Group=g" + std::to_string(c) + "\n";
    db.make(text);
  }
  return db.make("TType=User\nUName=anne\nGroup=g0\n");
}

void BM_GetGroups(benchmark::State& state) {
  Db db;
  DBUser* u = db.user(groupTree(db));
  RStringSet first, all;
  for (auto _ : state) {
    u->getGroups(first, all);
    benchmark::DoNotOptimize(all.count());
  }
  if (all.count() != kGroups) state.SkipWithError("not every group reached");
}
BENCHMARK(BM_GetGroups)->Apply(zrbench::minTime<2>);

void BM_GetGroupsRawQueries(benchmark::State& state) {
  Db db;
  groupTree(db);
  std::vector<RString> queries;
  for (int i = 0; i < kGroups; ++i)
    queries.push_back(RString(("UGroup=g" + std::to_string(i)).c_str()));
  ObjIdArray ids;
  RString more;
  for (auto _ : state)
    for (const RString& q : queries) {
      db.soup()->getObjByQuery(q, more, ids);
      benchmark::DoNotOptimize(ids.count());
    }
}
BENCHMARK(BM_GetGroupsRawQueries)->Apply(zrbench::minTime<2>);

}  // namespace
