// TCP match rules.
#include "common/utils/tcpmatch.h"

#include "common/utils/zrassert.h"

namespace {
// Source path handed to the assertion reporter with each failure.
const char* const kPath = "src/common/utils/tcpmatch";

// addr with its address word ANDed with mask; the port is kept.
INETAddress masked(const INETAddress& addr, uint32_t mask) {
  // Works on a copy of the raw socket address, so the family and port of addr are carried over
  // unchanged.
  sockaddr_in sa = addr.raw();
  sa.sin_addr.s_addr &= mask;
  return INETAddress(sa);
}
}  // namespace

TCPMatch::TCPMatch() : base_(), mask_(0), addrOp_(TA_NEG), portOp_(TP_EQ) {}

TCPMatch::TCPMatch(const INETAddress& addr, uint32_t mask, AddrOp addrOp, PortOp portOp)
    : base_(masked(addr, mask)), mask_(mask), addrOp_(addrOp), portOp_(portOp) {}

// The other fields of the base come from a default INETAddress; only the address word and the port
// are set here, the address already reduced by the mask.
TCPMatch::TCPMatch(uint32_t addr, uint32_t mask, int port, AddrOp addrOp, PortOp portOp)
    : mask_(mask), addrOp_(addrOp), portOp_(portOp) {
  sockaddr_in sa = INETAddress().raw();
  sa.sin_addr.s_addr = addr & mask;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  base_ = sa;
}

bool TCPMatch::match(const INETAddress& candidate) const {
  // Both words are in network order; masking needs no conversion.
  const bool same = (candidate.raw().sin_addr.s_addr & mask_) == base_.raw().sin_addr.s_addr;
  // The port test is reached only when the address test passes.
  const bool pass = same ? addrOp_ == TA_POS : addrOp_ == TA_NEG;
  if (!pass) return false;
  const int c = candidate.port();
  const int r = base_.port();
  switch (portOp_) {
    case TP_G:
      return c > r;
    case TP_L:
      return c < r;
    case TP_GE:
      return c >= r;
    case TP_EQ:
      return c == r;
    case TP_LE:
      return c <= r;
    case TP_NE:
      return c != r;
  }
  // Reached only for a port operator outside the enumeration.
  zr_assert_fail("TCPMatch::match(): sucks", kPath, __LINE__);
}

const char* TCPMatch::addrOpAcronym(AddrOp op) {
  switch (op) {
    case TA_NEG:
      return "TA_NEG";
    case TA_POS:
      return "TA_POS";
  }
  zr_assert_fail("TCPMatch::addrOpAcronym(): sucks", kPath, __LINE__);
}

const char* TCPMatch::portOpAcronym(PortOp op) {
  // Indexed by the enumerator's value, so this order must follow the values 0 to 5 of PortOp.
  static const char* const names[] = {"TP_G", "TP_L", "TP_GE", "TP_EQ", "TP_LE", "TP_NE"};
  const int i = static_cast<int>(op);
  ZR_ASSERT(i >= 0 && i <= 5, "TCPMatch::portOpAcronym(): sucks", kPath);
  return names[i];
}
