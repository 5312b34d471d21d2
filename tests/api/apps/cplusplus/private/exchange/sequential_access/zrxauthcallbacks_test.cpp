// The callbacks of the AUTHENTICATION section, driven by the sequential
// parser over small sections, with a test manager answering the four
// decisions and a scripted API: what reaches insert and replace, the
// messages before the calls, the errors handled at the AUTH_OBJECT end tag,
// the progress steps, and the held-back group memberships.
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxauthcallbacks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/capture.h"
#include "kit/fakeapi.h"
#include "kit/memio.h"
#include "kit/strings.h"
#include "testmanager.h"

namespace {

using zrtest::obj;

// Records insert and replace with their objects; they answer the object
// with the GOid 0x0000002a 0x00000077, or fail for a "op name" in failing.
class AuthApi : public zrtest::FakeApi {
 public:
  // One line per insert or replace call, as answer builds it; tests compare these to see exactly
  // what reached the API.
  std::vector<std::string> sent;  // "op [id] attribute=value,..."
  // Builds "key=value;" for every value of every attribute, in the object's own attribute order,
  // so a multi-valued attribute gives one entry per value and an object with no attributes gives
  // an empty string.
  static std::string show(const ZR_API_Object& o) {
    std::string s;
    ZR_API_Attribute a;
    for (int i = 0; o.attribute(i, a); ++i) {
      const ZR_API_StringArray v = a.values();
      ZR_API_String x;
      for (int j = 0; v.string(j, x); ++j)
        s += std::string(a.key().string()) + "=" + x.string() + ";";
    }
    return s;
  }
  ZR_API_insert_Out insert(const ZR_API_insert_In& in) override {
    ZR_API_insert_Out out;
    // An insert has no target id, so its sent line is "insert " followed by the object.
    answer("insert", "", in.object, &out.error, &out.object);
    return out;
  }
  ZR_API_replace_Out replace(const ZR_API_replace_In& in) override {
    ZR_API_replace_Out out;
    // A replace names its target, so the line carries the server id between the op and the
    // attributes.
    answer("replace", in.object.string(), in.attributes, &out.error, &out.object);
    return out;
  }

 private:
  // Records the call, then fails with failure(8) when "op UName" is listed in failing; otherwise
  // echoes the object back with its GOid set to 0x0000002a 0x00000077, leaving back untouched on
  // failure.
  void answer(const char* op, const std::string& id, const ZR_API_Object& o, ZR_API_Error* error,
              ZR_API_Object* back) {
    sent.push_back(std::string(op) + (id.empty() ? "" : " " + id) + " " + show(o));
    calls.push_back(op);
    ZR_API_String name;
    // An object without a UName can never fail here, whatever failing holds.
    if (o.value(ZR_API_String("UName"), name) &&
        failing.count(std::string(op) + " " + name.string())) {
      *error = failure(8);
      return;
    }
    *back = o;
    // Removing first keeps a single GOid value; inserting alone could leave the exported id beside
    // the new one.
    back->remove(ZR_API_String("GOid"));
    back->insert(ZR_API_Attribute(ZR_API_String("GOid"), ZR_API_String("0x0000002a 0x00000077")));
  }
};

// Members are built in declaration order, so TMPDIR already points at the fresh directory when the
// manager is constructed.
struct Auth {
  zrtest::TempDir dir;
  zrtest::EnvScope tmpdir{"TMPDIR", dir.path().c_str()};
  AuthApi api;
  zrtest::ListingCallback callback;
  zrtest::RecordingProgress progress;
  zrtest::TestManager manager{&api, TransparentIOPtr(new zrtest::MemoryIO), &callback};
  Auth() {
    // Clears what construction sent to the API and records only the steps the parse makes; with 10
    // steps in all, one step shows as 0.1.
    api.calls.clear();
    manager.setProgress(&progress);
    manager.initProgress(10);
    progress.sets.clear();
  }
  ZRXSequentialParserStatus parse(const std::string& section) {
    return zrtest::parseAuthSection(&manager, section);
  }
  // Counts every progress value set, not only forward steps.
  size_t steps() const { return progress.sets.size(); }
};

// A user whose UName is escaped, with Group listed three times ("dev" twice) and a content block
// that the sent object does not carry.
const char* const kUser =
    "<USER>\n<AUTH_OBJECT GOID=\"00000001:00000005\">\n<META>\n"
    "<ATTRIBUTE NAME=\"UName\" VALUE=\"ann&#38;co &#60;x&#62; &#34;q&#34;\"/>\n"
    "<ATTRIBUTE NAME=\"Group\" VALUE=\"staff\"/>\n<ATTRIBUTE NAME=\"Group\" VALUE=\"dev\"/>\n"
    "<ATTRIBUTE NAME=\"Group\" VALUE=\"dev\"/>\n"
    "<ATTRIBUTE NAME=\"GOid\" VALUE=\"0x00000001 0x00000005\"/>\n"
    "<CONTENT SIZE=\"1\">\nignored text\n</CONTENT>\n</META>\n</AUTH_OBJECT>\n</USER>\n";
// The unescaped UName and the exported GOid only; the Group values are held back for the
// membership step.
const char* const kUserSent = "GOid=0x00000001 0x00000005;UName=ann&co <x> \"q\";";

TEST(ZRXAuthCallbacksTest, DecisionsForAnObjectWithContent) {
  struct Case {
    int decision;
    std::vector<std::string> sent;
    std::vector<std::string> shown;
    std::vector<std::string> errors;
    int groupObjects;
  };
  const std::vector<Case> cases = {
      {ZRXParseManager::ZRX_AUTH_INSERT,
       {std::string("insert ") + kUserSent},
       {"30021/30 ann&co <x> \"q\""},
       {},
       1},
      {ZRXParseManager::ZRX_AUTH_REPLACE,
       {std::string("replace 0x0000002a 0x00000009 ") + kUserSent},
       {"30021/32 ann&co <x> \"q\""},
       {},
       1},
      {ZRXParseManager::ZRX_AUTH_IGNORE, {}, {}, {}, 0},
      {ZRXParseManager::ZRX_AUTH_ERROR, {}, {}, {"30021/2"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decision);
    Auth a;
    // Under this mode the parse goes on after an error, as the failure test shows for mode 1.
    a.callback.setErrorMode(1);
    a.manager.authDefault = c.decision;
    // Keyed by the exported id; replace targets this server id, 0x0000002a 0x00000009.
    a.manager.existing["0x00000001 0x00000005"] = obj({{"GOid", "0x0000002a 0x00000009"}});
    EXPECT_EQ(a.parse(kUser), ZRX_WAIT);
    EXPECT_EQ(a.api.sent, c.sent);
    std::vector<std::string> shown = a.callback.shown();
    // The membership step after the section (message 41 goes to the
    // reporter only) runs when a group object was kept.
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(a.callback.errors(), c.errors);
    ASSERT_EQ(a.manager.groupObjects().count(), c.groupObjects);
    if (c.groupObjects == 1) {
      ZR_API_Object kept;
      a.manager.groupObjects().object(0, kept);
      // The held-back object has the API's returned GOid and each group once, sorted: "dev"
      // appears once although listed twice.
      EXPECT_EQ(AuthApi::show(kept),
                "GOid=0x0000002a 0x00000077;Group=dev;Group=staff;UName=ann&co <x> \"q\";");
      // The membership step's last API call is a find over every group.
      EXPECT_EQ(a.api.calls.back(), "find UGroup=*|");
    }
    // Every decision, ignore and error included, comes after exactly one adapt, in this order.
    EXPECT_EQ(a.manager.calls, std::vector<std::string>({"adaptObject 0x00000001 0x00000005",
                                                         "authObjectState 0x00000001 0x00000005"}));
    // One progress step, also after an ignored error; then the membership
    // step's own run (0, 0 with its message, one step) when it has work.
    ASSERT_EQ(a.steps(), c.groupObjects == 1 ? 4u : 1u);
    // The first step is 1 of the 10 set up by the fixture.
    EXPECT_FLOAT_EQ(a.progress.sets[0], 0.1f);
  }
}

TEST(ZRXAuthCallbacksTest, ObjectsWithoutContent) {
  struct Case {
    const char* what;
    std::string tag;
    int decision;
    std::vector<std::string> shown;
    std::vector<std::string> errors;
    std::string managerSaw;
  };
  // Each tag's UNAME or UGROUP becomes UName or UGroup with a matching TType; nothing reaches the
  // API in any case.
  const std::vector<Case> cases = {
      {"insert refused",
       "<AUTH_OBJECT GOID=\"00000001:00000006\" CONTENT=\"FALSE\" UNAME=\"bob\"/>\n",
       ZRXParseManager::ZRX_AUTH_INSERT,
       {},
       {"30021/5"},
       "GOid=0x00000001 0x00000006;TType=User;UName=bob;"},
      {"replace leaves it",
       "<AUTH_OBJECT GOID=\"00000001:00000007\" CONTENT=\"FALSE\" UGROUP=\"staff\"/>\n",
       ZRXParseManager::ZRX_AUTH_REPLACE,
       {"30021/35 staff"},
       {},
       "GOid=0x00000001 0x00000007;TType=Group;UGroup=staff;"},
      {"both names",
       "<AUTH_OBJECT GOID=\"00000001:00000008\" CONTENT=\"FALSE\" UNAME=\"u\" UGROUP=\"g\"/>\n",
       ZRXParseManager::ZRX_AUTH_REPLACE,
       {"30021/34 u"},
       {},
       "GOid=0x00000001 0x00000008;TType=Group;TType=User;UGroup=g;UName=u;"},
      {"a bad GOID reads as zero",
       "<AUTH_OBJECT GOID=\"1:5\" CONTENT=\"FALSE\" UNAME=\"z\"/>\n",
       ZRXParseManager::ZRX_AUTH_IGNORE,
       {},
       {},
       "GOid=0x00000000 0x00000000;TType=User;UName=z;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Auth a;
    a.callback.setErrorMode(1);
    a.manager.authDefault = c.decision;
    std::string saw;
    EXPECT_EQ(a.parse(c.tag), ZRX_WAIT);
    // Even insert and replace send nothing for an object without content.
    EXPECT_TRUE(a.api.sent.empty());
    EXPECT_EQ(a.callback.shown(), c.shown);
    EXPECT_EQ(a.callback.errors(), c.errors);
    EXPECT_EQ(a.steps(), 1u);
    // Shows the object the manager was asked about, built from the tag alone.
    ASSERT_EQ(a.manager.seen.size(), 1u);
    EXPECT_EQ(AuthApi::show(a.manager.seen[0]), c.managerSaw);
  }
}

// A failure: the API's reasons come before the callback's; in abort mode
// the parse ends at the AUTH_OBJECT end tag without a progress step and the
// next object is not reached.
TEST(ZRXAuthCallbacksTest, FailuresAreHandledAtTheEndTag) {
  // A second object that no failing entry matches, so it succeeds whenever the parse reaches it.
  const std::string second =
      "<AUTH_OBJECT GOID=\"00000001:00000009\">\n<ATTRIBUTE NAME=\"UName\" "
      "VALUE=\"eve\"/>\n</AUTH_OBJECT>\n";
  struct Case {
    const char* what;
    int decision;
    bool adapt;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"insert", ZRXParseManager::ZRX_AUTH_INSERT, true, {"1/8", "30021/3"}},
      {"replace", ZRXParseManager::ZRX_AUTH_REPLACE, true, {"1/8", "30021/4"}},
      {"adapt", ZRXParseManager::ZRX_AUTH_INSERT, false, {"30021/1"}},
  };
  for (const Case& c : cases) {
    for (int mode : {2, 1}) {
      SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
      Auth a;
      a.callback.setErrorMode(mode);
      a.manager.authDefault = c.decision;
      a.manager.adaptAnswer = c.adapt;
      // Keyed by op and unescaped UName, so only kUser's calls fail.
      a.api.failing = {"insert ann&co <x> \"q\"", "replace ann&co <x> \"q\""};
      // Mode 2 ends the parse at kUser's end tag; mode 1 reads both objects.
      EXPECT_EQ(a.parse(kUser + second), mode == 2 ? ZRX_STOP : ZRX_WAIT);
      std::vector<std::string> errors = c.errors;
      if (!c.adapt && mode == 1)
        errors.push_back("30021/1");  // the second object is refused as well
      EXPECT_EQ(a.callback.errors(), errors);
      // In mode 1 the failed object still takes its step, giving one per object.
      EXPECT_EQ(a.steps(), mode == 2 ? 0u : 2u);
      if (c.adapt) {
        // Mode 2 never reaches the second object, so only kUser's call was sent.
        EXPECT_EQ(a.api.sent.size(), mode == 2 ? 1u : 2u);
      }
    }
  }
}

TEST(ZRXAuthCallbacksTest, AnEmptyFirstGroupGoesWithTheObject) {
  Auth a;
  a.manager.authDefault = ZRXParseManager::ZRX_AUTH_INSERT;
  EXPECT_EQ(
      a.parse("<AUTH_OBJECT GOID=\"00000001:00000003\">\n<ATTRIBUTE NAME=\"Group\" VALUE=\"\"/>\n"
              "<ATTRIBUTE NAME=\"Group\" VALUE=\"x\"/>\n<ATTRIBUTE NAME=\"UGroup\" VALUE=\"g\"/>\n"
              "</AUTH_OBJECT>\n"),
      ZRX_WAIT);
  // The Group values, including the empty first one, stay on the sent object, and with no GOid
  // attribute the line starts with Group.
  EXPECT_EQ(a.api.sent, std::vector<std::string>({"insert Group=;Group=x;UGroup=g;"}));
  EXPECT_EQ(a.callback.shown(), std::vector<std::string>({"30021/31 g"}));
  // Nothing is held back, so no membership step runs.
  EXPECT_EQ(a.manager.groupObjects().count(), 0);
}

}  // namespace
