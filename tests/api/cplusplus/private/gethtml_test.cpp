// HTML content retrieval over a connection's EditStub (against a session
// peer), with a scripted renderer in place of the EditStub's and with the
// EditStub's own.
#include "api/cplusplus/private/gethtml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/cplusplus/private/server_private.h"
#include "kit/apireasons.h"
#include "kit/capture.h"
#include "kit/contentread.h"
#include "kit/kvpeer.h"
#include "kit/loop.h"

namespace {

using zrtest::KvPeer;
using zrtest::KvReply;
using zrtest::KvRequest;

// The record passed to get_html in every call here; its text/html MimeType lets rendering go
// ahead, and its Vhtml value reappears in the DOCTYPE line the connection's own renderer writes.
const char kRecord[] = "ObjectID=0x0000002a\nMimeType=text/html\nVhtml=-//W3C//DTD HTML 3.2//EN\n";

class GetHtmlTest : public ::testing::Test {
 protected:
  // Both EnvScope members are given a null value for KVDISTRIBUTED and KVCOMPRESS, and the code-24
  // answer is registered before ZR_Server is built on the peer's port.
  GetHtmlTest() : distributed_("KVDISTRIBUTED", nullptr), compress_("KVCOMPRESS", nullptr) {
    peer_.reset(new KvPeer(true, KvPeer::Ready()));
    peer_->on(24, [](const KvRequest& q) {
      return std::vector<KvReply>{{q.number, 24, KvPeer::str("0x00000009 guest"), 0, false}};
    });
    server_.reset(new ZR_Server("127.0.0.1", peer_->port()));
  }

  zrtest::FreshLoop loop_;
  zrtest::EnvScope distributed_;
  zrtest::EnvScope compress_;
  std::unique_ptr<KvPeer> peer_;
  std::unique_ptr<ZR_Server> server_;
};

TEST_F(GetHtmlTest, TheRenderersPageOrReason11) {
  struct Case {
    bool forBrowser;
    bool renders;
    std::string page;
  };
  // A full page, a page with a NUL at byte 4 (the explicit length 15 keeps it), an empty page that
  // still yields content of length 0, and a refusing renderer whose page is ignored.
  const Case cases[] = {
      {false, true, "<HTML>\n<HEAD>\n<TITLE>t</TITLE>\n</HEAD>\n<BODY>x</BODY>\n</HTML>\n"},
      {true, true, std::string("page\0with a NUL", 15)},
      {false, true, ""},
      {true, false, "ignored"},
  };
  for (const Case& c : cases) {
    std::string record;
    // Each capture starts at the value it must not end with, so the checks below pass only if the
    // renderer actually ran and set it.
    bool withHead = false, forBrowser = !c.forBrowser;
    HtmlRendererScope scope([&](EditStub&, const HTMLTextRequest& q, RString& out) {
      record.assign(q.record().chars(), size_t(q.record().length()));
      withHead = q.withHead();
      forBrowser = q.forBrowser();
      // The explicit length copies an embedded NUL or an empty page whole.
      out = RString(c.page.data(), int(c.page.size()));
      return c.renders;
    });
    ContentImplPtr content;
    const ErrorPrivate e = get_html(*server_->stub(), kRecord, c.forBrowser, content);
    EXPECT_EQ(record, kRecord);
    EXPECT_TRUE(withHead);
    EXPECT_EQ(forBrowser, c.forBrowser);
    if (!c.renders) {
      EXPECT_EQ(zrtest::apiReasons(toApiError(e)), "50001:11:");
      EXPECT_TRUE(content.ptr() == nullptr);
      continue;
    }
    EXPECT_FALSE(e.error());
    ASSERT_TRUE(content.ptr() != nullptr);
    EXPECT_EQ(content->length(), int32_t(c.page.size()));
    EXPECT_EQ(zrtest::readContent(content, 7), c.page);
    EXPECT_TRUE(content->eof());
  }
}

TEST_F(GetHtmlTest, TheConnectionsOwnRenderer) {
  // The stored text "Hello" with no anchors; the page is built from the record.
  peer_->on(12, [this](const KvRequest& q) {
    // The explicit length 24 keeps the header's trailing NUL; the reply is error 0, the header's
    // length 24, the header, then the text's length 5 and Hello.
    const std::string header("KVHDR\nver=1\ntype=7\nZ=0\n\0", 24);
    return std::vector<KvReply>{{q.number, 12,
                                 peer_->i32(0) + peer_->u32(24) + header + peer_->u32(5) + "Hello",
                                 0, false}};
  });
  peer_->on(8, [this](const KvRequest& q) {
    return std::vector<KvReply>{{q.number, 8, peer_->i32(0) + peer_->i32(0), 0, false}};
  });
  peer_->on(11, [this](const KvRequest& q) {
    return std::vector<KvReply>{{q.number, 11, peer_->i32(0) + peer_->i32(0), 0, false}};
  });
  ContentImplPtr content;
  ErrorPrivate e = get_html(*server_->stub(), kRecord, true, content);
  ASSERT_FALSE(e.error()) << zrtest::apiReasons(toApiError(e));
  ASSERT_TRUE(content.ptr() != nullptr);
  // The DOCTYPE comes from kRecord's Vhtml, the TITLE is empty because the record has no Title,
  // and the page ends after the body text with no closing tags.
  const std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">\n<HTML>\n<HEAD>\n<TITLE></TITLE>\n"
      "</HEAD>\n<BODY>Hello\n";
  EXPECT_EQ(zrtest::readContent(content, 7), page);
  // A document that is not HTML, and a text that cannot be read: reason 11.
  content = ContentImplPtr();
  e = get_html(*server_->stub(), "ObjectID=0x0000002a\nMimeType=text/plain\n", false, content);
  EXPECT_EQ(zrtest::apiReasons(toApiError(e)), "50001:11:");
  // Registering code 12 again replaces its answer with a lone nonzero word, so the stored text
  // cannot be read.
  peer_->on(12, [this](const KvRequest& q) {
    return std::vector<KvReply>{{q.number, 12, peer_->i32(8), 0, false}};
  });
  e = get_html(*server_->stub(), kRecord, false, content);
  EXPECT_EQ(zrtest::apiReasons(toApiError(e)), "50001:11:");
  EXPECT_TRUE(content.ptr() == nullptr);
}

}  // namespace
