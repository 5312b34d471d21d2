// A client stub against a session peer for the API's insert and replace
// routines: the stub identified with a chosen identity text, "dcstat"
// answered with a passive address of the test's choosing, contents over
// strings, and the requests sent as "code:body". Header-only; the suite
// links the API library.
#ifndef ZR_TESTS_KIT_INSERTKIT_H
#define ZR_TESTS_KIT_INSERTKIT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/errorprivate.h"
#include "common/server/attributelist.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/kvstubkit.h"
#include "kit/net.h"

namespace zrtest {

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
inline int deadPort() {
  int port = 0;
  const int fd = listenLoopback(1, &port);
  if (fd >= 0) ::close(fd);
  return port;
}

// Counts what a ContentPrivate's reads deliver.
class CountingObserver : public ContentObserver {
 public:
  void bytesRead(int32_t count) override {
    ++calls;
    if (count > 0) bytes += count;
  }
  int calls = 0;
  int64_t bytes = 0;
};

// An entry whose value is kept as given (line breaks too), as the API's
// string arrays hand values on.
inline AttributeEntry rawEntry(const char* key, const std::string& value) {
  RStringSet values;
  values.insert(RString(value.data(), int32_t(value.size())));
  return AttributeEntry(key, values);
}

// A list of (key, value) pairs, a key given twice holding both values;
// values keep their line breaks.
inline AttributeList listOf(std::initializer_list<std::pair<const char*, std::string>> entries) {
  AttributeList l;
  for (const auto& e : entries) {
    AttributeEntry found;
    if (l.lookup(e.first, found)) {
      RStringSet values = found.values();
      values.insert(RString(e.second.data(), int32_t(e.second.size())));
      l.remove(RString(e.first));
      l.addEntry(AttributeEntry(e.first, values));
    } else {
      l.addEntry(rawEntry(e.first, e.second));
    }
  }
  return l;
}

// cmp(1) over the two byte strings (written to files of a TempDir): true
// when they are equal.
inline bool cmpEqual(const std::string& a, const std::string& b) {
  TempDir dir;
  const std::string pa = dir.path() + "/a", pb = dir.path() + "/b";
  writeFile(pa, a);
  writeFile(pb, b);
  return std::system(("cmp -s " + pa + " " + pb).c_str()) == 0;
}

// A reason list as "source:code:quote", warnings marked "w", joined by
// "; ".
inline std::string typedReasons(const ErrorPrivate& e) {
  std::string out;
  const ReasonVector& rs = e.reasons();
  for (int32_t i = 0; i < rs.count(); ++i)
    out += (i ? "; " : "") + std::string(rs[i].type == 1 ? "w" : "") +
           std::to_string(rs[i].source) + ":" + std::to_string(rs[i].code) + ":" +
           std::string(rs[i].quote.chars(), size_t(rs[i].quote.length()));
  return out;
}

class InsertTestBase : public KvStubTestBase {
 protected:
  // A peer of protocol 740 and the stub identified as identity.
  void startAs(const std::string& identity = "alice") {
    start(740);
    answer(24, [identity](const KvRequest&) { return KvPeer::str("0x0000002a " + identity); });
    ASSERT_TRUE(stub->Identify("alice", KvStub::kNoPassword, false));
    ASSERT_EQ(stub->identity(), identity.c_str());
  }
  // "dcstat" names 127.0.0.1 and port (any text for address, when given).
  void passiveAt(int port, const std::string& address = "127.0.0.1") {
    answer(26, [port, address](const KvRequest&) {
      return KvPeer::str("PassiveAddr=" + address + "\nPassivePort=" + std::to_string(port) + "\n");
    });
  }
  // Request code answering the error code (and, for 0, the id when given).
  void reply(int32_t code, int32_t error, uint32_t id = 0) {
    answer(code, [error, id](const KvRequest&) {
      return std::to_string(error) + " " + (error == 0 && id != 0 ? std::to_string(id) + " " : "");
    });
  }
  static ContentPrivate text(const std::string& bytes, ContentObserver* observer = nullptr) {
    return ContentPrivate(
        ContentImplPtr(new ContentImpl_RString(RString(bytes.data(), int32_t(bytes.size())))),
        observer);
  }
  // The requests after the identification, as "code:body".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const KvRequest& r : peer->requests())
      if (r.code != 24) out.push_back(std::to_string(r.code) + ":" + r.body);
    return out;
  }
  // The codes of those requests, joined by blanks.
  std::string codes() {
    std::string out;
    for (const KvRequest& r : peer->requests())
      if (r.code != 24) out += (out.empty() ? "" : " ") + std::to_string(r.code);
    return out;
  }
  static std::string reasons(const ErrorPrivate& e) { return typedReasons(e); }
  static std::string z(const std::string& s) { return s + std::string(1, '\0'); }
};

}  // namespace zrtest

#endif
