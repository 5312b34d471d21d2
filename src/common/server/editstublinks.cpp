// EditStub: plain text with its anchors as HTML, and links made from the
// texts a user selected in two documents.
#include <cstdio>

#include "common/errorhandler/errorcollector.h"
#include "common/kestova/goid.h"
#include "common/kestova/recordtext.h"
#include "common/server/editstub.h"
#include "common/server/linkeditor.h"
#include "common/utils/htmlescape.h"
#include "common/utils/zrassert.h"

namespace {

// The name is allocated once, on the first call, and never destroyed, so the returned reference
// stays valid for every record added later.
const RString& sourceName() {
  static const RString* name = new RString(EditStub::kErrorSourceName);
  return *name;
}

// Answers 0, for "return linkError(...)".
int32_t linkError(int32_t code) {
  // The code becomes a Reason recorded under the stub's own error source; the zero result lets
  // callers return it as their failure value.
  ErrorCollector::addErrorRecord(Reason(code), EditStub::kErrorSource, sourceName());
  return 0;
}

// Records under the same source as linkError but as a warning, so the caller carries on; overlaps
// uses it with code 20.
void warning(int32_t code) {
  ErrorCollector::addWarningRecord(Reason(code), EditStub::kErrorSource, sourceName());
}

// linkError(code) after the interface record of the connection's last error.
int32_t failed(const KvStub& stub, int32_t code) {
  // The connection's low-level cause is recorded first, as an interface-source record, so the
  // collector holds it ahead of the link-level code.
  ErrorCollector::addErrorRecord(interfaceReason(stub.error()), Reason::kInterfaceSource,
                                 Reason::interfaceSourceName());
  return linkError(code);
}

// The request record of a document's whole text.
RString textRequest(ObjectID id, const RString& record) {
  // Only the Path value is taken from the record; the closing line feed ends the request's last
  // line.
  return RString("ObjectID=") + id.toString() + "\nPath=" + valueOf(record, "Path=") + "\n";
}

// Both ends are written in ObjectID text form with one blank between them; positionsOf reads this
// form back.
RString selPos(ObjectID start, ObjectID end) { return start.toString() + " " + end.toString(); }

// The two numbers of a "SelPos" value.
ObjectGOid positionsOf(const RString& value) {
  // The blank becomes '_' so ObjectGOid can read the pair, its first and second then giving start
  // and end; the work is done on a copy because value is const.
  RString v = value;
  return ObjectGOid(v.replaceChar(' ', '_'));
}

// Only the first record is looked at; an empty set counts as no selected text.
bool hasSelectedText(const AttributeListSet& side) {
  return side.count() > 0 && side[0].has("SelText");
}

// One selection record per occurrence, each with the side's anchor
// attributes.
void occurrencesAsSelections(const ObjIdArray& starts, const ObjIdArray& ends,
                             AttributeListSet& side) {
  // The non-selection attributes are taken before side is cleared, and each new record carries
  // them again.
  const AttributeList attributes = LinkEditor::withoutSelection(side);
  side.clear();
  // Pairs past the shorter of starts and ends are ignored, so unequal arrays give fewer
  // selections.
  for (int32_t i = 0; i < starts.count() && i < ends.count(); ++i) {
    AttributeList selection;
    selection.addValue("SelPos", selPos(starts[i], ends[i]));
    selection.merge(attributes);
    side.insert(selection);
  }
}

// What both link operations read before they search: the two records and
// the anchors of both documents.
struct Sides {
  // Each record is filled by GetObject in readSides.
  RString sourceRecord, destinationRecord;
  // True only for the exact MIME type text/html; it picks how LinkEditor parses and marks up each
  // side.
  bool sourceHtml = false, destinationHtml = false;
  // The raw anchor records of the source document, in the order anchors returned their ids;
  // createAnnotationLink searches them.
  RStringArray sourceAnchorRecords;
  // Anchors as selection records; destinationInTag stays empty when the caller gave no destination
  // records.
  AttributeListSet sourceInTag, sourceOther, destinationInTag;
};

// The anchors of document as selection records: "Position" becomes
// "SelPos"; those with "LinkType=intag" go to inTag, the others to other.
// 0 with the error of the failing step.
int32_t readAnchors(EditStub& stub, ObjectID document, int32_t idsError, int32_t recordsError,
                    RStringArray& records, AttributeListSet& inTag, AttributeListSet* other) {
  ObjIdArray ids;
  // A call that succeeds but leaves an error set still counts as a failure.
  if (!stub.anchors(document, ids) || stub.error() != 0) return failed(stub, idsError);
  if (!stub.ObjectByIdQuery(ids, RString(), records, 0)) return failed(stub, recordsError);
  for (int32_t i = 0; i < records.count(); ++i) {
    // Position is moved to SelPos so an anchor reads like a selection record for LinkEditor and
    // overlaps.
    AttributeList anchor(records[i]);
    const RString position = anchor.value("Position");
    anchor.remove(RString("Position"));
    anchor.addValue("SelPos", position);
    // Decided on the raw record; with other null, every anchor that is not intag is dropped.
    if (valueOf(records[i], "LinkType=") == "intag")
      inTag.insert(anchor);
    else if (other)
      other->insert(anchor);
  }
  return 1;
}

int32_t readSides(EditStub& stub, ObjectID sourceId, ObjectID destinationId,
                  const AttributeListSet& destinations, const char* operation, Sides& sides) {
  // Error codes by step: 2 and 3 for the two records, 4 and 5 for the source anchors, 6 and 7 for
  // the destination anchors.
  if (!stub.GetObject(sourceId, sides.sourceRecord)) return failed(stub, 2);
  if (!stub.GetObject(destinationId, sides.destinationRecord)) return failed(stub, 3);
  sides.sourceHtml = valueOf(sides.sourceRecord, "MimeType=") == "text/html";
  sides.destinationHtml = valueOf(sides.destinationRecord, "MimeType=") == "text/html";
  zr_tracef("EditStub::%s: SRC_TYPE_HTML: %d", operation, sides.sourceHtml ? 1 : 0);
  zr_tracef("EditStub::%s: DEST_TYPE_HTML: %d", operation, sides.destinationHtml ? 1 : 0);
  if (!readAnchors(stub, sourceId, 4, 5, sides.sourceAnchorRecords, sides.sourceInTag,
                   &sides.sourceOther))
    return 0;
  // The destination's anchors are read only when destination records were passed, and of them only
  // the intag ones are kept.
  if (destinations.count() > 0) {
    RStringArray records;
    if (!readAnchors(stub, destinationId, 6, 7, records, sides.destinationInTag, nullptr)) return 0;
  }
  return 1;
}

// The destination side's selected text: 2 with the form for choosing among
// several occurrences, 1 when destinations became the one occurrence, 0 on
// failure.
int32_t destinationText(EditStub& stub, ObjectID destinationId, const AttributeListSet& sources,
                        AttributeListSet& destinations, RString& form, const Sides& sides) {
  form = RString();
  RString text;
  // The whole destination text is needed to search it; a failed read is error 12.
  if (!stub.getText_whole(textRequest(destinationId, sides.destinationRecord), text))
    return failed(stub, 12);
  LinkEditor editor(valueOf(sides.sourceRecord, "GOid="),
                    valueOf(sides.destinationRecord, "GOid="));
  ObjIdArray starts, ends;
  // Searches for the first destination record's SelText; a parse failure is error 13, no
  // occurrence at all is error 10.
  if (!editor.parse(text, destinations[0].value("SelText"), starts, ends, sides.destinationHtml))
    return linkError(13);
  if (ends.count() == 0) return linkError(10);
  // Several occurrences: the destination text is marked up into form for the user to choose one;
  // the flag is false here and true where createLinks builds the source form.
  if (ends.count() > 1) {
    editor.markup(text, form, starts, ends, sources, sides.destinationInTag,
                  LinkEditor::withoutSelection(sources), LinkEditor::withoutSelection(destinations),
                  false, sides.destinationHtml);
    return 2;
  }
  // Exactly one occurrence: destinations is replaced by a single record carrying its SelPos.
  occurrencesAsSelections(starts, ends, destinations);
  return 1;
}

// The destination anchor of a chosen destination position, or the
// destination document itself; false (error 15) when it cannot be stored.
bool destinationAnchor(EditStub& stub, ObjectID destinationId, const AttributeListSet& destinations,
                       ObjectID& target) {
  // Without a chosen position the link points at the destination document itself.
  target = destinationId;
  RString position;
  // Only the first record's first SelPos is used.
  if (destinations.count() == 0 || !destinations[0].firstValue("SelPos", position)) return true;
  AttributeList anchor;
  // A Dest text anchor holding the chosen position plus the record's other attributes; on success
  // its new id becomes target.
  anchor.setValue("Type", "Anchor");
  anchor.setValue("TAnchor", "Dest");
  anchor.setValue("Position", position);
  anchor.merge(LinkEditor::withoutSelection(destinations));
  if (!stub.InsertObject(anchor.toRecord(), RString("Doc=") + destinationId.toString() + "\n",
                         target)) {
    failed(stub, 15);
    return false;
  }
  return true;
}

// Whether selection (start, end) begins or ends inside one of anchors;
// each such finding is warning 20.
bool overlaps(const RString& selection, const AttributeListSet& anchors) {
  // Every anchor is checked, so one selection can warn several times.
  const ObjectGOid own = positionsOf(selection);
  bool found = false;
  for (int32_t i = 0; i < anchors.count(); ++i) {
    const ObjectGOid other = positionsOf(anchors[i].value("SelPos"));
    // Ranges are closed at both ends. Example: anchor 10 20 and selection 15 30: the start 15 lies
    // inside, one warning; selection 5 30 covers the anchor, but neither end lies inside it, so it
    // is not found.
    if (other.first <= own.first && own.first <= other.second) {
      warning(20);
      found = true;
    }
    if (other.first <= own.second && own.second <= other.second) {
      warning(20);
      found = true;
    }
  }
  return found;
}

// The parameters that attach a new source anchor to the source document and point it at target.
RString linkParameters(ObjectID sourceId, ObjectID target) {
  return RString("Doc=") + sourceId.toString() + "\nDest=" + target.toString() + "\n";
}

}  // namespace

bool EditStub::getPlainText(const RString& record, RString& text, AnchorTagDecorator* decorator) {
  ObjectID id;
  // A record without an ObjectID gives the default id.
  if (!objectIDOf(record, id)) id = ObjectID();
  RString stored;
  if (!getText_whole(textRequest(id, record), stored)) {
    failed(*this, 8);
    return false;
  }
  IntrusiveList insertions;
  RString background, headLinks, mapText;
  // The anchors of id come back as tag insertions, the decorator passed on to shape them.
  collectTagInsertions(id, insertions, background, headLinks, mapText, RString(), RString(), true,
                       nullptr, nullptr, decorator);
  // Sorted so the single pass below meets offsets in order.
  insertions.sort();
  zr_trace("EditStub::getPlainText: Have got AnchorList");

  // The total tag length only sizes the reserve, so out seldom grows while appending.
  int32_t tagLength = 0;
  for (IntrusiveListNode* n = insertions.first(); n; n = insertions.next(n)) {
    const TagInsertion& insertion = *static_cast<const TagInsertion*>(n);
    zr_tracef("EditStub:getPlainText: rep_: %s", insertion.text.chars());
    zr_tracef("EditStub:getPlainText: anlength: %d", tagLength);
    tagLength += insertion.text.length();
  }
  zr_tracef("EditStub::getPlainText: anchlength: %d", tagLength);

  const uint32_t length = static_cast<uint32_t>(stored.length());
  RString out;
  out.reserve(stored.length() + tagLength + 1);
  uint32_t last = 0;
  // Escapes stored text from last up to to, clamped at the text's end; nothing when to is not past
  // last. Example: stored "a<b" with one tag at 1: "a" escaped, the tag, then the escaped "<b".
  auto appendEscaped = [&](uint32_t to) {
    if (to > length) to = length;
    if (last >= to) return;
    RString span(stored.chars() + last, static_cast<int>(to - last));
    out += html_escape(span);
  };
  for (IntrusiveListNode* n = insertions.first(); n; n = insertions.next(n)) {
    const TagInsertion& insertion = *static_cast<const TagInsertion*>(n);
    appendEscaped(insertion.offset);
    out += insertion.text;
    // last only moves forward, so tags at one offset share a place; an offset past the end stops
    // all further text until the tail, which then adds nothing.
    if (insertion.offset > last) last = insertion.offset;
  }
  appendEscaped(length);
  insertions.clear();
  // Tested on the stored text, not on out: a line feed is added after any trailing tags when the
  // stored text lacks one.
  if (length > 0 && stored[stored.length() - 1] != '\n') out += "\n";
  zr_tracef("EditStub::getPlainText: text: %s", out.chars());
  text = out;
  return true;
}

// Returns 0 on failure with an error recorded, 1 with a form for choosing among source
// occurrences, 2 with a form for choosing the destination occurrence, 3 when the anchors were
// inserted.
int32_t EditStub::createLinks(ObjectID sourceId, AttributeListSet& sources, ObjectID destinationId,
                              AttributeListSet& destinations, RString& form, bool allSources) {
  if (sourceId.value() == 0 || destinationId.value() == 0 || sources.count() == 0)
    return linkError(1);
  // Both are decided on the records as the caller passed them, before any search replaces them.
  const bool sourceText = hasSelectedText(sources);
  const bool destinationSelected = hasSelectedText(destinations);
  Sides sides;
  if (!readSides(*this, sourceId, destinationId, destinations, "createLinks", sides)) return 0;

  // With source text selected, its occurrences in the source document become the source
  // selections; otherwise the given records must already carry SelPos.
  if (sourceText) {
    RString text;
    if (!getText_whole(textRequest(sourceId, sides.sourceRecord), text)) return failed(*this, 8);
    LinkEditor editor(valueOf(sides.sourceRecord, "GOid="),
                      valueOf(sides.destinationRecord, "GOid="));
    ObjIdArray starts, ends;
    if (!editor.parse(text, sources[0].value("SelText"), starts, ends, sides.sourceHtml))
      return linkError(9);
    if (ends.count() == 0) return linkError(10);
    // Unless allSources, several occurrences stop here with a form marking the source side; with
    // allSources each occurrence becomes its own link.
    if (!allSources && ends.count() > 1) {
      editor.markup(text, form, starts, ends, destinations, sides.sourceInTag,
                    LinkEditor::withoutSelection(sources),
                    LinkEditor::withoutSelection(destinations), true, sides.sourceHtml);
      return 1;
    }
    occurrencesAsSelections(starts, ends, sources);
  }

  if (destinationSelected) {
    // A result other than 1, failure or a form, ends createLinks with that result.
    const int32_t step = destinationText(*this, destinationId, sources, destinations, form, sides);
    if (step != 1) return step;
  }

  ObjectID target;
  if (!destinationAnchor(*this, destinationId, destinations, target)) return 0;

  // sources is empty here when the search gave fewer starts than needed for any pair: error 16.
  if (sources.count() == 0) return linkError(16);
  const RString parameters = linkParameters(sourceId, target);
  const AttributeList attributes = LinkEditor::withoutSelection(sources);
  for (int32_t i = 0; i < sources.count(); ++i) {
    AttributeList anchor;
    anchor.setValue("Type", "Anchor");
    anchor.setValue("TAnchor", "Src");
    anchor.merge(attributes);
    RString position;
    // The first record without SelPos ends the loop with error 17; anchors inserted before it
    // stay.
    if (!sources[i].firstValue("SelPos", position)) return linkError(17);
    // An inline anchor is one point: a selection from s to e is stored as Position s s.
    if (anchor.value("LinkType") != "inline") {
      anchor.setValue("Position", position);
    } else {
      const ObjectID start(ObjectGOid(position).first);
      anchor.setValue("Position", selPos(start, start));
    }
    // Selections that start or end inside another source anchor that is not intag are skipped with
    // warning 20 instead of inserted.
    if (overlaps(position, sides.sourceOther)) continue;
    ObjectID created;
    // A failed insert is error 18; anchors already inserted stay.
    if (!InsertObject(anchor.toRecord(), parameters, created)) return failed(*this, 18);
  }
  return 3;
}

int32_t EditStub::createAnnotationLink(ObjectID sourceId, const AttributeListSet& sources,
                                       ObjectID destinationId, AttributeListSet& destinations,
                                       RString& form) {
  // Error 21 for a zero id; unlike createLinks, no source selection is required or searched.
  if (sourceId.value() == 0 || destinationId.value() == 0) return linkError(21);
  Sides sides;
  if (!readSides(*this, sourceId, destinationId, destinations, "createAnnotationLink", sides))
    return 0;
  // Only the destination side may need a search for selected text.
  if (hasSelectedText(destinations)) {
    const int32_t step = destinationText(*this, destinationId, sources, destinations, form, sides);
    if (step != 1) return step;
  }
  ObjectID target;
  if (!destinationAnchor(*this, destinationId, destinations, target)) return 0;
  const RString parameters = linkParameters(sourceId, target);

  // Only the first source anchor with LinkType annotation is replaced, keeping its position and
  // pointing it at target; with none, error 23.
  for (int32_t i = 0; i < sides.sourceAnchorRecords.count(); ++i) {
    const RString& old = sides.sourceAnchorRecords[i];
    if (valueOf(old, "LinkType=") != "annotation") continue;
    AttributeList anchor;
    anchor.setValue("Position", valueOf(old, "Position="));
    anchor.setValue("Type", "Anchor");
    anchor.setValue("TAnchor", "Src");
    anchor.setValue("LinkType", "annotation");
    anchor.merge(LinkEditor::withoutSelection(sources));
    // The new anchor first: a failure leaves the old one in place.
    ObjectID created;
    if (!InsertObject(anchor.toRecord(), parameters, created)) return failed(*this, 18);
    ObjectID oldId;
    // An old record without ObjectID gives the default id for the delete.
    if (!objectIDOf(old, oldId)) oldId = ObjectID();
    // When this fails (error 22) the new anchor is already stored beside the old one.
    if (!DeleteObject(oldId)) return failed(*this, 22);
    return 3;
  }
  return linkError(23);
}
