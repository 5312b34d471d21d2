// Version comparison (see versioncompare.h) and KVSReader::compareDocs_.
#include "server/kvserver/versioncompare.h"

#include <cstring>

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/anchorcompare.h"
#include "server/kvserver/kvsreader.h"

namespace versioncompare {

namespace {

// These attributes are left out of every comparison, and each one is matched by exact,
// case-sensitive name.
const char* const kIgnored[] = {"ObjectID",
                                "TimeModified",
                                "TimeCreated",
                                "Cost",
                                "GOid",
                                "ZR_EffectiveAccess",
                                "ZR_ExtendedAccess",
                                "ZR_SessionLock",
                                "ZR_UserLock",
                                "ZR_Version",
                                "ZR_VersionComment",
                                "ZR_VersionOwner",
                                "ZR_VersionTime",
                                "Name",
                                "Parent",
                                "Path",
                                "Score",
                                "Subdocs"};

// Compares index by index after the counts, so the result is true only when both sets hold equal
// values at every position.
bool sameValues(const RStringSet& a, const RStringSet& b) {
  if (a.count() != b.count()) return false;
  for (int32_t i = 0; i < a.count(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// A "ZR_Checksum" line with a value that is not empty.
bool hasChecksum(const AttributeList& list) {
  RString sum;
  return list.firstValue(RString("ZR_Checksum"), sum) && sum.length() > 0;
}

}  // namespace

// The length test also rejects a name that holds a NUL before its end: "Cost" followed by a NUL
// and more characters passes strcmp but fails the length check.
bool isIgnored(const RString& name) {
  for (const char* n : kIgnored)
    if (std::strcmp(name.chars(), n) == 0 && static_cast<size_t>(name.length()) == std::strlen(n))
      return true;
  return false;
}

AttributeList comparable(const RString& record) {
  AttributeList list(record);
  for (const char* n : kIgnored) list.remove(RString(n));
  return list;
}

bool recordsDiffer(const RString& first, const RString& second) {
  const AttributeList one = comparable(first);
  const AttributeList two = comparable(second);
  // Entries are compared pairwise by position, and a different count already means a difference.
  if (one.count() != two.count()) return true;
  for (int32_t i = 0; i < one.count(); ++i) {
    if (!(one[i].key() == two[i].key())) return true;
    if (!sameValues(one[i].values(), two[i].values())) return true;
  }
  // This line is reached only when all names and value sets match. The records still count as
  // differing when neither one carries a non-empty ZR_Checksum, so two identical records without
  // one give true.
  return !hasChecksum(one) && !hasChecksum(two);
}

bool parseVersionNumber(const RString& text, uint32_t& major, uint32_t& minor) {
  const char* s = text.chars();
  const char* end = s + text.length();
  const char* dot =
      static_cast<const char*>(std::memchr(s, '.', static_cast<size_t>(text.length())));
  // Rejects text with no dot, nothing before the dot, or nothing after it: "", "5", ".5" and "5."
  // all fail.
  if (dot == nullptr || dot == s || dot + 1 == end) return false;
  auto number = [](const char* from, const char* to, uint32_t& out) {
    uint64_t v = 0;
    for (const char* p = from; p < to; ++p) {
      if (*p < '0' || *p > '9') return false;
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      // Accumulates in 64 bits so that overflow is caught at each digit: "4294967296.0" fails and
      // "4294967295.0" parses.
      if (v > 0xffffffffull) return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
  };
  // The outputs are written only after both parts parse, so a failure leaves major and minor as
  // they were.
  uint32_t a = 0, b = 0;
  if (!number(s, dot, a) || !number(dot + 1, end, b)) return false;
  major = a;
  minor = b;
  return true;
}

}  // namespace versioncompare

bool KVSReader::compareDocs_(const ObjectID& first, const RString& firstRecord,
                             const ObjectID& second, const RString& secondRecord, bool& changed) {
  changed = false;
  // Traces both records after the ignored attributes are stripped.
  if (verbose_flag) {
    zr_tracef("KVSReader::compareDocs_(): doc1:\n%s",
              versioncompare::comparable(firstRecord).toRecord().chars());
    zr_tracef("KVSReader::compareDocs_(): doc2:\n%s",
              versioncompare::comparable(secondRecord).toRecord().chars());
  }
  if (versioncompare::recordsDiffer(firstRecord, secondRecord)) {
    changed = true;
    return true;
  }
  // Only text/html documents go on to the anchor comparison; others return with changed still
  // false.
  if (valueOf(firstRecord, RString("MimeType=")) != "text/html") return true;
  return compareAnchors(*dbStub(), first, second, changed);
}
