// ZR_API: the start-up (ZR_API::init), the records' empty values, the three
// insert forms that ZR_API builds over insert, and the refusing clone.
#include "api/cplusplus/public/zr_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/errorhandler/resourcefile.h"
#include "common/kestova/kvwhat.h"
#include "common/server/kvstub.h"
#include "common/utils/zrassert.h"
#include "kit/apireasons.h"
#include "kit/capture.h"

namespace zrapi_test {

// ZR_API::init accepts this what-string with no reasons and keeps it. Later tests install it as
// the kept text and compare against it.
const char kWhat[] = "@(#)[Orbelline] [KVS-LS] kvserver\t3.08 [Server module] [Development team]";

TEST(ZrApiInitTest, TheLibrarysOwnWhatStringIsAWhatStringOfTheSuite) {
  // Nothing in this program sets another before its first init; later
  // tests may have run, so only check that the text that is kept parses.
  EXPECT_TRUE(KVWhat(ZR_API::whatString()).ok()) << ZR_API::whatString().chars();
  // Both accessors return the same object. So the text that init keeps is the one KvStub sends as
  // its client identification.
  EXPECT_EQ(&ZR_API::whatString(), &KvStub::clientIdentification());
}

TEST(ZrApiInitTest, VerboseFlagAndWhatString) {
  zrtest::VerboseScope verbose(0);
  struct Case {
    int32_t verbose;
    int32_t before;
    int32_t after;
  } cases[] = {{-1, 0, 0}, {-1, 1, 1}, {1, 0, 1}, {0, 1, 0}, {5, 0, 5}};
  for (const Case& c : cases) {
    verbose_flag = c.before;
    ZR_API_init_In in;
    in.whatString = kWhat;
    in.verbose = c.verbose;
    const ZR_API_init_Out out = ZR_API::init(in);
    EXPECT_EQ(verbose_flag, c.after) << c.verbose << " " << c.before;
    EXPECT_EQ(out.error.count(), 0);
    EXPECT_EQ(ZR_API::whatString(), kWhat);
    EXPECT_EQ(KvStub::clientIdentification(), kWhat);  // what Identify sends
  }
  // An empty what-string keeps the current one.
  verbose_flag = 0;
  // A default In has an empty what-string and verbose -1, so init changes neither the kept text
  // nor the flag and reports no reason.
  EXPECT_EQ(ZR_API::init(ZR_API_init_In()).error.count(), 0);
  EXPECT_EQ(ZR_API::whatString(), kWhat);
}

TEST(ZrApiInitTest, RefusedWhatStringWarnsAndKeepsThePreviousOne) {
  zrtest::VerboseScope verbose(0);
  ZR_API_init_In good;
  good.whatString = kWhat;
  ZR_API::init(good);
  // The message follows the flag as it was before the call, not the new one.
  struct Case {
    int32_t before;
    int32_t verbose;
    bool message;
  } cases[] = {{0, 1, false}, {1, 0, true}, {0, -1, false}};
  for (const Case& c : cases) {
    verbose_flag = c.before;
    ZR_API_init_In bad;
    // A what-string that init refuses. The previously kept kWhat must survive the refusal.
    bad.whatString = "kvserver 3.08";
    bad.verbose = c.verbose;
    std::string err;
    ZR_API_init_Out out;
    {
      zrtest::StderrCapture capture;
      out = ZR_API::init(bad);
      // The text is taken while the capture is still active; leaving the block ends the capture
      // before the assertions run.
      err = capture.text();
    }
    ASSERT_EQ(out.error.count(), 1);
    // One reason is present, yet error() is false. The refusal comes back as a reason of type 1
    // rather than as a failure of the call.
    EXPECT_FALSE(out.error.error());
    ZR_API_Reason r;
    ASSERT_TRUE(out.error.reason(0, r));
    EXPECT_EQ(r.source(), 50001);
    EXPECT_EQ(r.code(), 76);
    EXPECT_EQ(r.type(), 1);
    EXPECT_EQ(ZR_API::whatString(), kWhat);
    EXPECT_EQ(err.find("ZR_API::init(): bad OrbellineWhat format\n") != std::string::npos,
              c.message)
        << err;
  }
}

// The texts are looked up in resourceDirectory when it is non-empty, else in the directory of
// argv0. Case 2 gives the running program but names an empty directory, so no shipped text is
// found.
TEST(ZrApiInitTest, ResourceDirectoryFromItsFieldElseFromArgv0) {
  // The shipped texts lie beside this test program.
  char self[4096];
  // readlink does not terminate its result. Reading one byte less than the buffer leaves room for
  // the terminator written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string program = self;
  // The program's directory is the path cut at its last '/'.
  const std::string programDir = program.substr(0, program.rfind('/'));
  zrtest::TempDir empty;
  struct Case {
    std::string argv0;
    std::string resourceDirectory;
    bool shipped;
  } cases[] = {
      {program, "", true},
      {program, empty.path(), false},  // the field wins over argv0
      {"", programDir, true},
  };
  for (const Case& c : cases) {
    // Dropping the store makes the next init load texts from the directory of this case instead of
    // reusing the earlier one.
    ResourceFile::setInstance(nullptr);  // a fresh store loads again
    ZR_API_init_In in;
    in.argv0 = c.argv0.c_str();
    in.resourceDirectory = c.resourceDirectory.c_str();
    // A refused what-string guarantees a reason 0. The presence of its English description shows
    // which directory the texts came from.
    in.whatString = "no what-string";
    ZR_API_Reason r;
    ASSERT_TRUE(ZR_API::init(in).error.reason(0, r));
    std::string description;
    {
      // A lookup in a directory without the texts writes a report to stderr; capturing it keeps
      // the test output quiet.
      zrtest::StderrCapture quiet;  // the missing file is reported there
      description = zrtest::apiText(r.description("en"));
    }
    EXPECT_EQ(description == "The program's what-string is not one of this suite", c.shipped)
        << description;
  }
  // No store is left bound to the temporary directory, so later tests load their own texts.
  ResourceFile::setInstance(nullptr);
}

// verbose -1 is the value that init treats as "leave verbose_flag unchanged".
TEST(ZrApiRecordsTest, FieldsStartEmpty) {
  ZR_API_init_In init;
  EXPECT_EQ(init.verbose, -1);
  EXPECT_EQ(init.argv0.length() + init.resourceDirectory.length() + init.whatString.length(), 0);
  ZR_API_find_In find;
  EXPECT_EQ(find.startIndex + find.pageSize + find.countLimit, 0);
  EXPECT_EQ(find.scope.count() + find.selector.count(), 0);
  ZR_API_find_Out found;
  EXPECT_FALSE(found.more);
  EXPECT_EQ(found.objects.count(), 0);
  ZR_API_replace_In replace;
  EXPECT_EQ(replace.options, 0);
  EXPECT_EQ(replace.attributes.count() + replace.parameters.count(), 0);
  EXPECT_EQ(ZR_API_clone_Out().api, nullptr);
  EXPECT_EQ(ZR_API_getProgress_Out().messages.count(), 0);
}

// Records the insert requests it receives and answers an object holding the
// request's object.
class RecordingApi : public ZR_API {
 public:
  // A copy of the most recent insert request, for comparison with what the insert forms should
  // build.
  ZR_API_insert_In last;
  int inserts = 0;
// Each unused operation answers a default Out, which makes the class concrete enough to
// instantiate.
#define NOT_USED(op) \
  ZR_API_##op##_Out op(const ZR_API_##op##_In&) override { return ZR_API_##op##_Out(); }
  NOT_USED(identify)
  NOT_USED(user)
  NOT_USED(children)
  NOT_USED(parents)
  NOT_USED(object)
  NOT_USED(move)
  NOT_USED(link)
  NOT_USED(copy)
  NOT_USED(remove)
  NOT_USED(srcAnchors)
  NOT_USED(dstAnchors)
  NOT_USED(replace)
  NOT_USED(content)
  NOT_USED(lock)
  NOT_USED(unlock)
  NOT_USED(checkIn)
  NOT_USED(checkOut)
  NOT_USED(revert)
  NOT_USED(history)
  NOT_USED(linkVersion)
  NOT_USED(insertVersion)
  NOT_USED(replaceVersion)
  NOT_USED(removeVersion)
  NOT_USED(freeVersion)
  NOT_USED(configurationHistory)
  NOT_USED(saveConfiguration)
  NOT_USED(restoreConfiguration)
  NOT_USED(loadConfiguration)
  NOT_USED(removeConfiguration)
  NOT_USED(find)
  NOT_USED(serverStat)
  NOT_USED(cacheStat)
  NOT_USED(databaseStat)
  NOT_USED(fulltextStat)
  NOT_USED(dstOfSrc)
  NOT_USED(srcsOfDst)
  NOT_USED(docOfAnchor)
  NOT_USED(endProgress)
  NOT_USED(setProgress)
  NOT_USED(getProgress)
  NOT_USED(zrdap)
#undef NOT_USED
  ZR_API_info_Out info() override { return ZR_API_info_Out(); }
  ZR_API_who_Out who() override { return ZR_API_who_Out(); }
  ZR_API_startProgress_Out startProgress() override { return ZR_API_startProgress_Out(); }
  // The reply echoes the object with an ObjectID added. The insert forms are expected to pass that
  // object through to their own Out.
  ZR_API_insert_Out insert(const ZR_API_insert_In& in) override {
    last = in;
    ++inserts;
    ZR_API_insert_Out out;
    out.object = in.object;
    out.object.insert(ZR_API_Attribute("ObjectID", "0x00000042"));
    return out;
  }
};

// "key=v1|v2" per attribute, in key order.
std::string dump(const ZR_API_Object& o) {
  // Values after the first are preceded by "|". For example, the values "" and "Document" give
  // "Type=|Document;".
  std::string s;
  for (int i = 0; i < o.count(); ++i) {
    ZR_API_Attribute a;
    o.attribute(i, a);
    s += zrtest::apiText(a.key()) + "=";
    const ZR_API_StringArray v = a.values();
    for (int j = 0; j < v.count(); ++j) {
      ZR_API_String x;
      v.string(j, x);
      s += (j ? "|" : "") + zrtest::apiText(x);
    }
    s += ";";
  }
  return s;
}

ZR_API_Object objectOf(std::initializer_list<std::pair<const char*, const char*>> attrs) {
  ZR_API_Object o;
  for (const auto& a : attrs) o.insert(ZR_API_Attribute(a.first, a.second));
  return o;
}

TEST(ZrApiInsertTest, DocumentCollectionAndAnchorBuildTheInsertRecord) {
  RecordingApi api;
  ZR_API_StringArray selector;
  selector.insert("Title");

  // Document: "Type" added when absent or empty, a present one kept; the
  // parent merged into present parameters; an empty parent names the root
  // (an empty "Parent") unless the parameters name one.
  struct DocCase {
    ZR_API_Object object;
    ZR_API_Object parameters;
    const char* parent;
    const char* object_sent;
    const char* parameters_sent;
  } docs[] = {
      {objectOf({{"Title", "en:t"}}), ZR_API_Object(), "0x00000001 0x00000002",
       "Title=en:t;Type=Document;", "Parent=0x00000001 0x00000002;"},
      {objectOf({{"Type", "Anchor"}}), objectOf({{"Parent", "a"}}), "b", "Type=Anchor;",
       "Parent=a|b;"},
      {objectOf({{"Type", ""}}), ZR_API_Object(), "", "Type=|Document;", "Parent=;"},
      {ZR_API_Object(), objectOf({{"Parent", "a"}}), "", "Type=Document;", "Parent=a;"},
  };
  for (const DocCase& c : docs) {
    ZR_API_insertDocument_In in;
    in.object = c.object;
    in.parameters = c.parameters;
    in.parent = c.parent;
    in.content = ZR_API_Content(ZR_API_String("text"));
    in.selector = selector;
    // Options and selector must reach insert unchanged.
    in.options = 5;
    const ZR_API_insertDocument_Out out = api.insertDocument(in);
    EXPECT_EQ(dump(api.last.object), c.object_sent);
    EXPECT_EQ(dump(api.last.parameters), c.parameters_sent);
    EXPECT_EQ(api.last.options, 5);
    EXPECT_EQ(api.last.selector, selector);
    // insertDocument builds its request on copies; the caller's In object stays as it was.
    EXPECT_EQ(dump(in.object), dump(c.object));  // the In record unchanged
    ZR_API_String id;
    EXPECT_TRUE(out.object.value("ObjectID", id));
    char buf[5];
    // The 4-byte content "text" is read through a 5-byte buffer. This shows insert received the
    // whole content.
    EXPECT_EQ(api.last.content.read(buf, sizeof buf), 4);
  }

  // A collection without a parent goes under the root. DocumentType is kept when given and set to
  // "collection" when absent, and options default to 0.
  ZR_API_insertCollection_In coll;
  coll.object = objectOf({{"DocumentType", "text"}});
  coll.selector = selector;
  api.insertCollection(coll);
  EXPECT_EQ(dump(api.last.object), "DocumentType=text;Type=Document;");
  EXPECT_EQ(dump(api.last.parameters), "Parent=;");  // no parent: the root
  EXPECT_EQ(api.last.options, 0);
  coll.object = ZR_API_Object();
  coll.parent = "p";
  api.insertCollection(coll);
  EXPECT_EQ(dump(api.last.object), "DocumentType=collection;Type=Document;");
  EXPECT_EQ(dump(api.last.parameters), "Parent=p;");

  // Each non-empty field becomes one parameter: document as Doc, destination as GDest, hint as
  // Hint; empty fields are left out. The object sent is always only "Type=Anchor".
  struct AnchorCase {
    const char* document;
    const char* destination;
    const char* hint;
    const char* parameters_sent;
  } anchors[] = {
      {"d", "", "", "Doc=d;"},
      {"d", "0x00000001 0x00000002", "h", "Doc=d;GDest=0x00000001 0x00000002;Hint=h;"},
      {"", "", "h", "Hint=h;"},
  };
  for (const AnchorCase& c : anchors) {
    ZR_API_insertAnchor_In in;
    in.document = c.document;
    in.destination = c.destination;
    in.hint = c.hint;
    api.insertAnchor(in);
    EXPECT_EQ(dump(api.last.object), "Type=Anchor;");
    EXPECT_EQ(dump(api.last.parameters), c.parameters_sent);
    EXPECT_EQ(api.last.options, 0);
  }
  // Four documents, two collections and three anchors: each form calls insert exactly once.
  EXPECT_EQ(api.inserts, 4 + 2 + 3);
}

TEST(ZrApiDeathTest, CloneOfTheAbstractInterfaceIsAProgrammingError) {
  RecordingApi api;
  // A class that does not override clone dies with this message. The parentheses are escaped
  // because the death test matches a regular expression.
  EXPECT_DEATH(api.clone(ZR_API_clone_In()),
               "ZR_API::clone is not supported for this kind of API \\(abstract\\)");
}

}  // namespace zrapi_test
