// The database server's request decoding: a session's negotiation bytes,
// then requests read as the server reads them, every request's arguments
// decoded by the protocol's table with their bounds, and the credential
// lines of IDENTIFY's password text split.
// The bytes wait in a socket pair whose sending end is shut, so no read can
// wait. Checked: decoding never consumes past its request's end, and a
// decoded request leaves the stream good only when every text ended with
// its NUL inside the request.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/Dispatch/rpcstream.h"
#include "common/server/dbprotocol.h"
#include "kit/fuzzkit.h"
#include "server/lumastore/front/dbfrontargs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;
  zrfuzz::Input in(data, size);
  const bool wantBinary = (in.byte() & 1) != 0;
  const std::string bytes = in.rest();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  if (!bytes.empty() &&
      ::write(pair[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
  }
  ::shutdown(pair[1], SHUT_WR);
  rpcbuf::setMaxRequestLength(1 << 16);
  {
    rpcstream s;
    if (s.attach(pair[0])) {
      s.negotiate(wantBinary);
      for (int n = 0; n < 256 && s.good(); ++n) {
        RpcHdr h;
        s >> h;
        if (!s.good() || s.incomplete_request()) break;
        const int64_t before = s.remaining();
        if (before < 0 || before != h.ndata) __builtin_trap();
        DbRequest request;
        if (dbReadRequest(s, h, request)) {
          for (const DbInArg& a : request.args)
            if (a.text.length() >= h.ndata || a.ids.count() > h.ndata) __builtin_trap();
          if (h.request == 22) {
            RString value;
            RStringSet groups;
            credentialLine(request.s(2), "Value=", value);
            credentialLines(request.s(2), "Group=", groups);
            if (value.length() > request.s(2).length()) __builtin_trap();
          }
        }
        if (s.remaining() < 0 || s.remaining() > before) __builtin_trap();
      }
    }
  }
  ::close(pair[0]);
  ::close(pair[1]);
  return 0;
}
