/*
 * Exercises ZRDcHeader, a header made of a "KVHDR" magic line, "tag=value" lines and a closing
 * NUL. A header built with an integer argument is complete from the start and can be filled with
 * setters and written to an OBuffer. A default-constructed header is a reader: add is fed bytes
 * and returns how many it took, and it stops right after the NUL so the following data stays with
 * the caller. The reader is a state machine, and feeding one byte at a time must give the same
 * state and fields as feeding the text whole. A peer header is limited to 1024 bytes, and misuse
 * such as setting fields on an unfinished reader kills the process.
 */
#include "common/kestova/zrdcheader.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/capture.h"

namespace {

// Copies the buffer by length so that the trailing NUL is kept.
std::string written(const ZRDcHeader& h) {
  OBuffer out;
  h.write(out);
  return std::string(out.data(), static_cast<size_t>(out.length()));
}

// Feeds text whole (pieceSize 0) or in pieces; returns the bytes taken.
int32_t feed(ZRDcHeader& h, const std::string& text, size_t pieceSize = 0) {
  // When a piece is only partly taken, the loop stops, so the total is the point where the reader
  // finished or failed.
  if (pieceSize == 0) return h.add(text.data(), static_cast<int32_t>(text.size()));
  int32_t taken = 0;
  for (size_t at = 0; at < text.size(); at += pieceSize) {
    size_t n = std::min(pieceSize, text.size() - at);
    int32_t got = h.add(text.data() + at, static_cast<int32_t>(n));
    taken += got;
    if (got < static_cast<int32_t>(n)) break;
  }
  return taken;
}

// A one-character string holding NUL, since a NUL inside a literal would end the string there.
const std::string kNul(1, '\0');

TEST(ZRDcHeaderTest, WritesTheDefaultsIn24Bytes) {
  ZRDcHeader h(0);
  std::string text = written(h);
  // 6 + 6 + 7 + 4 bytes of lines plus the NUL make 24. The sz and ref lines are left out while
  // those fields are unset.
  EXPECT_EQ(text, std::string("KVHDR\nver=1\ntype=7\nZ=0\n") + kNul);
  EXPECT_EQ(text.size(), 24u);
  ZRDcHeader r;
  EXPECT_EQ(feed(r, text + "document data"), 24);
  EXPECT_TRUE(r.complete());
  // After the NUL, add refuses further bytes and returns 0.
  EXPECT_EQ(r.add("more", 4), 0);  // a finished header takes nothing
}

TEST(ZRDcHeaderTest, WritesEveryFieldAndReadsItBack) {
  ZRDcHeader h(1);
  h.size(5000);
  h.refno(0);
  h.yourTCP(INETAddress("127.0.0.1", 4711));
  h.myTCP(INETAddress("10.1.2.3", 80));
  h.begOffset(0);
  h.endOffset(-1);
  std::string text = written(h);
  EXPECT_EQ(text,
            "KVHDR\nver=1\ntype=7\nsz=5000\nref=0\nZ=0\nyourtcp=127.0.0.1,4711\n"
            "mytcp=10.1.2.3,80\nbegoff=0\nendoff=-1\n" +
                kNul);
  // Piece sizes of 1, 3 and 7 cut the text at different states and must not change what is read.
  for (size_t piece : {0, 1, 3, 7}) {
    ZRDcHeader r;
    EXPECT_EQ(feed(r, text + "data", piece), static_cast<int32_t>(text.size())) << piece;
    ASSERT_TRUE(r.complete()) << piece;
    EXPECT_EQ(r.size(), 5000);
    EXPECT_EQ(r.refno(), 0);
    EXPECT_TRUE(r.yourTCP() == INETAddress("127.0.0.1", 4711));
    EXPECT_TRUE(r.myTCP() == INETAddress("10.1.2.3", 80));
    EXPECT_EQ(r.begOffset(), 0);
    EXPECT_EQ(r.endOffset(), -1);
  }

  ZRDcHeader z(0);
  z.size(0);  // not written; a refno of 0 is
  z.refno(-1);
  EXPECT_EQ(written(z).find("sz="), std::string::npos);
  EXPECT_EQ(written(z).find("ref="), std::string::npos);
}

TEST(ZRDcHeaderTest, EndOffsetWithoutBeginIsWrittenFromTheStart) {
  ZRDcHeader r;
  // Only an end offset is sent. begOffset stays -1, and write fills in begoff=0 before endoff.
  std::string peer = "KVHDR\nendoff=99\n" + kNul;
  ASSERT_EQ(feed(r, peer), static_cast<int32_t>(peer.size()));
  ASSERT_TRUE(r.complete());
  EXPECT_EQ(r.begOffset(), -1);
  std::string text = written(r);  // must not stop the process
  EXPECT_NE(text.find("begoff=0\nendoff=99\n"), std::string::npos);
}

struct ReadCase {
  const char* name;
  std::string text;
  bool complete;
  // For a failing text, the number of bytes accepted before the offending byte, which is not
  // counted. Size and refno stay -1 while unset.
  int32_t taken;  // -1: the whole text
  int32_t size, refno;
};

TEST(ZRDcHeaderTest, ReaderFollowsTheStateTable) {
  // Magic is matched without regard to case, after leading white space. Numbers take their leading
  // digits and saturate at the int32 limits, and the last repeat wins. Type, Z and ver from the
  // peer are ignored. In "line end right after =", the reader takes "KVHDR\nsz=\n", which is 10
  // bytes, and then fails at '5'. In "high byte", size stays unset because a value is stored only
  // when its line is finished.
  ReadCase cases[] = {
      {"lower magic", "kvhdr\nsz=3\n" + kNul, true, -1, 3, -1},
      {"mixed magic", "  \t\nKvHdR\r\nsz=4\r\n" + kNul, true, -1, 4, -1},
      {"first byte NUL", kNul + "KVHDR", true, 1, -1, -1},
      {"NUL after magic", "KVHDR" + kNul, true, -1, -1, -1},
      {"tag without value", "KVHDR\nsz" + kNul, true, -1, -1, -1},
      {"empty value line", "KVHDR\nsz=\n" + kNul, true, -1, -1, -1},
      {"case of tags", "KVHDR\nSZ=12abc\n" + kNul, true, -1, 12, -1},
      {"no digits", "KVHDR\nsz=abc\n" + kNul, true, -1, 0, -1},
      {"saturates", "KVHDR\nsz=99999999999\nref=-99999999999\n" + kNul, true, -1, 2147483647,
       -2147483647 - 1},
      {"last wins, unknown skipped", "KVHDR\nsz=1\nfoo=bar\nsz=2\n" + kNul, true, -1, 2, -1},
      {"fixed fields ignored", "KVHDR\ntype=3\nZ=1\nver=9\n" + kNul, true, -1, -1, -1},
      {"tag, = and value on three lines", "KVHDR\nsz\n= \n5\n" + kNul, true, -1, 5, -1},
      {"line end right after =", "KVHDR\nsz=\n5\n" + kNul, false, 10, -1, -1},
      {"value then NUL", "KVHDR\nsz=5" + kNul, true, -1, 5, -1},
      {"blank value then NUL", "KVHDR\nsz=5 " + kNul, false, 11, 5, -1},
      {"CR skips a digit", "KVHDR\nsz=5\r7ref=1\n" + kNul, true, -1, 5, 1},
      {"LF then digit", "KVHDR\nsz=5\n7ref=1\n" + kNul, false, 11, 5, -1},
      {"after CRB a digit starts a tag", "KVHDR\r1=2\n" + kNul, true, -1, -1, -1},
      {"bad magic", "KVHDX\n" + kNul, false, 4, -1, -1},
      {"high byte (field unfinished)", "KVHDR\nsz=5\x80\n" + kNul, false, 10, -1, -1},
      {"high byte in state CR", "KVHDR\nsz=5\r\x80\n" + kNul, true, -1, 5, -1},
      {"digit in tag", "KVHDR\ns1=2\n" + kNul, false, 7, -1, -1},
  };
  for (const ReadCase& c : cases) {
    ZRDcHeader r;
    int32_t taken = feed(r, c.text + "DATA");
    int32_t want = c.taken < 0 ? static_cast<int32_t>(c.text.size()) : c.taken;
    EXPECT_EQ(taken, want) << c.name;
    EXPECT_EQ(r.complete(), c.complete) << c.name;
    // good() matches complete() in every row, since each text either finishes or fails.
    EXPECT_EQ(r.good(), c.complete) << c.name;
    EXPECT_EQ(r.size(), c.size) << c.name;
    EXPECT_EQ(r.refno(), c.refno) << c.name;
    EXPECT_EQ(r.type(), 7) << c.name;
    EXPECT_EQ(r.compression(), 0) << c.name;
    EXPECT_EQ(r.version(), 1) << c.name;
    // The same bytes one at a time give the same result.
    ZRDcHeader one;
    EXPECT_EQ(feed(one, c.text + "DATA", 1), want) << c.name;
    EXPECT_EQ(one.state(), r.state()) << c.name;
    EXPECT_EQ(one.size(), r.size()) << c.name;
  }
}

TEST(ZRDcHeaderTest, EndpointValues) {
  struct Case {
    const char* value;
    bool set;
    const char* address;
    int port;
  } cases[] = {
      {"192.168.1.2,8080", true, "192.168.1.2", 8080},
      {"0.0.0.0,80", true, "0.0.0.0", 80},
      {"10.0.0.1,0", true, "10.0.0.1", 0},
      {"10.0.0.1,65537", true, "10.0.0.1", 1},                     // the low 16 bits
      {"10.0.0.1,99999999999999999999", true, "10.0.0.1", 65535},  // 10^20-1 mod 2^16
      {"0.0.0.0,0", false, nullptr, 0},
      {"10.0.0.1", false, nullptr, 0},
      {"10.0.0.1,", false, nullptr, 0},
      {"10.0.0.1,80x", false, nullptr, 0},
      {"localhost,80", false, nullptr, 0},
      {",80", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    ZRDcHeader r;
    std::string text =
        std::string("KVHDR\nmytcp=") + c.value + "\nyourtcp=" + c.value + "\n" + kNul;
    ASSERT_EQ(feed(r, text), static_cast<int32_t>(text.size())) << c.value;
    ASSERT_TRUE(r.complete()) << c.value;
    EXPECT_EQ(r.myTCP().ok(), c.set) << c.value;
    EXPECT_TRUE(r.myTCP() == r.yourTCP()) << c.value;
    if (c.set) {
      EXPECT_STREQ(r.myTCP().ipString(), c.address) << c.value;
      EXPECT_EQ(r.myTCP().port(), c.port) << c.value;
    }
  }
}

TEST(ZRDcHeaderTest, PeerHeaderIsBoundedTo1024Bytes) {
  // Pad with an unknown field so that the header is exactly n bytes.
  auto headerOf = [](size_t n) {
    std::string head = "KVHDR\nx=";
    std::string tail = "\n" + kNul;
    return head + std::string(n - head.size() - tail.size(), 'a') + tail;
  };
  ZRDcHeader ok;
  std::string exact = headerOf(1024);
  EXPECT_EQ(feed(ok, exact + "DATA", 100), 1024);
  EXPECT_TRUE(ok.complete());

  ZRDcHeader over;
  std::string tooLong = headerOf(1025);
  // A 1025-byte header takes 1024 bytes and fails on its 1025th byte, the NUL.
  EXPECT_EQ(feed(over, tooLong), 1024);  // fails at its last byte, the NUL
  EXPECT_FALSE(over.good());

  // A peer that never ends its header is cut off, whatever it sends.
  ZRDcHeader endless;
  std::string junk = "KVHDR\nsz=" + std::string(100000, '7');
  EXPECT_EQ(feed(endless, junk), 1024);
  EXPECT_FALSE(endless.good());
  // A failed reader takes nothing more.
  EXPECT_EQ(endless.add(junk.data(), 10), 0);
}

TEST(ZRDcHeaderTest, VerboseReaderExplainsFailures) {
  // At verbosity 1 the reader explains each rejected field and character on stderr. A bad endpoint
  // is reported both by is_tcp_ and by set_, and the NUL that follows a blank value is reported
  // from state WS3.
  zrtest::VerboseScope verbose(1);
  zrtest::StderrCapture err;
  ZRDcHeader r;
  std::string text = "KVHDR\nfoo=1\nmytcp=nohost\nsz=5 " + kNul;
  feed(r, text);
  std::string out = err.text();
  EXPECT_NE(out.find("ZRDcHeader::set_(): unknown field \"foo\""), std::string::npos) << out;
  EXPECT_NE(out.find("ZRDcHeader::is_tcp_(): did not match"), std::string::npos) << out;
  EXPECT_NE(out.find("ZRDcHeader::set_(): (mytcp): not a valid TCP endpoint"), std::string::npos);
  EXPECT_NE(out.find(std::string("ZRDcHeader::add() (WS3): invalid character (char: ") + kNul +
                     ", int: 0)\n"),
            std::string::npos)
      << out;

  ZRDcHeader big;
  feed(big, "KVHDR\nsz=" + std::string(2000, '1'));
  EXPECT_NE(err.text().find("ZRDcHeader::add(): exceeded maximum header size (which is 1024)\n"),
            std::string::npos);
}

TEST(ZRDcHeaderTest, CopiesKeepFieldsAndState) {
  ZRDcHeader r;
  std::string text = "KVHDR\nsz=5\nref=2\n" + kNul;
  feed(r, text);
  ZRDcHeader copy(r);
  EXPECT_TRUE(copy.complete());
  EXPECT_EQ(copy.size(), 5);
  // Setters need a complete header. The copy keeps the original's complete state, so this call is
  // allowed.
  copy.endOffset(9);  // a copy of a complete header is complete
  ZRDcHeader fresh;
  fresh = copy;
  EXPECT_TRUE(fresh.complete());
  EXPECT_EQ(fresh.refno(), 2);
  EXPECT_EQ(fresh.endOffset(), 9);
  // The fields follow "KVHDR\nver=1\ntype=7\n", which is 6 + 6 + 7 = 19 bytes.
  EXPECT_EQ(written(fresh).find("sz=5\nref=2\n"), 19u);
}

TEST(ZRDcHeaderDeath, MisuseIsFatal) {
  // A reader that has not finished rejects setters and write. A header built complete rejects any
  // further add.
  ZRDcHeader reading;
  EXPECT_DEATH(reading.size(1), "ZRDcHeader::size\\(long\\): this not ok");
  EXPECT_DEATH(reading.myTCP(INETAddress()),
               "ZRDcHeader::myTCP\\(const INETAddress&\\): this not ok");
  OBuffer out;
  EXPECT_DEATH(reading.write(out),
               "ZRDcHeader::write\\(\\): attempt to write an incomplete header");
  ZRDcHeader done(0);
  EXPECT_DEATH(done.add('x'), "ZRDcHeader::add\\(\\) \\(TERM\\): didn't see that state\\?");
}

}  // namespace
