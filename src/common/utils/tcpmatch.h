// TCPMatch: one access rule over TCP endpoints.
//
// A rule is an address pattern (a base address under a mask, required to
// match -- TA_POS -- or required to differ -- TA_NEG) combined with a
// comparison of the candidate's port against the rule's port. The connection
// factories test outgoing targets with it; servers use it to accept clients
// from chosen hosts only.
//
// A plain copyable value: no ownership, nothing to release. Both
// constructors reduce the base address by the mask, so the base never has a
// bit outside the mask. Operator values outside the enumerations are
// programming errors (fatal assertions in the acronyms and in match).
#ifndef ZR_COMMON_UTILS_TCPMATCH_H
#define ZR_COMMON_UTILS_TCPMATCH_H

#include <cstdint>

#include "common/utils/socket.h"

class TCPMatch {
 public:
  enum AddrOp : int { TA_NEG = 0, TA_POS = 1 };
  // Candidate port c against rule port r: c > r, c < r, c >= r, c == r,
  // c <= r, c != r.
  enum PortOp : int { TP_G = 0, TP_L = 1, TP_GE = 2, TP_EQ = 3, TP_LE = 4, TP_NE = 5 };

  // Mask 0 with TA_NEG: a rule that matches nothing.
  TCPMatch();
  // TCPMatch_address: a copy of addr (port included) reduced by mask.
  // mask is in network byte order.
  TCPMatch(const INETAddress& addr, uint32_t mask, AddrOp addrOp, PortOp portOp);
  // addr and mask in network byte order (as inet_addr returns them); port
  // in host byte order.
  TCPMatch(uint32_t addr, uint32_t mask, int port, AddrOp addrOp, PortOp portOp);

  bool match(const INETAddress& candidate) const;

  const INETAddress& base() const { return base_; }
  uint32_t mask() const { return mask_; }
  AddrOp addrOp() const { return addrOp_; }
  PortOp portOp() const { return portOp_; }

  // "TA_NEG", "TA_POS"; "TP_G" ... "TP_NE". For log lines only.
  static const char* addrOpAcronym(AddrOp op);
  static const char* portOpAcronym(PortOp op);

 private:
  INETAddress base_;
  uint32_t mask_;  // network byte order
  AddrOp addrOp_;
  PortOp portOp_;
};

#endif
