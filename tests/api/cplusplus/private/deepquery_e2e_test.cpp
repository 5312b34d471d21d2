// Long chains of joined terms through the API's find against the real pair
// in a network namespace of the test's own: key and object queries of 512,
// 513 and 1,025 terms joined by "||", "&&" or "&!". Each is answered with exactly
// the objects it names or refused with 75 before the session is asked;
// none may come back with part of the query read as false.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "kit/apireasons.h"
#include "kit/loop.h"
#include "kit/roadkit.h"

namespace deepqueryE2e {
namespace {

// Documents named so that no name holds another (an object query's "="
// is a pattern that finds the name within a value).
std::string nameOf(int i) { return "n-" + std::to_string(i) + "-"; }

// The deepest terms of a chain (0 and 1), one in the middle, and the two on
// either side of the 512-term mark.
const int kFixture[] = {0, 1, 2, 511, 512, 1024};

// "||": Name=n-0- .. Name=n-<terms-1>-, which names those of the fixture
// below the count. "&&": Name=n-0- each time, which names n-0-. "&!":
// Name=n-0- without n-1- .. n-<terms-1>-, which names n-0-. Each way n-0-
// stands deepest in the text the API sends.
std::string chain(int terms, const char* op) {
  const bool all = std::string(op) == "&&";
  std::string out = "Name=" + nameOf(0);
  for (int i = 1; i < terms; ++i) out += std::string(op) + "Name=" + nameOf(all ? 0 : i);
  return out;
}

std::set<std::string> names(const ZR_API_ObjectArray& a) {
  std::set<std::string> out;
  for (int i = 0; i < a.count(); ++i) {
    ZR_API_Object o;
    a.object(i, o);
    out.insert(zrtest::apiValue(o, "Name", "-"));
  }
  return out;
}

std::vector<int32_t> codes(const ZR_API_Error& e) {
  std::vector<int32_t> out;
  for (int i = 0; i < e.count(); ++i) {
    ZR_API_Reason r;
    e.reason(i, r);
    out.push_back(r.code());
  }
  return out;
}

}  // namespace

TEST(DeepQueryEndToEnd, LongChainsAreReadWholeOrRefused) {
  zrtest::NetNamespace ns;
  ZR_NETNS_OR_SKIP(ns, roadkit::pairsNs());
  zrtest::EnvScope noDistributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope noCompress("KVCOMPRESS", nullptr);
  roadkit::RoadSpec spec;
  roadkit::Road road(ns, spec);
  ASSERT_TRUE(road.start()) << road.dbLog() << road.kvLog();
  zrtest::FreshLoop loop;

  SmartPtr<KvStub> admin = road.systemClient();
  ASSERT_TRUE(admin.ptr() != nullptr) << road.kvLog();
  const std::string password = roadkit::Road::freshPassword();
  ASSERT_TRUE(road.addOrdinaryAndSystemUsers(password)) << road.dbLog();
  const ObjectID root = admin->collectionByName("rootcollection");
  ASSERT_NE(root.value(), 0u);
  const std::string parent = "Parent=" + std::string(root.toString().chars()) + "\n";
  for (int i : kFixture) {
    ObjectID id;
    const std::string record =
        "Type=Document\nDocumentType=text\nKeyword=deep\nName=" + nameOf(i) + "\n";
    ASSERT_TRUE(admin->InsertObject(record.c_str(), parent.c_str(), id)) << admin->error();
  }

  std::unique_ptr<ZR_API_KVCSP> api;
  ns.inside([&] { api.reset(new ZR_API_KVCSP(road.address().c_str(), road.port())); });
  ZR_API_identify_In who;
  who.user = "olga";
  who.password = password.c_str();
  ASSERT_EQ(zrtest::apiReasons(api->identify(who).error), "");

  // The expression as a key query, or as the object query over the
  // fixture's keyword.
  const auto find = [&](const std::string& expression, bool objectQuery) {
    ZR_API_find_In in;
    in.languages.insert("en");
    if (objectQuery) {
      in.keyQuery = "Keyword=deep";
      in.objectQuery = expression.c_str();
    } else {
      in.keyQuery = expression.c_str();
    }
    return api->find(in);
  };

  // A short chain first, so that the long ones are compared with a query
  // that is known to work.
  struct Row {
    int terms;
    const char* op;
    bool read;  // answered in full; otherwise refused with 75
  } const rows[] = {
      {3, "||", true},    {3, "&&", true},     {3, "&!", true},     {512, "||", true},
      {512, "&&", true},  {512, "&!", true},   {513, "||", false},  {513, "&&", false},
      {513, "&!", false}, {1025, "||", false}, {1025, "&&", false},
  };
  for (const Row& row : rows) {
    std::set<std::string> named;
    for (int i : kFixture)
      if (row.op[0] == '|' ? i < row.terms : i == 0) named.insert(nameOf(i));
    const std::string expression = chain(row.terms, row.op);
    for (const bool objectQuery : {false, true}) {
      SCOPED_TRACE(std::to_string(row.terms) + " terms joined by " + row.op +
                   (objectQuery ? ", object query" : ", key query"));
      const ZR_API_find_Out out = find(expression, objectQuery);
      if (row.read) {
        ASSERT_EQ(zrtest::apiReasons(out.error), "") << road.kvLog();
        EXPECT_EQ(names(out.objects), named);
      } else {
        EXPECT_EQ(codes(out.error), std::vector<int32_t>{75}) << zrtest::apiReasons(out.error);
        EXPECT_EQ(out.objects.count(), 0);
      }
    }
  }

  // And-not of a group, in either kind of query: exactly what is left.
  for (const bool objectQuery : {false, true}) {
    SCOPED_TRACE(objectQuery ? "object query" : "key query");
    const std::string expression =
        "(Name=" + nameOf(0) + "||Name=" + nameOf(1) + "||Name=" + nameOf(2) + ")&!Name=" + nameOf(1);
    const ZR_API_find_Out out = find(expression, objectQuery);
    ASSERT_EQ(zrtest::apiReasons(out.error), "") << road.kvLog();
    EXPECT_EQ(names(out.objects), (std::set<std::string>{nameOf(0), nameOf(2)}));
  }
}

}  // namespace deepqueryE2e
