// Configuration saves, loads and restores end to end: a KvStub client, the
// real lumastore and kvserver (on a port other than 418, its listening
// socket handed over on descriptor 3) in a namespace of the test's own, the
// configuration directory set apart from HOME. Once with the program as it
// is, once with a build of kvserver that links the stand-ins of its jobs seam
// (kvserver_standins.cpp).
#include <crypt.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/apps/cplusplus/zrloadconf/zr_api_loadconf.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/Dispatch/transparentio.h"
#include "common/exchange/utils/zrxdirectaccess.h"
#include "common/exchange/utils/zrxinputfile.h"
#include "common/utils/socket.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/child.h"
#include "kit/loop.h"
#include "kit/net.h"
#include "kit/proctree.h"
#include "kit/roadkit.h"
#include "server/kvserver/jobstandins.h"
#include "server/kvserver/kvtest.h"

namespace configjobse2e {
namespace {

using jobstandins::hex8;
using jobstandins::str;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> ls(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry of a configuration directory, hidden ones too, but the lock
// file of the saves' claims.
std::vector<std::string> savedEntries(const std::string& dir) {
  std::vector<std::string> names = zrtest::directoryEntries(dir);
  names.erase(std::remove(names.begin(), names.end(), ".saves.lock"), names.end());
  return names;
}

std::string fileName(uint32_t cid) {
  char b[48];
  std::snprintf(b, sizeof b, "ZRConfiguration_%08x.zrx", cid);
  return b;
}

// The entry's raw text once it has left "INPROGRESS" (hang guard 20 s).
std::string finalStatus(KvStub& c, ObjectID progress) {
  RString status;
  for (int k = 0; k < 1000; ++k) {
    if (!c.getProgressStatus(progress, status)) return "error " + std::to_string(c.error());
    if (!has(str(status), "ZR_State=INPROGRESS")) break;
    ::usleep(20000);
  }
  return str(status);
}

std::string historyText(KvStub& c, ObjectID root) {
  RStringArray records;
  if (!c.getConfigurationHistory(root, records)) return "error " + std::to_string(c.error());
  std::string all;
  for (int32_t k = 0; k < records.count(); ++k) all += str(records[k]) + "|";
  return all;
}

// A pair with the users "olga" and "sam", a client identified as sam and a
// collection "tree" of sam's under the root collection.
struct Pair {
  bool start(const zrtest::NetNamespace& ns, const roadkit::RoadSpec& spec,
             const std::string& configurationDirectory, const std::string& moreConfig = "",
             const std::vector<std::string>& kvEnv = {}) {
    road.reset(new roadkit::Road(ns, spec));
    road->kvConfig("CONFIGURATION_DIRECTORY = " + configurationDirectory + "\n" + moreConfig);
    if (!road->start({}, kvEnv)) return false;
    password = roadkit::Road::freshPassword();
    if (!road->addOrdinaryAndSystemUsers(password)) return false;
    c = road->client(true, false, false);
    if (c.ptr() == nullptr || !c->Identify("sam", password.c_str(), false)) return false;
    ObjIdArray tops;
    if (!c->getObjByQuery("Name=rootcollection", tops) || tops.count() != 1) return false;
    top = tops[0];
    return c->InsColl("Type=Document\nDocumentType=collection\nName=tree\n", top, tree);
  }
  // An API session of sam's on this server, opened from inside ns; null
  // when it cannot connect or identify.
  std::unique_ptr<ZR_API_KVCSP> samApi(const zrtest::NetNamespace& ns) const {
    std::unique_ptr<ZR_API_KVCSP> api;
    ns.inside([&] { api.reset(new ZR_API_KVCSP(road->address().c_str(), road->port())); });
    ZR_API_identify_In who;
    who.user = "sam";
    who.password = password.c_str();
    if (api && api->identify(who).error.error()) api.reset();
    return api;
  }
  std::unique_ptr<roadkit::Road> road;
  std::string password;
  SmartPtr<KvStub> c;
  ObjectID top;
  ObjectID tree;
};

// An object of the server api is connected to as the API names it: "<Sid> <id>".
std::string apiId(ZR_API_KVCSP& api, ObjectID id) {
  ZR_API_String sid;
  api.serverStat(ZR_API_serverStat_In()).object.value("Sid", sid);
  return str(sid) + " " + hex8(id.value());
}

// Ends the jobs that hold their connections after their final reports (the
// session processes' children) and waits until their sessions have reaped
// them; false when one is left.
bool endJobs(const roadkit::Road& road) {
  zrtest::signalGrandchildren(road.kvPid(), SIGTERM);
  return zrtest::waitFor([&] { return zrtest::grandchildrenOf(road.kvPid()).empty(); }, 20);
}

}  // namespace

// The program itself: jobs connect where the client reached the server (a
// port other than 418) and identify as the session's user. A blocking save
// gets its entry and the save application writes the configuration file. A save in the background
// answers its entry's id, and the program's job writes its file too and ends the entry as
// "FINISHED". Once the user's password
// has changed in the database, a save answers 59 at the identification. No log line shows a
// password.
TEST(ConfigJobsE2ETest, ProgramAnswersItsCodes) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  Pair p;
  ASSERT_TRUE(p.start(ns, roadkit::RoadSpec(), saved.path())) << (p.road ? p.road->kvLog() : "");
  ASSERT_NE(p.road->port(), 418);

  // A nested collection and a document whose title holds markup.
  ObjectID inner, doc;
  ASSERT_TRUE(p.c->InsColl("Type=Document\nDocumentType=collection\nName=inner\n", p.tree, inner))
      << p.c->error();
  ASSERT_TRUE(p.c->InsDoc("Type=Document\nDocumentType=text\nName=doc\nTitle=en:a & <b> \"c\"\n",
                          inner, "", doc))
      << p.c->error();
  ObjectID configuration;
  ObjectID progress;
  ASSERT_TRUE(p.c->saveConfiguration(p.tree, true, 1, 0, "blocking", configuration, progress))
      << p.c->error() << p.road->kvLog();
  std::string log = p.road->kvLog();
  EXPECT_FALSE(has(log, "Could not identify")) << log;
  EXPECT_TRUE(has(historyText(*p.c, p.tree), "ZR_Version=1.0")) << historyText(*p.c, p.tree);
  // The real save wrote the file; its root reads back under the
  // configuration's id with its name and version.
  char name[64];
  std::snprintf(name, sizeof name, "ZRConfiguration_%08x.zrx", configuration.value());
  EXPECT_EQ(ls(saved.path()), std::vector<std::string>{name});
  {
    const std::string path = saved.path() + "/" + name;
    // Only the account reads a saved file.
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ZRXInputFileManager files(16);
    ZRXDirectAccess access(&files);
    Ref<ZRXObject> root =
        access.retrieveObject(path.c_str(), GOid(p.tree.value(), configuration.value()));
    ASSERT_TRUE(root.ok()) << zrtest::readFile(path);
    const std::string file = zrtest::readFile(path);
    EXPECT_TRUE(has(file, "<ATTRIBUTE NAME=\"Name\" VALUE=\"tree\"/>")) << file;
    EXPECT_TRUE(has(file, "<ATTRIBUTE NAME=\"ZR_ConfigurationVersion\" VALUE=\"1.0\"/>")) << file;
    EXPECT_TRUE(has(file, "a &#38; &#60;b&#62; &#34;c&#34;")) << file;
    std::string out;
    EXPECT_EQ(zrtest::runShell("xmllint --noout " + path + " 2>&1", &out), 0) << out;
    GOidVector list;
    ASSERT_TRUE(
        access.getChildContainers(path.c_str(), GOid(p.tree.value(), configuration.value()), list));
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list[0], GOid(inner.value(), configuration.value()));
    EXPECT_TRUE(access.retrieveObject(path.c_str(), GOid(doc.value(), configuration.value())).ok());
  }

  ASSERT_TRUE(p.c->saveConfiguration(p.tree, false, 2, 0, "background", configuration, progress))
      << p.c->error() << p.road->kvLog();
  EXPECT_NE(progress.value(), 0u);
  // The job makes the entry 2.0 and writes its file; the entry ends
  // "FINISHED" at 100.
  const std::string status = finalStatus(*p.c, progress);
  EXPECT_TRUE(has(status, "ZR_State=FINISHED")) << status << p.road->kvLog();
  EXPECT_TRUE(has(status, "ZR_Progress=100")) << status;
  const std::string listed = historyText(*p.c, p.tree);
  EXPECT_TRUE(has(listed, "ZR_Version=2.0")) << listed;
  EXPECT_EQ(ls(saved.path()).size(), 2u);
  for (const std::string& f : ls(saved.path())) {
    std::string out;
    EXPECT_EQ(zrtest::runShell("xmllint --noout " + saved.path() + "/" + f + " 2>&1", &out), 0)
        << out;
    EXPECT_TRUE(has(zrtest::readFile(saved.path() + "/" + f), "a &#38; &#60;b&#62; &#34;c&#34;"))
        << f;
  }
  EXPECT_TRUE(endJobs(*p.road));
  EXPECT_FALSE(has(p.road->kvLog(), "LeakSanitizer")) << p.road->kvLog();

  // The password changes in the database; the session keeps the old one.
  SmartPtr<KvStub> sys = p.road->systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  ObjIdArray users;
  ASSERT_TRUE(sys->getObjByQuery("UName=sam", users));
  ASSERT_EQ(users.count(), 1);
  crypt_data data;
  data.initialized = 0;
  const std::string oldHash = crypt_r(p.password.c_str(), "ab", &data);
  const std::string fresh = roadkit::Road::freshPassword();
  const std::string newHash = crypt_r(fresh.c_str(), "ab", &data);
  ASSERT_TRUE(
      sys->ChangeObject(users[0], ("rem Passwd=" + oldHash + "\nadd Passwd=" + newHash).c_str()))
      << sys->error();
  EXPECT_FALSE(p.c->saveConfiguration(p.tree, true, 3, 0, "", configuration, progress));
  EXPECT_EQ(p.c->error(), 59);
  log = p.road->kvLog();
  EXPECT_TRUE(has(log, "KVSReader::r_SaveConfiguration(): Error: Could not identify: ")) << log;
  EXPECT_FALSE(has(log, p.password)) << log;
  EXPECT_FALSE(has(log, fresh)) << log;
}

// With the stand-ins: a blocking save writes its file and answers the new
// entry's id; a failing one answers 59 with the stand-in's reasons in the
// log and leaves neither entry nor file; saves in the background are
// followed from a second connection to "FINISHED", or to "ERROR" with the
// stand-in's reasons; the history lists version and comment; loads and
// restores by version reach the stand-ins with the file and the parent;
// deleting a configuration removes its file.
TEST(ConfigJobsE2ETest, SaveLoadRestoreRemoveWithStandIns) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.kvProgram = KVSERVER_STANDINS_PROGRAM;
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, saved.path())) << (p.road ? p.road->kvLog() : "");

  ObjectID first;
  ObjectID progress;
  ASSERT_TRUE(p.c->saveConfiguration(p.tree, true, 1, 0, "the first", first, progress))
      << p.c->error() << p.road->kvLog();
  EXPECT_EQ(ls(saved.path()), std::vector<std::string>{fileName(first.value())});
  ObjectID failed;
  EXPECT_FALSE(p.c->saveConfiguration(p.tree, true, 99, 0, "failing", failed, progress));
  EXPECT_EQ(p.c->error(), 59);
  EXPECT_EQ(ls(saved.path()), std::vector<std::string>{fileName(first.value())});
  const std::string history = historyText(*p.c, p.tree);
  EXPECT_TRUE(has(history, "ZR_Version=1.0")) << history;
  EXPECT_TRUE(has(history, "the first")) << history;
  EXPECT_FALSE(has(history, "ZR_Version=99.0")) << history;
  const std::string calls = zrtest::readFile(p.road->kvHome().home() + "/standin-calls");
  EXPECT_TRUE(has(calls, "saveconf " + saved.path() + "/" + fileName(first.value()) + " 1.0 " +
                             hex8(first.value()) + " 1 0xc000020a " + hex8(p.tree.value())))
      << calls;

  // In the background, followed from a second connection.
  ObjectID unused;
  ObjectID fine;
  ObjectID broken;
  ASSERT_TRUE(p.c->saveConfiguration(p.tree, false, 2, 0, "later", unused, fine)) << p.c->error();
  ASSERT_TRUE(p.c->saveConfiguration(p.tree, false, 99, 1, "", unused, broken)) << p.c->error();
  SmartPtr<KvStub> second = p.road->client(true, false, false);
  ASSERT_TRUE(second.ptr() && second->Identify("olga", p.password.c_str(), false));
  EXPECT_TRUE(has(finalStatus(*second, fine), "ZR_State=FINISHED")) << finalStatus(*second, fine);
  const std::string error = finalStatus(*second, broken);
  EXPECT_TRUE(has(error, "ZR_State=ERROR")) << error;
  EXPECT_TRUE(has(error, "ZR_Error0=50001;13;a quote")) << error;
  EXPECT_TRUE(has(error, "ZR_Error1=1;34;")) << error;

  // The history through the API, with versions and comments.
  std::unique_ptr<ZR_API_KVCSP> api;
  ASSERT_TRUE(ns.inside([&] { api.reset(new ZR_API_KVCSP(kvtest::kNsAddress, p.road->port())); }));
  ZR_API_identify_In who;
  who.user = "sam";
  who.password = p.password.c_str();
  ASSERT_FALSE(api->identify(who).error.error());
  const std::string treeText = "0xc000020a " + hex8(p.tree.value());
  ZR_API_configurationHistory_In historyIn;
  historyIn.object = treeText.c_str();
  const ZR_API_configurationHistory_Out listed = api->configurationHistory(historyIn);
  ASSERT_FALSE(listed.error.error());
  ASSERT_EQ(listed.configurations.count(), 1);
  ZR_API_Object entry;
  listed.configurations.object(0, entry);
  ZR_API_String value;
  EXPECT_TRUE(entry.value("ZR_Version", value) && str(value) == "1.0") << str(value);
  EXPECT_TRUE(entry.value("ZR_ConfigurationComment", value) && str(value) == "the first")
      << str(value);

  // Loads and restores by version: the stand-ins get the saved file and the
  // "GOid" of the tree's parent; a version without an entry answers 60; in
  // the background the job is followed to its end.
  ObjectID none;
  EXPECT_TRUE(p.c->loadConfiguration(p.tree, true, 1, 0, none)) << p.c->error();
  EXPECT_TRUE(p.c->restoreConfiguration(p.tree, true, 1, 0, none)) << p.c->error();
  EXPECT_FALSE(p.c->loadConfiguration(p.tree, true, 5, 5, none));
  EXPECT_EQ(p.c->error(), 60);
  ObjectID loading;
  ASSERT_TRUE(p.c->loadConfiguration(p.tree, false, 1, 0, loading)) << p.c->error();
  EXPECT_TRUE(has(finalStatus(*second, loading), "ZR_State=FINISHED"))
      << finalStatus(*second, loading);
  const std::string file = saved.path() + "/" + fileName(first.value());
  const std::string parent = " [0xc000020a " + hex8(p.top.value()) + "]";
  const std::string all = zrtest::readFile(p.road->kvHome().home() + "/standin-calls");
  EXPECT_TRUE(has(all, "loadconf " + file + parent + "\n")) << all;
  EXPECT_TRUE(has(all, "restoreconf " + file + parent + "\n")) << all;
  EXPECT_TRUE(endJobs(*p.road));

  // A configuration deleted: its file goes.
  ObjectID deleted;
  ASSERT_TRUE(p.c->deleteConfiguration(p.tree, 1, 0, deleted)) << p.c->error();
  EXPECT_EQ(deleted, first);
  EXPECT_TRUE(ls(saved.path()).empty());

  // The failed save's lines: its own, then one per reason of the stand-in.
  const std::string log = p.road->kvLog();
  const size_t at =
      log.find("KVSReader::r_SaveConfiguration(): Error: Could not save Configuration: ");
  ASSERT_NE(at, std::string::npos) << log;
  const size_t firstReason = log.find("Error: ", log.find('\n', at));
  ASSERT_NE(firstReason, std::string::npos) << log;
  EXPECT_NE(log.find("\nError: ", firstReason), std::string::npos) << log;
  EXPECT_FALSE(has(log, p.password)) << log;
}

namespace {

std::string valueIn(const std::string& record, const std::string& key) {
  const std::string k = "\n" + key + "=";
  const std::string r = "\n" + record;
  const size_t at = r.find(k);
  if (at == std::string::npos) return "";
  const size_t end = r.find('\n', at + k.size());
  return r.substr(at + k.size(),
                  end == std::string::npos ? std::string::npos : end - at - k.size());
}

// The tree under root as the client sees it: each member's name, title,
// kind and text, members sorted by name, collections walked down.
std::string dump(KvStub& c, ObjectID root, const std::string& indent = "") {
  ObjIdArray ids;
  if (!c.children(root, ids)) return indent + "children failed " + std::to_string(c.error());
  std::vector<std::string> lines;
  for (int32_t i = 0; i < ids.count(); ++i) {
    RString record;
    if (!c.GetObject(ids[i], record)) {
      lines.push_back(indent + "object failed");
      continue;
    }
    const std::string r = str(record);
    const std::string kind = valueIn(r, "DocumentType");
    std::string line = indent + valueIn(r, "Name") + " [" + valueIn(r, "Title") + "] " + kind;
    if (kind == "collection") {
      line += "\n" + dump(c, ids[i], indent + "  ");
    } else {
      RString text;
      line += c.getText_whole(record, text) ? " \"" + str(text) + "\"" : " (no text)";
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

ObjectID memberNamed(KvStub& c, ObjectID collection, const std::string& name) {
  ObjIdArray ids;
  c.children(collection, ids);
  for (int32_t i = 0; i < ids.count(); ++i) {
    RString record;
    if (c.GetObject(ids[i], record) && valueIn(str(record), "Name") == name) return ids[i];
  }
  return ObjectID();
}

}  // namespace

// Configurations saved, restored and loaded by the program itself, as jobs
// in the background (followed through their entries) and as blocking
// requests, each on a tree of its own: the save's file passes the format
// check; a restore after a title was changed and a member added gives back
// the tree of the save; a load after a member was deleted and another added
// brings the deleted one back and leaves the new one. Failures end in
// "ERROR": a version never saved (no reasons), and a saved file gone (the
// restore's and the load's reason 1 as the entry's errors, the event lines
// in the log).
TEST(ConfigJobsE2ETest, SaveRestoreAndLoadTheTree) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.standins = true;
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, saved.path())) << (p.road ? p.road->kvLog() : "");
  KvStub& c = *p.c;
  const char* const kText = "Type=Document\nDocumentType=text\nMimeType=text/plain\n";

  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "in the background");
    // Names are the server's to keep apart: each round has its own.
    const std::string n = blocking ? "b-" : "a-";
    const auto rec = [&](const std::string& fields) {
      return RString((std::string(kText) + fields).c_str());
    };
    ObjectID tree, inner, doc;
    ASSERT_TRUE(c.InsColl(RString((std::string("Type=Document\nDocumentType=collection\nName=") +
                                   (blocking ? "second" : "first") + "\n")
                                      .c_str()),
                          p.top, tree))
        << c.error();
    ASSERT_TRUE(c.InsColl(
        RString(("Type=Document\nDocumentType=collection\nName=" + n + "inner\n").c_str()), tree,
        inner))
        << c.error();
    ASSERT_TRUE(c.InsDoc(rec("Name=" + n + "alpha\nTitle=en:First\n"), tree, "alpha text", doc))
        << c.error();
    ASSERT_TRUE(c.InsDoc(rec("Name=" + n + "beta\nTitle=en:Second\n"), inner, "beta text", doc))
        << c.error();
    const std::string original = dump(c, tree);
    ASSERT_TRUE(has(original, n + "beta [en:Second] text \"beta text\"")) << original;
    // The follow-up of a request: the entry's final text in the background,
    // "" for a blocking request that succeeded.
    const auto outcome = [&](bool answered, ObjectID progress) -> std::string {
      if (!answered) return "error " + std::to_string(c.error());
      return blocking ? "" : finalStatus(c, progress);
    };
    const auto finished = [&](const std::string& status) {
      return blocking ? status.empty() : has(status, "ZR_State=FINISHED");
    };

    ObjectID configuration, progress;
    const std::string savedStatus = outcome(
        c.saveConfiguration(tree, blocking, 1, 0, "tree", configuration, progress), progress);
    EXPECT_TRUE(finished(savedStatus)) << savedStatus << p.road->kvLog();
    if (!blocking) {
      EXPECT_TRUE(has(savedStatus, "ZR_Progress=100")) << savedStatus;
    }
    EXPECT_TRUE(has(historyText(c, tree), "ZR_Version=1.0")) << historyText(c, tree);
    for (const std::string& f : ls(saved.path())) {
      std::string out;
      EXPECT_EQ(zrtest::runShell("xmllint --noout " + saved.path() + "/" + f + " 2>&1", &out), 0)
          << out;
    }

    // Changed: a title, a member added.
    ASSERT_TRUE(c.ChangeObject(memberNamed(c, tree, n + "alpha"),
                               "rem Title=en:First\nadd Title=en:Changed"))
        << c.error();
    ObjectID extra;
    ASSERT_TRUE(c.InsDoc(rec("Name=" + n + "extra\n"), tree, "x", extra)) << c.error();
    ASSERT_NE(dump(c, tree), original);
    ObjectID restoring;
    const std::string restored =
        outcome(c.restoreConfiguration(tree, blocking, 1, 0, restoring), restoring);
    EXPECT_TRUE(finished(restored)) << restored << p.road->kvLog();
    EXPECT_EQ(dump(c, tree), original) << p.road->kvLog();

    // A member deleted, one added: the load brings back what is missing.
    ASSERT_TRUE(c.DeleteObject(memberNamed(c, inner, n + "beta"))) << c.error();
    ASSERT_TRUE(c.InsDoc(rec("Name=" + n + "gamma\n"), tree, "g", extra)) << c.error();
    ObjectID loading;
    const std::string loaded = outcome(c.loadConfiguration(tree, blocking, 1, 0, loading), loading);
    EXPECT_TRUE(finished(loaded)) << loaded << p.road->kvLog();
    const std::string after = dump(c, tree);
    EXPECT_TRUE(has(after, "  " + n + "beta [en:Second] text \"beta text\"")) << after;
    EXPECT_TRUE(has(after, n + "alpha [en:First] text \"alpha text\"")) << after;
    EXPECT_TRUE(has(after, n + "gamma [] text \"g\"")) << after;
    // Jobs run as the session's children; blocking requests fork none.
    if (blocking) {
      EXPECT_TRUE(zrtest::grandchildrenOf(p.road->kvPid()).empty());
    } else {
      EXPECT_EQ(zrtest::grandchildrenOf(p.road->kvPid()).size(), 3u);
      EXPECT_TRUE(endJobs(*p.road));
    }
  }

  // Failures in the background: a version never saved (no reasons), and
  // the saved file gone (reason 1 of the restore and of the load).
  const ObjectID first = memberNamed(c, p.top, "first");
  for (const std::string& f : ls(saved.path())) ::unlink((saved.path() + "/" + f).c_str());
  ObjectID never, gone, goneLoad;
  ASSERT_TRUE(c.restoreConfiguration(first, false, 9, 9, never)) << c.error();
  ASSERT_TRUE(c.restoreConfiguration(first, false, 1, 0, gone)) << c.error();
  ASSERT_TRUE(c.loadConfiguration(first, false, 1, 0, goneLoad)) << c.error();
  const std::string neverStatus = finalStatus(c, never);
  EXPECT_TRUE(has(neverStatus, "ZR_State=ERROR")) << neverStatus;
  EXPECT_FALSE(has(neverStatus, "ZR_Error")) << neverStatus;
  const std::string goneStatus = finalStatus(c, gone);
  EXPECT_TRUE(has(goneStatus, "ZR_State=ERROR")) << goneStatus;
  EXPECT_TRUE(has(goneStatus, "ZR_Error0=30019;1;")) << goneStatus;
  const std::string goneLoadStatus = finalStatus(c, goneLoad);
  EXPECT_TRUE(has(goneLoadStatus, "ZR_Error0=30018;1;")) << goneLoadStatus;
  const std::string log = p.road->kvLog();
  EXPECT_TRUE(
      has(log, "ZRRestoreConfExecutor::execute(): Error: Could not restore Configuration: "))
      << log;
  EXPECT_TRUE(has(log, "ZRLoadConfExecutor::execute(): Error: Could not load Configuration: "))
      << log;
  EXPECT_TRUE(endJobs(*p.road));
  EXPECT_FALSE(has(p.road->kvLog(), "LeakSanitizer"));
}

namespace {

// An API object of single-valued attributes.
ZR_API_Object object(const std::vector<std::pair<std::string, std::string>>& attributes) {
  ZR_API_Object o;
  for (const auto& a : attributes) {
    ZR_API_StringArray values;
    values.insert(ZR_API_String(a.second.c_str()));
    o.insert(ZR_API_Attribute(ZR_API_String(a.first.c_str()), values));
  }
  return o;
}

ObjectID named(KvStub& c, const std::string& name) {
  ObjIdArray ids;
  c.getObjByQuery(("Name=" + name).c_str(), ids);
  return ids.count() == 1 ? ids[0] : ObjectID(0u);
}

// A tree of sam's whose members may sit in several collections, built and
// changed through the client and the API of the pair.
class SharedTree {
 public:
  SharedTree(const zrtest::NetNamespace& ns, Pair& p) : ns_(ns), p_(p) {
    api_ = p_.samApi(ns_);
    ok_ = api_ != nullptr;
  }
  bool ok() const { return ok_; }
  KvStub& c() { return *p_.c; }

  ObjectID collection(const std::string& name, ObjectID parent) {
    ObjectID id;
    EXPECT_TRUE(c().InsColl(
        ("Type=Document\nDocumentType=collection\nName=" + name + "\nTitle=en:" + name + "\n")
            .c_str(),
        parent, id))
        << name << " " << c().error();
    return id;
  }
  ObjectID document(const std::string& name, ObjectID parent) {
    ObjectID id;
    EXPECT_TRUE(c().InsDoc(("Type=Document\nDocumentType=text\nMimeType=text/plain\nName=" + name +
                            "\nTitle=en:" + name + "\n")
                               .c_str(),
                           parent, ("text of " + name).c_str(), id))
        << name << " " << c().error();
    return id;
  }
  // A document under version control, checked in as 1.0 and then as 1.1.
  ObjectID versioned(const std::string& name, ObjectID parent) {
    ZR_API_insert_In in;
    in.object = object({{"Type", "Document"},
                        {"DocumentType", "text"},
                        {"MimeType", "text/plain"},
                        {"Name", name},
                        {"Title", "en:" + name}});
    const std::string where = goid(parent), text = "version 1.0 of " + name;
    in.parameters = object({{"Parent", where}});
    in.content = ZR_API_Content(ZR_API_String(text.data(), static_cast<int>(text.size())));
    in.options = 1;
    ZR_API_insert_Out out;
    ns_.inside([&] { out = api_->insert(in); });
    EXPECT_FALSE(out.error.error()) << name;
    ZR_API_String id;
    out.object.value("GOid", id);
    ZR_API_checkOut_In checkOut;
    checkOut.object = id;
    ZR_API_checkIn_In checkIn;
    checkIn.object = id;
    checkIn.version = "1.1";
    ns_.inside([&] {
      EXPECT_FALSE(api_->checkOut(checkOut).error.error()) << name;
      EXPECT_FALSE(api_->checkIn(checkIn).error.error()) << name;
    });
    return named(c(), name);
  }
  // A destination anchor of document at position, and a source anchor of
  // from pointing at it.
  void link(ObjectID from, const std::string& at, ObjectID document, const std::string& to) {
    ObjectID destination, source;
    ASSERT_TRUE(c().InsAnch(("Type=Anchor\nTAnchor=Dst\nPosition=" + to + "\n").c_str(), document,
                            destination))
        << c().error();
    ASSERT_TRUE(c().insertAnchorWithDest(
        ("Type=Anchor\nTAnchor=Src\nPosition=" + at + "\n").c_str(), from, source, destination))
        << c().error();
  }
  // Makes object a member of one more collection.
  void alsoIn(ObjectID object, ObjectID collection) {
    ObjIdArray one;
    one.insert(object);
    const bool ok = c().isCollection(object)
                        ? c().MvCpCollsColl(false, ObjectID(0u), collection, one)
                        : c().MvCpDocsColl(false, ObjectID(0u), collection, one);
    ASSERT_TRUE(ok) << c().error();
  }
  // Takes object out of parent; with no parent deletes it from every
  // collection (a collection with what it holds).
  void remove(ObjectID object, ObjectID parent = ObjectID(0u)) {
    ZR_API_remove_In in;
    const std::string id = goid(object), from = parent.value() ? goid(parent) : "";
    in.object = id.c_str();
    in.parent = from.c_str();
    in.options = parent.value() ? 0 : 1;
    ZR_API_remove_Out out;
    ns_.inside([&] { out = api_->remove(in); });
    EXPECT_FALSE(out.error.error()) << id;
  }
  void retitle(ObjectID object, const std::string& title) {
    RString record;
    ASSERT_TRUE(c().GetObject(object, record));
    const std::string old = valueIn(str(record), "Title");
    ASSERT_TRUE(c().ChangeObject(object, ("rem Title=" + old + "\nadd Title=" + title).c_str()))
        << c().error();
  }
  // Every member of top goes (one at a time: a collection takes the
  // members it shares with top along).
  void empty(ObjectID top) {
    ObjIdArray ids;
    for (int left = 16; left > 0 && c().children(top, ids) && ids.count() > 0; --left)
      remove(ids[0]);
    ASSERT_TRUE(c().children(top, ids));
    ASSERT_EQ(ids.count(), 0);
  }

  // The tree under top as the client reads it, every object once: its
  // record but for ids and times, then its members (a collection) or its
  // text and anchors (a document: each source anchor with the position of
  // its destination and the label of that document). Objects are labelled
  // in the order in which the walk meets them, members by name, so that two
  // trees of the same shape give the same text and a member shared by two
  // collections shows one label under both. ids (if given) receives each
  // name's object id.
  std::string dump(ObjectID top, std::map<std::string, uint32_t>* ids = nullptr) {
    labels_.clear();
    blocks_.clear();
    ids_ = ids;
    if (ids_) ids_->clear();
    label_(top);
    std::string out;
    for (const std::string& b : blocks_) out += b;
    return out;
  }

 private:
  std::string goid(ObjectID id) { return apiId(*api_, id); }
  std::string label_(ObjectID id) {
    const auto known = labels_.find(id.value());
    if (known != labels_.end()) return "#" + std::to_string(known->second);
    const size_t at = blocks_.size();
    labels_[id.value()] = static_cast<int>(at);
    blocks_.push_back("");
    RString record;
    if (!c().GetObject(id, record)) {
      blocks_[at] = "#" + std::to_string(at) + " unreadable\n";
      return "#" + std::to_string(at);
    }
    const std::string r = str(record);
    if (ids_ && !valueIn(r, "Name").empty()) (*ids_)[valueIn(r, "Name")] = id.value();
    static const std::set<std::string> skipped = {
        "ObjectID", "GOid",       "TimeCreated",     "TimeModified",        "TimeOpen",
        "Path",     "DocumentID", "ZR_BirthPlaceID", "ZR_BirthTimeCreated", "ZR_VersionTime"};
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < r.size()) {
      size_t end = r.find('\n', from);
      if (end == std::string::npos) end = r.size();
      const std::string line = r.substr(from, end - from);
      from = end + 1;
      if (!line.empty() && !skipped.count(line.substr(0, line.find('=')))) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string block = "#" + std::to_string(at);
    for (const std::string& l : lines) block += " " + l;
    block += "\n";
    if (valueIn(r, "DocumentType") == "collection") {
      ObjIdArray children;
      c().children(id, children);
      std::map<std::string, ObjectID> byName;
      for (int32_t i = 0; i < children.count(); ++i) {
        RString m;
        c().GetObject(children[i], m);
        byName[valueIn(str(m), "Name") + " " + std::to_string(i)] = children[i];
      }
      for (const auto& m : byName) block += "  member " + label_(m.second) + "\n";
    } else {
      RString text;
      block += c().getText_whole(record, text) ? "  text \"" + str(text) + "\"\n" : "  no text\n";
      ObjIdArray anchors;
      c().anchors(id, anchors);
      std::vector<std::string> seen;
      for (int32_t i = 0; i < anchors.count(); ++i) {
        RString a;
        c().GetObject(anchors[i], a);
        const std::string kind = valueIn(str(a), "TAnchor");
        std::string line = "  " + kind + " " + valueIn(str(a), "Position");
        ObjectID link, destination, document;
        if (kind == "Src" && c().dstOfSrc(anchors[i], link, destination) &&
            destination.value() != 0) {
          RString d;
          c().GetObject(destination, d);
          line += " -> " + valueIn(str(d), "Position");
          // A link that lost its destination names no document.
          if (c().docByAnchor(destination, document) && document.value() != 0 &&
              !c().isCollection(document))
            line += " of " + label_(document);
        }
        seen.push_back(line + "\n");
      }
      std::sort(seen.begin(), seen.end());
      for (const std::string& s : seen) block += s;
    }
    blocks_[at] = block;
    return "#" + std::to_string(at);
  }

  const zrtest::NetNamespace& ns_;
  Pair& p_;
  std::unique_ptr<ZR_API_KVCSP> api_;
  bool ok_ = false;
  std::map<uint32_t, int> labels_;
  std::vector<std::string> blocks_;
  std::map<std::string, uint32_t>* ids_ = nullptr;
};

// One shape of a tree with a member in two collections: built under its
// top collection (names begin with the prefix), and changed as a restore
// has to undo.
struct SharedShape {
  const char* what;
  std::function<void(SharedTree&, ObjectID top, const std::string& n)> build;
  std::function<void(SharedTree&, ObjectID top, const std::string& n)> change;
};

std::vector<SharedShape> sharedShapes() {
  return {
      {"a document in two collections",
       [](SharedTree& t, ObjectID top, const std::string& n) {
         // top: d1, sub, d2; sub: d2.
         const ObjectID d1 = t.document(n + "d1", top), sub = t.collection(n + "sub", top);
         const ObjectID d2 = t.document(n + "d2", sub);
         t.alsoIn(d2, top);
         t.link(d1, "3 4", d2, "1 2");
         t.link(d2, "5 6", d1, "7 8");
       },
       [](SharedTree& t, ObjectID top, const std::string& n) {
         const ObjectID d2 = named(t.c(), n + "d2");
         t.retitle(d2, "en:changed");
         t.remove(d2, top);
         t.document(n + "new", top);
       }},
      {"a document shared in a nested collection",
       [](SharedTree& t, ObjectID top, const std::string& n) {
         // top: d1, sub; sub: inner, d3; inner: d3.
         const ObjectID d1 = t.document(n + "d1", top), sub = t.collection(n + "sub", top);
         const ObjectID inner = t.collection(n + "inner", sub);
         const ObjectID d3 = t.document(n + "d3", inner);
         t.alsoIn(d3, sub);
         t.link(d1, "3 4", d3, "1 2");
         t.link(d3, "5 6", d1, "7 8");
       },
       [](SharedTree& t, ObjectID, const std::string& n) {
         // Deleted from both collections, with its anchors.
         t.remove(named(t.c(), n + "d3"));
         t.retitle(named(t.c(), n + "d1"), "en:changed");
       }},
      {"a document under version control in two collections",
       [](SharedTree& t, ObjectID top, const std::string& n) {
         // top: d1, sub, v; sub: v.
         const ObjectID d1 = t.document(n + "d1", top), sub = t.collection(n + "sub", top);
         const ObjectID v = t.versioned(n + "v", sub);
         t.alsoIn(v, top);
         t.link(d1, "3 4", v, "1 2");
       },
       [](SharedTree& t, ObjectID top, const std::string& n) {
         t.remove(named(t.c(), n + "v"), top);
         t.document(n + "new", top);
       }},
      {"a collection in two collections",
       [](SharedTree& t, ObjectID top, const std::string& n) {
         // top: sub, other; sub: d2; other: d4, sub.
         const ObjectID sub = t.collection(n + "sub", top), other = t.collection(n + "other", top);
         const ObjectID d2 = t.document(n + "d2", sub), d4 = t.document(n + "d4", other);
         t.alsoIn(sub, other);
         t.link(d4, "3 4", d2, "1 2");
       },
       [](SharedTree& t, ObjectID, const std::string& n) {
         const ObjectID sub = named(t.c(), n + "sub");
         t.remove(sub, named(t.c(), n + "other"));
         t.retitle(sub, "en:changed");
         t.document(n + "new", sub);
       }},
  };
}

// The shapes side by side under the tree of the pair, each saved (1.0).
struct SharedShapes {
  SharedShapes(const zrtest::NetNamespace& ns, Pair& p) : tree(ns, p) {}
  void build(Pair& p) {
    ASSERT_TRUE(tree.ok());
    for (size_t k = 0; k < shapes.size(); ++k) {
      const std::string n = "s" + std::to_string(k) + "-";
      ObjectID top = tree.collection(n + "top", p.tree);
      tops.push_back(top);
      shapes[k].build(tree, top, n);
      if (::testing::Test::HasFatalFailure()) return;
      ObjectID configuration, progress;
      ASSERT_TRUE(p.c->saveConfiguration(top, true, 1, 0, "", configuration, progress))
          << p.c->error() << p.road->kvLog();
      configurations.push_back(configuration);
      saved.push_back(tree.dump(top));
    }
  }
  SharedTree tree;
  std::vector<SharedShape> shapes = sharedShapes();
  std::vector<ObjectID> tops, configurations;
  std::vector<std::string> saved;
};

// The request (restore, or load) on top, blocking or followed to the end
// of its job: "" when it succeeded, else the error or the entry's text.
std::string confRequest(KvStub& c, bool load, ObjectID top, bool blocking) {
  ObjectID progress;
  const bool answered = load ? c.loadConfiguration(top, blocking, 1, 0, progress)
                             : c.restoreConfiguration(top, blocking, 1, 0, progress);
  if (!answered) return "error " + std::to_string(c.error());
  if (blocking) return "";
  const std::string status = finalStatus(c, progress);
  return has(status, "ZR_State=FINISHED") ? "" : status;
}

// The pair with the stand-ins and the trees of the shapes saved there; a
// second pair beside it for the tests between servers.
class SharedMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZR_NETNS_OR_SKIP(ns_, roadkit::pairsNs());
    roadkit::RoadSpec spec;
    spec.standins = true;
    ASSERT_TRUE(p_.start(ns_, spec, saved_.path())) << (p_.road ? p_.road->kvLog() : "");
    s_.reset(new SharedShapes(ns_, p_));
    ASSERT_NO_FATAL_FAILURE(s_->build(p_));
  }
  bool startSecond() {
    roadkit::RoadSpec spec;
    spec.standins = true;
    spec.address = roadkit::kAddress2;
    spec.dbPort = roadkit::kDbPort + 1;
    return second_.start(ns_, spec, savedSecond_.path());
  }

  zrtest::NetNamespace ns_;
  zrtest::EnvScope noDistributed_{"KVDISTRIBUTED", nullptr};
  zrtest::EnvScope noCompress_{"KVCOMPRESS", nullptr};
  zrtest::TempDir saved_, savedSecond_;
  zrtest::FreshLoop loop_;
  Pair p_, second_;
  std::unique_ptr<SharedShapes> s_;
};

// Trees with a member in two collections (a document, a document of a
// nested collection, a document under version control, a collection),
// saved, changed (the shared member retitled, taken out of one collection
// or deleted, a member added) and restored, blocking and as a job: each
// reads as saved, every object, membership and anchor, the shared member
// one object under both collections, and the objects the change kept are
// the same objects.
TEST_F(SharedMembersTest, ARestoreBringsThemBack) {
  SharedShapes& s = *s_;
  for (size_t k = 0; k < s.shapes.size(); ++k) {
    SCOPED_TRACE(s.shapes[k].what);
    const std::string n = "s" + std::to_string(k) + "-";
    for (bool blocking : {true, false}) {
      SCOPED_TRACE(blocking ? "blocking" : "in the background");
      s.shapes[k].change(s.tree, s.tops[k], n);
      std::map<std::string, uint32_t> kept;
      ASSERT_NE(s.tree.dump(s.tops[k], &kept), s.saved[k]);
      EXPECT_EQ(confRequest(*p_.c, false, s.tops[k], blocking), "") << p_.road->kvLog();
      std::map<std::string, uint32_t> ids;
      EXPECT_EQ(s.tree.dump(s.tops[k], &ids), s.saved[k]);
      for (const auto& e : kept) {
        if (e.first != n + "new") {
          EXPECT_EQ(ids[e.first], e.second) << e.first;
        }
      }
    }
  }
  EXPECT_FALSE(has(p_.road->kvLog(), "Could not restore Configuration")) << p_.road->kvLog();
  EXPECT_TRUE(endJobs(*p_.road));
}

// The same trees loaded, blocking and as a job, into their emptied top
// collections: each reads as saved.
TEST_F(SharedMembersTest, ALoadIntoTheEmptiedCollectionBringsThemBack) {
  SharedShapes& s = *s_;
  for (size_t k = 0; k < s.shapes.size(); ++k) {
    SCOPED_TRACE(s.shapes[k].what);
    for (bool blocking : {true, false}) {
      SCOPED_TRACE(blocking ? "blocking" : "in the background");
      ASSERT_NO_FATAL_FAILURE(s.tree.empty(s.tops[k]));
      EXPECT_EQ(confRequest(*p_.c, true, s.tops[k], blocking), "") << p_.road->kvLog();
      EXPECT_EQ(s.tree.dump(s.tops[k]), s.saved[k]);
    }
  }
  EXPECT_FALSE(has(p_.road->kvLog(), "Could not load Configuration")) << p_.road->kvLog();
  EXPECT_TRUE(endJobs(*p_.road));
}

// The same trees loaded by the load application into a collection of
// another server: each reads there as saved, the shared member one object
// under both collections, although the file names it in its second
// collection by its id on the first server. (The objects made and deleted
// there first take the numbers of the file's objects, which an import
// takes for this server's own where they exist.)
TEST_F(SharedMembersTest, ALoadIntoAnotherServerKeepsThem) {
  ASSERT_TRUE(startSecond()) << (second_.road ? second_.road->kvLog() : "");
  Pair& b = second_;
  SharedTree there(ns_, b);
  ASSERT_TRUE(there.ok());
  ObjectID fillers, filler;
  ASSERT_TRUE(
      b.c->InsColl("Type=Document\nDocumentType=collection\nName=fillers\n", b.top, fillers));
  for (int k = 0; k < 150; ++k)
    ASSERT_TRUE(b.c->InsColl(
        ("Type=Document\nDocumentType=collection\nName=filler" + std::to_string(k) + "\n").c_str(),
        fillers, filler))
        << b.c->error();
  there.remove(fillers);
  ObjIdArray none;
  ASSERT_FALSE(b.c->getObjByQuery("Name=filler1", none) && none.count() > 0);
  std::unique_ptr<ZR_API_KVCSP> api = b.samApi(ns_);
  ASSERT_TRUE(api);
  const std::string into = apiId(*api, b.tree);
  SharedShapes& s = *s_;
  for (size_t k = 0; k < s.shapes.size(); ++k) {
    SCOPED_TRACE(s.shapes[k].what);
    const std::string file = saved_.path() + "/" + fileName(s.configurations[k].value());
    ZR_API_loadconf_In in;
    in.file = file.c_str();
    in.parent = into.c_str();
    ZR_API_loadconf_Out loaded;
    ASSERT_TRUE(ns_.inside([&] { loaded = ZR_API_loadconf(api.get()).loadconf(in); }));
    EXPECT_EQ(zrtest::apiReasons(loaded.error), "") << b.road->kvLog();
    const ObjectID top = named(*b.c, "s" + std::to_string(k) + "-top");
    ASSERT_NE(top.value(), 0u);
    EXPECT_EQ(there.dump(top), s.saved[k]);
  }
}

}  // namespace

namespace {

// How many of the database server's readers are the user's ("who l").
int readersOf(KvStub& c, const std::string& user) {
  RString answer;
  if (!c.Command("who l", answer)) return -1;
  int n = 0;
  const std::string text = str(answer);
  for (size_t at = text.find(" " + user); at != std::string::npos;
       at = text.find(" " + user, at + 1))
    ++n;
  return n;
}

}  // namespace

// Two jobs at once, on two roots, both finish; each holds its connection
// after its final report until the test ends it, and the session reaps it.
// A client that leaves while its job waits ends its session: the database
// server then lists one reader fewer of the user (the job's own session
// stays while the job holds its connection).
TEST(ConfigJobsE2ETest, TwoJobsAtOnceAndAClientThatLeaves) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  Pair p;
  ASSERT_TRUE(p.start(ns, roadkit::RoadSpec(), saved.path())) << (p.road ? p.road->kvLog() : "");
  KvStub& c = *p.c;
  ObjectID other, inner;
  ASSERT_TRUE(c.InsColl("Type=Document\nDocumentType=collection\nName=other\n", p.top, other))
      << c.error();
  ASSERT_TRUE(c.InsColl("Type=Document\nDocumentType=collection\nName=inner\n", other, inner))
      << c.error();
  ObjectID unused, first, second;
  ASSERT_TRUE(c.saveConfiguration(p.tree, false, 1, 0, "", unused, first)) << c.error();
  ASSERT_TRUE(c.saveConfiguration(other, false, 1, 0, "", unused, second)) << c.error();
  EXPECT_TRUE(has(finalStatus(c, first), "ZR_State=FINISHED")) << p.road->kvLog();
  EXPECT_TRUE(has(finalStatus(c, second), "ZR_State=FINISHED")) << p.road->kvLog();
  EXPECT_EQ(ls(saved.path()).size(), 2u);
  EXPECT_EQ(zrtest::grandchildrenOf(p.road->kvPid()).size(), 2u);
  EXPECT_TRUE(endJobs(*p.road));

  SmartPtr<KvStub> sys = p.road->systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  const int before = readersOf(*sys, "sam");
  ASSERT_GE(before, 1) << before;
  pid_t job = 0;
  {
    SmartPtr<KvStub> leaving = p.road->client(true, false, false);
    ASSERT_TRUE(leaving.ptr() && leaving->Identify("sam", p.password.c_str(), false));
    ObjectID progress;
    ASSERT_TRUE(leaving->saveConfiguration(p.tree, false, 2, 0, "", unused, progress));
    EXPECT_TRUE(has(finalStatus(*leaving, progress), "ZR_State=FINISHED"));
    // The client's session and the job's.
    EXPECT_EQ(readersOf(*sys, "sam"), before + 2);
    const std::vector<zrtest::ChildProcess> jobs = zrtest::grandchildrenOf(p.road->kvPid());
    ASSERT_EQ(jobs.size(), 1u);
    job = jobs[0].pid;
  }
  // The job still holds its connection; the client's session has ended.
  EXPECT_TRUE(zrtest::waitFor([&] { return readersOf(*sys, "sam") == before + 1; }, 20))
      << readersOf(*sys, "sam");
  // Its session gone, the job is no longer the server's; the test ends it.
  EXPECT_EQ(::kill(job, SIGTERM), 0);
  EXPECT_TRUE(zrtest::waitFor([&] { return readersOf(*sys, "sam") == before; }, 20))
      << readersOf(*sys, "sam");
}

// The round trip across two servers: a tree saved on the first pair is
// loaded into an empty collection of the second by the load application,
// then saved there; the two files agree in the tree's shape, the objects'
// attributes that a server keeps, the versions and the content.
TEST(ConfigJobsE2ETest, ALoadedTreeSavesTheSameOnAnotherServer) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir savedA, savedB;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec specA, specB;
  specA.standins = true;
  specB.standins = true;
  specB.address = roadkit::kAddress2;
  specB.dbPort = roadkit::kDbPort + 1;
  Pair a, b;
  ASSERT_TRUE(a.start(ns, specA, savedA.path())) << (a.road ? a.road->kvLog() : "");
  ASSERT_TRUE(b.start(ns, specB, savedB.path())) << (b.road ? b.road->kvLog() : "");
  const char* const kText = "Type=Document\nDocumentType=text\nMimeType=text/plain\n";
  ObjectID inner, doc;
  ASSERT_TRUE(a.c->InsColl("Type=Document\nDocumentType=collection\nName=inner\n", a.tree, inner));
  ASSERT_TRUE(a.c->InsDoc((std::string(kText) + "Name=alpha\nTitle=en:First & <b>\n").c_str(),
                          a.tree, "alpha text", doc))
      << a.c->error();
  ASSERT_TRUE(a.c->InsDoc((std::string(kText) + "Name=beta\nTitle=en:Second\n").c_str(), inner,
                          "beta text\nwith two lines", doc))
      << a.c->error();
  ObjectID first, progress;
  ASSERT_TRUE(a.c->saveConfiguration(a.tree, true, 1, 0, "", first, progress))
      << a.c->error() << a.road->kvLog();
  const std::string fileA = savedA.path() + "/" + fileName(first.value());

  // The load application on the second server, into an empty collection
  // made after a few others, so that its number is none of the tree's.
  ObjectID target, filler;
  for (const char* name : {"f1", "f2", "f3", "f4", "f5"})
    ASSERT_TRUE(b.c->InsColl(
        (std::string("Type=Document\nDocumentType=collection\nName=") + name + "\n").c_str(), b.top,
        filler));
  ASSERT_TRUE(b.c->InsColl("Type=Document\nDocumentType=collection\nName=target\n", b.top, target));
  std::unique_ptr<ZR_API_KVCSP> api = b.samApi(ns);
  ASSERT_TRUE(api);
  const std::string targetText = apiId(*api, target);
  ZR_API_loadconf_In in;
  in.file = fileA.c_str();
  in.parent = targetText.c_str();
  // In the namespace: the content goes to the cache over connections of
  // the application's own.
  ZR_API_loadconf_Out loaded;
  ASSERT_TRUE(ns.inside([&] { loaded = ZR_API_loadconf(api.get()).loadconf(in); }));
  std::string why;
  for (int i = 0; i < loaded.error.count(); ++i) {
    ZR_API_Reason r;
    loaded.error.reason(i, r);
    why += std::to_string(r.source()) + "/" + std::to_string(r.code()) + " ";
  }
  ASSERT_FALSE(loaded.error.error()) << why << b.road->kvLog();
  ObjIdArray under;
  ASSERT_TRUE(b.c->children(target, under));
  ASSERT_EQ(under.count(), 1) << dump(*b.c, target);
  ObjectID second;
  ASSERT_TRUE(b.c->saveConfiguration(under[0], true, 1, 0, "", second, progress))
      << b.c->error() << b.road->kvLog();
  const std::string fileB = savedB.path() + "/" + fileName(second.value());
  std::string out;
  EXPECT_EQ(
      zrtest::runShell(std::string("python3 ") + COMPARE_SAVED + " " + fileA + " " + fileB, &out),
      0);
  EXPECT_EQ(out, "same\n") << out;
  // The heads differ only where a save's own values are.
  const auto head = [](const std::string& path) {
    const std::string t = zrtest::readFile(path);
    const size_t at = t.find("<CONFIGURATION");
    return t.substr(at, t.find('>', at) - at);
  };
  EXPECT_TRUE(has(head(fileA), "CID=")) << head(fileA);
  EXPECT_TRUE(has(head(fileB), "CID=")) << head(fileB);
}

namespace {

// Text of n letters that does not compress (a fixed pseudo-random walk).
std::string letters(size_t n, uint32_t seed) {
  std::string t(n, 'a');
  for (char& ch : t) {
    seed = seed * 1103515245u + 12345u;
    ch = static_cast<char>('a' + (seed >> 16) % 26);
  }
  return t;
}

std::string textRecord(const std::string& name) {
  return "Type=Document\nDocumentType=text\nMimeType=text/plain\nName=" + name + "\n";
}

// Twelve documents of 256 KiB in tree: a save of it writes long enough to
// be caught while it writes.
::testing::AssertionResult insertLargeDocs(KvStub& c, ObjectID tree) {
  for (int k = 0; k < 12; ++k) {
    ObjectID doc;
    if (!c.InsDoc(textRecord("doc" + std::to_string(k)).c_str(), tree,
                  letters(256 * 1024, static_cast<uint32_t>(k)).c_str(), doc))
      return ::testing::AssertionFailure() << "doc" << k << ": " << c.error();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

// A save into a configuration directory that is full (a 64 KiB file system
// mounted there for kvserver and its children only): the job ends in
// "ERROR" with the export's reason 30007/1, the event lines are in the log,
// and neither the configuration entry nor a file is left. A small tree then
// saves into the same directory.
TEST(ConfigJobsE2ETest, ASaveIntoAFullDirectoryLeavesNeitherEntryNorFile) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.standins = true;
  const std::string dir = saved.path();
  spec.kvBeforeExec = [dir] {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
  };
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, dir)) << (p.road ? p.road->kvLog() : "");
  KvStub& c = *p.c;
  // The directory as kvserver and its jobs see it.
  const std::string seen = "/proc/" + std::to_string(p.road->kvPid()) + "/root" + dir;
  ObjectID doc, small;
  ASSERT_TRUE(c.InsDoc(textRecord("big").c_str(), p.tree, letters(128 * 1024, 7).c_str(), doc))
      << c.error();
  ObjectID unused, progress;
  ASSERT_TRUE(c.saveConfiguration(p.tree, false, 1, 0, "", unused, progress)) << c.error();
  const std::string status = finalStatus(c, progress);
  EXPECT_TRUE(has(status, "ZR_State=ERROR")) << status << p.road->kvLog();
  EXPECT_TRUE(has(status, "=30007;1;")) << status;
  // The job reports at once and then takes its entry back.
  EXPECT_TRUE(zrtest::waitFor([&] { return !has(historyText(c, p.tree), "ZR_Version"); }, 20))
      << historyText(c, p.tree);
  EXPECT_TRUE(ls(seen).empty()) << ls(seen).size();
  EXPECT_TRUE(
      has(p.road->kvLog(), "ZRSaveConfExecutor::execute(): Error: Could not save Configuration: "))
      << p.road->kvLog();

  ASSERT_TRUE(c.InsColl("Type=Document\nDocumentType=collection\nName=small\n", p.top, small));
  ASSERT_TRUE(c.saveConfiguration(small, false, 1, 0, "", unused, progress)) << c.error();
  EXPECT_TRUE(has(finalStatus(c, progress), "ZR_State=FINISHED")) << p.road->kvLog();
  EXPECT_EQ(ls(seen).size(), 1u);
  // The test's own view of the directory stays empty.
  EXPECT_TRUE(ls(dir).empty());
  EXPECT_TRUE(endJobs(*p.road));
}

// A restore whose insert the database server refuses (after the save another
// user locked the collection): "ERROR" with the server's reasons followed by
// the import's 30014/2, never "FINISHED".
TEST(ConfigJobsE2ETest, ARestoreTheServerRefusesEndsInError) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.standins = true;
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, saved.path())) << (p.road ? p.road->kvLog() : "");
  KvStub& c = *p.c;
  SmartPtr<KvStub> sys = p.road->systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  // A collection of the system user's, which sam and olga may write.
  ObjectID shared, alpha, beta;
  ASSERT_TRUE(sys->InsColl(
      "Type=Document\nDocumentType=collection\nName=shared\nRights=R:u sam olga;W:u sam olga\n",
      p.top, shared))
      << sys->error();
  ASSERT_TRUE(c.InsDoc(textRecord("alpha").c_str(), shared, "alpha text", alpha)) << c.error();
  ASSERT_TRUE(c.InsDoc(textRecord("beta").c_str(), shared, "beta text", beta)) << c.error();
  ObjectID unused, progress;
  ASSERT_TRUE(c.saveConfiguration(shared, false, 1, 0, "", unused, progress)) << c.error();
  ASSERT_TRUE(has(finalStatus(c, progress), "ZR_State=FINISHED")) << p.road->kvLog();
  ASSERT_TRUE(c.DeleteObject(beta)) << c.error();
  SmartPtr<KvStub> olga = p.road->client(true, false, false);
  ASSERT_TRUE(olga.ptr() && olga->Identify("olga", p.password.c_str(), false));
  ASSERT_TRUE(olga->setUserLock(shared)) << olga->error();
  // The restore inserts beta again: refused.
  ObjectID restoring;
  ASSERT_TRUE(c.restoreConfiguration(shared, false, 1, 0, restoring)) << c.error();
  const std::string status = finalStatus(c, restoring);
  EXPECT_TRUE(has(status, "ZR_State=ERROR")) << status << p.road->kvLog();
  EXPECT_FALSE(has(status, "ZR_State=FINISHED")) << status;
  // The servers' reasons (the database's lock among them) come first, the
  // import's own last.
  EXPECT_TRUE(has(status, "=1;43;")) << status;
  const size_t last = status.rfind("ZR_Error");
  EXPECT_EQ(status.substr(last, status.find('\n', last) - last), "ZR_Error3=30014;2;") << status;
  EXPECT_TRUE(has(p.road->kvLog(),
                  "ZRRestoreConfExecutor::execute(): Error: Could not restore Configuration: "))
      << p.road->kvLog();
  EXPECT_TRUE(endJobs(*p.road));
}

namespace {

// The size of the largest file that process pid holds open in dir (its
// unnamed file shows as "<dir>/#<inode> (deleted)"); -1 when it holds none.
long openFileIn(pid_t pid, const std::string& dir) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  long size = -1;
  if (DIR* d = ::opendir(fds.c_str())) {
    while (dirent* e = ::readdir(d)) {
      char target[4096];
      const std::string link = fds + "/" + e->d_name;
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0 || std::string(target, static_cast<size_t>(n)).compare(0, dir.size(), dir) != 0)
        continue;
      struct stat st;
      if (::stat(link.c_str(), &st) == 0) size = std::max(size, static_cast<long>(st.st_size));
    }
    ::closedir(d);
  }
  return size;
}

// The state letter of a process ('T' stopped), 0 when it is gone.
char stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? 0 : line[paren + 2];
}

// Stops pid while a file it holds open in dir holds bytes: true when it
// stays stopped so, false (and running) otherwise.
bool stopWhileWriting(pid_t pid, const std::string& dir) {
  if (openFileIn(pid, dir) <= 0) return false;
  ::kill(pid, SIGSTOP);
  zrtest::waitFor([&] { return stateOf(pid) == 'T'; }, 5);
  if (openFileIn(pid, dir) > 0) return true;
  ::kill(pid, SIGCONT);
  return false;
}

// Stops the only running job once its file holds bytes; its pid, or 0
// when that was not seen (hang guard 60 s). The job is found once: a walk
// of every process is slow on a loaded machine, and its file is open for
// a short while only.
pid_t stopJobWhileWriting(const roadkit::Road& road, const std::string& dir) {
  const size_t files = savedEntries(dir).size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t job = 0;
  for (; std::chrono::steady_clock::now() < deadline; ::usleep(200)) {
    if (job == 0) {
      const std::vector<zrtest::ChildProcess> jobs = zrtest::grandchildrenOf(road.kvPid());
      if (jobs.size() != 1 || jobs[0].state == 'Z') continue;
      job = jobs[0].pid;
    }
    const char state = stateOf(job);
    if (state == 0 || state == 'Z') return 0;
    if (openFileIn(job, dir) < 0) {
      if (savedEntries(dir).size() > files) return 0;  // written already
      continue;
    }
    if (stopWhileWriting(job, dir)) return job;
  }
  return 0;
}

// A background save of tree by c whose job is stopped while it writes its
// file: the job's pid (0: none was stopped), with the version's major, its
// entry and the entries of dir before that save. The save may be written
// whole before the test gets to stop its job (on a loaded machine the test
// may not run for that long): that is no fault, and its job (which holds
// its connection after its final report) is ended and the next major saved
// instead, ten at most.
pid_t stopABackgroundSave(KvStub& c, const roadkit::Road& road, ObjectID tree,
                          const std::string& dir, uint32_t& major, ObjectID& progress,
                          std::vector<std::string>* before = nullptr) {
  for (int attempt = 0; attempt < 10; ++attempt, ++major) {
    if (before != nullptr) *before = savedEntries(dir);
    ObjectID unused;
    if (!c.saveConfiguration(tree, false, major, 0, "", unused, progress)) return 0;
    if (const pid_t job = stopJobWhileWriting(road, dir)) return job;
    if (!endJobs(road)) return 0;
  }
  return 0;
}

}  // namespace

// A save job killed (SIGKILL, or SIGTERM) while its file is being written:
// until then nothing of the file is under any name in the configuration
// directory; afterwards nothing is left there, the session that reaps the
// job ends the entry "ERROR" with how the job ended, the configuration
// entry that named no file is gone, and a restore of that version answers
// the job's code and changes nothing.
TEST(ConfigJobsE2ETest, AKilledSaveLeavesNoFileAndEndsItsEntry) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.standins = true;
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, saved.path())) << (p.road ? p.road->kvLog() : "");
  KvStub& c = *p.c;
  ASSERT_TRUE(insertLargeDocs(c, p.tree));
  const std::string before = dump(c, p.tree);
  uint32_t major = 1;
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
    // Beside the files of saves written whole before their jobs could be
    // stopped, nothing.
    std::vector<std::string> kept;
    ObjectID progress;
    const pid_t job =
        stopABackgroundSave(c, *p.road, p.tree, saved.path(), major, progress, &kept);
    ASSERT_NE(job, 0) << c.error() << finalStatus(c, progress) << p.road->kvLog();
    const std::vector<std::string> written = savedEntries(saved.path());
    EXPECT_EQ(written, kept);
    ::kill(job, sig);
    ::kill(job, SIGCONT);
    const std::string status = finalStatus(c, progress);
    EXPECT_TRUE(has(status, "ZR_State=ERROR")) << status << p.road->kvLog();
    EXPECT_TRUE(has(status, "ZR_Error0=50001;87;signal " + std::to_string(sig) + "\n")) << status;
    EXPECT_TRUE(has(p.road->kvLog(), "ZRSaveConfExecutor::execute(): Error: the job ended before "
                                     "its final report (signal " +
                                         std::to_string(sig) + ")"))
        << p.road->kvLog();
    const std::string version = "ZR_Version=" + std::to_string(major) + ".0\n";
    EXPECT_TRUE(zrtest::waitFor([&] { return !has(historyText(c, p.tree), version); }, 20))
        << historyText(c, p.tree);
    EXPECT_EQ(savedEntries(saved.path()), written);
    ObjectID none;
    EXPECT_FALSE(c.restoreConfiguration(p.tree, true, major, 0, none));
    EXPECT_EQ(c.error(), 61);
    EXPECT_TRUE(dump(c, p.tree) == before);
    ++major;
  }
  EXPECT_TRUE(endJobs(*p.road));
}

namespace {

// The parent of a process, 0 when it is gone.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  char state = 0;
  int parent = 0;
  if (paren == std::string::npos ||
      std::sscanf(line.c_str() + paren + 1, " %c %d", &state, &parent) != 2)
    return 0;
  return parent;
}

// Stops the one of the processes that holds a file open in dir once that
// file holds bytes; its pid, or 0 when that was not seen (hang guard 60 s).
pid_t stopOneWhileWriting(const std::vector<zrtest::ChildProcess>& processes,
                          const std::string& dir) {
  const size_t files = savedEntries(dir).size();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (; std::chrono::steady_clock::now() < deadline; ::usleep(200)) {
    for (const zrtest::ChildProcess& p : processes)
      if (stopWhileWriting(p.pid, dir)) return p.pid;
    if (savedEntries(dir).size() > files) return 0;  // written already
  }
  return 0;
}

}  // namespace

// A save interrupted together with its session leaves its history entry
// without a file: a blocking save whose session is killed while it writes,
// and a background save whose session and job both get SIGTERM then (as a
// service manager stopping the group sends it). Once their connections
// have closed, the background save's entry has ended "ERROR" on the
// database server, and a new save of the same version replaces the entry
// that names no file and succeeds.
TEST(ConfigJobsE2ETest, ASaveInterruptedWithItsSessionCanBeMadeAgain) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.standins = true;
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, saved.path())) << (p.road ? p.road->kvLog() : "");
  ASSERT_TRUE(insertLargeDocs(*p.c, p.tree));
  SmartPtr<KvStub> sys = p.road->systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  const int readers = readersOf(*sys, "sam");
  uint32_t nextMajor = 1;
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "background");
    // A save may be written whole before the test gets to stop it (on a
    // loaded machine the test may not run for that long): that is no
    // fault, and the next version is saved and stopped instead.
    uint32_t major = 0;
    SmartPtr<KvStub> c;
    ObjectID unused, progress;
    pid_t stopped = 0;
    for (int attempt = 0; stopped == 0 && attempt < 10; ++attempt) {
      major = nextMajor++;
      c = p.road->client(true, false, false);
      ASSERT_TRUE(c.ptr() && c->Identify("sam", p.password.c_str(), false));
      if (blocking) {
        // The save runs in the client's session, one of the sessions now.
        const std::vector<zrtest::ChildProcess> sessions = zrtest::childrenOf(p.road->kvPid());
        std::thread save(
            [&] { c->saveConfiguration(p.tree, true, major, 0, "", unused, progress); });
        stopped = stopOneWhileWriting(sessions, saved.path());
        if (stopped != 0) ::kill(stopped, SIGKILL);
        save.join();
      } else {
        stopped = stopABackgroundSave(*c, *p.road, p.tree, saved.path(), major, progress);
        nextMajor = major + 1;
        ASSERT_NE(stopped, 0) << c->error() << p.road->kvLog();
        ::kill(parentOf(stopped), SIGTERM);
        ::kill(stopped, SIGTERM);
        ::kill(stopped, SIGCONT);
      }
    }
    ASSERT_NE(stopped, 0) << p.road->kvLog();
    const std::string version = "ZR_Version=" + std::to_string(major) + ".0\n";
    c = nullptr;
    // The killed processes' sessions have left the database server.
    EXPECT_TRUE(zrtest::waitFor([&] { return readersOf(*sys, "sam") == readers; }, 30))
        << readersOf(*sys, "sam") << " " << readers;
    EXPECT_TRUE(has(historyText(*p.c, p.tree), version)) << historyText(*p.c, p.tree);
    if (!blocking) {
      const std::string status = finalStatus(*p.c, progress);
      EXPECT_TRUE(has(status, "ZR_State=ERROR\n")) << status;
    }
    ObjectID configuration;
    ASSERT_TRUE(p.c->saveConfiguration(p.tree, true, major, 0, "", configuration, progress))
        << p.c->error() << p.road->kvLog();
    const std::vector<std::string> files = savedEntries(saved.path());
    EXPECT_NE(std::find(files.begin(), files.end(), fileName(configuration.value())), files.end());
    const std::string history = historyText(*p.c, p.tree);
    EXPECT_EQ(history.find(version), history.rfind(version)) << history;
    EXPECT_TRUE(has(p.road->kvLog(), "KVSReader::r_SaveConfiguration(): entry " +
                                         hex8(configuration.value() - 1) +
                                         " without its file removed"))
        << p.road->kvLog();
  }
}

// A job whose identification fails (the program's job with a password that
// no longer works) cannot write its entry: it ends at once, without its
// hold, and the session that reaps it ends the entry "ERROR" with the
// reason "Identification failed".
TEST(ConfigJobsE2ETest, AJobThatCannotIdentifyEndsItsEntry) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.kvProgram = KVSERVER_STANDINS_PROGRAM;
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, saved.path())) << (p.road ? p.road->kvLog() : "");
  ObjectID unused, progress;
  ASSERT_TRUE(p.c->saveConfiguration(p.tree, false, 98, 0, "", unused, progress)) << p.c->error();
  const std::string status = finalStatus(*p.c, progress);
  EXPECT_TRUE(has(status, "ZR_State=ERROR\n")) << status << p.road->kvLog();
  EXPECT_TRUE(has(status, "ZR_Error0=50001;18;\n")) << status;
  EXPECT_TRUE(has(status, "ZR_Progress=0\n")) << status;
  EXPECT_TRUE(zrtest::waitFor([&] { return zrtest::grandchildrenOf(p.road->kvPid()).empty(); }, 20));
  const std::string log = p.road->kvLog();
  EXPECT_TRUE(has(log, "ZRSaveConfExecutor::execute(): Error: Identification failed: ")) << log;
  EXPECT_TRUE(has(log, "ZRSaveConfExecutor::execute(): Error: Identification failed 0x")) << log;
  EXPECT_FALSE(has(historyText(*p.c, p.tree), "ZR_Version")) << historyText(*p.c, p.tree);
}

// A restore or a load of a file cut short (as an older save killed while
// writing left it under its name) checks the whole file before its first
// change, blocking and in the background: the blocking request answers the
// job's code with the file named in the log, the job ends "ERROR" with the
// reason 2 quoting the file, and the tree keeps its changed title.
TEST(ConfigJobsE2ETest, AFileCutShortIsRefusedBeforeAnyChange) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.standins = true;
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, saved.path())) << (p.road ? p.road->kvLog() : "");
  KvStub& c = *p.c;
  ObjectID first, second;
  ASSERT_TRUE(c.InsDoc((textRecord("first") + "Title=en:Saved\n").c_str(), p.tree, "first text",
                       first))
      << c.error();
  ASSERT_TRUE(
      c.InsDoc(textRecord("second").c_str(), p.tree, letters(256 * 1024, 3).c_str(), second))
      << c.error();
  ObjectID configuration, unused;
  ASSERT_TRUE(c.saveConfiguration(p.tree, true, 1, 0, "", configuration, unused)) << c.error();
  const std::string file = saved.path() + "/" + fileName(configuration.value());
  const std::string whole = zrtest::readFile(file);
  ASSERT_GT(whole.size(), 300000u);
  zrtest::writeFile(file, whole.substr(0, whole.size() / 2));
  ASSERT_TRUE(c.ChangeObject(first, "rem Title=en:Saved\nadd Title=en:Changed")) << c.error();
  const std::string changed = dump(c, p.tree);
  ASSERT_TRUE(has(changed, "[en:Changed]")) << changed;

  struct Case {
    const char* what;
    bool restore;
    bool blocking;
    int32_t code;
    const char* reason;
  } cases[] = {
      {"blocking restore", true, true, 61, nullptr},
      {"blocking load", false, true, 60, nullptr},
      {"restore in the background", true, false, 0, "ZR_Error0=30019;2;"},
      {"load in the background", false, false, 0, "ZR_Error0=30018;2;"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ObjectID progress;
    const bool answered = k.restore ? c.restoreConfiguration(p.tree, k.blocking, 1, 0, progress)
                                    : c.loadConfiguration(p.tree, k.blocking, 1, 0, progress);
    if (k.blocking) {
      EXPECT_FALSE(answered);
      EXPECT_EQ(c.error(), k.code);
    } else {
      ASSERT_TRUE(answered) << c.error();
      const std::string status = finalStatus(c, progress);
      EXPECT_TRUE(has(status, "ZR_State=ERROR")) << status;
      EXPECT_TRUE(has(status, std::string(k.reason) + file + "\n")) << status;
    }
    const std::string now = dump(c, p.tree);
    EXPECT_TRUE(now == changed) << now.substr(0, now.find('\n'));
  }
  // The event lines of all four name the file.
  const std::string log = p.road->kvLog();
  EXPECT_TRUE(has(log, "KVSReader::r_RestoreConfiguration(): Error: Could not restore Configuration"))
      << log;
  EXPECT_TRUE(has(log, "KVSReader::r_LoadConfiguration(): Error: Could not load Configuration"))
      << log;
  int naming = 0;
  for (size_t at = log.find("Error: "); at != std::string::npos; at = log.find("Error: ", at + 1))
    if (has(log.substr(at, log.find('\n', at) - at), file)) ++naming;
  EXPECT_EQ(naming, 4) << log;
  EXPECT_TRUE(endJobs(*p.road));
}

// A save whose export fails after its scan locked the tree (the document
// cache closes the connection of every content read, so no content can be
// read) gives its locks back: while the failed job holds its connection,
// another user changes the tree.
TEST(ConfigJobsE2ETest, AFailedExportUnlocksTheTree) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.standins = true;
  spec.stashkeepOptions = {"-close-on", "6"};  // SEND
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, saved.path())) << (p.road ? p.road->kvLog() : "");
  KvStub& c = *p.c;
  ObjectID inner, doc;
  ASSERT_TRUE(c.InsColl("Type=Document\nDocumentType=collection\nName=inner\n", p.tree, inner));
  ASSERT_TRUE(c.InsDoc(textRecord("doc").c_str(), inner, "some text", doc)) << c.error();
  ObjectID unused, progress;
  ASSERT_TRUE(c.saveConfiguration(p.tree, false, 1, 0, "", unused, progress)) << c.error();
  const std::string status = finalStatus(c, progress);
  ASSERT_TRUE(has(status, "ZR_State=ERROR")) << status << p.road->kvLog();
  EXPECT_TRUE(has(status, "=30007;17;")) << status;
  ASSERT_EQ(zrtest::grandchildrenOf(p.road->kvPid()).size(), 1u);  // holding its connection
  SmartPtr<KvStub> sys = p.road->systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  for (ObjectID member : {p.tree, inner}) {
    EXPECT_TRUE(sys->ChangeObject(member, "add Description=en:changed while the job holds"))
        << sys->error();
  }
  EXPECT_TRUE(endJobs(*p.road));
}

// Background jobs are bounded per session and per user (one client sends
// 14 restores of a version never saved, each ending at once and holding its
// session; MAX_SESSIONS 60 leaves both limits below a tenth of it): above
// MAX_SESSION_JOBS the
// request answers 61 before anything is forked, a new client still gets a
// session, a second session of the same user stops at MAX_USER_JOBS and
// another user's job still starts.
TEST(ConfigJobsE2ETest, BackgroundJobsStopAtTheirLimits) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  Pair p;
  ASSERT_TRUE(p.start(ns, roadkit::RoadSpec(), saved.path(),
                      "KVSERVER::MAX_SESSIONS = 60\nKVSERVER::MAX_SESSION_JOBS = 4\n"
                      "KVSERVER::MAX_USER_JOBS = 6\n"))
      << (p.road ? p.road->kvLog() : "");
  KvStub& c = *p.c;
  int started = 0, refused = 0;
  for (int k = 0; k < 14; ++k) {
    ObjectID progress;
    if (c.restoreConfiguration(p.tree, false, 9, 9, progress)) {
      ++started;
      EXPECT_TRUE(has(finalStatus(c, progress), "ZR_State=ERROR"));
    } else {
      EXPECT_EQ(c.error(), 61);
      ++refused;
    }
  }
  EXPECT_EQ(started, 4);
  EXPECT_EQ(refused, 10);
  EXPECT_EQ(zrtest::grandchildrenOf(p.road->kvPid()).size(), 4u);
  EXPECT_TRUE(has(p.road->kvLog(), "too many configuration jobs: MAX_SESSION_JOBS reached, peer "))
      << p.road->kvLog();

  // A new client of the same user gets a session; two more jobs reach the
  // user's six.
  SmartPtr<KvStub> again = p.road->client(true, false, false);
  ASSERT_TRUE(again.ptr() != nullptr) << p.road->kvLog();
  ASSERT_TRUE(again->Identify("sam", p.password.c_str(), false));
  ObjIdArray tops;
  EXPECT_TRUE(again->getObjByQuery("Name=rootcollection", tops)) << again->error();
  ObjectID progress;
  EXPECT_TRUE(again->restoreConfiguration(p.tree, false, 9, 9, progress)) << again->error();
  EXPECT_TRUE(again->restoreConfiguration(p.tree, false, 9, 9, progress)) << again->error();
  EXPECT_FALSE(again->saveConfiguration(p.tree, false, 9, 9, "", progress, progress));
  EXPECT_EQ(again->error(), 59);
  EXPECT_TRUE(has(p.road->kvLog(), "too many configuration jobs: MAX_USER_JOBS reached, peer "))
      << p.road->kvLog();

  // Another user's jobs count apart.
  SmartPtr<KvStub> olga = p.road->client(true, false, false);
  ASSERT_TRUE(olga.ptr() && olga->Identify("olga", p.password.c_str(), false));
  EXPECT_TRUE(olga->restoreConfiguration(p.tree, false, 9, 9, progress)) << olga->error();

  // Once the held jobs have ended, the session starts jobs again.
  EXPECT_TRUE(endJobs(*p.road));
  EXPECT_TRUE(c.restoreConfiguration(p.tree, false, 9, 9, progress)) << c.error();
  EXPECT_TRUE(endJobs(*p.road));
}

// With MAX_SESSIONS 12 and the job limits at their defaults (20 a session,
// 100 a user), one client starts as many background jobs as it can
// (restores of a version never saved, each ending at once and holding a
// session of its own): the jobs keep within a tenth of the sessions, the
// rest answer 61, and a new client still gets a session and is served.
TEST(ConfigJobsE2ETest, DefaultJobLimitsLeaveSessionsForNewClients) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  Pair p;
  ASSERT_TRUE(p.start(ns, roadkit::RoadSpec(), saved.path(), "KVSERVER::MAX_SESSIONS = 12\n"))
      << (p.road ? p.road->kvLog() : "");
  KvStub& c = *p.c;
  int started = 0;
  for (int k = 0; k < 14; ++k) {
    ObjectID progress;
    if (c.restoreConfiguration(p.tree, false, 9, 9, progress)) {
      ++started;
      EXPECT_TRUE(has(finalStatus(c, progress), "ZR_State=ERROR"));
    } else {
      EXPECT_EQ(c.error(), 61);
    }
  }
  EXPECT_GE(started, 1);
  SmartPtr<KvStub> fresh = p.road->client(true, false, false);
  ASSERT_TRUE(fresh.ptr() != nullptr) << p.road->kvLog();
  ASSERT_TRUE(fresh->Identify("olga", p.password.c_str(), false)) << p.road->kvLog();
  ObjIdArray tops;
  EXPECT_TRUE(fresh->getObjByQuery("Name=rootcollection", tops)) << fresh->error();
  EXPECT_TRUE(endJobs(*p.road));
}

// A job serves only its own connection. While a save of a larger tree runs,
// the client polls its entry through its session every few milliseconds:
// every poll is answered (a request deadline guards the wait) and the job
// finishes. A client that then shuts down its sending side while its job
// still holds its connection reads the end of its own: the session has
// ended, and the database server lists one reader of the user fewer.
TEST(ConfigJobsE2ETest, AJobLeavesTheClientConnectionToTheSession) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.standins = true;
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, saved.path())) << (p.road ? p.road->kvLog() : "");
  for (int k = 0; k < 40; ++k) {
    ObjectID doc;
    ASSERT_TRUE(p.c->InsDoc(textRecord("doc" + std::to_string(k)).c_str(), p.tree,
                            letters(16 * 1024, k).c_str(), doc))
        << p.c->error();
  }

  // The client over a connection of the test's own, so that it can shut
  // down its sending side.
  const int fd = kvtest::openConnectionIn(ns, p.road->address().c_str(), p.road->port());
  ASSERT_GE(fd, 0);
  SocketPtr socket(new Socket(fd));
  KvStub::Options o;
  o.identify = false;
  o.requestTimeout = 30;
  SmartPtr<KvStub> c = new KvStub(TransparentIOPtr(new TransparentSocketIO(socket)), o);
  ASSERT_EQ(c->error(), 0);
  ASSERT_TRUE(c->Identify("sam", p.password.c_str(), false));

  ObjectID unused, progress;
  ASSERT_TRUE(c->saveConfiguration(p.tree, false, 1, 0, "", unused, progress)) << c->error();
  int polls = 0, whileRunning = 0;
  RString status;
  for (; polls < 20000; ++polls) {
    ASSERT_TRUE(c->getProgressStatus(progress, status)) << polls << " " << c->error();
    if (!has(str(status), "ZR_State=INPROGRESS")) break;
    ++whileRunning;
    ::usleep(3000);
  }
  EXPECT_TRUE(has(str(status), "ZR_State=FINISHED")) << str(status) << p.road->kvLog();
  EXPECT_GT(whileRunning, 0);

  SmartPtr<KvStub> sys = p.road->systemClient();
  ASSERT_TRUE(sys.ptr() != nullptr);
  const int before = readersOf(*sys, "sam");
  const std::vector<zrtest::ChildProcess> jobs = zrtest::grandchildrenOf(p.road->kvPid());
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
  bool ended = false;
  while (!ended && zrtest::readableWithin(fd, 20000)) {
    if (zrtest::receivedSoFar(fd).empty()) ended = true;
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(zrtest::waitFor([&] { return readersOf(*sys, "sam") == before - 1; }, 20))
      << before << " " << readersOf(*sys, "sam");
  // The job still holds its own connection; its session gone, the test
  // ends it.
  EXPECT_EQ(::kill(jobs[0].pid, SIGTERM), 0);
  EXPECT_TRUE(zrtest::waitFor([&] { return readersOf(*sys, "sam") == before - 2; }, 20))
      << before << " " << readersOf(*sys, "sam");
}

namespace {

// The one job that runs under the server's sessions; 0 when none is seen
// (hang guard 60 s).
pid_t theOnlyJob(const roadkit::Road& road) {
  std::vector<zrtest::ChildProcess> jobs;
  zrtest::waitFor(
      [&] {
        jobs = zrtest::grandchildrenOf(road.kvPid());
        return jobs.size() == 1 && jobs[0].state != 'Z';
      },
      60);
  return jobs.size() == 1 ? jobs[0].pid : 0;
}

// Whether the listener has reaped pid, one of its sessions.
bool reapedBy(pid_t listener, pid_t pid) {
  for (const zrtest::ChildProcess& c : zrtest::childrenOf(listener))
    if (c.pid == pid) return false;
  return true;
}

}  // namespace

// A background save whose job has not made its first report (the stand-in
// of major 97 waits for its release) and whose session is gone: once the job
// is gone too, whether killed together with its session or after it, the
// entry ends "ERROR" with the reason that the job ended before its final
// report, "gone with its session", and the log line that says so. While the
// job runs the entry stays as it is: a job released after its client left
// ends "FINISHED". A save of the version is made afterwards.
TEST(ConfigJobsE2ETest, AJobGoneWithItsSessionEndsItsEntry) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  roadkit::RoadSpec spec;
  spec.kvProgram = KVSERVER_STANDINS_PROGRAM;
  Pair p;
  ASSERT_TRUE(p.start(ns, spec, saved.path())) << (p.road ? p.road->kvLog() : "");
  const std::string release = p.road->kvHome().home() + "/release";
  enum Ending { kTogether, kSessionThenJob, kClientLeavesJobReleased };
  const struct {
    const char* what;
    Ending ending;
  } cases[] = {{"killed together", kTogether},
               {"the session killed, later the job", kSessionThenJob},
               {"the client leaves, the job is released", kClientLeavesJobReleased}};
  uint32_t minor = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    SmartPtr<KvStub> c = p.road->client(true, false, false);
    ASSERT_TRUE(c.ptr() && c->Identify("sam", p.password.c_str(), false));
    ObjectID unused, progress;
    ASSERT_TRUE(c->saveConfiguration(p.tree, false, 97, minor, "", unused, progress)) << c->error();
    const pid_t job = theOnlyJob(*p.road);
    ASSERT_NE(job, 0) << p.road->kvLog();
    const pid_t session = parentOf(job);
    ASSERT_NE(session, p.road->kvPid());
    if (k.ending == kClientLeavesJobReleased) {
      c = nullptr;
    } else {
      ::kill(session, SIGKILL);
      if (k.ending == kTogether) ::kill(job, SIGKILL);
    }
    ASSERT_TRUE(zrtest::waitFor([&] { return reapedBy(p.road->kvPid(), session); }, 20));
    const std::string line = "ZRSaveConfExecutor::execute(): Error: entry " +
                             hex8(progress.value()) +
                             ": the job ended before its final report (gone with its session)";
    if (k.ending != kTogether) {
      // The job runs on: its entry is left to it.
      RString status;
      ASSERT_TRUE(p.c->getProgressStatus(progress, status)) << p.c->error();
      EXPECT_TRUE(has(str(status), "ZR_State=INPROGRESS\n")) << str(status);
      if (k.ending == kSessionThenJob)
        ::kill(job, SIGKILL);
      else
        zrtest::writeFile(release, "");
    }
    const std::string status = finalStatus(*p.c, progress);
    if (k.ending == kClientLeavesJobReleased) {
      EXPECT_TRUE(has(status, "ZR_State=FINISHED\n")) << status << p.road->kvLog();
      EXPECT_TRUE(
          zrtest::waitFor([&] { return zrtest::grandchildrenOf(p.road->kvPid()).empty(); }, 20));
      EXPECT_FALSE(has(p.road->kvLog(), line)) << p.road->kvLog();
    } else {
      EXPECT_TRUE(has(status, "ZR_State=ERROR\n")) << status << p.road->kvLog();
      EXPECT_TRUE(has(status, "ZR_Error0=50001;87;gone with its session\n")) << status;
      EXPECT_TRUE(has(status, "ZR_Progress=0\n")) << status;
      EXPECT_TRUE(zrtest::waitFor([&] { return has(p.road->kvLog(), line); }, 20))
          << p.road->kvLog();
    }
    // The version saves.
    ObjectID configuration;
    EXPECT_TRUE(p.c->saveConfiguration(p.tree, true, 97, minor, "", configuration, progress))
        << p.c->error() << p.road->kvLog();
    ++minor;
  }
}

namespace {

// Stops pid and waits until it is stopped; false when it is not (hang
// guard 60 s).
bool stopProcess(pid_t pid) {
  ::kill(pid, SIGSTOP);
  return zrtest::waitFor([&] { return stateOf(pid) == 'T'; }, 60);
}

// Whether pid has ended (a zombie counts as ended).
bool ended(pid_t pid) {
  const char state = stateOf(pid);
  return state == 0 || state == 'Z';
}

// A pair whose kvserver is the stand-in build (kvserver_standins.cpp), for
// jobs that outlive or lose their sessions.
class StandInJobsE2ETest : public ::testing::Test {
 protected:
  void SetUp() override { ZR_NETNS_OR_SKIP(ns_, kvtest::plainNs()); }
  // Starts the pair, kvserver with the extra environment.
  ::testing::AssertionResult start(const std::vector<std::string>& kvEnv = {}) {
    roadkit::RoadSpec spec;
    spec.kvProgram = KVSERVER_STANDINS_PROGRAM;
    if (p.start(ns_, spec, saved_.path(), "", kvEnv)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (p.road ? p.road->kvLog() : "");
  }
  // A new client identified as user; null when it is not.
  SmartPtr<KvStub> client(const char* user) const {
    SmartPtr<KvStub> c = p.road->client(true, false, false);
    if (c.ptr() == nullptr || !c->Identify(user, p.password.c_str(), false)) return nullptr;
    return c;
  }

  zrtest::NetNamespace ns_;
  zrtest::EnvScope noDistributed_{"KVDISTRIBUTED", nullptr};
  zrtest::EnvScope noCompress_{"KVCOMPRESS", nullptr};
  zrtest::TempDir saved_;
  zrtest::FreshLoop loop_;
  Pair p;
};

// Progress entries live in the database server's memory and their numbers
// start again at 1 when it restarts. A background save of sam's whose job
// is stopped before its first report; the database restarts; another user
// (olga, or sam again on the session's own road) starts entries until one
// has the job's number and works on it ("ZR_Progress=40"); then the job is
// killed. Neither the session that reaps it nor, with the session gone
// too, the listener touches that entry or names it in the log, and the
// job's slot is dropped without a line, also once the time to give up on
// an entry (two seconds here) has passed. What shows that the road has
// been taken: the session answers a request after it reaped the job; the
// listener ends the entry of a job of this run lost after the first (whose
// slot comes after the first's, so that the same or a later sweep sees it).
TEST_F(StandInJobsE2ETest, AnEntryIssuedBeforeADatabaseRestartIsNotActedOn) {
  ASSERT_TRUE(start({"STANDIN_LOST_JOB_SECONDS=2"}));
  const struct {
    const char* what;
    bool sessionLives;
    const char* otherUser;
  } cases[] = {{"the session reaps the job", true, "sam"},
               {"the session is gone, the listener sees to the job", false, "olga"}};
  uint32_t minor = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    SmartPtr<KvStub> c = client("sam");
    ASSERT_TRUE(c.ptr());
    ObjectID unused, progress;
    ASSERT_TRUE(c->saveConfiguration(p.tree, false, 97, minor++, "", unused, progress))
        << c->error();
    const pid_t job = theOnlyJob(*p.road);
    ASSERT_NE(job, 0) << p.road->kvLog();
    const pid_t session = parentOf(job);
    ASSERT_TRUE(stopProcess(job));
    if (!k.sessionLives) {
      ::kill(session, SIGKILL);
      ASSERT_TRUE(zrtest::waitFor([&] { return reapedBy(p.road->kvPid(), session); }, 60));
      c = nullptr;
    }
    ASSERT_TRUE(p.road->restartDatabase()) << p.road->dbLog();
    // The session is connected to the new run before the job ends.
    ObjIdArray tops;
    if (k.sessionLives) {
      ASSERT_TRUE(c->getObjByQuery("Name=rootcollection", tops)) << c->error();
    }

    SmartPtr<KvStub> other = client(k.otherUser);
    ASSERT_TRUE(other.ptr());
    ObjectID entry;
    for (int n = 0; n < 100 && entry.value() != progress.value(); ++n)
      ASSERT_TRUE(other->startProgress(entry)) << other->error();
    ASSERT_EQ(entry.value(), progress.value());
    ASSERT_TRUE(other->updateProgressStatus(entry, "ZR_Progress=40\nZR_State=INPROGRESS\n"));

    ::kill(job, SIGKILL);
    ::kill(job, SIGCONT);
    if (k.sessionLives) {
      // Reaped by its session, which answers after its look at the job.
      ASSERT_TRUE(zrtest::waitFor([&] { return stateOf(job) == 0; }, 60));
      EXPECT_TRUE(c->getObjByQuery("Name=rootcollection", tops)) << c->error();
    } else {
      ASSERT_TRUE(zrtest::waitFor([&] { return ended(job); }, 60));
      SmartPtr<KvStub> c2 = client("sam");
      ASSERT_TRUE(c2.ptr());
      ObjectID later;
      ASSERT_TRUE(c2->saveConfiguration(p.tree, false, 97, minor++, "", unused, later))
          << c2->error();
      const pid_t laterJob = theOnlyJob(*p.road);
      ASSERT_NE(laterJob, 0) << p.road->kvLog();
      ::kill(parentOf(laterJob), SIGKILL);
      ::kill(laterJob, SIGKILL);
      const std::string line = "ZRSaveConfExecutor::execute(): Error: entry " +
                               hex8(later.value()) +
                               ": the job ended before its final report (gone with its session)";
      EXPECT_TRUE(zrtest::waitFor([&] { return has(p.road->kvLog(), line); }, 60))
          << p.road->kvLog();
    }
    RString status;
    ASSERT_TRUE(other->getProgressStatus(entry, status)) << other->error();
    EXPECT_TRUE(has(str(status), "ZR_State=INPROGRESS\n")) << str(status);
    EXPECT_TRUE(has(str(status), "ZR_Progress=40\n")) << str(status);
    EXPECT_FALSE(has(str(status), "ZR_Error")) << str(status);
    const std::string log = p.road->kvLog();
    for (const std::string& claim : {"entry " + hex8(entry.value()) + ":",
                                     "entry " + hex8(entry.value()) + " of a job",
                                     std::string("before its final report (signal")})
      EXPECT_FALSE(has(log, claim)) << claim << "\n" << log;
  }
}

// A job stopped while it holds the job table's lock (the stand-in job of
// major 96 takes it and stops itself) does not stop the listener: a new
// client is served while the lock is held, the entry of a job gone with its
// session meanwhile stays as it is, and it ends "ERROR" once the lock is
// free again.
TEST_F(StandInJobsE2ETest, AProcessHoldingTheJobTableKeepsNoClientWaiting) {
  ASSERT_TRUE(start());
  SmartPtr<KvStub> c = client("sam");
  ASSERT_TRUE(c.ptr());
  ObjectID unused, progress;
  ASSERT_TRUE(c->saveConfiguration(p.tree, false, 97, 0, "", unused, progress)) << c->error();
  const pid_t job = theOnlyJob(*p.road);
  ASSERT_NE(job, 0) << p.road->kvLog();
  const pid_t session = parentOf(job);
  ASSERT_TRUE(stopProcess(job));

  // The holder's session waits for the lock to record its job: its answer
  // comes once the lock is free.
  SmartPtr<KvStub> h = client("sam");
  ASSERT_TRUE(h.ptr());
  ObjectID unused2, holderProgress;
  std::thread holding(
      [&] { h->saveConfiguration(p.tree, false, 96, 0, "", unused2, holderProgress); });
  pid_t holder = 0;
  zrtest::waitFor(
      [&] {
        for (const zrtest::ChildProcess& g : zrtest::grandchildrenOf(p.road->kvPid()))
          if (g.pid != job && stateOf(g.pid) == 'T') holder = g.pid;
        return holder != 0;
      },
      20);
  if (holder == 0) holding.join();
  ASSERT_NE(holder, 0) << p.road->kvLog();

  ::kill(session, SIGKILL);
  ::kill(job, SIGKILL);
  ::kill(job, SIGCONT);
  const bool reaped = zrtest::waitFor([&] { return reapedBy(p.road->kvPid(), session); }, 60);
  std::atomic<bool> served(false);
  std::thread newcomer([&] {
    SmartPtr<KvStub> n = client("olga");
    ObjIdArray tops;
    served = n.ptr() && n->getObjByQuery("Name=rootcollection", tops);
  });
  const bool servedWhileHeld = zrtest::waitFor([&] { return served.load(); }, 60);
  RString held;
  const bool read = p.c->getProgressStatus(progress, held);
  ::kill(holder, SIGCONT);
  holding.join();
  newcomer.join();
  EXPECT_TRUE(reaped);
  EXPECT_TRUE(servedWhileHeld);
  ASSERT_TRUE(read) << p.c->error();
  // The listener could not take the table while it was held.
  EXPECT_TRUE(has(str(held), "ZR_State=INPROGRESS\n")) << str(held);

  const std::string status = finalStatus(*p.c, progress);
  EXPECT_TRUE(has(status, "ZR_State=ERROR\n")) << status << p.road->kvLog();
  EXPECT_TRUE(has(status, "ZR_Error0=50001;87;gone with its session\n")) << status;
  // The line follows the entry's change.
  const std::string line = "ZRSaveConfExecutor::execute(): Error: entry " +
                           hex8(progress.value()) +
                           ": the job ended before its final report (gone with its session)";
  EXPECT_TRUE(zrtest::waitFor([&] { return has(p.road->kvLog(), line); }, 60)) << p.road->kvLog();
  EXPECT_TRUE(has(finalStatus(*p.c, holderProgress), "ZR_State=FINISHED\n"));
}

}  // namespace

// A configuration directory that cannot hold the saves' lock file (a
// directory of that name stands in its place, which stops root as well):
// a blocking save and one in the background are made as before, each
// without the claim of its version, and each writes one line that names the
// file and why it could not be opened.
TEST(ConfigJobsE2ETest, ASaveWithoutItsLockFileSaysSo) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, kvtest::plainNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  zrtest::TempDir saved;
  zrtest::FreshLoop loop;
  const std::string lock = saved.path() + "/.saves.lock";
  ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
  Pair p;
  ASSERT_TRUE(p.start(ns, roadkit::RoadSpec(), saved.path())) << (p.road ? p.road->kvLog() : "");
  ObjectID configuration, progress;
  ASSERT_TRUE(p.c->saveConfiguration(p.tree, true, 1, 0, "", configuration, progress))
      << p.c->error() << p.road->kvLog();
  EXPECT_EQ(ls(saved.path()), std::vector<std::string>{fileName(configuration.value())});
  ASSERT_TRUE(p.c->saveConfiguration(p.tree, false, 2, 0, "", configuration, progress))
      << p.c->error() << p.road->kvLog();
  EXPECT_TRUE(has(finalStatus(*p.c, progress), "ZR_State=FINISHED\n")) << p.road->kvLog();
  EXPECT_EQ(ls(saved.path()).size(), 2u);
  const std::string log = p.road->kvLog();
  const std::string why = ": Warning: Could not open " + lock + ": Is a directory; version ";
  for (const std::string& line :
       {"KVSReader::r_SaveConfiguration()" + why + "1.0 is saved without its claim 0x",
        "ZRSaveConfExecutor::execute()" + why + "2.0 is saved without its claim 0x"}) {
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    EXPECT_EQ(at, log.rfind(line)) << log;
  }
  EXPECT_TRUE(endJobs(*p.road));
}

}  // namespace configjobse2e
