// Helpers and limits of the session's query evaluation (KVSReader::
// GetObjByQuery and its kin in kvsreader.h, built in kvsquery.cpp).
//
// Limits: at most kCheckLimit ids are checked record by record; descendant
// lists are computed up to kDescLimit ids (kSmallDescLimit in the paths
// that work without key terms); sets above kNarrowLimit ids are narrowed to
// a scope of fewer than kNarrowLimit documents; a paged key query sends at
// most kPageRequests requests and collects at most kPageIds ids; a
// top-level result holds at most kResultLimit ids.
#ifndef ZR_SERVER_KVSERVER_KVSQUERY_H
#define ZR_SERVER_KVSERVER_KVSQUERY_H

#include <cstdint>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

namespace kvsquery {
const int32_t kCheckLimit = 100;
const int32_t kSmallDescLimit = 100;
const int32_t kDescLimit = 5000;
const int32_t kNarrowLimit = 1000;
const int32_t kPageRequests = 20;
const int32_t kPageIds = 99999;
const int32_t kResultLimit = 10000;
}  // namespace kvsquery

// Splits the answer text of an overflowing key query. A text without "="
// (a continuation text) goes whole to others when not empty. A "#key=v1Xv2"
// term gives one term per value: "#key=value" to keys when the value ends
// in neither "*" nor "^" or when its base equals its braced part
// ("ab{ab}*"), else "#key=base*" to others. Returns others' size.
int32_t splitOverflowTerm(const RString& text, RStringSet& keys, RStringSet& others);

#endif
