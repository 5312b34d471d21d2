// Addresses for the suites that use the library's INETAddress.
#ifndef ZR_TESTS_KIT_INET_H
#define ZR_TESTS_KIT_INET_H

#include <cstdint>
#include <string>

#include "common/utils/socket.h"
#include "common/utils/tcpmatch.h"

namespace zrtest {

// 127.0.0.1:port.
INETAddress loopback(int port);

// A rule that matches (op TA_POS) or excludes (TA_NEG) exactly the host at
// the dotted address, on any port.
TCPMatch hostRule(const char* dotted, TCPMatch::AddrOp op = TCPMatch::TA_POS);

// A 32-bit address as stored (network order) in dotted form.
std::string dotted(uint32_t word);

}  // namespace zrtest

#endif
