// FakeApi: a scripted ZR_API for the exporter and the applications. It
// records each call ("op identifier", in order) and answers from tables:
// what real servers cannot be made to do (an older server's what-string,
// objects of another server, failing children/parents/history/anchor and
// content calls, refused locks, "access denied", content streams that end
// early, run long, fail or have no length).
//
// Objects are attribute maps made with obj({{"GOid", "0x... 0x..."}, ...});
// object() answers objects[identifier], else "object not found" (source 1,
// code 8); an identifier in denied answers "access denied" (source 1,
// code 1) with an empty object. children, parents, history, srcAnchors and
// dstAnchors answer their table by the identifier (empty when absent);
// an "op identifier" text in failing makes that call fail with code 8
// (for insert the identifier is the object's "GOid").
// find answers finds[keyQuery + "|" + objectQuery]. content answers
// contents[identifier] as a ScriptedContent (the bytes, the announced
// length, and an optional failing read once the bytes are out); without an
// entry it fails. setProgress records its In record; failSetProgress makes
// it fail. Every other operation answers an empty Out record.
#ifndef TESTS_KIT_FAKEAPI_H
#define TESTS_KIT_FAKEAPI_H

#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "api/cplusplus/public/zr_api.h"

namespace zrtest {

inline ZR_API_Object obj(std::initializer_list<std::pair<const char*, const char*>> attributes) {
  ZR_API_Object o;
  for (const auto& a : attributes) {
    ZR_API_StringArray values;
    values.insert(ZR_API_String(a.second));
    o.insert(ZR_API_Attribute(ZR_API_String(a.first), values));
  }
  return o;
}

// Delivers bytes in reads of at most n; then, with failAtEnd, -1 once;
// length() is the announced length (any value, -1 for none).
class ScriptedContentImpl : public ContentImpl {
 public:
  ScriptedContentImpl(const std::string& bytes, int32_t length, bool failAtEnd)
      : bytes_(bytes), length_(length), failAtEnd_(failAtEnd) {}
  int32_t length() override { return length_; }
  int32_t consumed() override { return static_cast<int32_t>(pos_); }
  bool eof() override { return pos_ >= bytes_.size() && !failAtEnd_; }
  int32_t read(char* buffer, int32_t n) override {
    if (pos_ >= bytes_.size()) return failAtEnd_ ? -1 : 0;
    const size_t k = std::min(static_cast<size_t>(n), bytes_.size() - pos_);
    memcpy(buffer, bytes_.data() + pos_, k);
    pos_ += k;
    return static_cast<int32_t>(k);
  }
  void putback(const char*, int32_t n) override { pos_ -= static_cast<size_t>(n); }
  void cleanup() override {}
  void registerCallback(ContentImplUser*) override {}
  void catchupLength() override {}

 private:
  std::string bytes_;
  int32_t length_;
  bool failAtEnd_;
  size_t pos_ = 0;
};

struct ContentScript {
  std::string bytes;
  int32_t length = 0;
  bool failAtEnd = false;
};

inline ContentScript exactContent(const std::string& bytes) {
  ContentScript s;
  s.bytes = bytes;
  s.length = static_cast<int32_t>(bytes.size());
  return s;
}

class FakeApi : public ZR_API {
 public:
  typedef std::vector<ZR_API_Object> List;

  std::vector<std::string> calls;
  ZR_API_Object status;  // serverStat's object ("Version", "Sid")
  std::map<std::string, ZR_API_Object> objects;
  std::map<std::string, List> childrenOf, parentsOf, historyOf, srcAnchorsOf, dstAnchorsOf;
  std::map<std::string, std::string> documentOfAnchor;
  std::map<std::string, List> finds;
  std::map<std::string, ContentScript> contents;
  std::set<std::string> failing;  // "op identifier"
  std::set<std::string> denied;   // object/docOfAnchor identifiers
  std::vector<ZR_API_setProgress_In> progress;
  bool failSetProgress = false;

  static ZR_API_Error failure(int32_t code) { return toApiError(make_interface_error(code)); }
  static ZR_API_ObjectArray array(const List& list) {
    ZR_API_ObjectArray a;
    for (const ZR_API_Object& o : list) a.insert(o);
    return a;
  }
  int count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }
  // The calls of one operation, in order.
  std::vector<std::string> callsOf(const std::string& op) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.compare(0, op.size() + 1, op + " ") == 0) out.push_back(c);
    return out;
  }

  ZR_API_serverStat_Out serverStat(const ZR_API_serverStat_In&) override {
    calls.push_back("serverStat");
    ZR_API_serverStat_Out out;
    out.object = status;
    return out;
  }
  ZR_API_object_Out object(const ZR_API_object_In& in) override {
    const std::string id = note("object", in.object);
    ZR_API_object_Out out;
    if (denied.count(id)) {
      out.error = failure(1);
    } else if (failing.count("object " + id) || !objects.count(id)) {
      out.error = failure(8);
    } else {
      out.object = objects[id];
    }
    return out;
  }
  ZR_API_docOfAnchor_Out docOfAnchor(const ZR_API_docOfAnchor_In& in) override {
    const std::string id = note("docOfAnchor", in.object);
    ZR_API_docOfAnchor_Out out;
    if (denied.count(id)) {
      out.error = failure(1);
    } else if (!documentOfAnchor.count(id) || !objects.count(documentOfAnchor[id])) {
      out.error = failure(8);
    } else {
      out.object = objects[documentOfAnchor[id]];
    }
    return out;
  }
#define ZRTEST_FAKE_LIST(op, table)                           \
  ZR_API_##op##_Out op(const ZR_API_##op##_In& in) override { \
    const std::string id = note(#op, in.object);              \
    ZR_API_##op##_Out out;                                    \
    if (failing.count(#op " " + id)) {                        \
      out.error = failure(8);                                 \
    } else if (table.count(id)) {                             \
      out.objects = array(table[id]);                         \
    }                                                         \
    return out;                                               \
  }
  ZRTEST_FAKE_LIST(children, childrenOf)
  ZRTEST_FAKE_LIST(parents, parentsOf)
  ZRTEST_FAKE_LIST(history, historyOf)
  ZRTEST_FAKE_LIST(srcAnchors, srcAnchorsOf)
  ZRTEST_FAKE_LIST(dstAnchors, dstAnchorsOf)
#undef ZRTEST_FAKE_LIST
  ZR_API_lock_Out lock(const ZR_API_lock_In& in) override {
    const std::string id = note("lock", in.object);
    ZR_API_lock_Out out;
    if (failing.count("lock " + id)) out.error = failure(8);
    return out;
  }
  ZR_API_unlock_Out unlock(const ZR_API_unlock_In& in) override {
    note("unlock", in.object);
    return ZR_API_unlock_Out();
  }
  ZR_API_find_Out find(const ZR_API_find_In& in) override {
    const std::string key =
        std::string(in.keyQuery.string()) + "|" + std::string(in.objectQuery.string());
    calls.push_back("find " + key);
    ZR_API_find_Out out;
    if (failing.count("find " + key)) {
      out.error = failure(8);
    } else if (finds.count(key)) {
      out.objects = array(finds[key]);
    }
    return out;
  }
  ZR_API_content_Out content(const ZR_API_content_In& in) override {
    const std::string id = note("content", in.object);
    ZR_API_content_Out out;
    if (!contents.count(id) || failing.count("content " + id)) {
      out.error = failure(8);
      return out;
    }
    const ContentScript& s = contents[id];
    ContentImplPtr impl(new ScriptedContentImpl(s.bytes, s.length, s.failAtEnd));
    out.content = ZR_API_Content(ContentPrivate(impl, nullptr));
    return out;
  }
  // Recorded as "insert"; fails for "insert" and the object's "GOid" in
  // failing.
  ZR_API_insert_Out insert(const ZR_API_insert_In& in) override {
    calls.push_back("insert");
    ZR_API_insert_Out out;
    ZR_API_String goid;
    in.object.value(ZR_API_String("GOid"), goid);
    if (failing.count(std::string("insert ") + goid.string())) out.error = failure(8);
    return out;
  }
  ZR_API_setProgress_Out setProgress(const ZR_API_setProgress_In& in) override {
    calls.push_back("setProgress");
    progress.push_back(in);
    ZR_API_setProgress_Out out;
    if (failSetProgress) out.error = failure(8);
    return out;
  }

#define ZRTEST_FAKE_EMPTY(op)                              \
  ZR_API_##op##_Out op(const ZR_API_##op##_In&) override { \
    calls.push_back(#op);                                  \
    return ZR_API_##op##_Out();                            \
  }
  ZRTEST_FAKE_EMPTY(identify)
  ZRTEST_FAKE_EMPTY(user)
  ZRTEST_FAKE_EMPTY(move)
  ZRTEST_FAKE_EMPTY(link)
  ZRTEST_FAKE_EMPTY(copy)
  ZRTEST_FAKE_EMPTY(remove)
  ZRTEST_FAKE_EMPTY(replace)
  ZRTEST_FAKE_EMPTY(checkIn)
  ZRTEST_FAKE_EMPTY(checkOut)
  ZRTEST_FAKE_EMPTY(revert)
  ZRTEST_FAKE_EMPTY(linkVersion)
  ZRTEST_FAKE_EMPTY(insertVersion)
  ZRTEST_FAKE_EMPTY(replaceVersion)
  ZRTEST_FAKE_EMPTY(removeVersion)
  ZRTEST_FAKE_EMPTY(freeVersion)
  ZRTEST_FAKE_EMPTY(configurationHistory)
  ZRTEST_FAKE_EMPTY(saveConfiguration)
  ZRTEST_FAKE_EMPTY(restoreConfiguration)
  ZRTEST_FAKE_EMPTY(loadConfiguration)
  ZRTEST_FAKE_EMPTY(removeConfiguration)
  ZRTEST_FAKE_EMPTY(cacheStat)
  ZRTEST_FAKE_EMPTY(databaseStat)
  ZRTEST_FAKE_EMPTY(fulltextStat)
  ZRTEST_FAKE_EMPTY(dstOfSrc)
  ZRTEST_FAKE_EMPTY(srcsOfDst)
  ZRTEST_FAKE_EMPTY(endProgress)
  ZRTEST_FAKE_EMPTY(getProgress)
  ZRTEST_FAKE_EMPTY(zrdap)
#undef ZRTEST_FAKE_EMPTY
  ZR_API_info_Out info() override { return ZR_API_info_Out(); }
  ZR_API_who_Out who() override { return ZR_API_who_Out(); }
  ZR_API_startProgress_Out startProgress() override { return ZR_API_startProgress_Out(); }

 private:
  std::string note(const char* op, const ZR_API_String& id) {
    const std::string text = id.string();
    calls.push_back(std::string(op) + " " + text);
    return text;
  }
};

}  // namespace zrtest

#endif
