// The anchors of an inserted HTML document: one anchor object per LinkItem
// the parser collected, its target told to the server by global id, by id,
// by path hint or as an outside URL.
#include <memory>

#include "common/kestova/objid.h"
#include "common/server/linkitems.h"
#include "common/server/newinshtml.h"
#include "common/server/newinshtmlrecords.h"
#include "common/utils/environ.h"

namespace {

// Servers up to this protocol know no global ids in anchor parameters.
const int32_t kNoGlobalIds = 713;

RString idText(uint32_t id) { return ObjectID(id).toString(); }

}  // namespace

bool anchor_object_text(const RString& linkType, const RString& author, const RString& rights,
                        const RString& expire, const RString& open, const RString& created,
                        const RString& extra, uint32_t start, uint32_t end, RString& text) {
  text = "Type=Anchor\n";
  if (author.length() > 0) text += "Author=" + author + "\n";
  if (rights.length() > 0) text += "Rights=" + rights + "\n";
  if (expire.length() > 0) text += "TimeExpire=" + expire + "\n";
  if (open.length() > 0) text += "TimeOpen=" + open + "\n";
  RString when = created;
  // An empty creation time is replaced by the current time, so TimeCreated is written on every
  // path, also when the function then answers false.
  if (when.length() == 0) Environ::timeString_now(when);
  text += "TimeCreated=" + when + "\n";
  if (end < start) return false;
  // The empty line separates the position from the LinkType and extra lines after it.
  text += "Position=" + idText(start) + " " + idText(end) + "\n\n";
  if (linkType.length() > 0) text += "LinkType=" + linkType + "\n";
  text += extra;
  return true;
}

AnchorTarget anchor_target(const LinkItem& link, ObjectID document, int32_t version,
                           bool distributed) {
  AnchorTarget t;
  const URI& uri = link.uri;
  const bool kestova = uri.isKestovaScheme();
  t.extra = link.attributes;
  // Tested before the scheme: a link to another server is outside whatever its scheme, so an ftp
  // address elsewhere is kOutside while an ftp address on this server reaches kBadScheme.
  if (!uri.sameServer() && !kestova) {
    t.kind = AnchorTarget::kOutside;
    t.hint = "URL:" + uri.toString();
    return t;
  }
  if (!kestova && !uri.isHttpScheme()) {
    t.kind = AnchorTarget::kBadScheme;
    return t;
  }
  if (!kestova && uri.search().length() > 0) t.extra += "Search=" + uri.search() + "\n";
  if (uri.fragment().length() > 0) t.extra += "Fragment=" + uri.fragment() + "\n";

  // Protocol 713 keeps the old form, with no GDest, Host or RDest; 714 and above take global ids.
  const bool globalIds = version > kNoGlobalIds;
  t.server = uint32_t(uri.serverId());
  t.object = uint32_t(uri.objectId());
  t.parameters = "Doc=" + document.toString();
  t.kind = AnchorTarget::kParameters;
  // Tested first: a fragment in this document wins over any server or object id.
  if (uri.localFragment()) {
    t.kind = AnchorTarget::kDestination;
  } else if (t.server != 0) {
    if (globalIds)
      t.parameters += "\nGDest=" + idText(t.server) + " " + idText(t.object);
    else
      t.kind = distributed ? AnchorTarget::kMapped : AnchorTarget::kSkipped;
  } else if (t.object != 0 && (!kestova || uri.opaque())) {
    if (globalIds)
      t.parameters += "\nGDest=0x00000000 " + idText(t.object);
    else
      t.kind = AnchorTarget::kSkipped;
  } else if (!kestova) {
    t.parameters += "\nHint=" + uri.hint();
  } else if (t.object == 0) {
    if (uri.host().length() == 0)
      t.parameters += "\nHint=" + uri.hint();
    else if (globalIds)
      t.parameters += "\nHost=" + uri.host() + "\nRHint=" + uri.hint();
    else
      t.kind = AnchorTarget::kSkipped;
  } else if (globalIds) {
    // A kestova address that is not opaque names its host and the object on it.
    t.parameters += "\nHost=" + uri.host() + "\nRDest=" + idText(t.object);
  } else {
    t.kind = AnchorTarget::kSkipped;
  }
  return t;
}

// Computes the same targets as insertAnchor_ without taking items from the list, so a replacement
// can refuse the document first. Named destinations and skipped links are passed over. Example:
// start 40, end 12 gives error 6.
bool NewInsHTML::checkLinks_() {
  for (IntrusiveListNode* n = links_.first(); n != nullptr; n = links_.next(n)) {
    const LinkItem* item = static_cast<const LinkItem*>(n);
    if (!item->isSource) continue;
    const AnchorTarget target =
        anchor_target(*item, documentId_, connection_.protocolVersion(), connection_.distributed());
    if (target.kind == AnchorTarget::kBadScheme) return insrecords::error(9, item->uri.toString());
    if (target.kind != AnchorTarget::kSkipped && uint32_t(item->end) < uint32_t(item->start))
      return insrecords::error(6, item->uri.toString());
  }
  return true;
}

bool NewInsHTML::insertAnchors() {
  bool skipped = false;
  // Each item leaves the list before it is tried and is deleted at the end of its turn, also on
  // failure; items after a failure stay listed.
  while (LinkItem* next = static_cast<LinkItem*>(links_.removeFirst())) {
    std::unique_ptr<LinkItem> item(next);
    if (progress_) advance_(progressStep_);
    if (!insertAnchor_(item.get(), skipped)) return false;
  }
  return !skipped;
}

// One item; false ends the creation, a skipped link sets skipped.
bool NewInsHTML::insertAnchor_(LinkItem* item, bool& skipped) {
  // Offsets are taken unsigned, so a negative offset counts as a very large one in the position
  // and in the comparison.
  const uint32_t start = uint32_t(item->start);
  const uint32_t end = uint32_t(item->end);
  ObjectID id;
  if (!item->isSource) {
    if (!connection_.insertAnchorAtPosition(documentId_, "", "", "", "", "", "", item->name, start,
                                            end, id)) {
      insrecords::interfaceError(connection_);
      return insrecords::error(4, item->name);
    }
    insrecords::notice(5, id.toString());
    return true;
  }

  const AnchorTarget target =
      anchor_target(*item, documentId_, connection_.protocolVersion(), connection_.distributed());
  switch (target.kind) {
    // A skipped link answers true so the rest are still made; only the final answer turns false.
    case AnchorTarget::kSkipped:
      insrecords::warning(8, "URI: " + item->uri.toString());
      skipped = true;
      return true;
    case AnchorTarget::kBadScheme:
      return insrecords::error(9, item->uri.toString());
    default:
      break;
  }
  RString record;
  if (!anchor_object_text(item->linkType, "", "", "", "", "", target.extra, start, end, record))
    return insrecords::error(6, item->uri.toString());
  bool ok = false;
  switch (target.kind) {
    case AnchorTarget::kOutside:
      ok = connection_.insertAnchorWithHint(record, documentId_, id, target.hint);
      break;
    case AnchorTarget::kDestination:
      ok = connection_.insertAnchorWithDest(record, documentId_, id, documentId_);
      break;
    case AnchorTarget::kMapped:
      ok = connection_.InsertObject(record,
                                    target.parameters + "\nDest=" +
                                        connection_.mapId(target.server, target.object).toString(),
                                    id);
      break;
    default:
      ok = connection_.InsertObject(record, target.parameters, id);
  }
  if (!ok) {
    insrecords::interfaceError(connection_);
    return insrecords::error(7, item->uri.toString());
  }
  insrecords::notice(5, id.toString());
  return true;
}
