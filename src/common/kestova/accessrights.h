// The access rule of an object record: the level (0 none, 1 read, 2 read and
// write) that a user with two group sets has on a record, from the record's
// "Author", "Rights", "RemoteID", "TimeOpen" and "TimeExpire" values. The
// database server applies it to its live objects; the session server to the
// records of saved configurations, so that a saved object is read under the
// same rule as the live one.
//
// accessRightsLevel, in order:
//   - "system", and the owner (the first word of Author, up to a blank or
//     "@", folded to lower-case ASCII, equals the user; never "anonymous"):
//     2;
//   - Rights splits into a read list and a write list: with a ":" in it,
//     "R:" and "W:" each mark a list up to the next ";" (no marker: empty);
//     without one, the text before a "|" is the read list and after it the
//     write list (no "|": all of it is the read list). A list is
//     ","-separated entries "u name name ..." and "g group group ...", read
//     lower-cased; the user is compared as given, a group against the sets;
//   - the write list naming the user, or a group in either set: 2 (never
//     for "anonymous");
//   - a record with a RemoteID: 1; else the read list naming the user or a
//     group of groupsA: 1 (not for "anonymous"), a group only of groupsB
//     leaves the choice to the time window;
//   - the time window (TimeOpen reached, TimeExpire not reached, read as
//     GMT times, see Environ::encodeTimeGMT): a level of 0 becomes 1 when
//     the window is open and the read list is empty or named a group of
//     groupsB; a level of 1 becomes 0 outside the window.
// validUntil (when given) receives the encoded time at which the level may
// change: TimeOpen while it has not come, else TimeExpire while it has not
// passed, else 0. reached answers whether an encoded time has come (the
// caller's clock).
//
// The helpers below read rights texts as spans of bytes; the database
// server's unlink check uses them too.
#ifndef ZR_COMMON_KESTOVA_ACCESSRIGHTS_H
#define ZR_COMMON_KESTOVA_ACCESSRIGHTS_H

#include <cstdint>
#include <cstring>

#include "common/utils/str.h"
#include "common/utils/strcontainers.h"

namespace accessrights {

// A byte range of a rights text.
struct Span {
  const char* p;
  int32_t n;
};

// The next word of [p, end) separated by blanks; false when none is left.
bool nextWord(const char*& p, const char* end, Span& word);

// Whether the span equals s byte for byte.
bool equalsExactly(const Span& w, const RString& s);

// Calls entry(kind, words begin, words end) for each ","-separated entry of
// list that has a first word; stops when it answers true.
template <class Entry>
void forEachEntry(const Span& list, Entry entry) {
  const char* p = list.p;
  const char* end = list.p + list.n;
  while (p < end) {
    const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
    const char* entryEnd = comma != nullptr ? comma : end;
    const char* q = p;
    Span kind;
    if (nextWord(q, entryEnd, kind) && entry(kind.p[0], q, entryEnd)) return;
    p = comma != nullptr ? comma + 1 : end;
  }
}

}  // namespace accessrights

// The values of a record that its level derives from.
struct AccessRecord {
  const RString& author;
  const RString& rights;
  const RString& remoteId;
  const RString& timeOpen;
  const RString& timeExpire;
};

// The two user names the rule knows: "system" and "anonymous" (compared as
// whole strings: a C-string comparison would stop at a NUL byte).
const RString& accessRightsSystemUser();
const RString& accessRightsAnonymousUser();

// The system clock as an encoded time (the form of Environ::encodeTimeGMT:
// the seconds since the epoch, at most 0x7FFFFFFF, with the top bit set).
uint32_t accessRightsClock();

// Whether the first word of author (folded to lower-case ASCII) is user.
bool accessRightsOwner(const RString& author, const RString& user);

int32_t accessRightsLevel(const AccessRecord& record, const RString& user,
                          const RStringSet& groupsA, const RStringSet& groupsB,
                          bool (*reached)(uint32_t encodedTime), uint32_t* validUntil = nullptr);

#endif
