/*
 * Decides whether two documents carry the same anchors. Each AnchorList asks the stub for one
 * document's anchor ids when it is constructed, and compareAnchors compares the two id counts
 * first. Only when the counts match does load fetch every record in one request, turn each into an
 * AnchorEntry and sort the list. compareLoaded then walks both sorted lists in step and stops at
 * the first pair whose four values differ.
 */
#include "server/kvserver/anchorcompare.h"

#include "common/kestova/recordtext.h"
#include "common/utils/zrassert.h"
#include "server/kvserver/dbstub.h"

AnchorEntry::AnchorEntry(const RString& record)
    : position(valueOf(record, "Position=")),
      destination(valueOf(record, "Dest=")),
      hint(valueOf(record, "Hint=")),
      fragment(valueOf(record, "Fragment=")) {}

AnchorEntry::AnchorEntry(const RString& p, const RString& d, const RString& h, const RString& f)
    : position(p), destination(d), hint(h), fragment(f) {}

// Compares the four values lexicographically. After sort() the entries lie in value order, so the
// in-step walk pairs equal anchors whatever order the server listed them in.
bool AnchorEntry::operator<(const AnchorEntry& o) const {
  if (position != o.position) return position < o.position;
  if (destination != o.destination) return destination < o.destination;
  if (hint != o.hint) return hint < o.hint;
  return fragment < o.fragment;
}

bool AnchorEntry::sameValues(const AnchorEntry& o) const {
  return position == o.position && destination == o.destination && hint == o.hint &&
         fragment == o.fragment;
}

// The list's sort calls this with other nodes of the same list. The cast holds because load
// appends only AnchorEntry nodes.
bool AnchorEntry::lessThan(const IntrusiveListNode* other) const {
  return *this < *static_cast<const AnchorEntry*>(other);
}

AnchorList::AnchorList(DBStub& stub, const ObjectID& document) : stub_(stub), valid_(false) {
  stub_.GetAnchors(document, ids_);
  // Only a connection error makes the list invalid. Any other error leaves valid_ true, with
  // whatever ids were returned.
  valid_ = stub_.error() != DBStub::kConnection;
}

bool AnchorList::load() {
  // Entries of an earlier load are deleted first, so load can be called again.
  clear();
  if (ids_.count() == 0) return true;
  ObjIdArray ids(ids_);
  DbLengths lengths;
  RString text;
  const int32_t count = stub_.GetObjects(0, ids, lengths, text);
  // With ids present, a count of zero is a failure, because at least one record was asked for.
  if (stub_.error() == DBStub::kConnection || count == 0) return false;
  // The reader has checked that the lengths stay inside the text.
  int32_t start = 0;
  // The records lie back to back in text. With lengths 5 and 7, the first is chars 0..4 and the
  // second 5..11, since substr takes an inclusive end.
  for (int32_t i = 0; i < lengths.count(); ++i) {
    entries_.append(new AnchorEntry(text.substr(start, start + lengths[i] - 1)));
    start += lengths[i];
  }
  entries_.sort();
  return true;
}

namespace {

bool compareLoaded(const AnchorList& first, const AnchorList& second) {
  // Records the server did not deliver make the lists differ in length.
  if (first.entries().count() != second.entries().count()) return true;
  const IntrusiveListNode* a = first.entries().first();
  const IntrusiveListNode* b = second.entries().first();
  for (; a != nullptr && b != nullptr; a = first.entries().next(a), b = second.entries().next(b)) {
    const AnchorEntry& x = *static_cast<const AnchorEntry*>(a);
    const AnchorEntry& y = *static_cast<const AnchorEntry*>(b);
    if (verbose_flag)
      zr_tracef("compareAnchors(): comparing %s %s %s %s with %s %s %s %s", x.position.chars(),
                x.destination.chars(), x.hint.chars(), x.fragment.chars(), y.position.chars(),
                y.destination.chars(), y.hint.chars(), y.fragment.chars());
    if (!x.sameValues(y)) return true;
  }
  return false;
}

}  // namespace

bool compareAnchors(DBStub& stub, const ObjectID& first, const ObjectID& second, bool& differ) {
  differ = false;
  AnchorList one(stub, first);
  if (!one.valid()) return false;
  AnchorList two(stub, second);
  if (!two.valid()) return false;
  if (verbose_flag)
    zr_tracef("compareAnchors(): anch1.numAnchors()=%d, anch2.numAnchors()=%d", one.numAnchors(),
              two.numAnchors());
  if (one.numAnchors() != two.numAnchors()) {
    differ = true;
    return true;
  }
  // If either load fails, differ stays false and the comparison reports failure.
  if (!one.load() || !two.load()) return false;
  differ = compareLoaded(one, two);
  return true;
}
