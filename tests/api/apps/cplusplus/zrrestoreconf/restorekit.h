// What the restore manager tests share: the fake API with the writes of an
// import recorded in full and made to fail on demand, and a manager over it.
//
// RestoreApi records every remove, link, insert, replace and removeVersion
// in writes as one line ("remove OBJECT PARENT OPTIONS", "link OBJECT
// DESTINATION", "insert PARAMETERS | OBJECT OPTIONS" with the records
// written as "k=v;k=v", "replace OBJECT | ATTRIBUTES OPTIONS",
// "removeVersion OBJECT VERSION OPTIONS"). A write whose "op OBJECT" (for
// an insert: "insert" and the object's "GOid") is in failingWrites fails
// with the stub's code 8; deniedWrites the same with code 1. An insert
// answers its object with the GOid "0x0000002a 0x0000NNNN", counting up
// from 0x100. An object in brokenLookups cannot be looked up (code 9).
// mapText, historyOf and versionsOf write and read maps and histories.
#ifndef ZR_TESTS_API_APPS_ZRRESTORECONF_RESTOREKIT_H
#define ZR_TESTS_API_APPS_ZRRESTORECONF_RESTOREKIT_H

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/testmanager.h"
#include "api/apps/cplusplus/zrrestoreconf/zrxrestoreconfmanager.h"
#include "api/cplusplus/private/object_private.h"
#include "kit/capture.h"
#include "kit/fakeapi.h"
#include "kit/memio.h"

namespace zrtest {

// "k=v;k=v" of a record, keys in order.
inline std::string flat(const ZR_API_Object& o) {
  const RString text = o.private_().attributes().toRecord();
  std::string s(text.chars(), static_cast<size_t>(text.length()));
  if (!s.empty() && s.back() == '\n') s.pop_back();
  for (char& c : s)
    if (c == '\n') c = ';';
  return s;
}

// The lines, each ended by a line feed.
inline std::string lines(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& l : v) out += l + "\n";
  return out;
}

inline std::string firstValue(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  return o.value(ZR_API_String(key), v) ? std::string(v.string()) : std::string();
}

class RestoreApi : public FakeApi {
 public:
  std::vector<std::string> writes;
  std::set<std::string> failingWrites, deniedWrites;
  // Objects whose lookup fails with code 9 (a failure, not "not found").
  std::set<std::string> brokenLookups;
  uint32_t nextId = 0x100;

  ZR_API_object_Out object(const ZR_API_object_In& in) override {
    ZR_API_object_Out out = FakeApi::object(in);
    if (brokenLookups.count(in.object.string())) out.error = failure(9);
    return out;
  }

  ZR_API_remove_Out remove(const ZR_API_remove_In& in) override {
    ZR_API_remove_Out out;
    out.error = write("remove", in.object.string(),
                      std::string(in.object.string()) + " " + in.parent.string() + " " +
                          std::to_string(in.options));
    return out;
  }
  ZR_API_link_Out link(const ZR_API_link_In& in) override {
    ZR_API_link_Out out;
    out.error = write("link", in.object.string(),
                      std::string(in.object.string()) + " " + in.destination.string());
    return out;
  }
  ZR_API_insert_Out insert(const ZR_API_insert_In& in) override {
    ZR_API_insert_Out out;
    out.error =
        write("insert", firstValue(in.object, "GOid"),
              flat(in.parameters) + " | " + flat(in.object) + " " + std::to_string(in.options));
    if (!out.error.error()) {
      char id[32];
      snprintf(id, sizeof id, "0x0000002a 0x%08x", nextId++);
      out.object = in.object;
      out.object.remove(ZR_API_String("GOid"));
      out.object.insert(ZR_API_Attribute(ZR_API_String("GOid"), ZR_API_String(id)));
    }
    return out;
  }
  ZR_API_replace_Out replace(const ZR_API_replace_In& in) override {
    ZR_API_replace_Out out;
    out.error = write("replace", in.object.string(),
                      std::string(in.object.string()) + " | " + flat(in.attributes) + " " +
                          std::to_string(in.options));
    return out;
  }
  ZR_API_removeVersion_Out removeVersion(const ZR_API_removeVersion_In& in) override {
    ZR_API_removeVersion_Out out;
    out.error = write("removeVersion", in.object.string(),
                      std::string(in.object.string()) + " " + in.version.string() + " " +
                          std::to_string(in.options));
    return out;
  }

 private:
  ZR_API_Error write(const char* op, const std::string& id, const std::string& line) {
    const std::string call = std::string(op) + " " + line;
    calls.push_back(call);
    writes.push_back(call);
    const std::string key = std::string(op) + " " + id;
    if (deniedWrites.count(key)) return failure(1);
    if (failingWrites.count(key)) return failure(8);
    return ZR_API_Error();
  }
};

// The manager with its name map in view.
class RestoreManager : public ZRXRestoreConfManager {
 public:
  using ZRXRestoreConfManager::ZRXRestoreConfManager;
  std::map<RString, RString>& nameMap() { return nameMap_; }
};

// A manager (the restore manager unless another is named; make builds it)
// over a RestoreApi of server 0x2a (42), generation 2.40, its temporary
// files under a directory of the test's own, reporting to a ListingCallback
// (errors abort unless the test says otherwise).
template <class Manager>
struct ManagerSetup {
  TempDir dir;
  EnvScope tmpdir{"TMPDIR", dir.path().c_str()};
  RestoreApi api;
  ListingCallback callback;
  std::unique_ptr<Manager> manager;

  explicit ManagerSetup(const char* version = "kvserver 2.40") {
    api.status = obj({{"Version", version}, {"Sid", "0x0000002a"}});
    manager.reset(make(&api, TransparentIOPtr(new MemoryIO), &callback));
    api.calls.clear();
  }
  static Manager* make(ZR_API* api, const TransparentIOPtr& input, ZR_API_APPS_Callback* cb) {
    return new Manager(api, input, "", nullptr, cb);
  }
};
typedef ManagerSetup<RestoreManager> RestoreSetup;

// The link map or OID map as "from -> to" lines.
inline std::string mapText(const ZRXParseManager::GOidMap& map) {
  std::string out;
  for (const auto& e : map)
    out += zrtest::str(e.first.toString()) + " -> " + zrtest::str(e.second.toString()) + "\n";
  return out;
}

// A version history of records given as text.
inline ZRXObjectPtr historyOf(const std::vector<std::string>& records) {
  ZRXObjectPtr h(new ZRXObject);
  for (const std::string& r : records) h->addVersion(new ZRXVersion(RString(r.c_str())));
  return h;
}

// The "ZR_Version" values of a history, "-" for a record without one.
inline std::string versionsOf(const ZRXObjectPtr& h) {
  std::string out;
  for (int32_t i = 0; h.ptr() != nullptr && i < h->versions().count(); ++i) {
    const ZRXAttribute* v = h->versions()[i]->attribute("ZR_Version");
    out += std::string(i ? " " : "") + (v ? zrtest::str(v->value()) : "-");
  }
  return out;
}

}  // namespace zrtest

#endif
