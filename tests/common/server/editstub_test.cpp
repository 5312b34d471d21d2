// EditStub: its three flags reach the negotiation and the ready word
// unchanged, always with protocol version 740, and the automatic
// identification runs.
#include "common/server/editstub.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/capture.h"
#include "kit/editstubpeer.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"
#include "kit/net.h"

namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

// Each case connects a fresh stub to a peer and checks what the peer saw: the encoding, protocol
// version 740 in the low 14 bits of the client word, and the two flag bits at the top. The
// constructor sends the identification (code 24) by itself, so the single request and the identity
// "guest" come from construction alone.
TEST(EditStub, FlagsAndVersionReachTheServer) {
  // Both variables are held at nullptr for the test, so the bits checked below can follow only the
  // flags given to the constructor.
  zrtest::EnvScope distributed("KVDISTRIBUTED", nullptr);
  zrtest::EnvScope compress("KVCOMPRESS", nullptr);
  struct Case {
    bool binary, distributed, compress;
    // Example: distributed set and compression clear gives 0x80000000; both clear gives 0.
    uint32_t readyBits;  // bit 31 distributed, bit 30 compression
  } cases[] = {
      {true, true, false, 0x80000000u},
      {false, false, true, 0x40000000u},
      {true, false, false, 0},
  };
  for (const Case& c : cases) {
    zrtest::FreshLoop loop;
    KvPeer peer(true, KvPeer::Ready());
    peer.on(24, [](const KvRequest& q) {
      // The reply's text "0x00000009 guest" is what identity() later answers as "guest".
      return std::vector<KvReply>{{q.number, 24, KvPeer::str("0x00000009 guest"), 0, false}};
    });
    EditStubPtr stub = new EditStub("127.0.0.1", peer.port(), c.binary, c.distributed, c.compress);
    EXPECT_EQ(stub->error(), 0);
    EXPECT_EQ(peer.binary(), c.binary);
    EXPECT_EQ(peer.clientWord() & 0x3FFF, 740u);
    EXPECT_EQ(peer.clientWord() & 0xC0000000u, c.readyBits);
    EXPECT_EQ(stub->identity(), "guest");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].code, 24);
  }
}

}  // namespace

namespace editstubtest {
namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

using zrtest::EditStubPeer;

TEST_F(EditStubPeer, ObjectValuesAndSharedValues) {
  start();
  EXPECT_EQ(str(stub_->language()), "en");
  EXPECT_EQ(stub_->targetCollection().value(), 0u);
  EXPECT_EQ(stub_->collectionId().value(), 0u);
  EXPECT_EQ(stub_->lastDocument().value(), 0u);
  EXPECT_EQ(str(stub_->collectionName()), "");
  EXPECT_FALSE(stub_->echoMessages());
  EXPECT_FALSE(stub_->setLanguage("de"));
  EXPECT_EQ(str(stub_->language()), "en");
  EXPECT_TRUE(stub_->setLanguage("fr"));
  EXPECT_EQ(str(stub_->language()), "fr");
  // A refused code sets the language back to "en" rather than keeping the last one: after "fr",
  // "xx" leaves "en".
  EXPECT_FALSE(stub_->setLanguage("xx"));
  EXPECT_EQ(str(stub_->language()), "en");

  // Every EditStub of the process sees the values another one set.
  EditStub::setRights("R");
  // Empty times are left out of the record built below, which has a Rights line but no TimeOpen or
  // TimeExpire.
  EditStub::setTimeOpen("");
  EditStub::setTimeExpire("");
  EditStub::setDocument(ObjectID(5u));
  KvPeer second(false, KvPeer::Ready());
  second.on(24, [](const KvRequest& q) {
    return std::vector<KvReply>{{q.number, 24, KvPeer::str("0x00000009 jones(system)"), 0, false}};
  });
  // This stub identifies as "jones(system)", so the record it builds names the author "jones";
  // author() and newDocumentRecord() are read through the class, not an instance.
  EditStubPtr other = new EditStub("127.0.0.1", second.port(), false, false, false);
  other->buildNewDocumentRecord();
  EXPECT_EQ(str(EditStub::author()), "jones");
  EXPECT_EQ(str(EditStub::newDocumentRecord()),
            "Type=Document\nDocumentType=text\nAuthor=jones\nRights=R");
  EXPECT_EQ(EditStub::documentToReplace().value(), 5u);
  // The record lists TimeExpire before TimeOpen, although TimeOpen was set last. Its author is
  // "guest" because stub_ builds this record.
  EditStub::setTimeExpire("2027/01/01 00:00:00");
  EditStub::setTimeOpen("2026/01/01 00:00:00");
  stub_->buildNewDocumentRecord();
  EXPECT_EQ(str(EditStub::newDocumentRecord()),
            "Type=Document\nDocumentType=text\nAuthor=guest\nRights=R\nTimeExpire=2027/01/01 "
            "00:00:00\nTimeOpen=2026/01/01 00:00:00");
  // resetAttributes clears the rights and the document to replace. The record then reads back with
  // only type, document type and author.
  stub_->resetAttributes();
  EXPECT_EQ(str(EditStub::rights()), "");
  EXPECT_EQ(EditStub::documentToReplace().value(), 0u);
  EXPECT_EQ(str(EditStub::newDocumentRecord()), "Type=Document\nDocumentType=text\nAuthor=guest");
}

// The author is the identity's text before "(", or the text inside the parentheses when nothing
// comes before them: "(system)" gives "system".
TEST_F(EditStubPeer, AuthorFromTheIdentity) {
  const struct {
    const char* identity;
    const char* author;
  } cases[] = {{"jones(system)", "jones"}, {"jones", "jones"}, {"(system)", "system"}};
  for (const auto& c : cases) {
    start(c.identity);
    stub_->buildNewDocumentRecord();
    EXPECT_EQ(str(EditStub::author()), c.author) << c.identity;
  }
}

// Code 4 is asked once per id. Each answer is an error number, a count and that many ids, so "0 2
// 3 7 " for id 1 lists parents 3 and 7.
TEST_F(EditStubPeer, ParentsOfUnitesTheAnswers) {
  start();
  answer(4, [this](const KvRequest& q) {
    return q.body == peer_->u32(1)   ? std::string("0 2 3 7 ")
           : q.body == peer_->u32(2) ? std::string("0 1 7 ")
                                     : std::string("0 0 ");
  });
  ObjIdArray ids, out;
  out.insert(ObjectID(99u));
  ids.insert(ObjectID(5u));
  // With id 5 only, whose answer lists no parents, the call answers false.
  EXPECT_FALSE(stub_->parentsOf(ids, out));
  ASSERT_EQ(out.count(), 1);  // left as it was
  ids.insert(ObjectID(1u));
  ids.insert(ObjectID(2u));
  // Ids 5, 1 and 2 give {}, {3, 7} and {7}. The union keeps 7 once, and the earlier 99 is gone, so
  // out is replaced rather than appended to.
  EXPECT_TRUE(stub_->parentsOf(ids, out));
  ASSERT_EQ(out.count(), 2);
  EXPECT_EQ(out[0].value(), 3u);
  EXPECT_EQ(out[1].value(), 7u);
}

// Without a caller's reporter, chooseReporter hands back one shared reporter whose echo follows
// the flag of the latest call. With false, error, warning and message answer false and write
// nothing; with true, error answers true and reaches stderr. A reporter passed in is returned as
// it is.
TEST(EditStubReporter, DefaultReceiverDropsEchoWritesAndGivenIsUsed) {
  zrtest::StderrCapture err;
  MessageReporter& quiet = EditStub::chooseReporter(nullptr, false);
  EXPECT_FALSE(quiet.error("e1"));
  EXPECT_FALSE(quiet.warning("w1"));
  EXPECT_FALSE(quiet.message("m1"));
  EXPECT_EQ(err.text(), "");
  MessageReporter& loud = EditStub::chooseReporter(nullptr, true);
  EXPECT_EQ(&loud, &quiet);  // one shared reporter
  EXPECT_TRUE(loud.error("e2"));
  EXPECT_NE(err.text().find("e2"), std::string::npos);
  MessageReporter mine;
  EXPECT_EQ(&EditStub::chooseReporter(&mine, false), &mine);
}

// A text/html record with id 0x10 and path p; its title "en:Intro" appears on the page as "Intro".
const char kPage[] = "ObjectID=0x00000010\nMimeType=text/html\nPath=p\nTitle=en:Intro\n";

// Codes 8 and 11 answer with an empty list, so the page has no anchors: the head holds the title,
// then the BODY tag is followed directly by the text and a newline.
TEST_F(EditStubPeer, PageOfADocumentWithoutAnchors) {
  start();
  text("Hello");
  answer(8, [](const KvRequest&) { return std::string("0 0 "); });
  answer(11, [](const KvRequest&) { return std::string("0 0 "); });
  RString out;
  ASSERT_TRUE(stub_->getHTMLText(kPage, out, true));
  EXPECT_EQ(str(out), "<HTML>\n<HEAD>\n<TITLE>Intro</TITLE>\n</HEAD>\n<BODY>Hello\n");
  // The text request names the record's id and path.
  EXPECT_EQ(peer_->requests()[1].code, 12);
  EXPECT_NE(peer_->requests()[1].body.find("ObjectID=0x00000010\nPath=p"), std::string::npos);
}

// Each case adds record lines and compares what lands inside the head and after it. A value
// holding double quotes is written in single quotes, and a value with both kinds in double quotes
// with &quot;. A name with a space is quoted. An empty Meta and an HTTPEquiv of "==" give no tag,
// and FrameTarget _self gives no BASE. "<" in the title becomes &lt;, a Body attribute whose name
// holds a quote is dropped, and a Frameset gives no BODY tag.
TEST_F(EditStubPeer, HeadAttributesAreWrittenSafely) {
  start();
  text("body");
  answer(8, [](const KvRequest&) { return std::string("0 0 "); });
  answer(11, [](const KvRequest&) { return std::string("0 0 "); });
  const struct {
    const char* lines;
    const char* head;  // the page's lines between <HEAD> and </HEAD>
    const char* body;  // the BODY tag
  } cases[] = {
      {"HTTPEquiv=Content-Type=text/html\n",
       "<META HTTP-EQUIV=Content-Type CONTENT=\"text/html\">\n<TITLE></TITLE>\n", "<BODY>"},
      {"Meta=keywords\n", "<META NAME=keywords CONTENT=\"\">\n<TITLE></TITLE>\n", "<BODY>"},
      {"Meta=author=say \"hi\"\n", "<META NAME=author CONTENT='say \"hi\"'>\n<TITLE></TITLE>\n",
       "<BODY>"},
      {"Meta=a b=\"it's\"\n", "<META NAME=\"a b\" CONTENT=\"&quot;it's&quot;\">\n<TITLE></TITLE>\n",
       "<BODY>"},
      {"Meta=\nHTTPEquiv===\n", "<TITLE></TITLE>\n", "<BODY>"},
      {"Vhtml=-//W3C//DTD HTML 4.01//EN\n", "<TITLE></TITLE>\n", "<BODY>"},
      {"FrameTarget=_self\n", "<TITLE></TITLE>\n", "<BODY>"},
      {"FrameTarget=main\n", "<BASE TARGET=\"main\">\n<TITLE></TITLE>\n", "<BODY>"},
      {"Title=en:a</TITLE><b>\n", "<TITLE>a&lt;/TITLE>&lt;b></TITLE>\n", "<BODY>"},
      {"Body=bgcolor=white\nBody=on\"x=1\nBody=text=\"x\"\n", "<TITLE></TITLE>\n",
       "<BODY bgcolor=\"white\" text='\"x\"'>"},
      {"BodyType=Frameset\n", "<TITLE></TITLE>\n", ""},
  };
  for (const auto& c : cases) {
    RString out;
    ASSERT_TRUE(stub_->getHTMLText(RString("MimeType=text/html\nObjectID=0x00000010\n") + c.lines,
                                   out, true));
    const std::string page = str(out);
    // The text follows the BODY tag, or "</HEAD>" without one, directly.
    const size_t open = page.find("<HEAD>\n") + 7, close = page.find("</HEAD>");
    EXPECT_EQ(page.substr(open, close - open), c.head) << c.lines;
    EXPECT_EQ(page.substr(close + 7), (*c.body ? "\n" + std::string(c.body) : "") + "body\n")
        << c.lines;
  }
  RString out;
  // A Vhtml of "-//X//EN" opens the page with a DOCTYPE line naming it, ahead of the HTML tag.
  ASSERT_TRUE(stub_->getHTMLText("MimeType=text/html\nVhtml=-//X//EN\n", out, true));
  EXPECT_EQ(str(out).substr(0, 36), "<!DOCTYPE HTML PUBLIC \"-//X//EN\">\n<H");
}

// Plain text, an upper-case "TEXT/HTML" and a record without MimeType are refused before anything
// is sent. A text request (code 12) answered with error 8 then fails getHTMLText with either flag
// and getHTMLParts on kPage, and out keeps its earlier text.
TEST_F(EditStubPeer, RefusalsAndFailures) {
  start();
  RString out("untouched");
  for (const char* rec : {"MimeType=text/plain\n", "MimeType=TEXT/HTML\n", "Name=x\n"})
    EXPECT_FALSE(stub_->getHTMLText(rec, out, true)) << rec;
  EXPECT_TRUE(codes().empty());  // refused without a request
  answer(12, [](const KvRequest&) { return std::string("8 "); });
  EXPECT_FALSE(stub_->getHTMLText(kPage, out, true));
  EXPECT_FALSE(stub_->getHTMLText(kPage, out, false));
  EXPECT_EQ(str(out), "untouched");
  RString head, body, background, links;
  EXPECT_FALSE(stub_->getHTMLParts(kPage, "", "", body, background, links, head, true, nullptr));
  EXPECT_FALSE(
      stub_->getHTMLParts("MimeType=x\n", "", "", body, background, links, head, true, nullptr));
}

// Code 8 answering error 8 makes the anchors unreadable, yet the page still comes back with its
// text.
TEST_F(EditStubPeer, AnchorsThatCannotBeReadLeaveThePageAndAreNotEchoed) {
  start();
  text("0123456789abcdef");
  answer(8, [](const KvRequest&) { return std::string("8 "); });
  zrtest::StderrCapture err;
  RString out;
  ASSERT_TRUE(stub_->getHTMLText(kPage, out, true));
  EXPECT_NE(str(out).find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(err.text(), "");
  // A reporter that stops on errors sees the failure.
  struct Stop : MessageCallback {
    std::string seen;
    bool call(const RString& t) override {
      seen += str(t) + "|";
      return true;
    }
  } stop;
  // collectTagInsertions is called directly with a reporter whose error handler records each
  // message. The failure arrives as text starting "can't fetch anchors: ", and no insertion is
  // listed.
  MessageReporter reporter;
  reporter.setErrorHandler(&stop);
  IntrusiveList list;
  RString background, links, map;
  stub_->collectTagInsertions(ObjectID(16u), list, background, links, map, "", "", true, &reporter,
                              nullptr, nullptr);
  EXPECT_EQ(stop.seen.substr(0, 21), "can't fetch anchors: ");
  EXPECT_TRUE(list.empty());
}

// Each Position is a start and an end offset in hex: 2 to 4 wraps "23", 6 to 8 "67", 10 to 12
// "ab", and 13 to 14 "d". The fifth anchor's bad Position and the sixth's missing TAnchor leave
// them out. Destination 0x32 is named /docs/intro and /i, and the shorter /i is used.
TEST_F(EditStubPeer, AnchorsBecomeLinksAndNamesInBothForms) {
  start();
  const std::string t = "0123456789abcdefghij";
  text(t);
  answer(8, [](const KvRequest&) { return std::string("0 6 1 2 3 4 5 6 "); });
  const std::string goid = "GOid=0x0a000001 0x0000002a\n";
  answer(11, [goid](const KvRequest& q) {
    if (q.body.find("1 1 50 ") == 0)  // the destination, by itself
      return records({{50,
                       "ObjectID=0x00000032\nName=/docs/intro\nName=/i\nGOid=0x0a000001 "
                       "0x00000032\n"}});
    return records({
        {1, "ObjectID=0x00000001\nTAnchor=Src\nDest=0x00000032\nPosition=0x00000002 0x00000004\n" +
                goid},
        {2,
         "ObjectID=0x00000002\nTAnchor=Dest\nPosition=0x00000006 0x00000008\nKeyword=k\n" + goid},
        {3,
         "ObjectID=0x00000003\nTAnchor=Src\nHint=URL:http://example.invalid/\nPosition="
         "0x0000000a 0x0000000c\n" +
             goid},
        {4, "ObjectID=0x00000004\nTAnchor=Src\nHint=rel/path\nPosition=0x0000000d 0x0000000e\n" +
                goid},
        {5, "ObjectID=0x00000005\nTAnchor=Dest\nPosition=bad\n" + goid},
        {6, "ObjectID=0x00000006\nPosition=0x00000001 0x00000002\n" + goid},
    });
  });
  RString head, body, background, links;
  // With the flag false, links carry ";id=" and the GOid's second number as eight hex digits (0x2a
  // gives 0000002a). The destination anchor's Keyword "k" is its Name, and the relative hint
  // becomes "/rel/path".
  ASSERT_TRUE(stub_->getHTMLParts(kPage, "", "", body, background, links, head, false, nullptr));
  EXPECT_EQ(str(body),
            "01<A HREF=\"/i;id=0000002a\">23</A>45<A Name=\"k;id=0000002a\">67</A>89<A "
            "HREF=\"http://example.invalid/\">ab</A>c<A HREF=\"/rel/path\">d</A>"
            "efghij\n");
  // With session "s" and the flag true, ";s" takes the place of the id part and the Name loses its
  // id. The relative hint gives no link, so "d" stays plain text.
  ASSERT_TRUE(stub_->getHTMLParts(kPage, "s", "", body, background, links, head, true, nullptr));
  EXPECT_EQ(str(body),
            "01<A HREF=\"/i;s\">23</A>45<A Name=\"k\">67</A>89<A "
            "HREF=\"http://example.invalid/\">ab</A>cdefghij\n");
  // With a URL prefix naming a target: the target addition after the href.
  answer(7, [](const KvRequest&) { return "0 " + KvPeer::str("ObjectID=0x00000010\n"); });
  ASSERT_TRUE(stub_->getHTMLParts(kPage, "", "?x=1&Target=main", body, background, links, head,
                                  false, nullptr));
  EXPECT_NE(str(body).find("<A HREF=\"/i;id=0000002a?x=1&Target=main\">"), std::string::npos)
      << str(body);
  ASSERT_TRUE(stub_->getHTMLParts(kPage, "", "?Target=main", body, background, links, head, false,
                                  nullptr));
  EXPECT_NE(str(body).find("<A HREF=\"/i;id=0000002a?Target=main\">"), std::string::npos)
      << str(body);
}

// The document cache server's passive port as the image size reads it: it
// takes the client's NUL, answers with its own header (or closes at once
// when mute), and once go() is called writes data and closes.
class CachePeer {
 public:
  // Listens on loopback with a backlog of 4 and serves connections on its own thread until
  // destruction.
  CachePeer(const std::string& data, bool mute = false) : data_(data), mute_(mute) {
    fd_ = zrtest::listenLoopback(4, &port_);
    thread_ = std::thread([this] { run_(); });
  }
  // go_ is set as well as stop_, so a connection waiting for go() ends its wait before the join.
  ~CachePeer() {
    go_ = true;
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  void go() { go_ = true; }
  int connections() const { return connections_; }

 private:
  void run_() {
    while (!stop_) {
      // Polls in 50 ms steps, so stop_ is seen within that time even when no client comes.
      if (!zrtest::readableWithin(fd_, 50)) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      char b;
      // Waits up to 400 steps of 50 ms for the client's byte before reading it.
      for (int i = 0; i < 400 && !stop_; ++i)
        if (zrtest::readableWithin(c, 50)) break;
      if (read(c, &b, 1) == 1 && !mute_) {
        // The explicit length 44 keeps the header's final NUL, which a string built from the
        // literal alone would drop.
        const std::string h("KVHDR\nver=1\ntype=7\nZ=0\nyourtcp=127.0.0.1,1\n\0", 44);
        send(c, h.data(), h.size(), MSG_NOSIGNAL);
        // Waits up to 400 × 10 ms for go(). go_ is cleared after the send, so the next connection
        // waits again.
        for (int i = 0; i < 400 && !go_; ++i) usleep(10000);
        send(c, data_.data(), data_.size(), MSG_NOSIGNAL);
        go_ = false;
      }
      close(c);
    }
  }

  std::string data_;
  bool mute_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> go_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Forty bytes: the "GIF89a" signature, width and height as 16-bit little-endian values, then 30
// zero bytes. For example, gif(320, 200) writes 0x40 0x01 then 0xc8 0x00.
std::string gif(int w, int h) {
  std::string g = "GIF89a";
  for (int v : {w & 0xff, w >> 8, h & 0xff, h >> 8}) g += static_cast<char>(v);
  return g + std::string(30, '\0');
}

const char kImage[] = "ObjectID=0x00000063\nDocumentType=Image\nGOid=0x0a000001 0x00000063\n";

class ImageMapTest : public EditStubPeer {
 protected:
  // The image's source anchors (records as the query gives them), the
  // destination 0x32 named /i, "dcstat" naming the cache peer, and the pipe
  // request letting it send.
  void script(CachePeer& cache, const std::vector<std::string>& anchors) {
    start();
    std::string ids;
    for (size_t i = 0; i < anchors.size(); ++i) ids += std::to_string(i + 1) + " ";
    answer(8, [ids, anchors](const KvRequest&) {
      return "0 " + std::to_string(anchors.size()) + " " + ids;
    });
    answer(11, [anchors](const KvRequest& q) {
      if (q.body.find("1 1 50 ") == 0)
        return records({{50, "ObjectID=0x00000032\nName=/docs/intro\nName=/i\n"}});
      if (q.body.find("TAnchor=Src") == std::string::npos) return std::string("8 ");
      std::vector<std::pair<uint32_t, std::string>> recs;
      for (size_t i = 0; i < anchors.size(); ++i)
        recs.push_back({static_cast<uint32_t>(i + 1), anchors[i]});
      return records(recs);
    });
    const int port = cache.port();
    answer(26, [port](const KvRequest&) {
      return KvPeer::str("PassiveAddr=127.0.0.1\nPassivePort=" + std::to_string(port) + "\n");
    });
    // Captures the peer by reference, so it must outlive every request the stub makes in the test.
    answer(36, [&cache](const KvRequest&) {
      cache.go();
      return std::string("0 ");
    });
  }
  int count(int32_t code) {
    const std::vector<int32_t> c = codes();
    return static_cast<int>(std::count(c.begin(), c.end(), code));
  }
};

// The image is 200 by 100. x scales by the width, y is flipped, and a circle's radius scales by
// the width, so Polygon 0 0 1 1 gives 0,100,200,0 and Circle 0.5 0.5 0.25 gives 100,50,50. Ellipse
// is written as a rect, and coordinates outside the image stay. The huge values give -2147483648
// and nan gives radius 0. Star and a non-URL hint give no area, and ";s" follows every href.
TEST_F(ImageMapTest, ShapesCoordinatesAndOneSizeFetch) {
  CachePeer cache(gif(200, 100));
  script(cache, {
                    "Dest=0x00000032\nPosition=Rect 0.25 0.25 0.75 0.75\n",
                    "Hint=URL:http://example.invalid/c\nPosition=Circle 0.5 0.5 0.25\n",
                    "Dest=0x00000032\nPosition=Polygon 0 0 1 1\n",
                    "Dest=0x00000032\nPosition=Ellipse -0.5 0 1.5 1\n",
                    "Dest=0x00000032\nPosition=Circle -1e300 1e300 nan\n",
                    "Dest=0x00000032\nPosition=Polygon 0.5 0.5 1\n",
                    "Hint=URL:http://example.invalid/s\nPosition=Star 1 2\n",
                    "Hint=Other\nPosition=Rect 0 0 1 1\n",
                });
  RString map;
  ASSERT_TRUE(stub_->imageMap(kImage, map, "s"));
  EXPECT_EQ(str(map),
            "<MAP NAME=\"0x0a000001_0x00000063\">\n"
            "<AREA SHAPE=\"rect\" COORDS=\"50,25,150,75\" HREF=\"/i;s\">\n"
            "<AREA SHAPE=\"circle\" COORDS=\"100,50,50\" HREF=\"http://example.invalid/c;s\">\n"
            "<AREA SHAPE=\"poly\" COORDS=\"0,100,200,0\" HREF=\"/i;s\">\n"
            "<AREA SHAPE=\"rect\" COORDS=\"-100,0,300,100\" HREF=\"/i;s\">\n"
            "<AREA SHAPE=\"circle\" COORDS=\"-2147483648,-2147483648,0\" HREF=\"/i;s\">\n"
            "<AREA SHAPE=\"poly\" COORDS=\"100,50,200,0\" HREF=\"/i;s\">\n"
            "</MAP>");
  // The size was read once, over one connection.
  EXPECT_EQ(count(36), 1);
  EXPECT_EQ(cache.connections(), 1);
  // The delivery names the address and port of the connection itself.
  for (const KvRequest& r : peer_->requests())
    if (r.code == 36) {
      EXPECT_NE(r.body.find("127.0.0.1"), std::string::npos) << r.body;
    }
}

// Neither anchor has a target (a non-URL hint, an empty URL), so the map is empty and the size is
// never asked for: no code 26 or 36 and no cache connection.
TEST_F(ImageMapTest, AnchorsWithoutTargetsNeedNoSize) {
  CachePeer cache(gif(200, 100));
  script(cache, {"Hint=Other\nPosition=Rect 0 0 1 1\n", "Hint=URL:\nPosition=Rect 0 0 1 1\n"});
  RString map;
  ASSERT_TRUE(stub_->imageMap(kImage, map, ""));
  EXPECT_EQ(str(map), "<MAP NAME=\"0x0a000001_0x00000063\">\n</MAP>");
  EXPECT_EQ(count(26) + count(36), 0);
  EXPECT_EQ(cache.connections(), 0);
}

TEST_F(ImageMapTest, FailuresGiveNoMap) {
  {
    // The cache server closes before its NUL: the wait ends.
    CachePeer mute("", true);
    script(mute, {"Dest=0x00000032\nPosition=Rect 0 0 1 1\n"});
    RString map("kept");
    // A failed map leaves map as it was, and a failed imageSize leaves w and h unchanged.
    EXPECT_FALSE(stub_->imageMap(kImage, map, ""));
    EXPECT_EQ(str(map), "kept");
    int w = 7, h = 7;
    EXPECT_FALSE(stub_->imageSize(kImage, w, h));
    EXPECT_EQ(w, 7);
  }
  {
    // Not an image this system can size.
    CachePeer cache("II*\0 not sized here");
    script(cache, {"Dest=0x00000032\nPosition=Rect 0 0 1 1\n"});
    RString map;
    EXPECT_FALSE(stub_->imageMap(kImage, map, ""));
  }
  {
    // Data behind a data header whose "sz=" cuts the bytes short of the size.
    CachePeer cache(std::string("KVHDR\nver=1\ntype=7\nsz=8\nZ=0\n\0", 29) + gif(320, 200));
    script(cache, {});
    int w = 0, h = 0;
    EXPECT_FALSE(stub_->imageSize(kImage, w, h));
    RString map;
    EXPECT_FALSE(stub_->imageMap(kImage, map, ""));  // no source anchors
  }
  {
    // sz=36 lets 36 of the 40 bytes through, enough for the width and height at offsets 6 to 9.
    CachePeer cache(std::string("KVHDR\nver=1\ntype=7\nsz=36\nZ=0\n\0", 30) + gif(320, 200));
    script(cache, {});
    int w = 0, h = 0;
    EXPECT_TRUE(stub_->imageSize(kImage, w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(320, 200));
  }
}

// An empty array answers false and leaves out as it was. With "/i" and "/j" both two long, the
// first of them is chosen.
TEST(EditStubText, ShortestText) {
  RStringArray texts;
  RString out("kept");
  EXPECT_FALSE(shortestText(texts, out));
  EXPECT_EQ(str(out), "kept");
  for (const char* t : {"/docs/intro", "/i", "/j", "/abc"}) texts.append(t);
  EXPECT_TRUE(shortestText(texts, out));
  EXPECT_EQ(str(out), "/i");
}

}  // namespace
}  // namespace editstubtest
