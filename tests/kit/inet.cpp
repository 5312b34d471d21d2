/*
 * Builds the loopback addresses, single-host TCPMatch rules and dotted address strings that the
 * suites using INETAddress need.
 */
#include "kit/inet.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace zrtest {

INETAddress loopback(int port) { return INETAddress("127.0.0.1", port); }

TCPMatch hostRule(const char* dotted, TCPMatch::AddrOp op) {
  return TCPMatch(inet_addr(dotted), 0xffffffffu, 0, op, TCPMatch::TP_GE);
}

std::string dotted(uint32_t word) {
  in_addr a;
  a.s_addr = word;
  return inet_ntoa(a);
}

}  // namespace zrtest
