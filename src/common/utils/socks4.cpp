// SOCKS4 CONNECT request and reply.
#include "common/utils/socks4.h"

#include <cstdio>
#include <cstring>

#include "common/utils/zrassert.h"

namespace {
const char* const kPath = "src/common/utils/socks4";

const uint8_t kVersion = 4;
const uint8_t kConnect = 1;
const int kResultBase = 90;
const int kReplyLength = 8;

const char* const kCodeTexts[] = {
    "No error, why ask?",
    "Request rejected or failed",
    "Request rejected becasue SOCKS server cannot connect to identd on the client",
    "Request rejected because the client program and identd report different user-ids",
    "Error not yet set",
};
}  // namespace

SOCKS4ConnectRequest::SOCKS4ConnectRequest(const INETAddress& destination, const RString& userId)
    : destination_(destination), userId_(userId) {}

// Eight header bytes, then the user id's characters and a closing NUL. For a user id "ab" the
// request is 11 bytes.
OBuffer& SOCKS4ConnectRequest::writeTo(OBuffer& out) const {
  const sockaddr_in& sa = destination_.raw();
  // Port and address are stored in network order already.
  char head[8];
  head[0] = static_cast<char>(kVersion);
  head[1] = static_cast<char>(kConnect);
  std::memcpy(head + 2, &sa.sin_port, 2);
  std::memcpy(head + 4, &sa.sin_addr.s_addr, 4);
  // The whole request is reserved at once, so the three appends that follow need no growth between
  // them.
  out.reserve(static_cast<int32_t>(sizeof head) + userId_.length() + 1);
  out.append(head, static_cast<int32_t>(sizeof head));
  out.append(userId_.chars(), userId_.length());
  out.append_char('\0');
  return out;
}

SOCKS4ConnectReply::SOCKS4ConnectReply() : state_(ST_VERSION), code_(CODE_UNSET) {}

bool SOCKS4ConnectReply::add(uint8_t byte) {
  // The proxy's bytes are read as signed values: every byte of 128 or above
  // is negative and so never a known result.
  const int b = static_cast<int8_t>(byte);
  char line[200];
  // state_ both picks which byte is expected and counts the bytes read. After the result byte it
  // is 2, and each of the six port and address bytes adds one. The eighth byte of the reply
  // therefore leaves it at 8, ST_COMPLETE.
  switch (state_) {
    case ST_VERSION:
      if (b == 0) {
        state_ = ST_RESULT;
        return true;
      }
      zr_trace_num("SOCKS4ConnectReply::add(): bad reply version number: ", b);
      state_ = ST_ERROR;
      return false;
    case ST_RESULT:
      // Results 90 to 93 become codes 0 to 3; for example, 91 gives CODE_REJECTED. Any other
      // value, including 94 and above, ends in the error state.
      if (b >= kResultBase && b <= kResultBase + CODE_BAD_USER) {
        code_ = b - kResultBase;
        state_ = ST_RESULT + 1;
        // This trace is written for every accepted result, "granted" included.
        zr_tracef("SOCKS4ConnectReply::add(): error: %s (%d)", kCodeTexts[code_], b);
        return true;
      }
      zr_trace_num("SOCKS4ConnectReply::add(): protocol error: undefined error ", b);
      state_ = ST_ERROR;
      return false;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      ++state_;
      return true;
    // Callers must stop feeding once complete() or error() is true; add_data does this by itself.
    case ST_COMPLETE:
      zr_assert_fail("SOCKS4ConnectReply::add(): already complete, didn't see that?", kPath,
                     __LINE__);
    case ST_ERROR:
      zr_assert_fail("SOCKS4ConnectReply::add(): already encountered an error, didn't see that?",
                     kPath, __LINE__);
    default:
      std::snprintf(line, sizeof line, "SOCKS4ConnectReply::add(): invalid state: %d", state_);
      zr_assert_fail(line, kPath, __LINE__);
  }
}

int SOCKS4ConnectReply::add_data(const char* data, int n) {
  ZR_ASSERT(n >= 0 && (n == 0 || data != nullptr),
            "SOCKS4ConnectReply::add_data(): bad data or count", kPath);
  int accepted = 0;
  // complete() and error() are checked before each byte, so bytes after the eighth stay with the
  // caller. A byte that puts the reply in error is not counted; a bad first version byte makes
  // this return 0.
  for (int i = 0; i < n && !complete() && !error(); ++i) {
    if (add(static_cast<uint8_t>(data[i]))) ++accepted;
  }
  return accepted;
}

const char* SOCKS4ConnectReply::codeText(int code) {
  // CODE_UNSET is in range too, so a reply whose result is still unread has a text.
  ZR_ASSERT(code >= CODE_GRANTED && code <= CODE_UNSET,
            "SOCKS4ConnectReply::codeText(): code out of range", kPath);
  return kCodeTexts[code];
}

OBuffer& SOCKS4ConnectReply::writeTo(OBuffer& out) const {
  char reply[kReplyLength] = {};
  // The version, port and address bytes stay zero. CODE_REJECTED writes 91 at offset 1, and an
  // unset code writes 94.
  reply[1] = static_cast<char>(code_ + kResultBase);
  out.append(reply, kReplyLength);
  return out;
}
