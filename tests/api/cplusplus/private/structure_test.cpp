// The structure operations (move, link, copy, remove), the configuration
// operations and the single-request version operations of ZR_API_KVCSP against a session-server
// peer of the test's own: the order of the lookups, the requests and their arguments, the refusals
// before anything is sent, the old protocols, and the error collector that remove borrows.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/cplusplus/private/objectarray_private.h"
#include "api/cplusplus/private/server_private.h"
#include "api/cplusplus/private/zr_api_kvcsp.h"
#include "common/errorhandler/errorcollector.h"
#include "kit/apireasons.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"

namespace structure_test {
namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

// The peer's objects by id, and the names that find them. A configuration
// with id 0xabcd holds copies of every object, mapped to id + 1000.
const std::map<uint32_t, std::string> kRecords = {
    {2, "Type=Document\nDocumentType=collection\nName=/\nGOid=0x7f000001 0x00000002\n"},
    {24, "Type=Document\nDocumentType=collection\nName=coll\nGOid=0x7f000001 0x00000018\n"},
    {25, "Type=Document\nDocumentType=collection\nName=dest\nGOid=0x7f000001 0x00000019\n"},
    {30, "Type=Document\nDocumentType=text\nName=doc\nGOid=0x7f000001 0x0000001e\n"},
    {500, "Type=Document\nDocumentType=text\nName=doc\nGOid=0x7f000001 0x000001f4\n"},
    // Two versions of doc.
    {40, "Type=Document\nDocumentType=Generic\nName=draft\nZR_Version=experimental\n"},
    {41, "Type=Document\nDocumentType=Generic\nName=v20\nZR_Version=2.0\n"},
};
// "unreadable" resolves to 31, which has no entry in kRecords, so its record request is refused
// with 3; the link case uses this to fail after the record read.
const std::map<std::string, uint32_t> kNames = {
    {"/", 2}, {"coll", 24}, {"dest", 25}, {"doc", 30}, {"unreadable", 31}};
// A request 43 naming this server id answers local + 1000, and record() serves id + 1000 as the
// base record plus "Saved=yes"; for example coll's 24 becomes 1024, shown as ObjectID 0x00000400.
const uint32_t kConfiguration = 0xabcd;

// Builds the record text the peer sends for an id. An unknown id gives an empty string, which the
// handler for request 79 turns into refusal 3. For example, record(1024) is
// "ObjectID=0x00000400\n", then the record of 24, then "Saved=yes\n".
std::string record(uint32_t id) {
  // "ObjectID=0x" plus eight hex digits and a newline is 20 characters, so 32 leaves room for the
  // NUL.
  char line[32];
  std::snprintf(line, sizeof line, "ObjectID=0x%08x\n", id);
  if (id > 1000 && kRecords.count(id - 1000)) return line + kRecords.at(id - 1000) + "Saved=yes\n";
  return kRecords.count(id) ? line + kRecords.at(id) : "";
}

// A text peer of the given protocol serving kRecords: names (9), global
// ids (43), records (79, an unknown id refused with 3; 7), and answers the
// test sets per code (default "0 " or, for the requests answering an id,
// "0 77 ").
class StructureTest : public ::testing::Test {
 protected:
  StructureTest() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {}

  // Each call builds a new peer and client, so tests that call it again in a loop reset api_ and
  // peer_ first. Every handler is registered before ZR_API_KVCSP is constructed, so any request
  // the constructor sends already has an answer.
  void start(uint32_t protocol = 740) {
    KvPeer::Ready ready;
    ready.word = protocol;
    peer_.reset(new KvPeer(false, ready));
    answer(24, [](const KvRequest&) { return KvPeer::str("0x0000002a alice"); });
    // Code 26 gets an empty body, and since() leaves it out, so it never appears in the expected
    // request lists.
    answer(26, [](const KvRequest&) { return KvPeer::str(""); });
    answer(9, [](const KvRequest& q) {
      // The lookup body is "Name=", the name and a trailing NUL. For example, "Name=coll\0" has 10
      // bytes, and substr(5, 4) gives "coll", answered "0 1 24 ". An unknown name gets "0 0 ",
      // which the API reports as 50001:2:<name>.
      const std::string name = q.body.substr(5, q.body.size() - 6);  // "Name=" ... NUL
      return kNames.count(name) ? "0 1 " + std::to_string(kNames.at(name)) + " " : "0 0 ";
    });
    answer(43, [](const KvRequest& q) {
      // The body is "server local ". stoul reads the leading number, and the second number starts
      // after the first blank.
      const size_t blank = q.body.find(' ');
      const uint32_t server = uint32_t(std::stoul(q.body));
      const uint32_t local = uint32_t(std::stoul(q.body.substr(blank + 1)));
      // Server 0xdead is refused with 5; the save test uses it to make the read-back of the saved
      // copy fail with "1:5:".
      if (server == 0xdead) return std::string("5 ");
      // For example, "43981 24 " (43981 is kConfiguration) gets "0 1024 ", so the following record
      // read returns the saved copy.
      return "0 " + std::to_string(server == kConfiguration ? local + 1000 : local) + " ";
    });
    answer(79, [](const KvRequest& q) {
      // The record request carries the id after its first blank; only that number is used.
      const std::string r = record(uint32_t(std::stoul(q.body.substr(q.body.find(' ') + 1))));
      return r.empty() ? std::string("3 ") : "0 " + KvPeer::str(r);
    });
    // Below protocol 736 records come by request 7.
    answer(7, [](const KvRequest& q) {
      // Request 7 carries the bare id as its whole body.
      return "0 " + KvPeer::str(record(uint32_t(std::stoul(q.body))));
    });
    for (int32_t code : {22, 23}) answer(code, [](const KvRequest&) { return "0 "; });
    // 77 is 0x4d, so operations run in the background report the progress id "0x0000004d" from
    // this default answer.
    for (int32_t code : {58, 71, 76, 77, 78})
      answer(code, [](const KvRequest&) { return "0 77 "; });
    api_.reset(new ZR_API_KVCSP("127.0.0.1", peer_->port()));
    // An ASSERT in a void helper returns only from start(); the calling test keeps running after a
    // failed connection.
    ASSERT_EQ(zrtest::apiReasons(api_->server_()->error()), "");
  }
  // Wraps a body function into a single reply that echoes the request number and code. Tests call
  // it again for a code that already has an answer, to change what that code returns on later
  // calls.
  void answer(int32_t code, std::function<std::string(const KvRequest&)> body) {
    peer_->on(code, [code, body](const KvRequest& q) {
      return std::vector<KvReply>{{q.number, code, body(q), 0, false}};
    });
  }
  // The index the next request will get; pass it to since() to see only the requests one operation
  // sent.
  size_t mark() { return peer_->requests().size(); }
  // The requests since from as "code" or "code:body" for the codes named.
  std::vector<std::string> since(size_t from, std::vector<int32_t> withBody = {}) {
    std::vector<std::string> out;
    const std::vector<KvRequest> all = peer_->requests();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].code == 26) continue;
      std::string s = std::to_string(all[i].code);
      for (int32_t c : withBody)
        if (c == all[i].code) s += ":" + all[i].body;
      out.push_back(s);
    }
    return out;
  }

  // Members are destroyed in reverse order, so api_ and then peer_ go before the environment
  // scopes and the loop.
  zrtest::FreshLoop loop_;
  zrtest::EnvScope distributed_;
  zrtest::EnvScope compress_;
  std::unique_ptr<KvPeer> peer_;
  std::unique_ptr<ZR_API_KVCSP> api_;
};

typedef std::vector<std::string> Requests;

// Move and link: the object's record, the destination, then the source;
// the request follows the object's own "DocumentType"; the first failed
// lookup ends the operation.
TEST_F(StructureTest, MoveAndLink) {
  start();
  // link chooses link() over move() and ignores source. reasons is in the apiReasons form
  // "code:reason:text", and requests is in the since() form.
  struct Case {
    bool link;
    const char *object, *source, *destination;
    const char* reasons;
    Requests requests;
  } cases[] = {
      {false, "coll", "/", "dest", "", {"9", "79", "9", "9", "23:1 2 25 1 24 "}},
      {false, "doc", "coll", "coll", "", {"9", "79", "9", "9", "22:1 24 24 1 30 "}},
      {true, "coll", "", "dest", "", {"9", "79", "9", "23:0 0 25 1 24 "}},
      {true, "doc", "", "dest", "", {"9", "79", "9", "22:0 0 25 1 30 "}},
      // An unresolvable destination fails before the source is looked at,
      // an unresolvable object before either.
      {false, "doc", "nothing", "nowhere", "50001:2:nowhere", {"9", "79", "9"}},
      {false, "nothing", "coll", "dest", "50001:2:nothing", {"9"}},
      {false, "doc", "nothing", "dest", "50001:2:nothing", {"9", "79", "9", "9"}},
      {true, "unreadable", "", "dest", "1:3:", {"9", "79"}},
  };
  // Trace of the first case: "coll" resolves to 24 and its record says collection, so request 23
  // is sent. dest is 25 and "/" is 2, so the body is "1 2 25 1 24 ". A text object such as doc
  // sends 22 instead. Link has no source and sends "0 0" in its place.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + " " + c.source + " " + c.destination);
    const size_t from = mark();
    ZR_API_Error error;
    if (c.link) {
      ZR_API_link_In in;
      in.object = c.object;
      in.destination = c.destination;
      error = api_->link(in).error;
    } else {
      ZR_API_move_In in;
      in.object = c.object;
      in.source = c.source;
      in.destination = c.destination;
      error = api_->move(in).error;
    }
    EXPECT_EQ(zrtest::apiReasons(error), c.reasons);
    EXPECT_EQ(since(from, {22, 23}), c.requests);
  }
  // A refusal of the server is its code.
  answer(22, [](const KvRequest&) { return "12 "; });
  // doc is a text document, so the move sends request 22, which now answers 12; the reasons carry
  // that code unchanged.
  ZR_API_move_In in;
  in.object = "doc";
  in.source = "coll";
  in.destination = "dest";
  EXPECT_EQ(zrtest::apiReasons(api_->move(in).error), "1:12:");
}

TEST_F(StructureTest, CopyReadsTheDuplicateBackWithTheSelector) {
  start();
  // 500 is the duplicate's id. Its record exists, so the read-back after request 58 succeeds.
  answer(58, [](const KvRequest&) { return "0 500 "; });
  ZR_API_copy_In in;
  in.object = "doc";
  in.destination = "dest";
  in.selector.insert("ObjectID");
  size_t from = mark();
  ZR_API_copy_Out out = api_->copy(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "");
  // The object is resolved first, then the destination. Request 58 sends "30 25 ", and request 79
  // reads back the id 500 that it returned.
  EXPECT_EQ(since(from, {58}), (Requests{"9", "9", "58:30 25 ", "79"}));
  // The attributes come back in sorted order rather than the peer's order. ObjectID is present
  // only because the selector names it.
  EXPECT_EQ(std::string(out.object.private_().attributes().toRecord().chars()),
            "DocumentType=text\nGOid=0x7f000001 0x000001f4\nName=doc\nObjectID=0x000001f4\n"
            "Type=Document\n");
  // Without the selector the synthetic "ObjectID" is dropped.
  in.selector = ZR_API_StringArray();
  EXPECT_EQ(api_->copy(in).object.private_().attributes().has("ObjectID"), false);

  // The duplicate cannot be read back: the read's error, no object.
  answer(58, [](const KvRequest&) { return "0 501 "; });
  out = api_->copy(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "1:3:");
  EXPECT_EQ(out.object.count(), 0);
  // The duplicate is refused; the destination cannot be resolved.
  answer(58, [](const KvRequest&) { return "8 "; });
  EXPECT_EQ(zrtest::apiReasons(api_->copy(in).error), "1:8:");
  in.destination = "nowhere";
  from = mark();
  // An unresolvable destination stops the copy after the two lookups, before request 58.
  EXPECT_EQ(zrtest::apiReasons(api_->copy(in).error), "50001:2:nowhere");
  EXPECT_EQ(since(from), (Requests{"9", "9"}));
}

TEST_F(StructureTest, CopyUpToProtocol718SendsNoDuplicate) {
  start(718);
  ZR_API_copy_In in;
  in.object = "doc";
  in.destination = "dest";
  const size_t from = mark();
  const ZR_API_copy_Out out = api_->copy(in);
  // At protocol 718 the copy fails with 37, and request 58 is never sent.
  EXPECT_EQ(zrtest::apiReasons(out.error), "1:37:");
  EXPECT_EQ(out.object.count(), 0);
  for (const std::string& r : since(from)) EXPECT_NE(r, "58");
}

// Remove borrows the process's error collector: records left there before
// are gone, and recording is off again afterwards, also after a failed
// lookup; refused options change nothing.
TEST_F(StructureTest, RemoveRefusalsAndTheCollector) {
  // The cases show that the parent is resolved before the object. "doc" with parent "nothing"
  // sends one lookup, while "nothing" with parent "coll" sends two.
  start();
  ErrorCollector* collector = ErrorCollector::instance();
  struct Case {
    int32_t options;
    const char *object, *parent;
    const char* reasons;
    Requests requests;
  } cases[] = {
      {4, "doc", "coll", "50001:85:", {}},
      {0x10, "doc", "", "50001:85:", {}},
      {0, "doc", "nothing", "50001:2:nothing", {"9"}},
      {3, "nothing", "coll", "50001:2:nothing", {"9", "9"}},
      {1, "nothing", "", "50001:2:nothing", {"9"}},  // an empty parent is not looked up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.options) + " " + c.object + " " + c.parent);
    // Reason 99 is planted with keeping on, so the checks below can tell whether remove cleared
    // the collector.
    collector->setKeepErrors(true);
    collector->putError(Reason(99));
    const size_t from = mark();
    ZR_API_remove_In in;
    in.object = c.object;
    in.parent = c.parent;
    in.options = c.options;
    EXPECT_EQ(zrtest::apiReasons(api_->remove(in).error), c.reasons);
    EXPECT_EQ(since(from), c.requests);
    // Options with any bit outside 1 and 2 are refused with 85 before the collector is touched, so
    // the planted reason is still there.
    if (c.options & ~3) {
      // Refused before the collector was touched.
      EXPECT_EQ(collector->errors().count(), 1);
    } else {
      // For accepted options the planted reason is gone. Entries put afterwards are not kept,
      // because remove turned keeping off again, even after a failed lookup.
      EXPECT_EQ(collector->errors().count(), 0);
      collector->putError(Reason(98));
      collector->putWarning(Reason(97));
      EXPECT_EQ(collector->reasons().count(), 0);  // recording is off
    }
    // Resets the process-wide collector so the next case and later tests start empty.
    collector->setKeepErrors(false);
    collector->clear();
  }
  // Options 4 with no object is refused at once. That refusal carries xPos 2, where the
  // configuration operations' option refusals carry 1.
  ZR_API_remove_In in;
  in.options = 4;
  const ZR_API_Error error = api_->remove(in).error;
  ZR_API_Reason r;
  ASSERT_TRUE(error.reason(0, r));
  EXPECT_EQ(r.xPos(), 2);
}

// The configuration operations: the option check and the object resolved
// before the version is looked at, each refusal sending no request.
TEST_F(StructureTest, ConfigurationRefusals) {
  start();
  // kRemove has no options field in its input, so its cases set only object and version.
  enum Op { kSave, kRestore, kLoad, kRemove };
  struct Case {
    Op op;
    int32_t options;
    const char *object, *version;
    const char* reasons;
    int32_t xpos;
    Requests requests;
  } cases[] = {
      {kSave, 2, "coll", "1.0", "50001:85:", 1, {}},
      {kRestore, 2, "coll", "1.0", "50001:85:", 1, {}},
      {kLoad, 3, "coll", "1.0", "50001:85:", 1, {}},
      {kSave, 0, "nothing", "", "50001:2:nothing", 0, {"9"}},
      {kLoad, 1, "nothing", "", "50001:2:nothing", 0, {"9"}},
      {kRemove, 0, "nothing", "", "50001:2:nothing", 0, {"9"}},
      {kSave, 0, "coll", "", "50001:28:", 0, {"9", "79"}},
      {kRestore, 0, "coll", "", "50001:28:", 0, {"9"}},
      {kLoad, 1, "coll", "", "50001:28:", 0, {"9"}},
      {kRemove, 0, "coll", "", "50001:28:", 0, {"9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + std::to_string(c.options) + " " + c.object + " " +
                 c.version);
    const size_t from = mark();
    ZR_API_Error error;
    ZR_API_String progress;
    switch (c.op) {
      case kSave: {
        ZR_API_saveConfiguration_In in;
        in.object = c.object;
        in.version = c.version;
        in.options = c.options;
        const ZR_API_saveConfiguration_Out out = api_->saveConfiguration(in);
        error = out.error;
        progress = out.progress;
        EXPECT_EQ(out.object.count(), 0);
        break;
      }
      case kRestore: {
        ZR_API_restoreConfiguration_In in;
        in.object = c.object;
        in.version = c.version;
        in.options = c.options;
        const ZR_API_restoreConfiguration_Out out = api_->restoreConfiguration(in);
        error = out.error;
        progress = out.progress;
        break;
      }
      case kLoad: {
        ZR_API_loadConfiguration_In in;
        in.object = c.object;
        in.version = c.version;
        in.options = c.options;
        const ZR_API_loadConfiguration_Out out = api_->loadConfiguration(in);
        error = out.error;
        progress = out.progress;
        break;
      }
      case kRemove: {
        ZR_API_removeConfiguration_In in;
        in.object = c.object;
        in.version = c.version;
        error = api_->removeConfiguration(in).error;
        break;
      }
    }
    EXPECT_EQ(zrtest::apiReasons(error), c.reasons);
    ZR_API_Reason r;
    // Every refusal here has exactly one reason; the ASSERT ends the test at the first case
    // without one.
    ASSERT_TRUE(error.reason(0, r));
    EXPECT_EQ(r.xPos(), c.xpos);
    EXPECT_EQ(error.count(), 1);
    // A refused operation never reports a progress id, even when options ask for the background.
    EXPECT_EQ(zrtest::apiText(progress), "");
    EXPECT_EQ(since(from), c.requests);
  }
}

TEST_F(StructureTest, SaveBlockingAndInTheBackground) {
  start();
  // In the background: the comment as its attribute line, the version
  // read with base 0, the answer a progress id; no read-back.
  ZR_API_saveConfiguration_In in;
  // With options 1, the second word of request 76 is 0. The version is read with base 0, so
  // "2.010" sends 2 and octal 010 = 8. The comment goes out as "ZR_ConfigurationComment=first one"
  // (33 bytes), sent with length 34 to include its NUL.
  in.object = "coll";
  in.version = "2.010";
  in.comment = "first one";
  in.options = 1;
  size_t from = mark();
  ZR_API_saveConfiguration_Out out = api_->saveConfiguration(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "");
  // The default answer "0 77 " is read as a progress id, and no record is read back.
  EXPECT_EQ(zrtest::apiText(out.progress), "0x0000004d");
  EXPECT_EQ(out.object.count(), 0);
  const std::string comment = "ZR_ConfigurationComment=first one";
  EXPECT_EQ(since(from, {76}), (Requests{"9", "79",
                                         "76:24 0 2 8 " + std::to_string(comment.size() + 1) + " " +
                                             comment + std::string(1, '\0')}));

  // Blocking, without a comment: the root's copy in the new configuration,
  // read by the configuration's id and the root's own number.
  answer(76, [](const KvRequest&) { return "0 " + std::to_string(kConfiguration) + " "; });
  in.options = 0;
  // An empty comment still sends a length of 1 and a lone NUL.
  in.comment = "";
  in.selector.insert("ObjectID");
  from = mark();
  out = api_->saveConfiguration(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "");
  EXPECT_EQ(zrtest::apiText(out.progress), "");
  ZR_API_String saved, id;
  EXPECT_TRUE(out.object.value("Saved", saved));
  EXPECT_TRUE(out.object.value("ObjectID", id));
  EXPECT_EQ(zrtest::apiText(id), "0x00000400");  // 24 + 1000
  EXPECT_EQ(since(from, {76, 43}),
            (Requests{"9", "79", "76:24 1 2 8 1 " + std::string(1, '\0'),
                      "43:" + std::to_string(kConfiguration) + " 24 ", "79"}));

  // The saved copy cannot be read back: its reasons alone.
  answer(76, [](const KvRequest&) { return "0 " + std::to_string(0xdead) + " "; });
  out = api_->saveConfiguration(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "1:5:");
  EXPECT_EQ(out.object.count(), 0);
  // The server refuses the save.
  answer(76, [](const KvRequest&) { return "59 "; });
  EXPECT_EQ(zrtest::apiReasons(api_->saveConfiguration(in).error), "1:59:");
}

TEST_F(StructureTest, RestoreLoadAndRemoveSendTheirRequests) {
  start();
  // Versions are parsed with base 0: "0x0a.5" becomes 10 5, "3.1" becomes 3 1, and "010.05"
  // becomes 8 5 because of the leading zeros.
  ZR_API_restoreConfiguration_In restore;
  restore.object = "coll";
  restore.version = "0x0a.5";
  ZR_API_loadConfiguration_In load;
  load.object = "coll";
  load.version = "3.1";
  ZR_API_removeConfiguration_In remove;
  remove.object = "coll";
  remove.version = "010.05";
  size_t from = mark();
  ZR_API_restoreConfiguration_Out restored = api_->restoreConfiguration(restore);
  ZR_API_loadConfiguration_Out loaded = api_->loadConfiguration(load);
  EXPECT_EQ(zrtest::apiReasons(restored.error), "");
  EXPECT_EQ(zrtest::apiReasons(loaded.error), "");
  EXPECT_EQ(zrtest::apiText(restored.progress), "");
  EXPECT_EQ(zrtest::apiText(loaded.progress), "");
  EXPECT_EQ(zrtest::apiReasons(api_->removeConfiguration(remove).error), "");
  // Restore sends 78 and load sends 77, each with 1 as the blocking word. Remove sends 71 with no
  // such word, "24 8 5 ".
  EXPECT_EQ(since(from, {71, 77, 78}),
            (Requests{"9", "78:24 1 10 5 ", "9", "77:24 1 3 1 ", "9", "71:24 8 5 "}));
  // In the background: only the progress id.
  restore.options = 1;
  // In the background the blocking word turns to 0, and the default answer "0 77 " becomes
  // progress 0x0000004d.
  load.options = 1;
  from = mark();
  restored = api_->restoreConfiguration(restore);
  loaded = api_->loadConfiguration(load);
  EXPECT_EQ(zrtest::apiText(restored.progress), "0x0000004d");
  EXPECT_EQ(zrtest::apiText(loaded.progress), "0x0000004d");
  EXPECT_EQ(since(from, {77, 78}), (Requests{"9", "78:24 0 10 5 ", "9", "77:24 0 3 1 "}));
  // Refusals of the server.
  for (int32_t code : {71, 77, 78}) answer(code, [](const KvRequest&) { return "61 "; });
  EXPECT_EQ(zrtest::apiReasons(api_->restoreConfiguration(restore).error), "1:61:");
  // A refused load shows up as an empty progress id here, rather than through its reasons.
  EXPECT_EQ(zrtest::apiText(api_->loadConfiguration(load).progress), "");
  EXPECT_EQ(zrtest::apiReasons(api_->removeConfiguration(remove).error), "1:61:");
}

TEST_F(StructureTest, HistoryInTheServersOrderWithTheTypeTable) {
  start();
  const std::string a = "ObjectID=0x00000009\nZR_Version=2.0\nZR_ConfigurationID=0x0000000b\n";
  const std::string b = "ZR_Version=1.0\nZR_ConfigurationComment=old\n";
  bool empty = false;
  // The reply is "0 count len_a len_b " followed by the records back to back. The lengths tell the
  // client where a ends and b begins.
  answer(72, [&](const KvRequest&) {
    if (empty) return std::string("0 0 ");
    return "0 2 " + std::to_string(a.size()) + " " + std::to_string(b.size()) + " " + a + b;
  });
  ZR_API_configurationHistory_In in;
  in.object = "coll";
  size_t from = mark();
  ZR_API_configurationHistory_Out out = api_->configurationHistory(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "");
  EXPECT_EQ(since(from, {72}), (Requests{"9", "72:24 "}));
  ASSERT_EQ(out.configurations.count(), 2);
  ZR_API_Object first, second;
  out.configurations.object(0, first);
  out.configurations.object(1, second);
  // The records come back sorted, and ObjectID is dropped from the first because no selector is
  // given.
  EXPECT_EQ(std::string(first.private_().attributes().toRecord().chars()),
            "ZR_ConfigurationID=0x0000000b\nZR_Version=2.0\n");
  EXPECT_EQ(std::string(second.private_().attributes().toRecord().chars()),
            "ZR_ConfigurationComment=old\nZR_Version=1.0\n");
  // Only type information carries priority in the array's sort parameters; there is no sort order
  // and no language priority.
  const ZR_Private_SortParams& p = out.configurations.private_().params();
  EXPECT_TRUE(p.typeInfoPriority());
  EXPECT_GT(p.typeInfo().count(), 0);
  EXPECT_EQ(p.sortOrder(), "");
  EXPECT_FALSE(p.sortOrderPriority());
  EXPECT_FALSE(p.languagesPriority());
  // No configurations: an empty array, no reasons; a refusal: its code.
  empty = true;
  out = api_->configurationHistory(in);
  EXPECT_EQ(zrtest::apiReasons(out.error), "");
  EXPECT_EQ(out.configurations.count(), 0);
  answer(72, [](const KvRequest&) { return "9 "; });
  EXPECT_EQ(zrtest::apiReasons(api_->configurationHistory(in).error), "1:9:");
  in.object = "nothing";
  // An unresolvable object ends the call after the lookup, with the lookup's reason.
  EXPECT_EQ(zrtest::apiReasons(api_->configurationHistory(in).error), "50001:2:nothing");
}

// History and remove need a protocol above 725; save, restore and load one
// above 727. A refused request is not sent.
TEST_F(StructureTest, OldProtocols) {
  for (uint32_t protocol : {725u, 727u}) {
    SCOPED_TRACE(protocol);
    // The expected lists show that each operation looks the object up before checking the
    // protocol. At 725, save also reads its record by request 7, since records come by 7 below
    // 736.
    start(protocol);
    answer(72, [](const KvRequest&) { return "0 0 "; });
    // At 725, history and removeConfiguration are refused with 37; at 727 they go through,
    // answering "0 0 " and "0 77 ".
    const char* late = protocol == 725 ? "1:37:" : "";
    ZR_API_configurationHistory_In history;
    history.object = "coll";
    ZR_API_removeConfiguration_In remove;
    remove.object = "coll";
    remove.version = "1.0";
    ZR_API_saveConfiguration_In save;
    save.object = "coll";
    save.version = "1.0";
    ZR_API_restoreConfiguration_In restore;
    restore.object = "coll";
    restore.version = "1.0";
    ZR_API_loadConfiguration_In load;
    load.object = "coll";
    load.version = "1.0";
    const size_t from = mark();
    EXPECT_EQ(zrtest::apiReasons(api_->configurationHistory(history).error), late);
    EXPECT_EQ(zrtest::apiReasons(api_->removeConfiguration(remove).error), late);
    EXPECT_EQ(zrtest::apiReasons(api_->saveConfiguration(save).error), "1:37:");
    EXPECT_EQ(zrtest::apiReasons(api_->restoreConfiguration(restore).error), "1:37:");
    EXPECT_EQ(zrtest::apiReasons(api_->loadConfiguration(load).error), "1:37:");
    const Requests sent = since(from);
    const Requests expected = protocol == 725 ? Requests{"9", "9", "9", "7", "9", "9"}
                                              : Requests{"9", "72", "9", "71", "9", "7", "9", "9"};
    EXPECT_EQ(sent, expected);
    // The client is reset before its peer, and both are reset before start() builds the next pair.
    api_.reset();
    peer_.reset();
  }
}

// The version requests: the version texts, the option words, the lookups
// before each request and the numbers sent.
TEST_F(StructureTest, VersionRequestsAndTheirNumbers) {
  start();
  // Version selections of doc: the experimental version 40, any number 41.
  answer(55, [](const KvRequest&) { return "0 40 "; });
  answer(53, [](const KvRequest&) { return "0 41 "; });
  answer(82, [](const KvRequest&) { return "0 41 "; });
  answer(66, [](const KvRequest&) { return "0 41 "; });
  for (int32_t code : {63, 67}) answer(code, [](const KvRequest&) { return "0 "; });
  // The text ZR_VERSION_EXPERIMENTAL is sent as 4294967295, the largest 32-bit value, in both
  // version places.
  const char kExperimental[] = "4294967295 4294967295 ";
  struct Case {
    const char* name;
    std::function<ZR_API_Error(ZR_API_KVCSP&)> run;
    const char* reasons;
    Requests requests;
  } cases[] = {
      {"delete one version",
       [](ZR_API_KVCSP& api) {
         ZR_API_removeVersion_In in;
         in.object = "doc";
         in.version = "2.1";
         return api.removeVersion(in).error;
       },
       "",
       {"9", "66:30 2 1 "}},
      {"purge up to a version",
       [](ZR_API_KVCSP& api) {
         ZR_API_removeVersion_In in;
         in.object = "doc";
         in.version = "1.0";
         in.options = 1;
         return api.removeVersion(in).error;
       },
       "",
       {"9", "67:30 1 0 "}},
      {"delete the experimental version",
       [](ZR_API_KVCSP& api) {
         ZR_API_removeVersion_In in;
         in.object = "doc";
         in.version = "ZR_VERSION_EXPERIMENTAL";
         return api.removeVersion(in).error;
       },
       "",
       {"9", std::string("66:30 ") + kExperimental}},
      {"remove with a bad option",
       [](ZR_API_KVCSP& api) {
         ZR_API_removeVersion_In in;
         in.object = "doc";
         in.version = "1.0";
         in.options = 2;
         return api.removeVersion(in).error;
       },
       "50001:85:",
       {}},
      {"remove without a version",
       [](ZR_API_KVCSP& api) {
         ZR_API_removeVersion_In in;
         in.object = "doc";
         return api.removeVersion(in).error;
       },
       "50001:28:",
       {"9"}},
      {"link a version",
       [](ZR_API_KVCSP& api) {
         // Both the object and the destination are resolved before request 63, which sends "30 2 0
         // 25 ": the object, the version, then the destination.
         ZR_API_linkVersion_In in;
         in.object = "doc";
         in.destination = "dest";
         in.version = "2.0";
         return api.linkVersion(in).error;
       },
       "",
       {"9", "9", "63:30 2 0 25 "}},
      {"link without a version resolves both first",
       [](ZR_API_KVCSP& api) {
         ZR_API_linkVersion_In in;
         in.object = "doc";
         in.destination = "dest";
         return api.linkVersion(in).error;
       },
       "50001:28:",
       {"9", "9"}},
      {"link to nothing",
       [](ZR_API_KVCSP& api) {
         ZR_API_linkVersion_In in;
         in.object = "doc";
         in.destination = "nothing";
         in.version = "2.0";
         return api.linkVersion(in).error;
       },
       "50001:2:nothing",
       {"9", "9"}},
      {"revert without a version",
       [](ZR_API_KVCSP& api) {
         ZR_API_revert_In in;
         in.object = "doc";
         return api.revert(in).error;
       },
       "50001:28:",
       {"9"}},
      {"check out with a bad option",
       [](ZR_API_KVCSP& api) {
         // Bad options for check out, check in and insert are refused with 85 before any lookup,
         // so no request is sent.
         ZR_API_checkOut_In in;
         in.object = "doc";
         in.options = 2;
         return api.checkOut(in).error;
       },
       "50001:85:",
       {}},
      {"check in with a bad option",
       [](ZR_API_KVCSP& api) {
         ZR_API_checkIn_In in;
         in.object = "doc";
         in.options = 16;
         return api.checkIn(in).error;
       },
       "50001:85:",
       {}},
      {"insert without a version",
       [](ZR_API_KVCSP& api) {
         ZR_API_insertVersion_In in;
         in.object = "doc";
         in.options = 1;
         return api.insertVersion(in).error;
       },
       "50001:28:",
       {"9"}},
      {"insert, not plain",
       [](ZR_API_KVCSP& api) {
         ZR_API_insertVersion_In in;
         in.object = "doc";
         in.version = "1.0";
         // Any attribute passed to insertVersion that is not plain, here Type, is refused after
         // the object's lookup.
         in.attributes.insert(ZR_API_Attribute("Type", "Document"));
         return api.insertVersion(in).error;
       },
       "50001:1:insertVersion() with  not plain",
       {"9"}},
      {"insert with a bad option",
       [](ZR_API_KVCSP& api) {
         ZR_API_insertVersion_In in;
         in.object = "doc";
         in.version = "1.0";
         in.options = 4;
         return api.insertVersion(in).error;
       },
       "50001:85:",
       {}},
      {"free the experimental version",
       [](ZR_API_KVCSP& api) {
         // Request 55 selects the experimental version (40) and 79 reads its record. Request 82
         // then sends the version's own id 40, not doc's 30, and the final 79 reads back the
         // answer 41, whose Name is v20.
         ZR_API_freeVersion_In in;
         in.object = "doc";
         in.version = "ZR_VERSION_EXPERIMENTAL";
         const ZR_API_freeVersion_Out out = api.freeVersion(in);
         ZR_API_String name;
         out.object.value("Name", name);
         EXPECT_EQ(zrtest::apiText(name), "v20");
         return out.error;
       },
       "",
       {"9", "55", "79", std::string("82:40 ") + kExperimental, "79"}},
      {"free a numbered version",
       [](ZR_API_KVCSP& api) {
         // A numbered version is selected with request 53, which answers 41. Request 82 then sends
         // "41 2 0 ".
         ZR_API_freeVersion_In in;
         in.object = "doc";
         in.version = "2.0";
         return api.freeVersion(in).error;
       },
       "",
       {"9", "53", "79", "82:41 2 0 ", "79"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = mark();
    EXPECT_EQ(zrtest::apiReasons(c.run(*api_)), c.reasons);
    EXPECT_EQ(since(from, {63, 66, 67, 82}), c.requests);
  }
  // A refused request becomes its interface error.
  answer(66, [](const KvRequest&) { return "8 "; });
  ZR_API_removeVersion_In remove;
  remove.object = "doc";
  remove.version = "2.1";
  // The server's refusal code 8 is reported as reason "1:8:".
  EXPECT_EQ(zrtest::apiReasons(api_->removeVersion(remove).error), "1:8:");
}

// Below each request's protocol floor nothing is sent: the stub's 37.
TEST_F(StructureTest, VersionRequestsOfOldProtocols) {
  struct Case {
    uint32_t protocol;
    int32_t code;
    std::function<ZR_API_Error(ZR_API_KVCSP&)> run;
  } cases[] = {
      {717, 56,
       [](ZR_API_KVCSP& api) {
         ZR_API_history_In in;
         in.object = "doc";
         return api.history(in).error;
       }},
      {722, 63,
       [](ZR_API_KVCSP& api) {
         ZR_API_linkVersion_In in;
         in.object = "doc";
         in.destination = "dest";
         in.version = "1.0";
         return api.linkVersion(in).error;
       }},
      {726, 66,
       [](ZR_API_KVCSP& api) {
         ZR_API_removeVersion_In in;
         in.object = "doc";
         in.version = "1.0";
         return api.removeVersion(in).error;
       }},
      {726, 67,
       [](ZR_API_KVCSP& api) {
         ZR_API_removeVersion_In in;
         in.object = "doc";
         in.version = "1.0";
         in.options = 1;
         return api.removeVersion(in).error;
       }},
      {728, 82,
       [](ZR_API_KVCSP& api) {
         ZR_API_freeVersion_In in;
         in.object = "doc";
         return api.freeVersion(in).error;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A fresh peer per case lets since(0) cover every request the case sent.
    start(c.protocol);
    EXPECT_EQ(zrtest::apiReasons(c.run(*api_)), "1:37:");
    for (const std::string& r : since(0)) EXPECT_NE(r, std::to_string(c.code));
    // The client is reset before its peer, so start() in the next case begins with neither alive.
    api_.reset();
    peer_.reset();
  }
}

}  // namespace
}  // namespace structure_test
