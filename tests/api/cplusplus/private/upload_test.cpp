// Content upload and the routines that store content, against the tests'
// session peer and an upload sink of the test's own that plays the
// document cache server's passive port: spool_content, the content
// adapter, ins_plain and repl_plain (request 38), the version replace and
// the version insertion (request 73).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/cplusplus/private/insplain.h"
#include "api/cplusplus/private/insversion.h"
#include "api/cplusplus/private/replversion.h"
#include "api/cplusplus/private/spoolcontent.h"
#include "kit/capture.h"
#include "kit/delivery.h"
#include "kit/insertkit.h"
#include "kit/loop.h"

namespace {

using zrtest::KvRequest;

// Draws one 32-bit value per byte and keeps its low byte, so the same seed always yields the same
// bytes and a failing case repeats with identical content.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

// The upload header the cache server must read for n bytes.
std::string uploadHeader(size_t n) {
  // For n = 5 this gives "KVHDR\nver=1\ntype=7\nsz=5\nref=50001\nZ=0\n" plus one NUL. For n = 0
  // the sz line is left out. The closing NUL ends the header, and the header text holds no other
  // NUL.
  std::string h = "KVHDR\nver=1\ntype=7\n";
  if (n > 0) h += "sz=" + std::to_string(n) + "\n";
  h += "ref=50001\nZ=0\n";
  return h + std::string(1, '\0');
}

// A listener that accepts one connection and closes it at once (the
// negotiation fails).
class Slammer {
 public:
  // The listener thread polls for up to 400 waits of 50 each. It accepts a single connection,
  // closes it and returns, so any later connection attempt to this port is not served.
  Slammer() {
    fd_ = zrtest::listenLoopback(4, &port_);
    thread_ = std::thread([this] {
      for (int i = 0; i < 400 && !stop_; ++i) {
        if (!zrtest::readableWithin(fd_, 50)) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) ::close(c);
        return;
      }
    });
  }
  // stop_ is set before the join so the thread leaves within one poll wait instead of running out
  // its whole budget. The descriptor is closed only after the join, so the thread never polls a
  // closed descriptor.
  ~Slammer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it on one thread while the listener thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class UploadTest : public zrtest::InsertTestBase {
 protected:
  // Request code answers error once the sink holds n bytes.
  void storeAfter(int32_t code, zrtest::UploadSink& sink, size_t n, int32_t error = 0) {
    // The handler blocks until the sink has received n bytes, so the routine gets its answer only
    // after the whole upload has arrived. The answer is the error number and a blank; error 9
    // gives "9 ".
    answer(code, [&sink, n, error](const KvRequest&) {
      sink.waitForBytes(n, 20000);
      return std::to_string(error) + " ";
    });
  }
  // The store request's body for id, naming the sink's client end.
  std::string storeBody(uint32_t id, const zrtest::UploadSink& sink) {
    return std::to_string(id) + " " + std::to_string(sink.clientPort()) + " " + z("127.0.0.1") +
           z("");
  }
};

// ---- spool_content ------------------------------------------------------

TEST_F(UploadTest, StreamsTheHeaderAndTheContentOnlyOnceBegun) {
  // Empty content (no sz line), one byte, and a large content. Each size seeds its own bytes.
  for (size_t n : {size_t(0), size_t(1), size_t(100000)}) {
    SCOPED_TRACE(n);
    restart(740);  // the stub keeps the first passive address it learns
    zrtest::UploadSink sink;
    passiveAt(sink.port());
    const std::string bytes = randomBytes(n, unsigned(n));
    zrtest::CountingObserver observer;
    const ContentPrivate content = text(bytes, &observer);
    SpoolerPtr spooler;
    INETAddress address;
    // spool_content only prepares the upload. It must report no reason and hand back a spooler.
    ASSERT_EQ(reasons(spool_content(*stub, content, spooler, address)), "");
    ASSERT_TRUE(spooler.ok());
    // The local end of the data connection, as the cache server saw it.
    EXPECT_STREQ(address.ipString(), "127.0.0.1");
    EXPECT_EQ(address.port(), sink.clientPort());
    EXPECT_NE(address.port(), sink.port());
    // The loop runs a few cycles before begin(): nothing may be read from the content or reach the
    // sink until the spooler is begun.
    zrtest::runCycles(5);
    EXPECT_EQ(content.consumed(), 0);
    EXPECT_EQ(sink.stream(), "");

    spooler->begin();
    const std::string expected = uploadHeader(n) + bytes;
    // Waits until at least the whole expected stream has arrived. The check after it tells a short
    // stream apart from a wrong one.
    ASSERT_TRUE(zrtest::runUntil([&] { return sink.stream().size() >= expected.size(); }, 30.0));
    const std::string got = sink.stream();
    // The header is compared on its own, up to its closing NUL, so a header mismatch is reported
    // apart from the random bytes.
    EXPECT_EQ(got.substr(0, got.find('\0') + 1), uploadHeader(n));
    EXPECT_TRUE(zrtest::cmpEqual(got, expected));
    // The adapter reads the implementation: the holder's observer is not told.
    EXPECT_EQ(observer.calls, 0);
    // Releasing the spooler ends the data connection. The final size check shows nothing was sent
    // after the content.
    spooler = SpoolerPtr();
    EXPECT_TRUE(zrtest::runUntil([&] { return sink.ended(); }, 20.0));
    EXPECT_EQ(sink.stream().size(), expected.size());
  }
}

TEST_F(UploadTest, FailuresGiveOneReasonAndLeaveTheOutputsAlone) {
  // Created before the case table so its port is live for the "negotiation fails" case.
  Slammer slammer;
  struct Case {
    const char* name;
    std::string address;
    int port;
    const char* reasons;
  } cases[] = {
      {"no address", "999.1.1.1", 1, "50001:5:"},
      {"nothing listens", "127.0.0.1", zrtest::deadPort(), "50001:6:"},
      {"negotiation fails", "127.0.0.1", slammer.port(), "50001:6:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart(740);
    passiveAt(c.port, c.address);
    SpoolerPtr spooler;
    INETAddress address("10.1.2.3", 7);
    const ContentPrivate content = text("abc");
    EXPECT_EQ(reasons(spool_content(*stub, content, spooler, address)), c.reasons);
    EXPECT_FALSE(spooler.ok());
    EXPECT_STREQ(address.ipString(), "10.1.2.3");
    EXPECT_EQ(address.port(), 7);
    EXPECT_EQ(content.consumed(), 0);
  }
}

// The content holds the five bytes "hello". A read of 3 returns "hel", the next read returns the
// remaining 2, and a read at the end returns 0.
TEST(ContentTIOTest, ReadsTheImplementationAndRefusesEveryWrite) {
  zrtest::FreshLoop loop;
  zrtest::CountingObserver observer;
  const ContentPrivate content(ContentImplPtr(new ContentImpl_RString("hello")), &observer);
  TransparentIOPtr io(new __ContentTIO__(content));
  char buffer[8];
  EXPECT_EQ(io->read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  EXPECT_EQ(io->read(buffer, 8), 2);
  EXPECT_EQ(io->read(buffer, 8), 0);
  EXPECT_EQ(observer.calls, 0);
  // Every write is refused with -1, even one of zero bytes.
  for (int n : {0, 1, 4096}) EXPECT_EQ(io->write("xxxx", n), -1) << n;
  EXPECT_DEATH(io->doTheHack(1, nullptr),
               "__ContentTIO__::doTheHack\\(action=1\\): not supposed to be called");
}

// ---- ins_plain ----------------------------------------------------------

TEST_F(UploadTest, PlainInsertCreatesTheDocumentAndStoresItsContent) {
  startAs();
  zrtest::UploadSink sink;
  passiveAt(sink.port());
  const std::string bytes = randomBytes(20000, 7);
  // Request 32 answers with no error and the new document's id 43.
  reply(32, 0, 43);
  // The store answer waits for the header plus all 20000 bytes.
  storeAfter(38, sink, uploadHeader(bytes.size()).size() + bytes.size());
  AttributeList attributes;
  attributes.addValue("Type", "Document");
  attributes.addValue("DocumentType", "Image");
  attributes.addValue("Path", "/a");
  attributes.addValue("Path", "/b");
  ObjectID id(5u);
  // id starts at 5 so the test can see that it is overwritten with 43.
  EXPECT_EQ(reasons(ins_plain(*stub, attributes, ObjectID(31u), text(bytes), id)), "");
  EXPECT_EQ(id.value(), 43u);
  const std::vector<std::string> s = sent();
  // Exactly three requests in order: the insert (32), request 26, and the store (38). codes()
  // names them on failure.
  ASSERT_EQ(s.size(), 3u) << codes();
  // The two Path values are sent as a single Path=API_INSERT, the keys come sorted, and parent 31
  // appears as 0x0000001f.
  EXPECT_EQ(s[0], "32:" + z("DocumentType=Image\nPath=API_INSERT\nType=Document\n") +
                      z("Parent=0x0000001f"));
  // Only the code of request 26 is checked, not its body.
  EXPECT_EQ(s[1].substr(0, 3), "26:");
  EXPECT_EQ(s[2], "38:" + storeBody(43, sink));
  EXPECT_TRUE(zrtest::cmpEqual(sink.stream(), uploadHeader(bytes.size()) + bytes));
}

TEST_F(UploadTest, PlainInsertFailuresLeaveNoDocumentBehind) {
  struct Case {
    const char* name;
    bool content;
    std::string bytes;
    const char* value;  // of "Title"
    int32_t insertError, storeError;
    bool deadCache;
    const char* reasons;
    const char* codes;
  } cases[] = {
      {"no content", false, "", "en:t", 0, 0, false, "50001:77:", ""},
      {"empty content", true, "", "en:t", 0, 0, false, "50001:77:", ""},
      {"a value with a line feed", true, "x", "en:t\nAuthor=eve", 0, 0, false, "1:38:", ""},
      {"a value with a carriage return", true, "x", "en:t\rx", 0, 0, false, "1:38:", ""},
      {"insert refused", true, "x", "en:t", 12, 0, false, "1:12:", "32"},
      // The document made by request 32 goes again when its content
      // cannot be uploaded: the caller never learns its id.
      {"cache unreachable", true, "x", "en:t", 0, 0, true, "50001:6:", "32 26 37"},
      {"store refused", true, "x", "en:t", 0, 9, false, "1:9:", "32 26 38 37"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's session so each case starts from a fresh stub and request log.
    if (stub) stub->unref();
    stub = nullptr;
    startAs();
    zrtest::UploadSink sink;
    // A dead port makes the upload impossible after request 32 has already created the document.
    passiveAt(c.deadCache ? zrtest::deadPort() : sink.port());
    reply(32, c.insertError, 43);
    // Lets the deletion request (37) succeed, so the reason reported is the upload's own.
    reply(37, 0);
    storeAfter(38, sink, uploadHeader(c.bytes.size()).size() + c.bytes.size(), c.storeError);
    AttributeList attributes;
    attributes.addValue("DocumentType", "Generic");
    attributes.addEntry(zrtest::rawEntry("Title", c.value));
    ObjectID id(5u);
    const ContentPrivate content = c.content ? text(c.bytes) : ContentPrivate();
    EXPECT_EQ(reasons(ins_plain(*stub, attributes, ObjectID(31u), content, id)), c.reasons);
    // In every failing case the caller's id keeps its value of 5.
    EXPECT_EQ(id.value(), 5u);
    EXPECT_EQ(codes(), c.codes);
    // Any deletion must name document 43, the id that request 32 returned.
    for (const KvRequest& r : peer->requests())
      if (r.code == 37) {
        EXPECT_EQ(r.body, "43 ");
      }
  }
}

// ---- repl_plain and the version replace ---------------------------------

TEST_F(UploadTest, ReplacesChangeAttributesFirstAndUploadOnlyAGivenContent) {
  // 0x2b is 43, the object that both the replace and the store name.
  const RString record("ObjectID=0x0000002b\nType=Document\nDocumentType=Generic\nTitle=en:old\n");
  struct Case {
    const char* name;
    bool version;
    bool content;
    std::string bytes;
    int32_t changeError, storeError;
    const char* reasons;
    const char* codes;
  } cases[] = {
      {"no content", false, false, "", 0, 0, "", "59"},
      {"empty content", false, true, "", 0, 0, "", "59 26 38"},
      {"content", false, true, "new bytes", 0, 0, "", "59 26 38"},
      {"change refused", false, true, "new bytes", 9, 0, "1:9:", "59"},
      {"store refused", false, true, "new bytes", 0, 12, "1:12:", "59 26 38"},
      {"version, no content", true, false, "", 0, 0, "", "74"},
      {"version, content", true, true, "new bytes", 0, 0, "", "74 26 73"},
      {"version, change refused", true, true, "new bytes", 9, 0, "1:9:", "74"},
      {"version, store refused", true, true, "new bytes", 0, 12, "1:12:", "74 26 73"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (stub) stub->unref();
    stub = nullptr;
    startAs();
    zrtest::UploadSink sink;
    passiveAt(sink.port());
    // A plain replace changes with 59 and stores with 38; the version replace uses 74 and 73.
    const int32_t changeCode = c.version ? 74 : 59, storeCode = c.version ? 73 : 38;
    reply(changeCode, c.changeError);
    storeAfter(storeCode, sink, uploadHeader(c.bytes.size()).size() + c.bytes.size(), c.storeError);
    const AttributeList current(record);
    // wanted differs from current only in Title, so the change request always has something to
    // send.
    AttributeList wanted(current);
    wanted.remove(RString("Title"));
    wanted.addValue("Title", "en:new");
    const ContentPrivate content = c.content ? text(c.bytes) : ContentPrivate();
    const ErrorPrivate e =
        c.version
            ? repl_version_plain(*stub, ObjectID(0x2bu), record, current, wanted, true, content)
            : repl_plain(*stub, ObjectID(0x2bu), record, current, wanted, true, content);
    EXPECT_EQ(reasons(e), c.reasons);
    EXPECT_EQ(codes(), c.codes);
    for (const KvRequest& r : peer->requests()) {
      // For empty bytes the expected stream is the header alone, without an sz line.
      if (r.code == storeCode) {
        EXPECT_EQ(r.body, storeBody(0x2b, sink));
        EXPECT_TRUE(zrtest::cmpEqual(sink.stream(), uploadHeader(c.bytes.size()) + c.bytes));
      }
      if (r.code == changeCode) {
        EXPECT_NE(r.body.find("en:new"), std::string::npos) << r.body;
      }
    }
  }
}

TEST_F(UploadTest, VersionReplaceAcceptsOnlyPlainDocuments) {
  struct Case {
    const char* name;
    const char* record;
    const char* wantedType;  // null: none
    bool plain;
    const char* reasons;
  } cases[] = {
      {"anchor", "Type=Anchor\n", nullptr, true, "50001:79:"},
      {"user", "TType=User\n", nullptr, true, "50001:79:"},
      {"group", "TType=Group\n", nullptr, true, "50001:79:"},
      {"type changed", "Type=Document\nDocumentType=text\n", "Anchor", true, "50001:54:"},
      {"not plain", "Type=Document\nDocumentType=Generic\n", "Document", false,
       "50001:1:replaceVersion() with not plain"},
      // No "Type" in the new attributes passes; equal lists send nothing.
      {"plain", "Type=Document\nDocumentType=text\nMimeType=text/html\n", nullptr, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart(740);
    reply(74, 0);
    const RString record(c.record);
    // wanted starts as a copy of the record, so removing Type and adding it back is the only
    // difference between the two lists.
    AttributeList wanted(record);
    wanted.remove(RString("Type"));
    if (c.wantedType) wanted.addValue("Type", c.wantedType);
    // A content only where the routine refuses before any upload.
    const ContentPrivate content = *c.reasons ? text("x") : ContentPrivate();
    EXPECT_EQ(reasons(repl_version_obj(*stub, ObjectID(0x2bu), record, wanted, true, "", content,
                                       c.plain)),
              c.reasons);
    // A refusal must come before any request is sent.
    if (*c.reasons) {
      EXPECT_EQ(codes(), "");
    }
  }
}

// ---- the version insertion ----------------------------------------------

// A document template for a new version.
AttributeList versionTemplate() {
  // Carries two Path values, which the insert request replaces with a single Path=API_INSERT.
  return zrtest::listOf({{"Type", "Document"},
                         {"DocumentType", "Generic"},
                         {"Title", "en:v"},
                         {"Path", "/a"},
                         {"Path", "/b"}});
}

TEST_F(UploadTest, VersionInsertSendsTheTemplateTheCommentAndTheContent) {
  struct Case {
    const char* name;
    int32_t major, minor;
    const char* comment;
    // -1 is carried as the unsigned 32-bit value 4294967295.
    std::string numbers;  // as the request carries them
    std::string parameters;
  } cases[] = {
      {"no comment", 1, 1, "", "1 1 ", "Keep=x\n"},
      {"a comment", 2, 0, "why", "2 0 ", "Keep=x\nZR_VersionComment=why\n"},
      // The comment stays one line of the new version's record.
      {"a comment of lines", 2, 0, "one\r\ntwo\nZR_Stray=1", "2 0 ",
       "Keep=x\nZR_VersionComment=onetwoZR_Stray=1\n"},
      {"experimental", -1, -1, "", "4294967295 4294967295 ", "Keep=x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (stub) stub->unref();
    stub = nullptr;
    startAs();
    zrtest::UploadSink sink;
    passiveAt(sink.port());
    const std::string bytes = randomBytes(30000, 3);
    // The insert of the version answers with the new id 0x51 (81).
    reply(65, 0, 0x51);
    storeAfter(73, sink, uploadHeader(bytes.size()).size() + bytes.size());
    ObjectID id(5u);
    EXPECT_EQ(
        reasons(ins_version(*stub, versionTemplate(), zrtest::listOf({{"Keep", "x"}}),
                            ObjectID(0x2bu), c.major, c.minor, c.comment, text(bytes), true, id)),
        "");
    EXPECT_EQ(id.value(), 0x51u);
    const std::vector<std::string> s = sent();
    ASSERT_EQ(s.size(), 3u) << codes();
    // Counted texts: the length with the closing NUL, a blank, the text.
    auto counted = [](const std::string& t) { return std::to_string(t.size() + 1) + " " + z(t); };
    // The body starts with 43, the id 0x2b given to the call, then the version numbers. The
    // comment's line breaks are dropped, so "ZR_Stray=1" stays inside the comment's value.
    EXPECT_EQ(s[0],
              "65:43 " + c.numbers +
                  counted("DocumentType=Generic\nPath=API_INSERT\nTitle=en:v\nType=Document\n") +
                  counted(c.parameters));
    // s[1] is request 26; only the first and third requests are checked here.
    EXPECT_EQ(s[2], "73:" + storeBody(0x51, sink));
    EXPECT_TRUE(zrtest::cmpEqual(sink.stream(), uploadHeader(bytes.size()) + bytes));
  }
}

TEST_F(UploadTest, VersionInsertRefusals) {
  struct Case {
    const char* name;
    AttributeList attributes;
    AttributeList parameters;
    bool plain, content;
    std::string bytes;
    const char* reasons;
  } cases[] = {
      {"no Type", zrtest::listOf({{"DocumentType", "Generic"}}), AttributeList(), true, true, "x",
       "50001:78:"},
      {"an anchor", zrtest::listOf({{"Type", "Anchor"}}), AttributeList(), true, true, "x",
       "50001:78:"},
      {"not plain", versionTemplate(), AttributeList(), false, true, "x",
       "50001:1:insertVersion() with  not plain"},
      {"no DocumentType", zrtest::listOf({{"Type", "Document"}, {"Title", "en:t"}}),
       AttributeList(), true, true, "x", "50001:46:"},
      {"a collection",
       zrtest::listOf({{"Type", "Document"}, {"DocumentType", "collection"}, {"Title", "en:t"}}),
       AttributeList(), true, true, "x", "50001:78:"},
      {"Remote",
       zrtest::listOf({{"Type", "Document"}, {"DocumentType", "Remote"}, {"Title", "en:t"}}),
       AttributeList(), true, true, "x", "50001:78:"},
      {"CGI", zrtest::listOf({{"Type", "Document"}, {"DocumentType", "CGI"}, {"Title", "en:t"}}),
       AttributeList(), true, true, "x", "50001:78:"},
      {"no content", versionTemplate(), AttributeList(), true, false, "", "50001:77:"},
      {"empty content", versionTemplate(), AttributeList(), true, true, "", "50001:77:"},
      {"a value with a line feed",
       zrtest::listOf({{"Type", "Document"}, {"DocumentType", "Generic"}, {"Title", "en:t\nA=b"}}),
       AttributeList(), true, true, "x", "1:38:"},
      {"a parameter with a carriage return", versionTemplate(),
       zrtest::listOf({{"Keep", "x\rA=b"}}), true, true, "x", "1:38:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart(740);
    ObjectID id(5u);
    const ContentPrivate content = c.content ? text(c.bytes) : ContentPrivate();
    // Each refusal must come before any request, so the id stays 5 and no code is logged.
    EXPECT_EQ(reasons(ins_version(*stub, c.attributes, c.parameters, ObjectID(0x2bu), 1, 0, "",
                                  content, c.plain, id)),
              c.reasons);
    EXPECT_EQ(id.value(), 5u);
    EXPECT_EQ(codes(), "");
  }
}

TEST_F(UploadTest, VersionInsertWarnsOfTheTitleAndStillStores) {
  startAs();
  zrtest::UploadSink sink;
  passiveAt(sink.port());
  reply(65, 0, 0x51);
  // The store waits for the header of a one-byte upload plus the single byte "x".
  storeAfter(73, sink, uploadHeader(1).size() + 1);
  ObjectID id;
  // A template without Title yields only a warning, marked by the leading "w", and the version is
  // still stored.
  EXPECT_EQ(reasons(ins_version(*stub,
                                zrtest::listOf({{"Type", "Document"}, {"DocumentType", "Generic"}}),
                                AttributeList(), ObjectID(0x2bu), 1, 0, "", text("x"), true, id)),
            "w50001:39:");
  EXPECT_EQ(id.value(), 0x51u);
  // The stored version's id is returned even though a warning was reported.
  EXPECT_EQ(codes(), "65 26 73");
}

TEST_F(UploadTest, VersionInsertFailures) {
  struct Case {
    const char* name;
    int32_t insertError, storeError, deleteError;
    bool deadCache;
    const char* reasons;
    const char* codes;
  } cases[] = {
      {"insert refused", 12, 0, 0, false, "1:12:", "65"},
      // An upload that cannot be prepared leaves the new version.
      {"cache unreachable", 0, 0, 0, true, "50001:6:", "65 26"},
      {"store refused", 0, 9, 0, false, "1:9:", "65 26 73 66"},
      {"store and deletion refused", 0, 9, 14, false, "1:9:", "65 26 73 66"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (stub) stub->unref();
    stub = nullptr;
    startAs();
    zrtest::UploadSink sink;
    passiveAt(c.deadCache ? zrtest::deadPort() : sink.port());
    reply(65, c.insertError, 0x51);
    // The deletion answers with 0x51, the same id the insert returned, which this path accepts.
    reply(66, c.deleteError, 0x51);
    storeAfter(73, sink, uploadHeader(1).size() + 1, c.storeError);
    ObjectID id(5u);
    EXPECT_EQ(reasons(ins_version_plain(*stub, versionTemplate(), AttributeList(), ObjectID(0x2bu),
                                        2, 1, "", text("x"), id)),
              c.reasons);
    EXPECT_EQ(id.value(), 5u);
    EXPECT_EQ(codes(), c.codes);
    for (const KvRequest& r : peer->requests())
      if (r.code == 66) {
        // The deletion names object 43 and version numbers 2 and 1.
        EXPECT_EQ(r.body, "43 2 1 ");
      }
  }
}

TEST_F(UploadTest, VersionInsertDeletingAnotherVersionIsFatal) {
  // The whole setup runs inside the death test's child process. The deletion answers 0x52 while
  // the insert gave 0x51, and the routine must end the process with this message.
  EXPECT_DEATH(
      {
        startAs();
        zrtest::UploadSink sink;
        passiveAt(sink.port());
        reply(65, 0, 0x51);
        reply(66, 0, 0x52);
        storeAfter(73, sink, uploadHeader(1).size() + 1, 9);
        ObjectID id;
        ins_version_plain(*stub, versionTemplate(), AttributeList(), ObjectID(0x2bu), 2, 1, "",
                          text("x"), id);
      },
      "ins_version_plain\\(\\) failed and deleting a wrong id \\?");
}

}  // namespace
