// The VERSION callback and the anchor list callbacks, driven by the
// sequential parser over small VERSION elements: the record it builds, the
// decision table (operations stood in for by a recording subclass), the
// start of the content stream, the import into the server root, and the
// anchors handed to the decision.
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxversioncallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/apps/cplusplus/private/exchange/sequential_access/zrxanchorlistcallbacks.h"
#include "api/apps/cplusplus/private/exchange/sequential_access/zrxobjectcallback.h"
#include "api/cplusplus/private/content.h"
#include "api/cplusplus/private/object_private.h"
#include "kit/capture.h"
#include "kit/fakeapi.h"
#include "kit/memio.h"
#include "kit/strings.h"
#include "kit/zrxevents.h"
#include "testmanager.h"

namespace zrxversioncallback_test {

using zrtest::rstring;
using zrtest::str;
typedef ZRXParseManager M;

// What the stood-in operations saw.
struct OpLog {
  std::vector<std::string> ops;  // "insertDocument", "insertObject noname", ...
  bool answer = false;           // what every operation answers
  std::string content;           // the bytes the operation read
  int lastRead = 1;              // the last read's result (1: nothing read)
  bool streamOnTop = false;      // the content stream was on top of the stack
  size_t inputLeft = 0;          // bytes of the input not yet read, at the call
  size_t inputAfter = 0;         // the same after the content was read
  int srcCount = -1, destCount = -1;
};

// The version callback with its operations recorded; the inserting and
// replacing ones read the content out first.
class RecordingVersion : public ZRXVersionCallback {
 public:
  RecordingVersion(ZRXSequentialParser* parser, ZRXParseManager* manager,
                   const ZRXObjectPtr& parents, const ZRXObjectPtr& history, const GOid& goid,
                   int32_t major, int32_t minor, const TagAttributes& attributes, bool content,
                   OpLog* log, zrtest::MemoryIO* input)
      : ZRXVersionCallback(parser, manager, parents, history, goid, major, minor, attributes,
                           content),
        parser_(parser),
        log_(log),
        input_(input) {}

  bool insertObject(ZR_API_Object&, ZR_API_Object&, bool withName) override {
    return note("insertObject", withName);
  }
  bool insertDocument(ZR_API_Object&, ZR_API_Object&, ZR_API_ObjectArray& src,
                      ZR_API_ObjectArray& dest, ZR_API_Content& content, ZR_API_Object&,
                      bool withName, bool) override {
    return read("insertDocument", withName, content, src, dest);
  }
  bool insertInitialVersion(ZR_API_Object&, ZR_API_Object&, ZR_API_ObjectArray& src,
                            ZR_API_ObjectArray& dest, ZR_API_Content& content,
                            bool withName) override {
    return read("insertInitialVersion", withName, content, src, dest);
  }
  bool insertLinkInitialVersion(ZR_API_Object&, ZR_API_Object&, ZR_API_ObjectArray& src,
                                ZR_API_ObjectArray& dest, ZR_API_Content& content,
                                bool withName) override {
    return read("insertLinkInitialVersion", withName, content, src, dest);
  }
  bool insertVersion(ZR_API_Object&, ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                     ZR_API_Content& content, ZR_API_Object&, bool withName) override {
    return read("insertVersion", withName, content, src, dest);
  }
  bool linkVersion(ZR_API_Object&, ZR_API_Object&) override { return note("linkVersion", true); }
  bool replaceObject(ZR_API_Object&, ZR_API_Object&, bool withName) override {
    return note("replaceObject", withName);
  }
  bool replaceDocument(ZR_API_Object&, ZR_API_Object&, ZR_API_ObjectArray& src,
                       ZR_API_ObjectArray& dest, ZR_API_Content& content, bool withName) override {
    return read("replaceDocument", withName, content, src, dest);
  }
  bool replaceVersion(ZR_API_Object&, ZR_API_ObjectArray& src, ZR_API_ObjectArray& dest,
                      ZR_API_Content& content, bool withName) override {
    return read("replaceVersion", withName, content, src, dest);
  }
  bool ignoreVersion(ZR_API_Object&, ZR_API_ObjectArray&, ZR_API_ObjectArray&) override {
    return note("ignoreVersion", true);
  }

 private:
  bool note(const char* op, bool withName) {
    log_->ops.push_back(std::string(op) + (withName ? "" : " noname"));
    return log_->answer;
  }
  bool read(const char* op, bool withName, ZR_API_Content& content, ZR_API_ObjectArray& src,
            ZR_API_ObjectArray& dest) {
    ZRXCallbackPtr top;
    log_->streamOnTop = parser_->topCallback(top) && top.ptr() == contentIo().ptr();
    log_->inputLeft = input_->input.size();
    log_->srcCount = src.count();
    log_->destCount = dest.count();
    if (content.impl_()->impl().ok()) {
      char buffer[64];
      for (;;) {
        log_->lastRead = content.read(buffer, sizeof(buffer));
        if (log_->lastRead <= 0) break;
        log_->content.append(buffer, static_cast<size_t>(log_->lastRead));
      }
    }
    log_->inputAfter = input_->input.size();
    return note(op, withName);
  }

  ZRXSequentialParser* parser_;
  OpLog* log_;
  zrtest::MemoryIO* input_;
};

// Hands the VERSION start tag's events to the prepared version callback.
class PushAtVersion : public ZRXCallback {
 public:
  PushAtVersion(ZRXSequentialParser* parser, const ZRXCallbackPtr& version)
      : parser_(parser), version_(version) {}
  bool handleStartCallback(ZRXElement* e) override {
    if (e->name() != RString("VERSION")) return true;
    ZRXCallbackPtr self;
    parser_->popCallback(self);
    parser_->pushCallback(version_);
    return true;
  }

 private:
  ZRXSequentialParser* parser_;
  ZRXCallbackPtr version_;
};

const char* const kGoidText = "0x00000007 0x0000002b";

// One VERSION element parsed with an object callback beneath its version
// callback, the way the object callback leaves the stack.
struct VersionRun {
  zrtest::TempDir dir;
  zrtest::EnvScope tmpdir{"TMPDIR", dir.path().c_str()};
  zrtest::FakeApi api;
  zrtest::ListingCallback callback;
  zrtest::RecordingProgress progress;
  zrtest::MemoryIO* io = new zrtest::MemoryIO;
  TransparentIOPtr input{io};
  zrtest::TestManager manager{&api, input, &callback};
  ZRXSequentialParser parser;
  ZRXObjectPtr parents = new ZRXObject;
  ZRXObjectPtr history = new ZRXObject;
  SmartPtr<ZRXObjectCallback> object;
  SmartPtr<RecordingVersion> version;
  OpLog log;

  explicit VersionRun(int decision = M::ZRX_IGNORE) {
    callback.setErrorMode(1);  // failed versions are noted, the parse goes on
    manager.stateDefault = decision;
    manager.setServerId(0x77);
    manager.setProgress(&progress);
    manager.initProgress(10);
    progress.sets.clear();
    object = new ZRXObjectCallback(&parser, &manager, parents, false);
    parser.pushCallback(ZRXCallbackPtr(object.ptr()));
  }

  void make(bool content, int32_t major = 1, int32_t minor = 0,
            const ZRXVersionCallback::TagAttributes& attributes = {},
            const GOid& goid = GOid(0x2b, 7)) {
    version = new RecordingVersion(&parser, &manager, parents, history, goid, major, minor,
                                   attributes, content, &log, io);
    parser.pushCallback(ZRXCallbackPtr(new PushAtVersion(&parser, ZRXCallbackPtr(version.ptr()))));
  }

  // Parses the declaration and body from the input, the first pieces of
  // the given sizes, then 4096 bytes at a time, as the import reads it.
  ZRXSequentialParserStatus parse(const std::string& body, std::vector<int> sizes = {}) {
    io->input = "<?xml version=\"1.0\"?>\n" + body;
    ZRXSequentialParserStatus status = ZRX_WAIT;
    for (size_t i = 0; status == ZRX_WAIT; ++i) {
      char buffer[4096];
      const int n = io->read(buffer, i < sizes.size() ? sizes[i] : 4096);
      RString piece(buffer, n);
      status = parser.parseString(piece);
      if (n == 0) break;
    }
    while (status == ZRX_WAIT && parser.hasBufferedInput()) {
      RString none;
      status = parser.parseString(none);
    }
    return status;
  }

  // The records handed to the object callback.
  const RVector<ZRXVersion*>& handed() const { return object->versions()->versions(); }
  std::vector<std::string> errors() const { return callback.errors(); }
  int decisions() const {
    int n = 0;
    for (const std::string& c : manager.calls) n += c.compare(0, 9, "getState ") == 0;
    return n;
  }
};

// A document version with content: its attributes and a CONTENT element.
std::string documentVersion(const std::string& content, const std::string& extra = "") {
  return std::string("<VERSION GOID=\"00000007:0000002b\">\n<META>\n") +
         "<ATTRIBUTE NAME=\"GOid\" VALUE=\"" + kGoidText + "\"/>\n" +
         "<ATTRIBUTE NAME=\"Path\" VALUE=\"/d/a.html\"/>\n" +
         "<ATTRIBUTE NAME=\"DocumentType\" VALUE=\"text\"/>\n</META>\n" + extra + content +
         "</VERSION>\n";
}

const char* const kHello = "<CONTENT SIZE=\"0000000c\">\nSGVsbG8sIHdvcmxk\n</CONTENT>\n";

TEST(ZRXVersionCallback, RecordFromTheTagAndTheAttributeElements) {
  typedef ZRXVersionCallback::TagAttributes T;
  struct Case {
    bool content;
    int32_t major, minor;
    T tag;
    std::string body;  // inside VERSION
    std::string record;
  };
  const T named = {{"Name", {"b", "a"}}, {"TimeCreated", {"1999/01/02 03:04:05"}}};
  const std::vector<Case> cases = {
      {false, 0, 0, named, "",
       "Name=b\nName=a\nTimeCreated=1999/01/02 03:04:05\nGOid=0x00000007 0x0000002b\n"},
      {false, -1, -1, {}, "", "GOid=0x00000007 0x0000002b\nZR_Version=experimental\n"},
      {false, 3, 1, {}, "", "GOid=0x00000007 0x0000002b\nZR_Version=3.1\n"},
      // With content the record is the ATTRIBUTE elements, unescaped once:
      // "&#38;" before "#60;" stays a reference.
      {true, 3, 1, named,
       "<META>\n<ATTRIBUTE NAME=\"Title\" VALUE=\"en:a&#38;#60;b\"/>\n"
       "<ATTRIBUTE NAME=\"x&#60;y\" VALUE=\"&#60;i&#62; &#34;q&#34; &#38;amp;\"/>\n</META>\n",
       "Name=b\nName=a\nTimeCreated=1999/01/02 03:04:05\nTitle=en:a&#60;b\nx<y=<i> \"q\" &amp;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    VersionRun run;
    run.make(c.content, c.major, c.minor, c.tag);
    ASSERT_EQ(
        run.parse(std::string("<VERSION GOID=\"00000007:0000002b\">\n") + c.body + "</VERSION>\n"),
        ZRX_WAIT);
    ASSERT_EQ(run.handed().count(), 1);
    EXPECT_EQ(str(run.handed()[0]->text()), c.record);
    EXPECT_EQ(run.handed()[0]->goid(), GOid(0x2b, 7));
    EXPECT_EQ(run.handed()[0]->major(), c.major);
    // The end tag hands the history on and counts one step.
    EXPECT_EQ(run.object->currentVersionHistory().ptr(), run.history.ptr());
    EXPECT_EQ(run.progress.sets.size(), 1u);
    EXPECT_EQ(run.decisions(), 1);
  }
}

TEST(ZRXVersionCallback, IsLocalDocument) {
  EXPECT_TRUE(ZRXVersionCallback::isLocalDocument(
      zrtest::obj({{"Path", "/d/a"}, {"DocumentType", "text"}})));
  EXPECT_TRUE(ZRXVersionCallback::isLocalDocument(zrtest::obj({{"Path", "/d/a"}})));
  EXPECT_FALSE(ZRXVersionCallback::isLocalDocument(zrtest::obj({{"DocumentType", "collection"}})));
  EXPECT_FALSE(ZRXVersionCallback::isLocalDocument(
      zrtest::obj({{"Path", "/d/a"}, {"DocumentType", "Remote"}})));
  EXPECT_FALSE(ZRXVersionCallback::isLocalDocument(
      zrtest::obj({{"Path", "/d/a"}, {"DocumentType", "CGI"}})));
}

// The entries of a record's API object, "name: value value ..." each.
std::vector<std::string> apiEntries(const ZRXVersion& record) {
  const ZR_API_Object object = zrxApiObject(record.attributes());
  const AttributeList& list = object.private_().attributes();
  std::vector<std::string> entries;
  for (int32_t i = 0; i < list.count(); ++i) {
    std::string entry = str(list[i].key()) + ":";
    for (int32_t k = 0; k < list[i].values().count(); ++k) entry += " " + str(list[i].values()[k]);
    entries.push_back(entry);
  }
  return entries;
}

// The API object of a record: one entry per name in name order, the values
// of repeated names (also apart, also repeated) joined into one sorted set,
// values kept as they are (line breaks too); a long record the same way.
TEST(ZRXVersionCallback, ApiObjectJoinsTheLinesOfEachName) {
  EXPECT_TRUE(apiEntries(ZRXVersion(GOid(), 0, 0)).empty());

  ZRXVersion v(GOid(), 0, 0);
  const std::vector<std::pair<const char*, const char*>> lines = {
      {"Name", "b"},      {"Author", "olga"}, {"Name", "a"},         {"Name", "b"},
      {"Note", "x\r\ny"}, {"", "nameless"},   {"ZR_Version", "1.0"}, {"Author", "anna"}};
  for (const auto& line : lines) v.addAttribute(line.first, line.second);
  const std::vector<std::string> want = {": nameless", "Author: anna olga", "Name: a b",
                                         "Note: x\r\ny", "ZR_Version: 1.0"};
  EXPECT_EQ(apiEntries(v), want);

  // 60 lines, names k00..k29 backwards, each twice with values out of order.
  ZRXVersion longRecord(GOid(), 0, 0);
  for (int i = 59; i >= 0; --i) {
    const std::string name = "k" + std::string(i % 30 < 10 ? "0" : "") + std::to_string(i % 30);
    longRecord.addAttribute(rstring(name), rstring("v" + std::to_string(i / 30)));
  }
  std::vector<std::string> wantLong;
  for (int i = 0; i < 30; ++i)
    wantLong.push_back("k" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ": v0 v1");
  EXPECT_EQ(apiEntries(longRecord), wantLong);
}

// Every decision code for a local document with content, a collection, and
// a document without content (CONTENT="FALSE"), with operations that fail
// and that succeed: the operations called, in order, and the reason left.
TEST(ZRXVersionCallback, DecisionTable) {
  struct Row {
    int decision;
    bool needsContent;
    std::string documentOps;  // called in order until one fails
    int documentReason;       // 0: none
    std::string objectOps;    // "-": fails without an operation
    int objectReason;
  };
  const std::vector<Row> rows = {
      {0, true, "insertDocument", 7, "insertObject", 4},
      {1, true, "insertDocument noname", 7, "insertObject noname", 4},
      {2, true, "insertInitialVersion", 6, "-", 6},
      {3, true, "insertInitialVersion noname", 6, "-", 6},
      {4, true, "insertLinkInitialVersion", 21, "-", 21},
      {5, true, "insertLinkInitialVersion noname", 21, "-", 21},
      {6, true, "insertVersion", 5, "-", 5},
      {7, true, "insertVersion noname", 5, "-", 5},
      {8, false, "linkVersion", 8, "-", 8},
      {9, true, "insertVersion,linkVersion", 9, "-", 9},
      {10, true, "insertVersion noname,linkVersion", 9, "-", 9},
      {11, false, "replaceDocument", 11, "replaceObject", 10},
      {12, false, "replaceDocument noname", 11, "replaceObject noname", 10},
      {13, true, "replaceVersion", 12, "-", 12},
      {14, true, "replaceVersion noname", 12, "-", 12},
      {15, false, "", 0, "", 0},
      {16, false, "", 3, "", 3},
      {17, false, "ignoreVersion", 23, "ignoreVersion", 23},
      {18, false, "", 0, "", 0},
  };
  enum Kind { kDocument, kCollection, kNoContent };
  for (const Row& row : rows) {
    for (int kind = kDocument; kind <= kNoContent; ++kind) {
      for (bool answer : {false, true}) {
        SCOPED_TRACE("decision " + std::to_string(row.decision) + " kind " + std::to_string(kind) +
                     (answer ? " succeeding" : " failing"));
        VersionRun run(row.decision);
        run.log.answer = answer;
        std::string body;
        if (kind == kDocument) {
          run.make(true);
          body = documentVersion(kHello);
        } else if (kind == kCollection) {
          run.make(true);
          body = std::string(
                     "<VERSION GOID=\"00000007:0000002b\">\n<META>\n<ATTRIBUTE NAME=\"GOid\" "
                     "VALUE=\"") +
                 kGoidText +
                 "\"/>\n<ATTRIBUTE NAME=\"DocumentType\" VALUE=\"collection\"/>\n</META>\n"
                 "</VERSION>\n";
        } else {
          run.make(false, 1, 0, {{"Path", {"/d/a.html"}}, {"DocumentType", {"text"}}});
          body = "<VERSION GOID=\"00000007:0000002b\" CONTENT=\"FALSE\">\n</VERSION>\n";
        }
        const ZRXSequentialParserStatus status = run.parse(body);

        std::vector<std::string> ops;
        int reason = 0;
        if (kind == kNoContent && row.needsContent) {
          reason = 20;
        } else {
          const bool document = kind != kCollection;
          const std::string& list = document ? row.documentOps : row.objectOps;
          reason = document ? row.documentReason : row.objectReason;
          if (list == "-") {
            // Not a local document: fails before any operation.
          } else {
            size_t from = 0;
            while (from < list.size()) {
              const size_t comma = list.find(',', from);
              ops.push_back(list.substr(from, comma == std::string::npos ? comma : comma - from));
              if (!answer) break;
              from = comma == std::string::npos ? list.size() : comma + 1;
            }
            if (answer && !ops.empty()) reason = 0;
          }
        }
        EXPECT_EQ(run.log.ops, ops);
        std::vector<std::string> errors;
        if (reason != 0) errors.push_back("30012/" + std::to_string(reason));
        EXPECT_EQ(run.errors(), errors);
        EXPECT_EQ(run.decisions(), 1);
        if (row.decision == M::ZRX_ERROR) {
          // The callback is switched to abort: this version stops the parse.
          EXPECT_EQ(status, ZRX_STOP);
          EXPECT_EQ(run.callback.errorMode(), 2);
          EXPECT_EQ(run.handed().count(), 0);
        } else {
          EXPECT_EQ(status, ZRX_WAIT);
          EXPECT_EQ(run.handed().count(), 1);
          EXPECT_EQ(run.progress.sets.size(), 1u);
        }
      }
    }
  }
}

TEST(ZRXVersionCallback, AbortAnswerStopsTheParseWithTheCallbackOnTheStack) {
  VersionRun run(M::ZRX_INSERT);
  run.callback.setErrorMode(2);
  run.make(true);
  EXPECT_EQ(run.parse(documentVersion(kHello) + "<TRAILER>\n</TRAILER>\n"), ZRX_STOP);
  EXPECT_EQ(run.errors(), std::vector<std::string>({"30012/7"}));
  ZRXCallbackPtr top;
  ASSERT_TRUE(run.parser.topCallback(top));
  EXPECT_EQ(str(top->name()), "CONTENT");  // handled from the content's first text
  EXPECT_EQ(run.handed().count(), 0);
}

// The content's text reaches the stream whole, the first pieces held back
// until four characters are there; the version is handled once, while the
// parse is inside CONTENT, and the operation reads the document.
TEST(ZRXVersionCallback, ContentStartsOnceFourCharactersArrived) {
  const std::string body = documentVersion(kHello);
  const size_t text = std::string("<?xml version=\"1.0\"?>\n").size() + body.find("SGVs");
  struct Case {
    std::vector<int> sizes;
  };
  const std::vector<Case> cases = {
      {{}},                                     // all in one piece
      {{static_cast<int>(text) + 2, 6}},        // "SG" then "VsbG8s"
      {{static_cast<int>(text) + 1, 1, 1, 1}},  // one character a piece
      {{static_cast<int>(text) + 2, 2, 1}},     // "SG", "Vs"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizes.size());
    VersionRun run(M::ZRX_INSERT);
    run.log.answer = true;
    run.make(true);
    ASSERT_EQ(run.parse(body, c.sizes), ZRX_WAIT);
    EXPECT_EQ(run.log.ops, std::vector<std::string>({"insertDocument"}));
    EXPECT_EQ(run.log.content, "Hello, world");
    EXPECT_TRUE(run.log.streamOnTop);
    EXPECT_EQ(run.decisions(), 1);
    EXPECT_EQ(run.handed().count(), 1);
    EXPECT_TRUE(run.errors().empty());
  }
}

// A version whose content never started is handled at its end tag: no
// CONTENT, SIZE 0 or malformed give an empty content; CONTENT text that
// never makes four characters gives a content whose read fails at once and
// reads nothing of the import's input; text after CONTENT never handles
// the version again.
TEST(ZRXVersionCallback, VersionHandledAtTheEndTag) {
  struct Case {
    std::string name;
    std::string content;
    std::string read;
    int lastRead;  // 1: the operation got no content at all
  };
  const std::vector<Case> cases = {
      {"no CONTENT", "SGVsbG8sIHdvcmxk\n", "", 1},
      {"SIZE 0", "<CONTENT SIZE=\"00000000\">\nSGVsbG8sIHdvcmxk\n</CONTENT>\n", "", 1},
      {"malformed SIZE", "<CONTENT SIZE=\"c\">\nSGVsbG8sIHdvcmxk\n</CONTENT>\n", "", 1},
      {"short text", "<CONTENT SIZE=\"00000001\">\nQQ\n</CONTENT>\n", "", -1},
      {"no text", "<CONTENT SIZE=\"00000001\">\n</CONTENT>\n", "", -1},
      {"short text, then text after CONTENT",
       "<CONTENT SIZE=\"00000001\">\nQQ\n</CONTENT>\nSGVsbG8sIHdvcmxk\n", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionRun run(M::ZRX_INSERT);
    run.make(true);
    // Small pieces: what the input still holds at the operation shows
    // whether the content read it.
    ASSERT_EQ(run.parse(documentVersion(c.content) + "<TRAILER>\n</TRAILER>\n",
                        std::vector<int>(400, 16)),
              ZRX_WAIT);
    EXPECT_EQ(run.log.ops, std::vector<std::string>({"insertDocument"}));
    EXPECT_EQ(run.log.content, c.read);
    EXPECT_EQ(run.log.lastRead, c.lastRead);
    EXPECT_FALSE(run.log.streamOnTop);
    EXPECT_EQ(run.log.inputAfter, run.log.inputLeft);
    EXPECT_GT(run.log.inputLeft, 0u);
    EXPECT_EQ(run.decisions(), 1);
    EXPECT_EQ(run.errors(), std::vector<std::string>({"30012/7"}));
    EXPECT_EQ(run.handed().count(), 1);
  }
}

TEST(ZRXVersionCallback, TextAfterTheContentDoesNotHandleTheVersionAgain) {
  VersionRun run(M::ZRX_INSERT);
  run.log.answer = true;
  run.make(true);
  ASSERT_EQ(run.parse(documentVersion(std::string(kHello) + "SGVsbG8sIHdvcmxk\n" + kHello)),
            ZRX_WAIT);
  EXPECT_EQ(run.log.ops, std::vector<std::string>({"insertDocument"}));
  EXPECT_EQ(run.log.content, "Hello, world");
  EXPECT_EQ(run.decisions(), 1);
  EXPECT_EQ(run.handed().count(), 1);
}

// An object on the top level of an import into the server root: its parent
// record carries object part 0.
TEST(ZRXVersionCallback, ImportIntoTheServerRoot) {
  struct Case {
    std::string name;
    std::vector<std::string> parents;  // object texts of the parent records
    std::string goid;                  // of the version
    std::string seen;                  // the GOid that getState sees
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"root collection",
       {"GOid=0x00000000 0x00000000\n"},
       "0x00000007 0x00000002",
       "0x00000077 0x00000002",
       {}},
      {"another object",
       {"GOid=0x00000000 0x00000000\n"},
       "0x00000007 0x00000005",
       "0x00000077 0x00000005",
       {"30012/22"}},
      {"two parents",
       {"GOid=0x00000000 0x00000000\n", "GOid=0x00000000 0x00000000\n"},
       "0x00000007 0x00000005",
       "0x00000007 0x00000005",
       {}},
      {"invalid parent",
       {"GOid=0x00000000 0x00000000\nZR_ValidParent=false\n"},
       "0x00000007 0x00000005",
       "0x00000007 0x00000005",
       {}},
      {"a collection",
       {"GOid=0x00000077 0x00000009\n"},
       "0x00000007 0x00000005",
       "0x00000007 0x00000005",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionRun run(M::ZRX_IGNORE);
    for (const std::string& p : c.parents) run.parents->addVersion(new ZRXVersion(rstring(p)));
    run.make(false, 0, 0, {{"DocumentType", {"collection"}}},
             GOid(static_cast<uint32_t>(std::stoul(c.goid.substr(13), nullptr, 16)), 7));
    ASSERT_EQ(run.parse("<VERSION GOID=\"00000007:00000000\" CONTENT=\"FALSE\">\n</VERSION>\n"),
              ZRX_WAIT);
    ASSERT_EQ(run.manager.decidedVersions.size(), 1u);
    EXPECT_EQ(zrtest::TestManager::idOf(run.manager.decidedVersions[0]), c.seen);
    EXPECT_EQ(run.errors(), c.errors);
    // Reason 22 switches the callback to abort; the version is still handled.
    EXPECT_EQ(run.callback.errorMode(), c.errors.empty() ? 1 : 2);
    ASSERT_EQ(run.handed().count(), 1);
    EXPECT_EQ(str(run.handed()[0]->attribute("GOid")->value()), c.seen);
    EXPECT_EQ(run.handed()[0]->goid().toString(), rstring(c.seen));
    EXPECT_EQ(zrtest::TestManager::idOf(run.manager.decidedParents[0]),
              c.parents.size() == 1 ? c.parents[0].substr(5, 21) : "");
  }
}

TEST(ZRXVersionCallback, RefusedAdaptationRecordsReasonOne) {
  VersionRun run(M::ZRX_INSERT);
  run.manager.adaptAnswer = false;
  run.make(true);
  ASSERT_EQ(run.parse(documentVersion(kHello)), ZRX_WAIT);
  EXPECT_EQ(run.errors(), std::vector<std::string>({"30012/1"}));
  EXPECT_TRUE(run.log.ops.empty());
  EXPECT_EQ(run.decisions(), 0);
  EXPECT_EQ(run.handed().count(), 1);
}

// Under the object callback: each VERSION starts from the history that the
// decision of the one before left, a failed version (ignore-all mode) does
// not end the parse, and every record reaches the object in order.
class HistoryManager : public zrtest::TestManager {
 public:
  using TestManager::TestManager;
  ZRXObjectPtr replaced = new ZRXObject;
  std::vector<const ZRXObject*> given;
  int getState(ZR_API_Object& parent, ZR_API_Object& object, ZR_API_Object& unused,
               ZR_API_ObjectArray& dest, ZRXObjectPtr& history, ZR_API_Object& target) override {
    given.push_back(history.ptr());
    history = replaced;
    return TestManager::getState(parent, object, unused, dest, history, target);
  }
};

TEST(ZRXVersionCallback, VersionsOfOneObjectUnderTheObjectCallback) {
  zrtest::TempDir dir;
  zrtest::EnvScope tmpdir{"TMPDIR", dir.path().c_str()};
  zrtest::FakeApi api;
  zrtest::ListingCallback callback;
  callback.setErrorMode(1);
  HistoryManager manager(&api, TransparentIOPtr(new zrtest::MemoryIO), &callback);
  manager.state["0x00000007 0x0000002b"] = M::ZRX_INSERT;  // no content: reason 20
  ZRXSequentialParser parser;
  parser.pushCallback(ZRXCallbackPtr(new zrtest::ZRXRecorder));
  // The OBJECT start tag is the outline's; the object callback takes over after it.
  RString head = rstring("<?xml version=\"1.0\"?>\n<OBJECT>\n");
  ASSERT_EQ(parser.parseString(head), ZRX_WAIT);
  ZRXObjectPtr parents = new ZRXObject;
  SmartPtr<ZRXObjectCallback> object = new ZRXObjectCallback(&parser, &manager, parents, false);
  parser.pushCallback(ZRXCallbackPtr(object.ptr()));
  RString file = rstring(
      "<VERSION GOID=\"00000007:0000002b\" CONTENT=\"FALSE\" MAJOR=\"00000001\" "
      "MINOR=\"00000000\">\n</VERSION>\n"
      "<VERSION GOID=\"00000007:0000002c\" CONTENT=\"FALSE\" MAJOR=\"00000001\" "
      "MINOR=\"00000001\">\n</VERSION>\n</OBJECT>\n");
  ASSERT_EQ(parser.parseString(file), ZRX_WAIT);
  ASSERT_EQ(manager.given.size(), 2u);
  EXPECT_NE(manager.given[0], manager.replaced.ptr());
  EXPECT_EQ(manager.given[1], manager.replaced.ptr());
  EXPECT_EQ(object->currentVersionHistory().ptr(), manager.replaced.ptr());
  EXPECT_EQ(callback.errors(), std::vector<std::string>({"30012/20"}));
  ASSERT_EQ(object->versions()->versions().count(), 2);
  EXPECT_EQ(object->versions()->versions()[0]->goid(), GOid(0x2b, 7));
  EXPECT_EQ(str(object->versions()->versions()[1]->text()),
            "GOid=0x00000007 0x0000002c\nZR_Version=1.1\n");
}

// The anchor lists of a version: their records, what reaches the
// decision, the progress steps.
const char* const kAnchors =
    "<SRC_ANCHORS>\n"
    "<ATTRIBUTE NAME=\"Stray\" VALUE=\"x\"/>\n"
    "<VERSION GOID=\"00000007:00000031\" CONTENT=\"FALSE\" "
    "TIMECREATED=\"x&#34;/&#62;&#60;CONTAINER&#62;\" ZR_BIRTHPLACEID=\"00000003:00000004\" "
    "ZR_BIRTHTIMECREATED=\"t&#38;\" MAJOR=\"00000001\">\n</VERSION>\n"
    "<VERSION GOID=\"00000007:00000032\" CONTENT=\"TRUE\" TIMECREATED=\"ignored\">\n"
    "<ATTRIBUTE NAME=\"GOid\" VALUE=\"0x00000007 0x00000032\"/>\n"
    "<ATTRIBUTE NAME=\"Hint\" VALUE=\"&#38;#60;a&#62;\"/>\n</VERSION>\n"
    "<VERSION GOID=\"bad\" CONTENT=\"FALSE\">\n</VERSION>\n"
    "</SRC_ANCHORS>\n"
    "<DEST_ANCHORS>\n</DEST_ANCHORS>\n";

std::vector<std::string> anchorTexts(const ZRXAnchorsPtr& list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list->count(); ++i) out.push_back(str(list->anchors()[i]->text()));
  return out;
}

TEST(ZRXAnchorListCallbacks, ListsStoredInTheVersionCallback) {
  VersionRun run(M::ZRX_REPLACE);
  run.log.answer = true;
  run.make(false, 1, 0, {{"DocumentType", {"collection"}}});
  ASSERT_EQ(run.parse(std::string("<VERSION GOID=\"00000007:0000002b\" CONTENT=\"FALSE\">\n") +
                      kAnchors + "</VERSION>\n"),
            ZRX_WAIT);
  const ZRXAnchorsPtr& src = run.version->srcAnchors();
  ASSERT_TRUE(src.ok());
  ASSERT_EQ(src->count(), 3);
  EXPECT_EQ(anchorTexts(src),
            std::vector<std::string>(
                {"ZR_AnchorContent=false\nGOid=0x00000007 0x00000031\n"
                 "TimeCreated=x\"/><CONTAINER>\nZR_BirthPlaceID=0x00000003 0x00000004\n"
                 "ZR_BirthTimeCreated=t&#38;\n",
                 "GOid=0x00000007 0x00000032\nHint=&#60;a>\n",
                 "ZR_AnchorContent=false\nGOid=0x00000000 0x00000000\n"}));
  EXPECT_EQ(src->anchors()[0]->goid(), GOid(0x31, 7));
  ASSERT_TRUE(run.version->destAnchors().ok());
  EXPECT_EQ(run.version->destAnchors()->count(), 0);
  // A collection with anchors is replaced as a document; the decision got
  // them adapted.
  EXPECT_EQ(run.log.ops, std::vector<std::string>({"replaceDocument"}));
  EXPECT_EQ(run.log.srcCount, 3);
  EXPECT_EQ(run.log.destCount, 0);
  EXPECT_EQ(std::count(run.manager.calls.begin(), run.manager.calls.end(),
                       "adaptObject 0x00000007 0x00000031"),
            1);
  // One step per anchor and one for the version.
  EXPECT_EQ(run.progress.sets.size(), 4u);
}

TEST(ZRXAnchorListCallbacks, SecondListReplacesTheFirst) {
  VersionRun run(M::ZRX_IGNORE);
  run.make(false);
  ASSERT_EQ(
      run.parse(
          "<VERSION GOID=\"00000007:0000002b\" CONTENT=\"FALSE\">\n"
          "<SRC_ANCHORS>\n<VERSION GOID=\"00000007:00000031\">\n</VERSION>\n</SRC_ANCHORS>\n"
          "<DEST_ANCHORS>\n<VERSION GOID=\"00000007:00000033\">\n</VERSION>\n</DEST_ANCHORS>\n"
          "<SRC_ANCHORS>\n<VERSION GOID=\"00000007:00000032\">\n</VERSION>\n"
          "<VERSION GOID=\"00000007:00000034\">\n</VERSION>\n</SRC_ANCHORS>\n</VERSION>\n"),
      ZRX_WAIT);
  ASSERT_EQ(run.version->srcAnchors()->count(), 2);
  EXPECT_EQ(run.version->srcAnchors()->anchors()[0]->goid(), GOid(0x32, 7));
  ASSERT_EQ(run.version->destAnchors()->count(), 1);
  EXPECT_EQ(run.version->destAnchors()->anchors()[0]->goid(), GOid(0x33, 7));
}

TEST(ZRXAnchorListCallbacksDeathTest, StackWithoutTheVersionCallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    bool below;  // a callback beneath the list
    const char* message;
  };
  for (const Case& c :
       {Case{false, "Callback stack error1"}, Case{true, "Callback stack error2"}}) {
    EXPECT_DEATH(
        {
          VersionRun run;
          ZRXSequentialParser parser;
          if (c.below) parser.pushCallback(ZRXCallbackPtr(new zrtest::ZRXRecorder));
          parser.pushCallback(ZRXCallbackPtr(new ZRXSrcAnchorsCallback(&parser, &run.manager)));
          RString text = rstring("<SRC_ANCHORS>\n</SRC_ANCHORS>\n");
          parser.parseString(text);
        },
        c.message);
  }
}

TEST(ZRXVersionCallbackDeathTest, EndTagWithoutTheObjectCallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        VersionRun run;
        ZRXSequentialParser parser;
        parser.pushCallback(ZRXCallbackPtr(new zrtest::ZRXRecorder));
        parser.pushCallback(ZRXCallbackPtr(new ZRXVersionCallback(
            &parser, &run.manager, run.parents, run.history, GOid(1, 2), 0, 0, {}, false)));
        RString text = rstring("<VERSION GOID=\"00000002:00000001\">\n</VERSION>\n");
        parser.parseString(text);
      },
      "ZRXVersionCallback::handleEndCallback\\(\\): Callback stack error");
}

}  // namespace zrxversioncallback_test
