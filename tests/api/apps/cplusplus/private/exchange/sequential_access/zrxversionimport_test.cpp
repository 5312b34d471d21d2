// The operations that carry out a version's import decision, called one by
// one on a version callback over a recording API and a test manager: the
// name conflict handlers, ignoreVersion, the insert and link operations and
// the replace operations. Each API call is checked with the fields that the
// operation fills (identifiers, version, comment, parameters, options word
// for an older and a current server, content), together with the OID map,
// the name list, the queued source anchors, the version history and the
// reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversioncallback.h"
#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/object_private.h"
#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/fakeapi.h"
#include "kit/memio.h"
#include "kit/strings.h"
#include "testmanager.h"
#include "tmprecords.h"

namespace {

using zrtest::obj;
using zrtest::TmpRecord;

// Expected and recorded calls, reasons and listings are kept as lines in order, so every EXPECT_EQ
// on Lines also checks the order of the calls.
typedef std::vector<std::string> Lines;

// The object's attribute lines joined by ";".
std::string flat(const ZR_API_Object& o) {
  // The attribute record holds one "key=value" line per attribute; turning each newline into ";"
  // makes a parameters record "Parent=X\n" read "Parent=X;", which is why the expected call lines
  // end in ";".
  std::string s = zrtest::str(o.private_().attributes().toRecord());
  for (char& c : s)
    if (c == '\n') c = ';';
  return s;
}

// An absent key gives the empty string, so the tests treat a missing attribute and an empty one
// alike.
std::string valueOf(const ZR_API_Object& o, const char* key) {
  ZR_API_String v;
  return o.value(ZR_API_String(key), v) ? std::string(v.string()) : std::string();
}

// An object from (key, value) pairs; a key given twice gets both values.
ZR_API_Object object(std::vector<std::pair<const char*, const char*>> pairs) {
  // Pairs are inserted in the order given, so {{"Name", "n1"}, {"Name", "n2"}} yields one Name
  // attribute whose values list as "n1 n2".
  ZR_API_Object o;
  for (const auto& p : pairs)
    o.insert(ZR_API_Attribute(ZR_API_String(p.first), ZR_API_String(p.second)));
  return o;
}

// Each word becomes the low half of an anchor GOid in the file's id space: word 0x31 reads back as
// "0xff000001 0x00000031" in the queued and mapped lines below.
ZR_API_ObjectArray anchors(const char* kind, std::vector<uint32_t> words) {
  ZR_API_ObjectArray a;
  for (uint32_t w : words)
    a.insert(
        object({{"GOid", zrtest::str(GOid(w, 0xff000001).toString()).c_str()}, {"TAnchor", kind}}));
  return a;
}

// Records every call as one line with the fields the operations fill;
// "op identifier" in failing makes a call fail (insert: the GOid of the
// object inserted). insert, insertVersion and replaceVersion answer the
// object sent with a new GOid of server 0x2a (object parts from 0x100 on);
// replace answers it with the replaced GOid; checkIn sets the version of
// the stored object that object() then reads.
class VersionApi : public zrtest::FakeApi {
 public:
  // Each call that goes through line() appends one entry here. checkIn appends an empty object,
  // which the birthplace check in the insert test skips by its zero count.
  std::vector<ZR_API_Object> sent;  // the object of each writing call
  // The low word of the next GOid that stored() hands out. In each Ops the first object stored is
  // 0x100 and later ones are 0x101, 0x102 and so on, which is why anchors inserted after a
  // document map to 0x101 and 0x102.
  uint32_t next = 0x100;

  // Failure is keyed by the GOid of the object sent, so a case can fail one anchor's insert, such
  // as "insert 0xff000001 0x00000043", and let the document's own insert succeed.
  ZR_API_insert_Out insert(const ZR_API_insert_In& in) override {
    ZR_API_insert_Out out;
    const std::string id = valueOf(in.object, "GOid");
    line("insert " + id, in.options, in.parameters, "", in.content, in.object);
    // On failure out.object stays empty and next is not advanced, so the callback gets no new GOid
    // and later ids keep their numbers.
    if (!fails("insert " + id, &out.error)) out.object = stored(in.object, "");
    return out;
  }
  // checkIn records its comment but no parameters, content or object. On success it writes the
  // checked-in version into the stored object, which a later object() read then returns.
  ZR_API_checkIn_Out checkIn(const ZR_API_checkIn_In& in) override {
    const std::string id = in.object.string();
    line("checkIn " + id + " " + in.version.string(), in.options, ZR_API_Object(),
         in.comment.string(), ZR_API_Content(), ZR_API_Object());
    ZR_API_checkIn_Out out;
    if (!fails("checkIn " + id, &out.error))
      objects[id].insert(ZR_API_Attribute(ZR_API_String("ZR_Version"), in.version));
    return out;
  }
  // The head carries the version string exactly as sent, so an experimental version shows as
  // "ZR_VERSION_EXPERIMENTAL" here while stored() records it as "experimental" for the history.
  ZR_API_insertVersion_Out insertVersion(const ZR_API_insertVersion_In& in) override {
    const std::string id = in.object.string();
    line("insertVersion " + id + " " + in.version.string(), in.options, in.parameters,
         in.comment.string(), in.content, in.attributes);
    ZR_API_insertVersion_Out out;
    if (!fails("insertVersion " + id, &out.error))
      out.object = stored(in.attributes, in.version.string());
    return out;
  }
  // Unlike insertVersion, no comment is recorded, so replaceVersion lines never carry "comment=".
  ZR_API_replaceVersion_Out replaceVersion(const ZR_API_replaceVersion_In& in) override {
    const std::string id = in.object.string();
    line("replaceVersion " + id + " " + in.version.string(), in.options, in.parameters, "",
         in.content, in.attributes);
    ZR_API_replaceVersion_Out out;
    if (!fails("replaceVersion " + id, &out.error))
      out.object = stored(in.attributes, in.version.string());
    return out;
  }
  // The answer keeps the attributes sent but forces the GOid to the replaced id, and stored() is
  // not used. The OID map therefore points the exported id at kTarget and the counter does not
  // move.
  ZR_API_replace_Out replace(const ZR_API_replace_In& in) override {
    const std::string id = in.object.string();
    line("replace " + id, in.options, in.parameters, "", in.content, in.attributes);
    ZR_API_replace_Out out;
    if (!fails("replace " + id, &out.error)) {
      out.object = in.attributes;
      out.object.remove(ZR_API_String("GOid"));
      out.object.insert(ZR_API_Attribute(ZR_API_String("GOid"), in.object));
    }
    return out;
  }
  // linkVersion and remove append to calls directly instead of through line(), so they add nothing
  // to sent and are left out of the birthplace check.
  ZR_API_linkVersion_Out linkVersion(const ZR_API_linkVersion_In& in) override {
    const std::string id = in.object.string();
    calls.push_back("linkVersion " + id + " " + in.destination.string() + " " +
                    in.version.string());
    ZR_API_linkVersion_Out out;
    // Only the error in out tells the caller about a failure; the call is recorded either way, so
    // a failing link still appears as the last call line.
    fails("linkVersion " + id, &out.error);
    return out;
  }
  // " from parent" is added only when a parent is given. This tells a document taken out of the
  // holding collection ("remove doc from zr_temporary_objects o=0") from an anchor removal
  // ("remove id o=0").
  ZR_API_remove_Out remove(const ZR_API_remove_In& in) override {
    const std::string id = in.object.string();
    const std::string parent = in.parent.string();
    calls.push_back("remove " + id + (parent.empty() ? "" : " from " + parent) +
                    " o=" + std::to_string(in.options));
    ZR_API_remove_Out out;
    fails("remove " + id, &out.error);
    return out;
  }

 private:
  // A failure built here lists as "1/8" in the callback's errors, which is why every failing case
  // expects "1/8" before the operation's own reason.
  bool fails(const std::string& key, ZR_API_Error* error) {
    if (!failing.count(key)) return false;
    *error = failure(8);
    return true;
  }
  // "0x0000002a 0x%08x" is 21 characters plus the terminator, so any 32-bit counter value fits the
  // 32-byte buffer.
  ZR_API_Object stored(const ZR_API_Object& o, const std::string& version) {
    char goid[32];
    snprintf(goid, sizeof(goid), "0x0000002a 0x%08x", next++);
    ZR_API_Object back = o;
    back.remove(ZR_API_String("GOid"));
    back.insert(ZR_API_Attribute(ZR_API_String("GOid"), ZR_API_String(goid)));
    // insert passes an empty version, so an inserted object keeps its own ZR_Version. The version
    // calls overwrite it with the number they were sent.
    if (!version.empty()) {
      back.remove(ZR_API_String("ZR_Version"));
      back.insert(ZR_API_Attribute(
          ZR_API_String("ZR_Version"),
          ZR_API_String(version == "ZR_VERSION_EXPERIMENTAL" ? "experimental" : version.c_str())));
    }
    // The stored copy is keyed by the new GOid, so a following checkIn or object() call on that id
    // finds it.
    objects[goid] = back;
    return back;
  }
  // The line is built as head, " o=" and the options word, then " comment=", the flattened
  // parameters and " content=", each part only when present. Expected lines must follow that
  // order.
  void line(const std::string& head, int32_t options, const ZR_API_Object& parameters,
            const std::string& comment, const ZR_API_Content& content, const ZR_API_Object& o) {
    std::string l = head + " o=" + std::to_string(options);
    if (!comment.empty()) l += " comment=" + comment;
    if (parameters.count() > 0) l += " " + flat(parameters);
    ZR_API_Content c = content;
    // A default ZR_API_Content has no implementation, and an empty one has length 0. In both cases
    // nothing is read, so cases without content expect no " content=" part.
    if (c.impl_()->impl().ptr() != nullptr && c.length() > 0) {
      std::string bytes(static_cast<size_t>(c.length()), '\0');
      // The buffer is trimmed to the count read; a negative result is clamped to 0, which leaves
      // an empty string instead of a huge resize.
      bytes.resize(static_cast<size_t>(std::max(0, c.read(&bytes[0], c.length()))));
      l += " content=" + bytes;
    }
    calls.push_back(l);
    sent.push_back(o);
  }
};

// The test manager with observable birthplaces ("ZR_BirthPlaceID" = "here"
// on every object given) and a scripted handleAnchors.
class OpsManager : public zrtest::TestManager {
 public:
  using TestManager::TestManager;
  // The value handleAnchors returns. The replace test sets it to false to get reason 14.
  bool anchorsAnswer = true;
  // The attribute is inserted on every object given, so anything that went through the birthplace
  // step carries "here". Both the sent-object check and queued() look for that value.
  bool setBirthPlace(ZR_API_Object& o) override {
    o.insert(ZR_API_Attribute(ZR_API_String("ZR_BirthPlaceID"), ZR_API_String("here")));
    return true;
  }
  // Only the two ids are recorded and o is left unchanged, so the replace tests can see which
  // server object the version was compared with.
  bool setBirthPlaceIfMoved(ZR_API_Object& o, const ZR_API_Object& other) override {
    calls.push_back("setBirthPlaceIfMoved " + idOf(o) + " " + idOf(other));
    return true;
  }
  // Records the source and destination counts, such as "1 2", and returns the scripted answer
  // without touching the anchors.
  bool handleAnchors(ZR_API_Object& o, ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest) override {
    calls.push_back("handleAnchors " + idOf(o) + " " + std::to_string(src.count()) + " " +
                    std::to_string(dest.count()));
    return anchorsAnswer;
  }
};

// This is GOid(0x10, 0xff000001), the exported id that the callback in Ops is built for.
const char* const kExported = "0xff000001 0x00000010";    // the version in the file
const char* const kParent = "0xff000001 0x00000002";      // its parent there ...
// The Ops constructor maps kParent to this id, which is why every expected OID map starts with the
// parent's entry.
const char* const kParentHere = "0x0000002a 0x00000002";  // ... mapped here

// One version callback over the recording API, for an older or a current
// server; the parent is mapped, the history starts empty.
struct Ops {
  // Members are built in declaration order and destroyed in reverse, so TMPDIR points at this
  // directory before the manager and callback exist and stays set until after they are gone.
  zrtest::TempDir dir;
  zrtest::EnvScope tmpdir{"TMPDIR", dir.path().c_str()};
  VersionApi api;
  zrtest::ListingCallback callback;
  std::unique_ptr<OpsManager> manager;
  ZRXSequentialParser parser;
  // The history object is shared with the callback, so historyLines() sees the records the
  // operations add or replace.
  ZRXObjectPtr history = new ZRXObject;
  SmartPtr<ZRXVersionCallback> cb;

  // The status text "kvserver 2.39" makes the manager report an older server and "2.40" a current
  // one, and the expectation checks that reading right away.
  explicit Ops(bool oldServer = false, bool content = true) {
    api.status = obj({{"Version", oldServer ? "kvserver 2.39" : "kvserver 2.40"}, {"Sid", "2a"}});
    manager.reset(new OpsManager(&api, TransparentIOPtr(new zrtest::MemoryIO), &callback));
    EXPECT_EQ(manager->oldServer(), oldServer);
    // Clearing the calls here leaves only the calls made by the operation under test.
    api.calls.clear();
    // The last argument is the content flag; the replace test passes false for it to check that no
    // replace is sent without content.
    cb = new ZRXVersionCallback(&parser, manager.get(), ZRXObjectPtr(), history,
                                GOid(0x10, 0xff000001), 1, 0, ZRXVersionCallback::TagAttributes(),
                                content);
    GOid parent;
    parent.fromString(kParent);
    // GOid(2, 0x2a) prints as kParentHere, matching the "kParent -> kParentHere" line the tests
    // expect.
    manager->addToOidMap(parent, GOid(2, 0x2a));
  }
  // A version record of the history ("GOid" and "ZR_Version").
  void record(const char* goid, const char* version) {
    // Each record holds only "GOid" and "ZR_Version", which is all the version lookups and name
    // handlers read from the history in these tests.
    history->addVersion(
        new ZRXVersion(rstring("GOid=" + std::string(goid) + "\nZR_Version=" + version + "\n")));
  }
  static RString rstring(const std::string& s) { return zrtest::rstring(s); }
  // One line per record in history order, "<GOid> <version>". A record without ZR_Version leaves
  // an empty version after the space.
  Lines historyLines() const {
    Lines out;
    for (int32_t i = 0; i < history->versions().count(); ++i) {
      const ZRXAttribute* v = history->versions()[i]->attribute("ZR_Version");
      out.push_back(zrtest::str(history->versions()[i]->attribute("GOid")->value()) + " " +
                    (v != nullptr ? zrtest::str(v->value()) : std::string()));
    }
    return out;
  }
  // The OID map as "exported -> here" lines.
  Lines oidMap() const {
    Lines out;
    for (const auto& e : manager->oidMap())
      out.push_back(zrtest::str(e.first.toString()) + " -> " + zrtest::str(e.second.toString()));
    return out;
  }
  // The objects of the name list as their GOid and Name values.
  Lines nameList() const {
    Lines out;
    ZR_API_Object o;
    // object(i, o) returns false past the last entry, which ends the loop.
    for (int i = 0; manager->noNameObjects().object(i, o); ++i) {
      ZR_API_Attribute names;
      std::string l = valueOf(o, "GOid");
      // Every Name value is listed, so a deferred document shows as "0x0000002a 0x00000100 n1 n2",
      // with all the names that insertNames is to give back.
      if (o.attribute_by_key(ZR_API_String("Name"), names))
        for (int j = 0; j < names.values().count(); ++j) {
          ZR_API_String n;
          names.values().string(j, n);
          l += std::string(" ") + n.string();
        }
      out.push_back(l);
    }
    return out;
  }
  // Temporary file 1, finished and read back: per anchor its GOid,
  // "ZR_DocID" and "ZR_AccessMode" (or "-"), and whether it lacks its
  // birthplace.
  Lines queued() {
    // The temporary file is finished before it is read back. This is done in every case, including
    // cases that queued nothing.
    EXPECT_TRUE(manager->closeSrcAnchorsToInsert());
    std::vector<TmpRecord> records;
    EXPECT_TRUE(
        zrtest::readTmpRecords(zrtest::str(manager->srcAnchorsToInsert().fileName()), &records));
    Lines out;
    for (const TmpRecord& r : records) {
      // The access mode defaults to "-". Anchors queued by insertDocument expect "-", while those
      // queued for versions expect "VersionControl".
      std::string goid, doc, mode = "-";
      bool born = false;
      for (const auto& a : r) {
        if (a.first == "GOid") goid = a.second;
        if (a.first == "ZR_DocID") doc = a.second;
        if (a.first == "ZR_AccessMode") mode = a.second;
        // An anchor without the "here" birthplace gets a " (no birthplace)" suffix, so any
        // expected queued line fails to match it.
        born = born || (a.first == "ZR_BirthPlaceID" && a.second == "here");
      }
      out.push_back(goid + " " + doc + " " + mode + (born ? "" : " (no birthplace)"));
    }
    return out;
  }
};

// All Name values joined by single spaces; an object without the attribute gives the empty string.
std::string names(const ZR_API_Object& o) {
  ZR_API_Attribute a;
  std::string out;
  if (o.attribute_by_key(ZR_API_String("Name"), a))
    for (int i = 0; i < a.values().count(); ++i) {
      ZR_API_String v;
      a.values().string(i, v);
      out += (i ? " " : "") + std::string(v.string());
    }
  return out;
}

// The set's entries joined by single spaces in the set's own order.
std::string joined(const RStringSet& set) {
  std::string out;
  for (int32_t i = 0; i < set.count(); ++i) out += (i ? " " : "") + zrtest::str(set[i]);
  return out;
}

// The four handlers: which names stay, which are taken out into the set,
// which are dropped; the map is empty afterwards in every case.
TEST(ZRXNameConflictTest, EachHandlerSortsTheNamesByItsRule) {
  // Each value selects one of the four handlers on the callback.
  enum Handler { kInsert, kReplace, kInsertVersion, kReplaceVersion };
  struct Case {
    const char* what;
    Handler handler;
    std::vector<std::pair<const char*, const char*>> attributes;
    // The map entries are written into the manager's name map before the handler runs, each name
    // pointing at the id of the object that holds it.
    std::vector<std::pair<const char*, const char*>> map;  // name -> holder
    std::string kept, takenOut;
  };
  // This id is the GOid of the server object passed to the replace handler, so a name it holds
  // counts as the object's own.
  const char* const self = "0x0000002a 0x00000044";   // the replaced object
  // older and same are put in the history as versions 1.0 and 1.1, so names they hold belong to
  // other versions of the same document.
  const char* const older = "0x0000002a 0x00000051";  // version 1.0 in the history
  const char* const same = "0x0000002a 0x00000052";   // version 1.1 in the history
  const char* const other = "0x0000002a 0x00000099";  // an unrelated object
  // Worked case: the temporary name joins the low word of the version's GOid (0x0000002b) and the
  // low word of the parent's GOid (0x00000002). A GOid that does not parse gives 0x00000000 in its
  // place.
  const std::vector<Case> cases = {
      {"insert: the held name goes, the free one stays",
       kInsert,
       {{"GOid", kExported}, {"Name", "alpha"}, {"Name", "beta"}},
       {{"alpha", other}},
       "beta",
       "alpha"},
      {"insert: a collection left without names gets the temporary name",
       kInsert,
       {{"GOid", "0xff000001 0x0000002b"}, {"DocumentType", "collection"}, {"Name", "c"}},
       {{"c", other}},
       "zr_tmp_name_0x0000002b_0x00000002",
       "c"},
      {"insert: a malformed GOid counts as zero",
       kInsert,
       {{"GOid", "0x2b"}, {"DocumentType", "collection"}, {"Name", "c"}},
       {{"c", other}},
       "zr_tmp_name_0x00000000_0x00000002",
       "c"},
      {"insert: a document left without names gets none",
       kInsert,
       {{"GOid", kExported}, {"DocumentType", "Generic"}, {"Name", "d"}},
       {{"d", other}},
       "",
       "d"},
      {"insert: a nameless collection gets no temporary name",
       kInsert,
       {{"GOid", kExported}, {"DocumentType", "collection"}},
       {{"x", other}},
       "",
       ""},
      {"replace: its own name stays, another's goes",
       kReplace,
       {{"Name", "mine"}, {"Name", "theirs"}, {"Name", "free"}},
       {{"mine", self}, {"theirs", other}},
       "free mine",
       "theirs"},
      {"replace: a collection left without names keeps the ones it has",
       kReplace,
       {{"DocumentType", "collection"}, {"Name", "c"}},
       {{"c", other}},
       "present",
       "c"},
      {"replace: a document left without names has none",
       kReplace,
       {{"DocumentType", "Generic"}, {"Name", "d"}},
       {{"d", other}},
       "",
       "d"},
      {"insert version: a name of another version is dropped",
       kInsertVersion,
       {{"Name", "v"}, {"Name", "w"}, {"Name", "z"}},
       {{"v", older}, {"w", other}},
       "z",
       "w"},
      {"replace version: the replaced version's own name stays",
       kReplaceVersion,
       {{"ZR_Version", "1.1"}, {"Name", "a"}, {"Name", "b"}, {"Name", "c"}},
       {{"a", same}, {"b", older}, {"c", other}},
       "a",
       "c"},
  };
  // Each case gets a fresh Ops with the same two history records, so no name map or name set
  // carries over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ops e;
    e.record(older, "1.0");
    e.record(same, "1.1");
    for (const auto& m : c.map) e.manager->nameMap()[m.first] = m.second;
    ZR_API_Object o = object(c.attributes);
    RStringSet set;
    switch (c.handler) {
      case kInsert:
        // The insert handler receives the parent as the file names it (kParent); the parent's low
        // word is what ends up in the temporary name.
        e.cb->handleInsertConflict(o, object({{"GOid", kParent}}), set);
        break;
      case kReplace:
        // The server object carries the name "present", which the collection case keeps when all
        // of the version's names are taken out.
        e.cb->handleReplaceConflict(o, object({{"GOid", self}, {"Name", "present"}}), set);
        break;
      case kInsertVersion:
        e.cb->handleInsertVersionConflict(o, set);
        break;
      case kReplaceVersion:
        e.cb->handleReplaceVersionConflict(o, set);
        break;
    }
    EXPECT_EQ(names(o), c.kept);
    EXPECT_EQ(joined(set), c.takenOut);
    // Every handler empties the name map, even when a name stayed or was dropped.
    EXPECT_TRUE(e.manager->nameMap().empty());
  }
}

// The handlers' trace lines (their topics and the global verbose flag on),
// in order: the replace-version handler writes two of its lines under the
// insert-version handler's name.
TEST(ZRXNameConflictTest, TraceLines) {
  struct Case {
    const char* what;
    std::function<void(Ops&, RStringSet&)> run;
    Lines lines;
  };
  // The replace-version handler's own prefix. Its expected lines include two lines under the
  // insert-version prefix, as the comment above the test states.
  const std::string rv = "ZRXVersionCallback::handleReplaceVersionConflict()";
  const std::string iv = "ZRXVersionCallback::handleInsertVersionConflict()";
  // In the first case, name a (held by version 1.1, the one replaced) gets the extra "It is the
  // same version" line, b (held by 1.0) does not, and c (held by another object) gets no history
  // line at all.
  const std::vector<Case> cases = {
      {"replace version: the same version, another version, another object",
       [](Ops& e, RStringSet& set) {
         ZR_API_Object o =
             object({{"ZR_Version", "1.1"}, {"Name", "a"}, {"Name", "b"}, {"Name", "c"}});
         e.manager->nameMap()["a"] = "0x0000002a 0x00000052";
         e.manager->nameMap()["b"] = "0x0000002a 0x00000051";
         e.manager->nameMap()["c"] = "0x0000002a 0x00000099";
         e.cb->handleReplaceVersionConflict(o, set);
       },
       {rv, rv + ": handle name: a", rv + ": Name attribute in tmp name map",
        iv + ": Name exists in current version history", iv + ": It is the same version",
        rv + ": handle name: b", rv + ": Name attribute in tmp name map",
        iv + ": Name exists in current version history", rv + ": handle name: c",
        rv + ": Name attribute in tmp name map"}},
      {"insert version: another version, another object",
       [](Ops& e, RStringSet& set) {
         ZR_API_Object o = object({{"Name", "v"}, {"Name", "w"}});
         e.manager->nameMap()["v"] = "0x0000002a 0x00000051";
         e.manager->nameMap()["w"] = "0x0000002a 0x00000099";
         e.cb->handleInsertVersionConflict(o, set);
       },
       {iv, iv + ": handle name: v", iv + ": in tmp_name_map_ found",
        iv + ": name exists in current version history", iv + ": handle name: w",
        iv + ": in tmp_name_map_ found"}},
      {"insert: a collection left without names",
       [](Ops& e, RStringSet& set) {
         ZR_API_Object o = object({{"DocumentType", "collection"}, {"Name", "c"}});
         e.manager->nameMap()["c"] = "0x0000002a 0x00000099";
         e.cb->handleInsertConflict(o, object({{"GOid", kParent}}), set);
       },
       {"ZRXVersionCallback::handleInsertConflict()",
        "ZRXVersionCallback::handleInsertConflict(): Collection without name",
        "ZRXVersionCallback::handleInsertConflict(): Add temporary name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ops e;
    e.record("0x0000002a 0x00000051", "1.0");
    e.record("0x0000002a 0x00000052", "1.1");
    RStringSet set;
    std::string log;
    {
      // The global flag and the topics are set only around the run and restored afterwards, so
      // other tests print no trace lines.
      const int32_t flag = verbose_flag;
      verbose_flag = 1;
      Verbose::instance()->setTopics("DEB_ZRX DEB_ZRX_NAME");
      // The capture lives inside this block, so it has ended before the topics and the flag are
      // reset.
      zrtest::StderrCapture capture;
      c.run(e, set);
      log = capture.text();
      Verbose::instance()->setTopics("");
      verbose_flag = flag;
    }
    Lines lines;
    // The istringstream holds its own copy of the text, so reusing log as the line buffer does not
    // disturb the reading.
    for (std::istringstream in(log); std::getline(in, log);) lines.push_back(log);
    EXPECT_EQ(lines, c.lines);
  }
}

// ignoreVersion: the server's record of the version named by "ZR_Version"
// is asked for its source anchors; the file's are queued only when it has
// none.
TEST(ZRXIgnoreVersionTest, QueuesTheFilesSourceAnchorsOnlyWhenTheServerHasNone) {
  struct Case {
    const char* what;
    const char* version;
    bool serverHasAnchors;
    int fileAnchors;
    bool srcAnchorsFails;
    bool result;
    Lines calls, queued, errors;
  };
  const char* const v21 = "0x0000002a 0x00000021";
  // The number is read as integers with a leading zero taken as octal: "010.1" becomes major 8 and
  // finds the "8.1" record (0x81), and "experimental" finds the experimental record.
  const std::vector<Case> cases = {
      {"2.1: three queued in file order",
       "2.1",
       false,
       3,
       false,
       true,
       {"srcAnchors 0x0000002a 0x00000021"},
       {"0xff000001 0x00000031 0x0000002a 0x00000021 VersionControl",
        "0xff000001 0x00000032 0x0000002a 0x00000021 VersionControl",
        "0xff000001 0x00000033 0x0000002a 0x00000021 VersionControl"},
       {}},
      {"experimental is -1.-1",
       "experimental",
       false,
       1,
       false,
       true,
       {"srcAnchors 0x0000002a 0x000000ee"},
       {"0xff000001 0x00000031 0x0000002a 0x000000ee VersionControl"},
       {}},
      {"010.1 is major 8",
       "010.1",
       false,
       0,
       false,
       true,
       {"srcAnchors 0x0000002a 0x00000081"},
       {},
       {}},
      {"the server has anchors: none queued",
       "2.1",
       true,
       2,
       false,
       true,
       {"srcAnchors 0x0000002a 0x00000021"},
       {},
       {}},
      {"no such version: no call", "3.0", false, 1, false, false, {}, {}, {}},
      {"the server's answer fails",
       "2.1",
       false,
       1,
       true,
       false,
       {"srcAnchors 0x0000002a 0x00000021"},
       {},
       {"1/8", "30012/15"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ops e;
    // The history records in the order 1.2, 2.1, experimental and 8.1. Only the matching record's
    // id is sent to srcAnchors, so the call line shows which one was found.
    e.record("0x0000002a 0x00000012", "1.2");
    e.record(v21, "2.1");
    e.record("0x0000002a 0x000000ee", "experimental");
    e.record("0x0000002a 0x00000081", "8.1");
    // With an anchor already on the server's 2.1 record, the file's two source anchors are not
    // queued, though the call still succeeds.
    if (c.serverHasAnchors) e.api.srcAnchorsOf[v21] = {obj({{"GOid", "0x0000002a 0x00000077"}})};
    // The failing key names the 2.1 record, so the query is recorded and then fails. Its expected
    // reasons are "1/8" and "30012/15", with nothing queued.
    if (c.srcAnchorsFails) e.api.failing.insert(std::string("srcAnchors ") + v21);
    ZR_API_Object version = object({{"GOid", kExported}, {"ZR_Version", c.version}});
    std::vector<uint32_t> words;
    // Source anchor words run 0x31, 0x32 and up. A queued line pairs each one with the found
    // record's id as ZR_DocID and "VersionControl".
    for (int i = 0; i < c.fileAnchors; ++i) words.push_back(0x31 + uint32_t(i));
    // The single destination anchor appears in no expectation: ignoreVersion neither inserts nor
    // queues it.
    ZR_API_ObjectArray src = anchors("Src", words), dest = anchors("Dest", {0x41});
    EXPECT_EQ(e.cb->ignoreVersion(version, src, dest), c.result);
    EXPECT_EQ(e.api.calls, c.calls);
    EXPECT_EQ(e.queued(), c.queued);
    EXPECT_EQ(e.callback.errors(), c.errors);
  }
}

// The version of the file that the insert tests import: a local document
// with two names, version 1.0 and a comment.
ZR_API_Object fileVersion(const char* version = "1.0", const char* comment = "first") {
  // The two Name values, n1 and n2, are the names the name-step cases hold, drop or defer.
  ZR_API_Object v = object({{"GOid", kExported},
                            {"DocumentType", "Generic"},
                            {"Path", "/x"},
                            {"Name", "n1"},
                            {"Name", "n2"}});
  // Only the first character is tested, so passing "" leaves out ZR_Version or ZR_VersionComment
  // altogether; the edge cases use this for a version without a number.
  if (*version) v.insert(ZR_API_Attribute(ZR_API_String("ZR_Version"), ZR_API_String(version)));
  if (*comment)
    v.insert(ZR_API_Attribute(ZR_API_String("ZR_VersionComment"), ZR_API_String(comment)));
  return v;
}

// Five bytes that show as "content=hello" in the recorded line.
ZR_API_Content hello() { return ZR_API_Content(ZR_API_String("hello")); }

// Picks the options word expected for the server kind: o(old, 4, 12) gives "o=4" on 2.39 and
// "o=12" on 2.40.
std::string o(bool old, int oldWord, int word) {
  return "o=" + std::to_string(old ? oldWord : word);
}

// Each insert and link operation, call by call, on an older server (2.39)
// and a current one: the options words differ, nothing else does.
TEST(ZRXInsertTest, EachOperationsCallsOnOlderAndCurrentServers) {
  // The cases are rebuilt for each server kind because their expected call lines embed the options
  // word for that kind.
  for (bool old : {true, false}) {
    struct Case {
      const char* what;
      std::function<bool(Ops&)> run;
      Lines calls, shown, oidMap, queued, history;
    };
    // The first GOid the recording API stores, which the inserted document always gets in these
    // cases.
    const std::string doc = "0x0000002a 0x00000100";  // the first object stored
    const std::string parentMap = std::string(kParent) + " -> " + kParentHere;
    const std::string docMap = std::string(kExported) + " -> " + doc;
    // insertObject sends the mapped parent as a parameter, shown as "Parent=" plus kParentHere,
    // and adds the exported id with its new id to the map.
    const std::vector<Case> cases = {
        {"insertObject",
         [](Ops& e) {
           ZR_API_Object parent = object({{"GOid", kParent}}), v = fileVersion();
           return e.cb->insertObject(parent, v, true);
         },
         {"insert " + std::string(kExported) + " " + o(old, 0, 8) + " Parent=" + kParentHere + ";"},
         {"30012/40"},
         {parentMap, docMap},
         {},
         {}},
        {"insertDocument: destination anchors inserted, source anchors queued",
         [](Ops& e) {
           // insertDocument sends the document with its content and then each destination anchor
           // with "Doc=" the new id; those anchors map to 0x101 and 0x102, while the source anchor
           // is queued with that same id.
           ZR_API_Object parent = object({{"GOid", kParent}}), v = fileVersion(), result;
           ZR_API_ObjectArray src = anchors("Src", {0x31}), dest = anchors("Dest", {0x41, 0x42});
           ZR_API_Content content = hello();
           return e.cb->insertDocument(parent, v, src, dest, content, result, true, false) &&
                  valueOf(result, "GOid") == "0x0000002a 0x00000100";
         },
         {"insert " + std::string(kExported) + " " + o(old, 4, 12) + " Parent=" + kParentHere +
              "; content=hello",
          "insert 0xff000001 0x00000041 " + o(old, 0, 8) + " Doc=" + doc + ";",
          "insert 0xff000001 0x00000042 " + o(old, 0, 8) + " Doc=" + doc + ";"},
         {"30012/40"},
         {parentMap, docMap, "0xff000001 0x00000041 -> 0x0000002a 0x00000101",
          "0xff000001 0x00000042 -> 0x0000002a 0x00000102"},
         {"0xff000001 0x00000031 " + doc + " -"},
         {}},
        {"insertInitialVersion: the history becomes the one version",
         [](Ops& e) {
           // These two earlier records are replaced by the single new one: the expected history is
           // just "doc 1.0".
           e.record("0x0000002a 0x00000050", "1.0");
           e.record("0x0000002a 0x00000051", "1.1");
           ZR_API_Object parent = object({{"GOid", kParent}}), v = fileVersion();
           ZR_API_ObjectArray src, dest;
           ZR_API_Content content = hello();
           return e.cb->insertInitialVersion(parent, v, src, dest, content, true);
         },
         {"insert " + std::string(kExported) + " " + o(old, 4, 12) + " Parent=" + kParentHere +
              "; content=hello",
          "checkIn " + doc + " 1.0 " + o(old, 2, 10) + " comment=first", "object " + doc},
         {"30012/42"},
         {parentMap, docMap},
         {},
         {doc + " 1.0"}},
        {"insertLinkInitialVersion: made in the holding collection, linked, taken out",
         [](Ops& e) {
           // The document is inserted into the collection named zr_temporary_objects, checked in
           // with o=2 on both servers, linked into the mapped parent as version 1.0 and removed
           // from the holding collection.
           ZR_API_Object parent = object({{"GOid", kParent}}), v = fileVersion();
           ZR_API_ObjectArray src = anchors("Src", {0x31}), dest;
           ZR_API_Content content = hello();
           return e.cb->insertLinkInitialVersion(parent, v, src, dest, content, true);
         },
         {"insert " + std::string(kExported) + " " + o(old, 4, 12) +
              " Parent=zr_temporary_objects; content=hello",
          "checkIn " + doc + " 1.0 o=2 comment=first", "object " + doc,
          "linkVersion " + doc + " " + kParentHere + " 1.0",
          "remove " + doc + " from zr_temporary_objects o=0"},
         {"30012/42", "30012/45"},
         {parentMap, docMap},
         {"0xff000001 0x00000031 " + doc + " VersionControl"},
         {doc + " 1.0"}},
        {"insertVersion: a further version of the history's document",
         [](Ops& e) {
           // The further version is sent against the history's document 0x50 rather than a new
           // object. The extra attribute goes along as a parameter, and the stored answer 0x100 is
           // appended to the history.
           e.record("0x0000002a 0x00000050", "1.0");
           ZR_API_Object v = fileVersion("1.1"), result;
           v.insert(ZR_API_Attribute(ZR_API_String("ZR_VersionOwner"), ZR_API_String("olga")));
           ZR_API_ObjectArray src = anchors("Src", {0x31}), dest = anchors("Dest", {0x41});
           ZR_API_Content content = hello();
           return e.cb->insertVersion(v, src, dest, content, result, true);
         },
         {"insertVersion 0x0000002a 0x00000050 1.1 " + o(old, 1, 3) +
              " comment=first ZR_VersionOwner=olga; content=hello",
          "insert 0xff000001 0x00000041 " + o(old, 0, 8) + " Doc=" + doc + ";"},
         {"30012/43 1.1..."},
         {parentMap, docMap, "0xff000001 0x00000041 -> 0x0000002a 0x00000101"},
         {"0xff000001 0x00000031 " + doc + " VersionControl"},
         {"0x0000002a 0x00000050 1.0", doc + " 1.1"}},
        {"linkVersion: the history's document into the mapped parent",
         [](Ops& e) {
           // linkVersion creates nothing: the only call links the history's document, the exported
           // id gets no map entry and the history is unchanged.
           e.record("0x0000002a 0x00000050", "1.0");
           ZR_API_Object parent = object({{"GOid", kParent}}), v = fileVersion();
           return e.cb->linkVersion(parent, v);
         },
         {"linkVersion 0x0000002a 0x00000050 " + std::string(kParentHere) + " 1.0"},
         {"30012/45"},
         {parentMap},
         {},
         {"0x0000002a 0x00000050 1.0"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (old ? " (2.39)" : " (2.40)"));
      Ops e(old);
      // Every case in this table succeeds; failing paths are in the tests that follow.
      EXPECT_TRUE(c.run(e));
      EXPECT_EQ(e.api.calls, c.calls);
      EXPECT_EQ(e.callback.shown(), c.shown);
      EXPECT_EQ(e.callback.errors(), Lines());
      EXPECT_EQ(e.oidMap(), c.oidMap);
      EXPECT_EQ(e.queued(), c.queued);
      EXPECT_EQ(e.historyLines(), c.history);
      // Every object and anchor sent got its birthplace.
      for (const ZR_API_Object& sent : e.api.sent) {
        if (sent.count() == 0) continue;
        EXPECT_EQ(valueOf(sent, "ZR_BirthPlaceID"), "here") << flat(sent);
      }
    }
  }
}

// The name step, the parent and the anchors of insertObject and
// insertDocument.
TEST(ZRXInsertTest, NamesParentsAndFailingCalls) {
  struct Case {
    const char* what;
    std::function<void(Ops&)> setUp;
    std::function<bool(Ops&)> run;
    bool result;
    Lines calls, errors;
    std::string namesSent;  // of the first object sent
    Lines nameList;
    // The parent's map entry made by Ops counts here, so 1 means nothing was added and 2 means
    // only the exported id was mapped.
    size_t oidEntries;  // the parent's counted
    size_t queued;
  };
  // Arguments are captured by value because the returned lambda runs after this factory has
  // returned.
  auto insertObject = [](bool withName, const char* parentName) {
    return [=](Ops& e) {
      ZR_API_Object parent = object({{"GOid", kParent}}), v = fileVersion();
      if (*parentName)
        parent.insert(ZR_API_Attribute(ZR_API_String("Name"), ZR_API_String(parentName)));
      return e.cb->insertObject(parent, v, withName);
    };
  };
  auto insertDocument = [](bool withName, const char* parentGoid, const char* parentName, int src,
                           int dest) {
    return [=](Ops& e) {
      ZR_API_Object parent = object({{"GOid", parentGoid}}), v = fileVersion(), result;
      if (*parentName)
        parent.insert(ZR_API_Attribute(ZR_API_String("Name"), ZR_API_String(parentName)));
      std::vector<uint32_t> s, d;
      for (int i = 0; i < src; ++i) s.push_back(0x31 + uint32_t(i));
      for (int i = 0; i < dest; ++i) d.push_back(0x41 + uint32_t(i));
      ZR_API_ObjectArray srcs = anchors("Src", s), dests = anchors("Dest", d);
      ZR_API_Content content = hello();
      return e.cb->insertDocument(parent, v, srcs, dests, content, result, withName, false);
    };
  };
  // An unrelated id holds n1, which makes n1 a taken name for the name step.
  auto holdN1 = [](Ops& e) { e.manager->nameMap()["n1"] = "0x0000002a 0x00000099"; };
  // Ops defaults to a current server, hence o=12 for a document insert.
  const std::string insertLine =
      "insert " + std::string(kExported) + " o=12 Parent=" + kParentHere + "; content=hello";
  // Without names, n1 is held back: only n2 is sent, and the new id waits in the name list with
  // both n1 and n2 for a later insertNames.
  const std::vector<Case> cases = {
      {"without names: the held name waits in the name list",
       holdN1,
       insertObject(false, ""),
       true,
       {"insert " + std::string(kExported) + " o=8 Parent=" + kParentHere + ";"},
       {},
       "n2",
       {"0x0000002a 0x00000100 n1 n2"},
       2,
       0},
      {"with names: all sent, nothing waits",
       holdN1,
       insertObject(true, ""),
       true,
       {"insert " + std::string(kExported) + " o=8 Parent=" + kParentHere + ";"},
       {},
       "n1 n2",
       {},
       2,
       0},
      {"the holding collection is named even when mapped",
       [](Ops& e) { e.manager->addToOidMap(GOid(0x77, 0xff000001), GOid(0x77, 0x2a)); },
       insertDocument(true, "0xff000001 0x00000077", "zr_temporary_objects", 0, 0),
       true,
       {"insert " + std::string(kExported) + " o=12 Parent=zr_temporary_objects; content=hello"},
       {},
       "n1 n2",
       {},
       3,
       0},
      {"an unmapped parent: reason 24, no call (object)",
       nullptr,
       [](Ops& e) {
         ZR_API_Object parent = object({{"GOid", "0xff000001 0x00000005"}}), v = fileVersion();
         return e.cb->insertObject(parent, v, true);
       },
       false,
       {},
       {"30012/24"},
       "",
       {},
       1,
       0},
      {"an unmapped parent: reason 24, no call (document)",
       nullptr,
       insertDocument(true, "0xff000001 0x00000005", "", 1, 1),
       false,
       {},
       {"30012/24"},
       "",
       {},
       1,
       0},
      {"only source anchors: queued, none inserted",
       nullptr,
       insertDocument(true, kParent, "", 2, 0),
       true,
       {insertLine},
       {},
       "n1 n2",
       {},
       2,
       2},
      {"the third of five destination anchors fails",
       [](Ops& e) { e.api.failing.insert("insert 0xff000001 0x00000043"); },
       insertDocument(true, kParent, "", 1, 5),
       false,
       {insertLine, "insert 0xff000001 0x00000041 o=8 Doc=0x0000002a 0x00000100;",
        "insert 0xff000001 0x00000042 o=8 Doc=0x0000002a 0x00000100;",
        "insert 0xff000001 0x00000043 o=8 Doc=0x0000002a 0x00000100;"},
       {"1/8", "30012/13"},
       "n1 n2",
       {},
       4,
       0},
      {"the insert fails: its reasons, nothing mapped",
       [](Ops& e) { e.api.failing.insert("insert " + std::string(kExported)); },
       insertDocument(false, kParent, "", 1, 1),
       false,
       {insertLine},
       {"1/8"},
       "n1 n2",
       {},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ops e;
    // setUp is optional; the cases that pass nullptr run against the plain Ops.
    if (c.setUp) c.setUp(e);
    EXPECT_EQ(c.run(e), c.result);
    EXPECT_EQ(e.api.calls, c.calls);
    EXPECT_EQ(e.callback.errors(), c.errors);
    // Only the first object sent is checked, which is always the document or object itself, never
    // an anchor.
    EXPECT_EQ(e.api.sent.empty() ? "" : names(e.api.sent[0]), c.namesSent);
    EXPECT_EQ(e.nameList(), c.nameList);
    EXPECT_EQ(e.oidMap().size(), c.oidEntries);
    EXPECT_EQ(e.queued().size(), c.queued);
  }
}

// First versions and further versions: the experimental version, a missing
// number or history, failing steps, the name step of a further version.
TEST(ZRXInsertTest, VersionsEdges) {
  struct Case {
    const char* what;
    std::function<void(Ops&)> setUp;
    std::function<bool(Ops&)> run;
    bool result;
    Lines calls, errors, warnings;
    Lines history;
  };
  // The content is default-constructed, so the expected lines have no " content=" part.
  auto initial = [](const char* version, const char* comment) {
    return [=](Ops& e) {
      ZR_API_Object parent = object({{"GOid", kParent}}), v = fileVersion(version, comment);
      ZR_API_ObjectArray src, dest;
      ZR_API_Content content;
      return e.cb->insertInitialVersion(parent, v, src, dest, content, true);
    };
  };
  // The comment is always empty here, so further-version lines never carry "comment=".
  auto further = [](const char* version, bool withName) {
    return [=](Ops& e) {
      ZR_API_Object v = fileVersion(version, ""), result;
      ZR_API_ObjectArray src, dest;
      ZR_API_Content content;
      return e.cb->insertVersion(v, src, dest, content, result, withName);
    };
  };
  // The document insert that every first-version case starts with, made on a current server.
  const std::string insert =
      "insert " + std::string(kExported) + " o=12 Parent=" + kParentHere + ";";
  const std::string doc = "0x0000002a 0x00000100";
  const std::string older = "0x0000002a 0x00000050";
  // Gives a further version a document to attach to; without it insertVersion and linkVersion send
  // nothing.
  auto withHistory = [=](Ops& e) { e.record(older.c_str(), "1.0"); };
  // The experimental case is checked in as "experimental" with the warning 30012/30. When the
  // warning aborts, only the insert remains: the check-in is not sent and the history stays empty.
  const std::vector<Case> cases = {
      {"experimental, warning ignored: checked in as experimental, no comment",
       nullptr,
       initial("experimental", ""),
       true,
       {insert, "checkIn " + doc + " experimental o=10", "object " + doc},
       {},
       {"30012/30"},
       {doc + " experimental"}},
      {"experimental, warning aborts: the document stays, nothing else",
       [](Ops& e) { e.callback.setWarningMode(2); },
       initial("experimental", ""),
       false,
       {insert},
       {},
       {"30012/30"},
       {}},
      {"no version number: no check-in", nullptr, initial("", ""), false, {insert}, {}, {}, {}},
      {"the check-in fails",
       [=](Ops& e) { e.api.failing.insert("checkIn " + doc); },
       initial("1.0", ""),
       false,
       {insert, "checkIn " + doc + " 1.0 o=10"},
       {"1/8"},
       {},
       {}},
      {"the read-back fails",
       [=](Ops& e) { e.api.failing.insert("object " + doc); },
       initial("1.0", ""),
       false,
       {insert, "checkIn " + doc + " 1.0 o=10", "object " + doc},
       {"1/8"},
       {},
       {}},
      {"the link of a first version fails: it stays in the holding collection",
       [=](Ops& e) { e.api.failing.insert("linkVersion " + doc); },
       [](Ops& e) {
         // After the link fails, errors "1/8" and "30012/9" follow, no removal from the holding
         // collection is sent, and the history already holds the checked-in version.
         ZR_API_Object parent = object({{"GOid", kParent}}), v = fileVersion();
         ZR_API_ObjectArray src, dest;
         ZR_API_Content content;
         return e.cb->insertLinkInitialVersion(parent, v, src, dest, content, true);
       },
       false,
       {"insert " + std::string(kExported) + " o=12 Parent=zr_temporary_objects;",
        "checkIn " + doc + " 1.0 o=2 comment=first", "object " + doc,
        "linkVersion " + doc + " " + kParentHere + " 1.0"},
       {"1/8", "30012/9"},
       {},
       {doc + " 1.0"}},
      {"experimental further version: sent by its API name, no comment, no parameters",
       withHistory,
       further("experimental", true),
       true,
       {"insertVersion " + older + " ZR_VERSION_EXPERIMENTAL o=3"},
       {},
       {},
       {older + " 1.0", doc + " experimental"}},
      {"further version without a history: nothing sent",
       nullptr,
       further("1.1", true),
       false,
       {},
       {},
       {},
       {}},
      {"further version fails: the history stays",
       [=](Ops& e) {
         // A failing insertVersion gives "1/8" and leaves the single 1.0 record in place.
         e.record(older.c_str(), "1.0");
         e.api.failing.insert("insertVersion " + older);
       },
       further("1.1", true),
       false,
       {"insertVersion " + older + " 1.1 o=3"},
       {"1/8"},
       {},
       {older + " 1.0"}},
      {"link without a history: nothing sent",
       nullptr,
       [](Ops& e) {
         ZR_API_Object parent = object({{"GOid", kParent}}), v = fileVersion();
         return e.cb->linkVersion(parent, v);
       },
       false,
       {},
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ops e;
    if (c.setUp) c.setUp(e);
    EXPECT_EQ(c.run(e), c.result);
    EXPECT_EQ(e.api.calls, c.calls);
    EXPECT_EQ(e.callback.errors(), c.errors);
    EXPECT_EQ(e.callback.warnings(), c.warnings);
    EXPECT_EQ(e.historyLines(), c.history);
  }
}

// A further version without names: a name of an earlier version of the
// same object is dropped, one held elsewhere waits in the name list with
// the new version.
TEST(ZRXInsertTest, FurtherVersionWithoutNames) {
  // The history holds version 1.0 as 0x50, so a name held by 0x50 counts as an earlier version of
  // the same object.
  Ops e;
  e.record("0x0000002a 0x00000050", "1.0");
  // n1 is held by that earlier version and is dropped entirely; n2 is held by another object and
  // is taken out to wait; n3 is free and is sent.
  e.manager->nameMap()["n1"] = "0x0000002a 0x00000050";
  e.manager->nameMap()["n2"] = "0x0000002a 0x00000099";
  ZR_API_Object v = fileVersion("1.1", ""), result;
  v.insert(ZR_API_Attribute(ZR_API_String("Name"), ZR_API_String("n3")));
  ZR_API_ObjectArray src, dest;
  ZR_API_Content content;
  ASSERT_TRUE(e.cb->insertVersion(v, src, dest, content, result, false));
  ASSERT_EQ(e.api.sent.size(), 1u);
  EXPECT_EQ(names(e.api.sent[0]), "n3");
  // The result carries the deferred n2 along with n3, and the name list pairs the new version's id
  // 0x100 with those two names.
  EXPECT_EQ(names(result), "n2 n3");
  EXPECT_EQ(e.nameList(), Lines({"0x0000002a 0x00000100 n2 n3"}));
  // The name map is emptied by the name step even though the object was sent without its held
  // names.
  EXPECT_TRUE(e.manager->nameMap().empty());
}

// GOid(0x44, 0x2a): the replace answer keeps this id, so the OID map maps kExported straight to
// it.
const char* const kTarget = "0x0000002a 0x00000044";  // the object replaced

// Each replace operation, call by call, on an older and a current server.
TEST(ZRXReplaceTest, EachOperationsCallsOnOlderAndCurrentServers) {
  for (bool old : {true, false}) {
    struct Case {
      const char* what;
      std::function<bool(Ops&)> run;
      Lines calls, managerCalls, shown, oidMap, queued, history;
    };
    const std::string parentMap = std::string(kParent) + " -> " + kParentHere;
    const std::string targetMap = std::string(kExported) + " -> " + kTarget;
    const std::string fresh = "0x0000002a 0x00000100";
    // The manager records the exported id against the server object's id. For replaceVersion the
    // compared object has no GOid, so the expected line ends after the space.
    const std::string moved = "setBirthPlaceIfMoved " + std::string(kExported) + " ";
    const std::vector<Case> cases = {
        {"replaceObject",
         [](Ops& e) {
           // The server object carries only its GOid, so the replace line shows just the options
           // word: no parameters and no content.
           ZR_API_Object target = object({{"GOid", kTarget}}), v = fileVersion();
           return e.cb->replaceObject(target, v, true);
         },
         {"replace " + std::string(kTarget) + " " + o(old, 0, 32)},
         {moved + kTarget},
         {"30012/41"},
         {parentMap, targetMap},
         {},
         {}},
        {"replaceDocument: content, then the manager's anchors",
         [](Ops& e) {
           // After the replace with content, the manager's anchor handler gets the file's 1 source
           // and 2 destination anchors.
           ZR_API_Object target = object({{"GOid", kTarget}}), v = fileVersion();
           ZR_API_ObjectArray src = anchors("Src", {0x31}), dest = anchors("Dest", {0x41, 0x42});
           ZR_API_Content content = hello();
           return e.cb->replaceDocument(target, v, src, dest, content, true);
         },
         {"replace " + std::string(kTarget) + " " + o(old, 8, 40) + " content=hello"},
         {moved + kTarget, "handleAnchors " + std::string(kTarget) + " 1 2"},
         {"30012/41"},
         {parentMap, targetMap},
         {},
         {}},
        {"replaceVersion: old anchors out, the server's own version replaced, new anchors in",
         [](Ops& e) {
           // File version "1.1" finds this record because numbers compare as integers, so "1.01"
           // equals 1.1. The replace is sent with the server's own text "1.01".
           e.record("0x0000002a 0x00000051", "1.01");  // the server's text of 1.1
           e.record("0x0000002a 0x00000050", "1.0");
           e.record("0x0000002a 0x00000052", "1.2");
           // The two source anchors and one destination anchor of the found record are read and
           // removed before the replace is sent.
           e.api.srcAnchorsOf["0x0000002a 0x00000051"] = {obj({{"GOid", "0x0000002a 0x00000061"}}),
                                                          obj({{"GOid", "0x0000002a 0x00000062"}})};
           e.api.dstAnchorsOf["0x0000002a 0x00000051"] = {obj({{"GOid", "0x0000002a 0x00000071"}})};
           ZR_API_Object v = fileVersion("1.1");
           ZR_API_ObjectArray src = anchors("Src", {0x31}), dest = anchors("Dest", {0x41});
           ZR_API_Content content = hello();
           // In the expected history, the last record (1.2) takes the replaced record's place and
           // the new id 0x100 is appended with version 1.01.
           return e.cb->replaceVersion(v, src, dest, content, true);
         },
         {"srcAnchors 0x0000002a 0x00000051", "dstAnchors 0x0000002a 0x00000051",
          "remove 0x0000002a 0x00000061 o=0", "remove 0x0000002a 0x00000062 o=0",
          "remove 0x0000002a 0x00000071 o=0",
          "replaceVersion 0x0000002a 0x00000051 1.01 " + o(old, 1, 3) + " content=hello",
          "insert 0xff000001 0x00000041 " + o(old, 0, 8) + " Doc=" + fresh + ";"},
         {moved},
         {"30012/44 1.1..."},
         {parentMap, std::string(kExported) + " -> " + fresh,
          "0xff000001 0x00000041 -> 0x0000002a 0x00000101"},
         {"0xff000001 0x00000031 " + fresh + " VersionControl"},
         {"0x0000002a 0x00000052 1.2", "0x0000002a 0x00000050 1.0", fresh + " 1.01"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (old ? " (2.39)" : " (2.40)"));
      Ops e(old);
      // Every case in this table succeeds; the next two tests cover the skips and failures.
      EXPECT_TRUE(c.run(e));
      EXPECT_EQ(e.api.calls, c.calls);
      EXPECT_EQ(e.manager->calls, c.managerCalls);
      EXPECT_EQ(e.callback.shown(), c.shown);
      EXPECT_EQ(e.callback.errors(), Lines());
      EXPECT_EQ(e.oidMap(), c.oidMap);
      EXPECT_EQ(e.queued(), c.queued);
      EXPECT_EQ(e.historyLines(), c.history);
    }
  }
}

// What is not replaced, the name step, and each failing step.
TEST(ZRXReplaceTest, SkippedReplacesNamesAndFailures) {
  struct Case {
    const char* what;
    bool content;
    std::function<void(Ops&)> setUp;
    std::function<bool(Ops&)> run;
    bool result;
    Lines calls, shown, errors;
    bool handleAnchors;  // the manager was asked
    bool mapped;         // the exported GOid got its entry
    std::string namesSent;
    Lines nameList;
  };
  auto replaceObject = [](bool withName) {
    return [=](Ops& e) {
      // Both sides carry TimeModified "5", so the case with the time check on finds the object
      // unchanged and skips it.
      ZR_API_Object target = object({{"GOid", kTarget}, {"TimeModified", "5"}}), v = fileVersion();
      v.insert(ZR_API_Attribute(ZR_API_String("TimeModified"), ZR_API_String("5")));
      return e.cb->replaceObject(target, v, withName);
    };
  };
  auto replaceDocument = [](Ops& e) {
    // This version has a number but no comment, and withName is false, so the name rule alone
    // decides which names are sent.
    ZR_API_Object target = object({{"GOid", kTarget}}), v = fileVersion("1.0", "");
    ZR_API_ObjectArray src, dest;
    ZR_API_Content content;
    return e.cb->replaceDocument(target, v, src, dest, content, false);
  };
  const std::string replace = "replace " + std::string(kTarget);
  // Without content no replace is sent and the reason is 30012/46, yet the exported id is still
  // mapped; the name map entry "x" is still cleared.
  const std::vector<Case> cases = {
      {"no content: no replace, still mapped",
       false,
       [](Ops& e) { e.manager->nameMap()["n1"] = "x"; },
       replaceObject(true),
       true,
       {},
       {"30012/46"},
       {},
       false,
       true,
       "",
       {}},
      {"no content: the document's anchors are still handled",
       false,
       nullptr,
       replaceDocument,
       true,
       {},
       {"30012/46"},
       {},
       true,
       true,
       "",
       {}},
      {"unchanged by the time check",
       true,
       [](Ops& e) { e.manager->setTimeCheck(true); },
       replaceObject(true),
       true,
       {},
       {"30012/46"},
       {},
       false,
       true,
       "",
       {}},
      {"with names, a name held elsewhere still waits",
       true,
       [](Ops& e) { e.manager->nameMap()["n1"] = "0x0000002a 0x00000099"; },
       replaceObject(true),
       true,
       {replace + " o=32"},
       {"30012/41"},
       {},
       false,
       true,
       "n2",
       {std::string(kTarget) + " n1 n2"}},
      {"a document without history: the object's rule (another's name goes)",
       true,
       [](Ops& e) { e.manager->nameMap()["n1"] = "0x0000002a 0x00000050"; },
       replaceDocument,
       true,
       {replace + " o=40"},
       {"30012/41"},
       {},
       true,
       true,
       "n2",
       {std::string(kTarget) + " n1 n2"}},
      {"a document with history: the version rule (another version's name is dropped)",
       true,
       [](Ops& e) {
         // Here 0x50 is a version in the history, so n1 counts as another version's name and is
         // dropped, leaving the name list empty.
         e.record("0x0000002a 0x00000050", "1.1");
         e.manager->nameMap()["n1"] = "0x0000002a 0x00000050";
       },
       replaceDocument,
       true,
       {replace + " o=40"},
       {"30012/41"},
       {},
       true,
       true,
       "n2",
       {}},
      {"the manager's anchors fail: reason 14, the replace stays",
       true,
       [](Ops& e) { e.manager->anchorsAnswer = false; },
       replaceDocument,
       false,
       {replace + " o=40"},
       {"30012/41"},
       {"30012/14"},
       true,
       false,
       "n1 n2",
       {}},
      {"the replace fails",
       true,
       [=](Ops& e) { e.api.failing.insert(replace); },
       replaceObject(false),
       false,
       {replace + " o=32"},
       {"30012/41"},
       {"1/8"},
       false,
       false,
       "n1 n2",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // c.content reaches the callback's content flag; false gives the cases where no replace is
    // sent.
    Ops e(false, c.content);
    if (c.setUp) c.setUp(e);
    EXPECT_EQ(c.run(e), c.result);
    EXPECT_EQ(e.api.calls, c.calls);
    EXPECT_EQ(e.callback.shown(), c.shown);
    EXPECT_EQ(e.callback.errors(), c.errors);
    // The manager must have been asked exactly once with no anchors ("0 0") when c.handleAnchors
    // is true, and never otherwise.
    EXPECT_EQ(std::count(e.manager->calls.begin(), e.manager->calls.end(),
                         "handleAnchors " + std::string(kTarget) + " 0 0") == 1,
              c.handleAnchors);
    GOid exported;
    exported.fromString(kExported);
    // GOid(0x44, 0x2a) is kTarget, so a mapped case finds the exported id pointing at the replaced
    // object.
    EXPECT_EQ(e.manager->lookupOidMap(exported) == GOid(0x44, 0x2a), c.mapped);
    EXPECT_EQ(e.api.sent.empty() ? "" : names(e.api.sent[0]), c.namesSent);
    EXPECT_EQ(e.nameList(), c.nameList);
    // The name map is emptied in every case, including the skipped and failing ones.
    EXPECT_TRUE(e.manager->nameMap().empty());
  }
}

// replaceVersion: which record the number finds, and each failing step
// (what was removed before stays removed, and reason 47 names it).
TEST(ZRXReplaceTest, VersionLookupAndFailingSteps) {
  struct Case {
    const char* what;
    const char* version;
    const char* failing;
    bool result;
    Lines calls, errors, history;
  };
  // The record the file's "1.10" finds, holding two source anchors and one destination anchor.
  const std::string v = "0x0000002a 0x00000051";
  // The history as recorded. The failing cases expect it unchanged, since the record is swapped
  // out only after the replace and the new destination anchor succeed.
  const Lines before = {"0x0000002a 0x00000050 1.0", v + " 1.10",
                        "0x0000002a 0x000000ee experimental", "0x0000002a 0x00000058 1.8"};
  const Lines reads = {"srcAnchors " + v, "dstAnchors " + v};
  const Lines removes = {"remove 0x0000002a 0x00000061 o=0", "remove 0x0000002a 0x00000062 o=0",
                         "remove 0x0000002a 0x00000071 o=0"};
  // a is taken by value, so each use builds a new list and the shared pieces stay as they are.
  auto plus = [](Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string replaced = "replaceVersion " + v + " 1.10 o=3";
  // Reason 47 lists the anchors removed so far, joined by "; ": after the second source removal
  // fails it names only 0x61; after a destination failure it names both source anchors.
  const std::string gone12 = "0x0000002a 0x00000061; 0x0000002a 0x00000062";
  const std::string gone123 = gone12 + "; 0x0000002a 0x00000071";
  // "1.10" is minor 10 and finds 0x51, not a 1.1. "1.010" reads its minor part as octal 8 and
  // finds the 1.8 record. The experimental record has no anchors, so no removals are sent for it.
  const std::vector<Case> cases = {
      {"1.10 is major 1, minor 10",
       "1.10",
       "",
       true,
       plus(plus(reads, removes), {replaced}),
       {},
       {"0x0000002a 0x00000050 1.0", "0x0000002a 0x00000058 1.8",
        "0x0000002a 0x000000ee experimental", "0x0000002a 0x00000100 1.10"}},
      {"experimental is -1.-1",
       "experimental",
       "",
       true,
       {"srcAnchors 0x0000002a 0x000000ee", "dstAnchors 0x0000002a 0x000000ee",
        "replaceVersion 0x0000002a 0x000000ee experimental o=3"},
       {},
       {"0x0000002a 0x00000050 1.0", v + " 1.10", "0x0000002a 0x00000058 1.8",
        "0x0000002a 0x00000100 experimental"}},
      {"1.010 is minor 8",
       "1.010",
       "",
       true,
       {"srcAnchors 0x0000002a 0x00000058", "dstAnchors 0x0000002a 0x00000058",
        "replaceVersion 0x0000002a 0x00000058 1.8 o=3"},
       {},
       {"0x0000002a 0x00000050 1.0", v + " 1.10", "0x0000002a 0x000000ee experimental",
        "0x0000002a 0x00000100 1.8"}},
      {"no such version: nothing sent", "2.0", "", false, {}, {}, before},
      {"reading the source anchors fails",
       "1.10",
       "srcAnchors",
       false,
       {reads[0]},
       {"1/8", "30012/15"},
       before},
      {"reading the destination anchors fails",
       "1.10",
       "dstAnchors",
       false,
       reads,
       {"1/8", "30012/16"},
       before},
      {"removing a source anchor fails",
       "1.10",
       "remove 0x0000002a 0x00000062",
       false,
       plus(reads, {removes[0], removes[1]}),
       {"1/8", "30012/17", "30012/47 0x0000002a 0x00000061"},
       before},
      {"removing a destination anchor fails",
       "1.10",
       "remove 0x0000002a 0x00000071",
       false,
       plus(reads, removes),
       {"1/8", "30012/18", "30012/47 " + gone12},
       before},
      {"the replace fails: the old anchors stay removed and are named",
       "1.10",
       "replaceVersion",
       false,
       plus(plus(reads, removes), {replaced}),
       {"1/8", "30012/47 " + gone123},
       before},
      {"a new destination anchor fails: the history stays",
       "1.10",
       "insert 0xff000001 0x00000041",
       false,
       plus(plus(reads, removes),
            {replaced, "insert 0xff000001 0x00000041 o=8 Doc=0x0000002a 0x00000100;"}),
       {"1/8", "30012/13", "30012/47 " + gone123},
       before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ops e;
    e.record("0x0000002a 0x00000050", "1.0");
    e.record(v.c_str(), "1.10");
    e.record("0x0000002a 0x000000ee", "experimental");
    e.record("0x0000002a 0x00000058", "1.8");
    e.api.srcAnchorsOf[v] = {obj({{"GOid", "0x0000002a 0x00000061"}}),
                             obj({{"GOid", "0x0000002a 0x00000062"}})};
    e.api.dstAnchorsOf[v] = {obj({{"GOid", "0x0000002a 0x00000071"}})};
    // Three failing keys are completed with the found record's id; the rest are full call keys
    // used as given.
    const std::string failing = c.failing;
    if (failing == "srcAnchors" || failing == "dstAnchors" || failing == "replaceVersion")
      e.api.failing.insert(failing + " " + v);
    else if (!failing.empty())
      e.api.failing.insert(failing);
    ZR_API_Object version = fileVersion(c.version, "");
    // One new destination anchor, whose insert "Doc=0x0000002a 0x00000100" ends every successful
    // run after the replace.
    ZR_API_ObjectArray src, dest = anchors("Dest", {0x41});
    ZR_API_Content content;
    EXPECT_EQ(e.cb->replaceVersion(version, src, dest, content, true), c.result);
    // Every successful case also inserted the new destination anchor.
    Lines calls = e.api.calls;
    if (c.result) {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back(), "insert 0xff000001 0x00000041 o=8 Doc=0x0000002a 0x00000100;");
      calls.pop_back();
    }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(e.callback.errors(), c.errors);
    EXPECT_EQ(e.historyLines(), c.history);
  }
}

}  // namespace
