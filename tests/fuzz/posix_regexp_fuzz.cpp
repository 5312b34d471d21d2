// POSIXRegexp (basic expressions through the C library) with pattern and
// subject from the input. A pattern that does not compile gives its status
// and message and is never matched (matching requires a compiled pattern).
// The counted, C-string and RString forms of match and match_sub agree, and
// the records lie within the subject, their texts cut from it (empty for a
// record the library gives with one end or reversed).
//
// Pattern and subject are short (48 and 64 bytes; 12 bytes of subject when
// the pattern holds a back-reference, which the library matches by
// backtracking), so that one input stays fast.
#include <regex.h>

#include <string>

#include "common/utils/zrregex.h"
#include "kit/fuzzkit.h"

namespace {

const int kGroups = 9;

std::string str(const RString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

bool hasBackReference(const std::string& p) {
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] != '\\') continue;
    if (p[i + 1] >= '1' && p[i + 1] <= '9') return true;
    ++i;  // an escaped backslash escapes nothing after it
  }
  return false;
}

void checkRecords(const POSIXRegMatches& m, const std::string& subject) {
  const int n = static_cast<int>(subject.size());
  for (int i = 0; i < m.count(); ++i) {
    int s = -2, e = -2;
    if (!m.range(i, s, e)) __builtin_trap();
    RString text("x");
    if (!m.get(i, text)) __builtin_trap();
    if (s < -1 || s > n || e < -1 || e > n) __builtin_trap();
    // With back-references the C library may report a sub-expression with
    // one end only, or one that ends before it starts; its text is empty.
    const bool whole = s >= 0 && e >= s;
    const std::string want =
        whole ? subject.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)) : "";
    if (str(text) != want || str(m[i]) != want) __builtin_trap();
  }
  int s, e;
  RString t;
  if (m.range(m.count(), s, e) || m.get(m.count(), t) || m[m.count()].length() != 0 ||
      m[-1].length() != 0)
    __builtin_trap();
}

bool sameRecords(const POSIXRegMatches& a, const POSIXRegMatches& b) {
  for (int i = 0; i < a.count(); ++i) {
    int s1, e1, s2, e2;
    a.range(i, s1, e1);
    b.range(i, s2, e2);
    if (s1 != s2 || e1 != e2) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const std::string pattern = in.bytes(in.byte() % 49);
  std::string subject = in.rest();
  const size_t limit = hasBackReference(pattern.substr(0, pattern.find('\0'))) ? 12 : 64;
  if (subject.size() > limit) subject.resize(limit);

  POSIXRegexp re(pattern.data(), static_cast<int>(pattern.size()));
  RString message("unset");
  const int status = re.errorText(message);
  if (status != re.status() || re.isOk() != (status == 0)) __builtin_trap();
  if (!re.isOk()) {
    if (status == -1 || message.length() == 0) __builtin_trap();
    return 0;
  }

  const int n = static_cast<int>(subject.size());
  POSIXRegMatches m(kGroups);
  const int rc = re.match_sub(subject.data(), n, m);
  if (str(m.subject()) != subject) __builtin_trap();
  if (rc != 0 && rc != REG_NOMATCH) __builtin_trap();
  if (re.match(subject.data(), n) != rc) __builtin_trap();
  const RString whole(subject.data(), n);
  if (re.match(whole) != rc) __builtin_trap();
  RString error;
  if (re.match(whole, error) != rc || (rc != 0 && error.length() == 0)) __builtin_trap();
  if (rc == 0) {
    checkRecords(m, subject);
    int s, e;
    m.range(0, s, e);
    if (s < 0 || s > e) __builtin_trap();  // a match has its whole record
  }

  POSIXRegMatches again(kGroups);
  if (re.match_sub(whole, again) != rc || (rc == 0 && !sameRecords(m, again))) __builtin_trap();

  // Without NULs the C-string forms read the same subject.
  if (subject.find('\0') == std::string::npos) {
    if (re.match(subject.c_str()) != rc) __builtin_trap();
    POSIXRegMatches c(kGroups);
    if (re.match_sub(subject.c_str(), c) != rc || (rc == 0 && !sameRecords(m, c))) __builtin_trap();
    regmatch_t records[kGroups + 1];
    if (re.match_sub(subject.c_str(), kGroups + 1, records, error) != rc) __builtin_trap();
  }
  return 0;
}
