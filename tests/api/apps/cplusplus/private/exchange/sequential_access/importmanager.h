// What the tests of the import driver and its element callbacks share: a
// parse manager that records every decision and check with what it was
// given (TestManager's records, plus "getState", "handleVersions",
// "checkVersionToDelete", "checkObjectsToDelete" and "handleSrcAnchors"),
// with answers set per test and decisions per exported GOid text; an input
// stream over a string that notes the size of every read and can fail one;
// and an import of a text through ZRExchangeIn.
#ifndef ZR_TESTS_EXCHANGE_SEQUENTIAL_ACCESS_IMPORTMANAGER_H
#define ZR_TESTS_EXCHANGE_SEQUENTIAL_ACCESS_IMPORTMANAGER_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrexchangein.h"
#include "kit/fakeapi.h"
#include "kit/memio.h"
#include "testmanager.h"

namespace zrtest {

class ImportManager : public TestManager {
 public:
  using TestManager::TestManager;

  std::map<std::string, int> state;  // getState by the version's "GOid"
  int stateDefault = ZRX_IGNORE;
  std::set<std::string> refuseAdapt;  // "GOid" texts adaptObject refuses
  // Refuses only the calls of these numbers (from 0) for a "GOid" text.
  std::map<std::string, std::set<int>> refuseAdaptAt;
  std::map<std::string, int> adaptCount;  // calls of adaptObject per "GOid" text
  bool markAdapted = false;               // adaptObject adds "ZR_Adapted" to what it adapts
  bool versionsAnswer = true, versionDeleteAnswer = true, objectsDeleteAnswer = true;
  bool srcAnchorsAnswer = true;
  // handleVersions fills the current history with records of these GOid
  // texts when the first history record has the key's GOid.
  std::map<std::string, std::vector<std::string>> current;
  std::vector<ZR_API_Object> adapted;          // what adaptObject was given
  std::vector<std::string> histories;          // the history given to handleVersions
  std::vector<ZR_API_Object> versionsOfState;  // the versions getState was given
  std::vector<std::string> parentsOfState;     // the "GOid" of each parent it was given

  static std::string idText(const GOid& g) { return g.toString().chars(); }
  static std::string lines(const ZRXObjectPtr& list) {
    std::string out;
    for (int32_t i = 0; i < list->versions().count(); ++i) {
      const RString t = list->versions()[i]->text();
      out += std::string(t.chars(), static_cast<size_t>(t.length())) + "--\n";
    }
    return out;
  }

  int getState(ZR_API_Object& parent, ZR_API_Object& object, ZR_API_Object&, ZR_API_ObjectArray&,
               ZRXObjectPtr&, ZR_API_Object&) override {
    const std::string id = idOf(object);
    calls.push_back("getState " + id);
    versionsOfState.push_back(object);
    parentsOfState.push_back(idOf(parent));
    return state.count(id) ? state[id] : stateDefault;
  }
  bool adaptObject(ZR_API_Object& object) override {
    const std::string id = idOf(object);
    calls.push_back("adaptObject " + id);
    adapted.push_back(object);
    const int n = adaptCount[id]++;
    if (markAdapted) object.insert(ZR_API_Attribute(ZR_API_String("ZR_Adapted"), "yes"));
    return refuseAdapt.count(id) == 0 && refuseAdaptAt[id].count(n) == 0;
  }
  bool handleVersions(ZR_API_Object& parent, ZRXObjectPtr& history,
                      ZRXObjectPtr& currentHistory) override {
    calls.push_back("handleVersions " + idOf(parent) + " " +
                    std::to_string(history->versions().count()));
    histories.push_back(lines(history));
    if (history->versions().count() > 0) {
      const auto it = current.find(idText(history->versions()[0]->goid()));
      if (it != current.end()) {
        for (const std::string& id : it->second) {
          ZRXVersion* v = new ZRXVersion(GOid(), 1, 0);
          v->addAttribute("GOid", id.c_str());
          currentHistory->addVersion(v);
        }
      }
    }
    return versionsAnswer;
  }
  bool checkVersionToDelete(ZRXObjectPtr& history, ZRXObjectPtr& currentHistory,
                            ZRXObjectPtr& versions) override {
    calls.push_back("checkVersionToDelete " + std::to_string(history->versions().count()) + " " +
                    std::to_string(currentHistory->versions().count()) + " " +
                    std::to_string(versions->versions().count()));
    return versionDeleteAnswer;
  }
  bool checkObjectsToDelete(ZR_API_Object& collection, const std::vector<GOid>& members) override {
    std::string line = "checkObjectsToDelete " + idOf(collection) + " [";
    for (size_t i = 0; i < members.size(); ++i) line += (i ? "," : "") + idText(members[i]);
    calls.push_back(line + "]");
    return objectsDeleteAnswer;
  }
  bool handleSrcAnchors() override {
    calls.push_back("handleSrcAnchors");
    return srcAnchorsAnswer;
  }

  // The recorded calls that start with op.
  std::vector<std::string> callsOf(const std::string& op) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.compare(0, op.size(), op) == 0) out.push_back(c);
    return out;
  }
};

// A stream over a string that notes the size each read returned; the read
// numbered failAt (from 0) answers -1.
class NotedInput : public MemoryIO {
 public:
  explicit NotedInput(const std::string& text) { input = text; }
  std::vector<int> reads;
  int failAt = -1;
  int read(void* buf, int size) override {
    const int n = static_cast<int>(reads.size()) == failAt ? -1 : MemoryIO::read(buf, size);
    reads.push_back(n);
    return n;
  }
};

// The declaration and ZRX around body, as a file holds them.
inline std::string zrxFile(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<ZRX>\n" + body + "</ZRX>\n";
}

// An import of text: the fake API (server id 0x2a; "coll" reads as the
// collection 0x0000002a 0x00000005), the noted input and the manager;
// callback null makes the manager's own silent one.
struct TextImport {
  explicit TextImport(const std::string& text, ZR_API_APPS_Callback* callback = nullptr)
      : input(new NotedInput(text)), inputPtr(input) {
    api.status = obj({{"Version", "kvserver 2.40"}, {"Sid", "0x0000002a"}});
    api.objects["coll"] = obj({{"GOid", "0x0000002a 0x00000005"}, {"Name", "target"}});
    manager.reset(new ImportManager(&api, inputPtr, callback));
  }
  std::vector<std::string> run(const char* target = "coll", bool children = false) {
    ZRExchangeIn in;
    return reasonLines(*in.import(*manager, target, children).impl_());
  }

  FakeApi api;
  NotedInput* input;
  TransparentIOPtr inputPtr;
  std::unique_ptr<ImportManager> manager;
};

}  // namespace zrtest

#endif
