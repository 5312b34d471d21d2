// The directory protocol's action table and message heads.
#include "api/cplusplus/zrdap/zrdap.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utils/verbose.h"
#include "kit/capture.h"
#include "kit/strings.h"

namespace {

using zrtest::rstring;
using zrtest::str;

// Valid codes run from 1 up to kCount - 1, and each name maps back to its own code. Codes 0, 21
// and -1 fall outside the table and all share the name ZR_DAP_UNKNOWN.
TEST(ZrdapTest, ActionNames) {
  EXPECT_EQ(ZRDAPAction::name(ZRDAPAction::kIdentify), "ZR_DAP_IDENTIFY");
  EXPECT_EQ(ZRDAPAction::name(20), "ZR_DAP_REMOVEGROUPFROMGROUP");
  for (int32_t code : {0, 21, -1}) EXPECT_EQ(ZRDAPAction::name(code), "ZR_DAP_UNKNOWN");
  for (int32_t code = 1; code < ZRDAPAction::kCount; ++code)
    EXPECT_EQ(ZRDAPAction::action(ZRDAPAction::name(code)), code);
  // Name lookup ignores letter case but needs the whole prefixed name with nothing added, so a
  // missing prefix, a leading slash or a trailing space gives 0. ZR_DAP_UNKNOWN itself also reads
  // as 0, the same as a failed lookup.
  struct Case {
    const char* text;
    int32_t code;
  } cases[] = {
      {"zr_dap_identify", 1}, {"zr_dap_getusers", 4},  {"Zr_Dap_GetUsers", 4},  {"GETUSERS", 0},
      {"ZR_DAP_UNKNOWN", 0},  {"/ZR_DAP_GETUSERS", 0}, {"ZR_DAP_GETUSERS ", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(ZRDAPAction::action(c.text), c.code) << c.text;
}

TEST(ZrdapTest, ActionLookupIsTraced) {
  // Turning on the ZRTPOBJECT topic makes action() write one trace line to stderr, with the
  // looked-up name in upper case even though the input was lower case.
  Verbose::instance()->setTopics("ZRTPOBJECT");
  zrtest::StderrCapture err;
  ZRDAPAction::action("zr_dap_bind");
  EXPECT_EQ(err.text(), "ZRDAPAction::action(ZR_DAP_BIND)\n");
}

TEST(ZrdapTest, RequestHeads) {
  // The constructor takes the action name, the protocol version and the content length. The head
  // puts Content-length before ZRDAP-Version.
  ZRDAPRequest request(ZRDAPAction::name(1), 1, 57);
  EXPECT_EQ(str(request.wireText()),
            "POST ZR_DAP_IDENTIFY HTTP/1.0\r\nContent-length: 57\r\nZRDAP-Version: 1\r\n\r\n");
  const std::string user(20, 'u');
  // The credential text is the 20 name bytes, the colon and the 26 password bytes, so 47 bytes.
  // Base64 turns that into 64 characters, ending in one '=' pad.
  const std::string password(26, 'p');  // 47 with the colon: base64 as coreutils gives it
  ASSERT_TRUE(request.setAuth(rstring(user), rstring(password)));
  // The Authorization line appears before the existing lines, and those lines are kept unchanged.
  EXPECT_EQ(str(request.wireText()),
            "POST ZR_DAP_IDENTIFY HTTP/1.0\r\nAuthorization: Basic "
            "dXV1dXV1dXV1dXV1dXV1dXV1dXU6cHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHA=\r\n"
            "Content-length: 57\r\nZRDAP-Version: 1\r\n\r\n");
  RString scheme, u, p;
  // authorization() splits the header back into its scheme, the name and the password, so both
  // round-trip exactly.
  ASSERT_TRUE(request.authorization(scheme, u, p));
  EXPECT_EQ(str(u), user);
  EXPECT_EQ(str(p), password);

  // 48 characters: refused, with its line, and the request unchanged.
  const RString before = request.wireText();
  {
    zrtest::StderrCapture err;
    // The name, colon and password here come to 5 + 1 + 42 = 48 bytes, one over the 47 that was
    // accepted above. setAuth reports false, prints its line and leaves the head untouched.
    EXPECT_FALSE(request.setAuth("other", rstring(std::string(42, 'x'))));
    EXPECT_EQ(err.text(), "ZRDAPRequest::setAuth(): username+password are too long!\n");
  }
  EXPECT_EQ(request.wireText(), before);
  // An empty password: the name and the colon.
  ZRDAPRequest bare("ZR_DAP_BIND", 1, 0);
  ASSERT_TRUE(bare.setAuth("bob", ""));
  // "bob:" is 4 bytes, which base64 turns into 8 characters with two '=' pads.
  EXPECT_EQ(str(bare.header().getAuthorization()), "Basic Ym9iOg==");

  // Setters replace; -1 for a missing or empty field.
  bare.setVersion(3);
  bare.setContentLength(12);
  EXPECT_EQ(bare.version(), 3);
  EXPECT_EQ(bare.contentLength(), 12);
  // The base class's version() still gives the HTTP protocol text, while ZRDAPRequest::version()
  // gives the ZRDAP-Version number.
  EXPECT_EQ(str(bare.HTTPRequest::version()), "HTTP/1.0");
  ZRDAPRequest empty;
  EXPECT_EQ(empty.version(), -1);
  EXPECT_EQ(empty.contentLength(), -1);
}

// Header names are matched in any letter case, and bare LF line ends are accepted. A field that is
// missing or empty reads as -1. A version that is not a number reads as 0, and a length beyond 32
// bits clamps to INT32_MAX.
TEST(ZrdapTest, ReceivedRequestFields) {
  struct Case {
    const char* name;
    std::string head;
    int32_t version, length;
  } cases[] = {
      {"as written",
       "POST ZR_DAP_GETUSERS HTTP/1.0\r\nContent-length: 9\r\nZRDAP-Version: 1\r\n\r\n", 1, 9},
      {"other letter case, LF ends",
       "POST ZR_DAP_GETUSERS HTTP/1.0\ncontent-LENGTH: 9\nzrdap-version: 0\n\n", 0, 9},
      {"missing", "POST ZR_DAP_GETUSERS HTTP/1.0\r\nHost: x\r\n\r\n", -1, -1},
      {"empty", "POST ZR_DAP_GETUSERS HTTP/1.0\r\nZRDAP-Version:\r\nContent-Length: \r\n\r\n", -1,
       -1},
      {"not a number, beyond 32 bits",
       "POST X HTTP/1.0\r\nZRDAP-Version: one\r\nContent-length: 99999999999\r\n\r\n", 0,
       INT32_MAX},
  };
  for (const Case& c : cases) {
    ZRDAPRequest r;
    // The whole head arrives in one add_data call, and a blank line alone is enough to complete
    // it.
    r.add_data(c.head.data(), static_cast<int32_t>(c.head.size()));
    ASSERT_TRUE(r.complete()) << c.name;
    EXPECT_EQ(r.version(), c.version) << c.name;
    EXPECT_EQ(r.contentLength(), c.length) << c.name;
  }
}

TEST(ZrdapTest, ResponseHeads) {
  // A built response starts as 200 Ok. Content-length appears only once it has been set, as the
  // 500 response without it shows.
  ZRDAPResponse built(1);
  built.setContentLength(0);
  EXPECT_EQ(str(built.wireText()),
            "HTTP/1.0 200 Ok\r\nContent-length: 0\r\nZRDAP-Version: 1\r\n\r\n");
  // The reason count line is written after the version line.
  built.setReasonCount(2);
  EXPECT_EQ(str(built.wireText()),
            "HTTP/1.0 200 Ok\r\nContent-length: 0\r\nZRDAP-Version: 1\r\nZRDAP_ReasonCount: "
            "2\r\n\r\n");
  EXPECT_EQ(str(ZRDAPResponse(2, "500", "Bad").wireText()),
            "HTTP/1.0 500 Bad\r\nZRDAP-Version: 2\r\n\r\n");

  // Unlike a request, a received response reads a missing reason count or content length as 0.
  // Only the version falls back to -1.
  struct Case {
    const char* name;
    std::string head;
    int32_t version, reasons, length;
  } cases[] = {
      {"all fields",
       "HTTP/1.0 200 Ok\r\nZRDAP-Version: 1\r\nZRDAP_ReasonCount: 2\r\n"
       "Content-length: 30\r\n\r\n",
       1, 2, 30},
      {"none", "HTTP/1.0 200 Ok\r\n\r\n", -1, 0, 0},
      {"empty version", "HTTP/1.0 200 Ok\r\nZRDAP-Version: \r\n\r\n", -1, 0, 0},
  };
  for (const Case& c : cases) {
    ZRDAPResponse r;
    const std::string wire = c.head + "body";
    // add_data stops at the blank line that ends the head, so its return equals the head's size
    // and the four body bytes are left for the caller.
    EXPECT_EQ(r.add_data(wire.data(), static_cast<int32_t>(wire.size())),
              static_cast<int32_t>(c.head.size()))
        << c.name;
    ASSERT_TRUE(r.complete()) << c.name;
    EXPECT_EQ(r.version(), c.version) << c.name;
    EXPECT_EQ(r.reasonCount(), c.reasons) << c.name;
    EXPECT_EQ(r.contentLength(), c.length) << c.name;
  }
}

// make_zrdap_reason gives source 10004 and type 0, with the source name, quote and file all empty.
TEST(ZrdapTest, ProtocolErrorsOfSource10004) {
  const Reason r = make_zrdap_reason(7);
  EXPECT_EQ(r.source, 10004);
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.type, 0);
  EXPECT_EQ(r.sourcename.length() + r.quote.length() + r.file.length(), 0);
  // The two-text overload takes the file before the quote. The two-number overload sets xpos and
  // ypos. The nonfatal forms give type 1, and then error() reports false.
  struct Case {
    const char* name;
    ErrorPrivate error;
    int32_t x, y, type;
    const char *quote, *file;
  } cases[] = {
      {"code", make_zrdap_error(1), 0, 0, 0, "", ""},
      {"file and quote", make_zrdap_error(2, "f", "q"), 0, 0, 0, "q", "f"},
      {"positions", make_zrdap_error(3, 4, 5), 4, 5, 0, "", ""},
      {"warning with quote", make_zrdap_nonfatal(6, "q"), 0, 0, 1, "q", ""},
      {"warning with positions", make_zrdap_nonfatal(7, -1, 2), -1, 2, 1, "", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.error.reasons().count(), 1) << c.name;
    const Reason& got = c.error.reasons()[0];
    EXPECT_EQ(got.source, 10004) << c.name;
    EXPECT_EQ(got.xpos, c.x) << c.name;
    EXPECT_EQ(got.ypos, c.y) << c.name;
    EXPECT_EQ(got.type, c.type) << c.name;
    EXPECT_EQ(c.error.error(), c.type == 0) << c.name;
    EXPECT_EQ(str(got.quote), c.quote) << c.name;
    EXPECT_EQ(str(got.file), c.file) << c.name;
    EXPECT_FALSE(got.isunrolled) << c.name;
  }
}

}  // namespace
