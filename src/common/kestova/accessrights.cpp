#include "common/kestova/accessrights.h"

#include <ctime>

#include "common/utils/environ.h"

namespace accessrights {

bool nextWord(const char*& p, const char* end, Span& word) {
  while (p < end && *p == ' ') ++p;
  if (p >= end) return false;
  const char* start = p;
  while (p < end && *p != ' ') ++p;
  word = Span{start, static_cast<int32_t>(p - start)};
  return true;
}

bool equalsExactly(const Span& w, const RString& s) {
  return w.n == s.length() && std::memcmp(w.p, s.chars(), static_cast<size_t>(w.n)) == 0;
}

}  // namespace accessrights

namespace {

using accessrights::Span;

unsigned char lowered(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// The span lower-cased (C locale) against s, in the unsigned byte order of
// RString (a proper prefix first).
int compareLowered(const Span& w, const RString& s) {
  const int32_t m = w.n < s.length() ? w.n : s.length();
  const unsigned char* t = reinterpret_cast<const unsigned char*>(s.chars());
  for (int32_t i = 0; i < m; ++i) {
    const unsigned char a = lowered(w.p[i]);
    if (a != t[i]) return a < t[i] ? -1 : 1;
  }
  return w.n < s.length() ? -1 : (w.n > s.length() ? 1 : 0);
}

bool containsLowered(const RStringSet& set, const Span& w) {
  int32_t lo = 0, hi = set.count();
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = compareLowered(w, set[mid]);
    if (c == 0) return true;
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

// The first occurrence of the two bytes ab in s, or null.
const char* findPair(const Span& s, char a, char b) {
  for (int32_t i = 0; i + 1 < s.n; ++i)
    if (s.p[i] == a && s.p[i + 1] == b) return s.p + i;
  return nullptr;
}

// From a "X:" marker to the next ";" or the end; empty without the marker.
Span markedList(const Span& rights, char marker) {
  const char* m = findPair(rights, marker, ':');
  if (m == nullptr) return Span{rights.p, 0};
  const char* start = m + 2;
  const char* end = rights.p + rights.n;
  const char* semi =
      static_cast<const char*>(std::memchr(start, ';', static_cast<size_t>(end - start)));
  return Span{start, static_cast<int32_t>((semi != nullptr ? semi : end) - start)};
}

// Splits a Rights value into its read list R and write list W.
void splitRights(const RString& rights, Span& r, Span& w) {
  const Span all{rights.chars(), rights.length()};
  if (std::memchr(all.p, ':', static_cast<size_t>(all.n)) == nullptr) {
    const char* bar = static_cast<const char*>(std::memchr(all.p, '|', static_cast<size_t>(all.n)));
    if (bar != nullptr) {
      r = Span{all.p, static_cast<int32_t>(bar - all.p)};
      w = Span{bar + 1, static_cast<int32_t>(all.p + all.n - bar - 1)};
    } else {
      r = all;
      w = Span{all.p, 0};
    }
    return;
  }
  w = markedList(all, 'W');
  r = markedList(all, 'R');
}

// What a rights list says for one user: whether it names the user ("u"
// entries), and whether one of its groups ("g" entries) is in A or in B.
// The list is read lower-cased (C locale); the user is compared as it is.
struct ListScan {
  bool userNamed = false;
  bool groupInA = false;
  bool groupInB = false;
};

ListScan scanRightsList(const Span& list, const RString& user, const RStringSet& a,
                        const RStringSet& b) {
  ListScan s;
  accessrights::forEachEntry(list, [&](char kind, const char* words, const char* end) {
    const unsigned char k = lowered(kind);
    Span word;
    if (k == 'u') {
      while (accessrights::nextWord(words, end, word))
        if (word.n == user.length() && compareLowered(word, user) == 0) {
          s.userNamed = true;
          return true;  // the entry grants: stop
        }
    } else if (k == 'g') {
      while (accessrights::nextWord(words, end, word)) {
        if (!s.groupInA && containsLowered(a, word)) s.groupInA = true;
        if (!s.groupInB && containsLowered(b, word)) s.groupInB = true;
      }
    }
    return false;
  });
  return s;
}

uint32_t encodedTime(const RString& text) { return Environ::encodeTimeGMT(text.chars()); }

}  // namespace

uint32_t accessRightsClock() {
  const time_t t = ::time(nullptr);
  const uint32_t seconds = t < 0 ? 0u : (t > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(t));
  return 0x80000000u | seconds;
}

const RString& accessRightsSystemUser() {
  static const RString* s = new RString("system");
  return *s;
}

const RString& accessRightsAnonymousUser() {
  static const RString* s = new RString("anonymous");
  return *s;
}

bool accessRightsOwner(const RString& author, const RString& user) {
  static DelimiterSet* delimiters = new DelimiterSet;
  if (user.length() == 0) return false;
  int pos = 0;
  RString word;
  if (!author.nextToken(pos, " @", *delimiters, word)) return false;
  word.foldToAscii();
  return word == user;
}

int32_t accessRightsLevel(const AccessRecord& record, const RString& user,
                          const RStringSet& groupsA, const RStringSet& groupsB,
                          bool (*reached)(uint32_t encodedTime), uint32_t* validUntil) {
  if (validUntil != nullptr) *validUntil = 0;
  const bool anonymous = user == accessRightsAnonymousUser();
  if (!anonymous && (user == accessRightsSystemUser() || accessRightsOwner(record.author, user)))
    return 2;

  Span readList, writeList;
  splitRights(record.rights, readList, writeList);

  int32_t level = 0;
  if (!anonymous && writeList.n > 0) {
    const ListScan w = scanRightsList(writeList, user, groupsA, groupsB);
    if (w.userNamed || w.groupInA || w.groupInB) return 2;
  }
  if (record.remoteId.length() > 0) level = 1;
  bool groupsLeft = false;
  if (level == 0 && !anonymous && readList.n > 0) {
    const ListScan r = scanRightsList(readList, user, groupsA, groupsB);
    if (r.userNamed || r.groupInA)
      level = 1;
    else
      groupsLeft = r.groupInB;
  }

  // The time window. The clock is asked whenever the window has a bound.
  const bool hasOpen = record.timeOpen.length() > 0;
  const bool hasExpire = record.timeExpire.length() > 0;
  const uint32_t openAt = hasOpen ? encodedTime(record.timeOpen) : 0;
  const uint32_t expireAt = hasExpire ? encodedTime(record.timeExpire) : 0;
  const bool open = !hasOpen || reached(openAt);
  const bool notExpired = !hasExpire || !reached(expireAt);
  if (level == 0) {
    if (open && notExpired && (readList.n == 0 || groupsLeft)) level = 1;
  } else if (!open || !notExpired) {
    level = 0;
  }
  if (validUntil != nullptr) {
    if (!open)
      *validUntil = openAt;
    else if (hasExpire && notExpired)
      *validUntil = expireAt;
  }
  return level;
}
