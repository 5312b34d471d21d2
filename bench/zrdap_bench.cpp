// The directory protocol engine against plain string work, side by side in
// one process (zrbench::interleaved; ratio compares this thread's CPU time).
//
// BM_GetUsersReplyVsAppends: SZRDAP::doit of a getUsers request whose
// operation answers 1,000 objects of 20 attributes (about 1 MB of reply),
// against writing the same reply text by plain string appends from the
// attribute lines (the floor). With the argument copy 1 the floor also
// copies the 1,000 objects as the test operation does when it answers them,
// so that the ratio compares the engine's own work.
//
// BM_ReadValuesVsMemchr: 10 MB of values read with ZRDAPObject::add in
// 4096-byte pieces, value after value as the protocol base reads a body,
// against splitting the same bytes into lines with memchr.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/object_private.h"
#include "api/cplusplus/zrdap/zrdap.h"
#include "kit/interleave.h"
#include "kit/quiet.h"
#include "kit/smoke.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Lines;

// Object i: 20 attributes, in the order their record text has them.
Lines attributesOf(int i) {
  Lines lines;
  for (int a = 0; a < 20; ++a) {
    char name[16];
    std::snprintf(name, sizeof name, "Attr%02d", a);
    lines.emplace_back(name, "value of attribute " + std::to_string(a) + " of user " +
                                 std::to_string(i) + " padded to length");
  }
  return lines;
}

class UsersV1 : public SZRDAPv1 {
 public:
  explicit UsersV1(const ZR_API_ObjectArray& users) : users_(users) {}
  ZRDAP_getUsers_Out getUsers(const ZRDAP_getUsers_In&) override {
    ZRDAP_getUsers_Out out;
    out.users = users_;
    return out;
  }

 private:
  const ZR_API_ObjectArray& users_;
};

class UsersUser : public SZRDAProtocolUser {
 public:
  explicit UsersUser(const ZR_API_ObjectArray& users) : users_(users) {}
  SZRDAPBasePtr protocol(int32_t) override { return new UsersV1(users_); }

 private:
  const ZR_API_ObjectArray& users_;
};

void BM_GetUsersReplyVsAppends(benchmark::State& state) {
  const int n = zrbench::scaled(1000, 10);
  std::vector<Lines> objects;
  ZR_API_ObjectArray users;
  for (int i = 0; i < n; ++i) {
    objects.push_back(attributesOf(i));
    std::string record;
    for (const auto& l : objects.back()) record += l.first + "=" + l.second + "\n";
    users.insert(ZR_API_Object(ZR_Private_Object(RString(record.c_str()))));
  }
  const std::string body = "ZR_DAP_TYPE=StringArray\nName\n\nZR_DAP_TYPE=Object\n\n";
  const std::string request =
      "POST ZR_DAP_GETUSERS HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
      "\r\nZRDAP-Version: 1\r\n\r\n" + body;
  SZRDAProtocolUserPtr user = new UsersUser(users);
  std::string expected;

  auto project = [&] {
    SZRDAP driver(user, ContentPrivate(new ContentImpl_RString(RString(request.c_str())), nullptr));
    const ContentPrivate reply = driver.doit();
    benchmark::DoNotOptimize(reply.length());
    return reply.length() > 0 &&
           (expected.empty() || reply.length() == static_cast<int32_t>(expected.size()));
  };
  const bool copy = state.range(0) != 0;
  auto baseline = [&] {
    if (copy) {
      ZR_API_ObjectArray answer;
      answer = users;
      benchmark::DoNotOptimize(answer.count());
    }
    std::string b = "ZR_DAP_TYPE=ObjectArray\nCount=" + std::to_string(objects.size()) + "\n\n";
    for (const Lines& o : objects) {
      b += "ZR_DAP_TYPE=Object\n";
      for (const auto& l : o) {
        b += l.first;
        b += '=';
        b += l.second;
        b += '\n';
      }
      b += '\n';
    }
    b += "ZR_DAP_TYPE=Object\n\n";
    std::string reply = "HTTP/1.0 200 Ok\r\nContent-length: " + std::to_string(b.size()) +
                        "\r\nZRDAP-Version: 1\r\n\r\n";
    reply += b;
    expected.swap(reply);
    benchmark::DoNotOptimize(expected.data());
    return true;
  };
  baseline();
  zrbench::Quiet quiet;  // the byte buffer's note on every reply of more than 1 MB
  zrbench::interleaved(state, "doit", 1, zrbench::timed(project), zrbench::timed(baseline));
  state.counters["reply_bytes"] = static_cast<double>(expected.size());
}
BENCHMARK(BM_GetUsersReplyVsAppends)
    ->ArgName("copy")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

void BM_ReadValuesVsMemchr(benchmark::State& state) {
  const size_t size = static_cast<size_t>(zrbench::scaled(10 << 20, 64 << 10));
  std::string stream;
  int i = 0;
  while (stream.size() < size) {
    stream += "ZR_DAP_TYPE=Object\n";
    for (const auto& l : attributesOf(i++)) stream += l.first + "=" + l.second + "\n";
    stream += "\n";
  }
  const int values = i;
  const char* bytes = stream.data();
  const int32_t total = static_cast<int32_t>(stream.size());

  auto project = [&] {
    int complete = 0;
    ZRDAPObject value;
    for (int32_t at = 0; at < total; at += 4096) {
      const int32_t have = total - at < 4096 ? total - at : 4096;
      int32_t pos = 0;
      while (pos < have) {
        pos += value.add(bytes + at + pos, have - pos);
        if (value.isComplete()) {
          complete += value.isObject() ? 1 : 0;
          value = ZRDAPObject();
        }
      }
    }
    return complete == values;
  };
  auto baseline = [&] {
    int lines = 0;
    for (int32_t at = 0; at < total; at += 4096) {
      const char* p = bytes + at;
      const char* end = p + (total - at < 4096 ? total - at : 4096);
      while (p < end) {
        const char* lf =
            static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (lf == nullptr) break;
        ++lines;
        p = lf + 1;
      }
    }
    benchmark::DoNotOptimize(lines);
    return lines > values;
  };
  zrbench::interleaved(state, "add", 1, zrbench::timed(project), zrbench::timed(baseline));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_ReadValuesVsMemchr)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(zrbench::minTime<2>);

}  // namespace
