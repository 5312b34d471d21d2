// Stream operators for the system's own values inside requests: arrays of
// object ids, strings and single object ids. Every protocol over the
// request streams uses them (the client protocol, the database protocol),
// on both stream kinds, rpcstream and TIOrpcstream, so that all programs
// write and accept the same bytes. They move values and own nothing.
//
// Wire forms (the integer and string fields of iostreamb.h):
//   id array       count (signed field), then one id field per id, in the
//                  array's order; ObjIdArray and ObjectIDVector alike
//   id field       written as an unsigned field; read as one 32-bit field
//                  whose bits are kept: in text either decimal form is
//                  taken, unsigned ("4294967295") or signed ("-1"), and
//                  both give 0xffffffff
//   RString        its characters up to the first NUL, then one NUL; the
//                  empty string is a single NUL
//
// Reading an array empties it first. The count is checked against the
// request's bytes that are left before anything is allocated: a negative
// count, or one larger than the rest of the request can hold (4 bytes an id
// in binary, 2 in text), fails the stream as a malformed request. The ids
// then arrive into an ObjIdArray sorted and without repeats (its count may
// be smaller than the count sent) and into an ObjectIDVector as sent. A read
// that fails leaves the array empty and the stream failed; the operators
// write no log line, the caller tests the stream.
//
// The single ObjectID read is an unsigned field on rpcstream and a signed
// one on TIOrpcstream; with the reading above both store the same bits.
// There is no input operator for RString (use istreamb::getString with the
// request's remaining bytes as the bound) and no output operator for a
// single ObjectID: write id.value(), an unsigned field (the std::ostream
// text form of objid.h would otherwise be chosen, so it is deleted here).
#ifndef ZR_COMMON_SERVER_RPCSTUFF_H
#define ZR_COMMON_SERVER_RPCSTUFF_H

#include <cstdint>

#include "common/Dispatch/iostreamb.h"
#include "common/Dispatch/rpcstream.h"
#include "common/Dispatch/tiorpcstream.h"
#include "common/kestova/objid.h"
#include "common/utils/str.h"

ostreamb& operator<<(ostreamb& s, const ObjIdArray& ids);
ostreamb& operator<<(ostreamb& s, const ObjectIDVector& ids);
ostreamb& operator<<(ostreamb& s, const RString& text);
ostreamb& operator<<(ostreamb& s, const ObjectID& id) = delete;

rpcstream& operator>>(rpcstream& s, ObjIdArray& ids);
rpcstream& operator>>(rpcstream& s, ObjectIDVector& ids);
rpcstream& operator>>(rpcstream& s, ObjectID& id);
TIOrpcstream& operator>>(TIOrpcstream& s, ObjIdArray& ids);
TIOrpcstream& operator>>(TIOrpcstream& s, ObjectIDVector& ids);
TIOrpcstream& operator>>(TIOrpcstream& s, ObjectID& id);

namespace rpcstuff {

// One id field as described above; on failure id keeps its value.
istreamb& getId(istreamb& s, ObjectID& id);

// Whether count fields of fieldsEach numbers each fit into remaining bytes
// of the stream's encoding (a count below 0 never fits).
bool countFits(const iosb& s, int64_t count, int64_t fieldsEach, int64_t remaining);

}  // namespace rpcstuff

#endif
