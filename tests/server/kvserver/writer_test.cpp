// Session reply writer: layouts by client version, compression of record
// texts and data, pushed messages only after the ready word. Replies are
// parsed by an independent framing client, in both encodings and byte
// orders.
#include "server/kvserver/writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/fulltext/common/doclist.h"
#include "common/utils/lzw.h"
#include "kit/capture.h"
#include "kit/clientwire.h"
#include "kit/net.h"
#include "server/kvserver/oidmap.h"

using clientwire::Wire;
using namespace zrtest;

namespace {

class WriterFixture {
 public:
  explicit WriterFixture(char mode) : wire(mode) {
    EXPECT_TRUE(loopbackPair(&client, &server));
    std::string n = wire.negotiationBytes();
    EXPECT_EQ(::write(client, n.data(), n.size()), static_cast<ssize_t>(n.size()));
    writer = new Writer(server);
    EXPECT_TRUE(writer->ok());
    std::string answer = readBytes(wire.answerLength());
    EXPECT_EQ(answer, wire.answer());
  }
  ~WriterFixture() {
    writer = nullptr;
    ::close(client);
    ::close(server);
  }

  std::string readBytes(size_t n) {
    while (buf.size() < n && readableWithin(client, 10000)) buf += receivedSoFar(client);
    std::string out = buf.substr(0, n);
    buf.erase(0, n);
    return out;
  }
  Wire::Reply reply() {
    Wire::Reply r;
    while (!wire.next(buf, r)) {
      if (!readableWithin(client, 10000)) {
        ADD_FAILURE() << "no reply";
        return r;
      }
      std::string more = receivedSoFar(client);
      if (more.empty()) {
        ADD_FAILURE() << "connection closed";
        return r;
      }
      buf += more;
    }
    return r;
  }

  Wire wire;
  int client = -1;
  int server = -1;
  WriterPtr writer;
  std::string buf;
};

const char kWriterModes[] = {'l', 'B', 'F'};

std::string lzwOf(const std::string& bytes) {
  int32_t n = 0;
  char* code = compressForClient(bytes.data(), static_cast<int32_t>(bytes.size()), n);
  std::string out(code, n);
  delete[] code;
  return out;
}

}  // namespace

TEST(WriterTest, GetObjectAndTextLayoutsByVersion) {
  for (char mode : kWriterModes) {
    SCOPED_TRACE(mode);
    struct Case {
      int32_t version;
      int32_t err;
      bool flag;  // success flag instead of the error field
    } objectCases[] = {{704, 0, true}, {704, 8, true}, {705, 0, false}, {705, 8, false}};
    for (const Case& c : objectCases) {
      WriterFixture f(mode);
      f.writer->lowerVersion(c.version);
      f.writer->sendGetObject(77, c.err, "Title=x\n");
      Wire::Reply r = f.reply();
      EXPECT_EQ(r.ref, 77u);
      EXPECT_EQ(r.code, 7);
      EXPECT_EQ(f.wire.getI32(r), c.flag ? (c.err == 0 ? 1 : 0) : c.err);
      if (c.err == 0) {
        EXPECT_EQ(f.wire.getStr(r), "Title=x\n");
      }
      EXPECT_EQ(Wire::rest(r), "");
    }
    struct TextCase {
      int32_t version;
      bool flag;
      bool withHeader;
    } textCases[] = {
        {702, true, false}, {703, false, false}, {719, false, false}, {720, false, true}};
    for (const TextCase& c : textCases) {
      WriterFixture f(mode);
      f.writer->lowerVersion(c.version);
      ZRDcHeader h(0);
      f.writer->sendGetTextErr(5, 0, h, "body");
      Wire::Reply r = f.reply();
      EXPECT_EQ(r.code, 12);
      EXPECT_EQ(f.wire.getI32(r), c.flag ? 1 : 0);
      if (c.withHeader) {
        int32_t n = f.wire.getI32(r);
        std::string head = Wire::getRaw(r, n);
        EXPECT_EQ(head, std::string("KVHDR\nver=1\ntype=7\nZ=0\n") + std::string(1, '\0'));
        EXPECT_EQ(f.wire.getI32(r), 4);
        EXPECT_EQ(Wire::getRaw(r, 4), "body");
      } else {
        EXPECT_EQ(f.wire.getStr(r), "body");
      }
      EXPECT_EQ(Wire::rest(r), "");
    }
  }
}

TEST(WriterTest, IdRepliesByVersion) {
  ObjIdArray ids;
  ids.insert(ObjectID(9));
  ids.insert(ObjectID(3));
  struct Case {
    int32_t version;
    int fieldsBefore;  // 0 nothing, 1 error field, 2 success flag
  } cases[] = {{701, 0}, {702, 2}, {704, 2}, {705, 1}};
  for (char mode : kWriterModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << mode << " " << c.version);
      WriterFixture f(mode);
      f.writer->lowerVersion(c.version);
      f.writer->sendHdrFlagOids(3, 9, 5, ids);
      f.writer->sendHdrErrOids(4, 5, 3, ids);
      Wire::Reply r = f.reply();
      EXPECT_EQ(r.code, 9);
      if (c.fieldsBefore == 1) {
        EXPECT_EQ(f.wire.getI32(r), 5);
      }
      if (c.fieldsBefore == 2) {
        EXPECT_EQ(f.wire.getI32(r), 0);
      }
      EXPECT_EQ(f.wire.getI32(r), 2);
      EXPECT_EQ(f.wire.getU32(r), 3u);
      EXPECT_EQ(f.wire.getU32(r), 9u);
      EXPECT_EQ(Wire::rest(r), "");
      r = f.reply();
      EXPECT_EQ(r.code, 3);
      if (c.version >= 705) {
        EXPECT_EQ(f.wire.getI32(r), 5);
      }
      EXPECT_EQ(f.wire.getI32(r), 2);
    }
  }
}

TEST(WriterTest, PushedMessagesOnlyAfterReady) {
  for (char mode : kWriterModes) {
    SCOPED_TRACE(mode);
    for (int32_t version : {712, 713}) {
      WriterFixture f(mode);
      f.writer->sendMessage("too early");
      f.writer->sendMessage_empty();
      f.writer->lowerVersion(800);  // only lowered: stays 740
      EXPECT_EQ(f.writer->version(), 740);
      f.writer->lowerVersion(version);
      f.writer->setMessages(true);
      f.writer->setCompression(true);
      f.writer->sendMessage("hello");
      f.writer->sendMessage_empty();
      Wire::Reply r = f.reply();
      EXPECT_EQ(r.code, 25);
      EXPECT_EQ(r.ref, static_cast<uint32_t>(version) | 0x40000000u);
      if (version >= 713) {
        EXPECT_EQ(f.wire.getI32(r), 0);
      }
      EXPECT_EQ(f.wire.getStr(r), "hello");
      r = f.reply();
      EXPECT_EQ(r.code, 25);
      EXPECT_EQ(Wire::rest(r), version >= 713 ? f.wire.i32(0) : "");
    }
  }
}

TEST(WriterTest, ReorganizationNoticeEndsSession) {
  for (int32_t version : {712, 713}) {
    WriterFixture f('l');
    f.writer->lowerVersion(version);
    f.writer->setMessages(true);
    EXPECT_EXIT(f.writer->sendReorganization(), testing::ExitedWithCode(6),
                "REORGANISATION IN PROGRESS");
    Wire::Reply r = f.reply();
    EXPECT_EQ(r.code, 25);
    if (version >= 713) {
      EXPECT_EQ(f.wire.getI32(r), 40);
    } else {
      EXPECT_EQ(f.wire.getStr(r), "$Reorganization$");
    }
  }
  // Before the ready word it neither writes nor ends the session.
  WriterFixture f('l');
  f.writer->sendReorganization();
  f.writer->sendHdrErr(1, 20, 0);
  EXPECT_EQ(f.reply().code, 20);
}

TEST(WriterTest, CompressedRecordTextsAndData) {
  for (char mode : kWriterModes) {
    SCOPED_TRACE(mode);
    WriterFixture f(mode);
    f.writer->setCompression(true);
    ObjIdArray ids;
    ids.insert(ObjectID(4));
    int32_t offsets[] = {0};
    f.writer->sendObjectByIdQuery(8, 0, ids, offsets, "abc");
    Wire::Reply r = f.reply();
    EXPECT_EQ(f.wire.getI32(r), 0);
    EXPECT_EQ(f.wire.getI32(r), 1);
    EXPECT_EQ(f.wire.getU32(r), 4u);
    EXPECT_EQ(f.wire.getI32(r), 0);
    EXPECT_EQ(Wire::rest(r), lzwOf(std::string("abc", 4)));

    // Without ids the reply ends after the id array, compressed or not.
    f.writer->sendObjectByIdQuery(9, 0, ObjIdArray(), nullptr, "ignored");
    r = f.reply();
    EXPECT_EQ(f.wire.getI32(r), 0);
    EXPECT_EQ(f.wire.getI32(r), 0);
    EXPECT_EQ(Wire::rest(r), "");

    f.writer->sendData(10, 39, 0, "datum", 5);
    r = f.reply();
    EXPECT_EQ(f.wire.getI32(r), 0);
    std::string code = lzwOf(std::string("datum", 6));
    EXPECT_EQ(f.wire.getU32(r), code.size());
    EXPECT_EQ(Wire::rest(r), code);

    f.writer->setCompression(false);
    f.writer->sendData(11, 45, 3, "datum", 5);
    r = f.reply();
    EXPECT_EQ(f.wire.getI32(r), 3);
    EXPECT_EQ(f.wire.getI32(r), 5);
    EXPECT_EQ(Wire::rest(r), "datum");
  }
}

// The compressed record text is the .Z code stream: behind the three bytes
// 1f 9d 8c, gzip decodes it to the text and its NUL.
TEST(WriterTest, CompressedTextDecodesWithGzip) {
  std::string text;
  for (int i = 0; text.size() < 6000; ++i)
    text += "Title=en:record " + std::to_string(i % 97) + "\nTType=Document\n";
  WriterFixture f('l');
  f.writer->setCompression(true);
  f.writer->sendHdrErrRecords(1, 72, 0, 0, nullptr, RString(text.c_str()));  // count 0: no text
  f.writer->sendHdrErrIntsText(2, 40, 0, 1, std::vector<int32_t>{7}.data(), RString(text.c_str()));
  Wire::Reply r = f.reply();
  EXPECT_EQ(Wire::rest(r), f.wire.i32(0) + f.wire.i32(0));
  r = f.reply();
  EXPECT_EQ(f.wire.getI32(r), 0);
  EXPECT_EQ(f.wire.getI32(r), 1);
  EXPECT_EQ(f.wire.getI32(r), 7);
  std::string code = Wire::rest(r);
  TempDir dir;
  std::string path = dir.path() + "/record.Z";
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite("\x1f\x9d\x8c", 1, 3, out);
  std::fwrite(code.data(), 1, code.size(), out);
  std::fclose(out);
  FILE* in = popen(("gzip -dc < " + path).c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string decoded;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) decoded.append(chunk, n);
  EXPECT_EQ(pclose(in), 0);
  EXPECT_EQ(decoded, text + std::string(1, '\0'));
}

TEST(WriterTest, LinksMapIdsAndKeepZeroThirdId) {
  ObjIdArray own;
  OidMap map(&own);
  map.setDistributed();
  WriterFixture f('B');
  uint32_t records[] = {10, 11, 0, 0xdeadbeef, 10, 12, 13, 1};
  f.writer->sendLinks(6, 1, 0x0a000009, 2, records, map);
  Wire::Reply r = f.reply();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(f.wire.getI32(r), 2);
  uint32_t expected[] = {3, 4, 0, 0xdeadbeef, 3, 5, 6, 1};
  for (uint32_t v : expected) EXPECT_EQ(f.wire.getU32(r), v);
  EXPECT_EQ(Wire::rest(r), "");
}

// A document list goes out under the caller's code after the error field,
// also with an error: count, then per document id, weight (text in both
// encodings), position count and positions.
TEST(WriterTest, DocListAfterTheErrorField) {
  // The weight is a text field ended by a blank in both encodings.
  auto weightOf = [](Wire::Reply& r) {
    size_t blank = r.args.find(' ', r.pos);
    if (blank == std::string::npos) {
      r.bad = true;
      return std::string();
    }
    std::string t = r.args.substr(r.pos, blank - r.pos);
    r.pos = blank + 1;
    return t;
  };
  for (char mode : kWriterModes) {
    for (int32_t err : {0, 5}) {
      SCOPED_TRACE(std::string(1, mode) + " err " + std::to_string(err));
      SmartPtr<FtDocList> list = new FtDocList;
      PositionList positions;
      positions.insert(17);
      positions.insert(3);
      list->append(ObjectID(0x80000001u), Features(0.5f, &positions));
      list->append(ObjectID(7u), Features(2.0f));
      WriterFixture f(mode);
      f.writer->sendDocList(31, 34, err, *list);
      Wire::Reply r = f.reply();
      EXPECT_EQ(r.ref, 31u);
      EXPECT_EQ(r.code, 34);
      EXPECT_EQ(f.wire.getI32(r), err);
      EXPECT_EQ(f.wire.getI32(r), 2);
      EXPECT_EQ(f.wire.getU32(r), 0x80000001u);
      EXPECT_EQ(weightOf(r), "0.5");
      EXPECT_EQ(f.wire.getI32(r), 2);
      EXPECT_EQ(f.wire.getI32(r), 3);
      EXPECT_EQ(f.wire.getI32(r), 17);
      EXPECT_EQ(f.wire.getU32(r), 7u);
      EXPECT_EQ(weightOf(r), "2");
      EXPECT_EQ(f.wire.getI32(r), 0);
      EXPECT_FALSE(r.bad);
      EXPECT_EQ(Wire::rest(r), "");
    }
  }
  // An empty list is its count alone.
  SmartPtr<FtDocList> empty = new FtDocList;
  WriterFixture f('l');
  f.writer->sendDocList(1, 35, 0, *empty);
  Wire::Reply r = f.reply();
  EXPECT_EQ(r.code, 35);
  EXPECT_EQ(Wire::rest(r), f.wire.i32(0) + f.wire.i32(0));
}
